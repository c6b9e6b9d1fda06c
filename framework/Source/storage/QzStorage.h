// Storage files on OLE compound files (structured storage): every element is
// a stream directly under the root storage. Carried by our own compound-file
// library (CompoundFile.h); access flags keep the structured-storage values.
#pragma once

#include "CompoundFile.h"
#include "StorageFileBase.h"

// Structured-storage access flags.
constexpr uint32_t stgmRead = 0x00;
constexpr uint32_t stgmReadWrite = 0x02;
constexpr uint32_t stgmShareExclusive = 0x10;
constexpr uint32_t stgmShareDenyWrite = 0x20;
constexpr uint32_t stgmCreate = 0x1000;

// One stream of a compound file; writes reach the file with the next Commit
// of the storage file. Valid while the storage file is open.
class TOleStreamEx : public TStream {
public:
    TOleStreamEx(std::shared_ptr<TCfbEntry> Stream, bool Writable);
    int64_t Read(void* buffer, int64_t count) override;
    // "Can't write in readonly mode." on a stream opened for reading.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return FStream->Data.size(); }

private:
    std::shared_ptr<TCfbEntry> FStream;
    bool FWritable;
    int64_t FPosition = 0;
};

// A thin wrapper of the structured-storage calls on a root storage; the
// Boolean answers are true on success, LastError tells why not.
class TStructuredStorage {
public:
    QString LastError;
    std::unique_ptr<TCompoundFile> StorageFile;

    static bool IsStorageFile(const QString& FileName);
    bool CreateStorageFile(const QString& FileName, uint32_t Flags);
    bool OpenStorageFile(const QString& FileName, uint32_t Flags);
    void CloseStorage() { StorageFile.reset(); }
    bool Active() const { return StorageFile && StorageFile->Active(); }
    // Null when the stream is missing, a storage, or not writable as asked.
    std::shared_ptr<TCfbEntry> OpenStream(const QString& Name, uint32_t Flags);
    // Creates the stream when it is missing.
    std::shared_ptr<TCfbEntry> OpenCreateStream(const QString& Name, uint32_t Flags);
    bool DestroyElement(const QString& Name);
    // Nothing for empty or equal names; raises for a missing or taken name.
    void RenameElement(const QString& OldName, const QString& NewName);
    void EnumElements(QStringList* Strings);
};

class TStorageFile : public TStorageFileBase, public TNumberedDocs {
    KV_CLASS(TStorageFile)
public:
    TStorageFile() = default;
    ~TStorageFile() override;

    static int32_t TypeId() { return 1; }
    static bool IsStorageFile(const QString& FileName) { return IsCompoundFile(FileName); }

    int32_t GetTypeId() override { return TypeId(); }
    // A missing file opened read-only is not created: "Can't Open StorageFile ".
    bool Open(const QString& FileName, int32_t Mode) override;
    bool Close() override;
    std::unique_ptr<TStream> OpenStream(const QString& Name, int32_t Mode) override;
    // Keeps an existing element and empties it.
    std::unique_ptr<TStream> CreateStream(const QString& Name) override;
    std::unique_ptr<TStream> OpenCreateStream(const QString& Name, int32_t Mode);
    bool DeleteElement(const QString& Name) override;
    void RenameElement(const QString& OldName, const QString& NewName) override;
    // Leaves the list untouched on a closed file.
    void EnumElements(QStringList& Strings) override;
    // The file as it is now: index changes not yet committed are not in it.
    void CopyToFile(const QString& FileName) override;
    void Commit() override;
    QString GetUri() override { return FFileName; }
    bool GetActive() override { return FStorage.Active(); }

    bool ReadToStream(const QString& Name, TStream& Stream);
    bool SaveFromStream(const QString& Name, TStream& Stream);
    std::unique_ptr<TStream> OpenStreamId(uint32_t ID, int32_t Mode) { return OpenStream(IdName(ID), Mode); }
    std::unique_ptr<TStream> CreateStreamId(uint32_t ID) { return CreateStream(IdName(ID)); }

    const QString& StorageFileName() const { return FFileName; }
    bool ReadOnly() const { return FReadOnly; }

protected:
    bool DocsActive() override { return GetActive(); }
    std::unique_ptr<TStream> DocCreate(const QString& Name) override { return CreateStream(Name); }
    std::unique_ptr<TStream> DocRead(const QString& Name) override { return OpenStream(Name, 16); }
    bool DocDelete(const QString& Name) override { return DeleteElement(Name); }

private:
    std::unique_ptr<TStream> StreamOf(const QString& Name, int32_t Mode, bool Create);
    void CheckActive();
    void WriteIndex();

    QString FFileName;
    TStructuredStorage FStorage;
    bool FReadOnly = true;
};
