// The lobby client against servers that stall: a connect that is never answered, a server
// that accepts and says nothing, one that trickles its 101 a byte at a time, one that goes
// quiet after the welcome (tests/support/netpeers/stall_server.py), and the test lobby server
// answering the idle ping. The deadlines run on a clock the test drives, so no test waits
// them out; every server is stopped by its test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/lobby/vnet_lobby_internal.h"
#include "lobby_test_support.h"
#include "support/netpeer_process.h"

using lobby_test::LobbyServerFixture;
using lobby_test::pump_until;
using lobby_test::py;

namespace {

// Pumps `rounds` times with 5 ms of real time between (bytes in flight arrive).
void pump_for(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        vnet_lobby_pump();
        usleep(5000);
    }
}

struct StallFixture : testing::Test {
    netpeer_process server;
    void SetUp() override
    {
        vnet_lobby_disconnect();
        lobby_test::now_ms = 1000000;
        vnet_os_set_clock_hook(lobby_test::test_clock, nullptr);
    }
    void TearDown() override
    {
        vnet_lobby_disconnect();
        vnet_os_set_clock_hook(nullptr, nullptr);
        netpeer_stop(&server);
    }
    bool start(const char *mode, const char *interval = "1")
    {
        std::string error;
        bool ok = netpeer_start(&server, "stall_server.py", {"--mode", mode, "--interval", interval}, 10000, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.port) + "/lobby"; }
    // Moves the test clock on by ms and pumps once; the log lines of that pump.
    std::string advance(uint64_t ms)
    {
        lobby_test::now_ms += ms;
        testing::internal::CaptureStderr();
        vnet_lobby_pump();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(StallFixture, SilentServerMeetsTheUpgradeDeadline)
{
    ASSERT_TRUE(start("silent"));
    ASSERT_EQ(vnet_lobby_connect(url().c_str()), 0);
    pump_for(40);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    EXPECT_EQ(advance(VNET_LOBBY_UPGRADE_TIMEOUT_MS - 1000), "");
    EXPECT_EQ(vnet_lobby_connected(), 1) << "still inside the deadline";
    std::string err = advance(1000);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_NE(err.find("vnet_lobby: no websocket upgrade reply within 10000 ms; disconnecting"), std::string::npos)
        << err;
}

TEST_F(StallFixture, TrickledUpgradeReplyMeetsTheSameDeadline)
{
    ASSERT_TRUE(start("trickle_upgrade", "0.05"));
    ASSERT_EQ(vnet_lobby_connect(url().c_str()), 0);
    pump_for(60); // some bytes of the head arrive, never the whole of it
    EXPECT_GT(vnet_lobby_state()->reply_len, 0u);
    EXPECT_EQ(vnet_lobby_state()->handshake_done, 0);
    std::string err = advance(VNET_LOBBY_UPGRADE_TIMEOUT_MS);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_NE(err.find("no websocket upgrade reply within"), std::string::npos) << err;
}

TEST_F(StallFixture, A101WithoutAWelcomeMeetsTheWelcomeDeadline)
{
    ASSERT_TRUE(start("trickle_upgrade", "0"));
    ASSERT_EQ(vnet_lobby_connect(url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_state()->handshake_done == 1; }));
    EXPECT_EQ(advance(VNET_LOBBY_WELCOME_TIMEOUT_MS - 1), "");
    EXPECT_EQ(vnet_lobby_connected(), 1);
    std::string err = advance(1);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_NE(err.find("vnet_lobby: the server sent no welcome within 10000 ms; disconnecting"), std::string::npos)
        << err;
}

TEST_F(StallFixture, SilenceAfterTheWelcomeIsPingedThenDropped)
{
    ASSERT_TRUE(start("welcome_silent"));
    ASSERT_EQ(vnet_lobby_connect(url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() == 1; }));
    pump_for(20);
    advance(VNET_LOBBY_IDLE_PING_MS);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    EXPECT_NE(vnet_lobby_state()->idle_ping_ms, 0u) << "a ping frame went out";
    pump_for(20);
    std::string err = advance(VNET_LOBBY_IDLE_TIMEOUT_MS);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_NE(err.find("left a ping unanswered; disconnecting"), std::string::npos) << err;
}

TEST_F(StallFixture, TheConnectDoesNotBlockTheCaller)
{
    // A listener whose accept queue is full drops the next SYN: that connect stays pending.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(c, F_SETFL, O_NONBLOCK);
        (void)!connect(c, (sockaddr *)&a, sizeof a);
        fillers.push_back(c);
        usleep(20000);
    }
    std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    // The call returns with the connect under way (no wait on this clock or any other).
    EXPECT_EQ(vnet_lobby_connect(url.c_str()), 0);
    EXPECT_EQ(vnet_lobby_state()->tcp_pending, 1);
    EXPECT_EQ(advance(VNET_LOBBY_CONNECT_TIMEOUT_MS - 1), "");
    EXPECT_EQ(vnet_lobby_connected(), 1);
    std::string err = advance(1);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_NE(err.find("vnet_lobby: connecting to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                       " timed out after 5000 ms; disconnecting"),
              std::string::npos)
        << err;
    for (int c : fillers)
        close(c);
    close(fd);
}

TEST_F(LobbyServerFixture, AQuietLobbyAnswersTheIdlePingAndStays)
{
    ASSERT_TRUE(connect_and_register());
    pump_until([] { return false; }, 50);
    lobby_test::now_ms = 5000000;
    vnet_os_set_clock_hook(lobby_test::test_clock, nullptr);
    vnet_lobby_state()->heard_ms = vnet_lobby_state()->handshake_ms = lobby_test::now_ms;
    lobby_test::now_ms += VNET_LOBBY_IDLE_PING_MS;
    vnet_lobby_pump();
    EXPECT_NE(vnet_lobby_state()->idle_ping_ms, 0u);
    // The server's pong counts as life: the ping is settled, the connection stays.
    bool answered = pump_until([] { return vnet_lobby_state()->idle_ping_ms == 0; });
    lobby_test::now_ms += VNET_LOBBY_IDLE_TIMEOUT_MS;
    vnet_lobby_pump();
    vnet_os_set_clock_hook(nullptr, nullptr);
    EXPECT_TRUE(answered);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    EXPECT_EQ(py(records("ping"), "len(d)"), "1");
}

} // namespace
