/*
 * Keeps memos (texts, packets and whole objects) under an owner GUID and an integer index, each
 * with a format number. FList holds one TMemoIndexsRec per owner, sorted by CompareMemoOwner,
 * because FindOwner searches it by halves. A null item in a record means that the content lies in
 * a storage element named by MemoStreamName; otherwise the item itself is the content and reaches
 * the storage with SaveIndex. TStorageMemoManager puts everything into elements,
 * TMemoryMemoManager only objects. LoadIndex comes before use and SaveIndex after changes; the
 * buffer and the cliper run up to three managers together.
 */
#include "MemoMan.h"

#include "AllDoc.h"
#include "ClassManager.h"
#include "Doc.h"
#include "LogUtils.h"
#include "MacroVariant.h"
#include "ObjManager.h"
#include "SysDir.h"
#include "XMLUtils.h"

#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

namespace {
const char kMemoAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()";

// Reads the i-th 32-bit part of the GUID, i from 0 to 3, as a signed number. The memcpy avoids
// alignment and aliasing trouble.
int32_t intAt(const GUID& g, int i)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&g) + 4 * i, 4);
    return v;
}

// Class id of an item, 0 for nil; a class without id cannot be written.
int32_t itemClassId(TDataPacket* item)
{
    if (!item)
        return 0;
    const int32_t id = ObjManager().GetClassID(item->ClassType());
    if (id == 0)
        throw Exception(QStringLiteral("类未注册:") + item->ClassName());
    return id;
}

TDataPacket* createItem(int32_t id)
{
    // The id comes from a stream, so both checks run before an instance exists: the class must be
    // registered and must descend from TDataPacket.
    const TClassInfo* cls = ObjManager().GetByID(id);
    if (!cls)
        throw Exception(QStringLiteral("类未注册：") + QString::number(id));
    if (!cls->InheritsFrom(TDataPacket::StaticClass()))
        throw Exception(cls->ClassName + QStringLiteral(" 类必须是TDataPacket"));
    return TDataPacket::CreatePacket(cls);
}

void writeItems(TStream& s, const std::vector<std::unique_ptr<TDataPacket>>* items)
{
    // Layout: the count, then for each item its class id and its body. A null item is a bare 0
    // without a body, so a list of null and X is written as 2, 0, id of X, body of X. A missing
    // list looks the same as an empty one.
    const int32_t n = items ? static_cast<int32_t>(items->size()) : 0;
    WriteStreamInteger(s, n);
    for (int32_t i = 0; i < n; ++i) {
        TDataPacket* item = (*items)[static_cast<size_t>(i)].get();
        WriteStreamInteger(s, itemClassId(item));
        if (item)
            item->SaveToStream(s);
    }
}

std::vector<std::unique_ptr<TDataPacket>> readItems(TStream& s)
{
    const int32_t n = ReadStreamCount(s, 4);
    std::vector<std::unique_ptr<TDataPacket>> items;
    items.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = ReadStreamInteger(s);
        std::unique_ptr<TDataPacket> item;
        if (id != 0) {
            // The item is owned before it loads, so an exception from a damaged body frees it
            // together with those already read.
            item.reset(createItem(id));
            item->LoadFromStream(s);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// A copy of a packet as a new instance of its own class; nullptr for nil.
TDataPacket* copyPacket(TDataPacket* p)
{
    if (!p)
        return nullptr;
    TDataPacket* c = TDataPacket::CreatePacket(p->ClassType());
    c->AssignFrom(p);
    return c;
}

// An unchecked cast. It relies on FList holding nothing but TMemoIndexsRec, as the constructor,
// OwnerForWrite and ImportMemos see to.
TMemoIndexsRec* asRec(TDataPacket* p) { return static_cast<TMemoIndexsRec*>(p); }
}  // namespace

// Spells the 16 GUID bytes as 22 characters and adds "_" and the index. Five groups of three bytes
// give four characters of 6 bits each: bytes 01 02 03 become "AQID". The last byte gives its low
// half first, then its high half, so 2F becomes "PC". Names may differ in letter case alone.
// Stored memos are found by this name, so a change to the alphabet or the order would lose them.
QString MemoStreamName(const GUID& owner, int32_t index)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&owner);
    QString s;
    s.reserve(32);
    for (int g = 0; g < 5; ++g) {
        const uint32_t v = (uint32_t(b[3 * g]) << 16) | (uint32_t(b[3 * g + 1]) << 8) | b[3 * g + 2];
        s += QLatin1Char(kMemoAlphabet[(v >> 18) & 63]);
        s += QLatin1Char(kMemoAlphabet[(v >> 12) & 63]);
        s += QLatin1Char(kMemoAlphabet[(v >> 6) & 63]);
        s += QLatin1Char(kMemoAlphabet[v & 63]);
    }
    s += QLatin1Char(kMemoAlphabet[b[15] & 15]);
    s += QLatin1Char(kMemoAlphabet[b[15] >> 4]);
    return s + QLatin1Char('_') + QString::number(index);
}

