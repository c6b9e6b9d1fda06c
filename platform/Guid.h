// The 16-byte GUID of the COM model: Data1 as uint32, Data2 and Data3 as
// uint16 and the 8 bytes of Data4, laid out in memory as on Windows.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
    bool operator!=(const GUID& o) const { return !(*this == o); }
    bool IsNull() const { return *this == GUID{}; }
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

using REFIID = const GUID&;
using CLSID = GUID;
using IID = GUID;

// A new random (version 4) GUID.
GUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
QString GUIDToString(const GUID& g);
// Parses the braced 38-character form; raises EConvertError with the run-time's text otherwise.
GUID StringToGUID(const QString& s);
// The same without raising; false on malformed text.
bool TryStringToGUID(const QString& s, GUID& out);
// Compile-time friendly literal: GuidOf("{...}") for constants in code.
GUID GuidOf(const char* text);

template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept
    {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
