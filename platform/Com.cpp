#include "Com.h"
#include "Registry.h"

#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>

#include <dlfcn.h>

// Constant-initialised, so that libraries may use them while they load.
const IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---------------------------------------------------------------- TComLibrary

TComLibrary::TComLibrary(const QString& fileName) : FFileName(fileName)
{
    ::dlerror();
    FHandle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* why = ::dlerror();
        throw EComLibraryError(why ? QString::fromLocal8Bit(why) : QStringLiteral("cannot load ") + fileName);
    }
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
    for (const auto& v : views) {
        try {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(v.root);
            if (reg.OpenKeyReadOnly(v.prefix + key)) {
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
        std::lock_guard<std::mutex> g(g_librariesLock);
        const QString key = QFileInfo(file).absoluteFilePath();
        auto& libs = loadedLibraries();
        auto it = libs.find(key);
        if (it == libs.end()) {
            try {
                it = libs.emplace(key, std::make_unique<TComLibrary>(key)).first;
            } catch (const EComLibraryError&) {
                return CO_E_DLLNOTFOUND;
            }
        }
        lib = it->second.get();
    }
    if (!lib->GetClassObject)
        return CO_E_ERRORINDLL;
    return lib->GetClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.Out());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}
