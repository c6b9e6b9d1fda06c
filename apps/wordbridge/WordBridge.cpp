// libwordbridge.so: Word's automation objects over LibreOffice Writer. The
// class "Word.Application" is served here; each object is a dispatch object
// whose members are found by name without case; collections count from 1.
// The first CreateInstance starts the office (Office.h); when it cannot,
// CreateInstance answers CO_E_SERVER_EXEC_FAILURE and hands out nothing.
#include "ComServ.h"
#include "Office.h"

#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace wordbridge {

namespace {

// GuidOf works at load time, so this constant is filled in by dynamic initialisation. It has to
// stay above g_factories in this file: within one source file such objects are initialised from
// top to bottom, and the factory is registered under this value.
const CLSID CLSID_WordApplication = GuidOf("{7D1C4E20-8B3A-4F6E-A915-2C60B4D7E091}");

// A call that cannot be made as asked: the HRESULT it answers.
struct EBadCall {
    // Invoke returns this code to the caller as it is. An EOfficeError takes the other road and is
    // answered as DISP_E_EXCEPTION, with its text in the EXCEPINFO.
    HRESULT Code;
    QString Text;
};

// The throw unwinds to TWordObject::Invoke, which clears the half-made result and passes the text
// on as the description of the error. Code that runs outside Invoke, such as a destructor, has to
// catch EOfficeError itself.
[[noreturn]] void Fail(const QString& text) { throw EOfficeError(text); }

// Collection members are numbered from 1; past either end Word answers this.
int MemberIndex(int k, int count)
{
    // With count 3, k = 3 gives index 2, while 0 and 4 fail. An empty collection has count 0 and
    // so refuses every k; callers rely on this when they ask for the first or last member without
    // testing for emptiness.
    if (k < 1 || k > count)
        Fail(QStringLiteral("The requested member of the collection does not exist."));
    return k - 1;
}

// ---------------------------------------------------------------- arguments

class TArgs {
public:
    // Keeps pointers into the caller's DISPPARAMS and copies nothing, so a TArgs must not outlive
    // the Invoke call that made it. The list of named arguments is not read; a null dp simply
    // leaves no arguments and no value.
    TArgs(DISPPARAMS* dp, WORD flags)
    {
        if (!dp)
            return;
        UINT positional = dp->cArgs;
        if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && dp->cArgs > 0) {
            // On a property put the new value is the last argument and therefore sits in
            // rgvarg[0]; the rest are indexes. With cArgs = 3, FPut is element 0, and FArgs
            // becomes elements 2 and 1, in the order the caller wrote them.
            FPut = &dp->rgvarg[0];
            positional = dp->cArgs - 1;
        }
        // The last argument comes first in rgvarg.
        for (UINT i = 0; i < positional; ++i)
            FArgs.push_back(&dp->rgvarg[dp->cArgs - 1 - i]);
    }

    int Count() const { return static_cast<int>(FArgs.size()); }
    // An argument counts as missing when the call was too short, when it is an empty variant, or
    // when it is the error value by which automation clients mark a skipped place. So in a call
    // like Open(file, , , , password) places 1 to 3 fall back to their defaults.
    bool Has(int i) const
    {
        return i < Count() && FArgs[i]->vt != VT_EMPTY && !(FArgs[i]->vt == VT_ERROR && FArgs[i]->scode == DISP_E_PARAMNOTFOUND);
    }
    // Call methods reach for the value after testing Put(flags), but a client may send a property
    // put with no arguments at all. The exception turns that into an HRESULT instead of a null
    // dereference in the caller.
    const VARIANT* Put() const
    {
        if (!FPut)
            throw EBadCall{DISP_E_PARAMNOTOPTIONAL, QStringLiteral("no value")};
        return FPut;
    }

    // The one conversion behind Int, Num and Bool and behind most property puts. Types outside the
    // list, such as objects, end as a type mismatch; an empty variant counts as 0.
    static double Number(const VARIANT& v)
    {
        switch (v.vt) {
        case VT_EMPTY: return 0;
        case VT_I1: return v.cVal;
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_I8: return static_cast<double>(v.llVal);
        case VT_UI1: return v.bVal;
        // The cast back to signed gives 4294967295 as -1 and 4294967294 as -2, so that comparisons
        // with Word's negative constants hold.
        case VT_UI2: return v.uiVal;
        // The save option -1 comes as an unsigned 32-bit value with all bits set.
        case VT_UI4: return static_cast<int32_t>(v.ulVal);
        case VT_UI8: return static_cast<double>(v.ullVal);
        case VT_R4: return v.fltVal;
        case VT_R8: return v.dblVal;
        // True is -1 here, the numeric value of an automation Boolean, so code that takes numbers
        // for switches has to test for non-zero and not for 1.
        case VT_BOOL: return v.boolVal ? -1 : 0;
        case VT_BSTR: {
            bool ok = false;
            const double d = BstrToQString(v.bstrVal).trimmed().toDouble(&ok);
            if (!ok)
                throw EBadCall{DISP_E_TYPEMISMATCH, QStringLiteral("not a number")};
            return d;
        }
        default: throw EBadCall{DISP_E_TYPEMISMATCH, QStringLiteral("not a number")};
        }
    }
    static QString Text(const VARIANT& v)
    {
        switch (v.vt) {
        case VT_BSTR: return BstrToQString(v.bstrVal);
        case VT_EMPTY: return QString();
        case VT_BOOL: return v.boolVal ? QStringLiteral("True") : QStringLiteral("False");
        case VT_R4:
        // Fifteen significant digits hide the binary tail of a double: 0.1 is written as "0.1".
        // Whole-number types take the default branch instead, where Number throws for whatever has
        // no numeric meaning.
        case VT_R8: return QString::number(Number(v), 'g', 15);
        default: return QString::number(static_cast<qint64>(Number(v)));
        }
    }

    // Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3 and -2.5 becomes
    // -3. The default is returned for a skipped argument, not for one of the wrong type, which
    // throws.
    int Int(int i, int def) const { return Has(i) ? static_cast<int>(std::lround(Number(*FArgs[i]))) : def; }
    double Num(int i, double def) const { return Has(i) ? Number(*FArgs[i]) : def; }
    bool Bool(int i, bool def) const { return Has(i) ? Number(*FArgs[i]) != 0 : def; }
    QString Str(int i) const
    {
        // For arguments without a default. The message counts from 1 as the caller does, so a
        // missing a.Str(0) is reported as argument 1.
        if (!Has(i))
            throw EBadCall{DISP_E_PARAMNOTOPTIONAL, QStringLiteral("argument %1 missing").arg(i + 1)};
        return Text(*FArgs[i]);
    }
    // Does no range check: call Has(i) first. It serves callers that need the variant's own type,
    // to tell a name from a number or to get at an object.
    const VARIANT& At(int i) const { return *FArgs[i]; }

private:
    std::vector<const VARIANT*> FArgs;
    const VARIANT* FPut = nullptr;
};

