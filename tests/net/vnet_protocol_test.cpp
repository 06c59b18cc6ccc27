// Datagram codec: golden datagrams laid out by hand at the offsets of the format tables,
// compared with the encoders and decoded back; every malformed variant is refused.
#include "net/link/vnet_protocol.h"

#include "platform/pl_digest.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks the datagram codec from both sides: byte vectors laid out by hand are compared with what
// the encoders write and are then given to the decoder. A datagram is a 10-byte head (magic, type,
// session id), a body and a 4-byte hash over everything before it. frame() writes the head, the
// put helpers fill the body, and seal() must come last. Most refusal tests change one field or
// length and seal again, so that the hash is valid and the refusal comes from the field itself.
// goldens() is the shared table, and several tests pick entries by position.
constexpr uint32_t kMagic = 0x564E4554u;
constexpr uint32_t kSid = 0x11223344u;

typedef std::vector<uint8_t> Bytes;

// Hand layout helpers: every field is placed at the offset the tables give.
void put8(Bytes &b, size_t at, uint32_t v) { b.at(at) = (uint8_t)v; }
// Writes the low byte first, so 0x0102 is stored as 02 01. at() throws if an offset lies outside
// the datagram, which stops a wrong layout from writing past the vector.
void put16(Bytes &b, size_t at, uint32_t v)
{
    b.at(at) = (uint8_t)v;
    b.at(at + 1) = (uint8_t)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = (uint8_t)(v >> (8 * i));
}
// A datagram of total length n with the head written; the hash is added by seal().
Bytes frame(size_t n, uint16_t type, int slot = -1)
{
    // Zero fill gives reserved bytes the value the encoders must write. The length includes the
    // hash, and the head needs at least 10 bytes, or 11 with a slot.
    Bytes b(n, 0);
    b[0] = 0x54;
    b[1] = 0x45;
    b[2] = 0x4E;
    b[3] = 0x56; // magic as it appears on the wire
    put16(b, 4, type);
    b[6] = 0x44;
    b[7] = 0x33;
    b[8] = 0x22;
    b[9] = 0x11; // session id 0x11223344
    // Types without a slot use byte 10 for something else: START begins its 32-bit value there and
    // DELAY_SYNC stores its delay.
    if (slot >= 0)
        put8(b, 10, (uint32_t)slot);
    return b;
}
// Works on a copy, so the caller's vector stays as it was and can be edited and sealed again.
// Whatever is in the last four bytes is replaced and never hashed, so an already sealed datagram
// can be resealed too.
Bytes seal(Bytes b)
{
    put32(b, b.size() - 4, pl_fnv1a32(b.data(), b.size() - 4));
    return b;
}

// Pairs the expected bytes with a call that encodes the same values. The call takes the buffer and
// its capacity, so one entry serves both the exact match and the test with too little room.
struct Golden {
    const char *name;
    Bytes expected;
    std::function<int(uint8_t *, size_t)> encode;
};

// Builds an input row with its unused bytes zeroed. The list must fit in the row's byte array,
// since the copy does not check.
vnet_input_row row(uint32_t tick, std::initializer_list<uint8_t> bytes)
{
    vnet_input_row r;
    memset(&r, 0, sizeof r);
    r.tick = tick;
    r.length = (uint16_t)bytes.size();
    size_t i = 0;
    for (uint8_t v : bytes)
        r.bytes[i++] = v;
    r.valid = 1;
    return r;
}

