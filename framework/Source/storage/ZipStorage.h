// Storage files on ZIP archives: every element is one entry, written with
// Deflate, its name in the ANSI code page without the UTF-8 flag, looked up
// with ASCII letters compared without case. Changes reach the file on Commit
// and Close, written to a temporary file that is renamed over the archive
// (ZipWriter; libzip reads the archive and writes what that writer leaves).
#pragma once

#include "StorageFileBase.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct zip;

// The archive shared by a storage file and its open element streams.
struct TZipArchive {
    std::recursive_mutex Lock;
    zip* Za = nullptr;
    QString FileName;
    bool ReadOnly = true;
    // Entries written since the last commit, by folded raw name: libzip cannot read them back.
    std::map<QByteArray, QByteArray> Pending;
    // A failure of an element stream that stored itself on destruction; the
    // next Commit or Close raises it.
    QString StoreError;
    // Entry index by folded raw name; rebuilt after any change of the entries.
    std::map<QByteArray, int64_t> Names;
    bool NamesValid = false;

    // Index of the entry ignoring ASCII case; -1 when none.
    int64_t Locate(const QByteArray& rawName);
    // Raises EFilerError once the entry passes maxBytes (-1: no bound).
    QByteArray ReadEntry(const QByteArray& rawName, int64_t maxBytes = -1);
    void StoreEntry(const QByteArray& rawName, const QByteArray& data);
    void DeleteEntry(const QByteArray& rawName);
    // Entries of the file when it was opened; the others were added since.
    int64_t OrigCount = 0;

    // Writes the archive (temporary file, then rename) and opens it again.
    void Flush();
    void Reopen(int flags);
    // Writes the archive and drops the archive object.
    void WriteOut();
    void CloseArchive();
    // Raises a kept store failure once.
    void RaiseStoreError();
};

// One element held in memory; stored into the archive when committed or freed.
class TBufferStream : public TMemoryStream {
public:
    TBufferStream(const std::shared_ptr<TZipArchive>& Owner, const QString& FileName, int32_t Mode);
    ~TBufferStream() override;
    int64_t Write(const void* buffer, int64_t count) override;
    void Commit();
    bool Changed() const { return FChanged; }
    void SetChanged(bool v) { FChanged = v; }

private:
    bool FChanged = false;
    bool FReadOnly = true;
    std::shared_ptr<TZipArchive> FZip;
    QString FFileName;
};

class TZipFile : public TStorageFileBase {
    KV_CLASS(TZipFile)
public:
    TZipFile();
    ~TZipFile() override;

    static int32_t TypeId() { return 2; }
    static bool IsStorageFile(const QString& FileName) { return IsZipFile(FileName); }

    int32_t GetTypeId() override { return TypeId(); }
    bool Open(const QString& Uri, int32_t Mode) override;
    bool Close() override;
    std::unique_ptr<TStream> OpenStream(const QString& Name, int32_t Mode) override;
    std::unique_ptr<TStream> CreateStream(const QString& Name) override;
    bool DeleteElement(const QString& Name) override;
    // By the archive's name table instead of a listing.
    bool ElementExists(const QString& Name) override;
    void RenameElement(const QString& OldName, const QString& NewName) override;
    void EnumElements(QStringList& Strings) override;
    void CopyToFile(const QString& FileName) override;
    void Commit() override;
    QString GetUri() override { return FFileName; }
    bool GetActive() override { return FZip != nullptr; }

    std::unique_ptr<TBufferStream> OpenCreateStream(const QString& Name, int32_t Mode);
    bool ReadToStream(const QString& Name, TStream& Stream);
    bool SaveFromStream(const QString& Name, TStream& Stream);
    bool FileExists(const QString& Name);
    // The element's bytes, read no further than MaxBytes (beyond them it
    // raises EFilerError); empty when there is no such element.
    QByteArray ReadElementBytes(const QString& Name, int64_t MaxBytes);
    // The size the archive states for an element (a damaged one may lie); -1 when absent.
    int64_t StatedElementSize(const QString& Name);
    bool ReadOnly() const { return FReadOnly; }

protected:
    virtual void AfterOpen() {}
    virtual void BeforeClose() {}
    void CheckActive();

    QString FFileName;
    bool FReadOnly = true;
    std::shared_ptr<TZipArchive> FZip;
};

// A ZIP storage file with the numbered-document index.
class TZipStorageFile : public TZipFile, public TNumberedDocs {
    KV_CLASS(TZipStorageFile)
public:
    // Closes here: the index is written while this part of the object still exists.
    ~TZipStorageFile() override;
    void Commit() override;

protected:
    void AfterOpen() override;
    void BeforeClose() override;
    bool DocsActive() override { return GetActive(); }
    std::unique_ptr<TStream> DocCreate(const QString& Name) override { return CreateStream(Name); }
    std::unique_ptr<TStream> DocRead(const QString& Name) override { return OpenStream(Name, stgModeRead); }
    bool DocDelete(const QString& Name) override { return DeleteElement(Name); }

private:
    void WriteIndex();
};