void RInt(VARIANT& r, int v)
{
    r.vt = VT_I4;
    r.lVal = v;
}
void RBool(VARIANT& r, bool v)
{
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
void RStr(VARIANT& r, const QString& v)
{
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocQString(v);
}
// The result variant takes a reference of its own, and the VariantClear in Invoke gives it back
// when the call fails later or the caller wants no result.
void RObj(VARIANT& r, IDispatch* o)
{
    o->AddRef();
    r.vt = VT_DISPATCH;
    r.pdispVal = o;
}

void RVar(VARIANT& r, const QVariant& v)
{
    // Types other than Bool, Int and Double leave as text, so a value that the document hands over
    // as some wider integer type would reach the client as a string.
    switch (v.typeId()) {
    case QMetaType::Bool: RBool(r, v.toBool()); break;
    case QMetaType::Int: RInt(r, v.toInt()); break;
    case QMetaType::Double:
        r.vt = VT_R8;
        r.dblVal = v.toDouble();
        break;
    default: RStr(r, v.toString());
    }
}

// A member of another automation object (a range's Start, a template's Name).
VARIANT MemberOf(IDispatch* obj, const char16_t* member, const QString& what)
{
    // GetIDsOfNames takes pointers to writable text, hence the copy of the literal into a string
    // that this function owns.
    std::u16string name(member);
    LPOLESTR names[1] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    VARIANT v;
    VariantInit(&v);
    DISPPARAMS none{};
    // Goes through IDispatch rather than a cast to TRange or TListTemplate, because the variant
    // may hold any object, even one from another server. A null object, an unknown name and a
    // failed read are all answered with the same type mismatch.
    if (!obj || FAILED(obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) ||
        FAILED(obj->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
        throw EBadCall{DISP_E_TYPEMISMATCH, what};
    return v;
}

// Gives the start as a number in the other object's own text. Nothing here checks that the range
// belongs to the document it is used on, so a range of another document counts as a bare position.
int RangeStartOf(const VARIANT& range)
{
    if (range.vt != VT_DISPATCH || !range.pdispVal)
        throw EBadCall{DISP_E_TYPEMISMATCH, QStringLiteral("a range is needed")};
    VARIANT v = MemberOf(range.pdispVal, u"Start", QStringLiteral("a range is needed"));
    const int s = static_cast<int>(TArgs::Number(v));
    // The value came from another object's Invoke and belongs to this function, so it is cleared
    // once the number has been taken.
    VariantClear(&v);
    return s;
}

// ---------------------------------------------------------------- base object

// A dispatch object: member names (upper case) give identifiers from 1.
class TWordObject : public TComObjectOf<IDispatch, IID_IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }

    // An identifier is the member's place in Members() plus one, and the request is upper-cased
    // first, so the lists must be written in upper case to be found at all.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        const std::vector<const char*>& members = Members();
        for (UINT i = 0; i < count; ++i) {
            const QString name = QString::fromUtf16(names[i]).toUpper();
            ids[i] = DISPID_UNKNOWN;
            // Named arguments are not taken.
            if (i > 0) {
                // Names after the first are parameter names. The member itself still gets its
                // identifier, but the call as a whole answers DISP_E_UNKNOWNNAME, so a client sees
                // that it has to pass arguments by position.
                hr = DISP_E_UNKNOWNNAME;
                continue;
            }
            for (size_t k = 0; k < members.size(); ++k)
                if (name == QLatin1String(members[k]))
                    ids[i] = static_cast<DISPID>(k + 1);
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    // Turns the identifier back into its name and lets the derived class's Call do the work. The
    // answer is built in a local variant and handed over on success, so the caller's result stays
    // untouched by a failed call. C++ exceptions must not cross the COM boundary, hence the
    // catches.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei, UINT*) override
    {
        const std::vector<const char*>& members = Members();
        if (id < 1 || id > static_cast<DISPID>(members.size()))
            return DISP_E_MEMBERNOTFOUND;
        VARIANT r;
        VariantInit(&r);
        auto failWith = [&](HRESULT code, const QString& text) {
            // Call may already have put a string or an object into r before it threw; clearing
            // here keeps that from leaking.
            VariantClear(&r);
            if (ei) {
                *ei = EXCEPINFO{};
                ei->bstrSource = SysAllocQString(QStringLiteral("Word.Application"));
                ei->bstrDescription = SysAllocQString(text);
                ei->scode = code;
            }
            // COM clients read the EXCEPINFO when the answer is DISP_E_EXCEPTION, so once it is
            // filled that code is returned and the real one is left in scode. Without an EXCEPINFO
            // the real code is returned directly.
            return code == DISP_E_EXCEPTION || !ei ? code : DISP_E_EXCEPTION;
        };
        try {
            const TArgs args(dp, flags);
            if (!Call(QLatin1String(members[id - 1]), flags, args, r))
                return failWith(DISP_E_MEMBERNOTFOUND, QStringLiteral("%1 cannot be used this way").arg(QLatin1String(members[id - 1])));
        } catch (const EOfficeError& e) {
            return failWith(DISP_E_EXCEPTION, e.Message());
        } catch (const EBadCall& e) {
            VariantClear(&r);
            if (ei) {
                *ei = EXCEPINFO{};
                ei->bstrDescription = SysAllocQString(e.Text);
            }
            return e.Code;
        } catch (const std::exception& e) {
            return failWith(DISP_E_EXCEPTION, QString::fromLocal8Bit(e.what()));
        }
        // The assignment copies the variant bit by bit and so hands over ownership of its string
        // or object; r must not be cleared afterwards. A caller that passes no result gets the
        // value freed instead.
        if (result)
            *result = r;
        else
            VariantClear(&r);
        return S_OK;
    }

protected:
    // A plain method call counts as a read as well: late-bound clients often cannot tell a
    // property with arguments from a method, and send either flag or both for something like
    // Item(1).
    static bool Get(WORD flags) { return flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD); }
    static bool Put(WORD flags) { return flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF); }

    virtual const std::vector<const char*>& Members() const = 0;
    // Answers member m; false when m cannot be called with these flags.
    virtual bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) = 0;
};

// ---------------------------------------------------------------- shared state

struct TAppState;

// What all objects on one document share. Ranges, tables and the like each hold a shared pointer
// to it, so it lives until the last of them is gone, even when the application that opened it is
// gone before.
struct TDocState {
    ~TDocState();
    std::unique_ptr<TOfficeDoc> Doc;
    QString Name;
    // Kept here and not in the selection object, because ActiveWindow and Selection make a new
    // object at each request. Select on a range, bookmark or document writes it.
    TSpan Selection{0, 0};
    // Word's table-of-contents format code: Writer has no preset formats, so it is kept only.
    int ContentsFormat = 0;
    // Weak, since the application state holds its documents by shared pointer; a strong pointer
    // back would make a ring that keeps both alive.
    std::weak_ptr<TAppState> App;

    // The gate to the document for the automation objects. They can outlive a Close, so they must
    // come through here each time and not store the reference; after the close each use then fails
    // with a message that names the document.
    TOfficeDoc& D()
    {
        if (!Doc || Doc->Closed())
            Fail(QStringLiteral("The document %1 has been closed").arg(Name));
        return *Doc;
    }
};

struct TAppState {
    // In the order of opening, which gives Documents.Item its numbers and makes the last one the
    // active document. These pointers also keep a document open that the client holds no object
    // on.
    std::vector<std::shared_ptr<TDocState>> Docs;
    // Counts up and is not lowered by a close, so a new document does not take the name of an
    // earlier one of the same application.
    int NewCount = 0;
    bool Visible = false;
    bool HasQuit = false;
};

// Application objects alive and documents open, over the whole process.
int g_Applications = 0;
// Raw pointers that own nothing, used to tell whether any document is still open. They stay valid
// because Forget and the destructor of TDocState both take the entry out.
std::set<TDocState*> g_OpenDocs;
// The documents of every application in the process, for Quit. The pointers are weak, so the list
// keeps no document alive; entries of documents that are gone stay until Quit clears it, and must
// be locked before use.
std::vector<std::weak_ptr<TDocState>> g_AllDocs;

// The office goes when nothing needs it any more.
void EndOfficeWhenUnused()
{
    // Both tests are needed: a client may drop the application and go on with a document object,
    // or hold an application with no document open. In either case the office has to stay.
    if (g_Applications == 0 && g_OpenDocs.empty())
        TOffice::Instance().Shutdown();
}

// A document that no object reaches any more (its application and every
// object on it are gone) can never be saved or closed by anyone: it is closed
// unsaved, so that its file is not left locked until the process ends.
TDocState::~TDocState()
{
    // Comes before the call of EndOfficeWhenUnused below, which would otherwise still see this
    // document as open and keep the office running.
    g_OpenDocs.erase(this);
    if (!Doc || Doc->Closed() || !TOffice::Instance().Running())
        return;
    // Close and Modified may throw, and an exception that leaves a destructor ends the process; so
    // a failure here is logged and goes no further.
    try {
        if (Doc->Modified())
            qWarning("wordbridge: %s is closed without saving its changes: nothing refers to it any more", qUtf8Printable(Name));
        Doc->Close(false);
        EndOfficeWhenUnused();
    } catch (const EOfficeError& e) {
        qWarning("wordbridge: %s: %s", qUtf8Printable(Name), qUtf8Printable(e.Message()));
    }
}

// Takes the document off the process-wide and the application's lists without closing it. Calling
// it twice does no harm. The argument must not be a reference to an element of app->Docs itself,
// because std::remove moves elements while it still compares with d.
void Forget(const std::shared_ptr<TDocState>& d)
{
    g_OpenDocs.erase(d.get());
    if (auto app = d->App.lock()) {
        auto& docs = app->Docs;
        docs.erase(std::remove(docs.begin(), docs.end(), d), docs.end());
    }
}

// Closes a document; save: Word's option -1 (store changes of a document that has a file).
void CloseDoc(const std::shared_ptr<TDocState>& d, bool save)
{
    TOfficeDoc& doc = d->D();
    if (save && doc.FileName().isEmpty() && doc.Modified())
        qWarning("wordbridge: %s was never saved; it is closed without saving", qUtf8Printable(d->Name));
    else if (!save && doc.Modified())
        qWarning("wordbridge: changes of %s are not saved", qUtf8Printable(d->Name));
    // Done before the close, so that a Close that throws does not leave a document in the lists
    // that the client believes gone. The caller's shared pointer keeps the state alive over this
    // step, though the application has dropped its own.
    Forget(d);
    doc.Close(save);
}

