/*
 * Builds, matches and stores patterns of entity attributes, where an attribute left at its neutral
 * value (empty text, 0, or dash not set) puts no condition on the entity. CreateFigureAttribute
 * samples an entity into a pattern, MatchFigure tests entities against it, and SameWith compares
 * two patterns, by which AddSelectedAttribute counts repeated picks in one record. The settings
 * packets carry such records along with limits and type lists. Stream fields are read back by
 * position, so each LoadFromStream must keep exactly the order of its SaveToStream, while the XML
 * form finds fields by name.
 */
#include "FigureAttribute.h"

#include "CADBlock.h"
#include "CADText.h"
#include "DateUtils.h"
#include "Document.h"
#include "RegexUtils.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>

KV_CLASS_IMPL(TFigureAttribute, TDataPacket) {}
KV_CLASS_IMPL(TKnownPacket, TDataPacket) {}
KV_CLASS_IMPL(TCADInfoBase, TKnownPacket) {}
KV_CLASS_IMPL(TSelectedAttribute, TDataPacket) {}
KV_CLASS_IMPL(TCADSelectedInfoBase, TKnownPacket) {}

namespace {
// Segments and arcs count as one kind of line.
bool SameKind(int32_t a, int32_t b) { return a == b || ((a == 1 || a == 3) && (b == 1 || b == 3)); }

// An entity that is neither a block reference nor a block gives an empty string. A pattern with
// FName set therefore rejects it, and a pattern sampled from it leaves the name open.
QString BlockNameOf(TEntity* e)
{
    if (auto* r = dynamic_cast<TBlockReference*>(e))
        return r->Name();
    if (auto* b = dynamic_cast<TBlock*>(e))
        return b->Name();
    return {};
}
} // namespace

TFigureAttribute::TFigureAttribute() = default;

// Each attribute that is set must agree, and the first that does not rejects the entity. A pattern
// with nothing set accepts every entity. The entity must not be null.
bool TFigureAttribute::MatchFigure(TEntity* e) const
{
    if (!FLayerName.isEmpty() && FLayerName != e->LayerName())
        return false;
    // 0 means no condition, so a pattern sampled from an entity whose colour value is 0 matches
    // every colour.
    if (FColor != 0 && FColor != e->Color().Color)
        return false;
    // Goes through SameKind, so a pattern of type 1 also accepts an entity of type 3.
    if (FFigureType > 0 && !SameKind(FFigureType, e->TypeID()))
        return false;
    // The entity's value is cut to a whole number before comparing, so a pattern of 35 accepts
    // 35.0 up to just below 36. A text may pass by its height as well, because
    // CreateFigureAttribute stores a text's height in this field.
    if (FLineWeight > 0) {
        bool ok = FLineWeight == static_cast<int32_t>(std::trunc(e->LineWeight()));
        if (auto* t = dynamic_cast<TText*>(e))
            ok = ok || FLineWeight == static_cast<int32_t>(std::trunc(t->Height()));
        if (!ok)
            return false;
    }
    if (!FName.isEmpty() && BlockNameOf(e) != FName)
        return false;
    // FIsDash alone cannot tell "must be solid" from "not asked"; FSetDashed makes that
    // difference.
    return !FSetDashed || FIsDash == e->IsDash();
}

// The test runs one way: what this pattern sets must be equal in o, while o may set more. A
// pattern with only layer A accepts one with layer A and colour 5; asked the other way round,
// colour 5 meets 0 and the answer is false.
bool TFigureAttribute::SameWith(const TFigureAttribute* o) const
{
    return (FLayerName.isEmpty() || FLayerName == o->FLayerName) && (FColor == 0 || FColor == o->FColor) &&
           (FName.isEmpty() || FName == o->FName) && (FFigureType <= 0 || SameKind(FFigureType, o->FFigureType)) &&
           (FLineWeight < 1 || FLineWeight == o->FLineWeight) && (!FSetDashed || FIsDash == o->FIsDash);
}

