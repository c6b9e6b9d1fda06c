// The read-only side of TPoly: measures with exact arcs, shape tests, chain
// queries, the point relation, distances and the special points of snapping.
#include "Poly.h"

#include "Arc.h"
#include "BasicFigures.h"
#include "FigureBase.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Arcs become this many chords before the winding test.
constexpr int kRelationSlides = 24;

}  // namespace

// ---- measures

double TPoly::SegLength(const TSeg2D& seg) const
{
    // The radius is read off the start vertex, and SweepAngle is signed and in degrees, so a sweep
    // of -90 at radius 2 gives 2 * 90 * pi / 180, about 3.14.
    const TVec2& s = FVertex[seg.StartId].Pos;
    if (!seg.IsArc())
        return (FVertex[seg.EndId].Pos - s).Length();
    return (s - seg.center).Length() * std::abs(seg.SweepAngle) * kPi / 180;
}

// Signed area: the shoelace sum over the chords plus a correction for the bulge of each arc.
// Counter-clockwise outlines come out positive and clockwise ones negative. The terms are
// independent of one another, so the storage order of the segments does not matter, but they must
// run the same way round and close the outline.
double TPoly::Area() const
{
    if (FVertexCnt < 3 || FSegCnt < 3)
        return 0;
    double chord = 0, arcs = 0;
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        const TVec2& s = FVertex[seg.StartId].Pos;
        const TVec2& e = FVertex[seg.EndId].Pos;
        chord += (s.X * e.Y - e.X * s.Y) / 2;
        if (!seg.IsArc())
            continue;
        // the circular segment between chord and arc
        const double r = (s - seg.center).Length();
        // Half the sweep in radians, hence 360 and not 180. Four quarter arcs of radius 1 show the
        // sum: the chords form a square of area 2, each arc has a = pi / 4 and adds 0.785 - 0.5 =
        // 0.285, and the total is 3.14.
        const double a = std::abs(seg.SweepAngle) * kPi / 360;
        const double part = r * r * a - r * r * std::sin(a) * std::cos(a);
        // A positive sweep bulges to the right of its chord, which is outward on a
        // counter-clockwise outline, so it adds area; a negative one cuts area away.
        arcs += seg.SweepAngle > 0 ? part : -part;
    }
    return chord + arcs;
}

double TPoly::AixeLen()
{
    double len = 0;
    if (FVertexCnt == 0)
        return 0;
    for (int i = 0; i < FSegCnt; ++i)
        len += SegLength(FSeg[i]);
    return len;
}

// Straight distance between the two ends, even for an arc; SegLength gives the length along the
// curve.
double TPoly::LengthOf(int SegId) const
{
    const TSeg2D& seg = FSeg[SegId];
    return (FVertex[seg.EndId].Pos - FVertex[seg.StartId].Pos).Length();
}

double TPoly::SegLengthOf(int SegFlag) const
{
    double len = 0;
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].Flag == SegFlag)
            len += SegLength(FSeg[i]);
    return len;
}

int TPoly::SegCountOf(int SegFlag) const
{
    // FSegCnt, not the size of FSeg, bounds the valid segments.
    return static_cast<int>(std::count_if(FSeg.begin(), FSeg.begin() + FSegCnt,
                                          [SegFlag](const TSeg2D& s) { return s.Flag == SegFlag; }));
}

// ---- repair

bool TPoly::CorrectPoly(double eps)
{
    // Refused before anything is touched, so the change mark at the end is not set in this case.
    if (FSegCnt < 3)
        return false;
    std::vector<std::unique_ptr<TEntity>> line;
    for (int i = 0; i < FSegCnt; ++i) {
        line.emplace_back(CreateSegEntity(i));
        line.back()->SetLineWeight(0);
    }
    // Merges neighbours round the ring. After a merge i stays put, so the grown piece is tried
    // against its next neighbour until one refuses.
    size_t i = 0;
    // a single piece left would be merged with itself
    while (i < line.size() && line.size() > 1) {
        const size_t j = (i + 1) % line.size();
        if (line[i]->SelfUnion(line[j].get(), eps)) {
            line.erase(line.begin() + static_cast<std::ptrdiff_t>(j));
            // The last piece has absorbed the first one (j is 0), and the erase moved everything
            // down by one, so i must follow its piece.
            if (j < i)
                --i;
        } else {
            ++i;
        }
    }
    std::unique_ptr<TPoly> copy(static_cast<TPoly*>(NewCopy()));
    copy->ClearPoly();
    for (const auto& e : line) {
        if (auto* s = dynamic_cast<TSegment*>(e.get()))
            copy->Add(s->startPoint(), s->EndPoint(), 0, false);
        else if (auto* a = dynamic_cast<TArc*>(e.get()))
            copy->Add(ArcToAArc(*a), 0);
    }
    // The merged outline is built on a copy, so a result that fails CheckValid leaves this
    // outline's geometry as it was. The change mark is set either way.
    const bool r = copy->CheckValid();
    if (r)
        AssignFrom(copy.get());
    SetChanged(true);
    return r;
}

