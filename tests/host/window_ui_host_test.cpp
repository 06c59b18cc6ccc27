// Window size fitting, the light-gun point and the virtual-controller script.
#include "host/window/rez_ui_host.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Checks three helpers behind the window on plain values: the choice of window size, the mapping
// of a pointer position to light-gun coordinates, and the controller script. A script goes from
// text to an array of steps, which is then asked frame by frame whether a new step is due; the
// script struct keeps the position between those calls, so frames are asked in rising order. The
// struct starts zeroed and is freed after a successful parse. The file loader is tested last, on a
// missing path and on a real temporary file.
TEST(WindowUiHost, WindowFitsTheDisplay)
{
    // The scale is an upper limit, lowered until the picture fits. Some height is held back: 3 x
    // 240 = 720 rows are refused on a 728-row display. In the shrunk case the height becomes 200
    // of 248, and the width follows the picture's shape: 200 x 256 / 240 = 213.3, cut to 213.
    struct Case {
        const char *name;
        int scale, pic_w, pic_h, bounds, uw, uh, w, h;
    } cases[] = {
        {"scale 3 on 1366x728 drops to 2", 3, 256, 240, 1, 1366, 728, 512, 480},
        {"fits at scale 3", 3, 256, 240, 1, 1920, 1080, 768, 720},
        {"no display: scale x picture", 3, 256, 240, 0, 0, 0, 768, 720},
        {"empty bounds: scale x picture", 2, 256, 240, 1, 0, 1080, 512, 480},
        {"too small even at scale 1: shrunk", 3, 256, 240, 1, 1000, 248, 213, 200},
        {"wide picture", 2, 384, 240, 1, 800, 1000, 768, 480},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        // A single zero dimension counts as no bounds at all, so the requested scale is used
        // unchanged.
        rez_window_fit(c.scale, c.pic_w, c.pic_h, c.bounds, c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
}

TEST(WindowUiHost, ZapperPoint)
{
    // The aim point is in picture coordinates, while the NES point has the origin subtracted: 100
    // - 64 = 36. At x = 10 the NES point falls outside and becomes -1, -1, but the aim point stays
    // valid. Row 240 is already outside, as rows run from 0 to 239.
    struct Case {
        const char *name;
        float x, y;
        int pic_w, origin, nes_x, nes_y, aim_x, aim_y;
    } cases[] = {
        {"inside a 256 picture", 100.7f, 50.2f, 256, 0, 100, 50, 100, 50},
        {"left of the picture", -3.0f, 50.0f, 256, 0, -1, -1, -1, -1},
        {"below the picture", 10.0f, 240.0f, 256, 0, -1, -1, -1, -1},
        {"wide picture, native part", 100.0f, 20.0f, 384, 64, 36, 20, 100, 20},
        {"wide picture, margin beside the native part", 10.0f, 20.0f, 384, 64, -1, -1, 10, 20},
    };
    for (const Case &c : cases) {
        // Left unset on purpose of the check: a miss must write -1 to the outputs too.
        int nx, ny, ax, ay;
        rez_window_zapper_point(c.x, c.y, c.pic_w, 240, c.origin, &nx, &ny, &ax, &ay);
        EXPECT_EQ(nx, c.nes_x) << c.name;
        EXPECT_EQ(ny, c.nes_y) << c.name;
        EXPECT_EQ(ax, c.aim_x) << c.name;
        EXPECT_EQ(ay, c.aim_y) << c.name;
    }
    int nx, ny;
    // The aim outputs are optional and may be null.
    rez_window_zapper_point(5.0f, 5.0f, 256, 240, 0, &nx, &ny, nullptr, nullptr);
    EXPECT_EQ(nx, 5);
}

TEST(WindowUiHost, ScriptStepsHoldUntilTheNextStep)
{
    // Blank lines, lines starting with "#" and lines without a leading frame number are skipped.
    // Tabs, leading spaces and CRLF endings are accepted.
    const std::string text = "# a script\n"
                             "\n"
                             "  120 a+start\n"
                             "200\tleftx- b\r\n"
                             "300 -\n"
                             "not a frame line\n"
                             "400 righttrigger+ x # trailing tokens are bindings too? no: -\n";
    rez_vpad_script s{};
    char msg[256] = "";
    // "#" inside a line is a token: it does not parse and stops the script.
    EXPECT_EQ(rez_vpad_parse(text.data(), text.size(), "pad.txt", &s, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "pad.txt: unknown controller input #");
    // Parsing is all or nothing: the three good steps before the bad line are dropped as well.
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.steps, nullptr);

    // Cutting the text before the bad line leaves three steps. The same struct can be used again
    // because the failed parse left it empty.
    const std::string good = text.substr(0, text.find("400"));
    ASSERT_EQ(rez_vpad_parse(good.data(), good.size(), "pad.txt", &s, msg, sizeof msg), 1) << msg;
    ASSERT_EQ(s.count, 3);
    EXPECT_EQ(s.steps[0].frame, 120);
    EXPECT_EQ(s.steps[0].buttons, (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(s.steps[1].frame, 200);
    EXPECT_EQ(s.steps[1].buttons, 1u << SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(s.steps[1].axes[SDL_CONTROLLER_AXIS_LEFTX], -32768);
    EXPECT_EQ(s.steps[2].frame, 300);
    // A step holds the whole controller state, not a change to the last one, so a lone "-"
    // releases the buttons and centres the axes.
    EXPECT_EQ(s.steps[2].buttons, 0u);
    for (int a = 0; a < REZ_INPUT_AXES; a++)
        EXPECT_EQ(s.steps[2].axes[a], 0);

    // Due steps: none before 120; at 250 the step of 200 (skipping 120) is the one applied.
    EXPECT_EQ(rez_vpad_due(&s, 119), -1);
    // Both 120 and 200 have passed, so the later index 1 is returned and next moves to 2. A step
    // is reported once, hence -1 at frame 299.
    EXPECT_EQ(rez_vpad_due(&s, 250), 1);
    EXPECT_EQ(s.next, 2);
    EXPECT_EQ(rez_vpad_due(&s, 299), -1);
    EXPECT_EQ(rez_vpad_due(&s, 300), 2);
    EXPECT_EQ(rez_vpad_due(&s, 1000), -1);
    rez_vpad_free(&s);
    EXPECT_EQ(s.count, 0);
}

TEST(WindowUiHost, ScriptGrowsAndAxisTokens)
{
    std::string text;
    for (int i = 0; i < 100; i++)
        text += std::to_string(i * 2) + " righttrigger+ lefty+\n";
    rez_vpad_script s{};
    char msg[128] = "";
    ASSERT_EQ(rez_vpad_parse(text.data(), text.size(), "f", &s, msg, sizeof msg), 1);
    EXPECT_EQ(s.count, 100);
    // Storage grows beyond the count: 128 is the first power of two that holds 100 steps.
    EXPECT_EQ(s.capacity, 128);
    EXPECT_EQ(s.steps[99].frame, 198);
    EXPECT_EQ(s.steps[99].axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], 32767);
    EXPECT_EQ(s.steps[99].axes[SDL_CONTROLLER_AXIS_LEFTY], 32767);
    rez_vpad_free(&s);
}

TEST(WindowUiHost, ScriptBadTokensAndFiles)
{
    // The unknown word comes after a good token, on a later line, and alone. Neutral is written
    // "-", so "none" is refused.
    const char *bad[] = {"10 a+nosuchbutton\n", "10 a\n20 jump\n", "5 none\n"};
    for (const char *t : bad) {
        rez_vpad_script s{};
        char msg[128] = "";
        EXPECT_EQ(rez_vpad_parse(t, strlen(t), "x.pad", &s, msg, sizeof msg), 0) << t;
        EXPECT_EQ(s.count, 0) << t;
        EXPECT_NE(std::string(msg).find("x.pad: unknown controller input "), std::string::npos) << msg;
    }
    rez_vpad_script s{};
    char msg[256] = "";
    EXPECT_EQ(rez_vpad_load("/nonexistent/dir/pad.txt", &s, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "cannot read /nonexistent/dir/pad.txt");

    // The process id keeps test runs at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rez_vpad_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "pad.txt").string();
    {
        // The inner block closes the stream, which flushes the text to disk before the loader
        // reads it.
        std::ofstream f(path);
        f << "0 a\n60 -\n";
    }
    ASSERT_EQ(rez_vpad_load(path.c_str(), &s, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(s.count, 2);
    rez_vpad_free(&s);
    std::filesystem::remove_all(dir);
}

} // namespace
