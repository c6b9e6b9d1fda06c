/*
 * Supplies free functions for rounding and printing doubles, cutting and matching text, Base64,
 * file versions, temporary files, ODBC sources and per-object locks. Fixed-notation text comes
 * from FixedText and decimal rounding from RoundScaled, so changing either one changes several
 * public routines. Versions read from a file or a string are reduced to four 16-bit parts packed
 * into one 64-bit integer, which makes comparing versions an integer comparison. Unreadable
 * numbers and missing files give neutral results such as 0, while an oversized money amount or a
 * missing system folder raises an exception. The mutable state kept between calls is the monitor
 * table behind RunLocked, which has its own mutex.
 */
#include "SysFuns.h"

#include "Guid.h"
#include "Parser.h"
#include "Prompt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <odbcinst.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// x in fixed notation with the given decimals and "." whatever the locale.
// A value that rounds to zero is written without a minus sign.
QString FixedText(double x, int decimals)
{
    // Infinities and NaN have no fixed notation, so their text is left to FloatToStr.
    if (!std::isfinite(x))
        return FloatToStr(x);
    // The clamp is what keeps the longest result within buf; a negative count is treated as 0.
    decimals = std::clamp(decimals, 0, 40);
    char buf[400];  // 309 integer digits, the point and 40 decimals at most
    const auto r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, decimals);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // Without a digit from 1 to 9 the text is a zero: -0.00001 with 4 decimals is first written
    // "-0.0000" and becomes "0.0000".
    if (s.startsWith(QLatin1Char('-')) &&
        std::none_of(s.begin(), s.end(), [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); }))
        s.remove(0, 1);
    return s;
}

// strerror answers in the encoding of the process locale, hence the local 8-bit conversion.
QString SysMessage(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

// ---- numbers

namespace {

// Half away from zero at the scale f. From 2^52 on every double is a whole
// number, and adding the 0.500001 would move it up one unit of its last place:
// such a value is already rounded and stays as it is.
double RoundScaled(double x, double f)
{
    // The work is done on the absolute value and the sign is put back at the end, so that halves
    // move away from zero on both sides.
    const double scaled = std::fabs(x) * f;
    // Not for an overflowing scale, which goes on to its NaN as it always did.
    if (scaled >= 4503599627370496.0 && std::isfinite(scaled))  // 2^52
        return x;
    const double sign = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    // The small excess over one half makes up for binary fractions that fall just short of it:
    // 1.005 * 100 is 100.49999999999999, which with 0.500001 added truncates to 101 and gives
    // 1.01.
    return sign * std::trunc(scaled + 0.500001) / f;
}

} // namespace

double RoundDecimals(double x, int n)
{
    // With n of 0 or less the loop does not run and x is rounded to a whole number.
    double f = 1.0;
    for (int i = 0; i < n; ++i)
        f *= 10.0;
    return RoundScaled(x, f);
}

double RoundDefault(double x) { return RoundScaled(x, DefaultRoundFactor); }

// Closeness does not carry over: 0 equals 0.00006 and 0.00006 equals 0.00012, yet 0 does not equal
// 0.00012. For that reason FloatLess is no valid ordering for std::sort or std::map. A NaN on
// either side gives false.
bool FloatEqual(double a, double b) { return std::fabs(a - b) < FloatTolerance; }

bool FloatLess(double a, double b) { return a < b && !FloatEqual(a, b); }

// When the comparison is false, as with a NaN on either side, b is the result; MinFloat does the
// same.
double MaxFloat(double a, double b) { return a > b ? a : b; }
double MinFloat(double a, double b) { return a < b ? a : b; }
int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
void SwapFloat(double& a, double& b) { std::swap(a, b); }
void SwapInteger(int32_t& a, int32_t& b) { std::swap(a, b); }

// Leading blanks are skipped but trailing ones make the text invalid: "  1.5" gives 1.5 and "1.5 "
// gives 0. Text that reads as infinity or NaN gives 0 too, so callers get a finite value and
// cannot tell a bad text from a real zero.
double SafeStrToFloat(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i].unicode() <= 32)
        ++i;
    const QString t = text.mid(i);
    double v;
    if (t.isEmpty() || t != t.trimmed() || !TryStrToFloat(t, v) || !std::isfinite(v))
        return 0.0;
    return v;
}

