// Peer datagram format, wire version 3: encoders for the 22 message types and one decoder.
//
// Every datagram is at most 1200 bytes, little-endian, and ends with the FNV-1a 32-bit hash
// of all preceding bytes. The head is magic (32-bit, from the session configuration),
// type (16-bit), session id (32-bit) and, except START and DELAY_SYNC, the sender slot.
//
// The hash only detects damage in transit: it is not a message authentication code. Anyone
// who can send datagrams to a seat and knows the magic and session id (both travel in clear
// in every datagram) can forge any message. Sessions are meant for players who trust each
// other's networks.
//
// The module is pure: no sockets, no clocks, no state, no allocation, no logging. Every
// call may be made from any thread.
#pragma once

#include "net/link/vnet_input_frame.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t VNET_PROTO_MAX_DATAGRAM = 1200;
inline constexpr uint8_t VNET_WIRE_VERSION = 3;
inline constexpr uint32_t VNET_DEFAULT_MAGIC = 0x564E4554u; // "TENV" on the wire
inline constexpr int VNET_INPUT_MAX_BYTES = 32;             // bytes of one input row
inline constexpr int VNET_INPUT_MAX_ROWS = 21;              // rows per INPUT datagram
inline constexpr int VNET_STATE_CHUNK_MAX = 1120;           // data bytes per STATE_CHUNK
inline constexpr int VNET_SEAL_ROWS_MAX = 24;               // rows per RB_SEAL_ROWS
inline constexpr int VNET_SEAL_ROW_BYTES = 9;               // wire bytes of one sealed row
inline constexpr int VNET_MODSET_MAX = 1023;                // MODSET text bytes
inline constexpr int VNET_MODSET_ACK_MAX = 95;              // MODSET_ACK text bytes

enum vnet_msg_type : uint16_t {
    VNET_MSG_HELLO = 1,
    VNET_MSG_READY = 2,
    VNET_MSG_START = 3,
    VNET_MSG_INPUT = 4,
    VNET_MSG_DELAY_SYNC = 5,
    VNET_MSG_INPUT_CONFIRM = 6,
    VNET_MSG_BYE = 7,
    VNET_MSG_STATE_BEGIN = 8,
    VNET_MSG_STATE_CHUNK = 9,
    VNET_MSG_STATE_ACK = 10,
    VNET_MSG_STATE_PROBE = 11,
    VNET_MSG_STATE_PROBE_REPLY = 12,
    VNET_MSG_SIO_MULTI_XFER = 13,
    VNET_MSG_STATE_PROBE_DONE = 14,
    VNET_MSG_RB_SYNC = 20,
    VNET_MSG_RB_SEAL_ROWS = 21,
    VNET_MSG_RB_BASELINE = 22,
    VNET_MSG_RB_POST = 23,
    VNET_MSG_RB_FRAME_COMMIT = 24,
    VNET_MSG_RB_RESOLVED = 25,
    VNET_MSG_MODSET = 26,
    VNET_MSG_MODSET_ACK = 27,
};

// One seat's input for one tick as the session carries it.
struct vnet_input_row {
    uint32_t tick;
    uint16_t length;                     // meaningful bytes, 0..32
    uint8_t bytes[VNET_INPUT_MAX_BYTES]; // opaque to the library
    uint8_t valid;                       // the row is present
};

// One sealed row of RB_SEAL_ROWS: the rollback engine's 16-byte row record. On the wire it
// is 9 bytes: buttons (16-bit), stick x, stick y, mode, predicted, present, aux 0, aux 1; the
// tick is not sent (the receiver sets first-row index + position) and the reserved bytes are
// never written by the codec or the session.
typedef vnet_input_frame vnet_proto_seal_row;
static_assert(sizeof(vnet_proto_seal_row) == 16, "the row record is 16 bytes");

// A decoded datagram. Zeroed before every decode; only the fields of its type are set.
struct vnet_proto_msg {
    uint16_t type;
    uint32_t session_id;
    uint8_t slot;   // sender slot (0 for START and DELAY_SYNC, which carry none)
    uint32_t epoch; // rollback epoch tag, or the body epoch of INPUT / INPUT_CONFIRM

