/*
 * Checks flat faces, triangle meshes and carving meshes against small shapes whose areas, edge
 * counts and relations can be worked out by hand. Helpers build a rectangle, a holed square or a
 * cube and turn segment lists into sets of rounded, undirected keys, so results compare without
 * regard to order or direction. The face tests feed constraints into one face and look at its
 * segments; the mesh tests go on to welding, cutting, point relations, streaming and copying; the
 * last group carves meshes against each other. TriangulateMode and the triangulation library table
 * are shared by the whole process, so a test that changes them puts them back before it goes on.
 */
#include "Classes.h"
#include "Geometry3D.h"
#include "LinearAlgebra.h"
#include "Mesh.h"
#include "MeshTestUtil.h"
#include "TriangulationDLL.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <tuple>

using namespace Geometry3D;

namespace {

using LA = TLinearAlgebra;

// A flat face in z = 0 made of the polygon's fan (convex) or given triangles.
std::unique_ptr<TBaseMesh> FaceMesh(const std::vector<std::array<TVec2, 3>>& tris)
{
    // The true argument turns on welding, so corners shared by two triangles become one vertex;
    // with false each triangle would keep corners of its own.
    auto m = std::make_unique<TBaseMesh>(true);
    for (const auto& t : tris)
        m->Add(TVec3(t[0].X, t[0].Y, 0), TVec3(t[1].X, t[1].Y, 0), TVec3(t[2].X, t[2].Y, 0));
    // The faces exist only after this call, and the tests reach straight for Surface()[0], so it
    // belongs in the helper.
    m->GenSurface();
    m->GenAABB(true);
    return m;
}

// Two triangles split along the diagonal from (0, 0) to (w, h). Both run counter-clockwise, which
// makes the face normal +z.
std::unique_ptr<TBaseMesh> Rect(double w, double h)
{
    return FaceMesh({{{{0, 0}, {w, 0}, {w, h}}}, {{{0, 0}, {w, h}, {0, h}}}});
}

// A square of side 30 with a square hole of side 10 in the middle, as eight triangles.
std::unique_ptr<TBaseMesh> HoledSquare()
{
    // Both rings start at the lower left and run counter-clockwise, so o[k] and i[k] are matching
    // corners. Each pass of the loop fills the trapezoid between side k of the square and side k
    // of the hole. Together they cover 30 * 30 - 10 * 10 = 800.
    const TVec2 o[4] = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
    const TVec2 i[4] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    std::vector<std::array<TVec2, 3>> tris;
    for (int k = 0; k < 4; ++k) {
        // Wraps 3 back to 0, so the last trapezoid closes the ring.
        const int n = (k + 1) % 4;
        tris.push_back({o[k], o[n], i[n]});
        tris.push_back({o[k], i[n], i[k]});
    }
    return FaceMesh(tris);
}

// Segments of a face as unordered pairs of rounded global points.
using TKeySeg = std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>;
// Reads the points two by two as segments. Direction and repeats vanish in the set, so where
// repeats matter the tests also check the raw list size.
std::set<TKeySeg> SegSet(const TPoint3DArray& lines)
{
    auto key = [](const TVec3& p) {
        // Rounds to tenths: 20.04 and 20 both give 200. Deviations below the resolution of the
        // expected values don't make two segments differ.
        return std::make_tuple(std::lround(p.X * 10), std::lround(p.Y * 10), std::lround(p.Z * 10));
    };
    std::set<TKeySeg> s;
    // Written as k + 1 < size() because size() - 1 would wrap round for an empty list. A last
    // point without a partner is skipped.
    for (size_t k = 0; k + 1 < lines.size(); k += 2) {
        auto a = key(lines[k]), b = key(lines[k + 1]);
        // The smaller key goes first, so a segment and its reverse are the same entry.
        s.insert(a < b ? TKeySeg{a, b} : TKeySeg{b, a});
    }
    return s;
}

// Vertex positions are stored in the face's own coordinates and have to go through ToGlobal before
// they can be compared with Key(). Seg() holds the outline sides and the constraint pieces alike.
std::set<TKeySeg> FaceSegs(const TSurface& s)
{
    TPoint3DArray lines;
    for (const auto& seg : s.Seg()) {
        lines.push_back(s.ToGlobal(s.Vertices()[seg->VId[0]]->Pos));
        lines.push_back(s.ToGlobal(s.Vertices()[seg->VId[1]]->Pos));
    }
    return SegSet(lines);
}

// Expected segment in the plane z = 0, sent through SegSet so that it is rounded and ordered by
// the same rule as the measured ones. One segment gives a set of one, so begin() can be
// dereferenced.
TKeySeg Key(double x0, double y0, double x1, double y1)
{
    TPoint3DArray l{TVec3(x0, y0, 0), TVec3(x1, y1, 0)};
    return *SegSet(l).begin();
}

// Sums the triangles three points at a time. A triangulation that leaves part of a face open shows
// up as a smaller total than the face's area.
double TriangleArea(const TPoint3DArray& t)
{
    double a = 0;
    for (size_t k = 0; k + 2 < t.size(); k += 3)
        a += TRobustElementFunction::Area(t[k], t[k + 1], t[k + 2]);
    return a;
}

// The cast is unchecked: it relies on ToCSGMesh making a TCSGMesh behind the base pointer, which
// the OBBMesh test confirms with a dynamic_cast. release() hands over ownership, so the mesh has
// one owner throughout.
std::unique_ptr<TCSGMesh> Cube(const TVec3& origin, double size, intptr_t id)
{
    Mesh::TMesh m;
    meshtest::AddBox(m, origin, size);
    auto b = m.ToCSGMesh(id);
    return std::unique_ptr<TCSGMesh>(static_cast<TCSGMesh*>(b.release()));
}

// ---------------------------------------------------------------- faces

TEST(Surface, OutlineRunsCounterClockwiseAndConcavityCountsRings)
{
    // Two triangles give one face with four sides, because the diagonal they share belongs to both
    // and drops out of the outline.
    auto sq = Rect(10, 10);
    ASSERT_EQ(sq->Surface().size(), 1u);
    const TSurface& s = *sq->Surface()[0];
    EXPECT_EQ(s.OuterLine().size(), 4u);
    EXPECT_EQ(s.Seg().size(), 4u);
    EXPECT_EQ(s.SegIndexCount(), 4);
    EXPECT_NEAR(s.OuterArea(), 100, 1e-9);
    EXPECT_FALSE(s.IsConcave());
    EXPECT_NEAR(LA::Dot(s.eN, TVec3(0, 0, 1)), 1, 1e-12);
    EXPECT_EQ(FaceSegs(s), (std::set<TKeySeg>{Key(0, 0, 10, 0), Key(10, 0, 10, 10), Key(10, 10, 0, 10),
                                              Key(0, 10, 0, 0)}));

    // An L: a square of side 20 without its upper right quarter, as a fan round (0, 0). The four
    // triangles measure 100, 50, 50 and 100, together 300. The inner corner at (10, 10) is what
    // makes it concave.
    auto l = FaceMesh({{{{0, 0}, {20, 0}, {20, 10}}},
                       {{{0, 0}, {20, 10}, {10, 10}}},
                       {{{0, 0}, {10, 10}, {10, 20}}},
                       {{{0, 0}, {10, 20}, {0, 20}}}});
    ASSERT_EQ(l->Surface().size(), 1u);
    EXPECT_TRUE(l->Surface()[0]->IsConcave());
    EXPECT_NEAR(l->Surface()[0]->OuterArea(), 300, 1e-9);

    auto h = HoledSquare();
    ASSERT_EQ(h->Surface().size(), 1u);
    // Four outer sides plus four hole sides: OuterLine covers every ring of the face, not just the
    // outer one.
    EXPECT_EQ(h->Surface()[0]->OuterLine().size(), 8u);
    EXPECT_TRUE(h->Surface()[0]->IsConcave());
    EXPECT_NEAR(h->Surface()[0]->OuterArea(), 800, 1e-9);
    // PointInOuterLine wants local coordinates, hence ToLocal. (5, 5) lies in the solid border,
    // (15, 15) in the middle of the hole, which counts as outside.
    EXPECT_TRUE(h->Surface()[0]->PointInOuterLine(h->Surface()[0]->ToLocal(TVec3(5, 5, 0))));
    EXPECT_FALSE(h->Surface()[0]->PointInOuterLine(h->Surface()[0]->ToLocal(TVec3(15, 15, 0))));
}

TEST(Surface, ConstraintsSplitAgainstTheOutlineOnlyWhereTheyCross)
{
    struct Case {
        const char* what;
        TVec3 a, b;
        std::set<TKeySeg> added;    // beyond the untouched outline sides
        std::set<TKeySeg> removed;  // outline sides that were split
    };
    // In the first case the constraint meets y = 0 at (20, 0), so it and the bottom side both
    // break in two, and the piece below the face is kept. In the second the end (0.1, 0.1) is
    // about 0.14 from the corner and moves onto it. In the third the overlap is cut at 0 and 20,
    // giving pieces from -10 to 0, 0 to 20 and 20 to 40. The last is about 0.14 long and is
    // ignored.
    const std::vector<Case> cases = {
        {"crossing the bottom side", TVec3(20, -5, 0), TVec3(20, 5, 0),
         {Key(0, 0, 20, 0), Key(20, 0, 40, 0), Key(20, -5, 20, 0), Key(20, 0, 20, 5)},
         {Key(0, 0, 40, 0)}},
        {"ending within 0.2 of a corner", TVec3(0.1, 0.1, 0), TVec3(20, 20, 0), {Key(0, 0, 20, 20)}, {}},
        {"half over the bottom side", TVec3(-10, 0, 0), TVec3(20, 0, 0),
         {Key(-10, 0, 0, 0), Key(0, 0, 20, 0), Key(20, 0, 40, 0)},
         {Key(0, 0, 40, 0)}},
        {"along a whole side", TVec3(0, 0, 0), TVec3(40, 0, 0), {}, {}},
        {"shorter than 0.2", TVec3(10, 10, 0), TVec3(10.1, 10.1, 0), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Rect(40, 40);
        TSurface& s = *m->Surface()[0];
        // Taken before the constraint goes in, so the expectation is the plain outline minus the
        // split sides plus the new pieces.
        std::set<TKeySeg> want = FaceSegs(s);
        for (const auto& k : c.removed)
            want.erase(k);
        want.insert(c.added.begin(), c.added.end());
        s.AddConstraint(c.a, c.b, 7);
        EXPECT_EQ(FaceSegs(s), want);
        // The index that finds existing segments must hold as many entries as the segment list; a
        // stale or missing entry after a split would show here.
        EXPECT_EQ(s.SegIndexCount(), static_cast<int>(s.Seg().size()));
        // Again, and reversed: nothing more.
        s.AddConstraint(c.a, c.b, 7);
        s.AddConstraint(c.b, c.a, 7);
        EXPECT_EQ(FaceSegs(s), want);
        // OuterLine keeps its four original sides even when a side was split in Seg(), so the two
        // lists can't be used in place of each other.
        EXPECT_EQ(s.OuterLine().size(), 4u);
    }
}

TEST(Surface, TwoCrossingConstraintsSplitEachOther)
{
    auto m = Rect(40, 40);
    TSurface& s = *m->Surface()[0];
    s.AddConstraint(TVec3(0, 20, 0), TVec3(40, 20, 0), 1);
    // Crosses the first constraint at (20, 20), so a segment that is already in the face has to be
    // split as well as the new one.
    s.AddConstraint(TVec3(20, 0, 0), TVec3(20, 40, 0), 1);
    const auto segs = FaceSegs(s);
    for (const auto& k : {Key(0, 20, 20, 20), Key(20, 20, 40, 20), Key(20, 0, 20, 20), Key(20, 20, 20, 40)})
        EXPECT_TRUE(segs.count(k));
    // Each constraint also ends in the middle of two outline sides. That gives 8 half sides, plus
    // 2 halves of each constraint: 12.
    EXPECT_EQ(segs.size(), 8u + 4u);
}

TEST(Surface, GetLineDiscardsSmallFaces)
{
    TPoint3DArray lines;
    // With the flag set, a face of 20 by 40 draws nothing, while one of 40 by 40 draws its
    // outline. Without the flag the small face gives 4 sides of two points each, hence 8.
    auto small = Rect(20, 40);
    small->Surface()[0]->GetLine(lines, true);
    EXPECT_TRUE(lines.empty());
    small->Surface()[0]->GetLine(lines, false);
    EXPECT_EQ(lines.size(), 8u);
    auto big = Rect(40, 40);
    big->Surface()[0]->GetLine(lines, true);
    // The list still held the small face's 8 points before this call. None of them may be left, so
    // GetLine replaces the content instead of adding to it.
    EXPECT_EQ(SegSet(lines), (std::set<TKeySeg>{Key(0, 0, 40, 0), Key(40, 0, 40, 40), Key(40, 40, 0, 40),
                                                 Key(0, 40, 0, 0)}));
}

TEST(Surface, TriangulateKeepsOwnTrianglesOrFillsTheOutlineInBothModes)
{
    auto m = Rect(40, 40);
    TSurface& s = *m->Surface()[0];
    TPoint3DArray tris;
    // Without a constraint the face hands back the triangles it was built from, in the same order,
    // so the lists can be compared point by point.
    s.Triangulate(tris);
    TPoint3DArray own;
    m->GetMesh(own);
    ASSERT_EQ(tris.size(), own.size());
    for (size_t k = 0; k < own.size(); ++k)
        EXPECT_TRUE(LA::Equal(tris[k], own[k], 1e-12));

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        for (bool holed : {false, true}) {
            auto f = holed ? HoledSquare() : Rect(40, 40);
            TSurface& face = *f->Surface()[0];
            // A constraint makes the face triangulate afresh, which is what brings TriangulateMode
            // into play. It lies in solid material in both shapes, as the hole only starts at 10.
            face.AddConstraint(TVec3(2, 2, 0), TVec3(8, 3, 0), 1);
            TriangulateMode = static_cast<uint8_t>(mode);
            face.Triangulate(tris);
            // The mode is global, so it goes back to 0 before the checks and before any later
            // test.
            TriangulateMode = 0;
            // tris is reused from pass to pass, so an exact total also shows that Triangulate
            // clears the old result first.
            EXPECT_NEAR(TriangleArea(tris), holed ? 800 : 1600, 1e-6);
            for (const TVec3& p : tris)
                EXPECT_NEAR(p.Z, 0, 1e-9);
        }
    }
}

TEST(Surface, AssignFromCopiesEverythingButTheOwner)
{
    auto m = Rect(40, 40);
    TSurface& s = *m->Surface()[0];
    s.AddConstraint(TVec3(20, -5, 0), TVec3(20, 5, 0), 1);
    s.SetTag(5);
    // The owner comes from the constructor and AssignFrom fills in the rest. The face is not added
    // to the list that m.Surface() returns.
    TSurface c(m.get());
    c.AssignFrom(&s);
    EXPECT_EQ(FaceSegs(c), FaceSegs(s));
    EXPECT_EQ(c.OuterLine().size(), s.OuterLine().size());
    EXPECT_EQ(c.Tag(), 5);
    EXPECT_TRUE(c.HasConstraint());
    EXPECT_EQ(c.TriId(), s.TriId());
    // The copied dictionaries keep working: the same constraint adds nothing.
    c.AddConstraint(TVec3(20, -5, 0), TVec3(20, 5, 0), 1);
    EXPECT_EQ(FaceSegs(c), FaceSegs(s));
}

// ---------------------------------------------------------------- surface meshes

TEST(BaseMesh, WeldsCornersWithinPointFour)
{
    TBaseMesh m(true);
    m.Add(TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(10, 10, 0));
    // The first corner is 0.3 off in both x and y, about 0.42 in a straight line, and still welds
    // to (0, 0). The 0.4 is therefore not a limit on the straight distance. (10.3, 10) joins (10,
    // 10), and only (0, 10) is new, which makes four vertices.
    m.Add(TVec3(0.3, 0.3, 0), TVec3(10.3, 10, 0), TVec3(0, 10, 0));
    EXPECT_EQ(m.VertexCnt(), 4);
    EXPECT_EQ(m.TriangleCnt(), 2);
    TBaseMesh loose(false);
    loose.Add(TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(10, 10, 0));
    loose.Add(TVec3(0.3, 0.3, 0), TVec3(10.3, 10, 0), TVec3(0, 10, 0));
    EXPECT_EQ(loose.VertexCnt(), 6);
    // A degenerate triangle adds nothing at all.
    m.Add(TVec3(50, 0, 0), TVec3(60, 0, 0), TVec3(70, 0, 0));
    EXPECT_EQ(m.VertexCnt(), 4);
}

TEST(BaseMesh, CubeMeasuresFacesAndLines)
{
    auto c = Cube(TVec3(0, 0, 0), 10, 1);
    EXPECT_EQ(c->TriangleCnt(), 12);
    EXPECT_EQ(c->VertexCnt(), 8);
    EXPECT_NEAR(c->Volume(), 1000, 1e-9);
    EXPECT_NEAR(c->Area(), 600, 1e-9);
    EXPECT_EQ(c->Surface().size(), 6u);
    TPoint3DArray lines;
    c->GetTriLine(lines);
    // 12 cube edges plus one diagonal for each of the 6 faces. The raw count of 36 points then
    // proves that an edge shared by two triangles is listed once.
    EXPECT_EQ(SegSet(lines).size(), 18u);
    EXPECT_EQ(lines.size(), 36u);
    c->GetLine(lines, false);
    // Six faces have 24 sides between them, and every cube edge belongs to two faces, so 12
    // remain. The diagonals lie inside a face and are not drawn.
    EXPECT_EQ(SegSet(lines).size(), 12u);
    EXPECT_EQ(lines.size(), 24u);
    // Faces of 100 draw nothing with the small-face rule; of 2500 they do.
    c->GetLine(lines, true);
    EXPECT_TRUE(lines.empty());
    auto big = Cube(TVec3(0, 0, 0), 50, 1);
    big->GetLine(lines, true);
    EXPECT_EQ(SegSet(lines).size(), 12u);
}

TEST(BaseMesh, RelationWithClassifiesBySolidAngle)
{
    auto c = Cube(TVec3(0, 0, 0), 10, 1);
    struct Case {
        TVec3 p, dir;
        TPointMeshRelation want;
    };
    // On the surface the direction decides: along the outward normal of the top face is pmrSame,
    // against it pmrOpposite. Off the surface the direction has no influence on these answers.
    const Case cases[] = {
        {TVec3(5, 5, 5), TVec3(0, 0, 1), pmrInside},
        {TVec3(5, 5, 10), TVec3(0, 0, 1), pmrSame},
        {TVec3(5, 5, 10), TVec3(0, 0, -1), pmrOpposite},
        {TVec3(5, 5, 12), TVec3(0, 0, 1), pmrOutside},
        {TVec3(5, 5, 11), TVec3(0, 0, 1), pmrOutside},
        {TVec3(2, 3, 9), TVec3(0, 0, 1), pmrInside},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c->RelationWith(k.p, k.dir), k.want) << k.p.X << " " << k.p.Y << " " << k.p.Z;
    EXPECT_TRUE(c->PointInMesh(TVec3(5, 5, 5)));
    EXPECT_FALSE(c->PointInMesh(TVec3(5, 5, 11)));
}

TEST(BaseMesh, InterSegAndInterPlane)
{
    auto c = Cube(TVec3(0, 0, 0), 10, 1);
    std::vector<TSegLine> segs;
    // Off the face diagonals, which would add a second hit at the same distance.
    ASSERT_TRUE(c->InterSeg(TVec3(-5, 3, 6), TVec3(15, 3, 6), segs));
    ASSERT_EQ(segs.size(), 1u);
    // s and t are distances from the start point, not fractions of the segment: starting at x =
    // -5, the cube is entered at x = 0 after 5 and left at x = 10 after 15.
    EXPECT_NEAR(segs[0].s, 5, 1e-9);
    EXPECT_NEAR(segs[0].t, 15, 1e-9);
    EXPECT_TRUE(LA::Equal(segs[0].StartP, TVec3(0, 3, 6), 1e-9));
    EXPECT_TRUE(LA::Equal(segs[0].EndP, TVec3(10, 3, 6), 1e-9));
    EXPECT_FALSE(c->InterSeg(TVec3(-5, 50, 5), TVec3(15, 50, 5), segs));

    // The plane z = 5 cuts each side face's two triangles: merged to four sides.
    std::vector<TSegLine> cut;
    // Each side face has two triangles, and its diagonal crosses z = 5 halfway. That gives 8
    // pieces of length 5, which have to be joined into 4 of length 10.
    ASSERT_TRUE(c->InterPlane(TPlane{TVec3(0, 0, 5), TVec3(0, 0, 1)}, cut, 0.01));
    EXPECT_EQ(cut.size(), 4u);
    for (const auto& s : cut)
        EXPECT_NEAR(LA::DistBetween(s.StartP, s.EndP), 10, 1e-9);
}

TEST(BaseMesh, CheckConformalSplitsAtANeighboursCorner)
{
    TBaseMesh m(true);
    m.Add(TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 10, 0));
    m.Add(TVec3(10, 0, 0), TVec3(10, 10, 0), TVec3(5, 5, 0));  // corner on the first's long edge
    m.GenAABB(true);
    const double area = m.Area();
    // The corner (5, 5) of the second triangle lies on the edge from (10, 0) to (0, 10) of the
    // first. The first is split there into two triangles, so 2 become 3 and the total area stays
    // 50 + 25 = 75.
    m.CheckConformal();
    EXPECT_EQ(m.TriangleCnt(), 3);
    EXPECT_NEAR(m.Area(), area, 1e-9);
    // Each of the three triangles should measure 25; the bound of 1 rules out slivers that would
    // leave count and total area right.
    for (int32_t i = 0; i < m.TriangleCnt(); ++i)
        EXPECT_GT(TRobustElementFunction::Area(m.Corner(i, 0), m.Corner(i, 1), m.Corner(i, 2)), 1);
}