// The first differing 32-bit part decides, compared as signed, so a part FFFFFFFF (-1) sorts
// before 5. SortOwners and FindOwner both depend on this order; two different orders would make
// the search miss owners.
int CompareMemoOwner(const GUID& a, const GUID& b)
{
    for (int i = 0; i < 4; ++i) {
        const int32_t x = intAt(a, i), y = intAt(b, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// ---- TMemoIndexsRec

KV_CLASS_IMPL(TMemoIndexsRec, TDataPacket) {}

// Records of version 1100 and later carry the item list after the indexes and formats.
TMemoIndexsRec::TMemoIndexsRec() { FVersion = 1100; }
TMemoIndexsRec::~TMemoIndexsRec() = default;

void TMemoIndexsRec::AddIndex(int32_t index, int32_t format, TDataPacket* item)
{
    // Takes ownership at once, so the item is freed if a later step throws. The three lists run in
    // parallel: one position describes one memo.
    std::unique_ptr<TDataPacket> owned(item);
    int32_t f;
    const int i = FindIndex(index, f);
    if (i >= 0) {
        FFormats[static_cast<size_t>(i)] = format;
        // Callers may pass the item that is already stored here, as TMemoryMemoManager does after
        // changing it in place. Then ownership is let go again, since the slot already has it and
        // a second owner would delete it twice.
        if (FDataList[static_cast<size_t>(i)].get() != item)
            FDataList[static_cast<size_t>(i)] = std::move(owned);
        else
            owned.release();
        return;
    }
    FIndexs.push_back(index);
    FFormats.push_back(format);
    FDataList.push_back(std::move(owned));
}

int TMemoIndexsRec::FindIndex(int32_t index, int32_t& format) const
{
    // A linear search that returns the first match. The format is left untouched when nothing is
    // found.
    for (size_t i = 0; i < FIndexs.size(); ++i)
        if (FIndexs[i] == index) {
            format = FFormats[i];
            return static_cast<int>(i);
        }
    return -1;
}

int TMemoIndexsRec::FindIndex(int32_t index, int32_t& format, TDataPacket*& item) const
{
    const int i = FindIndex(index, format);
    // A null item alone does not mean "missing": memos kept in elements have one too. Callers must
    // look at the returned position.
    item = i >= 0 ? FDataList[static_cast<size_t>(i)].get() : nullptr;
    return i;
}

void TMemoIndexsRec::DelIndex(int32_t index)
{
    int32_t f;
    const int i = FindIndex(index, f);
    if (i < 0)
        return;
    FIndexs.erase(FIndexs.begin() + i);
    FFormats.erase(FFormats.begin() + i);
    FDataList.erase(FDataList.begin() + i);
}

void TMemoIndexsRec::Clear()
{
    FIndexs.clear();
    FFormats.clear();
    FDataList.clear();
}

void TMemoIndexsRec::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamIntArray(s, FIndexs);
    WriteStreamIntArray(s, FFormats);
    if (FVersion >= 1100)
        writeItems(s, &FDataList);
}

void TMemoIndexsRec::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    Clear();
    ReadStreamIntArray(s, FIndexs);
    ReadStreamIntArray(s, FFormats);
    // The other methods use one position in all the lists, so lists of unequal length are refused.
    if (FIndexs.size() != FFormats.size())
        throw EReadError(QStringLiteral("错误的文件类型"));
    if (FLoadVersion >= 1100) {
        FDataList = readItems(s);
        if (FDataList.size() != FIndexs.size())
            throw EReadError(QStringLiteral("错误的文件类型"));
    } else {
        // Older records have no items; the null entries send readers to the storage elements.
        FDataList.resize(FIndexs.size());
    }
}

void TMemoIndexsRec::AssignFrom(TDataPacket* sou)
{
    // Items are copied, not shared, because each record owns its own. The test against this
    // matters: assigning a record to itself would clear the list before copying it.
    if (auto* src = dynamic_cast<TMemoIndexsRec*>(sou); src && src != this) {
        FIndexs = src->FIndexs;
        FFormats = src->FFormats;
        FDataList.clear();
        for (const auto& item : src->FDataList)
            FDataList.emplace_back(copyPacket(item.get()));
    }
    TDataPacket::AssignFrom(sou);
}

void TMemoIndexsRec::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLIntArray(node, QStringLiteral("Indexs"), FIndexs);
    WriteXMLIntArray(node, QStringLiteral("Formats"), FFormats);
}

