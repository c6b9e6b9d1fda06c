/*
 * Loads macro files and runs them one instruction at a time. StartRun holds the loop: it fetches
 * the instruction at CurRunLine and hands it to Execute, which moves CurRunLine on, jumps, or
 * calls and returns through IPStack. Expressions go to the inherited Cal, which comes back through
 * GetVarValue, GetArrayValue and GetFuncValue to the tables kept here. A procedure's private names
 * are stored as procedure name, underscore, name, so CurProcName decides which variable a name
 * reaches. The debugging methods set flags and break positions that the loop reads between
 * instructions.
 */
#include "Macro.h"

#include "Prompt.h"
#include "SysFuns.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A position packs a file number into the high 16 bits and an instruction number into the low 16,
// both counted from 1. Instruction 5 of file 2 is 0x20005. File number 0 means the current file,
// so a plain instruction number is a valid position too.
constexpr int32_t PosMask = 0xFFFF;

// The shift is done unsigned so that zeros come in from the left, whatever the top bit is.
int32_t PosFile(int32_t pos) { return static_cast<int32_t>(static_cast<uint32_t>(pos) >> 16); }
int32_t PosLine(int32_t pos) { return pos & PosMask; }
int32_t MakePos(int32_t file, int32_t instr) { return static_cast<int32_t>((static_cast<uint32_t>(file) << 16) | (instr & PosMask)); }

// The order of FVarTable. Searching and inserting must both use it, and it is case-sensitive, so
// callers bring names to upper case first.
bool VarLess(const TVarRec& r, const QString& name) { return QString::compare(r.fname, name, Qt::CaseSensitive) < 0; }

// Drops the folder and the last suffix only: "LIB/A.B.MAC" becomes "A.B".
QString BaseName(const QString& name) { return QFileInfo(name).completeBaseName(); }

} // namespace

TMacro::TMacro()
{
    // File 1 exists from the start, because SelectFile and the methods that use FCurMacroFile do
    // not test for an empty list.
    FMacroList.push_back(std::make_unique<TMacroFile>());
    FCurMacroFile = FMacroList.front().get();
}

TMacro::~TMacro() { TMacro::FreeRunResources(); }

// ---- loading

void TMacro::SetMacros(const QStringList& lines)
{
    // The text replaces the contents of file 1, whichever file the last run ended in. The file's
    // error number and line are then copied here, where the OnMacError handler can read them.
    SelectFile(1);
    FCurMacroFile->SetLibdir(FLibdir);
    FCurMacroFile->AnsysMacro(lines);
    ResetRunLine();
    FErrorNum = FCurMacroFile->ErrorNum();
    FErrLineNum = FCurMacroFile->ErrorLineNum();
    if (FErrorNum != 0 && OnMacError)
        OnMacError(this);
}

void TMacro::SetMacroName(const QString& name) { FCurMacroFile->SetFileName(name.toUpper()); }

void TMacro::SetLibdir(const QString& dir)
{
    // Kept for files loaded later as well as passed on to those already in the list.
    FLibdir = AddBackslash(dir);
    for (auto& f : FMacroList)
        f->SetLibdir(FLibdir);
}

// Adds a file to the end of the list without making it current. A name already loaded counts as
// success and adds nothing. A file not found returns false and leaves FErrorNum alone, while one
// that is found but cannot be loaded also sets FErrorNum; instruction 22 relies on that
// difference.
bool TMacro::LoadMacro(const QString& name)
{
    const QString base = BaseName(name);
    if (FileIndex(base) > 0)
        return true;
    // The library folder first, then the name's own place; files found without regard to letter case.
    const QString ownDir = QFileInfo(name).path();
    QString path;
    QString kind;
    // The suffix outranks the folder: a .MAC beside the named file is taken before a .MAS in the
    // library folder.
    for (const char* ext : {".MAC", ".MAS", ".BTN"}) {
        path = MacroFindFile(FLibdir, base + QLatin1String(ext));
        if (path.isEmpty())
            path = MacroFindFile(ownDir, base + QLatin1String(ext));
        if (!path.isEmpty()) {
            kind = QLatin1String(ext);
            break;
        }
    }
    if (path.isEmpty())
        return false;
    FLoadError.clear();
    auto file = std::make_unique<TMacroFile>();
    file->SetLibdir(FLibdir);
    if (kind == QLatin1String(".MAS")) {
        const int32_t err = file->LoadFromSourceFile(path);
        if (err != 0) {
            FErrorNum = err;
            FErrLineNum = file->ErrorLineNum();
            FLoadError = QStringLiteral("%1 Error(%2): %3").arg(file->ErrorFile(path)).arg(file->ErrorFileLine()).arg(MacroErrorText(err));
            if (!file->ErrorDetail().isEmpty())
                FLoadError += QString::fromUtf8("（%1）").arg(file->ErrorDetail());
            return false;
        }
        file->SetFileName(base);
    } else if (!file->LoadFromFile(path)) {
        // A damaged compiled library is not loaded; the file tells why (unreadable, cut short, wrong type).
        FErrorNum = 10;
        FErrLineNum = 0;
        FLoadError = path + QStringLiteral(": ")
            + (file->LoadError().isEmpty() ? QStringLiteral("宏文件类型错误") : file->LoadError());
        return false;
    }
    file->SetPath(path);
    FMacroList.push_back(std::move(file));
    FCurMacroFile = FMacroList[static_cast<size_t>(FCurMacroNum - 1)].get();
    return true;
}

