// Start-up routines: default settings, autostart entries, the shell
// extension's installation into the hidden folder, command-line quoting.
#include "ClientStartup.h"
#include "IniFiles.h"
#include "LogUtils.h"
#include "MainForm.h"
#include "NimbraTestSupport.h"
#include "Paths.h"
#include "Registry.h"
#include "ShellExecute.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A missing value and one stored empty both come back as an empty string, because the default
// passed to ReadString is empty.
QString regSystem(const char* name)
{
    return RegSysIni().ReadString(QStringLiteral("System"), QLatin1String(name), QString());
}

// A stand-in library file: only its embedded version and bytes matter for the copy.
QByteArray fakeLibrary(const char* version, const char* body = "")
{
    // The first literal is split after \x7f because the E that follows is a hex digit and would be
    // read as part of the escape. The zero byte is added through QByteArray(1, '\0'), since a C
    // string would end there. The body comes after that byte, so two libraries can carry the same
    // version and still differ in content.
    return QByteArray("\x7f" "ELF....") + "\x01KVFILEVERSION:" + version + QByteArray(1, '\0') + body;
}

// Members are initialised in the order they are declared, so Program must stay ahead of Source,
// which is built from it. Program ends in a slash because the relative path is appended directly.
struct ShellExtFolders {
    QString Program = TestEnv::Root() + QStringLiteral("/prog/");
    QString Source = Program + QStringLiteral("Varo/libshelvane.so");
    QString Target = TestEnv::DriveRoot() + QStringLiteral("/QzDll/libshelvane.so");
};

// The program's log for one test: records kept with their level word.
class CapturedLog : public TLogServerBase {
public:
    CapturedLog() : TLogServerBase(llDebug) {}
    int Add(const QString& UserID, const QString& Action, const QString& Msg) override
    {
        Lines << UserID + QLatin1Char('|') + Action + QLatin1Char('|') + Msg;
        return 0;
    }
    QStringList Lines;
};

// Installs the capturing log for the lifetime of the object. The destructor removes it again even
// when a failed ASSERT leaves the test early.
struct LogCapture {
    std::shared_ptr<CapturedLog> Log = std::make_shared<CapturedLog>();
    LogCapture() { SetDefaultLogServer(Log); }
    ~LogCapture() { SetDefaultLogServer(nullptr); }
    // Returns the records containing the text, or an empty list; check for that before calling
    // first() on the result.
    QStringList With(const QString& text) const { return Log->Lines.filter(text); }
};

// Both texts are searched for as substrings of the logged records, so they must match the
// program's messages character for character.
const QString RegisteredText = QStringLiteral("注册 Shelvane.dll 成功！");
const QString FailedText = QStringLiteral("注册 Shelvane.dll 失败！");

} // namespace

TEST(ClientStartup, DefaultSettingsFillOnlyEmptyValues)
{
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("OEMVersion"), QStringLiteral("Custom"));
    // Stored but empty, AppName must still receive its default, while the non-empty OEMVersion
    // above must survive.
    RegSysIni().WriteString(QStringLiteral("System"), QStringLiteral("AppName"), QString());
    WriteDefaultSettings();
    EXPECT_EQ(regSystem("AppName"), QStringLiteral("Halvoran造价云盘"));
    EXPECT_EQ(regSystem("OEMVersion"), QStringLiteral("Custom"));
    EXPECT_TRUE(regSystem("OnLineUpgradeUrl").endsWith(QStringLiteral("/Service/UpgradeManageSvr.assx")))
        << regSystem("OnLineUpgradeUrl").toStdString();
}

TEST(ClientStartup, AutoRunWritesTheRunValueAndTheDesktopEntry)
{
    RegisterAutoRun();
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QLatin1Char('\\') + AutoRunKey()));
    // The value is named after the program's file name and holds its full path.
    EXPECT_EQ(reg.ReadString(ExtractFileName(ProgramFileName())), ProgramFileName());

    const QByteArray entry = ReadTestFile(AutoStartDesktopFile());
    EXPECT_TRUE(AutoStartDesktopFile().startsWith(TestEnv::Home() + QStringLiteral("/.config/autostart/")));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("Exec=\"" + ProgramFileName().toUtf8() + "\"\n")) << entry.toStdString();
}

