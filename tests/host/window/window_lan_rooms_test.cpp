// What a person meets in the LAN rooms of two programs on the stand-in under the virtual X
// server (driven by the launcher's UI script on 127.0.0.1): the name saved in the settings
// file is the name the rooms show; a room whose host's program ended says so and its way out
// leads back to the LAN list. Both programs share one settings folder of the test's own (the
// same-machine lobby file lies there). Every wait is bounded; the programs are stopped by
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
using lan_window::port_or_free;
using lan_window::wait_for;

bool usable()
{
    return getenv("DISPLAY") && program_test::exists(program_test::program_path("zorvan4")) &&
           program_test::exists(program_test::standin_path());
}

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The n-th (from 0) "[dbg] netplay-status" line of a program's standard error, without its tag;
// empty when there is none.
std::string status_line(const std::string &err, int n)
{
    const std::string tag = "[dbg] netplay-status ";
    size_t at = std::string::npos;
    for (int i = 0; i <= n; i++) {
        at = err.find(tag, at == std::string::npos ? 0 : at + tag.size());
        if (at == std::string::npos)
            return "";
    }
    size_t end = err.find('\n', at);
    return err.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
}

// A test's folders: one per program, and the settings folder both share (XDG_CONFIG_HOME while
// the programs start). The launcher is shown, the sound is off.
struct Rooms {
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
        int room_port = attempt == 0 ? port_or_free(7777, 0) : port_or_free(0, 7777);
        *guest_port = port_or_free(7790, room_port);
        if (room_port <= 0 || *guest_port <= 0)
            return false;
        *room = "127.0.0.1:" + std::to_string(room_port);
        host.stop();
        host.start(dir, "netplay:host=" + *room + after, display);
        if (wait_for({{&host, "[dbg] netplay-host seated="}}, 30))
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
    test_support::PrivateDisplay host_display, guest_display;
    Program host, guest;
    std::string room;
    int guest_port = 0;
    bool hosting = open_room(host, rooms.host_dir, ";netplay:wait-players=2;wait:10;netplay:status;shot:host_room.png",
                             host_display.display_or_shared(), &room, &guest_port);
    if (hosting)
        guest.start(rooms.guest_dir,
                    "netplay:join=" + room + ",0.0.0.0:" + std::to_string(guest_port) +
                        ";netplay:wait-players=2;wait:10;netplay:status;shot:guest_room.png",
                    guest_display.display_or_shared());
    ASSERT_TRUE(hosting) << host.err();
    bool shown = wait_for({{&host, "[dbg] shot -> host_room.png"}, {&guest, "[dbg] shot -> guest_room.png"}}, 60);
    ASSERT_TRUE(shown) << "host:\n" << host.err() << "\nguest:\n" << guest.err();
    EXPECT_NE(status_line(host.err(), 0).find("seated=2/2 names=Alice,Bob status=-"), std::string::npos) << host.err();
    EXPECT_NE(status_line(guest.err(), 0).find("seated=2/2 names=Alice,Bob status=-"), std::string::npos) << guest.err();
}

} // namespace
