/*
 * Turns user input into line, circle, rectangle, arc and point entities, one tool class per way of
 * giving the input. Edit installs the mouse tracker on the owner and calls the class's DoEdit,
 * which gathers input step by step through the Input methods. These record each value in
 * FControlValues, and Track reads that list to know how far the input has come and what to
 * preview. The chain classes run such tools in a loop, collect their pieces in FCandi and build a
 * polyline or polygon from them once the user accepts.
 */
#include "DrawTools.h"

#include "Arc.h"
#include "BasicFigureFunction.h"
#include "CADPolyLine.h"
#include "CirclePoint.h"
#include "InsertRect.h"
#include "LinearAlgebra.h"
#include "Poly.h"
#include "Segment.h"
#include "SysFuns.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <algorithm>
#include <cmath>

KV_CLASS_IMPL(TDrawToolBase, TObject) {}
KV_CLASS_IMPL(TDrawLineTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawCircleTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawDotCircleTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawRectTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawDotRectTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawDotArcTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawStartCenterAngleArcTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawCenterStartAngleArcTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawTwoDotArcTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawPointTool, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawToolChain, TDrawToolBase) {}
KV_CLASS_IMPL(TDrawPolyLineTool, TDrawToolChain) {}
KV_CLASS_IMPL(TDrawPolyTool, TDrawToolChain) {}

namespace {

// Previews share this one id, so deleting it removes the whole of the previous preview before the
// next one is drawn.
constexpr int PreviewID = -9997;
constexpr uint16_t DashOn = 255;
constexpr uint16_t DashOff = 0xFFFF;  // the canvas's solid style

// Direction from one point to the other in degrees, within -180..180: (0,0) to (0,5) gives 90,
// (0,0) to (0,-5) gives -90. Coinciding points give 0.
double DirDeg(const TVec2& from, const TVec2& to) { return std::atan2(to.Y - from.Y, to.X - from.X) * 180.0 / M_PI; }

// Tests the two segments a-b and b-c, which is why b is passed twice. Callers pick the tolerances:
// the three-point arc preview uses values ten times wider than the final check.
bool OnOneLine(const TVec2& a, const TVec2& b, const TVec2& c, double dirEps, double disEps)
{
    const TVec2 p[4] = {a, b, b, c};
    return TLinearAlgebra::SameLine(p, dirEps, disEps);
}

// Start and end of a chain piece (a segment or an arc).
TVec2 PieceStart(TEntity* e)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        return s->startPoint();
    // The cast is unchecked. It relies on FChainTypes admitting only tools that make a TSegment or
    // a TArc.
    return static_cast<TArc*>(e)->GetStartPoint();
}

TVec2 PieceEnd(TEntity* e)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        return s->EndPoint();
    return static_cast<TArc*>(e)->GetEndPoint();
}

// Creates an object of e's run-time class and copies e into it. The caller owns the copy, and e
// stays with its owner.
TEntity* CloneEntity(TEntity* e)
{
    auto* c = static_cast<TEntity*>(e->ClassType()->Create());
    c->AssignFrom(e);
    return c;
}

// Angles are in degrees. A full circle is passed as start 0 and sweep 360, which ArcSlides limits
// to 32 segments.
void DrawArcPreview(TUniCanvas* c, double cx, double cy, double r, double start, double sweep)
{
    c->DrawArc(cx, cy, r, start, sweep, ArcSlides(sweep));
}

}  // namespace

int ArcSlides(double SweepAngle)
{
    const int n = int(std::nearbyint(std::fabs(SweepAngle) / 5.0));  // the default mode rounds halves to even
    return std::clamp(n, 6, 32);
}

// ---------------------------------------------------------------- base

TDrawToolBase::TDrawToolBase(TEditEntity* Owner) : FOwner(Owner) {}

TDrawToolBase::~TDrawToolBase() { FOwner = nullptr; }

// Copies settings only. Queued values and inputs already taken stay behind, so a tool set up this
// way starts its input afresh. The owner is taken from Tool too, replacing the one given to the
// constructor.
void TDrawToolBase::AssignProp(TDrawToolBase* Tool)
{
    FTag = Tool->FTag;
    FInChain = Tool->FInChain;
    FOwner = Tool->FOwner;
}

