// The viewer page editor's annotation notes and their ".note" file beside
// the drawing: what is kept, what counts as a change, and that a hostile or
// interrupted file never costs the notes already written.
#include "GrpEditorEx.h"

#include "CADText.h"
#include "Document.h"
#include "InitialEnv.h"
#include "MemoTag.h"
#include "MemoryLog.h"
#include "TestEnv.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

TText* newText(const QString& s)
{
    // The text runs along the x axis from (0, 2000), with height 250. The pointer is raw and the
    // tests never delete it: each one hands it to the document with AddEntity.
    auto* t = new TText;
    t->SetText(s);
    t->SetStartPoint(TVec2(0, 2000));
    t->SetVector(TVec2(1, 0));
    t->SetHeight(250);
    t->SetWidth(1);
    return t;
}

std::vector<TPiZhu*> notesOf(TGrpEditorEx& e)
{
    // The result keeps the order of Figures(), and the tests rely on it: notes[0] is taken to be
    // the note added first. The pointers are borrowed, so they must not be used after the note is
    // deleted or its editor goes.
    std::vector<TPiZhu*> out;
    for (TEntity* x : e.Document()->Figures())
        if (auto* n = dynamic_cast<TPiZhu*>(x))
            out.push_back(n);
    return out;
}

// The notes a file holds, or -1 when it does not read whole.
int notesInFile(const QString& file)
{
    try {
        TNoteManager m;
        m.LoadFromFile(file);
        return m.Notes()->Count();
    } catch (...) {
        // Any exception while loading becomes -1, so a damaged file can be told from a readable
        // one with 0 notes. Tests can then compare one number for both completeness and content.
        return -1;
    }
}

// Fixture for tests that watch notes through two ways in: a live editor, and the file on disk once
// that editor is destroyed. Doc serves one editor after another within a test, so each editor is
// closed before the next one is opened; the inner braces and reset() calls do this.
class ViewerNotes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Drawing = TestEnv::Root() + QStringLiteral("/plan.dwg");
        NoteFile = TestEnv::Root() + QStringLiteral("/plan.note");
        // Only the name is set and no drawing is written to disk. It has to be set before Open(),
        // because the editor is expected to know its note file as soon as it has the document.
        Doc.SetFileName(Drawing);
    }
    void TearDown() override { SetDefaultLogServer(nullptr); }

    // An editor showing the drawing, with the notes of its file.
    std::unique_ptr<TGrpEditorEx> Open()
    {
        auto e = std::make_unique<TGrpEditorEx>();
        e->SetDocument(&Doc);
        return e;
    }
    static TPiZhu* AddNote(TGrpEditorEx& e, double x, const QString& text)
    {
        // The marked area is 2000 wide and 1000 high, starting at x, and the id is built from the
        // text. AddNote(e, 5000, "B") marks x from 5000 to 7000 under the id "id-B". The save loop
        // depends on this form when it deletes "id-extra".
        return e.AddNote(TARect(x, 0, x + 2000, 1000), QStringLiteral("id-") + text, text, 250);
    }

    std::shared_ptr<TMemoryLog> Log;
    TDocument Doc;
    QString Drawing, NoteFile;
};

