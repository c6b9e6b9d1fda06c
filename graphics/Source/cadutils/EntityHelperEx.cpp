/*
 * Finds the real class of a drawing entity at run time and uses it to answer for, edit, measure,
 * convert or draw that entity. The kind tests, getters and line edits unwrap TDynEntity through
 * Look and then try casts, so an edit lands on the wrapped entity and not on the wrapper. The
 * distance overloads call one another: the TEntity pair picks an overload by class, and the
 * polyline overloads hand their pieces back to it. The conversions return new objects that the
 * caller owns, and the arrow drawing hands the canvas its former layer value when done. Nothing is
 * kept between calls.
 */
#include "EntityHelperEx.h"

#include "BasicFigures.h"
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "FigureManager.h"

#include <cmath>
#include <memory>

namespace {

// Unwraps nested wrappers down to the innermost entity. A wrapper with nothing inside is returned
// itself, so the callers' casts then treat it as an unknown kind; null comes back as null, because
// dynamic_cast of null ends the loop.
TEntity* Look(TEntity* e)
{
    while (auto* d = dynamic_cast<TDynEntity*>(e)) {
        if (!d->InnerEntity())
            break;
        e = d->InnerEntity();
    }
    return e;
}

// Null gives an empty name, so Unsupported can report a missing entity without calling into it.
QString NameOf(TEntity* e) { return e ? e->ClassName() : QString(); }

// Being noreturn, it can stand as the last statement of a function that returns a value.
[[noreturn]] void Unsupported(const QString& prefix, TEntity* e) { throw Exception(prefix + NameOf(e)); }

TPolyLine* AsPolyLine(TEntity* e) { return dynamic_cast<TPolyLine*>(e); }

// Lengthens a segment or an arc piece; other kinds stay as they are.
void ExtendPieceStart(TEntity* e, double d)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->ExtendStart(d);
    else if (auto* a = dynamic_cast<TArc*>(e))
        a->ExtendStart(d);
}

void ExtendPieceEnd(TEntity* e, double d)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->ExtendEnd(d);
    else if (auto* a = dynamic_cast<TArc*>(e))
        a->ExtendEnd(d);
}

}  // namespace

// ---- kinds

bool TEntityHelperEx::IsLine(TEntity* entity)
{
    // Null, or an empty wrapper, is no line: the casts all fail and the answer is false.
    TEntity* e = Look(entity);
    return dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e) || AsPolyLine(e);
}

bool TEntityHelperEx::IsText(TEntity* entity)
{
    TEntity* e = Look(entity);
    return dynamic_cast<TText*>(e) || dynamic_cast<TMText*>(e);
}

bool TEntityHelperEx::IsDot(TEntity* entity)
{
    TEntity* e = Look(entity);
    return dynamic_cast<TPointFigure*>(e) || dynamic_cast<TInsertPoly*>(e);
}

// ---- points

TVec2 TEntityHelperEx::GetEntityStartPoint(TEntity* entity)
{
    // the common kinds first, by their own class
    if (auto* s = ExactlyAs<TSegment>(entity))
        return s->startPoint();
    // ExactlyAs runs before Look, so a plain segment or arc is answered without the chain of
    // casts; FindEndDot and BreakEach ask this for one candidate after another.
    if (auto* a = ExactlyAs<TArc>(entity))
        return a->GetStartPoint();
    TEntity* e = Look(entity);
    if (auto* pl = AsPolyLine(e))
        return pl->StartPoint();
    // A TSolid has end points here although IsLine says false for it, so IsLine is not the test
    // for whether this call will throw.
    if (dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e) || dynamic_cast<TSolid*>(e))
        return TPolyLine::PieceStartPoint(e);
    Unsupported(QStringLiteral("不支持类型"), e);
}

