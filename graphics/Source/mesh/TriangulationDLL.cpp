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
#include <utility>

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
// TWindingRings answers TPoly::FastInDot(p, kInsideEps) for outlines, each
// as a TPoly built from its straight segments with merge tolerance
// kInsideEps and no dictionary: the same vertices (the first one within
// tolerance, found through a hash grid instead of a scan), the same segments
// and normals, and the polygon's winding sum taken over a tree of the
// segments in their order. A run of chained segments whose box lies clear of
// the point stays in a half-plane apart from it, so it turns about the point
// by exactly the angle between its two ends: one angle for the run instead of
// one per segment. Segments near the point are measured one by one as the
// polygon measures them. All outlines share one set of arrays, so many small
// holes cost no allocations of their own, and Clear keeps the memory for the
// next triangulation.
class TWindingRings {
public:
    void Clear()
    {
        FVertex.clear();
        FSeg.clear();
        FNode.clear();
        FRing.clear();
    }

    // Files one outline; answers its number.
    uint32_t Add(const TPoint2DArray& segments)
    {
        TRing r;
        r.VertexLo = uint32_t(FVertex.size());
        r.SegLo = uint32_t(FSeg.size());
        // a closed outline has as many vertices as segments
        FMerge.Reset(segments.size() / 2);
        FLastId = -1;
        for (size_t k = 0; k + 1 < segments.size(); k += 2) {
            const int a = merge(segments[k]);
            const int b = merge(segments[k + 1]);
            if (a == b)
                continue;
            TVec2 d = FVertex[size_t(b)] - FVertex[size_t(a)];
            TLinearAlgebra::Normalize(d);
            FSeg.push_back(TSegRec{a, b, TVec2(-d.Y, d.X)});
        }
        r.SegHi = uint32_t(FSeg.size());
        for (size_t v = r.VertexLo; v < FVertex.size(); ++v)
            r.Range.Include(FVertex[v]);
        if (r.SegHi > r.SegLo)
            r.Root = build(r.SegLo, r.SegHi);
        FBalance.assign(FVertex.size() - r.VertexLo, 0);
        for (size_t i = r.SegLo; i < r.SegHi; ++i) {
            ++FBalance[size_t(FSeg[i].StartId) - r.VertexLo];
            --FBalance[size_t(FSeg[i].EndId) - r.VertexLo];
        }
        r.Balanced = std::all_of(FBalance.begin(), FBalance.end(), [](int b) { return b == 0; });
        FRing.push_back(r);
        return uint32_t(FRing.size() - 1);
    }

    bool InOrOn(uint32_t ring, const TVec2& p) const
    {
        const TRing& r = FRing[ring];
        if (r.SegLo == r.SegHi || r.Range.Apart(p, kInsideEps))
            return false;
        double sum = 0;
        if (r.Balanced) {
            // closed outlines: the turns of all segments add up to 2 pi times
            // the winding number, less those the polygon leaves out
            int winding = 0;
            double skipped = 0;
            if (count(r.Root, p, winding, skipped))
                return true;
            sum = -(2 * kPi * winding - skipped);
        } else if (walk(r.Root, p, sum))
            return true;
        return std::abs(sum) > kPi;
    }

    size_t Count() const { return FRing.size(); }
    const TBox& Range(uint32_t ring) const { return FRing[ring].Range; }
    bool Empty(uint32_t ring) const { return FRing[ring].SegLo == FRing[ring].SegHi; }

    size_t CapacityBytes() const
    {
        return FVertex.capacity() * sizeof(TVec2) + FSeg.capacity() * sizeof(TSegRec) +
               FNode.capacity() * sizeof(TNode) + FRing.capacity() * sizeof(TRing) +
               FBalance.capacity() * sizeof(int) + FMerge.CapacityBytes();
    }

private:
    struct TSegRec {
        int StartId, EndId;
        TVec2 n;  // unit left normal of the chord
    };
    struct TNode {
        TBox Box;
        uint32_t Lo = 0, Hi = 0;          // segments [Lo, Hi)
        uint32_t Left = 0, Right = 0;     // children; none for a leaf (no child is node 0)
        bool Chained = false;             // each segment starts where the one before ends
    };
    struct TRing {
        uint32_t VertexLo = 0;
        uint32_t SegLo = 0, SegHi = 0;
        uint32_t Root = 0;
        TBox Range;
        bool Balanced = false;
    };

