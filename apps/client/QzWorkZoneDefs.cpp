/*
 * Carries the versioned attributes of a remote file entry between memory, a binary stream and XML
 * nodes. Each public override leaves the inherited part to TDataPacket and handles only the six
 * fields of its own. The binary form of those fields sits in a separate save and load pair, so a
 * derived class can write them without the base part.
 */
#include "QzWorkZoneDefs.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TFileAttribRec, TDataPacket) {}

// No field names are written, so order and types are the format, and LoadAttribs must mirror them.
// If LastModi and LastLock were swapped on one side only, both would still load, each with the
// other's text.
void TFileAttribRec::SaveAttribs(TStream& stream)
{
    WriteStreamInteger(stream, DataVer);
    WriteStreamInteger(stream, DataTag);
    WriteStreamString(stream, LastModi);
    WriteStreamString(stream, LastLock);
    WriteStreamDouble(stream, ModiDate);
    WriteStreamInteger(stream, RightMask);
}

void TFileAttribRec::LoadAttribs(TStream& stream)
{
    ReadStreamInteger(stream, DataVer);
    ReadStreamInteger(stream, DataTag);
    ReadStreamString(stream, LastModi);
    ReadStreamString(stream, LastLock);
    ReadStreamDouble(stream, ModiDate);
    ReadStreamInteger(stream, RightMask);
}

void TFileAttribRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    SaveAttribs(stream);
}

void TFileAttribRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    LoadAttribs(stream);
}

void TFileAttribRec::AssignFrom(TDataPacket* sou)
{
    // A null source or one of another class fails the cast, and these six fields then keep their
    // old values.
    if (auto* s = dynamic_cast<TFileAttribRec*>(sou)) {
        DataVer = s->DataVer;
        DataTag = s->DataTag;
        LastModi = s->LastModi;
        LastLock = s->LastLock;
        ModiDate = s->ModiDate;
        RightMask = s->RightMask;
    }
    TDataPacket::AssignFrom(sou);
}

void TFileAttribRec::Clear()
{
    TDataPacket::Clear();
    DataVer = 0;
    DataTag = 0;
    LastModi.clear();
    LastLock.clear();
    ModiDate = 0;
    RightMask = 0;
}

void TFileAttribRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLInteger(XMLNode, QStringLiteral("DataVer"), DataVer);
    WriteXMLInteger(XMLNode, QStringLiteral("DataTag"), DataTag);
    WriteXMLText(XMLNode, QStringLiteral("LastModi"), LastModi);
    WriteXMLText(XMLNode, QStringLiteral("LastLock"), LastLock);
    WriteXMLDateTime(XMLNode, QStringLiteral("ModiDate"), ModiDate);
    WriteXMLInteger(XMLNode, QStringLiteral("RightMask"), RightMask);
}

// Fields are found by name, so each name must match the one XMLEnCode writes.
void TFileAttribRec::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    DataVer = ReadXMLInteger(XMLNode, QStringLiteral("DataVer"));
    DataTag = ReadXMLInteger(XMLNode, QStringLiteral("DataTag"));
    LastModi = ReadXMLText(XMLNode, QStringLiteral("LastModi"));
    LastLock = ReadXMLText(XMLNode, QStringLiteral("LastLock"));
    ReadXMLDateTime(XMLNode, QStringLiteral("ModiDate"), ModiDate);
    RightMask = ReadXMLInteger(XMLNode, QStringLiteral("RightMask"));
}
