/*
 * Makes names sort by the value of the numbers in them. A name is walked character by character:
 * Chinese numerals add up to one value, digits and dots are collected as a run, and both are
 * written back padded to the given width. The comparison normalises both names, puts a keyword
 * prefix before each when an order text is given, and compares the resulting strings by character
 * code. The functions keep no state between calls.
 */
#include "NumeralCompare.h"

#include "SysFuns.h"

namespace {

// Position 1..10: digits 0..9; 11..14: the multipliers 10, 100, 1000, 10000.
int NumeralPos(QChar c)
{
    static const QString simple = QStringLiteral("零一二三四五六七八九十百千万");
    static const QString formal = QStringLiteral("零壹贰叁肆伍陆柒捌玖拾佰仟");
    int i = simple.indexOf(c);
    if (i < 0)
        i = formal.indexOf(c);
    return i + 1;
}

// The last width digits of a non-negative number, padded with zeros.
QString PadLast(int64_t v, int width)
{
    QString s = QString::number(v);
    if (s.size() > width)
        return s.right(width);
    return QString(width - s.size(), QLatin1Char('0')) + s;
}

// Signs are refused before toInt could accept them, and a number beyond int32 gives false, so
// NormalizeDigitRun leaves such a run as it is.
bool WholeNumber(const QString& s, int32_t& v)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    v = s.toInt(&ok);
    return ok;
}

}  // namespace

QString NormalizeDigitRun(const QString& run, int width)
{
    int32_t v = 0;
    if (WholeNumber(run, v))
        return ZeroPadInt(v, width);
    // Just the part before the first dot is padded: "3.10" becomes "0003.10", while ".5" has
    // nothing before the dot and stays.
    const int p = run.indexOf(QLatin1Char('.'));
    if (p >= 0 && WholeNumber(run.left(p), v))
        return ZeroPadInt(v, width) + run.mid(p);
    return run;
}

QString NormalizeNumerals(const QString& text, int width)
{
    QString s = text;
    s.remove(QLatin1Char(' '));
    // The brackets keep the value apart from a numeral that follows: "双十" gives "<0002>0010"
    // instead of 20.
    s.replace(QStringLiteral("单"), QStringLiteral("<一>"));
    s.replace(QStringLiteral("双"), QStringLiteral("<二>"));
    s.replace(QStringLiteral("两"), QStringLiteral("<二>"));

    static constexpr int64_t factors[] = {10, 100, 1000, 10000};
    QString out;
    out.reserve(s.size() + 8);
    int64_t total = 0, cur = 0;
    bool inChinese = false, inRun = false;
    QString run;
    auto flushRun = [&] {
        if (inRun)
            out += NormalizeDigitRun(run, width);
        inRun = false;
    };
    for (QChar c : s) {
        const int pos = NumeralPos(c);
        if (pos > 0) {
            flushRun();
            if (pos <= 10) {
                cur = pos - 1;
            } else {
                // A multiplier without a digit before it counts once: "十二" is 10 + 2, written
                // "0012" at width 4.
                if (cur <= 0)
                    cur = 1;
                cur *= factors[pos - 11];
                total += cur;
                cur = 0;
            }
            inChinese = true;
            continue;
        }
        if (inChinese) {
            out += PadLast(total + cur, width);
            inChinese = false;
        } else if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')) {
            if (!inRun)
                run.clear();
            run += c;
            inRun = true;
            continue;
        } else {
            flushRun();
        }
        out += c;
        total = cur = 0;
    }
    if (inChinese)
        out += PadLast(total + cur, width);
    else
        flushRun();
    return out;
}

QString GroupOrderKey(const QString& text, const QList<QStringList>& groups)
{
    QString prefix;
    const int n = int(groups.size());
    for (int i = 0; i < n; ++i) {
        const QStringList& alts = groups[i];
        for (int j = 0; j < alts.size(); ++j) {
            // A missing keyword gets numbers one past the last index and so sorts after a match:
            // with "<投,控><封,扉>" 投 gives "0000", its absence "0202".
            if (text.contains(alts[j]))
                prefix += ZeroPadInt(i, 2) + ZeroPadInt(j, 2);
            else
                prefix += ZeroPadInt(n, 2) + ZeroPadInt(int(alts.size()), 2);
        }
    }
    return prefix + QLatin1Char('_') + text;
}

QList<QStringList> ParseOrderGroups(const QString& order)
{
    QList<QStringList> groups;
    QString rest = order;
    rest.replace(QLatin1Char('|'), QLatin1Char(','));
    for (;;) {
        const int open = rest.indexOf(QLatin1Char('<'));
        const int close = rest.indexOf(QLatin1Char('>'));
        // Parsing ends at the first incomplete or reversed pair; the groups read before it are
        // kept.
        if (open < 0 || close < 0 || open > close)
            break;
        groups.append(rest.mid(open + 1, close - open - 1).split(QLatin1Char(',')));
        rest = rest.mid(close + 1);
    }
    return groups;
}

int32_t CompareNumeralText(const QString& a, const QString& b, const QString& order)
{
    QString x = NormalizeNumerals(a, 4);
    QString y = NormalizeNumerals(b, 4);
    if (!order.isEmpty()) {
        const QList<QStringList> groups = ParseOrderGroups(order);
        x = GroupOrderKey(x, groups);
        y = GroupOrderKey(y, groups);
    }
    return QString::compare(x, y, Qt::CaseSensitive);
}
