/*
 * Pins down the results of the TLinearAlgebra functions for vectors, angles and frames, segment
 * relations, boxes and small matrices. Larger groups of cases are tables of worked inputs run
 * through one loop, where a label or input in the message tells which row failed. The expectNear
 * overloads compare X, Y and Z only, so the weight W is checked separately where it matters.
 * Failed assertions are turned into text by assertionText, which lets a test demand the exact
 * message.
 */
#include "LinearAlgebra.h"

#include "GeoMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
using LA = TLinearAlgebra;

void expectNear(const TVec3& a, const TVec3& b, double eps = 1e-12)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
    EXPECT_NEAR(a.Z, b.Z, eps);
}

void expectNear(const TVec2& a, const TVec2& b, double eps = 1e-12)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
}

// Only assertion failures are caught; another exception type passes on to the test. If f returns
// normally the marker text comes back, so a missing assertion shows up as a text mismatch.
QString assertionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e.Message();
    }
    return QStringLiteral("<none>");
}

// ---- vectors

TEST(LinearAlgebraVectors, InPlaceFunctionsKeepTheWeight)
{
    TVec3 a(1, 2, 3, 5);
    // Only X, Y and Z are taken over: the source's weight 9 is dropped and a keeps its 5.
    LA::Assgin(a, TVec3(4, 5, 6, 9));
    EXPECT_EQ(a.W, 5);
    LA::Negative(a);
    expectNear(a, TVec3(-4, -5, -6));
    // a is (-4,-5,-6) at this point, so the sum is the zero vector that Normalize must refuse
    // below.
    LA::AccAdd(a, TVec3(4, 5, 6));
    LA::AccMul(a, 3);
    expectNear(a, TVec3(0, 0, 0));
    EXPECT_EQ(a.W, 5);
    EXPECT_FALSE(LA::Normalize(a));  // zero: unchanged, no exception
    EXPECT_EQ(a.W, 5);

    TVec3 n(0, 3, 4, 2);
    EXPECT_TRUE(LA::Normalize(n));
    // The length of (0,3,4) is 5, which gives 0.6 and 0.8; the weight takes no part in it.
    expectNear(n, TVec3(0, 0.6, 0.8));
    EXPECT_EQ(n.W, 2);
    TVec2 tiny(1e-6, 0);
    // A length of 1e-6 already counts as zero, so the vector is refused and left as it was.
    EXPECT_FALSE(LA::Normalize(tiny));
    EXPECT_EQ(tiny.X, 1e-6);
}

TEST(LinearAlgebraVectors, ProductsAndLengths)
{
    expectNear(LA::Cross(TVec3(1, 0, 0), TVec3(0, 1, 0)), TVec3(0, 0, 1));
    EXPECT_EQ(LA::Cross(TVec2(1, 0), TVec2(0, 1)), 1);
    // 4 + 10 + 18 = 32; the weights of 100 do not enter.
    EXPECT_EQ(LA::Dot(TVec3(1, 2, 3, 100), TVec3(4, 5, 6, 100)), 32);
    expectNear(LA::Mul(TVec3(1, 2, 3), TVec3(2, 3, 4)), TVec3(2, 6, 12));
    EXPECT_EQ(LA::TaxicabLengthOf(TVec2(-3, 4)), 7);
    EXPECT_EQ(LA::DistBetween(TVec2(0, 0), TVec2(3, 4)), 5);
    EXPECT_EQ(LA::TripleDot(TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)), 1);
    EXPECT_EQ(LA::Det(TVec3(2, 0, 0), TVec3(0, 3, 0), TVec3(1, 1, 4)), 24);
    // The length of the axis has no influence: along (0,2,0) only the Y part of 4 remains. A zero
    // axis gives the zero vector and no division error.
    expectNear(LA::ProjectAlong(TVec3(3, 4, 5), TVec3(0, 2, 0)), TVec3(0, 4, 0));
    expectNear(LA::ProjectAlong(TVec3(3, 4, 5), TVec3(0, 0, 0)), TVec3(0, 0, 0));
}

