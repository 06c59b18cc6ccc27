/*
 * Delays, jitters and drops received datagrams to imitate a poor link. Creation settles the
 * settings and gives null when the simulator stays off; the other calls accept that null. The
 * caller offers each arriving datagram to hold, which discards it, copies it into a free slot with
 * a due time, or leaves it to the caller; due later hands the copy back with its source address.
 * Nothing runs by itself, so due and heartbeat must be called regularly. Loss and jitter draw from
 * one seeded generator.
 */
#include "net/link/vnet_netsim.h"

#include "net/link/vnet_protocol.h"
#include "platform/pl_os.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct vnet_netsim_slot {
    uint8_t data[VNET_PROTO_MAX_DATAGRAM];
    uint64_t length;
    uint64_t due_ms;      // monotonic ms
    vnet_sockaddr source; // zero when the receiver gave none
    // The only mark of a free slot; a released slot keeps its old bytes until it is filled again.
    int32_t in_use;
};

struct vnet_netsim {
    vnet_netsim_slot slots[VNET_NETSIM_SLOTS];
    uint32_t latency_ms, jitter_ms, loss_pct, rng;
    uint64_t next_heartbeat_ms;
    uint64_t held, overflowed, dropped;
    // queued must equal the number of slots in use, because due skips its scan when it is 0. held,
    // in contrast, only grows.
    uint32_t queued, peak_queued;
    uint32_t seed;
};

namespace {

// A setting counts as given when it is set, non-empty and begins with a digit.
int env_number(const char *name, uint32_t *out)
{
    char text[32];
    // strtoull would accept a minus sign and wrap the value, so "-5" is turned away here as not
    // given. Text after the digits is ignored: "40ms" reads as 40.
    if (!pl_os_env(name, text, sizeof text) || text[0] < '0' || text[0] > '9')
        return 0;
    unsigned long long v = strtoull(text, nullptr, 10);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
    return 1;
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    fflush(stderr);
}

// One xorshift step. A state of 0 would stay 0 for good, which is why creation replaces a zero
// seed.
uint32_t draw(vnet_netsim *s)
{
    uint32_t x = s->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s->rng = x;
    return x;
}

// The queue figure is the peak depth so far, not the current one.
void engaged_line(const vnet_netsim *s)
{
    say("vnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
        "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u",
        s->latency_ms, s->jitter_ms, s->loss_pct, (unsigned long long)s->held, (unsigned long long)s->dropped,
        (unsigned long long)s->overflowed, s->peak_queued, VNET_NETSIM_SLOTS);
}

} // namespace

vnet_netsim *vnet_netsim_create(void)
{
    uint32_t latency = 0, loss = 0, jitter = 0, seed = 0;
    int has_latency = env_number("VNET_SIM_LATENCY_MS", &latency);
    int has_loss = env_number("VNET_SIM_LOSS_PCT", &loss);
    int has_jitter = env_number("VNET_SIM_JITTER_MS", &jitter);
    int has_seed = env_number("VNET_SIM_SEED", &seed);
    // Latency or loss can switch the simulator on; jitter or a seed alone cannot. With both given,
    // one non-zero value is enough.
    if (has_latency && has_loss) {
        if (latency == 0 && loss == 0)
            return nullptr;
    } else if (has_latency) {
        if (latency == 0)
            return nullptr;
        loss = 0;
    } else {
        if (!has_loss || loss == 0)
            return nullptr;
        latency = 0;
    }
    if (loss > 90) {
        say("vnet: VNET_SIM_LOSS_PCT=%u clamped to 90 \u2014 above that the handshakes never complete and the run "
            "measures nothing",
            loss);
        loss = 90;
    }
    if (latency > VNET_NETSIM_MAX_LATENCY_MS) {
        say("vnet: VNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling \u2014 refusing to engage (a hold that long is "
            "indistinguishable from a hung link)",
            latency, VNET_NETSIM_MAX_LATENCY_MS);
        return nullptr;
    }
    if (!has_jitter)
        jitter = 0;
    // Keeps latency minus jitter at 0 or more, which the unsigned cast of the delay in hold relies
    // on. In a loss-only run latency is 0, so any jitter becomes 0 too.
    if (jitter > latency) {
        say("vnet: VNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative delay)",
            jitter, latency);
        jitter = latency;
    }
    // Zeroed memory marks each slot free. The slots lie inside the struct, so this one block takes
    // over 10 MB (8514 slots of 1200 data bytes).
    vnet_netsim *s = (vnet_netsim *)calloc(1, sizeof(vnet_netsim));
    if (!s)
        return nullptr;
    s->latency_ms = latency;
    s->jitter_ms = jitter;
    s->loss_pct = loss;
    s->seed = (has_seed && seed != 0) ? seed : VNET_NETSIM_DEFAULT_SEED;
    s->rng = s->seed;
    engaged_line(s);
    s->next_heartbeat_ms = vnet_os_monotonic_ms() + 10000;
    return s;
}