void TMemoIndexsRec::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    ReadXMLIntArray(node, QStringLiteral("Indexs"), FIndexs);
    ReadXMLIntArray(node, QStringLiteral("Formats"), FFormats);
    // Brings the formats to the number of indexes: 3 indexes with 2 formats get 0 as the third.
    // Items are not part of the XML, so each entry starts out null.
    FFormats.resize(FIndexs.size());
    FDataList.clear();
    FDataList.resize(FIndexs.size());
}

// ---- TStdMemoField

KV_CLASS_IMPL(TStdMemoField, TDataPacket) {}

TStdMemoField::TStdMemoField() = default;
TStdMemoField::~TStdMemoField() = default;

void TStdMemoField::Clear()
{
    FIVal1 = 0;
    FIVal2 = 0;
    FMemo.clear();
    FItems.reset();
}

void TStdMemoField::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamInteger(s, FIVal1);
    WriteStreamInteger(s, FIVal2);
    WriteStreamString(s, FMemo);
    writeItems(s, FItems.get());
}

void TStdMemoField::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    FIVal1 = ReadStreamInteger(s);
    FIVal2 = ReadStreamInteger(s);
    FMemo = ReadStreamString(s);
    FItems.reset();
    auto items = readItems(s);
    // An empty list is kept as null, the same state that Clear leaves.
    if (!items.empty())
        FItems = std::make_unique<std::vector<std::unique_ptr<TDataPacket>>>(std::move(items));
}

void TStdMemoField::AssignFrom(TDataPacket* sou)
{
    if (auto* src = dynamic_cast<TStdMemoField*>(sou); src && src != this) {
        FIVal1 = src->FIVal1;
        FIVal2 = src->FIVal2;
        FMemo = src->FMemo;
        // A null list is copied as null; otherwise a full new list is built before it replaces the
        // old one.
        if (!src->FItems) {
            FItems.reset();
        } else {
            auto items = std::make_unique<std::vector<std::unique_ptr<TDataPacket>>>();
            for (const auto& item : *src->FItems)
                items->emplace_back(copyPacket(item.get()));
            FItems = std::move(items);
        }
    }
    TDataPacket::AssignFrom(sou);
}

void TStdMemoField::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    if (FIVal1 != 0)
        WriteXMLInteger(node, QStringLiteral("IVal1"), FIVal1);
    if (FIVal2 != 0)
        WriteXMLInteger(node, QStringLiteral("IVal2"), FIVal2);
    if (!FMemo.isEmpty())
        WriteXMLText(node, QStringLiteral("Memo"), FMemo);
}

void TStdMemoField::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FIVal1 = ReadXMLInteger(node, QStringLiteral("IVal1"));
    FIVal2 = ReadXMLInteger(node, QStringLiteral("IVal2"));
    FMemo = ReadXMLText(node, QStringLiteral("Memo"));
}

// ---- packed objects

void WritePackedObject(TStream& s, TObject* object)
{
    // Layout: class id, packed size, packed bytes; a null object is the id 0 alone.
    if (!object) {
        WriteStreamInteger(s, 0);
        return;
    }
    int32_t id = 0;
    TData* data = nullptr;
    if (auto* all = dynamic_cast<TAllDoc*>(object)) {
        id = all->TypeID();
        data = all;
    } else if (auto* doc = dynamic_cast<TDoc*>(object)) {
        id = doc->FDocType;
        data = doc;
    } else if (auto* table = dynamic_cast<TDataPageBase*>(object)) {
        id = table->TableType();
        data = table;
    } else {
        // Thrown before anything has been written, so the target stream gets no partial entry.
        throw Exception(QStringLiteral("未知的类型: ") + object->ClassName());
    }
    // The object goes to memory first because the packed size has to stand in front of the bytes.
    TMemoryStream plain;
    data->SaveToStream(plain);
    const QByteArray packed = ZPack(plain.ToBytes(), 1);
    WriteStreamInteger(s, id);
    WriteStreamInteger(s, static_cast<int32_t>(packed.size()));
    s.WriteBuffer(packed.constData(), packed.size());
}

