// The feature-text filter of print macros ("TRANSQDTZ"): lines of "name:value"
// kept, cut to their values or dropped by flag bits.
#pragma once

#include <QString>

QString TransFeatureText(const QString& text, int flags);
