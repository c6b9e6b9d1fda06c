/*
 * Extends the macro interpreter with functions for a progress window, logging, INI files, the
 * registry, starting programs, file dialogs and Word. GetFuncValue tries AdvFunction first, then
 * the base class, then the Word interface if one is open. The INI, registry and progress objects
 * are opened by one macro call and used by later ones, until they are closed or FreeRunResources
 * drops them at the end of a run. Writes to INI files and the registry and program starts call
 * CheckPrivilege before they act.
 */
#include "AdvMacro.h"

#include "CustomDlg.h"
#include "IniFiles.h"
#include "LogUtils.h"
#include "MsgDlg.h"
#include "Paths.h"
#include "SelectFileBox.h"
#include "ShellExecute.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <thread>

namespace {

// Cuts only the last extension, so tool.v2.exe gives tool.v2. The default INI file, the default
// registry key and REGFILENAME share this name.
QString ProgramBaseName() { return QFileInfo(AppExeName()).completeBaseName(); }

// The filter text is a label and a pattern separated by a bar; an empty one shows all files.
QString DefaultFilter(const QString& f) { return f.isEmpty() ? QStringLiteral("全部文件(*.*)|*.*") : f; }

} // namespace

// Waits in slices of 10 ms and handles events in between, so windows keep reacting and their
// handlers can run in the middle of a macro. The count is rounded down: 25 gives two slices, and 9
// or a negative number returns at once. Event handling adds to the total time.
void MacroSleep(int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

// ---- TRegIniFileEx

int32_t TRegIniFileEx::ReadInt(const QString& section, const QString& ident, int32_t def)
{
    // Uses a key object of its own, opened for reading only, so the state of the INI object is not
    // touched.
    TRegistry r(KEY_READ);
    r.SetRootKey(RootKey());
    QString path = FileName();
    if (!path.startsWith(QLatin1Char('\\')))
        path.prepend(QLatin1Char('\\'));
    // Joins with exactly one backslash: Software\App and Main become \Software\App\Main, while an
    // empty file name gives \Main. An empty section means the key itself.
    if (!section.isEmpty())
        path += (path.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\")) + section;
    // The type is asked only once the key is open. A missing key and a value of another type, such
    // as a number stored as text, both give def.
    if (!r.OpenKeyReadOnly(path) || r.GetDataType(ident) != rdInteger)
        return def;
    return r.ReadInteger(ident);
}

// Stores a true integer value, the only type ReadInt accepts. The path is built as there, so both
// reach the same key.
void TRegIniFileEx::WriteInt(const QString& section, const QString& ident, int32_t value)
{
    TRegistry r;
    r.SetRootKey(RootKey());
    QString path = FileName();
    if (!path.startsWith(QLatin1Char('\\')))
        path.prepend(QLatin1Char('\\'));
    if (!section.isEmpty())
        path += (path.endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\")) + section;
    // Creates the key when it is missing; a failure is raised, unlike in ReadInt, which falls back
    // to its default.
    if (!r.OpenKey(path, true))
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(section));
    r.WriteInteger(ident, value);
}

// ---- TAdvMacro

TAdvMacro::TAdvMacro() = default;

TAdvMacro::~TAdvMacro()
{
    // Named with its class because a virtual call in a destructor does not reach a derived
    // override anyway. It must come before the reset below, as it still tells the Word interface
    // that the run has ended.
    TAdvMacro::FreeRunResources();
    FWordIntf.reset();
}

void TAdvMacro::FreeRunResources()
{
    RunMsgDlg.reset();
    ini.reset();
    reg.reset();
    // The word processor stays open across runs, until WORDCLOSE or the interpreter goes;
    // the documents of a run that failed or was stopped are closed.
    if (FWordIntf)
        FWordIntf->RunEnded(ErrorNum() != 0);
    // Comes last, so that ErrorNum is read above before the base class releases its own run state.
    TMacro::FreeRunResources();
}

// An empty Variant from the base class is taken as not answered, so the name goes on to the Word
// interface. When nobody answers, the result stays empty.
Variant TAdvMacro::GetFuncValue(const QString& Name, TVarList& Para)
{
    Variant r;
    if (AdvFunction(Name, Para, r))
        return r;
    r = TMacro::GetFuncValue(Name, Para);
    if (!r.IsEmpty())
        return r;
    if (Para.empty() && Name == QLatin1String("WORDOPEN")) {
        // A second WORDOPEN keeps the open instance and answers true without another privilege
        // check.
        if (!FWordIntf) {
            CheckPrivilege(TMacroPrivilege::StartProcess, Name, {QStringLiteral("Word.Application")});
            FWordIntf = std::make_unique<TWordIntf>();
        }
        return Variant(true);
    }
    // Answers true even when nothing was open.
    if (Para.empty() && Name == QLatin1String("WORDCLOSE")) {
        FWordIntf.reset();
        return Variant(true);
    }
    // Word functions are known only between WORDOPEN and WORDCLOSE; without the interface the name
    // stays unanswered.
    if (FWordIntf)
        FWordIntf->ExpGetFunc(this, Name, Para, r);
    return r;
}

// Answers true when both the name and the number of arguments match, with the result in r. False
// lets GetFuncValue try the next handler, so a known name with a wrong count is passed on rather
// than reported here. Names are compared exactly and must arrive in upper case.
bool TAdvMacro::AdvFunction(const QString& name, TVarList& p, Variant& r)
{
    const int n = static_cast<int>(p.size());
    auto S = [&](int i) { return p[static_cast<size_t>(i)].ToString(); };
    auto I = [&](int i) { return p[static_cast<size_t>(i)].ToInteger(); };
    // Builds root, key and section as one path for the privilege check. It dereferences reg and
    // may be called only where reg is set.
    auto regTarget = [&](const QString& section) {
        return RootKeyName(reg->RootKey()) + QLatin1Char('\\') + reg->FileName() + QLatin1Char('\\') + section;
    };

    // The prefix blocks return false for names they do not know, so a function added further down
    // must not begin with RUNMSG, INI or REG.
    if (name.startsWith(QLatin1String("RUNMSG"))) {
        if (name == QLatin1String("RUNMSGOPEN") && (n == 1 || n == 2)) {
            // Removes the old window before the new one is built; assignment alone would have both
            // alive for a moment.
            RunMsgDlg.reset();
            RunMsgDlg = std::make_unique<TRunMsgDlg>();
            RunMsgDlg->SetName(S(0));
            // With a name only, the window stays hidden until RUNMSGMAX sets the range and shows
            // it.
            if (n == 2) {
                RunMsgDlg->SetMax(I(1));
                RunMsgDlg->show();
            }
        } else if (name == QLatin1String("RUNMSGMAX") && n == 1) {
            if (RunMsgDlg) {
                RunMsgDlg->SetMax(I(0));
                RunMsgDlg->show();
            }
        } else if (name == QLatin1String("RUNMSG") && n == 1) {
            if (RunMsgDlg)
                RunMsgDlg->SetMsg(S(0));
        } else if (name == QLatin1String("RUNMSGPOS") && n == 1) {
            if (RunMsgDlg)
                RunMsgDlg->SetProgress(I(0));
        } else if (name == QLatin1String("RUNMSGCLOSE") && n == 0) {
            RunMsgDlg.reset();
        } else if (name == QLatin1String("RUNMSGBREAK") && n == 0) {
            // Lets a macro loop poll whether to stop: true once the window is closed or hidden,
            // and also when none was opened or it has not been shown yet.
            r = Variant(!RunMsgDlg || !RunMsgDlg->isVisible());
            return true;
        } else
            return false;
        // Reached even when no window exists, so progress calls without RUNMSGOPEN do nothing and
        // still give 0.
        r = Variant(int32_t(0));
        return true;
    }
    if ((name == QLatin1String("LOGERROR") || name == QLatin1String("LOGINFO")) && n == 2) {
        if (name == QLatin1String("LOGERROR"))
            TLogUtils::Error(QString(), S(0), S(1));
        else
            TLogUtils::Info(QString(), S(0), S(1));
        r = Variant(int32_t(0));
        return true;
    }
    if (name.startsWith(QLatin1String("INI"))) {
        if (name == QLatin1String("INIOPEN") && n <= 1) {
            QString file = n == 1 ? S(0) : QString();
            // An empty name counts as none and selects the INI file named after the program in its
            // own directory.
            if (file.isEmpty())
                file = ProgramDir() + ProgramBaseName() + QStringLiteral(".INI");
            ini = std::make_unique<TIniFile>(file);
            r = Variant(ini != nullptr);
        } else if (name == QLatin1String("INICLOSE") && n == 0) {
            ini.reset();
            r = Variant(true);
        } else if (name == QLatin1String("INIREAD") && n == 3) {
            // Without an open file the result is an empty string, not the default passed as the
            // third argument.
            r = Variant(ini ? ini->ReadString(S(0), S(1), S(2)) : QString());
        } else if (name == QLatin1String("INIWRITE") && n == 3) {
            if (ini) {
                // The return value is not looked at, so a refusal can stop the write only by
                // raising an exception. This must therefore stay ahead of the write, here and in
                // the calls below.
                CheckPrivilege(TMacroPrivilege::WriteFile, name, {ini->FileName()});
                ini->WriteString(S(0), S(1), S(2));
            }
            r = Variant(ini != nullptr);
        } else if (name == QLatin1String("INIERASESECT") && n == 1) {
            if (ini) {
                CheckPrivilege(TMacroPrivilege::WriteFile, name, {ini->FileName()});
                ini->EraseSection(S(0));
            }
            r = Variant(ini != nullptr);
        } else if (name == QLatin1String("INIREADSECTS") && n == 1) {
            if (ini) {
                QStringList list;
                ini->ReadSections(list);
                // The argument is the name of the macro array that receives the list; in
                // INIREADSECTVALS it comes second, after the section.
                SetArrayList(S(0), list);
            }
            r = Variant(ini != nullptr);
        } else if (name == QLatin1String("INIREADSECTVALS") && n == 2) {
            if (ini) {
                QStringList list;
                ini->ReadSectionValues(S(0), list);
                SetArrayList(S(1), list);
            }
            r = Variant(ini != nullptr);
        } else
            return false;
        return true;
    }
    if (name.startsWith(QLatin1String("REG"))) {
        if (name == QLatin1String("REGOPEN") && n <= 2) {
            QString key = n >= 1 ? S(0) : QString();
            if (key.isEmpty())
                key = QStringLiteral("\\Software\\Korvane\\") + ProgramBaseName();
            reg.reset();
            reg = std::make_unique<TRegIniFileEx>(key, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
            // A single argument serves as key and as root: REGOPEN with hk_lm first opens a key of
            // that name under the current user, then the loop replaces it with the machine root.
            // Unknown root names leave the current user's key in place.
            const QString root = (n == 2 ? S(1) : n == 1 ? S(0) : QString()).toUpper();
            static const struct {
                const char* Text;
                HKEY Root;
            } roots[] = {{"HK_LM", HKEY_LOCAL_MACHINE}, {"HK_CR", HKEY_CLASSES_ROOT}, {"HK_CU", HKEY_CURRENT_USER},
                         {"HK_CC", HKEY_CURRENT_CONFIG}, {"HK_US", HKEY_USERS}};
            for (const auto& rt : roots)
                if (root == QLatin1String(rt.Text) && rt.Root != HKEY_CURRENT_USER) {
                    // Another root closes the key: the sections are keys of the root itself.
                    reg = std::make_unique<TRegIniFileEx>(QString(), KEY_ALL_ACCESS, rt.Root);
                    break;
                }
            r = Variant(true);
        } else if (name == QLatin1String("REGFILENAME") && n == 0) {
            // Needs no open key, unlike the read and write calls.
            r = Variant(ProgramBaseName());
        } else if (name == QLatin1String("REGCLOSE") && n == 0) {
            reg.reset();
            r = Variant(true);
        } else if (name == QLatin1String("REGREAD") && n == 3) {
            r = Variant(reg ? reg->ReadString(S(0), S(1), S(2)) : QString());
        } else if (name == QLatin1String("REGWRITE") && n == 3) {
            if (reg) {
                CheckPrivilege(TMacroPrivilege::WriteRegistry, name, {regTarget(S(0))});
                reg->WriteString(S(0), S(1), S(2));
            }
            r = Variant(reg != nullptr);
        } else if (name == QLatin1String("REGREADINT") && n == 3) {
            // Without an open key this gives 0, not the default in the third argument; that one
            // applies only when ReadInt finds no integer.
            r = Variant(int32_t(reg ? reg->ReadInt(S(0), S(1), I(2)) : 0));
        } else if (name == QLatin1String("REGWRITEINT") && n == 3) {
            if (reg) {
                CheckPrivilege(TMacroPrivilege::WriteRegistry, name, {regTarget(S(0))});
                reg->WriteInt(S(0), S(1), I(2));
            }
            r = Variant(reg != nullptr);
        } else if (name == QLatin1String("REGERASESECT") && n == 1) {
            if (reg) {
                CheckPrivilege(TMacroPrivilege::WriteRegistry, name, {regTarget(S(0))});
                reg->EraseSection(S(0));
            }
            r = Variant(reg != nullptr);
        } else if (name == QLatin1String("REGDELETEKEY") && n == 2) {
            if (reg) {
                CheckPrivilege(TMacroPrivilege::WriteRegistry, name, {regTarget(S(0))});
                reg->DeleteKey(S(0), S(1));
            }
            r = Variant(reg != nullptr);
        } else if (name == QLatin1String("REGREADSECTS") && n == 1) {
            if (reg) {
                QStringList list;
                reg->ReadSections(list);
                SetArrayList(S(0), list);
            }
            r = Variant(reg != nullptr);
        } else if (name == QLatin1String("REGREADSECTVALS") && n == 2) {
            if (reg) {
                QStringList list;
                reg->ReadSectionValues(S(0), list);
                SetArrayList(S(1), list);
            }
            r = Variant(reg != nullptr);
        } else
            return false;
        return true;
    }
    if (name == QLatin1String("WINEXECUTE") && n >= 1 && n <= 3) {
        const QString file = S(0), params = n > 1 ? S(1) : QString(), dir = n > 2 ? S(2) : QString();
        CheckPrivilege(TMacroPrivilege::StartProcess, name, {file, params});
        // Passes on ShellExecute's own number, while WINEXECUTEWAIT answers a boolean.
        r = Variant(int32_t(ShellExecute(QStringLiteral("open"), file, params, dir, SW_SHOWNORMAL)));
        return true;
    }
    if (name == QLatin1String("WINEXECUTEWAIT") && n >= 1 && n <= 3) {
        const QString program = S(0), params = n > 1 ? S(1) : QString(), dir = n > 2 ? S(2) : QString();
        CheckPrivilege(TMacroPrivilege::StartProcess, name, {program, params});
        // Program and parameters are joined and split again, so the first text may already carry
        // arguments: tool -a with b starts tool with -a and b.
        QStringList args = SplitCommandLine(program + QLatin1Char(' ') + params);
        bool ok = false;
        if (!args.isEmpty()) {
            QProcess proc;
            const QString exe = args.takeFirst();
            proc.setProgram(exe);
            proc.setArguments(args);
            if (!dir.isEmpty())
                proc.setWorkingDirectory(dir);
            // The child's output appears on this process's own output and error streams instead of
            // collecting in QProcess.
            proc.setProcessChannelMode(QProcess::ForwardedChannels);
            proc.start();
            // -1 means no time limit. The result tells only that the program started; its exit
            // code is not reported, and the calling thread is blocked until it ends.
            ok = proc.waitForStarted(-1);
            if (ok)
                proc.waitForFinished(-1);
        }
        r = Variant(ok);
        return true;
    }
    if ((name == QLatin1String("SELECTFILE") || name == QLatin1String("SELECTSAVEFILE")) && n == 2) {
        TFileDialogParams d;
        d.Filter = DefaultFilter(S(0));
        d.FileName = S(1);
        QString chosen;
        if (name == QLatin1String("SELECTFILE")) {
            QStringList files;
            // files is read only after the dialog was accepted; a cancelled one leaves chosen
            // empty, which is what the macro gets.
            if (ExecOpenFileDialog(d, files))
                chosen = files.constFirst();
        } else {
            d.AddFilterExt = true;
            ExecSaveFileDialog(d, chosen);
        }
        r = Variant(chosen);
        return true;
    }
    if (name == QLatin1String("SELECTFILELIST") && n == 3) {
        TFileDialogParams d;
        d.Filter = DefaultFilter(S(1));
        d.InitialDir = S(2);
        d.MultiSelect = true;
        QStringList files;
        // -1 marks a cancelled dialog and leaves the macro's array untouched; otherwise the result
        // is what SetArrayList returns.
        if (!ExecOpenFileDialog(d, files))
            r = Variant(int32_t(-1));
        else
            r = Variant(int32_t(SetArrayList(S(0), files)));
        return true;
    }
    if (name == QLatin1String("VALUEFROMSTR") && n == 2) {
        QString v;
        // The parameter name is put in upper case before the search; a name that is not found
        // gives an empty string.
        r = Variant(GetParamValue(S(0).toUpper(), S(1), v) ? UnescapeQuotes(v) : QString());
        return true;
    }
    if (name == QLatin1String("RUNCUSTOMDLG") && n == 2) {
        TMyCustomForm form;
        const QString file = S(0);
        const QString ext = ExtOf(file);
        // The dialog file lies beside the given file under the same name: the extension is cut off
        // by its length and .Dlg put in its place, or simply appended when there is none.
        r = Variant(form.Run(file.left(file.size() - ext.size()) + QStringLiteral(".Dlg"), S(1)));
        return true;
    }
    if (name == QLatin1String("SLEEP") && n == 1) {
        MacroSleep(I(0));
        r = Variant(true);
        return true;
    }
    return false;
}
