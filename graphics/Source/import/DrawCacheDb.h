// The index of the drawing cache: one SQLite row per cached drawing (its
// fingerprint, the path it was cached under last, size and time then, a
// status word whose bit 0 marks an ignored file, optionally its attributes),
// and a key/value table. A fresh folder gets the tables and the rows of the
// old text index "DrawCache.index".
#pragma once

#include "DrawIntf.h"
#include "SysUtils.h"

#include <QString>
#include <memory>
#include <vector>

struct sqlite3;

KORVANE_EXCEPTION(ESQLiteException, Exception)

// The record exchanged with the index (Nimbra's file record of the same
// name lives in its own program).
class TFileInfo : public TDataPacket {
    KV_CLASS(TFileInfo)
public:
    TFileInfo();
    ~TFileInfo() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TDrawAttrib* DrawAttrib() const { return FDrawAttrib.get(); }
    bool Ignore() const { return GetStatusSet(0); }
    void SetIgnore(bool v) { SetStatusSet(0, v); }

    QString FileId;
    QString FileName;
    int32_t Size = 0;
    TDateTime LastModify = 0;
    int32_t State = 0;

private:
    std::unique_ptr<TDrawAttrib> FDrawAttrib;
};

class TFileInfoList : public TNorDataList {
    KV_CLASS(TFileInfoList)
public:
    TFileInfoList();
    TFileInfo* Items(int Index) const { return static_cast<TFileInfo*>(GetItems(Index)); }
};

class IDrawCacheIndexDb {
public:
    virtual ~IDrawCacheIndexDb() = default;
    virtual bool Open(const QString& Path) = 0;
    virtual void Close() = 0;
    virtual QString GetUserEnv(const QString& Key) = 0;
    virtual void SetUserEnv(const QString& Key, const QString& Value) = 0;
    // The caller owns the record; nil when none.
    virtual TFileInfo* FindByFileId(const QString& FileId, bool WithAttrib) = 0;
    virtual TFileInfo* FindByFileName(const QString& FileName, bool WithAttrib) = 0;
    virtual int ListByPath(const QString& Path, TFileInfoList* List) = 0;
    virtual bool SaveFileInfo(TFileInfo* Info) = 0;
    virtual bool UpdateAttrib(const QString& FileId, TDataPacket* Attrib) = 0;
    virtual void DeleteFileInfo(const QString& FileId) = 0;
};

class TDrawCacheIndexDb : public IDrawCacheIndexDb {
public:
    static constexpr int BusyTimeoutMs = 30000;
    static const char* const IndexName;  // "DrawCache.index"

    TDrawCacheIndexDb();
    explicit TDrawCacheIndexDb(const QString& Path);
    ~TDrawCacheIndexDb() override;
    TDrawCacheIndexDb(const TDrawCacheIndexDb&) = delete;
    TDrawCacheIndexDb& operator=(const TDrawCacheIndexDb&) = delete;

    bool Open(const QString& Path) override;
    void Close() override;
    QString GetUserEnv(const QString& Key) override;
    void SetUserEnv(const QString& Key, const QString& Value) override;
    TFileInfo* FindByFileId(const QString& FileId, bool WithAttrib) override;
    TFileInfo* FindByFileName(const QString& FileName, bool WithAttrib) override;
    int ListByPath(const QString& Path, TFileInfoList* List) override;
    bool SaveFileInfo(TFileInfo* Info) override;
    bool UpdateAttrib(const QString& FileId, TDataPacket* Attrib) override;
    void DeleteFileInfo(const QString& FileId) override;

    QString Path() const { return FPath; }
    QString DbFile() const { return FDbFile; }
    // Lines of the old index that were skipped in the last import.
    int SkippedOldLines() const { return FSkippedOldLines; }

    // One line of the old index; false when it does not fit.
    static bool ParseOldIndexLine(const QString& line, TFileInfo& info);

private:
    class TQuery;
    void Exec(const char* sql);
    void CheckDb() const;
    TFileInfo* FindOne(const char* sql, const char* param, const QString& value, bool WithAttrib);
    void ImportOldIndex();
    template <class F>
    void InTransaction(F f);

    QString FPath;
    QString FDbFile;
    sqlite3* FDb = nullptr;
    int FSkippedOldLines = 0;
};