// The order is part of the contract: tests use positions 0, 3, 4, 17, 20 and 22, and the range 16
// to 21 for the rollback types. Add new entries at the end and raise the expected count of 24.
std::vector<Golden> goldens()
{
    std::vector<Golden> g;
    {
        Bytes b = frame(18, 1, 1);
        put8(b, 11, 2);
        put8(b, 12, 3);
        // Byte 13 is the protocol version, which the encoder fills in by itself; the 3 passed by
        // the caller is the delay in byte 12.
        put8(b, 13, 3);
        g.push_back({"HELLO", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_hello(o, c, kMagic, kSid, 1, 2, 3); }});
    }
    g.push_back({"READY", seal(frame(18, 2, 1)),
                 [](uint8_t *o, size_t c) { return vnet_proto_encode_ready(o, c, kMagic, kSid, 1); }});
    {
        Bytes b = frame(18, 3);
        put32(b, 10, 0xA1B2C3D4u);
        g.push_back({"START", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_start(o, c, kMagic, kSid, 0xA1B2C3D4u); }});
    }
    {
        // Rows start at offset 18, each with a 4-byte tick, a 2-byte length and its data. Row 0
        // takes 18 to 25, the empty row 1 takes 26 to 31, and the hash follows at 32.
        Bytes b = frame(18 + 6 + 2 + 6 + 0 + 4, 4, 1);
        put8(b, 11, 2);
        put16(b, 12, 7);
        put32(b, 14, 99);
        put32(b, 18, 100);
        put16(b, 22, 2);
        put8(b, 24, 0xAA);
        put8(b, 25, 0xBB);
        put32(b, 26, 101);
        put16(b, 30, 0);
        g.push_back({"INPUT", seal(b), [](uint8_t *o, size_t c) {
                         vnet_input_row rows[2] = {row(100, {0xAA, 0xBB}), row(101, {})};
                         return vnet_proto_encode_input(o, c, kMagic, kSid, 1, 7, 99, rows, 2);
                     }});
    }
    {
        // The single row takes 6 + 1 = 7 bytes from 18 to 24. The ack count follows at 25, three
        // 4-byte acks at 26 to 37, and the hash at 38, which makes 42 bytes.
        Bytes b = frame(18 + 7 + 1 + 12 + 4, 4, 2);
        put8(b, 11, 1);
        put16(b, 12, 0);
        put32(b, 14, 0);
        put32(b, 18, 5);
        put16(b, 22, 1);
        put8(b, 24, 0x42);
        put8(b, 25, 3);
        put32(b, 26, 5);
        put32(b, 30, 0xFFFFFFFFu);
        put32(b, 34, 4);
        g.push_back({"INPUT three seats", seal(b), [](uint8_t *o, size_t c) {
                         vnet_input_row rows[1] = {row(5, {0x42})};
                         uint32_t acks[3] = {5, 0xFFFFFFFFu, 4};
                         return vnet_proto_encode_input_acks(o, c, kMagic, kSid, 2, 0, 0, rows, 1, 3, acks);
                     }});
    }
    {
        Bytes b = frame(22, 5);
        put8(b, 10, 4);
        put32(b, 14, 112);
        g.push_back({"DELAY_SYNC", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_delay_sync(o, c, kMagic, kSid, 4, 112); }});
    }
    {
        Bytes b = frame(26, 6, 1);
        // This 16-bit field sits at an odd offset, so fields are not always aligned and must be
        // handled byte by byte. Byte 13 stays zero.
        put16(b, 11, 0x0102);
        put32(b, 14, 77);
        put32(b, 18, 0xDEADBEEFu);
        g.push_back({"INPUT_CONFIRM", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_input_confirm(o, c, kMagic, kSid, 1, 0x0102, 77, 0xDEADBEEFu);
                     }});
    }
    g.push_back({"BYE", seal(frame(18, 7, 3)),
                 [](uint8_t *o, size_t c) { return vnet_proto_encode_bye(o, c, kMagic, kSid, 3); }});
    {
        Bytes b = frame(30, 8, 0);
        put8(b, 11, 2);
        put8(b, 12, 9);
        put32(b, 14, 5);
        put32(b, 18, 2241);
        put32(b, 22, 0x01020304u);
        g.push_back({"STATE_BEGIN", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_begin(o, c, kMagic, kSid, 0, 2, 9, 5, 2241, 0x01020304u);
                     }});
    }
    {
        // The data starts at 26 after a 16-bit length at 22 and two zero bytes: 26 + 3 + 4 = 33.
        Bytes b = frame(33, 9, 0);
        put32(b, 14, 5);
        put32(b, 18, 2240);
        put16(b, 22, 3);
        put8(b, 26, 'x');
        put8(b, 27, 'y');
        put8(b, 28, 'z');
        g.push_back({"STATE_CHUNK", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_chunk(o, c, kMagic, kSid, 0, 5, 2240, "xyz", 3);
                     }});
    }
    {
        Bytes b = frame(26, 10, 1);
        put32(b, 14, 5);
        put32(b, 18, 1120);
        g.push_back({"STATE_ACK", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_state_ack(o, c, kMagic, kSid, 1, 5, 1120); }});
    }
    {
        Bytes b = frame(26, 11, 0);
        put8(b, 11, 3);
        put8(b, 12, 1);
        put8(b, 13, 0);
        put32(b, 14, 4096);
        put32(b, 18, 0xCAFEF00Du);
        g.push_back({"STATE_PROBE", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_probe(o, c, kMagic, kSid, 0, 3, 1, 4096, 0xCAFEF00Du);
                     }});
        // Because seal() worked on a copy, b can be reused. The two forms differ just in byte 13,
        // which the plain encoder leaves at 0.
        put8(b, 13, 0x06);
        g.push_back({"STATE_PROBE ex", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_probe_ex(o, c, kMagic, kSid, 0, 3, 1, 0x06, 4096, 0xCAFEF00Du);
                     }});
    }
    {
        Bytes b = frame(26, 12, 2);
        put8(b, 11, 3);
        put8(b, 12, 1);
        // The encoder is given 7 for this field and must write 1: a flag is stored, not the raw
        // argument.
        put8(b, 13, 1);
        put32(b, 14, 4096);
        put32(b, 18, 0xCAFEF00Du);
        g.push_back({"STATE_PROBE_REPLY", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_probe_reply(o, c, kMagic, kSid, 2, 3, 1, 7, 4096, 0xCAFEF00Du);
                     }});
    }
    {
        Bytes b = frame(24, 13, 1);
        put8(b, 11, 0x5A);
        put32(b, 12, 0x10203040u);
        put16(b, 16, 0x1234);
        put16(b, 18, 0xFEDC);
        g.push_back({"SIO_MULTI_XFER", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_sio_multi_xfer(o, c, kMagic, kSid, 1, 0x5A, 0x10203040u, 0x1234,
                                                                 0xFEDC);
                     }});
    }
    {
        Bytes b = frame(26, 14, 0);
        put8(b, 11, 3);
        put8(b, 12, 1);
        put32(b, 14, 4096);
        put32(b, 18, 0xCAFEF00Du);
        g.push_back({"STATE_PROBE_DONE", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_state_probe_done(o, c, kMagic, kSid, 0, 3, 1, 4096, 0xCAFEF00Du);
                     }});
    }
    {
        Bytes b = frame(34, 20, 1);
        put8(b, 11, 1);
        put8(b, 12, 3);
        put8(b, 13, 0x80);
        put32(b, 14, 9);
        put32(b, 18, 10);
        put32(b, 22, 11);
        put32(b, 26, 12);
        g.push_back({"RB_SYNC", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_rb_sync(o, c, kMagic, kSid, 1, 1, 3, 0x80, 9, 10, 11, 12);
                     }});
    }
    {
        // Two 9-byte rows lie between the fixed part, which ends at 30, and the hash: row 0 at 30
        // to 38 and row 1 at 39 to 47.
        Bytes b = frame(34 + 18, 21, 1);
        put8(b, 11, 0);
        put8(b, 12, 2);
        put32(b, 14, 4);
        put32(b, 18, 200);
        put32(b, 22, 230);
        put32(b, 26, 6);
        // row 0: buttons 0x0102, x -1, y 2, mode 3, predicted 0, present 1, aux 7 8
        put16(b, 30, 0x0102);
        // The stick value -1 travels as one two's complement byte.
        put8(b, 32, 0xFF);
        put8(b, 33, 2);
        put8(b, 34, 3);
        put8(b, 35, 0);
        put8(b, 36, 1);
        put8(b, 37, 7);
        put8(b, 38, 8);
        // row 1: buttons 0x8000, predicted 1
        put16(b, 39, 0x8000);
        // Predicted is the sixth byte of a row, so for row 1 it is at 39 + 5 = 44.
        put8(b, 44, 1);
        g.push_back({"RB_SEAL_ROWS", seal(b), [](uint8_t *o, size_t c) {
                         vnet_proto_seal_row rows[2];
                         memset(rows, 0, sizeof rows);
                         rows[0].buttons = 0x0102;
                         rows[0].stick_x = -1;
                         rows[0].stick_y = 2;
                         rows[0].mode = 3;
                         rows[0].present = 1;
                         rows[0].aux[0] = 7;
                         rows[0].aux[1] = 8;
                         rows[1].buttons = 0x8000;
                         rows[1].predicted = 1;
                         return vnet_proto_encode_rb_seal_rows(o, c, kMagic, kSid, 1, 0, 4, 200, 230, 6, rows, 2);
                     }});
    }
    {
        Bytes b = frame(40, 22, 0);
        put32(b, 12, 4);
        put32(b, 16, 300);
        put32(b, 20, 1);
        put32(b, 24, 2);
        put32(b, 28, 3);
        put32(b, 32, 4);
        g.push_back({"RB_BASELINE", seal(b), [](uint8_t *o, size_t c) {
                         uint32_t d[4] = {1, 2, 3, 4};
                         return vnet_proto_encode_rb_baseline(o, c, kMagic, kSid, 0, 4, 300, d);
                     }});
    }
    {
        Bytes b = frame(32, 23, 1);
        // The caller passes 5 and the wire holds 1, as with the flag in STATE_PROBE_REPLY.
        put8(b, 11, 1);
        put32(b, 12, 4);
        put32(b, 16, 310);
        put32(b, 20, 0xABCDEF01u);
        put32(b, 24, 0);
        g.push_back({"RB_POST", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_rb_post(o, c, kMagic, kSid, 1, 5, 4, 310, 0xABCDEF01u, 0);
                     }});
    }
    {
        Bytes b = frame(24, 24, 1);
        put32(b, 12, 400);
        put32(b, 16, 0x99887766u);
        g.push_back({"RB_FRAME_COMMIT", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_rb_frame_commit(o, c, kMagic, kSid, 1, 400, 0x99887766u);
                     }});
    }
    {
        Bytes b = frame(20, 25, 0);
        put32(b, 12, 410);
        g.push_back({"RB_RESOLVED", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_rb_resolved(o, c, kMagic, kSid, 0, 410); }});
    }
    {
        Bytes b = frame(18 + 5, 26, 0);
        // The length counts the text alone; no terminator is sent, although the decoded text is a
        // terminated string.
        put16(b, 12, 5);
        memcpy(&b[14], "a,b,c", 5);
        g.push_back({"MODSET", seal(b),
                     [](uint8_t *o, size_t c) { return vnet_proto_encode_modset(o, c, kMagic, kSid, 0, "a,b,c"); }});
    }
    {
        Bytes b = frame(18 + 2, 27, 1);
        put8(b, 11, 4);
        put16(b, 12, 2);
        memcpy(&b[14], "ok", 2);
        g.push_back({"MODSET_ACK", seal(b), [](uint8_t *o, size_t c) {
                         return vnet_proto_encode_modset_ack(o, c, kMagic, kSid, 1, 4, "ok");
                     }});
    }
    return g;
}

