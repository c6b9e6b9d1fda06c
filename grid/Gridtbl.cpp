/*
 * Implements a table page that shows its records in a draw grid. The page holds an ordered field
 * list; the grid's columns are the shown fields in list order, and TransDisplayCol and
 * GetDisplayNum translate between such display columns and the field IDs used by macros, memos and
 * logs. SetShowGrid connects a grid's events to the page and UnbindGrid takes them off; in between
 * run drawing, editing, selection, block and row drags, and pick windows. Position and look
 * changes go to a partner page through SendToSyn and arrive there in DispatchMsg. FormView
 * requests a delayed redraw and does nothing during batch writes.
 */
#include "Gridtbl.h"

#include "Clipbrd.h"
#include "CodePage.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "Forms.h"
#include "Hints.h"
#include "MemoMan.h"
#include "ModiMemo.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "MemoManager.h"
#include "ModifyRec.h"
#include "StdCtrls.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "Search.h"
#include "XMLUtils.h"

#include <QCalendarWidget>
#include <QClipboard>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QGuiApplication>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using Types::TRect;

KV_CLASS_IMPL(TGridTable, TBaseTable) {}

// ------------------------------------------------------------ small helpers

int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Splits at \r\n, a lone \r or a lone \n. A break at the very end adds no empty last line, while
// an empty line in the middle is kept: "a\r\n\r\nb\n" gives "a", "" and "b". Drawing and row
// height both count lines through this function, so they agree.
QStringList CellTextLines(const QString& text)
{
    QStringList lines;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        int j = i;
        while (j < n && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        lines.append(text.mid(i, j - i));
        // The \r is passed first and then a \n, so the pair \r\n counts as one break and not as a
        // break with an empty line after it.
        if (j < n && text[j] == u'\r')
            ++j;
        if (j < n && text[j] == u'\n')
            ++j;
        i = j;
    }
    return lines;
}

// The comparison is exact: lower-case "true" or a padded " T" is not checked. "TT" is checked as
// well, but DrawCheckBox leaves its tick grey where the others get a black one.
bool CheckBoxValueChecked(const QString& value)
{
    return value == u"T" || value == u"TT" || value == u"TRUE" || value == u"是";
}

namespace {

// Calls back on every mouse move over (and entry into) the watched widget.
class TMouseMoveFilter : public QObject {
public:
    TMouseMoveFilter(QObject* parent, std::function<void()> onMove) : QObject(parent), FOnMove(std::move(onMove)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Enter is watched along with MouseMove, so the callback also runs when the pointer has
        // just arrived and not moved again.
        if (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter)
            FOnMove();
        // False lets the event go on to the widget, so the filter only listens.
        return false;
    }

private:
    std::function<void()> FOnMove;
};

// A font height may be negative, as is usual for a height that leaves out the internal leading, so
// the absolute value serves as the text height.
int FontPixelHeight(TCanvas& canvas) { return std::abs(canvas.Font().Height()); }

// Left offset of a text of width tw in a cell of width W.
int AlignOffset(TDataAlign align, int W, int tw, int H)
{
    // A quarter of the font height is the margin at the left and right. With a cell of 80, a text
    // of 30 and a font height of 12, the offsets are 3 for left, 25 for middle and 47 for right.
    switch (align) {
    case tdaMid:
        return (W - tw) / 2;
    case tdaRight:
        return W - tw - H / 4;
    default:
        return H / 4;
    }
}

// Box offset of a check-box or radio cell.
int BoxOffset(TCanvas& canvas, const TRect& Rect, const QString& caption, TDataAlign Align)
{
    // Gives the left offset of the box; the caption follows 13 pixels later, as DrawCaption has
    // it. With a cell width of 100, a font height of 12 and a caption 32 wide, T is 30 and the
    // offsets are 3 for left, (100 - 30 - 11) / 2 = 29 for middle and 100 - 30 - 3 - 13 = 54 for
    // right.
    const int H = FontPixelHeight(canvas);
    const int W = Rect.Right - Rect.Left + 1;
    const int T = canvas.TextWidth(caption) - 2;
    switch (Align) {
    case tdaLeft:
        return H / 4;
    case tdaMid:
        return (W - T - 11) / 2;
    case tdaRight:
        return W - T - H / 4 - 13;
    }
    // Reached when Align holds a value outside the three cases, which a stored byte cast to the
    // type can produce.
    return 0;
}

void DrawCaption(TCanvas& canvas, const TRect& Rect, int o, const QString& caption)
{
    if (caption.isEmpty())
        return;
    const int H = FontPixelHeight(canvas);
    const TBrushStyle saved = canvas.Brush().Style;
    // A clear brush keeps TextRect from filling the rectangle, so the cell's background stays. The
    // old style is put back afterwards because the canvas is shared with the drawing that follows.
    canvas.Brush().Style = bsClear;
    canvas.TextRect(Rect, Rect.Left + o + 13, Rect.Top + (Rect.Bottom - Rect.Top - H) / 2, caption);
    canvas.Brush().Style = saved;
}

}  // namespace

// An empty value draws nothing at all, which differs from an unchecked one: that gets the empty
// box. The box spans 10 pixels each way and is centred in Rect, so a caller can place it exactly
// by passing a rectangle 10 wide, as DrawCheckBoxCell does.
void DrawCheckBox(TObject*, TCanvas& canvas, const TRect& Rect, const QString& value)
{
    if (value.isEmpty())
        return;
    const int X0 = Rect.Left + (Rect.Right - Rect.Left - 10) / 2;
    const int Y0 = Rect.Top + (Rect.Bottom - Rect.Top - 10) / 2;
    // The pen is saved as a whole and restored at the end, since colour, width and style are all
    // changed here.
    const TPen saved = canvas.Pen();
    canvas.Pen().Color = 0x808080;
    canvas.Pen().Width = 0;
    canvas.Pen().Style = psSolid;
    canvas.Polyline({{X0, Y0}, {X0, Y0 + 10}, {X0 + 10, Y0 + 10}, {X0 + 10, Y0}, {X0, Y0}});
    if (CheckBoxValueChecked(value)) {
        // "TT" skips the change to black, so its tick is drawn in the grey of the frame.
        if (value != u"TT")
            canvas.Pen().Color = clBlack;
        canvas.Pen().Width = 2;
        canvas.Polyline({{X0 + 2, Y0 + 5}, {X0 + 4, Y0 + 7}, {X0 + 8, Y0 + 3}});
    }
    canvas.Pen() = saved;
}

void DrawCheckBoxCell(TObject* page, TCanvas& canvas, const TRect& Rect, const QString& value, const QString& caption,
                      TDataAlign Align)
{
    const int o = BoxOffset(canvas, Rect, caption, Align);
    DrawCaption(canvas, Rect, o, caption);
    TRect box = Rect;
    // The rectangle is narrowed to a width of 10 so that the centring in DrawCheckBox adds (10 -
    // 10) / 2 = 0 and the box lands exactly at the offset worked out with the caption.
    box.Left = Rect.Left + o;
    box.Right = box.Left + 10;
    DrawCheckBox(page, canvas, box, value);
}

void DrawRadioGroupCell(TObject*, TCanvas& canvas, const TRect& Rect, const QString& value, const QString& items,
                        TDataAlign Align)
{
    // The value is the zero-based index of the chosen item. Text that is no number chooses item 0,
    // while a number outside the list, such as 5 with three items, leaves every circle empty.
    bool ok = false;
    int sel = value.trimmed().toInt(&ok);
    if (!ok)
        sel = 0;
    const QStringList list = items.split(u'|');
    const int H = FontPixelHeight(canvas);
    // Each item takes the font height plus one pixel and the stack of items is centred in the
    // cell. With a font height of 12, three items and a cell of 60, LH is 13 and the first item
    // starts at (60 - 39 + 1) / 2 = 11.
    const int LH = H + 1;
    const int first = (Rect.Bottom - Rect.Top - LH * int(list.size()) + 1) / 2;
    const TPen saved = canvas.Pen();
    for (int i = 0; i < list.size(); ++i) {
        TRect r = Rect;
        r.Top = Rect.Top + first + i * LH;
        r.Bottom = r.Top + LH;
        // The offset is worked out for each item from its own caption, so with middle or right
        // alignment the circles of items of different length do not stand in one column.
        const int o = BoxOffset(canvas, r, list[i], Align);
        DrawCaption(canvas, r, o, list[i]);
        const int X0 = r.Left + o;  // the box rectangle is 10 wide: no centring offset
        const int Y0 = r.Top + (r.Bottom - r.Top - 10) / 2;
        canvas.Pen().Color = 0x808080;
        canvas.Pen().Width = 0;
        canvas.Pen().Style = psSolid;
        canvas.Ellipse(X0 - 1, Y0 - 1, X0 + 10, Y0 + 10);
        if (i == sel) {
            canvas.Pen().Color = clBlack;
            canvas.Pen().Width = 3;
            canvas.Ellipse(X0 + 2, Y0 + 2, X0 + 7, Y0 + 7);
        }
    }
    canvas.Pen() = saved;
}

// ------------------------------------------------------------ fields

TTableField* TTableField::SetValue(const QString& na, const QString& lb, TDataAlign ag, int32_t Wid)
{
    name = na;
    // A field without a label of its own shows its name as the title.
    Displaylabel = lb.isEmpty() ? na : lb;
    Align = ag;
    Width = Wid;
    return this;
}

// Copies the stored properties one by one, the ID included, so the copy answers to the same ID in
// its own page. A null source leaves the field unchanged.
void TTableField::AssignFrom(TTableField* sou)
{
    if (!sou)
        return;
    FShow = sou->FShow;
    ID = sou->ID;
    name = sou->name;
    Displaylabel = sou->Displaylabel;
    DisplayType = sou->DisplayType;
    Align = sou->Align;
    DecNum = sou->DecNum;
    Edit = sou->Edit;
    Width = sou->Width;
    FrontColor = sou->FrontColor;
    BackColor = sou->BackColor;
    Status = sou->Status;
    DataType = sou->DataType;
}

// Answers 1 for a cell outside the area, 2 for its top left cell, which carries the title, and 3
// for the other covered cells. The area is inclusive at both ends: FLeft 2 with FExpandCols 3
// covers columns 2 to 4.
int TMergeTitleInfos::InMergeCell(int ACol, int ARow) const
{
    if (ACol < FLeft || ACol > FLeft + FExpandCols - 1 || ARow < FTop || ARow > FTop + FExpandRows - 1)
        return 1;
    return ACol == FLeft && ARow == FTop ? 2 : 3;
}

// ------------------------------------------------------------ the page

int64_t TGridTable::MonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

bool TGridTable::DefaultAutoSplitCell()
{
    // The setting is read once, at the first call, and kept for the life of the process. A later
    // change of the stored value does not reach pages created afterwards.
    static const bool v = RegSysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("AutoSplitCell"), false);
    return v;
}

bool TGridTable::DefaultAutoRowHeight()
{
    static const bool v = RegSysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("AutoRowHeight"), false);
    return v;
}

TGridTable::TGridTable() : Clock(&TGridTable::MonotonicMs)
{
    // Bits 0 to 9 are set, one for each button; button 10 is answered by BtnEnabled without
    // looking at them.
    FBtns = 0x3FF;  // buttons 0 to 9
    FAutoSplitCell = DefaultAutoSplitCell();
    FAutoRowHeight = DefaultAutoRowHeight();
    SetAttribForDspColor(false);
    SetInAmendment(false);
    TGridTable::ClearMergeTitles();
}

TGridTable::~TGridTable()
{
    // The grid may outlive the page, and its handlers hold a pointer to this object, so they have
    // to go before any member does.
    UnbindGrid();
    FFields.clear();
}

TTableField* TGridTable::NewField() { return new TTableField(); }

TTableField* TGridTable::AddField(int32_t Wid, const QString& na, const QString& lb, TDataAlign ag)
{
    TTableField* f = NewField();
    // Wid counts units of 8 pixels: 10 becomes a stored width of 80, which stands for the width at
    // a view rate of 100.
    f->SetValue(na, lb, ag, Wid * 8);
    // Taken before the field is appended, so fields added in a row to an empty list get the IDs 0,
    // 1, 2 and so on. The ID stays with the field when it is moved, while its place in the list
    // changes.
    f->ID = FieldCount();
    FFields.emplace_back(f);
    return f;
}

// Collects the hidden or the visible fields in list order. The pointers belong to FFields: they
// become invalid once the page loads, copies or clears its fields, so the list must not be kept
// beyond that.
int TGridTable::GetFields(std::vector<TTableField*>& List, bool Hide) const
{
    List.clear();
    for (const auto& f : FFields)
        if (Hide ? f->Hidden() : f->Visible())
            List.push_back(f.get());
    return static_cast<int>(List.size());
}

int TGridTable::CountFields(bool Hide) const
{
    int n = 0;
    for (const auto& f : FFields)
        n += Hide ? f->Hidden() : f->Visible();
    return n;
}

// Turns the n-th visible (or n-th hidden) field into its index in FFields, or -1. With A visible,
// B hidden and C visible, n = 1 counts A, passes over B and returns 2 for C.
int TGridTable::GetFieldIndex(int n, bool Hide) const
{
    if (n < 0)
        return -1;
    for (int i = 0; i < FieldCount(); ++i)
        if (Hide ? Field(i)->Hidden() : Field(i)->Visible())
            if (n-- == 0)
                return i;
    return -1;
}

// Searches by ID and not by position; the two differ as soon as a column was moved. The first
// match wins when two fields share an ID.
TTableField* TGridTable::GetFieldByNum(int col) const
{
    for (const auto& f : FFields)
        if (f->ID == col)
            return f.get();
    return nullptr;
}

// Display column to field ID. A column that shows no field comes back as its absolute value, which
// undoes the negative number GetDisplayNum gives for a hidden field: hidden field 7 becomes -7
// there and 7 again here.
int TGridTable::TransDisplayCol(int col)
{
    const int i = GetFieldIndex(col, false);
    return i >= 0 ? Field(i)->ID : std::abs(col);
}

// Field ID to display column, counting only fields that are not hidden. A hidden or unknown ID
// returns its negative, so the caller gets a number that is no column but from which
// TransDisplayCol can still recover the ID.
int TGridTable::GetDisplayNum(int n)
{
    int pos = 0;
    for (const auto& f : FFields) {
        if (f->Hidden())
            continue;
        if (f->ID == n)
            return pos;
        ++pos;
    }
    return -n;
}

namespace {
// The col-th field whose show state is not dsHide.
TTableField* NotHiddenField(const std::vector<std::unique_ptr<TTableField>>& fields, int col)
{
    // Negative columns are turned away first, because the countdown below would otherwise run on
    // from a number that can never reach zero.
    if (col < 0)
        return nullptr;
    for (const auto& f : fields)
        if (!f->Hidden() && col-- == 0)
            return f.get();
    return nullptr;
}
}  // namespace

TDataAlign TGridTable::GetFieldAlign(int row, int col)
{
    // Title rows are centred whatever the field says; below them the field's own alignment
    // applies, and a column without a field is left-aligned.
    if (row < FTitleRows)
        return tdaMid;
    TTableField* f = NotHiddenField(FFields, col);
    return f ? f->Align : tdaLeft;
}

void TGridTable::GetFieldStyle(int row, int col, TDataAlign& Align, TDisplayType& DisplayType)
{
    Align = tdaLeft;
    // These defaults stand when the column has no field, so the caller always gets usable values.
    DisplayType = dstNormal;
    if (row < FTitleRows) {
        Align = tdaMid;
        return;
    }
    if (TTableField* f = NotHiddenField(FFields, col)) {
        Align = f->Align;
        DisplayType = f->DisplayType;
    }
}

// Supplies the title rows only; for data rows it returns an empty text, so a page with records has
// to override it. In a merged title area the text appears at the top left cell and the covered
// cells stay empty, which keeps the title from being drawn or exported several times.
QString TGridTable::GetDisplayData(int row, int col)
{
    const int logic = TransDisplayCol(col);
    if (TMergeTitleInfos* m = GetMergeInfos(logic, row))
        return m->InMergeCell(logic, row) == 2 ? m->FTitle : QString();
    if (row < FTitleRows) {
        const int i = GetFieldIndex(col, false);
        return i >= 0 ? Field(i)->Displaylabel : QString();
    }
    return {};
}

// Takes a display column, unlike HideOrgField, which takes a field ID. The columns to the right
// move up by one, so a caller hiding several must go from right to left or use the IDs.
bool TGridTable::HideField(int col)
{
    const int i = GetFieldIndex(col, false);
    if (i < 0)
        return false;
    Field(i)->SetShow(dsHide);
    return true;
}

// Here col counts the hidden fields: 0 shows the first hidden one again. It then reappears at its
// old place in the list, since hiding never moved it.
bool TGridTable::ShowHideField(int col)
{
    const int i = GetFieldIndex(col, true);
    if (i < 0)
        return false;
    Field(i)->SetShow(dsNormal);
    return true;
}

namespace {
// Applies change to the field with ID col; false when there is none.
template <class F>
bool ChangeField(TTableField* f, F change)
{
    if (f)
        change(*f);
    return f;
}
}  // namespace

bool TGridTable::HideOrgField(int col)
{
    return ChangeField(GetFieldByNum(col), [](TTableField& f) { f.SetShow(dsHide); });
}

bool TGridTable::ShowOrgField(int col)
{
    return ChangeField(GetFieldByNum(col), [](TTableField& f) { f.SetShow(dsNormal); });
}

bool TGridTable::DisHideOrgField(int col)
{
    return ChangeField(GetFieldByNum(col), [](TTableField& f) { f.Status |= 1; });
}

bool TGridTable::EnHideOrgField(int col)
{
    return ChangeField(GetFieldByNum(col), [](TTableField& f) { f.Status &= uint8_t(~1u); });
}

// Both arguments are display columns; hidden fields in between are taken into account by the
// translation to list indexes.
void TGridTable::MoveField(int col, int col1)
{
    const int from = GetFieldIndex(col, false);
    const int to = GetFieldIndex(col1, false);
    if (from < 0 || to < 0)
        return;
    std::unique_ptr<TTableField> f = std::move(FFields[size_t(from)]);
    // The target index is not corrected after the removal, so the field ends up at exactly that
    // index in both directions. In A B C D, moving 0 to 2 gives B C A D and moving 3 to 1 gives A
    // D B C.
    FFields.erase(FFields.begin() + from);
    FFields.insert(FFields.begin() + to, std::move(f));
}

// As MoveField, but both arguments are field IDs, so hidden fields can be moved and can serve as
// the target. Nothing changes when either ID is missing.
bool TGridTable::MoveLogicField(int col, int col1)
{
    int from = -1, to = -1;
    for (int i = 0; i < FieldCount(); ++i) {
        if (from < 0 && Field(i)->ID == col)
            from = i;
        if (to < 0 && Field(i)->ID == col1)
            to = i;
    }
    // Both indexes are found before the list is touched; after the removal the target's index
    // could be a different one.
    if (from < 0 || to < 0)
        return false;
    std::unique_ptr<TTableField> f = std::move(FFields[size_t(from)]);
    FFields.erase(FFields.begin() + from);
    FFields.insert(FFields.begin() + to, std::move(f));
    return true;
}

// Returns the former width, or -1 when there is no such field. Like the setters below it changes
// the stored field only; a bound grid keeps its column width until SetViewTitle runs.
int32_t TGridTable::SetFieldWidth(int id, int32_t w)
{
    TTableField* f = GetFieldByNum(id);
    if (!f)
        return -1;
    return std::exchange(f->Width, w);
}

int32_t TGridTable::SetFieldDecNum(int id, int32_t n)
{
    TTableField* f = GetFieldByNum(id);
    if (!f)
        return -1;
    // The number of decimals is kept in 16 bits, so the given value is narrowed to them.
    return std::exchange(f->DecNum, static_cast<int16_t>(n));
}

TDataAlign TGridTable::SetFieldAlign(int id, TDataAlign a)
{
    TTableField* f = GetFieldByNum(id);
    if (!f)
        return tdaLeft;
    return std::exchange(f->Align, a);
}

TDataAlign TGridTable::SetFieldAlignText(int id, const QString& text)
{
    const QString t = text.toUpper();
    // "M" stands for middle and "R" for right, in either case; any other text, the empty one
    // included, means left.
    return SetFieldAlign(id, t == u"M" ? tdaMid : t == u"R" ? tdaRight : tdaLeft);
}

QString TGridTable::SetFieldLabel(int id, const QString& text)
{
    TTableField* f = GetFieldByNum(id);
    if (!f)
        return {};
    return std::exchange(f->Displaylabel, text);
}

QString TGridTable::GetFieldLabel(int id)
{
    TTableField* f = GetFieldByNum(id);
    return f ? f->Displaylabel : QString();
}

// Takes the column widths from the grid back into the fields, converted to what they would be at a
// view rate of 100. A page without a grid keeps the stored widths, so callers can call it before
// every save or export.
void TGridTable::SaveColSize()
{
    if (!FShowGrid)
        return;
    std::vector<TTableField*> visible;
    GetFields(visible, false);
    // The grid may for a moment have another number of columns than there are visible fields, so
    // the loop stops at the smaller of the two.
    for (int i = 0; i < int(visible.size()) && i < FShowGrid->ColCount(); ++i)
        visible[size_t(i)]->Width = ScreenToColWidth(FShowGrid->GetColWidths(i));
}

// ------------------------------------------------------------ stored forms

namespace {
// ID, two empty texts, four bytes, width, decimals, two bytes and two colours.
constexpr int64_t MinFieldRecordSize = 4 + 2 + 2 + 4 + 4 + 2 + 2 + 8;
}

