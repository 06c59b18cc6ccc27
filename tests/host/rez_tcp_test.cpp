#include "host/window/rez_tcp.h"

#include "diagnostics/test_line_server_client.h"
#include "runtime/rez_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using linetest::Client;

std::vector<std::string> s_seen; // "id|line" of every echo call

void echo_command(int32_t id, const char *line)
{
    s_seen.push_back(std::to_string(id) + "|" + line);
    rez_tcp_ok(id, "\"echo\":true");
}

int32_t s_later_id = -1;
uint64_t s_later_client = 0;
void later_command(int32_t id, const char *)
{
    s_later_id = id;
    s_later_client = rez_tcp_client();
}

void flood_command(int32_t id, const char *)
{
    // About 16 MiB of replies: far more than a socket buffer holds.
    std::string fields = "\"pad\":\"" + std::string(60000, 'x') + "\"";
    for (int i = 0; i < 280; i++)
        rez_tcp_ok(id, fields.c_str());
}

void fmt_command(int32_t id, const char *) { rez_tcp_reply_fmt("{\"id\":%d,\"value\":%d}", (int)id, 42); }

// The table these tests see: exactly their own commands, whatever other tests registered
// before (registrations outlive a stop).
void register_commands()
{
    ASSERT_EQ(rez_tcp_forget_commands(), 1);
    rez_tcp_register("echo", "repeat the request", echo_command);
    rez_tcp_register("later", "answer on the next frame", later_command);
    rez_tcp_register("flood", "send a lot", flood_command);
    rez_tcp_register("fmt", "formatted reply", fmt_command);
}

class ControlPort : public ::testing::Test {
protected:
    Client client;
    void SetUp() override
    {
        register_commands();
        s_seen.clear();
        ASSERT_EQ(rez_tcp_start(0), 1);
        ASSERT_NE(rez_tcp_port(), 0);
        ASSERT_TRUE(client.connect((uint16_t)rez_tcp_port()));
    }
    void TearDown() override
    {
        rez_tcp_stop();
        EXPECT_EQ(rez_tcp_port(), 0);
        EXPECT_EQ(rez_tcp_forget_commands(), 1);
    }
    // Polls the port and reads until the client holds n lines (bounded).
    bool pump_lines(size_t n)
    {
        return pump([&] { return client.lines().size() >= n; });
    }
    template <typename Done>
    bool pump(Done done)
    {
        for (int i = 0; i < 3000; i++) {
            rez_tcp_poll();
            client.drain();
            if (done())
                return true;
            pl_socket_wait(client.socket(), 1, 0, 2);
        }
        return false;
    }
    // A few more rounds so that anything still to come would arrive.
    void settle()
    {
        for (int i = 0; i < 50; i++) {
            rez_tcp_poll();
            client.drain();
            pl_socket_wait(client.socket(), 1, 0, 1);
        }
    }
};

} // namespace

// A game's command reaches the port through the registrar its extras are handed: it is served,
// listed by help, and its success and error replies go out as the port's own would.
void game_command(int32_t id, const char *line)
{
    const rez_command_registrar *port = rez_tcp_registrar();
    if (std::string(line).find("\"fail\"") != std::string::npos)
        port->err(id, "refused by the game");
    else
        port->ok(id, "\"game\":1");
}

TEST_F(ControlPort, RegistrarServesAGameCommand)
{
    const rez_command_registrar *port = rez_tcp_registrar();
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->add && port->ok && port->err);
    EXPECT_EQ(rez_tcp_registrar(), port);
    port->add("game_cmd", "a game's command", game_command);
    ASSERT_TRUE(client.send("{\"cmd\":\"game_cmd\",\"id\":3}\n{\"cmd\":\"game_cmd\",\"id\":4,\"fail\":1}\n"
                            "{\"cmd\":\"help\",\"id\":5}\n"));
    ASSERT_TRUE(pump_lines(3));
    EXPECT_EQ(client.lines()[0], "{\"id\":3,\"ok\":true,\"game\":1}");
    EXPECT_EQ(client.lines()[1], "{\"id\":4,\"ok\":false,\"err\":\"refused by the game\"}");
    EXPECT_NE(client.lines()[2].find("{\"name\":\"game_cmd\",\"summary\":\"a game's command\"}"), std::string::npos)
        << client.lines()[2];
}

