// The questions of TPoly that involve a second figure: containment,
// intersection, identity, congruence and similarity by polar signatures,
// distance, box contact and the longest overlapping segment.
#include "Poly.h"

#include "Arc.h"
#include "CSG2D.h"
#include "InsertRect.h"
#include "Segment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAngleEps = 0.03490658503988659;  // 2 degrees
// Absolute, not relative to the figure's size: radii of 100 and 109 pass as equal, and so do 12
// and 21.
constexpr double kRadiusEps = 10;
// Vertices this near the centre give no direction to a signature.
constexpr double kMinRadius = 10;

// Angle decides first and radius only breaks near-ties. Seta 0.50 against 0.52 is within 2
// degrees, so radii 100 and 150 give -1. setaSign flips the angle order alone; radii ascend for
// both signs.
int compareRecs(const TPolyPolarRec& l, const TPolyPolarRec& r, int setaSign)
{
    if (std::abs(l.Seta - r.Seta) > kAngleEps)
        return (l.Seta < r.Seta ? -1 : 1) * setaSign;
    if (std::abs(l.Radius - r.Radius) <= kRadiusEps)
        return 0;
    return l.Radius < r.Radius ? -1 : 1;
}

void sortRecs(TPolyPolarRecArray& recs, const IComparer<TPolyPolarRec>& cmp)
{
    // the comparers are tolerant, not transitive: a merge sort stays in bounds
    std::stable_sort(recs.begin(), recs.end(),
                     [&](const TPolyPolarRec& a, const TPolyPolarRec& b) { return cmp.Compare(a, b) < 0; });
}

// Needs recs already sorted, because neighbours are taken by position, with the last record
// wrapping round to the first. Differences above half a turn are folded: 5.5 and 0 give 2 * pi -
// 5.5, about 0.78. Call it again after each reordering, since NextSeta and PreSeta describe the
// current order.
void fillGaps(TPolyPolarRecArray& recs)
{
    const size_t n = recs.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t next = (k + 1) % n;
        double gap = std::abs(recs[next].Seta - recs[k].Seta);
        if (gap > kPi)
            gap = 2 * kPi - gap;
        recs[k].NextSeta = gap;
        recs[next].PreSeta = gap;
    }
}

TVec2 unit(const TVec2& v)
{
    TVec2 u = v;
    TLinearAlgebra::Normalize(u);
    return u;
}

}  // namespace

// Compares the radius and the gap to the neighbour, not Seta itself, so a rotated figure still
// matches. scalar multiplies this record's radius, not Rec's: radius 50 with scalar 2 must meet a
// Rec.Radius strictly between 90 and 110 when RadiusEPS is 10.
bool TPolyPolarRec::Equivalent(const TPolyPolarRec& Rec, double scalar, double RadiusEPS, double AngleEPS,
                               bool AntiDirect) const
{
    const double g = AntiDirect ? Rec.PreSeta : Rec.NextSeta;
    return std::abs(Rec.Radius - Radius * scalar) < RadiusEPS && std::abs(g - NextSeta) < AngleEPS;
}

int TPolyPolarRecCmper::Compare(const TPolyPolarRec& Left, const TPolyPolarRec& Right) const
{
    return compareRecs(Left, Right, 1);
}

// Runs the angles downwards, which is the order MatchPoly needs to walk a signature backwards.
int TInvCmper::Compare(const TPolyPolarRec& Left, const TPolyPolarRec& Right) const
{
    return compareRecs(Left, Right, -1);
}

// ---- containment and intersection

bool TPoly::IncludePoly(TPoly* poly)
{
    if (!poly)
        return false;
    // The box test is a cheap way out before the vertex tests. Its slack of 0.05 on each side
    // keeps a polygon that touches the border from being rejected by rounding.
    const TARect r = Range(), p = poly->Range();
    if (!(p.X1() + 0.05 >= r.X1() && p.Y1() + 0.05 >= r.Y1() && r.X2() + 0.05 >= p.X2() && r.Y2() + 0.05 >= p.Y2()))
        return false;
    std::unique_ptr<TPoly> standard;
    TPoly* test = poly;
    // The converted copy belongs to standard and lives until return; test only borrows it, or poly
    // itself when no conversion is needed.
    if (!poly->IsStandard()) {
        standard.reset(poly->Standardlize(10));
        test = standard.get();
    }
    for (int i = 0; i < test->FVertexCnt; ++i) {
        // A vertex on the outline counts as contained, so a polygon includes itself.
        const TPointInMesh2DStatus s = DoRelationWith(test->FVertex[i].Pos, 1e-5);
        if (s != pimIn && s != pimOn)
            return false;
    }
    return true;
}

