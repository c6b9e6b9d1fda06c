// The main window in the test's own process against korvane-cloud: the work
// tick's counters and tray states with the ticks given by hand, the token
// refresh, the folder watcher's debounce, sign-in and log-out, the upgrade
// question and closing.
#include "MainFormFixture.h"
#include "AuthorizeClient.h"
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "FolderWatcher.h"
#include "LocalFileDb.h"
#include "MainForm.h"
#include "NimbraTestSupport.h"
#include "OnlineUpgrade.h"
#include "Paths.h"
#include "Prompt.h"
#include "RFSTaskThread.h"
#include "SavedLogin.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

TEST_F(MainFormTest, SignsInWithTheSavedLoginAndStartsTheMachinery)
{
    createForm();
    EXPECT_TRUE(HasCurrentLogin());
    EXPECT_EQ(form->lbName->text(), user);
    EXPECT_EQ(form->RootDir(), root);
    ASSERT_TRUE(form->FileMonitor());
    EXPECT_TRUE(form->FileMonitor()->Active());
    ASSERT_TRUE(form->TaskThread());
    EXPECT_TRUE(form->Timer2->Enabled());
    EXPECT_EQ(form->TrayImage(), 1);
    EXPECT_FALSE(form->isVisible());
    // The work folder below the drive root and its keys.
    EXPECT_EQ(form->TmpDir(), DriveRoot() + QStringLiteral("KorvaneDownload.tmp"));
    // The folders other programs look in are those the metadata downloads land in.
    const struct {
        const char* key;
        const char* download;
    } folders[] = {{"MetaDir", "meta/AB12.xml"}, {"TemplateDir", "template/Cost.XSL"},
                   {"CadCachedir", "QzDwgViewer/0123456789ABCDEF0123456789ABCDEF.Qzcd"}};
    for (const auto& f : folders) {
        const QString dir = form->Db()->GetUserEnv(QLatin1String(f.key));
        EXPECT_TRUE(QFileInfo(dir).isDir()) << f.key;
        const QString name = QString::fromLatin1(f.download).section(QLatin1Char('/'), 1);
        EXPECT_EQ(SharedFileName(dir, name), SharedFileName(form->TmpDir(), QLatin1String(f.download))) << f.key;
    }
    EXPECT_EQ(form->Db()->GetUserEnv(QStringLiteral("MetaUrl")), sharedCloud().BaseUrl() + QStringLiteral("/meta"));
    EXPECT_EQ(form->Db()->GetUserEnv(QStringLiteral("QzCommRoot")), ProgramDir() + QStringLiteral("Varo"));

    emit form->PopupMenu1->aboutToShow();
    EXPECT_EQ(form->ItemLogin->text(), QStringLiteral("账户登出"));
    EXPECT_FALSE(form->N3->isVisible());
}

TEST_F(MainFormTest, PeriodicSynchronisationOnThe31stOnlineTick)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    WriteTestFile(root + QStringLiteral("/plan.txt"), "plan");
    ticks(30);
    EXPECT_EQ(syncRuns(), 0);
    EXPECT_EQ(form->AttribSynCnt(), 30);
    EXPECT_EQ(form->TrayImage(), 2);
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Halvoran造价云盘"));
    ticks(1);
    EXPECT_EQ(syncRuns(), 1);
    EXPECT_EQ(form->AttribSynCnt(), 0);
    // The run queued the new file: the next tick shows it waiting.
    ticks(1);
    EXPECT_EQ(form->TrayImage(), 3);
    EXPECT_TRUE(form->TrayHint().startsWith(QStringLiteral("正在同步 "))) << form->TrayHint().toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto row = form->Db()->GetFileIndex(QStringLiteral("/plan.txt"));
            return row && row->DataTag == 0 && row->DataVer > 0;
        },
        10000));
}

// Every 31st online tick queues the attribute refresh of the tree; while one
// waits untaken (the task thread behind a long queue), the next periods add
// none behind it. One already taken may have listed its rows: the next
// period queues a new one.
TEST_F(MainFormTest, OneRefreshOfTheTreeWaitsAtATime)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    // The queue stands still, as behind a long backlog.
    form->TaskThread()->Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return form->TaskThread()->Finished(); }, 10000));
    ILocalFileDb& db = *form->Db();
    ticks(31);
    EXPECT_EQ(db.TaskCountInState(TaskStateWaiting), 1);
    ticks(31 * 3);
    EXPECT_EQ(syncRuns(), 4);
    EXPECT_EQ(db.TaskCount(), 1);
    EXPECT_EQ(db.TaskCountInState(TaskStateWaiting), 1);
    TFileIndexList taken;
    db.FetchTaskBatch(1, taken);
    ASSERT_EQ(taken.Count(), 1);
    EXPECT_EQ(taken.Items(0)->Path, QStringLiteral("/"));
    EXPECT_EQ(taken.Items(0)->DataTag, taRefreshMeta);
    ticks(31 * 2);
    EXPECT_EQ(db.TaskCountInState(TaskStateTaken), 1);
    EXPECT_EQ(db.TaskCountInState(TaskStateWaiting), 1);
}