TEST_F(ViewerNotes, NoteFileIsTheDrawingWithItsExtensionReplaced)
{
    // Only a dot in the last path component starts an extension, and only the last such dot
    // counts: "plan.v2.DWG" keeps ".v2", while the dot in "/d.x/plan" belongs to the directory.
    // Both slash and backslash end a directory, and an empty name stays empty rather than becoming
    // ".note".
    const struct {
        const char* drawing;
        const char* note;
    } cases[] = {
        {"/d/plan.dwg", "/d/plan.note"},
        {"/d/plan.v2.DWG", "/d/plan.v2.note"},
        {"/d.x/plan", "/d.x/plan.note"},
        {"C:\\d.x\\plan", "C:\\d.x\\plan.note"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TGrpEditorEx::NoteFileOf(QString::fromUtf8(c.drawing)), QString::fromUtf8(c.note)) << c.drawing;
}

TEST_F(ViewerNotes, AddedNotesAreWrittenWhenTheEditorGoesAndReadBack)
{
    {
        auto e = Open();
        EXPECT_EQ(e->NoteFileName(), NoteFile);
        EXPECT_TRUE(notesOf(*e).empty());
        EXPECT_FALSE(e->NoteChanged());
        AddNote(*e, 0, QStringLiteral("第一条"));
        TPiZhu* second = AddNote(*e, 5000, QStringLiteral("second\r\nline"));
        // Set on the note after it was added, so the frame reaches the file only if saving reads
        // the note's state at that later time.
        second->SetCircleFrame(true);
        EXPECT_TRUE(e->NoteChanged());
        // Nothing is on disk while the editor lives; the closing brace destroys it, and that is
        // what writes the file.
        EXPECT_FALSE(QFileInfo::exists(NoteFile));
    }
    ASSERT_EQ(notesInFile(NoteFile), 2);

    auto e = Open();
    const std::vector<TPiZhu*> notes = notesOf(*e);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]->Text(), QStringLiteral("第一条"));
    EXPECT_EQ(notes[0]->RefData(), QStringLiteral("id-第一条"));
    EXPECT_EQ(notes[1]->Text(), QStringLiteral("second\r\nline"));
    EXPECT_TRUE(notes[1]->CircleFrame());
    EXPECT_DOUBLE_EQ(notes[1]->TagArea().X1(), 5000);
    // reading the file is no edit: nothing to save, nothing to undo
    EXPECT_FALSE(e->NoteChanged());
    EXPECT_FALSE(e->GetCanUndo());
    // The bytes are compared across the destruction of an unedited editor, so closing it must
    // leave the content exactly as it was.
    const QByteArray before = ReadAll(NoteFile);
    e.reset();
    EXPECT_EQ(ReadAll(NoteFile), before);
}

TEST_F(ViewerNotes, EveryNoteEditIsSavedAndOnlyNotesAreDeleted)
{
    {
        auto e = Open();
        AddNote(*e, 0, QStringLiteral("A"));
        AddNote(*e, 5000, QStringLiteral("B"));
    }
    // Each row edits the first note of a freshly opened editor, then states how many notes the
    // reopened file holds. A null check means that the changed bytes and the count are all that is
    // tested.
    const struct {
        const char* name;
        std::function<void(TGrpEditorEx&, TPiZhu*)> edit;
        int notesAfter;
        std::function<void(TPiZhu*)> check;  // on the first note after reopening
    } cases[] = {
        {"move",
         [](TGrpEditorEx& e, TPiZhu* a) {
             e.AddSelected(a);
             e.FCurPos = TVec2(300, 400);
             e.MoveSelected(e.FCurPos, false);
         },
         2,
         [](TPiZhu* a) {
             // the note box travels, the marked area stays
             EXPECT_NEAR(a->Location().X, 3000 + 300, 1e-9);
             EXPECT_DOUBLE_EQ(a->TagArea().X1(), 0);
         }},
        {"drag a corner",
         [](TGrpEditorEx& e, TPiZhu* a) {
             TPoint2DArray pts;
             a->GetVertex(pts);
             e.AddSelected(a);
             e.DragSelectedVertex(pts[2], pts[2] + TVec2(700, 0), false);
         },
         2, nullptr},
        {"delete texts and notes",
         [](TGrpEditorEx& e, TPiZhu* a) {
             TText* t = newText(QStringLiteral("kept"));
             e.Document()->AddEntity(t);
             e.AddSelected(t);
             e.AddSelected(a);
             e.DelSelectClick();
             EXPECT_EQ(e.SelectedCount(), 0);
             EXPECT_EQ(e.Document()->Figures().size(), 2u);  // the text and note B
         },
         1,
         [](TPiZhu* b) { EXPECT_EQ(b->Text(), QStringLiteral("B")); }},
    };
    const QByteArray original = ReadAll(NoteFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores both notes before the editor opens, so that no row sees the edit of the row
        // before it.
        WriteAll(NoteFile, original);
        {
            auto e = Open();
            ASSERT_EQ(notesOf(*e).size(), 2u);
            c.edit(*e, notesOf(*e)[0]);
            EXPECT_TRUE(e->NoteChanged());
        }
        EXPECT_NE(ReadAll(NoteFile), original);
        auto e = Open();
        ASSERT_EQ(notesOf(*e).size(), size_t(c.notesAfter));
        if (c.check)
            c.check(notesOf(*e)[0]);
    }
}

