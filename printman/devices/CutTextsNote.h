// The texts a print device shortened with "…", said in the programs' words:
// one builder for the batch dialog's closing message and the print command.
#pragma once

#include "PrintDevice.h"

// Empty when no text was shortened; else how many, where the first stood
// (page, row, column) and the start of its text.
QString CutTextsNote(const TPrintDeviceBase::TCutTexts& cut);
