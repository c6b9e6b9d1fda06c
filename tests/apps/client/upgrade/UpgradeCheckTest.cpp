// The upgrade thread's checks against korvane-cloud on loopback: signed lists,
// grouped parallel downloads with MD5 checks, the reports to the main window,
// the mirror and source tries, and the updater's own update.
#include "IniFiles.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "Thread.h"
#include "UpgradeFixture.h"
#include "UpgradeManageSvr.h"
#include "UpgradeSignature.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the client's upgrade thread against a real cloud process and judges it from outside: files
// in the work folder, notices, log lines, and the requests the cloud counted. A test first writes
// the state the thread will read (installed libraries, published packages, settings, faults), then
// creates the thread and drives it, mostly through RunCheck. All of that state hangs on the
// fixture member fx, which gtest builds anew for every test, so request counts and notices start
// from nothing. Notices and GET counts add up over several checks within one test, so later
// expectations include the earlier ones.
class UpgradeCheckTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a cloud
    // that did not start.
    void SetUp() override { ASSERT_TRUE(fx.Ok()); }

    // A library of class classify installed at version ver under the registry name name.
    void installLibrary(const QString& name, const QString& classify, const QString& ver)
    {
        const QString dir = TestEnv::Root() + QStringLiteral("/lib-") + name + QLatin1Char('/');
        QDir().mkpath(dir);
        TIniFile ini(dir + QStringLiteral("Dek.ini"));
        ini.WriteString(QStringLiteral("System"), QStringLiteral("DEKLB"), classify);
        ini.WriteString(QStringLiteral("System"), QStringLiteral("Ver"), ver);
        // This entry links the registry name to the folder; the class and version stand only in
        // the folder's Dek.ini.
        RegSysIni().WriteString(QStringLiteral("Installed Library\\") + name, QStringLiteral("path"), dir);
    }

    bool logHas(const QString& text)
    {
        // Matches a part of a line, so callers give only the telling words and not the whole
        // record.
        for (const QString& line : fx.Log()->Lines())
            if (line.contains(text))
                return true;
        return false;
    }

    UpgradeFixture fx;
};

// The three sizes differ on purpose of the sums below: A is 26 * 300 = 7800 bytes, B is 12 * 50 =
// 600, C is 14.
const QByteArray A = QByteArray("first file of the library ").repeated(300);
const QByteArray B = QByteArray("second file ").repeated(50);
const QByteArray C = "client package";

