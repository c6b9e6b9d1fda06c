// A grid print table file for the print tree's tests, kept apart from the
// grid's headers (the print engine declares clashing names).
#include "PGridTable.h"

void WriteGridPrintTableFile(const QString& file, const QString& table)
{
    TP_GridTable t;
    t.SetPrintTable(table);
    t.SaveToAloneFile(file);
}
