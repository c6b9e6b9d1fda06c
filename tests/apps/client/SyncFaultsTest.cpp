// Synchronisation under trouble, against korvane-cloud: a second device
// writing the same account, the service's fault commands, transfers cut or
// held, and the sync engine killed (SIGKILL) and started again. Every case
// ends with both sides byte-exact and no version of a file lost.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "DateUtils.h"
#include "FullSynchronize.h"
#include "HttpFileTransfer.h"
#include "LocalFileDb.h"
#include "MemoryLog.h"
#include "RFSTaskThread.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UnitDrawAttrib.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace ClientTest;

// Every file below root by cloud path, with its content.
QMap<QString, QByteArray> localTree(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(file.mid(root.size()), readFile(file));
    }
    return out;
}

// Bytes that differ at every position between two versions.
QByteArray content(char tag, int size)
{
    QByteArray b(size, tag);
    for (int i = 0; i < size; i += 97)
        b[i] = static_cast<char>('a' + (i / 97) % 26);
    return b;
}

class SyncFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
        login.UserId = QStringLiteral("alice");
        login.Token = token;
        SetCurrentLogin(&login);
        root = TestEnv::Root() + QStringLiteral("/Cloud");
        work = TestEnv::Root() + QStringLiteral("/work");
        QDir().mkpath(root);
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/nimbra.INI"));
        db.OpenUserDb(QStringLiteral("alice"));
        rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        other = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        StartEngine();
    }
    void TearDown() override
    {
        thread.reset();
        SetCurrentLogin(nullptr);
    }

    // The sync engine of this device: its task thread and full synchronisation.
    void StartEngine()
    {
        thread = std::make_unique<TRFSTaskThread>(1000);
        thread->SetSvrUrl(cloud.RfsUrl());
        thread->SetRootDir(root);
        thread->SetTmpDir(work);
        // Files are sent as found here; waiting for a file to be written has tests of its own.
        thread->SetSettleTime(0);
        thread->SetRetryPolicy(10, 0, 0);
        sync = std::make_unique<TFullSynchronizer>(db, *rfs, root);
        sync->SetLogin(&login);
        sync->OnLog = [this](const QString& line) { log << line; };
    }

    // Runs the task thread until the queue is empty or passes are used up.
    void drain(int passes = 6)
    {
        for (int i = 0; i < passes && db.TaskCount() > 0; ++i)
            thread->RunPass();
    }

    // Full synchronisations and passes until a synchronisation queues nothing.
    void settle(int rounds = 8)
    {
        for (int i = 0; i < rounds; ++i) {
            sync->SynchronizeFiles();
            if (db.TaskCount() == 0)
                return;
            drain();
        }
        ADD_FAILURE() << "not in step: " << log.join(u'\n').toStdString();
    }

    // The second device writes a file of the same account; returns its version.
    int32_t otherWrites(const QString& path, const QByteArray& data)
    {
        return putRemoteFile(*other, token, path, data);
    }

    // The content the service holds for a path; "<missing>" when none.
    QByteArray remoteContent(const QString& path)
    {
        auto list = other->GetFileList(token, path, 0, 0);
        if (!list || !list->Find(path))
            return "<missing>";
        const QString url = other->GetDownLoadUrl(token, path, 0);
        const QString file = TestEnv::Root() + QStringLiteral("/fetched.bin");
        QFile::remove(file);
        if (!DownloadFileEx(url, file, false, nullptr, 0))
            return "<failed>";
        return readFile(file);
    }

    QMap<QString, QByteArray> remoteTree()
    {
        QMap<QString, QByteArray> out;
        auto list = other->GetFileList(token, QStringLiteral("/"), 0, 0);
        for (int i = 0; list && i < list->Count(); ++i)
            if (!list->Items(i)->IsDir())
                out.insert(list->Items(i)->Path, remoteContent(list->Items(i)->Path));
        return out;
    }

    // Both sides hold the same files, byte for byte.
    void expectInStep()
    {
        const auto local = localTree(root);
        const auto remote = remoteTree();
        EXPECT_EQ(local.keys(), remote.keys());
        for (auto it = local.begin(); it != local.end(); ++it)
            EXPECT_TRUE(remote.value(it.key()) == it.value()) << it.key().toStdString();
    }

    // A pass of the task thread while the service holds its first answer of
    // method (a call or PUT/GET) for 1.5 s; during runs after waitMs, while
    // the answer is held.
    void passWhileHeld(const QString& method, int waitMs, const std::function<void()>& during)
    {
        cloud.SetFault(method, QStringLiteral("delay"), QStringLiteral("1500"), 1);
        std::thread pass([this] { thread->RunPass(); });
        // Joined however during() ends: a call of it that throws is then the
        // test's failure, not an abort that leaves the service running.
        struct Joined {
            std::thread& t;
            ~Joined() { t.join(); }
        } joined{pass};
        QThread::msleep(static_cast<unsigned long>(waitMs));
        during();
    }

    // The conflict copies of a file in the cloud folder.
    QStringList conflictCopies(const QString& folder, const QString& stem)
    {
        return QDir(root + folder).entryList({stem + QStringLiteral(" (冲突 *")}, QDir::Files);
    }

    CloudProcess cloud;
    TLoginResult login;
    QString token, root, work;
    TLocalFileDb db;
    std::unique_ptr<TRFSServiceClient> rfs, other;
    std::unique_ptr<TRFSTaskThread> thread;
    std::unique_ptr<TFullSynchronizer> sync;
    QStringList log;
};