void TGridTable::SaveToStream(TStream& s)
{
    // The order of the writes is the file format: LoadFromStream reads the same items in the same
    // order, and a new item has to be added to both at the same place.
    TDataPageBase::SaveToStream(s);
    // The widths the user has dragged live in the grid until they are fetched here.
    SaveColSize();
    // The count goes first, so that reading knows how many records follow. Each record has a fixed
    // set of items, but its length varies with the two texts.
    WriteStreamInteger(s, FieldCount());
    for (const auto& f : FFields) {
        WriteStreamInteger(s, f->ID);
        WriteStreamString(s, f->name);
        WriteStreamString(s, f->Displaylabel);
        WriteStreamByte(s, f->DisplayType);
        WriteStreamByte(s, f->Align);
        WriteStreamByte(s, f->Edit);
        WriteStreamByte(s, f->RawShow());
        WriteStreamInteger(s, f->Width);
        WriteStreamWord(s, static_cast<uint16_t>(f->DecNum));
        WriteStreamByte(s, f->Status);
        WriteStreamByte(s, f->DataType);
        WriteStreamInteger(s, f->FrontColor);
        WriteStreamInteger(s, f->BackColor);
    }
    WriteStreamCardinal(s, FStatusSet);
}

void TGridTable::LoadFromStream(TStream& s)
{
    // The page part would run Initial at its end; it runs once the fields are read.
    struct TNoInitialScope {
        // The flag is global configuration shared by all pages, so the destructor puts the former
        // value back on every way out, also when reading raises.
        bool Saved = std::exchange(DatapageConfig().NoInitialOnLoad, true);
        ~TNoInitialScope() { DatapageConfig().NoInitialOnLoad = Saved; }
    } scope;
    // The value from before this call tells whether an outer caller has asked for no
    // initialisation; in that case it is left to that caller.
    const bool noInitial = scope.Saved;
    TDataPageBase::LoadFromStream(s);
    FFields.clear();
    // The smallest possible record, 28 bytes, is passed along so that the count can be weighed
    // against the data left in the stream.
    const int32_t n = ReadStreamCount(s, MinFieldRecordSize);
    for (int32_t i = 0; i < n; ++i) {
        // NewField supplies the object, so a page that overrides it gets its own kind of field.
        // The unique_ptr frees the record being read if one of the reads raises.
        std::unique_ptr<TTableField> f(NewField());
        f->ID = ReadStreamInteger(s);
        f->name = ReadStreamString(s);
        f->Displaylabel = ReadStreamString(s);
        f->DisplayType = static_cast<TDisplayType>(ReadStreamByte(s));
        f->Align = static_cast<TDataAlign>(ReadStreamByte(s));
        f->Edit = static_cast<TDataEdit>(ReadStreamByte(s));
        f->SetShow(static_cast<TDataShow>(ReadStreamByte(s)));
        f->Width = ReadStreamInteger(s);
        f->DecNum = static_cast<int16_t>(ReadStreamWord(s));
        f->Status = ReadStreamByte(s);
        f->DataType = ReadStreamByte(s);
        f->FrontColor = ReadStreamInteger(s);
        f->BackColor = ReadStreamInteger(s);
        FFields.push_back(std::move(f));
    }
    FStatusSet = ReadStreamCardinal(s);
    // Runs only now because the initialisation uses the fields, for instance for the automatic
    // title areas.
    if (!noInitial)
        Initial();
}

void TGridTable::XMLEnCode(TXMLNode node)
{
    TDataPageBase::XMLEnCode(node);
    TXMLNode fields = AddXMLChild(node, QStringLiteral("Fields"));
    for (int i = 0; i < FieldCount(); ++i) {
        TTableField* f = Field(i);
        // The child elements are numbered by position, TTableField0, TTableField1 and so on.
        // Reading relies on the order of the elements and not on these numbers.
        TXMLNode n = AddXMLChild(fields, QStringLiteral("TTableField") + QString::number(i));
        WriteXMLInteger(n, QStringLiteral("ID"), f->ID);
        WriteXMLText(n, QStringLiteral("Name"), f->name);
        WriteXMLText(n, QStringLiteral("Displaylabel"), f->Displaylabel);
        WriteXMLInteger(n, QStringLiteral("DisplayType"), f->DisplayType);
        WriteXMLInteger(n, QStringLiteral("Align"), f->Align);
        WriteXMLInteger(n, QStringLiteral("DecNum"), f->DecNum);
        WriteXMLInteger(n, QStringLiteral("Edit"), f->Edit);
        WriteXMLInteger(n, QStringLiteral("Width"), f->Width);
        WriteXMLInteger(n, QStringLiteral("FrontColor"), f->FrontColor);
        WriteXMLInteger(n, QStringLiteral("BackColor"), f->BackColor);
        WriteXMLByte(n, QStringLiteral("DataStatus"), f->Status);
        WriteXMLInteger(n, QStringLiteral("Show"), f->RawShow());
    }
    WriteXMLCardinal(node, QStringLiteral("StatusSet"), FStatusSet);
}

void TGridTable::XMLDecode(TXMLNode node)
{
    TDataPageBase::XMLDecode(node);
    // The present fields go even when the node has no Fields element, so such a node leaves the
    // page without any.
    FFields.clear();
    if (TXMLNode fields = FindXMLChild(node, QStringLiteral("Fields"))) {
        for (TXMLNode n : fields.ChildElements()) {
            std::unique_ptr<TTableField> f(NewField());
            f->ID = ReadXMLInteger(n, QStringLiteral("ID"));
            f->name = ReadXMLText(n, QStringLiteral("Name"));
            f->Displaylabel = ReadXMLText(n, QStringLiteral("Displaylabel"));
            // The number is cut to a byte before it becomes the type, as the binary form stores
            // it: 257 would arrive as 1. It is not checked against the known values, so code that
            // uses the type as an index has to do that itself.
            f->DisplayType = static_cast<TDisplayType>(uint8_t(ReadXMLInteger(n, QStringLiteral("DisplayType"))));
            f->Align = static_cast<TDataAlign>(uint8_t(ReadXMLInteger(n, QStringLiteral("Align"))));
            f->DecNum = static_cast<int16_t>(ReadXMLInteger(n, QStringLiteral("DecNum")));
            f->Edit = static_cast<TDataEdit>(uint8_t(ReadXMLInteger(n, QStringLiteral("Edit"))));
            f->Width = ReadXMLInteger(n, QStringLiteral("Width"));
            f->FrontColor = ReadXMLInteger(n, QStringLiteral("FrontColor"));
            f->BackColor = ReadXMLInteger(n, QStringLiteral("BackColor"));
            f->Status = ReadXMLByte(n, QStringLiteral("DataStatus"));
            f->SetShow(static_cast<TDataShow>(uint8_t(ReadXMLInteger(n, QStringLiteral("Show")))));
            FFields.push_back(std::move(f));
        }
        node.RemoveChild(fields);
    }
    FStatusSet = ReadXMLCardinal(node, QStringLiteral("StatusSet"));
}

// Replaces the fields with copies. A source of another page type leaves them as they are, so
// AssignFrom and AssignStyle can be given any page.
void TGridTable::CopyFieldsFrom(TDataPageBase* source)
{
    auto* g = dynamic_cast<TGridTable*>(source);
    // The page itself must be turned away: clearing FFields below would destroy the very fields
    // that are to be copied.
    if (!g || g == this)
        return;
    FFields.clear();
    for (const auto& f : g->FFields) {
        std::unique_ptr<TTableField> c(NewField());
        c->AssignFrom(f.get());
        FFields.push_back(std::move(c));
    }
    FStatusSet = g->FStatusSet;
}

void TGridTable::AssignFrom(TDataPageBase* source)
{
    // The fields are in place before the general part runs, so anything that part sets off already
    // sees the new columns.
    CopyFieldsFrom(source);
    TDataPageBase::AssignFrom(source);
}

void TGridTable::AssignStyle(TDataPageBase* source)
{
    CopyFieldsFrom(source);
    TDataPageBase::AssignStyle(source);
}

bool TGridTable::Initial()
{
    const bool ok = TBaseTable::Initial();
    // The automatic title areas come after the general initialisation and only if it succeeded.
    // They fill the gaps left by areas that are defined by then.
    if (ok)
        AutoMergeTitles();
    return ok;
}

// ------------------------------------------------------------ view binding

QWidget* TGridTable::CreateView(QWidget* Owner)
{
    // The number of title rows is asked from the macro before the grid exists; the grid then takes
    // it over as its number of fixed rows.
    SetTitleRows(GetMultTitleRows());
    auto* grid = new TAdvDrawGrid(Owner);
    grid->SetDefaultRowHeight(GetDefaultRowHeight());
    TGridOptions o = grid->Options();
    o += goColSizing;
    o += goColMoving;
    grid->SetOptions(o);
    // The row count is raised before the fixed rows are set, so that at least one row below the
    // titles remains.
    if (grid->RowCount() <= FTitleRows)
        grid->SetRowCount(FTitleRows + 1);
    grid->SetFixedRows(FTitleRows);
    // Merged titles reach the grid through this handler: for each cell it asks how far the cell
    // extends or how far it lies from the cell that covers it.
    grid->OnGetCellStyle = [this](TAdvDrawGrid* g, int c, int r, TCellStyle& s) { GridGetCellStyle(g, c, r, s); };
    return grid;
}

// Null is a valid view and unbinds the present grid. A widget that is no TDrawGrid raises, because
// every later step depends on the grid's events.
void TGridTable::SetView(QWidget* View)
{
    TBaseTable::SetView(View);
    auto* grid = dynamic_cast<TDrawGrid*>(View);
    if (View && !grid)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    SetShowGrid(grid);
}

// Takes the page off its grid; SetShowGrid calls it before every new binding and the destructor
// before the members go. It may be called with no grid bound, in which case only the timers are
// dropped.
void TGridTable::UnbindGrid()
{
    TDrawGrid* g = FShowGrid;
    if (!g) {
        FShowGrid = nullptr;
        FShowTimer.reset();
        FDragTimer.reset();
        FTimer = nullptr;
        return;
    }
    // The editor is closed while the handlers are still attached, so a text the grid hands over on
    // closing still reaches OnSetEditText and is posted.
    g->SetEditorMode(false);
    // Both cursors draw on the grid's canvas and have to go before the page lets go of the grid.
    FSelectCursor.reset();
    FExtendCursor.reset();
    // The handlers are lambdas holding a pointer to this page. One left behind would call into the
    // page after it has been unbound or freed.
    g->OnBeforePaint = nullptr;
    g->OnAfterPaint = nullptr;
    g->OnDrawFocusRect = nullptr;
    g->OnColumnMoved = nullptr;
    g->OnClick = nullptr;
    g->OnGetDisplayText = nullptr;
    g->OnGetEditText = nullptr;
    g->OnSetEditText = nullptr;
    g->OnKeyDown = nullptr;
    g->OnMouseDown = nullptr;
    g->OnMouseLeftDown = nullptr;
    g->OnMouseMove = nullptr;
    g->OnMouseUp = nullptr;
    g->OnDblClick = nullptr;
    g->OnDrawCell = nullptr;
    g->OnTopLeftChanged = nullptr;
    g->OnColSized = nullptr;
    g->OnRowSized = nullptr;
    g->OnEnter = nullptr;
    g->OnExit = nullptr;
    g->OnKeyPress = nullptr;
    g->OnKeyUp = nullptr;
    if (TDragEvents* d = DragEvents(g)) {
        d->OnDragOver = nullptr;
        d->OnDragDrop = nullptr;
        d->OnEndDrag = nullptr;
    }
    // FTimer is only a second pointer to the drag timer, so it is cleared together with its owner.
    FShowTimer.reset();
    FDragTimer.reset();
    FTimer = nullptr;
    delete FSeleBtn;
    delete FPickWin;
    delete FHintExt;
    FSeleBtn = nullptr;
    FPickWin = nullptr;
    FHintExt = nullptr;
    FShowGrid = nullptr;
}

// Binds the page to a grid, in this order: release the old grid, connect the events, create the
// pick button, the hint helper and the timers, and last set options, heights and columns. Null
// only releases.
void TGridTable::SetShowGrid(TDrawGrid* Value)
{
    UnbindGrid();
    FShowGrid = Value;
    // While this is false, OnColSized does not store widths. Setting up the columns reports size
    // changes too, and the grid's default widths would otherwise overwrite those of the fields.
    FEnabledSaveColSize = false;
    if (!Value)
        return;
    TDrawGrid* g = Value;
    g->OnColumnMoved = [this](TDrawGrid* s, int f, int t) { OnColumnMoved(s, f, t); };
    g->OnClick = [this](TCustomGrid* s) { OnClick(s); };
    g->OnGetDisplayText = [this](TDrawGrid* s, int c, int r, QString& v) { OnGetDisplayText(s, c, r, v); };
    g->OnGetEditText = [this](TDrawGrid* s, int c, int r, QString& v) { OnGetEditText(s, c, r, v); };
    g->OnSetEditText = [this](TDrawGrid* s, int c, int r, const QString& v) { OnSetEditText(s, c, r, v); };
    g->OnKeyDown = [this](TCustomGrid* s, int& k, TShiftState sh) { GridKeyDown(s, k, sh); };
    g->OnMouseDown = [this](TCustomGrid* s, TMouseButton b, TShiftState sh, int x, int y) {
        GridMouseDown(s, b, sh, x, y);
    };
    g->OnMouseMove = [this](TCustomGrid* s, TShiftState sh, int x, int y) { GridMouseMove(s, sh, x, y); };
    // The block cursors exist only with range editing on, so the drawing code tests each pointer
    // before use. Changing FEnabledRangeEdit later has no effect on them until the grid is bound
    // again.
    if (FEnabledRangeEdit) {
        RegisterRangeCursors();
        FSelectCursor = std::make_unique<TRectCursor>(&g->Canvas());
        FExtendCursor = std::make_unique<TExtendCursor>(&g->Canvas());
    }
    g->OnBeforePaint = [this](TCustomGrid* s) { GridBeforePaint(s); };
    g->OnAfterPaint = [this](TCustomGrid* s) { GridAfterPaint(s); };
    if (FEnabledRangeEdit)
        g->OnDrawFocusRect = [this](TCustomGrid* s, TCanvas& c, int col, int row, TRect& r) {
            GridDrawFocusRect(s, c, col, row, r);
        };
    g->OnMouseLeftDown = [this](TCustomGrid* s, TMouseButton b, TShiftState sh, int x, int y, bool& h) {
        GridMouseLeftDown(s, b, sh, x, y, h);
    };
    g->OnMouseUp = [this](TCustomGrid* s, TMouseButton b, TShiftState sh, int x, int y) { OnMouseUp(s, b, sh, x, y); };
    g->OnDblClick = [this](TCustomGrid* s) { OnDblClick(s); };
    g->OnDrawCell = [this](TDrawGrid* s, int c, int r, const TRect& rect, TGridDrawState st) {
        OnDrawCell(s, c, r, rect, st);
    };
    g->OnTopLeftChanged = [this](TDrawGrid* s) { OnTopLeftChanged(s); };
    g->OnColSized = [this](TDrawGrid* s) { OnColSized(s); };
    g->OnRowSized = [this](TDrawGrid* s) { OnRowSized(s); };
    g->OnEnter = [this](TCustomGrid* s) { GridEnter(s); };
    g->OnExit = [this](TCustomGrid* s) { GridExit(s); };
    g->OnKeyPress = [this](TCustomGrid* s, QChar& k) { GridKeyPress(s, k); };
    g->OnKeyUp = [this](TCustomGrid* s, int& k, TShiftState sh) { GridKeyUp(s, k, sh); };
    TDragEvents* d = DragEvents(g);
    d->OnDragOver = [this](QWidget* s, QWidget* src, int x, int y, TDragState st, bool& a) {
        OnDragOver(s, src, x, y, st, a);
    };
    d->OnDragDrop = [this](QWidget* s, QWidget* src, int x, int y) { OnDragDrop(s, src, x, y); };
    d->OnEndDrag = [this](QWidget* s, QWidget* t, int x, int y) { OnEndDrag(s, t, x, y); };

    delete FPickWin;
    FPickWin = nullptr;
    if (!FSeleBtn) {
        CreateComponent<QToolButton>(g, FSeleBtn);
        FSeleBtn->setProperty("Tag", -1);  // the glyph is drawn for the first pick kind
        // Without this a click on the button would take the focus from the grid, and with it the
        // current cell's focused look.
        FSeleBtn->setFocusPolicy(Qt::NoFocus);
        QObject::connect(FSeleBtn, &QToolButton::clicked, FSeleBtn, [this] { PickBtnClick(); });
        // The button shows the grid's cursor unless told otherwise: over it, the default.
        FSeleBtn->setMouseTracking(true);
        FSeleBtn->installEventFilter(new TMouseMoveFilter(FSeleBtn, [this] {
            if (FShowGrid)
                FShowGrid->SetCursor(crDefault);
        }));
    }
    if (!FHintExt)
        CreateComponent<THintExtend>(g, FHintExt);
    FShowTimer = std::make_unique<TTimer>();
    // Created switched off: DoFormView starts it, and OnShowTimer switches it off again after one
    // tick.
    FShowTimer->SetEnabled(false);
    FShowTimer->SetInterval(20);
    FShowTimer->OnTimer = [this](TTimer*) { OnShowTimer(); };
    FDragTimer = std::make_unique<TTimer>();
    FDragTimer->SetEnabled(false);
    // Each tick moves the grid by one row or column while a drag is held at an edge. The Tag set
    // by the drag code makes the timer pass over a tick first.
    FDragTimer->SetInterval(50);
    FDragTimer->OnTimer = [this](TTimer* t) { OnDragTimer(t); };
    FTimer = FDragTimer.get();
    FSeleBtn->setParent(g);
    FSeleBtn->resize(15, g->DefaultRowHeight());
    FSeleBtn->hide();
    TGridOptions o = g->Options();
    // Rows are not resized with the mouse; their heights come from the page, the macro or
    // AdjustRowHeights.
    o -= goRowSizing;
    g->SetOptions(o);
    for (int r = FTitleRows; r < g->RowCount(); ++r)
        g->SetRowHeights(r, g->DefaultRowHeight());
    g->SetDefaultRowHeight(GetDefaultRowHeight());
    o += goThumbTracking;
    g->SetOptions(o);
    g->SetDblClickEdit(FEnabledRangeEdit);
    g->SetFullRepaint(FEnabledRangeEdit);
    SetViewTitle();
}

void TGridTable::SetViewTitle()
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    // Called again because the number of added title rows may have changed: it decides how many of
    // the fixed rows are drawn grey.
    SetTitleRows(FTitleRows);  // the added title rows are not grey
    // Kept false until all widths are set, so that the size events raised by the loop do not write
    // half-finished widths back into the fields.
    FEnabledSaveColSize = false;
    std::vector<TTableField*> visible;
    GetFields(visible, false);
    g->SetColCount(int(visible.size()));
    // A stored width of 0 means that none was set, and the column keeps the grid's default width.
    // Other widths are scaled with the view rate: 80 becomes 120 at 150 percent.
    for (int i = 0; i < int(visible.size()); ++i)
        if (visible[size_t(i)]->Width != 0)
            g->SetColWidths(i, ColWidthToScreen(visible[size_t(i)]->Width));
    SetHintStyle(FHintStyle);
    FEnabledSaveColSize = true;
    g->Font().SetHeight(GetDefaultFontHeight());
    g->SetCtl3D(false);
}

void TGridTable::SetTitleRows(int count)
{
    FTitleRows = count;
    if (TDrawGrid* g = FShowGrid) {
        // Fixed rows must stay fewer than rows: with 3 title rows the grid gets at least 4 rows
        // before the fixed rows are set.
        if (g->RowCount() <= count)
            g->SetRowCount(count + 1);
        g->SetFixedRows(count);
        // Of the fixed rows only the page's original title rows are grey. With 3 title rows of
        // which 1 was added, 2 are grey.
        g->SetShowGrayRows(count - FAddTitleRows);
    }
}

// Sets the fixed columns and, separately, how many of them are drawn grey and whether they can be
// edited. Returns the former number of fixed columns, also when the new one is refused, and -1
// without a grid.
int TGridTable::SetFixCols(int n, int ShowFixedCols, bool FixedEdit)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return -1;
    const int previous = g->FixedCols();
    // The grid refuses as many fixed columns as it has columns.
    if (n < 0 || n >= g->ColCount())
        return previous;
    g->SetFixedCols(n);
    g->SetShowGrayCols(ShowFixedCols);
    g->SetShowFixedEdit(FixedEdit);
    TDocMessage m;
    m.msg = 1063;
    m.p1 = n;
    m.p2 = ShowFixedCols;
    // True travels as -1; the receiver only tests for a value other than 0.
    m.p3 = FixedEdit ? -1 : 0;
    SendToSyn(m);
    return previous;
}

bool TGridTable::SendToSyn(TDocMessage& m)
{
    // FEnSynGridCnt above 0 means that changes are passed on. DispatchMsg lowers it while it
    // applies a partner's message, and this test then stops two pages from sending the same change
    // back and forth.
    if (!FSynTable || FEnSynGridCnt <= 0)
        return false;
    SendMsgToTable(FSynTable, m);
    return true;
}

// The usual way to ask for a redraw. During a batch of cell writes it does nothing, so whoever ran
// the batch has to call it once afterwards.
void TGridTable::FormView()
{
    if (!FInBatchUpdate)
        DoFormView();
}