TVec2 TEntityHelperEx::GetEntityEndPoint(TEntity* entity)
{
    if (auto* s = ExactlyAs<TSegment>(entity))
        return s->EndPoint();
    if (auto* a = ExactlyAs<TArc>(entity))
        return a->GetEndPoint();
    TEntity* e = Look(entity);
    if (auto* pl = AsPolyLine(e))
        return pl->EndPoint();
    if (dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e) || dynamic_cast<TSolid*>(e))
        return TPolyLine::PieceEndPoint(e);
    Unsupported(QStringLiteral("不支持类型: "), e);
}

// Measures along the curve by splitting a copy of the course at p and taking the length of one
// part. For a quarter arc of radius 100 (length about 157) split a third of the way along, it
// gives about 52 from the start and 105 from the end. When BreakByPoint does not split the arc at
// p, with its tolerance of 10, the result is 0.
static double LenAlongArc(TArc* a, const TVec2& p, bool fromStart)
{
    TArc* a1 = nullptr;
    TArc* a2 = nullptr;
    if (!a->BreakByPoint(p, 10, a1, a2))
        return 0;
    // The two parts are new arcs that belong to this function; the holders free both, though only
    // one is measured.
    std::unique_ptr<TArc> k1(a1), k2(a2);
    return fromStart ? k1->AixeLen() : k2->AixeLen();
}

double TEntityHelperEx::LenToLineStart(TEntity* entity, const TVec2& p)
{
    TEntity* e = Look(entity);
    // For a segment this is the straight distance from its start to p, wherever p lies; p is not
    // projected onto the segment.
    if (auto* s = dynamic_cast<TSegment*>(e))
        return TLinearAlgebra::DistBetween(s->startPoint(), p);
    if (auto* a = dynamic_cast<TArc*>(e))
        return LenAlongArc(a, p, true);
    throw Exception(QStringLiteral("不支持类型"));
}

double TEntityHelperEx::LenToLineEnd(TEntity* entity, const TVec2& p)
{
    TEntity* e = Look(entity);
    if (auto* s = dynamic_cast<TSegment*>(e))
        return TLinearAlgebra::DistBetween(s->EndPoint(), p);
    if (auto* a = dynamic_cast<TArc*>(e))
        return LenAlongArc(a, p, false);
    throw Exception(QStringLiteral("不支持类型"));
}

// ---- texts and points

QString TEntityHelperEx::GetEntityText(TEntity* entity)
{
    TEntity* e = Look(entity);
    if (auto* t = dynamic_cast<TText*>(e))
        return t->Text();
    if (auto* mt = dynamic_cast<TMText*>(e))
        return mt->Text();
    Unsupported(QStringLiteral("GetEntityText 不支持类型: "), e);
}

TVec2 TEntityHelperEx::GetTextVector(TEntity* entity)
{
    TEntity* e = Look(entity);
    if (auto* t = dynamic_cast<TText*>(e))
        return t->Vector();
    // A TMText holds an angle instead of a vector, so (0, 1) is turned by it: rotation 0 gives (0,
    // 1).
    if (auto* mt = dynamic_cast<TMText*>(e))
        return TLinearAlgebra::Rotate(TVec2(0, 1), mt->Rotation());
    Unsupported(QStringLiteral("GetEntityText 不支持类型: "), e);
}

TVec2 TEntityHelperEx::GetInsertDot(TEntity* entity)
{
    TEntity* e = Look(entity);
    if (auto* p = dynamic_cast<TPointFigure*>(e))
        return p->Point();
    if (auto* ip = dynamic_cast<TInsertPoly*>(e))
        return ip->InsertPoint();
    throw Exception(QStringLiteral("不支持类型"));
}

TARect TEntityHelperEx::GetBoradRect(TEntity* entity)
{
    TEntity* e = Look(entity);
    if (dynamic_cast<TPoly*>(e) || dynamic_cast<TEntityCollectionBase*>(e))
        return e->Range();
    throw Exception(QStringLiteral("不支持类型"));
}

double TEntityHelperEx::GetLineWeight(TEntity* entity)
{
    TEntity* e = Look(entity);
    // A collection answers with the weight of its first child alone, even when the others differ.
    // That child is asked directly, without Look and without going into its own children.
    if (auto* c = dynamic_cast<TEntityCollectionBase*>(e); c && c->GetEntityCount() > 0)
        return c->GetEntity(0)->LineWeight();
    // segments, arcs, a childless collection and every other kind: its own
    return e->LineWeight();
}

