// The grid control in a real window under Xvfb: the default look, grey and
// editable fixed bands, shortened first lines, right-to-left, focus marks.
// Every test saves a screenshot.
#include "TestEnv.h"
#include "TestGrid.h"

#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using Types::TRect;

namespace {

// A window holding one grid of the given size (default 320 x 120).
struct TGridWindow {
    QWidget Window;
    TTestGrid* Grid;

    explicit TGridWindow(int w = 0, int h = 0)
    {
        Grid = new TTestGrid(&Window);
        if (w > 0)
            Grid->resize(w, h);
        Grid->move(10, 10);
        Window.resize(Grid->width() + 20, Grid->height() + 20);
        Window.show();
        Window.activateWindow();
        Grid->setFocus();
        QTest::qWait(50);
        Settle();
    }
    void Settle()
    {
        QApplication::processEvents();
        Grid->PaintPending();
        QApplication::processEvents();
    }
    QRgb Pixel(int x, int y) const { return Grid->Picture().pixel(x, y) & 0xFFFFFF; }
};

QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

}  // namespace

TEST(GridGui, DefaultGrid)
{
    TGridWindow w;
    TTestGrid& g = *w.Grid;
    EXPECT_EQ(g.width(), 320);
    EXPECT_EQ(g.height(), 120);
    ASSERT_TRUE(g.OwnsFocus());
    TestEnv::SaveScreenshot(&w.Window, "grid-default");
    // Five columns of 64 + 1 do not fit 320: both bars show, the client shrinks.
    EXPECT_FALSE(g.HorzScrollBar()->isHidden());
    EXPECT_LT(g.ClientWidth(), 320);
    // Fixed lines black, data lines silver, each one pixel on the cell's right and bottom.
    EXPECT_EQ(w.Pixel(64, 10), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(10, 24), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(129, 60), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(100, 49), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(200, 48), Rgb(clWindow));
    EXPECT_EQ(w.Pixel(130, 60), Rgb(clWindow));
    // Fixed cells raised: light top-left, shadow bottom-right inside the cell.
    EXPECT_EQ(w.Pixel(10, 0), Rgb(clBtnHighlight));
    EXPECT_EQ(w.Pixel(63, 10), Rgb(clBtnShadow));
    EXPECT_EQ(w.Pixel(30, 10), Rgb(clBtnFace));
    // Cells of every area were drawn with their state.
    EXPECT_EQ(g.StateOf(0, 0), unsigned(gdFixed));
    EXPECT_EQ(g.StateOf(1, 1), unsigned(gdFocused | gdSelected));
    EXPECT_EQ(g.StateOf(2, 2), 0u);
}

TEST(GridGui, GreyRowsOfTheFixedBand)
{
    TGridWindow w(400, 200);
    TTestGrid& g = *w.Grid;
    g.SetFixedRows(2);
    g.SetShowGrayRows(1);
    g.SetShowFixedCols(false);
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-grey-rows");
    EXPECT_EQ(g.StateOf(1, 0), unsigned(gdFixed));
    EXPECT_EQ(g.StateOf(1, 1), 0u);
    EXPECT_EQ(g.StateOf(0, 2), 0u);  // fixed column painted like data
    EXPECT_EQ(w.Pixel(30, 10), Rgb(clBtnFace));
    EXPECT_EQ(w.Pixel(100, 35), Rgb(clWindow));
    // The black separator under the fixed rows runs from GreyW (0) to the grid's end.
    TGridLayout l;
    g.ComputeLayout(l);
    for (int x : {0, 30, 64, 100, l.Horz.CellsEnd - 1})
        EXPECT_EQ(w.Pixel(x, l.Vert.FixedEnd - 1), Rgb(clBlack)) << x;
    EXPECT_EQ(w.Pixel(l.Horz.CellsEnd + 2, l.Vert.FixedEnd - 1), Rgb(clWindow));
}

TEST(GridGui, FirstHorzLineOff)
{
    TGridWindow w(400, 200);
    TTestGrid& g = *w.Grid;
    g.SetColCount(8);
    g.SetFirstHorzLine(false);
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-first-horz-line-off");
    // Row 1's bottom line starts one pixel right of column 1's right line.
    EXPECT_EQ(w.Pixel(100, 49), Rgb(clWindow));
    EXPECT_EQ(w.Pixel(128, 49), Rgb(clWindow));
    EXPECT_EQ(w.Pixel(129, 49), Rgb(clSilver));  // the vertical line
    EXPECT_EQ(w.Pixel(130, 49), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(200, 49), Rgb(clSilver));
    // Scrolled right, the lines are whole again.
    g.SetLeftCol(2);
    w.Settle();
    EXPECT_EQ(w.Pixel(100, 49), Rgb(clSilver));
    g.SetLeftCol(1);
    w.Settle();
    EXPECT_EQ(w.Pixel(100, 49), Rgb(clWindow));
}

