/*
 * Connects a table page, document or project to a macro interpreter by installing event handlers
 * and answering the names a running macro asks for. SetObject puts the host at the bottom of three
 * parallel stacks, DoWith and DoEndWith push and pop them together, and the CurTable, CurDoc and
 * CurAllDoc methods read the innermost non-null entry. ParseName leaves the parts of a name in
 * four member strings that the lookups read, so a later parse replaces an earlier one. The
 * debugger window is created on demand and keeps the handlers it replaced, which is why it is
 * detached before the interpreter is let go.
 */
#include "ObjDebugMacro.h"

#include "SuperMacro.h"
#include "AllDoc.h"
#include "Doc.h"
#include "Prompt.h"
#include "SourceDebug.h"
#include "SysDir.h"

namespace {
// A WITH that names just a table pushes a null document, and the search then falls through to the
// document outside it.
template <class T>
T* TopOf(const std::vector<T*>& stack)
{
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}
} // namespace

TObjDebugMacro::TObjDebugMacro() = default;

// The form goes first, since detaching writes its saved handlers back into an interpreter that
// must still exist. Then the handlers that capture this object are removed, and the owned
// interpreter is freed last.
TObjDebugMacro::~TObjDebugMacro()
{
    if (FDebugForm) {
        FDebugForm->SetMacro(nullptr);
        FDebugForm.reset();
    }
    SetMacro(nullptr);
    FDefaultMacro.reset();
}

// The old interpreter loses its handlers before the new one is adopted, because they capture this
// object and would go on calling into it. The pointer passed in is not owned.
void TObjDebugMacro::SetMacro(TMacro* value)
{
    if (value == FMacro)
        return;
    if (FMacro) {
        FMacro->OnWith = nullptr;
        FMacro->OnEndWith = nullptr;
        FMacro->OnGetValue = nullptr;
        FMacro->OnGetFunc = nullptr;
        FMacro->OnDoFunc = nullptr;
        FMacro->OnMacError = nullptr;
        FMacro->OnRunEnd = nullptr;
        FMacro->OnMessage = nullptr;
    }
    FMacro = value;
    if (!FMacro)
        return;
    FMacro->OnWith = [this](TMacro* m, const QString& n, bool& ok) { DoWith(m, n, ok); };
    FMacro->OnEndWith = [this](TMacro* m, bool& ok) { DoEndWith(m, ok); };
    FMacro->OnGetValue = [this](TExpress* s, const QString& n, Variant& v, bool& f) { DoGetValue(s, n, v, f); };
    FMacro->OnGetFunc = [this](TExpress* s, const QString& n, TVarList& p, Variant& v, bool& f) { DoGetFunc(s, n, p, v, f); };
    // One handler serves both events, so a name is resolved alike whichever of them is raised.
    FMacro->OnDoFunc = FMacro->OnGetFunc;
    FMacro->OnMacError = [this](TMacro* m) { DoMacError(m); };
    FMacro->OnRunEnd = [this](TMacro* m) { DoRunEnd(m); };
    FMacro->OnMessage = [this](TMacro* m, const QString& msg, const QString& b, const QString& t, int h, bool& done, QString& r) {
        DoMessage(m, msg, b, t, h, done, r);
    };
}

bool TObjDebugMacro::SetObject(TData* obj)
{
    if (FMacro && FMacro->Runing())
        return false;
    FAllDoc = nullptr;
    FDoc = nullptr;
    FTable = nullptr;
    FCurAllDoc = nullptr;
    FCurDoc = nullptr;
    FCurTable = nullptr;
    FAllDocStack.clear();
    FDocStack.clear();
    FTableStack.clear();
    // The owners are derived upwards, table to document to project. An object of another type, or
    // null, leaves all three null.
    if (auto* t = dynamic_cast<TDataPageBase*>(obj)) {
        FTable = t;
        FDoc = t->ParentDoc();
        FAllDoc = FDoc ? dynamic_cast<TAllDoc*>(FDoc->Parent()) : nullptr;
    } else if (auto* d = dynamic_cast<TDoc*>(obj)) {
        FDoc = d;
        FAllDoc = dynamic_cast<TAllDoc*>(d->Parent());
    } else if (auto* a = dynamic_cast<TAllDoc*>(obj))
        FAllDoc = a;
    // One base entry goes on each stack, null included, so the three keep equal depth; DoEndWith
    // relies on that when it tests one of them for all.
    FAllDocStack.push_back(FAllDoc);
    FDocStack.push_back(FDoc);
    FTableStack.push_back(FTable);
    FCurAllDoc = FAllDoc;
    FCurDoc = FDoc;
    FCurTable = FTable;
    return true;
}