    static constexpr size_t kLeaf = 8;
    // Clear of the point by this much, a segment whose line still passes
    // within kInsideEps of it (which the polygon leaves out of the sum)
    // turns about it by a negligible angle.
    static constexpr double kNear = 1000 * kInsideEps;

    // Vertices merged as TPoly::AddVertex merges them without a dictionary:
    // the first earlier vertex of the outline within tolerance on both axes,
    // else a new one.
    int merge(const TVec2& p)
    {
        // a chained list repeats each end as the next start: the same
        // point finds the same first vertex, as nothing nearer was added
        if (FLastId >= 0 && p.X == FLast.X && p.Y == FLast.Y)
            return FLastId;
        FLast = p;
        FLastId = FMerge.FindOrAdd(p, [&](const TVec2& q) {
            FVertex.push_back(q);
            return int(FVertex.size() - 1);
        });
        return FLastId;
    }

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
    std::vector<TRing> FRing;
    std::vector<int> FBalance;
    TNearPointIndex FMerge{kInsideEps, 0};
    TVec2 FLast;
    int FLastId = -1;
};

// Lists of numbers filed per cell, all in one array: the cells' start
// offsets, then the numbers cell by cell.
struct TCellLists {
    std::vector<uint32_t> Start;  // cells + 1 offsets into Items
    std::vector<uint32_t> Items;

    // Two passes over the same placements: forEach(put) calls put(cell,
    // number) for each, first to count, then to file, numbers in order.
    template <class ForEach>
    void Fill(size_t cells, ForEach forEach)
    {
        Start.assign(cells + 1, 0);
        forEach([&](size_t cell, uint32_t) { ++Start[cell + 1]; });
        for (size_t c = 0; c < cells; ++c)
            Start[c + 1] += Start[c];
        Items.resize(Start[cells]);
        forEach([&](size_t cell, uint32_t k) { Items[Start[cell]++] = k; });
        // each start has moved to the next cell's: shift them back
        for (size_t c = cells; c > 0; --c)
            Start[c] = Start[c - 1];
        Start[0] = 0;
    }
    void Clear()
    {
        Start.clear();
        Items.clear();
    }
    bool Empty() const { return Start.empty(); }
    const uint32_t* Begin(size_t cell) const { return Items.data() + Start[cell]; }
    const uint32_t* End(size_t cell) const { return Items.data() + Start[cell + 1]; }
    size_t CapacityBytes() const { return (Start.capacity() + Items.capacity()) * sizeof(uint32_t); }
};

// Many holes: each point is tried only against the holes whose box could hold it.
class THoleIndex {
public:
    void Build(const TPoint2DArrayArray& holes)
    {
        FHole.Clear();
        FCell.Clear();
        FBox = TBox{};
        FSide = 1;
        FCellW = FCellH = 0;
        for (const TPoint2DArray& h : holes) {
            const uint32_t r = FHole.Add(h);
            if (!FHole.Empty(r))
                FBox.Include(FHole.Range(r));
        }
        if (FHole.Count() == 0 || !(FBox.MinX <= FBox.MaxX))
            return;
        FBox.MinX -= kInsideEps;
        FBox.MinY -= kInsideEps;
        FBox.MaxX += kInsideEps;
        FBox.MaxY += kInsideEps;
        FSide = std::clamp(int(std::ceil(std::sqrt(double(FHole.Count())))) * 2, 1, 1024);
        FCellW = (FBox.MaxX - FBox.MinX) / FSide;
        FCellH = (FBox.MaxY - FBox.MinY) / FSide;
        if (!(FCellW > 0) || !(FCellH > 0) || !std::isfinite(FCellW) || !std::isfinite(FCellH))
            FSide = 1;
        FCell.Fill(size_t(FSide) * size_t(FSide), [&](auto put) {
            for (uint32_t h = 0; h < FHole.Count(); ++h) {
                if (FHole.Empty(h))
                    continue;
                const TBox& r = FHole.Range(h);
                const int x0 = col(r.MinX - kInsideEps), x1 = col(r.MaxX + kInsideEps);
                const int y0 = row(r.MinY - kInsideEps), y1 = row(r.MaxY + kInsideEps);
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        put(size_t(y) * size_t(FSide) + size_t(x), h);
            }
        });
    }

    // Inside or on any hole.
    bool Any(const TVec2& p) const
    {
        if (FCell.Empty() || FBox.Apart(p, 0))
            return false;
        const size_t cell = size_t(row(p.Y)) * size_t(FSide) + size_t(col(p.X));
        for (const uint32_t* h = FCell.Begin(cell); h != FCell.End(cell); ++h)
            if (FHole.InOrOn(*h, p))
                return true;
        return false;
    }

