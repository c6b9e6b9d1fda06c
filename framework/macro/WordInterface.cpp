/*
 * Drives Microsoft Word through late-bound COM automation for the macro language. A macro call
 * arrives at TWordIntf::ExpGetFunc, which offers it first to the ExpGetFunc of its one
 * TWordDocIntf and then tries its own application-level names. Every step into Word goes through
 * OleGet, OleCall or OlePut and so ends in OleInvoke, which throws on failure. The two classes
 * share the work document: TWordIntf opens, closes and switches documents and passes the current
 * one on with SetWordDoc. Document functions need that attachment first. Documents opened during a
 * run are listed until RunEnded or Quit.
 */
#include "WordInterface.h"

#include "Macro.h"
#include "MacroOle.h"
#include "Prompt.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>

// ---------------------------------------------------------------- late-bound calls

namespace {

// One automation call: the member name is turned into a DISPID, the arguments into VARIANTs, and
// the answer back into a Variant. Failure of any kind leaves as an exception, so callers can chain
// calls without testing each link; a chain that meets something other than an object stops here
// with DISP_E_TYPEMISMATCH.
Variant OleInvoke(const Variant& obj, const QString& member, WORD kind, const std::vector<TOleArg>& args)
{
    IDispatch* disp = obj.IsDispatch() ? VarToDispatch(obj) : nullptr;
    if (!disp)
        throw EOleSysError(QStringLiteral("Invalid variant operation"), DISP_E_TYPEMISMATCH);
    // The AddRef that follows supplies the reference hold gives back when it goes out of scope.
    // That keeps the object alive for the whole call, on the throwing paths as well.
    TComPtr<IDispatch> hold = TComPtr<IDispatch>::Attach(disp);
    disp->AddRef();

    // GetIDsOfNames takes a pointer to writable text, so the name is copied; the copy must live
    // until that call has returned.
    std::u16string nameText(reinterpret_cast<const char16_t*>(member.utf16()), static_cast<size_t>(member.size()));
    LPOLESTR names[1] = {nameText.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
        throw EOleSysError(QStringLiteral("Method '%1' not supported by automation object").arg(member), DISP_E_UNKNOWNNAME);

    // All slots are initialised before the first conversion, because release clears every one of
    // them even when converting an argument throws halfway through.
    std::vector<VARIANT> ole(args.size());
    for (VARIANT& a : ole)
        VariantInit(&a);
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    DISPID namedPut = DISPID_PROPERTYPUT;
    DISPPARAMS dp{};
    auto release = [&] {
        for (VARIANT& a : ole)
            VariantClear(&a);
    };
    HRESULT hr;
    try {
        // The last argument first.
        for (size_t i = 0; i < args.size(); ++i) {
            // Automation expects the arguments in reverse. For AddPicture with file, false, true,
            // Left, Top, ole[0] receives Top and ole[4] the file name. An argument marked missing
            // keeps its place, so those after it do not shift.
            const TOleArg& a = args[args.size() - 1 - i];
            if (a.IsMissing)
                ole[i] = VariantMissing();
            else
                VariantToOle(a.Value, ole[i]);
        }
        dp.rgvarg = ole.empty() ? nullptr : ole.data();
        dp.cArgs = static_cast<UINT>(ole.size());
        // A property put must pass its value as the named argument DISPID_PROPERTYPUT; servers
        // refuse the call without it.
        if (kind == DISPATCH_PROPERTYPUT) {
            dp.rgdispidNamedArgs = &namedPut;
            dp.cNamedArgs = 1;
        }
        hr = disp->Invoke(id, IID_NULL, 0, kind, &dp, &result, &info, nullptr);
    } catch (...) {
        // Reached when a conversion or the call itself throws: the VARIANTs are plain C structures
        // that nothing else would clear.
        release();
        VariantClear(&result);
        throw;
    }
    release();
    // The text is copied out before its BSTR is freed. The caller owns the three strings of
    // EXCEPINFO, and SysFreeString accepts null, so they are freed after success too.
    const QString description = BstrToQString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) {
        VariantClear(&result);
        // Word's own description is preferred; the system's message for the HRESULT stands in when
        // Word gave none.
        throw EOleSysError(description.isEmpty() ? OleSysErrorMessage(hr) : description, hr);
    }
    Variant r = OleToVariant(result);
    VariantClear(&result);
    return r;
}

// Delphi's Trim: blanks and control characters off both ends.
QString TrimCtl(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && s[a].unicode() <= ' ')
        ++a;
    while (b > a && s[b - 1].unicode() <= ' ')
        --b;
    return s.mid(a, b - a);
}

// Upper case for ASCII letters only, as field names compare.
QString UpperAscii(QString s)
{
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return s;
}

// The form in which field names are compared: " Name " and "NAME" give the same key. Letters
// outside a to z stay as they are, so names in other scripts must match exactly.
QString FieldKey(const QString& s) { return TrimCtl(UpperAscii(s)); }

constexpr uint32_t kSaveChanges = 0xFFFFFFFFu;  // Word's -1, as an unsigned 32-bit value
constexpr int32_t kDoNotSaveChanges = 0;        // wdDoNotSaveChanges

// Short forms of the late-bound calls, for the long chains of Word's object model.
Variant G(const Variant& o, const char* m, const std::vector<TOleArg>& a = {}) { return OleGet(o, QString::fromLatin1(m), a); }
// Unlike G, this asks for a method only; a member that Word exposes as a property has to be read
// with G.
Variant C(const Variant& o, const char* m, const std::vector<TOleArg>& a = {}) { return OleCall(o, QString::fromLatin1(m), a); }
void P(const Variant& o, const char* m, const TOleArg& v) { OlePut(o, QString::fromLatin1(m), v); }

// Flags only switch attributes on. One that is not in st leaves the font as it was, so a caller
// who wants it off must write false itself, as SetContentEntryFormat does for two of them.
void StylesOn(const Variant& font, TFontStyles st)
{
    if (st & fsBold)
        P(font, "Bold", true);
    if (st & fsItalic)
        P(font, "Italic", true);
    if (st & fsUnderline)
        P(font, "Underline", true);
    if (st & fsStrikeOut)
        P(font, "Strikeout", true);
}

// Documents are told apart by Word's Name property, without regard to case. That is the file name
// without its folder, so a full path never matches.
bool SameName(const Variant& doc, const QString& name)
{
    return OleGet(doc, QStringLiteral("Name")).ToString().toUpper() == name.toUpper();
}

} // namespace

