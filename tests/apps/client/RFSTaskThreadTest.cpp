// The synchronisation task thread and its actions against korvane-cloud.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "DateUtils.h"
#include "FixtureDrawing.h"
#include "HttpFileTransfer.h"
#include "LocalFileDb.h"
#include "MemoryLog.h"
#include "RFSTaskThread.h"
#include "Classes.h"
#include "Paths.h"
#include "Shell.h"
#include "TaskTableFaults.h"
#include "TestEnv.h"
#include "UnitDrawAttrib.h"
#include "UnitMetaData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

using namespace ClientTest;

// A host's socket in the notice folder, read without blocking.
class NoticeEar {
public:
    NoticeEar()
    {
        QDir().mkpath(ChangeNoticeFolder());
        FPath = ChangeNoticeFolder() + QStringLiteral("/test-%1.sock").arg(::getpid());
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(FPath);
        std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
        ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ~NoticeEar()
    {
        ::close(FFd);
        QFile::remove(FPath);
    }
    QList<QByteArray> Take()
    {
        QList<QByteArray> out;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(FFd, buf, sizeof(buf), 0)) > 0)
            out << QByteArray(buf, static_cast<int>(n));
        return out;
    }

private:
    QString FPath;
    int FFd = -1;
};

class TaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
        TLoginResult login;
        login.UserId = QStringLiteral("alice");
        login.Token = token;
        SetCurrentLogin(&login);
        root = TestEnv::Root() + QStringLiteral("/Cloud");
        work = TestEnv::Root() + QStringLiteral("/work");
        QDir().mkpath(root);
        queue.OpenUserDb(QStringLiteral("alice"));
        thread = std::make_unique<TRFSTaskThread>(1000);
        thread->SetSvrUrl(cloud.RfsUrl());
        thread->SetRootDir(root + QLatin1Char('/'));
        thread->SetTmpDir(work);
        // Files are sent as found here; waiting for a file to be written has tests of its own.
        thread->SetSettleTime(0);
        rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
    }
    void TearDown() override
    {
        thread.reset();
        SetCurrentLogin(nullptr);
    }

    // The main window's way of queueing a local file for upload.
    void queueUpload(const QString& path, const QByteArray& content)
    {
        writeFile(root + path, content);
        TFileIndex rec;
        rec.Path = path;
        rec.Size = content.size();
        rec.ModiDate = DateTimeFromQDateTime(QFileInfo(root + path).lastModified());
        queue.AddTask(taUpload, rec, true);
    }

    // The synchronisation's way of queueing a local file it finds changed:
    // on the version it was last in step with.
    void queueChanged(const QString& path)
    {
        TFileIndex rec;
        if (auto row = queue.GetFileIndex(path))
            rec.AssignFrom(row.get());
        rec.Path = path;
        rec.DataTag = 0;
        rec.Size = QFileInfo(root + path).size();
        rec.ModiDate = DateTimeFromQDateTime(QFileInfo(root + path).lastModified());
        queue.AddTask(taUpload, rec, true);
    }

    // The settle rule with settleMs on the test's clock, which the caller moves on.
    TFileSettle::TClock::time_point& settleOnTestClock(int64_t settleMs)
    {
        thread->SetSettleTime(settleMs);
        settleNow = TFileSettle::TClock::now();
        thread->Settle().SteadyNow = [this] { return settleNow; };
        // The client's own looks alone tell how long the file has been quiet.
        thread->Settle().WallNowNs = [] { return int64_t(0); };
        // Waiting for a quiet spell moves that clock on.
        thread->Settle().Sleep = [this](int64_t ms) { settleNow += std::chrono::milliseconds(ms); };
        return settleNow;
    }

    qsizetype startUploads() const
    {
        return cloud.Admin({QStringLiteral("requests"), QStringLiteral("StartUpload")}).count('\n');
    }

    // Puts content into the user's cloud as another device would; its version.
    int32_t remoteFile(const QString& path, const QByteArray& content) { return putRemoteFile(*rfs, token, path, content); }

    void queueDownload(const QString& path, const QByteArray& content, int32_t ver)
    {
        TFileIndex rec;
        rec.Path = path;
        rec.FileId = md5Hex(content);
        rec.Size = content.size();
        rec.DataVer = ver;
        rec.ModiDate = Now();
        queue.AddTask(taDownload, rec, true);
    }

    CloudProcess cloud;
    QString token, root, work;
    TFileSettle::TClock::time_point settleNow;
    TLocalFileDb queue;
    std::unique_ptr<TRFSTaskThread> thread;
    std::unique_ptr<TRFSServiceClient> rfs;
};

TEST_F(TaskThreadTest, UploadEndsInStepWithTheServiceVersionAndANotice)
{
    NoticeEar ear;
    queueUpload(QStringLiteral("/docs/plan.txt"), "first draft");
    thread->RunPass();
    EXPECT_TRUE(thread->Online());
    EXPECT_EQ(queue.TaskCount(), 0);
    auto row = queue.GetFileIndex(QStringLiteral("/docs/plan.txt"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->FileId, md5Hex("first draft"));
    auto remote = rfs->GetFileAttrib(token, QStringLiteral("/docs/plan.txt"));
    ASSERT_TRUE(remote);
    EXPECT_EQ(row->DataVer, remote->DataVer);
    EXPECT_GT(row->DataVer, 0);
    EXPECT_EQ(remote->FileId, md5Hex("first draft"));
    // The content's SHA-256, read with its MD5, goes with StartUpload.
    EXPECT_TRUE(cloud.LastBody(QStringLiteral("StartUpload"))
                    .endsWith("&option=0&sha256=" + QCryptographicHash::hash("first draft", QCryptographicHash::Sha256).toHex() + "&"))
        << cloud.LastBody(QStringLiteral("StartUpload")).toStdString();
    const QList<QByteArray> notices = ear.Take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], EncodeChangeNotice({SHCNE_ATTRIBUTES, SHCNF_PATHW, root + QStringLiteral("/docs/plan.txt"), QString()}));
}

