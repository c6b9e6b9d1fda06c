/*
 * Classifies how two straight lines overlap by filtering, then projecting. Entities are first
 * turned into cells, and the cell version does the work: it rejects lines that are not parallel
 * enough or too far apart, then drops perpendiculars from each line's ends onto the other. Which
 * of the four perpendiculars hit decides the result.
 */
#include "FigureUtils.h"

#include "Entity.h"
#include "FigureTranslator.h"
#include "GrpCell.h"

#include <cmath>
#include <memory>



namespace {

bool NearZero(TExtended v) { return std::fabs(v) <= 1e-5L; }

} // namespace

int CheckOverLine(double width, double slope, TEntity* e1, TEntity* e2)
{
    // The temporary cells belong to this function and are freed on return; arcs and polygons
    // convert too but are rejected by their atype.
    std::unique_ptr<TGrpCell> c1(TFigureTranslator::CreateGrpcell(e1));
    std::unique_ptr<TGrpCell> c2(TFigureTranslator::CreateGrpcell(e2));
    if (!c1 || !c2)
        return 0;
    return CheckOverLineCell(width, slope, c1.get(), c2.get());
}

int CheckOverLineCell(double width, double slope, TGrpCell* c1, TGrpCell* c2)
{
    if (!c1 || !c2 || c1->atype != 3 || c2->atype != 3)
        return 0;
    const APublic::TALine L1 = LineByDots(c1->ax, c1->ay, c1->ax1, c1->ay1);
    const APublic::TALine L2 = LineByDots(c2->ax, c2->ay, c2->ax1, c2->ay1);
    if (!IsParallelSlope(L1, L2, slope))
        return 0;
    // One end is enough to measure the gap, because the lines have already passed the parallel
    // test.
    if (DotToLineDist(c2->ax, c2->ay, L1) > width)
        return 0;
    TAPoint p, q1, q2;
    const bool s2 = SegCrossLine(c1->ax, c1->ay, c1->ax1, c1->ay1, VertLineAt(L2, c2->ax, c2->ay), p);
    const bool e2 = SegCrossLine(c1->ax, c1->ay, c1->ax1, c1->ay1, VertLineAt(L2, c2->ax1, c2->ay1), p);
    const bool s1 = SegCrossLine(c2->ax, c2->ay, c2->ax1, c2->ay1, VertLineAt(L1, c1->ax, c1->ay), q1);
    const bool e1 = SegCrossLine(c2->ax, c2->ay, c2->ax1, c2->ay1, VertLineAt(L1, c1->ax1, c1->ay1), q2);
    // Tested before the opposite case, so equal lines report 3 and not 2.
    if (s2 && e2)
        return 3;
    if (s1 && e1)
        return 2;
    // One end of c2 over c1: an overlap only when c1 reaches into c2 away from that end.
    double x, y;
    if (s2)
        x = c2->ax, y = c2->ay;
    else if (e2)
        x = c2->ax1, y = c2->ay1;
    else
        return 0;
    // With c1 from 0 to 10 and c2 from 5 to 15 on one axis, c1's far end lands at 10, away from 5,
    // giving 1. With c2 from 10 to 20 the lines just touch at 10 and the result is 0.
    if ((s1 && !SameDot(q1.X, q1.Y, x, y)) || (e1 && !SameDot(q2.X, q2.Y, x, y)))
        return 1;
    return 0;
}

bool IsParallelSlope(const APublic::TALine& L1, const APublic::TALine& L2, double slope)
{
    // For slope 0.01 this is 200, so beside a horizontal or vertical line the other may deviate by
    // less than 1 in 200.
    const TExtended t = 2.0L / slope;
    if (NearZero(L1.a)) {
        if (L2.a == 0)
            return true;
        return std::fabs(L2.b / L2.a) > t;
    }
    if (NearZero(L2.a))
        return std::fabs(L1.b / L1.a) > t;
    if (NearZero(L1.b)) {
        if (NearZero(L2.b))
            return true;
        return std::fabs(L2.a / L2.b) > t;
    }
    if (NearZero(L2.b))
        return std::fabs(L1.a / L1.b) > t;
    const TExtended c = L1.a * L2.b, d = L1.b * L2.a;
    // For small products the ratio is unstable, so a fixed difference is used and slope plays no
    // part. Otherwise c = 100 and d = 100.5 differ by about 0.005, which passes for slope 0.01.
    if (std::fabs(d) < 1)
        return std::fabs(c - d) <= 1e-4L;
    return std::fabs(1 - c / d) < slope;
}