TEST(GridGui, FixedEditSeparators)
{
    TGridWindow w(480, 220);
    TTestGrid& g = *w.Grid;
    g.SetColCount(7);
    g.SetRowCount(7);
    g.SetFixedCols(2);
    g.SetFixedRows(2);
    g.SetShowGrayRows(1);
    g.SetShowGrayCols(1);
    g.SetShowFixedEdit(true);
    ASSERT_FALSE(g.ShowFixedCols());
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-fixed-edit");
    TGridLayout l;
    g.ComputeLayout(l);
    // Vertical separator after the fixed columns, below the grey rows.
    EXPECT_EQ(w.Pixel(l.Horz.FixedEnd - 1, 60), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(l.Horz.FixedEnd - 1, 150), Rgb(clBlack));
    // Horizontal separator under the fixed rows, right of the grey columns.
    EXPECT_EQ(w.Pixel(100, l.Vert.FixedEnd - 1), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(300, l.Vert.FixedEnd - 1), Rgb(clBlack));
    // Grey column 0 and grey row 0 keep the fixed look; column 1 and row 1 are data-like.
    EXPECT_EQ(w.Pixel(40, 110), Rgb(clBtnFace));
    EXPECT_EQ(w.Pixel(100, 100), Rgb(clWindow));
    EXPECT_EQ(g.StateOf(1, 3), 0u);
    EXPECT_EQ(g.StateOf(0, 3), unsigned(gdFixed));
}

TEST(GridGui, RightToLeft)
{
    TGridWindow w(400, 200);
    TTestGrid& g = *w.Grid;
    g.setLayoutDirection(Qt::RightToLeft);
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-rtl");
    const int cw = g.ClientWidth();
    EXPECT_EQ(g.CellRect(0, 0), (TRect{cw - 64, 0, cw, 24}));
    EXPECT_EQ(g.CellRect(1, 1), (TRect{cw - 129, 25, cw - 65, 49}));
    EXPECT_EQ(g.MouseCoord(cw - 10, 10), (TGridCoord{0, 0}));
    EXPECT_EQ(g.MouseCoord(cw - 100, 30), (TGridCoord{1, 1}));
    // The fixed column is at the right, its line left of it; data lines mirror too.
    EXPECT_EQ(w.Pixel(cw - 30, 60), Rgb(clBtnFace));
    EXPECT_EQ(w.Pixel(cw - 65, 60), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(cw - 130, 60), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(10, 60), Rgb(clWindow));  // the rest of the client area
    // Scrolling sideways in right-to-left mode gives the same image as a full repaint.
    g.SetColCount(12);
    w.Settle();
    g.SetLeftCol(2);
    w.Settle();
    const QImage scrolled = g.Picture().copy();
    g.Invalidate();
    w.Settle();
    EXPECT_EQ(scrolled, g.Picture());
    EXPECT_TRUE(DiffRegion(scrolled, g.Picture()).isEmpty()) << DiffRegion(scrolled, g.Picture()).boundingRect().x();
}

TEST(GridGui, FocusMarkDrawnTwiceLeavesTheImageIdentical)
{
    TGridWindow w(400, 200);
    TTestGrid& g = *w.Grid;
    ASSERT_TRUE(g.OwnsFocus());
    g.SetCol(2);
    g.SetRow(2);
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-focus-mark");
    const QImage before = g.Picture().copy();
    const TRect r = g.CellRect(2, 2);
    // The dotted mark is XOR: it shows once drawn, and is gone when drawn again.
    g.Canvas().DrawFocusRect(r);
    EXPECT_NE(before, g.Picture());
    g.Canvas().DrawFocusRect(r);
    EXPECT_EQ(before, g.Picture());
    // Repainting the focused cell twice draws its mark once each time, on a fresh background.
    g.RepaintCell(2, 2);
    g.PaintPending();
    g.RepaintCell(2, 2);
    g.PaintPending();
    EXPECT_EQ(before, g.Picture());
}

TEST(GridGui, FocusRectHookShrinksTheHighlightOfDataCells)
{
    TGridWindow w(400, 200);
    TTestGrid& g = *w.Grid;
    g.Blank = true;
    TGridOptions o = g.Options();
    o += goDrawFocusSelected;
    g.SetOptions(o);
    g.OnGetFocusRect = [](TCustomGrid*, int, int, TRect& r) { r = {r.Left + 4, r.Top + 4, r.Right - 4, r.Bottom - 4}; };
    // A selection over a fixed row and data rows.
    g.SetSelection({1, 0, 2, 2});
    g.Invalidate();
    w.Settle();
    TestEnv::SaveScreenshot(&w.Window, "grid-focus-rect-hook");
    const QRgb hi = Rgb(clHighlight);
    EXPECT_EQ(w.Pixel(100, 27), Rgb(clWindow));  // the area colour around the smaller highlight
    EXPECT_EQ(w.Pixel(100, 37), hi);
    EXPECT_EQ(w.Pixel(100, 2), hi);  // the fixed row is highlighted in full
    // Without the hook the whole cell is highlighted, the focused one only with goDrawFocusSelected.
    g.OnGetFocusRect = nullptr;
    g.Invalidate();
    w.Settle();
    EXPECT_EQ(w.Pixel(100, 27), hi);
    EXPECT_EQ(w.Pixel(180, 55), hi);  // the focused cell (2, 2)
    o -= goDrawFocusSelected;
    g.SetOptions(o);
    g.SetSelection({1, 0, 2, 2});
    g.Invalidate();
    w.Settle();
    EXPECT_EQ(w.Pixel(180, 60), Rgb(clWindow));
}
