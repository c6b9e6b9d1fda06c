// The plentiful simple entities (LINE, CIRCLE, ARC, POINT, LWPOLYLINE) of a
// text DXF's ENTITIES section, read here into the very records the reader
// helper would write for them; the rest of the file goes to the helper.
// Parsing them in the helper and handing them over as JSON text was most of a
// large drawing's opening time.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>
#include <vector>

struct TDxfSimpleSplit {
    // The file without the simple entities: what the helper still reads.
    QByteArray Reduced;
    // The ENTITIES section in order: a simple entity (its index in Simple) or
    // an entity left to the helper (its handle, trimmed; none when it has none).
    struct TItem {
        int Simple = -1;
        std::optional<QByteArray> Handle;
    };
    std::vector<TItem> Items;
    // Where each simple entity's group pairs lie in the file, and its type.
    struct TRange {
        qsizetype Begin = 0, End = 0;
        QByteArray Type;
    };
    std::vector<TRange> Ranges;
    bool Utf8 = true;  // texts are UTF-8 (else a code page, left to the helper)
    // The records (after ParseDxfSimpleEntities), without "owner" and
    // "ownerBlockRecordSoftId": those come from the block table the helper reads.
    std::vector<QJsonObject> Simple;
    std::vector<char> PaperSpace;
};

// Splits a text DXF (its bytes as stored). Empty when the file is better read
// by the helper whole: no ENTITIES section found, no simple entity in it, or a
// layout the helper would read its own way (group codes it spells otherwise,
// duplicate handles, an attribute not right after its insertion).
std::optional<TDxfSimpleSplit> SplitDxfSimpleEntities(const QByteArray& bytes);

// Reads the simple entities into records, on several threads. False when one
// holds what the helper would read its own way (numbers it spells otherwise,
// texts to decode from a code page, texts longer than maxText characters, a
// record that might be longer than maxRecord bytes): the file is then read by
// the helper whole.
bool ParseDxfSimpleEntities(TDxfSimpleSplit& split, const QByteArray& bytes, int64_t maxText, int64_t maxRecord);

// The helper's records with the simple ones put back in the drawing's order
// (owners from the helper's block records); the entity count of end grows by
// theirs. False when the helper's records do not fit the split.
bool MergeDxfSimpleEntities(TDxfSimpleSplit& split, std::vector<QJsonObject>& records, QJsonObject& end);
