// A floor of 10,000 building-services elements turned into closed meshes by
// the generator: 6,000 round pipes (16-point circle), 1,500 elbows, 1,500
// rectangular ducts, 800 walls with two openings and 200 boards with one.
// Beside it CGAL builds the same pipes, ducts and slabs as Surface_mesh:
// regular prisms placed by a transform, hexahedra, and the slabs' constrained
// Delaunay faces with holes extruded. Elbows have no CGAL counterpart here
// and are timed alone.
#include "MeshGenerator.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/extrude.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Polygon_mesh_processing/transform.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/boost/graph/generators.h>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cmath>
#include <random>
#include <vector>

namespace {

using Mesh::TMesh;
using Mesh::TMeshGenerator;

// The axis runs from a to b and r is the radius of the section. The two ends must differ:
// frameAlong divides by their distance, which floorPlan keeps at 1 or more.
struct TPipe {
    TVec3 a, b;
    double r;
};
// The arc runs about c from s to e. r is the radius of the tube's section, not of the bend, which
// is the distance from c to s.
struct TElbow {
    TVec3 c, s, e;
    double r;
};
// A duct, a wall or a board: a slab from a bottom edge, a height and a thickness.
struct TSlab {
    TVec3 sb, eb;
    // For ducts and walls h rises along Z and t lies across the edge, half to either side. For
    // boards h runs along Y and t goes down from the edge's level.
    double h, t;
    // Runs in parallel with holes: holes[k] is an outline relative to holeCentres[k]. The CGAL
    // builders index both with one k, so the two must have the same length.
    TPoint3DArray holeCentres;
    TPoint2DArrayArray holes;
};

struct TFloor {
    std::vector<TPipe> pipes;
    std::vector<TElbow> elbows;
    std::vector<TSlab> ducts, walls, boards;
};

// Sixteen points counterclockwise from (r, 0), one each 22.5 degrees, the first not repeated at
// the end. cgalPipes asks for a prism of 16 sides as well; the two counts must change together, or
// the pipes' volumes no longer agree.
TPoint2DArray circle(double r)
{
    TPoint2DArray p;
    for (int i = 0; i < 16; ++i)
        p.emplace_back(r * std::cos(M_PI * i / 8), r * std::sin(M_PI * i / 8));
    return p;
}

// Takes half the width and half the height, so rect(0.5, 0.9) is an opening 1.0 wide and 1.8 high
// centred on the origin, counterclockwise.
TPoint2DArray rect(double hw, double hh)
{
    return {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
}

// The plan is built on the first call and kept, so both sides and the volume check work on the
// very same elements. CheckSameVolumes makes that first call, before anything is timed.
const TFloor& floorPlan()
{
    static const TFloor f = [] {
        TFloor f;
        // The fixed seed repeats the same floor on each run. All kinds draw from this one
        // generator in turn, so an added or dropped draw moves every element made after it.
        std::mt19937 rng(20261214);
        std::uniform_real_distribution<double> pos(0, 200), len(1, 6), ang(0, 2 * M_PI);
        // a small run: a tenth of each kind
        const int part = sidebyside::Sized(1, 10);
        // A horizontal unit vector, so an end point offset by l times it lies exactly l away.
        auto dir = [&] {
            const double a = ang(rng);
            return TVec3(std::cos(a), std::sin(a), 0);
        };
        for (int i = 0; i < 6000 / part; ++i) {
            // A direction is drawn for risers too, though they don't use it. The number of draws
            // per pipe stays the same, and changing the share of risers leaves the other pipes
            // where they were.
            const TVec3 a(pos(rng), pos(rng), 3), d = dir();
            const double l = len(rng);
            // One pipe in five is a riser.
            const TVec3 b = i % 5 == 0 ? TVec3(a.X, a.Y, a.Z + l) : TVec3(a.X + d.X * l, a.Y + d.Y * l, a.Z);
            // The radii cycle through 0.05, 0.15, 0.25 and 0.35.
            f.pipes.push_back({a, b, 0.05 + 0.1 * (i % 4)});
        }
        for (int i = 0; i < 1500 / part; ++i) {
            const TVec3 c(pos(rng), pos(rng), 3), d = dir();
            const double r = 0.5 + 0.1 * (i % 5);
            // The end is the start turned a quarter counterclockwise about c: (d.X, d.Y) becomes
            // (-d.Y, d.X). The tube's radius is at most 0.15 and the bend's at least 0.5, so the
            // tube never reaches the bend's centre.
            f.elbows.push_back({c, TVec3(c.X + r * d.X, c.Y + r * d.Y, c.Z), TVec3(c.X - r * d.Y, c.Y + r * d.X, c.Z),
                                0.05 + 0.05 * (i % 3)});
        }
        for (int i = 0; i < 1500 / part; ++i) {
            const TVec3 a(pos(rng), pos(rng), 2.8), d = dir();
            const double l = len(rng);
            // A duct is a solid slab 0.3 high and 0.4 to 0.7 thick. Its hole lists stay empty,
            // which lets ourWalls build it like a wall.
            f.ducts.push_back({a, TVec3(a.X + d.X * l, a.Y + d.Y * l, a.Z), 0.3, 0.4 + 0.1 * (i % 4), {}, {}});
        }
        for (int i = 0; i < 800 / part; ++i) {
            const TVec3 a(pos(rng), pos(rng), 0), d = dir();
            // Walls are at least 5 long, which leaves room for two openings that touch neither
            // each other nor the ends.
            const double l = 4 + len(rng);
            TSlab w{a, TVec3(a.X + d.X * l, a.Y + d.Y * l, 0), 3, 0.24, {}, {}};
            for (int k = 0; k < 2; ++k) {
                // The centres lie at a quarter and three quarters of the length. For l = 8 they
                // are 2 and 6, so the openings span 1.5 to 2.5 and 5.5 to 6.5; in height they go
                // from 0.3 to 2.1 of 3.
                const double x = l * (k + 0.5) / 2;
                w.holeCentres.push_back(TVec3(a.X + d.X * x, a.Y + d.Y * x, 1.2));
                w.holes.push_back(rect(0.5, 0.9));
            }
            f.walls.push_back(w);
        }
        for (int i = 0; i < 200 / part; ++i) {
            const TVec3 a(pos(rng), pos(rng), 3);
            // A plate of 4 by 3 with a 0.8 square hole in its middle, so its volume is (12 - 0.64)
            // * 0.12 = 1.3632.
            TSlab b{a, TVec3(a.X + 4, a.Y, a.Z), 3, 0.12, {TVec3(a.X + 2, a.Y + 1.5, a.Z)}, {rect(0.4, 0.4)}};
            f.boards.push_back(b);
        }
        return f;
    }();
    return f;
}

// Set for the check before timing: each side adds the volume of every
// solid it makes.
double* g_volume = nullptr;

// ---------------------------------------------------------------- ours

// The mesh's triangles, its volume added when asked.
int64_t counted(const std::unique_ptr<TMesh>& m)
{
    // While timing the pointer is null and this costs one test. The absolute value is taken per
    // solid, so a mesh with its faces turned inward can't cancel another one's volume.
    if (g_volume)
        *g_volume += std::abs(TMesh::Volume(m.get()));
    return m->TriangleCnt();
}

// The section is made anew for each pipe and the mesh is freed at the end of each statement, so
// the time covers both. The triangle sum gives the caller a result to hold on to.
int64_t ourPipes(const TFloor& f)
{
    int64_t tris = 0;
    for (const TPipe& p : f.pipes)
        tris += counted(TMeshGenerator::Gen(circle(p.r), p.a, p.b, true));
    return tris;
}

// CheckSameVolumes stops before this kind, so the elbows' volumes are not compared with anything.
int64_t ourElbows(const TFloor& f)
{
    int64_t tris = 0;
    for (const TElbow& e : f.elbows)
        tris += counted(TMeshGenerator::GenArcXY(circle(e.r), e.c, e.s, e.e, 0, true));
    return tris;
}

// Serves ducts and walls alike. The outline goes along the bottom edge from sb to eb and back
// along the top, h higher.
int64_t ourWalls(const std::vector<TSlab>& slabs)
{
    int64_t tris = 0;
    for (const TSlab& s : slabs)
        tris += counted(TMeshGenerator::GenWall(s.sb, s.eb, TVec3(s.eb.X, s.eb.Y, s.eb.Z + s.h),
                                                TVec3(s.sb.X, s.sb.Y, s.sb.Z + s.h), s.holeCentres, s.holes, s.t));
    return tris;
}

int64_t ourBoards(const TFloor& f)
{
    int64_t tris = 0;
    for (const TSlab& b : f.boards) {
        // The outline lies flat at the edge's level, counterclockwise seen from above, which fits
        // the upward normal passed with it.
        const TPoint3DArray outer = {b.sb, b.eb, TVec3(b.eb.X, b.eb.Y + b.h, b.eb.Z), TVec3(b.sb.X, b.sb.Y + b.h, b.sb.Z)};
        tris += counted(TMeshGenerator::GenBoard(TVec3(0, 0, 1), outer, b.holeCentres, b.holes, b.t));
    }
    return tris;
}

// ---------------------------------------------------------------- CGAL

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using Fb = CGAL::Triangulation_face_base_with_info_2<int, K, CGAL::Constrained_triangulation_face_base_2<K>>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb, Fb>,
                                                       CGAL::Exact_predicates_tag>;

// The solid's faces, its volume added when asked.
int64_t counted(const SM& sm)
{
    // PMP::volume needs a triangle mesh, so a copy is triangulated. Working on sm itself would
    // change the face count returned below.
    if (g_volume) {
        SM t(sm);
        PMP::triangulate_faces(t);
        *g_volume += std::abs(PMP::volume(t));
    }
    // These are faces of any shape, six for a duct's hexahedron, so the sum can't be compared with
    // the triangle counts of the other side.
    return int64_t(sm.number_of_faces());
}

// A unit frame (u, v, w) with w along d.
void frameAlong(const TVec3& d, TVec3& u, TVec3& v, TVec3& w)
{
    const double l = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
    w = TVec3(d.X / l, d.Y / l, d.Z / l);
    // The helper axis must not be parallel to w, or the cross product vanishes and the division by
    // ul fails. Z serves until d comes within about 26 degrees of it, then X does. A riser has w =
    // (0, 0, 1) and gets u = (0, -1, 0), v = (1, 0, 0).
    const TVec3 t = std::fabs(w.Z) < 0.9 ? TVec3(0, 0, 1) : TVec3(1, 0, 0);
    u = TVec3(t.Y * w.Z - t.Z * w.Y, t.Z * w.X - t.X * w.Z, t.X * w.Y - t.Y * w.X);
    const double ul = std::sqrt(u.X * u.X + u.Y * u.Y + u.Z * u.Z);
    u = TVec3(u.X / ul, u.Y / ul, u.Z / ul);
    // Needs no scaling: w and u are perpendicular unit vectors, so their cross product has length
    // 1.
    v = TVec3(w.Y * u.Z - w.Z * u.Y, w.Z * u.X - w.X * u.Z, w.X * u.Y - w.Y * u.X);
}

int64_t cgalPipes(const TFloor& f)
{
    int64_t faces = 0;
    for (const TPipe& p : f.pipes) {
        SM sm;
        const TVec3 d(p.b.X - p.a.X, p.b.Y - p.a.Y, p.b.Z - p.a.Z);
        const double l = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
        CGAL::make_regular_prism(16, sm, K::Point_3(0, 0, 0), l, p.r, true);
        TVec3 u, v, w;
        frameAlong(d, u, v, w);
        // The rows are given one after another, so u, v and w form the columns and p.a is the
        // shift. The frame is orthonormal, so the move is rigid and leaves the prism's volume as
        // it was.
        const K::Aff_transformation_3 tr(u.X, v.X, w.X, p.a.X, u.Y, v.Y, w.Y, p.a.Y, u.Z, v.Z, w.Z, p.a.Z);
        PMP::transform(tr, sm);
        faces += counted(sm);
    }
    return faces;
}

int64_t cgalDucts(const TFloor& f)
{
    int64_t faces = 0;
    for (const TSlab& s : f.ducts) {
        SM sm;
        TVec3 ex(s.eb.X - s.sb.X, s.eb.Y - s.sb.Y, 0);
        const double l = std::hypot(ex.X, ex.Y);
        ex = TVec3(ex.X / l, ex.Y / l, 0);
        // Already scaled to half the thickness, so side -1 and 1 in pt give the two faces: for t =
        // 0.4 they lie 0.2 to either side of the edge.
        const TVec3 ey(-ex.Y * s.t / 2, ex.X * s.t / 2, 0);
        auto pt = [&](const TVec3& p, double side, double up) {
            return K::Point_3(p.X + side * ey.X, p.Y + side * ey.Y, p.Z + up);
        };
        // make_hexahedron expects the upper ring to start above the fourth lower corner, not the
        // first. In another order the side faces would be twisted.
        CGAL::make_hexahedron(pt(s.sb, -1, 0), pt(s.eb, -1, 0), pt(s.eb, 1, 0), pt(s.sb, 1, 0), pt(s.sb, 1, s.h),
                              pt(s.sb, -1, s.h), pt(s.eb, -1, s.h), pt(s.eb, 1, s.h), sm);
        faces += counted(sm);
    }
    return faces;
}

// The outline and hole rings triangulated, the inside faces (odd nesting)
// placed in 3D by lift and extruded by depth.
template <class Lift>
int64_t cgalSlab(const TPoint2DArray& outer, const TPoint2DArrayArray& holes, Lift lift, const K::Vector_3& depth)
{
    CDT cdt;
    // All points go in first, then each is tied to the next; the modulo joins the last to the
    // first. Rings must therefore not repeat their first point. An empty ring adds nothing.
    auto ring = [&](const TPoint2DArray& r) {
        std::vector<CDT::Vertex_handle> v;
        for (const TVec2& p : r)
            v.push_back(cdt.insert(K::Point_2(p.X, p.Y)));
        for (size_t i = 0; i < v.size(); ++i)
            cdt.insert_constraint(v[i], v[(i + 1) % v.size()]);
    };
    ring(outer);
    for (const TPoint2DArray& h : holes)
        ring(h);
    // -1 means not visited yet. The infinite face is reset too, as the flood starts there, and
    // this has to wait until all rings are in, because insertion makes new faces.
    for (auto fh = cdt.all_faces_begin(); fh != cdt.all_faces_end(); ++fh)
        fh->info() = -1;
    // Nesting levels by flooding across constraints.
    std::vector<std::pair<CDT::Face_handle, int>> border{{cdt.infinite_face(), 0}};
    while (!border.empty()) {
        auto [start, level] = border.back();
        border.pop_back();
        // A region is queued once for each constrained edge it is reached through. A rectangle's
        // four sides queue its inside four times; the first entry floods it and the others end
        // here.
        if (start->info() != -1)
            continue;
        std::vector<CDT::Face_handle> stack{start};
        start->info() = level;
        while (!stack.empty()) {
            const auto fh = stack.back();
            stack.pop_back();
            for (int i = 0; i < 3; ++i) {
                const auto n = fh->neighbor(i);
                if (n->info() != -1)
                    continue;
                // Neighbour i and edge i both lie opposite vertex i. Crossing a constraint goes
                // one level deeper: 0 outside, 1 in the slab, 2 in a hole.
                if (fh->is_constrained(i)) {
                    border.emplace_back(n, level + 1);
                } else {
                    // Marked when pushed rather than when popped, so no face gets onto the stack
                    // twice.
                    n->info() = level;
                    stack.push_back(n);
                }
            }
        }
    }
    SM face;
    // The vertex info carries the index in the surface mesh, so this loop must finish before the
    // faces are added.
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
        v->info() = int(face.add_vertex(lift(v->point())));
    // Odd levels are material. A wall with two openings has 12 vertices and keeps 12 + 2 * 2 - 2 =
    // 14 triangles.
    for (auto fh = cdt.finite_faces_begin(); fh != cdt.finite_faces_end(); ++fh)
        if (fh->info() % 2 == 1)
            face.add_face(SM::Vertex_index(fh->vertex(0)->info()), SM::Vertex_index(fh->vertex(1)->info()),
                          SM::Vertex_index(fh->vertex(2)->info()));
    SM solid;
    PMP::extrude_mesh(face, solid, depth);
    return counted(solid);
}

int64_t cgalWalls(const TFloor& f)
{
    int64_t faces = 0;
    for (const TSlab& w : f.walls) {
        TVec3 ex(w.eb.X - w.sb.X, w.eb.Y - w.sb.Y, 0);
        const double l = std::hypot(ex.X, ex.Y);
        ex = TVec3(ex.X / l, ex.Y / l, 0);
        // A unit vector here, unlike the one in cgalDucts; the lift and the extrusion bring in the
        // thickness.
        const TVec3 ey(-ex.Y, ex.X, 0);
        TPoint2DArrayArray holes;
        for (size_t k = 0; k < w.holes.size(); ++k) {
            const TVec3& c = w.holeCentres[k];
            // Projects the centre onto the wall's direction, which gives back its distance from
            // sb. The height is taken from Z as it is and sb.Z is not read, so walls must stand at
            // Z = 0, as floorPlan makes them.
            const double x = (c.X - w.sb.X) * ex.X + (c.Y - w.sb.Y) * ex.Y;
            TPoint2DArray r;
            for (const TVec2& p : w.holes[k])
                r.emplace_back(x + p.X, c.Z + p.Y);
            holes.push_back(r);
        }
        // The face is set back by half the thickness and then extruded by all of it: for t = 0.24
        // from -0.12 to 0.12 about the edge.
        auto lift = [&](const K::Point_2& q) {
            return K::Point_3(w.sb.X + q.x() * ex.X - ey.X * w.t / 2, w.sb.Y + q.x() * ex.Y - ey.Y * w.t / 2, q.y());
        };
        faces += cgalSlab({{0, 0}, {l, 0}, {l, w.h}, {0, w.h}}, holes, lift,
                          K::Vector_3(ey.X * w.t, ey.Y * w.t, 0));
    }
    return faces;
}

int64_t cgalBoards(const TFloor& f)
{
    int64_t faces = 0;
    for (const TSlab& b : f.boards) {
        TPoint2DArrayArray holes;
        for (size_t k = 0; k < b.holes.size(); ++k) {
            TPoint2DArray r;
            // Relative to the corner sb, as the outline is: the hole spans 1.6 to 2.4 by 1.1 to
            // 1.9.
            for (const TVec2& p : b.holes[k])
                r.emplace_back(b.holeCentres[k].X - b.sb.X + p.X, b.holeCentres[k].Y - b.sb.Y + p.Y);
            holes.push_back(r);
        }
        auto lift = [&](const K::Point_2& q) { return K::Point_3(b.sb.X + q.x(), b.sb.Y + q.y(), b.sb.Z); };
        // The width 4 repeats the length of the edge in floorPlan and must change with it. The
        // depth points down, so a board at level 3 ends at 2.88.
        faces += cgalSlab({{0, 0}, {4, 0}, {4, b.h}, {0, b.h}}, holes, lift, K::Vector_3(0, 0, -b.t));
    }
    return faces;
}

// Both sides of the combined comparison count their elements with this, so their rates have the
// same base.
int64_t elementsWithoutElbows(const TFloor& f)
{
    return int64_t(f.pipes.size() + f.ducts.size() + f.walls.size() + f.boards.size());
}

void BM_FloorOurs(benchmark::State& state)
{
    const TFloor& f = floorPlan();
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ourPipes(f) + ourElbows(f) + ourWalls(f.ducts) + ourWalls(f.walls) + ourBoards(f));
        n += elementsWithoutElbows(f) + int64_t(f.elbows.size());
    }
    state.counters["elements/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

// Leaves the elbows out, so its rate can be set against BM_PipesDuctsSlabsCGAL; that of
// BM_FloorOurs can't.
void BM_PipesDuctsSlabsOurs(benchmark::State& state)
{
    const TFloor& f = floorPlan();
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ourPipes(f) + ourWalls(f.ducts) + ourWalls(f.walls) + ourBoards(f));
        n += elementsWithoutElbows(f);
    }
    state.counters["elements/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_PipesDuctsSlabsCGAL(benchmark::State& state)
{
    const TFloor& f = floorPlan();
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cgalPipes(f) + cgalDucts(f) + cgalWalls(f) + cgalBoards(f));
        n += elementsWithoutElbows(f);
    }
    state.counters["elements/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

// One kind's solids, ours or CGAL's (kind 4, the elbows, only ours).
int64_t RunKind(const TFloor& f, int kind, bool cgal)
{
    // The numbers are shared with counts in BM_Kind and names in CheckSameVolumes; a new kind must
    // take the same place in all three.
    switch (kind) {
    case 0:
        return cgal ? cgalPipes(f) : ourPipes(f);
    case 1:
        return cgal ? cgalDucts(f) : ourWalls(f.ducts);
    case 2:
        return cgal ? cgalWalls(f) : ourWalls(f.walls);
    case 3:
        return cgal ? cgalBoards(f) : ourBoards(f);
    default:
        return ourElbows(f);
    }
}

// Each kind alone, ours against CGAL's.
void BM_Kind(benchmark::State& state, int kind, bool cgal)
{
    const TFloor& f = floorPlan();
    // Indexed by kind without a check, so kind must be 0 to 4.
    const size_t counts[] = {f.pipes.size(), f.ducts.size(), f.walls.size(), f.boards.size(), f.elbows.size()};
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunKind(f, kind, cgal));
        n += int64_t(counts[kind]);
    }
    state.counters["elements/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

// Before timing: each kind's solids enclose the same volume both ways, within
// 1e-5 of it (the two place the corners by different arithmetic: ducts and
// walls part in the seventh figure); a difference ends the program with exit
// code 1.
void CheckSameVolumes()
{
    const TFloor& f = floorPlan();
    const char* names[] = {"pipes", "ducts", "walls", "boards"};
    for (int kind = 0; kind < 4; ++kind) {
        double ours = 0, cgal = 0;
        g_volume = &ours;
        RunKind(f, kind, false);
        g_volume = &cgal;
        RunKind(f, kind, true);
        // Back to null before the locals go out of scope. Otherwise the timed runs would measure
        // volumes too and write through a dangling pointer.
        g_volume = nullptr;
        sidebyside::Alter(ours);
        std::printf("equal work, %s: volume ours %.6f, CGAL's %.6f\n", names[kind], ours, cgal);
        // Written as a negated comparison so that a NaN volume stops the run as well. The second
        // test refuses a side that built nothing, where 0 against 0 would pass.
        if (!(std::abs(ours - cgal) <= 1e-5 * cgal) || cgal <= 0)
            sidebyside::Stop(std::string(names[kind]) + ": the solids enclose different volumes");
    }
}

}  // namespace

BENCHMARK(BM_FloorOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipesDuctsSlabsOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipesDuctsSlabsCGAL)->Unit(benchmark::kMillisecond);
// The label is free text; the kind and the flag after it decide what runs, so the three must be
// kept in step by hand.
BENCHMARK_CAPTURE(BM_Kind, PipesOurs, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, PipesCGAL, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, DuctsOurs, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, DuctsCGAL, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, WallsOurs, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, WallsCGAL, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, BoardsOurs, 3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, BoardsCGAL, 3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kind, ElbowsOurs, 4, false)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    // Runs before the arguments are looked at, so a run filtered to one benchmark goes through the
    // whole check too.
    CheckSameVolumes();
    return sidebyside::Main(argc, argv);
}
