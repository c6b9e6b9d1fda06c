// The base function library of the interpreter: message boxes, text files,
// files and folders, dates, arrays, versions and a few text functions.
#include "CodePage.h"
#include "DateUtils.h"
#include "Macro.h"
#include "Prompt.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Attribute bits as the run-time has them.
enum : int32_t { faReadOnly = 0x01, faHidden = 0x02, faDirectory = 0x10, faArchive = 0x20 };

// The colon counts as a separator, so a drive prefix without a slash splits too: "C:a.txt" gives
// the name "a.txt".
bool IsSep(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'); }

// Position of the last separator, or -1 when there is none. Callers add 1, so -1 becomes 0: the
// whole text is then the name and the path is empty. For "C:\a\b.txt" the result is 4, giving the
// path "C:\a\" and the name "b.txt".
int LastSep(const QString& p)
{
    for (int i = static_cast<int>(p.size()) - 1; i >= 0; --i)
        if (IsSep(p.at(i)))
            return i;
    return -1;
}

// Position of the extension's dot, or -1 without one.
int ExtPos(const QString& p)
{
    // A dot counts only behind the last separator, so a dot in a folder name is not mistaken for
    // an extension: in "a.b/c" the dot is at 1 and the separator at 3, which gives -1. A name such
    // as ".x" yields 0 and is wholly extension.
    const int sep = LastSep(p);
    const int dot = static_cast<int>(p.lastIndexOf(QLatin1Char('.')));
    return dot > sep ? dot : -1;
}

// Turns a 0/-1 system call result into 0 or the error code. Callers nest the system call in the
// argument, so errno is read directly after it, before the temporary path bytes are released at
// the end of the statement and could disturb it.
int32_t Errno(int rc) { return rc == 0 ? 0 : errno; }

// Delphi date format text to Qt's: "m" after an hour is the minute, "n" the minute.
QString DateFormatToQt(const QString& f)
{
    QString out;
    // Tells minute from month for a run of "m". With it "yyyy-mm-dd hh:mm" becomes "yyyy-MM-dd
    // HH:mm": the first "mm" follows a year, the second an hour.
    bool afterHour = false;
    for (int i = 0; i < f.size();) {
        const QChar c = f.at(i).toLower();
        int n = 1;
        // Measures the run of equal letters, ignoring case; the run is translated as a whole and
        // the index then moves past it.
        while (i + n < f.size() && f.at(i + n).toLower() == c)
            ++n;
        // Quoted text is copied as a literal and the run length is not used. A quote left open
        // takes the rest of the format, and apostrophes inside are doubled because Qt ends a
        // literal at a single one.
        if (f.at(i) == QLatin1Char('"') || f.at(i) == QLatin1Char('\'')) {
            const int end = static_cast<int>(f.indexOf(f.at(i), i + 1));
            const QString lit = f.mid(i + 1, end < 0 ? -1 : end - i - 1);
            out += QLatin1Char('\'') + QString(lit).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
            i = end < 0 ? static_cast<int>(f.size()) : end + 1;
            continue;
        }
        const QString run(n, c);
        // Run lengths are brought to the ones Qt knows: one or two "y" give two digits, more give
        // four; "m" and "d" are capped at four, the full name. Letters without a meaning here are
        // quoted, or Qt could read them as format codes of its own.
        if (c == QLatin1Char('y'))
            out += n <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        else if (c == QLatin1Char('m'))
            out += afterHour && n <= 2 ? QString(n, QLatin1Char('m')) : QString(std::min(n, 4), QLatin1Char('M'));
        else if (c == QLatin1Char('n'))
            out += n == 1 ? QStringLiteral("m") : QStringLiteral("mm");
        else if (c == QLatin1Char('d'))
            out += QString(std::min(n, 4), QLatin1Char('d'));
        else if (c == QLatin1Char('h'))
            out += n == 1 ? QStringLiteral("H") : QStringLiteral("HH");
        else if (c == QLatin1Char('s'))
            out += n == 1 ? QStringLiteral("s") : QStringLiteral("ss");
        else if (c == QLatin1Char('z'))
            out += n == 1 ? QStringLiteral("z") : QStringLiteral("zzz");
        else if (c.isLetter())
            out += QLatin1Char('\'') + run + QLatin1Char('\'');
        else
            out += run;
        // Only letters change the flag. The colon in "hh:mm" therefore leaves it set, while the
        // minutes themselves clear it, so a later "mm" is a month again.
        if (c == QLatin1Char('h'))
            afterHour = true;
        else if (c.isLetter())
            afterHour = false;
        i += n;
    }
    return out;
}

QString FormatDate(TDateTime d, const QString& qtFormat) { return QDateTimeFromDateTime(d).toString(qtFormat); }

// "yyyy-M-d" with an optional "h:m[:s]" after a blank.
TDateTime StrToDate(const QString& text)
{
    static const char* const formats[] = {"yyyy-M-d H:m:s", "yyyy-M-d H:m", "yyyy-M-d", "yyyy/M/d H:m:s", "yyyy/M/d"};
    const QString t = text.trimmed();
    // The text must match a format completely, so each accepted shape needs its own entry.
    // "2024-3-5 7:5" fails the first format for want of seconds and is taken by the second.
    for (const char* f : formats) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return DateTimeFromQDateTime(dt);
    }
    // The message carries the text as the macro passed it, blanks included, not the trimmed copy.
    throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
}

} // namespace