bool TMacro::LoadMainMacro(const QString& name)
{
    ClearLib();
    FLoadError.clear();
    // The old main file's name is blanked so that LoadMacro does not take it for the wanted file
    // and skip the loading.
    FCurMacroFile->SetFileName(QString());
    // LoadMacro also returns true when it finds the name already listed and adds nothing, as an
    // empty name does here by matching the blanked one. Only a longer list proves that a file came
    // in.
    const size_t before = FMacroList.size();
    if (!LoadMacro(name) || FMacroList.size() == before)
        return false;
    // The new file moves from place 2 to place 1. FCurMacroFile points at the erased file until
    // SelectFile sets it again.
    FMacroList.erase(FMacroList.begin());
    SelectFile(1);
    ResetRunLine();
    return true;
}

void TMacro::ClearLib()
{
    // The current file may be among those dropped, so file 1 has to be selected again.
    FMacroList.resize(1);
    SelectFile(1);
}

void TMacro::AppendMacroFile(const TMacroFile& file)
{
    auto copy = std::make_unique<TMacroFile>();
    copy->AssignFrom(file);
    copy->SetLibdir(FLibdir);
    FMacroList.push_back(std::move(copy));
    FCurMacroFile = FMacroList[static_cast<size_t>(FCurMacroNum - 1)].get();
}

void TMacro::AssignFrom(const TMacro& other)
{
    FMacroList.clear();
    for (const auto& f : other.FMacroList) {
        auto copy = std::make_unique<TMacroFile>();
        copy->AssignFrom(*f);
        // The copies use this object's library folder, not that of the other one.
        copy->SetLibdir(FLibdir);
        FMacroList.push_back(std::move(copy));
    }
    SelectFile(1);
}

// Changes the number and the pointer together; they must name the same file. n counts from 1 and
// has to be within the list, as it is not checked here.
void TMacro::SelectFile(int n)
{
    FCurMacroNum = n;
    FCurMacroFile = FMacroList[static_cast<size_t>(n - 1)].get();
}

