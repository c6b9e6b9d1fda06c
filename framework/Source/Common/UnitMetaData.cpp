/*
 * Moves metadata items between memory and their stream, XML and JSON text forms. One table of
 * names and member pointers drives saving, loading, copying, clearing and JSON reading, so these
 * agree on names and order. JSON text goes through a SAX reader that builds each member of the
 * outermost container as a small tree, wraps it in a one-member object and passes it to
 * appendItems, which turns it into items for the caller's sink. Items therefore reach the sink
 * while parsing is still under way.
 */
#include "UnitMetaData.h"

#include "RecordTextFields.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <nlohmann/json.hpp>

KV_CLASS_IMPL(TMetaData, TDataPacket) {}

namespace {

// Save and load both walk this table, so adding, removing or moving a row changes the stream
// layout, and a renamed row changes the XML and JSON names. Error is left out, so the methods that
// need it handle it by hand.
const TTextField<TMetaData> kFields[] = {{"Name", &TMetaData::Name},
                                         {"MetaType", &TMetaData::MetaType},
                                         {"TemplateId", &TMetaData::TemplateId},
                                         {"Meta", &TMetaData::Meta},
                                         {"MetaId", &TMetaData::MetaId}};

} // namespace

void TMetaData::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    EachTextField(*this, kFields, [&](const QString&, QString& v) { WriteStreamString(stream, v); });
}

void TMetaData::LoadFromStream(TStream& stream)
{
    // The base part comes first, as SaveToStream wrote it; the strings carry no names, so order
    // alone tells them apart.
    TDataPacket::LoadFromStream(stream);
    EachTextField(*this, kFields, [&](const QString&, QString& v) { ReadStreamString(stream, v); });
}

void TMetaData::AssignFrom(TDataPacket* sou)
{
    // A source of another class fills just the base part and leaves these fields as they were.
    if (auto* s = dynamic_cast<TMetaData*>(sou)) {
        CopyTextFields(*this, *s, kFields);
        Error = s->Error;
    }
    TDataPacket::AssignFrom(sou);
}

void TMetaData::Clear()
{
    TDataPacket::Clear();
    EachTextField(*this, kFields, [](const QString&, QString& v) { v.clear(); });
    Error.clear();
}

void TMetaData::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    EachTextField(*this, kFields, [&](const QString& name, QString& v) { WriteXMLText(XMLNode, name, v); });
}

void TMetaData::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    EachTextField(*this, kFields, [&](const QString& name, QString& v) { v = ReadXMLText(XMLNode, name); });
}

bool TMetaData::IsShowable() const
{
    // The whole kind must match: "REPORT" passes, "reports" and an empty MetaType do not.
    for (const char* kind : {"data", "report", "image", "DwgCache"})
        if (MetaType.compare(QLatin1String(kind), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace {

using TItemSink = std::function<void(std::unique_ptr<TMetaData>)>;

// The item of one member value that is an object.
void itemOf(const nlohmann::ordered_json& v, const TItemSink& onItem)
{
    // Members that are absent or not strings leave their field empty: {"Name":"a","MetaId":5}
    // gives Name "a" and an empty MetaId.
    auto item = std::make_unique<TMetaData>();
    EachTextField(*item, kFields, [&](const QString& name, QString& field) {
        auto it = v.find(name.toStdString());
        if (it != v.end() && it->is_string())
            field = QString::fromStdString(it->get<std::string>());
    });
    if (auto it = v.find("Error"); it != v.end() && it->is_string())
        item->Error = QString::fromStdString(it->get<std::string>());
    onItem(std::move(item));
}

// The items of one parsed object, in member order.
void appendItems(const nlohmann::ordered_json& doc, bool stringMembers, const TItemSink& onItem)
{
    if (!doc.is_object())
        return;
    for (const auto& member : doc.items()) {
        const auto& v = member.value();
        if (v.is_object()) {
            itemOf(v, onItem);
        } else if (stringMembers && v.is_string()) {
            // With the last argument false, a bad text gives a discarded value instead of an
            // exception; is_object is then false and the member is skipped.
            const auto inner = nlohmann::ordered_json::parse(v.get<std::string>(), nullptr, false);
            if (inner.is_object())
                itemOf(inner, onItem);
        }
    }
}

// A SAX reader that keeps each complete top-level member object, so that a
// text cut short or broken further on still gives the members before it.
class TPartialReader : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    TPartialReader(bool stringMembers, const TItemSink& onItem) : FStringMembers(stringMembers), FOnItem(onItem) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override
    {
        // The outermost container is depth 1 and is not stacked. Deeper ones are stacked with the
        // key they belong to, because keys read inside them overwrite FKey.
        ++FDepth;
        if (FDepth >= 2)
            FStack.emplace_back(nlohmann::ordered_json::object(), FKey);
        return true;
    }
    bool key(string_t& k) override
    {
        FKey = k;
        return true;
    }
    bool end_object() override { return endContainer(); }
    bool start_array(std::size_t) override
    {
        ++FDepth;
        if (FDepth >= 2)
            FStack.emplace_back(nlohmann::ordered_json::array(), FKey);
        return true;
    }
    bool end_array() override { return endContainer(); }
    // Returning false ends the parse without an exception. A member still on the stack is lost;
    // those already handed over stay with the sink.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value(nlohmann::ordered_json v)
    {
        // A string directly under the outermost object has no container end to wait for, so it
        // goes out at once. Other plain values there are dropped.
        if (FStack.empty() && FDepth == 1 && FStringMembers && v.is_string()) {
            nlohmann::ordered_json one = nlohmann::ordered_json::object();
            one[FKey] = std::move(v);
            appendItems(one, true, FOnItem);
        } else if (!FStack.empty()) {
            auto& top = FStack.back().first;
            // In an object a repeated key keeps its last value; in an array FKey plays no part.
            if (top.is_object())
                top[FKey] = std::move(v);
            else
                top.push_back(std::move(v));
        }
        return true;
    }
    bool endContainer()
    {
        // For {"a":{"b":[1]}} the array closes at depth 3 and is put under "b" in its parent; the
        // object closes at depth 2, empties the stack and goes out under "a".
        if (FDepth >= 2) {
            auto [done, key] = std::move(FStack.back());
            FStack.pop_back();
            if (FStack.empty()) {
                nlohmann::ordered_json one = nlohmann::ordered_json::object();
                one[key] = std::move(done);
                appendItems(one, FStringMembers, FOnItem);
            } else {
                // Keys inside the closed container have replaced FKey, so its own key is put back
                // before value stores it in the parent.
                FKey = key;
                value(std::move(done));
            }
        }
        --FDepth;
        return true;
    }

    bool FStringMembers;
    // Held by reference: the sink must outlive the reader.
    const TItemSink& FOnItem;
    std::vector<std::pair<nlohmann::ordered_json, std::string>> FStack;
    std::string FKey;
    int FDepth = 0;
};

} // namespace

void ReadMetaDataText(const QString& text, bool stringMembers, const TItemSink& onItem)
{
    const std::string utf8 = text.toStdString();
    TPartialReader reader(stringMembers, onItem);
    // The result is dropped, so a caller is not told whether the text was read to its end.
    nlohmann::ordered_json::sax_parse(utf8, &reader);
}

std::vector<std::unique_ptr<TMetaData>> ReadMetaDataItems(const QString& text)
{
    std::vector<std::unique_ptr<TMetaData>> out;
    ReadMetaDataText(text, false, [&](std::unique_ptr<TMetaData> item) {
        if (item->IsShowable())
            out.push_back(std::move(item));
    });
    return out;
}
