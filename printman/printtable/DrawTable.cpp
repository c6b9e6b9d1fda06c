/*
 * Lets the user select, drag, resize, draw and edit the cells of a print table on a paint box. An
 * event filter passes mouse events to onMouseDown, onMouseMove and onMouseUp; DrawType decides
 * what they do: design mode moves and stretches cells, drag mode sizes columns. A press sets the
 * current cell and a flag such as FDraging, moves draw outlines, and the release turns the pixel
 * result into stored units. One line editor, shared by cells and page texts, is opened by a double
 * click and closed by Enter or a press elsewhere. Cell positions are relative to the page's left
 * edge and the top of the header cells.
 */
#include "DrawTable.h"

#include "ExtCtrls.h"
#include "Forms.h"
#include "OutToExcelBase.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace pcell;

KV_CLASS_IMPL(TDrawTable, TPrintTable) {}

using Types::TRect;

// Hands the paint box's mouse and the editor's key-up and mouse moves to the table.
class TDrawTableEvents : public QObject {
public:
    explicit TDrawTableEvents(TDrawTable* t) : FTable(t) {}
    QPointer<QLineEdit> Editor;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Editor is a QPointer and turns null when the widget is deleted elsewhere. The events are
        // just watched: returning false lets the editor handle them too.
        if (o == Editor) {
            if (e->type() == QEvent::KeyRelease)
                FTable->onKeyUp(static_cast<QKeyEvent*>(e)->key());
            else if (e->type() == QEvent::MouseMove)
                Screen().SetCursor(crDefault);
            return false;
        }
        // Events other than mouse events, painting among them, pass through to the paint box.
        const auto* m = dynamic_cast<QMouseEvent*>(e);
        if (!m)
            return false;
        const QPoint p = m->position().toPoint();
        switch (e->type()) {
        case QEvent::MouseButtonPress: FTable->onMouseDown(m->button(), m->modifiers(), p.x(), p.y()); return true;
        case QEvent::MouseMove: FTable->onMouseMove(m->buttons(), p.x(), p.y()); return true;
        case QEvent::MouseButtonRelease: FTable->onMouseUp(m->button(), p.x(), p.y()); return true;
        case QEvent::MouseButtonDblClick:
            // As the class library does: the double click, then the press.
            FTable->onDblClick();
            FTable->onMouseDown(m->button(), m->modifiers(), p.x(), p.y());
            return true;
        default: return false;
        }
    }

private:
    TDrawTable* FTable;
};

namespace {

// The edges count as inside, unlike in StrictlyInside below.
bool Inside(const TRect& r, int x, int y) { return x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom; }

bool StrictlyInside(const TTableCell* c, int x, int y)
{
    return x > c->left && x < c->left + c->width && y > c->top && y < c->top + c->height;
}

}  // namespace

TDrawTable::TDrawTable() : FEvents(std::make_unique<TDrawTableEvents>(this))
{
    FRate = 1.0;
    // The editor starts without a parent and hidden; SetPaintbox places it in the host's window.
    auto* edit = new QLineEdit;
    edit->setFrame(false);
    edit->hide();
    edit->installEventFilter(FEvents.get());
    edit->setMouseTracking(true);
    FCellEdit = edit;
    FEvents->Editor = edit;
}

TDrawTable::~TDrawTable()
{
    // The editor may already have gone with the host's window.
    delete FEvents->Editor.data();
    if (FPaintBox)
        FPaintBox->removeEventFilter(FEvents.get());
}

void TDrawTable::SetCellsOriFontSize()
{
    // Converts to the scale in which cells keep their original size: 8 becomes 18.
    for (auto& c : Cells)
        c->oriFontSize = RoundEven(c->FontSize * 9.0 / 4);
}

double TDrawTable::CalcCell(int) { return 0.0; }

void TDrawTable::LoadFromStream(TStream& stream)
{
    // Loading may replace the cells, so the remembered pointers are dropped and the selection is
    // built again from the cells' own flags.
    TPrintTable::LoadFromStream(stream);
    FCurCell = nullptr;
    FSizeCell = nullptr;
    GetSelectedCells();
}