// ---- editing

void TEntityHelperEx::ExtendedLineStart(TEntity* entity, const TVec2& p)
{
    // The inner entity is changed in place. A polyline is told which vertex to move by that
    // vertex's present position, so the start point is read before the move.
    TEntity* e = Look(entity);
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->ExtendStartTo(p);
    else if (auto* a = dynamic_cast<TArc*>(e))
        a->ExtendStartTo(p);
    else if (auto* pl = AsPolyLine(e))
        pl->ExtendVertexTo(GetEntityStartPoint(pl), p);
    else
        throw ENotSupportException(QStringLiteral("不支持类型"));
}

void TEntityHelperEx::ExtendedLineEnd(TEntity* entity, const TVec2& p)
{
    TEntity* e = Look(entity);
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->ExtendEndTo(p);
    else if (auto* a = dynamic_cast<TArc*>(e))
        a->ExtendEndTo(p);
    else if (auto* pl = AsPolyLine(e))
        pl->ExtendVertexTo(GetEntityEndPoint(pl), p);
    else
        throw ENotSupportException(QStringLiteral("不支持类型"));
}

// Lengthens both ends by d; d of 0 or less means as far as is useful: 1e8 for a segment, a full
// circle for an arc. Unlike ExtendedLineStart and ExtendedLineEnd, it leaves other kinds and an
// empty polyline as they are, without an exception.
void TEntityHelperEx::ExtendedLine(TEntity* entity, double d)
{
    constexpr double Far = 1e8;
    TEntity* e = Look(entity);
    if (auto* s = dynamic_cast<TSegment*>(e)) {
        const double by = d <= 0 ? Far : d;
        s->ExtendStart(by);
        s->ExtendEnd(by);
    } else if (auto* a = dynamic_cast<TArc*>(e)) {
        if (d <= 0) {
            a->SetSweepAngle(360);
        } else {
            a->ExtendStart(d);
            a->ExtendEnd(d);
        }
    } else if (auto* pl = AsPolyLine(e); pl && pl->GetEntityCount() > 0) {
        const double by = d <= 0 ? Far : d;
        // Only the outer ends of the chain grow: the start of the first piece and the end of the
        // last. With a single piece both calls act on the same entity.
        ExtendPieceStart(pl->GetEntity(0), by);
        TEntity* last = pl->GetEntity(pl->GetEntityCount() - 1);
        // an arc lengthened by the far distance would wind round many times
        if (dynamic_cast<TSegment*>(last) || (dynamic_cast<TArc*>(last) && by < 1e6))
            ExtendPieceEnd(last, by);
        // The pieces were changed directly, behind the polyline's back, so it has to be marked by
        // hand.
        pl->SetChanged(true);
    }
}

// ---- distances between parallel lines

bool TEntityHelperEx::DistenBetween(TSegment* line1, TSegment* line2, double& dist, double direps)
{
    const TVec2 a = line1->startPoint(), b = line1->EndPoint();
    const TVec2 c = line2->startPoint(), d = line2->EndPoint();
    TVec2 u1 = b - a, u2 = d - c;
    TLinearAlgebra::Normalize(u1);
    TLinearAlgebra::Normalize(u2);
    // The cross product of two unit vectors is the sine of the angle between them, so direps is a
    // sine: 0.01 lets through about 0.57 degrees. Through the absolute value, lines running in
    // opposite directions count as parallel too.
    if (std::abs(TLinearAlgebra::Cross(u1, u2)) > direps)
        return false;
    const TVec2 line[2] = {a, b};
    // A first segment without length gives no line to measure from, so its start point is used
    // instead.
    const bool degenerate = TLinearAlgebra::LengthOf(b - a) <= 1e-12;
    const double dc = degenerate ? TLinearAlgebra::DistBetween(a, c) : TLinearAlgebra::PointToLine(c, line);
    const double dd = degenerate ? TLinearAlgebra::DistBetween(a, d) : TLinearAlgebra::PointToLine(d, line);
    dist = std::min(dc, dd);
    // A distance of 1e9 or more counts as no match, yet dist has been written by then; callers may
    // use dist only when the result is true.
    return dist < 1e9;
}

