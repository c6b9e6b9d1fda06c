#include "TriangulationDLL.h"

#include "Classes.h"
#include "LogUtils.h"
#include "SysDir.h"
#include "SysUtils.h"

#include "BasicFigureFunction.h"
#include "LinearAlgebra.h"
#include "NearPointIndex.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

static_assert(sizeof(TVec2) == sizeof(TTriPoint2D), "points are passed to the library as they lie");

namespace {

constexpr double kSnapGrid = 1000.0;  // 0.001
constexpr double kScale = 100.0;
constexpr double kDegenerate = 1e-5;
constexpr double kInsideEps = 1e-5;
constexpr double kPi = std::numbers::pi;

// Nearest multiple of 0.001 (halves away from zero), times 100.
double snapScaled(double v)
{
    return std::round(v * kSnapGrid) * kScale / kSnapGrid;
}

double cross(const TVec2& p0, const TVec2& p1, const TVec2& p2)
{
    return (p2.X - p1.X) * (p0.Y - p1.Y) - (p2.Y - p1.Y) * (p0.X - p1.X);
}

TVec2 centroid(const TPoint2DArray& t, size_t k)
{
    return TVec2((t[k].X + t[k + 1].X + t[k + 2].X) / 3, (t[k].Y + t[k + 1].Y + t[k + 2].Y) / 3);
}

// A failed dump must not turn a failed triangulation into an I/O error.
void dumpQuietly(const TPoint2DArray& points)
{
    try {
        DumpEdgeDebug(points);
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("TriangulationDLL"),
                         QStringLiteral("EdgeDebug.md not written: ") + e.Message());
    }
}

// A box; empty until a point is included.
struct TBox {
    double MinX = std::numeric_limits<double>::infinity(), MinY = MinX;
    double MaxX = -MinX, MaxY = -MinX;

    void Include(const TVec2& v)
    {
        MinX = std::min(MinX, v.X);
        MinY = std::min(MinY, v.Y);
        MaxX = std::max(MaxX, v.X);
        MaxY = std::max(MaxY, v.Y);
    }
    void Include(const TBox& b)
    {
        MinX = std::min(MinX, b.MinX);
        MinY = std::min(MinY, b.MinY);
        MaxX = std::max(MaxX, b.MaxX);
        MaxY = std::max(MaxY, b.MaxY);
    }
    // Apart by more than margin along an axis.
    bool Apart(const TVec2& p, double margin) const
    {
        return p.X < MinX - margin || p.X > MaxX + margin || p.Y < MinY - margin || p.Y > MaxY + margin;
    }
};

bool finite(const TPoint2DArray& points)
{
    return std::all_of(points.begin(), points.end(),
                       [](const TVec2& v) { return std::isfinite(v.X) && std::isfinite(v.Y); });
}

// The point-in-outline filters asked once per triangle must not visit every
// segment of a large outline each time.
//
// TWindingIndex answers TPoly::FastInDot(p, kInsideEps) for a TPoly built
// from straight segments with merge tolerance kInsideEps and no dictionary:
// the same vertices (the first one within tolerance, found through a hash
// grid instead of a scan), the same segments and normals, and the polygon's
// winding sum taken over a tree of the segments in their order. A run of
// chained segments whose box lies clear of the point stays in a half-plane
// apart from it, so it turns about the point by exactly the angle between
// its two ends: one angle for the run instead of one per segment. Segments
// near the point are measured one by one as the polygon measures them.
class TWindingIndex {
public:
    explicit TWindingIndex(const TPoint2DArray& segments)
    {
        TVertexMerge merge(FVertex, segments.size());
        for (size_t k = 0; k + 1 < segments.size(); k += 2) {
            const int a = merge.Add(segments[k]);
            const int b = merge.Add(segments[k + 1]);
            if (a == b)
                continue;
            TVec2 d = FVertex[size_t(b)] - FVertex[size_t(a)];
            TLinearAlgebra::Normalize(d);
            FSeg.push_back(TSegRec{a, b, TVec2(-d.Y, d.X)});
        }
        for (const TVec2& v : FVertex)
            FRange.Include(v);
        if (!FSeg.empty())
            build(0, FSeg.size());
        std::vector<int> balance(FVertex.size(), 0);
        for (const TSegRec& sg : FSeg) {
            ++balance[size_t(sg.StartId)];
            --balance[size_t(sg.EndId)];
        }
        FBalanced = std::all_of(balance.begin(), balance.end(), [](int b) { return b == 0; });
    }

