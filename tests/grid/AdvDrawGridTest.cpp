// The cell-style grid under Xvfb: plain lines, a merged cell and its covered
// cells, the origin scrolled away with and without EnabledMergeDisp, border
// kinds, the editor's vertical placement; the style record's XML form.
#include "AdvDrawGrid.h"
#include "TestEnv.h"
#include "TestGrid.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace advdrawgrid;

using Types::TRect;

namespace {

// Hosts one grid in a real window, feeds it cell styles from a map and records each cell it draws.
// Tests change Styles or the grid, call Repaint, then look at Drawn or at single pixels. With the
// default sizes a column takes 64 pixels plus a 1-pixel line and a row 24 plus 1, so column 1
// starts at x = 65 and row 1 at y = 25.
struct TAdvWindow {
    QWidget Window;
    // A child of Window, which deletes it; it must not be deleted separately.
    TAdvDrawGrid* Grid;
    // Keyed by column, then row. A cell without an entry keeps the style the grid passed in.
    std::map<std::pair<int, int>, TCellStyle> Styles;
    std::vector<std::pair<TGridCoord, TRect>> Drawn;

    TAdvWindow(int w = 400, int h = 200)
    {
        Grid = new TAdvDrawGrid(&Window);
        Grid->setGeometry(10, 10, w, h);
        Grid->OnGetCellStyle = [this](TAdvDrawGrid*, int c, int r, TCellStyle& s) {
            if (const auto it = Styles.find({c, r}); it != Styles.end())
                s = it->second;
        };
        Grid->OnDrawCell = [this](TDrawGrid* g, int c, int r, const TRect& rect, TGridDrawState) {
            Drawn.push_back({{c, r}, rect});
            // A clear brush writes the text without filling behind it. The style is set back to
            // solid because the grid goes on painting with the same canvas.
            g->Canvas().Brush().Style = bsClear;
            g->Canvas().TextRect(rect, rect.Left + 2, rect.Top + 2, QStringLiteral("%1,%2").arg(c).arg(r));
            g->Canvas().Brush().Style = bsSolid;
        };
        Window.resize(w + 20, h + 20);
        Window.show();
        Window.activateWindow();
        QTest::qWait(50);
        Grid->setFocus();
        Repaint();
    }
    // extCols and extRows count the cells beyond the origin, so Merge(1, 1, 2, 1) spans columns 1
    // to 3 and rows 1 to 2. Each covered cell stores negative steps back to the origin: (3, 2)
    // gets OftLeft -2 and OftTop -1.
    void Merge(int c, int r, int extCols, int extRows)
    {
        Styles[{c, r}].ExtCols = extCols;
        Styles[{c, r}].ExtRows = extRows;
        for (int dc = 0; dc <= extCols; ++dc)
            for (int dr = 0; dr <= extRows; ++dr)
                if (dc || dr) {
                    Styles[{c + dc, r + dr}].OftLeft = -dc;
                    Styles[{c + dc, r + dr}].OftTop = -dr;
                }
    }
    void Repaint()
    {
        Grid->Invalidate();
        // Emptied before the pending paint runs, so the counts belong to this repaint and not to
        // earlier ones.
        Drawn.clear();
        QApplication::processEvents();
        Grid->PaintPending();
        QApplication::processEvents();
    }
    int TimesDrawn(int c, int r) const
    {
        int n = 0;
        for (const auto& d : Drawn)
            n += d.first == TGridCoord{c, r};
        return n;
    }
    // Reads the grid's own picture, so coordinates start at the grid's corner and not the
    // window's. The mask drops the alpha byte, as Rgb() does, so that the two can be compared.
    QRgb Pixel(int x, int y) const { return Grid->Picture().pixel(x, y) & 0xFFFFFF; }
    void Click(QPoint at)
    {
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // In a release event the button is the one let go and no longer counts among those
            // held down, hence NoButton in the second place.
            QMouseEvent e(t, QPointF(at), Grid->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(Grid, &e);
        }
        QApplication::processEvents();
    }
};

QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

}  // namespace

TEST(AdvDrawGrid, PlainLinesWithoutStyles)
{
    TAdvWindow w;
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-plain");
    // x = 129 is the line after column 1 (65 + 64) and y = 49 the one after row 1 (25 + 24). The
    // lines at 64 and 24 close the fixed column and row and are black.
    EXPECT_EQ(w.Pixel(129, 60), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(100, 49), Rgb(clSilver));
    EXPECT_EQ(w.Pixel(64, 10), Rgb(clBlack));
    EXPECT_EQ(w.Pixel(10, 24), Rgb(clBlack));
    // Selected cells: the reversed highlight colours.
    EXPECT_EQ(w.Grid->HighlightColor(), clHighlightText);
    EXPECT_EQ(w.Grid->HighlightTextColor(), clHighlight);
    EXPECT_TRUE(w.Grid->DefaultGrid());
}

