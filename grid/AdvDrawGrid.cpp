/*
 * Adds merged cells, borders and alignment per cell, and an editor that follows a cell's font and
 * alignment, to the plain draw grid. No style is kept here: CellStyle asks OnGetCellStyle afresh,
 * and hit testing, movement, range rectangles, the editor and painting build on its answer. A
 * covered cell finds its origin by adding OftLeft and OftTop; the origin spans ExtCols and ExtRows
 * further cells. Paint passes each band to PaintStyledCells, which draws borders, then content.
 */
#include "AdvDrawGrid.h"

#include <QPainter>
#include <QTextDocument>
#include <QTextOption>

#include <cstdlib>

using namespace advdrawgrid;

using Types::TRect;

// ---------------------------------------------------------------- styles as XML attributes

namespace {
// Paired by index with values in CellStyleXMLEnCode and v in CellStyleXMLDecode, so an entry can
// move only in all three at once.
const char* const StyleNames[] = {"BLeft", "BTop",  "BRight", "BBottom", "BLTRB",   "BLBRT",
                                  "Vert",  "Horz",  "OftTop", "OftLeft", "ExtRows", "ExtCols"};
}

void CellStyleXMLEnCode(const TCellStyle& s, TXMLNode node)
{
    const int32_t values[] = {s.BLeft, s.BTop, s.BRight, s.BBottom, s.BLTRB,   s.BLBRT,
                              s.Vert,  s.Horz, s.OftTop, s.OftLeft, s.ExtRows, s.ExtCols};
    for (int i = 0; i < 12; ++i)
        WriteXMLAttrInteger(node, QString::fromLatin1(StyleNames[i]), values[i]);
}

void CellStyleXMLDecode(TCellStyle& s, TXMLNode node)
{
    int32_t v[12];
    for (int i = 0; i < 12; ++i)
        v[i] = ReadXMLAttrInteger(node, QString::fromLatin1(StyleNames[i]));
    // Borders and alignments keep the low byte of what was read.
    s.BLeft = TBoundType(v[0] & 0xFF);
    s.BTop = TBoundType(v[1] & 0xFF);
    s.BRight = TBoundType(v[2] & 0xFF);
    s.BBottom = TBoundType(v[3] & 0xFF);
    s.BLTRB = TBoundType(v[4] & 0xFF);
    s.BLBRT = TBoundType(v[5] & 0xFF);
    s.Vert = TVertAlign(v[6] & 0xFF);
    s.Horz = THorzAlign(v[7] & 0xFF);
    // Offsets and extents keep all 32 bits, since an offset can be negative: -2 cut to its low
    // byte would come back as 254.
    s.OftTop = v[8];
    s.OftLeft = v[9];
    s.ExtRows = v[10];
    s.ExtCols = v[11];
}

bool IsDefaultBorder(const TCellStyle& s)
{
    // Right and bottom pass when neither single nor double, so btNone and btNodef both count as
    // default there; the diagonals are not looked at.
    return s.BLeft == btSingle && s.BTop == btSingle && s.BRight != btSingle && s.BRight != btDouble &&
           s.BBottom != btSingle && s.BBottom != btDouble;
}

// ---------------------------------------------------------------- the editor

void TNewInplaceEdit::SetHorzAlign(THorzAlign value)
{
    if (value == FHorzAlign)
        return;
    FHorzAlign = value;
    QTextOption o = document()->defaultTextOption();
    o.setAlignment(value == halCenter ? Qt::AlignHCenter : value == halRight ? Qt::AlignRight : Qt::AlignLeft);
    document()->setDefaultTextOption(o);
    selectAll();
}

void TNewInplaceEdit::ApplyFont()
{
    setFont(FFont.Handle());
    QPalette p = palette();
    p.setColor(QPalette::Text, ColorToQColor(FFont.Color()));
    setPalette(p);
}

void TNewInplaceEdit::Move(const TRect& loc)
{
    TRect r = loc;
    // The sign of the font height is dropped and 7 pixels are added as room. Only Top moves: in a
    // cell from 10 to 50 with height -13, bottom alignment gives 50 - 13 - 7 = 30 and centring 10
    // + (40 - 20) / 2 = 20.
    const int h = std::abs(FFont.Height());
    if (FVertAlign == valBottom)
        r.Top = r.Bottom - h - 7;
    else if (FVertAlign == valCenter)
        r.Top = r.Top + (r.Bottom - r.Top - h - 7) / 2;
    TInplaceEdit::Move(r);
}

