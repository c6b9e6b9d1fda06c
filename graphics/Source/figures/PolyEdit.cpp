// The shape-changing side of TPoly: cutting lines and arcs by the outline,
// splitting and removing segments, moving vertices with the repair of the
// segment graph, offsetting one segment, the full offset through the line
// system's outline tracer, and the fast local offset BloatTo.
#include "Poly.h"

#include "Arc.h"
#include "BasicFigures.h"
#include "GeoMath.h"
#include "InsertRect.h"
#include "LogUtils.h"
#include "Segment.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Vertices this close in both coordinates are one after an edit.
constexpr double kMergeEps = 1.0;

TOffsetOutlineFunc& outlineSlot()
{
    // A local static is built on first use, so a tracer can be installed while other globals are
    // still being initialized.
    static TOffsetOutlineFunc slot;
    return slot;
}

bool rangesApart(const TARect& a, const TARect& b, double spare)
{
    // One separated axis is enough. Boxes exactly spare apart still count as touching.
    return a.X1() > b.X2() + spare || b.X1() > a.X2() + spare || a.Y1() > b.Y2() + spare ||
           b.Y1() > a.Y2() + spare;
}

TVec2 unit(const TVec2& v)
{
    TVec2 u = v;
    TLinearAlgebra::Normalize(u);
    return u;
}

// Of two points, the one nearer to ref; the second unless the first is strictly nearer.
TVec2 nearerOf(const TVec2& p1, const TVec2& p2, const TVec2& ref)
{
    return (p1 - ref).Length() < (p2 - ref).Length() ? p1 : p2;
}

// A cut position on the line or arc being cut. Value is the distance from its start for a line and
// the angle from its start, in radians, for an arc, so sorting by it gives the order of travel.
struct TExPoint {
    double Value;
    TVec2 Point;
};

TVec2 arcMiddle(const TArc& a)
{
    // Arc angles are in degrees. Half the signed sweep works for both directions: start 0, sweep
    // -90 puts the middle at -45.
    const double t = (a.StartAngle() + a.SweepAngle() / 2) * kPi / 180;
    return a.center() + TVec2(std::cos(t), std::sin(t)) * a.Radius();
}

}  // namespace

void SetOffsetOutlineFunc(TOffsetOutlineFunc func)
{
    // Replaces the earlier tracer for all polygons. With an empty function DoOffsetSegs logs a
    // warning and leaves the outline as it is.
    outlineSlot() = std::move(func);
}

const TOffsetOutlineFunc& OffsetOutlineFunc()
{
    return outlineSlot();
}

// ---- cutting

