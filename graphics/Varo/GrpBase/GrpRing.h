// Closed rings of drawing cells: lines and arcs, each ending where the next
// begins. The list owns its cells.
#pragma once

#include "DataList.h"
#include "GrpCell.h"

// Closes the ring, drops empty cells, returns the rounded turning sum in
// degrees (+360 counter-clockwise); status -1 at a straight reversal, -2
// with fewer than three cells.
int RingTurn(TObjList* list, int& status);
bool DotInRing(TObjList* list, double x, double y, bool& onEdge);
bool DotInRing(TObjList* list, double x, double y);
// Area in units² / 1 000 000.
double RingArea(TObjList* list, double& area, double& arcArea);
void OffsetRing(TObjList* list, double x, TObjList* outList);
void ClearCellList(TObjList* list);
// 1: along the ring, 2: inside or crossing it, 0: neither.
int CellInRingLen(TGrpCell* cell, double w, TObjList* list, double& len, double& dd);
int CellInRingLen(TGrpCell* cell, TObjList* list, double& len);
