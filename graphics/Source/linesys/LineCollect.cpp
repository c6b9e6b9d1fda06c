#include "LineCollect.h"

#include "BasicFigureFunction.h"
#include "Poly.h"

#include <cmath>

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
