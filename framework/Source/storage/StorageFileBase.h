// What every storage kind shares: the base class with the operations written
// once for all kinds (element lookup, copying, the summary element), and the
// numbered-document index that the compound-file and ZIP kinds keep.
#pragma once

#include "StorageDef.h"

#include <exception>
#include <vector>

// A storage file released without an explicit Close or Commit whose writing
// fails there: the failure reaches the user through the prompt service, as a
// failed save does (a destructor cannot raise it).
void ReportReleaseError(const QString& FileName, const std::exception& E);

class TStorageFileBase : public TObject, public virtual IStorageFile {
    KV_CLASS(TStorageFileBase)
public:
    bool ElementExists(const QString& Name) override;
    // Both files open ("不能在关闭文件上操作" otherwise); commits the target.
    void CopyElementsTo(IStorageFile* Dest) override;
    void WriteSummary(const TStorageSummary& Summary) override;
    void ReadSummary(TStorageSummary& Summary) override;
    virtual bool CanCopyElement(const QString& Name) { (void)Name; return true; }

protected:
    // Stream gets the whole element; the element gets the whole Stream.
    bool ReadElementTo(const QString& Name, int32_t Mode, TStream& Stream);
    bool SaveElementFrom(const QString& Name, TStream& Stream);
};

// Element names compared with ASCII letters folded.
bool SameElementName(const QString& a, const QString& b);

// An entry of the numbered-document index.
struct TIndexRec {
    uint32_t FID = 0;
    QString FName;
    QString FMemo;
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
};

// Documents stored by id (element code 5 + "File" + 8 hex digits) with the
// index element; the kinds supply the element access.
class TNumberedDocs {
public:
    virtual ~TNumberedDocs() = default;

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
    // "不正确文件ID: " for an absent id that is 0 or not below the largest.
    bool SaveFromFile(uint32_t ID, const QString& FileName);
    // The archive or compound file never keeps dead space worth packing.
    void Pack() {}
    const std::vector<TIndexRec>& IndexList() const { return FIndexList; }
    bool Compressed() const { return FCompressed; }
    // Takes the index from the index element, as after a copy of all elements into this file.
    void ReloadIndex();
    void SetCompressed(bool Value) { FCompressed = Value; }

protected:
    virtual bool DocsActive() = 0;
    virtual std::unique_ptr<TStream> DocCreate(const QString& Name) = 0;
    virtual std::unique_ptr<TStream> DocRead(const QString& Name) = 0;
    virtual bool DocDelete(const QString& Name) = 0;

    // Replaces the list by the stream's index; an unreadable one leaves it empty.
    void LoadIndex(TStream& s);
    void SaveIndex(TStream& s) const;
    TIndexRec* FindRec(uint32_t ID);

    bool FCompressed = false;
    bool FEncode = false;
    int32_t FVersion = 0;
    std::vector<TIndexRec> FIndexList;
};
