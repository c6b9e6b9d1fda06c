/*
 * Converts the service's record of a stored file to and from a binary stream and XML attributes,
 * and copies or clears it. Both forms hold the same fields, but the stream depends on their order
 * and narrows the size, while XML keeps it whole.
 */
#include "UnitFileInfo.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TFileInfo, TDataPacket) {}

void TFileInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FileId);
    // Sizes up to 2147483647 come back unchanged from the stream; a larger one needs the XML form.
    WriteStreamInteger(stream, static_cast<int32_t>(Size));
    WriteStreamString(stream, FileType);
    WriteStreamInteger(stream, State);
    WriteStreamString(stream, Related);
    WriteStreamString(stream, Attribs);
}

void TFileInfo::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, FileId);
    // The stored 32-bit value is widened again, so the next field starts four bytes on and not
    // eight.
    Size = ReadStreamInteger(stream);
    ReadStreamString(stream, FileType);
    ReadStreamInteger(stream, State);
    ReadStreamString(stream, Related);
    ReadStreamString(stream, Attribs);
}

void TFileInfo::AssignFrom(TDataPacket* sou)
{
    // With null or another class as source, these fields stay as they are.
    if (auto* s = dynamic_cast<TFileInfo*>(sou)) {
        FileId = s->FileId;
        Size = s->Size;
        FileType = s->FileType;
        State = s->State;
        Related = s->Related;
        Attribs = s->Attribs;
    }
    TDataPacket::AssignFrom(sou);
}

void TFileInfo::Clear()
{
    TDataPacket::Clear();
    FileId.clear();
    Size = 0;
    FileType.clear();
    State = 0;
    Related.clear();
    Attribs.clear();
}

void TFileInfo::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("FileId"), FileId);
    // The attribute is left out for 0, which XMLDecode gives back as its default.
    if (Size != 0)
        WriteXMLAttr(XMLNode, QStringLiteral("Size"), QString::number(Size));
    WriteXMLAttr(XMLNode, QStringLiteral("FileType"), FileType);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("State"), State);
    WriteXMLAttr(XMLNode, QStringLiteral("Related"), Related);
    WriteXMLAttr(XMLNode, QStringLiteral("Attribs"), Attribs);
}

void TFileInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FileId = ReadXMLAttr(XMLNode, QStringLiteral("FileId"));
    // Goes through text because the size has 64 bits: "5000000000" arrives whole. Blank or
    // malformed text gives 0.
    Size = StrToInt64Def(ReadXMLAttr(XMLNode, QStringLiteral("Size")).trimmed(), 0);
    FileType = ReadXMLAttr(XMLNode, QStringLiteral("FileType"));
    State = ReadXMLAttrInteger(XMLNode, QStringLiteral("State"));
    Related = ReadXMLAttr(XMLNode, QStringLiteral("Related"));
    Attribs = ReadXMLAttr(XMLNode, QStringLiteral("Attribs"));
}
