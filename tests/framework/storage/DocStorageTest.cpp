/*
 * Tests saving a project through a working copy, with a verify step and rotating backups. A
 * writable OpenDocumentStorage works on a temporary ZIP file; Commit writes only there, and
 * SaveToFile brings the state to the project path. The tests follow the project, its temporary
 * copy and its backups through success, refusal by the verify callback, a missing backup folder
 * and a failed rename. The last one kills a saving process at random moments and expects a
 * complete old or new project each time.
 */
#include "DocStorageFile.h"
#include "Paths.h"
#include "QzStorage.h"
#include "StorageFileMan.h"
#include "StorageTestUtil.h"
#include "TestEnv.h"
#include "ZipStorage.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
QByteArray readDefault(const QString& path)
{
    // Kind 0 is used here for compound and ZIP files alike, so this reads projects and backups in
    // either format.
    auto f = OpenStgFile(path, stgModeRead, 0);
    auto s = f->OpenStream(StgDefaultDocument, stgModeRead);
    return s->ReadBytes(s->Size());
}

void writeDefault(IStorageFile& f, const QByteArray& bytes)
{
    // CreateStream empties an existing element, so a shorter state leaves no tail of the old one.
    auto s = f.CreateStream(StgDefaultDocument);
    s->WriteBuffer(bytes.constData(), bytes.size());
}

// Opens the project writable, writes the default document and saves.
int32_t saveState(const QString& path, const QByteArray& state, QString* msg = nullptr,
                  const TVerifyDocStorage& verify = nullptr)
{
    // Each call is a whole session of its own: open, write, save, and let the storage go on
    // return.
    auto stg = OpenDocumentStorage(path, stgModeReadWrite, 0);
    writeDefault(*stg, state);
    QString m;
    const int32_t r = stg->SaveToFile(m, verify);
    if (msg)
        *msg = m;
    return r;
}

class DocStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        UseTestStorageSettings().WriteString(QStringLiteral("SYSTEM"), QStringLiteral("BACKUPDIR"), backup());
        dir = TestEnv::Root() + QStringLiteral("/docs/");
        QDir().mkpath(dir);
        project = dir + QStringLiteral("proj.qzp");
    }
    QString backup() const { return TestEnv::Root() + QStringLiteral("/backup/"); }
    // bak("$1") gives proj$1.BAK in the backup folder, and an empty suffix gives the newest
    // backup.
    QString bak(const QString& suffix) const { return backup() + QStringLiteral("proj") + suffix + QStringLiteral(".BAK"); }
    void newZipProject(const QByteArray& state)
    {
        // Kind 2 asks for a ZIP file, the same number that GetStorageFileType answers for one.
        auto f = OpenStgFile(project, stgModeCreate, 2);
        writeDefault(*f, state);
    }
    QString dir, project;
};
}  // namespace

// Follows a project in the older compound format through its first save, which changes the format
// on disk.
TEST_F(DocStorageTest, CompoundProjectIsSavedAsZipThroughItsWorkingCopy)
{
    {
        auto f = std::make_shared<TStorageFile>();
        f->Open(project, stgModeCreate);
        writeDefault(*f, "compound state");
        TMemoryStream doc;
        doc.WriteBuffer("numbered", 8);
        EXPECT_EQ(f->AppendStream(doc), 1);
    }
    const QByteArray original = FileBytes(project);
    auto stg = OpenDocumentStorage(project, stgModeReadWrite, 0);
    // The name of the working copy belongs to the concrete class, so the storage has to be cast
    // down to reach it.
    auto* kind = dynamic_cast<TDocumentStorageFile*>(stg.get());
    ASSERT_NE(kind, nullptr);
    const QString work = kind->TmpFileName();
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith(QStringLiteral("$$Temp$$proj")));
    EXPECT_TRUE(IsZipFile(work));
    EXPECT_EQ(stg->GetUri(), project);
    writeDefault(*stg, "zip state");
    stg->Commit();
    EXPECT_EQ(FileBytes(project), original);  // Commit reaches only the working copy

    // Filled beforehand to show that a successful save clears the message.
    QString msg = QStringLiteral("stale");
    EXPECT_EQ(stg->SaveToFile(msg, nullptr), 0);
    EXPECT_TRUE(msg.isEmpty());
    EXPECT_EQ(GetStorageFileType(project), 2);
    EXPECT_EQ(readDefault(project), QByteArray("zip state"));
    {
        auto z = std::make_shared<TZipStorageFile>();
        z->Open(project, stgModeRead);
        ASSERT_EQ(z->IndexList().size(), 1u);  // the index came along with the conversion
        TMemoryStream back;
        z->ReadToStreamID(1, back);
        EXPECT_EQ(back.ToBytes(), QByteArray("numbered"));
    }
    EXPECT_EQ(FileBytes(bak(QString())), original);  // the backup is the compound file itself
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("~tmp~.qzp")));
    stg->Close();
    EXPECT_FALSE(QFile::exists(work));
}

