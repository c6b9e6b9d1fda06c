/*
 * Pins down the tolerances of the triangle, plane, box and keyed-container code by trying values
 * on either side of the limits. The triangle tests mostly work on one constant right triangle, and
 * many repeat a check with the robust functions, which must give the same answer. The container
 * tests use comparers that treat near keys as equal, and check which keys merge, which stay apart,
 * and that the first key survives when its value is replaced. The tests share only constants and
 * small helpers, so they can run in any order.
 */
#include "Geometry3D.h"
#include "LinearAlgebra.h"
#include "Lookup3.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <random>
#include <set>

using namespace Geometry3D;

namespace {

// A right triangle with legs of 10 in the plane z = 0, counter-clockwise seen from +z. Its area is
// 50 and its long side is the line x + y = 10.
const TVec3 A(0, 0, 0), B(10, 0, 0), C(0, 10, 0), Nz(0, 0, 1);

// The length has to be read before Normalize scales the direction to 1. For a counter-clockwise
// triangle the edge normal points outward: from A to B it is (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
// The two ends must differ.
TEdge3D Edge(const TVec3& from, const TVec3& to, const TVec3& n)
{
    TEdge3D e;
    e.Dir = to - from;
    e.Len = TLinearAlgebra::LengthOf(e.Dir);
    TLinearAlgebra::Normalize(e.Dir);
    e.N = TLinearAlgebra::Cross(e.Dir, n);
    return e;
}

void ExpectNear(const TVec3& a, const TVec3& b, double eps = 1e-9)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
    EXPECT_NEAR(a.Z, b.Z, eps);
}

