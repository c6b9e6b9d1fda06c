/*
 * Implements a circular arc entity kept as center, radius, start angle and signed sweep, in
 * degrees, where a positive sweep runs anticlockwise. The constructors reduce other definitions to
 * these four values and store them raw through SetFields, while the property setters bring angles
 * into range and mark the entity changed. Most geometric queries build a TAArc with ToAArc and
 * pass it to shared geometry functions. A wide arc in outline mode is also drawn and hit-tested by
 * its two edges, made as offset copies. Edits often change start and sweep together, so the order
 * of the setter calls matters.
 */
#include "Arc.h"

#include "FigureCross.h"
#include "FigureBase.h"
#include "GeoMath.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "SysUtils.h"

#include <cmath>
#include <limits>

KV_CLASS_IMPL(TArc, TEntity) {}

namespace {

constexpr double kPi = 3.14159265358979323846;

QString arcCreateError()
{
    return QStringLiteral("圆弧创建错误");
}

}  // namespace

// Returns count + 1 points, both ends included: start 0, sweep 90 and count 3 give 0, 30, 60 and
// 90 degrees. count must be at least 1 because the sweep is divided by it; a negative sweep runs
// clockwise.
TPoint2DArray arcChordPoints(const TVec2& c, double r, double start, double sweep, int count)
{
    TPoint2DArray pts;
    for (int i = 0; i <= count; ++i) {
        const double a = (start + i * sweep / count) * kPi / 180;
        pts.push_back(c + TVec2(std::cos(a), std::sin(a)) * r);
    }
    return pts;
}

TArc::TArc() = default;

TArc::TArc(const TAArc& arc) : TArc()
{
    SetFields(arc);
}

TArc::TArc(const TVec2& center, double Radius, double StartAngle, double SweepAngle) : TArc()
{
    SetFields(MakeAArc(center, Radius, StartAngle, SweepAngle));
}

TArc::TArc(const TVec2& p1, const TVec2& p2, const TVec2& p3) : TArc()
{
    // Three points on a nearly straight line have no usable circle, so they are refused before the
    // center is computed.
    if (SegmentsSameLine(p1, p2, p2, p3, 0.002, 0.005))
        throw Exception(arcCreateError());
    TAArc a;
    AArcFrom3Points(p1, p2, p3, a);
    SetFields(a);
}

TArc::TArc(const TVec2& p1, const TVec2& p2, double Radius, bool isAntiClockWise, bool isBig) : TArc()
{
    const double d = (p1 - p2).Length();
    // A chord longer than the diameter by more than 1 cannot be bridged. With radius 50, a
    // distance of 100.6 is accepted and 102 throws.
    if (d > 2 * Radius && d - 2 * Radius > 1)
        throw Exception(arcCreateError());
    TAArc a;
    if (d > 2 * Radius) {
        // Up to 1 beyond the diameter: the half turn about the midpoint, as
        // for a chord that just spans the diameter.
        const TVec2 m = (p1 + p2) * 0.5;
        // The radius becomes half the chord instead of the value passed in, so both points still
        // lie on the arc: 100.6 gives 50.3. isBig plays no part here, since both halves are equal.
        a = MakeAArc(m, d / 2, PointsAngle(m, p1), isAntiClockWise ? 180 : -180);
    } else
        AArcFrom2PointsRadius(p1, p2, Radius, isAntiClockWise, isBig, a);
    SetFields(a);
}

TArc::TArc(const TVec2& center, const TVec2& startPoint, double SweepAngle) : TArc()
{
    SetFields(MakeAArc(center, (startPoint - center).Length(), PointsAngle(center, startPoint), SweepAngle));
}

// Stores the values as given, without the range rules and the SetChanged call of the property
// setters.
void TArc::SetFields(const TAArc& arc)
{
    FCenter = arc.Center;
    FRadius = arc.Radius;
    FStartAngle = arc.StartAngle;
    FSweepAngle = arc.SweepAngle;
}

TAArc TArc::ToAArc() const
{
    return MakeAArc(FCenter, FRadius, FStartAngle, FSweepAngle);
}

// ---- properties