int decode(const Bytes &b, vnet_proto_msg *m) { return vnet_proto_decode(b.data(), b.size(), kMagic, m); }

} // namespace

// seal() takes its hash from the project's own pl_fnv1a32, so the goldens alone could not show a
// wrong algorithm. Published FNV-1a values tie it to the standard.
TEST(VnetProtocol, Fnv1aPublishedVectors)
{
    EXPECT_EQ(vnet_proto_checksum("", 0), 0x811c9dc5u);
    EXPECT_EQ(vnet_proto_checksum("a", 1), 0xe40c292cu);
    EXPECT_EQ(vnet_checksum("foobar", 6), 0xbf9cf968u);
}

TEST(VnetProtocol, EncodersMatchHandLaidGoldens)
{
    std::vector<Golden> all = goldens();
    ASSERT_EQ(all.size(), 24u); // 22 types, INPUT and STATE_PROBE in two forms each
    for (const Golden &g : all) {
        SCOPED_TRACE(g.name);
        uint8_t out[1200];
        // A byte that an encoder skips stays 0xCC and breaks the comparison, so reserved bytes
        // must be written as zero explicitly.
        memset(out, 0xCC, sizeof out);
        int n = g.encode(out, sizeof out);
        ASSERT_EQ(n, (int)g.expected.size());
        EXPECT_EQ(Bytes(out, out + n), g.expected);
        vnet_proto_msg m;
        EXPECT_EQ(decode(g.expected, &m), 0);
        EXPECT_EQ(m.type, g.expected[4] | (g.expected[5] << 8));
        EXPECT_EQ(m.session_id, kSid);
        // Capacity one below what the length needs is refused.
        EXPECT_EQ(g.encode(out, g.expected.size() - 1), -1);
    }
}

