// A second process for the running-object tests: registers a counter object
// under the class given and serves it until stdin closes.
//   serve <clsid> [<uid>]   prints "ready" once registered; with a uid, runs as that user first
//
// The counter's members: NAME (get, put), ADD(n) adds n and answers the total,
// CHILD answers a new counter named "child", NAMEOF(obj) answers the NAME of
// the object passed, FAIL raises with a description.
#include "Com.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// Answers calls by name in two steps: GetIDsOfNames turns a name into a number, and Invoke
// switches on that number.
class TCounter final : public TDispatchObject {
public:
    explicit TCounter(const QString& name) : FName(name) {}

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // A member's id is its position plus one, so NAME is 1 and FAIL is 5. Changing the order
        // or number here means changing the loop bound and the cases in Invoke.
        static const char* const members[] = {"NAME", "ADD", "CHILD", "NAMEOF", "FAIL"};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            const QString n = QString::fromUtf16(names[i]).toUpper();
            for (int k = 0; k < 5; ++k)
                if (n == QLatin1String(members[k]))
                    ids[i] = k + 1;
            // The loop goes on after an unknown name, so the remaining ids are still filled in.
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei, UINT*) override
    {
        // Collects the answer locally; it reaches the caller only at the end, so an early error
        // return leaves result untouched.
        VARIANT r;
        VariantInit(&r);
        switch (id) {
        case 1:
            if (flags & DISPATCH_PROPERTYPUT) {
                if (!dp || dp->cArgs != 1 || dp->rgvarg[0].vt != VT_BSTR)
                    return DISP_E_TYPEMISMATCH;
                FName = BstrToQString(dp->rgvarg[0].bstrVal);
                return S_OK;
            }
            r.vt = VT_BSTR;
            r.bstrVal = SysAllocQString(FName);
            break;
        case 2: {
            if (!dp || dp->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            const VARIANT& a = dp->rgvarg[0];
            // Takes doubles and 32-bit integers; another type adds 0. Adding 5 and then 2.5
            // answers 7.5.
            FTotal += a.vt == VT_R8 ? a.dblVal : a.vt == VT_I4 ? a.lVal : 0;
            r.vt = VT_R8;
            r.dblVal = FTotal;
            break;
        }
        case 3:
            r.vt = VT_DISPATCH;
            r.pdispVal = new TCounter(QStringLiteral("child"));
            // This reference belongs to the returned VARIANT, and whoever receives it must release
            // it.
            r.pdispVal->AddRef();
            break;
        case 4: {
            if (!dp || dp->cArgs != 1 || dp->rgvarg[0].vt != VT_DISPATCH || !dp->rgvarg[0].pdispVal)
                return DISP_E_TYPEMISMATCH;
            // Called only through IDispatch, since the object passed need not be a TCounter. Its
            // answer goes straight into the caller's result.
            IDispatch* other = dp->rgvarg[0].pdispVal;
            // A writable copy, because the names parameter is not const.
            std::u16string name(u"NAME");
            LPOLESTR names[1] = {name.data()};
            DISPID member = DISPID_UNKNOWN;
            DISPPARAMS none{};
            if (FAILED(other->GetIDsOfNames(IID_NULL, names, 1, 0, &member)))
                return DISP_E_MEMBERNOTFOUND;
            return other->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result, ei, nullptr);
        }
        case 5:
            if (ei) {
                *ei = EXCEPINFO{};
                ei->bstrSource = SysAllocQString(QStringLiteral("Counter"));
                ei->bstrDescription = SysAllocQString(QStringLiteral("refused: %1").arg(FName));
                ei->scode = E_FAIL;
            }
            return DISP_E_EXCEPTION;
        default: return DISP_E_MEMBERNOTFOUND;
        }
        // A caller may want no result; the string or child made for it must then be freed here.
        if (result)
            *result = r;
        else
            VariantClear(&r);
        return S_OK;
    }

private:
    QString FName;
    double FTotal = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Switches user before anything is registered, so that what registration creates belongs to
    // that user.
    if (argc >= 4 && ::setuid(static_cast<uid_t>(std::atoi(argv[3]))) != 0)
        return 3;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    GUID clsid;
    if (args.size() < 2 || args[0] != QLatin1String("serve") || !TryStringToGUID(args[1], clsid))
        return 2;
    auto* counter = new TCounter(QStringLiteral("counter"));
    counter->AddRef();
    DWORD cookie = 0;
    if (FAILED(RegisterActiveObject(counter, clsid, ACTIVEOBJECT_STRONG, &cookie)))
        return 1;
    // The strong registration holds its own reference, so the counter lives on until it is
    // revoked.
    counter->Release();
    std::printf("ready\n");
    // Standard output to a pipe is buffered, and the waiting test would not see the line without
    // this.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c;
        // Input bytes are discarded; end of file or an error ends the loop, after which the object
        // is revoked. A killed process never gets that far.
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    app.exec();
    RevokeActiveObject(cookie, nullptr);
    return 0;
}