TEST_F(ControlPort, HelpAsBareWordAndAsJson)
{
    ASSERT_TRUE(client.send("help\n{\"cmd\":\"help\",\"id\":9}\n"));
    ASSERT_TRUE(pump_lines(2));
    std::string first = client.lines()[0];
    EXPECT_EQ(
        first.rfind("{\"id\":0,\"ok\":true,\"commands\":[{\"name\":\"echo\",\"summary\":\"repeat the request\"}", 0),
        0u);
    // After the list the reply says how many clients are served and when a silent one goes.
    EXPECT_NE(first.find("{\"name\":\"help\",\"summary\":\"list the commands\"}],\"clients\":\"up to 8 "
                         "connections are served at once, each answered in the order it asked; while all are "
                         "taken and another connection waits, the one silent longest (at least 30 s) is closed "
                         "to make room; a connection that sends no complete line within 5 s of connecting is "
                         "closed\"}"),
              std::string::npos)
        << first;
    EXPECT_EQ(client.lines()[1].rfind("{\"id\":9,\"ok\":true,\"commands\":[", 0), 0u);
}

TEST_F(ControlPort, RequestsAndRoutingTable)
{
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"nosuch\",\"id\":7}", "{\"id\":7,\"ok\":false,\"err\":\"unknown command (try help)\"}"},
        {"{\"cmd\":\"echo\",\"id\":3}", "{\"id\":3,\"ok\":true,\"echo\":true}"},
        {"{\"cmd\":\"echo\",\"id\":\"12\"}  \r", "{\"id\":12,\"ok\":true,\"echo\":true}"},
        {"echo", "{\"id\":0,\"ok\":true,\"echo\":true}"},
        {"echo   ", "{\"id\":0,\"ok\":true,\"echo\":true}"},
        {"Echo", "{\"id\":0,\"ok\":false,\"err\":\"unknown command (try help)\"}"},
        {"{\"id\":5}", "{\"id\":5,\"ok\":false,\"err\":\"unknown command (try help)\"}"},
        {"{\"cmd\":\"fmt\",\"id\":4}", "{\"id\":4,\"ok\":true,\"value\":42}"},
    };
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(client.send(std::string(c.request) + "\n"));
        ASSERT_TRUE(pump_lines(++expected));
        EXPECT_EQ(client.lines().back(), c.reply);
    }
    ASSERT_EQ(s_seen.size(), 4u);
    EXPECT_EQ(s_seen[0], "3|{\"cmd\":\"echo\",\"id\":3}");
    EXPECT_EQ(s_seen[1], "12|{\"cmd\":\"echo\",\"id\":\"12\"}");
    EXPECT_EQ(s_seen[2], "0|echo");
    EXPECT_EQ(s_seen[3], "0|echo");
}

TEST_F(ControlPort, BlankLinesGetNoReply)
{
    ASSERT_TRUE(client.send("\n   \r\n \r \n\r\necho\n"));
    ASSERT_TRUE(pump_lines(1));
    settle();
    ASSERT_EQ(client.lines().size(), 1u);
    EXPECT_EQ(client.lines()[0], "{\"id\":0,\"ok\":true,\"echo\":true}");
}

TEST_F(ControlPort, FramingErrorsAreAnsweredAndServingGoesOn)
{
    std::string nul = std::string("ec\0ho", 5) + "\n";
    std::string longline(8192, 'a');
    ASSERT_TRUE(client.send(nul));
    ASSERT_TRUE(pump_lines(1));
    EXPECT_EQ(client.lines()[0], "{\"id\":0,\"ok\":false,\"err\":\"NUL byte in command line\"}");
    ASSERT_TRUE(client.send(longline + "\n{\"cmd\":\"echo\",\"id\":2}\n"));
    ASSERT_TRUE(pump_lines(3));
    EXPECT_EQ(client.lines()[1], "{\"id\":0,\"ok\":false,\"err\":\"command line too long\"}");
    EXPECT_EQ(client.lines()[2], "{\"id\":2,\"ok\":true,\"echo\":true}");
    // A line of 8191 characters is served (here: an unknown command whose name is cut).
    ASSERT_TRUE(client.send(std::string(8191, 'b') + "\n"));
    ASSERT_TRUE(pump_lines(4));
    EXPECT_EQ(client.lines()[3], "{\"id\":0,\"ok\":false,\"err\":\"unknown command (try help)\"}");
    EXPECT_EQ(s_seen.size(), 1u);
}