TEST(VnetProtocol, EverySingleByteChangeFailsToDecode)
{
    for (const Golden &g : goldens()) {
        SCOPED_TRACE(g.name);
        for (size_t i = 0; i < g.expected.size(); ++i) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes b = g.expected;
                // The flips hit the lowest bit, the highest bit and all bits, and the datagram is
                // not sealed again. One changed byte always changes a 32-bit FNV-1a hash, because
                // every step is reversible, so this cannot fail by chance.
                b[i] ^= flip;
                vnet_proto_msg m;
                EXPECT_EQ(decode(b, &m), -1) << "byte " << i;
            }
        }
    }
}

TEST(VnetProtocol, ShortDatagramsNeverDecode)
{
    // Every length from 0 to 17, with a correct hash where there is room for one.
    for (size_t n = 0; n < 18; ++n) {
        for (uint16_t type = 0; type < 30; ++type) {
            Bytes b(n, 0);
            // The head fills bytes 0 to 9, so frame() needs 10 bytes. Sealing waits until 14,
            // since with less room the hash would overwrite part of the head.
            if (n >= 10) {
                b = frame(n, type);
                if (n >= 14)
                    b = seal(b);
            }
            vnet_proto_msg m;
            EXPECT_EQ(vnet_proto_decode(b.data(), n, kMagic, &m), -1) << n << " " << type;
        }
    }
    vnet_proto_msg m;
    EXPECT_EQ(vnet_proto_decode(nullptr, 18, kMagic, &m), -1);
}

