/*
 * Shows a drawing through an OpenGL camera and moves that camera for zooming, panning and turning.
 * ZoomCamera, TranslateCamera and AniRotateCameraTo record a request and start one shared timer,
 * and TimerTimer carries it out and asks for a repaint. paintGL sets up the fixed pipeline,
 * renders the scene tree under FGLScene and then paints the labels of the input boxes. Scene
 * lengths are world lengths divided by 1000, taken from the canvas's origin; world y lies along
 * scene Z and world z along negative scene Y, and the conversion methods translate between these
 * and screen pixels.
 */
#include "UGForm.h"

#include "GLCADGraph.h"
#include "SysIni.h"
#include "UniCanvas.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_1_5>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString SystemSection = QStringLiteral("System");

// Dot products that are within rounding of 0 or beyond ±1 are snapped.
double CleanDot(double v)
{
    if (std::fabs(v) < 1e-5)
        return 0;
    return std::clamp(v, -1.0, 1.0);
}

// Model axes (x east, y north, z up) to the scene's.
TGLVec ModelToScene(double x, double y, double z) { return {x, -z, y}; }

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return int(std::nearbyint(v)); }

}  // namespace

// When no settings are stored, only glo_HighQuality is set.
uint8_t ReadOpenGLOptions()
{
    TRegSysIni& s = RegSysIni();
    uint8_t o = 0;
    if (s.ReadBoolean(SystemSection, QStringLiteral("OpenGLHigh"), true))
        o |= glo_HighQuality;
    if (s.ReadBoolean(SystemSection, QStringLiteral("OpenGLAnt"), false))
        o |= glo_AntiAlias;
    if (s.ReadBoolean(SystemSection, QStringLiteral("OpenGLTwoSide"), false))
        o |= glo_TwoSideLight;
    if (s.ReadBoolean(SystemSection, QStringLiteral("OpenGLSoftRender"), false))
        o |= glo_SoftRender;
    return o;
}

// The steps run from weak to strong: ForceHigh overrides a missing OpenGL 1.5, and ForceLow
// overrides both. Only the two quality bits change; two-sided light and software rendering pass
// through.
uint8_t AdjustOpenGLOptions(uint8_t Options, bool Has15, bool ForceHigh, bool ForceLow)
{
    const uint8_t quality = glo_HighQuality | glo_AntiAlias;
    if (!Has15)
        Options &= uint8_t(~quality);
    if (ForceHigh)
        Options |= quality;
    if (ForceLow)
        Options &= uint8_t(~quality);
    return Options;
}

// ---- the gizmo

TGCoord::TGCoord(TGLBaseSceneObject* AOwner, TUGForm* Form) : TGLBaseSceneObject(AOwner), UGForm(Form)
{
    // Each pair is a stroke end, measured along the view's right and up directions; two
    // consecutive ends make one stroke.
    auto pairs = [](std::initializer_list<std::pair<float, float>> l) {
        std::vector<TVector4f> v;
        for (auto [u, w] : l)
            v.push_back({u, w, 0, 0});
        return v;
    };
    X = pairs({{-0.6f, 0.6f}, {0.6f, -0.6f}, {-0.6f, -0.6f}, {0.6f, 0.6f}});
    Y = pairs({{-0.6f, 1.2f}, {0, 0.6f}, {0.6f, 1.2f}, {0, 0.6f}, {0, 0.6f}, {0, 0}});
    Z = pairs({{-0.6f, 0.6f}, {0.6f, 0.6f}, {-0.6f, -0.6f}, {0.6f, -0.6f}, {-0.6f, -0.6f}, {0.6f, 0.6f}});
}

void TGCoord::BuildList(TRenderContextInfo& rci)
{
    QOpenGLFunctions_1_5* f = UGForm->GLF();
    if (!f)
        return;
    const TGLCamera& cam = *UGForm->Camera();
    rci.GLStates->Disable(GL_LIGHTING);
    rci.GLStates->Disable(GL_LINE_STIPPLE);
    rci.GLStates->Enable(GL_LINE_SMOOTH);
    f->glMatrixMode(GL_PROJECTION);
    // Only the projection is replaced. The model view matrix stays the camera's, which is why the
    // axes turn with the view.
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glOrtho(-10, 10, -10, 10, -10, 10);
    f->glMatrixMode(GL_MODELVIEW);
    // Maps the 20 units of the projection to 150 pixels, 7.5 per unit, so an axis of 8 units is at
    // most 60 pixels long. The centre lies at pixel (55, 55) from the bottom left.
    f->glViewport(-20, -20, 150, 150);

    // The axes start one unit from the camera, in a direction tied to the view, so they travel
    // along with the camera.
    const TGLVec p = cam.Position + cam.ScreenToVector(0, 0).Normalized();
    auto vertex = [f](const TGLVec& v) { f->glVertex3d(v.X, v.Y, v.Z); };
    f->glBegin(GL_LINES);
    // Red is model x, green is model y along scene Z, and blue is model z along negative scene Y,
    // as in ModelToScene.
    f->glColor3f(1, 0, 0);
    vertex(p);
    vertex(p + TGLVec{8, 0, 0});
    f->glColor3f(0, 1, 0);
    vertex(p);
    vertex(p + TGLVec{0, 0, 8});
    f->glColor3f(0, 0, 1);
    vertex(p);
    vertex(p + TGLVec{0, -8, 0});
    f->glEnd();

    rci.GLStates->Disable(GL_LINE_SMOOTH);
    f->glLineWidth(1.5f);
    f->glColor3f(1, 1, 1);
    // Letters are built from the view's own right and up vectors, so they face the viewer at every
    // camera angle.
    const TGLVec right = cam.ViewRight(), up = cam.ViewUp();
    auto letter = [&](const std::vector<TVector4f>& strokes, const TGLVec& at) {
        f->glBegin(GL_LINES);
        for (const TVector4f& s : strokes)
            vertex(at + right * s.X + up * s.Y);
        f->glEnd();
    };
    letter(X, p + TGLVec{8.8, 0, 0});
    letter(Y, p + TGLVec{0, 0, 8.8});
    letter(Z, p + TGLVec{0, -8.8, 0});
    f->glLineWidth(1);

    // Later nodes rely on the camera's projection, the full viewport and the lighting and stipple
    // states being back in place.
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glViewport(0, 0, cam.Width, cam.Height);
    rci.GLStates->Enable(GL_LIGHTING);
    rci.GLStates->Disable(GL_LINE_SMOOTH);
    rci.GLStates->Enable(GL_LINE_STIPPLE);
}

