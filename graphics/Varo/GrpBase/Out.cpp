/*
 * Maps a window of user coordinates onto a pixel rectangle and draws lines, arcs, filled shapes,
 * patterned lines and text through that mapping. ReSize or ReSizeMid derive the rates and offsets,
 * ToSysX and ToSysY apply them, and ToUserX and ToUserY go back the other way with snapping. The
 * canvas pen, brush and font are shared state: fills borrow the pen colour for the brush, and some
 * calls leave the pen width, brush colour or font changed. The tracking cursor erases by drawing
 * again, so it depends on the mapping staying the same between the two passes.
 */
#include "Out.h"

#include "SysFuns.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

using APublic::TALine;
using APublic::TARect;

using Types::TPoint;
using Types::TRect;

namespace {
constexpr TExtended kRad = std::numbers::pi_v<long double> / 180.0L;

// Nearest integer, halves to even.
int RoundEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

// Brush colour (and style) of the canvas set to the pen colour while it lives.
class PenBrush {
public:
    // The whole brush is saved because the style is forced to solid as well as the colour changed.
    // The canvas must outlive this object, since the destructor writes the saved brush back
    // through it.
    explicit PenBrush(TCanvas* c) : FCanvas(c), FSaved(c->Brush())
    {
        c->Brush().Color = c->Pen().Color;
        c->Brush().Style = bsSolid;
    }
    ~PenBrush() { FCanvas->Brush() = FSaved; }
    PenBrush(const PenBrush&) = delete;
    PenBrush& operator=(const PenBrush&) = delete;

private:
    TCanvas* FCanvas;
    TBrush FSaved;
};
}

TOut::TOut(TCanvas* Canvas, int top, int left, int Width, int Height) : FCanvas(Canvas)
{
    // ReSize is virtual, but during construction the call ends in TOut::ReSize. A derived class
    // that overrides it must run its own version once it is built.
    SetCanvasRange(top, left, Width, Height);
}

void TOut::SetCanvasRange(int top, int left, int Width, int Height)
{
    FTop = top;
    FLeft = left;
    FWidth = Width;
    FHeight = Height;
    ReSize();
}

void TOut::SetWindow(double x, double y, double Width, double height)
{
    // Written as a negated test so that NaN is refused too. The old window then stays in force,
    // which keeps the divisors in ReSize above zero.
    if (!(Width > 0 && height > 0))
        return;
    FWinX0 = x;
    FWinY0 = y;
    FWinWidth = Width;
    FWinHeight = height;
    ReSize();
}

void TOut::SetWindowMax(double x, double y, double Width, double height)
{
    xmin = x;
    ymin = y;
    xmax = Width;
    ymax = height;
}

void TOut::GetWindowMax(double& minx, double& miny, double& maxx, double& maxy) const
{
    minx = xmin;
    miny = ymin;
    maxx = xmax;
    maxy = ymax;
}

void TOut::GetWindow(double& x, double& y, double& width, double& height) const
{
    // Derived from the rates, so it can be larger than the window asked for. A window of 100 x 100
    // on 200 x 100 pixels with locked rates has both rates at 1 and reports 200 x 100.
    x = xoft;
    y = yoft;
    width = FWidth / xrate;
    height = FHeight / yrate;
}

void TOut::GetWindowEx(double& x, double& y, double& width, double& height) const
{
    x = FWinX0;
    y = FWinY0;
    width = FWinWidth;
    height = FWinHeight;
}

void TOut::MoveWindowTo(double x, double y)
{
    // Shifting the offsets by the same distance, instead of setting them to x and y, keeps any
    // centring that ReSizeMid put into them.
    xoft += x - FWinX0;
    yoft += y - FWinY0;
    FWinX0 = x;
    FWinY0 = y;
}

void TOut::PanWindow(double dx, double dy)
{
    FWinX0 += dx;
    FWinY0 += dy;
    xoft += dx;
    yoft += dy;
}