// A file still being written, then held open by its writer: its upload waits
// without counting a failure, is named meanwhile, and sends the file once,
// as it ends. On the settle rule's clock; the writer is seen in /proc.
TEST_F(TaskThreadTest, AnUploadWaitsUntilItsFileStopsChanging)
{
    TFileSettle::TClock::time_point& now = settleOnTestClock(3000);
    const QString path = QStringLiteral("/drawings/site.txt");
    const QString local = root + path;
    const auto append = [&](const QByteArray& part) {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(part);
    };
    const auto waits = [&](const char* when) {
        SCOPED_TRACE(when);
        thread->RunPass();
        EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
        EXPECT_EQ(queue.FailingTaskCount(1), 0) << "waiting was counted as a failure";
        EXPECT_EQ(thread->SettlingPaths().join(u','), path);
        EXPECT_EQ(startUploads(), 0);
    };
    queueUpload(path, "part 1;");
    waits("first look");
    now += std::chrono::seconds(2);
    append("part 2;");
    waits("held back before its time");
    now += std::chrono::seconds(2);
    append("part 3;");
    waits("written since the first look");
    // Quiet now, but its writer still holds it open.
    const int fd = ::open(QFile::encodeName(local).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    now += std::chrono::seconds(5);
    waits("held open for writing");
    ::close(fd);
    now += std::chrono::seconds(3);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_EQ(thread->SettlingPaths().join(u','), QString());
    EXPECT_EQ(startUploads(), 1);
    auto remote = rfs->GetFileAttrib(token, path);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->FileId, md5Hex("part 1;part 2;part 3;"));
}

// A log appended every 2 s never stops changing: its upload waits the
// changing limit (on the settle rule's clock), named meanwhile as being
// written, then sends the file whole as it stood between two writes; the
// next version goes one limit later, not before.
TEST_F(TaskThreadTest, AFileThatNeverStopsChangingIsSentOnceEveryLimit)
{
    TFileSettle::TClock::time_point& now = settleOnTestClock(3000);
    thread->SetChangingLimit(60000);
    const QString path = QStringLiteral("/logs/服务.log");
    const QString local = root + path;
    QByteArray written;
    const auto append = [&] {
        const QByteArray line = QStringLiteral("2026-12-25 17:%1 写入第 %2 行\n")
                                    .arg(written.count('\n'), 2, 10, QLatin1Char('0'))
                                    .arg(written.count('\n'))
                                    .toUtf8();
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(line);
        written += line;
    };
    // Every 2 s a line and a pass, until an upload went or the time is up; the seconds it took.
    const auto runUntilSent = [&](int64_t sentBefore) {
        for (int s = 2; s <= 300; s += 2) {
            now += std::chrono::seconds(2);
            append();
            thread->RunPass();
            if (startUploads() > sentBefore)
                return s;
            EXPECT_EQ(thread->SettlingFiles(), (QList<TRFSTaskThread::TSettlingFile>{{path, false}})) << s;
            EXPECT_EQ(queue.FailingTaskCount(1), 0) << "waiting was counted as a failure";
        }
        return 0;
    };
    queueUpload(path, "");
    append();
    thread->RunPass();
    EXPECT_EQ(runUntilSent(0), 60);
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_EQ(thread->SettlingFiles(), QList<TRFSTaskThread::TSettlingFile>());
    // Every byte written up to the copy, and the index in step with that copy.
    auto remote = rfs->GetFileAttrib(token, path);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->FileId, md5Hex(written));
    auto row = queue.GetFileIndex(path);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->Size, written.size());
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList()) << "the copy is left behind";

    // Written on: the synchronisation queues it again; one limit later it goes again.
    append();
    TFileIndex again;
    again.AssignFrom(row.get());
    again.Size = QFileInfo(local).size();
    again.ModiDate = DateTimeFromQDateTime(QFileInfo(local).lastModified());
    queue.AddTask(taUpload, again, true);
    thread->RunPass();
    EXPECT_EQ(runUntilSent(1), 60);
    remote = rfs->GetFileAttrib(token, path);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->FileId, md5Hex(written));
    EXPECT_GT(remote->DataVer, row->DataVer);
}

// A file rewritten in place, in 4 KiB pages written 20 ms apart, a version
// every 2.5 s or so: every copy that is sent is one version whole, taken in
// the pause between two versions, never in the pause between two pages. In
// real time, against a writer thread; each version's pages name it.
TEST_F(TaskThreadTest, AFileRewrittenInPagesIsSentOnlyAsAVersionWhole)
{
    thread->SetSettleTime(3000);
    thread->SetChangingLimit(200);
    const QString path = QStringLiteral("/db/pages.dat");
    const QString local = root + path;
    constexpr int pages = 60;
    const auto version = [](int v) {
        QByteArray b;
        for (int p = 0; p < pages; ++p)
            b += QByteArray(4096, char('A' + p % 26)).replace(0, 8, QByteArray::number(10000000 + v));
        return b;
    };
    writeFile(local, version(0));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(local).constData(), O_WRONLY | O_CLOEXEC);
        for (int v = 1; !stop; ++v) {
            const QByteArray b = version(v);
            for (int p = 0; p < pages && !stop; ++p) {
                ::pwrite(fd, b.constData() + p * 4096, 4096, p * 4096);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            written = v;
            for (int t = 0; t < 120 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    });
    struct Joined {
        std::thread& t;
        std::atomic<bool>& stop;
        ~Joined()
        {
            stop = true;
            if (t.joinable())
                t.join();
        }
    } joined{writer, stop};
    QSet<QByteArray> versions;
    for (int v = 0; v < 40; ++v)
        versions.insert(version(v));
    // The synchronisation queues it again whenever it is in step; passes run meanwhile.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 12000 && startUploads() < 4) {
        if (queue.TaskCount() == 0)
            queueChanged(path);
        thread->RunPass();
        QThread::msleep(20);
    }
    stop = true;
    writer.join();
    // How many went while it was written depends on the machine's load (a
    // writer held up between two pages makes the spell it needs longer);
    // once it stops, its last version goes.
    std::cout << "copies sent while it was written: " << startUploads() << std::endl;
    const QByteArray last = readFile(local);
    const auto lastSent = [&] {
        auto r = rfs->GetFileAttrib(token, path);
        return r && r->FileId == md5Hex(last);
    };
    for (int pass = 0; pass < 40 && !lastSent(); ++pass) {
        if (queue.TaskCount() == 0)
            queueChanged(path);
        thread->RunPass();
        QThread::msleep(200);
    }
    auto remote = rfs->GetFileAttrib(token, path);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->FileId, md5Hex(last));
    EXPECT_EQ(QDir(root + QStringLiteral("/db")).entryList(QDir::Files | QDir::Hidden), QStringList{"pages.dat"});
    int sent = 0;
    QDirIterator it(cloud.DataDir() + QStringLiteral("/objects"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray bytes = readFile(it.next());
        if (bytes.size() != pages * 4096)
            continue;
        ++sent;
        EXPECT_TRUE(versions.contains(bytes)) << "a torn copy was sent: pages of "
                                              << QByteArray(bytes.left(8) + " ... " + bytes.right(4096).left(8)).toStdString();
    }
    EXPECT_GE(sent, 1);
}