TEST(LinearAlgebraVectors, TruncDot)
{
    // Values very close to zero become 0 and values beyond 1 or -1 are clamped, so a dot product
    // blurred by rounding stays in the range an arccosine accepts. An ordinary value such as 0.5
    // passes unchanged.
    const double cases[][2] = {{5e-6, 0}, {-5e-6, 0}, {1.0000001, 1}, {-1.2, -1}, {0.5, 0.5}};
    for (const auto& c : cases) {
        double d = c[0];
        LA::TruncDot(d);
        EXPECT_EQ(d, c[1]) << c[0];
    }
}

TEST(LinearAlgebraVectors, RandPerturbStaysAUnitVectorNearby)
{
    TVec3 n(0, 0, 1);
    LA::RandPerturb(n, 1e-3);
    EXPECT_NEAR(LA::LengthOf(n), 1, 1e-12);
    // The change is random, so only bounds can be checked: the result has unit length and has
    // hardly tilted away from Z.
    EXPECT_GT(n.Z, 0.999);
}

TEST(LinearAlgebraVectors, SaveToStringEndsWithABlank)
{
    EXPECT_EQ(LA::SaveToString(TVec3(1, -2.5, 1e20)), QStringLiteral("1 -2.5 1E20 "));
}

TEST(LinearAlgebraVectors, Comparisons)
{
    // X differs by only 0.00001, which is within the tolerance, so Y decides and 2 > 1 gives 1. In
    // the next case X differs by 0.1 and decides alone, whatever Y says.
    EXPECT_EQ(LA::Compare(TVec2(1, 2), TVec2(1.00001, 1), 1e-3), 1);
    EXPECT_EQ(LA::Compare(TVec2(1, 2), TVec2(1.1, 9), 1e-3), -1);
    EXPECT_EQ(LA::Compare(TVec3(1, 2, 3), TVec3(1, 2, 3.0001), 1e-3), 0);
    EXPECT_EQ(LA::Compare(TVec3(1, 2, 3), TVec3(1, 2, 3.1), 1e-3), -1);
    // The weights differ and are not compared.
    EXPECT_TRUE(LA::Equal(TVec3(1, 2, 3, 0), TVec3(1, 2, 3, 1)));
    // NaN is unequal to itself, so a vector holding one does not even equal its own copy.
    EXPECT_FALSE(LA::Equal(TVec3(NAN, 2, 3), TVec3(NAN, 2, 3)));
    EXPECT_TRUE(LA::NearEqual(TVec3(1, 2, 3), TVec3(1.01, 2, 3), 0.02));
    EXPECT_TRUE(LA::Less(TVec3(0, 0, 0), TVec3(1, 1, 1)));
    // Each component has to be smaller; the equal Y values are enough to make this false.
    EXPECT_FALSE(LA::Less(TVec3(0, 0, 0), TVec3(1, 0, 1)));
}

// ---- angles, rotations, frames

