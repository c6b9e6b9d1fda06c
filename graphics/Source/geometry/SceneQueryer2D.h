// The 2D spatial index of items by their boxes: a small loose quadtree of our own.
//
// Rules: at most 30 leaves in a node before it splits into four; a node splits
// only above depth 8, counted from the root. A leaf whose box does not fit the
// root makes a new root twice the size above the old one (the old root one of
// its quarters, the new room on the leaf's side), as often as it takes: what
// the tree holds stays where it is, so adding items that sweep outwards costs
// as much as adding them anywhere else. Rebuild lays the tree out afresh
// around all leaves (by a margin of 0.1 of the size on each side). A leaf goes down to the child quarter that holds its box's
// centre as long as the box fits that child's loose bounds (the quarter grown
// by half its size on every side), so boxes lying across a dividing line do
// not pile up in the upper nodes. Boxes that only touch count as meeting.
//
// A query is bound by memory, not by arithmetic, so the layout serves it:
// nodes live in one array, the leaf boxes of all nodes in one pool (each
// node's side by side, nodes in depth-first order), and every node keeps the
// box of all it holds (in single precision, rounded outwards), stored beside
// its siblings' so that a parent tests its four children in two cache lines
// and skips, or takes whole, a child without touching it. Leaf boxes are
// tested exactly, in double precision.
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
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

template <class T>
class ISceneQueryer2D {
public:
    virtual ~ISceneQueryer2D() = default;
    virtual void Clear() = 0;
    virtual void Add(T* Item) = 0;
    // Adds each in turn, the tree built once for all of them.
    virtual void AddAll(const std::vector<T*>& Items)
    {
        for (T* item : Items)
            Add(item);
    }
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
        FNodes.clear();
        FSlots.clear();
        FPool.clear();
        FPoolLeaves.clear();
        FWaste = 0;
        FByItem.Clear();
        FLeafStore.clear();
        FLeafsUsed = 0;
        FFreeLeaves.clear();
        FLeafCount = 0;
    }

    void Add(T* Item) override
    {
        TLeaf* raw = Attach(Item);
        if (!raw)
            return;
        if (FNodes.empty()) {
            Rebuild();  // the first leaf: a root around it
            return;
        }
        if (!ARectContains(FNodes[0].Box, raw->Box) && !GrowRoot(raw->Box)) {
            Rebuild();  // beyond what doubling can reach in reason: laid out afresh
            return;
        }
        Insert(0, raw);
        if (FWaste > 4096 && FWaste > FPool.size() / 3)
            Compact();
    }

    void AddAll(const std::vector<T*>& Items) override
    {
        size_t added = 0;
        FByItem.Reserve(Items.size());
        for (T* item : Items)
            added += Attach(item) != nullptr;
        if (added > 0)
            Rebuild();
    }

    void Del(T* Item) override
    {
        TLeaf** first = FByItem.Find(Item);
        if (!first || !*first)
            return;
        // The entry stays when its last leaf goes: an item taken out and put
        // back, as an edit does, finds its entry again.
        TLeaf* leaf = *first;
        Detach(leaf);
        *first = leaf->NextOfItem;
        FreeLeaf(leaf);
        --FLeafCount;
    }

    void Query(const TARect& AABB, std::vector<T*>& Results) override
    {
        Results.clear();
        if (FNodes.empty() || ARectIsEmpty(AABB) || !FSlots[0].Bound.Meets(AABB))
            return;
        FHits = 0;
        if (FSlots[0].Bound.Inside(AABB))
            CollectAll(0);
        else
            Collect(AABB);
        SortHits();
        Results.resize(FHits);
        for (size_t i = 0; i < FHits; ++i)
            Results[i] = FFound[i].Item;
    }

    void Rebuild() override
    {
        std::vector<TLeaf*> all;
        all.reserve(FLeafCount);
        TARect bounds;
        ClearARect(bounds);
        // Boxes are taken afresh: items may have changed in place since they were added.
        FByItem.ForEach([&](T* item, TLeaf*& first) {
            TARect box = FGetter->AABBOf(item);
            if (ARectIsEmpty(box)) {
                for (TLeaf* l = first; l;) {
                    TLeaf* next = l->NextOfItem;
                    FreeLeaf(l);
                    --FLeafCount;
                    l = next;
                }
                first = nullptr;
                return;
            }
            for (TLeaf* l = first; l; l = l->NextOfItem) {
                l->Box = box;
                all.push_back(l);
            }
            ARectIncludePoint(bounds, box.BottomLeft);
            ARectIncludePoint(bounds, box.TopRight);
        });
        FByItem.DropEmpty();
        FNodes.clear();
        FSlots.clear();
        FPool.clear();
        FPoolLeaves.clear();
        FWaste = 0;
        if (all.empty())
            return;
        double w = std::max(bounds.X2() - bounds.X1(), 1e-6);
        double h = std::max(bounds.Y2() - bounds.Y1(), 1e-6);
        AddNode(TARect(bounds.X1() - w * GrowMargin, bounds.Y1() - h * GrowMargin, bounds.X2() + w * GrowMargin,
                       bounds.Y2() + h * GrowMargin),
                0);
        std::sort(all.begin(), all.end(), [](const TLeaf* a, const TLeaf* b) { return a->Seq < b->Seq; });
        const size_t live = all.size();
        FPool.reserve(live + live / 2 + 64);
        FPoolLeaves.reserve(FPool.capacity());
        std::vector<TLeaf*> scratch(live);
        std::vector<int8_t> quarters(live);
        Build(0, all.data(), live, scratch.data(), quarters.data());
    }

    int Count() const override { return FLeafCount; }

