// Snap capture: the point of the drawing that replaces the raw mouse position
// while a command waits for a point, and the snap marks drawn on it.
#include "EditEntity.h"

#include "Arc.h"
#include "BasicFigures.h"
#include "CADCursor.h"
#include "CirclePoint.h"
#include "EntityCollection.h"
#include "Poly.h"
#include "Segment.h"

#include <cmath>
#include <limits>
#include <set>
#include <typeinfo>
#include <unordered_map>

namespace {

// Bounds the pairwise work of a search: 80 queried entities make at most 80 * 79 / 2 = 3160 pairs.
// Temporary entities are added after the cut and come on top.
constexpr size_t CaptureCut = 80;

bool Has(TCaptureModeSet s, TCaptureMode m) { return (s & CaptureBit(m)) != 0; }

bool IsCircleOrPolygon(TEntity* e) { return dynamic_cast<TCircle*>(e) || dynamic_cast<TPoly*>(e); }

// With a unit vector b, Dot gives the length of a along b and the absolute value of Cross gives
// the distance from b's line: a = (3, 4), b = (1, 0) yield 3 and 4.
double Dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }
double Cross(const TVec2& a, const TVec2& b) { return a.X * b.Y - a.Y * b.X; }

// A square test, not a round one: offsets of (3, 4) pass with tol 4 although the distance is 5.
bool WithinBoth(const TVec2& a, const TVec2& b, double tol)
{
    return std::fabs(a.X - b.X) <= tol && std::fabs(a.Y - b.Y) <= tol;
}

// The limit is inclusive per channel: 200 and 210 are alike, 200 and 211 are not. Likeness does
// not carry over, so 200, 208 and 216 match as neighbours but not end to end.
bool ColoursNear(TEntity* a, TEntity* b)
{
    const TByteColor ca = a->Color(), cb = b->Color();
    return std::abs(int(ca.R) - int(cb.R)) <= 10 && std::abs(int(ca.G) - int(cb.G)) <= 10 &&
           std::abs(int(ca.B) - int(cb.B)) <= 10;
}

// A candidate of the intersection search, read once per search: its box and,
// for a plain segment, circle or arc, the record the primitive routines take.
// Any other kind goes the general way (TEntity::CrossDot).
struct TCrossCandidate {
    // The values feed the case labels in CrossOf as a * 4 + b, so they must stay below 4; a fifth
    // kind needs a larger factor there.
    enum TKind : uint8_t { Other, Seg, Circle, Arc };
    TEntity* E = nullptr;
    TKind Kind = Other;
    TARect Box;
    TASegment S;
    TAArc A;  // the circle record for Circle

    // The record is a snapshot, so the entity must neither change nor be freed while the search
    // runs.
    explicit TCrossCandidate(TEntity* e) : E(e), Box(e->Range())
    {
        // Compares the exact type, where a dynamic_cast would also accept descendants. A class
        // derived from TSegment, TArc or TCircle stays Other and keeps its own CrossDot behaviour.
        const std::type_info& t = typeid(*e);
        if (t == typeid(TSegment)) {
            Kind = Seg;
            S = SegmentToASegment(*static_cast<TSegment*>(e));
        } else if (t == typeid(TArc)) {
            Kind = Arc;
            A = ArcToAArc(*static_cast<TArc*>(e));
        } else if (t == typeid(TCircle)) {
            Kind = Circle;
            // Fills just the circle part of A; the angle fields carry nothing from the entity, so
            // code must not read them when Kind is Circle.
            static_cast<TACircle&>(A) = CircleToACircle(*static_cast<TCircle*>(e));
        }
    }
};

// True when a gap wider than eps separates the boxes on either axis. Ends at 10 and 12 are apart
// with eps 1 but not with eps 2, so near misses within the tolerance still reach the exact
// routines.
bool BoxesApart(const TARect& a, const TARect& b, double eps)
{
    return a.X1() > b.X2() + eps || b.X1() > a.X2() + eps || a.Y1() > b.Y2() + eps || b.Y1() > a.Y2() + eps;
}