int32_t StrToIntRound(const QString& text)
{
    // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4, unlike RoundDecimals, which
    // takes 2.5 to 3.
    const double v = std::nearbyint(SafeStrToFloat(text));  // halves to the even neighbour
    // The limits are checked before the cast because converting a double outside the int32_t range
    // is undefined behaviour; larger values stick to the nearest limit.
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

QString FloatToStrTrim(double x, int n)
{
    QString s = FixedText(x, n);
    // Zeros are cut only behind a decimal point; otherwise "100" would shrink to "1". With 4
    // decimals "1.5000" becomes "1.5", and "2.0000" loses its zeros and then the point to become
    // "2".
    if (n > 0 && s.contains(QLatin1Char('.'))) {
        int end = s.size();
        while (end > 0 && s[end - 1] == QLatin1Char('0'))
            --end;
        if (end > 0 && s[end - 1] == QLatin1Char('.'))
            --end;
        s.truncate(end);
        if (s == QLatin1String("-0"))
            s = QStringLiteral("0");
    }
    return s;
}

QString FloatToStrTrimDef(double x) { return FloatToStrTrim(x, DefaultDecimals); }

QString FloatToStrShort(double x) { return FloatToStrTrim(x, DefaultDecimals); }

QString FormatFloatRound(double x, int width, int decimals)
{
    Q_UNUSED(width);  // the width only adds leading blanks, which are removed
    // Rounding first matters: 1.005 with 2 decimals gives "1.01" this way, while printing it
    // directly would give "1.00", since the stored double lies slightly below 1.005.
    return FixedText(RoundDecimals(x, decimals), decimals);
}

QString FormatFloatBlankZero(double x, int width, int decimals)
{
    // The test is on the unrounded value, so 0.001 with 2 decimals gives "0.00" and not an empty
    // text.
    return x == 0 ? QString() : FormatFloatRound(x, width, decimals);
}

QString FloatToStrMaxLen(double x, int maxLen, int decimals)
{
    if (x == 0)
        return {};
    // An excess smaller than decimals is cut off without rounding: 12.3456 with 4 decimals and
    // maxLen 5 is two characters too long and gives "12.34".
    QString s = FixedText(x, decimals);
    const int excess = static_cast<int>(s.size()) - maxLen;
    if (excess > 0)
        s.chop(excess >= decimals ? 4 : excess);
    return s;
}

QString ZeroPadInt(int32_t value, int width)
{
    if (width <= 0)
        return {};
    // ZeroPadInt(42, 5) gives "00042". A value with more digits than width loses its leading ones:
    // 123456 with width 4 gives "3456".
    const QString s = QStringLiteral("000000000000000") + QString::number(value);
    return s.right(width);
}

int32_t HexToInt(const QString& text)
{
    uint32_t v = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int d;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        else
            break;
        // The shift is done unsigned, so digits beyond the last eight drop out at the top without
        // overflow. "1Fz" stops at z and gives 31, and "FFFFFFFF" gives -1.
        v = (v << 4) | uint32_t(d);
    }
    return static_cast<int32_t>(v);
}

