/*
 * Implements a straight line entity held as two end points, with a line weight that can give it
 * width. Its edits replace the end points, mostly through setters that also mark the entity
 * changed. When OutlineMode holds, the hit tests and DistenTo also work on two copies shifted
 * sideways by half the weight, which stand for the long edges. Splitting first finds a break point
 * on the line and then makes new segments from copies. Crossing points and overlap lengths are
 * left to shared functions that take a pair of entities.
 */
#include "Segment.h"

#include "FigureCross.h"
#include "FigureBase.h"
#include "StreamUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

KV_CLASS_IMPL(TSegment, TEntity) {}

// Global switch for DoDraw: whether a line cube also shows its centre line, drawn dashed.
bool DrawLineCubeCenter = true;

TSegment::TSegment() = default;

TSegment::TSegment(const TVec2& sp, const TVec2& ep) : TSegment()
{
    FStartPoint = sp;
    FEndPoint = ep;
}

// Marks the entity changed. Code that writes FStartPoint or FEndPoint directly, such as DoBackGrp
// or DoScale, does not get this mark from here.
void TSegment::SetStartPoint(const TVec2& v)
{
    FStartPoint = v;
    SetChanged(true);
}

void TSegment::SetEndPoint(const TVec2& v)
{
    FEndPoint = v;
    SetChanged(true);
}

bool TSegment::OutlineMode() const
{
    return IsOutlineMode(FIsLineCube, GetLineWeight());
}

// The caller owns the copy. The cast relies on Offset returning a TSegment for a TSegment.
std::unique_ptr<TSegment> TSegment::OffsetCopy(double oft)
{
    return std::unique_ptr<TSegment>(static_cast<TSegment*>(Offset(oft)));
}

// ---- packet operations

void TSegment::Clear()
{
    TEntity::Clear();
    SetStartPoint(TVec2());
    SetEndPoint(TVec2());
    FIsLineCube = false;
}

void TSegment::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* s = AssignSource<TSegment>(sou, this)) {
        FStartPoint = s->FStartPoint;
        FEndPoint = s->FEndPoint;
        FIsLineCube = s->FIsLineCube;
    }
}

// The stream holds the base data, then start, then end, and LoadFromStream must read in that same
// order. FIsLineCube is not written, so loading sets it to false; the XML form does keep it.
void TSegment::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    StreamWriteVec2(stream, FStartPoint);
    StreamWriteVec2(stream, FEndPoint);
}

void TSegment::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    StreamReadVec2(stream, FStartPoint);
    StreamReadVec2(stream, FEndPoint);
    FIsLineCube = false;
}

void TSegment::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    XMLWriteVec2Node(XMLNode, QStringLiteral("StartPoint"), FStartPoint);
    XMLWriteVec2Node(XMLNode, QStringLiteral("EndPoint"), FEndPoint);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsLineCube"), FIsLineCube);
}

void TSegment::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    XMLReadVec2Node(XMLNode, QStringLiteral("StartPoint"), FStartPoint);
    XMLReadVec2Node(XMLNode, QStringLiteral("EndPoint"), FEndPoint);
    FIsLineCube = ReadXMLBoolean(XMLNode, QStringLiteral("IsLineCube"));
}

// ---- geometry

void TSegment::CheckRange(TARect& r)
{
    if (IsThinWeight(GetLineWeight())) {
        ARectIncludePoint(r, FStartPoint);
        ARectIncludePoint(r, FEndPoint);
        return;
    }
    // A wide line covers a rectangle with flat ends, so its four corners are included: (0, 0) to
    // (10, 0) with weight 2 spans Y from -1 to 1 and X from 0 to 10.
    TVec2 u = FEndPoint - FStartPoint;
    TLinearAlgebra::Normalize(u);
    const TVec2 n = u.Roate(-90);
    const double h = GetLineWeight() / 2;
    ARectIncludePoint(r, FStartPoint + n * h);
    ARectIncludePoint(r, FEndPoint + n * h);
    ARectIncludePoint(r, FStartPoint - n * h);
    ARectIncludePoint(r, FEndPoint - n * h);
}

void TSegment::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FStartPoint = TranslatePoint(FStartPoint, newOrig);
    FEndPoint = TranslatePoint(FEndPoint, newOrig);
}

void TSegment::DoMove(const TVec2& v)
{
    SetStartPoint(MovePoint(FStartPoint, v));
    SetEndPoint(MovePoint(FEndPoint, v));
}