// The crossings of a and b, as a.E->CrossDot(b.E) finds them; pts is emptied first.
void CrossOf(const TCrossCandidate& a, const TCrossCandidate& b, TPoint2DArray& pts, double eps)
{
    // The caller reuses one array for all pairs, so it has to be emptied before the early returns,
    // or the previous pair's points would be counted again.
    pts.clear();
    if (a.Kind == TCrossCandidate::Other || b.Kind == TCrossCandidate::Other) {
        a.E->CrossDot(b.E, pts, eps);
        return;
    }
    if (a.E == b.E || BoxesApart(a.Box, b.Box, eps))
        return;
    using K = TCrossCandidate;
    TVec2 p1, p2;
    int n = 0;
    // Packs both kinds into one number: segment with circle is 1 * 4 + 2 = 6, circle with segment
    // 2 * 4 + 1 = 9. Mixed pairs swap their arguments where needed, since the routines take the
    // segment, or else the circle, first.
    switch (a.Kind * 4 + b.Kind) {
    case K::Seg * 4 + K::Seg: n = ASegmentInterASegment(a.S, b.S, p1, eps) ? 1 : 0; break;
    case K::Seg * 4 + K::Circle: n = ASegmentInterACircle(a.S, b.A, p1, p2, eps); break;
    case K::Circle * 4 + K::Seg: n = ASegmentInterACircle(b.S, a.A, p1, p2, eps); break;
    case K::Seg * 4 + K::Arc: n = ASegmentInterAArc(a.S, b.A, p1, p2, eps); break;
    case K::Arc * 4 + K::Seg: n = ASegmentInterAArc(b.S, a.A, p1, p2, eps); break;
    case K::Circle * 4 + K::Circle: n = ACircleInterACircle(a.A, b.A, p1, p2); break;
    case K::Circle * 4 + K::Arc: n = ACircleInterAArc(a.A, b.A, p1, p2, eps); break;
    case K::Arc * 4 + K::Circle: n = ACircleInterAArc(b.A, a.A, p1, p2, eps); break;
    case K::Arc * 4 + K::Arc: n = AArcInterAArc(a.A, b.A, p1, p2, eps); break;
    default: break;
    }
    // n is the number of points found: with 1 only p1 is meaningful, with 2 both are.
    if (n > 0)
        pts.push_back(p1);
    if (n > 1)
        pts.push_back(p2);
}

// The found crossings by cells of one unit, each cell a chain of indexes into
// the found list. Inside the search square (mouse +- eps, where every kept
// point lies) a plain grid, taken from scratch kept between searches; a
// square too wide for one falls back to a hash of cells.
class TCrossCells {
public:
    TCrossCells(const TVec2& mouse, double eps)
    {
        // The grid has a margin of one cell around the square, so neighbour lookups stay inside.
        // For mouse.X 10.5 and eps 2, points lie in cells 8 to 12; x0 is 7 and w is 12 + 2 - 7 =
        // 7, covering cells 7 to 13.
        const double x0 = std::floor(mouse.X - eps) - 1, y0 = std::floor(mouse.Y - eps) - 1;
        const double w = std::floor(mouse.X + eps) + 2 - x0, h = std::floor(mouse.Y + eps) + 2 - y0;
        // The 1e15 limit keeps the origin exactly representable both as a double and as int64_t.
        // The area limit of 262144 cells equals 512 by 512, so an eps of 254 around the origin
        // still gets a grid (511 by 511), while 255 gives 513 by 513 and takes the hash.
        FGrid = std::fabs(x0) < 1e15 && std::fabs(y0) < 1e15 && w * h <= MaxGridCells;
        FNext.clear();
        FHash.clear();
        if (!FGrid)
            return;
        FX0 = int64_t(x0);
        FY0 = int64_t(y0);
        FW = int64_t(w);
        FH = int64_t(h);
        // Resets each head to -1, the mark for an empty cell, while reusing the memory of earlier
        // searches.
        FHeads.assign(size_t(FW * FH), -1);
    }
    // Returns the index added last to the cell, or -1 when the cell is empty or outside the grid.
    int32_t First(int64_t cx, int64_t cy) const
    {
        if (!FGrid) {
            const auto it = FHash.find(Key(cx, cy));
            return it == FHash.end() ? -1 : it->second;
        }
        const int64_t i = cx - FX0, j = cy - FY0;
        return i < 0 || j < 0 || i >= FW || j >= FH ? -1 : FHeads[size_t(j * FW + i)];
    }
    int32_t Next(int32_t k) const { return FNext[size_t(k)]; }
    // k is the next index of the found list.
    void Add(int64_t cx, int64_t cy, int32_t k)
    {
        // The grid branch does not check its range: the caller must have tested that the point
        // lies within eps of the mouse on both axes.
        int32_t* head;
        if (FGrid)
            head = &FHeads[size_t((cy - FY0) * FW + (cx - FX0))];
        else
            head = &FHash.try_emplace(Key(cx, cy), -1).first->second;
        // The old head becomes the link of k, which works because k equals FNext.size() before the
        // push. Adding 0 and then 1 to one cell leaves FNext = {-1, 0} and head 1, so the walk
        // goes 1, 0, -1.
        FNext.push_back(*head);
        *head = k;
    }
private:
    static constexpr double MaxGridCells = 1 << 18;
    // The mask keeps a negative cy from spilling its sign bits into the half holding cx. Distant
    // cells can still share a key, which costs extra comparisons but no wrong match, as the search
    // compares the points themselves.
    static int64_t Key(int64_t cx, int64_t cy) { return (cx << 32) ^ (cy & 0xFFFFFFFF); }
    bool FGrid = false;
    int64_t FX0 = 0, FY0 = 0, FW = 0, FH = 0;
    // Shared by all objects of a thread and cleared by the constructor, so at most one TCrossCells
    // may be in use per thread at a time.
    static thread_local std::vector<int32_t> FHeads, FNext;
    static thread_local std::unordered_map<int64_t, int32_t> FHash;
};
thread_local std::vector<int32_t> TCrossCells::FHeads, TCrossCells::FNext;
thread_local std::unordered_map<int64_t, int32_t> TCrossCells::FHash;

