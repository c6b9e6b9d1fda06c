// The view's camera without a window: conversions, the timer-driven zoom and
// pan, rotation and roll, animated turns, fits and the show mode. The timer
// is fired by hand.
#include "GLCADGraph.h"
#include "SysIni.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>

namespace {

struct View {
    TUGForm F;
    View(int w = 784, int h = 562)
    {
        F.resize(w, h);
        F.SetShowMode(ugsm2D);
        F.ZoomAll2D();
        F.RotateCycle()->Measure();
    }
    TGLCamera& Cam() { return *F.Camera(); }
    TGLVec Target() { return F.CameraCube()->Position; }
    // Runs the timer until it stops; the number of ticks.
    int RunTimer()
    {
        int n = 0;
        while (F.Timer()->Enabled() && n < 100) {
            F.Timer()->Tick();
            ++n;
        }
        return n;
    }
};

double Angle(const TGLVec& a, const TGLVec& b)
{
    return std::acos(std::clamp(a.Normalized().Dot(b.Normalized()), -1.0, 1.0)) * 180 / M_PI;
}

void ExpectVec(const TGLVec& a, const TGLVec& b, double eps)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
    EXPECT_NEAR(a.Z, b.Z, eps);
}

}  // namespace

TEST(UGFormCamera, WorldToScreenAndBackWithinAPixel)
{
    View v;
    v.F.ZoomView2D(0, 0, 12000, 7000);
    const double pixel = v.F.ScreenLengthToWorld2D(1);
    EXPECT_GT(pixel, 0);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {12000.0, 7000.0}, {3333.3, 4711.1}, {-250.0, 6999.0}}) {
        int sx, sy;
        v.F.WorldToScreen2D(x, y, sx, sy);
        double wx, wy;
        v.F.ScreenToWorld2D(sx, sy, wx, wy);
        EXPECT_LE(std::hypot(wx - x, wy - y), pixel) << x << "," << y;
    }
    // drawing x runs right and y up
    int ax, ay, bx, by;
    v.F.WorldToScreen2D(0, 0, ax, ay);
    v.F.WorldToScreen2D(1000, 1000, bx, by);
    EXPECT_GT(bx, ax);
    EXPECT_LT(by, ay);
}

TEST(UGFormCamera, FitsAnEmptyDrawingToTenMetresEachWay)
{
    View v;  // ZoomAll2D of nothing
    const TAABB2D box = v.F.GetCameraAABB2D();
    // a wide window: the height is the limit, with the 1.1 margin
    EXPECT_NEAR(box.ToPos.Y, 11000, 50);
    EXPECT_NEAR(box.FromPos.Y, -11000, 50);
    EXPECT_NEAR(box.ToPos.X, 11000 * 784.0 / 562, 80);
    EXPECT_TRUE(v.F.PointInScreen(9999, -9999));
    EXPECT_FALSE(v.F.PointInScreen(0, 12000));
    // a tall window: the width is the limit
    View t(300, 600);
    const TAABB2D tb = t.F.GetCameraAABB2D();
    EXPECT_NEAR(tb.ToPos.X, 11000, 50);
    EXPECT_NEAR(tb.ToPos.Y, 22000, 100);
}

TEST(UGFormCamera, FitsADrawingOfOnePointAroundIt)
{
    View v;
    v.F.CADCanvas()->DrawPoint(5000, 3000);
    v.F.ZoomAll2D();
    EXPECT_LT(v.Cam().Position.Y, -1);  // above the drawing, not on it
    double x, y;
    v.F.ScreenToWorld2D(392, 281, x, y);
    EXPECT_NEAR(x, 5000, 1e-6);
    EXPECT_NEAR(y, 3000, 1e-6);
    EXPECT_NEAR(v.F.GetCameraAABB2D().ToPos.Y, 3000 + 11000, 50);
}

