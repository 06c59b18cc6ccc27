// Loopback line server: framing, dispatch to the line handler and client handling, over
// real sockets on 127.0.0.1.
#include "test_line_server_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using linetest::Client;
using linetest::pump;
using linetest::pump_closed;
using linetest::pump_lines;

namespace {

// Lets ServerPtr own a server, so each early exit through a failed ASSERT still destroys it.
// unique_ptr skips the deleter for a null pointer, so a failed create needs no special handling.
struct ServerDeleter {
    void operator()(diag_server *s) const { diag_server_destroy(s); }
};
using ServerPtr = std::unique_ptr<diag_server, ServerDeleter>;

// What the test handlers saw.
struct Record {
    // Copies of the dispatched lines, in the order the handler was called.
    std::vector<std::string> lines;
    // Messages passed to the framing callback, kept apart from lines so that a test can tell a
    // rejected line from a dispatched one.
    std::vector<std::string> framing;
    int actions = 0;
};

// Line handler whose ctx is the Record given at registration. It stores the line first and then
// answers "got <line>", so a client that has its answer proves that the line is already in the
// Record.
void record_line(void *ctx, diag_server *server, char *line)
{
    Record *r = (Record *)ctx;
    r->lines.push_back(line);
    diag_server_reply(server, (std::string("got ") + line).c_str());
}

// Framing callback with the same ctx convention as record_line. The "framing " prefix keeps its
// answers distinct from the "got " ones.
void record_framing(void *ctx, diag_server *server, const char *message)
{
    Record *r = (Record *)ctx;
    r->framing.push_back(message);
    diag_server_reply(server, (std::string("framing ") + message).c_str());
}

// Port 0 leaves the choice of port to the system, so tests don't collide on a fixed number; they
// read the real one with diag_server_port(). The pointer is null when creation failed, which is
// why callers assert it before use.
ServerPtr make_server()
{
    ServerPtr s(diag_server_create(0));
    return s;
}

} // namespace

TEST(LineServer, CreatesOnAPickedLoopbackPortAndRefusesASecondListenerThere)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    uint16_t port = diag_server_port(s.get());
    EXPECT_NE(port, 0);
    // The first server is still alive here, so its port is taken and the second create has to give
    // null instead of sharing it.
    EXPECT_EQ(diag_server_create(port), nullptr);
    EXPECT_EQ(diag_server_port(nullptr), 0);
    diag_server_destroy(nullptr);
    EXPECT_EQ(diag_server_poll(nullptr), 0);
    EXPECT_EQ(diag_server_pending_output(nullptr), 0u);
    EXPECT_EQ(diag_server_connected(s.get()), 0);
    // With no client connected there is nobody to queue the text for, so the reply reports 0,
    // while polling the idle server still reports 1.
    EXPECT_EQ(diag_server_reply(s.get(), "nobody"), 0);
    EXPECT_EQ(diag_server_poll(s.get()), 1);
}

TEST(LineServer, IsNotReachableOnOtherLocalAddresses)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    // Find the address of the interface that routes outwards (no packet is sent).
    pl_socket probe = pl_socket_open_udp();
    ASSERT_NE(probe, PL_SOCKET_INVALID);
    uint32_t outward = 0;
    // Connecting a UDP socket only makes the kernel pick a route and a source address, which is
    // then read back. The result counts only if it is neither zero nor a loopback address, since
    // either would make the check below meaningless.
    bool have = pl_socket_connect_ipv4(probe, 0xC0000201u /* 192.0.2.1 */, 9) == 1 &&
                pl_socket_local_address(probe, &outward, nullptr) && outward != 0 && !pl_ipv4_is_loopback(outward);
    pl_socket_close(probe);
    if (!have)
        GTEST_SKIP() << "this machine has no non-loopback address to try";
    pl_socket c = pl_socket_open_tcp();
    ASSERT_NE(c, PL_SOCKET_INVALID);
    // The port is right and only the address differs, so a refused connection shows that the
    // listener is bound to loopback and not to all interfaces.
    EXPECT_EQ(pl_socket_connect_ipv4(c, outward, diag_server_port(s.get())), 0);
    pl_socket_close(c);
}