bool TPoly::DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    // The result tells whether CutLines holds anything at all, so entries from earlier calls also
    // make it true. Pass an empty list to learn about this entity alone.
    if (!entity)
        return CutLines.Count() > 0;
    // Nothing can be cut when the boxes are apart: the whole entity lies outside and is added
    // uncut if the outside was asked for. The length limit below does not apply to it.
    if (rangesApart(Range(), entity->Range(), 0.05)) {
        if (!InPoly)
            CutLines.Add(entity->NewCopy());
        return CutLines.Count() > 0;
    }
    // Works on a copy because an arc may be reversed below, and the caller's entity must stay as
    // it was.
    std::unique_ptr<TEntity> copy(static_cast<TEntity*>(entity->NewCopy()));
    auto* seg = dynamic_cast<TSegment*>(copy.get());
    auto* arc = dynamic_cast<TArc*>(copy.get());
    if (!seg && !arc)
        return CutLines.Count() > 0;
    // Cut positions on an arc are angles growing from its start, so a negative sweep has to be
    // turned round first.
    if (arc && arc->SweepAngle() < 0)
        arc->BackGrp();

    TPoint2DArray found;
    CrossDot(copy.get(), found, 0.05);
    // The entity's own ends join the list after the crossings. An end within 1.0 of a crossing is
    // then dropped in favour of the crossing, which avoids tiny pieces.
    found.push_back(seg ? seg->startPoint() : arc->GetStartPoint());
    found.push_back(seg ? seg->EndPoint() : arc->GetEndPoint());
    std::vector<TExPoint> cuts;
    for (const TVec2& p : found) {
        if (std::any_of(cuts.begin(), cuts.end(), [&](const TExPoint& c) { return c.Point.Equal(p, 1.0); }))
            continue;
        double v;
        if (seg)
            v = TLinearAlgebra::Dot(p - seg->startPoint(), unit(seg->EndPoint() - seg->startPoint()));
        else
            v = TLinearAlgebra::AngleBetween(arc->GetStartPoint() - arc->center(), p - arc->center());
        cuts.push_back({v, p});
    }
    std::stable_sort(cuts.begin(), cuts.end(), [](const TExPoint& a, const TExPoint& b) { return a.Value < b.Value; });

    std::vector<std::unique_ptr<TEntity>> pieces;
    // Running start angle of the next piece, in degrees, while the cut values are radians. For an
    // arc starting at 30 with cuts at 0, 0.5236 and 1.5708, the pieces start at 30 and 60 and
    // sweep 30 and 60.
    double start = arc ? arc->StartAngle() : 0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        if (seg)
            pieces.emplace_back(new TSegment(cuts[k].Point, cuts[k + 1].Point));
        else {
            const double sweep = (cuts[k + 1].Value - cuts[k].Value) * 180 / kPi;
            pieces.emplace_back(new TArc(arc->center(), arc->Radius(), start, sweep));
            start += sweep;
        }
    }
    // Measured on the whole entity, not on each piece: short pieces of a long line are kept, while
    // an entity shorter than 10 yields none.
    const bool tooShort = copy->AixeLen() < 10;
    for (auto& piece : pieces) {
        if (tooShort)
            continue;
        // Pieces run from one crossing to the next, so the middle point speaks for the whole
        // piece. The ends would not do, since they usually lie on the outline.
        TVec2 mid;
        if (auto* s = dynamic_cast<TSegment*>(piece.get()))
            mid = (s->startPoint() + s->EndPoint()) / 2;
        else
            mid = arcMiddle(*static_cast<TArc*>(piece.get()));
        // A piece running along the outline counts as inside, so it is delivered for InPoly and
        // left out otherwise. Accepted pieces are released into CutLines; the others are freed
        // with pieces.
        const bool inside = InDot(mid, 0.05) || AtGrp(mid, 0.05);
        if (inside == InPoly)
            CutLines.Add(piece.release());
    }
    return CutLines.Count() > 0;
}

// ---- splitting and removing

void TPoly::SplitSeg(int i, const TVec2& Vertex)
{
    // Segment i keeps its index and becomes the first half, and the second half is appended.
    // Storage order therefore no longer follows the outline; the links through StartId and EndId
    // do.
    SetChanged(true);
    const int v = AddVertex(Vertex, 1e-5, false);
    // Room must be made before the count grows, because the next lines write to slot k.
    CheckSegCapacity();
    const int k = FSegCnt++;
    // The full copy carries flag, centre and sweep over to the second half; only what differs is
    // set afterwards.
    FSeg[k] = FSeg[i];
    FSeg[i].EndId = v;
    FSeg[k].StartId = v;
    const double sweep = FSeg[i].SweepAngle;
    if (FSeg[i].IsArc()) {
        // The sweep is shared out by the angle at the centre, keeping its sign. Splitting 90 after
        // 30 degrees gives 30 and 60; splitting -90 there gives -30 and -60. Swapping the
        // arguments of AngleBetween measures the clockwise case.
        const TVec2 na = unit(FVertex[FSeg[i].StartId].Pos - FSeg[i].center);
        const TVec2 nb = unit(Vertex - FSeg[i].center);
        if (sweep > 0) {
            const double c = TLinearAlgebra::AngleBetween(na, nb) * 180 / kPi;
            FSeg[i].SweepAngle = c;
            FSeg[k].SweepAngle = sweep - c;
        } else {
            const double c = TLinearAlgebra::AngleBetween(nb, na) * 180 / kPi;
            FSeg[i].SweepAngle = -c;
            FSeg[k].SweepAngle = sweep + c;
        }
    }
    CalcSegNormal(FSeg[i]);
    CalcSegNormal(FSeg[k]);
}

bool TPoly::BreakSegByPoint(const TVec2& Vertex, double LS)
{
    bool r = false;
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& seg = FSeg[i];
        // A point at an end of this segment would split off an empty piece, so the search moves on
        // to the other segments.
        if (TLinearAlgebra::Equal(Vertex, FVertex[seg.StartId].Pos, LS) ||
            TLinearAlgebra::Equal(Vertex, FVertex[seg.EndId].Pos, LS))
            continue;
        if (PointOnSeg(Vertex, seg, LS)) {
            // Only the first segment hit is split. seg refers into FSeg, which SplitSeg may have
            // to enlarge, so it must not be used after this call.
            SplitSeg(i, Vertex);
            r = true;
            break;
        }
    }
    SetChanged(true);
    FChangedClockWise = true;
    return r;
}

