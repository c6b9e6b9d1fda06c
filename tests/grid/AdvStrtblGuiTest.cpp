// The tree column as drawn and clicked: slices, dotted lines and expand boxes
// checked pixel by pixel on an image, hit tests at the box's edge, images that
// fall back to the level images; then the tests' tree page in a window of a
// document, used as a new user would: boxes clicked, levels shown from the
// toolbar, rows inserted, deleted, copied and pasted from the menu, saved and
// opened again.
#include "DatapageEnv.h"
#include "Doc.h"
#include "StorageFileMan.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "RecPage.h"
#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// Paints the tree part of each record's row, one 18-pixel row below the other.
struct TPainted {
    QImage image{200, 18 * 6, QImage::Format_RGB32};
    std::vector<int> lefts;
    TPainted(TAdvStrtbl& t, int rows)
    {
        image.fill(Qt::white);
        TCanvas canvas(&image);
        for (int i = 0; i < rows; ++i)
            lefts.push_back(t.DrawTreeCell(canvas, Types::TRect{0, 18 * i, 200, 18 * i + 18}, t.GetRecByIndex(i)));
        canvas.Release();
    }
    QRgb at(int x, int y) const { return image.pixel(x, y) | 0xFF000000; }
};

void Show(QImage image, const char* name)
{
    QLabel label;
    label.setPixmap(QPixmap::fromImage(image.scaled(image.size() * 3)));
    label.setWindowTitle(QString::fromLatin1(name));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label, 60000));
    QTest::qWait(30);
    TestEnv::SaveScreenshot(&label, QString::fromLatin1(name));
}

} // namespace

TEST(AdvStrtblPaint, DepthThreeRowLoneTotalAndLinesOff)
{
    // A (1) > B (2) > C (3, B's last child); D (2) after B; A has no later sibling.
    TTreeTestPage t;
    for (int d : {1, 2, 3, 2})
        t.Add(QStringLiteral("r"), d);
    t.ReSetLineNum();
    TPainted p(t, 4);
    const int y = 36;  // C's row
    EXPECT_EQ(p.lefts[2], 54);
    for (int dy = 0; dy < 18; ++dy)
        EXPECT_EQ(p.at(8, y + dy), kWhite) << "slice 1 is empty " << dy;
    // Slice 2: a dotted line through the whole slice at x = 26.
    EXPECT_EQ(p.at(26, y), kGrey);
    EXPECT_EQ(p.at(26, y + 1), kWhite);
    EXPECT_EQ(p.at(26, y + 16), kGrey);
    // Slice 3: down to the middle, then to the right edge.
    EXPECT_EQ(p.at(44, y + 6), kGrey);
    EXPECT_EQ(p.at(44, y + 10), kWhite);
    EXPECT_EQ(p.at(44, y + 8), kGrey);
    EXPECT_EQ(p.at(52, y + 8), kGrey);
    EXPECT_EQ(p.at(53, y + 8), kWhite);
    // A's box with minus: expanded parent.
    EXPECT_EQ(p.at(4, 4), kGrey);
    EXPECT_EQ(p.at(7, 8), kBlack);
    EXPECT_NE(p.at(8, 6), kBlack);
    Show(p.image, "tree-depth-three");

    // The lone collapsed total: box with plus, no vertical line, the short line to the right.
    TTreeTestPage lone;
    lone.Add(QStringLiteral("x"), 1);
    lone.Add(QStringLiteral("y"), 2);
    lone.ReSetLineNum();
    lone.ToggleExpand(lone.Rec(0));
    TPainted q(lone, 1);
    EXPECT_EQ(q.at(8, 7), kBlack);   // the plus's vertical stroke
    EXPECT_EQ(q.at(8, 2), kWhite);   // nothing above the box
    EXPECT_EQ(q.at(8, 15), kWhite);  // nor below
    EXPECT_EQ(q.at(14, 8), kGrey);
    EXPECT_EQ(q.at(16, 8), kGrey);
    Show(q.image, "tree-lone-collapsed-total");

    // Lines off: no dotted lines, the boxes stay.
    t.SetVirtualLine(false);
    TPainted off(t, 4);
    EXPECT_EQ(off.at(26, y), kWhite);
    EXPECT_EQ(off.at(44, y + 8), kWhite);
    EXPECT_EQ(off.at(4, 4), kGrey);
    Show(off.image, "tree-lines-off");
}

