/*
 * Turns drawing cells into CAD entities and back by dispatching on the run-time type of the object
 * and, for plain cells, on its atype number. CreateEntity and CreateGrpcell allocate the result
 * and let the matching overload fill it; where that overload can fail, a unique_ptr frees the
 * half-filled object and the caller gets nil. Polygons go piece by piece through the same arc
 * rules as single cells. Both directions must agree on how the kinds order their ends: 4 runs
 * counterclockwise from the first point to the second, 7 clockwise, and 5 is the large arc running
 * clockwise between them.
 */
#include "FigureTranslator.h"

#include "Arc.h"
#include "CADPolyLine.h"
#include "FloatUtils.h"
#include "LinearAlgebra.h"
#include "Poly.h"
#include "Polay.h"
#include "Segment.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Angles are in degrees, measured counterclockwise from the X axis: centre (0, 0), radius 2 and
// angle 90 give (0, 2).
TVec2 ArcPoint(const TAArc& a, double angle)
{
    const double r = angle * std::numbers::pi / 180.0;
    return TVec2(a.Center.X + a.Radius * std::cos(r), a.Center.Y + a.Radius * std::sin(r));
}

// For arcs aval is the radius, for lines it is passed as 0; ival carries the polygon segment's
// flag.
TGrpCell* NewCell(uint8_t kind, const TVec2& p1, const TVec2& p2, double aval, int32_t ival)
{
    auto* c = new TGrpCell;
    c->atype = kind;
    c->ax = p1.X;
    c->ay = p1.Y;
    c->ax1 = p2.X;
    c->ay1 = p2.Y;
    c->aval = aval;
    c->ival = ival;
    return c;
}

} // namespace

TEntity* TFigureTranslator::CreateEntity(TGrpCell* grpcell)
{
    if (!grpcell)
        return nullptr;
    // The polygon test has to come before the switch on atype, since a TPolay is itself a TGrpCell
    // and must not be judged by that number.
    if (auto* polay = dynamic_cast<TPolay*>(grpcell)) {
        auto poly = std::make_unique<TPoly>();
        if (!FCreateEntity(polay, poly.get()))
            return nullptr;
        return poly.release();
    }
    switch (grpcell->atype) {
    case 3: {
        auto* seg = new TSegment;
        FCreateEntity(grpcell, seg);
        return seg;
    }
    case 4:
    case 5:
    case 7: {
        auto arc = std::make_unique<TArc>();
        if (!FCreateEntity(grpcell, arc.get()))
            return nullptr;
        return arc.release();
    }
    default:
        return nullptr;
    }
}

bool TFigureTranslator::FCreateEntity(TGrpCell* old, TSegment* ent)
{
    ent->SetStartPoint(TVec2(old->ax, old->ay));
    ent->SetEndPoint(TVec2(old->ax1, old->ay1));
    return true;
}

// Kind 5 with the same two points and radius is the rest of the circle that kind 4 leaves out, so
// both have the same centre. That is why it is the clockwise, large arc from the first point to
// the second.
bool TFigureTranslator::FCreateEntity(TGrpCell* old, TArc* ent)
{
    bool ccw, big;
    switch (old->atype) {
    case 4: ccw = true, big = false; break;
    case 5: ccw = false, big = true; break;
    case 7: ccw = false, big = false; break;
    default: return false;
    }
    const TVec2 p1(old->ax, old->ay), p2(old->ax1, old->ay1);
    // No arc of that radius joins ends farther apart than the diameter.
    if (!(TLinearAlgebra::DistBetween(p1, p2) <= 2 * old->aval))
        return false;
    TAArc a;
    AArcFrom2PointsRadius(p1, p2, old->aval, ccw, big, a);
    ent->SetCenter(a.Center);
    ent->SetRadius(a.Radius);
    ent->SetStartAngle(a.StartAngle);
    ent->SetSweepAngle(a.SweepAngle);
    return true;
}