TEST(LinearAlgebraAngles, AngleBetween)
{
    // The angle runs counter-clockwise from a to b and is not the smaller of the two: from (1,0)
    // to (0,-1) it is 270 degrees, not 90.
    struct Case {
        TVec2 a, b;
        double angle;
    } cases[] = {
        {{1, 0}, {0, -1}, 3 * kPi / 2}, {{1, 0}, {-1, 0}, kPi},   {{1, 0}, {0, 2}, kPi / 2},
        {{1, 0}, {5, 0}, 0},            {{0, 1}, {1, 0}, 3 * kPi / 2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LA::AngleBetween(c.a, c.b), c.angle, 1e-12) << c.a.X << "," << c.a.Y;
    // A zero vector has no direction, and this is reported as a division by zero.
    EXPECT_THROW(LA::AngleBetween(TVec2(0, 0), TVec2(1, 0)), EZeroDivide);
}

TEST(LinearAlgebraAngles, GetAngleIsTheArcsineOfTheSine)
{
    // A 135 degree corner reads as 45 degrees; callers rely on it.
    EXPECT_NEAR(LA::GetAngle(1, 0, 0, 0, -1, 1), kPi / 4, 1e-12);
    // The arguments are three points as x, y pairs with the corner in the middle, here (1,0),
    // (0,0) and (0,1).
    EXPECT_NEAR(LA::GetAngle(1, 0, 0, 0, 0, 1), kPi / 2, 1e-12);
    // Turning the other way gives pi minus the arcsine.
    EXPECT_NEAR(LA::GetAngle(1, 0, 0, 0, 1, -1), 3 * kPi / 4, 1e-12);
    // The first point coincides with the corner, so one arm has no length.
    EXPECT_EQ(assertionText([] { LA::GetAngle(0, 0, 0, 0, 1, 1); }), QStringLiteral("Assertion failure"));
}

TEST(LinearAlgebraAngles, QuaternionRotation)
{
    // Looking from the tip of +Z, a positive angle turns counter-clockwise.
    const TVec3 r = LA::Rotate(TVec3(1, 0, 0), TVec3(0, 0, 2), kPi / 2);
    // The axis (0,0,2) is not a unit vector and still gives a plain quarter turn.
    expectNear(r, TVec3(0, 1, 0));
    EXPECT_EQ(r.W, 0);
    TVec3 a(0, 1, 0, 5);
    // The angle is in degrees here, while Rotate above takes radians. The weight also differs:
    // Rotate returns 0, and RotateBy replaces the 5 by 1.
    LA::RotateBy(a, TVec3(1, 0, 0), 90);
    expectNear(a, TVec3(0, 0, 1));
    EXPECT_EQ(a.W, 1);

    TVec2 b(1, 0);
    LA::RotateBy(b, 90);
    expectNear(b, TVec2(0, 1));
}

TEST(LinearAlgebraAngles, Slerp)
{
    const TVec3 z(0, 0, 1);
    // Halfway through a quarter turn is 45 degrees, so both components are the square root of one
    // half.
    expectNear(LA::Slerp(TVec3(1, 0, 0), TVec3(0, 1, 0), z, 0.5), TVec3(std::sqrt(0.5), std::sqrt(0.5), 0));
    // Parallel and opposite directions give the start direction.
    expectNear(LA::Slerp(TVec3(1, 0, 0), TVec3(-1, 0, 0), z, 0.5), TVec3(1, 0, 0));
    expectNear(LA::Slerp(TVec3(1, 0, 0), TVec3(1, 0, 0), z, 0.5), TVec3(1, 0, 0));
}

TEST(LinearAlgebraFrames, LocalCoordinatesRoundTrip)
{
    TVec3 eU(2, 0, 0), eV(1, 1, 0), eN;
    // eU is only normalised. eV loses its part along eU, so (1,1,0) becomes (0,1,0), and eN is eU
    // x eV. The first two arguments are overwritten.
    LA::GetLocalCoordinate(eU, eV, eN);
    expectNear(eU, TVec3(1, 0, 0));
    expectNear(eV, TVec3(0, 1, 0));
    expectNear(eN, TVec3(0, 0, 1));
    EXPECT_EQ(eN.W, 0);

    TVec3 u, v, n, o;
    // The first point comes back as the origin. v equals n x u, so u, v and n form a right-handed
    // frame although v points down here.
    LA::GetLocalCoordinate(TVec3(1, 0, 5), TVec3(0, 0, 5), TVec3(0, 1, 5), u, v, n, o);
    expectNear(u, TVec3(1, 0, 0));
    expectNear(n, TVec3(0, 0, -1));  // eV x eU
    expectNear(v, TVec3(0, -1, 0));
    expectNear(o, TVec3(1, 0, 5));

    // A skewed frame: global -> local -> global.
    const TVec3 ex(1, 1, 0), ey(0, 1, 1), ez(1, 0, 1), origin(3, -2, 7);
    const TVec3 local(0.5, -2, 4);
    // Each local coordinate scales its axis and the origin is added: x is 3 + 0.5 + 4 = 7.5, y is
    // -3.5 and z is 9.
    const TVec3 g = LA::PosToGlobal(ex, ey, ez, origin, local);
    expectNear(g, TVec3(3 + 0.5 + 4, -2 + 0.5 - 2, 7 - 2 + 4));
    EXPECT_EQ(g.W, 1);
    // The axes are not perpendicular, as ex and ey have a dot product of 1, so plain projections
    // would not recover the local values.
    expectNear(LA::PosToLocal(ex, ey, ez, origin, g), local, 1e-12);
    // The vector forms leave the origin out; otherwise they match the position forms.
    expectNear(LA::VecToLocal(ex, ey, ez, LA::VecToGlobal(ex, ey, ez, local)), local, 1e-12);
}

TEST(LinearAlgebraFrames, Schmidt)
{
    // b loses its part along a, leaving (0,3,0), and is then normalised; c completes the frame. A
    // zero first vector below makes the function fail.
    TVec3 a(2, 0, 0), b(1, 3, 0), c;
    ASSERT_TRUE(LA::Schmidt(a, b, c));
    expectNear(a, TVec3(1, 0, 0));
    expectNear(b, TVec3(0, 1, 0));
    expectNear(c, TVec3(0, 0, 1));
    TVec3 z(0, 0, 0);
    EXPECT_FALSE(LA::Schmidt(z, b, c));
}

// ---- segments

struct InterCase {
    const char* name;
    // Points 0 and 1 form the first segment, points 2 and 3 the second.
    TVec2 p[4];
    double eps;
    TSegInterStatus status;
    // Indexes into p, or -1 for none. On an overlap they name the two points that bound the common
    // part, the smaller index first: for 0..10 and 5..20 these are point 1 at 10 and point 2 at 5.
    // On touching ends they name the two points that coincide.
    int s, e;
    TVec2 inter;
};

TEST(LinearAlgebraSegments, TestInterStatuses)
{
    // eps decides whether the ends belong to a segment: the same touching input meets with 1e-6
    // and does not meet with 0.
    const InterCase cases[] = {
        {"crossing", {{0, 0}, {10, 0}, {5, -5}, {5, 5}}, 1e-6, sisIntersect, -1, -1, {5, 0}},
        {"touching ends", {{0, 0}, {10, 0}, {10, 0}, {10, 5}}, 1e-6, sisIntersect, 1, 2, {10, 0}},
        {"touching, open range", {{0, 0}, {10, 0}, {10, 0}, {10, 5}}, 0, sisNonIntersect, -1, -1, {}},
        {"start on start", {{0, 0}, {10, 0}, {0, 0}, {0, 5}}, 1e-6, sisIntersect, 0, 2, {0, 0}},
        {"apart", {{0, 0}, {10, 0}, {5, 1}, {5, 5}}, 1e-6, sisNonIntersect, -1, -1, {}},
        {"overlap", {{0, 0}, {10, 0}, {5, 0}, {20, 0}}, 1e-6, sisOverlap, 1, 2, {}},
        {"collinear apart", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 1e-6, sisNonIntersect, -1, -1, {}},
        {"parallel", {{0, 0}, {10, 0}, {0, 1}, {10, 1}}, 1e-6, sisParallel, -1, -1, {}},
        {"inside", {{0, 0}, {10, 0}, {2, 0}, {3, 0}}, 1e-6, sisOverlap, 2, 3, {}},
        {"covers", {{0, 0}, {10, 0}, {-5, 0}, {15, 0}}, 1e-6, sisOverlap, 0, 1, {}},
        {"before into", {{0, 0}, {10, 0}, {-5, 0}, {5, 0}}, 1e-6, sisOverlap, 0, 3, {}},
        {"beyond into", {{0, 0}, {10, 0}, {15, 0}, {5, 0}}, 1e-6, sisOverlap, 1, 3, {}},
        {"inside to before", {{0, 0}, {10, 0}, {5, 0}, {-5, 0}}, 1e-6, sisOverlap, 0, 2, {}},
        // Parallel within abs_eps counts as collinear.
        {"nearly collinear", {{0, 0}, {10, 0}, {5, 0.3}, {20, 0.3}}, 1e-6, sisOverlap, 1, 2, {}},
    };
    for (const InterCase& c : cases) {
        TVec2 inter(99, 99);
        // 7 is no valid outcome, so the test notices if s or e is not written, even where -1 is
        // expected.
        int s = 7, e = 7;
        EXPECT_EQ(LA::TestInter(c.p, 0.5, c.eps, inter, s, e), c.status) << c.name;
        EXPECT_EQ(s, c.s) << c.name;
        EXPECT_EQ(e, c.e) << c.name;
        if (c.status == sisIntersect)
            expectNear(inter, c.inter);
    }
}

TEST(LinearAlgebraSegments, TestInterWithAPointForTheFirstSegment)
{
    TVec2 inter;
    int s, e;
    // The first two points coincide, so there is no direction to intersect with. The point lies 1
    // away from the other segment, more than the tolerance of 0.5, and is reported as parallel.
    const TVec2 off[4] = {{5, 1}, {5, 1}, {0, 0}, {10, 0}};
    EXPECT_EQ(LA::TestInter(off, 0.5, 1e-6, inter, s, e), sisParallel);
    // On the other segment it would be placed along itself: a division by its zero length.
    const TVec2 on[4] = {{5, 0}, {5, 0}, {0, 0}, {10, 0}};
    EXPECT_THROW(LA::TestInter(on, 0.5, 1e-6, inter, s, e), EInvalidOp);
}

TEST(LinearAlgebraSegments, LineFormsAndSameLine)
{
    TVec2 p;
    // The lines y = x and x = 4 meet at (4,4), outside both point pairs, so this form treats the
    // pairs as endless lines.
    const TVec2 crossing[4] = {{0, 0}, {1, 1}, {4, 0}, {4, 1}};
    ASSERT_TRUE(LA::TestInter(crossing, p));
    expectNear(p, TVec2(4, 4));
    const TVec2 parallel[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    EXPECT_FALSE(LA::TestInter(parallel, p));

    ASSERT_TRUE(LA::LineUniqueInterLine(crossing, p, 1e-6));
    expectNear(p, TVec2(4, 4));
    EXPECT_FALSE(LA::LineUniqueInterLine(parallel, p, 1e-6));
    // The first pair coincides and defines no line, which raises an error, unlike the parallel
    // case that just returns false.
    const TVec2 degenerate[4] = {{0, 0}, {0, 0}, {0, 1}, {1, 1}};
    EXPECT_THROW(LA::LineUniqueInterLine(degenerate, p, 1e-6), EZeroDivide);

    double dist = -1;
    const TVec2 near[4] = {{0, 0}, {10, 0}, {3, 0.01}, {8, 0.02}};
    // Both points of the second pair lie within 0.05 of the X axis. The distance returned is 0.01,
    // that of the point (3, 0.01); a limit of 0.005 is then too strict for the same input.
    EXPECT_TRUE(LA::SameLineEx(near, 0.01, 0.05, dist));
    EXPECT_NEAR(dist, 0.01, 1e-12);
    EXPECT_FALSE(LA::SameLine(near, 0.01, 0.005));
    const TVec2 turned[4] = {{0, 0}, {10, 0}, {0, 0}, {0, 10}};
    dist = -1;
    EXPECT_FALSE(LA::SameLineEx(turned, 0.01, 0.05, dist));
    EXPECT_EQ(dist, -1);  // not written
    EXPECT_TRUE(LA::SameLine(TVec3(5, 0.001, 0), TVec3(0, 0, 0), TVec3(10, 0, 0), 0.02));
}

TEST(LinearAlgebraSegments, PointToLineProjectionAndOverlap)
{
    const TVec2 line[2] = {{0, 0}, {10, 0}};
    EXPECT_EQ(LA::PointToLine(TVec2(5, -3), line), 3);
    const TVec2 point[2] = {{1, 1}, {1, 1}};
    // A line of zero length gives 0 and not the distance to its point, so a result of 0 alone does
    // not prove that the point lies on a line.
    EXPECT_EQ(LA::PointToLine(TVec2(5, -3), point), 0);

    EXPECT_TRUE(LA::IsProjIn(TVec2(5, 3), TVec2(0, 0), TVec2(10, 0), 1e-5));
    EXPECT_FALSE(LA::IsProjIn(TVec2(0, 3), TVec2(0, 0), TVec2(10, 0), 1e-5));  // the end is outside
    EXPECT_THROW(LA::IsProjIn(TVec2(0, 3), TVec2(1, 1), TVec2(1, 1), 1e-5), EInvalidOp);

    const TVec2 segs[4] = {{2, 0}, {8, 0}, {0, 0}, {5, 0}};
    // Along X the segments cover 2..8 and 0..5 and share 2..5, a length of 3.
    EXPECT_EQ(LA::OverlapLen(segs, TVec2(1, 0)), 3);
    const TVec2 apart[4] = {{6, 0}, {8, 0}, {0, 0}, {5, 0}};
    // The gap from 5 to 6 gives 0, not a negative length.
    EXPECT_EQ(LA::OverlapLen(apart, TVec2(1, 0)), 0);
    const TVec2 huge[4] = {{-3e5, 0}, {-2e5, 0}, {0, 0}, {5, 0}};
    EXPECT_EQ(LA::OverlapLen(huge, TVec2(1, 0)), 0);  // ends before: no assertion
    const TVec2 reversed[4] = {{5e5, 0}, {0, 0}, {0, 0}, {1e6, 0}};
    EXPECT_EQ(assertionText([&] { LA::OverlapLen(reversed, TVec2(1, 0)); }), QStringLiteral("Assertion failure"));
}

TEST(LinearAlgebraSegments, SegWeld)
{
    // p1, p2 and len describe the joined segment and are unused when count is 0. For 0..10 and
    // -4..3 the result runs from -4 to 10 with length 14. Merely touching at an end does not join.
    struct Case {
        TVec2 a1, a2, b1, b2;
        int count;
        TVec2 p1, p2;
        double len;
    } cases[] = {
        {{0, 0}, {10, 0}, {5, 0}, {20, 0}, 1, {0, 0}, {20, 0}, 20},
        {{0, 0}, {10, 0}, {20, 0}, {5, 0}, 1, {0, 0}, {20, 0}, 20},  // segment 2 reversed
        {{0, 0}, {10, 0}, {-4, 0}, {3, 0}, 1, {-4, 0}, {10, 0}, 14},
        {{0, 0}, {10, 0}, {10, 0}, {20, 0}, 0, {}, {}, 0},  // touching
        {{0, 0}, {10, 0}, {5, 1}, {20, 1}, 0, {}, {}, 0},   // off the line
    };
    for (const Case& c : cases) {
        std::vector<TSegment2D> ans;
        int cnt = -1;
        TVec2 d1 = c.a2 - c.a1, d2 = c.b2 - c.b1;
        // The lengths must be taken before the directions are normalised; afterwards both would be
        // 1.
        const double l1 = d1.Length(), l2 = d2.Length();
        d1.Normalize();
        d2.Normalize();
        LA::SegWeld(c.a1, c.a2, c.b1, c.b2, d1, d2, l1, l2, 1e-3, 1e-3, ans, cnt);
        // Stops the test before ans[0] is read from a list that might be empty.
        ASSERT_EQ(cnt, c.count);
        if (cnt) {
            expectNear(ans[0].P1, c.p1);
            expectNear(ans[0].P2, c.p2);
            EXPECT_DOUBLE_EQ(ans[0].Len, c.len);
            // The result runs in the direction of the first segment, also where the second one is
            // reversed.
            expectNear(ans[0].Dir, TVec2(1, 0));
        }
    }
}

TEST(LinearAlgebraBoxes, ClearIncludeOverlapAndContain)
{
    TAABB2D box;
    // The cleared box is inverted, with its lower corner at the largest double and its upper
    // corner at the smallest, so taking the minimum and maximum with a first point yields just
    // that point.
    LA::ClearAABB(box);
    EXPECT_EQ(box.FromPos.X, 1.7976931348623157e308);
    EXPECT_EQ(box.ToPos.Y, -1.7976931348623157e308);
    // The corners may be given in any order: (5,1) and (0,3) become (0,1) and (5,3).
    const TAABB2D a = LA::GenAABB(TVec2(5, 1), TVec2(0, 3));
    expectNear(a.FromPos, TVec2(0, 1));
    expectNear(a.ToPos, TVec2(5, 3));
    const TAABB2D b = LA::GenAABB(TVec2(5, 1), TVec2(8, 2));  // shares the edge x = 5
    // A shared edge counts as overlap even with a tolerance of 0, while PointInAABB below needs a
    // positive tolerance to accept a point on the border.
    EXPECT_TRUE(LA::AABBOverlap(a, b, 0));
    const TAABB2D c = LA::GenAABB(TVec2(5.1, 1), TVec2(8, 2));
    EXPECT_FALSE(LA::AABBOverlap(a, c, 0));
    // The gap between the boxes is 0.1, which the tolerance of 0.2 bridges.
    EXPECT_TRUE(LA::AABBOverlap(a, c, 0.2));
    EXPECT_FALSE(LA::PointInAABB(TVec2(5, 2), a, 0));  // on the border
    EXPECT_TRUE(LA::PointInAABB(TVec2(5, 2), a, 0.01));
}

// ---- matrices and linear systems

TMatrix mat(int r, int c, std::vector<double> v)
{
    // The values are given row by row and must number exactly r * c; GetMatrix asserts otherwise,
    // and also for five rows or columns.
    return LA::GetMatrix(r, c, v);
}

TEST(LinearAlgebraMatrix, SolveUniqueInfiniteAndNone)
{
    // Each matrix holds one equation per row with the right side in the last column: 1 1 2 and 1
    // -1 0 mean x + y = 2 and x - y = 0, which gives 1 and 1.
    struct Case {
        const char* name;
        TMatrix m;
        TLinearSystemResult res;
        std::vector<double> ans;
    } cases[] = {
        {"unique", mat(2, 3, {1, 1, 2, 1, -1, 0}), lsrUnique, {1, 1}},
        {"infinite", mat(2, 3, {1, 1, 2, 2, 2, 4}), lsrInfinite, {7, 7}},
        {"none", mat(2, 3, {1, 1, 2, 1, 1, 3}), lsrNone, {7, 7}},
        {"needs exchange", mat(2, 3, {0, 2, 4, 3, 1, 5}), lsrUnique, {1, 2}},
        {"three unknowns", mat(3, 4, {2, 1, -1, 8, -3, -1, 2, -11, -2, 1, 2, -3}), lsrUnique, {2, 3, -1}},
        // Pivoting before elimination leaves a zero pivot here.
        {"late zero pivot", mat(3, 4, {1, 1, 0, 3, 1, 1, 1, 6, 0, 1, 1, 5}), lsrUnique, {1, 2, 3}},
        // A first unknown that appears nowhere, with contradicting rows.
        {"free column, contradiction", mat(2, 3, {0, 1, 1, 0, 1, 2}), lsrNone, {7, 7}},
        {"free column", mat(2, 3, {0, 1, 1, 0, 2, 2}), lsrInfinite, {7, 7}},
    };
    for (Case& c : cases) {
        // One entry per unknown, so one fewer than the columns. The filling value 7 must still be
        // there when the system has no solution or infinitely many.
        std::vector<double> ans(c.m.Col - 1, 7.0);
        EXPECT_EQ(LA::Solve(c.m, ans), c.res) << c.name;
        ASSERT_EQ(ans.size(), c.ans.size()) << c.name;
        for (size_t i = 0; i < ans.size(); ++i)
            EXPECT_NEAR(ans[i], c.ans[i], 1e-12) << c.name;
    }
}

TEST(LinearAlgebraMatrix, Det)
{
    // Several matrices have a zero in the pivot position, at the start or after one elimination
    // step, and so need a row exchange. Each exchange flips the sign, which is why 0 1 / 1 0 must
    // give -1. The matrix with a second row twice the first is singular and gives 0.
    struct Case {
        TMatrix m;
        double det;
    } cases[] = {
        {mat(2, 2, {0, 1, 1, 0}), -1},
        {mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1},
        {mat(3, 3, {0, 2, 1, 0, 1, 3, 1, 4, 2}), 5},
        {mat(3, 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}), -1},
        {mat(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}), 0},
        {mat(4, 4, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5}), 120},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LA::Det(c.m), c.det, 1e-12);
    EXPECT_EQ(assertionText([] { LA::Det(mat(2, 3, {1, 2, 3, 4, 5, 6})); }), QStringLiteral("Assertion failure"));
}

