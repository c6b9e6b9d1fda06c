/*
 * Builds closed triangle meshes for prisms, sweeps, walls, boards and round solids, and keeps
 * linked rings of holes that can be cut along a vertical line. Many builders add vertices in a
 * fixed pattern and join them by index arithmetic, so the order of the AddVertex calls matters.
 * Walls and boards are flattened to a 2D outline with holes, triangulated, thickened by addSlab
 * and only then turned into global coordinates. The hole graph gives the arched wall one inside
 * point per hole for its triangulation. Buffers from the triangulation library go back through its
 * DoFree.
 */
#include "MeshGenerator.h"

#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Poly.h"
#include "TriangulationDLL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace Mesh {

namespace {

using LA = TLinearAlgebra;
using TTri = std::array<int32_t, 3>;

// One absolute tolerance serves for distances, angles in radians and lengths of cross products, so
// changing it moves several unrelated thresholds at once.
constexpr double kEps = 1e-5;
constexpr int32_t kDefaultArcSlides = 24;
constexpr int kPolyDivision = 24;

// Throws instead of using assert, so the preconditions are enforced whether or not NDEBUG is set.
void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (MeshGenerator)"));
}

TVec3 scaled(const TVec3& a, double k)
{
    return LA::Mul(a, k);
}

// Takes its argument by value, so the caller's vector keeps its length while the copy is
// normalized.
TVec3 unit(TVec3 a)
{
    LA::Normalize(a);
    return a;
}

// Rounding can push a cosine such as 1.0000000000000002 past 1, for which acos and asin return
// NaN. A NaN argument comes out as 1, because std::min keeps its first argument when the
// comparison fails.
double clamp1(double v)
{
    return std::max(-1.0, std::min(1.0, v));
}

// Direction angle of a 2D vector in [0, 2*pi).
double angleOf(double x, double y)
{
    // atan2 gives values from -pi to pi, so the lower half plane is moved up by a full turn: (0,
    // -1) gives -pi/2 and becomes 3*pi/2.
    double a = std::atan2(y, x);
    if (a < 0)
        a += 2 * M_PI;
    return a;
}

// Positive when the ring runs counterclockwise.
double signedArea(const TPoint2DArray& ring)
{
    // Shoelace sum: the unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2 and returns
    // 1; the reverse order returns -1. An empty ring returns 0.
    double s = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const TVec2& a = ring[i];
        const TVec2& b = ring[(i + 1) % ring.size()];
        s += a.X * b.Y - b.X * a.Y;
    }
    return s / 2;
}

// Cross product of the steps d to b and b to c, positive for a left turn at b. With (0,0), (1,0),
// (1,1) it is 1*1 - 0*0 = 1; three points on one line give 0.
double turn(const TVec2& d, const TVec2& b, const TVec2& c)
{
    return (b.X - d.X) * (c.Y - b.Y) - (b.Y - d.Y) * (c.X - b.X);
}

// Triangles of a closed ring over its own points (0-based, counterclockwise);
// points the library makes where the ring crosses itself are not ours to
// index, so triangles using them are dropped.
std::vector<TTri> ringTriangles(const TPoint2DArray& ring)
{
    std::vector<TTri> tris;
    const size_t n = ring.size();
    // The limit keeps the 2n segment entries and the casts to int32_t in range; a longer ring
    // yields no triangles.
    if (n > size_t(std::numeric_limits<int32_t>::max() / 2))
        return tris;
    const int32_t N = int32_t(n);
    std::vector<int32_t> segs;
    // The library counts points from 1, so a ring of four becomes the segments 1-2, 2-3, 3-4, 4-1.
    segs.reserve(2 * n);
    for (int32_t i = 0; i < N; ++i) {
        segs.push_back(i + 1);
        segs.push_back((i + 1) % N + 1);
    }
    TTriangulationLibrary& lib = TriangulationLibrary();
    int32_t pointCnt = 0, triCnt = 0;
    TTriPoint2D* points = nullptr;
    int32_t* out = nullptr;
    // The cast passes the ring without copying and depends on TVec2 and TTriPoint2D having the
    // same memory layout.
    lib.TriangulateWithHole(N, reinterpret_cast<const TTriPoint2D*>(ring.data()), N, segs.data(), 0, nullptr,
                            &pointCnt, &points, &triCnt, &out);
    if (out) {
        for (int32_t t = 0; t < triCnt; ++t) {
            const TTri tri = {out[3 * t] - 1, out[3 * t + 1] - 1, out[3 * t + 2] - 1};
            if (std::all_of(tri.begin(), tri.end(), [N](int32_t v) { return v >= 0 && v < N; }))
                tris.push_back(tri);
        }
        // The library allocated this buffer, so it must be released by the library, and only after
        // the triples have been copied out.
        lib.DoFree(out);
    }
    if (points)
        lib.DoFree(points);
    return tris;
}

// The corner the fan caps start from: 0, except for a four-point section
// not known to be convex whose reflex corner is 1 or 3, where a fan from 0
// would leave the section.
int32_t fanApex(const TPoint2DArray& s, bool IsConVex)
{
    if (IsConVex || s.size() != 4)
        return 0;
    // The sign of the area makes the reflex test independent of the ring's direction. For (4,0),
    // (1,1), (0,4), (0,0) the area is 4 and the turn at corner 1 is -8, so corner 1 is returned. A
    // reflex corner 2 needs no special case, since a fan from 0 already splits the section along
    // the diagonal from 0 to 2.
    const double sense = signedArea(s) >= 0 ? 1 : -1;
    for (int32_t k : {1, 3})
        if (turn(s[size_t(k - 1)], s[size_t(k)], s[size_t((k + 1) % 4)]) * sense < 0)
            return k;
    return 0;
}

// Caps of a sweep: the start ring is vertices 0 .. N-1, the end ring
// last .. last+N-1; fanned or triangulated.
void addCaps(TMesh& m, const TPoint2DArray& s, int32_t last, bool fan, bool IsConVex)
{
    const int32_t N = int32_t(s.size());
    if (fan) {
        // Both caps use the same apex and the same triangles. For N = 5 and apex 0 these are
        // 0-1-2, 0-2-3 and 0-3-4, and the end cap lists them backwards so that the two caps face
        // away from each other.
        const int32_t a = fanApex(s, IsConVex);
        for (int32_t i = 0; i + 2 < N; ++i) {
            const int32_t b = (a + i + 1) % N, c = (a + i + 2) % N;
            m.AddTriangle(a, b, c);
            m.AddTriangle(last + c, last + b, last + a);
        }
        return;
    }
    for (const TTri& t : ringTriangles(s)) {
        m.AddTriangle(t[0], t[1], t[2]);
        m.AddTriangle(last + t[2], last + t[1], last + t[0]);
    }
}

// Second face, side faces along the boundary of the first, and the reversed
// triangles: vertex n+i is vertex i + offset(i).
void addSlab(TMesh& m, const std::function<TVec3(const TVec3&)>& offset, bool sidesFirst)
{
    // The edges and both counts are taken before anything is added. They describe the first face
    // alone, and later triangles would turn its boundary edges into shared ones.
    TEdgeRecArray edges;
    TMeshGenerator::GetBoundaryEdges(&m, edges);
    const int32_t n = m.VertexCnt();
    const int32_t t = m.TriangleCnt();
    for (int32_t i = 0; i < n; ++i) {
        // The position is copied first, because AddVertex may grow the vertex storage while p is
        // still needed.
        const TVec3 p = m.Vertex[size_t(i)].Pos;
        m.AddVertex(p + offset(p));
    }
    auto back = [&] {
        for (int32_t k = 0; k < t; ++k) {
            const int32_t* v = m.Triangle[size_t(k)].VertexId;
            // The three ids are read out before AddTriangle, which may move the storage that v
            // points into.
            const int32_t a = v[0], b = v[1], c = v[2];
            m.AddTriangle(c + n, b + n, a + n);
        }
    };
    auto sides = [&] {
        for (const TEdgeRec& e : edges) {
            // Swaped means the face triangle ran from eId to bId. The side starts along the same
            // edge in the opposite direction, which is what gives neighbouring faces a consistent
            // orientation.
            if (e.Swaped)
                m.AddRect(e.bId, e.eId, e.eId + n, e.bId + n);
            else
                m.AddRect(e.eId, e.bId, e.bId + n, e.eId + n);
        }
    };
    // The two orders give the same surface and vertex numbers; only the sequence of triangles in
    // the mesh differs.
    if (sidesFirst) {
        sides();
        back();
    } else {
        back();
        sides();
    }
}

// A ring as consecutive point pairs, the last pair closing it.
TPoint2DArray segRing2D(const TPoint2DArray& ring)
{
    // A ring A, B, C becomes A, B, B, C, C, A. Code that reads this form must step two points at a
    // time.
    TPoint2DArray out;
    out.reserve(2 * ring.size());
    for (size_t i = 0; i < ring.size(); ++i) {
        out.push_back(ring[i]);
        out.push_back(ring[(i + 1) % ring.size()]);
    }
    return out;
}

