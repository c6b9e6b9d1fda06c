/*
 * Saves, loads, copies and searches the records kept beside a drawing's entities. A TDrawAttrib
 * owns a list of TModelArea, and an area owns its outline and a list of TAddAttribRec, so a call
 * on the outer record runs down through the nested ones. The binary form carries no field names: a
 * load must read in exactly the order its save wrote, and FLoadVersion decides whether the
 * rectangles are there. The XML form looks values up by name. The area look-ups walk the list from
 * the front and test the outlines.
 */
#include "DrawIntf.h"

#include "CSG2D.h"
#include "Poly.h"
#include "Primary.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>

KV_CLASS_IMPL(TAddAttribRec, TDataPacket) {}
KV_CLASS_IMPL(TAddAttribList, TNorDataList) {}
KV_CLASS_IMPL(TModelArea, TDataPacket) {}
KV_CLASS_IMPL(TModelAreaList, TNorDataList) {}
KV_CLASS_IMPL(TDrawAttrib, TDataPacket) {}

namespace {

// The corners go out as X1, Y1, X2, Y2 with no tag or length, so ReadRect has to take them in the
// same order.
void WriteRect(TStream& s, const TARect& r)
{
    WriteStreamDouble(s, r.X1());
    WriteStreamDouble(s, r.Y1());
    WriteStreamDouble(s, r.X2());
    WriteStreamDouble(s, r.Y2());
}

// One statement per value fixes the read order; reading them as arguments of a single call would
// leave that order to the compiler.
TARect ReadRect(TStream& s)
{
    TARect r;
    r.X1() = ReadStreamDouble(s);
    r.Y1() = ReadStreamDouble(s);
    r.X2() = ReadStreamDouble(s);
    r.Y2() = ReadStreamDouble(s);
    return r;
}

TARect ReadRectText(TXMLNode node, const QString& name)
{
    TARect r;
    r.FromString(ReadXMLText(node, name));
    return r;
}

// Inside or on the outline, within the tolerance of the area look-ups.
bool Holds(TPoly* poly, double x, double y)
{
    const TPointInMesh2DStatus st = poly->RelationWith(TVec2(x, y), 1.0);
    return st == pimIn || st == pimOn;
}

} // namespace

// ---------------------------------------------------------------- TAddAttribRec

TAddAttribRec::TAddAttribRec() = default;
TAddAttribRec::~TAddAttribRec() = default;

void TAddAttribRec::SetData(TDataPacket* v)
{
    // Setting the packet already held changes nothing, so pointers got from Data() stay valid.
    // Assigning a record to itself ends here too.
    if (v == FData.get())
        return;
    // NewCopy runs before reset frees the old packet, so v may even lie inside the packet being
    // replaced.
    FData.reset(v ? v->NewCopy() : nullptr);
}

void TAddAttribRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // a missing packet goes as the id 0, as the entity model writes one
    WritePacket(stream, FData.get());
    WriteStreamInteger(stream, DataType);
}

void TAddAttribRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // The old packet goes first, so a read that fails leaves the record without data instead of
    // with that of an earlier load.
    FData.reset();
    TDataPacket* p = nullptr;
    // Until FData takes it, p has no owner but this method; if the read throws after creating a
    // packet, it is deleted here.
    try {
        ReadPacket(stream, p);
    } catch (...) {
        delete p;
        throw;
    }
    FData.reset(p);
    ReadStreamInteger(stream, DataType);
}

void TAddAttribRec::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    if (auto* s = dynamic_cast<TAddAttribRec*>(sou)) {
        SetData(s->Data());
        DataType = s->DataType;
    }
}

void TAddAttribRec::Clear()
{
    TDataPacket::Clear();
    FData.reset();
    DataType = -1;
}

void TAddAttribRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    XMLEnCodePacketIfAny(XMLNode, QStringLiteral("Data"), FData.get());
    WriteXMLInteger(XMLNode, QStringLiteral("DataType"), DataType);
}

void TAddAttribRec::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // FData lets go of its packet while the decoder works on p, then takes over whatever p holds,
    // on the normal and the throwing path alike. With two owners at once the packet could be freed
    // twice.
    TDataPacket* p = FData.release();
    try {
        XMLDecodePacketOrNil(XMLNode, QStringLiteral("Data"), p);
    } catch (...) {
        FData.reset(p);
        throw;
    }
    FData.reset(p);
    DataType = ReadXMLInteger(XMLNode, QStringLiteral("DataType"));
}

// ---------------------------------------------------------------- TAddAttribList

TAddAttribList::TAddAttribList() { SetNewRecordClass(TAddAttribRec::StaticClass()); }

// The list itself does not keep types unique. AddAttrib avoids duplicates by asking here first.
TAddAttribRec* TAddAttribList::GetAttribByType(int32_t typ) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (Items(i)->DataType == typ)
            return Items(i);
    return nullptr;
}