// Ends the life of the handles given out by FILEOPEN and DBXMLOPEN. Destroying the entries closes
// files the macro left open, and numbering starts from 1 again, so a handle kept from before must
// not be used afterwards.
void TMacro::FreeRunResources()
{
    FFileList.clear();
    FXmlTableList.clear();
}

// Runs the DBXML functions on record sets addressed by handle. False means the name or argument
// count is not known here and r is not to be used; true means r holds the answer, which may itself
// be a failure value. OPEN is handled first because it is the one operation without a handle; the
// rest share the count check and the handle lookup.
bool TMacro::RecordSetFunction(const QString& name, TVarList& p, Variant& r)
{
    const int n = static_cast<int>(p.size());
    const QString op = name.mid(5);  // after "DBXML"
    if (op == QLatin1String("OPEN")) {
        if (n < 1 || n > 2)
            return false;
        auto set = std::make_unique<TMacroRecordSet>();
        // A file that cannot be loaded gives the macro the handle -1 instead of ending its run.
        // The set joins the list only after a successful load, so a failure uses up no handle.
        try {
            set->LoadFromFile(p[0].ToString());
        } catch (const Exception&) {
            r = Variant(int32_t(-1));
            return true;
        }
        set->ReadOnly = n == 2 && p[1].ToBool();
        FXmlTableList.push_back(std::move(set));
        // The handle is the list size after adding, that is the slot index plus 1: the first set
        // opened gets 1. Slots are not removed while the macro runs, so handles do not shift.
        r = Variant(int32_t(FXmlTableList.size()));
        return true;
    }
    // Argument counts including the handle. They are all at least 1, which is what allows p[0] to
    // be read below without another check. A new operation needs an entry here and a branch
    // further down.
    static const QHash<QString, int> counts = {
        {QStringLiteral("SAVE"), 2},       {QStringLiteral("EMPTY"), 1},    {QStringLiteral("CLOSE"), 1},
        {QStringLiteral("READ"), 2},       {QStringLiteral("WRITE"), 3},    {QStringLiteral("WRITENP"), 3},
        {QStringLiteral("APPENDBLANK"), 1}, {QStringLiteral("APPEND"), 1},  {QStringLiteral("EDIT"), 1},
        {QStringLiteral("POST"), 1},       {QStringLiteral("LOCATE"), 3},   {QStringLiteral("INDEXFIELD"), 2},
        {QStringLiteral("FINDKEY"), 2},    {QStringLiteral("FIRST"), 1},    {QStringLiteral("LAST"), 1},
        {QStringLiteral("NEXT"), 1},       {QStringLiteral("PRIOR"), 1},    {QStringLiteral("DELETE"), 1},
        {QStringLiteral("EOF"), 1},        {QStringLiteral("BOF"), 1},      {QStringLiteral("RECCOUNT"), 1},
    };
    // An unknown operation yields -1, which no argument count equals, so unknown names and wrong
    // counts leave by the same way.
    if (counts.value(op, -1) != n)
        return false;
    const int h = p[0].ToInteger();
    // Null stands both for a number outside the list and for a set already closed; the operations
    // below give a mild answer for it instead of raising an error.
    TMacroRecordSet* set = h >= 1 && h <= static_cast<int>(FXmlTableList.size()) ? FXmlTableList[static_cast<size_t>(h - 1)].get() : nullptr;
    // Without a set both ends count as reached, so a macro loop that runs until EOF stops on a bad
    // handle.
    if (op == QLatin1String("EOF") || op == QLatin1String("BOF")) {
        r = Variant(!set || (op == QLatin1String("EOF") ? set->Eof() : set->Bof()));
        return true;
    }
    if (op == QLatin1String("RECCOUNT")) {
        r = Variant(int32_t(set ? set->RecordCount() : 0));
        return true;
    }
    // Empty and null fields become an empty text and numbers become text, so a macro can join them
    // to strings directly. Other kinds, such as dates, keep their type.
    if (op == QLatin1String("READ")) {
        Variant v = set ? set->FieldValue(set->FieldIndex(p[1].ToString())) : Variant();
        switch (v.Kind()) {
        case TVarKind::Empty:
        case TVarKind::Null: r = Variant(QString()); break;
        case TVarKind::Integer:
        case TVarKind::Double: r = Variant(v.ToString()); break;
        default: r = v; break;
        }
        return true;
    }
    if (op == QLatin1String("INDEXFIELD")) {
        r = Variant(set ? set->SetIndexFieldNames(p[1].ToString()) : QString());
        return true;
    }
    // The operations from here on answer true or false. False is set beforehand, so a bad handle
    // or an unknown field can simply return.
    r = Variant(false);
    if (!set)
        return true;
    if (op == QLatin1String("SAVE")) {
        // CheckPrivilege gives no result that is looked at, so a refusal can stop the write only
        // by raising an exception. It has to stay ahead of the save.
        CheckPrivilege(TMacroPrivilege::WriteFile, name, {p[1].ToString()});
        set->SaveToFile(p[1].ToString());
    } else if (op == QLatin1String("EMPTY"))
        set->EmptyDataSet();
    else if (op == QLatin1String("CLOSE"))
        FXmlTableList[static_cast<size_t>(h - 1)].reset();
    else if (op == QLatin1String("WRITE") || op == QLatin1String("WRITENP")) {
        const int f = set->FieldIndex(p[1].ToString());
        // Tested before Edit, so an unknown field name does not leave the set in edit state.
        if (f < 0)
            return true;
        // WRITE brackets the change with Edit and Post. WRITENP only sets the value, which lets a
        // macro change several fields between one DBXMLEDIT and one DBXMLPOST.
        if (op == QLatin1String("WRITE"))
            set->Edit();
        set->SetFieldValue(f, p[2]);
        if (op == QLatin1String("WRITE"))
            set->Post();
    } else if (op == QLatin1String("APPENDBLANK")) {
        set->Append();
        set->Post();
    } else if (op == QLatin1String("APPEND"))
        set->Append();
    else if (op == QLatin1String("EDIT"))
        set->Edit();
    else if (op == QLatin1String("POST"))
        set->Post();
    else if (op == QLatin1String("LOCATE")) {
        // Returns at once because the outcome of the search is the answer; falling through to the
        // end would replace it with true.
        r = Variant(set->Locate(p[1].ToString(), p[2]));
        return true;
    } else if (op == QLatin1String("FINDKEY")) {
        r = Variant(set->FindKey(p[1]));
        return true;
    } else if (op == QLatin1String("FIRST"))
        set->First();
    else if (op == QLatin1String("LAST"))
        set->Last();
    else if (op == QLatin1String("NEXT"))
        set->Next();
    else if (op == QLatin1String("PRIOR"))
        set->Prior();
    else if (op == QLatin1String("DELETE"))
        set->Delete();
    else
        return false;
    // Reached by the operations that have no result of their own; true says that the set existed
    // and the call came back without an exception.
    r = Variant(true);
    return true;
}

