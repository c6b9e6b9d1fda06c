// TMacro: runs compiled macros. It is the evaluator of their expressions too,
// so it answers their names: macro variables, arrays and, through the hooks,
// the functions of the host. A position is a 32-bit number: the instruction
// (from 1) in the low 16 bits, the file (from 1; 0 = the current one) above.
#pragma once

#include "Express2.h"
#include "MacroCompile.h"
#include "MacroRecordSet.h"
#include "MacroTrust.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class TMacro;

// Where PRINT writes its lines.
class TMacroOutWindow {
public:
    virtual ~TMacroOutWindow() = default;
    virtual void AddLine(const QString& line) = 0;
};

struct TVarRec {
    QString fname;
    Variant v;
};

using TOnRunEvent = std::function<void(TMacro* Sender, int32_t LineNum)>;
using TMacroNotifyEvent = std::function<void(TMacro* Sender)>;
using TOnWithEvent = std::function<void(TMacro* Sender, const QString& ObjName, bool& Sucess)>;
using TOnEndWithEvent = std::function<void(TMacro* Sender, bool& Sucess)>;
using TOnMessageEvent = std::function<void(TMacro* Sender, const QString& Msg, const QString& Buttons,
                                           const QString& Title, int HelpCount, bool& Done, QString& RetCode)>;

class TMacro : public TExpress {
public:
    TMacro();
    ~TMacro() override;

    // Loading and compiling.
    void SetMacros(const QStringList& lines);
    void SetMacroName(const QString& name);
    const QString& Libdir() const { return FLibdir; }
    void SetLibdir(const QString& dir);
    virtual bool LoadMacro(const QString& name);
    bool LoadMainMacro(const QString& name);
    void ClearLib();
    void AppendMacroFile(const TMacroFile& file);
    void AssignFrom(const TMacro& other);
    int32_t GetFuncEnter(const QString& name);
    int MacroFileCount() const { return static_cast<int>(FMacroList.size()); }
    TMacroFile* MacroFile(int i) const { return FMacroList[static_cast<size_t>(i)].get(); }
    TMacroFile* CurMacroFile() const { return FCurMacroFile; }

    // Running.
    bool Run();
    bool RunFunc(Variant& result);
    bool CallFunc(const QString& name, const TVarList& args, Variant& result);
    int GetItems(QStringList& list, const QString& funcName);
    bool Runing() const { return FRuning; }
    void SetRuning(bool on) { FRuning = on; }
    int32_t ErrorLineNum() const { return FErrLineNum; }
    // "<file> Error(<line>): <error text>\r\n<evaluator message>"; <file> is
    // the file's name, or for a USES library the path it was loaded from.
    QString ErrorMessage() const;
    // The source line of the last error, in the file it lies in.
    int32_t ErrorLine() const;
    // The path of the USES library the last error lies in; empty when it
    // lies in the file run (or a library compiled in memory).
    QString ErrorLibraryFile() const;
    // Why the last LoadMacro or LoadMainMacro found no usable file:
    // "<path> Error(<line>): <error text>"; empty when it loaded or no file was there.
    const QString& LoadError() const { return FLoadError; }
    const QString& LastError() const { return FLastError; }
    void SetLastError(const QString& s) { FLastError = s; }
    const QString& AppVersion() const { return FVersion; }
    void SetAppVersion(const QString& v) { FVersion = v; }
    TMacroOutWindow* OutWindow() const { return FMemo; }
    void SetOutWindow(TMacroOutWindow* w) { FMemo = w; }
    int OnRunInv() const { return FOnRunInv; }
    void SetOnRunInv(int n) { FOnRunInv = n < 1 ? 1 : n; }
    bool AutoClearGlobe = true;
    bool AutoClearPrivate = false;
    bool AutoClearLib = true;

    // Variables and arrays for hosts.
    void AddGloabVar(const QString& name, const Variant& value);
    void UpdatePrivateVar(const QString& name, const Variant& value);
    Variant GetGloabVar(const QString& name) const;
    Variant GetPrivateVar(const QString& name) const;
    void ClearVarTable();
    bool AddArray(const QString& name, int n);
    TVarList* FindArray(const QString& name);
    int SetArrayList(const QString& name, const QStringList& list);
    int SetArrayList(const QString& name, const TVarList& list);
    int ArrayAddVaule(const QString& name, const Variant& value);
    int GetArrayList(const QString& name, QStringList& list);
    void GetGloabVarList(QStringList&) const {}
    void GetPrivateVarList(QStringList&) const {}
    const std::vector<TVarRec>& VarTable() const { return FVarTable; }

