// The full synchronisation against korvane-cloud: a scenario runner builds a
// local tree, index rows and a remote tree, runs one synchronisation and
// checks the queued tasks, the change notices sent for them, the rows left,
// the files moved to the trash and the files left in the cloud folder.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "FullSynchronize.h"
#include "LogUtils.h"
#include "Shell.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>

// The scenario table leaves trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace ClientTest;

// How an index row relates to the local file and the remote row of its path.
enum class Ver { Same, Older, Fixed };

struct Row {
    QString Path;
    int State = 0;
    Ver DataVer = Ver::Same;
    bool SameId = true;  // FileId equal to the remote row's
    bool InStep = true;  // Size and ModiDate equal to the local file's
    bool TaskLost = false;  // a pending row whose task is gone
};

struct Scenario {
    const char* Name;
    QStringList Local;             // folders end with "/"; a file's content is its path
    QStringList Remote;            // files put on the service, content "remote:" + path
    std::vector<Row> Index;
    QStringList Tasks;             // "action path" in queue order
    QStringList RowsAfter;         // "path state", by path
    QStringList Trashed;           // names in the trash
    QStringList LocalAfter;        // files and folders left locally
    bool TreeMoved = true;         // the service's tree version moved past every file's
    QString Fault;                 // a fault of GetFileList for this run
    bool LoggedIn = true;
};

QString rootOf(const QString& user) { return TestEnv::Home() + QStringLiteral("/Cloud-") + user; }

QStringList listTasks(const QString& dbFile)
{
    QStringList out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(dbFile.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Action, Path FROM Task ORDER BY AutoKey", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QString::number(sqlite3_column_int(st, 0)) + u' ' +
                   QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QStringList listRows(TLocalFileDb& db)
{
    TFileIndexList rows;
    db.ListFileIndex(QStringLiteral("/"), rows, false);
    QStringList out;
    for (int i = 0; i < rows.GetCount(); ++i)
        out << rows.Items(i)->Path + u' ' + QString::number(rows.Items(i)->DataTag);
    out.sort();
    return out;
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Name; }

class FullSyncTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { ASSERT_TRUE(cloud.Start()); }

    // Puts content on the service the client's way; returns the file's data version.
    int32_t upload(TRFSServiceClient& rfs, const QString& token, const QString& path, const QByteArray& content)
    {
        auto info = rfs.StartUpload(token, path, md5Hex(content), content.size(), 0, 0);
        EXPECT_TRUE(info);
        if (!info)
            return 0;
        if (!info->Finished) {
            THttpRequest put(SplitUrl(info->Url), QStringLiteral("PUT"));
            put.AddHeaders(QStringLiteral("Content-Type: application/octet-stream\r\nContent-MD5: ") +
                           QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64()));
            put.SetBody(content);
            EXPECT_TRUE(put.Send() && put.Status() == 200);
            info = rfs.CompleteUpload(token, path, info->ReqId, 0);
        }
        return info ? info->DataVer : 0;
    }

    CloudProcess cloud;
};