QString NameOfFile(const QString& fileName) { return QFileInfo(fileName).fileName(); }

// Gives a class its member list, built once per class at first use. The order sets the
// identifiers, and Call receives these exact strings, so a name added here needs a branch in Call;
// TWordObject reports a false answer as a member that cannot be used this way.
#define MEMBERS(...)                                                          \
    const std::vector<const char*>& Members() const override                 \
    {                                                                         \
        static const std::vector<const char*> m = {__VA_ARGS__};              \
        return m;                                                             \
    }

using PDoc = std::shared_ptr<TDocState>;

// ---------------------------------------------------------------- ranges

const char* const kMainOnly = "This works in the document's main text only";

// A stretch [FS, FE) of one story: the main text, or the header or footer of a section. It holds
// plain positions that do not follow edits made through other objects; each call first fits them
// to the present length of the text.
class TRange : public TWordObject {
public:
    TRange(PDoc d, int s, int e, TStory story = {}) : FD(std::move(d)), FS(s), FE(e), FStory(story) {}
    MEMBERS("TEXT", "START", "END", "DELETE", "COPY", "CUT", "PASTE", "SELECT", "INSERTFILE", "PARAGRAPHS", "FONT", "FIND", "MERGE")

    const PDoc& Doc() const { return FD; }
    const TStory& Story() const { return FStory; }
    int S() const { return FS; }
    int E() const { return FE; }
    // Sets the ends without a check, since TFind passes positions it has just found in the text.
    // Call clamps them again at the next use.
    void Move(int s, int e)
    {
        FS = s;
        FE = e;
    }
    // Word's Find belongs to its range: what one Find object sets the next one sees.
    QString FindText;
    bool FindForward = true;
    bool FindMatchCase = false;

protected:
    int Len() { return FStory.Main() ? FD->D().Length() : static_cast<int>(FD->D().StoryText(FStory).size()); }
    void Clamp()
    {
        const int len = Len();
        // The start is fitted first and then bounds the end, which gives 0 <= FS <= FE <= len.
        // After a text shrank to 10 characters, a range 12..20 becomes 10..10.
        FS = std::clamp(FS, 0, len);
        FE = std::clamp(FE, FS, len);
    }
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override;

    PDoc FD;
    int FS;
    int FE;
    TStory FStory;
};

// Names its paragraph by a number from 0 within the story, not by an anchor in the text. After a
// paragraph is inserted or removed before it, the same object speaks of whichever paragraph then
// has that number.
class TParagraph : public TWordObject {
public:
    TParagraph(PDoc d, int index, TStory story = {}) : FD(std::move(d)), FIndex(index), FStory(story) {}
    MEMBERS("RANGE", "STYLE", "ALIGNMENT", "LEFTINDENT", "RIGHTINDENT", "FIRSTLINEINDENT", "SPACEBEFORE", "SPACEAFTER", "LINESPACING",
            "PAGEBREAKBEFORE")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("RANGE") && Get(flags)) {
            const TSpan s = doc.StoryParagraphSpan(FStory, FIndex);
            RObj(r, new TRange(FD, s.first, s.second, FStory));
        } else if (m == QLatin1String("STYLE")) {
            // The style calls take a bare paragraph index with no story, which would hit a
            // paragraph of the main text; a header's or footer's paragraph is therefore refused.
            if (!FStory.Main())
                Fail(QLatin1String(kMainOnly));
            if (Put(flags))
                doc.SetParagraphStyle(FIndex, TArgs::Text(*a.Put()));
            else
                RStr(r, doc.ParagraphStyle(FIndex));
        } else if (Put(flags)) {
            // The other members are passed on by name, and their values as numbers, so a Boolean
            // True for a switch such as PAGEBREAKBEFORE arrives as -1.
            doc.SetParaFormat(FStory, FIndex, m, TArgs::Number(*a.Put()));
        } else
            RVar(r, doc.ParaFormat(FStory, FIndex, m));
        return true;
    }

private:
    PDoc FD;
    int FIndex;
    TStory FStory;
};

// The paragraphs that overlap [s, e).
class TParagraphs : public TWordObject {
public:
    TParagraphs(PDoc d, int s, int e, TStory story = {}) : FD(std::move(d)), FS(s), FE(e), FStory(story) {}
    MEMBERS("COUNT", "ITEM", "FIRST", "LAST")

protected:
    // Works out the first and last paragraph anew at each call, since the text may have changed.
    // With spans 0..5, 5..9 and 9..12, the range 3..9 gives {0, 1}: the third starts at the end of
    // the range and stops the loop. No match leaves {-1, -2}.
    std::pair<int, int> Indexes()
    {
        TOfficeDoc& doc = FD->D();
        const int n = doc.StoryParagraphCount(FStory);
        int first = -1, last = -2;
        for (int i = 0; i < n; ++i) {
            const TSpan s = doc.StoryParagraphSpan(FStory, i);
            // Passes over paragraphs that end before the range. For an empty range, a paragraph
            // that starts right at the position is kept even if it is empty too: with the spans
            // 0..5 and 5..9, position 5 belongs to the second.
            if (s.second <= FS && !(FS == FE && s.first == FS))
                continue;
            // An empty range has FE == FS, so the plain test would also refuse the paragraph that
            // starts at the position; the exception lets that one through. Breaking off here needs
            // spans that come in ascending order.
            if (s.first >= FE && !(FS == FE && s.first <= FS))
                break;
            if (first < 0)
                first = i;
            last = i;
        }
        return {first, last};
    }
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        const auto [first, last] = Indexes();
        const int count = first < 0 ? 0 : last - first + 1;
        if (m == QLatin1String("COUNT")) {
            RInt(r, count);
            return true;
        }
        // First is asked for as member 1 and Last as member count, so both go through the same
        // check as Item. When no paragraph matches, count is 0 and all three fail with Word's
        // message.
        const int i = MemberIndex(m == QLatin1String("ITEM") ? a.Int(0, 0) : m == QLatin1String("FIRST") ? 1 : count, count);
        RObj(r, new TParagraph(FD, first + i, FStory));
        return true;
    }

private:
    PDoc FD;
    int FS;
    int FE;
    TStory FStory;
};

// The font of a range as it was when asked for.
class TFont : public TWordObject {
public:
    TFont(PDoc d, TStory story, int s, int e) : FD(std::move(d)), FStory(story), FS(s), FE(e) {}
    MEMBERS("NAME", "SIZE", "BOLD", "ITALIC", "UNDERLINE", "STRIKETHROUGH", "STRIKEOUT", "COLOR")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (Put(flags))
            doc.SetCharFormat(FStory, FS, FE, m,
                              m == QLatin1String("NAME") ? QVariant(TArgs::Text(*a.Put())) : QVariant(TArgs::Number(*a.Put())));
        else
            RVar(r, doc.CharFormat(FStory, FS, FE, m));
        return true;
    }

private:
    PDoc FD;
    TStory FStory;
    int FS;
    int FE;
};

// Word's Find on a range: Execute moves the range onto what it found.
class TFind : public TWordObject {
public:
    // The reference keeps the range alive while a client holds just the Find object, as happens
    // when the range itself was a temporary in the client's expression. The destructor gives it
    // back.
    explicit TFind(TRange* range) : FRange(range) { FRange->AddRef(); }
    ~TFind() override { FRange->Release(); }
    MEMBERS("TEXT", "FORWARD", "MATCHCASE", "EXECUTE")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (m == QLatin1String("TEXT")) {
            if (Put(flags))
                FRange->FindText = TArgs::Text(*a.Put());
            else
                RStr(r, FRange->FindText);
        } else if (m == QLatin1String("FORWARD") || m == QLatin1String("MATCHCASE")) {
            // A reference to the chosen switch, so that reading and writing share one branch for
            // both members.
            bool& v = m == QLatin1String("FORWARD") ? FRange->FindForward : FRange->FindMatchCase;
            if (Put(flags))
                v = TArgs::Number(*a.Put()) != 0;
            else
                RBool(r, v);
        } else if (m == QLatin1String("EXECUTE")) {
            // FindText may come as the first argument too.
            if (a.Has(0))
                FRange->FindText = a.Str(0);
            RBool(r, Execute());
        } else
            return false;
        return true;
    }

    // Looks inside the range and nowhere else. On success the range is moved onto the hit: in the
    // range 10..30 a word of 3 characters found at offset 4 leaves it at 14..17. Without a hit the
    // range stays where it was and the answer is False.
    bool Execute()
    {
        const QString& find = FRange->FindText;
        // indexOf finds an empty string at offset 0, so without this test an empty search would
        // count as a hit and collapse the range.
        if (find.isEmpty())
            return false;
        const QString text = FRange->Doc()->D().StoryText(FRange->Story());
        // The public S() and E() do not clamp, and the text may have changed since the range was
        // last used, so the ends are fitted here to the text that is searched.
        const int s = std::clamp(FRange->S(), 0, static_cast<int>(text.size()));
        const int e = std::clamp(FRange->E(), s, static_cast<int>(text.size()));
        const Qt::CaseSensitivity cs = FRange->FindMatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        const QString within = text.mid(s, e - s);
        // Searching backward takes the last hit in the range: -1 tells lastIndexOf to begin at the
        // final character.
        const qsizetype k = FRange->FindForward ? within.indexOf(find, 0, cs) : within.lastIndexOf(find, -1, cs);
        if (k < 0)
            return false;
        FRange->Move(s + static_cast<int>(k), s + static_cast<int>(k + find.size()));
        return true;
    }