TEST(LineServer, HandlerRefusesNulls)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    EXPECT_EQ(diag_server_raw_handler(s.get(), nullptr, nullptr), 0);
    EXPECT_EQ(diag_server_raw_handler(nullptr, record_line, nullptr), 0);
}

// Both commands arrive in one send, and each must get its own error reply; a single reply for the
// whole block would leave pump_lines() waiting for the second line until its cap.
TEST(LineServer, WithoutAHandlerEveryLineIsUnsupported)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    ASSERT_TRUE(c.send("capabilities\necho x\n"));
    ASSERT_TRUE(pump_lines(s.get(), c, 2));
    std::vector<std::string> expected = {"{\"error\":\"unsupported command\"}", "{\"error\":\"unsupported command\"}"};
    EXPECT_EQ(c.lines(), expected);
}

TEST(LineServer, HandlerReceivesEveryLine)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    ASSERT_TRUE(c.send("capabilities more\necho x\n{\"cmd\":\"a b\"}\n"));
    ASSERT_TRUE(pump_lines(s.get(), c, 3));
    std::vector<std::string> expected = {"capabilities more", "echo x", "{\"cmd\":\"a b\"}"};
    // The handler gets the whole text of each line: arguments stay attached to the command, and
    // JSON text is passed on unparsed.
    EXPECT_EQ(r.lines, expected);
}

// Framing cases, each over a fresh connection to a server with a line limit of 8.
TEST(LineServer, FramesLinesWithinTheLimit)
{
    struct Case {
        // Label shown by SCOPED_TRACE, so that a failure inside the loop names its case.
        const char *what;
        // Raw bytes to send. Cases with a NUL need an explicit length or a one-character string,
        // because building from a plain literal stops at the first NUL: "ab\0cd\nnext\n" is 11
        // bytes but would shrink to "ab". Writing the NUL directly before digits would also go
        // wrong, as "\012" is an octal escape for a newline.
        std::string bytes;
        // Lines the handler should get, without the "end" marker that the loop adds.
        std::vector<std::string> lines;
        // Messages the framing callback should get. The limit counts a trailing carriage return:
        // "12345678\r" is 9 bytes against a limit of 8, so it is too long although the text before
        // the return would fit.
        std::vector<std::string> framing;
    } cases[] = {
        {"plain", "abc\n", {"abc"}, {}},
        {"carriage return dropped", "abc\r\n", {"abc"}, {}},
        {"only one carriage return dropped", "x\r\r\n", {"x\r"}, {}},
        {"carriage return inside kept", "a\rb\n", {"a\rb"}, {}},
        {"blank lines dispatch nothing", "\n\r\n\n", {}, {}},
        {"exactly the limit", "12345678\n", {"12345678"}, {}},
        {"carriage return at the limit is too long", "12345678\r\nok\n", {"ok"}, {"command line too long"}},
        {"over the limit, then served again", "123456789abcdef\nok\n", {"ok"}, {"command line too long"}},
        {"NUL inside a line", std::string("ab\0cd\nnext\n", 11), {"next"}, {"NUL byte in command line"}},
        {"NUL then too long in one line reported once",
         std::string(1, '\0') + "123456789\nz\n",
         {"z"},
         {"NUL byte in command line"}},
        {"two lines in one block keep their order", "one\ntwo\n", {"one", "two"}, {}},
        {"space-only line is dispatched", " \n", {" "}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ServerPtr s = make_server();
        ASSERT_TRUE(s);
        Record r;
        ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
        // The limit of 8 bytes excludes the newline, as the case "12345678" shows. The output
        // limit of 1 MiB is far above what these replies need, so it plays no part here.
        ASSERT_EQ(diag_server_protocol(s.get(), 8, 1 << 20, record_framing, &r), 1);
        Client c;
        ASSERT_TRUE(c.connect(diag_server_port(s.get())));
        // "end" is a marker behind the bytes of the case. Lines are handled in order, so once it
        // has been dispatched everything before it has been dispatched or rejected. At 3 bytes it
        // fits the limit, and it also proves that the connection still works after a framing
        // error.
        ASSERT_TRUE(c.send(k.bytes + "end\n"));
        ASSERT_TRUE(pump(s.get(), {&c}, [&] { return !r.lines.empty() && r.lines.back() == "end"; }));
        // Work on a copy and take the marker off, which leaves just the lines of the case itself.
        std::vector<std::string> lines = r.lines;
        lines.pop_back();
        EXPECT_EQ(lines, k.lines);
        EXPECT_EQ(r.framing, k.framing);
        // With a framing callback set, a bad line costs only that line and the client stays
        // connected. Without a callback the client is dropped, as
        // FramingErrorWithoutCallbackDropsOnlyThatClient checks.
        EXPECT_FALSE(c.closed());
    }
}

TEST(LineServer, LongLineSplitAcrossReadsIsStillTooLong)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    ASSERT_EQ(diag_server_protocol(s.get(), 10000, 1 << 20, record_framing, &r), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    std::string exact(10000, 'a');
    std::string over(10001, 'b');
    // The block is 10001 + 10002 + 5 = 20008 bytes. The line of 10000 must pass whole, the line of
    // 10001 must be rejected once however it is cut up on arrival, and "tail" shows that framing
    // found the next line start again.
    ASSERT_TRUE(c.send(exact + "\n" + over + "\n" + "tail\n"));
    ASSERT_TRUE(pump(s.get(), {&c}, [&] { return !r.lines.empty() && r.lines.back() == "tail"; }));
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], exact);
    EXPECT_EQ(r.framing, std::vector<std::string>{"command line too long"});
}

