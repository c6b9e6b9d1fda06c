// The printable text form of enciphered containers: Base64 layout (three bytes
// to four characters, "=" as fill, no line breaks) over an alphabet of our own.
// Every program and korvane-cloud read and write that form, so the alphabet is
// fixed here once. Plain C++ on purpose: korvane-cloud has no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// 64 distinct printable ASCII characters, none of them "=", none that needs
// quoting in a form value, a registry text or a file name.
inline constexpr char MIMEExAlphabet[] = "pkceEK-8jbCiYudR9ISqnNoZ42g0fGl6hyPAUM1vLF5xWaDHmT_sOBV73wtXJzQr";
inline constexpr char MIMEExFill = '=';

static_assert(sizeof(MIMEExAlphabet) == 65, "the alphabet has 64 characters");

namespace mimeex_detail {
// Character to 6-bit value; 0xFF for a character outside the alphabet.
inline constexpr std::array<uint8_t, 256> DecodeTable = [] {
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(MIMEExAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}();
} // namespace mimeex_detail

inline std::string MIMEExEncode(const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += MIMEExAlphabet[(v >> 18) & 63];
        out += MIMEExAlphabet[(v >> 12) & 63];
        out += MIMEExAlphabet[(v >> 6) & 63];
        out += MIMEExAlphabet[v & 63];
    }
    if (len - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out += MIMEExAlphabet[(v >> 18) & 63];
        out += MIMEExAlphabet[(v >> 12) & 63];
        out += MIMEExFill;
        out += MIMEExFill;
    } else if (len - i == 2) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += MIMEExAlphabet[(v >> 18) & 63];
        out += MIMEExAlphabet[(v >> 12) & 63];
        out += MIMEExAlphabet[(v >> 6) & 63];
        out += MIMEExFill;
    }
    return out;
}

// False when the text is not a whole number of four-character groups of the
// alphabet, with fill only at the end of the last group.
inline bool MIMEExDecode(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int fill = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == MIMEExFill) {
                // Fill only in the last two places of the last group.
                if (!last || k < 2)
                    return false;
                ++fill;
                v <<= 6;
                continue;
            }
            if (fill)
                return false;
            const uint8_t d = mimeex_detail::DecodeTable[static_cast<uint8_t>(c)];
            if (d == 0xFF)
                return false;
            v = (v << 6) | d;
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        if (fill < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (fill < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return true;
}
