/*
 * Copies, stores and transforms block definitions, their insertions and the attribute texts that
 * go with them. The clear, save, load and transform overrides let the base class do its part first
 * and then treat their own fields. Binary streams hold the values without names, so each load has
 * to read in exactly the order its save writes, while the XML forms look values up by name. The
 * transforms keep a block's base point or an insertion's placement values in step with the child
 * entities handled by the base class.
 */
#include "CADBlock.h"

#include "StreamUtils.h"

#include <cmath>

KV_CLASS_IMPL(TAttributeDefinition, TText) {}
KV_CLASS_IMPL(TAttributeReference, TText) {}
KV_CLASS_IMPL(TBlock, TEntityCollection) {}
KV_CLASS_IMPL(TBlockReference, TEntityCollection) {}

// ---------------------------------------------------------------- attributes
// Both attribute kinds write the kind word, the prompt and the tag; what an
// older stream holds differs: a version-1000 definition only a prompt, a
// version-1000 reference only a tag.

TAttributeDefinition::TAttributeDefinition()
{
    // This number goes with the stream layout: from 1002 on, LoadFromStream expects the kind word
    // in front of the two strings. A change of layout needs a higher number and a matching test
    // there.
    RaiseVersion(1002);
}

void TAttributeDefinition::Clear()
{
    TText::Clear();
    FPrompt.clear();
    FTag.clear();
}

void TAttributeDefinition::AssignFrom(TDataPacket* sou)
{
    TText::AssignFrom(sou);
    // A source of another kind gives only what TText copies; the prompt and tag then keep their
    // present values.
    if (auto* s = dynamic_cast<TAttributeDefinition*>(sou)) {
        FPrompt = s->FPrompt;
        FTag = s->FTag;
    }
}

void TAttributeDefinition::SaveToStream(TStream& stream)
{
    TText::SaveToStream(stream);
    // The kind word, 9 for this class, sits between the TText data and the strings. The loader
    // reads past it without checking its value.
    WriteStreamWord(stream, static_cast<uint16_t>(TypeID()));
    WriteStreamString(stream, FPrompt);
    WriteStreamString(stream, FTag);
}

void TAttributeDefinition::LoadFromStream(TStream& stream)
{
    TText::LoadFromStream(stream);
    // Three layouts are read: 1002 has word, prompt and tag, 1001 has prompt and tag, and anything
    // older has the prompt alone. Reading the word from an older stream would eat the first bytes
    // of the prompt.
    if (LoadVersion() >= 1002)
        ReadStreamWord(stream);
    ReadStreamString(stream, FPrompt);
    // Cleared first so that an object loaded again from a version-1000 stream does not keep its
    // former tag.
    FTag.clear();
    if (LoadVersion() >= 1001)
        ReadStreamString(stream, FTag);
}

void TAttributeDefinition::XMLEnCode(TXMLNode XMLNode)
{
    TText::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Prompt"), FPrompt);
    WriteXMLText(XMLNode, QStringLiteral("Tag"), FTag);
}

void TAttributeDefinition::XMLDecode(TXMLNode XMLNode)
{
    TText::XMLDecode(XMLNode);
    FPrompt = ReadXMLText(XMLNode, QStringLiteral("Prompt"));
    FTag = ReadXMLText(XMLNode, QStringLiteral("Tag"));
}

TAttributeReference::TAttributeReference()
{
    // Has to match the newest layout that LoadFromStream below can tell apart, as with the
    // definition class.
    RaiseVersion(1002);
}

void TAttributeReference::Clear()
{
    TText::Clear();
    FPrompt.clear();
    FTag.clear();
}

void TAttributeReference::AssignFrom(TDataPacket* sou)
{
    TText::AssignFrom(sou);
    if (auto* s = dynamic_cast<TAttributeReference*>(sou)) {
        FPrompt = s->FPrompt;
        FTag = s->FTag;
    }
}

void TAttributeReference::SaveToStream(TStream& stream)
{
    TText::SaveToStream(stream);
    WriteStreamWord(stream, static_cast<uint16_t>(TypeID()));
    WriteStreamString(stream, FPrompt);
    WriteStreamString(stream, FTag);
}

void TAttributeReference::LoadFromStream(TStream& stream)
{
    TText::LoadFromStream(stream);
    // Same word test as for definitions, but the oldest layout differs: here the tag is the string
    // that is always present and the prompt is the one added at 1001.
    if (LoadVersion() >= 1002)
        ReadStreamWord(stream);
    // Emptied before the version test, so a version-1000 stream leaves no prompt from an earlier
    // load.
    FPrompt.clear();
    if (LoadVersion() >= 1001)
        ReadStreamString(stream, FPrompt);
    // Read without a test because the tag comes last in each layout; it must stay after the
    // prompt.
    ReadStreamString(stream, FTag);
}