TEST_F(DocStorageTest, CloseWithoutSavingLeavesTheProjectAndDeletesTheCopy)
{
    newZipProject("before");
    const QByteArray bytes = FileBytes(project);
    auto stg = OpenDocumentStorage(project, stgModeReadWrite, 0);
    const QString work = dynamic_cast<TDocumentStorageFile*>(stg.get())->TmpFileName();
    writeDefault(*stg, "changed");
    stg->Commit();
    EXPECT_TRUE(QFile::exists(work));
    stg->Close();
    EXPECT_FALSE(QFile::exists(work));
    EXPECT_EQ(FileBytes(project), bytes);
    EXPECT_FALSE(stg->GetActive());

    // A file of no storage kind cannot be opened for writing, and leaves no working copy.
    const QString plain = dir + QStringLiteral("plain.qzp");
    WriteFileBytes(plain, "not a storage file");
    EXPECT_THROW(OpenDocumentStorage(plain, stgModeReadWrite, 0), Exception);
    // Hidden files are listed too, so a leftover copy cannot be overlooked.
    EXPECT_TRUE(QDir(QFileInfo(work).absolutePath())
                    .entryList({QStringLiteral("$$Temp$$plain*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(FileBytes(plain), QByteArray("not a storage file"));

    // Read-only: worked on in place, a missing file is an error.
    auto ro = OpenDocumentStorage(project, stgModeRead, 0);
    EXPECT_TRUE(dynamic_cast<TDocumentStorageFile*>(ro.get())->TmpFileName().isEmpty());
    EXPECT_EQ(ro->GetTypeId(), 3);
    // Caught by hand, as the text of the error is checked too.
    try {
        QString msg;
        ro->SaveToFileAs(dir + QStringLiteral("other.qzp"), msg, nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("只读模式不能改变Uri."));
    }
}

TEST_F(DocStorageTest, MissingProjectStartsEmptyAndTheFirstSaveCreatesIt)
{
    auto stg = OpenDocumentStorage(project, stgModeReadWrite, 0);
    QStringList names{QStringLiteral("x")};
    stg->EnumElements(names);
    // The "x" must be gone, as the list is filled anew. An index element may already exist at this
    // point.
    EXPECT_TRUE(names.isEmpty() || names == QStringList{StgIndexElement});
    writeDefault(*stg, "first");
    QString msg;
    EXPECT_EQ(stg->SaveToFile(msg, nullptr), 0);
    EXPECT_EQ(readDefault(project), QByteArray("first"));
    // There was no earlier project, so the first save has nothing to back up.
    EXPECT_FALSE(QFile::exists(bak(QString())));
}

TEST_F(DocStorageTest, ThreeSavesRotateTheBackupsAndANewDayKeepsADatedCopy)
{
    newZipProject("s0");
    for (const char* s : {"s1", "s2", "s3"})
        ASSERT_EQ(saveState(project, s), 0);
    // Each save moves the old project to .BAK and shifts the earlier backups by one, so after s3
    // the chain reads s2, s1, s0. Three are kept, and s4 pushes s0 out.
    EXPECT_EQ(readDefault(project), QByteArray("s3"));
    EXPECT_EQ(readDefault(bak(QString())), QByteArray("s2"));
    EXPECT_EQ(readDefault(bak(QStringLiteral("$1"))), QByteArray("s1"));
    EXPECT_EQ(readDefault(bak(QStringLiteral("$2"))), QByteArray("s0"));
    EXPECT_FALSE(QFile::exists(bak(QStringLiteral("$3"))));
    ASSERT_EQ(saveState(project, "s4"), 0);
    EXPECT_EQ(readDefault(bak(QStringLiteral("$2"))), QByteArray("s1"));
    EXPECT_FALSE(QFile::exists(bak(QStringLiteral("$3"))));

    // The newest backup was last written yesterday: the first save today keeps it by its date.
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    {
        QFile k(bak(QString()));
        ASSERT_TRUE(k.open(QIODevice::ReadWrite));
        ASSERT_TRUE(k.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }
    const QDate d = yesterday.date();
    // Month and day are not padded: 5 March 2024 gives "$2024-3-5".
    const QString dated = bak(QStringLiteral("$%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day()));
    ASSERT_EQ(saveState(project, "s5"), 0);
    // Before this save .BAK held s3. It is kept under its date and still moves on to $1, while s4
    // becomes the newest backup.
    EXPECT_EQ(readDefault(dated), QByteArray("s3"));
    EXPECT_EQ(readDefault(bak(QString())), QByteArray("s4"));

    // The count comes from the settings.
    UseTestStorageSettings().WriteInteger(QStringLiteral("System"), QStringLiteral("MaxbackupFileCnt"), 1);
    ASSERT_EQ(saveState(project, "s6"), 0);
    UseTestStorageSettings().EraseSection(QStringLiteral("System"));
    EXPECT_EQ(readDefault(bak(QString())), QByteArray("s5"));
    EXPECT_EQ(readDefault(bak(QStringLiteral("$1"))), QByteArray("s3"));  // not rotated with a count of 1
}

TEST_F(DocStorageTest, UncreatableBackupFolderPutsTheBackupBesideAndAnswersMinusOne)
{
    // A plain file stands where a folder is needed, so creating the backup folder below it must
    // fail.
    const QString blocker = TestEnv::Root() + QStringLiteral("/blocker");
    WriteFileBytes(blocker, "a file, so no folder can be made below it");
    UseTestStorageSettings().WriteString(QStringLiteral("SYSTEM"), QStringLiteral("BACKUPDIR"),
                                         blocker + QStringLiteral("/bak"));
    newZipProject("old");
    QString msg;
    // -1 reports the trouble with the folder, not a failed save: the project is written, as the
    // checks below show.
    EXPECT_EQ(saveState(project, "new", &msg), -1);
    EXPECT_EQ(msg, QStringLiteral("备份文件目录[") + blocker + QStringLiteral("/bak/]不存在!\r\n") +
                       QStringLiteral("备份文件将与工程文件保存在同一目录！"));
    // Saved all the same, with its backup beside it.
    EXPECT_EQ(readDefault(project), QByteArray("new"));
    EXPECT_EQ(readDefault(ChangeFileExt(project, QStringLiteral(".BAK1"))), QByteArray("old"));
    EXPECT_EQ(saveState(project, "newer"), -1);
    // Beside the project the numbering starts at .BAK1 for the newest, and the second save moves
    // "old" on to .BAK2.
    EXPECT_EQ(readDefault(ChangeFileExt(project, QStringLiteral(".BAK1"))), QByteArray("new"));
    EXPECT_EQ(readDefault(ChangeFileExt(project, QStringLiteral(".BAK2"))), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("~tmp~.qzp")));
}

TEST_F(DocStorageTest, VerifyRefusingChangesNothing)
{
    newZipProject("kept");
    ASSERT_EQ(saveState(project, "kept too"), 0);
    const QByteArray bytes = FileBytes(project), backupBytes = FileBytes(bak(QString()));
    QString msg;
    QByteArray seen;
    const int32_t r = saveState(project, "refused", &msg, [&seen](IDocumentStorage* s, QString& m) {
        // The callback gets the storage with the state about to be saved. A result other than 0
        // stops the save and comes back to the caller unchanged, together with the message.
        auto e = s->OpenStream(StgDefaultDocument, stgModeRead);
        seen = e->ReadBytes(e->Size());
        m = QStringLiteral("校验不通过");
        return 5;
    });
    EXPECT_EQ(r, 5);
    EXPECT_EQ(msg, QStringLiteral("校验不通过"));
    EXPECT_EQ(seen, QByteArray("refused"));  // Verify saw the new state
    EXPECT_EQ(FileBytes(project), bytes);
    EXPECT_EQ(FileBytes(bak(QString())), backupBytes);
    // The backups must not have been rotated either: the callback has its say before any of them
    // is touched.
    EXPECT_FALSE(QFile::exists(bak(QStringLiteral("$1"))));
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("~tmp~.qzp")));

    // Save As: a refusal keeps the old path, success the new one.
    auto stg = OpenDocumentStorage(project, stgModeReadWrite, 0);
    const QString other = dir + QStringLiteral("other.qzp");
    EXPECT_EQ(stg->SaveToFileAs(other, msg, [](IDocumentStorage*, QString&) { return 2; }), 2);
    EXPECT_EQ(stg->GetUri(), project);
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_EQ(stg->SaveToFileAs(other, msg, nullptr), 0);
    EXPECT_EQ(stg->GetUri(), other);
    EXPECT_EQ(readDefault(other), QByteArray("kept too"));
}

TEST_F(DocStorageTest, AFailedFinalRenameLeavesTheOldProjectInPlace)
{
    newZipProject("old");
    const QByteArray bytes = FileBytes(project);
    const QString s = project + QStringLiteral("~tmp~.qzp");
    QString msg;
    // The checked copy is swapped for a folder, so it cannot be renamed over the project.
    const int32_t r = saveState(project, "new", &msg, [&s](IDocumentStorage*, QString&) {
        // The file becomes a folder with something in it, which cannot be renamed onto a plain
        // file. The callback then answers 0 so that the save goes on to that rename.
        QFile::remove(s);
        QDir().mkpath(s + QStringLiteral("/inside"));
        return 0;
    });
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(msg.startsWith(QStringLiteral("保存文件, "))) << msg.toStdString();
    EXPECT_TRUE(msg.endsWith(QStringLiteral("\r\n") + project));
    EXPECT_EQ(FileBytes(project), bytes);
    // The backup is made before the rename, so it already holds the old project when the rename
    // fails.
    EXPECT_EQ(FileBytes(bak(QString())), bytes);
}

TEST_F(DocStorageTest, AProcessKilledDuringSaveLeavesTheOldOrTheNewProject)
{
    // A project large enough that a save takes a while.
    QByteArray filler(3 << 20, '\0');
    // Random bytes hardly compress, so the ZIP stays near 3 MiB and the save keeps its length.
    for (int i = 0; i < filler.size(); ++i)
        filler[i] = char(QRandomGenerator::global()->generate());
    {
        auto f = OpenStgFile(project, stgModeCreate, 2);
        writeDefault(*f, "0");
        auto s = f->CreateStream(QStringLiteral("filler"));
        s->WriteBuffer(filler.constData(), filler.size());
    }
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(saveState(project, "1"), 0);
    // The time of one save in microseconds, open included. The floor of 1000 keeps the range for
    // the random delay from becoming empty.
    const qint64 saveUs = std::max<qint64>(t.nsecsElapsed() / 1000, 1000);

    int generation = 1, completed = 0;
    for (int round = 0; round < 60; ++round) {
        const QByteArray next = QByteArray::number(generation + 1);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Nothing may escape from the child, or it would go on running the test as a second
            // copy of the parent.
            try {
                saveState(project, next);
            } catch (...) {
            }
            // _exit skips the exit handlers and buffered output inherited from the parent.
            _exit(0);
        }
        // Kills spread over the whole save, some after it.
        usleep(static_cast<useconds_t>(QRandomGenerator::global()->bounded(saveUs * 3)));
        // The child may have ended already. Until waitpid collects it the pid stays taken, so the
        // signal cannot hit another process.
        kill(pid, SIGKILL);
        int status = 0;
        // The child must be gone before the project is read, or it could still be writing.
        waitpid(pid, &status, 0);
        SCOPED_TRACE(round);
        ASSERT_TRUE(QFile::exists(project));
        const QByteArray now = readDefault(project);
        ASSERT_TRUE(now == QByteArray::number(generation) || now == next) << now.constData();
        // The number moves on only when the new state arrived. After an early kill the next round
        // tries the same number again, on top of whatever the killed save left behind.
        if (now == next) {
            ++generation;
            ++completed;
        }
    }
    RecordProperty("saves_completed", completed);
    EXPECT_GT(completed, 0);  // the kills did not all come too early to matter
    // At least one kill must have come before the new project was in place, or the test would have
    // shown nothing about interrupted saves.
    EXPECT_LT(completed, 60);
}