private:
    TRange* FRange;
};

// Stands after the classes whose objects it creates. The order of the branches matters: the
// members that work in any story come first, then the test for the main text, and behind it the
// members whose document calls take positions without a story.
bool TRange::Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r)
{
    TOfficeDoc& doc = FD->D();
    Clamp();
    const bool main = FStory.Main();
    if (m == QLatin1String("TEXT")) {
        if (Put(flags)) {
            const QString t = TArgs::Text(*a.Put());
            doc.StoryReplace(FStory, FS, FE, t);
            // The range goes on to cover the new text: writing "abc" over 5..20 leaves 5..8.
            // Assigning an empty string empties the range and leaves it at its start.
            FE = FS + static_cast<int>(t.size());
        } else
            RStr(r, (main ? doc.Text() : doc.StoryText(FStory)).mid(FS, FE - FS));
    } else if (m == QLatin1String("START") || m == QLatin1String("END")) {
        const bool start = m == QLatin1String("START");
        if (Put(flags)) {
            // The new end is held within the text, and the other end gives way if the two would
            // cross. For a range 10..20, Start = 25 gives 25..25 and End = 5 gives 5..5, provided
            // the text is long enough.
            const int v = std::clamp(static_cast<int>(std::lround(TArgs::Number(*a.Put()))), 0, Len());
            if (start) {
                FS = v;
                FE = std::max(FE, v);
            } else {
                FE = v;
                FS = std::min(FS, v);
            }
        } else
            RInt(r, start ? FS : FE);
    } else if (m == QLatin1String("PARAGRAPHS") && Get(flags)) {
        RObj(r, new TParagraphs(FD, FS, FE, FStory));
    } else if (m == QLatin1String("FONT") && Get(flags)) {
        RObj(r, new TFont(FD, FStory, FS, FE));
    } else if (m == QLatin1String("FIND") && Get(flags)) {
        // Passes the range itself and not a copy of its positions, since Execute has to move the
        // object that the client holds.
        RObj(r, new TFind(this));
    } else if (!main) {
        // Reached by any member not handled above when the range lies in a header or footer.
        // Without it Delete or Paste would act on the same positions in the main text.
        Fail(QLatin1String(kMainOnly));
    } else if (m == QLatin1String("DELETE")) {
        doc.Delete(FS, FE);
        FE = FS;
    } else if (m == QLatin1String("COPY")) {
        doc.Copy(FS, FE);
    } else if (m == QLatin1String("CUT")) {
        doc.Cut(FS, FE);
        FE = FS;
    } else if (m == QLatin1String("PASTE")) {
        doc.Paste(FS, FE);
    } else if (m == QLatin1String("SELECT")) {
        doc.Select(FS, FE);
        // The bridge's own record of the selection has to change together with the document's,
        // because Selection answers from this record.
        FD->Selection = {FS, FE};
    } else if (m == QLatin1String("INSERTFILE")) {
        doc.InsertFile(FS, FE, a.Str(0));
    } else if (m == QLatin1String("MERGE")) {
        // The cells from the one at the start to the one at the end, in one table.
        int t1 = 0, r1 = 0, c1 = 0, t2 = 0, r2 = 0, c2 = 0;
        // FE lies one past the last character and could already belong to the next cell, so the
        // end cell is looked up at FE - 1. For an empty range that would fall before the start,
        // hence the max, and both lookups then meet the same cell.
        if (!doc.CellAt(FS, t1, r1, c1) || !doc.CellAt(std::max(FS, FE - 1), t2, r2, c2) || t1 != t2)
            Fail(QStringLiteral("The range does not cover cells of one table"));
        doc.MergeCells(t1, r1, c1, r2, c2);
    } else
        return false;
    return true;
}

// ---------------------------------------------------------------- sections

// A section's page setup; section -1 is the document's: read from the first
// section, written to every one.
class TPageSetup : public TWordObject {
public:
    TPageSetup(PDoc d, int section) : FD(std::move(d)), FSection(section) {}
    MEMBERS("ORIENTATION", "LEFTMARGIN", "RIGHTMARGIN", "TOPMARGIN", "BOTTOMMARGIN")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        const bool orientation = m == QLatin1String("ORIENTATION");
        if (Put(flags)) {
            const double v = TArgs::Number(*a.Put());
            // The index -1 widens a write to all sections: with three sections the loop runs from
            // 0 to 2. A single section gives a loop of one step, and the reads below turn -1 into
            // section 0.
            const int first = FSection < 0 ? 0 : FSection;
            const int last = FSection < 0 ? doc.SectionCount() - 1 : FSection;
            // The sections are written one after another with nothing undone on failure: if one
            // throws, those before it keep the new setting.
            for (int i = first; i <= last; ++i) {
                if (orientation)
                    doc.SetOrientation(i, static_cast<int>(std::lround(v)));
                else
                    doc.SetPageMargin(i, m, v);
            }
        } else if (orientation)
            RInt(r, doc.Orientation(std::max(FSection, 0)));
        else {
            r.vt = VT_R8;
            r.dblVal = doc.PageMargin(std::max(FSection, 0), m);
        }
        return true;
    }

private:
    PDoc FD;
    int FSection;
};

class TPageNumber : public TWordObject {
public:
    TPageNumber(PDoc d, TStory story, int index) : FD(std::move(d)), FStory(story), FIndex(index) {}
    MEMBERS("DELETE", "INDEX")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (m == QLatin1String("DELETE"))
            FD->D().DeletePageNumber(FStory, FIndex);
        else if (Get(flags))
            RInt(r, FIndex + 1);
        else
            return false;
        return true;
    }

private:
    PDoc FD;
    TStory FStory;
    int FIndex;
};

// The page numbers of a header or footer, and the section's numbering.
class TPageNumbers : public TWordObject {
public:
    TPageNumbers(PDoc d, TStory story) : FD(std::move(d)), FStory(story) {}
    MEMBERS("COUNT", "ADD", "ITEM", "INCLUDECHAPTERNUMBER", "RESTARTNUMBERINGATSECTION", "STARTINGNUMBER")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        // Counting and adding concern this header or footer, but restart and starting number
        // belong to the section, so the header and the footer of one section share them.
        const int section = FStory.Section;
        if (m == QLatin1String("COUNT") && Get(flags))
            RInt(r, doc.PageNumberCount(FStory));
        else if (m == QLatin1String("ADD")) {
            // Word's default places the number on the right.
            doc.AddPageNumber(FStory, a.Int(0, 2));
            RObj(r, new TPageNumber(FD, FStory, 0));
        } else if (m == QLatin1String("ITEM") && Get(flags)) {
            const int i = MemberIndex(a.Int(0, 0), doc.PageNumberCount(FStory));
            RObj(r, new TPageNumber(FD, FStory, i));
        } else if (m == QLatin1String("INCLUDECHAPTERNUMBER")) {
            if (!Put(flags))
                RBool(r, false);
            else if (TArgs::Number(*a.Put()) != 0)
                Fail(QStringLiteral("LibreOffice's page numbers cannot include chapter numbers"));
        } else if (m == QLatin1String("RESTARTNUMBERINGATSECTION")) {
            // Restart has no switch of its own here: a start number of 0 stands for numbering that
            // runs on, and anything above it for a restart.
            if (!Put(flags))
                RBool(r, doc.PageNumberStart(section) > 0);
            else if (TArgs::Number(*a.Put()) == 0)
                doc.SetPageNumberStart(section, 0);
            else if (doc.PageNumberStart(section) == 0)
                doc.SetPageNumberStart(section, 1);
        } else if (m == QLatin1String("STARTINGNUMBER")) {
            if (!Put(flags))
                RInt(r, doc.PageNumberStart(section));
            else {
                const int n = static_cast<int>(std::lround(TArgs::Number(*a.Put())));
                // 0 has to be refused, because as a start number it means no restart; writing it
                // would switch the restart off instead of beginning at page 0.
                if (n < 1)
                    Fail(QStringLiteral("LibreOffice numbers pages from 1"));
                doc.SetPageNumberStart(section, n);
            }
        } else
            return false;
        return true;
    }

