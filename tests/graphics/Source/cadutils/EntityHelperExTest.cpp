// Entity helpers: points, texts, extensions, distances between parallel lines, arrows.
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "EntityHelperEx.h"
#include "RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs f and gives back the text of the Exception it throws. When nothing is thrown the
// placeholder comes back, so a comparison with the expected text fails and shows why. Anything
// thrown that is not an Exception passes through to the test framework.
QString MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// Each coordinate is checked on its own, within an absolute 1e-9.
void ExpectPoint(const TVec2& p, double x, double y)
{
    EXPECT_NEAR(p.X, x, 1e-9);
    EXPECT_NEAR(p.Y, y, 1e-9);
}

}  // namespace

TEST(EntityHelperEx, StartAndEndPointsByKindLookingThroughWrappers)
{
    TDynEntity dyn;
    TSegment seg(TVec2(1, 2), TVec2(3, 4));
    dyn.SetInnerEntity(&seg);
    ExpectPoint(TEntityHelperEx::GetEntityStartPoint(&dyn), 1, 2);
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(&dyn), 3, 4);

    TArc arc(TVec2(0, 0), 10, 0, 90);
    ExpectPoint(TEntityHelperEx::GetEntityStartPoint(&arc), 10, 0);
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(&arc), 0, 10);

    TSolid solid;
    // Point 1 is left unset: the start is read from point 0 and the end from the last one, index
    // 2.
    solid.SetNumOfPoint(3);
    solid.SetPoint(0, TVec2(5, 5));
    solid.SetPoint(2, TVec2(7, 8));
    ExpectPoint(TEntityHelperEx::GetEntityStartPoint(&solid), 5, 5);
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(&solid), 7, 8);

    TCircle circle(TVec2(0, 0), 5);
    // The two messages differ by a colon and a space, and callers see them as they are, so each is
    // compared in full.
    EXPECT_EQ(MessageOf([&] { TEntityHelperEx::GetEntityStartPoint(&circle); }), QStringLiteral("不支持类型TCircle"));
    EXPECT_EQ(MessageOf([&] { TEntityHelperEx::GetEntityEndPoint(&circle); }), QStringLiteral("不支持类型: TCircle"));
}

TEST(EntityHelperEx, KindTestsAndTexts)
{
    TAttributeDefinition attr;
    TSolid solid;
    TInsertPoly ip;
    EXPECT_TRUE(TEntityHelperEx::IsText(&attr));
    EXPECT_FALSE(TEntityHelperEx::IsLine(&solid));
    EXPECT_TRUE(TEntityHelperEx::IsDot(&ip));

    TMText mt;
    ExpectPoint(TEntityHelperEx::GetTextVector(&mt), 0, 1);
    // The rotation is in degrees, counterclockwise: a quarter turn takes the up direction (0,1) to
    // (-1,0).
    mt.SetRotation(90);
    ExpectPoint(TEntityHelperEx::GetTextVector(&mt), -1, 0);
    TText t;
    // Set with length 2, read back with length 1: the helper returns a unit vector.
    t.SetVector(TVec2(0, 2));
    t.SetText(QStringLiteral("轴线"));
    ExpectPoint(TEntityHelperEx::GetTextVector(&t), 0, 1);
    EXPECT_EQ(TEntityHelperEx::GetEntityText(&t), QStringLiteral("轴线"));
    EXPECT_EQ(MessageOf([&] { TEntityHelperEx::GetEntityText(&solid); }),
              QStringLiteral("GetEntityText 不支持类型: TSolid"));
}

TEST(EntityHelperEx, ExtendedLine)
{
    TSegment s(TVec2(0, 0), TVec2(10, 0));
    TEntityHelperEx::ExtendedLine(&s, 5);
    ExpectPoint(s.startPoint(), -5, 0);
    ExpectPoint(s.EndPoint(), 15, 0);
    TSegment far(TVec2(0, 0), TVec2(10, 0));
    // A length of 0 does not mean "leave as it is": each end moves out by 1e8. Doubles near 1e8
    // lie about 1.5e-8 apart, so the 1e-9 tolerance asks for the exact value here.
    TEntityHelperEx::ExtendedLine(&far, 0);
    ExpectPoint(far.startPoint(), -1e8, 0);
    ExpectPoint(far.EndPoint(), 1e8 + 10, 0);
    TArc arc(TVec2(0, 0), 10, 0, 90);
    // For an arc, -1 opens the sweep from 90 to the full 360 degrees.
    TEntityHelperEx::ExtendedLine(&arc, -1);
    EXPECT_DOUBLE_EQ(arc.SweepAngle(), 360);
    TCircle c(TVec2(0, 0), 1);
    EXPECT_THROW(TEntityHelperEx::ExtendedLineStart(&c, TVec2(1, 1)), ENotSupportException);
}