TEST(VnetProtocol, ValuesDecodeBack)
{
    std::vector<Golden> all = goldens();
    vnet_proto_msg m;
    ASSERT_EQ(decode(all[0].expected, &m), 0);
    EXPECT_EQ(m.slot, 1);
    EXPECT_EQ(m.seat_count, 2);
    EXPECT_EQ(m.delay, 3);
    EXPECT_EQ(m.version, 3);
    ASSERT_EQ(decode(all[3].expected, &m), 0);
    EXPECT_EQ(m.row_count, 2);
    EXPECT_EQ(m.epoch, 7u);
    EXPECT_EQ(m.ack_tick, 99u);
    EXPECT_EQ(m.rows[0].tick, 100u);
    EXPECT_EQ(m.rows[0].length, 2);
    EXPECT_EQ(m.rows[0].bytes[1], 0xBB);
    EXPECT_EQ(m.rows[1].length, 0);
    // The plain form has nothing after its rows, which decodes as an ack count of 0 and not as an
    // error.
    EXPECT_EQ(m.ack_count, 0);
    ASSERT_EQ(decode(all[4].expected, &m), 0);
    EXPECT_EQ(m.ack_count, 3);
    EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
    EXPECT_EQ(m.acks[2], 4u);
    ASSERT_EQ(decode(all[17].expected, &m), 0); // RB_SEAL_ROWS
    vnet_proto_seal_row r;
    // Seal rows in the message are not ready to use as structures; each one is unpacked through
    // this call.
    vnet_proto_seal_row_read(m.seal_rows[0], &r);
    EXPECT_EQ(r.buttons, 0x0102);
    EXPECT_EQ(r.stick_x, -1);
    EXPECT_EQ(r.aux[1], 8);
    EXPECT_EQ(m.first_index, 6u);
    EXPECT_EQ(m.span_last, 230u);
    ASSERT_EQ(decode(all[20].expected, &m), 0); // RB_FRAME_COMMIT
    EXPECT_EQ(m.tick, 400u);
    EXPECT_EQ(m.digest, 0x99887766u);
    // A rollback message without an epoch tag decodes with epoch 0.
    EXPECT_EQ(m.epoch, 0u);
    ASSERT_EQ(decode(all[22].expected, &m), 0); // MODSET
    EXPECT_STREQ(m.text, "a,b,c");
    // Wrong magic.
    EXPECT_EQ(vnet_proto_decode(all[0].expected.data(), 18, 0x12345678u, &m), -1);
}