private:
    PDoc FD;
    TStory FStory;
};

class THeaderFooter : public TWordObject {
public:
    THeaderFooter(PDoc d, TStory story) : FD(std::move(d)), FStory(story) {}
    MEMBERS("RANGE", "PAGENUMBERS", "EXISTS", "INDEX")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        if (m == QLatin1String("RANGE"))
            RObj(r, new TRange(FD, 0, static_cast<int>(FD->D().StoryText(FStory).size()), FStory));
        else if (m == QLatin1String("PAGENUMBERS"))
            RObj(r, new TPageNumbers(FD, FStory));
        else if (m == QLatin1String("EXISTS"))
            RBool(r, true);
        else
            RInt(r, 1);
        return true;
    }

private:
    PDoc FD;
    TStory FStory;
};

// A section's headers or footers: only the primary one (item 1) is kept.
class THeadersFooters : public TWordObject {
public:
    THeadersFooters(PDoc d, int section, bool footer) : FD(std::move(d)), FSection(section), FFooter(footer) {}
    MEMBERS("COUNT", "ITEM")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        if (m == QLatin1String("COUNT")) {
            RInt(r, 1);
            return true;
        }
        // A missing argument becomes 0 and is refused as well. The client has to ask for item 1 by
        // number.
        if (a.Int(0, 0) != 1)
            Fail(QStringLiteral("Only the primary header and footer (item 1) are kept in LibreOffice's page styles"));
        // The span is not used. The call is made so that the document is asked about this section
        // before an object on it is handed out.
        FD->D().SectionSpan(FSection);
        RObj(r, new THeaderFooter(FD, TStory{FSection, FFooter}));
        return true;
    }

private:
    PDoc FD;
    int FSection;
    bool FFooter;
};

class TSection : public TWordObject {
public:
    TSection(PDoc d, int index) : FD(std::move(d)), FIndex(index) {}
    MEMBERS("RANGE", "PAGESETUP", "HEADERS", "FOOTERS", "INDEX")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        // Read before the member is chosen, so the document is asked for this section even where
        // the answer, like the index, does not need its span.
        const TSpan s = FD->D().SectionSpan(FIndex);
        if (m == QLatin1String("RANGE"))
            RObj(r, new TRange(FD, s.first, s.second));
        else if (m == QLatin1String("PAGESETUP"))
            RObj(r, new TPageSetup(FD, FIndex));
        else if (m == QLatin1String("INDEX"))
            RInt(r, FIndex + 1);
        else
            RObj(r, new THeadersFooters(FD, FIndex, m == QLatin1String("FOOTERS")));
        return true;
    }

private:
    PDoc FD;
    int FIndex;
};

class TSections : public TWordObject {
public:
    explicit TSections(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ITEM", "ADD", "FIRST", "LAST")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        // Not bound to a read, since Add changes the document. The position is taken from the
        // range before the section is added and counts in the text as it was then.
        if (m == QLatin1String("ADD")) {
            // Before the given range, or at the end of the document.
            const int pos = a.Has(0) ? RangeStartOf(a.At(0)) : -1;
            doc.AddSection(pos);
            const int n = doc.SectionCount();
            // Starts from the last section, which is the answer when no range was given, pos being
            // -1. Otherwise the first section that starts after pos is taken: with starts at 0, 41
            // and 90 after an insertion at 40, that is index 1.
            int k = n - 1;
            for (int i = 0; i < n; ++i)
                if (pos >= 0 && doc.SectionSpan(i).first > pos) {
                    k = i;
                    break;
                }
            RObj(r, new TSection(FD, k));
            return true;
        }
        if (!Get(flags))
            return false;
        const int count = doc.SectionCount();
        if (m == QLatin1String("COUNT")) {
            RInt(r, count);
            return true;
        }
        const int i = MemberIndex(m == QLatin1String("ITEM") ? a.Int(0, 0) : m == QLatin1String("FIRST") ? 1 : count, count);
        RObj(r, new TSection(FD, i));
        return true;
    }

private:
    PDoc FD;
};

// ---------------------------------------------------------------- lists

class TListLevel : public TWordObject {
public:
    // The level counts from 0 here and from 1 in the Index that clients see. The list style is
    // held by name, so each access looks it up afresh in the document.
    TListLevel(PDoc d, QString name, int level) : FD(std::move(d)), FName(std::move(name)), FLevel(level) {}
    MEMBERS("NUMBERSTYLE", "NUMBERPOSITION", "TEXTPOSITION", "NUMBERFORMAT", "ALIGNMENT", "INDEX")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("INDEX") && Get(flags))
            RInt(r, FLevel + 1);
        else if (Put(flags))
            doc.SetListLevelFormat(FName, FLevel, m,
                                   m == QLatin1String("NUMBERFORMAT") ? QVariant(TArgs::Text(*a.Put())) : QVariant(TArgs::Number(*a.Put())));
        else
            RVar(r, doc.ListLevelFormat(FName, FLevel, m));
        return true;
    }

private:
    PDoc FD;
    QString FName;
    int FLevel;
};

class TListLevels : public TWordObject {
public:
    TListLevels(PDoc d, QString name) : FD(std::move(d)), FName(std::move(name)) {}
    MEMBERS("COUNT", "ITEM")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        const int count = FD->D().ListLevelCount(FName);
        if (m == QLatin1String("COUNT")) {
            RInt(r, count);
            return true;
        }
        const int i = MemberIndex(a.Int(0, 0), count);
        RObj(r, new TListLevel(FD, FName, i));
        return true;
    }

private:
    PDoc FD;
    QString FName;
};

class TListTemplate : public TWordObject {
public:
    TListTemplate(PDoc d, QString name) : FD(std::move(d)), FName(std::move(name)) {}
    MEMBERS("NAME", "LISTLEVELS")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        if (m == QLatin1String("NAME"))
            RStr(r, FName);
        else {
            FD->D().ListLevelCount(FName);
            RObj(r, new TListLevels(FD, FName));
        }
        return true;
    }

private:
    PDoc FD;
    QString FName;
};

class TListTemplates : public TWordObject {
public:
    explicit TListTemplates(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ITEM")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        const QStringList names = FD->D().ListTemplateNames();
        if (m == QLatin1String("COUNT")) {
            RInt(r, static_cast<int>(names.size()));
            return true;
        }
        QString found;
        // A string chooses by name without regard to case, anything else by number. A string such
        // as "2" is therefore taken for a name and not for the second template.
        if (a.Has(0) && a.At(0).vt == VT_BSTR) {
            for (const QString& n : names)
                if (n.compare(a.Str(0), Qt::CaseInsensitive) == 0)
                    found = n;
        } else if (const int k = a.Int(0, 0); k >= 1 && k <= names.size())
            found = names[k - 1];
        // An empty name stands for nothing found, which covers an unknown name and a number
        // outside 1..size with one test.
        if (found.isEmpty())
            Fail(QStringLiteral("The requested member of the collection does not exist."));
        RObj(r, new TListTemplate(FD, found));
        return true;
    }

private:
    PDoc FD;
};

class TList : public TWordObject {
public:
    TList(PDoc d, int index) : FD(std::move(d)), FIndex(index) {}
    MEMBERS("APPLYLISTTEMPLATE", "STYLENAME")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (m == QLatin1String("STYLENAME") && Get(flags)) {
            RStr(r, FD->D().ListTemplateOf(FIndex));
            return true;
        }
        if (m != QLatin1String("APPLYLISTTEMPLATE"))
            return false;
        if (!a.Has(0) || a.At(0).vt != VT_DISPATCH)
            throw EBadCall{DISP_E_TYPEMISMATCH, QStringLiteral("ApplyListTemplate takes a list template")};
        // Reads the template's Name through automation and applies it by that name to this
        // object's own document. What counts is that the document knows the name, not which object
        // brought it.
        VARIANT name = MemberOf(a.At(0).pdispVal, u"Name", QStringLiteral("ApplyListTemplate takes a list template"));
        const QString n = TArgs::Text(name);
        VariantClear(&name);
        FD->D().ApplyListTemplate(FIndex, n);
        return true;
    }

private:
    PDoc FD;
    int FIndex;
};

class TLists : public TWordObject {
public:
    explicit TLists(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ITEM")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        const int count = FD->D().ListCount();
        if (m == QLatin1String("COUNT")) {
            RInt(r, count);
            return true;
        }
        const int i = MemberIndex(a.Int(0, 0), count);
        RObj(r, new TList(FD, i));
        return true;
    }

private:
    PDoc FD;
};

