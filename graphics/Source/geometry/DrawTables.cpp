/*
 * Stores, copies and looks up the named records of a drawing and its paper layouts. A record
 * handles its base class part first when it saves or loads, then its own fields, and the binary
 * form relies on both sides using the same order because fields are written there without names.
 * The XML form finds values by tag, so there the tag strings must agree instead. The list
 * constructors register the record class that new items get, which the typed accessors of the
 * lists count on when they cast.
 */
#include "DrawTables.h"

#include "StreamUtils.h"
#include "VectorTypes.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TLayer, TPrimary) {}
KV_CLASS_IMPL(TLineType, TPrimary) {}
KV_CLASS_IMPL(TViewPort, TEntity) {}
KV_CLASS_IMPL(TLayers, TNorDataList) {}
KV_CLASS_IMPL(TLineTypes, TNorDataList) {}
KV_CLASS_IMPL(TTextStyles, TNorDataList) {}
KV_CLASS_IMPL(TViewPorts, TNorDataList) {}
KV_CLASS_IMPL(TBlocks, TNorDataList) {}
KV_CLASS_IMPL(TLayout, TDataPacket) {}
KV_CLASS_IMPL(TLayoutList, TNorDataList) {}

// ---- TLayer

void TLayer::Clear()
{
    TPrimary::Clear();
    Name.clear();
    Description.clear();
    LinetypeObjectName.clear();
    Color = TByteColor(0, 0, 0, 255);
    LineWeight = 0;
    // Drops the pointers only; the entities they point to are not deleted here.
    Entities.clear();
    // Gives up this layer's share of the pattern. Other holders of the same shared pointer keep it
    // alive.
    Pattern.reset();
}

// The cast yields null for a null source or one of another class, and then no layer field changes.
// The base class is given the source in every case.
void TLayer::AssignFrom(TDataPacket* sou)
{
    if (auto* l = dynamic_cast<TLayer*>(sou); l && l != this) {
        Name = l->Name;
        Description = l->Description;
        Color = l->Color;
        LineWeight = l->LineWeight;
        LinetypeObjectName = l->LinetypeObjectName;
        // Copies pointers, not entities, so afterwards both layers refer to the same objects.
        // Whoever deletes an entity has to think of both lists.
        Entities = l->Entities;
        // Both layers now share one pattern object, which is const and so cannot be altered
        // through either of them.
        Pattern = l->Pattern;
    }
    TPrimary::AssignFrom(sou);
}

// Entities and Pattern are left out on purpose of the stored form, so a loaded layer needs them
// filled in by its caller. A new field has to be added at the same place here and in
// LoadFromStream.
void TLayer::SaveToStream(TStream& stream)
{
    TPrimary::SaveToStream(stream);
    WriteStreamString(stream, Name);
    WriteStreamString(stream, Description);
    StreamWriteByteColor(stream, Color);
    WriteStreamInteger(stream, LineWeight);
    WriteStreamString(stream, LinetypeObjectName);
}

void TLayer::LoadFromStream(TStream& stream)
{
    TPrimary::LoadFromStream(stream);
    ReadStreamString(stream, Name);
    ReadStreamString(stream, Description);
    StreamReadByteColor(stream, Color);
    ReadStreamInteger(stream, LineWeight);
    ReadStreamString(stream, LinetypeObjectName);
}

void TLayer::XMLEnCode(TXMLNode XMLNode)
{
    TPrimary::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Name"), Name);
    WriteXMLText(XMLNode, QStringLiteral("Description"), Description);
    XMLWriteByteColorNode(XMLNode, QStringLiteral("Color"), Color);
    WriteXMLInteger(XMLNode, QStringLiteral("LineWeight"), LineWeight);
    WriteXMLText(XMLNode, QStringLiteral("LinetypeObjectName"), LinetypeObjectName);
}

void TLayer::XMLDecode(TXMLNode XMLNode)
{
    TPrimary::XMLDecode(XMLNode);
    Name = ReadXMLText(XMLNode, QStringLiteral("Name"));
    Description = ReadXMLText(XMLNode, QStringLiteral("Description"));
    // The colour is filled in through a reference, while the other values are assigned from the
    // return value of their readers.
    XMLReadByteColorNode(XMLNode, QStringLiteral("Color"), Color);
    LineWeight = ReadXMLInteger(XMLNode, QStringLiteral("LineWeight"));
    LinetypeObjectName = ReadXMLText(XMLNode, QStringLiteral("LinetypeObjectName"));
}

// ---- TLineType

void TLineType::Clear()
{
    TPrimary::Clear();
    Name.clear();
    // The count is a field of its own and does not follow the array, so it has to be reset
    // separately.
    NumDashes = 0;
    Dashes.clear();
}