TEST(AdvStrtblPaint, HitTestsImagesAndCheckBoxes)
{
    TTreeTestPage t;
    for (int d : {1, 2, 2})
        t.Add(QStringLiteral("r"), d);
    t.ReSetLineNum();
    const Types::TRect cell{100, 40, 300, 58};
    // The expand box of the depth-1 total: g = 100.
    EXPECT_FALSE(t.HitTestRec(t.Rec(0), cell, 100, 49, false));
    EXPECT_TRUE(t.HitTestRec(t.Rec(0), cell, 101, 49, false));
    EXPECT_TRUE(t.HitTestRec(t.Rec(0), cell, 117, 49, false));
    EXPECT_FALSE(t.HitTestRec(t.Rec(0), cell, 118, 49, false));
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 119, 49, false));  // a data row has no box
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 120, 49, true));   // check boxes off
    t.SetHasCheckBox(true);
    EXPECT_TRUE(t.HitTestRec(t.Rec(1), cell, 137, 49, true));    // g = 100 + 18 + 18
    EXPECT_FALSE(t.HitTestRec(t.Rec(1), cell, 136, 49, true));

    std::vector<QPixmap> images;
    for (QColor c : {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta}) {
        QPixmap pm(16, 16);
        pm.fill(c);
        images.push_back(pm);
    }
    t.SetImageList(&images);
    t.SetNoChildIndex(2);
    t.Rec(1)->ImageIndex = 7;  // outside the list of 5: the level image
    t.Rec(2)->ImageIndex = 4;
    t.Rec(2)->CheckBox = true;
    int index = -1;
    EXPECT_EQ(t.GetRecImage(t.Rec(1), index), 16);
    EXPECT_EQ(index, 2);
    TPainted p(t, 3);
    EXPECT_EQ(p.lefts[1], 36 + 16 + 18);
    EXPECT_EQ(p.at(36 + 8, 18 + 8), QColor(Qt::blue).rgb());
    EXPECT_EQ(p.at(36 + 8, 36 + 8), QColor(Qt::magenta).rgb());
    Show(p.image, "tree-images-checkboxes");

    // A blank row reserves no image and no check box.
    TTreeTestPage blank;
    blank.Add(QStringLiteral("a"), 1);
    blank.Add(QStringLiteral("b"), 2);
    blank.Rec(1)->rtype = dtSpace;
    blank.SetHasCheckBox(true);
    blank.SetImageList(&images);
    TPainted b(blank, 2);
    EXPECT_EQ(b.lefts[1], 36);
}

namespace {

QByteArray PageBytes(TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

class TreePageGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        TTreeTestPage::Register();
        fileName = QDir(TestEnv::Root()).filePath(QStringLiteral("树.FGC"));
        TDoc doc;
        auto* page = new TTreeTestPage;
        page->TableName = QStringLiteral("清单");
        const std::pair<int, const char*> rows[] = {{1, "土建"}, {2, "基础"}, {3, "垫层"}, {3, "承台"},
                                                    {2, "主体"}, {1, "安装"}, {2, "给排水"}};
        for (const auto& [d, name] : rows)
            page->Add(QString::fromUtf8(name), d);
        page->ReSetLineNum();
        doc.AddTable(page);
        ASSERT_TRUE(doc.SaveToAloneFile(fileName));
    }
    static TTreeTestPage* PageOf(TDoc& doc)
    {
        return dynamic_cast<TTreeTestPage*>(doc.TableByName(QStringLiteral("清单")));
    }
    static QAbstractButton* LevelButton(QWidget* bar, const QString& caption)
    {
        for (auto* b : bar->findChildren<QAbstractButton*>())
            if (b->text() == caption)
                return b;
        return nullptr;
    }
    void MenuClick(TTreeTestPage* page, int tag)
    {
        QMenu* menu = page->GetMyMenu();
        page->SetPopupMenu(menu);
        page->MenuPopup(menu);
        QAction* a = page->FindMenuItem(tag);
        ASSERT_NE(a, nullptr) << tag;
        ASSERT_TRUE(a->isVisible() && a->isEnabled()) << tag;
        a->trigger();
        QTest::qWait(30);
    }
    TScopedPrompt prompt;
    QString fileName;
};

} // namespace