// Reverses WritePackedObject. The result is null for a stored null and otherwise belongs to the
// caller; an id that yields no TData object raises an exception.
TObject* ReadPackedObject(TStream& s)
{
    const int32_t id = ReadStreamInteger(s);
    if (id == 0)
        return nullptr;
    const int32_t n = ReadStreamCount(s, 1);
    const QByteArray packed = s.ReadBytes(n);
    std::unique_ptr<TObject> obj(ObjManager().CreateObject(id));
    auto* data = dynamic_cast<TData*>(obj.get());
    if (!data)
        throw EInOutError(QStringLiteral("错误的文件类型"));
    const QByteArray plain = ZUnpack(packed);
    TBytesReadStream in(plain);
    data->LoadFromStream(in);
    return obj.release();
}

// ---- TMemoManagerBase

TMemoManagerBase::TMemoManagerBase(std::shared_ptr<IStorageFile> storage, const QString& indexName)
    : FStorage(std::move(storage)), FIndexName(indexName)
{
    // Makes the list create index records when it loads, which asRec depends on.
    FList.SetNewRecordClass(TMemoIndexsRec::StaticClass());
}

TMemoManagerBase::~TMemoManagerBase() = default;

// Narrows down to the last entry that is not above the owner, then tests it for equality. The
// probe is rounded up: with lower 0 and upper 1 it is 1. Rounded down it would be 0, "lower =
// probe" would change nothing and the loop would not end.
int TMemoManagerBase::FindOwner(const GUID& owner) const
{
    int lower = 0, upper = FList.Count() - 1;
    if (upper < 0)
        return -1;
    while (lower < upper) {
        const int probe = lower + (upper - lower + 1) / 2;
        if (CompareMemoOwner(owner, *FList.Items(probe)->PUniqID()) < 0)
            upper = probe - 1;
        else
            lower = probe;
    }
    return CompareMemoOwner(owner, *FList.Items(lower)->PUniqID()) == 0 ? lower : -1;
}

TMemoIndexsRec* TMemoManagerBase::Owner(const GUID& owner) const
{
    const int i = FindOwner(owner);
    return i >= 0 ? asRec(FList.Items(i)) : nullptr;
}

void TMemoManagerBase::SortOwners()
{
    FList.Sort([](TDataPacket* a, TDataPacket* b) { return CompareMemoOwner(*a->PUniqID(), *b->PUniqID()); });
}

TMemoIndexsRec* TMemoManagerBase::OwnerForWrite(const GUID& owner)
{
    if (TMemoIndexsRec* rec = Owner(owner))
        return rec;
    auto* rec = new TMemoIndexsRec();
    // The id must be set before sorting, because the comparison dereferences it. The new record is
    // still empty, so callers add an index right away. Sorting moves pointers, so rec stays valid.
    rec->SetUniqID(owner);
    FList.Add(rec);
    SortOwners();
    return rec;
}

void TMemoManagerBase::DropIfEmpty(TMemoIndexsRec* rec)
{
    // The record may be removed here, so callers must not touch rec afterwards.
    if (rec->GetCount() == 0)
        FList.Delete(FList.IndexOf(rec));
}

QByteArray TMemoManagerBase::ReadElement(const QString& name)
{
    auto s = FStorage->OpenStream(name, stgModeRead);
    s->SetPosition(0);
    return s->ReadBytes(s->Size());
}

void TMemoManagerBase::WriteElement(const QString& name, const QByteArray& bytes)
{
    auto s = FStorage->CreateStream(name);
    s->WriteBuffer(bytes.constData(), bytes.size());
}

