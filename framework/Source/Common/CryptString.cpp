/*
 * Scrambles bytes by XOR with a byte of a running 32-bit state, and escapes two byte values so
 * that no zero is written. Encoder and decoder both advance the state with the scrambled byte as
 * it was before escaping, so they stay in step as long as the three key fields are equal. Both key
 * setters start again from the built-in constants, so earlier keys leave no trace.
 */
#include "CryptString.h"


namespace {

constexpr char Escape = '\\';
constexpr char ZeroMark = '/';

inline uint32_t NextState(uint32_t state, uint8_t x, int32_t mult, int32_t add)
{
    // Unsigned arithmetic wraps at 32 bits by definition; the same steps on signed values would be
    // undefined on overflow.
    return (state + x) * static_cast<uint32_t>(mult) + static_cast<uint32_t>(add);
}

inline uint8_t KeyByte(uint32_t state) { return static_cast<uint8_t>(state >> 8); }

} // namespace

constinit TCryptString GlobalCryptString;

TCryptString::TCryptString(const QByteArray& key) : TCryptString() { SetKeyEx(key); }

bool TCryptString::SetKey(const QByteArray& key)
{
    uint32_t start = CryptStringKey::StartKey, mult = CryptStringKey::MultKey, add = CryptStringKey::AddKey;
    for (char ch : key) {
        const uint32_t b = static_cast<uint8_t>(ch);
        // The + 1 keeps a zero byte from wiping out the product. For the single byte 65: start
        // 31415 * 66 = 2073390, mult 27183 + 4225 = 31408, add 16180 + 65 = 16245.
        start *= b + 1;
        mult += b * b;
        add += b;
    }
    StartKey = static_cast<int32_t>(start);
    MultKey = static_cast<int32_t>(mult);
    AddKey = static_cast<int32_t>(add);
    return true;
}

bool TCryptString::SetKeyEx(const QByteArray& key)
{
    // Worked out in locals, so a throw leaves the object's key as it was. Bytes up to 127 cannot
    // overflow start, as 16777212 * 128 = 2147483136 still fits; larger bytes can.
    int32_t start = CryptStringKey::StartKey, mult = CryptStringKey::MultKey, add = CryptStringKey::AddKey;
    for (char ch : key) {
        const int32_t b = static_cast<uint8_t>(ch);
        if (__builtin_mul_overflow(start, b + 1, &start) || __builtin_add_overflow(mult, b * b, &mult) ||
            __builtin_add_overflow(add, b, &add))
            throw EIntOverflow(QStringLiteral("Integer overflow"));
        start %= CryptStringKey::StartKeyModulus;
        mult %= CryptStringKey::MultAddModulus;
        add %= CryptStringKey::MultAddModulus;
    }
    StartKey = start;
    MultKey = mult;
    AddKey = add;
    return true;
}

QByteArray TCryptString::EnCodeStr(const QByteArray& s) const
{
    QByteArray out;
    out.reserve(s.size() + s.size() / 64 + 2);
    uint32_t state = static_cast<uint32_t>(StartKey);
    for (char ch : s) {
        const uint8_t x = static_cast<uint8_t>(ch) ^ KeyByte(state);
        // With the built-in key the first key byte is 31415 >> 8 = 122, so a leading 'z' (122)
        // gives 0 and is written as \/, while a leading '&' gives the backslash itself and is
        // written twice.
        if (x == 0) {
            out += Escape;
            out += ZeroMark;
        } else if (x == static_cast<uint8_t>(Escape)) {
            out += Escape;
            out += Escape;
        } else {
            out += static_cast<char>(x);
        }
        state = NextState(state, x, MultKey, AddKey);
    }
    return out;
}

QByteArray TCryptString::DeCodeStr(const QByteArray& s) const
{
    QByteArray out;
    out.reserve(s.size());
    uint32_t state = static_cast<uint32_t>(StartKey);
    for (qsizetype i = 0; i < s.size(); ++i) {
        uint8_t e = static_cast<uint8_t>(s[i]);
        // A backslash at the very end, or before any other character, is taken as a plain
        // scrambled byte; no input is rejected.
        if (e == static_cast<uint8_t>(Escape) && i + 1 < s.size()) {
            if (s[i + 1] == ZeroMark) {
                e = 0;
                ++i;
            } else if (s[i + 1] == Escape) {
                ++i;
            }
        }
        out += static_cast<char>(e ^ KeyByte(state));
        state = NextState(state, e, MultKey, AddKey);
    }
    return out;
}

QByteArray EnCryptStr(const QByteArray& s) { return GlobalCryptString.EnCodeStr(s); }
QByteArray DeCryptStr(const QByteArray& s) { return GlobalCryptString.DeCodeStr(s); }
