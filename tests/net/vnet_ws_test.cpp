// WebSocket client framing against RFC 6455 (the handshake sample of section 1.3 and the
// frames of section 5.7), the transmit queue's growth, cap, compaction and counters, and the
// receive side's cutting of a server byte stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/lobby/vnet_ws.h"

namespace {

std::vector<uint8_t> frame(const std::string &text, int mask)
{
    std::vector<uint8_t> out(text.size() + 16);
    long n = vnet_ws_frame_text(text.c_str(), mask, out.data(), out.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

uint32_t rfc_key(void *) { return 0x3d21fa37u; } // bytes 37 fa 21 3d, lowest first

// A server frame (unmasked unless asked) as raw bytes.
std::vector<uint8_t> server_frame(uint8_t b0, const std::string &payload, bool masked = false, bool long_len = false)
{
    std::vector<uint8_t> f{b0};
    uint8_t m = masked ? 0x80 : 0;
    if (long_len) {
        f.push_back(m | 127);
        for (int i = 7; i >= 0; --i)
            f.push_back((uint8_t)((uint64_t)payload.size() >> (8 * i)));
    } else if (payload.size() <= 125) {
        f.push_back(m | (uint8_t)payload.size());
    } else {
        f.push_back(m | 126);
        f.push_back((uint8_t)(payload.size() >> 8));
        f.push_back((uint8_t)payload.size());
    }
    if (masked)
        f.insert(f.end(), {0, 0, 0, 0});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

struct Sink {
    std::vector<std::string> texts;
    std::vector<std::string> pings;
    int closes = 0;
    vnet_ws_rx_sink sink()
    {
        return {
            .text = [](const char *t, size_t n, void *c) { ((Sink *)c)->texts.emplace_back(t, n); },
            .ping = [](const uint8_t *p, size_t n, void *c) { ((Sink *)c)->pings.emplace_back((const char *)p, n); },
            .close = [](const uint8_t *, size_t, void *c) { ((Sink *)c)->closes++; },
            .context = this};
    }
};

} // namespace

TEST(LobbyWs, AcceptKeyOfRfcSample)
{
    char out[29];
    ASSERT_EQ(vnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(vnet_ws_accept_key(nullptr, out), -1);
    EXPECT_EQ(vnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1); // 92 + 36 = 128
    EXPECT_EQ(vnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
}

TEST(LobbyWs, Rfc6455FramesAndLengths)
{
    EXPECT_EQ(frame("Hello", 0), (std::vector<uint8_t>{0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    vnet_ws_set_mask_hook(rfc_key, nullptr);
    EXPECT_EQ(frame("Hello", 1),
              (std::vector<uint8_t>{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    vnet_ws_set_mask_hook(nullptr, nullptr);
    EXPECT_EQ(frame("", 0), (std::vector<uint8_t>{0x81, 0x00}));
    std::vector<uint8_t> f125 = frame(std::string(125, 'x'), 1);
    ASSERT_EQ(f125.size(), 131u);
    EXPECT_EQ(f125[1], 0xFD);
    std::vector<uint8_t> f126 = frame(std::string(126, 'x'), 1);
    ASSERT_EQ(f126.size(), 134u);
    EXPECT_EQ(f126[1], 0xFE);
    EXPECT_EQ(f126[2], 0x00);
    EXPECT_EQ(f126[3], 0x7E);
    std::vector<uint8_t> big(65535 + 8);
    EXPECT_EQ(vnet_ws_frame_text(std::string(65535, 'y').c_str(), 1, big.data(), big.size()), 65535 + 8);
    EXPECT_EQ(vnet_ws_frame_text(std::string(65536, 'y').c_str(), 1, big.data(), big.size()), -1);
    EXPECT_EQ(vnet_ws_frame_text("Hello", 0, big.data(), 6), -1); // capacity one short
    EXPECT_EQ(vnet_ws_frame_text(nullptr, 0, big.data(), big.size()), -1);
    // Two masked frames of the same text carry different keys.
    std::vector<uint8_t> a = frame("same", 1), b = frame("same", 1);
    EXPECT_NE(std::vector<uint8_t>(a.begin() + 2, a.begin() + 6), std::vector<uint8_t>(b.begin() + 2, b.begin() + 6));
}

TEST(LobbyWs, QueueGrowthCapAndCompaction)
{
    vnet_ws_tx q{};
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, "small", 1), 0);
    EXPECT_EQ(q.capacity, 4096u);
    vnet_ws_tx_free(&q);
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, std::string(5000, 'a').c_str(), 1), 0);
    EXPECT_EQ(q.capacity, 8192u);
    EXPECT_EQ(q.queued, 5008u);
    vnet_ws_tx_free(&q);

    // Default cap 262,144: three 65,535-byte frames leave room for a 65,507-byte one only.
    const std::string max(65535, 'm');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(vnet_ws_tx_queue_text(&q, max.c_str(), 1), 0);
    EXPECT_EQ(vnet_ws_tx_pending(&q), 3u * 65543u);
    EXPECT_EQ(vnet_ws_tx_queue_text(&q, std::string(65508, 'n').c_str(), 1), -2);
    EXPECT_EQ(q.frames, 3u);
    EXPECT_EQ(vnet_ws_tx_queue_text(&q, std::string(65507, 'n').c_str(), 1), 0);
    EXPECT_EQ(q.high_water, 262144u); // exactly the cap
    EXPECT_EQ(vnet_ws_tx_queue_text(&q, std::string(65536, 'n').c_str(), 1), -1);
    vnet_ws_tx_free(&q);

    // Compaction: frames before the boundary are removed when the next message is queued.
    q.cap = 0;
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, "first", 0), 0);  // 7 bytes
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, "second", 0), 0); // 8 bytes
    q.sent = 10; // as if the socket took the first frame and 3 bytes of the second
    q.boundary = 7;
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, "third", 0), 0);
    EXPECT_EQ(q.boundary, 0u);
    EXPECT_EQ(q.sent, 3u);
    EXPECT_EQ(q.queued, 15u);
    EXPECT_EQ(std::string((const char *)q.buffer + 2, 6), "second");
    EXPECT_EQ(std::string((const char *)q.buffer + 10, 5), "third");
    vnet_ws_tx_free(&q);
    EXPECT_EQ(q.buffer, nullptr);
    EXPECT_EQ(vnet_ws_tx_pending(nullptr), 0u);
    EXPECT_EQ(vnet_ws_tx_queue_text(nullptr, "x", 1), -1);
}

TEST(LobbyWs, FlushCountersOnAFullSocket)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    vnet_socket w = (vnet_socket)sv[0];
    // Fill the socket so that the next flush writes nothing: it stops between frames.
    std::vector<uint8_t> junk(65536, 0);
    size_t filled = 0;
    for (int i = 0; i < 10000; ++i) {
        ssize_t n = send(sv[0], junk.data(), junk.size(), MSG_DONTWAIT);
        if (n <= 0)
            break;
        filled += (size_t)n;
    }
    vnet_ws_tx q{};
    const std::string big(60000, 'b');
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, big.c_str(), 1), 0);
    ASSERT_EQ(vnet_ws_tx_queue_text(&q, big.c_str(), 1), 0);
    EXPECT_EQ(vnet_ws_tx_flush(&q, w), (long long)(2 * 60008));
    EXPECT_EQ(q.would_block, 1u);
    EXPECT_EQ(q.mid_frame, 0u);
    // Let a little through until a flush stops inside the first frame.
    std::vector<uint8_t> sinkbuf(8192);
    size_t drained = 0;
    for (int i = 0; i < 10000 && q.sent == 0; ++i) {
        ssize_t n = recv(sv[1], sinkbuf.data(), sinkbuf.size(), 0);
        if (n > 0)
            drained += (size_t)n;
        vnet_ws_tx_flush(&q, w);
    }
    ASSERT_GT(q.sent, 0u);
    // Every earlier stop was at sent 0, between frames; the last one stopped where the
    // socket took its bytes, inside a frame unless that fell exactly on a frame's end.
    EXPECT_GE(q.would_block, 2u);
    EXPECT_EQ(q.mid_frame, q.sent % 60008u != 0 ? 1u : 0u);
    // Draining the reader completely lets the queue empty; the boundary followed the frames.
    std::vector<uint8_t> got;
    for (int i = 0; i < 100000; ++i) {
        ssize_t n = recv(sv[1], sinkbuf.data(), sinkbuf.size(), 0);
        if (n > 0) {
            if (drained + (size_t)n > filled) {
                size_t skip = drained >= filled ? 0 : filled - drained;
                got.insert(got.end(), sinkbuf.begin() + (long)skip, sinkbuf.begin() + n);
            }
            drained += (size_t)n;
        }
        if (vnet_ws_tx_flush(&q, w) == 0 && vnet_ws_tx_pending(&q) == 0 && n <= 0)
            break;
    }
    EXPECT_EQ(q.queued, 0u);
    EXPECT_EQ(q.boundary, 0u);
    ASSERT_EQ(got.size(), 2u * 60008u);
    // The second frame starts where the first ended: 0x81, masked 16-bit length 60000.
    EXPECT_EQ(got[60008], 0x81);
    EXPECT_EQ(got[60009], 0xFE);
    vnet_ws_tx_free(&q);
    close(sv[0]);
    close(sv[1]);
}

