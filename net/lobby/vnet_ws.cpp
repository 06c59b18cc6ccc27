/*
 * Builds outgoing WebSocket frames and cuts incoming bytes back into frames.
 * vnet_ws_tx_queue_frame appends a frame to a queue's buffer, and vnet_ws_tx_flush later writes
 * what the socket takes, keeping in boundary where the first unfinished frame begins.
 * vnet_ws_write_text bypasses the queue and pushes one frame straight out. For receiving, the
 * caller fills its own buffer and vnet_ws_drain hands the complete frames to a sink. The mask
 * hook, the message scratch copy and the violation text are file-wide state, shared between
 * connections.
 */
#include "net/lobby/vnet_ws.h"

#include <stdlib.h>
#include <string.h>

#include "net/lobby/vnet_sha1.h"

namespace {

uint32_t (*g_mask_hook)(void *context) = nullptr;
void *g_mask_context = nullptr;

// Scratch copy of one delivered text message and its NUL.
char g_message[VNET_WS_MAX_PAYLOAD + 1];

// What the last drain found wrong, for the caller's log line.
const char *g_violation = "";

// Fixed by RFC 6455; both ends append the same text, so changing it breaks the handshake.
const char k_ws_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

uint32_t next_mask_key()
{
    if (g_mask_hook)
        return g_mask_hook(g_mask_context);
    uint32_t key = 0;
    if (vnet_os_random_bytes(&key, sizeof key) != 0) {
        // No random source: any key is still a valid mask; mix the clock in.
        key = (uint32_t)vnet_os_monotonic_ms() * 2654435761u;
    }
    return key;
}

// Two length forms suffice because payloads stop at 65,535 bytes: 125 bytes unmasked need 2 header
// bytes, 126 need 4, and a mask adds 4, so 8 is the largest header.
size_t header_size(size_t length, int mask) { return (length <= 125 ? 2u : 4u) + (mask ? 4u : 0u); }

// The length of the frame starting at p when 2 (or 4) header bytes are readable; used by the
// flush to move the boundary past frames that went out whole.
uint64_t frame_length_at(const uint8_t *p)
{
    // Header bytes 81 FE 01 00 give the marker 126, then length 256; with 4 header bytes and 4
    // mask bytes the frame is 264 bytes long.
    uint64_t len = p[1] & 0x7F;
    uint64_t head = 2;
    if (len == 126) {
        len = ((uint64_t)p[2] << 8) | p[3];
        head = 4;
    }
    if (p[1] & 0x80)
        head += 4;
    return head + len;
}

void add_stat(uint64_t *counter)
{
    if (counter)
        ++*counter;
}

} // namespace

void vnet_ws_set_mask_hook(uint32_t (*fn)(void *context), void *context)
{
    g_mask_hook = fn;
    g_mask_context = fn ? context : nullptr;
}