TEST(LineServer, FramingErrorWithoutCallbackDropsOnlyThatClient)
{
    // One input for each kind of framing error: a NUL byte (the length 4 keeps it in the string)
    // and a line of 9000 bytes, above the default limit of 8191.
    const std::string bad[] = {std::string("a\0b\n", 4), std::string(9000, 'x') + "\n"};
    for (const std::string &bytes : bad) {
        ServerPtr s = make_server();
        ASSERT_TRUE(s);
        Record r;
        ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
        // Both clients must be connected at the same time. With the default of one slot, evil
        // would wait in the backlog behind good and would not be read, let alone closed.
        ASSERT_EQ(diag_server_client_limit(s.get(), 2), 1);
        Client good, evil;
        ASSERT_TRUE(good.connect(diag_server_port(s.get())));
        ASSERT_TRUE(evil.connect(diag_server_port(s.get())));
        // "after" follows the bad line in the same block. The check on r.lines below shows that it
        // is not dispatched once the client has been dropped.
        ASSERT_TRUE(evil.send(bytes + "after\n"));
        ASSERT_TRUE(pump_closed(s.get(), evil));
        ASSERT_TRUE(good.send("still here\n"));
        ASSERT_TRUE(pump_lines(s.get(), good, 1));
        EXPECT_EQ(good.lines()[0], "got still here");
        // The Record is shared by both connections, so this one entry also proves that nothing
        // from evil reached the handler.
        EXPECT_EQ(r.lines, std::vector<std::string>{"still here"});
    }
}

