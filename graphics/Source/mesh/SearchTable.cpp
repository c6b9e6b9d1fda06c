/*
 * Keeps records or owned objects in contiguous arrays ordered by a caller's comparison. A search
 * yields either the matching position or the insertion point, which the caller hands to the
 * insert; the insert checks only the range, so order depends on the caller passing that position.
 * Both tables share one binary search and one growth rule. They differ in ownership: one copies
 * raw bytes, the other holds pointers and deletes the objects.
 */
#include "SearchTable.h"

#include "GeoMath.h"
#include "InterfaceBase.h"

#include <cstring>

namespace {

void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (SearchTable)"));
}

// The shared binary search; cmp(i) compares the key with entry i.
template <class F>
bool BinarySearch(int Count, F cmp, int& Pos)
{
    int lo = 0, hi = Count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (cmp(mid) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Only an empty table gets here, with hi at -1; the first item belongs at 0.
    if (lo != hi) {
        Pos = 0;
        return false;
    }
    switch (cmp(lo)) {
    case 0:
        Pos = lo;
        return true;
    case -1:
        Pos = lo;
        return false;
    case 1:
        Pos = lo + 1;
        return false;
    default:
        return false;
    }
}

// Saturates at INT32_MAX, since doubling a larger count would overflow int.
int Doubled(int count)
{
    return count > INT32_MAX / 2 ? INT32_MAX : count * 2;
}

}  // namespace

// ---------------------------------------------------------------- records

TLinearStructTable::TLinearStructTable(int ItemSize, int InitCapacity, TCmpFunc CmpFunc, TClearProc ClearProc)
    : FItemSize(ItemSize), FInitCapacity(InitCapacity), FCmpFunc(CmpFunc), FClearProc(ClearProc)
{
    Check(ItemSize > 0 && InitCapacity >= 0);
    Resize(InitCapacity);
}

TLinearStructTable::~TLinearStructTable()
{
    // A clear procedure that raises must not escape a destructor.
    try {
        Clear();
    } catch (...) {
    }
}

// Changes storage only; FCount is left to the caller. The size is computed in size_t because
// capacity times item size may exceed int.
void TLinearStructTable::Resize(int NewCapacity)
{
    FTable.resize(static_cast<size_t>(NewCapacity) * FItemSize);
    FCapacity = NewCapacity;
}

// The clear procedure must see the records before their storage is dropped. The capacity returns
// to the current FInitCapacity, which may have been changed since construction.
void TLinearStructTable::Clear()
{
    if (FClearProc)
        for (int i = 0; i < FCount; ++i)
            FClearProc(GetItem(i));
    FCount = 0;
    FTable.clear();
    Resize(FInitCapacity);
}

bool TLinearStructTable::Search(const void* Item, int& Pos) const
{
    return BinarySearch(FCount, [&](int i) { return FCmpFunc(Item, GetItem(i)); }, Pos);
}

// Records are moved as raw bytes, so they must be of a kind that survives memcpy.
void TLinearStructTable::Insert(const void* Item, int Pos)
{
    Check(Pos >= 0 && Pos <= FCount);
    // Item may lie in the storage that growing moves.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(Item),
                                    static_cast<const unsigned char*>(Item) + FItemSize);
    ++FCount;
    // Growth happens when the new count reaches the capacity, not when it passes it: with capacity
    // 4 the fourth insert resizes to 8. An initial capacity of 0 works too, the first insert
    // making it 2.
    if (FCount >= FCapacity)
        Resize(Doubled(FCount));
    unsigned char* base = FTable.data();
    // FCount already includes the new record, so FCount - 1 - Pos old ones move up; the ranges
    // overlap, hence memmove.
    std::memmove(base + static_cast<size_t>(Pos + 1) * FItemSize, base + static_cast<size_t>(Pos) * FItemSize,
                 static_cast<size_t>(FCount - 1 - Pos) * FItemSize);
    std::memcpy(base + static_cast<size_t>(Pos) * FItemSize, copy.data(), FItemSize);
}

void TLinearStructTable::Delete(int Pos)
{
    Check(Pos >= 0 && Pos < FCount);
    unsigned char* base = FTable.data();
    std::memmove(base + static_cast<size_t>(Pos) * FItemSize, base + static_cast<size_t>(Pos + 1) * FItemSize,
                 static_cast<size_t>(FCount - 1 - Pos) * FItemSize);
    --FCount;
}