TEST_F(TreePageGui, ExpandCollapseLevelsEditSaveAndReopen)
{
    QByteArray saved;
    {
        TDoc doc;
        ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
        TTreeTestPage* page = PageOf(doc);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->RecCount(), 7);
        QWidget window;
        window.setWindowTitle(QStringLiteral("树形测试表 - 树.FGC"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* bar = page->ToolBar();
        ASSERT_NE(bar, nullptr);
        layout->addWidget(bar);
        auto* site = new QWidget(&window);
        layout->addWidget(site, 1);
        window.resize(560, 320);
        page->DockToWindow(site, true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        TDrawGrid* grid = page->ShowGrid();
        ASSERT_NE(grid, nullptr);
        for (int c = 0; c < 4; ++c)
            grid->SetColWidths(c, 110);
        QTest::qWait(40);
        EXPECT_EQ(page->RowCount(), 7);
        EXPECT_EQ(page->GetDisplayData(3, 1), QStringLiteral("垫层"));

        // A click on the expand box of "基础" (depth 2, row 2) collapses it; again expands it.
        auto clickBox = [&](int row, int depth) {
            const Types::TRect r = grid->CellRect(1, row);
            const int x = r.Left + (depth - 1) * 18 + 9;
            QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(x, (r.Top + r.Bottom) / 2));
            QTest::qWait(30);
        };
        clickBox(2, 2);
        EXPECT_EQ(page->Rec(1)->status, dsClose);
        EXPECT_EQ(page->RowCount(), 5);
        EXPECT_EQ(page->GetDisplayData(3, 1), QStringLiteral("主体"));
        clickBox(1, 1);
        EXPECT_EQ(page->RowCount(), 3);
        TestEnv::SaveScreenshot(&window, "tree-page-collapsed");
        clickBox(1, 1);
        EXPECT_EQ(page->RowCount(), 5);
        EXPECT_EQ(page->Rec(2)->HideCnt, -1);  // still below the collapsed "基础"

        struct Level {
            const char* caption;
            int rows;
        };
        for (const Level l : {Level{"全", 7}, Level{"1", 2}, Level{"2", 5}, Level{"3", 7}}) {
            QAbstractButton* b = LevelButton(bar, QString::fromUtf8(l.caption));
            ASSERT_NE(b, nullptr) << l.caption;
            QTest::mouseClick(b, Qt::LeftButton);
            QTest::qWait(30);
            EXPECT_EQ(page->RowCount(), l.rows) << l.caption;
        }

        // Insert before "主体", append a sub-item to it, delete the inserted row.
        auto clickCell = [&](int row) {
            const Types::TRect r = grid->CellRect(2, row);
            QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
            QTest::qWait(30);
        };
        clickCell(5);
        ASSERT_EQ(page->CurRecord(), page->Rec(4));
        MenuClick(page, TAdvStrtbl::tagInsert);
        EXPECT_EQ(page->RecCount(), 8);
        EXPECT_EQ(page->Rec(4)->deep, 2);
        clickCell(6);
        ASSERT_EQ(page->CurRecord(), page->Rec(5));
        MenuClick(page, TAdvStrtbl::tagAppendSub);
        EXPECT_EQ(page->RecCount(), 9);
        EXPECT_EQ(page->Rec(6)->deep, 3);
        EXPECT_EQ(page->Rec(5)->rtype, dtTotal);
        clickCell(5);
        MenuClick(page, TAdvStrtbl::tagDelete);
        EXPECT_EQ(page->RecCount(), 8);

        // "基础" marked with Ctrl and a click: its sub-tree comes along; copied and pasted after "给排水".
        const Types::TRect r2 = grid->CellRect(2, 2);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, QPoint(r2.Left + 5, r2.Top + 5));
        QTest::qWait(30);
        EXPECT_TRUE(page->Rec(1)->Selected);
        EXPECT_TRUE(page->Rec(3)->Selected);
        MenuClick(page, TAdvStrtbl::tagCopy);
        page->UnSelectAll();
        clickCell(page->RowCount());
        MenuClick(page, TAdvStrtbl::tagPaste);
        ASSERT_EQ(page->RecCount(), 11);
        EXPECT_EQ(page->Rec(8)->Texts[1], QStringLiteral("基础"));
        EXPECT_EQ(page->Rec(10)->Texts[1], QStringLiteral("承台"));
        EXPECT_TRUE(page->Undos.contains(QStringLiteral("粘贴")));
        QTest::qWait(40);
        TestEnv::SaveScreenshot(&window, "tree-page-edited");

        saved = PageBytes(*page);
        ASSERT_TRUE(doc.SaveToAloneFile(fileName));
        page->FreeView();
        bar->setParent(nullptr);
    }
    TDoc doc;
    ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
    TTreeTestPage* page = PageOf(doc);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PageBytes(*page), saved);
}