// Entry point for running a tool on its own or for running a whole chain. The tracker captures
// this, so it is removed on the normal path and on an exception alike; otherwise a later mouse
// move could call a tool that no longer exists.
int TDrawToolBase::Edit(TEntityList& Entities, bool EnableHint)
{
    FOwner->FMouseTrackEvent = [this](const TVec2& p) { ShowTrack(p); };
    // Only the recorded inputs are dropped. FValueQueue is kept, because values queued before the
    // call are meant to answer this run's questions.
    FControlValues.clear();
    int r = 0;
    try {
        r = DoEdit(Entities, EnableHint);
    } catch (...) {
        FOwner->FMouseTrackEvent = nullptr;
        throw;
    }
    FOwner->FMouseTrackEvent = nullptr;
    if (FOwner->UGForm())
        FOwner->Invalidate();
    return r;
}

// Takes the front of the queue if it is a point, else asks the owner. A distance or angle at the
// front is left there for a later InputDist or InputAngle, so values must be queued in the order
// the tool asks for them. A failed request records nothing and returns false, on which the tools
// end their run with 0.
bool TDrawToolBase::InputPoint(TVec2& point)
{
    if (!FValueQueue.empty() && !FValueQueue.front().IsValue) {
        point = FValueQueue.front().Point;
        FValueQueue.pop_front();
    } else if (!FOwner->GetPoint(point)) {
        return false;
    }
    FControlValues.push_back({point, 0, false});
    return true;
}

// Same as InputPoint, except that the owner is also given the point the line starts from. A queued
// point is taken as it is, without regard to from.
bool TDrawToolBase::InputLine(const TVec2& from, TVec2& point)
{
    if (!FValueQueue.empty() && !FValueQueue.front().IsValue) {
        point = FValueQueue.front().Point;
        FValueQueue.pop_front();
    } else if (!FOwner->GetLine(from, point)) {
        return false;
    }
    FControlValues.push_back({point, 0, false});
    return true;
}

// Counterpart of InputPoint for numbers: only a queue entry with IsValue set is used. The entry is
// recorded with IsValue true, which the Track methods check before they read Point or Value.
bool TDrawToolBase::InputDist(const TVec2& from, double& distance)
{
    if (!FValueQueue.empty() && FValueQueue.front().IsValue) {
        distance = FValueQueue.front().Value;
        FValueQueue.pop_front();
    } else if (!FOwner->GetDist(from, distance)) {
        return false;
    }
    FControlValues.push_back({{}, distance, true});
    return true;
}

// Shares the queue's number entries with InputDist. Nothing in an entry tells an angle from a
// distance, so only the order of queuing keeps them apart.
bool TDrawToolBase::InputAngle(const TVec2& at, double radius, double refAngle, double& angle)
{
    if (!FValueQueue.empty() && FValueQueue.front().IsValue) {
        angle = FValueQueue.front().Value;
        FValueQueue.pop_front();
    } else if (!FOwner->GetAngle(at, radius, refAngle, angle)) {
        return false;
    }
    FControlValues.push_back({{}, angle, true});
    return true;
}

// Inside a chain, once the current piece has an input, the text also offers stepping back. The old
// colons go first so that the single one in the added text ends the line: "请指定终点(x,y):" becomes
// "请指定终点(x,y),R或Ctr+Z返回上一点:".
void TDrawToolBase::Prompt(const QString& text, bool EnableHint)
{
    if (!EnableHint)
        return;
    QString s = text;
    if (FInChain && !FControlValues.empty()) {
        s.remove(QLatin1Char(':'));
        s.remove(QChar(0xFF1A));  // the full-width colon
        s += QStringLiteral(",R或Ctr+Z返回上一点:");
    }
    FOwner->NotifyHelp(s);
}

// Takes ownership of e in both cases: it ends up in Entities or is deleted. Callers therefore work
// out sizeOk beforehand and must not touch e after a false result.
bool TDrawToolBase::Accept(TEntity* e, bool sizeOk, const QString& errText, TEntityList& Entities)
{
    if (e->CheckValid() && sizeOk) {
        Entities.push_back(e);
        return true;
    }
    delete e;
    MsgBox(errText);
    return false;
}

// The length test catches arcs with a good radius but a tiny sweep: radius 50 with 1 degree is
// about 0.87 long and is refused. The sign of either number is ignored.
int TDrawToolBase::AcceptArc(TArc* arc, double radius, const QString& errText, TEntityList& Entities)
{
    return Accept(arc, std::fabs(radius) > 1 && std::fabs(arc->AixeLen()) > 1, errText, Entities) ? 1 : 0;
}