QString MoneyToChinese(double amount)
{
    static const QString Digits = QStringLiteral("零壹贰叁肆伍陆柒捌玖");
    static const QString Units = QStringLiteral("分角圆拾佰仟万拾佰仟亿拾佰仟万");
    const bool negative = amount < 0;
    if (negative)
        amount = -amount;
    // The amount is turned into whole hundredths once, and everything after this works on their
    // decimal digits, free of floating-point error.
    const double fen = std::trunc(amount * 100 + 0.50001);
    // Below 1e15 there are at most 15 digits, one for each character of Units, so the index in the
    // loop stays in range. The negated comparison also rejects NaN.
    if (!(fen < 1e15))
        throw EConvertError(QStringLiteral("金额 %1 超出大写金额的范围").arg(FloatToStr(negative ? -amount : amount)));
    const QString digits = QString::number(static_cast<qint64>(fen));
    const int n = static_cast<int>(digits.size());
    QString s;
    // Each digit is followed by the unit of its place counted from the right: 1234 hundredths give
    // 壹拾贰圆叁角肆分.
    for (int i = 1; i <= n; ++i) {
        s += Digits[digits[i - 1].unicode() - u'0'];
        s += Units[n - i];
    }
    // The order of the replacements is part of the algorithm, because later ones rely on zeros
    // already merged by earlier ones. For 100.00 the raw text 壹佰零拾零圆零角零分 becomes 壹佰零零圆零角零分, then
    // 壹佰零圆零角零分, 壹佰零圆整 and finally 壹佰圆整. If 零分 or 零角 were handled before 零角零分, the closing 整 would
    // come out wrong.
    static const struct {
        const char16_t* From;
        const char16_t* To;
    } Steps[] = {
        {u"零拾", u"零"},       {u"零佰", u"零"},       {u"零仟", u"零"},     {u"零零零", u"零"},
        {u"零零", u"零"},       {u"零角零分", u"整"},   {u"零分", u"整"},     {u"零角", u"零"},
        {u"零亿零万零圆", u"亿圆"}, {u"亿零万零圆", u"亿圆"}, {u"零亿零万", u"亿"}, {u"零万零圆", u"万圆"},
        {u"零亿", u"亿"},       {u"零万", u"万"},       {u"零圆", u"圆"},     {u"零零", u"零"},
    };
    for (const auto& st : Steps)
        s.replace(QString::fromUtf16(st.From), QString::fromUtf16(st.To));
    for (const char16_t lead : {u'圆', u'零', u'角', u'分'})
        if (!s.isEmpty() && s[0].unicode() == lead)
            s.remove(0, 1);
    // A zero amount starts as 零分 and is reduced to 整 alone, which is completed here.
    if (s.startsWith(QChar(u'整')))
        s = QStringLiteral("零圆整");
    // An amount that rounds to nothing has no sign.
    if (negative && fen > 0)
        s.prepend(QChar(u'负'));
    return s;
}

// ---- text

QString TrimLeftStr(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i].unicode() <= 32)
        ++i;
    return text.mid(i);
}

// Only codes up to 32 count as blanks; wider Unicode spaces such as U+3000 stay, whereas
// QString::trimmed would remove them.
QString TrimStr(const QString& text)
{
    int i = 0, j = static_cast<int>(text.size());
    while (i < j && text[i].unicode() <= 32)
        ++i;
    while (j > i && text[j - 1].unicode() <= 32)
        --j;
    return text.mid(i, j - i);
}

QString RemoveBlanks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() > 32)
            out += c;
    return out;
}

// The guard is needed because QString::left and right return the whole text for a negative count.
QString StrLeft(const QString& text, int n) { return n <= 0 ? QString() : text.left(n); }

QString StrRight(const QString& text, int n) { return n <= 0 ? QString() : text.right(n); }

// Meant to be called repeatedly while text is not empty: "a,b" gives "a" and leaves "b", and the
// next call gives "b" and leaves nothing. "a," and "a" both return "a" and leave an empty text, so
// a final empty piece goes unseen.
QString FetchToken(QString& text, QChar delimiter)
{
    const qsizetype i = text.indexOf(delimiter);
    QString token;
    if (i < 0) {
        token = text;
        text.clear();
    } else {
        token = text.left(i);
        text = text.mid(i + 1);
    }
    return token;
}

void SplitToStrings(QStringList& list, const QString& text, QChar delimiter)
{
    // The list is emptied before text is read, so text must not refer to one of the list's own
    // elements.
    list.clear();
    // split would return one empty piece for an empty text; here the list stays empty.
    if (text.isEmpty())
        return;
    list = text.split(delimiter);
    if (text.endsWith(delimiter))
        list.removeLast();
}

QString StripControlChars(const QString& text)
{
    auto keep = [](QChar c) {
        return c.unicode() >= 32 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    };
    // When nothing has to go, the text is returned as it is and no new string is built.
    if (std::all_of(text.begin(), text.end(), keep))
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (keep(c))
            out.append(c);
    return out;
}

QString StripBracketsAndBlanks(const QString& text)
{
    QString out;
    // Blanks and bracketed parts leave this flag alone, so line feeds separated only by them still
    // count as one run: "a", line feed, "[x]", line feed, "b" gives "a+b".
    bool inLineFeeds = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('[')) {
            const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
            // An opening bracket without a closing one ends the scan, and the rest of the text is
            // dropped.
            if (close < 0)
                break;
            i = close;
        } else if (c == QLatin1Char('\n')) {
            if (!inLineFeeds)
                out += QLatin1Char('+');
            inLineFeeds = true;
        } else if (c.unicode() > 32) {
            out += c;
            inLineFeeds = false;
        }
    }
    // Only a trailing "+" is removed; a line feed at the very start still leaves a leading one.
    if (out.endsWith(QLatin1Char('+')))
        out.chop(1);
    return out;
}

