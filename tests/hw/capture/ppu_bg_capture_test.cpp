// Background capture from both picture units: while capture is on, each output pixel's
// background part reaches rez_render_background_output. The fixture alternates frames with and
// without sprites over a static background, so a frame without sprites must be captured exactly
// as drawn, and a frame with sprites must give the same capture while its picture differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_mod.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

struct CaptureCase {
    const char *name;
    bool native;  // span renderer, else the reference unit
    RunMode mode; // native intervals exercise the reference unit's span fast paths
    unsigned region;
};

class PpuBackgroundCapture : public ::testing::TestWithParam<CaptureCase> {
protected:
    void TearDown() override
    {
        rez_render_capture_background(0);
        ppu_native_enabled = 1;
    }
};

bool boot(const CaptureCase &c, std::string *error)
{
    ppu_native_enabled = c.native ? 1 : 0;
    rez_test::BootOptions options;
    options.region = c.region;
    const bool ok = rez_test::boot_file(rez_test::fixture_path("ppu_bg_capture"), options, error);
    ppu_native_enabled = 1;
    rez_test::select_mode(c.mode);
    return ok;
}

TEST_P(PpuBackgroundCapture, CapturedFrameIsTheBackgroundPicture)
{
    const CaptureCase &c = GetParam();
    std::string error;
    ASSERT_TRUE(boot(c, &error)) << error;
    ASSERT_EQ(ppu_native_on, c.native ? 1 : 0);
    rez_render_capture_background(1);

    std::vector<uint32_t> out(REZ_BACKGROUND_PIXELS), background;
    unsigned bg_frames = 0, sprite_frames = 0;
    for (unsigned f = 0; f < 14; f++) {
        ASSERT_EQ(rez_test::run_frame(c.mode), 1);
        if (f < 4)
            continue; // setup frames
        ASSERT_EQ(rez_render_background(out.data()), 1) << "frame " << f;
        const bool sprites = (hw_frame_lines[120].mask & 0x10) != 0;
        unsigned differ = 0;
        for (uint32_t i = 0; i < REZ_BACKGROUND_PIXELS; i++)
            differ += out[i] != hw_palette_argb[hw_frame_index[i] & 511];
        if (!sprites) {
            EXPECT_EQ(differ, 0u) << "frame " << f << ": the capture is not the background picture";
            background = out;
            bg_frames++;
        } else if (!background.empty()) {
            EXPECT_GT(differ, 0u) << "frame " << f << ": the sprites should be missing from the capture";
            EXPECT_TRUE(out == background) << "frame " << f << ": the capture changed with the sprites";
            sprite_frames++;
        }
    }
    EXPECT_GE(bg_frames, 4u);
    EXPECT_GE(sprite_frames, 4u);
}

TEST_P(PpuBackgroundCapture, NothingIsReportedWhileCaptureIsOff)
{
    const CaptureCase &c = GetParam();
    std::string error;
    ASSERT_TRUE(boot(c, &error)) << error;
    rez_render_capture_background(0);
    rez_background_pipe = 0x01020304u;
    for (unsigned f = 0; f < 3; f++)
        ASSERT_EQ(rez_test::run_frame(c.mode), 1);
    EXPECT_EQ(rez_background_pipe, 0x01020304u);
    std::vector<uint32_t> out(REZ_BACKGROUND_PIXELS);
    EXPECT_EQ(rez_render_background(out.data()), 0);
}

const CaptureCase k_capture[] = {
    {"reference", false, RunMode::deferred, 0},     {"reference_intervals", false, RunMode::native, 0},
    {"reference_pal", false, RunMode::deferred, 1}, {"span", true, RunMode::deferred, 0},
    {"span_intervals", true, RunMode::native, 0},   {"span_pal", true, RunMode::deferred, 1},
};

INSTANTIATE_TEST_SUITE_P(Units, PpuBackgroundCapture, ::testing::ValuesIn(k_capture),
                         [](const ::testing::TestParamInfo<CaptureCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