// Seven files are published or skipped by rule, and three remain: two of LibA's class and the
// package without a class.
TEST_F(UpgradeCheckTest, SignedPackagesAreDownloadedGroupedAndReported)
{
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.0.0.0"));
    const QString relA = fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"),
                                    QStringLiteral("a.bin"), A);
    const QString relB = fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"),
                                    QStringLiteral("b 文件.bin"), B);
    // Size 0 is ignored; an older version and another library's files are not asked for.
    fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"), QStringLiteral("empty.txt"), "");
    fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("0.9.0.0"), QStringLiteral("old.bin"), "old");
    fx.Publish(QStringLiteral("其他"), QString(), QStringLiteral("5.0"), QStringLiteral("x.bin"), "other");
    const QString relC = fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), C);
    ASSERT_FALSE(relA.isEmpty());

    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, true));
    auto notices = fx.Notices();
    // Must be fatal: notices[0] on an empty vector would be undefined behaviour.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].AllDone, 1);
    EXPECT_EQ(notices[0].Text, QStringLiteral("成功下载更新包3个"));
    EXPECT_EQ(t->StatusText(), notices[0].Text);

    EXPECT_EQ(FileBytes(fx.WorkDir() + QStringLiteral("a.bin")), A);
    EXPECT_EQ(FileBytes(fx.WorkDir() + QStringLiteral("b 文件.bin")), B);
    EXPECT_EQ(FileBytes(fx.WorkDir() + QStringLiteral("nimbra.pkg")), C);
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + QStringLiteral("empty.txt")));
    // The signed list is kept beside the packages once it has been accepted; the tests of refused
    // lists check that it is absent.
    EXPECT_TRUE(QFileInfo::exists(fx.WorkDir() + SignedUpgradeListName()));
    EXPECT_EQ(fx.GetCount(), 3);

    // Two files of one class form one group whose size is their sum.
    TDownLoadFileList* groups = t->DownLoadList();
    ASSERT_EQ(groups->Count(), 2);
    // The order of the two groups is not assumed; the class picks the right one, and the fatal
    // count above keeps Items(1) in range.
    TDownLoadFileRec* lib = groups->Items(0)->SoftClassify == QStringLiteral("造价") ? groups->Items(0) : groups->Items(1);
    EXPECT_EQ(lib->Items.size(), 2u);
    // 7800 + 600 = 8400 bytes, and the next line expects all of them to be counted as received.
    EXPECT_EQ(lib->FileSize, A.size() + B.size());
    EXPECT_EQ(lib->ReceiveSize, lib->FileSize);
    EXPECT_EQ(lib->FileName, QStringLiteral("1.1.0.0"));
    EXPECT_EQ(t->AllDownLoadFileCount(), 3);
    EXPECT_EQ(t->AllDownLoadFileProgress(), 3);
    QStringList done = t->DownloadedFiles();
    // Parallel downloads may finish in any order, so both lists are sorted before they are
    // compared.
    done.sort();
    QStringList expected = {relA, relB, relC};
    expected.sort();
    EXPECT_EQ(done, expected);

    // The module list goes out encoded twice, with the fixed service version.
    const QByteArray body = fx.Cloud().LastBody(QStringLiteral("GetUpgradeListByParaList"));
    // Encoded once, "<?xml" is "%3c%3fxml"; the second pass turns each "%" into "%25", which gives
    // "%253c%253fxml".
    EXPECT_TRUE(body.contains("paraList=%253c%253fxml")) << body.left(200).constData();
    EXPECT_TRUE(body.endsWith("SvrVer=201709&")) << body.right(40).constData();

    // All files present: no download, a report at once.
    ASSERT_TRUE(fx.RunCheck(*t, true));
    notices = fx.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].AllDone, 1);
    // Still the three GETs of the first check. The files are listed as downloaded all the same,
    // now with the prefix "本地:" in place of a bare relative path.
    EXPECT_EQ(fx.GetCount(), 3);
    for (const QString& f : t->DownloadedFiles())
        EXPECT_TRUE(f.startsWith(QStringLiteral("本地:"))) << f.toStdString();
}

TEST_F(UpgradeCheckTest, BadMd5FailsItsFileAndTheReport)
{
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.0.0.0"));
    fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"), QStringLiteral("a.bin"), A);
    const QString relB = fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"),
                                    QStringLiteral("b.bin"), B);
    // Bytes altered on their way, without the store's CRC: the MD5 check is
    // what catches it (the service itself never serves an object it finds
    // damaged).
    fx.Cloud().SetFault(QStringLiteral("GET"), QStringLiteral("flip"),
                        QString::fromLatin1(QCryptographicHash::hash(B, QCryptographicHash::Md5).toHex()));

    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, true));
    auto notices = fx.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].AllDone, 0);
    // The totals count files, not groups: both files are in one group, yet the text says 2. The
    // fault is set with B's digest, so a.bin arrives intact and the result is 1 done, 1 failed.
    const QString hit = QStringLiteral("总共需要更新的软件模块有 2 个\r已经下载成功 1 个 失败 1 个 (请稍后重试) \r");
    EXPECT_EQ(notices[0].Text, hit);
    EXPECT_EQ(t->HitMessage(), hit);
    EXPECT_EQ(t->FailedFiles(), QStringList{QStringLiteral("校验错误:") + relB});
    EXPECT_EQ(t->DownLoadList()->Items(0)->ErrorMsg, QStringLiteral("文件 1.1.0.0 校验错误"));
    // The mirror is the source itself here: one try per file.
    EXPECT_EQ(fx.GetCount(), 2);
    // The tampered bytes are not kept; their digest is noted for the check.
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + QStringLiteral("b.bin")));
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + QStringLiteral("b.bin.partial")));
    // Rebuilds what the cloud sent, so its digest can be compared with the one noted. Flipping bit
    // 0x20 turns "s" (0x73) into "S" (0x53) and a space into a zero byte. Writing through the loop
    // detaches the copy, so B itself keeps its bytes.
    QByteArray tampered = B;
    for (char& c : tampered)
        c = static_cast<char>(c ^ 0x20);
    EXPECT_EQ(SysIni().ReadString(QStringLiteral("Check"), QStringLiteral("FileHash"), QString()).toLower(),
              QString::fromLatin1(QCryptographicHash::hash(tampered, QCryptographicHash::Md5).toHex()));
}

