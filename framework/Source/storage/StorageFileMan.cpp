#include "StorageFileMan.h"

#include "ClassManager.h"
#include "DocStorageFile.h"
#include "WindsorContainer.h"
#include "ZipStorage.h"

#include <QFileInfo>
#include <mutex>

namespace {
// The kinds this library provides, by class: type id and file test.
TStorageFileItem describe(const TServiceItem& s)
{
    TStorageFileItem item;
    item.Key = s.Key;
    item.Implement = s.Implement;
    if (s.Implement && s.Implement->InheritsFrom(TZipFile::StaticClass())) {
        item.TypId = TZipFile::TypeId();
        item.Filter = TZipFile::IsStorageFile;
    } else if (s.Implement && s.Implement->InheritsFrom(TDocumentStorageFile::StaticClass())) {
        item.TypId = TDocumentStorageFile::TypeId();
        item.Filter = TDocumentStorageFile::IsStorageFile;
    }
    return item;
}

std::vector<TStorageFileItem> kindsOf(const TInterfaceInfo* service)
{
    std::vector<TStorageFileItem> list;
    for (const TServiceItem& s : GlobalContainer()->GetServiceList(service))
        list.push_back(describe(s));
    return list;
}

bool accepts(const TStorageFileItem& item, const QString& uri)
{
    return item.Filter && item.Implement && item.Filter(uri);
}
}  // namespace

// ---- TStorageFileManager

KV_CLASS_IMPL(TStorageFileManager, TObject) { DefineInterface<TStorageFileManager, IStorageFileManager>(ci); }

TStorageFileManager::TStorageFileManager() : FServerList(kindsOf(IStorageFile::InterfaceInfo())) {}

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

int32_t TStorageFileManager::GetFileType(const QString& Uri)
{
    for (const auto& item : FServerList)
        if (accepts(item, Uri))
            return item.TypId;
    // Compound files are known but have no kind here; OpenFile says so.
    if (IsCompoundFile(Uri))
        return 1;
    return -1;
}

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
    // An OLE compound file would be opened by the ZIP kind and fail obscurely, or
    // be replaced by an archive in a writing mode: refuse it plainly.
    if ((TypeId == 0 || TypeId == 1) && KeyOfType(1).isEmpty() && IsCompoundFile(Uri))
        throw EFilerError(QStringLiteral("不支持复合文档存储文件: ") + Uri);
    auto stg = CreateStorage(Uri, TypeId);
    stg->Open(Uri, Mode);
    return stg;
}

// ---- TDocStorageManager

KV_CLASS_IMPL(TDocStorageManager, TObject) { DefineInterface<TDocStorageManager, IDocStorageManager>(ci); }

TDocStorageManager::TDocStorageManager() : FServerList(kindsOf(IDocumentStorage::InterfaceInfo())) {}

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
    std::call_once(once, [] {
        auto& c = GlobalContainer();
        c->AddComponent(QStringLiteral("ZipStorageFile"), IStorageFile::InterfaceInfo(),
                        TZipStorageFile::StaticClass(), lsTransient);
        c->AddComponent(QStringLiteral("DocumentStorageFile"), IDocumentStorage::InterfaceInfo(),
                        TDocumentStorageFile::StaticClass(), lsTransient);
        c->AddComponent(QStringLiteral("StorageFileManager"), IStorageFileManager::InterfaceInfo(),
                        TStorageFileManager::StaticClass(), lsSingleton);
        c->AddComponent(QStringLiteral("DocStorageManager"), IDocStorageManager::InterfaceInfo(),
                        TDocStorageManager::StaticClass(), lsSingleton);
    });
}
