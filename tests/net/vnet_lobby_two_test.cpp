// Two lobby clients in two processes through the test lobby server: this process hosts, the
// peer program (tests/net/lobby_peer) is the guest. A room's life (seats, swaps, filtered
// chat, member round trips, ready, start and every launch transport) and automatch (queue,
// probe echo, pairing, accepting, the server's room). Every wait is bounded; the peer is
// stopped by the test (and dies with it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>

#include "lobby_test_support.h"

namespace {

using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

// The guest process: commands on its standard input, one answer line each.
struct LobbyPeer {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffer;
    bool start()
    {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            return false;
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[1]);
            close(from[0]);
            execl(VNET_LOBBY_PEER, VNET_LOBBY_PEER, (char *)nullptr);
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
        return pid > 0;
    }
    // Sends a command and waits (pumping this process's client) for its answer line.
    std::string ask(const std::string &line, int timeout_ms = 15000)
    {
        std::string l = line + "\n";
        if (write(in, l.data(), l.size()) != (ssize_t)l.size())
            return "ERR write";
        for (int waited = 0; waited < timeout_ms; waited += 2) {
            size_t eol = buffer.find('\n');
            if (eol != std::string::npos) {
                std::string answer = buffer.substr(0, eol);
                buffer.erase(0, eol + 1);
                return answer;
            }
            vnet_lobby_pump();
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 2) == 1) {
                char chunk[4096];
                ssize_t n = read(out, chunk, sizeof chunk);
                if (n <= 0)
                    return "ERR closed";
                buffer.append(chunk, (size_t)n);
            }
        }
        return "ERR timeout";
    }
    std::map<std::string, std::string> state()
    {
        std::map<std::string, std::string> kv;
        std::istringstream s(ask("state"));
        std::string word;
        while (s >> word)
            if (word.find('=') != std::string::npos)
                kv[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        return kv;
    }
    void stop()
    {
        if (pid <= 0)
            return;
        if (write(in, "quit\n", 5) < 0) {
        }
        close(in);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        close(out);
    }
    ~LobbyPeer() { stop(); }
};

struct LobbyTwoTest : lobby_test::LobbyServerFixture {
    LobbyPeer guest;
    void SetUp() override
    {
        lobby_test::LobbyServerFixture::SetUp();
        ASSERT_TRUE(guest.start());
        vnet_lobby_set_display_name("Host");
    }
    void TearDown() override
    {
        guest.stop();
        lobby_test::LobbyServerFixture::TearDown();
    }
    bool ok(const std::string &line) { return guest.ask(line).rfind("OK", 0) == 0; }
};

int member_slot_of(const std::string &player_id) { return lobby_member_slot(player_id.c_str()); }

} // namespace

