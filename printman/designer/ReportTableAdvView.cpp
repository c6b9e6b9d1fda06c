// The designer's view: the cell-style grid laid out from the page's sizes,
// the answers to the grid, the drawing of header and data cells, clicks,
// mouse moves and sizing.
#include "ReportTableAdv.h"

#include "SysFuns.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>

using namespace ReportTableAdv;
using Types::TRect;

namespace {

constexpr int FixedColWidth = 30;
// Stands in for a stored row size of 0, both when the grid is laid out and when a sized row is
// compared with its stored size.
constexpr int DefaultRowSize = 20;

// Works on a luminance scale of 0 to 240 while Qt's runs to 255, so the value is converted both
// ways; hue and saturation stay. With step 25, a Qt lightness of 200 becomes 188, then 213, and
// goes back as 226. The clamp stops light colours at white and dark ones at black.
TColor ShiftLuminance(TColor c, int step)
{
    QColor q = ColorToQColor(c);
    int h, s, l;
    q.getHsl(&h, &s, &l);
    const int l240 = std::clamp(int(std::lround(l * 240.0 / 255.0)) + step, 0, 240);
    q.setHsl(h, s, int(std::lround(l240 * 255.0 / 240.0)));
    return QColorToColor(q);
}

TDataAlign ToDataAlign(THorzAlign h) { return h == halCenter ? tdaMid : h == halRight ? tdaRight : tdaLeft; }

}  // namespace

// ---------------------------------------------------------------- binding and layout

QWidget* TGenReportBase::CreateView(QWidget* AOwner)
{
    auto* grid = new TAdvDrawGrid(AOwner);
    grid->SetDefaultRowHeight(GetDefaultRowHeight());
    TGridOptions o = grid->Options();
    o += goColSizing;
    grid->SetOptions(o);
    // Keeps at least one row below the titles before they are fixed: with one title row and a
    // one-row grid, the count becomes 2.
    if (grid->RowCount() <= TitleRows())
        grid->SetRowCount(TitleRows() + 1);
    grid->SetFixedRows(TitleRows());
    return grid;
}

// The handlers are taken off the old grid before the base class gets the new one, because
// ShowGrid() is what still finds the old grid. A null Value, or a grid of another class, simply
// gets no handlers.
void TGenReportBase::SetShowGrid(TDrawGrid* Value)
{
    if (auto* old = dynamic_cast<TAdvDrawGrid*>(ShowGrid())) {
        old->OnGetCellFont = nullptr;
        old->OnGetCellStyle = nullptr;
    }
    TGridTable::SetShowGrid(Value);
    if (auto* g = dynamic_cast<TAdvDrawGrid*>(Value)) {
        // Both handlers capture this object by bare pointer, so a grid that outlives the report
        // must be detached through this method first.
        g->OnGetCellFont = [this](TAdvDrawGrid* s, int c, int r, TFont& f) { GridGetCellFont(s, c, r, f); };
        g->OnGetCellStyle = [this](TAdvDrawGrid* s, int c, int r, TCellStyle& st) { GridGetCellStyle(s, c, r, st); };
    }
    if (!FMenuImageList)
        FMenuImageList = std::make_unique<std::vector<QIcon>>();
}

void TGenReportBase::SetViewTitle()
{
    TDrawGrid* g = ShowGrid();
    if (!g)
        return;
    g->SetCtl3D(false);
    // Row 0 and column 0 hold the titles, so the grid is one larger each way and its indexes equal
    // the page's: 10 page rows give 11 grid rows, with data in 1 to 10. The counts are set first
    // because the fixed parts and the sizes below depend on them.
    g->SetRowCount(FRowCount + 1);
    g->SetColCount(FColCount + 1);
    if (g->FixedCols() != 1 && g->ColCount() > 1)
        g->SetFixedCols(1);
    if (g->FixedRows() != 1 && g->RowCount() > 1)
        g->SetFixedRows(1);
    g->SetColWidths(0, FixedColWidth);
    // The default goes in before the single heights, so that a row's own size has the last word.
    g->SetDefaultRowHeight(DefaultRowSize);
    for (int c = 1; c <= FColCount; ++c)
        g->SetColWidths(c, GetColSize(c));
    for (int r = 1; r <= FRowCount; ++r)
        g->SetRowHeights(r, GetRowSize(r) != 0 ? GetRowSize(r) : DefaultRowSize);
    TGridOptions o = g->Options();
    o += goRowSizing;
    o += goColSizing;
    g->SetOptions(o);
    SetHintStyle(HintStyle());
}

