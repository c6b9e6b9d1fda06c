/*
 * Moves a device record between memory, a binary stream and XML attributes, and copies or clears
 * it. The text fields around Port are listed in two tables that pair a name with a member, and
 * each operation walks both tables instead of naming these fields again. The remaining fields are
 * handled by hand in each method. The stream knows a value only by its position, so saving and
 * loading must keep one order, while XML finds values by name. The base class handles its own part
 * in each operation.
 */
#include "UnitDeviceInfo.h"

#include "RecordTextFields.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

namespace {

using TDeviceText = TTextField<TDeviceInfo>;

// The text fields before Port, and the two after it.
const TDeviceText FirstFields[] = {{"DevId", &TDeviceInfo::DevId}, {"devType", &TDeviceInfo::devType},
                                  {"Name", &TDeviceInfo::Name},   {"UnitId", &TDeviceInfo::UnitId},
                                  {"Unit", &TDeviceInfo::Unit},   {"IP", &TDeviceInfo::IP}};
// Kept apart from the first table because Port lies between the two in the stream. The order of
// the rows is the stream order: moving or adding one shifts the values after it for existing
// readers.
const TDeviceText HostFields[] = {{"HostName", &TDeviceInfo::HostName}, {"HostTag", &TDeviceInfo::HostTag}};

} // namespace

KV_CLASS_IMPL(TDeviceInfo, TDataPacket) {}

void TDeviceInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // The name is ignored, as the binary form carries values only.
    auto write = [&](const QString&, QString& v) { WriteStreamString(stream, v); };
    EachTextField(*this, FirstFields, write);
    WriteStreamInteger(stream, Port);
    EachTextField(*this, HostFields, write);
    WriteStreamDouble(stream, RegTime);
    WriteStreamString(stream, State);
    WriteStreamDouble(stream, ReportTime);
    WriteStreamString(stream, Memo);
}

void TDeviceInfo::LoadFromStream(TStream& stream)
{
    // Mirrors SaveToStream step by step; a field read out of turn would put the rest of the record
    // in the wrong members.
    TDataPacket::LoadFromStream(stream);
    auto read = [&](const QString&, QString& v) { ReadStreamString(stream, v); };
    EachTextField(*this, FirstFields, read);
    ReadStreamInteger(stream, Port);
    EachTextField(*this, HostFields, read);
    ReadStreamDouble(stream, RegTime);
    ReadStreamString(stream, State);
    ReadStreamDouble(stream, ReportTime);
    ReadStreamString(stream, Memo);
}

void TDeviceInfo::AssignFrom(TDataPacket* sou)
{
    // A source of another class, or null, fails the cast: the fields of this class then keep their
    // values and only the base class sees the source.
    if (auto* s = dynamic_cast<TDeviceInfo*>(sou)) {
        CopyTextFields(*this, *s, FirstFields);
        CopyTextFields(*this, *s, HostFields);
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
    // Covers the fields in the tables only, so a field outside them needs its own reset below.
    auto clear = [](const QString&, QString& v) { v.clear(); };
    EachTextField(*this, FirstFields, clear);
    EachTextField(*this, HostFields, clear);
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
    // The row's name becomes the attribute name, letter case included, so renaming a row changes
    // the XML format.
    auto write = [&](const QString& n, QString& v) { WriteXMLAttr(XMLNode, n, v); };
    EachTextField(*this, FirstFields, write);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Port"), Port);
    EachTextField(*this, HostFields, write);
    WriteXMLAttrDateTime(XMLNode, QStringLiteral("RegTime"), RegTime);
    WriteXMLAttr(XMLNode, QStringLiteral("State"), State);
    WriteXMLAttrDateTime(XMLNode, QStringLiteral("ReportTime"), ReportTime);
    WriteXMLAttr(XMLNode, QStringLiteral("Memo"), Memo);
}

void TDeviceInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // Assigns each text field whatever the reader returns, so no text from an earlier decode is
    // left.
    auto read = [&](const QString& n, QString& v) { v = ReadXMLAttr(XMLNode, n); };
    EachTextField(*this, FirstFields, read);
    Port = ReadXMLAttrInteger(XMLNode, QStringLiteral("Port"));
    EachTextField(*this, HostFields, read);
    ReadXMLAttrDateTime(XMLNode, QStringLiteral("RegTime"), RegTime);
    State = ReadXMLAttr(XMLNode, QStringLiteral("State"));
    ReadXMLAttrDateTime(XMLNode, QStringLiteral("ReportTime"), ReportTime);
    Memo = ReadXMLAttr(XMLNode, QStringLiteral("Memo"));
}