TEST_F(MainFormTest, OfflineTicksAreNotCounted)
{
    // A remote file service that nobody answers.
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("RfsService"),
                         QStringLiteral("http://127.0.0.1:9/rfs/Service/Rfs.assx"));
    createForm();
    WaitUntil([] { return false; }, 300);
    ticks(100);
    EXPECT_FALSE(form->Online());
    EXPECT_EQ(form->TrayImage(), 1);
    EXPECT_EQ(form->AttribSynCnt(), 0);
    EXPECT_EQ(form->TokenRefCnt(), 0);
    EXPECT_EQ(syncRuns(), 0);
}

TEST_F(MainFormTest, WithoutAutoSynNeitherWatcherNorPeriodicRun)
{
    SysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("AutoSyn"), false);
    createForm();
    ASSERT_TRUE(form->FileMonitor());
    EXPECT_FALSE(form->FileMonitor()->Active());
    ASSERT_TRUE(waitOnline());
    ticks(40);
    EXPECT_EQ(syncRuns(), 0);
    EXPECT_EQ(form->AttribSynCnt(), 0);
    EXPECT_EQ(form->TokenRefCnt(), 40);
    EXPECT_EQ(form->TrayImage(), 2);
    form->SetAutoSynchronize(true);
    EXPECT_TRUE(form->FileMonitor()->Active());
}

TEST_F(MainFormTest, TokenRefreshAfter3600Ticks)
{
    SysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("AutoSyn"), false);
    createForm();
    ASSERT_TRUE(waitOnline());
    const QString first = CurrentLoginToken();
    const int before = requests(QStringLiteral("RefreshSession"));
    ticks(3600);
    EXPECT_EQ(requests(QStringLiteral("RefreshSession")), before);
    EXPECT_EQ(CurrentLoginToken(), first);
    ticks(1);
    EXPECT_EQ(requests(QStringLiteral("RefreshSession")), before + 1);
    EXPECT_NE(CurrentLoginToken(), first);
    EXPECT_EQ(form->TokenRefCnt(), 0);
    // The saved token is not rewritten.
    EXPECT_EQ(ReadSavedToken(), token);
}

TEST_F(MainFormTest, FailedRefreshRetriesAfterSixTicksAndLeavesThePeriodicRunAlone)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    const QString first = CurrentLoginToken();
    sharedCloud().SetFault(QStringLiteral("RefreshSession"), QStringLiteral("error"), QStringLiteral("7 refused"), 1);
    const int before = requests(QStringLiteral("RefreshSession"));
    ticks(3601);
    EXPECT_EQ(requests(QStringLiteral("RefreshSession")), before + 1);
    EXPECT_EQ(CurrentLoginToken(), first);
    EXPECT_EQ(form->TokenRefCnt(), 3595);
    // The periodic count went on: 3601 ticks are 116 runs and 5 ticks.
    EXPECT_EQ(form->AttribSynCnt(), 5);
    EXPECT_EQ(syncRuns(), 116);
    ticks(5);
    EXPECT_EQ(requests(QStringLiteral("RefreshSession")), before + 1);
    ticks(1);
    EXPECT_EQ(requests(QStringLiteral("RefreshSession")), before + 2);
    EXPECT_NE(CurrentLoginToken(), first);
    EXPECT_EQ(form->TokenRefCnt(), 0);
    EXPECT_EQ(form->AttribSynCnt(), 0);
}

TEST_F(MainFormTest, FolderChangeSynchronisesOneDebounceAfterTheLastNoticeWhileIdle)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    ticks(1);
    ASSERT_EQ(form->TrayImage(), 2);
    WriteTestFile(root + QStringLiteral("/x.txt"), "x");
    EXPECT_TRUE(WaitUntil([&] { return form->Timer1->Enabled(); }, 3000));
    EXPECT_EQ(syncRuns(), 0);
    form->Timer1->Fire();
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(syncRuns(), 1);

    // With tasks waiting (image 3) a change waits for the periodic run.
    ticks(1);
    ASSERT_EQ(form->TrayImage(), 3);
    WriteTestFile(root + QStringLiteral("/y.txt"), "y");
    EXPECT_TRUE(WaitUntil([&] { return form->Timer1->Enabled(); }, 3000));
    form->Timer1->Fire();
    EXPECT_EQ(syncRuns(), 1);
}