bool TDrawTable::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    if (name.compare(QLatin1String("SETDESIGN"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
        const int n = args[0].ToInteger();
        // 0 switches interaction off, 1 gives design mode, any other number drag mode. With
        // another number of arguments the call goes to the base class.
        DrawType = n == 0 ? pdraw::dtNone : n == 1 ? pdraw::dtDesign : pdraw::dtDrag;
        result = Variant(0);
        return true;
    }
    return TPrintTable::ExpGetFunc(name, args, result);
}

void TDrawTable::ClearBT(bool OnlyBT)
{
    TPrintTable::ClearBT(OnlyBT);
    FCurCell = nullptr;
    FSizeCell = nullptr;
    // The list holds plain pointers into Cells, so it must not outlast them.
    FSelCells.clear();
}

// ---------------------------------------------------------------- line heights

int TDrawTable::WrappedLines(const QString& t, int width)
{
    // Without a device no text can be measured, so it counts as one line.
    if (!FDevice)
        return 1;
    return std::max(1, int(WrapCellText(FDevice, t, width, 1.0).count(QLatin1String("\r\n"))) + 1);
}

// The row is as high as its tallest text: one that wraps to three lines gives 3 * LineHi. Hidden
// fields and merge marks do not count, and a merged field is measured at its joined width less a
// margin of half the font height.
int TDrawTable::LineHeightStr(const QStringList& str)
{
    int most = 1;
    for (int i = 0; i < FieldCount(); ++i) {
        const QString t = str.value(i);
        if (!Fields[size_t(i)]->Visible || IsMergeMark(t))
            continue;
        const TDataField g = MergeField(i, str);
        most = std::max(most, WrappedLines(t, g.Width - FontHeight / 2));
    }
    return most * LineHi;
}

int TDrawTable::LogStrHeight(const QString& s, int wid)
{
    return WrappedLines(s, wid - FontHeight / 2) * FLineHeight;
}

int TDrawTable::DrawStringsEx(int top, const QStringList& str, bool DrawBottom, const QString& ctrl)
{
    if (FOutExcel)
        return DrawStringsExcel(top, str, DrawBottom);
    const int h = LineHeightStr(str);
    for (int i = 0; i < FieldCount(); ++i) {
        const QString t = str.value(i);
        if (!Fields[size_t(i)]->Visible || IsMergeMark(t))
            continue;
        TDataField g = MergeField(i, str);
        DrawFieldTextSplit(FDevice, &g, top, h, t);
        SetPenPixels(FDevice, TablePenPixels(FDevice));
        // ctrl has one character per field, hidden ones included. N or n leaves out the line above
        // that field; fields past the end of ctrl keep theirs.
        const bool noLine = i < ctrl.size() && (ctrl.at(i) == QLatin1Char('N') || ctrl.at(i) == QLatin1Char('n'));
        if (!noLine) {
            FDevice->MoveTo(PageLeft() + g.Left, PageTop() + top);
            FDevice->LineTo(PageLeft() + g.Left + g.Width, PageTop() + top);
        }
    }
    DrawRowFrame(top, h, false);
    return top + h;
}

void TDrawTable::DrawFieldTextSplit(IPrintDevice* device, TDataField* field, int top, int height, const QString& text)
{
    SetPenPixels(device, TablePenPixels(device));
    // The first "$" divides the cell into an upper and a lower half; further ones stay in the
    // lower text.
    const qsizetype at = text.indexOf(QLatin1Char('$'));
    if (at < 0) {
        DrawFieldText(field, height, top, text);
        return;
    }
    DrawFieldText(field, height / 2, top, text.left(at));
    // The lower half takes the odd pixel: a height of 25 gives 12 and 13.
    DrawFieldText(field, height - height / 2, top + height / 2, text.mid(at + 1));
    device->MoveTo(PageLeft() + field->Left, PageTop() + top + height / 2);
    device->LineTo(PageLeft() + field->Left + field->Width, PageTop() + top + height / 2);
}

// ---------------------------------------------------------------- binding

void TDrawTable::SetPaintbox(TPaintBox* box)
{
    // The former box must stop reporting to this table before another takes its place.
    if (FPaintBox)
        FPaintBox->removeEventFilter(FEvents.get());
    FPaintBox = box;
    if (box) {
        box->installEventFilter(FEvents.get());
        box->setMouseTracking(true);
        box->OnPaint = [this](TPaintBox*) { onPaint(); };
        // The editor becomes a sibling of the paint box, not its child, which is why PlaceEditor
        // adds the box's position.
        FCellEdit->setParent(box->parentWidget());
        FCellEdit->hide();
    }
    SetCellsOriFontSize();
}

void TDrawTable::onPaint() { Draw(); }

void TDrawTable::PopMenuClick(QObject* item)
{
    auto* a = qobject_cast<QAction*>(item);
    if (!a || a->property("tag").toInt() != 1)
        return;
    // Qt ignores setChecked on an action that is not checkable, so this comes first.
    a->setCheckable(true);
    a->setChecked(!a->isChecked());
    FCanDrag = a->isChecked();
}

void TDrawTable::SetScreenCursor(TCursor c) { Screen().SetCursor(c); }

// Units are quarters of the text width: with a TextWid of 8, 20 pixels are 10 units. Without a
// text width the result is 0.
int TDrawTable::ToUnits(double px) const { return TextWid > 0 ? RoundEven(px * 4 / TextWid) : 0; }

void TDrawTable::FocusRect(int l, int t, int r, int b)
{
    if (!FDevice)
        return;
    // The corners are sorted, so a band pulled up or to the left works too. Drawing the same
    // rectangle a second time removes it, which the callers rely on.
    FDevice->GetCanvas()->DrawFocusRect(TRect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)});
}

