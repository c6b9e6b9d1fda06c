// TTreeDict: an ordered dictionary on a left-leaning red-black tree whose
// order comes from a comparer given at creation. With a tolerance comparer
// (TVec2Cmper) it finds a point again as "the same point within eps", which is
// what polygons use to merge vertices; the comparison is then not transitive,
// and a lookup finds whichever equal key its search path meets first.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

template <class T>
class IComparer {
public:
    virtual ~IComparer() = default;
    // Negative, 0 or positive as Left orders before, with or after Right.
    virtual int Compare(const T& Left, const T& Right) const = 0;
};

template <class TKey, class TValue>
struct TPair {
    TKey Key;
    TValue Value;
};

template <class TKey, class TValue>
class TTreeDict {
public:
    using TComparerRef = std::shared_ptr<const IComparer<TKey>>;
    using TKeyValuePair = TPair<TKey, TValue>;

    struct TTreeNode {
        TKeyValuePair Pair;
        TTreeNode* Left = nullptr;
        TTreeNode* Right = nullptr;
        bool Color = true;  // red: the link from the parent is red
    };

    // A snapshot of the pairs in ascending key order, taken at creation.
    class TPairEnumerator {
    public:
        bool MoveNext()
        {
            if (FIndex >= static_cast<int>(FPairList.size()) - 1)
                return false;
            ++FIndex;
            return true;
        }
        const TKeyValuePair& Current() const { return FPairList[FIndex]; }

    private:
        friend class TTreeDict;
        int FIndex = -1;
        std::vector<TKeyValuePair> FPairList;
    };

    explicit TTreeDict(TComparerRef Comparer) : FComparer(std::move(Comparer)) {}
    // Holds Comparer and a node-by-node copy of ATreeDict's tree.
    TTreeDict(const TTreeDict& ATreeDict, TComparerRef Comparer)
        : FRoot(CopyTree(ATreeDict.FRoot)), FComparer(std::move(Comparer))
    {
    }
    TTreeDict(const TTreeDict&) = delete;
    TTreeDict& operator=(const TTreeDict&) = delete;
    ~TTreeDict() { Clear(); }

    bool TryGetValue(const TKey& Key, TValue& Value) const { return Find(FRoot, Key, Value); }

    void AddOrSet(const TKey& Key, const TValue& Value)
    {
        FRoot = Insert(FRoot, Key, Value);
        FRoot->Color = false;
    }

    void Remove(const TKey& Key)
    {
        TValue found;
        if (!TryGetValue(Key, found))
            return;
        if (!IsRed(FRoot->Left) && !IsRed(FRoot->Right))
            FRoot->Color = true;
        FRoot = Delete(FRoot, Key);
        if (FRoot)
            FRoot->Color = false;
    }

    void Clear()
    {
        FreeTree(FRoot);
        FRoot = nullptr;
    }

    // Both walk the whole tree.
    int Count() const { return CountOf(FRoot); }
    int Height() const { return HeightOf(FRoot); }

    // The caller owns the enumerator; later changes of the dictionary are not in it.
    std::unique_ptr<TPairEnumerator> GetEnumerator() const
    {
        auto e = std::make_unique<TPairEnumerator>();
        Collect(FRoot, e->FPairList);
        return e;
    }

    // Read-only view of the tree for structural checks.
    const TTreeNode* Root() const { return FRoot; }
    const IComparer<TKey>& Comparer() const { return *FComparer; }

private:
    TTreeNode* FRoot = nullptr;
    TComparerRef FComparer;

    static bool IsRed(const TTreeNode* h) { return h && h->Color; }
    // The grandchild links are read only where the key was found, so the
    // child exists in a tree that keeps its invariants; a nil child reads as black.
    static bool IsRedLeftLeft(const TTreeNode* h) { return h->Left && IsRed(h->Left->Left); }
    static bool IsRedRightLeft(const TTreeNode* h) { return h->Right && IsRed(h->Right->Left); }

    int Cmp(const TKey& a, const TKey& b) const { return FComparer->Compare(a, b); }

    bool Find(const TTreeNode* h, const TKey& Key, TValue& Value) const
    {
        while (h) {
            const int c = Cmp(Key, h->Pair.Key);
            if (c < 0)
                h = h->Left;
            else if (c > 0)
                h = h->Right;
            else {
                Value = h->Pair.Value;
                return true;
            }
        }
        return false;
    }

    static TTreeNode* RotateLeft(TTreeNode* h)
    {
        TTreeNode* x = h->Right;
        h->Right = x->Left;
        x->Left = h;
        x->Color = h->Color;
        h->Color = true;
        return x;
    }

