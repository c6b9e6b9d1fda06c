// The managers that choose a storage kind for a path, and the registration
// of the storage kinds in the service container.
#pragma once

#include "StorageDef.h"

#include <functional>
#include <vector>

// One known kind: its key in the container, type id and file test.
struct TStorageFileItem {
    QString Key;
    const TClassInfo* Implement = nullptr;
    int32_t TypId = 0;
    std::function<bool(const QString&)> Filter;
};

class TStorageFileManager : public TObject, public virtual IStorageFileManager {
    KV_CLASS(TStorageFileManager)
public:
    TStorageFileManager();
    // Raises "未指定路径." for an empty path; compound files are refused.
    std::shared_ptr<IStorageFile> OpenFile(const QString& Uri, int32_t Mode, int32_t TypeId) override;
    int32_t GetFileType(const QString& Uri) override;

private:
    QString KeyOfType(int32_t TypeId) const;
    QString KeyOfFile(const QString& Uri) const;
    std::shared_ptr<IStorageFile> CreateStorage(const QString& Uri, int32_t TypeId);

    int32_t FDefaultTyp = 2;
    std::vector<TStorageFileItem> FServerList;
};

class TDocStorageManager : public TObject, public virtual IDocStorageManager {
    KV_CLASS(TDocStorageManager)
public:
    TDocStorageManager();
    std::shared_ptr<IDocumentStorage> CreateDocumentStorage(const QString& Uri, int32_t TypeId) override;
    int32_t GetStorageType(const QString& Uri) override;

private:
    int32_t FDefaultTyp = 2;
    std::vector<TStorageFileItem> FServerList;
};

// Registers "StorageFileManager", "ZipStorageFile", "DocumentStorageFile" and
// "DocStorageManager"; runs once.
void RegisterStorageServices();