TEST(EntityHelperEx, LengthAlongLines)
{
    TSegment s(TVec2(0, 0), TVec2(10, 0));
    EXPECT_DOUBLE_EQ(TEntityHelperEx::LenToLineStart(&s, TVec2(4, 0)), 4);
    EXPECT_DOUBLE_EQ(TEntityHelperEx::LenToLineEnd(&s, TVec2(4, 0)), 6);
    TArc arc(TVec2(0, 0), 100, 0, 90);
    // The point at 30 degrees, a third of the way along the quarter arc. The two lengths, about
    // 52.36 and 104.72, add up to the whole arc, 157.08.
    const TVec2 mid(100 * std::cos(M_PI / 6), 100 * std::sin(M_PI / 6));
    EXPECT_NEAR(TEntityHelperEx::LenToLineStart(&arc, mid), 100 * M_PI / 6, 1e-6);
    EXPECT_NEAR(TEntityHelperEx::LenToLineEnd(&arc, mid), 100 * M_PI / 3, 1e-6);
    EXPECT_EQ(TEntityHelperEx::LenToLineStart(&arc, TVec2(-100, 0)), 0);  // off the arc
}

TEST(EntityHelperEx, DistanceBetweenParallelLines)
{
    TSegment a(TVec2(0, 0), TVec2(10, 0)), b(TVec2(2, 3), TVec2(8, 3)), skew(TVec2(0, 0), TVec2(10, 10));
    double dist = -1;
    // The cast makes the first argument a plain TEntity*, so overload resolution cannot pick a
    // version by its concrete type.
    EXPECT_TRUE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&a), &b, dist, 0.01, 0.01));
    EXPECT_DOUBLE_EQ(dist, 3);
    EXPECT_FALSE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&a), &skew, dist, 0.01, 0.01));

    // The centres lie 0.001 apart. That passes with a last tolerance of 0.01 and fails with
    // 0.0001, while the distance is the difference of the radii, 12 - 10 = 2.
    TArc r10(TVec2(0, 0), 10, 0, 90), r12(TVec2(0.001, 0), 12, 0, 90);
    EXPECT_TRUE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&r10), &r12, dist, 0.01, 0.01));
    EXPECT_DOUBLE_EQ(dist, 2);
    EXPECT_FALSE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&r10), &r12, dist, 0.01, 0.0001));
    // a pair the dispatcher does not list
    EXPECT_FALSE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&a), &r10, dist, 0.01, 0.01));
    TCircle c1(TVec2(0, 0), 1), c2(TVec2(0, 0), 2);
    // Two circles raise an exception, whereas the segment and arc above merely answer false.
    EXPECT_EQ(MessageOf([&] { TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&c1), &c2, dist, 1, 1); }),
              QStringLiteral("不支持类型"));
}

TEST(EntityHelperEx, StraightArrow)
{
    TRecordingCanvas canvas;
    canvas.SetLayerDeep(3);
    // Setting the depth is itself logged, so the log is emptied to leave only what DrawArray does.
    canvas.Log.clear();
    TEntityHelperEx::DrawArray(7, TVec2(0, 0), TVec2(1000, 0), canvas, TByteColor(1, 2, 3, 255), 9, 30);
    // The order matters: the shaft is drawn at the caller's depth 3, both head strokes at 9, then
    // 3 is put back. The shaft stops 200 short of each given point, and the strokes start 100
    // behind its tip, 30 to either side.
    EXPECT_EQ(canvas.Log, QStringList({
                              QStringLiteral("GetLayerID"),
                              QStringLiteral("DrawLineV 7 (200,0)-(800,0) 1,2,3,255 dash=0"),
                              QStringLiteral("SetLayerDeep 9"),
                              QStringLiteral("DrawLineV 7 (700,30)-(800,0) 1,2,3,255 dash=0"),
                              QStringLiteral("DrawLineV 7 (700,-30)-(800,0) 1,2,3,255 dash=0"),
                              QStringLiteral("SetLayerDeep 3"),
                          }))
        << canvas.Log.join(QLatin1Char('\n')).toStdString();

    TRecordingCanvas none;
    // About 0.71 long: too short to draw, and the depth is not touched either.
    TEntityHelperEx::DrawArray(7, TVec2(0, 0), TVec2(0.5, 0.5), none, TByteColor(1, 2, 3, 255), 9, 30);
    EXPECT_TRUE(none.Log.isEmpty());
}