// Started by scripts/run, Nimbra is started after a login as that run starts
// it: through the command the run names, which starts its service first.
TEST(ClientStartup, AutoRunStartsWhatTheRunNames)
{
    // An empty command falls back to the quoted program path. So does one with a line break, which
    // would otherwise end the Exec line early and leave "lines" as a stray line in the desktop
    // entry.
    struct TCase {
        const char* Given;
        QByteArray Exec;
    } cases[] = {
        {"\"/home/u/src/korvane/scripts/run\" start", "Exec=\"/home/u/src/korvane/scripts/run\" start\n"},
        {"", "Exec=\"" + ProgramFileName().toUtf8() + "\"\n"},
        {"two\nlines", "Exec=\"" + ProgramFileName().toUtf8() + "\"\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given);
        qputenv("KORVANE_AUTOSTART_EXEC", c.Given);
        RegisterAutoRun();
        const QByteArray entry = ReadTestFile(AutoStartDesktopFile());
        EXPECT_TRUE(entry.contains(c.Exec)) << entry.toStdString();
    }
    // The environment belongs to the whole process, so the variable must not stay behind for later
    // tests.
    qunsetenv("KORVANE_AUTOSTART_EXEC");
}

TEST(ClientStartup, AutoRunWithoutWritableMachineKeyStillWritesTheDesktopEntry)
{
    // Without the write bit the machine-wide registration cannot be stored there, yet the desktop
    // entry must still appear. The bit is restored before the check, so a failing expectation
    // cannot leave the folder read-only.
    QFile::setPermissions(TestEnv::Root() + QStringLiteral("/machine-registry"), QFile::ReadOwner | QFile::ExeOwner);
    RegisterAutoRun();
    QFile::setPermissions(TestEnv::Root() + QStringLiteral("/machine-registry"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(QFileInfo::exists(AutoStartDesktopFile()));
}

TEST(ClientStartup, ShellExtensionIsCopiedAndRegistered)
{
    LogCapture log;
    ShellExtFolders f;
    // The real library is needed here because the registration tool has to load it.
    WriteTestFile(f.Source, ReadTestFile(QStringLiteral(SHELVANE_LIB)));
    ASSERT_TRUE(NeedRegisterShellExt());
    EXPECT_EQ(PrepareDllFolder(f.Source), TestEnv::DriveRoot() + QStringLiteral("/QzDll"));
    // True means that a registration was started, not that it succeeded. The outcome arrives
    // later, which is why the checks below poll for up to ten seconds.
    EXPECT_TRUE(RegisterShellExtensionFrom(f.Program));
    EXPECT_EQ(ReadTestFile(f.Target), ReadTestFile(f.Source));
    // The registration tool beside the program ran on the copy: the library's
    // classes are in the registry now.
    EXPECT_TRUE(WaitUntil(
        [] {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(HKEY_CLASSES_ROOT);
            return reg.KeyExists(QStringLiteral("\\CLSID")) && reg.OpenKeyReadOnly(QStringLiteral("\\CLSID")) &&
                   reg.HasSubKeys();
        },
        10000));
    // Once the tool reports success the marker is there, so the next start
    // neither registers again nor asks to restart.
    ASSERT_TRUE(WaitUntil([] { return !NeedRegisterShellExt(); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return !log.With(RegisteredText).isEmpty(); }, 10000));
    EXPECT_TRUE(log.With(RegisteredText).first().startsWith(QStringLiteral("Info"))) << log.With(RegisteredText).first().toStdString();
    EXPECT_TRUE(log.With(FailedText).isEmpty());
    EXPECT_FALSE(RegisterShellExtensionFrom(f.Program));
}

TEST(ClientStartup, FailedRegistrationLeavesNoMarker)
{
    LogCapture log;
    ShellExtFolders f;
    // A library the tool cannot load: it ends with an error.
    WriteTestFile(f.Source, fakeLibrary("1.0.0.0"));
    // Still true although the tool will fail: the failure shows only in the log and in the absent
    // marker.
    EXPECT_TRUE(RegisterShellExtensionFrom(f.Program));
    // Waiting for the failure record first ensures the tool has ended before the absence of a
    // success record and of the marker is checked.
    ASSERT_TRUE(WaitUntil([&] { return !log.With(FailedText).isEmpty(); }, 10000));
    EXPECT_TRUE(log.With(FailedText).first().startsWith(QStringLiteral("Error")));
    EXPECT_TRUE(log.With(RegisteredText).isEmpty());
    EXPECT_TRUE(NeedRegisterShellExt());
}

TEST(ClientStartup, ShellExtensionCopyFollowsTheNewerVersion)
{
    ShellExtFolders f;
    struct Case {
        const char* Source;
        const char* Copy;
        bool Replaced;
    } cases[] = {
        {"2.0.0.0", "1.5.0.0", true},    // older copy: replaced
        {"1.0.0.0", "1.5.0.0", false},   // newer copy: kept
        {"1.5.0.0", "1.5.0.0", true},    // same version rebuilt: replaced
    };
    for (const Case& c : cases) {
        const QByteArray source = fakeLibrary(c.Source, "source");
        const QByteArray copy = fakeLibrary(c.Copy, "copy");
        WriteTestFile(f.Source, source);
        WriteTestFile(f.Target, copy);
        // Registration is started even when the newer copy is kept. These libraries cannot be
        // loaded, so no marker appears and the next round is not turned away.
        EXPECT_TRUE(RegisterShellExtensionFrom(f.Program)) << c.Source;
        EXPECT_EQ(ReadTestFile(f.Target), c.Replaced ? source : copy) << c.Source << " over " << c.Copy;
    }
}

TEST(ClientStartup, ShellExtensionLeftAloneOnceRegisteredOrMissing)
{
    ShellExtFolders f;
    // No source and no copy: nothing to register.
    EXPECT_FALSE(RegisterShellExtensionFrom(f.Program));
    EXPECT_FALSE(QFileInfo::exists(f.Target));

    // The marker key present: no copy, no registration, even over an older copy.
    TRegistry reg;
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    // Passing true creates the key; its presence alone counts as the marker, with no value
    // written.
    ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + ShellExtMarkerKey(), true));
    WriteTestFile(f.Source, fakeLibrary("9.0.0.0"));
    WriteTestFile(f.Target, fakeLibrary("1.0.0.0"));
    EXPECT_FALSE(NeedRegisterShellExt());
    EXPECT_FALSE(RegisterShellExtensionFrom(f.Program));
    EXPECT_EQ(ReadTestFile(f.Target), fakeLibrary("1.0.0.0"));
}

TEST(ClientStartup, QuotedArgumentsSplitBackUnchanged)
{
    // The awkward cases are an empty argument, which survives joining only as a pair of quotes, a
    // trailing backslash, which could otherwise escape the closing quote, and backslashes directly
    // before a quote.
    const QStringList args{QStringLiteral("/home/a b/c"), QStringLiteral(" "), QString(),
                           QStringLiteral("say \"hi\""), QStringLiteral("ends\\"), QStringLiteral("a\\\\\"b"),
                           QStringLiteral("造价云盘")};
    QStringList quoted;
    for (const QString& a : args)
        quoted << QuoteArgument(a);
    EXPECT_EQ(SplitCommandLine(quoted.join(QLatin1Char(' '))), args);
    EXPECT_EQ(QuoteArgument(QStringLiteral("plain")), QStringLiteral("\"plain\""));
}

TEST(ClientStartup, MachineIdPadsTheAdapterAddress)
{
    EXPECT_EQ(MachineIdOf(QString()), QStringLiteral("@@00000000000000"));
    // The address is padded on the left with zeros to 14 characters after "@@", so 12 digits gain
    // two zeros and an empty address becomes all zeros.
    EXPECT_EQ(MachineIdOf(QStringLiteral("0A1B2C3D4E5F")), QStringLiteral("@@000A1B2C3D4E5F"));
    // The result depends on the machine running the test: no address at all is accepted, otherwise
    // it must be 12 uppercase hex digits without separators.
    const QString mac = GetMacAddress();
    EXPECT_TRUE(mac.isEmpty() || QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(mac).hasMatch())
        << mac.toStdString();
}