void TPoly::DelSeg(int Pos)
{
    if (Pos < 0 || Pos >= FSegCnt)
        return;
    // Later segments move down by one, so a loop that deletes should run from the back. Vertices
    // stay, even when no segment uses them any more, until RebuildPoly drops them.
    for (int k = Pos; k + 1 < FSegCnt; ++k)
        FSeg[k] = FSeg[k + 1];
    --FSegCnt;
    SetChanged(true);
    FChangedClockWise = true;
}

// ---- moving vertices

void TPoly::MoveVertex(int index, const TVec2& p)
{
    if (index < 0 || index >= FVertexCnt)
        return;
    // Only the position changes here. Coinciding vertices and the position dictionary are left to
    // CleanTopology, which DoOffsetVertexTo calls next.
    FVertex[index].Pos = p;
    TSeg2D seg;
    // The normals of both segments meeting at the vertex depend on its position and are
    // recalculated; a missing neighbour is skipped.
    const int ending = FindLastSeg(index, seg);
    if (ending >= 0)
        CalcSegNormal(FSeg[ending]);
    const int starting = FindNextSeg(index, seg);
    if (starting >= 0)
        CalcSegNormal(FSeg[starting]);
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoOffsetVertexTo(int index, const TVec2& ToP)
{
    // CleanTopology may merge and renumber vertices, so index need not name the same vertex
    // afterwards.
    MoveVertex(index, ToP);
    CleanTopology();
}

void TPoly::DoOffsetVertexTo(const TVec2& StartP, const TVec2& ToP)
{
    DoOffsetVertexTo(VertexIndex(StartP), ToP);
}

void TPoly::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    DoOffsetVertexTo(startPoint, ToPoint);
}

namespace {

// A copy changed by edit, kept when valid; nil otherwise.
template <class Edit>
TPoly* validCopy(TPoly* p, Edit edit)
{
    // The original is never edited. A valid copy passes to the caller, who then owns it; an
    // invalid one is freed here.
    std::unique_ptr<TPoly> copy(static_cast<TPoly*>(p->NewCopy()));
    edit(*copy);
    return copy->CheckValid() ? copy.release() : nullptr;
}

}  // namespace

TPoly* TPoly::OffsetVertexTo(int index, const TVec2& ToP)
{
    return validCopy(this, [&](TPoly& c) { c.DoOffsetVertexTo(index, ToP); });
}

TPoly* TPoly::OffsetVertexTo(const TVec2& StartP, const TVec2& ToP)
{
    return validCopy(this, [&](TPoly& c) { c.DoOffsetVertexTo(StartP, ToP); });
}

// ---- repair after moving vertices

void TPoly::CleanTopology()
{
    // Runs in a fixed order: merge close vertices, drop segments that shrank to nothing, drop
    // loose ends, then rebuild. Each step relies on the links left by the one before.
    TSeg2D seg;
    for (int i = 0; i < FVertexCnt; ++i)
        for (int j = i + 1; j < FVertexCnt; ++j) {
            // The lower index survives, and the segments found at j are relinked to it. Vertex j
            // itself remains stored, unreferenced, until the rebuild.
            if (!FVertex[i].Pos.Equal(FVertex[j].Pos, kMergeEps))
                continue;
            const int s = FindNextSeg(j, seg);
            if (s >= 0)
                FSeg[s].StartId = i;
            const int e = FindLastSeg(j, seg);
            if (e >= 0)
                FSeg[e].EndId = i;
        }
    // Going backwards keeps the indices still to be visited valid when DelSeg closes the gap; the
    // check on k covers a count that has shrunk below it.
    for (int k = FSegCnt - 1; k >= 0; --k) {
        if (k >= FSegCnt)
            continue;
        // Taken by value, because DelSeg overwrites this slot.
        const TSeg2D cur = FSeg[k];
        if (cur.StartId == cur.EndId)
            DelSeg(k);
        else if (FVertex[cur.StartId].Pos.Equal(FVertex[cur.EndId].Pos, kMergeEps)) {
            // The segment before takes over the end of the vanished one, otherwise the outline
            // would be left with a hole here.
            const int before = FindLastSeg(cur.StartId, seg);
            if (before >= 0)
                FSeg[before].EndId = cur.EndId;
            DelSeg(k);
        }
    }
    // Removing a loose segment can expose its neighbour, so passes repeat until one deletes
    // nothing. An open chain a-b-c-d loses c-d, then b-c, then a-b.
    bool deleted = true;
    while (deleted) {
        deleted = false;
        for (int k = FSegCnt - 1; k >= 0; --k) {
            if (k >= FSegCnt)
                continue;
            if (FindLastSeg(FSeg[k].StartId, seg) < 0 || FindNextSeg(FSeg[k].EndId, seg) < 0) {
                DelSeg(k);
                deleted = true;
            }
        }
    }
    RebuildPoly();
}

