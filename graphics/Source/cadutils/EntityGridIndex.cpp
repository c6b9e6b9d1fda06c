/*
 * Finds the entities whose boxes meet a rectangle by sorting them into the cells of a uniform
 * grid, and returns them in the order they were last added. An entity has one record with its box,
 * rank and live flag; a hash table leads from the entity to the record, and linked lists of
 * entries lead from a cell to its records. Layout sizes the cells and File enters a record in
 * them. Deleting or moving leaves old entries behind, so Query checks the live flag and the stored
 * box, which must be refreshed through Add when the geometry changes.
 */
#include "EntityGridIndex.h"

#include <algorithm>
#include <cmath>

namespace {

// Boxes that touch meet, as in the quadtree.
bool Meets(const TARect& a, const TARect& b)
{
    // A comparison with NaN is false, so a NaN edge never rules a box out here.
    return !(a.X1() > b.X2() || b.X1() > a.X2() || a.Y1() > b.Y2() || b.Y1() > a.Y2());
}

bool Finite(const TARect& r)
{
    return std::isfinite(r.X1()) && std::isfinite(r.Y1()) && std::isfinite(r.X2()) && std::isfinite(r.Y2());
}

// An item over more cells than this is read by every query instead.
constexpr int64_t kMostCells = 64;

// Items made one after another lie side by side in memory and are filed and
// looked up in that order: their addresses (16-byte units) keep them in
// neighbouring slots, which a pass then reads mostly from cache; the bits
// above the table's span are folded in so that distant blocks spread out.
size_t SlotOf(const TEntity* e, size_t mask)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(e) >> 4;
    return (a ^ (a >> 18) * 0x9E3779B1u) & mask;
}

}  // namespace

// Linear probing that ends at the entity or at a free slot. The table size must be a power of two
// for the mask to work, and a free slot must exist or the loop would not end. Deleted entities
// keep their slots, so probe chains stay whole.
int32_t TEntityGridIndex::Find(TEntity* e) const
{
    const size_t mask = FByItem.size() - 1;
    for (size_t k = SlotOf(e, mask);; k = (k + 1) & mask) {
        if (FByItem[k].first == e)
            return FByItem[k].second;
        if (!FByItem[k].first)
            return -1;
    }
}

// Finds or makes the entity's slot; -1 in it means that no record exists yet. The reference is
// good only until the next call, which may replace the table.
int32_t& TEntityGridIndex::Slot(TEntity* e)
{
    // Keeps the table at most half full: with 64 slots, the call made when 32 records exist sees
    // 66 > 64 and grows it to 256. Slots depend on the mask, so the old pairs are hashed again.
    if (2 * (FRecs.size() + 1) > FByItem.size()) {
        std::vector<std::pair<TEntity*, int32_t>> old(std::max<size_t>(64, 4 * FByItem.size()), {nullptr, -1});
        old.swap(FByItem);
        const size_t mask = FByItem.size() - 1;
        for (const auto& o : old)
            if (o.first) {
                size_t k = SlotOf(o.first, mask);
                while (FByItem[k].first)
                    k = (k + 1) & mask;
                FByItem[k] = o;
            }
    }
    const size_t mask = FByItem.size() - 1;
    size_t k = SlotOf(e, mask);
    while (FByItem[k].first && FByItem[k].first != e)
        k = (k + 1) & mask;
    if (!FByItem[k].first)
        FByItem[k] = {e, -1};
    return FByItem[k].second;
}

// Leaves a working one-cell grid, so Add can follow without Build. The rank counter runs on.
void TEntityGridIndex::Clear()
{
    FRecs.clear();
    FByItem.assign(64, {nullptr, -1});
    FHeads.assign(1, -1);
    FEntries.clear();
    FWide.clear();
    FLive = FLaidOut = FOutside = 0;
    FX0 = FY0 = 0;
    FCell = 1;
    FNX = FNY = 1;
}

void TEntityGridIndex::Build(const std::vector<TEntity*>& ordered)
{
    Clear();
    // room for the pieces a breaking pass adds
    FRecs.reserve(ordered.size() * 4);
    std::vector<int32_t> recs;
    recs.reserve(ordered.size());
    for (TEntity* e : ordered) {
        const TARect box = e->Range();
        if (ARectIsEmpty(box))
            continue;
        int32_t& slot = Slot(e);
        if (slot >= 0) {  // given twice: the later place counts
            FRecs[size_t(slot)].Rank = FNextRank++;
            continue;
        }
        const auto i = static_cast<int32_t>(FRecs.size());
        // The slot must be set before another Slot call can move the table.
        slot = i;
        FRecs.push_back({e, box, FNextRank++, 0, true, false, 0, 0, -1, -1});
        recs.push_back(i);
    }
    FLive = recs.size();
    Layout(recs);
}