TEST(BaseMesh, StreamFormIsByteExact)
{
    TBaseMesh m(false);
    m.SetID(0x0102030405060708LL);
    // Three corners followed by the normal. The mesh doesn't weld, so the corners get the ids 0, 1
    // and 2 in the order given.
    m.AddNormal(TVec3(1, 0, 0), TVec3(0, 2, 0), TVec3(0, 0, 0), TVec3(0, 0, 1));
    TMemoryStream s;
    m.SaveToStream(s);
    QByteArray want;
    auto i32 = [&](int32_t v) { want.append(reinterpret_cast<const char*>(&v), 4); };
    auto f64 = [&](double v) { want.append(reinterpret_cast<const char*>(&v), 8); };
    // The ID as eight bytes, lowest first. The other numbers are copied from memory, so the
    // expected bytes match on a little-endian machine.
    want.append(QByteArray::fromHex("0807060504030201"));
    i32(3);
    // Each vertex takes four doubles, x, y, z and a fourth that is 1.0, so three vertices fill 3 *
    // 32 = 96 bytes.
    for (double v : {1.0, 0.0, 0.0, 1.0, 0.0, 2.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0})
        f64(v);
    i32(1);
    i32(0);
    i32(1);
    i32(2);
    // The normal, again with a fourth value of 1.0. With the three ids before it, a triangle
    // record is 12 + 32 = 44 bytes long.
    for (double v : {0.0, 0.0, 1.0, 1.0})
        f64(v);
    ASSERT_EQ(want.size(), 8 + 4 + 96 + 4 + 44);
    EXPECT_EQ(s.ToBytes().toHex(), want.toHex());

    TBaseMesh back(true);
    // Saving leaves the position at the end, so the stream has to be rewound before it is read.
    s.SetPosition(0);
    back.LoadFromStream(s);
    EXPECT_EQ(back.ID(), m.ID());
    ASSERT_EQ(back.VertexCnt(), 3);
    ASSERT_EQ(back.TriangleCnt(), 1);
    EXPECT_TRUE(LA::Equal(back.Vertex[1], TVec3(0, 2, 0), 0));
    EXPECT_EQ(back.Triangle[0].VertexId[2], 2);
    TMemoryStream again;
    back.SaveToStream(again);
    EXPECT_EQ(again.ToBytes(), s.ToBytes());
}

