/*
 * Gathers drawing entities into clusters of nearby ones, fuses those that can be joined, orders
 * texts by position and picks entities out of a drawing by state, type, rectangle or attribute.
 * Clustering floods outward from a seed: each member's enlarged box is looked up in a grid index,
 * and a shared taken flag keeps an entity in one group. MergeLines runs on those clusters, so it
 * compares entities within a cluster and not across the whole list. The extraction methods append
 * to the caller's list without clearing it, and share one type filter in which an empty list
 * admits everything.
 */
#include "ExtractCADTool.h"

#include "CADBlock.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "FigureAttribute.h"
#include "FigureManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace {

// The boxes of one clustering in packed grids of growing cell size (4x a
// level); each box sits in the finest grid where it spans at most four cells a
// side, so a query reads a few cells per level from flat arrays. Built once,
// never changed: taken items are skipped by their flag.
class TBoxGrids {
public:
    // The items are indices into boxes, and the same index addresses FStamp here and taken in
    // Query. An empty item list leaves no levels, which Query answers with nothing.
    TBoxGrids(const std::vector<TARect>& boxes, const std::vector<int>& items, double eps)
        : FBoxes(boxes), FStamp(boxes.size(), 0)
    {
        if (items.empty())
            return;
        double x1 = boxes[items[0]].X1(), y1 = boxes[items[0]].Y1(), x2 = boxes[items[0]].X2(), y2 = boxes[items[0]].Y2();
        for (int i : items) {
            x1 = std::min(x1, boxes[i].X1());
            y1 = std::min(y1, boxes[i].Y1());
            x2 = std::max(x2, boxes[i].X2());
            y2 = std::max(y2, boxes[i].Y2());
        }
        FX = x1;
        FY = y1;
        // The three lower bounds keep the finest grid to about 6n + 1 cells. The area term holds a
        // filled drawing to 2n cells, the side term a thin one to 2n + 1 columns or rows. For 5
        // items over 100 x 0, the area term gives 0 but the side term gives 10, so NX is 11 and NY
        // is 1.
        const double w = x2 - x1, h = y2 - y1, n = static_cast<double>(items.size());
        // at most a few cells per box on the finest level
        double cell = std::max({eps, std::sqrt(w * h / (2 * n)), std::max(w, h) / (2 * n)});
        // With all boxes on one point and eps 0 the cell would be 0, and extents may overflow. An
        // infinite cell then makes Cells return 1 for both sides, so there is one level with one
        // cell and the exact box test in Query does all the work.
        if (!(cell > 0) || !std::isfinite(cell) || !std::isfinite(w) || !std::isfinite(h))
            cell = std::numeric_limits<double>::infinity();
        // Ends once a cell is larger than both extents. The last level is therefore a single cell
        // that can hold a box of any size.
        for (;;) {
            TLevel l;
            l.Cell = cell;
            l.NX = Cells(w, cell);
            l.NY = Cells(h, cell);
            FLevels.push_back(std::move(l));
            if (FLevels.back().NX == 1 && FLevels.back().NY == 1)
                break;
            cell *= 4;
        }
        std::vector<uint8_t> level(items.size());
        for (size_t k = 0; k < items.size(); ++k) {
            const TARect& b = boxes[items[k]];
            uint8_t li = 0;
            // A box over columns 2 to 5 (difference 3) stays on this level, one over 2 to 6 moves
            // to a coarser one. The loop stops at the last level without testing it, as its single
            // cell takes whatever is left.
            while (li + 1u < FLevels.size()) {
                const TLevel& l = FLevels[li];
                if (Col(l, b.X2()) - Col(l, b.X1()) < 4 && Row(l, b.Y2()) - Row(l, b.Y1()) < 4)
                    break;
                ++li;
            }
            level[k] = li;
        }
        // counts, offsets, then the items in their given order per cell
        for (int pass = 0; pass < 2; ++pass) {
            for (TLevel& l : FLevels) {
                if (pass == 0)
                    l.Start.assign(static_cast<size_t>(l.NX) * l.NY + 1, 0);
                else {
                    // The first pass counted cell c into Start[c + 1], so a running sum turns
                    // counts into offsets: counts 2, 0, 3 are stored as 0, 2, 0, 3 and become 0,
                    // 2, 2, 5. Fill starts as a copy of the offsets and advances as items are
                    // written, while Start stays intact for the queries.
                    for (size_t c = 1; c < l.Start.size(); ++c)
                        l.Start[c] += l.Start[c - 1];
                    l.Items.resize(l.Start.back());
                    l.Fill.assign(l.Start.begin(), l.Start.end() - 1);
                }
            }
            for (size_t k = 0; k < items.size(); ++k) {
                TLevel& l = FLevels[level[k]];
                const TARect& b = boxes[items[k]];
                // Both passes must compute the same cell range for a box, or the second would
                // write past the room the first one counted.
                const int c1 = Col(l, b.X1()), c2 = Col(l, b.X2()), r1 = Row(l, b.Y1()), r2 = Row(l, b.Y2());
                for (int r = r1; r <= r2; ++r)
                    for (int c = c1; c <= c2; ++c) {
                        const size_t cell = static_cast<size_t>(r) * l.NX + c;
                        if (pass == 0)
                            ++l.Start[cell + 1];
                        else
                            l.Items[l.Fill[cell]++] = items[k];
                    }
            }
        }
        // Swapping with an empty vector gives the memory back, which clear would not do.
        for (TLevel& l : FLevels)
            std::vector<int>().swap(l.Fill);
    }