void TOut::ReSize()
{
    xrate = FWidth / FWinWidth;
    yrate = FHeight / FWinHeight;
    xoft = FWinX0;
    yoft = FWinY0;
    // With locked rates the smaller one serves both axes, so the whole window fits and the spare
    // pixels lie beyond its far edge.
    if (FLockXyRate) {
        if (xrate > yrate)
            xrate = yrate;
        else
            yrate = xrate;
    }
}

void TOut::ReSizeMid()
{
    xrate = FWidth / FWinWidth;
    yrate = FHeight / FWinHeight;
    xoft = FWinX0;
    yoft = FWinY0;
    if (!FLockXyRate)
        return;
    if (xrate > yrate) {
        xrate = yrate;
        // Half of the surplus goes before the origin. For 200 pixels, a rate of 1 and a window of
        // 100 starting at 0, xoft becomes 0 - (200 - 100) / 2 = -50, and -50 to 150 is visible.
        xoft = FWinX0 - (FWidth / xrate - FWinWidth) / 2;
    } else {
        yrate = xrate;
        yoft = FWinY0 - (FHeight / yrate - FWinHeight) / 2;
    }
}

void TOut::SetScreenAixe(bool v)
{
    if (v == FScreenAixe)
        return;
    FScreenAixe = v;
    // The base ReSize puts the offsets back to the window origin, so centring from ReSizeMid is
    // lost when the axis direction changes.
    ReSize();
}

void TOut::SetSnapSize(double v)
{
    // A size that rounds to 0 switches snapping off, because Snap passes values through for a zero
    // grid.
    FSnapSize = RoundDecimals(v, 6);
}

int TOut::ToSysX(double X) const
{
    return RoundEven(xrate * (X - xoft)) + FLeft;
}

int TOut::ToSysY(double Y) const
{
    if (FScreenAixe)
        return RoundEven(yrate * (Y - yoft)) + FTop;
    // User y grows upwards here while pixel y grows downwards. With FHeight 100, FTop 0, yoft 0
    // and a rate of 1, Y = 30 lands on pixel row 70, and the window origin lands on row 100.
    return FHeight - RoundEven(yrate * (Y - yoft)) + FTop;
}

double TOut::Snap(double v) const
{
    if (FAutoSnap && FSnapSize != 0)
        return std::nearbyint(v / FSnapSize + 0.5) * FSnapSize;
    return v;
}

double TOut::ToUserX(int X) const
{
    return Snap((X - FLeft) / xrate + xoft);
}

double TOut::ToUserY(int Y) const
{
    if (FScreenAixe)
        return Snap(yoft + (Y - FTop) / yrate);
    // Mirrors ToSysY by measuring up from the bottom edge; the two must change together.
    return Snap(yoft + (FTop + FHeight - Y) / yrate);
}

// A width has no direction, so the mean of both rates is used. With locked rates this equals
// either one.
int TOut::SysWidth(double W) const { return RoundEven((xrate + yrate) / 2 * W); }
int TOut::SysWidthX(double W) const { return RoundEven(xrate * W); }
int TOut::SysWidthY(double W) const { return RoundEven(yrate * W); }
double TOut::UserWidth(double W) const { return W / ((xrate + yrate) / 2); }
double TOut::UserWidthX(double W) const { return W / xrate; }
double TOut::UserWidthY(double W) const { return W / yrate; }

TColor TOut::SetColor(TColor color)
{
    const TColor old = FCanvas->Pen().Color;
    FCanvas->Pen().Color = color;
    return old;
}

TPenMode TOut::SetMode(TPenMode mode)
{
    const TPenMode old = FCanvas->Pen().Mode;
    FCanvas->Pen().Mode = mode;
    return old;
}

void TOut::MoveTo(double X, double Y)
{
    FCanvas->MoveTo(ToSysX(X), ToSysY(Y));
}

void TOut::LineTo(double X, double Y)
{
    FCanvas->LineTo(ToSysX(X), ToSysY(Y));
}