// A SQLite database a program writes in transactions (rollback journal,
// pausing now and then), in real time: every copy that is sent is a whole
// database that passes its integrity check, however the copies fall.
TEST_F(TaskThreadTest, ADatabaseBeingWrittenIsSentOnlyWhole)
{
    thread->SetSettleTime(3000);
    thread->SetChangingLimit(200);
    const QString path = QStringLiteral("/data/book.db");
    const QString local = root + path;
    QDir().mkpath(root + QStringLiteral("/data"));
    // The writing program is a process of its own, as a real one is (a lock
    // is a process's): sqlite3's shell, fed its transactions through a pipe.
    int feed[2];
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_adddup2(&io, feed[0], 0);
    const QByteArray dbFile = QFile::encodeName(local);
    char* const argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>(dbFile.constData()), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawnp(&shell, "sqlite3", &io, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&io);
    ::close(feed[0]);
    std::atomic<bool> stop{false};
    std::thread writer([&, fd = feed[1]] {
        const auto say = [fd](const char* sql) { return ::write(fd, sql, std::strlen(sql)) > 0; };
        say("CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB); CREATE INDEX tv ON t(v);\n");
        while (!stop) {
            for (int tx = 0; tx < 10 && !stop; ++tx) {
                say("BEGIN; INSERT INTO t(v) SELECT randomblob(900) FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL "
                    "SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5); DELETE FROM t WHERE k % 7 = 0 AND k < "
                    "(SELECT max(k) FROM t) - 50; COMMIT;\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            for (int t = 0; t < 150 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    });
    // Stopped however the test ends: the pipe closes and the shell ends with it.
    auto stopWriter = [&, stopped = false]() mutable {
        if (stopped)
            return;
        stopped = true;
        stop = true;
        writer.join();
        ::waitpid(shell, nullptr, 0);
    };
    const auto stopAtEnd = qScopeGuard([&] { stopWriter(); });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (queue.TaskCount() == 0 && QFileInfo::exists(local))
            queueChanged(path);
        thread->RunPass();
        QThread::msleep(20);
    }
    stopWriter();
    std::cout << "copies sent while it was written: " << startUploads() << std::endl;
    // Every object the service took of this database, opened as a database of its own.
    int checked = 0;
    QDirIterator it(cloud.DataDir() + QStringLiteral("/objects"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray bytes = readFile(it.next());
        if (!bytes.startsWith("SQLite format 3"))
            continue;
        const QString copy = TestEnv::Root() + QStringLiteral("/copy-%1.db").arg(checked++);
        writeFile(copy, bytes);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        QByteArray verdict = "no answer";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        EXPECT_EQ(verdict.toStdString(), "ok") << "copy " << checked;
    }
    EXPECT_GE(checked, startUploads() > 0 ? 1 : 0);
    EXPECT_EQ(QDir(root + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden), QStringList{"book.db"});
}

// A file written every 20 ms without a pause long enough for a whole copy
// is not sent: it is named as such (for the tray) and logged; once its writer
// pauses, it goes. A writer's lock holds the copy back until it is let go.
// On the settle rule's clock, which the wait for a spell moves on.
TEST_F(TaskThreadTest, AFileThatNeverPausesIsNamedAndALockIsWaitedFor)
{
    TFileSettle::TClock::time_point& now = settleOnTestClock(3000);
    thread->SetChangingLimit(1000);
    const QString path = QStringLiteral("/restless.bin");
    const QString local = root + path;
    queueUpload(path, "v0");
    int writes = 0;
    bool writing = true;
    int lockFd = -1;
    TFileSettle::TClock::time_point unlockAt{};
    thread->Settle().Sleep = [&](int64_t ms) {
        now += std::chrono::milliseconds(ms);
        if (writing && (now.time_since_epoch().count() / 1000000) % 20 < ms) {
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("+");
            ++writes;
        }
        if (lockFd >= 0 && now >= unlockAt) {
            ::close(lockFd);
            lockFd = -1;
        }
    };
    auto memory = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(memory);
    const auto unset = qScopeGuard([] { SetDefaultLogServer(nullptr); });
    for (int s = 0; s < 4; ++s) {
        now += std::chrono::seconds(2);
        writeFile(local, QByteArray(s + 1, '+'));
        thread->RunPass();
    }
    EXPECT_EQ(startUploads(), 0);
    EXPECT_GT(writes, 100);
    EXPECT_EQ(thread->SettlingFiles(), (QList<TRFSTaskThread::TSettlingFile>{{path, false, true}}));
    EXPECT_TRUE(memory->Lines().contains(QStringLiteral("Rfs_UploadFile|文件一直在修改, 没有 1000 毫秒以上的停顿, 未上传: ") + path))
        << memory->Lines().join(u'\n').toStdString();
    // It pauses, but its writer holds a lock on it for 3 s more.
    writing = false;
    lockFd = ::open(QFile::encodeName(local).constData(), O_RDWR | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lockFd, F_OFD_SETLK, &lk), 0);
    now += std::chrono::seconds(60);
    unlockAt = now + std::chrono::seconds(3);
    const auto before = now;
    thread->RunPass();
    EXPECT_EQ(startUploads(), 1);
    EXPECT_GE(now - before, std::chrono::seconds(4)) << "sent while its writer held it locked";
    EXPECT_EQ(lockFd, -1);
    auto remote = rfs->GetFileAttrib(token, path);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->FileId, md5Hex(readFile(local)));
}

// A file deleted while its pause is waited for is not named as one that
// never pauses: it waits no longer, and the next pass finds it gone.
TEST_F(TaskThreadTest, AFileDeletedWhileItsPauseIsAwaitedIsNotNamedAsRestless)
{
    TFileSettle::TClock::time_point& now = settleOnTestClock(3000);
    thread->SetChangingLimit(1000);
    const QString path = QStringLiteral("/short-lived.log");
    const QString local = root + path;
    queueUpload(path, "v0");
    int looks = 0;
    thread->Settle().Sleep = [&](int64_t ms) {
        now += std::chrono::milliseconds(ms);
        // Written through the first looks, then removed mid-wait.
        if (++looks < 20) {
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("+");
        } else if (looks == 20) {
            ASSERT_TRUE(QFile::remove(local));
        }
    };
    auto memory = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(memory);
    const auto unset = qScopeGuard([] { SetDefaultLogServer(nullptr); });
    for (int s = 0; s < 4 && QFileInfo::exists(local); ++s) {
        now += std::chrono::seconds(2);
        writeFile(local, QByteArray(s + 1, '+'));
        looks = 0;
        thread->RunPass();
    }
    ASSERT_FALSE(QFileInfo::exists(local)) << "the wait never began";
    EXPECT_EQ(startUploads(), 0);
    for (const TRFSTaskThread::TSettlingFile& f : thread->SettlingFiles())
        EXPECT_FALSE(f.NeverQuiet) << f.Path.toStdString();
    EXPECT_FALSE(memory->Lines().join(u'\n').contains(QStringLiteral("文件一直在修改")))
        << memory->Lines().join(u'\n').toStdString();
    now += std::chrono::seconds(60);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_TRUE(thread->SettlingFiles().isEmpty());
}

// The service answers "stored already" only for what an MD5 and a size name
// surely: the empty content.
TEST_F(TaskThreadTest, StoredContentIsNotSentAgain)
{
    remoteFile(QStringLiteral("/elsewhere.txt"), "");
    // Any PUT would now fail the task.
    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("status500"));
    queueUpload(QStringLiteral("/copy.txt"), "");
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    auto row = queue.GetFileIndex(QStringLiteral("/copy.txt"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_GT(row->DataVer, 0);
}

TEST_F(TaskThreadTest, RefusedUploadEndsInState12)
{
    cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("error"), QStringLiteral("-50003 空间不足"), 1);
    queueUpload(QStringLiteral("/big.bin"), "too much");
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    auto row = queue.GetFileIndex(QStringLiteral("/big.bin"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, FileStateRefused);
}

TEST_F(TaskThreadTest, UploadOfAFolderAndOfAFileDeletedMeanwhile)
{
    TFileIndex dir;
    dir.Path = QStringLiteral("/new folder/");
    queue.AddTask(taUpload, dir, true);
    queueUpload(QStringLiteral("/gone.txt"), "x");
    QFile::remove(root + QStringLiteral("/gone.txt"));
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_GT(queue.GetFileIndex(QStringLiteral("/new folder/"))->DataVer, 0);
    auto gone = queue.GetFileIndex(QStringLiteral("/gone.txt"));
    EXPECT_EQ(gone->DataVer, 0);
    EXPECT_EQ(gone->DataTag, 0);
}

TEST_F(TaskThreadTest, DownloadLandsThroughTheWorkFolderAndCountsAsInStep)
{
    const QByteArray content(200000, 'k');
    const int32_t ver = remoteFile(QStringLiteral("/models/house.kwb"), content);
    queueDownload(QStringLiteral("/models/house.kwb"), content, ver);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    const QString local = root + QStringLiteral("/models/house.kwb");
    EXPECT_EQ(readFile(local), content);
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
    auto row = queue.GetFileIndex(QStringLiteral("/models/house.kwb"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->DataVer, ver);
    EXPECT_EQ(row->FileId, md5Hex(content));
    EXPECT_EQ(row->Size, content.size());
    // The row has the time of the file as written, as a full synchronisation compares it.
    EXPECT_EQ(DateTimeToUnix(row->ModiDate), QFileInfo(local).lastModified().toSecsSinceEpoch());
}

TEST_F(TaskThreadTest, DownloadWithABadChecksumNeverReachesTheFinalName)
{
    const int32_t ver = remoteFile(QStringLiteral("/a.txt"), "remote");
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("badcrc"), QString(), 1);
    queueDownload(QStringLiteral("/a.txt"), "remote", ver);
    thread->SetRetryPolicy(5, 0, 0);
    thread->RunPass();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/a.txt")));
    EXPECT_EQ(queue.TaskCount(), 1);
    thread->RunPass();
    EXPECT_EQ(readFile(root + QStringLiteral("/a.txt")), "remote");
    EXPECT_EQ(queue.TaskCount(), 0);
}

TEST_F(TaskThreadTest, ALocalEditMadeAfterQueueingIsKeptBesideTheDownload)
{
    const int32_t ver = remoteFile(QStringLiteral("/n.txt"), "remote version");
    queueDownload(QStringLiteral("/n.txt"), "remote version", ver);
    // The client never had this local file in step: it is an edit of its own.
    writeFile(root + QStringLiteral("/n.txt"), "my local edit");
    thread->RunPass();
    thread->RunPass();
    EXPECT_EQ(readFile(root + QStringLiteral("/n.txt")), "remote version");
    const QStringList copies = QDir(root).entryList({QStringLiteral("n (冲突 *).txt")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(root + QLatin1Char('/') + copies[0]), "my local edit");
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_EQ(rfs->GetFileAttrib(token, QLatin1Char('/') + copies[0])->FileId, md5Hex("my local edit"));
    EXPECT_EQ(rfs->GetFileAttrib(token, QStringLiteral("/n.txt"))->FileId, md5Hex("remote version"));
}

TEST(ConflictCopy, NameKeepsTheExtensionAfterTheMark)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(ConflictCopyPath(QStringLiteral("/a/plan.dwg"), t), QStringLiteral("/a/plan (冲突 2026-03-04 050607).dwg"));
    EXPECT_EQ(ConflictCopyPath(QStringLiteral("/README"), t), QStringLiteral("/README (冲突 2026-03-04 050607)"));
    EXPECT_EQ(ConflictCopyPath(QStringLiteral("/x.tar.gz"), t, 2), QStringLiteral("/x.tar (冲突 2026-03-04 050607 2).gz"));
}

TEST_F(TaskThreadTest, DeleteRemovesTheRowAndTheRemoteFile)
{
    queueUpload(QStringLiteral("/old.txt"), "old");
    thread->RunPass();
    ASSERT_TRUE(queue.GetFileIndex(QStringLiteral("/old.txt")));
    TFileIndex rec;
    rec.Path = QStringLiteral("/old.txt");
    queue.AddTask(taDelete, rec, true);
    thread->RunPass();
    EXPECT_FALSE(queue.GetFileIndex(QStringLiteral("/old.txt")));
    EXPECT_EQ(queue.TaskCount(), 0);
    auto list = rfs->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->Find(QStringLiteral("/old.txt")));
}

TEST_F(TaskThreadTest, MetadataOfOneFile)
{
    thread->SetMetaUrl(cloud.BaseUrl() + QStringLiteral("/meta"));
    queueUpload(QStringLiteral("/m.txt"), "meta");
    thread->RunPass();
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/m.txt")});
    TFileIndex rec;
    rec.Path = QStringLiteral("/m.txt");
    queue.AddTask(taFileMeta, rec, false);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    // The record names its content in the metadata store: fetched with it.
    EXPECT_TRUE(QFileInfo::exists(SharedFileName(work, QStringLiteral("meta/") + md5Hex("meta").toUpper())));
}

TEST_F(TaskThreadTest, AFailingTaskRunsOncePerPassAndIsNeverGivenUp)
{
    const int32_t ver = remoteFile(QStringLiteral("/f.txt"), "f");
    cloud.SetFault(QStringLiteral("GetDownLoadUrl"), QStringLiteral("error"), QStringLiteral("-9 busy"));
    queueDownload(QStringLiteral("/f.txt"), "f", ver);
    thread->SetRetryPolicy(3, 0, 0);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 1);
    EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
    TFileIndexList tasks;
    queue.FetchTaskBatch(1, tasks);
    ASSERT_EQ(tasks.Count(), 1);
    EXPECT_EQ(queue.TaskRetryCount(tasks.Items(0)->ID()), 1);
    queue.ResetTasks();
    thread->RunPass();
    thread->RunPass();
    // Failing again and again: counted for the tray, still waiting.
    EXPECT_EQ(thread->FailingCount(), 1);
    EXPECT_EQ(queue.FailingTaskCount(3), 1);
    EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_EQ(readFile(root + QStringLiteral("/f.txt")), "f");
}

TEST_F(TaskThreadTest, BackOffHoldsAFailedTaskBackWhileOthersRun)
{
    const int32_t ver = remoteFile(QStringLiteral("/b.txt"), "b");
    cloud.SetFault(QStringLiteral("GetDownLoadUrl"), QStringLiteral("error"), QStringLiteral("-9 busy"), 1);
    queueDownload(QStringLiteral("/b.txt"), "b", ver);
    thread->SetRetryPolicy(10, 60000, 60000);
    thread->RunPass();
    queueUpload(QStringLiteral("/c.txt"), "c");
    thread->RunPass();
    // The upload ran; the download waits out its pause, still waiting, not taken.
    EXPECT_EQ(queue.TaskCount(), 1);
    EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/b.txt")));
}

// The database refuses the end of a task and its way back to waiting (locked
// by another program past the busy time-out, a full disk): the task is not
// lost nor left taken with nothing to run it; once the database takes writes
// again it runs and ends. The same for a task held back in its pass.
TEST_F(TaskThreadTest, ATaskWhoseEndCannotBeWrittenIsPutBackAndEnds)
{
    thread->SetRetryPolicy(10, 0, 0);
    TaskTable table(TLocalFileDb::UserDbFolder(QStringLiteral("alice")) + QStringLiteral("FileIndexs.db"));
    auto inStep = [&](const QString& path, const QByteArray& content) {
        auto row = queue.GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0 && readFile(root + path) == content;
    };
    struct Case {
        const char* name;
        TaskEndsRefused::Kind kind;
        std::function<void()> queueIt;
        std::function<bool()> ended;
    };
    const Case cases[] = {
        {"attribute refresh of the tree", TaskEndsRefused::EndAndFailure,
         [&] {
             TFileIndex refresh;
             refresh.Path = QStringLiteral("/");
             queue.AddTask(taRefreshMeta, refresh, true);
         },
         [] { return true; }},
        {"upload", TaskEndsRefused::EndAndFailure, [&] { queueUpload(QStringLiteral("/up.txt"), "up"); },
         [&] {
             auto list = rfs->GetFileList(token, QStringLiteral("/up.txt"), 0, 0);
             return inStep(QStringLiteral("/up.txt"), "up") && list && list->Find(QStringLiteral("/up.txt"));
         }},
        {"download", TaskEndsRefused::EndAndFailure,
         [&] { queueDownload(QStringLiteral("/down.txt"), "down", remoteFile(QStringLiteral("/down.txt"), "down")); },
         [&] { return inStep(QStringLiteral("/down.txt"), "down"); }},
        {"download failed once and held back in its pass", TaskEndsRefused::ReleaseOnly,
         [&] {
             const int32_t ver = remoteFile(QStringLiteral("/held.txt"), "held");
             cloud.SetFault(QStringLiteral("GetDownLoadUrl"), QStringLiteral("error"), QStringLiteral("-9 busy"), 1);
             queueDownload(QStringLiteral("/held.txt"), "held", ver);
         },
         [&] { return inStep(QStringLiteral("/held.txt"), "held"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.queueIt();
        {
            const TaskEndsRefused refused(table, c.kind);
            thread->RunPass();
            EXPECT_EQ(queue.TaskCount(), 1) << describe(table.Rows()).toStdString();
        }
        for (int pass = 0; pass < 3 && queue.TaskCount() > 0; ++pass)
            thread->RunPass();
        EXPECT_EQ(queue.TaskCount(), 0) << describe(table.Rows()).toStdString();
        EXPECT_TRUE(c.ended());
    }
}

// A refresh of the tree stands for the periodic one while it waits (no
// other is queued meanwhile). One whose end the database refused over many
// tries runs the first pause after it takes writes again, not after a pause
// grown with its failures (before: 100 ms doubled at each of them, and in
// the program up to 10 minutes with the refresh's task in the table).
TEST_F(TaskThreadTest, ARefreshThatFailedOftenRunsAgainAfterTheFirstPause)
{
    using Clock = std::chrono::steady_clock;
    thread->SetRetryPolicy(10, 100, 600000);
    TaskTable table(TLocalFileDb::UserDbFolder(QStringLiteral("alice")) + QStringLiteral("FileIndexs.db"));
    TFileIndex refresh;
    refresh.Path = QStringLiteral("/");
    queue.AddTask(taRefreshMeta, refresh, true);
    {
        // Tried whenever its pause allows, until it failed five times (a
        // pause doubled at each failure would be 1.6 s now).
        const TaskEndsRefused refused(table, TaskEndsRefused::EndOnly);
        const auto until = Clock::now() + std::chrono::seconds(30);
        QList<TaskRow> rows;
        while ((rows = table.Rows()).size() == 1 && rows[0].Retry < 5 && Clock::now() < until) {
            thread->RunPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(rows.size(), 1);
        ASSERT_EQ(rows[0].Retry, 5) << describe(rows).toStdString();
    }
    const auto t0 = Clock::now();
    while (queue.TaskCount() > 0 && Clock::now() < t0 + std::chrono::seconds(20)) {
        thread->RunPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_LT(ms, 800) << "the refresh waited " << ms << " ms once the database took writes";
}

TEST_F(TaskThreadTest, OfflineTakesNothingAndIsProbedAgain)
{
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("status500"), QString(), 1);
    queueUpload(QStringLiteral("/x.txt"), "x");
    thread->RunPass();
    EXPECT_FALSE(thread->Online());
    EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
    thread->RunPass();
    EXPECT_TRUE(thread->Online());
    EXPECT_EQ(queue.TaskCount(), 0);

    // A transport failure in a task makes the thread ask again before the next one.
    cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("status500"), QString(), 1);
    cloud.SetFault(QStringLiteral("GetVersion"), QStringLiteral("status500"), QString(), 1);
    queueUpload(QStringLiteral("/y.txt"), "y");
    thread->RunPass();
    EXPECT_FALSE(thread->Online());
    thread->RunPass();
    EXPECT_TRUE(thread->Online());
}

TEST_F(TaskThreadTest, PathsFromTheServiceNeverLeadOutOfTheRoot)
{
    const struct {
        const char* path;
        const char* fileId;
    } cases[] = {{"/../escape.txt", "0123456789abcdef0123456789abcdef"},
                 {"/a/../../escape.txt", "0123456789abcdef0123456789abcdef"},
                 {"/a\\..\\escape.txt", "0123456789abcdef0123456789abcdef"},
                 {"/ok.txt", "../../escape"}};
    for (const auto& c : cases) {
        TFileIndex rec;
        rec.Path = QString::fromUtf8(c.path);
        rec.FileId = QString::fromUtf8(c.fileId);
        queue.AddTask(taDownload, rec, false);
    }
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/escape.txt")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/ok.txt")));
    EXPECT_TRUE(thread->LocalPathOf(QStringLiteral("/a/../../x")).isEmpty());
    EXPECT_EQ(thread->LocalPathOf(QStringLiteral("/a/b.txt")), root + QStringLiteral("/a/b.txt"));
}

TEST_F(TaskThreadTest, UnknownActionIsLoggedAndRetried)
{
    TFileIndex rec;
    rec.Path = QStringLiteral("/u.txt");
    queue.AddTask(5, rec, false);
    thread->SetRetryPolicy(10, 0, 0);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCountInState(TaskStateWaiting), 1);
}

} // namespace