    bool InOrOn(const TVec2& p) const
    {
        if (FSeg.empty() || FRange.Apart(p, kInsideEps))
            return false;
        double sum = 0;
        if (FBalanced) {
            // closed outlines: the turns of all segments add up to 2 pi times
            // the winding number, less those the polygon leaves out
            int winding = 0;
            double skipped = 0;
            if (count(0, p, winding, skipped))
                return true;
            sum = -(2 * kPi * winding - skipped);
        } else if (walk(0, p, sum))
            return true;
        return std::abs(sum) > kPi;
    }

    const TBox& Range() const { return FRange; }
    bool Empty() const { return FSeg.empty(); }

private:
    struct TSegRec {
        int StartId, EndId;
        TVec2 n;  // unit left normal of the chord
    };
    struct TNode {
        TBox Box;
        uint32_t Lo = 0, Hi = 0;          // segments [Lo, Hi)
        uint32_t Left = 0, Right = 0;     // children; none for a leaf
        bool Chained = false;             // each segment starts where the one before ends
    };

    // Vertices merged as TPoly::AddVertex merges them without a dictionary:
    // the first earlier vertex within tolerance on both axes, else a new one.
    class TVertexMerge {
    public:
        TVertexMerge(std::vector<TVec2>& vertices, size_t points) : FVertex(vertices), FIndex(kInsideEps, points) {}

        int Add(const TVec2& p)
        {
            // a chained list repeats each end as the next start: the same
            // point finds the same first vertex, as nothing nearer was added
            if (FLastId >= 0 && p.X == FLast.X && p.Y == FLast.Y)
                return FLastId;
            FLast = p;
            FLastId = FIndex.FindOrAdd(p, [&](const TVec2& q) {
                FVertex.push_back(q);
                return int(FVertex.size() - 1);
            });
            return FLastId;
        }

    private:
        std::vector<TVec2>& FVertex;
        TNearPointIndex FIndex;
        TVec2 FLast;
        int FLastId = -1;
    };

    static constexpr size_t kLeaf = 8;
    // Clear of the point by this much, a segment whose line still passes
    // within kInsideEps of it (which the polygon leaves out of the sum)
    // turns about it by a negligible angle.
    static constexpr double kNear = 1000 * kInsideEps;

    uint32_t build(size_t lo, size_t hi)
    {
        const uint32_t at = uint32_t(FNode.size());
        FNode.push_back(TNode{TBox{}, uint32_t(lo), uint32_t(hi)});
        if (hi - lo <= kLeaf) {
            TBox b;
            bool chained = true;
            for (size_t i = lo; i < hi; ++i) {
                b.Include(FVertex[size_t(FSeg[i].StartId)]);
                b.Include(FVertex[size_t(FSeg[i].EndId)]);
                chained = chained && (i == lo || FSeg[i].StartId == FSeg[i - 1].EndId);
            }
            FNode[at].Box = b;
            FNode[at].Chained = chained;
            return at;
        }
        const size_t mid = lo + (hi - lo) / 2;
        const uint32_t l = build(lo, mid);
        const uint32_t r = build(mid, hi);
        TBox b = FNode[l].Box;
        b.Include(FNode[r].Box);
        FNode[at].Box = b;
        FNode[at].Left = l;
        FNode[at].Right = r;
        FNode[at].Chained = FNode[l].Chained && FNode[r].Chained && FSeg[mid].StartId == FSeg[mid - 1].EndId;
        return at;
    }