// Both flags are passed because members such as Item or Range take arguments and may be methods or
// properties; the server picks whichever it has.
Variant OleGet(const Variant& obj, const QString& member, const std::vector<TOleArg>& args)
{
    return OleInvoke(obj, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

Variant OleCall(const Variant& obj, const QString& member, const std::vector<TOleArg>& args)
{
    return OleInvoke(obj, member, DISPATCH_METHOD, args);
}

// The value travels as the only argument, and whatever Invoke returns is dropped.
void OlePut(const Variant& obj, const QString& member, const TOleArg& value)
{
    OleInvoke(obj, member, DISPATCH_PROPERTYPUT, {value});
}

// ---------------------------------------------------------------- TWordDocIntf

TWordDocIntf::TWordDocIntf(const Variant& WordDoc) { SetWordDoc(WordDoc); }

// Attaches a document, or detaches with an empty value. Attaching also activates the document in
// Word, so an object that can't answer Activate throws here, with FWordDoc already replaced.
// Detaching makes no call to Word, which lets RunEnded use it while a document is on its way out.
void TWordDocIntf::SetWordDoc(const Variant& value)
{
    FWordDoc = value;
    if (!value.IsEmpty()) {
        OleCall(FWordDoc, QStringLiteral("Activate"));
        FWordVersion = QStringLiteral("Unknow");
    }
}

// Finds the function by exact upper-case name and parameter count. False means that no branch
// matched and Value is untouched, and TWordIntf::ExpGetFunc depends on that to try its own names
// next. True only says the name was handled; whether the work succeeded is told by Value.
bool TWordDocIntf::ExpGetFunc(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value)
{
    const int n = static_cast<int>(Para.size());
    auto S = [&](int i) { return Para[static_cast<size_t>(i)].ToString(); };
    auto I = [&](int i) { return Para[static_cast<size_t>(i)].ToInteger(); };
    auto B = [&](int i) { return Para[static_cast<size_t>(i)].ToBool(); };
    // The lines of a macro array (the running procedure's first); none: an empty list.
    auto list = [&](int i) {
        QStringList lines;
        // Without a Sender, or with an unknown array name, the list stays empty and the fill
        // functions run with no fields.
        if (const TVarList* a = Sender ? Sender->FindArray(S(i)) : nullptr)
            for (const Variant& v : *a)
                lines << v.ToString();
        return lines;
    };
    // The count is compared together with the name, so a branch may index Para up to that count
    // without checking again. It also lets one name serve several forms, as WORDINSERTTABLE does
    // with three and four parameters.
    auto is = [&](const char* name, int count) { return n == count && FunName == QLatin1String(name); };

    if (is("WORDPUTPICTURE", 3))
        Value = Variant(PutPicture(I(0), I(1), S(2)));
    else if (is("WORDPUTSTR", 2))
        Value = Variant(PutStr(I(0), S(1)));
    else if (is("WORDINSERTSTR", 3))
        Value = Variant(InsertStr(I(0), I(1), S(2)));
    else if (is("WORDFILLBYNAME", 1))
        Value = Variant(FillByName(list(0)));
    else if (is("WORDFILLPARA", 2))
        Value = Variant(Fillpara(list(0), I(1)));
    else if (is("WORDSETSELRANGEBYPARA", 2))
        Value = Variant(SetSelRangeByPara(I(0), I(1)));
    else if (is("WORDSETSELRANGEBYPOS", 2))
        Value = Variant(SetSelRangeByPos(I(0), I(1)));
    else if (is("WORDGOTOMARKBOOK", 1))
        Value = Variant(GotoMarkBook(S(0)));
    else if (is("WORDGETCURPOS", 0))
        Value = Variant(int32_t(GetCurPos()));
    else if (is("WORDDOCSAVE", 0))
        Value = Variant(Save());
    else if (is("WORDDOCCLOSE", 0))
        Value = Variant(Close());
    else if (is("WORDCLEARDATA", 0))
        Value = Variant(ClearData());
    else if (is("WORDADDFROMDOC", 2)) {
        // The same function takes an open document object or a file name; the type of the first
        // parameter decides.
        if (Para[0].IsDispatch())
            Value = Variant(AddFromDoc(Para[0], B(1)));
        else
            Value = Variant(AddFromDocFile(S(0), B(1)));
    } else if (is("WORDGETSECTIONCOUNT", 0))
        Value = Variant(int32_t(GetSectionCount()));
    else if (is("WORDGETPARACOUNT", 0))
        Value = Variant(int32_t(GetParaCount()));
    else if (is("WORDSAVEFILE", 1)) {
        // The privilege check has to come before SaveFile. It is left out when no document is
        // attached, because SaveFile then writes nothing.
        if (Sender && Attached())
            Sender->CheckPrivilege(TMacroPrivilege::WriteFile, FunName, {S(0)});
        Value = Variant(SaveFile(S(0)));
    } else if (is("WORDGETTITLEMB", 1))
        Value = GetTitleMb(I(0));
    else if (is("WORDSETTITLEMB", 1))
        Value = Variant(SetTitleMb(Para[0]));
    else if (is("WORDSETTITLESTYLE", 7))
        Value = Variant(SetTitleStyle(I(0), I(1), I(2), I(3), I(4), I(5), S(6)));
    else if (is("WORDGETOUTLINECOUNT", 1))
        Value = Variant(int32_t(GetOutLineCount(Para[0])));
    else if (is("WORDSETFONT", 5))
        Value = Variant(SetFont(Para[0], S(1), S(2), I(3), I(4)));
    else if (is("WORDSETHEADER", 3))
        Value = SetHeader(I(0), S(1), I(2));
    else if (is("WORDFOOTER", 3))
        Value = SetFooter(I(0), S(1), I(2));
    else if (is("WORDSETPAGENUM", 4))
        Value = SetPageNum(S(0), S(1), I(2), I(3));
    else if (is("WORDSETPARASTYLE", 9))
        Value = Variant(SetParaStyle(I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), B(8)));
    else if (is("WORDGETTABLECOUNT", 0))
        Value = Variant(int32_t(GetTableCount()));
    else if (is("WORDGETCELLSTR", 3))
        Value = Variant(GetCellStr(I(0), I(1), I(2)));
    else if (is("WORDSETCELLSTR", 4)) {
        // The answer is true even for a table number that does not exist; SetCellStr then does
        // nothing.
        Value = Variant(true);
        SetCellStr(I(0), I(1), I(2), S(3));
    } else if (is("WORDGETTABLEROWCOUNT", 1))
        Value = Variant(int32_t(GetRowCount(I(0))));
    else if (is("WORDGETTABLECOLCOUNT", 1))
        Value = Variant(int32_t(GetTableColCount(I(0))));
    else if (is("WORDAPPENDROW", 1)) {
        // Functions without a result of their own answer a zero byte, set before the work starts.
        Value = Variant::Byte(0);
        AppendRow(I(0));
    } else if (is("DELETECRLF", 1))
        Value = Variant(DeleteCrlf(S(0)));
    else if (is("TESTCHINESENUM", 1))
        Value = Variant(TestChineseNum(S(0)));
    else if (is("TESTPRESPACE", 2))
        Value = Variant(TestPreSpace(S(0), I(1)));
    else if (FunName == QLatin1String("WORDTABLECOPY") && (n == 1 || n == 2)) {
        // The second parameter is optional and counts as false. Testing n first keeps B(1) from
        // reading past the end of Para when only one was given.
        Value = Variant::Byte(0);
        TableCopy(I(0), n == 2 && B(1));
    } else if (is("WORDTABLECOPY2", 2)) {
        Value = Variant::Byte(0);
        TableCopy2(I(0), I(1));
    } else if (FunName == QLatin1String("WORDTABLECUT") && (n == 1 || n == 2)) {
        Value = Variant::Byte(0);
        TableCut(I(0), n == 2 && B(1));
    } else if (is("WORDTABLECUT2", 2)) {
        Value = Variant::Byte(0);
        TableCut2(I(0), I(1));
    } else if (FunName == QLatin1String("WORDTABLEPASTEAFTER") && (n == 1 || n == 2)) {
        Value = Variant::Byte(0);
        TablePasteAfter(I(0), n == 2 && B(1));
    } else if (is("WORDTABLEDELETE", 2)) {
        Value = Variant::Byte(0);
        TableDelete(I(0), I(1));
    } else if (is("WORDTABLECELLMERGE", 5)) {
        Value = Variant::Byte(0);
        TableCellMerge(I(0), I(1), I(2), I(3), I(4));
    } else if (is("WORDTABLECELLDELETE", 3)) {
        Value = Variant::Byte(0);
        TableCellDelete(I(0), I(1), I(2));
    } else if (is("WORDFINDREPLACE", 2)) {
        Value = Variant::Byte(0);
        FindReplace(S(0), S(1));
    } else if (is("WORDFINDREPLACEONCE", 2)) {
        Value = Variant::Byte(0);
        FIndReplaceOnce(S(0), S(1));
    } else if (is("WORDINSERTTABLE", 4))
        Value = Variant(int32_t(TableInsert(S(0), I(1), I(2), I(3))));
    else if (is("WORDINSERTTABLE", 3))
        Value = Variant(int32_t(TableInsert(QStringLiteral("MTBL%1").arg(QRandomGenerator::global()->bounded(9999)), I(0), I(1), I(2))));
    else if (is("WORDTABLENUMBYID", 1))
        Value = Variant(int32_t(TableNumByID(S(0))));
    else if (is("WORDINSERTFILE", 2)) {
        InsertFile(I(0), S(1));
        Value = Variant(true);
    } else if (is("WORDAPPENDFILE", 1)) {
        AppendFile(S(0));
        Value = Variant(true);
    } else
        return false;
    return true;
}


// The two flags are Word's LinkToFile and SaveWithDocument: the picture is embedded, so the
// document no longer needs PicFile afterwards.
bool TWordDocIntf::PutPicture(int Left, int Top, const QString& PicFile)
{
    if (Attached())
        OleCall(OleGet(FWordDoc, QStringLiteral("Shapes")), QStringLiteral("AddPicture"), {PicFile, false, true, Left, Top});
    return Attached();
}

// A range that starts and ends at pos is empty, so setting its text inserts there and replaces
// nothing.
bool TWordDocIntf::PutStr(int pos, const QString& str)
{
    if (Attached())
        OlePut(OleGet(FWordDoc, QStringLiteral("Range"), {pos, pos}), QStringLiteral("Text"), str);
    return Attached();
}

// Para counts from 1, InsPos is an offset from the start of that paragraph. With a paragraph
// starting at 120 and InsPos 5 the text goes in at 125. InsPos is not held against the paragraph's
// length, so a larger one lands in a later paragraph.
bool TWordDocIntf::InsertStr(int Para, int InsPos, const QString& s)
{
    if (!Attached())
        return false;
    const Variant paras = OleGet(FWordDoc, QStringLiteral("Paragraphs"));
    if (Para < 1 || Para > OleGet(paras, QStringLiteral("Count")).ToInteger())
        return false;
    const int p = OleGet(OleGet(OleGet(paras, QStringLiteral("Item"), {Para}), QStringLiteral("Range")), QStringLiteral("Start")).ToInteger() + InsPos;
    const Variant r = OleGet(FWordDoc, QStringLiteral("Range"), {p});
    // Pulling End back to p empties the range; otherwise the next line would replace the text it
    // covers instead of inserting.
    OlePut(r, QStringLiteral("End"), p);
    OlePut(r, QStringLiteral("Text"), s);
    return true;
}

// Fills the <#name#> placeholders of paragraph i, counted from 1 and already checked by the
// callers. VarList holds name=value lines. With the line "name=Li", "Dear <# name #>!" becomes
// "Dear Li!", since both names reduce to the key NAME. Placeholders with no matching line stay in
// the text.
void TWordDocIntf::FillParagraph(const QStringList& VarList, int i)
{
    const Variant range = OleGet(OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Item"), {i}), QStringLiteral("Range"));
    QString t = OleGet(range, QStringLiteral("Text")).ToString();
    for (const QString& line : VarList) {
        // A line without an equals sign is all name and has an empty value, so its placeholder is
        // removed.
        const QString key = FieldKey(line.section(QLatin1Char('='), 0, 0));
        // The value of the first line of that name.
        QString value;
        for (const QString& l : VarList)
            if (FieldKey(l.section(QLatin1Char('='), 0, 0)) == key) {
                // Only the first equals sign separates: "a=b=c" gives the value "b=c". The value
                // keeps its blanks, unlike the name. Where a name occurs twice the first line
                // wins, and the second finds nothing left to replace.
                const qsizetype eq = l.indexOf(QLatin1Char('='));
                value = eq < 0 ? QString() : l.mid(eq + 1);
                break;
            }
        qsizetype pos = 0;
        for (;;) {
            const qsizetype a = t.indexOf(QLatin1String("<#"), pos);
            if (a < 0)
                break;
            // Searching from a + 2 keeps the two marks from sharing a character: "<#>" is not a
            // placeholder, while "<##>" is one with an empty name.
            const qsizetype b = t.indexOf(QLatin1String("#>"), a + 2);
            if (b < 0)
                break;
            if (FieldKey(t.mid(a + 2, b - a - 2)) == key) {
                t.replace(a, b + 2 - a, value);
                // The search goes on behind the inserted value, so a value containing its own
                // placeholder can't loop for ever. A placeholder of another name inside the value
                // is still filled if that name's line comes later in the list.
                pos = a + value.size();
            } else
                pos = a + 2;
        }
    }
    // Written back even when nothing was replaced, so each paragraph handled costs a write to
    // Word.
    OlePut(range, QStringLiteral("Text"), t);
}

bool TWordDocIntf::FillByName(const QStringList& VarList)
{
    if (!Attached())
        return false;
    // The count is read once, so the loop ends even if filling changes the number of paragraphs.
    const int n = OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Count")).ToInteger();
    for (int i = 1; i <= n; ++i)
        FillParagraph(VarList, i);
    return true;
}

bool TWordDocIntf::Fillpara(const QStringList& VarList, int Para)
{
    if (!Attached())
        return false;
    const int n = OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Count")).ToInteger();
    // A paragraph number out of range is passed over, and the answer is still true: it reports an
    // attached document, not a filled paragraph.
    if (Para >= 1 && Para <= n)
        FillParagraph(VarList, Para);
    return true;
}

// Selects ParaCount paragraphs from StartPara, cut off at the end of the document: of 6
// paragraphs, start 4 and count 5 give 4 to 6. The range is kept in FSelRange. With a start out of
// range the previous one, if any, is selected again and the answer is still true.
bool TWordDocIntf::SetSelRangeByPara(int StartPara, int ParaCount)
{
    if (!Attached())
        return false;
    const Variant paras = OleGet(FWordDoc, QStringLiteral("Paragraphs"));
    const int n = OleGet(paras, QStringLiteral("Count")).ToInteger();
    if (StartPara >= 1 && StartPara <= n) {
        const int last = StartPara + ParaCount - 1 < n ? StartPara + ParaCount - 1 : n;
        auto paraRange = [&](int i) { return OleGet(OleGet(paras, QStringLiteral("Item"), {i}), QStringLiteral("Range")); };
        const int s = OleGet(paraRange(StartPara), QStringLiteral("Start")).ToInteger();
        const int e = OleGet(paraRange(last), QStringLiteral("End")).ToInteger();
        FSelRange = OleGet(FWordDoc, QStringLiteral("Range"), {s, e});
    }
    if (!FSelRange.IsEmpty())
        OleCall(FSelRange, QStringLiteral("Select"));
    return true;
}

// StartPos counts characters from 1, while Word's offsets lie between characters and start at 0.
// Start 3 with count 4 therefore becomes the range 2 to 6, which holds characters 3 to 6. The end
// is limited to the end of the document.
bool TWordDocIntf::SetSelRangeByPos(int StartPos, int Count)
{
    if (!Attached())
        return false;
    const int e = OleGet(OleGet(FWordDoc, QStringLiteral("Range")), QStringLiteral("End")).ToInteger();
    if (StartPos >= 1 && StartPos <= e) {
        const int end = StartPos + Count - 1 < e ? StartPos + Count - 1 : e;
        FSelRange = OleGet(FWordDoc, QStringLiteral("Range"), {StartPos - 1, end});
    }
    if (!FSelRange.IsEmpty())
        OleCall(FSelRange, QStringLiteral("Select"));
    return true;
}

// Does not test for an attached document, and neither do the two methods below that build on it:
// without one the call throws instead of answering false.
bool TWordDocIntf::ExistsMarkBook(const QString& Name)
{
    return OleGet(OleGet(FWordDoc, QStringLiteral("Bookmarks")), QStringLiteral("Exists"), {Name}).ToBool();
}

bool TWordDocIntf::GotoMarkBook(const QString& Name)
{
    if (!ExistsMarkBook(Name))
        return false;
    OleCall(OleGet(OleGet(FWordDoc, QStringLiteral("Bookmarks")), QStringLiteral("Item"), {Name}), QStringLiteral("Select"));
    return true;
}

// The existence test comes first because asking Word for a missing bookmark is an error; deleting
// one that is not there is therefore harmless.
void TWordDocIntf::DeleteMarkBook(const QString& Name)
{
    if (ExistsMarkBook(Name))
        OleCall(OleGet(OleGet(FWordDoc, QStringLiteral("Bookmarks")), QStringLiteral("Item"), {Name}), QStringLiteral("Delete"));
}

// The offset of the selection's start in Word's count from 0. No document also gives 0, the same
// as a cursor at the very top.
int TWordDocIntf::GetCurPos()
{
    if (!Attached())
        return 0;
    return OleGet(OleGet(OleGet(OleGet(FWordDoc, QStringLiteral("ActiveWindow")), QStringLiteral("Selection")), QStringLiteral("Range")),
                  QStringLiteral("Start"))
        .ToInteger();
}

bool TWordDocIntf::Save()
{
    if (Attached())
        OleCall(FWordDoc, QStringLiteral("Save"));
    return Attached();
}

bool TWordDocIntf::SaveFile(const QString& WordFile)
{
    if (Attached())
        OleCall(FWordDoc, QStringLiteral("SaveAs"), {WordFile});
    return Attached();
}

// Closes with saving. FWordDoc is not changed here; choosing the next work document is left to
// CloseDoc and CloseCurDoc of TWordIntf.
bool TWordDocIntf::Close()
{
    if (Attached())
        OleCall(FWordDoc, QStringLiteral("Close"), {Variant::LongWord(kSaveChanges)});
    return Attached();
}

bool TWordDocIntf::ClearData()
{
    if (Attached())
        OleCall(OleGet(FWordDoc, QStringLiteral("Range")), QStringLiteral("Delete"));
    return Attached();
}

// Appends the contents of an open document by way of the clipboard, whose previous contents are
// lost. Newbl true pastes into the present last section; false adds a section first.
bool TWordDocIntf::AddFromDoc(const Variant& Doc, bool Newbl)
{
    if (!Attached() || Doc.IsEmpty() || !VarToDispatch(Doc))
        return false;
    const Variant sections = OleGet(FWordDoc, QStringLiteral("Sections"));
    if (!Newbl)
        OleCall(sections, QStringLiteral("Add"));
    OleCall(Doc, QStringLiteral("Select"));
    OleCall(OleGet(Doc, QStringLiteral("Range")), QStringLiteral("Copy"));
    // Counted after a section may have been added, so n is the section meant to receive the
    // contents.
    const int n = OleGet(sections, QStringLiteral("Count")).ToInteger();
    OleCall(OleGet(OleGet(sections, QStringLiteral("Item"), {n}), QStringLiteral("Range")), QStringLiteral("Paste"));
    return true;
}

// Like AddFromDoc but straight from a file, without the clipboard. The inserted file chooses its
// page orientation: a bookmark HORZNAME in it means landscape (1), none means portrait (0).
bool TWordDocIntf::AddFromDocFile(const QString& FileName, bool Newbl)
{
    if (!Attached())
        return false;
    const Variant sections = OleGet(FWordDoc, QStringLiteral("Sections"));
    if (!Newbl)
        OleCall(sections, QStringLiteral("Add"));
    const int n = OleGet(sections, QStringLiteral("Count")).ToInteger();
    OleCall(OleGet(OleGet(sections, QStringLiteral("Item"), {n}), QStringLiteral("Range")), QStringLiteral("InsertFile"), {FileName});
    const QString mark = QStringLiteral("HORZNAME");
    SetSectionDirect(n, ExistsMarkBook(mark) ? 1 : 0);
    // The mark has to go before another file is added, or that file would find it and be turned to
    // landscape as well.
    DeleteMarkBook(mark);
    DeleteLastWord();
    return true;
}

// Start is moved to the end first, so Delete acts on an empty range there and not on the
// document's contents.
void TWordDocIntf::DeleteLastWord()
{
    const Variant r = OleGet(FWordDoc, QStringLiteral("Range"));
    OlePut(r, QStringLiteral("Start"), OleGet(r, QStringLiteral("End")));
    OlePut(r, QStringLiteral("End"), OleGet(r, QStringLiteral("End")));
    OleCall(r, QStringLiteral("Delete"));
}

int TWordDocIntf::GetSectionCount()
{
    return Attached() ? OleGet(OleGet(FWordDoc, QStringLiteral("Sections")), QStringLiteral("Count")).ToInteger() : 0;
}

int TWordDocIntf::GetParaCount()
{
    return Attached() ? OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Count")).ToInteger() : 0;
}

// Answers the paragraph's style, not its text; an index out of range gives an empty string.
QString TWordDocIntf::GetParagraph(int index)
{
    if (!Attached() || index < 1 || index > GetParaCount())
        return QString();
    return OleGet(OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Item"), {index}), QStringLiteral("Style")).ToString();
}

// Direct is Word's orientation, 0 for portrait and 1 for landscape. Index counts from 1 and is not
// checked here, so a wrong one ends in Word's own error.
void TWordDocIntf::SetSectionDirect(int Index, int Direct)
{
    if (!Attached())
        return;
    const Variant s = OleGet(OleGet(FWordDoc, QStringLiteral("Sections")), QStringLiteral("Item"), {Index});
    OlePut(OleGet(s, QStringLiteral("PageSetup")), QStringLiteral("Orientation"), Direct);
}

int TWordDocIntf::GetSectionDirect(int Index)
{
    // Without a document the answer equals landscape, so it can't be told from a real one.
    if (!Attached())
        return 1;
    const Variant s = OleGet(OleGet(FWordDoc, QStringLiteral("Sections")), QStringLiteral("Item"), {Index});
    return OleGet(OleGet(s, QStringLiteral("PageSetup")), QStringLiteral("Orientation")).ToInteger();
}

// ---------------------------------------------------------------- fonts, paragraphs, outline numbering

bool TWordDocIntf::SetFont(const Variant& v, const QString& Name, const QString& Style, int Size, int color)
{
    // v may be any Word object with a Font property, such as the ranges that SetHeader, SetFooter
    // and SetPageNum return to the macro. An empty name or style and -1 for a number mean "leave
    // as it is", a convention the formatting methods below share in part.
    if (v.IsEmpty())
        return false;
    const Variant font = G(v, "Font");
    if (!Name.isEmpty())
        P(font, "Name", Name);
    if (Size != -1)
        P(font, "Size", Size);
    if (!Style.isEmpty()) {
        // Style words switch on, never off; the words are upper case.
        if (Style.contains(QLatin1String("BOLD")))
            P(font, "Bold", true);
        if (Style.contains(QLatin1String("ITALIC")))
            P(font, "Italic", true);
        if (Style.contains(QLatin1String("UNDERLINE")))
            P(font, "Underline", true);
        if (Style.contains(QLatin1String("STRIKETHROUGH")))
            P(font, "StrikeThrough", true);
    }
    if (color != -1)
        P(font, "Color", color);
    return true;
}

bool TWordDocIntf::SetFontA(const Variant& v, const QString& Name, TFontStyles Style, int Size, int /*color: not applied*/)
{
    if (v.IsEmpty())
        return false;
    const Variant font = G(v, "Font");
    if (!Name.isEmpty())
        P(font, "Name", Name);
    if (Size != -1)
        P(font, "Size", Size);
    StylesOn(font, Style);
    return true;
}

// Each of the seven numbers is left alone when it is -1, so -1 itself can't be set as an indent.
// PageBreakBefore has no such value and is written on every call.
bool TWordDocIntf::SetParaStyle(int Para, int LeftIndent, int RightIndent, int FirstLineIndent, int AlignMent, int SpaceBefore, int SpaceAfter,
                                int LineSpacing, bool PageBreakBefore)
{
    if (!Attached() || Para < 1 || Para > GetParaCount())
        return false;
    const Variant p = G(G(FWordDoc, "Paragraphs"), "Item", {Para});
    const std::pair<const char*, int> values[] = {{"LeftIndent", LeftIndent}, {"RightIndent", RightIndent}, {"FirstLineIndent", FirstLineIndent},
                                                  {"AlignMent", AlignMent},   {"SpaceBefore", SpaceBefore}, {"SpaceAfter", SpaceAfter},
                                                  {"LineSpacing", LineSpacing}};
    // Word looks member names up without regard to case, so the spelling AlignMent still reaches
    // its Alignment property.
    for (const auto& [member, value] : values)
        if (value != -1)
            P(p, member, value);
    P(p, "PageBreakBefore", PageBreakBefore);
    return true;
}

bool TWordDocIntf::SetParaAlign(int Para, int AlignMent)
{
    if (Attached() && Para >= 1 && Para <= GetParaCount() && AlignMent != -1)
        P(G(G(FWordDoc, "Paragraphs"), "Item", {Para}), "AlignMent", AlignMent);
    // Tells only whether a document is attached; a paragraph number out of range or -1 for the
    // alignment is skipped silently.
    return Attached();
}

// Hands out a list template of the document, counted from 1. A number out of range gives an empty
// value, which SetTitleMb, SetTitleStyle and GetOutLineCount all accept and treat as "no
// template". It does not test for an attached document.
Variant TWordDocIntf::GetTitleMb(int Index)
{
    const Variant templates = G(FWordDoc, "ListTemplates");
    if (Index < 1 || Index > G(templates, "Count").ToInteger())
        return Variant();
    return G(templates, "Item", {Index});
}

// Applies the template to every list already in the document; text that is not in a list is not
// touched.
bool TWordDocIntf::SetTitleMb(const Variant& mb)
{
    if (mb.IsEmpty() || !Attached())
        return false;
    const int n = G(G(FWordDoc, "Lists"), "Count").ToInteger();
    for (int i = 1; i <= n; ++i)
        C(G(G(FWordDoc, "Lists"), "Item", {i}), "ApplyListTemplate", {mb});
    return true;
}

int TWordDocIntf::GetOutLineCount(const Variant& mb) { return mb.IsEmpty() ? 0 : G(G(mb, "ListLevels"), "Count").ToInteger(); }

// Changes one level of a list template in place. OutLine is the level, from 1 up to the template's
// own count. False means that the template or the level does not exist; -1 and an empty format
// leave their settings unchanged.
bool TWordDocIntf::SetTitleStyle(int MbIndex, int OutLine, int NumberStyle, int NumberPosition, int TextPosition, int AlignMent,
                                 const QString& NumberFormat)
{
    const Variant mb = GetTitleMb(MbIndex);
    if (mb.IsEmpty())
        return false;
    const Variant levels = G(mb, "ListLevels");
    if (OutLine < 1 || OutLine > G(levels, "Count").ToInteger())
        return false;
    const Variant level = G(levels, "Item", {OutLine});
    if (NumberStyle != -1)
        P(level, "NumberStyle", NumberStyle);
    if (NumberPosition != -1)
        P(level, "NumberPosition", NumberPosition);
    if (TextPosition != -1)
        P(level, "TextPosition", TextPosition);
    if (!NumberFormat.isEmpty())
        P(level, "NumberFormat", NumberFormat);
    if (AlignMent != -1)
        P(level, "AlignMent", AlignMent);
    return true;
}

// Puts TitleText in front of the paragraph's present text by rewriting the whole range: "1. "
// before "Scope" gives "1. Scope". Unlike SetFont, it writes FontName without testing for an empty
// one.
bool TWordDocIntf::SetTitleStyle1(int Index, const QString& TitleText, const QString& FontName, TFontStyles Style, int Size, int /*color*/)
{
    if (!Attached() || Index < 1 || Index > GetParaCount())
        return false;
    const Variant para = G(G(FWordDoc, "Paragraphs"), "Item", {Index});
    const Variant font = G(G(para, "Range"), "Font");
    P(font, "Name", FontName);
    if (Size != -1)
        P(font, "Size", Size);
    StylesOn(font, Style);
    const Variant r = G(para, "Range");
    P(r, "Text", TitleText + G(r, "Text").ToString());
    return true;
}

bool TWordDocIntf::SetTitleJb(int Index, const QString& Jb)
{
    if (!Attached() || Index < 1 || Index > GetParaCount())
        return false;
    P(G(G(FWordDoc, "Paragraphs"), "Item", {Index}), "Style", Jb);
    return true;
}

bool TWordDocIntf::SetTitleAlign(int Index, int AlignMent)
{
    if (!Attached() || Index < 1 || Index > GetParaCount())
        return false;
    // Here -1 has no special meaning and goes to Word like any other value, unlike in
    // SetParaAlign.
    P(G(G(FWordDoc, "Paragraphs"), "Item", {Index}), "AlignMent", AlignMent);
    return true;
}

bool TWordDocIntf::SetPageDirect(int Direct)
{
    if (Attached())
        P(G(FWordDoc, "PageSetup"), "Orientation", Direct);
    return Attached();
}

// Sets no margin: only tells whether a document is attached (SetSectionMargin sets them).
bool TWordDocIntf::SetPageMargin(double, double, double, double) { return Attached(); }

// ---------------------------------------------------------------- headers, footers, contents

Variant TWordDocIntf::SetHeaderFooter(const char* which, int Sections, const QString& s, int Align)
{
    // An empty answer means no document or no such section; otherwise the range of the header or
    // footer comes back, ready for further formatting.
    if (!Attached())
        return Variant();
    const Variant sections = G(FWordDoc, "Sections");
    if (Sections < 1 || Sections > G(sections, "Count").ToInteger())
        return Variant();
    // Item 1 is the primary header or footer. Those for the first page or for even pages, where a
    // section has them, are left alone.
    const Variant h = G(G(G(sections, "Item", {Sections}), which), "Item", {1});
    P(G(h, "Range"), "Text", s);
    if (Align != -1)
        P(G(G(G(h, "Range"), "Paragraphs"), "Item", {1}), "AlignMent", Align);
    return G(h, "Range");
}

Variant TWordDocIntf::SetHeader(int Sections, const QString& s, int Align) { return SetHeaderFooter("Headers", Sections, s, Align); }
Variant TWordDocIntf::SetFooter(int Sections, const QString& s, int Align) { return SetHeaderFooter("Footers", Sections, s, Align); }

// Numbers the pages in the primary header (Wzpos 0) or footer (1) of the first section, with s1
// and s2 around the number. The number is added before its text is examined, so an empty answer
// can also mean that it was added but the text does not contain PAGE.
Variant TWordDocIntf::SetPageNum(const QString& s1, const QString& s2, int Align, int Wzpos)
{
    if (!Attached() || (Wzpos != 0 && Wzpos != 1))
        return Variant();
    const Variant h = G(G(G(G(FWordDoc, "Sections"), "Item", {1}), Wzpos == 0 ? "Headers" : "Footers"), "Item", {1});
    C(G(h, "PageNumbers"), "Add", {Align});
    const QString t = G(G(h, "Range"), "Text").ToString();
    if (!t.contains(QLatin1String("PAGE")))
        return Variant();
    // p is one past the first paragraph end, or 0 when there is none. For "PAGE" and a line end, p
    // is 5 and c is "PAGE"; with "- " and " -" around it u becomes "- PAGE -" and replaces offsets
    // 0 to 4.
    const int p = static_cast<int>(t.indexOf(QLatin1Char('\r'))) + 1;
    const QString c = p > 0 ? t.left(p - 1) : QString();
    const QString u = s1 + c + s2;
    // The line the number went into becomes s1, the number, s2. Written in
    // front of that line instead, u would bring a second number with it: the
    // text "PAGE" written into a header or footer is the page field.
    Variant r = G(h, "Range");
    P(r, "Start", 0);
    P(r, "End", p > 0 ? p - 1 : 0);
    P(r, "Text", u);
    return r;
}

bool TWordDocIntf::SetContents(bool Value)
{
    if (!Attached())
        return false;
    if (!Value) {
        C(G(FWordDoc, "TablesOfContents"), "Delete", {1});
        return true;
    }
    // Asks Word anew at every call, so the second use sees the document with the section added in
    // between.
    auto start = [&] { return G(G(G(G(G(G(G(FWordDoc, "Sections"), "Item", {1}), "Range"), "Paragraphs"), "Item", {1}), "Range"), "Start"); };
    const Variant q = start();
    C(G(FWordDoc, "Sections"), "Add", {G(FWordDoc, "Range", {q, 0})});
    const Variant q2 = start();
    C(G(FWordDoc, "TablesOfContents"), "Add", {G(FWordDoc, "Range", {q2, 0})});
    return true;
}

bool TWordDocIntf::SetContentsFormat(int Value)
{
    if (Attached())
        P(G(FWordDoc, "TablesOfContents"), "Format", Value);
    return Attached();
}

bool TWordDocIntf::SetContentEntryFormat(int Index, const QString& FontName, TFontStyles Style, int Size, int /*color*/)
{
    if (!Attached())
        return false;
    const Variant e = G(ContentParagraphs(), "Item", {Index});
    const Variant font = G(G(e, "Range"), "Font");
    P(font, "Name", FontName);
    if (Size != -1)
        P(font, "Size", Size);
    StylesOn(font, Style);
    // No style at all means plain here. StylesOn never switches anything off, so italic and
    // underline are cleared explicitly.
    if (Style == 0) {
        P(font, "Italic", false);
        P(font, "Underline", false);
    }
    return true;
}

bool TWordDocIntf::SetContentEntryAlign(int Index, int Align)
{
    if (!Attached())
        return false;
    const Variant paras = ContentParagraphs();
    if (Index < 1 || Index > G(paras, "Count").ToInteger())
        return false;
    P(G(paras, "Item", {Index}), "AlignMent", Align);
    return true;
}

bool TWordDocIntf::SetContentsZbfqdf(int Value)
{
    if (!Attached())
        return false;
    const Variant tocs = G(FWordDoc, "TablesOfContents");
    if (G(tocs, "Count").ToInteger() > 0)
        P(G(tocs, "Item", {1}), "Tableader", Value);
    return true;
}

// The entries of the first table of contents, one paragraph each. The document must have one:
// neither that nor the attachment is checked here.
Variant TWordDocIntf::ContentParagraphs() { return G(G(G(G(FWordDoc, "TablesOfContents"), "Item", {1}), "Range"), "Paragraphs"); }

int TWordDocIntf::GetContentCount() { return Attached() ? G(ContentParagraphs(), "Count").ToInteger() : 0; }

QString TWordDocIntf::GetContentStyle(int index)
{
    return Attached() ? G(G(ContentParagraphs(), "Item", {index}), "Style").ToString() : QString();
}

void TWordDocIntf::SetContentStyle(int index, const Variant& Style)
{
    if (Attached())
        P(G(ContentParagraphs(), "Item", {index}), "Style", Style);
}

void TWordDocIntf::UpdatePageNumbers(int MlIndex)
{
    if (Attached())
        C(G(G(FWordDoc, "TablesOfContents"), "Item", {MlIndex}), "UpdatePageNumbers");
}

// ---------------------------------------------------------------- tables

int TWordDocIntf::GetTableCount() { return Attached() ? G(G(FWordDoc, "Tables"), "Count").ToInteger() : 0; }

// The table check: the count first, then every number within it.
bool TWordDocIntf::TableOk(std::initializer_list<int> tables)
{
    const int n = GetTableCount();
    if (!Attached())
        return false;
    for (int t : tables)
        if (t < 1 || t > n)
            return false;
    return true;
}

// Callers check the number with TableOk first; this and Cell go straight to Word, where a wrong
// table, row or column raises an error.
Variant TWordDocIntf::TableItem(int t) { return G(G(FWordDoc, "Tables"), "Item", {t}); }
Variant TWordDocIntf::Cell(int t, int Row, int col) { return G(TableItem(t), "Cell", {Row, col}); }

// The text comes as Word gives it, with the end-of-cell mark (a carriage return and a bell
// character) still on it; DeleteCrlf takes that off.
QString TWordDocIntf::GetCellStr(int Tblindex, int Row, int col)
{
    if (!TableOk({Tblindex}))
        return QString();
    return G(G(Cell(Tblindex, Row, col), "Range"), "Text").ToString();
}

// Blanks and control characters at both ends are dropped, so text read with GetCellStr can be
// written to another cell without carrying its end mark along.
void TWordDocIntf::SetCellStr(int TblIndex, int Row, int col, const QString& s)
{
    if (TableOk({TblIndex}))
        P(G(Cell(TblIndex, Row, col), "Range"), "Text", TrimCtl(s));
}

int TWordDocIntf::GetRowCount(int TblIndex) { return TableOk({TblIndex}) ? G(G(TableItem(TblIndex), "Rows"), "Count").ToInteger() : 0; }

int TWordDocIntf::GetTableColCount(int TblIndex)
{
    return TableOk({TblIndex}) ? G(G(TableItem(TblIndex), "Columns"), "Count").ToInteger() : 0;
}

void TWordDocIntf::AppendRow(int TblIndex)
{
    if (TableOk({TblIndex}))
        C(G(TableItem(TblIndex), "Rows"), "Add");
}

// The range runs from the start of the document, not of the table, to the table's end, or to the
// end of the document with AllPage. For a table at 40 to 90 it is 0 to 90, so everything in front
// of the table is taken too.
void TWordDocIntf::CopyOrCut(int TblIndex, bool AllPage, const char* how)
{
    if (!TableOk({TblIndex}))
        return;
    const Variant T = TableItem(TblIndex);
    auto ends = [&] {
        const Variant s = G(G(FWordDoc, "Range"), "Start");
        const Variant e = AllPage ? G(G(FWordDoc, "Range"), "End") : G(G(T, "Range"), "End");
        return std::pair<Variant, Variant>(s, e);
    };
    auto [s, e] = ends();
    C(G(FWordDoc, "Range", {s, e}), "Select");
    // The positions are asked for again after the selection and not reused.
    std::tie(s, e) = ends();
    C(G(FWordDoc, "Range", {s, e}), how);
}

void TWordDocIntf::TableCopy(int TblIndex, bool AllPage) { CopyOrCut(TblIndex, AllPage, "Copy"); }
void TWordDocIntf::TableCut(int TblIndex, bool AllPage) { CopyOrCut(TblIndex, AllPage, "Cut"); }

// Works from the end of the first table to the end of the second, so the first stays out and the
// text between them goes along with the second. With ends at 50 and 120, copy takes 50 to 120, cut
// 50 to 119 and delete 50 to 121.
void TWordDocIntf::Between(int FromTbl, int ToTbl, int endShift, const char* how)
{
    if (!TableOk({FromTbl, ToTbl}))
        return;
    const int s = G(G(TableItem(FromTbl), "Range"), "End").ToInteger();
    const int e = G(G(TableItem(ToTbl), "Range"), "End").ToInteger() + endShift;
    // Only copy and cut select the range first; a deletion leaves the user's selection to Word.
    if (qstrcmp(how, "Delete") != 0)
        C(G(FWordDoc, "Range", {s, e}), "Select");
    C(G(FWordDoc, "Range", {s, e}), how);
}

void TWordDocIntf::TableCopy2(int FromTbl, int ToTbl) { Between(FromTbl, ToTbl, 0, "Copy"); }
void TWordDocIntf::TableCut2(int FromTbl, int ToTbl) { Between(FromTbl, ToTbl, -1, "Cut"); }
void TWordDocIntf::TableDelete(int FromTbl, int ToTbl) { Between(FromTbl, ToTbl, 1, "Delete"); }

void TWordDocIntf::TablePasteAfter(int TblIndex, bool AllPage)
{
    const int n = GetTableCount();
    auto docEnd = [&] { return G(G(FWordDoc, "Range"), "End").ToInteger(); };
    // In a document without tables the table number is ignored and the paste goes to the end.
    // Nothing can stand behind Word's final paragraph mark, hence one less than the end.
    if (Attached() && n == 0)
        C(G(FWordDoc, "Range", {docEnd() - 1}), "Paste");
    if (!TableOk({TblIndex}))
        return;
    const int p = AllPage ? docEnd() - 1 : G(G(TableItem(TblIndex), "Range"), "End").ToInteger();
    C(G(FWordDoc, "Range", {p}), "Paste");
}

void TWordDocIntf::TableCellMerge(int TblIndex, int Row1, int Col1, int Row2, int Col2)
{
    if (!TableOk({TblIndex}))
        return;
    const Variant s = G(G(Cell(TblIndex, Row1, Col1), "Range"), "Start");
    const Variant e = G(G(Cell(TblIndex, Row2, Col2), "Range"), "End");
    C(G(FWordDoc, "Range", {s, e}), "Merge");
}

// Removes the cells of rows Row1 to Row2: rows 3 to 5 take three passes. Each pass works on Row1
// again, since the following row moves up once its cells are gone. Columns go from right to left
// so that the numbers of the cells still to be deleted do not change. Row2 below Row1 deletes
// nothing.
void TWordDocIntf::TableCellDelete(int TblIndex, int Row1, int Row2)
{
    const int c = GetTableColCount(TblIndex);
    if (!TableOk({TblIndex}))
        return;
    const int k = Row2 - Row1 + 1;
    for (int pass = 0; pass < k; ++pass)
        for (int j = c; j >= 1; --j)
            C(Cell(TblIndex, Row1, j), "Delete");
}

// The label is set only for "WORD9", a tag no attach sets: with a document the answer is 0.
int TWordDocIntf::TableInsert(const QString& ID, int CurPos, int Rows, int Cols)
{
    if (!Attached())
        return -1;
    const Variant r = G(FWordDoc, "Range", {CurPos, CurPos});
    const Variant t = C(G(FWordDoc, "Tables"), "Add", {r, Rows, Cols});
    if (FWordVersion == QLatin1String("WORD9"))
        P(t, "ID", ID);
    return TableNumByID(ID);
}

// Gives the table's number from 1, -1 when there is no document or no table has that label, and 0
// when labels are not in use for this version tag.
int TWordDocIntf::TableNumByID(const QString& ID)
{
    if (!Attached())
        return -1;
    if (FWordVersion != QLatin1String("WORD9"))
        return 0;
    const int n = GetTableCount();
    for (int i = 1; i <= n; ++i)
        if (G(TableItem(i), "ID").ToString() == ID)
            return i;
    return -1;
}

// ---------------------------------------------------------------- find and replace, files, sections, state

void TWordDocIntf::FindReplace(const QString& SouStr, const QString& DestStr)
{
    if (!Attached())
        return;
    // A replacement holding the searched text would be found again from the
    // start for ever: then the search goes on after the last replacement.
    const bool goOn = !SouStr.isEmpty() && DestStr.contains(SouStr, Qt::CaseInsensitive);
    Variant r = G(FWordDoc, "Content");
    P(G(r, "Find"), "Text", SouStr);
    P(G(r, "Find"), "Forward", true);
    // A successful Execute moves r onto the text it found, which is why writing r's Text replaces
    // just that hit.
    while (C(G(r, "Find"), "Execute").ToBool()) {
        P(r, "Text", DestStr);
        // Read after the replacement, so it lies behind the new text. Replacing "a" by "aa" in
        // "ab" gives "aab" and goes on from offset 2. In the other case the search restarts at the
        // top, and text that only came together through a replacement is found as well.
        const Variant after = goOn ? G(r, "End") : Variant();
        r = G(FWordDoc, "Content");
        if (goOn)
            P(r, "Start", after);
        P(G(r, "Find"), "Text", SouStr);
        P(G(r, "Find"), "Forward", true);
    }
}

// Replaces the first hit only, so a replacement containing the searched text needs no special care
// here.
void TWordDocIntf::FIndReplaceOnce(const QString& SouStr, const QString& DestStr)
{
    if (!Attached())
        return;
    const Variant r = G(FWordDoc, "Content");
    P(G(r, "Find"), "Text", SouStr);
    P(G(r, "Find"), "Forward", true);
    if (C(G(r, "Find"), "Execute").ToBool())
        P(r, "Text", DestStr);
}

// A file that does not exist is passed over silently; the macro function answers true all the
// same. The empty range makes this an insertion that replaces nothing.
void TWordDocIntf::InsertFile(int CurPos, const QString& FileName)
{
    if (Attached() && QFileInfo::exists(FileName))
        C(G(FWordDoc, "Range", {CurPos, CurPos}), "InsertFile", {FileName});
}

void TWordDocIntf::AppendFile(const QString& FileName)
{
    if (!Attached() || !QFileInfo::exists(FileName))
        return;
    // One before the end, in front of the final paragraph mark.
    const int p = G(G(FWordDoc, "Range"), "End").ToInteger() - 1;
    C(G(FWordDoc, "Range", {p}), "InsertFile", {FileName});
    DeleteLastWord();
}

void TWordDocIntf::SetSectionPageNum(int Index, int Align, int YmWzPos)
{
    if (!Attached())
        return;
    const Variant s = G(G(FWordDoc, "Sections"), "Item", {Index});
    C(G(G(G(s, YmWzPos != 0 ? "Footers" : "Headers"), "Item", {1}), "PageNumbers"), "Add", {Align});
}

// Removes the first page number of the primary header only; numbers that SetSectionPageNum put
// into a footer stay.
void TWordDocIntf::DeleteSectionPageNun(int Index)
{
    if (!Attached())
        return;
    const Variant s = G(G(FWordDoc, "Sections"), "Item", {Index});
    C(G(G(G(G(s, "Headers"), "Item", {1}), "PageNumbers"), "Item", {1}), "Delete");
}

void TWordDocIntf::SetHeaderStartPageNum(int Section, int StartPageNum)
{
    if (!Attached())
        return;
    auto numbers = [&] { return G(G(G(G(G(FWordDoc, "Sections"), "Item", {Section}), "Headers"), "Item", {1}), "PageNumbers"); };
    P(numbers(), "IncludeChapterNumber", false);
    // Word ignores StartingNumber unless the numbering restarts at the section, so both have to be
    // set.
    P(numbers(), "RestartNumberingAtSection", true);
    P(numbers(), "StartingNumber", StartPageNum);
}

bool TWordDocIntf::GetSectionMargin(int Index, double& LeftM, double& RightM, double& TopM, double& BotM)
{
    // The outputs are set before anything can fail, so the caller has defined values even when the
    // answer is false. Real margins come in points, 72 to the inch.
    LeftM = RightM = TopM = BotM = 1.0;
    if (!Attached())
        return false;
    const Variant ps = G(G(G(FWordDoc, "Sections"), "Item", {Index}), "PageSetup");
    LeftM = G(ps, "LeftMargin").ToDouble();
    RightM = G(ps, "RightMargin").ToDouble();
    TopM = G(ps, "TopMargin").ToDouble();
    BotM = G(ps, "BottomMargin").ToDouble();
    return true;
}

void TWordDocIntf::SetSectionMargin(int Index, double LeftM, double RightM, double TopM, double BotM)
{
    if (!Attached())
        return;
    const Variant ps = G(G(G(FWordDoc, "Sections"), "Item", {Index}), "PageSetup");
    P(ps, "LeftMargin", Variant(LeftM));
    P(ps, "RightMargin", Variant(RightM));
    P(ps, "TopMargin", Variant(TopM));
    P(ps, "BottomMargin", Variant(BotM));
}

Variant TWordDocIntf::GetWordText() { return Attached() ? G(G(FWordDoc, "Range"), "Text") : Variant(QString()); }

// Word is asked to undo one step, and the step is redone at once if there was one. The answer thus
// means "something can be undone", not "unsaved": after DocUndoClear it is false until the next
// edit.
bool TWordDocIntf::GetDocChanged()
{
    if (!Attached())
        return false;
    const bool undone = C(FWordDoc, "Undo").ToBool();
    // Without the redo, merely asking would take back the last edit.
    if (undone)
        C(FWordDoc, "Redo");
    return undone;
}

void TWordDocIntf::DocUndoClear()
{
    if (Attached())
        C(FWordDoc, "UndoClear");
}

void TWordDocIntf::SavToFile(const QString& FileName, const QString& Password)
{
    // SaveAs takes these by position. Password stands sixth, which is Word's password for write
    // access; the one for opening the file is the fourth, and the fifth keeps the file off the
    // recent list.
    if (Attached())
        C(FWordDoc, "SaveAs", {FileName, false, false, QString(), false, Password});
}

// ---------------------------------------------------------------- text functions

QString TWordDocIntf::DeleteCrlf(const QString& s)
{
    // Removes the first end-of-cell mark, a carriage return followed by a bell, not a line break:
    // "12" with that mark becomes "12". Text without one comes back unchanged.
    QString r = s;
    const qsizetype i = r.indexOf(QStringLiteral("\r\a"));
    if (i >= 0)
        r.remove(i, 2);
    return r;
}

bool TWordDocIntf::TestChineseNum(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].unicode() <= ' ')
        ++i;
    const QString head = s.mid(i, 2);
    // The first two characters after the blanks, or the one there is, must appear in the digits in
    // that same order. The empty case is excluded by hand because every string contains the empty
    // one.
    return !head.isEmpty() && QStringLiteral("一二三四五六七八九十").contains(head);
}

// Leading spaces counted in units of n, rounded down: five spaces with n = 2 give 2. Tabs and wide
// blanks end the count.
int32_t TWordDocIntf::TestPreSpace(const QString& s, int32_t n)
{
    int32_t count = 0;
    while (count < s.size() && s[count] == QLatin1Char(' '))
        ++count;
    // Raised as the macro language's own error before the division is reached.
    if (n == 0)
        DivisionByZero();
    return count / n;
}

// ---------------------------------------------------------------- TWordIntf

TWordIntf::TWordIntf() : FWorkDoc(std::make_unique<TWordDocIntf>())
{
    // Starts Word, or throws when it can't be created; only the TNoApp constructor does without
    // it.
    FWord = DispatchValue(CreateOleObject(QStringLiteral("Word.Application")));
}

TWordIntf::TWordIntf(TNoApp) : FWorkDoc(std::make_unique<TWordDocIntf>()) {}

// The result is never null. For a missing file the user is told and gets an object without Word
// behind it. The document opened here is not entered in FRunDocs, so a failed macro run does not
// close it.
std::unique_ptr<TWordIntf> TWordIntf::CreateFromFile(const QString& WordFile)
{
    if (!QFileInfo::exists(WordFile)) {
        PromptMessageBox(QStringLiteral("文件[%1]不存在！").arg(WordFile), QString(), MB_OK | MB_ICONWARNING);
        return std::unique_ptr<TWordIntf>(new TWordIntf(TNoApp{}));
    }
    auto w = std::make_unique<TWordIntf>();
    w->FWorkDoc->SetWordDoc(OleCall(OleGet(w->FWord, QStringLiteral("Documents")), QStringLiteral("Open"), {WordFile}));
    return w;
}

TWordIntf::~TWordIntf()
{
    // The reference goes; Word is not told to quit.
    FWord = Variant();
    FWorkDoc.reset();
}

IDispatch* TWordIntf::WordApp() const { return FWord.IsDispatch() ? VarToDispatch(FWord) : nullptr; }

void TWordIntf::SetVisible(bool value)
{
    if (Attached())
        OlePut(FWord, QStringLiteral("Visible"), value);
    // The wish is remembered even without Word, and WORDVISIBLE answers with the previous one so
    // that a macro can restore it.
    FVisible = value;
}

// Takes over a running Word. Its first open document becomes the work document; if it has none, or
// value is empty, the work document stays what it was.
void TWordIntf::SetWord(const Variant& value)
{
    FWord = value;
    if (!value.IsEmpty()) {
        const Variant docs = OleGet(FWord, QStringLiteral("Documents"));
        if (OleGet(docs, QStringLiteral("Count")).ToInteger() != 0)
            FWorkDoc->SetWordDoc(OleGet(docs, QStringLiteral("Item"), {1}));
    }
}

bool TWordIntf::ExpGetFunc(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value)
{
    // Document functions go first, so a name known to both classes with the same parameter count
    // would be answered by the document.
    if (FWorkDoc->ExpGetFunc(Sender, FunName, Para, Value))
        return true;
    const int n = static_cast<int>(Para.size());
    auto S = [&](int i) { return Para[static_cast<size_t>(i)].ToString(); };
    auto is = [&](const char* name, int count) { return n == count && FunName == QLatin1String(name); };
    if (is("WORDOPENFILE", 1))
        Value = Variant(OpenFile(S(0)));
    else if (is("WORDVISIBLE", 1)) {
        const bool before = FVisible;
        SetVisible(Para[0].ToBool());
        Value = Variant(before);
    } else if (is("WORDNEWFILE", 0))
        Value = Variant(NewFile());
    else if (is("WORDSETWORKDOC", 1))
        Value = Variant(SetWorkDoc(S(0)));
    else if (is("WORDQUIT", 0))
        Value = Variant(Quit());
    else if (is("WORDCLOSEDOC", 1))
        Value = Variant(CloseDoc(S(0)));
    else if (is("WORDCLOSEDOC", 0) || is("WORDCLOSECURDOC", 0))
        Value = Variant(CloseCurDoc());
    else if (is("WORDSAVECURDOC", 0))
        Value = Variant(SaveCurDoc());
    else if (is("WORDSAVEALLDOC", 0))
        Value = Variant(SaveAllDoc());
    else if (is("WORDSAVEDOCAS", 1)) {
        if (Sender && Attached())
            Sender->CheckPrivilege(TMacroPrivilege::WriteFile, FunName, {S(0)});
        Value = Variant(SaveAsDoc(S(0)));
    } else
        return false;
    return true;
}

bool TWordIntf::OpenFile(const QString& WordFile)
{
    if (!QFileInfo::exists(WordFile)) {
        PromptMessageBox(QStringLiteral("文件[%1]不存在！").arg(WordFile), QString(), MB_OK | MB_ICONWARNING);
        return false;
    }
    if (!Attached())
        return false;
    // Listed before it is made the work document: should activating it throw, RunEnded can still
    // close it.
    FRunDocs.push_back(OleCall(OleGet(FWord, QStringLiteral("Documents")), QStringLiteral("Open"), {WordFile}));
    FWorkDoc->SetWordDoc(FRunDocs.back());
    return true;
}

bool TWordIntf::NewFile()
{
    if (!Attached())
        return false;
    FRunDocs.push_back(OleCall(OleGet(FWord, QStringLiteral("Documents")), QStringLiteral("Add"), {TOleArg::Missing()}));
    FWorkDoc->SetWordDoc(FRunDocs.back());
    return true;
}

// Called when a macro run is over. After a success its documents stay open and are merely
// forgotten; after a failure they are closed without saving.
void TWordIntf::RunEnded(bool failed)
{
    std::vector<Variant> docs;
    // Emptied before anything else, so documents of this run can't be closed by the end of a later
    // one.
    docs.swap(FRunDocs);
    if (!failed)
        return;
    for (const Variant& d : docs) {
        // One the macro closed already answers with an automation error, as Word's do.
        try {
            // The name is read while the document is still open; it is needed to see whether this
            // is the work document, which is detached before the close so that no later call
            // reaches a closed one.
            const QString name = OleGet(d, QStringLiteral("Name")).ToString();
            if (!FWorkDoc->WordDoc().IsEmpty() && SameName(FWorkDoc->WordDoc(), name))
                FWorkDoc->SetWordDoc(Variant());
            // The try covers one document at a time, so one that fails does not keep the rest from
            // being closed.
            OleCall(d, QStringLiteral("Close"), {kDoNotSaveChanges});
        } catch (const Exception&) {
        }
    }
}

// Looks for an open document by name and makes it the work document. When none matches, the
// present work document is kept.
bool TWordIntf::SetWorkDoc(const QString& Name)
{
    const Variant docs = OleGet(FWord, QStringLiteral("Documents"));
    const int count = OleGet(docs, QStringLiteral("Count")).ToInteger();
    for (int i = 1; i <= count; ++i) {
        const Variant d = OleGet(docs, QStringLiteral("Item"), {i});
        if (SameName(d, Name)) {
            FWorkDoc->SetWordDoc(d);
            OleCall(d, QStringLiteral("Activate"));
            return true;
        }
    }
    return false;
}

// After the work document at position k was closed: the one that followed
// it, none when it was alone, else the one before it.
void TWordIntf::MoveWorkDocAfterClose(int k, int countBefore)
{
    const Variant docs = OleGet(FWord, QStringLiteral("Documents"));
    // Word renumbers after a close. Of three documents, closing the second leaves the old third at
    // position 2, so k itself is right; closing the third leads to position 2; closing the only
    // one detaches. The caller must pass the count from before the close.
    if (k < countBefore)
        FWorkDoc->SetWordDoc(OleGet(docs, QStringLiteral("Item"), {k}));
    else if (countBefore == 1)
        FWorkDoc->SetWordDoc(Variant());
    else
        FWorkDoc->SetWordDoc(OleGet(docs, QStringLiteral("Item"), {k - 1}));
}

bool TWordIntf::CloseDoc(const QString& Name)
{
    const Variant docs = OleGet(FWord, QStringLiteral("Documents"));
    const int countBefore = OleGet(docs, QStringLiteral("Count")).ToInteger();
    for (int k = 1; k <= OleGet(docs, QStringLiteral("Count")).ToInteger(); ++k) {
        const Variant d = OleGet(docs, QStringLiteral("Item"), {k});
        if (!SameName(d, Name))
            continue;
        // Found out before the close, since a closed document no longer answers for its name.
        const bool isWork = SameName(FWorkDoc->WordDoc(), OleGet(d, QStringLiteral("Name")).ToString());
        OleCall(d, QStringLiteral("Close"), {Variant::LongWord(kSaveChanges)});
        if (isWork)
            MoveWorkDocAfterClose(k, countBefore);
        // Brings the work document back to the front, whether it has just changed or another
        // document was closed.
        if (!FWorkDoc->WordDoc().IsEmpty())
            OleCall(FWorkDoc->WordDoc(), QStringLiteral("Activate"));
        return true;
    }
    return false;
}

// Looks up the position of the work document first, because MoveWorkDocAfterClose needs it and it
// can't be had after the close. False is given only when there is no work document.
bool TWordIntf::CloseCurDoc()
{
    if (FWorkDoc->WordDoc().IsEmpty())
        return false;
    const Variant docs = OleGet(FWord, QStringLiteral("Documents"));
    const int countBefore = OleGet(docs, QStringLiteral("Count")).ToInteger();
    const QString name = OleGet(FWorkDoc->WordDoc(), QStringLiteral("Name")).ToString();
    for (int k = 1; k <= countBefore; ++k) {
        if (!SameName(OleGet(docs, QStringLiteral("Item"), {k}), name))
            continue;
        OleCall(FWorkDoc->WordDoc(), QStringLiteral("Close"), {Variant::LongWord(kSaveChanges)});
        MoveWorkDocAfterClose(k, countBefore);
        if (!FWorkDoc->WordDoc().IsEmpty())
            OleCall(FWorkDoc->WordDoc(), QStringLiteral("Activate"));
        break;
    }
    return true;
}

bool TWordIntf::SaveCurDoc()
{
    if (FWorkDoc->WordDoc().IsEmpty())
        return false;
    OleCall(FWorkDoc->WordDoc(), QStringLiteral("Save"));
    return true;
}

bool TWordIntf::SaveAllDoc()
{
    if (!Attached())
        return false;
    // The argument is Word's NoPrompt: changed documents are saved without asking the user about
    // each.
    OleCall(OleGet(FWord, QStringLiteral("Documents")), QStringLiteral("Save"), {true});
    return true;
}

bool TWordIntf::SaveAsDoc(const QString& FileName)
{
    if (!Attached())
        return false;
    OleCall(FWorkDoc->WordDoc(), QStringLiteral("SaveAs"), {FileName});
    return true;
}

bool TWordIntf::Quit()
{
    if (!Attached())
        return false;
    // Word closes them all.
    FRunDocs.clear();
    OleCall(FWord, QStringLiteral("Quit"));
    return true;
}