void TEntityGridIndex::Layout(const std::vector<int32_t>& recs)
{
    TARect bounds;
    ClearARect(bounds);
    std::vector<double> sizes;
    sizes.reserve(recs.size());
    for (const int32_t i : recs) {
        const TARect& b = FRecs[size_t(i)].Box;
        if (!Finite(b))
            continue;
        ARectIncludePoint(bounds, b.BottomLeft);
        ARectIncludePoint(bounds, b.TopRight);
        sizes.push_back(std::max(b.X2() - b.X1(), b.Y2() - b.Y1()));
    }
    FX0 = FY0 = 0;
    FCell = 1;
    FNX = FNY = 1;
    if (!sizes.empty()) {
        const double w = bounds.X2() - bounds.X1(), h = bounds.Y2() - bounds.Y1();
        auto mid = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
        // The median keeps a few huge items from inflating the cells. For 100 items of size 10
        // spread over 1000 by 1000, the root gives 100, which wins over 10, and the grid becomes
        // 11 by 11.
        std::nth_element(sizes.begin(), mid, sizes.end());
        // about an item's size, and about one item a cell where items are small
        double cell = std::max(*mid, std::sqrt(w * h / double(sizes.size())));
        // Reached when, for example, the boxes are points on one line: median and area are both 0,
        // and a zero cell would be divided by.
        if (!(cell > 0) || !std::isfinite(cell))
            cell = std::max({w, h, 1.0});
        const double most = 4.0 * double(sizes.size()) + 64;
        // Caps the cell count, 464 for 100 items. Repeats because in a flat layout only one
        // direction shrinks, so one step by the square root falls short; the factor 1.01 keeps it
        // moving.
        for (;;) {
            const double nx = std::floor(w / cell) + 1, ny = std::floor(h / cell) + 1;
            if (nx * ny <= most)
                break;
            cell *= std::sqrt(nx * ny / most) * 1.01;
        }
        FX0 = bounds.X1();
        FY0 = bounds.Y1();
        FCell = cell;
        FNX = static_cast<int32_t>(std::floor(w / cell)) + 1;
        FNY = static_cast<int32_t>(std::floor(h / cell)) + 1;
    }
    FHeads.assign(size_t(FNX) * size_t(FNY), -1);
    FEntries.clear();
    FEntries.reserve(recs.size() * 3);
    FWide.clear();
    for (TRec& r : FRecs) {  // the dead too: one put back is filed afresh
        // A range left from the old grid could make Add believe the item is already filed, and
        // queries would then miss it.
        r.Wide = false;
        r.CX1 = r.CY1 = 0;
        r.CX2 = r.CY2 = -1;
    }
    for (const int32_t i : recs)
        File(i);
    FLaidOut = recs.size();
    FOutside = 0;
}

int32_t TEntityGridIndex::CellX(double x) const
{
    const double t = (x - FX0) / FCell;
    // Written so that NaN also lands in cell 0. Both ends are clamped before the cast, which is
    // undefined for values beyond the integer's range.
    if (!(t > 0))
        return 0;
    return t >= FNX ? FNX - 1 : static_cast<int32_t>(t);
}

int32_t TEntityGridIndex::CellY(double y) const
{
    const double t = (y - FY0) / FCell;
    if (!(t > 0))
        return 0;
    return t >= FNY ? FNY - 1 : static_cast<int32_t>(t);
}

// Cells outside the grid fold onto its edge, the same way for items and
// queries, so that boxes that meet still share a cell.
void TEntityGridIndex::File(int32_t i)
{
    TRec& r = FRecs[size_t(i)];
    if (r.Wide)
        return;
    const int32_t x1 = CellX(r.Box.X1()), x2 = CellX(r.Box.X2()), y1 = CellY(r.Box.Y1()), y2 = CellY(r.Box.Y2());
    // 8 by 8 cells are still entered one by one; 9 by 8 make 72 and go to the wide list. An item
    // stays wide until the next Layout, even if its box shrinks.
    if (!Finite(r.Box) || int64_t(x2 - x1 + 1) * int64_t(y2 - y1 + 1) > kMostCells) {
        r.Wide = true;
        FWide.push_back(i);
        return;
    }
    // Counts filings, not items: one filed twice beyond the edge counts twice. Add uses the sum to
    // decide on a new layout.
    if (r.Box.X1() < FX0 || r.Box.Y1() < FY0 || r.Box.X2() > FX0 + FNX * FCell || r.Box.Y2() > FY0 + FNY * FCell)
        ++FOutside;
    for (int32_t y = y1; y <= y2; ++y)
        for (int32_t x = x1; x <= x2; ++x) {
            int32_t& head = FHeads[size_t(y) * size_t(FNX) + size_t(x)];
            // The new entry goes in front of the cell's list and points to the former head.
            FEntries.push_back({i, head});
            head = static_cast<int32_t>(FEntries.size() - 1);
        }
    r.CX1 = x1;
    r.CY1 = y1;
    r.CX2 = x2;
    r.CY2 = y2;
}

