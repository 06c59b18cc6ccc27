// The netplay host inside user and network namespaces that the tests make (loopback only;
// skipped where none can be made): the four-seat room through the host's table
// (lan_room_seats 4), where a host and two guests, each a forked copy of the host, list the
// room from the same-machine file, join "lr4:", ready through the launch gate, start and fill
// launch records whose session id is the room's launch token; and a busy beacon port.
#include "netplay/vorel_netplay_host.h"

#include "net/link/vnet_platform.h"
#include "netplay/lan/vnet_lan_beacon.h"
#include "nphost_netns.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Set by a test before it starts any host. The forked processes inherit the value, so they all
// resolve their files into one directory and can find each other's room there.
std::string g_dir;
const char k_id[] = "lr4:127.0.0.1:17800";

int32_t resolve_into_dir(void *, const char *name, char *out, size_t size)
{
    snprintf(out, size, "%s/%s", g_dir.c_str(), name);
    return 1;
}

// Passed between processes as raw bytes through a pipe, so it must stay a plain structure of fixed
// size, without pointers or strings.
struct Seat {
    int32_t rc; // 0 launched; else the step that failed (1..9)
    int32_t session_id;
    int32_t local_slot;
    int32_t players;
    int32_t saw_row;        // the "lr4:" row was listed from the same-machine file
    int32_t swap_slot_null; // slot 65 null in a table copied while the room is open
    int32_t start_rc;       // host: the first start asked while the roster had just changed
};

const VorelLauncherCNetplayCallbacks *start_host(const char *name, int lan_room_seats = 4)
{
    // max_players stays 2 even in the room test, which seats three with lan_room_seats at 4. The
    // game name and version are the same for every copy.
    vorel_netplay_host_config c{};
    c.game_name = "Zorvan 4";
    c.game_version = "1.2.0";
    c.max_players = 2;
    c.seats_are_slots = 1;
    c.lan_room_seats = lan_room_seats;
    c.resolve_path = resolve_into_dir;
    if (vorel_netplay_host_init(&c) != 0)
        return nullptr;
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    cb->set_player_name(cb->user, name);
    return cb;
}

void finish(const VorelLauncherCNetplayCallbacks *cb, Seat *seat)
{
    VorelLauncherCNetplayLaunch l{};
    // A launch that was pending but could not be filled is reported as 8, so that it is not taken
    // for a launch that never came, which leaves 3.
    if (!cb->fill_launch(cb->user, &l)) {
        seat->rc = 8;
        return;
    }
    seat->session_id = l.session_id;
    seat->local_slot = l.local_slot;
    seat->players = l.players;
    seat->rc = 0;
}

Seat run_guest(const char *name)
{
    Seat s{};
    // rc is set to the number of a step before that step is tried, so any early return or timeout
    // already names what failed. Only finish sets it to 0.
    s.rc = 1;
    const VorelLauncherCNetplayCallbacks *cb = start_host(name);
    if (!cb)
        return s;
    // One deadline in real time covers both finding the room and waiting for the launch.
    uint64_t end = vnet_os_monotonic_ms() + 120000;
    cb->list_scope_set(cb->user, 1);
    bool joined = false;
    while (!joined && vnet_os_monotonic_ms() < end) {
        // The list is read again in every round because the host may not have published its room
        // yet. A join that fails leaves joined false and is tried again in the next round.
        int n = cb->list_count(cb->user);
        for (int i = 0; i < n && !joined; i++) {
            VorelLauncherCNetplayRoom row{};
            if (cb->list_get(cb->user, i, &row) && strcmp(row.id, k_id) == 0) {
                // The row must show at least one player, not exactly one, because the other guest
                // may already have joined.
                s.saw_row = row.seats == 3 && row.players >= 1;
                joined = cb->join(cb->user, k_id, "", "") == 0;
            }
        }
        vnet_os_sleep_micros(20000);
    }
    s.rc = 2;
    if (!joined)
        return s;
    // The table is fetched again instead of using cb, because the entry is expected to be null in
    // a table obtained while the room is open.
    s.swap_slot_null = vorel_netplay_host_callbacks()->seat_swap_request == nullptr;
    s.rc = 3;
    while (vnet_os_monotonic_ms() < end) {
        cb->pump(cb->user);
        // The gate is set in every round and not just once: a guest that joins later changes the
        // roster and clears the ready flags given before.
        cb->local_launch_gate_set(cb->user, 1);
        if (cb->launch_pending(cb->user)) {
            finish(cb, &s);
            break;
        }
        vnet_os_sleep_micros(10000);
    }
    vorel_netplay_host_shutdown();
    return s;
}

