// Storage files on ZIP archives: every element is one entry, written with
// Deflate, its name in the ANSI code page without the UTF-8 flag, looked up
// with ASCII letters compared without case. Changes reach the file on Commit
// and Close, written to a temporary file that is renamed over the archive.
#pragma once

#include "StorageDef.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct zip;

// What every kind shares.
class TStorageFileBase : public TObject, public virtual IStorageFile {
    KV_CLASS(TStorageFileBase)
public:
    bool ElementExists(const QString& Name) override;
    // Both files open ("不能在关闭文件上操作" otherwise); commits the target.
    void CopyElementsTo(IStorageFile* Dest) override;
    virtual bool CanCopyElement(const QString& Name) { (void)Name; return true; }
};

// Element names compared with ASCII letters folded.
bool SameElementName(const QString& a, const QString& b);

// The archive shared by a storage file and its open element streams.
struct TZipArchive {
    std::recursive_mutex Lock;
    zip* Za = nullptr;
    QString FileName;
    bool ReadOnly = true;
    // Entries written since the last commit, by folded raw name: libzip cannot read them back.
    std::map<QByteArray, QByteArray> Pending;

    // Index of the entry ignoring ASCII case; -1 when none.
    int64_t Locate(const QByteArray& rawName);
    QByteArray ReadEntry(const QByteArray& rawName);
    void StoreEntry(const QByteArray& rawName, const QByteArray& data);
    void DeleteEntry(const QByteArray& rawName);
    // Writes the archive (temporary file, then rename) and opens it again.
    void Flush();
    void CloseArchive();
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
    bool ReadOnly() const { return FReadOnly; }

protected:
    virtual void AfterOpen() {}
    virtual void BeforeClose() {}
    void CheckActive();

    QString FFileName;
    bool FReadOnly = true;
    std::shared_ptr<TZipArchive> FZip;
};

// An entry of the numbered-document index.
struct TIndexRec {
    uint32_t FID = 0;
    QString FName;
    QString FMemo;
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
};

// A ZIP storage file with the numbered-document index.
class TZipStorageFile : public TZipFile {
    KV_CLASS(TZipStorageFile)
public:
    // Closes here: the index is written while this part of the object still exists.
    ~TZipStorageFile() override;
    void Commit() override;

    static QString IdName(uint32_t ID);
    int32_t NewDoc();
    int32_t NewDocEx(const QString& Name, const QString& Memo);
    bool SetDocAttr(uint32_t ID, const QString& Name, const QString& Memo);
    bool DeleteDoc(uint32_t ID);
    int32_t AppendStream(TStream& Stream);
    int32_t AppendFile(const QString& FileName);
    bool SaveFromStreamID(uint32_t ID, TStream& Stream);
    bool ReadToStreamID(uint32_t ID, TStream& Stream);
    bool ReadToFile(uint32_t ID, const QString& FileName);
    bool SaveFromFile(uint32_t ID, const QString& FileName);
    const std::vector<TIndexRec>& IndexList() const { return FIndexList; }

protected:
    void AfterOpen() override;
    void BeforeClose() override;

private:
    void WriteIndex();
    TIndexRec* FindRec(uint32_t ID);

    bool FCompressed = false;
    bool FEncode = false;
    int32_t FVersion = 0;
    std::vector<TIndexRec> FIndexList;
};
