/*
 * Clears, copies, streams and XML-codes the chart settings of a report cell by visiting their
 * fields instead of listing them in each method. A packet hands a small function object to its
 * VisitFields, which calls it with the name and a reference for each field, and overloads pick the
 * coding by field type. The visiting order is therefore the stream layout, and changing it makes
 * existing streams unreadable.
 */
#include "ChartInfo.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <variant>
#include <vector>

KV_CLASS_IMPL(TLineBarChart, TDataPacket) {}
KV_CLASS_IMPL(TChartInfo, TDataPacket) {}

namespace {

// The field-wise codings shared by both packets. Each takes the field's XML
// name and a reference to the field.
struct TClearField {
    // One overload per field type: a field of a further type needs one in each of these structs
    // and an entry in TFieldPtr.
    void operator()(const char*, QString& v) const { v.clear(); }
    void operator()(const char*, int32_t& v) const { v = 0; }
    void operator()(const char*, bool& v) const { v = false; }
};
// Names are not written, so a value in the stream is identified by its position and type alone.
struct TWriteField {
    TStream& s;
    void operator()(const char*, QString& v) const { WriteStreamString(s, v); }
    void operator()(const char*, int32_t& v) const { WriteStreamInteger(s, v); }
    void operator()(const char*, bool& v) const { WriteStreamBoolean(s, v); }
};
struct TReadField {
    TStream& s;
    void operator()(const char*, QString& v) const { ReadStreamString(s, v); }
    void operator()(const char*, int32_t& v) const { ReadStreamInteger(s, v); }
    void operator()(const char*, bool& v) const { ReadStreamBoolean(s, v); }
};
struct TEncodeField {
    TXMLNode n;
    void operator()(const char* name, QString& v) const { WriteXMLText(n, QLatin1String(name), v); }
    void operator()(const char* name, int32_t& v) const { WriteXMLInteger(n, QLatin1String(name), v); }
    void operator()(const char* name, bool& v) const { WriteXMLBoolean(n, QLatin1String(name), v); }
};
// Fields are looked up by name, and each is assigned whatever the reader returns, so no earlier
// value survives decoding.
struct TDecodeField {
    TXMLNode n;
    void operator()(const char* name, QString& v) const { v = ReadXMLText(n, QLatin1String(name)); }
    void operator()(const char* name, int32_t& v) const { v = ReadXMLInteger(n, QLatin1String(name)); }
    void operator()(const char* name, bool& v) const { v = ReadXMLBoolean(n, QLatin1String(name)); }
};
using TFieldPtr = std::variant<QString*, int32_t*, bool*>;
// Gathers pointers to the fields, not values; they are valid as long as the visited packet lives.
struct TCollect {
    std::vector<TFieldPtr>& out;
    template <typename T> void operator()(const char*, T& v) const { out.push_back(&v); }
};
// Field-wise copy between two packets visited in the same order.
void CopyFields(const std::vector<TFieldPtr>& to, const std::vector<TFieldPtr>& from)
{
    // The target's pointer type selects the alternative to read from the source. std::get throws
    // if the types at a position differ, which cannot happen while both lists come from the same
    // VisitFields.
    for (size_t i = 0; i < to.size() && i < from.size(); ++i)
        std::visit([&](auto* t) { *t = *std::get<std::remove_reference_t<decltype(t)>>(from[i]); }, to[i]);
}

}  // namespace

// ---------------------------------------------------------------- second series

TLineBarChart::TLineBarChart() = default;

void TLineBarChart::Clear()
{
    TDataPacket::Clear();
    VisitFields(TClearField{});
}

void TLineBarChart::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    VisitFields(TWriteField{stream});
}

void TLineBarChart::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    VisitFields(TReadField{stream});
}

void TLineBarChart::AssignFrom(TDataPacket* sou)
{
    // A null source, one of another class or the packet itself skips the field copy; the base
    // class is still called.
    if (auto* c = dynamic_cast<TLineBarChart*>(sou); c && c != this) {
        std::vector<TFieldPtr> to, from;
        VisitFields(TCollect{to});
        c->VisitFields(TCollect{from});
        CopyFields(to, from);
    }
    TDataPacket::AssignFrom(sou);
}

void TLineBarChart::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    VisitFields(TEncodeField{XMLNode});
}

void TLineBarChart::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    VisitFields(TDecodeField{XMLNode});
}

// ---------------------------------------------------------------- chart

TChartInfo::TChartInfo() : FLineBarInfo(std::make_unique<TLineBarChart>()) {}
TChartInfo::~TChartInfo() = default;

void TChartInfo::Clear()
{
    TDataPacket::Clear();
    VisitFields(TClearField{}, true);
    VisitFields(TClearField{}, false);
    FLineBarInfo->Clear();
}

// The layout is the base data, the 18 fields up to LegendY, the second series, then SvrURL.
// LoadFromStream must follow the same sequence.
void TChartInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    VisitFields(TWriteField{stream}, true);
    FLineBarInfo->SaveToStream(stream);
    VisitFields(TWriteField{stream}, false);
}

void TChartInfo::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    VisitFields(TReadField{stream}, true);
    FLineBarInfo->LoadFromStream(stream);
    VisitFields(TReadField{stream}, false);
}

void TChartInfo::AssignFrom(TDataPacket* sou)
{
    if (auto* c = dynamic_cast<TChartInfo*>(sou); c && c != this) {
        std::vector<TFieldPtr> to, from;
        // Both lists are filled in the same two passes, so the 19 entries line up by position.
        for (bool before : {true, false}) {
            VisitFields(TCollect{to}, before);
            c->VisitFields(TCollect{from}, before);
        }
        CopyFields(to, from);
        // Copies the content into this chart's own object, so two charts never share a second
        // series.
        FLineBarInfo->AssignFrom(c->FLineBarInfo.get());
    }
    TDataPacket::AssignFrom(sou);
}

void TChartInfo::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    VisitFields(TEncodeField{XMLNode}, true);
    // The second series gets a node of its own name, which XMLDecode asks for again.
    WriteXMLPacket(XMLNode, QStringLiteral("LineBarInfo"), FLineBarInfo.get());
    VisitFields(TEncodeField{XMLNode}, false);
}

void TChartInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    VisitFields(TDecodeField{XMLNode}, true);
    ReadXMLPacket(XMLNode, QStringLiteral("LineBarInfo"), FLineBarInfo.get());
    VisitFields(TDecodeField{XMLNode}, false);
}
