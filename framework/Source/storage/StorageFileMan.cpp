/*
 * Picks a storage kind for a path or type id and has the service container build the object. Both
 * managers read the registered kinds in their constructors, so a kind must be registered before a
 * manager is created to be found by it. A pick yields a container key, and ResolveAs turns the key
 * into an object. Local paths get their object straight from that, while http paths go through a
 * cache in TStorageFileManager that a timer empties of files not looked up lately.
 */
#include "StorageFileMan.h"

#include "ClassManager.h"
#include "DocStorageFile.h"
#include "WindsorContainer.h"
#include "QzStorage.h"
#include "ZipStorage.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <mutex>

namespace {
// The kinds this library provides, by class: type id and file test.
TStorageFileItem describe(const TServiceItem& s)
{
    // A class that matches none of the branches keeps TypId 0 and an empty Filter, so accepts()
    // turns it down. InheritsFrom also takes subclasses: TZipStorageFile gets its id and test from
    // TZipFile.
    TStorageFileItem item;
    item.Key = s.Key;
    item.Implement = s.Implement;
    if (s.Implement && s.Implement->InheritsFrom(TZipFile::StaticClass())) {
        item.TypId = TZipFile::TypeId();
        item.Filter = TZipFile::IsStorageFile;
    } else if (s.Implement && s.Implement->InheritsFrom(TStorageFile::StaticClass())) {
        item.TypId = TStorageFile::TypeId();
        item.Filter = TStorageFile::IsStorageFile;
    } else if (s.Implement && s.Implement->InheritsFrom(TDocumentStorageFile::StaticClass())) {
        item.TypId = TDocumentStorageFile::TypeId();
        item.Filter = TDocumentStorageFile::IsStorageFile;
    }
    return item;
}

// The list keeps the container's order, and that order matters: the lookups below stop at the
// first kind that fits.
std::vector<TStorageFileItem> kindsOf(const TInterfaceInfo* service)
{
    std::vector<TStorageFileItem> list;
    for (const TServiceItem& s : GlobalContainer()->GetServiceList(service))
        list.push_back(describe(s));
    return list;
}

// Filter is tested first because calling an empty std::function throws.
bool accepts(const TStorageFileItem& item, const QString& uri)
{
    return item.Filter && item.Implement && item.Filter(uri);
}
}  // namespace

// ---- TStorageFileManager

KV_CLASS_IMPL(TStorageFileManager, TObject) { DefineInterface<TStorageFileManager, IStorageFileManager>(ci); }

// 2 is the type id tried when neither the caller's id nor a file test yields a key.
TStorageFileManager::TStorageFileManager() : TStorageFileManager(2) {}

TStorageFileManager::TStorageFileManager(int32_t DefaultType)
    : FDefaultTyp(DefaultType), FServerList(kindsOf(IStorageFile::InterfaceInfo()))
{
    // Counts from the first call, not from program start, and the static is shared by managers
    // using this default clock. Only differences between two readings have a meaning.
    FClock = [] {
        static QElapsedTimer since = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return since.elapsed();
    };
    // The sweep runs on the creating thread, from its event loop.
    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(SweepInterval);
    // The lambda holds a bare this, so the timer must not outlive the manager.
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { OnTimer(); });
    FTimer->start();
}

TStorageFileManager::~TStorageFileManager()
{
    // The timer goes first so that no tick can reach a manager half torn down.
    FTimer.reset();
    std::vector<TCacheItem<IStorageFile>> drop;
    {
        std::lock_guard<std::recursive_mutex> g(FCacheLock);
        // The files are moved out under the lock but released when drop ends, after the lock is
        // free: closing may write a file and take long. A file still held by a caller stays open.
        drop.swap(FCache);
    }
}

// A hit extends the stay: a file found at clock time 100000 is kept until 400000. No path is
// stored with the item; the file's own GetUri is compared, ignoring ASCII case.
std::shared_ptr<IStorageFile> TStorageFileManager::GetCacheItem(const QString& Uri)
{
    std::lock_guard<std::recursive_mutex> g(FCacheLock);
    for (auto& item : FCache)
        if (SameElementName(item.Value->GetUri(), Uri)) {
            item.ValidTime = FClock() + CacheLifetime;
            return item.Value;
        }
    return nullptr;
}

void TStorageFileManager::AddCacheItem(const std::shared_ptr<IStorageFile>& File)
{
    std::lock_guard<std::recursive_mutex> g(FCacheLock);
    FCache.push_back({File, FClock() + CacheLifetime});
}

void TStorageFileManager::OnTimer()
{
    // The mutex is recursive and would let the same thread in again, for example when closing a
    // file runs an event loop that delivers the next tick. The flag stops that second sweep.
    if (FInTimer)
        return;
    FInTimer = true;
    try {
        std::lock_guard<std::recursive_mutex> g(FCacheLock);
        Sweep();
    } catch (...) {
        // Without this reset one failing sweep would block the later ones.
        FInTimer = false;
        throw;
    }
    FInTimer = false;
}

void TStorageFileManager::Sweep()
{
    const int64_t now = FClock();
    // Collects the expired files so that none is released inside the loop, where a close that
    // calls back into the manager could change FCache under the index.
    std::vector<std::shared_ptr<IStorageFile>> dropped;
    // Runs backwards, so an erase shifts only items already looked at. The test is strict: an item
    // valid until 300000 survives a sweep at exactly 300000.
    for (size_t i = FCache.size(); i-- > 0;)
        if (FCache[i].ValidTime < now) {
            dropped.push_back(std::move(FCache[i].Value));
            FCache.erase(FCache.begin() + static_cast<std::ptrdiff_t>(i));
        }
    // The last reference closes the file, writing it back.
}

