// Lumetra's main window under Xvfb: annotation notes kept beside the drawing,
// and the page's editing actions driven by their keys.
#include "FormViewDwg.h"

#include "CADText.h"
#include "Cliper.h"
#include "Clipbrd.h"
#include "Document.h"
#include "InMulStr.h"
#include "InitialEnv.h"
#include "MemoTag.h"
#include "MemoryLog.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

namespace {

using viewer_test::inkOf;
using viewer_test::screenOf;
using viewer_test::waitShown;

// Two texts, one above the other, and a diagonal line.
QString writeRowsDxf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // DXF goes in pairs of lines, a group code and then its value: 10 and 20 give a start point,
    // 11 and 21 an end point, 40 the text height. ALPHA stands at (0, 1000) and BETA at (0, 0),
    // both 250 high; two lines cross over the area from (0, 0) to (3000, 2000). The tests' click
    // points and view window rest on these numbers.
    f.write("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n"
            "0\nSECTION\n2\nENTITIES\n"
            "0\nTEXT\n8\n0\n10\n0\n20\n1000\n30\n0\n40\n250\n1\nALPHA\n"
            "0\nTEXT\n8\n0\n10\n0\n20\n0\n30\n0\n40\n250\n1\nBETA\n"
            "0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n3000\n21\n2000\n31\n0\n"
            "0\nLINE\n8\n0\n10\n0\n20\n2000\n30\n0\n11\n3000\n21\n0\n31\n0\n"
            "0\nENDSEC\n0\nEOF\n");
    // The file is flushed and closed when f goes out of scope, so the caller can open the returned
    // path at once.
    return file;
}

// The list is read afresh from the document on each call, and the pointers are borrowed from it.
// Call it again after a delete, undo or redo instead of keeping an old result.
std::vector<TPiZhu*> notesOf(TFormViewDwg& w)
{
    std::vector<TPiZhu*> out;
    for (TEntity* x : w.Editor()->Document()->Figures())
        if (auto* n = dynamic_cast<TPiZhu*>(x))
            out.push_back(n);
    return out;
}

// Gives the first text whose content equals s exactly, or null when there is none.
TText* textOf(TFormViewDwg& w, const QString& s)
{
    for (TEntity* x : w.Editor()->Document()->Figures())
        if (auto* t = dynamic_cast<TText*>(x); t && t->Text() == s)
            return t;
    return nullptr;
}

// Each test gets a freshly written drawing and a log of its own. Open, AddNote and Select then
// bring a window to the state that the key and mouse tests start from.
class ViewerPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        // The log is set before a window exists, so the loading steps are in it when Open has to
        // report why a drawing was not shown.
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
        Dxf = writeRowsDxf(TestEnv::Root() + QStringLiteral("/rows.dxf"));
        // The same folder and base name as the drawing, with the extension changed: this is where
        // the window is expected to keep the notes.
        NoteFile = TestEnv::Root() + QStringLiteral("/rows.note");
    }
    void TearDown() override
    {
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    // A window showing the drawing, active, its view focused, the mouse over it.
    std::unique_ptr<TFormViewDwg> Open()
    {
        auto w = std::make_unique<TFormViewDwg>(Dxf);
        w->show();
        // EXPECT and not ASSERT here and below: gtest's ASSERT macros return without a value,
        // which does not compile in a function that returns the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
        EXPECT_TRUE(waitShown(*w, 60000)) << Log->Lines().join('\n').toStdString();
        // Activation comes before setFocus below, because a widget takes the keyboard focus only
        // once its window is active.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000));
        // the notes sit right of the texts: everything in sight
        w->Editor()->SetViewWindow(TARect(-1000, -2500, 10000, 3500), 1.05, true, true);
        w->UGForm()->setFocus();
        QTest::mouseMove(w->UGForm(), QPoint(w->UGForm()->width() / 2, w->UGForm()->height() / 2));
        QTest::qWait(100);
        return w;
    }
    // The note's rectangle starts at x = 4000, clear of the lines that end at 3000, and lies
    // inside the view window set by Open. The "n-" name comes back as RefData, so it can be told
    // from the text after a reload.
    static TPiZhu* AddNote(TFormViewDwg& w, const QString& text)
    {
        return w.Editor()->AddNote(TARect(4000, -1500, 5000, -500), QStringLiteral("n-") + text, text, 250);
    }
    // Replaces the selection instead of adding to it, and gives the focus back to the view so that
    // the next key goes there.
    static void Select(TFormViewDwg& w, std::initializer_list<TEntity*> es)
    {
        w.Editor()->UnSelectAll();
        for (TEntity* e : es)
            w.Editor()->AddSelected(e);
        w.UGForm()->setFocus();
        QTest::qWait(50);
    }

    std::shared_ptr<TMemoryLog> Log;
    QString Dxf, NoteFile;
};

