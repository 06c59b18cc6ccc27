// The window program's presented pictures against the headless run: the translated stand-in,
// driven by one input script both ways, under the virtual X server with scale 1 and every filter
// off, shows exactly the headless frames, and the pictures are detailed and move with the
// script, so that an offset, a scaled or filtered picture or an input that did not arrive would
// show. Without a display these tests skip.
#include "host/program_run.h"

#include <gtest/gtest.h>

#include "tests/support/stb_png_read.h"

#include <fstream>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using program_test::run;
using program_test::run_result;

struct WindowPictures : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!program_test::exists(program_test::program_path("zorvan4")) ||
            !program_test::exists(program_test::standin_path()))
            GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir = program_test::scratch_dir(std::string("window_pictures_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

// Decodes a PNG into 0xRRGGBB words; empty when it cannot be read.
std::vector<uint32_t> load_png(const std::string &path, int *w, int *h)
{
    int n = 0;
    unsigned char *rgba = stbi_load(path.c_str(), w, h, &n, 4);
    std::vector<uint32_t> out;
    if (!rgba)
        return out;
    out.resize((size_t)*w * (size_t)*h);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint32_t)rgba[i * 4] << 16 | (uint32_t)rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2];
    stbi_image_free(rgba);
    return out;
}

std::string numbered(const std::string &stem, long frame)
{
    char name[64];
    snprintf(name, sizeof name, "_%05ld.png", frame);
    return stem + name;
}

TEST_F(WindowPictures, ScriptedStandInPresentsTheHeadlessFrames)
{
    // Scale 1, nearest-pixel copy, no shader, no vsync: the window shows the picture unchanged.
    const std::string config = dir + "/config.ini";
    std::ofstream(config) << "[Display]\nWindowScale = 1\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\n"
                             "SharpFilter = 0\nVSync = 0\n[Launcher]\nSkipLauncher = 1\n";
    // The D-pad moves the stand-in's sprite, Select changes its backdrop colour.
    const std::string script = dir + "/input.txt";
    std::ofstream(script) << "# moves and colour changes\n"
                             "8 RIGHT\n30 DOWN+RIGHT\n50 -\n55 SELECT\n58 -\n64 LEFT+UP\n90 A\n96 -\n"
                             "100 SELECT\n103 DOWN\n118 -\n";
    const int frames = 120;
    run_result h = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--headless", "--frames", std::to_string(frames), "--input",
                        script, "--screenshot", dir + "/h.png", "--shot-every", "1"},
                       dir);
    ASSERT_EQ(h.code, 0) << h.err;
    run_result w = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", std::to_string(frames),
                        "--scale", "1", "--window-input", script, "--present-out", dir + "/w.png", "--present-every",
                        "1", "--config", config},
                       dir);
    ASSERT_EQ(w.code, 0) << w.err;
    // The same frames without the script, for the control below.
    run_result idle = run(program_test::program_path("zorvan4"),
                          {program_test::standin_path(), "--headless", "--frames", std::to_string(frames),
                           "--screenshot", dir + "/idle.png", "--shot-every", "1"},
                          dir);
    ASSERT_EQ(idle.code, 0) << idle.err;

    // A presentation is named after the frames run (1 on), a headless screenshot after the frame
    // index (0 on): presentation k shows headless frame k - 1.
    std::vector<std::vector<uint32_t>> headless(frames);
    int detailed = 0, changed = 0, scripted = 0;
    for (long k = 1; k <= frames; k++) {
        int ww = 0, wh = 0, hw = 0, hh = 0, iw = 0, ih = 0;
        std::vector<uint32_t> wp = load_png(numbered(dir + "/w", k), &ww, &wh);
        std::vector<uint32_t> hp = load_png(numbered(dir + "/h", k - 1), &hw, &hh);
        std::vector<uint32_t> ip = load_png(numbered(dir + "/idle", k - 1), &iw, &ih);
        ASSERT_FALSE(wp.empty()) << "presentation " << k;
        ASSERT_FALSE(hp.empty()) << "screenshot " << k - 1;
        ASSERT_FALSE(ip.empty()) << "idle screenshot " << k - 1;
        ASSERT_EQ(ww, 256) << "presentation " << k;
        ASSERT_EQ(wh, 240) << "presentation " << k;
        ASSERT_EQ(hw, 256);
        ASSERT_EQ(hh, 240);
        size_t first_diff = 0;
        while (first_diff < wp.size() && wp[first_diff] == hp[first_diff])
            first_diff++;
        ASSERT_EQ(first_diff, wp.size()) << "presentation " << k << " differs from headless frame " << k - 1
                                         << " at x=" << first_diff % 256 << " y=" << first_diff / 256;
        if (std::set<uint32_t>(hp.begin(), hp.end()).size() >= 3)
            detailed++;
        if (k >= 2 && hp != headless[k - 2])
            changed++;
        if (hp != ip)
            scripted++;
        headless[k - 1] = std::move(hp);
    }
    // Not trivially equal: the pictures have detail, most of them differ from the frame before
    // (a presentation one frame off would not match), and the script changed what they show.
    printf("%d presentations equal their headless frames: %d detailed, %d changed from the frame before, "
           "%d changed by the script\n",
           frames, detailed, changed, scripted);
    EXPECT_GE(detailed, frames - 10);
    EXPECT_GE(changed, frames / 2);
    EXPECT_GE(scripted, frames / 2);
    EXPECT_NE(w.out.find("input: 11 steps, 0 disk events, 0 cheat commands from "), std::string::npos) << w.out;
}

} // namespace
