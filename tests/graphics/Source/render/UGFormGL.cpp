// The view form in a host window under Xvfb, driven with QTest the way the
// drawing editor drives it: the wheel zooms about the mouse, a drag pans.
// Screenshots of each state are saved and probed.
#include "CADCursor.h"
#include "Mesh.h"
#include "MeshGenerator.h"
#include "OpenGLLogicalCanvas.h"
#include "SampleDrawing.h"
#include "ShxFontDrawManager.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <cmath>
#include <functional>

namespace {

// The host: hooks the view's mouse as an editor does.
class Host : public QWidget {
public:
    // Zero margins make the view fill the 800 × 600 window, so view and window coordinates agree.
    Host()
    {
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        View = new TUGForm(this);
        lay->addWidget(View);
        resize(800, 600);
        // The mouse position is stored before the zoom, because the zoom keeps the drawing point
        // at LastX, LastY in place. ZoomCamera just collects the amount and starts the timer; the
        // camera moves on the next tick.
        View->OnMouseWheel = [](TUGForm* f, QWheelEvent* e) {
            f->SetLastX(int(e->position().x()));
            f->SetLastY(int(e->position().y()));
            f->ZoomCamera(e->angleDelta().y());
        };
        View->OnMouseDown = [](TUGForm* f, QMouseEvent* e) {
            f->SetLastX(int(e->position().x()));
            f->SetLastY(int(e->position().y()));
        };
        // The pan is the step from the stored position to the new one, so the position is stored
        // after it; stored first, every step would be zero. The test is on buttons(), the buttons
        // held, since a move event has no button of its own.
        View->OnMouseMove = [](TUGForm* f, QMouseEvent* e) {
            const int x = int(e->position().x()), y = int(e->position().y());
            if (e->buttons() & Qt::LeftButton)
                f->TranslateCamera(x - f->LastX(), y - f->LastY());
            f->SetLastX(x);
            f->SetLastY(y);
        };
        View->OnAfterRenderEx = [this](TUGForm*) { ++Frames; };
    }
    // Fires the view's timer by hand until it stops.
    void RunTimer()
    {
        // The limit of 100 ticks ends the loop even if the timer never stops, so a failure shows
        // in the checks instead of as a hang.
        for (int i = 0; i < 100 && View->Timer()->Enabled(); ++i)
            View->Timer()->Tick();
    }
    // Grabbing renders the view anew, so the image shows the current state without waiting for a
    // paint. RGB32 drops the alpha, leaving plain colours to probe.
    QImage Frame() { return View->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    TUGForm* View;
    int Frames = 0;
};

// The colour tests use thresholds, so a pixel slightly blended with its surroundings still passes.
// On a white ground IsRed fails, as green and blue are 255 there.
bool IsRed(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool IsYellow(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; }
bool IsMagenta(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() > 200; }
bool IsWhite(const QColor& c) { return c.red() > 240 && c.green() > 240 && c.blue() > 240; }

// Pixels within r of p that pass.
int Around(const QImage& img, QPoint p, int r, const std::function<bool(const QColor&)>& fn)
{
    // Counts over a square of 2r + 1 pixels a side, so r = 1 looks at up to 9 pixels. Those
    // outside the image are skipped, and each pass adds 1.
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (img.rect().contains(q))
                n += fn(img.pixelColor(q));
        }
    return n;
}

// The box of the pixels that pass within r of p.
QRect Extent(const QImage& img, QPoint p, int r, const std::function<bool(const QColor&)>& fn)
{
    // Starts as a null rectangle, which uniting with a pixel replaces by that pixel. If nothing
    // passes, the width and height stay 0 and a check for a least size fails.
    QRect box;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (img.rect().contains(q) && fn(img.pixelColor(q)))
                box |= QRect(q, QSize(1, 1));
        }
    return box;
}

// What the screen shows of the window.
void Shot(QWidget* w, const QString& name)
{
    // Runs the event loop for a moment so that pending paints can reach the screen before it is
    // captured.
    QTest::qWait(50);
    const QString path = TestEnv::SaveScreenshot(nullptr, name);
    // A failure here leaves this function alone; the calling test goes on.
    ASSERT_FALSE(path.isEmpty());
    QImage screen(path);
    // The window's rectangle is cut out of the screen image in global coordinates, and the cut
    // replaces the full image under the same path.
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(screen.copy(r).save(path));
}

QPoint ScreenOf(TUGForm* v, double x, double y)
{
    int sx, sy;
    v->WorldToScreen2D(x, y, sx, sy);
    return {sx, sy};
}

// Gives each test a new window and an empty document. The tests draw into the view's canvas, set
// the camera, then compare grabbed pixels with positions computed by the same camera.
class UGFormGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTextDrawer();
        sample::RegisterSampleClasses();
        H.show();
        H.activateWindow();
        // The context exists once the window has been shown, so validity is checked after the
        // wait. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&H, 60000));
        ASSERT_TRUE(H.View->isValid());
    }
    // The sample drawing and a red segment of our own from (500, 7000) to (5500, 7000).
    void DrawSample()
    {
        // The logical canvas passes the entities' drawing on to the view's canvas. Entities get
        // the ids 1, 2, 3 and so on in document order, set before each is drawn.
        TOpenGLLogicalCanvas L(H.View->CADCanvas());
        sample::FillSampleDrawing(Doc);
        int id = 0;
        for (TObject* o : Doc.Entities()) {
            auto* e = static_cast<TEntity*>(o);
            e->SetDrawID(++id);
            e->Draw(L);
        }
        // Colour and id are set before Draw, which uses them. The segment is drawn last and takes
        // the id after the sample's last one.
        auto* seg = new TSegment(TVec2(500, 7000), TVec2(5500, 7000));
        seg->SetColor(TByteColor(255, 0, 0, 255));
        Doc.AddEntity(seg);
        seg->SetDrawID(++id);
        seg->Draw(L);
    }

    // The model fitted, then turned to the north-east view by the timer.
    void ShowFromTheNortheast()
    {
        // The fit comes before the turn: the turn keeps the distance to the target, so the size
        // fitted here still holds in the final view.
        TUGForm* v = H.View;
        v->SetShowMode(ugsm3D);
        v->ZoomAll3D();
        v->AniRotateCameraNortheast();
        int ticks = 0;
        while (v->Timer()->Enabled() && ticks < 100) {
            v->Timer()->Tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, 17);  // 16 steps and the one that stops the timer
    }

    // Members are destroyed in reverse order, so the document goes first and the window with its
    // canvas after it.
    Host H;
    TDocument Doc;
};

