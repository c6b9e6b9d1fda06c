// The user-defined report in the designer grid: its popup menu with sizes in
// millimetres, fitting columns to the page and choosing data sources; column
// 0 with every row's data source and page type; the colours of page types,
// ranges and data-bound cells; the marks of ranges and expanding columns;
// pick lists of aliases; the size label while a column or row is dragged.
#include "UserDefReport.h"

#include "AdvDrawGrid.h"
#include "PageForm.h"
#include "SelectStrs.h"
#include "SetCellFormat.h"
#include "SysFuns.h"

#include <QAction>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include <cmath>

using ReportTableAdv::TCell;
using Types::TRect;

namespace {

// The captions and prompts in this source are Chinese literals, so they are decoded as UTF-8 and
// do not depend on the system code page.
QString S(const char* t) { return QString::fromUtf8(t); }
// With the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return int(std::nearbyint(v)); }

// Tag is the key that ties an entry together: CreatePopMenu stores it in the action, MenuPopup
// finds the image by it and PopMenuClick picks the command by it.
struct TMenuDef {
    int Tag;
    const char* Caption;
    int Image;
};

// Tags must stay unique, because MenuPopup looks images up by tag and a second match would
// overwrite the first. They must also agree with the tag constants in the class. An image of -1
// leaves the action without an icon.
const TMenuDef MenuItems[] = {
    {8901, "修改表格行数", -1}, {8902, "修改表格列数", -1}, {8900, "-", -1},          {8903, "插入行", 37},
    {8904, "删除行", 38},       {8905, "插入列", 39},       {8906, "删除列", 40},     {8910, "-", -1},
    {8911, "列宽...", -1},      {8914, "均布选择列...", -1}, {8915, "自适应列宽", 34}, {8912, "行高...", -1},
    {8913, "自动行高", -1},     {8925, "-", -1},            {8922, "设置数字格式", 43}, {8920, "-", -1},
    {8921, "设置数据源...", 42}, {8923, "设置列区域数据源...", 45},
};

// Two parallel L-shaped lines one pixel apart, arms of 6 pixels, in the corner
// (right, bottom) of r: false/false is the top-left corner.
void DrawCornerMark(QPainter& p, const QRect& r, bool right, bool bottom)
{
    // The signs point the arms into the cell from whichever corner is chosen, so one loop serves
    // four corners.
    const int sx = right ? -1 : 1, sy = bottom ? -1 : 1;
    const int x0 = right ? r.right() : r.left(), y0 = bottom ? r.bottom() : r.top();
    for (int k = 0; k < 2; ++k) {
        const int x = x0 + sx * k, y = y0 + sy * k;
        // The second line starts one pixel further in and is one pixel shorter, so both arms end
        // level. From x0 = 10 at a left corner, the first runs from 10 to 15 and the second from
        // 11 to 15.
        p.drawLine(x, y, x + sx * (6 - k - 1), y);
        p.drawLine(x, y, x, y + sy * (6 - k - 1));
    }
}

// QRect takes a width and height, and its right() is the last pixel inside. A TRect from 10 to 50
// becomes width 40 with right() at 49, which keeps corner marks within the cell.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace

// ---------------------------------------------------------------- menu

QMenu* TUserDefReportBase::CreatePopMenu(QObject* AOwner)
{
    // When AOwner is not a widget the cast gives null and the menu has no parent, so the caller
    // must then delete it.
    auto* menu = new QMenu(qobject_cast<QWidget*>(AOwner));
    for (const TMenuDef& it : MenuItems) {
        QAction* a = AddMenuItem(menu, it.Tag, S(it.Caption), true);
        // Some Qt styles show the text of a separator as a section title, so the dash from the
        // table is cleared.
        if (a && a->isSeparator())
            a->setText(QString());
    }
    return menu;
}

// Works just before the menu is shown, so that the enabled state follows the cell that is current
// at that moment.
void TUserDefReportBase::MenuPopup(QMenu* Menu)
{
    if (!Menu)
        return;
    for (QAction* a : Menu->actions()) {
        const int tag = a->data().toInt();
        // The image list may be absent or shorter than the table expects, so the index is checked
        // against its size and the action simply stays without an icon.
        for (const TMenuDef& it : MenuItems)
            if (it.Tag == tag && FMenuImageList && it.Image >= 0 && it.Image < int(FMenuImageList->size()))
                a->setIcon((*FMenuImageList)[size_t(it.Image)]);
        if (tag == tagRangeDataSource)
            a->setEnabled(FindRange(FCurCol, FCurRow) != nullptr);
    }
}

void TUserDefReportBase::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    // A null Item becomes tag 0, which matches no command and falls through to the default.
    switch (Item ? Item->data().toInt() : 0) {
    case tagChangeRows:
    case tagChangeCols:
    case tagInsertRow:
    case tagDeleteRow:
    case tagInsertCol:
    case tagDeleteCol: TGenReportBase::PopMenuClick(Item); break;  // the designer's own rows and columns
    case tagColWidth: SetColWidthClick(); break;
    case tagColsFitPage: SetColsFitPageClick(); break;
    case tagFitPage: SetFitPageClick(); break;
    case tagRowHeight: SetRowHeightClick(); break;
    case tagAutoRowHeight: AutoRowHeightClick(); break;
    case tagTextFormat: SetTextFormatClick(); break;
    case tagDataSource: SetDataSourceClick(); break;
    case tagRangeDataSource: SetRangeDataSourceClick(); break;
    default: break;
    }
}