TEST(UGFormCamera, WheelZoomsOncePerTickAboutTheMouse)
{
    View v;
    v.F.SetLastX(600);
    v.F.SetLastY(100);
    double wx, wy;
    v.F.ScreenToWorld2D(600, 100, wx, wy);
    const double d0 = v.Cam().DistanceToTarget();
    int zooms = 0;
    v.F.OnAfterZoom = [&](TUGForm*) { ++zooms; };
    v.F.ZoomCamera(120);
    v.F.ZoomCamera(120);
    EXPECT_TRUE(v.F.Timer()->Enabled());
    EXPECT_EQ(v.F.TimeEvent(), teZoom);
    v.F.Timer()->Tick();
    EXPECT_FALSE(v.F.Timer()->Enabled());
    EXPECT_EQ(zooms, 1);
    EXPECT_NEAR(v.Cam().DistanceToTarget(), d0 / (1.2 * 1.2), 1e-9 * d0);
    int sx, sy;
    v.F.WorldToScreen2D(wx, wy, sx, sy);
    EXPECT_LE(std::abs(sx - 600), 1);
    EXPECT_LE(std::abs(sy - 100), 1);
    // zooming out by the same brings the distance back
    v.F.ZoomCamera(-240);
    v.F.Timer()->Tick();
    EXPECT_NEAR(v.Cam().DistanceToTarget(), d0, 1e-6 * d0);
}

TEST(UGFormCamera, WheelNearTheNearPlaneMakesHalfANotch)
{
    View v;
    const double n = v.Cam().NearPlane();
    v.Cam().Position = v.Target() - TGLVec{0, 1, 0} * (1.5 * n);
    int d = 120;
    EXPECT_TRUE(v.F.LimitWheelDelta(d));
    EXPECT_EQ(d, 60);
    v.F.SetLastX(392);
    v.F.SetLastY(281);
    v.F.ZoomCamera(120);
    v.F.Timer()->Tick();
    EXPECT_NEAR(v.Cam().DistanceToTarget(), 1.5 * n * std::pow(1.2, -0.5), 1e-9);
    // at the near plane nothing is left to zoom
    v.Cam().Position = v.Target() - TGLVec{0, 1, 0} * (0.9 * n);
    d = 120;
    EXPECT_FALSE(v.F.LimitWheelDelta(d));
    // beyond the far end zooming out is refused
    v.Cam().Position = v.Target() - TGLVec{0, 1, 0} * (v.Cam().FarPlane());
    d = -120;
    EXPECT_FALSE(v.F.LimitWheelDelta(d));
    d = 0;
    EXPECT_FALSE(v.F.LimitWheelDelta(d));
}

// A drawing at survey coordinates drawn about an origin beside it: the scene
// holds small singles, the view's conversions give the drawing's own
// coordinates back (to the micrometre at 40 pixels a millimetre), the camera
// moves with the origin so the view stays, and an origin cannot change under
// shapes already drawn.
TEST(UGFormCamera, AnOriginKeepsSurveyCoordinatesExact)
{
    View v;
    TUniCanvas* c = v.F.CADCanvas();
    const TVec2 at(500000000.5, 3000000000.25);
    v.F.ZoomView2D(at.X - 10, at.Y - 10, at.X + 10, at.Y + 10);
    double before;
    double ignored;
    v.F.ScreenToWorld2D(100, 100, before, ignored);
    ASSERT_TRUE(c->SetOrigin(at));
    double after;
    v.F.ScreenToWorld2D(100, 100, after, ignored);
    EXPECT_NEAR(after, before, 1e-6) << "the view moved with the origin";
    c->SetCurrent(1);
    c->DrawLine(at.X, at.Y, at.X + 0.001, at.Y);
    const GLScene::TAABB* box = nullptr;
    c->GenAABB();
    box = &c->AABB();
    EXPECT_LT(std::fabs(box->max.X), 1e-5f) << "the scene holds the drawing relative to the origin";
    EXPECT_FALSE(c->SetOrigin(TVec2(0, 0))) << "shapes are drawn about the origin";
    EXPECT_EQ(c->Origin().X, at.X);
    v.F.ZoomView2D(at.X - 0.01, at.Y - 0.01, at.X + 0.01, at.Y + 0.01);
    for (const TVec2 p : {at, at + TVec2(0.001, 0), at + TVec2(-0.0042, 0.0031)}) {
        int sx, sy;
        v.F.WorldToScreen2D(p.X, p.Y, sx, sy);
        double wx, wy;
        v.F.ScreenToWorld2D(sx, sy, wx, wy);
        EXPECT_LE(std::hypot(wx - p.X, wy - p.Y), v.F.ScreenLengthToWorld2D(1)) << p.X - at.X << "," << p.Y - at.Y;
    }
    c->Clear();
    EXPECT_TRUE(c->SetOrigin(TVec2(0, 0)));
}