void TOut::HorzLine(double Y)
{
    MoveTo(0, Y);
    LineTo(xmax, Y);
}

void TOut::VertLine(double X)
{
    MoveTo(X, 0);
    LineTo(X, ymax);
}

void TOut::CrossLine(double X, double Y)
{
    const int x = ToSysX(X), y = ToSysY(Y), s = FCrossSize;
    // The arm length is in pixels and is added after the mapping, so the cross keeps its screen
    // size at any zoom.
    FCanvas->MoveTo(x - s, y - s);
    FCanvas->LineTo(x + s, y + s);
    FCanvas->MoveTo(x - s, y + s);
    FCanvas->LineTo(x + s, y - s);
}

void TOut::Rectangle(double X1, double Y1, double X2, double Y2)
{
    MoveTo(X1, Y1);
    LineTo(X1, Y2);
    LineTo(X2, Y2);
    LineTo(X2, Y1);
    LineTo(X1, Y1);
}

void TOut::FillRect(double X1, double Y1, double X2, double Y2)
{
    // Just the colour is swapped, so the brush style in force decides how the area is filled;
    // PenBrush forces a solid one instead.
    const TColor old = FCanvas->Brush().Color;
    FCanvas->Brush().Color = FCanvas->Pen().Color;
    FCanvas->Rectangle(ToSysX(X1), ToSysY(Y1), ToSysX(X2), ToSysY(Y2));
    FCanvas->Brush().Color = old;
}

void TOut::iCircle(int x1, int y1, int x2, int y2)
{
    // Two half arcs, split at the top and bottom middle of the box, give the full outline without
    // the fill that Ellipse would add.
    const int mid = (x1 + x2) / 2;
    FCanvas->Arc(x1, y1, x2, y2, mid, y1, mid, y2);
    FCanvas->Arc(x1, y1, x2, y2, mid, y2, mid, y1);
}

void TOut::Circle(double X, double Y, double R)
{
    iCircle(ToSysX(X - R), ToSysY(Y - R), ToSysX(X + R), ToSysY(Y + R));
}

void TOut::FillCircle(double X, double Y, double R)
{
    const int oldWidth = FCanvas->Pen().Width;
    const TColor oldBrush = FCanvas->Brush().Color;
    // Restoring in a destructor covers every way out. DrawLine relies on this, because it reads
    // the pen width again for its next dot.
    struct Restore {
        TCanvas* c;
        int w;
        TColor b;
        ~Restore()
        {
            c->Pen().Width = w;
            c->Brush().Color = b;
        }
    } restore{FCanvas, oldWidth, oldBrush};
    FCanvas->Pen().Width = 0;
    FCanvas->Brush().Color = FCanvas->Pen().Color;
    FCanvas->Ellipse(ToSysX(X - R), ToSysY(Y - R), ToSysX(X + R), ToSysY(Y + R));
}

bool TOut::ArcBox(double x1, double y1, double x2, double y2, double R, TRect& box) const
{
    double cx, cy;
    if (!ArcCenter(cx, cy, x1, y1, x2, y2, R))
        return false;
    box = TRect{ToSysX(cx - R), ToSysY(cy - R) + 1, ToSysX(cx + R), ToSysY(cy + R)};
    return true;
}

void TOut::Arc(double x1, double y1, double x2, double y2, double R)
{
    // A chord of at most 3 pixels is drawn straight, which also avoids needing a centre for it.
    if (SysWidth(DotDist(x1, y1, x2, y2)) <= 3) {
        MoveTo(x1, y1);
        LineTo(x2, y2);
        return;
    }
    TRect b;
    if (!ArcBox(x1, y1, x2, y2, R, b))
        return;
    // Flipping the y axis reverses the sense of rotation on screen, while the canvas takes its two
    // end points in a fixed turning direction. Swapping the ends keeps the same piece of the
    // circle in both modes.
    if (FScreenAixe)
        FCanvas->Arc(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x2), ToSysY(y2), ToSysX(x1), ToSysY(y1));
    else
        FCanvas->Arc(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x1), ToSysY(y1), ToSysX(x2), ToSysY(y2));
}