// ---------------------------------------------------------------- the grid

TAdvDrawGrid::TAdvDrawGrid(QWidget* parent) : TDrawGrid(parent)
{
    // Selected cells: highlight-coloured text on the highlight-text colour.
    FHighlightColor = clHighlightText;
    FHighlightTextColor = clHighlight;
}

TCellStyle TAdvDrawGrid::CellStyle(int col, int row)
{
    // Without a handler the style keeps its initial values. Painting asks for each cell it passes,
    // so the handler should be quick.
    TCellStyle s;
    if (OnGetCellStyle)
        OnGetCellStyle(this, col, row, s);
    return s;
}

bool TAdvDrawGrid::GetMergeOrigin(int col, int row, int& oCol, int& oRow)
{
    // Both outputs are written even when the result is false. Column 4, row 6 with OftLeft -1 and
    // OftTop -2 gives column 3, row 4.
    const TCellStyle s = CellStyle(col, row);
    oCol = col + s.OftLeft;
    oRow = row + s.OftTop;
    return s.Covered();
}

TGridCoord TAdvDrawGrid::CellAtPoint(int x, int y, const TGridLayout& layout)
{
    TGridCoord c = TDrawGrid::CellAtPoint(x, y, layout);
    if (c.X >= 0 && c.Y >= 0) {
        int oc, orow;
        if (GetMergeOrigin(c.X, c.Y, oc, orow))
            c = {oc, orow};
    }
    return c;
}

void TAdvDrawGrid::CellRangeToRect(const TGridRect& range, TRect& rect, bool withLines)
{
    TGridRect r = range;
    // Only the top left cell of the range is asked for its extent, and only inside the grid; a
    // single cell at column 2 with ExtCols 1 ends at column 3.
    if (r.Left >= 0 && r.Top >= 0 && r.Left < ColCount() && r.Top < RowCount()) {
        const TCellStyle s = CellStyle(r.Left, r.Top);
        r.Right += std::max(0, s.ExtCols);
        r.Bottom += std::max(0, s.ExtRows);
    }
    TDrawGrid::CellRangeToRect(r, rect, withLines);
}

void TAdvDrawGrid::GoToCell(int col, int row, bool moveAnchor)
{
    int oc = col, orow = row;
    if (GetMergeOrigin(col, row, oc, orow)) {
        int dc = col - Col();
        int dr = row - Row();
        if (dc != 0)
            dr = 0;
        if (dc != 0 || dr != 0) {
            // Step on over the covered cells in the direction of the move.
            do {
                // With a merge over columns 3 to 5, a move from 3 to 4 steps on to 5 and 6, while
                // a move from 6 to 5 steps back to 4 and stops on origin 3. The row snaps to the
                // origin's row meanwhile.
                if (dc != 0) {
                    col += dc;
                    row = orow;
                } else {
                    row += dr;
                    col = oc;
                }
                // Leaving here keeps a position outside the selectable area, which the test below
                // then refuses, so the current cell stays.
                if (col < FShowGrayCols || col >= ColCount() || row < FShowGrayRows || row >= RowCount())
                    break;
            } while (GetMergeOrigin(col, row, oc, orow));
        }
    }
    if (col >= FShowGrayCols && col < ColCount() && row >= FShowGrayRows && row < RowCount())
        TDrawGrid::GoToCell(col, row, moveAnchor);
}

TInplaceEdit* TAdvDrawGrid::NewEditor() { return new TNewInplaceEdit; }

void TAdvDrawGrid::BeforeEditorShow()
{
    auto* e = dynamic_cast<TNewInplaceEdit*>(InplaceEditor());
    if (!e)
        return;
    e->Font() = Font();
    if (OnGetCellFont)
        OnGetCellFont(this, Col(), Row(), e->Font());
    // Has to follow the handler, since only now does the font, with its colour, pass to the
    // widget.
    e->ApplyFont();
    const TCellStyle s = CellStyle(Col(), Row());
    e->SetHorzAlign(s.Horz);
    e->SetVertAlign(s.Vert);
}

