// The thumbnail box in a real window under Xvfb, driven with QTest.
#include "SelectGrpBox.h"

#include "AreaThumbs.h"

#include "TestEnv.h"

#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Drives a thumbnail box with mouse, key and wheel events and checks what it reports. The library
// class makes numbered, coloured thumbnails; the fixture shows a box with five of them and
// collects each callback's item in a vector for the tests to compare. With thumbnails of 98 and a
// space of 15, cells repeat every 113 pixels, so a point written as 113 + 60 lies in the second
// column or row. The two column layout tests use boxes of their own that are never shown.
class TTestLib : public TGraphicLibBase {
public:
    explicit TTestLib(int n)
    {
        const QColor colors[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::magenta, Qt::darkCyan, Qt::darkYellow};
        for (int i = 0; i < n; ++i) {
            TMemoryStream ms;
            ms.LoadFromBytes(AreaThumbs::Png(i + 1, colors[i % 6]));
            // Captions count from 1 while GetItems counts from 0, so GetItems(0) is the item
            // captioned 图纸 1.
            auto item = TGraphicItemBmp::CreatePng(ms, QStringLiteral("图纸 %1").arg(i + 1), QString());
            // Items 0, 2 and 4 start selected, 1 and 3 do not. The check box and hint tests rely
            // on this pattern.
            item->SetSelected(i % 2 == 0);
            Add(item);
        }
    }
};

// The inputs of one layout, then the expected column and row counts.
struct LayoutCase {
    int width, sx, sy, space, offset;
    bool noVert;
    int items, cols, rows;
};

// The window the box lives in, with the viewer-like sizes of the tests.
class SelectGrpBoxGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        // Larger than the box, which leaves a strip at the right and bottom where hover can park
        // the pointer.
        window->resize(320, 420);
        // The window is the parent and deletes the box, so the plain pointer must not be deleted
        // by a test.
        box = new TSelectGrpBox(window.get());
        box->setGeometry(0, 0, 300, 400);
        lib = std::make_shared<TTestLib>(5);
        box->OnSelectGrp = [this](TSelectGrpBox*, const IGraphicItemPtr& g) { selected.push_back(g); };
        box->OnCheckItem = [this](TSelectGrpBox*, const IGraphicItemPtr& g) { checked.push_back(g); };
        box->OnCaptionChanged = [this](TSelectGrpBox*, const IGraphicItemPtr& g) { renamed.push_back(g); };
        box->OnDblClickGrp = [this](TSelectGrpBox*, const IGraphicItemPtr& g) { dbl.push_back(g); };
        box->Load(lib, QString());
        window->show();
        // Mouse events need a window that is on screen, so a failure here ends the test.
        // Activation below is only asked for, and its result is ignored.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get(), 60000);
        QApplication::processEvents();
    }

    void click(QPoint p)
    {
        // apart in time, so that two clicks never read as a double click
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        // Points are in the coordinates of the paint box, not of the window or the viewport.
        QTest::mouseClick(box->PaintBox(), Qt::LeftButton, {}, p);
        QApplication::processEvents();
    }

    // Moves the real pointer (away first, so that a pointer left there by an
    // earlier test still makes a move) and waits for the move to arrive.
    void hover(QPoint p)
    {
        // The point (310, 410) is inside the window but outside the 300 x 400 box.
        QTest::mouseMove(window.get(), QPoint(310, 410));
        QTest::qWait(100);
        QTest::mouseMove(box->PaintBox(), p);
        QTest::qWait(200);
    }

    std::unique_ptr<QWidget> window;
    TSelectGrpBox* box = nullptr;
    // Kept by the fixture so that tests can compare the items from the callbacks with those in the
    // library.
    std::shared_ptr<TTestLib> lib;
    std::vector<IGraphicItemPtr> selected, checked, renamed, dbl;
};

} // namespace