// With nil data the record is still kept or added, but holds no packet; finding a record of a type
// therefore does not mean that its Data() is set.
void TAddAttribList::AddAttrib(int32_t typ, TDataPacket* data)
{
    TAddAttribRec* rec = GetAttribByType(typ);
    if (!rec) {
        rec = new TAddAttribRec();
        rec->DataType = typ;
        Add(rec);
    }
    rec->SetData(data);
}

// ---------------------------------------------------------------- TModelArea

TModelArea::TModelArea() : FArea(std::make_unique<TPoly>()), FAttribs(std::make_unique<TAddAttribList>())
{
    FVersion = WriteVersion;
}

// Defined here because the header only forward-declares TPoly, and unique_ptr needs the full class
// to delete it.
TModelArea::~TModelArea() = default;

void TModelArea::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, Title);
    WriteStreamInteger(stream, Color);
    WriteStreamBoolean(stream, Locked);
    FArea->SaveToStream(stream);
    FAttribs->SaveToStream(stream);
    WriteRect(stream, Range);
    WriteStreamString(stream, Memo);
}

void TModelArea::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, Title);
    ReadStreamInteger(stream, Color);
    ReadStreamBoolean(stream, Locked);
    FArea->LoadFromStream(stream);
    FAttribs->LoadFromStream(stream);
    // Records up to version 1000 have no rectangle in the stream, and reading one would eat the
    // bytes of Memo. Their Range comes from the outline, which must be loaded by this point:
    // version 1000 takes the outline's box, 1001 reads four doubles.
    if (FLoadVersion > 1000)
        Range = ReadRect(stream);
    else
        Range = FArea->Range();
    ReadStreamString(stream, Memo);
}

void TModelArea::AssignFrom(TDataPacket* sou)
{
    // The outline and the attribute list are assigned in place, not replaced, so pointers got from
    // Area() and Attribs() outlive an assignment.
    if (auto* s = dynamic_cast<TModelArea*>(sou); s && s != this) {
        Title = s->Title;
        Color = s->Color;
        Locked = s->Locked;
        Range = s->Range;
        FArea->AssignFrom(s->FArea.get());
        FAttribs->AssignFrom(s->FAttribs.get());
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
    FArea->Clear();
    FAttribs->Clear();
    Memo.clear();
    Range = TARect();
}

void TModelArea::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Title"), Title);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Color"), Color);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("Locked"), Locked);
    // ReadRectText parses this text with FromString, so ToString and FromString have to agree on
    // the format.
    WriteXMLText(XMLNode, QStringLiteral("Range"), Range.ToString());
    WriteXMLPacket(XMLNode, QStringLiteral("Area"), FArea.get());
    WriteXMLPacket(XMLNode, QStringLiteral("Attribs"), FAttribs.get());
    WriteXMLText(XMLNode, QStringLiteral("Memo"), Memo);
}

void TModelArea::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    Title = ReadXMLAttr(XMLNode, QStringLiteral("Title"));
    Color = ReadXMLAttrInteger(XMLNode, QStringLiteral("Color"));
    Locked = ReadXMLAttrBoolean(XMLNode, QStringLiteral("Locked"));
    Range = ReadRectText(XMLNode, QStringLiteral("Range"));
    ReadXMLPacket(XMLNode, QStringLiteral("Area"), FArea.get());
    ReadXMLPacket(XMLNode, QStringLiteral("Attribs"), FAttribs.get());
    Memo = ReadXMLText(XMLNode, QStringLiteral("Memo"));
}

// ---------------------------------------------------------------- TModelAreaList

TModelAreaList::TModelAreaList() { SetNewRecordClass(TModelArea::StaticClass()); }

TModelArea* TModelAreaList::AddArea(TPoly* Poly, bool force, bool igLock)
{
    // With force the look-up is not run at all, so igLock matters only without it. With igLock
    // set, the new area may overlap a locked one.
    if (!force && FindArea(Poly, igLock))
        return nullptr;
    auto* area = new TModelArea();
    area->Area()->AssignFrom(Poly);
    Add(area);
    return area;
}

TModelArea* TModelAreaList::FindArea(TPoly* Poly, bool igLock) const
{
    for (int i = 0; i < GetCount(); ++i) {
        TModelArea* a = Items(i);
        if (igLock && a->Locked)
            continue;
        // The common polygon is owned here and freed on each round; nil counts as no overlap. The
        // sign of its area is dropped and the comparison is strict: a shared patch of 10 by 10
        // (100) is no match, one of 10 by 11 (110) is.
        std::unique_ptr<TPoly> common(TCSG2D::Intersect(a->Area(), Poly));
        if (common && std::fabs(common->Area()) > MinOverlapArea)
            return a;
    }
    return nullptr;
}

