// Traces the glyph outlines of an outline font into SHX pen moves, for the
// GB2312 characters of our big font.
#pragma once

#include "ShxSource.h"

#include <QString>

// Every GB2312 character as its GBK lead and trail bytes (lead << 8 | trail)
// and its text, in code order.
std::vector<std::pair<uint16_t, QString>> GB2312Characters();

// Adds one big-font shape per GB2312 character, numbered by its lead and
// trail bytes, traced from the face FamilyName of FontFile. GridPerEm is the
// resolution of the traced coordinates (the shapes divide their scale so the
// em box is Em units of the information record). Raises Exception when the
// font or face cannot be read.
void AddTracedGB2312(TShxSource& source, const QString& FontFile, const QString& FamilyName, int Em, int GridPerEm);