// ---- the rotation ring

void TGRotateCycle::SetOwner(TUGForm* Form)
{
    UGForm = Form;
    // Clearing first lets the method be called again without doubling the ring. The 128 chords are
    // stored as 256 separate ends because GL_LINES takes points in pairs; the first chord runs
    // from (1, 0) to about (0.9988, 0.0491).
    SegList.clear();
    const double step = 0.04908738521234052;  // 2π/128
    double a = 0;
    for (int i = 0; i < 128; ++i) {
        const double b = a + step;
        SegList.push_back({float(std::cos(a)), float(std::sin(a)), 0, 0});
        SegList.push_back({float(std::cos(b)), float(std::sin(b)), 0, 0});
        a = b;
    }
}

void TGRotateCycle::Measure()
{
    if (!UGForm)
        return;
    // Integer arithmetic: a view of 784 by 562 gives half 281 and radius 1124 / 5 = 224.
    // RotateCamera uses the same radius to tell inside from outside, so the drawn ring and the
    // pointer test agree.
    const int half = std::min(UGForm->width(), UGForm->height()) / 2;
    CircleR = half * 4 / 5;
}

void TGRotateCycle::BuildList(TRenderContextInfo& rci)
{
    QOpenGLFunctions_1_5* f = UGForm ? UGForm->GLF() : nullptr;
    if (!f)
        return;
    Measure();
    const int w = UGForm->width(), h = UGForm->height();
    const int half = std::min(w, h) / 2;
    rci.GLStates->Disable(GL_LIGHTING);
    rci.GLStates->Disable(GL_LINE_STIPPLE);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glOrtho(-1, 1, -1, 1, -1, 1);
    // A square viewport keeps the ring round in a wide or tall window. One unit is then half
    // pixels long, and the scale k below, 224 / 281 in the example of Measure, brings the ring to
    // CircleR.
    f->glViewport(w / 2 - half, h / 2 - half, 2 * half, 2 * half);
    // Without the depth test the model cannot hide the ring, and without depth writes the ring
    // cannot hide what is drawn after it.
    rci.GLStates->Disable(GL_DEPTH_TEST);
    f->glDepthMask(GL_FALSE);
    f->glMatrixMode(GL_MODELVIEW);
    const float k = half > 0 ? float(CircleR) / float(half) : 0.0f;
    f->glScalef(k, k, k);
    f->glColor3f(1, 1, 1);
    f->glBegin(GL_LINES);
    for (const TVector4f& v : SegList)
        f->glVertex3f(v.X, v.Y, v.Z);
    f->glEnd();
    rci.GLStates->Enable(GL_DEPTH_TEST);
    f->glDepthMask(GL_TRUE);
    // The matrix stacks are popped one by one, each in its own mode, and the model view mode is
    // left current for the nodes that follow.
    f->glPopMatrix();
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glViewport(0, 0, w, h);
    rci.GLStates->Enable(GL_LIGHTING);
    rci.GLStates->Enable(GL_LINE_STIPPLE);
}

// ---- labelled edit boxes

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    resize(50, 20);
    hide();
}

QFont TLabeledEdit::LabelFont() const
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    return font;
}

QRect TLabeledEdit::LabelBounds() const
{
    const QFontMetrics fm(LabelFont());
    const int w = fm.horizontalAdvance(LabelCaption), h = fm.height();
    // In the parent's coordinates, since the form paints the label: left of the box and centred on
    // its height. A box at y 100 with height 20 and a text height of 14 puts the label's top at
    // 103.
    return QRect(x() - LabelSpacing - w, y() + (height() - h) / 2, w, h);
}

void TLabeledEdit::SetColor(TColor c)
{
    FColor = c;
    const TByteColor b(c);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(b.R, b.G, b.B));
    setPalette(pal);
}

// ---- the form

QSurfaceFormat TUGForm::ViewFormat()
{
    QSurfaceFormat fmt;
    // The drawing code uses glBegin and the matrix stacks, which a core profile does not offer.
    fmt.setVersion(2, 1);
    fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
    fmt.setDepthBufferSize(24);
    return fmt;
}

