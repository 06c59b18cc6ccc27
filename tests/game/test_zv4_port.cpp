// The control-port command "zv4_state" served on a loopback port with a real client: the view
// rule and the report.
#include <string>

#include "diagnostics/test_line_server_client.h"
#include "support/tcp_ask.h"
#include "game/zv4_coop.h"
#include "host/window/rez_tcp.h"
#include "runtime/rez_width.h"
#include "zv4_support.h"

namespace {

// Runs the control-port server and one real client in the same process and compares whole JSON
// replies as text. Commands are registered before the server starts; port 0 is passed in and the
// client connects to the port that rez_tcp_port() then reports. View, co-op and video state live
// outside the fixture object, so TearDown puts them back for the next test.
class Zv4Port : public ::testing::Test {
protected:
    linetest::Client client;

    void SetUp() override
    {
        rez_host_extras()->register_commands(nullptr, rez_tcp_registrar());
        ASSERT_EQ(rez_tcp_start(0), 1);
        ASSERT_TRUE(client.connect((uint16_t)rez_tcp_port()));
    }
    void TearDown() override
    {
        rez_tcp_stop();
        zv4_host_view_set(0);
        zv4_coop_set(0, 0);
        rez_video_reset_for_tests();
    }
    std::string ask(const std::string &request) { return tcptest::ask(client, request); }
    static std::string coop_member()
    {
        char text[1024];
        zv4_coop_json(text, sizeof text);
        return text;
    }
};

const char *const k_view_error =
    "{\"id\":%d,\"ok\":false,\"err\":\"view needs active co-op and shared|split|player1|player2\"}";

std::string view_error(int id)
{
    char text[160];
    std::snprintf(text, sizeof text, k_view_error, id);
    return text;
}

TEST_F(Zv4Port, ViewNeedsCoopAndAKnownName)
{
    zv4_coop_set(0, 0);
    // With co-op off even the valid word "split" is refused, while the plain query below still
    // succeeds and reports view 0.
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":1,\"view\":\"split\"}"), view_error(1));
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"view\":0," + coop_member() + "}");
    zv4_coop_set(1, 0);
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":3,\"view\":\"player3\"}"), view_error(3));
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":4,\"view\":\"p1\"}"), view_error(4));
    EXPECT_EQ(zv4_coop_view_mode(), 0);
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":5,\"view\":\"player2\"}"),
              "{\"id\":5,\"ok\":true,\"view\":3," + coop_member() + "}");
    EXPECT_EQ(zv4_host_view_preference(), 3);
    // Each view word switches the view and its presented width; a 40-character word or a number
    // changes nothing.
    const struct {
        const char *word;
        int view, width;
    } cases[] = {{"split", 1, 512}, {"player1", 2, 256}, {"shared", 0, 256}, {"split", 1, 512}};
    int id = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // The reply is held in a variable so that the request has finished before coop_member()
        // reads the state; the arguments of one comparison have no fixed order.
        const std::string reply =
            ask("{\"cmd\":\"zv4_state\",\"id\":" + std::to_string(id) + ",\"view\":\"" + c.word + "\"}");
        EXPECT_EQ(reply, "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"view\":" + std::to_string(c.view) + "," +
                             coop_member() + "}");
        EXPECT_EQ(rez_video_width(), c.width);
        id++;
    }
    // The loop ended on "split", so view 1 and width 512 below show that both refusals kept the
    // state. Had it ended on "shared", a wrongful reset to view 0 would go unnoticed.
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":20,\"view\":\"" + std::string(40, 's') + "\"}"), view_error(20));
    EXPECT_EQ(ask("{\"cmd\":\"zv4_state\",\"id\":21,\"view\":1}"), view_error(21));
    EXPECT_EQ(zv4_coop_view_mode(), 1);
    EXPECT_EQ(rez_video_width(), 512);
    zv4_coop_set(0, 0);
    EXPECT_EQ(rez_video_width(), 256);
}

} // namespace