TEST_F(ViewerNotes, OnlyNotesMoveOrReshape)
{
    auto e = Open();
    TPiZhu* note = AddNote(*e, 0, QStringLiteral("A"));
    TText* text = newText(QStringLiteral("t"));
    e->Document()->AddEntity(text);
    TPiZhu* locked = AddNote(*e, 5000, QStringLiteral("B"));
    locked->SetLocked(true);
    // The entity must be a note, unlocked, and on a page that is not read-only; each refused row
    // breaks just one of these. Moving, vertex editing and edge editing are expected to give the
    // same answer.
    const struct {
        const char* name;
        TEntity* entity;
        bool readOnly;
        bool movable;
    } cases[] = {
        {"note", note, false, true},
        {"text", text, false, false},
        {"locked note", locked, false, false},
        {"note on a read-only page", note, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, since all rows share one editor and the flag would otherwise carry
        // over.
        e->SetReadOnly(c.readOnly);
        EXPECT_EQ(e->EnableMove(c.entity), c.movable);
        EXPECT_EQ(e->EnableEditVertex(c.entity), c.movable);
        EXPECT_EQ(e->EnableEditEdge(c.entity), c.movable);
    }
    e->SetReadOnly(false);
}

TEST_F(ViewerNotes, DeletingOnlyTextsChangesNothing)
{
    auto e = Open();
    TText* t = newText(QStringLiteral("kept"));
    e->Document()->AddEntity(t);
    e->AddSelected(t);
    e->DelSelectClick();
    EXPECT_EQ(e->Document()->Figures().size(), 1u);
    EXPECT_EQ(e->SelectedCount(), 0);
    EXPECT_FALSE(e->NoteChanged());
    EXPECT_FALSE(e->GetCanUndo());
    // Destroying the editor is the moment a save would happen; with no change recorded, no note
    // file may appear.
    e.reset();
    EXPECT_FALSE(QFileInfo::exists(NoteFile));
}

TEST_F(ViewerNotes, UnreadableNoteFileIsKeptAsBackupAndTheSaveLands)
{
    // a good file of two notes, to cut
    {
        auto e = Open();
        AddNote(*e, 0, QStringLiteral("A"));
        AddNote(*e, 5000, QStringLiteral("B"));
    }
    const QByteArray good = ReadAll(NoteFile);
    ASSERT_GT(good.size(), 16);
    QByteArray garbage(300, '\0');
    // A fixed pattern, so each run sees the same bytes. The cast keeps the low byte, and because
    // 7919 is odd the 300 bytes take in every byte value, zero included.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) ^ 0xA5);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", garbage},
        {"cut in half", good.left(good.size() / 2)},
        {"last byte missing", good.left(good.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both backups are removed so that each case starts again at ".bak"; a leftover would push
        // its backup to the next name.
        QFile::remove(NoteFile + QStringLiteral(".bak"));
        QFile::remove(NoteFile + QStringLiteral(".bak1"));
        WriteAll(NoteFile, c.bytes);
        // A fresh log per case, so that the count of one "LoadNote|" line below covers this
        // opening alone.
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        {
            auto e = Open();
            EXPECT_TRUE(notesOf(*e).empty());
            EXPECT_EQ(Log->Lines().filter(QStringLiteral("LoadNote|")).size(), 1) << Log->Lines().join('\n').toStdString();
            // The added note makes the editor changed, so closing it saves over the unreadable
            // file and the backup is needed.
            AddNote(*e, 0, QStringLiteral("new"));
        }
        EXPECT_EQ(ReadAll(NoteFile + QStringLiteral(".bak")), c.bytes);
        EXPECT_EQ(notesInFile(NoteFile), 1);

        // a second unreadable file does not overwrite the first backup
        WriteAll(NoteFile, "x");
        {
            auto e = Open();
            AddNote(*e, 0, QStringLiteral("newer"));
        }
        EXPECT_EQ(ReadAll(NoteFile + QStringLiteral(".bak")), c.bytes);
        EXPECT_EQ(ReadAll(NoteFile + QStringLiteral(".bak1")), QByteArray("x"));
        EXPECT_EQ(notesInFile(NoteFile), 1);
    }
    // a readable file is replaced without a backup
    QFile::remove(NoteFile + QStringLiteral(".bak"));
    {
        auto e = Open();
        AddNote(*e, 0, QStringLiteral("more"));
    }
    EXPECT_EQ(notesInFile(NoteFile), 2);
    EXPECT_FALSE(QFileInfo::exists(NoteFile + QStringLiteral(".bak")));
}

TEST_F(ViewerNotes, SaveThatCannotBeWrittenWholeLeavesTheOldFile)
{
    {
        auto e = Open();
        AddNote(*e, 0, QStringLiteral("A"));
    }
    const QByteArray old = ReadAll(NoteFile);
    auto e = Open();
    for (int i = 0; i < 50; ++i)
        AddNote(*e, i * 100.0, QStringLiteral("a longer note %1").arg(i));
    // the disk takes only a few bytes more than the old file holds
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
    // fails with an error instead, which the save can report as an exception.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = rlim_t(old.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        e->SaveNotes(NoteFile);
    } catch (const Exception&) {
        threw = true;
    }
    // The limit covers every file the process writes, so it is lifted before the checks and before
    // the second save.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadAll(NoteFile), old);
    EXPECT_TRUE(e->NoteChanged());  // still to be saved
    e->SaveNotes(NoteFile);
    // The one note loaded from the old file plus the 50 added.
    EXPECT_EQ(notesInFile(NoteFile), 51);
    EXPECT_FALSE(QFileInfo::exists(NoteFile + QStringLiteral(".bak")));
}

// Run only as the child of the kill test: saves a large note file over and
// over, one note more or less each time, until it is killed.
TEST_F(ViewerNotes, DISABLED_SaveLoop)
{
    const QString file = qEnvironmentVariable("KV_NOTES_LOOP_FILE");
    // Without the variable there is no file to save to, so a plain run that includes disabled
    // tests skips this endless loop.
    if (file.isEmpty())
        GTEST_SKIP();
    TGrpEditorEx e;
    // long texts: the file's writing, not its making, takes most of a save
    for (int i = 0; i < 1000; ++i)
        AddNote(e, i * 10.0, QStringLiteral("批注 %1 ").arg(i).repeated(400));
    // One whole save of 1000 notes comes before READY, so the parent never kills a child that has
    // not yet produced a complete file.
    e.SaveNotes(file);
    fputs("READY\n", stdout);
    // Output to a pipe is buffered; without the flush the parent would wait for READY while the
    // loop runs on.
    fflush(stdout);
    // The first pass saves 1001 notes, the next 1000, and so on, so either count marks a complete
    // file.
    for (bool more = true;; more = !more) {
        if (more)
            AddNote(e, -5000, QStringLiteral("extra"));
        else
            e.DeleteNote(QStringLiteral("id-extra"));
        e.SaveNotes(file);
    }
}

TEST_F(ViewerNotes, KilledSaveLeavesACompleteFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_NOTES_LOOP_FILE"), NoteFile);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ViewerNotes.DISABLED_SaveLoop"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        // The wait returns false after 60 seconds without output or when the child ends, so a
        // child that fails early cannot hang the test.
        while (!out.contains("READY") && child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("READY")) << out.toStdString() << child.readAllStandardError().toStdString();
        // The product is taken before the remainder, so the six rounds wait 5, 28, 51, 14, 37 and
        // 60 ms and the kill lands at different points of the saving.
        QThread::msleep(5 + 23 * round % 60);
        child.kill();  // SIGKILL: no clean-up runs
        // The child must be gone before the file is read, or it could still be writing.
        child.waitForFinished();
        const int n = notesInFile(NoteFile);
        EXPECT_TRUE(n == 1000 || n == 1001) << n;
    }
}

} // namespace
