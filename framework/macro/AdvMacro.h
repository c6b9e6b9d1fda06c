// TAdvMacro: the interpreter of the document model. It answers a progress
// dialog, log lines, INI files, the registry, starting programs, file
// dialogs, macro dialogs and a pause that keeps the user interface alive,
// before the base library.
#pragma once

#include "Com.h"
#include "Macro.h"
#include "Registry.h"
#include "WordInterface.h"

#include <memory>

class TRunMsgDlg;

// The registry as an INI file, with integer values.
class TRegIniFileEx : public TRegIniFile {
public:
    using TRegIniFile::TRegIniFile;
    // The REG_DWORD value, or def when the section or value is missing or of another type.
    int32_t ReadInt(const QString& section, const QString& ident, int32_t def);
    void WriteInt(const QString& section, const QString& ident, int32_t value);
};

class TAdvMacro : public TMacro {
public:
    TAdvMacro();
    ~TAdvMacro() override;

    std::unique_ptr<TRunMsgDlg> RunMsgDlg;
    std::unique_ptr<TCustomIniFile> ini;
    std::unique_ptr<TRegIniFileEx> reg;
    std::unique_ptr<TWordIntf> FWordIntf;

protected:
    Variant GetFuncValue(const QString& Name, TVarList& Para) override;
    void FreeRunResources() override;

private:
    bool AdvFunction(const QString& name, TVarList& p, Variant& r);
};


// SLEEP's wait: ms div 10 steps of 10 ms, the user interface served after each.
void MacroSleep(int ms);

// The table interpreters and the debugger create the super interpreter; code
// that found it through this header still does.
#include "SuperMacro.h"