long vnet_ws_frame(uint8_t opcode, const void *payload, size_t length, int mask, uint8_t *out, size_t capacity)
{
    if (!out || (!payload && length) || length > VNET_WS_MAX_PAYLOAD)
        return -1;
    size_t head = header_size(length, mask);
    // The checks precede the first write, so a refused frame leaves out untouched and draws no
    // mask key.
    if (capacity < head + length)
        return -1;
    size_t pos = 0;
    // 0x80 marks the frame as final, so a text frame starts with 0x81.
    out[pos++] = (uint8_t)(0x80 | (opcode & 0x0F));
    uint8_t mask_bit = mask ? 0x80 : 0x00;
    if (length <= 125) {
        out[pos++] = (uint8_t)(mask_bit | length);
    } else {
        out[pos++] = (uint8_t)(mask_bit | 126);
        // The extended length is big-endian: 300 is written as 01 2C.
        out[pos++] = (uint8_t)(length >> 8);
        out[pos++] = (uint8_t)(length & 0xFF);
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (mask) {
        uint32_t k = next_mask_key();
        for (int i = 0; i < 4; ++i) {
            // Key bytes go out lowest first, and payload byte i is XORed with key[i & 3], so the
            // header and the masking must use this same order.
            key[i] = (uint8_t)(k >> (8 * i));
            out[pos++] = key[i];
        }
    }
    const uint8_t *src = (const uint8_t *)payload;
    for (size_t i = 0; i < length; ++i)
        out[pos + i] = mask ? (uint8_t)(src[i] ^ key[i & 3]) : src[i];
    return (long)(pos + length);
}

long vnet_ws_frame_text(const char *text, int mask, uint8_t *out, size_t capacity)
{
    if (!text)
        return -1;
    return vnet_ws_frame(VNET_WS_OP_TEXT, text, strlen(text), mask, out, capacity);
}

int vnet_ws_tx_queue_frame(vnet_ws_tx *q, uint8_t opcode, const void *payload, size_t n, int mask)
{
    if (!q || (!payload && n) || n > VNET_WS_MAX_PAYLOAD)
        return -1;
    uint64_t cap = q->cap ? q->cap : VNET_WS_DEFAULT_CAP;
    // 8 is the largest header, so a short or unmasked frame is charged slightly more than it uses.
    // Refusing here, before anything moves, leaves the queue as it was.
    if ((q->queued - q->sent) + n + 8 > cap)
        return -2;
    // Drops only frames sent whole. Sliding down to sent instead would put the middle of a frame
    // at the front, and the flush would read payload as a header. With boundary 100, sent 120 and
    // queued 300, the result is 0, 20 and 200.
    if (q->boundary > 0) {
        memmove(q->buffer, q->buffer + q->boundary, (size_t)(q->queued - q->boundary));
        q->queued -= q->boundary;
        q->sent -= q->boundary;
        q->boundary = 0;
    }
    uint64_t need = q->queued + n + 8;
    if (q->capacity < need) {
        uint64_t size = q->capacity;
        if (size == 0)
            size = need <= 4096 ? 4096 : 8192;
        // Doubling starts from a non-zero size, so it reaches need: 10,000 bytes on an empty queue
        // go from 8192 to 16384.
        while (size < need)
            size *= 2;
        // On failure realloc leaves the old block valid and q still owns it, so the backlog
        // survives.
        uint8_t *grown = (uint8_t *)realloc(q->buffer, (size_t)size);
        if (!grown)
            return -3;
        q->buffer = grown;
        q->capacity = size;
    }
    long framed = vnet_ws_frame(opcode, payload, n, mask, q->buffer + q->queued, (size_t)(q->capacity - q->queued));
    if (framed < 0)
        return -1;
    q->queued += (uint64_t)framed;
    q->frames++;
    if (q->queued - q->sent > q->high_water)
        q->high_water = q->queued - q->sent;
    return 0;
}

int vnet_ws_tx_queue_text(vnet_ws_tx *q, const char *text, int mask)
{
    if (!q || !text)
        return -1;
    return vnet_ws_tx_queue_frame(q, VNET_WS_OP_TEXT, text, strlen(text), mask);
}

long long vnet_ws_tx_flush(vnet_ws_tx *q, vnet_socket s)
{
    if (!q)
        return -1;
    while (q->sent < q->queued) {
        long long wrote = vnet_os_stream_send(s, q->buffer + q->sent, (size_t)(q->queued - q->sent));
        if (wrote > 0) {
            q->sent += (uint64_t)wrote;
            // Frames whose last byte went out move the boundary past them. A header is whole
            // once it lies before `sent`, since the frame extends beyond it.
            while (q->boundary < q->sent) {
                uint64_t avail = q->queued - q->boundary;
                if (avail < 2)
                    break;
                if ((q->buffer[q->boundary + 1] & 0x7F) == 126 && avail < 4)
                    break;
                uint64_t len = frame_length_at(q->buffer + q->boundary);
                // A frame only partly out keeps the boundary at its start. With frames of 10 and
                // 20 bytes and sent at 15, the boundary stops at 10, since 10 + 20 is past 15.
                if (q->boundary + len > q->sent)
                    break;
                q->boundary += len;
            }
            continue;
        }
        // Treating a zero-byte send as failure keeps this loop from spinning without progress.
        if (wrote == 0)
            return -1;
        if (wrote == -1) { // would block (interruptions are retried inside the OS layer)
            q->would_block++;
            if (q->sent != q->boundary)
                q->mid_frame++;
            return (long long)(q->queued - q->sent);
        }
        return -1;
    }
    // Everything is out, so the offsets restart at zero; the allocation stays for the next frame.
    q->queued = 0;
    q->sent = 0;
    q->boundary = 0;
    return 0;
}

uint64_t vnet_ws_tx_pending(const vnet_ws_tx *q) { return q ? q->queued - q->sent : 0; }

void vnet_ws_tx_free(vnet_ws_tx *q)
{
    if (!q)
        return;
    // The cap is the caller's setting, so it is carried across the memset and the queue can be
    // used again.
    uint64_t cap = q->cap;
    free(q->buffer);
    memset(q, 0, sizeof *q);
    q->cap = cap;
}

int vnet_ws_write_text(vnet_socket s, const char *text, int mask)
{
    if (!text)
        return -1;
    size_t n = strlen(text);
    if (n > VNET_WS_MAX_PAYLOAD)
        return -1;
    uint8_t local[2048];
    uint8_t *frame = local;
    // Texts up to 2040 bytes are framed on the stack, longer ones on the heap.
    if (n + 8 > sizeof local) {
        frame = (uint8_t *)malloc(n + 8);
        if (!frame)
            return -1;
    }
    int result = -1;
    long len = vnet_ws_frame_text(text, mask, frame, n + 8 > sizeof local ? n + 8 : sizeof local);
    if (len > 0) {
        long done = 0;
        result = 0;
        // spins counts passes that wrote bytes too. A -1 can come after part of the frame has gone
        // out, leaving the stream in mid-frame.
        for (int spins = 0; done < len; ++spins) {
            long long wrote = vnet_os_stream_send(s, frame + done, (size_t)(len - done));
            if (wrote > 0) {
                done += (long)wrote;
            } else if (wrote == -1 && spins < 1000 && vnet_os_poll_send(s, 1000) == 1) {
                // A non-blocking socket that is full: wait for room (bounded).
            } else {
                result = -1;
                break;
            }
        }
    }
    if (frame != local)
        free(frame);
    return result;
}

long vnet_ws_base64(const void *data, size_t length, char *out, size_t out_size)
{
    static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Rounds up to whole groups of three: 20 bytes give 7 groups, 28 characters. The NUL comes on
    // top.
    size_t need = (length + 2) / 3 * 4;
    if (!out || out_size < need + 1 || (!data && length))
        return -1;
    const uint8_t *p = (const uint8_t *)data;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        // Missing bytes of the last group stay zero and their characters become '='. The single
        // byte 'M' (0x4D) yields indexes 19 and 16, so "TQ==".
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < length)
            v |= (uint32_t)p[i + 1] << 8;
        if (i + 2 < length)
            v |= p[i + 2];
        out[o++] = k_alphabet[(v >> 18) & 63];
        out[o++] = k_alphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? k_alphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? k_alphabet[v & 63] : '=';
    }
    out[o] = '\0';
    return (long)o;
}

