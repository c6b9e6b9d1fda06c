// The XSL transformation of the metadata pages, on libxml2 and libxslt.
// Both texts come from outside: nothing in them reaches the network or a
// file (no external entities or DTDs, no document(), xsl:import or output
// documents outside the two texts).
#pragma once

#include <QString>

// The result of transforming XmlText by the stylesheet XslText, as text
// (serialised as UTF-8 and so declared). Raises Exception with the parser's
// or processor's message on failure.
QString TransformXml(const QString& XmlText, const QString& XslText);
