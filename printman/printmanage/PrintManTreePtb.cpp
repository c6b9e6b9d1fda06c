// The print tree's look at a loaded print-definition file, kept apart: the
// print engine's header and the grid's declare clashing names.
#include "PGridTable.h"

bool PrintTreeGridTableName(TObject* obj, QString& name)
{
    auto* t = dynamic_cast<TP_GridTable*>(obj);
    if (!t)
        return false;
    name = t->PrintTable();
    return true;
}
