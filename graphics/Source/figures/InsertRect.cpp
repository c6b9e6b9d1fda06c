/*
 * Extends the general polygon with an insertion point and with a rectangle, and reads end and
 * middle points from line-like entities. TInsertPoly lets TPoly do each operation first and then
 * applies the matching step to its own point, so both must change together. TRect keeps no fields
 * for its size or angle: FormRect lays the sides in a fixed order, and the readers derive
 * everything from segment 0 and its successor. TEntityHelper calls itself on the inner entity of a
 * wrapper until it meets a segment or an arc.
 */
#include "InsertRect.h"

#include "Arc.h"
#include "EntityCollection.h"
#include "Segment.h"
#include "SysUtils.h"

#include <cmath>

KV_CLASS_IMPL(TInsertPoly, TPoly) {}
KV_CLASS_IMPL(TRect, TPoly) {}

// ---- TInsertPoly

void TInsertPoly::SaveToStream(TStream& stream)
{
    TPoly::SaveToStream(stream);
    StreamWriteVec2(stream, FInsertPoint);
}

void TInsertPoly::LoadFromStream(TStream& stream)
{
    // Must read in the order SaveToStream writes, or the polygon would consume the bytes of the
    // point.
    TPoly::LoadFromStream(stream);
    StreamReadVec2(stream, FInsertPoint);
}

void TInsertPoly::AssignFrom(TDataPacket* sou)
{
    TPoly::AssignFrom(sou);
    if (auto* p = dynamic_cast<TInsertPoly*>(sou))
        FInsertPoint = p->FInsertPoint;
}

void TInsertPoly::XMLEnCode(TXMLNode XMLNode)
{
    TPoly::XMLEnCode(XMLNode);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("InsertPoint"), FInsertPoint);
}

void TInsertPoly::XMLDecode(TXMLNode XMLNode)
{
    TPoly::XMLDecode(XMLNode);
    // The attribute name has to match the one in XMLEnCode, otherwise a saved point is not found
    // again.
    XMLReadVec2Attr(XMLNode, QStringLiteral("InsertPoint"), FInsertPoint);
}

void TInsertPoly::DoTranslateOriginalTo(const TVec2& newOrig)
{
    TPoly::DoTranslateOriginalTo(newOrig);
    FInsertPoint = TranslatePoint(FInsertPoint, newOrig);
}

void TInsertPoly::DoMove(const TVec2& v)
{
    TPoly::DoMove(v);
    FInsertPoint = MovePoint(FInsertPoint, v);
}

void TInsertPoly::DoRotate(const TVec2& center, double angle)
{
    TPoly::DoRotate(center, angle);
    FInsertPoint = RotatePoint(FInsertPoint, center, angle);
}

void TInsertPoly::DoMirror(const TALine& l)
{
    TPoly::DoMirror(l);
    FInsertPoint = MirrorPoint(FInsertPoint, l);
}

void TInsertPoly::DoScale(double rate)
{
    TPoly::DoScale(rate);
    // Scales about the origin: (4, 6) at rate 0.5 becomes (2, 3).
    FInsertPoint = TVec2(FInsertPoint.X * rate, FInsertPoint.Y * rate);
}

void TInsertPoly::GetCenter(TPoint2DArray& points)
{
    TPoly::GetCenter(points);
    points.push_back(FInsertPoint);
}

// ---- TRect

void TRect::FormRect(const TVec2& startPoint, const TVec2& AnglePoint, double Angle)
{
    Clear();
    const double a = Angle * M_PI / 180;
    const TVec2 dir(std::cos(a), std::sin(a));
    // Projection makes the corners square. From (0, 0) to (4, 3) at angle 0, c1 is (4, 3) dropped
    // onto the first side's line, giving (4, 0), and c3 is (0, 0) dropped onto the parallel
    // through (4, 3), giving (0, 3).
    const TVec2 c1 = ProjectToALine(AnglePoint, MakeALine(startPoint, dir));
    const TVec2 c3 = ProjectToALine(startPoint, MakeALine(AnglePoint, dir));
    // The order matters: Length reads side 0, Width side 1, and Angle the direction of side 0.
    Add(startPoint, c1, 0, false);
    Add(c1, AnglePoint, 0, false);
    Add(AnglePoint, c3, 0, false);
    Add(c3, startPoint, 0, false);
    SetChanged(true);
}

TVec2 TRect::startPoint() const
{
    return FVertexCnt == 4 ? FVertex[FSeg[0].StartId].Pos : TVec2();
}