namespace {

// A metadata object in the store under key, with the key as its content.
void putMetaObject(const CloudProcess& cloud, const QString& key)
{
    const QString file = TestEnv::Root() + QStringLiteral("/metaobj.bin");
    writeFile(file, key.toUtf8());
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("put"), key, file});
}

TEST_F(TaskThreadTest, MetadataChainQueuesAndFetchesInOrder)
{
    thread->SetMetaUrl(cloud.BaseUrl() + QStringLiteral("/meta"));
    queueUpload(QStringLiteral("/d/plan.kwb"), "plan content");
    thread->RunPass();
    const QString fileId = md5Hex("plan content").toUpper();

    // The drawing's fingerprint is its content's digest: the service gives a
    // cache only to users who hold that content.
    DrawMeta::TDrawAttrib drawing;
    drawing.Fingerprint = fileId.toLower();
    for (int i = 0; i < 3; ++i) {
        auto* area = new DrawMeta::TModelArea;
        area->SetDisDisplay(i == 1);
        drawing.Areas()->Add(area);
    }
    QJsonObject data{{QStringLiteral("Name"), QStringLiteral("cost")},
                     {QStringLiteral("MetaType"), QStringLiteral("data")},
                     {QStringLiteral("TemplateId"), QStringLiteral("cost.xsl")},
                     {QStringLiteral("MetaId"), fileId}};
    QJsonObject cache{{QStringLiteral("Name"), QStringLiteral("plan")},
                      {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                      {QStringLiteral("Meta"), drawing.XMLText()}};
    QJsonObject other{{QStringLiteral("MetaType"), QStringLiteral("unknown")}, {QStringLiteral("MetaId"), QStringLiteral("x")}};
    const QString text = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("1"), data}, {QStringLiteral("2"), cache}, {QStringLiteral("3"), other}})
            .toJson(QJsonDocument::Compact));
    cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), QStringLiteral("/d/plan.kwb"),
                 QStringLiteral("--text"), text});
    const QStringList keys = {QStringLiteral("meta/") + fileId,
                              QStringLiteral("template/cost.xsl"),
                              QStringLiteral("QzDwgViewer/") + fileId + QStringLiteral(".Qzcd"),
                              QStringLiteral("QzDwgViewer/") + fileId + QStringLiteral(".Qzca"),
                              QStringLiteral("QzDwgViewer/") + fileId + QStringLiteral(".Pvg"),
                              QStringLiteral("QzDwgViewer/Cache/") + fileId + QStringLiteral("_0000.png"),
                              QStringLiteral("QzDwgViewer/Cache/") + fileId + QStringLiteral("_0001.png"),
                              QStringLiteral("QzDwgViewer/Cache/") + fileId + QStringLiteral("_0003.png")};
    for (const QString& k : keys)
        putMetaObject(cloud, k);

    // Step by step, so that the queue order shows.
    TFileIndex refresh;
    refresh.Path = QStringLiteral("/");
    queue.AddTask(taRefreshMeta, refresh, false);
    QStringList seen;
    while (auto t = queue.GetNextTask()) {
        seen << QStringLiteral("%1 %2").arg(t->DataTag).arg(t->DataTag == taMetaFile ? t->FileId : t->Path);
        ASSERT_EQ(thread->RunTask(*t), 0) << seen.last().toStdString();
    }
    QStringList expected = {QStringLiteral("6 /"), QStringLiteral("7 /d/plan.kwb"), QStringLiteral("9 /d/plan.kwb")};
    for (const QString& k : keys)
        expected << QStringLiteral("8 ") + k;
    EXPECT_EQ(seen, expected);
    for (const QString& k : keys)
        EXPECT_EQ(readFile(MetaFileLocal(work, k)), k.toUtf8()) << k.toStdString();
    // The previews land where the drawing cache keeps them, as the drawing viewer reads them.
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/QzDwgViewer/Cache/") + fileId.toUpper() + QStringLiteral("_0003.png")));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/QzDwgViewer/") + fileId.toUpper() + QStringLiteral(".Pvg")));

    // A refresh queues no second follow-up for the same path and content.
    queue.SetFileMetaData(QStringLiteral("/d/plan.kwb"), QString());
    queue.AddTask(taMetaFollowUp, *queue.GetFileIndex(QStringLiteral("/d/plan.kwb")), false);
    TFileIndex again;
    again.Path = QStringLiteral("/");
    again.DataTag = taRefreshMeta;
    ASSERT_EQ(thread->RunTask(again), 0);
    int follow = 0;
    while (auto n = queue.GetNextTask()) {
        follow += n->DataTag == taMetaFollowUp;
        queue.DeleteTask(*n);
    }
    EXPECT_EQ(follow, 1);
}

