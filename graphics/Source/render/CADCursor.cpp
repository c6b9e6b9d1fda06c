/*
 * Draw runs the whole sequence: it drops the old mark, sets the canvas state, measures the two
 * lengths and calls the subclass's DoDraw. The subclasses supply only strokes in world coordinates
 * around the point they are given, sized from A. Line and Circle add the width W, so both lengths
 * must be set before DoDraw runs.
 */
#include "CADCursor.h"

#include "UGForm.h"
#include "UniCanvas.h"

TCADCursor::TCADCursor(TUGForm* UGForm) : FUGForm(UGForm) {}

void TCADCursor::Draw(double X, double Y, bool InWorld)
{
    // Returns ahead of the Delete, so this call leaves an earlier mark in place.
    if (FUGForm->ShowMode() != ugsm2D)
        return;
    TUniCanvas& c = *FUGForm->CADCanvas();
    c.SetIgnoreLOD(true);
    c.Delete(CursorID);
    c.SetCurrent(CursorID);
    c.SetDashStyle(0xFFFF);
    c.SetCurrentColor(FCursorColor);
    c.SetZBias(-0.1);
    TVec2 p(X, Y);
    if (!InWorld)
        FUGForm->ScreenToWorld2D(X, Y, p.X, p.Y);
    // Measured anew on each call, since the zoom may have changed since the last one.
    FA = FUGForm->ScreenLengthToWorld2D(6);
    FW = FUGForm->ScreenLengthToWorld2D(2);
    DoDraw(p);
    // Goes back to fixed values, not to those found on entry; dash style, colour and current ID
    // stay as set here.
    c.SetZBias(0);
    c.SetIgnoreLOD(false);
}

void TCADCursor::Clear() { FUGForm->CADCanvas()->Delete(CursorID); }

double TCADCursor::A() const { return FA; }
double TCADCursor::W() const { return FW; }

void TCADCursor::Line(double x1, double y1, double x2, double y2)
{
    FUGForm->CADCanvas()->DrawWLine(x1, y1, x2, y2, FW);
}

void TCADCursor::Circle(double cx, double cy, double r)
{
    FUGForm->CADCanvas()->DrawWArc(cx, cy, r, 0, 360, FW, 32);
}

void TXCursor2D::Clear() { TCADCursor::Clear(); }
void TXCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    Line(x - a, y + a, x + a, y - a);
    Line(x - a, y - a, x + a, y + a);
}

void TVertexCursor2D::Clear() { TCADCursor::Clear(); }
void TVertexCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    Line(x - a, y + a, x - a, y - a);
    Line(x - a, y - a, x + a, y - a);
    Line(x + a, y - a, x + a, y + a);
    Line(x + a, y + a, x - a, y + a);
}

void TCenterCursor2D::Clear() { TCADCursor::Clear(); }
void TCenterCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    Circle(x, y, a);
    Line(x - a / 2, y, x + a / 2, y);
    Line(x, y - a / 2, x, y + a / 2);
}

void TVerticalCursor2D::Clear() { TCADCursor::Clear(); }
void TVerticalCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    // With p = (0, 0) and a = 3 the arms end at (0, 6) and (6, 0), and the inner lines meet at (3,
    // 3).
    Line(x, y + 2 * a, x, y);
    Line(x, y, x + 2 * a, y);
    Line(x, y + a, x + a, y + a);
    Line(x + a, y + a, x + a, y);
}

void TTangentCursor2D::Clear() { TCADCursor::Clear(); }
void TTangentCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    // Centred a below p, so the circle touches the line exactly at p.
    Circle(x, y - a, a);
    Line(x - a, y, x + a, y);
}

void TNearestCursor2D::Clear() { TCADCursor::Clear(); }
void TNearestCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    Line(x - a, y + a, x + a, y + a);
    Line(x - a, y + a, x + a, y - a);
    Line(x - a, y - a, x + a, y + a);
    Line(x - a, y - a, x + a, y - a);
}

void TMidCursor2D::Clear() { TCADCursor::Clear(); }
void TMidCursor2D::DoDraw(const TVec2& p)
{
    const double x = p.X, y = p.Y, a = A();
    // The corner offsets sum to zero, a - a/2 - a/2 in y, which keeps the centroid on p.
    Line(x, y + a, x - a, y - a / 2);
    Line(x - a, y - a / 2, x + a, y - a / 2);
    Line(x + a, y - a / 2, x, y + a);
}
