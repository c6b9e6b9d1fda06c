/*
 * Stores, loads, copies and clears the attributes of a drawing together with its list of areas.
 * The drawing record creates the list in its constructor and owns it for life, so its methods hand
 * their work on to the list without a null check. Each operation runs through the base class, the
 * record's own fields and, for a drawing, the areas. Streams rely on position and XML on names, so
 * each save and load pair has to change together.
 */
#include "UnitDrawAttrib.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

namespace DrawMeta {

KV_CLASS_IMPL(TModelArea, TDataPacket) {}
KV_CLASS_IMPL(TModelAreaList, TNorDataList) {}
KV_CLASS_IMPL(TDrawAttrib, TDataPacket) {}

void TModelArea::SaveToStream(TStream& stream)
{
    // The flags Selected, DisDisplay and NeedRefreshLock are bits of the base packet's status
    // word, so they are not among the fields written here.
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, Title);
    WriteStreamInteger(stream, Color);
    WriteStreamBoolean(stream, Locked);
    WriteStreamString(stream, Memo);
}

void TModelArea::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, Title);
    ReadStreamInteger(stream, Color);
    ReadStreamBoolean(stream, Locked);
    ReadStreamString(stream, Memo);
}

void TModelArea::AssignFrom(TDataPacket* sou)
{
    // Another class or null as source leaves these four fields as they were; the base class is
    // still called.
    if (auto* s = dynamic_cast<TModelArea*>(sou)) {
        Title = s->Title;
        Color = s->Color;
        Locked = s->Locked;
        Memo = s->Memo;
    }
    TDataPacket::AssignFrom(sou);
}

void TModelArea::Clear()
{
    TDataPacket::Clear();
    Title.clear();
    Color = 0;
    Locked = false;
    Memo.clear();
}

void TModelArea::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Title"), Title);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Color"), Color);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("Locked"), Locked);
    // Memo goes through the text helper, unlike the attributes above, and XMLDecode must read it
    // with the matching one.
    WriteXMLText(XMLNode, QStringLiteral("Memo"), Memo);
}

void TModelArea::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    Title = ReadXMLAttr(XMLNode, QStringLiteral("Title"));
    Color = ReadXMLAttrInteger(XMLNode, QStringLiteral("Color"));
    Locked = ReadXMLAttrBoolean(XMLNode, QStringLiteral("Locked"));
    Memo = ReadXMLText(XMLNode, QStringLiteral("Memo"));
}

// Sets the record class of the list. Items casts without a check and so relies on the list holding
// nothing but TModelArea.
TModelAreaList::TModelAreaList() { SetNewRecordClass(TModelArea::StaticClass()); }

// Scans in list order and compares text exactly, so Id must have the form and letter case that
// GUIDToString gives.
TModelArea* TModelAreaList::FindById(const QString& Id) const
{
    for (int i = 0; i < GetCount(); ++i) {
        TModelArea* a = Items(i);
        // An area without a GUID has no id to match (asking for one would make one).
        if (a->PUniqID() && GUIDToString(*a->PUniqID()) == Id)
            return a;
    }
    return nullptr;
}

// The list is never replaced later, so the pointer from Areas() stays valid as long as this record
// lives.
TDrawAttrib::TDrawAttrib() : FAreas(std::make_unique<TModelAreaList>()) {}

TDrawAttrib::~TDrawAttrib() = default;

void TDrawAttrib::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // The stream order differs from the field order.
    WriteStreamString(stream, Fingerprint);
    WriteStreamString(stream, Url);
    WriteStreamString(stream, Text);
    FAreas->SaveToStream(stream);
}

void TDrawAttrib::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // Url comes before Text, as in SaveToStream. Both are strings, so swapping them would raise no
    // error and just exchange the values.
    ReadStreamString(stream, Fingerprint);
    ReadStreamString(stream, Url);
    ReadStreamString(stream, Text);
    FAreas->LoadFromStream(stream);
}

void TDrawAttrib::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TDrawAttrib*>(sou)) {
        Fingerprint = s->Fingerprint;
        Text = s->Text;
        Url = s->Url;
        // Assigns into the existing list, so the two records never share one list object.
        FAreas->AssignFrom(s->FAreas.get());
    }
    TDataPacket::AssignFrom(sou);
}

void TDrawAttrib::Clear()
{
    TDataPacket::Clear();
    Fingerprint.clear();
    Text.clear();
    Url.clear();
    // Only the content goes; the list object stays for the next load.
    FAreas->Clear();
}

void TDrawAttrib::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Fingerprint"), Fingerprint);
    WriteXMLAttr(XMLNode, QStringLiteral("Text"), Text);
    WriteXMLAttr(XMLNode, QStringLiteral("Url"), Url);
    // The areas are nested as a packet under "Areas", and XMLDecode reads them back into the list
    // already owned.
    WriteXMLPacket(XMLNode, QStringLiteral("Areas"), FAreas.get());
}

void TDrawAttrib::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    Fingerprint = ReadXMLAttr(XMLNode, QStringLiteral("Fingerprint"));
    Text = ReadXMLAttr(XMLNode, QStringLiteral("Text"));
    Url = ReadXMLAttr(XMLNode, QStringLiteral("Url"));
    ReadXMLPacket(XMLNode, QStringLiteral("Areas"), FAreas.get());
}

} // namespace DrawMeta