TEST(LinearAlgebraMatrix, InverseWithRowExchanges)
{
    for (const TMatrix& orig : {mat(3, 3, {0, 2, 1, 0, 1, 3, 1, 4, 2}), mat(3, 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}),
                                mat(2, 2, {0, 1, 1, 0})}) {
        // Inverse overwrites its argument, so it works on a copy and the original stays available
        // for the product below.
        TMatrix inv = orig;
        ASSERT_TRUE(LA::Inverse(inv));
        const TMatrix id = LA::Mul(orig, inv);
        for (int i = 0; i < orig.Row; ++i)
            for (int j = 0; j < orig.Col; ++j)
                EXPECT_NEAR(id.fm[i][j], i == j ? 1 : 0, 1e-12);
    }

    TMatrix zeroRow = mat(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6});
    // Kept to show that a failed inversion leaves the matrix exactly as it was; hence the
    // comparison without tolerance.
    const TMatrix before = zeroRow;
    EXPECT_FALSE(LA::Inverse(zeroRow));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(zeroRow.fm[i][j], before.fm[i][j]);
    TMatrix notSquare = mat(2, 3, {1, 0, 0, 0, 1, 0});
    // A matrix that is not square is refused by the return value here, while Det asserts on one.
    EXPECT_FALSE(LA::Inverse(notSquare));
}

