/*
 * Finds, loads and calls COM class servers kept in shared libraries, and supplies the BSTR,
 * VARIANT and error-text helpers that automation needs. A ProgID is looked up in the registry to
 * give a CLSID, the CLSID gives a library path, and the library's DllGetClassObject gives the
 * factory that creates the object. Loaded libraries sit in a process-wide map under a mutex. The
 * lower functions report failure as an HRESULT, while CreateOleObject and GetActiveOleObject turn
 * it into EOleSysError. TDispatchObject supplies reference counting and basic interface lookup for
 * objects implemented in the program.
 */
#include "Com.h"
#include "Registry.h"
#include "RunningObjects.h"

#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>

// Constant-initialised, so that libraries may use them while they load.
const IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---------------------------------------------------------------- TComLibrary

TComLibrary::TComLibrary(const QString& fileName) : FFileName(fileName)
{
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps
    // the libraries apart, as every server exports the same entry point names.
    FHandle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* why = ::dlerror();
        throw EComLibraryError(why ? QString::fromLocal8Bit(why) : QStringLiteral("cannot load ") + fileName);
    }
    // Looked up once, after FHandle is set, because Symbol needs it. An entry point the library
    // lacks stays null, so callers must test before calling, as CoGetClassObject does.
    GetClassObject = reinterpret_cast<TDllGetClassObject>(Symbol("DllGetClassObject"));
    CanUnloadNow = reinterpret_cast<TDllCanUnloadNow>(Symbol("DllCanUnloadNow"));
    RegisterServer = reinterpret_cast<TDllRegisterServer>(Symbol("DllRegisterServer"));
    UnregisterServer = reinterpret_cast<TDllUnregisterServer>(Symbol("DllUnregisterServer"));
    Install = reinterpret_cast<TDllInstall>(Symbol("DllInstall"));
}

TComLibrary::~TComLibrary()
{
    if (FHandle)
        ::dlclose(FHandle);
}

void* TComLibrary::Symbol(const char* name) const { return FHandle ? ::dlsym(FHandle, name) : nullptr; }

// ---------------------------------------------------------------- class lookup

QString InprocServerOfClass(REFCLSID clsid)
{
    const QString key = QStringLiteral("CLSID\\") + GUIDToString(clsid) + QStringLiteral("\\InprocServer32");
    const struct {
        HKEY root;
        QString prefix;
    } views[] = {{HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\")}, {HKEY_CLASSES_ROOT, QStringLiteral("\\")}};
    // The user's own registration is tried first and wins over HKEY_CLASSES_ROOT. A missing key,
    // an empty path or an exception moves on to the next view; an empty result means the class is
    // not registered.
    for (const auto& v : views) {
        try {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(v.root);
            if (reg.OpenKeyReadOnly(v.prefix + key)) {
                // The empty value name selects the key's default value, where the library path is
                // stored.
                const QString path = reg.ReadString(QString());
                if (!path.isEmpty())
                    return path;
            }
        } catch (const Exception&) {
            // A default value of another type registers nothing.
        }
    }
    return {};
}

namespace {

std::mutex g_librariesLock;
// Loaded server libraries by file; kept for the life of the process, as a
// host that never frees unused libraries does.
std::map<QString, std::unique_ptr<TComLibrary>>& loadedLibraries()
{
    // Allocated and never deleted, so no library is unloaded by static destruction at exit while
    // other code may still hold its objects.
    static auto* libs = new std::map<QString, std::unique_ptr<TComLibrary>>;
    return *libs;
}

} // namespace

HRESULT CoGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const QString file = InprocServerOfClass(clsid);
    if (file.isEmpty())
        return REGDB_E_CLASSNOTREG;
    TComLibrary* lib = nullptr;
    {
        // The lock covers both lookup and loading, so two threads asking for the same file load it
        // once.
        std::lock_guard<std::mutex> g(g_librariesLock);
        // The absolute path is the key, so a relative and an absolute spelling of one file share
        // an entry.
        const QString key = QFileInfo(file).absoluteFilePath();
        auto& libs = loadedLibraries();
        auto it = libs.find(key);
        if (it == libs.end()) {
            try {
                // When loading throws, nothing has been inserted, and the next request tries the
                // file again.
                it = libs.emplace(key, std::make_unique<TComLibrary>(key)).first;
            } catch (const EComLibraryError&) {
                return CO_E_DLLNOTFOUND;
            }
        }
        // Stays valid after the lock is released, because entries are not removed from the map.
        lib = it->second.get();
    }
    if (!lib->GetClassObject)
        return CO_E_ERRORINDLL;
    // Called outside the lock, so a server may itself ask for another class from here without
    // blocking on the mutex.
    return lib->GetClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComPtr<IClassFactory> factory;
    // The factory is only needed for this one creation; the caller receives the object's
    // interface, not the factory's.
    const HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.Out());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

// ---------------------------------------------------------------- automation

const IID IID_NULL{};
const IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

BSTR SysAllocStringLen(const char16_t* text, UINT length)
{
    // Length prefix, characters, terminating zero.
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    // The prefix counts bytes, not characters, and leaves out the terminator. For "abc" the block
    // has 4 + 8 = 12 bytes and the prefix says 6.
    const uint32_t bytes = length * sizeof(char16_t);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator lets the result serve as a plain zero-ended string too. The returned pointer
    // is 4 bytes into the block, so it must go to SysFreeString and not to free.
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text)
{
    if (!text)
        return nullptr;
    UINT n = 0;
    // The text ends at its first zero; use SysAllocStringLen for text with zeros inside.
    while (text[n])
        ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text)
{
    // Steps back over the length prefix to the address malloc returned. Null is accepted and does
    // nothing.
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    uint32_t bytes;
    // Read from the prefix rather than by searching for a zero, so embedded zeros count. A prefix
    // of 6 gives 3 characters.
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof bytes);
    return bytes / sizeof(char16_t);
}