size_t TStorageFileManager::CacheCount()
{
    std::lock_guard<std::recursive_mutex> g(FCacheLock);
    return FCache.size();
}

QString TStorageFileManager::KeyOfType(int32_t TypeId) const
{
    for (const auto& item : FServerList)
        if (item.TypId == TypeId)
            return item.Key;
    return {};
}

QString TStorageFileManager::KeyOfFile(const QString& Uri) const
{
    for (const auto& item : FServerList)
        if (accepts(item, Uri))
            return item.Key;
    return {};
}

// The -1 for an unrecognised path cannot be confused with the 0 that describe() leaves on an
// unknown class.
int32_t TStorageFileManager::GetFileType(const QString& Uri)
{
    for (const auto& item : FServerList)
        if (accepts(item, Uri))
            return item.TypId;
    return -1;
}

// TypeId 0 means "decide by the file test". A file that no test accepts, such as one not yet
// written, gets the default kind, and so does a nonzero id that no kind has.
std::shared_ptr<IStorageFile> TStorageFileManager::CreateStorage(const QString& Uri, int32_t TypeId)
{
    QString key = TypeId != 0 ? KeyOfType(TypeId) : KeyOfFile(Uri);
    if (key.isEmpty())
        key = KeyOfType(FDefaultTyp);
    if (key.isEmpty())
        throw Exception(QStringLiteral("存储服务未找到!"));
    auto stg = GlobalContainer()->ResolveAs<IStorageFile>(key);
    if (!stg)
        throw Exception(QStringLiteral("存储服务未找到!"));
    return stg;
}

std::shared_ptr<IStorageFile> TStorageFileManager::OpenFile(const QString& Uri, int32_t Mode, int32_t TypeId)
{
    if (Uri.isEmpty())
        throw Exception(QStringLiteral("未指定路径."));
    if (IsHttpUri(Uri)) {
        // One shared object per remote path, opened for writing whatever was asked.
        auto stg = GetCacheItem(Uri);
        if (!stg) {
            // An http path's kind is settled here once; later calls get the cached object and
            // their TypeId has no effect.
            stg = CreateStorage(Uri, TypeId);
            AddCacheItem(stg);
        }
        // The cached object may have been closed by an earlier user; it is then opened again
        // instead of being replaced.
        if (!stg->GetActive())
            stg->Open(Uri, stgModeReadWrite);
        return stg;
    }
    // A local file gets an object of its own on each call, as the kinds are registered transient.
    auto stg = CreateStorage(Uri, TypeId);
    stg->Open(Uri, Mode);
    return stg;
}

// ---- TDocStorageManager

KV_CLASS_IMPL(TDocStorageManager, TObject) { DefineInterface<TDocStorageManager, IDocStorageManager>(ci); }

TDocStorageManager::TDocStorageManager() : TDocStorageManager(2) {}

TDocStorageManager::TDocStorageManager(int32_t DefaultType)
    : FDefaultTyp(DefaultType), FServerList(kindsOf(IDocumentStorage::InterfaceInfo()))
{
}

// The same choice as TStorageFileManager::CreateStorage, made in one loop: with a nonzero TypeId
// the file tests are not run, and without a match the default type is looked up. Nothing is cached
// or opened here; the caller opens the result.
std::shared_ptr<IDocumentStorage> TDocStorageManager::CreateDocumentStorage(const QString& Uri, int32_t TypeId)
{
    QString key;
    for (const auto& item : FServerList)
        if (TypeId != 0 ? item.TypId == TypeId : accepts(item, Uri)) {
            key = item.Key;
            break;
        }
    if (key.isEmpty())
        for (const auto& item : FServerList)
            if (item.TypId == FDefaultTyp) {
                key = item.Key;
                break;
            }
    if (key.isEmpty())
        throw Exception(QStringLiteral("存储服务未找到!"));
    auto stg = GlobalContainer()->ResolveAs<IDocumentStorage>(key);
    if (!stg)
        throw Exception(QStringLiteral("存储服务未找到!"));
    return stg;
}

int32_t TDocStorageManager::GetStorageType(const QString& Uri)
{
    for (const auto& item : FServerList)
        if (accepts(item, Uri))
            return item.TypId;
    return -1;
}

void RegisterStorageServices()
{
    static std::once_flag once;
    // If a registration throws, call_once leaves the flag unset and the next call runs the whole
    // list again.
    std::call_once(once, [] {
        auto& c = GlobalContainer();
        c->AddComponent(QStringLiteral("ZipStorageFile"), IStorageFile::InterfaceInfo(),
                        TZipStorageFile::StaticClass(), lsTransient);
        c->AddComponent(QStringLiteral("StructStorageFile"), IStorageFile::InterfaceInfo(),
                        TStorageFile::StaticClass(), lsTransient);
        // Working copies of projects are ZIP storage files.
        c->AddComponent(QStringLiteral("DocumentStorageFile"), IDocumentStorage::InterfaceInfo(),
                        TDocumentStorageFile::StaticClass(), lsTransient,
                        std::vector<TValue>{TValue::From<int32_t>(2)});
        // The managers are singletons so that users of the container share one http cache; the
        // storage kinds above are transient because each object stands for one open file.
        c->AddComponent(QStringLiteral("StorageFileManager"), IStorageFileManager::InterfaceInfo(),
                        TStorageFileManager::StaticClass(), lsSingleton);
        c->AddComponent(QStringLiteral("DocStorageManager"), IDocStorageManager::InterfaceInfo(),
                        TDocStorageManager::StaticClass(), lsSingleton);
    });
}