TFigureAttribute* TFigureAttribute::CreateFigureAttribute(TEntity* e, TMatchAttrSet set)
{
    // 0x3F sets bits 0 to 5, one for each TMatchAttr value; a further value would need a wider
    // mask.
    if (set == 0)
        set = 0x3F;
    auto* a = new TFigureAttribute();
    if (set & MatchAttrBit(maLayer))
        a->FLayerName = e->LayerName();
    if (set & MatchAttrBit(maColor))
        a->FColor = e->Color().Color;
    if (set & MatchAttrBit(maTypeID))
        a->FFigureType = e->TypeID();
    // A text has its height sampled in place of a line weight. The fraction is dropped, so 3.5
    // becomes 3, and anything from 0 to below 1 becomes 0, which MatchFigure takes as no
    // condition.
    if (set & MatchAttrBit(maLineWeight)) {
        auto* t = dynamic_cast<TText*>(e);
        a->FLineWeight = static_cast<int32_t>(std::trunc(t ? t->Height() : e->LineWeight()));
    }
    if (set & MatchAttrBit(maName))
        a->FName = BlockNameOf(e);
    // The setter also raises FSetDashed; writing FIsDash directly would leave the line style out
    // of matching.
    if (set & MatchAttrBit(maLineStyle))
        a->SetIsDash(e->IsDash());
    return a;
}

// Returns to the pattern that accepts every entity.
void TFigureAttribute::Clear()
{
    TDataPacket::Clear();
    FFigureType = 0;
    FLayerName.clear();
    FName.clear();
    FColor = 0;
    FIsDash = false;
    FLineWeight = 0;
    FSetDashed = false;
}

// A source of another class leaves the pattern fields untouched, and only the base part is passed
// on.
void TFigureAttribute::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TFigureAttribute*>(sou)) {
        FFigureType = s->FFigureType;
        FLayerName = s->FLayerName;
        FName = s->FName;
        FColor = s->FColor;
        FIsDash = s->FIsDash;
        FLineWeight = s->FLineWeight;
        FSetDashed = s->FSetDashed;
    }
    TDataPacket::AssignFrom(sou);
}

void TFigureAttribute::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamInteger(stream, FFigureType);
    WriteStreamString(stream, FLayerName);
    WriteStreamString(stream, FName);
    WriteStreamInteger(stream, FColor);
    WriteStreamBoolean(stream, FIsDash);
    WriteStreamInteger(stream, FLineWeight);
    // Stored beside FIsDash so that a loaded pattern still knows whether a solid line was asked
    // for.
    WriteStreamBoolean(stream, FSetDashed);
}

void TFigureAttribute::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FFigureType = ReadStreamInteger(stream);
    FLayerName = ReadStreamString(stream);
    FName = ReadStreamString(stream);
    FColor = ReadStreamInteger(stream);
    // Assigned directly, because SetIsDash would raise FSetDashed even for a pattern saved without
    // it.
    FIsDash = ReadStreamBoolean(stream);
    FLineWeight = ReadStreamInteger(stream);
    FSetDashed = ReadStreamBoolean(stream);
}

void TFigureAttribute::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLInteger(node, QStringLiteral("FigureType"), FFigureType);
    WriteXMLText(node, QStringLiteral("LayerName"), FLayerName);
    WriteXMLText(node, QStringLiteral("Name"), FName);
    WriteXMLInteger(node, QStringLiteral("Color"), FColor);
    WriteXMLBoolean(node, QStringLiteral("IsDash"), FIsDash);
    WriteXMLInteger(node, QStringLiteral("LineWeight"), FLineWeight);
    WriteXMLBoolean(node, QStringLiteral("SetDashed"), FSetDashed);
}

void TFigureAttribute::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FFigureType = ReadXMLInteger(node, QStringLiteral("FigureType"));
    FLayerName = ReadXMLText(node, QStringLiteral("LayerName"));
    FName = ReadXMLText(node, QStringLiteral("Name"));
    FColor = ReadXMLInteger(node, QStringLiteral("Color"));
    FIsDash = ReadXMLBoolean(node, QStringLiteral("IsDash"));
    FLineWeight = ReadXMLInteger(node, QStringLiteral("LineWeight"));
    FSetDashed = ReadXMLBoolean(node, QStringLiteral("SetDashed"));
}

void TKnownPacket::Clear()
{
    TDataPacket::Clear();
    FContext.clear();
}

// AssignFrom is virtual, so this one call also copies the fields of a descendant that overrides
// it. The overrides of Initial then only have to deal with a null source.
void TKnownPacket::Initial(TKnownPacket* sou)
{
    if (sou)
        AssignFrom(sou);
}

// Every call replaces the list. Each pattern holds the layer's literal name, so MatchFigure later
// compares names by equality and the expression runs once per layer, not once per entity.
int TCADInfoBase::GetPatternAttr(TDocument& doc, const QString& pattern, std::vector<std::unique_ptr<TFigureAttribute>>& list)
{
    list.clear();
    TLayers& layers = doc.Layers();
    for (int i = 0; i < layers.Count(); ++i) {
        TLayer* l = layers.Layer(i);
        if (!RegexIsMatch(pattern, l->Name, true))
            continue;
        auto a = std::make_unique<TFigureAttribute>();
        a->SetLayerName(l->Name);
        list.push_back(std::move(a));
    }
    return static_cast<int>(list.size());
}