TUGForm::TUGForm(QWidget* Owner) : QOpenGLWidget(Owner)
{
    setWindowTitle(QStringLiteral("GLFrameWork"));
    resize(784, 562);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setFormat(ViewFormat());

    // Software rendering must be asked for before the first context exists.
    if (GetOpenGLOptions() & glo_SoftRender)
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");

    InputBox = new TLabeledEdit(this);
    InputBox->SetColor(clWhite);
    InputBoxEx = new TLabeledEdit(this);
    for (TLabeledEdit* b : {InputBox, InputBoxEx})
        b->installEventFilter(this);

    // Made before GLSceneFormCreate, which already switches the timer off.
    FTimer = std::make_unique<TTimer>();
    FTimer->SetEnabled(false);
    FTimer->SetInterval(20);
    FTimer->OnTimer = [this](TTimer*) { TimerTimer(); };

    GLSceneFormCreate();
}

TUGForm::~TUGForm()
{
    // GL buffers and textures go with the context they were made in.
    if (context())
        makeCurrent();
    // The canvas goes before the tree, because it was built on a container node of that tree.
    GLSceneFormDestroy();
    FGLScene.reset();
    if (context())
        doneCurrent();
}

// The order matters: the canvas needs its container and the camera, and InitCamera reads the
// canvas's box and places both the camera and the cube it aims at.
void TUGForm::GLSceneFormCreate()
{
    FZoomFactor = 1.2;
    FGLScene = std::make_unique<TGLBaseSceneObject>(nullptr);
    FCoord = new TGCoord(FGLScene.get(), this);
    FCADCanvasContainer = new TCADCanvasContainer(FGLScene.get());
    FGLCameraCube = new TGLDummyCube(FGLScene.get());
    FGLCamera = new TGLCamera(FGLScene.get());
    FCADCanvas = std::make_unique<TUniCanvas>(FCADCanvasContainer);
    FCADCanvas->SetCamera(FGLCamera);
    FGLCamera->TargetObject = FGLCameraCube;
    SetLens(10000000);
    InitCamera();
    FRotateCycle = new TGRotateCycle(FGLScene.get());
    FRotateCycle->SetOwner(this);
    FRotateCycle->SetVisible(false);
    FGLCameraLight = new TGLLightSource(FGLCamera);
    FBackGroundColor = clBlack;
    SetShowCoord(true);
    FTimer->SetEnabled(false);
}

void TUGForm::GLSceneFormDestroy() { FCADCanvas.reset(); }

void TUGForm::SyncViewport() const
{
    // At least 1, so that divisions by the size stay defined for a collapsed view. The conversions
    // call this first and so work with the current size even before the next resize event.
    FGLCamera->Width = std::max(width(), 1);
    FGLCamera->Height = std::max(height(), 1);
    if (FCADCanvas) {
        // the view may yet be moved to the tallest screen and maximised there
        int tallest = 0;
        for (const QScreen* s : QGuiApplication::screens())
            tallest = std::max(tallest, s->geometry().height());
        FCADCanvas->SetTallestViewHeight(tallest);
    }
}

bool TUGForm::ShowCoord() const { return FCoord->Visible(); }
void TUGForm::SetShowCoord(bool Value) { FCoord->SetVisible(Value); }

void TUGForm::SetBackGroundColor(TColor Value)
{
    FBackGroundColor = Value;
    update();
}

void TUGForm::SetEditMode(TUGEditMode Value)
{
    // Setting the current mode again leaves a running edit at its present stage; a change to a
    // mode other than ugemShow starts at ugesBegin.
    if (Value == FEditMode)
        return;
    FEditMode = Value;
    if (Value != ugemShow)
        FEditStatus = ugesBegin;
}

// ---- camera

void TUGForm::SetLens(double farDist)
{
    // The 10000000 passed at creation gives a depth of view of 10000 and a focal length of about
    // 1667.
    FGLCamera->DepthOfView = farDist / 1000;
    FGLCamera->FocalLength = farDist / 6000;
    FGLCamera->NearPlaneBias = 1.1;
}

void TUGForm::InitCamera()
{
    FCADCanvas->GenAABB();
    // An empty drawing is framed as a square of 20000 world units about the origin.
    if (FCADCanvas->IsNilAABB())
        FCADCanvas->SetAABB2D(-10000, -10000, 10000, 10000);
    const TVec3& c = FCADCanvas->CenterPos();
    // Negative scene Y is above the drawing, so the camera looks straight down with north at the
    // top. The distance of 20 is provisional; FitCameraHeight replaces it.
    FGLCamera->Position = {c.X, c.Y - 20, c.Z};
    FGLCamera->Direction = {0, 1, 0};
    FGLCamera->Up = {0, 0, 1};
    FGLCameraCube->Position = {c.X, c.Y, c.Z};
}

double TUGForm::FitRadius2D() const
{
    const GLScene::TAABB& b = FCADCanvas->AABB();
    // Finds half the diagonal of the smallest rectangle of the window's shape that holds the box.
    // In an 800 by 400 window q is 0.5: half sizes 10 and 2 grow to 10 and 5, radius 11.18, while
    // 10 and 8 grow to 16 and 8, radius 17.89. For a single point d / e is NaN, the comparison
    // fails and the result is 0.
    const double q = double(std::max(height(), 1)) / std::max(width(), 1);
    const double e = (double(b.max.X) - b.min.X) / 2, d = (double(b.max.Z) - b.min.Z) / 2;
    double hw, hh;
    if (d / e > q) {
        hw = d / q;
        hh = d;
    } else {
        hw = e;
        hh = e * q;
    }
    return std::sqrt(hw * hw + hh * hh);
}

void TUGForm::ZoomAll2D()
{
    InitCamera();
    FitCameraHeight();
}

