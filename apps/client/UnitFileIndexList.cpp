/*
 * Supplies the service's file list with its key, the path, and with four values that describe the
 * listing as a whole. The template base keeps items and index in step, and this class saves,
 * copies and clears the four values around it.
 */
#include "UnitFileIndexList.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

// Names TNorDataList as the parent, since the template between the two has no KV_CLASS of its own.
KV_CLASS_IMPL(TFileIndexList, TNorDataList) {}

TFileIndexList::TFileIndexList() { SetNewRecordClass(TFileIndex::StaticClass()); }

// The index takes the key when an item is added, so Path must be set before that. After a later
// change of Path, Find still answers to the old one until Reindex runs. Two items with an empty
// path count as duplicates.
QString TFileIndexList::GetItemKey(TDataPacket* Item) const
{
    auto* f = dynamic_cast<TFileIndex*>(Item);
    return f ? f->Path : QString();
}

void TFileIndexList::SaveToStream(TStream& stream)
{
    TNorDataListEx::SaveToStream(stream);
    WriteStreamInteger(stream, DataVer);
    WriteStreamString(stream, LastLock);
    WriteStreamInteger(stream, RightMask);
    WriteStreamInteger(stream, Code);
}

void TFileIndexList::LoadFromStream(TStream& stream)
{
    // The base part comes first, then the four values in the order they were saved.
    TNorDataListEx::LoadFromStream(stream);
    ReadStreamInteger(stream, DataVer);
    ReadStreamString(stream, LastLock);
    ReadStreamInteger(stream, RightMask);
    ReadStreamInteger(stream, Code);
}

void TFileIndexList::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TFileIndexList*>(sou)) {
        DataVer = s->DataVer;
        LastLock = s->LastLock;
        RightMask = s->RightMask;
        Code = s->Code;
    }
    TNorDataListEx::AssignFrom(sou);
}

void TFileIndexList::Clear()
{
    TNorDataListEx::Clear();
    DataVer = 0;
    LastLock.clear();
    RightMask = 0;
    Code = 0;
}

void TFileIndexList::XMLEnCode(TXMLNode XMLNode)
{
    TNorDataListEx::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("DataVer"), DataVer);
    WriteXMLAttr(XMLNode, QStringLiteral("LastLock"), LastLock);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("RightMask"), RightMask);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Code"), Code);
}

void TFileIndexList::XMLDecode(TXMLNode XMLNode)
{
    TNorDataListEx::XMLDecode(XMLNode);
    DataVer = ReadXMLAttrInteger(XMLNode, QStringLiteral("DataVer"));
    LastLock = ReadXMLAttr(XMLNode, QStringLiteral("LastLock"));
    RightMask = ReadXMLAttrInteger(XMLNode, QStringLiteral("RightMask"));
    Code = ReadXMLAttrInteger(XMLNode, QStringLiteral("Code"));
}