// A file whose metadata the service has not derived yet waits without holding
// the folder back: it is on the service, so the tray shows in step and names
// it as waiting, not as synchronising, and a change in the folder is
// synchronised after one debounce as when idle.
TEST_F(MainFormTest, AFileWaitingForItsMetadataIsNamedAndHoldsNoChangeBack)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    WriteTestFile(root + QStringLiteral("/预算/工程.KWB"), "cost file without a record");
    form->SynchronizeFiles();
    // Its folder's upload too: under load it can still wait after the file's.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto row = form->Db()->GetFileIndex(QStringLiteral("/预算/工程.KWB"));
            return row && row->DataTag == 0 && row->DataVer > 0 && form->Db()->FileTaskCount() == 0;
        },
        10000));
    // Its metadata follow-up, as the refresh queues it; the service never answers it.
    form->Db()->AddTask(taMetaFollowUp, *form->Db()->GetFileIndex(QStringLiteral("/预算/工程.KWB")), false);
    ticks(1);
    EXPECT_EQ(form->TrayImage(), 2);
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Halvoran造价云盘\n等待云端生成文件信息: 工程.KWB"));

    // A new file whose data the service holds back: it alone is synchronising.
    sharedCloud().SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("3000"), 1);
    const int before = syncRuns();
    WriteTestFile(root + QStringLiteral("/new.txt"), "new");
    EXPECT_TRUE(WaitUntil([&] { return form->Timer1->Enabled(); }, 3000));
    form->Timer1->Fire();
    EXPECT_EQ(syncRuns(), before + 1);
    ticks(1);
    EXPECT_EQ(form->TrayImage(), 3);
    EXPECT_EQ(form->TrayHint(), QStringLiteral("正在同步 1 个文件\n等待云端生成文件信息: 工程.KWB"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto row = form->Db()->GetFileIndex(QStringLiteral("/new.txt"));
            return row && row->DataTag == 0 && row->DataVer > 0;
        },
        10000));
}

// A log a program appends to every 300 ms, pausing 2.5 s after every five
// lines, and a file an editor holds open without writing: the tray names
// each with why it waits, and both are sent within the changing limit (a
// setting, here 6 s), the log as a whole copy of what had been written by
// then, taken in one of its pauses while it is still being written.
TEST_F(MainFormTest, FilesThatKeepChangingOrStayOpenAreNamedAndSentWithinTheLimit)
{
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("ChangingFileUploadTime"), 6000);
    createForm();
    ASSERT_TRUE(waitOnline());
    EXPECT_EQ(form->TaskThread()->ChangingLimit(), 6000);
    const QString log = root + QStringLiteral("/日志/app.log");
    const QString notes = root + QStringLiteral("/notes.txt");
    WriteTestFile(notes, "open in an editor that never saves");
    // Saved a while ago, then opened for writing and left so.
    const struct timespec ago[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(notes).constData(), ago, 0), 0);
    const int editor = ::open(QFile::encodeName(notes).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(editor, 0);
    WriteTestFile(log, "");
    std::mutex lock;
    QByteArray written;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const QByteArray line = QByteArray::number(i) + " 一行日志\n";
            {
                std::lock_guard<std::mutex> g(lock);
                QFile f(log);
                if (f.open(QIODevice::Append) && f.write(line) == line.size())
                    written += line;
            }
            QThread::msleep(i % 5 == 4 ? 2500 : 300);
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& t;
        int fd;
        ~Stop()
        {
            stop = true;
            t.join();
            ::close(fd);
        }
    } stopAtEnd{stop, writer, editor};

    form->SynchronizeFiles();
    const QString writing = QStringLiteral("等待文件写入完成后上传: app.log (一直在写入的文件每 6 秒上传一次当时的副本)");
    const QString open = QStringLiteral("文件仍被程序打开写入, 最迟 6 秒后上传: notes.txt");
    QString hint;
    EXPECT_TRUE(WaitUntil(
        [&] {
            ticks(1);
            hint = form->TrayHint();
            return hint.contains(writing) && hint.contains(open);
        },
        20000))
        << hint.toStdString();
    const auto inStep = [&](const QString& path) {
        auto row = form->Db()->GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0;
    };
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/日志/app.log")) && inStep(QStringLiteral("/notes.txt")); },
                          30000))
        << form->Memo1->toPlainText().toStdString();
    // The copy sent holds whole lines, every one written up to it.
    TRFSServiceClient rfs(sharedCloud().RfsUrl());
    auto sent = rfs.GetFileAttrib(token, QStringLiteral("/日志/app.log"));
    ASSERT_TRUE(sent);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_GT(sent->Size, 0);
    EXPECT_EQ(sent->FileId, QString::fromLatin1(QCryptographicHash::hash(written.left(static_cast<int>(sent->Size)),
                                                                           QCryptographicHash::Md5)
                                                      .toHex()));
    EXPECT_TRUE(written.left(static_cast<int>(sent->Size)).endsWith('\n'));
}

