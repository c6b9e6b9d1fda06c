// The hash dictionary of the mesh code: keys found through an equality
// comparer that may be tolerant. A lookup compares the stored hash first and
// calls Equals only on equal hashes, so keys that Equals would accept but that
// hash apart stay distinct entries; a later key that Equals an entry finds it
// and the entry keeps its first key.
//
// Enumeration runs in insertion order (a removal closes the gap), so results
// built from it are reproducible; callers should still not rely on any order
// the run-time's own dictionary would not give and tests compare as sets.
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

template <class T>
class IEqualityComparer {
public:
    virtual ~IEqualityComparer() = default;
    virtual bool Equals(const T& Left, const T& Right) const = 0;
    virtual int32_t GetHashCode(const T& Value) const = 0;
};

template <class TKey, class TValue>
class TDictionary {
public:
    using TComparerRef = std::shared_ptr<const IEqualityComparer<TKey>>;
    struct TPair {
        TKey Key;
        TValue Value;
    };

    explicit TDictionary(int Capacity, TComparerRef Comparer) : FComparer(std::move(Comparer))
    {
        Rehash(Capacity < 16 ? 16 : Capacity);
    }
    TDictionary(const TDictionary& Other) = default;
    TDictionary& operator=(const TDictionary& Other) = default;
    TDictionary(TDictionary&&) = default;
    TDictionary& operator=(TDictionary&&) = default;

    int Count() const { return static_cast<int>(FItems.size()); }

    // Raises EListError "Duplicates not allowed" when the key is present.
    void Add(const TKey& Key, TValue Value)
    {
        const int32_t h = FComparer->GetHashCode(Key);
        if (Find(Key, h) >= 0)
            throw EListError(QStringLiteral("Duplicates not allowed"));
        Append(Key, h, std::move(Value));
    }

    // An entry found keeps its key and takes the value.
    void AddOrSetValue(const TKey& Key, TValue Value)
    {
        const int32_t h = FComparer->GetHashCode(Key);
        const int i = Find(Key, h);
        if (i >= 0)
            FItems[i].Pair.Value = std::move(Value);
        else
            Append(Key, h, std::move(Value));
    }

    bool TryGetValue(const TKey& Key, TValue& Value) const
    {
        const int i = Find(Key, FComparer->GetHashCode(Key));
        if (i < 0)
            return false;
        Value = FItems[i].Pair.Value;
        return true;
    }

    bool ContainsKey(const TKey& Key) const { return Find(Key, FComparer->GetHashCode(Key)) >= 0; }

    // The stored value; EListError "Item not found" for a missing key.
    TValue& Items(const TKey& Key)
    {
        const int i = Find(Key, FComparer->GetHashCode(Key));
        if (i < 0)
            throw EListError(QStringLiteral("Item not found"));
        return FItems[i].Pair.Value;
    }

    void Remove(const TKey& Key)
    {
        const int i = Find(Key, FComparer->GetHashCode(Key));
        if (i < 0)
            return;
        FItems.erase(FItems.begin() + i);
        Rehash(static_cast<int>(FBuckets.size()));
    }

    void Clear()
    {
        FItems.clear();
        Rehash(16);
    }

    // Pairs in insertion order.
    auto begin() const { return PairIterator{FItems.begin()}; }
    auto end() const { return PairIterator{FItems.end()}; }

private:
    struct TEntry {
        TPair Pair;
        int32_t Hash;
    };
    struct PairIterator {
        typename std::vector<TEntry>::const_iterator it;
        const TPair& operator*() const { return it->Pair; }
        const TPair* operator->() const { return &it->Pair; }
        PairIterator& operator++()
        {
            ++it;
            return *this;
        }
        bool operator!=(const PairIterator& o) const { return it != o.it; }
        bool operator==(const PairIterator& o) const { return it == o.it; }
    };

    size_t Slot(int32_t h) const { return static_cast<uint32_t>(h) & (FBuckets.size() - 1); }

    int Find(const TKey& Key, int32_t h) const
    {
        for (int i : FBuckets[Slot(h)])
            if (FItems[i].Hash == h && FComparer->Equals(FItems[i].Pair.Key, Key))
                return i;
        return -1;
    }

    void Append(const TKey& Key, int32_t h, TValue Value)
    {
        FItems.push_back(TEntry{TPair{Key, std::move(Value)}, h});
        if (FItems.size() > FBuckets.size())
            Rehash(static_cast<int>(FBuckets.size() * 2));
        else
            FBuckets[Slot(h)].push_back(static_cast<int>(FItems.size()) - 1);
    }

    void Rehash(int Capacity)
    {
        size_t n = 16;
        while (n < static_cast<size_t>(Capacity))
            n *= 2;
        FBuckets.assign(n, {});
        for (size_t i = 0; i < FItems.size(); ++i)
            FBuckets[Slot(FItems[i].Hash)].push_back(static_cast<int>(i));
    }

    TComparerRef FComparer;
    std::vector<TEntry> FItems;
    std::vector<std::vector<int>> FBuckets;
};