bool TEntityHelperEx::DistenBetween(TArc* line1, TArc* line2, double& dist, double arceps)
{
    const TVec2 c1 = line1->center(), c2 = line2->center();
    // Arcs are parallel when their centers agree within arceps on each axis; the gap is then the
    // difference of the radii. The angles are not compared, so two arcs on opposite sides of the
    // circle match as well.
    if (std::abs(c1.X - c2.X) > arceps || std::abs(c1.Y - c2.Y) > arceps)
        return false;
    dist = std::abs(line1->Radius() - line2->Radius());
    return true;
}

bool TEntityHelperEx::DistenBetween(TPolyLine* line1, TPolyLine* line2, double& dist, double direps,
                                    double arceps)
{
    // The first piece of line2 that finds a partner decides, so dist is that pair's distance and
    // not the smallest over all pairs. A segment piece goes to the dispatcher, which calls the
    // segment and polyline overload, and that walks the pieces of line1 in turn.
    for (int i = 0; i < line2->GetEntityCount(); ++i)
        if (DistenBetween(static_cast<TEntity*>(line1), line2->GetEntity(i), dist, direps, arceps))
            return true;
    return false;
}

bool TEntityHelperEx::DistenBetween(TSegment* line1, TPolyLine* line2, double& dist, double direps)
{
    // An arc piece against the segment yields false in the dispatcher, so the arceps of 0 handed
    // on is not used for it.
    for (int i = 0; i < line2->GetEntityCount(); ++i)
        if (DistenBetween(static_cast<TEntity*>(line1), line2->GetEntity(i), dist, direps, 0))
            return true;
    return false;
}

bool TEntityHelperEx::DistenBetween(TArc* line1, TPolyLine* line2, double& dist, double arceps)
{
    // The same walk for an arc: segment pieces yield false, so direps can be 0.
    for (int i = 0; i < line2->GetEntityCount(); ++i)
        if (DistenBetween(static_cast<TEntity*>(line1), line2->GetEntity(i), dist, 0, arceps))
            return true;
    return false;
}

// Picks the overload for the pair by class. Both entities must be set, since typeid of a null
// object throws std::bad_typeid. Two of the same unlisted class raise an exception, while a mixed
// pair without a rule is only answered false.
bool TEntityHelperEx::DistenBetween(TEntity* line1, TEntity* line2, double& dist, double direps, double arceps)
{
    if (typeid(*line1) == typeid(*line2)) {
        if (typeid(*line1) == typeid(TSegment))
            return DistenBetween(static_cast<TSegment*>(line1), static_cast<TSegment*>(line2), dist, direps);
        if (typeid(*line1) == typeid(TArc))
            return DistenBetween(static_cast<TArc*>(line1), static_cast<TArc*>(line2), dist, arceps);
        if (auto* p1 = AsPolyLine(line1))
            return DistenBetween(p1, static_cast<TPolyLine*>(line2), dist, direps, arceps);
        // Two wrappers are opened together and compared again by what they hold; if either is
        // empty, the pair falls through to the exception.
        auto* d1 = dynamic_cast<TDynEntity*>(line1);
        auto* d2 = dynamic_cast<TDynEntity*>(line2);
        if (d1 && d2 && d1->InnerEntity() && d2->InnerEntity())
            return DistenBetween(d1->InnerEntity(), d2->InnerEntity(), dist, direps, arceps);
        throw Exception(QStringLiteral("不支持类型"));
    }
    TPolyLine* pl1 = AsPolyLine(line1);
    TPolyLine* pl2 = AsPolyLine(line2);
    if (auto* s = dynamic_cast<TSegment*>(line1); s && pl2)
        return DistenBetween(s, pl2, dist, direps);
    if (auto* s = dynamic_cast<TSegment*>(line2); s && pl1)
        return DistenBetween(s, pl1, dist, direps);
    if (auto* a = dynamic_cast<TArc*>(line1); a && pl2)
        return DistenBetween(a, pl2, dist, arceps);
    if (auto* a = dynamic_cast<TArc*>(line2); a && pl1)
        return DistenBetween(a, pl1, dist, arceps);
    // One wrapper is opened per call and the pair dispatched again, so nested wrappers come off
    // layer by layer. Opening the second entity swaps the two.
    if (auto* d1 = dynamic_cast<TDynEntity*>(line1); d1 && d1->InnerEntity())
        return DistenBetween(d1->InnerEntity(), line2, dist, direps, arceps);
    if (auto* d2 = dynamic_cast<TDynEntity*>(line2); d2 && d2->InnerEntity())
        return DistenBetween(d2->InnerEntity(), line1, dist, direps, arceps);
    // a segment against an arc, and other unlisted pairs, are not parallel lines
    return false;
}