TEST_F(ControlPort, DeferredReplyGoesToTheAskingClient)
{
    s_later_id = -1;
    ASSERT_TRUE(client.send("{\"cmd\":\"later\",\"id\":31}\n"));
    ASSERT_TRUE(pump([&] { return s_later_id == 31; }));
    settle();
    EXPECT_TRUE(client.lines().empty());
    rez_tcp_ok(s_later_id, "\"frames\":2");
    rez_tcp_err(32, "line\none \"quoted\"");
    ASSERT_TRUE(pump_lines(2));
    EXPECT_EQ(client.lines()[0], "{\"id\":31,\"ok\":true,\"frames\":2}");
    EXPECT_EQ(client.lines()[1], "{\"id\":32,\"ok\":false,\"err\":\"line\\none \\\"quoted\\\"\"}");
}

TEST_F(ControlPort, HttpRequestLineClosesTheConnection)
{
    // A browser's cross-site POST: the JSON body must never run.
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n"
                            "{\"cmd\":\"echo\",\"id\":1}\n"));
    ASSERT_TRUE(pump([&] { return client.closed(); }));
    EXPECT_TRUE(client.lines().empty());
    EXPECT_TRUE(s_seen.empty());
    // The port keeps serving the next client.
    Client next;
    ASSERT_TRUE(next.connect((uint16_t)rez_tcp_port()));
    ASSERT_TRUE(next.send("echo\n"));
    bool ok = false;
    for (int i = 0; i < 3000 && !ok; i++) {
        rez_tcp_poll();
        next.drain();
        ok = !next.lines().empty();
        pl_socket_wait(next.socket(), 1, 0, 2);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(next.lines()[0], "{\"id\":0,\"ok\":true,\"echo\":true}");
}

TEST_F(ControlPort, OtherHttpShapesAndLookAlikes)
{
    ASSERT_TRUE(client.send("GET /index.html HTTP/1.0\n"));
    ASSERT_TRUE(pump([&] { return client.closed(); }));
    // Lines that only resemble a request line are ordinary (unknown) commands.
    const char *lookalikes[] = {"GET / HTTPS/1.1", "get / HTTP/1.1", "GET HTTP/1.1", "GET / HTTP/x"};
    for (const char *l : lookalikes) {
        SCOPED_TRACE(l);
        Client c;
        ASSERT_TRUE(c.connect((uint16_t)rez_tcp_port()));
        ASSERT_TRUE(c.send(std::string(l) + "\n"));
        bool got = false;
        for (int i = 0; i < 3000 && !got; i++) {
            rez_tcp_poll();
            c.drain();
            got = !c.lines().empty() || c.closed();
            pl_socket_wait(c.socket(), 1, 0, 2);
        }
        ASSERT_TRUE(got);
        ASSERT_FALSE(c.lines().empty());
        EXPECT_EQ(c.lines()[0], "{\"id\":0,\"ok\":false,\"err\":\"unknown command (try help)\"}");
        c.close();
        for (int i = 0; i < 20; i++)
            rez_tcp_poll();
    }
}

TEST_F(ControlPort, StopDeliversQueuedReplies)
{
    s_later_id = -1;
    ASSERT_TRUE(client.send("{\"cmd\":\"later\",\"id\":8}\n"));
    ASSERT_TRUE(pump([&] { return s_later_id == 8; }));
    rez_tcp_ok(8, "\"last\":true");
    rez_tcp_stop();
    for (int i = 0; i < 2000 && !client.closed(); i++) {
        client.drain();
        pl_socket_wait(client.socket(), 1, 0, 2);
    }
    EXPECT_TRUE(client.closed());
    ASSERT_EQ(client.lines().size(), 1u);
    EXPECT_EQ(client.lines()[0], "{\"id\":8,\"ok\":true,\"last\":true}");
    // Replies after the stop go nowhere; polling a closed port is harmless.
    rez_tcp_ok(9, nullptr);
    rez_tcp_poll();
}

