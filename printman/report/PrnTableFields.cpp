// The column definitions and header cells of an expanded report, in their
// own unit: see TPrnDefs.
#include "PrintCells.h"
#include "PrnDefs.h"
#include "StreamUtils.h"

#include <QString>

#include <memory>
#include <vector>

using namespace pcell;

class TStream;

namespace prnpage {

// Entries are addressed by position. The functions below add at the end, and combining hides cells
// instead of erasing them, so an index handed out stays good until the lists are cleared, loaded
// or assigned. The entries are held by pointer, so a TTableCell* taken before a push_back still
// points to its cell afterwards.
struct TPrnDefs {
    std::vector<std::unique_ptr<TDataField>> FFields;
    std::vector<std::unique_ptr<TTableCell>> FCells;
};

// The delete stands where TPrnDefs is a complete type, so both lists are destroyed with it.
void TPrnDefsDeleter::operator()(TPrnDefs* d) const { delete d; }
TPrnDefs* NewPrnDefs() { return new TPrnDefs; }

namespace {
// Checks a count against the bytes left behind it before a loop relies on it: with 10 bytes left,
// 10 passes and 11 throws, as does a negative number.
int32_t ReadCount(TStream& s)
{
    const int32_t n = ReadStreamInteger(s);
    if (n < 0 || n > s.Size() - s.Position())
        throw EReadError(QString::fromUtf8("数量超出数据：%1").arg(n));
    return n;
}
}  // namespace

// LoadPrnDefs reads in this same order, each list behind its count, so a change of layout has to
// be made in both.
void SavePrnDefs(TPrnDefs& d, TStream& s)
{
    WriteStreamInteger(s, int32_t(d.FFields.size()));
    for (auto& f : d.FFields)
        f->SaveToStream(s);
    WriteStreamInteger(s, int32_t(d.FCells.size()));
    for (auto& c : d.FCells)
        c->SaveToStream(s);
}

// Replaces what d holds; a throw part way leaves the entries read up to then.
void LoadPrnDefs(TPrnDefs& d, TStream& s)
{
    d.FFields.clear();
    for (int32_t i = 0, n = ReadCount(s); i < n; ++i) {
        auto f = std::make_unique<TDataField>();
        f->LoadFromStream(s);
        // An entry joins the list after it was read whole; one whose read throws is freed by its
        // unique_ptr.
        d.FFields.push_back(std::move(f));
    }
    d.FCells.clear();
    for (int32_t i = 0, n = ReadCount(s); i < n; ++i) {
        auto c = std::make_unique<TTableCell>();
        c->LoadFromStream(s);
        d.FCells.push_back(std::move(c));
    }
}

void AssignPrnDefs(TPrnDefs& d, const TPrnDefs& from)
{
    // With the same object on both sides, the clear below would empty the source before it is
    // copied.
    if (&d == &from)
        return;
    d.FFields.clear();
    for (auto& f : from.FFields) {
        auto x = std::make_unique<TDataField>();
        x->AssignFrom(f.get());
        d.FFields.push_back(std::move(x));
    }
    d.FCells.clear();
    for (auto& c : from.FCells) {
        auto x = std::make_unique<TTableCell>();
        x->AssignFrom(c.get());
        // Set explicitly, so the copy has the source's text whatever AssignFrom carries over.
        x->text = c->text;
        d.FCells.push_back(std::move(x));
    }
}

void ClearPrnDefs(TPrnDefs& d)
{
    d.FFields.clear();
    d.FCells.clear();
}

int PrnDefsFieldCount(const TPrnDefs& d) { return int(d.FFields.size()); }

int PrnDefsFieldWidth(const TPrnDefs& d, int j)
{
    return j >= 0 && j < int(d.FFields.size()) ? d.FFields[size_t(j)]->FWidth : 0;
}

void AddPrnDefsField(TPrnDefs& d, const QString& name, int width, int align)
{
    auto f = std::make_unique<TDataField>();
    f->Name = name;
    // The new field starts where the widths so far end: after fields of 50 and 30 it gets 80, and
    // a first field gets 0.
    f->FLeft = 0;
    for (auto& x : d.FFields)
        f->FLeft += x->FWidth;
    f->FWidth = width;
    // A number outside ftLeft to ftBottom becomes ftLeft instead of an enum value that does not
    // exist.
    f->Align = align >= ftLeft && align <= ftBottom ? TFieldAlign(align) : ftLeft;
    d.FFields.push_back(std::move(f));
}

namespace {

// Case does not matter; an empty string or a letter other than M and R gives left.
TFieldAlign LetterAlign(const QString& a)
{
    const QString u = a.toUpper();
    return u == QLatin1String("M") ? ftMid : u == QLatin1String("R") ? ftRight : ftLeft;
}

// An empty list is refused too, so callers may use front() and back() afterwards. Order, adjacency
// and repeats are not checked.
bool ValidCells(const TPrnDefs& d, const std::vector<int>& cells)
{
    for (int c : cells) {
        if (c < 0 || c >= int(d.FCells.size()))
            return false;
    }
    return !cells.empty();
}

}  // namespace

// Hidden cells are copied as well, with Visible false, so a position in the result is the index
// the editing functions take.
std::vector<TPrnHeaderCell> PrnDefsCells(const TPrnDefs& d)
{
    std::vector<TPrnHeaderCell> out;
    for (auto& c : d.FCells) {
        TPrnHeaderCell h;
        h.Left = c->fleft;
        h.Top = c->ftop;
        h.Width = c->fwidth;
        h.Height = c->fheight;
        h.BTop = c->bdtTop;
        h.BLeft = c->bdtLeft;
        h.BBottom = c->bdtBottom;
        h.BRight = c->bdtRight;
        h.Align = c->Align;
        h.Text = c->text;
        h.FontName = c->FontName;
        h.Visible = c->Visible;
        out.push_back(h);
    }
    return out;
}

int PrnDefsCellCount(const TPrnDefs& d) { return int(d.FCells.size()); }

int PrnDefsFieldAlign(const TPrnDefs& d, int j)
{
    return j >= 0 && j < int(d.FFields.size()) ? int(d.FFields[size_t(j)]->Align) : 0;
}

void AddPrnDefsFieldCell(TPrnDefs& d, int num, int width, const QString& align, int kind, const QString& caption,
                         int left, int height)
{
    auto c = std::make_unique<TTableCell>();
    c->fleft = left;
    c->ftop = 0;
    c->fwidth = width;
    c->fheight = height;
    c->SetCaption(caption);
    // Other kinds keep the borders a new cell starts with.
    if (kind == 1)
        c->SetBound(btDouble, btNone, btDouble, btNone);
    else if (kind == 2)
        c->SetBound(btDouble, btNone, btSingle, btDouble);
    d.FCells.push_back(std::move(c));
    auto f = std::make_unique<TDataField>();
    f->FLeft = left;
    f->FWidth = width;
    f->Align = LetterAlign(align);
    f->FNum = num;
    d.FFields.push_back(std::move(f));
}

// Puts a common heading above a run of cells and returns its index, or -1 for a bad list. The
// cells give up height at their top: two cells at top 0, 60 high, 50 and 30 wide, joined with
// height 20, move to top 20 with height 40, and the new cell is 80 wide and 20 high. The list runs
// from left to right, since its last cell gives the right border.
int JoinPrnDefsCells(TPrnDefs& d, const std::vector<int>& cells, int height, const QString& caption)
{
    if (!ValidCells(d, cells))
        return -1;
    TTableCell* first = d.FCells[size_t(cells.front())].get();
    auto c = std::make_unique<TTableCell>();
    // Copied before the loop lowers the first cell, so the heading takes the position from before
    // the shift.
    c->AssignFrom(first);
    c->bdtRight = d.FCells[size_t(cells.back())]->bdtRight;
    c->fheight = height;
    int width = 0;
    for (int n : cells) {
        TTableCell* x = d.FCells[size_t(n)].get();
        width += x->fwidth;
        x->ftop += height;
        x->fheight -= height;
        x->bdtTop = btSingle;
        x->bdtBottom = btNone;
    }
    c->fwidth = width;
    c->SetCaption(caption);
    d.FCells.push_back(std::move(c));
    return int(d.FCells.size()) - 1;
}

// Widens the first cell over the others and returns its index: widths 50 and 30 become 80 and 0.
// The others stay in the list, hidden, so later indexes do not shift.
int CombinePrnDefsCells(TPrnDefs& d, const std::vector<int>& cells)
{
    if (!ValidCells(d, cells))
        return -1;
    TTableCell* first = d.FCells[size_t(cells.front())].get();
    for (size_t i = 1; i < cells.size(); ++i) {
        TTableCell* x = d.FCells[size_t(cells[i])].get();
        first->fwidth += x->fwidth;
        x->Visible = false;
        // With width 0 a hidden cell adds nothing if it is joined or combined again.
        x->fwidth = 0;
    }
    first->bdtRight = d.FCells[size_t(cells.back())]->bdtRight;
    return cells.front();
}

// Works as JoinPrnDefsCells does for one cell: the new cell takes the upper part and the old one
// keeps the rest below. The copy has to come before x is moved.
int SplitPrnDefsCell(TPrnDefs& d, int c, int height, const QString& caption)
{
    if (!ValidCells(d, {c}))
        return -1;
    TTableCell* x = d.FCells[size_t(c)].get();
    auto n = std::make_unique<TTableCell>();
    n->AssignFrom(x);
    n->fheight = height;
    n->SetCaption(caption);
    x->ftop += height;
    x->fheight -= height;
    x->bdtTop = btSingle;
    x->bdtBottom = btNone;
    d.FCells.push_back(std::move(n));
    return int(d.FCells.size()) - 1;
}

bool SetPrnDefsCell(TPrnDefs& d, int c, const QString& text)
{
    if (!ValidCells(d, {c}))
        return false;
    d.FCells[size_t(c)]->SetCaption(text);
    return true;
}

bool SetPrnDefsCellBound(TPrnDefs& d, int c, const QString& letters)
{
    if (!ValidCells(d, {c}))
        return false;
    d.FCells[size_t(c)]->SetBoundS(letters);
    return true;
}

bool SetPrnDefsCellStyle(TPrnDefs& d, int c, const QString& align, const QString* fontName, const int* fontSize)
{
    if (!ValidCells(d, {c}))
        return false;
    TTableCell* x = d.FCells[size_t(c)].get();
    const QString a = align.toUpper();
    // Here the fallback is the middle, while LetterAlign falls back to left. The alignment is set
    // on every successful call; a null or empty font name or a null size keeps the old value.
    x->Align = a == QLatin1String("L") ? ftLeft : a == QLatin1String("R") ? ftRight : ftMid;
    if (fontName && !fontName->isEmpty())
        x->FontName = *fontName;
    if (fontSize)
        x->FontSize = *fontSize;
    return true;
}

int AppendPrnDefsCell(TPrnDefs& d, int top, int left, int width, int height, const QString& caption)
{
    TTableCell* c = TTableCell::CreateCell(left, top, width, height, caption);
    c->Align = ftLeft;
    // The list takes over the raw pointer and frees the cell from here on.
    d.FCells.emplace_back(c);
    return int(d.FCells.size()) - 1;
}

void SetPrnDefsHeights(TPrnDefs& d, int h)
{
    for (auto& c : d.FCells)
        c->fheight = h;
}

// Returns the former alignment as a letter that can be passed back in to restore it; an alignment
// other than middle or right reads as "L". An empty result means n was out of range and nothing
// changed.
QString SetPrnDefsFieldAlign(TPrnDefs& d, int n, const QString& align)
{
    if (n < 0 || n >= int(d.FFields.size()))
        return {};
    TDataField* f = d.FFields[size_t(n)].get();
    const QString old = f->Align == ftMid ? QStringLiteral("M") : f->Align == ftRight ? QStringLiteral("R")
                                                                                      : QStringLiteral("L");
    f->Align = LetterAlign(align);
    return old;
}

int SetPrnDefsFieldWidth(TPrnDefs& d, int n, int w)
{
    // A width of zero or less is refused like a bad index: the result is 0 and the field stays as
    // it was.
    if (n < 0 || n >= int(d.FFields.size()) || w <= 0)
        return 0;
    const int old = d.FFields[size_t(n)]->FWidth;
    d.FFields[size_t(n)]->FWidth = w;
    return old;
}

}  // namespace prnpage