    // The untaken items whose box meets q (touching counts), in no set order.
    void Query(const TARect& q, const std::vector<char>& taken, std::vector<int>& out)
    {
        if (FLevels.empty() || ARectIsEmpty(q))
            return;
        // A new number per query makes all old stamps stale without clearing them. When the
        // counter wraps to 0, the value untouched stamps hold, the stamps are reset and counting
        // restarts at 1.
        if (++FNow == 0) {
            std::fill(FStamp.begin(), FStamp.end(), 0);
            FNow = 1;
        }
        for (const TLevel& l : FLevels) {
            if (l.Items.empty())
                continue;
            const int c1 = Col(l, q.X1()), c2 = Col(l, q.X2()), r1 = Row(l, q.Y1()), r2 = Row(l, q.Y2());
            for (int r = r1; r <= r2; ++r) {
                const size_t row = static_cast<size_t>(r) * l.NX;
                // Cells of one row lie next to each other in Items, so a single run from the start
                // of c1 to the end of c2 covers all columns of the query.
                for (int i = l.Start[row + c1], e = l.Start[row + c2 + 1]; i < e; ++i) {
                    const int id = l.Items[i];
                    if (taken[id] || FStamp[id] == FNow)
                        continue;
                    // Stamped before the box test, so an item listed in several cells is tested
                    // and reported once at most, whether or not it meets q.
                    FStamp[id] = FNow;
                    const TARect& b = FBoxes[id];
                    if (!(b.X1() > q.X2() || q.X1() > b.X2() || b.Y1() > q.Y2() || q.Y1() > b.Y2()))
                        out.push_back(id);
                }
            }
        }
    }

private:
    // One grid, its cells stored row by row. The items of cell c are Items[Start[c]] up to, but
    // not including, Items[Start[c + 1]], hence one more entry in Start than there are cells. Fill
    // is used while building only.
    struct TLevel {
        double Cell = 0;
        int NX = 1, NY = 1;
        std::vector<int> Start, Items, Fill;
    };
    // The added 1 gives the far edge its own cell: an extent of 100 with cells of 25 needs columns
    // 0 to 4. NaN or a huge count fails the range test and gives 1.
    static int Cells(double extent, double cell)
    {
        const double n = std::floor(extent / cell) + 1;
        return n >= 1 && n < 1e9 ? static_cast<int>(n) : 1;
    }
    // The limits are compared as doubles before the cast, because converting a double outside the
    // range of int is undefined. Positions outside the grid land in its border cells, where the
    // exact box test sorts them out.
    static int Clamp(double t, int n)
    {
        if (!(t > 0))
            return 0;  // also NaN
        return t >= n - 1 ? n - 1 : static_cast<int>(t);
    }
    int Col(const TLevel& l, double x) const { return Clamp(std::floor((x - FX) / l.Cell), l.NX); }
    int Row(const TLevel& l, double y) const { return Clamp(std::floor((y - FY) / l.Cell), l.NY); }

    // Held by reference, so the caller's vector must outlive the grids and keep its boxes
    // unchanged.
    const std::vector<TARect>& FBoxes;
    double FX = 0, FY = 0;
    std::vector<TLevel> FLevels;
    std::vector<uint32_t> FStamp;
    uint32_t FNow = 0;
};

} // namespace

