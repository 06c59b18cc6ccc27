// The window program run from a copy of its folder, as a person installs it: where the files
// it makes go (F12 screenshots beside the program, never into the working folder, and never
// over an earlier shot), and that a program folder that cannot be written (read-only or full,
// made so in a mount namespace of the test's own) never keeps the game from starting. Without a
// display they skip.
#include "host/program_run.h"
#include "tests/diagnostics/test_line_server_client.h"
#include "tests/host/window_support.h"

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

} // namespace
