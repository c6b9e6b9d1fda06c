/*
 * Answers a COM host's requests for class factories, builds objects through them and writes or
 * removes the classes' registry entries. A request enters at the server object, which finds the
 * factory by class ID; the factory then creates, initialises and queries the object. Objects and
 * factory locks raise two counters on the server, and these decide whether the library may be
 * unloaded. Factories must be added before any lookup or registration, since both work only from
 * the server's list. Registration reads the per-user flag through the server's root and prefix, so
 * one flag redirects every key.
 */
#include "ComServ.h"
#include "Paths.h"

#include <QFileInfo>

namespace {

// Only the address matters: it lies inside this module, which lets ModuleFileNameOf find the file
// that holds this code.
int g_moduleMarker;

QString threadingModelName(TThreadingModel model)
{
    switch (model) {
    case tmApartment:
        return QStringLiteral("Apartment");
    case tmFree:
        return QStringLiteral("Free");
    case tmBoth:
        return QStringLiteral("Both");
    case tmNeutral:
        return QStringLiteral("Neutral");
    // The single model has no name; the empty result makes UpdateRegistry write no ThreadingModel
    // value.
    case tmSingle:
        break;
    }
    return {};
}

// Gives the key a leading backslash unless it has one: "CLSID\X" becomes "\CLSID\X".
QString rootPath(const QString& key) { return key.startsWith(QLatin1Char('\\')) ? key : QLatin1Char('\\') + key; }

} // namespace

// ---------------------------------------------------------------- registry helpers

void CreateRegKey(HKEY root, const QString& key, const QString& valueName, const QString& value)
{
    try {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(root);
        // A refused open and a raised Exception both end at the throw below; only a completed
        // write returns.
        if (reg.OpenKey(rootPath(key), true)) {
            reg.WriteString(valueName, value);
            return;
        }
    } catch (const Exception&) {
    }
    throw EOleRegistrationError(QStringLiteral("Error creating system registry entry: %1\\%2")
                                    .arg(RootKeyName(root), key));
}

void DeleteRegKey(HKEY root, const QString& key)
{
    // Errors are swallowed so that one key that cannot be removed does not stop the removal of the
    // others.
    try {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(root);
        reg.DeleteKey(rootPath(key));
    } catch (const Exception&) {
    }
}

// ---------------------------------------------------------------- TComObject

TComObject::TComObject() { ComServer().CountObject(true); }

TComObject::~TComObject() { ComServer().CountObject(false); }

HRESULT TComObject::ObjQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    IUnknown* itf = GetInterface(riid);
    *ppv = itf;
    if (!itf)
        return E_NOINTERFACE;
    // The reference belongs to the caller, who must release it.
    itf->AddRef();
    return S_OK;
}

ULONG TComObject::ObjAddRef() { return ++FRefCount; }

ULONG TComObject::ObjRelease()
{
    // The result is kept in a local because the object, and its counter with it, is gone after the
    // delete.
    const ULONG left = --FRefCount;
    if (left == 0)
        delete this;
    return left;
}

// ---------------------------------------------------------------- TComObjectFactory

TComObjectFactory::TComObjectFactory(TComServer& server, TCreateFunc create, REFCLSID classID,
                                     const QString& className, const QString& description,
                                     TClassInstancing instancing, TThreadingModel threadingModel)
    : FComServer(server), FCreate(std::move(create)), FClassID(classID), FClassName(className),
      FDescription(description), FInstancing(instancing), FThreadingModel(threadingModel)
{
}

TComObjectFactory::~TComObjectFactory() = default;

HRESULT TComObjectFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TComObjectFactory::AddRef() { return ++FRefCount; }

// Reaching zero frees nothing here; a factory pointer stays valid until the server drops its
// factories.
ULONG TComObjectFactory::Release() { return --FRefCount; }

TComObject* TComObjectFactory::CreateComObject() { return FCreate ? FCreate() : nullptr; }

HRESULT TComObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    TComObject* obj = nullptr;
    try {
        obj = CreateComObject();
        if (!obj)
            return E_OUTOFMEMORY;
        // A new object starts at count zero. Holding one reference during Initialize keeps a
        // matching AddRef and Release in there from deleting it half-built.
        obj->ObjAddRef();
        obj->Initialize();
    } catch (...) {
        // Null when the creation itself threw; otherwise this drops the only reference held here
        // and frees the object.
        if (obj)
            obj->ObjRelease();
        return E_UNEXPECTED;
    }
    const HRESULT hr = obj->ObjQueryInterface(riid, ppv);
    // Drops the temporary reference. After a successful query the count goes from 2 to 1, the
    // caller's; after a failed one from 1 to 0, which deletes the object.
    obj->ObjRelease();
    return hr;
}

HRESULT TComObjectFactory::LockServer(bool fLock)
{
    FComServer.CountLock(fLock);
    return S_OK;
}