    size_t CapacityBytes() const { return FHole.CapacityBytes() + FCell.CapacityBytes(); }

private:
    int col(double x) const { return FSide == 1 ? 0 : std::clamp(int(std::floor((x - FBox.MinX) / FCellW)), 0, FSide - 1); }
    int row(double y) const { return FSide == 1 ? 0 : std::clamp(int(std::floor((y - FBox.MinY) / FCellH)), 0, FSide - 1); }

    TWindingRings FHole;
    TBox FBox;
    int FSide = 1;
    double FCellW = 0, FCellH = 0;
    TCellLists FCell;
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
    void Build(const TPoint2DArray& segments, double eps)
    {
        FSegments = &segments;
        FEps = eps;
        FIndexed = false;
        FLo = std::numeric_limits<double>::infinity();
        FHi = -FLo;
        FBands = 1;
        FBandH = 0;
        FLive.clear();
        FBand.Clear();
        const size_t n = segments.size() / 2;
        if (!finite(segments) || n == 0)
            return;
        for (size_t k = 0; k < n; ++k) {
            const TVec2& a = segments[2 * k];
            const TVec2& b = segments[2 * k + 1];
            if (std::fabs(b.Y - a.Y) <= eps)
                continue;
            FLo = std::min(FLo, std::min(a.Y, b.Y) - eps);
            FHi = std::max(FHi, std::max(a.Y, b.Y) + eps);
            FLive.push_back(uint32_t(k));
        }
        FIndexed = true;
        if (FLive.empty())
            return;
        FBands = int(std::clamp<size_t>(FLive.size(), 1, 65536));
        FBandH = (FHi - FLo) / FBands;
        if (!(FBandH > 0) || !std::isfinite(FBandH))
            FBands = 1;
        size_t filed = 0;
        for (const uint32_t k : FLive) {
            const auto [lo, hi] = bands(k);
            filed += size_t(hi - lo + 1);
        }
        // tall segments across most bands: a plain scan is as good
        if (filed > 64 * FLive.size() + 4096) {
            FIndexed = false;
            return;
        }
        FBand.Fill(size_t(FBands), [&](auto put) {
            for (const uint32_t k : FLive) {
                const auto [lo, hi] = bands(k);
                for (int i = lo; i <= hi; ++i)
                    put(size_t(i), k);
            }
        });
    }

    TPointInMesh2DStatus Relation(const TVec2& p) const
    {
        if (!FIndexed)
            return PointInOutline(*FSegments, p, FEps);
        int count = 0;
        if (!FBand.Empty() && p.Y >= FLo && p.Y <= FHi) {
            const size_t b = size_t(band(p.Y));
            for (const uint32_t* k = FBand.Begin(b); k != FBand.End(b); ++k)
                count += rayCrossing((*FSegments)[2 * size_t(*k)], (*FSegments)[2 * size_t(*k) + 1], p, FEps);
        }
        return count % 2 ? pimIn : pimOut;
    }

    size_t CapacityBytes() const { return FLive.capacity() * sizeof(uint32_t) + FBand.CapacityBytes(); }

private:
    int band(double y) const
    {
        return FBands == 1 ? 0 : std::clamp(int(std::floor((y - FLo) / FBandH)), 0, FBands - 1);
    }
    std::pair<int, int> bands(uint32_t k) const
    {
        const TVec2& a = (*FSegments)[2 * size_t(k)];
        const TVec2& b = (*FSegments)[2 * size_t(k) + 1];
        return {band(std::min(a.Y, b.Y) - FEps), band(std::max(a.Y, b.Y) + FEps)};
    }

    const TPoint2DArray* FSegments = nullptr;
    double FEps = 0;
    bool FIndexed = false;
    double FLo = 0, FHi = 0;
    int FBands = 1;
    double FBandH = 0;
    std::vector<uint32_t> FLive;
    TCellLists FBand;
};

// Working memory of the binding, kept between calls on one thread: a run
// of triangulations then reuses it instead of taking fresh pages from the
// system (and faulting them in) on every call. It stays bounded: a call that
// leaves more than kKeepBytes in it gives all of it back, and memory grown
// by a large outline goes back once a run of much smaller calls shows it
// is no longer needed.
class TScratch {
public:
    static constexpr size_t kKeepBytes = size_t(32) << 20;
    static constexpr size_t kFloorBytes = size_t(1) << 20;
    static constexpr int kSmallCalls = 32;

