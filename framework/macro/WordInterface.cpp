#include "WordInterface.h"

#include "Macro.h"
#include "MacroOle.h"
#include "Prompt.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>

// ---------------------------------------------------------------- late-bound calls

namespace {

Variant OleInvoke(const Variant& obj, const QString& member, WORD kind, const std::vector<TOleArg>& args)
{
    IDispatch* disp = obj.IsDispatch() ? VarToDispatch(obj) : nullptr;
    if (!disp)
        throw EOleSysError(QStringLiteral("Invalid variant operation"), DISP_E_TYPEMISMATCH);
    TComPtr<IDispatch> hold = TComPtr<IDispatch>::Attach(disp);
    disp->AddRef();

    std::u16string nameText(reinterpret_cast<const char16_t*>(member.utf16()), static_cast<size_t>(member.size()));
    LPOLESTR names[1] = {nameText.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
        throw EOleSysError(QStringLiteral("Method '%1' not supported by automation object").arg(member), DISP_E_UNKNOWNNAME);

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
            const TOleArg& a = args[args.size() - 1 - i];
            if (a.IsMissing)
                ole[i] = VariantMissing();
            else
                VariantToOle(a.Value, ole[i]);
        }
        dp.rgvarg = ole.empty() ? nullptr : ole.data();
        dp.cArgs = static_cast<UINT>(ole.size());
        if (kind == DISPATCH_PROPERTYPUT) {
            dp.rgdispidNamedArgs = &namedPut;
            dp.cNamedArgs = 1;
        }
        hr = disp->Invoke(id, IID_NULL, 0, kind, &dp, &result, &info, nullptr);
    } catch (...) {
        release();
        VariantClear(&result);
        throw;
    }
    release();
    const QString description = BstrToQString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) {
        VariantClear(&result);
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

QString FieldKey(const QString& s) { return TrimCtl(UpperAscii(s)); }

constexpr uint32_t kSaveChanges = 0xFFFFFFFFu;  // Word's -1, as an unsigned 32-bit value

bool SameName(const Variant& doc, const QString& name)
{
    return OleGet(doc, QStringLiteral("Name")).ToString().toUpper() == name.toUpper();
}

} // namespace