    // Where every vertex starts as many segments as it ends: the winding
    // number about p of the node's segments (crossings of the ray towards +x,
    // half-open at the vertices) and the counter-clockwise turns of those the
    // polygon skips (the point within tolerance of the line, off the segment).
    // True when the point lies on one of its segments.
    bool count(uint32_t at, const TVec2& p, int& winding, double& skipped) const
    {
        const TNode& nd = FNode[at];
        const bool near = !nd.Box.Apart(p, kNear);
        const bool rayMeets = p.Y >= nd.Box.MinY && p.Y < nd.Box.MaxY && p.X <= nd.Box.MaxX;
        if (!near && !rayMeets)
            return false;
        if (!near && nd.Chained && nd.Box.MinX > p.X) {
            // wholly right of the point: the run crosses the ray as often,
            // net, as it climbs from its first end's side of it to its last's
            winding += int(FVertex[size_t(FSeg[nd.Hi - 1].EndId)].Y > p.Y) -
                       int(FVertex[size_t(FSeg[nd.Lo].StartId)].Y > p.Y);
            return false;
        }
        if (nd.Left == 0) {
            for (uint32_t i = nd.Lo; i < nd.Hi; ++i) {
                const TSegRec& sg = FSeg[i];
                const TVec2& s = FVertex[size_t(sg.StartId)];
                const TVec2& e = FVertex[size_t(sg.EndId)];
                const double psx = p.X - s.X, psy = p.Y - s.Y;
                if (near && std::abs(sg.n.X * psx + sg.n.Y * psy) <= kInsideEps) {
                    if (PointOnASegment(p, MakeASegment(s, e), kInsideEps))
                        return true;
                    const double ux = -psx, uy = -psy, wx = e.X - p.X, wy = e.Y - p.Y;
                    skipped += std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
                }
                const double left = (e.X - s.X) * psy - (e.Y - s.Y) * psx;
                if (s.Y <= p.Y) {
                    if (e.Y > p.Y && left > 0)
                        ++winding;
                } else if (e.Y <= p.Y && left < 0)
                    --winding;
            }
            return false;
        }
        return count(nd.Left, p, winding, skipped) || count(nd.Right, p, winding, skipped);
    }

    // Adds the node's turn to sum; true when the point lies on one of its segments.
    bool walk(uint32_t at, const TVec2& p, double& sum) const
    {
        const TNode& nd = FNode[at];
        if (nd.Chained && nd.Box.Apart(p, kNear)) {
            // the polygon adds minus the counter-clockwise turn of each segment
            const TVec2 a = FVertex[size_t(FSeg[nd.Lo].StartId)] - p;
            const TVec2 b = FVertex[size_t(FSeg[nd.Hi - 1].EndId)] - p;
            sum -= std::atan2(TLinearAlgebra::Cross(a, b), TLinearAlgebra::Dot(a, b));
            return false;
        }
        if (nd.Left == 0) {
            for (uint32_t i = nd.Lo; i < nd.Hi; ++i)
                if (segmentTurn(FSeg[i], p, sum))
                    return true;
            return false;
        }
        return walk(nd.Left, p, sum) || walk(nd.Right, p, sum);
    }

    // One segment as TPoly's winding test takes it.
    bool segmentTurn(const TSegRec& sg, const TVec2& p, double& sum) const
    {
        const TVec2& s = FVertex[size_t(sg.StartId)];
        const TVec2& e = FVertex[size_t(sg.EndId)];
        const double d = TLinearAlgebra::Dot(sg.n, p - s);
        if (std::abs(d) <= kInsideEps)
            return PointOnASegment(p, MakeASegment(s, e), kInsideEps);
        // the polygon's unsigned angle between the ends, signed by the side
        // of the point: minus the counter-clockwise turn
        const TVec2 u = s - p, w = e - p;
        sum -= std::atan2(TLinearAlgebra::Cross(u, w), TLinearAlgebra::Dot(u, w));
        return false;
    }

    std::vector<TVec2> FVertex;
    std::vector<TSegRec> FSeg;
    std::vector<TNode> FNode;
    TBox FRange;
    bool FBalanced = false;
};

// Many holes: each point is tried only against the holes whose box could hold it.
class THoleIndex {
public:
    explicit THoleIndex(const TPoint2DArrayArray& holes)
    {
        for (const TPoint2DArray& h : holes) {
            FHole.emplace_back(h);
            if (!FHole.back().Empty())
                FBox.Include(FHole.back().Range());
        }
        if (FHole.empty() || !(FBox.MinX <= FBox.MaxX))
            return;
        FBox.MinX -= kInsideEps;
        FBox.MinY -= kInsideEps;
        FBox.MaxX += kInsideEps;
        FBox.MaxY += kInsideEps;
        FSide = std::clamp(int(std::ceil(std::sqrt(double(FHole.size())))) * 2, 1, 1024);
        FCellW = (FBox.MaxX - FBox.MinX) / FSide;
        FCellH = (FBox.MaxY - FBox.MinY) / FSide;
        if (!(FCellW > 0) || !(FCellH > 0) || !std::isfinite(FCellW) || !std::isfinite(FCellH))
            FSide = 1;
        FCell.assign(size_t(FSide) * size_t(FSide), {});
        for (size_t h = 0; h < FHole.size(); ++h) {
            if (FHole[h].Empty())
                continue;
            const TBox& r = FHole[h].Range();
            const int x0 = col(r.MinX - kInsideEps), x1 = col(r.MaxX + kInsideEps);
            const int y0 = row(r.MinY - kInsideEps), y1 = row(r.MaxY + kInsideEps);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    FCell[size_t(y) * size_t(FSide) + size_t(x)].push_back(uint32_t(h));
        }
    }