// Backslashes have to be doubled along with the quotes, or UnescapeQuotes could not tell a
// backslash and apostrophe of the original text from an escaped double quote. A plain apostrophe
// passes unchanged.
QString EscapeQuotes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            out += QStringLiteral("\\'");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QString UnescapeQuotes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the end of the text, or before any character other than an apostrophe or
        // a backslash, is copied literally.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text[i + 1];
            if (n == QLatin1Char('\'')) {
                out += QLatin1Char('"');
                ++i;
                continue;
            }
            // Both characters are consumed together, so the second backslash cannot begin another
            // escape: two backslashes and an apostrophe give one backslash and the apostrophe, not
            // a double quote.
            if (n == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString ReplaceTextAll(const QString& text, const QString& oldText, const QString& newText)
{
    // An empty search text would match between all characters, and replace would insert newText at
    // each of those places.
    if (oldText.isEmpty())
        return text;
    QString s = text;
    return s.replace(oldText, newText, Qt::CaseInsensitive);
}

bool SameTextPrefix(const QString& prefix, const QString& text) { return text.startsWith(prefix, Qt::CaseInsensitive); }

bool MatchLikePattern(const QString& text, const QString& pattern)
{
    // rest is the part of the text not yet matched and piece the literal gathered since the last
    // "%". For "AB%C" against "ABxxC", AB is found at 0, rest becomes "xxC", and C then has to end
    // it.
    QString rest = text;
    QString piece;
    bool seenPercent = false;
    for (QChar c : pattern) {
        if (c == QLatin1Char('%')) {
            if (!piece.isEmpty()) {
                const qsizetype at = rest.indexOf(piece);
                // Before the first "%" the piece has to stand at the very start; after one it may
                // be found further on.
                if (at < 0 || (at > 0 && !seenPercent))
                    return false;
                rest = rest.mid(at + piece.size(), 500);
                piece.clear();
            }
            seenPercent = true;
        } else {
            // The pattern still asks for a literal character but the text is used up.
            if (rest.isEmpty())
                return false;
            piece += c;
        }
    }
    if (piece.isEmpty())
        return true;
    const qsizetype at = rest.indexOf(piece);
    return at >= 0 && at + piece.size() == rest.size() && (at == 0 || seenPercent);
}

bool MatchCodeRange(const QString& pattern, const QString& code)
{
    // Only the pattern is converted to upper case, so code must already be in upper case to match
    // letters.
    const QString p = pattern.toUpper();
    const qsizetype tilde = p.indexOf(QLatin1Char('~'));
    if (tilde < 0)
        return code.startsWith(p);
    const QString low = p.left(tilde);
    const QString high = p.mid(tilde + 1);
    if (code.isEmpty() || low.isEmpty() || high.isEmpty())
        return false;
    // The comparison is by character, not by number. The prefix test makes the upper end inclusive
    // for longer codes: "C12" sorts after "C" but still lies within "A~C".
    return code >= low && (code <= high || code.startsWith(high));
}

bool MatchCodeList(const QString& list, const QString& code)
{
    if (list.isEmpty() || code.isEmpty())
        return false;
    QString rest = list;
    // At most 501 items are tried; a code that matches none of them is refused.
    for (int items = 0; items < 501; ++items) {
        qsizetype sep = rest.indexOf(QLatin1Char('|'));
        // Commas separate items only once no "|" is left: "A,B|C" is tried as the single pattern
        // "A,B" and then as "C".
        if (sep < 0)
            sep = rest.indexOf(QLatin1Char(','));
        if (sep < 0)
            return MatchCodeRange(rest, code);
        if (MatchCodeRange(rest.left(sep), code))
            return true;
        rest = rest.mid(sep + 1);
    }
    return false;
}

bool GetParamValue(const QString& name, const QString& expression, QString& value)
{
    const QString wanted = name.toUpper();
    TParser p(expression);
    for (;;) {
        const TWordType t = p.GetWord();
        // The end of the expression or a remark ends the search, and value keeps what the caller
        // had in it.
        if (t == wtNone || t == wtRem)
            return false;
        if (t != wtVarName || p.FPar.toUpper() != wanted)
            continue;
        if (p.GetWord() != wtOption) {
            p.ReWord();  // the name alone is skipped; the search goes on with what follows it
            continue;
        }
        p.GetWord();
        // The parser delivers a sign as a token of its own, so it is joined with the following
        // one: "A=-5" yields "-5".
        if (p.FType == wtOption && (p.OpType == 3 || p.OpType == 4)) {
            const QString sign = p.AsString();
            p.GetWord();
            value = sign + p.AsString();
        } else
            value = p.AsString();
        return true;
    }
}

// The outermost bracket pair is not stored, and only commas at depth 1 separate items, so in (a,
// b(c, d), "s") the nested call stays one item. An empty pair gives one empty item. On false the
// list still holds the items finished before the bad token.
bool SplitArgs(const QString& text, QStringList& list)
{
    list.clear();
    TParser p(text);
    QString item;
    int depth = 0;
    for (;;) {
        switch (p.GetWord()) {
        case wtNone:
        case wtRem:
            return true;
        case wtUnKnown:
        case wtKeyWord:
            return false;
        case wtOption:
            if (p.OpType == 8 || p.OpType == 10) {  // ( [
                if (++depth >= 2)
                    item += p.AsString();
                continue;
            }
            if (p.OpType == 9 || p.OpType == 11) {  // ) ]
                // Depth 0 means the outermost bracket has closed: the last item is stored, and
                // text behind the bracket is not read.
                if (--depth < 1) {
                    list.append(item);
                    return true;
                }
                item += p.AsString();
                continue;
            }
            if (p.OpType == 12 && depth == 1) {  // ,
                list.append(item);
                item.clear();
                continue;
            }
            item += p.AsString();
            continue;
        default:
            item += p.AsStringEx();
            continue;
        }
    }
}

QString BoolToTrueFalse(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

QString BoolToYesNo(bool value) { return value ? QStringLiteral("是") : QStringLiteral("否"); }

bool StrToBoolEx(const QString& text)
{
    // The text is not trimmed, and other words such as "YES" or "1" count as false.
    QString u = text;
    for (QChar& c : u)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(c.unicode() - 32);
    return u == QLatin1String("TRUE") || u == QLatin1String("T") || u == QStringLiteral("是");
}

QString NewGuidStr(bool withBraces)
{
    const QString s = GUIDToString(CreateGUID());
    // Without braces the first and last characters of the GUID text are cut off.
    return withBraces ? s : s.mid(1, s.size() - 2);
}

QByteArray EncodeBase64Str(const QByteArray& bytes)
{
    const QByteArray flat = bytes.toBase64();
    // 76 characters encode 57 bytes, so up to that size there is no line break. 58 bytes encode to
    // 80 characters: a line of 76, CR LF, and a line of 4, with no break at the end.
    if (flat.size() <= 76)
        return flat;
    QByteArray out;
    out.reserve(flat.size() + flat.size() / 76 * 2);
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        if (i > 0)
            out.append("\r\n");
        out.append(flat.mid(i, 76));
    }
    return out;
}

// Characters outside the alphabet (the line breaks) are skipped.
QByteArray DecodeBase64Str(const QByteArray& text) { return QByteArray::fromBase64(text); }

QString StreamToBase64(TMemoryStream& stream)
{
    if (stream.Size() == 0)
        return {};
    return QString::fromLatin1(EncodeBase64Str(stream.ToBytes()));
}

void Base64ToStream(const QString& text, TMemoryStream& stream)
{
    stream.Clear();
    if (text.isEmpty())
        return;
    // The Base64 alphabet is plain ASCII, so the Latin-1 conversion loses nothing that counts.
    const QByteArray bytes = DecodeBase64Str(text.toLatin1());
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

TStringBuilderEx& TStringBuilderEx::Append(const QString& value)
{
    FData += value;
    return *this;
}

TStringBuilderEx& TStringBuilderEx::AppendStr(const char16_t* value)
{
    // A null pointer appends nothing, and the builder is still returned for chaining.
    if (value)
        FData.append(QStringView(value, std::char_traits<char16_t>::length(value)));
    return *this;
}

// ---- files, versions and system

QString AddBackslash(const QString& path)
{
    // An empty path stays empty because adding "/" would turn it into the root folder.
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

QString ExpandDirPath(const QString& path)
{
    if (path.isEmpty())
        return path;
    // cleanPath resolves "." and ".." by text alone and strips the trailing slash, so the
    // separator is added after it. A relative path depends on the current directory at the time of
    // the call.
    return AddBackslash(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

namespace {

// A drive ("C:") or a network share ("//server") leads the path.
bool hasDrive(const QString& path)
{
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return true;
    return path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
}

} // namespace

QString ExpandDirPathFrom(const QString& path, const QString& base)
{
    if (path.isEmpty())
        return path;
    const QString p = AddBackslash(path);
    // "/data" with base "/srv/app" gives "/srv/app//data/", where the file system treats the
    // double slash as one. "//server" also begins with "/", which is why hasDrive is asked first.
    // A relative path such as "data" ignores base and is expanded from the current directory.
    if (!base.isEmpty() && !hasDrive(p) && p.startsWith(QLatin1Char('/')))
        return AddBackslash(base) + p;
    return ExpandDirPath(p);
}

void GetFileList(const QString& mask, QStringList& list, bool noPath, bool noExt, bool lowerCase)
{
    list.clear();
    const qsizetype slash = mask.lastIndexOf(QLatin1Char('/'));
    // The folder keeps its trailing slash so that it can be put directly in front of each name.
    const QString folder = mask.left(slash + 1);
    QString pattern = mask.mid(slash + 1);
    // Qt takes "*.*" literally and would skip names without a dot, so it is widened to "*".
    if (pattern.isEmpty() || pattern == QLatin1String("*.*"))
        pattern = QStringLiteral("*");
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    // Plain files only: no folders, no hidden files, no sockets, devices or broken links.
    const QStringList names = dir.entryList(QStringList{pattern}, QDir::Files, QDir::Unsorted);
    for (QString name : names) {
        // Only the name is lowered, not the folder; on a case-sensitive file system the result may
        // no longer open the file.
        if (lowerCase)
            name = name.toLower();
        if (!noPath)
            list.append(folder + name);
        else if (noExt) {
            // Only the last extension goes: "a.tar.gz" becomes "a.tar". noExt has an effect only
            // together with noPath.
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            list.append(dot < 0 ? name : name.left(dot));
        } else
            list.append(name);
    }
}

int32_t GetFileSizeByName(const QString& name)
{
    QFileInfo info;
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        const QFileInfo m(name);
        // Hidden entries and folders take part here, unlike in GetFileList; if the first match is
        // a folder, the result is 0.
        const QFileInfoList found = m.dir().entryInfoList(
            QStringList{m.fileName()}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDir::Unsorted);
        if (found.isEmpty())
            return 0;
        info = found.first();
    } else {
        info = QFileInfo(name);
        if (!info.exists())
            return 0;
    }
    if (info.isDir())
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(info.size()));  // the low 32 bits
}

namespace {

// The marked version text embedded by KV_FILE_VERSION_INFO.
bool ReadVersionInfo(const QString& fileName, int32_t parts[4])
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (size <= 0)
        return false;
    const uchar* data = f.map(0, size);
    // Declared outside the fallback branch because data points into it for the rest of the
    // function when mapping fails.
    QByteArray content;
    if (!data) {
        content = f.readAll();
        data = reinterpret_cast<const uchar*>(content.constData());
    }
    static const char Marker[] = "\x01KVFILEVERSION:";
    const size_t markerLen = sizeof(Marker) - 1;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const void* hit = memmem(p, size_t(end - p), Marker, markerLen);
        if (!hit)
            return false;
        const char* q = static_cast<const char*>(hit) + markerLen;
        // The Marker literal above can itself be part of the scanned program, but there a NUL
        // follows it. Requiring a digit passes over such a hit, and the search goes on behind it.
        if (q < end && *q >= '0' && *q <= '9') {
            for (int i = 0; i < 4; ++i) {
                uint32_t v = 0;
                while (q < end && *q >= '0' && *q <= '9')
                    v = v * 10 + uint32_t(*q++ - '0');
                // Parts are kept to 16 bits, as PackVersion expects. A shorter version leaves the
                // remaining parts at the caller's zeros: "1.2" is 1, 2, 0, 0.
                parts[i] = static_cast<int32_t>(v & 0xFFFF);
                if (q < end && *q == '.')
                    ++q;
                else
                    break;
            }
            return true;
        }
        p = q;
    }
    return false;
}

int32_t ParseDecimal(const QString& text)
{
    // The whole text must be a number, so "3b" gives 0, as does a value outside the int32_t range.
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<int32_t>(v);
}

int64_t PackVersion(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const uint64_t v = (uint64_t(uint32_t(a) & 0xFFFF) << 48) | (uint64_t(uint32_t(b) & 0xFFFF) << 32) |
                       (uint64_t(uint32_t(c) & 0xFFFF) << 16) | uint64_t(uint32_t(d) & 0xFFFF);
    return static_cast<int64_t>(v);
}

} // namespace

void GetFileVersion(int32_t& a, int32_t& b, int32_t& c, int32_t& d, const QString& fileName)
{
    int32_t parts[4] = {0, 0, 0, 0};
    // /proc/self/exe is the Linux link to the running program's binary.
    if (!ReadVersionInfo(fileName.isEmpty() ? QStringLiteral("/proc/self/exe") : fileName, parts))
        std::fill(parts, parts + 4, 0);
    a = parts[0];
    b = parts[1];
    c = parts[2];
    d = parts[3];
}

QString GetFileVersionStr(const QString& fileName)
{
    int32_t a, b, c, d;
    GetFileVersion(a, b, c, d, fileName);
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

int64_t VersionStrToInt64(const QString& text, int32_t& fifth)
{
    int32_t v[4] = {0, 0, 0, 0};
    fifth = 0;
    qsizetype start = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), start);
        v[i] = ParseDecimal(text.mid(start, dot < 0 ? -1 : dot - start));
        if (dot < 0) {
            // Marks that the text ended before a fourth dot, so fifth stays 0. For "1.2.3.4.5"
            // start ends up behind the fourth dot and fifth becomes 5.
            start = -1;
            break;
        }
        start = dot + 1;
    }
    if (start >= 0)
        fifth = ParseDecimal(text.mid(start));
    return PackVersion(v[0], v[1], v[2], v[3]);
}

