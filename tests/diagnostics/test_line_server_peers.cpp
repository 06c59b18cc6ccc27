// Loopback line server against misbehaving peers: replies beyond the output limit, a peer
// that never reads, a peer that resets its connection.
#include "test_line_server_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using linetest::Client;
using linetest::pump;
using linetest::pump_closed;
using linetest::pump_lines;

namespace {

struct ServerDeleter {
    void operator()(diag_server *s) const { diag_server_destroy(s); }
};
using ServerPtr = std::unique_ptr<diag_server, ServerDeleter>;

struct Flood {
    int accepted = 0;
    int refused_after = 0;
    size_t big_bytes = 0;
};

void on_line(void *ctx, diag_server *server, char *line)
{
    Flood *f = (Flood *)ctx;
    std::string l = line;
    if (l == "flood") {
        std::string piece(1000, 'f');
        for (int i = 0; i < 1000; ++i) {
            if (!diag_server_reply(server, piece.c_str()))
                break;
            f->accepted++;
        }
        // Once refused, the client stays refused.
        f->refused_after = diag_server_reply(server, "x");
    } else if (l == "big") {
        std::string block(65536, 'b');
        for (size_t i = 0; i < f->big_bytes / block.size(); ++i)
            diag_server_write(server, block.data(), block.size());
    } else {
        diag_server_reply(server, ("got " + l).c_str());
    }
}

// Keeps SIGPIPE at its default action (which would end the test program) for one test.
struct DefaultSigpipe {
    DefaultSigpipe() { previous = signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { signal(SIGPIPE, previous); }
    void (*previous)(int);
};

} // namespace

TEST(LineServerPeers, ReplyBeyondTheOutputLimitDropsOnlyThatClient)
{
    ServerPtr s(diag_server_create(0));
    ASSERT_TRUE(s);
    Flood f;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_line, &f), 1);
    ASSERT_EQ(diag_server_protocol(s.get(), 100, 10000, nullptr, nullptr), 1);
    ASSERT_EQ(diag_server_client_limit(s.get(), 2), 1);
    Client greedy, other;
    ASSERT_TRUE(greedy.connect(diag_server_port(s.get())));
    ASSERT_TRUE(other.connect(diag_server_port(s.get())));
    ASSERT_TRUE(greedy.send("flood\n"));
    ASSERT_TRUE(pump_closed(s.get(), greedy));
    EXPECT_EQ(f.accepted, 9); // 9 x 1001 bytes fit in 10000, the tenth does not
    EXPECT_EQ(f.refused_after, 0);
    ASSERT_TRUE(other.send("hello\n"));
    ASSERT_TRUE(pump_lines(s.get(), other, 1));
    EXPECT_EQ(other.lines()[0], "got hello");
}

TEST(LineServerPeers, PeerThatNeverReadsIsDroppedAtTheOutputLimit)
{
    ServerPtr s(diag_server_create(0));
    ASSERT_TRUE(s);
    Flood f;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_line, &f), 1);
    const uint64_t limit = 256 * 1024;
    ASSERT_EQ(diag_server_protocol(s.get(), 100, limit, nullptr, nullptr), 1);
    Client sleeper;
    ASSERT_TRUE(sleeper.connect(diag_server_port(s.get()), 0, 4096));
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 1; }));

    // The owner streams a 4 KiB line per frame; the peer reads nothing.
    std::string line(4095, 'r');
    int frames = 0;
    bool refused = false;
    for (; frames < 40000 && !refused; ++frames) {
        refused = diag_server_reply(s.get(), line.c_str()) == 0;
        diag_server_poll(s.get());
        if (!refused) {
            EXPECT_LE(diag_server_pending_output(s.get()), limit);
        }
    }
    ASSERT_TRUE(refused) << "the output limit was never reached";
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 0; }));
    EXPECT_EQ(diag_server_pending_output(s.get()), 0u);

    // The server goes on with the next client, which reads: all of its frames arrive.
    Client reader;
    ASSERT_TRUE(reader.connect(diag_server_port(s.get())));
    ASSERT_TRUE(pump(s.get(), {&reader}, [&] { return diag_server_connected(s.get()) == 1; }));
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(diag_server_reply(s.get(), line.c_str()), 1) << "frame " << i;
        diag_server_poll(s.get());
        reader.drain();
    }
    ASSERT_TRUE(pump_lines(s.get(), reader, 300));
    EXPECT_EQ(reader.lines().size(), 300u);
    EXPECT_EQ(reader.lines()[299], line);
}

