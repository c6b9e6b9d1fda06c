// Storage files: one file on disk holding named streams (its elements), and
// the document storage that keeps a project and its documents in one. The
// document model reaches the implementations through the service container
// only ("StorageFileManager", "DocStorageManager").
#pragma once

#include "ClassManager.h"  // EFilerError
#include "Classes.h"
#include "InterfaceBase.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TDoc;
class TAllDoc;

// Reserved element names begin with this character, which no file name carries.
inline const QString StgReservedPrefix = QString(QChar(5));
inline const QString StgIndexElement = StgReservedPrefix + QStringLiteral("QZ_IndexFile");
inline const QString StgDefaultDocument = StgReservedPrefix + QStringLiteral("QZ_DefaultDocument");
inline const QString StgSummaryElement = StgReservedPrefix + QStringLiteral("QZ_SummerInfo");

// Open modes of files and elements.
constexpr int32_t stgModeRead = 0;
constexpr int32_t stgModeReadWrite = 2;
constexpr int32_t stgModeCreate = 4;

// The summary element's record: twelve texts, two numbers, two raw blocks,
// and the 8-bit copies of texts 3, 1 and 6 that a read brings back unscrambled.
struct TStorageSummary {
    QString Text[12];
    double Value[2] = {0, 0};
    QByteArray Block6;   // 6 bytes
    QByteArray Block16;  // 16 bytes
    QByteArray Copy[3];
};

// The interface leaves out the three reserved operations, which nothing calls.
class IStorageFile : public virtual IInterface {
    KV_INTERFACE(IStorageFile, IInterface, "{950C4829-8B32-4289-81DE-BE8C6BCC4119}")
public:
    virtual int32_t GetTypeId() = 0;
    // Closes a previously open file first.
    virtual bool Open(const QString& Uri, int32_t Mode) = 0;
    // Writes a writable file back; always true.
    virtual bool Close() = 0;
    // The caller owns the stream; freeing it is what stores a written element.
    virtual std::unique_ptr<TStream> OpenStream(const QString& Name, int32_t Mode) = 0;
    virtual std::unique_ptr<TStream> CreateStream(const QString& Name) = 0;
    virtual bool DeleteElement(const QString& Name) = 0;
    // ASCII letters compared without case.
    virtual bool ElementExists(const QString& Name) = 0;
    virtual void RenameElement(const QString& OldName, const QString& NewName) = 0;
    virtual void EnumElements(QStringList& Strings) = 0;
    virtual void CopyElementsTo(IStorageFile* Dest) = 0;
    virtual void CopyToFile(const QString& FileName) = 0;
    virtual void Commit() = 0;
    // The summary element; "不能在关闭的文档上操作" on a closed file.
    virtual void WriteSummary(const TStorageSummary& Summary) = 0;
    // Texts 7 to 10 and 11, 12 stay empty when the stream ends before them.
    virtual void ReadSummary(TStorageSummary& Summary) = 0;
    virtual QString GetUri() = 0;
    virtual bool GetActive() = 0;
};

class IStorageFileManager : public virtual IInterface {
    KV_INTERFACE(IStorageFileManager, IInterface, "{559E66A5-D728-4726-A60D-C2A42435C61F}")
public:
    // TypeId 0 chooses the kind by the file's content.
    virtual std::shared_ptr<IStorageFile> OpenFile(const QString& Uri, int32_t Mode, int32_t TypeId) = 0;
    // -1 when no kind accepts the file.
    virtual int32_t GetFileType(const QString& Uri) = 0;
};

class IDocumentStorage;
// Answers 0 to accept a saved copy; Msg tells why not.
using TVerifyDocStorage = std::function<int32_t(IDocumentStorage* Storage, QString& Msg)>;

