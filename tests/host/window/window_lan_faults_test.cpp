// What a person meets around a LAN match of two programs on the stand-in under the virtual X
// server (driven by the launcher's UI script on 127.0.0.1): the player name typed into the
// launcher is kept in the settings and offered at the next start; a SIGTERM during a match ends
// the program as it does offline; the other side's window then says why its match ended for a
// few seconds before it goes back to the room. Every wait is bounded; the programs are stopped
// by their ids. Without a display the tests skip.
#include "tests/host/window/control_port_reply.h"
#include "tests/host/window/lan_window_support.h"
#include "tests/host/window_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/support/private_display.h"
#include "tests/support/stb_png_read.h"

namespace {

using lan_window::Program;
using lan_window::wait_for;

using lan_window::usable;

// The [Netplay] PlayerName line of a settings file ("(none)" without one).
std::string player_name_line(const std::string &config)
{
    std::string text = program_test::read_text(config);
    size_t at = text.find("\nPlayerName = ");
    if (at == std::string::npos)
        return "(none)";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// What the window presents, as a PNG, through its control port; true once it was written.
bool window_shot(uint16_t port, const std::string &png)
{
    linetest::Client client;
    if (!client.connect(port))
        return false;
    std::string quoted = "\"" + png + "\"";
    client.send("{\"cmd\":\"screenshot\",\"layer\":\"ui\",\"path\":" + quoted + ",\"id\":1}\n");
    std::string reply = reply_of(client, 1, 10000);
    return reply.find("\"ok\":true") != std::string::npos && program_test::exists(png);
}

// Waits until the text stands in the program's standard error more than `before` times.
bool wait_more(const Program &p, const std::string &text, int before, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (lan_window::count_of(p.err(), text) > before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Starts the host's room (on a port the system names free) with a script that waits
// for two players, starts the match and waits for it, then runs `after`; true once a player sat
// down. `room` and `guest_port` get the room's address and a free port for the guest.
bool host_room(Program &host, const std::string &dir, const std::string &after, const std::string &display,
               uint16_t control, std::string *room, int *guest_port)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        int room_port = 0;
        if (!lan_window::free_room_ports(&room_port, guest_port))
            return false;
        *room = "127.0.0.1:" + std::to_string(room_port);
        host.stop();
        unlink((dir + "/.stderr").c_str()); // the last attempt's refusal is not this one's
        host.start(dir,
                   "netplay:host=" + *room + ";netplay:wait-players=2;wait:10;netplay:play;netplay:wait-start" + after,
                   display, {"--tcp", std::to_string(control)});
        // A refusal ends the wait at once; a slow start under load has time.
        if (wait_for({{&host, "[dbg] netplay-host seated="}}, 120))
            return true;
    }
    return false;
}

// Pixels of the picture in the box that pass the test (-1 when it cannot be read).
template <class Test>
long count_pixels(const std::string &png, int x0, int y0, int x1, int y1, Test test)
{
    int w = 0, h = 0, n = 0;
    unsigned char *rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!rgb)
        return -1;
    long count = 0;
    for (int y = y0; y < y1 && y < h; y++)
        for (int x = x0; x < x1 && x < w; x++)
            count += test(rgb + ((long)y * w + x) * 3) ? 1 : 0;
    stbi_image_free(rgb);
    return count;
}

// The fields of the n-th (from 0) "[dbg] netplay-status" line of a program's standard error:
// seated, names and status; empty when there is no such line.
struct RoomStatus {
    std::string seated, names, status;
};

RoomStatus room_status(const std::string &err, int n)
{
    std::string line = lan_window::nth_line(err, "[dbg] netplay-status ", n);
    if (line.empty())
        return {};
    return {lan_window::line_field(line, "seated", "names"), lan_window::line_field(line, "names", "status"),
            lan_window::line_field(line, "status", "")};
}

TEST(LanFaults, ThePlayerNameIsKeptAndOfferedAtTheNextStart)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    std::string dir = program_test::scratch_dir("lan_player_name");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "0", 1);
    test_support::PrivateDisplay display;
    // The dashboard; NETPLAY; "Set player name"; the field; the name typed; Save; the program
    // ends from the launcher.
    Program first;
    first.start(dir,
                "wait:10;click:768,811;wait:10;click:868,41;wait:5;click:537,496;wait:2;text:Ada Lovelace;wait:3;"
                "click:573,538;wait:10;shot:named.png;quit",
                display.display_or_shared());
    int code = -1;
    bool ended = first.ended_within(120, &code);
    std::string first_err = first.err();
    // The next start: NETPLAY shows the kept name on its button (no name to set).
    Program second;
    if (ended)
        second.start(dir, "wait:10;click:768,811;wait:10;shot:again.png;quit", display.display_or_shared());
    int code_again = -1;
    bool ended_again = ended && second.ended_within(120, &code_again);
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(ended) << first_err;
    EXPECT_EQ(code, 0) << first_err;
    EXPECT_EQ(player_name_line(dir + "/config.ini"), "PlayerName = Ada Lovelace") << first_err;
    ASSERT_TRUE(ended_again) << second.err();
    EXPECT_EQ(code_again, 0) << second.err();
    EXPECT_EQ(player_name_line(dir + "/config.ini"), "PlayerName = Ada Lovelace");
    // The name button at the top right holds light text where "Set player name" stood.
    for (const char *shot : {"named.png", "again.png"}) {
        long light = count_pixels(dir + "/" + shot, 820, 24, 960, 58,
                                  [](const unsigned char *p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; });
        EXPECT_GT(light, 40) << shot;
    }
    // ... and the same name both times: the button's pixels are the same.
    EXPECT_EQ(lan_window::differing_pixels(dir + "/named.png", dir + "/again.png", 760, 24, 1080, 58), 0);
}