TEST(VnetProtocol, HelloAndInputSizes)
{
    uint8_t out[1200];
    // The delay is 2 here because the HELLO golden has 3 for both delay and version, and so could
    // not show the two being mixed up.
    int n = vnet_proto_encode_hello(out, sizeof out, kMagic, kSid, 0, 2, 2);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(out[13], 3);
    vnet_input_row one = row(0, {});
    // The smallest INPUT has one empty row: 18 + 6 + 4 = 28.
    EXPECT_EQ(vnet_proto_encode_input(out, sizeof out, kMagic, kSid, 0, 0, 0, &one, 1), 28);
    vnet_input_row rows[22];
    for (int i = 0; i < 22; ++i) {
        rows[i] = row((uint32_t)i, {});
        rows[i].length = 32;
        memset(rows[i].bytes, i, 32);
    }
    n = vnet_proto_encode_input(out, sizeof out, kMagic, kSid, 0, 0, 0, rows, 21);
    // 21 full rows take 21 * (6 + 32) = 798 bytes, and the fixed part and hash add 22.
    EXPECT_EQ(n, 820);
    vnet_proto_msg m;
    ASSERT_EQ(vnet_proto_decode(out, (size_t)n, kMagic, &m), 0);
    EXPECT_EQ(m.rows[20].bytes[31], 20);
    // 22 rows would need 858 bytes and the buffer has 1200, so it is the row limit of 21 that
    // refuses them.
    EXPECT_EQ(vnet_proto_encode_input(out, sizeof out, kMagic, kSid, 0, 0, 0, rows, 22), -1);
    EXPECT_EQ(vnet_proto_encode_input(out, sizeof out, kMagic, kSid, 0, 0, 0, rows, 0), -1);
    EXPECT_EQ(vnet_proto_encode_input(out, 819, kMagic, kSid, 0, 0, 0, rows, 21), -1);
    // 32 data bytes is the most a row may carry.
    rows[0].length = 33;
    EXPECT_EQ(vnet_proto_encode_input(out, sizeof out, kMagic, kSid, 0, 0, 0, rows, 1), -1);
}

TEST(VnetProtocol, AckListCountsOutsideThreeToEightFail)
{
    std::vector<Golden> all = goldens();
    const Bytes &three = all[4].expected; // ends with count 3 at offset 25
    // The datagram keeps its 12 ack bytes throughout. 0, 1, 2 and 9 are outside the allowed range,
    // while 4 is inside it but would need 16 bytes.
    for (uint8_t count : {0, 1, 2, 4, 9}) {
        Bytes b = three;
        b[25] = count;
        b = seal(b);
        vnet_proto_msg m;
        EXPECT_EQ(decode(b, &m), -1) << (int)count;
    }
    uint8_t out[200];
    vnet_input_row r = row(1, {});
    // Nine entries, so that the call with count 9 is given an array that really has that many.
    uint32_t acks[9] = {};
    EXPECT_EQ(vnet_proto_encode_input_acks(out, sizeof out, kMagic, kSid, 0, 0, 0, &r, 1, 2, acks), -1);
    EXPECT_EQ(vnet_proto_encode_input_acks(out, sizeof out, kMagic, kSid, 0, 0, 0, &r, 1, 9, acks), -1);
    EXPECT_EQ(vnet_proto_encode_input_acks(out, sizeof out, kMagic, kSid, 0, 0, 0, &r, 1, 3, nullptr), -1);
}

TEST(VnetProtocol, RollbackEpochTag)
{
    uint8_t out[64];
    int n = vnet_proto_encode_rb_frame_commit(out, sizeof out, kMagic, kSid, 1, 400, 0x99887766u);
    ASSERT_EQ(n, 24);
    // The tag adds two bytes, so 24 becomes 26 and a capacity of 25 is refused. The datagram must
    // survive this failure, because the next call tags the same buffer.
    EXPECT_EQ(vnet_proto_tag_rb_epoch(out, n, 25, 0x0304), -1);
    int t = vnet_proto_tag_rb_epoch(out, n, sizeof out, 0x0304);
    ASSERT_EQ(t, 26);
    // The epoch goes where the old hash was, low byte first, and a new hash over the longer body
    // follows at 22.
    EXPECT_EQ(out[20], 0x04);
    EXPECT_EQ(out[21], 0x03);
    Bytes b(out, out + t);
    Bytes expected = frame(26, 24, 1);
    put32(expected, 12, 400);
    put32(expected, 16, 0x99887766u);
    put16(expected, 20, 0x0304);
    EXPECT_EQ(b, seal(expected));
    vnet_proto_msg m;
    ASSERT_EQ(decode(b, &m), 0);
    EXPECT_EQ(m.epoch, 0x0304u);
    EXPECT_EQ(vnet_proto_tag_rb_epoch(out, 13, sizeof out, 1), -1);
    EXPECT_EQ(vnet_proto_is_rb_control(19), 0);
    EXPECT_EQ(vnet_proto_is_rb_control(20), 1);
    EXPECT_EQ(vnet_proto_is_rb_control(25), 1);
    EXPECT_EQ(vnet_proto_is_rb_control(26), 0);

    // One or three stray bytes between body and hash fail for every control type.
    std::vector<Golden> all = goldens();
    // Positions 16 to 21 hold the six rollback control types, 20 to 25.
    for (size_t i = 16; i <= 21; ++i) {
        SCOPED_TRACE(all[i].name);
        ASSERT_TRUE(vnet_proto_is_rb_control(all[i].expected[4]));
        for (size_t extra : {1u, 3u}) {
            Bytes s = all[i].expected;
            // The bytes go in just before the old hash and the result is sealed again, so the
            // length is the one thing wrong.
            s.insert(s.end() - 4, extra, 0);
            vnet_proto_msg mm;
            EXPECT_EQ(decode(seal(s), &mm), -1);
        }
        Bytes s = all[i].expected;
        // Exactly two extra bytes are a valid epoch tag, even after the variable-length seal rows;
        // 09 09 reads as 0x0909.
        s.insert(s.end() - 4, 2, 0x09);
        vnet_proto_msg mm;
        EXPECT_EQ(decode(seal(s), &mm), 0);
        EXPECT_EQ(mm.epoch, 0x0909u);
    }
}