// ---------------------------------------------------------------- sizes in millimetres

void TUserDefReportBase::SetColWidthClick()
{
    // The selection is clamped to the data columns, which start at 1, so the fixed column 0 is
    // never resized. If nothing remains, left exceeds right and the method ends.
    const TGridRect g = SelectRange();
    const int left = std::max(1, g.Left), right = std::min(FColCount, g.Right);
    if (left > right)
        return;
    // Logical sizes are tenths of a millimetre, hence the division by 10. With several columns
    // selected, the question offers the width of the leftmost one.
    const QString def = FloatToStrTrim(GetLogicSize(GetColWidth(left)) / 10.0, 4);
    const QString ans = ReportTableAdv::InputName(S("输入列宽"), S("列宽(mm)"), def, 0);
    // The way back: an answer of 25.4 becomes 254 tenths of a millimetre, which GetScreenSize
    // turns into pixels.
    const int w = GetScreenSize(RoundEven(SafeStrToFloat(ans) * 10));
    // Leaving here, before AddUndo, keeps an unusable answer from adding an empty undo step.
    if (w <= 0)
        return;
    AddUndo(S("列宽"));
    SetChanged(true);
    for (int c = left; c <= right; ++c)
        SetColWidth(c, w);
}

void TUserDefReportBase::SetRowHeightClick()
{
    const TGridRect g = SelectRange();
    const int top = std::max(1, g.Top), bottom = std::min(FRowCount, g.Bottom);
    if (top > bottom)
        return;
    const QString def = FloatToStrTrim(GetLogicSize(GetRowHeight(top)) / 10.0, 4);
    const QString ans = ReportTableAdv::InputName(S("输入行高"), S("行高(mm)"), def, 0);
    // The factor is 100, not 10 as for columns, so the result is in tenths of a pixel and the
    // fraction survives until the loop below splits it.
    const int h = GetScreenSize(RoundEven(SafeStrToFloat(ans) * 100));
    if (h <= 0)
        return;
    AddUndo(S("行高"));
    SetChanged(true);
    // The designer keeps whole pixels; the logical height keeps the tenth.
    for (int r = top; r <= bottom; ++r) {
        // Integer division drops the tenth that the next call keeps: for h = 257 the designer row
        // gets 25 pixels and the logical height 25.7.
        SetRowHeight(r, h / 10);
        SetRowHeightEx(r, h / 10.0);
    }
}

void TUserDefReportBase::AutoRowHeightClick()
{
    const TGridRect g = SelectRange();
    const int top = std::max(1, g.Top), bottom = std::min(FRowCount, g.Bottom);
    if (top > bottom)
        return;
    AddUndo(S("自动行高"));
    SetChanged(true);
    // No height is measured here; the rows are given 0 instead of a size of their own.
    for (int r = top; r <= bottom; ++r)
        SetRowHeight(r, 0);
}