// The point of pts nearest to q; false when pts is empty.
bool NearestOf(const TPoint2DArray& pts, const TVec2& q, TVec2& best, double& bestDist)
{
    // For an empty pts bestDist stays at this maximum and best is left untouched. On equal
    // distances the earlier point wins.
    bestDist = std::numeric_limits<double>::max();
    for (const TVec2& v : pts) {
        const double d = (v - q).Length();
        if (d < bestDist) {
            bestDist = d;
            best = v;
        }
    }
    return !pts.empty();
}

// Segment centre lines: the partner of s is the parallel segment of a like
// colour whose start lies nearest to s's line, between 50 and 1200 away.
void AddSegmentMidLines(const TEntityList& L2, std::set<std::pair<TEntity*, TEntity*>>& done, TEntityList& out)
{
    for (TEntity* e : L2) {
        auto* s = dynamic_cast<TSegment*>(e);
        if (!s)
            continue;
        TVec2 d = s->EndPoint() - s->startPoint();
        if (d.Length() < 1e-9)
            continue;
        d = d / d.Length();
        TSegment* partner = nullptr;
        double best = std::numeric_limits<double>::max();
        for (TEntity* f : L2) {
            auto* t = dynamic_cast<TSegment*>(f);
            if (!t || t == s || !ColoursNear(s, t))
                continue;
            TVec2 dt = t->EndPoint() - t->startPoint();
            if (dt.Length() < 1e-9)
                continue;
            dt = dt / dt.Length();
            // Takes the absolute value so that segments drawn in opposite directions count as
            // parallel; the 0.01 admits a deviation of about 8 degrees.
            if (std::fabs(std::fabs(Dot(d, dt)) - 1) > 0.01)
                continue;
            const double dist = std::fabs(Cross(t->startPoint() - s->startPoint(), d));
            if (dist > 50 && dist < 1200 && dist < best) {
                best = dist;
                partner = t;
            }
        }
        // The pair is stored in both orders, so when the partner's turn comes and it picks s in
        // return, no second line is made.
        if (!partner || done.count({s, partner}))
            continue;
        // m lies midway between the two lines, and the ends are measured from it along d. For
        // (0,0)-(1000,0) and (200,100)-(1500,100), m is (100,50), the spans are -100..900 and
        // 100..1400, the overlap is 100..900, and the centre line runs (200,50)-(1000,50).
        const TVec2 m = (s->startPoint() + partner->startPoint()) * 0.5;
        const double a1 = Dot(s->startPoint() - m, d), a2 = Dot(s->EndPoint() - m, d);
        const double b1 = Dot(partner->startPoint() - m, d), b2 = Dot(partner->EndPoint() - m, d);
        const double lo = std::max(std::min(a1, a2), std::min(b1, b2));
        const double hi = std::min(std::max(a1, a2), std::max(b1, b2));
        // Segments that do not overlap along d give no line, yet the pair is still marked as done
        // below.
        if (hi > lo) {
            auto* mid = new TSegment(m + d * lo, m + d * hi);
            mid->SetColor(s->Color());
            out.push_back(mid);
        }
        done.insert({s, partner});
        done.insert({partner, s});
    }
}

