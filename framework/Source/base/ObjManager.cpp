/*
 * Maps numeric ids to classes in parallel arrays and uses that map to rebuild stored tables.
 * Saving writes a table's type number, byte count and data; loading looks the number up, creates
 * the object and lets it read itself. An id without a table class yields a keeper page that takes
 * the raw data instead. The zlib helpers pack and unpack the data part only, so id and count stay
 * readable. Classes must therefore be registered before data that uses them is loaded.
 */
#include "ObjManager.h"

#include "DataPage.h"
#include "Doc.h"
#include "MacroVariant.h"
#include "PageSaver.h"
#include "StreamUtils.h"
#include "SysUtils.h"

#include <zlib.h>

bool TObjManager::RegisterObj(int32_t TableID, const TClassInfo* AClass, int32_t Status)
{
    // Num is the index of the last entry, so at 500 all 501 slots, 0 to 500, are taken.
    if (Num >= Capacity - 1)
        return false;
    for (int i = 0; i <= Num; ++i) {
        if (IDArray[i] != TableID)
            continue;
        // A null class skips this check, so such a call on a known id just changes its status.
        if (AClass && ClassArray[i] != AClass)
            throw Exception(QStringLiteral("重复的类ID:") + QString::number(TableID));
        FStatus[i] = Status;
        return false;
    }
    ++Num;
    ClassArray[Num] = AClass;
    IDArray[Num] = TableID;
    FStatus[Num] = Status;
    return true;
}

const TClassInfo* TObjManager::GetByID(int32_t TableID) const
{
    for (int i = 0; i <= Num; ++i)
        if (IDArray[i] == TableID)
            return ClassArray[i];
    return nullptr;
}

int32_t TObjManager::GetClassID(const QString& ClassName) const
{
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->ClassName == ClassName)
            return IDArray[i];
    return 0;
}

int32_t TObjManager::GetClassID(const TClassInfo* AClass) const
{
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] == AClass)
            return IDArray[i];
    return 0;
}

const TClassInfo* TObjManager::GetClass(int Index) const
{
    return Index >= 0 && Index <= Num ? ClassArray[Index] : nullptr;
}

int32_t TObjManager::GetStatus(int Index) const { return Index >= 0 && Index <= Num ? FStatus[Index] : 0; }

int32_t TObjManager::GetID(int Index) const { return Index >= 0 && Index <= Num ? IDArray[Index] : 0; }

TObject* TObjManager::CreateObject(int32_t TableID) const
{
    const TClassInfo* c = GetByID(TableID);
    return c ? c->Create() : nullptr;
}

TObject* TObjManager::CreateObject(int32_t TableID, TObject* Owner) const
{
    const TClassInfo* c = GetByID(TableID);
    if (!c)
        return nullptr;
    TObject* o = c->Create();
    // An owner of the wrong kind casts to null, and the new object is then given a null parent.
    if (auto* t = dynamic_cast<TDataPageBase*>(o))
        t->SetParentDoc(dynamic_cast<TDoc*>(Owner));
    else if (auto* d = dynamic_cast<TDoc*>(o))
        d->SetParent(dynamic_cast<TDocParent*>(Owner));
    return o;
}

TDataPageBase* TObjManager::CreateTable(int32_t TableID, TDoc* doc) const
{
    const TClassInfo* c = GetByID(TableID);
    // The inheritance test is what makes the static_cast below valid.
    if (!c || !c->InheritsFrom(TDataPageBase::StaticClass()))
        return nullptr;
    auto* t = static_cast<TDataPageBase*>(c->Create());
    if (!t)
        return nullptr;
    // The type number is the id the kind is registered under, unless the kind set its own.
    if (t->TableType() == 0)
        t->SetTableType(TableID);
    t->SetParentDoc(doc);
    return t;
}

const TClassInfo* TObjManager::GetByName(const QString& KindName) const
{
    for (int i = 0; i <= Num; ++i) {
        const TClassInfo* c = ClassArray[i];
        // Classes without a factory are passed over because the name can only be asked of an
        // instance.
        if (!c || !c->InheritsFrom(TDataPageBase::StaticClass()) || !c->Factory)
            continue;
        // The kind name is a class-level answer; a throw-away instance gives it.
        std::unique_ptr<TObject> probe(c->Create());
        if (static_cast<TDataPageBase*>(probe.get())->TableTypeName() == KindName)
            return c;
    }
    return nullptr;
}

int TObjManager::GetClassList(const TClassInfo* Base, QList<const TClassInfo*>& List) const
{
    List.clear();
    // Bit 8 hides a class from the list: status 8 or 12 is left out, status 4 is listed.
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->InheritsFrom(Base) && !(FStatus[i] & 8))
            List.append(ClassArray[i]);
    return static_cast<int>(List.size());
}

int TObjManager::GetClassListIntf(const GUID& IID, QList<const TClassInfo*>& List) const
{
    List.clear();
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->Implements(IID) && !(FStatus[i] & 8))
            List.append(ClassArray[i]);
    return static_cast<int>(List.size());
}