namespace {
// (0,0)-(10,0), then a half turn up to (10,10), then back to (0,10).
TPolyLine* Chain()
{
    auto* pl = new TPolyLine();
    pl->AddEntity(new TSegment(TVec2(0, 0), TVec2(10, 0)));
    // The last two arguments are start angle and sweep: 270 degrees is (10,0), and 180 more leads
    // through (15,5) to (10,10).
    pl->AddEntity(new TArc(TVec2(10, 5), 5, 270, 180));
    pl->AddEntity(new TSegment(TVec2(10, 10), TVec2(0, 10)));
    return pl;
}
}  // namespace

TEST(EntityHelperEx, PolylinesAnswerThroughTheirPieces)
{
    std::unique_ptr<TPolyLine> pl(Chain());
    EXPECT_TRUE(TEntityHelperEx::IsLine(pl.get()));
    ExpectPoint(TEntityHelperEx::GetEntityStartPoint(pl.get()), 0, 0);
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(pl.get()), 0, 10);
    const TARect r = TEntityHelperEx::GetBoradRect(pl.get());
    EXPECT_NEAR(r.X2(), 15, 1e-9);
    EXPECT_NEAR(r.Y2(), 10, 1e-9);

    // Only the outer ends move. The last piece runs towards negative x, so its end also goes to
    // -2.
    TEntityHelperEx::ExtendedLine(pl.get(), 2);
    ExpectPoint(TEntityHelperEx::GetEntityStartPoint(pl.get()), -2, 0);
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(pl.get()), -2, 10);
    // Given a point, the end is set onto it, which here shortens the last piece again.
    TEntityHelperEx::ExtendedLineEnd(pl.get(), TVec2(0, 10));
    ExpectPoint(TEntityHelperEx::GetEntityEndPoint(pl.get()), 0, 10);

    // a segment parallel to the last piece
    TSegment s(TVec2(0, 13), TVec2(10, 13));
    double dist = 0;
    // The last piece is only 3 away, yet the answer is 13: the search stops at the first match,
    // not the nearest.
    EXPECT_TRUE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(&s), pl.get(), dist, 0.01, 0.01));
    EXPECT_NEAR(dist, 13, 1e-9);  // the first piece that is parallel: (-2,0)-(10,0)
    std::unique_ptr<TPolyLine> other(Chain());
    other->Move(TVec2(0, -4));
    EXPECT_TRUE(TEntityHelperEx::DistenBetween(static_cast<TEntity*>(pl.get()), other.get(), dist, 0.01, 0.01));
    EXPECT_NEAR(dist, 4, 1e-9);
}

TEST(EntityHelperEx, PolygonAndPolylineConversions)
{
    auto* poly = new TPoly();
    // The polygon stays owned by the test; the conversion only reads from it.
    std::unique_ptr<TPoly> keep(poly);
    poly->Add(TVec2(0, 0), TVec2(10, 0), 0, false);
    poly->Add(TVec2(10, 0), TVec2(10, 10), 0, false);
    poly->Add(TVec2(10, 10), TVec2(0, 0), TVec2(5, 5), 180, 0);
    std::unique_ptr<TPolyLine> pl(TEntityHelperEx::CreatePloyLine(poly, 3));
    ASSERT_EQ(pl->GetEntityCount(), 3);
    EXPECT_EQ(pl->GetEntity(2)->ClassName(), QStringLiteral("TArc"));
    EXPECT_EQ(pl->GetEntity(0)->LineWeight(), 3);
    ExpectPoint(pl->StartPoint(), 0, 0);
    ExpectPoint(pl->EndPoint(), 0, 0);

    // a joint open by 0.5 is tightened onto the crossing, then converted back
    auto* seg = static_cast<TSegment*>(pl->GetEntity(1));
    seg->SetStartPoint(TVec2(10, 0.5));
    std::unique_ptr<TPoly> back(TEntityHelperEx::CreatePloy(pl.get()));
    // The conversion tightens the polyline it was given, so the change shows in its own piece.
    ExpectPoint(seg->startPoint(), 10, 0);
    EXPECT_EQ(back->SegCnt(), 3);
    EXPECT_EQ(back->LineWeight(), 3);
    // The triangle gives 50 and the half disc of radius sqrt(50) outside it about 78.54. The sign
    // of the area is left out of the check.
    EXPECT_NEAR(std::abs(back->Area()), 100.0 / 2 + M_PI * 50 / 2, 1e-6);
}