// ---- shapes

bool TPoly::IsCircle() const
{
    if (FSegCnt <= 3)
        return false;
    for (int i = 0; i < FSegCnt; ++i)
        if (!FSeg[i].IsArc())
            return false;
    // Centre and radius may differ by up to 1.0 between one stored segment and the next; the last
    // is not compared with the first.
    for (int i = 0; i + 1 < FSegCnt; ++i) {
        const TSeg2D& a = FSeg[i];
        const TSeg2D& b = FSeg[i + 1];
        if (!a.center.Equal(b.center, 1.0))
            return false;
        const double ra = (FVertex[a.StartId].Pos - a.center).Length();
        const double rb = (FVertex[b.StartId].Pos - b.center).Length();
        if (std::abs(ra - rb) > 1.0)
            return false;
    }
    return true;
}

bool TPoly::IsRect() const
{
    if (FSegCnt != 4)
        return false;
    TVec2 dirs[4];
    for (int i = 0; i < 4; ++i) {
        if (FSeg[i].IsArc())
            return false;
        dirs[i] = FVertex[FSeg[i].EndId].Pos - FVertex[FSeg[i].StartId].Pos;
        TLinearAlgebra::Normalize(dirs[i]);
    }
    // The directions have unit length, so the dot product is the cosine of the angle between them,
    // and 0.1 allows about 5.7 degrees off a right angle. Edges are compared in storage order, not
    // by following the chain.
    for (int i = 0; i < 4; ++i)
        if (std::abs(TLinearAlgebra::Dot(dirs[i], dirs[(i + 1) % 4])) > 0.1)
            return false;
    return true;
}

// ---- chain queries

int TPoly::GetSegNum(int LineNum) const
{
    // Zero and negative numbers mean the starting segment, even when the outline is empty; the
    // result 0 is then not a usable index.
    if (LineNum <= 0)
        return 0;
    if (FSegCnt == 0)
        return -1;
    // Follows the chain from segment 0, going LineNum times from an end vertex to the segment
    // FindNextSeg reports there. Storage order plays no part, and a broken chain gives -1.
    int cur = 0;
    TSeg2D seg;
    for (int k = 0; k < LineNum; ++k) {
        cur = FindNextSeg(FSeg[cur].EndId, seg);
        if (cur < 0)
            return -1;
    }
    return cur;
}

bool TPoly::PointOnSeg(const TVec2& p, const TSeg2D& seg, double eps) const
{
    const TVec2& s = FVertex[seg.StartId].Pos;
    if (!seg.IsArc())
        return PointOnASegment(p, MakeASegment(s, FVertex[seg.EndId].Pos), eps);
    return PointOnAArc(p, AArcFromCenterStart(seg.center, s, seg.SweepAngle), eps);
}

// The first match in storage order wins, so at a shared corner the segment with the lower index is
// reported. On -1 seg keeps its old value.
int TPoly::GetSegByPoint(const TVec2& Vertex, double LS, TSeg2D& seg) const
{
    for (int i = 0; i < FSegCnt; ++i)
        if (PointOnSeg(Vertex, FSeg[i], LS)) {
            seg = FSeg[i];
            return i;
        }
    return -1;
}

bool TPoly::IsVertex(const TVec2& p, double LS) const
{
    for (int i = 0; i < FVertexCnt; ++i)
        if (TLinearAlgebra::Equal(FVertex[i].Pos, p, LS))
            return true;
    return false;
}

int TPoly::VertexIndex(const TVec2& Pos) const
{
    for (int i = 0; i < FVertexCnt; ++i)
        if (FVertex[i].Pos.Equal(Pos, 1e-5))
            return i;
    return -1;
}

// ---- point relations

bool TPoly::OutsideRange(const TVec2& p, double eps)
{
    const TARect r = Range();
    return p.X < r.BottomLeft.X - eps || p.X > r.TopRight.X + eps || p.Y < r.BottomLeft.Y - eps ||
           p.Y > r.TopRight.Y + eps;
}