TDataPageBase* TObjDebugMacro::CurTable() const { return TopOf(FTableStack); }
TDoc* TObjDebugMacro::CurDoc() const { return TopOf(FDocStack); }
TAllDoc* TObjDebugMacro::CurAllDoc() const { return TopOf(FAllDocStack); }

TAllDoc* TObjDebugMacro::GetAddAllDocs(int n) const
{
    return n >= 0 && n < AddAlldocCount() ? FAddAllDocList[static_cast<size_t>(n)].second : nullptr;
}

// A null table is not stored, so the lookups can read null as "no such alias". Aliases are
// compared exactly, including case, and the one added last wins.
void TObjDebugMacro::AddAlias(const QString& Alias, TDataPageBase* Table)
{
    if (Table)
        FAlias.push_back({Alias, Table});
}

// An empty or unknown name falls back to the host's project, which may itself be null.
TAllDoc* TObjDebugMacro::ProjectByName(const QString& name) const
{
    TAllDoc* found = nullptr;
    if (!name.isEmpty())
        for (const auto& [n, doc] : FAddAllDocList)
            if (n == name)
                found = doc;  // the last of that name wins
    return found ? found : FAllDoc;
}

// "[P]{D}T$V" gives the parts P, D, T and V. The two bracketed parts are optional but must come in
// this order, and an opening bracket without its closing one stays in the rest. A plain "T" is the
// table in a WITH and the variable elsewhere.
void TObjDebugMacro::ParseName(const QString& name, bool withMode)
{
    FAllDocName.clear();
    FDocName.clear();
    FTableName.clear();
    FVarName.clear();
    QString rest = name;
    if (rest.startsWith(QLatin1Char('[')) && rest.contains(QLatin1Char(']'))) {
        const int close = static_cast<int>(rest.indexOf(QLatin1Char(']')));
        FAllDocName = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
    }
    if (rest.startsWith(QLatin1Char('{')) && rest.contains(QLatin1Char('}'))) {
        const int close = static_cast<int>(rest.indexOf(QLatin1Char('}')));
        FDocName = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
    }
    const int dollar = static_cast<int>(rest.indexOf(QLatin1Char('$')));
    if (dollar >= 0) {
        FTableName = rest.left(dollar);
        FVarName = rest.mid(dollar + 1);
    } else if (withMode)
        FTableName = rest;
    else
        FVarName = rest;
}

void TObjDebugMacro::DoWith(TMacro*, const QString& ObjName, bool& ok)
{
    ParseName(ObjName, true);
    TAllDoc* project = ProjectByName(FAllDocName);
    TDoc* doc = nullptr;
    if (!FDocName.isEmpty() && project) {
        doc = project->DocByName(FDocName);
        // The reserved name is tried after the ordinary lookup, so a document really called that
        // comes first.
        if (!doc && FDocName.compare(QLatin1String("_@SysDoc_"), Qt::CaseInsensitive) == 0)
            doc = project->SysDoc();
    }
    TDataPageBase* table = nullptr;
    if (!FTableName.isEmpty()) {
        if (FDocName.isEmpty()) {
            for (const auto& [alias, t] : FAlias)
                if (alias == FTableName)
                    table = t;
            if (!table && CurDoc())
                table = CurDoc()->TableByName(FTableName);
        } else if (doc)
            table = doc->TableByName(FTableName);
    }
    // A table or document that was named but not found refuses the WITH, unless a project was
    // named too: an unknown "T" fails, while "[P]T" is accepted with a null table.
    ok = !(FAllDocName.isEmpty() && ((!FTableName.isEmpty() && !table) || (!FDocName.isEmpty() && !doc)));
    if (!ok)
        return;
    FAllDocStack.push_back(project);
    FDocStack.push_back(doc);
    FTableStack.push_back(table);
    FCurAllDoc = project;
    FCurDoc = doc;
    FCurTable = table;
}

void TObjDebugMacro::DoEndWith(TMacro*, bool& ok)
{
    if (!FAllDocStack.empty()) {
        FAllDocStack.pop_back();
        FDocStack.pop_back();
        FTableStack.pop_back();
    }
    // These fields mirror the top entry even when it is null, whereas CurTable and its siblings
    // look further down.
    FCurAllDoc = FAllDocStack.empty() ? nullptr : FAllDocStack.back();
    FCurDoc = FDocStack.empty() ? nullptr : FDocStack.back();
    FCurTable = FTableStack.empty() ? nullptr : FTableStack.back();
    ok = true;
}

