// The tests' page kind as a user meets it: a document file opened, its page
// docked into a window with undo, redo and save buttons; cells typed and
// edited, undone and redone through the document's window messages, saved,
// and the document opened again.
#include "PageSaver.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "TestPage.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A window showing one page of a document, as a host program would.
class TPageWindow : public QWidget {
public:
    // Puts the toolbar above the page and registers the window's handle with the document before
    // docking. The undo and redo buttons only ask the page; the work is done in Message, when the
    // document's WM_DOUNDO or WM_DOREDO arrives at that handle.
    TPageWindow(TDoc& doc, TTestRowsPage& page, const QString& fileName)
        : FDoc(doc), FPage(page), FHandle([this](uint32_t msg, WPARAM, LPARAM) { return Message(msg); })
    {
        setWindowTitle(QStringLiteral("四列测试表 - ") + QFileInfo(fileName).fileName());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QToolBar(this);
        Undo = bar->addAction(QStringLiteral("撤销"), [this] { FPage.Undo(); });
        Redo = bar->addAction(QStringLiteral("重做"), [this] { FPage.ReDo(); });
        // The file name is copied into the lambda, because the parameter is a reference that need
        // not live until the click.
        Save = bar->addAction(QStringLiteral("保存"), [this, fileName] { Saved = FDoc.SaveToAloneFile(fileName); });
        layout->addWidget(bar);
        Site = new QWidget(this);
        // The stretch factor gives the page all the height the toolbar leaves.
        layout->addWidget(Site, 1);
        resize(560, 300);
        FDoc.AddFormView(FHandle.Handle());
        FPage.DockToWindow(Site, true);
        FPage.Refresh();
    }
    // The handle is withdrawn first, so the document no longer sends to it. The page then leaves
    // Site before the QWidget destructor deletes Site as a child.
    ~TPageWindow() override
    {
        FDoc.RemoveFormView(FHandle.Handle());
        FPage.FreeView();
    }
    // Finds the tool button that shows the action, so that a test can click it with the mouse
    // instead of triggering the action.
    QWidget* Button(QAction* a) const { return findChild<QToolBar*>()->widgetForAction(a); }

    QAction* Undo;
    QAction* Redo;
    QAction* Save;
    QWidget* Site;
    // Result of the latest save; it stays false until the save button is clicked.
    bool Saved = false;

private:
    // Handles the undo and redo requests; any other message is answered with 0 and has no effect.
    LRESULT Message(uint32_t msg)
    {
        if (msg == WM_DOUNDO || msg == WM_DOREDO) {
            // The two page calls enclose the saver's step: this one has to run while the rows are
            // still unchanged, the other once they are restored.
            FPage.BeforeUndoRedo();
            if (msg == WM_DOUNDO)
                FDoc.PageSaver()->Undo(&FDoc);
            else
                FDoc.PageSaver()->Redo(&FDoc);
            FPage.AfterUndoRedo();
        }
        return 0;
    }

    // Both are plain references, so the document and the page must outlive the window. The tests
    // declare the document first for this reason.
    TDoc& FDoc;
    TTestRowsPage& FPage;
    TWindowHandle FHandle;
};

// Starts each test from a file on disk: SetUp builds a document with two rows, saves it and lets
// it go, so what a test loads can only come from the file.
class GridTablePageGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTestRowsPage::Register();
        fileName = QDir(TestEnv::Root()).filePath(QStringLiteral("工程.FGC"));
        TDoc doc;
        auto* page = new TTestRowsPage;
        page->TableName = QStringLiteral("明细");
        page->AddRow(QStringLiteral("钢筋"), QStringLiteral("吨"), QStringLiteral("12"));
        page->AddRow(QStringLiteral("模板"), QStringLiteral("平方米"), QStringLiteral("30"));
        doc.AddTable(page);
        ASSERT_TRUE(doc.SaveToAloneFile(fileName));
    }
    // Null when the document has no table of that name or the table is of another kind.
    static TTestRowsPage* PageOf(TDoc& doc)
    {
        return dynamic_cast<TTestRowsPage*>(doc.TableByName(QStringLiteral("明细")));
    }
    // Clicks the cell, types the text and posts it with Return. Typing alone must open the
    // in-place editor. The return type is void because ASSERT_TRUE needs it.
    static void TypeInto(TDrawGrid* grid, int col, int row, const QString& text)
    {
        const Types::TRect r = grid->CellRect(col, row);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
        // Typed as an input method delivers Chinese text: key events carrying the characters.
        for (QChar ch : text) {
            // The first character goes to whatever has the focus after the click, later ones
            // possibly to the editor it opened, so the target is looked up each time.
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(to, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(to, &release);
            QTest::qWait(10);
        }
        QTest::qWait(30);
        // Guards the use of the editor below. A failure leaves only this helper, and the test goes
        // on.
        ASSERT_TRUE(grid->EditorMode()) << text.toStdString();
        QTest::keyClick(grid->InplaceEditor(), Qt::Key_Return);
        QTest::qWait(30);
    }

    TScopedPrompt prompt;
    QString fileName;
};

}  // namespace