QString TComObjectFactory::ProgID() const
{
    return FClassName.isEmpty() ? QString() : FComServer.ServerName() + QLatin1Char('.') + FClassName;
}

void TComObjectFactory::UpdateRegistry(bool Register)
{
    // Internal classes leave no trace in the registry, so there is nothing to remove for them
    // either.
    if (FInstancing == ciInternal)
        return;
    const HKEY root = FComServer.ClassesRoot();
    const QString prefix = FComServer.ClassesPrefix();
    const QString classID = GUIDToString(FClassID);
    const QString classKey = prefix + QStringLiteral("CLSID\\") + classID;
    const QString serverKey = classKey + QStringLiteral("\\InprocServer32");
    // Built from the current server name, so that name must be the same when unregistering as it
    // was when registering, or other ProgID keys are addressed.
    const QString progID = ProgID();
    if (Register) {
        CreateRegKey(root, classKey, QString(), FDescription);
        CreateRegKey(root, serverKey, QString(), FComServer.ServerFileName());
        const QString model = threadingModelName(FThreadingModel);
        if (!model.isEmpty())
            CreateRegKey(root, serverKey, QStringLiteral("ThreadingModel"), model);
        if (!progID.isEmpty()) {
            CreateRegKey(root, prefix + progID, QString(), FDescription);
            CreateRegKey(root, prefix + progID + QStringLiteral("\\Clsid"), QString(), classID);
            CreateRegKey(root, classKey + QStringLiteral("\\ProgID"), QString(), progID);
        }
    } else {
        // Goes from the inner keys to the outer ones, the reverse of how they were written.
        if (!progID.isEmpty()) {
            DeleteRegKey(root, classKey + QStringLiteral("\\ProgID"));
            DeleteRegKey(root, prefix + progID + QStringLiteral("\\Clsid"));
            DeleteRegKey(root, prefix + progID);
        }
        DeleteRegKey(root, serverKey);
        DeleteRegKey(root, classKey);
    }
}

// ---------------------------------------------------------------- TComServer

TComServer::TComServer(const QString& fileName)
    : FServerFileName(fileName.isEmpty() ? ModuleFileNameOf(&g_moduleMarker) : fileName)
{
}

QString TComServer::ServerName() const
{
    if (!FServerName.isEmpty())
        return FServerName;
    const QString file = ExtractFileName(FServerFileName);
    QString name = ChangeFileExt(file, QString());
    // "libDemo.so" gives "Demo", while "lib.so" stays "lib" because nothing would be left after
    // the prefix.
    if (file.endsWith(QStringLiteral(".so")) && name.startsWith(QStringLiteral("lib")) && name.size() > 3)
        name = name.mid(3);
    return name;
}

TComObjectFactory* TComServer::AddFactory(std::unique_ptr<TComObjectFactory> factory)
{
    FFactories.push_back(std::move(factory));
    // The pointer survives later additions: growing the vector moves the owning pointers, not the
    // factories.
    return FFactories.back().get();
}

TComObjectFactory* TComServer::FindFactory(REFCLSID classID) const
{
    // With two factories for one class ID, the one added first wins.
    for (const auto& f : FFactories)
        if (f->ClassID() == classID)
            return f.get();
    return nullptr;
}

HRESULT TComServer::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComObjectFactory* factory = FindFactory(rclsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}

// References to factories do not count here; a host that keeps only a factory holds the library
// through LockServer.
HRESULT TComServer::CanUnloadNow() const { return FObjectCount > 0 || FLockCount > 0 ? S_FALSE : S_OK; }

HRESULT TComServer::updateRegistry(bool Register)
{
    // Stops at the first factory that throws, leaving the entries of earlier ones written. No
    // exception gets past this point, only a result code.
    try {
        for (const auto& f : FFactories)
            f->UpdateRegistry(Register);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TComServer::RegisterServer() { return updateRegistry(true); }

HRESULT TComServer::UnregisterServer() { return updateRegistry(false); }

HRESULT TComServer::Install(bool bInstall, const char16_t* pszCmdLine)
{
    const bool saved = FPerUserRegistration;
    const QString cmdLine = pszCmdLine ? QString::fromUtf16(pszCmdLine) : QString();
    // Exactly "user" in any letter case selects per-user registration; a null or different text
    // selects HKEY_CLASSES_ROOT.
    FPerUserRegistration = cmdLine.compare(QStringLiteral("user"), Qt::CaseInsensitive) == 0;
    HRESULT hr;
    if (bInstall) {
        hr = RegisterServer();
        if (hr == E_FAIL) {
            // Clears away what was written before the failure. It must run before the flag is
            // restored, so that it removes from the same root.
            UnregisterServer();
            hr = E_FAIL;
        }
    } else {
        hr = UnregisterServer();
    }
    FPerUserRegistration = saved;
    return hr;
}

TComServer& ComServer()
{
    // Built on the first call, so objects and factories created during static initialisation can
    // already use it.
    static TComServer server;
    return server;
}