// A missing or empty index is a normal start with no memos and answers 0. Damaged data answers -1,
// leaves the list empty and blocks SaveIndex until a later LoadIndex succeeds.
int32_t TMemoManagerBase::LoadIndex()
{
    FList.ClearItems();
    FIndexLoadFailed = false;
    if (!FStorage || !FStorage->ElementExists(FIndexName))
        return 0;
    // Declared outside the try so that the handler can still put the bytes aside.
    QByteArray bytes;
    try {
        bytes = ReadElement(FIndexName);
        if (bytes.isEmpty())
            return 0;
        TBytesReadStream in(bytes);
        FList.LoadFromStream(in);
        // A record without an id would make the comparison in SortOwners dereference null.
        for (int i = 0; i < FList.Count(); ++i)
            if (!FList.Items(i)->PUniqID())
                throw EReadError(QStringLiteral("错误的文件类型"));
        SortOwners();
        return 0;
    } catch (const std::exception& e) {
        // An empty index saved over this one would orphan every memo: keep
        // the bytes aside and refuse to overwrite until it is resolved.
        FList.ClearItems();
        FIndexLoadFailed = true;
        TLogUtils::Error(QString(), QStringLiteral("MemoManager LoadIndex"),
                         FIndexName.mid(1) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        try {
            // An existing .BAK is kept, so a second failed load does not replace the bytes saved
            // by the first.
            if (!bytes.isEmpty() && !FStorage->ElementExists(FIndexName + QStringLiteral(".BAK")))
                WriteElement(FIndexName + QStringLiteral(".BAK"), bytes);
        } catch (const std::exception&) {
            // A read-only storage keeps the damaged index where it is anyway.
        }
        return -1;
    }
}

int32_t TMemoManagerBase::SaveIndex()
{
    if (!FStorage)
        return 0;
    if (FIndexLoadFailed) {
        TLogUtils::Error(QString(), QStringLiteral("MemoManager SaveIndex"),
                         FIndexName.mid(1) + QStringLiteral(": 索引调入失败, 不覆盖"));
        return -1;
    }
    // The list is first written to memory; if that throws, the stored index has not been touched.
    TMemoryStream ms;
    FList.SaveToStream(ms);
    WriteElement(FIndexName, ms.ToBytes());
    return 0;
}

int32_t TMemoManagerBase::DeleteAll(const GUID& owner)
{
    const int i = FindOwner(owner);
    if (i < 0)
        return 0;
    TMemoIndexsRec* rec = asRec(FList.Items(i));
    // Only memos without an item have an element to delete. This has to happen before
    // FList.Delete, because the index numbers are in the record. An owner without memos counts as
    // success.
    for (int k = 0; k < rec->GetCount(); ++k)
        if (!rec->ItemAt(k))
            FStorage->DeleteElement(MemoStreamName(owner, rec->IndexAt(k)));
    FList.Delete(i);
    return 0;
}

int32_t TMemoManagerBase::ClearAll()
{
    // Works from the end of the list. The id passed on is a reference into the record being
    // removed, so DeleteAll must not use it after its FList.Delete.
    while (FList.Count() > 0)
        DeleteAll(*FList.Items(FList.Count() - 1)->PUniqID());
    return 0;
}

int32_t TMemoManagerBase::DeleteMemo(const GUID& owner, int32_t index)
{
    TMemoIndexsRec* rec = Owner(owner);
    int32_t f;
    TDataPacket* item;
    if (!rec || rec->FindIndex(index, f, item) < 0)
        return NotFound;
    // The storage store keeps everything in elements; the memory store
    // leaves the elements of its objects behind.
    if (!item && dynamic_cast<TStorageMemoManager*>(this))
        FStorage->DeleteElement(MemoStreamName(owner, index));
    rec->DelIndex(index);
    DropIfEmpty(rec);
    return 0;
}

int32_t TMemoManagerBase::WriteObject(const GUID& owner, int32_t index, int32_t format, TObject* object)
{
    TMemoryStream ms;
    // Packing comes before the index entry, so an object of an unknown kind throws without leaving
    // an entry behind. The null item passed next marks the content as stored in an element and
    // frees an item held there before.
    WritePackedObject(ms, object);
    OwnerForWrite(owner)->AddIndex(index, format, nullptr);
    WriteElement(MemoStreamName(owner, index), ms.ToBytes());
    return 0;
}

int32_t TMemoManagerBase::ReadObject(const GUID& owner, int32_t index, int32_t& format, TObject*& object)
{
    // A stored null object also comes back as null; the return code tells it from a missing memo.
    // A non-null object belongs to the caller.
    object = nullptr;
    TMemoIndexsRec* rec = Owner(owner);
    if (!rec || rec->FindIndex(index, format) < 0)
        return NotFound;
    const QByteArray bytes = ReadElement(MemoStreamName(owner, index));
    TBytesReadStream in(bytes);
    object = ReadPackedObject(in);
    return 0;
}

int32_t TMemoManagerBase::GetFormat(const GUID& owner, int32_t index, int32_t& format)
{
    TMemoIndexsRec* rec = Owner(owner);
    return rec && rec->FindIndex(index, format) >= 0 ? 0 : NotFound;
}

bool TMemoManagerBase::HasMemos(const GUID& owner)
{
    TMemoIndexsRec* rec = Owner(owner);
    return rec && rec->GetCount() > 0;
}

int32_t TMemoManagerBase::ListByFormat(int32_t format, TDataList* list)
{
    list->ClearItems();
    for (int i = 0; i < FList.Count(); ++i) {
        TMemoIndexsRec* rec = asRec(FList.Items(i));
        for (int k = 0; k < rec->GetCount(); ++k) {
            if (rec->FormatAt(k) != format)
                continue;
            // Each match becomes a new record with the owner as its unique id and the memo index
            // as its ID. The list must be able to create records: if AddNew gives null, the
            // listing ends there.
            TDataPacket* item = list->AddNew();
            if (!item)
                return 0;
            item->SetUniqID(*rec->PUniqID());
            item->SetID(rec->IndexAt(k));
        }
    }
    return 0;
}

void TMemoManagerBase::CopyElement(const GUID& target, const GUID& source, int32_t index)
{
    WriteElement(MemoStreamName(target, index), ReadElement(MemoStreamName(source, index)));
}

// Writes name, size and bytes for each memo that lives in an element, in the order of the record.
// Memos with an item are skipped, as they already travel inside the record.
void TMemoManagerBase::ExportStreams(TMemoIndexsRec* rec, TStream& s)
{
    for (int k = 0; k < rec->GetCount(); ++k) {
        if (rec->ItemAt(k))
            continue;
        const QString name = MemoStreamName(*rec->PUniqID(), rec->IndexAt(k));
        const QByteArray bytes = ReadElement(name);
        WriteStreamString(s, name);
        WriteStreamInteger(s, static_cast<int32_t>(bytes.size()));
        s.WriteBuffer(bytes.constData(), bytes.size());
    }
}

void TMemoManagerBase::ImportStreams(const GUID& owner, TMemoIndexsRec* rec, TStream& s)
{
    // The record must be loaded already, since its null items tell how many streams follow.
    for (int k = 0; k < rec->GetCount(); ++k) {
        if (rec->ItemAt(k))
            continue;
        // The exported name is read only to move past it. The new name is built from the receiving
        // owner, so memos can be imported under a different one.
        ReadStreamString(s);
        const int32_t n = ReadStreamCount(s, 1);
        WriteElement(MemoStreamName(owner, rec->IndexAt(k)), s.ReadBytes(n));
    }
}

int32_t TMemoManagerBase::ExportMemos(const GUID& owner, TStream& s)
{
    TMemoIndexsRec* rec = Owner(owner);
    if (!rec || rec->GetCount() == 0) {
        // The 0 is written even though nothing is found, so that ImportMemos has a flag to read
        // and data behind it stays in step.
        WriteStreamInteger(s, 0);
        return NotFound;
    }
    WriteStreamInteger(s, 1);
    rec->SaveToStream(s);
    ExportStreams(rec, s);
    return 0;
}

int32_t TMemoManagerBase::ImportMemos(const GUID& owner, TStream& s)
{
    // Import replaces: the owner's present memos go first, even when the stream then says there
    // are none.
    DeleteAll(owner);
    if (ReadStreamInteger(s) == 0)
        return 0;
    auto rec = std::make_unique<TMemoIndexsRec>();
    rec->LoadFromStream(s);
    // Overrides the id loaded from the stream, so the record belongs to the receiving owner.
    rec->SetUniqID(owner);
    // Needed after release(): from then on the list owns the record and r is the way to reach it.
    TMemoIndexsRec* r = rec.get();
    FList.Add(rec.release());
    SortOwners();
    ImportStreams(owner, r, s);
    return 0;
}

void TMemoManagerBase::ExportAll(TStream& s)
{
    FList.SaveToStream(s);
    for (int i = 0; i < FList.Count(); ++i)
        ExportStreams(asRec(FList.Items(i)), s);
}

void TMemoManagerBase::ImportAll(TStream& s)
{
    FList.LoadFromStream(s);
    for (int i = 0; i < FList.Count(); ++i)
        if (!FList.Items(i)->PUniqID())
            throw EReadError(QStringLiteral("错误的文件类型"));
    // ExportAll wrote the element streams in the order of its sorted list. Sorting before the loop
    // makes it meet the records in that same order.
    SortOwners();
    for (int i = 0; i < FList.Count(); ++i) {
        TMemoIndexsRec* rec = asRec(FList.Items(i));
        ImportStreams(*rec->PUniqID(), rec, s);
    }
}

// ---- TStorageMemoManager

TStorageMemoManager::TStorageMemoManager(std::shared_ptr<IStorageFile> storage)
    : TMemoManagerBase(std::move(storage), MemoManIndexName)
{
}

int32_t TStorageMemoManager::WriteText(const GUID& owner, int32_t index, int32_t format, const QString& text)
{
    // The content is serialised first, then the index entry is made and the element written, as in
    // WriteObject and WritePacket. The entry is only in memory until SaveIndex.
    TMemoryStream ms;
    WriteStreamString(ms, text);
    OwnerForWrite(owner)->AddIndex(index, format, nullptr);
    WriteElement(MemoStreamName(owner, index), ms.ToBytes());
    return 0;
}

int32_t TStorageMemoManager::ReadText(const GUID& owner, int32_t index, int32_t& format, QString& text)
{
    text.clear();
    TMemoIndexsRec* rec = Owner(owner);
    if (!rec || rec->FindIndex(index, format) < 0)
        return NotFound;
    const QByteArray bytes = ReadElement(MemoStreamName(owner, index));
    TBytesReadStream in(bytes);
    text = ReadStreamString(in);
    return 0;
}

int32_t TStorageMemoManager::WritePacket(const GUID& owner, int32_t index, int32_t format, TDataPacket* record)
{
    TMemoryStream ms;
    record->SaveToStream(ms);
    OwnerForWrite(owner)->AddIndex(index, format, nullptr);
    WriteElement(MemoStreamName(owner, index), ms.ToBytes());
    return 0;
}

int32_t TStorageMemoManager::ReadPacket(const GUID& owner, int32_t index, int32_t& format, TDataPacket* record)
{
    TMemoIndexsRec* rec = Owner(owner);
    if (!rec || rec->FindIndex(index, format) < 0)
        return NotFound;
    const QByteArray bytes = ReadElement(MemoStreamName(owner, index));
    TBytesReadStream in(bytes);
    // The element holds just the packet's body and no class id, so the caller must pass a record
    // of the class that was written.
    record->LoadFromStream(in);
    return 0;
}

int32_t TStorageMemoManager::CopyMemos(const GUID& target, const GUID& source)
{
    TMemoIndexsRec* src = Owner(source);
    if (!src)
        return NotFound;
    // Entries first: OwnerForWrite may re-sort the list but src stays valid.
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (int k = 0; k < src->GetCount(); ++k)
        entries.emplace_back(src->IndexAt(k), src->FormatAt(k));
    // Merges into the target: with memos 1 and 2 in the source and 2 and 3 in the target, the
    // target ends with 1, 2 and 3, and 2 comes from the source.
    for (auto [index, format] : entries) {
        OwnerForWrite(target)->AddIndex(index, format, nullptr);
        CopyElement(target, source, index);
    }
    return 0;
}

// ---- TMemoryMemoManager

TMemoryMemoManager::TMemoryMemoManager(std::shared_ptr<IStorageFile> storage, const QString& indexStreamName)
    : TMemoManagerBase(std::move(storage), indexStreamName)
{
}

int32_t TMemoryMemoManager::WriteText(const GUID& owner, int32_t index, int32_t format, const QString& text)
{
    TMemoIndexsRec* rec = OwnerForWrite(owner);
    int32_t f;
    TDataPacket* item = nullptr;
    rec->FindIndex(index, f, item);
    // An existing text field is changed in place, so its other values and items survive. An item
    // of another class, or none, is replaced by a new field when AddIndex stores it.
    auto* field = dynamic_cast<TStdMemoField*>(item);
    if (!field)
        field = new TStdMemoField();
    field->FMemo = text;
    rec->AddIndex(index, format, field);
    return 0;
}

int32_t TMemoryMemoManager::ReadText(const GUID& owner, int32_t index, int32_t& format, QString& text)
{
    text.clear();
    TMemoIndexsRec* rec = Owner(owner);
    TDataPacket* item = nullptr;
    if (!rec || rec->FindIndex(index, format, item) < 0)
        return NotFound;
    // A memo that holds something other than a text field still answers 0, with empty text.
    if (auto* field = dynamic_cast<TStdMemoField*>(item))
        text = field->FMemo;
    return 0;
}

int32_t TMemoryMemoManager::WritePacket(const GUID& owner, int32_t index, int32_t format, TDataPacket* record)
{
    TMemoIndexsRec* rec = OwnerForWrite(owner);
    int32_t f;
    TDataPacket* item = nullptr;
    rec->FindIndex(index, f, item);
    // The stored item is reused if its class is the record's or descends from it; otherwise a new
    // instance of the record's class takes its place. Either way the record is copied and stays
    // the caller's.
    if (item && item->InheritsFrom(record->ClassType())) {
        item->AssignFrom(record);
    } else {
        item = TDataPacket::CreatePacket(record->ClassType());
        item->AssignFrom(record);
    }
    rec->AddIndex(index, format, item);
    return 0;
}

int32_t TMemoryMemoManager::ReadPacket(const GUID& owner, int32_t index, int32_t& format, TDataPacket* record)
{
    TMemoIndexsRec* rec = Owner(owner);
    TDataPacket* item = nullptr;
    if (!rec || rec->FindIndex(index, format, item) < 0)
        return NotFound;
    if (item)
        record->AssignFrom(item);
    else
        record->Clear();
    return 0;
}

int32_t TMemoryMemoManager::CopyMemos(const GUID& target, const GUID& source)
{
    TMemoIndexsRec* src = Owner(source);
    if (!src)
        return NotFound;
    // All copies are made before the first write. If target and source are the same owner,
    // AddIndex frees the stored items while the loop runs, so reading them then would be too late.
    struct TEntry {
        int32_t Index, Format;
        std::unique_ptr<TDataPacket> Copy;
        // Remembers that there was no item and the element has to be copied as well.
        bool Stream;
    };
    std::vector<TEntry> entries;
    for (int k = 0; k < src->GetCount(); ++k) {
        TDataPacket* item = src->ItemAt(k);
        entries.push_back({src->IndexAt(k), src->FormatAt(k), std::unique_ptr<TDataPacket>(copyPacket(item)), !item});
    }
    for (TEntry& e : entries) {
        OwnerForWrite(target)->AddIndex(e.Index, e.Format, e.Copy.release());
        if (e.Stream)
            CopyElement(target, source, e.Index);
    }
    return 0;
}

// ---- TMemoManagerBuffer

TMemoManagerBuffer::TMemoManagerBuffer(IMemoManager* memo, IMemoManager* attrib, IMemoManager* modify)
    : FMemo(memo), FAttrib(attrib), FModify(modify)
{
}

void TMemoManagerBuffer::ExportMemos(const GUID& owner, TStream& s)
{
    // The order memo, attrib, modify is part of the format. A null manager writes no marker, so
    // the importing buffer must have the same managers set.
    for (IMemoManager* m : {FMemo, FAttrib, FModify})
        if (m)
            m->ExportMemos(owner, s);
}

void TMemoManagerBuffer::ImportMemos(const GUID& owner, TStream& s)
{
    for (IMemoManager* m : {FMemo, FAttrib, FModify})
        if (m)
            m->ImportMemos(owner, s);
}

void TMemoManagerBuffer::ExportAll(TStream& s)
{
    for (IMemoManager* m : {FMemo, FAttrib, FModify})
        if (m)
            m->ExportAll(s);
}

void TMemoManagerBuffer::ImportAll(TStream& s)
{
    for (IMemoManager* m : {FMemo, FAttrib, FModify})
        if (m)
            m->ImportAll(s);
}

// ---- TMemoManagerCliper

TMemoManagerCliper::TMemoManagerCliper() : TMemoManagerBuffer(nullptr, nullptr, nullptr)
{
    // Created exclusively under a fresh name, so no other process can slip a
    // file in between choosing the name and opening it.
    QTemporaryFile tmp(SysDir().Tmp() + QStringLiteral("clipXXXXXX"));
    // The file has to outlive tmp, because it is opened again by name below; the destructor
    // removes it.
    tmp.setAutoRemove(false);
    if (!tmp.open())
        throw EFCreateError(QStringLiteral("Cannot create file \"") + tmp.fileTemplate() + QStringLiteral("\"."));
    FFileName = tmp.fileName();
    tmp.close();
    try {
        FStorage = OpenStgFile(FFileName, stgModeCreate, 0);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the file must be removed here.
        QFile::remove(FFileName);
        throw;
    }
    FOwnMemo = std::make_shared<TMemoryMemoManager>(FStorage, MemoManIndexName);
    FOwnAttrib = std::make_shared<TMemoryMemoManager>(FStorage, AttribManIndexName);
    FOwnModify = std::make_shared<TMemoryMemoManager>(FStorage, ModifyManIndexName);
    // The base class works with plain pointers; the shared pointers above keep the managers alive.
    FMemo = FOwnMemo.get();
    FAttrib = FOwnAttrib.get();
    FModify = FOwnModify.get();
}

TMemoManagerCliper::~TMemoManagerCliper()
{
    // Order matters: the managers let go of the storage first, then it is closed and released, and
    // the file is removed last, since Windows does not normally delete a file that is still open.
    FMemo = FAttrib = FModify = nullptr;
    FOwnMemo.reset();
    FOwnAttrib.reset();
    FOwnModify.reset();
    try {
        if (FStorage)
            FStorage->Close();
    } catch (const std::exception&) {
    }
    FStorage.reset();
    QFile::remove(FFileName);
}