// Spans of the vertical line x = X inside a closed ring, bottom up.
std::vector<std::pair<double, double>> insideSpans(const TPoint2DArray& ring, double X)
{
    std::vector<double> ys;
    for (size_t i = 0; i < ring.size(); ++i) {
        const TVec2& a = ring[i];
        const TVec2& b = ring[(i + 1) % ring.size()];
        // The half-open test counts a corner lying on the line once where the ring passes through
        // it, and zero or two times where the ring only touches it, so the crossings of a closed
        // ring come in pairs. It also skips vertical edges, for which the division by b.X - a.X
        // would fail.
        if ((a.X < X) != (b.X < X))
            ys.push_back(a.Y + (X - a.X) * (b.Y - a.Y) / (b.X - a.X));
    }
    std::sort(ys.begin(), ys.end());
    std::vector<std::pair<double, double>> spans;
    for (size_t k = 0; k + 1 < ys.size(); k += 2)
        spans.emplace_back(ys[k], ys[k + 1]);
    return spans;
}

using TSpans = std::vector<std::pair<double, double>>;

// Overlaps each piece with each span: the piece (0, 10) with the spans (2, 4) and (8, 12) gives
// (2, 4) and (8, 10). Spans that only touch produce nothing.
TSpans intersectSpans(const TSpans& pieces, const TSpans& spans)
{
    TSpans out;
    for (const auto& p : pieces)
        for (const auto& s : spans) {
            const double lo = std::max(p.first, s.first), hi = std::min(p.second, s.second);
            if (hi > lo)
                out.emplace_back(lo, hi);
        }
    return out;
}

// Needs the spans in ascending order, as insideSpans returns them, since lo only moves upward.
// Taking (2, 4) and (6, 12) from (0, 10) emits (0, 2), moves lo to 4, emits (4, 6), moves lo to 12
// and leaves no rest.
TSpans subtractSpans(const TSpans& pieces, const TSpans& spans)
{
    TSpans out;
    for (const auto& p : pieces) {
        double lo = p.first;
        for (const auto& s : spans) {
            if (s.second <= lo || s.first >= p.second)
                continue;
            if (s.first > lo)
                out.emplace_back(lo, s.first);
            lo = std::max(lo, s.second);
        }
        if (p.second > lo)
            out.emplace_back(lo, p.second);
    }
    return out;
}

// Triangles of the library given as 1-based triples into its point list.
void addPointTriangles(TMesh& m, int32_t pointCnt, const TTriPoint2D* points, int32_t triCnt, const int32_t* tris)
{
    // The plane's second coordinate becomes local z and y stays 0, so the caller can use y for the
    // thickness.
    if (!points || !tris)
        return;
    for (int32_t t = 0; t < triCnt; ++t) {
        TVec3 q[3];
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const int32_t id = tris[3 * t + k];
            // Once one id is out of range, ok stays false and points is not read again for this
            // triangle, which is then dropped as a whole.
            ok = ok && id >= 1 && id <= pointCnt;
            if (ok)
                q[k] = TVec3(points[id - 1].X, 0, points[id - 1].Y);
        }
        if (ok)
            m.Add(q[0], q[1], q[2]);
    }
}

}  // namespace

// ---------------------------------------------------------------- prisms

std::unique_ptr<TMesh> TMeshGenerator::Gen(const TPoint2DArray& CrossSection, const TVec3& StartMidPos,
                                           const TVec3& EndMidPos, bool IsConVex)
{
    // A section with fewer than three points gives a null result, so callers have to test for it.
    const int32_t N = int32_t(CrossSection.size());
    if (N < 3)
        return nullptr;
    const TVec3 A = EndMidPos - StartMidPos;
    const TVec3 eZ = unit(A);
    // Both choices are perpendicular to eZ. The split at 0.1 avoids a vanishing vector: (eZ.Y,
    // -eZ.X, 0) would be zero for a vertical path, and (eZ.Z, 0, -eZ.X) would be zero for a path
    // along Y.
    TVec3 eX = std::fabs(eZ.Z) < 0.1 ? TVec3(eZ.Y, -eZ.X, 0) : TVec3(eZ.Z, 0, -eZ.X);
    LA::Normalize(eX);
    // This order makes section x, section y and the path a left-handed set: for a path along +Z,
    // eX is (1, 0, 0) and eY is (0, -1, 0). A counterclockwise section therefore faces back
    // against the path, which is the outward side of the start cap, and the winding of caps and
    // sides relies on that.
    const TVec3 eY = LA::Cross(eX, eZ);

    auto m = std::make_unique<TMesh>();
    for (const TVec2& p : CrossSection)
        m->AddVertex(StartMidPos + scaled(eX, p.X) + scaled(eY, p.Y));
    for (int32_t i = 0; i < N; ++i) {
        const TVec3 p = m->Vertex[size_t(i)].Pos;
        m->AddVertex(p + A);
    }
    // Up to four points a fan is enough even without the convex flag, because fanApex handles the
    // reflex corner of a quadrilateral.
    addCaps(*m, CrossSection, N, N <= 4 || IsConVex, IsConVex);
    for (int32_t i = 0; i < N; ++i) {
        const int32_t j = (i + 1) % N;
        m->AddRect(i, N + i, N + j, j);
    }
    return m;
}

// Joins two rings point by point, so pTops[i] must belong to pBottoms[i]. Only the bottom ring is
// triangulated, and the top reuses its triples shifted by n. The rings should run counterclockwise
// seen from above for the sides to face outward.
std::unique_ptr<TMesh> TMeshGenerator::Gen(const TPoint3DArray& pBottoms, const TPoint3DArray& pTops)
{
    const size_t N = pBottoms.size();
    Check(N >= 3 && pTops.size() == N && N <= size_t(std::numeric_limits<int32_t>::max() / 2));
    const int32_t n = int32_t(N);
    auto m = std::make_unique<TMesh>();
    for (const TVec3& p : pBottoms)
        m->AddVertex(p);
    for (const TVec3& p : pTops)
        m->AddVertex(p);
    int32_t triCnt = 0;
    int32_t* tris = nullptr;
    // The triples arrive in a library buffer that this method owns from here on and must release
    // with DoFree.
    Trianglize(pBottoms, TVec3(0, 0, 1), triCnt, tris);
    if (tris) {
        for (int32_t t = 0; t < triCnt; ++t) {
            const int32_t a = tris[3 * t] - 1, b = tris[3 * t + 1] - 1, c = tris[3 * t + 2] - 1;
            // Points the library added where the ring crosses itself are not vertices here.
            if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= n)
                continue;
            // The bottom triple is reversed to face down, while the top keeps the order obtained
            // for the normal (0, 0, 1).
            m->AddTriangle(c, b, a);
            m->AddTriangle(n + a, n + b, n + c);
        }
        TriangulationLibrary().DoFree(tris);
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        m->AddRect(i, j, n + j, n + i);
    }
    return m;
}

// Projects the points into a plane frame and returns 1-based triples in a buffer that the caller
// must release through the library's DoFree. Triangles is left untouched for fewer than three
// points, so the caller should set it to null beforehand. Ids above the input count can occur and
// refer to points that are discarded here, so they have to be filtered out by the caller.
void TMeshGenerator::Trianglize(const TPoint3DArray& Points, const TVec3& Normal, int32_t& TriCnt,
                                int32_t*& Triangles)
{
    TriCnt = 0;
    const size_t N = Points.size();
    if (N < 3 || N > size_t(std::numeric_limits<int32_t>::max() / 2))
        return;
    const TVec3& o = Points[0];
    // The first edge sets the x axis, so the first two points must differ. The frame is
    // orthonormal only when Normal has length 1 and is perpendicular to that edge.
    const TVec3 eX = unit(Points[1] - o);
    const TVec3& eZ = Normal;
    const TVec3 eY = LA::Cross(eZ, eX);
    TPoint2DArray pts;
    pts.reserve(N);
    for (const TVec3& p : Points) {
        const TVec3 l = LA::PosToLocal(eX, eY, eZ, o, p);
        pts.emplace_back(l.X, l.Y);
    }
    const int32_t n = int32_t(N);
    std::vector<int32_t> segs;
    segs.reserve(2 * N);
    for (int32_t i = 0; i + 1 < n; ++i) {
        segs.push_back(i + 1);
        segs.push_back(i + 2);
    }
    // The closing segment from the last point to the first; without it the outline would stay
    // open.
    segs.push_back(n);
    segs.push_back(1);
    TTriangulationLibrary& lib = TriangulationLibrary();
    int32_t pointCnt = 0;
    TTriPoint2D* points = nullptr;
    lib.TriangulateWithHole(n, reinterpret_cast<const TTriPoint2D*>(pts.data()), n, segs.data(), 0, nullptr,
                            &pointCnt, &points, &TriCnt, &Triangles);
    if (points)
        lib.DoFree(points);
}