// Fails on an empty polygon and on the first piece that is not a line or a valid arc. By then ent
// may already hold earlier pieces, so a caller must discard it on False, as CreateEntity does.
bool TFigureTranslator::FCreateEntity(TPolay* old, TPoly* ent)
{
    if (old->Count() == 0)
        return false;
    ent->Clear();
    for (int i = 0; i < old->Count(); ++i) {
        TGrpCell* c = old->GetItems(i);
        switch (c->atype) {
        case 3:
            // A sweep of 0 marks a straight piece; the opposite conversion recognises lines by the
            // same near-zero sweep.
            ent->Add(TVec2(c->ax, c->ay), TVec2(c->ax1, c->ay1), 0, false);
            break;
        case 4:
        case 5:
        case 7: {
            TArc arc;
            if (!FCreateEntity(c, &arc))
                return false;
            ent->Add(TVec2(c->ax, c->ay), arc.center(), arc.SweepAngle(), 0);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

TGrpCell* TFigureTranslator::CreateGrpcell(TEntity* entity)
{
    if (auto* seg = dynamic_cast<TSegment*>(entity)) {
        auto* c = new TGrpCell;
        FCreateGrpCell(seg, c);
        return c;
    }
    if (auto* arc = dynamic_cast<TArc*>(entity)) {
        auto c = std::make_unique<TGrpCell>();
        if (!FCreateGrpCell(arc, c.get()))
            return nullptr;
        return c.release();
    }
    if (auto* poly = dynamic_cast<TPoly*>(entity)) {
        auto c = std::make_unique<TPolay>();
        if (!FCreateGrpCell(poly, c.get()))
            return nullptr;
        return c.release();
    }
    if (auto* pl = dynamic_cast<TPolyLine*>(entity)) {
        auto* c = new TPolay;
        // Parts that yield no cell are skipped, so the result can hold fewer cells than the
        // polyline has entities, and an empty polyline gives an empty TPolay instead of nil.
        for (int i = 0; i < pl->GetEntityCount(); ++i)
            if (TGrpCell* part = CreateGrpcell(pl->GetEntity(i)))
                c->Add(part);
        return c;
    }
    return nullptr;
}

bool TFigureTranslator::FCreateGrpCell(TSegment* ent, TGrpCell* old)
{
    old->atype = 3;
    old->ax = ent->startPoint().X;
    old->ay = ent->startPoint().Y;
    old->ax1 = ent->EndPoint().X;
    old->ay1 = ent->EndPoint().Y;
    return true;
}

bool TFigureTranslator::FCreateGrpCell(TArc* ent, TGrpCell* old)
{
    TAArc a = ent->ToAArc();
    a.StartAngle = ent->StartAngle();
    a.SweepAngle = ent->SweepAngle();
    // A clockwise arc is described from its other end so that the kind can be chosen from a
    // positive sweep: start 90 with sweep -60 becomes start 30 with sweep 60.
    if (a.SweepAngle < 0) {
        a.StartAngle += a.SweepAngle;
        a.SweepAngle = -a.SweepAngle;
    }
    const double s = a.SweepAngle;
    uint8_t kind;
    if (s >= 0 && s < 180)
        kind = 4;
    else if (s >= 180 && s < 360)
        kind = 5;
    else if (SameFloatDef(s, 360))
        kind = 6;
    else
        return false;
    const TVec2 sp = ArcPoint(a, a.StartAngle), ep = ArcPoint(a, a.StartAngle + a.SweepAngle);
    TVec2 p1 = sp, p2 = ep;
    // Kind 5 stores its ends in reverse. A sweep of 270 from angle 0 on the unit circle runs from
    // (1, 0) to (0, -1), and is stored as (0, -1), (1, 0). A full circle keeps its centre in the
    // first point, where TGrpCell looks for it.
    if (kind == 5)
        p1 = ep, p2 = sp;
    else if (kind == 6)
        p1 = a.Center;
    old->atype = kind;
    old->ax = p1.X;
    old->ay = p1.Y;
    old->ax1 = p2.X;
    old->ay1 = p2.Y;
    old->aval = a.Radius;
    return true;
}

// Follows the segments from the first one by matching each EndId to the next StartId, so the cells
// come out in walking order whatever the storage order. The walk stops when it returns to the
// first vertex or finds no continuation. An empty or invalid polygon is refused before old is
// cleared.
bool TFigureTranslator::FCreateGrpCell(TPoly* ent, TPolay* old)
{
    if (ent->SegCnt() == 0 || !ent->CheckValid())
        return false;
    old->Clear();
    bool ok = true;
    const int n = ent->SegCnt();
    const int first = ent->GetSeg(0).StartId;
    int key = first;
    // A chain that closes on a vertex other than its first would never end: a
    // walk takes each segment at most once.
    for (int step = 0; step < n; ++step) {
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (ent->GetSeg(i).StartId == key) {
                found = i;
                break;
            }
        if (found < 0)
            break;
        const TSeg2D seg = ent->GetSeg(found);
        key = seg.EndId;
        const TVec2 sp = ent->GetPos(seg.StartId), ep = ent->GetPos(seg.EndId);
        const double sweep = seg.SweepAngle;
        if (IsZeroEps(sweep, 1e-5)) {
            old->Add(NewCell(3, sp, ep, 0, seg.Flag));
        } else {
            uint8_t kind;
            if (sweep > 0)
                kind = 4;
            else if (sweep < 0)
                kind = 7;
            else {
                ok = false;  // not a number
                break;
            }
            // Kinds 4 and 7 describe arcs of at most half a turn, so a larger one is cut at its
            // middle: a sweep of 270 becomes two cells of 135 each, both with the segment's flag.
            if (std::abs(sweep) >= 180) {
                const TAArc half = AArcFromCenterStart(seg.center, sp, sweep / 2);
                const TVec2 mid = ArcPoint(half, half.StartAngle + half.SweepAngle);
                old->Add(NewCell(kind, sp, mid, half.Radius, seg.Flag));
                old->Add(NewCell(kind, mid, ep, half.Radius, seg.Flag));
            } else {
                old->Add(NewCell(kind, sp, ep, TVec2(sp - seg.center).Length(), seg.Flag));
            }
        }
        if (key == first)
            break;
    }
    old->CheckDirect();
    return ok;
}
