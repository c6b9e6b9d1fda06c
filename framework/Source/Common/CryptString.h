// TCryptString: a keyed running XOR that makes short texts unreadable at a
// glance in files and settings, and back. The scrambled form never holds a
// zero byte, so it survives code that ends text at zero.
//
// OBFUSCATION, NOT A CIPHER: anyone with the program (or a few known texts)
// recovers the plain text. Never use it for passwords, tokens or other secrets.
#pragma once

#include "CryptStringKey.h"
#include "SysUtils.h"

#include <QByteArray>
#include <cstdint>

// Raised by SetKeyEx when the key arithmetic leaves the 32-bit signed range.
KORVANE_EXCEPTION(EIntOverflow, Exception)

class TCryptString {
public:
    // The built-in key (CryptStringKey.h).
    constexpr TCryptString()
        : StartKey(CryptStringKey::StartKey), MultKey(CryptStringKey::MultKey), AddKey(CryptStringKey::AddKey)
    {
    }
    // The built-in key, then SetKeyEx(key).
    explicit TCryptString(const QByteArray& key);

    // Back to the built-in key, then each byte b of key: StartKey *= b + 1,
    // MultKey += b * b, AddKey += b, wrapping at 32 bits.
    bool SetKey(const QByteArray& key);
    // The same steps without wrapping (EIntOverflow instead), each followed by
    // the reduction of the three values below their moduli.
    bool SetKeyEx(const QByteArray& key);

    QByteArray EnCodeStr(const QByteArray& s) const;
    QByteArray DeCodeStr(const QByteArray& s) const;

    int32_t StartKey;
    int32_t MultKey;
    int32_t AddKey;
};

// The program-wide scrambler with the built-in key.
extern TCryptString GlobalCryptString;
QByteArray EnCryptStr(const QByteArray& s);
QByteArray DeCryptStr(const QByteArray& s);
