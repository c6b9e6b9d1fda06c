/*
 * Keeps ordered lists of packets and carries them to and from binary streams, XML and other lists.
 * TDataList does the coding, copying and numbering and reaches its items through steps such as
 * GetItems, AddItem and ClearItems, which TNorDataList carries out on a vector of items it deletes
 * itself. Loading and assigning use AddItem, which gives no numbers; Add, Insert and AppendFrom
 * number items when FAutoGenID is set. Changes to any TNorDataList raise one shared counter.
 * TObjList is a plainer pointer list in which Clear deletes the objects, but Delete and Remove
 * only drop the pointer.
 */
#include "DataList.h"
#include "DataListChanges.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <algorithm>
#include <atomic>

namespace {

// Relaxed order keeps the count exact across threads but does not publish the list contents that
// go with it.
std::atomic<uint64_t> g_listChanges{0};
void listChanged() { g_listChanges.fetch_add(1, std::memory_order_relaxed); }

// Smallest binary form of an item: its version alone.
constexpr int64_t kMinItemBytes = 4;

// Index checks and entry moves shared by the packet list and the object list.
void checkIndex(int Index, int limit)
{
    if (Index < 0 || Index >= limit)
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

// Compares pointers, not contents, and returns the first match or -1.
template <class T>
int indexIn(const std::vector<T*>& v, const T* Item)
{
    auto it = std::find(v.begin(), v.end(), Item);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// NewIndex is the place in the finished list: moving 0 to 2 in A B C D first leaves B C D, then
// gives B C A D. Equal indexes return before the range check, so they never throw. The erase
// leaves room for the insert, which therefore needs no new memory.
template <class T>
void moveIn(std::vector<T*>& v, int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex)
        return;
    const int n = static_cast<int>(v.size());
    checkIndex(CurIndex, n);
    checkIndex(NewIndex, n);
    T* p = v[static_cast<size_t>(CurIndex)];
    v.erase(v.begin() + CurIndex);
    v.insert(v.begin() + NewIndex, p);
}

} // namespace

// ---------------------------------------------------------------- TDataList

KV_CLASS_IMPL(TDataList, TDataPacket)
{
    DefineProperty(ci, QStringLiteral("MaxID"), &TDataList::MaxID, &TDataList::SetMaxID).Published = false;
    DefineProperty(ci, QStringLiteral("AutoGenID"), &TDataList::AutoGenID, &TDataList::SetAutoGenID).Published = false;
    // Count has no setter; the cast gives the null pointer a member function type.
    DefineProperty(ci, QStringLiteral("Count"), &TDataList::Count, static_cast<void (TDataList::*)(int)>(nullptr))
        .Published = false;
}

TDataList::TDataList() = default;

TDataPacket* TDataList::Extract(TDataPacket*) { return nullptr; }

// Used by the loaders, which cannot go on without an item and so need an exception; AddNew returns
// null in the same case.
TDataPacket* TDataList::CreateRecord() const
{
    if (!FNewRecordClass)
        throw EInvalidOperation(QStringLiteral("%1 has no record class to create items with").arg(ClassName()));
    return CreatePacket(FNewRecordClass);
}

int TDataList::Add(TDataPacket* Item)
{
    // The counter is raised first, so after Clear the next numbered item gets ID 1.
    if (FAutoGenID && Item)
        Item->SetID(++FMaxID);
    return AddItem(Item);
}

void TDataList::Insert(int Index, TDataPacket* Item)
{
    if (FAutoGenID && Item)
        Item->SetID(++FMaxID);
    InsertItem(Index, Item);
}

TDataPacket* TDataList::AddNew()
{
    if (!FNewRecordClass)
        return nullptr;
    std::unique_ptr<TDataPacket> item(CreatePacket(FNewRecordClass));
    // Kept because release() empties the smart pointer before Add takes the item.
    TDataPacket* p = item.get();
    Add(item.release());
    return p;
}

// Never sets the counter below an ID in use: with items 3 and 7, asking for 5 gives 7 and asking
// for 10 gives 10.
void TDataList::SetMaxID(int32_t v)
{
    for (int i = 0, n = GetCount(); i < n; ++i)
        if (TDataPacket* p = GetItems(i))
            v = std::max(v, p->ID());
    FMaxID = v;
}

void TDataList::Clear()
{
    TDataPacket::Clear();
    // Only Clear resets the counter; ClearItems leaves it to the loaders and AssignFrom, which set
    // it themselves.
    FMaxID = 0;
    ClearItems();
}

// LoadFromStream must read in this same order: base part, FMaxID, count, items. No class name is
// written per item, so all items are read back as FNewRecordClass. Null entries are not allowed
// here.
void TDataList::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamInteger(stream, FMaxID);
    const int n = GetCount();
    WriteStreamInteger(stream, n);
    for (int i = 0; i < n; ++i)
        GetItems(i)->SaveToStream(stream);
}