// Pins the accepted ranges from both sides: line limit 1 to 16777216, output limit 1 to 67108864
// and 1 to 8 clients. A value outside its range gives 0, as does a null server.
TEST(LineServer, ProtocolAndClientLimitChecks)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    struct Case {
        uint64_t line, output;
        int expected;
    } cases[] = {
        {0, 100, 0}, {1, 0, 0}, {16777216, 67108864, 1}, {16777217, 100, 0}, {100, 67108865, 0}, {1, 1, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(diag_server_protocol(s.get(), k.line, k.output, nullptr, nullptr), k.expected)
            << k.line << " " << k.output;
    EXPECT_EQ(diag_server_protocol(nullptr, 10, 10, nullptr, nullptr), 0);
    EXPECT_EQ(diag_server_client_limit(s.get(), 0), 0);
    EXPECT_EQ(diag_server_client_limit(s.get(), 9), 0);
    EXPECT_EQ(diag_server_client_limit(s.get(), 8), 1);
    EXPECT_EQ(diag_server_client_limit(s.get(), 1), 1);
    EXPECT_EQ(diag_server_client_limit(nullptr, 1), 0);

    // A live client freezes both settings until it leaves.
    ASSERT_EQ(diag_server_protocol(s.get(), 100, 1000, nullptr, nullptr), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    // connect() returns as soon as the kernel has completed the connection, before the server
    // knows of it. Polling until the client is counted is needed, since the settings are refused
    // only while a client is connected.
    ASSERT_TRUE(pump(s.get(), {&c}, [&] { return diag_server_connected(s.get()) == 1; }));
    EXPECT_EQ(diag_server_client_limit(s.get(), 2), 0);
    EXPECT_EQ(diag_server_protocol(s.get(), 100, 1000, nullptr, nullptr), 0);
    c.close();
    // The client list is empty because c has no socket left to read; the server notices the end of
    // the stream in its own polls.
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 0; }));
    EXPECT_EQ(diag_server_client_limit(s.get(), 2), 1);
    EXPECT_EQ(diag_server_protocol(s.get(), 100, 1000, nullptr, nullptr), 1);
}

// Relies on the default of one client slot, as no client limit is set here.
TEST(LineServer, SecondClientWaitsInTheBacklogUntilTheFirstLeaves)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    Client a, b;
    ASSERT_TRUE(a.connect(diag_server_port(s.get())));
    ASSERT_TRUE(a.send("from a\n"));
    // Waiting for the answer makes sure that a holds the slot before b connects; otherwise the
    // order of the two would not be certain.
    ASSERT_TRUE(pump_lines(s.get(), a, 1));
    ASSERT_TRUE(b.connect(diag_server_port(s.get()))); // completes in the backlog
    ASSERT_TRUE(b.send("from b\n"));
    // Served for a while: b gets nothing, a is still answered.
    for (int i = 0; i < 20; ++i) {
        diag_server_poll(s.get());
        b.drain();
    }
    EXPECT_TRUE(b.received().empty());
    ASSERT_TRUE(a.send("again\n"));
    ASSERT_TRUE(pump_lines(s.get(), a, 2));
    EXPECT_TRUE(b.received().empty());
    a.close();
    // The line from b was sent long before and sat in the kernel's buffer. It is read and answered
    // once a has left the slot, without b sending anything again.
    ASSERT_TRUE(pump_lines(s.get(), b, 1));
    EXPECT_EQ(b.lines()[0], "got from b");
    std::vector<std::string> expected = {"from a", "again", "from b"};
    EXPECT_EQ(r.lines, expected);
}

TEST(LineServer, SeveralClientsAreAnsweredEachOnItsOwnConnection)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    // Eight is the highest limit the server accepts, so this test fills every slot it can have.
    ASSERT_EQ(diag_server_client_limit(s.get(), 8), 1);
    Client clients[8];
    std::vector<Client *> all;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(clients[i].connect(diag_server_port(s.get())));
        all.push_back(&clients[i]);
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(clients[i].send("client " + std::to_string(i) + "\nsecond " + std::to_string(i) + "\n"));
    // All clients are drained in each round, and the wait ends only when the slowest has both
    // answers. Comparing exact lines afterwards would reveal an answer sent to the wrong
    // connection.
    ASSERT_TRUE(pump(s.get(), all, [&] {
        for (Client &c : clients)
            if (c.lines().size() < 2)
                return false;
        return true;
    }));
    for (int i = 0; i < 8; ++i) {
        std::vector<std::string> expected = {"got client " + std::to_string(i), "got second " + std::to_string(i)};
        EXPECT_EQ(clients[i].lines(), expected);
    }
    EXPECT_EQ(r.lines.size(), 16u);
}

