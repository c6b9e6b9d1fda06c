// What the general print table reads of its grid table page. The grid's and
// the print engine's border kinds share their names, so no unit includes
// both: the grid side lives in PGridTableGrid.cpp alone.
#pragma once

#include <QString>

#include <vector>

class TDataPageBase;
class TGridTable;

namespace PGridTable {

// A shown column of the grid: its width (the shown grid's when it has one),
// alignment (0 left, 1 centred, 2 right), id and display label.
struct TGridColumn {
    int Width = 0;
    int Align = 0;
    int ID = 0;
    QString Label;
};

TGridTable* AsGridTable(TDataPageBase* page);
TDataPageBase* AsDataPage(TGridTable* grid);
int RowCount(TGridTable* grid);
void ReCalc(TGridTable* grid);
int TitleRows(TGridTable* grid);
int TypeNum(TGridTable* grid);
QString HeaderName(TGridTable* grid);
// The display column of the field with this id.
int DisplayNum(TGridTable* grid, int id);
// The shown text of a grid cell (row counts the title rows).
QString CellText(TGridTable* grid, int row, int col);
std::vector<TGridColumn> ShownColumns(TGridTable* grid);

}  // namespace PGridTable