void TCADInfoBase::Clear()
{
    TKnownPacket::Clear();
    FAllowedTypes.clear();
    // The same default stands in the field's initializer and in Initial; change all three
    // together.
    FEps = 1.0;
}

void TCADInfoBase::Initial(TKnownPacket* sou)
{
    TKnownPacket::Initial(sou);
    if (!sou) {
        FAllowedTypes.clear();
        FEps = 1.0;
    }
}

void TCADInfoBase::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TCADInfoBase*>(sou)) {
        FEps = s->FEps;
        FAllowedTypes = s->FAllowedTypes;
    }
    TDataPacket::AssignFrom(sou);
}

void TCADInfoBase::SaveToStream(TStream& stream)
{
    TKnownPacket::SaveToStream(stream);
    WriteStreamIntArray(stream, FAllowedTypes);
    WriteStreamDouble(stream, FEps);
}

void TCADInfoBase::LoadFromStream(TStream& stream)
{
    TKnownPacket::LoadFromStream(stream);
    ReadStreamIntArray(stream, FAllowedTypes);
    FEps = ReadStreamDouble(stream);
}

void TCADInfoBase::XMLEnCode(TXMLNode node)
{
    TKnownPacket::XMLEnCode(node);
    WriteXMLIntArray(node, QStringLiteral("AllowedTypes"), FAllowedTypes);
    WriteXMLFloat(node, QStringLiteral("Eps"), FEps);
}

void TCADInfoBase::XMLDecode(TXMLNode node)
{
    TKnownPacket::XMLDecode(node);
    ReadXMLIntArray(node, QStringLiteral("AllowedTypes"), FAllowedTypes);
    FEps = ReadXMLFloat(node, QStringLiteral("Eps"));
}

// The pattern object is cleared in place and not replaced, so pointers handed out by
// FigureAttribute() stay valid.
void TSelectedAttribute::Clear()
{
    TDataPacket::Clear();
    FFigureAttribute->Clear();
    FLastTime = 0;
    FCount = 0;
}

// Copies the pattern's values into this record's own object, so the two records never share a
// pattern.
void TSelectedAttribute::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TSelectedAttribute*>(sou)) {
        FFigureAttribute->AssignFrom(s->FFigureAttribute.get());
        FLastTime = s->FLastTime;
        FCount = s->FCount;
    }
    TDataPacket::AssignFrom(sou);
}

// The nested pattern writes its whole record, base part included, between this record's base part
// and its two fields.
void TSelectedAttribute::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    FFigureAttribute->SaveToStream(stream);
    WriteStreamDouble(stream, FLastTime);
    WriteStreamInteger(stream, FCount);
}

void TSelectedAttribute::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FFigureAttribute->LoadFromStream(stream);
    FLastTime = ReadStreamDouble(stream);
    FCount = ReadStreamInteger(stream);
}

void TSelectedAttribute::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLPacket(node, QStringLiteral("FigureAttrib"), FFigureAttribute.get());
    WriteXMLFloat(node, QStringLiteral("LastTime"), FLastTime);
    WriteXMLInteger(node, QStringLiteral("Count"), FCount);
}

void TSelectedAttribute::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    ReadXMLPacket(node, QStringLiteral("FigureAttrib"), FFigureAttribute.get());
    FLastTime = ReadXMLFloat(node, QStringLiteral("LastTime"));
    FCount = ReadXMLInteger(node, QStringLiteral("Count"));
}

// The stored record is the asking side of SameWith, so a broad record also counts narrower picks:
// one with only layer A takes a pick of layer A and colour 5. The search stops at the first fit,
// so the order of the list decides between several.
void TCADSelectedInfoBase::AddSelectedAttribute(const TFigureAttribute* attr)
{
    TSelectedAttribute* rec = nullptr;
    for (auto& s : FSelectedAttribute)
        if (s->FigureAttribute()->SameWith(attr)) {
            rec = s.get();
            break;
        }
    if (!rec) {
        FSelectedAttribute.push_back(std::make_unique<TSelectedAttribute>());
        rec = FSelectedAttribute.back().get();
        // The record keeps a copy and attr stays the caller's. The cast is needed because
        // AssignFrom takes a non-const source, whose pattern fields it only reads.
        rec->FigureAttribute()->AssignFrom(const_cast<TFigureAttribute*>(attr));
    }
    rec->SetLastTime(Now());
    // Serves new and found records alike: a new one starts at 0 and leaves here with 1.
    rec->SetCount(rec->Count() + 1);
}