void TSegment::DoRotate(const TVec2& center, double angle)
{
    SetStartPoint(RotatePoint(FStartPoint, center, angle));
    SetEndPoint(RotatePoint(FEndPoint, center, angle));
}

void TSegment::DoBackGrp()
{
    std::swap(FStartPoint, FEndPoint);
}

void TSegment::DoMirror(const TALine& l)
{
    SetStartPoint(MirrorPoint(FStartPoint, l));
    SetEndPoint(MirrorPoint(FEndPoint, l));
}

void TSegment::DoOffset(double oft)
{
    // The normal is worked out before either end moves, so both ends shift by the same vector and
    // length and direction stay as they were. A negative oft goes to the other side.
    TVec2 u = FEndPoint - FStartPoint;
    TLinearAlgebra::Normalize(u);
    const TVec2 n = u.Roate(-90);
    SetStartPoint(FStartPoint + n * oft);
    SetEndPoint(FEndPoint + n * oft);
}

// Merges another segment on the same line into this one, which keeps its direction; the other is
// not changed. Its ends are projected onto this direction as f and g. For (0, 0) to (10, 0) and
// (15, 0) to (8, 0), f is 15 and g is 8, so lo = 8 lies within 10 and the end moves to (15, 0).
bool TSegment::DoUnion(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TSegment*>(entity);
    if (!o)
        return false;
    if (!SegmentsSameLine(FStartPoint, FEndPoint, o->FStartPoint, o->FEndPoint, UnionDirEps, eps))
        return false;
    TVec2 u = FEndPoint - FStartPoint;
    const double c = u.Length();
    TLinearAlgebra::Normalize(u);
    const double f = TLinearAlgebra::Dot(u, o->FStartPoint - FStartPoint);
    const double g = TLinearAlgebra::Dot(u, o->FEndPoint - FStartPoint);
    const double lo = std::min(f, g);
    const double hi = std::max(f, g);
    // A gap of up to eps still counts as touching. Written as a negation, the test also refuses
    // NaN values.
    if (!(lo <= c + eps && hi >= -eps))
        return false;
    const TVec2 oLow = g > f ? o->FStartPoint : o->FEndPoint;
    const TVec2 oHigh = g > f ? o->FEndPoint : o->FStartPoint;
    // If the other segment lies wholly within this one, neither end moves and the result is still
    // true.
    if (lo < 0)
        SetStartPoint(oLow);
    if (hi > c)
        SetEndPoint(oHigh);
    return true;
}

void TSegment::DoDraw(ILogicalCanvas& canvas)
{
    const int32_t id = GetDrawID();
    const TVec2& s = FStartPoint;
    const TVec2& e = FEndPoint;
    const double w = GetLineWeight();
    // Thin lines take their pattern from LineType alone, while wide ones further down need FIsDash
    // as well.
    if (IsThinWeight(w)) {
        if (!LineType())
            canvas.DrawLine(id, s.X, s.Y, e.X, e.Y, FColor, FIsDash);
        else
            canvas.DrawLinePattern(id, s.X, s.Y, e.X, e.Y, FColor, LineType());
        return;
    }
    if (FIsLineCube) {
        TVec2 d = e - s;
        const TVec2 n = d.Normalize().Roate(90);
        const double h = w / 2;
        const TVec2 A = s + n * h, B = s - n * h, C = e + n * h, D = e - n * h;
        if (DrawLineCubeCenter)
            canvas.DrawLine(id, s.X, s.Y, e.X, e.Y, FColor, true);
        // The order A, B, D, C walks round the rectangle; A, B, C, D would draw a diagonal.
        canvas.DrawLine(id, A.X, A.Y, B.X, B.Y, FColor, false);
        canvas.DrawLine(id, B.X, B.Y, D.X, D.Y, FColor, false);
        canvas.DrawLine(id, D.X, D.Y, C.X, C.Y, FColor, false);
        canvas.DrawLine(id, C.X, C.Y, A.X, A.Y, FColor, false);
        return;
    }
    if (FIsDash && LineType())
        canvas.DrawWLinePattern(id, s.X, s.Y, e.X, e.Y, w, FColor, LineType());
    else
        canvas.DrawWLine(id, s.X, s.Y, e.X, e.Y, w, FColor);
}