void TPoly::RebuildPoly()
{
    // Add writes into FVertex and FSeg from index 0, so the old contents must be copied before the
    // counts are reset.
    const TVertex2DArray vertices(FVertex.begin(), FVertex.begin() + FVertexCnt);
    const TSeg2DArray segs(FSeg.begin(), FSeg.begin() + FSegCnt);
    FVertexCnt = 0;
    FSegCnt = 0;
    for (const TSeg2D& s : segs) {
        // Only vertices used by a segment come back, with new numbers. An arc is re-added from its
        // start, centre and sweep, without its old end, so the sweep must be up to date by now.
        if (std::abs(s.SweepAngle) <= 1e-5)
            Add(vertices[s.StartId].Pos, vertices[s.EndId].Pos, s.Flag, false);
        else
            Add(vertices[s.StartId].Pos, s.center, s.SweepAngle, s.Flag);
    }
    // Indices have changed, so the dictionary must be filled again before anything looks up a
    // position.
    ReindexVertexDict();
    SetChanged(true);
    FChangedClockWise = true;
}

// ---- offsetting one segment

void TPoly::RecalcSweep(int seg)
{
    // A missing neighbour (-1) or a straight segment is accepted and left alone, so callers need
    // not test first.
    if (seg < 0 || !FSeg[seg].IsArc())
        return;
    TSeg2D& s = FSeg[seg];
    // The sign of the old sweep is kept, as it holds the direction. From 350 to 20 degrees the
    // difference is -330: a positive sweep becomes 30, while a negative one stays -330.
    double d = PointsAngle(s.center, FVertex[s.EndId].Pos) - PointsAngle(s.center, FVertex[s.StartId].Pos);
    if (s.SweepAngle > 0) {
        if (d < 0)
            d += 360;
    } else if (d > 0)
        d -= 360;
    s.SweepAngle = d;
}

void TPoly::BridgeMovedEnd(int a, int vId, const TVec2& p)
{
    // Used when the moved segment no longer meets its neighbour. The neighbour keeps vertex vId,
    // segment a gets a new vertex at p, and a straight piece joins the two, laid in running
    // direction: old to p before a, p to old after it.
    const TVec2 old = FVertex[vId].Pos;
    const int g = AddVertex(p, 1e-5, false);
    const bool wasStart = FSeg[a].StartId == vId;
    if (wasStart) {
        FSeg[a].StartId = g;
        Add(old, p, 0, false);
    } else {
        FSeg[a].EndId = g;
        Add(p, old, 0, false);
    }
}

void TPoly::LinkMovedLine(int a, int vId, const TVec2& p, const TVec2& q, int nb, double dir_eps)
{
    // p is the moved place of vertex vId, and q that of the other end; together they give the
    // moved line. Without a neighbour the vertex simply goes to p.
    if (nb < 0) {
        FVertex[vId].Pos = p;
        return;
    }
    // The neighbour is read through a copy, since bridging adds to the segment storage.
    const TSeg2D n = FSeg[nb];
    const TALine moved = ALineOfPoints(p, q);
    TVec2 x1, x2;
    int count;
    if (!n.IsArc())
        count = ALineCrossALine(ALineOfPoints(FVertex[n.StartId].Pos, FVertex[n.EndId].Pos), moved, x1, dir_eps) ? 1 : 0;
    else
        count = ALineInterACircle(moved, MakeACircle(n.center, (FVertex[n.StartId].Pos - n.center).Length()), x1, x2);
    if (count == 0) {
        BridgeMovedEnd(a, vId, p);
        return;
    }
    // The vertex slides along the neighbour's line or circle, so the neighbour keeps its shape and
    // only gets longer or shorter. With two crossings the one nearer to p wins. An arc neighbour
    // then needs a new sweep.
    FVertex[vId].Pos = count == 1 ? x1 : nearerOf(x1, x2, p);
    RecalcSweep(nb);
}