// A download killed after its body was complete finishes from the partial
// file instead of asking for a range past the end.
TEST_F(SyncFaults, CompletePartialDownloadIsInstalled)
{
    const QByteArray v1 = content('p', 300000);
    otherWrites(QStringLiteral("/p.bin"), v1);
    // The body is cut half-way: a partial file stays in the work folder.
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    sync->SynchronizeFiles();
    thread->RunPass();
    ASSERT_EQ(db.TaskCount(), 1);
    QStringList partials = QDir(work).entryList({QStringLiteral("*.partial")}, QDir::Files);
    ASSERT_EQ(partials.size(), 1);
    // The rest arrived just before the kill.
    writeFile(work + QLatin1Char('/') + partials[0], v1);
    thread.reset();
    db.ResetTasks();
    StartEngine();
    drain(2);
    EXPECT_EQ(db.TaskCount(), 0);
    EXPECT_EQ(readFile(root + QStringLiteral("/p.bin")), v1);
    // A partial file longer than the object is of no use: the download starts again.
    otherWrites(QStringLiteral("/p.bin"), content('q', 1000));
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    thread->RunPass();
    partials = QDir(work).entryList({QStringLiteral("*.partial")}, QDir::Files);
    ASSERT_EQ(partials.size(), 1);
    writeFile(work + QLatin1Char('/') + partials[0], content('q', 5000));
    drain(2);
    EXPECT_EQ(readFile(root + QStringLiteral("/p.bin")), content('q', 1000));
    settle();
    expectInStep();
}

// A task that keeps failing is never dropped: after a restart it runs again
// and the file arrives; the files that keep failing are counted for the tray.
TEST_F(SyncFaults, FailingTaskIsNeverGivenUp)
{
    writeFile(root + QStringLiteral("/stubborn.txt"), "must arrive");
    cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("error"), QStringLiteral("-9 busy"), 12);
    sync->SynchronizeFiles();
    for (int i = 0; i < 12; ++i) {
        thread->RunPass();
        db.ResetTasks();
    }
    EXPECT_EQ(db.TaskCount(), 1);
    EXPECT_EQ(remoteContent(QStringLiteral("/stubborn.txt")), "<missing>");
    // Restart: the task is taken again and the file uploads.
    thread.reset();
    db.ResetTasks();
    StartEngine();
    drain(2);
    EXPECT_EQ(db.TaskCount(), 0);
    EXPECT_EQ(remoteContent(QStringLiteral("/stubborn.txt")), "must arrive");
    settle();
    expectInStep();
}

// A task waiting out a long pause after failures runs at once when its
// file is edited: the synchronisation gives it a fresh start.
TEST_F(SyncFaults, EditRetriesAFailingTaskAtOnce)
{
    thread->SetRetryPolicy(1, 600000, 600000);
    writeFile(root + QStringLiteral("/later.txt"), "first");
    cloud.SetFault(QStringLiteral("StartUpload"), QStringLiteral("error"), QStringLiteral("-9 busy"), 1);
    sync->SynchronizeFiles();
    thread->RunPass();
    EXPECT_EQ(thread->FailingCount(), 1);
    thread->RunPass();
    EXPECT_EQ(db.TaskCount(), 1);  // held back by its pause
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/later.txt"), "second, edited");
    sync->SynchronizeFiles();
    thread->RunPass();
    EXPECT_EQ(db.TaskCount(), 0);
    EXPECT_EQ(remoteContent(QStringLiteral("/later.txt")), "second, edited");
}

// The client's own download of v2 finishing after the other device saved v3
// is no local edit: v3 arrives and stays on the service.
TEST_F(SyncFaults, OwnDownloadIsNoLocalEdit)
{
    otherWrites(QStringLiteral("/s.txt"), "v1");
    settle();
    otherWrites(QStringLiteral("/s.txt"), "v2");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    // The store holds the answer of v2 back while the other device saves v3.
    passWhileHeld(QStringLiteral("GET"), 300, [&] { otherWrites(QStringLiteral("/s.txt"), "v3"); });
    EXPECT_EQ(readFile(root + QStringLiteral("/s.txt")), "v2");
    QThread::msleep(1100);
    settle();
    EXPECT_EQ(remoteContent(QStringLiteral("/s.txt")), "v3");
    EXPECT_EQ(readFile(root + QStringLiteral("/s.txt")), "v3");
    expectInStep();
}

// A remote write that gets its version while the client's own upload runs
// is listed at the next synchronisation.
TEST_F(SyncFaults, OwnUploadHidesNoRemoteChange)
{
    otherWrites(QStringLiteral("/base.txt"), "base");
    settle();
    writeFile(root + QStringLiteral("/mine.txt"), "mine");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    // The upload's PUT is held; meanwhile the other device writes.
    passWhileHeld(QStringLiteral("PUT"), 500, [&] { otherWrites(QStringLiteral("/theirs.txt"), "theirs"); });
    ASSERT_EQ(db.TaskCount(), 0);
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/theirs.txt")), "theirs");
    expectInStep();
}

// An HTML page answering a download is no file: the old copy stays and the
// download is tried again.
TEST_F(SyncFaults, HtmlAnswerIsNeverInstalled)
{
    otherWrites(QStringLiteral("/h.txt"), "good v1");
    settle();
    otherWrites(QStringLiteral("/h.txt"), "good v2");
    sync->SynchronizeFiles();
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("html"), QString(), 1);
    thread->RunPass();
    EXPECT_EQ(readFile(root + QStringLiteral("/h.txt")), "good v1");
    EXPECT_EQ(db.TaskCount(), 1);
    drain(2);
    EXPECT_EQ(readFile(root + QStringLiteral("/h.txt")), "good v2");
    settle();
    expectInStep();
}

// A download resumed after the file changed on the service never mixes the
// two versions, with or without the checksum header.
TEST_F(SyncFaults, ResumeNeverMixesVersions)
{
    const QByteArray v1 = content('1', 400000);
    const QByteArray v2 = content('2', 400000);
    otherWrites(QStringLiteral("/big.bin"), v1);
    sync->SynchronizeFiles();
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("cut"), QString(), 1);
    thread->RunPass();
    ASSERT_EQ(db.TaskCount(), 1);
    otherWrites(QStringLiteral("/big.bin"), v2);
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("nocrc"));
    drain(3);
    EXPECT_TRUE(readFile(root + QStringLiteral("/big.bin")) == v2);
    settle();
    EXPECT_TRUE(remoteContent(QStringLiteral("/big.bin")) == v2);
    expectInStep();
}