void TOut::ArcBig(double x1, double y1, double x2, double y2, double R)
{
    // Uses the same circle as Arc with the end points in the opposite order, which selects the
    // remaining part of it. There is no short-chord shortcut, since close ends can still belong to
    // a nearly full circle.
    TRect b;
    if (!ArcBox(x1, y1, x2, y2, R, b))
        return;
    if (FScreenAixe)
        FCanvas->Arc(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x1), ToSysY(y1), ToSysX(x2), ToSysY(y2));
    else
        FCanvas->Arc(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x2), ToSysY(y2), ToSysX(x1), ToSysY(y1));
}

void TOut::FillArc(double x1, double y1, double x2, double y2, double R)
{
    TRect b;
    if (!ArcBox(x1, y1, x2, y2, R, b))
        return;
    const TColor old = FCanvas->Brush().Color;
    FCanvas->Brush().Color = FCanvas->Pen().Color;
    FCanvas->Chord(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x1), ToSysY(y1), ToSysX(x2), ToSysY(y2));
    FCanvas->Brush().Color = old;
}

void TOut::FillArcBig(double x1, double y1, double x2, double y2, double R)
{
    TRect b;
    if (!ArcBox(x1, y1, x2, y2, R, b))
        return;
    const TColor old = FCanvas->Brush().Color;
    FCanvas->Brush().Color = FCanvas->Pen().Color;
    // The ends are swapped against FillArc, so the part of the disc on the other side of the chord
    // is filled.
    FCanvas->Chord(b.Left, b.Top, b.Right, b.Bottom, ToSysX(x2), ToSysY(y2), ToSysX(x1), ToSysY(y1));
    FCanvas->Brush().Color = old;
}

void TOut::FillPolygonPixels(const std::vector<TPoint>& pts)
{
    PenBrush pb(FCanvas);
    FCanvas->Polygon(pts);
}

void TOut::WLine(double X1, double Y1, double X2, double Y2, double W)
{
    const int w = SysWidth(W);
    if (w <= 2) {
        // Thin lines use the pen itself. The width is 0 afterwards, not the caller's earlier
        // value; WArc and WArcBig do the same.
        FCanvas->Pen().Width = w;
        MoveTo(X1, Y1);
        LineTo(X2, Y2);
        FCanvas->Pen().Width = 0;
        return;
    }
    // The angle less 90 degrees is perpendicular to the line, and half the width along it gives
    // the corners. For (0,0) to (10,0) with W = 4 the offset is (0,-2), so the corners are (0,2),
    // (0,-2), (10,-2) and (10,2).
    const TExtended a = (TExtended(LineAngle(X1, Y1, X2, Y2)) - 90) * kRad;
    const double ox = double(TExtended(W) / 2 * std::cos(a)), oy = double(TExtended(W) / 2 * std::sin(a));
    FillPolygonPixels({TPoint{ToSysX(X1 - ox), ToSysY(Y1 - oy)}, TPoint{ToSysX(X1 + ox), ToSysY(Y1 + oy)},
                       TPoint{ToSysX(X2 + ox), ToSysY(Y2 + oy)}, TPoint{ToSysX(X2 - ox), ToSysY(Y2 - oy)}});
}

void TOut::WArc(double X1, double Y1, double X2, double Y2, double R, double W)
{
    const int w = SysWidth(W);
    if (w <= 2) {
        FCanvas->Pen().Width = w;
        Arc(X1, Y1, X2, Y2, R);
        FCanvas->Pen().Width = 0;
        return;
    }
    double cx, cy;
    if (ArcCenter(cx, cy, X1, Y1, X2, Y2, R))
        iArc(cx, cy, R, X1, Y1, X2, Y2, W);
}