TEST_F(LobbyTwoTest, RoomLifeAndEveryLaunchTransport)
{
    ASSERT_TRUE(connect_and_register());
    ASSERT_TRUE(ok("name Guest"));
    ASSERT_TRUE(ok("connect " + url()));
    std::string guest_id = guest.state()["id"];
    ASSERT_FALSE(guest_id.empty());

    vnet_match_caps caps{};
    lobby_caps_clear(&caps);
    caps.valid = 1;
    caps.input_delay = 3;
    ASSERT_EQ(vnet_lobby_create("Two", "Zorvan 4", "1.0", nullptr, "0.0.0.0:7777", &caps, 4), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_is_host() == 1; }));
    std::string room = vnet_lobby_join_info().lobby_id;
    ASSERT_TRUE(ok("join " + room + " 0.0.0.0:7790"));
    ASSERT_TRUE(ok("wait in_room 1"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_member_count() == 2; }));

    // Match settings published by the host reach the guest's record through lobby_update.
    caps.input_delay = 5;
    ASSERT_EQ(vnet_lobby_set_match_caps(&caps), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_match_caps().input_delay == 5; }));

    // Seat move, then a swap asked by the guest and accepted by the host.
    ASSERT_TRUE(ok("seat_move 3"));
    ASSERT_TRUE(pump_until([&] { return member_slot_of(guest_id) == 3; }));
    ASSERT_TRUE(ok("swap_request 0"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_seat_swap_incoming(nullptr, 0, nullptr) == 1; }));
    char asker[64];
    int from_slot = -2;
    vnet_lobby_seat_swap_incoming(asker, sizeof asker, &from_slot);
    EXPECT_STREQ(asker, "Guest");
    EXPECT_EQ(from_slot, 3);
    ASSERT_EQ(vnet_lobby_seat_swap_respond(1), 0);
    ASSERT_TRUE(ok("wait swap_own 2"));
    ASSERT_TRUE(pump_until([&] { return member_slot_of(guest_id) == 0; }));
    EXPECT_EQ(vnet_lobby_join_info().local_slot, 3);
    EXPECT_EQ(guest.state()["local_slot"], "0");

    // Chat through the word filter, on both sides.
    ASSERT_TRUE(ok("chat well fuck that"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_chat_count() > 0; }));
    vnet_lobby_chat_line line;
    vnet_lobby_chat_get(vnet_lobby_chat_count() - 1, &line);
    EXPECT_STREQ(line.text, "well **** that");
    EXPECT_EQ(line.is_self, 0);
    EXPECT_EQ(guest.state()["last_chat"], "well_****_that");

    // Member round trips: the guest's pings (100), the host's echoes (101) and the guest's
    // reports (102) give both sides a value.
    for (int i = 0; i < 60 && guest.state()["host_rtt"] == "-1"; ++i)
        ASSERT_TRUE(ok("pump 100"));
    EXPECT_GE(atoi(guest.state()["host_rtt"].c_str()), 0);
    ASSERT_TRUE(pump_until([&] { return vnet_lobby_member_latency_ms(member_slot_of(guest_id)) >= 0; }, 3000));
    EXPECT_LE(vnet_lobby_member_latency_ms(member_slot_of(guest_id)), 60000);

    // Ready on both sides (announced on entering); the guest loses its game image and the
    // start is refused, gets it back and it goes; then a launch in each transport.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_all_ready() == 1; }));
    ASSERT_TRUE(ok("blocked 1"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_match_blocked_by_unready(nullptr, 0) == 1; }));
    EXPECT_EQ(vnet_lobby_request_start(nullptr), -1);
    EXPECT_STREQ(vnet_lobby_join_info().last_error, "peer_not_ready");
    ASSERT_TRUE(ok("blocked 0"));
    ASSERT_TRUE(
        pump_until([] { return vnet_lobby_all_ready() == 1 && vnet_lobby_match_blocked_by_unready(nullptr, 0) == 0; }));
    struct Variant {
        const char *force; // control API "launch" value
        const char *host_bind, *host_peer, *guest_bind, *guest_peer, *error;
    };
    const std::string relay = "127.0.0.1:" + std::to_string(netpeer_field(&server, "relay_port"));
    const Variant variants[] = {
        {"null", "0.0.0.0:7777", "127.0.0.1:7790", "0.0.0.0:7790", "127.0.0.1:7777", ""},
        {"{\"transport\":\"relay\"}", "0.0.0.0:0", relay.c_str(), "0.0.0.0:0", relay.c_str(), ""},
        {"{\"transport\":\"host\"}", "0.0.0.0:7777", "", "0.0.0.0:7790", "127.0.0.1:7777", ""},
        {"{\"transport\":\"ice\",\"relay_via\":\"ice\"}", "", "", "", "", "ice_not_connected"},
        {"{\"transport\":\"ice\"}", "0.0.0.0:7777", "127.0.0.1:7790", "0.0.0.0:7790", "127.0.0.1:7777", ""},
    };
    int launches = 0;
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.force);
        mode(std::string("{\"launch\":") + v.force + "}");
        vnet_lobby_clear_last_error();
        ASSERT_TRUE(ok("clear_launch"));
        ASSERT_EQ(vnet_lobby_request_start(nullptr), 0) << vnet_lobby_join_info().last_error;
        ++launches;
        ASSERT_TRUE(wait_requests("start", launches));
        vnet_lobby_join_record host{};
        if (v.error[0]) {
            ASSERT_TRUE(pump_until([&] { return strcmp(vnet_lobby_join_info().last_error, v.error) == 0; }));
            EXPECT_EQ(vnet_lobby_try_fill_launch(&host), 0);
            EXPECT_TRUE(ok(std::string("wait error ") + v.error));
            EXPECT_EQ(guest.state()["filled"], "0");
            continue;
        }
        ASSERT_TRUE(pump_until([&] { return vnet_lobby_try_fill_launch(&host) == 1; }));
        EXPECT_STREQ(host.bind_endpoint, v.host_bind);
        EXPECT_STREQ(host.peer_endpoint, v.host_peer);
        ASSERT_TRUE(ok("wait filled 1"));
        std::map<std::string, std::string> g = guest.state();
        EXPECT_EQ(g["bind"], v.guest_bind);
        EXPECT_EQ(g["peer"], v.guest_peer);
        vnet_lobby_clear_launch_pending();
    }
    EXPECT_EQ(records("violation"), "[]");
    // The server's TURN password reached the records of neither side's log (checked by the
    // log-scan of the whole run); here: it is held, and the request count is sane.
    EXPECT_EQ(vnet_lobby_turn_credentials().valid, 1);
}

