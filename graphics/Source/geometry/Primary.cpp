/*
 * Gives packets their shared status, handle and state bits, adds the text style built on them, and
 * codes packets whose concrete class is known only at run time. In a stream such a packet is a
 * 16-bit class id followed by its own data; in XML it is an element with a TypeName attribute.
 * Reading finds the class first, makes or reuses a packet of it, then lets the packet's virtual
 * methods load the rest. The reading functions own what their packet reference points to and may
 * delete or replace it, so other pointers to the old packet can dangle.
 */
#include "Primary.h"

#include "ClassManager.h"
#include "GeoMath.h"
#include "ObjManager.h"
#include "StreamUtils.h"

KV_CLASS_IMPL(TPrimary, TDataPacket) {}
KV_CLASS_IMPL(TTextStyle, TPrimary) {}

// ---- TPrimary

TPrimary::TPrimary()
{
    RaiseVersion(1000);
}

void TPrimary::Clear()
{
    TDataPacket::Clear();
    FStatus = esNormal;
    FHandle.clear();
    FState = 0;
}

void TPrimary::AssignFrom(TDataPacket* sou)
{
    // A source that gives no TPrimary here leaves these three fields as they were; the base class
    // still receives it below.
    if (auto* p = AssignSource<TPrimary>(sou, this)) {
        FStatus = p->FStatus;
        FHandle = p->FHandle;
        FState = p->FState;
    }
    TDataPacket::AssignFrom(sou);
}

void TPrimary::SaveToStream(TStream& stream)
{
    // The stream holds no field names, so LoadFromStream must read the same fields in the same
    // order and widths, base class first.
    TDataPacket::SaveToStream(stream);
    WriteStreamWord(stream, FStatus);
    WriteStreamString(stream, FHandle);
    WriteStreamInteger(stream, FState);
}

void TPrimary::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // The status is stored as a word but only its low byte is kept, so 0x0102 would read as 2.
    FStatus = static_cast<TShowStatus>(ReadStreamWord(stream) & 0xFF);
    ReadStreamString(stream, FHandle);
    ReadStreamInteger(stream, FState);
}

void TPrimary::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLWord(XMLNode, QStringLiteral("Status"), FStatus);
    WriteXMLText(XMLNode, QStringLiteral("Handle"), FHandle);
    WriteXMLInteger(XMLNode, QStringLiteral("State"), FState);
}

void TPrimary::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FStatus = static_cast<TShowStatus>(ReadXMLWord(XMLNode, QStringLiteral("Status")) & 0xFF);
    FHandle = ReadXMLText(XMLNode, QStringLiteral("Handle"));
    FState = ReadXMLInteger(XMLNode, QStringLiteral("State"));
}

bool TPrimary::GetStateSet(int n) const
{
    // The bit number wraps modulo 32: n = 33 reads bit 1. The shift is done unsigned so that bit
    // 31 is not smeared by the sign.
    return (static_cast<uint32_t>(FState) >> (n & 31)) & 1u;
}

void TPrimary::SetStateSet(int n, bool v)
{
    // Works on an unsigned copy because bit 31 is the sign of FState; setting it makes the stored
    // integer negative, which GetStateSet reads back correctly. The other 31 bits are kept.
    uint32_t s = static_cast<uint32_t>(FState);
    const uint32_t bit = 1u << (n & 31);
    s = v ? (s | bit) : (s & ~bit);
    FState = static_cast<int32_t>(s);
}

// ---- TTextStyle

void TTextStyle::Clear()
{
    TPrimary::Clear();
    Name.clear();
    BigFontFile.clear();
    FontFile.clear();
    Flag = 0;
    IsShapeFile = false;
    IsVertical = false;
    Height = 0;
    Width = 0;
    Bold = false;
    Italic = false;
}

void TTextStyle::AssignFrom(TDataPacket* sou)
{
    // The cast gives null for a null source or one that is not a text style, so the style's fields
    // then stay unchanged while the TPrimary part is still offered the source.
    if (auto* s = dynamic_cast<TTextStyle*>(sou)) {
        Name = s->Name;
        BigFontFile = s->BigFontFile;
        FontFile = s->FontFile;
        Flag = s->Flag;
        IsShapeFile = s->IsShapeFile;
        IsVertical = s->IsVertical;
        Height = s->Height;
        Width = s->Width;
        Bold = s->Bold;
        Italic = s->Italic;
    }
    TPrimary::AssignFrom(sou);
}

void TTextStyle::SaveToStream(TStream& stream)
{
    TPrimary::SaveToStream(stream);
    WriteStreamString(stream, Name);
    WriteStreamString(stream, BigFontFile);
    WriteStreamString(stream, FontFile);
    WriteStreamByte(stream, Flag);
    WriteStreamBoolean(stream, IsShapeFile);
    WriteStreamBoolean(stream, IsVertical);
    WriteStreamDouble(stream, Height);
    WriteStreamDouble(stream, Width);
    WriteStreamBoolean(stream, Bold);
    WriteStreamBoolean(stream, Italic);
}

