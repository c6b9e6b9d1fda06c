// TUGForm: the OpenGL view every 2D drawing page and the 3D model view embed.
// It owns the scene (axis gizmo, canvas container, camera target, camera with
// its light, rotation ring) and the drawing canvas, moves the camera (wheel
// zoom about the mouse, pan, free rotation, animated turns, fits) and converts
// between window pixels and drawing or model coordinates. Mouse and key
// gestures are the hosts' business: they hook the events and call the camera
// operations. Zoom, pan and animated turns run on a 20 ms timer, so requests
// arriving between two ticks make one camera move.
#pragma once

#include "ExtCtrls.h"
#include "GLCamera.h"
#include "UITypes.h"
#include "VectorTypes.h"

#include <QLineEdit>
#include <QOpenGLWidget>

#include <functional>
#include <memory>
#include <vector>

class QOpenGLFunctions_1_5;
class TCADCanvasContainer;
class TUniCanvas;
class TUGForm;

// Show mode: a set of these bits.
using TUGShowMode = uint8_t;
constexpr TUGShowMode ugsm2D = 1;  // the drawing canvases are shown
constexpr TUGShowMode ugsm3D = 2;  // the model canvases and the rotation ring are shown

enum TUGTimeEvent { teNone, teAni, teZoom, teTranslate };
enum TUGEditMode { ugemShow, ugemDrawLine };
enum TUGEditStatus { ugesBegin, usegMid, ugesEnd };

// The OpenGL option bits from section "System" of the settings:
// "OpenGLHigh" (default on), "OpenGLAnt", "OpenGLTwoSide", "OpenGLSoftRender".
uint8_t ReadOpenGLOptions();
// The option set fitted to a context: below OpenGL 1.5 no high quality and no
// anti-aliasing; "ForceOpenGLHigh" sets both, "ForceOpenGLLow" (winning) clears both.
uint8_t AdjustOpenGLOptions(uint8_t Options, bool Has15, bool ForceHigh, bool ForceLow);

// The axis gizmo in the lower-left corner.
class TGCoord : public TGLBaseSceneObject {
public:
    TGCoord(TGLBaseSceneObject* AOwner, TUGForm* Form);
    void BuildList(TRenderContextInfo& rci) override;

    // Strokes of the letters as point pairs, in letter units.
    std::vector<TVector4f> X, Y, Z;
    TUGForm* UGForm;
};

// The white ring of free rotation, drawn over everything in 3D.
class TGRotateCycle : public TGLBaseSceneObject {
public:
    using TGLBaseSceneObject::TGLBaseSceneObject;
    void SetOwner(TUGForm* Form);
    // CircleR from the view's size, as each draw sets it.
    void Measure();
    void BuildList(TRenderContextInfo& rci) override;

    std::vector<TVector4f> SegList;  // 128 segments of the unit circle
    TUGForm* UGForm = nullptr;
    int CircleR = 0;
};

// The light that moves with the camera.
class TGLLightSource : public TGLBaseSceneObject {
public:
    using TGLBaseSceneObject::TGLBaseSceneObject;
    bool Shining = true;
    TVector4f Ambient{0.4f, 0.4f, 0.4f, 1};
    TVector4f Diffuse{0.9f, 0.9f, 0.9f, 1};
    float SpotCutOff = 60;
};

// An edit box with a caption on its left. The caption is not a widget: over
// the GL view the form paints it after each frame.
class TLabeledEdit : public QLineEdit {
public:
    explicit TLabeledEdit(QWidget* parent);
    QString LabelCaption;
    int LabelSpacing = 3;
    // The caption's rectangle in the parent's pixels.
    QRect LabelBounds() const;
    QFont LabelFont() const;
    void SetColor(TColor c);
    TColor Color() const { return FColor; }

private:
    TColor FColor = clWhite;
};

class TUGForm : public QOpenGLWidget {
public:
    // Hosts give themselves as owner, fill their client area with it and show it.
    explicit TUGForm(QWidget* Owner = nullptr);
    // The surface format every view asks for.
    static QSurfaceFormat ViewFormat();
    ~TUGForm() override;

    // ---- parts
    TUniCanvas* CADCanvas() const { return FCADCanvas.get(); }
    TGLCamera* Camera() const { return FGLCamera; }
    TGLDummyCube* CameraCube() const { return FGLCameraCube; }
    TGLLightSource* CameraLight() const { return FGLCameraLight; }
    TGCoord* Coord() const { return FCoord; }
    TGRotateCycle* RotateCycle() const { return FRotateCycle; }
    TCADCanvasContainer* CanvasContainer() const { return FCADCanvasContainer; }
    TGLBaseSceneObject* Scene() const { return FGLScene.get(); }
    TTimer* Timer() const { return FTimer.get(); }
    TLabeledEdit* InputBox = nullptr;
    TLabeledEdit* InputBoxEx = nullptr;
    // The entry points while a frame renders; nil outside paintGL.
    QOpenGLFunctions_1_5* GLF() const { return FGLF; }

    // ---- properties
    int LastX() const { return FLastX; }
    void SetLastX(int v) { FLastX = v; }
    int LastY() const { return FLastY; }
    void SetLastY(int v) { FLastY = v; }
    TUGShowMode ShowMode() const { return FShowMode; }
    void SetShowMode(TUGShowMode Value);
    bool ShowCoord() const;
    void SetShowCoord(bool Value);
    TColor BackGroundColor() const { return FBackGroundColor; }
    void SetBackGroundColor(TColor Value);
    TColor GetBackGroundColor() const { return FBackGroundColor; }
    TUGEditMode EditMode() const { return FEditMode; }
    void SetEditMode(TUGEditMode Value);
    TUGEditStatus EditStatus() const { return FEditStatus; }
    void SetEditStatus(TUGEditStatus Value) { FEditStatus = Value; }
    double ZoomFactor() const { return FZoomFactor; }
    TUGTimeEvent TimeEvent() const { return FTimeEvent; }
    // The option set after the context adjusted it (valid once shown).
    uint8_t OpenGLOptions() const { return FOptions; }