void TGridTable::DoFormView()
{
    if (!FShowGrid)
        return;
    // The redraw itself happens in OnShowTimer about 20 ms later, so several requests in quick
    // succession lead to one repaint.
    FShowTimer->SetEnabled(true);
    FMessage = TDocMessage();
    FMessage.msg = 1061;
    SendToSyn(FMessage);
}

void TGridTable::OnShowTimer()
{
    // Switched off first, which makes the timer fire once for each request and leaves it free to
    // be started again by the work below.
    FShowTimer->SetEnabled(false);
    if (TDrawGrid* g = FShowGrid)
        g->Invalidate();
    AdjustRowHeights();
    ShowTimerDone();
}

void TGridTable::RefreshRange(int row1, int col1, int row2, int col2)
{
    // Callers pass row before column while the grid's coordinates are column first, hence the
    // swap. The two corners may come in any order.
    if (TDrawGrid* g = FShowGrid)
        g->InvalidateRange(NormalizedRange({col1, row1}, {col2, row2}));
}

void TGridTable::RefreshRow(int row)
{
    // A page without columns would give a right edge of -1; the lower bound of 0 keeps the range
    // valid.
    if (TDrawGrid* g = FShowGrid)
        g->InvalidateRange({0, row, std::max(0, ColCount() - 1), row});
}

void TGridTable::DownFromView()
{
    if (TDrawGrid* g = FShowGrid)
        g->SetEditorMode(false);
}

bool TGridTable::BtnEnabled(uint8_t Button) { return Button == 10 || TBaseTable::BtnEnabled(Button); }

// The pick window is hidden both when the page is hidden and when it is shown again, since it lies
// in the form beside the grid and does not follow the page by itself.
void TGridTable::SetVisible(bool Flag)
{
    TBaseTable::SetVisible(Flag);
    if (FPickWin)
        FPickWin->hide();
}

void TGridTable::DisabledPickList()
{
    if (FSeleBtn && FPickWin) {
        FSeleBtn->hide();
        FPickWin->hide();
    }
}

void TGridTable::FreeViewEnvent()
{
    TBaseTable::FreeViewEnvent();
    DisabledPickList();
}

void TGridTable::FreeView()
{
    TBaseTable::FreeView();
    delete FSeleBtn;
    delete FPickWin;
    delete FHintExt;
    FSeleBtn = nullptr;
    FPickWin = nullptr;
    FHintExt = nullptr;
    FDragTimer.reset();
    FTimer = nullptr;
    FShowTimer.reset();
}

// Any style other than hsDisable attaches the hint helper to the grid with OnHintCheck as its
// source of texts; hsDisable detaches both. Without a grid only the style is stored, and
// SetViewTitle applies it when one is bound.
void TGridTable::SetHintStyle(THintStyle Style)
{
    TBaseTable::SetHintStyle(Style);
    TDrawGrid* g = FShowGrid;
    if (!g || !FHintExt)
        return;
    if (Style != hsDisable) {
        SetControlShowHint(g, true);
        FHintExt->SetControl(g);
        FHintExt->OnHintCheck = [this](QWidget* src, int x, int y, QString& hint, int32_t& id) {
            OnHintCheck(src, x, y, hint, id);
        };
    } else {
        SetControlShowHint(g, false);
        FHintExt->SetControl(nullptr);
        FHintExt->OnHintCheck = nullptr;
    }
}

// The grid has already moved its column; here the field list follows. A column belonging to a
// merged title takes its whole title area along, and a move onto a merged title goes beside that
// area and never into it.
void TGridTable::OnColumnMoved(TDrawGrid*, int FromIndex, int ToIndex)
{
    // Translated before any field moves, so the IDs are those the two positions had in the old
    // order.
    int a = TransDisplayCol(FromIndex);
    int b = TransDisplayCol(ToIndex);
    GetMultTitleRows();  // the macro may redefine the merged titles
    TMergeTitleInfos* m1 = GetMergeInfos(a, 0);
    TMergeTitleInfos* m2 = GetMergeInfos(b, 0);
    int wa = 1, wb = 1;
    // The move is widened to the full area of the title that covers the column in row 0.
    if (m1)
        a = m1->FLeft, wa = m1->FExpandCols;
    if (m2)
        b = m2->FLeft, wb = m2->FExpandCols;
    if (!m1 && !m2) {
        MoveField(FromIndex, ToIndex);
    } else if (a != b) {
        if (FromIndex > ToIndex) {
            // To the left, the area's fields go one after the other to the place just before b. In
            // 0 1 2 3 4 5, moving area 3 to 4 before area 1 to 2 gives first 0 3 1 2 4 5, then 0 3
            // 4 1 2 5.
            for (int c = a; c <= a + wa - 1; ++c)
                MoveLogicField(c, b);
        } else {
            // To the right, the last field goes first and each one lands just behind the area at b
            // or the field moved before it. In 0 1 2 3 4 5, moving 1 to 2 behind 3 to 4 gives 0 1
            // 3 4 2 5, then 0 3 4 1 2 5.
            for (int c = a + wa - 1; c >= a; --c)
                MoveLogicField(c, b + wb - 1);
        }
    }
    FormView();
}

void TGridTable::OnTopLeftChanged(TDrawGrid*)
{
    // The button sits in grid pixels on the current cell, so it has to be placed again after each
    // scroll.
    if (FSeleBtn && FSeleBtn->isVisible())
        PlacePickWin();
    // The bottom line is drawn over the last row in view. After scrolling by moving pixels that
    // row would stand elsewhere, so everything is painted again.
    if (TDrawGrid* g = FShowGrid; g && FEnabledBottomLine)
        g->Invalidate();
    if (TDrawGrid* g = FShowGrid) {
        FMessage = TDocMessage();
        FMessage.msg = 1059;
        FMessage.p1 = g->TopRow();
        FMessage.p2 = g->LeftCol();
        SendToSyn(FMessage);
    }
}

void TGridTable::OnColSized(TDrawGrid*)
{
    // False while the page itself sets the columns; then the sizes are not the user's and must not
    // reach the fields.
    if (FEnabledSaveColSize)
        SaveColSize();
}

void TGridTable::GridEnter(TCustomGrid*)
{
    FInView = true;
    if (OnViewEnter)
        OnViewEnter(this);
}

void TGridTable::GridExit(TCustomGrid*)
{
    FInView = false;
    if (OnViewExit)
        OnViewExit(this);
}

// ------------------------------------------------------------ cell interaction

void TGridTable::OnGetEditText(TDrawGrid*, int ACol, int ARow, QString& Value)
{
    // The cell is remembered here because the current cell may already be another one when the
    // text is posted.
    FEditRow = ARow;
    FEditCol = ACol;
    FEditing = true;
    Value = GetOrgData(ARow, ACol);
    // The starting text counts as the edit text, so posting without any typing writes back what
    // the cell held.
    FEditText = Value;
}

// Called while the user types and again on closing. The text is only recorded as long as the
// editor is open; PostCell writes it once edit mode has ended.
void TGridTable::OnSetEditText(TDrawGrid*, int, int, const QString& Value)
{
    if (OnTextChange)
        OnTextChange(this, Value);
    FEditText = Value;
    if (FShowGrid && !FShowGrid->EditorMode())
        PostCell();
}

void TGridTable::OnGetDisplayText(TDrawGrid*, int ACol, int ARow, QString& Value) { Value = GetCellShowText(ARow, ACol); }

// Starts an edit with a text from outside the grid's editor, aimed at the current cell. Nothing is
// written until PostCell runs.
void TGridTable::EditCell(const QString& txt)
{
    FEditing = true;
    FEditText = txt;
    if (TDrawGrid* g = FShowGrid) {
        FEditRow = g->Row();
        FEditCol = g->Col();
    }
}

// Writes the pending edit to the cell where it began. Does nothing without a pending edit, so it
// can be called on every click.
void TGridTable::PostCell()
{
    if (InPostCell || !FEditing)
        return;
    // Writing the cell may run code that ends in another click or post. The flag turns that inner
    // call away, and its guard clears it again even when the write raises.
    InPostCell = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{InPostCell};
    // Read before the write, as this is the last moment the old value can be had for the change
    // log and the event.
    FEditOldText = GetOrgData(FEditRow, FEditCol);
    UpdataCell(FEditRow, FEditCol, FEditText);
    PostEditText();
    FEditing = false;
}

// The edit is remembered by display column, while the log and the event work with the field ID, so
// the column is translated here.
void TGridTable::PostEditText() { AfterPostCell(FEditRow, TransDisplayCol(FEditCol), FEditText, FEditOldText); }

// Common end of typed edits, list and calendar picks, dialog picks and memo texts: it logs the
// change and tells the owner. The value must already be stored; col is a field ID.
void TGridTable::AfterPostCell(int row, int col, const QString& Value, const QString& OldValue)
{
    AddAmendment(row, col, Value, OldValue, true);
    if (OnAfterPostCell)
        OnAfterPostCell(this, row, col, Variant(Value), Variant(OldValue));
}

// Gives the macro function ONCHANGED the chance to react and marks the page as not calculated. The
// mark comes last, so it also holds for changes the macro has made.
void TGridTable::DataChanged(int row, int col)
{
    const QString name = QStringLiteral("ONCHANGED");
    if (EventMacroReady(name)) {
        Variant r;
        CallEventMacro(name, {Variant(row), Variant(col)}, r);
    }
    SetCalculated(false);
}

void TGridTable::OnClick(TCustomGrid*)
{
    // Runs for each change of the current cell. If SetCurPos refuses the position, nothing further
    // happens and a pending edit stays pending.
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    const int row = g->Row(), col = g->Col();
    if (!SetCurPos(row, col))
        return;
    if (OnTextChange)
        OnTextChange(this, GetOrgData(row, col));
    // Whether the cell may be edited is settled anew for every cell, so the grid's flag is set in
    // both branches and never left over from the cell before.
    if (GetReadOnly() || !CanEditCell(row, col)) {
        g->SetCanModify(false);
        if (OnDisableEdit)
            OnDisableEdit(this);
    } else {
        g->SetCanModify(true);
        if (OnEnableEdit)
            OnEnableEdit(this);
    }
    // Posted after the move, yet the text goes to the old cell, because PostCell uses the position
    // remembered when the edit began.
    PostCell();
    DoResetCell();
    SetStatus();
    // The pick button belongs to the cell it was placed for and disappears when another becomes
    // current.
    if (FSeleBtn && (row != FPickRow || col != FPickCol))
        FSeleBtn->hide();
}

void TGridTable::DoResetCell()
{
    TDrawGrid* g = FShowGrid;
    if (g && FIdCurFixedCell && g->OwnsFocus()) {
        // The band of rows is taken one row wider at the top and bottom than what is in view, so
        // that a partly visible row is repainted too.
        const int top = g->TopRow(), vis = g->VisibleRowCount();
        if (g->ShowFixedCols() && g->FixedCols() > 0 && !FShowCurrentRow)
            g->InvalidateRange(NormalizedRange({0, std::max(0, top - 1)}, {g->FixedCols() - 1, top + vis + 1}));
        else if (g->ShowGrayCols() > 0 && !FShowCurrentRow)
            g->InvalidateRange(NormalizedRange({0, std::max(0, top - 1)}, {g->ShowGrayCols() - 1, top + vis + 1}));
        // OnDrawCell colours the title of the current column. Without repainting the title band,
        // the title of the column just left would keep that colour.
        if (g->ShowGrayRows() > 0)
            g->InvalidateRange(NormalizedRange({0, 0}, {g->LeftCol() + g->VisibleColCount(), g->ShowGrayRows() - 1}));
    }
    TBaseTable::DoResetCell();
    if (g) {
        TDocMessage m;
        m.msg = 1060;
        m.p1 = g->Row();
        m.p2 = g->Col();
        SendToSyn(m);
        // Only a change of the current cell collapses the block: a click that
        // ends a selecting drag keeps what was dragged.
        if (FEnabledRangeEdit && (FRangeRow1 < 0 || g->Col() != FRangeAtCol || g->Row() != FRangeAtRow)) {
            // A block of one cell is the resting state in range editing; a drag or a fill makes it
            // larger.
            SetRangeCell(g->Col(), g->Row());
            FRangeAtCol = g->Col(), FRangeAtRow = g->Row();
        }
    }
}

// Handles the keys the page uses itself and hands the others to the base page. The ones handled
// here return early and do not reach it.
void TGridTable::GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift)
{
    TDrawGrid* g = FShowGrid;
    const bool editing = g && g->EditorMode();
    const bool ctrl = Shift & ssCtrl;
    if (Key == VK_ESCAPE) {
        // The edit is dropped before the editor closes. Closing hands the text to OnSetEditText,
        // and with FEditing still true PostCell would store what Escape was meant to discard.
        FEditing = false;
        if (g)
            g->SetEditorMode(false);
        return;
    }
    if (Key == VK_DELETE) {
        // While the editor is open Delete belongs to the text in it, so the page leaves the key
        // alone. Otherwise it deletes the selected records, provided that button 4 is enabled.
        if (!editing && BtnEnabled(4)) {
            DelSelectClick();
            if (OnSelectCell)
                OnSelectCell(this, -1, -1);
        }
        return;
    }
    // Letters arrive as key codes equal to their capitals, so the test covers both cases. Copying
    // is allowed on a read-only page; pasting and cutting are not.
    if (ctrl && FEnabledRangeEdit && !editing && (Key == 'V' || Key == 'C' || Key == 'X')) {
        if (Key == 'C')
            CopyRangeClick();
        else if (!GetReadOnly())
            Key == 'V' ? PasteRangeClick() : CutRangeClick();
        return;
    }
    if (ctrl && !editing && Key == 'F') {
        SearchClick();
        return;
    }
    Qt::KeyboardModifiers mods;
    if (Shift & ssShift)
        mods |= Qt::ShiftModifier;
    if (Shift & ssCtrl)
        mods |= Qt::ControlModifier;
    if (Shift & ssAlt)
        mods |= Qt::AltModifier;
    TBaseTable::OnKeyDown(Sender, Key, mods);
}

// Tells whether a column may belong to a block: not in the first FDragCols columns, and in fixed
// columns only when they can be edited.
bool TGridTable::IsRangeCol(int col)
{
    TDrawGrid* g = FShowGrid;
    if (!FEnabledRangeEdit || !g)
        return false;
    return (col >= g->FixedCols() || g->ShowFixedEdit()) && col >= FDragCols;
}

// Replaces the selection by all rows that may be selected and returns their number. Row 0 holds
// the titles and is left out.
int TGridTable::SelectRows()
{
    UnSelectRows();
    int n = 0;
    for (int row = RowCount(); row >= 1; --row)
        if (CanSelect(row, 1)) {
            SetSelected(row, 1);
            ++n;
        }
    return n;
}

// Runs the handling of a new position again for the cell that is already current. Skipped during a
// batch of writes.
void TGridTable::ReSetCurPos()
{
    if (FInBatchUpdate)
        return;
    const int row = FCurRow, col = FCurCol;
    // With the stored row cleared, setting the same data row again counts as a change. The real
    // position was saved above for the case without a grid.
    FCurRow = 0;
    if (TDrawGrid* g = FShowGrid)
        OnClick(g);
    else
        SetCurPos(row, col);
    DoResetCell();
}

// Gives the cell at a pixel, -1 for both without a grid. Mind the order: this page passes row
// before column, the grid column before row.
void TGridTable::CellUnder(int X, int Y, int& row, int& col)
{
    row = col = -1;
    if (TDrawGrid* g = FShowGrid)
        g->MouseToCell(X, Y, col, row);
}

void TGridTable::OnMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    (void)Sender;
    // Time and place of the press are kept for OnMouseMove, which tells from them whether a row
    // drag or a range selection begins.
    MouseDownTime = Clock();
    SelectRange = false;
    MouseX = X;
    MouseY = Y;
    LastMouseCol = FMouseCol;
    LastMouseRow = FMouseRow;
    CellUnder(X, Y, FMouseRow, FMouseCol);
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    // A right click moves the current cell first, so the menu acts on the cell under the pointer.
    // In a fixed column that cannot be edited, the first scrolling column is taken.
    if (Button == mbRight && FMouseRow > 0 && FMouseCol >= g->ShowGrayCols()) {
        g->SetRow(FMouseRow);
        g->SetCol(FMouseCol < g->FixedCols() && !g->ShowFixedEdit() ? g->FixedCols() : FMouseCol);
    }
    ActivateGrid(g);
    // The pressed button is added to the shift state, because SelectClick recognises a left click
    // by ssLeft.
    const TShiftState buttons = Button == mbLeft ? ssLeft : Button == mbRight ? ssRight : ssMiddle;
    SelectClick(FMouseRow, FMouseCol, Shift | buttons);
    if (Button == mbRight && FMouseRow > 0 && !GetReadOnly())
        if (QMenu* menu = PopupMenu())
            menu->popup(QCursor::pos());
    // Last, since the press may have changed the current cell, and the button is placed on that
    // one.
    UpdatePickButton(FMouseRow, FMouseCol);
}

// Row selection by mouse. Ctrl, Shift or a click left of FClickSelectCol selects rows when
// multiple selection is on; a plain left click on an unselected row drops the selection. Whatever
// happens to the selection, the click is passed to MouseClick, except on a row that may not be
// selected.
void TGridTable::SelectClick(int row, int col, TShiftState Shift)
{
    TDrawGrid* g = FShowGrid;
    if (row > 0 && (Shift & ssLeft)) {
        if (((Shift & (ssCtrl | ssShift)) || col < FClickSelectCol) && FEnMultiSelect) {
            if (!CanSelect(row, col))
                return;
            // A pending edit is dropped when rows are being selected, and before the editor
            // closes, so that closing does not post it.
            FEditing = false;
            if (g)
                g->SetEditorMode(false);
            if ((Shift & ssShift) && HaveSelected()) {
                UnSelectRows();
                // The span runs from the row last selected alone to the clicked one, in either
                // direction: 3 and then Shift on 6 selects 6, 5, 4 and 3. FLastSelectRow is not
                // moved, so a further Shift click spans from row 3 again.
                const int hi = std::max(FLastSelectRow, row), lo = std::min(FLastSelectRow, row);
                for (int r = hi; r >= lo; --r)
                    SetSelected(r, col);
                FormView();
            } else {
                SetSelected(row, col);
                FormView();
                if (OnSelectCell)
                    OnSelectCell(this, row, -1);
                FLastSelectRow = row;
            }
        } else if (!GetSelected(row, col) && UnSelectRows() > 0) {
            FormView();
        }
    }
    MouseClick(row, col, Shift);
    if (g)
        SetLastPos(g->Row(), g->Col());
}

// A double click closes the editor again unless the grid is meant to open it that way. The cell is
// the one under the last press, not the current one.
bool TGridTable::OnDblClick(TCustomGrid*)
{
    if (GetReadOnly())
        return true;
    if (TDrawGrid* g = FShowGrid; g && !g->DblClickEdit())
        g->SetEditorMode(false);
    return DoubleClick(FMouseRow, FMouseCol);
}

bool TGridTable::DoubleClick(int row, int col)
{
    SetCurPos(row, col);
    return false;
}

void TGridTable::OnMouseMove(TCustomGrid*, TShiftState Shift, int X, int Y)
{
    FMouseShift = Shift;
    if (!(Shift & ssLeft))
        return;
    // A press held between 150 and 3000 ms before the mouse moves starts a row drag. Moving more
    // than 3 pixels sooner sets SelectRange and rules the drag out for this press, so a quick
    // sweep selects and a held press drags.
    const int64_t elapsed = Clock() - MouseDownTime;
    TDrawGrid* g = FShowGrid;
    if (!SelectRange && elapsed > 150 && elapsed < 3000) {
        int row, col;
        CellUnder(X, Y, row, col);
        if (g && EnableDrag() && row > 0 && !GetReadOnly()) {
            FBeforeBeginDrag = true;
            BeginDrag(g, true);
            // The editor is closed for the drag, as it would otherwise stay open over the grid
            // while rows are moved.
            g->SetEditorMode(false);
            TDragRowsState& d = DragRowsState();
            // The drop side compares its source with this control; OnDragOver and OnDragDrop turn
            // away whatever was not started here.
            d.SourceControl = g;
            d.Page = this;
            d.TableType = TableType();
            d.Rows.clear();
            AddDragRows(d.Rows);
            if (OnBeforeDrag)
                OnBeforeDrag(this);
        }
        return;
    }
    if (std::abs(X - MouseX) > 3 || std::abs(Y - MouseY) > 3)
        SelectRange = true;
}

void TGridTable::OnMouseUp(TCustomGrid*, TMouseButton, TShiftState Shift, int X, int Y)
{
    FAutoScrollDir = 0;
    FBeforeBeginDrag = false;
    // Only block handling follows; without range editing the release just ends scrolling and
    // dragging.
    if (!FEnabledRangeEdit)
        return;
    if (FMouseType == mcrExtendCell) {
        // Filling overwrites cells and is confirmed here. A move asks inside CheckMoveCell, and
        // only when it would overwrite something.
        if (PromptMessageBox(QStringLiteral("是否填充目标单元格？"), QStringLiteral("警告"), MB_YESNO | MB_ICONWARNING) == IDYES)
            CheckExtendCell(Shift, X, Y);
    } else if (FMouseType == mcrMoveCell) {
        CheckMoveCell(Shift, X, Y);
    }
    // Back to the default after each release, also when the user declined; otherwise the next
    // mouse move would go on with the drag.
    FMouseType = mcrDefault;
    if (FExtendCursor)
        FExtendCursor->hide();
}