void TTextStyle::LoadFromStream(TStream& stream)
{
    // Mirrors SaveToStream field by field; a field added to one must go at the same place in the
    // other, or everything after it in the stream is misread.
    TPrimary::LoadFromStream(stream);
    ReadStreamString(stream, Name);
    ReadStreamString(stream, BigFontFile);
    ReadStreamString(stream, FontFile);
    ReadStreamByte(stream, Flag);
    ReadStreamBoolean(stream, IsShapeFile);
    ReadStreamBoolean(stream, IsVertical);
    ReadStreamDouble(stream, Height);
    ReadStreamDouble(stream, Width);
    ReadStreamBoolean(stream, Bold);
    ReadStreamBoolean(stream, Italic);
}

void TTextStyle::XMLEnCode(TXMLNode XMLNode)
{
    TPrimary::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Name"), Name);
    WriteXMLText(XMLNode, QStringLiteral("BigFontFile"), BigFontFile);
    WriteXMLText(XMLNode, QStringLiteral("FontFile"), FontFile);
    WriteXMLByte(XMLNode, QStringLiteral("Flag"), Flag);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsShapeFile"), IsShapeFile);
    WriteXMLBoolean(XMLNode, QStringLiteral("IsVertical"), IsVertical);
    WriteXMLFloat(XMLNode, QStringLiteral("Height"), Height);
    WriteXMLFloat(XMLNode, QStringLiteral("Width"), Width);
    WriteXMLBoolean(XMLNode, QStringLiteral("Bold"), Bold);
    WriteXMLBoolean(XMLNode, QStringLiteral("Italic"), Italic);
}

void TTextStyle::XMLDecode(TXMLNode XMLNode)
{
    TPrimary::XMLDecode(XMLNode);
    Name = ReadXMLText(XMLNode, QStringLiteral("Name"));
    BigFontFile = ReadXMLText(XMLNode, QStringLiteral("BigFontFile"));
    FontFile = ReadXMLText(XMLNode, QStringLiteral("FontFile"));
    Flag = ReadXMLByte(XMLNode, QStringLiteral("Flag"));
    IsShapeFile = ReadXMLBoolean(XMLNode, QStringLiteral("IsShapeFile"));
    IsVertical = ReadXMLBoolean(XMLNode, QStringLiteral("IsVertical"));
    Height = ReadXMLFloat(XMLNode, QStringLiteral("Height"));
    Width = ReadXMLFloat(XMLNode, QStringLiteral("Width"));
    Bold = ReadXMLBoolean(XMLNode, QStringLiteral("Bold"));
    Italic = ReadXMLBoolean(XMLNode, QStringLiteral("Italic"));
}

// ---- polymorphic coding

namespace {

// A new packet of cls in place of whatever packet held, unless it holds
// exactly that class already.
void makePacketOf(const TClassInfo* cls, TDataPacket*& packet)
{
    geo::Assert(cls->InheritsFrom(TDataPacket::StaticClass()));
    // A packet of exactly this class is reused and keeps its address and its old contents until
    // the caller loads over them. A derived class does not count as a match.
    if (packet && packet->ClassType() == cls)
        return;
    delete packet;
    // Nulled before the creation, so that if CreatePacket throws, the caller's reference does not
    // point to the deleted packet.
    packet = nullptr;
    packet = TDataPacket::CreatePacket(cls);
}

const TClassInfo* classOfTypeName(TXMLNode element)
{
    const TClassInfo* cls = ClassManager().GetClass(element.Attribute(QStringLiteral("TypeName")));
    // Runs before the caller's packet is touched, so a name that yields no class, or one outside
    // TDataPacket, leaves that packet in place.
    geo::Assert(cls && cls->InheritsFrom(TDataPacket::StaticClass()));
    return cls;
}

// Takes over the item: it ends up in the list or, when it is not of ItemBase, is deleted here,
// since no list owns it yet. A null ItemBase accepts every class.
void checkItem(TObjList* list, const TClassInfo* ItemBase, TDataPacket* item)
{
    if (ItemBase && !item->InheritsFrom(ItemBase)) {
        delete item;
        geo::Assert(false);
    }
    list->Add(item);
}

}  // namespace

// Null passes, as an absent packet has no wrong type. A mismatch is deleted and nulled before the
// assertion, so the owner is not left with a dangling pointer.
void CheckPacketType(TDataPacket*& p, const TClassInfo* Base)
{
    if (p && !p->InheritsFrom(Base)) {
        delete p;
        p = nullptr;
        geo::Assert(false);
    }
}

void WritePacketWithID(TStream& stream, TDataPacket* packet)
{
    const QString name = packet->ClassName();
    const int32_t id = ObjManager().GetClassID(name);
    // Id 0 is what WritePacket writes for a null packet, so no class may use it. The check comes
    // before the first write, leaving the stream untouched on failure.
    if (id == 0)
        throw EAssertionFailed(QStringLiteral("未注册 ") + name);
    WriteStreamWord(stream, static_cast<uint16_t>(id));
    packet->SaveToStream(stream);
}

