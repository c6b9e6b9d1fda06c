// The only source that sees CGAL: a constrained Delaunay triangulation on the
// exact-predicates kernel. With Exact_predicates_tag crossing constraints are
// split at a computed point instead of being refused.
#include "NewTri64.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/spatial_sort.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_2;

// In triangulateIndexed the number refers to the caller's array. TriangulateRobust overwrites it
// with a running vertex number before it reads the triangles.
struct TVertexInfo {
    int32_t Id = -1;  // 0-based input number; -1 for a point made at a crossing
};
// Set only by markOutside once all constraints are in, because inserting changes the faces and
// with them their marks.
struct TFaceInfo {
    bool Outside = false;
};

using Vb = CGAL::Triangulation_vertex_base_with_info_2<TVertexInfo, K>;
using Fb = CGAL::Triangulation_face_base_with_info_2<TFaceInfo, K, CGAL::Constrained_triangulation_face_base_2<K>>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using VH = CDT::Vertex_handle;
using FH = CDT::Face_handle;

// Beyond this the products inside the predicates and the crossing points
// could overflow a double.
constexpr double kMaxCoord = 1e50;

// Keeps NaN and infinities out of the triangulation. A NaN would also differ from itself in
// TFirstPoint, so its copies would not be found.
bool validPoint(double x, double y)
{
    return std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= kMaxCoord && std::fabs(y) <= kMaxCoord;
}

// The memory is uninitialised, and null comes back when malloc fails, so callers test the result
// before filling it.
template <class T>
T* allocArray(size_t n)
{
    // Never null for count 0, so every returned array goes back through DoFree.
    return static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)));
}

// The first of equal points, by exact coordinates, open addressing on the
// points' numbers: every end of a chained outline comes twice, and a node
// per point would cost more than the lookup.
class TFirstPoint {
public:
    // Keeps a reference to the vector, which must outlive this object and stay unchanged while
    // numbers are looked up.
    explicit TFirstPoint(const std::vector<Point>& pts) : FPts(pts)
    {
        size_t cap = 16;
        // A power of two lets a mask replace the modulo. At least twice the point count keeps the
        // table half empty, so every probe ends at a free slot: 20 points need 40 and get 64.
        while (cap < 2 * pts.size())
            cap *= 2;
        FSlot.assign(cap, -1);
    }
    // The number of the first point filed equal to point i; i when none.
    int32_t operator()(int32_t i)
    {
        const Point& p = FPts[size_t(i)];
        const size_t mask = FSlot.size() - 1;
        // Linear probing that wraps at the table's end. Nothing is ever removed, so the first free
        // slot proves that no equal point was filed.
        for (size_t k = size_t(hash(p)) & mask;; k = (k + 1) & mask) {
            if (FSlot[k] < 0) {
                FSlot[k] = i;
                return i;
            }
            const Point& q = FPts[size_t(FSlot[k])];
            if (q.x() == p.x() && q.y() == p.y())
                return FSlot[k];
        }
    }

private:
    static uint64_t hash(const Point& p)
    {
        // +0.0 and -0.0 are one point
        const double x = p.x() == 0 ? 0.0 : p.x(), y = p.y() == 0 ? 0.0 : p.y();
        uint64_t a, b;
        std::memcpy(&a, &x, sizeof a);
        std::memcpy(&b, &y, sizeof b);
        // The multiplication makes the two coordinates count differently. With a bare exclusive
        // or, all points with x equal to y would hash to 0.
        uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b;
        // The slot comes from the low bits, but coordinates such as 1.0 have only zeros there. The
        // shifts bring the high bits down; without them, whole-number coordinates would crowd into
        // a few slots.
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h;
    }
    const std::vector<Point>& FPts;
    std::vector<int32_t> FSlot;
};

