/*
 * Pins down the file log to the byte: line layout, encoding, the file chosen for a day, level
 * filtering, and the return codes on failure. Tests replace the server's clock, write through it
 * and then read the day's file back for an exact comparison, so they depend on that file holding
 * no earlier lines. Others cover where log files are placed, how the level is read from the
 * registry, and the program-wide server behind TLogUtils. That server is shared state, so tests
 * that set it put it back to null before they end.
 */
#include "LogUtils.h"
#include "Paths.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, so a log that was never written shows up as a
// failed comparison.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TestEnv::Root() + QStringLiteral("/App/logs/");
        // The folder has to exist before the first write; a server whose folder is missing answers
        // -1, as a later test shows.
        QDir().mkpath(dir);
        server = std::make_shared<TFileLogServer>(dir + QStringLiteral("Lumetra.log"), llWarn);
        // One-digit values on purpose: the time is padded to "08:03:09" while the date stays
        // "2026-1-5".
        at(QDateTime(QDate(2026, 1, 5), QTime(8, 3, 9)));
    }
    void TearDown() override { SetDefaultLogServer(nullptr); }

    void at(const QDateTime& t)
    {
        now = t;
        // The clock reads the member at each write, so the server must not be used after the
        // fixture is gone.
        server->SetClock([this] { return now; });
    }
    QByteArray day(int d) { return fileBytes(dir + QStringLiteral("Lumetra2026-1-%1.log").arg(d)); }

    QString dir;
    QDateTime now;
    std::shared_ptr<TFileLogServer> server;
};

} // namespace

TEST_F(LogTest, LineAndFileOfTheDay)
{
    EXPECT_EQ(server->DayFileName(QDate(2026, 1, 5)), dir + QStringLiteral("Lumetra2026-1-5.log"));
    server->Warn(QStringLiteral("u"), QStringLiteral("Login"), QStringLiteral("ok"));
    // Add writes even though the server stands at llWarn, and it puts no level word in the line.
    // The answer 0 means written; empty fields keep their commas.
    EXPECT_EQ(server->Add(QString(), QString(), QString()), 0);
    // The message holds "%1" and a bare "%", which must reach the file untouched and not be taken
    // for placeholders while the line is put together.
    server->Warn(QStringLiteral("用户"), QStringLiteral("a"), QStringLiteral("%1 50%"));
    // Without SetUtf8 the text goes out in the Chinese GB encoding, where 用户 is D3 C3 BB A7. Lines
    // end in CR LF.
    EXPECT_EQ(day(5), QByteArray("2026-1-5 08:03:09, Warn, u, Login, ok\r\n"
                                 "2026-1-5 08:03:09, , , \r\n"
                                 "2026-1-5 08:03:09, Warn, \xd3\xc3\xbb\xa7, a, %1 50%\r\n"));
}

TEST_F(LogTest, Utf8FileNamesItsEncodingOnce)
{
    server->SetUtf8(true);
    server->Warn(QStringLiteral("用户"), QStringLiteral("LoadFile"), QStringLiteral("/图纸/一.dwg"));
    // a second writer of the same file (another program of the suite) adds no second mark
    TFileLogServer other(dir + QStringLiteral("Lumetra.log"), llWarn);
    // Clock and encoding belong to each server object, so the second one needs both set to write
    // the same bytes to the same day's file.
    other.SetClock([this] { return now; });
    other.SetUtf8(true);
    other.Warn(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("二"));
    // The UTF-8 mark EF BB BF stands once, at the start of the file, ahead of the first line.
    EXPECT_EQ(day(5), QByteArray("\xEF\xBB\xBF"
                                 "2026-1-5 08:03:09, Warn, \xE7\x94\xA8\xE6\x88\xB7, LoadFile, "
                                 "/\xE5\x9B\xBE\xE7\xBA\xB8/\xE4\xB8\x80.dwg\r\n"
                                 "2026-1-5 08:03:09, Warn, u, a, \xE4\xBA\x8C\r\n"));
}

