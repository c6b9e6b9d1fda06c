/*
 * Maps text one UTF-16 unit at a time, so its length stays the same, and the second method builds
 * on the first.
 */
#include "AzPublicFunction.h"

QString TAzPublicFunction::ToDBC(const QString& input)
{
    QString out = input;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == 0x3000)
            c = QLatin1Char(' ');
        else if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(static_cast<char16_t>(u - 0xFEE0));
    }
    return out;
}

QString TAzPublicFunction::GetFormatText(const QString& text)
{
    // "，" is the full-width comma U+FF0C, which ToDBC already turns into ",".
    return ToDBC(text).replace(QChar(0x3002), QLatin1Char('.'));  // 。
}