// The frames are XORed onto the screen and vanish only when drawn a second time over the same
// pixels. They are taken off before painting changes those pixels, or the next hide would leave
// traces.
void TGridTable::GridBeforePaint(TCustomGrid*)
{
    if (!FEnabledRangeEdit)
        return;
    if (FSelectCursor)
        FSelectCursor->hide();
    if (FExtendCursor)
        FExtendCursor->hide();
}

void TGridTable::GridAfterPaint(TCustomGrid*)
{
    // Painted cells have covered the frame, so it is drawn anew. Only the block's frame returns;
    // the target frame of a fill or move comes back with the next mouse move.
    if (FEnabledRangeEdit && FRangeRow1 >= 0)
        ShowSelectCursor(FRangeCol1, FRangeRow1, FRangeCol2, FRangeRow2);
}

void TGridTable::GridDrawFocusRect(TCustomGrid*, TCanvas& Canvas, int, int, TRect& Rect)
{
    // In range editing the block's frame stands for the focus.
    if (!FEnabledRangeEdit)
        Canvas.DrawFocusRect(Rect);
}

// Pulls a column into the part in view, so that a block reaching beyond it still gets a frame at
// the edge. At the left end the fixed columns that are not grey count as well: with 2 fixed, 1
// grey and 5 visible columns the limits are 1 and 6. Scrolled to column 4, they are 4 and 8.
int TGridTable::ClampVisibleCol(int c)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return c;
    const int lower = g->LeftCol() == g->FixedCols() ? g->ShowGrayCols() : g->LeftCol();
    const int upper = g->LeftCol() + g->VisibleColCount() - 1;
    return c < lower ? lower : c <= upper ? c : upper;
}

int TGridTable::ClampVisibleRow(int r)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return r;
    const int lower = g->TopRow() == g->FixedRows() ? g->ShowGrayRows() : g->TopRow();
    const int upper = g->TopRow() + g->VisibleRowCount() - 1;
    return r < lower ? lower : r <= upper ? r : upper;
}

// Pixel rectangle from the left top of one cell to the right bottom of the other, both pulled into
// view first. c1 and r1 must be the smaller ones, as SetRange leaves them.
TRect TGridTable::RangeToRect(int c1, int r1, int c2, int r2)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return {};
    const TRect a = g->CellRect(ClampVisibleCol(c1), ClampVisibleRow(r1));
    const TRect b = g->CellRect(ClampVisibleCol(c2), ClampVisibleRow(r2));
    return {a.Left, a.Top, b.Right, b.Bottom};
}

void TGridTable::ShowSelectCursor(int c1, int r1, int c2, int r2)
{
    if (FSelectCursor) {
        const TRect R = RangeToRect(c1, r1, c2, r2);
        // The frame lies one pixel outside the cells. It is drawn from the block as given, and the
        // sums shown with it are worked out again each time.
        FSelectCursor->Show(R.Left - 1, R.Top - 1, R.Right + 1, R.Bottom + 1);
    }
    ShowRangeSums();
}

void TGridTable::ShowExtendCursor(int c1, int r1, int c2, int r2)
{
    if (FExtendCursor) {
        const TRect R = RangeToRect(c1, r1, c2, r2);
        FExtendCursor->Show(R.Left - 1, R.Top - 1, R.Right + 1, R.Bottom + 1);
    }
}

// Called before the grid handles the left press. A press on the fill handle or the frame is
// claimed through Handle, so that the grid does not move its current cell and the block stays as
// it is.
void TGridTable::GridMouseLeftDown(TCustomGrid*, TMouseButton, TShiftState, int X, int Y, bool& Handle)
{
    if (!FEnabledRangeEdit || FRangeRow1 < 0)
        return;
    FMouseType = RangeHitTest(X, Y);
    // The pressed cell is the reference from which GetMoveTarget measures how far the block is
    // being dragged.
    CellUnder(X, Y, FRefCellRow, FRefCellCol);
    Handle = FMouseType == mcrExtendCell || FMouseType == mcrMoveCell;
}

void TGridTable::GridMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TDrawGrid* g = FShowGrid;
    if (FEnabledRangeEdit && g && (Button == mbRight || (Shift & ssRight)) && !GetReadOnly() && !g->EditorMode()) {
        int row, col;
        CellUnder(X, Y, row, col);
        if (InMouseRange(col, row)) {
            // A right click inside the block keeps it and opens the page menu.
            if (QMenu* menu = PopupMenu()) {
                menu->popup(QCursor::pos());
                return;
            }
        }
    }
    OnMouseDown(Sender, Button, Shift, X, Y);
    // The press moved the current cell: the block collapses to the pressed
    // cell at once (the grid tells the page later), and a drag grows it from there.
    if (FEnabledRangeEdit && g && Button == mbLeft) {
        int row, col;
        CellUnder(X, Y, row, col);
        if (row >= g->ShowGrayRows() && col >= g->ShowGrayCols() && IsRangeCol(col)) {
            SetRangeCell(col, row);
            SetRefCell(col, row);
            // Remembering the cell keeps DoResetCell from collapsing the block again when the grid
            // reports the same cell later, by which time the drag may have enlarged it.
            FRangeAtCol = col, FRangeAtRow = row;
        }
        // Tested against the block as it is now. A press inside a data cell therefore gives
        // mcrSelectCell, and the following moves extend the block.
        FMouseType = RangeHitTest(X, Y);
    }
}

void TGridTable::GridMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y)
{
    TDrawGrid* g = FShowGrid;
    if (!FEnabledRangeEdit || !g) {
        OnMouseMove(Sender, Shift, X, Y);
        return;
    }
    // Cleared on every move and set again below only when the pointer is beyond an edge; with 0
    // and no row drag the timer stops itself at its next tick.
    FAutoScrollDir = 0;
    // A point on the bottom border still finds the last row.
    int row, col;
    CellUnder(X, std::min(Y, g->ClientHeight() - 5), row, col);
    // No press on the block is in progress: the move only changes the cursor and then goes to the
    // usual handling, which may start a row drag.
    if (FMouseType == mcrDefault) {
        if (row >= g->ShowGrayRows() && col >= g->ShowGrayCols() && IsRangeCol(col))
            SetRangeCursor(RangeHitTest(X, Y));
        else
            g->SetCursor(crDefault);
        OnMouseMove(Sender, Shift, X, Y);
        return;
    }
    // A drag of the block: the page's own move handling (a row drag) stays out.
    if (InRangeDataArea(X, Y)) {
        if (!(Shift & ssLeft)) {
            // The button was lifted outside the grid: the drag is over.
            SetRangeCursor(mcrDefault);
            FMouseType = mcrDefault;
        }
        switch (FMouseType) {
        case mcrExtendCell:
            TrackRangeExtend(X, Y);
            break;
        case mcrMoveCell:
            TrackRangeMove(X, Y);
            break;
        case mcrSelectCell:
            SetRangeToCell(col, row);
            // A grid without its own range selection moves its current cell
            // along the drag: that move must not collapse the dragged block.
            FRangeAtCol = g->Col(), FRangeAtRow = g->Row();
            // Showing the frame also renews the sums, so they follow the drag.
            ShowSelectCursor(FRangeCol1, FRangeRow1, FRangeCol2, FRangeRow2);
            break;
        default:
            break;
        }
    }
    // Held beyond an edge, the drag timer scrolls towards it.
    if (FTimer) {
        const TRect r = g->CellRect(g->FixedCols(), g->FixedRows());
        // Directions are 1 up, 2 down, 3 left and 4 right; above or below wins over the sides, so
        // the corner beyond top left scrolls up.
        FAutoScrollDir = Y < r.Top ? 1 : Y > g->ClientHeight() ? 2 : X < r.Left ? 3 : X > g->ClientWidth() ? 4 : 0;
        if (FAutoScrollDir != 0) {
            // A Tag of 1 makes the timer pass over one tick of 50 ms before it scrolls, and each
            // further mouse move outside starts this wait again.
            FTimer->Tag = 1;
            FTimer->SetEnabled(true);
        }
    }
}

bool TGridTable::InRangeDataArea(int X, int Y)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return false;
    int row, col;
    CellUnder(X, Y, row, col);
    // Here the fixed rows and columns that are not grey belong to the data area, because a block
    // may cover them.
    return row >= g->ShowGrayRows() && row < g->RowCount() && col >= g->ShowGrayCols() && col < g->ColCount();
}

void TGridTable::TrackRangeExtend(int X, int Y)
{
    TRect T;
    GetExtendTarget(X, Y, T.Left, T.Top, T.Right, T.Bottom);
    ShowExtendCursor(T.Left, T.Top, T.Right, T.Bottom);
}

void TGridTable::TrackRangeMove(int X, int Y)
{
    TRect T;
    GetMoveTarget(X, Y, T.Left, T.Top, T.Right, T.Bottom);
    ShowExtendCursor(T.Left, T.Top, T.Right, T.Bottom);
}

void TGridTable::OnDragOver(QWidget*, QWidget* Source, int X, int Y, TDragState, bool& Accept)
{
    // Only a row drag begun by a page grid is accepted; a foreign source would come without the
    // rows recorded in DragRowsState.
    if (GetReadOnly() || !Source || Source != DragRowsState().SourceControl) {
        Accept = false;
        return;
    }
    Accept = AcceptDrag(Source, X, Y);
    TDrawGrid* g = FShowGrid;
    if (!FDragTimer || !g)
        return;
    FDragTimer->Tag = 1;
    int row, col;
    CellUnder(X, Y, row, col);
    // Two zones scroll: from 5 pixels above the grid down to the first scrolling row, and from the
    // row after the last whole one to less than 12 pixels below the grid. With a height of 300, y
    // = -4 scrolls up and y = 311 down, while y = -6 does neither.
    const int top = g->TopRow(), last = top + g->VisibleRowCount();
    // Held at an edge, the rows scroll towards it.
    if (Y > -5 && (Y < 0 || (row >= 0 && row <= top))) {
        GridScrollUp = true;
        FDragTimer->SetEnabled(true);
    } else if (Y < g->ClientHeight() + 12 && (Y >= g->ClientHeight() || row >= last)) {
        GridScrollUp = false;
        FDragTimer->SetEnabled(true);
    } else {
        FDragTimer->SetEnabled(false);
    }
}

void TGridTable::OnDragDrop(QWidget*, QWidget* Source, int X, int Y)
{
    if (!Source || Source != DragRowsState().SourceControl)
        return;
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    // The grid takes no input while the rows are being moved. The guard enables it and returns the
    // focus on every way out, also when the drop raises.
    g->setEnabled(false);
    struct TRestore {
        TDrawGrid* G;
        ~TRestore()
        {
            G->setEnabled(true);
            G->setFocus();
        }
    } restore{g};
    // The scroll position is kept because choosing the dropped row below may scroll the grid; it
    // is put back afterwards.
    const int top = g->TopRow();
    Qt::KeyboardModifiers mods;
    // The keys are read from the keyboard at the moment of the drop, and only Shift and Ctrl are
    // passed on.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    if (held & Qt::ShiftModifier)
        mods |= Qt::ShiftModifier;
    if (held & Qt::ControlModifier)
        mods |= Qt::ControlModifier;
    if (DragDrop(Source, X, Y, mods)) {
        int row, col;
        CellUnder(X, Y, row, col);
        if (row >= g->FixedRows() && row < g->RowCount())
            g->SetRow(row);
        g->SetTopRow(top);
    }
}

void TGridTable::OnEndDrag(QWidget*, QWidget*, int, int)
{
    if (FDragTimer)
        FDragTimer->SetEnabled(false);
}

bool TGridTable::AcceptDrag(QObject* Source, int X, int Y) { return TBaseTable::AcceptDrag(Source, X, Y); }

void TGridTable::OnDragTimer(TTimer* Sender)
{
    // Passes over as many ticks as Tag says, which is the delay set when a drag reaches an edge.
    if (Sender->Tag > 0) {
        --Sender->Tag;
        return;
    }
    TDrawGrid* g = FShowGrid;
    if (!g) {
        Sender->SetEnabled(false);
        return;
    }
    // A row drag scrolls towards the edge it is held at; range editing sets its own direction.
    int dir = FAutoScrollDir;
    // Without a direction from range editing, a row drag under way supplies one through
    // GridScrollUp. If neither applies, the default branch below switches the timer off.
    if (dir == 0 && Dragging() && DragSource() == DragRowsState().SourceControl)
        dir = GridScrollUp ? 1 : 2;
    const int rows = g->VisibleRowCount(), cols = g->VisibleColCount();
    // The XOR frames go before the pixels move; the repaint shows the block again.
    if (dir >= 1 && dir <= 4) {
        if (FSelectCursor)
            FSelectCursor->hide();
        if (FExtendCursor)
            FExtendCursor->hide();
    }
    switch (dir) {
    case 1:
        if (g->TopRow() > g->FixedRows())
            g->SetTopRow(g->TopRow() - 1);
        break;
    case 2:
        // Scrolling ends when the last row is in view: with 20 rows and 8 visible ones the top row
        // goes no further than 12.
        if (g->TopRow() < g->RowCount() - 2 && g->TopRow() + rows < g->RowCount())
            g->SetTopRow(g->TopRow() + 1);
        break;
    case 3:
        if (g->LeftCol() > g->FixedCols())
            g->SetLeftCol(g->LeftCol() - 1);
        break;
    case 4:
        if (g->LeftCol() < g->ColCount() - 2 && g->LeftCol() + cols < g->ColCount())
            g->SetLeftCol(g->LeftCol() + 1);
        break;
    default:
        Sender->SetEnabled(false);
        return;
    }
    g->Repaint();
}

// ------------------------------------------------------------ drawing


bool TGridTable::CellHasMemo(int row, int col)
{
    GUID id;
    int index = 0;
    int32_t format = 0;
    // Both calls report success as 0. Asking for the format is enough to learn that a memo exists,
    // without loading it for each painted cell.
    return GetMemoKey(row, col, id, index) == 0 && GetMemoManager()->GetFormat(id, index, format) == 0;
}

// A cell without a log reports -1, which becomes 0 here.
int TGridTable::CellModifyCount(int row, int col) { return std::max(0, GetAmendmentCount(row, col)); }

// Colours from the cell's stored attribute: the first number is the font, the second the
// background. One of them must be above 0 for the attribute to count; then a negative one leaves
// its colour alone. Font -1 with background 255 changes only the background, and 0 with 0 counts
// as no colours.
bool TGridTable::GetDisplayColorEx(int row, int col, TColor& cf, TColor& cb)
{
    if (!AttribForDspColor())
        return false;
    QString memo;
    int32_t font = 0, back = 0;
    if (GetCellAttrib(row, TransDisplayCol(col), memo, font, back) != 0 || (font <= 0 && back <= 0))
        return false;
    if (font >= 0)
        cf = font;
    if (back >= 0)
        cb = back;
    return true;
}

// Draws one cell: text, then colours by priority, then content by the field's display type, then
// the memo mark. The colours already set on the canvas are the defaults, and each step changes
// only what it has reason to.
void TGridTable::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const TRect& Rect, TGridDrawState State)
{
    TCanvas& c = Sender->Canvas();
    const int W = Rect.Right - Rect.Left + 1;
    const int H = FontPixelHeight(c);
    const int L = TransDisplayCol(Col);
    QString text;
    try {
        // A failing data source gives an empty cell; an exception must not leave the paint routine
        // for the sake of one cell.
        text = GetCellShowText(Row, Col);
    } catch (const std::exception&) {
        text.clear();
    }
    TDataAlign align;
    TDisplayType kind;
    GetFieldStyle(Row, Col, align, kind);
    // Row 0 keeps the grid's colours. Below it the bottom line comes before the selection, and the
    // selection before the page's and the cell's own colours.
    if (Row > 0) {
        try {
            if (IsBottomLineRow(Row)) {
                TColor f, b;
                GetBottomLineColors(f, b);
                c.Font().SetColor(f);
                c.Brush().Color = b;
            } else if (GetSelected(Row, Col)) {
                c.Brush().Color = clBlue;
                c.Font().SetColor(clWhite);
            } else {
                TColor cf = c.Font().Color(), cb = c.Brush().Color;
                if (GetDisplayColor(Row, Col, cf, cb)) {
                    c.Font().SetColor(cf);
                    c.Brush().Color = cb;
                }
                // Asked after the page's colours and therefore winning over them where both set
                // one.
                if (GetDisplayColorEx(Row, Col, cf, cb)) {
                    c.Font().SetColor(cf);
                    c.Brush().Color = cb;
                }
            }
        } catch (const std::exception&) {
            // a colour hook that fails leaves the cell's colours as they are
        }
    }
    // Applied right before the text is drawn, so that these states override the colours chosen
    // above. A value of 0 in FUnFocusedColor switches the look of a selection without focus off.
    auto stateColours = [&] {
        if ((State & gdSelected) && !(State & gdFocused) && FUnFocusedColor != 0) {
            c.Brush().Color = FUnFocusedColor;
        } else if (FIdCurFixedCell && Sender->OwnsFocus() && Row < Sender->ShowGrayRows() && (State & gdFixed)) {
            if (Col == Sender->Col() || (Row == Sender->Row() && !FShowCurrentRow))
                c.Brush().Color = FCurFixedColor;
        }
        if (InAmendment() && CellModifyCount(Row, L) > 0) {
            c.Font().SetColor(clRed);
            c.Font().SetStyle(c.Font().Style() | fsUnderline);
        }
    };
    c.Brush().Style = bsSolid;
    if (kind == dstNormal) {
        stateColours();
        const QStringList lines = FAutoSplitCell && !text.isEmpty() ? CellTextLines(text) : QStringList();
        if (lines.size() < 2) {
            // One line is centred vertically and TextRect fills the whole cell with the background
            // at the same time.
            const int top = (Rect.Bottom - Rect.Top - H) / 2;
            const int left = AlignOffset(align, W, c.TextWidth(text), H);
            c.TextRect(Rect, Rect.Left + left, Rect.Top + top, text);
        } else {
            // Lines stand the font height plus 2 apart and are centred as a block: font height 12,
            // two lines and a cell of 40 give (40 - 28 + 1) / 2 = 6 for the first and 20 for the
            // second.
            const int lh = H + 2;
            int top = (Rect.Bottom - Rect.Top - lh * int(lines.size()) + 1) / 2;
            for (int i = 0; i < lines.size(); ++i) {
                const int left = AlignOffset(align, W, c.TextWidth(lines[i]), H);
                if (i == 0) {
                    c.TextRect(Rect, Rect.Left + left, Rect.Top + top, lines[i]);
                } else {
                    // The first line has already filled the cell. The others are drawn with a
                    // clear brush, or each would wipe out the lines above it.
                    c.Brush().Style = bsClear;
                    c.TextRect(Rect, Rect.Left + left, Rect.Top + top, lines[i]);
                    c.Brush().Style = bsSolid;
                }
                top += lh;
            }
        }
    } else if (kind == dstCheck) {
        c.FillRect(Rect);
        // A check cell may carry a caption after a comma: "T,Paid" is a checked box with the
        // caption "Paid". Without a comma the whole text is the value and the box is centred.
        const int comma = text.indexOf(u',');
        if (comma >= 0) {
            stateColours();
            // Filled a second time because the state colours may have changed the brush since the
            // first fill.
            c.FillRect(Rect);
            DrawCheckBoxCell(this, c, Rect, text.left(comma), text.mid(comma + 1), align);
        } else {
            DrawCheckBox(this, c, Rect, text);
        }
    }
    if (CellHasMemo(Row, L)) {
        // The red corner at the top right marks a memo; the two short strokes fill the small
        // triangle. The pen is restored, as the grid goes on drawing with the same canvas.
        const TPen saved = c.Pen();
        c.Pen().Color = clRed;
        c.Pen().Width = 1;
        c.Pen().Style = psSolid;
        c.Polyline({{Rect.Right - 1, Rect.Top},
                    {Rect.Right - 1, Rect.Top + 4},
                    {Rect.Right - 5, Rect.Top},
                    {Rect.Right - 1, Rect.Top}});
        c.MoveTo(Rect.Right - 3, Rect.Top);
        c.LineTo(Rect.Right - 1, Rect.Top + 2);
        c.MoveTo(Rect.Right - 4, Rect.Top);
        c.LineTo(Rect.Right - 1, Rect.Top + 3);
        c.Pen() = saved;
    }
}

void TGridTable::LoadColorDef() { LoadColorDef(SysIni()); }

void TGridTable::LoadColorDef(TSysIniBase& ini)
{
    const QString section = QStringLiteral("ColorDef") + TableName;
    // Names and values are parallel lists and are rebuilt together, so that index i means the same
    // colour in both.
    FColorList.clear();
    FColorValues.clear();
    QStringList keys;
    ini.ReadSection(section, keys);
    for (const QString& key : keys) {
        FColorList.append(key);
        FColorValues.push_back(HexToInt(ini.ReadString(section, key, QStringLiteral("00FFFFFF"))));
    }
    // The list is never left empty; the single entry stands for the automatic colour.
    if (FColorList.isEmpty()) {
        FColorList.append(QStringLiteral("自动"));
        FColorValues.push_back(0xFFFFFF);
    }
}

void TGridTable::SaveColorDef() { SaveColorDef(SysIni()); }

void TGridTable::SaveColorDef(TSysIniBase& ini)
{
    const QString section = QStringLiteral("ColorDef") + TableName;
    // The section is emptied first, so that names taken out of the list do not survive in the
    // file.
    ini.EraseSection(section);
    for (int i = 0; i < FColorList.size(); ++i) {
        const TColor v = i < int(FColorValues.size()) ? FColorValues[size_t(i)] : 0;
        // Written as eight capital hex digits, the form LoadColorDef reads: 0xFFFFFF becomes
        // 00FFFFFF.
        ini.WriteString(section, FColorList[i], QStringLiteral("%1").arg(uint32_t(v), 8, 16, QChar(u'0')).toUpper());
    }
}