TPoly* TPoly::CrossPoly(TPoly* poly)
{
    if (!poly)
        return nullptr;
    if (IsStandard() && poly->IsStandard())
        return TCSG2D::Intersect(this, poly);
    // As soon as one operand is not standard both are converted, and the temporary copies are
    // freed after the intersection is built.
    std::unique_ptr<TPoly> a(Standardlize(24)), b(poly->Standardlize(24));
    return TCSG2D::Intersect(a.get(), b.get());
}

// ---- identity

bool TPoly::SameWith(TEntity* entity, double eps)
{
    if (entity == this)
        return true;
    // A null entity also ends here, because dynamic_cast passes null through.
    auto* other = dynamic_cast<TPoly*>(entity);
    if (!other || other->FVertexCnt != FVertexCnt || other->FSegCnt != FSegCnt)
        return false;
    // Segments are compared start to start and end to end further down, so the running direction
    // of both outlines has to be settled first.
    CheckClockWise();
    other->CheckClockWise();
    // Vertices are looked up by position, so the two polygons may number them differently or start
    // at different corners.
    for (int i = 0; i < FVertexCnt; ++i) {
        bool found = false;
        for (int j = 0; j < FVertexCnt && !found; ++j)
            found = TLinearAlgebra::Equal(FVertex[i].Pos, other->FVertex[j].Pos, eps);
        if (!found)
            return false;
    }
    for (int i = 0; i < FSegCnt; ++i) {
        // Equal end points are not enough: two arcs of different bulge can share both ends, hence
        // the sweep and, for arcs, the centre. The centre of a straight segment is ignored.
        const TSeg2D& s = FSeg[i];
        bool found = false;
        for (int j = 0; j < FSegCnt && !found; ++j) {
            const TSeg2D& o = other->FSeg[j];
            found = TLinearAlgebra::Equal(FVertex[s.StartId].Pos, other->FVertex[o.StartId].Pos, eps) &&
                    TLinearAlgebra::Equal(FVertex[s.EndId].Pos, other->FVertex[o.EndId].Pos, eps) &&
                    std::abs(s.SweepAngle - o.SweepAngle) <= 1e-5 &&
                    (!s.IsArc() || TLinearAlgebra::Equal(s.center, o.center, eps));
        }
        if (!found)
            return false;
    }
    return true;
}

// ---- shapes by polar signatures

void TPoly::GetPolarRecs(TPolyPolarRecArray& recs, const TVec2& center) const
{
    // Describes the outline as seen from center: one record per usable vertex, with its distance
    // and its angle from a reference vertex. Vertices are tried as the reference in index order
    // until one gives an unambiguous start.
    const TPolyPolarRecCmper cmp;
    for (int ref = 0; ref < FVertexCnt; ++ref) {
        const TVec2 d = FVertex[ref].Pos - center;
        if (d.Length() <= kMinRadius)
            continue;
        const TVec2 u = unit(d);
        // An attempt with an earlier reference may have left its records here.
        recs.clear();
        for (int k = 0; k < FVertexCnt; ++k) {
            const TVec2 v = FVertex[k].Pos - center;
            const double b = v.Length();
            if (b <= kMinRadius)
                continue;
            const TVec2 w = v / b;
            TPolyPolarRec rec;
            rec.Radius = b;
            // Rounding can push the dot product just past 1, where acos yields NaN, hence the
            // clamp. acos covers only half a turn, so a negative cross product selects the other
            // half: a direction a quarter turn clockwise becomes 2 * pi - pi / 2, about 4.71.
            rec.Seta = std::acos(std::clamp(TLinearAlgebra::Dot(u, w), -1.0, 1.0));
            if (TLinearAlgebra::Cross(u, w) < 0)
                rec.Seta = 2 * kPi - rec.Seta;
            rec.OriginalVertexID = k;
            recs.push_back(rec);
        }
        sortRecs(recs, cmp);
        // The reference itself passed the radius test, so recs is not empty here. The span is
        // folded across the full turn: angles 0 and 6.27 give about 0.013, below the 2 degree
        // limit. A lone record gives 0 and is refused too.
        double g = recs.back().Seta - recs.front().Seta;
        if (g > kPi)
            g = 2 * kPi - g;
        // another vertex in nearly the reference direction: try the next one
        if (g <= kAngleEps)
            continue;
        fillGaps(recs);
        return;
    }
    // No reference worked. The empty signature makes MatchPolarRecs answer false.
    recs.clear();
}

