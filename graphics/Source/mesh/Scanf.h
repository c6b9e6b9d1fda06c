// Reading numbers out of free text, one after the other.
#pragma once

#include <QString>

// Takes the next run of decimal digits out of Text: everything up to the end
// of the run is consumed. Kind 0 stores it in *Value as an int32_t (a run too
// long raises EConvertError after Text was consumed), any other Kind as a
// double. Signs, separators and exponents are never part of a run, so "-3.5"
// reads as 3 and then 5. False, Text and Value untouched, when no digit is left.
bool ScanNumbers(QString& Text, int Kind, void* Value);

// The same for signed decimals: Kind 0 reads an optional sign and digits into
// an int32_t, any other Kind also a fraction after the decimal separator of
// the format settings and an exponent, into a double. A sign or separator not
// followed by a digit is skipped as text.
bool ScanDecimal(QString& Text, int Kind, void* Value);