BSTR SysAllocQString(const QString& text)
{
    // The length is passed along, so embedded zeros survive. An empty string gives a BSTR of
    // length 0, not null, unless memory runs out.
    return SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<UINT>(text.size()));
}

QString BstrToQString(BSTR text)
{
    return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

void VariantInit(VARIANT* v)
{
    // Overwrites without releasing anything, so it is meant for fresh storage; a variant that
    // already holds a value goes through VariantClear.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_POINTER;
    // Only strings and interface pointers are released here; for other types the fields are just
    // reset.
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    default: break;
    }
    // Leaves VT_EMPTY behind, so clearing the same variant twice does not release its value twice.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_POINTER;
    // Copying onto itself must stop here, or the value would be duplicated and cleared for
    // nothing.
    if (dest == src)
        return S_OK;
    // The new value is completed in a local before dest is touched, so running out of memory
    // leaves dest as it was.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        // Taken before dest is cleared: if dest holds the last other reference to the same object,
        // the reverse order would destroy it.
        src->punkVal->AddRef();
    }
    // Releases the old value, so dest must be an initialised variant, not raw storage.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

VARIANT VariantMissing()
{
    VARIANT v;
    VariantInit(&v);
    // An error variant with this code is the automation convention for an optional argument that
    // the caller left out.
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

QString OleSysErrorMessage(HRESULT hr)
{
    switch (hr) {
    case S_OK: return QStringLiteral("The operation completed successfully");
    case E_NOTIMPL: return QStringLiteral("Not implemented");
    case E_NOINTERFACE: return QStringLiteral("No such interface supported");
    case E_POINTER: return QStringLiteral("Invalid pointer");
    case E_FAIL: return QStringLiteral("Unspecified error");
    case E_OUTOFMEMORY: return QStringLiteral("Not enough memory resources are available to complete this operation");
    case E_INVALIDARG: return QStringLiteral("The parameter is incorrect");
    case CLASS_E_NOAGGREGATION: return QStringLiteral("Class does not support aggregation (or class object is remote)");
    case CLASS_E_CLASSNOTAVAILABLE: return QStringLiteral("ClassFactory cannot supply requested class");
    case REGDB_E_CLASSNOTREG: return QStringLiteral("Class not registered");
    case CO_E_DLLNOTFOUND: return QStringLiteral("DLL for class not found");
    case CO_E_ERRORINDLL: return QStringLiteral("Error in the DLL");
    case CO_E_CLASSSTRING: return QStringLiteral("Invalid class string");
    case CO_E_SERVER_EXEC_FAILURE: return QStringLiteral("Server execution failed");
    case MK_E_UNAVAILABLE: return QStringLiteral("Operation unavailable");
    case RPC_E_DISCONNECTED: return QStringLiteral("The object invoked has disconnected from its clients");
    case DISP_E_UNKNOWNNAME: return QStringLiteral("Unknown name");
    case DISP_E_MEMBERNOTFOUND: return QStringLiteral("Member not found");
    case DISP_E_PARAMNOTFOUND: return QStringLiteral("Parameter not found");
    case DISP_E_TYPEMISMATCH: return QStringLiteral("Type mismatch");
    case DISP_E_EXCEPTION: return QStringLiteral("Exception occurred");
    case DISP_E_BADINDEX: return QStringLiteral("Invalid index");
    case DISP_E_BADPARAMCOUNT: return QStringLiteral("Invalid number of parameters");
    case DISP_E_PARAMNOTOPTIONAL: return QStringLiteral("Parameter not optional");
    default: return QStringLiteral("Error 0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper();
    }
}

HRESULT CLSIDFromProgID(const QString& progID, CLSID& clsid)
{
    // Cleared first, so that every failure leaves the null CLSID in the caller's variable.
    clsid = CLSID{};
    // The name becomes part of a registry path, and a backslash in it would lead into a subkey
    // instead of naming a class.
    if (progID.isEmpty() || progID.contains(QLatin1Char('\\')))
        return CO_E_CLASSSTRING;
    const struct {
        HKEY root;
        QString prefix;
    } views[] = {{HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\")}, {HKEY_CLASSES_ROOT, QStringLiteral("\\")}};
    // Same order as InprocServerOfClass. A ProgID "App.Document" is first read from
    // \Software\Classes\App.Document\CLSID under the current user.
    for (const auto& v : views) {
        try {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(v.root);
            if (reg.OpenKeyReadOnly(v.prefix + progID + QStringLiteral("\\CLSID"))) {
                GUID g;
                // Parsed into a local so that a malformed value does not reach clsid; the search
                // then goes on with the next view.
                if (TryStringToGUID(reg.ReadString(QString()), g)) {
                    clsid = g;
                    return S_OK;
                }
            }
        } catch (const Exception&) {
            // A value of another type names no class.
        }
    }
    return CO_E_CLASSSTRING;
}

namespace {

// Never returns, which lets callers continue after a failed check without a return of their own.
// The exception carries the HRESULT as well as the text.
[[noreturn]] void raiseForProgID(HRESULT hr, const QString& progID)
{
    throw EOleSysError(OleSysErrorMessage(hr) + QStringLiteral(", ProgID: \"") + progID + QLatin1Char('"'), hr);
}

} // namespace

// RegisterActiveObject, RevokeActiveObject and GetActiveObject: RunningObjects.cpp.

TComPtr<IDispatch> CreateOleObject(const QString& progID)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progID, clsid);
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    TComPtr<IUnknown> unk;
    // The object is asked for as IUnknown first and for IDispatch afterwards, so a class without
    // automation support fails in the second step with its own code.
    hr = CoCreateInstance(clsid, nullptr, IID_IUnknown, unk.Out());
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    TComPtr<IDispatch> disp;
    hr = unk->QueryInterface(IID_IDispatch, disp.Out());
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    return disp;
}

TComPtr<IDispatch> GetActiveOleObject(const QString& progID)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progID, clsid);
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    TComPtr<IUnknown> unk;
    // Unlike CreateOleObject, this asks for an object that is already registered as running and
    // starts nothing when there is none.
    hr = GetActiveObject(clsid, nullptr, reinterpret_cast<IUnknown**>(unk.Out()));
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    TComPtr<IDispatch> disp;
    hr = unk->QueryInterface(IID_IDispatch, disp.Out());
    if (FAILED(hr))
        raiseForProgID(hr, progID);
    return disp;
}

HRESULT TDispatchObject::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    // Both ids get the same pointer, as COM compares IUnknown pointers to tell whether two
    // interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppvObject = static_cast<IDispatch*>(this);
        // The caller owns the reference it receives and must give it back with Release.
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG TDispatchObject::AddRef() { return ++FRefCount; }

ULONG TDispatchObject::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    // Objects must therefore be created with new.
    const ULONG n = --FRefCount;
    if (n == 0)
        delete this;
    return n;
}

HRESULT TDispatchObject::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    // A count of 0 tells callers that there is no type information, in line with GetTypeInfo,
    // which answers E_NOTIMPL.
    return S_OK;
}

HRESULT TDispatchObject::GetTypeInfo(UINT, LCID, void** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}