void TAdvDrawGrid::Paint()
{
    // Runs before the layout is computed, so sizes changed by the handler count in this pass.
    if (OnBeforePaint)
        OnBeforePaint(this);
    TMirrorScope mirror(this);
    TGridLayout l;
    ComputeLayout(l);
    const auto& h = l.Horz;
    const auto& v = l.Vert;
    int greyW = 0;
    for (int i = 0; i < FShowGrayCols; ++i)
        greyW += GetColWidths(i) + h.LineWidth;
    const TColor color = Color();
    TCanvas& c = Canvas();

    // A merged cell whose origin is scrolled away reaches back over the fixed
    // band; each area paints only inside itself.
    auto clipped = [&](const TRect& area, auto paint) {
        QPainter* p = c.Painter();
        if (p) {
            p->save();
            p->setClipRect(area.ToQRect(), Qt::IntersectClip);
        }
        paint();
        if (p)
            p->restore();
    };
    clipped({h.FixedEnd, 0, h.ClientExtent, v.FixedEnd}, [&] {
        PaintStyledCells(l, LeftCol(), 0, h.FixedEnd, 0, h.CellsEnd, v.FixedEnd, FFixedColor, gdFixed);
    });
    if (FShowFixedCols) {
        PaintStyledCells(l, 0, TopRow(), 0, v.FixedEnd, h.FixedEnd, v.CellsEnd, FFixedColor, gdFixed);
    } else {
        // Fixed columns not shown as such are painted as ordinary cells, except the first
        // FShowGrayCols, which keep the fixed colour; the rest start at greyW.
        if (FShowGrayCols <= 0) {
            PaintStyledCells(l, 0, TopRow(), 0, v.FixedEnd, h.FixedEnd, v.CellsEnd, color, 0);
        } else {
            PaintStyledCells(l, FShowGrayCols, TopRow(), greyW, v.FixedEnd, h.FixedEnd, v.CellsEnd, color, 0);
            PaintStyledCells(l, 0, TopRow(), 0, v.FixedEnd, greyW, v.CellsEnd, FFixedColor, gdFixed);
        }
        if (FShowFixedEdit) {
            const TPen saved = c.Pen();
            c.Pen() = TPen();
            c.MoveTo(h.FixedEnd - 1, v.FixedEnd);
            c.LineTo(h.FixedEnd - 1, v.CellsEnd);
            c.Pen() = saved;
        }
    }
    PaintStyledCells(l, 0, 0, 0, 0, h.FixedEnd, v.FixedEnd, FFixedColor, gdFixed);
    clipped({h.FixedEnd, v.FixedEnd, h.ClientExtent, v.ClientExtent}, [&] {
        PaintStyledCells(l, LeftCol(), TopRow(), h.FixedEnd, v.FixedEnd, h.CellsEnd, v.CellsEnd, color, 0);
    });

    if (!Designing() && Options().Contains(goRowSelect) && DefaultDrawing() && OwnsFocus()) {
        TRect r;
        CellRangeToRect(Selection(), r, false);
        DrawFocusMark(r);
    }
    c.Brush().Style = bsSolid;
    c.Brush().Color = color;
    if (h.CellsEnd < h.ClientExtent)
        c.FillRect({h.CellsEnd, 0, h.ClientExtent, v.CellsEnd});
    if (v.CellsEnd < v.ClientExtent)
        c.FillRect({0, v.CellsEnd, h.ClientExtent, v.ClientExtent});
    // Ended by hand so that the guide and the handler paint outside the mirror scope.
    mirror.End();
    RedrawGuide();
    if (OnAfterPaint)
        OnAfterPaint(this);
}

