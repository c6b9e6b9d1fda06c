// The rule that holds an upload back while its file is still being written,
// on a clock of the test, and the look for processes writing a file.
#include "ClientTestFiles.h"
#include "FileSettle.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using TClock = TFileSettle::TClock;

// One look: the time since the last, whether the file was written meanwhile
// and is held open for writing now, and what the rule is to say.
struct Step {
    int64_t AfterMs;
    bool Write;
    bool Writer;
    bool Settled;
    int64_t WaitMs = -1;  // -1: not looked at
};

struct Case {
    const char* Name;
    int64_t SettleMs;
    int64_t ModifiedAgoMs;  // the file's times before the first look
    int64_t ChangedAgoMs;
    std::vector<Step> Steps;
};

class SettleRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        settle.SteadyNow = [this] { return now; };
        settle.WallNowNs = [this] { return wallNs; };
        settle.StampOf = [this](const QString&) { return stamp; };
        settle.WriterOpen = [this](const QString&) {
            ++writerLooks;
            return writer;
        };
        stamp.Exists = true;
        stamp.Size = 1000;
    }
    void advance(int64_t ms)
    {
        now += std::chrono::milliseconds(ms);
        wallNs += ms * 1000000;
    }
    void write()
    {
        stamp.Size += 100;
        stamp.ModifiedNs = stamp.ChangedNs = wallNs;
    }

    TFileSettle settle;
    TClock::time_point now{std::chrono::hours(1)};
    int64_t wallNs = int64_t(1800000000) * 1000000000;
    TFileStamp stamp;
    bool writer = false;
    int writerLooks = 0;
};

TEST_F(SettleRule, SaysWhenAFileHasStoppedChanging)
{
    const int64_t hour = 3600 * 1000;
    const Case cases[] = {
        {"saved long ago: sent at once", 3000, hour, hour, {{0, false, false, true}}},
        {"saved a moment ago: waits the rest of the settle time", 3000, 1000, 1000,
         {{0, false, false, false, 2000}, {1999, false, false, false, 1}, {1, false, false, true}}},
        {"written again while it waits: the time starts again",
         3000,
         0,
         0,
         {{0, false, false, false, 3000}, {2000, true, false, false, 3000}, {2999, false, false, false, 1},
          {1, false, false, true}}},
        {"times ahead of the clock: the client's own looks count", 3000, -hour, -hour,
         {{0, false, false, false, 3000}, {3000, false, false, true}}},
        {"modification time set back: its change time counts", 3000, hour, 500, {{0, false, false, false, 2500}}},
        {"held open for writing: waits, then goes once unchanged for the limit", 3000, 10000, 10000,
         {{0, false, true, false, 3000}, {3000, false, true, false, 3000}, {46999, false, true, false, 1},
          {1, false, true, true}}},
        {"held open and written on: the limit starts again", 3000, 59000, 59000,
         {{0, false, true, false, 1000}, {1000, true, true, false, 3000}, {3000, false, true, false, 3000}}},
        {"the writer closes it: sent at the next look", 3000, 5000, 5000,
         {{0, false, true, false, 3000}, {3000, false, false, true}}},
        {"no settle time: sent as found", 0, 0, 0, {{0, false, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        settle = TFileSettle();
        SetUp();
        settle.SetSettleTime(c.SettleMs);
        stamp.ModifiedNs = wallNs - c.ModifiedAgoMs * 1000000;
        stamp.ChangedNs = wallNs - c.ChangedAgoMs * 1000000;
        int n = 0;
        for (const Step& s : c.Steps) {
            SCOPED_TRACE(::testing::Message() << "look " << ++n);
            advance(s.AfterMs);
            if (s.Write)
                write();
            writer = s.Writer;
            const TFileSettle::TVerdict v = settle.Look(QStringLiteral("/a.dwg"), QStringLiteral("a.dwg"));
            EXPECT_EQ(v.Settled, s.Settled);
            // Sent though still open: said, so that the upload can log it.
            if (s.Settled) {
                EXPECT_EQ(v.HeldOpen, s.Writer && c.SettleMs > 0);
            }
            if (s.WaitMs >= 0) {
                EXPECT_EQ(v.WaitMs, s.WaitMs);
            }
        }
    }
}

TEST_F(SettleRule, AFileWrittenForALongTimeIsSentOnceItStops)
{
    settle.SetSettleTime(3000);
    // Without a limit on how long a changing file waits.
    settle.SetChangingLimit(0);
    write();
    // Written every 2.9 s for an hour: never sent in between, never given up.
    for (int i = 0; i < 1250; ++i) {
        ASSERT_FALSE(settle.Look(QStringLiteral("/log.txt"), QString()).Settled) << i;
        advance(2900);
        write();
    }
    EXPECT_FALSE(settle.Look(QStringLiteral("/log.txt"), QString()).Settled);
    advance(3000);
    EXPECT_TRUE(settle.Look(QStringLiteral("/log.txt"), QString()).Settled);
    // Only a quiet file is asked about writers: the costly look comes last.
    EXPECT_EQ(writerLooks, 1);
}

// A file that never stops changing waits the changing limit from its first
// look, then goes as a still copy; after it was sent the limit runs afresh,
// so that it makes one version a limit at most. Case by case: how often it
// is written, whether a writer holds it open, when it is to go.
TEST_F(SettleRule, AFileThatNeverStopsChangingGoesOnceEveryLimit)
{
    struct Changing {
        const char* Name;
        int64_t WriteEveryMs;  // 0: never written
        bool Writer;
        int64_t SentAtMs;      // since the first look
        bool Snapshot;
    };
    const Changing cases[] = {
        {"a log appended every 2 s", 2000, false, 60000, true},
        {"a database written every 2 s by a program holding it open", 2000, true, 60000, true},
        {"written every 5 s, quiet past the settle time in between, held open", 5000, true, 60000, true},
        {"held open by a program that never writes (an editor)", 0, true, 60000, false},
    };
    for (const Changing& c : cases) {
        SCOPED_TRACE(c.Name);
        settle = TFileSettle();
        SetUp();
        settle.SetSettleTime(3000);
        ASSERT_EQ(settle.ChangingLimit(), 60000) << "the limit by default";
        write();
        writer = c.Writer;
        const QString key = QStringLiteral("/logs/app.log");
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(::testing::Message() << "after " << round << " sent");
            int64_t t = 0;
            TFileSettle::TVerdict v = settle.Look(key, QString());
            // Looks every second; the file is written on its own beat.
            while (!v.Settled && t < 10 * 60000) {
                // A wait never reaches past the limit.
                ASSERT_LE(t + v.WaitMs, c.SentAtMs) << "at " << t;
                advance(1000);
                t += 1000;
                if (c.WriteEveryMs > 0 && t % c.WriteEveryMs == 0)
                    write();
                v = settle.Look(key, QString());
            }
            EXPECT_EQ(t, c.SentAtMs);
            EXPECT_EQ(v.Snapshot, c.Snapshot);
            // Only the file that stood still is said to be held open (the upload logs it).
            EXPECT_EQ(v.HeldOpen, c.Writer && c.WriteEveryMs == 0);
            // Sent: the upload forgets it, and the next look starts the limit afresh.
            settle.Forget(key);
            if (c.WriteEveryMs == 0)
                break;
        }
    }
}

TEST_F(SettleRule, AFileThatIsGoneIsLeftToTheUpload)
{
    stamp.Exists = false;
    EXPECT_TRUE(settle.Look(QStringLiteral("/gone.txt"), QString()).Settled);
    EXPECT_EQ(writerLooks, 0);
}

// A process of the test's own user holding path open: "r" to read, "a" to append.
class Holder {
public:
    Holder(const QString& path, const char* mode)
    {
        const QString redirect = QString::fromLatin1(mode) == QLatin1String("r") ? QStringLiteral("3<") : QStringLiteral("3>>");
        FProc.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("exec %1\"$1\"; echo ready; exec sleep 60").arg(redirect),
                     QStringLiteral("sh"), path});
        EXPECT_TRUE(FProc.waitForReadyRead(10000));
        EXPECT_EQ(FProc.readAllStandardOutput(), "ready\n");
    }
    ~Holder()
    {
        FProc.kill();
        FProc.waitForFinished(10000);
    }

private:
    QProcess FProc;
};