bool TPoly::MatchPolarRecs(const TPolyPolarRecArray& a, const TPolyPolarRecArray& b,
                           const TPolyPolarRecArray& bMirrored, int& start, bool& mirrored, double& scale)
{
    // Empty signatures are refused before a[0] is read, and equal sizes let one modulus serve both
    // arrays.
    const size_t n = a.size();
    if (n == 0 || b.size() != n || bMirrored.size() != n)
        return false;
    // Tries each cyclic shift of sig against a. The first pair fixes the scale and the others must
    // agree with it: a[0] of radius 50 on sig[2] of radius 100 gives 2, so a[1] of radius 80 needs
    // sig[3] near 160. The division is sound because GetPolarRecs drops radii up to kMinRadius.
    auto search = [&](const TPolyPolarRecArray& sig) {
        for (size_t i = 0; i < n; ++i) {
            const double s = sig[i].Radius / a[0].Radius;
            bool ok = true;
            for (size_t t = 0; t < n && ok; ++t)
                ok = a[t].Equivalent(sig[(i + t) % n], s, kRadiusEps, kAngleEps, false);
            if (ok) {
                start = static_cast<int>(i);
                scale = s;
                return true;
            }
        }
        return false;
    };
    // The direct order goes first, so a figure that fits both ways is reported as rotated, not
    // mirrored.
    if (search(b)) {
        mirrored = false;
        return true;
    }
    if (search(bMirrored)) {
        mirrored = true;
        return true;
    }
    return false;
}

// Finds the rotation or reflection, with scale, that carries this polygon's signature onto
// testPoly's. The output arguments are written only on success.
bool TPoly::MatchPoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle, double& scale)
{
    if (!testPoly || testPoly->FVertexCnt != FVertexCnt || testPoly->FSegCnt != FSegCnt)
        return false;
    // no vertices, no vertex centre
    if (FVertexCnt == 0)
        return false;
    // Centres come from the original polygons, so the points of the standardized copies cannot
    // shift them.
    const TVec2 c1 = GetGravityCenter(), c2 = testPoly->GetGravityCenter();
    std::unique_ptr<TPoly> s1(Standardlize(8)), s2(testPoly->Standardlize(8));
    TPolyPolarRecArray a, b;
    s1->GetPolarRecs(a, c1);
    s2->GetPolarRecs(b, c2);
    if (a.size() != b.size())
        return false;
    // The same records walked the other way round. The copied gaps still belong to the forward
    // order, so fillGaps must run after the sort.
    TPolyPolarRecArray bMirrored(b.rbegin(), b.rend());
    sortRecs(bMirrored, TInvCmper());
    fillGaps(bMirrored);
    int start = 0;
    bool mirrored = false;
    double s = 1;
    if (!MatchPolarRecs(a, b, bMirrored, start, mirrored, s))
        return false;
    const TVec2 u = unit(s1->FVertex[a[0].OriginalVertexID].Pos - c1);
    if (mirrored) {
        const TVec2 w = unit(s2->FVertex[bMirrored[start].OriginalVertexID].Pos - c2);
        IsMirrored = true;
        // The mirror axis halves the angle between the matched directions: (1,0) and (0,1) give
        // (0.71,0.71). Opposite directions cancel in the sum, so the perpendicular is taken: (1,0)
        // and (-1,0) give (0,1).
        const TVec2 sum = u + w;
        MirrorDir = sum.Length() <= 1e-5 ? TVec2(-u.Y, u.X) : unit(sum);
        Angle = 0;
    } else {
        const TVec2 w = unit(s2->FVertex[b[start].OriginalVertexID].Pos - c2);
        IsMirrored = false;
        // Degrees from this polygon's direction to testPoly's, counted the way the cross product
        // is positive: (1,0) to (0,-1) has a negative cross, so 90 becomes 270.
        Angle = std::acos(std::clamp(TLinearAlgebra::Dot(u, w), -1.0, 1.0)) * 180 / kPi;
        if (TLinearAlgebra::Cross(u, w) < 0)
            Angle = 360 - Angle;
    }
    scale = s;
    return true;
}

bool TPoly::SamePoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle)
{
    double scale = 1;
    // A match of the wrong size returns false, yet MatchPoly has by then filled the output
    // arguments; read them only after true.
    return MatchPoly(testPoly, IsMirrored, MirrorDir, Angle, scale) && std::abs(scale - 1) <= 0.001;
}