class IDocumentStorage : public virtual IStorageFile {
    KV_INTERFACE(IDocumentStorage, IStorageFile, "{B1537D52-7665-44D4-A9AB-36D388FA64B8}")
public:
    virtual bool AttachStorageFile(const std::shared_ptr<IStorageFile>& StorageFile) = 0;
    // The element of the document's id: int32 document type, then the document.
    virtual void LoadDocument(TDoc* Doc) = 0;
    virtual void SaveDocument(TDoc* Doc) = 0;
    virtual bool DeleteDocument(TDoc* Doc) = 0;
    virtual void LoadAllDoc(TAllDoc* AllDoc) = 0;
    virtual void SaveAllDoc(TAllDoc* AllDoc) = 0;
    // With the template header "VERU100", Name, int32 project type.
    virtual void LoadAllDocEx(TAllDoc* AllDoc, QString& Name) = 0;
    virtual void SaveAllDocEx(TAllDoc* AllDoc, const QString& Name) = 0;
    virtual void SetUri(const QString& Uri) = 0;
    // 0 saved, -1 failed (Msg the error), other values Verify's refusal.
    virtual int32_t SaveToFile(QString& Msg, const TVerifyDocStorage& Verify) = 0;
    virtual int32_t SaveToFileAs(const QString& Uri, QString& Msg, const TVerifyDocStorage& Verify) = 0;
};

class IDocStorageManager : public virtual IInterface {
    KV_INTERFACE(IDocStorageManager, IInterface, "{747FB22F-A8AB-4A33-8A5C-B17E20D83524}")
public:
    // A new, closed document storage; raises "存储服务未找到!" when no kind fits.
    virtual std::shared_ptr<IDocumentStorage> CreateDocumentStorage(const QString& Uri, int32_t TypeId) = 0;
    virtual int32_t GetStorageType(const QString& Uri) = 0;
};

// Element name of a project document: code 5 + "MainDoc" + 8 upper-case hex digits.
QString IdToFileName(int32_t ID);

// "http://" or "https://", letters without case.
bool IsHttpUri(const QString& Uri);
// Through the registered storage-file manager; raise "存储服务未找到!" without one.
bool IsStorageFileUri(const QString& Uri);
int32_t GetStorageFileType(const QString& Uri);
std::shared_ptr<IStorageFile> OpenStgFile(const QString& Uri, int32_t Mode, int32_t TypeId);

// One element of a storage file seen as a stream; keeps the file open.
class TStorageStream : public TStream {
public:
    // The default document element.
    TStorageStream(const QString& StgFileName, int32_t Mode);
    TStorageStream(const QString& StgFileName, const QString& StreamFile, int32_t Mode);
    ~TStorageStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const QString& Name() const { return FName; }
    const QString& StgFileName() const { return FStgFileName; }
    const std::shared_ptr<IStorageFile>& StorageFile() const { return FStorageFile; }

private:
    void OpenElement(int32_t Mode);

    std::unique_ptr<TStream> FStream;
    std::shared_ptr<IStorageFile> FStorageFile;
    QString FStgFileName;
    QString FName;
};

// The first two bytes of the file are "PK".
bool IsZipFile(const QString& FileName);
// The OLE compound-file signature D0 CF 11 E0 A1 B1 1A E1.
bool IsCompoundFile(const QString& FileName);
bool IsStorageFileName(const QString& FileName);
// The default document of a storage file, otherwise the file itself.
std::unique_ptr<TStream> OpenFileStream(const QString& FileName, unsigned Mode);

// The program's file-stream opener; project and document loaders open their files through it.
using TFileStreamOpener = std::function<std::unique_ptr<TStream>(const QString& FileName, unsigned Mode)>;
TFileStreamOpener& FileStreamOpener();

// Opening a project's document storage through the registered manager.
std::shared_ptr<IDocumentStorage> CreateDocumentStorage(const QString& Path, int32_t TypeId);
std::shared_ptr<IDocumentStorage> OpenDocumentStorage(const QString& Path, int32_t Mode, int32_t TypeId);
