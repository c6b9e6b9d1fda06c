/*
 * Turns a printed amount into its parts and a number, and a plain decimal back into printed form.
 * Read walks the text once from left to right, collecting into a local TNumber that reaches the
 * caller only when the whole text fits. Value and Zero then work from the digit strings, so they
 * need a Read made with digits. Shape goes the other way and works on text alone, so no digit is
 * lost to rounding.
 */
#include "NumberText.h"

#include <QVarLengthArray>

#include <charconv>
#include <string>

namespace NumberText {

namespace {

bool AsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool AsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

}  // namespace

// Also true when both strings are empty, as they are after a Read without digits.
bool TNumber::Zero() const
{
    for (const QString* s : {&Digits, &Decimals})
        for (const QChar c : *s)
            if (c != QLatin1Char('0'))
                return false;
    return true;
}

double TNumber::Value() const
{
    // (ASCII digits only: a short number needs no allocation.)
    std::string plain;
    // The 3 extra places are for the sign, a leading 0 and the point.
    plain.reserve(size_t(Digits.size() + Decimals.size()) + 3);
    if (Negative())
        plain += '-';
    if (Digits.isEmpty())
        plain += '0';
    for (const QChar c : Digits)
        plain += char(c.unicode());
    if (!Decimals.isEmpty()) {
        plain += '.';
        for (const QChar c : Decimals)
            plain += char(c.unicode());
    }
    double v = 0;
    // from_chars takes the point as decimal mark whatever the locale, which is why the text is
    // rebuilt without commas or currency sign.
    std::from_chars(plain.data(), plain.data() + plain.size(), v);
    return v;
}

bool Read(QStringView t, TNumber* number, bool withDigits)
{
    const qsizetype n = t.size();
    qsizetype i = 0;
    TNumber r;
    r.Paren = i < n && t[i] == QLatin1Char('(');
    i += r.Paren;
    // A sign inside parentheses would say the sign twice.
    if (!r.Paren && i < n && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        r.Sign = t[i++];
    // "¥1,234.56", "-¥5.00", "¥-5.00", "(¥5.00)".
    if (i < n && IsCurrency(t[i])) {
        r.Currency = t[i++];
        if (!r.Paren && r.Sign.isNull() && i < n && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
            r.Sign = t[i++];
    }
    r.First = i;
    // The integer part: plain digits, or a first group of one to three and
    // then groups of exactly three after each comma.
    // The digits gathered in place and made strings once.
    QVarLengthArray<QChar, 32> digits, decimals;
    // -1 until the first comma, then the digits since the last one. "1234,567" fails at its comma,
    // having four digits before it; "1,23" ends with 2 and fails after the loop.
    int group = -1;
    for (; i < n; ++i) {
        if (AsciiDigit(t[i])) {
            digits.append(t[i]);
            if (group >= 0 && ++group > 3)
                return false;
        } else if (t[i] == QLatin1Char(',')) {
            if (digits.isEmpty() || (group >= 0 && group != 3) || (group < 0 && digits.size() > 3))
                return false;
            r.Grouped = true;
            group = 0;
        } else {
            break;
        }
    }
    if (r.Grouped && group != 3)
        return false;
    if (i < n && t[i] == QLatin1Char('.')) {
        r.Point = i;
        for (++i; i < n && AsciiDigit(t[i]); ++i)
            decimals.append(t[i]);
        if (decimals.isEmpty())
            return false;
    }
    if (digits.isEmpty() && decimals.isEmpty())
        return false;
    const qsizetype suffix = r.SuffixAt = i;
    if (i < n && (t[i] == QLatin1Char('%') || t[i] == QChar(0x2030))) {
        ++i;
    } else {
        // A fifth letter stays unread and makes the end check below refuse the text.
        while (i < n && i - suffix < 4 && AsciiLetter(t[i]))
            ++i;
        if (i > suffix && i < n && (t[i] == QLatin1Char('2') || t[i] == QLatin1Char('3')))
            ++i;
    }
    // A view into the caller's text, so it is valid only as long as that text lives.
    r.Suffix = t.mid(suffix, i - suffix);
    // A sum of money has no unit: "¥5%" says two things.
    if (!r.Currency.isNull() && !r.Suffix.isEmpty())
        return false;
    // "1.5e3" is a power of ten, no unit.
    if (r.Suffix.size() == 2 && (r.Suffix[0] == QLatin1Char('e') || r.Suffix[0] == QLatin1Char('E')))
        return false;
    r.End = i;
    if (r.Paren) {
        if (i >= n || t[i] != QLatin1Char(')'))
            return false;
        ++i;
    }
    // Anything left over, a trailing blank included, refuses the whole text.
    if (i != n)
        return false;
    if (number) {
        if (withDigits) {
            r.Digits = QString(digits.constData(), digits.size());
            r.Decimals = QString(decimals.constData(), decimals.size());
        }
        *number = std::move(r);
    }
    return true;
}

bool IsCurrency(QChar c) { return c == QChar(0x00A5) || c == QChar(0xFFE5); }

QString Shape(const QString& plain, bool grouped, bool paren, const QString& suffix, QChar currency)
{
    if (plain.isEmpty())
        return plain;
    const bool neg = plain.startsWith(QLatin1Char('-'));
    QString digits = neg ? plain.mid(1) : plain;
    if (grouped) {
        qsizetype end = digits.indexOf(QLatin1Char('.'));
        if (end < 0)
            end = digits.size();
        // Going from right to left keeps the places still to come valid: "1234567.5" gets commas
        // at 4, then 1, giving "1,234,567.5".
        for (qsizetype p = end - 3; p > 0; p -= 3)
            digits.insert(p, QLatin1Char(','));
    }
    digits += suffix;
    if (!currency.isNull())
        digits.prepend(currency);
    if (!neg)
        return digits;
    // The minus was cut off above, so the currency sign lands inside it or the parentheses.
    return paren ? QLatin1Char('(') + digits + QLatin1Char(')') : QLatin1Char('-') + digits;
}

}  // namespace NumberText