TEST(BaseMesh, HostileStreamsFailCleanlyOrDropBadTriangles)
{
    // Saves a valid mesh and overwrites single fields. The vertex count sits at 8 behind the ID,
    // the triangle count at 8 + 4 + 96 = 108, and the first triangle at 112, whose third id is 8
    // bytes further on. The extra records are copies of that triangle, so a raised count can be
    // backed by real data.
    auto bytes = [](int32_t verts, int32_t tris, int32_t badId, int extraTriangles) {
        TBaseMesh m(false);
        m.AddNormal(TVec3(1, 0, 0), TVec3(0, 2, 0), TVec3(0, 0, 0), TVec3(0, 0, 1));
        TMemoryStream s;
        m.SaveToStream(s);
        QByteArray b = s.ToBytes();
        std::memcpy(b.data() + 8, &verts, 4);
        std::memcpy(b.data() + 108, &tris, 4);
        std::memcpy(b.data() + 112 + 8, &badId, 4);
        for (int k = 0; k < extraTriangles; ++k)
            b.append(b.mid(112, 44));
        return b;
    };
    struct Case {
        const char* what;
        QByteArray data;
        bool fails;
        int triangles;
    };
    // Counts that are negative or larger than the data, and data that stops early, have to throw.
    // With 3 vertices the ids run from 0 to 2, so 3 and -1 only cost the triangle. Two identical
    // triangles both stay. Cutting at 60 bytes ends the stream inside the second vertex, which
    // runs from 44 to 76.
    const Case cases[] = {
        {"huge vertex count", bytes(0x7FFFFFFF, 1, 2, 0), true, 0},
        {"negative vertex count", bytes(-1, 1, 2, 0), true, 0},
        {"huge triangle count", bytes(3, 0x40000000, 2, 0), true, 0},
        {"negative triangle count", bytes(3, -5, 2, 0), true, 0},
        {"vertex id past the end", bytes(3, 1, 3, 0), false, 0},
        {"negative vertex id", bytes(3, 1, -1, 0), false, 0},
        {"two good triangles", bytes(3, 2, 2, 1), false, 2},
        {"truncated", bytes(3, 1, 2, 0).left(60), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream s;
        s.LoadFromBytes(c.data);
        TBaseMesh m(true);
        if (c.fails) {
            EXPECT_THROW(m.LoadFromStream(s), EReadError);
            // After a failed load nothing is assumed about what the mesh holds.
            continue;
        }
        EXPECT_NO_THROW(m.LoadFromStream(s));
        EXPECT_EQ(m.TriangleCnt(), c.triangles);
    }
}

TEST(BaseMesh, TransformsAndTagsAndCopies)
{
    auto c = Cube(TVec3(0, 0, 0), 10, 4);
    // The vector is subtracted: it names the point that becomes the new origin, so the corner at
    // (0, 0, 0) ends up at (-1, -2, -3).
    c->TranslateBy(TVec3(1, 2, 3));
    EXPECT_TRUE(LA::Equal(c->Vertex[0], TVec3(-1, -2, -3), 1e-12));
    c->RotateByZ(90);
    // The box has to be rebuilt after the mesh has moved. An extent of exactly 10 also shows that
    // RotateByZ takes degrees, since only quarter turns keep the cube aligned with the axes.
    c->GenAABB(false);
    EXPECT_NEAR(c->Volume(), 1000, 1e-9);
    EXPECT_NEAR(c->AABB().ToPos().Y - c->AABB().FromPos().Y, 10, 1e-9);

    auto d = Cube(TVec3(0, 0, 0), 10, 4);
    d->Surface()[0]->SetTag(3);
    d->Surface()[2]->SetTag(3);
    auto tagged = d->CreateBySurfaceTag({3});
    EXPECT_EQ(tagged->TriangleCnt(), 4);
    // The tag list is worked through entry by entry, so a repeated tag adds its two faces again: 4
    // triangles become 8.
    auto twice = d->CreateBySurfaceTag({3, 3});
    EXPECT_EQ(twice->TriangleCnt(), 8);

    TBaseMesh copy(d.get());
    EXPECT_EQ(copy.ID(), 4);
    EXPECT_EQ(copy.Surface().size(), 6u);
    EXPECT_TRUE(copy.HasTriAABB());
    EXPECT_NEAR(copy.Volume(), 1000, 1e-9);
    EXPECT_EQ(copy.Surface()[0]->Tag(), 3);
}

// ---------------------------------------------------------------- carving meshes

TEST(CSGMesh, InterCarveRecordsEachOtherOnce)
{
    auto a = Cube(TVec3(0, 0, 0), 10, 11);
    auto b = Cube(TVec3(5, 0, 0), 10, 22);
    // The cubes overlap from x = 5 to 10. One call records the partner on both sides, so b must
    // not be carved with a again to get its entry.
    EXPECT_TRUE(a->InterCarve(b.get()));
    EXPECT_EQ(a->InterCarveMeshID(), std::vector<intptr_t>{22});
    EXPECT_EQ(b->InterCarveMeshID(), std::vector<intptr_t>{11});
    int constrained = 0;
    for (const auto& s : a->Surface())
        constrained += s->HasConstraint();
    EXPECT_GT(constrained, 0);

    // Without triangle boxes from after the last change: the assertion.
    auto d = Cube(TVec3(5, 0, 0), 10, 44);
    auto e = Cube(TVec3(0, 0, 0), 10, 55);
    d->Add(TVec3(0, 0, 20), TVec3(1, 0, 20), TVec3(0, 1, 20));
    EXPECT_EQ(meshtest::AssertText([&] { e->InterCarve(d.get()); }), QStringLiteral("Assertion failure (Geometry3D)"));

    // Starts at x = 12, leaving a gap of 2: no carve takes place and no partner is recorded.
    auto far = Cube(TVec3(12, 0, 0), 10, 33);
    auto c = Cube(TVec3(0, 0, 0), 10, 11);
    EXPECT_FALSE(c->InterCarve(far.get()));
    EXPECT_TRUE(c->InterCarveMeshID().empty());
}

TEST(CSGMesh, TriangulateByCarveOfAnUncutCubeKeepsItsTwelveTriangles)
{
    auto a = Cube(TVec3(0, 0, 0), 10, 1);
    // No face carries a constraint, so each returns its own two triangles and the ID is passed on
    // to the result.
    auto t = a->TriangulateByCarve(true);
    EXPECT_EQ(t->TriangleCnt(), 12);
    EXPECT_EQ(t->ID(), 1);
    EXPECT_NEAR(t->Volume(), 1000, 1e-9);
}

TEST(CSGMesh, RelationsOfTrianglesToAnotherMesh)
{
    auto a = Cube(TVec3(0, 0, 0), 10, 1);
    // Despite its name this is the enclosing cube: it spans -5 to 25 on each axis, so all 12
    // triangles of a lie inside it.
    auto inner = Cube(TVec3(-5, -5, -5), 30, 2);
    a->RelatedWith(inner.get());
    ASSERT_EQ(a->TriMeshRelation().size(), 12u);
    for (const auto& list : a->TriMeshRelation()) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->MeshID, 2);
        EXPECT_EQ(list[0]->Relation, tmrInside);
    }
    // Again: the same relations, nothing added.
    a->RelatedWith(inner.get());
    EXPECT_EQ(a->TriMeshRelation()[0].size(), 1u);
    // This overload takes a triangle index and returns the relation directly.
    EXPECT_EQ(a->RelatedWith(0, inner.get()), tmrInside);
    auto far = Cube(TVec3(50, 0, 0), 10, 3);
    EXPECT_EQ(a->RelatedWith(0, far.get()), tmrOutside);

    // The copy carries the relations.
    TCSGMesh copy(a.get());
    EXPECT_EQ(copy.TriMeshRelation().size(), 12u);
    EXPECT_EQ(copy.TriMeshRelation()[3][0]->Relation, tmrInside);

    // A plane mesh stands for the plane of its first triangle.
    TBaseMesh plane(true);
    plane.Add(TVec3(-100, -100, 5), TVec3(100, -100, 5), TVec3(0, 100, 5));
    plane.GenAABB(false);
    // Marks the mesh as a plane, so the single triangle counts as the endless plane z = 5 and not
    // as a small piece of surface.
    plane.SetManifordType(mtPlane);
    auto b = Cube(TVec3(0, 0, 0), 10, 1);
    std::set<int> rel;
    for (int32_t i = 0; i < b->TriangleCnt(); ++i)
        rel.insert(b->RelatedWith(i, &plane));
    // Some triangles of the cube cross z = 5, yet only these two answers come out; the plane test
    // has no third result for them here.
    EXPECT_EQ(rel, (std::set<int>{tmrInside, tmrOutside}));
    EXPECT_THROW(b->UnCarve(1), EAssertionFailed);
}