TEST(LineServerPeers, PeerResetWhileRepliesArePendingDoesNotRaiseSigpipe)
{
    DefaultSigpipe guard;
    ServerPtr s(diag_server_create(0));
    ASSERT_TRUE(s);
    Flood f;
    f.big_bytes = 8u << 20;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_line, &f), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get()), 0, 4096));
    ASSERT_TRUE(c.send("big\n"));
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_pending_output(s.get()) > 0; }));
    c.abort_connection();
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 0; }));
    EXPECT_EQ(diag_server_pending_output(s.get()), 0u);

    Client next;
    ASSERT_TRUE(next.connect(diag_server_port(s.get())));
    ASSERT_TRUE(next.send("alive\n"));
    ASSERT_TRUE(pump_lines(s.get(), next, 1));
    EXPECT_EQ(next.lines()[0], "got alive");
}

TEST(LineServerPeers, PeerThatResetsMidLineIsForgotten)
{
    ServerPtr s(diag_server_create(0));
    ASSERT_TRUE(s);
    Flood f;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_line, &f), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get())));
    ASSERT_TRUE(c.send("half a li"));
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 1; }));
    for (int i = 0; i < 5; ++i)
        diag_server_poll(s.get());
    c.abort_connection();
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 0; }));
    Client next;
    ASSERT_TRUE(next.connect(diag_server_port(s.get())));
    ASSERT_TRUE(next.send("ne\n"));
    ASSERT_TRUE(pump_lines(s.get(), next, 1));
    EXPECT_EQ(next.lines()[0], "got ne"); // nothing of the dead client's line leaked in
}

TEST(LineServerPeers, SlowReaderOfALongStreamIsNotDropped)
{
    // The owner keeps more output waiting than the kernel buffers hold, and then queues one
    // block per frame while the peer reads one block per frame: the waiting amount stays
    // level, far below the limit, though the stream as a whole is many times the limit.
    ServerPtr s(diag_server_create(0));
    ASSERT_TRUE(s);
    Flood f;
    ASSERT_EQ(diag_server_raw_handler(s.get(), on_line, &f), 1);
    const uint64_t limit = 12u << 20;
    ASSERT_EQ(diag_server_protocol(s.get(), 100, limit, nullptr, nullptr), 1);
    Client c;
    ASSERT_TRUE(c.connect(diag_server_port(s.get()), 0, 4096));
    ASSERT_TRUE(pump(s.get(), {}, [&] { return diag_server_connected(s.get()) == 1; }));

    const std::string block(65535, 's'); // 64 KiB with its newline
    const int backlog_blocks = 128;      // 8 MiB waiting before the peer starts to read
    for (int i = 0; i < backlog_blocks; ++i)
        ASSERT_EQ(diag_server_reply(s.get(), block.c_str()), 1);
    diag_server_poll(s.get());

    uint64_t received = 0;
    char buf[65536];
    auto read_up_to = [&](uint64_t target) {
        for (int tries = 0; received < target && tries < 5000; ++tries) {
            diag_server_poll(s.get());
            long long n = pl_socket_recv(c.socket(), buf, (size_t)std::min<uint64_t>(sizeof buf, target - received));
            if (n > 0)
                received += (uint64_t)n;
            else if (n == PL_SOCKET_WOULD_BLOCK)
                pl_socket_wait(c.socket(), 1, 0, 2);
            else
                return;
        }
    };
    const int frames = 400; // 25 MiB in all, twice the limit
    for (int frame = 0; frame < frames; ++frame) {
        ASSERT_EQ(diag_server_reply(s.get(), block.c_str()), 1) << "frame " << frame;
        read_up_to((uint64_t)(frame + 1) * 65536);
        ASSERT_EQ(received, (uint64_t)(frame + 1) * 65536) << "frame " << frame;
        ASSERT_LE(diag_server_pending_output(s.get()), limit);
    }
    EXPECT_EQ(diag_server_connected(s.get()), 1);
    read_up_to((uint64_t)(frames + backlog_blocks) * 65536);
    EXPECT_EQ(received, (uint64_t)(frames + backlog_blocks) * 65536);
}