void TUserDefReportBase::SetColsFitPageClick()
{
    const TGridRect g = SelectRange();
    const int left = std::max(1, g.Left), right = std::min(FColCount, g.Right);
    if (left > right)
        return;
    // The sum is done in logical units, as the page width is, and converted to pixels once at the
    // end. With a page width of 1900, other columns totalling 700 and three columns selected, the
    // share is 1200 / 3 = 400, or 40 mm for each.
    const int W = GetPageClientWidth();
    int S0 = 0;
    for (int c = 1; c <= FColCount; ++c)
        if (c < left || c > right)
            S0 += GetLogicSize(GetColWidth(c));
    const int n = right - left + 1;
    // The share is rounded once and given to each selected column, so the total can differ from
    // the page width by a few pixels.
    const int w = GetScreenSize(RoundEven(double(W - S0) / n));
    if (w <= 0)
        return;  // the other columns already fill the page
    AddUndo(S("均布选择列"));
    SetChanged(true);
    for (int c = left; c <= right; ++c)
        SetColWidth(c, w);
}

void TUserDefReportBase::SetFitPageClick()
{
    const int W = GetPageClientWidth();
    // The widths are read before anything changes, so the second loop works from the same figures
    // that produced S0.
    std::vector<int> widths;
    int S0 = 0;
    for (int c = 1; c <= FColCount; ++c) {
        widths.push_back(GetColWidth(c));
        S0 += GetLogicSize(widths.back());
    }
    // Without any width there is nothing to share in proportion.
    if (S0 <= 0)
        return;
    AddUndo(S("自适应列宽"));
    SetChanged(true);
    for (int c = 1; c <= FColCount; ++c) {
        const int wk = widths[size_t(c - 1)];
        // The column's part of the missing or excess width, by its share of the total. With W =
        // 2000, S0 = 1600 and a column of 400, b is 400 / 1600 * 400 = 100. With S0 = 2500 it is
        // -80 and the column shrinks.
        const int b = RoundEven(double(W - S0) / S0 * GetLogicSize(wk));
        // The change is added to the old pixel width instead of converting a new total, so a table
        // that already fits has b = 0 and its columns do not drift through rounding. The result is
        // held at 0 or above.
        SetColWidth(c, std::max(0, wk + GetScreenSize(b)));
    }
}

void TUserDefReportBase::SetTextFormatClick()
{
    // Without an attached grid the dialog opens with no parent window.
    TCellFormat dlg(ShowGrid() ? ShowGrid()->window() : nullptr);
    const TCell* cell = GetCell(FCurCol, FCurRow);
    // The dialog starts from the format of the current cell, or from an empty one when there is no
    // cell. TextFormatClick gets the new text only after the dialog is accepted.
    dlg.SetData(cell ? cell->FFormat : QString());
    if (dlg.exec() == QDialog::Accepted)
        TextFormatClick(dlg.edFormat->text());
}

// ---------------------------------------------------------------- data sources

TNodeValueItem* TUserDefReportBase::SelectDataSourceNode(TNodeValueItem* node)
{
    // The root is dereferenced without a check, so a data template must be loaded before this is
    // called. A null node means that the choice starts at the root.
    TNodeValueItem* root = FDataSource.get();
    if (!node)
        node = root;
    std::vector<TNodeValueItem*> nodes;
    // nodes and items are filled in step from here on, because the position of the chosen text in
    // items is used as the index into nodes.
    root->GetPathList(nodes, node);
    if (nodes.empty())
        nodes.push_back(root);
    // The lists offered below belong to the last node of the path, which is the root when no path
    // was found.
    node = nodes.back();
    QStringList items;
    // Two blanks per depth show the tree. For a path of root and order, the root has no indent,
    // order has 2 blanks and the lists under order have 4.
    for (size_t k = 0; k < nodes.size(); ++k)
        items << QString(int(2 * k), u' ') + nodes[k]->Alias();
    const int n = int(nodes.size());
    for (int i = 0; i < node->ChildListAttribs()->Count(); ++i) {
        nodes.push_back(node->ListNode(i));
        items << QString(2 * n, u' ') + node->ListNode(i)->Alias();
    }
    const QString ans = SelectString(S("选择数据源"), items);
    // The answer is matched as a whole string, so the indent is part of the key and equal aliases
    // at different depths stay distinct. An empty answer counts as cancelled.
    const int i = ans.isEmpty() ? -1 : int(items.indexOf(ans));
    return i >= 0 ? nodes[size_t(i)] : nullptr;
}

