// Inline formats of a multi-line text as CAD programs write them: "\C1;" and
// "\c<bgr>;" colour, "\H2.5;" and "\H2x;" height, "\L..\l", "\O..\o" and
// "\K..\k" under-, over- and strike-through lines, "\W0.8;" and "\W2x;" width factor, "\S1/2;" stacked
// fractions ("/" over a bar, "^" without one, "#" diagonal), braces scoping
// them, "\P" paragraphs, "\p...;" paragraph settings (tab stops "t",
// alignment "q"), "^I" and tab characters. The text entity keeps the plain
// text for searching and recognition; this is the form it is drawn from.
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
    double Width = 1;   // times the text's width factor (its style's), "\W"
    bool OwnColor = false;  // else the entity's colour
    TByteColor Color;
    bool Underline = false, Overline = false, StrikeThrough = false;
    double Oblique = 0;  // degrees from upright, clockwise ("\Q")

    bool SameFormat(const TMTextRun& o) const;
};
// A paragraph: its pieces (a tab is a '\t' in a piece's text) and its own settings.
struct TMTextParagraph : std::vector<TMTextRun> {
    // 0 the text's own alignment, else 1 left, 2 centred, 3 right, 4 justified
    int Align = 0;
    // tab stops in drawing units from the left of the box, ascending; none:
    // the default stops every DefaultTabStops text heights
    std::vector<double> Tabs;
    // begins a new column ("\N")
    bool ColumnBreak = false;
};

// Where a tab goes without stops of the paragraph's own: every this many text heights.
inline constexpr double DefaultTabStops = 4.0;

// The first tab stop right of x (drawing units from the box's left); tabs
// past the last stop go on at the default spacing, counted from it.
double NextTabStop(const std::vector<double>& Tabs, double x, double TextHeight);

// How a multi-line text's rows are placed beyond wrapping: spacing and columns.
struct TMTextLayout {
    // rows exactly their spacing apart, whatever the heights of their pieces
    // (else at least: taller pieces push their row and the rows below down)
    bool ExactSpacing = false;
    // columns: 0 none (one column as high as the text needs), else the rows
    // flow into columns ColumnWidth wide, ColumnGutter apart, each as high as
    // its entry of ColumnHeights (the last one standing for the rest);
    // ColumnCount > 0 caps their number (the last takes what is left)
    int ColumnCount = 0;
    double ColumnWidth = 0, ColumnGutter = 0;
    std::vector<double> ColumnHeights;
    // an insertion stretching the text along its rows by this much (its
    // characters come that much wider): what is inline goes through the map
    // as the characters do, an absolute "\W" times the stretch and a "\Q"
    // leaning as the stretched block's characters lean
    double Stretch = 1;
    bool HasColumns() const { return !ColumnHeights.empty() && ColumnHeights.front() > 0; }
};

// The largest slant a CAD program makes, degrees either way.
inline constexpr double MaxOblique = 85;

// A slant as a drawing stores it (degrees from upright, clockwise), as it is
// drawn: a CAD program writes -15 as 345 and may add whole turns, so the angle
// is taken modulo a turn. One beyond MaxOblique either way is no slant a CAD
// program makes: it reads as upright (0), and Undrawable, when given, is set
// to say so.
double ReadOblique(double stored, bool* Undrawable = nullptr);

// True when a "\Q" of the text is beyond MaxOblique (drawn upright).
bool MTextHasUndrawableSlant(const QString& formatted);

// The paragraphs of a formatted text. An absolute height is taken against
// TextHeight (ignored when that is not positive), an absolute width factor
// against WidthFactor, the one the text is drawn with (its style's).
std::vector<TMTextParagraph> ParseMTextFormats(const QString& formatted, double TextHeight = 0,
                                               double WidthFactor = 1);

// True when the text holds a format that draws differently from its plain
// text: a colour, a height, a width factor, a line over, under or through it, a
// slant, a stack, a tab or paragraph settings.
bool MTextHasFormats(const QString& formatted);

// The text with each absolute height turned into a factor of the height in
// force before it (the text's own height TextHeight at the start), so that the
// formats scale with the entity.
QString MTextRelativeHeights(const QString& formatted, double TextHeight);

// A plain text (line breaks between its paragraphs) as a formatted one that
// reads back as the same characters.
QString MTextEscapePlain(const QString& plain);

// The text on one line: each paragraph break ("\P") a blank.
QString MTextJoinParagraphs(const QString& formatted);
