/*
 * Lets the batch print dialog use the print tree through plain functions on a pointer, and
 * supplies a tree of its own that differs only in how rows are coloured.
 */
#include "PrintTreeDock.h"

#include "PrintManTree.h"

QWidget* DockPrintTree(TPrintTreeTbl* tree, QWidget* host, HWND forms)
{
    tree->DockToWindow(host, true);
    // Its current-row message (2048) reaches the dialog.
    tree->AddFormView(forms);
    return tree->ShowGrid();
}

TPrintTreeTblRec* PrintTreeCurrentRec(TPrintTreeTbl* tree) { return tree->CurPrintRec(); }

std::vector<TPrintTreeTblRec*> PrintTreeCheckedReports(TPrintTreeTbl* tree)
{
    std::vector<TPrintTreeTblRec*> out;
    // Group rows, disabled rows and reports with neither a table nor a file name are passed over,
    // even when checked.
    for (int i = 0; i < tree->RecCount(); ++i)
        if (TPrintTreeTblRec* r = tree->Rec(i); r && r->rtype == dtData && r->CheckBox && r->FEnabled &&
                                                (!r->FRefTable.isEmpty() || !r->FFileName.isEmpty()))
            out.push_back(r);
    return out;
}

namespace {
class TDialogPrintTree : public TPrintTreeTbl {
public:
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override
    {
        // A current row without a record is not highlighted.
        if (row == FCurRow && GetRowRec(row)) {
            cf = 0xFFFFFF;
            cb = 0xF4AA66;
            return true;
        }
        return TStrTable::GetDisplayColor(row, col, cf, cb);
    }
};
}  // namespace

// Must stand here, where the tree's type is complete; the header only declares it.
void TPrintTreeDeleter::operator()(TPrintTreeTbl* tree) const { delete tree; }

TPrintTreePtr NewDialogPrintTree() { return TPrintTreePtr(new TDialogPrintTree); }

void FreePrintTreeView(TPrintTreeTbl* tree) { tree->FreeView(); }
