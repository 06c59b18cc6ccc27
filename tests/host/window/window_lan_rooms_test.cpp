// What a person meets in the LAN rooms of two programs on the stand-in under the virtual X
// server (driven by the launcher's UI script on 127.0.0.1): the name saved in the settings
// file is the name the rooms show; a room whose host's program ended says so and its way out
// leads back to the LAN list. Both programs share one settings folder of the test's own (the
// same-machine lobby file lies there), and nothing with other tests: each program has an X
// server of its own, and the ports are ones the system names free. Every wait is on a line
// of a program's output, bounded generously for a loaded machine; the programs are stopped by
// their ids. Without a display the tests skip.
#include "tests/host/window/lan_window_support.h"
#include "tests/host/window_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/support/private_display.h"

namespace {

using lan_window::Program;
using lan_window::wait_for;

using lan_window::usable;

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The n-th (from 0) "[dbg] netplay-status" line of a program's standard error, without its tag;
// empty when there is none.
std::string status_line(const std::string &err, int n) { return lan_window::nth_line(err, "[dbg] netplay-status ", n); }

// A test's folders and X servers: one per program, and the settings folder both share
// (XDG_CONFIG_HOME while the programs start). The launcher is shown, the sound is off.
struct Rooms {
    test_support::PrivateDisplay host_display, guest_display;
    std::string base, host_dir, guest_dir, config_home;
    std::string old_config_home;
    bool had_config_home = false;
    explicit Rooms(const std::string &name)
    {
        base = program_test::scratch_dir(name);
        host_dir = base + "/host";
        guest_dir = base + "/guest";
        config_home = base + "/config";
        mkdir(host_dir.c_str(), 0777);
        mkdir(guest_dir.c_str(), 0777);
        mkdir(config_home.c_str(), 0700);
        const char *old = getenv("XDG_CONFIG_HOME");
        had_config_home = old != nullptr;
        old_config_home = old ? old : "";
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_NO_LAUNCHER", "0", 1);
    }
    ~Rooms()
    {
        if (had_config_home)
            setenv("XDG_CONFIG_HOME", old_config_home.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
        unsetenv("SDL_AUDIODRIVER");
    }
};

// Starts the host's room with the script `after` behind the host command; true once the room
// is open. `room` and `guest_port` get its address and a free port for the guest.
bool open_room(Program &host, const std::string &dir, const std::string &after, const std::string &display,
               std::string *room, int *guest_port)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        int room_port = 0;
        if (!lan_window::free_room_ports(&room_port, guest_port))
            return false;
        *room = "127.0.0.1:" + std::to_string(room_port);
        host.stop();
        // The last attempt's refusal must not be read as this one's (another program may have
        // taken the port between the check and the room's bind).
        unlink((dir + "/.stderr").c_str());
        host.start(dir, "netplay:host=" + *room + after, display);
        // A refusal ends the wait at once; a slow start under load has time.
        if (wait_for({{&host, "[dbg] netplay-host seated="}}, 120))
            return true;
    }
    return false;
}

// The name saved in each program's settings file is the name its room shows for it, on both
// sides, without a name typed in this run; the browser's status line does not stand over the
// room.
TEST(LanRooms, TheSavedPlayerNameIsTheNameInTheRoom)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_saved_name");
    write_file(rooms.host_dir + "/config.ini", "[Netplay]\nPlayerName = Alice\n");
    write_file(rooms.guest_dir + "/config.ini", "[Netplay]\nPlayerName = Bob\n");
    Program host, guest;
    std::string room;
    int guest_port = 0;
    bool hosting = open_room(host, rooms.host_dir, ";netplay:wait-players=2;wait:10;netplay:status;shot:host_room.png",
                             rooms.host_display.display_or_shared(), &room, &guest_port);
    if (hosting)
        guest.start(rooms.guest_dir,
                    "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) +
                        ";netplay:wait-players=2;wait:10;netplay:status;shot:guest_room.png",
                    rooms.guest_display.display_or_shared());
    ASSERT_TRUE(hosting) << host.err();
    bool shown = wait_for({{&host, "[dbg] shot -> host_room.png"}, {&guest, "[dbg] shot -> guest_room.png"}}, 120);
    ASSERT_TRUE(shown) << "host:\n" << host.err() << "\nguest:\n" << guest.err();
    // (The host's status line says its room is not announced: see TheHostIsToldThatItsRoomIsNotAnnounced.)
    EXPECT_NE(status_line(host.err(), 0).find("seated=2/2 names=Alice,Bob status="), std::string::npos) << host.err();
    EXPECT_EQ(status_line(host.err(), 0).find("Detecting"), std::string::npos) << host.err();
    EXPECT_NE(status_line(guest.err(), 0).find("seated=2/2 names=Alice,Bob status=-"), std::string::npos)
        << guest.err();
    EXPECT_NE(status_line(guest.err(), 0).find("note=Waiting for the host to start"), std::string::npos) << guest.err();
}

// The fields of the n-th (from 0) "[dbg] netplay-where" line: view, mode, rooms and status.
struct Where {
    std::string view, mode, rooms, status;
};