// Shows a message and returns the letter of the button pressed. A handler in OnMessage goes first
// and, by setting done, replaces the dialog; its text is then returned unchanged, even when empty.
// helpCount is passed to that handler only.
QString TMacro::MessageBox(const QString& text, const QString& buttons, const QString& title, int helpCount)
{
    bool done = false;
    QString ret;
    if (OnMessage) {
        OnMessage(this, text, buttons, title, helpCount, done, ret);
        if (done)
            return ret;
    }
    const QString code = buttons.toUpper();
    // An unknown button code, like "O" itself, ends up with a single OK button.
    unsigned flags = MB_OK;
    if (code == QLatin1String("OC"))
        flags = MB_OKCANCEL;
    else if (code == QLatin1String("YN"))
        flags = MB_YESNO;
    else if (code == QLatin1String("YNC"))
        flags = MB_YESNOCANCEL;
    else if (code == QLatin1String("ARI"))
        flags = MB_ABORTRETRYIGNORE;
    else if (code == QLatin1String("RC"))
        flags = MB_RETRYCANCEL;
    // An empty title takes the company name from the system settings, with a built-in name as the
    // fallback.
    const QString caption = title.isEmpty()
                                ? RegSysIni().ReadString(QStringLiteral("System\\Company"), QStringLiteral("Name"),
                                                         QStringLiteral("Korvane"))
                                : title;
    switch (PromptMessageBox(text, caption, flags)) {
    case IDOK: return QStringLiteral("O");
    case IDCANCEL: return QStringLiteral("C");
    case IDABORT: return QStringLiteral("A");
    case IDRETRY: return QStringLiteral("R");
    case IDIGNORE: return QStringLiteral("I");
    case IDYES: return QStringLiteral("Y");
    case IDNO: return QStringLiteral("N");
    default: return {};
    }
}