// Nearness is transitive: an entity far from the seed still joins if a chain of others links them
// with gaps eps can bridge. Null and repeated entries are dropped first. New groups are appended,
// and the result counts everything in Groups, including what it held before the call.
int TGrouper::DoGroup(const std::vector<TEntity*>& Entities, std::vector<std::unique_ptr<TGroup>>& Groups, double eps)
{
    // The distinct entities in their first order.
    std::vector<TEntity*> order;
    {
        std::unordered_set<TEntity*> seen;
        seen.reserve(Entities.size());
        order.reserve(Entities.size());
        for (TEntity* e : Entities)
            if (e && seen.insert(e).second)
                order.push_back(e);
    }
    const size_t n = order.size();
    std::vector<TARect> boxes(n);
    for (size_t i = 0; i < n; ++i)
        boxes[i] = order[i]->Range();
    // Hits are taken in rank order: the entities that reach furthest first,
    // then the others in their order (the order of the spatial index this
    // replaces, whose hits came in the order it was filled).
    size_t extreme[4] = {};
    bool haveExtreme = false;
    for (size_t i = 0; i < n; ++i) {
        const TARect& r = boxes[i];
        if (!haveExtreme) {
            std::fill(std::begin(extreme), std::end(extreme), i);
            haveExtreme = true;
            continue;
        }
        // The strict comparisons keep the earliest entity on a tie. Slots are left, lower, right,
        // upper in X1, Y1, X2, Y2 terms, and one entity may fill several, which is why the ranking
        // below checks for repeats.
        if (r.X1() < boxes[extreme[0]].X1()) extreme[0] = i;
        if (r.Y1() < boxes[extreme[1]].Y1()) extreme[1] = i;
        if (r.X2() > boxes[extreme[2]].X2()) extreme[2] = i;
        if (r.Y2() > boxes[extreme[3]].Y2()) extreme[3] = i;
    }
    std::vector<uint32_t> rank(n);
    {
        std::vector<char> first(n, 0);
        uint32_t next = 0;
        if (haveExtreme)
            for (size_t e : extreme)
                if (!first[e]) {
                    first[e] = 1;
                    rank[e] = next++;
                }
        for (size_t i = 0; i < n; ++i)
            if (!first[i])
                rank[i] = next++;
    }
    // Entities without a box are found by none (they still start a group).
    std::vector<int> indexed;
    indexed.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (!ARectIsEmpty(boxes[i]))
            indexed.push_back(static_cast<int>(i));
    std::sort(indexed.begin(), indexed.end(), [&](int a, int b) { return rank[a] < rank[b]; });
    TBoxGrids grids(boxes, indexed, eps);

    std::vector<char> taken(n, 0);
    std::vector<int> queue, found;
    for (size_t s = 0; s < n; ++s) {
        if (taken[s])
            continue;
        auto g = std::make_unique<TGroup>();
        taken[s] = 1;
        g->FEntities.push_back(order[s]);
        queue.assign(1, static_cast<int>(s));
        // The queue grows while it is walked, so it is indexed by position; iterators would not
        // survive the push_back.
        for (size_t head = 0; head < queue.size(); ++head) {
            // Enlarges a copy, since the grids still test against the original boxes.
            TARect box = boxes[queue[head]];
            box.Extend(eps);
            found.clear();
            grids.Query(box, taken, found);
            // Query returns hits in grid order, which depends on cell sizes. Sorting by rank makes
            // the member order, and with it the merge order in MergeLines, independent of the grid
            // layout.
            std::sort(found.begin(), found.end(), [&](int a, int b) { return rank[a] < rank[b]; });
            for (int e : found) {
                // Marked as soon as it is found, not when its turn in the queue comes, so that a
                // later member's query cannot add it again.
                taken[e] = 1;
                g->FEntities.push_back(order[e]);
                queue.push_back(e);
            }
        }
        Groups.push_back(std::move(g));
    }
    return static_cast<int>(Groups.size());
}

// Survivors are changed in place by SelfUnion and keep their order in entities. Absorbed entities
// are destroyed only at the very end, since the groups and the set refer to them by raw pointer
// until then.
void TGrouper::MergeLines(std::vector<std::unique_ptr<TEntity>>& entities, double Eps)
{
    std::vector<TEntity*> raw;
    for (auto& e : entities)
        raw.push_back(e.get());
    std::vector<std::unique_ptr<TGroup>> groups;
    DoGroup(raw, groups, Eps);
    std::unordered_set<TEntity*> absorbed;
    for (auto& g : groups) {
        auto& m = g->FEntities;
        for (size_t i = 0; i < m.size(); ++i) {
            bool again = true;
            // A successful union may have changed m[i], so members it refused earlier in the pass
            // get another try. The loop ends after a pass without a union.
            while (again) {
                again = false;
                for (size_t j = i + 1; j < m.size();) {
                    // Read anew for every j, because a union just before may have changed the
                    // range of m[i].
                    TARect bi = m[i]->Range();
                    bi.Extend(Eps);
                    TARect bj = m[j]->Range();
                    bool meet = !(bj.X1() > bi.X2() || bi.X1() > bj.X2() || bj.Y1() > bi.Y2() || bi.Y1() > bj.Y2());
                    if (meet && m[i]->SelfUnion(m[j], Eps)) {
                        absorbed.insert(m[j]);
                        // The next member slides into position j, so j is not advanced here.
                        m.erase(m.begin() + static_cast<std::ptrdiff_t>(j));
                        again = true;
                    } else {
                        ++j;
                    }
                }
            }
        }
    }
    entities.erase(std::remove_if(entities.begin(), entities.end(),
                                  [&](const std::unique_ptr<TEntity>& e) { return absorbed.count(e.get()) > 0; }),
                   entities.end());
}

