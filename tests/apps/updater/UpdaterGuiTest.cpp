// The updater stand-in: what it lists, that it installs only files the signed
// list vouches for, that it closes the client, waits for it and starts it
// again, that it answers WM_CLOSE, and the road from a published package to
// the installed file.
#include "OffLineUpdateForm.h"
#include "Paths.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UpgradeFixture.h"
#include "UpgradeSignature.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The list records a file's hash as lower-case hex of its MD5, so prepare() builds FileHash in
// that form. Empty content has a hash too, which lets empty.txt get a complete record.
QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The client as the updater meets it: a program in its own folder (named as
// this test, so both read the same settings) that leaves a mark when started,
// a running process and a window that ends that process on WM_CLOSECLIENT.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before the work folder is worked out and before an updater process starts, so
        // whatever reads the setting later finds a directory under the test root.
        RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("TMPDIR"),
                                TestEnv::Root() + QStringLiteral("/tmp/"));
        folder = TestEnv::Root() + QStringLiteral("/program/");
        // Cleared for each test: a good.bin installed by an earlier one would spoil the checks
        // that nothing was installed.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        program = folder + QFileInfo(AppExeName()).fileName();
        mark = TestEnv::Root() + QStringLiteral("/restarted");
        // A mark left by an earlier test would make waitForMark() succeed at once and would fail
        // the test that expects no restart.
        QFile::remove(mark);
        // The single quotes keep a mark path with spaces in one piece for the shell.
        WriteBytes(program, QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(mark).toUtf8());
        // The script is written as plain data, so the owner's execute bit is added to the
        // permissions it has; without it the restart could not run the program and no mark would
        // appear.
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        work = UpgradeWorkDirOf(program);
        QDir(work).removeRecursively();
        QDir().mkpath(work);

        // A child process with a pid of its own, so the updater has something to wait for. Thirty
        // seconds outlast the 20 second limit the tests give an updater run, so the client
        // normally ends because it was asked to.
        client.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(client.waitForStarted());
        // Counts the requests as well as ending the process, so a test can tell that the client
        // was asked exactly once, or not at all.
        window = std::make_unique<TWindowHandle>([this](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_CLOSECLIENT) {
                ++closeAsked;
                client.kill();
            }
            return 0;
        });
    }

    void TearDown() override
    {
        // Harmless when the window callback has already ended the process. The wait lets the child
        // be reaped before its QProcess is destroyed.
        client.kill();
        client.waitForFinished();
    }

    // Goes through ParseUpdaterArgs, so the tests that build the form in this process take their
    // input the same way as the program. A refusal is reported as a failure, but the partly filled
    // value is still returned.
    TUpdaterArgs args(bool yes = false)
    {
        TUpdaterArgs a;
        QString error;
        EXPECT_TRUE(ParseUpdaterArgs(argList(yes), a, error)) << error.toStdString();
        return a;
    }

    // The order is the contract, since the arguments carry no names; --yes comes after the nine.
    // Pid and window handle are read at the moment of the call and written in decimal, so the
    // client must be running by then: processId() is 0 for a process that is not.
    QStringList argList(bool yes)
    {
        QStringList l = {program,
                         QStringLiteral("Halvoran造价云盘"),
                         QStringLiteral("@@00AABBCCDDEEFF"),
                         QStringLiteral("RoVozur"),
                         QStringLiteral("1.0.0.0"),
                         QStringLiteral(" "),
                         QStringLiteral("120"),
                         QString::number(client.processId()),
                         QString::number(window->Handle())};
        if (yes)
            l << QStringLiteral("--yes");
        return l;
    }

    // Files in the work folder and a list of them signed with seed, for the
    // installed version, valid for an hour; adjust changes it before signing.
    void prepare(const QByteArray& seed, const QByteArray& trustedSeed,
                 const std::function<void(TUpgradeFileList&)>& adjust = nullptr)
    {
        // The settings hold the public half of trustedSeed while the list is signed with seed.
        // Equal seeds give a list the updater accepts, different ones a list with a bad signature.
        RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(),
                                QString::fromLatin1(Ed25519PublicOf(trustedSeed).toBase64()));
        TUpgradeFileList list;
        // signedContent sets the size and hash in the record, onDisk what lies in the work folder;
        // the two differ where a bad download is wanted, and null leaves the file out. The record
        // is handed to the list and not deleted here.
        auto add = [&](const QString& name, const QByteArray& signedContent, const QByteArray* onDisk) {
            auto* r = new TUpgradeFileRec;
            r->FileName = name;
            r->FileVersion = QStringLiteral("2.0.0.0");
            r->FileSize = signedContent.size();
            r->FileHash = md5Hex(signedContent);
            r->RelativePath = QStringLiteral("Files/1/") + name;
            r->SoftVersion = QStringLiteral("1.0.0.0");
            list.Add(r);
            if (onDisk)
                WriteBytes(work + name, *onDisk);
        };
        const QByteArray tampered = "tampered";
        add(QStringLiteral("good.bin"), good, &good);
        // The record promises 16 bytes and the file holds 8, so both size and hash disagree.
        add(QStringLiteral("bad.bin"), "the signed bytes", &tampered);
        add(QStringLiteral("missing.bin"), "never downloaded", nullptr);
        // The record says 0 bytes while the file on disk has content. The form leaves this record
        // out altogether: four are signed, three are shown.
        add(QStringLiteral("empty.txt"), QByteArray(), &good);
        list.Expires = QDateTime::currentSecsSinceEpoch() + 3600;
        // Runs while the list is still unsigned, so the signature covers the changed values and a
        // refusal comes from the values themselves, not from a broken signature.
        if (adjust)
            adjust(list);
        // Must stay the last change before saving: a signed field altered afterwards would no
        // longer match the signature.
        list.Signature = QString::fromLatin1(Ed25519Sign(seed, UpgradeSignedText(list)).toBase64());
        list.SaveToXMLFile(work + SignedUpgradeListName());
    }

    // The restarted program is a process of its own and may write the mark after the updater has
    // finished, so its presence is polled for up to five seconds.
    bool waitForMark() { return QTest::qWaitFor([this] { return QFileInfo::exists(mark); }, 5000); }

    const QByteArray good = "verified new content\n";
    // An Ed25519 seed is exactly 32 bytes; another test signs with 32 bytes of a different letter
    // to get a foreign key.
    const QByteArray trusted = QByteArray(32, 't');
    QString folder, program, mark, work;
    QProcess client;
    // Declared after client and so destroyed before it: the callback uses client and must not
    // outlive it.
    std::unique_ptr<TWindowHandle> window;
    int closeAsked = 0;
};