void TArc::SetCenter(const TVec2& v)
{
    FCenter = v;
    SetChanged(true);
}

void TArc::SetRadius(double v)
{
    FRadius = v;
    SetChanged(true);
}

void TArc::SetStartAngle(double v)
{
    // Limits the loops below to about ten turns; a value further out is replaced by 0. Other
    // values end in [0, 360), so -90 becomes 270.
    if (v < -3600 || v > 3600)
        v = 0;
    else {
        while (v < 0)
            v += 360;
        // Values a hair below 360, such as 359.999995, count as 0, so one direction does not
        // appear under two far-apart numbers.
        if (std::abs(v - 360) <= 1e-5)
            v = 0;
        while (v >= 360)
            v -= 360;
        // Needed again after the reduction: 720.000005 arrives here as 0.000005.
        if (std::abs(v) <= 1e-5)
            v = 0;
    }
    FStartAngle = v;
    SetChanged(true);
}

void TArc::SetSweepAngle(double v)
{
    // Unlike the start angle, the sweep keeps its sign and may be a full turn: 450 becomes 90,
    // -450 becomes -90 and 360 stays. Beyond ten turns either way it becomes a full anticlockwise
    // circle.
    if (v > 3600 || v < -3600)
        v = 360;
    else {
        while (v > 360)
            v -= 360;
        while (v < -360)
            v += 360;
    }
    FSweepAngle = v;
    SetChanged(true);
}

TVec2 TArc::PointAt(double angle) const
{
    const double a = angle * kPi / 180;
    return FCenter + TVec2(std::cos(a), std::sin(a)) * FRadius;
}

TVec2 TArc::GetStartPoint() const
{
    return PointAt(FStartAngle);
}

TVec2 TArc::GetEndPoint() const
{
    return PointAt(FStartAngle + FSweepAngle);
}

void TArc::GetAntiClockWiseAngle(double& StartAngle, double& SweepAngle) const
{
    // Describes the same points as an anticlockwise arc, whatever the stored direction: start 90
    // with sweep -60 gives start 30 with sweep 60. The fields are not touched.
    if (FSweepAngle > 0) {
        StartAngle = FStartAngle;
        SweepAngle = FSweepAngle;
    } else {
        StartAngle = NormalizeAngle(FStartAngle + FSweepAngle);
        SweepAngle = -FSweepAngle;
    }
}

void TArc::AssignFromAArc(const TAArc& arc)
{
    // Goes through the setters, so the angles are normalized and the entity is marked changed, in
    // contrast to SetFields.
    SetCenter(arc.Center);
    SetRadius(arc.Radius);
    SetStartAngle(arc.StartAngle);
    SetSweepAngle(arc.SweepAngle);
}

bool TArc::OutlineMode() const
{
    return IsOutlineMode(FIsLineCube, GetLineWeight());
}

std::unique_ptr<TArc> TArc::OffsetCopy(double oft)
{
    // The caller owns the new arc. The unchecked cast relies on Offset returning a TArc for a
    // TArc.
    return std::unique_ptr<TArc>(static_cast<TArc*>(Offset(oft)));
}

// ---- packet operations

void TArc::Clear()
{
    TEntity::Clear();
    FCenter = TVec2();
    FRadius = 0;
    FStartAngle = 0;
    FSweepAngle = 0;
    FIsLineCube = false;
}

void TArc::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* a = AssignSource<TArc>(sou, this)) {
        SetFields(a->ToAArc());
        FIsLineCube = a->FIsLineCube;
    }
}

void TArc::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    // LoadFromStream reads in this same order, so a change here needs the same change there.
    // FIsLineCube is not written and loads as false; the XML form does keep it.
    StreamWriteVec2(stream, FCenter);
    WriteStreamDouble(stream, FRadius);
    WriteStreamDouble(stream, FStartAngle);
    WriteStreamDouble(stream, FSweepAngle);
}

void TArc::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    StreamReadVec2(stream, FCenter);
    ReadStreamDouble(stream, FRadius);
    ReadStreamDouble(stream, FStartAngle);
    ReadStreamDouble(stream, FSweepAngle);
    FIsLineCube = false;
}

