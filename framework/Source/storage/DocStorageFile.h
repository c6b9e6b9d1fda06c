// The document storage: a project in the default-document element and each
// document in an element named by its id, kept in a storage file of the
// manager's choice. The base works on the given file itself; the registered
// kind works on a copy in the temporary folder and writes it back with
// SaveToFile, keeping rotated backups of the project file.
#pragma once

#include "StorageDef.h"

class TSysIniBase;

class TDocumentStorageFileBase : public TObject, public virtual IDocumentStorage {
    KV_CLASS(TDocumentStorageFileBase)
public:
    TDocumentStorageFileBase() = default;
    ~TDocumentStorageFileBase() override;

    int32_t GetTypeId() override { return 0; }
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
    void WriteSummary(const TStorageSummary& Summary) override;
    void ReadSummary(TStorageSummary& Summary) override;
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
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }
    // code 5 + "MainDoc" + 8 upper-case hex digits.
    static QString IdToFileName(int32_t ID) { return ::IdToFileName(ID); }

protected:
    // The path of the storage file to open for the project path.
    virtual QString MapFileName(const QString& Uri, int32_t Mode);
    IStorageFile& Stg();

    std::shared_ptr<IStorageFile> FStorageFile;
    QString FFileName;
    bool FReadOnly = false;
};

// Works on a copy in the temporary folder; SaveToFile checks the new state in
// a copy beside the project ("~tmp~"), backs the project up into the folder
// "BACKUPDIR" (section "SYSTEM") rotating "MaxbackupFileCnt" copies (section
// "System", default 3), and renames the checked copy over the project, which
// therefore always exists whole. SaveToFile answers -1 with a message about
// the backup folder when that folder cannot be made, although the project
// was saved (its backup is then beside it): callers show the message.
class TDocumentStorageFile : public TDocumentStorageFileBase {
    KV_CLASS(TDocumentStorageFile)
public:
    TDocumentStorageFile() = default;
    // The kind of working copies: 0 copies the project as it is.
    explicit TDocumentStorageFile(int32_t DefaultType) : FDefaultType(DefaultType) {}
    ~TDocumentStorageFile() override;

    static int32_t TypeId() { return 3; }
    static bool IsStorageFile(const QString& Uri) { return !IsHttpUri(Uri); }

    int32_t GetTypeId() override { return TypeId(); }
    // Deletes the working copy: changes not saved are lost.
    bool Close() override;
    int32_t SaveToFile(QString& Msg, const TVerifyDocStorage& Verify) override;

    const QString& TmpFileName() const { return FTmpFileName; }
    int32_t DefaultType() const { return FDefaultType; }

protected:
    QString MapFileName(const QString& Uri, int32_t Mode) override;

private:
    QString FTmpFileName;
    int32_t FDefaultType = 0;
};

// The settings the document storage reads ("BACKUPDIR", "MaxbackupFileCnt");
// the program's ini file unless a test sets another.
TSysIniBase*& DocStorageSettings();