// Metadata that arrives with a synchronisation (a download, or a new version
// of the same content) brings its content and template files along, as the
// refresh's follow-up does for rows without metadata.
TEST_F(TaskThreadTest, MetadataThatComesWithASyncFetchesItsFiles)
{
    thread->SetMetaUrl(cloud.BaseUrl() + QStringLiteral("/meta"));
    struct Case {
        QString path;
        QByteArray content;
        bool sameContent;  // the new version is metadata only: no download
    };
    const QList<Case> cases = {{QStringLiteral("/d/cost.KWB"), "cost content", false},
                               {QStringLiteral("/d/notes.txt"), "notes content", false},
                               {QStringLiteral("/d/plan.kwb"), "plan content", true}};
    for (const Case& c : cases) {
        const QString fileId = md5Hex(c.content).toUpper();
        const QString tpl = ExtractFileName(c.path) + QStringLiteral(".xsl");
        int32_t ver = remoteFile(c.path, c.content);
        if (c.sameContent) {
            // In step already, with no metadata yet (as a first synchronisation finds it).
            writeFile(root + c.path, c.content);
            TFileIndex row;
            row.Path = c.path;
            row.FileId = md5Hex(c.content);
            row.Size = c.content.size();
            row.DataVer = ver;
            queue.UpdateFileIndex(c.path, row);
        }
        putMetaObject(cloud, QStringLiteral("meta/") + fileId);
        putMetaObject(cloud, QStringLiteral("template/") + tpl);
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("1"), QJsonObject{{QStringLiteral("Name"), c.path},
                                                                        {QStringLiteral("MetaType"), QStringLiteral("data")},
                                                                        {QStringLiteral("TemplateId"), tpl},
                                                                        {QStringLiteral("MetaId"), fileId}}}})
                .toJson(QJsonDocument::Compact));
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), c.path,
                     QStringLiteral("--text"), text});
        ++ver;
        TFileIndex rec;
        rec.Path = c.path;
        rec.FileId = md5Hex(c.content);
        rec.Size = c.content.size();
        rec.DataVer = ver;
        queue.AddTask(c.sameContent ? taFileMeta : taDownload, rec, true);
        for (int pass = 0; pass < 6 && queue.TaskCount() > 0; ++pass)
            thread->RunPass();
        EXPECT_EQ(queue.TaskCount(), 0) << c.path.toStdString();
        EXPECT_EQ(readFile(SharedFileName(work, QStringLiteral("meta/") + fileId)), (QStringLiteral("meta/") + fileId).toUtf8())
            << c.path.toStdString();
        EXPECT_EQ(readFile(SharedFileName(work, QStringLiteral("template/") + tpl)), (QStringLiteral("template/") + tpl).toUtf8())
            << c.path.toStdString();
    }
}

