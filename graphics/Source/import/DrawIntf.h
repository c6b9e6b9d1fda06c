// What the program knows about one drawing beyond its entities: fingerprint,
// source, texts, main view box and the titled model areas (sheet regions)
// with their outlines and attached data; and the drawing cache interface
// that stores them.
#pragma once

#include "BasicFigureFunction.h"
#include "DataList.h"

#include <QStringList>
#include <memory>

class TPoly;
class TDocument;

// One attached data item: a packet of any registered class and the caller's type code.
class TAddAttribRec : public TDataPacket {
    KV_CLASS(TAddAttribRec)
public:
    TAddAttribRec();
    ~TAddAttribRec() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TDataPacket* Data() const { return FData.get(); }
    // Frees the held packet and keeps a copy of v (nil stays nil).
    void SetData(TDataPacket* v);

    int32_t DataType = 0;

private:
    std::unique_ptr<TDataPacket> FData;
};

class TAddAttribList : public TNorDataList {
    KV_CLASS(TAddAttribList)
public:
    TAddAttribList();
    TAddAttribRec* Items(int Index) const { return static_cast<TAddAttribRec*>(GetItems(Index)); }
    // The first record of that type; nil when none.
    TAddAttribRec* GetAttribByType(int32_t typ) const;
    // That record, or a new one of the type, gets a copy of data.
    void AddAttrib(int32_t typ, TDataPacket* data);
};

class TModelArea : public TDataPacket {
    KV_CLASS(TModelArea)
public:
    static constexpr int32_t WriteVersion = 1001;

    TModelArea();
    ~TModelArea() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TPoly* Area() const { return FArea.get(); }
    TAddAttribList* Attribs() const { return FAttribs.get(); }

    // Bits of the packet's status word.
    bool Selected() const { return GetStatusSet(0); }
    void SetSelected(bool v) { SetStatusSet(0, v); }
    bool DisDisplay() const { return GetStatusSet(1); }
    void SetDisDisplay(bool v) { SetStatusSet(1, v); }
    bool NeedRefreshLock() const { return GetStatusSet(2); }
    void SetNeedRefreshLock(bool v) { SetStatusSet(2, v); }

    QString Title;
    int32_t Color = 0;
    bool Locked = false;
    TARect Range;
    QString Memo;

private:
    std::unique_ptr<TPoly> FArea;
    std::unique_ptr<TAddAttribList> FAttribs;
};

class TModelAreaList : public TNorDataList {
    KV_CLASS(TModelAreaList)
public:
    // Overlaps up to this many square drawing units do not make two areas one.
    static constexpr double MinOverlapArea = 100;

    TModelAreaList();
    TModelArea* Items(int Index) const { return static_cast<TModelArea*>(GetItems(Index)); }

    // Unless force, nil (nothing added) when FindArea finds one; else a new
    // area with a copy of Poly, appended.
    TModelArea* AddArea(TPoly* Poly, bool force, bool igLock);
    // The first area overlapping Poly by more than MinOverlapArea.
    TModelArea* FindArea(TPoly* Poly, bool igLock) const;
    // The first area holding the point, boundary within 1.0 included.
    TModelArea* FindAreaPoint(double x, double y, bool igLock) const;
    // The smallest area holding the point, locked ones included; the earlier on a tie.
    TModelArea* FindAreaPointSource(double x, double y) const;
    // The first area whose GUID text is Id; nil when none.
    TModelArea* FindById(const QString& Id) const;
};

class TDrawAttrib : public TDataPacket {
    KV_CLASS(TDrawAttrib)
public:
    static constexpr int32_t WriteVersion = 1001;

    TDrawAttrib();
    ~TDrawAttrib() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TModelAreaList* Areas() const { return FAreas.get(); }

    QString Fingerprint;
    QString Text;
    QString Url;
    TARect ViewRange;
    // What reading the drawing found, for whoever shows it from a package or
    // record rather than from the file: why only a part was read (empty: read
    // whole), and the external references not found where it was read. Kept
    // in the XML form and in a package, not in the binary record (whose
    // layout is fixed).
    QString ReadNote;
    QStringList MissingReferences;

private:
    std::unique_ptr<TModelAreaList> FAreas;
};

// The drawing cache: documents and attribute records of drawing files kept
// on disk under the files' fingerprints, with PNG previews and an index.
class IOrgDrawCache : public virtual IInterface {
    KV_INTERFACE(IOrgDrawCache, IInterface, "{97FA5DDE-7534-4E20-9A07-3E842E50F57F}")
public:
    virtual bool LoadFile(const QString& FileName, TDocument* Doc, TDrawAttrib* Attrib, bool MakeCache) = 0;
    virtual bool LoadAttrib(const QString& FileName, TDrawAttrib* Attrib) = 0;
    virtual QString GetFingerprint(const QString& FileName) = 0;
    virtual bool LoadCacheDoc(const QString& Id, TDocument* Doc) = 0;
    virtual bool LoadCacheAttrib(const QString& Id, TDrawAttrib* Attrib) = 0;
    virtual void CacheFile(const QString& FileName) = 0;
    virtual void CacheFolder(const QString& Folder) = 0;
    virtual void IgnoreFile(const QString& FileName) = 0;
    virtual void GetCacheFolders(QStringList& List) = 0;
    virtual bool IsCached(const QString& FileName) = 0;
    virtual void ClearCache(const QString& FileName) = 0;
    virtual QString GetResFileName(const QString& Name, const QString& Kind) = 0;
    virtual bool ResExists(const QString& Name, const QString& Kind) = 0;
    // The caller owns the stream; nil when the preview is missing.
    virtual TStream* OpenRes(const QString& Name, const QString& Kind) = 0;
    virtual void SaveRes(const QString& Name, const QString& Kind, TStream& Source) = 0;
    virtual QString GetDocFileName(const QString& Id) = 0;
    virtual QString GetAttribFileName(const QString& Id) = 0;
    virtual void BuildCache(const QString& FileName, const QString& Id, TDocument* Doc) = 0;
    virtual bool SaveAttrib(const QString& FileName, const QString& Id, TDocument* Doc, TDrawAttrib* Attrib) = 0;
    virtual QString GetCachePath() = 0;
    virtual void FillAttrib(const QString& Id, TDocument* Doc, TDrawAttrib* Attrib, bool MakePreview) = 0;
};