// ---- conversions

TPolyLine* TEntityHelperEx::CreatePloyLine(TPoly* poly, double Width)
{
    auto pl = std::make_unique<TPolyLine>();
    const int n = poly->SegCnt();
    // A polygon without segments gives an empty polyline, not null.
    if (n == 0)
        return pl.release();
    // Follows the links between segments, starting at segment 0, instead of their storage order.
    // The count n ends the walk on a closed outline: a square takes 4 pieces and 3 lookups,
    // without going round to segment 0 again.
    TSeg2D seg = poly->GetSeg(0);
    for (int k = 0; k < n; ++k) {
        TEntity* piece = poly->CreateSegEntity(seg);
        piece->SetLineWeight(Width);
        pl->AddEntity(piece);
        if (k + 1 < n && poly->FindNextSeg(seg.EndId, seg) < 0)
            break;  // the chain is broken: the pieces so far
    }
    return pl.release();
}

TPoly* TEntityHelperEx::CreatePloy(TPolyLine* poly)
{
    auto result = std::make_unique<TPoly>();
    const int n = poly->GetEntityCount();
    // The result has one weight, taken from the first piece; differing weights of later pieces are
    // lost.
    if (n > 0)
        result->SetLineWeight(poly->GetEntity(0)->LineWeight());
    // Closes small gaps between neighbours before copying. This moves the ends of the pieces in
    // the polyline passed in, so the source may be changed by the conversion.
    for (int i = 0; i < n; ++i) {
        TEntity* a = poly->GetEntity(i);
        // The modulo pairs the last piece with the first, so the closing corner is treated like
        // the others.
        TEntity* b = poly->GetEntity((i + 1) % n);
        const TVec2 end = GetEntityEndPoint(a), start = GetEntityStartPoint(b);
        if (std::abs(end.X - start.X) <= 1e-5 && std::abs(end.Y - start.Y) <= 1e-5)
            continue;
        TPoint2DArray cross;
        // A corner is mended only when there is one crossing and it lies within 1 of both ends.
        // With ends at (10, 0) and (10.5, 0.5) and a crossing at (10.5, 0), both ends move to
        // (10.5, 0). A wider gap stays open.
        if (a->CrossDot(b, cross, 1) == 1 && TLinearAlgebra::Equal(cross[0], end, 1) && TLinearAlgebra::Equal(cross[0], start, 1)) {
            ExtendedLineEnd(a, cross[0]);
            ExtendedLineStart(b, cross[0]);
        }
    }
    for (int i = 0; i < n; ++i) {
        TEntity* piece = poly->GetEntity(i);
        if (auto* s = dynamic_cast<TSegment*>(piece))
            result->Add(s->startPoint(), s->EndPoint(), 0, false);
        else if (auto* a = dynamic_cast<TArc*>(piece))
            result->Add(a->GetStartPoint(), a->center(), a->SweepAngle(), 0);
    }
    return result.release();
}

// ---- arrows