bool TPoly::SimilarPoly(TPoly* testPoly, bool& IsMirrored, TVec2& MirrorDir, double& Angle)
{
    double scale = 1;
    return MatchPoly(testPoly, IsMirrored, MirrorDir, Angle, scale);
}

// ---- distance, box and overlap

void TPoly::SegToASegments(std::vector<TASegment>& segs, int index, int slides) const
{
    const TSeg2D& seg = FSeg[index];
    if (seg.SweepAngle == 0) {
        segs.push_back(MakeASegment(FVertex[seg.StartId].Pos, FVertex[seg.EndId].Pos));
        return;
    }
    TPoint2DArray pts;
    GetArcPoints(seg, pts, slides);
    // Written as k + 1 < size so that an empty list does not wrap the unsigned bound.
    for (size_t k = 0; k + 1 < pts.size(); ++k)
        segs.push_back(MakeASegment(pts[k], pts[k + 1]));
}

double TPoly::MinDist(TEntity* entity)
{
    if (!entity)
        return std::numeric_limits<double>::max();
    TPoint2DArray points;
    // Contact within 0.05 counts as distance 0. Past this point the outlines do not cross, so
    // testing a single point of the other figure tells whether it lies inside.
    if (CrossDot(entity, points, 0.05) > 0)
        return 0;
    std::vector<TASegment> mine, theirs;
    auto* poly = dynamic_cast<TPoly*>(entity);
    // Segments, arcs and polygons are broken into straight pieces here. Other kinds are asked for
    // their own MinDist with this polygon as argument, so such a kind must not pass the question
    // back, or the calls never end.
    if (auto* s = dynamic_cast<TSegment*>(entity)) {
        if (InDot(s->startPoint(), 0.05))
            return 0;
        theirs.push_back(MakeASegment(s->startPoint(), s->EndPoint()));
    } else if (auto* a = dynamic_cast<TArc*>(entity)) {
        if (InDot(a->GetStartPoint(), 0.05))
            return 0;
        // Arcs are measured by their chords, so a distance involving one is approximate.
        const TPoint2DArray pts = arcChordPoints(a->center(), a->Radius(), a->StartAngle(), a->SweepAngle(), 12);
        for (size_t k = 0; k + 1 < pts.size(); ++k)
            theirs.push_back(MakeASegment(pts[k], pts[k + 1]));
    } else if (poly) {
        if (poly->FVertexCnt > 0 && InDot(poly->FVertex[0].Pos, 0.05))
            return 0;
        for (int i = 0; i < poly->FSegCnt; ++i)
            poly->SegToASegments(theirs, i, 12);
    } else
        return entity->MinDist(this);
    for (int i = 0; i < FSegCnt; ++i)
        SegToASegments(mine, i, 12);
    // Compares each piece with each piece of the other figure; if either side has none, the
    // maximum double is returned.
    double best = std::numeric_limits<double>::max();
    for (const TASegment& m : mine)
        for (const TASegment& t : theirs)
            best = std::min(best, DistBetweenASegments(m, t));
    return best;
}

bool TPoly::IsOverCrossBox(const TARect& r)
{
    for (int i = 0; i < FVertexCnt; ++i) {
        const TVec2& p = FVertex[i].Pos;
        if (p.X >= r.X1() - 0.05 && p.X <= r.X2() + 0.05 && p.Y >= r.Y1() - 0.05 && p.Y <= r.Y2() + 0.05)
            return true;
    }
    // No vertex lies in the box, but an edge may still run straight through it, which only the
    // crossing test finds.
    TRect rect;
    rect.FormRect(r.BottomLeft, r.TopRight, 0);
    TPoint2DArray points;
    return CrossDot(&rect, points, 0.05) > 0;
}

int TPoly::FindOverSegNum(int startNum, TEntity* entity, double eps, double& l)
{
    double best = 0;
    int result = -1;
    // A negative startNum begins at 0, and a null entity skips the loop, giving -1 with l set to
    // 0.
    for (int i = std::max(startNum, 0); entity && i < FSegCnt; ++i) {
        std::unique_ptr<TEntity> seg(CreateSegEntity(i));
        const double ov = entity->OverLen(seg.get(), eps);
        // The strict comparison keeps the earliest of equal overlaps: lengths 5, 12, 12 from index
        // 0 return 1 with l = 12.
        if (ov > std::max(eps, 1e-5) && ov > best) {
            result = i;
            best = ov;
        }
    }
    l = best;
    return result;
}