TEST_F(UpdaterTest, ArgumentsAreTheNineOfTheClient)
{
    TUpdaterArgs a = args();
    EXPECT_EQ(a.ProgramPath, program);
    EXPECT_EQ(a.Caption, QStringLiteral("Halvoran造价云盘"));
    EXPECT_EQ(a.WaitSeconds, 120);
    EXPECT_EQ(a.Pid, client.processId());
    EXPECT_EQ(a.Window, window->Handle());
    EXPECT_FALSE(a.Yes);
    EXPECT_TRUE(this->args(true).Yes);
    QString error;
    TUpdaterArgs bad;
    // Without the program path eight arguments remain, and the caption stands where the path
    // belongs.
    EXPECT_FALSE(ParseUpdaterArgs(argList(false).mid(1), bad, error));
    QStringList relative = argList(false);
    // Nine arguments again, but a program path that is not absolute is refused.
    relative[0] = QStringLiteral("nimbra");
    EXPECT_FALSE(ParseUpdaterArgs(relative, bad, error));
}

TEST_F(UpdaterTest, InstallsOnlyVerifiedFilesAndRestartsTheClient)
{
    prepare(trusted, trusted);
    TOffLineUpdateForm form(args());
    // Has to be connected before the click, because Done has already been emitted when mouseClick
    // returns.
    QSignalSpy done(&form, &TOffLineUpdateForm::Done);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("OffLineUpdate"));
    EXPECT_EQ(FindWindow(QStringLiteral("OffLineUpdate")), form.Handle());

    ASSERT_EQ(form.Items().size(), 3u);
    EXPECT_TRUE(form.Items()[0].Verified);
    EXPECT_EQ(form.Items()[1].Problem, QStringLiteral("校验错误"));
    EXPECT_EQ(form.Items()[2].Problem, QStringLiteral("未下载"));
    ASSERT_EQ(form.FileList()->count(), 3);
    EXPECT_TRUE(form.FileList()->item(0)->text().startsWith(QStringLiteral("good.bin  2.0.0.0")));
    EXPECT_TRUE(form.InstallButton()->isEnabled());
    TestEnv::SaveScreenshot(&form, QStringLiteral("offline_update"));

    QTest::mouseClick(form.InstallButton(), Qt::LeftButton);
    ASSERT_EQ(done.count(), 1);
    // Two of the three listed files could not be installed, yet the run counts as a success: Done
    // carries 0 as long as the verified file went in.
    EXPECT_EQ(done.at(0).at(0).toInt(), 0);
    EXPECT_EQ(closeAsked, 1);
    EXPECT_EQ(FileBytes(folder + QStringLiteral("good.bin")), good);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("bad.bin")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("missing.bin")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("empty.txt")));
    EXPECT_EQ(form.Installed(), QStringList{QStringLiteral("good.bin")});
    EXPECT_EQ(form.StatusText(), QStringLiteral("已安装 1 个文件"));
    EXPECT_TRUE(waitForMark());
}

TEST_F(UpdaterTest, AListSignedByAnotherKeyInstallsNothing)
{
    // The files in the work folder are the same as in the successful test, so the signature alone
    // is what stops the installation.
    prepare(QByteArray(32, 'x'), trusted);
    TOffLineUpdateForm form(args());
    form.show();
    EXPECT_EQ(form.ListProblem(), QStringLiteral("升级列表签名无效"));
    EXPECT_TRUE(form.Items().empty());
    EXPECT_FALSE(form.InstallButton()->isEnabled());
    // Called directly, past the disabled button, to show that Install() refuses by itself, and
    // does so before the client is asked to close.
    EXPECT_FALSE(form.Install());
    EXPECT_EQ(closeAsked, 0);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("good.bin")));
    EXPECT_FALSE(QFileInfo::exists(mark));
}