TEST(MetaDataRecord, ItemsAreKeptByKindInMemberOrder)
{
    const auto items = ReadMetaDataItems(QStringLiteral(
        R"({"z":{"Name":"a","MetaType":"Report"},"b":"text","a":{"Name":"b","MetaType":"other"},)"
        R"("c":{"Name":"c","MetaType":"IMAGE","MetaId":"M","TemplateId":"T","Meta":"x"},"d":{"Name":"cut)"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->Name, QStringLiteral("a"));
    EXPECT_EQ(items[1]->Name, QStringLiteral("c"));
    EXPECT_EQ(items[1]->MetaId, QStringLiteral("M"));
    EXPECT_EQ(items[1]->TemplateId, QStringLiteral("T"));
    EXPECT_TRUE(ReadMetaDataItems(QStringLiteral("{}")).empty());
    EXPECT_TRUE(ReadMetaDataItems(QString()).empty());
}

TEST(MetaDataRecord, BinaryAndXmlForms)
{
    TMetaData m;
    m.Name = QStringLiteral("n");
    m.MetaType = QStringLiteral("data");
    m.TemplateId = QStringLiteral("t");
    m.Meta = QStringLiteral("<x/>");
    m.MetaId = QStringLiteral("id");
    TMemoryStream s;
    m.SaveToStream(s);
    TDataPacket base;
    TMemoryStream b;
    base.SaveToStream(b);
    // The base record, then the five texts in field order (int16 length, bytes, zero).
    QByteArray tail;
    for (const char* v : {"n", "data", "t", "<x/>", "id"}) {
        const QByteArray bytes(v);
        tail.append(char(bytes.size())).append('\0').append(bytes).append('\0');
    }
    const QByteArray all(static_cast<const char*>(s.Memory()), static_cast<int>(s.Size()));
    EXPECT_EQ(all, QByteArray(static_cast<const char*>(b.Memory()), static_cast<int>(b.Size())) + tail);
    s.SetPosition(0);
    TMetaData back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Meta, m.Meta);
    EXPECT_EQ(back.MetaId, m.MetaId);
    TMetaData x;
    x.SetXMLText(m.XMLText());
    EXPECT_EQ(x.Name, m.Name);
    EXPECT_EQ(x.Meta, m.Meta);
    EXPECT_TRUE(m.XMLText().contains(QStringLiteral("<MetaType>data</MetaType>")));
    TMetaData copy;
    copy.AssignFrom(&m);
    EXPECT_EQ(copy.TemplateId, m.TemplateId);
    copy.Clear();
    EXPECT_TRUE(copy.Name.isEmpty() && copy.MetaId.isEmpty());
}

} // namespace

