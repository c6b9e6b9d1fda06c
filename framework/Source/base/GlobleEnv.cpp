/*
 * Keeps a 32-bit set of status flags for the current user between runs. The constructor reads it
 * from the registry and the destructor writes it back, both through the stream methods, so changes
 * made by SetStatusSet or the SETSTATUS macro function reach the registry only when the object is
 * destroyed.
 */
#include "GlobleEnv.h"

#include "Registry.h"
#include "StreamUtils.h"
#include "SysIni.h"

KV_CLASS_IMPL(TGlobleEnv, TDataPageBase) {}

QString TGlobleEnv::RegistryKey() { return RegSysIni().IniFileName() + QStringLiteral("\\System\\Globe"); }

TGlobleEnv::TGlobleEnv(TDoc* doc)
{
    if (doc)
        SetParentDoc(doc);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    try {
        if (!reg.OpenKey(RegistryKey(), true))
            return;
        // A missing Size, or text that toInt cannot parse, gives 0 and skips loading, as on a
        // first run.
        const int32_t size = reg.ValueExists(QStringLiteral("Size")) ? reg.ReadString(QStringLiteral("Size")).toInt() : 0;
        if (size > 0) {
            const QByteArray data = reg.ReadBinaryData(QStringLiteral("Data"));
            TBytesReadStream in(data.left(size));
            LoadFromStream(in);
        }
    } catch (const std::exception&) {
        // Only the flags are reset; whatever the base class had already read stays.
        FStatusSet = 0;
    }
    reg.CloseKey();
}

TGlobleEnv::~TGlobleEnv()
{
    // An exception leaving a destructor would end the program through std::terminate.
    try {
        TMemoryStream ms;
        SaveToStream(ms);
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (reg.OpenKey(RegistryKey(), true)) {
            reg.WriteString(QStringLiteral("Size"), QString::number(ms.Size()));
            reg.WriteBinaryData(QStringLiteral("Data"), ms.ToBytes());
            reg.CloseKey();
        }
    } catch (const std::exception&) {
        // Nothing to tell at the end of the program.
    }
}

void TGlobleEnv::SaveToStream(TStream& s)
{
    TDataPageBase::SaveToStream(s);
    // The flags follow the base data, and LoadFromStream must read in the same order.
    WriteStreamCardinal(s, FStatusSet);
}

void TGlobleEnv::LoadFromStream(TStream& s)
{
    TDataPageBase::LoadFromStream(s);
    FStatusSet = ReadStreamCardinal(s);
}

void TGlobleEnv::AssignFrom(TDataPageBase* source)
{
    if (auto* src = dynamic_cast<TGlobleEnv*>(source))
        FStatusSet = src->FStatusSet;
    TDataPageBase::AssignFrom(source);
}

void TGlobleEnv::SetStatusSet(int n, bool v)
{
    // The mask keeps the shift valid: n = 33 addresses bit 1, value 2.
    const uint32_t bit = 1u << (n & 31);
    FStatusSet = v ? (FStatusSet | bit) : (FStatusSet & ~bit);
}

bool TGlobleEnv::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    // A wrong argument count falls through to the base class, just like an unknown name.
    if (name == QLatin1String("SETSTATUS") && args.size() == 2) {
        SetStatusSet(args[0].ToInteger(), args[1].ToBool());
        result = true;
        return true;
    }
    if (name == QLatin1String("GETSTATUS") && args.size() == 1) {
        result = GetStatusSet(args[0].ToInteger());
        return true;
    }
    return TDataPageBase::ExpGetFunc(name, args, result);
}
