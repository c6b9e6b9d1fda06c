/*
 * Builds a closed polygon around a point by walking the pressed node network of the collected
 * lines until the walk returns to its target. The point query picks a start vector, the walk turns
 * node vectors into straight and arc edges, and a point-in-polygon test decides the answer. The
 * offset tracer uses the same query on a temporary collection with its own tolerances, and is
 * registered during static initialisation.
 */
#include "LineCollect.h"

#include "BasicFigureFunction.h"
#include "Poly.h"

#include <cmath>
#include <optional>

KV_CLASS_IMPL(TLineCollect, TLineSystemBase) {}

TLineCollect::TLineCollect()
{
    SetDefaultPreOption({aopAutoCorrect, aopBreakEach});
}

void TLineCollect::DoPressLines(TAnsysOptions option)
{
    TLineSystemBase::DoPressLines(option);
    ConectNodes()->FreeSingeNode(false);
}

bool TLineCollect::FindPolayByVect(const TNodeVect& vect, TPoly* Poly, bool)
{
    TConectNode* target = vect.next.Node;
    // The node count bounds the walk, so a path that does not come back to target still ends.
    int steps = ConectNodes()->GetCount();
    TNodeVect cur = vect;
    std::vector<TNodeVect> list;
    while (steps > 0) {
        cur = NextVect(cur);
        if (!cur.node)
            break;
        list.push_back(cur);
        if (cur.next.Node == target)
            break;
        --steps;
    }
    if (list.size() <= 2)
        return false;
    Poly->Clear();
    for (const TNodeVect& v : list) {
        const TVec2 p1 = v.node->Pos, p2 = v.next.Node->Pos;
        TAArc arc;
        // The sign of Radius holds the turning direction, so the size and the direction are passed
        // on separately.
        if (!v.next.IsSegment())
            AArcFrom2PointsRadius(p1, p2, std::abs(v.next.Radius), v.next.Radius > 0, false, arc);
        if (arc.Radius > 0)
            Poly->Add(arc, 0);
        else
            Poly->Add(p1, p2, 0, false);
    }
    return Poly->CheckValid();
}

bool TLineCollect::FindPolay(const TVec2& P, TPoly* Poly, bool outSide)
{
    PressLines(DefaultPreOption());
    TNodeVect start;
    // The far offsets are tried along +Y, +X, -Y and -X, and the first that yields a start vector
    // wins.
    for (const TVec2& offset : {TVec2(0, 1e100), TVec2(1e100, 0), TVec2(0, -1e100), TVec2(-1e100, 0)}) {
        start = FindStartVect(P, offset);
        if (start.node)
            break;
    }
    if (!start.node)
        return false;
    if (!FindPolayByVect(start, Poly, outSide))
        return false;
    const bool inside = Poly->InPoly(P);
    return inside != outSide;
}

namespace {

bool TraceOffsetOutline(const std::vector<TEntity*>& pieces, bool inward, const std::optional<TVec2>& seed,
                        TPoly& result)
{
    TLineCollect lc;
    TSysCondition* c = lc.CalcCondition();
    c->PipeCrossLookSize = 2.0;
    c->SameDirectAngle = 1.5;
    c->EndCheckLookSize = 1.0;
    c->ConnectDotSize = 2.0;
    c->MinPipeLenght = 1.0;
    c->MaxCrossLength = 80.0;
    c->MaxCrossLength2 = 160.0;
    c->OverCheckWidth = 1.0;
    c->OverCheckSlope = 0.008;
    for (TEntity* e : pieces)
        lc.AddLine(e, e->LineWeight(), true);
    if (lc.GetEntityCount() == 0)
        return false;
    const TARect r = lc.Range();
    const TVec2 M((r.X1() + r.X2()) / 2, (r.Y1() + r.Y2()) / 2);
    // For a range from X 0 to 10 the middle is 5 and this point is at -5, half a width left of the
    // range.
    const TVec2 outside = M - TVec2(r.X2() - r.X1(), 0);
    TPoly found;
    // An inward trace that finds nothing falls through to the outer outline; the lines are pressed
    // only once for both.
    if (inward && lc.FindPolay(seed.value_or(M), &found, false)) {
        result.AssignFrom(&found);
        return true;
    }
    if (lc.FindPolay(outside, &found, true)) {
        result.AssignFrom(&found);
        return true;
    }
    return false;
}

[[maybe_unused]] const bool kTracerInstalled = (RegisterLineCollectOffsetTracer(), true);

}  // namespace

void RegisterLineCollectOffsetTracer()
{
    SetOffsetOutlineFunc(TraceOffsetOutline);
}
// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_LineCollect() {}
