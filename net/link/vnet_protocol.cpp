/*
 * Packs peer messages into flat byte datagrams and unpacks them again. An encoder checks capacity,
 * writes the common head, places body fields at fixed offsets and lets finish append the hash; the
 * rollback types can then be passed through vnet_proto_tag_rb_epoch to gain an epoch. The decoder
 * runs the other way: magic, hash, minimum length, then a per-type branch that checks the variable
 * parts before copying them. Offsets are literal numbers repeated in encoder, min_length and
 * decoder, so a layout change has to be made in all three. Nothing is kept between calls.
 */
#include "net/link/vnet_protocol.h"

#include "platform/pl_digest.h"

#include <string.h>

namespace {

void w8(uint8_t *b, size_t at, uint32_t v) { b[at] = (uint8_t)v; }
// Writes the low byte first, one byte at a time, so the result depends neither on host byte order
// nor on alignment; INPUT_CONFIRM puts a 16-bit value at odd offset 11. Bits above the low 16 are
// dropped.
void w16(uint8_t *b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void w32(uint8_t *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}
uint16_t r16(const uint8_t *b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t r32(const uint8_t *b, size_t at)
{
    // Each byte is widened to uint32_t before shifting, because a byte of 0x80 or more shifted
    // left by 24 as a plain int would reach the sign bit.
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// Writes the common head; with_slot false for START and DELAY_SYNC.
void head(uint8_t *b, uint32_t magic, uint16_t type, uint32_t session_id)
{
    // The head ends at byte 10. Callers write what follows themselves: the sender slot in most
    // types, but the tick in START and the delay in DELAY_SYNC.
    w32(b, 0, magic);
    w16(b, 4, type);
    w32(b, 6, session_id);
}

// Appends the hash over b[0..length) and returns the total length.
int finish(uint8_t *b, size_t length)
{
    // There is no capacity check here, so the caller must already have made sure of four bytes
    // beyond length. The hash has to come last: a body byte changed afterwards makes the decoder
    // reject the datagram.
    w32(b, length, pl_fnv1a32(b, length));
    return (int)(length + 4);
}

// Minimum datagram length of each type (fixed body plus hash), 0 for unknown types.
size_t min_length(uint16_t type)
{
    // Each value is the end of the fixed body plus 4 hash bytes: RB_BASELINE has a body of 36
    // bytes, hence 40. Types with variable parts are counted as if these were empty, so INPUT
    // gives 18 + 4 = 22. The decoder reads fixed offsets without further checks on the strength of
    // these numbers; one set too low would let it read hash bytes as fields or run past the
    // datagram.
    switch (type) {
    case VNET_MSG_HELLO:
    case VNET_MSG_READY:
    case VNET_MSG_START:
    case VNET_MSG_BYE:
    case VNET_MSG_MODSET:
    case VNET_MSG_MODSET_ACK:
        return 18;
    case VNET_MSG_INPUT:
    case VNET_MSG_DELAY_SYNC:
        return 22;
    case VNET_MSG_SIO_MULTI_XFER:
    case VNET_MSG_RB_FRAME_COMMIT:
        return 24;
    case VNET_MSG_INPUT_CONFIRM:
    case VNET_MSG_STATE_ACK:
    case VNET_MSG_STATE_PROBE:
    case VNET_MSG_STATE_PROBE_REPLY:
    case VNET_MSG_STATE_PROBE_DONE:
        return 26;
    case VNET_MSG_STATE_BEGIN:
    case VNET_MSG_STATE_CHUNK:
        return 30;
    case VNET_MSG_RB_POST:
        return 32;
    case VNET_MSG_RB_SYNC:
    case VNET_MSG_RB_SEAL_ROWS:
        return 34;
    case VNET_MSG_RB_BASELINE:
        return 40;
    case VNET_MSG_RB_RESOLVED:
        return 20;
    default:
        return 0;
    }
}

// Writes everything of an INPUT up to the end of the last row and returns that offset, leaving the
// optional ack list and the hash to the caller. The valid field of a row is not looked at: a row
// passed in is sent, and arrives marked valid.
int encode_input_common(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint16_t epoch,
                        uint32_t ack_tick, const vnet_input_row *rows, int count, size_t reserve_after_rows)
{
    if (!buf || cap < 32 || !rows || count < 1 || count > VNET_INPUT_MAX_ROWS)
        return -1;
    head(buf, magic, VNET_MSG_INPUT, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, (uint32_t)count);
    w16(buf, 12, epoch);
    w32(buf, 14, ack_tick);
    size_t at = 18;
    for (int i = 0; i < count; ++i) {
        const vnet_input_row &r = rows[i];
        if (r.length > VNET_INPUT_MAX_BYTES)
            return -1;
        // Besides the row's 6-byte header and data, room is kept for the ack list and the hash, so
        // the callers can append both without checking again. One 2-byte row with a three-seat
        // list needs 18 + 6 + 2 + 13 + 4 = 43 bytes.
        if (at + 6 + r.length + reserve_after_rows + 4 > cap)
            return -1;
        w32(buf, at, r.tick);
        w16(buf, at + 4, r.length);
        memcpy(buf + at + 6, r.bytes, r.length);
        at += 6 + r.length;
    }
    return (int)at;
}

size_t cut_text(const char *text, size_t limit)
{
    if (!text)
        return 0;
    // Looking at no more than limit + 1 bytes is enough to tell a fitting text from a longer one
    // without scanning all of it. The cut counts bytes, so it can fall inside a multi-byte
    // character.
    size_t n = strnlen(text, limit + 1);
    return n > limit ? limit : n;
}

// Shared layout of the three probe types, 26 bytes long although a capacity of 28 is demanded.
// Only the type and the meaning of byte 13 differ between the public wrappers.
int encode_state_probe_kind(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot,
                            uint8_t kind, uint8_t flag, uint8_t byte13, uint32_t size, uint32_t checksum)
{
    if (!buf || cap < 28)
        return -1;
    head(buf, magic, type, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, kind);
    w8(buf, 12, flag);
    w8(buf, 13, byte13);
    w32(buf, 14, size);
    w32(buf, 18, checksum);
    return finish(buf, 22);
}

} // namespace

uint32_t vnet_proto_checksum(const void *data, size_t size) { return pl_fnv1a32(data, size); }
uint32_t vnet_checksum(const void *data, size_t size) { return pl_fnv1a32(data, size); }

// The datagram takes 18 bytes but a capacity of at least 20 is required, so a buffer of the exact
// size gets -1.
int vnet_proto_encode_hello(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t seat_count, uint8_t delay)
{
    if (!buf || cap < 20)
        return -1;
    head(buf, magic, VNET_MSG_HELLO, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, seat_count);
    w8(buf, 12, delay);
    // The wire version travels only in HELLO. The decoder hands it on without comparing it, so the
    // receiver has to do that.
    w8(buf, 13, VNET_WIRE_VERSION);
    return finish(buf, 14);
}

// READY and BYE differ only in their type. Bytes 11 to 13 are written as zero because the hash
// covers them; left unset, they would send stray buffer contents.
static int encode_ready_like(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot)
{
    if (!buf || cap < 18)
        return -1;
    head(buf, magic, type, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    w16(buf, 12, 0);
    return finish(buf, 14);
}

int vnet_proto_encode_ready(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot)
{
    return encode_ready_like(buf, cap, magic, session_id, VNET_MSG_READY, slot);
}

int vnet_proto_encode_bye(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot)
{
    return encode_ready_like(buf, cap, magic, session_id, VNET_MSG_BYE, slot);
}

int vnet_proto_encode_start(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t tick)
{
    if (!buf || cap < 20)
        return -1;
    head(buf, magic, VNET_MSG_START, session_id);
    // The tick occupies bytes 10 to 13, where other types have their slot, which is why the
    // decoder leaves the slot at 0 for START.
    w32(buf, 10, tick);
    return finish(buf, 14);
}

int vnet_proto_encode_input(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const vnet_input_row *rows, int count)
{
    int at = encode_input_common(buf, cap, magic, session_id, slot, epoch, ack_tick, rows, count, 0);
    return at < 0 ? -1 : finish(buf, (size_t)at);
}

int vnet_proto_encode_input_acks(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const vnet_input_row *rows, int count,
                                 int seat_count, const uint32_t *acks)
{
    // The decoder accepts the same range of 3 to 8, so any other count would produce a datagram
    // that the receiver drops. Without a list, vnet_proto_encode_input is the one to use.
    if (seat_count < 3 || seat_count > 8 || !acks)
        return -1;
    // One count byte and four bytes per seat: 13 bytes for three seats, 33 for eight. The largest
    // INPUT is therefore 18 + 21 * 38 + 33 + 4 = 853 bytes, well below the datagram limit.
    size_t list = 1 + 4 * (size_t)seat_count;
    int at = encode_input_common(buf, cap, magic, session_id, slot, epoch, ack_tick, rows, count, list);
    if (at < 0)
        return -1;
    size_t p = (size_t)at;
    w8(buf, p++, (uint32_t)seat_count);
    for (int i = 0; i < seat_count; ++i, p += 4)
        w32(buf, p, acks[i]);
    return finish(buf, p);
}

int vnet_proto_encode_delay_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick)
{
    if (!buf || cap < 24)
        return -1;
    head(buf, magic, VNET_MSG_DELAY_SYNC, session_id);
    // The delay sits in the slot's place, so a receiver cannot learn the sender's slot from this
    // message.
    w8(buf, 10, delay);
    w8(buf, 11, 0);
    w16(buf, 12, 0);
    w32(buf, 14, effective_tick);
    return finish(buf, 18);
}

int vnet_proto_encode_input_confirm(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest)
{
    if (!buf || cap < 28)
        return -1;
    head(buf, magic, VNET_MSG_INPUT_CONFIRM, session_id);
    w8(buf, 10, slot);
    // The epoch starts at byte 11 here but at byte 12 in INPUT; the decoder has the same
    // difference.
    w16(buf, 11, epoch);
    w8(buf, 13, 0);
    w32(buf, 14, tick);
    w32(buf, 18, digest);
    return finish(buf, 22);
}

int vnet_proto_encode_state_begin(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t flag, uint32_t xfer_id, uint32_t size, uint32_t checksum)
{
    if (!buf || cap < 32)
        return -1;
    head(buf, magic, VNET_MSG_STATE_BEGIN, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, kind);
    w8(buf, 12, flag);
    w8(buf, 13, 0);
    w32(buf, 14, xfer_id);
    w32(buf, 18, size);
    w32(buf, 22, checksum);
    return finish(buf, 26);
}

int vnet_proto_encode_state_chunk(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const void *data, int length)
{
    // The range test comes before the capacity test, so a negative length never reaches the
    // conversion to size_t. A full chunk makes 26 + 1120 + 4 = 1150 bytes, which stays under the
    // 1200-byte limit.
    if (!buf || !data || length < 1 || length > VNET_STATE_CHUNK_MAX || cap < (size_t)length + 30)
        return -1;
    head(buf, magic, VNET_MSG_STATE_CHUNK, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    w16(buf, 12, 0);
    w32(buf, 14, xfer_id);
    w32(buf, 18, offset);
    w16(buf, 22, (uint32_t)length);
    w16(buf, 24, 0);
    memcpy(buf + 26, data, (size_t)length);
    return finish(buf, 26 + (size_t)length);
}

int vnet_proto_encode_state_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked)
{
    if (!buf || cap < 26)
        return -1;
    head(buf, magic, VNET_MSG_STATE_ACK, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    w16(buf, 12, 0);
    w32(buf, 14, xfer_id);
    w32(buf, 18, acked);
    return finish(buf, 22);
}

int vnet_proto_encode_state_probe(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum)
{
    return encode_state_probe_kind(buf, cap, magic, session_id, VNET_MSG_STATE_PROBE, slot, kind, flag, 0, size,
                                   checksum);
}

// Same message as the plain probe, with byte 13 carrying the mask; the plain form sends 0 there,
// so the receiver cannot tell it from an empty mask.
int vnet_proto_encode_state_probe_ex(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint8_t flag, uint8_t replied_mask, uint32_t size, uint32_t checksum)
{
    return encode_state_probe_kind(buf, cap, magic, session_id, VNET_MSG_STATE_PROBE, slot, kind, flag, replied_mask,
                                   size, checksum);
}

int vnet_proto_encode_state_probe_reply(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t kind, uint8_t flag, int have, uint32_t size, uint32_t checksum)
{
    // Any non-zero have is sent as 1, so that larger values are not cut down to a byte and
    // possibly to 0, as 256 would be.
    return encode_state_probe_kind(buf, cap, magic, session_id, VNET_MSG_STATE_PROBE_REPLY, slot, kind, flag,
                                   have ? 1 : 0, size, checksum);
}

int vnet_proto_encode_state_probe_done(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum)
{
    return encode_state_probe_kind(buf, cap, magic, session_id, VNET_MSG_STATE_PROBE_DONE, slot, kind, flag, 0, size,
                                   checksum);
}

int vnet_proto_encode_sio_multi_xfer(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d)
{
    if (!buf || cap < 24)
        return -1;
    head(buf, magic, VNET_MSG_SIO_MULTI_XFER, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, a);
    w32(buf, 12, b);
    w16(buf, 16, c);
    w16(buf, 18, d);
    return finish(buf, 20);
}

int vnet_proto_encode_rb_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint8_t seat,
                              uint8_t op, uint8_t flags, uint32_t epoch, uint32_t tick_a, uint32_t tick_b,
                              uint32_t tick_c)
{
    // The 36 bytes demanded are two more than the untagged datagram, just what
    // vnet_proto_tag_rb_epoch needs afterwards. The other rollback encoders accept an exact fit,
    // so a buffer meant for tagging needs two bytes on top of their minimum.
    if (!buf || cap < 36)
        return -1;
    head(buf, magic, VNET_MSG_RB_SYNC, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, seat);
    w8(buf, 12, op);
    w8(buf, 13, flags);
    w32(buf, 14, epoch);
    w32(buf, 18, tick_a);
    w32(buf, 22, tick_b);
    w32(buf, 26, tick_c);
    return finish(buf, 30);
}

void vnet_proto_seal_row_write(const vnet_proto_seal_row *row, uint8_t wire[VNET_SEAL_ROW_BYTES])
{
    w16(wire, 0, row->buttons);
    // Signed stick values keep their bit pattern: -1 goes out as 0xFF and the cast to int8_t in
    // vnet_proto_seal_row_read turns it back into -1.
    wire[2] = (uint8_t)row->stick_x;
    wire[3] = (uint8_t)row->stick_y;
    wire[4] = row->mode;
    wire[5] = row->predicted;
    wire[6] = row->present;
    wire[7] = row->aux[0];
    wire[8] = row->aux[1];
}

void vnet_proto_seal_row_read(const uint8_t wire[VNET_SEAL_ROW_BYTES], vnet_proto_seal_row *row)
{
    // The tick is not on the wire, so the caller fills it in after this call. Reserved bytes of
    // the row keep what they held before; clear the row first if it will be compared or hashed as
    // a whole.
    row->tick = 0;
    row->buttons = r16(wire, 0);
    row->stick_x = (int8_t)wire[2];
    row->stick_y = (int8_t)wire[3];
    row->mode = wire[4];
    row->predicted = wire[5];
    row->present = wire[6];
    row->aux[0] = wire[7];
    row->aux[1] = wire[8];
}

int vnet_proto_encode_rb_seal_rows(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint8_t seat, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint32_t first_index, const vnet_proto_seal_row *rows, int count)
{
    // Zero rows are valid even with a null array and give a 34-byte datagram.
    if (!buf || count < 0 || (count > 0 && !rows))
        return -1;
    // Cutting comes before the capacity test, so that test concerns only the rows really sent.
    // With 30 rows the count byte is 24 and the length 34 + 216 = 250. The span and first index
    // still go out as given, so the caller must send the remaining rows separately with a first
    // index 24 higher.
    if (count > VNET_SEAL_ROWS_MAX)
        count = VNET_SEAL_ROWS_MAX;
    if (cap < 34 + 9 * (size_t)count)
        return -1;
    head(buf, magic, VNET_MSG_RB_SEAL_ROWS, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, seat);
    w8(buf, 12, (uint32_t)count);
    w8(buf, 13, 0);
    w32(buf, 14, epoch);
    w32(buf, 18, span_first);
    w32(buf, 22, span_last);
    w32(buf, 26, first_index);
    for (int i = 0; i < count; ++i)
        vnet_proto_seal_row_write(&rows[i], buf + 30 + 9 * (size_t)i);
    return finish(buf, 30 + 9 * (size_t)count);
}

int vnet_proto_encode_rb_baseline(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, const uint32_t digests[4])
{
    if (!buf || !digests || cap < 40)
        return -1;
    head(buf, magic, VNET_MSG_RB_BASELINE, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    w32(buf, 12, epoch);
    w32(buf, 16, load_tick);
    for (int i = 0; i < 4; ++i)
        w32(buf, 20 + 4 * (size_t)i, digests[i]);
    return finish(buf, 36);
}

int vnet_proto_encode_rb_post(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, int flag,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t value2)
{
    if (!buf || cap < 32)
        return -1;
    head(buf, magic, VNET_MSG_RB_POST, session_id);
    w8(buf, 10, slot);
    // Reduced to 0 or 1 because an int such as 256 would otherwise lose its set bits in the byte.
    w8(buf, 11, flag ? 1 : 0);
    w32(buf, 12, epoch);
    w32(buf, 16, target_tick);
    w32(buf, 20, digest);
    w32(buf, 24, value2);
    return finish(buf, 28);
}

int vnet_proto_encode_rb_frame_commit(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t digest)
{
    if (!buf || cap < 24)
        return -1;
    head(buf, magic, VNET_MSG_RB_FRAME_COMMIT, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    // Unlike types 20 to 23, this body has no 32-bit epoch; the 16-bit tag is the only epoch that
    // RB_FRAME_COMMIT and RB_RESOLVED can carry.
    w32(buf, 12, tick);
    w32(buf, 16, digest);
    return finish(buf, 20);
}

int vnet_proto_encode_rb_resolved(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick)
{
    if (!buf || cap < 20)
        return -1;
    head(buf, magic, VNET_MSG_RB_RESOLVED, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, 0);
    w32(buf, 12, tick);
    return finish(buf, 16);
}

static int encode_text(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t slot,
                       uint8_t code, const char *text, size_t limit)
{
    // Measured first because the capacity needed depends on the text after cutting. The cut is
    // silent: the returned length minus 18 tells how many text bytes were kept.
    size_t n = cut_text(text, limit);
    if (!buf || cap < n + 18)
        return -1;
    head(buf, magic, type, session_id);
    w8(buf, 10, slot);
    w8(buf, 11, code);
    w16(buf, 12, (uint32_t)n);
    // A null text gives n = 0, and the test keeps the null pointer away from memcpy.
    if (n)
        memcpy(buf + 14, text, n);
    return finish(buf, 14 + n);
}

int vnet_proto_encode_modset(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char *text)
{
    return encode_text(buf, cap, magic, session_id, VNET_MSG_MODSET, slot, 0, text, VNET_MODSET_MAX);
}

int vnet_proto_encode_modset_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t code, const char *text)
{
    return encode_text(buf, cap, magic, session_id, VNET_MSG_MODSET_ACK, slot, code, text, VNET_MODSET_ACK_MAX);
}

int vnet_proto_tag_rb_epoch(uint8_t *buf, int length, size_t cap, uint16_t epoch)
{
    if (!buf || length <= 13 || cap < (size_t)length + 2)
        return -1;
    // The epoch must be in place before hashing, since the new hash covers it. For a 34-byte
    // RB_SYNC it goes to bytes 30 and 31, the hash to 32 to 35, and 36 is returned. The type is
    // not checked here. Tag a datagram only once: a second tag leaves four extra bytes after the
    // body, which the decoder refuses for rollback types.
    w16(buf, (size_t)length - 4, epoch);
    w32(buf, (size_t)length - 2, pl_fnv1a32(buf, (size_t)length - 2));
    return length + 2;
}

// Covers the same types whose decoder branches end in tag(), the only ones with an epoch between
// body and hash. A new rollback type needs to be added in both places.
int vnet_proto_is_rb_control(int type) { return type >= 20 && type <= 25; }

const char *vnet_version_string(void) { return "0.1.0"; }

int vnet_proto_decode(const uint8_t *d, size_t len, uint32_t expected_magic, vnet_proto_msg *m)
{
    // Returning here leaves *m as it was, while later failures leave it zeroed or partly filled.
    // After -1 its contents must not be used.
    if (!d || !m || len < 10)
        return -1;
    memset(m, 0, sizeof *m);
    if (len > VNET_PROTO_MAX_DATAGRAM)
        return -1;
    if (r32(d, 0) != expected_magic)
        return -1;
    // Type and session id are stored before the hash is verified, so they can be set even when the
    // call fails.
    m->type = r16(d, 4);
    m->session_id = r32(d, 6);
    // At least 14 bytes means the 10-byte head and the hash do not overlap, and len - 4 cannot
    // wrap around.
    if (len < 14 || pl_fnv1a32(d, len - 4) != r32(d, len - 4))
        return -1;
    size_t need = min_length(m->type);
    if (need == 0 || len < need)
        return -1;
    const size_t end = len - 4; // first byte of the hash
    if (m->type != VNET_MSG_START && m->type != VNET_MSG_DELAY_SYNC)
        m->slot = d[10];

    // Rollback control: exactly 0 or 2 bytes (the epoch tag) between body and hash.
    auto tag = [&](size_t body_end) -> int {
        // With no tag the epoch stays 0 from the memset, so an untagged datagram and one tagged
        // with epoch 0 look alike to the caller.
        if (end == body_end)
            return 0;
        if (end == body_end + 2) {
            m->epoch = r16(d, body_end);
            return 0;
        }
        return -1;
    };

    switch (m->type) {
    case VNET_MSG_HELLO:
        m->seat_count = d[11];
        m->delay = d[12];
        m->version = d[13];
        return 0;
    case VNET_MSG_READY:
    case VNET_MSG_BYE:
        return 0;
    case VNET_MSG_START:
        m->tick = r32(d, 10);
        return 0;
    case VNET_MSG_INPUT: {
        m->row_count = d[11];
        m->epoch = r16(d, 12);
        m->ack_tick = r32(d, 14);
        // Checked before the loop because the count byte can be as high as 255 while m->rows holds
        // 21 entries.
        if (m->row_count < 1 || m->row_count > VNET_INPUT_MAX_ROWS)
            return -1;
        size_t at = 18;
        for (int i = 0; i < m->row_count; ++i) {
            // The row header must lie wholly before the hash before its length field is read; the
            // second test then does the same for the data. A row of length 0 is accepted.
            if (at + 6 > end)
                return -1;
            vnet_input_row &r = m->rows[i];
            r.tick = r32(d, at);
            r.length = r16(d, at + 4);
            if (r.length > VNET_INPUT_MAX_BYTES || at + 6 + r.length > end)
                return -1;
            memcpy(r.bytes, d + at + 6, r.length);
            r.valid = 1;
            at += 6 + r.length;
        }
        // Rows ending exactly at the hash mean there is no ack list. Otherwise the rest must be
        // precisely one count byte and that many 32-bit acks, so stray bytes fail the decode.
        if (at == end)
            return 0;
        uint8_t count = d[at];
        if (count < 3 || count > 8 || at + 1 + 4 * (size_t)count != end)
            return -1;
        m->ack_count = count;
        for (int i = 0; i < count; ++i)
            m->acks[i] = r32(d, at + 1 + 4 * (size_t)i);
        return 0;
    }
    case VNET_MSG_DELAY_SYNC:
        m->delay = d[10];
        m->tick = r32(d, 14);
        return 0;
    case VNET_MSG_INPUT_CONFIRM:
        m->epoch = r16(d, 11);
        m->tick = r32(d, 14);
        m->digest = r32(d, 18);
        return 0;
    case VNET_MSG_STATE_BEGIN:
        m->kind = d[11];
        m->flag = d[12];
        m->xfer_id = r32(d, 14);
        m->size = r32(d, 18);
        m->checksum = r32(d, 22);
        return 0;
    case VNET_MSG_STATE_CHUNK:
        m->xfer_id = r32(d, 14);
        m->offset = r32(d, 18);
        m->chunk_length = r16(d, 22);
        // The length is bounded before the copy into m->chunk. The offset is passed on unchecked,
        // since no transfer size is known here; the receiver has to hold it against the size from
        // STATE_BEGIN.
        if (m->chunk_length < 1 || m->chunk_length > VNET_STATE_CHUNK_MAX || len < 30 + (size_t)m->chunk_length)
            return -1;
        memcpy(m->chunk, d + 26, m->chunk_length);
        return 0;
    case VNET_MSG_STATE_ACK:
        m->xfer_id = r32(d, 14);
        m->acked = r32(d, 18);
        return 0;
    case VNET_MSG_STATE_PROBE:
    case VNET_MSG_STATE_PROBE_DONE:
    case VNET_MSG_STATE_PROBE_REPLY:
        m->kind = d[11];
        m->flag = d[12];
        // Byte 13 has two meanings, so the field it lands in depends on the type; the other field
        // stays 0.
        if (m->type == VNET_MSG_STATE_PROBE_REPLY)
            m->have = d[13];
        else
            m->probe_mask = d[13];
        m->size = r32(d, 14);
        m->checksum = r32(d, 18);
        return 0;
    case VNET_MSG_SIO_MULTI_XFER:
        m->sio_a = d[11];
        m->sio_b = r32(d, 12);
        m->sio_c = r16(d, 16);
        m->sio_d = r16(d, 18);
        return 0;
    case VNET_MSG_RB_SYNC:
        m->seat = d[11];
        m->op = d[12];
        m->flags = d[13];
        m->rb_epoch = r32(d, 14);
        m->tick_a = r32(d, 18);
        m->tick_b = r32(d, 22);
        m->tick_c = r32(d, 26);
        return tag(30);
    case VNET_MSG_RB_SEAL_ROWS: {
        m->seat = d[11];
        m->seal_count = d[12];
        m->rb_epoch = r32(d, 14);
        m->span_first = r32(d, 18);
        m->span_last = r32(d, 22);
        m->first_index = r32(d, 26);
        // The count limit protects m->seal_rows and the length test the datagram. Rows are kept in
        // their 9-byte form, to be expanded with vnet_proto_seal_row_read.
        if (m->seal_count > VNET_SEAL_ROWS_MAX || len < 34 + 9 * (size_t)m->seal_count)
            return -1;
        memcpy(m->seal_rows, d + 30, 9 * (size_t)m->seal_count);
        return tag(30 + 9 * (size_t)m->seal_count);
    }
    case VNET_MSG_RB_BASELINE:
        m->rb_epoch = r32(d, 12);
        m->load_tick = r32(d, 16);
        for (int i = 0; i < 4; ++i)
            m->digests[i] = r32(d, 20 + 4 * (size_t)i);
        return tag(36);
    case VNET_MSG_RB_POST:
        m->post_flag = d[11];
        m->rb_epoch = r32(d, 12);
        m->target_tick = r32(d, 16);
        m->digest = r32(d, 20);
        m->value2 = r32(d, 24);
        return tag(28);
    case VNET_MSG_RB_FRAME_COMMIT:
        m->tick = r32(d, 12);
        m->digest = r32(d, 16);
        return tag(20);
    case VNET_MSG_RB_RESOLVED:
        m->tick = r32(d, 12);
        return tag(16);
    case VNET_MSG_MODSET:
    case VNET_MSG_MODSET_ACK: {
        size_t limit = m->type == VNET_MSG_MODSET ? VNET_MODSET_MAX : VNET_MODSET_ACK_MAX;
        if (m->type == VNET_MSG_MODSET_ACK)
            m->code = d[11];
        m->text_length = r16(d, 12);
        // The limit follows the type, so an ACK text over 95 bytes is refused although m->text
        // could hold it. At the maximum of 1023 bytes the terminator below takes the last element
        // of the array.
        if (m->text_length > limit || len < 18 + (size_t)m->text_length)
            return -1;
        memcpy(m->text, d + 14, m->text_length);
        // The terminator is not on the wire. Received text may itself contain zero bytes, in which
        // case text_length is larger than strlen would report.
        m->text[m->text_length] = 0;
        return 0;
    }
    // min_length has already turned unknown types away, so this is reached only by a type listed
    // there without a branch here.
    default:
        return -1;
    }
}
