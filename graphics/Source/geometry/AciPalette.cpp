/*
 * Turns a colour index into a packed RGB value by range: a table for 0 to 9, a grey ramp for 250
 * to 255, and a hue, value and saturation conversion for the indices between.
 */
#include "AciPalette.h"

#include <cmath>

// The same palette as the reader helper's (cadread.mjs aciToRgb), so a colour
// index gives one colour whichever reader read the file.
int AciRgb(int i)
{
    static const int base[] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                               0x0000FF, 0xFF00FF, 0xFFFFFF, 0x808080, 0xC0C0C0};
    auto round = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    if (i >= 0 && i <= 9)
        return base[i];
    if (i >= 250 && i <= 255) {
        // The ramp runs from 51 at index 250 to 255 at index 255.
        const int g = round(51 + (i - 250) * 40.8);
        return (g << 16) | (g << 8) | g;
    }
    if (i < 10 || i > 255)
        return 0xFFFFFF;
    // The integer division comes first, so ten neighbouring indices share a hue: index 31 gives
    // hue 30 and k 1, ending as 0xFFBF80.
    const int hue = (i - 10) / 10 * 15, k = (i - 10) % 10;
    static const double vs[] = {1, 1, 0.8, 0.8, 0.6, 0.6, 0.5, 0.5, 0.3, 0.3};
    const double v = vs[k], sat = k % 2 == 0 ? 1 : 0.5;
    const double h = hue / 60.0, c = v * sat, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
    double r, g, b;
    if (h < 1)
        r = c, g = x, b = 0;
    else if (h < 2)
        r = x, g = c, b = 0;
    else if (h < 3)
        r = 0, g = c, b = x;
    else if (h < 4)
        r = 0, g = x, b = c;
    else if (h < 5)
        r = x, g = 0, b = c;
    else
        r = c, g = 0, b = x;
    return (round((r + m) * 255) << 16) | (round((g + m) * 255) << 8) | round((b + m) * 255);
}

