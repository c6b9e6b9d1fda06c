/*
 * Implements a circle and a single point as drawable entities: storage, transforms, hit tests,
 * snap points and drawing. Each copy, save and load step runs the TEntity part first and then
 * handles the class's own fields. The setters mark the entity as changed, and moving, rotating and
 * mirroring go through them, while loading, copying, scaling and shifting the origin write the
 * fields directly. Geometry is left to shared helpers, which receive the circle either as a plain
 * circle or as an arc of 360 degrees.
 */
#include "CirclePoint.h"

#include "FigureCross.h"
#include "FigureBase.h"
#include "FloatUtils.h"
#include "StreamUtils.h"

#include <cmath>

KV_CLASS_IMPL(TCircle, TEntity) {}
KV_CLASS_IMPL(TPointFigure, TEntity) {}

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// ---- TCircle

TCircle::TCircle() = default;

TCircle::TCircle(const TVec2& center, double Radius) : TCircle()
{
    FCenter = center;
    FRadius = Radius;
}

void TCircle::SetCenter(const TVec2& v)
{
    FCenter = v;
    SetChanged(true);
}

void TCircle::SetRadius(double v)
{
    FRadius = v;
    SetChanged(true);
}

double TCircle::Area() const
{
    return kPi * FRadius * FRadius;
}

void TCircle::Clear()
{
    // The base part is reset first, and SetCenter then marks the circle as changed. The radius of
    // 0 left here makes CheckValid false until a new radius is set.
    TEntity::Clear();
    SetCenter(TVec2());
    FRadius = 0;
    FFilled = false;
}

void TCircle::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    // A source of another type, or a null one, fails the cast, so the circle's own fields keep
    // their values.
    if (auto* c = dynamic_cast<TCircle*>(sou)) {
        FCenter = c->FCenter;
        FRadius = c->FRadius;
        FFilled = c->FFilled;
    }
}

void TCircle::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    // LoadFromStream must read these fields in this same order, since nothing in the data written
    // here names them.
    StreamWriteVec2(stream, FCenter);
    WriteStreamDouble(stream, FRadius);
    WriteStreamBoolean(stream, FFilled);
}

void TCircle::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    StreamReadVec2(stream, FCenter);
    ReadStreamDouble(stream, FRadius);
    ReadStreamBoolean(stream, FFilled);
}

void TCircle::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Center"), FCenter);
    WriteXMLFloat(XMLNode, QStringLiteral("Radius"), FRadius);
    WriteXMLBoolean(XMLNode, QStringLiteral("Filled"), FFilled);
}

void TCircle::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    XMLReadVec2Node(XMLNode, QStringLiteral("Center"), FCenter);
    FRadius = ReadXMLFloat(XMLNode, QStringLiteral("Radius"));
    FFilled = ReadXMLBoolean(XMLNode, QStringLiteral("Filled"));
}

void TCircle::CheckRange(TARect& r)
{
    // Half of the line weight lies outside the radius: radius 10 with weight 2 gives q = 11, so a
    // circle at (0, 0) needs the box from -11 to 11. Two opposite corners are enough to cover it.
    const double q = FRadius + GetLineWeight() / 2;
    ARectIncludePoint(r, FCenter - TVec2(q, q));
    ARectIncludePoint(r, FCenter + TVec2(q, q));
}

void TCircle::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FCenter = TranslatePoint(FCenter, newOrig);
}

void TCircle::DoMove(const TVec2& v)
{
    SetCenter(MovePoint(FCenter, v));
}

void TCircle::DoRotate(const TVec2& center, double angle)
{
    // Only the centre turns about the given point, because rotation leaves the radius as it is.
    SetCenter(RotatePoint(FCenter, center, angle));
}

void TCircle::DoMirror(const TALine& l)
{
    SetCenter(MirrorPoint(FCenter, l));
}

void TCircle::DoOffset(double oft)
{
    // A positive offset grows the circle and a negative one shrinks it. There is no lower limit
    // here: radius 5 with offset -5 becomes 0, which CheckValid reports as invalid.
    SetRadius(FRadius + oft);
}

void TCircle::DoDraw(ILogicalCanvas& canvas)
{
    // the outline of a circle with a line type is its pattern laid round from 0 degrees
    if (!FFilled && LineType()) {
        canvas.DrawArcPattern(GetDrawID(), FCenter.X, FCenter.Y, FRadius, 0, 360, FColor, LineType());
        return;
    }
    canvas.DrawCircle(GetDrawID(), FCenter.X, FCenter.Y, FRadius, FColor, FIsDash, FFilled);
}

bool TCircle::IsOverCrossBox(const TARect& r)
{
    return AArcCrossARect(FullTurn(), r);
}

void TCircle::DoScale(double rate)
{
    // Scaling is about the coordinate origin, so the centre moves too: centre (3, 4) with radius 5
    // at rate 2 becomes (6, 8) with radius 10.
    FCenter = FCenter * rate;
    FRadius = FRadius * rate;
}

bool TCircle::InDot(const TVec2& v, double eps)
{
    // A filled circle is tested by its radius alone; eps and line weight count only for the
    // outline below, where eps 0.5 and weight 2 give a tolerance of 1.5.
    if (FFilled)
        return (v - FCenter).Length() <= FRadius;
    return PointOnAArc(v, FullTurn(), eps + GetLineWeight() / 2);
}

bool TCircle::AtGrp(const TVec2& v, double eps)
{
    return PointOnACircle(v, ToACircle(), eps);
}