// Builds a box from -5 to 5 in x and y and from 0 to 10 in z, along with the attribute that
// describes it. Gives null if ToCSGMesh didn't make a TOBBMesh, so callers have to check first.
std::unique_ptr<TOBBMesh> BoxMesh()
{
    Mesh::TMesh m;
    meshtest::AddBox(m, TVec3(-5, -5, 0), 10);
    auto attr = std::make_unique<Mesh::TOBBAttr>();
    attr->eU = TVec3(1, 0, 0);
    attr->eV = TVec3(0, 1, 0);
    attr->eN = TVec3(0, 0, 1);
    attr->Origin = TVec3(0, 0, 0);
    // Dx and Dy are half widths measured from Origin, while Dz is the full height: Origin is the
    // centre of the bottom, not of the box.
    attr->Dx = 5;
    attr->Dy = 5;
    attr->Dz = 10;
    m.Attr = std::move(attr);
    auto b = m.ToCSGMesh(9);
    // The cast comes before release(), so on failure b still owns the mesh and frees it.
    auto* o = dynamic_cast<TOBBMesh*>(b.get());
    if (!o)
        return nullptr;
    b.release();
    return std::unique_ptr<TOBBMesh>(o);
}

// On the top face, a direction at right angles to the normal is neither same nor opposite and
// gives pmrUnknown. Taking the base type lets one set of checks serve both the original and the
// copy.
void ExpectBoxRelations(const TBaseMesh& o)
{
    EXPECT_EQ(o.RelationWith(TVec3(0, 0, 5), TVec3(0, 0, 1)), pmrInside);
    EXPECT_EQ(o.RelationWith(TVec3(1, 1, 10), TVec3(0, 0, 1)), pmrSame);
    EXPECT_EQ(o.RelationWith(TVec3(1, 1, 10), TVec3(0, 0, -1)), pmrOpposite);
    EXPECT_EQ(o.RelationWith(TVec3(1, 1, 10), TVec3(1, 0, 0)), pmrUnknown);
    EXPECT_EQ(o.RelationWith(TVec3(0, 0, 11), TVec3(0, 0, 1)), pmrOutside);
    EXPECT_EQ(o.RelationWith(TVec3(0, 0, 30), TVec3(0, 0, 1)), pmrOutside);
}