void TGenReportBase::FormView()
{
    if (ShowGrid())
        DoFormView();
}

void TGenReportBase::OnEnter()
{
    TDrawGrid* g = ShowGrid();
    if (!g)
        return;
    // Row 0 and column 0 are titles and never a current cell. The upper bounds matter when the
    // grid has become smaller than the remembered position.
    if (FCurRow > 0 && FCurRow < g->RowCount() && FCurCol > 0 && FCurCol < g->ColCount()) {
        g->SetRow(FCurRow);
        g->SetCol(FCurCol);
    }
}

void TGenReportBase::OnRowSized(TDrawGrid* Sender)
{
    TGridTable::OnRowSized(Sender);
    TDrawGrid* g = ShowGrid();
    // Only the user's sizing counts: the grid reports every change of its heights.
    if (!g || g->GridState() != gsRowSizing)
        return;
    // The grid does not say which row: every row whose height differs from the stored one is stored.
    FInSizing = true;
    // Clears the flag on every way out, including an exception thrown while a height is being
    // stored.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInSizing};
    for (int r = 1; r <= FRowCount && r < g->RowCount(); ++r) {
        const int h = g->GetRowHeights(r);
        // A stored 0 is compared as the default, so an untouched row at 20 keeps its 0, while one
        // dragged to 35 is stored as 35.
        if (h != (GetRowSize(r) != 0 ? GetRowSize(r) : DefaultRowSize))
            SetRowHeight(r, h);
    }
}

// The counterpart of OnRowSized, except that columns have no default to fall back on: the stored
// width is compared as it is.
void TGenReportBase::OnColSized(TDrawGrid* Sender)
{
    TGridTable::OnColSized(Sender);
    TDrawGrid* g = ShowGrid();
    if (!g || g->GridState() != gsColSizing)
        return;
    FInSizing = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInSizing};
    for (int c = 1; c <= FColCount && c < g->ColCount(); ++c)
        if (g->GetColWidths(c) != GetColSize(c))
            SetColWidth(c, g->GetColWidths(c));
}

void TGenReportBase::GridGetCellFont(TAdvDrawGrid*, int ACol, int ARow, TFont& Font)
{
    // Where there is no cell, the font handed in by the grid stays as it was.
    if (TCell* c = GetCell(ACol, ARow))
        Font = c->FFont;
}

void TGenReportBase::GridGetCellStyle(TAdvDrawGrid*, int ACol, int ARow, TCellStyle& Style)
{
    if (TCell* c = GetCell(ACol, ARow))
        Style = c->FStyle;
}

// ---------------------------------------------------------------- answers to the grid

QString TGenReportBase::GetDisplayData(int Row, int Col)
{
    if (Col == 0 && Row > 0)
        return QString::number(Row);
    if (Row == 0 && Col > 0)
        return ColTitle(Col);
    TCell* c = GetCell(Col, Row);
    if (!c)
        return {};
    const QString v = c->Value();
    // Only the length of FFormat counts here, not its characters: a format of three characters
    // passes 2 as the last argument. Empty and non-numeric values are shown as stored.
    if (!v.isEmpty() && !c->FFormat.isEmpty() && IsNumericText(v))
        return FormatFloatRound(SafeStrToFloat(v), 15, int(c->FFormat.size()) - 1);
    return v;
}

bool TGenReportBase::GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
{
    // FSelRlType picks what is highlighted: 1 the current row, 2 the current column, 3 every data
    // cell. Titles are left out, and whatever is not highlighted gets its colours from the base
    // class.
    if (row > 0 && col > 0 &&
        (FSelRlType == 3 || (FSelRlType == 1 && row == FCurRow) || (FSelRlType == 2 && col == FCurCol))) {
        cf = 0xFFFFFF;
        cb = TColor(0x40FFA000);
        return true;
    }
    return TGridTable::GetDisplayColor(row, col, cf, cb);
}

// The handler gets Text and DefaulDraw by reference: it can replace the text to be drawn, or clear
// the flag to make OnDrawCell stop after it.
void TGenReportBase::DoBeforeDrawCell(TObject* Sender, TCell* Cell, int Col, int Row, const TRect& Rect,
                                      TGridDrawState State, QString& Text, bool& DefaulDraw)
{
    if (OnBeforeDrawCell)
        OnBeforeDrawCell(Sender, Cell, Col, Row, Rect, State, Text, DefaulDraw);
}