// A file written every 100 ms without a pause: after the changing limit
// (here 1 s) and a wait for a pause that never comes, the tray names it as
// one that never pauses long enough, and nothing of it reaches the service.
TEST_F(MainFormTest, AFileThatNeverPausesIsNamedInTheTray)
{
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("ChangingFileUploadTime"), 1000);
    createForm();
    ASSERT_TRUE(waitOnline());
    const QString file = root + QStringLiteral("/restless.log");
    WriteTestFile(file, "");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            QFile f(file);
            if (f.open(QIODevice::Append))
                f.write(QByteArray::number(i) + "\n");
            f.close();
            QThread::msleep(100);
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Stop()
        {
            stop = true;
            t.join();
        }
    } stopAtEnd{stop, writer};
    form->SynchronizeFiles();
    const QString named = QStringLiteral("文件一直在修改, 没有足够长的停顿, 暂未上传: restless.log");
    QString hint;
    EXPECT_TRUE(WaitUntil(
        [&] {
            ticks(1);
            hint = form->TrayHint();
            return hint.contains(named);
        },
        40000))
        << hint.toStdString();
    TRFSServiceClient rfs(sharedCloud().RfsUrl());
    EXPECT_FALSE(rfs.GetFileAttrib(token, QStringLiteral("/restless.log")));
}

// A file another device copied, whose bytes a file here holds: the first
// synchronisation lets it wait for a move that may be under way, a later one
// past the move time fetches it. The window's runs remember what waits.
TEST_F(MainFormTest, ACopyMadeElsewhereWaitsForAMoveOnlyOnce)
{
    const int wait = TMainForm::MoveWaitInterval;
    TMainForm::MoveWaitInterval = 1500;
    const auto restore = qScopeGuard([wait] { TMainForm::MoveWaitInterval = wait; });
    createForm();
    ASSERT_TRUE(waitOnline());
    const QByteArray bytes = "the same bytes on two paths";
    WriteTestFile(root + QStringLiteral("/原件.txt"), bytes);
    form->SynchronizeFiles();
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto row = form->Db()->GetFileIndex(QStringLiteral("/原件.txt"));
            return row && row->DataTag == 0 && row->DataVer > 0;
        },
        10000));
    // The other device's copy.
    TRFSServiceClient rfs(sharedCloud().RfsUrl());
    ASSERT_GT(ClientTest::putRemoteFile(rfs, token, QStringLiteral("/副本.txt"), bytes), 0);

    form->SynchronizeFiles();
    EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("waits for a move: /副本.txt")));
    EXPECT_FALSE(form->Db()->GetFileIndex(QStringLiteral("/副本.txt")));
    QThread::msleep(1600);
    form->SynchronizeFiles();
    EXPECT_TRUE(WaitUntil([&] { return QFile(root + QStringLiteral("/副本.txt")).size() == bytes.size(); }, 10000))
        << form->Memo1->toPlainText().toStdString();
}

TEST_F(MainFormTest, LogoutStopsTheWorkersAndTheNextTickSignsInAgain)
{
    createForm();
    ASSERT_TRUE(form->TaskThread());
    const int threads = threadCount();
    form->LogoutUser();
    EXPECT_FALSE(HasCurrentLogin());
    EXPECT_EQ(form->TaskThread(), nullptr);
    EXPECT_EQ(form->FileMonitor(), nullptr);
    EXPECT_EQ(ReadSavedToken(), QString());
    emit form->PopupMenu1->aboutToShow();
    EXPECT_EQ(form->ItemLogin->text(), QStringLiteral("账户登录"));

    // The next tick opens the sign-in again; the saved login answers it here.
    SaveToken(sharedCloud().UserToken(user));
    ticks(1);
    EXPECT_TRUE(HasCurrentLogin());
    ASSERT_TRUE(form->TaskThread());
    EXPECT_TRUE(form->FileMonitor()->Active());
    // Repeated sign-ins leave one set of workers.
    form->LoginAndStart();
    form->LoginAndStart();
    EXPECT_LE(threadCount(), threads);
}