void TArc::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Center"), FCenter);
    WriteXMLFloat(XMLNode, QStringLiteral("Radius"), FRadius);
    WriteXMLFloat(XMLNode, QStringLiteral("StartAngle"), FStartAngle);
    WriteXMLFloat(XMLNode, QStringLiteral("SweepAngle"), FSweepAngle);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsLineCube"), FIsLineCube);
}

void TArc::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    XMLReadVec2Node(XMLNode, QStringLiteral("Center"), FCenter);
    FRadius = ReadXMLFloat(XMLNode, QStringLiteral("Radius"));
    FStartAngle = ReadXMLFloat(XMLNode, QStringLiteral("StartAngle"));
    FSweepAngle = ReadXMLFloat(XMLNode, QStringLiteral("SweepAngle"));
    FIsLineCube = ReadXMLBoolean(XMLNode, QStringLiteral("IsLineCube"));
}

// ---- geometry

void TArc::CheckRange(TARect& r)
{
    // The extremes of an arc lie at its ends or where it crosses an axis direction. From 45 with
    // sweep 90 the ends alone would miss the top at 90 degrees, so that point is added. r is
    // widened, not reset.
    auto addArc = [&](double q) {
        const double s = FStartAngle * kPi / 180;
        const double e = (FStartAngle + FSweepAngle) * kPi / 180;
        ARectIncludePoint(r, FCenter + TVec2(std::cos(s), std::sin(s)) * q);
        ARectIncludePoint(r, FCenter + TVec2(std::cos(e), std::sin(e)) * q);
        static const TVec2 axes[4] = {TVec2(1, 0), TVec2(0, 1), TVec2(-1, 0), TVec2(0, -1)};
        for (int j = 0; j < 4; ++j)
            if (AngleInArc(j * 90.0, FStartAngle, FSweepAngle, 1e-5))
                ARectIncludePoint(r, FCenter + axes[j] * q);
    };
    if (IsThinWeight(GetLineWeight()))
        addArc(FRadius);
    else {
        // A wide arc is bounded by its outer and inner edges, so both radii are included.
        addArc(FRadius + GetLineWeight() / 2);
        addArc(FRadius - GetLineWeight() / 2);
    }
}

void TArc::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FCenter = TranslatePoint(FCenter, newOrig);
}

void TArc::DoMove(const TVec2& v)
{
    SetCenter(MovePoint(FCenter, v));
}

void TArc::DoRotate(const TVec2& center, double angle)
{
    const TVec2 c = RotatePoint(FCenter, center, angle);
    // Both points are rotated before SetCenter, because GetStartPoint depends on FCenter. The new
    // start angle is then measured from the rotated points, and the sweep is unaffected by a
    // rotation.
    const TVec2 s = RotatePoint(GetStartPoint(), center, angle);
    SetCenter(c);
    SetStartAngle(PointsAngle(c, s));
}

void TArc::DoBackGrp()
{
    // The start has to move first, while the sweep still has its old sign: start 30 and sweep 60
    // become start 90 and sweep -60, the same arc run backward.
    SetStartAngle(FStartAngle + FSweepAngle);
    SetSweepAngle(-FSweepAngle);
}

void TArc::DoMirror(const TALine& l)
{
    SetCenter(MirrorPoint(FCenter, l));
    // A direction is reflected as twice the axis angle minus itself: about an axis at 90 degrees,
    // 30 becomes 150. Mirroring also reverses the direction of travel, hence the negated sweep.
    SetStartAngle(2 * ALineAngle(l) - FStartAngle);
    SetSweepAngle(-FSweepAngle);
}

void TArc::DoOffset(double oft)
{
    // A positive offset moves to the right of the direction of travel: outward when anticlockwise,
    // inward when clockwise.
    SetRadius(FSweepAngle > 0 ? FRadius + oft : FRadius - oft);
}

