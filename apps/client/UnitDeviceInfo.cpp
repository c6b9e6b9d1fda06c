#include "UnitDeviceInfo.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

namespace {

struct TTextField {
    const char* Name;
    QString TDeviceInfo::*Field;
};

// The text fields before Port, and the two after it.
const TTextField FirstFields[] = {{"DevId", &TDeviceInfo::DevId}, {"devType", &TDeviceInfo::devType},
                                  {"Name", &TDeviceInfo::Name},   {"UnitId", &TDeviceInfo::UnitId},
                                  {"Unit", &TDeviceInfo::Unit},   {"IP", &TDeviceInfo::IP}};
const TTextField HostFields[] = {{"HostName", &TDeviceInfo::HostName}, {"HostTag", &TDeviceInfo::HostTag}};

template <size_t N, class F>
void each(TDeviceInfo& d, const TTextField (&fields)[N], F&& f)
{
    for (const TTextField& t : fields)
        f(QString::fromLatin1(t.Name), d.*(t.Field));
}

} // namespace

KV_CLASS_IMPL(TDeviceInfo, TDataPacket) {}

void TDeviceInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    auto write = [&](const QString&, QString& v) { WriteStreamString(stream, v); };
    each(*this, FirstFields, write);
    WriteStreamInteger(stream, Port);
    each(*this, HostFields, write);
    WriteStreamDouble(stream, RegTime);
    WriteStreamString(stream, State);
    WriteStreamDouble(stream, ReportTime);
    WriteStreamString(stream, Memo);
}

void TDeviceInfo::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    auto read = [&](const QString&, QString& v) { ReadStreamString(stream, v); };
    each(*this, FirstFields, read);
    ReadStreamInteger(stream, Port);
    each(*this, HostFields, read);
    ReadStreamDouble(stream, RegTime);
    ReadStreamString(stream, State);
    ReadStreamDouble(stream, ReportTime);
    ReadStreamString(stream, Memo);
}

void TDeviceInfo::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TDeviceInfo*>(sou)) {
        for (const TTextField& t : FirstFields)
            this->*(t.Field) = s->*(t.Field);
        for (const TTextField& t : HostFields)
            this->*(t.Field) = s->*(t.Field);
        Port = s->Port;
        RegTime = s->RegTime;
        State = s->State;
        ReportTime = s->ReportTime;
        Memo = s->Memo;
    }
    TDataPacket::AssignFrom(sou);
}

void TDeviceInfo::Clear()
{
    auto clear = [](const QString&, QString& v) { v.clear(); };
    each(*this, FirstFields, clear);
    each(*this, HostFields, clear);
    Port = 0;
    RegTime = 0;
    State.clear();
    ReportTime = 0;
    Memo.clear();
    TDataPacket::Clear();
}

void TDeviceInfo::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    auto write = [&](const QString& n, QString& v) { WriteXMLAttr(XMLNode, n, v); };
    each(*this, FirstFields, write);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Port"), Port);
    each(*this, HostFields, write);
    WriteXMLAttrDateTime(XMLNode, QStringLiteral("RegTime"), RegTime);
    WriteXMLAttr(XMLNode, QStringLiteral("State"), State);
    WriteXMLAttrDateTime(XMLNode, QStringLiteral("ReportTime"), ReportTime);
    WriteXMLAttr(XMLNode, QStringLiteral("Memo"), Memo);
}

void TDeviceInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    auto read = [&](const QString& n, QString& v) { v = ReadXMLAttr(XMLNode, n); };
    each(*this, FirstFields, read);
    Port = ReadXMLAttrInteger(XMLNode, QStringLiteral("Port"));
    each(*this, HostFields, read);
    ReadXMLAttrDateTime(XMLNode, QStringLiteral("RegTime"), RegTime);
    State = ReadXMLAttr(XMLNode, QStringLiteral("State"));
    ReadXMLAttrDateTime(XMLNode, QStringLiteral("ReportTime"), ReportTime);
    Memo = ReadXMLAttr(XMLNode, QStringLiteral("Memo"));
}
