// The plentiful simple entities (LINE, CIRCLE, ARC, POINT, LWPOLYLINE) of a
// text DXF's ENTITIES section, read here into the very records the reader
// helper would write for them; the rest of the file goes to the helper.
// Parsing them in the helper and handing them over as JSON text was most of a
// large drawing's opening time.
#pragma once

#include "CadReadProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// One simple entity as read, every group the record may carry: the record
// itself is made from it only where JSON is asked for (ToJson); the drawing
// adapter builds its figure straight from it.
struct TDxfSimpleEntity {
    enum TKind : uint8_t { Line, Circle, Arc, Point, LwPolyline };
    struct TPoint3 {
        std::optional<double> X, Y, Z;
        bool Given = false;
        double XOr0() const { return X.value_or(0); }
        double YOr0() const { return Y.value_or(0); }
    };
    struct TVertex {
        double X = 0;
        std::optional<double> Y, StartWidth, EndWidth, Bulge, Id;
    };
    TKind Kind = Line;
    std::optional<QString> Handle, Layer, LineType, ColorName;
    std::optional<double> ColorIndex, Color, LineWeight, LineTypeScale, Transparency, Thickness;
    std::optional<double> Radius, StartAngle, EndAngle, ConstantWidth, Elevation, Flag, NumberOfVertices;
    std::optional<bool> Group60, InPaperSpace;  // the groups as read (60: 1 hidden)
    TPoint3 P0, P1, Extrusion;
    bool HasVertices = false;
    std::vector<TVertex> Vertices;
    // what the record holds: colorIndex (256 by layer, 257 a true colour alone) and rgb
    double RecordColorIndex = 256;
    int Rgb = 0xFFFFFF;

    // The record the reader helper writes for it, owned by the given block record.
    QJsonObject ToJson(const QString& owner) const;
    // Object coordinates of a mirrored extrusion flip x.
    bool Flipped() const { return Extrusion.Given && Extrusion.Z.value_or(0) < 0 && !Tilted(); }
    // On a plane tilted out of the drawing's (an extrusion off the z axis).
    bool Tilted() const
    {
        if (!Extrusion.Given)
            return false;
        const double x = Extrusion.X.value_or(0), y = Extrusion.Y.value_or(0), z = Extrusion.Z.value_or(0);
        const double len = std::sqrt(x * x + y * y + z * z);
        return len > 0 && (std::fabs(x) > 1e-9 * len || std::fabs(y) > 1e-9 * len);
    }
};

// The simple entities of a drawing, in parts each made by the thread that
// reads it: a large drawing's entities take some hundred megabytes, and their
// first touch was a good part of the opening when made on one thread.
class TDxfSimpleList {
public:
    size_t size() const { return FSize; }
    TDxfSimpleEntity& operator[](size_t i) { return FParts[i / FPartSize][i % FPartSize]; }
    const TDxfSimpleEntity& operator[](size_t i) const { return FParts[i / FPartSize][i % FPartSize]; }
    // Room for n entities in parts of partSize; none is made before MakePart.
    void Reset(size_t n, size_t partSize)
    {
        FPartSize = std::max<size_t>(partSize, 1);
        FSize = n;
        FParts.clear();
        FParts.resize((n + FPartSize - 1) / FPartSize);
    }
    size_t PartCount() const { return FParts.size(); }
    size_t PartBegin(size_t k) const { return k * FPartSize; }
    size_t PartEnd(size_t k) const { return std::min(FSize, (k + 1) * FPartSize); }
    void MakePart(size_t k) { FParts[k].resize(PartEnd(k) - PartBegin(k)); }

private:
    std::vector<std::vector<TDxfSimpleEntity>> FParts;
    size_t FPartSize = 1;
    size_t FSize = 0;
};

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
        TDxfSimpleEntity::TKind Kind = TDxfSimpleEntity::Line;
    };
    std::vector<TRange> Ranges;
    bool Utf8 = true;  // texts are UTF-8 (else a code page, left to the helper)
    // The entities (after ParseDxfSimpleEntities); their owners come from the
    // block table the helper reads (after MergeDxfSimpleEntities).
    TDxfSimpleList Simple;
    std::vector<char> PaperSpace;
    QString ModelOwner, PaperOwner;
    const QString& OwnerOf(size_t i) const { return PaperSpace[i] ? PaperOwner : ModelOwner; }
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
// theirs. Compact: a simple entity's place in Records stays an empty object,
// its entity in result.Compact (result.CompactOf names it); else its record.
// False when the helper's records do not fit the split.
bool MergeDxfSimpleEntities(std::shared_ptr<TDxfSimpleSplit> split, TCadReadResult& result, bool compact);

// The records of a compact result written out: the result as read without compact form.
void ExpandCompactRecords(TCadReadResult& result);