// A match of two programs with launchers: the guest is told SIGTERM in the match and ends, exit
// status 0 as offline; the host's window says "The other player stopped responding" for a few
// seconds, then goes back to the room, where a SIGTERM ends it too.
TEST(LanFaults, TerminateEndsTheProgramAndThePeerSaysWhy)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    std::string base = program_test::scratch_dir("lan_terminate");
    std::string host_dir = base + "/host", guest_dir = base + "/guest";
    mkdir(host_dir.c_str(), 0777);
    mkdir(guest_dir.c_str(), 0777);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "0", 1);
    test_support::PrivateDisplay host_display;
    Program host, guest;
    std::string room;
    bool hosting = false;
    int guest_port = 0;
    const uint16_t control = window_test::free_port();
    ASSERT_NE(control, 0);
    hosting = host_room(host, host_dir, "", host_display.display_or_shared(), control, &room, &guest_port);
    if (hosting)
        guest.start(guest_dir,
                    "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) + ";netplay:wait-start");
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(hosting) << host.err();
    // Both machines past the boot barrier: the match runs.
    bool started =
        wait_for({{&host, "nes_netplay: RB boot digest agreed"}, {&guest, "nes_netplay: RB boot digest agreed"}}, 90);
    ASSERT_TRUE(started) << "host:\n" << host.err() << "\nguest:\n" << guest.err();

    // SIGTERM in the match: the guest ends (it does not go back to its room).
    ASSERT_EQ(kill(guest.pid, SIGTERM), 0);
    int code = -1;
    bool guest_ended = guest.ended_within(30, &code);
    std::string guest_err = guest.err();
    EXPECT_TRUE(guest_ended) << guest_err;
    if (guest_ended) {
        EXPECT_EQ(code, 0) << guest_err;
    }
    // It ended from the match: its launcher never opened again (its room was not rejoined).
    EXPECT_EQ(lan_window::count_of(guest_err, "[launcher] SDL runtime"), 1) << guest_err;
    EXPECT_EQ(guest_err.find("LAN rematch: re-joining the host"), std::string::npos) << guest_err;
    guest.stop();

    // The host's window says why, on the picture of the match, before the room comes back.
    const std::string why = "[cycle netplay] the window shows why the match ended: The other player stopped "
                            "responding (peer_disconnected)";
    const std::string launcher = "[launcher] SDL runtime";
    const int launcher_runs = lan_window::count_of(host.err(), launcher);
    bool said = wait_for({{&host, why}}, 30);
    auto said_at = std::chrono::steady_clock::now();
    // The note's dark box over the top of the match's picture, whose test pattern holds no dark
    // pixels elsewhere. A loaded machine may answer the first request with a picture composed
    // before the note: shots are taken until one shows it, while the note is meant to last.
    auto dark_in = [](const std::string &png, int y0, int y1) {
        return count_pixels(png, 200, y0, 568, y1,
                            [](const unsigned char *p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; });
    };
    std::string shot = host_dir + "/host_match_ended.png";
    bool grabbed = false;
    long dark = -1;
    for (int tries = 0; said && tries < 20 && dark <= 5000 &&
                        std::chrono::steady_clock::now() - said_at < std::chrono::milliseconds(3000);
         tries++) {
        grabbed = window_shot(control, shot);
        dark = grabbed ? dark_in(shot, 20, 100) : -1;
    }
    bool back = said && wait_more(host, launcher, launcher_runs, 60);
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - said_at).count();
    std::string host_err = host.err();
    ASSERT_TRUE(said) << host_err;
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(back) << host_err;
    EXPECT_GE(held, 3.0) << "the window went before the player could read why";
    if (grabbed) {
        long dark_below = dark_in(shot, 400, 480);
        EXPECT_GT(dark, 5000) << shot;
        EXPECT_LT(dark_below, 100) << shot;
    }
    // In the room again, SIGTERM ends the host too.
    ASSERT_EQ(kill(host.pid, SIGTERM), 0);
    int host_code = -1;
    EXPECT_TRUE(host.ended_within(30, &host_code)) << host.err();
    EXPECT_EQ(host_code, 0) << host.err();
}