void TDataList::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ClearItems();
    ReadStreamInteger(stream, FMaxID);
    const int32_t n = ReadStreamCount(stream, kMinItemBytes);
    for (int32_t i = 0; i < n; ++i) {
        // If reading the item throws, the smart pointer frees it, and the items read before it
        // stay in the list.
        std::unique_ptr<TDataPacket> item(CreateRecord());
        item->LoadFromStream(stream);
        AddItem(item.release());
    }
}

void TDataList::AssignFrom(TDataPacket* sou)
{
    // Without this test, assigning a list to itself would delete its items before they were
    // copied.
    if (sou == this)
        return;
    if (auto* src = dynamic_cast<TDataList*>(sou)) {
        ClearItems();
        FMaxID = src->FMaxID;
        for (int i = 0, n = src->GetCount(); i < n; ++i) {
            TDataPacket* s = src->GetItems(i);
            // Created from the source item's own class, not FNewRecordClass, so a list of mixed
            // classes keeps them. A source that is no TDataList leaves the items here untouched.
            std::unique_ptr<TDataPacket> item(CreatePacket(s->ClassType()));
            item->AssignFrom(s);
            AddItem(item.release());
        }
    }
    TDataPacket::AssignFrom(sou);
}

void TDataList::AppendFrom(TDataList* sou)
{
    if (!sou)
        return;
    const int n = sou->GetCount();  // appending a list to itself copies its items once
    for (int i = 0; i < n; ++i) {
        TDataPacket* s = sou->GetItems(i);
        std::unique_ptr<TDataPacket> item(CreatePacket(s->ClassType()));
        item->AssignFrom(s);
        // Goes through Add after the copy, so with FAutoGenID set the new number replaces whatever
        // ID the copy brought along.
        Add(item.release());
    }
}

void TDataList::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    XMLEnCodeEx(XMLNode, 0, -1);
}

void TDataList::XMLEnCodeEx(TXMLNode XMLNode, int start, int len)
{
    WriteXMLInteger(XMLNode, QStringLiteral("MaxID"), FMaxID);
    TXMLNode listNode = AddXMLChild(XMLNode, QStringLiteral("FDataList"));
    const int n = GetCount();
    const int from = std::max(start, 0);
    // A negative len means up to the end. The sum is made in 64 bits because start + len may
    // exceed int: with 8 items, start 5 and len 2147483647 it is clipped to 8, giving items 5 to
    // 7. A start past the end writes an empty list node.
    const int to = len < 0 ? n : static_cast<int>(std::min<int64_t>(n, int64_t(from) + len));
    for (int i = from; i < to; ++i) {
        TDataPacket* item = GetItems(i);
        item->XMLEnCode(AddXMLChild(listNode, item->ClassName()));
    }
}

void TDataList::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    ClearItems();
    FMaxID = ReadXMLInteger(XMLNode, QStringLiteral("MaxID"));
    TXMLNode listNode = FindXMLChild(XMLNode, QStringLiteral("FDataList"));
    // The old items are already gone, so XML without this node gives an empty list.
    if (!listNode)
        return;
    for (TXMLNode child : listNode.ChildElements()) {
        // The child's tag name, written from the item's class, is not looked at; the record class
        // decides what is created.
        std::unique_ptr<TDataPacket> item(CreateRecord());
        item->XMLDecode(child);
        AddItem(item.release());
    }
}

TDataPacketEnumerator* TDataList::GetEnumerator() { return new TDataPacketEnumerator(this); }