    std::vector<TTriSegment2D> Work;  // the snapped segments the library gets
    std::vector<uint32_t> Kept;       // numbers of the library's triangles that pass the filters
    TWindingRings Outer;
    THoleIndex Holes;
    TCrossingIndex Crossing;
    bool Busy = false;

    // After a call on `segments` segments.
    void Done(size_t segments)
    {
        Busy = false;
        const size_t held = capacityBytes();
        if (held > kKeepBytes) {
            *this = TScratch{};
            return;
        }
        if (held > kFloorBytes && segments < FLargest / 8) {
            if (++FSmall >= kSmallCalls)
                *this = TScratch{};
        } else {
            FLargest = std::max(FLargest, segments);
            FSmall = 0;
        }
    }

private:
    size_t capacityBytes() const
    {
        return Work.capacity() * sizeof(TTriSegment2D) + Kept.capacity() * sizeof(uint32_t) + Outer.CapacityBytes() +
               Holes.CapacityBytes() + Crossing.CapacityBytes();
    }

    size_t FLargest = 0;  // segments of the largest call since the memory was last given back
    int FSmall = 0;       // calls in a row far smaller than that
};

// The calling thread's scratch for one call; a fresh one for a call made
// while the thread's own is in use (a library put in place that calls back).
class TScratchUse {
public:
    explicit TScratchUse(size_t segments) : FSegments(segments)
    {
        thread_local TScratch own;
        if (own.Busy) {
            FFresh = std::make_unique<TScratch>();
            FScratch = FFresh.get();
        } else
            FScratch = &own;
        FScratch->Busy = true;
    }
    ~TScratchUse() { FScratch->Done(FSegments); }
    TScratchUse(const TScratchUse&) = delete;
    TScratchUse& operator=(const TScratchUse&) = delete;

    TScratch& operator*() const { return *FScratch; }

private:
    size_t FSegments;
    std::unique_ptr<TScratch> FFresh;
    TScratch* FScratch;
};

// A segment list given as lists joined in order (an outline, then inner
// segments, then each hole's), read without building the joined copy:
// segment k is points 2k and 2k+1 of the joined list.
class TJoinedSegments {
public:
    TJoinedSegments(const TPoint2DArray& first, const TPoint2DArray* second = nullptr,
                    const TPoint2DArrayArray* rest = nullptr)
        : FFirst(first), FSecond(second), FRest(rest)
    {
    }

    size_t Points() const
    {
        size_t n = FFirst.size() + (FSecond ? FSecond->size() : 0);
        if (FRest)
            for (const TPoint2DArray& r : *FRest)
                n += r.size();
        return n;
    }

    // fn(a, b) for every segment in order; a trailing odd point is left out.
    template <class Fn>
    void ForEachSegment(Fn fn) const
    {
        const TVec2* pending = nullptr;
        const auto list = [&](const TPoint2DArray& l) {
            for (const TVec2& p : l)
                if (pending) {
                    fn(*pending, p);
                    pending = nullptr;
                } else
                    pending = &p;
        };
        list(FFirst);
        if (FSecond)
            list(*FSecond);
        if (FRest)
            for (const TPoint2DArray& r : *FRest)
                list(r);
    }

    // The joined list, for the debug dump.
    TPoint2DArray Joined() const
    {
        if (!FSecond && !FRest)
            return FFirst;
        TPoint2DArray all;
        all.reserve(Points());
        all.insert(all.end(), FFirst.begin(), FFirst.end());
        if (FSecond)
            all.insert(all.end(), FSecond->begin(), FSecond->end());
        if (FRest)
            for (const TPoint2DArray& r : *FRest)
                all.insert(all.end(), r.begin(), r.end());
        return all;
    }

private:
    const TPoint2DArray& FFirst;
    const TPoint2DArray* FSecond;
    const TPoint2DArrayArray* FRest;
};

bool nonDegenerate(const TVec2& p0, const TVec2& p1, const TVec2& p2)
{
    return std::fabs(cross(p0, p1, p2)) > kDegenerate;
}