// A local edit made while its file downloads is kept as a conflict copy
// beside the downloaded version, and uploaded.
TEST_F(SyncFaults, EditDuringDownloadIsKept)
{
    otherWrites(QStringLiteral("/d/e.txt"), "v1");
    settle();
    otherWrites(QStringLiteral("/d/e.txt"), "remote v2");
    sync->SynchronizeFiles();
    passWhileHeld(QStringLiteral("GET"), 500, [&] { writeFile(root + QStringLiteral("/d/e.txt"), "my edit"); });
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/d/e.txt")), "remote v2");
    const QStringList copies = conflictCopies(QStringLiteral("/d"), QStringLiteral("e"));
    ASSERT_EQ(copies.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(copies[0].endsWith(QStringLiteral(".txt")));
    EXPECT_EQ(readFile(root + QStringLiteral("/d/") + copies[0]), "my edit");
    expectInStep();
}

// A download killed after it moved its file into place, before it could
// record it, finds that file again as its own and not as a local edit, also
// when the service moved on meanwhile.
TEST_F(SyncFaults, DownloadKilledAfterTheMoveIsNoLocalEdit)
{
    otherWrites(QStringLiteral("/k.txt"), "v1");
    settle();
    otherWrites(QStringLiteral("/k.txt"), "v2");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    // The killed attempt found v3 on the service, noted it and moved it in.
    otherWrites(QStringLiteral("/k.txt"), "v3");
    {
        std::unique_ptr<TFileIndex> task = db.GetNextTask();
        ASSERT_TRUE(task);
        db.SetTaskFileId(task->ID(), QString::fromLatin1(QCryptographicHash::hash("v3", QCryptographicHash::Md5).toHex()));
        db.ResetTasks();
    }
    writeFile(root + QStringLiteral("/k.txt"), "v3");
    otherWrites(QStringLiteral("/k.txt"), "v4");
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/k.txt")), "v4");
    EXPECT_TRUE(conflictCopies(QStringLiteral("/"), QStringLiteral("k")).isEmpty()) << log.join(u'\n').toStdString();
    expectInStep();
}

// A service call or transfer that is held fails after the time-out, and the
// next attempt goes through.
TEST_F(SyncFaults, HeldAnswersTimeOut)
{
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("NetTimeOut"), 1000);
    thread.reset();
    rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
    StartEngine();
    otherWrites(QStringLiteral("/t.txt"), "timely");
    cloud.SetFault(QStringLiteral("GetFileList"), QStringLiteral("delay"), QStringLiteral("8000"), 1);
    QElapsedTimer clock;
    clock.start();
    sync->SynchronizeFiles();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(db.TaskCount(), 0);
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    cloud.SetFault(QStringLiteral("GET"), QStringLiteral("delay"), QStringLiteral("8000"), 1);
    clock.restart();
    thread->RunPass();
    EXPECT_LT(clock.elapsed(), 5000);
    drain(2);
    EXPECT_EQ(readFile(root + QStringLiteral("/t.txt")), "timely");
}

// Both sides edited: the remote version takes the name, the local edit is
// kept beside it as a conflict copy and uploaded. An edit beats a delete on
// the other side, either way round.
TEST_F(SyncFaults, NoEditIsLost)
{
    otherWrites(QStringLiteral("/both.txt"), "v1");
    otherWrites(QStringLiteral("/deleted-here.txt"), "v1");
    otherWrites(QStringLiteral("/deleted-there.txt"), "v1");
    settle();
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/both.txt"), "local edit");
    otherWrites(QStringLiteral("/both.txt"), "remote edit");
    QFile::remove(root + QStringLiteral("/deleted-here.txt"));
    otherWrites(QStringLiteral("/deleted-here.txt"), "remote edit of a file deleted here");
    writeFile(root + QStringLiteral("/deleted-there.txt"), "local edit of a file deleted there");
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/deleted-there.txt")), 1);
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/both.txt")), "remote edit");
    const QStringList copies = conflictCopies(QString(), QStringLiteral("both"));
    ASSERT_EQ(copies.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^both \\(冲突 \\d{4}-\\d\\d-\\d\\d \\d{6}\\)\\.txt$"))
                    .match(copies[0])
                    .hasMatch())
        << copies[0].toStdString();
    EXPECT_EQ(readFile(root + QLatin1Char('/') + copies[0]), "local edit");
    EXPECT_EQ(readFile(root + QStringLiteral("/deleted-here.txt")), "remote edit of a file deleted here");
    EXPECT_EQ(remoteContent(QStringLiteral("/deleted-there.txt")), "local edit of a file deleted there");
    expectInStep();
}