    // Inside or on any hole.
    bool Any(const TVec2& p) const
    {
        if (FCell.empty() || FBox.Apart(p, 0))
            return false;
        for (const uint32_t h : FCell[size_t(row(p.Y)) * size_t(FSide) + size_t(col(p.X))])
            if (FHole[h].InOrOn(p))
                return true;
        return false;
    }

private:
    int col(double x) const { return FSide == 1 ? 0 : std::clamp(int(std::floor((x - FBox.MinX) / FCellW)), 0, FSide - 1); }
    int row(double y) const { return FSide == 1 ? 0 : std::clamp(int(std::floor((y - FBox.MinY) / FCellH)), 0, FSide - 1); }

    std::vector<TWindingIndex> FHole;
    TBox FBox;
    int FSide = 1;
    double FCellW = 0, FCellH = 0;
    std::vector<std::vector<uint32_t>> FCell;
};

// Whether segment a-b counts for the ray from p towards +x.
int rayCrossing(const TVec2& a, const TVec2& b, const TVec2& p, double eps)
{
    if (std::fabs(b.Y - a.Y) <= eps || p.Y - eps > std::max(a.Y, b.Y) || std::min(a.Y, b.Y) > p.Y + eps)
        return 0;
    const double x = (b.X - a.X) / (b.Y - a.Y) * (p.Y - a.Y) + a.X;
    if (x <= p.X)
        return 0;
    // Through an end point: count the segment only when that end is its
    // lower one, so a ray through a vertex counts once where the outline
    // passes and twice or not at all where it only touches, whichever
    // way the segments run.
    const TVec2 q(x, p.Y);
    if (q.Equal(a, eps))
        return b.Y > a.Y ? 1 : 0;
    if (q.Equal(b, eps))
        return a.Y > b.Y ? 1 : 0;
    return 1;
}

// PointInOutline for many points of one outline: the segments filed in
// horizontal bands by their height (grown by the tolerance), so a point
// meets only those of its band; the others could not count.
class TCrossingIndex {
public:
    TCrossingIndex(const TPoint2DArray& segments, double eps) : FSegments(segments), FEps(eps)
    {
        const size_t n = segments.size() / 2;
        if (!finite(segments) || n == 0)
            return;
        std::vector<uint32_t> live;
        for (size_t k = 0; k < n; ++k) {
            const TVec2& a = segments[2 * k];
            const TVec2& b = segments[2 * k + 1];
            if (std::fabs(b.Y - a.Y) <= eps)
                continue;
            FLo = std::min(FLo, std::min(a.Y, b.Y) - eps);
            FHi = std::max(FHi, std::max(a.Y, b.Y) + eps);
            live.push_back(uint32_t(k));
        }
        FIndexed = true;
        if (live.empty())
            return;
        FBands = int(std::clamp<size_t>(live.size(), 1, 65536));
        FBandH = (FHi - FLo) / FBands;
        if (!(FBandH > 0) || !std::isfinite(FBandH))
            FBands = 1;
        FBand.assign(size_t(FBands), {});
        size_t filed = 0;
        for (const uint32_t k : live) {
            const TVec2& a = segments[2 * size_t(k)];
            const TVec2& b = segments[2 * size_t(k) + 1];
            const int lo = band(std::min(a.Y, b.Y) - eps), hi = band(std::max(a.Y, b.Y) + eps);
            filed += size_t(hi - lo + 1);
            // tall segments across most bands: a plain scan is as good
            if (filed > 64 * live.size() + 4096) {
                FIndexed = false;
                FBand.clear();
                return;
            }
            for (int i = lo; i <= hi; ++i)
                FBand[size_t(i)].push_back(k);
        }
    }

    TPointInMesh2DStatus Relation(const TVec2& p) const
    {
        if (!FIndexed)
            return PointInOutline(FSegments, p, FEps);
        int count = 0;
        if (!FBand.empty() && p.Y >= FLo && p.Y <= FHi)
            for (const uint32_t k : FBand[size_t(band(p.Y))])
                count += rayCrossing(FSegments[2 * size_t(k)], FSegments[2 * size_t(k) + 1], p, FEps);
        return count % 2 ? pimIn : pimOut;
    }

private:
    int band(double y) const
    {
        return FBands == 1 ? 0 : std::clamp(int(std::floor((y - FLo) / FBandH)), 0, FBands - 1);
    }