void TPoly::LinkMovedArc(int a, int vId, const TVec2& p, const TVec2& q, int nb)
{
    (void)q;
    // The offset changes only the radius, so the distance from the centre to p defines the whole
    // moved circle.
    const TACircle moved = MakeACircle(FSeg[a].center, (p - FSeg[a].center).Length());
    if (nb < 0) {
        FVertex[vId].Pos = p;
        RecalcSweep(a);
        return;
    }
    const TSeg2D n = FSeg[nb];
    TVec2 x1, x2;
    int count;
    if (!n.IsArc())
        count = ALineInterACircle(ALineOfPoints(FVertex[n.StartId].Pos, FVertex[n.EndId].Pos), moved, x1, x2);
    else
        count = ACircleInterACircle(MakeACircle(n.center, (FVertex[n.StartId].Pos - n.center).Length()), moved, x1,
                                    x2);
    if (count == 0) {
        BridgeMovedEnd(a, vId, p);
        return;
    }
    FVertex[vId].Pos = count == 1 ? x1 : nearerOf(x1, x2, p);
    // The shared vertex has moved round the circle of a, so its sweep is recalculated, and the
    // neighbour's too if it is an arc.
    RecalcSweep(a);
    if (n.IsArc())
        RecalcSweep(nb);
}

void TPoly::OffsetSegCore(int a, double b, double dir_eps)
{
    CheckClockWise();
    if (a < 0 || a >= FSegCnt)
        return;
    // Segment, end points and neighbours are all read before the first link call, which moves one
    // vertex and may add a bridge. Both ends are thus offset from the original position.
    const TSeg2D seg = FSeg[a];
    const TVec2 s = FVertex[seg.StartId].Pos, e = FVertex[seg.EndId].Pos;
    TSeg2D tmp;
    const int prev = FindLastSeg(seg.StartId, tmp);
    const int next = FindNextSeg(seg.EndId, tmp);
    if (!seg.IsArc()) {
        // A positive b moves a line against its normal n.
        const TVec2 s1 = s - seg.n * b, e1 = e - seg.n * b;
        LinkMovedLine(a, seg.StartId, s1, e1, prev, dir_eps);
        LinkMovedLine(a, seg.EndId, e1, s1, next, dir_eps);
    } else {
        const double r = (s - seg.center).Length();
        // The arc counterpart of that rule: radius 50 with b = 5 becomes 55 for a positive sweep
        // and 45 for a negative one.
        const double r1 = seg.SweepAngle > 0 ? r + b : r - b;
        const TVec2 s1 = seg.center + unit(s - seg.center) * r1;
        const TVec2 e1 = seg.center + unit(e - seg.center) * r1;
        LinkMovedArc(a, seg.StartId, s1, e1, prev);
        LinkMovedArc(a, seg.EndId, e1, s1, next);
    }
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::DoOffsetSeg(int index, double oft, double dir_eps)
{
    // Linking can leave coinciding vertices or empty segments, so the clean-up has to follow
    // before the direction is checked again.
    OffsetSegCore(index, oft, dir_eps);
    CleanTopology();
    CheckClockWise();
}

TPoly* TPoly::OffsetSeg(int index, double oft)
{
    return validCopy(this, [&](TPoly& c) { c.DoOffsetSeg(index, oft, 0.02); });
}

// ---- the full offset

namespace {

TVec2 pieceStart(TEntity* e)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        return s->startPoint();
    // The cast is unchecked: e has to be a TSegment or a TArc.
    return static_cast<TArc*>(e)->GetStartPoint();
}

TVec2 pieceEnd(TEntity* e)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        return s->EndPoint();
    return static_cast<TArc*>(e)->GetEndPoint();
}

// Moves the end of piece e that lies at from to to.
void movePieceEnd(TEntity* e, const TVec2& from, const TVec2& to)
{
    if (auto* s = dynamic_cast<TSegment*>(e)) {
        s->ExtendVertexTo(from, to);
        return;
    }
    auto* a = static_cast<TArc*>(e);
    // going round is right when it changes the sweep by less than half a turn
    TArc trial;
    // The extension is tried on a copy first, because the resulting sweep is known only
    // afterwards.
    trial.AssignFrom(a);
    trial.ExtendVertexToEx(from, to, true);
    // For a sweep of 90, a trial of 100 differs by 10 and is repeated on the real arc; a trial of
    // 350 differs by 260, so the real arc is extended the other way.
    const bool around = std::abs(std::abs(trial.SweepAngle()) - std::abs(a->SweepAngle())) < 180;
    a->ExtendVertexToEx(from, to, around);
}