// Arc centre lines: concentric arcs of a like colour, radii 50 to 1200 apart,
// give an arc midway over the angles they share.
void AddArcMidLines(const TEntityList& L2, std::set<std::pair<TEntity*, TEntity*>>& done, TEntityList& out)
{
    constexpr double eps = 1e-5;
    for (TEntity* e : L2) {
        auto* a = dynamic_cast<TArc*>(e);
        if (!a)
            continue;
        TArc* partner = nullptr;
        // Starting at the upper limit means that a radius difference of 1200 or more finds no
        // partner.
        double best = 1200;
        for (TEntity* f : L2) {
            auto* b = dynamic_cast<TArc*>(f);
            if (!b || b == a || !ColoursNear(a, b) || !WithinBoth(a->center(), b->center(), 50))
                continue;
            const double diff = std::fabs(a->Radius() - b->Radius());
            if (diff < best) {
                best = diff;
                partner = b;
            }
        }
        if (!partner || best < 50 || done.count({a, partner}))
            continue;
        double as, asw, bs, bsw;
        a->GetAntiClockWiseAngle(as, asw);
        partner->GetAntiClockWiseAngle(bs, bsw);
        // Tests whether the partner's start and end fall on a; the angles are in degrees, as start
        // and anticlockwise sweep.
        const bool bsOn = AngleInArc(bs, as, asw, eps), beOn = AngleInArc(bs + bsw, as, asw, eps);
        double start, sweep;
        if (bsOn || beOn) {
            // Moves the partner by a full turn so that both spans can be compared as plain
            // numbers. With a = 350..390 and b = 10..70, b's start is on a; bs becomes 370, and
            // the shared part starts at 370 with sweep min(390, 430) - 370 = 20.
            if (bsOn && !beOn && as > bs)
                bs += 360;
            // The mirrored case: with a = 10..70 and b = 340..390, b's end is on a; bs becomes
            // -20, giving start 10 and sweep min(70, 30) - 10 = 20.
            if (beOn && !bsOn && bs > as)
                bs -= 360;
            start = std::max(as, bs);
            sweep = std::min(as + asw, bs + bsw) - start;
        } else if (AngleInArc(as, bs, bsw, eps) && AngleInArc(as + asw, bs, bsw, eps)) {
            start = as;
            sweep = asw;
        } else {
            continue;
        }
        auto* mid = new TArc(a->center(), (a->Radius() + partner->Radius()) / 2, start, sweep);
        mid->SetColor(a->Color());
        out.push_back(mid);
        done.insert({a, partner});
        done.insert({partner, a});
    }
}

// Temporary candidates of one search, freed with it.
struct TTempEntities {
    // Owns its entities, so anything put here must come from new and have no other owner.
    // SnapSearch also lists these pointers in L, hence results leave the search as copied points,
    // not as entity pointers.
    TEntityList List;
    ~TTempEntities()
    {
        for (TEntity* e : List)
            delete e;
    }
};

} // namespace

// ---------------------------------------------------------------- marks

void TEditEntity::CreateCaptureCursors(std::map<TCaptureMode, TCADCursor*>& dict, TUGForm* form)
{
    // The keys are the modes a search reports in DotMode. cmXY, cmExtendLine and cmAny get no
    // entry here, so ShowCaptureCursor finds no mark for them unless one is registered elsewhere.
    dict[cmVertex] = new TVertexCursor2D(form);
    dict[cmCenter] = new TCenterCursor2D(form);
    dict[cmCross] = new TXCursor2D(form);
    dict[cmExtCross] = new TXCursor2D(form);
    dict[cmVertical] = new TVerticalCursor2D(form);
    dict[cmTangent] = new TTangentCursor2D(form);
    dict[cmNearest] = new TNearestCursor2D(form);
    dict[cmMid] = new TMidCursor2D(form);
}