bool TArc::PairForms(TEntity* entity, double eps, TArcPair& pair) const
{
    // Succeeds for two arcs on the same circle within eps. The angles in pair are filled in on
    // success alone, so callers must test the result first.
    pair.other = dynamic_cast<TArc*>(entity);
    if (!pair.other || (pair.other->FCenter - FCenter).Length() > eps || std::abs(pair.other->FRadius - FRadius) > eps)
        return false;
    // The length eps as an angle on this circle: 1 on a radius of 100 is about 0.573 degrees.
    pair.e = geo::Div(eps, FRadius) * 180 / kPi;
    GetAntiClockWiseAngle(pair.s1, pair.w1);
    pair.other->GetAntiClockWiseAngle(pair.s2, pair.w2);
    return true;
}

bool TArc::DoUnion(TEntity* entity, double eps)
{
    const bool wasAnti = FSweepAngle > 0;
    TArcPair pair;
    if (!PairForms(entity, eps, pair))
        return false;
    const TArc* o = pair.other;
    const double e = pair.e, s1 = pair.s1, w1 = pair.w1, w2 = pair.w2;
    double s2 = pair.s2;
    // c and d tell whether the other arc starts or ends within this one, f1 and f2 the reverse.
    // Each range is widened by e at both ends, so arcs that just touch within eps still join.
    const bool c = AngleInArc(s2, s1 - e, w1 + 2 * e, 1e-5);
    const bool d = AngleInArc(s2 + w2, s1 - e, w1 + 2 * e, 1e-5);
    const bool f1 = AngleInArc(s1, s2 - e, w2 + 2 * e, 1e-5);
    const bool f2 = AngleInArc(s1 + w1, s2 - e, w2 + 2 * e, 1e-5);
    if (c || d) {
        // Brings s2 into the same turn as s1 so the ends can be compared. For 350 with sweep 40
        // and 20 with sweep 40, s2 becomes 380; the ends are then 390 and 420, and the union runs
        // from 350 through 390 to 420.
        if (c && !d && s2 < s1)
            s2 += 360;
        // The opposite case: 10 with sweep 40 and 340 with sweep 40 overlap at the far end of the
        // other arc, so s2 becomes -20 and the union starts there.
        if (d && !c && s2 > s1)
            s2 -= 360;
        const TVec2 P = s2 > s1 ? PointAt(s1) : o->PointAt(s2);
        const double g = s2 + w2, h = s1 + w1;
        TVec2 M, Q;
        if (g > h) {
            M = PointAt(h);
            Q = o->PointAt(g);
        } else {
            M = o->PointAt(g);
            Q = PointAt(h);
        }
        // Outer ends within 1 of each other mean that the pieces close the circle.
        if (P.Equal(Q, 1.0)) {
            FStartAngle = 0;
            FSweepAngle = 360;
        } else {
            // Nearly straight pieces of a huge circle give no arc: keep this one.
            if (SegmentsSameLine(P, M, M, Q, 0.002, 0.005))
                return false;
            TAArc a;
            AArcFrom3Points(P, M, Q, a);
            SetFields(a);
        }
    } else if (f1 && f2) {
        SetStartAngle(s2);
        SetSweepAngle(w2);
    } else
        return false;
    // The merging above works on anticlockwise forms, so an arc that ran clockwise is turned back
    // to its old direction.
    if (wasAnti != (FSweepAngle > 0) && FSweepAngle != 0)
        BackGrp();
    return true;
}

void TArc::DoDraw(ILogicalCanvas& canvas)
{
    const int32_t id = GetDrawID();
    const double w = GetLineWeight();
    auto arcOf = [&](const TArc& a, bool dash) {
        canvas.DrawArc(id, a.FCenter.X, a.FCenter.Y, a.FRadius, a.FStartAngle, a.FSweepAngle, FColor, dash);
    };
    if (IsThinWeight(w)) {
        if (LineType())
            canvas.DrawArcPattern(id, FCenter.X, FCenter.Y, FRadius, FStartAngle, FSweepAngle, FColor, LineType());
        else
            arcOf(*this, FIsDash);
        return;
    }
    if (FIsLineCube) {
        // The two edges lie half the width to either side and share center and angles with this
        // arc, so the lines joining their ends are radial and close the outline.
        auto A = OffsetCopy(w / 2);
        auto B = OffsetCopy(-w / 2);
        if (DrawLineCubeCenter)
            arcOf(*this, true);
        const TVec2 as = A->GetStartPoint(), bs = B->GetStartPoint(), ae = A->GetEndPoint(), be = B->GetEndPoint();
        canvas.DrawLine(id, as.X, as.Y, bs.X, bs.Y, FColor, false);
        canvas.DrawLine(id, ae.X, ae.Y, be.X, be.Y, FColor, false);
        arcOf(*A, false);
        arcOf(*B, false);
        return;
    }
    if (LineType())
        canvas.DrawWArcPattern(id, FCenter.X, FCenter.Y, FRadius, FStartAngle, FSweepAngle, w, FColor, LineType());
    else
        canvas.DrawWArc(id, FCenter.X, FCenter.Y, FRadius, FStartAngle, FSweepAngle, w, FColor);
}

