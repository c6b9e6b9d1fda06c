// The 2D spatial index of items by their boxes: a small loose quadtree of our own.
//
// Rules: at most 30 leaves in a node before it splits into four; a tree depth
// of at most 8; a leaf whose box does not fit the root makes the root grow
// around all leaves (by a margin of 0.1 of the size on each side) and the tree
// is rebuilt. A leaf goes down to the child quarter that holds its box's
// centre as long as the box fits that child's loose bounds (the quarter grown
// by half its size on every side), so boxes lying across a dividing line do
// not pile up in the upper nodes. Boxes that only touch count as meeting.
// Each node keeps its leaves' boxes inline, so a query tests them without
// following a pointer per leaf.
//
// Results come in the order the items were added to the index (oldest leaf
// first), whatever the tree's shape, so first-wins choices of the callers are
// repeatable. Leaves are found by the item's identity, not by its current box,
// so an item whose geometry changed can still be taken out. Items whose box is
// empty (X1 > X2 or Y1 > Y2) get no leaf.
#pragma once

#include "BasicFigureFunction.h"
#include "Entity.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

template <class T>
class ISceneQueryer2D {
public:
    virtual ~ISceneQueryer2D() = default;
    virtual void Clear() = 0;
    virtual void Add(T* Item) = 0;
    virtual void Del(T* Item) = 0;
    // Results is emptied first.
    virtual void Query(const TARect& AABB, std::vector<T*>& Results) = 0;
    // Takes every item's box afresh and rebuilds the tree around them.
    virtual void Rebuild() = 0;
    // Number of leaves.
    virtual int Count() const = 0;
};

inline bool ARectsMeet(const TARect& a, const TARect& b)
{
    return !(a.X1() > b.X2() || b.X1() > a.X2() || a.Y1() > b.Y2() || b.Y1() > a.Y2());
}

inline bool ARectContains(const TARect& outer, const TARect& inner)
{
    return inner.X1() >= outer.X1() && inner.X2() <= outer.X2() && inner.Y1() >= outer.Y1() &&
           inner.Y2() <= outer.Y2();
}

template <class T>
class TQuadTreeSceneQueryer2D : public ISceneQueryer2D<T> {
public:
    static constexpr int MaxLeavesPerNode = 30;
    static constexpr int MaxDepth = 8;
    static constexpr double GrowMargin = 0.1;

    explicit TQuadTreeSceneQueryer2D(std::shared_ptr<IAABBGetter<T>> AABBGetter) : FGetter(std::move(AABBGetter)) {}
    ~TQuadTreeSceneQueryer2D() override { Clear(); }

    void Clear() override
    {
        FRoot.reset();
        FByItem.clear();
        FLeafCount = 0;
    }

    void Add(T* Item) override
    {
        TARect box = FGetter->AABBOf(Item);
        if (ARectIsEmpty(box))
            return;
        auto leaf = std::make_unique<TLeaf>();
        leaf->Item = Item;
        leaf->Box = box;
        leaf->Seq = FNextSeq++;
        TLeaf* raw = leaf.get();
        FByItem[Item].push_back(std::move(leaf));
        ++FLeafCount;
        if (!FRoot || !ARectContains(FRoot->Box, box))
            Rebuild();  // the rebuild places every leaf, the new one too
        else
            Insert(FRoot.get(), raw);
    }

    void Del(T* Item) override
    {
        auto it = FByItem.find(Item);
        if (it == FByItem.end())
            return;
        auto& leaves = it->second;
        TLeaf* leaf = leaves.front().get();
        Detach(leaf);
        leaves.erase(leaves.begin());
        if (leaves.empty())
            FByItem.erase(it);
        --FLeafCount;
    }

    void Query(const TARect& AABB, std::vector<T*>& Results) override
    {
        Results.clear();
        if (!FRoot || ARectIsEmpty(AABB))
            return;
        FFound.clear();
        Collect(FRoot.get(), AABB, FFound);
        std::sort(FFound.begin(), FFound.end(), [](const TEntry* a, const TEntry* b) { return a->Seq < b->Seq; });
        Results.reserve(FFound.size());
        for (const TEntry* e : FFound)
            Results.push_back(e->Item);
    }

    void Rebuild() override
    {
        std::vector<TLeaf*> all;
        all.reserve(FLeafCount);
        TARect bounds;
        ClearARect(bounds);
        // Boxes are taken afresh: items may have changed in place since they were added.
        for (auto it = FByItem.begin(); it != FByItem.end();) {
            auto& leaves = it->second;
            TARect box = FGetter->AABBOf(it->first);
            if (ARectIsEmpty(box)) {
                FLeafCount -= static_cast<int>(leaves.size());
                it = FByItem.erase(it);
                continue;
            }
            for (auto& l : leaves) {
                l->Box = box;
                all.push_back(l.get());
            }
            ARectIncludePoint(bounds, box.BottomLeft);
            ARectIncludePoint(bounds, box.TopRight);
            ++it;
        }
        FRoot.reset();
        if (all.empty())
            return;
        double w = std::max(bounds.X2() - bounds.X1(), 1e-6);
        double h = std::max(bounds.Y2() - bounds.Y1(), 1e-6);
        FRoot = std::make_unique<TNode>(TARect(bounds.X1() - w * GrowMargin, bounds.Y1() - h * GrowMargin,
                                               bounds.X2() + w * GrowMargin, bounds.Y2() + h * GrowMargin),
                                        0);
        std::sort(all.begin(), all.end(), [](const TLeaf* a, const TLeaf* b) { return a->Seq < b->Seq; });
        for (TLeaf* l : all)
            Insert(FRoot.get(), l);
    }