namespace {

// A client killed (SIGKILL) in the middle of a transfer leaves its task taken;
// after the restart (the sign-in resets taken tasks) the task completes, with
// no truncated file at a final name and no local edit lost.
TEST_F(TaskThreadTest, KilledMidTransferAndRestartedCompletes)
{
    const QByteArray content(300000, 'd');
    const int32_t ver = remoteFile(QStringLiteral("/dl.bin"), content);
    queueDownload(QStringLiteral("/dl.bin"), content, ver);
    queueUpload(QStringLiteral("/up.txt"), "local edit to keep");
    thread.reset();
    // A client that stalls in a transfer (the store holds the answer back) and is killed there.
    const auto killedInTransfer = [&](const QString& method) {
        cloud.SetFault(method, QStringLiteral("delay"), QStringLiteral("4000"), 1);
        queue.ResetTasks();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRFSTaskThread worker(1000);
            worker.SetSvrUrl(cloud.RfsUrl());
            worker.SetRootDir(root);
            worker.SetTmpDir(work);
            worker.SetSettleTime(0);
            worker.RunPass();
            ::_exit(0);
        }
        ::usleep(1500 * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
    };
    // The download is queued first: the first client dies inside it.
    killedInTransfer(QStringLiteral("GET"));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/dl.bin")));
    EXPECT_EQ(readFile(root + QStringLiteral("/up.txt")), "local edit to keep");
    // The second one finishes the download and dies inside the upload.
    killedInTransfer(QStringLiteral("PUT"));
    EXPECT_EQ(readFile(root + QStringLiteral("/dl.bin")), content);
    EXPECT_EQ(readFile(root + QStringLiteral("/up.txt")), "local edit to keep");
    EXPECT_EQ(queue.TaskCount(), 1);

    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
    queue.ResetTasks();
    thread = std::make_unique<TRFSTaskThread>(1000);
    thread->SetSvrUrl(cloud.RfsUrl());
    thread->SetRootDir(root);
    thread->SetTmpDir(work);
    thread->SetSettleTime(0);
    thread->RunPass();
    EXPECT_EQ(queue.TaskCount(), 0);
    EXPECT_EQ(readFile(root + QStringLiteral("/dl.bin")), content);
    EXPECT_EQ(readFile(root + QStringLiteral("/up.txt")), "local edit to keep");
    EXPECT_EQ(rfs->GetFileAttrib(token, QStringLiteral("/up.txt"))->FileId, md5Hex("local edit to keep"));
    EXPECT_EQ(queue.GetFileIndex(QStringLiteral("/up.txt"))->DataTag, 0);
}

} // namespace