    const TPoint2DArray& FSegments;
    double FEps;
    bool FIndexed = false;
    double FLo = std::numeric_limits<double>::infinity(), FHi = -FLo;
    int FBands = 1;
    double FBandH = 0;
    std::vector<std::vector<uint32_t>> FBand;
};

bool nonDegenerate(const TPoint2DArray& t, size_t k)
{
    return std::fabs(cross(t[k], t[k + 1], t[k + 2])) > kDegenerate;
}

// The body of TriangulateSegments; take(out, count, Triangles) reads the
// library's triangles while their array is still held.
template <class Take>
int32_t triangulateSegments(const TPoint2DArray& Segments, TPoint2DArray& Triangles, Take take)
{
    const size_t n = Segments.size() / 2;
    if (n < 3)
        return -1;
    TTriangulationLibrary& lib = TriangulationLibrary();
    TTriTriangle2D* out = nullptr;
    int32_t status;
    try {
        std::vector<TTriSegment2D> work;
        work.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            const TVec2& a = Segments[2 * k];
            const TVec2& b = Segments[2 * k + 1];
            const TTriSegment2D s{{snapScaled(a.X), snapScaled(a.Y)}, {snapScaled(b.X), snapScaled(b.Y)}};
            if (std::fabs(s.P1.X - s.P2.X) <= 0.001 && std::fabs(s.P1.Y - s.P2.Y) <= 0.001)
                continue;
            work.push_back(s);
        }
        if (work.size() < 3)
            return -1;
        if (work.size() > size_t(std::numeric_limits<int32_t>::max()))
            return -1;
        Triangles.clear();
        int32_t cnt = 0;
        status = lib.TriangulateRobust(int32_t(work.size()), work.data(), &cnt, &out);
        if (status > 0 && cnt > 0)
            take(out, cnt, Triangles);
    } catch (const Exception&) {
        status = -1;
        Triangles.clear();
        dumpQuietly(Segments);
    }
    if (out)
        lib.DoFree(out);
    return status;
}

TVec2 unscaled(const TTriPoint2D& p)
{
    return TVec2(p.X / kScale, p.Y / kScale);
}

// Triangulates `segments` and keeps the non-degenerate triangles whose
// centroid passes the test that makeTest() builds once the triangulation
// has succeeded. The library's triangles are filtered as they are read,
// without a list of all of them in between.
template <class MakeTest>
int32_t triangulateFiltered(const TPoint2DArray& segments, TPoint2DArray& Triangles, MakeTest makeTest)
{
    TPoint2DArray kept;
    const int32_t status =
        triangulateSegments(segments, kept, [&](const TTriTriangle2D* out, int32_t cnt, TPoint2DArray& t) {
            const auto test = makeTest();
            TPoint2DArray tri(3);
            for (int32_t k = 0; k < cnt; ++k) {
                tri[0] = unscaled(out[k].P1);
                tri[1] = unscaled(out[k].P2);
                tri[2] = unscaled(out[k].P3);
                if (nonDegenerate(tri, 0) && test(centroid(tri, 0))) {
                    t.push_back(tri[0]);
                    t.push_back(tri[1]);
                    t.push_back(tri[2]);
                }
            }
        });
    if (status > 0)
        Triangles.swap(kept);
    return status;
}

int32_t triangulateWithHolePolys(const TPoint2DArray& segments, const TPoint2DArray& Outer,
                                 const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    return triangulateFiltered(segments, Triangles, [&] {
        return [outer = std::make_shared<TWindingIndex>(Outer),
                holes = std::make_shared<THoleIndex>(Holes)](const TVec2& c) {
            return outer->InOrOn(c) && !holes->Any(c);
        };
    });
}

} // namespace

TTriangulationLibrary& TriangulationLibrary()
{
    static TTriangulationLibrary lib;
    return lib;
}

int32_t TriangulateSegments(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateSegments(Segments, Triangles, [](const TTriTriangle2D* out, int32_t cnt, TPoint2DArray& t) {
        t.reserve(3 * size_t(cnt));
        for (int32_t k = 0; k < cnt; ++k)
            for (const TTriPoint2D& p : {out[k].P1, out[k].P2, out[k].P3})
                t.push_back(unscaled(p));
    });
}

int32_t TriangulateNonDegenerate(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [] { return [](const TVec2&) { return true; }; });
}