TEST(VnetProtocol, ModsetCutsAndTextBounds)
{
    std::string exact(1023, 'm');
    std::string longer(1500, 'n');
    static uint8_t out[1200];
    int n = vnet_proto_encode_modset(out, sizeof out, kMagic, kSid, 0, exact.c_str());
    ASSERT_EQ(n, 1023 + 18);
    vnet_proto_msg m;
    ASSERT_EQ(vnet_proto_decode(out, (size_t)n, kMagic, &m), 0);
    EXPECT_EQ(std::string(m.text), exact);
    // Text over the limit of 1023 is cut by the encoder and not refused, so the caller gets
    // success with a shorter list.
    n = vnet_proto_encode_modset(out, sizeof out, kMagic, kSid, 0, longer.c_str());
    ASSERT_EQ(n, 1023 + 18);
    ASSERT_EQ(vnet_proto_decode(out, (size_t)n, kMagic, &m), 0);
    EXPECT_EQ(std::string(m.text), std::string(1023, 'n'));
    // A null text is sent as an empty one: 18 bytes with length 0.
    EXPECT_EQ(vnet_proto_encode_modset(out, sizeof out, kMagic, kSid, 0, nullptr), 18);
    n = vnet_proto_encode_modset_ack(out, sizeof out, kMagic, kSid, 0, 1, longer.c_str());
    // The acknowledgement has a smaller text limit, 95, and cuts in the same way.
    ASSERT_EQ(n, 95 + 18);
    ASSERT_EQ(vnet_proto_decode(out, (size_t)n, kMagic, &m), 0);
    EXPECT_EQ(strlen(m.text), 95u);
    // A text length field above the limit, with a valid hash, is refused.
    Bytes b = frame(18 + 96, 27, 0);
    put16(b, 12, 96);
    EXPECT_EQ(decode(seal(b), &m), -1);
    b = frame(18 + 4, 26, 0);
    put16(b, 12, 5); // claims more text than the datagram holds
    EXPECT_EQ(decode(seal(b), &m), -1);
}

TEST(VnetProtocol, StateChunkLengthBounds)
{
    // One byte more than the largest chunk, so that the refused length of 1121 still describes
    // real memory.
    static uint8_t data[1121];
    static uint8_t out[1200];
    EXPECT_EQ(vnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSid, 0, 1, 0, data, 0), -1);
    EXPECT_EQ(vnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSid, 0, 1, 0, data, 1121), -1);
    // 26 bytes before the data, 1120 of data and 4 of hash make 1150.
    EXPECT_EQ(vnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSid, 0, 1, 0, data, 1120), 1150);
    EXPECT_EQ(vnet_proto_encode_state_chunk(out, 1149, kMagic, kSid, 0, 1, 0, data, 1120), -1);
    vnet_proto_msg m;
    for (uint32_t len : {0u, 1121u}) {
        // Length 0 comes with one data byte present, and length 1121 with 1120 present.
        Bytes b = frame(30 + (len ? 1120 : 0) + (len ? 0 : 1), 9, 0);
        put16(b, 22, len);
        EXPECT_EQ(decode(seal(b), &m), -1) << len;
    }
    Bytes b = frame(30 + 10, 9, 0);
    put16(b, 22, 11); // one byte more than present
    EXPECT_EQ(decode(seal(b), &m), -1);
}