// Sorts every pixel of an empty view by whether it lies in the gizmo's corner, then hides the
// gizmo and checks that the corner is clear.
TEST_F(UGFormGL, EmptyPlanViewShowsTheGizmoOnly)
{
    TUGForm* v = H.View;
    EXPECT_EQ(v->windowTitle(), QStringLiteral("GLFrameWork"));
    v->SetShowMode(ugsm2D);
    v->ZoomAll2D();
    const QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-empty-2d"));
    EXPECT_GT(H.Frames, 0);
    // the gizmo: red and green axes in the lower-left corner, nothing else
    const QRect corner(0, img.height() - 150, 150, 150);
    int red = 0, green = 0, other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Ink is any channel above 60, so this relies on the default background being darker
            // than that in all three.
            const bool ink = c.red() > 60 || c.green() > 60 || c.blue() > 60;
            if (corner.contains(x, y)) {
                red += c.red() > 150 && c.green() < 80;
                green += c.green() > 150 && c.red() < 80;
            } else {
                other += ink;
            }
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 20);
    EXPECT_EQ(other, 0);
    v->SetShowCoord(false);
    const QImage bare = H.Frame();
    // Covers 81 × 81 pixels, from 20 to 100 across, where the gizmo was.
    EXPECT_EQ(Around(bare, QPoint(60, bare.height() - 60), 40, [](const QColor& c) { return c.red() > 150; }), 0);
}

