/*
 * Makes random GUIDs and converts them to and from the braced 38-character text. All parsing ends
 * in TryStringToGUID, which checks length, braces and dashes first and then reads runs of digits
 * at fixed positions; the other two parsers only turn its false into an exception. No state is
 * kept between calls.
 */
#include "Guid.h"
#include "SysUtils.h"

#include <QRandomGenerator>

GUID CreateGUID()
{
    GUID g;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    std::memcpy(&g, words, sizeof(g));
    // The top four bits hold the version: 0xABCD becomes 0x4BCD.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    // The top two bits become binary 10, the variant, so this byte ends between 0x80 and 0xBF.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

QString GUIDToString(const GUID& g)
{
    // 38 characters and the terminating zero.
    char buf[39];
    std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return QString::fromLatin1(buf, 38);
}

namespace {

int hexval(QChar c)
{
    ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Reads n digits, most significant first. The caller must have checked that they lie inside s; v
// is left partly built on failure.
bool hexrun(const QString& s, int from, int n, uint64_t& v)
{
    v = 0;
    for (int i = 0; i < n; ++i) {
        int h = hexval(s[from + i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(h);
    }
    return true;
}

} // namespace

// Digits of either case are accepted; out is written only after the whole text has passed.
bool TryStringToGUID(const QString& s, GUID& out)
{
    if (s.size() != 38 || s[0] != QLatin1Char('{') || s[37] != QLatin1Char('}') || s[9] != QLatin1Char('-') ||
        s[14] != QLatin1Char('-') || s[19] != QLatin1Char('-') || s[24] != QLatin1Char('-'))
        return false;
    GUID g;
    uint64_t v;
    if (!hexrun(s, 1, 8, v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!hexrun(s, 10, 4, v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!hexrun(s, 15, 4, v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 2; ++i) {
        if (!hexrun(s, 20 + 2 * i, 2, v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < 6; ++i) {
        if (!hexrun(s, 25 + 2 * i, 2, v)) return false;
        g.Data4[2 + i] = static_cast<uint8_t>(v);
    }
    out = g;
    return true;
}

GUID StringToGUID(const QString& s)
{
    GUID g;
    if (!TryStringToGUID(s, g))
        throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(s));
    return g;
}

GUID GuidOf(const char* text) { return StringToGUID(QString::fromLatin1(text)); }