void TUserDefReportBase::SetDataSourceClick()
{
    // The path offered is that of the current row, but the chosen node is then given to the whole
    // selected block of rows.
    TNodeValueItem* node = SelectDataSourceNode(GetRowDataNode(FCurRow));
    if (node)
        SetRowsDataSource(node);
}

void TUserDefReportBase::SetRowsDataSource(TNodeValueItem* node)
{
    if (!node)
        return;
    const TGridRect g = SelectRange();
    // When the selection holds no data row, the clamped bounds cross and the current row is used
    // alone.
    int top = std::max(1, g.Top), bottom = std::min(FRowCount, g.Bottom);
    if (top > bottom)
        top = bottom = FCurRow;
    AddUndo(S("设置数据源"));
    SetChanged(true);
    for (int r = top; r <= bottom; ++r)
        if (TCellRowRpt* row = RptRow(r)) {
            // A row stores the plain name and alias of the node, while a range stores full paths.
            // The level is copied as well, since GetDisplayData indents the label in column 0 by
            // it.
            row->FDataSource = node->Name();
            row->FDataSourceLabel = node->Alias();
            row->FLevel = node->Level();
            row->FDataSourceType = node->NodeType();
        }
    RepaintView();
}

void TUserDefReportBase::SetRangeDataSourceClick()
{
    TCellRangeRpt* range = FindRange(FCurCol, FCurRow);
    if (!range)
        return;
    // The choice starts from the node of the current row, not from the range's present binding.
    TNodeValueItem* node = SelectDataSourceNode(GetRowDataNode(FCurRow));
    if (!node)
        return;
    AddUndo(S("设置列区域数据源"));
    SetChanged(true);
    // The full path is stored because GetPickItems finds the node again through GetNode on this
    // text. The alias path is for display, and OnDrawCell shows its last part.
    range->FDataSource = FDataSource->GetNodePath(node);
    range->FDataSourceLabel = FDataSource->GetAliasPath(node);
    range->FDataSourceType = node->NodeType();
    RepaintView();
}

bool TUserDefReportBase::PageSetupClick()
{
    if (!TPageForm::Run(FPaper.get(), this))
        return false;
    SetChanged(true);
    FPaper->SaveToFile(GetPageNum());
    return true;
}

// ---------------------------------------------------------------- display texts and colours

QString TUserDefReportBase::GetDisplayData(int Row, int Col)
{
    if (Col == 0 && Row == 0)
        return S("数据源");
    if (Col == 0 && Row >= 1 && Row <= FRowCount) {
        const TCellRowRpt* r = RptRow(Row);
        if (!r)
            return {};
        // Level 1 has no indent and each further level adds two blanks: level 3 gives 4. From
        // level 16 on, the indent stays at 30 so that deep rows keep room for their label.
        const int indent = r->FLevel > 0 ? std::min(30, r->FLevel * 2 - 2) : 0;
        return QString(std::max(0, indent), u' ') + r->FDataSourceLabel;
    }
    return TGenReportBase::GetDisplayData(Row, Col);
}

// cf and cb come in with the caller's colours and are changed in place; the result tells whether
// either was set. Later steps override earlier ones, so their order is the order of precedence.
bool TUserDefReportBase::GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
{
    if (row < 1 || row > FRowCount || col < 1)
        return TGenReportBase::GetDisplayColor(row, col, cf, cb);
    bool set = false;
    const TCell* cell = GetCell(col, row);
    if (cell && cell->IsDataBind()) {
        // TColor holds blue, green and red from the high byte down, so this is red text for a
        // bound cell.
        cf = 0x0000FF;
        set = true;
    }
    // In this mode the cell's own colours replace those of page types and ranges. A cell colour of
    // 0 counts as not set, and an own font colour also wins over the red of a bound cell.
    if (FShowCellColor && cell) {
        if (cell->FColor != 0) {
            cb = cell->FColor;
            set = true;
        }
        if (cell->FFont.Color() != clWindowText) {
            cf = cell->FFont.Color();
            set = true;
        }
    } else {
        if (const TCellRowRpt* r = RptRow(row); r && r->FPageType >= 2 && r->FPageType <= 9) {
            cb = GetPageTypeColor(r->FPageType);
            set = true;
        }
        // Tested after the page type, so a range's background covers that of its row.
        if (FindRange(col, row)) {
            cb = 0xDFEFFF;
            set = true;
        }
    }
    // A negative Top means there is no range to tint. The top left cell of the range is left out
    // and keeps its plain colour.
    const TRect m = MouseRange1();
    if (m.Top >= 0 && col >= m.Left && col <= m.Right && row >= m.Top && row <= m.Bottom &&
        !(col == m.Left && row == m.Top)) {
        // Masking tints the background that is already there, so page types and ranges stay
        // recognisable: 0xDFEFFF becomes 0xDFCBB7. ColorToRGB comes first because a system colour
        // is an index, not red, green and blue bits.
        cb = TColor(uint32_t(ColorToRGB(cb)) & 0xFFDBB7u);
        set = true;
    }
    return set;
}