Variant OleGet(const Variant& obj, const QString& member, const std::vector<TOleArg>& args)
{
    return OleInvoke(obj, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

Variant OleCall(const Variant& obj, const QString& member, const std::vector<TOleArg>& args)
{
    return OleInvoke(obj, member, DISPATCH_METHOD, args);
}

void OlePut(const Variant& obj, const QString& member, const TOleArg& value)
{
    OleInvoke(obj, member, DISPATCH_PROPERTYPUT, {value});
}

// ---------------------------------------------------------------- TWordDocIntf

TWordDocIntf::TWordDocIntf(const Variant& WordDoc) { SetWordDoc(WordDoc); }

void TWordDocIntf::SetWordDoc(const Variant& value)
{
    FWordDoc = value;
    if (!value.IsEmpty()) {
        OleCall(FWordDoc, QStringLiteral("Activate"));
        FWordVersion = QStringLiteral("Unknow");
    }
}

bool TWordDocIntf::ExpGetFunc(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value)
{
    const int n = static_cast<int>(Para.size());
    auto S = [&](int i) { return Para[static_cast<size_t>(i)].ToString(); };
    auto I = [&](int i) { return Para[static_cast<size_t>(i)].ToInteger(); };
    auto B = [&](int i) { return Para[static_cast<size_t>(i)].ToBool(); };
    // The lines of a macro array (the running procedure's first); none: an empty list.
    auto list = [&](int i) {
        QStringList lines;
        if (const TVarList* a = Sender ? Sender->FindArray(S(i)) : nullptr)
            for (const Variant& v : *a)
                lines << v.ToString();
        return lines;
    };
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
        if (Para[0].IsDispatch())
            Value = Variant(AddFromDoc(Para[0], B(1)));
        else
            Value = Variant(AddFromDocFile(S(0), B(1)));
    } else if (is("WORDGETSECTIONCOUNT", 0))
        Value = Variant(int32_t(GetSectionCount()));
    else if (is("WORDGETPARACOUNT", 0))
        Value = Variant(int32_t(GetParaCount()));
    else if (is("WORDSAVEFILE", 1)) {
        if (Sender && Attached())
            Sender->CheckPrivilege(TMacroPrivilege::WriteFile, FunName, {S(0)});
        Value = Variant(SaveFile(S(0)));
    } else if (is("DELETECRLF", 1))
        Value = Variant(DeleteCrlf(S(0)));
    else if (is("TESTCHINESENUM", 1))
        Value = Variant(TestChineseNum(S(0)));
    else if (is("TESTPRESPACE", 2))
        Value = Variant(TestPreSpace(S(0), I(1)));
    else
        return false;
    return true;
}

bool TWordDocIntf::PutPicture(int Left, int Top, const QString& PicFile)
{
    if (Attached())
        OleCall(OleGet(FWordDoc, QStringLiteral("Shapes")), QStringLiteral("AddPicture"), {PicFile, false, true, Left, Top});
    return Attached();
}

bool TWordDocIntf::PutStr(int pos, const QString& str)
{
    if (Attached())
        OlePut(OleGet(FWordDoc, QStringLiteral("Range"), {pos, pos}), QStringLiteral("Text"), str);
    return Attached();
}

bool TWordDocIntf::InsertStr(int Para, int InsPos, const QString& s)
{
    if (!Attached())
        return false;
    const Variant paras = OleGet(FWordDoc, QStringLiteral("Paragraphs"));
    if (Para < 1 || Para > OleGet(paras, QStringLiteral("Count")).ToInteger())
        return false;
    const int p = OleGet(OleGet(OleGet(paras, QStringLiteral("Item"), {Para}), QStringLiteral("Range")), QStringLiteral("Start")).ToInteger() + InsPos;
    const Variant r = OleGet(FWordDoc, QStringLiteral("Range"), {p});
    OlePut(r, QStringLiteral("End"), p);
    OlePut(r, QStringLiteral("Text"), s);
    return true;
}

void TWordDocIntf::FillParagraph(const QStringList& VarList, int i)
{
    const Variant range = OleGet(OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Item"), {i}), QStringLiteral("Range"));
    QString t = OleGet(range, QStringLiteral("Text")).ToString();
    for (const QString& line : VarList) {
        const QString key = FieldKey(line.section(QLatin1Char('='), 0, 0));
        // The value of the first line of that name.
        QString value;
        for (const QString& l : VarList)
            if (FieldKey(l.section(QLatin1Char('='), 0, 0)) == key) {
                const qsizetype eq = l.indexOf(QLatin1Char('='));
                value = eq < 0 ? QString() : l.mid(eq + 1);
                break;
            }
        qsizetype pos = 0;
        for (;;) {
            const qsizetype a = t.indexOf(QLatin1String("<#"), pos);
            if (a < 0)
                break;
            const qsizetype b = t.indexOf(QLatin1String("#>"), a + 2);
            if (b < 0)
                break;
            if (FieldKey(t.mid(a + 2, b - a - 2)) == key) {
                t.replace(a, b + 2 - a, value);
                pos = a + value.size();
            } else
                pos = a + 2;
        }
    }
    OlePut(range, QStringLiteral("Text"), t);
}

bool TWordDocIntf::FillByName(const QStringList& VarList)
{
    if (!Attached())
        return false;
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
    if (Para >= 1 && Para <= n)
        FillParagraph(VarList, Para);
    return true;
}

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

void TWordDocIntf::DeleteMarkBook(const QString& Name)
{
    if (ExistsMarkBook(Name))
        OleCall(OleGet(OleGet(FWordDoc, QStringLiteral("Bookmarks")), QStringLiteral("Item"), {Name}), QStringLiteral("Delete"));
}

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

bool TWordDocIntf::AddFromDoc(const Variant& Doc, bool Newbl)
{
    if (!Attached() || Doc.IsEmpty() || !VarToDispatch(Doc))
        return false;
    const Variant sections = OleGet(FWordDoc, QStringLiteral("Sections"));
    if (!Newbl)
        OleCall(sections, QStringLiteral("Add"));
    OleCall(Doc, QStringLiteral("Select"));
    OleCall(OleGet(Doc, QStringLiteral("Range")), QStringLiteral("Copy"));
    const int n = OleGet(sections, QStringLiteral("Count")).ToInteger();
    OleCall(OleGet(OleGet(sections, QStringLiteral("Item"), {n}), QStringLiteral("Range")), QStringLiteral("Paste"));
    return true;
}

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
    DeleteMarkBook(mark);
    DeleteLastWord();
    return true;
}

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

QString TWordDocIntf::GetParagraph(int index)
{
    if (!Attached() || index < 1 || index > GetParaCount())
        return QString();
    return OleGet(OleGet(OleGet(FWordDoc, QStringLiteral("Paragraphs")), QStringLiteral("Item"), {index}), QStringLiteral("Style")).ToString();
}

void TWordDocIntf::SetSectionDirect(int Index, int Direct)
{
    if (!Attached())
        return;
    const Variant s = OleGet(OleGet(FWordDoc, QStringLiteral("Sections")), QStringLiteral("Item"), {Index});
    OlePut(OleGet(s, QStringLiteral("PageSetup")), QStringLiteral("Orientation"), Direct);
}

int TWordDocIntf::GetSectionDirect(int Index)
{
    if (!Attached())
        return 1;
    const Variant s = OleGet(OleGet(FWordDoc, QStringLiteral("Sections")), QStringLiteral("Item"), {Index});
    return OleGet(OleGet(s, QStringLiteral("PageSetup")), QStringLiteral("Orientation")).ToInteger();
}

QString TWordDocIntf::DeleteCrlf(const QString& s)
{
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
    return !head.isEmpty() && QStringLiteral("一二三四五六七八九十").contains(head);
}

int32_t TWordDocIntf::TestPreSpace(const QString& s, int32_t n)
{
    int32_t count = 0;
    while (count < s.size() && s[count] == QLatin1Char(' '))
        ++count;
    if (n == 0)
        throw EZeroDivide(QStringLiteral("Division by zero"));
    return count / n;
}

// ---------------------------------------------------------------- TWordIntf

TWordIntf::TWordIntf() : FWorkDoc(std::make_unique<TWordDocIntf>())
{
    FWord = DispatchValue(CreateOleObject(QStringLiteral("Word.Application")));
}

TWordIntf::TWordIntf(TNoApp) : FWorkDoc(std::make_unique<TWordDocIntf>()) {}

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
    FVisible = value;
}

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
    FWorkDoc->SetWordDoc(OleCall(OleGet(FWord, QStringLiteral("Documents")), QStringLiteral("Open"), {WordFile}));
    return true;
}

bool TWordIntf::NewFile()
{
    if (!Attached())
        return false;
    FWorkDoc->SetWordDoc(OleCall(OleGet(FWord, QStringLiteral("Documents")), QStringLiteral("Add"), {TOleArg::Missing()}));
    return true;
}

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
        const bool isWork = SameName(FWorkDoc->WordDoc(), OleGet(d, QStringLiteral("Name")).ToString());
        OleCall(d, QStringLiteral("Close"), {Variant::LongWord(kSaveChanges)});
        if (isWork)
            MoveWorkDocAfterClose(k, countBefore);
        if (!FWorkDoc->WordDoc().IsEmpty())
            OleCall(FWorkDoc->WordDoc(), QStringLiteral("Activate"));
        return true;
    }
    return false;
}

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
    OleCall(FWord, QStringLiteral("Quit"));
    return true;
}