// Inserts the points in spatial order; a repeated point keeps the smallest
// number among its copies.
void insertPoints(CDT& cdt, const std::vector<Point>& pts, std::vector<VH>& handles, bool repeats = false)
{
    std::vector<size_t> order(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        order[i] = i;
    using Pmap = CGAL::Pointer_property_map<Point>::const_type;
    using Traits = CGAL::Spatial_sort_traits_adapter_2<K, Pmap>;
    // Only the numbers are sorted. The points stay in place, so handles can still be indexed by
    // input number.
    CGAL::spatial_sort(order.begin(), order.end(), Traits(CGAL::make_property_map(pts)));
    handles.assign(pts.size(), VH());
    FH hint;
    // A point met again gets its vertex without a search: inserting it would
    // find the same vertex and leave the triangulation as it is.
    std::vector<Point> none;
    // Without repeats the table is built over the empty vector and costs just its 16 slots.
    TFirstPoint first(repeats ? pts : none);
    for (const size_t i : order) {
        VH v;
        if (repeats) {
            // This is the copy met first in spatial order, not the one with the smallest number.
            // If it is not i itself, it was visited earlier and its handle is already set.
            const size_t f = size_t(first(int32_t(i)));
            if (f == i)
                handles[f] = cdt.insert(pts[i], hint);
            v = handles[f];
        } else
            v = cdt.insert(pts[i], hint);
        // Copies share one vertex, so the smallest number has to be worked out here: if equal
        // points 5 and 2 come in that order, Id goes from 5 to 2.
        if (v->info().Id < 0 || int32_t(i) < v->info().Id)
            v->info().Id = int32_t(i);
        handles[i] = v;
        // The next point in spatial order is usually near, so starting the search at this vertex
        // keeps the walk short.
        hint = v->face();
    }
}

// Floods from start over every edge that is not a constraint. It needs a two-dimensional
// triangulation with all constraints inserted. A gap in an outline lets the flood through to the
// other side.
void markOutside(FH start)
{
    if (start->info().Outside)
        return;
    std::vector<FH> stack{start};
    start->info().Outside = true;
    while (!stack.empty()) {
        const FH f = stack.back();
        stack.pop_back();
        for (int i = 0; i < 3; ++i) {
            // Edge i lies opposite vertex i and is the one shared with neighbor(i), so the test
            // and the step concern the same edge.
            if (f->is_constrained(i))
                continue;
            const FH n = f->neighbor(i);
            // Marking a face when it is pushed, not when it is popped, puts each face on the stack
            // at most once.
            if (!n->info().Outside) {
                n->info().Outside = true;
                stack.push_back(n);
            }
        }
    }
}

struct TIndexedOut {
    int32_t* PointCnt;
    TTriPoint2D** Points;
    int32_t* TriCnt;
    int32_t** Tris;

    bool valid() const { return PointCnt && Points && TriCnt && Tris; }
    // Empty arrays: the answer of every refused or failed call.
    void empty()
    {
        // Both pointers must be null or come from allocArray here, since whatever they hold is
        // freed.
        std::free(*Points);
        std::free(*Tris);
        *PointCnt = 0;
        *TriCnt = 0;
        *Points = allocArray<TTriPoint2D>(0);
        *Tris = allocArray<int32_t>(0);
    }
};

// Segment ends are 1-based, so 0 is refused, and with no points any segment is refused.
bool validIndexedInput(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs)
{
    if (PointCnt < 0 || SegCnt < 0 || (PointCnt > 0 && !Points) || (SegCnt > 0 && !Segs))
        return false;
    for (int32_t i = 0; i < PointCnt; ++i)
        if (!validPoint(Points[i].X, Points[i].Y))
            return false;
    // Counted in 64 bits because twice a large SegCnt overflows 32 bits: 1,500,000,000 segments
    // have 3,000,000,000 ends.
    for (int64_t i = 0; i < 2 * int64_t(SegCnt); ++i)
        if (Segs[i] < 1 || Segs[i] > PointCnt)
            return false;
    return true;
}

// The shared body of Triangluate and TriangulateWithHole.
int32_t triangulateIndexed(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs,
                           bool limitToDomain, int32_t HoleCnt, const TTriPoint2D* Holes, TIndexedOut out)
{
    if (!out.valid())
        return 0;
    *out.Points = nullptr;
    *out.Tris = nullptr;
    // The pointers were set to null just before, so the caller's old values are not freed. From
    // here on every early return leaves empty arrays behind.
    out.empty();
    if (!validIndexedInput(PointCnt, Points, SegCnt, Segs) || HoleCnt < 0 || (HoleCnt > 0 && !Holes))
        return 0;
    for (int32_t i = 0; i < HoleCnt; ++i)
        if (!validPoint(Holes[i].X, Holes[i].Y))
            return 0;
    if (!*out.Points || !*out.Tris)
        return 0;
    try {
        CDT cdt;
        std::vector<Point> pts;
        pts.reserve(size_t(PointCnt));
        for (int32_t i = 0; i < PointCnt; ++i)
            pts.emplace_back(Points[i].X, Points[i].Y);
        std::vector<VH> handles;
        insertPoints(cdt, pts, handles);
        for (int32_t s = 0; s < SegCnt; ++s) {
            const VH a = handles[size_t(Segs[2 * s] - 1)];
            const VH b = handles[size_t(Segs[2 * s + 1] - 1)];
            // A segment whose ends share a vertex, through the same number or equal points, has no
            // direction and cannot be a constraint.
            if (a != b)
                cdt.insert_constraint(a, b);
        }
        // Points that all lie on one line give no triangles, so there is nothing to flood.
        if (limitToDomain && cdt.dimension() == 2) {
            // This flood stops at the outermost constraints. A ring inside them stays filled
            // unless a hole point starts another flood within it.
            markOutside(cdt.infinite_face());
            for (int32_t i = 0; i < HoleCnt; ++i) {
                const FH f = cdt.locate(Point(Holes[i].X, Holes[i].Y));
                if (f != FH())
                    markOutside(f);
            }
        }

        // Points made at crossings follow the inputs.
        std::vector<Point> added;
        // Vertices without a number arose at crossings. For a square's 4 corners with both
        // diagonals as segments, the crossing gets Id 4 and appears as point 5 in the triangles.
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
            if (v->info().Id < 0) {
                v->info().Id = PointCnt + int32_t(added.size());
                added.push_back(v->point());
            }
        size_t triCnt = 0;
        if (cdt.dimension() == 2)
            for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
                triCnt += !(limitToDomain && f->info().Outside);
        const size_t pointTotal = size_t(PointCnt) + added.size();
        if (pointTotal > size_t(std::numeric_limits<int32_t>::max()) ||
            3 * triCnt > size_t(std::numeric_limits<int32_t>::max()))
            return 0;

        // Built in locals first, so a failed allocation leaves the caller with the empty arrays
        // already in place.
        TTriPoint2D* op = allocArray<TTriPoint2D>(pointTotal);
        int32_t* ot = allocArray<int32_t>(3 * triCnt);
        if (!op || !ot) {
            std::free(op);
            std::free(ot);
            return 0;
        }
        // All input points are copied in their order, even repeated and unused ones, so the
        // caller's numbers remain valid in the output.
        std::copy(Points, Points + PointCnt, op);
        for (size_t i = 0; i < added.size(); ++i)
            op[size_t(PointCnt) + i] = TTriPoint2D{added[i].x(), added[i].y()};
        size_t k = 0;
        if (cdt.dimension() == 2)
            for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
                if (limitToDomain && f->info().Outside)
                    continue;
                for (int c = 0; c < 3; ++c)
                    ot[k++] = f->vertex(c)->info().Id + 1;
            }
        std::free(*out.Points);
        std::free(*out.Tris);
        *out.Points = op;
        *out.Tris = ot;
        *out.PointCnt = int32_t(pointTotal);
        *out.TriCnt = int32_t(triCnt);
        // A result of 0 can still come with points: three points on one line give 3 points and 0
        // triangles.
        return triCnt > 0 ? 1 : 0;
    } catch (...) {
        out.empty();
        return 0;
    }
}

} // namespace

