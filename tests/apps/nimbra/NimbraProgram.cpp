/*
 * Lays out a program folder under the test root, starts nimbra from it against a test cloud and
 * signs in by decoding the QR code shown on the screen. The order matters: the service runs first
 * because its addresses go into the INI file and its answer supplies the user id, and both the
 * settings and the cloud folder are stored before the process starts. The start sequence stops at
 * the first step that reports failure. Shutting down goes through a message to the main window,
 * found by its caption.
 */
#include "NimbraProgram.h"

#include "CloudProcess.h"
#include "CodePage.h"
#include "LocalFileDb.h"
#include "NimbraTestSupport.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "WindowMessages.h"

#include <ZXing/ReadBarcode.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>

const QString NimbraCaption = QStringLiteral("Halvoran造价云盘");

namespace {

bool copyExecutable(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so a binary left from an earlier run has to go first. The
    // result is ignored because on a fresh folder there is nothing to remove.
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Returns the program folder with its final "/", which callers rely on when they append file names
// directly, or an empty string as soon as one copy fails; the settings are then not written.
QString installNimbra(const CloudProcess& cloud)
{
    const QString prog = TestEnv::Root() + QStringLiteral("/prog/");
    if (!copyExecutable(QStringLiteral(NIMBRA_BIN), prog + QStringLiteral("nimbra")) ||
        !copyExecutable(QStringLiteral(REGSVR_BIN), prog + QStringLiteral("regsvr")) ||
        !copyExecutable(QStringLiteral(SHELVANE_LIB), prog + QStringLiteral("Varo/libshelvane.so")))
        return {};
    // The agreement accepted, the services of this test.
    SysIni().OpenFile(prog + QStringLiteral("nimbra.INI"));
    SysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("IsFirst"), false);
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("RfsService"), cloud.RfsUrl());
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("metaUrl"), cloud.BaseUrl() + QStringLiteral("/meta"));
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("AuthorUrl"),
                         cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"));
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("QrCodeUrl"),
                         cloud.BaseUrl() + QStringLiteral("/wx/ScanLogin.aspx"));
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("CheckUpdateTime"), 600000);
    SysIni().Close();
    return prog;
}

QString chooseCloudFolder(const QString& userId)
{
    const QString root = TestEnv::Home() + QStringLiteral("/Cloud");
    QDir().mkpath(root);
    TLocalFileDb db(userId);
    // Stored in the local database of this user id, so the id must already have come from the
    // service.
    db.SetUserEnv(QStringLiteral("Rootdir"), root);
    return root;
}

bool startNimbra(QProcess& nimbra, const QString& programDir)
{
    nimbra.setProcessEnvironment(NimbraEnvironment());
    nimbra.setProcessChannelMode(QProcess::ForwardedChannels);
    nimbra.start(programDir + QStringLiteral("nimbra"), {});
    return nimbra.waitForStarted(5000);
}

QString scanAddressOnScreen()
{
    QScreen* s = QGuiApplication::primaryScreen();
    // Grayscale8 gives one byte per pixel, the layout that ImageFormat::Lum expects.
    const QImage img = s->grabWindow(0).toImage().convertToFormat(QImage::Format_Grayscale8);
    // The view only points into img, so img must outlive the decoding. The row stride is passed
    // because QImage pads rows to four bytes: a width of 1366 pixels takes 1368 bytes per row.
    ZXing::ImageView view(img.constBits(), img.width(), img.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(img.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

::testing::AssertionResult signInByScanCode(const CloudProcess& cloud, const QString& user,
                                            const QString& screenshot)
{
    QString address;
    // The predicate stores each reading in address, so when the wait succeeds it holds the decoded
    // text.
    if (!WaitUntil([&] { return !(address = scanAddressOnScreen()).isEmpty(); }, 20000))
        return ::testing::AssertionFailure() << "no scan code on the screen";
    // Taken once the code is readable and before it is confirmed, while the login window is still
    // up.
    if (!screenshot.isEmpty())
        TestEnv::SaveScreenshot(nullptr, screenshot);
    // The prefix matches the QrCodeUrl that installNimbra wrote, which shows that the program took
    // its settings from this test's INI file.
    if (!address.startsWith(cloud.BaseUrl() + QStringLiteral("/wx/ScanLogin.aspx?")))
        return ::testing::AssertionFailure() << "scan code of another address: " << address.toStdString();
    const QString code = QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("code"));
    cloud.Admin({QStringLiteral("auth"), QStringLiteral("confirm"), code, user});
    // Success is judged from the screen alone: no readable code may remain within 15 seconds.
    if (!WaitUntil([] { return scanAddressOnScreen().isEmpty(); }, 15000))
        return ::testing::AssertionFailure() << "the login window stays after the confirmation";
    return ::testing::AssertionSuccess();
}

} // namespace

QProcessEnvironment NimbraEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces any inherited value, unlike the settle time below.
    env.insert(QStringLiteral("KORVANE_NIMBRA_TICK_MS"), QStringLiteral("100"));
    // Files written at once settle sooner than a user's would; a test may ask for its own time.
    if (!env.contains(QStringLiteral("KORVANE_NIMBRA_SETTLE_MS")))
        env.insert(QStringLiteral("KORVANE_NIMBRA_SETTLE_MS"), QStringLiteral("1000"));
    return env;
}

::testing::AssertionResult CloseNimbra(QProcess& nimbra)
{
    const HWND wnd = FindWindow(NimbraCaption);
    if (wnd == 0)
        return ::testing::AssertionFailure() << "no main window";
    if (!PostMessage(wnd, 0x101D, 0, 0))
        return ::testing::AssertionFailure() << "the close message was not delivered";
    if (!nimbra.waitForFinished(10000))
        return ::testing::AssertionFailure() << "still running after the close message";
    // An exit code means something only after a normal exit, so a crash is tested for separately.
    if (nimbra.exitStatus() != QProcess::NormalExit || nimbra.exitCode() != 0)
        return ::testing::AssertionFailure() << "ended with status " << nimbra.exitCode();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TNimbraRun::Start(const QString& user, const QString& loginScreenshot)
{
    if (!Cloud.Start())
        return ::testing::AssertionFailure() << "korvane-cloud does not start";
    // The command's output is the id itself; trimming removes the line end, and an empty result
    // counts as failure.
    UserId = QString::fromUtf8(Cloud.Admin({QStringLiteral("user"), QStringLiteral("add"), user}).trimmed());
    if (UserId.isEmpty())
        return ::testing::AssertionFailure() << "no user";
    ProgramDir = installNimbra(Cloud);
    if (ProgramDir.isEmpty())
        return ::testing::AssertionFailure() << "the program folder could not be laid out";
    Root = chooseCloudFolder(UserId);
    if (!startNimbra(Nimbra, ProgramDir))
        return ::testing::AssertionFailure() << "nimbra does not start";
    return signInByScanCode(Cloud, user, loginScreenshot);
}

QString ProgramLog(const QString& programDir)
{
    QString text;
    // Takes every .log file directly in the folder, without subfolders. QDirIterator does not
    // sort, so the order of text from different files is not defined.
    QDirIterator it(programDir + QStringLiteral("logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext())
        text += FromAnsi(ReadTestFile(it.next()));
    return text;
}