bool TArc::IsOverCrossBox(const TARect& r)
{
    return AArcCrossARect(ToAArc(), r);
}

void TArc::DoScale(double rate)
{
    // Scaling is about the origin, so the center moves along with the radius; the angles are not
    // affected.
    FCenter = FCenter * rate;
    FRadius = FRadius * rate;
}

bool TArc::InDot(const TVec2& v, double eps)
{
    bool on;
    // A filled arc is hit anywhere across its width. An outlined one is hit on the axis or either
    // edge, but not in the space between them.
    if (!OutlineMode())
        on = PointOnAArc(v, ToAArc(), eps + GetLineWeight() / 2);
    else {
        on = PointOnAArc(v, ToAArc(), eps);
        if (!on)
            on = PointOnAArc(v, OffsetCopy(GetLineWeight() / 2)->ToAArc(), eps);
        if (!on)
            on = PointOnAArc(v, OffsetCopy(-GetLineWeight() / 2)->ToAArc(), eps);
    }
    // The center itself is excluded because it gives no direction to normalize for the ray.
    if (!on || v.Equal(FCenter, 1e-5))
        return false;
    TVec2 u = v - FCenter;
    u.Normalize();
    // The ray from the center through v must also meet the axis arc, which ties the hit to the
    // angular range of the sweep. It reaches 10 past the outer edge so that it passes the axis
    // radius wherever v lies across the width.
    const TASegment ray = MakeASegment(FCenter, FCenter + u * (FRadius + GetLineWeight() / 2 + 10));
    TVec2 p1, p2;
    return ASegmentInterAArc(ray, ToAArc(), p1, p2, eps) > 0;
}

bool TArc::AtGrp(const TVec2& v, double eps)
{
    // Stricter than InDot: a filled arc answers for its axis without the width, and an outlined
    // one for its two edges without the axis.
    if (!OutlineMode())
        return PointOnAArc(v, ToAArc(), eps);
    return PointOnAArc(v, OffsetCopy(GetLineWeight() / 2)->ToAArc(), eps) ||
           PointOnAArc(v, OffsetCopy(-GetLineWeight() / 2)->ToAArc(), eps);
}

bool TArc::AtLeft(const TVec2& v)
{
    const double d = (v - FCenter).Length();
    // A point on the circle counts as left for either direction. Otherwise the inside is left of
    // an anticlockwise arc and the outside left of a clockwise one; the whole circle is used,
    // whatever the sweep.
    if (std::abs(d - FRadius) <= 1e-5)
        return true;
    return FSweepAngle >= 0 ? d < FRadius : d > FRadius;
}

double TArc::DistenTo(const TVec2& v)
{
    const double d = DistToAArc(v, ToAArc());
    // For a filled arc the distance is to the axis, with the width left out; in outline mode the
    // nearest of axis and edges counts.
    if (!OutlineMode())
        return d;
    return std::min({d, DistToAArc(v, OffsetCopy(GetLineWeight() / 2)->ToAArc()),
                     DistToAArc(v, OffsetCopy(-GetLineWeight() / 2)->ToAArc())});
}

double TArc::AixeLen()
{
    return FRadius * std::abs(FSweepAngle) * kPi / 180;
}