// ------------------------------------------------------------ zoom, row heights, bottom line

int TGridTable::ScreenToColWidth(int px) { return RoundHalfEven(double(px) / ViewRate() * 100.0); }
// The product is formed in 64 bits, so a large width cannot overflow. Halves go to the even
// neighbour: at 50 percent a width of 5 gives 2.5 and thus 2, while 7 gives 3.5 and thus 4.
int TGridTable::ColWidthToScreen(int w) { return RoundHalfEven(double(int64_t(w) * ViewRate()) / 100.0); }
int TGridTable::ScreenToRowHeight(int px) { return RoundHalfEven(double(px) / ViewRate() * 100.0); }
int TGridTable::RowHeightToScreen(int h) { return RoundHalfEven(double(int64_t(h) * ViewRate()) / 100.0); }

void TGridTable::SetViewRate(int Value)
{
    TDrawGrid* g = FShowGrid;
    if (!g) {
        TBaseTable::SetViewRate(Value);
        return;
    }
    // Heights that differ from the default are converted to their size at 100 percent while the
    // old rate still holds; -1 marks rows that follow the default. From 100 to 200 percent, a row
    // of 40 pixels is kept as 40 and comes back as 80.
    std::vector<int> heights(size_t(g->RowCount()), -1);
    int last = -1;
    for (int i = 0; i < g->RowCount(); ++i) {
        const int h = g->GetRowHeights(i);
        if (h != g->DefaultRowHeight()) {
            heights[size_t(i)] = ScreenToRowHeight(h);
            last = i;
        }
    }
    // From here on the conversions use the new rate, so no old height may be read after this line.
    TBaseTable::SetViewRate(Value);
    g->Font().SetHeight(GetDefaultFontHeight());
    g->SetDefaultRowHeight(GetDefaultRowHeight());
    // Setting the default height above may reset the rows, therefore the individual heights are
    // put back after it and only up to the last row that had one.
    for (int i = 0; i <= last; ++i)
        if (heights[size_t(i)] != -1)
            g->SetRowHeights(i, RowHeightToScreen(heights[size_t(i)]));
}

void TGridTable::SetRowHeight(int row, int height)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    g->SetRowHeights(row, height);
    // The partner gets the height in pixels as it was set here, not converted by the view rate.
    TDocMessage m;
    m.msg = 1069;
    m.p1 = row;
    m.p2 = height;
    SendToSyn(m);
}

void TGridTable::AdjustRowHeights()
{
    TDrawGrid* g = FShowGrid;
    if (!FAutoRowHeight || !g)
        return;
    // Covers the rows in view and about ten more below them, not the whole table. Rows further
    // down get their height when a later redraw finds them near the view.
    const int last = std::min(g->TopRow() + g->VisibleRowCount() + 10, g->RowCount() - 1);
    for (int row = g->TopRow(); row <= last; ++row) {
        const int h = RowNeededHeight(row);
        // Set only when different, so that a redraw whose heights already fit causes no further
        // change.
        if (g->GetRowHeights(row) != h)
            g->SetRowHeights(row, h);
    }
}

// The tallest cell decides, and the row never gets lower than the default height.
int TGridTable::RowNeededHeight(int row)
{
    TDrawGrid* g = FShowGrid;
    int h = g ? g->DefaultRowHeight() : GetDefaultRowHeight();
    const int cols = g ? g->ColCount() : ColCount();
    for (int col = 0; col < cols; ++col)
        h = std::max(h, CellNeededHeight(row, col));
    return h;
}

int TGridTable::CellNeededHeight(int row, int col)
{
    QString text;
    try {
        text = GetDisplayData(row, col);
    } catch (const std::exception&) {
        text.clear();
    }
    const int f = std::abs(FShowGrid ? FShowGrid->Font().Height() : GetDefaultFontHeight());
    const int lines = FAutoSplitCell && !text.isEmpty() ? int(CellTextLines(text).size()) : 0;
    // Uses the same line step as the drawing, plus 3 pixels: a font height of 12 and three lines
    // give 14 * 3 + 3 = 45. A single line reports just the font height, and the default row height
    // then decides.
    return lines > 1 ? (f + 2) * lines + 3 : f;
}

bool TGridTable::IsBottomLineRow(int row)
{
    TDrawGrid* g = FShowGrid;
    // The bottom line has no row of its own. It takes the place of the last row in view, whose
    // data is not shown until the grid is scrolled.
    return g && FEnabledBottomLine && row == g->TopRow() + g->VisibleRowCount() - 1;
}

// The index is a field ID, as GetCellShowText passes it. An index without a text gives an empty
// one.
QString TGridTable::GetBottomText(int index)
{
    if (index < 0 || index >= FieldCount() || index >= FBottomLine.size())
        return {};
    return FBottomLine[index];
}

void TGridTable::SetBottomText(int index, const QString& text)
{
    if (index < 0 || index >= FieldCount())
        return;
    // The list is filled up to the number of fields before the text is put in, so that any valid
    // index has an entry.
    while (FBottomLine.size() < FieldCount())
        FBottomLine.append(QString());
    FBottomLine[index] = text;
}

// What the cell shows on the screen, the bottom line included. Exports and copying use
// GetDisplayData instead and so get the row's real data.
QString TGridTable::GetCellShowText(int row, int col)
{
    if (IsBottomLineRow(row))
        return GetBottomText(TransDisplayCol(col));
    return GetDisplayData(row, col);
}

bool TGridTable::GetBottomLineColors(TColor& FontColor, TColor& BrushColor)
{
    FontColor = clBlack;
    BrushColor = 0xFFFFC0;
    return true;
}

bool TGridTable::CanEditCell(int row, int col)
{
    // The row under the bottom line cannot be edited, because the user sees the line's text there
    // and not the cell's.
    if (IsBottomLineRow(row))
        return false;
    return EnableEdit(row, col);
}

// ------------------------------------------------------------ merged titles

void TGridTable::MergeTitleCell(int ALeft, int ATop, int ExpandCols, int ExpandRows, const QString& Title,
                                THorzAlign HorAlign, TVertAlign VertAlign)
{
    auto m = std::make_unique<TMergeTitleInfos>();
    m->FLeft = ALeft;
    m->FTop = ATop;
    m->FExpandCols = ExpandCols;
    m->FExpandRows = ExpandRows;
    m->FTitle = Title;
    m->FHorAlign = HorAlign;
    m->FVertAlign = VertAlign;
    // Areas are not checked against each other. GetMergeInfos returns the first one that covers a
    // cell, so with overlapping areas the earlier definition wins.
    FMergeTitleList.push_back(std::move(m));
}

TMergeTitleInfos* TGridTable::GetMergeInfos(int ALogicCol, int ALogicRow)
{
    for (const auto& m : FMergeTitleList)
        if (m->InMergeCell(ALogicCol, ALogicRow) != 1)
            return m.get();
    return nullptr;
}

// Gives the last column and row the area covers, both inclusive, and leaves the outputs untouched
// when there is no area.
bool TGridTable::GetMergeColRows(int ALogicCol, int ALogicRow, int& extCol, int& extRow)
{
    TMergeTitleInfos* m = GetMergeInfos(ALogicCol, ALogicRow);
    if (!m)
        return false;
    extCol = m->FLeft + m->FExpandCols - 1;
    extRow = m->FTop + m->FExpandRows - 1;
    return true;
}

void TGridTable::GetMergeCellStyle(int ALogicCol, int ALogicRow, TCellStyle& Style)
{
    TMergeTitleInfos* m = GetMergeInfos(ALogicCol, ALogicRow);
    if (!m)
        return;
    if (m->InMergeCell(ALogicCol, ALogicRow) == 2) {
        Style.OftTop = 0;
        Style.OftLeft = 0;
        // The extension counts display columns, so hidden fields inside the area do not widen it.
        // An area over the fields 2 to 4 with field 3 hidden has its ends in the display columns 2
        // and 3 and extends by 1.
        Style.ExtCols = GetDisplayNum(m->FLeft + m->FExpandCols - 1) - GetDisplayNum(m->FLeft);
        Style.ExtRows = m->FExpandRows - 1;
        Style.Horz = m->FHorAlign;
        Style.Vert = m->FVertAlign;
    } else {
        // A covered cell gets the way back to the area's first cell as offsets of 0 or less: field
        // 4 in an area beginning at 2 has -2.
        Style.OftLeft = m->FLeft - ALogicCol;
        Style.OftTop = m->FTop - ALogicRow;
        Style.ExtCols = 0;
        Style.ExtRows = 0;
    }
}

void TGridTable::GridGetCellStyle(TAdvDrawGrid*, int ACol, int ARow, TCellStyle& Style)
{
    GetMergeCellStyle(TransDisplayCol(ACol), ARow, Style);
}

int TGridTable::GetMultTitleRows()
{
    const QString name = QStringLiteral("GETMULTTITLEROWS");
    // While the macro is already running it is not entered again, and one title row is assumed, as
    // when the function does not exist or fails.
    if (!MacroLoaded() || Macro()->Runing() || Macro()->GetFuncEnter(name) <= 0)
        return 1;
    Variant r;
    // Besides returning the number, the function may define or change the merged titles, so the
    // call can matter even where its result is not used.
    if (!Macro()->CallFunc(name, {}, r))
        return 1;
    return static_cast<int>(r.ToInteger());
}

void TGridTable::ClearMergeTitles() { FMergeTitleList.clear(); }

void TGridTable::AutoMergeTitles()
{
    // Added title rows are not part of the automatic areas. With a single remaining row there is
    // nothing to merge.
    const int rows = FTitleRows - FAddTitleRows;
    if (rows < 2)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TTableField* f = Field(i);
        // A field whose title in row 0 already belongs to an area is left alone; the others get
        // one cell running down through all title rows with their label centred in it.
        if (!GetMergeInfos(f->ID, 0))
            MergeTitleCell(f->ID, 0, 1, rows, f->Displaylabel, halCenter, valCenter);
    }
}

bool TGridTable::SetMergeTitle(int ALogicCol, int ALogicRow, const QString& Title)
{
    TMergeTitleInfos* m = GetMergeInfos(ALogicCol, ALogicRow);
    if (!m)
        return false;
    m->FTitle = Title;
    return true;
}

// ------------------------------------------------------------ partner pages

int32_t TGridTable::DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg)
{
    TDrawGrid* g = FShowGrid;
    // The partner's change is not sent back: the counter is down while it is applied.
    auto lowered = [this](const std::function<void()>& apply) {
        // The counter goes up again in the destructor, so a failure while a message is applied
        // does not leave the page cut off from its partner.
        struct TLower {
            int32_t& Count;
            explicit TLower(int32_t& c) : Count(c) { --Count; }
            ~TLower() { ++Count; }
        } lower(FEnSynGridCnt);
        apply();
        return 0;
    };
    // Messages between coupled pages. 1059 carries the scroll position, 1060 the current cell,
    // 1061 a redraw, 1063 the fixed columns and 1069 a row height. 1065 and 1066 ask for a cell's
    // shown or stored text and report the answer with p3 = -1.
    switch (Msg.msg) {
    case 1059:
        return lowered([&] {
            if (g) {
                g->SetTopRow(int(Msg.p1));
                g->SetLeftCol(int(Msg.p2));
            }
        });
    case 1060:
        return lowered([&] {
            if (!g)
                return;
            // The partner may have more rows or columns than this grid; a position that does not
            // exist here is left out, each part on its own.
            if (Msg.p1 >= 0 && Msg.p1 < g->RowCount())
                g->SetRow(int(Msg.p1));
            if (Msg.p2 >= 0 && Msg.p2 < g->ColCount())
                g->SetCol(int(Msg.p2));
        });
    case 1061:
        return lowered([&] { DoFormView(); });
    case 1063:
        return lowered([&] { SetFixCols(int(Msg.p1), int(Msg.p2), Msg.p3 != 0); });
    case 1064:
        // Setting the present values again changes nothing here but sends them to the partner. It
        // therefore runs without the lowered counter.
        if (g)
            SetFixCols(g->FixedCols(), g->ShowGrayCols(), g->ShowFixedEdit());
        return 0;
    case 1065:
        Msg.sp1 = GetDisplayData(int(Msg.p1), int(Msg.p2));
        Msg.p3 = -1;
        return 0;
    case 1066:
        Msg.sp1 = GetOrgData(int(Msg.p1), int(Msg.p2));
        Msg.p3 = -1;
        return 0;
    case 1069:
        return lowered([&] {
            if (g)
                g->SetRowHeights(int(Msg.p1), int(Msg.p2));
        });
    case 10:
        if (g)
            ActivateGrid(g);
        return 0;
    case 12:
        if (g)
            g->SetEditorMode(false);
        return 0;
    default:
        return TBaseTable::DispatchMsg(Sender, Msg);
    }
}

void TGridTable::OnEnter()
{
    TBaseTable::OnEnter();
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    // Returns to the cell used last, if one was recorded and the grid still has it. Row and column
    // are checked separately.
    if (FLastRow > 0 && FLastCol > 0) {
        if (FLastRow < g->RowCount())
            g->SetRow(FLastRow);
        if (FLastCol < g->ColCount())
            g->SetCol(FLastCol);
    }
    ActivateGrid(g);
}

// ------------------------------------------------------------ change log

namespace {
constexpr int32_t ModifyLogFormat = 15011;  // the class id of the log list
}

void TGridTable::AddAmendment(int row, int col, const QString& Value, const QString& OldValue, bool First)
{
    // A first entry with an unchanged value would only record noise, for example when an edit was
    // closed without typing.
    if ((Value == OldValue && First) || !InAmendment() || !GetModifyManager())
        return;
    // GetCellPacket may replace the index, so the one it leaves, and not col, is the key under
    // which the log is written.
    int index = col;
    if (TDataPacket* p = GetCellPacket(row, col, index))
        AddAmendmentEx(p, index, Value, OldValue, First);
}

void TGridTable::AddAmendmentEx(TDataPacket* packet, int index, const QString& Value, const QString& OldValue,
                                bool First)
{
    IMemoManager* m = GetModifyManager();
    if ((Value == OldValue && First) || !InAmendment() || !m || !packet)
        return;
    const GUID id = packet->UniqID();
    TModifyRecList list;
    int32_t format = 0;
    // A failed read usually means that the cell has no log yet; the list is cleared so that
    // nothing half-read gets into the new one.
    if (m->ReadPacket(id, index, format, &list) != 0)
        list.Clear();
    // The first log entry of a cell is its original value, without a user name. Changing 5 to 7
    // writes 5 and then 7 with the user; a later change to 9 adds only the 9.
    if (First && list.Count() == 0 && Value != OldValue)
        list.AddModify(OldValue, QString());
    list.AddModify(Value, GetUserName());
    m->WritePacket(id, index, ModifyLogFormat, &list);
}

int TGridTable::GetAmendments(int row, int col, TDataList& List)
{
    IMemoManager* m = GetModifyManager();
    int index = col;
    TDataPacket* p = m ? GetCellPacket(row, col, index) : nullptr;
    if (!p)
        return -5;
    // A record without an ID cannot have anything stored under it, so the answer is known without
    // asking the store.
    if (!p->HasUniqID())
        return IMemoManager::NotFound;
    int32_t format = 0;
    const int r = m->ReadPacket(*p->PUniqID(), index, format, &List);
    if (r != 0)
        return r;
    // An empty list is reported like a missing one, so a result of 0 means at least one entry.
    return List.Count() > 0 ? 0 : IMemoManager::NotFound;
}

// Counts the entries of the log, the original value included, and returns -1 when there is none to
// read.
int TGridTable::GetAmendmentCount(int row, int col)
{
    TModifyRecList list;
    return GetAmendments(row, col, list) == 0 ? list.Count() : -1;
}

QString TGridTable::GetAmendmentText(int row, int col)
{
    TModifyRecList list;
    if (GetAmendments(row, col, list) != 0)
        return {};
    const TFormatSettings fs;
    QString text;
    // The newest ten entries, newest first. An entry of another type is passed over but still uses
    // up one of the ten.
    for (int i = list.Count() - 1, shown = 0; i >= 0 && shown < 10; --i, ++shown) {
        const auto* r = dynamic_cast<TModifyRec*>(list.Items(i));
        if (!r)
            continue;
        const QString when =
            QDateTimeFromDateTime(r->FModifyTime).toString(fs.ShortDateFormat + u' ' + fs.LongTimeFormat);
        text += QStringLiteral("%1 %2 改为：%3\r\n").arg(r->FModify, when, r->FValue);
    }
    // Takes off the line break after the last entry; with no entry the text is empty and stays so.
    text.chop(2);
    return text;
}

// ------------------------------------------------------------ exports

void TGridTable::WriteAnsiText(TStream& stream, const QString& text)
{
    const QByteArray bytes = ToAnsi(text);
    if (!bytes.isEmpty())
        stream.WriteBuffer(bytes.constData(), bytes.size());
}

// Text of the grid's own selection, cells separated by tabs and rows by \r alone, without quoting.
// CopyRangeClick builds the text for a block in range editing and does quote.
QString TGridTable::SelectionText()
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return {};
    const TGridRect sel = g->Selection();
    QString text;
    for (int row = sel.Top; row <= sel.Bottom; ++row) {
        if (row > sel.Top)
            text += u'\r';
        for (int col = sel.Left; col <= sel.Right; ++col) {
            if (col > sel.Left)
                text += u'\t';
            text += GetDisplayData(row, col);
        }
    }
    return text;
}

// ---- the block of cells

bool TGridTable::InMouseRange(int ACol, int ARow) const
{
    // A negative first row means that no block exists, and then no cell is inside.
    return FRangeRow1 >= 0 && ACol >= FRangeCol1 && ACol <= FRangeCol2 && ARow >= FRangeRow1 && ARow <= FRangeRow2;
}

// Any two opposite corners will do; afterwards the first row and column are never greater than the
// last. The other block methods rely on this order.
void TGridTable::SetRange(int c1, int r1, int c2, int r2)
{
    FRangeCol1 = std::min(c1, c2);
    FRangeCol2 = std::max(c1, c2);
    FRangeRow1 = std::min(r1, r2);
    FRangeRow2 = std::max(r1, r2);
}

void TGridTable::SetRangeCell(int ACol, int ARow) { SetRange(ACol, ARow, ACol, ARow); }

// The reference cell from the press stays one corner, so the block can also be drawn upwards or to
// the left.
void TGridTable::SetRangeToCell(int ACol, int ARow) { SetRange(FRefCellCol, FRefCellRow, ACol, ARow); }

Types::TRect TGridTable::GetMouseRange1() { return {FRangeCol1, FRangeRow1, FRangeCol2, FRangeRow2}; }

void TGridTable::WriteCell(int row, int col, const QString& text)
{
    // A display column past the last one maps to a field ID that may name a
    // hidden field, so targets are clipped to what the grid shows.
    const int rows = FShowGrid ? FShowGrid->RowCount() : GetRowCount() + 1;
    const int cols = FShowGrid ? FShowGrid->ColCount() : GetColCount();
    if (row < 0 || col < 0 || row >= rows || col >= cols)
        return;
    // While the flag is up, FormView does nothing, which spares a redraw for each cell. Callers
    // therefore have to call FormView when they have written their last cell.
    struct Batch {
        bool& flag;
        explicit Batch(bool& f) : flag(f) { flag = true; }
        ~Batch() { flag = false; }
    } batch(FInBatchUpdate);
    // Each cell is asked for itself, so a paste or fill over protected cells changes the others
    // and passes these over without a message.
    if (EnableEdit(row, col))
        UpdataCell(row, col, text);
}

// Copies the stored text and not the shown one, so that what the cell really holds arrives at the
// target.
void TGridTable::CopyCell(int SrcCol, int SrcRow, int DstCol, int DstRow)
{
    WriteCell(DstRow, DstCol, GetOrgData(SrcRow, SrcCol));
}

