// The managers that choose a storage kind for a path, and the registration
// of the storage kinds in the service container.
#pragma once

#include "StorageDef.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

// One known kind: its key in the container, type id and file test.
struct TStorageFileItem {
    QString Key;
    const TClassInfo* Implement = nullptr;
    int32_t TypId = 0;
    std::function<bool(const QString&)> Filter;
};

// A cached storage file and the clock time until which it stays.
template <class T>
struct TCacheItem {
    std::shared_ptr<T> Value;
    int64_t ValidTime = 0;
};

class TStorageFileManager : public TObject, public virtual IStorageFileManager {
    KV_CLASS(TStorageFileManager)
public:
    // Cached http(s) storage files live this long after their last lookup.
    static constexpr int64_t CacheLifetime = 300000;
    static constexpr int SweepInterval = 60000;
    // Milliseconds of a monotonic clock.
    using TClock = std::function<int64_t()>;

    TStorageFileManager();
    explicit TStorageFileManager(int32_t DefaultType);
    ~TStorageFileManager() override;
    // Raises "未指定路径." for an empty path.
    std::shared_ptr<IStorageFile> OpenFile(const QString& Uri, int32_t Mode, int32_t TypeId) override;
    int32_t GetFileType(const QString& Uri) override;

    // For tests: another clock, and the timer's work run at once.
    void SetClock(TClock Clock) { FClock = std::move(Clock); }
    void OnTimer();
    size_t CacheCount();

private:
    QString KeyOfType(int32_t TypeId) const;
    QString KeyOfFile(const QString& Uri) const;
    std::shared_ptr<IStorageFile> CreateStorage(const QString& Uri, int32_t TypeId);
    std::shared_ptr<IStorageFile> GetCacheItem(const QString& Uri);
    void AddCacheItem(const std::shared_ptr<IStorageFile>& File);
    void Sweep();

    int32_t FDefaultTyp = 2;
    std::vector<TStorageFileItem> FServerList;
    std::unique_ptr<QTimer> FTimer;
    bool FInTimer = false;
    std::recursive_mutex FCacheLock;
    std::vector<TCacheItem<IStorageFile>> FCache;
    TClock FClock;
};

class TDocStorageManager : public TObject, public virtual IDocStorageManager {
    KV_CLASS(TDocStorageManager)
public:
    TDocStorageManager();
    explicit TDocStorageManager(int32_t DefaultType);
    std::shared_ptr<IDocumentStorage> CreateDocumentStorage(const QString& Uri, int32_t TypeId) override;
    int32_t GetStorageType(const QString& Uri) override;

private:
    int32_t FDefaultTyp = 2;
    std::vector<TStorageFileItem> FServerList;
};

// Registers "ZipStorageFile", "StructStorageFile", "DocumentStorageFile",
// "StorageFileManager" and "DocStorageManager"; runs once.
void RegisterStorageServices();