void TOut::WArcBig(double X1, double Y1, double X2, double Y2, double R, double W)
{
    const int w = SysWidth(W);
    if (w <= 2) {
        FCanvas->Pen().Width = w;
        ArcBig(X1, Y1, X2, Y2, R);
        FCanvas->Pen().Width = 0;
        return;
    }
    double cx, cy;
    // iArc sweeps towards growing angles, so passing the ends in reverse draws the rest of the
    // ring that WArc would leave out.
    if (ArcCenter(cx, cy, X1, Y1, X2, Y2, R))
        iArc(cx, cy, R, X2, Y2, X1, Y1, W);
}

void TOut::iArc(double x, double y, double R, double x1, double y1, double x2, double y2, double W)
{
    const double a1 = LineAngle(x, y, x1, y1), a2 = LineAngle(x, y, x2, y2);
    // Sweep from start to end in growing angle. From 350 to 20 degrees the difference is -330, and
    // adding 360 gives 30. Equal angles give 0, not a full turn.
    double g = a2 - a1;
    if (a1 > a2)
        g += 360;
    // The smaller of two counts is taken: one piece per 5 degrees, or one per 15 pixels of arc,
    // both plus 2. For 30 degrees, R = 100 and a rate of 1 these are 8 and 5, so 5 pieces of 6
    // degrees are drawn.
    const int n = std::min(RoundEven(g / 5) + 2, RoundEven(g * std::numbers::pi / 180 * R / (15 / xrate)) + 2);
    if (n <= 0)
        return;
    const TExtended step = TExtended(g) / n;
    const TExtended ro = TExtended(R) + TExtended(W) / 2, ri = TExtended(R) - TExtended(W) / 2;
    PenBrush pb(FCanvas);
    for (int i = 0; i < n; ++i) {
        const TExtended s = (a1 + i * step) * kRad, e = (a1 + (i + 1) * step) * kRad;
        const TExtended c0 = std::cos(s), s0 = std::sin(s), c1 = std::cos(e), s1 = std::sin(e);
        auto pt = [&](TExtended r, TExtended c, TExtended sn) {
            return TPoint{ToSysX(double(x + r * c)), ToSysY(double(y + r * sn))};
        };
        // Corners run outer start, inner start, inner end, outer end, so the outline does not
        // cross itself. Neighbouring pieces compute their shared edge from the same angle.
        FCanvas->Polygon({pt(ro, c0, s0), pt(ri, c0, s0), pt(ri, c1, s1), pt(ro, c1, s1)});
    }
}

void TOut::FillPolay(const TAPointArray& pa, int count)
{
    FCanvas->Pen().Width = 0;
    // The count is cut to the array size, and nothing is drawn for zero or less, though the pen
    // width has already been set to 0.
    const int n = std::min<int>(count, static_cast<int>(pa.size()));
    if (n <= 0)
        return;
    std::vector<TPoint> pts;
    pts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pts.push_back(TPoint{ToSysX(pa[static_cast<size_t>(i)].X), ToSysY(pa[static_cast<size_t>(i)].Y)});
    const TColor old = FCanvas->Brush().Color;
    FCanvas->Brush().Color = FCanvas->Pen().Color;
    FCanvas->Polygon(pts);
    FCanvas->Brush().Color = old;
}

void TOut::FloodFill(double X, double Y, TColor cl, TFillStyle fs)
{
    FCanvas->FloodFill(ToSysX(X), ToSysY(Y), cl, fs);
}

