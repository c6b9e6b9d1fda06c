// A packet list that also indexes its items by a key, and the service's file
// list keyed by path.
#pragma once

#include "DataList.h"
#include "UnitFileIndex.h"

#include <QHash>

// The index is exact (letter case counts) and holds each key once.
template <class TKey>
class TNorDataListEx : public TNorDataList {
public:
    void ClearItems() override
    {
        FIndex.clear();
        TNorDataList::ClearItems();
    }
    void Delete(int Index) override
    {
        // GetItems raises the list's index error for an index out of range.
        Unindex(GetItems(Index));
        TNorDataList::Delete(Index);
    }
    int Remove(TDataPacket* Item) override
    {
        Unindex(Item);
        return TNorDataList::Remove(Item);
    }
    TDataPacket* Extract(TDataPacket* Item) override
    {
        TDataPacket* taken = TNorDataList::Extract(Item);
        if (taken)
            Unindex(taken);
        return taken;
    }
    virtual TKey GetItemKey(TDataPacket* Item) const = 0;

    // The item with that key; nil when none.
    TDataPacket* Find(const TKey& Key) const { return FIndex.value(Key, nullptr); }
    TDataPacket* FindSameKey(TDataPacket* Item) const { return Find(GetItemKey(Item)); }
    // Builds the index again from the items, in list order.
    void Reindex()
    {
        FIndex.clear();
        for (int i = 0; i < GetCount(); ++i)
            IndexItem(GetItems(i));
    }

protected:
    // A key that is indexed already is refused before the item joins the list,
    // so list and index never disagree; the caller keeps the refused item.
    int AddItem(TDataPacket* Item) override
    {
        CheckNewKey(Item);
        int i = TNorDataList::AddItem(Item);
        FIndex.insert(GetItemKey(Item), Item);
        return i;
    }
    void InsertItem(int Index, TDataPacket* Item) override
    {
        CheckNewKey(Item);
        TNorDataList::InsertItem(Index, Item);
        FIndex.insert(GetItemKey(Item), Item);
    }

private:
    void CheckNewKey(TDataPacket* Item) const
    {
        if (FIndex.contains(GetItemKey(Item)))
            throw EListError(QStringLiteral("Duplicates not allowed"));
    }
    void IndexItem(TDataPacket* Item)
    {
        CheckNewKey(Item);
        FIndex.insert(GetItemKey(Item), Item);
    }
    void Unindex(TDataPacket* Item)
    {
        auto it = FIndex.find(GetItemKey(Item));
        if (it != FIndex.end() && it.value() == Item)
            FIndex.erase(it);
    }

    QHash<TKey, TDataPacket*> FIndex;
};

class TFileIndexList : public TNorDataListEx<QString> {
    KV_CLASS(TFileIndexList)
public:
    TFileIndexList();

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    QString GetItemKey(TDataPacket* Item) const override;

    TFileIndex* Items(int Index) const { return static_cast<TFileIndex*>(GetItems(Index)); }
    TFileIndex* Find(const QString& Key) const { return static_cast<TFileIndex*>(TNorDataListEx::Find(Key)); }

    // The service's current data version of the listed tree.
    int32_t DataVer = 0;
    QString LastLock;
    int32_t RightMask = 0;
    // -31: nothing changed since the data version the client sent.
    int32_t Code = 0;
};