TEST_F(LobbyTwoTest, AutomatchPairsProbesAndLandsInTheServersRoom)
{
    const std::string fp(64, 'b');
    vnet_lobby_set_disc_fp(fp.c_str());
    ASSERT_TRUE(connect_and_register());
    ASSERT_TRUE(ok("fp " + fp));
    ASSERT_TRUE(ok("connect " + url()));

    // The guest learns the rulesets (and the probe point, measured at once) first.
    ASSERT_TRUE(ok("am_rulesets"));
    ASSERT_TRUE(ok("pump 300"));
    EXPECT_NE(guest.state()["probe_rtt"], "-1");

    // This side queues without knowing the probe point: the queued answer names it, the echo
    // gives the round trip, and it goes to the server once.
    ASSERT_EQ(vnet_lobby_automatch_queue("duel", 0, "a;;b\nc"), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_automatch_state() == 1; }));
    ASSERT_TRUE(
        pump_until([] { return lobby_automatch_state()->probe_rtt >= 0 && lobby_automatch_state()->rtt_sent; }));
    ASSERT_TRUE(ok("am_queue duel"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_automatch_state() == 2; }));
    ASSERT_TRUE(ok("wait am_state 2"));
    vnet_automatch_found offer;
    ASSERT_EQ(vnet_lobby_automatch_found_get(&offer), 1);
    EXPECT_STREQ(offer.ruleset_id, "duel");
    EXPECT_GE(offer.accept_secs, 14);
    EXPECT_LE(offer.accept_secs, 15);
    ASSERT_EQ(vnet_lobby_automatch_accept(1), 0);
    EXPECT_EQ(vnet_lobby_automatch_state(), 3);
    ASSERT_TRUE(ok("am_accept 1"));
    ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() == 1; }));
    ASSERT_TRUE(ok("wait in_room 1"));
    EXPECT_EQ(vnet_lobby_is_host(), 1);
    EXPECT_EQ(guest.state()["am_room"], "1");
    EXPECT_EQ(guest.state()["am_state"], "0");

    std::string recs = records("request");
    std::string me = vnet_lobby_player_id();
    // After the queue request, exactly one automatch_rtt from this side, with the probe's value.
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"rtt_ms\"] for r in d[[i for i,r in enumerate(d) if "
                       "r[\"op\"]==\"automatch_queue\" and r[\"player_id\"]==\"" +
                           me + "\"][0]:] if r[\"op\"]==\"automatch_rtt\" and r[\"player_id\"]==\"" + me + "\"]"),
              "[" + std::to_string(lobby_automatch_state()->probe_rtt) + "]");
    EXPECT_EQ(
        py(recs, "[json.loads(r[\"text\"]) for r in d if r[\"op\"]==\"automatch_queue\" and r[\"player_id\"]==\"" + me +
                     "\"][0][\"mod_exempt\"]"),
        "['a', 'b', 'c']");
    EXPECT_EQ(py(recs, "\"rtt_ms\" in [json.loads(r[\"text\"]) for r in d if r[\"op\"]==\"automatch_queue\" and "
                       "r[\"player_id\"]!=\"" +
                           me + "\"][0]"),
              "True");
    EXPECT_GE(atoi(py(records("probe"), "len(d)").c_str()), 2);
    EXPECT_EQ(records("violation"), "[]");
}