// The two blocks keep two documents apart: the first one and its window are gone before the file
// is opened again, so the second block sees only what was saved.
TEST_F(GridTablePageGui, TypeEditUndoRedoSaveAndReopen)
{
    {
        TDoc doc;
        ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
        TTestRowsPage* page = PageOf(doc);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Rows.size(), 2u);
        TPageWindow window(doc, *page, fileName);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        TDrawGrid* grid = page->ShowGrid();
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->RowCount(), 4);  // the title, two rows and the empty row

        // A new row typed into the empty row, then a cell edited.
        TypeInto(grid, 1, 3, QStringLiteral("混凝土"));
        // Row 3 follows the title and two records, so it was the empty row; typing there appended
        // a record.
        ASSERT_EQ(page->Rows.size(), 3u);
        // A new empty row has appeared below: title, three records and the empty one make 5.
        EXPECT_EQ(grid->RowCount(), 5);
        TypeInto(grid, 3, 1, QStringLiteral("15"));
        // Column 3 of grid row 1 is Texts[2] of Rows[0], which held "12".
        EXPECT_EQ(page->Rows[0]->Texts[2], QStringLiteral("15"));
        EXPECT_TRUE(page->Changed());

        // Each posted cell is one undo step. The first undo puts back "12"; the second removes the
        // whole new row, although it was typed as three characters.
        QTest::mouseClick(window.Button(window.Undo), Qt::LeftButton);
        EXPECT_EQ(page->Rows[0]->Texts[2], QStringLiteral("12"));
        EXPECT_EQ(page->Rows.size(), 3u);
        QTest::mouseClick(window.Button(window.Undo), Qt::LeftButton);
        EXPECT_EQ(page->Rows.size(), 2u);
        EXPECT_EQ(grid->RowCount(), 4);
        // Two redo steps apply the changes again, the new row first and then the "15".
        QTest::mouseClick(window.Button(window.Redo), Qt::LeftButton);
        QTest::mouseClick(window.Button(window.Redo), Qt::LeftButton);
        ASSERT_EQ(page->Rows.size(), 3u);
        EXPECT_EQ(page->Rows[2]->Texts[0], QStringLiteral("混凝土"));
        EXPECT_EQ(page->Rows[0]->Texts[2], QStringLiteral("15"));
        // The window and this test hold the page by reference or pointer, so undo must not replace
        // the object.
        EXPECT_EQ(PageOf(doc), page);  // undo restores into the same page

        QTest::mouseClick(window.Button(window.Save), Qt::LeftButton);
        EXPECT_TRUE(window.Saved);
        QTest::qWait(40);
        TestEnv::SaveScreenshot(&window, "gridtbl-page-edited");
    }
    {
        TDoc doc;
        ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
        TTestRowsPage* page = PageOf(doc);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Rows.size(), 3u);
        // The fourth text was not set and must come back empty.
        EXPECT_EQ(page->Rows[0]->Texts, (std::array<QString, 4>{QStringLiteral("钢筋"), QStringLiteral("吨"),
                                                                   QStringLiteral("15"), QString()}));
        EXPECT_EQ(page->Rows[2]->Texts[0], QStringLiteral("混凝土"));
        // One field more than the four texts of a row; display column 1 carries the first text
        // column's title.
        EXPECT_EQ(page->FieldCount(), 5);
        EXPECT_EQ(page->GetDisplayData(0, 1), QStringLiteral("列A"));
        TPageWindow window(doc, *page, fileName);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        EXPECT_EQ(page->ShowGrid()->RowCount(), 5);
        QTest::qWait(40);
        TestEnv::SaveScreenshot(&window, "gridtbl-page-reopened");
    }
}