private:
    struct TLeaf;
    // A new leaf of the item, last of its leaves, not yet in the tree; nil for an empty box.
    TLeaf* Attach(T* Item)
    {
        TARect box = FGetter->AABBOf(Item);
        if (ARectIsEmpty(box))
            return nullptr;
        TLeaf* raw = NewLeaf();
        raw->Item = Item;
        raw->Box = box;
        raw->Seq = FNextSeq++;
        TLeaf*& first = FByItem.Get(Item);
        if (!first)
            first = raw;
        else {
            TLeaf* last = first;
            while (last->NextOfItem)
                last = last->NextOfItem;
            last->NextOfItem = raw;
        }
        ++FLeafCount;
        return raw;
    }

    struct TLeaf {
        T* Item = nullptr;
        TARect Box;
        uint64_t Seq = 0;
        int32_t Node = -1;
        int32_t Pos = 0;  // index in the node's entries
        TLeaf* NextOfItem = nullptr;  // the item's next leaf, added later
    };
    // Leaves live in blocks of their own and are reused: no allocation per leaf.
    static constexpr size_t LeafBlock = 1024;
    TLeaf* NewLeaf()
    {
        if (FFreeLeaves.empty()) {
            if (FLeafStore.empty() || FLeafsUsed == LeafBlock) {
                FLeafStore.push_back(std::make_unique<TLeaf[]>(LeafBlock));
                FLeafsUsed = 0;
            }
            return &FLeafStore.back()[FLeafsUsed++];
        }
        TLeaf* l = FFreeLeaves.back();
        FFreeLeaves.pop_back();
        *l = TLeaf();
        return l;
    }
    void FreeLeaf(TLeaf* l) { FFreeLeaves.push_back(l); }
    // A box as plain numbers, cheap to test.
    struct TBox {
        double X1, Y1, X2, Y2;
        bool Meets(const TARect& q) const { return !(X1 > q.X2() || q.X1() > X2 || Y1 > q.Y2() || q.Y1() > Y2); }
        bool MeetsNoBranch(const TARect& q) const
        {
            return !(X1 > q.X2()) & !(q.X1() > X2) & !(Y1 > q.Y2()) & !(q.Y1() > Y2);
        }
    };
    // What a query reads of a leaf: its box, its place in add order and its item.
    // Room made in the pool is left unset (a node's entries past its Count are never read).
    struct TEntry {
        TBox Box;
        uint64_t Seq;
        T* Item;
        TEntry() {}
        TEntry(const TBox& box, uint64_t seq, T* item) : Box(box), Seq(seq), Item(item) {}
    };
    struct TLeafRef {
        TLeaf* Leaf;
        TLeafRef() {}
        TLeafRef(TLeaf* leaf) : Leaf(leaf) {}
        TLeaf* operator->() const { return Leaf; }
        operator TLeaf*() const { return Leaf; }
    };
    struct THit {
        uint64_t Seq;
        T* Item;
    };
    // A box in single precision, rounded outwards so that it holds the
    // exact box: good enough to skip a subtree, never to drop an answer.
    struct TBoundBox {
        float X1, Y1, X2, Y2;
        static float Down(double v)
        {
            float f = static_cast<float>(v);
            return static_cast<double>(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
        }
        static float Up(double v)
        {
            float f = static_cast<float>(v);
            return static_cast<double>(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
        }
        bool Meets(const TARect& q) const { return !(X1 > q.X2() || q.X1() > X2 || Y1 > q.Y2() || q.Y1() > Y2); }
        bool Inside(const TARect& q) const { return X1 >= q.X1() && X2 <= q.X2() && Y1 >= q.Y1() && Y2 <= q.Y2(); }
        void Include(const TARect& b)
        {
            X1 = std::min(X1, Down(b.X1()));
            Y1 = std::min(Y1, Down(b.Y1()));
            X2 = std::max(X2, Up(b.X2()));
            Y2 = std::max(Y2, Up(b.Y2()));
        }
    };
    static TBoundBox EmptyBound()
    {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {inf, inf, -inf, -inf};
    }
    // What a query needs of a node, kept apart from the rest and side by side
    // with its siblings: a parent finds its four children's slots in two
    // cache lines, and may skip a child, or ask for its entries, before
    // touching anything else of it.
    struct TSlot {
        TBoundBox Bound;  // what the node's subtree holds; grown as leaves go down, never shrunk
        int32_t Child;    // the first of the four children, which lie side by side; -1 when none
        uint32_t Count;   // the node's entries: FPool[Offset, Offset + Count)
        uint32_t Offset;
        uint32_t Capacity;  // room reserved at Offset
    };
    struct TNode {
        TARect Box;  // the quarter itself
        int32_t Depth = 0;
        TNode(const TARect& box, int depth) : Box(box), Depth(depth) {}
        TARect ChildBox(int i) const
        {
            TVec2 c = Box.Center();
            double x1 = (i & 1) ? c.X : Box.X1(), x2 = (i & 1) ? Box.X2() : c.X;
            double y1 = (i & 2) ? c.Y : Box.Y1(), y2 = (i & 2) ? Box.Y2() : c.Y;
            return TARect(x1, y1, x2, y2);
        }
    };

    int32_t AddNode(const TARect& box, int depth)
    {
        FNodes.emplace_back(box, depth);
        FSlots.push_back({EmptyBound(), -1, 0, 0, 0});
        return static_cast<int32_t>(FNodes.size() - 1);
    }

    void Put(int32_t n, TLeaf* l)
    {
        if (FSlots[n].Count == FSlots[n].Capacity)
            Grow(n);
        TSlot& s = FSlots[n];
        l->Node = n;
        l->Pos = static_cast<int32_t>(s.Count);
        FPool[s.Offset + s.Count] = TEntry({l->Box.X1(), l->Box.Y1(), l->Box.X2(), l->Box.Y2()}, l->Seq, l->Item);
        FPoolLeaves[s.Offset + s.Count] = l;
        ++s.Count;
    }

    // A full node moves its entries to half as much room again at the pool's
    // end; the room left behind is waste until the next compaction.
    void Grow(int32_t n)
    {
        const uint32_t capacity = FSlots[n].Capacity;
        MoveToEnd(n, capacity < 4 ? 4 : capacity + capacity / 2);
    }

    void MoveToEnd(int32_t n, uint32_t capacity)
    {
        TSlot& s = FSlots[n];
        const size_t offset = FPool.size();
        if (offset + capacity > FPool.capacity()) {
            // doubled ahead, so that the pool is not copied at every other growth
            FPool.reserve(std::max(2 * FPool.capacity(), offset + capacity));
            FPoolLeaves.reserve(FPool.capacity());
        }
        FPool.resize(offset + capacity);
        FPoolLeaves.resize(offset + capacity);
        std::copy_n(FPool.begin() + s.Offset, s.Count, FPool.begin() + static_cast<ptrdiff_t>(offset));
        std::copy_n(FPoolLeaves.begin() + s.Offset, s.Count, FPoolLeaves.begin() + static_cast<ptrdiff_t>(offset));
        FWaste += s.Capacity;
        s.Offset = static_cast<uint32_t>(offset);
        s.Capacity = capacity;
    }

    // Lays the entries out again in depth-first order, so that nodes near each
    // other in the plane are mostly near each other in memory, each with a
    // little room to grow in place.
    // The arrays laid out into are the ones left by the previous compaction,
    // kept with their capacity: no fresh memory for every compaction.
    void Compact()
    {
        std::vector<TEntry>& pool = FSparePool;
        std::vector<TLeafRef>& leaves = FSpareLeaves;
        pool.clear();
        leaves.clear();
        const size_t live = FPool.size() - FWaste;
        // room to grow in before the pool is copied again
        const size_t room = live + live / 2 + 2 * FNodes.size();
        pool.reserve(room);
        leaves.reserve(room);
        CompactInto(0, pool, leaves);
        FPool.swap(pool);
        FPoolLeaves.swap(leaves);
        FWaste = 0;
    }

    void CompactInto(int32_t n, std::vector<TEntry>& pool, std::vector<TLeafRef>& leaves)
    {
        TSlot& s = FSlots[n];
        const auto offset = static_cast<uint32_t>(pool.size());
        const uint32_t capacity = s.Count == 0 ? 0 : s.Count + s.Count / 4 + 1;
        pool.insert(pool.end(), FPool.begin() + s.Offset, FPool.begin() + s.Offset + s.Count);
        leaves.insert(leaves.end(), FPoolLeaves.begin() + s.Offset, FPoolLeaves.begin() + s.Offset + s.Count);
        pool.resize(offset + capacity);
        leaves.resize(offset + capacity);
        s.Offset = offset;
        s.Capacity = capacity;
        if (s.Child >= 0)
            for (int i = 0; i < 4; ++i)
                CompactInto(s.Child + i, pool, leaves);
    }

    // The last entry takes the freed place: removal stays cheap however full a node is.
    void Detach(TLeaf* l)
    {
        TSlot& s = FSlots[l->Node];
        const uint32_t pos = s.Offset + static_cast<uint32_t>(l->Pos), last = s.Offset + s.Count - 1;
        FPool[pos] = FPool[last];
        FPoolLeaves[pos] = FPoolLeaves[last];
        FPoolLeaves[pos]->Pos = l->Pos;
        --s.Count;
        l->Node = -1;
    }

    // The child quarter of the box's centre when the box fits that quarter
    // grown by half its size on every side; -1 otherwise.
    static int FittingChild(const TNode& n, const TARect& box)
    {
        const TVec2 c = n.Box.Center();
        const int i = ((box.X1() + box.X2()) / 2 >= c.X ? 1 : 0) | ((box.Y1() + box.Y2()) / 2 >= c.Y ? 2 : 0);
        const TARect q = n.ChildBox(i);
        const double hw = (q.X2() - q.X1()) / 2, hh = (q.Y2() - q.Y1()) / 2;
        return ARectContains(TARect(q.X1() - hw, q.Y1() - hh, q.X2() + hw, q.Y2() + hh), box) ? i : -1;
    }

    void Insert(int32_t n, TLeaf* l)
    {
        if (n == 0)
            FSlots[0].Bound.Include(l->Box);
        for (;;) {
            const int32_t child = FSlots[n].Child;
            if (child >= 0) {
                const int c = FittingChild(FNodes[n], l->Box);
                if (c >= 0) {
                    n = child + c;
                    FSlots[n].Bound.Include(l->Box);
                    continue;
                }
                Put(n, l);
                return;
            }
            Put(n, l);
            if (static_cast<int>(FSlots[n].Count) > MaxLeavesPerNode && FNodes[n].Depth < MaxDepth)
                Split(n);
            return;
        }
    }

    // Doubles the root towards the box until it holds the box: the old root
    // becomes the quarter away from the box (same nodes, same entries), the
    // other three start empty, and every node is one level deeper. False,
    // with nothing changed, when the box lies so far off (or is not finite)
    // that doubling would take more than MaxGrowth steps.
    static constexpr int MaxGrowth = 64;
    bool GrowRoot(const TARect& box)
    {
        TARect r = FNodes[0].Box;
        int steps = 0;
        for (TARect t = r; !ARectContains(t, box); ++steps) {
            if (steps == MaxGrowth || !std::isfinite(box.X1()) || !std::isfinite(box.Y1()) ||
                !std::isfinite(box.X2()) || !std::isfinite(box.Y2()))
                return false;
            t = Doubled(t, box);
        }
        for (int i = 0; i < steps; ++i) {
            const TARect big = Doubled(r, box);
            // the old root's quarter: right of the centre when the new room lies left, above when below
            const int q = (box.X1() < r.X1() ? 1 : 0) | (box.Y1() < r.Y1() ? 2 : 0);
            const auto first = static_cast<int32_t>(FNodes.size());
            const TNode root(big, FNodes[0].Depth);
            for (int k = 0; k < 4; ++k)
                AddNode(root.ChildBox(k), root.Depth + 1);
            FNodes[first + q] = FNodes[0];
            FSlots[first + q] = FSlots[0];
            const TSlot& moved = FSlots[first + q];
            for (uint32_t k = 0; k < moved.Count; ++k)
                FPoolLeaves[moved.Offset + k]->Node = first + q;
            FNodes[0] = root;
            FSlots[0] = {moved.Bound, first, 0, 0, 0};
            r = big;
        }
        if (steps > 0)
            SetDepths(0, 0);
        return true;
    }

    static TARect Doubled(const TARect& r, const TARect& box)
    {
        const double w = r.X2() - r.X1(), h = r.Y2() - r.Y1();
        const double x1 = box.X1() < r.X1() ? r.X1() - w : r.X1();
        const double y1 = box.Y1() < r.Y1() ? r.Y1() - h : r.Y1();
        return TARect(x1, y1, x1 + 2 * w, y1 + 2 * h);
    }

    void SetDepths(int32_t n, int depth)
    {
        FNodes[n].Depth = depth;
        if (const int32_t child = FSlots[n].Child; child >= 0)
            for (int i = 0; i < 4; ++i)
                SetDepths(child + i, depth + 1);
    }

    // The tree over leaves [Leaves, Leaves + Count), all going to node n, in
    // add order, laid out depth first as a compaction would: the tree that
    // adding them one by one builds (a node splits once more than
    // MaxLeavesPerNode reach it above the deepest level; a leaf goes down
    // while it fits a child), at a fraction of the cost, with no node's
    // entries moved twice.
    void Build(int32_t n, TLeaf** Leaves, size_t Count, TLeaf** Scratch, int8_t* Quarters)
    {
        TBoundBox bound = FSlots[n].Bound;
        for (size_t i = 0; i < Count; ++i)
            bound.Include(Leaves[i]->Box);
        FSlots[n].Bound = bound;
        size_t stay = Count;
        size_t takes[4] = {0, 0, 0, 0};
        if (static_cast<int>(Count) > MaxLeavesPerNode && FNodes[n].Depth < MaxDepth) {
            const TNode node = FNodes[n];  // FNodes may move as it grows
            const auto first = static_cast<int32_t>(FNodes.size());
            for (int i = 0; i < 4; ++i)
                AddNode(node.ChildBox(i), node.Depth + 1);
            FSlots[n].Child = first;
            stay = 0;
            for (size_t i = 0; i < Count; ++i) {
                const int c = FittingChild(node, Leaves[i]->Box);
                Quarters[i] = static_cast<int8_t>(c);
                if (c < 0)
                    ++stay;
                else
                    ++takes[c];
            }
            // in place, each part keeping add order: those staying, then each quarter's
            size_t at[5] = {0, stay, stay + takes[0], stay + takes[0] + takes[1],
                            stay + takes[0] + takes[1] + takes[2]};
            for (size_t i = 0; i < Count; ++i)
                Scratch[at[Quarters[i] + 1]++] = Leaves[i];
            std::copy_n(Scratch, Count, Leaves);
        }
        TSlot& s = FSlots[n];
        const auto offset = static_cast<uint32_t>(FPool.size());
        const auto capacity = static_cast<uint32_t>(stay == 0 ? 0 : stay + stay / 4 + 1);
        FPool.resize(offset + capacity);
        FPoolLeaves.resize(offset + capacity);
        for (size_t i = 0; i < stay; ++i) {
            TLeaf* l = Leaves[i];
            l->Node = n;
            l->Pos = static_cast<int32_t>(i);
            FPool[offset + i] = TEntry({l->Box.X1(), l->Box.Y1(), l->Box.X2(), l->Box.Y2()}, l->Seq, l->Item);
            FPoolLeaves[offset + i] = l;
        }
        s.Count = static_cast<uint32_t>(stay);
        s.Offset = offset;
        s.Capacity = capacity;
        const int32_t child = s.Child;
        if (child < 0)
            return;
        size_t from = stay;
        for (int i = 0; i < 4; ++i) {
            Build(child + i, Leaves + from, takes[i], Scratch + from, Quarters + from);
            from += takes[i];
        }
    }

    void Split(int32_t n)
    {
        const auto first = static_cast<int32_t>(FNodes.size());
        for (int i = 0; i < 4; ++i) {
            TARect box = FNodes[n].ChildBox(i);  // FNodes may move as it grows
            AddNode(box, FNodes[n].Depth + 1);
        }
        FSlots[n].Child = first;
        const TSlot& s = FSlots[n];
        // a child may split in turn while these go down: a list of its own
        const std::vector<TLeaf*> old(FPoolLeaves.begin() + s.Offset, FPoolLeaves.begin() + s.Offset + s.Count);
        // Each child gets the room for what it takes at once, rather than
        // growing step by step and leaving waste behind at every step.
        uint32_t takes[4] = {0, 0, 0, 0};
        for (TLeaf* l : old)
            if (const int c = FittingChild(FNodes[n], l->Box); c >= 0)
                ++takes[c];
        for (int i = 0; i < 4; ++i)
            if (takes[i] > 0)
                MoveToEnd(first + i, takes[i] + takes[i] / 4 + 1);
        FSlots[n].Count = 0;
        for (TLeaf* l : old)
            Insert(n, l);
    }

    // Into add order. Each node's hits arrive mostly in add order already and
    // a query has few, so a plain insertion sort does best; many hits take
    // the general sort.
    void SortHits()
    {
        THit* h = FFound.data();
        if (FHits > 64) {
            std::sort(h, h + FHits, [](const THit& a, const THit& b) { return a.Seq < b.Seq; });
            return;
        }
        for (size_t i = 1; i < FHits; ++i) {
            const THit x = h[i];
            size_t j = i;
            for (; j > 0 && h[j - 1].Seq > x.Seq; --j)
                h[j] = h[j - 1];
            h[j] = x;
        }
    }

    // Room in FFound for more hits past FHits.
    THit* Room(size_t more)
    {
        if (FFound.size() < FHits + more)
            FFound.resize(2 * (FHits + more));
        return FFound.data() + FHits;
    }

    void CollectAll(int32_t n)
    {
        const TSlot& s = FSlots[n];
        const TEntry* data = FPool.data() + s.Offset;
        THit* out = Room(s.Count);
        for (uint32_t i = 0; i < s.Count; ++i)
            out[i] = {data[i].Seq, data[i].Item};
        FHits += s.Count;
        if (s.Child >= 0)
            for (int i = 0; i < 4; ++i)
                CollectAll(s.Child + i);
    }

    // Level by level: whatever the next level needs (the children's slots,
    // their entries) is asked for as soon as a child is met, so the memory of
    // all nodes of a level arrives together rather than one after the other.
    void Collect(const TARect& q)
    {
        std::vector<int32_t>& level = FLevel;
        std::vector<int32_t>& next = FNextLevel;
        level.assign(1, 0);
        while (!level.empty()) {
            next.clear();
            for (int32_t n : level) {
                const TSlot& s = FSlots[n];
                const TEntry* data = FPool.data() + s.Offset;
                // Every entry is written, only hits are kept: no branch to mispredict.
                THit* out = Room(s.Count);
                size_t k = 0;
                for (const TEntry* e = data; e != data + s.Count; ++e) {
                    out[k] = {e->Seq, e->Item};
                    k += static_cast<size_t>(e->Box.MeetsNoBranch(q));
                }
                FHits += k;
                if (s.Child < 0)
                    continue;
                for (int i = 0; i < 4; ++i) {
                    const TSlot& c = FSlots[s.Child + i];
                    if (!c.Bound.Meets(q))
                        continue;
                    if (c.Bound.Inside(q)) {
                        CollectAll(s.Child + i);
                        continue;
                    }
                    next.push_back(s.Child + i);
                    const char* p = reinterpret_cast<const char*>(FPool.data() + c.Offset);
                    const char* end = reinterpret_cast<const char*>(FPool.data() + c.Offset + c.Count);
                    for (; p < end; p += 64)
                        __builtin_prefetch(p);
                    if (c.Child >= 0) {
                        __builtin_prefetch(&FSlots[c.Child]);
                        __builtin_prefetch(&FSlots[c.Child + 2]);
                    }
                }
            }
            level.swap(next);
        }
    }

    std::shared_ptr<IAABBGetter<T>> FGetter;
    std::vector<TNode> FNodes;  // the root first
    std::vector<TSlot> FSlots;  // one for each node, same order
    // All nodes' entries, each node's side by side; the leaves beside them
    // (only edits read those).
    std::vector<TEntry> FPool;
    std::vector<TLeafRef> FPoolLeaves;
    std::vector<TEntry> FSparePool;  // what the next compaction lays out into
    std::vector<TLeafRef> FSpareLeaves;
    size_t FWaste = 0;  // pool room no node uses any more
    // Each item's first leaf (nil once all went), the rest chained in add
    // order: open addressing on the item's address, no allocation per item.
    // Entries are not taken out one by one; a regrowth or DropEmpty drops
    // those left without leaves.
    class TItemTable {
    public:
        TLeaf*& Get(T* item)
        {
            if (2 * (FUsed + 1) > FEntries.size())
                Regrow();
            for (size_t i = Home(item);; i = (i + 1) & FMask) {
                TItemEntry& e = FEntries[i];
                if (e.Item == item)
                    return e.First;
                if (!e.Item) {
                    e.Item = item;
                    ++FUsed;
                    return e.First;
                }
            }
        }
        TLeaf** Find(T* item)
        {
            if (FEntries.empty())
                return nullptr;
            for (size_t i = Home(item);; i = (i + 1) & FMask) {
                TItemEntry& e = FEntries[i];
                if (e.Item == item)
                    return &e.First;
                if (!e.Item)
                    return nullptr;
            }
        }
        // f(item, first) for every entry with leaves; f may set first to nil.
        template <class F>
        void ForEach(F&& f)
        {
            for (TItemEntry& e : FEntries)
                if (e.Item && e.First)
                    f(e.Item, e.First);
        }
        // Room for that many more items, taken without a regrowth on the way.
        void Reserve(size_t more)
        {
            if (2 * (FUsed + more) > FEntries.size())
                Rehash(std::max<size_t>(16, std::bit_ceil(2 * (FUsed + more) + 2)));
        }
        void DropEmpty()
        {
            size_t live = 0;
            for (const TItemEntry& e : FEntries)
                live += e.Item && e.First;
            if (live < FUsed)
                Rehash(FEntries.size());
        }
        void Clear()
        {
            FEntries.clear();
            FUsed = 0;
            FMask = 0;
        }

    private:
        struct TItemEntry {
            T* Item = nullptr;
            TLeaf* First = nullptr;
        };
        size_t Home(T* item) const
        {
            return static_cast<size_t>((reinterpret_cast<uintptr_t>(item) * 0x9E3779B97F4A7C15ull) >> FShift);
        }
        void Regrow()
        {
            size_t live = 0;
            for (const TItemEntry& e : FEntries)
                live += e.Item && e.First;
            Rehash(std::max<size_t>(16, std::bit_ceil(4 * (live + 1))));
        }
        void Rehash(size_t size)
        {
            std::vector<TItemEntry> old;
            old.swap(FEntries);
            FEntries.assign(size, TItemEntry());
            FMask = size - 1;
            FShift = 64 - std::countr_zero(size);
            FUsed = 0;
            for (const TItemEntry& e : old)
                if (e.Item && e.First) {
                    size_t i = Home(e.Item);
                    while (FEntries[i].Item)
                        i = (i + 1) & FMask;
                    FEntries[i] = e;
                    ++FUsed;
                }
        }
        std::vector<TItemEntry> FEntries;  // a power of two of them, at most half used
        size_t FUsed = 0;
        size_t FMask = 0;
        int FShift = 64;
    };
    TItemTable FByItem;
    std::vector<std::unique_ptr<TLeaf[]>> FLeafStore;
    size_t FLeafsUsed = 0;  // of the last block
    std::vector<TLeaf*> FFreeLeaves;
    uint64_t FNextSeq = 0;
    int FLeafCount = 0;
    // scratch of Query, kept so that a query allocates nothing once warm
    std::vector<THit> FFound;  // hits in [0, FHits)
    size_t FHits = 0;
    std::vector<int32_t> FLevel, FNextLevel;
};