// An edit in place that keeps the size and sets the modification time back
// is sent all the same: its change time moved, which no program sets back.
// A change of the file's rights alone sends nothing.
TEST_F(SyncFaults, AnEditInPlaceWithItsTimeSetBackIsSent)
{
    const QString file = root + QStringLiteral("/same.bin");
    writeFile(file, "aaaaaaaa");
    settle();
    ASSERT_EQ(remoteContent(QStringLiteral("/same.bin")), "aaaaaaaa");
    const int32_t ver = remoteVersion(*other, token, QStringLiteral("/same.bin"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    settle();
    EXPECT_EQ(remoteVersion(*other, token, QStringLiteral("/same.bin")), ver) << "sent for its rights alone";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "bbbb", 4, 0), 4);
    ::close(fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    settle();
    EXPECT_EQ(remoteContent(QStringLiteral("/same.bin")), "bbbbaaaa");
    expectInStep();
}

// A folder deleted here takes with it only what nobody edited elsewhere.
TEST_F(SyncFaults, FolderDeletedHereKeepsAFileEditedThere)
{
    otherWrites(QStringLiteral("/f/a.txt"), "a");
    otherWrites(QStringLiteral("/f/b.txt"), "b");
    settle();
    ASSERT_TRUE(QDir(root + QStringLiteral("/f")).removeRecursively());
    otherWrites(QStringLiteral("/f/b.txt"), "b edited there");
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/f/b.txt")), "b edited there");
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/f/a.txt")));
    EXPECT_EQ(remoteContent(QStringLiteral("/f/a.txt")), "<missing>");
    expectInStep();
}

// An edit queued for upload never overwrites a remote version written after
// the synchronisation decided on the upload.
// A folder deleted here whose removal on the service fails for a while
// (an error answer, a refused call) is removed once the service answers
// again; it does not come back from the service.
TEST_F(SyncFaults, AFolderDeleteTheServiceFailsIsTriedAgain)
{
    for (const char* f : {"/old/a.txt", "/old/sub/b.txt"})
        writeFile(root + QLatin1String(f), f);
    settle();
    ASSERT_TRUE(QDir(root + QStringLiteral("/old")).removeRecursively());
    for (const char* kind : {"status500", "error"}) {
        SCOPED_TRACE(kind);
        cloud.SetFault(QStringLiteral("RemoveDir"), QLatin1String(kind),
                       QString::fromLatin1(kind) == QLatin1String("error") ? QStringLiteral("-1 busy") : QString(), 2);
        sync->SynchronizeFiles();
        drain();
    }
    settle();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/old")));
    auto list = other->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    for (const char* gone : {"/old/", "/old/sub/", "/old/a.txt", "/old/sub/b.txt"})
        EXPECT_FALSE(list->Find(QLatin1String(gone))) << gone;
}

// A folder deleted here whose files' deletes the service refused for a
// while (so that it answered the folder's delete "not empty"): the folder
// goes once its files are gone; it comes back on neither side.
TEST_F(SyncFaults, AFolderWhoseFileDeletesWereRefusedGoesOnceTheyAreThrough)
{
    for (const char* f : {"/gone/a.txt", "/gone/sub/b.txt", "/stays.txt"})
        writeFile(root + QLatin1String(f), f);
    settle();
    ASSERT_TRUE(QDir(root + QStringLiteral("/gone")).removeRecursively());
    cloud.SetFault(QStringLiteral("DeleteFile"), QStringLiteral("error"), QStringLiteral("-1 refused"), 3);
    settle();
    settle();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/gone"))) << log.join(u'\n').toStdString();
    auto list = other->GetFileList(token, QStringLiteral("/"), 0, 0);
    ASSERT_TRUE(list);
    for (const char* gone : {"/gone/", "/gone/sub/", "/gone/a.txt", "/gone/sub/b.txt"})
        EXPECT_FALSE(list->Find(QLatin1String(gone))) << gone;
    EXPECT_TRUE(list->Find(QStringLiteral("/stays.txt")));
    expectInStep();
}

TEST_F(SyncFaults, QueuedUploadNeverOverwritesALaterRemoteEdit)
{
    otherWrites(QStringLiteral("/q.txt"), "v1");
    settle();
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/q.txt"), "local edit");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    otherWrites(QStringLiteral("/q.txt"), "remote edit");
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/q.txt")), "remote edit");
    const QStringList copies = conflictCopies(QString(), QStringLiteral("q"));
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(root + QLatin1Char('/') + copies[0]), "local edit");
    expectInStep();
}

// The other device saves while this upload's PUT is held on its connection:
// the service tells it the file is being saved elsewhere and it asks again.
// Its save then lands either on top of this upload (which this device then
// downloads) or, when it asked in the moment between this PUT's answer and
// its completion, before it (this device's edit is kept as a conflict copy).
// Either way nothing is lost and the other save keeps the name.
TEST_F(SyncFaults, SaveElsewhereDuringAnUploadIsKept)
{
    const int32_t first = otherWrites(QStringLiteral("/u.txt"), "v1");
    settle();
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/u.txt"), "local edit");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    int32_t theirs = 0;
    passWhileHeld(QStringLiteral("PUT"), 500, [&] { theirs = otherWrites(QStringLiteral("/u.txt"), "their save"); });
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/u.txt")), "their save");
    EXPECT_EQ(remoteContent(QStringLiteral("/u.txt")), "their save");
    const QStringList copies = conflictCopies(QString(), QStringLiteral("u"));
    if (theirs == first + 2) {
        EXPECT_TRUE(copies.isEmpty()) << copies.join(u',').toStdString();
    } else {
        EXPECT_EQ(theirs, first + 1);
        ASSERT_EQ(copies.size(), 1) << log.join(u'\n').toStdString();
        EXPECT_EQ(readFile(root + QLatin1Char('/') + copies[0]), "local edit");
    }
    expectInStep();
}

// The other device saves twice while the download of its first save is
// held: the synchronisation that skips the busy row lists again next time,
// so the local file reaches the last save at the next synchronisation.
TEST_F(SyncFaults, SavesDuringAHeldDownloadAllArrive)
{
    otherWrites(QStringLiteral("/g.txt"), "v1");
    settle();
    otherWrites(QStringLiteral("/g.txt"), "v2");
    sync->SynchronizeFiles();
    ASSERT_EQ(db.TaskCount(), 1);
    passWhileHeld(QStringLiteral("GET"), 300, [&] {
        otherWrites(QStringLiteral("/g.txt"), "v3");
        otherWrites(QStringLiteral("/g.txt"), "v4");
        // Runs while the download is pending: the row is left alone.
        sync->SynchronizeFiles();
    });
    ASSERT_EQ(db.TaskCount(), 0);
    EXPECT_EQ(readFile(root + QStringLiteral("/g.txt")), "v2");
    // One synchronisation and its tasks.
    sync->SynchronizeFiles();
    drain();
    EXPECT_EQ(readFile(root + QStringLiteral("/g.txt")), "v4");
    expectInStep();
}

// A file whose metadata reads "{}" stores it and is not asked for again.
TEST_F(SyncFaults, EmptyMetadataIsStored)
{
    writeFile(root + QStringLiteral("/plain.txt"), "no metadata");
    settle();
    for (int i = 0; i < 2; ++i) {
        TFileIndex refresh;
        refresh.Path = QStringLiteral("/");
        db.AddTask(taRefreshMeta, refresh, false);
        drain(1);
    }
    const QList<QByteArray> asked = cloud.Admin({QStringLiteral("requests"), QStringLiteral("GetFileMeta")})
                                        .split('\n');
    // The first refresh asks; the second finds nothing open.
    EXPECT_EQ(asked.size() - 1, 1);
    TFileIndexList open;
    db.ListFileIndex(QStringLiteral("/"), open, true);
    EXPECT_EQ(open.Count(), 0);
}

