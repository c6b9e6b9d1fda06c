/*
 * Turns text into table characters, one per UTF-16 unit in range; others are kept only with inAsc.
 */
#include "PyCode.h"

QString TPyCode::GetPyStart(const QString& txt, bool inAsc)
{
    QString out;
    out.reserve(txt.size());
    for (QChar c : txt) {
        const char16_t u = c.unicode();
        if (u >= PyCodeFirst && u <= PyCodeLast)
            out += QLatin1Char(PyCodeTable[u - PyCodeFirst]);
        else if (inAsc)
            out += c;
    }
    return out;
}