// ---------------------------------------------------------------- drawing

bool TGenReportBase::DrawFixedCell(TDrawGrid* Sender, int Col, int Row, const TRect& Rect, bool leftAligned)
{
    TCanvas& canvas = Sender->Canvas();
    QPainter* p = canvas.Painter();
    if (!p)
        return false;
    const QRect r(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
    p->save();
    p->setPen(ColorToQColor(0xC0C0C0));
    p->setBrush(Qt::NoBrush);
    // The frame lies one pixel outside r on each side, so the gradient filled into r afterwards
    // does not cover it.
    p->drawRect(r.adjusted(-1, -1, 0, 0));
    TColor from, to;
    if (Sender->OwnsFocus() && IdCurFixedCell() && (Row == FCurRow || Col == FCurCol)) {
        from = ShiftLuminance(0x6FC0FF, -25);
        to = 0x6FC0FF;
    } else {
        from = ShiftLuminance(Sender->FixedColor(), 25);
        to = Sender->FixedColor();
    }
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, ColorToQColor(from));
    gradient.setColorAt(1, ColorToQColor(to));
    p->fillRect(r, gradient);
    const QString text = GetDisplayData(Row, Col);
    int flags = Qt::TextWordWrap | Qt::AlignVCenter;
    // Title rows are centred whatever leftAligned says; below them the flag overrides the field's
    // own alignment.
    if (Row < TitleRows()) {
        flags |= Qt::AlignHCenter;
    } else if (leftAligned) {
        flags |= Qt::AlignLeft;
    } else {
        const TDataAlign a = GetFieldAlign(Row, Col);
        flags |= a == tdaMid ? Qt::AlignHCenter : a == tdaRight ? Qt::AlignRight : Qt::AlignLeft;
    }
    p->setFont(canvas.Font().Handle());
    p->setPen(ColorToQColor(canvas.Font().Color()));
    const QFontMetrics fm(p->font());
    const QRect inner = r.adjusted(2, 0, -2, 0);
    // Text too wide for the cell less its 2-pixel side margins is cut with an ellipsis before its
    // height is measured, so the height is that of the text really drawn.
    const QString shown = fm.horizontalAdvance(text) > inner.width()
                              ? fm.elidedText(text, Qt::ElideRight, std::max(0, inner.width()))
                              : text;
    const int h = fm.boundingRect(inner, flags, shown).height();
    // Equal space above and below: a 20-pixel cell with 14 pixels of text gives 3. Text taller
    // than the cell gives 0 instead of a negative margin.
    const int dv = std::max(0, (r.height() - h) / 2);
    p->drawText(inner.adjusted(0, dv, 0, -dv), flags, shown);
    p->restore();
    return true;
}

