// World-to-screen output of the legacy drawing layer: a user window of
// doubles mapped into a pixel rectangle of a canvas, drawing in user
// coordinates, and the XOR rubber-band cursor drawn on it.
#pragma once

#include "APublic.h"
#include "InterfaceBase.h"
#include "UITypes.h"
#include "Graphics.h"
#include "LineType.h"

#include <functional>

class TOut {
public:
    TOut(TCanvas* Canvas, int top, int left, int Width, int Height);
    virtual ~TOut() = default;

    TCanvas* Canvas() const { return FCanvas; }
    void SetCanvasRange(int top, int left, int Width, int Height);
    // Nothing for a non-positive width or height.
    void SetWindow(double x, double y, double Width, double height);
    // The drawing's extent: its lower and upper corners, not sizes.
    void SetWindowMax(double x, double y, double Width, double height);
    void GetWindowMax(double& minx, double& miny, double& maxx, double& maxy) const;
    // The window shown.
    void GetWindow(double& x, double& y, double& width, double& height) const;
    // The window asked for.
    void GetWindowEx(double& x, double& y, double& width, double& height) const;
    void MoveWindowTo(double x, double y);
    void PanWindow(double dx, double dy);

    int ToSysX(double X) const;
    int ToSysY(double Y) const;
    double ToUserX(int X) const;
    double ToUserY(int Y) const;
    int SysWidth(double W) const;
    int SysWidthX(double W) const;
    int SysWidthY(double W) const;
    double UserWidth(double W) const;
    double UserWidthX(double W) const;
    double UserWidthY(double W) const;
    // Rounds to the snap grid; an on-grid value with an odd quotient moves one step up.
    double Snap(double v) const;

    TColor SetColor(TColor color);
    TPenMode SetMode(TPenMode mode);

    void MoveTo(double X, double Y);
    void LineTo(double X, double Y);
    void HorzLine(double Y);
    void VertLine(double X);
    void CrossLine(double X, double Y);
    void Rectangle(double X1, double Y1, double X2, double Y2);
    void FillRect(double X1, double Y1, double X2, double Y2);
    void Circle(double X, double Y, double R);
    void iCircle(int x1, int y1, int x2, int y2);
    void FillCircle(double X, double Y, double R);
    void Arc(double x1, double y1, double x2, double y2, double R);
    void ArcBig(double x1, double y1, double x2, double y2, double R);
    void FillArc(double x1, double y1, double x2, double y2, double R);
    void FillArcBig(double x1, double y1, double x2, double y2, double R);
    void WLine(double X1, double Y1, double X2, double Y2, double W);
    void WArc(double X1, double Y1, double X2, double Y2, double R, double W);
    void WArcBig(double X1, double Y1, double X2, double Y2, double R, double W);
    void iArc(double x, double y, double R, double x1, double y1, double x2, double y2, double W);
    void FillPolay(const TAPointArray& pa, int count);
    void FloodFill(double X, double Y, TColor cl, TFillStyle fs);
    void DrawLine(const TLineType& Lt, double ax, double ay, double ax1, double ay1);
    void DrawFocusRect(const APublic::TARect& ARect);
    void Clear(TColor cl);
    void OutText(double x, double y, const QString& s);
    void OutTextLine(double x, double y, double x1, double y1, double size, const QString& s);
    void RectText(double x, double y, double wid, double hi, double size, const QString& s);
    // Pixel polyline of the arc around (x, y) from (X1, Y1) to (X2, Y2); pary
    // gets n + 1 points (n at most 32), the result is n.
    int ArcPoint(std::vector<Types::TPoint>& pary, double x, double y, double X1, double Y1, double X2, double Y2,
                 double R, bool back);

    virtual void ReSize();
    virtual void ReSizeMid();
    virtual void Redraw() {}
    virtual void SetCursor(TCursor) {}
    virtual void XAixNum(double, int, int) {}
    virtual void YAixNum(double, int, int) {}
    virtual void XAixeSize(double, double, int, int) {}
    virtual void YAixeSize(double, double, int, int) {}
    virtual void ShowNum(TCanvas*, int, int, TAixeBzDirt, const QString&) {}
    virtual void ShowNumAny(double, double, double, double, double, double, double, const QString&) {}

    bool LockXyRate() const { return FLockXyRate; }
    void SetLockXyRate(bool v) { FLockXyRate = v; }
    bool ScreenAixe() const { return FScreenAixe; }
    void SetScreenAixe(bool v);
    bool AutoSnap() const { return FAutoSnap; }
    void SetAutoSnap(bool v) { FAutoSnap = v; }
    double SnapSize() const { return FSnapSize; }
    void SetSnapSize(double v);
    int CrossSize() const { return FCrossSize; }
    void SetCrossSize(int v) { FCrossSize = v; }
    double LineTypeRate() const { return FLineTypeRate; }
    void SetLineTypeRate(double v) { FLineTypeRate = v; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v) { FTransparent = v; }
    bool TextStartTop() const { return FTextStartTop; }
    void SetTextStartTop(bool v) { FTextStartTop = v; }

    double xrate = 0, yrate = 0, xoft = 0, yoft = 0;
    double xmin = 0, ymin = 0, xmax = 100, ymax = 100;

protected:
    // The arc box of the circle through both points; false when there is none.
    bool ArcBox(double x1, double y1, double x2, double y2, double R, Types::TRect& box) const;
    void FillPolygonPixels(const std::vector<Types::TPoint>& pts);

    TCanvas* FCanvas;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    double FWinX0 = 0, FWinY0 = 0, FWinWidth = 100, FWinHeight = 100;
    bool FLockXyRate = true;
    bool FScreenAixe = false;
    bool FAutoSnap = true;
    double FSnapSize = 0.001;
    int FCrossSize = 7;
    double FLineTypeRate = 1.0;
    bool FTransparent = false;
    bool FTextStartTop = false;
};

class TTrackCursor;
using TOnTrackShowEnvent =
    std::function<void(TObject* Sender, TOut* OutCanvas, double x1, double y1, double x2, double y2, bool& Done)>;

// A rubber-band line in XOR: drawing it again erases it.
class TTrackCursor : public TObject {
public:
    explicit TTrackCursor(TOut* OutDev);
    ~TTrackCursor() override;

    void Show(double x, double y, double x1, double y1);
    void hide();
    bool Display() const { return disp; }
    double PosX() const { return ox; }
    double PosY() const { return oy; }
    double PosX1() const { return ox1; }
    double PosY1() const { return oy1; }
    TColor TrackColor() const { return FTrackColor; }
    void SetTrackColor(TColor c) { FTrackColor = c; }
    TOnTrackShowEnvent OnShow;

protected:
    virtual void Draw(double x, double y, double x1, double y1);
    TOut* FOutDev;

private:
    void DrawXor(double x, double y, double x1, double y1);
    bool disp = false;
    double ox = 0, oy = 0, ox1 = 0, oy1 = 0;
    TColor FTrackColor = clBlack;
};
