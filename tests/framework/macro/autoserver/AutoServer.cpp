// The automation peer of the macro tests: an in-process server with two
// classes. TestObject has properties (Name, Value), an indexed property
// (Item), methods with and without a result (Add, Clear, Take, Fail) and a
// record of its last call (LastCall). OtherObject only says who it is (Kind).
#include "ComServ.h"

#include <QStringList>

#include <map>

namespace {

const CLSID CLSID_TestObject = GuidOf("{5B0F52A1-3C47-4E1B-9C53-2A4B7E6D1001}");
const CLSID CLSID_OtherObject = GuidOf("{5B0F52A1-3C47-4E1B-9C53-2A4B7E6D1002}");

// The values run from 1 (idName) to 9 (idKind). They appear as bare numbers in the LastCall text,
// so inserting one in the middle changes what that text shows.
enum : DISPID { idName = 1, idValue, idItem, idAdd, idClear, idTake, idFail, idLastCall, idKind };

// Writes a type tag and the raw value. A true BOOL therefore reads "BOOL:-1", the value of
// VARIANT_TRUE, and a type without a case of its own shows its number, as "VT0" for an empty
// variant.
QString describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_BSTR: return QStringLiteral("BSTR:") + BstrToQString(v.bstrVal);
    case VT_I4: return QStringLiteral("I4:%1").arg(v.lVal);
    case VT_I8: return QStringLiteral("I8:%1").arg(v.llVal);
    case VT_R8: return QStringLiteral("R8:%1").arg(v.dblVal);
    case VT_BOOL: return QStringLiteral("BOOL:%1").arg(v.boolVal);
    case VT_DATE: return QStringLiteral("DATE:%1").arg(v.date);
    case VT_DISPATCH: return QStringLiteral("DISPATCH");
    default: return QStringLiteral("VT%1").arg(v.vt);
    }
}

// Any type but R8 and I4 counts as 0, so Add of the string "2" and the integer 3 gives 3.
double number(const VARIANT& v) { return v.vt == VT_R8 ? v.dblVal : v.vt == VT_I4 ? v.lVal : 0; }

// Both classes of the server are built from this type. The flag changes only what Kind answers;
// all the other members work the same in either class.
class TTestObject : public TComObjectOf<IDispatch, IID_IDispatch> {
public:
    explicit TTestObject(bool other) : FOther(other) {}