void TDrawTable::FocusLine(int x)
{
    if (!FDevice || !FSizeCell)
        return;
    // The guide runs from the top of the cell being sized to the bottom of the page, so FSizeCell
    // must be set.
    const int top = PageTop() + HeaderCellsTop + FSizeCell->top;
    FDevice->GetCanvas()->DrawFocusRect(TRect{x, top, x + 1, PageTop() + PageRealHi});
}

// ---------------------------------------------------------------- cells

void TDrawTable::RedrawCell(TTableCell* cell)
{
    if (FDevice && cell)
        cell->Draw(FDevice, PageTop() + HeaderCellsTop, PageLeft(), Designing);
}

TTableCell* TDrawTable::NewCell(int Left, int Top, int Right, int Bottom)
{
    // Both end points belong to the cell, hence the 1: from 10 to 19 is 10 wide.
    const int w = std::abs(Right - Left) + 1, h = std::abs(Bottom - Top) + 1;
    // A cell is refused when both sides are under 10 pixels, as after a mere click: 9 by 9 is
    // dropped, 5 by 40 is kept.
    if (w < 10 && h < 10)
        return nullptr;
    auto* c = new TTableCell;
    c->left = std::min(Left, Right);
    c->top = std::min(Top, Bottom);
    c->width = w;
    c->height = h;
    // The size is kept twice, in pixels for the screen and in units for the layout; the look comes
    // from the table's current settings.
    c->rate = FPageRate;
    c->fleft = ToUnits(c->left);
    c->ftop = ToUnits(c->top);
    c->fwidth = ToUnits(w);
    c->fheight = ToUnits(h);
    c->FontStyle = FFontStyle;
    c->FontName = FFontName;
    c->oriFontSize = FFontSize;
    c->Align = FTextAlign;
    c->bdtTop = FTopLine;
    c->bdtLeft = FLeftLine;
    c->bdtBottom = FBottomLine;
    c->bdtRight = FrightLine;
    c->FontColor = FFontColor;
    c->BackColor = FBackColor;
    AddCell(c);
    return c;
}

void TDrawTable::Draw()
{
    if (!FPaintBox || !FDevice)
        return;
    TCanvas& canvas = FPaintBox->Canvas();
    canvas.Brush().Color = clWhite;
    canvas.FillRect(TRect{1, 1, FPaintBox->width() - 1, FPaintBox->height() - 1});
    // The whole page when it is laid out, so that its texts can be picked.
    if (PageCount > 0 && Fpage >= 1 && Fpage <= PageCount) {
        // PrintPage runs with Designing on, and the former value is put back because other redraws
        // read it.
        const bool keep = Designing;
        Designing = true;
        PrintPage(0, Fpage, FSubPage);
        Designing = keep;
        return;
    }
    for (auto& c : Cells) {
        c->SetRate(FPageRate);
        RedrawCell(c.get());
    }
}

TTableCell* TDrawTable::GetSelectCell(int x, int y)
{
    if (DrawType != pdraw::dtDesign && DrawType != pdraw::dtDrag)
        return nullptr;
    // Turns a point of the paint box into cell coordinates. Where cells overlap, the first visible
    // one in the list is taken.
    x -= PageLeft();
    y -= PageTop() + HeaderCellsTop;
    for (auto& c : Cells)
        if (c->Visible && c->Select(x, y))
            return c.get();
    return nullptr;
}

TTableCell* TDrawTable::GetExpandCell(int x, int y)
{
    x -= PageLeft();
    y -= PageTop() + HeaderCellsTop;
    for (auto& c : Cells) {
        if (!c->Visible || !c->Select(x, y))
            continue;
        // The distances from the right and bottom edges decide the kind of sizing: 0 for width, 1
        // for height, 2 for both, -1 for none. A cell at left 10 with width 50 and a point at x 58
        // gives 2, within the 4 pixels. With no cell under the point FExpandtype keeps its last
        // value.
        const int dr = c->left + c->width - x, db = c->top + c->height - y;
        const bool right = dr >= 0 && dr <= 4, bottom = db >= 0 && db <= 4;
        FExpandtype = right && bottom ? 2 : right ? 0 : bottom ? 1 : -1;
        return c.get();
    }
    return nullptr;
}

