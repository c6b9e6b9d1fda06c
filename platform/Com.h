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