// The host leaves a running match (its window's close, here the control port's "quit"): its
// window goes back to the room, which says the guest's seat is open for it, not a text of
// before the match; the guest's match ends, it comes back, and both rooms then show the same
// two players seated and say so.
TEST(LanFaults, AfterTheHostLeavesTheMatchBothRoomsAgreeOnTheSeats)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    std::string base = program_test::scratch_dir("lan_host_leaves");
    std::string host_dir = base + "/host", guest_dir = base + "/guest";
    mkdir(host_dir.c_str(), 0777);
    mkdir(guest_dir.c_str(), 0777);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_NO_LAUNCHER", "0", 1);
    Program host, guest;
    std::string room;
    bool hosting = false;
    int guest_port = 0;
    const uint16_t control = window_test::free_port();
    ASSERT_NE(control, 0);
    hosting = host_room(host, host_dir,
                        ";wait:2;netplay:status;shot:host_open.png;netplay:wait-players=2;wait:10;netplay:status;"
                        "shot:host_back.png",
                        "", control, &room, &guest_port);
    if (hosting)
        guest.start(guest_dir,
                    "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) +
                        ";netplay:wait-start;netplay:wait-players=2;wait:10;netplay:status;shot:guest_back.png");
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(hosting) << host.err();
    bool started =
        wait_for({{&host, "nes_netplay: RB boot digest agreed"}, {&guest, "nes_netplay: RB boot digest agreed"}}, 90);
    ASSERT_TRUE(started) << "host:\n" << host.err() << "\nguest:\n" << guest.err();

    // The host leaves the match.
    {
        linetest::Client client;
        ASSERT_TRUE(client.connect(control));
        client.send("{\"cmd\":\"quit\",\"id\":1}\n");
        EXPECT_NE(reply_of(client, 1, 10000).find("\"ok\":true"), std::string::npos);
    }
    auto left_at = std::chrono::steady_clock::now();
    // Its room first: the seat it held for the guest is open.
    bool open = wait_for({{&host, "[dbg] shot -> host_open.png"}}, 60);
    // Then both rooms hold both players again.
    bool back =
        open && wait_for({{&host, "[dbg] shot -> host_back.png"}, {&guest, "[dbg] shot -> guest_back.png"}}, 60);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - left_at).count();
    std::string host_err = host.err(), guest_err = guest.err();
    ASSERT_TRUE(open) << host_err;
    RoomStatus first = room_status(host_err, 0);
    EXPECT_EQ(first.seated, "1/2") << host_err;
    EXPECT_EQ(first.status, "The match ended. The other player's seat is open for them to come back.") << host_err;
    ASSERT_TRUE(back) << "host:\n" << host_err << "\nguest:\n" << guest_err;
    RoomStatus h = room_status(host_err, 1), g = room_status(guest_err, 0);
    EXPECT_EQ(h.seated, "2/2") << host_err;
    EXPECT_EQ(g.seated, "2/2") << guest_err;
    EXPECT_EQ(h.names, g.names);
    EXPECT_EQ(h.status, "The match ended. The other player is back in the room.") << host_err;
    EXPECT_EQ(g.status, "The match ended. You are back in the room with the host.") << guest_err;
    // Both went back to their rooms, neither ended: the host's window took it to its room.
    EXPECT_EQ(lan_window::count_of(host_err, "[launcher] SDL runtime"), 2) << host_err;
    EXPECT_NE(guest_err.find("LAN rematch: re-seated with the host"), std::string::npos) << guest_err;
    EXPECT_LT(took, 45.0) << "the guest took long to be seated again";
    // The host's picture of its room: the seat list is drawn (the picture is the launcher's).
    int w = 0, hgt = 0, n = 0;
    unsigned char *rgb = stbi_load((host_dir + "/host_back.png").c_str(), &w, &hgt, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 1100);
    stbi_image_free(rgb);
    EXPECT_GT(lan_window::differing_pixels(host_dir + "/host_open.png", host_dir + "/host_back.png", 24, 80, 680, 260),
              200)
        << "the seat list and status line did not change when the guest came back";
}

} // namespace