TEST_P(FullSyncTest, Runs)
{
    const Scenario& s = GetParam();
    const QString user = QString::fromLatin1(s.Name);
    const QString token = cloud.UserToken(user);
    TRFSServiceClient rfs(cloud.RfsUrl());

    // The data version of each remote file.
    QHash<QString, int32_t> remote;
    for (const QString& path : s.Remote)
        remote.insert(path, upload(rfs, token, path, "remote:" + path.toUtf8()));
    if (s.TreeMoved) {
        // Moves the tree version past every file, so the list comes whole.
        upload(rfs, token, QStringLiteral("/zz-sentinel"), "x");
        ASSERT_EQ(rfs.DeleteFile(token, QStringLiteral("/zz-sentinel")), 1);
    }

    const QString root = rootOf(user);
    QDir().mkpath(root);
    for (const QString& path : s.Local) {
        if (path.endsWith(u'/'))
            QDir().mkpath(root + path);
        else
            writeFile(root + path, path.toUtf8());
    }

    TLocalFileDb db(user);
    for (const Row& want : s.Index) {
        TFileIndex row;
        row.Path = want.Path;
        row.DataTag = want.State;
        const bool onService = remote.contains(want.Path);
        const int32_t remoteVer = remote.value(want.Path);
        if (want.DataVer == Ver::Fixed || !onService)
            row.DataVer = want.DataVer == Ver::Fixed ? 1000 : 1;
        else
            row.DataVer = want.DataVer == Ver::Same ? remoteVer : remoteVer - 1;
        row.FileId = md5Hex(onService && want.SameId ? "remote:" + want.Path.toUtf8() : QByteArray("old"));
        const QFileInfo fi(root + want.Path);
        if (fi.isFile()) {
            row.Size = want.InStep ? fi.size() : fi.size() + 1;
            row.ModiDate = DateTimeFromQDateTime(fi.lastModified());
            // A file in step that left the service holds the content its row names.
            if (!onService && want.InStep)
                row.FileId = md5Hex(want.Path.toUtf8());
        }
        db.UpdateFileIndex(row.Path, row);
        // A pending row has its task waiting.
        if (want.State >= 1 && want.State <= 4 && !want.TaskLost)
            db.AddTask(want.State, row, false);
    }

    if (!s.Fault.isEmpty())
        cloud.SetFault(QStringLiteral("GetFileList"), QStringLiteral("error"), s.Fault, 1);

    TLoginResult login;
    login.Token = token;
    TFullSynchronizer sync(db, rfs, root);
    if (s.LoggedIn)
        sync.SetLogin(&login);
    QStringList log;
    sync.OnLog = [&log](const QString& line) { log << line; };
    QStringList noticed;
    TChangeNoticeListener ear([&noticed](const TChangeNotice& n) {
        if (n.EventId == SHCNE_ATTRIBUTES)
            noticed << n.Item1;
    });
    const qsizetype waiting = listTasks(db.FileName()).size();
    sync.SynchronizeFiles();

    // Each task queued by the run changed its row's state: explorers were told of its file (a lost
    // task's row going back to its last in-step state first is told too).
    QStringList queuedFiles;
    for (const QString& task : s.Tasks.mid(waiting))
        queuedFiles << root + task.section(u' ', 1);
    queuedFiles.sort();
    QTest::qWaitFor([&] { return noticed.size() >= queuedFiles.size(); }, 2000);
    QCoreApplication::processEvents();
    noticed.sort();
    noticed.removeDuplicates();
    EXPECT_EQ(noticed.join(u'\n').toStdString(), queuedFiles.join(u'\n').toStdString());

    // Other scenarios may share the trash: only this one's names count.
    QStringList mine;
    const QDir trash(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files"));
    for (const QFileInfo& fi : trash.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (fi.fileName().startsWith(user + u'-'))
            mine << fi.fileName().mid(user.size() + 1) + (fi.isDir() ? QStringLiteral("/") : QString());
    EXPECT_EQ(listTasks(db.FileName()), s.Tasks) << log.join(u'\n').toStdString();
    EXPECT_EQ(listRows(db), s.RowsAfter);
    EXPECT_EQ(mine, s.Trashed);
    QStringList expectedLocal = s.LocalAfter;
    expectedLocal.sort();
    EXPECT_EQ(entriesBelow(root), expectedLocal);
    if (!s.LoggedIn) {
        EXPECT_EQ(log, QStringList{QStringLiteral("SynchronizeFiles: not login")});
    }
}

// Local names begin with the scenario's name where they may reach the
// shared trash, so each scenario finds its own.
const Scenario scenarios[] = {
    {"newLocal", {"/n.txt"}, {}, {}, {"1 /n.txt"}, {"/n.txt 1"}, {}, {"/n.txt"}},
    {"localOverNewerRemote", {"/a.txt"}, {"/a.txt"}, {}, {"1 /a.txt"}, {"/a.txt 1"}, {}, {"/a.txt"}},
    {"pendingUploadIsLeftAlone",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 1, Ver::Older, false, false}}, {"1 /a.txt"}, {"/a.txt 1"}, {}, {"/a.txt"}},
    // A pending row whose task is gone is looked at afresh: never in step
    // before, the file on the service is fetched.
    {"lostTaskRequeued",
     {}, {"/d.txt"}, {{"/d.txt", 2, Ver::Older, false, true, true}}, {"2 /d.txt"}, {"/d.txt 2"}, {}, {}},
    {"goneRemotely",
     {"/goneRemotely-a.txt", "/keep.txt"}, {"/keep.txt"},
     {{"/goneRemotely-a.txt"}, {"/keep.txt"}},
     {}, {"/keep.txt 0"}, {"a.txt"}, {"/keep.txt"}},
    // Edited on both sides: the download keeps the local edit as a conflict copy.
    {"changedLocallyAndNewerRemote",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 0, Ver::Older, false, false}}, {"2 /a.txt"}, {"/a.txt 2"}, {}, {"/a.txt"}},
    {"changedLocallyNewerRemoteSameContent",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 0, Ver::Older, true, false}}, {"1 /a.txt"}, {"/a.txt 1"}, {}, {"/a.txt"}},
    // Deleted here and edited on the service: the edit is fetched.
    {"deletedLocallyEditedRemotely", {}, {"/a.txt"}, {{"/a.txt", 0, Ver::Older, false}}, {"2 /a.txt"}, {"/a.txt 2"}, {}, {}},
    {"newerRemoteOtherContent",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 0, Ver::Older, false, true}}, {"2 /a.txt"}, {"/a.txt 2"}, {}, {"/a.txt"}},
    {"newerRemoteSameContent",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 0, Ver::Older, true, true}}, {"3 /a.txt"}, {"/a.txt 3"}, {}, {"/a.txt"}},
    {"inStep", {"/a.txt"}, {"/a.txt"}, {{"/a.txt"}}, {}, {"/a.txt 0"}, {}, {"/a.txt"}},
    // A removal to the trash cut short by the program's end: the row is looked at afresh.
    {"removalCutShort", {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 11}}, {}, {"/a.txt 0"}, {}, {"/a.txt"}},
    {"deletedLocally", {}, {"/a.txt"}, {{"/a.txt"}}, {"4 /a.txt"}, {"/a.txt 4"}, {}, {}},
    {"newRemote", {}, {"/r.txt"}, {}, {"2 /r.txt"}, {"/r.txt 2"}, {}, {}},
    {"goneEverywhere", {}, {}, {{"/old.txt"}}, {}, {}, {}, {}},
    // Sends the edited file again instead of trashing it.
    {"editedThenRemovedRemotely",
     {"/e.txt"}, {}, {{"/e.txt", 0, Ver::Same, true, false}}, {"1 /e.txt"}, {"/e.txt 1"}, {}, {"/e.txt"}},
    // A download still pending explains the missing local file: no delete on the service.
    {"pendingDownloadWithoutLocalFile",
     {}, {"/d.txt"}, {{"/d.txt", 2, Ver::Older, false, true}}, {"2 /d.txt"}, {"/d.txt 2"}, {}, {}},
    {"hiddenNeverUploaded",
     {"/.secret", "/.git/config", "/v.txt"}, {}, {}, {"1 /v.txt"}, {"/v.txt 1"}, {},
     {"/.git/", "/.git/config", "/.secret", "/v.txt"}},
    {"caseClashSecondSkipped",
     {"/Doc.txt", "/doc.txt", "/Dir/a", "/dir/b"}, {}, {},
     {"1 /Doc.txt", "1 /Dir/a", "1 /Dir/"}, {"/Dir/ 1", "/Dir/a 1", "/Doc.txt 1"}, {},
     {"/Dir/", "/Dir/a", "/Doc.txt", "/dir/", "/dir/b", "/doc.txt"}},
    {"caseClashIndexSpellingKept",
     {"/Doc.txt", "/doc.txt"}, {"/doc.txt"}, {{"/doc.txt"}}, {}, {"/doc.txt 0"}, {}, {"/Doc.txt", "/doc.txt"}},
    // A folder gone from the service keeps what was edited inside it; an
    // untouched one goes to the trash whole, its tree as it was.
    {"folderRemovedRemotely",
     {"/folderRemovedRemotely-d/x.txt", "/folderRemovedRemotely-e/folderRemovedRemotely-y.txt"}, {},
     {{"/folderRemovedRemotely-d/"}, {"/folderRemovedRemotely-d/x.txt", 0, Ver::Same, true, false},
      {"/folderRemovedRemotely-e/"}, {"/folderRemovedRemotely-e/folderRemovedRemotely-y.txt"}},
     {"1 /folderRemovedRemotely-d/x.txt", "1 /folderRemovedRemotely-d/"},
     {"/folderRemovedRemotely-d/ 1", "/folderRemovedRemotely-d/x.txt 1"},
     {"e/"},
     {"/folderRemovedRemotely-d/", "/folderRemovedRemotely-d/x.txt"}},
    // Nothing changed on the service: only local changes and deletions count.
    {"unchangedService",
     {"/a.txt", "/b.txt", "/n.txt"}, {"/a.txt", "/b.txt", "/c.txt"},
     {{"/a.txt"}, {"/b.txt", 0, Ver::Same, true, false}, {"/c.txt"}},
     {"1 /n.txt", "1 /b.txt", "4 /c.txt"}, {"/a.txt 0", "/b.txt 1", "/c.txt 4", "/n.txt 1"}, {},
     {"/a.txt", "/b.txt", "/n.txt"}, false},
    // The list failed: the run ends and the index stays as it was.
    {"serviceErrorKeepsIndex",
     {"/a.txt", "/n.txt"}, {"/a.txt"}, {{"/a.txt"}, {"/p.txt", 2, Ver::Same, true, true}},
     {"2 /p.txt"}, {"/a.txt 0", "/p.txt 2"}, {}, {"/a.txt", "/n.txt"}, true, "-1 database unavailable"},
    // The service's version went back behind the index: the index is rebuilt.
    {"versionWentBack",
     {"/a.txt"}, {"/a.txt"}, {{"/a.txt", 0, Ver::Fixed}}, {}, {}, {}, {"/a.txt"}},
    {"notSignedIn", {"/a.txt"}, {}, {{"/a.txt", 0, Ver::Fixed}}, {}, {"/a.txt 0"}, {}, {"/a.txt"}, true, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, FullSyncTest, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FullSyncOrder, DescendingWithAsciiCaseIgnored)
{
    TFileIndex a, b;
    a.Path = QStringLiteral("/a/");
    b.Path = QStringLiteral("/a/B.txt");
    EXPECT_GT(TFullSynchronizer::ComparePathDesc(&a, &b), 0);  // content before its folder
    a.Path = QStringLiteral("/b.txt");
    b.Path = QStringLiteral("/A.txt");
    EXPECT_LT(TFullSynchronizer::ComparePathDesc(&a, &b), 0);
    a.Path = QStringLiteral("/x.TXT");
    b.Path = QStringLiteral("/X.txt");
    EXPECT_EQ(TFullSynchronizer::ComparePathDesc(&a, &b), 0);
}

