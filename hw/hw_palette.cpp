/*
 * Each index becomes one colour cycle of twelve signal samples; their mean gives luma, and sums
 * against a cosine and a sine give two colour-difference values, which are matrixed to RGB and
 * clamped. The table holds zeroes until hw_palette_init has run.
 */
#include "hw/hw_palette.h"

#include <math.h>

uint32_t hw_palette_argb[512];

namespace {

const double level_low[4] = {0.350, 0.518, 0.962, 1.550};
const double level_high[4] = {1.094, 1.506, 1.962, 1.962};
const double black_level = 0.518;
const double signal_range = 1.444; // white 1.962 - black 0.518
const double emphasis_factor = 0.746;

uint32_t channel(double c)
{
    if (c <= 0.0)
        return 0;
    if (c >= 1.0)
        return 255;
    return (uint32_t)(c * 255.0 + 0.5);
}

uint32_t colour_of(unsigned i)
{
    const unsigned hue = i & 15, luma = (i >> 4) & 3;
    const bool r = (i >> 6) & 1, g = (i >> 7) & 1, b = (i >> 8) & 1;
    double hi, lo;
    // Hues 14 and 15 are flat at black, hue 0 stays high and hue 13 low, so without emphasis these
    // come out grey.
    if (hue >= 14) {
        hi = lo = black_level;
    } else {
        hi = level_high[luma];
        lo = level_low[luma];
        if (hue == 0)
            lo = hi;
        else if (hue == 13)
            hi = lo;
    }
    double y = 0, u = 0, v = 0;
    for (unsigned p = 0; p < 12; p++) {
        // Hue 1 is high at p 0 to 4 and 11; the next hue starts one phase earlier.
        double s = (hue + p) % 12 < 6 ? hi : lo;
        if ((r && p < 6) || (g && (p + 4) % 12 < 6) || (b && (p + 8) % 12 < 6))
            s *= emphasis_factor;
        const double level = (s - black_level) / signal_range;
        const double theta = ((double)p - 0.5) * M_PI / 6.0;
        y += level;
        u += level * cos(theta);
        v -= level * sin(theta);
    }
    // Chroma is divided by 6, not 12, because cosine squared averages one half over a cycle.
    y /= 12.0;
    u /= 6.0;
    v /= 6.0;
    const double R = y + 1.14 * v;
    const double G = y - 0.395 * u - 0.581 * v;
    const double B = y + 2.032 * u;
    return 0xFF000000u | channel(R) << 16 | channel(G) << 8 | channel(B);
}

} // namespace

void hw_palette_init(void)
{
    for (unsigned i = 0; i < 512; i++)
        hw_palette_argb[i] = colour_of(i);
}
