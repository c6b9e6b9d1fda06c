#include "DataPacket.h"

#include "StreamUtils.h"

namespace {
// Per thread, so a copy on one thread never picks up GUIDs from a clone on another.
thread_local int t_cloneDepth = 0;
} // namespace

KV_CLASS_IMPL(TDataPacket, TInterfaceBase)
{
    DefineProperty(ci, QStringLiteral("ID"), &TDataPacket::ID, &TDataPacket::SetID).Published = false;
    DefineProperty(ci, QStringLiteral("RID"), &TDataPacket::RID, &TDataPacket::SetRID).Published = false;
    DefineProperty(ci, QStringLiteral("DataStatus"), &TDataPacket::DataStatus, &TDataPacket::SetDataStatus)
        .Published = false;
    DefineProperty(ci, QStringLiteral("LoadVersion"), &TDataPacket::LoadVersion,
                   static_cast<void (TDataPacket::*)(int32_t)>(nullptr))
        .Published = false;
    DefineProperty(ci, QStringLiteral("NeedUpdate"), &TDataPacket::NeedUpdate, &TDataPacket::SetNeedUpdate)
        .Published = false;
}

TDataPacket::TDataPacket() = default;
TDataPacket::~TDataPacket() = default;

int TDataPacket::CloneDepth() { return t_cloneDepth; }

void TDataPacket::RaiseVersion(int32_t v)
{
    if (v > FVersion)
        FVersion = v;
}

void TDataPacket::SaveToStream(TStream& stream)
{
    WriteStreamInteger(stream, FVersion);
    WriteStreamInteger(stream, FID);
    WriteStreamInteger(stream, FStatus);
    if (FPUniqID) {
        WriteStreamWord(stream, 1);
        stream.WriteBuffer(FPUniqID.get(), sizeof(GUID));
    } else {
        WriteStreamWord(stream, 0);
    }
}

void TDataPacket::LoadFromStream(TStream& stream)
{
    ReadStreamInteger(stream, FLoadVersion);
    const int32_t v = FLoadVersion;
    if (v >= 1000) {
        ReadStreamInteger(stream, FID);
        ReadStreamInteger(stream, FStatus);
        const uint16_t flag = ReadStreamWord(stream);
        if (flag == 1) {
            GUID g;
            stream.ReadBuffer(&g, sizeof(GUID));
            if (!FPUniqID)
                FPUniqID = std::make_unique<GUID>();
            *FPUniqID = g;
        } else {
            FPUniqID.reset();
        }
    } else {
        if ((v >= 200 && v <= 999) || v == 10) {
            const uint32_t u = ReadStreamCardinal(stream);
            uint32_t id = u & 0xFFFFFFu;
            if (id & 0x800000u)
                id |= 0xFF000000u;
            FID = static_cast<int32_t>(id);
            FStatus = static_cast<int32_t>(u >> 24);
        }
        FPUniqID.reset();
    }
}

void TDataPacket::AssignFrom(TDataPacket* sou)
{
    if (!sou)
        return;
    FID = sou->FID;
    FStatus = sou->FStatus;
    if (t_cloneDepth > 0)
        SetPUniqID(sou->FPUniqID.get());
}

void TDataPacket::Clear()
{
    FID = 0;
    FPUniqID.reset();
}

int TDataPacket::Compare(TDataPacket*) { return 0; }

int TDataPacket::CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool GenNewId)
{
    if (!FPUniqID || !des || !sou)
        return -1;
    TMemoryStream ms;
    sou->ExportMemos(*FPUniqID, ms);
    if (GenNewId)
        *FPUniqID = CreateGUID();
    ms.SetPosition(0);
    des->ImportMemos(*FPUniqID, ms);
    return 0;
}

TDataPacket* TDataPacket::CreatePacket(TDataPacketClass cls)
{
    if (!cls)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    TObject* o = cls->Create();
    auto* p = dynamic_cast<TDataPacket*>(o);
    if (!p) {
        delete o;
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    }
    return p;
}

TDataPacket* TDataPacket::NewCopy()
{
    TDataPacket* p = CreatePacket(ClassType());
    try {
        p->AssignFrom(this);
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

TDataPacket* TDataPacket::Clone()
{
    TDataPacket* p = CreatePacket(ClassType());
    try {
        p->CloneFrom(this);
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

void TDataPacket::CloneFrom(TDataPacket* sou)
{
    struct DepthGuard {
        DepthGuard() { ++t_cloneDepth; }
        ~DepthGuard() { --t_cloneDepth; }
    } guard;
    AssignFrom(sou);
}

bool TDataPacket::GetStatusSet(int n) const
{
    const int bit = ((n % 32) + 32) % 32;
    return (static_cast<uint32_t>(FStatus) >> bit) & 1u;
}

void TDataPacket::SetStatusSet(int n, bool v)
{
    const int bit = ((n % 32) + 32) % 32;
    uint32_t s = static_cast<uint32_t>(FStatus);
    if (v)
        s |= (1u << bit);
    else
        s &= ~(1u << bit);
    FStatus = static_cast<int32_t>(s);
}

void TDataPacket::SetPUniqID(const GUID* g)
{
    if (!g) {
        FPUniqID.reset();
        return;
    }
    if (!FPUniqID)
        FPUniqID = std::make_unique<GUID>();
    *FPUniqID = *g;
}

GUID TDataPacket::UniqID()
{
    if (!FPUniqID)
        FPUniqID = std::make_unique<GUID>(CreateGUID());
    return *FPUniqID;
}

void TDataPacket::SetUniqID(const GUID& g) { SetPUniqID(&g); }

QString TDataPacket::UniqIDStr() { return GUIDToString(UniqID()); }

void TDataPacket::SetUniqIDStr(const QString& s)
{
    if (s.isEmpty()) {
        FPUniqID.reset();
        return;
    }
    const GUID g = s.startsWith(QLatin1Char('{')) ? StringToGUID(s) : StringToGUID(QLatin1Char('{') + s + QLatin1Char('}'));
    SetUniqID(g);
}

void TDataPacket::SaveToFile(const QString& FileName)
{
    TMemoryStream ms;
    SaveToStream(ms);
    TFileStream fs(FileName, fmCreate | fmShareExclusive);
    fs.WriteBuffer(ms.Memory(), ms.Size());
}

void TDataPacket::LoadFromFile(const QString& FileName)
{
    TMemoryStream ms;
    {
        TFileStream fs(FileName, fmOpenRead | fmShareDenyNone);
        ms.LoadFromStream(fs);
    }
    ms.SetPosition(0);
    LoadFromStream(ms);
}

QByteArray TDataPacket::SaveToSafeArray()
{
    TMyMemoryStream ms;
    SaveToStream(ms);
    return ms.ToBytes();
}

void TDataPacket::LoadFromSafeArray(const QByteArray& ary)
{
    TMyMemoryStream ms;
    ms.LoadFromBytes(ary);
    ms.SetPosition(0);
    LoadFromStream(ms);
}

int64_t TMyMemoryStream::CalcCapacity(int64_t newCapacity)
{
    int64_t step = (Size() * 2) & ~int64_t(0xFFFF);
    if (step < 0x10000)
        step = 0x10000;
    else if (step > 0x2000000)
        step = 0x2000000;
    if (newCapacity > 0 && newCapacity != Size())
        newCapacity = (newCapacity + (step - 1)) & ~(step - 1);
    return newCapacity;
}