TEST(VnetProtocol, SealRowsBoundsAndUnknownTypes)
{
    vnet_proto_seal_row rows[30];
    memset(rows, 0, sizeof rows);
    static uint8_t out[1200];
    // The encoder cuts 30 rows to the limit of 24 and reports success, giving 34 + 216 = 250
    // bytes.
    EXPECT_EQ(vnet_proto_encode_rb_seal_rows(out, sizeof out, kMagic, kSid, 0, 0, 1, 2, 3, 0, rows, 30), 34 + 9 * 24);
    EXPECT_EQ(vnet_proto_encode_rb_seal_rows(out, sizeof out, kMagic, kSid, 0, 0, 1, 2, 3, 0, nullptr, 1), -1);
    // Null rows are accepted when the count is 0, which leaves just the fixed part and hash.
    EXPECT_EQ(vnet_proto_encode_rb_seal_rows(out, sizeof out, kMagic, kSid, 0, 0, 1, 2, 3, 0, nullptr, 0), 34);
    vnet_proto_msg m;
    // All 25 rows are really there, so the row limit decides. Unlike the encoder, the decoder
    // refuses an excess and does not cut it.
    Bytes b = frame(34 + 9 * 25, 21, 0);
    put8(b, 12, 25);
    EXPECT_EQ(decode(seal(b), &m), -1);
    // These are the gaps between and around the types in use, 1 to 14 and 20 to 27. Each datagram
    // has a valid hash, so the type is what gets it refused.
    for (uint16_t type : {0, 15, 16, 17, 18, 19, 28, 200}) {
        Bytes u = frame(60, type, 0);
        EXPECT_EQ(decode(seal(u), &m), -1) << type;
    }
    EXPECT_STREQ(vnet_version_string(), "0.1.0");
}

namespace {

// A datagram laid at the very end of a readable page, the next page unreadable: a decoder that
// reads one byte past the datagram stops the test with a fault.
class GuardedDatagram {
public:
    // Maps two pages and takes all access from the second. If either step fails, base_ ends up
    // null with nothing left mapped, and ready() reports it.
    GuardedDatagram()
    {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        base_ = (uint8_t *)mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // MAP_FAILED is not a null pointer, so it is turned into one for the null checks in
        // ready() and the destructor.
        if (base_ == MAP_FAILED)
            base_ = nullptr;
        else if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedDatagram()
    {
        if (base_)
            munmap(base_, 2 * page_);
    }
    bool ready() const { return base_ != nullptr; }
    int decode(const Bytes &b, vnet_proto_msg *m)
    {
        // Puts the last byte right before the protected page; with 4096-byte pages a 30-byte
        // datagram starts at 4066. The datagram must fit in one page, and ready() must have
        // returned true.
        uint8_t *at = base_ + page_ - b.size();
        memcpy(at, b.data(), b.size());
        return vnet_proto_decode(at, b.size(), kMagic, m);
    }

private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
};

} // namespace

TEST(VnetProtocol, InputRowLongerThanTheDatagramIsRefusedWithinIt)
{
    GuardedDatagram guard;
    ASSERT_TRUE(guard.ready());
    // One INPUT row of `carried` bytes whose length field says `claimed`.
    const struct {
        unsigned claimed;
        unsigned carried;
        unsigned rows; // row count byte
        int result;
    } cases[] = {
        {2, 2, 1, 0},                  // the row ends where the hash begins
        {0, 0, 1, 0},   {3, 2, 1, -1}, // one byte into the hash
        {32, 2, 1, -1},                // past the end of the datagram
        {32, 0, 1, -1}, {2, 2, 2, -1}, // a second row announced, none present
    };
    for (const auto &c : cases) {
        Bytes b = frame(18 + 6 + c.carried + 4, 4, 1);
        put8(b, 11, c.rows);
        put32(b, 18, 100);
        put16(b, 22, c.claimed);
        for (unsigned i = 0; i < c.carried; ++i)
            put8(b, 24 + i, 0xA0 + i);
        vnet_proto_msg m;
        EXPECT_EQ(guard.decode(seal(b), &m), c.result) << c.claimed << " of " << c.carried;
        if (c.result == 0) {
            EXPECT_EQ(m.row_count, 1);
            EXPECT_EQ(m.rows[0].length, c.claimed);
            // The valid mark is not sent in the row, so the decoder has to set it.
            EXPECT_EQ(m.rows[0].valid, 1);
        }
    }
}