// A drawing-cache fingerprint from the service names files: only 32
// hexadecimal digits are taken.
TEST_F(SyncFaults, DrawingCacheFingerprintMustBeHex)
{
    thread->SetMetaUrl(cloud.BaseUrl() + QStringLiteral("/meta"));
    const struct {
        const char* fingerprint;
        bool taken;
    } cases[] = {{"0123456789abcdef0123456789ABCDEF", true},
                 {"../../../../escape", false},
                 {"AB12", false},
                 {"0123456789abcdef0123456789abcdeg", false},
                 {"0123456789abcdef0123456789abcdef0", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        const QString path = QStringLiteral("/f%1.dwg").arg(n++);
        const QByteArray data = "drawing " + QByteArray::number(n);
        otherWrites(path, data);
        DrawMeta::TDrawAttrib drawing;
        drawing.Fingerprint = QString::fromLatin1(c.fingerprint);
        QJsonObject cache{{QStringLiteral("Name"), QStringLiteral("plan")},
                          {QStringLiteral("MetaType"), QStringLiteral("DwgCache")},
                          {QStringLiteral("MetaId"), md5Hex(data)},
                          {QStringLiteral("Meta"), drawing.XMLText()}};
        cloud.Admin({QStringLiteral("meta"), QStringLiteral("derive"), QStringLiteral("alice"), path,
                     QStringLiteral("--text"),
                     QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("1"), cache}}).toJson(QJsonDocument::Compact))});
        TFileIndex rec;
        rec.Path = path;
        rec.FileId = md5Hex(data);
        writeFile(root + path, data);
        db.AddTask(taMetaFollowUp, rec, false);
        int cacheTasks = 0;
        while (auto t = db.GetNextTask()) {
            if (t->DataTag == taMetaFile && t->FileId.startsWith(QStringLiteral("QzDwgViewer")))
                ++cacheTasks;
            if (t->DataTag == taMetaFollowUp)
                thread->RunTask(*t);
            else
                db.DeleteTask(*t);
        }
        EXPECT_EQ(cacheTasks, c.taken ? 4 : 0);
    }
}