void TOut::DrawLine(const TLineType& Lt, double ax, double ay, double ax1, double ay1)
{
    // Here e is the length still to draw, in user units. A positive item is a dash, a negative one
    // a gap and 0 a dot. Items 10 and -5 on a length of 22 give dashes from 0 to 10 and from 15 to
    // 22.
    double e = DotDist(ax, ay, ax1, ay1);
    const TExtended a = TExtended(LineAngle(ax, ay, ax1, ay1)) * kRad;
    const double c = double(std::cos(a)), s = double(std::sin(a));
    double x = ax, y = ay;
    int index = 0;
    while (e > 0) {
        const double v = Lt.GetItems(index);
        if (v != 0) {
            // Cuts the last dash at the line's end. The full item is still taken off e, which ends
            // the loop.
            const double step = std::min(e, std::fabs(v));
            if (v > 0) {
                MoveTo(x, y);
                LineTo(x + step * c, y + step * s);
            }
            e -= std::fabs(v);
            x += step * c;
            y += step * s;
        } else {
            const int p = FCanvas->Pen().Width;
            if (p != 0 && p != 1) {
                // A thick pen makes a round dot of its own width: half a width forward to the
                // centre, then half a width past it.
                const double h = UserWidth(p) / 2;
                x += h * c;
                y += h * s;
                FillCircle(x, y, h);
                x += h * c;
                y += h * s;
                e -= 2 * h;
            } else {
                const double u = UserWidth(1);
                MoveTo(x, y);
                LineTo(x + u, y);
                x += u * c;
                y += u * s;
                e -= u;  // a row of dots ends with the line
            }
        }
        if (++index >= Lt.Count())
            index = 0;
    }
}

void TOut::DrawFocusRect(const TARect& ARect)
{
    // The y flip can turn the corners over, so they are sorted to make left and top the smaller
    // values.
    const int x1 = ToSysX(ARect.x1), y1 = ToSysY(ARect.y1), x2 = ToSysX(ARect.x2), y2 = ToSysY(ARect.y2);
    FCanvas->DrawFocusRect(TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
}

void TOut::Clear(TColor cl)
{
    // The brush keeps this colour after the call.
    FCanvas->Brush().Color = cl;
    FCanvas->FillRect(TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight});
}

void TOut::OutText(double x, double y, const QString& s)
{
    int Y = ToSysY(y);
    if (!(FScreenAixe || FTextStartTop))
        Y += FCanvas->Font().Height();
    FCanvas->TextOut(ToSysX(x), Y, s);
}

void TOut::RectText(double x, double y, double wid, double hi, double size, const QString& s)
{
    FCanvas->Font().SetHeight(-SysWidthY(size));
    const int w = FCanvas->TextWidth(s), h = FCanvas->TextHeight(s);
    // The text is centred by halving the leftover space. Text larger than the box gives a negative
    // remainder and sticks out on both sides.
    int Y = ToSysY(y) + (SysWidthY(hi) - h) / 2;
    if (!(FScreenAixe || FTextStartTop))
        Y += FCanvas->Font().Height();
    FCanvas->TextOut(ToSysX(x) + (SysWidthX(wid) - w) / 2, Y, s);
}

void TOut::OutTextLine(double x, double y, double x1, double y1, double size, const QString& s)
{
    const double a = LineAngle(x, y, x1, y1);
    double tx = x, ty = y;
    int esc;
    if (FScreenAixe) {
        esc = RoundEven(-a * 10);
    } else {
        // With y upwards, the start moves by size at right angles to the line; for a horizontal
        // line that is straight up. The escapement is in tenths of a degree, so 45 degrees becomes
        // 450, negated when y runs downwards.
        const TExtended r = (TExtended(a) + 90) * kRad;
        tx = double(x + size * std::cos(r));
        ty = double(y + size * std::sin(r));
        esc = RoundEven(a * 10);
    }
    int ppi = ScreenPixelsPerInch();
    if (QPainter* p = FCanvas->Painter(); p && p->device())
        ppi = p->device()->logicalDpiY();
    TFont& f = FCanvas->Font();
    // Points become pixels at 72 per inch: size 9 at 96 per inch gives -12. Size is read before
    // the setters below touch the font, and size the parameter affects just the offset. All font
    // changes remain after the call.
    const int height = -MulDiv(f.Size(), ppi, 72);
    f.SetName(QStringLiteral("宋体"));
    f.SetHeight(height);
    f.SetPixelsPerInch(ppi);
    f.SetStyle(0);
    f.SetEscapement(esc);
    FCanvas->TextOut(ToSysX(tx), ToSysY(ty), s);
}