TEST_F(UpgradeCheckTest, BadSignatureDownloadsNothing)
{
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.0.0.0"));
    const QString relA = fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"),
                                    QStringLiteral("a.bin"), A);
    // A key of another service.
    RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(),
                            QStringLiteral("Uo6tBvVDw1/zv0lyAW3lFdaa9LBfS7V+Ib0oiPBxxwc="));

    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, true));
    auto notices = fx.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].AllDone, 0);
    // A refused list still gives a report: its file is entered as failed although no GET was made
    // for it, as the count below shows.
    EXPECT_EQ(t->FailedFiles(), QStringList{QStringLiteral("校验错误:") + relA});
    EXPECT_EQ(fx.GetCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + QStringLiteral("a.bin")));
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + SignedUpgradeListName()));
    EXPECT_TRUE(logHas(QStringLiteral("升级列表签名无效")));
}

TEST_F(UpgradeCheckTest, AReplayedListDownloadsNothing)
{
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.0.0.0"));
    const QString relA = fx.Publish(QStringLiteral("造价"), QStringLiteral("LibA"), QStringLiteral("1.1.0.0"),
                                    QStringLiteral("a.bin"), A);
    auto t = fx.NewThread();
    // The answer for 1.0.0.0, as one on the path would record it.
    TUpgradeFileList recorded;
    // The list is fetched by hand, with the same user key and module list the thread would send,
    // so the test can hold on to it. The temporary from BuildModuleParas lives until the whole
    // call has returned, which keeps the raw pointer valid.
    ASSERT_EQ(t->UpgradeSvr()->GetUpgradeListByParaList(QString(), QString(), t->UserKey(), t->BuildModuleParas().get(),
                                                       &recorded),
              0);
    ASSERT_GT(recorded.Count(), 0);
    EXPECT_GT(recorded.Expires, QDateTime::currentSecsSinceEpoch());

    // Played back once 1.1.0.0 is installed (or to any other installation), it is refused.
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.1.0.0"));
    t->DownloadUpgradeFiles(&recorded, *t->BuildModuleParas());
    EXPECT_EQ(t->FailedFiles(), QStringList{QStringLiteral("校验错误:") + relA});
    EXPECT_EQ(fx.GetCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(fx.WorkDir() + SignedUpgradeListName()));
    // The log text tells this refusal from one for a bad signature, since both put the same prefix
    // in FailedFiles.
    EXPECT_TRUE(logHas(QStringLiteral("升级列表与已安装版本不符")));

    // Once expired it is refused even where it once fitted.
    installLibrary(QStringLiteral("LibA"), QStringLiteral("造价"), QStringLiteral("1.0.0.0"));
    TUpgradeFileList stale;
    stale.AssignFrom(&recorded);
    stale.Expires = QDateTime::currentSecsSinceEpoch() - 1;
    QString why;
    EXPECT_FALSE(VerifyUpgradeList(stale, DecodeUpgradePublicKey(fx.PublicKey()), why));
    t->DownloadUpgradeFiles(&stale, *t->BuildModuleParas());
    EXPECT_EQ(fx.GetCount(), 0);
}

TEST_F(UpgradeCheckTest, WithoutAKeyNothingIsAskedOrDownloaded)
{
    fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), C);
    RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(), QString());
    auto t = fx.NewThread();
    // With true, RunCheck would wait for a notice that does not come here and return false on
    // time-out.
    ASSERT_TRUE(fx.RunCheck(*t, false));
    EXPECT_TRUE(fx.Notices().empty());
    EXPECT_EQ(fx.CallCount(QStringLiteral("GetUpgradeList")), 0);
    EXPECT_EQ(fx.CallCount(QStringLiteral("GetUpgradeListByParaList")), 0);
    EXPECT_EQ(fx.GetCount(), 0);
    EXPECT_TRUE(logHas(QStringLiteral("未配置升级签名公钥")));
}