// No save is called here: the window itself must have written the note file by the time it is
// closed and destroyed. The inner block ends the first window before the second one opens.
TEST_F(ViewerPage, NoteSurvivesClosingAndReopening)
{
    ASSERT_FALSE(Dxf.isEmpty());
    {
        auto w = Open();
        EXPECT_TRUE(notesOf(*w).empty());
        AddNote(*w, QStringLiteral("核对尺寸"));
        QTest::qWait(200);
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_note_added"));
        w->close();
    }
    ASSERT_TRUE(QFileInfo::exists(NoteFile));

    auto w = Open();
    const std::vector<TPiZhu*> notes = notesOf(*w);
    // Exactly one: a reload must neither lose the note nor add it twice.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->Text(), QStringLiteral("核对尺寸"));
    EXPECT_EQ(notes[0]->RefData(), QStringLiteral("n-核对尺寸"));
    // the texts of the drawing are there beside it, and the drawing is drawn
    EXPECT_NE(textOf(*w, QStringLiteral("ALPHA")), nullptr);
    EXPECT_GT(inkOf(w->UGForm()), 0.001);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_note_reopened"));
}

TEST_F(ViewerPage, DoubleClickEditsANoteAndNothingElse)
{
    auto w = Open();
    TPiZhu* note = AddNote(*w, QStringLiteral("old"));
    // Adding the note may have set the flag, so it is cleared, but only once and not in the loop.
    // The cases that expect no change must therefore come before the one that edits the note.
    w->Editor()->SetNoteChanged(false);
    TVec2 a, b;
    note->GetNoteBox(a, b);

    // answers the note dialog with a new text, and counts every modal box it saw
    int dialogs = 0;
    QString answer;
    // A modal dialog holds up the double click that opened it until it is closed. Only a timer,
    // which still ticks in the dialog's own event loop, can answer it from the same thread.
    QTimer t;
    t.setInterval(20);
    QObject::connect(&t, &QTimer::timeout, [&] {
        // The cast gives null when no modal widget is up as well as when it is of another class,
        // so only note dialogs are counted and answered.
        auto* dlg = dynamic_cast<TInMulStrsDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        ++dialogs;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("输入批注"));
        // An empty answer marks a case that expects no dialog. One that appears anyway is counted
        // and dismissed, so the test fails on the count instead of hanging.
        if (answer.isEmpty()) {
            dlg->reject();
            return;
        }
        dlg->Memo1->setPlainText(answer);
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    });
    t.start();

    // The point (300, 1100) lies on ALPHA, which starts at (0, 1000); (8000, 3000) is in view but
    // clear of all figures; the last is the middle of the note's box. The line break typed as \n
    // is expected back as \r\n.
    const struct {
        const char* name;
        TVec2 at;
        QString answer;
        int dialogs;
        QString noteText;
    } cases[] = {
        {"on a text", TVec2(300, 1100), QString(), 0, QStringLiteral("old")},
        {"on nothing", TVec2(8000, 3000), QString(), 0, QStringLiteral("old")},
        {"on the note", (a + b) * 0.5, QStringLiteral("改过\n两行"), 1, QStringLiteral("改过\r\n两行")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs = 0;
        answer = c.answer;
        // as the window system sends a double click: a click, then the double click
        QTest::mouseClick(w->UGForm(), Qt::LeftButton, Qt::NoModifier, screenOf(*w, c.at));
        QTest::mouseDClick(w->UGForm(), Qt::LeftButton, Qt::NoModifier, screenOf(*w, c.at));
        QTest::qWait(200);
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(note->Text(), c.noteText);
        EXPECT_EQ(w->Editor()->NoteChanged(), c.dialogs > 0);
    }
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_note_edited"));
}

