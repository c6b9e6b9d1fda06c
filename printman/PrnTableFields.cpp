// The column definitions and header cells of an expanded report, in their
// own unit: see TPrnDefs.
#include "PrintCells.h"
#include "StreamUtils.h"

#include <QString>

#include <memory>
#include <vector>

class TStream;

namespace prnpage {

// Owns the fields and cells. Other units handle it through the functions below, without needing
// the type's definition.
struct TPrnDefs {
    std::vector<std::unique_ptr<TDataField>> FFields;
    std::vector<std::unique_ptr<TTableCell>> FCells;
};

// Lets a smart pointer in another unit free the object, since delete needs the complete type.
struct TPrnDefsDeleter {
    void operator()(TPrnDefs* d) const;
};
TPrnDefs* NewPrnDefs();
void SavePrnDefs(TPrnDefs& d, TStream& s);
void LoadPrnDefs(TPrnDefs& d, TStream& s);
void AssignPrnDefs(TPrnDefs& d, const TPrnDefs& from);
void ClearPrnDefs(TPrnDefs& d);
int PrnDefsFieldCount(const TPrnDefs& d);
int PrnDefsFieldWidth(const TPrnDefs& d, int j);
void AddPrnDefsField(TPrnDefs& d, const QString& name, int width, int align);

void TPrnDefsDeleter::operator()(TPrnDefs* d) const { delete d; }
TPrnDefs* NewPrnDefs() { return new TPrnDefs; }

namespace {
// Each item takes at least one byte, so a count above the bytes left cannot be right: 1000 with 40
// bytes to go throws before anything is allocated.
int32_t ReadCount(TStream& s)
{
    const int32_t n = ReadStreamInteger(s);
    if (n < 0 || n > s.Size() - s.Position())
        throw EReadError(QString::fromUtf8("数量超出数据：%1").arg(n));
    return n;
}
}  // namespace

// Fields come before cells, each list led by its count; LoadPrnDefs depends on this order.
void SavePrnDefs(TPrnDefs& d, TStream& s)
{
    WriteStreamInteger(s, int32_t(d.FFields.size()));
    for (auto& f : d.FFields)
        f->SaveToStream(s);
    WriteStreamInteger(s, int32_t(d.FCells.size()));
    for (auto& c : d.FCells)
        c->SaveToStream(s);
}

void LoadPrnDefs(TPrnDefs& d, TStream& s)
{
    d.FFields.clear();
    for (int32_t i = 0, n = ReadCount(s); i < n; ++i) {
        auto f = std::make_unique<TDataField>();
        f->LoadFromStream(s);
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
    // Without this test, assigning an object to itself would empty the lists before they are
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
        // Set in addition to what the cell's AssignFrom takes over.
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

// An index outside the list gives width 0 and no error.
int PrnDefsFieldWidth(const TPrnDefs& d, int j)
{
    return j >= 0 && j < int(d.FFields.size()) ? d.FFields[size_t(j)]->FWidth : 0;
}

void AddPrnDefsField(TPrnDefs& d, const QString& name, int width, int align)
{
    // The new column starts where the existing ones end: after widths 50 and 30 its FLeft is 80.
    auto f = std::make_unique<TDataField>();
    f->Name = name;
    f->FLeft = 0;
    for (auto& x : d.FFields)
        f->FLeft += x->FWidth;
    f->FWidth = width;
    // A number outside the range of TFieldAlign falls back to left.
    f->Align = align >= ftLeft && align <= ftBottom ? TFieldAlign(align) : ftLeft;
    d.FFields.push_back(std::move(f));
}

}  // namespace prnpage