// Leaves the parts of the name in the members, and callers read FVarName afterwards. A bare name
// means the current table, a document without a table gives null, and a table alone is looked up
// as an alias before the current document is asked.
TDataPageBase* TObjDebugMacro::TableByName(const QString& name)
{
    ParseName(name, false);
    if (FDocName.isEmpty() && FTableName.isEmpty())
        return CurTable();
    if (FTableName.isEmpty())
        return nullptr;
    if (FDocName.isEmpty()) {
        TDataPageBase* found = nullptr;
        for (const auto& [alias, t] : FAlias)
            if (alias == FTableName)
                found = t;
        if (found)
            return found;
        return CurDoc() ? CurDoc()->TableByName(FTableName) : nullptr;
    }
    // Without a project in the name the current one of the WITH is used here, while DoWith falls
    // back to the host's project.
    TAllDoc* project = FAllDocName.isEmpty() ? CurAllDoc() : ProjectByName(FAllDocName);
    if (!project)
        return nullptr;
    TDoc* doc = project->DocByName(FDocName);
    return doc ? doc->TableByName(FTableName) : nullptr;
}

bool TObjDebugMacro::GetFuncValue(TMacro* macro, const QString& FName, TVarList& Para, Variant& Ans)
{
    bool found = false;
    DoGetFunc(macro, FName.toUpper(), Para, Ans, found);
    return found;
}

// Asks the table, the document, the project, the built-in names and OnGetFunc in this order; the
// first that handles the name ends the search.
void TObjDebugMacro::DoGetFunc(TExpress*, const QString& name, TVarList& Para, Variant& value, bool& found)
{
    found = false;
    if (TDataPageBase* t = TableByName(name)) {
        t->FCalculatingMacro = FMacro;
        found = t->ExpGetFunc(FVarName, Para, value);
    }
    // Parsed again, since a lookup made on this object during the table's ExpGetFunc would have
    // replaced the parts.
    if (!found)
        ParseName(name, false);
    if (!found && CurDoc()) {
        CurDoc()->FCalculatingMacro = FMacro;
        found = CurDoc()->ExpGetFunc(FVarName, Para, value);
    }
    if (!found && CurAllDoc()) {
        CurAllDoc()->FCalculatingMacro = FMacro;
        found = CurAllDoc()->ExpGetFunc(FVarName, Para, value);
    }
    // The built-in names are compared with the whole name, so a qualified one such as "T$WORKDIR"
    // does not match them.
    if (!found)
        found = BuiltinFunc(name, Para, value);
    if (!found)
        found = CallOutFunc(FVarName, Para, value);
}

bool TObjDebugMacro::CallOutFunc(const QString& name, TVarList& Para, Variant& value)
{
    bool found = false;
    if (OnGetFunc)
        OnGetFunc(FMacro, name, Para, value, found);
    return found;
}

// Names are expected in upper case. The CURRENT names answer from the bound host, not from the
// innermost WITH, and give an empty text when the host lacks that object.
bool TObjDebugMacro::BuiltinFunc(const QString& name, TVarList& Para, Variant& value)
{
    const size_t n = Para.size();
    if (n == 0) {
        if (name == QLatin1String("WORKDIR"))
            value = Variant(SysDir().Work());
        else if (name == QLatin1String("SYSDIR"))
            value = Variant(SysDir().System());
        else if (name == QLatin1String("DBFDIR"))
            value = Variant(SysDir().SysDBF());
        else if (name == QLatin1String("MBDIR"))
            value = Variant(SysDir().MbDef());
        else if (name == QLatin1String("TMPDIR"))
            value = Variant(SysDir().Tmp());
        else if (name == QLatin1String("JGBDIR"))
            value = Variant(SysDir().Jgb());
        else if (name == QLatin1String("CURRENTTABLE"))
            value = Variant(FTable ? FTable->TableName : QString());
        else if (name == QLatin1String("CURRENTTABLENAME"))
            value = Variant(FTable ? FTable->Head.Name : QString());
        else if (name == QLatin1String("CURRENTDOC"))
            value = Variant(FAllDoc ? FAllDoc->GetFileName() : QString());
        else if (name != QLatin1String("CURRENTGC"))
            return false;
        // CURRENTGC may also have one argument, so it passes through this branch and is answered
        // below for both counts.
        if (name != QLatin1String("CURRENTGC"))
            return true;
    }
    if (name == QLatin1String("CURRENTGC") && n <= 1) {
        if (!FDoc)
            value = Variant(QString());
        else if (n == 1 && FAllDoc)
            value = Variant(FAllDoc->DocNameID(FDoc, Para[0].ToBool()));
        else
            value = Variant(FDoc->GetTableName());
        return true;
    }
    return false;
}