void TGenReportBase::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const TRect& Rect, TGridDrawState State)
{
    try {
        TCanvas& canvas = Sender->Canvas();
        if (Col < Sender->FixedCols() || Row < Sender->FixedRows()) {
            DrawFixedCell(Sender, Col, Row, Rect, false);
            return;
        }

        TCell* cell = GetCell(Col, Row);
        QString text = GetDisplayData(Row, Col);
        const bool wrap = cell && cell->IsWrap();
        if (cell) {
            canvas.Font().SetName(cell->FFont.Name());
            canvas.Font().SetStyle(cell->FFont.Style());
            canvas.Font().SetHeight(cell->FFont.Height());
            canvas.Font().SetColor(cell->FFont.Color());
            // Values 0 to 2 do not count as a colour and leave the grid's brush alone. The
            // unsigned cast lets a value with the top bit set pass as a colour.
            if (uint32_t(cell->FColor) > 2)
                canvas.Brush().Color = cell->FColor;
        }
        if (IdCurFixedCell() && (State & gdFixed) && (Col == Sender->Col() || Row == Sender->Row()))
            canvas.Brush().Color = CurFixedColor();
        TColor cf = canvas.Font().Color(), cb = canvas.Brush().Color;
        // Asked after the cell's own font and colour are set, so that a highlight replaces them.
        if (GetDisplayColor(Row, Col, cf, cb)) {
            canvas.Font().SetColor(cf);
            canvas.Brush().Color = cb;
        }
        bool defaulDraw = true;
        // The handler runs with the final font and colours on the canvas, but before the
        // background and text are painted.
        DoBeforeDrawCell(this, cell, Col, Row, Rect, State, text, defaulDraw);
        if (!defaulDraw)
            return;
        const THorzAlign horz = Row == 0 ? halCenter : Col == 0 ? halRight : cell ? cell->AlignH() : halLeft;
        const TVertAlign vert = cell ? cell->AlignV() : valCenter;
        canvas.Brush().Style = bsSolid;
        if (cell && (cell->IsCheckBox() || cell->IsRadio())) {
            canvas.FillRect(Rect);
            // The part before the first comma is the state and the rest is the caption, later
            // commas included: "1,a,b" gives "1" and "a,b".
            const int comma = text.indexOf(u',');
            const QString value = comma >= 0 ? text.left(comma) : text;
            const QString caption = comma >= 0 ? text.mid(comma + 1) : QString();
            if (cell->IsCheckBox())
                DrawCheckBoxCell(this, canvas, Rect, value, caption, ToDataAlign(horz));
            else
                DrawRadioGroupCell(this, canvas, Rect, value, caption, ToDataAlign(horz));
        } else {
            DrawCellText(canvas, Rect, text, horz, vert, wrap);
        }
    } catch (const std::exception&) {
        // a faulty cell stays unpainted; the rest of the grid is drawn
    }
}

// Breaks between characters, not words, and starts counting afresh at a line feed already in the
// text. With a width of 50 and characters 20 wide, two fit and the third, reaching 60, opens a new
// line.
QString TGenReportBase::WrapText(TCanvas& canvas, const QString& text, int maxw)
{
    const int m = canvas.TextWidth(QStringLiteral("汉"));
    // A width that cannot hold more than one wide character is not worth breaking for, so the text
    // comes back unchanged.
    if (text.isEmpty() || maxw <= m)
        return text;
    QString out;
    int s = 0;
    for (QChar ch : text) {
        if (ch == u'\n') {
            out += ch;
            s = 0;
            continue;
        }
        const int cw = canvas.TextWidth(QString(ch));
        // The test for s > 0 keeps a character wider than the whole line from producing an empty
        // line before it.
        if (s + cw > maxw && s > 0) {
            out += u'\n';
            s = 0;
        }
        out += ch;
        s += cw;
    }
    return out;
}

void TGenReportBase::DrawCellText(TCanvas& canvas, const TRect& rect, QString text, THorzAlign horz, TVertAlign vert,
                                  bool wrap)
{
    const int w = rect.Right - rect.Left + 1, H = rect.Bottom - rect.Top;
    // The 8 pixels are the margins of 4 on the left and right used when placing a single line.
    if (wrap)
        text = WrapText(canvas, text, w - 8);
    const QStringList lines = (AutoSplitCell() || wrap) && !text.isEmpty() ? CellTextLines(text) : QStringList();
    if (lines.size() < 2) {
        const int tw = canvas.TextWidth(text), th = canvas.TextHeight(text.isEmpty() ? QStringLiteral("A") : text);
        const int x = horz == halLeft ? 4 : horz == halCenter ? (w - tw) / 2 : horz == halRight ? w - tw - 4 : 0;
        // With H 30 and th 14, the offset is 4 at the top, 8 in the middle and 13 at the bottom.
        const int y = vert == valTop ? 4 : vert == valBottom ? H - th - 3 : (H - th + 1) / 2;
        canvas.TextRect(rect, rect.Left + x, rect.Top + y, text);
        return;
    }
    const int n = int(lines.size());
    const int lh = std::abs(canvas.Font().Height()) + 1;
    int y = vert == valTop ? 4 : vert == valBottom ? H - n * lh - 3 : (H - n * lh + 1) / 2;
    for (int i = 0; i < n; ++i) {
        const int lw = canvas.TextWidth(lines[i]);
        const int x = horz == halLeft ? lh / 4 : horz == halCenter ? (w - lw) / 2 : horz == halRight ? w - lw - lh / 4 : 0;
        // Only the first line is written with the solid brush over the cell's rectangle. The
        // others use a clear brush, so that their background does not paint over what is already
        // there.
        if (i == 0) {
            canvas.TextRect(rect, rect.Left + x, rect.Top + y, lines[i]);
        } else {
            const TBrushStyle old = canvas.Brush().Style;
            canvas.Brush().Style = bsClear;
            canvas.TextOut(rect.Left + x, rect.Top + y, lines[i]);
            canvas.Brush().Style = old;
        }
        y += lh;
    }
}