extern "C" {

// The unnamed parameter is ignored. Segments only force edges here; the triangles cover the whole
// convex hull of the points, inside and outside any outline.
int32_t Triangluate(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs, int32_t,
                    int32_t* OutPointCnt, TTriPoint2D** OutPoints, int32_t* OutTriCnt, int32_t** OutTris)
{
    return triangulateIndexed(PointCnt, Points, SegCnt, Segs, false, 0, nullptr,
                              TIndexedOut{OutPointCnt, OutPoints, OutTriCnt, OutTris});
}

// Drops the triangles reachable from outside without crossing a segment, even when HoleCnt is 0,
// and likewise those reachable from each hole point.
int32_t TriangulateWithHole(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs,
                            int32_t HoleCnt, const TTriPoint2D* Holes, int32_t* OutPointCnt, TTriPoint2D** OutPoints,
                            int32_t* OutTriCnt, int32_t** OutTris)
{
    return triangulateIndexed(PointCnt, Points, SegCnt, Segs, true, HoleCnt, Holes,
                              TIndexedOut{OutPointCnt, OutPoints, OutTriCnt, OutTris});
}

// Covers the convex hull of all segment ends and returns corner coordinates instead of point
// numbers. Three segments closing a triangle have 6 ends, which become 3 vertices and 1 triangle.
int32_t TriangulateRobust(int32_t SegCnt, const TTriSegment2D* Segs, int32_t* OutTriCnt, TTriTriangle2D** OutTris)
{
    if (!OutTriCnt || !OutTris)
        return 0;
    *OutTriCnt = 0;
    *OutTris = allocArray<TTriTriangle2D>(0);
    // Both ends of every segment are numbered in 32 bits, hence the limit on twice the count.
    if (SegCnt < 0 || (SegCnt > 0 && !Segs) || !*OutTris || int64_t(SegCnt) * 2 > std::numeric_limits<int32_t>::max())
        return 0;
    for (int32_t i = 0; i < SegCnt; ++i)
        if (!validPoint(Segs[i].P1.X, Segs[i].P1.Y) || !validPoint(Segs[i].P2.X, Segs[i].P2.Y))
            return 0;
    try {
        // The triangles are noted as vertex numbers and the triangulation
        // given back before the array of corners is made, so the two never
        // hold memory at the same time.
        std::vector<Point> corners;  // of vertex k
        std::vector<int32_t> tris;   // three vertex numbers a triangle
        {
            CDT cdt;
            {
                std::vector<VH> handles;
                {
                    std::vector<Point> pts;
                    pts.reserve(2 * size_t(SegCnt));
                    for (int32_t i = 0; i < SegCnt; ++i) {
                        pts.emplace_back(Segs[i].P1.X, Segs[i].P1.Y);
                        pts.emplace_back(Segs[i].P2.X, Segs[i].P2.Y);
                    }
                    // every end of a chained outline comes twice
                    insertPoints(cdt, pts, handles, true);
                }
                for (int32_t i = 0; i < SegCnt; ++i)
                    if (handles[2 * size_t(i)] != handles[2 * size_t(i) + 1])
                        cdt.insert_constraint(handles[2 * size_t(i)], handles[2 * size_t(i) + 1]);
            }
            if (cdt.dimension() < 2)
                return 0;
            const size_t triCnt = cdt.number_of_faces();
            if (triCnt > size_t(std::numeric_limits<int32_t>::max()) / 3)
                return 0;
            corners.reserve(cdt.number_of_vertices());
            for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
                // Replaces the input numbers, which have gaps where ends repeat, with the vertex's
                // index in corners. Crossing points get theirs the same way.
                v->info().Id = int32_t(corners.size());
                corners.push_back(v->point());
            }
            tris.reserve(3 * triCnt);
            for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
                for (int c = 0; c < 3; ++c)
                    tris.push_back(f->vertex(c)->info().Id);
        }
        const size_t triCnt = tris.size() / 3;
        TTriTriangle2D* out = allocArray<TTriTriangle2D>(triCnt);
        if (!out)
            return 0;
        const auto at = [&](size_t k) { return TTriPoint2D{corners[size_t(tris[k])].x(), corners[size_t(tris[k])].y()}; };
        for (size_t k = 0; k < triCnt; ++k)
            out[k] = TTriTriangle2D{at(3 * k), at(3 * k + 1), at(3 * k + 2)};
        // The empty array is given up only now, so any earlier return or exception leaves the
        // caller a valid one to release.
        std::free(*OutTris);
        *OutTris = out;
        *OutTriCnt = int32_t(triCnt);
        return triCnt > 0 ? 1 : 0;
    } catch (...) {
        *OutTriCnt = 0;
        return 0;
    }
}

// Takes the arrays returned by the three functions above, once each. They come from malloc, so
// delete would not match; null is accepted.
void DoFree(void* P)
{
    std::free(P);
}
}
