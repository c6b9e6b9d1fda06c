// The colour index palette of CAD drawings.
#pragma once

// 0xRRGGBB of a colour index (1..255; 0 black, others white), the reader helper's palette.
int AciRgb(int index);
