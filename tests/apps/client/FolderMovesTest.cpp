// Two devices of one account against korvane-cloud, each with its own cloud
// folder, index and sync engine: a folder renamed or moved on one of them is
// moved on the other as well, its files the same files (same inodes), none
// of them in the trash and none fetched again; only what differs from what
// the service moved goes the way of any changed file.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "RFSTaskThread.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace ClientTest;

// One device: its folder, its database (below its own drive root) and its engine.
struct TDevice {
    QString Root, Work;
    std::unique_ptr<TLocalFileDb> Db;
    std::unique_ptr<TRFSServiceClient> Rfs;
    std::unique_ptr<TRFSTaskThread> Thread;
    std::unique_ptr<TFullSynchronizer> Sync;
    QStringList Log;

    void Start(const QString& name, const CloudProcess& cloud, const TLoginResult& login)
    {
        const QString base = TestEnv::Root() + u'/' + name;
        Root = base + QStringLiteral("/RoVozur");
        Work = base + QStringLiteral("/work");
        QDir().mkpath(Root);
        // The database lives below the drive root: each device its own.
        const QByteArray drive = qgetenv("KORVANE_DRIVE_ROOT");
        qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(base + QStringLiteral("/drive")));
        Db = std::make_unique<TLocalFileDb>(login.UserId);
        Thread = std::make_unique<TRFSTaskThread>(1000);
        qputenv("KORVANE_DRIVE_ROOT", drive);
        Thread->SetSvrUrl(cloud.RfsUrl());
        Thread->SetRootDir(Root);
        Thread->SetTmpDir(Work);
        Thread->SetSettleTime(0);
        Thread->SetRetryPolicy(10, 0, 0);
        Rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        Sync = std::make_unique<TFullSynchronizer>(*Db, *Rfs, Root);
        Sync->SetLogin(&login);
        Sync->OnLog = [this](const QString& line) { Log << line; };
    }

    // Synchronisations and task passes until a synchronisation queues nothing.
    void Settle()
    {
        for (int round = 0; round < 8; ++round) {
            Sync->SynchronizeFiles();
            if (Db->TaskCount() == 0)
                return;
            for (int pass = 0; pass < 6 && Db->TaskCount() > 0; ++pass)
                Thread->RunPass();
        }
        ADD_FAILURE() << "not in step: " << Log.join(u'\n').toStdString();
    }
};

// Every file's inode below root, by cloud path.
QMap<QString, qulonglong> inodesBelow(const QString& root)
{
    QMap<QString, qulonglong> out;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        struct stat st {};
        if (::stat(QFile::encodeName(f).constData(), &st) == 0)
            out.insert(f.mid(root.size()), st.st_ino);
    }
    return out;
}