void TAttributeReference::XMLEnCode(TXMLNode XMLNode)
{
    TText::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Prompt"), FPrompt);
    WriteXMLText(XMLNode, QStringLiteral("Tag"), FTag);
}

void TAttributeReference::XMLDecode(TXMLNode XMLNode)
{
    TText::XMLDecode(XMLNode);
    FPrompt = ReadXMLText(XMLNode, QStringLiteral("Prompt"));
    FTag = ReadXMLText(XMLNode, QStringLiteral("Tag"));
}

// ---------------------------------------------------------------- TBlock

TAttributeDefinition* TBlock::GetAttrbuteDefinition(const QString& tag) const
{
    // Definitions sit among the block's other child entities, so each child is tested by kind
    // first. The tag compare heeds letter case, unlike the name compare in SameWith.
    for (int i = 0; i < GetEntityCount(); ++i)
        if (auto* d = dynamic_cast<TAttributeDefinition*>(GetEntity(i)); d && d->Tag() == tag)
            return d;
    return nullptr;
}

void TBlock::Clear()
{
    TEntityCollection::Clear();
    FName.clear();
}

void TBlock::AssignFrom(TDataPacket* sou)
{
    // The block's own fields are taken only from another TBlock; the base copy after them runs for
    // any source.
    if (auto* s = dynamic_cast<TBlock*>(sou)) {
        FName = s->FName;
        FOrigin = s->FOrigin;
    }
    TEntityCollection::AssignFrom(sou);
}

void TBlock::SaveToStream(TStream& stream)
{
    TEntityCollection::SaveToStream(stream);
    WriteStreamString(stream, FName);
    StreamWriteVec2(stream, FOrigin);
}

void TBlock::LoadFromStream(TStream& stream)
{
    // There is no version test here, so base data, name and origin must be read in just the order
    // SaveToStream wrote them.
    TEntityCollection::LoadFromStream(stream);
    ReadStreamString(stream, FName);
    StreamReadVec2(stream, FOrigin);
}

void TBlock::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollection::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Name"), FName);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Origin"), FOrigin);
}

void TBlock::XMLDecode(TXMLNode XMLNode)
{
    TEntityCollection::XMLDecode(XMLNode);
    FName = ReadXMLText(XMLNode, QStringLiteral("Name"));
    XMLReadVec2Node(XMLNode, QStringLiteral("Origin"), FOrigin);
}

bool TBlock::SameWith(TEntity* entity, double)
{
    // The cast gives null for a null entity or another kind, and the result is then false. The
    // tolerance is ignored, and neither origin nor child entities are compared.
    auto* o = dynamic_cast<TBlock*>(entity);
    return o && FName.compare(o->FName, Qt::CaseInsensitive) == 0;
}

void TBlock::DoMove(const TVec2& v)
{
    TEntityCollection::DoMove(v);
    // The base point follows the entities; if it stayed behind, the block's contents would shift
    // relative to it. The transforms below do the same.
    FOrigin = MovePoint(FOrigin, v);
}

void TBlock::DoRotate(const TVec2& center, double angle)
{
    TEntityCollection::DoRotate(center, angle);
    FOrigin = RotatePoint(FOrigin, center, angle);
}

void TBlock::DoMirror(const TALine& l)
{
    TEntityCollection::DoMirror(l);
    FOrigin = MirrorPoint(FOrigin, l);
}

void TBlock::DoScale(double rate)
{
    TEntityCollection::DoScale(rate);
    // Scaling is about the coordinate origin, not the base point: (10, 5) at rate 2 becomes (20,
    // 10).
    FOrigin = FOrigin * rate;
}

void TBlock::DoTranslateOriginalTo(const TVec2& newOrig)
{
    TEntityCollection::DoTranslateOriginalTo(newOrig);
    FOrigin = TranslatePoint(FOrigin, newOrig);
}

// ---------------------------------------------------------------- TBlockReference

TBlockReference::TBlockReference()
{
    // Set once at construction, before any load can fill the list, so that its new items are
    // attribute references.
    FAttributes.SetNewRecordClass(TAttributeReference::StaticClass());
}

void TBlockReference::Clear()
{
    TEntityCollection::Clear();
    FName.clear();
    // Goes back to the field initialisers, scales included, so a cleared reference has scale 0
    // rather than 1 until one is set.
    FRotation = FXScale = FYScale = 0;
    FAttributes.Clear();
}