int CompareVersionStr(const QString& a, const QString& b)
{
    int32_t fa, fb;
    const int64_t va = VersionStrToInt64(a, fa);
    const int64_t vb = VersionStrToInt64(b, fb);
    if (va != vb)
        return va > vb ? 1 : -1;
    if (fa != fb)
        return fa > fb ? 1 : -1;
    return 0;
}

int CompareFileVersion(const QString& fileName, const QString& versionText)
{
    int32_t a, b, c, d, fifth;
    GetFileVersion(a, b, c, d, fileName);
    const int64_t file = PackVersion(a, b, c, d);
    // The fifth part is read but not compared. A file without version information counts as
    // 0.0.0.0.
    const int64_t other = VersionStrToInt64(versionText, fifth);
    return file > other ? 1 : (file < other ? -1 : 0);
}

QString CreateTempFileName(const QString& prefix)
{
    const QString dir = QDir::tempPath();
    if (!QFileInfo(dir).isDir())
        throw EOSError(QStringLiteral("Error in GetTempFileName\r\n") + SysMessage(ENOENT));
    // mkstemps replaces the six X characters in place, so the name needs a writable buffer. Its
    // second argument is the length of the suffix ".tmp" and must change with it. The file stays
    // on disk until the caller deletes it.
    QByteArray name = QFile::encodeName(AddBackslash(dir) + prefix + QStringLiteral("XXXXXX.tmp"));
    // mkstemps creates the file exclusively, so no other process can take the same name.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        throw EOSError(QStringLiteral("Error in GetTempFileName\r\n") + SysMessage(errno));
    ::close(fd);
    return QFile::decodeName(name);
}

