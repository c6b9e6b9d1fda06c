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
// nodes live in one array, each node's leaf boxes side by side in a page of
// its own, and every node keeps the box of all it holds (in single
// precision, rounded outwards), stored beside its siblings' so that a parent
// tests its four children in two cache lines and skips, or takes whole, a
// child without touching it. Leaf boxes are tested exactly, in double
// precision. A tree built in one pass has its pages in depth-first order; one
// grown by many single additions is laid out that way again by the next
// query, and what is added once that is due waits for it outside the tree.
// Filling a large index waits mostly on memory touched for the first time, so
// pages are reused rather than moved, and large arrays ask for huge pages.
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
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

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

// Blocks of the index's large arrays. From 64 KiB up they are mapped from
// the system on their own: the heap, broken up by whatever else the program
// keeps there, made each such block cost a long search, and what it had
// handed back to the system a fault per page again. From 2 MiB up they are
// aligned to 2 MiB and advised for transparent huge pages: filling a large
// index waits mostly on memory touched for the first time, one fault per
// 4 KiB page otherwise.
//
// Blocks given back are kept for the next index, up to KeptLimit bytes in
// all, the pages of those from Huge up lent to the system meanwhile
// (MADV_FREE: it takes them back only when memory runs short). An index
// built again, as a drawing read anew builds one, then finds its memory
// still there rather than faulting every page in afresh.
namespace quadtree_memory {
constexpr size_t Huge = size_t(2) << 20;
constexpr size_t Mid = size_t(64) << 10;
constexpr size_t Page = 4096;
constexpr size_t KeptLimit = size_t(256) << 20;
inline size_t Mapped(size_t bytes)
{
    const size_t unit = bytes < Huge ? Page : Huge;
    return (bytes + unit - 1) & ~(unit - 1);
}
struct TKept {
    std::mutex Lock;
    std::vector<std::pair<void*, size_t>> Blocks;  // the oldest first
    size_t Bytes = 0;
    size_t MidBytes = 0;  // of blocks below Huge
};
// Never destroyed: an index may be freed while statics go.
inline TKept& Kept()
{
    static TKept* kept = new TKept;
    return *kept;
}
inline void* TakeKept(size_t size)
{
    TKept& k = Kept();
    const std::lock_guard<std::mutex> hold(k.Lock);
    for (size_t i = k.Blocks.size(); i-- > 0;)
        if (k.Blocks[i].second == size) {
            void* p = k.Blocks[i].first;
            k.Blocks.erase(k.Blocks.begin() + static_cast<std::ptrdiff_t>(i));
            k.Bytes -= size;
            if (size < Huge)
                k.MidBytes -= size;
            return p;
        }
    return nullptr;
}
// Blocks below Huge are kept as they are, up to MidLimit bytes of them: lent
// to the system, each would cost a call and a flush of the address cache
// when given back, more than reusing it saves.
constexpr size_t MidLimit = size_t(32) << 20;
inline void Keep(void* p, size_t size)
{
#ifdef MADV_FREE
    const bool mid = size < Huge;
    if (mid || (size <= KeptLimit && madvise(p, size, MADV_FREE) == 0)) {
        std::vector<std::pair<void*, size_t>> out;
        {
            TKept& k = Kept();
            const std::lock_guard<std::mutex> hold(k.Lock);
            if (mid && k.MidBytes + size > MidLimit)
                out.emplace_back(p, size);
            else {
                k.Blocks.emplace_back(p, size);
                k.Bytes += size;
                k.MidBytes += mid ? size : 0;
            }
            size_t drop = 0;
            for (; k.Bytes > KeptLimit; ++drop) {
                const size_t n = k.Blocks[drop].second;
                k.Bytes -= n;
                k.MidBytes -= n < Huge ? n : 0;
            }
            out.insert(out.end(), k.Blocks.begin(), k.Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            k.Blocks.erase(k.Blocks.begin(), k.Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        for (const auto& [q, n] : out)
            munmap(q, n);
        return;
    }
#endif
    munmap(p, size);
}
inline void* Take(size_t bytes)
{
    if (bytes < Mid)
        return ::operator new(bytes, std::align_val_t(64));
    const size_t size = Mapped(bytes);
    if (void* p = TakeKept(size))
        return p;
    if (size < Huge) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return p;
    }
    void* raw = mmap(nullptr, size + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto from = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (from + Huge - 1) & ~(Huge - 1);
    if (at > from)
        munmap(raw, at - from);
    if (const size_t tail = from + size + Huge - (at + size); tail > 0)
        munmap(reinterpret_cast<void*>(at + size), tail);
    void* p = reinterpret_cast<void*>(at);
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}
inline void Give(void* p, size_t bytes)
{
    if (bytes < Mid)
        ::operator delete(p, std::align_val_t(64));
    else
        Keep(p, Mapped(bytes));
}
template <class U>
struct TAllocator {
    using value_type = U;
    TAllocator() = default;
    template <class V>
    TAllocator(const TAllocator<V>&)
    {
    }
    U* allocate(size_t n) { return static_cast<U*>(Take(n * sizeof(U))); }
    void deallocate(U* p, size_t n) { Give(p, n * sizeof(U)); }
    template <class V>
    bool operator==(const TAllocator<V>&) const
    {
        return true;
    }
};
}  // namespace quadtree_memory

template <class T>
class TQuadTreeSceneQueryer2D : public ISceneQueryer2D<T> {
public:
    static constexpr int MaxLeavesPerNode = 30;
    static constexpr int MaxDepth = 8;
    static constexpr double GrowMargin = 0.1;

    explicit TQuadTreeSceneQueryer2D(std::shared_ptr<IAABBGetter<T>> AABBGetter) : FGetter(std::move(AABBGetter)) {}
    ~TQuadTreeSceneQueryer2D() override = default;

    // The memory of the pages is kept for what comes in next.
    void Clear() override
    {
        FNodes.clear();
        FSlots.clear();
        FClasses.clear();
        FPages.Reset();
        FAddedSinceLayout = 0;
        FByItem.Clear();
        FUnlinked.clear();
        FLeafStore.clear();
        FLeafsUsed = 0;
        FFreeLeaves.clear();
        FLeafCount = 0;
    }

    void Add(T* Item) override
    {
        TLeaf* raw = NewLeafOf(Item);
        if (!raw)
            return;
        if (!FNodes.empty() && LayoutDue()) {
            // linked to its item with the others that wait, at the layout
            raw->Node = Waiting;
            FUnlinked.push_back(raw);
            ++FLeafCount;
            ++FAddedSinceLayout;
            return;
        }
        if (!FNodes.empty() && ARectContains(FNodes[0].Box, raw->Box)) {
            // the item's entry in the table is asked for early, and is there once the leaf is in the tree
            FByItem.Prefetch(Item);
            Insert(0, raw);
            Link(raw);
            ++FAddedSinceLayout;
            return;
        }
        Link(raw);
        if (FNodes.empty())
            Rebuild();  // the first leaf: a root around it
        else if (!GrowRoot(raw->Box))
            Rebuild();  // beyond what doubling can reach in reason: laid out afresh
        else
            Insert(0, raw);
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
        LinkWaiting();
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
        if (FNodes.empty() || ARectIsEmpty(AABB))
            return;
        if (LayoutDue())
            Reshape();
        if (FNodes.empty() || !FSlots[0].Bound.Meets(AABB))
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
        LinkWaiting();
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
        std::sort(all.begin(), all.end(), [](const TLeaf* a, const TLeaf* b) { return a->Seq < b->Seq; });
        TBuildRoom room(all.size());
        for (size_t i = 0; i < all.size(); ++i)
            room.Items[i] = ItemOf(all[i]);
        BuildAfresh(room, all.size(), bounds);
    }

    int Count() const override { return FLeafCount; }

private:
    struct TLeaf;
    struct TBuildItem;
    struct TBuildRoom;
    // The tree laid out anew around bounds over all leaves (the first Count
    // of the room's items, in add order), in one pass.
    void BuildAfresh(const TBuildRoom& room, size_t Count, const TARect& bounds)
    {
        FNodes.clear();
        FSlots.clear();
        FClasses.clear();
        FPages.Reset();
        FAddedSinceLayout = 0;
        if (Count == 0)
            return;
        double w = std::max(bounds.X2() - bounds.X1(), 1e-6);
        double h = std::max(bounds.Y2() - bounds.Y1(), 1e-6);
        AddNode(TARect(bounds.X1() - w * GrowMargin, bounds.Y1() - h * GrowMargin, bounds.X2() + w * GrowMargin,
                       bounds.Y2() + h * GrowMargin),
                0);
        Build(0, room.Items, Count, room.Quarters);
    }

    // A tree grown one item at a time has a root that doubled towards where
    // items came in (up to twice the room needed on each side, so crowded
    // deepest nodes) and pages that lie in the order they were needed, so a
    // query jumps about in memory. The next query after many additions lays
    // the tree out as one built in one pass, around the boxes the leaves were
    // given: the cost falls on reading, once per so many additions, not on
    // every one. Leaves are read where they lie, mostly already in add order.
    void Reshape()
    {
        TBuildRoom room(FLeafCount);
        LinkWaiting(reinterpret_cast<TLeaf**>(room.Items));  // the room is free until it is filled
        TARect bounds;
        ClearARect(bounds);
        size_t live = 0;
        bool inOrder = true;
        for (size_t b = 0; b < FLeafStore.size(); ++b) {
            TLeaf* data = FLeafStore[b].Data;
            const size_t used = b + 1 == FLeafStore.size() ? FLeafsUsed : FLeafStore[b].Size;
            for (TLeaf* l = data; l != data + used; ++l)
                if (l->Item) {
                    inOrder = inOrder && (live == 0 || room.Items[live - 1].Seq < l->Seq);
                    room.Items[live++] = ItemOf(l);
                    ARectIncludePoint(bounds, l->Box.BottomLeft);
                    ARectIncludePoint(bounds, l->Box.TopRight);
                }
        }
        if (!inOrder)  // freed leaves were taken again
            std::sort(room.Items, room.Items + live,
                      [](const TBuildItem& a, const TBuildItem& b) { return a.Seq < b.Seq; });
        BuildAfresh(room, live, bounds);
    }

    // Once this holds, the next query lays the tree out afresh, and it keeps
    // holding until then: leaves added meanwhile wait outside the tree rather
    // than go into one about to be thrown away.
    bool LayoutDue() const
    {
        return FAddedSinceLayout > 4096 && FAddedSinceLayout > static_cast<size_t>(FLeafCount) / 2;
    }
    static constexpr int32_t Waiting = -2;  // a leaf's Node while it waits for the next layout

    // Leaves that wait for the layout are linked to their items all at once,
    // before anything looks items up: one at a time, each would wait on a
    // random place of a table too large for the cache.
    void LinkWaiting(TLeaf** Scratch = nullptr)
    {
        if (FUnlinked.empty())
            return;
        std::vector<TLeaf*> own(Scratch ? 0 : FUnlinked.size());
        FByItem.LinkAll(FUnlinked.data(), FUnlinked.size(), Scratch ? Scratch : own.data());
        FUnlinked.clear();
    }

    // A new leaf of the item, last of its leaves, not yet in the tree; nil for an empty box.
    TLeaf* Attach(T* Item)
    {
        TLeaf* raw = NewLeafOf(Item);
        if (raw)
            Link(raw);
        return raw;
    }
    // A new leaf of the item, not yet its item's nor in the tree; nil for an empty box.
    TLeaf* NewLeafOf(T* Item)
    {
        TARect box = FGetter->AABBOf(Item);
        if (ARectIsEmpty(box))
            return nullptr;
        TLeaf* raw = NewLeaf();
        raw->Item = Item;
        raw->Box = box;
        raw->Seq = FNextSeq++;
        return raw;
    }
    // The leaf becomes its item's last.
    void Link(TLeaf* raw)
    {
        LinkWaiting();
        TLeaf*& first = FByItem.Get(raw->Item);
        if (!first)
            first = raw;
        else {
            TLeaf* last = first;
            while (last->NextOfItem)
                last = last->NextOfItem;
            last->NextOfItem = raw;
        }
        ++FLeafCount;
    }

    struct TLeaf {
        T* Item = nullptr;
        TARect Box;
        uint64_t Seq = 0;
        int32_t Node = -1;
        int32_t Pos = 0;  // index in the node's entries
        TLeaf* NextOfItem = nullptr;  // the item's next leaf, added later
    };
    // Leaves live in blocks of their own, each twice the last up to 2 MiB,
    // and are reused: no allocation per leaf.
    struct TLeafBlock {
        TLeaf* Data;
        size_t Size;
        explicit TLeafBlock(size_t size) : Data(static_cast<TLeaf*>(quadtree_memory::Take(size * sizeof(TLeaf)))), Size(size) {}
        TLeafBlock(TLeafBlock&& o) noexcept : Data(std::exchange(o.Data, nullptr)), Size(o.Size) {}
        TLeafBlock(const TLeafBlock&) = delete;
        TLeafBlock& operator=(const TLeafBlock&) = delete;
        TLeafBlock& operator=(TLeafBlock&& o) noexcept
        {
            std::swap(Data, o.Data);
            std::swap(Size, o.Size);
            return *this;
        }
        ~TLeafBlock()
        {
            if (Data)
                quadtree_memory::Give(Data, Size * sizeof(TLeaf));
        }
    };
    TLeaf* NewLeaf()
    {
        if (FFreeLeaves.empty()) {
            if (FLeafStore.empty() || FLeafsUsed == FLeafStore.back().Size) {
                const size_t size = FLeafStore.empty() ? 64 : std::min(2 * FLeafStore.back().Size, quadtree_memory::Huge / sizeof(TLeaf));
                FLeafStore.emplace_back(size);
                FLeafsUsed = 0;
            }
            return new (FLeafStore.back().Data + FLeafsUsed++) TLeaf();
        }
        TLeaf* l = FFreeLeaves.back();
        FFreeLeaves.pop_back();
        *l = TLeaf();
        return l;
    }
    // A free leaf has no item: a layout walking the blocks passes it by.
    void FreeLeaf(TLeaf* l)
    {
        l->Item = nullptr;
        FFreeLeaves.push_back(l);
    }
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
    // Room in a page is left unset (a node's entries past its Count are never read).
    struct TEntry {
        TBox Box;
        uint64_t Seq;
        T* Item;
        TEntry() {}
        TEntry(const TBox& box, uint64_t seq, T* item) : Box(box), Seq(seq), Item(item) {}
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
        void Include(const TARect& b) { Include(b.X1(), b.Y1(), b.X2(), b.Y2()); }
        void Include(double x1, double y1, double x2, double y2)
        {
            X1 = std::min(X1, Down(x1));
            Y1 = std::min(Y1, Down(y1));
            X2 = std::max(X2, Up(x2));
            Y2 = std::max(Y2, Up(y2));
        }
        void Include(const TBoundBox& b)
        {
            X1 = std::min(X1, b.X1);
            Y1 = std::min(Y1, b.Y1);
            X2 = std::max(X2, b.X2);
            Y2 = std::max(Y2, b.Y2);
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
        uint32_t Count;   // the node's entries: Data[0, Count)
        TEntry* Data;     // the node's page; nil when it has none
    };
    struct TNode {
        TARect Box;  // the quarter itself
        int32_t Depth = 0;
        TNode(const TARect& box, int depth) : Box(box), Depth(depth) {}
        TARect ChildBox(int i) const { return Quarter(Box, i); }
    };
    // Quarter i of b: the right half when i & 1, the upper half when i & 2.
    static TARect Quarter(const TARect& b, int i)
    {
        const double cx = (b.X1() + b.X2()) / 2, cy = (b.Y1() + b.Y2()) / 2;
        return TARect((i & 1) ? cx : b.X1(), (i & 2) ? cy : b.Y1(), (i & 1) ? b.X2() : cx, (i & 2) ? b.Y2() : cy);
    }

    int32_t AddNode(const TARect& box, int depth)
    {
        FNodes.emplace_back(box, depth);
        FSlots.push_back({EmptyBound(), -1, 0, nullptr});
        FClasses.push_back(-1);
        return static_cast<int32_t>(FNodes.size() - 1);
    }

    // Room for the entries of the nodes: pages of a few sizes, each holding
    // a node's entries and, after them, the node's leaves (only edits read
    // those). Pages are carved from chunks that are kept, and a page given
    // back is taken again by the next node that needs one of its size. A node
    // that outgrows its page moves to one a size up, and nothing else moves:
    // memory once touched is used again instead of asked anew from the
    // system, where every fresh page of memory costs a fault.
    class TPageStore {
    public:
        static constexpr int Classes = 56;
        // 4, 6, 8, 12, 16, 24, 32, 48, ...
        static uint32_t Capacity(int c) { return (c & 1 ? 6u : 4u) << (c / 2); }
        static int ClassFor(size_t n)
        {
            int c = 0;
            while (Capacity(c) < n)
                ++c;
            return c;
        }
        static TLeaf** Leaves(TEntry* page, int c) { return reinterpret_cast<TLeaf**>(page + Capacity(c)); }

        TPageStore() = default;
        TPageStore(const TPageStore&) = delete;
        TPageStore& operator=(const TPageStore&) = delete;
        ~TPageStore()
        {
            for (const TChunk& ch : FChunks)
                quadtree_memory::Give(ch.Data, ch.Size);
        }
        TEntry* Take(int c)
        {
            if (void* p = FFree[c]) {
                FFree[c] = *static_cast<void**>(p);
                return static_cast<TEntry*>(p);
            }
            return static_cast<TEntry*>(Carve(Bytes(c)));
        }
        void Give(TEntry* page, int c)
        {
            *reinterpret_cast<void**>(page) = FFree[c];
            FFree[c] = page;
        }
        // Every page is free again; the chunks stay.
        void Reset()
        {
            FChunk = 0;
            FUsed = 0;
            std::fill(std::begin(FFree), std::end(FFree), nullptr);
        }

    private:
        static constexpr size_t Align = 64;
        static constexpr size_t FirstChunk = 4096, LargestChunk = size_t(4) << 20;
        static size_t Bytes(int c)
        {
            return (size_t(Capacity(c)) * (sizeof(TEntry) + sizeof(TLeaf*)) + Align - 1) & ~(Align - 1);
        }
        // Pages are laid side by side in the order they are asked for, so
        // that a tree built in one pass has its nodes' entries in that order.
        void* Carve(size_t bytes)
        {
            for (; FChunk < FChunks.size(); ++FChunk, FUsed = 0)
                if (FUsed + bytes <= FChunks[FChunk].Size) {
                    void* p = FChunks[FChunk].Data + FUsed;
                    FUsed += bytes;
                    return p;
                }
            const size_t last = FChunks.empty() ? 0 : FChunks.back().Size;
            const size_t size = std::max(bytes, std::clamp(2 * last, FirstChunk, LargestChunk));
            FChunks.push_back({static_cast<std::byte*>(quadtree_memory::Take(size)), size});
            FChunk = FChunks.size() - 1;
            FUsed = bytes;
            return FChunks.back().Data;
        }
        struct TChunk {
            std::byte* Data;
            size_t Size;
        };
        std::vector<TChunk> FChunks;
        size_t FChunk = 0;  // the chunk pages are carved from
        size_t FUsed = 0;   // of that chunk
        void* FFree[Classes] = {};  // pages given back, chained through their first bytes
    };

    TLeaf** Leaves(int32_t n) { return TPageStore::Leaves(FSlots[n].Data, FClasses[n]); }

    uint32_t Room(int32_t n) const { return FClasses[n] < 0 ? 0 : TPageStore::Capacity(FClasses[n]); }

    // Node n's entries to a page of size c (none when c < 0), which must hold them.
    void Repage(int32_t n, int c)
    {
        TEntry* page = c < 0 ? nullptr : FPages.Take(c);
        TSlot& s = FSlots[n];
        int8_t& cls = FClasses[n];
        if (page && s.Count > 0) {
            std::memcpy(static_cast<void*>(page), s.Data, s.Count * sizeof(TEntry));
            std::memcpy(TPageStore::Leaves(page, c), Leaves(n), s.Count * sizeof(TLeaf*));
        }
        if (cls >= 0)
            FPages.Give(s.Data, cls);
        s.Data = page;
        cls = static_cast<int8_t>(c);
    }

    void Put(int32_t n, TLeaf* l)
    {
        if (FSlots[n].Count == Room(n))
            Repage(n, FClasses[n] + 1);
        TSlot& s = FSlots[n];
        l->Node = n;
        l->Pos = static_cast<int32_t>(s.Count);
        new (s.Data + s.Count) TEntry({l->Box.X1(), l->Box.Y1(), l->Box.X2(), l->Box.Y2()}, l->Seq, l->Item);
        Leaves(n)[s.Count] = l;
        ++s.Count;
    }

    // The last entry takes the freed place: removal stays cheap however full
    // a node is. A node left empty gives its page back.
    void Detach(TLeaf* l)
    {
        const int32_t n = l->Node;
        if (n == Waiting) {
            l->Node = -1;
            return;
        }
        TSlot& s = FSlots[n];
        TLeaf** leaves = Leaves(n);
        const auto pos = static_cast<uint32_t>(l->Pos), last = s.Count - 1;
        s.Data[pos] = s.Data[last];
        leaves[pos] = leaves[last];
        leaves[pos]->Pos = l->Pos;
        --s.Count;
        l->Node = -1;
        if (s.Count == 0)
            Repage(n, -1);
    }

    // The child quarter of the box's centre when the box fits that quarter
    // grown by half its size on every side; -1 otherwise.
    static int FittingChild(const TNode& n, const TARect& box) { return FittingChild(n.Box, box); }
    static int FittingChild(const TARect& node, const TARect& box)
    {
        const int i = CentreQuarter((node.X1() + node.X2()) / 2, (node.Y1() + node.Y2()) / 2, box.X1(), box.Y1(),
                                    box.X2(), box.Y2());
        return Holds(Grown(node, i), {box.X1(), box.Y1(), box.X2(), box.Y2()}) ? i : -1;
    }
    static int CentreQuarter(double cx, double cy, double x1, double y1, double x2, double y2)
    {
        return ((x1 + x2) / 2 >= cx ? 1 : 0) | ((y1 + y2) / 2 >= cy ? 2 : 0);
    }
    // Quarter i of node grown by half its size on every side.
    static TBox Grown(const TARect& node, int i)
    {
        const TARect q = Quarter(node, i);
        const double hw = (q.X2() - q.X1()) / 2, hh = (q.Y2() - q.Y1()) / 2;
        return {q.X1() - hw, q.Y1() - hh, q.X2() + hw, q.Y2() + hh};
    }
    static bool Holds(const TBox& outer, const TBox& inner)
    {
        return inner.X1 >= outer.X1 && inner.X2 <= outer.X2 && inner.Y1 >= outer.Y1 && inner.Y2 <= outer.Y2;
    }

    // FittingChild for many boxes in one node, its four grown quarters worked out once.
    struct TFit {
        double Cx, Cy;
        TBox Grown[4];
        explicit TFit(const TARect& node)
            : Cx((node.X1() + node.X2()) / 2), Cy((node.Y1() + node.Y2()) / 2),
              Grown{TQuadTreeSceneQueryer2D::Grown(node, 0), TQuadTreeSceneQueryer2D::Grown(node, 1),
                    TQuadTreeSceneQueryer2D::Grown(node, 2), TQuadTreeSceneQueryer2D::Grown(node, 3)}
        {
        }
        int Of(const TBox& b) const
        {
            const int i = CentreQuarter(Cx, Cy, b.X1, b.Y1, b.X2, b.Y2);
            return Holds(Grown[i], b) ? i : -1;
        }
    };

    // The quarters on the way down are worked out rather than read: a large
    // tree's nodes are mostly not in the cache, and their slots must be read
    // anyway.
    void Insert(int32_t n, TLeaf* l)
    {
        if (n == 0)
            FSlots[0].Bound.Include(l->Box);
        TARect quarter = FNodes[n].Box;
        int depth = FNodes[n].Depth;
        for (int32_t child; (child = FSlots[n].Child) >= 0;) {
            const int c = FittingChild(quarter, l->Box);
            if (c < 0) {
                Put(n, l);
                return;
            }
            n = child + c;
            quarter = Quarter(quarter, c);
            ++depth;
            FSlots[n].Bound.Include(l->Box);
        }
        Put(n, l);
        if (static_cast<int>(FSlots[n].Count) > MaxLeavesPerNode && depth < MaxDepth)
            Split(n);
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
            FClasses[first + q] = FClasses[0];
            FClasses[0] = -1;
            const TSlot& moved = FSlots[first + q];
            TLeaf** leaves = Leaves(first + q);
            for (uint32_t k = 0; k < moved.Count; ++k)
                leaves[k]->Node = first + q;
            FNodes[0] = root;
            FSlots[0] = {moved.Bound, first, 0, nullptr};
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

    // What a layout reads of a leaf, side by side with the next: a large
    // node's set is split into quarters by streaming through these, where
    // visiting each leaf at every level would wait on memory each time. The
    // leaf itself is only written, once, when its entry is.
    struct TBuildItem {
        TBox Box;
        uint64_t Seq;
        T* Item;
        TLeaf* Leaf;
    };
    static TBuildItem ItemOf(TLeaf* l)
    {
        return {{l->Box.X1(), l->Box.Y1(), l->Box.X2(), l->Box.Y2()}, l->Seq, l->Item, l};
    }
    // Build items for the time of a layout, and each one's quarter.
    struct TBuildRoom {
        TBuildItem* Items;
        int8_t* Quarters;
        size_t Bytes;
        explicit TBuildRoom(size_t count)
            : Items(count ? static_cast<TBuildItem*>(quadtree_memory::Take(count * (sizeof(TBuildItem) + 1)))
                          : nullptr),
              Quarters(reinterpret_cast<int8_t*>(Items + count)), Bytes(count * (sizeof(TBuildItem) + 1))
        {
        }
        TBuildRoom(const TBuildRoom&) = delete;
        TBuildRoom& operator=(const TBuildRoom&) = delete;
        ~TBuildRoom()
        {
            if (Items)
                quadtree_memory::Give(Items, Bytes);
        }
    };

    // The tree over [Items, Items + Count), all going to node n, in add
    // order, laid out depth first as a compaction would: the tree that
    // adding them one by one builds (a node splits once more than
    // MaxLeavesPerNode reach it above the deepest level; a leaf goes down
    // while it fits a child), at a fraction of the cost, with no node's
    // entries moved twice. Items are parted in place into those staying and
    // each quarter's; add order is put back where entries are written, by
    // the place in it each item carries. A node's bound is what stays in it
    // and its children's bounds, gathered on the way back up: each box is
    // taken in once, not at every level.
    void Build(int32_t n, TBuildItem* Items, size_t Count, int8_t* Quarters)
    {
        size_t stay = Count;
        size_t takes[4] = {0, 0, 0, 0};
        if (static_cast<int>(Count) > MaxLeavesPerNode && FNodes[n].Depth < MaxDepth) {
            const TNode node = FNodes[n];  // FNodes may move as it grows
            const auto first = static_cast<int32_t>(FNodes.size());
            for (int i = 0; i < 4; ++i)
                AddNode(node.ChildBox(i), node.Depth + 1);
            FSlots[n].Child = first;
            stay = 0;
            const TFit fit(node.Box);
            for (size_t i = 0; i < Count; ++i) {
                const int c = fit.Of(Items[i].Box);
                Quarters[i] = static_cast<int8_t>(c);
                if (c < 0)
                    ++stay;
                else
                    ++takes[c];
            }
            // those staying, then each quarter's: every item swapped straight to its part
            const size_t end[5] = {stay, stay + takes[0], stay + takes[0] + takes[1],
                                   stay + takes[0] + takes[1] + takes[2], Count};
            size_t at[5] = {0, end[0], end[1], end[2], end[3]};
            for (int part = 0; part < 5; ++part)
                while (at[part] < end[part]) {
                    const size_t i = at[part];
                    const int to = Quarters[i] + 1;
                    if (to == part) {
                        ++at[part];
                        continue;
                    }
                    const size_t j = at[to]++;
                    std::swap(Items[i], Items[j]);
                    std::swap(Quarters[i], Quarters[j]);
                }
        }
        TSlot& s = FSlots[n];
        TBoundBox bound = s.Bound;
        if (stay > 0) {
            const int c = TPageStore::ClassFor(stay);
            FClasses[n] = static_cast<int8_t>(c);
            s.Data = FPages.Take(c);
            TLeaf** leaves = TPageStore::Leaves(s.Data, c);
            const auto bySeq = [](const TBuildItem& a, const TBuildItem& b) { return a.Seq < b.Seq; };
            if (!std::is_sorted(Items, Items + stay, bySeq))
                std::sort(Items, Items + stay, bySeq);
            constexpr double inf = std::numeric_limits<double>::infinity();
            double x1 = inf, y1 = inf, x2 = -inf, y2 = -inf;
            for (size_t i = 0; i < stay; ++i) {
                const TBuildItem& it = Items[i];
                TLeaf* l = it.Leaf;
                l->Node = n;
                l->Pos = static_cast<int32_t>(i);
                new (s.Data + i) TEntry(it.Box, it.Seq, it.Item);
                leaves[i] = l;
                x1 = std::min(x1, it.Box.X1);
                y1 = std::min(y1, it.Box.Y1);
                x2 = std::max(x2, it.Box.X2);
                y2 = std::max(y2, it.Box.Y2);
            }
            bound.Include(x1, y1, x2, y2);
        }
        s.Count = static_cast<uint32_t>(stay);
        const int32_t child = s.Child;
        if (child >= 0) {
            size_t from = stay;
            for (int i = 0; i < 4; ++i) {
                Build(child + i, Items + from, takes[i], Quarters + from);
                from += takes[i];
                bound.Include(FSlots[child + i].Bound);
            }
        }
        FSlots[n].Bound = bound;
    }

    void Split(int32_t n)
    {
        const auto first = static_cast<int32_t>(FNodes.size());
        for (int i = 0; i < 4; ++i) {
            TARect box = FNodes[n].ChildBox(i);  // FNodes may move as it grows
            AddNode(box, FNodes[n].Depth + 1);
        }
        FSlots[n].Child = first;
        // a child may split in turn while these go down: a list of its own
        const std::vector<TLeaf*> old(Leaves(n), Leaves(n) + FSlots[n].Count);
        // Each child gets the room for what it takes at once, rather than
        // growing step by step and leaving waste behind at every step.
        uint32_t takes[4] = {0, 0, 0, 0};
        for (TLeaf* l : old)
            if (const int c = FittingChild(FNodes[n], l->Box); c >= 0)
                ++takes[c];
        for (int i = 0; i < 4; ++i)
            if (takes[i] > 0)
                Repage(first + i, TPageStore::ClassFor(takes[i]));
        FSlots[n].Count = 0;
        for (TLeaf* l : old)
            Insert(n, l);
        // what stays is what fits no child, mostly little or nothing: a page to match
        if (FSlots[n].Count == 0)
            Repage(n, -1);
        else if (const int c = TPageStore::ClassFor(FSlots[n].Count); c < FClasses[n])
            Repage(n, c);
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
    THit* RoomForHits(size_t more)
    {
        if (FFound.size() < FHits + more)
            FFound.resize(2 * (FHits + more));
        return FFound.data() + FHits;
    }

    void CollectAll(int32_t n)
    {
        const TSlot& s = FSlots[n];
        const TEntry* data = s.Data;
        THit* out = RoomForHits(s.Count);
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
                const TEntry* data = s.Data;
                // Every entry is written, only hits are kept: no branch to mispredict.
                THit* out = RoomForHits(s.Count);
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
                    const char* p = reinterpret_cast<const char*>(c.Data);
                    const char* end = reinterpret_cast<const char*>(c.Data + c.Count);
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
    template <class U>
    using TArray = std::vector<U, quadtree_memory::TAllocator<U>>;
    TArray<TNode> FNodes;  // the root first
    TArray<TSlot> FSlots;  // one for each node, same order
    TArray<int8_t> FClasses;  // each node's page size, same order; -1 for none
    TPageStore FPages;
    size_t FAddedSinceLayout = 0;  // leaves added one by one since the tree was last laid out in one pass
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
        // Each leaf in turn becomes its item's last. The table is visited in
        // the order of its slots, the leaves sorted (into sorted, room for
        // count) by where they go, stably, so an item's leaves keep their order.
        void LinkAll(TLeaf* const* leaves, size_t count, TLeaf** sorted)
        {
            Reserve(count);
            const int bits = std::min(12, std::countr_zero(FEntries.size()));
            const int shift = 64 - bits;
            std::vector<uint32_t> at(size_t(1) << bits, 0);
            for (size_t i = 0; i < count; ++i)
                ++at[Hash(leaves[i]->Item) >> shift];
            uint32_t sum = 0;
            for (uint32_t& a : at)
                sum += std::exchange(a, sum);
            for (size_t i = 0; i < count; ++i)
                sorted[at[Hash(leaves[i]->Item) >> shift]++] = leaves[i];
            for (TLeaf* const* p = sorted; p != sorted + count; ++p) {
                TLeaf* l = *p;
                TLeaf*& first = Get(l->Item);
                if (!first) {
                    first = l;
                    continue;
                }
                TLeaf* last = first;
                while (last->NextOfItem)
                    last = last->NextOfItem;
                last->NextOfItem = l;
            }
        }
        void Prefetch(T* item) const
        {
            if (!FEntries.empty())
                __builtin_prefetch(&FEntries[Home(item)]);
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
        static uint64_t Hash(T* item) { return reinterpret_cast<uintptr_t>(item) * 0x9E3779B97F4A7C15ull; }
        size_t Home(T* item) const { return static_cast<size_t>(Hash(item) >> FShift); }
        void Regrow()
        {
            size_t live = 0;
            for (const TItemEntry& e : FEntries)
                live += e.Item && e.First;
            Rehash(std::max<size_t>(16, std::bit_ceil(4 * (live + 1))));
        }
        void Rehash(size_t size)
        {
            std::vector<TItemEntry, quadtree_memory::TAllocator<TItemEntry>> old;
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
        std::vector<TItemEntry, quadtree_memory::TAllocator<TItemEntry>> FEntries;  // a power of two of them, at most half used
        size_t FUsed = 0;
        size_t FMask = 0;
        int FShift = 64;
    };
    TItemTable FByItem;
    std::vector<TLeaf*, quadtree_memory::TAllocator<TLeaf*>> FUnlinked;  // waiting leaves not yet linked, in add order
    std::vector<TLeafBlock> FLeafStore;
    size_t FLeafsUsed = 0;  // of the last block
    std::vector<TLeaf*> FFreeLeaves;
    uint64_t FNextSeq = 0;
    int FLeafCount = 0;
    // scratch of Query, kept so that a query allocates nothing once warm
    std::vector<THit> FFound;  // hits in [0, FHits)
    size_t FHits = 0;
    std::vector<int32_t> FLevel, FNextLevel;
};