void TUGForm::FitCameraHeight()
{
    SyncViewport();
    double r = FitRadius2D();
    // A drawing of one point has no size: the camera would sit on the
    // drawing plane and see nothing, so it frames the default square there.
    if (!(r > 0))
        r = 10 * std::sqrt(1 + std::pow(double(std::max(width(), 1)) / std::max(height(), 1), 2));
    // Leaves a tenth of margin around the radius; a zero ViewportRadius is kept out of the
    // division. The sign puts the camera above the drawing plane.
    const double v = FGLCamera->ViewportRadius();
    FGLCamera->Position.Y = v != 0 ? -1.1 * r / v : -1.1 * r;
    update();
}

void TUGForm::ZoomView2D(double x1, double y1, double x2, double y2)
{
    // This replaces the canvas's box, and both CenterPos and FitCameraHeight read it, so it has to
    // come first. Unlike InitCamera, the method leaves the camera's Up as it is.
    FCADCanvas->SetAABB2D(x1, y1, x2, y2);
    const TVec3& c = FCADCanvas->CenterPos();
    FGLCamera->Position = {c.X, c.Y - 20, c.Z};
    FGLCamera->Direction = {0, 1, 0};
    FGLCameraCube->Position = {c.X, c.Y, c.Z};
    FitCameraHeight();
}

void TUGForm::ZoomAll3D()
{
    // the box follows what was drawn since it was last made
    FCADCanvas->GenAABB();
    if (FCADCanvas->IsNilAABB())
        FCADCanvas->SetAABB2D(-10000, -10000, 10000, 10000);
    const GLScene::TAABB& b = FCADCanvas->AABB();
    const TGLVec lo{b.min.X, b.min.Y, b.min.Z}, hi{b.max.X, b.max.Y, b.max.Z};
    const TGLVec centre = (lo + hi) * 0.5;
    const double r = (hi - lo).Length() / 2;
    FGLCamera->Translate(centre - FGLCameraCube->Position);
    // Half the box's diagonal over the tangent of 14 degrees: about 4.01 r in a square view, and
    // more in proportion to width over height.
    const double dist = r * (double(std::max(width(), 1)) / std::max(height(), 1)) / std::tan(0.24434609527920614);
    const TGLVec t = FGLCameraCube->Position;
    // Changes only the distance; the camera stays on its present line to the target, so the
    // viewing angle is kept.
    FGLCamera->Position = t - (t - FGLCamera->Position).Normalized() * dist;
    update();
}

void TUGForm::StartTimer(TUGTimeEvent Event)
{
    // There is one event field for all kinds of movement, so a start replaces the kind set before;
    // callers check that the timer is idle first.
    FTimeEvent = Event;
    FTimer->SetEnabled(true);
}

void TUGForm::StopTimer() { FTimer->SetEnabled(false); }

void TUGForm::ZoomCamera(int WheelDelta)
{
    // Deltas that arrive before a pending zoom tick add up: three steps of 120 become one zoom of
    // 360.
    if (FTimer->Enabled()) {
        FWheelDelta += WheelDelta;
        return;
    }
    FWheelDelta = WheelDelta;
    StartTimer(teZoom);
}

void TUGForm::ZoomCameraCentral(int WheelDelta)
{
    int d = WheelDelta;
    if (LimitWheelDelta(d)) {
        // Acts at once, without the timer, and keeps the target in place. With factor 1.2 a delta
        // of 120 scales the distance by 1 / 1.2, about 0.83, and -120 by 1.2.
        FGLCamera->AdjustDistanceToTarget(std::pow(FZoomFactor, -d / 120.0));
        update();
    }
}

double TUGForm::MinPixelSize() const
{
    const TGLVec t = FGLCamera->TargetPosition();
    // The spacing of float values grows with the distance from the origin: at 1000 units it is
    // taken as about 0.00012. A pixel must cover MinPixelSteps such steps, and near the origin
    // MinPixelMetres is the lower bound.
    const double far = std::max(std::fabs(t.X), std::fabs(t.Z));
    return std::max(MinPixelSteps * far * std::numeric_limits<float>::epsilon(), MinPixelMetres);
}

double TUGForm::PixelSizeAt(double Distance) const
{
    // The visible height at that distance over the pixel rows: distance 100, tangent 0.25 and 500
    // rows give 0.1 scene units.
    return Distance * 2 * FGLCamera->TanHalfFovY() / std::max(height(), 1);
}

bool TUGForm::LimitWheelDelta(int& Delta) const
{
    // Halves Delta in place until the move fits, and returns false once less than 60 is left;
    // callers must use the changed value. A refused 120 is tried as 60, then becomes 30 and is
    // dropped. Positive values move nearer and are held back by the near plane and the least pixel
    // size, negative ones by the depth of view. Zero returns false.
    const double D = FGLCamera->DistanceToTarget(), F = FZoomFactor;
    const double N = FGLCamera->NearPlane(), V = FGLCamera->DepthOfView;
    if (Delta > 0) {
        const double least = MinPixelSize();
        auto tooNear = [&] {
            return N > D / (F * Delta / 60) || PixelSizeAt(D * std::pow(F, -Delta / 120.0)) < least;
        };
        while (tooNear() && Delta >= 60)
            Delta /= 2;
        return Delta >= 60;
    }
    while (D * (F * (-Delta) / 60) > N + V && Delta <= -60)
        Delta /= 2;
    return Delta <= -60;
}

void TUGForm::TranslateCamera(int dx, int dy)
{
    // Pointer steps that come in while a pan is pending add up and are applied in one move.
    if (FTimer->Enabled()) {
        FDx += dx;
        FDy += dy;
        return;
    }
    FDx = dx;
    FDy = dy;
    StartTimer(teTranslate);
}