QString GetSysTempPath()
{
    const QString dir = QDir::tempPath();
    if (!QFileInfo(dir).isDir())
        throw EOSError(QStringLiteral("Error in GetSysTempPath\r\n") + SysMessage(ENOENT));
    return AddBackslash(dir);
}

// Unlike GetSysTempPath, this and GetSystemDir return the folder without a trailing separator.
QString GetWindowsDir()
{
    const QString dir = QStringLiteral("/etc");
    if (!QFileInfo(dir).isDir())
        throw EOSError(QStringLiteral("Error in GetWindowsDirectory\r\n") + SysMessage(ENOENT));
    return dir;
}

QString GetSystemDir()
{
    const QString dir = QStringLiteral("/usr/lib");
    if (!QFileInfo(dir).isDir())
        throw EOSError(QStringLiteral("Error in GetSystemDirectory\r\n") + SysMessage(ENOENT));
    return dir;
}

bool ConfigDataSource(void* parentWindow, uint16_t request, const QString& driver, const QString& name,
                      const QString& attributes)
{
    QString attrs = QStringLiteral("DSN=") + name + QChar(0) + attributes;
    // The list ends with an empty pair: the string's own terminator gives the second NUL.
    if (!attrs.endsWith(QChar(0)))
        attrs += QChar(0);
    // utf16() points into driver and attrs, so both must stay alive and unchanged during the call.
    // The casts rely on the installer using 16-bit characters.
    const BOOL ok = SQLConfigDataSourceW(static_cast<HWND>(parentWindow), request,
                                         reinterpret_cast<LPCWSTR>(driver.utf16()),
                                         reinterpret_cast<LPCWSTR>(attrs.utf16()));
    if (!ok) {
        DWORD code = 0;
        SQLWCHAR msg[512] = {0};
        WORD len = 0;
        // Only the first installer error is logged, and the buffer size is passed in characters,
        // not bytes. The failure itself reaches the caller through the return value.
        if (SQLInstallerErrorW(1, &code, msg, sizeof(msg) / sizeof(msg[0]), &len) == SQL_SUCCESS)
            qWarning().noquote() << "[SysFuns] ODBC data source" << name << "not configured:"
                                 << QString::fromUtf16(reinterpret_cast<const char16_t*>(msg));
    }
    return ok != 0;
}