TEST(LinearAlgebraMatrix, ProductsAndShapes)
{
    const TMatrix a = mat(2, 3, {1, 2, 3, 4, 5, 6});
    const TMatrix b = mat(3, 2, {7, 8, 9, 10, 11, 12});
    // The inner sizes of 3 must agree and the outer ones give a 2 by 2 result. The first entry is
    // 1*7 + 2*9 + 3*11 = 58.
    const TMatrix p = LA::Mul(a, b);
    EXPECT_EQ(p.Row, 2);
    EXPECT_EQ(p.Col, 2);
    EXPECT_EQ(p.fm[0][0], 58);
    EXPECT_EQ(p.fm[0][1], 64);
    EXPECT_EQ(p.fm[1][0], 139);
    EXPECT_EQ(p.fm[1][1], 154);

    const TMatrix m = mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The side of the vector matters: on the right it sums along rows, 1 + 3 = 4, and on the left
    // along columns, 1 + 7 = 8.
    expectNear(LA::Mul(m, TVec3(1, 0, 1)), TVec3(4, 10, 16));
    expectNear(LA::Mul(TVec3(1, 0, 1), m), TVec3(8, 10, 12));
    TMatrix t = m;
    LA::Transpose(t);
    // Row 0, column 2 now holds the former row 2, column 0. With m's own 3 there, the sum is 10
    // and the difference -4.
    EXPECT_EQ(t.fm[0][2], 7);
    EXPECT_EQ(LA::Add(m, t).fm[0][2], 10);
    EXPECT_EQ(LA::Minus(m, t).fm[0][2], -4);
    EXPECT_EQ(LA::Mul(m, 2.0).fm[2][2], 18);
    TMatrix z = m;
    LA::Zero(z);
    EXPECT_EQ(z.fm[1][1], 0);
    // Zero clears the values but keeps the size, so Identify can fill the same 3 by 3 area next.
    EXPECT_EQ(z.Row, 3);
    LA::Identify(z);
    EXPECT_EQ(z.fm[2][2], 1);
    EXPECT_EQ(z.fm[3][3], 0);  // outside the used size
}

