/*
 * Checks the table hw_palette_argb, which maps a 9-bit index (colour in bits 0-5, emphasis in bits
 * 6-8) to an ARGB value. The fixture fills the table before each test. The tests then compare
 * entries with fixed colours, a grey formula, or each other.
 */
#include "hw/hw_palette.h"

#include <gtest/gtest.h>

namespace {

struct known_colour {
    unsigned index;
    uint32_t argb;
};

class Palette : public ::testing::Test {
protected:
    void SetUp() override { hw_palette_init(); }
};

TEST_F(Palette, KnownAnswers)
{
    const known_colour cases[] = {
        {0x30, 0xFFFFFFFFu}, // brightest grey: white
        {0x0D, 0xFF000000u}, // below black: clamps to black
        {0x00, 0xFF666666u}, // dark grey, level 1.094 mapped linearly
        {0x0E, 0xFF000000u}, {0x0F, 0xFF000000u}, {0x1E, 0xFF000000u}, {0x3F, 0xFF000000u},
    };
    for (const known_colour &c : cases) {
        EXPECT_EQ(hw_palette_argb[c.index], c.argb) << "index " << std::hex << c.index;
    }
}

TEST_F(Palette, GreysAreLinearWithoutGamma)
{
    const double high[4] = {1.094, 1.506, 1.962, 1.962};
    for (unsigned row = 0; row < 4; row++) {
        const double level = (high[row] - 0.518) / 1.444;
        // Row 0 gives 0.576 / 1.444 = 0.399; times 255 plus a half truncates to 102, or 0x66. Rows
        // 2 and 3 reach full scale, 255.
        uint32_t c = level >= 1.0 ? 255u : (uint32_t)(level * 255.0 + 0.5);
        const uint32_t expected = 0xFF000000u | c << 16 | c << 8 | c;
        EXPECT_EQ(hw_palette_argb[row << 4], expected) << "row " << row;
    }
}

TEST_F(Palette, AlphaAlwaysOpaqueAndEmphasisDarkens)
{
    for (unsigned i = 0; i < 512; i++)
        ASSERT_EQ(hw_palette_argb[i] >> 24, 0xFFu) << i;
    // Full emphasis attenuates every phase of white: a darker grey.
    const uint32_t white = hw_palette_argb[0x30], dimmed = hw_palette_argb[0x30 | 7 << 6];
    EXPECT_LT(dimmed & 0xFF, white & 0xFF);
    // Red equal to blue means full emphasis adds no tint between them; green is not compared.
    EXPECT_EQ((dimmed >> 16) & 0xFF, dimmed & 0xFF);
    // Red emphasis leaves red stronger than blue on a grey.
    const uint32_t red = hw_palette_argb[0x20 | 1 << 6];
    EXPECT_GT((red >> 16) & 0xFF, red & 0xFF);
}

TEST_F(Palette, InitIsIdempotent)
{
    // The table is global, so its values must be saved before the second init call.
    uint32_t copy[512];
    for (unsigned i = 0; i < 512; i++)
        copy[i] = hw_palette_argb[i];
    hw_palette_init();
    for (unsigned i = 0; i < 512; i++)
        ASSERT_EQ(copy[i], hw_palette_argb[i]);
}

} // namespace