int vnet_netsim_hold(vnet_netsim *s, const void *data, size_t length, const vnet_sockaddr *source)
{
    if (!s || !data || length < 1 || length > VNET_PROTO_MAX_DATAGRAM)
        return 0;
    // With loss 25, remainders 0 to 24 drop the datagram; 1 tells the caller it was taken. Without
    // loss no number is drawn, so turning loss on also changes the jitter sequence of a given
    // seed.
    if (s->loss_pct > 0 && draw(s) % 100 < s->loss_pct) {
        ++s->dropped;
        return 1;
    }
    uint32_t free_slot = VNET_NETSIM_SLOTS;
    for (uint32_t i = 0; i < VNET_NETSIM_SLOTS; ++i) {
        if (!s->slots[i].in_use) {
            free_slot = i;
            break;
        }
    }
    if (free_slot == VNET_NETSIM_SLOTS) {
        ++s->overflowed;
        say("vnet: LINK SIMULATOR OVERFLOW \u2014 hold queue full at %u, delivering undelayed (total %llu). Timings in "
            "this run are NOT the configured ones.",
            VNET_NETSIM_SLOTS, (unsigned long long)s->overflowed);
        return 0;
    }
    int64_t delay = s->latency_ms;
    // Spreads the delay evenly around the latency. With latency 100 and jitter 20 the remainder is
    // 0..40, less 20 is -20..20, and the delay ends up at 80..120 ms.
    if (s->jitter_ms > 0)
        delay += (int64_t)(draw(s) % (2 * s->jitter_ms + 1)) - (int64_t)s->jitter_ms;
    vnet_netsim_slot &slot = s->slots[free_slot];
    memcpy(slot.data, data, length);
    slot.length = length;
    if (source)
        slot.source = *source;
    else
        memset(&slot.source, 0, sizeof slot.source);
    slot.due_ms = vnet_os_monotonic_ms() + (uint64_t)delay;
    slot.in_use = 1;
    ++s->held;
    if (++s->queued > s->peak_queued)
        s->peak_queued = s->queued;
    return 1;
}

size_t vnet_netsim_due(vnet_netsim *s, void *out, size_t out_size, vnet_sockaddr *source)
{
    if (!s || s->queued == 0)
        return 0;
    uint64_t now = vnet_os_monotonic_ms();
    uint32_t best = VNET_NETSIM_SLOTS;
    for (uint32_t i = 0; i < VNET_NETSIM_SLOTS; ++i) {
        const vnet_netsim_slot &slot = s->slots[i];
        // On equal due times the lower slot wins. Slots are reused, so that need not be the order
        // of arrival.
        if (slot.in_use && slot.due_ms <= now && (best == VNET_NETSIM_SLOTS || slot.due_ms < s->slots[best].due_ms))
            best = i;
    }
    if (best == VNET_NETSIM_SLOTS)
        return 0;
    vnet_netsim_slot &slot = s->slots[best];
    // Released before the size check: a datagram that does not fit is lost, instead of coming up
    // again at each call and holding back the later ones.
    slot.in_use = 0;
    --s->queued;
    if (!out || out_size < slot.length) {
        say("vnet: link simulator dropping a %u-byte datagram into a %u-byte buffer \u2014 this is a caller bug, not "
            "simulated loss",
            (unsigned)slot.length, (unsigned)out_size);
        return 0;
    }
    memcpy(out, slot.data, slot.length);
    if (source)
        *source = slot.source;
    return (size_t)slot.length;
}

void vnet_netsim_heartbeat(vnet_netsim *s)
{
    if (!s)
        return;
    uint64_t now = vnet_os_monotonic_ms();
    if (now >= s->next_heartbeat_ms) {
        engaged_line(s);
        // Counted from now, not from the missed time, so a long pause gives one line and not a
        // burst.
        s->next_heartbeat_ms = now + 10000;
    }
}

void vnet_netsim_destroy(vnet_netsim *s)
{
    if (!s)
        return;
    say("vnet: link simulator released \u2014 held=%llu dropped=%llu overflow=%llu peak queue=%u",
        (unsigned long long)s->held, (unsigned long long)s->dropped, (unsigned long long)s->overflowed, s->peak_queued);
    // Datagrams still waiting are discarded with the slots.
    free(s);
}

int vnet_netsim_get_info(const vnet_netsim *s, vnet_netsim_info *out)
{
    if (!s || !out)
        return -1;
    out->latency_ms = s->latency_ms;
    out->jitter_ms = s->jitter_ms;
    out->loss_pct = s->loss_pct;
    out->seed = s->seed;
    out->held = s->held;
    out->overflowed = s->overflowed;
    out->dropped = s->dropped;
    out->queued = s->queued;
    out->peak_queued = s->peak_queued;
    return 0;
}
