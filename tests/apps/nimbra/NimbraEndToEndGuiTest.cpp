// nimbra as a user runs it, under Xvfb with a system tray, against
// korvane-cloud in another process: sign-in by a scan code read off the
// screen and confirmed from the admin command line, the cloud folder kept in
// step both ways, the tray hint while files wait, one instance only, and
// the program ending on the close message.
#include "ClientStartup.h"
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "RFSServiceClient.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Whether every file has its row in step.
bool AllInStep(TLocalFileDb& db, const QStringList& files)
{
    for (const QString& f : files) {
        auto row = db.GetFileIndex(f);
        if (!row || row->DataTag != 0 || row->DataVer <= 0)
            return false;
    }
    return true;
}

const QStringList kFiles{"/keep/a.bin", "/keep/b.bin", "/c.txt", "/d.txt"};

// nimbra signed in as the user, with the files above saved in its folder and in step.
::testing::AssertionResult StartWithFilesInStep(TNimbraRun& run, const QString& user)
{
    if (auto started = run.Start(user); !started)
        return started;
    for (const QString& f : kFiles)
        WriteTestFile(run.Root + f, "only copy of " + f.toUtf8());
    TLocalFileDb db(run.UserId);
    if (!WaitUntil([&] { return AllInStep(db, kFiles); }, 20000))
        return ::testing::AssertionFailure() << "the files did not come in step";
    return ::testing::AssertionSuccess();
}

// nimbra started and signed in with one more variable of its environment set.
::testing::AssertionResult StartWithSetting(TNimbraRun& run, const QString& user, const char* name, const char* value)
{
    qputenv(name, value);
    ::testing::AssertionResult started = run.Start(user);
    qunsetenv(name);
    return started;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(size, '\0');
    for (int i = 0; i + 4 <= size; i += 4) {
        const quint32 v = rng.generate();
        std::memcpy(b.data() + i, &v, 4);
    }
    return b;
}

// The contents (MD5, lower case) the service was offered for each path, from
// the requests it recorded.
QHash<QString, QStringList> offeredContents(const QString& dataDir)
{
    QHash<QString, QStringList> out;
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(dataDir + QStringLiteral("/cloud.db"));
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file.constData();
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT Body FROM Request WHERE Method = 'StartUpload' ORDER BY Seq", -1, &st,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QUrlQuery q(QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                                sqlite3_column_bytes(st, 0)));
            out[q.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)]
                << q.queryItemValue(QStringLiteral("hash")).toLower();
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Objects of the service that hold the first bytes of content and not all of it.
QStringList partialObjects(const QString& dataDir, const QByteArray& content)
{
    QStringList out;
    QDirIterator it(dataDir + QStringLiteral("/objects"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const qint64 size = QFileInfo(f).size();
        if (size > 0 && size < content.size() && ReadTestFile(f) == content.left(size))
            out << f;
    }
    return out;
}

} // namespace

