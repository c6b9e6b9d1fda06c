// The COM model as a plain C++ ABI of ours: HRESULTs with their Windows
// values, IUnknown with an intrusive count, IClassFactory, the five exports
// of an in-process server, class lookup in the registry and loading of
// server libraries with dlopen.
//
// Interfaces are abstract classes whose first three virtual functions are
// those of IUnknown; objects free themselves when their last reference is
// released. Nothing crosses a library boundary but these vtables, GUIDs,
// plain integers and zero-terminated UTF-16 text.
#pragma once

#include "Guid.h"
#include "HResult.h"
#include "SysUtils.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

using ULONG = uint32_t;
using REFCLSID = const GUID&;

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects free themselves in Release
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(bool fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// The exports of an in-process server library, by these names.
using TDllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();
// pszCmdLine: zero-terminated UTF-16, may be null.
using TDllInstall = HRESULT (*)(bool bInstall, const char16_t* pszCmdLine);

#define KORVANE_COM_EXPORT extern "C" __attribute__((visibility("default")))

// A counted reference that releases on destruction.
template <class I>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static TComPtr Attach(I* p)
    {
        TComPtr r;
        r.FPtr = p;
        return r;
    }
    TComPtr(const TComPtr& o) : FPtr(o.FPtr)
    {
        if (FPtr)
            FPtr->AddRef();
    }
    TComPtr(TComPtr&& o) noexcept : FPtr(o.FPtr) { o.FPtr = nullptr; }
    TComPtr& operator=(TComPtr o) noexcept
    {
        std::swap(FPtr, o.FPtr);
        return *this;
    }
    ~TComPtr() { Reset(); }
    void Reset()
    {
        if (FPtr)
            FPtr->Release();
        FPtr = nullptr;
    }
    I* Get() const { return FPtr; }
    I* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // For out parameters: releases what is held and hands out the slot.
    void** Out()
    {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }

private:
    I* FPtr = nullptr;
};

KORVANE_EXCEPTION(EComLibraryError, Exception)

// One server library opened with dlopen and its five exports. An export the
// library lacks stays null; the library stays loaded while the object lives.
class TComLibrary {
public:
    // Raises EComLibraryError with the loader's text when the file cannot be loaded.
    explicit TComLibrary(const QString& fileName);
    ~TComLibrary();
    TComLibrary(const TComLibrary&) = delete;
    TComLibrary& operator=(const TComLibrary&) = delete;

    const QString& FileName() const { return FFileName; }
    void* Handle() const { return FHandle; }
    // Any other symbol of the library; null when it has none.
    void* Symbol(const char* name) const;

    TDllGetClassObject GetClassObject = nullptr;
    TDllCanUnloadNow CanUnloadNow = nullptr;
    TDllRegisterServer RegisterServer = nullptr;
    TDllUnregisterServer UnregisterServer = nullptr;
    TDllInstall Install = nullptr;

private:
    QString FFileName;
    void* FHandle = nullptr;
};

// The server library registered for a class: the default value of
// "CLSID\{...}\InprocServer32", looked up first in the user's classes
// (HKEY_CURRENT_USER "Software\Classes\") and then in HKEY_CLASSES_ROOT, as
// the merged class view of Windows does. Empty when the class is not registered.
QString InprocServerOfClass(REFCLSID clsid);

// The class object of a registered class, its library loaded (and kept
// loaded for the life of the process) on first use.
// REGDB_E_CLASSNOTREG when no library is registered, CO_E_DLLNOTFOUND when it
// cannot be loaded, CO_E_ERRORINDLL when it lacks DllGetClassObject;
// otherwise the library's own answer.
HRESULT CoGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// A new object of a registered class, through its class factory.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);

// ---------------------------------------------------------------- automation
//
// Late-bound calls by member name (IDispatch), the automation value (VARIANT)
// with its counted text (BSTR), class lookup by ProgID and the running-object
// table (shared with the user's other processes, RunningObjects.h). Values, codes and layouts keep their Windows meaning.

using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using SCODE = int32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using DATE = double;  // days since 1899-12-30
using VARIANT_BOOL = int16_t;
// Counted UTF-16 text: the length in bytes sits in the four bytes before the
// first character; the text is zero-terminated; null is the empty text.
using BSTR = char16_t*;
using LPOLESTR = char16_t*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
};

extern const IID IID_NULL;
extern const IID IID_IDispatch;

class IDispatch;

struct CY {
    int64_t int64;  // value * 10000
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint32_t ulVal;
        int16_t iVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
    };
};
static_assert(sizeof(VARIANT) == 16, "VARIANT must be 16 bytes");

struct DISPPARAMS {
    VARIANT* rgvarg;             // the arguments, the last one first
    DISPID* rgdispidNamedArgs;   // identifiers of the named arguments
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    // There are no type libraries here: objects answer E_NOTIMPL.
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, void** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, UINT length);  // text may be null: length zeros
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);  // in characters
BSTR SysAllocQString(const QString& text);
QString BstrToQString(BSTR text);

void VariantInit(VARIANT* v);
// Frees the text, releases the object; the value becomes VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// dest := a copy of src with its own text and its own reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// The "missing" value of an optional argument.
VARIANT VariantMissing();

// The text of a result code, as the system words it ("Invalid class string").
QString OleSysErrorMessage(HRESULT hr);

// A failed COM call, with its code.
class EOleSysError : public Exception {
public:
    EOleSysError(const QString& message, HRESULT errorCode = E_FAIL) : Exception(message), FErrorCode(errorCode) {}
    HRESULT ErrorCode() const { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

// The class registered for a ProgID: the default value of "<ProgID>\CLSID",
// the user's classes first. CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(const QString& progID, CLSID& clsid);

// The running-object table (RunningObjects.h). A strong registration (flags 0)
// holds a reference until it is revoked; a weak one (ACTIVEOBJECT_WEAK) holds none.
constexpr DWORD ACTIVEOBJECT_STRONG = 0;
constexpr DWORD ACTIVEOBJECT_WEAK = 1;
HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID clsid, DWORD flags, DWORD* pdwRegister);
HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved);
// This process's latest registration of the class, else the user's newest live one elsewhere; MK_E_UNAVAILABLE when none.
HRESULT GetActiveObject(REFCLSID clsid, void* pvReserved, IUnknown** ppunk);

// A new object of the ProgID's class asked for its dispatch interface. Raises
// EOleSysError "<reason>, ProgID: "<ProgID>"" when anything fails.
TComPtr<IDispatch> CreateOleObject(const QString& progID);
// The running object of the ProgID's class, as dispatch; raises as above.
TComPtr<IDispatch> GetActiveOleObject(const QString& progID);

// The counting and the type-information half of a dispatch object that is
// made in-process; derived classes answer the names and calls.
class TDispatchObject : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, void** ppTInfo) override;
    ULONG RefCount() const { return FRefCount; }

protected:
    TDispatchObject() = default;
    virtual ~TDispatchObject() = default;

private:
    std::atomic<ULONG> FRefCount{0};
};