TEST_F(ViewerPage, EditingKeysTouchOnlyNotesAndKeepTheDrawing)
{
    auto w = Open();
    // Measured before any note is added, so it stands for the drawing alone and can be compared
    // once the notes are gone.
    const double ink = inkOf(w->UGForm());
    ASSERT_GT(ink, 0.001);
    TText* alpha = textOf(*w, QStringLiteral("ALPHA"));
    ASSERT_NE(alpha, nullptr);
    // Ctrl+X has to stay last: the paste after the loop uses what it left on the clipboard.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool cut;
    } cases[] = {
        {"Delete", Qt::Key_Delete, Qt::NoModifier, false},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, false},
        {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPiZhu* note = AddNote(*w, QStringLiteral("note"));
        // The note is counted too, so one figure fewer after the key means that the note alone
        // went.
        const size_t figures = w->Editor()->Document()->Figures().size();
        // A known text on the clipboard shows afterwards whether the key wrote to it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::qWait(50);

        // nothing selected: the key does nothing
        w->Editor()->UnSelectAll();
        QTest::keyClick(w.get(), c.key, c.mods);
        EXPECT_EQ(w->Editor()->Document()->Figures().size(), figures);

        // read-only: neither
        Select(*w, {alpha, note});
        w->Editor()->SetReadOnly(true);
        QTest::keyClick(w.get(), c.key, c.mods);
        EXPECT_EQ(w->Editor()->Document()->Figures().size(), figures);
        w->Editor()->SetReadOnly(false);

        // a text and a note selected: the note goes, the text stays, nothing stays selected
        Select(*w, {alpha, note});
        // Taken before the key is sent, because the key clears the selection these rows are made
        // from.
        const QString rows = w->Editor()->SelectedTableText();
        EXPECT_TRUE(rows.startsWith(QStringLiteral("ALPHA"))) << rows.toStdString();
        QTest::keyClick(w.get(), c.key, c.mods);
        QTest::qWait(100);
        EXPECT_TRUE(notesOf(*w).empty());
        // Compares pointers: the same text object must still be there, not an equal one made
        // again.
        EXPECT_EQ(textOf(*w, QStringLiteral("ALPHA")), alpha);
        EXPECT_EQ(w->Editor()->Document()->Figures().size(), figures - 1);
        EXPECT_EQ(w->Editor()->SelectedCount(), 0);
        EXPECT_TRUE(w->Editor()->NoteChanged());
        // the drawing is only on the canvas: it must survive the edit
        EXPECT_GT(inkOf(w->UGForm()), ink * 0.8);
        const QString clip = QGuiApplication::clipboard()->text();
        // a cut puts the rows of the selected texts, taken before they were cut
        EXPECT_EQ(clip, c.cut ? rows : QStringLiteral("before"));
    }
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_keys_after_delete"));

    // what Ctrl+X took, Ctrl+V brings back; notes have no class id of the
    // object clipboard, so only the text travels
    CliperBoard().Clear();
    CliperBoard().GetFromSysCliperBoard(0u);
    ASSERT_EQ(CliperBoard().Count(), 1);
    // Counted again with ALPHA still in the drawing, so the paste adds a second ALPHA and the
    // count grows by one.
    const size_t figures = w->Editor()->Document()->Figures().size();
    w->UGForm()->setFocus();
    QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(100);
    EXPECT_EQ(w->Editor()->Document()->Figures().size(), figures + 1);
    EXPECT_TRUE(notesOf(*w).empty());
    EXPECT_GT(inkOf(w->UGForm()), ink * 0.8);
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_keys_after_paste"));
}

TEST_F(ViewerPage, HookedKeysReachTheEditorsKeyCheck)
{
    auto w = Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->Editor()->MouseInForm(); }, 2000));
    TPiZhu* note = AddNote(*w, QStringLiteral("hook"));
    // The cases run as a chain on one undo history, and notesAfter follows it: 1 note, 0 after
    // Delete, 1 after undo, 0 after redo, and still 0 after Escape. They cannot be reordered or
    // run alone.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        bool handled;
        size_t notesAfter;
    } cases[] = {
        {"A is not hooked", Qt::Key_A, Qt::NoModifier, false, 1},
        {"Delete deletes the selected note", Qt::Key_Delete, Qt::NoModifier, true, 0},
        {"Ctrl+Z undoes it", Qt::Key_Z, Qt::ControlModifier, true, 1},
        {"Ctrl+Y redoes it", Qt::Key_Y, Qt::ControlModifier, true, 0},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo and redo change which notes exist, so the note to select is looked up each time,
        // and skipped when there is none.
        if (!notesOf(*w).empty())
            Select(*w, {notesOf(*w)[0]});
        // The event is handed straight to the hook without passing through Qt's event delivery,
        // and handled starts false, so a true can only come from DoHookKey.
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        bool handled = false;
        w->DoHookKey(&e, handled);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(notesOf(*w).size(), c.notesAfter);
    }
    (void)note;
    // a key release is no key-down
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    bool handled = false;
    w->DoHookKey(&up, handled);
    EXPECT_FALSE(handled);
}

TEST_F(ViewerPage, FindNextWithoutResultListAsksTheOwnerForTheKey)
{
    auto w = Open();
    ASSERT_FALSE(w->PanelInfo->isVisible());
    QString ownerKey;
    int asked = 0;
    // Plays the owner window: the request carries the address of a TDocMessage in wParam, and the
    // key goes back through its sp1. The captured ownerKey and asked are set again for each case.
    TWindowHandle owner([&](uint32_t msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_GET_SEARCH_KEY) {
            ++asked;
            reinterpret_cast<TDocMessage*>(wParam)->sp1 = ownerKey;
        }
        return 0;
    });
    // The stored key is not cleared between cases, so the one case that stores a key comes last.
    // BETA occurs once in the drawing, hence one highlighted text.
    const struct {
        const char* name;
        bool hasOwner;
        QString key;
        int asked;
        int highlighted;
        QString storedKey;
    } cases[] = {
        {"no owner", false, QString(), 0, 0, QString()},
        {"owner without a key", true, QString(), 1, 0, QString()},
        {"owner's key", true, QStringLiteral("BETA"), 1, 1, QStringLiteral("BETA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->Editor()->ClearHighLight();
        w->SetOwnerHand(c.hasOwner ? owner.Handle() : 0);
        ownerKey = c.key;
        asked = 0;
        QTest::keyClick(w.get(), Qt::Key_F3);  // find next
        QTest::qWait(50);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(w->Editor()->HighLightedCount(), c.highlighted);
        EXPECT_EQ(RegSysIni().ReadString(QStringLiteral("User\\Search"), QStringLiteral("Key"), QString()), c.storedKey);
        EXPECT_FALSE(w->PanelInfo->isVisible());
    }
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_find_next_owner_key"));
}

} // namespace