TEST_F(UpgradeCheckTest, AListOfEmptyFilesIsNothingToUpgrade)
{
    fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("empty.txt"), "");
    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, false));
    // The list was asked for, so the silence below comes from its content: a list with nothing but
    // empty files sends no notice, unlike one whose files are all present already.
    EXPECT_EQ(fx.CallCount(QStringLiteral("GetUpgradeListByParaList")), 1);
    EXPECT_TRUE(fx.Notices().empty());
    EXPECT_EQ(fx.GetCount(), 0);
}

TEST_F(UpgradeCheckTest, DestructionWaitsForRunningDownloads)
{
    fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), C);
    // Held long enough that the count, read through a separate admin process,
    // is seen while the download still runs, also on a loaded machine.
    fx.Cloud().SetFault(QStringLiteral("GET"), QStringLiteral("delay"), QStringLiteral("4000"));
    auto t = fx.NewThread();
    // Only wakes the thread. RunCheck would wait for the cycle to end, and the test needs the
    // download still running when the thread is destroyed.
    t->StartEvent();
    QElapsedTimer clock;
    clock.start();
    // The wait of up to 10 s is longer than the 4 s the GET is held, and messages are processed
    // between polls.
    while (fx.GetCount() == 0 && clock.elapsed() < 10000)
        ProcessMainThreadMessages(20);
    ASSERT_EQ(fx.GetCount(), 1);
    // The destructor must not return before the download has ended; the file is read straight
    // after it, with no further wait.
    t.reset();
    // The download finished before the lists went; its report had nowhere to go.
    EXPECT_EQ(FileBytes(fx.WorkDir() + QStringLiteral("nimbra.pkg")), C);
    EXPECT_TRUE(fx.Notices().empty());
}

TEST_F(UpgradeCheckTest, MirrorFirstThenTheSource)
{
    const QString rel = fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), C);
    // "update." names the mirror "mirror."; both resolve to loopback.
    const QString setting = QStringLiteral("http://update.localhost:%1/OnLineUpgrade/Service/UpgradeManageSvr.assx")
                                .arg(fx.Cloud().Port());
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("OnLineUpgradeUrl"), setting);
    // The last argument limits the fault to one request: the first GET, to the mirror, gets the
    // 500 and the next one is served.
    fx.Cloud().SetFault(QStringLiteral("GET"), QStringLiteral("status500"), QString(), 1);

    auto t = fx.NewThread();
    // Besides the host, the folder changes from OnLineUpgrade to OnLineUpgradeUTF8 and the
    // service's own name is dropped from the end, leaving a base that ends in a slash.
    EXPECT_EQ(t->Urls().MirrorBase,
              QStringLiteral("http://mirror.localhost:%1/OnLineUpgradeUTF8/Service/").arg(fx.Cloud().Port()));
    ASSERT_TRUE(fx.RunCheck(*t, true));
    ASSERT_EQ(fx.Notices().size(), 1u);
    EXPECT_EQ(fx.Notices()[0].AllDone, 1);
    EXPECT_EQ(fx.GetCount(), 2);
    const QByteArray headers = fx.Cloud().LastHeaders(QStringLiteral("GET"));
    // The second and last GET went to the source's host, so the order was mirror first.
    EXPECT_TRUE(headers.contains("update.localhost")) << headers.constData();
    EXPECT_EQ(FileBytes(fx.WorkDir() + QStringLiteral("nimbra.pkg")), C);
    EXPECT_EQ(t->DownloadedFiles(), QStringList{rel});
}

TEST_F(UpgradeCheckTest, MirrorEqualToTheSourceIsNotTriedTwice)
{
    const QString rel = fx.Publish(QString(), QString(), QStringLiteral("1.0.0.1"), QStringLiteral("nimbra.pkg"), C);
    // Only one GET would fail, so a second try would succeed. The single GET and AllDone 0 below
    // show that none was made.
    fx.Cloud().SetFault(QStringLiteral("GET"), QStringLiteral("status500"), QString(), 1);
    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, true));
    ASSERT_EQ(fx.Notices().size(), 1u);
    EXPECT_EQ(fx.Notices()[0].AllDone, 0);
    EXPECT_EQ(fx.GetCount(), 1);
    // The prefix is the same as for a wrong MD5; only the group's ErrorMsg tells a failed download
    // (下载失败) from a failed check (校验错误).
    EXPECT_EQ(t->FailedFiles(), QStringList{QStringLiteral("校验错误:") + rel});
    EXPECT_EQ(t->DownLoadList()->Items(0)->ErrorMsg, QStringLiteral("文件 1.0.0.1 下载失败"));
}