// ---------------------------------------------------------------- tables of contents

class TTableOfContents : public TWordObject {
public:
    TTableOfContents(PDoc d, int index) : FD(std::move(d)), FIndex(index) {}
    MEMBERS("RANGE", "TABLEADER", "UPDATEPAGENUMBERS", "UPDATE", "DELETE")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("RANGE") && Get(flags)) {
            const TSpan s = doc.ContentsSpan(FIndex);
            RObj(r, new TRange(FD, s.first, s.second));
        } else if (m == QLatin1String("TABLEADER")) {
            if (Put(flags))
                doc.SetContentsLeader(FIndex, static_cast<int>(std::lround(TArgs::Number(*a.Put()))));
            else
                RInt(r, doc.ContentsLeader(FIndex));
        } else if (m == QLatin1String("UPDATEPAGENUMBERS") || m == QLatin1String("UPDATE"))
            doc.UpdateContents(FIndex);
        else if (m == QLatin1String("DELETE"))
            doc.DeleteContents(FIndex);
        else
            return false;
        return true;
    }

private:
    PDoc FD;
    int FIndex;
};

class TTablesOfContents : public TWordObject {
public:
    explicit TTablesOfContents(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ITEM", "ADD", "DELETE", "FORMAT")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("ADD")) {
            // With no argument an empty variant is passed on, and RangeStartOf answers it with its
            // type mismatch; the range is thus required, unlike in Sections.Add.
            const int pos = RangeStartOf(a.Has(0) ? a.At(0) : VARIANT{});
            doc.AddContents(pos);
            // AddContents is used without a returned index, so the new table is looked for by
            // position: the first one that starts at or after pos. With tables at 0 and 120 and
            // pos 120, that is index 1; the last one is the fallback.
            int k = doc.ContentsCount() - 1;
            for (int i = 0; i < doc.ContentsCount(); ++i)
                if (doc.ContentsSpan(i).first >= pos) {
                    k = i;
                    break;
                }
            RObj(r, new TTableOfContents(FD, k));
        } else if (m == QLatin1String("DELETE")) {
            // Delete without an argument means the first table, and fails by way of MemberIndex
            // when the document has none.
            const int i = MemberIndex(a.Int(0, 1), doc.ContentsCount());
            doc.DeleteContents(i);
        } else if (m == QLatin1String("FORMAT")) {
            if (Put(flags))
                FD->ContentsFormat = static_cast<int>(std::lround(TArgs::Number(*a.Put())));
            else
                RInt(r, FD->ContentsFormat);
        } else if (m == QLatin1String("COUNT") && Get(flags)) {
            RInt(r, doc.ContentsCount());
        } else if (m == QLatin1String("ITEM") && Get(flags)) {
            const int i = MemberIndex(a.Int(0, 0), doc.ContentsCount());
            RObj(r, new TTableOfContents(FD, i));
        } else
            return false;
        return true;
    }

private:
    PDoc FD;
};

// ---------------------------------------------------------------- tables

class TCellObj : public TWordObject {
public:
    // Table, row and column count from 0 inside the bridge; RowIndex and ColumnIndex add 1 on the
    // way out, and TTableObj takes 1 off on the way in.
    TCellObj(PDoc d, int table, int row, int column) : FD(std::move(d)), FTable(table), FRow(row), FColumn(column) {}
    MEMBERS("RANGE", "DELETE", "ROWINDEX", "COLUMNINDEX")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("RANGE") && Get(flags)) {
            const TSpan s = doc.CellSpan(FTable, FRow, FColumn);
            RObj(r, new TRange(FD, s.first, s.second));
        } else if (m == QLatin1String("DELETE"))
            doc.DeleteCell(FTable, FRow, FColumn);
        else if (m == QLatin1String("ROWINDEX") && Get(flags))
            RInt(r, FRow + 1);
        else if (m == QLatin1String("COLUMNINDEX") && Get(flags))
            RInt(r, FColumn + 1);
        else
            return false;
        return true;
    }

private:
    PDoc FD;
    int FTable, FRow, FColumn;
};

class TRowsOrColumns : public TWordObject {
public:
    TRowsOrColumns(PDoc d, int table, bool rows) : FD(std::move(d)), FTable(table), FRows(rows) {}
    MEMBERS("COUNT", "ADD")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("COUNT") && Get(flags))
            RInt(r, FRows ? doc.TableRowCount(FTable) : doc.TableColumnCount(FTable));
        else if (m == QLatin1String("ADD") && FRows) {
            if (a.Has(0))
                Fail(QStringLiteral("Rows.Add adds at the end of the table only"));
            doc.AddTableRow(FTable);
        } else
            return false;
        return true;
    }

private:
    PDoc FD;
    int FTable;
    bool FRows;
};

class TTableObj : public TWordObject {
public:
    TTableObj(PDoc d, int table) : FD(std::move(d)), FTable(table) {}
    MEMBERS("ID", "RANGE", "CELL", "ROWS", "COLUMNS")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("ID")) {
            if (Put(flags))
                doc.SetTableName(FTable, TArgs::Text(*a.Put()));
            else
                RStr(r, doc.TableName(FTable));
        } else if (!Get(flags))
            return false;
        else if (m == QLatin1String("RANGE")) {
            const TSpan s = doc.TableSpan(FTable);
            RObj(r, new TRange(FD, s.first, s.second));
        } else if (m == QLatin1String("CELL")) {
            // A missing row or column gives 0 - 1 = -1. No range check is made here; the CellSpan
            // call below puts the position to the document before the cell object is made, and its
            // span is dropped.
            const int row = a.Int(0, 0) - 1;
            const int column = a.Int(1, 0) - 1;
            doc.CellSpan(FTable, row, column);
            RObj(r, new TCellObj(FD, FTable, row, column));
        } else {
            doc.TableSpan(FTable);
            RObj(r, new TRowsOrColumns(FD, FTable, m == QLatin1String("ROWS")));
        }
        return true;
    }

private:
    PDoc FD;
    int FTable;
};

class TTables : public TWordObject {
public:
    explicit TTables(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ITEM", "ADD")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("ADD")) {
            const int pos = RangeStartOf(a.Has(0) ? a.At(0) : VARIANT{});
            // Rows and columns default to 1 each. AddTable gives the index of the new table, so no
            // search by position is needed here.
            RObj(r, new TTableObj(FD, doc.AddTable(pos, a.Int(1, 1), a.Int(2, 1))));
            return true;
        }
        if (!Get(flags))
            return false;
        const int count = doc.TableCount();
        if (m == QLatin1String("COUNT")) {
            RInt(r, count);
            return true;
        }
        const int i = MemberIndex(a.Int(0, 0), count);
        RObj(r, new TTableObj(FD, i));
        return true;
    }

private:
    PDoc FD;
};

// ---------------------------------------------------------------- bookmarks, shapes, window

class TBookmark : public TWordObject {
public:
    // Holds the name and looks the span up at each use, so unlike a range it follows the bookmark
    // when text before it changes.
    TBookmark(PDoc d, QString name) : FD(std::move(d)), FName(std::move(name)) {}
    MEMBERS("NAME", "RANGE", "SELECT", "DELETE")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("NAME") && Get(flags))
            RStr(r, FName);
        else if (m == QLatin1String("RANGE") && Get(flags)) {
            const TSpan s = doc.BookmarkSpan(FName);
            RObj(r, new TRange(FD, s.first, s.second));
        } else if (m == QLatin1String("SELECT")) {
            const TSpan s = doc.BookmarkSpan(FName);
            doc.Select(s.first, s.second);
            FD->Selection = s;
        } else if (m == QLatin1String("DELETE"))
            doc.DeleteBookmark(FName);
        else
            return false;
        return true;
    }

private:
    PDoc FD;
    QString FName;
};

class TBookmarks : public TWordObject {
public:
    explicit TBookmarks(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "EXISTS", "ITEM")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        const QStringList names = FD->D().BookmarkNames();
        if (m == QLatin1String("COUNT")) {
            RInt(r, static_cast<int>(names.size()));
            return true;
        }
        QString found;
        // A number chooses by place, but for Item alone. Exists takes the other branch in each
        // case, so Exists(3) asks for a bookmark named "3". Item without an argument also goes
        // there and fails in Str.
        if (m == QLatin1String("ITEM") && a.Has(0) && a.At(0).vt != VT_BSTR) {
            const int k = a.Int(0, 0);
            if (k >= 1 && k <= names.size())
                found = names[k - 1];
        } else {
            const QString name = a.Str(0);
            for (const QString& n : names)
                if (n.compare(name, Qt::CaseInsensitive) == 0)
                    found = n;
        }
        if (m == QLatin1String("EXISTS"))
            RBool(r, !found.isEmpty());
        else if (found.isEmpty())
            Fail(QStringLiteral("The requested member of the collection does not exist."));
        else
            RObj(r, new TBookmark(FD, found));
        return true;
    }