void WritePacket(TStream& stream, TDataPacket* packet)
{
    if (!packet)
        WriteStreamWord(stream, 0);
    else
        WritePacketWithID(stream, packet);
}

// Takes the id as an argument because ReadPacket has to consume it first to test for 0. An unknown
// id throws before the held packet is replaced.
void ReadPacketOfID(TStream& stream, int id, TDataPacket*& packet)
{
    const TClassInfo* cls = ObjManager().GetByID(id);
    if (!cls)
        throw EAssertionFailed(QStringLiteral("未知类型id:") + QString::number(id));
    makePacketOf(cls, packet);
    packet->LoadFromStream(stream);
}

void ReadPacketWithID(TStream& stream, TDataPacket*& packet)
{
    ReadPacketOfID(stream, ReadStreamWord(stream), packet);
}

void ReadPacket(TStream& stream, TDataPacket*& packet)
{
    const uint16_t id = ReadStreamWord(stream);
    // The counterpart of the 0 written for null: no data follows it, and a packet already held is
    // freed.
    if (id == 0) {
        delete packet;
        packet = nullptr;
        return;
    }
    ReadPacketOfID(stream, id, packet);
}

void WritePacketList(TStream& stream, TObjList* list)
{
    WriteStreamInteger(stream, list->Count());
    // Items go through WritePacketWithID, not WritePacket, so the list must hold no null entries.
    for (TObject* item : *list)
        WritePacketWithID(stream, static_cast<TDataPacket*>(item));
}

void ReadPacketList(TStream& stream, TObjList* list, const TClassInfo* ItemBase)
{
    list->Clear();
    // every item takes at least its 2-byte id
    const int32_t n = ReadStreamCount(stream, 2);
    for (int32_t i = 0; i < n; ++i) {
        TDataPacket* item = nullptr;
        // The item is passed by reference, so when loading fails after creation the handler sees
        // and frees the half-read packet; if it failed earlier, the pointer is still null and the
        // delete does nothing. Items added before stay in the list.
        try {
            ReadPacketWithID(stream, item);
        } catch (...) {
            delete item;
            throw;
        }
        // Kept outside the try, because checkItem deletes a rejected item itself and the handler
        // would delete it again.
        checkItem(list, ItemBase, item);
    }
}

void XMLEnCodePacket(TXMLNode node, const QString& name, TDataPacket* packet)
{
    TXMLNode child = AddXMLChild(node, name);
    // The class travels in this attribute, which classOfTypeName reads back; the element's name
    // only says which member it is.
    child.SetAttribute(QStringLiteral("TypeName"), packet->ClassName());
    packet->XMLEnCode(child);
}

void XMLEnCodePacketIfAny(TXMLNode node, const QString& name, TDataPacket* packet)
{
    if (packet)
        XMLEnCodePacket(node, name, packet);
}

bool TryXMLDecodePacket(TXMLNode node, const QString& name, TDataPacket*& packet)
{
    TXMLNode child = FindXMLChild(node, name);
    // Without the element the packet is left untouched, and the callers decide what its absence
    // means.
    if (!child)
        return false;
    makePacketOf(classOfTypeName(child), packet);
    packet->XMLDecode(child);
    return true;
}

void XMLDecodePacket(TXMLNode node, const QString& name, TDataPacket*& packet)
{
    if (!TryXMLDecodePacket(node, name, packet)) {
        // A missing element means default values here, so the caller must already hold a packet to
        // clear; XMLDecodePacketOrNil instead takes it as null, matching XMLEnCodePacketIfAny.
        geo::Assert(packet != nullptr);
        packet->Clear();
    }
}

void XMLDecodePacketOrNil(TXMLNode node, const QString& name, TDataPacket*& packet)
{
    if (!TryXMLDecodePacket(node, name, packet)) {
        delete packet;
        packet = nullptr;
    }
}

void XMLEnCodePacketList(TXMLNode node, const QString& name, TObjList* list)
{
    // An empty list writes no element, which XMLDecodePacketList reads back as an empty list.
    if (list->Count() == 0)
        return;
    TXMLNode element = node.AppendChild(node.CreateElement(name));
    for (TObject* item : *list) {
        auto* packet = static_cast<TDataPacket*>(item);
        // Children are named after their class, but decoding goes by TypeName and keeps their
        // order.
        XMLEnCodePacket(element, packet->ClassName(), packet);
    }
}

void XMLDecodePacketList(TXMLNode node, const QString& name, TObjList* list, const TClassInfo* ItemBase)
{
    // Cleared before the lookup, so a missing element empties the list instead of keeping old
    // items.
    list->Clear();
    TXMLNode element = FindXMLChild(node, name);
    if (!element)
        return;
    for (TXMLNode child : element.ChildNodes()) {
        // every child node is an item: text or comments between them fail here
        TDataPacket* item = TDataPacket::CreatePacket(classOfTypeName(child));
        try {
            item->XMLDecode(child);
        } catch (...) {
            delete item;
            throw;
        }
        checkItem(list, ItemBase, item);
    }
}
