/*
 * Holds the process-wide state of the document model: the configuration, the record-format
 * switches, one shared macro interpreter and one global environment. The accessors for the
 * interpreter and the environment start the unit on first use, so callers need no set-up call.
 * FinalizeDatapageUnit ends it once, and afterwards those accessors return null.
 */
#include "DatapageEnv.h"

#include "AllDoc.h"
#include "Doc.h"
#include "AdvMacro.h"
#include "GlobleEnv.h"
#include "SjDoc.h"
#include "MemoMan.h"
#include "ModifyRec.h"
#include "ObjManager.h"
#include "PageSaver.h"
#include "SysDir.h"
#include "SysIni.h"

#include <cstdlib>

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
    std::unique_ptr<TDataPageBase> Env;
    bool Finished = false;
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
    // The old interpreter is freed here, so pointers taken earlier from GlobalMacro() dangle after
    // a reload. A failed load keeps the new interpreter but leaves Loaded false.
    g.Macro = std::make_unique<TAdvMacro>();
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
    // Code run inside this block must not create a TDoc or call GlobleEnv(): both come back to the
    // same once flag, which cannot be entered again.
    std::call_once(once, [] {
        ObjManager().RegisterObj(5000, TDoc::StaticClass());
        ObjManager().RegisterObj(8000, TDoc::StaticClass());
        ObjManager().RegisterObj(10000, TAllDoc::StaticClass());
        ObjManager().RegisterObj(12000, TAllDoc::StaticClass());
        // Packed project documents are made again by their class id.
        ObjManager().RegisterObj(10001, TSjDoc::StaticClass());
        ObjManager().RegisterObj(15010, TStdMemoField::StaticClass());
        ObjManager().RegisterObj(15011, TModifyRecList::StaticClass());
        RegisterProjectXmlCoder();
        ReloadGlobalMacro();
        auto& make = DatapageConfig().GlobleEnvClass;
        globalMacro().Env = make ? make() : std::make_unique<TGlobleEnv>();
        DatapageConfig().UserName = SysIni().ReadString(QStringLiteral("System"), QStringLiteral("UserName"), QString());
        // Registered after the statics it uses were built, so it runs before they are destroyed.
        std::atexit(FinalizeDatapageUnit);
    });
}

void FinalizeDatapageUnit()
{
    TGlobalMacro& g = globalMacro();
    if (g.Finished)
        return;
    g.Finished = true;
    // The environment goes first, while the interpreter still exists.
    g.Env.reset();
    g.Macro.reset();
    g.Loaded = false;
    TDatapageConfig& c = DatapageConfig();
    c.UserName.clear();
    c.TemplateExt.clear();
    c.DocExt.clear();
}

TDataPageBase* GlobleEnv()
{
    InitDatapageUnit();
    return globalMacro().Env.get();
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
