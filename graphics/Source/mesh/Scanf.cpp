/*
 * Pulls numbers out of a string one at a time, shortening the string past each number so that
 * repeated calls walk through it. Both scanners find a run of characters, cut it and everything
 * before it off the text, and only then convert the run into the caller's variable. A run that
 * fails to convert is therefore already consumed.
 */
#include "Scanf.h"

#include "SysUtils.h"

#include <QLocale>
#include <cstdint>

namespace {

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

qsizetype DigitsFrom(const QString& t, qsizetype i)
{
    while (i < t.size() && IsDigit(t[i]))
        ++i;
    return i;
}

// Value must point to an int32_t for Kind 0 and to a double otherwise. The conversion runs before
// the write, so one that raises leaves *Value as it was.
void Store(const QString& run, int Kind, void* Value)
{
    if (Kind == 0)
        *static_cast<int32_t*>(Value) = StrToInt(run);
    else
        *static_cast<double*>(Value) = StrToFloat(run);
}

}  // namespace

bool ScanNumbers(QString& Text, int Kind, void* Value)
{
    qsizetype start = 0;
    while (start < Text.size() && !IsDigit(Text[start]))
        ++start;
    if (start == Text.size())
        return false;
    const qsizetype end = DigitsFrom(Text, start);
    const QString run = Text.mid(start, end - start);
    Text = Text.mid(end);
    Store(run, Kind, Value);
    return true;
}

// Tries each position as the start of a number and takes the first that yields a digit. With '.'
// as separator, "x-3.5e2y" gives 350 and leaves "y"; Kind 0 takes -3 and leaves ".5e2y".
bool ScanDecimal(QString& Text, int Kind, void* Value)
{
    const QString sep = QLocale().decimalPoint();
    const QChar dp = sep.isEmpty() ? QLatin1Char('.') : sep[0];
    auto digitAt = [&](qsizetype i) { return i < Text.size() && IsDigit(Text[i]); };
    for (qsizetype start = 0; start < Text.size(); ++start) {
        qsizetype i = start;
        const QChar c = Text[i];
        if (c == QLatin1Char('-') || c == QLatin1Char('+'))
            ++i;
        const qsizetype intStart = i;
        i = DigitsFrom(Text, i);
        bool any = i > intStart;
        // Digits on either side of the separator are enough, so ".5" and "5." both match, while a
        // lone separator does not.
        if (Kind != 0 && i < Text.size() && Text[i] == dp && (any || digitAt(i + 1))) {
            const qsizetype f = DigitsFrom(Text, i + 1);
            any = any || f > i + 1;
            i = f;
        }
        if (!any)
            continue;
        // The exponent joins the run only if a digit follows the optional sign; "2em" reads as 2
        // and leaves "em".
        if (Kind != 0 && i < Text.size() && (Text[i] == QLatin1Char('e') || Text[i] == QLatin1Char('E'))) {
            qsizetype e = i + 1;
            if (e < Text.size() && (Text[e] == QLatin1Char('-') || Text[e] == QLatin1Char('+')))
                ++e;
            if (digitAt(e))
                i = DigitsFrom(Text, e);
        }
        QString run = Text.mid(start, i - start);
        if (dp != QLatin1Char('.'))
            run.replace(dp, QLatin1Char('.'));
        if (run.startsWith(QLatin1Char('+')))
            run.remove(0, 1);
        Text = Text.mid(i);
        Store(run, Kind, Value);
        return true;
    }
    return false;
}