void TEditEntity::ShowCaptureCursor(const TCapturePoint& cp)
{
    auto it = FCursorManager.find(cp.DotMode);
    TCADCursor* registered = it != FCursorManager.end() ? it->second : nullptr;
    // A current cursor takes precedence over the snap mark. If it allows chaining, the mark is
    // hung onto it, and a null chain replaces the previous mark when the mode has none.
    if (FCurCursor) {
        if (FCurCursor->EnChain())
            FCurCursor->SetChain(registered);
        FCurCursor->Draw(cp.Dot.X, cp.Dot.Y, true);
        return;
    }
    if (registered)
        registered->Draw(cp.Dot.X, cp.Dot.Y, true);
    else
        ClearCursor();
}

// ---------------------------------------------------------------- searches

bool TEditEntity::ComputeFirstPointEx(const TVec2& p, const TVec2* refPoint, TCapturePoint& result)
{
    // Tangent and perpendicular snaps are measured from a reference point, so they can come up
    // only on the path with refPoint.
    return refPoint ? ComputeNextPoint(*refPoint, p, result) : ComputeFirstPoint(p, result);
}

bool TEditEntity::ComputeFirstPoint(const TVec2& mousePoint, TCapturePoint& point)
{
    return ComputeFirstPointEx(GetCaptureMode(), mousePoint, point);
}

// Unlike the overload above, the modes come from the caller, though SnapSearch still consults the
// modes in force for some decisions. The point is remembered even when nothing is found, in which
// case it is what the caller passed in.
bool TEditEntity::ComputeFirstPointEx(TCaptureModeSet capMode, const TVec2& mousePoint, TCapturePoint& point)
{
    if (!FigureManager())
        return false;
    const bool found = SnapSearch(capMode, mousePoint, nullptr, point);
    FCurCapturePoint = point;
    return found;
}

// For a tracked collection with a valid member index this is that member, otherwise the tracked
// entity itself, which may be null.
TEntity* TEditEntity::EditedEntity() const
{
    TEntity* e = FTrackEntity.get();
    if (auto* c = dynamic_cast<TEntityCollectionBase*>(e); c && FTrackCollectEntIndex >= 0 &&
                                                          FTrackCollectEntIndex < c->EntityCount())
        return c->GetEntity(FTrackCollectEntIndex);
    return e;
}

bool TEditEntity::ComputeNextPoint(const TVec2& refPoint, const TVec2& mousePoint, TCapturePoint& point)
{
    if (!FigureManager())
        return false;
    const TCaptureModeSet S = GetCaptureMode();
    bool found = SnapSearch(S, mousePoint, &refPoint, point);
    // cmXY is tested first and so wins over cmExtendLine when both are set. Either one turns a
    // failed search into a success by starting from the raw mouse position.
    if (Has(S, cmXY)) {
        if (!found)
            point.Dot = mousePoint;
        point.DotMode = cmXY;
        // The mouse, not the snapped point, decides the axis. With the reference at (0,0), the
        // mouse at (100,30) and a snap at (98,32), the result is (98,0); equal offsets lock X
        // instead.
        if (std::fabs(mousePoint.X - refPoint.X) > std::fabs(mousePoint.Y - refPoint.Y))
            point.Dot.Y = refPoint.Y;
        else
            point.Dot.X = refPoint.X;
        found = true;
    } else if (TEntity* edited = EditedEntity(); Has(S, cmExtendLine) && edited) {
        if (!found)
            point.Dot = mousePoint;
        point.DotMode = cmExtendLine;
        if (auto* s = dynamic_cast<TSegment*>(edited)) {
            TVec2 d = s->EndPoint() - s->startPoint();
            if (d.Length() > 1e-9) {
                d = d / d.Length();
                // Projects the point onto the segment's infinite line: for (0,0)-(10,0) the point
                // (25,4) becomes (25,0), past the end. A segment of no length, or another kind of
                // entity, leaves the point as it was.
                point.Dot = s->startPoint() + d * Dot(point.Dot - s->startPoint(), d);
            }
        }
        found = true;
    }
    FCurCapturePoint = point;
    return found;
}

