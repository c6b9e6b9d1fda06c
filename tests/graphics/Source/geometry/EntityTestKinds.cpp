/*
 * Gives a straight segment, held as its two end points, the operations of an entity, and derives a
 * second kind from it that adds no behaviour. Geometry questions are answered by building a
 * temporary segment value from sp and ep for the shared geometry functions, while transforms map
 * both points in the same way. Copying, binary streaming and XML run the base class part first and
 * then the two points. RegisterTestKinds has to run before the kinds can be looked up by id or by
 * name.
 */
#include "EntityTestKinds.h"

#include "ClassManager.h"
#include "EntityRegistry.h"
#include "ObjManager.h"

KV_CLASS_IMPL(TTestSeg, TEntity) {}
KV_CLASS_IMPL(TTestSegChild, TTestSeg) {}

void TTestSeg::CheckRange(TARect& r)
{
    r.ExpandTo(sp);
    r.ExpandTo(ep);
}

int TTestSeg::DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps)
{
    // Counted before the type check, so a call with a foreign entity or without a crossing still
    // raises the counter.
    ++CrossCalls;
    auto* o = dynamic_cast<TTestSeg*>(entity);
    TVec2 p;
    if (!o || !ASegmentInterASegment(MakeASegment(sp, ep), MakeASegment(o->sp, o->ep), p, eps))
        return 0;
    points.push_back(p);
    return 1;
}

void TTestSeg::DoTranslateOriginalTo(const TVec2& o)
{
    sp = TranslatePoint(sp, o);
    ep = TranslatePoint(ep, o);
}

void TTestSeg::DoMove(const TVec2& v)
{
    sp = MovePoint(sp, v);
    ep = MovePoint(ep, v);
}

void TTestSeg::DoRotate(const TVec2& c, double a)
{
    sp = RotatePoint(sp, c, a);
    ep = RotatePoint(ep, c, a);
}

void TTestSeg::DoMirror(const TALine& l)
{
    sp = MirrorPoint(sp, l);
    ep = MirrorPoint(ep, l);
}

void TTestSeg::DoScale(double rate)
{
    sp = sp * rate;
    ep = ep * rate;
}

bool TTestSeg::DoUnion(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TTestSeg*>(entity);
    // Only the other's start is compared with this end: (0,0)-(1,0) joined with (1,0)-(2,0)
    // becomes (0,0)-(2,0), while (2,0)-(1,0) is refused. The other entity keeps its points.
    if (!o || !o->sp.Equal(ep, eps))
        return false;
    ep = o->ep;
    return true;
}

void TTestSeg::DoDraw(ILogicalCanvas& canvas)
{
    // A non-zero line type wins; the dash flag matters only when the type is zero.
    if (LineType())
        canvas.DrawLinePattern(GetDrawID(), sp.X, sp.Y, ep.X, ep.Y, Color(), LineType());
    else
        canvas.DrawLine(GetDrawID(), sp, ep, Color(), IsDash());
}

bool TTestSeg::IsOverCrossBox(const TARect& r)
{
    return ASegmentCrossARect(MakeASegment(sp, ep), r);
}

bool TTestSeg::DoCutLine(TEntity* entity, TObjList& CutLines, bool)
{
    ++CutCalls;
    // The copy is of the argument, uncut, and not of this segment.
    CutLines.Add(entity->NewCopy());
    return true;
}

bool TTestSeg::AtGrp(const TVec2& v, double eps)
{
    return DistenTo(v) <= eps;
}

double TTestSeg::DistenTo(const TVec2& v)
{
    return DistToASegment(v, MakeASegment(sp, ep));
}

void TTestSeg::GetVertex(TPoint2DArray& points)
{
    points.push_back(sp);
    points.push_back(ep);
}

double TTestSeg::MinDist(TEntity* entity)
{
    auto* o = dynamic_cast<TTestSeg*>(entity);
    return o ? DistBetweenASegments(MakeASegment(sp, ep), MakeASegment(o->sp, o->ep)) : TEntity::MinDist(entity);
}

void TTestSeg::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    // A source of another kind still goes through the base copy, but the points here stay as they
    // were.
    if (auto* o = dynamic_cast<TTestSeg*>(sou)) {
        sp = o->sp;
        ep = o->ep;
    }
}

void TTestSeg::SaveToStream(TStream& s)
{
    TEntity::SaveToStream(s);
    StreamWriteVec2(s, sp);
    StreamWriteVec2(s, ep);
}

void TTestSeg::LoadFromStream(TStream& s)
{
    TEntity::LoadFromStream(s);
    // The order must mirror SaveToStream; reading ep first would exchange the ends.
    StreamReadVec2(s, sp);
    StreamReadVec2(s, ep);
}

void TTestSeg::XMLEnCode(TXMLNode n)
{
    TEntity::XMLEnCode(n);
    WriteXMLFloat(n, QStringLiteral("X1"), sp.X);
    WriteXMLFloat(n, QStringLiteral("Y1"), sp.Y);
    WriteXMLFloat(n, QStringLiteral("X2"), ep.X);
    WriteXMLFloat(n, QStringLiteral("Y2"), ep.Y);
}

void TTestSeg::XMLDecode(TXMLNode n)
{
    TEntity::XMLDecode(n);
    sp.X = ReadXMLFloat(n, QStringLiteral("X1"));
    sp.Y = ReadXMLFloat(n, QStringLiteral("Y1"));
    ep.X = ReadXMLFloat(n, QStringLiteral("X2"));
    ep.Y = ReadXMLFloat(n, QStringLiteral("Y2"));
}

void RegisterTestKinds()
{
    RegisterEntityClasses();
    ObjManager().RegisterObj(TestSegStreamID, TTestSeg::StaticClass(), 0);
    ObjManager().RegisterObj(TestSegChildStreamID, TTestSegChild::StaticClass(), 0);
    ClassManager().RegisterClass(TTestSeg::StaticClass());
    ClassManager().RegisterClass(TTestSegChild::StaticClass());
}
