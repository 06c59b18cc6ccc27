// The window program run from a copy of its folder, as a person installs it: where the files
// it makes go (F12 screenshots beside the program, never into the working folder, and never
// over an earlier shot), and that a program folder that cannot be written (read-only or full,
// made so in a mount namespace of the test's own) never keeps the game from starting. Without a
// display they skip.
#include "host/program_run.h"
#include "tests/host/window/control_port_reply.h"
#include "tests/host/window_support.h"
#include "tests/support/stb_png_read.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ProgramFolder : ::testing::Test {
    std::string root, prog, work;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        PROGRAM_REQUIRE_BUILT();
        char tmpl[] = "/tmp/rez_program_folder_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        prog = root + "/Zorvan 4";
        work = root + "/work";
        fs::create_directories(prog);
        fs::create_directories(work);
        fs::copy_file(program_test::program_path("zorvan4"), prog + "/zorvan4");
        fs::copy_file(program_test::standin_path(), root + "/standin.nes");
    }
    void TearDown() override
    {
        if (!root.empty() && !HasFailure())
            fs::remove_all(root);
    }
    // The names in a folder, the harness's own dot files left out.
    static std::vector<std::string> names(const std::string &dir)
    {
        std::vector<std::string> out;
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string()[0] != '.')
                out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// One request on the control port; its reply line ("" when none came in 20 s).
std::string ask(linetest::Client &c, int id, const std::string &body)
{
    c.send("{\"cmd\":" + body + ",\"id\":" + std::to_string(id) + "}\n");
    return reply_of(c, id);
}

// Starts the program through `start` (given a free control port; the child's id back), lets
// `drive` talk to the port, asks the game to quit and waits for it (a child still running after
// 10 s is killed, its namespace going with it). The exit status, or -1 when nothing started.
template <typename Start, typename Drive>
int drive_program(const std::string &work, Start start, Drive drive)
{
    const uint16_t port = window_test::free_port();
    const pid_t child = port ? start(port) : -1;
    if (child <= 0)
        return -1;
    {
        linetest::Client client;
        bool connected = false;
        for (int i = 0; i < 300 && !connected; i++) {
            connected = client.connect(port);
            if (!connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(connected) << "the control port did not accept a connection\n"
                               << program_test::read_text(work + "/.stderr");
        if (connected) {
            drive(client);
            ask(client, 9999, "\"quit\"");
        }
    }
    int status = 0;
    for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL); // our own child, stuck: end it
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the program did not end after quit";
    }
    return status;
}

// Runs the program copy in a mount namespace of its own after the shell commands `prepare`
// (which see $P, the program folder, and $S, the source folder), with the control port; `drive`
// talks to the port (the game then quits) and gets the client. The exit status.
template <typename Drive>
int run_in_namespace(const std::string &prepare, const std::string &program_args, const std::string &work, Drive drive)
{
    return drive_program(
        work,
        [&](uint16_t port) {
            const std::string script = "unset PELNOR_DIAGNOSTICS_DIR XDG_STATE_HOME XDG_DATA_HOME LOCALAPPDATA; " +
                                       prepare + " && exec \"$P/zorvan4\" " + program_args +
                                       " --hidden --exit-after 36000 --tcp " + std::to_string(port);
            return program_test::spawn("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script},
                                       work);
        },
        drive);
}

// Near-black pixels in the top eighth of a PNG: the window's note box (the stand-in's tiles
// there are all bright).
int note_pixels(const std::string &png, int *area)
{
    int w = 0, h = 0, n = 0, dark = 0;
    if (unsigned char *rgb = stbi_load(png.c_str(), &w, &h, &n, 3)) {
        for (int y = 0; y < h / 8; y++)
            for (int x = 0; x < w; x++) {
                const unsigned char *q = rgb + (y * w + x) * 3;
                dark += q[0] < 60 && q[1] < 60 && q[2] < 60;
            }
        stbi_image_free(rgb);
    }
    *area = w * h;
    return dark;
}

// The frame counter of a ping reply (0 when none).
int frame_of(const std::string &reply)
{
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? 0 : atoi(reply.c_str() + at + 8);
}