int TMacro::FileIndex(const QString& fileName) const
{
    for (size_t i = 0; i < FMacroList.size(); ++i)
        if (FMacroList[i]->FileName().compare(fileName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

// The current file is searched first, so its own function hides one of the same name elsewhere;
// after that the earliest file in the list wins. A find in the current file comes back as that
// file gives it, and one from the list carries its file number: entry 40 in file 3 gives 0x30028.
// 0 means not found.
int32_t TMacro::GetFuncEnter(const QString& name)
{
    const QString upper = name.toUpper();
    if (const int32_t e = FCurMacroFile->GetFuncEnter(upper))
        return e;
    for (size_t i = 0; i < FMacroList.size(); ++i)
        if (const int32_t e = FMacroList[i]->GetFuncEnter(upper))
            return MakePos(static_cast<int32_t>(i) + 1, e);
    return 0;
}

// ---- variables and arrays

int TMacro::FindVar(const QString& name) const
{
    // A binary search gives the first entry not below the name, which may be a different name,
    // hence the second test. The index holds only until SetVar inserts or entries are erased.
    auto it = std::lower_bound(FVarTable.begin(), FVarTable.end(), name, VarLess);
    if (it != FVarTable.end() && it->fname == name)
        return static_cast<int>(it - FVarTable.begin());
    return -1;
}

void TMacro::SetVar(const QString& name, const Variant& v)
{
    auto it = std::lower_bound(FVarTable.begin(), FVarTable.end(), name, VarLess);
    if (it != FVarTable.end() && it->fname == name)
        it->v = v;
    else
        FVarTable.insert(it, TVarRec{name, v});
}

// Writes the current procedure's private variable if it exists, otherwise the global one, which is
// created when missing. Assignment in Execute differs: there a name unknown on both levels becomes
// private.
void TMacro::SetVarOutside(const QString& name, const Variant& v)
{
    const QString priv = CurProcName + QLatin1Char('_') + name;
    if (FindVar(priv) >= 0)
        SetVar(priv, v);
    else
        SetVar(name, v);
}

bool TMacro::GetVarValue(const QString& Name, Variant& Value)
{
    // Private, then global, then the base's constants, so a variable named PI hides the constant.
    int i = FindVar(CurProcName + QLatin1Char('_') + Name);
    if (i < 0)
        i = FindVar(Name);
    if (i >= 0) {
        Value = FVarTable[static_cast<size_t>(i)].v;
        return true;
    }
    return TExpress::GetVarValue(Name, Value);
}

// Goes through SetVarOutside, so a private variable of that name in the current procedure is
// written in place of the global one.
void TMacro::AddGloabVar(const QString& name, const Variant& value) { SetVarOutside(name.toUpper(), value); }

void TMacro::UpdatePrivateVar(const QString& name, const Variant& value)
{
    if (FRuning)
        SetVar(CurProcName + QLatin1Char('_') + name.toUpper(), value);
}

Variant TMacro::GetGloabVar(const QString& name) const
{
    // A missing variable and one that holds Empty give the same answer.
    const int i = FindVar(name.toUpper());
    return i < 0 ? Variant() : FVarTable[static_cast<size_t>(i)].v;
}

Variant TMacro::GetPrivateVar(const QString& name) const
{
    if (!FRuning)
        return {};
    return GetGloabVar(CurProcName + QLatin1Char('_') + name);
}

void TMacro::ClearVarTable()
{
    // Both tables go together, since a variable may hold the name of an array (see instruction
    // 13).
    FVarTable.clear();
    FArrayTable.clear();
}

TVarList* TMacro::FindArray(const QString& name)
{
    const QString upper = name.toUpper();
    // Keys are in upper case, and the private array hides the global one. The pointer returned
    // leads into the table, which still owns the list.
    auto it = FArrayTable.find(CurProcName.toUpper() + QLatin1Char('_') + upper);
    if (it == FArrayTable.end())
        it = FArrayTable.find(upper);
    return it == FArrayTable.end() ? nullptr : &it->second;
}

// The array of an element: private, plain, or the one a parameter names.
TVarList* TMacro::FindElementArray(const QString& name)
{
    if (TVarList* a = FindArray(name))
        return a;
    // An array is passed to a function by name. Instruction 13 stores the name as text in a
    // variable, so if F_P holds "$MAIN$_DATA", element 3 of P inside F is element 3 of the main
    // program's DATA.
    const int i = FindVar(CurProcName + QLatin1Char('_') + name.toUpper());
    if (i >= 0 && FVarTable[static_cast<size_t>(i)].v.IsText()) {
        auto it = FArrayTable.find(FVarTable[static_cast<size_t>(i)].v.ToString().toUpper());
        if (it != FArrayTable.end())
            return &it->second;
    }
    return nullptr;
}

bool TMacro::AddArray(const QString& name, int n)
{
    // An array that can already be found keeps its size and contents, and n is ignored. A new one
    // is stored under the plain name, visible to every procedure; a negative n makes it empty.
    if (!FindArray(name))
        FArrayTable[name.toUpper()] = TVarList(static_cast<size_t>(std::max(n, 0)));
    return true;
}

int TMacro::SetArrayList(const QString& name, const QStringList& list)
{
    TVarList values;
    for (const QString& s : list)
        values.emplace_back(s);
    return SetArrayList(name, values);
}

int TMacro::SetArrayList(const QString& name, const TVarList& list)
{
    // Replaces contents and size of an existing array. It does not create one: -1 tells that
    // AddArray or instruction 13 has to come first.
    TVarList* a = FindArray(name);
    if (!a)
        return -1;
    *a = list;
    return static_cast<int>(a->size());
}

int TMacro::ArrayAddVaule(const QString& name, const Variant& value)
{
    TVarList* a = FindArray(name);
    if (!a)
        return -1;
    a->push_back(value);
    return static_cast<int>(a->size());
}

int TMacro::GetArrayList(const QString& name, QStringList& list)
{
    list.clear();
    TVarList* a = FindArray(name);
    if (!a)
        return -1;
    for (const Variant& v : *a)
        list.append(v.ToString());
    return static_cast<int>(list.size());
}

// Elements count from 1. A missing array, an index out of range or a second index gives Empty, not
// an error, and the base class is not asked, so OnGetArray does not come into play.
Variant TMacro::GetArrayValue(const QString& Name, TVarList& Index)
{
    if (Index.size() == 1) {
        if (TVarList* a = FindElementArray(Name)) {
            const int64_t i = Index[0].ToInt64();
            if (i >= 1 && i <= static_cast<int64_t>(a->size()))
                return (*a)[static_cast<size_t>(i - 1)];
        }
    }
    return {};
}

Variant TMacro::GetFuncValue(const QString& Name, TVarList& Para)
{
    Variant v;
    // BaseFunction answers first; OnGetFunc is asked, through the base class, only for names it
    // declines.
    if (BaseFunction(Name, Para, v))
        return v;
    return TExpress::GetFuncValue(Name, Para);
}

void TMacro::ShowMacroMessage(const QString& text, const QString& title) { MessageBox(text, QStringLiteral("O"), title, 0); }

// ---- running

int32_t TMacro::ErrorLine() const { return FHasRunRec ? FCurRunRec.LineNum : FErrLineNum; }

QString TMacro::ErrorLibraryFile() const
{
    // File 1 is the one run; the others came in through USES.
    return FCurMacroNum > 1 ? FCurMacroFile->Path() : QString();
}

QString TMacro::ErrorMessage() const
{
    const QString library = ErrorLibraryFile();
    return QStringLiteral("%1 Error(%2): %3\r\n%4")
        .arg(library.isEmpty() ? FCurMacroFile->FileName() : library)
        .arg(ErrorLine())
        .arg(MacroErrorText(FErrorNum))
        .arg(TExpress::ErrorMessage());
}

bool TMacro::Run() { return StartRun(QString()); }

bool TMacro::RunFunc(Variant& result)
{
    // The main program runs under the name $MAIN$, so its return value lands in this variable.
    return Run() && TakeResult(QStringLiteral("$MAIN$_RESULT"), result);
}

// The result variable of a finished run; error 1 when it is missing or Empty.
bool TMacro::TakeResult(const QString& name, Variant& result)
{
    result = GetGloabVar(name);
    if (!result.IsEmpty())
        return true;
    // The run itself ended with 0; this turns a run without a value into a failure with error 1.
    Refuse(1);
    return false;
}

// Reports an error that belongs to no source line. When a run is in progress its finish() later
// writes its own result over this number.
void TMacro::Refuse(int32_t error)
{
    FErrorNum = error;
    FErrLineNum = 0;
    if (OnMacError)
        OnMacError(this);
}

bool TMacro::CallFunc(const QString& name, const TVarList& args, Variant& result)
{
    if (FRuning) {
        Refuse(13);
        return false;
    }
    // Set only after the test for a running macro, whose own arguments are in the same list.
    FCallParas = args;
    const QString upper = name.toUpper();
    return StartRun(upper) && TakeResult(upper + QStringLiteral("_RESULT"), result);
}

// Has the function fill an array whose name it gets as its argument, then reads the array back.
// All variables of earlier runs are lost.
int TMacro::GetItems(QStringList& list, const QString& funcName)
{
    if (FRuning || GetFuncEnter(funcName) == 0)
        return 0;
    ClearVarTable();
    const QString pick = QStringLiteral("__PickItems");
    AddArray(pick, 0);
    Variant result;
    // Error 1 only says that the function returned no value, which is no failure here because the
    // items are in the array.
    if (!CallFunc(funcName, {Variant(pick)}, result) && FErrorNum != 1)
        return 0;
    return GetArrayList(pick, list);
}

bool TMacro::StartRun(const QString& funcName)
{
    if (FRuning) {
        Refuse(13);
        return false;
    }
    FErrorNum = 0;
    FErrorMessage.clear();
    FErrLineNum = 0;
    FLastError.clear();
    IPStack.Initial();
    // An empty name runs the main program from instruction 1 of file 1 and may clear variables and
    // libraries first. A named function starts with the variables left as they are, which GetItems
    // needs for its array.
    if (funcName.isEmpty()) {
        SelectFile(1);
        if (AutoClearGlobe)
            ClearVarTable();
        if (AutoClearLib)
            ClearLib();
        CurProcName = QStringLiteral("$MAIN$");
        CurRunLine = 1;
    } else {
        CurProcName = funcName;
        CurRunLine = GetFuncEnter(funcName);
        if (CurRunLine == 0) {
            FErrorNum = 5;
            if (OnMacError)
                OnMacError(this);
            // This leaves before the run has begun, so neither OnRunEnd nor FreeRunResources is
            // called.
            return false;
        }
    }
    // Position 0 under the first procedure is the end mark: the outermost return pops it,
    // CurRunLine becomes 0 and the loop ends.
    IPStack.Push(0, CurProcName);
    FHasRunRec = false;
    FStepCount = 1;
    FRuning = true;
    FTrace = false;

    int32_t err = 0;
    bool stopped = false;
    auto finish = [&]() {
        FRuning = false;
        // Only a return that pops the end mark leaves CurRunLine at 0. Running past the last
        // instruction, or being stopped with a next instruction still due, therefore ends with
        // error 4.
        if (err == 0 && CurRunLine != 0)
            err = 4;
        // Number and line are stored before OnMacError is called, so that its handler can read
        // them.
        FErrorNum = err;
        if (err != 0) {
            if (FHasRunRec)
                FErrLineNum = FCurRunRec.LineNum;
            if (OnMacError)
                OnMacError(this);
        }
        if (OnRunEnd)
            OnRunEnd(this);
        FreeRunResources();
    };
    try {
        while (CurRunLine > 0) {
            // A position without a file number stays in the current file; calls and returns across
            // files carry one.
            if (const int32_t f = PosFile(CurRunLine); f != 0 && f != FCurMacroNum) {
                if (f > static_cast<int32_t>(FMacroList.size())) {
                    err = 9;
                    break;
                }
                SelectFile(f);
            }
            // From here to Execute, CurRunLine is the bare instruction number.
            CurRunLine = PosLine(CurRunLine);
            if (CurRunLine > static_cast<int32_t>(FCurMacroFile->Macro().size()))
                break;
            // The reference stays valid when instruction 22 adds a file, because the list holds
            // pointers and the files do not move. FCurRunRec is a copy, so the line can still be
            // reported after the run.
            const TMacroLine& l = FCurMacroFile->Macro()[static_cast<size_t>(CurRunLine - 1)];
            FCurRunRec = l;
            FHasRunRec = true;
            FCurRunFile = FCurMacroNum;

            if (FDebug && FTraceOver) {
                // Stepping over a call sets a one-time break behind it, passing one more
                // instruction of the same source line. With the call at 10 and 11 on the same
                // line, the break goes to 12. Other instructions become a single step. This must
                // come before Execute, which changes CurRunLine.
                if (l.cmd == 6) {
                    int32_t next = CurRunLine + 1;
                    const auto& m = FCurMacroFile->Macro();
                    if (next <= static_cast<int32_t>(m.size()) && m[static_cast<size_t>(next - 1)].LineNum == l.LineNum)
                        ++next;
                    FBreakPoint = MakePos(FCurMacroNum, next);
                } else
                    FTrace = true;
                FTraceOver = false;
            }

            // When the pause was set before the run began, the first instruction is held back.
            // CurRunLine has not moved, so the same instruction runs after the wait.
            if (!(FDebug && FPause)) {
                err = Execute(l);
                if (err != 0)
                    break;
                // Counting starts at 1, so with an interval of 100 the event comes after
                // instructions 100, 200 and so on. The interval must not be 0.
                if (FStepCount % FOnRunInv == 0 && OnRuning)
                    OnRuning(this, FCurRunRec.LineNum);
                ++FStepCount;
                // FRuning turned off from outside, for instance in an event handler, is the
                // request to stop; it is noticed once the instruction is complete.
                if (!FRuning) {
                    stopped = true;
                    if (OnStop)
                        OnStop(this, FCurRunRec.LineNum);
                    break;
                }
            }

            if (FDebug && CurRunLine > 0) {
                // Breaks are tested on the instruction about to run. They are stored with a file
                // number, so a plain position has to be completed before the comparison.
                const int32_t next = FullPosition(CurRunLine);
                if (FBreaks.contains(next))
                    FPause = true;
                if (next == FBreakPoint) {
                    FPause = true;
                    FBreakPoint = -1;
                }
                if (FTrace) {
                    const int32_t src = SourcePosition(next);
                    // File and line are compared as one number, so the same line number in another
                    // file counts as a different place.
                    bool differs = src != FCurSourceLineNum;
                    // A call returning into the middle of a line in another file goes on.
                    if (differs && PosFile(next) != FCurRunFile) {
                        const int nf = PosFile(next);
                        const auto& m = FMacroList[static_cast<size_t>(nf - 1)]->Macro();
                        const int32_t ni = PosLine(next);
                        // ni counts from 1, so ni - 2 is the instruction before the one to run.
                        // With instructions 7 and 8 on one line, a return to 8 does not pause.
                        if (ni >= 2 && ni <= static_cast<int32_t>(m.size()) &&
                            m[static_cast<size_t>(ni - 2)].LineNum == m[static_cast<size_t>(ni - 1)].LineNum)
                            differs = false;
                    }
                    if (differs) {
                        FPause = true;
                        FTrace = false;
                    }
                }
            }
            // Not tied to FDebug, since instruction 23 pauses any run. At position 0 there is
            // nothing left to wait for.
            if (FPause && CurRunLine > 0) {
                WaitWhilePaused(stopped);
                if (stopped)
                    break;
            }
        }
    } catch (...) {
        // Without this FRuning would stay set and every later start would be refused with error
        // 13.
        finish();
        throw;
    }
    finish();
    return FErrorNum == 0;
}

void TMacro::WaitWhilePaused(bool& stopped)
{
    // Any pause cancels a pending one-time break. It is cleared before OnPause, so that the
    // handler can set a new one through RunTo.
    FBreakPoint = -1;
    if (OnPause)
        OnPause(this, FCurRunRec.LineNum);
    while (FPause) {
        // Handling events here lets the user interface resume or stop the run while this call
        // blocks. A stop is tested before the pause flag, so it counts even if both changed during
        // the same events.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!FRuning) {
            stopped = true;
            if (OnStop)
                OnStop(this, FCurRunRec.LineNum);
            return;
        }
        if (!FPause)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The position with its file number (the current file's when it has none).
int32_t TMacro::FullPosition(int32_t pos) const
{
    return PosFile(pos) != 0 ? pos : MakePos(FCurMacroNum, pos);
}

// File number and source line of the instruction at a full position; 0 when there is none.
int32_t TMacro::SourcePosition(int32_t pos) const
{
    const int f = PosFile(pos);
    const int32_t i = PosLine(pos);
    if (f < 1 || f > static_cast<int>(FMacroList.size()))
        return 0;
    const auto& m = FMacroList[static_cast<size_t>(f - 1)]->Macro();
    if (i < 1 || i > static_cast<int32_t>(m.size()))
        return 0;
    // Uses the packing of a position, but the low half holds a source line here, not an
    // instruction number.
    return MakePos(f, m[static_cast<size_t>(i - 1)].LineNum);
}

int32_t TMacro::Execute(const TMacroLine& l)
{
    const int32_t here = CurRunLine;
    // The next instruction is the default; jumps, calls and returns overwrite it. The value
    // returned is the macro error number, 0 for success.
    CurRunLine = here + 1;
    switch (l.cmd) {
    case 1: {
        const Variant v = Cal(l.Str2);
        if (TExpress::ErrorNum() != 0)
            return 11;
        const QString priv = CurProcName + QLatin1Char('_') + l.Str1;
        // The global variable is written only when it exists and no private one does. A name new
        // to both levels becomes private.
        if (FindVar(priv) >= 0 || FindVar(l.Str1) < 0)
            SetVar(priv, v);
        else
            SetVar(l.Str1, v);
        return 0;
    }
    case 2:
    case 7: {
        // A target of 0 would end the loop and pass for a normal return in finish(), so it is
        // refused.
        if (l.Int1 < 1)
            return 3;
        const Variant v = Cal(l.Str1);
        if (TExpress::ErrorNum() != 0)
            return 11;
        try {
            if (!v.ToBool())
                CurRunLine = l.Int1;
        } catch (const Exception& e) {
            // A condition that is no truth value is an expression error like any other.
            FErrorMessage = e.Message();
            return 11;
        }
        return 0;
    }
    case 4:
    case 8:
    case 17:
        if (l.Int1 < 1)
            return 3;
        CurRunLine = l.Int1;
        return 0;
    case 6: {
        const int32_t entry = GetFuncEnter(l.Str1);
        TVarList args;
        // The arguments are evaluated while CurProcName is still the caller's, so they see its
        // private variables. FCallParas changes only after all of them have succeeded.
        if (const int32_t e = EvalArgs(l.Str2, args, true))
            return e;
        FCallParas = std::move(args);
        if (entry != 0) {
            // The return position carries the file number because the function may lie in another
            // file. The caller's name is saved before CurProcName changes, as its private
            // variables depend on it.
            IPStack.Push(MakePos(FCurMacroNum, here + 1), CurProcName);
            CurProcName = l.Str1.toUpper();
            CurRunLine = entry;
            return 0;
        }
        Variant v;
        try {
            v = GetFuncValue(l.Str1, FCallParas);
        } catch (const Exception& e) {
            FErrorMessage = e.Message();
            FCallParas.clear();
            return 3;
        }
        FCallParas.clear();
        // Empty is also what the base class gives when nobody knows the function, so it counts as
        // function not found.
        return v.IsEmpty() ? 5 : 0;
    }
    case 12:
        // Without a memo the arguments are not evaluated at all.
        if (FMemo) {
            TVarList values;
            if (EvalArgs(l.Str1, values, false) != 0)
                return 8;
            QString line;
            for (const Variant& v : values) {
                // Text follows two spaces; other values are set flush right in 20 places, so 12.5
                // gets 16 spaces before it. Those of 20 characters or more get two spaces, so that
                // columns do not touch.
                if (v.Kind() == TVarKind::AnsiString) {
                    line += QStringLiteral("  ") + v.ToString();
                    continue;
                }
                QString s;
                switch (v.Kind()) {
                case TVarKind::Null: s = QStringLiteral("Null"); break;
                case TVarKind::Object:
                    s = v.IsDispatch() ? QStringLiteral("Com对象") : v.ToObject() ? QStringLiteral("IInterface接口") : QStringLiteral("nil");
                    break;
                default: s = v.ToString(); break;
                }
                if (s.isEmpty())
                    continue;
                if (s.size() >= 20)
                    line += QStringLiteral("  ") + s;
                else
                    line += QString(20 - s.size(), QLatin1Char(' ')) + s;
            }
            FMemo->AddLine(line);
        }
        return 0;
    case 13: {
        const QString name = (l.Str2 == QLatin1String("G") ? l.Str1 : CurProcName + QLatin1Char('_') + l.Str1).toUpper();
        // An array declared again keeps its elements up to the new size. The variable of the same
        // name holds the array's name, which lets the array be passed as an argument and found by
        // FindElementArray.
        FArrayTable[name].resize(static_cast<size_t>(std::max(l.Int1, 0)));
        SetVar(name, Variant(name));
        return 0;
    }
    case 16: {
        if (!l.Str1.isEmpty()) {
            const Variant v = Cal(l.Str1);
            SetVar(CurProcName + QStringLiteral("_RESULT"), v);
            if (TExpress::ErrorNum() != 0)
                return 11;
        }
        // Comes after the return expression, which may use the private variables, and before Pop,
        // which changes CurProcName. The result variable is spared because the caller reads it
        // after the return.
        if (AutoClearPrivate) {
            const QString prefix = CurProcName + QLatin1Char('_');
            const QString result = CurProcName + QStringLiteral("_RESULT");
            std::erase_if(FVarTable, [&](const TVarRec& r) { return r.fname.startsWith(prefix) && r.fname != result; });
            std::erase_if(FArrayTable, [&](const auto& a) { return a.first.startsWith(prefix.toUpper()); });
        }
        int32_t pos;
        QString proc;
        if (!IPStack.Pop(pos, proc))
            return 4;
        CurRunLine = pos;
        CurProcName = proc;
        return 0;
    }
    case 19:
    case 20: {
        QStringList names;
        // The list is read completely before any variable is touched, so a faulty one changes
        // nothing. Names that already exist are set back to false.
        if (const int32_t e = NameList(l.Str1, names))
            return e;
        for (const QString& n : names) {
            if (l.cmd == 19)
                SetVarOutside(n, Variant(false));
            else
                SetVar(CurProcName + QLatin1Char('_') + n, Variant(false));
        }
        return 0;
    }
    case 21:
        // Parameters have to be fetched before the procedure makes a call of its own, as
        // instruction 6 replaces FCallParas. Str1 is used as the full variable name, with no
        // prefix added.
        if (l.Int1 < 1 || l.Int1 > static_cast<int32_t>(FCallParas.size()))
            return 8;
        SetVar(l.Str1, FCallParas[static_cast<size_t>(l.Int1 - 1)]);
        return 0;
    case 22: {
        // The error number is cleared to see whether LoadMacro sets it, then restored. The line
        // within the library survives in FLoadError, while finish() reports the line of this
        // instruction.
        const int32_t before = FErrorNum;
        FErrorNum = 0;
        LoadMacro(l.Str1);  // a library that is not found is passed over; a damaged one is an error
        const int32_t e = FErrorNum;
        FErrorNum = before;
        return e;
    }
    case 23:
        // The loop waits after this instruction, with CurRunLine already on the next.
        FPause = true;
        return 0;
    case 25:
        if (OnWith) {
            const Variant v = Cal(l.Str1);
            if (TExpress::ErrorNum() != 0)
                return 11;
            bool ok = true;
            OnWith(this, v.ToString(), ok);
            if (!ok)
                return 3;
        }
        return 0;
    case 26:
        if (OnEndWith) {
            bool ok = true;
            OnEndWith(this, ok);
            if (!ok)
                return 3;
        }
        return 0;
    case 1001: {
        const Variant v = Cal(l.Str2);
        if (TExpress::ErrorNum() != 0)
            return 11;
        if (l.Int1 != 1)
            return 0;  // two indexes store nothing
        TVarList* a = FindElementArray(l.Str1);
        int64_t i = 0;
        try {
            // The index was put here by an earlier instruction 1002, which must come before this
            // one. A value that is no number is treated like an index out of range.
            i = FReg[0].ToInt64();
        } catch (const Exception&) {
            return 14;
        }
        if (!a || i < 1 || i > static_cast<int64_t>(a->size()))
            return 14;
        (*a)[static_cast<size_t>(i - 1)] = v;
        return 0;
    }
    case 1002: {
        if (l.Int1 < 1 || l.Int1 > 2)
            return 3;
        // Int1 says which index this is: 1 goes to FReg[0], 2 to FReg[1].
        FReg[l.Int1 - 1] = Cal(l.Str1);
        return TExpress::ErrorNum() != 0 ? 11 : 0;
    }
    default:
        return 3;
    }
}

// Splits an argument text at its outer commas and evaluates each part.
int32_t TMacro::EvalArgs(const QString& text, TVarList& list, bool bracketed)
{
    // With bracketed set, the text must be enclosed in one outer pair of brackets, which is
    // removed. Operators 8 and 10 open a level, 9 and 11 close one, and 12 separates arguments at
    // level 0 only. "(A,F(B,C))" gives A and F(B,C). Blank text means no arguments.
    list.clear();
    if (text.trimmed().isEmpty())
        return 0;
    TParser p(text);
    QStringList parts;
    QString cur;
    int depth = 0;
    bool closed = false;
    bool open = false;
    for (;;) {
        const TWordType t = p.GetWord();
        if (t == wtNone || t == wtRem)
            break;
        if (t == wtUnKnown || t == wtKeyWord)
            return 3;
        // Nothing may follow the closing bracket.
        if (closed)
            return 2;
        if (t == wtOption) {
            const uint16_t op = p.AsWord();
            if (bracketed && !open) {
                if (op != 8)
                    return 2;
                open = true;
                continue;
            }
            if (op == 8 || op == 10)
                ++depth;
            else if (op == 9 || op == 11) {
                if (depth == 0) {
                    if (!bracketed)
                        return 2;
                    closed = true;
                    continue;
                }
                --depth;
            } else if (op == 12 && depth == 0) {
                parts.append(cur);
                cur.clear();
                continue;
            }
            cur += p.AsString();
            continue;
        }
        if (bracketed && !open)
            return 2;
        // Each part is put together again from its words and parsed anew by Cal. The space after a
        // name or number keeps it from merging with the next word.
        if (t == wtString)
            cur += p.AsStringEx();
        else if (t == wtVarName || t == wtFloat)
            cur += p.AsString() + QLatin1Char(' ');
        else
            cur += p.AsString();
    }
    if (bracketed && !closed)
        return 2;
    // "()" gives no argument, but "(A,)" gives two parts, the second one empty.
    if (!cur.isEmpty() || !parts.isEmpty())
        parts.append(cur);
    for (const QString& a : parts) {
        const Variant v = Cal(a);
        // The first part that fails ends the evaluation; the list then holds the values before it.
        if (TExpress::ErrorNum() != 0)
            return 11;
        list.push_back(v);
    }
    return 0;
}

int32_t TMacro::NameList(const QString& text, QStringList& names)
{
    TParser p(text);
    for (;;) {
        // A name is required at the start and after each separator, so an empty list and a
        // trailing comma both give error 2.
        if (p.GetWord() != wtVarName)
            return 2;
        names.append(p.AsString());
        const TWordType t = p.GetWord();
        if (t == wtNone || t == wtRem)
            return 0;
        if (t != wtOption || p.AsWord() != 12)
            return 2;
    }
}

// ---- debugging

int32_t TMacro::LinePosition(const QString& fileName, int line) const
{
    const int f = FileIndex(fileName);
    if (f == 0 || line < 1)
        return 0;
    const auto& m = FMacroList[static_cast<size_t>(f - 1)]->Macro();
    // Several instructions can share a source line; the first one stands for it.
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].LineNum == line)
            return MakePos(f, static_cast<int32_t>(i) + 1);
    return 0;
}

bool TMacro::ToggleBreak(const QString& fileName, int line)
{
    const int32_t pos = LinePosition(fileName, line);
    if (pos == 0)
        return false;
    // Decided once from the first instruction, so that a pair is switched on or off together.
    const bool on = !FBreaks.contains(pos);
    auto toggle = [&](int32_t p) {
        if (on)
            FBreaks.insert(p);
        else
            FBreaks.remove(p);
    };
    toggle(pos);
    const auto& m = FMacroList[static_cast<size_t>(PosFile(pos) - 1)]->Macro();
    const int32_t i = PosLine(pos);
    // Instruction 4 jumps away, so a test 2 right behind it is reached only by a jump to the test
    // itself. A break on the first alone would miss that way into the line. i counts from 1, so
    // m[i] is the following instruction.
    if (m[static_cast<size_t>(i - 1)].cmd == 4 && i < static_cast<int32_t>(m.size()) &&
        m[static_cast<size_t>(i)].cmd == 2 && m[static_cast<size_t>(i)].LineNum == line)
        toggle(pos + 1);
    return true;
}

bool TMacro::IsBreak(const QString& fileName, int line) const
{
    const int32_t pos = LinePosition(fileName, line);
    return pos != 0 && FBreaks.contains(pos);
}

bool TMacro::SetRunTo(const QString& fileName, int line)
{
    const int32_t pos = LinePosition(fileName, line);
    if (pos == 0)
        return false;
    // One position only: a new one replaces the old. StartRun does not reset it, so it may be set
    // before a run begins, but the loop heeds it only with FDebug on.
    FBreakPoint = pos;
    return true;
}

bool TMacro::RunTo(const QString& fileName, int line)
{
    // The pause is tested first, so a call at any other time leaves a pending break as it was.
    if (!FPause || !SetRunTo(fileName, line))
        return false;
    Resume();
    return true;
}

void TMacro::TraceInto()
{
    if (!FPause)
        return;
    // The loop compares against this place to see when a new source line is reached, so it must be
    // recorded before Resume.
    FCurSourceLineNum = RunLineNum();
    FTrace = true;
    Resume();
}

void TMacro::TraceOver()
{
    if (!FPause)
        return;
    FCurSourceLineNum = RunLineNum();
    // Taken up by the loop at the next instruction, which becomes a one-time break behind a call
    // or else a single step.
    FTraceOver = true;
    Resume();
}

// Gives the file number and line packed together, not the line alone; 0 when no instruction is
// due.
int32_t TMacro::RunLineNum() const
{
    if (CurRunLine <= 0)
        return 0;
    return SourcePosition(FullPosition(CurRunLine));
}

QString TMacro::RunFileName() const
{
    // The file of the instruction due next, which after a call or return may not be the current
    // file yet.
    const int32_t pos = CurRunLine > 0 ? FullPosition(CurRunLine) : 0;
    const int f = PosFile(pos);
    if (f < 1 || f > static_cast<int>(FMacroList.size()))
        return {};
    return FMacroList[static_cast<size_t>(f - 1)]->FileName();
}