Seat run_host()
{
    Seat s{};
    s.rc = 1;
    const VorelLauncherCNetplayCallbacks *cb = start_host("Ada");
    if (!cb)
        return s;
    char bind[64];
    snprintf(bind, sizeof bind, "%s", k_id + 4);
    s.rc = 2;
    if (cb->create(cb->user, "Friday", bind, "", nullptr, 1, 3) != 0)
        return s;
    s.swap_slot_null = vorel_netplay_host_callbacks()->seat_swap_request == nullptr;
    // Starts at a value other than success, so a run in which three members never met cannot pass
    // for an accepted start.
    s.start_rc = 1;
    bool asked = false;
    s.rc = 3;
    // Longer than the guests' 120 s, so the host is still there for as long as a guest may be
    // waiting.
    uint64_t end = vnet_os_monotonic_ms() + 150000;
    while (vnet_os_monotonic_ms() < end) {
        cb->pump(cb->user);
        // The gate first readies the host for a roster of one; each guest that joins clears
        // that flag, so the first start is asked while the gate's answer is out of date.
        if (!asked && cb->member_count(cb->user) == 3) {
            s.start_rc = cb->request_start(cb->user, nullptr);
            asked = true;
        }
        // This must come after the start request above. Set first, the gate would refresh the
        // host's ready flag and the start would no longer be asked with an outdated one.
        cb->local_launch_gate_set(cb->user, 1);
        if (cb->launch_pending(cb->user)) {
            finish(cb, &s);
            break;
        }
        vnet_os_sleep_micros(10000);
    }
    vorel_netplay_host_shutdown();
    return s;
}

pid_t fork_seat(const char *name, int *fd_out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // A null name selects the host. The result fits in one small write, so the child does not
        // have to wait for its reader and can exit straight away.
        Seat s = name ? run_guest(name) : run_host();
        ssize_t w = write(fds[1], &s, sizeof s);
        // _exit leaves without running the exit handlers and buffered output that the child
        // inherited from the test program.
        _exit(w == (ssize_t)sizeof s ? 0 : 4);
    }
    // The parent must give up its write end. Otherwise a child that died without writing would
    // never produce an end of file, and the reader would wait for its full timeout.
    close(fds[1]);
    *fd_out = fds[0];
    return pid;
}

bool read_seat(int fd, Seat *out, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    // A child that ended without a result makes poll return as well, but the read then gives 0
    // bytes, which counts as a failure.
    return read(fd, out, sizeof *out) == (ssize_t)sizeof *out;
}

TEST(NetplayHostRoom4, ThreeSeatsMeetStartAndShareTheLaunchToken)
{
    char dir[] = "/tmp/nphost_room4_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_dir = dir;
    int outer[2];
    ASSERT_EQ(pipe(outer), 0);
    // Buffered text would be copied by the fork and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t ns_pid = fork();
    ASSERT_GE(ns_pid, 0);
    if (ns_pid == 0) {
        close(outer[0]);
        Seat seats[3] = {};
        // The namespaces are made in this child, so the test program keeps its own. The three
        // seats forked from it afterwards share its loopback.
        int32_t available = nphost_private_netns() ? 1 : 0;
        if (available) {
            int fds[3] = {-1, -1, -1};
            pid_t pids[3] = {fork_seat(nullptr, &fds[0]), -1, -1};
            usleep(200000); // the host publishes its room first
            pids[1] = fork_seat("Bob", &fds[1]);
            pids[2] = fork_seat("Cy", &fds[2]);
            // The results are collected one after another. Each wait of 180 s is longer than the
            // host's own 150 s limit, and three of them make 540 s, still within the 600 s for
            // which the outer process waits.
            for (int i = 0; i < 3; i++) {
                if (pids[i] < 0 || !read_seat(fds[i], &seats[i], 180000))
                    seats[i].rc = 9;
                if (pids[i] > 0)
                    nphost_reap(pids[i]);
                if (fds[i] >= 0)
                    close(fds[i]);
            }
        }
        bool ok = write(outer[1], &available, sizeof available) == (ssize_t)sizeof available &&
                  write(outer[1], seats, sizeof seats) == (ssize_t)sizeof seats;
        _exit(ok ? 0 : 4);
    }
    close(outer[1]);
    int32_t available = 0;
    Seat seats[3] = {};
    struct pollfd p = {outer[0], POLLIN, 0};
    bool ready = poll(&p, 1, 600000) > 0;
    // The seats are read only when a namespace could be made; without one they hold nothing but
    // zeros.
    bool read_ok = ready && read(outer[0], &available, sizeof available) == (ssize_t)sizeof available &&
                   (available == 0 || read(outer[0], seats, sizeof seats) == (ssize_t)sizeof seats);
    close(outer[0]);
    nphost_reap(ns_pid);
    // The directory is removed before the results are checked, so a failed or skipped test leaves
    // nothing behind.
    std::string cmd = "rm -rf '" + g_dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(read_ok);
    if (!available)
        GTEST_SKIP() << "no user and network namespace here";
    const char *who[3] = {"host", "Bob", "Cy"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(seats[i].rc, 0) << who[i];
        EXPECT_EQ(seats[i].swap_slot_null, 1) << who[i];
        EXPECT_EQ(seats[i].players, 3) << who[i];
    }
    EXPECT_EQ(seats[1].saw_row, 1);
    EXPECT_EQ(seats[0].start_rc, 0) << "a start asked with the host's ready flag out of date waits";
    EXPECT_NE(seats[0].session_id, 0);
    EXPECT_EQ(seats[1].session_id, seats[0].session_id);
    EXPECT_EQ(seats[2].session_id, seats[0].session_id);
    EXPECT_EQ(seats[0].local_slot, 0);
    // Bob and Cy start together and either may be seated first, so the test asks only for
    // different slots.
    EXPECT_NE(seats[1].local_slot, seats[2].local_slot);
}