// The requests of a method the service recorded after sequence number from.
int64_t requestsSince(const QString& dataDir, const char* method, int64_t from, int64_t* last = nullptr)
{
    sqlite3* db = nullptr;
    int64_t n = -1;
    const QByteArray file = QFile::encodeName(dataDir + QStringLiteral("/cloud.db"));
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*), coalesce(max(Seq), 0) FROM Request WHERE Seq > ?1 AND Method = ?2",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, from);
            sqlite3_bind_text(st, 2, method, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        if (last && sqlite3_prepare_v2(db, "SELECT coalesce(max(Seq), 0) FROM Request", -1, &st, nullptr) == SQLITE_OK) {
            if (sqlite3_step(st) == SQLITE_ROW)
                *last = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return n;
}

// The contents sent with their bytes after sequence number from: the MD5
// (hex) each PUT announced, sorted, one a line.
std::string putContentsSince(const QString& dataDir, int64_t from)
{
    QStringList out;
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(dataDir + QStringLiteral("/cloud.db"));
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Headers FROM Request WHERE Seq > ?1 AND Method = 'PUT' ORDER BY Seq", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, from);
            static const QRegularExpression md5(QStringLiteral("^Content-MD5: *(\\S+)"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::MultilineOption);
            while (sqlite3_step(st) == SQLITE_ROW) {
                const QString headers = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                const QRegularExpressionMatch m = md5.match(headers);
                out << (m.hasMatch() ? QString::fromLatin1(QByteArray::fromBase64(m.captured(1).toLatin1()).toHex())
                                     : QStringLiteral("<no digest>"));
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    out.sort();
    return out.join(u'\n').toStdString();
}

// Moves a local folder as a user's mv does.
void mv(const QString& from, const QString& to)
{
    ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << from.toStdString() << " -> " << to.toStdString();
}

class FolderMoves : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        login.UserId = QStringLiteral("alice");
        login.Token = cloud.UserToken(QStringLiteral("alice"));
        SetCurrentLogin(&login);
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/nimbra.INI"));
        a.Start(QStringLiteral("a"), cloud, login);
        b.Start(QStringLiteral("b"), cloud, login);
        remote = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
    }
    void TearDown() override
    {
        a.Thread.reset();
        b.Thread.reset();
        SetCurrentLogin(nullptr);
    }

    // A tree of nested folders on device a, in step on both devices.
    void MakeTreeInStep()
    {
        for (auto it = tree.begin(); it != tree.end(); ++it)
            writeFile(a.Root + it.key(), it.value());
        QDir().mkpath(a.Root + QStringLiteral("/tree/空的"));
        a.Settle();
        b.Settle();
        ASSERT_EQ(filesBelow(b.Root), tree);
    }

    // The service's last request so far.
    int64_t lastRequest()
    {
        int64_t mark = 0;
        requestsSince(cloud.DataDir(), "GET", 0, &mark);
        return mark;
    }

    // Device b synchronises; what it fetched and trashed meanwhile is noted.
    void SettleB()
    {
        int64_t mark = 0;
        requestsSince(cloud.DataDir(), "GET", 0, &mark);
        b.Log.clear();
        b.Settle();
        fetched = requestsSince(cloud.DataDir(), "GET", mark);
    }

    // The files the service holds, with their contents.
    QMap<QString, QByteArray> remoteFiles() { return remoteFilesOf(*remote, login.Token); }

    // The trash of the user, its entries one a line.
    static std::string trashed()
    {
        return entriesBelow(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash")).join(u'\n').toStdString();
    }

    // The tree, moved from one folder to another.
    QMap<QString, QByteArray> treeAt(const QString& folder, QMap<QString, QByteArray> files = {}) const
    {
        if (files.isEmpty())
            files = tree;
        QMap<QString, QByteArray> out;
        for (auto it = files.begin(); it != files.end(); ++it)
            out.insert(QString(it.key()).replace(QStringLiteral("/tree/"), folder), it.value());
        return out;
    }

    // Inodes of device b's files, moved as the tree was.
    QMap<QString, qulonglong> inodesAt(const QMap<QString, qulonglong>& inodes, const QString& folder) const
    {
        QMap<QString, qulonglong> out;
        for (auto it = inodes.begin(); it != inodes.end(); ++it)
            out.insert(QString(it.key()).replace(QStringLiteral("/tree/"), folder), it.value());
        return out;
    }

    CloudProcess cloud;
    TLoginResult login;
    TDevice a, b;
    std::unique_ptr<TRFSServiceClient> remote;
    int64_t fetched = -1;
    const QMap<QString, QByteArray> tree{
        {QStringLiteral("/tree/报价.txt"), "quote 1\n"},
        {QStringLiteral("/tree/清单.bin"), QByteArray(70000, 'p')},
        {QStringLiteral("/tree/sub/b.txt"), "second level\n"},
        {QStringLiteral("/tree/sub/深/c.bin"), QByteArray(4096, 'c')},
        {QStringLiteral("/tree/sub/深/same.txt"), "quote 1\n"},  // the same content twice
        {QStringLiteral("/other.txt"), "outside the tree\n"},
    };
};

// Renamed to a Chinese name, then moved into a folder made with the move:
// each time the other device renames its folder, nothing trashed or fetched.
TEST_F(FolderMoves, ARenameAndAMoveElsewhereAreMovesOnTheOtherDevice)
{
    MakeTreeInStep();
    const QMap<QString, qulonglong> inodes = inodesBelow(b.Root);

    mv(a.Root + QStringLiteral("/tree"), a.Root + QStringLiteral("/树"));
    a.Settle();
    SettleB();
    EXPECT_EQ(filesBelow(b.Root), treeAt(QStringLiteral("/树/")));
    EXPECT_EQ(inodesBelow(b.Root), inodesAt(inodes, QStringLiteral("/树/")));
    EXPECT_TRUE(QFileInfo(b.Root + QStringLiteral("/树/空的")).isDir());
    EXPECT_FALSE(QFileInfo::exists(b.Root + QStringLiteral("/tree")));
    EXPECT_EQ(trashed(), "");
    EXPECT_EQ(fetched, 0);
    EXPECT_FALSE(b.Log.join(u'\n').contains(QStringLiteral("AddDownloadTask"))) << b.Log.join(u'\n').toStdString();
    EXPECT_FALSE(b.Db->GetFileIndex(QStringLiteral("/tree/sub/b.txt")));
    const auto row = b.Db->GetFileIndex(QStringLiteral("/树/sub/b.txt"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->FileId, md5Hex("second level\n"));

    QDir().mkpath(a.Root + QStringLiteral("/归档"));
    mv(a.Root + QStringLiteral("/树"), a.Root + QStringLiteral("/归档/树"));
    a.Settle();
    SettleB();
    EXPECT_EQ(filesBelow(b.Root), treeAt(QStringLiteral("/归档/树/")));
    EXPECT_EQ(inodesBelow(b.Root), inodesAt(inodes, QStringLiteral("/归档/树/")));
    EXPECT_FALSE(QFileInfo::exists(b.Root + QStringLiteral("/树")));
    EXPECT_EQ(trashed(), "");
    EXPECT_EQ(fetched, 0);
    EXPECT_FALSE(b.Log.join(u'\n').contains(QStringLiteral("AddDownloadTask"))) << b.Log.join(u'\n').toStdString();

    // Nothing left to do on either side, and both hold what the service holds.
    b.Log.clear();
    b.Sync->SynchronizeFiles();
    EXPECT_EQ(b.Db->TaskCount(), 0) << b.Log.join(u'\n').toStdString();
    a.Settle();
    EXPECT_EQ(remoteFiles(), filesBelow(a.Root));
    EXPECT_EQ(filesBelow(b.Root), filesBelow(a.Root));
}

// What differs on the device that follows the move goes its own way: an
// edit made there before the move arrived is kept and sent, a file deleted
// there comes back from the service, a file the mover changed too is
// fetched, and a file only this device holds moves with its folder and is
// sent. The rest stays as it was.
TEST_F(FolderMoves, WhatDiffersFromTheMovedFolderIsKeptOrFetched)
{
    MakeTreeInStep();
    const QMap<QString, qulonglong> inodes = inodesBelow(b.Root);
    writeFile(b.Root + QStringLiteral("/tree/sub/b.txt"), "second level, edited on b before the move arrived\n");
    ASSERT_TRUE(QFile::remove(b.Root + QStringLiteral("/tree/sub/深/c.bin")));
    writeFile(b.Root + QStringLiteral("/tree/only-b.txt"), "made on b\n");
    writeFile(a.Root + QStringLiteral("/tree/清单.bin"), QByteArray(70000, 'q'));
    mv(a.Root + QStringLiteral("/tree"), a.Root + QStringLiteral("/树"));
    a.Settle();
    SettleB();

    QMap<QString, QByteArray> want = treeAt(QStringLiteral("/树/"));
    want[QStringLiteral("/树/sub/b.txt")] = "second level, edited on b before the move arrived\n";
    want[QStringLiteral("/树/清单.bin")] = QByteArray(70000, 'q');
    want[QStringLiteral("/树/only-b.txt")] = "made on b\n";
    EXPECT_EQ(filesBelow(b.Root), want);
    EXPECT_EQ(remoteFiles(), want);
    EXPECT_EQ(trashed(), "");
    // The two files the service holds other bytes of than b did came down; nothing else.
    EXPECT_EQ(fetched, 2);
    const QMap<QString, qulonglong> now = inodesBelow(b.Root);
    for (const char* same : {"/树/报价.txt", "/树/sub/深/same.txt", "/树/sub/b.txt"})
        EXPECT_EQ(now.value(QString::fromUtf8(same)), inodes.value(QString::fromUtf8(same).replace(QStringLiteral("/树/"), QStringLiteral("/tree/"))))
            << same;
    a.Settle();
    EXPECT_EQ(filesBelow(a.Root), want);
}

// Files renamed or moved on their own, into an existing folder and into a
// new one: the same files here, renamed, none fetched or trashed.
TEST_F(FolderMoves, AFileRenamedOrMovedOnItsOwnIsMovedHere)
{
    MakeTreeInStep();
    const QMap<QString, qulonglong> inodes = inodesBelow(b.Root);
    mv(a.Root + QStringLiteral("/other.txt"), a.Root + QStringLiteral("/tree/sub/改名.txt"));
    QDir().mkpath(a.Root + QStringLiteral("/新"));
    mv(a.Root + QStringLiteral("/tree/清单.bin"), a.Root + QStringLiteral("/新/清单.bin"));
    a.Settle();
    SettleB();
    QMap<QString, QByteArray> want = tree;
    want.insert(QStringLiteral("/tree/sub/改名.txt"), want.take(QStringLiteral("/other.txt")));
    want.insert(QStringLiteral("/新/清单.bin"), want.take(QStringLiteral("/tree/清单.bin")));
    EXPECT_EQ(filesBelow(b.Root), want);
    const QMap<QString, qulonglong> now = inodesBelow(b.Root);
    EXPECT_EQ(now.value(QStringLiteral("/tree/sub/改名.txt")), inodes.value(QStringLiteral("/other.txt")));
    EXPECT_EQ(now.value(QStringLiteral("/新/清单.bin")), inodes.value(QStringLiteral("/tree/清单.bin")));
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(trashed(), "");
    a.Settle();
    EXPECT_EQ(remoteFiles(), filesBelow(b.Root));
}

// The move seen half done: the mover's uploads are on the service, its
// deletes not yet (they go after them), then some of them. The files new
// there whose bytes are here wait; what the service no longer holds at the
// old place moves on its own; once the deletes are all through, the rest
// moves, and the folders the moves emptied go without a trash.
TEST_F(FolderMoves, AMoveSeenHalfDoneEndsAsAMove)
{
    MakeTreeInStep();
    const QMap<QString, qulonglong> inodes = inodesBelow(b.Root);
    mv(a.Root + QStringLiteral("/tree"), a.Root + QStringLiteral("/树"));
    for (const char* method : {"DeleteFile", "RemoveDir"})
        cloud.SetFault(QLatin1String(method), QStringLiteral("status500"));
    a.Sync->SynchronizeFiles();
    for (int pass = 0; pass < 3; ++pass)
        a.Thread->RunPass();
    ASSERT_EQ(remoteFiles().keys().filter(QStringLiteral("/树/")).size(), 5);

    SettleB();
    EXPECT_EQ(filesBelow(b.Root), tree) << "nothing changes here while the move is half done";
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(b.Log.join(u'\n').contains(QStringLiteral("waits for a move: /树/sub/b.txt"))) << b.Log.join(u'\n').toStdString();

    // Some of the mover's deletes come through.
    cloud.Admin({QStringLiteral("fault"), QStringLiteral("clear")});
    ASSERT_EQ(remote->DeleteFile(login.Token, QStringLiteral("/tree/报价.txt")), 1);
    ASSERT_EQ(remote->DeleteFile(login.Token, QStringLiteral("/tree/sub/深/c.bin")), 1);
    SettleB();
    EXPECT_EQ(readFile(b.Root + QStringLiteral("/树/报价.txt")), "quote 1\n");
    EXPECT_EQ(readFile(b.Root + QStringLiteral("/树/sub/深/c.bin")), QByteArray(4096, 'c'));
    EXPECT_EQ(readFile(b.Root + QStringLiteral("/tree/sub/b.txt")), "second level\n");
    EXPECT_EQ(fetched, 0);

    // All of them.
    a.Settle();
    SettleB();
    EXPECT_EQ(filesBelow(b.Root), treeAt(QStringLiteral("/树/")));
    EXPECT_EQ(inodesBelow(b.Root), inodesAt(inodes, QStringLiteral("/树/")));
    EXPECT_FALSE(QFileInfo::exists(b.Root + QStringLiteral("/tree"))) << entriesBelow(b.Root).join(u' ').toStdString();
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(trashed(), "");
    a.Settle();
    EXPECT_EQ(remoteFiles(), filesBelow(b.Root));
}

// A folder copied on the other device is no move: its new files wait the
// move time for one, then come down like any new files; the originals stay.
TEST_F(FolderMoves, ACopyIsFetchedOnceTheMoveTimeIsOver)
{
    MakeTreeInStep();
    auto clock = std::chrono::steady_clock::now();
    b.Sync->SteadyNow = [&] { return clock; };
    QDirIterator it(a.Root + QStringLiteral("/tree"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        writeFile(QString(f).replace(QStringLiteral("/tree/"), QStringLiteral("/副本/")), readFile(f));
    }
    a.Settle();
    SettleB();
    EXPECT_EQ(fetched, 0);
    EXPECT_FALSE(QFileInfo::exists(b.Root + QStringLiteral("/副本")));
    clock += std::chrono::milliseconds(b.Sync->MoveWaitMs - 1);
    SettleB();
    EXPECT_EQ(fetched, 0);
    clock += std::chrono::milliseconds(1);
    SettleB();
    EXPECT_EQ(fetched, 5);
    QMap<QString, QByteArray> want = tree;
    want.insert(treeAt(QStringLiteral("/副本/")));
    want.remove(QStringLiteral("/副本/other.txt"));
    want.insert(QStringLiteral("/other.txt"), tree.value(QStringLiteral("/other.txt")));
    EXPECT_EQ(filesBelow(b.Root), want);
    EXPECT_EQ(trashed(), "");
}

// A renamed folder and a file moved on its own are sent without their
// bytes: the service makes the new files from the contents it holds. The
// other device moves them as ever, nothing fetched; and its own moves of
// files it got by download go the same way back.
TEST_F(FolderMoves, MovedFilesAreSentWithoutTheirBytes)
{
    MakeTreeInStep();
    const QMap<QString, qulonglong> inodes = inodesBelow(b.Root);
    int64_t mark = lastRequest();
    mv(a.Root + QStringLiteral("/tree"), a.Root + QStringLiteral("/树"));
    mv(a.Root + QStringLiteral("/other.txt"), a.Root + QStringLiteral("/树/sub/改名.txt"));
    a.Settle();
    EXPECT_EQ(putContentsSince(cloud.DataDir(), mark), "");
    QMap<QString, QByteArray> want = treeAt(QStringLiteral("/树/"));
    want.insert(QStringLiteral("/树/sub/改名.txt"), want.take(QStringLiteral("/other.txt")));
    EXPECT_EQ(remoteFiles(), want);
    for (auto it = want.begin(); it != want.end(); ++it) {
        const auto row = a.Db->GetFileIndex(it.key());
        ASSERT_TRUE(row) << it.key().toStdString();
        EXPECT_EQ(row->DataTag, 0) << it.key().toStdString();
        EXPECT_EQ(row->FileId.toStdString(), md5Hex(it.value()).toStdString()) << it.key().toStdString();
    }

    SettleB();
    EXPECT_EQ(filesBelow(b.Root), want);
    EXPECT_EQ(fetched, 0);
    QMap<QString, qulonglong> moved = inodesAt(inodes, QStringLiteral("/树/"));
    moved.insert(QStringLiteral("/树/sub/改名.txt"), moved.take(QStringLiteral("/other.txt")));
    EXPECT_EQ(inodesBelow(b.Root), moved);
    EXPECT_EQ(trashed(), "");

    // Moved on b, whose files came by download and by moves.
    mark = lastRequest();
    mv(b.Root + QStringLiteral("/树/sub"), b.Root + QStringLiteral("/子"));
    b.Settle();
    EXPECT_EQ(putContentsSince(cloud.DataDir(), mark), "");
    a.Settle();
    EXPECT_EQ(requestsSince(cloud.DataDir(), "GET", mark), 0);
    EXPECT_EQ(filesBelow(a.Root), filesBelow(b.Root));
    EXPECT_EQ(remoteFiles(), filesBelow(b.Root));
    EXPECT_TRUE(filesBelow(a.Root).contains(QStringLiteral("/子/深/c.bin")));
}

// Only the very file that was in step goes as a move. A file put in the
// moved one's place with other bytes of its size and its times set back, one
// edited and then moved, and a moved file whose content the account no
// longer holds all go with their bytes; a copy beside its original goes
// without them, its SHA-256 naming a content the account holds; and the
// service holds what the files hold.
TEST_F(FolderMoves, WhatIsNotTheVeryFileInStepIsSentWithItsBytes)
{
    MakeTreeInStep();
    QDir().mkpath(a.Root + QStringLiteral("/moved"));
    const auto at = [&](const char* path) { return a.Root + QString::fromUtf8(path); };
    struct TCase {
        const char* what;
        const char* from;
        const char* to;
        std::function<void(const QString& to)> after;
        QByteArray sent;  // the content that goes with its bytes; empty: none
    };
    const std::vector<TCase> cases{
        {"moved as it is", "/tree/报价.txt", "/moved/报价.txt", nullptr, {}},
        {"replaced by other bytes of its size, times set back", "/tree/sub/b.txt", "/moved/b.txt",
         [](const QString& to) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
             ASSERT_TRUE(QFile::remove(to));
             writeFile(to, "SECOND LEVEL\n");
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0), 0);
             ASSERT_EQ(QFileInfo(to).size(), st.st_size);
         },
         "SECOND LEVEL\n"},
        {"edited in place to bytes of its size, times set back", "/tree/sub/深/same.txt", "/moved/same.txt",
         [](const QString& to) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
             writeFile(to, "QUOTE 1\n");
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0), 0);
             struct stat now {};
             ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &now), 0);
             ASSERT_EQ(now.st_ino, st.st_ino);
             ASSERT_EQ(now.st_size, st.st_size);
         },
         "QUOTE 1\n"},
        {"content gone from the account", "/tree/sub/深/c.bin", "/moved/c.bin",
         [&](const QString&) { ASSERT_EQ(remote->DeleteFile(login.Token, QStringLiteral("/tree/sub/深/c.bin")), 1); },
         QByteArray(4096, 'c')},
    };
    // Edited in place, then moved.
    writeFile(at("/tree/清单.bin"), QByteArray(70000, 'q'));
    mv(at("/tree/清单.bin"), at("/moved/清单.bin"));
    // A copy, its original where it was.
    writeFile(at("/moved/other.txt"), readFile(at("/other.txt")));
    QStringList sent{md5Hex(QByteArray(70000, 'q'))};
    for (const TCase& c : cases) {
        mv(at(c.from), at(c.to));
        if (c.after)
            c.after(at(c.to));
        if (!c.sent.isEmpty())
            sent << md5Hex(c.sent);
    }
    sent.sort();
    const int64_t mark = lastRequest();
    a.Settle();
    EXPECT_EQ(putContentsSince(cloud.DataDir(), mark), sent.join(u'\n').toStdString());
    const QMap<QString, QByteArray> here = filesBelow(a.Root);
    EXPECT_EQ(here.value(QStringLiteral("/moved/b.txt")), "SECOND LEVEL\n");
    EXPECT_EQ(here.value(QStringLiteral("/moved/same.txt")), "QUOTE 1\n");
    EXPECT_EQ(remoteFiles(), here);
    for (auto it = here.begin(); it != here.end(); ++it) {
        const auto row = a.Db->GetFileIndex(it.key());
        ASSERT_TRUE(row) << it.key().toStdString();
        EXPECT_EQ(row->FileId.toStdString(), md5Hex(it.value()).toStdString()) << it.key().toStdString();
    }
    // The copy waits for no move on b.
    b.Sync->MoveWaitMs = 0;
    SettleB();
    EXPECT_EQ(filesBelow(b.Root), here);
}