// Where areas overlap, list order decides; FindAreaPointSource goes by size instead.
TModelArea* TModelAreaList::FindAreaPoint(double x, double y, bool igLock) const
{
    for (int i = 0; i < GetCount(); ++i) {
        TModelArea* a = Items(i);
        if (igLock && a->Locked)
            continue;
        if (Holds(a->Area(), x, y))
            return a;
    }
    return nullptr;
}

TModelArea* TModelAreaList::FindAreaPointSource(double x, double y) const
{
    TModelArea* best = nullptr;
    double bestArea = 0;
    for (int i = 0; i < GetCount(); ++i) {
        TModelArea* a = Items(i);
        if (!Holds(a->Area(), x, y))
            continue;
        const double s = std::fabs(a->Area()->Area());
        // The first hit is taken whatever its size. For a 200 by 100 detail inside a 1000 by 1000
        // sheet, 20000 beats 1000000, so the detail wins in either list order.
        if (!best || s < bestArea) {
            best = a;
            bestArea = s;
        }
    }
    return best;
}

// The texts are compared exactly, so Id needs the same letter case and punctuation as UniqIDStr()
// gives.
TModelArea* TModelAreaList::FindById(const QString& Id) const
{
    for (int i = 0; i < GetCount(); ++i) {
        TModelArea* a = Items(i);
        // asking an area without a GUID for its text would give it one
        if (a->PUniqID() && a->UniqIDStr() == Id)
            return a;
    }
    return nullptr;
}

// ---------------------------------------------------------------- TDrawAttrib

TDrawAttrib::TDrawAttrib() : FAreas(std::make_unique<TModelAreaList>()) { FVersion = WriteVersion; }

TDrawAttrib::~TDrawAttrib() = default;

void TDrawAttrib::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // the stream keeps this order, not the fields'
    WriteStreamString(stream, Fingerprint);
    // LoadFromStream also reads Url before Text. Both are plain strings, so a swap on one side
    // would exchange them without an error.
    WriteStreamString(stream, Url);
    WriteStreamString(stream, Text);
    WriteRect(stream, ViewRange);
    FAreas->SaveToStream(stream);
}

void TDrawAttrib::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, Fingerprint);
    ReadStreamString(stream, Url);
    ReadStreamString(stream, Text);
    // Records up to version 1000 hold no view box; they get a default rectangle rather than one
    // derived from an outline as in TModelArea.
    if (FLoadVersion > 1000)
        ViewRange = ReadRect(stream);
    else
        ViewRange = TARect();
    FAreas->LoadFromStream(stream);
    // The stream does not hold these two, so notes on a drawing loaded earlier into this object
    // would otherwise cling to the new one.
    ReadNote.clear();
    MissingReferences.clear();
}

void TDrawAttrib::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TDrawAttrib*>(sou); s && s != this) {
        Fingerprint = s->Fingerprint;
        Text = s->Text;
        Url = s->Url;
        ViewRange = s->ViewRange;
        ReadNote = s->ReadNote;
        MissingReferences = s->MissingReferences;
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
    ReadNote.clear();
    MissingReferences.clear();
    FAreas->Clear();
}

void TDrawAttrib::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Fingerprint"), Fingerprint);
    WriteXMLAttr(XMLNode, QStringLiteral("Text"), Text);
    WriteXMLAttr(XMLNode, QStringLiteral("Url"), Url);
    WriteXMLText(XMLNode, QStringLiteral("ViewRange"), ViewRange.ToString());
    WriteXMLPacket(XMLNode, QStringLiteral("Areas"), FAreas.get());
    // only when there is something to say: records of whole drawings stay as they were
    if (!ReadNote.isEmpty())
        WriteXMLAttr(XMLNode, QStringLiteral("ReadNote"), ReadNote);
    if (!MissingReferences.isEmpty())
        WriteXMLAttr(XMLNode, QStringLiteral("MissingReferences"), MissingReferences.join(QLatin1Char('\n')));
}

void TDrawAttrib::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    Fingerprint = ReadXMLAttr(XMLNode, QStringLiteral("Fingerprint"));
    Text = ReadXMLAttr(XMLNode, QStringLiteral("Text"));
    Url = ReadXMLAttr(XMLNode, QStringLiteral("Url"));
    ViewRange = ReadRectText(XMLNode, QStringLiteral("ViewRange"));
    ReadXMLPacket(XMLNode, QStringLiteral("Areas"), FAreas.get());
    ReadNote = ReadXMLAttr(XMLNode, QStringLiteral("ReadNote"));
    // Empty text has to give an empty list; without SkipEmptyParts the split would yield one empty
    // name.
    MissingReferences = ReadXMLAttr(XMLNode, QStringLiteral("MissingReferences")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