void TUGForm::RotateCamera(int dx, int dy)
{
    // A jump of more than 60 pixels on either axis is ignored, not shortened.
    if (std::abs(dx) > 60 || std::abs(dy) > 60)
        return;
    const int cx = width() / 2, cy = height() / 2;
    const int R = FRotateCycle->CircleR;
    const double ax = cx - FLastX, ay = FLastY - cy;
    // Starting inside the ring the drag orbits the target; on or outside it, the view rolls about
    // its own direction. The test uses the last pointer position, not the new one.
    if (ax * ax + ay * ay < double(R) * R) {
        FGLCamera->MoveAroundTarget(-dy, -dx);
    } else {
        const double bx = cx - FLastX, by = cy - FLastY;
        // The sign tells which way round the centre the pointer went. From 100 pixels right of the
        // centre, 10 pixels down gives cross 1000 and s = 1; a move straight towards or away from
        // the centre gives 0 and no roll. The roll step is the same size however far the pointer
        // moved.
        const double cross = double(dx) * by - double(dy) * bx;
        const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        FGLCamera->RotateUpAboutDirection(s * 3.7699111843077517 / 180);
    }
    update();
}

void TUGForm::AniRotateCameraTo(const TGLVec& ADir, const TGLVec& AUp, int Steps)
{
    if (FTimer->Enabled())
        return;
    TGLVec dir = ModelToScene(ADir.X, ADir.Y, ADir.Z).Normalized();
    TGLVec up = ModelToScene(AUp.X, AUp.Y, AUp.Z);
    // AUp need not be perpendicular to ADir: the two cross products straighten it, as the slanted
    // views such as northeast require. It must not be parallel to ADir, since then there is no
    // right axis.
    const TGLVec right = dir.Cross(up).Normalized();
    up = right.Cross(dir);
    const TGLVec f = FGLCamera->ViewDirection(), h = FGLCamera->ViewUp(), g = f.Cross(h);
    // The turn keeps this distance to the target throughout.
    FDirLen = FGLCamera->DistanceToTarget();
    // Already there, so no turn starts. Written as "not less than 1", the test also counts a NaN
    // product as reached.
    if (!(CleanDot(f.Dot(dir)) < 1) && !(CleanDot(h.Dot(up)) < 1)) {
        FRotateDir = false;
        return;
    }
    FRotateDir = true;
    // Rows are right, direction, up, in that order; TimerTimer takes row 1 as the direction and
    // row 2 as the up vector.
    FSrcQuaternion = QuaternionFromRows({g, f, h});
    FDstQuaternion = QuaternionFromRows({right, dir, up});
    StartTimer(teAni);
    FNowt = 0;
    FTotalt = Steps;
}

void TUGForm::AniRotateModel(double dx, double dy, double dz, double ux, double uy, double uz)
{
    AniRotateCameraTo({dx, dy, dz}, {ux, uy, uz}, 16);
}

// The first three numbers are the viewing direction in model axes, not the camera's place: from
// above it looks along -z with y up, and from the east it looks west.
void TUGForm::AniRotateCameraAbove() { AniRotateModel(0, 0, -1, 0, 1, 0); }
void TUGForm::AniRotateCameraBelow() { AniRotateModel(0, 0, 1, 0, -1, 0); }
void TUGForm::AniRotateCameraEast() { AniRotateModel(-1, 0, 0, 0, 0, 1); }
void TUGForm::AniRotateCameraWest() { AniRotateModel(1, 0, 0, 0, 0, 1); }
void TUGForm::AniRotateCameraNorth() { AniRotateModel(0, -1, 0, 0, 0, 1); }
void TUGForm::AniRotateCameraSouth() { AniRotateModel(0, 1, 0, 0, 0, 1); }
void TUGForm::AniRotateCameraNortheast() { AniRotateModel(-1, -1, -1, 0, 0, 1); }
void TUGForm::AniRotateCameraNorthwest() { AniRotateModel(1, -1, -1, 0, 0, 1); }
void TUGForm::AniRotateCameraSoutheast() { AniRotateModel(-1, 1, -1, 0, 0, 1); }
void TUGForm::AniRotateCameraSouthwest() { AniRotateModel(1, 1, -1, 0, 0, 1); }

void TUGForm::AniRotateCameraAntiClockwise90()
{
    const TGLVec u = FGLCamera->Up;
    // Up is in scene axes, so its model form is (X, Z, -Y); a quarter turn of that in plan gives
    // (-Z, X). From north up, (0, 0, 1) in the scene, this makes west the new up. The view ends
    // looking straight down, whatever it was before.
    AniRotateModel(0, 0, -1, -u.Z, u.X, -u.Y);
}

void TUGForm::AniRotateCameraClockwise90()
{
    const TGLVec u = FGLCamera->Up;
    // The opposite quarter turn: from north up, east becomes the new up.
    AniRotateModel(0, 0, -1, u.Z, -u.X, -u.Y);
}

void TUGForm::SetShowMode(TUGShowMode Value)
{
    if (Value & ugsm2D)
        FCADCanvas->Reveal2D();
    else
        FCADCanvas->Hide2D();
    if (Value & ugsm3D)
        FCADCanvas->Reveal3D();
    else
        FCADCanvas->Hide3D();
    FRotateCycle->SetVisible((Value & ugsm3D) != 0);
    // Tests the previous mode, so FShowMode may only be assigned after this block. Coming from a
    // mode with 3D, the target returns to the drawing plane at scene Y 0 and the camera turns to
    // the view from above.
    if ((Value & ugsm2D) && (FShowMode & ugsm3D)) {
        FCADCanvas->GenAABB();
        FGLCamera->Translate({0, -FGLCameraCube->Position.Y, 0});
        AniRotateCameraAbove();
    }
    FShowMode = Value;
    update();
}

