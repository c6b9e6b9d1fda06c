// Memo stores: data kept outside a record, addressed by the record's GUID and
// an index. The storage store keeps every memo in an element of its own; the
// memory store keeps texts and records in its index and objects in elements.
#pragma once

#include "DataList.h"
#include "DataPacket.h"
#include "MemoManager.h"
#include "StorageDef.h"
#include "StreamUtils.h"

#include <memory>
#include <vector>

inline const QString MemoManIndexName = StgReservedPrefix + QStringLiteral("QZ_DefaultMemoManIndex");
inline const QString AttribManIndexName = StgReservedPrefix + QStringLiteral("QZ_DefaultAttribManIndex");
inline const QString ModifyManIndexName = StgReservedPrefix + QStringLiteral("QZ_DefaultModifyManIndex");

// 22 characters from the GUID, "_", the index in decimal.
QString MemoStreamName(const GUID& owner, int32_t index);
// The GUID's bytes as four signed little-endian int32, first difference decides.
int CompareMemoOwner(const GUID& a, const GUID& b);

// The memo index of one owner: index, format and (optionally) the content, in parallel.
class TMemoIndexsRec : public TDataPacket {
    KV_CLASS(TMemoIndexsRec)
public:
    TMemoIndexsRec();
    ~TMemoIndexsRec() override;

    // Takes item (may be nil). An existing index takes the format and the item.
    void AddIndex(int32_t index, int32_t format, TDataPacket* item);
    // Position of the index, -1 when absent.
    int FindIndex(int32_t index, int32_t& format) const;
    int FindIndex(int32_t index, int32_t& format, TDataPacket*& item) const;
    void DelIndex(int32_t index);
    int GetCount() const { return static_cast<int>(FIndexs.size()); }
    int32_t IndexAt(int i) const { return FIndexs[static_cast<size_t>(i)]; }
    int32_t FormatAt(int i) const { return FFormats[static_cast<size_t>(i)]; }
    TDataPacket* ItemAt(int i) const { return FDataList[static_cast<size_t>(i)].get(); }

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

private:
    TIntArray FIndexs;
    TIntArray FFormats;
    std::vector<std::unique_ptr<TDataPacket>> FDataList;
};

// The text holder of the memory store and a general memo record.
class TStdMemoField : public TDataPacket {
    KV_CLASS(TStdMemoField)
public:
    TStdMemoField();
    ~TStdMemoField() override;

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    int32_t FIVal1 = 0;
    int32_t FIVal2 = 0;
    QString FMemo;
    // nullptr when there is no list; items may be nil.
    std::unique_ptr<std::vector<std::unique_ptr<TDataPacket>>> FItems;
};

// Packed object: int32 class id (0: nil, nothing follows), int32 byte count, zlib bytes at level 1.
void WritePackedObject(TStream& stream, TObject* object);
// nullptr for class id 0; the caller owns the object.
TObject* ReadPackedObject(TStream& stream);

// What both stores share: the owner list and the element-held memos.
class TMemoManagerBase : public IMemoManager {
public:
    TMemoManagerBase(std::shared_ptr<IStorageFile> storage, const QString& indexName);
    ~TMemoManagerBase() override;

    // A failed read is logged, the damaged index element kept under the
    // index name + ".BAK", and SaveIndex refuses to overwrite it.
    int32_t LoadIndex() override;
    int32_t SaveIndex() override;
    int32_t ClearAll() override;
    int32_t DeleteMemo(const GUID& owner, int32_t index) override;
    int32_t WriteObject(const GUID& owner, int32_t index, int32_t format, TObject* object) override;
    int32_t ReadObject(const GUID& owner, int32_t index, int32_t& format, TObject*& object) override;
    int32_t GetFormat(const GUID& owner, int32_t index, int32_t& format) override;
    bool HasMemos(const GUID& owner) override;
    int32_t ListByFormat(int32_t format, TDataList* list) override;
    int32_t DeleteAll(const GUID& owner) override;
    int32_t ExportMemos(const GUID& owner, TStream& stream) override;
    int32_t ImportMemos(const GUID& owner, TStream& stream) override;
    void ExportAll(TStream& stream) override;
    void ImportAll(TStream& stream) override;