// A busy beacon port: the listener's failure is logged once per run and the pump goes on.
TEST(NetplayHostNetns, BusyBeaconPortIsLoggedOnce)
{
    char dir[] = "/tmp/nphost_busy_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_dir = dir;
    std::string log_path = g_dir + "/stderr.txt";
    int outer[2];
    ASSERT_EQ(pipe(outer), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(outer[0]);
        int32_t answer[2] = {0, 0}; // namespace made, messages seen
        if (nphost_private_netns()) {
            answer[0] = 1;
            vnet_socket held = vnet_os_socket_create_dgram();
            vnet_sockaddr at = vnet_sockaddr_ipv4(0, 48777);
            // The port stays held while the host runs. Redirecting stderr happens in the child
            // alone, so the test program's own output is not affected.
            if (vnet_os_bind(held, &at) == 0 && freopen(log_path.c_str(), "w", stderr)) {
                const VorelLauncherCNetplayCallbacks *cb = start_host("Ada");
                // Several pumps give the failure the chance to be reported again. The count must
                // still be 1 at the end, and 0 would mean it was not reported at all.
                for (int i = 0; cb && i < 5; i++)
                    cb->pump(cb->user);
                fflush(stderr);
                FILE *f = fopen(log_path.c_str(), "r");
                char line[512];
                while (f && fgets(line, sizeof line, f))
                    answer[1] += strstr(line, "LAN discovery listener could not bind UDP 48777") != nullptr;
                if (f)
                    fclose(f);
            }
        }
        _exit(write(outer[1], answer, sizeof answer) == (ssize_t)sizeof answer ? 0 : 4);
    }
    close(outer[1]);
    int32_t answer[2] = {0, 0};
    struct pollfd p = {outer[0], POLLIN, 0};
    bool ok = poll(&p, 1, 30000) > 0 && read(outer[0], answer, sizeof answer) == (ssize_t)sizeof answer;
    close(outer[0]);
    nphost_reap(pid);
    std::string cmd = "rm -rf '" + g_dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(ok);
    if (!answer[0])
        GTEST_SKIP() << "no user and network namespace here";
    EXPECT_EQ(answer[1], 1);
}