Where where_line(const std::string &err, int n)
{
    using lan_window::line_field;
    std::string line = lan_window::nth_line(err, "[dbg] netplay-where ", n);
    return {line_field(line, "view", "mode"), line_field(line, "mode", "rooms"), line_field(line, "rooms", "status"),
            line_field(line, "status", "")};
}

// Starts a match of the two programs, the guest with `after` behind its join, and ends the
// host's program (SIGKILL) once both are past the boot barrier; true when all that happened.
bool host_gone_in_a_match(const Rooms &rooms, Program &host, Program &guest, const std::string &after)
{
    std::string room;
    int guest_port = 0;
    bool hosting = open_room(host, rooms.host_dir, ";netplay:wait-players=2;wait:10;netplay:play;netplay:wait-start",
                             rooms.host_display.display_or_shared(), &room, &guest_port);
    if (!hosting) {
        ADD_FAILURE() << host.err();
        return false;
    }
    guest.start(rooms.guest_dir,
                "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) + ";netplay:wait-start" + after,
                rooms.guest_display.display_or_shared());
    bool started =
        wait_for({{&host, "nes_netplay: RB boot digest agreed"}, {&guest, "nes_netplay: RB boot digest agreed"}}, 180);
    if (!started) {
        ADD_FAILURE() << "host:\n" << host.err() << "\nguest:\n" << guest.err();
        return false;
    }
    if (kill(host.pid, SIGKILL) != 0)
        return false;
    host.stop();
    return true;
}

// The host's program ends (SIGKILL) in a match: the guest's match ends, its window goes back
// to the room it came from, which says what it is doing (no "Rejoin" without such a button);
// Leave Lobby leads back to the LAN list, not to the online list and its sign-in error.
TEST(LanRooms, AfterTheHostsProgramEndsLeaveLobbyLeadsToTheLanList)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_host_gone");
    write_file(rooms.host_dir + "/config.ini", "[Netplay]\nPlayerName = Alice\n");
    write_file(rooms.guest_dir + "/config.ini", "[Netplay]\nPlayerName = Bob\n");
    Program host, guest;
    ASSERT_TRUE(host_gone_in_a_match(
        rooms, host, guest,
        ";wait:30;netplay:status;shot:guest_back.png;netplay:leave;wait:10;netplay:where;shot:guest_left.png"));
    bool left = wait_for({{&guest, "[dbg] shot -> guest_left.png"}}, 150);
    std::string err = guest.err();
    ASSERT_TRUE(left) << err;
    std::string back = status_line(err, 0);
    EXPECT_EQ(back.find("Rejoin"), std::string::npos) << back;
    EXPECT_NE(back.find("Waiting for the host to take you back"), std::string::npos) << back;
    // Its footer does not wait for a start: the guest has no seat until the host takes it back.
    EXPECT_NE(back.find("note=Waiting for a seat in the room"), std::string::npos) << back;
    Where w = where_line(err, 0);
    EXPECT_EQ(w.view, "3") << err;
    EXPECT_EQ(w.mode, "1") << err;
    EXPECT_EQ(w.status, "-") << err;
    // The room of the ended program is gone from the list (it was in the same-machine file).
    EXPECT_EQ(w.rooms, "-") << err;
}

// The same without Leave: when the host's room does not answer the guest's re-join, the guest
// is taken to the LAN list, which says that the room is closed (not a bare error code).
TEST(LanRooms, AfterTheHostsProgramEndsTheRoomClosesToTheLanList)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_host_gone_wait");
    Program host, guest;
    ASSERT_TRUE(host_gone_in_a_match(
        rooms, host, guest, ";wait:30;netplay:status;netplay:wait-left;wait:10;netplay:where;shot:closed.png"));
    bool closed = wait_for({{&guest, "[dbg] shot -> closed.png"}}, 180);
    std::string err = guest.err();
    ASSERT_TRUE(closed) << err;
    EXPECT_NE(err.find("did not take the guest back"), std::string::npos) << err;
    Where w = where_line(err, 0);
    EXPECT_EQ(w.view, "3") << err;
    EXPECT_EQ(w.mode, "1") << err;
    EXPECT_EQ(w.status, "The host's room did not answer and is closed.") << err;
}