QString TGridTable::QuoteCellText(const QString& text)
{
    // An empty cell stays without quotes, since TExcelTable takes quotes off only when there is
    // something between them.
    if (text.isEmpty())
        return {};
    QString q = text;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

void TGridTable::CopyRangeClick()
{
    if (!FShowGrid || FRangeRow1 < 0)
        return;
    // Every text is quoted, so tabs and line breaks inside a cell survive the way through the
    // clipboard and FormTable can put the cells together again.
    QString text;
    for (int r = FRangeRow1; r <= FRangeRow2; ++r) {
        if (r > FRangeRow1)
            text += QStringLiteral("\r\n");
        for (int c = FRangeCol1; c <= FRangeCol2; ++c) {
            if (c > FRangeCol1)
                text += u'\t';
            text += QuoteCellText(GetDisplayData(r, c));
        }
    }
    Clipboard().SetAsText(text);
}

void TGridTable::PasteRangeClick()
{
    if (FRangeRow1 < 0)
        return;
    TExcelTable t;
    t.FormTable(Clipboard().AsText());
    // The corner is fixed before the first write, so the targets stay in place whatever the writes
    // set off.
    const int row1 = FRangeRow1, col1 = FRangeCol1;
    // The text's widest row sets the number of columns. In a shorter row the missing cells read as
    // empty, so the cells beneath them are emptied.
    for (int i = 0; i < t.MaxRow(); ++i)
        for (int j = 0; j < t.MaxCol(); ++j)
            WriteCell(row1 + i, col1 + j, t.GetCells(j, i));
    // Each write skipped the redraw while in the batch: one for all.
    FormView();
}

void TGridTable::CutRangeClick()
{
    // Copied first, because the erasing below removes the texts.
    CopyRangeClick();
    EraseRange();
}

void TGridTable::EraseRange()
{
    if (FRangeRow1 < 0)
        return;
    for (int r = FRangeRow1; r <= FRangeRow2; ++r)
        for (int c = FRangeCol1; c <= FRangeCol2; ++c)
            WriteCell(r, c, QString());
    FormView();
}

// Tells what a press at this point would do: the bottom right corner fills, the border moves, the
// inside selects. With a block from (100, 50) to (200, 90), the point (201, 89) fills, (150, 51)
// moves and (150, 70) selects.
TMouseCurType TGridTable::RangeHitTest(int X, int Y)
{
    TDrawGrid* g = FShowGrid;
    if (!g || FRangeRow1 < 0)
        return mcrDefault;
    const TRect a = g->CellRect(FRangeCol1, FRangeRow1), b = g->CellRect(FRangeCol2, FRangeRow2);
    const TRect R{a.Left, a.Top, b.Right, b.Bottom};
    TMouseCurType t = mcrDefault;
    const bool inX = R.Left < X && X < R.Right, inY = R.Top < Y && Y < R.Bottom;
    // The corner is tested before the edges, since its pixels lie within reach of both of them.
    // Each line can be hit from 2 pixels away on either side.
    if (std::abs(R.Right - X) <= 2 && std::abs(R.Bottom - Y) <= 2)
        t = mcrExtendCell;
    else if (inX && (std::abs(R.Bottom - Y) <= 2 || std::abs(R.Top - Y) <= 2))
        t = mcrMoveCell;
    else if (inY && (std::abs(R.Right - X) <= 2 || std::abs(R.Left - X) <= 2))
        t = mcrMoveCell;
    else if (inX && inY)
        t = mcrSelectCell;
    // What is not allowed is turned back into the default here, so the cursor and the press agree
    // without further checks.
    if (t == mcrMoveCell && FDisRangeMove)
        t = mcrDefault;
    if (t == mcrExtendCell && GetReadOnly())
        t = mcrDefault;
    return t;
}

// The block grown towards the pointer, in one direction only.
void TGridTable::GetExtendTarget(int X, int Y, int& c1, int& r1, int& c2, int& r2)
{
    int r, c;
    CellUnder(X, Y, r, c);
    if (TDrawGrid* g = FShowGrid; g && (r < 0 || c < 0)) {
        const TRect last = g->CellRect(g->LeftCol() + g->VisibleColCount() - 1, g->TopRow() + g->VisibleRowCount() - 1);
        // Outside all cells the point is pulled to the last cell in view. If even that finds no
        // cell, the block's own corner is used and the block does not grow.
        CellUnder(std::clamp(X, 0, std::max(0, last.Right - 1)), std::clamp(Y, 0, std::max(0, last.Bottom - 1)), r, c);
    }
    if (r < 0 || c < 0)
        c = FRangeCol2, r = FRangeRow2;
    const int dc = c < FRangeCol1 ? FRangeCol1 - c : c > FRangeCol2 ? c - FRangeCol2 : 0;
    const int dr = r < FRangeRow1 ? FRangeRow1 - r : r > FRangeRow2 ? r - FRangeRow2 : 0;
    c1 = FRangeCol1, c2 = FRangeCol2, r1 = FRangeRow1, r2 = FRangeRow2;
    // The direction in which the pointer is further from the block wins, columns on a tie. A block
    // of columns 1 to 2 and rows 3 to 4 with the pointer at column 4, row 9 has distances 2 and 5,
    // so it grows down to row 9 and keeps its columns.
    if (dc < dr) {
        r1 = std::min(FRangeRow1, r);
        r2 = std::max(FRangeRow2, r);
    } else {
        c1 = std::min(FRangeCol1, c);
        c2 = std::max(FRangeCol2, c);
    }
}

void TGridTable::GetMoveTarget(int X, int Y, int& c1, int& r1, int& c2, int& r2)
{
    int r, c;
    CellUnder(X, Y, r, c);
    // The whole block is shifted by the way from the pressed cell to the one under the pointer, so
    // its size never changes.
    const int dc = c - FRefCellCol, dr = r - FRefCellRow;
    c1 = FRangeCol1 + dc, c2 = FRangeCol2 + dc, r1 = FRangeRow1 + dr, r2 = FRangeRow2 + dr;
}

// The hook for a page with its own way of filling; true means that it has done the work. Here
// nothing is done and the cells are copied as CheckExtendCell does it.
bool TGridTable::DoExtendRange(const TRect&, const TRect&) { return false; }

void TGridTable::CheckExtendCell(TShiftState, int X, int Y)
{
    TRect T;
    GetExtendTarget(X, Y, T.Left, T.Top, T.Right, T.Bottom);
    if (!DoExtendRange(GetMouseRange1(), T)) {
        // With step 0 each new row or column copies the same source line; with 1 the source moves
        // along. Filling down from rows 3 to 4 then gives row 5 from 3 and 6 from 4, and row 7
        // copies row 5, which was just written, so the pattern repeats.
        const int step = FExtendRangeIncSou ? 1 : 0;
        int k = 0;
        // Upwards and to the left the source starts at the far end of the block, so that the
        // pattern joins on correctly: rows 3 to 4 filled upwards give row 2 from 4 and row 1 from
        // 3.
        for (int row = FRangeRow1 - 1; row >= T.Top; --row, k += step)
            for (int c = FRangeCol1; c <= FRangeCol2; ++c)
                CopyCell(c, FRangeRow2 - k, c, row);
        k = 0;
        for (int row = FRangeRow2 + 1; row <= T.Bottom; ++row, k += step)
            for (int c = FRangeCol1; c <= FRangeCol2; ++c)
                CopyCell(c, FRangeRow1 + k, c, row);
        k = 0;
        for (int col = FRangeCol1 - 1; col >= T.Left; --col, k += step)
            for (int r = FRangeRow1; r <= FRangeRow2; ++r)
                CopyCell(FRangeCol2 - k, r, col, r);
        k = 0;
        for (int col = FRangeCol2 + 1; col <= T.Right; ++col, k += step)
            for (int r = FRangeRow1; r <= FRangeRow2; ++r)
                CopyCell(FRangeCol1 + k, r, col, r);
        FormView();
    }
    // The filled area becomes the block, whichever way it was filled.
    SetRange(T.Left, T.Top, T.Right, T.Bottom);
}

void TGridTable::CheckMoveCell(TShiftState Shift, int X, int Y)
{
    TRect T;
    GetMoveTarget(X, Y, T.Left, T.Top, T.Right, T.Bottom);
    if (T == GetMouseRange1())
        return;
    const int rows = FRangeRow2 - FRangeRow1 + 1, cols = FRangeCol2 - FRangeCol1 + 1;
    // All texts are read before anything is written, because source and target may overlap.
    std::vector<QString> m(size_t(rows * cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m[size_t(i * cols + j)] = GetOrgData(FRangeRow1 + i, FRangeCol1 + j);
    // With Ctrl the block is copied: neither the question nor the clearing of the old cells takes
    // place.
    if (!(Shift & ssCtrl)) {
        bool filled = false;
        // Only filled cells outside the old block call for the question; those inside are being
        // moved themselves. The search stops at the first one found.
        for (int r = T.Top; r <= T.Bottom && !filled; ++r)
            for (int c = T.Left; c <= T.Right && !filled; ++c)
                filled = !InMouseRange(c, r) && !GetOrgData(r, c).isEmpty();
        if (filled && PromptMessageBox(QStringLiteral("是否替换目标单元格内容？"), QStringLiteral("警告"),
                                       MB_YESNO | MB_ICONWARNING) != IDYES)
            return;
        // Old cells that lie under the target are not cleared, as they receive a new text in the
        // next loop anyway.
        for (int r = FRangeRow1; r <= FRangeRow2; ++r)
            for (int c = FRangeCol1; c <= FRangeCol2; ++c)
                if (c < T.Left || c > T.Right || r < T.Top || r > T.Bottom)
                    WriteCell(r, c, QString());
    }
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            WriteCell(T.Top + i, T.Left + j, m[size_t(i * cols + j)]);
    FormView();
}

void TGridTable::ShowRangeSums()
{
    if (FRangeRow1 < 0)
        return;
    int count = 0;
    double total = 0;
    for (int r = FRangeRow1; r <= FRangeRow2; ++r)
        for (int c = FRangeCol1; c <= FRangeCol2; ++c) {
            const QString text = GetCellShowText(r, c);
            if (text.isEmpty())
                continue;
            // Counts each cell that is not empty, number or not, and the average divides by this
            // count. The texts 10, x and 20 give a count of 3, a total of 30.00 and an average of
            // 10.00.
            ++count;
            bool ok = false;
            // Read with the C locale, so the decimal sign is a point whatever the system's
            // setting. Text that is no number adds 0.
            const double v = QLocale::c().toDouble(text.trimmed(), &ok);
            total += ok ? v : 0;
        }
    if (count == 0)
        return;
    // With a total of 0, as for a block of plain texts, only the count is shown.
    const QString text = total != 0
        ? QStringLiteral("平均值：%1  计数：%2  合计：%3").arg(total / count, 0, 'f', 2).arg(count).arg(total, 0, 'f', 2)
        : QStringLiteral("计数：%1").arg(count);
    // The address of a local text is sent, so the receiver has to take the text during the call
    // and must not keep the pointer.
    SendMessageToForm(WM_RANGESUMS, 0, reinterpret_cast<LPARAM>(&text));
}

void TGridTable::SetRangeCursor(TMouseCurType t)
{
    if (TDrawGrid* g = FShowGrid)
        g->SetCursor(t == mcrExtendCell ? crExtendCell : t == mcrMoveCell ? crMoveCell : crSelectCell);
}

namespace {
// A 32x32 cursor drawn with a white body and a black outline.
QCursor DrawnCursor(const std::function<void(QPainter&)>& shape, int hotX, int hotY)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    shape(p);
    // The painter has to be finished before the pixmap is made into a cursor.
    p.end();
    return QCursor(pm, hotX, hotY);
}
}  // namespace

void TGridTable::RegisterRangeCursors()
{
    // The cursors are registered for the whole program and once is enough, however many pages turn
    // range editing on.
    static bool done = false;
    if (done)
        return;
    done = true;
    // A fat white cross for selecting.
    Screen().SetCursors(crSelectCell, DrawnCursor([](QPainter& p) {
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygon({QPoint(12, 4), QPoint(19, 4), QPoint(19, 12), QPoint(27, 12), QPoint(27, 19),
                                QPoint(19, 19), QPoint(19, 27), QPoint(12, 27), QPoint(12, 19), QPoint(4, 19),
                                QPoint(4, 12), QPoint(12, 12)}));
    }, 15, 15));
    // A thin black cross for the fill handle.
    Screen().SetCursors(crExtendCell, DrawnCursor([](QPainter& p) {
        p.fillRect(15, 6, 2, 20, Qt::black);
        p.fillRect(6, 15, 20, 2, Qt::black);
    }, 15, 15));
    // A four-way arrow for the frame.
    Screen().SetCursors(crMoveCell, DrawnCursor([](QPainter& p) {
        p.setPen(Qt::white);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygon({QPoint(16, 2), QPoint(21, 7), QPoint(18, 7), QPoint(18, 14), QPoint(25, 14),
                                QPoint(25, 11), QPoint(30, 16), QPoint(25, 21), QPoint(25, 18), QPoint(18, 18),
                                QPoint(18, 25), QPoint(21, 25), QPoint(16, 30), QPoint(11, 25), QPoint(14, 25),
                                QPoint(14, 18), QPoint(7, 18), QPoint(7, 21), QPoint(2, 16), QPoint(7, 11),
                                QPoint(7, 14), QPoint(14, 14), QPoint(14, 7), QPoint(11, 7)}));
    }, 16, 16));
}

// ---- XOR frames

void TDrawCursor::Show(int x1, int y1, int x2, int y2)
{
    hide();
    Draw(x1, y1, x2, y2);
    ox = x1, oy = y1, ox1 = x2, oy1 = y2;
    disp = true;
}

// Removes the frame by drawing the same shape at the same place once more: a second XOR gives back
// the old pixels. Without the test of disp, a second call would put the frame on the screen again.
void TDrawCursor::hide()
{
    if (!disp)
        return;
    Draw(ox, oy, ox1, oy1);
    disp = false;
}

void TDrawCursor::Draw(int x1, int y1, int x2, int y2)
{
    if (!Canvas)
        return;
    // Copied by value, because the reference the canvas gives out is the very pen that is changed
    // next. The guard restores pen and brush even if the drawing raises.
    const TPen pen = Canvas->Pen();
    const TColor brush = Canvas->Brush().Color;
    struct Restore {
        TCanvas* c;
        const TPen& pen;
        TColor brush;
        ~Restore()
        {
            c->Pen() = pen;
            c->Brush().Color = brush;
        }
    } restore{Canvas, pen, brush};
    SetPen(Canvas->Pen());
    DrawShape(x1, y1, x2, y2);
}

void TDrawCursor::SetPen(TPen& Pen)
{
    Pen.Color = FColor;
    Pen.Mode = pmXor;
    Pen.Style = psDash;
    Pen.Width = 0;
}

void TDrawCursor::DrawShape(int x1, int y1, int x2, int y2)
{
    Canvas->Polyline({{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}, {x1, y1}});
}

void TDrawCursor::HorzThick(int x1, int y1, int x2, int y2)
{
    // Three parallel lines make a stroke three pixels wide around the given position.
    for (int d = -1; d <= 1; ++d) {
        Canvas->MoveTo(x1, y1 + d);
        Canvas->LineTo(x2, y2 + d);
    }
}

void TDrawCursor::VertThick(int x1, int y1, int x2, int y2)
{
    for (int d = -1; d <= 1; ++d) {
        Canvas->MoveTo(x1 + d, y1);
        Canvas->LineTo(x2 + d, y2);
    }
}

void TRectCursor::DrawShape(int x1, int y1, int x2, int y2)
{
    TPen& pen = Canvas->Pen();
    pen.Mode = pmXor;
    pen.Color = clWhite;
    pen.Width = 0;
    pen.Style = psSolid;
    // The strokes are laid so that they do not cross, since pixels drawn twice with XOR in one
    // pass would fall back to their old colour. The sides therefore begin two pixels below the top
    // line, and the lower and right strokes stop short of the handle.
    HorzThick(x1 - 1, y1, x2 + 1, y1);
    HorzThick(x1 - 1, y2 - 1, x2 - 4, y2 - 1);
    VertThick(x1, y1 + 2, x1, y2 - 2);
    VertThick(x2 - 1, y1 + 2, x2 - 1, y2 - 4);
    // Six short lines form the filled square at the bottom right corner, the handle for which
    // RangeHitTest reports mcrExtendCell.
    for (int y = y2 - 3; y <= y2 + 2; ++y) {
        Canvas->MoveTo(x2 - 3, y);
        Canvas->LineTo(x2 + 3, y);
    }
}

void TExtendCursor::DrawShape(int x1, int y1, int x2, int y2)
{
    // Three nested focus rectangles give a dotted frame three pixels wide. A focus rectangle is
    // itself drawn with XOR, so hide can remove it in the same way.
    Canvas->DrawFocusRect({x1 - 1, y1 - 1, x2 + 1, y2 + 1});
    Canvas->DrawFocusRect({x1, y1, x2, y2});
    Canvas->DrawFocusRect({x1 + 1, y1 + 1, x2 - 1, y2 - 1});
}

// ---- clipboard text tables

void TExcelTable::Clear()
{
    FTable.clear();
    FMaxCol = FMaxRow = 0;
}

// Splits clipboard text into rows at \r or \r\n and into cells at tabs. State 0 is plain text, 1
// is inside quotes, where tabs and breaks belong to the cell, and 3 means that the closing quote
// has been seen.
void TExcelTable::FormTable(const QString& txt)
{
    Clear();
    const int n = int(txt.size());
    int state = 0, start = 0, i = 0;
    QStringList row;
    auto endCell = [&](int pos) {
        // The piece reaches up to and including the separator; taking off trailing blanks and
        // control characters removes it as well.
        QString s = txt.mid(start, pos - start);
        while (!s.isEmpty() && s.back().unicode() <= 32)
            s.chop(1);
        if (s.size() > 2 && s.front() == u'"' && s.back() == u'"')
            s = s.mid(1, s.size() - 2);
        // Doubled quotes are joined only in a cell that was properly quoted. The input "a""b" with
        // its outer quotes thus becomes a"b, while plain text keeps its quotes as they are.
        if (state == 3)
            s.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        row << s;
        start = pos;
        state = 0;
    };
    auto endRow = [&] {
        FMaxCol = std::max(FMaxCol, int(row.size()));
        FTable.push_back(row);
        row.clear();
    };
    while (i < n) {
        const QChar ch = txt[i];
        if (state == 1) {
            // A quote closes the cell only before a tab, a \r or the end of the text. Any other
            // quote, such as each half of a doubled one followed by a letter, stays part of the
            // cell.
            if (ch == u'"' && (i + 1 == n || txt[i + 1] == u'\t' || txt[i + 1] == u'\r'))
                state = 3;
            ++i;
            continue;
        }
        if (ch == u'\t') {
            endCell(++i);
        } else if (ch == u'\r') {
            ++i;
            if (i < n && txt[i] == u'\n')
                ++i;
            endCell(i);
            endRow();
        } else {
            if (ch == u'"' && i == start)
                state = 1;
            ++i;
        }
    }
    // The last cell and row need no separator after them. A text that does end with a line break
    // gets no extra empty row, since nothing is left after it.
    if (start < n)
        endCell(n);
    if (!row.isEmpty())
        endRow();
    FMaxRow = int(FTable.size());
}

// Column first, then row. A position outside the table or beyond the end of a short row gives an
// empty text; otherwise blanks and control characters are taken off both ends.
QString TExcelTable::GetCells(int Col, int Row) const
{
    if (Row < 0 || Row >= int(FTable.size()) || Col < 0 || Col >= int(FTable[size_t(Row)].size()))
        return {};
    const QString& s = FTable[size_t(Row)][Col];
    int a = 0, b = int(s.size());
    while (a < b && s[a].unicode() <= 32)
        ++a;
    while (b > a && s[b - 1].unicode() <= 32)
        --b;
    return s.mid(a, b - a);
}

void TGridTable::SearchClick() { ShowSearchDlg(this); }

void TGridTable::CopyToClipboard()
{
    if (FShowGrid)
        QGuiApplication::clipboard()->setText(SelectionText());
}