// The wheel zooms in as long as a pixel stays 16 single-precision steps of
// the target's distance from the scene's origin, and halves its notch, then
// stops, where the next would make it smaller.
TEST(UGFormCamera, WheelStopsWhereSinglesWouldShow)
{
    View v;
    v.F.SetLens(1000);  // a near plane far below what this tests, the far end beyond it
    const TGLVec t = v.Target();
    // the target 100 m from the origin: a pixel of no less than 16 x 100 x 2^-23 m
    v.F.CameraCube()->Position = {100, t.Y, 0};
    v.Cam().Position = v.F.CameraCube()->Position - TGLVec{0, 1, 0} * 1.0;
    const double least = 16 * 100 * std::numeric_limits<float>::epsilon();
    EXPECT_NEAR(v.F.MinPixelSize(), least, least * 1e-9);
    const double d = least * v.F.height() / (2 * v.Cam().TanHalfFovY());  // where a pixel is the least
    int delta = 120;
    v.Cam().Position = v.F.CameraCube()->Position - TGLVec{0, 1, 0} * (1.3 * d);
    EXPECT_TRUE(v.F.LimitWheelDelta(delta)) << "a notch to 1.3 / 1.2 of it";
    EXPECT_EQ(delta, 120);
    v.Cam().Position = v.F.CameraCube()->Position - TGLVec{0, 1, 0} * (1.1 * d);
    EXPECT_TRUE(v.F.LimitWheelDelta(delta)) << "half a notch to 1.1 / 1.095 of it";
    EXPECT_EQ(delta, 60);
    delta = 120;
    v.Cam().Position = v.F.CameraCube()->Position - TGLVec{0, 1, 0} * (1.05 * d);
    EXPECT_FALSE(v.F.LimitWheelDelta(delta));
    // out is always taken
    delta = -120;
    EXPECT_TRUE(v.F.LimitWheelDelta(delta));
}

TEST(UGFormCamera, PanMergesMovesAndFollowsTheMouse)
{
    View v;
    double x0, y0;
    v.F.ScreenToWorld2D(100, 100, x0, y0);
    int pans = 0;
    v.F.OnAfterTranslate = [&](TUGForm*) { ++pans; };
    v.F.TranslateCamera(10, 5);
    v.F.TranslateCamera(10, 5);
    v.F.ZoomCamera(120);  // another kind while the timer runs only adds to its own amount
    v.F.Timer()->Tick();
    EXPECT_EQ(pans, 1);
    EXPECT_FALSE(v.F.Timer()->Enabled());
    // the drawing point that was at (100, 100) is now at (120, 110)
    int sx, sy;
    v.F.WorldToScreen2D(x0, y0, sx, sy);
    EXPECT_LE(std::abs(sx - 120), 1);
    EXPECT_LE(std::abs(sy - 110), 1);
}

TEST(UGFormCamera, RotationIgnoresJumpsAndRollsOnTheRing)
{
    View v;
    v.F.SetShowMode(ugsm3D);
    const int R = v.F.RotateCycle()->CircleR;
    EXPECT_EQ(R, (562 / 2) * 4 / 5);
    v.F.SetLastX(392 + 10);
    v.F.SetLastY(281);
    const TGLVec p0 = v.Cam().Position, u0 = v.Cam().ViewUp();
    v.F.RotateCamera(61, 0);
    ExpectVec(v.Cam().Position, p0, 0);
    v.F.RotateCamera(0, -61);
    ExpectVec(v.Cam().Position, p0, 0);
    // inside the ring: an orbit about the target, keeping the distance
    v.F.RotateCamera(60, 0);
    EXPECT_NEAR(Angle(v.Cam().Position - v.Target(), p0 - v.Target()), 60, 1e-6);
    EXPECT_NEAR((v.Cam().Position - v.Target()).Length(), (p0 - v.Target()).Length(), 1e-6);

    // exactly on the ring: a roll of 1.2° about the view direction
    View w;
    w.F.SetShowMode(ugsm3D);
    w.F.SetLastX(392 - w.F.RotateCycle()->CircleR);
    w.F.SetLastY(281);
    const TGLVec q0 = w.Cam().Position, up0 = w.Cam().ViewUp();
    w.F.RotateCamera(0, 10);
    ExpectVec(w.Cam().Position, q0, 0);
    EXPECT_NEAR(Angle(w.Cam().ViewUp(), up0), 1.2, 1e-6);
    // turning the other way rolls back
    w.F.RotateCamera(0, -10);
    EXPECT_NEAR(Angle(w.Cam().ViewUp(), up0), 0, 1e-5);
    (void)u0;
}