TEST(AdvDrawGrid, MergedCellPaintsOneRectangleAndSelectsItsOrigin)
{
    TAdvWindow w(480, 200);
    // Seven columns of 65 pixels take 455 of the 480, so column 4, beyond the merged cell, is in
    // view for the key test.
    w.Grid->SetColCount(7);
    w.Merge(1, 1, 2, 1);
    w.Repaint();
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-merged");
    EXPECT_EQ(w.TimesDrawn(1, 1), 1);
    for (auto [c, r] : {std::pair{2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}})
        EXPECT_EQ(w.TimesDrawn(c, r), 0) << c << "," << r;
    for (const auto& d : w.Drawn)
        if (d.first == TGridCoord{1, 1})
            EXPECT_EQ(d.second, (TRect{65, 25, 259, 74}));
    // No inner lines cross the merged cell.
    EXPECT_NE(w.Pixel(129, 60), Rgb(clSilver));
    EXPECT_NE(w.Pixel(150, 49), Rgb(clSilver));
    // Three columns reach 65 + 3 * 65 - 1 = 259 and two rows 25 + 2 * 25 - 1 = 74. The inner lines
    // count as part of the cell, while the last line on the right and at the bottom does not.
    EXPECT_EQ(w.Grid->CellRect(1, 1), (TRect{65, 25, 259, 74}));
    w.Click({230, 60});  // the covered cell (3, 2)
    EXPECT_EQ(w.Grid->Col(), 1);
    EXPECT_EQ(w.Grid->Row(), 1);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(w.Grid, &right);
    // Columns 2 and 3 are covered, so one key press goes from the origin straight to column 4.
    EXPECT_EQ(w.Grid->Col(), 4);
    EXPECT_EQ(w.Grid->Row(), 1);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(w.Grid, &left);
    EXPECT_EQ(w.Grid->Col(), 1);  // back onto the origin over the covered cells
}

TEST(AdvDrawGrid, OriginScrolledAwayWithAndWithoutMergeDisplay)
{
    TAdvWindow w(300, 150);
    w.Grid->SetColCount(20);
    w.Merge(1, 1, 2, 1);
    // Scrolls the origin's column out of view while the covered columns 2 and 3 stay visible.
    w.Grid->SetLeftCol(2);
    w.Repaint();
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-origin-away");
    EXPECT_EQ(w.TimesDrawn(1, 1), 0);
    EXPECT_EQ(w.Pixel(100, 40), Rgb(clWindow));  // an empty area
    // The origin is now drawn although it is scrolled away. Its right edge is 65 + 2 * 65 - 1 =
    // 194, the end of the two columns still showing.
    w.Grid->SetEnabledMergeDisp(true);
    w.Repaint();
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-origin-away-merge-disp");
    EXPECT_GT(w.TimesDrawn(1, 1), 0);
    for (const auto& d : w.Drawn)
        if (d.first == TGridCoord{1, 1})
            EXPECT_EQ(d.second.Right, 65 + 2 * 65 - 1);
    // The merged cell reaches back over the fixed column but is not drawn there.
    EXPECT_EQ(w.Pixel(30, 40), Rgb(clBtnFace));
    EXPECT_EQ(w.Pixel(64, 40), Rgb(clBlack));
}

TEST(AdvDrawGrid, BorderKinds)
{
    TAdvWindow w;
    // An edge belongs to two cells, so the lower border of one and the upper border of its
    // neighbour are set to the same kind.
    w.Styles[{2, 2}].BBottom = btDouble;
    w.Styles[{2, 3}].BTop = btDouble;
    w.Styles[{3, 2}].BBottom = btDot;
    w.Styles[{3, 3}].BTop = btDot;
    w.Styles[{1, 3}].BRight = btNone;
    w.Styles[{2, 3}].BLeft = btNone;
    w.Repaint();
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-borders");
    // Counts black pixels in a column of ten around the line at y = 74 below row 2. x = 160 falls
    // in column 2 with the double border, which gives 2; x = 220 falls in column 3 with the dotted
    // kind, which gives 1.
    auto blackRows = [&](int x) {
        int n = 0;
        for (int y = 70; y < 80; ++y)
            n += w.Pixel(x, y) == Rgb(clBlack);
        return n;
    };
    EXPECT_EQ(blackRows(160), 2);
    EXPECT_EQ(blackRows(220), 1);
    for (int x = 195; x < 259; ++x)
        EXPECT_EQ(w.Pixel(x, 74), Rgb(clBlack)) << x;  // a dotted kind is a solid line
    EXPECT_EQ(w.Pixel(129, 85), Rgb(clWhite));  // btNone paints the line out
}