TEST(ElementFunction, PointInTriangleToleratesPointsOffThePlaneBelowPointFour)
{
    struct Case {
        TVec3 p;
        bool in;
    };
    // The height limit is exclusive: 0.39 is accepted and 0.4 is not. Within the plane the limit
    // is barycentric: y = -0.00005 over a height of 10 gives -5e-6, which passes, while y = -0.001
    // gives -1e-4, which does not.
    const Case cases[] = {
        {TVec3(2, 2, 0.39), true},   {TVec3(2, 2, 0.4), false},   {TVec3(2, 2, -0.39), true},
        {TVec3(5, -0.00001 * 10 * 0.5, 0), true},  // on the edge within barycentric -1e-5
        {TVec3(5, -0.001, 0), false}, {TVec3(5, 5, 0), true},      {TVec3(5.1, 5, 0), false},
        {TVec3(-0.5, 3, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TElementFunction::PointInTriangle(c.p, A, B, C, Nz), c.in) << c.p.X << "," << c.p.Y << "," << c.p.Z;
        // Far from the origin the robust form answers the same.
        const TVec3 far(1e6, -2e6, 0);  // Z kept exact: the 0.4 bound is sharp
        // The point and all three corners move by the same offset, so only rounding at large
        // coordinates could change the answer.
        EXPECT_EQ(TRobustElementFunction::PointInTriangle(c.p + far, A + far, B + far, C + far, Nz), c.in);
    }
}

TEST(ElementFunction, PointWithTriangleReportsVerticesBeforeEdges)
{
    const TEdge3D e1 = Edge(A, B, Nz), e2 = Edge(B, C, Nz), e3 = Edge(C, A, Nz);
    struct Case {
        TVec3 p;
        TPointTriangleRelation rel;
        int id;
    };
    // Corners are tested first: (0.3, 0.2) is also close to edges 0 and 2, but it is about 0.36
    // from corner 0 and reported as that corner. The id numbers the corner or edge from 0 to 2,
    // with edge 0 running from A to B, and is -1 for points inside or outside.
    const Case cases[] = {
        {TVec3(0.3, 0.2, 0), ptrOnVertex, 0},  // near corner 0 and on edges 0 and 2
        {TVec3(9.7, 0.1, 0.1), ptrOnVertex, 1},
        {TVec3(0.1, 10.3, 0), ptrOnVertex, 2},
        {TVec3(5, 0.2, 0), ptrOnEdge, 0},
        {TVec3(5, 5, 0), ptrOnEdge, 1},
        {TVec3(0, 5, 0), ptrOnEdge, 2},
        {TVec3(2, 2, 0), ptrIn, -1},
        {TVec3(5, -2, 0), ptrOut, -1},
        {TVec3(2, 2, 0.5), ptrOut, -1},
        {TVec3(12, 0, 0), ptrOut, -1},  // on edge 0's line beyond its end
    };
    for (const Case& c : cases) {
        int id = -1;
        EXPECT_EQ(TElementFunction::PointWithTriangle(c.p, A, B, C, Nz, e1, e2, e3, id), c.rel) << c.p.X << "," << c.p.Y;
        EXPECT_EQ(id, c.id) << c.p.X << "," << c.p.Y;
        int rid = -1;
        EXPECT_EQ(TRobustElementFunction::PointWithTriangle(c.p, A, B, C, Nz, e1, e2, e3, rid), c.rel);
    }
}

TEST(ElementFunction, SegmentsHitTrianglesWithinTheirRange)
{
    TSegLine seg;
    seg.Line.Pos = TVec3(2, 2, 5);
    seg.Line.Dir = TVec3(0, 0, -1);
    seg.s = 0;
    seg.t = 10;
    double t = -1;
    EXPECT_TRUE(TRobustElementFunction::SegInterTriangle(seg, A, B, C, Nz, t));
    EXPECT_DOUBLE_EQ(t, 5);
    seg.t = 4.9;
    EXPECT_FALSE(TElementFunction::SegInterTriangle(seg, A, B, C, Nz, t));
    EXPECT_DOUBLE_EQ(t, 5);  // set even when the range refuses it
    // The direction has a component of only 0.009 along the normal, below the limit of 0.01, so it
    // counts as parallel. In that case t is left alone, and resetting it to -1 tells this apart
    // from the 5 left by the calls before.
    seg.Line.Dir = TVec3(1, 0, -0.009);
    t = -1;
    EXPECT_FALSE(TElementFunction::SegInterTriangle(seg, A, B, C, Nz, t));  // parallel within 0.01
    EXPECT_EQ(t, -1);
}

TEST(ElementFunction, PlaneCutsNeedASegmentLongerThanPointTwo)
{
    TPlane plane{TVec3(3, 0, 0), TVec3(1, 0, 0)};
    TSegLine seg;
    ASSERT_TRUE(TRobustElementFunction::PlaneInterTriangle(plane, A, B, C, Nz, seg));
    // The plane x = 3 meets the side AB at (3, 0) and the long side at (3, 7), which gives a
    // length of 7.
    EXPECT_DOUBLE_EQ(seg.t, 7);
    // The order of the two ends is not fixed, so both orders are accepted. What is fixed is that
    // the line starts at StartP.
    const TVec3 ends[2] = {seg.StartP, seg.EndP};
    EXPECT_TRUE((TLinearAlgebra::Equal(ends[0], TVec3(3, 0, 0), 1e-9) && TLinearAlgebra::Equal(ends[1], TVec3(3, 7, 0), 1e-9)) ||
                (TLinearAlgebra::Equal(ends[1], TVec3(3, 0, 0), 1e-9) && TLinearAlgebra::Equal(ends[0], TVec3(3, 7, 0), 1e-9)));
    ExpectNear(seg.Line.Pos, seg.StartP);
    EXPECT_NEAR(TLinearAlgebra::LengthOf(seg.Line.Dir), 1, 1e-12);

    // Only corner B is within 0.4 of the plane: no segment.
    plane.Pos = TVec3(9.8, 0, 0);
    EXPECT_FALSE(TElementFunction::PlaneInterTriangle(plane, A, B, C, Nz, seg));
    // A cut 0.05 long across a narrow triangle.
    plane.Pos = TVec3(9.5, 0, 0);
    EXPECT_FALSE(TElementFunction::PlaneInterTriangle(plane, A, B, TVec3(0, 1, 0), Nz, seg));
    EXPECT_TRUE(TElementFunction::PlaneInterTriangle(plane, A, B, TVec3(0, 10, 0), Nz, seg));
    EXPECT_NEAR(seg.t, 0.5, 1e-12);
    // The plane of the triangle itself.
    EXPECT_FALSE(TElementFunction::PlaneInterTriangle(TPlane{A, Nz}, A, B, C, Nz, seg));
}

TEST(ElementFunction, TrianglesCrossOnlyAlongSegmentsLongerThanPointTwo)
{
    const TVec3 nx(1, 0, 0);
    TVec3 s, e;
    // A vertical triangle in x = 3 piercing the horizontal one.
    const TVec3 q0(3, 1, -2), q1(3, 1, 2), q2(3, 6, 0);
    const TVec3 nq = TElementFunction::FastNormalOf(q0, q1, q2);
    ExpectNear(nq, TVec3(-1, 0, 0));
    ASSERT_TRUE(TRobustElementFunction::TriangleInterTriangle(A, B, C, Nz, q0, q1, q2, nq, s, e));
    // Either end may be returned first, so the two are sorted before the comparison.
    const double y0 = std::min(s.Y, e.Y), y1 = std::max(s.Y, e.Y);
    EXPECT_NEAR(y0, 1, 1e-9);
    EXPECT_NEAR(y1, 6, 1e-9);
    EXPECT_NEAR(s.X, 3, 1e-9);
    EXPECT_NEAR(e.Z, 0, 1e-9);
    // Coplanar triangles never cross.
    EXPECT_FALSE(TElementFunction::TriangleInterTriangle(A, B, C, Nz, TVec3(1, 1, 0), TVec3(5, 1, 0), TVec3(1, 5, 0), Nz, s, e));
    // A crossing only 0.2 long (and one of 0.15) is rejected.
    for (double len : {0.2, 0.15}) {
        // The crossing runs from y = 1 to y = 1 + len. A length of exactly 0.2 is refused, so the
        // limit itself is excluded.
        const TVec3 r0(3, 1, -2), r1(3, 1, 2), r2(3, 1 + len, 0);
        EXPECT_FALSE(TElementFunction::TriangleInterTriangle(A, B, C, Nz, r0, r1, r2, nx, s, e)) << len;
    }
    // One side only.
    EXPECT_FALSE(TElementFunction::TriangleInterTriangle(A, B, C, Nz, TVec3(1, 1, 1), TVec3(5, 1, 1), TVec3(1, 5, 2), Nz, s, e));
}

TEST(ElementFunction, MeasuresAndTheRobustFormsAgree)
{
    EXPECT_DOUBLE_EQ(TElementFunction::Area(A, B, C), 50);
    // A pyramid over the area of 50 with its tip 3 above the plane: 50 * 3 / 3 = 50.
    EXPECT_DOUBLE_EQ(TElementFunction::Volume(TVec3(1, 1, 3), A, B, C, Nz), 50.0);
    EXPECT_DOUBLE_EQ(TElementFunction::SignDist(TVec3(1, 1, -3), A, Nz), -3);
    // Products of coordinates near 1e9 reach about 1e18, where a double no longer resolves single
    // units. An area computed from them directly would lose the offsets of 1 to 3, so the robust
    // form has to agree with the same triangle at the origin, whose area is 3.5.
    const TVec3 far(123456789.0, -987654321.0, 5e7);
    const TVec3 p1 = far + TVec3(1, 0, 0), p2 = far + TVec3(0, 2, 0), p3 = far + TVec3(0, 0, 3);
    const TVec3 g = TRobustElementFunction::CenterOfGravity(p1, p2, p3);
    ExpectNear(g, TVec3((p1.X + p2.X + p3.X) / 3, (p1.Y + p2.Y + p3.Y) / 3, (p1.Z + p2.Z + p3.Z) / 3), 1e-5);
    EXPECT_NEAR(TRobustElementFunction::Area(p1, p2, p3), TElementFunction::Area(TVec3(1, 0, 0), TVec3(0, 2, 0), TVec3(0, 0, 3)), 1e-9);
    ExpectNear(TRobustElementFunction::NormalOf(A, B, C), Nz);
    EXPECT_DOUBLE_EQ(TRobustElementFunction::Volume(TVec3(1, 1, 3), A, B, C, Nz), 50.0);
}

// Two equal corners leave no plane, so no normal exists. Both forms must raise the same exception,
// whose text lists the corners with two decimals.
TEST(ElementFunction, DegenerateNormalsRaiseWithTheCorners)
{
    const TVec3 p1(1, 2, 3), p2(1, 2, 3), p3(4.5, -1.25, 0);
    const QString text = QStringLiteral("invalid normal test: p1(1.00, 2.00, 3.00) p2(1.00, 2.00, 3.00) p3(4.50, -1.25, 0.00)");
    for (bool robust : {false, true}) {
        try {
            robust ? TRobustElementFunction::NormalOf(p1, p2, p3) : TElementFunction::FastNormalOf(p1, p2, p3);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidNormalException& e) {
            EXPECT_EQ(e.Message(), text);
        }
    }
    EXPECT_EQ(ETriInterLineException(QStringLiteral("co-plane happened!")).Message(), QStringLiteral("co-plane happened!"));
}

TEST(AABB3D, BoxesSegmentsPlanesAndPoints)
{
    // An empty box is inverted, with the largest double as its lower corner and the lowest as its
    // upper one, so the first included point sets both corners.
    TAABB3D box;
    EXPECT_EQ(box.FromPos().X, 1.7976931348623157e308);
    EXPECT_EQ(box.ToPos().Z, -1.7976931348623157e308);
    box.Include(TVec3(0, 0, 0));
    box.Include(TVec3(1, 1, 1));
    TAABB3D other;
    other.Include(TVec3(1, 0, 0));
    other.Include(TVec3(2, 1, 1));
    EXPECT_TRUE(box.Intersected(other, 0));  // touching faces
    TAABB3D apart;
    apart.Include(TVec3(1.01, 0, 0));
    apart.Include(TVec3(2, 1, 1));
    EXPECT_FALSE(box.Intersected(apart, 0));
    // The gap between the boxes is 1.01 - 1 = 0.01, so a tolerance of that size is just enough.
    EXPECT_TRUE(box.Intersected(apart, 0.01));
    // Despite its name, Intersect returns the box around both: these two do not touch, and the
    // result reaches from 0 to 2 in X.
    auto both = box.Intersect(apart);
    EXPECT_EQ(both->ToPos().X, 2);
    EXPECT_EQ(both->FromPos().X, 0);

    // Points may lie up to 1.6 outside the box on every axis: 2.6 is 1 + 1.6 and still inside,
    // 2.61 is not.
    EXPECT_TRUE(box.PointIn(TVec3(2.6, 0.5, 0.5)));
    EXPECT_FALSE(box.PointIn(TVec3(2.61, 0.5, 0.5)));
    EXPECT_TRUE(box.PointIn(TVec3(-1.6, -1.6, 2.6)));

    EXPECT_TRUE(box.Intersected(TVec3(-1, 0.5, 0.5), TVec3(2, 0.5, 0.5)));
    EXPECT_FALSE(box.Intersected(TVec3(-1, 3, 0.5), TVec3(2, 3, 0.5)));  // axis test has no slack
    // A plane at z = 2.5 is above the box and accepted, and so is the one at 9. Only the plane at
    // -1.7, more than 1.6 below the box along its normal, is refused.
    EXPECT_TRUE(box.Intersected(TPlane{TVec3(0, 0, 2.5), TVec3(0, 0, 1)}));
    EXPECT_FALSE(box.Intersected(TPlane{TVec3(0, 0, -1.7), TVec3(0, 0, 1)}));
    EXPECT_TRUE(box.Intersected(TPlane{TVec3(0, 0, 9), TVec3(0, 0, 1)}));  // one-sided

    TMemoryStream ms;
    box.WriteToStream(ms);
    EXPECT_EQ(ms.Size(), 64);
    // Writing leaves the position at the end, so the stream is rewound before it is read.
    ms.SetPosition(0);
    TAABB3D back;
    back.LoadFromStream(ms);
    EXPECT_TRUE(TLinearAlgebra::Equal(back.FromPos(), box.FromPos()));
    EXPECT_TRUE(TLinearAlgebra::Equal(back.ToPos(), box.ToPos()));
    back.Clear();
    EXPECT_EQ(back.FromPos().Y, 1.7976931348623157e308);
}

// ---------------------------------------------------------------- dictionaries

TEST(Lookup3, PublishedAnswers)
{
    EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
    const char* text = "Four score and seven years ago";
    EXPECT_EQ(hashlittle(text, 30, 0), 0x17770551u);
    EXPECT_EQ(hashlittle(text, 30, 1), 0xcd628161u);
    // The same bytes at an odd address.
    QByteArray shifted = QByteArray("x") + text;
    // hashlittle reads its input in different ways depending on the alignment of the address, and
    // the result must not depend on that.
    EXPECT_EQ(hashlittle(shifted.constData() + 1, 30, 0), 0x17770551u);
}

// Keys match when each coordinate differs by less than 0.4. The second point is at most 0.39 away
// on any axis and replaces the value under the old key, while 0.41 in X makes a new entry.
TEST(TreeDict3D, NearbyPointsAreOneEntryWithTheFirstKey)
{
    TTreeDict<TVec3, int> d(std::make_shared<TVec3Cmper>());
    d.AddOrSet(TVec3(0, 0, 0), 1);
    d.AddOrSet(TVec3(0.3, -0.2, 0.39), 2);
    ASSERT_EQ(d.Count(), 1);
    auto e = d.GetEnumerator();
    ASSERT_TRUE(e->MoveNext());
    EXPECT_TRUE(TLinearAlgebra::Equal(e->Current().Key, TVec3(0, 0, 0)));
    EXPECT_EQ(e->Current().Value, 2);
    d.AddOrSet(TVec3(0.41, 0, 0), 3);
    EXPECT_EQ(d.Count(), 2);

    // Keys come out in ascending X, then Y, then Z.
    TTreeDict<TVec3, int> g(std::make_shared<TVec3Cmper>());
    std::vector<TVec3> keys;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z)
                keys.emplace_back(x, y, z);
    // Shuffling with a fixed seed makes the insertion order differ from the sorted one in a
    // repeatable way. The keys are 1 apart, beyond the tolerance, so all 36 stay separate.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (size_t i = 0; i < keys.size(); ++i)
        g.AddOrSet(keys[i], int(i));
    auto ge = g.GetEnumerator();
    std::vector<TVec3> seen;
    while (ge->MoveNext())
        seen.push_back(ge->Current().Key);
    ASSERT_EQ(seen.size(), keys.size());
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(TLinearAlgebra::Compare(seen[i - 1], seen[i], 0), 0);
    EXPECT_EQ(NewVec2Cmper()->Compare(TVec2(0, 0), TVec2(0.39, -0.39)), 0);
}

