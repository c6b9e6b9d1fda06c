// Whether a DXF file (text or binary) is built as a DXF is: group code and value
// pairs, its records inside sections each ended before the next begins, and no
// bytes a DXF never holds. The readers take a damaged file for a smaller drawing
// (or an empty one) without a word; this finds where the damage starts, so that
// what lies before it can be read and the user told why the rest is missing.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct TDxfDamage {
    // The bytes before the record the damage is in: whole records only, a file cut
    // short there (the readers read such a file as far as it goes).
    int64_t Keep = 0;
    // What is broken and where (line, or byte for a binary DXF), in the user's words.
    QString Reason;
};

// The first damage of a DXF's structure; none when the file is whole, when it is
// only cut short (that is told by its missing end mark) or when it is no DXF.
std::optional<TDxfDamage> FindDxfDamage(const QByteArray& bytes);
