// One metadata item of a cloud file: a named piece of content of a given kind,
// held inline (Meta) or in a metadata file (MetaId), and for displayable data
// the template that turns it into a page. The file's metadata text (column
// MetaData of its index row) is a JSON object of such items.
#pragma once

#include "DataList.h"
#include "DataPacket.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TMetaData : public TDataPacket {
    KV_CLASS(TMetaData)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // The kinds the client and the preview keep: "data", "report", "image",
    // "DwgCache", compared without case.
    bool IsShowable() const;

    QString Name;
    QString MetaType;
    QString TemplateId;
    QString Meta;
    QString MetaId;
    // Why the service derived nothing from the file's content (member "Error"
    // of the metadata text); read from the text only, not part of the record's
    // stream or XML form.
    QString Error;
};

// The kept items of a metadata text, in member order: one per member of the
// JSON object whose value is an object. A text that does not parse gives the
// items read before the fault.
std::vector<std::unique_ptr<TMetaData>> ReadMetaDataItems(const QString& text);

// Every item of a metadata text, kept or not, handed to onItem in member
// order: members whose value is an object, and with stringMembers also
// members whose value is a string that holds such an object as JSON. Items
// before a fault in the text are handed over; onItem may raise, which ends
// the reading.
void ReadMetaDataText(const QString& text, bool stringMembers,
                      const std::function<void(std::unique_ptr<TMetaData>)>& onItem);