TACircle circleOf(TEntity* e)
{
    auto* a = static_cast<TArc*>(e);
    return MakeACircle(a->center(), a->Radius());
}

TALine lineOf(TEntity* e)
{
    auto* s = static_cast<TSegment*>(e);
    return ALineOfPoints(s->startPoint(), s->EndPoint());
}

}  // namespace

void TPoly::DoOffsetSegs(const std::vector<double>& ofts)
{
    // ofts[i] belongs to FSeg[i] in storage order, and there must be one for each segment.
    geo::Assert(static_cast<int>(ofts.size()) >= FSegCnt);
    if (FSegCnt == 0) {
        CheckClockWise();
        return;
    }
    std::vector<std::unique_ptr<TEntity>> pieces;
    for (int i = 0; i < FSegCnt; ++i) {
        pieces.emplace_back(CreateSegEntity(i));
        // The radius follows the same sign rule as in OffsetSegCore.
        if (auto* a = dynamic_cast<TArc*>(pieces.back().get()))
            a->SetRadius(a->SweepAngle() > 0 ? a->Radius() + ofts[i] : a->Radius() - ofts[i]);
        else
            pieces.back()->SelfOffset(ofts[i]);
    }
    std::vector<std::unique_ptr<TEntity>> bridges;
    int cur = 0;
    // Follows the outline through the vertex links, not storage order, since splits append at the
    // end. The step count bounds the walk, and a broken chain ends it early. On a closed outline
    // the last step joins the last piece to the first.
    for (int step = 0; step < FSegCnt; ++step) {
        TSeg2D nextSeg;
        const int next = FindNextSeg(FSeg[cur].EndId, nextSeg);
        if (next < 0)
            break;
        TEntity* e1 = pieces[cur].get();
        TEntity* e2 = pieces[next].get();
        // The corner before the offset, used to pick between two crossings.
        const TVec2 c = FVertex[FSeg[cur].EndId].Pos;
        const TVec2 end1 = pieceEnd(e1), start2 = pieceStart(e2);
        const bool line1 = dynamic_cast<TSegment*>(e1) != nullptr, line2 = dynamic_cast<TSegment*>(e2) != nullptr;
        TVec2 x1, x2;
        int count;
        if (line1 && line2)
            count = ALineInterALine(lineOf(e1), lineOf(e2), x1) ? 1 : 0;
        else if (line1)
            count = ALineInterACircle(lineOf(e1), circleOf(e2), x1, x2);
        else if (line2)
            count = ALineInterACircle(lineOf(e2), circleOf(e1), x1, x2);
        else
            count = ACircleInterACircle(circleOf(e1), circleOf(e2), x1, x2);
        // Parallel lines or circles that do not meet have no corner, so the gap is closed with a
        // straight bridge, unless the ends already coincide.
        if (count == 0) {
            if (!end1.Equal(start2, 1e-5))
                bridges.emplace_back(new TSegment(end1, start2));
        } else {
            // Both pieces are lengthened or trimmed to the same point. The result may still cross
            // itself; finding the real outline is the tracer's work.
            const TVec2 x = count == 1 ? x1 : nearerOf(x1, x2, c);
            movePieceEnd(e1, end1, x);
            movePieceEnd(e2, start2, x);
        }
        cur = next;
    }
    const TOffsetOutlineFunc& trace = OffsetOutlineFunc();
    if (!trace) {
        TLogUtils::Warn(QString(), QStringLiteral("TPoly.DoOffsetSegs"),
                        QStringLiteral("no outline tracer of the line system is installed; the polygon is left "
                                       "unchanged"));
        CheckClockWise();
        return;
    }
    // These pointers are borrowed: pieces and bridges keep ownership and must outlive the call to
    // trace.
    std::vector<TEntity*> lines;
    for (auto& p : pieces)
        lines.push_back(p.get());
    for (auto& b : bridges)
        lines.push_back(b.get());
    // The sign of the first offset decides for the whole outline. Reading ofts[0] is possible
    // because an empty polygon has returned above.
    const bool inward = ofts[0] < 0;
    // For an inward offset the centre is passed along only if it lies inside; in a concave outline
    // it can fall outside, and the tracer then gets no seed.
    std::optional<TVec2> seed;
    if (inward) {
        const TVec2 g = GetGravityCenter();
        if (InPoly(g))
            seed = g;
    }
    TPoly result;
    // The polygon is replaced only when the tracer reports success; otherwise the old outline
    // stays.
    if (trace(lines, inward, seed, result))
        TakeGeometry(&result);
    CheckClockWise();
}