// The body of TriangulateSegments; take(out, count, Triangles) reads the
// library's triangles while their array is still held. The snapped copy
// goes into the scratch's Work.
template <class Take>
int32_t triangulateSegments(const TJoinedSegments& Segments, TScratch& scratch, TPoint2DArray& Triangles, Take take)
{
    const size_t n = Segments.Points() / 2;
    if (n < 3)
        return -1;
    TTriangulationLibrary& lib = TriangulationLibrary();
    TTriTriangle2D* out = nullptr;
    int32_t status;
    try {
        std::vector<TTriSegment2D>& work = scratch.Work;
        work.clear();
        work.reserve(n);
        Segments.ForEachSegment([&](const TVec2& a, const TVec2& b) {
            const TTriSegment2D s{{snapScaled(a.X), snapScaled(a.Y)}, {snapScaled(b.X), snapScaled(b.Y)}};
            if (std::fabs(s.P1.X - s.P2.X) <= 0.001 && std::fabs(s.P1.Y - s.P2.Y) <= 0.001)
                return;
            work.push_back(s);
        });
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
        dumpQuietly(Segments.Joined());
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
// centroid passes the test that makeTest(scratch) builds once the
// triangulation has succeeded. The library's triangles are tested as they
// are read, only the numbers of those that pass noted, and the caller's
// list then gets exactly those, so no copy of the triangles is built in
// between.
template <class MakeTest>
int32_t triangulateFiltered(const TJoinedSegments& segments, TPoint2DArray& Triangles, MakeTest makeTest)
{
    TScratchUse use(segments.Points() / 2);
    TScratch& scratch = *use;
    TPoint2DArray none;  // the library's call clears it; nothing goes in
    bool taken = false;
    const int32_t status =
        triangulateSegments(segments, scratch, none, [&](const TTriTriangle2D* out, int32_t cnt, TPoint2DArray&) {
            const auto test = makeTest(scratch);
            std::vector<uint32_t>& kept = scratch.Kept;
            kept.clear();
            for (int32_t k = 0; k < cnt; ++k) {
                const TVec2 a = unscaled(out[k].P1), b = unscaled(out[k].P2), c = unscaled(out[k].P3);
                if (nonDegenerate(a, b, c) && test(TVec2((a.X + b.X + c.X) / 3, (a.Y + b.Y + c.Y) / 3)))
                    kept.push_back(uint32_t(k));
            }
            // Every test has passed without a failure: the list is the caller's now.
            Triangles.clear();
            Triangles.reserve(3 * kept.size());
            for (const uint32_t k : kept) {
                Triangles.push_back(unscaled(out[k].P1));
                Triangles.push_back(unscaled(out[k].P2));
                Triangles.push_back(unscaled(out[k].P3));
            }
            taken = true;
        });
    if (status > 0 && !taken)
        Triangles.clear();
    return status;
}

int32_t triangulateWithHolePolys(const TJoinedSegments& segments, const TPoint2DArray& Outer,
                                 const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    return triangulateFiltered(segments, Triangles, [&](TScratch& s) {
        s.Outer.Clear();
        const uint32_t outer = s.Outer.Add(Outer);
        s.Holes.Build(Holes);
        return [&s, outer](const TVec2& c) { return s.Outer.InOrOn(outer, c) && !s.Holes.Any(c); };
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
    TScratchUse use(Segments.size() / 2);
    return triangulateSegments(Segments, *use, Triangles, [](const TTriTriangle2D* out, int32_t cnt, TPoint2DArray& t) {
        t.reserve(3 * size_t(cnt));
        for (int32_t k = 0; k < cnt; ++k)
            for (const TTriPoint2D& p : {out[k].P1, out[k].P2, out[k].P3})
                t.push_back(unscaled(p));
    });
}

int32_t TriangulateNonDegenerate(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [](TScratch&) { return [](const TVec2&) { return true; }; });
}

int32_t TriangulateInside(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [&](TScratch& s) {
        s.Crossing.Build(Segments, kInsideEps);
        return [&s](const TVec2& c) { return s.Crossing.Relation(c) == pimIn; };
    });
}

int32_t TriangulateInsidePoly(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles, [&](TScratch& s) {
        s.Outer.Clear();
        const uint32_t ring = s.Outer.Add(Segments);
        return [&s, ring](const TVec2& c) { return s.Outer.InOrOn(ring, c); };
    });
}

int32_t TriangulateOutlineWithHoles(const TPoint2DArray& Outer, const TPoint2DArrayArray& Holes,
                                    TPoint2DArray& Triangles)
{
    return triangulateWithHolePolys(TJoinedSegments(Outer, nullptr, &Holes), Outer, Holes, Triangles);
}

int32_t TriangulateOutlineWithSegments(const TPoint2DArray& Outer, const TPoint2DArray& Inner,
                                       const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    return triangulateWithHolePolys(TJoinedSegments(Outer, &Inner, &Holes), Outer, Holes, Triangles);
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