void TLinearStructTable::CopyValue(void* Item, int Pos) const
{
    Check(Pos >= 0 && Pos < FCount);
    std::memcpy(Item, GetItem(Pos), FItemSize);
}

// The order is not checked again, so the new record must sort into the same place as the old one.
void TLinearStructTable::AssignFrom(int Pos, const void* Item)
{
    Check(Pos >= 0 && Pos < FCount);
    std::memcpy(GetItem(Pos), Item, FItemSize);
}

// The pointer leads into the table's own storage and is good only until an insert, a clear or a
// capacity change moves it; an insert or delete may also put another record there.
void* TLinearStructTable::Get(const void* Item)
{
    int pos = 0;
    return Search(Item, pos) ? GetItem(pos) : nullptr;
}

// The index is not checked here, so callers must keep it within 0..Count - 1.
void* TLinearStructTable::GetItem(int index)
{
    return FTable.data() + static_cast<size_t>(index) * FItemSize;
}

const void* TLinearStructTable::GetItem(int index) const
{
    return FTable.data() + static_cast<size_t>(index) * FItemSize;
}

void TLinearStructTable::Traverse(TTableVisitor& Visitor)
{
    for (int i = 0; i < FCount; ++i)
        Visitor.Visit(GetItem(i));
}

// The spare room takes three inserts; the fourth reaches the capacity and grows the table.
void TLinearStructTable::AjustMemory()
{
    Resize(FCount + 4);
}

// ---------------------------------------------------------------- objects

TLinearObjectTable::TLinearObjectTable(int InitCapacity, TCmpFunc CmpFunc) : FCmpFunc(CmpFunc)
{
    Check(InitCapacity >= 0);
    FTable.assign(InitCapacity, nullptr);
    FCapacity = InitCapacity;
}

TLinearObjectTable::~TLinearObjectTable()
{
    FreeAll();
}

void TLinearObjectTable::FreeAll()
{
    for (int i = 0; i < FCount; ++i) {
        TObject* o = FTable[i];
        // The slot is emptied before the object is freed, so the table holds no pointer to a freed
        // object while the destructor runs.
        FTable[i] = nullptr;
        delete o;
    }
    FCount = 0;
}

void TLinearObjectTable::Clear(int InitCapacity)
{
    Check(InitCapacity >= 0);
    FreeAll();
    FTable.assign(InitCapacity, nullptr);
    FCapacity = InitCapacity;
}

bool TLinearObjectTable::Search(const void* KeyOfItem, int& Pos) const
{
    return BinarySearch(FCount, [&](int i) { return FCmpFunc(KeyOfItem, FTable[i]); }, Pos);
}

void TLinearObjectTable::Insert(TObject* Item, int Pos)
{
    Check(Pos >= 0 && Pos <= FCount);
    ++FCount;
    if (FCount >= FCapacity) {
        FCapacity = Doubled(FCount);
        FTable.resize(FCapacity, nullptr);
    }
    for (int i = FCount - 1; i > Pos; --i)
        FTable[i] = FTable[i - 1];
    FTable[Pos] = Item;
}

// The object is freed last, once the gap is closed and the count lowered, so its destructor runs
// against a consistent table.
void TLinearObjectTable::Delete(int Pos)
{
    Check(Pos >= 0 && Pos < FCount);
    TObject* o = FTable[Pos];
    for (int i = Pos; i < FCount - 1; ++i)
        FTable[i] = FTable[i + 1];
    --FCount;
    FTable[FCount] = nullptr;
    delete o;
}

TObject* TLinearObjectTable::GetItem(int index) const
{
    Check(index >= 0 && index < FCount);
    return FTable[index];
}

void TLinearObjectTable::Traverse(TTableVisitor& Visitor)
{
    for (int i = 0; i < FCount; ++i)
        Visitor.Visit(FTable[i]);
}

// No spare slot remains, so the next insert reallocates.
void TLinearObjectTable::AjustMemory()
{
    FCapacity = FCount;
    FTable.resize(FCapacity);
}