void TPoly::DoOffset(double oft)
{
    DoOffsetSegs(std::vector<double>(static_cast<size_t>(FSegCnt), oft));
    SetChanged(true);
    FChangedClockWise = true;
}

void TPoly::SelfOffsetSefs(const std::vector<double>& ofts)
{
    CheckClockWise();
    DoOffsetSegs(ofts);
    SetChanged(true);
    FChangedClockWise = true;
}

TPoly* TPoly::OffsetSegs(const std::vector<double>& ofts)
{
    return validCopy(this, [&](TPoly& c) { c.SelfOffsetSefs(ofts); });
}

void TPoly::TakeGeometry(TPoly* poly)
{
    // AssignFrom copies everything, including the entity attributes of poly. This polygon's own
    // are therefore parked in a plain TEntity and put back afterwards through the qualified base
    // call, which touches the base part only.
    TEntity attributes;
    attributes.TEntity::AssignFrom(this);
    AssignFrom(poly);
    TEntity::AssignFrom(&attributes);
    ReindexVertexDict();
    SetChanged(true);
}

void TPoly::ReindexVertexDict()
{
    if (!FVertexDict)
        return;
    FVertexDict->Clear();
    for (int i = 0; i < FVertexCnt; ++i)
        FVertexDict->AddOrSet(FVertex[i].Pos, i);
}

// ---- bloat

namespace {

// Finds where offset piece A runs into its successor B. False means there is no usable corner, and
// BloatTo then gives up.
bool cornerOf(const TOffRec& A, const TOffRec& B, TVec2& x)
{
    TVec2 x1, x2;
    if (A.IsLine && B.IsLine) {
        if (ALineCrossALine(A.Line, B.Line, x, 1e-5))
            return true;
        // Parallel lines share a corner only if they lie on one line and have a common end, as two
        // collinear neighbours with equal offsets do.
        if (!SegmentsSameLine(A.OftStartPos, A.oftEndPos, B.OftStartPos, B.oftEndPos, 1e-5, 1.0))
            return false;
        for (const TVec2& p : {A.OftStartPos, A.oftEndPos})
            if (p.Equal(B.OftStartPos, 1.0) || p.Equal(B.oftEndPos, 1.0)) {
                x = p;
                return true;
            }
        return false;
    }
    int count;
    TVec2 ref;
    if (A.IsLine) {
        count = ALineInterACircle(A.Line, B.arc, x1, x2);
        ref = A.EndPos;
    } else if (B.IsLine) {
        count = ALineInterACircle(B.Line, A.arc, x1, x2);
        ref = B.StartPos;
    } else if (A.arc.Center.Equal(B.arc.Center, 1.0) && std::abs(A.arc.Radius - B.arc.Radius) <= 1.0) {
        // Coinciding circles have no single crossing, so the end common to both arcs is used.
        return AArcCommonEnd(A.arc, B.arc, x, 1.0);
    } else {
        // arcs on different circles: their crossing nearer the unmoved corner
        count = ACircleInterACircle(A.arc, B.arc, x1, x2);
        ref = A.EndPos;
    }
    if (count == 0)
        return false;
    x = count == 1 ? x1 : nearerOf(x1, x2, ref);
    return true;
}

}  // namespace