bool CreateAccessDSN(const QString& name, const QString& database, const QString& user, const QString& password)
{
    Q_UNUSED(user);
    Q_UNUSED(password);
    qWarning().noquote() << "[SysFuns] ODBC data source" << name << "for" << database
                         << "not created: there is no Microsoft Access ODBC driver on this system";
    return false;
}

int32_t MSecOfHour()
{
    const QTime t = QTime::currentTime();
    // At 12:02:03.004 this is 3000 + 120000 + 4 = 123004. The value starts again at 0 every hour,
    // so a difference taken across the hour is negative.
    return t.second() * 1000 + t.minute() * 60000 + t.msec();
}

TFormatSettings CreateStdFormatSettings()
{
    TFormatSettings fs;
    // Single letters mean no padding, as in 2024-3-5. Fields not assigned in this function keep
    // the values TFormatSettings starts with.
    fs.ShortDateFormat = QStringLiteral("yyyy-M-d");
    fs.DateSeparator = QLatin1Char('-');
    fs.ShortTimeFormat = QStringLiteral("hh:mm");
    fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
    fs.TimeSeparator = QLatin1Char(':');
    fs.TimeAMString = QStringLiteral("上午");
    fs.TimePMString = QStringLiteral("下午");
    return fs;
}

namespace {

// Monitor locks, made on first use for an object and dropped when nobody holds or waits for them.
struct TMonitor {
    // Recursive, so that proc may call RunLocked for the same object again on the same thread.
    std::recursive_mutex Lock;
    // Counts holders and waiters together; it is guarded by g_monitorsLock, not by Lock.
    int Users = 0;
};
std::mutex g_monitorsLock;
// A std::map keeps its elements in place while others are inserted or erased, which RunLocked
// needs because it holds a pointer to an entry after releasing g_monitorsLock.
std::map<const void*, TMonitor> g_monitors;

} // namespace

