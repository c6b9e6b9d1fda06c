// URL encoding of texts for addresses the programs build (image services and the like).
#pragma once

#include <QByteArray>
#include <QString>

// The text's UTF-8 bytes URL-encoded: letters, digits and "-._~" kept, a space as
// "+" (spaceAsPlus) or "%20", every other byte "%XX" in upper-case hex.
QByteArray UrlEncodeUtf8(const QString& text, bool spaceAsPlus);