TEST(LineServer, ClientFromAnotherLoopbackAddressIsServed)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    Client c;
    if (!c.connect(diag_server_port(s.get()), 0x7F000002u))
        GTEST_SKIP() << "cannot bind a client to 127.0.0.2 here";
    ASSERT_TRUE(c.send("hi\n"));
    ASSERT_TRUE(pump_lines(s.get(), c, 1));
    EXPECT_EQ(c.lines()[0], "got hi");
}

namespace {

struct Control {
    diag_server *server = nullptr;
    std::vector<std::string> lines;
    // How often the action registered by "later" has run; it must end at exactly 1.
    int actions = 0;
    // Result of the second registration made by "later". It starts at -1 so that a refusal (0)
    // can't be mistaken for a call that was not made.
    int second_after_reply = -1;
};

// Line handler driven by the client: the words "bye", "drop", "later", "poll" and "raw" each try
// one server call from inside a callback, and other lines are echoed unchanged. ctx is the Control
// of the test.
void on_control(void *ctx, diag_server *server, char *line)
{
    Control *k = (Control *)ctx;
    k->lines.push_back(line);
    std::string l = line;
    if (l == "bye") {
        // The reply has to be queued before the close is requested, since the close waits for
        // output that is already queued.
        diag_server_reply(server, "goodbye");
        diag_server_close_after_reply(server);
    } else if (l == "drop") {
        diag_server_reply(server, "dropping");
        diag_server_disconnect(server);
    } else if (l == "later") {
        diag_server_reply(server, "now");
        // The lambda captures nothing, so it converts to a plain function pointer; the Control
        // travels through the context argument instead.
        diag_server_after_reply(
            server, [](void *c) { ((Control *)c)->actions++; }, k);
        // Asks for a second action while the first is still pending. The test expects 0 here, so
        // only one action can be waiting at a time.
        k->second_after_reply = diag_server_after_reply(
            server, [](void *) {}, nullptr);
    } else if (l == "poll") {
        // Calls the poll from within the poll that is running this handler. The result picks the
        // reply, so the client sees which way it went.
        diag_server_reply(server, diag_server_poll(server) == 0 ? "nested poll refused" : "nested poll ran");
    } else if (l == "raw") {
        // diag_server_write adds no newline, unlike diag_server_reply. The two pieces "ab" and
        // "c\n" therefore reach the client as the single line "abc".
        diag_server_write(server, "ab", 2);
        diag_server_write(server, "c\n", 2);
    } else {
        diag_server_reply(server, line);
    }
}

} // namespace

TEST(LineServer, CloseAfterReplySendsTheReplyThenCloses)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    // All three lines go out in one send, so "ignored" has probably arrived by the time "bye" is
    // handled. It must still not be dispatched, which the check on k.lines confirms.
    ASSERT_TRUE(c.send("first\nbye\nignored\n"));
    ASSERT_TRUE(pump_closed(s.get(), c));
    std::vector<std::string> expected = {"first", "goodbye"};
    EXPECT_EQ(c.lines(), expected);
    EXPECT_EQ(k.lines, (std::vector<std::string>{"first", "bye"}));
    EXPECT_EQ(diag_server_connected(s.get()), 0);
}

TEST(LineServer, DisconnectStopsTheRestOfTheBlock)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    // "never" sits behind "drop" in the same block; after a disconnect from within the handler the
    // remaining lines must be thrown away.
    ASSERT_TRUE(c.send("drop\nnever\n"));
    ASSERT_TRUE(pump_closed(s.get(), c));
    EXPECT_EQ(k.lines, std::vector<std::string>{"drop"});
    // The reply queued before the disconnect got its final flush.
    EXPECT_EQ(c.lines(), std::vector<std::string>{"dropping"});
}