// Variables are asked of one table, without the fallback that functions have. TableByName has to
// run first because it fills FVarName.
void TObjDebugMacro::DoGetValue(TExpress*, const QString& name, Variant& value, bool& found)
{
    found = false;
    if (TDataPageBase* t = TableByName(name))
        found = t->ExpGetValue(FVarName, value);
}

// A debugger window attached after this handler was set puts its own in its place until it is
// detached.
void TObjDebugMacro::DoMacError(TMacro* Sender)
{
    PromptMessageBox(QStringLiteral("运行错误:") + Sender->ErrorMessage(), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
}

void TObjDebugMacro::DoRunEnd(TMacro*) { HideDebugForm(); }

bool TObjDebugMacro::SetLibary(const QString& fileName)
{
    if (!FMacro)
        return false;
    FMacro->ClearLib();
    if (!FMacro->LoadMacro(fileName))
        return false;
    // "Initial" is optional: without it the library is accepted as loaded. When it exists, a
    // failed call fails the load, but its return value is not looked at.
    if (FMacro->GetFuncEnter(QStringLiteral("Initial")) > 0) {
        Variant ans;
        if (!FMacro->CallFunc(QStringLiteral("Initial"), {}, ans))
            return false;
    }
    return true;
}

bool TObjDebugMacro::RunMacro(const QString& FuncName)
{
    if (!FMacro)
        return false;
    // The interpreter's breakpoints are rebuilt from the marks in the editors before the run.
    if (FDebugForm)
        FDebugForm->SetBreak();
    bool ok = false;
    try {
        Variant ans;
        ok = FMacro->CallFunc(FuncName, {}, ans);
        if (ok) {
            try {
                ok = ans.ToInteger() == 0;
            } catch (const std::exception&) {
                ok = false;  // not a number: not the success code
            }
        }
    } catch (...) {
        // AfterRun is called on both ways out, so a derived class gets its turn even when the
        // macro throws.
        AfterRun();
        throw;
    }
    AfterRun();
    return ok;
}

// Unlike RunMacro it hands the result back without judging it and does not call AfterRun.
bool TObjDebugMacro::CallFunc(const QString& FName, const TVarList& args, Variant& Ans)
{
    if (!FMacro)
        return false;
    if (FDebugForm)
        FDebugForm->SetBreak();
    return FMacro->CallFunc(FName, args, Ans);
}

void TObjDebugMacro::ActiveSourceDebug()
{
    if (!FDebugForm)
        FDebugForm = std::make_unique<TDebugForm>();
    if (FMacro && FMacro->Runing())
        return;
    // Attaching swaps the interpreter's handlers for the window's. The window stays hidden until
    // ShowDebugForm, a pause or an error at the end of a run shows it.
    FDebugForm->hide();
    FDebugForm->SetMacro(FMacro);
}

// Does nothing during a run, because the running macro still calls the window's handlers.
void TObjDebugMacro::CloseSourceDebug()
{
    if (!FDebugForm || (FMacro && FMacro->Runing()))
        return;
    FDebugForm->SetMacro(nullptr);
    FDebugForm.reset();
}

void TObjDebugMacro::ShowDebugForm(const QString& fileName)
{
    // ActiveSourceDebug creates the window before it can return early, so the pointer is valid
    // after this.
    if (!FDebugForm)
        ActiveSourceDebug();
    FDebugForm->show();
    if (!fileName.isEmpty())
        FDebugForm->LoadMasFromFile(fileName);
}

void TObjDebugMacro::HideDebugForm()
{
    if (!FDebugForm)
        return;
    // With an error pending the window is brought up instead of hidden, so the message can be read
    // after the run.
    if (FMacro && FMacro->ErrorNum() != 0)
        FDebugForm->show();
    else if (FDebugForm->isVisible())
        FDebugForm->hide();
}

// The interpreter is made once; a later call changes nothing, even if SetMacro has attached
// another one since.
void TObjDebugMacro::CreateDefaultMacro()
{
    if (FDefaultMacro)
        return;
    FDefaultMacro = std::make_unique<TSupperMacro>();
    FDefaultMacro->SetLibdir(SysDir().System());
    SetMacro(FDefaultMacro.get());
}