void TUserDefReportBase::DoBeforeDrawCell(TObject* Sender, TCell* Cell, int Col, int Row, const TRect& Rect,
                                          TGridDrawState State, QString& Text, bool& DefaulDraw)
{
    // Column 0 holds the indented label from GetDisplayData. It is drawn here left aligned, so
    // that the indent shows, and the flag stops the default drawing from painting over it.
    if (Col == 0 && ShowGrid()) {
        DrawCellText(ShowGrid()->Canvas(), Rect, Text, halLeft, valCenter, false);
        DefaulDraw = false;
        return;
    }
    TGenReportBase::DoBeforeDrawCell(Sender, Cell, Col, Row, Rect, State, Text, DefaulDraw);
}

// ---------------------------------------------------------------- drawing

void TUserDefReportBase::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const TRect& Rect, TGridDrawState State)
{
    const bool fixed = Col < Sender->FixedCols() || Row < Sender->FixedRows();
    if (fixed) {
        // drawn stays true only if the fixed cell and its caption were both painted without an
        // exception. Otherwise the base class paints the cell, so a failure cannot leave it blank.
        bool drawn = false;
        try {
            drawn = DrawFixedCell(Sender, Col, Row, Rect, true);
            if (drawn && Col == 0 && Row >= 1 && Row <= FRowCount)
                DrawPageTypeCaption(Sender, Row, Rect);
        } catch (const std::exception&) {
            drawn = false;
        }
        if (!drawn)
            TGenReportBase::OnDrawCell(Sender, Col, Row, Rect, State);
        return;
    }
    // The base class paints the content first; the marks go on top and would be covered in the
    // other order.
    TGenReportBase::OnDrawCell(Sender, Col, Row, Rect, State);
    QPainter* p = Sender->Canvas().Painter();
    if (!p)
        return;
    const QRect r = ToQRect(Rect);
    // Pen and brush are changed below, and the painter is shared with the cells drawn afterwards,
    // so its state is saved and restored.
    p->save();
    p->setPen(QPen(QColor(255, 0, 0), 1));
    p->setBrush(Qt::NoBrush);
    for (int i = 0; i < FRangeDefs->Count(); ++i) {
        const TCellRangeRpt* rg = FRangeDefs->Item(i);
        if (Col == rg->FLeft && Row == rg->FTop)
            DrawCornerMark(*p, r, false, false);
        const TRect br = Sender->CellRect(rg->FRight, rg->FBottom);
        // The second test also accepts a drawn rectangle equal to the one the grid reports for the
        // range's last cell, which need not be the cell at Col and Row. Requiring a positive width
        // keeps an empty rectangle from matching.
        const bool isBottomRight = (Col == rg->FRight && Row == rg->FBottom) ||
                                   (br.Right > br.Left && br == Rect);
        if (isBottomRight) {
            DrawCornerMark(*p, r, true, true);
            // The label is an alias path such as a/b/c, of which just c is shown.
            const QString label = rg->FDataSourceLabel.section(u'/', -1);
            if (!label.isEmpty()) {
                p->setPen(QColor(128, 128, 128));
                p->drawText(r, Qt::AlignCenter | Qt::TextSingleLine, label);
                // The grey pen was for the label; the marks of the following ranges need the red
                // one again.
                p->setPen(QPen(QColor(255, 0, 0), 1));
            }
        }
    }
    // An expanding column is marked in its four corners, a range in two, which tells them apart.
    if (const TCell* cell = GetCell(Col, Row); cell && cell->IsColExtend())
        for (bool right : {false, true})
            for (bool bottom : {false, true})
                DrawCornerMark(*p, r, right, bottom);
    p->restore();
}

