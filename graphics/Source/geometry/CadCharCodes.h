// Characters a drawing file stores as codes: "\U+XXXX" (a UTF-16 code unit in
// hex) and "\M+NXXXX" (a double-byte character XXXX of the code page numbered N:
// 1 Japanese 932, 2 Traditional Chinese 950, 3 Korean 949, 4 Korean Johab 1361,
// 5 Simplified Chinese 936). CAD programs write them for every character the
// file's own code page lacks, in any text value.
#pragma once

#include <QString>
#include <QStringView>

// The code starting at t[at] (a backslash): its characters and length, or false
// when no well-formed code starts there.
bool DecodeCadCharCode(QStringView t, qsizetype at, QString& chars, qsizetype& length);

// The text with every well-formed code replaced by its characters; anything
// else (the "%%" codes too) is kept as written.
QString DecodeCadCharCodes(const QString& t);

// Whether the text holds something that may be such a code.
bool HasCadCharCodes(QStringView t);
