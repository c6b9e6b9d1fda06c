// A hash of a text's UTF-16 units for std::unordered_map keys. Qt's string
// hash takes, for texts under 16 bytes, a masked vector load and AES rounds
// that on our machines cost some 100 ns a text (about 40 times a longer
// text's), and it leaves the vector registers' upper halves dirty; a table
// asked once per report cell or per evaluation pays for that many times over.
#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <string_view>

struct TTextHash {
    size_t operator()(QStringView s) const noexcept
    {
        return std::hash<std::u16string_view>{}(std::u16string_view(s.utf16(), size_t(s.size())));
    }
    size_t operator()(const QString& s) const noexcept { return (*this)(QStringView(s)); }
};