void TUserDefReportBase::DrawPageTypeCaption(TDrawGrid* Sender, int Row, const TRect& Rect)
{
    const TCellRowRpt* r = RptRow(Row);
    const QString caption = r ? GetPageTypeCaption(r->FPageType) : QString();
    // The caption appears on the first row of a run. Rows 3 to 5 with the same caption show it on
    // row 3 alone. Captions are compared, not type numbers, so two types with one caption form a
    // single run.
    const TCellRowRpt* above = Row > 1 ? RptRow(Row - 1) : nullptr;
    if (caption.isEmpty() || (above && GetPageTypeCaption(above->FPageType) == caption))
        return;
    QPainter* p = Sender->Canvas().Painter();
    if (!p)
        return;
    p->save();
    QFont f = Sender->Canvas().Font().Handle();
    f.setBold(true);
    p->setFont(f);
    p->setPen(ColorToQColor(0x6E1400));
    // The box is as wide as four Chinese characters in the bold font and ends two pixels before
    // the cell's right edge, leaving the left part to the data source label.
    const int w = QFontMetrics(f).horizontalAdvance(S("汉字汉字"));
    const QRect box(Rect.Right - w - 2, Rect.Top, w, Rect.Bottom - Rect.Top);
    p->drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    p->restore();
}

void TUserDefReportBase::SetViewTitle()
{
    TGenReportBase::SetViewTitle();
    TDrawGrid* g = ShowGrid();
    if (!g)
        return;
    // Set after the base class, whose choice this replaces. The row and column sizing options are
    // what let the grid enter the states that OnMouseMove watches for.
    g->SetOptions({goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRowSizing, goColSizing,
                   goThumbTracking});
    g->SetCtl3D(false);
    g->SetColWidths(0, 180);
    if (auto* adv = dynamic_cast<TAdvDrawGrid*>(g))
        adv->SetHighlightColor(0xEFEFEF);
    // Cell 1, 1 exists only if the grid has more than its first row and column, so the cursor is
    // moved under that condition.
    if (g->RowCount() > 1 && g->ColCount() > 1) {
        g->SetCol(1);
        g->SetRow(1);
    }
}

// ---------------------------------------------------------------- mouse

void TUserDefReportBase::OnMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y)
{
    TGenReportBase::OnMouseMove(Sender, Shift, X, Y);
    TDrawGrid* g = ShowGrid();
    // The size label belongs to a drag with the left button held while the grid is sizing a line;
    // other moves end here.
    if (!g || !(Shift & ssLeft) || (g->GridState() != gsColSizing && g->GridState() != gsRowSizing))
        return;
    const bool cols = g->GridState() == gsColSizing;
    const int index = g->SizingIndex();
    const int fixed = cols ? g->FixedCols() : g->FixedRows();
    const int first = cols ? g->LeftCol() : g->TopRow();
    // What lies before the sized line on screen: the fixed lines and the scrolled-in ones.
    int start = 0;
    // Lines scrolled out of view take no room on screen. With one fixed column, LeftCol 3 and
    // index 4, columns 0 and 3 are summed and 1 and 2 skipped. The added 1 is the grid line after
    // each.
    for (int i = 0; i < index; ++i)
        if (i < fixed || i >= first)
            start += (cols ? g->GetColWidths(i) : g->GetRowHeights(i)) + 1;
    // The distance from the start of the sized line to the mouse is the size it would have if
    // released here.
    const int size = (cols ? X : Y) - start;
    // Created on the first move of a drag and reused until OnMouseUp deletes it. The grid is its
    // parent, and the QPointer turns null if the grid destroys it first.
    if (!FDspLabel) {
        FDspLabel = new QLabel(g);
        FDspLabel->setAutoFillBackground(true);
        QPalette pal = FDspLabel->palette();
        pal.setColor(QPalette::Window, Qt::yellow);
        FDspLabel->setPalette(pal);
        FDspLabel->show();
    }
    FDspLabel->setText(QString::asprintf(" %d像素, %.1f毫米 ", size, GetLogicSize(size) / 10.0));
    FDspLabel->adjustSize();
    FDspLabel->setGeometry(X + 10, 10, FDspLabel->width(), 20);
    FDspLabel->raise();
    SetChanged(true);
}

void TUserDefReportBase::OnMouseUp(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGenReportBase::OnMouseUp(Sender, Button, Shift, X, Y);
    // Runs on any button release; deleting a null pointer does nothing, so no drag needs to have
    // taken place.
    delete FDspLabel.data();
    FDspLabel = nullptr;
}

