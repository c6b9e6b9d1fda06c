// The print tree as the batch print dialog sees it. Kept apart from the tree's
// header: the grid's and the print table's headers cannot meet in one unit.
#pragma once

#include "WindowMessages.h"

#include <memory>
#include <vector>

class QWidget;
class TPrintTreeTbl;
class TPrintTreeTblRec;

// Docks the tree's grid into host and lets the tree's messages reach forms; the grid.
QWidget* DockPrintTree(TPrintTreeTbl* tree, QWidget* host, HWND forms);
TPrintTreeTblRec* PrintTreeCurrentRec(TPrintTreeTbl* tree);
// Checked reports whose table the project has, in tree order.
std::vector<TPrintTreeTblRec*> PrintTreeCheckedReports(TPrintTreeTbl* tree);

// The dialog's own tree: the current row in the dialog's colours, every other
// row as the grid draws it (the tree's own marking of rows does not apply there).
struct TPrintTreeDeleter {
    void operator()(TPrintTreeTbl* tree) const;
};
using TPrintTreePtr = std::unique_ptr<TPrintTreeTbl, TPrintTreeDeleter>;
TPrintTreePtr NewDialogPrintTree();
// Frees the tree's view (the grid docked somewhere).
void FreePrintTreeView(TPrintTreeTbl* tree);
