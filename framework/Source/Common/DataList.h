// Lists of data packets that are packets themselves (TDataList, TNorDataList),
// with a running maximum id and binary and XML coding of their items, and the
// plain owning object list TObjList with its stream routines.
#pragma once

#include "DataPacket.h"

#include <algorithm>
#include <functional>
#include <vector>

// Compare function of two items: below, equal to or above 0.
using TDataCompare = std::function<int(TDataPacket*, TDataPacket*)>;

class TDataPacketEnumerator;

class TDataList : public TDataPacket {
    KV_CLASS(TDataList)
public:
    TDataList();

    // ---- what a concrete list implements
    virtual TDataPacket* GetItems(int Index) const = 0;
    virtual int GetCount() const = 0;
    virtual void ClearItems() = 0;
    virtual void Delete(int Index) = 0;
    // Adds Item when it is not in the list yet.
    virtual void UpdateItem(TDataPacket* Item) = 0;
    virtual int IndexOf(TDataPacket* Item) const = 0;
    virtual void Move(int CurIndex, int NewIndex) = 0;
    // Removes and frees Item; returns its former index or -1.
    virtual int Remove(TDataPacket* Item) = 0;
    // Takes Item out without freeing it; nil when absent. The base list has no items to give.
    virtual TDataPacket* Extract(TDataPacket* Item);
    // Hooks for lists shared between threads.
    virtual void LockData() {}
    virtual void UnLockData() {}
    virtual void Sort(const TDataCompare& Compare) = 0;
    // Copies of sou's items (each of its own class), added so AutoGenID renumbers them.
    virtual void AppendFrom(TDataList* sou);
    // "MaxID" and "FDataList" with items start .. start+len-1 (len < 0: to the end).
    virtual void XMLEnCodeEx(TXMLNode XMLNode, int start, int len);

    // ---- packet operations
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    int Count() const { return GetCount(); }
    TDataPacket* Items(int Index) const { return GetItems(Index); }
    TDataPacket* operator[](int Index) const { return GetItems(Index); }
    template <class T>
    T* ItemAs(int Index) const
    {
        return dynamic_cast<T*>(GetItems(Index));
    }

    // With AutoGenID the item gets MaxID + 1 first. The list owns it from here on.
    int Add(TDataPacket* Item);
    void Insert(int Index, TDataPacket* Item);
    // A new NewRecordClass item, added; nil when no item class is set.
    TDataPacket* AddNew();

    int32_t MaxID() const { return FMaxID; }
    // Never below the largest id among the items.
    void SetMaxID(int32_t v);
    bool AutoGenID() const { return FAutoGenID; }
    void SetAutoGenID(bool v) { FAutoGenID = v; }
    const TDataCompare& SortCompare() const { return FSortCompare; }
    void SetSortCompare(const TDataCompare& c) { FSortCompare = c; }
    TDataPacketClass NewRecordClass() const { return FNewRecordClass; }
    void SetNewRecordClass(TDataPacketClass c) { FNewRecordClass = c; }

    // A new enumerator on the list; the caller frees it.
    TDataPacketEnumerator* GetEnumerator();

    // Range-for over the items.
    class iterator {
    public:
        iterator(const TDataList* l, int i) : FList(l), FIndex(i) {}
        TDataPacket* operator*() const { return FList->GetItems(FIndex); }
        iterator& operator++()
        {
            ++FIndex;
            return *this;
        }
        bool operator!=(const iterator& o) const { return FIndex != o.FIndex; }

    private:
        const TDataList* FList;
        int FIndex;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, GetCount()); }

protected:
    virtual int AddItem(TDataPacket* Item) = 0;
    virtual void InsertItem(int Index, TDataPacket* Item) = 0;
    // Creates one NewRecordClass item; raises when none is set.
    TDataPacket* CreateRecord() const;

    int32_t FMaxID = 0;
    bool FAutoGenID = false;
    TDataCompare FSortCompare;
    TDataPacketClass FNewRecordClass = nullptr;
};

// The ordinary list: its items in order, owned.
class TNorDataList : public TDataList {
    KV_CLASS(TNorDataList)
public:
    TNorDataList();
    ~TNorDataList() override;

    TDataPacket* GetItems(int Index) const override;
    int GetCount() const override { return static_cast<int>(FList.size()); }
    void ClearItems() override;
    void Delete(int Index) override;
    void UpdateItem(TDataPacket* Item) override;
    int IndexOf(TDataPacket* Item) const override;
    void Move(int CurIndex, int NewIndex) override;
    int Remove(TDataPacket* Item) override;
    TDataPacket* Extract(TDataPacket* Item) override;
    void Sort(const TDataCompare& Compare) override;

    // The first item with that id, from the front; nil when none.
    TDataPacket* FindItemByID(int32_t ID) const;

protected:
    int AddItem(TDataPacket* Item) override;
    void InsertItem(int Index, TDataPacket* Item) override;
    std::vector<TDataPacket*> FList;
};

class TDataPacketEnumerator {
public:
    explicit TDataPacketEnumerator(TDataList* AList) : FList(AList) {}
    bool MoveNext();
    TDataPacket* GetCurrent() const { return FList->GetItems(FIndex); }
    TDataPacket* Current() const { return GetCurrent(); }

private:
    int FIndex = -1;
    TDataList* FList;
};

// A list of objects it owns. Only Clear (also run on destruction) frees them:
// Delete, Remove, Extract and Put take entries out without freeing.
class TObjList {
public:
    TObjList() = default;
    virtual ~TObjList() { Clear(); }
    TObjList(const TObjList&) = delete;
    TObjList& operator=(const TObjList&) = delete;

    // Frees the objects from the last to the first, then empties the list.
    virtual void Clear();

    int Count() const { return static_cast<int>(FItems.size()); }
    // In line: grids and print pages read every cell through it.
    TObject* Items(int Index) const
    {
        if (Index < 0 || Index >= Count()) [[unlikely]]
            OutOfBounds(Index);
        return FItems[static_cast<size_t>(Index)];
    }
    TObject* operator[](int Index) const { return Items(Index); }
    template <class T>
    T* ItemAs(int Index) const
    {
        return dynamic_cast<T*>(Items(Index));
    }
    void Put(int Index, TObject* Item);
    int Add(TObject* Item);
    // Room for n entries, so that adding them one by one does not move the list.
    void Reserve(int n) { FItems.reserve(size_t(std::max(n, 0))); }
    void Insert(int Index, TObject* Item);
    void Delete(int Index);
    int Remove(TObject* Item);
    TObject* Extract(TObject* Item);
    int IndexOf(TObject* Item) const;
    void Move(int CurIndex, int NewIndex);
    void Exchange(int Index1, int Index2);
    TObject* First() const { return Items(0); }
    TObject* Last() const { return Items(Count() - 1); }

    std::vector<TObject*>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TObject*>::const_iterator end() const { return FItems.end(); }

protected:
    std::vector<TObject*> FItems;

private:
    [[noreturn]] static void OutOfBounds(int Index);
};

// int32 count, then each item's binary form (the items must be packets).
void WriteStreamObjList(TStream& stream, TObjList* list);
// Reads the count (checked against the stream), clears the list, then loads ItemClass items.
void ReadStreamObjList(TStream& stream, TObjList* list, TDataPacketClass ItemClass);
// Clears list, then one ItemClass copy of each source item.
void AssignObjList(TObjList* list, TObjList* source, TDataPacketClass ItemClass);