// Adds up the signed angles under which the chords are seen from p. Seen from inside, they make a
// full turn of 2 * pi, as with four times 90 degrees from the centre of a square; from outside
// they cancel to 0. The limit pi lies halfway, and the absolute value makes the direction of the
// outline irrelevant. seg is set only for pimOn.
TPointInMesh2DStatus TPoly::WindingRelation(const TVec2& p, PSeg2D& seg, double eps)
{
    double sum = 0;
    for (int i = 0; i < FSegCnt; ++i) {
        TSeg2D& sg = FSeg[i];
        const TVec2& s = FVertex[sg.StartId].Pos;
        const double d = TLinearAlgebra::Dot(sg.n, p - s);
        if (std::abs(d) <= eps) {
            // on the chord's line: on the outline, or off the chord adding nothing
            if (PointOnSeg(p, sg, eps)) {
                seg = &sg;
                return pimOn;
            }
            continue;
        }
        TVec2 u = s - p, w = FVertex[sg.EndId].Pos - p;
        TLinearAlgebra::Normalize(u);
        TLinearAlgebra::Normalize(w);
        // Rounding can push the dot product slightly past 1, where acos would return NaN and spoil
        // the whole sum.
        const double angle = std::acos(std::clamp(TLinearAlgebra::Dot(u, w), -1.0, 1.0));
        // The side of the chord on which p lies, read from the sign of d, gives the angle its
        // sign.
        sum += d > 0 ? -angle : angle;
    }
    return std::abs(sum) > kPi ? pimIn : pimOut;
}

TPointInMesh2DStatus TPoly::DoRelationWith(const TVec2& p, PSeg2D& seg, double eps)
{
    if (OutsideRange(p, 4 * eps))
        return pimOut;
    return WindingRelation(p, seg, eps);
}

TPointInMesh2DStatus TPoly::DoRelationWith(const TVec2& p, double eps)
{
    PSeg2D seg = nullptr;
    return DoRelationWith(p, seg, eps);
}

// Full test: the box check first, then CheckClockWise, then the winding test on this outline or on
// a standardised copy. A segment handed back points into FSeg, so it must not be kept across
// changes to the outline. With the copy it is null even for pimOn, and after the box check it is
// left untouched.
TPointInMesh2DStatus TPoly::RelationWith(const TVec2& p, PSeg2D& pInterSeg, double TEST_EPS)
{
    if (OutsideRange(p, TEST_EPS))
        return pimOut;
    CheckClockWise();
    if (IsStandard())
        return DoRelationWith(p, pInterSeg, TEST_EPS);
    std::unique_ptr<TPoly> copy(Standardlize(kRelationSlides));
    PSeg2D onCopy = nullptr;
    const TPointInMesh2DStatus r = copy->DoRelationWith(p, onCopy, TEST_EPS);
    // the copy's segments die with it
    pInterSeg = nullptr;
    return r;
}

TPointInMesh2DStatus TPoly::RelationWith(const TVec2& p, double TEST_EPS)
{
    PSeg2D seg = nullptr;
    return RelationWith(p, seg, TEST_EPS);
}

// Points on the outline count as inside here, whereas InPoly accepts the interior alone.
bool TPoly::InDot(const TVec2& v, double eps)
{
    const TPointInMesh2DStatus r = RelationWith(v, eps);
    return r == pimIn || r == pimOn;
}

bool TPoly::InPoly(const TVec2& p)
{
    return RelationWith(p, 1e-5) == pimIn;
}

bool TPoly::AtLeft(const TVec2& v)
{
    return InDot(v, 1e-5);
}

// Skips the CheckClockWise and Standardlize steps of RelationWith, so arcs enter the winding sum
// as their chords.
bool TPoly::FastInDot(const TVec2& v, double eps)
{
    if (OutsideRange(v, eps))
        return false;
    const TPointInMesh2DStatus r = DoRelationWith(v, eps);
    return r == pimIn || r == pimOn;
}

// Tests the outline itself, not the interior. On success seg points into FSeg; on failure it is
// unchanged.
bool TPoly::AtGrp(const TVec2& v, PSeg2D& seg, double eps)
{
    if (OutsideRange(v, eps))
        return false;
    for (int i = 0; i < FSegCnt; ++i)
        if (PointOnSeg(v, FSeg[i], eps)) {
            seg = &FSeg[i];
            return true;
        }
    return false;
}

