// TOrgDrawCacheDb: the drawing cache service ("OrgDrawCacheFile", one per
// process). A drawing file becomes a document and an attribute record, kept
// under the MD5 fingerprint of its bytes as a zlib-packed document file
// (".Qzcd"), a plain attribute file (".Qzca") and PNG previews under
// "Cache/", with one index row per fingerprint. Several viewers may share
// one cache folder: every file is written whole to a temporary file and
// renamed, and a damaged file is deleted and built again.
#pragma once

#include "DrawCacheDb.h"
#include "DrawIntf.h"
#include "Document.h"

#include <map>
#include <memory>
#include <mutex>

class TOrgDrawCacheDb : public TObject, public IOrgDrawCache {
    KV_CLASS(TOrgDrawCacheDb)
public:
    static constexpr const char* AreaImgKind = "Res_AreaImg";

    // Chooses the root ("DwgCacheDir" of the machine registry, else
    // "QzDwgViewer/" on the drive) and opens its index; raises
    // EAssertionFailed when no drive has room.
    TOrgDrawCacheDb();
    ~TOrgDrawCacheDb() override;

    bool LoadFile(const QString& FileName, TDocument* Doc, TDrawAttrib* Attrib, bool MakeCache) override;
    bool LoadAttrib(const QString& FileName, TDrawAttrib* Attrib) override;
    QString GetFingerprint(const QString& FileName) override;
    bool LoadCacheDoc(const QString& Id, TDocument* Doc) override;
    bool LoadCacheAttrib(const QString& Id, TDrawAttrib* Attrib) override;
    void CacheFile(const QString& FileName) override;
    void CacheFolder(const QString& Folder) override;
    void IgnoreFile(const QString& FileName) override;
    void GetCacheFolders(QStringList& List) override;
    bool IsCached(const QString& FileName) override;
    void ClearCache(const QString& FileName) override;
    QString GetResFileName(const QString& Name, const QString& Kind) override;
    bool ResExists(const QString& Name, const QString& Kind) override;
    TStream* OpenRes(const QString& Name, const QString& Kind) override;
    void SaveRes(const QString& Name, const QString& Kind, TStream& Source) override;
    QString GetDocFileName(const QString& Id) override;
    QString GetAttribFileName(const QString& Id) override;
    void BuildCache(const QString& FileName, const QString& Id, TDocument* Doc) override;
    bool SaveAttrib(const QString& FileName, const QString& Id, TDocument* Doc, TDrawAttrib* Attrib) override;
    QString GetCachePath() override;
    void FillAttrib(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib, bool MakePreview) override;

    IDrawCacheIndexDb* Index() const { return FIndex.get(); }
    // The most bytes a cached document may inflate to ("DrawCache" "MaxDocMB", 2048).
    int64_t MaxDocBytes() const { return FMaxDocBytes; }
    void SetMaxDocBytes(int64_t v) { FMaxDocBytes = v; }

    // The memo key of a file: its name upper-cased (ASCII), size and modification time.
    static QString MemoKeyOf(const QString& FileName);
    // 32 hexadecimal digits, as every fingerprint is.
    static bool IsFingerprint(const QString& text);

protected:
    // The drawing converter to use; the registered one by default.
    virtual std::shared_ptr<ICADConverter> GetConverter();

    bool LoadDwg(const QString& FileName, TDocument* Doc, bool loadTZ);
    void IdentifyAreas(TDocument* Doc, TDrawAttrib* Attrib);
    void MakePreviews(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib);
    void MakePreview(const QString& Name, TDocument* Doc, const TARect& box, int scale);
    void SaveCacheFiles(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib);
    void SaveIndexRecord(const QString& FileName, const QString& Id, bool Ignore);

    QString FPath;
    std::unique_ptr<IDrawCacheIndexDb> FIndex;
    int32_t FPic_Width = 200;
    int32_t FPic_Height = 150;
    std::map<QString, QString> FFigurePrintCache;
    int64_t FMaxDocBytes = 0;
    // The viewer calls in from its load thread and its main thread.
    std::recursive_mutex FLock;
};

// Registers the service under "OrgDrawCacheFile" (singleton) once.
void RegisterOrgDrawCache();