    // A count of zero tells the caller that there is no type information, which leaves it
    // GetIDsOfNames and Invoke.
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        static const std::map<QString, DISPID> known = {
            {QStringLiteral("NAME"), idName}, {"VALUE", idValue},   {"ITEM", idItem},         {"ADD", idAdd}, {"CLEAR", idClear},
            {"TAKE", idTake}, {"FAIL", idFail},     {"LASTCALL", idLastCall}, {"KIND", idKind}};
        // The name is raised to upper case to match the keys, so "lastcall" and "LastCall" find
        // the same member. A new key must be in upper case too.
        const auto it = known.find(QString::fromUtf16(names[0]).toUpper());
        if (it == known.end()) {
            // An unknown name leaves an identifier that happens to be a real member's.
            *ids = idName;
            return DISP_E_UNKNOWNNAME;
        }
        *ids = it->second;
        return S_OK;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                   UINT*) override
    {
        // Automation passes arguments last to first and they are recorded in that order: Add(1, 2)
        // called as a method with integers leaves "4 1 [I4:2,I4:1] named []".
        QStringList args;
        for (UINT i = 0; i < dp->cArgs; ++i)
            args << describe(dp->rgvarg[i]);
        // A property put normally names its value DISPID_PROPERTYPUT, which is -3, so setting Name
        // to x is recorded as "1 4 [BSTR:x] named [-3]".
        QStringList named;
        for (UINT i = 0; i < dp->cNamedArgs; ++i)
            named << QString::number(dp->rgdispidNamedArgs[i]);
        // LastCall tells about the call before it.
        if (id != idLastCall)
            FLastCall = QStringLiteral("%1 %2 [%3] named [%4]").arg(id).arg(flags).arg(args.join(','), named.join(','));
        const bool put = flags & DISPATCH_PROPERTYPUT;
        // The result pointer is null when the caller drops the value. VariantCopy gives the caller
        // a copy of its own and first clears what the result held, so a result passed in must be
        // an initialised variant.
        auto answer = [&](const VARIANT& v) {
            if (result)
                VariantCopy(result, &v);
        };
        auto text = [&](const QString& s) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocQString(s);
            answer(v);
            // The caller got its own copy, so the temporary string is freed here.
            VariantClear(&v);
        };
        switch (id) {
        case idName:
            if (put)
                FName = BstrToQString(dp->rgvarg[0].bstrVal);
            else
                text(FName);
            return S_OK;
        case idValue:
            if (put)
                VariantCopy(&FValue, &dp->rgvarg[0]);
            else
                answer(FValue);
            return S_OK;
        // Reading an index that was never set adds an empty item to the map and answers an empty
        // string.
        case idItem: {
            // Put: the value first, then the index.
            const int index = dp->rgvarg[put ? 1 : 0].lVal;
            if (put)
                FItems[index] = BstrToQString(dp->rgvarg[0].bstrVal);
            else
                text(FItems[index]);
            return S_OK;
        }
        case idAdd: {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_R8;
            // The result is an R8 even for two integers: 2 and 3 give 5.0. The reversed argument
            // order makes no difference to a sum.
            v.dblVal = number(dp->rgvarg[0]) + number(dp->rgvarg[1]);
            answer(v);
            return S_OK;
        }
        case idClear:
            FItems.clear();
            return S_OK;
        // The call was recorded before the switch, so LastCall still shows the values that are
        // cleared here.
        case idTake:
            // Arguments are the caller's: a callee may clear its copy of them.
            for (UINT i = 0; i < dp->cArgs; ++i)
                VariantClear(&dp->rgvarg[i]);
            return S_OK;
        // DISP_E_EXCEPTION sends the caller to the EXCEPINFO for the text. The string allocated
        // there becomes the caller's to free.
        case idFail:
            if (ei)
                ei->bstrDescription = SysAllocQString(QStringLiteral("it failed on purpose"));
            return DISP_E_EXCEPTION;
        case idLastCall: text(FLastCall); return S_OK;
        case idKind: text(FOther ? QStringLiteral("other") : QStringLiteral("test")); return S_OK;
        default:
            if (ei)
                ei->bstrDescription = SysAllocQString(QStringLiteral("no such member"));
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    ~TTestObject() override { VariantClear(&FValue); }

private:
    bool FOther;
    QString FName;
    // Zeroed means VT_EMPTY, so the first VariantCopy into it and the VariantClear in the
    // destructor find a valid variant.
    VARIANT FValue{};
    std::map<int, QString> FItems;
    QString FLastCall;
};

// The constructor registers both factories while the library is loaded, before a class object can
// be asked for. It uses the CLSID constants, so g_factories must stay below them in this file.
struct TFactories {
    TFactories()
    {
        auto& s = ComServer();
        s.AddFactory(std::make_unique<TComObjectFactory>(
            s, [] { return new TTestObject(false); }, CLSID_TestObject, QStringLiteral("TestObject"),
            QStringLiteral("Macro test object"), ciMultiInstance, tmApartment));
        s.AddFactory(std::make_unique<TComObjectFactory>(
            s, [] { return new TTestObject(true); }, CLSID_OtherObject, QStringLiteral("OtherObject"),
            QStringLiteral("Macro test object, other kind"), ciMultiInstance, tmApartment));
    }
} g_factories;

} // namespace

KORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return ComServer().GetClassObject(rclsid, riid, ppv);
}
KORVANE_COM_EXPORT HRESULT DllCanUnloadNow() { return ComServer().CanUnloadNow(); }
KORVANE_COM_EXPORT HRESULT DllRegisterServer() { return ComServer().RegisterServer(); }
KORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return ComServer().UnregisterServer(); }
// The number of live objects of the server.
KORVANE_COM_EXPORT int AutoServerObjectCount() { return ComServer().ObjectCount(); }