// Follows one drawing through fit, wheel zoom and drag. After each step the camera's own
// conversion says where the red segment must be, and the image is probed there.
TEST_F(UGFormGL, SampleDrawingZoomedAndPanned)
{
    TUGForm* v = H.View;
    v->SetBackGroundColor(clWhite);
    DrawSample();
    v->SetShowMode(ugsm2D);
    v->ZoomAll2D();
    QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-sample-2d"));
    // The middle of the segment: (500 + 5500) / 2 = 3000. The probe 600 units above it must find
    // no red, which shows that the first one did not pass by chance.
    const QPoint mid = ScreenOf(v, 3000, 7000);
    EXPECT_GT(Around(img, mid, 1, IsRed), 0) << "the red segment";
    EXPECT_EQ(Around(img, ScreenOf(v, 3000, 7600), 1, IsRed), 0);
    // the whole drawing is in the window
    const TAABB2D view = v->GetCameraAABB2D();
    EXPECT_LT(view.FromPos.X, 0);
    EXPECT_GT(view.ToPos.Y, 7000);

    // two notches of the wheel over a point of the segment
    const QPoint at = ScreenOf(v, 1500, 7000);
    double wx, wy;
    // The world point is read back from the whole pixel instead of taken as (1500, 7000). Rounding
    // to a pixel shifts it slightly, and that shift would otherwise count against the zoom.
    v->ScreenToWorld2D(at.x(), at.y(), wx, wy);
    const double d0 = v->Camera()->DistanceToTarget();
    // Both events arrive before a tick, so their amounts add up and one run applies them together:
    // 1.2 × 1.2 = 1.44.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent e(QPointF(at), QPointF(v->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
    }
    H.RunTimer();
    EXPECT_NEAR(v->Camera()->DistanceToTarget(), d0 / 1.44, d0 * 1e-6);
    const QPoint after = ScreenOf(v, wx, wy);
    EXPECT_LE((after - at).manhattanLength(), 1) << "the point under the mouse stays there";
    img = H.Frame();
    Shot(&H, QStringLiteral("ugform-sample-2d-zoomed"));
    EXPECT_GT(Around(img, at, 1, IsRed), 0);

    // drag by (40, 25): the drawing follows the mouse
    const QPoint from(400, 300);
    double px, py;
    v->ScreenToWorld2D(from.x(), from.y(), px, py);
    // The press stores (400, 300) as the last position. Without it the first step would be
    // measured from where the wheel was turned, not from the start of the drag.
    QTest::mousePress(v, Qt::LeftButton, {}, from);
    // Built by hand to state the held left button in the buttons argument, which the host's move
    // handler checks.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(40, 25)), QPointF(v->mapToGlobal(from + QPoint(40, 25))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v, &move);
    H.RunTimer();
    QTest::mouseRelease(v, Qt::LeftButton, {}, from + QPoint(40, 25));
    const QPoint moved = ScreenOf(v, px, py);
    EXPECT_LE((moved - (from + QPoint(40, 25))).manhattanLength(), 1);
    img = H.Frame();
    Shot(&H, QStringLiteral("ugform-sample-2d-panned"));
    EXPECT_GT(Around(img, ScreenOf(v, 1500, 7000), 1, IsRed), 0);
}

