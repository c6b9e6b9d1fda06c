// The 2D spatial index of items by their boxes: a small quadtree of our own.
//
// Rules: at most 30 leaves in a node before it splits into four; a tree depth
// of at most 8; a leaf whose box does not fit the root makes the root grow
// around all leaves (by a margin of 0.1 of the size on each side) and the tree
// is rebuilt. A leaf sits in the deepest node that holds its box wholly.
// Boxes that only touch count as meeting.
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
        std::vector<TLeaf*> found;
        Collect(FRoot.get(), AABB, found);
        std::sort(found.begin(), found.end(), [](const TLeaf* a, const TLeaf* b) { return a->Seq < b->Seq; });
        Results.reserve(found.size());
        for (TLeaf* l : found)
            Results.push_back(l->Item);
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
        FRoot = std::make_unique<TNode>();
        FRoot->Box = TARect(bounds.X1() - w * GrowMargin, bounds.Y1() - h * GrowMargin, bounds.X2() + w * GrowMargin,
                            bounds.Y2() + h * GrowMargin);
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
        size_t Pos = 0;  // index in Node->Leaves
    };
    struct TNode {
        TARect Box;
        int Depth = 0;
        std::vector<TLeaf*> Leaves;
        std::unique_ptr<TNode> Children[4];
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
        l->Pos = n->Leaves.size();
        n->Leaves.push_back(l);
    }

    static void Detach(TLeaf* l)
    {
        TNode* n = l->Node;
        TLeaf* last = n->Leaves.back();
        n->Leaves[l->Pos] = last;
        last->Pos = l->Pos;
        n->Leaves.pop_back();
        l->Node = nullptr;
    }

    static int FittingChild(const TNode* n, const TARect& box)
    {
        for (int i = 0; i < 4; ++i)
            if (ARectContains(n->ChildBox(i), box))
                return i;
        return -1;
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
            if (static_cast<int>(n->Leaves.size()) > MaxLeavesPerNode && n->Depth < MaxDepth)
                Split(n);
            return;
        }
    }

    void Split(TNode* n)
    {
        for (int i = 0; i < 4; ++i) {
            n->Children[i] = std::make_unique<TNode>();
            n->Children[i]->Box = n->ChildBox(i);
            n->Children[i]->Depth = n->Depth + 1;
        }
        std::vector<TLeaf*> old;
        old.swap(n->Leaves);
        for (TLeaf* l : old)
            Insert(n, l);
    }

    static void CollectAll(TNode* n, std::vector<TLeaf*>& out)
    {
        out.insert(out.end(), n->Leaves.begin(), n->Leaves.end());
        if (n->HasChildren())
            for (auto& c : n->Children)
                CollectAll(c.get(), out);
    }

    static void Collect(TNode* n, const TARect& q, std::vector<TLeaf*>& out)
    {
        if (ARectContains(q, n->Box)) {
            CollectAll(n, out);
            return;
        }
        for (TLeaf* l : n->Leaves)
            if (ARectsMeet(l->Box, q))
                out.push_back(l);
        if (n->HasChildren())
            for (auto& c : n->Children)
                if (ARectsMeet(c->Box, q))
                    Collect(c.get(), q, out);
    }

    std::shared_ptr<IAABBGetter<T>> FGetter;
    std::unique_ptr<TNode> FRoot;
    std::unordered_map<T*, std::vector<std::unique_ptr<TLeaf>>> FByItem;
    uint64_t FNextSeq = 0;
    int FLeafCount = 0;
};