TEST_F(LogTest, MidnightChangesTheFileAndShortensTheStamp)
{
    at(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 59)));
    server->Log(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("late"));
    at(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 0)));
    // Exactly at midnight the stamp is the bare date, "2026-1-6", and the line already belongs to
    // the new day's file.
    server->Log(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("midnight"));
    at(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 1)));
    server->Log(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("early"));
    EXPECT_EQ(day(5), QByteArray("2026-1-5 23:59:59, u, a, late\r\n"));
    EXPECT_EQ(day(6), QByteArray("2026-1-6, u, a, midnight\r\n2026-1-6 00:00:01, u, a, early\r\n"));
    // Five milliseconds past midnight is enough to bring the time part back, even though it prints
    // as 00:00:00.
    EXPECT_EQ(LogTimeStamp(QDateTime(QDate(2026, 12, 25), QTime(0, 0, 0, 5))), QStringLiteral("2026-12-25 00:00:00"));
}

TEST(Log, LevelMatrix)
{
    const QString dir = TestEnv::Root() + QLatin1Char('/');
    // Which operations write at a server level: All Debug Info Warn Error Fatal LogAt(3) Log Add.
    const struct {
        // Position i stands for the i-th call below. A call with a level writes when that level is
        // at least the server's: at 5, Fatal passes and LogAt(3) does not. Log and Add carry no
        // level and write in each case, even at 6.
        int32_t level;
        const char* writes;
    } cases[] = {{-1, "111111111"}, {0, "111111111"}, {1, "011111111"}, {3, "000111111"},
                 {5, "000001011"},  {6, "000000011"}};
    for (const auto& c : cases) {
        // Each level gets its own file name, so the cases cannot add lines to one another's files.
        TFileLogServer s(dir + QStringLiteral("L%1.log").arg(c.level), c.level);
        s.SetClock([] { return QDateTime(QDate(2026, 1, 5), QTime(8, 3, 9)); });
        s.All(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("0"));
        s.Debug(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("1"));
        s.Info(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("2"));
        s.Warn(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("3"));
        s.Error(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("4"));
        s.Fatal(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("5"));
        s.LogAt(llWarn, QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("6"));
        s.Log(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("7"));
        s.Add(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("8"));
        QString expected;
        // LogAt, Log and Add leave no level word, hence the three empty strings. The message is
        // the call's index, so a wrong line names the call that wrote it.
        const char* words[] = {"All, ", "Debug, ", "Info, ", "Warn, ", "Error, ", "Fatal, ", "", "", ""};
        for (int i = 0; i < 9; ++i)
            if (c.writes[i] == '1')
                expected += QStringLiteral("2026-1-5 08:03:09, %1u, a, %2\r\n").arg(QLatin1String(words[i])).arg(i);
        EXPECT_EQ(QString::fromLatin1(fileBytes(s.DayFileName(QDate(2026, 1, 5)))), expected) << "level " << c.level;
    }
}

TEST(Log, EnabledQueries)
{
    // All Debug Info Warn Error Fatal, per level.
    const struct {
        int32_t level;
        const char* enabled;
    } cases[] = {{-5, "111111"}, {0, "111111"}, {1, "011111"}, {2, "001111"}, {5, "000001"}, {6, "000000"}};
    for (const auto& c : cases) {
        TLogServerBase s(c.level);
        const bool got[] = {s.IsAllEnabled(), s.IsDebugEnabled(), s.IsInfoEnabled(),
                            s.IsWarnEnabled(), s.IsErrorEnabled(), s.IsFatalEnabled()};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], c.enabled[i] == '1') << "level " << c.level << " query " << i;
        // The base class has no place to write to and answers -25 whatever the level, unlike the
        // file server's -1 for a failed write.
        EXPECT_EQ(s.Add(QStringLiteral("u"), QString(), QString()), -25);
        EXPECT_EQ(s.Log(QStringLiteral("u"), QString(), QString()), -25);
    }
    // The interface is identified by this value, so a change would break lookups by the old
    // identifier.
    EXPECT_EQ(GUIDToString(IID_ILogServer), QStringLiteral("{78EFF3B9-CD86-46B2-A8AC-1151CB50E3C1}"));
}

TEST(Log, FailuresAreAnsweredNotRaised)
{
    TFileLogServer s(TestEnv::Root() + QStringLiteral("/no/such/folder/x.log"), llAll);
    EXPECT_EQ(s.Add(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("m")), -1);
    EXPECT_EQ(s.Log(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("m")), -1);
    EXPECT_NO_THROW(s.Fatal(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("m")));
    // An exception raised inside the server, here by its clock, must be turned into -1 and not
    // reach the code that wanted to log.
    s.SetClock([]() -> QDateTime { throw std::runtime_error("clock"); });
    EXPECT_EQ(s.Add(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("m")), -1);

    // Without a program log nothing happens.
    SetDefaultLogServer(nullptr);
    EXPECT_NO_THROW(TLogUtils::Info(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("m")));
}

