// Picture queries against real frames: the project's picture-unit fixtures are run on the
// machine, and their frames are drawn again from the line records, nametables, CHR, palette
// and sprite memory through the queries and rasterizers; the result must equal the frame the
// picture unit produced, pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "runtime/rez_picture.h"
#include "support/machine_support.h"

namespace {

class PictureMachine : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }

    // Boots a fixture and runs frames; skips the test when the fixture was not built.
    bool run_fixture(const char *name, unsigned frames)
    {
        const std::string path = rez_test::fixture_path(name);
        if (!rez_test::file_readable(path))
            return false;
        std::string error;
        EXPECT_TRUE(rez_test::boot_file(path, rez_test::BootOptions(), &error)) << error;
        EXPECT_EQ(rez_test::run_frames(frames), frames);
        return true;
    }

    // The background colour number (0..3) and palette (0..3) of the pixel at (x, y) of the
    // 512 x 480 nametable space, read through the nametable and CHR queries.
    static void background_pixel(int px, int py, unsigned table, unsigned *number, unsigned *palette)
    {
        px &= 511;
        py %= 480;
        const unsigned nt = 0x2000 + (px >= 256 ? 0x400 : 0) + (py >= 240 ? 0x800 : 0);
        const int x = px & 255, y = py % 240;
        const int tx = x >> 3, ty = y >> 3;
        const unsigned tile = rez_render_nametable(nt + ty * 32 + tx);
        const unsigned attr = rez_render_nametable(nt + 0x3C0 + (ty >> 2) * 8 + (tx >> 2));
        *palette = (attr >> (((ty & 2) << 1) | (tx & 2))) & 3;
        const uint8_t low = rez_render_chr(table + tile * 16 + (y & 7));
        const uint8_t high = rez_render_chr(table + tile * 16 + (y & 7) + 8);
        const int bit = 7 - (x & 7);
        *number = (((high >> bit) & 1u) << 1) | ((low >> bit) & 1u);
    }

    static int mismatches(const std::vector<uint32_t> &canvas, int *first)
    {
        const uint32_t *frame = rez_frame_argb();
        int count = 0;
        *first = -1;
        for (int i = 0; i < 256 * 240; i++) {
            if (canvas[i] != frame[i]) {
                if (*first < 0)
                    *first = i;
                count++;
            }
        }
        return count;
    }
};

TEST_F(PictureMachine, ScrolledBackgroundFromTheLineRecords)
{
    if (!run_fixture("ppu_scroll", 10))
        GTEST_SKIP() << "fixture ppu_scroll not built (ca65/ld65 missing?)";
    // The fixture scrolls to (93, 37) of the second nametable, then changes the X scroll
    // about 100 lines down: the line records must show both.
    EXPECT_EQ(rez_render_line_scroll_x(0), 256 + 93);
    EXPECT_EQ(rez_render_line_scroll_y(0), 37);
    EXPECT_EQ(rez_render_line_scroll_y(20), 57);
    EXPECT_EQ(rez_render_line_scroll_x(200), 256 + 200);

    std::vector<uint32_t> canvas(256 * 240);
    const uint32_t backdrop = rez_render_color(0);
    for (int line = 0; line < 240; line++) {
        const int sx = rez_render_line_scroll_x(line);
        const int sy = rez_render_line_scroll_y(line);
        const unsigned table = (unsigned)rez_render_line_bg_table(line);
        const int mask = rez_render_line_mask(line);
        for (int x = 0; x < 256; x++) {
            unsigned number = 0, palette = 0;
            if ((mask & 0x08) && (x >= 8 || (mask & 0x02)))
                background_pixel(sx + x, sy, table, &number, &palette);
            canvas[line * 256 + x] = number ? rez_render_color(palette * 4 + number) : backdrop;
        }
    }
    // The line on which the fixture writes the new X scroll changes its fine X in the middle
    // of the line, after the record was taken: that line alone cannot be drawn again.
    int change = 0;
    while (change < 240 && rez_render_line_scroll_x(change) == 256 + 93)
        change++;
    ASSERT_GT(change, 40);
    ASSERT_LT(change, 200);
    const uint32_t *frame = rez_frame_argb();
    int bad_lines = 0, first = -1;
    for (int line = 0; line < 240; line++) {
        if (line == change - 1)
            continue;
        for (int x = 0; x < 256; x++) {
            if (canvas[line * 256 + x] != frame[line * 256 + x]) {
                if (first < 0)
                    first = line * 256 + x;
                bad_lines++;
                break;
            }
        }
    }
    EXPECT_EQ(bad_lines, 0) << "first at line " << first / 256 << " x " << first % 256;
}

TEST_F(PictureMachine, TilesAndSpritesRedrawTheFrame)
{
    if (!run_fixture("ppu_sprite16", 10))
        GTEST_SKIP() << "fixture ppu_sprite16 not built (ca65/ld65 missing?)";
    ASSERT_EQ(rez_render_line_scroll_x(0), 0);
    ASSERT_EQ(rez_render_line_scroll_y(0), 0);
    ASSERT_EQ(rez_render_line_sprite16(0), 1);
    ASSERT_EQ(rez_render_line_mask(0) & 0x1E, 0x1E);

    std::vector<uint32_t> canvas(256 * 240, rez_render_color(0));
    std::vector<uint8_t> opaque(256 * 240, 0);
    const unsigned table = (unsigned)rez_render_line_bg_table(0);
    for (int ty = 0; ty < 30; ty++) {
        for (int tx = 0; tx < 32; tx++) {
            const unsigned tile = rez_render_nametable(0x2000 + ty * 32 + tx);
            const unsigned attr = rez_render_nametable(0x23C0 + (ty >> 2) * 8 + (tx >> 2));
            const unsigned palette = (attr >> (((ty & 2) << 1) | (tx & 2))) & 3;
            rez_render_tile(canvas.data(), 256, 240, tx * 8, ty * 8, table + tile * 16, palette, 0, nullptr,
                            opaque.data());
        }
    }
    const int drawn = rez_render_sprites(canvas.data(), 256, 240, 0, opaque.data(), nullptr, nullptr);
    EXPECT_GT(drawn, 14 * 16); // the fixture's 14 sprites, some cut or hidden
    int first = -1;
    EXPECT_EQ(mismatches(canvas, &first), 0) << "first at line " << first / 256 << " x " << first % 256;
}

} // namespace