    bool IndexLoadFailed() const { return FIndexLoadFailed; }
    const QString& IndexName() const { return FIndexName; }
    TNorDataList& Owners() { return FList; }
    // Position of the owner's index in the sorted list, -1 when absent.
    int FindOwner(const GUID& owner) const;

protected:
    TMemoIndexsRec* Owner(const GUID& owner) const;
    TMemoIndexsRec* OwnerForWrite(const GUID& owner);
    // After an entry was removed: drops an owner left without entries.
    void DropIfEmpty(TMemoIndexsRec* rec);
    void SortOwners();
    QByteArray ReadElement(const QString& name);
    void WriteElement(const QString& name, const QByteArray& bytes);
    void CopyElement(const GUID& target, const GUID& source, int32_t index);
    void ExportStreams(TMemoIndexsRec* rec, TStream& stream);
    void ImportStreams(const GUID& owner, TMemoIndexsRec* rec, TStream& stream);

    std::shared_ptr<IStorageFile> FStorage;
    QString FIndexName;
    TNorDataList FList;
    bool FIndexLoadFailed = false;
};

class TStorageMemoManager : public TMemoManagerBase {
public:
    explicit TStorageMemoManager(std::shared_ptr<IStorageFile> storage);
    int32_t WriteText(const GUID& owner, int32_t index, int32_t format, const QString& text) override;
    int32_t ReadText(const GUID& owner, int32_t index, int32_t& format, QString& text) override;
    int32_t WritePacket(const GUID& owner, int32_t index, int32_t format, TDataPacket* record) override;
    int32_t ReadPacket(const GUID& owner, int32_t index, int32_t& format, TDataPacket* record) override;
    int32_t CopyMemos(const GUID& target, const GUID& source) override;
};

class TMemoryMemoManager : public TMemoManagerBase {
public:
    TMemoryMemoManager(std::shared_ptr<IStorageFile> storage, const QString& indexStreamName);
    int32_t WriteText(const GUID& owner, int32_t index, int32_t format, const QString& text) override;
    int32_t ReadText(const GUID& owner, int32_t index, int32_t& format, QString& text) override;
    int32_t WritePacket(const GUID& owner, int32_t index, int32_t format, TDataPacket* record) override;
    int32_t ReadPacket(const GUID& owner, int32_t index, int32_t& format, TDataPacket* record) override;
    int32_t CopyMemos(const GUID& target, const GUID& source) override;
};

// The three stores of one project; a missing store is skipped.
class TMemoManagerBuffer : public IMemoManagerBuffer {
public:
    TMemoManagerBuffer(IMemoManager* memo, IMemoManager* attrib, IMemoManager* modify);
    void ExportMemos(const GUID& owner, TStream& stream) override;
    void ImportMemos(const GUID& owner, TStream& stream) override;
    void ExportAll(TStream& stream) override;
    void ImportAll(TStream& stream) override;

    IMemoManager* Memo() const { return FMemo; }
    IMemoManager* Attrib() const { return FAttrib; }
    IMemoManager* Modify() const { return FModify; }

protected:
    IMemoManager* FMemo;
    IMemoManager* FAttrib;
    IMemoManager* FModify;
};

// A buffer on a temporary storage file of its own, for the object clipboard.
// The file is created exclusively in the temporary folder and deleted at the end.
class TMemoManagerCliper : public TMemoManagerBuffer {
public:
    TMemoManagerCliper();
    ~TMemoManagerCliper() override;
    const QString& FileName() const { return FFileName; }
    const std::shared_ptr<IStorageFile>& Storage() const { return FStorage; }

private:
    QString FFileName;
    std::shared_ptr<IStorageFile> FStorage;
    std::shared_ptr<IMemoManager> FOwnMemo, FOwnAttrib, FOwnModify;
};