bool TCircle::AtLeft(const TVec2& v)
{
    // Inside counts as left, as it does when the outline is walked counter-clockwise. The outline
    // itself is included with a margin of 1e-5.
    const double d = (v - FCenter).Length();
    return d < FRadius || std::abs(d - FRadius) <= 1e-5;
}

double TCircle::DistenTo(const TVec2& v)
{
    const double d = (v - FCenter).Length();
    // With radius 10, a point 4 from the centre is at distance 0 when filled and 6 when only
    // outlined.
    if (FFilled && d <= FRadius)
        return 0;
    return std::abs(d - FRadius);
}

double TCircle::AixeLen()
{
    return 2 * kPi * FRadius;
}

bool TCircle::CheckValid()
{
    // A radius of 1e-5 or less is invalid, which covers 0 and negative values.
    return FRadius > 0 && FRadius > 1e-5;
}

bool TCircle::SameWith(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TCircle*>(entity);
    // Only centre and radius are compared, so a filled and an outlined circle can be the same. A
    // null or different entity gives false.
    return o && (o->FCenter - FCenter).Length() <= eps && std::abs(o->FRadius - FRadius) <= eps;
}

void TCircle::GetVertex(TPoint2DArray& points)
{
    points.push_back(FCenter);
}

void TCircle::GetCenter(TPoint2DArray& points)
{
    points.push_back(FCenter);
}

void TCircle::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double)
{
    // At the centre there is no direction for the line below, so no point is added.
    if (refPoint.Equal(FCenter, 1e-5))
        return;
    TVec2 p1, p2;
    // The line through the centre and refPoint meets the circle at right angles: for centre (0,
    // 0), radius 5 and refPoint (10, 0) the points are (5, 0) and (-5, 0). AppendFound has to take
    // p1 and p2 by reference, because the order in which the arguments of one call are evaluated
    // is not fixed.
    AppendFound(points, ALineInterACircle(ALineOfPoints(FCenter, refPoint), ToACircle(), p1, p2), p1, p2);
}

void TCircle::GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double)
{
    TVec2 p1, p2;
    AppendFound(points, ACircleTangentPoints(ToACircle(), refPoint, p1, p2), p1, p2);
}

// ---- TPointFigure

TPointFigure::TPointFigure() = default;

TPointFigure::TPointFigure(const TVec2& p) : TPointFigure()
{
    FPoint = p;
}

void TPointFigure::SetPoint(const TVec2& v)
{
    FPoint = v;
    SetChanged(true);
}

void TPointFigure::Clear()
{
    TEntity::Clear();
    // Goes through the setter, so clearing also marks the point as changed.
    SetPoint(TVec2());
}

void TPointFigure::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* p = dynamic_cast<TPointFigure*>(sou))
        FPoint = p->FPoint;
}

void TPointFigure::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    StreamWriteVec2(stream, FPoint);
}

void TPointFigure::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    StreamReadVec2(stream, FPoint);
}

void TPointFigure::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Point"), FPoint);
}

void TPointFigure::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    XMLReadVec2Node(XMLNode, QStringLiteral("Point"), FPoint);
}

void TPointFigure::CheckRange(TARect& r)
{
    // The point adds no extent of its own; line weight is not counted here, unlike for the circle.
    ARectIncludePoint(r, FPoint);
}

void TPointFigure::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FPoint = TranslatePoint(FPoint, newOrig);
}

void TPointFigure::DoMove(const TVec2& v)
{
    SetPoint(MovePoint(FPoint, v));
}

void TPointFigure::DoRotate(const TVec2& center, double angle)
{
    SetPoint(RotatePoint(FPoint, center, angle));
}

void TPointFigure::DoMirror(const TALine& l)
{
    SetPoint(MirrorPoint(FPoint, l));
}

void TPointFigure::DoDraw(ILogicalCanvas& canvas)
{
    canvas.DrawPoint(GetDrawID(), FPoint.X, FPoint.Y, FColor);
}

bool TPointFigure::IsOverCrossBox(const TARect& r)
{
    constexpr double spare = 0.05;
    // The margin lets a box of zero width or height still catch a point. The test relies on X1 <=
    // X2 and Y1 <= Y2.
    return FPoint.X >= r.X1() - spare && FPoint.X <= r.X2() + spare && FPoint.Y >= r.Y1() - spare &&
           FPoint.Y <= r.Y2() + spare;
}

void TPointFigure::DoScale(double rate)
{
    FPoint = FPoint * rate;
}

bool TPointFigure::InDot(const TVec2& v, double eps)
{
    return IsZeroEps((v - FPoint).Length(), eps);
}

bool TPointFigure::AtGrp(const TVec2& v, double eps)
{
    return IsZeroEps((v - FPoint).Length(), eps);
}

double TPointFigure::DistenTo(const TVec2& v)
{
    return (v - FPoint).Length();
}

bool TPointFigure::SameWith(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TPointFigure*>(entity);
    return o && FPoint.Equal(o->FPoint, eps);
}

void TPointFigure::GetVertex(TPoint2DArray& points)
{
    points.push_back(FPoint);
}

int TCircle::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    // The circle passes itself as the first operand and keeps no crossing code of its own.
    return EntityCrossDot(this, entity, points, eps);
}

double TCircle::DoOverLen(TEntity* entity, double eps)
{
    return EntityOverLen(this, entity, eps);
}