    // ---- camera
    void SetLens(double farDist);
    void InitCamera();
    void ZoomAll2D();
    double FitRadius2D() const;
    void ZoomView2D(double x1, double y1, double x2, double y2);
    void ZoomAll3D();
    void ZoomCamera(int WheelDelta);
    void ZoomCameraCentral(int WheelDelta);
    // Halves a wheel zoom until it keeps the camera beyond the near plane and
    // before the far end of the view and, zooming in, a pixel no smaller than
    // MinPixelSize; False when even half a notch would pass them.
    bool LimitWheelDelta(int& Delta) const;
    // The smallest pixel (scene metres across, at the target) the wheel zooms
    // to. Vertices are singles about the scene's origin: one keeps about
    // 2^-23 of its coordinate, so about a target that far from the origin a
    // pixel of MinPixelSteps such steps keeps lines where they belong (no
    // jitter, no joins apart); MinPixelMetres at the origin itself.
    double MinPixelSize() const;
    static constexpr double MinPixelSteps = 16;
    static constexpr double MinPixelMetres = 1e-9;
    // Scene metres a pixel spans at the target from that camera distance.
    double PixelSizeAt(double Distance) const;
    void TranslateCamera(int dx, int dy);
    void RotateCamera(int dx, int dy);
    void AniRotateCameraTo(const TGLVec& Dir, const TGLVec& Up, int Steps);
    void AniRotateCameraAbove();
    void AniRotateCameraBelow();
    void AniRotateCameraEast();
    void AniRotateCameraWest();
    void AniRotateCameraNorth();
    void AniRotateCameraSouth();
    void AniRotateCameraNortheast();
    void AniRotateCameraNorthwest();
    void AniRotateCameraSoutheast();
    void AniRotateCameraSouthwest();
    void AniRotateCameraAntiClockwise90();
    void AniRotateCameraClockwise90();

    // ---- conversions (pixels from the top-left, y down; drawing millimetres)
    TGLVec ScreenToTargetPlane(double x, double y) const;
    void ScreenToWorld2D(double SrcX, double ScrY, double& WorldX, double& WorldY) const;
    void WorldToScreen2D(double WorldX, double WorldY, int& ScrX, int& ScrY) const;
    double ScreenLengthToWorld2D(double Len) const;
    // From the depth buffer of the last frame; needs the shown view.
    void ScreenToWorld3D(int ScrX, int ScrY, double& WorldX, double& WorldY, double& WorldZ);
    TAABB2D GetCameraAABB2D() const;
    bool PointInScreen(double X, double Y) const;
    bool GetMeshIDAt(int ScrX, int ScrY, int& ID);

    // ---- steps of the frame and the timer
    void TimerTimer();
    void ApplyViewLOD();
    void PaintInputBoxLabels(QPainter& Canvas);

    // ---- input boxes
    void InputBoxEnter(TLabeledEdit* Box);
    void InputBoxExit(TLabeledEdit* Box);
    void InputBoxMouseDown();
    void InputBoxExMouseDown();

    // ---- events
    std::function<void(TUGForm* Sender)> OnAfterRenderEx;
    std::function<void(TUGForm* Sender)> OnAfterZoom;
    std::function<void(TUGForm* Sender)> OnAfterTranslate;
    // The hosts' hooks on the form's own input.
    std::function<void(TUGForm*, QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;
    std::function<void(TUGForm*, QWheelEvent*)> OnMouseWheel;
    std::function<void(TUGForm*, QKeyEvent*)> OnKeyDown, OnKeyUp;

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void SyncViewport() const;
    // The camera's height over the drawing that fits the canvas box.
    void FitCameraHeight();
    void StartTimer(TUGTimeEvent Event);
    void StopTimer();
    void AniRotateModel(double dx, double dy, double dz, double ux, double uy, double uz);
    void GLSceneFormCreate();
    void GLSceneFormDestroy();

    double FZoomFactor = 1.2;
    std::unique_ptr<TGLBaseSceneObject> FGLScene;
    TGCoord* FCoord = nullptr;
    TGRotateCycle* FRotateCycle = nullptr;
    TCADCanvasContainer* FCADCanvasContainer = nullptr;
    TGLCamera* FGLCamera = nullptr;
    TGLLightSource* FGLCameraLight = nullptr;
    TGLDummyCube* FGLCameraCube = nullptr;
    int FLastX = 0, FLastY = 0;
    double FDx = 0, FDy = 0;
    std::unique_ptr<TUniCanvas> FCADCanvas;
    TUGShowMode FShowMode = 0;
    double FDirLen = 0;
    int FNowt = 0, FTotalt = 0;
    TQuaternion FSrcQuaternion, FDstQuaternion;
    bool FRotateDir = false;
    TUGTimeEvent FTimeEvent = teNone;
    int FWheelDelta = 0;
    TColor FBackGroundColor = clBlack;
    TUGEditMode FEditMode = ugemShow;
    TUGEditStatus FEditStatus = ugesBegin;
    uint8_t FOptions = 0;
    std::unique_ptr<TTimer> FTimer;
    QOpenGLFunctions_1_5* FGLF = nullptr;
    QOpenGLFunctions_1_5* FContextGL = nullptr;
    std::unique_ptr<IGLFunctions> FGLTable;
    std::unique_ptr<TGLStateCache> FGLStates;
};