bool TDataPacketEnumerator::MoveNext()
{
    // The count is read afresh at each step, so items appended during the walk are visited too.
    if (FIndex < FList->GetCount() - 1) {
        ++FIndex;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TNorDataList

KV_CLASS_IMPL(TNorDataList, TDataList) {}

TNorDataList::TNorDataList() = default;

uint64_t DataListChangeCount() { return g_listChanges.load(std::memory_order_relaxed); }

// Qualified because a virtual call in a destructor goes no further down than this class; a
// descendant that overrides ClearItems must clean up in its own destructor.
TNorDataList::~TNorDataList() { TNorDataList::ClearItems(); }

TDataPacket* TNorDataList::GetItems(int Index) const
{
    checkIndex(Index, GetCount());
    return FList[static_cast<size_t>(Index)];
}

int TNorDataList::AddItem(TDataPacket* Item)
{
    FList.push_back(Item);
    listChanged();
    return GetCount() - 1;
}

void TNorDataList::InsertItem(int Index, TDataPacket* Item)
{
    // One more than the count is allowed, so Index equal to the count appends.
    checkIndex(Index, GetCount() + 1);
    FList.insert(FList.begin() + Index, Item);
    listChanged();
}

void TNorDataList::ClearItems()
{
    // Taken out first, so an item's destructor never sees a half-cleared list.
    std::vector<TDataPacket*> items;
    items.swap(FList);
    listChanged();
    for (TDataPacket* p : items)
        delete p;
}

void TNorDataList::Delete(int Index)
{
    checkIndex(Index, GetCount());
    TDataPacket* p = FList[static_cast<size_t>(Index)];
    // Unlinked before it is deleted, so the item's destructor cannot find itself in the list.
    FList.erase(FList.begin() + Index);
    listChanged();
    delete p;
}

void TNorDataList::UpdateItem(TDataPacket* Item)
{
    if (IndexOf(Item) < 0)
        Add(Item);
}

int TNorDataList::IndexOf(TDataPacket* Item) const { return indexIn(FList, Item); }

void TNorDataList::Move(int CurIndex, int NewIndex)
{
    moveIn(FList, CurIndex, NewIndex);
    listChanged();
}

// Item is deleted even when it is not in the list, so the pointer is dead after the call whatever
// the result. Use Extract to take an item out alive; the caller then owns it.
int TNorDataList::Remove(TDataPacket* Item)
{
    const int i = IndexOf(Item);
    if (i >= 0) {
        FList.erase(FList.begin() + i);
        listChanged();
    }
    delete Item;
    return i;
}

TDataPacket* TNorDataList::Extract(TDataPacket* Item)
{
    const int i = IndexOf(Item);
    if (i < 0)
        return nullptr;
    FList.erase(FList.begin() + i);
    listChanged();
    return Item;
}

void TNorDataList::Sort(const TDataCompare& Compare)
{
    if (!Compare)
        return;
    // A merge sort stays inside the list even when Compare is not a strict order.
    std::stable_sort(FList.begin(), FList.end(), [&](TDataPacket* a, TDataPacket* b) { return Compare(a, b) < 0; });
    listChanged();
}

TDataPacket* TNorDataList::FindItemByID(int32_t ID) const
{
    // Nothing forces IDs to be unique; the first match in list order wins.
    for (TDataPacket* p : FList)
        if (p && p->ID() == ID)
            return p;
    return nullptr;
}

// ---------------------------------------------------------------- TObjList

void TObjList::Clear()
{
    // Emptied first, so destructors that look at the list find nothing; objects are then deleted
    // from last to first.
    std::vector<TObject*> items;
    items.swap(FItems);
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        delete *it;
}

void TObjList::OutOfBounds(int Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

void TObjList::Put(int Index, TObject* Item)
{
    checkIndex(Index, Count());
    // The object that was here before is not deleted.
    FItems[static_cast<size_t>(Index)] = Item;
}

int TObjList::Add(TObject* Item)
{
    FItems.push_back(Item);
    return Count() - 1;
}

void TObjList::Insert(int Index, TObject* Item)
{
    checkIndex(Index, Count() + 1);
    FItems.insert(FItems.begin() + Index, Item);
}

void TObjList::Delete(int Index)
{
    checkIndex(Index, Count());
    FItems.erase(FItems.begin() + Index);
}

int TObjList::Remove(TObject* Item)
{
    const int i = IndexOf(Item);
    if (i >= 0)
        FItems.erase(FItems.begin() + i);
    return i;
}

TObject* TObjList::Extract(TObject* Item) { return Remove(Item) >= 0 ? Item : nullptr; }

int TObjList::IndexOf(TObject* Item) const { return indexIn(FItems, Item); }

void TObjList::Move(int CurIndex, int NewIndex) { moveIn(FItems, CurIndex, NewIndex); }

void TObjList::Exchange(int Index1, int Index2)
{
    checkIndex(Index1, Count());
    checkIndex(Index2, Count());
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

// ---------------------------------------------------------------- stream routines

namespace {
TDataPacket* packetAt(TObjList* list, int i)
{
    // A null entry fails the cast as well, so it throws just like an object of another class.
    auto* p = dynamic_cast<TDataPacket*>(list->Items(i));
    if (!p)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return p;
}
} // namespace

void WriteStreamObjList(TStream& stream, TObjList* list)
{
    // A null list is written as a count of 0 and reads back as an empty one.
    const int n = list ? list->Count() : 0;
    WriteStreamInteger(stream, n);
    for (int i = 0; i < n; ++i)
        packetAt(list, i)->SaveToStream(stream);
}

void ReadStreamObjList(TStream& stream, TObjList* list, TDataPacketClass ItemClass)
{
    const int32_t n = ReadStreamCount(stream, kMinItemBytes);
    // Cleared only after the count has been read, so a failure there leaves the old contents in
    // place.
    list->Clear();
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TDataPacket> item(TDataPacket::CreatePacket(ItemClass));
        item->LoadFromStream(stream);
        list->Add(item.release());
    }
}

// A null source just empties the list. Unlike TDataList::AssignFrom, each copy is made as
// ItemClass, whatever class the source item has.
void AssignObjList(TObjList* list, TObjList* source, TDataPacketClass ItemClass)
{
    if (list == source)
        return;
    list->Clear();
    if (!source)
        return;
    for (int i = 0; i < source->Count(); ++i) {
        std::unique_ptr<TDataPacket> item(TDataPacket::CreatePacket(ItemClass));
        item->AssignFrom(packetAt(source, i));
        list->Add(item.release());
    }
}
