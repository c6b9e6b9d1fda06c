// Inline formats of a multi-line text as CAD programs write them: "\C1;" and
// "\c<bgr>;" colour, "\H2.5;" and "\H2x;" height, "\L..\l", "\O..\o" and
// "\K..\k" under-, over- and strike-through lines, "\S1/2;" stacked
// fractions ("/" over a bar, "^" without one, "#" diagonal), braces scoping
// them, "\P" paragraphs. The text entity keeps the plain text for searching
// and recognition; this is the form it is drawn from.
#pragma once

#include "VectorTypes.h"

#include <QString>
#include <vector>

// A piece of a paragraph in one format.
struct TMTextRun {
    QString Text;    // the characters; a stack's upper part
    QString Lower;   // a stack's lower part
    QChar Stack;     // '/', '^' or '#' for a stack, else null
    double Height = 1;  // times the text's height
    bool OwnColor = false;  // else the entity's colour
    TByteColor Color;
    bool Underline = false, Overline = false, StrikeThrough = false;

    bool SameFormat(const TMTextRun& o) const;
};
using TMTextParagraph = std::vector<TMTextRun>;

// The paragraphs of a formatted text. An absolute height is taken against
// TextHeight (ignored when that is not positive).
std::vector<TMTextParagraph> ParseMTextFormats(const QString& formatted, double TextHeight = 0);

// True when the text holds a format that draws differently from its plain
// text: a colour, a height, a line over, under or through it, or a stack.
bool MTextHasFormats(const QString& formatted);

// The text with each absolute height turned into a factor of the height in
// force before it (the text's own height TextHeight at the start), so that the
// formats scale with the entity.
QString MTextRelativeHeights(const QString& formatted, double TextHeight);

// The text on one line: each paragraph break ("\P") a blank.
QString MTextJoinParagraphs(const QString& formatted);