TTableCell* TDrawTable::GetDragCell(int x, int y)
{
    x -= PageLeft();
    y -= PageTop() + HeaderCellsTop;
    for (auto& c : Cells)
        if (c->Visible && StrictlyInside(c.get(), x, y))
            return c.get();
    return nullptr;
}

TTableCell* TDrawTable::GetEditCell(int x, int y) { return GetDragCell(x, y); }

void TDrawTable::DragCell(TTableCell* cell, int dx, int dy)
{
    const int ox = PageLeft(), oy = PageTop() + HeaderCellsTop;
    // Removes the outline at the old place; the same call after the move draws it at the new one.
    // The stored units wait for DragedCell.
    FocusRect(ox + cell->left, oy + cell->top, ox + cell->left + cell->width, oy + cell->top + cell->height);
    cell->left += dx;
    cell->top += dy;
    FocusRect(ox + cell->left, oy + cell->top, ox + cell->left + cell->width, oy + cell->top + cell->height);
}

void TDrawTable::DragedCell(TTableCell* cell)
{
    // The drag changed the pixels alone; the units are brought into line once, at its end.
    cell->ftop = ToUnits(cell->top);
    cell->fleft = ToUnits(cell->left);
    RedrawCell(cell);
    FDraging = false;
}

void TDrawTable::ExpandCell(TTableCell* cell, int dx, int dy)
{
    const int ox = PageLeft(), oy = PageTop() + HeaderCellsTop;
    FocusRect(ox + cell->left, oy + cell->top, ox + cell->left + cell->width, oy + cell->top + cell->height);
    cell->width += dx;
    cell->height += dy;
    FocusRect(ox + cell->left, oy + cell->top, ox + cell->left + cell->width, oy + cell->top + cell->height);
}

void TDrawTable::ExpandedCell(TTableCell* cell)
{
    cell->fwidth = ToUnits(cell->width);
    // The height is cut off where the width is rounded: with a TextWid of 8, 27 pixels give a
    // height of 13 units but a width of 14.
    cell->fheight = TextWid > 0 ? int(std::trunc(cell->height * 4 / TextWid)) : 0;
    RedrawCell(cell);
    if (FEditing)
        FCellEdit->resize(cell->width - 6, cell->height - 6);
    FExpanding = false;
}

void TDrawTable::PlaceEditor(int x, int y, int w, int h)
{
    const QPoint at = FPaintBox ? FPaintBox->pos() : QPoint();
    // x and y are relative to the paint box. A side is at least 1 pixel, as a narrow cell less its
    // margin could give zero or less.
    FCellEdit->setGeometry(at.x() + x, at.y() + y, std::max(w, 1), std::max(h, 1));
}

void TDrawTable::SetEditCell(TTableCell* cell)
{
    // Read-only cells and a table outside design and drag mode get no editor. FEditing is left to
    // the caller, which sets it after this call.
    if (!cell || cell->ReadOnly || (DrawType != pdraw::dtDesign && DrawType != pdraw::dtDrag))
        return;
    PlaceEditor(cell->left + PageLeft() + 4, cell->top + PageTop() + HeaderCellsTop + 4, cell->width - 6,
                cell->height - 6);
    QFont f = FCellEdit->font();
    if (!cell->FontName.isEmpty())
        f.setFamily(cell->FontName);
    f.setBold(cell->FontStyle & fsBold);
    f.setItalic(cell->FontStyle & fsItalic);
    // Qt accepts point sizes above zero only, so a very small scaled size becomes 1.
    f.setPointSize(std::max(1, RoundEven(cell->oriFontSize * FRate)));
    FCellEdit->setFont(f);
    FCellEdit->setText(cell->ftext);
    FCellEdit->show();
    FCellEdit->setFocus();
}

// Takes the editor's text into the cell and ends the edit. Design mode repaints everything, other
// modes just this cell; CellEdited runs last, when the new text is in place.
void TDrawTable::EditEdCell(TTableCell* cell)
{
    cell->SetCaption(FCellEdit->text());
    FEditing = false;
    FCellEdit->hide();
    if (DrawType == pdraw::dtDesign)
        Draw();
    else
        RedrawCell(cell);
    CellEdited();
}