    static TTreeNode* RotateRight(TTreeNode* h)
    {
        TTreeNode* x = h->Left;
        h->Left = x->Right;
        x->Right = h;
        x->Color = h->Color;
        h->Color = true;
        return x;
    }

    static void FlipColors(TTreeNode* h)
    {
        h->Color = !h->Color;
        if (h->Left)
            h->Left->Color = !h->Left->Color;
        if (h->Right)
            h->Right->Color = !h->Right->Color;
    }

    TTreeNode* Insert(TTreeNode* h, const TKey& Key, const TValue& Value)
    {
        if (!h)
            return new TTreeNode{{Key, Value}, nullptr, nullptr, true};
        const int c = Cmp(Key, h->Pair.Key);
        if (c < 0)
            h->Left = Insert(h->Left, Key, Value);
        else if (c > 0)
            h->Right = Insert(h->Right, Key, Value);
        else
            h->Pair.Value = Value;
        if (IsRed(h->Right) && !IsRed(h->Left))
            h = RotateLeft(h);
        if (IsRed(h->Left) && IsRedLeftLeft(h))
            h = RotateRight(h);
        if (IsRed(h->Left) && IsRed(h->Right))
            FlipColors(h);
        return h;
    }

    static TTreeNode* MoveRedLeft(TTreeNode* h)
    {
        FlipColors(h);
        if (IsRedRightLeft(h)) {
            h->Right = RotateRight(h->Right);
            h = RotateLeft(h);
        }
        return h;
    }

    static TTreeNode* MoveRedRight(TTreeNode* h)
    {
        FlipColors(h);
        if (IsRedLeftLeft(h))
            h = RotateRight(h);
        return h;
    }

    static TTreeNode* FixUp(TTreeNode* h)
    {
        if (IsRed(h->Right))
            h = RotateLeft(h);
        if (IsRed(h->Left) && IsRedLeftLeft(h))
            h = RotateRight(h);
        if (IsRed(h->Left) && IsRed(h->Right))
            FlipColors(h);
        return h;
    }

    static TTreeNode* DeleteMin(TTreeNode* h)
    {
        if (!h->Left) {
            delete h;
            return nullptr;
        }
        if (!IsRed(h->Left) && !IsRedLeftLeft(h))
            h = MoveRedLeft(h);
        h->Left = DeleteMin(h->Left);
        return FixUp(h);
    }

    TTreeNode* Delete(TTreeNode* h, const TKey& Key)
    {
        // Only reached through a search path that the tolerance order may
        // have bent away from the key; nothing to remove there.
        if (!h)
            return nullptr;
        if (Cmp(Key, h->Pair.Key) < 0) {
            if (!IsRed(h->Left) && !IsRedLeftLeft(h))
                h = MoveRedLeft(h);
            h->Left = Delete(h->Left, Key);
        } else {
            if (IsRed(h->Left))
                h = RotateRight(h);
            if (Cmp(Key, h->Pair.Key) == 0 && !h->Right) {
                delete h;
                return nullptr;
            }
            if (!IsRed(h->Right) && !IsRedRightLeft(h))
                h = MoveRedRight(h);
            if (Cmp(Key, h->Pair.Key) == 0) {
                const TTreeNode* m = h->Right;
                while (m->Left)
                    m = m->Left;
                h->Pair.Key = m->Pair.Key;
                Find(h->Right, h->Pair.Key, h->Pair.Value);
                h->Right = DeleteMin(h->Right);
            } else
                h->Right = Delete(h->Right, Key);
        }
        return FixUp(h);
    }

    static void FreeTree(TTreeNode* h)
    {
        if (!h)
            return;
        FreeTree(h->Left);
        FreeTree(h->Right);
        delete h;
    }

    static TTreeNode* CopyTree(const TTreeNode* h)
    {
        if (!h)
            return nullptr;
        auto* n = new TTreeNode{h->Pair, nullptr, nullptr, h->Color};
        try {
            n->Left = CopyTree(h->Left);
            n->Right = CopyTree(h->Right);
        } catch (...) {
            FreeTree(n);
            throw;
        }
        return n;
    }

    static int CountOf(const TTreeNode* h) { return h ? CountOf(h->Left) + CountOf(h->Right) + 1 : 0; }
    static int HeightOf(const TTreeNode* h) { return h ? std::max(HeightOf(h->Left), HeightOf(h->Right)) + 1 : 0; }

    static void Collect(const TTreeNode* h, std::vector<TKeyValuePair>& list)
    {
        if (!h)
            return;
        Collect(h->Left, list);
        list.push_back(h->Pair);
        Collect(h->Right, list);
    }
};