// Checks ring, gizmo, projected corner and depth read-back in one turned view, each against a
// position computed from the camera or the window size.
TEST_F(UGFormGL, ModelLinesFromTheNortheastWithRingAndGizmo)
{
    TUGForm* v = H.View;
    TUniCanvas& c = *v->CADCanvas();
    // a 6 × 4 × 3 m box of yellow lines, model millimetres
    const TVec3 p[8] = {{0, 0, 0}, {6000, 0, 0}, {6000, 4000, 0}, {0, 4000, 0},
                        {0, 0, 3000}, {6000, 0, 3000}, {6000, 4000, 3000}, {0, 4000, 3000}};
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // DrawLines takes the points in pairs, one pair a line, so the 12 edges become 24 points and
    // shared corners are repeated.
    TPoint3DArray lines;
    for (auto& e : edges) {
        lines.push_back(p[e[0]]);
        lines.push_back(p[e[1]]);
    }
    c.SetCurrent(1);
    c.SetCurrentColor(TByteColor(255, 255, 0, 255));
    c.DrawLines(lines);
    ShowFromTheNortheast();
    const QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-3d-northeast"));
    // the ring: white, CircleR around the centre
    const int R = v->RotateCycle()->CircleR;
    // The divisions are whole-number ones: for 800 × 600 it is 600 / 2 = 300, then 300 × 4 / 5 =
    // 240.
    EXPECT_EQ(R, (std::min(v->width(), v->height()) / 2) * 4 / 5);
    const QPoint centre(v->width() / 2, v->height() / 2);
    EXPECT_GT(Around(img, centre + QPoint(R, 0), 1, IsWhite), 0);
    EXPECT_GT(Around(img, centre - QPoint(0, R), 1, IsWhite), 0);
    // This point lies about 0.71 R from the centre, inside the ring, so it shows that the ring is
    // a line and not a filled disc.
    EXPECT_EQ(Around(img, centre + QPoint(R / 2, R / 2), 1, IsWhite), 0);
    // the box's top corner nearest the viewer (north-east, up) lies where the camera projects it
    const TGLVec corner = v->Camera()->Project({6.0, -3.0, 4.0});
    // Project counts y from the bottom of the window, the image from the top.
    const QPoint cp(int(corner.X), v->height() - int(corner.Y));
    EXPECT_GT(Around(img, cp, 2, IsYellow), 0);
    // the gizmo in the corner
    EXPECT_GT(Around(img, QPoint(55, img.height() - 55), 50, [](const QColor& c) { return c.blue() > 150 && c.red() < 80; }),
              0);
    // a model point back from the depth buffer
    QPoint onLine = cp;
    // The truncated projection can miss the thin line by a pixel or two, and the depth there would
    // not be the line's. The search widens from 0 to 2 pixels and keeps the first yellow one.
    for (int r = 0; r <= 2 && !IsYellow(img.pixelColor(onLine)); ++r)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (!IsYellow(img.pixelColor(onLine)) && IsYellow(img.pixelColor(cp + QPoint(dx, dy))))
                    onLine = cp + QPoint(dx, dy);
    double x, y, z;
    v->ScreenToWorld3D(onLine.x(), onLine.y(), x, y, z);
    // The 150 mm allows for the search having moved up to two pixels and for the limited steps of
    // the depth buffer.
    EXPECT_NEAR(x, 6000, 150);
    EXPECT_NEAR(y, 4000, 150);
    EXPECT_NEAR(z, 3000, 150);
    int id = 0;
    EXPECT_FALSE(v->GetMeshIDAt(cp.x(), cp.y(), id));  // lines only
}