bool TPoly::AtGrp(const TVec2& v, double eps)
{
    PSeg2D seg = nullptr;
    return AtGrp(v, seg, eps);
}

// ---- distances

double TPoly::DistToSeg(const TVec2& v, const TSeg2D& seg) const
{
    const TVec2& s = FVertex[seg.StartId].Pos;
    if (!seg.IsArc())
        return DistToASegment(v, MakeASegment(s, FVertex[seg.EndId].Pos));
    return DistToAArc(v, AArcFromCenterStart(seg.center, s, seg.SweepAngle));
}

double TPoly::DistenTo(const TVec2& v, PSeg2D& seg)
{
    // Inside a filled outline the distance is 0 and seg is not set, so callers must not rely on it
    // in that case.
    if (Filled() && InDot(v, 0.05))
        return 0;
    // Also the result for an outline without segments. On equal distances the earlier segment is
    // kept.
    double best = 1e100;
    for (int i = 0; i < FSegCnt; ++i) {
        const double d = DistToSeg(v, FSeg[i]);
        if (d < best) {
            best = d;
            seg = &FSeg[i];
        }
    }
    return best;
}

double TPoly::DistenTo(const TVec2& v)
{
    PSeg2D seg = nullptr;
    return DistenTo(v, seg);
}

double TPoly::DistenToSeg(const TVec2& v, int segNum) const
{
    return DistToSeg(v, FSeg[segNum]);
}

// ---- special points

void TPoly::GetCenter(TPoint2DArray&) {}

// Plain mean of the vertices, with no weighting by area and no regard to arcs. There must be at
// least one vertex, as the sum is divided by their number.
TVec2 TPoly::GetGravityCenter() const
{
    TVec2 sum;
    for (int i = 0; i < FVertexCnt; ++i)
        sum = sum + FVertex[i].Pos;
    return sum / FVertexCnt;
}

// Returns the mean of the three points of the first left-turning corner in storage order, so the
// same outline gives the same point: (0, 0), (3, 0), (3, 3) give (2, 1). The turn is read from the
// normals. If no corner turns left, it throws.
TVec2 TPoly::GetRandomInnerPoint() const
{
    TSeg2D next;
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        if (FindNextSeg(seg.EndId, next) < 0)
            continue;
        // a left turn: a convex corner of a counter-clockwise outline
        if (TLinearAlgebra::Cross(seg.n, next.n) > 0)
            return (FVertex[seg.StartId].Pos + FVertex[seg.EndId].Pos + FVertex[next.EndId].Pos) / 3;
    }
    throw Exception(QStringLiteral("Found No InnerPoint"));
}

// One point per segment. For an arc, half the signed sweep is added to the angle of the start,
// which keeps the point on the arc whichever way it runs: centre (0, 0), start (2, 0) and sweep 90
// give 45 degrees, or about (1.41, 1.41).
void TPoly::GetMidVertex(TPoint2DArray& points)
{
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        const TVec2& s = FVertex[seg.StartId].Pos;
        if (!seg.IsArc()) {
            points.push_back((s + FVertex[seg.EndId].Pos) / 2);
            continue;
        }
        const double r = (s - seg.center).Length();
        const double a = (PointsAngle(seg.center, s) + seg.SweepAngle / 2) * kPi / 180;
        points.push_back(seg.center + TVec2(std::cos(a), std::sin(a)) * r);
    }
}

void TPoly::GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        if (!seg.IsArc())
            continue;
        TVec2 p1, p2;
        const int n =
            AArcTangentPoints(AArcFromCenterStart(seg.center, FVertex[seg.StartId].Pos, seg.SweepAngle), refPoint, p1,
                              p2, eps);
        AppendFound(points, n, p1, p2);
    }
}

void TPoly::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        const TVec2& s = FVertex[seg.StartId].Pos;
        TVec2 p1, p2;
        if (!seg.IsArc()) {
            const TVec2& e = FVertex[seg.EndId].Pos;
            const TVec2 foot = ProjectToALine(refPoint, ALineOfPoints(s, e));
            if (PointOnASegment(foot, MakeASegment(s, e), eps))
                points.push_back(foot);
            continue;
        }
        // A perpendicular to an arc runs through its centre, so the feet are where the line from
        // refPoint through the centre meets the arc.
        const int n = ALineInterAArc(ALineOfPoints(refPoint, seg.center),
                                     AArcFromCenterStart(seg.center, s, seg.SweepAngle), p1, p2, eps);
        AppendFound(points, n, p1, p2);
    }
}