// Finds a library function by the first letter of its name, then by full name and argument count.
// Names are compared as upper case, so the caller must pass them that way. False hands the name
// back as not handled. Some functions instead accept a wrong count and answer with a failure
// value, as COPYFILE does with false.
bool TMacro::BaseFunction(const QString& name, TVarList& p, Variant& r)
{
    const int n = static_cast<int>(p.size());
    // The accessors do not check the index, so the argument count must be tested before one is
    // called. That is why conditions such as "want(1) && ..." must keep their order.
    auto S = [&](int i) { return p[static_cast<size_t>(i)].ToString(); };
    auto I = [&](int i) { return p[static_cast<size_t>(i)].ToInteger(); };
    auto B = [&](int i) { return p[static_cast<size_t>(i)].ToBool(); };
    auto D = [&](int i) { return p[static_cast<size_t>(i)].ToDouble(); };
    // Looks up an open text file by handle, which is the slot index plus 1. Null means a number
    // out of range or a file already closed. The pointer is valid only until the slot is reset.
    auto file = [&](int i) -> QFile* {
        const int h = I(i);
        if (h < 1 || h > static_cast<int>(FFileList.size()) || !FFileList[static_cast<size_t>(h - 1)])
            return nullptr;
        return &FFileList[static_cast<size_t>(h - 1)]->File;
    };
    // Must come before the first change to the disk, and must name the paths that will change,
    // since a refusal can take effect only as an exception.
    auto write = [&](const QString& function, const QStringList& targets) {
        CheckPrivilege(TMacroPrivilege::WriteFile, function, targets);
    };
    // Names that take only one argument count: a mismatch passes the name on.
    auto want = [&](int count) { return n == count; };

    // An empty name gives 0, which matches no case, so it ends as not handled.
    switch (name.size() > 0 ? name.at(0).unicode() : 0) {
    case 'A':
        if (name == QLatin1String("ARRAYSIZE") && want(1)) {
            // The macro passes the array's name, not its contents. -1 means there is no such
            // array, which keeps it apart from 0 for an empty one.
            TVarList* a = FindArray(S(0));
            r = Variant(int32_t(a ? static_cast<int32_t>(a->size()) : -1));
            return true;
        }
        if (name == QLatin1String("ARRAYADD") && want(2)) {
            r = Variant(int32_t(ArrayAddVaule(S(0), p[1])));
            return true;
        }
        break;
    case 'B':
        if (name == QLatin1String("BUILDVERSION") && n <= 1) {
            r = Variant(GetFileVersionStr(n ? S(0) : QString()));
            return true;
        }
        if (name == QLatin1String("BELONG") && want(2)) {
            r = Variant(MatchCodeList(S(1), S(0)));
            return true;
        }
        break;
    case 'C':
        if (name == QLatin1String("CHANGEFILEEXT") && want(2)) {
            const QString path = S(0);
            const int e = ExtPos(path);
            // The new extension is appended as given and must bring its own dot: "a.txt" with
            // ".bak" becomes "a.bak". A path without an extension just gets it added.
            r = Variant((e < 0 ? path : path.left(e)) + S(1));
            return true;
        }
        if (name == QLatin1String("CHDIR") && want(1)) {
            r = Variant(Errno(::chdir(QFile::encodeName(S(0)).constData())));
            return true;
        }
        if (name == QLatin1String("COPYFILE")) {
            if (n < 2 || n > 3) {
                r = Variant(false);
                return true;
            }
            const QString src = S(0), dst = S(1);
            write(name, {dst});
            const bool overwrite = n == 3 && B(2);
            // QFile::copy refuses an existing target, so the target is removed first, and only if
            // the third argument allows it.
            if (QFileInfo::exists(dst)) {
                if (!overwrite || !QFile::remove(dst)) {
                    r = Variant(false);
                    return true;
                }
            }
            r = Variant(QFile::copy(src, dst));
            return true;
        }
        if (name == QLatin1String("CODESTR") && want(1)) {
            r = Variant(EscapeQuotes(S(0)));
            return true;
        }
        if (name == QLatin1String("COMPAREBUILD") && want(1)) {
            r = Variant(int32_t(CompareFileVersion(QString(), S(0))));
            return true;
        }
        if (name == QLatin1String("COMPAREBUILDEX") && want(2)) {
            r = Variant(int32_t(CompareVersionStr(S(0), S(1))));
            return true;
        }
        if (name == QLatin1String("CREATEGUID") && want(0)) {
            r = Variant(NewGuidStr(true));
            return true;
        }
        break;
    case 'D':
        if (name.startsWith(QLatin1String("DBXML")))
            return RecordSetFunction(name, p, r);
        if ((name == QLatin1String("DATE") || name == QLatin1String("DAY")) && want(0)) {
            const TDateTime now = Now();
            // The name's length tells the two functions apart: 4 is DATE, otherwise DAY. The whole
            // part of a date value is the day, so floor drops the time.
            r = name.size() == 4 ? Variant::Date(std::floor(now)) : Variant::Word(static_cast<uint16_t>(QDateTimeFromDateTime(now).date().day()));
            return true;
        }
        if (name == QLatin1String("DATETOSTR") && want(1)) {
            r = Variant(FormatDate(D(0), QStringLiteral("yyyy-M-d")));
            return true;
        }
        if (name == QLatin1String("DATETIMETOSTR") && want(1)) {
            const double d = D(0);
            // A value without a fraction has no time of day and prints as a date alone: 45000
            // gives just the date, 45000.5 also "12:00:00". Midnight exactly therefore prints
            // without a time.
            r = Variant(FormatDate(d, d == std::floor(d) ? QStringLiteral("yyyy-M-d") : QStringLiteral("yyyy-M-d HH:mm:ss")));
            return true;
        }
        if ((name == QLatin1String("DAYOF") || name == QLatin1String("DAYOFWEEK")) && want(1)) {
            const QDate d = QDateTimeFromDateTime(D(0)).date();
            // Qt counts Monday as 1 to Sunday as 7, macros count from Sunday as 1. Sunday: 7 % 7 +
            // 1 = 1; Monday: 1 % 7 + 1 = 2; Saturday: 6 % 7 + 1 = 7.
            r = name.size() == 5 ? Variant::Word(static_cast<uint16_t>(d.day())) : Variant(int32_t(d.dayOfWeek() % 7 + 1));
            return true;
        }
        if (name == QLatin1String("DELETEFILE")) {
            if (!want(1)) {
                r = Variant(false);
                return true;
            }
            write(name, {S(0)});
            // The file test makes a folder or a missing name answer false without trying to remove
            // it.
            r = Variant(QFileInfo(S(0)).isFile() && QFile::remove(S(0)));
            return true;
        }
        if (name == QLatin1String("DECODESTR") && want(1)) {
            r = Variant(UnescapeQuotes(S(0)));
            return true;
        }
        if (name == QLatin1String("DELETEVAR") && want(1)) {
            const QString v = S(0).toUpper();
            // Variables of the running procedure are stored under its name and an underscore. With
            // CurProcName "P", deleting "x" tries "P_X" first and "X" only if that is not found,
            // so a local variable hides a global one and a single call removes just one of them.
            int i = FindVar(CurProcName + QLatin1Char('_') + v);
            if (i < 0)
                i = FindVar(v);
            if (i >= 0)
                FVarTable.erase(FVarTable.begin() + i);
            r = Variant(i >= 0);
            return true;
        }
        if (name == QLatin1String("DBCREATEDSN") && want(4)) {
            CheckPrivilege(TMacroPrivilege::CreateDataSource, name, {S(2)});
            r = Variant(ConfigDataSource(nullptr, static_cast<uint16_t>(I(0)), S(1), S(2), S(3)));
            return true;
        }
        if (name == QLatin1String("DBCREATEACCESSDSN") && want(4)) {
            CheckPrivilege(TMacroPrivilege::CreateDataSource, name, {S(0)});
            r = Variant(CreateAccessDSN(S(0), S(1), S(2), S(3)));
            return true;
        }
        break;
    case 'E':
        if (name == QLatin1String("EXTRACTFILENAME") && want(1)) {
            const QString path = S(0);
            r = Variant(path.mid(LastSep(path) + 1));
            return true;
        }
        if (name == QLatin1String("EXTRACTFILEPATH") && want(1)) {
            const QString path = S(0);
            r = Variant(path.left(LastSep(path) + 1));
            return true;
        }
        if (name == QLatin1String("EXTRACTFILEEXT") && want(1)) {
            const QString path = S(0);
            const int e = ExtPos(path);
            // The dot belongs to the extension and only the last one counts: "a.tar.gz" gives
            // ".gz".
            r = Variant(e < 0 ? QString() : path.mid(e));
            return true;
        }
        break;
    case 'F':
        if (name == QLatin1String("FILEEXISTS")) {
            // A folder of that name counts as not existing, and a wrong argument count answers
            // false instead of passing the name on.
            r = Variant(want(1) && QFileInfo(S(0)).isFile());
            return true;
        }
        if (name == QLatin1String("FILEOPEN")) {
            // -1 is the answer for a wrong count or a file that does not open; it is replaced only
            // when a handle is given out.
            r = Variant(int32_t(-1));
            if (n < 1 || n > 2)
                return true;
            const QString fn = S(0);
            const QString mode = n == 2 ? S(1).toUpper() : QStringLiteral("R");
            auto f = std::make_unique<TTextFile>();
            f->File.setFileName(fn);
            bool ok;
            // "A" keeps the content and writes behind it, "W" empties the file. Other mode texts
            // mean reading, which needs no write privilege but does need an existing file.
            if (mode == QLatin1String("A") || mode == QLatin1String("W")) {
                write(name, {fn});
                ok = f->File.open(mode == QLatin1String("A") ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
            } else
                ok = QFileInfo(fn).isFile() && f->File.open(QIODevice::ReadOnly);
            if (ok) {
                FFileList.push_back(std::move(f));
                r = Variant(int32_t(FFileList.size()));
            }
            return true;
        }
        if (name == QLatin1String("FILECLOSE")) {
            QFile* f = want(1) ? file(0) : nullptr;
            // Only the slot is emptied, which closes the file; the list keeps its length, so other
            // handles stay right and this number is not reused during the run. Closing twice
            // answers false the second time.
            if (f)
                FFileList[static_cast<size_t>(I(0) - 1)].reset();
            r = Variant(f != nullptr);
            return true;
        }
        if (name == QLatin1String("FILEWRITE")) {
            if (!want(2)) {
                r = Variant(int32_t(-1));
                return true;
            }
            QFile* f = file(0);
            // Writes one line: the text in the ANSI code page followed by CR LF, whatever line
            // ending the platform uses.
            r = Variant(f && f->isWritable() && f->write(ToAnsi(S(1)) + "\r\n") >= 0);
            return true;
        }
        if (name == QLatin1String("FILEREAD")) {
            QFile* f = want(1) ? file(0) : nullptr;
            QByteArray line = f && f->isReadable() ? f->readLine() : QByteArray();
            // Removes the line end, be it LF or CR LF. A blank line and the end of the file both
            // give an empty text, so a macro has to ask FILEEOF to tell them apart.
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            r = Variant(FromAnsi(line));
            return true;
        }
        if (name == QLatin1String("FILEEOF")) {
            QFile* f = want(1) ? file(0) : nullptr;
            // A bad handle counts as the end of the file, so a reading loop stops.
            r = Variant(!f || f->atEnd());
            return true;
        }
        if (name == QLatin1String("FILEREADALLTEXT") && want(1)) {
            QFile f(S(0));
            // Unlike FILEOPEN, a failure here raises an error, because an empty text would look
            // like an empty file.
            if (!f.open(QIODevice::ReadOnly))
                throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(S(0), f.errorString()));
            r = Variant(FromAnsi(f.readAll()));
            return true;
        }
        if (name == QLatin1String("FILEWRITEALLTEXT") && want(2)) {
            write(name, {S(0)});
            QFile f(S(0));
            const QByteArray bytes = ToAnsi(S(1));
            // 0 is success and -1 failure, the reverse of a truth value. Writing fewer bytes than
            // the converted text has also counts as failure.
            r = Variant(int32_t(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() ? 0 : -1));
            return true;
        }
        if (name == QLatin1String("FILESETATTRIB") && want(2)) {
            const QString fn = S(0);
            write(name, {fn});
            struct stat st{};
            const QByteArray path = QFile::encodeName(fn);
            // The present mode is needed first, as only its write bits are to change.
            if (::stat(path.constData(), &st) != 0) {
                r = Variant(int32_t(errno));
                return true;
            }
            // Read-only is the write permission; hidden is the name's leading dot and stays as it is.
            const mode_t mode = (I(1) & faReadOnly) ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
            // stat also reports the file type in the mode, and the mask leaves just the permission
            // bits. Setting read-only on 0100644 gives 0444; taking it away gives write permission
            // back to the owner alone.
            r = Variant(Errno(::chmod(path.constData(), mode & 07777)));
            return true;
        }
        if (name == QLatin1String("FILEGETATTRIB") && want(1)) {
            const QFileInfo fi(S(0));
            int32_t a = -1;
            if (fi.exists()) {
                // The bits add up: a read-only file with a leading dot gives 0x20 + 0x01 + 0x02 =
                // 0x23. -1 stays for a missing path.
                a = fi.isDir() ? faDirectory : faArchive;
                if (!fi.isWritable())
                    a |= faReadOnly;
                if (fi.fileName().startsWith(QLatin1Char('.')))
                    a |= faHidden;
            }
            r = Variant(a);
            return true;
        }
        if (name == QLatin1String("FORCEDIR") && want(1)) {
            write(name, {S(0)});
            // mkpath creates missing parent folders too and also succeeds when the folder is
            // already there.
            r = Variant(QDir().mkpath(S(0)) && QFileInfo(S(0)).isDir());
            return true;
        }
        if (name == QLatin1String("FORMATDATETIME") && want(2)) {
            r = Variant(FormatDate(D(1), DateFormatToQt(S(0))));
            return true;
        }
        break;
    case 'I':
        if (name == QLatin1String("INPUTBOX")) {
            if (n < 1 || n > 3)
                return false;
            // A single argument serves as both caption and prompt; the third is the default,
            // returned when the dialog is not confirmed.
            const QString caption = S(0), prompt = n == 1 ? S(0) : S(1);
            const QString def = n == 3 ? S(2) : QString();
            QString value = def;
            r = Variant(PromptInputQuery(caption, prompt, value) ? value : def);
            return true;
        }
        break;
    case 'G':
        if (name == QLatin1String("GETFILELIST") && want(3)) {
            // The array must already exist; it is checked before the folder is read, and -1 sets
            // this case apart from 0 for no files found.
            TVarList* a = FindArray(S(0));
            if (!a) {
                r = Variant(int32_t(-1));
                return true;
            }
            QStringList list;
            const bool namesOnly = B(2);
            GetFileList(S(1), list, namesOnly, namesOnly, true);
            SetArrayList(S(0), list);
            r = Variant(int32_t(list.size()));
            return true;
        }
        if (name == QLatin1String("GETDIR") && n <= 1) {
            r = Variant(n == 0 || I(0) == 0 ? QDir::currentPath() : QString());
            return true;
        }
        if ((name == QLatin1String("GETWINDOWSPATH") || name == QLatin1String("GETSYSTEMPATH")) && want(0)) {
            r = Variant(SysDir().System());
            return true;
        }
        if (name == QLatin1String("GETTEMPPATH") && want(0)) {
            r = Variant(GetSysTempPath());
            return true;
        }
        if (name == QLatin1String("GETLASTERROR") && want(0)) {
            r = Variant(FLastError);
            return true;
        }
        break;
    case 'M':
        if (name == QLatin1String("MESSAGE")) {
            if (n < 1 || n > 4) {
                r = Variant(QString());
                return true;
            }
            // Missing arguments become an OK button, the default caption and help number 0.
            r = Variant(MessageBox(S(0), n > 1 ? S(1) : QStringLiteral("O"), n > 2 ? S(2) : QString(), n > 3 ? I(3) : 0));
            return true;
        }
        if (name == QLatin1String("MAKEPATH") && want(1)) {
            r = Variant(AddBackslash(S(0)));
            return true;
        }
        if (name == QLatin1String("MKDIR") && want(1)) {
            write(name, {S(0)});
            // Creates the last folder of the path only, so the parent must exist; FORCEDIR creates
            // the whole chain. The umask narrows the 0777.
            r = Variant(Errno(::mkdir(QFile::encodeName(S(0)).constData(), 0777)));
            return true;
        }
        if (name == QLatin1String("MAKESTR") && want(1)) {
            r = Variant(UnescapeQuotes(S(0)));
            return true;
        }
        if (name == QLatin1String("MONTH") && want(0)) {
            r = Variant::Word(static_cast<uint16_t>(QDate::currentDate().month()));
            return true;
        }
        if (name == QLatin1String("MONTHOF") && want(1)) {
            r = Variant::Word(static_cast<uint16_t>(QDateTimeFromDateTime(D(0)).date().month()));
            return true;
        }
        if (name == QLatin1String("MACROVERSION") && want(0)) {
            r = Variant(GetMacroVersion());
            return true;
        }
        break;
    case 'N':
        if (name == QLatin1String("NOW") && want(0)) {
            r = Variant::Date(Now());
            return true;
        }
        break;
    case 'R':
        if (name == QLatin1String("RENAMEFILE")) {
            if (!want(2)) {
                r = Variant(false);
                return true;
            }
            // Both names are submitted because a rename changes both places.
            write(name, {S(0), S(1)});
            r = Variant(std::rename(QFile::encodeName(S(0)).constData(), QFile::encodeName(S(1)).constData()) == 0);
            return true;
        }
        if (name == QLatin1String("RMDIR") && want(1)) {
            write(name, {S(0)});
            r = Variant(Errno(::rmdir(QFile::encodeName(S(0)).constData())));
            return true;
        }
        if (name == QLatin1String("RGB") && want(3)) {
            // Red goes into the lowest byte: RGB(1, 2, 3) = 1 + 2 * 256 + 3 * 65536 = 197121. The
            // mask keeps the low 8 bits of each part, so 256 becomes 0 and -1 becomes 255.
            const uint32_t v = static_cast<uint32_t>(p[0].ToInt64() & 255) | static_cast<uint32_t>(p[1].ToInt64() & 255) << 8 |
                               static_cast<uint32_t>(p[2].ToInt64() & 255) << 16;
            r = Variant::LongWord(v);
            return true;
        }
        break;
    case 'S':
        if (name == QLatin1String("SNOW") && want(0)) {
            r = Variant(FormatDate(Now(), QStringLiteral("yyyy-M-d HH:mm:ss")));
            return true;
        }
        if (name == QLatin1String("SDATE") && want(0)) {
            r = Variant(FormatDate(Now(), QStringLiteral("yyyy-M-d")));
            return true;
        }
        if (name == QLatin1String("STIME") && want(0)) {
            r = Variant(FormatDate(Now(), QStringLiteral("HH:mm:ss")));
            return true;
        }
        if (name == QLatin1String("STRTODATE") && want(1)) {
            r = Variant::Date(StrToDate(S(0)));
            return true;
        }
        if (name == QLatin1String("SETARRAYSIZE") && want(2)) {
            TVarList* a = FindArray(S(0));
            if (a)
                a->resize(static_cast<size_t>(std::max(I(1), 0)));
            r = Variant(a != nullptr);
            return true;
        }
        if (name == QLatin1String("SORTARRAY") && (n == 1 || n == 2)) {
            TVarList* a = FindArray(S(0));
            if (!a)
                return false;  // reported as an unknown function
            const bool up = n == 1 || B(1);
            // The comparison must be strict, so equal elements answer false in both directions;
            // the sort relies on it. Being stable, it leaves equal elements in their earlier
            // order.
            std::stable_sort(a->begin(), a->end(), [up](const Variant& x, const Variant& y) {
                return VarCompare(x, y, up ? vrLess : vrGreater);
            });
            r = Variant(true);
            return true;
        }
        if ((name == QLatin1String("STRVALUE") || name == QLatin1String("STRNAME")) && (n == 1 || n == 2)) {
            const QString text = S(0);
            const QString sep = n == 2 ? S(1) : QStringLiteral("=");
            // An empty separator would be found at position 0, so it is treated as not found.
            // STRNAME then returns the whole text and STRVALUE an empty one. The first separator
            // decides: "a=b=c" splits into "a" and "b=c".
            const int at = sep.isEmpty() ? -1 : static_cast<int>(text.indexOf(sep));
            if (name == QLatin1String("STRVALUE"))
                r = Variant(at < 0 ? QString() : text.mid(at + 1));
            else
                r = Variant(at < 0 ? text : text.left(at));
            return true;
        }
        if (name == QLatin1String("SYSDIR") && want(0)) {
            r = Variant(SysDir().System());
            return true;
        }
        if (name == QLatin1String("SETLASTERROR") && want(1)) {
            // The previous text is the result, so it must be read before it is overwritten; a
            // macro can use it to restore the old value later.
            r = Variant(FLastError);
            FLastError = S(0);
            return true;
        }
        break;
    case 'T':
        if (name == QLatin1String("TIME") && want(0)) {
            // The clock is read once, so the day and the fraction belong to the same moment even
            // around midnight. 45000.75 leaves 0.75, which is 18:00.
            const TDateTime now = Now();
            r = Variant::Date(now - std::floor(now));
            return true;
        }
        if (name == QLatin1String("TIMETOSTR") && want(1)) {
            r = Variant(FormatDate(D(0), QStringLiteral("HH:mm:ss")));
            return true;
        }
        break;
    case 'V':
        if (name == QLatin1String("VERSION") && want(0)) {
            r = Variant(FVersion);
            return true;
        }
        break;
    case 'W':
        if (name == QLatin1String("WEEK") && want(0)) {
            // The same numbering as DAYOFWEEK, from 1 for Sunday to 7 for Saturday.
            r = Variant(int32_t(QDate::currentDate().dayOfWeek() % 7 + 1));
            return true;
        }
        if (name == QLatin1String("WORKDIR") && want(0)) {
            r = Variant(SysDir().Work());
            return true;
        }
        break;
    case 'Y':
        if (name == QLatin1String("YEAR") && want(0)) {
            r = Variant::Word(static_cast<uint16_t>(QDate::currentDate().year()));
            return true;
        }
        if (name == QLatin1String("YEAROF") && want(1)) {
            r = Variant::Word(static_cast<uint16_t>(QDateTimeFromDateTime(D(0)).date().year()));
            return true;
        }
        break;
    default:
        break;
    }
    // Reached when no name matched or a name came with a count it does not take; the caller cannot
    // tell the two apart.
    return false;
}