TEST(LineServer, AfterReplyActionRunsOnceItsReplyIsSent)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    // An action belongs to the reply of the line being handled, so outside a poll there is nothing
    // to attach it to and the call gives 0.
    EXPECT_EQ(diag_server_after_reply(
                  s.get(), [](void *) {}, nullptr),
              0); // not inside a poll
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    ASSERT_TRUE(c.send("later\n"));
    // Waits for both the action and the reply line, because the action runs on the server side and
    // may be seen before the client has read the text.
    ASSERT_TRUE(pump(s.get(), {&c}, [&] { return k.actions == 1 && c.lines().size() == 1; }));
    EXPECT_EQ(k.second_after_reply, 0);
    EXPECT_EQ(c.lines()[0], "now");
    // Further polls would show an action that stays registered and runs again.
    for (int i = 0; i < 10; ++i)
        diag_server_poll(s.get());
    EXPECT_EQ(k.actions, 1);
}

TEST(LineServer, NestedPollIsRefusedAndRawWritesAreJoined)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    ASSERT_TRUE(c.send("poll\nraw\n"));
    ASSERT_TRUE(pump_lines(s.get(), c, 2));
    std::vector<std::string> expected = {"nested poll refused", "abc"};
    EXPECT_EQ(c.lines(), expected);
}

TEST(LineServer, DeferredRepliesOutsideAPollGoToTheConnectedClient)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    // A reply outside a callback needs a client that the server has already accepted. Without this
    // wait it would give 0, as it does for a server nobody has connected to.
    ASSERT_TRUE(pump(s.get(), {&c}, [&] { return diag_server_connected(s.get()) == 1; }));
    EXPECT_EQ(diag_server_reply(s.get(), "deferred"), 1);
    EXPECT_EQ(diag_server_reply(s.get(), nullptr), 0);
    EXPECT_EQ(diag_server_write(s.get(), nullptr, 1), 0);
    // A null pointer is accepted only with length 0, and then nothing is queued.
    EXPECT_EQ(diag_server_write(s.get(), nullptr, 0), 1);
    // "deferred" is 8 bytes and its newline makes 9. The refused calls and the empty write above
    // added nothing to the queue.
    EXPECT_EQ(diag_server_pending_output(s.get()), 9u);
    ASSERT_TRUE(pump_lines(s.get(), c, 1));
    EXPECT_EQ(c.lines()[0], "deferred");
    EXPECT_EQ(diag_server_pending_output(s.get()), 0u);
    EXPECT_EQ(diag_server_disconnect(s.get()), 1);
    // The disconnect takes effect at once: the reply is refused and the count is 0 without another
    // poll in between.
    EXPECT_EQ(diag_server_reply(s.get(), "too late"), 0);
    EXPECT_EQ(diag_server_connected(s.get()), 0);
    ASSERT_TRUE(pump_closed(s.get(), c));
    EXPECT_EQ(c.lines().size(), 1u);
}

TEST(LineServer, DefaultLineLimitIs8191Bytes)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    std::string longest(8191, 'L');
    ASSERT_TRUE(c.send(longest + "\n"));
    ASSERT_TRUE(pump_lines(s.get(), c, 1));
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], longest);
    // 8191 + 1 = 8192 bytes before the newline, one above the default limit. The client is closed,
    // and r.lines stays at one entry.
    ASSERT_TRUE(c.send(longest + "L\n")); // one more: too long, and no framing callback
    ASSERT_TRUE(pump_closed(s.get(), c));
    EXPECT_EQ(r.lines.size(), 1u);
}

TEST(LineServer, RestartsOnTheSamePortAfterClosingClients)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    // Saved now because the server is destroyed before the port is used again.
    uint16_t port = diag_server_port(s.get());
    Control k;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_control, &k), 1);
    Client c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send("bye\n"));
    ASSERT_TRUE(pump_closed(s.get(), c)); // the server closed first: its side lingers
    // The old listener must be gone first, as a second server on a port in use is refused. What
    // remains is the closed connection, which TCP keeps for a while on the side that closed first,
    // and it must not block the new listener.
    s.reset();
    ServerPtr again(diag_server_create(port));
    ASSERT_TRUE(again) << "a restarted server must be able to take its port back";
    Client d;
    ASSERT_TRUE(d.connect(port));
}

