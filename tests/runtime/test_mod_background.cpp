// Background-only capture: the picture unit's per-pixel reports, the ARGB conversion, and the
// "rez.background" save-state section round trip with its checks.
#include <cstring>
#include <vector>

#include "hw/hw_palette.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"

#include <gtest/gtest.h>

namespace {

// Looks the section up by its id, because its row depends on what else has been registered. Gives
// -1 while it is not registered.
int find_section()
{
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
        if (std::strcmp(nes_mod_savestate_hook_id_at(i), "rez.background") == 0)
            return i;
    return -1;
}

// Reports a whole frame: colour (x + y) % 64, emphasis y % 8, greyscale on line 1.
void report_frame()
{
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 256; x++) {
            // The colour goes in the top byte, which is the one the capture reads. At x = 5, y = 2
            // the pipe is 0x07010203 and the captured colour is 7.
            rez_background_pipe = (uint32_t)((x + y) % 64) << 24 | 0x00010203u;
            rez_render_background_output(y * 256 + x, y % 8, y == 1);
        }
    }
}

class Background : public ::testing::Test {
protected:
    // Capture is a global switch. Turning it off here also covers a test that stopped early at an
    // ASSERT.
    void TearDown() override { rez_render_capture_background(0); }
};

TEST_F(Background, CapturedFrameConvertsThroughThePalette)
{
    std::vector<uint32_t> argb(REZ_BACKGROUND_PIXELS);
    rez_render_capture_background(1);
    EXPECT_EQ(rez_background_enabled, 1);
    EXPECT_EQ(rez_render_background(argb.data()), 0) << "no complete frame yet";
    report_frame();
    ASSERT_EQ(rez_render_background(argb.data()), 1);
    EXPECT_EQ(rez_render_background(nullptr), 0);
    EXPECT_EQ(argb[0], hw_palette_argb[0]);
    EXPECT_EQ(argb[2 * 256 + 5], hw_palette_argb[2 * 64 + 7]);
    EXPECT_EQ(argb[1 * 256 + 0x0E], hw_palette_argb[1 * 64 + 0x00]) << "greyscale keeps 0x30";
    EXPECT_EQ(argb[1 * 256 + 0x2E], hw_palette_argb[1 * 64 + 0x20]);
    rez_render_capture_background(0);
    EXPECT_EQ(rez_render_background(argb.data()), 0) << "capture off";
}

TEST_F(Background, SectionRoundTrip)
{
    rez_render_capture_background(1);
    const int row = find_section();
    ASSERT_GE(row, 0) << "the section is registered on the first capture";
    const nes_mod_savestate_get_fn get = nes_mod_savestate_hook_get_at(row);
    const nes_mod_savestate_validate_fn validate = nes_mod_savestate_hook_validate_at(row);
    const nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("rez.background");
    ASSERT_TRUE(get && validate && set);

    report_frame();
    // Set after report_frame, which overwrites the pipe for every pixel. Each of the four bytes is
    // at most 63, as the section's check demands.
    rez_background_pipe = 0x3F203F01u;
    std::vector<uint8_t> saved(REZ_BACKGROUND_SECTION_SIZE);
    EXPECT_EQ(get(saved.data(), (uint32_t)saved.size() - 1), -1) << "does not fit";
    ASSERT_EQ(get(saved.data(), (uint32_t)saved.size()), (int32_t)REZ_BACKGROUND_SECTION_SIZE);
    EXPECT_EQ(std::memcmp(saved.data(), "BG01", 4), 0);
    // The pipe follows the four magic bytes, low byte first: 01 3F 20 3F at offsets 4 to 7.
    EXPECT_EQ(saved[4], 0x01);
    EXPECT_EQ(saved[7], 0x3F);
    std::vector<uint32_t> before(REZ_BACKGROUND_PIXELS);
    ASSERT_EQ(rez_render_background(before.data()), 1);

    // A fresh capture forgets the frame; the section brings it back.
    rez_render_capture_background(1);
    EXPECT_EQ(find_section(), row) << "registered once";
    EXPECT_EQ(validate(saved.data(), (uint32_t)saved.size()), 1);
    ASSERT_EQ(set(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(rez_background_pipe, 0x3F203F01u);
    std::vector<uint32_t> after(REZ_BACKGROUND_PIXELS);
    ASSERT_EQ(rez_render_background(after.data()), 1);
    EXPECT_TRUE(before == after);

    // A state without the section clears the valid flag.
    EXPECT_EQ(set(nullptr, 0), 1);
    EXPECT_EQ(rez_render_background(after.data()), 0);
}

// One way to damage a good section: either a single byte is replaced, or the section is cut short.
struct bad_section {
    const char *what;
    uint32_t offset; // byte changed, or the length to cut to when cut is set
    uint8_t value;
    bool cut;
};

// Each bad section goes to validate and also straight to set, so set must do its own checking and
// must finish it before it writes anything.
TEST_F(Background, BadSectionsAreRefusedAndChangeNothing)
{
    rez_render_capture_background(1);
    const int row = find_section();
    ASSERT_GE(row, 0);
    const nes_mod_savestate_get_fn get = nes_mod_savestate_hook_get_at(row);
    const nes_mod_savestate_validate_fn validate = nes_mod_savestate_hook_validate_at(row);
    const nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("rez.background");
    report_frame();
    std::vector<uint8_t> good(REZ_BACKGROUND_SECTION_SIZE);
    ASSERT_EQ(get(good.data(), (uint32_t)good.size()), (int32_t)good.size());
    // The pipe is at offsets 4 to 7 and two-byte entries start at 8, low byte first. Offset 8 +
    // 100 * 2 + 1 = 209 is the high byte of entry 100, and a 2 there makes it at least 512. The
    // limit of 511 is 8 emphasis values times 64 colours, less one.
    const bad_section cases[] = {
        {"magic", 0, 'X', false},
        {"pipe byte above 63", 6, 64, false},
        {"entry above 511", 8 + 100 * 2 + 1, 2, false},
        {"short", REZ_BACKGROUND_SECTION_SIZE - 1, 0, true},
    };
    for (const bad_section &c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.cut)
            bad.resize(c.offset);
        else
            bad[c.offset] = c.value;
        // Differs from the pipe in the section, so a set that stored before it refused would show.
        rez_background_pipe = 0x12;
        EXPECT_EQ(validate(bad.data(), (uint32_t)bad.size()), 0) << c.what;
        EXPECT_EQ(set(bad.data(), (uint32_t)bad.size()), 0) << c.what;
        EXPECT_EQ(rez_background_pipe, 0x12u) << c.what;
    }
    // With capture off every section is accepted and ignored.
    rez_render_capture_background(0);
    // With capture off, get answers 0, which is neither the -1 for a buffer too small nor the size
    // of a written section.
    EXPECT_EQ(get(good.data(), (uint32_t)good.size()), 0);
    EXPECT_EQ(validate(good.data(), 3), 1);
    EXPECT_EQ(set(good.data(), 3), 1);
}

} // namespace