// Turns the polygon into points and extrudes it from height h1 to h2. The top ring is shifted by
// dx and dy, so a non-zero shift gives a slanted prism. Returns null for a missing or invalid
// polygon or fewer than three points; with at least three, Gen returns a mesh, so m needs no null
// test.
std::unique_ptr<TMesh> TMeshGenerator::CreatePolyMesh(TPoly* poly, double h1, double h2, double /*Angle*/,
                                                      double dx, double dy)
{
    if (!poly || !poly->CheckValid())
        return nullptr;
    poly->CheckClockWise();
    TPoint2DArray pts;
    poly->GetPolyStandardPoint(pts, kPolyDivision);
    if (pts.size() < 3)
        return nullptr;
    TPoint3DArray bottoms, tops;
    for (const TVec2& p : pts) {
        bottoms.emplace_back(p.X, p.Y, h1);
        tops.emplace_back(p.X + dx, p.Y + dy, h2);
    }
    auto m = Gen(bottoms, tops);
    m->SetIsAlignedCube(false);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenGlobalMesh(const TMesh* localMesh, double baseHeight)
{
    auto m = std::make_unique<TMesh>(localMesh);
    for (int32_t i = 0; i < m->VertexCnt(); ++i)
        m->Vertex[size_t(i)].Pos.Z += baseHeight;
    // Has to follow the shift, since the box is meant to enclose the moved vertices.
    m->GenSelfAABB();
    m->AdjustMemory();
    return m;
}

// ---------------------------------------------------------------- slabs

void TMeshGenerator::GetBoundaryEdges(const TMesh* mesh, TEdgeRecArray& Edges)
{
    // Edges stays sorted by smaller, then larger vertex id, which the binary search requires and
    // each insertion preserves. For the triangles 0-1-2 and 0-2-3, edge 0-2 is counted twice and
    // removed, leaving 0-1, 0-3, 1-2 and 2-3. Edges match by vertex id alone, so two triangles
    // that merely have corners at equal positions do not share an edge.
    Edges.clear();
    if (!mesh)
        return;
    auto less = [](const TEdgeRec& e, const std::pair<int32_t, int32_t>& k) {
        return e.bId < k.first || (e.bId == k.first && e.eId < k.second);
    };
    for (int32_t t = 0; t < mesh->TriangleCnt(); ++t) {
        const int32_t* v = mesh->Triangle[size_t(t)].VertexId;
        for (int i = 0; i < 3; ++i) {
            const int32_t p = v[i], q = v[(i + 1) % 3];
            const std::pair<int32_t, int32_t> key(std::min(p, q), std::max(p, q));
            auto it = std::lower_bound(Edges.begin(), Edges.end(), key, less);
            if (it != Edges.end() && it->bId == key.first && it->eId == key.second)
                ++it->flag;
            else
                Edges.insert(it, TEdgeRec{key.first, key.second, q < p, 1});
        }
    }
    Edges.erase(std::remove_if(Edges.begin(), Edges.end(), [](const TEdgeRec& e) { return e.flag >= 2; }),
                Edges.end());
}

// Axis1 and Axis2 pick two of the three local coordinates: walls take 0 and 2, length and height,
// while boards take 0 and 1. The coordinate left out is dropped, which flattens points lying off
// the plane.
void TMeshGenerator::GetSegRing(const TPoint3DArray& Points, const TVec3& eX, const TVec3& eY, const TVec3& eZ,
                                const TVec3& Origin, int Axis1, int Axis2, TPoint2DArray& Ring)
{
    TPoint2DArray local;
    local.reserve(Points.size());
    for (const TVec3& p : Points) {
        const TVec3 l = LA::PosToLocal(eX, eY, eZ, Origin, p);
        local.emplace_back(l.v[Axis1], l.v[Axis2]);
    }
    Ring = segRing2D(local);
}

std::unique_ptr<TMesh> TMeshGenerator::GenWall(const TVec3& StartBottom, const TVec3& EndBottom,
                                               const TVec3& EndTop, const TVec3& StartTop,
                                               const TPoint3DArray& HoleCenter, const TPoint2DArrayArray& HolePos,
                                               double Thickness)
{
    Check(HolePos.size() >= HoleCenter.size());
    const TVec3& origin = StartBottom;
    const TVec3 eX = unit(EndBottom - StartBottom);
    const TVec3 up1 = StartTop - StartBottom, up2 = EndTop - EndBottom;
    // The longer upright sets the direction, so a wall that tapers to zero height at one end still
    // has a usable plane.
    const TVec3 up = LA::LengthOf(up1) > LA::LengthOf(up2) ? up1 : up2;
    const TVec3 eY = unit(LA::Cross(up, eX));
    const TVec3 eZ = LA::Cross(eX, eY);

    TPoint2DArray outer;
    GetSegRing({StartBottom, EndBottom, EndTop, StartTop}, eX, eY, eZ, origin, 0, 2, outer);
    TPoint2DArrayArray holes;
    for (size_t k = 0; k < HoleCenter.size(); ++k) {
        const TVec3 c = LA::PosToLocal(eX, eY, eZ, origin, HoleCenter[k]);
        TPoint2DArray ring;
        // HolePos holds offsets in the plane of the wall, x along its bottom edge and y upward;
        // only the centre is given in global coordinates.
        for (const TVec2& p : HolePos[k])
            ring.emplace_back(c.X + p.X, c.Z + p.Y);
        holes.push_back(segRing2D(ring));
    }
    auto m = std::make_unique<TMesh>();
    TPoint2DArray tris;
    // Without triangles the result is an empty mesh, not null.
    if (TriangulateOutlineWithHoles(outer, holes, tris) <= 0 || tris.empty())
        return m;
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        m->Add(TVec3(tris[k].X, 0, tris[k].Y), TVec3(tris[k + 1].X, 0, tris[k + 1].Y),
               TVec3(tris[k + 2].X, 0, tris[k + 2].Y));
    // Moving the first face back by half the thickness leaves the given quadrilateral in the
    // middle of the wall, since addSlab places the second face at +Thickness / 2. A triangle
    // counterclockwise in x and z faces -y, which is outward on this side.
    for (int32_t i = 0; i < m->VertexCnt(); ++i)
        m->Vertex[size_t(i)].Pos.Y = -Thickness / 2;
    const TVec3 depth(0, Thickness, 0);
    addSlab(*m, [&](const TVec3&) { return depth; }, true);
    m->ToGlobalCor(eX, eY, eZ, origin);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenBoard(const TVec3& Normal, const TPoint3DArray& OuterPoints,
                                                const TPoint3DArray& HoleCenter, const TPoint2DArrayArray& HolePos,
                                                double Thickness)
{
    Check(OuterPoints.size() > 2);
    Check(HolePos.size() >= HoleCenter.size());
    const TVec3& origin = OuterPoints[0];
    const TVec3 eU = unit(OuterPoints[1] - OuterPoints[0]);
    const TVec3 eN = unit(Normal);
    const TVec3 eV = LA::Cross(eN, eU);

    TPoint2DArray outer;
    GetSegRing(OuterPoints, eU, eV, eN, origin, 0, 1, outer);
    TPoint2DArrayArray holes;
    for (size_t k = 0; k < HoleCenter.size(); ++k) {
        const TVec3& c = HoleCenter[k];
        TPoint3DArray ring;
        // Here the offsets run along the global X and Y axes at the height of the hole centre, and
        // GetSegRing then projects them into the board. This differs from GenWall, where they are
        // already in the plane.
        for (const TVec2& p : HolePos[k])
            ring.emplace_back(c.X + p.X, c.Y + p.Y, c.Z);
        TPoint2DArray segs;
        GetSegRing(ring, eU, eV, eN, origin, 0, 1, segs);
        holes.push_back(std::move(segs));
    }
    auto m = std::make_unique<TMesh>();
    TPoint2DArray tris;
    if (TriangulateOutlineWithHoles(outer, holes, tris) <= 0 || tris.empty())
        return m;
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        m->Add(TVec3(tris[k]), TVec3(tris[k + 1]), TVec3(tris[k + 2]));
    // The outline is the face on the side of the normal, and the thickness grows away from it, so
    // the board is not centred on the given points.
    const TVec3 depth(0, 0, -Thickness);
    addSlab(*m, [&](const TVec3&) { return depth; }, false);
    // The mesh stays in the local frame up to here; the depth vector and the 2D coordinates would
    // mean nothing after this call.
    m->ToGlobalCor(eU, eV, eN, origin);
    return m;
}

// ---------------------------------------------------------------- swept arcs

namespace {

// The component of largest magnitude, a tie going to the earlier axis.
double dominant(const TVec3& v)
{
    // The sign of the result decides which way an arc turns about its axis. For (-3, 3, 1) the tie
    // stays with x and gives -3.
    double d = v.X;
    if (std::fabs(v.Y) > std::fabs(d))
        d = v.Y;
    if (std::fabs(v.Z) > std::fabs(v.X) && std::fabs(v.Z) > std::fabs(v.Y))
        d = v.Z;
    return d;
}

// Slices along the arc: the section placed at each arc point, then caps and sides.
std::unique_ptr<TMesh> sweepArc(const TPoint2DArray& s, const TVec3& Center, double r, const TVec3& eX,
                                const TVec3& eY, const TVec3& ax, double sweep, int32_t S, bool zPlacement,
                                bool fan, bool IsConVex)
{
    auto m = std::make_unique<TMesh>();
    const int32_t N = int32_t(s.size());
    // S steps need S + 1 slices, numbered 0 to S, so the last slice starts at vertex S * N. With S
    // = 0 there is a single slice, and the step must not be divided by zero.
    const double step = S > 0 ? sweep / S : 0;
    double theta = 0;
    for (int32_t k = 0; k <= S; ++k) {
        const TVec3 P = Center + scaled(eX, r * std::cos(theta)) + scaled(eY, r * std::sin(theta));
        const TVec3 radial = unit(P - Center);
        for (const TVec2& q : s) {
            // The two placements are a quarter turn apart: (x, y) goes to (-ax, radial) or to
            // (radial, ax). Both keep the same orientation, because -ax cross radial equals radial
            // cross ax, so one winding of caps and sides serves both.
            if (zPlacement)
                m->AddVertex(P + scaled(radial, q.Y) - scaled(ax, q.X));
            else
                m->AddVertex(P + scaled(radial, q.X) + scaled(ax, q.Y));
        }
        theta += step;
    }
    if (S >= 0)
        addCaps(*m, s, S * N, fan, IsConVex);
    for (int32_t k = 0; k < S; ++k)
        for (int32_t i = 0; i < N; ++i) {
            const int32_t j = (i + 1) % N;
            // Joins edge i-j of slice k to the same edge of slice k + 1, using the layout in which
            // slice k holds vertices k*N to k*N + N - 1.
            m->AddRect(k * N + i, (k + 1) * N + i, (k + 1) * N + j, k * N + j);
        }
    return m;
}

}  // namespace

std::unique_ptr<TMesh> TMeshGenerator::GenArcXY(const TPoint2DArray& CrossSection, const TVec3& Center,
                                                const TVec3& StartPos, const TVec3& EndPos, int32_t slides,
                                                bool IsConVex)
{
    const int32_t S = slides == 0 ? kDefaultArcSlides : slides;
    const TVec3 u = StartPos - Center, w = EndPos - Center;
    TVec3 n = LA::Cross(u, w);
    TVec3 ax, eX, eY;
    double sweep;
    // When start, centre and end lie on one line the cross product gives no plane, so a half turn
    // about +Z is taken.
    if (LA::LengthOf(n) <= kEps) {
        ax = TVec3(0, 0, 1);
        eX = unit(u);
        eY = LA::Cross(ax, eX);
        sweep = M_PI;
    } else {
        // asin only covers 0 to a quarter turn, so a negative dot product moves the angle into the
        // second quarter.
        sweep = std::asin(clamp1(LA::LengthOf(n) / (LA::LengthOf(u) * LA::LengthOf(w))));
        if (LA::Dot(u, w) < 0)
            sweep = M_PI - sweep;
        // Turning the axis to its positive side requires the complementary angle to reach the same
        // end. From (0,1,0) to (1,0,0) the normal is (0,0,-1) and the angle pi/2; after the flip
        // the sweep is 3*pi/2 about +Z and still ends at (1,0,0).
        if (dominant(n) < 0) {
            n = scaled(n, -1);
            sweep = 2 * M_PI - sweep;
        }
        ax = unit(n);
        eX = unit(u);
        // eZ is flipped by the same rule as n, so that eY points the way the sweep increases.
        TVec3 eZ = LA::Cross(eX, w);
        if (dominant(eZ) < 0)
            eZ = scaled(eZ, -1);
        LA::Normalize(eZ);
        eY = LA::Cross(eZ, eX);
    }
    const int32_t N = int32_t(CrossSection.size());
    // The radius comes from the start alone. EndPos supplies only the angle, so an end at another
    // distance from the centre is met in direction but not in position.
    return sweepArc(CrossSection, Center, LA::LengthOf(u), eX, eY, ax, sweep, S, false, N <= 4 || IsConVex,
                    IsConVex);
}

std::unique_ptr<TMesh> TMeshGenerator::GenArcZ(const TPoint2DArray& CrossSection, const TVec3& Center,
                                               const TVec3& StartPos, const TVec3& EndPos, int32_t slides,
                                               bool BigArc)
{
    Check(slides >= 1);
    const TVec3 u = StartPos - Center, w = EndPos - Center;
    double sweep;
    if (LA::LengthOf(LA::Cross(u, w)) <= kEps) {
        sweep = M_PI;
    } else {
        // The smaller angle between the two radii lies between 0 and pi; BigArc takes the rest of
        // the full turn instead.
        sweep = std::acos(clamp1(LA::Dot(u, w) / (LA::LengthOf(u) * LA::LengthOf(w))));
        if (BigArc)
            sweep = 2 * M_PI - sweep;
    }
    const TVec3 eX = unit(u);
    TVec2 c(EndPos.X - StartPos.X, EndPos.Y - StartPos.Y);
    LA::Normalize(c);
    // The axis is horizontal and at right angles to the chord as seen from above, which keeps the
    // arc in a vertical plane. From (-1,0,0) to (1,0,0) about the origin, ax is (0,1,0) and eY is
    // (0,0,1), so the arc climbs over the top. Start and end must differ in x or y to define it.
    const TVec3 ax = unit(TVec3(-c.Y, c.X, 0));
    const TVec3 eY = LA::Cross(ax, eX);
    return sweepArc(CrossSection, Center, LA::LengthOf(u), eX, eY, ax, sweep, slides, true, false, false);
}

// ---------------------------------------------------------------- curved walls

std::unique_ptr<TMesh> TMeshGenerator::GenArc(const TVec2& Center, const TVec3& StartBottom, const TVec3& EndBottom,
                                              const TVec3& EndTop, const TVec3& StartTop,
                                              const TPoint3DArray& HoleCenters, const TPoint2DArrayArray& HolePos,
                                              double Thickness, int32_t slides)
{
    Check(slides >= 1);
    Check(HolePos.size() >= HoleCenters.size());
    // The x axis points from the centre to the start of the wall, so local angles are measured
    // from the start and the start itself is at 0.
    const TVec3 eX = unit(TVec3(StartBottom.X - Center.X, StartBottom.Y - Center.Y, 0));
    const TVec3 eZ(0, 0, 1);
    const TVec3 eY = LA::Cross(eZ, eX);
    const TVec3 O(Center.X, Center.Y, 0);
    const double d = std::hypot(StartBottom.X - Center.X, StartBottom.Y - Center.Y);
    const double Rout = d + Thickness / 2;
    // The wall is unrolled at its inner radius: x is Rin times the angle, and z stays the height.
    // With d = 5 and Thickness = 0.2, Rin is 4.9 and an end at a quarter turn lies at x = 7.70.
    const double Rin = Rout - Thickness;

    auto local = [&](const TVec3& p) { return LA::PosToLocal(eX, eY, eZ, O, p); };
    const TVec3 sb = local(StartBottom), eb = local(EndBottom), et = local(EndTop), st = local(StartTop);
    const double phiEB = angleOf(eb.X, eb.Y);
    double phiST = angleOf(st.X, st.Y);
    // Rounding can put the start a hair below the x axis, which angleOf reports as nearly a full
    // turn. Without this step the start would appear at the far end of the unrolled wall.
    if (std::fabs(phiST - 2 * M_PI) <= kEps)
        phiST -= 2 * M_PI;
    double phiET = angleOf(et.X, et.Y);
    // Keeps the top end ahead of the top start when its angle has wrapped past a full turn.
    if (phiET < phiST)
        phiET += 2 * M_PI;
    const double xSB = 0, xEB = Rin * phiEB, xST = Rin * phiST, xET = Rin * phiET;

    const TPoint2DArray outline = {TVec2(xSB, sb.Z), TVec2(xEB, eb.Z), TVec2(xEB, et.Z), TVec2(xSB, st.Z)};
    std::vector<TPoint2DArray> openings;
    TPoint2DArrayArray holes;
    for (size_t k = 0; k < HoleCenters.size(); ++k) {
        const TVec3 c = local(HoleCenters[k]);
        const TVec2 uc(Rin * angleOf(c.X, c.Y), c.Z);
        TPoint2DArray ring;
        for (const TVec2& p : HolePos[k])
            ring.push_back(uc + p);
        holes.push_back(segRing2D(ring));
        openings.push_back(std::move(ring));
    }

    // Vertical strip lines inside the outline and outside the openings.
    const double xMin = std::min({xSB, xEB, xST, xET}), xMax = std::max({xSB, xEB, xST, xET});
    // Taller than any corner of the outline, so the first intersection cuts nothing from the spans
    // of the outline.
    const double Zb = std::max({std::fabs(sb.Z), std::fabs(eb.Z), std::fabs(et.Z), std::fabs(st.Z)}) + 100;
    TPoint2DArray inner;
    // These lines give the triangulation edges at regular angles. When the sheet is rolled up, the
    // wall then follows the circle, where long triangles would cut straight across it.
    for (int32_t s = 0; s <= slides; ++s) {
        const double x = xMin + s * (xMax - xMin) / slides;
        TSpans pieces = intersectSpans({{-Zb, Zb}}, insideSpans(outline, x));
        for (const TPoint2DArray& o : openings) {
            TSpans left = subtractSpans(pieces, insideSpans(o, x));
            // A strip wholly inside an opening is left as it was.
            if (!left.empty())
                pieces.swap(left);
        }
        for (const auto& p : pieces) {
            inner.emplace_back(x, p.first);
            inner.emplace_back(x, p.second);
        }
    }

    auto m = std::make_unique<TMesh>();
    TPoint2DArray tris;
    // Testing Rin before anything else keeps roll from dividing by zero; a failed triangulation
    // likewise returns an empty mesh.
    if (Rin == 0 || TriangulateOutlineWithSegments(segRing2D(outline), inner, holes, tris) <= 0)
        return m;
    auto roll = [&](const TVec2& q) {
        return TVec3(Rin * std::cos(q.X / Rin), Rin * std::sin(q.X / Rin), q.Y);
    };
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        m->Add(roll(tris[k + 2]), roll(tris[k + 1]), roll(tris[k]));
    // Each vertex moves along its own horizontal radius, so the second face is concentric with the
    // first and keeps the same heights.
    addSlab(*m, [&](const TVec3& p) { return scaled(unit(TVec3(p.X, p.Y, 0)), Thickness); }, true);
    m->ToGlobalCor(eX, eY, eZ, O);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenArc(const TVec3& Center, const TVec3& StartPos, const TVec3& EndPos,
                                              double Height, double Thickness, int32_t slides)
{
    Check(slides >= 1);
    const int32_t s = slides;
    const TVec3 u = StartPos - Center, w = EndPos - Center;
    const double r = LA::LengthOf(u);
    TVec3 n = LA::Cross(u, w);
    double sweep = std::acos(clamp1(LA::Dot(u, w) / (LA::LengthOf(u) * LA::LengthOf(w))));
    TVec3 eZ;
    if (LA::LengthOf(n) <= kEps) {
        eZ = TVec3(0, 0, 1);
        sweep = M_PI;
    } else {
        // A downward normal means the short way runs clockwise seen from above. Flipping it and
        // taking the complement makes the arc run counterclockwise from start to end.
        if (n.Z < -kEps) {
            n = scaled(n, -1);
            sweep = 2 * M_PI - sweep;
        }
        eZ = unit(n);
    }
    const TVec3 eX = unit(u);
    const TVec3 eY = LA::Cross(eZ, eX);

    auto m = std::make_unique<TMesh>();
    // Inner ring first, then outer, with s + 1 points each; the index helpers below depend on this
    // order.
    for (const double rho : {r - Thickness / 2, r + Thickness / 2}) {
        double theta = 0;
        for (int32_t i = 0; i <= s; ++i) {
            m->AddVertex(Center + scaled(eX, rho * std::cos(theta)) + scaled(eY, rho * std::sin(theta)));
            theta += sweep / s;
        }
    }
    const TVec3 lift = scaled(eZ, Height);
    for (int32_t i = 0; i <= 2 * s + 1; ++i) {
        const TVec3 p = m->Vertex[size_t(i)].Pos;
        m->AddVertex(p + lift);
    }
    // For s = 4 the bottom inner ring is 0 to 4, the bottom outer 5 to 9, the top inner 10 to 14
    // and the top outer 15 to 19.
    auto in = [&](int32_t i) { return i; };
    auto out = [&](int32_t i) { return s + 1 + i; };
    auto inTop = [&](int32_t i) { return 2 * s + 2 + i; };
    auto outTop = [&](int32_t i) { return 3 * s + 3 + i; };
    for (int32_t i = 0; i < s; ++i) {
        m->AddRect(out(i + 1), out(i), in(i), in(i + 1));
        m->AddRect(inTop(i + 1), inTop(i), outTop(i), outTop(i + 1));
        m->AddRect(inTop(i + 1), in(i + 1), in(i), inTop(i));
        m->AddRect(out(i), out(i + 1), outTop(i + 1), outTop(i));
    }
    // The four strips leave both ends of the arc open, and these two faces close them.
    m->AddRect(in(0), out(0), outTop(0), inTop(0));
    m->AddRect(out(s), in(s), inTop(s), outTop(s));
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenArcWall(const TVec3& StartPos, const TVec3& EndPos,
                                                  const TPoint3DArray& HoleCenter, const TPoint2DArrayArray& HolePos,
                                                  double h, double Thickness, int32_t Slides)
{
    Check(HoleCenter.size() == HolePos.size());
    const TVec3 O = scaled(StartPos + EndPos, 0.5);
    const double c = LA::LengthOf(EndPos - StartPos);
    const TVec3 eX = unit(EndPos - StartPos);
    const TVec3 eY = unit(LA::Cross(TVec3(0, 0, 1), eX));
    const TVec3 eZ = LA::Cross(eX, eY);
    // A flat arc (h = 0) has no circle; a NaN would follow.
    Check(h > 0);
    // Radius of the circle through both ends that rises h above the chord c: for c = 6 and h = 1
    // it is 0.5 + 36/8 = 5. The test R >= h is the same as c >= 2h, so the arc is at most a half
    // circle, the range in which asin gives the correct half angle.
    const double R = h / 2 + c * c / (8 * h);
    Check(R >= h);
    const double f = std::asin(clamp1((c / 2) / R));

    TPoint2DArray points;
    std::vector<int32_t> segs;
    const int32_t S = std::max(Slides, 0);
    double theta = M_PI / 2 - f;
    for (int32_t i = 0; i <= S; ++i) {
        // Subtracting R - h puts the chord at z = 0 and the crown at z = h. With R = 5 and h = 1
        // the first point is (3, 5*0.8 - 4) = (3, 0).
        points.emplace_back(R * std::cos(theta), R * std::sin(theta) - (R - h));
        if (S > 0)
            theta += 2 * f / S;
    }
    for (int32_t i = 0; i <= S; ++i) {
        segs.push_back(i + 1);
        // The last pair wraps to point 1 and forms the straight chord under the arc.
        segs.push_back((i + 1) % (S + 1) + 1);
    }
    THoleGraph graph;
    const bool anyCorner = std::any_of(HolePos.begin(), HolePos.end(), [](const TPoint2DArray& p) {
        return !p.empty();
    });
    // With no corners in any ring the wall is built without holes. If at least one ring has
    // corners, an empty ring whose centre lies in the wall plane reaches AddHole and throws.
    if (anyCorner)
        for (size_t k = 0; k < HoleCenter.size(); ++k) {
            const TVec3 cl = LA::PosToLocal(eX, eY, eZ, O, HoleCenter[k]);
            // A hole whose centre is off the plane of the wall is left out.
            if (std::fabs(cl.Y) > kEps)
                continue;
            TPoint2DArray ring;
            for (const TVec2& p : HolePos[k])
                ring.emplace_back(cl.X + p.X, cl.Z + p.Y);
            // Taken before the points are appended, so it is the 1-based number of the ring's
            // first corner.
            const int32_t first = int32_t(points.size()) + 1;
            const int32_t n = int32_t(ring.size());
            for (int32_t i = 0; i < n; ++i) {
                points.push_back(ring[size_t(i)]);
                segs.push_back(first + i);
                segs.push_back(first + (i + 1) % n);
            }
            // The segments only outline the opening; the graph adds a point inside it, which tells
            // the library which region to leave out. A convex ring must run counterclockwise here,
            // or AddHole throws.
            graph.AddHole(ring);
        }

    auto m = std::make_unique<TMesh>();
    TTriangulationLibrary& lib = TriangulationLibrary();
    int32_t pointCnt = 0, triCnt = 0;
    TTriPoint2D* outPoints = nullptr;
    int32_t* outTris = nullptr;
    lib.TriangulateWithHole(int32_t(points.size()), reinterpret_cast<const TTriPoint2D*>(points.data()),
                            int32_t(segs.size() / 2), segs.data(), graph.HoleCnt,
                            graph.HoleCnt > 0 ? reinterpret_cast<const TTriPoint2D*>(graph.HolePos.data()) : nullptr,
                            &pointCnt, &outPoints, &triCnt, &outTris);
    addPointTriangles(*m, pointCnt, outPoints, triCnt, outTris);
    if (outTris)
        lib.DoFree(outTris);
    if (outPoints)
        lib.DoFree(outPoints);
    for (int32_t i = 0; i < m->VertexCnt(); ++i)
        m->Vertex[size_t(i)].Pos.Y = -Thickness / 2;
    const TVec3 depth(0, Thickness, 0);
    addSlab(*m, [&](const TVec3&) { return depth; }, true);
    m->ToGlobalCor(eX, eY, eZ, O);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenArcWM(const TVec3& Normal, const TVec3& StartPos, const TVec3& EndPos,
                                                double Sagitta, double Width, double Thickness, int32_t slides)
{
    const int32_t s = std::max(slides, 0);
    const TVec3 eU = unit(EndPos - StartPos);
    const TVec3 eN = unit(Normal);
    const TVec3 eV = unit(LA::Cross(eN, eU));
    const TVec3 O = scaled(StartPos + EndPos, 0.5);
    const double a = LA::LengthOf(EndPos - StartPos) / 2;
    // Equals (a*a + Sagitta*Sagitta) / (2*Sagitta), the radius of the circle through both ends: a
    // = 3 and Sagitta = 1 give 5.
    const double R = a / std::cos(2 * std::atan(a / Sagitta) - M_PI / 2);
    const double R2 = R - Thickness;
    // Reducing radius and sagitta by the same amount keeps both arcs on one centre. As rho - sag
    // is then equal for both, their ends all lie at z = 0 on the chord line.
    const double S2 = Sagitta - Thickness;
    const double h0 = Sagitta - R;

    auto arc = [&](double rho, double sag, double y, auto& m) {
        double start, sweep;
        // Up to a half circle the arc starts above its centre, beyond that below it. Both branches
        // meet at Sagitta = a with start 0 and sweep pi. The test uses the outer sizes for both
        // arcs, so they take the same branch.
        if (Sagitta <= a) {
            const double f = std::acos(clamp1((rho - sag) / rho));
            start = M_PI / 2 - f;
            sweep = 2 * f;
        } else {
            const double f = std::acos(clamp1((sag - rho) / rho));
            start = f - M_PI / 2;
            sweep = 2 * M_PI - 2 * f;
        }
        double theta = start;
        for (int32_t i = 0; i <= s; ++i) {
            m->AddVertex(TVec3(rho * std::cos(theta), y, rho * std::sin(theta) + h0));
            if (s > 0)
                theta += sweep / s;
        }
    };
    auto m = std::make_unique<TMesh>();
    arc(R, Sagitta, -Width / 2, m);
    arc(R, Sagitta, Width / 2, m);
    arc(R2, S2, -Width / 2, m);
    arc(R2, S2, Width / 2, m);
    // The helpers follow the order of the arc calls: outer arc at -Width/2 and +Width/2, then the
    // inner arc at the same two sides, with s + 1 points each.
    auto om = [&](int32_t i) { return i; };
    auto op = [&](int32_t i) { return s + 1 + i; };
    auto nm = [&](int32_t i) { return 2 * s + 2 + i; };
    auto np = [&](int32_t i) { return 3 * s + 3 + i; };
    for (int32_t i = 0; i < s; ++i) {
        m->AddRect(om(i + 1), om(i), op(i), op(i + 1));
        m->AddRect(np(i + 1), np(i), nm(i), nm(i + 1));
        m->AddRect(om(i), om(i + 1), nm(i + 1), nm(i));
        m->AddRect(op(i + 1), op(i), np(i), np(i + 1));
    }
    m->AddRect(nm(0), np(0), op(0), om(0));
    m->AddRect(np(s), nm(s), om(s), op(s));
    // Local x runs along the chord, y across the width and z along Normal, the direction in which
    // the arc rises.
    m->ToGlobalCor(eU, eV, eN, O);
    return m;
}

// ---------------------------------------------------------------- primitives

std::unique_ptr<TMesh> TMeshGenerator::GenBox(const TAABB& box)
{
    std::array<TVec3, 8> c;
    // The faces below require c[k + 4] to be the corner joined by an edge to c[k], and c[0] to
    // c[3] to go around one face.
    box.Save8VertexTo(c);
    auto m = std::make_unique<TMesh>();
    m->Add(c[0], c[1], c[2], c[3]);
    m->Add(c[7], c[6], c[5], c[4]);
    m->Add(c[4], c[5], c[1], c[0]);
    m->Add(c[5], c[6], c[2], c[1]);
    m->Add(c[6], c[7], c[3], c[2]);
    m->Add(c[7], c[4], c[0], c[3]);
    m->SetIsAlignedCube(true);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenBox(const TPoint3DArray& pBottoms, const TPoint3DArray& pTops)
{
    Check(pBottoms.size() >= 4 && pTops.size() >= 4);
    std::array<TVec3, 4> b = {pBottoms[0], pBottoms[1], pBottoms[2], pBottoms[3]};
    std::array<TVec3, 4> t = {pTops[0], pTops[1], pTops[2], pTops[3]};
    const TVec3 up = t[0] - b[0];
    // Reverses a ring whose normal points against up, so both end up counterclockwise as seen from
    // the top. Sides join corner i to corner i, so both rings must list their corners in matching
    // order and be reversed together.
    auto reverseAgainstUp = [&](std::array<TVec3, 4>& r) {
        if (LA::Dot(LA::Cross(r[1] - r[0], r[2] - r[0]), up) < 0) {
            std::swap(r[0], r[3]);
            std::swap(r[1], r[2]);
        }
    };
    reverseAgainstUp(t);
    reverseAgainstUp(b);
    auto m = std::make_unique<TMesh>();
    m->Add(b[3], b[2], b[1], b[0]);
    m->Add(t[0], t[1], t[2], t[3]);
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        m->Add(b[size_t(i)], b[size_t(j)], t[size_t(j)], t[size_t(i)]);
    }
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenBox(const TPoint3DArray& pBottoms, const TVec3& startPos,
                                              const TVec3& endPos)
{
    const TVec3 v = endPos - startPos;
    TPoint3DArray tops;
    // At most four points are copied; with fewer, the size check in the called GenBox throws.
    for (size_t i = 0; i < std::min<size_t>(pBottoms.size(), 4); ++i)
        tops.push_back(pBottoms[i] + v);
    return GenBox(pBottoms, tops);
}

std::unique_ptr<TMesh> TMeshGenerator::GenCylinder(const TVec3& Center, double R, double Height, int32_t slides)
{
    Check(Height > 0);
    const int32_t s = std::max(slides, 0);
    auto m = std::make_unique<TMesh>();
    double theta = 0;
    for (int32_t i = 0; i < s; ++i) {
        m->AddVertex(Center + TVec3(R * std::cos(theta), R * std::sin(theta), 0));
        theta += 2 * M_PI / s;
    }
    for (int32_t i = 0; i < s; ++i) {
        const TVec3 p = m->Vertex[size_t(i)].Pos;
        m->AddVertex(p + TVec3(0, 0, Height));
    }
    // The centres follow both rings: for s = 8 the bottom ring is 0 to 7, the top ring 8 to 15,
    // and the centres are 16 and 17. With no slides only these two vertices exist and no triangle
    // is made.
    m->AddVertex(Center);
    m->AddVertex(Center + TVec3(0, 0, Height));
    for (int32_t i = 0; i < s; ++i) {
        const int32_t j = (i + 1) % s;
        m->AddTriangle(2 * s, j, i);
        m->AddTriangle(2 * s + 1, s + i, s + j);
        m->AddTriangle(i, j, s + i);
        m->AddTriangle(j, s + j, s + i);
    }
    return m;
}

// The angle grows from the bottom's first corner, so both rings run counterclockwise from above as
// Gen expects. Fewer than three slides fail Gen's size check.
std::unique_ptr<TMesh> TMeshGenerator::GenPolyFrustum(const TVec3& Center, double BottomR, double TopR,
                                                      double Height, double angle, int32_t slides)
{
    TPoint3DArray bottoms, tops;
    double theta = angle;
    for (int32_t i = 0; i < slides; ++i) {
        const double c = std::cos(theta), s = std::sin(theta);
        bottoms.emplace_back(Center.X + BottomR * c, Center.Y + BottomR * s, Center.Z);
        tops.emplace_back(Center.X + TopR * c, Center.Y + TopR * s, Center.Z + Height);
        theta += 2 * M_PI / slides;
    }
    return Gen(bottoms, tops);
}

std::unique_ptr<TMesh> TMeshGenerator::GenCone(const TVec3& Center, double BottomR, double TopR, double Height,
                                               int32_t slides)
{
    return GenPolyFrustum(Center, BottomR, TopR, Height, 0, slides);
}

std::unique_ptr<TMesh> TMeshGenerator::GenSphere(const TVec3& CenterPos, double R, int32_t slides)
{
    // Fewer slices leave no ring between the poles.
    Check(slides >= 3);
    const int32_t s = slides;
    const double d = M_PI / s;
    auto m = std::make_unique<TMesh>();
    // Rings run from near the south pole upward, with e measured from +Z. For s = 4 they lie at
    // 135, 90 and 45 degrees, which makes s - 1 rings of s points.
    for (int32_t r = 0; r <= s - 2; ++r) {
        const double e = M_PI - d - r * d;
        double phi = 0;
        for (int32_t j = 0; j < s; ++j) {
            m->AddVertex(CenterPos + TVec3(R * std::sin(e) * std::cos(phi), R * std::sin(e) * std::sin(phi),
                                           R * std::cos(e)));
            phi += 2 * M_PI / s;
        }
    }
    for (int32_t r = 0; r <= s - 3; ++r)
        for (int32_t j = 0; j < s; ++j) {
            const int32_t k = (j + 1) % s;
            m->AddRect(r * s + j, r * s + k, (r + 1) * s + k, (r + 1) * s + j);
        }
    // The poles come after the rings, so that a ring vertex can be addressed as r*s + j. For s = 4
    // the poles are 12 and 13, and L = 8 is the first vertex of the top ring.
    m->AddVertex(CenterPos - TVec3(0, 0, R));
    m->AddVertex(CenterPos + TVec3(0, 0, R));
    const int32_t V = m->VertexCnt();
    const int32_t L = s * (s - 2);
    for (int32_t j = 0; j < s; ++j)
        m->AddTriangle((j + 1) % s, j, V - 2);
    for (int32_t j = 0; j < s; ++j)
        m->AddTriangle(L + j, L + (j + 1) % s, V - 1);
    return m;
}

std::unique_ptr<TMesh> TMeshGenerator::GenSphereWM(const TVec3& CenterPos, double Sagitta, double R,
                                                   double Thickness, int32_t slides)
{
    Check(Sagitta < 2 * R);
    const int32_t s = std::max(slides, 0);
    auto m = std::make_unique<TMesh>();
    // Adds s rings from the start elevation up to one step below the pole. The sphere centre is
    // Sagitta - R above CenterPos whatever rho is, so both shells are concentric.
    auto rings = [&](double rho, double start) {
        double el = start;
        for (int32_t r = 0; r < s; ++r) {
            double phi = 0;
            for (int32_t j = 0; j < s; ++j) {
                m->AddVertex(CenterPos + TVec3(rho * std::cos(el) * std::cos(phi), rho * std::cos(el) * std::sin(phi),
                                               rho * std::sin(el) + Sagitta - R));
                phi += 2 * M_PI / s;
            }
            el += (M_PI / 2 - start) / s;
        }
    };
    // The start elevation puts the lowest ring at the height of CenterPos: for R = 5 and Sagitta =
    // 1 the sine is 0.8, so z = 4 + 1 - 5 = 0 and the ring radius is 3.
    rings(R, std::asin(clamp1((R - Sagitta) / R)));
    m->AddVertex(CenterPos + TVec3(0, 0, Sagitta));
    // The size of one shell, pole included, and so the index offset of the second. For s = 4 it is
    // 17, and h = 12 is the first vertex of the topmost ring.
    const int32_t C = m->VertexCnt();
    const int32_t h = s * (s - 1);
    for (int32_t r = 0; r + 1 < s; ++r)
        for (int32_t j = 0; j < s; ++j) {
            const int32_t k = (j + 1) % s;
            m->AddRect(r * s + j, r * s + k, (r + 1) * s + k, (r + 1) * s + j);
        }
    for (int32_t j = 0; j < s; ++j)
        m->AddTriangle(h + j, h + (j + 1) % s, C - 1);
    const double R2 = R - Thickness;
    rings(R2, std::asin(clamp1((R - Sagitta) / R2)));
    m->AddVertex(CenterPos + TVec3(0, 0, Sagitta - Thickness));
    for (int32_t r = 0; r + 1 < s; ++r)
        for (int32_t j = 0; j < s; ++j) {
            const int32_t k = (j + 1) % s;
            // The order is reversed compared with the outer shell, because the inner surface faces
            // the hollow.
            m->AddRect(C + (r + 1) * s + j, C + (r + 1) * s + k, C + r * s + k, C + r * s + j);
        }
    for (int32_t j = 0; j < s; ++j)
        m->AddTriangle(2 * C - 1, C + h + (j + 1) % s, C + h + j);
    for (int32_t j = 0; j < s; ++j) {
        const int32_t k = (j + 1) % s;
        // A flat rim joins the lowest rings of the two shells and closes the solid.
        m->AddRect(C + j, C + k, k, j);
    }
    return m;
}

// ---------------------------------------------------------------- hole graph

void THoleGraph::ClearAll()
{
    // The vectors are kept larger than their contents, so FPointCnt and HoleCnt, not the vector
    // sizes, tell how much is in use.
    FPointCapacity = 64;
    FHoleCapacity = 16;
    FHoleRec.assign(size_t(FPointCapacity), THoleRec());
    FStartId.assign(size_t(FHoleCapacity), 0);
    HolePos.assign(size_t(FHoleCapacity), TVec2());
    HoleCnt = 0;
    FPointCnt = 0;
}

// Appends the corners as a circular doubly linked list of indices into FHoleRec, then looks up a
// point inside. Indices are used because the vector moves when it grows.
void THoleGraph::AddHole(const TPoint2DArray& Pos)
{
    // An empty ring has no corner to start from.
    Check(!Pos.empty() && Pos.size() < size_t(std::numeric_limits<int32_t>::max() / 4) - size_t(FPointCnt));
    const int32_t n = int32_t(Pos.size());
    const int32_t p = FPointCnt;
    FPointCnt = p + n;
    if (FPointCnt >= FPointCapacity) {
        FPointCapacity = 2 * FPointCnt;
        FHoleRec.resize(size_t(FPointCapacity));
    }
    for (int32_t i = 0; i < n; ++i) {
        THoleRec& r = FHoleRec[size_t(p + i)];
        r.Pos = Pos[size_t(i)];
        r.HoleID = HoleCnt;
        r.Classified = false;
        // With p = 4 and n = 3 the links run 4, 5, 6 and back to 4. Writing PreNb of the next
        // record at the same time keeps both directions consistent.
        r.NextNb = p + (i + 1) % n;
        FHoleRec[size_t(r.NextNb)].PreNb = p + i;
    }
    ++HoleCnt;
    if (HoleCnt >= FHoleCapacity) {
        FHoleCapacity = 2 * HoleCnt;
        HolePos.resize(size_t(FHoleCapacity));
        FStartId.resize(size_t(FHoleCapacity));
    }
    FStartId[size_t(HoleCnt - 1)] = p;
    FindInsidePoint(HoleCnt - 1, p + n - 1);
}

TPoint2DArray THoleGraph::RingOf(int32_t Hole) const
{
    TPoint2DArray ring;
    const int32_t s = FStartId[size_t(Hole)];
    int32_t b = s;
    do {
        ring.push_back(FHoleRec[size_t(b)].Pos);
        b = FHoleRec[size_t(b)].NextNb;
    } while (b != s && ring.size() <= size_t(FPointCnt));
    return ring;
}

// Counts the edges crossed by a ray from p toward +x; an odd number means inside. Comparing the
// two ends with > skips horizontal edges, so the division by v.Y - u.Y cannot be by zero.
bool THoleGraph::InsideRing(int32_t Start, const TVec2& p) const
{
    bool in = false;
    int32_t a = Start;
    int32_t guard = 0;
    do {
        const TVec2& u = FHoleRec[size_t(a)].Pos;
        const int32_t nb = FHoleRec[size_t(a)].NextNb;
        const TVec2& v = FHoleRec[size_t(nb)].Pos;
        if ((u.Y > p.Y) != (v.Y > p.Y) && p.X < u.X + (p.Y - u.Y) * (v.X - u.X) / (v.Y - u.Y))
            in = !in;
        a = nb;
    } while (a != Start && ++guard <= FPointCnt);
    return in;
}

// Looks for a left turn and tests the centroid of that corner with its two neighbours. For the
// square (0,0), (3,0), (3,3), (0,3) starting at (0,3), the turn is 9 and the centroid (1, 2) is
// accepted. A convex ring running clockwise has no left turn and ends in the failing Check.
void THoleGraph::FindInsidePoint(int32_t Hole, int32_t Start)
{
    int32_t b = Start;
    int32_t guard = 0;
    do {
        const THoleRec& rb = FHoleRec[size_t(b)];
        const TVec2& d = FHoleRec[size_t(rb.PreNb)].Pos;
        const TVec2& c = FHoleRec[size_t(rb.NextNb)].Pos;
        if (turn(d, rb.Pos, c) > 0) {
            // The centroid of a convex corner lies outside a ring that folds
            // back over that corner; then the next corner is tried.
            const TVec2 g((d.X + rb.Pos.X + c.X) / 3, (d.Y + rb.Pos.Y + c.Y) / 3);
            if (InsideRing(Start, g)) {
                HolePos[size_t(Hole)] = g;
                return;
            }
        }
        b = rb.NextNb;
    } while (FHoleRec[size_t(b)].NextNb != Start && ++guard <= FPointCnt);
    Check(false);
}

// Gives the whole ring one hole number and makes Start its entry. It must run after the links of
// the ring are closed, since it follows NextNb.
void THoleGraph::Renumber(int32_t Start, int32_t Hole)
{
    int32_t a = Start;
    int32_t guard = 0;
    do {
        FHoleRec[size_t(a)].HoleID = Hole;
        FHoleRec[size_t(a)].Classified = true;
        a = FHoleRec[size_t(a)].NextNb;
    } while (a != Start && ++guard <= FPointCnt);
    FStartId[size_t(Hole)] = Start;
}

void THoleGraph::Devide(double X)
{
    // The count is fixed beforehand because Split appends new holes and already handles them
    // itself by recursion.
    const int32_t count = HoleCnt;
    for (int32_t i = 0; i < count; ++i)
        Split(FStartId[size_t(i)], X);
    // Cutting changes the rings without touching HolePos, so the inside points are found again
    // once the cutting is finished.
    for (int32_t h = 0; h < HoleCnt; ++h)
        FindInsidePoint(h, FStartId[size_t(h)]);
}

// Cuts one ring along the line x = X by joining two neighbouring crossings with a pair of
// coincident edges, then repeats on both parts until no crossing can start a cut.
void THoleGraph::Split(int32_t Start, double X)
{
    auto pos = [&](int32_t id) -> const TVec2& { return FHoleRec[size_t(id)].Pos; };
    auto next = [&](int32_t id) { return FHoleRec[size_t(id)].NextNb; };
    auto pre = [&](int32_t id) { return FHoleRec[size_t(id)].PreNb; };
    auto onLine = [&](int32_t id) { return std::fabs(pos(id).X - X) <= kEps; };

    std::vector<TIntersec> cross;
    int32_t a = Start;
    int32_t guard = 0;
    do {
        const int32_t nx = next(a);
        const TVec2 &pa = pos(a), &pn = pos(nx);
        TIntersec it;
        bool found = true;
        if ((pa.X < X - kEps && pn.X > X + kEps) || (pa.X > X + kEps && pn.X < X - kEps)) {
            it.i = a;
            it.j = nx;
            it.Pos = TVec2(X, pa.Y + (X - pa.X) * (pn.Y - pa.Y) / (pn.X - pa.X));
            it.OverlapId = -1;
        } else if (!onLine(a) && onLine(nx)) {
            it.i = a;
            it.j = next(nx);
            it.Pos = pn;
            it.OverlapId = nx;
        } else if (onLine(a) && !onLine(nx) && onLine(pre(a))) {
            it.i = pre(a);
            it.j = nx;
            it.Pos = pa;
            it.OverlapId = a;
        } else {
            found = false;
        }
        if (found) {
            const TVec2 toJ = pos(it.j) - it.Pos, toI = pos(it.i) - it.Pos;
            const double b = std::atan2(toJ.Y, toJ.X);
            const double a2 = std::atan2(toI.Y, toI.X);
            auto reduce = [](double v) {
                v = std::fmod(v, 2 * M_PI);
                return v < 0 ? v + 2 * M_PI : v;
            };
            // c is the angle from the outgoing edge to straight down. For a counterclockwise ring
            // the interior lies between the outgoing and incoming edges, so a cut may start only
            // when down falls strictly between them. In the square (0,0), (4,0), (4,4), (0,4) with
            // X = 2, the top crossing has c = pi/2 below pi and qualifies; the bottom one has
            // 3*pi/2 and does not.
            const double c = reduce(-M_PI / 2 - b);
            it.Startable = c > kEps && c < 2 * M_PI - kEps && c < reduce(a2 - b) - kEps;
            cross.push_back(it);
        }
        a = nx;
    } while (a != Start && ++guard <= FPointCnt);
    if (cross.size() < 2)
        return;
    // Sorted from top to bottom, so the crossing after a startable one is the next met going down.
    // Crossings within the tolerance keep their ring order.
    std::stable_sort(cross.begin(), cross.end(),
                     [](const TIntersec& l, const TIntersec& r) { return l.Pos.Y > r.Pos.Y + kEps; });
    size_t k = 0;
    while (k + 1 < cross.size() && !cross[k].Startable)
        ++k;
    if (k + 1 >= cross.size())
        return;
    const TIntersec P = cross[k], Q = cross[k + 1];

    // Up to four records are added below, so the space is made first; the links then work on
    // indices that stay valid.
    if (FPointCapacity < FPointCnt + 4) {
        FPointCapacity += FPointCnt + 4;
        FHoleRec.resize(size_t(FPointCapacity));
    }
    if (FHoleCapacity < HoleCnt + 1) {
        FHoleCapacity += HoleCnt + 1;
        HolePos.resize(size_t(FHoleCapacity));
        FStartId.resize(size_t(FHoleCapacity));
    }
    const int32_t F = FPointCnt;
    const int32_t oldHole = FHoleRec[size_t(Start)].HoleID;
    auto link = [&](int32_t from, int32_t to) {
        FHoleRec[size_t(from)].NextNb = to;
        FHoleRec[size_t(to)].PreNb = from;
    };
    auto make = [&](int32_t id, const TVec2& p) {
        THoleRec& r = FHoleRec[size_t(id)];
        r = THoleRec();
        r.Pos = p;
        r.PreNb = -1;
        r.HoleID = oldHole;
    };
    const bool pAtPoint = P.OverlapId >= 0, qAtPoint = Q.OverlapId >= 0;
    int32_t used, second;
    if (!pAtPoint) {
        // P needs two copies, one for each new ring. When P is an existing corner, that corner
        // serves the second ring and only one copy is made.
        make(F, P.Pos);
        make(F + 1, P.Pos);
        link(P.i, F);
        link(F + 1, P.j);
    } else {
        make(F, P.Pos);
        // The predecessor is read here while the corner still has its old link; a later link call
        // gives the corner a new one.
        link(pre(P.OverlapId), F);
    }
    if (!pAtPoint && !qAtPoint) {
        make(F + 2, Q.Pos);
        make(F + 3, Q.Pos);
        // The square cut at X = 2 gives F as (4,4), (2,4), (2,0), (4,0) and the second ring as
        // (0,0), (2,0), (2,4), (0,4). Both stay counterclockwise, which FindInsidePoint and the
        // next Split depend on.
        link(F, F + 2);
        link(F + 2, Q.j);
        link(Q.i, F + 3);
        link(F + 3, F + 1);
        used = 4;
        second = F + 1;
    } else if (pAtPoint && !qAtPoint) {
        make(F + 1, Q.Pos);
        make(F + 2, Q.Pos);
        link(F, F + 1);
        link(F + 1, Q.j);
        link(Q.i, F + 2);
        link(F + 2, P.OverlapId);
        used = 3;
        second = F + 2;
    } else if (!pAtPoint && qAtPoint) {
        const int32_t W = Q.OverlapId;
        make(F + 2, Q.Pos);
        // The successor of W has to be read before W is linked to F + 1, which overwrites it.
        link(F + 2, next(W));
        link(F, F + 2);
        link(W, F + 1);
        used = 3;
        second = F + 1;
    } else {
        const int32_t W = Q.OverlapId;
        make(F + 1, Q.Pos);
        // The same order holds here: F + 1 takes over the successor of W before W is joined to the
        // corner at P.
        link(F + 1, next(W));
        link(F, F + 1);
        link(W, P.OverlapId);
        used = 2;
        second = W;
    }
    FPointCnt += used;
    const int32_t newHole = HoleCnt;
    ++HoleCnt;
    Renumber(second, newHole);
    // The ring through F keeps the old number, so the hole numbers already handed out stay in use;
    // the other ring becomes the newest hole.
    Renumber(F, oldHole);
    // The two rings share no records, so cutting one leaves F valid as a start in the other.
    Split(second, X);
    Split(F, X);
}

}  // namespace Mesh