TEST(UGFormCamera, TallWindowRingIsFourFifthsOfHalfTheWidth)
{
    View v(300, 500);
    EXPECT_EQ(v.F.RotateCycle()->CircleR, 120);
    EXPECT_EQ(v.F.RotateCycle()->SegList.size(), 256u);
}

TEST(UGFormCamera, NoTurnWhenAlreadyLookingDown)
{
    View v;
    v.F.AniRotateCameraAbove();
    EXPECT_FALSE(v.F.Timer()->Enabled());
    EXPECT_NE(v.F.TimeEvent(), teAni);
}

TEST(UGFormCamera, TwelveTurnsTakeSixteenTicks)
{
    struct Case {
        const char* name;
        void (TUGForm::*turn)();
        TGLVec dir, up;  // model axes
    };
    const Case cases[] = {
        {"Below", &TUGForm::AniRotateCameraBelow, {0, 0, 1}, {0, -1, 0}},
        {"East", &TUGForm::AniRotateCameraEast, {-1, 0, 0}, {0, 0, 1}},
        {"West", &TUGForm::AniRotateCameraWest, {1, 0, 0}, {0, 0, 1}},
        {"North", &TUGForm::AniRotateCameraNorth, {0, -1, 0}, {0, 0, 1}},
        {"South", &TUGForm::AniRotateCameraSouth, {0, 1, 0}, {0, 0, 1}},
        {"Northeast", &TUGForm::AniRotateCameraNortheast, {-1, -1, -1}, {0, 0, 1}},
        {"Northwest", &TUGForm::AniRotateCameraNorthwest, {1, -1, -1}, {0, 0, 1}},
        {"Southeast", &TUGForm::AniRotateCameraSoutheast, {-1, 1, -1}, {0, 0, 1}},
        {"Southwest", &TUGForm::AniRotateCameraSouthwest, {1, 1, -1}, {0, 0, 1}},
        // from the plan view (scene up (0, 0, 1), north) turned ±90° about z
        {"AntiClockwise90", &TUGForm::AniRotateCameraAntiClockwise90, {0, 0, -1}, {-1, 0, 0}},
        {"Clockwise90", &TUGForm::AniRotateCameraClockwise90, {0, 0, -1}, {1, 0, 0}},
    };
    auto scene = [](const TGLVec& m) { return TGLVec{m.X, -m.Z, m.Y}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.F.SetShowMode(ugsm3D);
        const double d0 = v.Cam().DistanceToTarget();
        (v.F.*c.turn)();
        ASSERT_TRUE(v.F.Timer()->Enabled());
        EXPECT_EQ(v.F.TimeEvent(), teAni);
        for (int i = 0; i < 16; ++i) {
            v.F.Timer()->Tick();
            EXPECT_NEAR(v.Cam().DistanceToTarget(), d0, 1e-4 * d0);
            if (i == 7)
                v.F.AniRotateCameraAbove();  // refused while the turn runs
        }
        EXPECT_TRUE(v.F.Timer()->Enabled());  // the 17th tick finds the turn done
        v.F.Timer()->Tick();
        EXPECT_FALSE(v.F.Timer()->Enabled());
        const TGLVec dir = scene(c.dir).Normalized();
        const TGLVec right = dir.Cross(scene(c.up)).Normalized();
        ExpectVec(v.Cam().ViewDirection(), dir, 1e-5);
        ExpectVec(v.Cam().ViewUp(), right.Cross(dir), 1e-5);
    }
    // the view from the east looks west
    View e;
    e.F.AniRotateCameraEast();
    e.RunTimer();
    EXPECT_GT(e.Cam().Position.X, e.Target().X);
}

TEST(UGFormCamera, BackToThePlanViewAnimatesOnce)
{
    View v;
    v.F.SetShowMode(ugsm3D);
    v.Cam().Translate({0, 5, 0});
    v.F.SetLastX(392);
    v.F.SetLastY(281);
    v.F.RotateCamera(20, 30);
    ASSERT_NE(v.Target().Y, 0);
    v.F.SetShowMode(ugsm2D);
    EXPECT_NEAR(v.Target().Y, 0, 1e-12);
    EXPECT_TRUE(v.F.Timer()->Enabled());
    EXPECT_EQ(v.F.TimeEvent(), teAni);
    EXPECT_FALSE(v.F.RotateCycle()->Visible());
    EXPECT_EQ(v.RunTimer(), 17);
    ExpectVec(v.Cam().ViewDirection(), {0, 1, 0}, 1e-5);
    ExpectVec(v.Cam().ViewUp(), {0, 0, 1}, 1e-5);
    v.F.SetShowMode(ugsm2D);
    EXPECT_FALSE(v.F.Timer()->Enabled());
}