TEST_F(SelectGrpBoxGui, LayoutCases)
{
    // The first case gives 289 div 116 = 2 columns, where 116 is 98 + 15 + 3, and five items then
    // need 3 rows. A width of 600 gives 589 div 116 = 5. A width of 50 gives 0, raised to 1.
    // Without items the columns stay at 2 and the rows are 0.
    const LayoutCase cases[] = {
        {300, 98, 98, 15, 3, false, 5, 2, 3},  // (300 - 20 + 15 - 6) div 116
        {199, 160, 120, 18, 3, true, 5, 1, 5}, // the viewer's panel
        {600, 98, 98, 15, 3, false, 5, 5, 1},
        {50, 98, 98, 15, 3, false, 5, 1, 5},   // never below one column
        {300, 98, 98, 15, 3, false, 0, 2, 0},
    };
    for (const LayoutCase& c : cases) {
        TSelectGrpBox b;
        b.resize(c.width, 300);
        b.SetSize_X(c.sx);
        b.SetSize_Y(c.sy);
        b.SetSize_Space(c.space);
        b.SetSize_Offset(c.offset);
        b.SetNoVertScroll(c.noVert);
        b.Load(std::make_shared<TTestLib>(c.items), QString());
        EXPECT_EQ(b.ColCount(), c.cols) << c.width;
        EXPECT_EQ(b.RowCount(), c.rows) << c.width;
        // The first case gives (98 + 15) * 3 + 5 = 344. With no rows just the 5 remains.
        EXPECT_EQ(b.PaintBox()->height(), (c.sy + c.space) * c.rows + 5);
    }
}

TEST_F(SelectGrpBoxGui, FixedColumnsRoundHalvesToEven)
{
    // (paint width + 15 - 6) / 2 - 15
    const int widths[] = {106, 108, 110};
    const int sizes[] = {42, 44, 44};  // 42.5, 43.5 and 44.5 to even
    for (int i = 0; i < 3; ++i) {
        TSelectGrpBox b;
        b.SetNoVertScroll(true);
        b.resize(widths[i], 300);
        b.SetSize_Y(50);  // base 98 x 50
        b.SetSize_X(98);
        b.Load(std::make_shared<TTestLib>(3), QString());
        b.SetFixColCount(2);
        b.ResizeEx(false);
        EXPECT_EQ(b.Size_X(), sizes[i]) << widths[i];
        // The height keeps the 98 to 50 proportion: width 42 gives 21.4, so 21, and width 44 gives
        // 22.4, so 22.
        EXPECT_EQ(b.Size_Y(), static_cast<int>(std::rint(50.0 * sizes[i] / 98))) << widths[i];
    }
}

TEST_F(SelectGrpBoxGui, PaintingKeepsTheLaidOutHeight)
{
    // The box is made lower than the 344 pixels of its content, so there is something to scroll
    // and the scroll range can be checked after the repaint.
    box->resize(300, 200);
    box->ResizeEx(true);
    const int laidOut = (98 + 15) * 3 + 5;
    EXPECT_EQ(box->PaintBox()->height(), laidOut);
    box->PaintBox()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(box->PaintBox()->height(), laidOut);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), laidOut - box->viewport()->height());
}

TEST_F(SelectGrpBoxGui, ClickingTheSelectedThumbnailAgainSelectsAgain)
{
    click(QPoint(60, 60));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], lib->GetItems(0));
    EXPECT_EQ(box->SelectPos(), 0);
    click(QPoint(60, 60));
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1], lib->GetItems(0));
    // the second row, first column
    click(QPoint(60, 113 + 60));
    ASSERT_EQ(selected.size(), 3u);
    // With two columns, row 1 and column 0 give index 1 * 2 + 0 = 2.
    EXPECT_EQ(box->SelectPos(), 2);
    // blank space right of the last column selects nothing
    click(QPoint(2 * 113 + 20, 60));
    EXPECT_EQ(selected.size(), 3u);
    // The click clears the selection, yet OnSelectGrp is not called for it.
    EXPECT_EQ(box->SelectPos(), -1);
    QTest::mouseDClick(box->PaintBox(), Qt::LeftButton, {}, QPoint(113 + 60, 60));
    QApplication::processEvents();
    ASSERT_EQ(dbl.size(), 1u);
    EXPECT_EQ(dbl[0], lib->GetItems(1));
}