void TUGForm::TimerTimer()
{
    SyncViewport();
    switch (FTimeEvent) {
    case teZoom:
        if (LimitWheelDelta(FWheelDelta)) {
            // about the point the pointer shows: the middle of its pixel (a
            // pixel's corner drifts by half a pixel a step, hundreds in all)
            const double ax = FLastX + 0.5, ay = FLastY + 0.5;
            const TGLVec p = ScreenToTargetPlane(ax, ay);
            FGLCamera->AdjustDistanceToTarget(std::pow(FZoomFactor, -FWheelDelta / 120.0));
            const TGLVec q = ScreenToTargetPlane(ax, ay);
            // p was under the pointer before the zoom and q is there after it; shifting by the
            // difference puts p back under the pointer.
            FGLCamera->Translate(p - q);
            if (OnAfterZoom)
                OnAfterZoom(this);
        }
        StopTimer();
        break;
    case teTranslate: {
        // The camera moves against the drag, so the drawing follows the pointer. Taking the
        // difference of two points on the target plane makes the shift fit the current zoom.
        const TGLVec t = ScreenToTargetPlane(-FDx, -FDy) - ScreenToTargetPlane(0, 0);
        FGLCamera->Translate(t);
        if (OnAfterTranslate)
            OnAfterTranslate(this);
        StopTimer();
        break;
    }
    case teAni: {
        // With 16 steps the fractions run from 1/16 to 16/16, reaching the goal exactly; the tick
        // after that only stops the timer.
        if (!FRotateDir || FNowt == FTotalt) {
            StopTimer();
            break;
        }
        const auto M = QuaternionToRows(QuaternionSlerp(FSrcQuaternion, FDstQuaternion,
                                                        double(FNowt + 1) / FTotalt));
        FGLCamera->Direction = M[1];
        // The target stays fixed and the camera is set back from it along the new direction, so
        // the model appears to turn in place.
        FGLCamera->Position = FGLCameraCube->Position - M[1] * FDirLen;
        FGLCamera->Up = M[2];
        ++FNowt;
        break;
    }
    case teNone:
        StopTimer();
        break;
    }
    update();
}

// ---- conversions

TGLVec TUGForm::ScreenToTargetPlane(double x, double y) const
{
    SyncViewport();
    // Widget rows count downwards and the camera's upwards, hence height() - y.
    const TGLVec r = FGLCamera->ScreenToVector(x, height() - y).Normalized();
    const TGLVec c = FGLCamera->ScreenToVector(width() * 0.5, height() * 0.5).Normalized();
    // Both vectors have length 1, so their dot product is the cosine of the angle between them. A
    // target distance of 100 and a cosine of 0.8 give 125 along the slanted ray, which ends on the
    // plane through the target facing the camera.
    const double t = FGLCamera->DistanceToTarget() / r.Dot(c);
    return FGLCamera->Position + r * t;
}

void TUGForm::ScreenToWorld2D(double SrcX, double ScrY, double& WorldX, double& WorldY) const
{
    const TGLVec p = ScreenToTargetPlane(SrcX, ScrY);
    const TVec2& o = FCADCanvas->Origin();
    // Scene X 2.5 with origin X 100 gives world X 2600. The point's scene Y is dropped, so the
    // result fits a view from straight above.
    WorldX = p.X * 1000 + o.X;
    WorldY = p.Z * 1000 + o.Y;
}

void TUGForm::WorldToScreen2D(double WorldX, double WorldY, int& ScrX, int& ScrY) const
{
    SyncViewport();
    const TVec2& o = FCADCanvas->Origin();
    // The point is taken on the drawing plane, scene Y 0. The result is rounded to whole pixels,
    // so converting back does not return the exact world point.
    const TGLVec w = FGLCamera->Project({(WorldX - o.X) / 1000, 0, (WorldY - o.Y) / 1000});
    ScrX = RoundEven(w.X);
    ScrY = height() - RoundEven(w.Y);
}

double TUGForm::ScreenLengthToWorld2D(double Len) const
{
    double x0, y0, x1, y1;
    ScreenToWorld2D(0, 0, x0, y0);
    ScreenToWorld2D(Len, 0, x1, y1);
    // Both coordinates count, so the length is also right when the view is rolled and a screen row
    // runs aslant in the world.
    return std::hypot(x1 - x0, y1 - y0);
}