// Rebuilds the list from the Selected flags in cell order. The pointers hold until a cell is
// removed.
const std::vector<TTableCell*>& TDrawTable::GetSelectedCells()
{
    FSelCells.clear();
    for (auto& c : Cells)
        if (c->Selected)
            FSelCells.push_back(c.get());
    return FSelCells;
}

void TDrawTable::ReDrawSelectedCell(bool Selected)
{
    // Sets the flag on the listed cells but leaves the list itself alone, so a caller that drops
    // the selection must call this before clearing it.
    for (TTableCell* c : FSelCells) {
        c->Selected = Selected;
        RedrawCell(c);
    }
}

void TDrawTable::DelSelCells()
{
    for (TTableCell* c : FSelCells) {
        // Erasing the entry destroys the cell, so other pointers to it are cleared first. The list
        // itself is emptied after the loop.
        if (FCurCell == c)
            FCurCell = nullptr;
        if (FSizeCell == c)
            FSizeCell = nullptr;
        std::erase_if(Cells, [c](const std::unique_ptr<TTableCell>& p) { return p.get() == c; });
    }
    // An open edit is dropped without storing its text.
    FCellEdit->hide();
    FEditing = false;
    FSelCells.clear();
    Draw();
}

void TDrawTable::SetCellFont(TTableCell* cell, const QString& Name, int Size, TFontStyles Style, TColor Color)
{
    cell->FontName = Name;
    cell->FontSize = Size;
    FFontStyle = Style;
    FFontColor = Color;
    RedrawCell(cell);
}

bool TDrawTable::GetCellFont(TTableCell* cell, QString& Name, int& Size, TFontStyles& Style, TColor& Color)
{
    Name = cell->FontName;
    Size = cell->FontSize;
    Style = FFontStyle;
    Color = FFontColor;
    return true;
}

void TDrawTable::SetSelCellsFontName(const QString& Name)
{
    for (TTableCell* c : FSelCells) {
        c->FontName = Name;
        RedrawCell(c);
    }
}

void TDrawTable::SetSelCellsFontSize(int Size)
{
    for (TTableCell* c : FSelCells) {
        c->oriFontSize = Size;
        RedrawCell(c);
    }
}

void TDrawTable::SetSelCellsFontColor(TColor Color)
{
    for (TTableCell* c : FSelCells) {
        c->FontColor = Color;
        RedrawCell(c);
    }
}

void TDrawTable::SetSelCellsFontStyle(TFontStyles Style, bool AddStyle)
{
    for (TTableCell* c : FSelCells) {
        // Other style bits stay: adding italic to a bold cell gives both, and removing bold then
        // leaves italic.
        if (AddStyle)
            c->FontStyle |= Style;
        else
            c->FontStyle &= ~Style;
        RedrawCell(c);
    }
}

void TDrawTable::SetCellBound(TTableCell* cell, TBoundType TopBound, TBoundType BottomBound, TBoundType LeftBound,
                              TBoundType RightBound)
{
    cell->bdtTop = TopBound;
    cell->bdtBottom = BottomBound;
    cell->bdtLeft = LeftBound;
    cell->bdtRight = RightBound;
    RedrawCell(cell);
}

bool TDrawTable::GetCellBound(TTableCell* cell, TBoundType& TopBound, TBoundType& BottomBound, TBoundType& LeftBound,
                              TBoundType& RightBound)
{
    TopBound = cell->bdtTop;
    BottomBound = cell->bdtBottom;
    LeftBound = cell->bdtLeft;
    RightBound = cell->bdtRight;
    return true;
}

void TDrawTable::SetSelCellsBound(TBoundType Bound, int WhereBound)
{
    for (TTableCell* c : FSelCells) {
        // 0 is the top edge, 1 the bottom, 2 the left and 3 the right; another number changes no
        // edge.
        switch (WhereBound) {
        case 0: c->bdtTop = Bound; break;
        case 1: c->bdtBottom = Bound; break;
        case 2: c->bdtLeft = Bound; break;
        case 3: c->bdtRight = Bound; break;
        default: break;
        }
        RedrawCell(c);
    }
}

void TDrawTable::SetCellTextAlign(TTableCell* cell, TFieldAlign Align)
{
    cell->Align = Align;
    RedrawCell(cell);
}

TFieldAlign TDrawTable::GetCellTextAlign(TTableCell* cell) { return cell->Align; }

void TDrawTable::SetSelCellsAlign(TFieldAlign Align)
{
    for (TTableCell* c : FSelCells) {
        c->Align = Align;
        RedrawCell(c);
    }
}