// Reading order: higher rows first, then left to right. The larger text height is the tolerance.
// With heights 3 and 2, Y values 100 and 96 differ by 4, so the upper text comes first; 100 and 98
// count as one row and X decides. A result of 0 means closer than the tolerance both ways, not the
// same position.
int TCompareStrByPos::DoCompare(TText* const& Left, TText* const& Right) const
{
    const double h = std::max(Left->Height(), Right->Height());
    const double dy = Left->StartPoint().Y - Right->StartPoint().Y;
    if (std::fabs(dy) > h)
        return dy > 0 ? -1 : 1;
    const double dx = Left->StartPoint().X - Right->StartPoint().X;
    if (std::fabs(dx) > h)
        return dx < 0 ? -1 : 1;
    return 0;
}

bool TExtractCADTool::Allowed(TEntity* e, const TTypeFilter& AllowedTypes)
{
    return AllowedTypes.empty() || std::find(AllowedTypes.begin(), AllowedTypes.end(), e->TypeID()) != AllowedTypes.end();
}

namespace {
bool StateOk(TEntity* e) { return !e->Frozen() && !e->LightOff(); }
} // namespace

void TExtractCADTool::ExtractAllFigures(TFigureManager& Doc, std::vector<TEntity*>& Figures, const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : Doc.Figures())
        if (StateOk(e) && Allowed(e, AllowedTypes))
            Figures.push_back(e);
}

// The query only supplies candidates; each one must still pass InBox against the same rectangle.
void TExtractCADTool::ExtractRectFigures(TFigureManager& Doc, const TARect& Rect, std::vector<TEntity*>& Figures,
                                         const TTypeFilter& AllowedTypes)
{
    TEntityList l;
    Doc.QueryEntityWithBlock(Rect, l);
    for (TEntity* e : l)
        if (StateOk(e) && Allowed(e, AllowedTypes) && e->InBox(Rect))
            Figures.push_back(e);
}

// Returns the size of the whole list, so entities already in it are counted too.
int TExtractCADTool::SelectRectFigures(const TARect& r, TFigureManager& Doc, const TTypeFilter& AllowedTypes,
                                       std::vector<TEntity*>& entities)
{
    ExtractRectFigures(Doc, r, entities, AllowedTypes);
    return static_cast<int>(entities.size());
}

// Block references and polylines are opened recursively and never added themselves, even if the
// filter names their type; the filter applies to what lies inside them. Output follows the nesting
// depth first. Unlike the methods that read the document, this one does not look at the frozen or
// light state.
void TExtractCADTool::ExtractModel(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures,
                                   const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : entities) {
        if (!e)
            continue;
        if (dynamic_cast<TBlockReference*>(e) || dynamic_cast<TPolyLine*>(e)) {
            auto* c = static_cast<TEntityCollectionBase*>(e);
            std::vector<TEntity*> members;
            for (int i = 0; i < c->GetEntityCount(); ++i)
                members.push_back(c->GetEntity(i));
            ExtractModel(members, Figures, AllowedTypes);
        } else if (Allowed(e, AllowedTypes)) {
            Figures.push_back(e);
        }
    }
}

void TExtractCADTool::ExtractSegment(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures)
{
    ExtractModel(entities, Figures, {1});
}

void TExtractCADTool::ExtractText(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures)
{
    ExtractModel(entities, Figures, {7, 8, 9, 10});
}

void TExtractCADTool::ExtractFigures(TFigureManager& Doc, const TFigureAttribute& attr, std::vector<TEntity*>& Figures,
                                     const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : Doc.Figures())
        if (StateOk(e) && Allowed(e, AllowedTypes) && attr.MatchFigure(e))
            Figures.push_back(e);
}

// Takes ownership of attr in either case. If an equal one is already listed, the new one is
// deleted on return, so after false the caller must not use the pointer again.
bool TExtractCADTool::AddAttibute(std::vector<std::unique_ptr<TFigureAttribute>>& Attributes, TFigureAttribute* attr)
{
    std::unique_ptr<TFigureAttribute> own(attr);
    for (auto& a : Attributes)
        if (attr->SameWith(a.get()))
            return false;
    Attributes.push_back(std::move(own));
    return true;
}