void TUGForm::ScreenToWorld3D(int ScrX, int ScrY, double& WorldX, double& WorldY, double& WorldZ)
{
    SyncViewport();
    // Depth 1 is the far plane. It stands when no depth can be read, and it is also what paintGL
    // clears to, so a spot with nothing drawn gives a point at the far plane.
    float depth = 1;
    if (context() && isValid()) {
        makeCurrent();
        auto* f = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_5>(context());
        if (f && f->initializeOpenGLFunctions()) {
            // makeCurrent binds the view's own framebuffer
            const int px = std::clamp(ScrX, 0, width() - 1), py = std::clamp(height() - 1 - ScrY, 0, height() - 1);
            // The framebuffer is in device pixels, while the widget's sizes are in logical ones.
            const qreal r = devicePixelRatioF();
            f->glReadPixels(int(px * r), int(py * r), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        }
        // Leaves no context current, so code that is in the middle of drawing must not call this
        // method.
        doneCurrent();
    }
    const TGLVec p = FGLCamera->UnProject(ScrX, height() - ScrY, depth);
    const TVec2& o = FCADCanvas->Origin();
    WorldX = p.X * 1000 + o.X;
    WorldY = p.Z * 1000 + o.Y;
    WorldZ = -p.Y * 1000;
}

TAABB2D TUGForm::GetCameraAABB2D() const
{
    double ax, ay, bx, by;
    ScreenToWorld2D(0, 0, ax, ay);
    ScreenToWorld2D(width(), height(), bx, by);
    TAABB2D box;
    // Screen y grows downwards, so with north up the bottom row supplies the lower world y and the
    // top row the upper one.
    box.FromPos = TVec2(ax, by);
    box.ToPos = TVec2(bx, ay);
    return box;
}

bool TUGForm::PointInScreen(double X, double Y) const
{
    double xs[4], ys[4];
    ScreenToWorld2D(0, 0, xs[0], ys[0]);
    ScreenToWorld2D(width(), 0, xs[1], ys[1]);
    ScreenToWorld2D(width(), height(), xs[2], ys[2]);
    ScreenToWorld2D(0, height(), xs[3], ys[3]);
    // Uses all four corners, since in a rolled view two do not give the extent. The test is
    // against the upright box around them, so a rolled view also accepts points just beyond its
    // slanted edges. The small margin keeps points on the border inside.
    const double x0 = *std::min_element(xs, xs + 4) - 1e-5, x1 = *std::max_element(xs, xs + 4) + 1e-5;
    const double y0 = *std::min_element(ys, ys + 4) - 1e-5, y1 = *std::max_element(ys, ys + 4) + 1e-5;
    return X > x0 && X < x1 && Y > y0 && Y < y1;
}

bool TUGForm::GetMeshIDAt(int ScrX, int ScrY, int& ID)
{
    if (!(FShowMode & ugsm3D))
        return false;
    double x, y, z;
    ScreenToWorld3D(ScrX, ScrY, x, y, z);
    return FCADCanvas->SelectMesh(TVec3(x, y, z), ID);
}

// ---- frames

void TUGForm::ApplyViewLOD()
{
    // Applies to pure 2D only. The drawing lies at scene Y 0, so the size of the camera's Y is its
    // height above it.
    if (FShowMode == ugsm2D)
        FCADCanvas->ApplyLOD(GetCameraAABB2D(), std::fabs(FGLCamera->Position.Y));
}

void TUGForm::initializeGL()
{
    const QSurfaceFormat f = context()->format();
    // 2.1 and 1.5 pass, 1.4 does not.
    const bool has15 = f.majorVersion() > 1 || (f.majorVersion() == 1 && f.minorVersion() >= 5);
    TRegSysIni& s = RegSysIni();
    FOptions = AdjustOpenGLOptions(GetOpenGLOptions(), has15,
                                   s.ReadBoolean(SystemSection, QStringLiteral("ForceOpenGLHigh"), false),
                                   s.ReadBoolean(SystemSection, QStringLiteral("ForceOpenGLLow"), false));
    // Stores the adjusted options, so that later readers see what this context can do.
    SetOpenGLOptions(FOptions);
    // The entry points of this context; a new context (after reparenting) comes here again.
    FContextGL = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_5>(context());
    if (FContextGL && !FContextGL->initializeOpenGLFunctions())
        FContextGL = nullptr;
    if (FContextGL) {
        // Both objects are tied to this context's functions and are remade with it. If there are
        // none, paintGL returns before it touches them.
        FGLTable = std::make_unique<TQtGLFunctions>(FContextGL);
        FGLStates = std::make_unique<TGLStateCache>(*FGLTable);
    }
}

void TUGForm::resizeGL(int, int)
{
    SyncViewport();
    // RotateCamera needs the radius even when the ring is hidden and BuildList has not measured
    // it.
    FRotateCycle->Measure();
}

void TUGForm::paintGL()
{
    QOpenGLFunctions_1_5* f = FContextGL;
    if (!f)
        return;
    // Set just for the scene's rendering and cleared before the painter starts.
    FGLF = f;
    SyncViewport();
    // Has to come before the scene is rendered, so that this frame already uses the detail chosen
    // for the current view.
    ApplyViewLOD();

    // The painter of the labels leaves its shader program, buffers and
    // attribute arrays bound; the fixed pipeline needs them off.
    QOpenGLFunctions* es = context()->functions();
    es->glUseProgram(0);
    for (GLuint i = 0; i < 4; ++i)
        es->glDisableVertexAttribArray(i);
    es->glBindBuffer(GL_ARRAY_BUFFER, 0);
    es->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    es->glActiveTexture(GL_TEXTURE0);
    es->glBindTexture(GL_TEXTURE_2D, 0);
    es->glDisable(GL_SCISSOR_TEST);
    es->glDisable(GL_STENCIL_TEST);
    es->glDisable(GL_BLEND);
    es->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    const qreal ratio = devicePixelRatioF();
    f->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    const TByteColor back(FBackGroundColor);
    f->glClearColor(back.R / 255.0f, back.G / 255.0f, back.B / 255.0f, 1);
    f->glClearDepth(1);
    // glClear respects the depth mask: with writes off the old depths would survive.
    f->glDepthMask(GL_TRUE);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    f->glShadeModel(GL_SMOOTH);
    f->glMatrixMode(GL_PROJECTION);
    f->glLoadMatrixf(FGLCamera->ProjectionMatrix().data());
    f->glMatrixMode(GL_MODELVIEW);
    f->glLoadIdentity();
    // the light sits in the camera, shining along its view
    if (FGLCameraLight->Shining) {
        // OpenGL transforms a light's position and direction by the model view matrix current at
        // the call. With the identity loaded they stay fixed to the eye, so this must come before
        // the camera's matrix is loaded.
        const GLfloat pos[4] = {0, 0, 0, 1}, dir[3] = {0, 0, -1};
        f->glLightfv(GL_LIGHT0, GL_POSITION, pos);
        f->glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, dir);
        f->glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, FGLCameraLight->SpotCutOff);
        f->glLightfv(GL_LIGHT0, GL_AMBIENT, &FGLCameraLight->Ambient.X);
        f->glLightfv(GL_LIGHT0, GL_DIFFUSE, &FGLCameraLight->Diffuse.X);
        f->glEnable(GL_LIGHT0);
    } else {
        f->glDisable(GL_LIGHT0);
    }
    f->glLoadMatrixf(FGLCamera->ModelViewMatrix().data());
    f->glEnable(GL_DEPTH_TEST);
    f->glDepthFunc(GL_LESS);
    f->glEnable(GL_LIGHTING);
    f->glEnable(GL_LINE_STIPPLE);
    f->glEnable(GL_COLOR_MATERIAL);
    f->glFrontFace(GL_CCW);
    f->glCullFace(GL_BACK);
    // The calls above changed states directly, behind the cache's back; without the reset it could
    // skip a change that is needed.
    FGLStates->Reset();
    TRenderContextInfo rci{FGLTable.get(), FGLStates.get()};
    FGLScene->Render(rci);
    f->glFlush();
    FGLF = nullptr;

    QPainter painter(this);
    PaintInputBoxLabels(painter);
    painter.end();
    // Runs when the painter has ended, so a handler can open its own painter on the view.
    if (OnAfterRenderEx)
        OnAfterRenderEx(this);
}

