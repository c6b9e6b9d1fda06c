// The texts a print device shortened with "…", said in the programs' words:
// one builder for the batch dialog's closing message and the print command.
#pragma once

#include "PrintDevice.h"

// Empty when no text was shortened.
QString CutTextsNote(const TPrintDeviceBase::TCutTexts& cut);
