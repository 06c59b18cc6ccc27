// A LAN match of two programs on the stand-in under the virtual X server, driven by the
// launcher's UI script on 127.0.0.1: the host creates a LAN room, opens the room's "Lobby
// Settings" with the footer's Settings button (the room panel: the LAN address, the port and,
// with no way out of the machine, "Unavailable" as the public address), takes its picture and
// closes it with Close, waits for the guest, takes a picture of the room and starts the match; the guest joins, waits,
// takes its picture and waits for the start. Both launchers hand over to the game, both log the launch with the same
// input delay and their own seats, the host logs the start, and both games start the match. Every wait is bounded; both
// programs are stopped by their ids. The room's port is 7777 and the guest binds 7790 as a player would type them;
// where another program holds either, a port the system names free stands in. Without a display the test skips.
#include "tests/host/window/lan_window_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/stb_png_read.h"

namespace {

using lan_window::Program;
using lan_window::port_or_free;
using lan_window::wait_for;

struct Launch {
    int delay = -1, slot = -1, enabled = -1;
};

Launch launch_line(const std::string &err)
{
    Launch l;
    std::smatch m;
    static const std::regex re("\\[dbg\\] netplay-launch delay=(-?\\d+) slot=(-?\\d+) enabled=(-?\\d+)");
    if (std::regex_search(err, m, re)) {
        l.delay = std::stoi(m[1]);
        l.slot = std::stoi(m[2]);
        l.enabled = std::stoi(m[3]);
    }
    return l;
}

void expect_shot(const std::string &path)
{
    int w = 0, h = 0, n = 0;
    unsigned char *rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << path;
    EXPECT_EQ(w, 1100) << path;
    EXPECT_EQ(h, 880) << path;
    stbi_image_free(rgb);
}

TEST(LanMatch, TwoProgramsHostJoinAndStartTheMatch)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!program_test::exists(program_test::program_path("zorvan4")) ||
        !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    std::string base = program_test::scratch_dir("lan_match");
    std::string host_dir = base + "/host", guest_dir = base + "/guest";
    mkdir(host_dir.c_str(), 0777);
    mkdir(guest_dir.c_str(), 0777);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "0", 1); // this test is about the launcher
    // The host clicks: its window is alone on a display of its own (the guest's and other
    // tests' windows stay on the shared one).
    test_support::PrivateDisplay host_display;
    // 7777 first; when another program takes it between the check and the room's bind (the
    // host's command is refused and its launcher closes), once more on a port the system names.
    Program host, guest;
    std::string room, bind, room_port_text;
    bool hosting = false;
    for (int attempt = 0; attempt < 2 && !hosting; attempt++) {
        int room_port = attempt == 0 ? port_or_free(7777, 0) : port_or_free(0, 7777);
        int guest_port = port_or_free(7790, room_port);
        if (room_port <= 0 || guest_port <= 0)
            break;
        room_port_text = std::to_string(room_port);
        room = "127.0.0.1:" + room_port_text;
        bind = "0.0.0.0:" + std::to_string(guest_port);
        host.stop();
        // Alone in the room, the host opens the room's settings with the footer's Settings
        // button, takes its picture and closes it with Close.
        host.start(host_dir,
                   "netplay:host=" + room + ";wait:10;click:198,811;wait:10;netplay:settings=open;" +
                       "shot:host_settings.png;click:373,650;wait:10;netplay:settings=closed;" +
                       "netplay:wait-players=2;wait:30;shot:host_room.png;netplay:play;netplay:wait-start",
                   host_display.display_or_shared());
        hosting = wait_for({{&host, "[dbg] netplay-host seated="}}, 30);
    }
    bool settings = hosting && wait_for({{&host, "[dbg] netplay-settings open=0"}}, 30);
    if (settings)
        guest.start(guest_dir, "netplay:join=" + room + "," + bind +
                                   ";netplay:wait-players=2;wait:30;shot:guest_room.png;netplay:wait-start");
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(hosting) << host.err();
    ASSERT_TRUE(settings) << host.err();

    // Both launchers hand over to the game and both games start the match.
    bool started = wait_for({{&host, "[dbg] netplay-launch"},
                             {&guest, "[dbg] netplay-launch"},
                             {&host, "nes_netplay: started"},
                             {&guest, "nes_netplay: started"}},
                            90);
    // The guest's picture comes once its wait is over, in the room or back in it after the match.
    bool shots = wait_for({{&host, "[dbg] shot -> host_room.png"}, {&guest, "[dbg] shot -> guest_room.png"}}, 60);
    std::string host_err = host.err(), guest_err = guest.err();
    host.stop();
    guest.stop();
    ASSERT_TRUE(started) << "host:\n" << host_err << "\nguest:\n" << guest_err;
    EXPECT_TRUE(shots) << "host:\n" << host_err << "\nguest:\n" << guest_err;

    Launch h = launch_line(host_err), g = launch_line(guest_err);
    EXPECT_GE(h.delay, 2);
    EXPECT_EQ(h.delay, g.delay);
    EXPECT_EQ(h.slot, 0);
    EXPECT_EQ(g.slot, 1);
    EXPECT_EQ(h.enabled, 1);
    EXPECT_EQ(g.enabled, 1);
    EXPECT_TRUE(std::regex_search(host_err, std::regex("\\[dbg\\] netplay-start rtt_ms=-?\\d+ auto=1 "))) << host_err;
    EXPECT_EQ(host_err.find("netplay command refused"), std::string::npos) << host_err;
    EXPECT_EQ(guest_err.find("netplay command refused"), std::string::npos) << guest_err;
    EXPECT_NE(host_err.find("transport=lan slot=0 slots=2"), std::string::npos) << host_err;
    EXPECT_NE(guest_err.find("transport=lan slot=1 slots=2"), std::string::npos) << guest_err;
    EXPECT_NE(guest_err.find("peer=" + room), std::string::npos) << guest_err;
    // The rollback scheduler's lines (its settings at the start, its statistics about once a
    // second) go to the diagnostics log, not the console.
    for (const std::string *err : {&host_err, &guest_err})
        for (const char *line : {"rbe: runway ", "rbe: consumption ", "rbe: invent grace floor="})
            EXPECT_EQ(err->find(line), std::string::npos) << line;
    expect_shot(host_dir + "/host_room.png");
    if (shots)
        expect_shot(guest_dir + "/guest_room.png");

    // The settings dialog was drawn with the room panel's values, then closed with Close.
    EXPECT_NE(host_err.find("[dbg] netplay-settings open=1 lan=1 address=127.0.0.1 port=" + room_port_text +
                            " public=Unavailable\n"),
              std::string::npos)
        << host_err;
    EXPECT_NE(host_err.find("[dbg] netplay-settings open=0 "), std::string::npos) << host_err;
    expect_shot(host_dir + "/host_settings.png");
    // The dialog darkens the room behind it and covers its middle: far more than a few pixels change.
    EXPECT_GT(lan_window::differing_pixels(host_dir + "/host_settings.png", host_dir + "/host_room.png"),
              1100L * 880 / 4);
}

} // namespace
