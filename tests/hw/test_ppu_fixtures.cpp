// The project's picture-unit fixture cartridges: stable frame-index hashes, the pixels of one
// frame, and its PNG picture through the 512-colour palette.
#include "support/machine_support.h"
#include "support/png_writer.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct fixture_case {
    const char *name;
    unsigned frames;
    uint64_t hash; // frame_index_hash of the last frame
};

// Hashes recorded from the reference picture unit; a change here is a change of the picture.
const fixture_case fixture_cases[] = {
    {"ppu_scroll", 10, 0x8671FBD71CD5F13Aull},   {"ppu_sprite0", 10, 0x3BC32068D57D8BCDull},
    {"ppu_sprite16", 10, 0x584E891D49AFE9C7ull}, {"ppu_masks", 10, 0xC00E098DD4F8B9C1ull},
    {"ppu_emphasis", 10, 0x2C1BD93E9C174FBFull},
};

bool boot_fixture(const char *name, std::string *error)
{
    const std::string path = rez_test::fixture_path(name);
    if (!rez_test::file_readable(path)) {
        *error = "fixture " + path + " not built (ca65/ld65 missing?)";
        return false;
    }
    return rez_test::boot_file(path, rez_test::BootOptions(), error);
}

class PpuFixture : public ::testing::TestWithParam<fixture_case> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(PpuFixture, FrameHashIsStable)
{
    const fixture_case &c = GetParam();
    std::string error;
    if (!boot_fixture(c.name, &error))
        GTEST_SKIP() << error;
    EXPECT_EQ(rez_test::run_frames(c.frames), c.frames);
    EXPECT_EQ(rez_test::peek(0x00F8), 1) << "the fixture's frame routine never completed";
    const uint64_t h = frame_index_hash(hw_frame_index);
    EXPECT_EQ(h, c.hash) << c.name << ": frame hash " << std::hex << h;
    // The same frames again give the same picture.
    ASSERT_TRUE(boot_fixture(c.name, &error)) << error;
    rez_test::run_frames(c.frames);
    EXPECT_EQ(frame_index_hash(hw_frame_index), h);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PpuFixture, ::testing::ValuesIn(fixture_cases),
                         [](const ::testing::TestParamInfo<fixture_case> &i) { return std::string(i.param.name); });

// Pixels of the scrolling fixture worked out from its nametables: at scroll (93, 37) from the
// second nametable, screen pixel (x, y) of the upper part shows tile ((row * 3 + col * 2) & 7)
// of nametable $2400 (or $2000 past its right edge). Probes stay above the line where the
// fixture changes the horizontal scroll.
TEST(PpuFixturePixels, ScrollFixtureFrame)
{
    std::string error;
    if (!boot_fixture("ppu_scroll", &error))
        GTEST_SKIP() << error;
    rez_test::run_frames(10);
    struct probe {
        int x, y;
    };
    const probe probes[] = {{0, 0}, {17, 5}, {100, 40}, {160, 60}, {250, 50}, {255, 0}, {200, 33}, {30, 11}};
    int checked = 0;
    for (const probe &p : probes) {
        const int sx = 93 + p.x, sy = 37 + p.y;
        const int nt = sx >= 256 ? 0 : 1; // nametable 1 first, then 0 to its right
        const int px = sx & 255, row = sy / 8, col = px / 8;
        const int tile = nt ? ((row * 3 + col * 2) & 7) : ((col + row) & 7);
        const uint16_t base = nt ? 0x400 : 0;
        EXPECT_EQ(ppu.nametable[base + row * 32 + col], tile) << p.x << "," << p.y;
        // Tile 0 is blank (the backdrop); tiles 1-3 are solid with that pattern value.
        const uint8_t attr_byte = ppu.nametable[base + 0x3C0 + (row / 4) * 8 + col / 4];
        const int attr = (attr_byte >> (((row & 2) << 1) | (col & 2))) & 3;
        const uint16_t pixel = hw_frame_index[p.y * 256 + p.x];
        EXPECT_EQ(pixel >> 6, 0) << "no emphasis";
        if (tile == 0) {
            EXPECT_EQ(pixel & 0x3F, ppu.palette[0]) << p.x << "," << p.y;
        } else if (tile <= 3) {
            EXPECT_EQ(pixel & 0x3F, ppu.palette[attr * 4 + tile]) << p.x << "," << p.y;
        }
        checked += tile <= 3;
    }
    EXPECT_GE(checked, 3) << "probes should land on blank or solid tiles";
    // Whole-picture checks: only colours of the fixture's background palettes appear.
    for (int i = 0; i < 256 * 240; i++) {
        const uint16_t c = hw_frame_index[i] & 0x3F;
        bool known = false;
        for (int e = 0; e < 16; e++)
            known = known || ppu.palette[e] == c;
        ASSERT_TRUE(known) << "pixel " << i << " colour " << c;
    }
}

TEST(PpuFixturePixels, PngOfTheFrameUsesThePalette)
{
    std::string error;
    if (!boot_fixture("ppu_emphasis", &error))
        GTEST_SKIP() << error;
    rez_test::run_frames(10);
    const std::string path = std::string(REZ_BINARY_DIR) + "/ppu_emphasis_frame.png";
    char msg[256];
    ASSERT_EQ(png_write_frame(path.c_str(), hw_frame_index, msg, sizeof msg), 1) << msg;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_EQ(png_read_rgb(path.c_str(), &rgb, &w, &h, msg, sizeof msg), 1) << msg;
    std::remove(path.c_str());
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 240);
    hw_palette_init();
    for (int i = 0; i < 256 * 240; i++) {
        const uint32_t c = hw_palette_argb[hw_frame_index[i] & 0x1FF];
        ASSERT_EQ(rgb[i * 3 + 0], (uint8_t)(c >> 16)) << i;
        ASSERT_EQ(rgb[i * 3 + 1], (uint8_t)(c >> 8)) << i;
        ASSERT_EQ(rgb[i * 3 + 2], (uint8_t)c) << i;
    }
    // The bottom bands carry emphasis bits: all three, then all three with greyscale.
    bool emphasised = false, greyscale_emphasised = false;
    for (int i = 0; i < 256 * 240; i++) {
        emphasised = emphasised || (hw_frame_index[i] >> 6) == 7;
        greyscale_emphasised =
            greyscale_emphasised ||
            ((hw_frame_index[i] >> 6) == 7 && (hw_frame_index[i] & 0x0F) == 0 && (hw_frame_index[i] & 0x30) != 0);
    }
    EXPECT_TRUE(emphasised);
    EXPECT_TRUE(greyscale_emphasised);
}

TEST(PngWriter, RefusesBadArguments)
{
    char msg[128];
    uint16_t frame[256 * 240] = {};
    EXPECT_EQ(png_write_frame("", frame, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("no file name"), std::string::npos);
    EXPECT_EQ(png_write_frame("/nonexistent-folder/x.png", frame, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("cannot create"), std::string::npos);
    EXPECT_EQ(png_write_frame("/tmp/x.png", nullptr, msg, sizeof msg), 0);
    std::vector<uint8_t> rgb;
    int w, h;
    EXPECT_EQ(png_read_rgb("/nonexistent-folder/x.png", &rgb, &w, &h, msg, sizeof msg), 0);
}

} // namespace
