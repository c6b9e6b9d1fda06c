// The one reader of amounts as bills print them, for everything that takes a
// printed text for its value (the totals, the workbook's number cells): an
// optional opening parenthesis (a negative), a sign, a currency sign ("¥"
// or "￥", before or after the minus), the integer digits
// plain or in thousands groups ("9,493,378.12"), a point with decimals, a
// suffix ("%", "‰" or a unit of up to four Latin letters with a raised
// "2"/"3": "kg", "m2"), the closing parenthesis. Blanks are not read: the
// caller trims what it takes as blank.
#pragma once

#include <QString>
#include <QStringView>

namespace NumberText {

struct TNumber {
    bool Paren = false;     // "(1,000.00)"
    QChar Sign;             // '-', '+' or none
    QChar Currency;         // '¥' (U+00A5), '￥' (U+FFE5) or none
    bool Grouped = false;   // commas between groups of three
    QString Digits;         // the integer digits, no commas (may be empty: ".5")
    QString Decimals;       // the digits after the point
    QStringView Suffix;     // "%", "‰", a unit, or empty
    // Where the parts stand in the text read: the first digit (or point),
    // the point (-1 without decimals), the suffix, the end of the suffix.
    qsizetype First = 0, Point = -1, SuffixAt = 0, End = 0;
    bool Negative() const { return Paren || Sign == QLatin1Char('-'); }
    // All digits zero ("-0.00").
    bool Zero() const;
    double Value() const;
};

// False for any other text, commas out of their groups included ("1,23").
// Without digits, only the places and marks are given (Digits and Decimals
// stay empty).
bool Read(QStringView text, TNumber* number = nullptr, bool digits = true);

// Whether c is a currency sign an amount may start with.
bool IsCurrency(QChar c);

// A plain decimal ("-3503.5", as the totals format them) in the shape of a
// column's amounts: thousands groups, a negative in parentheses, a suffix,
// a currency sign before the digits ("-¥1,234.56", "(¥1,234.56)").
QString Shape(const QString& plain, bool grouped, bool paren, const QString& suffix, QChar currency = QChar());

}  // namespace NumberText
