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
    runner->ClearAlias();
    runner->AddAlias(QStringLiteral("_DATATABLE"), data);
    Variant ans;
    const bool ok = runner->CallFunc(fn, args, ans);
    if (!ok && macro->ErrorNum() != 0)
        TLogUtils::Error(QString(), who, QStringLiteral("%1: %2").arg(fn, macro->ErrorMessage()));
    return ok;
}