void TAdvDrawGrid::PaintStyledCells(const TGridLayout& l, int firstCol, int firstRow, int startX, int startY,
                                    int stopX, int stopY, TColor color, TGridDrawState includeState)
{
    const int hw = l.Horz.LineWidth, vw = l.Vert.LineWidth;
    int y = startY;
    for (int row = firstRow; y < stopY && row < RowCount(); ++row) {
        const int height = GetRowHeights(row);
        int x = startX;
        for (int col = firstCol; x < stopX && col < ColCount(); ++col) {
            const int width = GetColWidths(col);
            const TRect w{x, y, x + width, y + height};
            // Advanced before any skip below, so a cell that is not painted still takes up its
            // width.
            x += width + hw;
            TCellStyle s = CellStyle(col, row);
            bool covered = s.Covered();
            TRect r = w;
            for (int cc = col + 1; cc <= col + s.ExtCols; ++cc)
                r.Right += GetColWidths(cc) + hw;
            for (int rr = row + 1; rr <= row + s.ExtRows; ++rr)
                r.Bottom += GetRowHeights(rr) + vw;
            const int oc = col + s.OftLeft, orow = row + s.OftTop;
            if (FEnabledMergeDisp && covered) {
                // The whole merged cell is painted from any of its visible parts.
                s = CellStyle(oc, orow);
                for (int cc = col - 1; cc >= oc; --cc)
                    r.Left -= GetColWidths(cc) + hw;
                for (int rr = row - 1; rr >= orow; --rr)
                    r.Top -= GetRowHeights(rr) + vw;
                int span = 0;
                for (int cc = oc; cc <= oc + s.ExtCols; ++cc)
                    span += GetColWidths(cc) + hw;
                // The span counts a line after each column, and the 1 takes the last one off.
                // Widths 50 and 40 with lines of 1 give 51 + 41 - 1 = 91, the same as the origin's
                // own 50 + 40 + 1.
                r.Right = r.Left - 1 + span;
                span = 0;
                for (int rr = orow; rr <= orow + s.ExtRows; ++rr)
                    span += GetRowHeights(rr) + vw;
                r.Bottom = r.Top - 1 + span;
                // Lets the cell pass the test below. A 2 by 2 merge with all parts in view is thus
                // drawn four times, so DrawCell must bear repeats; with FEnabledMergeDisp off only
                // the origin draws it.
                covered = false;
            }
            // Widened by the line widths because the borders lie outside the cell; columns without
            // width are dropped too.
            if (covered || r.Right <= r.Left || !RectVisible(ToDevice({r.Left - hw, r.Top - vw, r.Right + hw, r.Bottom + vw})))
                continue;
            DrawBorders(l, s, oc, orow, r, includeState);
            DrawCell(l, oc, orow, r, color, includeState);
        }
        y += height + vw;
    }
}

void TAdvDrawGrid::DrawBorders(const TGridLayout& l, const TCellStyle& s, int oCol, int oRow, const TRect& r,
                               TGridDrawState state)
{
    const int hw = l.Horz.LineWidth, vw = l.Vert.LineWidth;
    const TRect b{r.Left - hw, r.Top - vw, r.Right, r.Bottom};
    QPainter* p = Canvas().Painter();
    if (!p)
        return;
    // Solid pens drawn as the canvas draws a line; the lines of one pen go
    // out in one call, in their order, instead of a pen and a call a line.
    QLine lines[4];
    int count = 0, penWidth = 0;
    TColor penColor = clBlack;
    auto flush = [&] {
        if (count == 0)
            return;
        QPen pen(ColorToQColor(penColor));
        if (penWidth <= 1) {
            pen.setWidth(0);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
        } else {
            pen.setWidth(penWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
        }
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->setPen(pen);
        p->drawLines(lines, count);
        count = 0;
    };
    auto line = [&](int x1, int y1, int x2, int y2, TBoundType kind) {
        const int width = kind == btDouble ? 2 : FGridLineWidth;
        // btNone still draws, in white, so it covers a line already there; in fixed cells each
        // kind is black.
        const TColor color = (state & gdFixed) ? clBlack : kind == btNone ? clWhite : kind == btNodef ? clSilver : clBlack;
        // Flushed before the new pen is stored, since flush draws with penWidth and penColor. One
        // call adds at most two horizontal and two vertical lines, which is what the array holds.
        if (count > 0 && (width != penWidth || color != penColor))
            flush();
        penWidth = width;
        penColor = color;
        lines[count++] = QLine(x1, y1, x2, y2);
    };
    if (vw > 0) {
        TBoundType bottom = s.BBottom, top = s.BTop;
        // Column 0 below the fixed rows takes btNone for its horizontal lines unless FirstHorzLine
        // is on.
        if (oCol == 0 && oRow >= FixedRows() && !FirstHorzLine())
            bottom = top = btNone;
        line(r.Left, r.Bottom, r.Right, r.Bottom, bottom);
        // For the first scrolled row this line would fall in the band above it.
        if (oRow != TopRow())
            line(r.Left, b.Top, r.Right, b.Top, top);
    }
    if (hw > 0) {
        line(r.Right, b.Top, r.Right, r.Bottom + vw, s.BRight);
        if (oCol != LeftCol())
            line(b.Left, b.Top, b.Left, r.Bottom + vw, s.BLeft);
    }
    flush();
}