namespace {

uint64_t s_token = 0;                            // the token record_token saw last
std::map<std::string, uint64_t> s_token_of_line; // the token each line text came with last
// Notes the token and then leaves the recording and the answer to record_line. The token has to be
// read here, inside the callback, because outside one diag_server_client_token gives 0. It goes
// into file-level variables since ctx is already taken by the Record.
void record_token(void *ctx, diag_server *server, char *line)
{
    s_token = diag_server_client_token(server);
    s_token_of_line[line] = s_token;
    record_line(ctx, server, line);
}

} // namespace

// With every slot taken, a waiting connection gets the slot of the client silent longest once
// that one was silent for the idle limit; a client that keeps talking keeps its slot, and
// replies kept for a token reach that connection only (never a later one in its slot).
TEST(LineServer, IdleLimitMakesRoomForAWaitingConnection)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_token, &r), 1);
    ASSERT_EQ(diag_server_client_limit(s.get(), 2), 1);
    // 300 ms of silence makes a client replaceable, but only when another connection is waiting
    // and no slot is free.
    ASSERT_EQ(diag_server_idle_limit(s.get(), 300), 1);
    EXPECT_EQ(diag_server_idle_limit(nullptr, 300), 0);
    EXPECT_EQ(diag_server_client_token(s.get()), 0u); // outside a callback
    Client talker, silent, newcomer;
    ASSERT_TRUE(silent.connect(diag_server_port(s.get())));
    ASSERT_TRUE(silent.send("hello\n"));
    ASSERT_TRUE(pump_lines(s.get(), silent, 1));
    // Copied before the talker speaks, because its first line overwrites s_token.
    const uint64_t silent_token = s_token;
    EXPECT_NE(silent_token, 0u);
    ASSERT_TRUE(talker.connect(diag_server_port(s.get())));
    ASSERT_TRUE(talker.send("first\n"));
    ASSERT_TRUE(pump_lines(s.get(), talker, 1));
    EXPECT_NE(s_token, silent_token);
    ASSERT_TRUE(newcomer.connect(diag_server_port(s.get()))); // waits: both slots are taken
    ASSERT_TRUE(newcomer.send("let me in\n"));
    // The talker speaks every 50 ms; within 200 ms nobody was silent for 300 ms.
    size_t said = 1;
    // Keeps the talker active for about ms milliseconds in steps of 50. Each step sends a line and
    // waits for its answer before sleeping, so the talker's silence stays well below the idle
    // limit. A failed ASSERT in here leaves only the lambda.
    auto talk_for = [&](int ms) {
        for (int elapsed = 0; elapsed < ms; elapsed += 50) {
            ASSERT_TRUE(talker.send("more\n"));
            said++;
            // The talker's lines pile up over the whole test, so the wait is for the running total
            // and not for one more line.
            ASSERT_TRUE(pump_lines(s.get(), talker, said));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            diag_server_poll(s.get());
            newcomer.drain();
        }
    };
    // Three steps, about 150 ms: half the idle limit, so the newcomer must still be waiting and
    // the silent client must still be connected.
    talk_for(150);
    EXPECT_TRUE(newcomer.received().empty());
    silent.drain();
    EXPECT_FALSE(silent.closed());
    // Past the limit the silent client gives up its slot, and only it.
    bool served = false;
    // Up to 60 steps of at least 50 ms give the takeover 3 seconds or more, which leaves room for
    // a slow machine beyond the 300 ms limit.
    for (int i = 0; i < 60 && !served; ++i) {
        talk_for(50);
        served = !newcomer.lines().empty();
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(newcomer.lines()[0], "got let me in");
    ASSERT_TRUE(pump_closed(s.get(), silent));
    EXPECT_FALSE(talker.closed());
    // A reply kept for the closed client's token goes nowhere; the newcomer's own one arrives.
    // The talker's lines are handled in the same polls, so the token is the one that came
    // with the newcomer's own line, not whichever line was handled last.
    ASSERT_EQ(s_token_of_line.count("let me in"), 1u);
    const uint64_t newcomer_token = s_token_of_line["let me in"];
    EXPECT_NE(newcomer_token, silent_token);
    EXPECT_EQ(diag_server_reply_to(s.get(), silent_token, "for the old one"), 0);
    EXPECT_EQ(diag_server_reply_to(s.get(), newcomer_token, "for the newcomer"), 1);
    // Token 0 is what a call outside a callback gives, so it must not match a connection.
    EXPECT_EQ(diag_server_reply_to(s.get(), 0, "nobody"), 0);
    EXPECT_EQ(diag_server_reply_to(nullptr, newcomer_token, "x"), 0);
    ASSERT_TRUE(pump_lines(s.get(), newcomer, 2));
    EXPECT_EQ(newcomer.lines()[1], "for the newcomer");
    talker.drain();
    // rfind with position 0 matches only at the start of the string, so this checks the prefix. A
    // "for the newcomer" line that reached the talker would fail here.
    for (const std::string &l : talker.lines())
        EXPECT_EQ(l.rfind("got ", 0), 0u) << l;
}