TEST_F(UpgradeCheckTest, TheUpdaterIsClosedAndReplacedFirst)
{
    const QString updater = fx.ProgramFolder() + UpdaterFileName();
    // The length is given by hand: 12 characters of text, the 0x01 byte, 14 of "KVFILEVERSION:"
    // and 7 of version make 34. It has to follow any change of the text, or the array is cut short
    // or reads past the literal.
    WriteBytes(updater, QByteArray("old updater \x01KVFILEVERSION:1.0.0.0", 34));
    const QByteArray fresh("new updater \x01KVFILEVERSION:2.0.0.0", 34);
    fx.Publish(UpdaterFileName(), QString(), QStringLiteral("2.0.0.0"), UpdaterFileName(), fresh);
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("UpdateDelay"), QStringLiteral("100"));

    // A running updater window, gone soon after it is asked to close.
    bool asked = false;
    std::unique_ptr<TWindowHandle> running;
    // Declared empty first and assigned here, because the handler captures running by reference.
    // The reset goes through a zero timer so that the window is not destroyed inside its own
    // message handler.
    running = std::make_unique<TWindowHandle>(
        [&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_CLOSE) {
                asked = true;
                QTimer::singleShot(0, [&] { running.reset(); });
            }
            return 0;
        },
        UpdaterWindowTitle());

    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, false));
    EXPECT_TRUE(asked);
    EXPECT_EQ(FileBytes(updater), fresh);
    // The downloaded bytes alone are not enough: the new updater must also be allowed to run.
    EXPECT_TRUE(QFileInfo(updater).isExecutable());
    EXPECT_EQ(GetFileVersionStr(updater), QStringLiteral("2.0.0.0"));
    const QByteArray body = fx.Cloud().LastBody(QStringLiteral("GetUpgradeList"));
    EXPECT_TRUE(body.contains("softClassify=OffLineUpdate&")) << body.constData();
    EXPECT_TRUE(body.contains("softVersion=1.0.0.0&")) << body.constData();
    // The module list is asked for once the updater is current.
    EXPECT_EQ(fx.CallCount(QStringLiteral("GetUpgradeListByParaList")), 1);

    // Current now: nothing is fetched again.
    ASSERT_TRUE(fx.RunCheck(*t, false));
    EXPECT_TRUE(fx.Cloud().LastBody(QStringLiteral("GetUpgradeList")).contains("softVersion=2.0.0.0&"));
    // The one GET is the updater's own from the first check.
    EXPECT_EQ(fx.GetCount(), 1);
}

TEST_F(UpgradeCheckTest, AnUnverifiedUpdaterEndsTheCheck)
{
    const QString updater = fx.ProgramFolder() + UpdaterFileName();
    const QByteArray old("old updater \x01KVFILEVERSION:1.0.0.0", 34);
    WriteBytes(updater, old);
    fx.Publish(UpdaterFileName(), QString(), QStringLiteral("2.0.0.0"), UpdaterFileName(), "unsigned for this key");
    RegSysIni().WriteString(QStringLiteral("System"), UpgradePublicKeySetting(),
                            QStringLiteral("Uo6tBvVDw1/zv0lyAW3lFdaa9LBfS7V+Ib0oiPBxxwc="));
    auto t = fx.NewThread();
    ASSERT_TRUE(fx.RunCheck(*t, false));
    EXPECT_EQ(FileBytes(updater), old);
    EXPECT_EQ(fx.GetCount(), 0);
    // The check stops at the updater: while a newer one is offered but cannot be verified, the
    // module list is not even asked for.
    EXPECT_EQ(fx.CallCount(QStringLiteral("GetUpgradeListByParaList")), 0);
}

} // namespace
