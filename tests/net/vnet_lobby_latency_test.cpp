// Latency measurements with the clock driven by the test: the smoothed server round trip and
// its reports, member round trips through scripted signals (against the test lobby server,
// whose own events are held back), the automatch probe datagram against a UDP socket of the
// test on 127.0.0.1 (format, nonces, short and foreign replies, the 2,000 ms timeout) and the
// queue's pool size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby_test_support.h"

namespace {

using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

using lobby_test::test_clock;
uint64_t &g_now = lobby_test::now_ms;

std::vector<std::string> pending_messages()
{
    const vnet_lobby_client *c = vnet_lobby_state();
    return std::vector<std::string>(c->pending, c->pending + c->pending_count);
}

struct LobbyClockTest : testing::Test {
    void SetUp() override
    {
        vnet_lobby_disconnect();
        g_now = 5000000;
        vnet_os_set_clock_hook(test_clock, nullptr);
        lobby_latency_reset();
        *lobby_server_rtt_state() = lobby_server_rtt{1, 0, -1, -1};
        lobby_automatch_disconnect();
        lobby_automatch_state()->probe_rtt = -1;
    }
    void TearDown() override
    {
        vnet_os_set_clock_hook(nullptr, nullptr);
        vnet_lobby_disconnect();
    }
};

struct LobbyMemberRttTest : lobby_test::LobbyServerFixture {
    void TearDown() override
    {
        vnet_os_set_clock_hook(nullptr, nullptr);
        lobby_test::LobbyServerFixture::TearDown();
    }
    std::string signals_sent()
    {
        return py(records("request"), "[(json.loads(r[\"text\"])[\"type\"], json.loads(r[\"text\"])[\"to_player_id\"], "
                                      "json.loads(r[\"text\"])[\"text\"]) for r in d if r[\"op\"]==\"signal\"]");
    }
};

} // namespace

TEST_F(LobbyClockTest, ServerRoundTripIsSmoothedAndReported)
{
    auto pong = [] { handle_server_json("{\"op\":\"pong\"}", 13); };
    lobby_latency_connected_pump();
    g_now += 100;
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 100);
    lobby_latency_arm();
    lobby_latency_connected_pump();
    g_now += 20;
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 80); // (20 + 300 + 2) / 4
    std::vector<std::string> sent = pending_messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "{\"op\":\"ping\"}");
    EXPECT_EQ(sent[1], "{\"op\":\"automatch_rtt\",\"rtt_ms\":100}");
    EXPECT_EQ(sent[3], "{\"op\":\"automatch_rtt\",\"rtt_ms\":80}");

    // A pong 11 s after its ping, with a pump in between, is ignored: the ping was forgotten.
    lobby_latency_arm();
    lobby_latency_connected_pump();
    g_now += 11000;
    lobby_latency_connected_pump();
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 80);
    // A value within 5 ms of the last report is not reported again.
    lobby_latency_arm();
    lobby_latency_connected_pump();
    g_now += 78;
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 80);
    EXPECT_EQ(pending_messages().size(), 6u);
    // A first sample of 2,500 ms is stored as 2,000; a pong without a ping does nothing.
    *lobby_server_rtt_state() = lobby_server_rtt{1, 0, -1, -1};
    vnet_lobby_state()->pending_count = 0;
    lobby_latency_connected_pump();
    g_now += 2500;
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 2000);
    pong();
    EXPECT_EQ(lobby_server_rtt_state()->rtt, 2000);
    EXPECT_EQ(vnet_lobby_server_rtt_ms(), -1); // not connected
}

