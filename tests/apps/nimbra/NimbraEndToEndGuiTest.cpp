// nimbra as a user runs it, under Xvfb with a system tray, against
// korvane-cloud in another process: sign-in by a scan code read off the
// screen and confirmed from the admin command line, the cloud folder kept in
// step both ways, the tray hint while files wait, one instance only, and
// the program ending on the close message.
#include "CloudProcess.h"
#include "CodePage.h"
#include "LocalFileDb.h"
#include "NimbraTestSupport.h"
#include "RFSServiceClient.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "WindowMessages.h"

#include <ZXing/ReadBarcode.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

const QString Caption = QStringLiteral("Halvoran造价云盘");

// The scan-login address in the QR code on the screen; empty while none is shown.
QString scanAddressOnScreen()
{
    QScreen* s = QGuiApplication::primaryScreen();
    const QImage img = s->grabWindow(0).toImage().convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(img.constBits(), img.width(), img.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(img.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

bool copyExecutable(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The program's log of today, as text.
QString programLog(const QString& programDir)
{
    QString text;
    QDirIterator it(programDir + QStringLiteral("logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext())
        text += FromAnsi(ReadTestFile(it.next()));
    return text;
}

} // namespace

TEST(NimbraEndToEnd, SignsInKeepsTheFolderInStepAndEnds)
{
    CloudProcess cloud;
    ASSERT_TRUE(cloud.Start());
    const QString userId =
        QString::fromUtf8(cloud.Admin({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("erin")}).trimmed());
    ASSERT_FALSE(userId.isEmpty());

    // The program folder as an installation lays it out.
    const QString prog = TestEnv::Root() + QStringLiteral("/prog/");
    ASSERT_TRUE(copyExecutable(QStringLiteral(NIMBRA_BIN), prog + QStringLiteral("nimbra")));
    ASSERT_TRUE(copyExecutable(QStringLiteral(REGSVR_BIN), prog + QStringLiteral("regsvr")));
    ASSERT_TRUE(copyExecutable(QStringLiteral(SHELVANE_LIB), prog + QStringLiteral("Varo/libshelvane.so")));
    // Its settings: the agreement accepted, the services of this test.
    SysIni().OpenFile(prog + QStringLiteral("nimbra.INI"));
    SysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("IsFirst"), false);
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("RfsService"), cloud.RfsUrl());
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("AuthorUrl"),
                         cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"));
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("QrCodeUrl"),
                         cloud.BaseUrl() + QStringLiteral("/wx/ScanLogin.aspx"));
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("CheckUpdateTime"), 600000);
    SysIni().Close();
    // The cloud folder chosen at an earlier sign-in of this user.
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    QDir().mkpath(root);
    {
        TLocalFileDb db(userId);
        db.SetUserEnv(QStringLiteral("Rootdir"), root);
    }

    QProcess nimbra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_NIMBRA_TICK_MS"), QStringLiteral("100"));
    nimbra.setProcessEnvironment(env);
    nimbra.setProcessChannelMode(QProcess::ForwardedChannels);
    nimbra.start(prog + QStringLiteral("nimbra"), {});
    ASSERT_TRUE(nimbra.waitForStarted(5000));

    // Sign-in: the QR code of the login window, confirmed as a phone would.
    QString address;
    ASSERT_TRUE(WaitUntil([&] { return !(address = scanAddressOnScreen()).isEmpty(); }, 20000));
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-login"));
    const QString code = QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("code"));
    ASSERT_TRUE(address.startsWith(cloud.BaseUrl() + QStringLiteral("/wx/ScanLogin.aspx?"))) << address.toStdString();
    cloud.Admin({QStringLiteral("auth"), QStringLiteral("confirm"), code, QStringLiteral("erin")});
    ASSERT_TRUE(WaitUntil([] { return scanAddressOnScreen().isEmpty(); }, 15000));

    // A file saved in the folder reaches the service, its row in step. The
    // first upload is held back a while so that the tray shows it waiting.
    const QString token = QString::fromUtf8(
        cloud.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("erin")}).trimmed());
    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("1500"), 1);
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online
    WriteTestFile(root + QStringLiteral("/estimate.txt"), "first estimate");
    TLocalFileDb db(userId);
    auto inStep = [&](const QString& path, const QByteArray& content) {
        auto row = db.GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0 && ReadTestFile(root + path) == content;
    };
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/estimate.txt"), "first estimate"); }, 10000));
    EXPECT_TRUE(cloud.Admin({QStringLiteral("files"), QStringLiteral("erin")}).contains("/estimate.txt\t"));
    // The upload and the queued attribute refresh may wait together.
    EXPECT_TRUE(programLog(prog).contains(QRegularExpression(QStringLiteral("Tray, 正在同步 [12] 个文件"))))
        << programLog(prog).toStdString();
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
    second.setProcessEnvironment(env);
    second.start(prog + QStringLiteral("nimbra"), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(nimbra.state(), QProcess::Running);

    // The close message (as the updater sends it) ends the program.
    const HWND wnd = FindWindow(Caption);
    ASSERT_NE(wnd, 0u);
    ASSERT_TRUE(PostMessage(wnd, 0x101D, 0, 0));
    ASSERT_TRUE(nimbra.waitForFinished(10000));
    EXPECT_EQ(nimbra.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nimbra.exitCode(), 0);
}
