/*
 * Computes crossing points and shared lengths for pairs of entities by turning them into plain
 * segment, arc and circle records and handing these to the geometry primitives. EntityCrossDot and
 * EntityOverLen sort a pair by kind: composite kinds are tested first and basic figures last, and
 * the operands are swapped where the second one is the composite. Polygon work goes side by side,
 * with each side rebuilt as a segment or an arc from its vertex ids. Crossings come back as a
 * count plus an array, and a count of 0 from the routines that fill the array here leaves its old
 * content in place, so callers must go by the count.
 */
#include "FigureCross.h"

#include "BasicFigures.h"
#include "EntityCollection.h"

namespace {

// The fixed tolerance of a straight polygon side against a TArc.
constexpr double kSideArcEps = 0.05;

// Stores the first n found points from the start of points.
int storeFound(TPoint2DArray& points, int n, const TVec2& p1, const TVec2& p2)
{
    // Without a find the array is left alone, not emptied; otherwise resize also drops older
    // entries beyond n. Only two points are passed in, so n must not exceed 2.
    if (n <= 0)
        return 0;
    points.resize(static_cast<size_t>(n));
    points[0] = p1;
    if (n > 1)
        points[1] = p2;
    return n;
}

TASegment chordOf(const TPoly& poly, const TSeg2D& seg)
{
    // A segment holds vertex ids, not positions, so seg must belong to poly; the ids of another
    // polygon would pick the wrong vertices.
    return MakeASegment(poly.GetPos(seg.StartId), poly.GetPos(seg.EndId));
}

TAArc arcOf(const TPoly& poly, const TSeg2D& seg)
{
    // The end vertex is not read: centre, start position and sweep already fix where the arc ends.
    return AArcFromCenterStart(seg.center, poly.GetPos(seg.StartId), seg.SweepAngle);
}

// Which of the basic figures an entity is, if any.
struct FigureKind {
    // After the early return exactly one pointer is set, because the chain stops at the first
    // match and the others keep their null defaults. A kind outside the three leaves all of them
    // null, which the callers turn into a result of 0.
    explicit FigureKind(TEntity* e)
    {
        // the three classes themselves by one comparison each; the rest by their class tree
        if ((s = ExactlyAs<TSegment>(e)) || (a = ExactlyAs<TArc>(e)) || (c = ExactlyAs<TCircle>(e)))
            return;
        s = dynamic_cast<TSegment*>(e);
        c = dynamic_cast<TCircle*>(e);
        a = dynamic_cast<TArc*>(e);
    }
    TSegment* s = nullptr;
    TCircle* c = nullptr;
    TArc* a = nullptr;
};

// A TSegment, TArc or TCircle itself: no collection, polygon or wrapper.
bool PlainFigure(TEntity* e)
{
    // A class derived from one of the three fails this test, so it takes the full chain of kind
    // tests in EntityCrossDot.
    return ExactlyAs<TSegment>(e) || ExactlyAs<TArc>(e) || ExactlyAs<TCircle>(e);
}

// The sum of the children's overlaps with other.
double childrenOverLen(TEntityCollectionBase* coll, TEntity* other, double eps)
{
    // Overlaps are added up without merging: two children that each cover the same stretch of
    // length 5 contribute 10.
    double len = 0;
    for (int i = 0; i < coll->GetEntityCount(); ++i)
        len += coll->GetEntity(i)->OverLen(other, eps);
    return len;
}

}  // namespace

int EntityCrossDot(TEntity* self, TEntity* entity, TPoint2DArray& points, double eps)
{
    if (!self || !entity)
        return 0;
    // the usual pair, two basic figures, without the walk through the other kinds
    if (PlainFigure(self) && PlainFigure(entity))
        return BasicFigureCrossDot(self, entity, points, eps);
    // From here on the composite operand becomes the receiver or first argument. That swap is
    // possible because the places where two figures cross do not depend on which is named first.
    if (dynamic_cast<TEntityCollectionBase*>(self))
        return self->CrossDot(entity, points, eps);
    if (dynamic_cast<TEntityCollectionBase*>(entity))
        return entity->CrossDot(self, points, eps);
    if (auto* poly = dynamic_cast<TPoly*>(self))
        return PolyCrossDot(poly, entity, points, eps);
    if (auto* poly = dynamic_cast<TPoly*>(entity))
        return PolyCrossDot(poly, self, points, eps);
    if (dynamic_cast<TDynEntity*>(self))
        return self->CrossDot(entity, points, eps);
    if (dynamic_cast<TDynEntity*>(entity))
        return entity->CrossDot(self, points, eps);
    return BasicFigureCrossDot(self, entity, points, eps);
}