int vnet_ws_accept_key(const char *key, char out[29])
{
    if (!key || !out)
        return -1;
    char joined[128];
    size_t key_len = strlen(key);
    // The GUID counts 36 characters without its NUL, so a key may have up to 91. joined gets no
    // NUL; the hash goes by total.
    size_t total = key_len + sizeof k_ws_guid - 1;
    if (total < 1 || total > 127)
        return -1;
    memcpy(joined, key, key_len);
    memcpy(joined + key_len, k_ws_guid, sizeof k_ws_guid - 1);
    uint8_t digest[20];
    vnet_sha1(joined, total, digest);
    return vnet_ws_base64(digest, sizeof digest, out, 29) == 28 ? 0 : -1;
}

const char *vnet_ws_drain_violation(void) { return g_violation; }

// Sinks run inside the loop, before the buffer is compacted and *length updated, so a sink must
// not drain or refill the same buffer.
int vnet_ws_drain(uint8_t *buffer, size_t *length, size_t capacity, const vnet_ws_rx_sink *sink,
                  vnet_ws_rx_stats *stats)
{
    if (!buffer || !length)
        return VNET_WS_DRAIN_MORE;
    if (*length > capacity)
        *length = capacity;
    size_t pos = 0;
    size_t end = *length;
    int result = VNET_WS_DRAIN_MORE;
    g_violation = "";
    while (end - pos >= 2) {
        const uint8_t *f = buffer + pos;
        if (f[1] & 0x80) { // a server must not mask (RFC 6455 5.1): the connection fails
            add_stat(stats ? &stats->masked : nullptr);
            g_violation = "masked frame from the server";
            result = VNET_WS_DRAIN_VIOLATION;
            // Skipping to the end discards the remaining bytes, and the step after the loop then
            // sets *length to 0.
            pos = end;
            break;
        }
        uint8_t opcode = f[0] & 0x0F;
        int fin = (f[0] & 0x80) != 0;
        size_t payload = f[1] & 0x7F;
        size_t head = 2;
        if (payload == 127) { // larger than any message this client takes
            add_stat(stats ? &stats->long_length : nullptr);
            g_violation = "64-bit payload length";
            result = VNET_WS_DRAIN_VIOLATION;
            pos = end;
            break;
        }
        if (payload == 126) {
            // pos still points at the frame's first byte, so the partial header is kept for the
            // next call.
            if (end - pos < 4)
                break;
            payload = ((size_t)f[2] << 8) | f[3];
            head = 4;
        }
        if (end - pos < head + payload)
            break; // wait for the rest
        const uint8_t *data = f + head;
        pos += head + payload;
        if (opcode == VNET_WS_OP_TEXT && fin) {
            // The copy makes room for the NUL, which in the buffer would overwrite the next
            // frame's first byte. The next text overwrites it, so a sink must copy what it keeps.
            memcpy(g_message, data, payload);
            g_message[payload] = '\0';
            add_stat(stats ? &stats->texts : nullptr);
            if (sink && sink->text)
                sink->text(g_message, payload, sink->context);
        } else if (opcode == VNET_WS_OP_TEXT || opcode == VNET_WS_OP_CONT) {
            // Fragmented messages are not spoken by the lobby: every piece is dropped.
            add_stat(stats ? &stats->fragments : nullptr);
        } else if (opcode == VNET_WS_OP_PING) {
            // A control frame over 125 bytes is malformed; it gets no answer.
            if (payload <= 125 && sink && sink->ping)
                sink->ping(data, payload, sink->context);
        } else if (opcode == VNET_WS_OP_CLOSE) {
            // An oversized close is still reported, but with length 0, so its payload is not used.
            if (sink && sink->close)
                sink->close(data, payload <= 125 ? payload : 0, sink->context);
            result = VNET_WS_DRAIN_CLOSED;
            pos = end;
            break;
        } else {
            add_stat(stats ? &stats->other : nullptr);
        }
    }
    if (pos > 0) {
        memmove(buffer, buffer + pos, end - pos);
        *length = end - pos;
    }
    // With a capacity of VNET_WS_RX_CAPACITY the largest accepted frame fits, so this arises only
    // with smaller buffers.
    if (result == VNET_WS_DRAIN_MORE && *length >= capacity)
        result = VNET_WS_DRAIN_STUCK;
    return result;
}