int32_t TriangulateInside(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [&] {
        return [index = std::make_shared<TCrossingIndex>(Segments, kInsideEps)](const TVec2& c) {
            return index->Relation(c) == pimIn;
        };
    });
}

int32_t TriangulateInsidePoly(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [&] {
        return [poly = std::make_shared<TWindingIndex>(Segments)](const TVec2& c) { return poly->InOrOn(c); };
    });
}

int32_t TriangulateOutlineWithHoles(const TPoint2DArray& Outer, const TPoint2DArrayArray& Holes,
                                    TPoint2DArray& Triangles)
{
    TPoint2DArray all(Outer);
    for (const TPoint2DArray& h : Holes)
        all.insert(all.end(), h.begin(), h.end());
    return triangulateWithHolePolys(all, Outer, Holes, Triangles);
}

int32_t TriangulateOutlineWithSegments(const TPoint2DArray& Outer, const TPoint2DArray& Inner,
                                       const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    TPoint2DArray all(Outer);
    all.insert(all.end(), Inner.begin(), Inner.end());
    for (const TPoint2DArray& h : Holes)
        all.insert(all.end(), h.begin(), h.end());
    return triangulateWithHolePolys(all, Outer, Holes, Triangles);
}

int32_t TriangulatePoints(const TPoint2DArray& Points, const std::vector<int32_t>& Segs, TPoint2DArray& Triangles,
                          int32_t Option)
{
    TTriangulationLibrary& lib = TriangulationLibrary();
    TTriPoint2D* outPoints = nullptr;
    int32_t* outTris = nullptr;
    int32_t result = -1;
    try {
        int32_t pointCnt = 0;
        int32_t triCnt = 0;
        if (Points.size() <= size_t(std::numeric_limits<int32_t>::max()) &&
            Segs.size() / 2 <= size_t(std::numeric_limits<int32_t>::max()))
            lib.Triangluate(int32_t(Points.size()), reinterpret_cast<const TTriPoint2D*>(Points.data()),
                            int32_t(Segs.size() / 2), Segs.data(), Option, &pointCnt, &outPoints, &triCnt, &outTris);
        Triangles.clear();
        if (triCnt >= 1 && outTris && outPoints) {
            Triangles.reserve(3 * size_t(triCnt));
            for (int64_t i = 0; i < 3 * int64_t(triCnt); ++i) {
                const int32_t id = outTris[i];
                if (id < 1 || id > pointCnt) {
                    Triangles.clear();
                    break;
                }
                Triangles.emplace_back(outPoints[id - 1].X, outPoints[id - 1].Y);
            }
            if (!Triangles.empty())
                result = triCnt;
        }
    } catch (const Exception&) {
        result = -1;
        Triangles.clear();
        dumpQuietly(Points);
    }
    if (outTris)
        lib.DoFree(outTris);
    if (outPoints)
        lib.DoFree(outPoints);
    return result;
}

TPointInMesh2DStatus PointInOutline(const TPoint2DArray& Segments, const TVec2& p, double eps)
{
    int count = 0;
    for (size_t k = 0; k + 1 < Segments.size(); k += 2)
        count += rayCrossing(Segments[k], Segments[k + 1], p, eps);
    return count % 2 ? pimIn : pimOut;
}

QString EdgeDebugFileName()
{
    return SysDir().Tmp() + QStringLiteral("EdgeDebug.md");
}

void DumpEdgeDebug(const TPoint2DArray& Points)
{
    const QString name = EdgeDebugFileName();
    const bool exists = QFileInfo::exists(name);
    TFileStream f(name, exists ? (fmOpenReadWrite | fmShareDenyWrite) : fmCreate);
    const int64_t end = f.Seek(0, soEnd);
    if (end >= EdgeDebugLimit)
        return;
    const int32_t count = int32_t(std::min<size_t>(Points.size() / 2, size_t(std::numeric_limits<int32_t>::max())));
    QByteArray rec;
    rec.reserve(4 + 32 * qsizetype(count));
    const int32_t le = qToLittleEndian(count);
    rec.append(reinterpret_cast<const char*>(&le), 4);
    for (int64_t i = 0; i < 2 * int64_t(count); ++i)
        for (const double v : {Points[size_t(i)].X, Points[size_t(i)].Y}) {
            const double lv = qToLittleEndian(v);
            rec.append(reinterpret_cast<const char*>(&lv), 8);
        }
    f.WriteBuffer(rec.constData(), rec.size());
}