bool TArc::CheckValid()
{
    // A full turn does not count as a valid arc, and neither does a radius or sweep of 1e-5 or
    // less.
    return FRadius > 0 && FRadius > 1e-5 && std::abs(FSweepAngle) > 1e-5 && std::abs(FSweepAngle) < 360;
}

bool TArc::SameWith(TEntity* entity, double eps)
{
    TArcPair p;
    // Compares anticlockwise forms, so an arc equals its reverse. The sweep gets twice the
    // tolerance because both of its ends may be off by e.
    return PairForms(entity, eps, p) && std::abs(p.s1 - p.s2) <= p.e && std::abs(p.w1 - p.w2) <= 2 * p.e;
}

void TArc::GetVertex(TPoint2DArray& points)
{
    points.push_back(GetStartPoint());
    points.push_back(GetEndPoint());
}

void TArc::GetCenter(TPoint2DArray& points)
{
    points.push_back(FCenter);
}

void TArc::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    // The perpendicular from a point to the arc runs along the line through the center, and a
    // point at the center defines no such line.
    if (refPoint.Equal(FCenter, 1e-5))
        return;
    TVec2 p1, p2;
    AppendFound(points, ALineInterAArc(ALineOfPoints(FCenter, refPoint), ToAArc(), p1, p2, eps), p1, p2);
}

void TArc::GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    TVec2 p1, p2;
    AppendFound(points, AArcTangentPoints(ToAArc(), refPoint, p1, p2, eps), p1, p2);
}

void TArc::GetMidVertex(TPoint2DArray& points)
{
    // Half of the signed sweep gives the middle for both directions.
    points.push_back(PointAt(FStartAngle + FSweepAngle / 2));
}

void TArc::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    ExtendVertexToEx(startPoint, ToPoint, true);
}

double TArc::MinDist(TEntity* entity)
{
    TPoint2DArray points;
    if (CrossDot(entity, points, 0.05) > 0)
        return 0;
    double best = std::numeric_limits<double>::max();
    // Without a crossing the distance is an approximation over 12 chords. For radius 100 and sweep
    // 90 a chord departs from the arc by at most about 0.21.
    const TPoint2DArray mine = arcChordPoints(FCenter, FRadius, FStartAngle, FSweepAngle, 12);
    auto overChords = [&](const TASegment& other) {
        for (size_t i = 0; i + 1 < mine.size(); ++i)
            best = std::min(best, DistBetweenASegments(MakeASegment(mine[i], mine[i + 1]), other));
    };
    // Segments and arcs are measured here; other entities are asked in turn. Such a type must
    // handle arcs itself, or the two calls would pass the question back and forth without end.
    if (auto* s = dynamic_cast<TSegment*>(entity))
        overChords(MakeASegment(s->startPoint(), s->EndPoint()));
    else if (auto* a = dynamic_cast<TArc*>(entity)) {
        const TPoint2DArray theirs = arcChordPoints(a->FCenter, a->FRadius, a->FStartAngle, a->FSweepAngle, 12);
        for (size_t j = 0; j + 1 < theirs.size(); ++j)
            overChords(MakeASegment(theirs[j], theirs[j + 1]));
    } else if (entity)
        return entity->MinDist(this);
    return best;
}

// ---- own operations

void TArc::ExtendEnd(double oft)
{
    // oft is a length along the arc: 50 on a radius of 100 is about 28.65 degrees. A negative
    // value shortens the arc.
    const double a = geo::Div(oft, FRadius) * 180 / kPi;
    SetSweepAngle(FSweepAngle > 0 ? FSweepAngle + a : FSweepAngle - a);
}

void TArc::ExtendStart(double oft)
{
    const double a = geo::Div(oft, FRadius) * 180 / kPi;
    // The start moves back by the same angle that the sweep gains, so the end point stays in
    // place.
    if (FSweepAngle > 0) {
        SetStartAngle(FStartAngle - a);
        SetSweepAngle(FSweepAngle + a);
    } else {
        SetStartAngle(FStartAngle + a);
        SetSweepAngle(FSweepAngle - a);
    }
}

