// The document model's configuration record and its unit start.
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TMacro;
class TPageSaver;
class TDataPageBase;

struct TDatapageConfig {
    int UndoDepth = 5;
    // Class of the global environment made at start-up (TGlobleEnv when empty).
    std::function<std::unique_ptr<TDataPageBase>()> GlobleEnvClass;
    // Object clipboard data that inflates past this many bytes is refused.
    int64_t ClipboardMaxDataSize = int64_t(256) << 20;
    // Set by the project header reader; the table loader then marks every record as versioned.
    bool LegacyStreamLayout = false;
    // Every new blank document of a project document starts with one table of this class.
    const TClassInfo* NewDocTableClass = nullptr;
    QString UserName;
    // Tables do not run their initialisation after loading.
    bool NoInitialOnLoad = false;
    QString TemplateExt = QStringLiteral(".MBD");
    QString DocExt = QStringLiteral(".FGC");
    std::function<std::unique_ptr<TPageSaver>()> PageSaverClass;
    std::function<std::unique_ptr<TMacro>()> TableMacroClass;
};

TDatapageConfig& DatapageConfig();

// The record-format switches the loaders set. TDataPacket always reads its
// own version, so nothing else reads them.
struct TRecordFormatSwitches {
    bool RecordVersion = false;
    bool StatusAndUniqID = true;
};
TRecordFormatSwitches& RecordFormatSwitches();

// Registers the model's classes, loads "FuncLib" into the program-wide
// interpreter, makes the global environment and reads the user name; runs once.
// Lets the super macro library's GETSJDOCTREE and GETDOCTABLES load projects (at unit start).
void RegisterProjectXmlCoder();
void InitDatapageUnit();
// The unit's end (also run when the program exits): the global environment
// writes itself back, the interpreter is freed, the configuration texts cleared.
void FinalizeDatapageUnit();
// The global environment made at start-up; nullptr after the unit's end.
TDataPageBase* GlobleEnv();
// The program-wide interpreter and whether "FuncLib" loaded.
TMacro* GlobalMacro();
bool GlobalMacroLoaded();
// Loads "FuncLib" again from the system folder (after the folder changed).
bool ReloadGlobalMacro();