// The start point fixes both the radius and the start angle: centre (0,0) and start (0,10) give
// radius 10 and start 90. The angle entered is then the sweep from there, not an end direction.
int TDrawToolBase::FinishCenterArc(const TVec2& o, const TVec2& s, const QString& errText, TEntityList& Entities,
                                   bool EnableHint)
{
    const double r = (s - o).Length(), start = DirDeg(o, s);
    double angle = 0;
    Prompt(QStringLiteral("请指定圆弧角度(a):"), EnableHint);
    if (!InputAngle(o, r, start, angle))
        return 0;
    return AcceptArc(new TArc(o, r, start, angle), r, errText, Entities);
}

// Removes the last preview and makes the canvas ready for the next one: preview id, tracking
// colour, solid line. Since it erases, call it once per mouse move and only when something is to
// be drawn anew. Callers that switch to dashes must switch back for their solid parts.
TUniCanvas* TDrawToolBase::PreviewCanvas()
{
    TUGForm* f = FOwner->UGForm();
    if (!f)
        return nullptr;
    TUniCanvas* c = f->CADCanvas();
    c->Delete(PreviewID);
    c->SetCurrent(PreviewID);
    c->SetCurrentColor(FOwner->FMouseTrackColor);
    c->SetDashStyle(DashOff);
    return c;
}

// ---------------------------------------------------------------- simple tools

int TDrawLineTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 p1, p2;
    Prompt(QStringLiteral("请指定起点(x,y):"), EnableHint);
    if (!InputPoint(p1))
        return 0;
    Prompt(QStringLiteral("请指定终点(x,y):"), EnableHint);
    if (!InputLine(p1, p2))
        return 0;
    auto* s = new TSegment(p1, p2);
    return Accept(s, std::fabs(s->AixeLen()) > 1, QStringLiteral("线段绘制错误"), Entities) ? 1 : 0;
}

// Exactly one recorded point means the centre is known and the radius is being asked for. Before
// and after that step there is nothing to preview.
void TDrawCircleTool::Track(const TVec2& mousePoint)
{
    if (FControlValues.size() != 1 || FControlValues[0].IsValue)
        return;
    if (TUniCanvas* c = PreviewCanvas()) {
        const TVec2& o = FControlValues[0].Point;
        DrawArcPreview(c, o.X, o.Y, (mousePoint - o).Length(), 0, 360);
    }
}

// The radius may come in negative; only its magnitude is compared with the minimum of 1.
int TDrawCircleTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 o;
    double r = 0;
    Prompt(QStringLiteral("请指定圆心(x,y):"), EnableHint);
    if (!InputPoint(o))
        return 0;
    Prompt(QStringLiteral("请指定半径(r):"), EnableHint);
    if (!InputDist(o, r))
        return 0;
    auto* c = new TCircle(o, r);
    return Accept(c, std::fabs(r) > 1, QStringLiteral("圆形绘制错误"), Entities) ? 1 : 0;
}

void TDrawDotCircleTool::Track(const TVec2& mousePoint)
{
    if (FControlValues.size() != 1 || FControlValues[0].IsValue)
        return;
    if (TUniCanvas* c = PreviewCanvas()) {
        const TVec2& a = FControlValues[0].Point;
        c->SetDashStyle(DashOn);
        c->DrawLine(a.X, a.Y, mousePoint.X, mousePoint.Y);
        c->SetDashStyle(DashOff);
        // The two points are the ends of a diameter: (0,0) and (40,0) give centre (20,0) and
        // radius 20. DoEdit derives the final circle the same way.
        const TVec2 m = (a + mousePoint) * 0.5;
        DrawArcPreview(c, m.X, m.Y, (mousePoint - a).Length() / 2, 0, 360);
    }
}

int TDrawDotCircleTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 a, b;
    Prompt(QStringLiteral("请指定直径起点(x,y):"), EnableHint);
    if (!InputPoint(a))
        return 0;
    Prompt(QStringLiteral("请指定直径端点:"), EnableHint);
    if (!InputPoint(b))
        return 0;
    const double r = (b - a).Length() / 2;
    auto* c = new TCircle((a + b) * 0.5, r);
    return Accept(c, std::fabs(r) > 1, QStringLiteral("圆绘制错误"), Entities) ? 1 : 0;
}