int TCADSelectedInfoBase::GetBestSelectedAttribute(std::vector<std::unique_ptr<TFigureAttribute>>& list)
{
    list.clear();
    return 0;
}

void TCADSelectedInfoBase::Clear()
{
    TKnownPacket::Clear();
    // The defaults 10 and 1 are repeated in the field initializers and in Initial and must stay
    // equal there.
    FMinEntityCount = 10;
    FMinGrpCount = 1;
    FSelectedAttribute.clear();
}

void TCADSelectedInfoBase::Initial(TKnownPacket* sou)
{
    TKnownPacket::Initial(sou);
    if (!sou) {
        FSelectedAttribute.clear();
        FMinEntityCount = 10;
        FMinGrpCount = 1;
    }
}

void TCADSelectedInfoBase::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    if (auto* s = dynamic_cast<TCADSelectedInfoBase*>(sou)) {
        FMinEntityCount = s->FMinEntityCount;
        FMinGrpCount = s->FMinGrpCount;
        // The copies are completed in a separate list before the old one is replaced, so assigning
        // a packet to itself keeps its records.
        std::vector<std::unique_ptr<TSelectedAttribute>> copies;
        for (auto& p : s->FSelectedAttribute) {
            copies.push_back(std::make_unique<TSelectedAttribute>());
            copies.back()->AssignFrom(p.get());
        }
        FSelectedAttribute = std::move(copies);
    }
}

void TCADSelectedInfoBase::SaveToStream(TStream& stream)
{
    TKnownPacket::SaveToStream(stream);
    WriteStreamInteger(stream, FMinEntityCount);
    WriteStreamInteger(stream, FMinGrpCount);
    // The count goes ahead of the records because the reader relies on it to know how many follow.
    WriteStreamInteger(stream, static_cast<int32_t>(FSelectedAttribute.size()));
    for (auto& s : FSelectedAttribute)
        s->SaveToStream(stream);
}

void TCADSelectedInfoBase::LoadFromStream(TStream& stream)
{
    TKnownPacket::LoadFromStream(stream);
    FMinEntityCount = ReadStreamInteger(stream);
    FMinGrpCount = ReadStreamInteger(stream);
    // a pick is at least its two base records, two empty strings and its fields
    const int32_t n = ReadStreamCount(stream, 30);
    // Loading replaces the earlier records; without this the new ones would be appended to them.
    FSelectedAttribute.clear();
    for (int32_t i = 0; i < n; ++i) {
        // A record joins the list only after it has been read, so a read that throws leaves no
        // half-filled entry behind.
        auto s = std::make_unique<TSelectedAttribute>();
        s->LoadFromStream(stream);
        FSelectedAttribute.push_back(std::move(s));
    }
}

void TCADSelectedInfoBase::XMLEnCode(TXMLNode node)
{
    TKnownPacket::XMLEnCode(node);
    WriteXMLInteger(node, QStringLiteral("MinEntityCount"), FMinEntityCount);
    WriteXMLInteger(node, QStringLiteral("MinGrpCount"), FMinGrpCount);
    // An empty list writes no element, and XMLDecode takes the missing element as an empty list.
    if (FSelectedAttribute.empty())
        return;
    TXMLNode list = AddXMLChild(node, QStringLiteral("SelectedAttribute"));
    for (auto& s : FSelectedAttribute)
        WriteXMLPacket(list, QStringLiteral("TSelectedAttribute"), s.get());
}

void TCADSelectedInfoBase::XMLDecode(TXMLNode node)
{
    TKnownPacket::XMLDecode(node);
    FMinEntityCount = ReadXMLInteger(node, QStringLiteral("MinEntityCount"));
    FMinGrpCount = ReadXMLInteger(node, QStringLiteral("MinGrpCount"));
    // Must come before the early return below, or a packet read from XML without the list would
    // keep its earlier records.
    FSelectedAttribute.clear();
    TXMLNode list = FindXMLChild(node, QStringLiteral("SelectedAttribute"));
    if (!list)
        return;
    // Each child element is read as a record, whatever its tag is called.
    for (TXMLNode c : list.ChildElements()) {
        auto s = std::make_unique<TSelectedAttribute>();
        s->XMLDecode(c);
        FSelectedAttribute.push_back(std::move(s));
    }
}