    // HELLO
    uint8_t seat_count;
    uint8_t delay; // HELLO input delay, DELAY_SYNC new delay
    uint8_t version;
    // START tick, DELAY_SYNC effective tick, INPUT_CONFIRM tick, RB_FRAME_COMMIT tick,
    // RB_RESOLVED tick
    uint32_t tick;
    // INPUT
    uint8_t row_count;
    uint32_t ack_tick;
    vnet_input_row rows[VNET_INPUT_MAX_ROWS];
    uint8_t ack_count; // 0, or 3..8 with an ack list
    uint32_t acks[8];
    // INPUT_CONFIRM digest, RB_FRAME_COMMIT digest, RB_POST digest
    uint32_t digest;
    // state transfer
    uint8_t kind;
    uint8_t flag;
    uint32_t xfer_id;
    uint32_t size;
    uint32_t checksum;
    uint32_t offset;
    uint16_t chunk_length;
    uint8_t chunk[VNET_STATE_CHUNK_MAX];
    uint32_t acked;
    uint8_t probe_mask; // STATE_PROBE / STATE_PROBE_DONE byte 13
    uint8_t have;       // STATE_PROBE_REPLY byte 13
    // SIO_MULTI_XFER
    uint8_t sio_a;
    uint32_t sio_b;
    uint16_t sio_c;
    uint16_t sio_d;
    // rollback control
    uint8_t seat;
    uint8_t op;
    uint8_t flags;
    uint32_t rb_epoch; // the body epoch of types 20..23
    uint32_t tick_a, tick_b, tick_c;
    uint8_t seal_count;
    uint32_t span_first, span_last, first_index;
    uint8_t seal_rows[VNET_SEAL_ROWS_MAX][VNET_SEAL_ROW_BYTES];
    uint32_t load_tick;
    uint32_t digests[4];
    uint8_t post_flag;
    uint32_t target_tick;
    uint32_t value2;
    // MODSET / MODSET_ACK
    uint8_t code;
    uint16_t text_length;
    char text[VNET_MODSET_MAX + 1];
};

// FNV-1a 32-bit of the bytes (basis 0x811C9DC5): datagram trailers, image checksums,
// digests. vnet_checksum is the same function under the library's public name.
uint32_t vnet_proto_checksum(const void *data, size_t size);
uint32_t vnet_checksum(const void *data, size_t size);

// Encoders. Each writes one datagram into buf and returns its length, or -1 when cap is
// below the type's required capacity or an argument is out of range (buf contents are then
// meaningless).
int vnet_proto_encode_hello(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t seat_count, uint8_t delay);
int vnet_proto_encode_ready(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vnet_proto_encode_start(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t tick);
// INPUT: 1..21 rows, each at most 32 bytes; -1 rather than dropping a row.
int vnet_proto_encode_input(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const vnet_input_row *rows, int count);
// INPUT with the ack list of a 3..8-seat session (acks[seat_count]).
int vnet_proto_encode_input_acks(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const vnet_input_row *rows, int count,
                                 int seat_count, const uint32_t *acks);
int vnet_proto_encode_delay_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick);
int vnet_proto_encode_input_confirm(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int vnet_proto_encode_bye(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vnet_proto_encode_state_begin(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t flag, uint32_t xfer_id, uint32_t size, uint32_t checksum);
// STATE_CHUNK: length 1..1120.
int vnet_proto_encode_state_chunk(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const void *data, int length);
int vnet_proto_encode_state_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked);
int vnet_proto_encode_state_probe(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum);
int vnet_proto_encode_state_probe_ex(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint8_t flag, uint8_t replied_mask, uint32_t size,
                                     uint32_t checksum);
int vnet_proto_encode_state_probe_reply(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                        uint8_t kind, uint8_t flag, int have, uint32_t size, uint32_t checksum);
int vnet_proto_encode_state_probe_done(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum);
int vnet_proto_encode_sio_multi_xfer(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int vnet_proto_encode_rb_sync(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, uint8_t seat,
                              uint8_t op, uint8_t flags, uint32_t epoch, uint32_t tick_a, uint32_t tick_b,
                              uint32_t tick_c);
// RB_SEAL_ROWS: more than 24 rows are cut to 24; a null array with count > 0 is -1.
int vnet_proto_encode_rb_seal_rows(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint8_t seat, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint32_t first_index, const vnet_proto_seal_row *rows, int count);
int vnet_proto_encode_rb_baseline(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, const uint32_t digests[4]);
int vnet_proto_encode_rb_post(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot, int flag,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t value2);
int vnet_proto_encode_rb_frame_commit(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t digest);
int vnet_proto_encode_rb_resolved(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick);
// MODSET: a null text is sent empty; a longer text is cut to 1023 bytes.
int vnet_proto_encode_modset(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char *text);
// MODSET_ACK: the same with 95 bytes.
int vnet_proto_encode_modset_ack(uint8_t *buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t code, const char *text);

// Turns an encoded rollback control datagram into its tagged form in place: the 16-bit
// epoch goes where the hash was and a new hash follows. Returns length + 2, or -1 when
// length <= 13 or cap < length + 2.
int vnet_proto_tag_rb_epoch(uint8_t *buf, int length, size_t cap, uint16_t epoch);

// 1 for the rollback control types 20..25.
int vnet_proto_is_rb_control(int type);

// Decodes one datagram into *msg (zeroed first). 0 when it is valid (magic, hash, type and
// every length check), -1 otherwise.
int vnet_proto_decode(const uint8_t *data, size_t length, uint32_t expected_magic, vnet_proto_msg *msg);

// The library version text, "0.1.0".
const char *vnet_version_string(void);

// Decodes one 9-byte sealed row (tick left 0) / encodes one.
void vnet_proto_seal_row_read(const uint8_t wire[VNET_SEAL_ROW_BYTES], vnet_proto_seal_row *row);
void vnet_proto_seal_row_write(const vnet_proto_seal_row *row, uint8_t wire[VNET_SEAL_ROW_BYTES]);