TEST_F(ControlPort, StopDoesNotWaitForAClientThatDoesNotRead)
{
    ASSERT_TRUE(client.send("flood\n"));
    // Poll without reading until the flood is queued.
    for (int i = 0; i < 200; i++)
        rez_tcp_poll();
    rez_tcp_stop(); // returns although the client never reads
    EXPECT_EQ(rez_tcp_port(), 0);
}

TEST_F(ControlPort, StartRefusesWhileOpenAndBadPorts)
{
    EXPECT_EQ(rez_tcp_start(0), 0);
    int port = rez_tcp_port();
    EXPECT_NE(port, 0);
    rez_tcp_stop();
    EXPECT_EQ(rez_tcp_start(-1), 0);
    EXPECT_EQ(rez_tcp_start(70000), 0);
    ASSERT_EQ(rez_tcp_start(0), 1); // for TearDown
    ASSERT_TRUE(client.connect((uint16_t)rez_tcp_port()));
}

TEST(ControlPortTable, FullTableRefusesAndNamesTheCommand)
{
    // In a fresh child process: the table is process-wide and never shrinks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < REZ_TCP_MAX_COMMANDS; i++) {
                static char names[REZ_TCP_MAX_COMMANDS][16];
                snprintf(names[i], sizeof names[i], "c%d", i);
                rez_tcp_register(names[i], "", echo_command);
            }
            rez_tcp_register("extra", "", echo_command);
            if (!rez_tcp_start(0))
                exit(3);
            rez_tcp_stop();
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "command table full: extra is not served\n.*command table full: help is not served");
}

// A client that connects and says nothing must not keep a second one waiting: each is served
// on its own connection, in the order it asked, and a reply sent later reaches the client that
// asked even while another talks.
TEST_F(ControlPort, ASilentClientDoesNotKeepOthersWaiting)
{
    // client (from SetUp) stays silent throughout.
    Client second, third;
    ASSERT_TRUE(second.connect((uint16_t)rez_tcp_port()));
    ASSERT_TRUE(third.connect((uint16_t)rez_tcp_port()));
    ASSERT_TRUE(
        second.send("{\"cmd\":\"echo\",\"id\":1}\n{\"cmd\":\"later\",\"id\":2}\n{\"cmd\":\"echo\",\"id\":3}\n"));
    s_later_id = -1;
    s_later_client = 0;
    bool ok = false;
    for (int i = 0; i < 3000 && !ok; i++) {
        rez_tcp_poll();
        second.drain();
        ok = second.lines().size() >= 2 && s_later_id == 2;
        if (!ok)
            pl_socket_wait(second.socket(), 1, 0, 2);
    }
    ASSERT_TRUE(ok) << "the second client was not served";
    EXPECT_NE(s_later_client, 0u);
    EXPECT_EQ(rez_tcp_client(), 0u); // outside a handler
    std::vector<std::string> expected = {"{\"id\":1,\"ok\":true,\"echo\":true}",
                                         "{\"id\":3,\"ok\":true,\"echo\":true}"};
    EXPECT_EQ(second.lines(), expected);
    ASSERT_TRUE(third.send("{\"cmd\":\"echo\",\"id\":4}\n"));
    rez_tcp_ok_to(s_later_client, 2, "\"frames\":1");
    ok = false;
    for (int i = 0; i < 3000 && !ok; i++) {
        rez_tcp_poll();
        second.drain();
        third.drain();
        ok = second.lines().size() >= 3 && third.lines().size() >= 1;
        if (!ok)
            pl_socket_wait(third.socket(), 1, 0, 2);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(second.lines()[2], "{\"id\":2,\"ok\":true,\"frames\":1}");
    EXPECT_EQ(third.lines(), std::vector<std::string>{"{\"id\":4,\"ok\":true,\"echo\":true}"});
    settle();
    EXPECT_TRUE(client.lines().empty());
    EXPECT_EQ(third.lines().size(), 1u);
    // A kept client that has gone gets nothing, and nobody else gets its reply.
    second.close();
    settle();
    rez_tcp_err_to(s_later_client, 5, "gone");
    settle();
    third.drain();
    EXPECT_EQ(third.lines().size(), 1u);
    EXPECT_TRUE(client.lines().empty());
}
