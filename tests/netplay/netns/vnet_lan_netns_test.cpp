// LAN beacons across a real link: the namespace fixture's lan1 and lan2 (10.78.0.1 and
// 10.78.0.2, joined by a veth) each run a publisher and a listener on port 48777, and each side
// must list the other's room. The broadcasts never leave the two namespaces, which vanish with
// the fixture; skipped where namespaces cannot be made.
#include "netplay/lan/vnet_lan_beacon.h"

#include "net/link/vnet_platform.h"
#include "support/netpeer_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct SideResult {
    int32_t found;             // 1 when the other side's room was listed
    int32_t sent;              // announces this side sent
    vnet_lan_beacon_room room; // the other side's room as listed
};

// In a forked child inside the namespace: publishes its own room and listens until the other's
// room was listed and two more announces went out (so the other side hears it too), at most
// 10 s.
[[noreturn]] void run_side(const std::string &ns, const char *self, const char *other, int out_fd)
{
    SideResult res{};
    if (!netpeer_enter_netns(ns))
        _exit(3);
    // The namespace has only its link route; the limited broadcast needs a default route,
    // which here leads onto the veth and nowhere else.
    if (system("PATH=/usr/sbin:/sbin:/usr/bin:/bin ip route replace default dev lan0") != 0)
        _exit(4);
    vnet_lan_beacon *listener = nullptr, *publisher = nullptr;
    if (vnet_lan_beacon_listen_open(&listener, 0) != 0 || vnet_lan_beacon_publish_open(&publisher, 0) != 0)
        _exit(5);
    vnet_lan_beacon_room mine{};
    snprintf(mine.id, sizeof mine.id, "lan:%s:7777", self);
    snprintf(mine.endpoint, sizeof mine.endpoint, "%s:7777", self);
    snprintf(mine.game, sizeof mine.game, "Zorvan 4");
    snprintf(mine.version, sizeof mine.version, "1.2.0");
    snprintf(mine.name, sizeof mine.name, "Room of %s\nsecond line", self);
    mine.players = 1;
    mine.seats = 2;
    if (vnet_lan_beacon_publish_set_room(publisher, &mine) != 0)
        _exit(6);
    char other_id[40];
    snprintf(other_id, sizeof other_id, "lan:%s:7777", other);
    const uint64_t start = vnet_os_monotonic_ms();
    uint64_t found_at = 0;
    uint64_t last_send = 0;
    while (vnet_os_monotonic_ms() - start < 10000) {
        const uint64_t due = publisher->next_send_ms;
        if (vnet_lan_beacon_publish_tick(publisher) == 0 && publisher->next_send_ms != due) {
            res.sent++;
            last_send = vnet_os_monotonic_ms();
        }
        vnet_lan_beacon_listen_pump(listener);
        char endpoint[64];
        if (!res.found && vnet_lan_beacon_lookup(listener, other_id, endpoint, sizeof endpoint)) {
            for (int n = 0; n < vnet_lan_beacon_count(listener); n++) {
                vnet_lan_beacon_room r{};
                if (vnet_lan_beacon_get(listener, n, &r) && strcmp(r.id, other_id) == 0)
                    res.room = r;
            }
            res.found = 1;
            found_at = vnet_os_monotonic_ms();
        }
        if (res.found && last_send > found_at + 1000)
            break;
        vnet_os_sleep_micros(20000);
    }
    vnet_lan_beacon_close(&publisher);
    vnet_lan_beacon_close(&listener);
    (void)!write(out_fd, &res, sizeof res);
    _exit(0);
}

TEST(LanBeaconNetns, EachSideListsTheOthersRoom)
{
    netpeer_process fx;
    std::string error;
    if (!netpeer_start(&fx, "netns_fixture.py", {}, 20000, &error)) {
        if (error.find("UNAVAILABLE") != std::string::npos)
            GTEST_SKIP() << error;
        FAIL() << error;
    }
    const char *addr[2] = {"10.78.0.1", "10.78.0.2"};
    const std::string ns[2] = {fx.fields["lan1"], fx.fields["lan2"]};
    int fds[2][2];
    pid_t kids[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(pipe(fds[i]), 0);
        kids[i] = fork();
        ASSERT_GE(kids[i], 0);
        if (kids[i] == 0) {
            close(fds[i][0]);
            run_side(ns[i], addr[i], addr[1 - i], fds[i][1]);
        }
        close(fds[i][1]);
    }
    SideResult res[2]{};
    int status[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        ssize_t got = read(fds[i][0], &res[i], sizeof res[i]);
        close(fds[i][0]);
        waitpid(kids[i], &status[i], 0);
        EXPECT_EQ(got, (ssize_t)sizeof res[i]) << "side " << i << " exit status " << WEXITSTATUS(status[i]);
    }
    netpeer_stop(&fx);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(addr[i]);
        EXPECT_EQ(res[i].found, 1);
        EXPECT_GE(res[i].sent, 2);
        char endpoint[64];
        snprintf(endpoint, sizeof endpoint, "%s:7777", addr[1 - i]);
        EXPECT_STREQ(res[i].room.endpoint, endpoint);
        EXPECT_STREQ(res[i].room.game, "Zorvan 4");
        EXPECT_EQ(res[i].room.seats, 2);
        char name[64];
        snprintf(name, sizeof name, "Room of %s second line", addr[1 - i]);
        EXPECT_STREQ(res[i].room.name, name) << "the line break travels as a space";
    }
}

} // namespace