// The sync engine killed (SIGKILL) at random points of a mixed upload and
// download of a few hundred files while the other device writes and the user
// edits - at least 20 times, and until the killed engines together moved most
// files both ways: it ends in step, byte-exact on both sides, with no task
// stuck and the last version of every file kept. How many lives that takes
// depends on the machine's speed; an engine that loses its progress at each
// kill never gets there within the bound.
TEST_F(SyncFaults, KillLoopEndsInStep)
{
    QRandomGenerator rnd(20261213);
    const auto sized = [&rnd](const QByteArray& seed) {
        // Mostly small files, some large enough to be killed in transfer.
        const int size = rnd.bounded(8) == 0 ? 150000 + rnd.bounded(150000) : 100 + rnd.bounded(6000);
        QByteArray b = seed;
        while (b.size() < size)
            b += seed;
        return b.left(size);
    };
    QMap<QString, QByteArray> mine, theirs;
    for (int i = 0; i < 150; ++i) {
        const QString path = QStringLiteral("/mine/%1/m%2.dat").arg(i % 7).arg(i);
        mine.insert(path, sized(path.toUtf8() + " v0 "));
        writeFile(root + path, mine[path]);
    }
    for (int i = 0; i < 150; ++i) {
        const QString path = QStringLiteral("/theirs/%1/t%2.dat").arg(i % 5).arg(i);
        theirs.insert(path, sized(path.toUtf8() + " v0 "));
        otherWrites(path, theirs[path]);
    }
    thread.reset();

    // Files that went each way so far: mine on the service, theirs here.
    int sent = 0, fetched = 0;
    const auto count = [&] {
        sent = fetched = 0;
        auto sofar = other->GetFileList(token, QStringLiteral("/"), 0, 0);
        for (const QString& path : mine.keys())
            sent += sofar && sofar->Find(path) ? 1 : 0;
        for (const QString& path : theirs.keys())
            fetched += QFile::exists(root + path) ? 1 : 0;
    };
    QElapsedTimer loop;
    loop.start();
    int kills = 0;
    for (int kill = 0; kill < 20 || ((sent <= 100 || fetched <= 100) && loop.elapsed() < 120000); ++kill) {
        db.ResetTasks();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TLocalFileDb childDb(QStringLiteral("alice"));
            TRFSServiceClient childRfs(cloud.RfsUrl());
            TRFSTaskThread worker(1000);
            worker.SetSvrUrl(cloud.RfsUrl());
            worker.SetRootDir(root);
            worker.SetTmpDir(work);
            worker.SetSettleTime(0);
            worker.SetRetryPolicy(10, 0, 0);
            TFullSynchronizer childSync(childDb, childRfs, root);
            childSync.SetLogin(&login);
            for (;;) {
                childSync.SynchronizeFiles();
                worker.RunPass();
            }
        }
        // Both sides write while the engine runs.
        ::usleep(static_cast<useconds_t>(50000 + rnd.bounded(250000)));
        for (int w = 0; w < 3; ++w) {
            const QString path = theirs.keys().at(rnd.bounded(theirs.size()));
            theirs[path] = sized(path.toUtf8() + " their edit " + QByteArray::number(kill * 10 + w) + ' ');
            otherWrites(path, theirs[path]);
        }
        const QString fresh = QStringLiteral("/theirs/new/n%1.dat").arg(kill);
        theirs.insert(fresh, sized(fresh.toUtf8()));
        otherWrites(fresh, theirs[fresh]);
        for (int w = 0; w < 2; ++w) {
            const QString path = mine.keys().at(rnd.bounded(mine.size()));
            mine[path] = sized(path.toUtf8() + " my edit " + QByteArray::number(kill * 10 + w) + ' ');
            writeFile(root + path, mine[path]);
        }
        ::usleep(static_cast<useconds_t>(rnd.bounded(400000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ++kills;
        count();
    }

    // The killed engines got far: files went both ways before the last start.
    EXPECT_GT(sent, 100) << kills << " kills";
    EXPECT_GT(fetched, 100) << kills << " kills";

    db.ResetTasks();
    StartEngine();
    settle(12);
    EXPECT_EQ(db.TaskCount(), 0);
    expectInStep();
    // The last version of every file, on both sides.
    const auto local = localTree(root);
    for (auto it = mine.begin(); it != mine.end(); ++it)
        EXPECT_TRUE(local.value(it.key()) == it.value()) << it.key().toStdString();
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
        EXPECT_TRUE(local.value(it.key()) == it.value()) << it.key().toStdString();
    // Nobody edited one file on both sides: no conflict copy is due.
    QStringList extra;
    for (const QString& path : local.keys())
        if (!mine.contains(path) && !theirs.contains(path))
            extra << path;
    EXPECT_TRUE(extra.isEmpty()) << extra.join(u'\n').toStdString();
    TFileIndexList rows;
    db.ListFileIndex(QStringLiteral("/"), rows, false);
    for (int i = 0; i < rows.Count(); ++i)
        EXPECT_EQ(rows.Items(i)->DataTag, 0) << rows.Items(i)->Path.toStdString();
}

// The home trash of the test's user.
QString homeTrash() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

// An info file as the trash lays it out, the time of deletion any.
void expectTrashInfo(const QString& infoFile, const QByteArray& encodedPath)
{
    const QByteArray text = readFile(infoFile);
    const QRegularExpression form(QStringLiteral("^\\[Trash Info\\]\\nPath=") +
                                  QRegularExpression::escape(QString::fromLatin1(encodedPath)) +
                                  QStringLiteral("\\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$"));
    EXPECT_TRUE(form.match(QString::fromUtf8(text)).hasMatch()) << infoFile.toStdString() << ":\n" << text.toStdString();
}

// A file and a folder the other device deleted go to the trash, the folder
// whole with its tree; the log names where each went.
TEST_F(SyncFaults, RemoteDeletesGoToTheTrashAFolderWhole)
{
    for (const char* f : {"/x.txt", "/y.txt", "/z.txt", "/w.txt", "/plan/a/b.txt", "/plan/c.txt"})
        writeFile(root + QLatin1String(f), f);
    settle();
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/x.txt")), 1);
    ASSERT_GT(other->RemoveDir(token, QStringLiteral("/plan/"), true), 0);
    log.clear();
    sync->SynchronizeFiles();

    const QString trash = homeTrash();
    EXPECT_EQ(entriesBelow(trash), (QStringList{"/files/", "/files/plan/", "/files/plan/a/", "/files/plan/a/b.txt",
                                                "/files/plan/c.txt", "/files/x.txt", "/info/", "/info/plan.trashinfo",
                                                "/info/x.txt.trashinfo"}));
    EXPECT_EQ(readFile(trash + QStringLiteral("/files/plan/a/b.txt")), "/plan/a/b.txt");
    const QByteArray base = QUrl::toPercentEncoding(QFileInfo(root).canonicalFilePath(), "/");
    expectTrashInfo(trash + QStringLiteral("/info/x.txt.trashinfo"), base + "/x.txt");
    expectTrashInfo(trash + QStringLiteral("/info/plan.trashinfo"), base + "/plan");
    const QString lines = log.join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("SynchronizeFiles: moved to the trash: /x.txt -> ") + trash +
                               QStringLiteral("/files/x.txt")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("SynchronizeFiles: moved to the trash: /plan/ -> ") + trash +
                               QStringLiteral("/files/plan")));
    for (const char* gone : {"/x.txt", "/plan/", "/plan/a/", "/plan/a/b.txt", "/plan/c.txt"})
        EXPECT_FALSE(db.GetFileIndex(QLatin1String(gone))) << gone;
    settle();
    expectInStep();
}

// One run that would remove most of the files in step removes none of them
// until the user says so. The rule, case by case: files in step, removed
// on the service, asked.
TEST_F(SyncFaults, MostOfTheFilesInStepGoneAtOnceWaitForTheUsersWord)
{
    struct Case {
        int Files;
        int Removed;
        bool Asked;
    };
    const Case cases[] = {{1, 1, false}, {3, 2, false}, {2, 2, true}, {4, 1, false},
                          {4, 4, true},  {6, 3, false}, {6, 4, true}, {7, 6, true}};
    int n = 0;
    for (const Case& c : cases) {
        const QString tag = QStringLiteral("/c%1-").arg(++n);
        SCOPED_TRACE(tag.toStdString());
        for (int i = 0; i < c.Files; ++i)
            writeFile(root + tag + QString::number(i), "in step");
        settle();
        for (int i = 0; i < c.Removed; ++i)
            ASSERT_EQ(other->DeleteFile(token, tag + QString::number(i)), 1);
        auto trashed = [&] {
            return QDir(homeTrash() + QStringLiteral("/files")).entryList({tag.mid(1) + u'*'}, QDir::Files).size();
        };
        log.clear();
        sync->SynchronizeFiles();
        EXPECT_EQ(!sync->WithheldRemovals().isEmpty(), c.Asked) << log.join(u'\n').toStdString();
        if (c.Asked) {
            EXPECT_EQ(sync->WithheldFiles(), c.Removed);
            EXPECT_EQ(trashed(), 0);
            EXPECT_EQ(QDir(root).entryList({tag.mid(1) + u'*'}, QDir::Files).size(), c.Files);
            EXPECT_EQ(db.TaskCount(), 0);
            // Asked again by the next run: the service's list is read whole again.
            sync->SynchronizeFiles();
            EXPECT_EQ(sync->WithheldFiles(), c.Removed);
            EXPECT_EQ(trashed(), 0);
            sync->SetMassDeleteAnswer(TMassDeleteAnswer::Delete, sync->WithheldRemovals());
            sync->SynchronizeFiles();
            sync->SetMassDeleteAnswer(TMassDeleteAnswer::None, {});
            EXPECT_TRUE(sync->WithheldRemovals().isEmpty());
        }
        EXPECT_EQ(trashed(), c.Removed);
        for (int i = 0; i < c.Files; ++i)
            QFile::remove(root + tag + QString::number(i));
        settle();
    }
}