TEST(NimbraEndToEnd, SignsInKeepsTheFolderInStepAndEnds)
{
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("erin"), QStringLiteral("nimbra-login")));
    CloudProcess& cloud = run.Cloud;
    QProcess& nimbra = run.Nimbra;
    const QString& root = run.Root;
    const QString& prog = run.ProgramDir;

    // A file saved in the folder reaches the service, its row in step. The
    // first upload is held back a while so that the tray shows it waiting.
    const QString token = QString::fromUtf8(
        cloud.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("erin")}).trimmed());
    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("1500"), 1);
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online
    WriteTestFile(root + QStringLiteral("/estimate.txt"), "first estimate");
    TLocalFileDb db(run.UserId);
    auto inStep = [&](const QString& path, const QByteArray& content) {
        auto row = db.GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0 && ReadTestFile(root + path) == content;
    };
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/estimate.txt"), "first estimate"); }, 10000));
    EXPECT_TRUE(cloud.Admin({QStringLiteral("files"), QStringLiteral("erin")}).contains("/estimate.txt\t"));
    // The upload and the queued attribute refresh may wait together.
    EXPECT_TRUE(ProgramLog(prog).contains(QRegularExpression(QStringLiteral("Tray, 正在同步 [12] 个文件"))))
        << ProgramLog(prog).toStdString();
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-tray"));

    // Another device changes the file on the service: the change arrives here.
    TRFSServiceClient rfs(cloud.RfsUrl());
    ASSERT_GT(PutRemoteFile(rfs, token, QStringLiteral("/estimate.txt"), "revised on the road",
                            TestEnv::Root() + QStringLiteral("/other.bin")),
              0);
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/estimate.txt"), "revised on the road"); }, 15000));

    // The shell extension was installed into the hidden folder and registered.
    EXPECT_TRUE(QFileInfo::exists(TestEnv::DriveRoot() + QStringLiteral("/QzDll/libshelvane.so")));

    // A second start leaves at once and the first runs on.
    QProcess second;
    second.setProcessEnvironment(NimbraEnvironment());
    second.start(prog + QStringLiteral("nimbra"), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(nimbra.state(), QProcess::Running);

    // The close message (as the updater sends it) ends the program.
    EXPECT_TRUE(CloseNimbra(nimbra));

    // The registration succeeded, logged as news rather than as an error, and
    // left its marker: the next start neither registers again nor asks to restart.
    const QString log = ProgramLog(prog);
    const qsizetype at = log.indexOf(QStringLiteral("注册 Shelvane.dll 成功！"));
    ASSERT_GE(at, 0) << log.toStdString();
    const QString line = log.mid(log.lastIndexOf(QLatin1Char('\n'), at) + 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(line.contains(QStringLiteral("Info"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("Error"))) << line.toStdString();
    EXPECT_FALSE(NeedRegisterShellExt());
}

// Started from a folder it cannot write, in a home whose data folder does not
// exist yet (as the second client of the README): a file another device
// deletes goes to the user's trash, made for it, and the log says where;
// the folder it was started from gets nothing.
TEST(NimbraEndToEnd, AFileDeletedElsewhereGoesToTheTrashNotTheWorkingFolder)
{
    const QString work = TestEnv::Root() + QStringLiteral("/started-here");
    QDir().mkpath(work);
    ::chmod(QFile::encodeName(work).constData(), 0555);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    const QString data = TestEnv::Root() + QStringLiteral("/fresh-home/.local/share");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);

    TNimbraRun run;
    ASSERT_TRUE(StartWithFilesInStep(run, QStringLiteral("frank")));
    const QString token = QString::fromUtf8(
        run.Cloud.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("frank")}).trimmed());
    TRFSServiceClient rfs(run.Cloud.RfsUrl());
    ASSERT_EQ(rfs.DeleteFile(token, QStringLiteral("/keep/a.bin")), 1);

    const QString trash = data + QStringLiteral("/Trash");
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(trash + QStringLiteral("/files/a.bin")); }, 20000))
        << ProgramLog(run.ProgramDir).toStdString();
    EXPECT_EQ(ReadTestFile(trash + QStringLiteral("/files/a.bin")), "only copy of /keep/a.bin");
    EXPECT_FALSE(QFileInfo::exists(run.Root + QStringLiteral("/keep/a.bin")));
    const QString info = QString::fromUtf8(ReadTestFile(trash + QStringLiteral("/info/a.bin.trashinfo")));
    const QString path = QString::fromLatin1(
        QUrl::toPercentEncoding(QFileInfo(run.Root).canonicalFilePath() + QStringLiteral("/keep/a.bin"), "/"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Trash Info\\]\\nPath=") + QRegularExpression::escape(path) +
                                   QStringLiteral("\\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$"))
                    .match(info)
                    .hasMatch())
        << info.toStdString();
    EXPECT_TRUE(ProgramLog(run.ProgramDir)
                    .contains(QStringLiteral("moved to the trash: /keep/a.bin -> ") + trash + QStringLiteral("/files/a.bin")));
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
    QDir::setCurrent(before);
    QStringList left;
    QDirIterator it(work, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    EXPECT_EQ(left, QStringList());
}