// Tries the snaps in a fixed order and returns at the first success: crossings, the centre, the
// closest tangent, perpendicular, vertex or middle point, the nearest point on an entity, and last
// the free point. When it returns false, point is unchanged.
bool TEditEntity::SnapSearch(TCaptureModeSet S, const TVec2& mouse, const TVec2* ref, TCapturePoint& point)
{
    TFigureManager* fm = FigureManager();
    const TCaptureModeSet inForce = GetCaptureMode();
    const double tol = DefaultLookSize();

    // Candidates: near the mouse, snappable, cut to 80, within reach of their line.
    auto query = [&](double radius, TEntityList& out) {
        fm->FindEntityWithoutBlock(mouse, radius, out, [this](TEntity* e) { return EnableCaptureDot(e); });
        if (out.size() > CaptureCut)
            out.resize(CaptureCut);
        // Half the line weight is added so that a thick line is reached from its drawn edge, not
        // just from its axis.
        std::erase_if(out, [&](TEntity* e) { return e->DistenTo(mouse) > radius + e->LineWeight() / 2; });
    };
    TEntityList L;
    query(tol, L);
    TTempEntities T;
    AddCaptureEntities(mouse, T.List);
    if (Has(S, cmWidthLine)) {
        for (TEntity* e : L) {
            if (!dynamic_cast<TSegment*>(e) && !dynamic_cast<TArc*>(e))
                continue;
            const double w = e->LineWeight();
            // Offers both edges of a thick line as candidates: a width of 20 gives copies offset
            // by 10 and -10. The copies go to T.List, so the loop over L does not meet them.
            if (w > 1 && std::fabs(w - 1) >= 1e-5) {
                T.List.push_back(e->Offset(w / 2));
                T.List.push_back(e->Offset(-w / 2));
            }
        }
    }
    if (Has(S, cmMidLine)) {
        TEntityList L2;
        // Centre lines need partners up to 1200 away, far outside a small aperture, so the search
        // widens to 1000 when few entities are near; with 10 or more it makes do with those.
        if (tol < 1000 && L.size() < 10)
            query(1000, L2);
        else
            L2 = L;
        std::set<std::pair<TEntity*, TEntity*>> done;
        AddSegmentMidLines(L2, done, T.List);
        AddArcMidLines(L2, done, T.List);
    }
    // Joined only after the edge and centre lines are built, so those derive from queried entities
    // and not from each other.
    L.insert(L.end(), T.List.begin(), T.List.end());

    // Intersections, with 20 times the aperture for cmExtCross.
    if (Has(S, cmExtCross) || Has(S, cmCross)) {
        const double e = Has(S, cmExtCross) ? 20 * tol : tol;
        const bool wide = Has(inForce, cmWidthLine);
        TPoint2DArray found;
        // Cells of one unit: a point within 1 on both axes of another lies in its cell or a neighbour.
        TCrossCells cells(mouse, e);
        auto isDuplicate = [&](const TVec2& q) {
            // floor rather than a bare cast, which would round -0.5 to 0 and merge the cells on
            // both sides of zero.
            const int64_t cx = int64_t(std::floor(q.X)), cy = int64_t(std::floor(q.Y));
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (int64_t dy = -1; dy <= 1; ++dy)
                    for (int32_t k = cells.First(cx + dx, cy + dy); k >= 0; k = cells.Next(k))
                        if (WithinBoth(found[size_t(k)], q, 1))
                            return true;
            return false;
        };
        // kinds, boxes and records once per entity, not once per pair
        std::vector<TCrossCandidate> cands;
        cands.reserve(L.size());
        for (TEntity* ent : L)
            if (wide || !IsCircleOrPolygon(ent))
                cands.emplace_back(ent);
        TPoint2DArray pts;
        for (size_t i = 0; i < cands.size(); ++i) {
            for (size_t j = i + 1; j < cands.size(); ++j) {
                CrossOf(cands[i], cands[j], pts, e);
                for (const TVec2& q : pts) {
                    // Must come before cells.Add, whose grid covers just this square.
                    if (!WithinBoth(q, mouse, e))
                        continue;
                    if (isDuplicate(q))
                        continue;
                    // Has to precede the push_back, because found.size() is then the index the new
                    // point will get.
                    cells.Add(int64_t(std::floor(q.X)), int64_t(std::floor(q.Y)), int32_t(found.size()));
                    found.push_back(q);
                }
            }
        }
        TVec2 best;
        double d;
        // The filter above was square and this test is round, so a crossing near a corner of the
        // square is dropped here. A hit is reported as cmCross for cmExtCross too, and it wins
        // even if a vertex is closer.
        if (NearestOf(found, mouse, best, d) && d < e) {
            point.DotMode = cmCross;
            point.Dot = best;
            return true;
        }
    }

    // Chosen before the selection is taken out of L, so centre and nearest-point snaps still work
    // on selected entities.
    TEntity* E = NearestEntity(L, mouse, tol);
    // The selection offers no vertices from here on.
    std::erase_if(L, [this](TEntity* e) { return IsInSelected(e); });

    // Gets one kind of snap from one entity, provided the mouse is on it, and writes out only on
    // success. For cmTangent and cmVertical it dereferences ref, so callers must check ref first.
    auto single = [&](TEntity* ent, TCaptureMode kind, TCapturePoint& out) -> bool {
        const double aperture = kind == cmCenter ? tol / 2 : tol;
        if (!ent->InDot(mouse, aperture))
            return false;
        TPoint2DArray pts;
        switch (kind) {
        case cmVertex: ent->GetVertex(pts); break;
        case cmMid: ent->GetMidVertex(pts); break;
        case cmCenter: ent->GetCenter(pts); break;
        // The same routine serves two snaps: from the mouse it gives the point under the cursor,
        // from ref the foot of the perpendicular for cmVertical.
        case cmNearest: ent->GetVerticalVertex(mouse, pts, tol); break;
        case cmTangent: ent->GetTangentVertex(*ref, pts, tol); break;
        case cmVertical: ent->GetVerticalVertex(*ref, pts, tol); break;
        default: return false;
        }
        TVec2 best;
        double d;
        if (!NearestOf(pts, mouse, best, d))
            return false;
        if (kind == cmNearest && !(d < 2 * tol))
            return false;
        out.DotMode = kind;
        out.Dot = best;
        return true;
    };

    if (E && Has(S, cmCenter)) {
        TCapturePoint cp;
        if (single(E, cmCenter, cp)) {
            point = cp;
            return true;
        }
    }

    const bool wide = Has(S, cmWidthLine);
    std::vector<TCapturePoint> C;
    for (TEntity* ent : L) {
        if (!wide && IsCircleOrPolygon(ent))
            continue;
        TCapturePoint cp;
        if (ref && Has(S, cmTangent) && single(ent, cmTangent, cp))
            C.push_back(cp);
        if (ref && Has(S, cmVertical) && single(ent, cmVertical, cp))
            C.push_back(cp);
        if (Has(S, cmVertex) && single(ent, cmVertex, cp))
            C.push_back(cp);
        if (Has(S, cmMid) && single(ent, cmMid, cp))
            C.push_back(cp);
        // Depends on the modes in force, not on S, and is reported as cmVertex. If cmVertex is set
        // as well, the point is listed twice, which does not alter the choice.
        if (Has(inForce, cmVertexNearest) && single(ent, cmVertex, cp) && WithinBoth(cp.Dot, mouse, tol))
            C.push_back(cp);
    }
    if (!C.empty()) {
        const TCapturePoint* best = nullptr;
        double bestD = std::numeric_limits<double>::max();
        for (const TCapturePoint& cp : C) {
            const double d = (cp.Dot - mouse).Length();
            // The strict comparison keeps the earlier candidate on a tie, so for one entity a
            // tangent point beats a vertex at the same distance.
            if (d < bestD) {
                bestD = d;
                best = &cp;
            }
        }
        // A candidate may lie far from the mouse, as only its entity has to be under it: in the
        // middle of a 1000 long segment the closest end is 500 away. With cmNearest on, such a
        // distant point gives way to the nearest point on the entity.
        if (!Has(S, cmNearest) || WithinBoth(best->Dot, mouse, tol)) {
            point = *best;
            return true;
        }
    }

    if (E && (wide || !IsCircleOrPolygon(E)) && Has(S, cmNearest)) {
        TCapturePoint cp;
        if (single(E, cmNearest, cp)) {
            point = cp;
            return true;
        }
    }

    if (Has(S, cmAny)) {
        point.Dot = mouse;
        point.Dot.Snap(5);
        point.DotMode = cmAny;
        return true;
    }
    return false;
}
