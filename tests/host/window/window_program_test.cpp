// The window program on the powered-on machine: a real SDL window under the virtual X
// server, SDL's dummy audio driver, and the stand-in cartridge. Without a display these
// tests skip.
#include "host/rez_window.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "runtime/rez_run.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string standin_path() { return std::string(REZ_BINARY_DIR) + "/standin/standin.nes"; }

bool boot(const std::string &path, std::string *why)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *why = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    char msg[256] = "";
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        *why = msg;
        return false;
    }
    rez_power_on(0);
    rez_run_power_on();
    return true;
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("rez_window_" + std::to_string(getpid()) + "_" + std::to_string(rand()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(WindowProgram, UncappedNeedsAPositiveFrameLimit)
{
    rez_sdl_option("--uncapped", "");
    rez_sdl_option("--exit-after", "0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_sdl_main("x", 0), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--uncapped requires a positive --exit-after frame limit"), std::string::npos) << err;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u); // nothing started
}

TEST(WindowProgram, TitleFromAPath)
{
    struct Case {
        const char *in, *out;
    } cases[] = {{"/games/Zorvan 4 (USA).nes", "Zorvan 4 (USA)"},
                 {"C:\\roms\\z4.v1.nes", "z4.v1"},
                 {"zorvan.4.nes", "zorvan.4.nes"},
                 {"dir/.hidden", ".hidden"},
                 {"", ""}};
    for (const Case &c : cases) {
        char out[256];
        rez_window_title(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    std::string long_name(400, 'a');
    char out[300];
    rez_window_title(long_name.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 255u);
}

TEST(WindowProgram, HiddenUncappedRunPrintsBackendAndBenchmark)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    std::string why;
    if (!boot(standin_path(), &why))
        GTEST_SKIP() << "stand-in cartridge unavailable: " << why;
    TempDir dir;
    std::string config = (dir.path / "config.ini").string();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    rez_sdl_option("--hidden", "");
    rez_sdl_option("--uncapped", "");
    rez_sdl_option("--exit-after", "120");
    rez_sdl_option("--config", config.c_str());
    const char *rom = nullptr;
    ASSERT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::exists(config)); // written with the defaults
    testing::internal::CaptureStdout();
    int32_t r = rez_sdl_main("/x/standin.nes", 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("window_backend: video_driver=x11 renderer="), std::string::npos) << out;
    EXPECT_NE(out.find("window benchmark: ppu="), std::string::npos) << out;
    EXPECT_NE(out.find(" frames=120 "), std::string::npos) << out;
    EXPECT_NE(out.find("native_intervals: cycles="), std::string::npos) << out;
    EXPECT_GE(rez_ring_frame, 120u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u); // everything released
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
