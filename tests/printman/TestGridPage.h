// A grid table page kind for the grid print table tests, kept in its own unit:
// the grid's and the print engine's border kinds share their names.
#pragma once

#include <QString>

class TDataPageBase;

namespace TestGrid {

constexpr int ClassId = 29073;
void Register();
// Columns by id: 1 "名称" (left, 448 pixels), 2 "数量" (right, 224), 3 "单价"
// (centred, 336), 4 "备注" (hidden); rows of empty texts; one title row.
TDataPageBase* NewPage(const QString& tableName, const QString& headerName, int rows);
void SetCell(TDataPageBase* page, int row, int id, const QString& text);
// Hides (or shows) the column of this id.
void HideColumn(TDataPageBase* page, int id, bool hide);

}  // namespace TestGrid