// A storm of saves on both devices at once while each downloads the other's
// versions, in real time: a program on each device saves the same few files
// over and over (a whole new content each time), both engines synchronise
// meanwhile. Once the saving stops and both are in step, the last version
// each program saved of each file is there, on both devices and the service
// (under its name or as a conflict copy), or it reached the service (a save
// on the other device made on top of it then replaced it): no save was
// overwritten unseen.
using EditStorm = FolderMoves;
TEST_F(EditStorm, SavesOnBothSidesDuringDownloadsLoseNothing)
{
    const QStringList names{"/s/f1.dat", "/s/f2.dat", "/s/f3.dat", "/f4.dat"};
    for (const QString& n : names)
        writeFile(a.Root + n, "first " + n.toUtf8());
    a.Settle();
    b.Settle();
    std::atomic<bool> stop{false};
    // The last content each device's program saved of each file.
    QHash<QString, QByteArray> lastA, lastB;
    const auto saver = [&](const QString& rootDir, const char* tag, QHash<QString, QByteArray>& last, quint32 seed) {
        QRandomGenerator rng(seed);
        for (int n = 0; !stop; ++n) {
            const QString path = names[int(rng.bounded(quint32(names.size())))];
            const QByteArray content = QByteArray(tag) + ' ' + QByteArray::number(n) + ' ' + path.toUtf8() +
                                       QByteArray(int(rng.bounded(3000u)), 'x');
            QFile f(rootDir + path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size())
                last.insert(path, content);
            f.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + rng.bounded(40u)));
        }
    };
    std::thread onA(saver, a.Root, "A", std::ref(lastA), 1u);
    std::thread onB(saver, b.Root, "B", std::ref(lastB), 2u);
    struct Joined {
        std::atomic<bool>& stop;
        std::thread &x, &y;
        ~Joined()
        {
            stop = true;
            for (std::thread* t : {&x, &y})
                if (t->joinable())
                    t->join();
        }
    } joined{stop, onA, onB};
    const auto clock = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - clock < std::chrono::seconds(6)) {
        for (TDevice* d : {&a, &b}) {
            d->Sync->SynchronizeFiles();
            d->Thread->RunPass();
        }
    }
    stop = true;
    onA.join();
    onB.join();
    for (int round = 0; round < 4; ++round) {
        a.Settle();
        b.Settle();
    }
    const QMap<QString, QByteArray> here = filesBelow(a.Root);
    EXPECT_EQ(filesBelow(b.Root), here);
    EXPECT_EQ(remoteFiles(), here);
    const QList<QByteArray> kept = here.values();
    for (const auto* last : {&lastA, &lastB})
        for (auto it = last->begin(); it != last->end(); ++it)
            EXPECT_TRUE(kept.contains(it.value()) || !objectsHolding(cloud.DataDir(), it.value()).isEmpty())
                << "lost: " << it.value().left(24).toStdString();
    for (const QString& f : here.keys())
        EXPECT_FALSE(f.contains(QStringLiteral(".korvane-aside-"))) << f.toStdString();
}

} // namespace