TEST(FileOpenForWriting, SeesTheUsersWritersOfTheFileOnly)
{
    const QString folder = TestEnv::Root() + QStringLiteral("/written");
    const QString file = folder + QStringLiteral("/part.dwg");
    ClientTest::writeFile(file, "first part");
    ClientTest::writeFile(file + QStringLiteral(".bak"), "another file");
    const QString link = TestEnv::Root() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(folder, link));

    EXPECT_FALSE(FileOpenForWriting(file));
    {
        const Holder reader(file, "r");
        EXPECT_FALSE(FileOpenForWriting(file));
    }
    {
        // Another process, the file named through a linked folder.
        const Holder appender(file, "a");
        EXPECT_TRUE(FileOpenForWriting(file));
        EXPECT_TRUE(FileOpenForWriting(link + QStringLiteral("/part.dwg")));
        EXPECT_FALSE(FileOpenForWriting(file + QStringLiteral(".bak")));
    }
    EXPECT_FALSE(FileOpenForWriting(file));

    // This process, read and write.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(FileOpenForWriting(file));
    ::close(fd);
    EXPECT_FALSE(FileOpenForWriting(file));
    EXPECT_FALSE(FileOpenForWriting(folder + QStringLiteral("/missing.dwg")));
}

TEST(FileStamp, ChangesWithEveryWrite)
{
    const QString file = TestEnv::Root() + QStringLiteral("/stamp.txt");
    ClientTest::writeFile(file, "abc");
    const TFileStamp a = FileStampOf(file);
    ASSERT_TRUE(a.Exists);
    EXPECT_EQ(a.Size, 3);
    EXPECT_EQ(FileStampOf(file), a);
    // Rewritten to the same size, its modification time put back exactly (as
    // a program that keeps times does): the change time still tells. Past
    // the file system's clock tick first.
    QThread::msleep(30);
    ClientTest::writeFile(file, "xyz");
    const timespec times[2] = {{0, UTIME_OMIT}, {a.ModifiedNs / 1000000000, a.ModifiedNs % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    const TFileStamp b = FileStampOf(file);
    EXPECT_EQ(b.Size, a.Size);
    EXPECT_EQ(b.ModifiedNs, a.ModifiedNs);
    EXPECT_NE(b.ChangedNs, a.ChangedNs);
    EXPECT_NE(b, a);
    EXPECT_FALSE(FileStampOf(TestEnv::Root()).Exists);
    EXPECT_FALSE(FileStampOf(TestEnv::Root() + QStringLiteral("/none")).Exists);
}

} // namespace
