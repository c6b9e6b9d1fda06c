/*
 * Percent-encodes a text byte by byte over its UTF-8 form, so "é" (C3 A9) becomes "%C3%A9".
 */
#include "UrlEncode.h"

QByteArray UrlEncodeUtf8(const QString& text, bool spaceAsPlus)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray in = text.toUtf8();
    QByteArray out;
    // Worst case: three output bytes for each input byte.
    out.reserve(in.size() * 3);
    for (const char ch : in) {
        // Unsigned, since a negative char would give a negative hex index.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~')
            out.append(ch);
        else if (b == ' ' && spaceAsPlus)
            out.append('+');
        else
            out.append('%').append(hex[b >> 4]).append(hex[b & 15]);
    }
    return out;
}
