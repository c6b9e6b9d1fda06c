// TObjDebugMacro: runs the macros of a host object (a table page, a document
// or a project) on an attached interpreter and gives them the host's data:
// WITH blocks select projects, documents and tables by qualified names
// ("[project]{document}table$name"), function and variable names go to the
// current table, document and project first, a few built-in names give the
// folders and the current objects, anything left goes to OnGetFunc. It opens
// the debugger window on the same interpreter.
#pragma once

#include "DataPage.h"

#include <QPointer>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class TAllDoc;
class TDebugForm;
class TDoc;

class TObjDebugMacro : public IObjectMacro {
public:
    TObjDebugMacro();
    virtual ~TObjDebugMacro();
    TObjDebugMacro(const TObjDebugMacro&) = delete;
    TObjDebugMacro& operator=(const TObjDebugMacro&) = delete;

    TMacro* Macro() const { return FMacro; }
    void SetMacro(TMacro* value);
    TMacro* GetMacro() override { return FMacro; }

    // Binds the host; refused while the interpreter runs.
    virtual bool SetObject(TData* obj);
    // Loads the host's macro library and calls its "Initial" when it has one.
    bool SetLibary(const QString& fileName);
    // True only when the call succeeded and the function returned 0.
    virtual bool RunMacro(const QString& FuncName);
    virtual bool CallFunc(const QString& FName, const TVarList& args, Variant& Ans);
    // The function handler with the name upper-cased; whether the name was handled.
    bool GetFuncValue(TMacro* macro, const QString& FName, TVarList& Para, Variant& Ans);

    void ActiveSourceDebug();
    void CloseSourceDebug();
    void ShowDebugForm(const QString& fileName);
    void HideDebugForm();
    TDebugForm* ActiveDebugForm() const { return FDebugForm.get(); }

    void ClearAlias() { FAlias.clear(); }
    void AddAlias(const QString& Alias, TDataPageBase* Table);
    void CreateDefaultMacro();
    // Further projects by name (nothing fills the list in this system).
    void AddAllDoc(const QString& name, TAllDoc* doc) { FAddAllDocList.push_back({name, doc}); }
    TAllDoc* GetAddAllDocs(int n) const;
    int AddAlldocCount() const { return static_cast<int>(FAddAllDocList.size()); }

    TDataPageBase* CurTable() const;
    TDoc* CurDoc() const;
    TAllDoc* CurAllDoc() const;
    TDataPageBase* OriTable() const { return FTable; }
    TDoc* OriDoc() const { return FDoc; }
    TAllDoc* OriAllDoc() const { return FAllDoc; }
    // The parts of the last qualified name read.
    const QString& AllDocName() const { return FAllDocName; }
    const QString& DocName() const { return FDocName; }
    const QString& TableName() const { return FTableName; }
    const QString& VarName() const { return FVarName; }
    // Reads a qualified name into its parts; in a WITH a name without "$" is a table.
    void ParseName(const QString& name, bool withMode);
    // The table a qualified name (variable mode) points at, or nil.
    TDataPageBase* TableByName(const QString& name);

    TGetFuncValueEvent OnGetFunc;

protected:
    virtual void DoWith(TMacro* Sender, const QString& ObjName, bool& ok);
    virtual void DoEndWith(TMacro* Sender, bool& ok);
    virtual void DoGetFunc(TExpress* Sender, const QString& name, TVarList& Para, Variant& value, bool& found);
    virtual void DoGetValue(TExpress* Sender, const QString& name, Variant& value, bool& found);
    virtual void DoMacError(TMacro* Sender);
    virtual void DoRunEnd(TMacro* Sender);
    virtual bool CallOutFunc(const QString& name, TVarList& Para, Variant& value);
    virtual void AfterRun() {}
    virtual void DoMessage(TMacro*, const QString&, const QString&, const QString&, int, bool&, QString&) {}

private:
    TAllDoc* ProjectByName(const QString& name) const;
    bool BuiltinFunc(const QString& name, TVarList& Para, Variant& value);

    TMacro* FMacro = nullptr;
    std::unique_ptr<TMacro> FDefaultMacro;
    std::unique_ptr<TDebugForm> FDebugForm;
    TAllDoc* FAllDoc = nullptr;
    TDoc* FDoc = nullptr;
    TDataPageBase* FTable = nullptr;
    TAllDoc* FCurAllDoc = nullptr;
    TDoc* FCurDoc = nullptr;
    TDataPageBase* FCurTable = nullptr;
    QString FAllDocName, FDocName, FTableName, FVarName;
    std::vector<std::pair<QString, TDataPageBase*>> FAlias;
    std::vector<std::pair<QString, TAllDoc*>> FAddAllDocList;
    std::vector<TAllDoc*> FAllDocStack;
    std::vector<TDoc*> FDocStack;
    std::vector<TDataPageBase*> FTableStack;
};