int BasicFigureCrossDot(TEntity* self, TEntity* entity, TPoint2DArray& points, double eps)
{
    // Mixed pairs are matched in both orders and then passed in the fixed order of the primitive,
    // segment before curve and circle before arc. Two segments give at most one point, so their
    // yes or no becomes 1 or 0 and p2 stays unused.
    const FigureKind k1(self), k2(entity);
    TSegment *s1 = k1.s, *s2 = k2.s;
    TCircle *c1 = k1.c, *c2 = k2.c;
    TArc *a1 = k1.a, *a2 = k2.a;
    TVec2 p1, p2;
    int n = 0;
    if (s1 && s2)
        n = ASegmentInterASegment(SegmentToASegment(*s1), SegmentToASegment(*s2), p1, eps) ? 1 : 0;
    else if (s1 && c2)
        n = ASegmentInterACircle(SegmentToASegment(*s1), CircleToACircle(*c2), p1, p2, eps);
    else if (c1 && s2)
        n = ASegmentInterACircle(SegmentToASegment(*s2), CircleToACircle(*c1), p1, p2, eps);
    else if (s1 && a2)
        n = ASegmentInterAArc(SegmentToASegment(*s1), ArcToAArc(*a2), p1, p2, eps);
    else if (a1 && s2)
        n = ASegmentInterAArc(SegmentToASegment(*s2), ArcToAArc(*a1), p1, p2, eps);
    else if (c1 && c2)
        n = ACircleInterACircle(CircleToACircle(*c1), CircleToACircle(*c2), p1, p2);
    else if (c1 && a2)
        n = ACircleInterAArc(CircleToACircle(*c1), ArcToAArc(*a2), p1, p2, eps);
    else if (a1 && c2)
        n = ACircleInterAArc(CircleToACircle(*c2), ArcToAArc(*a1), p1, p2, eps);
    else if (a1 && a2)
        n = AArcInterAArc(ArcToAArc(*a1), ArcToAArc(*a2), p1, p2, eps);
    return storeFound(points, n, p1, p2);
}

int Seg2DEntityCrossDot(const TPoly& poly, const TSeg2D& seg, TEntity* entity, TPoint2DArray& points, double eps)
{
    TVec2 p1, p2;
    if (auto* other = dynamic_cast<TPoly*>(entity)) {
        // every side of the other polygon, no duplicate test here
        TPoint2DArray found;
        // A crossing at a corner of the other polygon can be found on both sides meeting there;
        // PolyCrossDot drops such repeats when it merges the results.
        for (int j = 0; j < other->SegCnt(); ++j) {
            const int k = Seg2DCrossDot(poly, *other, seg, other->GetSeg(j), p1, p2, eps);
            AppendFound(found, k, p1, p2);
        }
        // The result replaces the array as a whole, and only if something was found, which matches
        // what storeFound does for the basic figures.
        if (!found.empty())
            points = found;
        return static_cast<int>(found.size());
    }
    int n = 0;
    if (!seg.IsArc()) {
        const TASegment side = chordOf(poly, seg);
        if (auto* s = dynamic_cast<TSegment*>(entity))
            n = ASegmentInterASegment(side, SegmentToASegment(*s), p1, eps) ? 1 : 0;
        else if (auto* a = dynamic_cast<TArc*>(entity))
            n = ASegmentInterAArc(side, ArcToAArc(*a), p1, p2, kSideArcEps);
        else if (auto* c = dynamic_cast<TCircle*>(entity))
            n = ASegmentInterACircle(side, CircleToACircle(*c), p1, p2, eps);
    } else {
        const TAArc arc = arcOf(poly, seg);
        if (auto* s = dynamic_cast<TSegment*>(entity))
            n = ASegmentInterAArc(SegmentToASegment(*s), arc, p1, p2, eps);
        else if (auto* a = dynamic_cast<TArc*>(entity))
            n = AArcInterAArc(arc, ArcToAArc(*a), p1, p2, eps);
        else if (auto* c = dynamic_cast<TCircle*>(entity))
            n = ACircleInterAArc(CircleToACircle(*c), arc, p1, p2, eps);
    }
    return storeFound(points, n, p1, p2);
}

int PolyCrossDot(TPoly* poly, TEntity* entity, TPoint2DArray& points, double eps)
{
    // count is the number of accepted points and also the next free slot. The array may arrive
    // with old entries, so those at count and beyond are stale until overwritten.
    int count = 0;
    TPoint2DArray scratch;
    for (int i = 0; i < poly->SegCnt(); ++i) {
        scratch.clear();
        const int k = Seg2DEntityCrossDot(*poly, poly->GetSeg(i), entity, scratch, eps);
        for (int j = 0; j < k; ++j) {
            const TVec2& p = scratch[static_cast<size_t>(j)];
            // Neighbouring sides share a vertex, so a line through the corner (5, 5) can be
            // reported twice; the second report is skipped and count stays 1. Passing count keeps
            // stale entries out of the comparison.
            if (PointsContain(points, p, count))
                continue;
            if (static_cast<int>(points.size()) <= count)
                points.resize(static_cast<size_t>(count) + 1);
            points[static_cast<size_t>(count++)] = p;
        }
    }
    // Cuts off the stale tail: with three old entries and two new points, slots 0 and 1 are
    // overwritten and the third is removed here.
    if (count > 0)
        points.resize(static_cast<size_t>(count));
    return count;
}