// Draws the four sides parallel to the axes, from the recorded corner r to the mouse as the
// opposite corner.
void TDrawRectTool::Track(const TVec2& p)
{
    if (FControlValues.size() != 1 || FControlValues[0].IsValue)
        return;
    if (TUniCanvas* c = PreviewCanvas()) {
        const TVec2& r = FControlValues[0].Point;
        c->DrawLine(r.X, r.Y, p.X, r.Y);
        c->DrawLine(p.X, r.Y, p.X, p.Y);
        c->DrawLine(p.X, p.Y, r.X, p.Y);
        c->DrawLine(r.X, p.Y, r.X, r.Y);
    }
}

int TDrawRectTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 a, b;
    Prompt(QStringLiteral("请指定起点(x,y):"), EnableHint);
    if (!InputPoint(a))
        return 0;
    Prompt(QStringLiteral("请指定对角点(x,y):"), EnableHint);
    if (!InputPoint(b))
        return 0;
    auto* r = new TRect;
    r->FormRect(a, b, 0);
    // Worked out before Accept, which may delete r. Two corners sharing an X or a Y leave no width
    // or length and are refused here.
    const bool ok = r->SegCnt() == 4 && std::fabs(r->Width()) > 1 && std::fabs(r->Length()) > 1;
    return Accept(r, ok, QStringLiteral("矩形绘制错误"), Entities) ? 1 : 0;
}

// Active only between the angle and the opposite corner, when the list holds a point followed by a
// number.
void TDrawDotRectTool::Track(const TVec2& p)
{
    if (FControlValues.size() != 2 || FControlValues[0].IsValue || !FControlValues[1].IsValue)
        return;
    if (TUniCanvas* c = PreviewCanvas()) {
        const TVec2& s = FControlValues[0].Point;
        const double a = FControlValues[1].Value * M_PI / 180.0;
        const TVec2 d(std::cos(a), std::sin(a));
        c->SetDashStyle(DashOn);
        c->DrawLine(s.X, s.Y, p.X, p.Y);
        c->SetDashStyle(DashOff);
        // Projects the diagonal onto the side direction d to get the two missing corners. With s
        // (0,0), angle 0 and p (30,20), d is (1,0), c1 is (30,0) and c3 is (0,20).
        const TVec2 c1 = s + d * TLinearAlgebra::Dot(p - s, d);
        const TVec2 c3 = p + d * TLinearAlgebra::Dot(s - p, d);
        c->DrawLine(s.X, s.Y, c1.X, c1.Y);
        c->DrawLine(c1.X, c1.Y, p.X, p.Y);
        c->DrawLine(p.X, p.Y, c3.X, c3.Y);
        c->DrawLine(c3.X, c3.Y, s.X, s.Y);
    }
}

int TDrawDotRectTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 s, b;
    double angle = 0;
    Prompt(QStringLiteral("请指定起点(x,y):"), EnableHint);
    if (!InputPoint(s))
        return 0;
    Prompt(QStringLiteral("请指定倾斜角度(a):"), EnableHint);
    if (!InputAngle(s, -1, 0, angle))
        return 0;
    Prompt(QStringLiteral("请指定对角点(x,y):"), EnableHint);
    if (!InputPoint(b))
        return 0;
    auto* r = new TRect;
    r->FormRect(s, b, angle);
    const bool ok = r->SegCnt() == 4 && std::fabs(r->Width()) > 1 && std::fabs(r->Length()) > 1;
    return Accept(r, ok, QStringLiteral("矩形绘制错误"), Entities) ? 1 : 0;
}

// Previews while the third point is awaited. Both recorded inputs are points in this tool, which
// the assertion states.
void TDrawDotArcTool::Track(const TVec2& p)
{
    if (FControlValues.size() != 2)
        return;
    Q_ASSERT(!FControlValues[0].IsValue && !FControlValues[1].IsValue);
    // Fetched before the straight-line test, so the previous preview is gone whichever branch
    // draws next.
    TUniCanvas* c = PreviewCanvas();
    if (!c)
        return;
    const TVec2& a = FControlValues[0].Point;
    const TVec2& b = FControlValues[1].Point;
    if (OnOneLine(a, b, p, 0.02, 0.05)) {
        c->DrawLine(a.X, a.Y, p.X, p.Y);
        return;
    }
    c->SetDashStyle(DashOn);
    c->DrawLine(a.X, a.Y, b.X, b.Y);
    c->SetDashStyle(DashOff);
    try {
        TArc arc(a, b, p);
        c->DrawArc(arc.center().X, arc.center().Y, arc.Radius(), arc.StartAngle(), arc.SweepAngle(), 32);
    } catch (const Exception&) {
        // nearly on one line: nothing to show
    }
}

int TDrawDotArcTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 a, b, p;
    Prompt(QStringLiteral("请指定第一点(x, y):"), EnableHint);
    if (!InputPoint(a))
        return 0;
    Prompt(QStringLiteral("请指定第二点(x, y):"), EnableHint);
    if (!InputLine(a, b))
        return 0;
    Prompt(QStringLiteral("请指定第三点(x, y):"), EnableHint);
    if (!InputPoint(p))
        return 0;
    // No circle passes through three points on one line, so nothing is made. In a chain this only
    // ends the current try: the loop starts the tool again from the same end point.
    if (OnOneLine(a, b, p, 0.002, 0.005))
        return 0;
    TArc* arc = nullptr;
    try {
        arc = new TArc(a, b, p);
    } catch (const Exception&) {
        return 0;
    }
    return AcceptArc(arc, arc->Radius(), QStringLiteral("弧线绘制错误"), Entities);
}

int TDrawStartCenterAngleArcTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 s, o;
    Prompt(QStringLiteral("请指定圆弧起点(x, y):"), EnableHint);
    if (!InputPoint(s))
        return 0;
    Prompt(QStringLiteral("请指定圆心(x,y):"), EnableHint);
    if (!InputLine(s, o))
        return 0;
    return FinishCenterArc(o, s, QStringLiteral("弧线绘制错误"), Entities, EnableHint);
}

// Asks for the centre first and the start second, the reverse of TDrawStartCenterAngleArcTool;
// FinishCenterArc receives both in the same roles.
int TDrawCenterStartAngleArcTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 s, o;
    Prompt(QStringLiteral("请指定圆心(x,y):"), EnableHint);
    if (!InputPoint(o))
        return 0;
    Prompt(QStringLiteral("请指定圆弧起点(x, y):"), EnableHint);
    if (!InputLine(o, s))
        return 0;
    return FinishCenterArc(o, s, QStringLiteral("圆弧绘制错误"), Entities, EnableHint);
}

// Carries the two arc choices over as well, so the copy that SetTool makes draws the same one of
// the possible arcs. A tool of another class leaves them unchanged.
void TDrawTwoDotArcTool::AssignProp(TDrawToolBase* Tool)
{
    TDrawToolBase::AssignProp(Tool);
    if (auto* t = dynamic_cast<TDrawTwoDotArcTool*>(Tool)) {
        FIsAntiClockWise = t->FIsAntiClockWise;
        FIsBig = t->FIsBig;
    }
}

void TDrawTwoDotArcTool::Track(const TVec2& p)
{
    if (FControlValues.size() != 2 || FControlValues[0].IsValue || !FControlValues[1].IsValue)
        return;
    TUniCanvas* c = PreviewCanvas();
    if (!c)
        return;
    const TVec2& a = FControlValues[0].Point;
    const double r = FControlValues[1].Value;
    // A circle of radius r can only join points at most 2r apart: with r 50 the mouse may be up to
    // 100 from a. Farther away, on the point itself, or when the arc cannot be built, a plain line
    // to the mouse is shown instead.
    if ((p - a).Length() <= 2 * std::fabs(r) && (p - a).Length() > 0) {
        try {
            TArc arc(a, p, std::fabs(r), FIsAntiClockWise, FIsBig);
            DrawArcPreview(c, arc.center().X, arc.center().Y, arc.Radius(), arc.StartAngle(), arc.SweepAngle());
            return;
        } catch (const Exception&) {
        }
    }
    c->DrawLine(a.X, a.Y, p.X, p.Y);
}

int TDrawTwoDotArcTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 a, b;
    double r = 0;
    Prompt(QStringLiteral("请指定第一个点(x,y):"), EnableHint);
    if (!InputPoint(a))
        return 0;
    Prompt(QStringLiteral("请输入半径(r):"), EnableHint);
    if (!InputDist(a, r))
        return 0;
    Prompt(QStringLiteral("请指定第二个点(x,y):"), EnableHint);
    if (!InputPoint(b))
        return 0;
    // Same reach limit as in the preview, plus the minimum radius of 1, both checked before an arc
    // is built.
    if ((b - a).Length() > 2 * std::fabs(r) || std::fabs(r) <= 1) {
        MsgBox(QStringLiteral("弧线绘制错误"));
        return 0;
    }
    TArc* arc = nullptr;
    try {
        arc = new TArc(a, b, std::fabs(r), FIsAntiClockWise, FIsBig);
    } catch (const Exception&) {
        MsgBox(QStringLiteral("弧线绘制错误"));
        return 0;
    }
    return AcceptArc(arc, arc->Radius(), QStringLiteral("弧线绘制错误"), Entities);
}

int TDrawPointTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    TVec2 p;
    Prompt(QStringLiteral("请指定起点(x,y):"), EnableHint);
    if (!InputPoint(p))
        return 0;
    // A point has no size to test, so it goes to the caller's list without passing through Accept.
    Entities.push_back(new TPointFigure(p));
    return 1;
}

// ---------------------------------------------------------------- chains

TDrawToolChain::TDrawToolChain(TEditEntity* Owner) : TDrawToolBase(Owner)
{
    // Only tools that make an open line or arc are listed, since pieces are joined end to end.
    // SetTool compares exact classes, so a derived class would need its own entry here. Adding one
    // that makes another kind of entity would break PieceStart and PieceEnd.
    FChainTypes = {TDrawLineTool::StaticClass(), TDrawDotArcTool::StaticClass(),
                   TDrawStartCenterAngleArcTool::StaticClass(), TDrawCenterStartAngleArcTool::StaticClass(),
                   TDrawTwoDotArcTool::StaticClass()};
}

TDrawToolChain::~TDrawToolChain() { ClearPieces(); }

void TDrawToolChain::ClearPieces()
{
    for (TEntity* e : FCandi)
        delete e;
    FCandi.clear();
}

// Must run before the piece is deleted, because it reads the piece's DrawID. Without a view there
// is nothing to remove.
void TDrawToolChain::DeletePieceDrawing(TEntity* piece)
{
    if (TUGForm* f = FOwner->UGForm())
        f->CADCanvas()->Delete(piece->DrawID());
}

// Tool serves as a pattern: the chain creates its own tool of that class and copies the settings,
// and the caller keeps Tool. May be called while DoEdit is waiting inside the old tool.
void TDrawToolChain::SetTool(TDrawToolBase* Tool)
{
    if (!Tool || std::find(FChainTypes.begin(), FChainTypes.end(), Tool->ClassType()) == FChainTypes.end()) {
        FOwner->CancelCommand(true);
        return;
    }
    // The old tool may be waiting for input right now: it is freed after its run.
    if (FTool)
        FRetired.push_back(std::move(FTool));
    FTool.reset(Tool->NewOfClass(FOwner));
    FTool->AssignProp(Tool);
    FTool->SetInChain(true);
    FOwner->ChangeCommand();
}

// Also used while a tool waits for input. The inputs of the unfinished piece go first, then the
// last finished piece, if there is one. The change command then makes DoEdit go round again from
// the end of the piece that is now last.
void TDrawToolChain::Pop()
{
    if (!FTool)
        return;
    FTool->ClearInputs();
    if (!FCandi.empty()) {
        DeletePieceDrawing(FCandi.back());
        delete FCandi.back();
        FCandi.pop_back();
    }
    FOwner->ChangeCommand();
}

// The segment tool previews its own piece, then the finished pieces are drawn again in the
// highlight colour. Each old drawing is deleted first, so repeated mouse moves do not pile up
// copies.
void TDrawToolChain::Track(const TVec2& mousePoint)
{
    if (FTool)
        FTool->Track(mousePoint);
    ILogicalCanvas* lc = FOwner->LogicalCanvas();
    for (TEntity* e : FCandi) {
        DeletePieceDrawing(e);
        e->SetColor(TByteColor{255, 255, 0, 255});
        if (lc)
            e->Draw(*lc);
    }
}