    int Count() const override { return FLeafCount; }

private:
    struct TNode;
    struct TLeaf {
        T* Item = nullptr;
        TARect Box;
        uint64_t Seq = 0;
        TNode* Node = nullptr;
        size_t Pos = 0;  // index in Node->Entries
    };
    // A leaf as its node keeps it: the box and the order inline.
    struct TEntry {
        double X1, Y1, X2, Y2;
        uint64_t Seq;
        T* Item;
        TLeaf* Leaf;
        bool Meets(const TARect& q) const { return !(X1 > q.X2() || q.X1() > X2 || Y1 > q.Y2() || q.Y1() > Y2); }
    };
    struct TNode {
        TARect Box;    // the quarter itself
        TARect Loose;  // the quarter grown by half its size: what its leaves may reach
        int Depth = 0;
        std::vector<TEntry> Entries;
        std::unique_ptr<TNode> Children[4];
        TNode(const TARect& box, int depth) : Box(box), Depth(depth)
        {
            const double hw = (box.X2() - box.X1()) / 2, hh = (box.Y2() - box.Y1()) / 2;
            Loose = depth == 0 ? box : TARect(box.X1() - hw, box.Y1() - hh, box.X2() + hw, box.Y2() + hh);
        }
        bool HasChildren() const { return Children[0] != nullptr; }
        TARect ChildBox(int i) const
        {
            TVec2 c = Box.Center();
            double x1 = (i & 1) ? c.X : Box.X1(), x2 = (i & 1) ? Box.X2() : c.X;
            double y1 = (i & 2) ? c.Y : Box.Y1(), y2 = (i & 2) ? Box.Y2() : c.Y;
            return TARect(x1, y1, x2, y2);
        }
    };

    static void Put(TNode* n, TLeaf* l)
    {
        l->Node = n;
        l->Pos = n->Entries.size();
        n->Entries.push_back({l->Box.X1(), l->Box.Y1(), l->Box.X2(), l->Box.Y2(), l->Seq, l->Item, l});
    }

    static void Detach(TLeaf* l)
    {
        TNode* n = l->Node;
        TEntry last = n->Entries.back();
        n->Entries[l->Pos] = last;
        last.Leaf->Pos = l->Pos;
        n->Entries.pop_back();
        l->Node = nullptr;
    }

    // The child quarter of the box's centre when the box fits its loose bounds; -1 otherwise.
    static int FittingChild(const TNode* n, const TARect& box)
    {
        const TVec2 c = n->Box.Center();
        const int i = ((box.X1() + box.X2()) / 2 >= c.X ? 1 : 0) | ((box.Y1() + box.Y2()) / 2 >= c.Y ? 2 : 0);
        return ARectContains(n->Children[i]->Loose, box) ? i : -1;
    }

    void Insert(TNode* n, TLeaf* l)
    {
        for (;;) {
            if (n->HasChildren()) {
                int c = FittingChild(n, l->Box);
                if (c >= 0) {
                    n = n->Children[c].get();
                    continue;
                }
                Put(n, l);
                return;
            }
            Put(n, l);
            if (static_cast<int>(n->Entries.size()) > MaxLeavesPerNode && n->Depth < MaxDepth)
                Split(n);
            return;
        }
    }

    void Split(TNode* n)
    {
        for (int i = 0; i < 4; ++i)
            n->Children[i] = std::make_unique<TNode>(n->ChildBox(i), n->Depth + 1);
        std::vector<TEntry> old;
        old.swap(n->Entries);
        for (const TEntry& e : old)
            Insert(n, e.Leaf);
    }

    static void CollectAll(TNode* n, std::vector<const TEntry*>& out)
    {
        for (const TEntry& e : n->Entries)
            out.push_back(&e);
        if (n->HasChildren())
            for (auto& c : n->Children)
                CollectAll(c.get(), out);
    }

    static void Collect(TNode* n, const TARect& q, std::vector<const TEntry*>& out)
    {
        if (ARectContains(q, n->Loose)) {
            CollectAll(n, out);
            return;
        }
        TNode* met[4];
        int count = 0;
        if (n->HasChildren()) {
            // The children's loose bounds follow from this node's box: test
            // them before touching a child, and ask for the children met ahead
            // of time, so that their memory arrives while this node is scanned.
            const TVec2 c = n->Box.Center();
            // a hair wider than the stored bounds, so rounding never drops a child
            const double qw = (n->Box.X2() - n->Box.X1()) / 4 * 1.000001;
            const double qh = (n->Box.Y2() - n->Box.Y1()) / 4 * 1.000001;
            const bool left = q.X1() <= c.X + qw && n->Box.X1() - qw <= q.X2();
            const bool right = q.X2() >= c.X - qw && n->Box.X2() + qw >= q.X1();
            const bool low = q.Y1() <= c.Y + qh && n->Box.Y1() - qh <= q.Y2();
            const bool high = q.Y2() >= c.Y - qh && n->Box.Y2() + qh >= q.Y1();
            const bool meets[4] = {low && left, low && right, high && left, high && right};
            for (int i = 0; i < 4; ++i)
                if (meets[i]) {
                    met[count++] = n->Children[i].get();
                    __builtin_prefetch(met[count - 1]);
                }
        }
        for (const TEntry& e : n->Entries)
            if (e.Meets(q))
                out.push_back(&e);
        for (int i = 0; i < count; ++i)
            __builtin_prefetch(met[i]->Entries.data());
        for (int i = 0; i < count; ++i)
            Collect(met[i], q, out);
    }

    std::shared_ptr<IAABBGetter<T>> FGetter;
    std::unique_ptr<TNode> FRoot;
    std::unordered_map<T*, std::vector<std::unique_ptr<TLeaf>>> FByItem;
    uint64_t FNextSeq = 0;
    int FLeafCount = 0;
    std::vector<const TEntry*> FFound;  // scratch of Query
};