bool TSegment::IsOverCrossBox(const TARect& r)
{
    return ASegmentCrossARect(MakeASegment(FStartPoint, FEndPoint), r);
}

// Scales about the origin and leaves the line weight alone.
void TSegment::DoScale(double rate)
{
    FStartPoint = FStartPoint * rate;
    FEndPoint = FEndPoint * rate;
}

// Works in two steps: closeness to the body, or in outline mode to the axis or a long edge, and
// then a check that the point does not lie past the ends.
bool TSegment::InDot(const TVec2& v, double eps)
{
    const TASegment seg = MakeASegment(FStartPoint, FEndPoint);
    bool on;
    if (!OutlineMode())
        on = PointOnASegment(v, seg, eps + GetLineWeight() / 2);
    else {
        on = PointOnASegment(v, seg, eps);
        if (!on) {
            auto a = OffsetCopy(GetLineWeight() / 2);
            on = PointOnASegment(v, MakeASegment(a->FStartPoint, a->FEndPoint), eps);
        }
        if (!on) {
            auto b = OffsetCopy(-GetLineWeight() / 2);
            on = PointOnASegment(v, MakeASegment(b->FStartPoint, b->FEndPoint), eps);
        }
    }
    if (!on)
        return false;
    // With both ends in one place there is no usable direction to project on, so closeness to an
    // end decides.
    if (FStartPoint.Equal(FEndPoint, eps))
        return v.Equal(FStartPoint, eps) || v.Equal(FEndPoint, eps);
    TVec2 u = FEndPoint - FStartPoint;
    u.Normalize();
    // Position along the segment. Half the weight in the tolerance above could admit points beyond
    // the ends: with weight 10 and eps 0.1, a point 3 before the start is within 5.1 of it, but t
    // = -3 rejects it here. The 1e-5 terms keep the ends themselves in when eps is tiny.
    const double t = TLinearAlgebra::Dot(v - FStartPoint, u);
    const double L = AixeLen();
    return (t >= -eps || std::abs(t) <= 1e-5) && (t <= L + eps || std::abs(t - L) <= 1e-5);
}

// Stricter than InDot: a line not in outline mode is hit on its axis without regard to weight, and
// in outline mode the axis does not count, just the two long edges.
bool TSegment::AtGrp(const TVec2& v, double eps)
{
    if (!OutlineMode())
        return PointOnASegment(v, MakeASegment(FStartPoint, FEndPoint), eps);
    auto a = OffsetCopy(GetLineWeight() / 2);
    if (PointOnASegment(v, MakeASegment(a->FStartPoint, a->FEndPoint), eps))
        return true;
    auto b = OffsetCopy(-GetLineWeight() / 2);
    return PointOnASegment(v, MakeASegment(b->FStartPoint, b->FEndPoint), eps);
}

// Points on the line count as left. The cross product is the distance from the line times the
// segment's length, so the 1e-5 band narrows as the segment gets longer.
bool TSegment::AtLeft(const TVec2& v)
{
    const double c = TLinearAlgebra::Cross(FEndPoint - FStartPoint, v - FStartPoint);
    return c > 0 || std::abs(c) <= 1e-5;
}

double TSegment::DistenTo(const TVec2& v)
{
    const double d = DistToASegment(v, MakeASegment(FStartPoint, FEndPoint));
    if (!OutlineMode())
        return d;
    auto a = OffsetCopy(GetLineWeight() / 2);
    auto b = OffsetCopy(-GetLineWeight() / 2);
    return std::min({d, DistToASegment(v, MakeASegment(a->FStartPoint, a->FEndPoint)),
                     DistToASegment(v, MakeASegment(b->FStartPoint, b->FEndPoint))});
}

double TSegment::AixeLen()
{
    return (FEndPoint - FStartPoint).Length();
}

bool TSegment::CheckValid()
{
    return std::abs(FStartPoint.X - FEndPoint.X) > 1e-5 || std::abs(FStartPoint.Y - FEndPoint.Y) > 1e-5;
}

// A segment running the opposite way between the same ends counts as the same.
bool TSegment::SameWith(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TSegment*>(entity);
    if (!o)
        return false;
    const double e = eps / 1.4;
    auto eq = [e](const TVec2& a, const TVec2& b) { return TLinearAlgebra::Equal(a, b, e); };
    return (eq(FStartPoint, o->FStartPoint) && eq(FEndPoint, o->FEndPoint)) ||
           (eq(FEndPoint, o->FStartPoint) && eq(FStartPoint, o->FEndPoint));
}

