#include "DatapageEnv.h"

#include "Doc.h"
#include "Macro.h"
#include "MemoMan.h"
#include "ModifyRec.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "SysDir.h"

#include <mutex>

TDatapageConfig& DatapageConfig()
{
    static TDatapageConfig config;
    return config;
}

TRecordFormatSwitches& RecordFormatSwitches()
{
    static TRecordFormatSwitches switches;
    return switches;
}

namespace {
struct TGlobalMacro {
    std::unique_ptr<TMacro> Macro;
    bool Loaded = false;
};

TGlobalMacro& globalMacro()
{
    static TGlobalMacro g;
    return g;
}
}  // namespace

bool ReloadGlobalMacro()
{
    TGlobalMacro& g = globalMacro();
    g.Macro = std::make_unique<TMacro>();
    g.Macro->SetLibdir(SysDir().System());
    try {
        g.Loaded = g.Macro->LoadMacro(QStringLiteral("FuncLib"));
    } catch (const std::exception&) {
        g.Loaded = false;
    }
    return g.Loaded;
}

void InitDatapageUnit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ObjManager().RegisterObj(5000, TDoc::StaticClass());
        ObjManager().RegisterObj(8000, TDoc::StaticClass());
        ObjManager().RegisterObj(15010, TStdMemoField::StaticClass());
        ObjManager().RegisterObj(15011, TModifyRecList::StaticClass());
        ReloadGlobalMacro();
    });
}

TMacro* GlobalMacro()
{
    InitDatapageUnit();
    return globalMacro().Macro.get();
}

bool GlobalMacroLoaded()
{
    InitDatapageUnit();
    return globalMacro().Loaded;
}