void TBlockReference::AssignFrom(TDataPacket* sou)
{
    TEntityCollection::AssignFrom(sou);
    if (auto* s = dynamic_cast<TBlockReference*>(sou)) {
        FPosition = s->FPosition;
        FName = s->FName;
        FRotation = s->FRotation;
        FXScale = s->FXScale;
        FYScale = s->FYScale;
        // The attribute list copies through its own AssignFrom, apart from the child entities that
        // the base class handled above.
        FAttributes.AssignFrom(&s->FAttributes);
    }
}

void TBlockReference::SaveToStream(TStream& stream)
{
    TEntityCollection::SaveToStream(stream);
    StreamWriteVec2(stream, FPosition);
    WriteStreamString(stream, FName);
    WriteStreamDouble(stream, FRotation);
    WriteStreamDouble(stream, FXScale);
    WriteStreamDouble(stream, FYScale);
    // The attribute list goes last, after the fixed set of values; LoadFromStream reads it in the
    // same place.
    FAttributes.SaveToStream(stream);
}

void TBlockReference::LoadFromStream(TStream& stream)
{
    TEntityCollection::LoadFromStream(stream);
    StreamReadVec2(stream, FPosition);
    ReadStreamString(stream, FName);
    ReadStreamDouble(stream, FRotation);
    ReadStreamDouble(stream, FXScale);
    ReadStreamDouble(stream, FYScale);
    FAttributes.LoadFromStream(stream);
}

void TBlockReference::XMLEnCode(TXMLNode XMLNode)
{
    TEntityCollection::XMLEnCode(XMLNode);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Position"), FPosition);
    WriteXMLText(XMLNode, QStringLiteral("Name"), FName);
    WriteXMLFloat(XMLNode, QStringLiteral("Rotation"), FRotation);
    WriteXMLFloat(XMLNode, QStringLiteral("XScale"), FXScale);
    WriteXMLFloat(XMLNode, QStringLiteral("YScale"), FYScale);
    FAttributes.XMLEnCode(AddXMLChild(XMLNode, QStringLiteral("Attributes")));
}

void TBlockReference::XMLDecode(TXMLNode XMLNode)
{
    TEntityCollection::XMLDecode(XMLNode);
    XMLReadVec2Node(XMLNode, QStringLiteral("Position"), FPosition);
    FName = ReadXMLText(XMLNode, QStringLiteral("Name"));
    FRotation = ReadXMLFloat(XMLNode, QStringLiteral("Rotation"));
    FXScale = ReadXMLFloat(XMLNode, QStringLiteral("XScale"));
    FYScale = ReadXMLFloat(XMLNode, QStringLiteral("YScale"));
    // Emptied before the lookup, so XML without an Attributes node leaves no attributes from
    // before.
    FAttributes.Clear();
    if (TXMLNode n = FindXMLChild(XMLNode, QStringLiteral("Attributes")))
        FAttributes.XMLDecode(n);
}

bool TBlockReference::SameWith(TEntity* entity, double)
{
    auto* o = dynamic_cast<TBlockReference*>(entity);
    // Names match without regard to letter case, and numbers within a fixed 1e-5 whatever
    // tolerance the caller passes. Child entities and attribute values are not compared, so
    // insertions that differ only in those count as the same.
    return o && FName.compare(o->FName, Qt::CaseInsensitive) == 0 && FPosition.Equal(o->FPosition, 1e-5) &&
           std::abs(FRotation - o->FRotation) <= 1e-5 && std::abs(FXScale - o->FXScale) <= 1e-5 &&
           std::abs(FYScale - o->FYScale) <= 1e-5;
}

void TBlockReference::DoMove(const TVec2& v)
{
    TEntityCollection::DoMove(v);
    FPosition = MovePoint(FPosition, v);
}

void TBlockReference::DoRotate(const TVec2& center, double angle)
{
    TEntityCollection::DoRotate(center, angle);
    FPosition = RotatePoint(FPosition, center, angle);
    // The base class turns the child entities, so the stored angle has to grow by the same amount
    // to go on describing them. The scales do not depend on rotation.
    FRotation = NormalizeAngle(FRotation + angle);
}

void TBlockReference::DoMirror(const TALine& l)
{
    TEntityCollection::DoMirror(l);
    FPosition = MirrorPoint(FPosition, l);
    FRotation = MirrorPoint(TVec2(0, 1).Roate(FRotation), l).Angle();
}

void TBlockReference::DoScale(double rate)
{
    TEntityCollection::DoScale(rate);
    // The rate multiplies what is there, so repeated scaling adds up: a scale of 1.5 at rate 2
    // becomes 3. The position scales about (0, 0) along with it.
    FXScale *= rate;
    FYScale *= rate;
    FPosition = FPosition * rate;
}

void TBlockReference::DoTranslateOriginalTo(const TVec2& newOrig)
{
    TEntityCollection::DoTranslateOriginalTo(newOrig);
    FPosition = TranslatePoint(FPosition, newOrig);
}