TEST_F(SelectGrpBoxGui, CheckBoxClickTogglesTheItem)
{
    // Item 1 starts unselected, so the first click must tick it and the second must clear it.
    const IGraphicItemPtr item = lib->GetItems(1);
    ASSERT_FALSE(item->Selected());
    EXPECT_TRUE(box->CheckBoxHit(113 + 8, 8));
    click(QPoint(113 + 8, 8));
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0], item);
    EXPECT_TRUE(item->Selected());
    // A click on the check box is used up there and does not select the thumbnail as well.
    EXPECT_TRUE(selected.empty());
    click(QPoint(113 + 8, 8));
    EXPECT_FALSE(item->Selected());
    EXPECT_EQ(checked.size(), 2u);
    // without check boxes the same point is a plain click
    box->SetHaveCheckBox(false);
    EXPECT_FALSE(box->CheckBoxHit(113 + 8, 8));
}

TEST_F(SelectGrpBoxGui, CaptionEditingEndsOnEnterAndEscapeRestores)
{
    const IGraphicItemPtr item = lib->GetItems(0);
    // This point is in the caption strip at the top of the first cell, clear of its check box.
    ASSERT_TRUE(box->CaptionHit(50, 10));
    click(QPoint(50, 10));
    ASSERT_TRUE(box->InnerEdit());
    ASSERT_TRUE(box->InnerEdit()->isVisible());
    EXPECT_EQ(box->InnerEdit()->text(), QStringLiteral("图纸 1"));
    box->InnerEdit()->setText(QStringLiteral("首层平面"));
    QTest::keyClick(box->InnerEdit(), Qt::Key_Return);
    EXPECT_FALSE(box->InnerEdit()->isVisible());
    EXPECT_EQ(item->Caption(), QStringLiteral("首层平面"));
    ASSERT_EQ(renamed.size(), 1u);

    click(QPoint(50, 10));
    ASSERT_TRUE(box->InnerEdit()->isVisible());
    box->InnerEdit()->setText(QStringLiteral("不要"));
    QTest::keyClick(box->InnerEdit(), Qt::Key_Escape);
    EXPECT_FALSE(box->InnerEdit()->isVisible());
    // Escape drops the typed text and keeps the name accepted before, not the original one, and no
    // rename is reported.
    EXPECT_EQ(item->Caption(), QStringLiteral("首层平面"));
    EXPECT_EQ(renamed.size(), 1u);
    EXPECT_TRUE(selected.empty());

    // with editing off a caption click does nothing at all
    box->SetEnCaptionEdit(false);
    click(QPoint(50, 10));
    EXPECT_FALSE(box->InnerEdit()->isVisible());
    EXPECT_TRUE(selected.empty());
}

TEST_F(SelectGrpBoxGui, HoverHintTrackFrameAndScreenshot)
{
    click(QPoint(60, 60));  // a selection to show
    hover(QPoint(113 + 60, 60));
    // The title follows the item's Selected state: item 1 is unselected, item 2 below is selected
    // and gets the other title.
    EXPECT_EQ(box->HintTitle(), QStringLiteral("不参与识别"));
    EXPECT_EQ(box->HintText(), QStringLiteral("图纸 2"));
    EXPECT_TRUE(box->TrackCursor()->disp);
    hover(QPoint(60, 113 + 60));
    EXPECT_EQ(box->HintTitle(), QStringLiteral("参与识别"));
    EXPECT_EQ(box->HintText(), QStringLiteral("图纸 3"));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("图纸 3")));
    // over the selected item the track frame stays away
    hover(QPoint(60, 60));
    EXPECT_FALSE(box->TrackCursor()->disp);
    // Hovering over the fourth thumbnail leaves the first one with its selection colour while
    // another cell is tracked.
    hover(QPoint(113 + 60, 113 + 60));
    box->PaintBox()->repaint();
    const QString shot = TestEnv::SaveScreenshot(window.get(), QStringLiteral("select-grp-box"));
    EXPECT_FALSE(shot.isEmpty());
    const QImage img = window->grab().toImage();
    // the selected cell's orange fill ($69B9FB)
    EXPECT_EQ(img.pixelColor(3 + 2, 3 + 15 - 10).rgb(), QColor(0xFB, 0xB9, 0x69).rgb());
}