TEST(HashCmpers, IndexPairsIgnoreOrder)
{
    const TIndexPairHashCmper c;
    const TIndexPair a = TIndexPair::Create(3, 7), b = TIndexPair::Create(7, 3), other = TIndexPair::Create(3, 8);
    EXPECT_TRUE(c.Equals(a, b));
    EXPECT_EQ(c.GetHashCode(a), c.GetHashCode(b));
    EXPECT_FALSE(c.Equals(a, other));
    // The hash covers the two ids as 32-bit little-endian numbers with the smaller one first,
    // which is what makes 3, 7 and 7, 3 agree.
    unsigned char bytes[8] = {3, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(c.GetHashCode(a), static_cast<int32_t>(hashlittle(bytes, 8, 0)));
    // Only the 32-bit values count.
    TIndexPair wide;
    // The low 32 bits of 2^40 + 7 are 7, so this pair is the same key as 3, 7.
    wide.ID[0] = (int64_t(1) << 40) + 7;
    wide.ID[1] = 3;
    EXPECT_TRUE(c.Equals(a, wide));
    EXPECT_EQ(c.GetHashCode(wide), c.GetHashCode(a));
    TIndexPair neg = TIndexPair::Create(-1, 2);
    EXPECT_TRUE(c.Equals(neg, TIndexPair::Create(2, -1)));
}

TEST(HashCmpers, PointPairsIgnoreOrderWithOneHash)
{
    const TPoint3DPairHashCmper c;
    const TPoint3DPair ab{TVec3(1.2, 5, -3), TVec3(-4, 2.6, 8)}, ba{ab.P2, ab.P1};
    EXPECT_TRUE(c.Equals(ab, ba));
    EXPECT_EQ(c.GetHashCode(ab), c.GetHashCode(ba));
    // The coordinates differ by 0.3 and 0.39, inside the tolerance of 0.4. In the next check X
    // differs by 0.5, which is enough to make the pairs unequal.
    EXPECT_TRUE(c.Equals(ab, TPoint3DPair{TVec3(1.5, 5.3, -3.3), TVec3(-4, 2.6, 8.39)}));
    EXPECT_FALSE(c.Equals(ab, TPoint3DPair{TVec3(1.7, 5, -3), ab.P2}));

    // The dictionary compares hashes before it asks Equals, so both orders of a pair share an
    // entry only because their hashes agree too.
    TDictionary<TPoint3DPair, bool> d(16, std::make_shared<TPoint3DPairHashCmper>());
    d.AddOrSetValue(ab, true);
    d.AddOrSetValue(ba, false);
    EXPECT_EQ(d.Count(), 1);
}

TEST(HashCmpers, PlanesShareAKeyOnlyWhenFacingTheSameWay)
{
    const TPlaneHashCmper c;
    EXPECT_EQ(c.Factor(), 100);
    const TPlane up{TVec3(0, 0, 0), TVec3(0, 0, 1)};
    TVec3 tilted(0, 0.004, 0.99999);
    // The position differs by 5 sideways, which does not matter for a plane, and by 0.1 along the
    // normal, which is within tolerance. With a factor of 100 the tilt of 0.004 becomes 0.4 and
    // rounds to 0, so the hash matches as well. An offset of 0.4 is refused below.
    const TPlane nearly{TVec3(5, 5, 0.1), tilted};
    const TPlane down{TVec3(0, 0, 0), TVec3(0, 0, -1)};
    EXPECT_TRUE(c.Equals(up, nearly));
    EXPECT_EQ(c.GetHashCode(up), c.GetHashCode(nearly));
    EXPECT_FALSE(c.Equals(up, down));
    EXPECT_FALSE(c.Equals(up, TPlane{TVec3(0, 0, 0.4), TVec3(0, 0, 1)}));

    TDictionary<TPlane, int> d(1024, std::make_shared<TPlaneHashCmper>(100));
    d.AddOrSetValue(up, 1);
    d.AddOrSetValue(nearly, 2);
    d.AddOrSetValue(down, 3);
    EXPECT_EQ(d.Count(), 2);
    int v = 0;
    ASSERT_TRUE(d.TryGetValue(up, v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(TLinearAlgebra::Equal(d.begin()->Key.n, up.n));  // the first key stays

    // The two faces of a slab 0.3 thick: at a coarse factor their normals
    // round to the same hash, and they must still stay apart.
    const TPlaneHashCmper coarse(0.4);
    // With a factor of 0.4 the normals scale to 0.4 and -0.4, and both round to 0. The planes are
    // only 0.3 apart, so nothing but the facing can separate them.
    const TPlane top{TVec3(0, 0, 0.3), TVec3(0, 0, 1)}, bottom{TVec3(0, 0, 0), TVec3(0, 0, -1)};
    ASSERT_EQ(coarse.GetHashCode(top), coarse.GetHashCode(bottom));
    EXPECT_FALSE(coarse.Equals(top, bottom));
    TDictionary<TPlane, int> slab(16, std::make_shared<TPlaneHashCmper>(0.4));
    slab.AddOrSetValue(top, 1);
    slab.AddOrSetValue(bottom, 2);
    EXPECT_EQ(slab.Count(), 2);
}

// Equal under a tolerance, hashed by the whole unit.
class TNearInt : public IEqualityComparer<double> {
public:
    bool Equals(const double& a, const double& b) const override { return std::abs(a - b) < 0.4; }
    // Rounding down puts 5.1 and 5.3 under 5 but 4.9 under 4, although Equals accepts 4.9 and 5.1
    // as the same.
    int32_t GetHashCode(const double& v) const override { return static_cast<int32_t>(std::floor(v)); }
};

TEST(HashDictionary, HashesDecideBeforeEqualsAndOrderIsInsertion)
{
    TDictionary<double, int> d(4, std::make_shared<TNearInt>());
    d.Add(5.1, 1);
    d.AddOrSetValue(5.3, 2);  // same hash, equal: replaces the value, keeps 5.1
    d.AddOrSetValue(4.9, 3);  // equal to 5.1 but hashed apart: a new entry
    // Add refuses a key that is already there, unlike AddOrSetValue, and the count stays at 2.
    EXPECT_THROW(d.Add(5.2, 9), EListError);
    EXPECT_EQ(d.Count(), 2);
    std::vector<std::pair<double, int>> seen;
    for (const auto& p : d)
        seen.emplace_back(p.Key, p.Value);
    EXPECT_EQ(seen, (std::vector<std::pair<double, int>>{{5.1, 2}, {4.9, 3}}));

    for (int i = 10; i < 200; ++i)  // grow through several rehashes
        d.Add(i, i);
    // The 190 keys from 10 to 199 join the two entries already there.
    EXPECT_EQ(d.Count(), 192);
    // 150.2 rounds down to 150 and is within 0.4 of it, so it finds that entry.
    EXPECT_EQ(d.Items(150.2), 150);
    EXPECT_THROW(d.Items(1000), EListError);
    // 5.25 hashes to 5 and is 0.15 from 5.1, so it removes that entry. The key 4.9 then comes
    // first, as the order of the remaining entries is kept.
    d.Remove(5.25);
    EXPECT_FALSE(d.ContainsKey(5.1));
    EXPECT_TRUE(d.ContainsKey(4.9));
    EXPECT_EQ(d.begin()->Key, 4.9);
    int v = -1;
    EXPECT_TRUE(d.TryGetValue(199, v));
    EXPECT_EQ(v, 199);
    // Copied after the removal, so it holds 191 entries, and clearing the original must not touch
    // them.
    TDictionary<double, int> copy(d);
    d.Clear();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(copy.Count(), 191);
}

}  // namespace