TEST_F(LobbyMemberRttTest, EchoesReportsAndEntries)
{
    ASSERT_TRUE(connect_and_register());
    pid = vnet_lobby_player_id();
    hold_server_events();
    g_now = 7000000;
    vnet_os_set_clock_hook(test_clock, nullptr);

    // Guest in seat 1: its ping goes out at once, the echo 40 ms later gives 40 at entry 1,
    // reported as 102 "40"; the host's latency reads this entry.
    ASSERT_TRUE(deliver("{\"op\":\"joined\",\"lobby_id\":\"room-3\",\"host_player_id\":\"p77\",\"slots\":["
                        "{\"slot\":0,\"player_id\":\"p77\"},{\"slot\":1,\"player_id\":\"" +
                        pid + "\"}]}"));
    ASSERT_TRUE(wait_requests("signal", 1));
    g_now += 40;
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":101,\"text\":\"7000000\",\"from_player_id\":\"p77\"}"));
    EXPECT_EQ(vnet_lobby_state()->member_rtt[1], 40);
    EXPECT_EQ(vnet_lobby_member_latency_ms(0), 40);
    EXPECT_EQ(vnet_lobby_member_latency_ms(1), -1); // own slot
    // An echo from the future and a malformed one are ignored.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":101,\"text\":\"9000000\",\"from_player_id\":\"p77\"}"));
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":101,\"text\":\"12x\",\"from_player_id\":\"p77\"}"));
    ASSERT_TRUE(wait_requests("signal", 2));
    EXPECT_EQ(signals_sent(), "[(100, '', '7000000'), (102, '', '40')]");

    // Host: 102 from the guest in seat 1 is stored at entry 1; 60,001 ignored, 60,000 kept;
    // a spectator in slot 66 (base 64) at entry 10; a stranger's report is dropped.
    ASSERT_TRUE(deliver("{\"op\":\"created\",\"lobby_id\":\"room-4\",\"spectator_slot_base\":64,\"slots\":["
                        "{\"slot\":0,\"player_id\":\"" +
                        pid +
                        "\"},{\"slot\":1,\"player_id\":\"p78\"}],"
                        "\"spectators\":[{\"slot\":66,\"player_id\":\"p79\"}]}"));
    struct Report {
        const char *from;
        const char *text;
        int entry;
        int want;
    };
    const Report reports[] = {
        {"p78", "40", 1, 40},  {"p78", "60001", 1, 40},   {"p78", "60000", 1, 60000},
        {"p79", "25", 10, 25}, {"stranger", "30", 2, -1}, {"p78", "-5", 1, 60000},
    };
    for (const Report &r : reports) {
        ASSERT_TRUE(deliver(std::string("{\"op\":\"signal\",\"type\":102,\"text\":\"") + r.text +
                            "\",\"from_player_id\":\"" + r.from + "\"}"));
        EXPECT_EQ(vnet_lobby_state()->member_rtt[r.entry], r.want) << r.from << " " << r.text;
    }
    EXPECT_EQ(vnet_lobby_member_latency_ms(66), 25);
    // The host echoes a ping to the guest that sent it.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":100,\"text\":\"123\",\"from_player_id\":\"p78\"}"));
    ASSERT_TRUE(wait_requests("signal", 3));
    EXPECT_EQ(
        py(records("request"), "[json.loads(r[\"text\"]) for r in d if r[\"op\"]==\"signal\"][-1][\"to_player_id\"]"),
        "p78");
    EXPECT_EQ(records("violation"), "[]");
}

