// Sorted arrays searched by binary search under a caller's comparison. They
// do not sort by themselves: callers Search first and Insert at the position
// the search answers.
#pragma once

#include <cstdint>
#include <vector>

class TObject;

// -1, 0 or 1 as a orders before, equal to or after b.
using TCmpFunc = int (*)(const void* a, const void* b);
using TClearProc = void (*)(void* a);

class TTableVisitor {
public:
    virtual ~TTableVisitor() = default;
    virtual void Visit(void* Item) = 0;
};

// Fixed-size records stored by value, packed.
class TLinearStructTable {
public:
    TLinearStructTable(int ItemSize, int InitCapacity, TCmpFunc CmpFunc, TClearProc ClearProc);
    ~TLinearStructTable();
    TLinearStructTable(const TLinearStructTable&) = delete;
    TLinearStructTable& operator=(const TLinearStructTable&) = delete;

    // The clear procedure once per item, then back to InitCapacity items.
    void Clear();
    // Pos: the equal item, or where Item keeps the table sorted. The
    // comparison is called as CmpFunc(Item, stored item).
    bool Search(const void* Item, int& Pos) const;
    // Pos outside 0..Count fails the assertion.
    void Insert(const void* Item, int Pos);
    // The clear procedure is not called.
    void Delete(int Pos);
    void CopyValue(void* Item, int Pos) const;
    // Pos outside 0..Count - 1 fails the assertion.
    void AssignFrom(int Pos, const void* Item);
    void* Get(const void* Item);
    void* GetItem(int index);
    const void* GetItem(int index) const;
    void Traverse(TTableVisitor& Visitor);
    // Capacity := Count + 4.
    void AjustMemory();

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    int Redundancy() const { return FCapacity - FCount; }
    int InitCapacity() const { return FInitCapacity; }
    void SetInitCapacity(int Value) { FInitCapacity = Value; }
    TCmpFunc CmpFunc() const { return FCmpFunc; }
    void SetCmpFunc(TCmpFunc Value) { FCmpFunc = Value; }
    void* Item(int index) { return GetItem(index); }
    int ItemSize() const { return FItemSize; }

private:
    void Resize(int NewCapacity);

    std::vector<unsigned char> FTable;
    int FItemSize;
    int FCount = 0;
    int FCapacity = 0;
    int FInitCapacity;
    TCmpFunc FCmpFunc;
    TClearProc FClearProc;
};

// Owned objects; the comparison is called as CmpFunc(key, stored object), so
// the key may be anything the comparison understands.
class TLinearObjectTable {
public:
    TLinearObjectTable(int InitCapacity, TCmpFunc CmpFunc);
    ~TLinearObjectTable();
    TLinearObjectTable(const TLinearObjectTable&) = delete;
    TLinearObjectTable& operator=(const TLinearObjectTable&) = delete;

    void Clear(int InitCapacity);
    bool Search(const void* KeyOfItem, int& Pos) const;
    // Takes ownership of Item. Pos outside 0..Count fails the assertion:
    // anything else would write past the references.
    void Insert(TObject* Item, int Pos);
    // Frees the object at Pos.
    void Delete(int Pos);
    TObject* GetValue(int Pos) const { return GetItem(Pos); }
    TObject* GetItem(int index) const;
    void Traverse(TTableVisitor& Visitor);
    // Capacity := Count.
    void AjustMemory();

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    int Redundancy() const { return FCapacity - FCount; }
    TCmpFunc CmpFunc() const { return FCmpFunc; }
    void SetCmpFunc(TCmpFunc Value) { FCmpFunc = Value; }
    TObject* Item(int index) const { return GetItem(index); }

private:
    void FreeAll();

    std::vector<TObject*> FTable;
    int FCount = 0;
    int FCapacity = 0;
    TCmpFunc FCmpFunc;
};
