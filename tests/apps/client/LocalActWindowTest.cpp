// A local write at the worst instant of every path that replaces or removes
// a local file on the service's word, against korvane-cloud: after the
// client looked at the file ("edited here?") and before it acted. The write
// is made from the pause point the code offers at that instant, so each case
// is deterministic; each ends with both versions kept, here and on the service.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "LocalReplace.h"
#include "RFSTaskThread.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ClientTest;

// How the program that edits the file writes.
enum class TWriter {
    ByName,       // opens the file by its name as it saves (truncating, or creating it)
    OpenedBefore  // holds the file open from before the client looked, and writes through it
};

class LocalActBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        token = cloud.UserToken(QStringLiteral("alice"));
        login.UserId = QStringLiteral("alice");
        login.Token = token;
        SetCurrentLogin(&login);
        root = TestEnv::Root() + QStringLiteral("/Cloud");
        QDir().mkpath(root);
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/nimbra.INI"));
        db.OpenUserDb(QStringLiteral("alice"));
        rfs = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        other = std::make_unique<TRFSServiceClient>(cloud.RfsUrl());
        thread = std::make_unique<TRFSTaskThread>(1000);
        thread->SetSvrUrl(cloud.RfsUrl());
        thread->SetRootDir(root);
        thread->SetTmpDir(TestEnv::Root() + QStringLiteral("/work"));
        thread->SetSettleTime(0);
        thread->SetRetryPolicy(10, 0, 0);
        sync = std::make_unique<TFullSynchronizer>(db, *rfs, root);
        sync->SetLogin(&login);
        sync->OnLog = [this](const QString& line) { log << line; };
    }
    void TearDown() override
    {
        SetLocalActHook({});
        if (held >= 0)
            ::close(held);
        thread.reset();
        SetCurrentLogin(nullptr);
    }

    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            sync->SynchronizeFiles();
            if (db.TaskCount() == 0)
                return;
            for (int pass = 0; pass < 6 && db.TaskCount() > 0; ++pass)
                thread->RunPass();
        }
        ADD_FAILURE() << "not in step: " << log.join(u'\n').toStdString();
    }

    // At the first pause of point, the editor writes edit to the file at
    // cloud path (opened now when it writes through a descriptor held open).
    void editAt(TLocalActPoint point, const QString& path, const QByteArray& edit, TWriter writer,
                std::function<void()> also = {})
    {
        const QString local = root + path;
        if (writer == TWriter::OpenedBefore) {
            held = ::open(QFile::encodeName(local).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
        }
        // The hook is called through copies of it: the state is the fixture's.
        SetLocalActHook([=, this](TLocalActPoint p, const QString&) {
            if (p != point || wrote)
                return;
            if (writer == TWriter::ByName) {
                writeFile(local, edit);
            } else {
                ASSERT_EQ(::pwrite(held, edit.constData(), edit.size(), 0), edit.size());
                ASSERT_EQ(::ftruncate(held, edit.size()), 0);
            }
            if (also)
                also();
            wrote = true;
        });
    }

    // Both sides hold the same files, among them every one of versions,
    // and nothing is left aside under a hidden name.
    void expectKept(const QList<QByteArray>& versions)
    {
        settle();
        ASSERT_TRUE(wrote) << "the pause point was never reached";
        // What the run that acted kept, the next one sends.
        settle();
        const auto here = filesBelow(root);
        EXPECT_EQ(here, remoteFilesOf(*other, token)) << log.join(u'\n').toStdString();
        for (const QByteArray& v : versions)
            EXPECT_TRUE(here.values().contains(v)) << "lost: " << v.toStdString() << "\n"
                                                   << QStringList(here.keys()).join(u' ').toStdString();
    }

    CloudProcess cloud;
    TLoginResult login;
    QString token, root;
    TLocalFileDb db;
    std::unique_ptr<TRFSServiceClient> rfs, other;
    std::unique_ptr<TRFSTaskThread> thread;
    std::unique_ptr<TFullSynchronizer> sync;
    QStringList log;
    int held = -1;
    bool wrote = false;
};

// The paths that act on a file as every editor may write it.
class LocalActWindow : public LocalActBase, public ::testing::WithParamInterface<TWriter> {};
// The paths that act where no file stands yet: it is made there by its name.
using LocalActWindowNewFile = LocalActBase;

// The download of the other device's version, between its look at the local
// file and its replace: the service's version takes the name, the edit is
// kept beside it as the conflict copy and uploaded.
TEST_P(LocalActWindow, AnEditWhileADownloadReplacesTheFile)
{
    putRemoteFile(*other, token, QStringLiteral("/d/f36.dat"), "version 1");
    settle();
    putRemoteFile(*other, token, QStringLiteral("/d/f36.dat"), "the other device's version 2");
    editAt(TLocalActPoint::DownloadPlace, QStringLiteral("/d/f36.dat"), "the edit made here", GetParam());
    expectKept({"the other device's version 2", "the edit made here"});
    EXPECT_EQ(readFile(root + QStringLiteral("/d/f36.dat")), "the other device's version 2");
    EXPECT_EQ(QDir(root + QStringLiteral("/d")).entryList({QStringLiteral("f36 (冲突 *).dat")}, QDir::Files).size(), 1);
}

// A file deleted on the service, between the look and its move to the trash.
TEST_P(LocalActWindow, AnEditWhileTheFileGoesToTheTrash)
{
    for (const char* f : {"/gone.txt", "/a.txt", "/b.txt", "/c.txt"})
        putRemoteFile(*other, token, QLatin1String(f), f);
    settle();
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/gone.txt")), 1);
    editAt(TLocalActPoint::TrashFile, QStringLiteral("/gone.txt"), "edited as it was trashed", GetParam());
    expectKept({"edited as it was trashed", "/a.txt"});
}