TVec2 TRect::AnglePoint() const
{
    if (!FourSides())
        return TVec2();
    TSeg2D next;
    // The side following side 0 ends at the corner diagonal to the start.
    return FindNextSeg(FSeg[0].EndId, next) >= 0 ? FVertex[next.EndId].Pos : TVec2();
}

TVec2 TRect::InsertPoint() const
{
    // The middle of the diagonal: (0, 0) and (4, 3) give (2, 1.5).
    return FVertexCnt == 4 ? (startPoint() + AnglePoint()) / 2 : TVec2();
}

double TRect::Angle() const
{
    return FourSides() ? PointsAngle(FVertex[FSeg[0].StartId].Pos, FVertex[FSeg[0].EndId].Pos) : 0;
}

double TRect::Length() const
{
    return FourSides() ? LengthOf(0) : 0;
}

double TRect::Width() const
{
    return FourSides() ? LengthOf(1) : 0;
}

bool TRect::CheckValid()
{
    return std::abs(Width()) > 1e-5 && std::abs(Length()) > 1e-5;
}

bool TRect::SameWith(TEntity* entity, double)
{
    auto* r = dynamic_cast<TRect*>(entity);
    if (!r)
        return false;
    // Length and width are compared separately, so the same outline begun at a neighbouring
    // corner, 3 by 4 instead of 4 by 3, counts as different.
    return std::abs(r->Width() - Width()) <= 1e-5 && std::abs(r->Length() - Length()) <= 1e-5 &&
           std::abs(r->Angle() - Angle()) <= 1e-5 && r->InsertPoint().Equal(InsertPoint(), 1e-5);
}

void TRect::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    int id = VertexIndex(startPoint);
    if (id < 0)
        return;
    // two sides on from the moved corner starts the side at the opposite corner
    TSeg2D seg;
    // With corners A, B, C, D and A moved, the steps find AB, BC and CD; id stays at C in the last
    // one.
    for (int k = 0; k < 3; ++k) {
        if (FindNextSeg(id, seg) < 0)
            return;
        if (k < 2)
            id = seg.EndId;
    }
    // Copied because FormRect clears the vertices before it uses its arguments. Afterwards the
    // fixed corner c is the start point and ToPoint the one opposite.
    const TVec2 c = FVertex[seg.StartId].Pos;
    const TVec2 d = FVertex[seg.EndId].Pos;
    FormRect(c, ToPoint, PointsAngle(c, d));
}

void TRect::GetCenter(TPoint2DArray& points)
{
    TPoly::GetCenter(points);
    points.push_back(InsertPoint());
}

// ---- TEntityHelper

namespace {

[[noreturn]] void unsupported(const char* func, TEntity* entity)
{
    // A null entity also ends here, since each dynamic_cast of null gives null, and is reported
    // with an empty class name.
    throw Exception(QString::fromLatin1(func) + QStringLiteral(" 不支持类型:") +
                    (entity ? entity->ClassName() : QString()));
}

}  // namespace

TVec2 TEntityHelper::GetEntityStartPoint(TEntity* Entity)
{
    if (auto* s = dynamic_cast<TSegment*>(Entity))
        return s->startPoint();
    if (auto* a = dynamic_cast<TArc*>(Entity))
        return a->GetStartPoint();
    // A wrapper without an inner entity falls through to the exception.
    if (auto* d = dynamic_cast<TDynEntity*>(Entity); d && d->InnerEntity())
        return GetEntityStartPoint(d->InnerEntity());
    unsupported("GetEntityStartPoint", Entity);
}

TVec2 TEntityHelper::GetEntityEndPoint(TEntity* Entity)
{
    if (auto* s = dynamic_cast<TSegment*>(Entity))
        return s->EndPoint();
    if (auto* a = dynamic_cast<TArc*>(Entity))
        return a->GetEndPoint();
    if (auto* d = dynamic_cast<TDynEntity*>(Entity); d && d->InnerEntity())
        return GetEntityEndPoint(d->InnerEntity());
    unsupported("GetEntityEndPoint", Entity);
}

TVec2 TEntityHelper::GetEntityMidPoint(TEntity* Entity)
{
    if (auto* s = dynamic_cast<TSegment*>(Entity))
        return (s->startPoint() + s->EndPoint()) / 2;
    // Turning the start radius by half the sweep stays on the curve; for a half circle the middle
    // of the chord would be the centre instead.
    if (auto* a = dynamic_cast<TArc*>(Entity))
        return a->center() + TLinearAlgebra::Rotate(a->GetStartPoint() - a->center(), a->SweepAngle() / 2);
    if (auto* d = dynamic_cast<TDynEntity*>(Entity); d && d->InnerEntity())
        return GetEntityMidPoint(d->InnerEntity());
    unsupported("GetEntityMidPoint", Entity);
}