// Folders count by the files they hold: empty folders gone from the service
// go to the trash without a question, however many; a folder holding every
// file in step waits for the user's word, and with it the folder itself.
TEST_F(SyncFaults, FoldersCountByTheFilesTheyHold)
{
    for (const char* f : {"/one.txt", "/two.txt"})
        writeFile(root + QLatin1String(f), f);
    for (const char* d : {"/e1", "/e2", "/e3"})
        QDir().mkpath(root + QLatin1String(d));
    settle();
    for (const char* d : {"/e1/", "/e2/", "/e3/"})
        ASSERT_GT(other->RemoveDir(token, QLatin1String(d), true), 0);
    sync->SynchronizeFiles();
    EXPECT_TRUE(sync->WithheldRemovals().isEmpty());
    EXPECT_EQ(entriesBelow(homeTrash() + QStringLiteral("/files")), (QStringList{"/e1/", "/e2/", "/e3/"}));

    QDir().mkpath(root + QStringLiteral("/all"));
    for (const char* f : {"/one.txt", "/two.txt"})
        ASSERT_TRUE(QFile::rename(root + QLatin1String(f), root + QStringLiteral("/all") + QLatin1String(f)));
    settle();
    ASSERT_GT(other->RemoveDir(token, QStringLiteral("/all/"), true), 0);
    sync->SynchronizeFiles();
    EXPECT_EQ(sync->WithheldFiles(), 2);
    EXPECT_EQ(sync->WithheldRemovals().size(), 3);
    EXPECT_EQ(entriesBelow(root), (QStringList{"/all/", "/all/one.txt", "/all/two.txt"}));
}

// Kept by the user's word, the files go back to the service; deleted by it,
// they go to the trash, except one edited while the question was open.
TEST_F(SyncFaults, KeptFilesReturnToTheServiceAndAnEditDuringTheQuestionIsKept)
{
    const QStringList files{"/k1.txt", "/k2.txt", "/k3.txt", "/sub/k4.txt"};
    for (const QString& f : files)
        writeFile(root + f, f.toUtf8());
    settle();
    for (const QString& f : files)
        ASSERT_EQ(other->DeleteFile(token, f), 1);
    sync->SynchronizeFiles();
    ASSERT_EQ(sync->WithheldFiles(), 4);
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::Keep, sync->WithheldRemovals());
    settle();
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::None, {});
    expectInStep();
    EXPECT_EQ(remoteTree().keys(), files);
    EXPECT_FALSE(QFileInfo::exists(homeTrash() + QStringLiteral("/files")));

    for (const QString& f : files)
        ASSERT_EQ(other->DeleteFile(token, f), 1);
    sync->SynchronizeFiles();
    const QStringList asked = sync->WithheldRemovals();
    ASSERT_EQ(sync->WithheldFiles(), 4);
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/k2.txt"), "edited while asked");
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::Delete, asked);
    settle();
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::None, {});
    EXPECT_EQ(entriesBelow(homeTrash() + QStringLiteral("/files")),
              (QStringList{"/k1.txt", "/k3.txt", "/k4.txt"}));
    EXPECT_EQ(remoteTree(), (QMap<QString, QByteArray>{{"/k2.txt", "edited while asked"}}));
    expectInStep();
}

// The user agrees to the removal of the files a question showed, while
// the service has deleted the rest meanwhile: those are all that stays in
// step, so they wait for a question of their own.
TEST_F(SyncFaults, DeletesAfterTheQuestionAreNotCarriedOutByItsAnswer)
{
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files << QStringLiteral("/q%1.txt").arg(i);
    for (const QString& f : files)
        writeFile(root + f, f.toUtf8());
    settle();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(other->DeleteFile(token, files[i]), 1);
    sync->SynchronizeFiles();
    const QStringList asked = sync->WithheldRemovals();
    ASSERT_EQ(sync->WithheldFiles(), 6);
    for (int i = 6; i < 10; ++i)
        ASSERT_EQ(other->DeleteFile(token, files[i]), 1);
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::Delete, asked);
    sync->SynchronizeFiles();
    sync->SetMassDeleteAnswer(TMassDeleteAnswer::None, {});
    EXPECT_EQ(QDir(homeTrash() + QStringLiteral("/files")).entryList(QDir::Files).size(), 6);
    EXPECT_EQ(sync->WithheldFiles(), 4);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(readFile(root + files[i]), files[i].toUtf8());
}

// With no trash to be had the file stays, the log and the run say so, and
// the next run tries again; once a trash can be made (the data folder
// missing till then) the file goes there. Nothing lands in the working folder.
TEST_F(SyncFaults, ARemoteDeleteWithoutATrashLeavesTheFileAndIsTriedAgain)
{
    const QString work = TestEnv::Root() + QStringLiteral("/started-here");
    QDir().mkpath(work);
    ::chmod(QFile::encodeName(work).constData(), 0555);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    writeFile(TestEnv::Root() + QStringLiteral("/a-file"), "x");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(TestEnv::Root() + QStringLiteral("/a-file/share")).constData(), 1);

    for (const char* f : {"/a.txt", "/b.txt", "/c.txt"})
        writeFile(root + QLatin1String(f), f);
    settle();
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/a.txt")), 1);
    for (int run = 0; run < 2; ++run) {
        log.clear();
        sync->SynchronizeFiles();
        ASSERT_EQ(sync->NotTrashed().size(), 1);
        EXPECT_TRUE(sync->NotTrashed()[0].startsWith(QStringLiteral("/a.txt (")));
        EXPECT_EQ(readFile(root + QStringLiteral("/a.txt")), "/a.txt");
        auto row = db.GetFileIndex(QStringLiteral("/a.txt"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->DataTag, 0);
        EXPECT_TRUE(log.join(u'\n').contains(QStringLiteral("not moved to the trash, it stays in place: /a.txt (")));
        EXPECT_EQ(db.TaskCount(), 0);
    }

    const QString data = TestEnv::Root() + QStringLiteral("/new-home/.local/share");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
    sync->SynchronizeFiles();
    EXPECT_TRUE(sync->NotTrashed().isEmpty());
    EXPECT_EQ(readFile(data + QStringLiteral("/Trash/files/a.txt")), "/a.txt");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a.txt")));
    QDir::setCurrent(before);
    EXPECT_EQ(entriesBelow(work), QStringList());
    settle();
    expectInStep();
}