// A folder deleted on the service, between the look and its move to the
// trash: an edit inside, and a file made there, stay and are uploaded.
TEST_P(LocalActWindow, AnEditAndANewFileWhileTheFolderGoesToTheTrash)
{
    for (const char* f : {"/plan/a/b.txt", "/plan/c.txt", "/x.txt", "/y.txt", "/z.txt"})
        putRemoteFile(*other, token, QLatin1String(f), f);
    settle();
    ASSERT_GT(other->RemoveDir(token, QStringLiteral("/plan/"), true), 0);
    // Both at the same instant: the edit and a new file.
    const QString fresh = root + QStringLiteral("/plan/new.txt");
    editAt(TLocalActPoint::TrashFolder, QStringLiteral("/plan/a/b.txt"), "edited inside", GetParam(),
           [fresh] { writeFile(fresh, "made inside"); });
    expectKept({"edited inside", "made inside", "/x.txt"});
}

// A folder emptied by moves on the service, between the look that found
// nothing but folders in it and its removal: a file made there is kept.
TEST_F(LocalActWindowNewFile, WhileAFolderEmptiedByMovesIsRemoved)
{
    putRemoteFile(*other, token, QStringLiteral("/solo/x.bin"), QByteArray(5000, 'x'));
    putRemoteFile(*other, token, QStringLiteral("/dest/keep.txt"), "keep");
    putRemoteFile(*other, token, QStringLiteral("/k1.txt"), "k1");
    putRemoteFile(*other, token, QStringLiteral("/k2.txt"), "k2");
    ASSERT_GT(other->CreateDir(token, QStringLiteral("/solo/sub/")), 0);
    settle();
    ASSERT_TRUE(QFileInfo(root + QStringLiteral("/solo/sub")).isDir());
    // The other device moves the file out and removes the folder.
    putRemoteFile(*other, token, QStringLiteral("/dest/x.bin"), QByteArray(5000, 'x'));
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/solo/x.bin")), 1);
    settle();
    ASSERT_GT(other->RemoveDir(token, QStringLiteral("/solo/"), true), 0);
    editAt(TLocalActPoint::RemoveEmptiedFolder, QStringLiteral("/solo/sub/new.txt"), "made as it was removed",
           TWriter::ByName);
    expectKept({"made as it was removed", QByteArray(5000, 'x')});
}

// A file moved on the service, between the look that found its new place
// free and the rename there: a file made at that place meanwhile is kept.
TEST_F(LocalActWindowNewFile, WhereAMovedFileGoes)
{
    for (const char* f : {"/k1.txt", "/k2.txt", "/k3.txt"})
        putRemoteFile(*other, token, QLatin1String(f), f);
    putRemoteFile(*other, token, QStringLiteral("/a.bin"), QByteArray(3000, 'a'));
    settle();
    putRemoteFile(*other, token, QStringLiteral("/b.bin"), QByteArray(3000, 'a'));
    ASSERT_EQ(other->DeleteFile(token, QStringLiteral("/a.bin")), 1);
    editAt(TLocalActPoint::MoveHere, QStringLiteral("/b.bin"), "made where it goes", TWriter::ByName);
    expectKept({"made where it goes", QByteArray(3000, 'a')});
}

// The file the service names as related to a drawing, fetched beside it:
// a file made at its place after the look that found the place free is kept.
TEST_F(LocalActWindowNewFile, WhereARelatedFileIsFetched)
{
    putRemoteFile(*other, token, QStringLiteral("/plans/p.dwg"), "drawing bytes");
    putRemoteFile(*other, token, QStringLiteral("/plans/p_T3.dwg"), "the related drawing");
    ASSERT_EQ(other->UpdateFileInfo(token, md5Hex("drawing bytes"), QStringLiteral("p_T3.dwg"), QString()), 1);
    TFileIndex rec;
    rec.Path = QStringLiteral("/plans/p.dwg");
    rec.FileId = md5Hex("drawing bytes");
    db.AddTask(taRelatedFile, rec, false);
    editAt(TLocalActPoint::DownloadPlace, QStringLiteral("/plans/p_T3.dwg"), "made here meanwhile", TWriter::ByName);
    for (int pass = 0; pass < 4 && db.TaskCount() > 0; ++pass)
        thread->RunPass();
    EXPECT_EQ(readFile(root + QStringLiteral("/plans/p_T3.dwg")), "the related drawing");
    expectKept({"made here meanwhile", "the related drawing"});
}

// What a run that ended (killed) between moving a file aside and settling
// it left under a hidden name comes back into sight with the next scan: its
// own name, or a conflict copy's when another file took that meanwhile.
TEST_F(LocalActWindowNewFile, WhatARunThatEndedLeftAsideComesBack)
{
    putRemoteFile(*other, token, QStringLiteral("/taken.txt"), "the file now at the name");
    settle();
    writeFile(root + QStringLiteral("/.free.txt.korvane-aside-0ld-1"), "left aside, its name free");
    writeFile(root + QStringLiteral("/.taken.txt.korvane-aside-0ld-2"), "left aside, its name taken");
    wrote = true;
    expectKept({"left aside, its name free", "left aside, its name taken", "the file now at the name"});
    EXPECT_EQ(readFile(root + QStringLiteral("/free.txt")), "left aside, its name free");
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("taken (冲突 *).txt")}, QDir::Files).size(), 1);
    EXPECT_EQ(QDir(root).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, LocalActWindow, ::testing::Values(TWriter::ByName, TWriter::OpenedBefore),
                         [](const ::testing::TestParamInfo<TWriter>& info) {
                             return info.param == TWriter::ByName ? "ByName" : "OpenedBefore";
                         });

} // namespace
