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

// How a value spells one of the numbers a Windows C library writes for what is
// no finite number: 1 "1.#INF", -1 "-1.#INF", 2 not a number ("1.#QNAN",
// "1.#IND", "1.#SNAN", digits may follow); 0 for any other value.
int MsvcSpecialNumber(const char* p, int64_t n);

// A text DXF with those values (of real-number group codes) spelled as every
// reader takes them: "1e999", "-1e999", "NaN"; none when it holds none.
std::optional<QByteArray> DxfWithPlainSpecialNumbers(const QByteArray& bytes);
