#include "net/lobby/vnet_log_text.h"

#include <stdio.h>
#include <string.h>

#include "net/link/vnet_platform.h"
#include "platform/pl_utf8.h"

namespace {

// The character at p (n bytes readable): its length in *used, and whether it may be shown
// as it is (well-formed and no control: not C0, DEL or C1, where U+009B starts terminal
// sequences). A control is replaced whole; malformed bytes one by one.
bool printable_at(const char *p, size_t n, size_t *used)
{
    int32_t cp = pl_utf8_decode(p, n, used);
    if (cp < 0) {
        *used = 1;
        return false;
    }
    return !(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F));
}

} // namespace

size_t vnet_log_seal(const char *text, size_t length, char *out, size_t capacity)
{
    if (!out || capacity == 0)
        return 0;
    const char *p = text ? text : "";
    if (!text)
        length = 0;
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        size_t used = 1;
        bool shown = printable_at(p + i, length - i, &used);
        size_t put = shown ? used : 1;
        if (o + put > capacity - 1)
            break;
        if (shown)
            memcpy(out + o, p + i, used);
        else
            out[o] = '?';
        o += put;
        i += used;
    }
    out[o] = '\0';
    return o;
}

const char *vnet_log_sealed(const char *text)
{
    thread_local char buffers[8][256];
    thread_local unsigned next = 0;
    char *out = buffers[next++ & 7];
    vnet_log_seal(text, text ? strlen(text) : 0, out, sizeof buffers[0]);
    return out;
}

int vnet_log_repeat_gate(vnet_log_repeat *gate, const char *prefix, const char *key)
{
    if (!gate)
        return 1;
    char sealed[sizeof gate->key];
    vnet_log_seal(key, key ? strlen(key) : 0, sealed, sizeof sealed);
    uint64_t now = vnet_os_monotonic_ms();
    bool same = gate->logged_ms && strcmp(gate->key, sealed) == 0;
    if (same && now >= gate->logged_ms && now - gate->logged_ms < VNET_LOG_REPEAT_WINDOW_MS) {
        gate->repeats++;
        return 0;
    }
    if (gate->repeats)
        fprintf(stderr, "%sthe previous message repeated %llu more time(s)\n", prefix ? prefix : "",
                (unsigned long long)gate->repeats);
    memcpy(gate->key, sealed, sizeof gate->key);
    gate->logged_ms = now ? now : 1;
    gate->repeats = 0;
    return 1;
}