void TLineType::AssignFrom(TDataPacket* sou)
{
    if (auto* l = dynamic_cast<TLineType*>(sou); l && l != this) {
        Name = l->Name;
        NumDashes = l->NumDashes;
        Dashes = l->Dashes;
    }
    TPrimary::AssignFrom(sou);
}

void TLineType::SaveToStream(TStream& stream)
{
    TPrimary::SaveToStream(stream);
    WriteStreamString(stream, Name);
    // Count and array are stored independently. With NumDashes 4 and two values in Dashes, loading
    // gives back 4 and two values; nothing here brings them into line.
    WriteStreamInteger(stream, NumDashes);
    WriteStreamDoubleArray(stream, Dashes);
}

void TLineType::LoadFromStream(TStream& stream)
{
    TPrimary::LoadFromStream(stream);
    ReadStreamString(stream, Name);
    ReadStreamInteger(stream, NumDashes);
    ReadStreamDoubleArray(stream, Dashes);
}

void TLineType::XMLEnCode(TXMLNode XMLNode)
{
    TPrimary::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Name"), Name);
    WriteXMLInteger(XMLNode, QStringLiteral("NumDashes"), NumDashes);
    WriteXMLDoubleArray(XMLNode, QStringLiteral("Dashes"), Dashes);
}

void TLineType::XMLDecode(TXMLNode XMLNode)
{
    TPrimary::XMLDecode(XMLNode);
    Name = ReadXMLText(XMLNode, QStringLiteral("Name"));
    NumDashes = ReadXMLInteger(XMLNode, QStringLiteral("NumDashes"));
    ReadXMLDoubleArray(XMLNode, QStringLiteral("Dashes"), Dashes);
}

// ---- TViewPort

void TViewPort::Clear()
{
    // What is kept here still goes into a later save, so a caller that reuses a cleared viewport
    // must set both centres and the frozen layers itself.
    TEntity::Clear();
    FHeight = 0;
    FWidth = 0;
    FViewHeight = 0;
    FTwistAngle = 0;
}

void TViewPort::AssignFrom(TDataPacket* sou)
{
    if (auto* v = dynamic_cast<TViewPort*>(sou); v && v != this) {
        FHeight = v->FHeight;
        FWidth = v->FWidth;
        FCenterP = v->FCenterP;
        FViewCenterP = v->FViewCenterP;
        FViewHeight = v->FViewHeight;
        FTwistAngle = v->FTwistAngle;
        FFrozenLayers = v->FFrozenLayers;
    }
    TEntity::AssignFrom(sou);
}

void TViewPort::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    WriteStreamDouble(stream, FHeight);
    WriteStreamDouble(stream, FWidth);
    // The centre on the layout has three coordinates and the view centre below has two. Swapping
    // the calls, or using the wrong reader in LoadFromStream, would shift everything read after
    // them.
    StreamWriteVec3(stream, FCenterP);
    StreamWriteVec2(stream, FViewCenterP);
    WriteStreamDouble(stream, FViewHeight);
    WriteStreamDouble(stream, FTwistAngle);
    WriteStreamString(stream, FFrozenLayers);
}

void TViewPort::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadStreamDouble(stream, FHeight);
    ReadStreamDouble(stream, FWidth);
    StreamReadVec3(stream, FCenterP);
    StreamReadVec2(stream, FViewCenterP);
    ReadStreamDouble(stream, FViewHeight);
    ReadStreamDouble(stream, FTwistAngle);
    ReadStreamString(stream, FFrozenLayers);
}

void TViewPort::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLFloat(XMLNode, QStringLiteral("Height"), FHeight);
    WriteXMLFloat(XMLNode, QStringLiteral("Width"), FWidth);
    XMLWriteVec3Node(XMLNode, QStringLiteral("CenterP"), FCenterP);
    XMLWriteVec2Node(XMLNode, QStringLiteral("ViewCenterP"), FViewCenterP);
    WriteXMLFloat(XMLNode, QStringLiteral("ViewHeight"), FViewHeight);
    WriteXMLFloat(XMLNode, QStringLiteral("TwistAngle"), FTwistAngle);
    // This tag carries the leading F that the other tags lack. XMLDecode asks for the same
    // spelling, and changing it on one side, or on both, loses the value from files already
    // written.
    WriteXMLText(XMLNode, QStringLiteral("FFrozenLayers"), FFrozenLayers);
}

