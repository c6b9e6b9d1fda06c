// The in-process server side of the COM model: counted server objects, class
// factories that write and remove their registry entries, and the server
// object behind a library's five exports. Each library that links this has
// its own server object (ComServer()).
#pragma once

#include "Com.h"
#include "Registry.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

enum TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };
enum TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth, tmNeutral };

// A registry entry of the server's registration could not be written.
KORVANE_EXCEPTION(EOleRegistrationError, Exception)

class TComServer;

// The core of a server object: its reference count and its share in the
// server's count of live objects. Freed with its last reference.
class TComObject {
public:
    TComObject();
    virtual ~TComObject();
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    // Runs once after creation through a factory, before the first query.
    virtual void Initialize() {}

    HRESULT ObjQueryInterface(REFIID riid, void** ppv);
    ULONG ObjAddRef();
    ULONG ObjRelease();

protected:
    // The object's pointer for an interface, null when it has none.
    virtual IUnknown* GetInterface(REFIID riid) = 0;

private:
    std::atomic<ULONG> FRefCount{0};
};

// A server object that implements interface I (whose IID is Iid) and IUnknown.
template <class I, const IID& Iid>
class TComObjectOf : public TComObject, public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return ObjQueryInterface(riid, ppv); }
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }

protected:
    IUnknown* GetInterface(REFIID riid) override
    {
        if (riid == IID_IUnknown || riid == Iid)
            return static_cast<I*>(this);
        return nullptr;
    }
};

// Creates the objects of one class and keeps its registry entries. Owned by
// the server; its count only tracks the host's references.
class TComObjectFactory : public IClassFactory {
public:
    using TCreateFunc = std::function<TComObject*()>;

    TComObjectFactory(TComServer& server, TCreateFunc create, REFCLSID classID, const QString& className,
                      const QString& description, TClassInstancing instancing, TThreadingModel threadingModel);
    virtual ~TComObjectFactory();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(bool fLock) override;

    // Writes (Register) or removes the class's registry entries; raises
    // EOleRegistrationError when an entry cannot be written.
    virtual void UpdateRegistry(bool Register);

    const GUID& ClassID() const { return FClassID; }
    const QString& ClassName() const { return FClassName; }
    const QString& Description() const { return FDescription; }
    // The server name, "." and the class name; empty for a class without a name.
    QString ProgID() const;
    TClassInstancing Instancing() const { return FInstancing; }
    TThreadingModel ThreadingModel() const { return FThreadingModel; }
    TComServer& ComServer() const { return FComServer; }

protected:
    // The server object that CreateInstance hands out, not yet initialised.
    virtual TComObject* CreateComObject();

private:
    TComServer& FComServer;
    TCreateFunc FCreate;
    GUID FClassID;
    QString FClassName;
    QString FDescription;
    TClassInstancing FInstancing;
    TThreadingModel FThreadingModel;
    std::atomic<ULONG> FRefCount{0};
};

// The library as a server: live object and lock counts, the factories, the
// registration root, and the work of the five exports.
class TComServer {
public:
    // fileName: the server library's full path; empty takes the module that
    // holds this code.
    explicit TComServer(const QString& fileName = QString());

    const QString& ServerFileName() const { return FServerFileName; }
    // The library's file name without folder and extension, and without the
    // "lib" of a shared library's name; or the name set below.
    QString ServerName() const;
    // Fixes the server name (and so the ProgIDs) whatever the file is called.
    void SetServerName(const QString& name) { FServerName = name; }

    // Registration per user: classes under HKEY_CURRENT_USER "Software\Classes\".
    bool PerUserRegistration() const { return FPerUserRegistration; }
    void SetPerUserRegistration(bool value) { FPerUserRegistration = value; }
    HKEY ClassesRoot() const { return FPerUserRegistration ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }
    QString ClassesPrefix() const { return FPerUserRegistration ? QStringLiteral("Software\\Classes\\") : QString(); }

    int ObjectCount() const { return FObjectCount; }
    int LockCount() const { return FLockCount; }
    void CountObject(bool created) { FObjectCount += created ? 1 : -1; }
    void CountLock(bool locked) { FLockCount += locked ? 1 : -1; }

    // The server owns its factories; they are freed with it or by ClearFactories.
    TComObjectFactory* AddFactory(std::unique_ptr<TComObjectFactory> factory);
    TComObjectFactory* FindFactory(REFCLSID classID) const;
    const std::vector<std::unique_ptr<TComObjectFactory>>& Factories() const { return FFactories; }
    void ClearFactories() { FFactories.clear(); }

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT Install(bool bInstall, const char16_t* pszCmdLine);

private:
    HRESULT updateRegistry(bool Register);

    QString FServerFileName;
    QString FServerName;
    bool FPerUserRegistration = false;
    std::atomic<int> FObjectCount{0};
    std::atomic<int> FLockCount{0};
    std::vector<std::unique_ptr<TComObjectFactory>> FFactories;
};

// The server object of the library that links this code.
TComServer& ComServer();

// Creates the key (with its parents) below root and sets one text value
// (an empty name is the default value); raises EOleRegistrationError.
void CreateRegKey(HKEY root, const QString& key, const QString& valueName, const QString& value);
// Removes the key with everything below it; nothing when it is missing.
void DeleteRegKey(HKEY root, const QString& key);