namespace {
// A cell holding the separator, a quote or a line break is quoted, its quotes doubled.
QString CsvCell(const QString& text, QChar csv)
{
    if (!text.contains(csv) && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString q = text;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

QString HtmlEscaped(const QString& text)
{
    QString t = text;
    // The ampersand comes first; replaced later, it would also change the ampersands of the &lt;
    // and &gt; just put in.
    t.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'>', QStringLiteral("&gt;"));
    return t;
}

// Blanks and control characters off both ends.
QString TrimControls(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

// Writes through a file that replaces fn only once it is complete.
bool SaveExport(const QString& fn, const std::function<void(TStream&)>& write)
{
    try {
        // The contents are built in memory before the file is opened, so an error while the cells
        // are read leaves an existing file as it was.
        TMemoryStream s;
        write(s);
        QSaveFile f(fn);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        if (f.write(s.Memory(), s.Size()) != s.Size()) {
            f.cancelWriting();
            return false;
        }
        return f.commit();
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

void TGridTable::Contents2CSV(TStream& stream, QChar csv)
{
    const int n = CountFields(false);
    // The rows run from 0, the title row, up to and including RowCount, which counts the data
    // rows.
    const int last = RowCount();
    for (int row = 0; row <= last; ++row) {
        QString line;
        for (int j = 0; j < n; ++j)
            line += CsvCell(GetDisplayData(row, j), csv) + csv;
        WriteAnsiText(stream, line + QStringLiteral("\r\n"));
    }
}

bool TGridTable::ExportToCSV(const QString& fn, QChar csv)
{
    return SaveExport(fn, [&](TStream& s) { Contents2CSV(s, csv); });
}

void TGridTable::Contents2HTML(TStream& s)
{
    // Fetches the widths now in the grid, as the table's width and the cells below are written
    // from the stored fields.
    SaveColSize();
    std::vector<TTableField*> fields;
    GetFields(fields, false);
    int64_t total = 0;
    for (TTableField* f : fields)
        total += f->Width;
    const QString name = HtmlEscaped(Head.Name);
    auto w = [&](const QString& t) { WriteAnsiText(s, t); };
    w(QStringLiteral("<html>\r\n"));
    w(QStringLiteral("<head>\r\n"));
    w(QStringLiteral("<title>") + name + QStringLiteral("[HalvoranOrvessa]</title>\r\n"));
    w(QStringLiteral("<style type=\"text/css\">\r\n"));
    w(QStringLiteral("<!--\r\n"));
    w(QStringLiteral("body,table {font-size: 9pt; font-family: 宋体}\r\n"));
    w(QStringLiteral("-->\r\n"));
    w(QStringLiteral("</style>\r\n"));
    w(QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"));
    w(QStringLiteral("</head>\r\n"));
    w(QStringLiteral("<body bgcolor=\"#FFFFFF\">\r\n"));
    w(QStringLiteral("<table width=\"%1\">\r\n").arg(total));
    w(QStringLiteral("<tr><td><div align=\"center\"><b><font size=\"5\">"));
    w(name + QStringLiteral("</font></b></div></td></tr>\r\n"));
    w(QStringLiteral("</table>\r\n"));
    w(QStringLiteral("<table border=\"1\" "));
    w(QStringLiteral("width=\"%1\"").arg(total));
    w(QStringLiteral(" bordercolorlight=\"#666666\" bordercolordark=\"#FFFFFF\" bgcolor=\"#FFFFFF\" cellspacing=\"0\">\r\n"));
    const int last = RowCount();
    for (int row = 0; row <= last; ++row) {
        if (row == 0) {
            w(QStringLiteral(" <tr bgcolor=\"#CCCCFF\">\r\n"));
        } else {
            TColor cf = 0, cb = 0;
            // The colour of the whole row is taken from its display column 1. The cell's own
            // attribute is asked first and wins over the page's colour, as on the screen.
            if (GetDisplayColorEx(row, 1, cf, cb) || GetDisplayColor(row, 1, cf, cb)) {
                const uint32_t rgb = uint32_t(ColorToRGB(cb));
                // A colour value has red in the lowest byte, HTML wants it in the highest, so the
                // outer bytes change places: 0xFF0000 becomes 0000FF.
                const uint32_t rrggbb = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
                w(QStringLiteral(" <tr bgcolor=#%1>\r\n").arg(rrggbb, 6, 16, QChar(u'0')).toUpper());
            } else {
                w(QStringLiteral(" <tr>\r\n"));
            }
        }
        for (int j = 0; j < int(fields.size()); ++j) {
            static const char* const aligns[] = {" align=left>", " align=center>", " align=right>"};
            // Loading casts any stored byte to the alignment, so the value is limited to 0 to 2
            // before it is used as an index.
            const int a = std::clamp(int(GetFieldAlign(row, j)), 0, 2);
            const QString text = TrimControls(GetDisplayData(row, j));
            // An empty cell gets a non-breaking space, because older browsers draw no border
            // around a cell without content.
            w(QStringLiteral("<td width=\"%1\"").arg(fields[size_t(j)]->Width) + QString::fromLatin1(aligns[a]) +
              (text.isEmpty() ? QStringLiteral("&nbsp;") : HtmlEscaped(text)) + QStringLiteral("</td>\r\n"));
        }
        w(QStringLiteral(" </tr>\r\n"));
    }
    w(QStringLiteral("</table>\r\n"));
    w(QStringLiteral("</body>\r\n"));
    w(QStringLiteral("</html>\r\n"));
}

bool TGridTable::ExportToHTML(const QString& fn)
{
    return SaveExport(fn, [&](TStream& s) { Contents2HTML(s); });
}

// ------------------------------------------------------------ cell attributes

int TGridTable::GetAttribKey(int row, int col, GUID& id, int& index)
{
    // Gives the key under which the attribute of a cell is stored. Returns 0 on success, -4 when
    // there is no record and -5 when there is no store; the ID is set only on success.
    index = col;
    TDataPacket* p = GetCellPacket(row, col, index);
    if (!p)
        return -4;
    if (!GetAttribManager())
        return -5;
    id = p->UniqID();
    return 0;
}

// The outputs change only on success, so a caller can put its defaults there before the call.
int TGridTable::ReadAttrib(TDataPacket* packet, int index, QString& Memo, int32_t& IVal1, int32_t& IVal2)
{
    IMemoManager* m = GetAttribManager();
    if (!packet || !packet->HasUniqID() || !m)
        return -5;
    TStdMemoField f;
    int32_t format = 0;
    const int r = m->ReadPacket(*packet->PUniqID(), index, format, &f);
    if (r == 0) {
        Memo = f.FMemo;
        IVal1 = f.FIVal1;
        IVal2 = f.FIVal2;
    }
    return r;
}

int TGridTable::GetAttribMemo(int row, int col, QString& Memo)
{
    int32_t a = 0, b = 0;
    return GetCellAttrib(row, col, Memo, a, b);
}

int TGridTable::GetCellAttrib(int row, int col, QString& Memo, int32_t& IVal1, int32_t& IVal2)
{
    int index = col;
    TDataPacket* p = GetCellPacket(row, col, index);
    return p ? ReadAttrib(p, index, Memo, IVal1, IVal2) : -5;
}

namespace {
// Reads the cell's attribute (an empty one when there is none), changes it and writes it back.
int ChangeAttrib(TGridTable* page, int row, int col, bool readFirst, const std::function<void(TStdMemoField&)>& change)
{
    // Common path of the setters: find the key, read what is there, change it, write it back. The
    // result is that of the key or of the write.
    GUID id;
    int index = 0;
    const int key = page->GetAttribKey(row, col, id, index);
    if (key != 0)
        return key;
    IMemoManager* m = page->GetAttribManager();
    TStdMemoField f;
    int32_t format = 0;
    // Reading first keeps the parts of the attribute the caller does not set. SetCellAttrib
    // replaces all three and skips it. A failed read starts from an empty attribute.
    if (readFirst && m->ReadPacket(id, index, format, &f) != 0)
        f.Clear();
    change(f);
    return m->WritePacket(id, index, 0, &f);
}
}  // namespace

int TGridTable::SetAttribMemo(int row, int col, const QString& Memo)
{
    return ChangeAttrib(this, row, col, true, [&](TStdMemoField& f) { f.FMemo = Memo; });
}

int TGridTable::SetAttribValues(int row, int col, int32_t IVal1, int32_t IVal2)
{
    return ChangeAttrib(this, row, col, true, [&](TStdMemoField& f) { f.FIVal1 = IVal1, f.FIVal2 = IVal2; });
}

int TGridTable::SetCellAttrib(int row, int col, const QString& Memo, int32_t IVal1, int32_t IVal2)
{
    return ChangeAttrib(this, row, col, false, [&](TStdMemoField& f) {
        f.FMemo = Memo;
        f.FIVal1 = IVal1;
        f.FIVal2 = IVal2;
    });
}

int TGridTable::ClearCellAttrib(int row, int col)
{
    // Removes the attribute only. The record's ID stays, since memos and logs may be stored under
    // the same one.
    int index = col;
    TDataPacket* p = GetCellPacket(row, col, index);
    if (!p)
        return -4;
    IMemoManager* m = GetAttribManager();
    if (!p->HasUniqID() || !m)
        return -5;
    return m->DeleteMemo(*p->PUniqID(), index);
}

// ------------------------------------------------------------ macro methods

bool TGridTable::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // A function is chosen by its name in capitals and its exact number of arguments, so one name
    // can have several forms, such as SETATTRIBVAL with 3, 4 or 5. What matches nothing here goes
    // to the base page.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    auto num = [&](size_t i) { return int32_t(p[i].ToInteger()); };
    auto text = [&](size_t i) { return p[i].ToString(); };
    auto flag = [&](size_t i) { return p[i].ToBool(); };
    // Returns the former state of a switch and then sets the new one, so that a macro can restore
    // it later.
    auto swapFlag = [&](bool current, const std::function<void(bool)>& set) {
        result = current;
        set(flag(0));
    };
    TDrawGrid* g = FShowGrid;
    // ---- cells and positions
    if (is("FORMULAS", 2)) {
        // Macros name columns by field ID, while the cell access works with display columns, hence
        // the translation here and in the next calls.
        result = GetOrgData(num(0), GetDisplayNum(num(1)));
    } else if (is("CELLS", 2)) {
        result = GetDisplayData(num(0), GetDisplayNum(num(1)));
    } else if (is("SETCELLS", 3)) {
        result = UpdataCell(num(0), GetDisplayNum(num(1)), text(2));
    } else if (is("DISPLAY", 0)) {
        FormView();
        result = true;
    } else if (is("ROWCOUNT", 0)) {
        result = int32_t(RowCount());
    } else if (is("TITLEROWS", 0)) {
        result = int32_t(TitleRows());
    } else if (is("COLCOUNT", 0)) {
        result = int32_t(ColCount());
    } else if (is("SETROWCOUNT", 1)) {
        // The old number is taken before the change, as with the other setters that report the
        // former value.
        result = int32_t(RowCount());
        SetRowCount(num(0));
    } else if (is("SETCOLCOUNT", 1)) {
        result = int32_t(ColCount());
        SetColCount(num(0));
    } else if (is("DISPCOLCOUNT", 0)) {
        result = int32_t(CountFields(false));
    } else if (is("SETFIXCOLS", 1)) {
        // With one argument the same number of columns is fixed and drawn grey; the form with
        // three sets the two apart.
        result = int32_t(SetFixCols(num(0), num(0), false));
    } else if (is("SETFIXCOLS", 3)) {
        result = int32_t(SetFixCols(num(0), num(1), flag(2)));
    } else if (is("ROW", 0)) {
        result = int32_t(FCurRow);
    } else if (is("COL", 0)) {
        result = int32_t(TransDisplayCol(FCurCol));
    } else if (is("SETPOS", 2)) {
        result = SetCurPos(num(0), GetDisplayNum(num(1)));
    } else if (is("SETCURPOS", 2)) {
        if (g) {
            g->SetRow(num(0));
            g->SetCol(GetDisplayNum(num(1)));
            SetLastPos(-1, -1);
        }
        result = g != nullptr;
    } else if (is("SETGRIDROWCOUNT", 1)) {
        if (g) {
            result = int32_t(g->RowCount());
            g->SetRowCount(num(0));
        } else {
            result = int32_t(-1);
        }
        SetRowCount(num(0));
    } else if (is("INSERT", 0)) {
        result = Insert();
    } else if (is("DELETE", 0)) {
        result = Delete();
    } else if (is("DISPLAYCOL", 1)) {
        result = int32_t(GetDisplayNum(num(0)));
    } else if (is("FIELDNUM", 1)) {
        result = int32_t(TransDisplayCol(num(0)));
    } else if (is("CLEAR", 0)) {
        ClearAll();
        result = int32_t(0);
    } else if (is("SELECTED", 0)) {
        result = GetSelected(FCurRow, FCurCol);
    } else if (is("SELECTED", 2)) {
        result = GetSelected(num(0), num(1));
    } else if (is("SETSELECTED", 2)) {
        result = GetSelected(num(0), num(1));
        SetSelected(num(0), num(1));
    } else if (is("EXPORT", 2)) {
        const QString file = text(0);
        // A stored macro writes only where the user allows it.
        if (FMacro)
            FMacro->CheckPrivilege(TMacroPrivilege::WriteFile, name, {file});
        // HTML is chosen by the second argument in either case; any other text writes a
        // comma-separated file. The macro gets 0 for success and -1 for failure.
        const bool ok = text(1).toUpper() == u"HTML" ? ExportToHTML(file) : ExportToCSV(file, u',');
        result = int32_t(ok ? 0 : -1);
    // ---- fields
    } else if (is("HIDECOL", 1)) {
        result = HideOrgField(num(0));
    } else if (is("SHOWCOL", 1)) {
        result = ShowOrgField(num(0));
    } else if (is("SHOWHIDE", 1)) {
        result = ShowHideField(num(0));
    } else if (is("DISHIDECOL", 1)) {
        result = DisHideOrgField(num(0));
    } else if (is("ENHIDECOL", 1)) {
        result = EnHideOrgField(num(0));
    } else if (is("FIELDLABEL", 1)) {
        result = GetFieldLabel(num(0));
    } else if (is("SETFIELDLABEL", 2)) {
        result = SetFieldLabel(num(0), text(1));
    } else if (is("SETFIELDWIDTH", 2)) {
        result = SetFieldWidth(num(0), num(1));
    } else if (is("SETFIELDALIGN", 2)) {
        result = int32_t(SetFieldAlignText(num(0), text(1)));
    } else if (is("SETFIELDDEC", 2)) {
        result = SetFieldDecNum(num(0), num(1));
    } else if (is("MOVEFIELD", 2)) {
        result = MoveLogicField(num(0), num(1));
    // ---- memos, attributes and amendments
    } else if (is("GETMEMOVAL", 2)) {
        QString t;
        result = GetMemoValue(num(0), num(1), t) == 0 ? t : QString();
    } else if (is("GETMEMOTXT", 2)) {
        QString t;
        result = GetMemoText(num(0), num(1), t) == 0 ? t : QString();
    } else if (is("GETMEMOEXP", 3)) {
        QString t;
        result = GetMemoExp(num(0), num(1), text(2), t) == 0 ? t : QString();
    } else if (is("GETATTRIBVAL", 2)) {
        QString memo;
        result = GetAttribMemo(num(0), num(1), memo) == 0 ? memo : QString();
    } else if (is("SETATTRIBVAL", 3)) {
        result = int32_t(SetAttribMemo(num(0), num(1), text(2)));
    } else if (is("SETATTRIBVAL", 4)) {
        result = int32_t(SetAttribValues(num(0), num(1), num(2), num(3)));
    } else if (is("SETATTRIBVAL", 5)) {
        result = int32_t(SetCellAttrib(num(0), num(1), text(2), num(3), num(4)));
    } else if (is("CLEARATTRIB", 2)) {
        result = int32_t(ClearCellAttrib(num(0), num(1)));
    } else if (is("SETATTRDSPCOLOR", 1)) {
        swapFlag(AttribForDspColor(), [this](bool v) { SetAttribForDspColor(v); });
    } else if (is("SETAMENDMENT", 1)) {
        swapFlag(InAmendment(), [this](bool v) { SetInAmendment(v); });
    } else if (is("GETAMENDMENTTEXT", 2)) {
        result = GetAmendmentText(num(0), num(1));
    } else if (is("CLEARAMENDMENT", 0)) {
        IMemoManager* m = GetModifyManager();
        if (m)
            m->ClearAll();
        result = m != nullptr;
    // ---- view settings
    } else if (is("SETROWHEIGHT", 2)) {
        if (g) {
            // Macros work with heights at 100 percent in both directions: at 200 percent a row of
            // 48 pixels is reported as 24.
            result = int32_t(ScreenToRowHeight(g->GetRowHeights(num(0))));
            SetRowHeight(num(0), RowHeightToScreen(num(1)));
        } else {
            result = int32_t(0);
        }
    } else if (is("SETDEFAULTHI", 1)) {
        if (g) {
            result = int32_t(g->DefaultRowHeight());
            g->SetDefaultRowHeight(num(0));
        } else {
            result = int32_t(0);
        }
    } else if (is("SETAUTOSPLITCELL", 1)) {
        swapFlag(FAutoSplitCell, [this](bool v) { FAutoSplitCell = v; });
    } else if (is("SETAUTOROWHEIGHT", 1)) {
        swapFlag(FAutoRowHeight, [this](bool v) { FAutoRowHeight = v; });
    } else if (is("IDCURFIXEDCELL", 1)) {
        swapFlag(FIdCurFixedCell, [this](bool v) { FIdCurFixedCell = v; });
    } else if (is("ENABLEDBOTTOMLINE", 2)) {
        swapFlag(FEnabledBottomLine, [this](bool v) { FEnabledBottomLine = v; });
    } else if (is("SETBOTTOMTEXT", 2)) {
        SetBottomText(num(0), text(1));
        result = true;
    } else if (is("GETBOTTOMTEXT", 1)) {
        result = GetBottomText(num(0));
    // ---- merged titles
    } else if (is("MERGEONETITLECELL", 5)) {
        MergeTitleCell(num(0), num(1), num(2), num(3), text(4), halCenter, valCenter);
        result = false;
    } else if (is("MERGEONETITLECELL", 7)) {
        // The alignments are limited to 0 to 2, so a macro cannot bring a value outside the type
        // into the title area.
        MergeTitleCell(num(0), num(1), num(2), num(3), text(4), THorzAlign(std::clamp(num(5), 0, 2)),
                       TVertAlign(std::clamp(num(6), 0, 2)));
        result = false;
    } else if (is("CLEARONETITLECELL", 0)) {
        ClearMergeTitles();
        result = false;
    } else if (is("SETMERGECELLTTTLE", 3)) {
        result = SetMergeTitle(num(0), num(1), text(2));
    } else {
        return TBaseTable::ExpGetFunc(name, p, result);
    }
    return true;
}

// ------------------------------------------------------------ pick windows

namespace {
// Calls a function of the page's idle macro; false when it is not there or failed.
bool CallIdleMacro(TDataPageBase* page, const QString& name, const TVarList& args, Variant& r)
{
    // A macro that is already running, perhaps the very one that led here, is not entered again. A
    // missing function, a running macro and a failure all give false, so callers need one default
    // for the three.
    TMacro* m = page->Macro();
    if (!page->MacroLoaded() || m->Runing() || m->GetFuncEnter(name) <= 0)
        return false;
    try {
        return m->CallFunc(name, args, r);
    } catch (const std::exception&) {
        return false;
    }
}

// Calls a function on a fresh copy of the page's macro.
bool CallMacroCopy(TDataPageBase* page, const QString& name, const TVarList& args, Variant& r,
                   const std::function<void(TMacro&)>& prepare = {}, const std::function<void(TMacro&)>& after = {})
{
    // A copy can be called even while the page's own macro is running, and its variables do not
    // disturb that one. Used for picks, which may open dialogs.
    if (!page->MacroLoaded())
        return false;
    std::unique_ptr<TMacro> m = page->CreateMacroCopy();
    if (!m || m->GetFuncEnter(name) <= 0)
        return false;
    if (prepare)
        prepare(*m);
    bool ok = false;
    try {
        ok = m->CallFunc(name, args, r);
    } catch (const std::exception&) {
        ok = false;
    }
    // Runs even when the call failed, so what it reads may be no more than the prepared value; the
    // returned flag tells whether it counts.
    if (after)
        after(*m);
    return ok;
}
}  // namespace

// The kinds are 1 for a list, 2 for a calendar and 3 for a dialog of the macro. Without a macro
// the answer is 0, which means no pick button.
int TGridTable::PickWinType(int Row, int Col)
{
    Variant r;
    return CallIdleMacro(this, QStringLiteral("PickWinType"), {Variant(Row), Variant(Col)}, r) ? int(r.ToInteger()) : 0;
}

bool TGridTable::EnabledPickList(int Row, int Col)
{
    Variant r;
    return CallIdleMacro(this, QStringLiteral("EnabledPickList"), {Variant(Row), Variant(Col)}, r) && r.ToBool();
}

// Fills Items from an array that the macro function fills: the array is created empty, its name is
// passed as the first argument, and its elements are read afterwards. Returns the number of items,
// 0 on any failure.
int TGridTable::GetPickItems(QStringList& Items, int Row, int Col)
{
    Items.clear();
    const QString name = QStringLiteral("GetPickItems");
    TMacro* m = Macro();
    // Checked here as well as in CallIdleMacro, because clearing the variable table must not
    // happen to a macro that is running.
    if (!MacroLoaded() || m->Runing() || m->GetFuncEnter(name) <= 0)
        return 0;
    m->ClearVarTable();
    m->AddArray(QStringLiteral("PickItems"), 0);
    Variant r;
    if (!CallIdleMacro(this, name, {Variant(QStringLiteral("PickItems")), Variant(Row), Variant(Col)}, r))
        return 0;
    if (TVarList* a = m->FindArray(QStringLiteral("PickItems")))
        for (const Variant& v : *a)
            Items << v.ToString();
    return int(Items.size());
}

bool TGridTable::PickedItem(const QString& Item, int num, int Row, int Col)
{
    Variant r;
    return CallMacroCopy(this, QStringLiteral("PickedItem"), {Variant(Item), Variant(num), Variant(Row), Variant(Col)},
                         r) &&
           r.ToBool();
}

bool TGridTable::PickDialogs(int Row, int Col, QString& ans)
{
    // The answer travels through a global variable of the macro copy, which is created empty
    // before the call and read after it. The function's own result only says whether the pick was
    // accepted.
    ans.clear();
    const QString var = QStringLiteral("PickDialogs_ret$");
    Variant r;
    const bool ok = CallMacroCopy(
        this, QStringLiteral("PickDialogs"), {Variant(Row), Variant(Col)}, r,
        [&](TMacro& m) { m.AddGloabVar(var, Variant(QString())); },
        [&](TMacro& m) { ans = m.GetGloabVar(var).ToString(); });
    return ok && r.ToBool();
}

QIcon TGridTable::PickGlyph(const QString& name)
{
    QPixmap pm(11, 11);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    if (name == u"DETAILBTN") {
        for (int x : {1, 5, 9})
            p.drawRect(x, 7, 2, 2);  // an ellipsis
    } else {
        p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(10, 3), QPoint(5, 8)}));  // a drop-down arrow
    }
    p.end();
    return QIcon(pm);
}

// Runs after every mouse press: decides whether the cell offers a pick and shows the button at its
// right end. An open pick window belongs to the cell before and is closed.
void TGridTable::UpdatePickButton(int row, int col)
{
    delete FPickWin;
    FPickWin = nullptr;
    if (!FSeleBtn)
        return;
    int kind = 0;
    if (!GetReadOnly()) {
        const int L = TransDisplayCol(col);
        kind = PickWinType(row, L);
        // A macro that only has EnabledPickList gets the plain list, kind 1.
        if ((kind < 1 || kind > 3) && EnabledPickList(row, L))
            kind = 1;
    }
    FCurPickWinType = kind;
    if (kind < 1 || kind > 3) {
        FSeleBtn->hide();
        return;
    }
    FPickRow = row;
    FPickCol = col;
    PlacePickWin();
    // The Tag holds the kind whose glyph is loaded and starts at -1, so the first use always draws
    // one. After that a new one is made only when the kind changes.
    if (FSeleBtn->property("Tag").toInt() != kind) {
        const QString glyph = kind == 3 ? QStringLiteral("DETAILBTN") : QStringLiteral("DRAGDOWN");
        FSeleBtn->setIcon(PickGlyph(glyph));
        FSeleBtn->setProperty("Glyph", glyph);
        FSeleBtn->setProperty("GlyphLoads", FSeleBtn->property("GlyphLoads").toInt() + 1);
        FSeleBtn->setProperty("Tag", kind);
    }
    FSeleBtn->show();
    FSeleBtn->raise();
}

// The button is tied to the current cell. Kind 3 runs the macro's dialog and is finished at once;
// the other kinds open a window that reports back later through PostPick.
void TGridTable::PickBtnClick()
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    const int row = g->Row(), col = g->Col();
    FPickCol = TransDisplayCol(col);
    delete FPickWin;
    FPickWin = nullptr;
    if (FCurPickWinType == 3) {
        FEditOldText = GetOrgData(row, col);
        QString text;
        if (PickDialogs(row, FPickCol, text)) {
            // The dialog only returns a text, so it is written here, whereas a list or calendar
            // pick is passed to the macro function PickedItem.
            UpdataCell(row, col, text);
            // Every accepted dialog pick is logged, as list and calendar picks are.
            AfterPostCell(row, FPickCol, text, FEditOldText);
        }
        return;
    }
    CreatePickWin(g, FPickWin);
    if (!FPickWin)
        return;
    PlacePickWin();
    FPickWin->show();
    FPickWin->raise();
    // The window needs the focus for the keyboard, and so that losing it closes the list through
    // PickWinExit.
    FPickWin->setFocus();
}

void TGridTable::DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl)
{
    CreateComponent<TListBox>(Grid, ctrl);
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    ctrl->setFont(f);
    ctrl->SetItemHeight(15);
    ctrl->setFrameShape(QFrame::Box);
}