// Pings until the game has run more than 30 frames; the last reply.
std::string wait_playing(linetest::Client &client)
{
    std::string pinged;
    for (int i = 0; i < 200 && frame_of(pinged) <= 30; i++) {
        pinged = ask(client, 10 + i, "\"ping\"");
        if (frame_of(pinged) <= 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pinged;
}

TEST_F(ProgramFolder, ScreenshotsGoBesideTheProgramAndNeverOverAnEarlierOne)
{
    std::ofstream(prog + "/rez_shot_0000.png", std::ios::binary) << "a shot the person kept";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_REPLAY_RECORD", "0", 1);
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    bool shot = false;
    drive_program(
        work,
        [&](uint16_t port) {
            return program_test::spawn(
                prog + "/zorvan4",
                {root + "/standin.nes", "--hidden", "--exit-after", "36000", "--tcp", std::to_string(port)}, work);
        },
        [&](linetest::Client &c) {
            const std::string held = ask(c, 1, "\"key\",\"name\":\"F12\",\"frames\":2");
            EXPECT_NE(held.find("\"ok\":true"), std::string::npos) << held;
            for (int i = 0; i < 500 && !shot; i++) {
                shot = fs::exists(prog + "/rez_shot_0001.png");
                if (!shot)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    const std::string out = program_test::read_text(work + "/.stdout");
    EXPECT_TRUE(shot) << out;
    EXPECT_EQ(program_test::read_text(prog + "/rez_shot_0000.png"), "a shot the person kept");
    EXPECT_NE(out.find("saved " + prog + "/rez_shot_0001.png\n"), std::string::npos) << out;
    EXPECT_EQ(names(work), std::vector<std::string>{}) << "the working folder got files";
    // A PNG of the game's picture (checked by its signature and header, not by our reader).
    const std::string png = program_test::read_text(prog + "/rez_shot_0001.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(program_test::le32(std::vector<uint8_t>(png.begin() + 16, png.begin() + 20), 0), 0x00010000u); // 256
}

// The program folder made read-only (a bind mount) or full (a small tmpfs filled up) in a mount
// namespace of the test's own, which ends with the program: the game plays, standard error says
// once which folder cannot be written and why, the window shows it (a picture is kept), and the
// diagnostics log goes to the user's own folder instead.
TEST_F(ProgramFolder, AReadOnlyOrFullProgramFolderNeverKeepsTheGameFromStarting)
{
    if (system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    fs::create_directories(root + "/source");
    fs::copy_file(prog + "/zorvan4", root + "/source/zorvan4");
    const struct {
        const char *what, *prepare, *state;
    } cases[] = {
        {"read-only", "mount --bind \"$P\" \"$P\" && mount -o remount,bind,ro \"$P\"", "is read-only"},
        {"full",
         "mount -t tmpfs -o size=17m tmpfs \"$P\" && cp \"$S/zorvan4\" \"$P/\" && { cat /dev/zero > \"$P/filler\" "
         "2>/dev/null; true; }",
         "is full"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = root + "/home-" + c.what;
        fs::create_directories(home);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
        setenv("HOME", home.c_str(), 1);
        setenv("P", prog.c_str(), 1);
        setenv("S", (root + "/source").c_str(), 1);
        const std::string shot = work + "/notice-" + c.what + ".png";
        std::string pinged, shot_reply;
        const int status =
            run_in_namespace(c.prepare, "'" + root + "/standin.nes'", work, [&](linetest::Client &client) {
                pinged = wait_playing(client); // the game plays: its frame counter moves on
                shot_reply = ask(client, 1, "\"screenshot\",\"layer\":\"ui\",\"path\":\"" + shot + "\"");
            });
        unsetenv("P");
        unsetenv("S");
        const std::string out = program_test::read_text(work + "/.stdout");
        const std::string err = program_test::read_text(work + "/.stderr");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_NE(out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << err;
        EXPECT_GT(frame_of(pinged), 30) << pinged;
        const std::string notice = prog + " " + c.state + ": settings, saves and the mod selection will not be kept\n";
        size_t said = 0;
        for (size_t at = err.find(notice); at != std::string::npos; at = err.find(notice, at + 1))
            said++;
        EXPECT_EQ(said, 1u) << err;
        EXPECT_EQ(err.find("cannot write the settings file"), std::string::npos) << err; // said by the notice
        EXPECT_EQ(err.find("Cannot create a session log"), std::string::npos) << err;
        EXPECT_EQ(err.find("mods: "), std::string::npos) << err;
        // The diagnostics log went to the user's folder.
        size_t logs = 0;
        if (fs::is_directory(home + "/.local/state/pelnor/diagnostics"))
            for (const auto &entry : fs::directory_iterator(home + "/.local/state/pelnor/diagnostics"))
                logs += entry.path().extension() == ".log";
        EXPECT_EQ(logs, 1u);
        EXPECT_NE(shot_reply.find("\"ok\":true"), std::string::npos) << shot_reply;
        int area = 0;
        EXPECT_GT(note_pixels(shot, &area), area / 100) << "no note over the picture in " << shot;
        EXPECT_EQ(names(prog), std::vector<std::string>{"zorvan4"}) << "outside the namespace the folder is as it was";
        if (const char *keep = getenv("REZ_KEEP_SHOTS"))
            fs::copy_file(shot, std::string(keep) + "/notice-" + c.what + ".png", fs::copy_options::overwrite_existing);
    }
}

// A settings file in a read-only folder (the program's own folder writable): the first failed
// save is said on standard error and in the window, a second one is not said again, and the
// file is left as it was.
TEST_F(ProgramFolder, SettingsThatCannotBeSavedAreSaidInTheWindowOnce)
{
    if (system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    const std::string conf = root + "/settings";
    fs::create_directories(conf);
    std::ofstream(conf + "/config.ini") << "[Display]\nWindowScale = 2\n";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    setenv("P", prog.c_str(), 1);
    setenv("C", conf.c_str(), 1);
    const std::string shot = work + "/settings-not-saved.png";
    const std::string line = "cannot write the settings file " + conf +
                             "/config.ini (the disk is read-only): changed settings will not be kept\n";
    std::string shot_reply, err;
    const int status = run_in_namespace(
        "mount --bind \"$C\" \"$C\" && mount -o remount,bind,ro \"$C\"",
        "'" + root + "/standin.nes' --config \"$C/config.ini\"", work, [&](linetest::Client &client) {
            wait_playing(client);
            // Full screen on and off again: each change is saved, and each save fails.
            for (int round = 0; round < 2; round++) {
                ask(client, 100 + round, "\"action\",\"name\":\"fullscreen\",\"frames\":2");
                for (int i = 0; i < 250 && program_test::read_text(work + "/.stderr").find(line) == std::string::npos;
                     i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (round == 0)
                    shot_reply = ask(client, 200, "\"screenshot\",\"layer\":\"ui\",\"path\":\"" + shot + "\"");
            }
            wait_playing(client);
        });
    unsetenv("P");
    unsetenv("C");
    err = program_test::read_text(work + "/.stderr");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    size_t said = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
        said++;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_EQ(err.find("will not be kept\n", err.find(line) + line.size()), std::string::npos) << err;
    EXPECT_EQ(program_test::read_text(conf + "/config.ini"), "[Display]\nWindowScale = 2\n");
    EXPECT_NE(shot_reply.find("\"ok\":true"), std::string::npos) << shot_reply;
    int area = 0;
    EXPECT_GT(note_pixels(shot, &area), area / 100) << "no note over the picture in " << shot;
    if (const char *keep = getenv("REZ_KEEP_SHOTS"))
        fs::copy_file(shot, std::string(keep) + "/settings-not-saved.png", fs::copy_options::overwrite_existing);
}

// The launcher in a read-only program folder: PLAY starts the game (the mod selection held in
// memory) instead of turning back to the Mods page.
TEST_F(ProgramFolder, PlayFromTheLauncherInAReadOnlyProgramFolderStartsTheGame)
{
    if (system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    const std::string home = root + "/home";
    fs::create_directories(home);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "0", 1);
    setenv("HOME", home.c_str(), 1);
    setenv("P", prog.c_str(), 1);
    setenv("ZOD_SCRIPT", "wait:10;view:mods;wait:5;click:971,811;wait:30", 1);
    const std::string script = "unset PELNOR_DIAGNOSTICS_DIR XDG_STATE_HOME XDG_DATA_HOME LOCALAPPDATA; mount --bind "
                               "\"$P\" \"$P\" && mount -o remount,bind,ro \"$P\" && exec \"$P/zorvan4\" '" +
                               root + "/standin.nes' --hidden --exit-after 60";
    const program_test::run_result r = program_test::run_bounded(
        "/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script}, work, 240);
    unsetenv("ZOD_SCRIPT");
    unsetenv("P");
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << r.err;
    EXPECT_NE(r.err.find(prog + " is read-only: settings, saves and the mod selection will not be kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("cannot write mod state"), std::string::npos) << r.err;
    EXPECT_EQ(names(prog), std::vector<std::string>{"zorvan4"});
}

// A cartridge with a battery save in a read-only program folder (the interpreter-only window
// program runs any cartridge): the game plays without its save file and says so once.
TEST_F(ProgramFolder, ABatterySaveThatCannotBeKeptLeavesTheGamePlaying)
{
    if (system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    if (!program_test::exists(program_test::program_path("rez_interp")))
        GTEST_SKIP() << "rez_interp was not built";
    fs::copy_file(program_test::program_path("rez_interp"), prog + "/rez_interp");
    program_test::write_bytes(root + "/battery.nes", program_test::battery_standin());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("P", prog.c_str(), 1);
    const std::string script = "unset PELNOR_DIAGNOSTICS_DIR; mount --bind \"$P\" \"$P\" && mount -o remount,bind,ro "
                               "\"$P\" && exec \"$P/rez_interp\" '" +
                               root + "/battery.nes' --hidden --exit-after 30";
    const program_test::run_result r = program_test::run_bounded(
        "/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script}, work, 120);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("P");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << r.err;
    const std::string line = "cannot create the cartridge save folder beside the program (the disk is read-only): the "
                             "battery save of this run will not be kept\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << r.err;
    EXPECT_EQ(names(prog), (std::vector<std::string>{"rez_interp", "zorvan4"}));
}

} // namespace