TEST(Log, TheProgramLogReachesEveryCaller)
{
    const QString file = TestEnv::Root() + QStringLiteral("/p.log");
    auto s = std::make_shared<TFileLogServer>(file, llInfo);
    s->SetClock([] { return QDateTime(QDate(2026, 1, 5), QTime(8, 3, 9)); });
    SetDefaultLogServer(s);
    // Debug lies below llInfo, so this line must be missing from the file.
    TLogUtils::Debug(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("no"));
    TLogUtils::Info(QStringLiteral("u"), QStringLiteral("Login"), QStringLiteral("ok"));
    TLogUtils::Fatal(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("b"));
    SetDefaultLogServer(nullptr);
    // With the program log cleared this call goes nowhere. The local pointer still keeps the
    // server alive for the file name below.
    TLogUtils::Fatal(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("after"));
    EXPECT_EQ(fileBytes(s->DayFileName(QDate(2026, 1, 5))),
              QByteArray("2026-1-5 08:03:09, Info, u, Login, ok\r\n2026-1-5 08:03:09, Fatal, u, a, b\r\n"));
}

TEST(Log, LogFilesLiveBesideTheModuleElseInTheStateFolder)
{
    const QString app = TestEnv::Root() + QStringLiteral("/App/");
    QDir().mkpath(app);
    // The extension is replaced by ".log", and asking for the name also creates the logs folder.
    EXPECT_EQ(LogFileNameOfModule(app + QStringLiteral("Lumetra.exe")), app + QStringLiteral("logs/Lumetra.log"));
    EXPECT_TRUE(QDir(app + QStringLiteral("logs")).exists());

    // No folder can be created beneath a plain file, which forces the fallback to the state folder
    // under the home directory.
    QFile blocker(TestEnv::Root() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(LogFileNameOfModule(blocker.fileName() + QStringLiteral("/libshelvane.so")),
              TestEnv::Home() + QStringLiteral("/.local/state/korvane/logs/libshelvane.log"));
    EXPECT_TRUE(QDir(TestEnv::Home() + QStringLiteral("/.local/state/korvane/logs")).exists());

    auto byModel = TFileLogServer::CreateByModel(QString(), llInfo);
    EXPECT_EQ(byModel->FileName(), ProgramDir() + QStringLiteral("logs/test_common.log"));
    // An empty module name and one that is not loaded both lead to the program's own log file.
    EXPECT_EQ(TFileLogServer::CreateByModel(QStringLiteral("not loaded"), llInfo)->FileName(), byModel->FileName());
}

TEST(Log, LevelFromTheRegistry)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Korvane\\test_common\\System"), true));
    // The value does not exist yet, so the default comes back. Module names are reduced to their
    // base: "/x/test_common.exe" and "test_common" read the same key.
    EXPECT_EQ(ReadUserRegInteger(QStringLiteral("/x/test_common.exe"), QStringLiteral("System"), QStringLiteral("LogLevel"), 3), 3);
    reg.WriteString(QStringLiteral("LogLevel"), QStringLiteral("1"));
    // A string value does not count as a number, even if it reads "1", so the default 3 is
    // returned.
    EXPECT_EQ(ReadUserRegInteger(QStringLiteral("test_common"), QStringLiteral("System"), QStringLiteral("LogLevel"), 3), 3);
    reg.WriteInteger(QStringLiteral("LogLevel"), 1);
    EXPECT_EQ(ReadUserRegInteger(QStringLiteral("test_common"), QStringLiteral("System"), QStringLiteral("LogLevel"), 3), 1);
    // Without a module name the default wins, although a value is stored for this program.
    EXPECT_EQ(ReadUserRegInteger(QString(), QStringLiteral("System"), QStringLiteral("LogLevel"), 4), 4);

    // A level of -1 means "take it from the registry", which holds the 1 written above; the 2
    // passed further down overrides that stored value.
    InitFileLog(QString(), -1);
    auto server = std::dynamic_pointer_cast<TFileLogServer>(DefaultLogServer());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->LogLevel(), 1);
    InitFileLog(QString(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<TLogServerBase>(DefaultLogServer())->LogLevel(), 2);
    SetDefaultLogServer(nullptr);
}