// ---------------------------------------------------------------- page texts and columns

int TDrawTable::GetPosition(int x, int y)
{
    // The hit is remembered as well as returned: while FEditTitle is 0 or more, Enter and
    // EditedAll write the editor's text to that page text instead of a cell. Texts without a
    // rectangle cannot be hit.
    FEditTitle = -1;
    for (int i = 0; i < 5; ++i) {
        if (!Titlerect[i].IsEmpty() && Inside(Titlerect[i], x, y)) {
            FEditTitle = i;
            break;
        }
    }
    return FEditTitle;
}

static QString* PageText(TDrawTable* t, int pos)
{
    // The numbers are the indexes of Titlerect; anything else, -1 included, gives null.
    switch (pos) {
    case 0: return &t->title;
    case 1: return &t->topb1;
    case 2: return &t->topb2;
    case 3: return &t->botb1;
    case 4: return &t->botb2;
    default: return nullptr;
    }
}

bool TDrawTable::SetEditPosition(int pos)
{
    QString* text = PageText(this, pos);
    if (!text)
        return false;
    // The null check above limits pos to 0 to 4, so the index is valid here. These rectangles
    // already are in paint box coordinates and get no page offset.
    const TRect& r = Titlerect[pos];
    PlaceEditor(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    QFont f = FCellEdit->font();
    f.setPointSize(std::max(1, FontSize));
    FCellEdit->setFont(f);
    FCellEdit->setText(*text);
    FCellEdit->show();
    FCellEdit->setFocus();
    return true;
}

bool TDrawTable::EditedTitle()
{
    // With no page text chosen nothing is stored, but the editor is closed all the same.
    if (QString* text = PageText(this, FEditTitle))
        *text = FCellEdit->text();
    FEditing = false;
    FEditTitle = -1;
    FCellEdit->hide();
    return true;
}

void TDrawTable::EditedAll()
{
    if (!FEditing)
        return;
    // A page text being edited goes ahead of the current cell, which may still be set from an
    // earlier press.
    if (FCurCell && FEditTitle < 0)
        EditEdCell(FCurCell);
    else
        EditedTitle();
}

bool TDrawTable::GetColSize(int x, int y)
{
    if (DrawType != pdraw::dtDrag)
        return false;
    for (auto& c : Cells) {
        if (!c->Visible)
            continue;
        const int right = c->left + c->width + PageLeft();
        const int top = c->top + PageTop() + HeaderCellsTop;
        // The right border is caught within 3 pixels on either side. The cell found is kept in
        // FSizeCell; without a hit the old one stays.
        if (std::abs(right - x) <= 3 && y >= top && y <= top + c->height) {
            FSizeCell = c.get();
            return true;
        }
    }
    return false;
}

void TDrawTable::ColSize(int x, int)
{
    // Removes the guide at the last position before drawing the new one; onMouseMove updates FOldX
    // after this.
    FocusLine(FOldX);
    FocusLine(x);
}

bool TDrawTable::ColSized(int x, int)
{
    if (!FSizeCell)
        return false;
    // The distance counts from the press, not from the last move.
    const int d = x - FMouseX;
    FocusLine(x);
    // A column keeps at least 4 pixels.
    if (d < 0 && -d > FSizeCell->width - 4)
        return false;
    const int c = TextWid > 0 ? RoundEven(d / TextWid * 4) : 0;
    fwidth += c;
    // Hidden columns are shown for a moment, so that all of them get positions and those beyond
    // the edge move along. Their visibility is put back before the last SizeTitle.
    std::vector<bool> visible;
    for (auto& f : Fields) {
        visible.push_back(f->Visible);
        f->Visible = true;
    }
    SizeTitle();
    // Whatever reaches or crosses the edge grows, whatever starts at or after it shifts. With the
    // edge at 100, cells from 40 to 100 and from 0 to 200 widen, one from 100 to 160 moves, and
    // one from 0 to 40 stays.
    const int edge = FSizeCell->left + FSizeCell->width;
    for (auto& cell : Cells) {
        if (cell->left + cell->width >= edge && cell->left < edge)
            cell->fwidth += c;
        else if (cell->left >= edge)
            cell->fleft += c;
    }
    // The fields follow the same rule as the cells, so that headings and data columns stay in
    // line.
    for (auto& f : Fields) {
        if (f->Left + f->Width >= edge && f->Left < edge)
            f->FWidth += c;
        else if (f->Left >= edge)
            f->FLeft += c;
    }
    for (size_t i = 0; i < Fields.size(); ++i)
        Fields[i]->Visible = visible[i];
    SizeTitle();
    if (FPaintBox && FDevice) {
        TCanvas& canvas = FPaintBox->Canvas();
        canvas.Brush().Color = clWindow;
        const int W = FPaintBox->width(), H = FPaintBox->height();
        canvas.FillRect(TRect{0, 0, W, H});
        Designing = true;
        // The page can be printed only when its start is known, so an unscanned table is scanned
        // first.
        if (PageStarts.empty())
            PageCount = ScanTable();
        PrintPage(0, Fpage, FSubPage);
        canvas.Pen().Color = clBlack;
        canvas.Pen().Width = 1;
        // The fill above wiped the page's frame: this draws it again, with a second line below and
        // to the right as a shadow.
        canvas.MoveTo(0, H - 2);
        canvas.LineTo(0, 0);
        canvas.LineTo(W - 2, 0);
        canvas.LineTo(W - 2, H - 2);
        canvas.LineTo(0, H - 2);
        canvas.MoveTo(2, H - 1);
        canvas.LineTo(W - 1, H - 1);
        canvas.LineTo(W - 1, 2);
    }
    if (FEditing)
        FCellEdit->resize(FSizeCell->width - 6, FCellEdit->height());
    return true;
}

void TDrawTable::HideField()
{
    TDataField* f = CurField;
    if (!f)
        return;
    // The field is released as the current one before it disappears; f keeps it for the next step.
    SetCurField(nullptr);
    f->Visible = false;
    SizeTitle();
}

void TDrawTable::ShowHideField()
{
    SetCurField(nullptr);
    for (auto& f : Fields)
        f->Visible = true;
    SizeTitle();
}

// ---------------------------------------------------------------- mouse and keys

void TDrawTable::onMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    // The press point is kept for the whole gesture: it anchors the rubber band, the column
    // distance and the spot a double click looks up.
    FMouseX = FOldX = X;
    FMouseY = FOldY = Y;
    if (button == Qt::RightButton)
        ReDrawSelectedCell(false);
    if (FCurCell)
        FCurCell->Curing = false;
    TTableCell* cell = nullptr;
    if (DrawType == pdraw::dtDesign) {
        // While drawing, the press point is all that is needed; the cell is made on release.
        if (FCanDraw)
            return;
        cell = GetSelectCell(X, Y);
        if (!cell)
            return;
        cell->Curing = true;
        // An open edit is stored while FCurCell still names the edited cell; after the change
        // below its text would go to the wrong one.
        if (cell != FCurCell)
            EditedAll();
        FCurCell = cell;
        // FExpandtype comes from the last mouse move over the cell, so the edge shown by the
        // cursor decides between stretching and dragging.
        if (FExpandtype != -1 && button == Qt::LeftButton) {
            FExpanding = true;
            FDraging = false;
        } else {
            FocusRect(X, Y, X, Y);
            FDraging = true;
            // Kept so that the release can tell a real move from a click.
            FoldLeft = cell->left;
            FoldTop = cell->top;
        }
    } else if (DrawType == pdraw::dtDrag) {
        cell = GetSelectCell(X, Y);
        if (cell) {
            cell->Curing = true;
            if (cell != FCurCell)
                EditedAll();
            FCurCell = cell;
        } else {
            // A press on a page text leaves an open edit alone; one on empty ground ends it.
            const bool onText = std::any_of(std::begin(Titlerect), std::end(Titlerect),
                                            [&](const TRect& r) { return !r.IsEmpty() && Inside(r, X, Y); });
            if (FEditing && !onText)
                EditedAll();
        }
        if (GetColSize(X, Y)) {
            if (button == Qt::LeftButton) {
                FocusLine(X);
                FColSizeing = true;
            }
        } else {
            SetCurField(FieldAt(X, Y));
        }
        if (!cell)
            return;
    } else {
        return;
    }
    // The selection: Ctrl adds, a selected cell keeps the selection, another replaces it.
    const auto has = [this](TTableCell* c) { return std::find(FSelCells.begin(), FSelCells.end(), c) != FSelCells.end(); };
    if (shift & Qt::ControlModifier) {
        if (!has(cell)) {
            cell->Selected = true;
            FSelCells.push_back(cell);
        }
        ReDrawSelectedCell(true);
        RedrawCell(cell);
    } else if (has(cell)) {
        ReDrawSelectedCell(true);
    } else {
        // The old cells lose their mark while they are still listed.
        ReDrawSelectedCell(false);
        FSelCells.clear();
        cell->Selected = true;
        FSelCells.push_back(cell);
        RedrawCell(cell);
    }
}

