// Normalising text typed into edit boxes: full-width forms and Chinese
// punctuation to their ASCII forms. The edit-box handler itself lives with the
// widgets (framework/Source/misc/AzInput).
#pragma once

#include <QString>

class TAzPublicFunction {
public:
    // U+3000 to a blank, U+FF01..U+FF5E to the ASCII character 0xFEE0 lower;
    // everything else unchanged. One UTF-16 unit stays one unit.
    static QString ToDBC(const QString& input);
    // ToDBC, then "。" to "." and "，" to ",".
    static QString GetFormatText(const QString& text);
};