// With a first-line limit a connection that sends no complete line in time is closed, even
// with free slots and no newcomer; one that has sent a line is kept through a longer silence.
TEST(LineServer, FirstLineLimitClosesConnectionsThatNeverSpeak)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_token, &r), 1);
    // Four slots for three clients leave one free, so a close can't be explained by a lack of
    // room.
    ASSERT_EQ(diag_server_client_limit(s.get(), 4), 1);
    ASSERT_EQ(diag_server_first_line_limit(s.get(), 200), 1);
    EXPECT_EQ(diag_server_first_line_limit(nullptr, 200), 0);
    Client spoke, silent, partial;
    ASSERT_TRUE(spoke.connect(diag_server_port(s.get())));
    ASSERT_TRUE(spoke.send("hello\n"));
    ASSERT_TRUE(pump_lines(s.get(), spoke, 1));
    ASSERT_TRUE(silent.connect(diag_server_port(s.get())));
    ASSERT_TRUE(partial.connect(diag_server_port(s.get())));
    // Bytes without a newline don't count as a first line, so this client must be closed just like
    // the silent one.
    ASSERT_TRUE(partial.send("half a li"));
    ASSERT_TRUE(pump_closed(s.get(), silent));
    ASSERT_TRUE(pump_closed(s.get(), partial));
    EXPECT_TRUE(silent.received().empty());
    EXPECT_TRUE(partial.received().empty());
    // Well past the limit, the client that spoke is still served.
    for (int i = 0; i < 30; ++i) {
        // 30 rounds of at least 10 ms add 300 ms or more of silence, beyond the limit of 200 ms,
        // and the polls give the server its chance to close the client wrongly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        diag_server_poll(s.get());
    }
    spoke.drain();
    EXPECT_FALSE(spoke.closed());
    ASSERT_TRUE(spoke.send("again\n"));
    ASSERT_TRUE(pump_lines(s.get(), spoke, 2));
    EXPECT_EQ(spoke.lines()[1], "got again");
}

// Without an idle limit a silent client keeps its slot however long it waits.
TEST(LineServer, WithoutIdleLimitTheNewcomerWaits)
{
    ServerPtr s = make_server();
    ASSERT_TRUE(s);
    Record r;
    ASSERT_EQ(diag_server_raw_handler(s.get(), record_line, &r), 1);
    Client silent, newcomer;
    ASSERT_TRUE(silent.connect(diag_server_port(s.get())));
    // Lets the server accept the silent client first, so that it holds the single default slot
    // when the newcomer connects.
    for (int i = 0; i < 5; ++i)
        diag_server_poll(s.get());
    ASSERT_TRUE(newcomer.connect(diag_server_port(s.get())));
    ASSERT_TRUE(newcomer.send("let me in\n"));
    // 40 rounds of at least 10 ms: 400 ms or more, longer than the 300 ms after which the test
    // with an idle limit allows a takeover.
    for (int i = 0; i < 40; ++i) {
        diag_server_poll(s.get());
        newcomer.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(newcomer.received().empty());
}