    // Debugging.
    bool Debug() const { return FDebug; }
    void SetDebug(bool on) { FDebug = on; }
    void Pause() { FPause = true; }
    void Resume() { FPause = false; }
    bool Pausing() const { return FPause; }
    void TraceInto();
    void TraceOver();
    bool ToggleBreak(const QString& fileName, int line);
    bool IsBreak(const QString& fileName, int line) const;
    void ClearBreak() { FBreaks.clear(); }
    bool SetRunTo(const QString& fileName, int line);
    void ClearRunTo() { FBreakPoint = -1; }
    bool RunTo(const QString& fileName, int line);
    int32_t RunLineNum() const;
    QString RunFileName() const;

    TOnRunEvent OnRuning;
    TOnRunEvent OnPause;
    TOnRunEvent OnStop;
    TMacroNotifyEvent OnMacError;
    TMacroNotifyEvent OnRunEnd;
    TOnWithEvent OnWith;
    TOnEndWithEvent OnEndWith;
    TOnMessageEvent OnMessage;
    TGetFuncValueEvent OnDoFunc;  // for hosts; the interpreter does not call it

    // Where the code came from: none is trusted; a document's limits what it may do.
    const std::shared_ptr<TMacroOrigin>& Origin() const { return FOrigin; }
    void SetOrigin(std::shared_ptr<TMacroOrigin> origin) { FOrigin = std::move(origin); }
    // The check every privileged library function makes first (raises EMacroRefused).
    void CheckPrivilege(TMacroPrivilege kind, const QString& function, const QStringList& targets)
    {
        CheckMacroPrivilege(FOrigin.get(), kind, function, targets);
    }

protected:
    bool GetVarValue(const QString& Name, Variant& Value) override;
    Variant GetArrayValue(const QString& Name, TVarList& Index) override;
    Variant GetFuncValue(const QString& Name, TVarList& Para) override;
    virtual QString GetMacroVersion() { return QStringLiteral("1.1.0"); }
    virtual void FreeRunResources();
    virtual void ShowMacroMessage(const QString& text, const QString& title);
    // The variable records, for libraries that drop what they made at the end of a run.
    std::vector<TVarRec>& MutableVarTable() { return FVarTable; }

private:
    int FindVar(const QString& name) const;  // index in VarTable, -1 when missing
    void SetVar(const QString& name, const Variant& v);
    // Sets the private variable when there is one, else the plain one (created when missing).
    void SetVarOutside(const QString& name, const Variant& v);
    TVarList* FindElementArray(const QString& name);
    void SelectFile(int n);
    int FileIndex(const QString& fileName) const;  // from 1; 0 when none
    int32_t LinePosition(const QString& fileName, int line) const;
    int32_t SourcePosition(int32_t pos) const;
    int32_t FullPosition(int32_t pos) const;
    bool StartRun(const QString& funcName);
    bool TakeResult(const QString& name, Variant& result);
    void Refuse(int32_t error);
    int32_t Execute(const TMacroLine& l);
    int32_t EvalArgs(const QString& text, TVarList& list, bool bracketed);
    int32_t NameList(const QString& text, QStringList& names);
    void Print(const QString& text);
    void WaitWhilePaused(bool& stopped);
    void ResetRunLine() { FHasRunRec = false; }
    // The base function library: true when the name and its argument count are its own.
    bool BaseFunction(const QString& name, TVarList& p, Variant& result);
    QString MessageBox(const QString& text, const QString& buttons, const QString& title, int helpCount);

    std::vector<std::unique_ptr<TMacroFile>> FMacroList;
    TMacroFile* FCurMacroFile = nullptr;
    int FCurMacroNum = 1;
    TStackN IPStack;
    TVarList FCallParas;
    std::vector<TVarRec> FVarTable;
    std::map<QString, TVarList> FArrayTable;  // upper-case names
    Variant FReg[2];
    int32_t CurRunLine = 0;
    QString CurProcName = QStringLiteral("$MAIN$");
    TMacroLine FCurRunRec;
    bool FHasRunRec = false;
    int FCurRunFile = 1;
    int64_t FStepCount = 0;
    int32_t FErrLineNum = 0;
    QString FLoadError;
    bool FRuning = false;
    bool FPause = false;
    bool FTrace = false;
    bool FTraceOver = false;
    bool FDebug = false;
    QSet<int32_t> FBreaks;
    int32_t FBreakPoint = -1;
    int32_t FCurSourceLineNum = 0;
    int FOnRunInv = 10;
    QString FLibdir;
    QString FVersion;
    QString FLastError;
    TMacroOutWindow* FMemo = nullptr;
    std::shared_ptr<TMacroOrigin> FOrigin;
    struct TTextFile {
        QFile File;
    };
    std::vector<std::unique_ptr<TTextFile>> FFileList;  // handle = place + 1; closed places stay empty
    std::vector<std::unique_ptr<TMacroRecordSet>> FXmlTableList;  // the same rule
    bool RecordSetFunction(const QString& name, TVarList& p, Variant& result);
};