// Runs the segment tool again and again until the owner reports accept or cancel, and returns the
// number of pieces. The pieces stay in FCandi rather than going to the caller's list; the derived
// classes build the result from them. Without a segment tool the result is 0.
int TDrawToolChain::DoEdit(TEntityList&, bool EnableHint)
{
    ClearPieces();
    // A command left from earlier would end the loop before the first piece, or count as a change
    // that belongs to this run.
    FOwner->ClearCommand();
    while (FTool && FOwner->CurrentCmd() != CMD_Cancel && FOwner->CurrentCmd() != CMD_Accept) {
        FRetired.clear();
        // The plain pointer stays valid for the whole run even if SetTool replaces FTool
        // meanwhile, since the old tool is only moved to FRetired. That list is emptied at the top
        // of a round, when no replaced tool is running any more.
        TDrawToolBase* tool = FTool.get();
        tool->ClearInputs();
        // Answers the tool's first point request in advance with the end of the last piece.
        if (!FCandi.empty())
            tool->QueuePoint(PieceEnd(FCandi.back()));
        // Calls DoEdit and not Edit: Edit would put the tool's tracker in place of the chain's and
        // clear it after the first piece. The return value is not needed, as an accepted piece is
        // already in FCandi.
        tool->DoEdit(FCandi, EnableHint);
        if (FOwner->CurrentCmd() == CMD_Change)
            FOwner->ClearCommand();  // a new segment tool or a popped piece: go round again
    }
    FRetired.clear();
    if (FOwner->UGForm())
        for (TEntity* e : FCandi)
            DeletePieceDrawing(e);
    // Cancel leaves an empty list and so a result of 0, which the derived classes take as nothing
    // to build.
    if (FOwner->CurrentCmd() == CMD_Cancel)
        ClearPieces();
    return int(FCandi.size());
}

int TDrawPolyLineTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    const int n = TDrawToolChain::DoEdit(Entities, EnableHint);
    if (n == 0)
        return n;
    // The polyline gets copies because the chain still owns FCandi and frees it on the next run or
    // in its destructor.
    auto* pl = new TPolyLine;
    for (TEntity* e : FCandi)
        pl->AddEntity(CloneEntity(e));
    if (pl->CheckValid()) {
        Entities.push_back(pl);
        return 1;
    }
    delete pl;
    MsgBox(QStringLiteral("多线段绘制错误"));
    return 0;
}

// Builds the outline from the pieces' geometry, so unlike the polyline it needs no copies. The
// outline is always closed, with an extra straight edge where the pieces leave a gap.
int TDrawPolyTool::DoEdit(TEntityList& Entities, bool EnableHint)
{
    const int n = TDrawToolChain::DoEdit(Entities, EnableHint);
    if (n == 0)
        return 0;
    auto* poly = new TPoly;
    poly->SetFilled(true);
    for (TEntity* e : FCandi) {
        if (auto* s = dynamic_cast<TSegment*>(e))
            poly->Add(s->startPoint(), s->EndPoint(), 0, false);
        else if (auto* a = dynamic_cast<TArc*>(e))
            poly->Add(a->GetStartPoint(), a->center(), a->SweepAngle(), 0);
    }
    if (poly->SegCnt() == 1 && poly->GetSeg(0).IsArc()) {
        // one arc piece: two half arcs, so that the outline has two vertices
        auto* a = static_cast<TArc*>(FCandi.front());
        // Example: centre (0,0), radius 10, start 0, sweep 180. The halves run from (10,0) to
        // (0,10) and on to (-10,0), and the closing edge below returns to (10,0). The temporary
        // arc only supplies the start and middle points.
        if (std::fabs(a->SweepAngle()) > 1e-5) {
            const double half = a->SweepAngle() / 2;
            TArc first(a->center(), a->Radius(), a->StartAngle(), half);
            poly->ClearPoly();
            poly->Add(first.GetStartPoint(), a->center(), half, 0);
            poly->Add(first.GetEndPoint(), a->center(), half, 0);
        }
    }
    // Read before ClearPieces frees the pieces.
    const TVec2 s = PieceStart(FCandi.front()), e = PieceEnd(FCandi.back());
    // Ends that already meet get no closing edge, which would have next to no length.
    if ((s - e).Length() > 1e-5)
        poly->Add(e, s, 0, false);
    poly->SetFilled(true);  // the rebuilding above resets it
    ClearPieces();
    if (poly->CheckValid()) {
        Entities.push_back(poly);
        return 1;
    }
    delete poly;
    MsgBox(QStringLiteral("多边形绘制错误"));
    return 0;
}
