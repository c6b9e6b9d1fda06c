// The binding over the triangulation library: snapping, filters, the inside
// tests and the "EdgeDebug.md" record.
#include "TriangulationDLL.h"

#include "SysDir.h"
#include "SysUtils.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// Turns the corners of a ring into a list of segments, two points each, with the last corner
// joined to the first. An empty ring gives an empty list.
TPoint2DArray ringSegments(const TPoint2DArray& ring)
{
    TPoint2DArray s;
    for (size_t i = 0; i < ring.size(); ++i) {
        s.push_back(ring[i]);
        s.push_back(ring[(i + 1) % ring.size()]);
    }
    return s;
}

// Compares exactly, without a tolerance, because it is used to show that a list was not touched or
// that two runs agree. Giving both ends of each list makes a difference in length count as
// unequal.
bool same(const TPoint2DArray& a, const TPoint2DArray& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TVec2& p, const TVec2& q) { return p.X == q.X && p.Y == q.Y; });
}

// The area is signed: a clockwise triangle would reduce the sum. A matching total therefore also
// speaks for a counter-clockwise orientation.
double area(const TPoint2DArray& tris)
{
    double a = 0;
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        a += ((tris[k + 1].X - tris[k].X) * (tris[k + 2].Y - tris[k].Y) -
              (tris[k + 1].Y - tris[k].Y) * (tris[k + 2].X - tris[k].X)) /
             2;
    return a;
}

// Puts a library of the test's own in place for one test and counts calls.
class TriangulationBinding : public ::testing::Test {
protected:
    // Keeps the real table, points the program's folders at the test root, removes an old dump and
    // puts the hook in front of TriangulateRobust. Until a test sets something else, robust passes
    // calls on to the real library.
    void SetUp() override
    {
        saved = TriangulationLibrary();
        QDir().mkpath(TestEnv::Root() + "/app");
        SysDir().SetRootPath(TestEnv::Root() + "/app/");
        QFile::remove(EdgeDebugFileName());
        robust = [](int32_t n, const TTriSegment2D* s, int32_t* tc, TTriTriangle2D** t) {
            return ::TriangulateRobust(n, s, tc, t);
        };
        TriangulationLibrary().TriangulateRobust = &TriangulationBinding::robustHook;
        // The table holds plain function pointers, which can't carry an object, so the hook finds
        // its test through this static pointer.
        current = this;
    }
    void TearDown() override
    {
        TriangulationLibrary() = saved;
        current = nullptr;
    }

