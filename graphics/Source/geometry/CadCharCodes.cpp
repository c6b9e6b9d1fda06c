/*
 * Turns the character codes found in drawing text into Unicode characters. DecodeCadCharCodes
 * first asks HasCadCharCodes for a cheap yes or no, then walks the text and lets DecodeCadCharCode
 * try each backslash. A "U" code holds its UTF-16 unit directly, while an "M" code goes through
 * FromDoubleByte and iconv. The converters are kept per thread, so no locking is needed.
 */
#include "CadCharCodes.h"

#include <iconv.h>

#include <array>
#include <cstring>

namespace {

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Four hex digits at t[at..at+4), or -1.
int Hex4(QStringView t, qsizetype at)
{
    // Checked before any digit is read, so a code cut off by the end of the text gives -1 and no
    // read past it.
    if (at + 4 > t.size())
        return -1;
    int v = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        const int d = HexDigit(t[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// One double-byte character of a numbered code page; empty when the bytes are
// not a character there.
QString FromDoubleByte(int page, int code)
{
    // The index is the page digit itself. Slot 0 is a filler that the range check below rejects,
    // as it does digits 6 to F.
    static const std::array<const char*, 6> names = {nullptr, "CP932", "CP950", "CP949", "JOHAB", "CP936"};
    // a double-byte character leads with a byte from 0x81 up
    if (page < 1 || page >= int(names.size()) || (code >> 8) < 0x81)
        return {};
    // one converter per thread and page: opening one costs far more than a character
    thread_local std::array<iconv_t, 6> open = [] {
        std::array<iconv_t, 6> a;
        // The value iconv_open returns on failure doubles as "not opened yet", so a page that
        // failed to open is tried again at the next call.
        a.fill(reinterpret_cast<iconv_t>(-1));
        return a;
    }();
    // Declared after the table, so it is destroyed first at thread exit and its pointer is still
    // valid while it closes the converters.
    thread_local struct TCloser {
        std::array<iconv_t, 6>* Table;
        ~TCloser()
        {
            for (iconv_t& c : *Table)
                if (c != reinterpret_cast<iconv_t>(-1))
                    iconv_close(c);
        }
    } closer{&open};
    iconv_t& cv = open[page];
    if (cv == reinterpret_cast<iconv_t>(-1)) {
        cv = iconv_open("UTF-16LE", names[page]);
        if (cv == reinterpret_cast<iconv_t>(-1))
            return {};
    }
    // The converter is reused, so it goes back to its initial state in case an earlier character
    // failed halfway.
    iconv(cv, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {char(code >> 8), char(code & 0xFF)};
    char16_t out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = sizeof in, ol = sizeof out;
    if (iconv(cv, &ip, &il, &op, &ol) == size_t(-1) || il != 0)
        return {};
    // A call without input writes out whatever the converter still holds back.
    if (iconv(cv, nullptr, nullptr, &op, &ol) == size_t(-1))
        return {};
    const qsizetype units = qsizetype(sizeof out - ol) / 2;
    if (units == 0 || out[0] < 0x80)
        return {};
    return QString(reinterpret_cast<const QChar*>(out), units);
}

}  // namespace

// chars and length are set only on success. "\M+182A0" gives page 1 and code 0x82A0, whose lead
// byte 0x82 passes the 0x81 test, and length 8.
bool DecodeCadCharCode(QStringView t, qsizetype at, QString& chars, qsizetype& length)
{
    if (at + 2 >= t.size() || t[at] != QLatin1Char('\\') || t[at + 2] != QLatin1Char('+'))
        return false;
    const QChar k = t[at + 1];
    if (k == QLatin1Char('U')) {
        const int code = Hex4(t, at + 3);
        // Refuses both malformed digits (-1) and the null character (0).
        if (code <= 0)
            return false;
        chars = QString(QChar(char16_t(code)));
        length = 7;
        return true;
    }
    if (k == QLatin1Char('M')) {
        if (at + 3 >= t.size())
            return false;
        const int page = HexDigit(t[at + 3]);
        const int code = Hex4(t, at + 4);
        if (page < 0 || code < 0)
            return false;
        QString c = FromDoubleByte(page, code);
        if (c.isEmpty())
            return false;
        chars = std::move(c);
        length = 8;
        return true;
    }
    return false;
}

// Looks at the prefix only: "\U+ZZ" gives true here, yet is not decoded later.
bool HasCadCharCodes(QStringView t)
{
    for (qsizetype i = t.indexOf(QLatin1Char('\\')); i >= 0 && i + 2 < t.size(); i = t.indexOf(QLatin1Char('\\'), i + 1)) {
        const QChar k = t[i + 1];
        if ((k == QLatin1Char('U') || k == QLatin1Char('M')) && t[i + 2] == QLatin1Char('+'))
            return true;
    }
    return false;
}

QString DecodeCadCharCodes(const QString& t)
{
    if (!HasCadCharCodes(t))
        return t;
    QString out;
    out.reserve(t.size());
    QString chars;
    qsizetype length = 0;
    for (qsizetype i = 0; i < t.size();) {
        if (t[i] == QLatin1Char('\\') && DecodeCadCharCode(t, i, chars, length)) {
            out += chars;
            // Skips the whole code, so a decoded backslash ("\U+005C") never starts another code.
            i += length;
        } else {
            out += t[i++];
        }
    }
    return out;
}