void TViewPort::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    FHeight = ReadXMLFloat(XMLNode, QStringLiteral("Height"));
    FWidth = ReadXMLFloat(XMLNode, QStringLiteral("Width"));
    XMLReadVec3Node(XMLNode, QStringLiteral("CenterP"), FCenterP);
    XMLReadVec2Node(XMLNode, QStringLiteral("ViewCenterP"), FViewCenterP);
    FViewHeight = ReadXMLFloat(XMLNode, QStringLiteral("ViewHeight"));
    FTwistAngle = ReadXMLFloat(XMLNode, QStringLiteral("TwistAngle"));
    FFrozenLayers = ReadXMLText(XMLNode, QStringLiteral("FFrozenLayers"));
}

// ---- lists

TLayers::TLayers() { SetNewRecordClass(TLayer::StaticClass()); }

// A linear scan, so with duplicate names the first in list order wins.
TLayer* TLayers::FindName(const QString& Name) const { return FindNamedItem<TLayer>(this, Name); }

// Does not check whether the name is taken. A caller that wants one layer per name has to ask
// FindName first.
TLayer* TLayers::AddLayer(const QString& Name)
{
    // The cast is unchecked and holds because the constructor made TLayer the class of new
    // records.
    auto* l = static_cast<TLayer*>(AddNew());
    l->Name = Name;
    return l;
}

TLineTypes::TLineTypes() { SetNewRecordClass(TLineType::StaticClass()); }
TTextStyles::TTextStyles() { SetNewRecordClass(TTextStyle::StaticClass()); }
TViewPorts::TViewPorts() { SetNewRecordClass(TViewPort::StaticClass()); }

TBlocks::TBlocks() { SetNewRecordClass(TBlock::StaticClass()); }

// Has its own loop because FindNamedItem reads a public Name field, whereas a block gives its name
// through a method. Items that are not blocks are skipped.
TBlock* TBlocks::FindName(const QString& Name) const
{
    for (int i = 0; i < Count(); ++i)
        if (auto* b = dynamic_cast<TBlock*>(Items(i)); b && b->Name() == Name)
            return b;
    return nullptr;
}

TLayoutList::TLayoutList() { SetNewRecordClass(TLayout::StaticClass()); }

// ---- TLayout

void TLayout::Clear()
{
    TDataPacket::Clear();
    FBlock.Clear();
    FViewPorts.ClearItems();
    FEntities.Clear();
}

void TLayout::AssignFrom(TDataPacket* sou)
{
    if (auto* l = dynamic_cast<TLayout*>(sou); l && l != this) {
        // The block, viewports and entities are members held by value, so their contents are
        // replaced in place. Pointers obtained earlier from Block(), ViewPorts() and Entities()
        // still point to this layout's own members.
        FBlock.AssignFrom(&l->FBlock);
        FViewPorts.AssignFrom(&l->FViewPorts);
        FEntities.AssignFrom(&l->FEntities);
        FLaoutName = l->FLaoutName;
        FOrderTab = l->FOrderTab;
    }
    TDataPacket::AssignFrom(sou);
}

void TLayout::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    FBlock.SaveToStream(stream);
    FViewPorts.SaveToStream(stream);
    // The name and tab order sit between the viewports and the entities. LoadFromStream must keep
    // that position, since each nested load starts where the previous one stopped.
    WriteStreamString(stream, FLaoutName);
    WriteStreamInteger(stream, FOrderTab);
    FEntities.SaveToStream(stream);
}

void TLayout::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FBlock.LoadFromStream(stream);
    FViewPorts.LoadFromStream(stream);
    ReadStreamString(stream, FLaoutName);
    ReadStreamInteger(stream, FOrderTab);
    FEntities.LoadFromStream(stream);
}

void TLayout::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLPacket(XMLNode, QStringLiteral("Block"), &FBlock);
    WriteXMLPacket(XMLNode, QStringLiteral("ViewPorts"), &FViewPorts);
    // The tag is spelled this way in XMLDecode too, and stored files depend on it.
    WriteXMLText(XMLNode, QStringLiteral("LaoutName"), FLaoutName);
    WriteXMLInteger(XMLNode, QStringLiteral("OrderTab"), FOrderTab);
    WriteXMLPacket(XMLNode, QStringLiteral("Entities"), &FEntities);
}

void TLayout::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // Reads into the embedded member, so no new block is created and its address stays the same.
    ReadXMLPacket(XMLNode, QStringLiteral("Block"), &FBlock);
    ReadXMLPacket(XMLNode, QStringLiteral("ViewPorts"), &FViewPorts);
    FLaoutName = ReadXMLText(XMLNode, QStringLiteral("LaoutName"));
    FOrderTab = ReadXMLInteger(XMLNode, QStringLiteral("OrderTab"));
    ReadXMLPacket(XMLNode, QStringLiteral("Entities"), &FEntities);
}