// ---------------------------------------------------------------- pick lists

int TUserDefReportBase::PickWinType(int Row, int Col)
{
    // Data rows give the same answer whatever the column; rows outside the table are left to the
    // base class.
    if (Row >= 1 && Row <= FRowCount)
        return 1;
    return TGenReportBase::PickWinType(Row, Col);
}

int TUserDefReportBase::GetPickItems(QStringList& Items, int Row, int Col)
{
    Items.clear();
    TNodeValueItem* node = nullptr;
    // A range takes precedence over its row, so a cell inside one is offered the attributes of the
    // range's node. If the range's path does not resolve, the row's node is not tried and the base
    // class answers.
    if (const TCellRangeRpt* rg = FindRange(Col, Row))
        node = FDataSource->GetNode(rg->FDataSource);
    else
        node = GetRowDataNode(Row);
    if (!node)
        return TGenReportBase::GetPickItems(Items, Row, Col);
    for (int i = 0; i < node->ChildAttribs()->Count(); ++i)
        Items << node->Attrib(i)->Alias();
    return int(Items.size());
}

bool TUserDefReportBase::PickedItem(const QString& Item, int num, int Row, int Col)
{
    bool done;
    if (TCell* c = GetCell(Col, Row)) {
        // The alias is put in brackets, the form that IsSingleVar and the column expansion
        // recognise as a binding to an attribute.
        c->SetValue(QLatin1Char('[') + Item + QLatin1Char(']'));
        done = true;
    } else {
        done = TGenReportBase::PickedItem(Item, num, Row, Col);
    }
    if (done)
        SetChanged(true);
    return done;
}

bool TUserDefReportBase::PickDialogs(int Row, int Col, QString& ans)
{
    (void)Row, (void)Col, (void)ans;
    // No dialog is offered for any cell, and ans is left untouched.
    return false;
}

// ---------------------------------------------------------------- data-bound cells

bool TUserDefReportBase::IsSingleVar(const TCell* cell)
{
    if (!cell)
        return false;
    // A bound cell keeps its shown text apart from its binding.
    const QString v = cell->IsDataBind() ? cell->FValue : cell->FExpress;
    if (v.size() < 2 || !v.startsWith(u'[') || !v.endsWith(u']'))
        return false;
    // Matching outer brackets are not enough: [Amt]-[Tax] also starts and ends with them, and the
    // minus found between them rules it out.
    for (qsizetype i = 1; i + 1 < v.size(); ++i)
        if (QStringLiteral(" ()*+-/^").contains(v.at(i)))
            return false;
    return true;
}

bool TUserDefReportBase::EnableSetEdit()
{
    const TGridRect g = SelectRange();
    // A selection that is empty or touches the fixed row or column has no cells to object to, so
    // the answer is yes.
    if (g.Top < 1 || g.Left < 1 || g.Bottom < g.Top || g.Right < g.Left)
        return true;
    // A bound first cell settles the answer at once, whatever the rest of the selection holds.
    if (const TCell* first = GetCell(g.Left, g.Top); first && first->IsDataBind())
        return true;
    // Otherwise one cell that is not a single variable refuses the whole selection. Cells covered
    // by a merged neighbour are skipped, since they have no content of their own to test.
    for (int r = g.Top; r <= g.Bottom; ++r)
        for (int c = g.Left; c <= g.Right; ++c)
            if (const TCell* cell = GetCell(c, r); cell && !cell->IsCombine() && !IsSingleVar(cell))
                return false;
    return true;
}

bool TUserDefReportBase::UpdataCell(int row, int col, const QString& v)
{
    // The base class must store the text first, because the test below reads the cell's new value.
    // Typing [Amt] into a bound cell keeps the binding, while typing Total removes it.
    if (!TGenReportBase::UpdataCell(row, col, v))
        return false;
    if (TCell* c = GetCell(col, row); c && c->IsDataBind() && !IsSingleVar(c)) {
        // The typed text was kept beside the binding; unbound, it becomes the cell's own text.
        c->SetCellTypeSet(TCell::ctDataBind, false);
        c->SetValue(v);
        // The cell now has content of its own, on which the expressions of other cells may depend,
        // so the table is calculated again.
        CalcAllCells();
    }
    return true;
}