void TEntityHelperEx::DrawArray(int32_t DrawId, const TVec2& p1, const TVec2& p2, ILogicalCanvas& Canvas,
                                TByteColor cl, int32_t deep, double size)
{
    // Points within 1 of each other give no usable direction, so nothing is drawn.
    if (TLinearAlgebra::Equal(p1, p2, 1))
        return;
    const int32_t saved = Canvas.GetLayerID();
    const TVec2 d = p2 - p1;
    // The shaft covers the middle 60 percent: from (0, 0) to (1000, 0) it runs from x = 200 to x =
    // 800.
    const TVec2 a = p1 + d * 0.2;
    const TVec2 b = p2 - d * 0.2;
    Canvas.DrawLine(DrawId, a, b, cl, false);
    TVec2 u = d;
    TLinearAlgebra::Normalize(u);
    // The barbs start 100 * size / 30 behind the tip and size to either side. At size 30 and a tip
    // at (800, 0) they come from (700, 30) and (700, -30). The head does not shrink with the
    // shaft.
    const TVec2 base = b - u * (100 * size / 30);
    const TVec2 n = TLinearAlgebra::Rotate(u, 90);
    // Only the barbs are drawn at deep; the shaft above went to the layer the caller had set.
    Canvas.SetLayerDeep(deep);
    Canvas.DrawLine(DrawId, base + n * size, b, cl, false);
    Canvas.DrawLine(DrawId, base - n * size, b, cl, false);
    Canvas.SetLayerDeep(saved);
}

void TEntityHelperEx::DrawArray(TSegment* Entity, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep)
{
    DrawArray(Entity->DrawID(), Entity->startPoint(), Entity->EndPoint(), Canvas, cl, deep, 30);
}

void TEntityHelperEx::DrawArray(TArc* Entity, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep)
{
    // Draws the whole arc, neither shortened nor given barbs, unlike the overload that takes
    // center and angles.
    const int32_t saved = Canvas.GetLayerID();
    Canvas.SetLayerDeep(deep);
    Canvas.DrawWArc(Entity->DrawID(), Entity->center().X, Entity->center().Y, Entity->Radius(), Entity->StartAngle(),
                    Entity->SweepAngle(), 10, cl);
    Canvas.SetLayerDeep(saved);
}

void TEntityHelperEx::DrawArray(int32_t DrawId, const TVec2& CenterPoint, double Radius, double StartAngle,
                                double SweepAngle, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep)
{
    TArc arc(CenterPoint, Radius, StartAngle, SweepAngle);
    const int32_t saved = Canvas.GetLayerID();
    // The length is read once, before either end moves, so both ends get the same share: for a
    // length of 100, -20 each.
    const double L = arc.AixeLen();
    arc.ExtendStart(-0.2 * L);
    arc.ExtendEnd(-0.2 * L);
    const TVec2 e = arc.GetEndPoint();
    TVec2 u = e - arc.center();
    TLinearAlgebra::Normalize(u);
    Canvas.SetLayerDeep(deep);
    Canvas.DrawWArc(DrawId, arc.center().X, arc.center().Y, arc.Radius(), arc.StartAngle(), arc.SweepAngle(), 10, cl);
    // Turns the radius at the tip into the tangent that points back along the sweep. With the tip
    // at direction (1, 0) and a positive, counterclockwise sweep, t is (0, -1); a negative sweep
    // needs the other turn, or the head would point backwards. The barbs lie 30 degrees to either
    // side of t and are 100 long whatever the radius.
    const TVec2 t = TLinearAlgebra::Rotate(u, SweepAngle > 0 ? -90 : 90);
    const TVec2 h1 = e + TLinearAlgebra::Rotate(t, 30) * 100;
    const TVec2 h2 = e + TLinearAlgebra::Rotate(t, -30) * 100;
    Canvas.DrawWLine(DrawId, h1.X, h1.Y, e.X, e.Y, 10, cl);
    Canvas.DrawWLine(DrawId, h2.X, h2.Y, e.X, e.Y, 10, cl);
    Canvas.SetLayerDeep(saved);
}