// A cloud folder on a volume of its own (a tmpfs): the volume's trash takes
// what the service deleted, with paths from the volume's top; the home trash nothing.
TEST_F(SyncFaults, RemoteDeletesOnAnotherVolumeGoToThatVolumesTrash)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs for the cloud folder needs root; this run is not root";
    thread.reset();
    if (::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=4m,mode=755") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
    struct Unmount {
        QString At;
        ~Unmount() { ::umount2(QFile::encodeName(At).constData(), MNT_DETACH); }
    } unmount{root};
    StartEngine();
    // Three of seven files go: not most of them.
    for (const char* f : {"/x.txt", "/y.txt", "/z.txt", "/w.txt", "/v.txt", "/plan/a/b.txt", "/plan/c.txt"})
        writeFile(root + QLatin1String(f), f);
    settle();
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/x.txt")), 1);
    ASSERT_GT(other->RemoveDir(token, QStringLiteral("/plan/"), true), 0);
    sync->SynchronizeFiles();
    const QString trash = root + QStringLiteral("/.Trash-") + QString::number(::getuid());
    EXPECT_EQ(entriesBelow(trash), (QStringList{"/files/", "/files/plan/", "/files/plan/a/", "/files/plan/a/b.txt",
                                                "/files/plan/c.txt", "/files/x.txt", "/info/", "/info/plan.trashinfo",
                                                "/info/x.txt.trashinfo"}));
    expectTrashInfo(trash + QStringLiteral("/info/x.txt.trashinfo"), "x.txt");
    expectTrashInfo(trash + QStringLiteral("/info/plan.trashinfo"), "plan");
    EXPECT_FALSE(QFileInfo::exists(homeTrash()));
    // The trash is hidden: it never reaches the service.
    settle();
    expectInStep();
    thread.reset();
}

// The service lost contents while it was stopped (their objects gone from
// its folder). A file held here unchanged is sent again and heals, the local
// file untouched; one edited here goes as the edit. One this device never
// had cannot be downloaded: nothing is removed, its task waits between
// tries and is not queued twice, and it arrives once another device's
// upload healed it.
TEST_F(SyncFaults, LostContentsHealFromTheDevicesThatHoldThem)
{
    for (const char* f : {"/lost.txt", "/edited.txt", "/fine.txt"})
        writeFile(root + QLatin1String(f), QByteArray("held here: ") + f);
    settle();
    const QByteArray theirs = "only the other device had this";
    otherWrites(QStringLiteral("/theirs.txt"), theirs);
    const QDateTime stamp = QFileInfo(root + QStringLiteral("/lost.txt")).lastModified();

    const int port = cloud.Port();
    cloud.Stop();
    for (const QByteArray& bytes : {QByteArray("held here: /lost.txt"), QByteArray("held here: /edited.txt"), theirs}) {
        const QStringList held = objectsHolding(cloud.DataDir(), bytes);
        ASSERT_EQ(held.size(), 1) << bytes.toStdString();
        ASSERT_TRUE(QFile::remove(held.front()));
    }
    // The same port, so that this device's clients find it again; most of
    // its objects gone, it starts only when told to start as it is.
    cloud.SetServeOptions(
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--accept-missing-objects")});
    ASSERT_TRUE(cloud.Start());
    QThread::msleep(20);
    writeFile(root + QStringLiteral("/edited.txt"), "edited here");

    // A failed task waits a minute before its next try.
    thread->SetRetryPolicy(1, 60000, 60000);
    log.clear();
    sync->SynchronizeFiles();
    EXPECT_TRUE(log.join(u'\n').contains(
        QStringLiteral("the service lost the content of this file; the copy held here is sent again: /lost.txt")));
    for (int i = 0; i < 3; ++i) {
        thread->RunPass();
        sync->SynchronizeFiles();
    }
    EXPECT_EQ(db.TaskCount(), 1);
    EXPECT_TRUE(db.PathHasTask(QStringLiteral("/theirs.txt")));
    EXPECT_EQ(db.FailingTaskCount(1), 1);
    EXPECT_EQ(db.FailingTaskCount(2), 0);  // tried once, not again and again
    // The files of the account whose content is still lost.
    auto lostFiles = [this] {
        QStringList out;
        for (const QByteArray& line : cloud.Admin({QStringLiteral("missing")}).split('\n'))
            if (line.startsWith("alice:"))
                out << QString::fromUtf8(line.left(line.indexOf('\t')));
        return out;
    };
    EXPECT_EQ(lostFiles(), QStringList{"alice:/theirs.txt"});
    EXPECT_EQ(remoteContent(QStringLiteral("/lost.txt")), "held here: /lost.txt");
    EXPECT_EQ(remoteContent(QStringLiteral("/edited.txt")), "edited here");
    EXPECT_EQ(readFile(root + QStringLiteral("/lost.txt")), "held here: /lost.txt");
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/lost.txt")).lastModified(), stamp);
    for (const char* f : {"/lost.txt", "/edited.txt", "/fine.txt"}) {
        auto row = db.GetFileIndex(QLatin1String(f));
        ASSERT_TRUE(row) << f;
        EXPECT_EQ(row->DataTag, 0) << f;
    }
    EXPECT_FALSE(QFileInfo::exists(homeTrash()));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/theirs.txt")));

    // The other device uploads it again: healed, it arrives here.
    otherWrites(QStringLiteral("/theirs.txt"), theirs);
    EXPECT_EQ(lostFiles(), QStringList());
    thread.reset();
    StartEngine();
    settle();
    EXPECT_EQ(readFile(root + QStringLiteral("/theirs.txt")), theirs);
    expectInStep();
}

} // namespace