TEST_F(LobbyClockTest, AutomatchProbeDatagramRepliesAndTimeout)
{
    vnet_socket echo = vnet_os_socket_create_dgram();
    vnet_sockaddr local = vnet_sockaddr_ipv4(0x7F000001u, 0);
    ASSERT_EQ(vnet_os_bind(echo, &local), 0);
    vnet_os_local_sockaddr(echo, &local);
    int port = vnet_sockaddr_port(&local);
    std::string probe = "{\"endpoint\":\"127.0.0.1:" + std::to_string(port) + "\",\"magic\":4000000000,\"type\":0}";
    automatch_ingest_probe(lj_text(probe.c_str()));
    lobby_automatch &am = *lobby_automatch_state();
    EXPECT_EQ(am.probe_magic, 4000000000u);

    auto receive = [&](uint8_t *d, vnet_sockaddr *from) {
        EXPECT_EQ(vnet_os_poll_recv(echo, 2000), 1);
        int wb = 0;
        return vnet_os_recvfrom(echo, d, 64, from, &wb);
    };
    automatch_probe_send();
    uint8_t d[64];
    vnet_sockaddr from{};
    ASSERT_EQ(receive(d, &from), 14);
    EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24, 4000000000u);
    EXPECT_EQ(d[4] | d[5] << 8, 200); // type 0 from the server means 200
    uint32_t nonce1 = d[6] | d[7] << 8 | d[8] << 16 | (uint32_t)d[9] << 24;
    EXPECT_EQ(d[10] | d[11] | d[12] | d[13], 0);
    // A 9-byte reply and one with another nonce are skipped; the right one gives the round trip.
    uint8_t wrong[14];
    memcpy(wrong, d, 14);
    wrong[6] ^= 0xFF;
    vnet_os_sendto(echo, d, 9, &from);
    vnet_os_sendto(echo, wrong, 14, &from);
    usleep(20000);
    g_now += 30;
    vnet_lobby_pump();
    EXPECT_EQ(am.probe_rtt, -1);
    EXPECT_NE(am.probe_sent_ms, 0u);
    vnet_os_sendto(echo, d, 10, &from); // 10 bytes carrying the nonce are enough
    usleep(20000);
    testing::internal::CaptureStderr();
    vnet_lobby_pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(am.probe_rtt, 30);
    EXPECT_NE(err.find("vnet_lobby: automatch probe 127.0.0.1:" + std::to_string(port) + " rtt=30 ms\n"),
              std::string::npos);

    // No echo: still waiting at 2,000 ms, timed out after.
    am.probe_rtt = -1;
    automatch_probe_send();
    ASSERT_EQ(receive(d, &from), 14);
    uint32_t nonce2 = d[6] | d[7] << 8 | d[8] << 16 | (uint32_t)d[9] << 24;
    EXPECT_NE(nonce1, nonce2);
    automatch_probe_send(); // one outstanding: nothing more goes out
    EXPECT_EQ(vnet_os_poll_recv(echo, 50), 0);
    g_now += 2000;
    testing::internal::CaptureStderr();
    vnet_lobby_pump();
    EXPECT_NE(am.probe_sent_ms, 0u);
    g_now += 1;
    vnet_lobby_pump();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(am.probe_sent_ms, 0u);
    EXPECT_EQ(am.probe_rtt, -1);
    EXPECT_NE(err.find("vnet_lobby: automatch probe timed out (127.0.0.1:" + std::to_string(port) +
                       ") -- queueing without a latency estimate\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("timed out", err.find("timed out") + 1), std::string::npos);

    // An endpoint without ":" leaves the target as it was; without a target nothing is sent.
    automatch_ingest_probe(lj_text("{\"endpoint\":\"nocolon\"}"));
    EXPECT_EQ(am.probe_port, port);
    // So does a port out of range or not a number (no cut to 16 bits).
    for (const char *bad : {"{\"endpoint\":\"10.0.0.1:70000\"}", "{\"endpoint\":\"10.0.0.1:0\"}",
                            "{\"endpoint\":\"10.0.0.1:-5\"}", "{\"endpoint\":\"10.0.0.1:80x\"}"}) {
        automatch_ingest_probe(lj_text(bad));
        EXPECT_EQ(am.probe_port, port) << bad;
        EXPECT_STREQ(am.probe_host, "127.0.0.1") << bad;
    }
    am.probe_host[0] = '\0';
    automatch_probe_send();
    EXPECT_EQ(am.probe_sent_ms, 0u);
    vnet_os_socket_destroy(&echo);
}

TEST_F(LobbyClockTest, QueuePoolFromTitles)
{
    struct Case {
        const char *message;
        int before, want;
    };
    const Case cases[] = {
        {"{\"op\":\"automatch_queued\",\"titles\":[]}", 5, 0},
        {"{\"op\":\"automatch_queued\"}", 5, 5},
        {"{\"op\":\"automatch_queued\",\"titles\":[{\"ruleset_id\":\"duel\",\"pool\":3},{\"pool\":9}]}", 0, 3},
        {"{\"op\":\"automatch_queued\",\"titles\":[{\"ruleset_id\":\"duel\"}]}", 4, 0},
    };
    for (const Case &c : cases) {
        lobby_automatch_state()->pool = c.before;
        handle_server_json(c.message, strlen(c.message));
        EXPECT_EQ(vnet_lobby_automatch_pool(), c.want) << c.message;
        EXPECT_EQ(vnet_lobby_automatch_state(), 1);
    }
    // A room list never arms a room probe here: the list latency is the server's estimate.
    lobby_latency_arm();
    const char *list =
        "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"r1\",\"game_version\":\"dev\",\"host_rtt_ms\":30}]}";
    handle_server_json(list, strlen(list));
    int probed = 7;
    EXPECT_EQ(vnet_lobby_list_latency_ms(0, &probed), -1); // not connected
    EXPECT_EQ(probed, 0);
}