// Two copies of the game on one machine both listen for LAN beacons on UDP 48777: the second
// listener binds beside the first and both list a room announced to the port (a broadcast on
// the namespace's own loopback).
TEST(NetplayHostNetns, TwoBeaconListenersOnOneMachineBothHearARoom)
{
    struct Answer {
        int32_t opened[2];
        int32_t listed[2];
        char endpoint[2][64];
    };
    // Filled by the helper with what the function run inside the namespace returns. Its members
    // are plain arrays, so it needs no pointers into that function.
    static Answer a;
    int rc = nphost_in_netns(
        &a,
        [] {
            Answer r{};
            vnet_lan_beacon *listeners[2] = {nullptr, nullptr};
            for (int i = 0; i < 2; i++)
                r.opened[i] = vnet_lan_beacon_listen_open(&listeners[i], 0) == 0;
            vnet_lan_beacon_room room{};
            snprintf(room.id, sizeof room.id, "lan:10.78.0.9:7777");
            snprintf(room.endpoint, sizeof room.endpoint, "10.78.0.9:7777");
            snprintf(room.game, sizeof room.game, "Zorvan 4");
            snprintf(room.version, sizeof room.version, "1.2.0");
            snprintf(room.name, sizeof room.name, "Friday");
            room.players = 1;
            room.seats = 2;
            char datagram[512];
            int32_t n = vnet_lan_beacon_format_announce(&room, datagram, sizeof datagram);
            vnet_socket sender = vnet_os_socket_create_dgram();
            vnet_sockaddr to = vnet_sockaddr_ipv4(0x7FFFFFFFu, VNET_LAN_BEACON_PORT); // 127.255.255.255
            if (n > 0 && vnet_os_setsockopt_broadcast(sender, 1) == 0) {
                const uint64_t start = vnet_os_monotonic_ms();
                // The announcement is sent again in each round, so a single lost datagram does not
                // decide the test. It ends when both listeners have the room, or after 3 s.
                while (vnet_os_monotonic_ms() - start < 3000 && !(r.listed[0] && r.listed[1])) {
                    vnet_os_sendto(sender, datagram, (size_t)n, &to);
                    for (int i = 0; i < 2; i++) {
                        if (!listeners[i])
                            continue;
                        // Waits up to 50 ms for a datagram before the pump, so the loop does not
                        // spin.
                        vnet_os_poll_recv(listeners[i]->sock, 50);
                        vnet_lan_beacon_listen_pump(listeners[i]);
                        vnet_lan_beacon_room got{};
                        if (!r.listed[i] && vnet_lan_beacon_get(listeners[i], 0, &got) == 1) {
                            r.listed[i] = 1;
                            snprintf(r.endpoint[i], sizeof r.endpoint[i], "%s", got.endpoint);
                        }
                    }
                }
            }
            vnet_os_socket_destroy(&sender);
            for (vnet_lan_beacon *&l : listeners)
                vnet_lan_beacon_close(&l);
            return r;
        },
        20000);
    if (rc == 0)
        GTEST_SKIP() << "no user and network namespace here";
    ASSERT_EQ(rc, 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(a.opened[i], 1) << "listener " << i;
        EXPECT_EQ(a.listed[i], 1) << "listener " << i;
        EXPECT_STREQ(a.endpoint[i], "10.78.0.9:7777") << "listener " << i;
    }
}

// A two-seat LAN room created with an empty bind listens on the default port 7777 of 127.0.0.1.
TEST(NetplayHostNetns, LanCreateFillsAnEmptyBind)
{
    char dir[] = "/tmp/nphost_bind_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_dir = dir;
    struct Answer {
        int32_t rc;
        char bind[64];
        char endpoint[64];
    };
    static Answer a;
    int rc = nphost_in_netns(
        &a,
        [] {
            Answer r{};
            // A value kept for a host that could not be started, so it is not mistaken for a
            // failure of the create call.
            r.rc = -100;
            // With 0 room seats the host takes the two-seat path and not the four-seat room used
            // above.
            const VorelLauncherCNetplayCallbacks *cb = start_host("Ada", 0);
            if (!cb)
                return r;
            // bind is both input and output: it goes in empty and comes back holding the address
            // that was chosen, so it has to be a writable buffer.
            r.rc = cb->create(cb->user, "Friday", r.bind, "", nullptr, 1, 2);
            // Copied before the shutdown, while the room that the endpoint belongs to is still
            // open.
            snprintf(r.endpoint, sizeof r.endpoint, "%s", vorel_netplay_host_resume_endpoint());
            vorel_netplay_host_shutdown();
            return r;
        },
        30000);
    std::string cmd = "rm -rf '" + g_dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_GE(rc, 0);
    if (rc == 0)
        GTEST_SKIP() << "no user and network namespace here";
    EXPECT_EQ(a.rc, 0);
    EXPECT_STREQ(a.bind, "127.0.0.1:7777");
    EXPECT_STREQ(a.endpoint, "127.0.0.1:7777") << "published as it is";
}

} // namespace