TPoly* TPoly::BloatTo(const std::vector<double>& ofts)
{
    // Here ofts[i] follows the order of GetSegNum(i), unlike DoOffsetSegs, where it follows
    // storage.
    geo::Assert(static_cast<int>(ofts.size()) == FSegCnt);
    if (FSegCnt == 0)
        return static_cast<TPoly*>(NewCopy());
    CheckClockWise();
    const int n = FSegCnt;
    std::vector<TOffRec> recs(n);
    for (int i = 0; i < n; ++i) {
        const int k = GetSegNum(i);
        if (k < 0)
            return nullptr;
        const TSeg2D& seg = FSeg[k];
        TOffRec& r = recs[i];
        r.StartPos = FVertex[seg.StartId].Pos;
        r.EndPos = FVertex[seg.EndId].Pos;
        if (!seg.IsArc()) {
            r.IsLine = true;
            // A positive offset moves against the normal. The direction is the normal turned
            // clockwise by a quarter: n = (0,1) gives (1,0), so with offset 10 the edge from (0,0)
            // to (100,0) moves to y = -10.
            const TVec2 o = seg.n * ofts[i];
            r.OftStartPos = r.StartPos - o;
            r.oftEndPos = r.EndPos - o;
            r.Line.Point = r.OftStartPos;
            r.Line.Vector = TVec2(seg.n.Y, -seg.n.X);
        } else {
            r.IsLine = false;
            r.arc = AArcFromCenterStart(seg.center, r.StartPos, seg.SweepAngle);
            // The shifted end points are filled for lines only; cornerOf reads them only when both
            // pieces are lines.
            r.arc.Radius += seg.SweepAngle > 0 ? ofts[i] : -ofts[i];
        }
    }
    // The corner between last and first piece is needed at both ends of the loop: the first piece
    // starts there and the last one closes on it.
    TVec2 p0;
    if (!cornerOf(recs[n - 1], recs[0], p0))
        return nullptr;
    std::unique_ptr<TPoly> R(new TPoly());
    auto emitPiece = [&](const TOffRec& r, const TVec2& P, const TVec2& Q) {
        if (r.IsLine) {
            R->Add(P, Q, 0, false);
            return;
        }
        // The arc still has its old ends, so it is extended or trimmed to P and Q before its sweep
        // is read.
        TArc a(r.arc);
        a.ExtendStartTo(P);
        a.ExtendEndTo(Q);
        R->Add(P, Q, a.center(), a.SweepAngle(), 0);
    };
    TVec2 P = p0;
    for (int i = 0; i + 1 < n; ++i) {
        // Each corner ends one piece and starts the next, so neighbours share exactly the same
        // point. A square of side 100 with inward normals and offsets of 10 gets corners such as
        // (-10,-10) and (110,-10).
        TVec2 Q;
        if (!cornerOf(recs[i], recs[i + 1], Q))
            return nullptr;
        emitPiece(recs[i], P, Q);
        P = Q;
    }
    emitPiece(recs[n - 1], P, p0);
    return R->CheckValid() ? R.release() : nullptr;
}

TPoly* TPoly::BloatTo(double oft)
{
    return BloatTo(std::vector<double>(static_cast<size_t>(FSegCnt), oft));
}

void TPoly::Bloat(const std::vector<double>& ofts)
{
    // If BloatTo finds no valid outline, this polygon silently stays unchanged; call BloatTo
    // directly to learn of the failure.
    std::unique_ptr<TPoly> r(BloatTo(ofts));
    if (r)
        TakeGeometry(r.get());
}

void TPoly::Bloat(double oft)
{
    Bloat(std::vector<double>(static_cast<size_t>(FSegCnt), oft));
}

// ---- the thick figures cut through their outline polygon

bool TSegment::DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    // Builds the rectangle covered by the thick line, its long sides half the line weight to each
    // side. The edges go forward along a, across, back along b and across again, so the band
    // closes.
    const auto a = OffsetCopy(GetLineWeight() / 2), b = OffsetCopy(-GetLineWeight() / 2);
    TPoly band;
    band.Add(a->startPoint(), a->EndPoint(), 0, false);
    band.Add(a->EndPoint(), b->EndPoint(), 0, false);
    band.Add(b->EndPoint(), b->startPoint(), 0, false);
    band.Add(b->startPoint(), a->startPoint(), 0, false);
    return band.DoCutLine(entity, CutLines, InPoly);
}

bool TArc::DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    const auto a = OffsetCopy(GetLineWeight() / 2), b = OffsetCopy(-GetLineWeight() / 2);
    // The ends are read before b is reversed, because BackGrp swaps its start and end. The band
    // then runs along a, over to be, back along b to bs, and home to as.
    const TVec2 as = a->GetStartPoint(), ae = a->GetEndPoint(), bs = b->GetStartPoint(), be = b->GetEndPoint();
    b->BackGrp();
    TPoly band;
    band.Add(a->ToAArc(), 0);
    band.Add(ae, be, 0, false);
    band.Add(b->ToAArc(), 0);
    band.Add(bs, as, 0, false);
    return band.DoCutLine(entity, CutLines, InPoly);
}

bool TCircle::DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly)
{
    // Four quarter arcs starting at 0, 90, 180 and 270 degrees give each piece distinct start and
    // end vertices, which one full turn would not have.
    TPoly quarters;
    for (int k = 0; k < 4; ++k)
        quarters.Add(MakeAArc(center(), Radius(), 90.0 * k, 90), 0);
    return quarters.DoCutLine(entity, CutLines, InPoly);
}