    // Counts and copies the segments before it passes the call on, so both are there even if
    // robust throws. A nested call overwrites passed.
    static int32_t robustHook(int32_t n, const TTriSegment2D* s, int32_t* tc, TTriTriangle2D** t)
    {
        ++current->calls;
        current->passed.assign(s, s + n);
        return current->robust(n, s, tc, t);
    }
    // A library answering these triangles (library units, × 100) with this status.
    void answer(std::vector<TTriTriangle2D> tris, int32_t status)
    {
        // The triangles are captured by value and outlive the call to answer(). The array comes
        // from malloc and is handed over through *t; one spare element keeps the request above
        // zero bytes for an empty list.
        robust = [tris, status](int32_t, const TTriSegment2D*, int32_t* tc, TTriTriangle2D** t) {
            *tc = int32_t(tris.size());
            *t = static_cast<TTriTriangle2D*>(std::malloc(sizeof(TTriTriangle2D) * (tris.size() + 1)));
            std::copy(tris.begin(), tris.end(), *t);
            return status;
        };
    }
    // Lets the library call end in an out-of-memory exception, which is what makes the binding
    // write its debug record.
    void raise()
    {
        robust = [](int32_t, const TTriSegment2D*, int32_t*, TTriTriangle2D**) -> int32_t {
            throw EOutOfMemory("out of memory");
        };
    }
    // A missing file and an empty one both give an empty array.
    QByteArray dump() const
    {
        QFile f(EdgeDebugFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline TriangulationBinding* current = nullptr;
    TTriangulationLibrary saved;
    std::function<int32_t(int32_t, const TTriSegment2D*, int32_t*, TTriTriangle2D**)> robust;
    int calls = 0;
    std::vector<TTriSegment2D> passed;
};

// Counter-clockwise, 4 segments in 8 points, area 100.
const TPoint2DArray kSquare = ringSegments({{0, 0}, {10, 0}, {10, 10}, {0, 10}});

} // namespace

TEST_F(TriangulationBinding, SegmentCountsAndSnapping)
{
    // A dummy point to begin with: exactly 6 points afterwards show that a successful call
    // replaces the content of the list.
    TPoint2DArray tris{{9, 9}};
    EXPECT_GT(TriangulateSegments(kSquare, tris), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(passed.size(), 4u);
    EXPECT_EQ(tris.size(), 6u);

    // two segments never reach the library and leave the list alone
    const TPoint2DArray two{{0, 0}, {1, 0}, {1, 0}, {0, 0}};
    tris = {{9, 9}};
    EXPECT_EQ(TriangulateSegments(two, tris), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(same(tris, {{9, 9}}));

    // (1.0002, 0)-(1.0004, 0) collapses to 1.000; (1.0004, 0)-(1.0006, 0) stays
    struct TShort {
        TVec2 A, B;
        size_t Passed;
    };
    // Coordinates are rounded to 0.001. In the first pair both ends become 1.000, and the segment
    // of length zero is dropped, leaving 3. In the second they become 1.000 and 1.001, so all 4
    // arrive.
    for (const TShort& c : {TShort{{1.0002, 0}, {1.0004, 0}, 3}, TShort{{1.0004, 0}, {1.0006, 0}, 4}}) {
        // The first six points are three sides of the square, so the short segment is the fourth.
        TPoint2DArray segs(kSquare.begin(), kSquare.begin() + 6);
        segs.push_back(c.A);
        segs.push_back(c.B);
        tris.clear();
        TriangulateSegments(segs, tris);
        EXPECT_EQ(passed.size(), c.Passed);
    }
    // passed still holds the second pair. The library gets the rounded values times 100, so 1.000
    // and 1.001 arrive as 100.0 and 100.1.
    EXPECT_DOUBLE_EQ(passed[3].P1.X, 100.0);
    EXPECT_DOUBLE_EQ(passed[3].P2.X, 100.1);

    // a segment list of three that loses one answers -1 untouched
    const TPoint2DArray tri{{0, 0}, {5, 0}, {5, 0}, {5, 5}, {1.0002, 0}, {1.0004, 0}};
    tris = {{9, 9}};
    // The minimum of three segments is applied after snapping: the third one collapses, two
    // remain, and the library is not called.
    EXPECT_EQ(TriangulateSegments(tri, tris), -1);
    EXPECT_EQ(tris.size(), 1u);
}

TEST_F(TriangulationBinding, CornersComeBackOnTheGrid)
{
    // The values sit close to grid points or exactly between two. -0.0005 is expected to become
    // -0.001, so halves round away from zero; -0.0004 becomes 0 and 9.99951 becomes 10.
    const TPoint2DArray ring{{0.00012, -0.0004}, {10.0006, 0.00049}, {9.99951, 10.0015}, {-0.0005, 10.00004}};
    TPoint2DArray tris;
    ASSERT_GT(TriangulateSegments(ringSegments(ring), tris), 0);
    ASSERT_EQ(tris.size(), 6u);
    const std::vector<TVec2> grid{{0, 0}, {10.001, 0}, {10, 10.002}, {-0.001, 10}};
    for (const TVec2& p : tris) {
        bool found = false;
        for (const TVec2& g : grid)
            found |= std::fabs(p.X - g.X) < 1e-12 && std::fabs(p.Y - g.Y) < 1e-12;
        EXPECT_TRUE(found) << p.X << "," << p.Y;
    }
}

TEST_F(TriangulationBinding, InsideFiltersKeepTheRegionOnly)
{
    // a U: its hull triangles over the notch must go
    const TPoint2DArray u = ringSegments({{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}});
    // A square of side 6 without the notch, which is 2 wide and 4 deep: 28.
    const double uArea = 36 - 8;
    using TFn = int32_t (*)(const TPoint2DArray&, TPoint2DArray&);
    // Both functions share a signature and must meet the same expectations, so they run through
    // one loop.
    for (TFn fn : {&TriangulateInside, &TriangulateInsidePoly}) {
        TPoint2DArray tris;
        EXPECT_GT(fn(u, tris), 0);
        EXPECT_NEAR(area(tris), uArea, 1e-9);
        for (size_t k = 0; k < tris.size(); k += 3) {
            // A triangle is judged by its centroid; one whose centroid lies between x = 2 and 4
            // above y = 2 would be filling the notch.
            const TVec2 c((tris[k].X + tris[k + 1].X + tris[k + 2].X) / 3,
                          (tris[k].Y + tris[k + 1].Y + tris[k + 2].Y) / 3);
            EXPECT_FALSE(c.X > 2 && c.X < 4 && c.Y > 2) << "hull triangle kept";
        }
    }

    // Two holes of 2 by 2, so 100 - 8 = 92 is left.
    const TPoint2DArrayArray holes{ringSegments({{2, 2}, {4, 2}, {4, 4}, {2, 4}}),
                                   ringSegments({{6, 6}, {8, 6}, {8, 8}, {6, 8}})};
    TPoint2DArray tris;
    EXPECT_GT(TriangulateOutlineWithHoles(kSquare, holes, tris), 0);
    EXPECT_NEAR(area(tris), 92, 1e-9);
    tris.clear();
    // Runs from bottom to top between the two holes and splits the region without changing its
    // area, so the expected total stays 92.
    const TPoint2DArray inner{{5, 0}, {5, 10}};
    EXPECT_GT(TriangulateOutlineWithSegments(kSquare, inner, holes, tris), 0);
    EXPECT_NEAR(area(tris), 92, 1e-9);
    for (size_t k = 0; k < tris.size(); k += 3)
        for (int i = 0; i < 3; ++i) {
            // no triangle straddles the inner segment x = 5
            const TVec2& a = tris[k + i];
            const TVec2& b = tris[k + (i + 1) % 3];
            EXPECT_FALSE((a.X < 5 - 1e-9 && b.X > 5 + 1e-9) || (b.X < 5 - 1e-9 && a.X > 5 + 1e-9));
        }
}

TEST_F(TriangulationBinding, CentroidOnAHoleOutlineIsDropped)
{
    // centroids (4, 5), on the hole's left side, and (2, 2); library units are × 100
    answer({{{300, 400}, {600, 500}, {300, 600}}, {{100, 100}, {400, 100}, {100, 400}}}, 1);
    const TPoint2DArrayArray holes{ringSegments({{4, 4}, {6, 4}, {6, 6}, {4, 6}})};
    TPoint2DArray tris;
    EXPECT_EQ(TriangulateOutlineWithHoles(kSquare, holes, tris), 1);
    EXPECT_TRUE(same(tris, {{1, 1}, {4, 1}, {1, 4}}));
}

// Centroids exactly on every side and corner of the outline and of a hole,
// whichever way the hole runs: on the outline counts as inside, on a hole as
// in the hole.
TEST_F(TriangulationBinding, CentroidsOnOutlinesCountAsOn)
{
    // The hole reaches from 4 to 6. Its sides and corners are dropped, while those of the outline
    // are kept. The last three probes are a plain point in the material, the middle of the hole
    // and a point outside the square.
    const struct {
        TVec2 Centroid;
        bool Kept;
    } probes[] = {
        {{4, 5}, false}, {{6, 5}, false}, {{5, 4}, false}, {{5, 6}, false}, {{4, 4}, false},
        {{6, 6}, false}, {{0, 5}, true},  {{10, 5}, true}, {{5, 0}, true},  {{5, 10}, true},
        {{0, 0}, true},  {{10, 10}, true}, {{2, 2}, true},  {{5, 5}, false}, {{11, 5}, false},
    };
    for (const bool reversed : {false, true}) {
        TPoint2DArray hole = ringSegments({{4, 4}, {6, 4}, {6, 6}, {4, 6}});
        // Reversing the whole list turns each segment round and also their order, but the points
        // still pair up correctly.
        if (reversed)
            std::reverse(hole.begin(), hole.end());
        for (const auto& probe : probes) {
            SCOPED_TRACE(::testing::Message() << "centroid (" << probe.Centroid.X << ", " << probe.Centroid.Y
                                              << "), hole reversed " << reversed);
            // a small triangle round the centroid, in library units
            const TVec2 c = probe.Centroid * 100;
            // The offsets -10, 20 and -10 add up to zero on each axis, so the centroid is exactly
            // c: for (4, 5) the corners are (390, 490), (420, 490) and (390, 520), with the
            // average (400, 500).
            answer({{{c.X - 10, c.Y - 10}, {c.X + 20, c.Y - 10}, {c.X - 10, c.Y + 20}}}, 1);
            TPoint2DArray tris;
            // The return value is the library's status and not a number of triangles: it stays 1
            // when the only triangle is filtered out.
            EXPECT_EQ(TriangulateOutlineWithHoles(kSquare, {hole}, tris), 1);
            EXPECT_EQ(tris.size(), probe.Kept ? 3u : 0u);
        }
    }
}

TEST_F(TriangulationBinding, FailedStatusLeavesTheListAlone)
{
    const TPoint2DArray before{{1, 2}, {3, 4}, {5, 6}};
    // Zero counts as failure just as a negative status does. The status is passed through, and the
    // triangles the library delivered with it are not taken over.
    for (int32_t status : {0, -3}) {
        answer({{{0, 0}, {100, 0}, {0, 100}}}, status);
        TPoint2DArray tris = before;
        EXPECT_EQ(TriangulateInside(kSquare, tris), status);
        EXPECT_TRUE(same(tris, before));
    }
    // non-finite input is refused by the library, never crashes
    robust = [](int32_t n, const TTriSegment2D* s, int32_t* tc, TTriTriangle2D** t) {
        return ::TriangulateRobust(n, s, tc, t);
    };
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        TPoint2DArray segs = kSquare;
        // Points 1 and 2 are the same corner, the end of one side and the start of the next, so
        // both are changed and the ring stays closed.
        segs[2].X = bad;
        segs[1].X = bad;
        TPoint2DArray tris = before;
        EXPECT_LE(TriangulateInside(segs, tris), 0);
        EXPECT_TRUE(same(tris, before));
    }
}

// A library put in place that itself triangulates through the binding
// while it is being called: both calls keep their own answers.
TEST_F(TriangulationBinding, ACallFromInsideTheLibraryKeepsBothAnswers)
{
    const TPoint2DArrayArray holes{ringSegments({{2, 2}, {4, 2}, {4, 4}, {2, 4}})};
    const TPoint2DArray other = ringSegments({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}});
    TPoint2DArray wantOuter, wantOther;
    // Both answers are first worked out without nesting, to have something to compare the nested
    // run with.
    ASSERT_GT(TriangulateOutlineWithHoles(kSquare, holes, wantOuter), 0);
    ASSERT_GT(TriangulateInside(other, wantOther), 0);

    TPoint2DArray gotOther;
    bool nested = false;
    robust = [&](int32_t n, const TTriSegment2D* s, int32_t* tc, TTriTriangle2D** t) {
        // The inner call arrives at this same hook. Without the flag it would start another one
        // and never come to an end.
        if (!nested) {
            nested = true;
            TriangulateInside(other, gotOther);
        }
        // s was prepared before the inner call and is read after it. If the two calls shared a
        // buffer, the outer one would now triangulate the wrong outline.
        return ::TriangulateRobust(n, s, tc, t);
    };
    TPoint2DArray gotOuter;
    ASSERT_GT(TriangulateOutlineWithHoles(kSquare, holes, gotOuter), 0);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(same(gotOuter, wantOuter));
    EXPECT_TRUE(same(gotOther, wantOther));
}

TEST_F(TriangulationBinding, NonDegenerateDropsFlatTriangles)
{
    // after dividing by 100 the cross products are 100, 1e-6 (dropped) and 1e-4 (kept)
    answer({{{0, 0}, {1000, 0}, {0, 1000}}, {{0, 0}, {100, 0}, {200, 0.0001}}, {{0, 0}, {100, 0}, {200, 0.01}}}, 1);
    TPoint2DArray tris;
    EXPECT_EQ(TriangulateNonDegenerate(kSquare, tris), 1);
    ASSERT_EQ(tris.size(), 6u);
    // Point 5 is the last corner of the second triangle that stayed. Its y of 0.01 divided by 100
    // shows that the nearly flat one with 1e-4 was kept and the one with 1e-6 removed.
    EXPECT_DOUBLE_EQ(tris[5].Y, 0.0001);
}

// Calls the binding's point test directly and needs no library, so it does without the fixture.
TEST(TriangulationDLL, PointInOutline)
{
    struct TCase {
        TVec2 P;
        TPointInMesh2DStatus Expected;
    };
    const TPoint2DArray square = ringSegments({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const TPoint2DArray diamond = ringSegments({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    // The same diamond the other way round and starting at another corner, which must not change
    // the answers.
    const TPoint2DArray reversed = ringSegments({{0, 5}, {5, 10}, {10, 5}, {5, 0}});
    // a peak at (5, 10) and a notch down to (5, 4) from the top
    const TPoint2DArray notched = ringSegments({{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}});
    const std::vector<std::pair<const TPoint2DArray*, std::vector<TCase>>> table{
        {&square,
         {{{5, 5}, pimIn},
          {{-1, 5}, pimOut},
          {{11, 5}, pimOut},
          {{5, 11}, pimOut},
          // on the boundary: the bottom counts inside, the top outside
          {{5, 0}, pimIn},
          {{5, 10}, pimOut},
          {{0.5, 9.5}, pimIn}}},
        {&diamond,
         {{{5, 5}, pimIn},
          {{1, 5}, pimIn},     // the ray meets the right corner (10, 5) once
          {{-1, 5}, pimOut},   // ray through both side corners
          {{9, 1}, pimOut},
          {{5, 9.9}, pimIn}}},
        {&reversed, {{{1, 5}, pimIn}, {{-1, 5}, pimOut}, {{5, 5}, pimIn}}},
        {&notched,
         {{{-1, 4}, pimOut},   // the ray touches the notch's lowest point
          {{1, 4}, pimIn},
          {{6, 4}, pimIn},
          {{-1, 10}, pimOut},  // along the two peaks
          {{5, 8}, pimOut},
          {{1, 8}, pimIn}}},
    };
    for (const auto& [outline, cases] : table)
        for (const TCase& c : cases)
            EXPECT_EQ(PointInOutline(*outline, c.P, 1e-5), c.Expected) << c.P.X << "," << c.P.Y;
}

TEST_F(TriangulationBinding, EdgeDebugRecordIsByteExact)
{
    raise();
    // three segments and a trailing odd point: count 3, six points
    TPoint2DArray segs{{0, 0}, {1, 0}, {1, 0}, {2, 0.5}, {2, 0.5}, {0, 0}, {-1, 2}};
    TPoint2DArray tris{{7, 7}};
    EXPECT_EQ(TriangulateSegments(segs, tris), -1);
    // A library that throws empties the list, unlike input with too few segments, which leaves it
    // as it was.
    EXPECT_TRUE(tris.empty());
    const QByteArray zero(8, '\0');
    const QByteArray one = QByteArray::fromHex("000000000000f03f");
    const QByteArray two = QByteArray::fromHex("0000000000000040");
    const QByteArray half = QByteArray::fromHex("000000000000e03f");
    // The record is the segment count as four bytes, lowest first, then x and y of each point as
    // doubles: 4 + 6 * 16 = 100 bytes. The coordinates are those of the caller, not multiplied by
    // 100.
    const QByteArray segRecord = QByteArray::fromHex("03000000") + zero + zero + one + zero + one + zero + two + half +
                                 two + half + zero + zero;
    EXPECT_EQ(dump().toHex(), segRecord.toHex());

    // a point list of odd length: count 1 and exactly two points
    TriangulationLibrary().Triangluate = [](int32_t, const TTriPoint2D*, int32_t, const int32_t*, int32_t, int32_t*,
                                            TTriPoint2D**, int32_t*, int32_t**) -> int32_t {
        throw EOutOfMemory("out of memory");
    };
    tris = {{7, 7}};
    // Three points make 3 / 2 = 1 pair, so the third point is not written. The edge list counts
    // points from 1.
    EXPECT_EQ(TriangulatePoints({{1, 0}, {0, 1}, {2, 2}}, {1, 2, 2, 3, 3, 1}, tris, 0), -1);
    EXPECT_TRUE(tris.empty());
    const QByteArray pointRecord = QByteArray::fromHex("01000000") + one + zero + zero + one;
    // The second record follows the first: the file is appended to and not started anew.
    EXPECT_EQ(dump().toHex(), (segRecord + pointRecord).toHex());

    // past the size limit nothing more is appended
    {
        QFile f(EdgeDebugFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Fills the file exactly to the limit. The block closes it before the next call, so the
        // full size is on disk when the binding looks.
        f.write(QByteArray(EdgeDebugLimit, 'x'));
    }
    EXPECT_EQ(TriangulateSegments(segs, tris), -1);
    EXPECT_EQ(QFile(EdgeDebugFileName()).size(), EdgeDebugLimit);
}

TEST_F(TriangulationBinding, UnwritableDumpStillAnswersMinusOne)
{
    raise();
    // the temporary folder's place is taken by a file
    const QString root = TestEnv::Root() + "/blocked/";
    QDir().mkpath(root);
    // Moves the program's folders for this test only; SetUp sets the root again for the next one.
    SysDir().SetRootPath(root);
    QString tmp = SysDir().Tmp();
    // With a slash at the end, QFileInfo would take the folder itself for the parent, and no file
    // could be opened under that name.
    while (tmp.endsWith(QLatin1Char('/')))
        tmp.chop(1);
    // The folder may already exist and has to go first, because the file needs the same name. The
    // parent is then created so the file can be placed there.
    QDir(tmp).removeRecursively();
    QDir().mkpath(QFileInfo(tmp).path());
    QFile block(tmp);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    TPoint2DArray tris{{7, 7}};
    // Two failures come together here: the library throws and the record can't be written. The
    // caller must see only -1 and an emptied list.
    EXPECT_NO_THROW(EXPECT_EQ(TriangulateSegments(kSquare, tris), -1));
    EXPECT_TRUE(tris.empty());
    TriangulationLibrary().Triangluate = [](int32_t, const TTriPoint2D*, int32_t, const int32_t*, int32_t, int32_t*,
                                            TTriPoint2D**, int32_t*, int32_t**) -> int32_t {
        throw EOutOfMemory("out of memory");
    };
    EXPECT_NO_THROW(EXPECT_EQ(TriangulatePoints({{0, 0}, {1, 0}, {0, 1}}, {1, 2}, tris, 0), -1));
    // called on its own the dump still reports the failure
    EXPECT_THROW(DumpEdgeDebug(kSquare), Exception);
}

TEST_F(TriangulationBinding, TriangulatePointsReadsReturnedPoints)
{
    const TPoint2DArray pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    TPoint2DArray tris{{9, 9}};
    // The fixture replaces only TriangulateRobust, so this goes to the real library. The edges
    // name the points from 1 to 4, and the square of side 4 comes back as two triangles with area
    // 16.
    EXPECT_EQ(TriangulatePoints(pts, {1, 2, 2, 3, 3, 4, 4, 1}, tris, 0), 2);
    EXPECT_EQ(tris.size(), 6u);
    EXPECT_NEAR(area(tris), 16, 1e-12);
    tris = {{9, 9}};
    // Two points can't form a triangle. Here the list is emptied, whereas TriangulateSegments
    // leaves it alone when it gets too few segments.
    EXPECT_EQ(TriangulatePoints({{0, 0}, {1, 1}}, {1, 2}, tris, 0), -1);
    EXPECT_TRUE(tris.empty());
}