void TDrawTable::onMouseMove(Qt::MouseButtons buttons, int X, int Y)
{
    if (DrawType == pdraw::dtDesign && FCanDraw) {
        SetScreenCursor(crCross);
        if (buttons & Qt::LeftButton) {
            // Takes away the band drawn up to the last position, then draws the one up to the
            // present point.
            FocusRect(FMouseX, FMouseY, FOldX, FOldY);
            FocusRect(FMouseX, FMouseY, X, Y);
        }
    } else if (DrawType == pdraw::dtDesign) {
        if (FExpanding && FCurCell) {
            const int dx = X - FOldX, dy = Y - FOldY;
            // Width sizing passes no height change and height sizing no width change; the corner
            // passes both.
            ExpandCell(FCurCell, FExpandtype == 1 ? 0 : dx, FExpandtype == 0 ? 0 : dy);
        } else {
            // Also sets FExpandtype, which the cursor choice here and the next press read.
            TTableCell* over = GetExpandCell(X, Y);
            if (over && !FDraging) {
                static const TCursor cursors[] = {crSizeWE, crSizeNS, crSizeNWSE};
                SetScreenCursor(FExpandtype < 0 ? crDefault : cursors[FExpandtype]);
            }
            if (!over || FExpandtype < 0) {
                if (FDraging && FCurCell)
                    DragCell(FCurCell, X - FOldX, Y - FOldY);
                else
                    SetScreenCursor(GetSelectCell(X, Y) ? crSizeAll : crDefault);
            }
        }
    } else if (DrawType == pdraw::dtDrag) {
        if (FColSizeing) {
            ColSize(X, Y);
        } else {
            // A look only: the cell that would be sized stays as it was.
            TTableCell* keep = FSizeCell;
            SetScreenCursor(GetColSize(X, Y) ? crSizeWE : crDefault);
            FSizeCell = keep;
        }
    }
    // Comes last, since the steps above need the former position to remove their outlines and to
    // find the distance moved.
    FOldX = X;
    FOldY = Y;
}