namespace {

// The worker reports each pass to the main thread: the wait runs its events.
bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

} // namespace

// Files whose metadata the service cannot derive or never derives, with the
// worker running on its own: the drawings it cannot read (empty, cut short,
// not a drawing) get a record that names their content and says why, the
// kinds it never derives stop waiting, and all end in step within a minute.
// While they wait they are named for the tray, and every other upload goes
// as quickly as on an idle client.
TEST_F(TaskThreadTest, MetadataWaitsEndInStepAndHoldNoUploadBack)
{
    const QString sample = test_fixtures::fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!sample.isEmpty());
    const QByteArray drawing = readFile(sample);
    ASSERT_GT(drawing.size(), 8192);
    struct Kind {
        QString Path;
        QByteArray Content;
        bool Drawing;  // the service derives its kind
    };
    const QList<Kind> kinds = {
        {QStringLiteral("/图纸/空白.dwg"), QByteArray(), true},
        {QStringLiteral("/图纸/cut.dwg"), drawing.left(4096), true},
        {QStringLiteral("/图纸/not a drawing.DWG"), "not a drawing at all", true},
        {QStringLiteral("/预算/工程.KWB"), "cost file the service gives no record", false},
        {QStringLiteral("/预算/项目.iOqx"), "budget file the service gives no record", false},
    };
    thread->SetMetaUrl(cloud.BaseUrl() + QStringLiteral("/meta"));
    thread->StartEvent();
    for (const Kind& k : kinds)
        queueUpload(k.Path, k.Content);
    ASSERT_TRUE(waitFor([&] { return queue.TaskCount() == 0; }, 30000)) << queue.TaskCount();

    // One upload, queued as the full synchronisation queues it, until it is in step.
    const auto upload = [&](const QString& path) {
        QElapsedTimer t;
        t.start();
        queueUpload(path, path.toUtf8());
        const bool done = waitFor(
            [&] {
                auto row = queue.GetFileIndex(path);
                return row && row->DataTag == 0 && row->DataVer > 0;
            },
            30000);
        EXPECT_TRUE(done) << path.toStdString();
        return t.elapsed();
    };
    qint64 idle = 0;
    for (int i = 0; i < 3; ++i)
        idle = std::max(idle, upload(QStringLiteral("/idle%1.txt").arg(i)));

    // The periodic refresh queues the follow-ups that wait on the service.
    QElapsedTimer since;
    since.start();
    TFileIndex refresh;
    refresh.Path = QStringLiteral("/");
    queue.AddTask(taRefreshMeta, refresh, false);
    ASSERT_TRUE(waitFor([&] { return queue.FindTask(*queue.GetFileIndex(QStringLiteral("/预算/工程.KWB")), taMetaFollowUp); },
                        10000));
    for (int i = 0; i < 6; ++i) {
        const qint64 took = upload(QStringLiteral("/later%1.txt").arg(i));
        EXPECT_LE(took, idle + 2500) << "upload " << i << " while metadata waits; idle " << idle;
        QTest::qWait(400);
    }

    EXPECT_TRUE(waitFor([&] { return queue.TaskCount() == 0; }, std::max<int>(0, 60000 - int(since.elapsed()))))
        << queue.TaskCount() << " tasks left after " << since.elapsed() << " ms";
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.Path.toStdString());
        auto row = queue.GetFileIndex(k.Path);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->DataTag, 0);
        const QString meta = queue.GetFileMetaData(k.Path);
        if (!k.Drawing) {
            EXPECT_EQ(meta, QStringLiteral("{}"));
            continue;
        }
        // The record names this content and says why there is no drawing.
        EXPECT_TRUE(meta.contains(md5Hex(k.Content), Qt::CaseInsensitive)) << meta.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(meta.toUtf8()).object();
        ASSERT_EQ(record.size(), 1) << meta.toStdString();
        const QJsonObject item = record.begin()->toObject();
        EXPECT_EQ(item.value(QStringLiteral("MetaType")).toString(), QStringLiteral("DwgCache"));
        EXPECT_TRUE(item.value(QStringLiteral("Meta")).toString().isEmpty());
        const QString why = item.value(QStringLiteral("Error")).toString();
        EXPECT_FALSE(why.isEmpty()) << meta.toStdString();
        if (k.Content.isEmpty())
            EXPECT_TRUE(why.contains(QStringLiteral("空"))) << why.toStdString();
    }
}
