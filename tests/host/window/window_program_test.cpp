// The window program on the powered-on machine: a real SDL window under the virtual X
// server, SDL's dummy audio driver, and the stand-in cartridge. Without a display these
// tests skip.
#include "host/window/rez_window.h"
#include "host/window/rez_window_internal.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "runtime/rez_run.h"
#include "tests/host/window_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/support/stb_png_read.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using window_test::boot;
using window_test::standin_path;

// Drives the window program inside the test process and checks its return value, its captured
// output, its files and the state it leaves behind. A test sets options by name, lets
// rez_sdl_prelaunch settle the configuration, then calls rez_sdl_main, which plays the frames and
// returns; prepare() does the steps before main in that order. Options, environment variables and
// SDL are shared by the whole process, so WindowRun resets the options around each test and puts
// the environment back. TempDir holds a test's files and deletes them when it goes out of scope.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // The process id separates test processes running at once, which would draw the same
        // unseeded rand() sequence; rand() separates folders within one process.
        path = fs::temp_directory_path() / ("rez_window_" + std::to_string(getpid()) + "_" + std::to_string(rand()));
        fs::create_directories(path);
    }
    // A copy would delete the folder a second time and too early, so pass a TempDir by reference,
    // as prepare() takes it.
    ~TempDir() { fs::remove_all(path); }
};

// Every test starts from no window options and restores the environment it changed.
struct WindowRun : ::testing::Test {
    // Name and earlier value of each changed variable, in the order of the changes; "\x01" stands
    // for a variable that was not set, which keeps it distinct from one set to empty.
    std::vector<std::pair<std::string, std::string>> saved_env;
    void SetUp() override { rez_sdl_reset_options(); }
    void TearDown() override
    {
        rez_sdl_reset_options();
        // Goes backwards because a variable can be saved twice. The test without a sound device
        // changes SDL_AUDIODRIVER to dummy and then to disk; undoing disk first and dummy second
        // ends at the original value, while the other order would leave dummy.
        for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
            if (it->second == "\x01")
                unsetenv(it->first.c_str());
            else
                setenv(it->first.c_str(), it->second.c_str(), 1);
        }
    }
    void set_env(const char *name, const char *value)
    {
        const char *old = getenv(name);
        // The old value is copied into a string before the change, since setenv may invalidate the
        // pointer from getenv.
        saved_env.push_back({name, old ? old : "\x01"});
        // A null value removes the variable.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Boots the stand-in and prepares a hidden, uncapped run of frames with settings in dir.
    bool prepare(const TempDir &dir, const char *frames)
    {
        // A false return means the test should skip, with skip_reason naming a missing display or
        // cartridge.
        std::string why;
        if (!getenv("DISPLAY")) {
            skip_reason = "no display";
            return false;
        }
        if (!boot(standin_path(), &why)) {
            skip_reason = "stand-in cartridge unavailable: " + why;
            return false;
        }
        // Kept in a member so that tests can look at the file and the pointer passed below
        // outlives the run.
        config = (dir.path / "config.ini").string();
        set_env("SDL_AUDIODRIVER", "dummy");
        rez_sdl_option("--hidden", "");
        rez_sdl_option("--uncapped", "");
        rez_sdl_option("--exit-after", frames);
        rez_sdl_option("--config", config.c_str());
        const char *rom = nullptr;
        // Must follow the options above, because this call acts on the --config path: it creates
        // the file there with the defaults.
        return rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr) == 0;
    }
    std::string skip_reason, config;
};

TEST_F(WindowRun, UncappedNeedsAPositiveFrameLimit)
{
    rez_sdl_option("--uncapped", "");
    // Zero is the edge of the rule: a limit is given, but it is not positive.
    rez_sdl_option("--exit-after", "0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_sdl_main("x", 0), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--uncapped requires a positive --exit-after frame limit"), std::string::npos) << err;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u); // nothing started
}

TEST(WindowTitle, FromAPath)
{
    struct Case {
        // The cases expect both kinds of slash to end the folder part, only the last extension to
        // go, a name without a folder to stay whole, and a leading dot not to count as an
        // extension.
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
    // The buffer could hold 299 characters, so the 255 is a limit of the title itself and not of
    // the space offered.
    EXPECT_EQ(strlen(out), 255u);
}

TEST_F(WindowRun, HiddenUncappedRunPrintsBackendAndBenchmark)
{
    TempDir dir;
    if (!prepare(dir, "120"))
        GTEST_SKIP() << skip_reason;
    // Checked before rez_sdl_main, so it is the prelaunch step that must have written the file.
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
    // The tests share one process, so a video subsystem left running would carry over into the
    // next one.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u); // everything released
}

TEST_F(WindowRun, PresentedPicturesAreTheMachinesFrames)
{
    TempDir dir;
    if (!prepare(dir, "100"))
        GTEST_SKIP() << skip_reason;
    std::string out = (dir.path / "shot.png").string();
    // With a step of 99 the pictures fall on presentations 1 and 1 + 99 = 100, so the second one
    // is the last frame of this run.
    rez_sdl_present_out(strdup(out.c_str()), 99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rez_sdl_main("standin", 1), 0);
    testing::internal::GetCapturedStdout();
    // The first presentation and the hundredth (frame 100, the machine's last frame).
    EXPECT_TRUE(fs::exists(dir.path / "shot_00001.png"));
    std::string last = (dir.path / "shot_00100.png").string();
    ASSERT_TRUE(fs::exists(last));
    int w = 0, h = 0, n = 0;
    unsigned char *rgba = stbi_load(last.c_str(), &w, &h, &n, 4);
    ASSERT_NE(rgba, nullptr);
    // The loop below uses the PNG's size to index the machine's frame as well, so a wrong size has
    // to stop the test here.
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 240);
    // Nothing has advanced the machine since the run ended, so this is still its last frame.
    const uint32_t *frame = rez_frame_argb();
    int differing = 0, lit = 0;
    for (int i = 0; i < w * h; i++) {
        uint32_t c = 0xFF000000u | (uint32_t)rgba[i * 4] << 16 | (uint32_t)rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2];
        // Alpha is forced to FF on both sides, which leaves only the colour to compare. Counting
        // gives one failure instead of up to 61440.
        differing += c != (frame[i] | 0xFF000000u);
        lit += (c & 0xFFFFFF) != 0;
    }
    stbi_image_free(rgba);
    EXPECT_EQ(differing, 0);
    // Two black pictures would agree as well, so the match above proves something only if some
    // pixel is lit.
    EXPECT_GT(lit, 0) << "the stand-in's picture is not blank";
}

