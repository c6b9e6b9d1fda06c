// The document storage: a project in the default-document element and each
// document in an element named by its id, kept in a storage file of the
// manager's choice. This kind works on the project file itself: Commit and
// SaveToFile make the changes durable there.
#pragma once

#include "StorageDef.h"

class TDocumentStorageFile : public TObject, public virtual IDocumentStorage {
    KV_CLASS(TDocumentStorageFile)
public:
    TDocumentStorageFile() = default;
    ~TDocumentStorageFile() override;

    static int32_t TypeId() { return 3; }
    static bool IsStorageFile(const QString& Uri) { return !IsHttpUri(Uri); }

    int32_t GetTypeId() override { return TypeId(); }
    // Mode 0 on a missing file raises "文件 %s 不存在!".
    bool Open(const QString& Uri, int32_t Mode) override;
    bool Close() override;
    std::unique_ptr<TStream> OpenStream(const QString& Name, int32_t Mode) override;
    std::unique_ptr<TStream> CreateStream(const QString& Name) override;
    bool DeleteElement(const QString& Name) override;
    bool ElementExists(const QString& Name) override;
    void RenameElement(const QString& OldName, const QString& NewName) override;
    void EnumElements(QStringList& Strings) override;
    void CopyElementsTo(IStorageFile* Dest) override;
    void CopyToFile(const QString& FileName) override;
    void Commit() override;
    QString GetUri() override { return FFileName; }
    bool GetActive() override { return FStorageFile && FStorageFile->GetActive(); }

    bool AttachStorageFile(const std::shared_ptr<IStorageFile>& StorageFile) override;
    void LoadDocument(TDoc* Doc) override;
    void SaveDocument(TDoc* Doc) override;
    bool DeleteDocument(TDoc* Doc) override;
    void LoadAllDoc(TAllDoc* AllDoc) override;
    void SaveAllDoc(TAllDoc* AllDoc) override;
    void LoadAllDocEx(TAllDoc* AllDoc, QString& Name) override;
    void SaveAllDocEx(TAllDoc* AllDoc, const QString& Name) override;
    // "只读模式不能改变Uri." when read-only.
    void SetUri(const QString& Uri) override;
    int32_t SaveToFile(QString& Msg, const TVerifyDocStorage& Verify) override;
    int32_t SaveToFileAs(const QString& Uri, QString& Msg, const TVerifyDocStorage& Verify) override;

    const std::shared_ptr<IStorageFile>& StorageFile() const { return FStorageFile; }
    bool ReadOnly() const { return FReadOnly; }

private:
    IStorageFile& Stg();

    std::shared_ptr<IStorageFile> FStorageFile;
    QString FFileName;
    bool FReadOnly = false;
};