TEST(LobbyWs, DrainCutsTheServerStream)
{
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> frames;
        size_t cut; // bytes dropped from the end of the stream (a part frame)
        std::vector<std::string> texts;
        int pings, closes, result;
        size_t left; // bytes left at the front afterwards
    };
    const std::string big(5000, 'z');
    std::vector<uint8_t> third = server_frame(0x81, "{\"op\":\"third\"}");
    const Case cases[] = {
        {"two and a half",
         {server_frame(0x81, "a"), server_frame(0x81, big), third},
         third.size() / 2,
         {"a", big},
         0,
         0,
         VNET_WS_DRAIN_MORE,
         third.size() - third.size() / 2},
        {"ping between texts",
         {server_frame(0x81, "a"), server_frame(0x89, "hb"), server_frame(0x81, "b")},
         0,
         {"a", "b"},
         1,
         0,
         VNET_WS_DRAIN_MORE,
         0},
        {"close after texts",
         {server_frame(0x81, "a"), server_frame(0x88, "\x03\xe8"), server_frame(0x81, "lost")},
         0,
         {"a"},
         0,
         1,
         VNET_WS_DRAIN_CLOSED,
         0},
        {"masked server frame",
         {server_frame(0x81, "a"), server_frame(0x81, "m", true), server_frame(0x81, "b")},
         0,
         {"a"},
         0,
         0,
         VNET_WS_DRAIN_VIOLATION,
         0},
        {"64-bit length",
         {server_frame(0x81, "x", false, true), server_frame(0x81, "b")},
         0,
         {},
         0,
         0,
         VNET_WS_DRAIN_VIOLATION,
         0},
        {"fragments and binary",
         {server_frame(0x01, "part"), server_frame(0x80, "end"), server_frame(0x82, "bin"), server_frame(0x8A, "pong"),
          server_frame(0x81, "whole")},
         0,
         {"whole"},
         0,
         0,
         VNET_WS_DRAIN_MORE,
         0},
        {"oversized ping",
         {server_frame(0x89, std::string(200, 'p')), server_frame(0x81, "b")},
         0,
         {"b"},
         0,
         0,
         VNET_WS_DRAIN_MORE,
         0},
        {"header only", {server_frame(0x81, big)}, 4998, {}, 0, 0, VNET_WS_DRAIN_MORE, 6},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(VNET_WS_RX_CAPACITY);
        size_t len = 0;
        for (const auto &f : c.frames) {
            memcpy(buf.data() + len, f.data(), f.size());
            len += f.size();
        }
        len -= c.cut;
        Sink s;
        vnet_ws_rx_sink sink = s.sink();
        EXPECT_EQ(vnet_ws_drain(buf.data(), &len, buf.size(), &sink, nullptr), c.result) << c.name;
        EXPECT_EQ(s.texts, c.texts) << c.name;
        EXPECT_EQ((int)s.pings.size(), c.pings) << c.name;
        EXPECT_EQ(s.closes, c.closes) << c.name;
        EXPECT_EQ(len, c.left) << c.name;
        // A violation names itself for the log line; a clean drain names nothing.
        EXPECT_EQ(vnet_ws_drain_violation()[0] != '\0', c.result == VNET_WS_DRAIN_VIOLATION) << c.name;
    }
    {
        std::vector<uint8_t> f = server_frame(0x81, "m", true);
        size_t n = f.size();
        EXPECT_EQ(vnet_ws_drain(f.data(), &n, f.size(), nullptr, nullptr), VNET_WS_DRAIN_VIOLATION);
        EXPECT_STREQ(vnet_ws_drain_violation(), "masked frame from the server");
        f = server_frame(0x81, "x", false, true);
        n = f.size();
        EXPECT_EQ(vnet_ws_drain(f.data(), &n, f.size(), nullptr, nullptr), VNET_WS_DRAIN_VIOLATION);
        EXPECT_STREQ(vnet_ws_drain_violation(), "64-bit payload length");
    }
    // The largest frame fits the receive buffer whole; a smaller buffer full of a part frame is stuck.
    std::vector<uint8_t> f = server_frame(0x81, std::string(65535, 'q'));
    ASSERT_EQ(f.size(), VNET_WS_RX_CAPACITY);
    size_t len = f.size();
    Sink s;
    vnet_ws_rx_sink sink = s.sink();
    EXPECT_EQ(vnet_ws_drain(f.data(), &len, f.size(), &sink, nullptr), VNET_WS_DRAIN_MORE);
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0].size(), 65535u);
    len = 4096;
    EXPECT_EQ(vnet_ws_drain(f.data(), &len, 4096, &sink, nullptr), VNET_WS_DRAIN_STUCK);
}

TEST(LobbyWs, OneShotWriterSendsAWholeFrame)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string text(3000, 'w'); // over the 2,048-byte local buffer: the heap path
    EXPECT_EQ(vnet_ws_write_text((vnet_socket)sv[0], text.c_str(), 0), 0);
    std::vector<uint8_t> got(3100);
    ssize_t n = recv(sv[1], got.data(), got.size(), 0);
    ASSERT_EQ(n, 3004);
    EXPECT_EQ(got[0], 0x81);
    EXPECT_EQ(got[1], 126);
    EXPECT_EQ((got[2] << 8) | got[3], 3000);
    EXPECT_EQ(vnet_ws_write_text((vnet_socket)sv[0], "hi", 1), 0);
    n = recv(sv[1], got.data(), got.size(), 0);
    EXPECT_EQ(n, 8);
    close(sv[1]);
    EXPECT_EQ(vnet_ws_write_text((vnet_socket)sv[0], "gone", 0), -1);
    close(sv[0]);
}