void TArc::ExtendEndToEx(const TVec2& p, bool around)
{
    const double a = PointsAngle(FCenter, p);
    if (FSweepAngle > 0) {
        // With start 300 and p at 20 degrees, the difference is -280. around adds a full turn and
        // gives 80, keeping the direction; without it the arc reverses and runs the other way.
        SetSweepAngle(a - FStartAngle);
        if (FSweepAngle < 0 && around)
            SetSweepAngle(FSweepAngle + 360);
    } else {
        SetSweepAngle(a - FStartAngle);
        if (FSweepAngle > 0 && around)
            SetSweepAngle(FSweepAngle - 360);
    }
}

void TArc::ExtendStartToEx(const TVec2& p, bool around)
{
    const bool wasAnti = FSweepAngle > 0;
    const double x = PointsAngle(FCenter, p);
    // Must come before SetStartAngle, since it needs the old start to hold the end in place. For
    // start 30, sweep 60 and x = 350 it gives -260, corrected below to 100, so the arc still ends
    // at 90 degrees.
    SetSweepAngle(FSweepAngle + (FStartAngle - x));
    SetStartAngle(x);
    if (wasAnti && FSweepAngle < 0 && around)
        SetSweepAngle(FSweepAngle + 360);
    else if (!wasAnti && FSweepAngle > 0 && around)
        SetSweepAngle(FSweepAngle - 360);
}

void TArc::ExtendVertexToEx(const TVec2& startPoint, const TVec2& ToPoint, bool around)
{
    // startPoint selects which end moves and must match it within 1e-5; if it matches neither,
    // nothing happens. Where both ends coincide, the start is taken.
    if (GetStartPoint().Equal(startPoint, 1e-5))
        ExtendStartToEx(ToPoint, around);
    else if (GetEndPoint().Equal(startPoint, 1e-5))
        ExtendEndToEx(ToPoint, around);
}

bool TArc::BreakByPoint(const TVec2& p, double eps, TArc*& arc1, TArc*& arc2)
{
    // A point at either end leaves nothing to split off; arc1 and arc2 keep their incoming values
    // on this return.
    if (p.Equal(GetStartPoint(), eps) || p.Equal(GetEndPoint(), eps))
        return false;
    arc1 = nullptr;
    arc2 = nullptr;
    if (!InDot(p, eps))
        return false;
    // Both pieces start as full copies, so they keep the other properties of this arc. On success
    // the caller owns them.
    arc1 = NewCopyOf(this);
    arc2 = NewCopyOf(this);
    // The unit vectors raise for a start point at the centre; the copies then
    // stay with the caller, as made.
    TVec2 na = GetStartPoint() - FCenter;
    na.Normalize();
    TVec2 nb = p - FCenter;
    nb.Normalize();
    const double val = TLinearAlgebra::AngleBetween(na, nb) * 180 / kPi;
    // Refuses a split that would leave a piece of 0.01 degrees or less, and frees the copies so
    // that none leaks.
    if (std::abs(std::abs(val) - std::abs(FSweepAngle)) <= 0.01 || std::abs(val) <= 0.01) {
        delete arc1;
        delete arc2;
        arc1 = nullptr;
        arc2 = nullptr;
        return false;
    }
    if (FSweepAngle > 0) {
        // Start 0 with sweep 90 broken at 30 degrees gives 0 with sweep 30 and 30 with sweep 60.
        const double d = val;
        arc1->SetSweepAngle(d);
        arc2->SetSweepAngle(arc2->FSweepAngle - d);
        arc2->SetStartAngle(arc2->FStartAngle + d);
    } else {
        // The arguments are swapped to measure along the clockwise direction. Start 90 with sweep
        // -90 broken at 60 degrees gives d = 30, so the pieces are 90 with sweep -30 and 60 with
        // sweep -60.
        const double d = TLinearAlgebra::AngleBetween(nb, na) * 180 / kPi;
        arc1->SetSweepAngle(-d);
        arc2->SetSweepAngle(arc2->FSweepAngle + d);
        arc2->SetStartAngle(arc2->FStartAngle - d);
    }
    return true;
}

int TArc::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    return EntityCrossDot(this, entity, points, eps);
}

double TArc::DoOverLen(TEntity* entity, double eps)
{
    return EntityOverLen(this, entity, eps);
}