void TUGForm::PaintInputBoxLabels(QPainter& Canvas)
{
    // A label lies outside its box, where the box itself cannot paint, so the form draws it on its
    // own surface.
    for (TLabeledEdit* b : {InputBox, InputBoxEx}) {
        if (!b->isVisible())
            continue;
        const QRect r = b->LabelBounds();
        Canvas.setFont(b->LabelFont());
        Canvas.setPen(Qt::black);
        Canvas.setBrush(Qt::white);
        // The white plate reaches a few pixels beyond the text on every side. The two shifts below
        // move the text back inside it, to one pixel left of the measured bounds and level with
        // their top.
        QRect grown = r.adjusted(-3, -3, 2, 4);
        Canvas.fillRect(grown, Qt::white);
        grown.setTop(grown.top() + 3);
        grown.setLeft(grown.left() + 2);
        Canvas.drawText(grown, Qt::AlignLeft | Qt::AlignTop, b->LabelCaption);
    }
}

// ---- input boxes

void TUGForm::InputBoxEnter(TLabeledEdit* Box)
{
    // With everything selected, typing replaces the old value.
    Box->selectAll();
    Box->SetColor(clWhite);
}

void TUGForm::InputBoxExit(TLabeledEdit* Box)
{
    Box->SetColor(clMoneyGreen);
    Box->deselect();
}

void TUGForm::InputBoxMouseDown() { InputBoxEnter(InputBox); }
void TUGForm::InputBoxExMouseDown() { InputBoxEnter(InputBoxEx); }

bool TUGForm::eventFilter(QObject* o, QEvent* e)
{
    auto* box = o == InputBox ? InputBox : (o == InputBoxEx ? InputBoxEx : nullptr);
    if (box) {
        if (e->type() == QEvent::FocusIn)
            // after Qt's own handling, which places the caret
            QMetaObject::invokeMethod(this, [this, box] { InputBoxEnter(box); }, Qt::QueuedConnection);
        else if (e->type() == QEvent::FocusOut)
            InputBoxExit(box);
    }
    // The filter only watches: the event goes on to the base class, whose answer is returned, so
    // the boxes still get their focus events.
    return QOpenGLWidget::eventFilter(o, e);
}

// ---- the hosts' hooks

void TUGForm::mousePressEvent(QMouseEvent* e)
{
    // The base class is not called, so without a handler a press does nothing and is not passed to
    // the parent widget. Moves, releases and the wheel work the same way.
    if (OnMouseDown)
        OnMouseDown(this, e);
}

void TUGForm::mouseMoveEvent(QMouseEvent* e)
{
    if (OnMouseMove)
        OnMouseMove(this, e);
}

void TUGForm::mouseReleaseEvent(QMouseEvent* e)
{
    if (OnMouseUp)
        OnMouseUp(this, e);
}

void TUGForm::wheelEvent(QWheelEvent* e)
{
    if (OnMouseWheel)
        OnMouseWheel(this, e);
}

void TUGForm::keyPressEvent(QKeyEvent* e)
{
    // An installed handler replaces Qt's own treatment, which would pass an unused key on to the
    // parent widget; without a handler that treatment remains. Key releases follow the same rule.
    if (OnKeyDown)
        OnKeyDown(this, e);
    else
        QOpenGLWidget::keyPressEvent(e);
}

void TUGForm::keyReleaseEvent(QKeyEvent* e)
{
    if (OnKeyUp)
        OnKeyUp(this, e);
    else
        QOpenGLWidget::keyReleaseEvent(e);
}
