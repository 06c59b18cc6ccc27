// libFuzzer target over the peer datagram decoder. The first byte picks the form: raw bytes
// as they come, or bytes given the expected magic and a correct hash trailer so that the
// mutations reach the type bodies. A decoded datagram must re-decode the same after its
// checks (the decoder is pure).
#include "net/link/vnet_protocol.h"

#include "platform/pl_digest.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static uint8_t buf[2048];
    static vnet_proto_msg a, b;
    int fixed = data[0] & 1;
    size -= 1;
    data += 1;
    if (size > sizeof buf - 4)
        size = sizeof buf - 4;
    memcpy(buf, data, size);
    size_t n = size;
    if (fixed && n >= 10) {
        const uint32_t magic = VNET_DEFAULT_MAGIC;
        memcpy(buf, &magic, 4);
        uint32_t h = pl_fnv1a32(buf, n);
        memcpy(buf + n, &h, 4);
        n += 4;
    }
    int r = vnet_proto_decode(buf, n, VNET_DEFAULT_MAGIC, &a);
    if (r == 0) {
        if (n > VNET_PROTO_MAX_DATAGRAM || n < 18)
            abort();
        // The whole record, padding included: the decoder zero-fills it before any field.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): both records zero-filled first
        if (vnet_proto_decode(buf, n, VNET_DEFAULT_MAGIC, &b) != 0 || memcmp(&a, &b, sizeof a) != 0)
            abort();
        if (a.type == VNET_MSG_INPUT && (a.row_count < 1 || a.row_count > VNET_INPUT_MAX_ROWS))
            abort();
        if ((a.type == VNET_MSG_MODSET || a.type == VNET_MSG_MODSET_ACK) && a.text[a.text_length] != 0)
            abort();
    }
    return 0;
}
