// The window program run from a copy of its folder, as a person installs it: where the files
// it makes go (F12 screenshots beside the program, never into the working folder, and never
// over an earlier shot), and that a program folder that cannot be written (read-only or full,
// made so in a mount namespace of the test's own) never keeps the game from starting. Without a
// display they skip.
#include "host/program_run.h"
#include "tests/diagnostics/test_line_server_client.h"
#include "tests/host/window_support.h"
#include "tests/support/stb_png_read.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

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
        return out;
    }
};

// One request on the control port; its reply line ("" when none came in 20 s).
std::string ask(linetest::Client &c, int id, const std::string &body)
{
    c.send("{\"cmd\":" + body + ",\"id\":" + std::to_string(id) + "}\n");
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (int waited = 0; waited <= 20000; waited += 5) {
        c.drain();
        for (const std::string &l : c.lines())
            if (l.rfind(prefix, 0) == 0)
                return l;
        if (c.closed())
            return "";
        pl_socket_wait(c.socket(), 1, 0, 5);
    }
    return "";
}

TEST_F(ProgramFolder, ScreenshotsGoBesideTheProgramAndNeverOverAnEarlierOne)
{
    std::ofstream(prog + "/rez_shot_0000.png", std::ios::binary) << "a shot the person kept";
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_REPLAY_RECORD", "0", 1);
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    const pid_t child = program_test::spawn(
        prog + "/zorvan4", {root + "/standin.nes", "--hidden", "--exit-after", "36000", "--tcp", std::to_string(port)},
        work);
    ASSERT_GT(child, 0);
    bool shot = false;
    {
        linetest::Client c;
        bool connected = false;
        for (int i = 0; i < 300 && !connected; i++) {
            connected = c.connect(port);
            if (!connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(connected) << "the control port did not accept a connection";
        if (connected) {
            const std::string held = ask(c, 1, "\"key\",\"name\":\"F12\",\"frames\":2");
            EXPECT_NE(held.find("\"ok\":true"), std::string::npos) << held;
            for (int i = 0; i < 500 && !shot; i++) {
                shot = fs::exists(prog + "/rez_shot_0001.png");
                if (!shot)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ask(c, 2, "\"quit\"");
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
        const uint16_t port = window_test::free_port();
        ASSERT_NE(port, 0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
        setenv("HOME", home.c_str(), 1);
        setenv("P", prog.c_str(), 1);
        setenv("S", (root + "/source").c_str(), 1);
        const std::string script = std::string("unset PELNOR_DIAGNOSTICS_DIR XDG_STATE_HOME XDG_DATA_HOME LOCALAPPDATA; ") +
                                   c.prepare + " && exec \"$P/zorvan4\" '" + root +
                                   "/standin.nes' --hidden --exit-after 36000 --tcp " + std::to_string(port);
        const pid_t child =
            program_test::spawn("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script}, work);
        ASSERT_GT(child, 0);
        const std::string shot = work + "/notice-" + c.what + ".png";
        std::string pinged, shot_reply;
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
                // The game plays: its frame counter moves on.
                for (int i = 0; i < 200; i++) {
                    pinged = ask(client, 10 + i, "\"ping\"");
                    if (pinged.find("\"frame\":") != std::string::npos &&
                        atoi(pinged.c_str() + pinged.find("\"frame\":") + 8) > 30)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                shot_reply = ask(client, 1, "\"screenshot\",\"layer\":\"ui\",\"path\":\"" + shot + "\"");
                ask(client, 2, "\"quit\"");
            }
        }
        int status = 0;
        for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL); // our own child, stuck: end it (its namespace goes with it)
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not end after quit";
        }
        unsetenv("P");
        unsetenv("S");
        const std::string out = program_test::read_text(work + "/.stdout");
        const std::string err = program_test::read_text(work + "/.stderr");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_NE(out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << err;
        EXPECT_GT(atoi(pinged.c_str() + (pinged.find("\"frame\":") == std::string::npos ? 0 : pinged.find("\"frame\":") + 8)),
                  30)
            << pinged;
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
        // The note's dark box stands over the top of the picture (the stand-in's tiles there are
        // all bright).
        int w = 0, h = 0, n = 0, dark = 0;
        if (unsigned char *rgb = stbi_load(shot.c_str(), &w, &h, &n, 3)) {
            for (int y = 0; y < h / 8; y++)
                for (int x = 0; x < w; x++) {
                    const unsigned char *q = rgb + (y * w + x) * 3;
                    dark += q[0] < 60 && q[1] < 60 && q[2] < 60;
                }
            stbi_image_free(rgb);
        }
        EXPECT_GT(dark, w * h / 100) << "no note over the picture in " << shot;
        EXPECT_EQ(names(prog), std::vector<std::string>{"zorvan4"}) << "outside the namespace the folder is as it was";
        if (const char *keep = getenv("REZ_KEEP_SHOTS"))
            fs::copy_file(shot, std::string(keep) + "/notice-" + c.what + ".png", fs::copy_options::overwrite_existing);
    }
}

} // namespace