void RunLocked(const void* obj, const std::function<void()>& proc)
{
    TMonitor* m;
    {
        std::lock_guard<std::mutex> g(g_monitorsLock);
        m = &g_monitors[obj];
        // The thread is counted before it waits, so the current holder cannot erase the entry
        // while this thread still needs it.
        ++m->Users;
    }
    struct TRelease {
        const void* Obj;
        TMonitor* M;
        ~TRelease()
        {
            // The mutex is released first, since erasing the entry destroys it and a locked mutex
            // must not be destroyed. The entry survives until the decrement because this thread is
            // still counted.
            M->Lock.unlock();
            std::lock_guard<std::mutex> g(g_monitorsLock);
            if (--M->Users == 0)
                g_monitors.erase(Obj);
        }
    };
    // Waiting happens outside g_monitorsLock. Holding it here would stall calls for all other
    // objects, and would deadlock if the holder's proc called RunLocked itself.
    m->Lock.lock();
    // Created only once the lock is held, so the destructor has something to unlock; it also runs
    // when proc throws.
    TRelease release{obj, m};
    proc();
}

void MsgBox(const QString& text) { PromptMessageBox(text, QStringLiteral("提示"), MB_OK); }

// Assignment replaces the target's size as well as its content, so the target needs no
// preparation.
void CopyIntArray(const std::vector<int32_t>& source, std::vector<int32_t>& target) { target = source; }

void CopyDoubleArray(const std::vector<double>& source, std::vector<double>& target) { target = source; }