int TObjManager::GetClassListEx(const TClassInfo* Base, QList<const TClassInfo*>& Classes, QList<int32_t>& IDs,
                                int32_t Option) const
{
    Classes.clear();
    IDs.clear();
    // Any shared bit is enough: Option 6 takes status 2 or 4 but not 8. Status 0 or Option 0
    // matches nothing. Both lists grow together, so equal positions belong to one entry.
    for (int i = 0; i <= Num; ++i)
        if (ClassArray[i] && ClassArray[i]->InheritsFrom(Base) && (FStatus[i] & Option)) {
            Classes.append(ClassArray[i]);
            IDs.append(IDArray[i]);
        }
    return static_cast<int>(Classes.size());
}

TObjManager& ObjManager()
{
    static TObjManager manager;
    return manager;
}

QByteArray ZPack(const QByteArray& bytes, int level)
{
    // compress2 needs room for the worst case; it then sets outLen to the real size, to which the
    // buffer is cut.
    uLongf outLen = compressBound(static_cast<uLong>(bytes.size()));
    QByteArray out(static_cast<qsizetype>(outLen), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(bytes.constData()),
                  static_cast<uLong>(bytes.size()), level) != Z_OK)
        throw Exception(QStringLiteral("zlib: compression failed"));
    out.resize(static_cast<qsizetype>(outLen));
    return out;
}

QByteArray ZUnpack(const QByteArray& bytes, int64_t maxSize)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EZDecompressionError(QStringLiteral("zlib: cannot start"));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    QByteArray out;
    char buf[65536];
    int rc = Z_OK;
    // Each pass yields up to 65536 bytes. Input that ends early makes inflate report Z_BUF_ERROR
    // once it can make no progress, which ends the loop.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype got = static_cast<qsizetype>(sizeof buf - zs.avail_out);
        // Tested before appending, so the result never exceeds the limit. With maxSize 100000, a
        // full first block passes, but a second full one would make 131072 and raises.
        if (maxSize >= 0 && out.size() + got > maxSize) {
            inflateEnd(&zs);
            throw EZDecompressionError(QStringLiteral("zlib: data too large"));
        }
        out.append(buf, got);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw EZDecompressionError(rc == Z_BUF_ERROR ? QStringLiteral("zlib: data ends early")
                                                     : QStringLiteral("zlib: data error"));
    return out;
}

void SaveTableToStream(TStream& stream, TDataPageBase* table, bool packed)
{
    if (!table) {
        WriteStreamInteger(stream, 0);
        return;
    }
    WriteStreamInteger(stream, table->TableType());
    // The count goes before the data, so the table is first written to memory to learn its size.
    TMemoryStream tmp;
    table->SaveToStream(tmp);
    QByteArray bytes = tmp.ToBytes();
    if (packed)
        bytes = ZPack(bytes, 1);
    WriteStreamInteger(stream, static_cast<int32_t>(bytes.size()));
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

TDataPageBase* LoadTableFromStream(TStream& stream, TDoc* doc, bool packed, int64_t maxSize,
                                   const std::function<void(TDataPageBase*)>& prepare)
{
    const int32_t id = ReadStreamInteger(stream);
    if (id == 0)
        return nullptr;
    const int32_t n = ReadStreamInteger(stream);
    if (n < 0)
        throw EInOutError(QStringLiteral("错误的文件类型"));
    stream.CheckRemaining(n);
    // The unique_ptr frees the table if prepare or loading raises; release hands it over only on
    // success.
    std::unique_ptr<TDataPageBase> table(ObjManager().CreateTable(id, doc));
    if (table && prepare)
        prepare(table.get());
    // ReadBytes consumes the whole packed record, so this branch needs no repositioning
    // afterwards.
    if (packed && n > 0) {
        const QByteArray plain = ZUnpack(stream.ReadBytes(n), maxSize);
        if (table) {
            TBytesReadStream in(plain);
            table->LoadFromStream(in);
        } else {
            auto keeper = std::make_unique<TSaveDataPage>();
            keeper->SetParentDoc(doc);
            TBytesReadStream in(plain);
            keeper->LoadDataStream(in, plain.size());
            table = std::move(keeper);
        }
        return table.release();
    }
    // With start 100 and n 40 the stream ends at 140, even if the table read only 30 bytes, so the
    // next record is found.
    const int64_t start = stream.Position();
    if (table) {
        table->LoadFromStream(stream);
    } else {
        if (n < 1)
            throw EInOutError(QStringLiteral("错误的文件类型"));
        auto keeper = std::make_unique<TSaveDataPage>();
        keeper->SetParentDoc(doc);
        keeper->LoadDataStream(stream, n);
        table = std::move(keeper);
    }
    // The count bounds the record whatever the kind read.
    if (n > 0)
        stream.SetPosition(start + n);
    return table.release();
}