TEST_F(WindowRun, VirtualControllerScriptAttachesAndSteps)
{
    TempDir dir;
    if (!prepare(dir, "30"))
        GTEST_SKIP() << skip_reason;
    std::string script = (dir.path / "pad.txt").string();
    // Both steps lie before the limit of 30 frames, so each has time to be reported; the comment
    // line does not count as a step.
    std::ofstream(script) << "# start, then release\n5 start\n10 -\n";
    rez_sdl_option("--virtual-pad", script.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(rez_sdl_main("standin", 1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[rez input] virtual controller attached (2 steps)"), std::string::npos) << out;
    EXPECT_NE(out.find(": Pelnor virtual controller ("), std::string::npos) << out;
    EXPECT_NE(out.find("virtual controller step 1"), std::string::npos) << out;
    EXPECT_NE(out.find("virtual controller step 2"), std::string::npos) << out;
}

TEST_F(WindowRun, VirtualControllerTokenThatDoesNotParseAttachesNothing)
{
    TempDir dir;
    if (!prepare(dir, "10"))
        GTEST_SKIP() << skip_reason;
    std::string script = (dir.path / "pad.txt").string();
    // The first line is valid by itself; the bad token in the second must refuse the script as a
    // whole, while the run still ends with 0.
    std::ofstream(script) << "5 start\n8 jump\n";
    rez_sdl_option("--virtual-pad", script.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_sdl_main("standin", 1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find(script + ": unknown controller input jump"), std::string::npos) << err;
    EXPECT_EQ(out.find("virtual controller"), std::string::npos) << out;
}

TEST_F(WindowRun, NoSoundDeviceRunsSilentWithItsMessage)
{
    TempDir dir;
    if (!prepare(dir, "20"))
        GTEST_SKIP() << skip_reason;
    // The disk driver cannot open its output file: no device.
    set_env("SDL_AUDIODRIVER", "disk");
    // The folder "missing" is not created, so opening a file inside it fails.
    set_env("SDL_DISKAUDIOFILE", (dir.path / "missing" / "out.raw").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_sdl_main("standin", 1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("SDL audio: "), std::string::npos) << err;
    EXPECT_NE(err.find("(continuing without sound)"), std::string::npos) << err;
    EXPECT_NE(out.find("audio_device=0 "), std::string::npos) << out;
    // Losing the sound device must not shorten the run.
    EXPECT_NE(out.find(" frames=20 "), std::string::npos) << out;
}

TEST_F(WindowRun, SdlThatCannotStartReturns1WithItsMessage)
{
    std::string why;
    if (!boot(standin_path(), &why))
        GTEST_SKIP() << why;
    // Naming the driver keeps SDL from trying another one when x11 fails.
    set_env("SDL_VIDEODRIVER", "x11");
    // A display number where no X server is expected. The machine is booted directly instead of
    // through prepare(), which would skip where there is no real display.
    set_env("DISPLAY", ":65000");
    set_env("SDL_AUDIODRIVER", "dummy");
    rez_sdl_option("--hidden", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_sdl_main("standin", 1), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SDL initialization failed: "), std::string::npos) << err;
    // With 0 as argument SDL reports every subsystem, so this covers audio as well as video.
    EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(WindowRun, UnreadableSettingsAreReplacedByDefaults)
{
    TempDir dir;
    std::string config = (dir.path / "config.ini").string();
    // A name that is not a regular file cannot be read as settings, nor is it replaced: the run
    // goes on with the defaults.
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    rez_sdl_option("--config", config.c_str());
    const char *rom = nullptr;
    // Opening a FIFO for reading normally blocks until a writer appears, so it matters that this
    // call returns at all.
    EXPECT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::is_fifo(config));
    EXPECT_EQ(g_win.set.window_scale, 3);
    // A file that does not exist is created with the defaults.
    fs::remove(config);
    // The --config option is still set, so the second call works on the same path.
    EXPECT_EQ(rez_sdl_prelaunch(&rom, nullptr, nullptr, nullptr), 0);
    std::ifstream g(config);
    // The extra parentheses keep the line from being parsed as a function declaration.
    std::string fresh((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    EXPECT_NE(fresh.find("WindowScale = 3"), std::string::npos) << fresh;
}

} // namespace