private:
    PDoc FD;
};

class TShapes : public TWordObject {
public:
    explicit TShapes(PDoc d) : FD(std::move(d)) {}
    MEMBERS("COUNT", "ADDPICTURE")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (m == QLatin1String("COUNT") && Get(flags))
            RInt(r, FD->D().PictureCount());
        else if (m == QLatin1String("ADDPICTURE")) {
            // FileName, LinkToFile, SaveWithDocument, Left, Top: the picture is always embedded.
            FD->D().AddPicture(a.Str(0), a.Num(3, 0), a.Num(4, 0));
        } else
            return false;
        return true;
    }

private:
    PDoc FD;
};

class TSelection : public TWordObject {
public:
    explicit TSelection(PDoc d) : FD(std::move(d)) {}
    MEMBERS("RANGE", "START", "END", "TEXT")

protected:
    bool Call(const QString& m, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        // Selection positions are stored from an earlier call and the text may have become shorter
        // since, so they are fitted at each read. A stored 40..60 in a text of 50 characters reads
        // as 40..50.
        TOfficeDoc& doc = FD->D();
        const int len = doc.Length();
        const int s = std::clamp(FD->Selection.first, 0, len);
        const int e = std::clamp(FD->Selection.second, s, len);
        if (m == QLatin1String("RANGE"))
            RObj(r, new TRange(FD, s, e));
        else if (m == QLatin1String("START"))
            RInt(r, s);
        else if (m == QLatin1String("END"))
            RInt(r, e);
        else
            RStr(r, doc.Text().mid(s, e - s));
        return true;
    }

private:
    PDoc FD;
};

class TWindow : public TWordObject {
public:
    explicit TWindow(PDoc d) : FD(std::move(d)) {}
    MEMBERS("SELECTION")

protected:
    bool Call(const QString&, WORD flags, const TArgs&, VARIANT& r) override
    {
        if (!Get(flags))
            return false;
        // Called for its check alone: a closed document should fail here and not first when the
        // client uses the selection.
        FD->D();
        RObj(r, new TSelection(FD));
        return true;
    }

private:
    PDoc FD;
};

// ---------------------------------------------------------------- documents

class TDocument : public TWordObject {
public:
    explicit TDocument(PDoc d) : FD(std::move(d)) {}
    MEMBERS("NAME", "FULLNAME", "ACTIVATE", "SAVE", "SAVEAS", "CLOSE", "RANGE", "CONTENT", "PARAGRAPHS", "SECTIONS",
            "BOOKMARKS", "SHAPES", "ACTIVEWINDOW", "SELECT", "SAVED", "TABLES", "LISTTEMPLATES", "LISTS", "TABLESOFCONTENTS",
            "PAGESETUP", "UNDO", "REDO", "UNDOCLEAR")
    const PDoc& State() const { return FD; }

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        // Answered before D() is called, so the name can still be read after the document was
        // closed; the members below fail then.
        if (m == QLatin1String("NAME") && Get(flags)) {
            RStr(r, FD->Name);
            return true;
        }
        TOfficeDoc& doc = FD->D();
        if (m == QLatin1String("FULLNAME") && Get(flags)) {
            const QString f = doc.FileName();
            RStr(r, f.isEmpty() ? FD->Name : f);
        } else if (m == QLatin1String("ACTIVATE")) {
            // Documents are never shown; activation changes nothing the bridge keeps.
        } else if (m == QLatin1String("SAVE")) {
            doc.Save();
        } else if (m == QLatin1String("SAVEAS")) {
            // FileName, FileFormat, LockComments, Password, AddToRecentFiles,
            // WritePassword: Writer keeps no password for writing only, so
            // either one encrypts the file.
            const QString file = a.Str(0);
            QString password = a.Has(3) ? a.Str(3) : QString();
            // The first non-empty password wins: the one for opening comes before the one for
            // writing. Both empty means that SaveAs gets an empty password.
            if (password.isEmpty() && a.Has(5))
                password = a.Str(5);
            doc.SaveAs(file, password);
            // Set after SaveAs, so a failed save leaves the old name, by which Documents.Item
            // still finds the document.
            FD->Name = NameOfFile(file);
        } else if (m == QLatin1String("CLOSE")) {
            // wdDoNotSaveChanges is 0; -1 (and Word's prompt, -2, with nobody to ask) saves.
            CloseDoc(FD, a.Int(0, -1) != 0);
            // With an application object still alive this does nothing. It matters when the client
            // kept the document longer than the application: its close is then the last use of the
            // office.
            EndOfficeWhenUnused();
        } else if ((m == QLatin1String("RANGE") || m == QLatin1String("CONTENT")) && Get(flags)) {
            const int len = doc.Length();
            const int s = m == QLatin1String("RANGE") ? std::clamp(a.Int(0, 0), 0, len) : 0;
            // The default end depends on whether a start was given. In a text of 100, Range() is
            // 0..100, Range(5) is the empty 5..5, Range(, 8) is 0..8, and Range(10, 4) becomes
            // 10..10 because the end cannot lie before the start.
            const int e = m == QLatin1String("RANGE") ? std::clamp(a.Int(1, a.Has(0) ? s : len), s, len) : len;
            RObj(r, new TRange(FD, s, e));
        } else if (m == QLatin1String("PARAGRAPHS") && Get(flags)) {
            RObj(r, new TParagraphs(FD, 0, doc.Length()));
        } else if (m == QLatin1String("SECTIONS") && Get(flags)) {
            RObj(r, new TSections(FD));
        } else if (m == QLatin1String("BOOKMARKS") && Get(flags)) {
            RObj(r, new TBookmarks(FD));
        } else if (m == QLatin1String("SHAPES") && Get(flags)) {
            RObj(r, new TShapes(FD));
        } else if (m == QLatin1String("ACTIVEWINDOW") && Get(flags)) {
            RObj(r, new TWindow(FD));
        } else if (m == QLatin1String("SELECT")) {
            const int len = doc.Length();
            doc.Select(0, len);
            FD->Selection = {0, len};
        } else if (m == QLatin1String("SAVED") && Get(flags)) {
            RBool(r, !doc.Modified());
        } else if (m == QLatin1String("TABLES") && Get(flags)) {
            RObj(r, new TTables(FD));
        } else if (m == QLatin1String("LISTTEMPLATES") && Get(flags)) {
            RObj(r, new TListTemplates(FD));
        } else if (m == QLatin1String("LISTS") && Get(flags)) {
            RObj(r, new TLists(FD));
        } else if (m == QLatin1String("TABLESOFCONTENTS") && Get(flags)) {
            RObj(r, new TTablesOfContents(FD));
        } else if (m == QLatin1String("PAGESETUP") && Get(flags)) {
            RObj(r, new TPageSetup(FD, -1));
        } else if (m == QLatin1String("UNDO") || m == QLatin1String("REDO")) {
            // Times: how many actions; the answer is whether all were undone (redone).
            const int times = a.Int(0, 1);
            bool all = true;
            // Stops at the first action that cannot be undone. Undo(3) with two actions on the
            // stack undoes both and answers False; a count of 0 does nothing and answers True.
            for (int i = 0; i < times && all; ++i)
                all = m == QLatin1String("UNDO") ? doc.Undo() : doc.Redo();
            RBool(r, all);
        } else if (m == QLatin1String("UNDOCLEAR")) {
            doc.UndoClear();
        } else
            return false;
        return true;
    }

private:
    PDoc FD;
};