TEST(OBBMesh, ToCSGMeshOfABoxAnswersFromTheBoxAlsoInACopy)
{
    auto o = BoxMesh();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->ID(), 9);
    EXPECT_EQ(o->Dz, 10);
    ExpectBoxRelations(*o);
    TOBBMesh copy(true);
    // The box's axes and sizes have to come over along with the triangles, because the copy is
    // expected to give the same answers as the original.
    copy.AssignFrom(o.get());
    EXPECT_EQ(copy.Dx, 5);
    EXPECT_EQ(copy.Dz, 10);
    EXPECT_TRUE(LA::Equal(copy.eN, TVec3(0, 0, 1), 0));
    ExpectBoxRelations(copy);
    // Without the attribute a plain carving mesh comes back.
    Mesh::TMesh plain;
    meshtest::AddBox(plain, TVec3(0, 0, 0), 10);
    auto p = plain.ToCSGMesh(1);
    EXPECT_EQ(dynamic_cast<TOBBMesh*>(p.get()), nullptr);
    EXPECT_NE(dynamic_cast<TCSGMesh*>(p.get()), nullptr);
}

TEST(CSGMesh, ForceTriangulatePutsTheModeAndFlagsBackAfterAFailure)
{
    auto a = Cube(TVec3(0, 0, 0), 10, 1);
    TTriangulationLibrary& lib = TriangulationLibrary();
    // A copy of the whole table, so that one assignment undoes the replacement. lib is a
    // reference, which means the change below reaches every user of the library.
    const TTriangulationLibrary saved = lib;
    lib.Triangluate = [](int32_t, const TTriPoint2D*, int32_t, const int32_t*, int32_t, int32_t*, TTriPoint2D**,
                         int32_t*, int32_t**) -> int32_t { throw std::bad_alloc(); };
    EXPECT_THROW(a->ForceTriangulate(), std::bad_alloc);
    lib = saved;
    // The exception leaves ForceTriangulate halfway. The global mode and the constraint flag of
    // each face must read as they did before the call, or later triangulations would take another
    // path.
    EXPECT_EQ(TriangulateMode, 0);
    for (const auto& s : a->Surface())
        EXPECT_FALSE(s->HasConstraint());
    // Forced, an uncut cube still comes back whole.
    auto f = a->ForceTriangulate();
    EXPECT_EQ(TriangulateMode, 0);
    EXPECT_NEAR(f->Volume(), 1000, 1e-6);
    EXPECT_EQ(f->TriangleCnt(), 12);
}

}  // namespace
