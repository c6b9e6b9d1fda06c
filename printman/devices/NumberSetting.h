// How a number is set in a cell, one rule for the page, the printer and the
// workbook: whole on one line at the largest size down to 60 % that holds it;
// else the fewest lines, broken where a reader expects, at the largest size
// that keeps them as few. Each caller hands in how a line is measured at
// each size it may use (its own face and margins); the rule is this one.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace NumberSetting {

// The kinds of break, in the order they are used: a piece is broken by a
// later kind only where the earlier ones leave it too wide.
enum TKind {
    Whole = 0,
    // before a group of three digits of the integer part (after its comma)
    // and before the "%", "‰" or unit
    Groups = 1,
    // after each three decimals
    Decimals = 2,
    // at the point, which goes with the digits after it or before it
    Point = 3,
    // between two digits
    Digits = 4,
    // between a unit (with its raised digit) and the closing parenthesis
    Paren = 5,
    // between any two characters, a comma kept with the character before
    // it, a point with the one after it, a unit's letter with its raised digit
    Chars = 6,
    // a comma or point alone: only where it goes with no neighbour
    Marks = 7,
    // a single character is wider than the room: nothing makes it fit
    TooWide = 8,
};

// Whether a line fits the room it is measured for.
using TFits = std::function<bool(const QString&)>;

// Where the parts of a number stand in its text, as bills print numbers: an
// opening parenthesis, a sign, the integer part with or without commas, the
// point and decimals, a suffix ("%", "‰" or a unit of up to four Latin
// letters with a raised "2"/"3": "kg", "m2"), the closing parenthesis.
struct TForm {
    qsizetype First = 0;   // the first digit
    qsizetype Point = -1;  // the point, -1 without decimals
    qsizetype Suffix = 0;  // the suffix, or the end of the digits
    qsizetype End = 0;     // the end of the suffix
    bool Open = false;     // in parentheses
};
bool Parse(QStringView t, TForm* form = nullptr);

// The lines of a number (blanks around it dropped) for a room: broken by the
// first kind of break, longest lines first; only a line still too wide is
// broken again by the next kind, inside itself, and so on; where breaks
// that part no group (kinds Groups to Point anywhere in it) make fewer
// lines, those. A line is a lone point or comma only where nothing else
// fits. Worst: the latest kind used (Whole: one line;
// TooWide: some line still does not fit). Not a number: itself.
QStringList Lines(const QString& text, const TFits& fits, int* worst = nullptr);

// The ways a caller may set a number, from its largest size (0) down to its
// loosest (the last: the smallest size, the least room at the sides).
// Fits(way): how a line is measured that way; High(lines, way): whether the
// lines stand in the cell's height that way.
struct TWays {
    int Count = 0;
    std::function<TFits(int way)> Fits;
    std::function<bool(const QStringList& lines, int way)> High;
    // Optional: the first way that may hold the text whole on one line (its
    // width at the largest size scaled down to the room); the ways before it
    // are not tried.
    std::function<int(const QString& text)> WholeFrom;
    // Optional: Lines(text, Fits(way), worst) as the caller keeps them (a
    // cell's text is set again for every height its row is tried at).
    std::function<QStringList(int way, int* worst)> Lines;
};
struct TSet {
    // The way chosen, -1 none: the number does not fit whole (WholeOnly),
    // a single character is wider than the room, or the cell is too low
    // for the fewest lines (TooLow).
    int Way = -1;
    QStringList Lines;
    int Worst = Whole;
    bool TooLow = false;
};
// Whole on one line the first way that holds it; else the fewest lines
// (and of those the earliest kinds of break) the loosest way gives, at the
// first way that gives no more lines and no later kind.
TSet Set(const QString& text, const TWays& ways, bool wholeOnly = false);

}  // namespace NumberSetting