TEST_F(MainFormTest, UpgradeQuestionIsAskedOnceAndStartsTheUpdater)
{
    createForm();
    TScopedPrompt prompt;
    prompt->PushAnswer(IDNO);
    SendMessage(form->Handle(), WM_UPGRADENOTIFY, 0, 0);
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(prompt->Calls().empty());
    SendMessage(form->Handle(), WM_UPGRADENOTIFY, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return prompt->Calls().size() == 1; }, 3000));
    const TScriptedPrompt::TCall call = prompt->Calls()[0];
    EXPECT_EQ(call.Text, QStringLiteral("发现新版本，确认升级到最新版？"));
    EXPECT_EQ(call.Caption, QStringLiteral("Halvoran造价云盘"));
    EXPECT_EQ(call.Flags, unsigned(MB_YESNO | MB_ICONQUESTION));
    SendMessage(form->Handle(), WM_UPGRADENOTIFY, 0, 1);
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(prompt->Calls().size(), 1u);

    // The updater gets nine arguments.
    const QString exeDir = TestEnv::Root() + QStringLiteral("/prog/");
    const QString argsFile = TestEnv::Root() + QStringLiteral("/updater-args");
    WriteTestFile(exeDir + UpdaterFileName(),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + argsFile.toUtf8() + "'\n");
    QFile::setPermissions(exeDir + UpdaterFileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    form->ExeDir = exeDir;
    form->RunOffLineUpdate();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(argsFile).size() > 0; }, 5000));
    WaitUntil([] { return false; }, 100);
    const QStringList got = QString::fromUtf8(ReadTestFile(argsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(got.size(), 9) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(got[0], QLatin1Char('[') + ProgramFileName() + QLatin1Char(']'));
    EXPECT_EQ(got[1], QStringLiteral("[Halvoran造价云盘]"));
    EXPECT_EQ(got[2], QLatin1Char('[') + form->GetMachineId() + QLatin1Char(']'));
    EXPECT_EQ(got[2].size(), 18);
    EXPECT_EQ(got[3], QStringLiteral("[RoVozur]"));
    EXPECT_EQ(got[5], QStringLiteral("[ ]"));
    EXPECT_EQ(got[6], QStringLiteral("[120]"));
    EXPECT_EQ(got[7], QStringLiteral("[%1]").arg(::getpid()));
    EXPECT_EQ(got[8], QStringLiteral("[%1]").arg(form->Handle()));
}

TEST_F(MainFormTest, ClosingHidesAndOnlyQuitEnds)
{
    createForm();
    form->N3->trigger();
    EXPECT_TRUE(form->isVisible());
    TestEnv::SaveScreenshot(form.get(), QStringLiteral("nimbra-panel"));
    form->close();
    EXPECT_FALSE(form->isVisible());
    WaitUntil([] { return false; }, 50);
    EXPECT_FALSE(terminated);
    EXPECT_FALSE(form->CanClose());

    PostMessage(form->Handle(), WM_CLOSECLIENT, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return terminated; }, 3000));
    EXPECT_TRUE(form->CanClose());
    EXPECT_FALSE(form->Timer2->Enabled());
}

TEST_F(MainFormTest, QuitCommandEnds)
{
    createForm();
    form->Quit->trigger();
    EXPECT_TRUE(WaitUntil([&] { return terminated; }, 3000));
}

TEST_F(MainFormTest, UpgradeTimerStartsTheUpgradeCheckOnce)
{
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("OnLineUpgradeUrl"),
                            sharedCloud().BaseUrl() + QStringLiteral("/OnLineUpgrade/Service/UpgradeManageSvr.assx"));
    // Any well-formed key lets the check ask the service.
    RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(),
                            QString::fromLatin1(QByteArray(32, '\x11').toBase64()));
    createForm();
    ASSERT_TRUE(form->UpGradeThread());
    const int before = requests(QStringLiteral("GetUpgradeList"));
    EXPECT_TRUE(form->TimerUpdate->Enabled());
    form->TimerUpdate->Fire();
    EXPECT_FALSE(form->TimerUpdate->Enabled());
    EXPECT_TRUE(WaitUntil([&] { return requests(QStringLiteral("GetUpgradeList")) > before; }, 10000));
}