TEST_F(UpdaterTest, AReplayedOrStaleListInstallsNothing)
{
    const struct {
        const char* what;
        std::function<void(TUpgradeFileList&)> adjust;
        const char* problem;
    } cases[] = {
        {"expired", [](TUpgradeFileList& l) { l.Expires = QDateTime::currentSecsSinceEpoch() - 1; },
         "升级列表已过期"},
        {"for another installed version",
         [](TUpgradeFileList& l) { l.Items(0)->SoftVersion = QStringLiteral("0.9.0.0"); }, "升级列表与已安装版本不符"},
        {"not newer than the installed one",
         [](TUpgradeFileList& l) {
             l.Items(0)->FileVersion = QStringLiteral("1.0.0.0");
         },
         "升级列表与已安装版本不符"},
    };
    for (const auto& c : cases) {
        prepare(trusted, trusted, c.adjust);
        TOffLineUpdateForm form(args());
        // Only the start is compared, which leaves room for details after the phrase.
        EXPECT_TRUE(form.ListProblem().startsWith(QString::fromUtf8(c.problem))) << c.what << " "
                                                                                  << form.ListProblem().toStdString();
        EXPECT_FALSE(form.InstallButton()->isEnabled()) << c.what;
        EXPECT_FALSE(form.Install()) << c.what;
    }
    EXPECT_EQ(closeAsked, 0);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("good.bin")));
}

TEST_F(UpdaterTest, TheProgramAnswersWmCloseAndInstallsWithYes)
{
    prepare(trusted, trusted);
    QProcess updater;
    updater.start(QStringLiteral(OFFLINEUPDATE_BIN), argList(false));
    ASSERT_TRUE(updater.waitForStarted());
    HWND h = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (h = FindWindow(UpdaterWindowTitle())) != 0; }, 10000));
    // Without --yes the program waits at its window; closing it there ends the run with status 1
    // and nothing installed.
    SendMessage(h, WM_CLOSE, 0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(updater.exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("good.bin")));

    updater.start(QStringLiteral(OFFLINEUPDATE_BIN), argList(true));
    ASSERT_TRUE(updater.waitForStarted());
    // Waiting with qWaitFor keeps this process's event loop turning, as waitForFinished would not.
    // The client's window and QProcess live here, so the close request can be answered and the
    // killed client reaped while the updater waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().constData();
    // The count spans both runs, so it also shows that the cancelled one never asked the client to
    // close.
    EXPECT_EQ(closeAsked, 1);
    EXPECT_EQ(FileBytes(folder + QStringLiteral("good.bin")), good);
    EXPECT_TRUE(waitForMark());
}

// A package published on korvane-cloud is downloaded and checked by the
// upgrade thread, then installed by the updater; a tampered one is not.
TEST_F(UpdaterTest, FromThePublishedPackageToTheInstalledFile)
{
    UpgradeFixture fx;
    ASSERT_TRUE(fx.Ok());
    const QByteArray package = "the client's new file\n";
    const QByteArray other = QByteArray("library file ").repeated(40);
    fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), package);
    fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("data.bin"), other);
    // Changed after publishing, so the list still carries the hash of the original bytes and the
    // download cannot match it.
    ASSERT_TRUE(fx.TamperStoredObject(other));
    fx.Cloud().SetFault(QStringLiteral("GET"), QStringLiteral("nocrc"));
    // The upgrade thread must download into the very folder the updater will read, or the second
    // half of the test would find nothing to install.
    ASSERT_EQ(fx.WorkDir(), work);
    // The client asks about the version it later hands to the updater.
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("Ver"), QStringLiteral("1.0.0.0"));

    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, true));
    ASSERT_EQ(fx.Notices().size(), 1u);
    // One of the two files failed, so the check itself succeeds but does not report everything as
    // done.
    EXPECT_EQ(fx.Notices()[0].AllDone, 0);
    EXPECT_EQ(t->FailedFiles().size(), 1);
    // value(0) gives an empty string if the list is empty, so a failed size check above does not
    // turn into an out-of-range access.
    EXPECT_TRUE(t->FailedFiles().value(0).startsWith(QStringLiteral("校验错误:")));
    // The tampered bytes never reach the work folder; the updater still finds
    // data.bin in the signed list and must leave it uninstalled.
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("data.bin")));
    // The temporary name is checked too: a rejected download must not leave its bytes behind under
    // either name.
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("data.bin.partial")));

    QProcess updater;
    updater.start(QStringLiteral(OFFLINEUPDATE_BIN), argList(true));
    ASSERT_TRUE(updater.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() == QProcess::NotRunning; }, 20000));
    // As with the form, a file left out does not fail the run: nimbra.pkg is installed, data.bin
    // is skipped and the status is 0.
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().constData();
    EXPECT_EQ(FileBytes(folder + QStringLiteral("nimbra.pkg")), package);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("data.bin")));
    EXPECT_TRUE(waitForMark());
}

} // namespace
