// The print tree as the batch print dialog sees it. Kept apart from the tree's
// header: the grid's and the print table's headers cannot meet in one unit.
#pragma once

#include "WindowMessages.h"

#include <vector>

class QWidget;
class TPrintTreeTbl;
class TPrintTreeTblRec;

// Docks the tree's grid into host and lets the tree's messages reach forms; the grid.
QWidget* DockPrintTree(TPrintTreeTbl* tree, QWidget* host, HWND forms);
TPrintTreeTblRec* PrintTreeCurrentRec(TPrintTreeTbl* tree);
// Checked reports whose table the project has, in tree order.
std::vector<TPrintTreeTblRec*> PrintTreeCheckedReports(TPrintTreeTbl* tree);