TEST(FullSyncChange, SizeOrTimeCountsFoldersNever)
{
    TFileIndex l, i;
    EXPECT_FALSE(TFullSynchronizer::FileChanged(l, i));
    l.Size = 3;
    i.Size = 3;
    l.ModiDate = 45000.5;
    i.ModiDate = 45000.5 + 1e-9;
    EXPECT_FALSE(TFullSynchronizer::FileChanged(l, i));
    i.ModiDate = 45000.5 + 1e-6;
    EXPECT_TRUE(TFullSynchronizer::FileChanged(l, i));
    i.ModiDate = l.ModiDate;
    i.Size = 4;
    EXPECT_TRUE(TFullSynchronizer::FileChanged(l, i));
}

TEST(FullSyncLocal, CloudPathsFoldersBeforeContent)
{
    const QString root = TestEnv::Home() + QStringLiteral("/scan");
    writeFile(root + QStringLiteral("/a/b.txt"), "12345");
    writeFile(root + QStringLiteral("/.hidden/c.txt"), "x");
    writeFile(root + QStringLiteral("/top.txt"), "x");
    TFileIndexList list;
    TFullSynchronizer::GetLocalFiles(root, list, true);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.Items(0)->Path, QStringLiteral("/a/"));
    EXPECT_EQ(list.Items(1)->Path, QStringLiteral("/a/b.txt"));
    EXPECT_EQ(list.Items(2)->Path, QStringLiteral("/top.txt"));
    EXPECT_EQ(list.Items(1)->Size, 5);
    EXPECT_TRUE(list.Find(QStringLiteral("/a/b.txt")));
    TFullSynchronizer::GetLocalFiles(root + u'/', list, false);
    // Without folders the scan stays at the top.
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Items(0)->Path, QStringLiteral("/top.txt"));
}

} // namespace