// The guest's program ends (SIGKILL) in a match; the host's window goes back to its room, which
// says the seat is open (the host has nothing to rejoin). A new copy of the guest's program
// joins the room again: the host's room then holds both players and says so.
TEST(LanRooms, WhenTheGuestIsBackTheHostIsNotToldToRejoin)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_guest_back");
    write_file(rooms.host_dir + "/config.ini", "[Netplay]\nPlayerName = Alice\n");
    write_file(rooms.guest_dir + "/config.ini", "[Netplay]\nPlayerName = Bob\n");
    Program host, guest, again;
    std::string room;
    int guest_port = 0;
    bool hosting = open_room(host, rooms.host_dir,
                             ";netplay:wait-players=2;wait:10;netplay:play;netplay:wait-start;wait:30;netplay:status;"
                             "shot:host_alone.png;netplay:wait-players=2;wait:60;netplay:status;shot:host_both.png",
                             rooms.host_display.display_or_shared(), &room, &guest_port);
    std::string join = "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port);
    if (hosting)
        guest.start(rooms.guest_dir, join + ";netplay:wait-start", rooms.guest_display.display_or_shared());
    ASSERT_TRUE(hosting) << host.err();
    bool started =
        wait_for({{&host, "nes_netplay: RB boot digest agreed"}, {&guest, "nes_netplay: RB boot digest agreed"}}, 180);
    ASSERT_TRUE(started) << "host:\n" << host.err() << "\nguest:\n" << guest.err();
    ASSERT_EQ(kill(guest.pid, SIGKILL), 0);
    guest.stop();
    bool alone = wait_for({{&host, "[dbg] shot -> host_alone.png"}}, 120);
    ASSERT_TRUE(alone) << host.err();
    again.start(rooms.guest_dir, join + ";netplay:wait-players=2;wait:30;netplay:status;shot:guest_again.png",
                rooms.guest_display.display_or_shared());
    bool both = wait_for({{&host, "[dbg] shot -> host_both.png"}, {&again, "[dbg] shot -> guest_again.png"}}, 120);
    std::string err = host.err();
    ASSERT_TRUE(both) << "host:\n" << err << "\nguest:\n" << again.err();
    std::string first = status_line(err, 0), second = status_line(err, 1);
    EXPECT_NE(first.find("seated=1/2 names=Alice,- "), std::string::npos) << first;
    EXPECT_EQ(first.find("Rejoin"), std::string::npos) << first;
    EXPECT_NE(first.find("seat is open"), std::string::npos) << first;
    EXPECT_NE(second.find("seated=2/2 names=Alice,Bob "), std::string::npos) << second;
    EXPECT_EQ(second.find("Rejoin"), std::string::npos) << second;
    EXPECT_EQ(second.find("stopped responding"), std::string::npos) << second;
}

// A host's program ends (SIGKILL) with its room open; the next copy of the game started on the
// machine does not list the room, whose file the ended program left behind.
TEST(LanRooms, TheRoomOfAProgramThatEndedIsNotListed)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_dead_room");
    write_file(rooms.host_dir + "/config.ini", "[Netplay]\nPlayerName = Alice\n");
    Program host, next;
    std::string room;
    int guest_port = 0;
    ASSERT_TRUE(open_room(host, rooms.host_dir, ";wait:10;netplay:where", rooms.host_display.display_or_shared(), &room,
                          &guest_port))
        << host.err();
    ASSERT_TRUE(wait_for({{&host, "[dbg] netplay-where"}}, 60)) << host.err();
    std::string file = rooms.config_home + "/zorvan4/netplay_lan_lobby.txt";
    ASSERT_TRUE(program_test::exists(file));
    ASSERT_EQ(kill(host.pid, SIGKILL), 0);
    host.stop();
    next.start(rooms.guest_dir, "wait:10;netplay:where;shot:list.png;quit", rooms.guest_display.display_or_shared());
    int code = -1;
    ASSERT_TRUE(next.ended_within(120, &code)) << next.err();
    std::string err = next.err();
    Where w = where_line(err, 0);
    EXPECT_EQ(w.rooms, "-") << err;
    EXPECT_FALSE(program_test::exists(file));
    EXPECT_NE(err.find("removed the same-machine LAN room of a program that has ended"), std::string::npos) << err;
}

// A room on an address that is not a private one (127.0.0.1 here) is not announced to the LAN:
// the host's window says so, and how others can still join; the guest's room does not.
TEST(LanRooms, TheHostIsToldThatItsRoomIsNotAnnounced)
{
    if (!usable())
        GTEST_SKIP() << "no display, or zorvan4 or the stand-in cartridge was not built";
    Rooms rooms("lan_rooms_unannounced");
    Program host, guest;
    std::string room;
    int guest_port = 0;
    ASSERT_TRUE(open_room(host, rooms.host_dir, ";wait:30;netplay:status;shot:host_room.png",
                          rooms.host_display.display_or_shared(), &room, &guest_port))
        << host.err();
    guest.start(rooms.guest_dir,
                "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) +
                    ";netplay:wait-players=2;wait:30;netplay:status;shot:guest_room.png",
                rooms.guest_display.display_or_shared());
    bool shown = wait_for({{&host, "[dbg] shot -> host_room.png"}, {&guest, "[dbg] shot -> guest_room.png"}}, 120);
    ASSERT_TRUE(shown) << "host:\n" << host.err() << "\nguest:\n" << guest.err();
    ASSERT_NE(host.err().find("is not a private IPv4 address; not announcing it"), std::string::npos) << host.err();
    std::string said = status_line(host.err(), 0);
    EXPECT_NE(said.find("status=This room is not announced on the LAN"), std::string::npos) << said;
    EXPECT_NE(said.find("Join Direct"), std::string::npos) << said;
    EXPECT_NE(status_line(guest.err(), 0).find("status=-"), std::string::npos) << guest.err();
}

} // namespace