class TDocuments : public TWordObject {
public:
    explicit TDocuments(std::shared_ptr<TAppState> app) : FApp(std::move(app)) {}
    MEMBERS("COUNT", "ITEM", "OPEN", "ADD", "SAVE", "CLOSE")

protected:
    // Enters a new document in the three places that the rest relies on: the application's list,
    // which keeps it alive, the set that holds the office open, and the list that Quit goes
    // through.
    PDoc Adopt(std::unique_ptr<TOfficeDoc> doc, const QString& name)
    {
        auto d = std::make_shared<TDocState>();
        d->Doc = std::move(doc);
        d->Name = name;
        d->App = FApp;
        FApp->Docs.push_back(d);
        g_OpenDocs.insert(d.get());
        g_AllDocs.push_back(d);
        return d;
    }

    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        if (FApp->HasQuit)
            Fail(QStringLiteral("The application has quit"));
        auto& docs = FApp->Docs;
        if (m == QLatin1String("COUNT") && Get(flags)) {
            RInt(r, static_cast<int>(docs.size()));
        } else if (m == QLatin1String("ITEM") && Get(flags)) {
            PDoc found;
            if (a.Has(0) && a.At(0).vt == VT_BSTR) {
                const QString name = a.Str(0);
                for (const PDoc& d : docs)
                    if (d->Name.compare(name, Qt::CaseInsensitive) == 0)
                        found = d;
            } else {
                const int k = a.Int(0, 0);
                if (k >= 1 && k <= static_cast<int>(docs.size()))
                    found = docs[k - 1];
            }
            if (!found)
                Fail(QStringLiteral("The requested member of the collection does not exist."));
            RObj(r, new TDocument(found));
        } else if (m == QLatin1String("OPEN")) {
            const QString file = a.Str(0);
            if (!QFileInfo(file).isFile())
                Fail(QStringLiteral("The file does not exist: %1").arg(file));
            // Asked for again although CreateInstance has started the office: Quit on another
            // application of this process shuts it down for all, and this application can still go
            // on to open documents.
            TOffice::Instance().Start(TOfficeSettings::Load());
            // FileName, ConfirmConversions, ReadOnly, AddToRecentFiles, PasswordDocument.
            RObj(r, new TDocument(Adopt(TOffice::Instance().Open(file, a.Has(4) ? a.Str(4) : QString()), NameOfFile(file))));
        } else if (m == QLatin1String("ADD")) {
            TOffice::Instance().Start(TOfficeSettings::Load());
            std::unique_ptr<TOfficeDoc> doc = TOffice::Instance().New();
            // The counter moves once New has succeeded, so a failed attempt uses up no number. It
            // belongs to the application, so two applications can each have a document with the
            // same name.
            RObj(r, new TDocument(Adopt(std::move(doc), QStringLiteral("文档%1").arg(++FApp->NewCount))));
        } else if (m == QLatin1String("SAVE")) {
            // Every document that has a file; the others have nowhere to go.
            for (const PDoc& d : docs) {
                // A Save that throws ends the loop: the documents before it are stored, and those
                // after it are not tried.
                if (!d->D().FileName().isEmpty())
                    d->D().Save();
                else if (d->D().Modified())
                    qWarning("wordbridge: %s was never saved; Documents.Save leaves it", qUtf8Printable(d->Name));
            }
        } else if (m == QLatin1String("CLOSE")) {
            const bool save = a.Int(0, -1) != 0;
            // Goes over a copy, because CloseDoc takes each document out of docs, which would
            // spoil the loop's iterators. The copy also keeps each state alive until its close is
            // done.
            for (const PDoc& d : std::vector<PDoc>(docs))
                CloseDoc(d, save);
            EndOfficeWhenUnused();
        } else
            return false;
        return true;
    }

private:
    std::shared_ptr<TAppState> FApp;
};

// ---------------------------------------------------------------- application

class TApplication : public TWordObject {
public:
    // A running office is in the running-object table, where GetActiveObject
    // of this and the user's other processes finds it, until it quits or goes.
    TApplication() : FApp(std::make_shared<TAppState>())
    {
        ++g_Applications;
        // Registered weakly, so the table's entry does not keep the object alive and the
        // destructor can still run when the last client lets go. On failure 0 marks that there is
        // nothing to revoke; the application works without the entry.
        if (FAILED(RegisterActiveObject(static_cast<IDispatch*>(this), CLSID_WordApplication, ACTIVEOBJECT_WEAK, &FRegistration)))
            FRegistration = 0;
    }
    ~TApplication() override
    {
        Revoke();
        // Counted down before the state is released: documents that go with it call
        // EndOfficeWhenUnused from their destructor, and it must already see this application as
        // gone.
        --g_Applications;
        // Its documents that nothing else refers to go with it.
        FApp.reset();
        // The documents' destructors ask for the end of the office themselves, but an application
        // without open documents needs this call. Nothing may leave a destructor, hence the catch
        // for everything.
        try {
            EndOfficeWhenUnused();
        } catch (...) {
        }
    }
    MEMBERS("DOCUMENTS", "VISIBLE", "QUIT", "NAME", "ACTIVEDOCUMENT")

protected:
    bool Call(const QString& m, WORD flags, const TArgs& a, VARIANT& r) override
    {
        // After Quit the object itself lives on as long as clients hold it, but each member fails
        // from then on, as it does on Documents objects that share this state.
        if (FApp->HasQuit)
            Fail(QStringLiteral("The application has quit"));
        if (m == QLatin1String("DOCUMENTS") && Get(flags))
            RObj(r, new TDocuments(FApp));
        else if (m == QLatin1String("VISIBLE")) {
            // Kept, never shown: the office runs headless.
            if (Put(flags))
                FApp->Visible = TArgs::Number(*a.Put()) != 0;
            else
                RBool(r, FApp->Visible);
        } else if (m == QLatin1String("NAME") && Get(flags))
            RStr(r, QStringLiteral("Microsoft Word"));
        else if (m == QLatin1String("ACTIVEDOCUMENT") && Get(flags)) {
            if (FApp->Docs.empty())
                Fail(QStringLiteral("This command is not available because no document is open."));
            // The document opened or added last among those still open. Activate does not change
            // the order, so it has no influence here.
            RObj(r, new TDocument(FApp->Docs.back()));
        } else if (m == QLatin1String("QUIT")) {
            Quit();
        } else
            return false;
        return true;
    }

    // Takes no account of arguments: nothing is saved. It closes the documents of every
    // application in the process, since they share one office that ends here, but marks just this
    // application as having quit.
    void Quit()
    {
        // Word ends with all its documents: every open one goes, unsaved.
        for (const auto& w : g_AllDocs)
            if (PDoc d = w.lock(); d && d->Doc && !d->Doc->Closed()) {
                try {
                    CloseDoc(d, false);
                } catch (const EOfficeError&) {
                    // CloseDoc may throw before it has reached Forget, so the document is taken
                    // off the lists here in any case. One document that will not close must not
                    // stop the others.
                    Forget(d);
                }
            }
        g_AllDocs.clear();
        g_OpenDocs.clear();
        FApp->HasQuit = true;
        Revoke();
        TOffice::Instance().Shutdown();
    }

    void Revoke()
    {
        // Called from both Quit and the destructor; resetting the number makes the second call do
        // nothing, so an entry is not revoked twice.
        if (FRegistration != 0)
            RevokeActiveObject(FRegistration, nullptr);
        FRegistration = 0;
    }

private:
    std::shared_ptr<TAppState> FApp;
    DWORD FRegistration = 0;
};

// Starts the office before handing out an application.
class TWordFactory : public TComObjectFactory {
public:
    using TComObjectFactory::TComObjectFactory;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        // COM expects the out pointer to be null whenever creation fails, so it is cleared before
        // the start of the office can fail.
        if (ppv)
            *ppv = nullptr;
        try {
            // Done here and not in the application's constructor, so that a client without a
            // usable office learns it from the HRESULT and can turn to something else, rather than
            // get an object whose first Open fails.
            TOffice::Instance().Start(TOfficeSettings::Load());
        } catch (const EOfficeError& e) {
            qWarning("wordbridge: %s", qUtf8Printable(e.Message()));
            return CO_E_SERVER_EXEC_FAILURE;
        }
        return TComObjectFactory::CreateInstance(outer, riid, ppv);
    }
};

struct TFactories {
    // Runs while the library is being loaded, through the global g_factories, so the class is
    // registered before the exported functions can be called. The lambda makes a separate
    // application object for each CreateInstance.
    TFactories()
    {
        TComServer& s = ComServer();
        s.SetServerName(QStringLiteral("Word"));
        s.AddFactory(std::make_unique<TWordFactory>(
            s, [] { return new TApplication(); }, CLSID_WordApplication, QStringLiteral("Application"),
            QStringLiteral("Word automation on LibreOffice Writer"), ciMultiInstance, tmApartment));
    }
} g_factories;

} // namespace

} // namespace wordbridge

KORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    // The exports hold no logic of their own: the factories, the lock on unloading and the
    // registration are the business of the one ComServer object that TFactories filled.
    return ComServer().GetClassObject(rclsid, riid, ppv);
}
KORVANE_COM_EXPORT HRESULT DllCanUnloadNow() { return ComServer().CanUnloadNow(); }
KORVANE_COM_EXPORT HRESULT DllRegisterServer() { return ComServer().RegisterServer(); }
KORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return ComServer().UnregisterServer(); }
KORVANE_COM_EXPORT HRESULT DllInstall(bool bInstall, const char16_t* pszCmdLine) { return ComServer().Install(bInstall, pszCmdLine); }