// ---------------------------------------------------------------- mouse

QString TGenReportBase::ToggleCheckValue(const QString& text)
{
    const int comma = text.indexOf(u',');
    const QString head = comma >= 0 ? text.left(comma) : text;
    QString out = BoolToYesNo(!StrToBoolEx(head));
    const QString tail = comma >= 0 ? text.mid(comma + 1) : QString();
    // An empty caption is dropped together with its comma, so a value ending in a bare comma comes
    // back as the state alone.
    if (!tail.isEmpty())
        out += u',' + tail;
    return out;
}

void TGenReportBase::MouseClick(int row, int col, TShiftState Shift)
{
    TCell* cell = GetCell(col, row);
    if (!cell) {
        // Becomes 1 for a row number, 2 for a column title and 0 for anything else without a cell,
        // which also ends an earlier highlight.
        FSelRlType = row >= TitleRows() && col == 0 ? 1 : row == 0 && col > 0 ? 2 : 0;
        FSelRow = row;
        FSelCol = col;
        // The clicked title's column (row) becomes the current one, so that the
        // highlight and the menu's column (row) commands act on what was clicked.
        if (TDrawGrid* g = ShowGrid()) {
            if (FSelRlType == 2 && col < g->ColCount()) {
                g->SetCol(col);
                // The other coordinate is kept, or set to 1 if there was no current cell yet, so
                // the position always names a data cell.
                SetCurPos(FCurRow > 0 ? FCurRow : 1, col);
            } else if (FSelRlType == 1 && row < g->RowCount()) {
                g->SetRow(row);
                SetCurPos(row, FCurCol > 0 ? FCurCol : 1);
            }
        }
        if (FSelRlType != 0)
            FormView();
        return;
    }
    // Only the left button toggles: a right click opens the menu and leaves the box alone.
    if (!(Shift & ssLeft) || !cell->IsCheckBox() || cell->IsProtected() || FDesignMode || GetReadOnly())
        return;
    // The old value has to be read before the update. Afterwards the cell is asked again, so
    // AfterPostCell reports what it now holds rather than the text passed in.
    const QString old = cell->Value();
    FEditOldText = old;
    UpdataCell(row, col, ToggleCheckValue(old));
    AfterPostCell(row, col, cell->Value(), old);
}

void TGenReportBase::OnMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGridTable::OnMouseDown(Sender, Button, Shift, X, Y);
    TDrawGrid* g = ShowGrid();
    if (!g)
        return;
    int col = -1, row = -1;
    g->MouseToCell(X, Y, col, row);
    // The menu opens only if the title under the mouse fits the kind of selection in FSelRlType,
    // read after the base class has handled the press.
    const bool onTitle = row == 0 && col > 0 && FSelRlType == 2;
    const bool onNumber = col == 0 && row > 0 && FSelRlType == 1;
    if ((onTitle || onNumber) && Button == mbRight && (Shift & (ssShift | ssAlt | ssCtrl | ssLeft | ssMiddle)) == 0)
        if (QMenu* menu = PopupMenu())
            menu->popup(g->mapToGlobal(QPoint(X, Y)));
}

void TGenReportBase::OnMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y)
{
    TGridTable::OnMouseMove(Sender, Shift, X, Y);
    TDrawGrid* g = ShowGrid();
    if (!g || !(Shift & ssLeft) || EnabledRangeEdit())
        return;
    int col = -1, row = -1;
    g->MouseToCell(X, Y, col, row);
    // The current cell is the fixed corner of the dragged range; over the titles the last
    // selection stays.
    if (col > 0 && row > 0 && FCurCol > 0 && FCurRow > 0) {
        const TGridRect sel{FCurCol, FCurRow, col, row};
        // Dragging up or left gives corners in the wrong order, so the range is normalized: from
        // column 5, row 6 to column 2, row 3, it runs from (2, 3) to (5, 6).
        g->SetSelection(NormalizedRange({FCurCol, FCurRow}, {col, row}));
        g->InvalidateRange(NormalizedRange(sel.TopLeft(), sel.BottomRight()));
    }
}