// ---- overlap lengths

double EntityOverLen(TEntity* self, TEntity* entity, double eps)
{
    if (!self || !entity)
        return 0;
    // Wrappers are opened before anything else, so the inner entity's own OverLen decides how a
    // wrapped collection or polygon is measured. An empty wrapper overlaps nothing.
    if (auto* dyn = dynamic_cast<TDynEntity*>(self))
        return dyn->InnerEntity() ? dyn->InnerEntity()->OverLen(entity, eps) : 0;
    if (auto* dyn = dynamic_cast<TDynEntity*>(entity))
        return dyn->InnerEntity() ? dyn->InnerEntity()->OverLen(self, eps) : 0;
    if (auto* coll = dynamic_cast<TEntityCollectionBase*>(self))
        return childrenOverLen(coll, entity, eps);
    if (auto* coll = dynamic_cast<TEntityCollectionBase*>(entity))
        return childrenOverLen(coll, self, eps);
    // Neither operand is a wrapper or a collection by now, which leaves polygons and single
    // figures.
    if (auto* poly = dynamic_cast<TPoly*>(self))
        return PolyOverLen(poly, entity, eps);
    if (auto* poly = dynamic_cast<TPoly*>(entity))
        return PolyOverLen(poly, self, eps);
    return BasicFigureOverLen(self, entity, eps);
}

double BasicFigureOverLen(TEntity* self, TEntity* entity, double eps)
{
    const FigureKind k1(self), k2(entity);
    TSegment *s1 = k1.s, *s2 = k2.s;
    TCircle *c1 = k1.c, *c2 = k2.c;
    TArc *a1 = k1.a, *a2 = k2.a;
    if (s1 && s2)
        return ASegmentOverlapLen(SegmentToASegment(*s1), SegmentToASegment(*s2), eps);
    if (c1 && c2)
        return ACircleOverlapLen(CircleToACircle(*c1), CircleToACircle(*c2), eps);
    if (c1 && a2)
        return ACircleAArcOverlapLen(CircleToACircle(*c1), ArcToAArc(*a2), eps);
    if (a1 && c2)
        return ACircleAArcOverlapLen(CircleToACircle(*c2), ArcToAArc(*a1), eps);
    if (a1 && a2)
        return AArcOverlapLen(ArcToAArc(*a1), ArcToAArc(*a2), eps);
    // Reached by a segment paired with a circle or an arc, and by kinds outside the three.
    return 0;
}

double PolyOverLen(TPoly* poly, TEntity* entity, double eps)
{
    // The casts do not depend on the side, so they are done once before the loop. If all four are
    // null the sum stays 0.
    auto* other = dynamic_cast<TPoly*>(entity);
    auto* s = dynamic_cast<TSegment*>(entity);
    auto* a = dynamic_cast<TArc*>(entity);
    auto* c = dynamic_cast<TCircle*>(entity);
    double len = 0;
    for (int i = 0; i < poly->SegCnt(); ++i) {
        const TSeg2D seg = poly->GetSeg(i);
        if (!seg.IsArc()) {
            const TASegment side = chordOf(*poly, seg);
            if (other) {
                // Each straight side is measured against each straight side of the other polygon
                // and the lengths are summed: two coinciding squares of side 10 give 4 times 10,
                // or 40. Arc sides are skipped, as a straight piece shares no length with a curve.
                for (int j = 0; j < other->SegCnt(); ++j) {
                    const TSeg2D o = other->GetSeg(j);
                    if (!o.IsArc())
                        len += ASegmentOverlapLen(side, chordOf(*other, o), eps);
                }
            } else if (s) {
                len += ASegmentOverlapLen(side, SegmentToASegment(*s), eps);
            }
        } else {
            const TAArc arc = arcOf(*poly, seg);
            if (other) {
                // The counterpart for curved sides: only arcs of the other polygon count, and a
                // single segment adds nothing.
                for (int j = 0; j < other->SegCnt(); ++j) {
                    const TSeg2D o = other->GetSeg(j);
                    if (o.IsArc())
                        len += AArcOverlapLen(arc, arcOf(*other, o), eps);
                }
            } else if (a) {
                len += AArcOverlapLen(arc, ArcToAArc(*a), eps);
            } else if (c) {
                len += ACircleAArcOverlapLen(CircleToACircle(*c), arc, eps);
            }
        }
    }
    return len;
}
