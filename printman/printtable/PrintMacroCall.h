// The one way print tables call a function of their print macro.
#pragma once

#include "MacroVariant.h"

#include <QString>

class TMacro;
class TObjDebugMacro;
class TPrintTableBase;

// Calls fn through the runner with the table as the macro's object and its
// data table as "_DATATABLE" (a table without a document takes the data
// table's); a macro error is logged under who and the first one kept in the
// table's PrintMacroError. True when the call succeeded.
bool CallPrintFunction(TPrintTableBase* table, TObjDebugMacro* runner, TMacro* macro, const QString& fn,
                       const TVarList& args, const QString& who);
