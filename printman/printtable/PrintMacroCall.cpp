/*
 * Runs one macro function on behalf of a print table, pointing the shared runner at that table
 * first and sorting out afterwards which failures are logged and which are kept.
 */
#include "PrintMacroCall.h"

#include "LogUtils.h"
#include "Macro.h"
#include "ObjDebugMacro.h"
#include "PrintTableBase.h"

bool CallPrintFunction(TPrintTableBase* table, TObjDebugMacro* runner, TMacro* macro, const QString& fn,
                       const TVarList& args, const QString& who)
{
    TDataPageBase* data = table->DataTable();
    if (!table->ParentDoc() && data && data->ParentDoc())
        table->SetParentDoc(data->ParentDoc());
    runner->SetObject(table);
    // The runner is used again from call to call, so earlier aliases go before this call's data
    // table is added.
    runner->ClearAlias();
    runner->AddAlias(QStringLiteral("_DATATABLE"), data);
    Variant ans;
    const bool ok = runner->CallFunc(fn, args, ans);
    if (!ok && macro->ErrorNum() != 0)
        TLogUtils::Error(QString(), who, QStringLiteral("%1: %2").arg(fn, macro->ErrorMessage()));
    // Error 1 is a function that returned no value: it ran to its end.
    if (!ok && macro->ErrorNum() > 1 && table->PrintMacroError.isEmpty())
        table->PrintMacroError = QStringLiteral("%1: %2").arg(fn, macro->ErrorMessage().simplified());
    return ok;
}
