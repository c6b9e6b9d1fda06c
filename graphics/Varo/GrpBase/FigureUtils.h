// The overlap test of two straight lines, on entities or on legacy cells.
// Results: 0 none, 1 partial overlap, 2 the first lies within the second,
// 3 the second lies within the first (also for two equal lines).
#pragma once

#include "APublic.h"

class TEntity;
class TGrpCell;

int CheckOverLine(double width, double slope, TEntity* e1, TEntity* e2);
int CheckOverLineCell(double width, double slope, TGrpCell* c1, TGrpCell* c2);
// Whether two general-form lines are parallel within slope (a rise below 2 / slope
// against a horizontal or vertical line, else the ratio of the cross products).
bool IsParallelSlope(const APublic::TALine& L1, const APublic::TALine& L2, double slope);