TEST(UGFormCamera, FitsTheModelKeepingTheViewDirection)
{
    View v;
    v.F.SetShowMode(ugsm3D);
    TPoint3DArray lines{TVec3(0, 0, 0), TVec3(4000, 0, 3000), TVec3(4000, 0, 3000), TVec3(4000, 6000, 0)};
    v.F.CADCanvas()->DrawLines(lines);
    v.F.AniRotateCameraNortheast();
    v.RunTimer();
    const TGLVec dir = v.Cam().ViewDirection();
    v.F.ZoomAll3D();
    const GLScene::TAABB& b = v.F.CADCanvas()->AABB();
    const TGLVec lo{b.min.X, b.min.Y, b.min.Z}, hi{b.max.X, b.max.Y, b.max.Z};
    ExpectVec(v.Target(), (lo + hi) * 0.5, 1e-6);
    ExpectVec(v.Cam().ViewDirection(), dir, 1e-9);
    const double r = (hi - lo).Length() / 2;
    EXPECT_NEAR(v.Cam().DistanceToTarget(), r * 784.0 / 562 / std::tan(14 * M_PI / 180), 1e-6);
}

TEST(UGFormCamera, QuaternionsRoundTripAndInterpolate)
{
    const TGLVec f = TGLVec{1, 2, -0.5}.Normalized();
    const TGLVec r = f.Cross({0, 0, 1}).Normalized(), u = r.Cross(f);
    const auto rows = QuaternionToRows(QuaternionFromRows({r, f, u}));
    ExpectVec(rows[0], r, 1e-6);
    ExpectVec(rows[1], f, 1e-6);
    ExpectVec(rows[2], u, 1e-6);
    // halfway between the plan view and a quarter turn about z is an eighth turn
    const TQuaternion a = QuaternionFromRows({TGLVec{1, 0, 0}, TGLVec{0, 1, 0}, TGLVec{0, 0, 1}});
    const TQuaternion b = QuaternionFromRows({TGLVec{0, 1, 0}, TGLVec{-1, 0, 0}, TGLVec{0, 0, 1}});
    const auto m = QuaternionToRows(QuaternionSlerp(a, b, 0.5));
    EXPECT_NEAR(Angle(m[1], {0, 1, 0}), 45, 1e-4);
}

TEST(UGFormCamera, OptionBitsFollowTheContextAndTheForcingSettings)
{
    struct Case {
        uint8_t in;
        bool has15, high, low;
        uint8_t out;
    };
    const Case cases[] = {
        {1 | 2 | 4, true, false, false, 1 | 2 | 4},
        {1 | 2 | 4 | 8, false, false, false, 4 | 8},
        {4, false, true, false, 1 | 2 | 4},
        {1 | 2, true, true, true, 0},
        {1, true, false, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdjustOpenGLOptions(c.in, c.has15, c.high, c.low), c.out);
    EXPECT_EQ(ReadOpenGLOptions(), glo_HighQuality);  // "OpenGLHigh" is on by default
    RegSysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("OpenGLHigh"), false);
    RegSysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("OpenGLTwoSide"), true);
    RegSysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("OpenGLSoftRender"), true);
    EXPECT_EQ(ReadOpenGLOptions(), glo_TwoSideLight | glo_SoftRender);

    // software rendering is asked for before the view's context exists
    const uint8_t old = GetOpenGLOptions();
    const QByteArray env = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    qunsetenv("LIBGL_ALWAYS_SOFTWARE");
    SetOpenGLOptions(glo_SoftRender);
    {
        TUGForm f;
        EXPECT_EQ(qgetenv("LIBGL_ALWAYS_SOFTWARE"), QByteArray("1"));
    }
    SetOpenGLOptions(old);
    if (env.isNull())
        qunsetenv("LIBGL_ALWAYS_SOFTWARE");
    else
        qputenv("LIBGL_ALWAYS_SOFTWARE", env);
}