void TSegment::GetVertex(TPoint2DArray& points)
{
    points.push_back(FStartPoint);
    points.push_back(FEndPoint);
}

void TSegment::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps)
{
    const TVec2 f = ProjectToALine(refPoint, ALineOfPoints(FStartPoint, FEndPoint));
    if (InDot(f, eps))
        points.push_back(f);
}

void TSegment::GetMidVertex(TPoint2DArray& points)
{
    points.push_back((FStartPoint + FEndPoint) * 0.5);
}

// startPoint picks the end to extend, with the start tried first; if it matches neither, nothing
// happens.
void TSegment::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    if (FStartPoint.Equal(startPoint, 1e-5))
        ExtendStartTo(ToPoint);
    else if (FEndPoint.Equal(startPoint, 1e-5))
        ExtendEndTo(ToPoint);
}

double TSegment::MinDist(TEntity* entity)
{
    TPoint2DArray points;
    if (CrossDot(entity, points, 0.05) > 0)
        return 0;
    if (auto* o = dynamic_cast<TSegment*>(entity))
        return DistBetweenASegments(MakeASegment(FStartPoint, FEndPoint), MakeASegment(o->FStartPoint, o->FEndPoint));
    // Other kinds of entity do the work themselves, so their MinDist must handle a TSegment
    // without passing it back, or the calls would not end.
    return entity ? entity->MinDist(this) : std::numeric_limits<double>::max();
}

// ---- own operations

void TSegment::ExtendStart(double oft)
{
    TVec2 u = FEndPoint - FStartPoint;
    TLinearAlgebra::Normalize(u);
    SetStartPoint(FStartPoint - u * oft);
}

void TSegment::ExtendEnd(double oft)
{
    TVec2 u = FEndPoint - FStartPoint;
    TLinearAlgebra::Normalize(u);
    SetEndPoint(FEndPoint + u * oft);
}

double TSegment::VectAngle() const
{
    return PointsAngle(FStartPoint, FEndPoint);
}

// Finds where p would break the segment. q is the projection of p, so the pieces stay on the
// original line, and it is written only on success.
bool TSegment::BreakPointOf(const TVec2& p, double eps, TVec2& q) const
{
    if (p.Equal(FStartPoint, eps) || p.Equal(FEndPoint, eps))
        return false;
    TVec2 u = FEndPoint - FStartPoint;
    u.Normalize();
    TVec2 w = p - FStartPoint;
    w.Normalize();
    // The sine of the angle at the start between p and the segment, so the sideways play grows
    // with distance: about 0.1 at 10 from the start, about 1 at 100.
    if (std::abs(TLinearAlgebra::Cross(w, u)) > 0.01)
        return false;
    const double t = TLinearAlgebra::Dot(p - FStartPoint, u);
    // Leaves more than 0.1 of length on either side of the break. This also drops points behind
    // the start, which pass the angle test.
    if (!(t > 0.1 && t < const_cast<TSegment*>(this)->AixeLen() - 0.1))
        return false;
    q = FStartPoint + u * t;
    return true;
}

bool TSegment::SplitAt(const TVec2& p, double eps, TSegment*& second)
{
    TVec2 q;
    if (!BreakPointOf(p, eps, q))
        return false;
    // The copy must be taken before this segment is shortened, as it supplies the far end of the
    // second piece. The caller owns second, which is not set on failure.
    std::unique_ptr<TSegment> b(NewCopyOf(this));
    b->SetStartPoint(q);
    SetEndPoint(q);
    second = b.release();
    return true;
}

// Unlike SplitAt, this leaves the segment itself as it is and hands the caller two new pieces to
// own.
bool TSegment::BreakByPoint(const TVec2& p, double eps, TSegment*& seg1, TSegment*& seg2)
{
    TVec2 q;
    if (!BreakPointOf(p, eps, q))
        return false;
    std::unique_ptr<TSegment> a(NewCopyOf(this));
    std::unique_ptr<TSegment> b(NewCopyOf(this));
    a->SetEndPoint(q);
    b->SetStartPoint(q);
    seg1 = a.release();
    seg2 = b.release();
    return true;
}

int TSegment::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    return EntityCrossDot(this, entity, points, eps);
}

double TSegment::DoOverLen(TEntity* entity, double eps)
{
    return EntityOverLen(this, entity, eps);
}