// The service lost the object of a file this device holds unchanged (its
// objects folder lost one file while it was stopped): the start keeps the
// row, the file stays here, and the copy here is sent again, which heals it.
TEST(NimbraEndToEnd, AContentTheServiceLostIsSentAgainFromTheCopyHere)
{
    TNimbraRun run;
    ASSERT_TRUE(StartWithFilesInStep(run, QStringLiteral("gina")));

    const QByteArray lost = "only copy of /keep/a.bin";
    const int port = run.Cloud.Port();
    run.Cloud.Stop();
    const QStringList held = ClientTest::objectsHolding(run.Cloud.DataDir(), lost);
    ASSERT_EQ(held.size(), 1);
    ASSERT_TRUE(QFile::remove(held.front()));
    // The same port, so that the running client finds it again.
    run.Cloud.SetServeOptions({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(run.Cloud.Start());
    EXPECT_TRUE(run.Cloud.Admin({QStringLiteral("missing")}).contains("gina:/keep/a.bin\t"));

    EXPECT_TRUE(WaitUntil([&] { return run.Cloud.Admin({QStringLiteral("missing")}).trimmed().isEmpty(); }, 40000))
        << ProgramLog(run.ProgramDir).toStdString();
    EXPECT_EQ(ClientTest::objectsHolding(run.Cloud.DataDir(), lost).size(), 1);
    for (const QString& f : kFiles)
        EXPECT_EQ(ReadTestFile(run.Root + f), "only copy of " + f.toUtf8()) << f.toStdString();
    TLocalFileDb db(run.UserId);
    EXPECT_TRUE(WaitUntil([&] { return AllInStep(db, kFiles); }, 10000));
    const QString log = ProgramLog(run.ProgramDir);
    EXPECT_TRUE(log.contains(QStringLiteral("the service lost the content of this file"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("AddSynDeleteTask"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("moved to the trash"))) << log.toStdString();
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}

// Two files written in parts over ten seconds: one by a program that keeps it
// open and pauses longer than the settle time between parts (a slow save),
// one opened, appended to and closed again and again (a slow copy). Each is
// uploaded once, as its last bytes; the service is never offered a partial
// copy and holds none; the tray says the files wait meanwhile.
TEST(NimbraEndToEnd, AFileWrittenInPartsIsUploadedOnceAsItsLastBytes)
{
    TNimbraRun run;
    ASSERT_TRUE(StartWithSetting(run, QStringLiteral("hana"), "KORVANE_NIMBRA_SETTLE_MS", "1500"));
    const QString saved = QStringLiteral("/drawings/site plan.dat");
    const QString copied = QStringLiteral("/drawings/survey.bin");
    const QByteArray savedBytes = randomBytes(3000000, 7);
    const QByteArray copiedBytes = randomBytes(1020000, 8);
    QDir().mkpath(run.Root + QStringLiteral("/drawings"));
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online

    std::atomic<int> done{0};
    std::thread save([&] {
        QFile f(run.Root + saved);
        if (f.open(QIODevice::WriteOnly))
            for (int part = 0; part < 5; ++part) {
                if (part > 0)
                    QThread::msleep(2500);
                f.write(savedBytes.mid(part * 600000, 600000));
                f.flush();
            }
        ++done;
    });
    std::thread copy([&] {
        for (int part = 0; part < 34; ++part) {
            if (part > 0)
                QThread::msleep(300);
            QFile f(run.Root + copied);
            if (f.open(part == 0 ? QIODevice::WriteOnly : QIODevice::Append))
                f.write(copiedBytes.mid(part * 30000, 30000));
        }
        ++done;
    });
    WaitUntil([&] { return done == 2; }, 60000);
    save.join();
    copy.join();
    ASSERT_EQ(ReadTestFile(run.Root + saved), savedBytes);
    ASSERT_EQ(ReadTestFile(run.Root + copied), copiedBytes);

    TLocalFileDb db(run.UserId);
    const auto inStep = [&](const QString& path, const QByteArray& content) {
        auto row = db.GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0 && row->FileId == ClientTest::md5Hex(content);
    };
    EXPECT_TRUE(WaitUntil([&] { return inStep(saved, savedBytes) && inStep(copied, copiedBytes); }, 30000))
        << ProgramLog(run.ProgramDir).toStdString();

    const QByteArray files = run.Cloud.Admin({QStringLiteral("files"), QStringLiteral("hana")});
    EXPECT_TRUE(files.contains(saved.toUtf8() + '\t')) << files.constData();
    EXPECT_TRUE(files.contains("\t3000000\t" + ClientTest::md5Hex(savedBytes).toLatin1())) << files.constData();
    EXPECT_TRUE(files.contains("\t1020000\t" + ClientTest::md5Hex(copiedBytes).toLatin1())) << files.constData();
    const QHash<QString, QStringList> offered = offeredContents(run.Cloud.DataDir());
    EXPECT_EQ(offered.value(saved).join(u' '), ClientTest::md5Hex(savedBytes));
    EXPECT_EQ(offered.value(copied).join(u' '), ClientTest::md5Hex(copiedBytes));
    EXPECT_EQ(partialObjects(run.Cloud.DataDir(), savedBytes).join(u' '), QString());
    EXPECT_EQ(partialObjects(run.Cloud.DataDir(), copiedBytes).join(u' '), QString());
    EXPECT_TRUE(ProgramLog(run.ProgramDir).contains(QStringLiteral("等待文件写入完成后上传: site plan.dat")));
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}

// A log a program appends to every 200 ms, pausing 3 s after every ten
// lines, on a changing limit of 3 s: it reaches the service while it is
// written, each version a whole copy of the lines written up to it (never a
// cut line), taken in a pause, one version a limit at most, and the last
// lines once the writing stops.
TEST(NimbraEndToEnd, ALogThatNeverStopsGrowingIsSentOnceEveryLimit)
{
    TNimbraRun run;
    ASSERT_TRUE(StartWithSetting(run, QStringLiteral("ines"), "KORVANE_NIMBRA_CHANGING_MS", "3000"));
    const QString path = QStringLiteral("/logs/服务.log");
    QDir().mkpath(run.Root + QStringLiteral("/logs"));
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online

    QByteArray written;
    QElapsedTimer writing;
    writing.start();
    TLocalFileDb db(run.UserId);
    int sentWhileWriting = 0;
    for (int i = 0; writing.elapsed() < 12000; ++i) {
        QFile f(run.Root + path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        const QByteArray line = QByteArray::number(i) + " 一行日志, 写到一半的行不会上传\n";
        ASSERT_EQ(f.write(line), line.size());
        written += line;
        f.close();
        QThread::msleep(i % 10 == 9 ? 3000 : 200);
        auto row = db.GetFileIndex(path);
        if (row && row->DataTag == 0 && row->DataVer > 0)
            ++sentWhileWriting;
    }
    const qint64 writingMs = writing.elapsed();
    const auto inStep = [&] {
        auto row = db.GetFileIndex(path);
        return row && row->DataTag == 0 && row->FileId == ClientTest::md5Hex(written);
    };
    EXPECT_TRUE(WaitUntil(inStep, 30000)) << ProgramLog(run.ProgramDir).toStdString();
    EXPECT_GT(sentWhileWriting, 0) << "nothing reached the service while the log was written";

    // Every content offered is the log as it stood after some whole line.
    QStringList wholeCopies;
    for (qsizetype end = written.indexOf('\n'); end >= 0; end = written.indexOf('\n', end + 1))
        wholeCopies << ClientTest::md5Hex(written.left(end + 1));
    QStringList offered = offeredContents(run.Cloud.DataDir()).value(path);
    offered.removeDuplicates();
    for (const QString& md5 : offered)
        EXPECT_TRUE(wholeCopies.contains(md5)) << md5.toStdString() << " is no copy of whole lines";
    // One a limit while it was written, and the last.
    EXPECT_GE(offered.size(), 2);
    EXPECT_LE(offered.size(), writingMs / 3000 + 2) << offered.join(u' ').toStdString();
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