void TDrawTable::onMouseUp(Qt::MouseButton, int X, int Y)
{
    if (DrawType == pdraw::dtDesign && FCanDraw) {
        // The last rubber band goes before the cell is drawn.
        FocusRect(FMouseX, FMouseY, FOldX, FOldY);
        const int ox = PageLeft(), oy = PageTop() + HeaderCellsTop;
        // The mouse points lose the page origin, because NewCell expects cell coordinates. A band
        // that is too small gives null and no cell.
        if (TTableCell* c = NewCell(FMouseX - ox, FMouseY - oy, X - ox, Y - oy))
            RedrawCell(c);
    } else if (DrawType == pdraw::dtDesign && FCurCell) {
        if (FDraging) {
            DragedCell(FCurCell);
            // After a real move the old place has to be repainted; the moved cell is then drawn
            // once more on top.
            if (FCurCell->left != FoldLeft || FCurCell->top != FoldTop) {
                Draw();
                RedrawCell(FCurCell);
            }
        } else if (FExpanding) {
            ExpandedCell(FCurCell);
            Draw();
        }
    } else if (DrawType == pdraw::dtDrag && FColSizeing) {
        // Needs FSizeCell and FMouseX from the press. The flag ends even when the new width was
        // refused.
        ColSized(X, Y);
        FColSizeing = false;
    }
}

void TDrawTable::onDblClick()
{
    if (FCanDraw)
        return;
    // Uses the position of the last press, as this method gets none of its own.
    if (TTableCell* cell = GetSelectCell(FMouseX, FMouseY)) {
        FCurCell = cell;
        // A read-only cell becomes the current one but opens no editor.
        if ((DrawType == pdraw::dtDesign || DrawType == pdraw::dtDrag) && !cell->ReadOnly) {
            SetEditCell(cell);
            FEditing = true;
        }
        return;
    }
    const int pos = GetPosition(FMouseX, FMouseY);
    // GetPosition has already stored the text's number in FEditTitle, so closing the editor knows
    // where to write.
    if (pos >= 0) {
        SetEditPosition(pos);
        FEditing = true;
    }
}

void TDrawTable::onKeyUp(int key)
{
    // Both the main Enter key and the one on the number pad finish an edit; other keys are left to
    // the editor.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    if (FEditTitle >= 0) {
        EditedTitle();
    } else if (FCurCell) {
        FCurCell->SetCaption(FCellEdit->text());
        EditEdCell(FCurCell);
    }
    FCellEdit->hide();
}