// Follows the box through focus gained, focus lost and a mouse press, with its ground colour and
// text selection showing the state.
TEST_F(UGFormGL, InputBoxWithItsLabelOverTheView)
{
    TUGForm* v = H.View;
    v->SetShowMode(ugsm2D);
    v->ZoomAll2D();
    TLabeledEdit* box = v->InputBox;
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->size(), QSize(50, 20));
    box->LabelCaption = QStringLiteral("长度");
    box->move(300, 200);
    box->setText(QStringLiteral("3600"));
    box->show();
    box->setFocus();
    // Focus changes are delivered by the event loop, so it has to run before the colour and
    // selection are checked.
    QTest::qWait(50);
    EXPECT_EQ(box->Color(), clWhite);
    EXPECT_EQ(box->selectedText(), QStringLiteral("3600"));
    // The grabbed image holds what the view itself renders, not its child widgets, so a label
    // found in it was painted by the view.
    const QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-inputbox"));
    // the label is painted on a white ground left of the box
    const QRect label = box->LabelBounds();
    EXPECT_LT(label.right(), 300);
    int white = 0, dark = 0;
    // QRect's right and bottom are the last pixels inside, hence the inclusive limits.
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            white += IsWhite(c);
            dark += c.lightness() < 100;
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(dark, 5) << "the label's text";
    v->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(box->Color(), clMoneyGreen);
    EXPECT_TRUE(box->selectedText().isEmpty());
    v->InputBoxMouseDown();
    EXPECT_EQ(box->Color(), clWhite);
}

// Draws two marks at one point, of which the later must replace the earlier, then measures the
// cross before and after a camera change. Magenta keeps it apart from the red segment and the
// white ground.
TEST_F(UGFormGL, SnapMarksKeepTheirSizeOnScreen)
{
    TUGForm* v = H.View;
    v->SetBackGroundColor(clWhite);
    DrawSample();
    v->SetShowMode(ugsm2D);
    v->ZoomAll2D();
    TVertexCursor2D vertex(v);
    TXCursor2D cross(v);
    // The casts give both pointers one type; a braced list of two different pointer types would
    // not compile here.
    for (TCADCursor* c : {static_cast<TCADCursor*>(&vertex), static_cast<TCADCursor*>(&cross)})
        c->SetCursorColor(TByteColor(255, 0, 255, 255));
    vertex.Draw(3000, 3000, true);
    cross.Draw(3000, 3000, true);
    QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-snap-cross"));
    const QPoint at = ScreenOf(v, 3000, 3000);
    // A radius of 20 pixels reaches well past the mark, so one that came out too large would still
    // be measured as such.
    QRect box = Extent(img, at, 20, IsMagenta);
    // 12 pixels between the stroke centres, 2 pixels wide
    EXPECT_GE(box.width(), 12);
    // 12 between the centres plus the 2 of stroke width is 14, with one more for rounding.
    EXPECT_LE(box.width(), 15);
    EXPECT_GE(box.height(), 12);
    EXPECT_LE(box.height(), 15);
    // the square is gone: its corner pixel off the cross is empty
    EXPECT_FALSE(IsMagenta(img.pixelColor(at + QPoint(6, 0))));

    // At half the distance a mark of fixed model size would grow from 12 to 24 pixels and break
    // the limit of 15. The cross is drawn again and its screen position computed afresh, as both
    // depend on the camera.
    v->Camera()->AdjustDistanceToTarget(0.5);
    v->update();
    cross.Draw(3000, 3000, true);
    img = H.Frame();
    Shot(&H, QStringLiteral("ugform-snap-cross-zoomed"));
    box = Extent(img, ScreenOf(v, 3000, 3000), 20, IsMagenta);
    EXPECT_GE(box.width(), 12);
    EXPECT_LE(box.width(), 15);
}

