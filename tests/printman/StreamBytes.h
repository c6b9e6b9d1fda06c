// Little-endian bytes of stored layouts, written by hand in tests.
#pragma once

#include "CodePage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

struct TBytes {
    QByteArray b;
    TBytes& i32(int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.append(char((uint32_t(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    TBytes& u16(uint16_t v)
    {
        b.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    TBytes& u8(uint8_t v)
    {
        b.append(char(v));
        return *this;
    }
    // 16-bit length, the ANSI bytes and a terminating zero when not empty.
    TBytes& str(const QString& s)
    {
        const QByteArray a = ToAnsi(s);
        u16(uint16_t(a.size()));
        if (!a.isEmpty())
            b.append(a).append('\0');
        return *this;
    }
    // The packet base record: version, id, status, no GUID.
    TBytes& packet(int32_t version = 1000, int32_t status = 0) { return i32(version).i32(0).i32(status).u16(0); }
    TBytes& bytes(const QByteArray& a)
    {
        b.append(a);
        return *this;
    }
};