int TOut::ArcPoint(std::vector<TPoint>& pary, double x, double y, double X1, double Y1, double X2, double Y2, double R,
                   bool back)
{
    const double a1 = LineAngle(x, y, X1, Y1), a2 = LineAngle(x, y, X2, Y2);
    double d = a2 - a1;
    if (a1 > a2)
        d += 360;
    // Going backwards covers the rest of the circle with a negative step. From 90 to 0 degrees the
    // forward sweep is 270, so the backward one is 90.
    if (back)
        d = 360 - d;
    int n = std::min(RoundEven(d / 5) + 2, RoundEven(d * std::numbers::pi / 180 * R / (15 / xrate)) + 2);
    // Bounds the point count. At 0 the result holds just the end point, and the division below
    // uses 1 instead.
    n = std::clamp(n, 0, 32);
    pary.resize(static_cast<size_t>(n) + 1);
    const TExtended step = (back ? -TExtended(d) : TExtended(d)) / (n > 0 ? n : 1) * kRad;
    const TExtended start = TExtended(a1) * kRad;
    for (int i = 0; i < n; ++i) {
        const TExtended t = start + i * step;
        pary[static_cast<size_t>(i)] = TPoint{ToSysX(double(x + R * std::cos(t))), ToSysY(double(y + R * std::sin(t)))};
    }
    // The end is mapped from the given point, not computed from the angle, so it meets a following
    // segment exactly.
    pary[static_cast<size_t>(n)] = TPoint{ToSysX(X2), ToSysY(Y2)};
    return n;
}

TTrackCursor::TTrackCursor(TOut* OutDev) : FOutDev(OutDev) {}

TTrackCursor::~TTrackCursor()
{
    // Erases a line still on screen, so the output and its canvas must still exist. An overridden
    // Draw is no longer reached from here; a class that overrides it has to hide in its own
    // destructor.
    hide();
}

void TTrackCursor::Show(double x, double y, double x1, double y1)
{
    // The old line goes first, using its stored coordinates. Changing the mapping, colour or
    // handler while a line is shown would make the second XOR pass miss the first one's pixels.
    hide();
    DrawXor(x, y, x1, y1);
    ox = x;
    oy = y;
    ox1 = x1;
    oy1 = y1;
    disp = true;
}

void TTrackCursor::hide()
{
    if (!disp)
        return;
    DrawXor(ox, oy, ox1, oy1);
    disp = false;
}

void TTrackCursor::Draw(double x, double y, double x1, double y1)
{
    FOutDev->MoveTo(x, y);
    FOutDev->LineTo(x1, y1);
}

void TTrackCursor::DrawXor(double x, double y, double x1, double y1)
{
    if (!FOutDev || !FOutDev->Canvas())
        return;
    TPen& pen = FOutDev->Canvas()->Pen();
    const TColor color = pen.Color;
    const TPenMode mode = pen.Mode;
    const TPenStyle style = pen.Style;
    pen.Color = FTrackColor;
    pen.Mode = pmXor;
    pen.Style = psDot;
    // Puts the pen back even when the handler or Draw throws.
    struct Restore {
        TPen& p;
        TColor c;
        TPenMode m;
        TPenStyle s;
        ~Restore()
        {
            p.Color = c;
            p.Mode = m;
            p.Style = s;
        }
    } restore{pen, color, mode, style};
    // A handler that sets Done replaces the built-in line. It is called for erasing as well, so it
    // must draw the same thing both times.
    bool Done = false;
    if (OnShow)
        OnShow(this, FOutDev, x, y, x1, y1, Done);
    if (!Done)
        Draw(x, y, x1, y1);
}
