// WebSocket client framing (RFC 6455) as the lobby connection uses it: single final frames,
// masked by the client, queued in a growing transmit queue that a non-blocking socket drains a
// little at a time; and the receive side that cuts the server's byte stream into frames.
// Text messages only are delivered; pings are answered with pongs and a close with a close;
// binary and fragmented frames from the server are dropped; a masked or 64-bit-length frame
// from the server fails the connection (RFC 6455 7.1.7).
// Main thread of the lobby client; a queue is used by one thread at a time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_platform.h"

inline constexpr size_t VNET_WS_MAX_PAYLOAD = 65535;    // the largest payload framed or read
inline constexpr uint64_t VNET_WS_DEFAULT_CAP = 262144; // backlog cap when a queue's cap is 0
// A receive buffer this large holds any frame the client accepts, header included.
inline constexpr size_t VNET_WS_RX_CAPACITY = VNET_WS_MAX_PAYLOAD + 4;

inline constexpr uint8_t VNET_WS_OP_CONT = 0x0;
inline constexpr uint8_t VNET_WS_OP_TEXT = 0x1;
inline constexpr uint8_t VNET_WS_OP_BINARY = 0x2;
inline constexpr uint8_t VNET_WS_OP_CLOSE = 0x8;
inline constexpr uint8_t VNET_WS_OP_PING = 0x9;
inline constexpr uint8_t VNET_WS_OP_PONG = 0xA;

// The transmit queue. Invariant: boundary <= sent <= queued <= capacity.
struct vnet_ws_tx {
    uint8_t *buffer;      // heap, grown as needed; null when empty
    uint64_t queued;      // bytes framed into the buffer
    uint64_t sent;        // bytes of the buffer already written to the socket
    uint64_t boundary;    // end of the last frame written whole
    uint64_t capacity;    // allocated size of the buffer
    uint64_t cap;         // largest backlog allowed; 0 means VNET_WS_DEFAULT_CAP
    uint64_t frames;      // frames queued (counter)
    uint64_t would_block; // flushes that stopped on a full socket
    uint64_t mid_frame;   // of those, the ones that stopped inside a frame
    uint64_t high_water;  // largest backlog (queued - sent) seen
};

// Frames one message with the given opcode into out. Masked frames get a fresh random key
// (or the mask hook's). Returns the frame length, or -1 for a null buffer (or null payload
// with a length), a payload over 65,535 bytes, or a capacity too small.
long vnet_ws_frame(uint8_t opcode, const void *payload, size_t length, int mask, uint8_t *out, size_t capacity);
// vnet_ws_frame of the text (to its NUL) as a text frame; -1 also for a null text.
long vnet_ws_frame_text(const char *text, int mask, uint8_t *out, size_t capacity);

// Queues one text frame: 0; -1 null argument, text over 65,535 bytes or framing failed;
// -2 the backlog would pass the cap (nothing queued); -3 the buffer could not grow.
int vnet_ws_tx_queue_text(vnet_ws_tx *q, const char *text, int mask);
// As above for any opcode and payload (control frames: pong, close).
int vnet_ws_tx_queue_frame(vnet_ws_tx *q, uint8_t opcode, const void *payload, size_t length, int mask);
// Writes queued bytes to the stream socket: 0 all written (queue emptied); a positive count of
// bytes still queued when the socket would block; -1 null queue, socket error or a 0-byte send.
long long vnet_ws_tx_flush(vnet_ws_tx *q, vnet_socket s);
// Queued minus sent bytes; 0 for a null queue.
uint64_t vnet_ws_tx_pending(const vnet_ws_tx *q);
// Frees the buffer and zeroes every field except the cap.
void vnet_ws_tx_free(vnet_ws_tx *q);

// Blocking one-shot writer of a whole text frame on a blocking socket: 0, or -1.
int vnet_ws_write_text(vnet_socket s, const char *text, int mask);

// The Sec-WebSocket-Accept value of a client key: key + RFC 6455 GUID, SHA-1, base64 (28
// characters and a NUL into out). 0, or -1 for null arguments or when key plus GUID is not 1 to
// 127 bytes long.
int vnet_ws_accept_key(const char *key, char out[29]);

// Standard base64 of length bytes into out (4 * ceil(length / 3) characters and a NUL); the
// written length, or -1 when out_size is too small.
long vnet_ws_base64(const void *data, size_t length, char *out, size_t out_size);

// What the receive side reports, drained at a known point of the pump. Null fields are "not
// wanted". text is NUL-terminated (length bytes before the NUL).
struct vnet_ws_rx_sink {
    void (*text)(const char *text, size_t length, void *context);
    void (*ping)(const uint8_t *payload, size_t length, void *context);  // answer with a pong
    void (*close)(const uint8_t *payload, size_t length, void *context); // answer, then hang up
    void *context;
};

// Counters of what the receive side refused, for tests and log lines.
struct vnet_ws_rx_stats {
    uint64_t texts;       // text messages delivered
    uint64_t masked;      // masked frames from the server (buffer discarded)
    uint64_t long_length; // 64-bit lengths (buffer discarded)
    uint64_t fragments;   // fragmented or continuation frames dropped
    uint64_t other;       // binary, pong and unknown frames dropped
};

// Results of vnet_ws_drain.
inline constexpr int VNET_WS_DRAIN_MORE = 0;      // every complete frame consumed; wait for bytes
inline constexpr int VNET_WS_DRAIN_CLOSED = 1;    // a close frame arrived (its sink was called)
inline constexpr int VNET_WS_DRAIN_STUCK = 2;     // the buffer is full of an incomplete frame
inline constexpr int VNET_WS_DRAIN_VIOLATION = 3; // a masked or 64-bit-length frame: fail the connection

// Consumes every complete frame at the front of buffer[0 .. *length) and moves what is left
// (a part frame) to the front, updating *length; capacity is the buffer's size. Text frames
// go to sink->text (with a NUL written behind the payload in a scratch copy), pings to
// sink->ping, a close to sink->close and ends the drain. A masked frame or a 64-bit length
// empties the buffer and ends the drain with VNET_WS_DRAIN_VIOLATION (the frames before it were
// delivered); vnet_ws_drain_violation names it. Stats may be null. Bounded by the bytes held.
int vnet_ws_drain(uint8_t *buffer, size_t *length, size_t capacity, const vnet_ws_rx_sink *sink,
                  vnet_ws_rx_stats *stats);

// The violation that made the last vnet_ws_drain return VNET_WS_DRAIN_VIOLATION ("masked
// frame from the server" or "64-bit payload length"); an empty text otherwise. Static text.
const char *vnet_ws_drain_violation(void);

// Test hook: masking keys come from fn(context) (the four bytes lowest first) until called
// with a null fn.
void vnet_ws_set_mask_hook(uint32_t (*fn)(void *context), void *context);
