/*
 * Answers the print table's questions about a grid page by forwarding them to the page, and turns
 * its unhidden fields into print columns. Callers must pass a non-null grid, and should test what
 * AsGridTable returns, since it is null for any other kind of page.
 */
#include "PGridTableGrid.h"

#include "Grids.h"
#include "Gridtbl.h"

namespace PGridTable {

TGridTable* AsGridTable(TDataPageBase* page) { return dynamic_cast<TGridTable*>(page); }
TDataPageBase* AsDataPage(TGridTable* grid) { return grid; }
int RowCount(TGridTable* grid) { return grid->RowCount(); }
void ReCalc(TGridTable* grid) { grid->ReCalc(); }
int TitleRows(TGridTable* grid) { return grid->TitleRows(); }
int TypeNum(TGridTable* grid) { return grid->TableType(); }
QString HeaderName(TGridTable* grid) { return grid->Head.Name; }
int DisplayNum(TGridTable* grid, int id) { return grid->GetDisplayNum(id); }
QString CellText(TGridTable* grid, int row, int col) { return grid->GetCellShowText(row, col); }

std::vector<TGridColumn> ShownColumns(TGridTable* grid)
{
    auto* view = dynamic_cast<TCustomGrid*>(grid->View());
    std::vector<TGridColumn> out;
    for (int i = 0; i < grid->FieldCount(); ++i) {
        TTableField* f = grid->Field(i);
        if (f->Hidden())
            continue;
        TGridColumn c;
        c.Width = f->Width;
        if (view) {
            // The on-screen width wins over the field's stored one. Without a TCustomGrid view, or
            // with a display number outside its columns, the field's width stands.
            const int col = grid->GetDisplayNum(f->ID);
            if (col >= 0 && col < view->ColCount())
                c.Width = view->GetColWidths(col);
        }
        c.Align = f->Align == tdaRight ? 2 : f->Align == tdaMid ? 1 : 0;
        c.ID = f->ID;
        c.Label = f->Displaylabel;
        out.push_back(c);
    }
    return out;
}

}  // namespace PGridTable