namespace {
// The date a cell's text holds in the program's short date form, a time after it
// ignored; invalid when it holds none.
QDate CellDate(const QString& text)
{
    // Only the part before the first blank is used, so a time after the date does not spoil the
    // reading.
    const QString t = text.trimmed().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    return QDate::fromString(t, TFormatSettings().ShortDateFormat);
}
}  // namespace

void TGridTable::CreatePickWin(TDrawGrid* Grid, QWidget*& PickWin)
{
    // The window is placed in the grid's parent, so that it may reach beyond the edge of the grid.
    QWidget* parent = Grid->parentWidget() ? Grid->parentWidget() : Grid;
    if (FCurPickWinType == 2) {
        QCalendarWidget* cal = nullptr;
        CreateComponent<QCalendarWidget>(Grid, cal);
        cal->hide();
        cal->setParent(parent);
        cal->setWindowFlags(Qt::Widget);
        cal->adjustSize();
        cal->resize(cal->sizeHint());
        // It opens on the cell's date; on today when the cell holds none.
        if (const QDate d = CellDate(GetOrgData(Grid->Row(), Grid->Col())); d.isValid())
            cal->setSelectedDate(d);
        // The signal comes with a double click or Enter, so paging through months or a single
        // click does not post anything yet.
        QObject::connect(cal, &QCalendarWidget::activated, cal, [this](const QDate&) { CalendarPick(); });
        PickWin = cal;
        return;
    }
    TListBox* list = nullptr;
    DoCreatePickWindow(Grid, list);
    list->hide();
    list->setParent(parent);
    list->OnClick = [this](TListBox*) { ListPickClick(); };
    list->OnExit = [this](TListBox*) { PickWinExit(); };
    QStringList items;
    GetPickItems(items, Grid->Row(), FPickCol);
    list->SetItems(items);
    // Between 2 and 8 rows are shown; a longer list scrolls.
    const int rows = std::clamp(int(items.size()), 2, 8);
    const int colWidth = Grid->GetColWidths(Grid->Col());
    const QFontMetrics fm(list->font());
    int width = colWidth;
    // The widest item with a margin of 8 decides, plus 16 for the scroll bar when there are more
    // than 8 items. The result is at least the column's width and at most three times that, though
    // never under FPickListMinWidth: a column of 64 and a text of 250 give 258, cut to 192.
    for (const QString& item : items)
        width = std::max(width, fm.horizontalAdvance(item) + 8 + (items.size() > 8 ? 16 : 0));
    width = std::max(std::min(width, 3 * colWidth), FPickListMinWidth);
    list->resize(width, (list->ItemHeight() + 1) * rows + 2);
    list->setProperty("VisibleRows", rows);
    // The cell's present text is marked in the list; if it is not among the items, the index is -1
    // and nothing is marked.
    list->SetItemIndex(int(items.indexOf(GetOrgData(Grid->Row(), Grid->Col()))));
    PickWin = list;
}

// Places the button inside the right end of the current cell, in grid coordinates, and an open
// pick window next to the cell, in those of its parent.
void TGridTable::PlacePickWin()
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    const Types::TRect R = g->CellRect(g->Col(), g->Row());
    if (FSeleBtn)
        FSeleBtn->setGeometry(R.Right - FSeleBtn->width(), R.Top, FSeleBtn->width(), R.Bottom - R.Top);
    if (!FPickWin || !FPickWin->parentWidget())
        return;
    QWidget* parent = FPickWin->parentWidget();
    const QPoint tl = g->mapTo(parent, QPoint(R.Left, R.Top));
    const QPoint br = g->mapTo(parent, QPoint(R.Right, R.Bottom));
    const int w = FPickWin->width(), h = FPickWin->height();
    // A window that would reach past the right edge of the parent is aligned with the right edge
    // of the cell instead of the left.
    const int left = parent->width() < w + tl.x() ? br.x() - w : tl.x();
    // Below the cell if there is room, otherwise above. In a parent 300 high, with the cell from
    // 250 to 270 and a window of 100, the window goes to 250 - 100 - 1 = 149.
    int top = parent->height() < br.y() + h + 1 ? tl.y() - h - 1 : br.y();
    // Fitting neither below nor above the cell, it stays inside the form rather than
    // opening cut off at the form's top.
    if (top < 0)
        top = std::max(0, std::min(br.y(), parent->height() - h));
    FPickWin->move(std::max(0, left), top);
}

// Hides the pick window and posts what it offers (when it offers anything) into the current cell.
void TGridTable::PostPick(const std::function<bool(QString& Text, int& Index)>& Choice)
{
    // Choice fills in text and index and returns false when nothing was chosen; then the window
    // only closes and the grid gets the focus back.
    TDrawGrid* g = FShowGrid;
    if (!g || !FPickWin)
        return;
    const int row = g->Row(), col = g->Col();
    const int L = TransDisplayCol(col);
    // The window is hidden and not deleted, since this code is called from one of its own events.
    // It is freed when the button is updated or clicked the next time.
    FPickWin->hide();
    FEditOldText = GetOrgData(row, col);
    QString text;
    int index = 0;
    if (Choice(text, index)) {
        // The text reaches the cell through the macro function, which gets the chosen text, its
        // index, the row and the field ID. The change is then logged like a typed one.
        PickedItem(text, index, row, L);
        AfterPostCell(row, L, text, FEditOldText);
    }
    g->setFocus();
}

void TGridTable::ListPickClick()
{
    if (auto* list = dynamic_cast<TListBox*>(FPickWin))
        PostPick([list](QString& text, int& index) {
            index = list->ItemIndex();
            if (index < 0)
                return false;
            text = list->item(index)->text();
            return true;
        });
}

void TGridTable::CalendarPick()
{
    if (auto* cal = dynamic_cast<QCalendarWidget*>(FPickWin))
        PostPick([cal](QString& text, int& index) {
            text = cal->selectedDate().toString(TFormatSettings().ShortDateFormat);
            index = 0;
            return true;
        });
}

void TGridTable::PickWinExit()
{
    if (FPickWin)
        FPickWin->hide();
}

// ------------------------------------------------------------ hints

QString TGridTable::OnGetHintsStr(int Row, int col)
{
    // With the default style the macro is not asked, and the empty answer makes OnHintCheck turn
    // to the change log or the memo.
    if (FHintStyle == hsDefault)
        return {};
    Variant r;
    return CallIdleMacro(this, QStringLiteral("GETHINTS"), {Variant(Row), Variant(col)}, r) ? r.ToString() : QString();
}

void TGridTable::OnHintCheck(QWidget*, int X, int Y, QString& HintStr, int32_t& ShowID)
{
    if (FHintStyle == hsDisable) {
        ShowID = 0;
        return;
    }
    int ARow = -1, ACol = -1;
    CellUnder(X, Y, ARow, ACol);
    // The text is fetched only when the caller passes an ID of 0. The sources are tried in order:
    // the macro, then the change log while amendments are on, otherwise the cell's memo.
    if (ShowID == 0) {
        try {
            const int L = TransDisplayCol(ACol);
            HintStr = OnGetHintsStr(ARow, L);
            if (HintStr.isEmpty()) {
                if (InAmendment()) {
                    HintStr = GetAmendmentText(ARow, L);
                } else {
                    QString memo;
                    HintStr = GetMemoText(ARow, L, memo) == 0 ? memo : QString();
                }
            }
        } catch (const std::exception&) {
            // An error while the text is fetched only means that no hint is shown.
            HintStr.clear();
        }
    }
    // The ID tells whether the pointer is still on the same thing: a row, a column or a single
    // cell, depending on the style. With an unchanged ID the hint can stay as it is.
    switch (FHintStyle) {
    case hsRow:
        ShowID = ARow + 1;
        break;
    case hsCol:
        ShowID = ACol + 1;
        break;
    default:
        // Row in the upper and column plus one in the lower 16 bits: row 3, column 4 gives 3 *
        // 65536 + 5 = 196613. The casts to 16 bits keep a row or column of -1 from spilling into
        // the other half.
        ShowID = int32_t((uint32_t(uint16_t(ARow)) << 16) | uint16_t(ACol + 1));
        break;
    }
}

// ------------------------------------------------------------ cell memos

int TGridTable::GetMemoKey(int row, int col, GUID& id, int& index)
{
    index = col;
    TDataPacket* p = GetCellPacket(row, col, index);
    if (!p)
        return -4;
    if (!p->HasUniqID() || !GetMemoManager())
        return -5;
    id = *p->PUniqID();
    return 0;
}

// Gets a text from a memo page. The page is first asked by message, 7 for its answer text, 8 for
// its source text and 9 for other expressions; if it does not answer, the expression is evaluated
// on it. Returns -6 when that fails too.
int TGridTable::GetMemoTableText(TDataPageBase* table, const QString& expr, QString& text)
{
    table->SetParentDoc(ParentDoc());
    TDocMessage m;
    m.msg = expr.isEmpty() || expr.compare(QLatin1String("GetAnsText()"), Qt::CaseInsensitive) == 0   ? 7
            : expr.compare(QLatin1String("GetSouText()"), Qt::CaseInsensitive) == 0 ? 8
                                                                                     : 9;
    table->SendMsgToTable(table, m);
    // A p1 other than 0 means that the page has answered the message itself and put the text into
    // sp1.
    if (m.p1 != 0) {
        text = m.sp1;
        return 0;
    }
    Variant v;
    if (table->GetExpValueEx(expr.isEmpty() ? QStringLiteral("GetAnsText()") : expr, v) != 0)
        return -6;
    text = v.ToString();
    return 0;
}

namespace {
// Loads the memo page stored under (id, index); null when there is none or it is no table page.
std::unique_ptr<TBaseTable> LoadMemoPage(IMemoManager* m, const GUID& id, int index, int& result)
{
    TObject* o = nullptr;
    int32_t format = 0;
    try {
        result = m->ReadObject(id, index, format, o);
    } catch (const std::exception&) {
        result = IMemoManager::NotFound;
        o = nullptr;
    }
    // Takes over the object at once, so that one which is no table page is freed on return. The
    // ownership is passed on only after the type has been checked.
    std::unique_ptr<TObject> owned(o);
    if (result != 0 || !dynamic_cast<TBaseTable*>(o))
        return nullptr;
    owned.release();
    return std::unique_ptr<TBaseTable>(static_cast<TBaseTable*>(o));
}
}  // namespace

int TGridTable::LoadMemoText(TDataPacket* packet, int index, const QString& expr, QString& text)
{
    IMemoManager* m = GetMemoManager();
    if (!packet || !packet->HasUniqID() || !m)
        return -5;
    int result = 0;
    std::unique_ptr<TBaseTable> page = LoadMemoPage(m, *packet->PUniqID(), index, result);
    // The store may report success and still deliver no table page; that case becomes NotFound, so
    // that 0 keeps meaning that a text was read.
    if (!page)
        return result != 0 ? result : IMemoManager::NotFound;
    return GetMemoTableText(page.get(), expr, text);
}

// An empty expression asks for the memo's answer text, GetMemoText for its source text.
int TGridTable::GetMemoValue(int row, int col, QString& text) { return GetMemoExp(row, col, QString(), text); }

int TGridTable::GetMemoText(int row, int col, QString& text)
{
    return GetMemoExp(row, col, QStringLiteral("GetSouText()"), text);
}

int TGridTable::GetMemoExp(int row, int col, const QString& expr, QString& text)
{
    int index = col;
    TDataPacket* p = GetCellPacket(row, col, index);
    return p ? LoadMemoText(p, index, expr, text) : -5;
}

// Opens the memo of a cell, or a new one, in the dialog, stores it and offers its answer text to
// the cell. Returns 0 on success, -9 when the dialog was not accepted, -4 without a record and -5
// without a store.
int TGridTable::EditCellMemo(int row, int col, const TClassInfo* TableClass, bool)
{
    const int L = TransDisplayCol(col);
    int index = L;
    TDataPacket* packet = GetCellPacket(row, L, index);
    if (!packet)
        return -4;
    IMemoManager* m = GetMemoManager();
    if (!m)
        return -5;
    std::unique_ptr<TBaseTable> page;
    if (packet->HasUniqID()) {
        int loadResult = 0;
        page = LoadMemoPage(m, *packet->PUniqID(), index, loadResult);
        if (page)
            page->SetParentDoc(ParentDoc());
    }
    // Remembered before the dialog, because the table pointer may be set by it when a new memo is
    // created.
    const bool loaded = page != nullptr;
    TBaseTable* table = page.release();
    int result = -4;
    struct TCleanup {
        // Held by reference, so the page that is freed is the one the pointer names at the end,
        // including one the dialog has created.
        TBaseTable*& Table;
        ~TCleanup()
        {
            delete Table;
            FreeMemoDlg();
        }
    } cleanup{table};
    if (!EditMemoTable(table, ParentDoc(), TableClass))
        return -9;
    // A record gets its ID only now, after the dialog was accepted, so that leaving the dialog
    // does not mark the record.
    const GUID id = loaded ? *packet->PUniqID() : packet->UniqID();
    result = m->WriteObject(id, index, 0, table);
    if (result == 0) {
        QString text;
        result = GetMemoTableText(table, QString(), text);
        if (result == 0 && CanEditCell(row, col)) {
            const QString old = GetOrgData(row, col);
            // An empty cell takes the text without a question, a filled one only after
            // confirmation. Declining still keeps the memo, which has been stored already.
            if (old.isEmpty() || PromptMessageBox(QStringLiteral("单元格有数据，是否替换?"), QStringLiteral("提示"),
                                                  MB_YESNO | MB_ICONWARNING) == IDYES) {
                UpdataCell(row, col, text);
                AfterPostCell(row, L, text, old);
            }
        }
    }
    if (result == 0)
        DataChanged(row, col);
    return result;
}

namespace {
// Deletes the entry of one store; the record's identity goes once no store holds anything under it.
int DeleteCellEntry(TGridTable* page, IMemoManager* m, int row, int col)
{
    int index = col;
    TDataPacket* p = page->GetCellPacket(row, col, index);
    if (!p || !p->HasUniqID() || !m)
        return -5;
    // The ID is copied, because the packet's own one may be removed below while the copy is still
    // in use.
    const GUID id = *p->PUniqID();
    const int result = m->DeleteMemo(id, index);
    // A missing store holds nothing.
    bool held = false;
    // Memos, attributes and change logs share the record's ID, so all three stores are asked
    // before it is removed; otherwise entries in another store could no longer be found.
    for (IMemoManager* s : {page->GetMemoManager(), page->GetAttribManager(), page->GetModifyManager()})
        held = held || (s && s->HasMemos(id));
    if (!held)
        p->SetPUniqID(nullptr);
    if (result == 0)
        page->DataChanged(row, col);
    return result;
}
}  // namespace

int TGridTable::DeleteCellMemo(int row, int col) { return DeleteCellEntry(this, GetMemoManager(), row, col); }

int TGridTable::DeleteCellModify(int row, int col) { return DeleteCellEntry(this, GetModifyManager(), row, col); }

void TGridTable::RemoveMemoMenu(QMenu* Menu)
{
    // A copy of the list, run through from the end, so that taking out actions does not disturb
    // the loop. Submenus of an action go with it.
    const QList<QAction*> items = Menu->actions();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const int tag = items[i]->data().toInt();
        if (tag == tagMemoSep || tag == tagEditMemo || tag == tagAddMemo || tag == tagDeleteMemo ||
            tag == tagDeleteModify) {
            Menu->removeAction(items[i]);
            delete items[i];
        }
    }
}

// Prepares the memo entries each time the menu opens: they are added once, recognised later by the
// tag of the edit entry, and then enabled to suit the current cell.
void TGridTable::BeforeMenuPopup(QMenu* Menu)
{
    if (!Menu || !GetMemoManager())
        return;
    QAction* edit = nullptr;
    for (QAction* a : Menu->actions())
        if (a->data().toInt() == tagEditMemo)
            edit = a;
    if (!edit) {
        AddMenuItem(Menu, tagMemoSep, QStringLiteral("-"), true)->setSeparator(true);
        AddMenuItem(Menu, tagEditMemo, QStringLiteral("修改备注"), true);
        QAction* add = AddMenuItem(Menu, tagAddMemo, QStringLiteral("添加备注"), true);
        AddMenuItem(Menu, tagDeleteMemo, QStringLiteral("删除备注"), true);
        AddMenuItem(Menu, tagDeleteModify, QStringLiteral("删除修订"), true);
        QList<const TClassInfo*> classes;
        QList<int32_t> ids;
        ObjManager().GetClassListEx(TBaseTable::StaticClass(), classes, ids, 4);
        for (qsizetype i = 0; i < classes.size(); ++i) {
            // An object of each class is created for a moment only to ask for its readable name;
            // the class name serves for those that are no data page.
            std::unique_ptr<TObject> probe(classes[i]->Create());
            auto* t = dynamic_cast<TDataPageBase*>(probe.get());
            QAction* sub = AddSubMenuItem(add, ids[i], t ? t->TableTypeName() : classes[i]->ClassName, true);
            // The property marks entries whose number is a class ID and not one of the menu tags.
            // PopMenuClick checks it first, as the two kinds of number could coincide.
            sub->setProperty("MemoClass", true);
        }
    }
    for (int tag : {int(tagMemoSep), int(tagEditMemo), int(tagAddMemo), int(tagDeleteMemo), int(tagDeleteModify)})
        VisibleMenuItem(tag, true);
    const int row = FShowGrid ? FShowGrid->Row() : FCurRow;
    const int L = TransDisplayCol(FShowGrid ? FShowGrid->Col() : FCurCol);
    GUID id;
    int index = 0;
    const int k = GetMemoKey(row, L, id, index);
    bool canEdit = false, canAdd = false;
    // The store exists here, so -5 can only mean that the record has no ID yet: there is nothing
    // to edit, but a memo can be added. With -4 there is no record and both stay off.
    if (k == -5) {
        canAdd = true;
    } else if (k == 0) {
        int32_t format = 0;
        const bool has = GetMemoManager()->GetFormat(id, index, format) == 0;
        canEdit = has;
        canAdd = !has;
    }
    EnabledMenuItem(tagEditMemo, canEdit);
    EnabledMenuItem(tagDeleteMemo, canEdit);
    EnabledMenuItem(tagAddMemo, canAdd);
    EnabledMenuItem(tagDeleteModify, GetAmendmentCount(row, L) > 0);
}

void TGridTable::PopMenuClick(QAction* Item)
{
    TDrawGrid* g = FShowGrid;
    const int row = g ? g->Row() : FCurRow;
    const int col = g ? g->Col() : FCurCol;
    const int tag = Item ? Item->data().toInt() : 0;
    // A class entry creates a memo of that class. The ID is looked up again and the class checked
    // to be a table page before it is used.
    if (Item && Item->property("MemoClass").toBool()) {
        const TClassInfo* c = ObjManager().GetByID(tag);
        if (c && c->InheritsFrom(TBaseTable::StaticClass()) && EditCellMemo(row, col, c, true) == 0)
            RefreshRow(row);
        return;
    }
    switch (tag) {
    case tagEditMemo:
    case tagAddMemo:
        if (EditCellMemo(row, col, nullptr, false) == 0)
            RefreshRow(row);
        break;
    case tagDeleteMemo:
        // Asked first, since a deleted memo cannot be brought back.
        if (PromptMessageBox(QStringLiteral("删除后不能恢复，是否删除?"), QStringLiteral("删除备注"),
                             MB_YESNO | MB_ICONWARNING) == IDYES)
            DeleteCellMemo(row, TransDisplayCol(col));
        break;
    case tagDeleteModify:
        if (DeleteCellModify(row, TransDisplayCol(col)) == 0)
            RefreshRow(row);
        break;
    default:
        // Entries that are not about memos belong to the base page.
        TBaseTable::PopMenuClick(Item);
    }
}