TEST(LinearAlgebraMatrix, AssertionTexts)
{
    // Each case is a callable, so its assertion fires inside assertionText and not while the table
    // is being built. Sizes that are too large and the identity of a non-square matrix have their
    // own texts; the remaining cases share the general one.
    struct Case {
        std::function<void()> f;
        const char* text;
    } cases[] = {
        {[] { mat(5, 1, std::vector<double>(5, 0)); }, "Matrix row overflow."},
        {[] { mat(1, 5, std::vector<double>(5, 0)); }, "Matrix col overflow."},
        {[] {
             TMatrix m = mat(2, 3, std::vector<double>(6, 0));
             LA::Identify(m);
         },
         "m can not be identified since row != col."},
        {[] {
             TMatrix m;
             // A size of zero is refused as well, with the general text and not the overflow one.
             LA::SetSize(m, 0, 2);
         },
         "Assertion failure"},
        {[] { LA::Add(mat(2, 2, {1, 2, 3, 4}), mat(1, 2, {1, 2})); }, "Assertion failure"},
        {[] { LA::Mul(mat(2, 2, {1, 2, 3, 4}), mat(3, 1, {1, 2, 3})); }, "Assertion failure"},
        {[] { LA::Mul(mat(2, 2, {1, 2, 3, 4}), TVec3(1, 2, 3)); }, "Assertion failure"},
        {[] { LA::Mul(TVec3(1, 2, 3), mat(3, 2, {1, 2, 3, 4, 5, 6})); }, "Assertion failure"},
        {[] { LA::GetMatrix(2, 2, {1, 2, 3}); }, "Assertion failure"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(assertionText(c.f), QString::fromUtf8(c.text));
}

}  // namespace