TEST_F(SelectGrpBoxGui, WheelScrollsHalfAThumbnail)
{
    // At 150 pixels the three rows do not fit, so the wheel has room to scroll.
    box->resize(300, 150);
    box->ResizeEx(true);
    box->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    // An angle of 120 is one wheel notch, and the minus sign scrolls down. The event goes straight
    // to the viewport, so the real pointer's place does not matter.
    QWheelEvent down(QPointF(50, 50), box->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box->viewport(), &down);
    EXPECT_EQ(box->VertScrollPos(), 98 / 2);
}

TEST_F(SelectGrpBoxGui, AreaThumbnailsCheckBoxesLockTheirAreas)
{
    const QString fp = QStringLiteral("fedcba9876543210fedcba9876543210");
    const QString root = AreaThumbs::Root();
    TDrawAttrib attrib;
    // The preview files below are written under this same fingerprint, which ties them to the
    // areas of this attrib.
    attrib.Fingerprint = fp;
    const QColor colors[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::magenta, Qt::darkCyan};
    for (int i = 1; i <= 5; ++i) {
        // Areas 2 and 4 start locked.
        TModelArea* a = AreaThumbs::AddArea(attrib, QStringLiteral("区域 %1").arg(i), i == 2 || i == 4);
        if (i == 3)
            a->SetDisDisplay(true);
        AreaThumbs::WriteFile(AreaThumbs::PreviewFile(root, fp, i), AreaThumbs::Png(i, colors[i - 1]));
    }
    auto areas = std::make_shared<TGraphicLibAreas>(root, &attrib);
    areas->Load(true);
    // Five areas were added, but area 3 has its display switched off and gets no thumbnail. From
    // there on indexes differ: area 4 is thumbnail 2 and area 5 is thumbnail 3.
    ASSERT_EQ(areas->Count(), 4);
    box->Load(areas, attrib.Areas()->Items(3)->UniqIDStr());
    EXPECT_EQ(box->SelectPos(), 2);  // the fourth area is the third thumbnail
    QApplication::processEvents();

    TModelArea* second = attrib.Areas()->Items(1);
    ASSERT_TRUE(second->Locked);
    click(QPoint(113 + 8, 8));
    // The check mark is the reverse of the lock: ticking this thumbnail unlocks its area, and
    // clearing the first one below locks that area.
    EXPECT_FALSE(second->Locked);
    EXPECT_TRUE(second->NeedRefreshLock());
    ASSERT_EQ(checked.size(), 1u);
    click(QPoint(8, 8));
    EXPECT_TRUE(attrib.Areas()->Items(0)->Locked);
    // a renamed thumbnail renames its area
    click(QPoint(113 + 50, 10));
    ASSERT_TRUE(box->InnerEdit() && box->InnerEdit()->isVisible());
    box->InnerEdit()->setText(QStringLiteral("二层平面"));
    // The keypad's Enter must accept the caption just as Return does in the caption test.
    QTest::keyClick(box->InnerEdit(), Qt::Key_Enter);
    EXPECT_EQ(second->Title, QStringLiteral("二层平面"));

    hover(QPoint(113 + 60, 113 + 60));
    // The pointer is over thumbnail 3, which is area 5. It was never locked, so it counts as
    // taking part.
    EXPECT_EQ(box->HintTitle(), QStringLiteral("参与识别"));
    box->PaintBox()->repaint();
    EXPECT_FALSE(TestEnv::SaveScreenshot(window.get(), QStringLiteral("select-grp-box-areas")).isEmpty());
}