void TEntityGridIndex::Add(TEntity* e)
{
    const TARect box = e->Range();
    if (ARectIsEmpty(box)) {
        // An item whose box became empty drops out of the results but keeps its record. Find is
        // used so that an unknown entity gets no slot.
        const int32_t i = Find(e);
        if (i >= 0 && FRecs[size_t(i)].Live) {
            FRecs[size_t(i)].Live = false;
            --FLive;
        }
        return;
    }
    int32_t& slot = Slot(e);
    int32_t i = slot;
    if (i >= 0) {
        TRec& r = FRecs[size_t(i)];
        if (!r.Live) {
            r.Live = true;
            ++FLive;
        }
        r.Box = box;
        // A fresh rank moves the item to the end: of ranks 5, 6 and 7, adding the first again
        // gives it 8.
        r.Rank = FNextRank++;
        // a box still within the cells it was filed in needs no new entries
        if (!r.Wide && !(Finite(box) && CellX(box.X1()) >= r.CX1 && CellX(box.X2()) <= r.CX2 &&
                         CellY(box.Y1()) >= r.CY1 && CellY(box.Y2()) <= r.CY2))
            File(i);
    } else {
        i = static_cast<int32_t>(FRecs.size());
        slot = i;
        FRecs.push_back({e, box, FNextRank++, 0, true, false, 0, 0, -1, -1});
        ++FLive;
        File(i);
    }
    // cells sized for far fewer items, or many items beyond the cells: lay the grid out again
    if (FLive > 2 * FLaidOut + 1024 || FOutside > FLaidOut / 2 + 1024) {
        // With 1000 items laid out, this happens above 3024 live ones or 1524 outside filings.
        // Only live records are filed again, from their stored boxes, which also drops the stale
        // entries.
        std::vector<int32_t> live;
        live.reserve(FLive);
        for (size_t k = 0; k < FRecs.size(); ++k)
            if (FRecs[k].Live)
                live.push_back(static_cast<int32_t>(k));
        Layout(live);
    }
}

void TEntityGridIndex::Del(TEntity* e)
{
    const int32_t i = Find(e);
    if (i >= 0 && FRecs[size_t(i)].Live) {
        // The entries stay in the cells, so an item added again within its old cells needs no
        // filing.
        FRecs[size_t(i)].Live = false;
        --FLive;
    }
}

void TEntityGridIndex::Query(const TARect& q, TEntityList& results)
{
    // Earlier contents of the list are dropped, even when nothing can be found.
    results.clear();
    if (ARectIsEmpty(q) || FLive == 0)
        return;
    FHits.clear();
    // When the counter wraps to 0, old stamps could match new query numbers, so they are reset and
    // counting restarts at 1; 0 stays the mark of a record not yet visited.
    if (++FQueryNo == 0) {
        for (TRec& r : FRecs)
            r.Stamp = 0;
        FQueryNo = 1;
    }
    auto take = [&](int32_t i) {
        TRec& r = FRecs[size_t(i)];
        if (r.Stamp == FQueryNo)
            return;
        // Stamped before the test, so a record met again in another cell or through a stale entry
        // is neither tested nor returned twice.
        r.Stamp = FQueryNo;
        if (r.Live && Meets(r.Box, q))
            FHits.emplace_back(r.Rank, r.Item);
    };
    const int32_t x1 = CellX(q.X1()), x2 = CellX(q.X2()), y1 = CellY(q.Y1()), y2 = CellY(q.Y2());
    // When the rectangle covers more cells than there are records, reading the records directly is
    // less work: 3 by 2 cells against 5 records takes this path. It covers wide items too.
    if (!Finite(q) || int64_t(x2 - x1 + 1) * int64_t(y2 - y1 + 1) > int64_t(FRecs.size())) {
        for (size_t i = 0; i < FRecs.size(); ++i)
            take(static_cast<int32_t>(i));
    } else {
        for (int32_t y = y1; y <= y2; ++y)
            for (int32_t x = x1; x <= x2; ++x)
                for (int32_t k = FHeads[size_t(y) * size_t(FNX) + size_t(x)]; k >= 0; k = FEntries[size_t(k)].Next)
                    take(FEntries[size_t(k)].Rec);
        for (const int32_t i : FWide)
            take(i);
    }
    // Cells yield hits in no useful order, so rank restores it. Ranks are distinct, so both sorts
    // give the same result; insertion sort suits short lists.
    if (FHits.size() > 32)
        std::sort(FHits.begin(), FHits.end());
    else
        for (size_t i = 1; i < FHits.size(); ++i)
            for (size_t j = i; j > 0 && FHits[j - 1].first > FHits[j].first; --j)
                std::swap(FHits[j - 1], FHits[j]);
    results.reserve(FHits.size());
    for (const auto& h : FHits)
        results.push_back(h.second);
}

std::vector<TEntity*> TEntityGridIndex::Ordered() const
{
    std::vector<std::pair<uint64_t, TEntity*>> live;
    live.reserve(FLive);
    for (const TRec& r : FRecs)
        if (r.Live)
            live.emplace_back(r.Rank, r.Item);
    // Records stand in order of first filing, which differs from rank order once an item was added
    // again.
    std::sort(live.begin(), live.end());
    std::vector<TEntity*> items;
    items.reserve(live.size());
    for (const auto& l : live)
        items.push_back(l.second);
    return items;
}