// Draws two meshes under separate ids, then checks shading by colour and picking by id at the same
// projected pixels.
TEST_F(UGFormGL, PipeAndWallLitFromTheNortheastAndPicked)
{
    TUGForm* v = H.View;
    v->SetBackGroundColor(clWhite);
    TUniCanvas& c = *v->CADCanvas();
    // a 6 m wall of 3 m on the x axis, and a pipe of 200 mm radius 2.5 m in front of it, low
    const auto wall = Mesh::TMeshGenerator::GenWall({0, 0, 0}, {6000, 0, 0}, {6000, 0, 3000}, {0, 0, 3000}, {}, {},
                                                     240);
    TPoint2DArray ring;
    // The 24 points lie 15° apart, and the first is not repeated at the end.
    for (int i = 0; i < 24; ++i)
        ring.push_back(TVec2(200 * std::cos(2 * M_PI * i / 24), 200 * std::sin(2 * M_PI * i / 24)));
    const auto pipe = Mesh::TMeshGenerator::Gen(ring, {0, 2500, 300}, {6000, 2500, 300}, true);
    ASSERT_TRUE(wall && pipe);
    c.SetCurrent(1);
    c.SetCurrentColor(TByteColor(200, 200, 200, 255));
    // The first flag draws the faces and the second the edges, so the wall takes two calls with a
    // colour each. Both run under id 1.
    c.DrawMesh(wall.get(), true, false);
    c.SetCurrentColor(TByteColor(0, 0, 0, 255));
    c.DrawMesh(wall.get(), false, true);
    c.SetCurrent(2);
    c.SetCurrentColor(TByteColor(255, 0, 0, 255));
    c.DrawMesh(pipe.get(), true, false);
    ShowFromTheNortheast();
    const QImage img = H.Frame();
    Shot(&H, QStringLiteral("ugform-3d-pipe-wall"));
    // The same change from model millimetres to scene metres as for the box's corner, with y
    // flipped for the image and the result rounded to the nearest pixel.
    auto at = [&](double x, double y, double z) {
        const TGLVec p = v->Camera()->Project({x / 1000, -z / 1000, y / 1000});
        return QPoint(int(std::lround(p.X)), v->height() - int(std::lround(p.Y)));
    };
    // the wall's face towards the camera (its larger y) and the pipe's middle
    double front = -1e9;
    // The face's y is taken from the mesh itself, so the test need not assume to which side of the
    // base line the thickness goes.
    for (const auto& vx : wall->Vertex)
        front = std::max(front, vx.Pos.Y);
    const QPoint wallAt = at(3000, front, 1500), pipeAt = at(3000, 2500, 300);
    const QColor w = img.pixelColor(wallAt);
    EXPECT_GT(w.red(), 60);
    EXPECT_NEAR(w.red(), w.green(), 10);
    EXPECT_NEAR(w.red(), w.blue(), 10);
    // the pipe is lit: red whose shade changes across the round
    int lo = 255, hi = 0, reds = 0;
    for (int dy = -40; dy <= 40; ++dy) {
        const QPoint q = pipeAt + QPoint(0, dy);
        if (!img.rect().contains(q))
            continue;
        const QColor k = img.pixelColor(q);
        // Accepts dark shades of red too, which IsRed would reject, while the grey wall and the
        // white ground fail on green and blue.
        if (k.red() > 30 && k.green() < 30 && k.blue() < 30) {
            ++reds;
            lo = std::min(lo, k.red());
            hi = std::max(hi, k.red());
        }
    }
    EXPECT_GT(reds, 4);
    // Unlit, the pipe would be one flat red and the difference close to 0.
    EXPECT_GT(hi - lo, 20);
    // the black outline runs along the wall's top edge nearest the camera
    EXPECT_GT(Around(img, at(3000, front, 3000), 2,
                     [](const QColor& q) { return q.red() < 20 && q.green() < 20 && q.blue() < 20; }),
              0);
    int id = -1;
    EXPECT_TRUE(v->GetMeshIDAt(wallAt.x(), wallAt.y(), id));
    EXPECT_EQ(id, 1);
    // Reset before each pick, so an id left from the one before cannot pass for a hit.
    id = -1;
    EXPECT_TRUE(v->GetMeshIDAt(pipeAt.x(), pipeAt.y(), id));
    EXPECT_EQ(id, 2);
    id = -1;
    EXPECT_FALSE(v->GetMeshIDAt(5, 5, id));  // the empty sky
    // A miss must leave the caller's id as it was.
    EXPECT_EQ(id, -1);
    v->SetShowMode(ugsm2D);
    // The same pixel hit the wall just before, so the refusal comes from the plan mode.
    EXPECT_FALSE(v->GetMeshIDAt(wallAt.x(), wallAt.y(), id));
}

}  // namespace