TEST(AdvDrawGrid, CenteredEditorStartsBelowTheCellTop)
{
    TAdvWindow w;
    w.Grid->SetOptions(TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goEditing});
    w.Grid->SetRowHeights(1, 40);
    w.Styles[{1, 1}].Vert = valCenter;
    w.Styles[{1, 1}].Horz = halRight;
    w.Grid->OnGetCellFont = [](TAdvDrawGrid*, int, int, TFont& f) { f.SetHeight(-12); };
    w.Grid->SetEditorMode(true);
    w.Repaint();
    auto* e = dynamic_cast<TNewInplaceEdit*>(w.Grid->InplaceEditor());
    // Stops the test here if the editor is missing or of another type, as the lines below use the
    // pointer.
    ASSERT_TRUE(e && e->isVisible());
    TestEnv::SaveScreenshot(&w.Window, "adv-grid-editor");
    // The expected 10 goes with the row height of 40 and the font height of -12 set above;
    // changing either means working it out again.
    EXPECT_EQ(e->geometry().top(), w.Grid->CellRect(1, 1).Top + 10);
    EXPECT_EQ(e->HorzAlign(), halRight);
    EXPECT_EQ(e->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST(CellStyle, RecordLayout)
{
    TCellStyle s;
    s.BLeft = btSingle;
    s.Horz = halCenter;
    s.OftTop = -2;
    s.ExtCols = 3;
    unsigned char bytes[24];
    std::memcpy(bytes, &s, 24);
    // One byte for each border and alignment, then four-byte integers: Horz is byte 7, OftTop
    // starts at 8 with -2 as FE FF FF FF, and ExtCols starts at 20. Moving a field changes this
    // layout.
    const unsigned char want[24] = {4, 0, 0, 0, 0, 0, 0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, want, 24), 0);
}

TEST(CellStyle, XmlAttributesAndDefaultBorder)
{
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode zero = doc.CreateElement("Cell");
    doc.SetDocumentElement(zero);
    CellStyleXMLEnCode(TCellStyle(), zero);
    EXPECT_EQ(doc.XML().trimmed(), "<Cell/>");
    TCellStyle read;
    // Set to something other than the default, so the comparison shows that decoding an element
    // without attributes resets the field.
    read.BLeft = btDash;
    CellStyleXMLDecode(read, zero);
    EXPECT_EQ(read, TCellStyle());

    TCellStyle s;
    s.BLeft = btSingle;
    s.BBottom = btDouble;
    s.BLBRT = btDot;
    s.Vert = valBottom;
    s.Horz = halRight;
    s.OftTop = -1;
    s.OftLeft = -2;
    s.ExtRows = 4;
    s.ExtCols = 5;
    CellStyleXMLEnCode(s, zero);
    EXPECT_EQ(doc.XML().trimmed(),
              "<Cell BLeft=\"4\" BBottom=\"5\" BLBRT=\"2\" Vert=\"2\" Horz=\"2\" OftTop=\"-1\" OftLeft=\"-2\" "
              "ExtRows=\"4\" ExtCols=\"5\"/>");
    CellStyleXMLDecode(read, zero);
    EXPECT_EQ(read, s);

    // Odd values do not make decoding fail: 260 is 0x104, which leaves 4, and text that is not a
    // number gives btNodef.
    ASSERT_TRUE(doc.LoadXML("<Cell BLeft=\"260\" BTop=\"x\" ExtRows=\"7\"/>"));
    CellStyleXMLDecode(read, doc.DocumentElement());
    EXPECT_EQ(read.BLeft, btSingle);  // the low byte of 260
    EXPECT_EQ(read.BTop, btNodef);
    EXPECT_EQ(read.ExtRows, 7);

    // Left and top must be btSingle, while right and bottom pass here as btNodef and btNone. Even
    // a single line on the right makes the border a special one.
    auto border = [](TBoundType l, TBoundType t, TBoundType r, TBoundType b) {
        TCellStyle c;
        c.BLeft = l, c.BTop = t, c.BRight = r, c.BBottom = b;
        return IsDefaultBorder(c);
    };
    EXPECT_TRUE(border(btSingle, btSingle, btNodef, btNone));
    EXPECT_FALSE(border(btSingle, btSingle, btSingle, btNodef));
    EXPECT_FALSE(border(btSingle, btSingle, btNodef, btDouble));
    EXPECT_FALSE(border(btDot, btSingle, btNodef, btNodef));
}
