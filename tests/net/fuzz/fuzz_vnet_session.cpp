// libFuzzer target over a running session's receive dispatcher. The input is a role byte
// (host or guest of a three-seat session) and a list of datagrams (16-bit length, bytes).
// The harness writes the session's magic and id into each one and gives it a correct hash
// trailer, so that mutations reach the message bodies; the datagrams reach the session
// through the external-agent seam of its transport, one pump per datagram, with the
// session clock moving on. The session's own sends go nowhere.
#include "net/link/vnet_session_internal.h"

#include "platform/pl_digest.h"

#include <stdint.h>
#include <string.h>

namespace {

constexpr uint32_t kSid = 0x600DF00Du;

struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    bool ready = false;
};

uint64_t g_now = 0;

int agent_send(void *, const void *, size_t length) { return (int)length; }

int agent_recv(void *agent, void *buffer, size_t capacity, size_t *length)
{
    Feed *f = (Feed *)agent;
    if (!f->ready || f->size > capacity)
        return 1;
    memcpy(buffer, f->data, f->size);
    *length = f->size;
    f->ready = false;
    return 0;
}

void sample(uint32_t tick, vnet_input_row *out, void *)
{
    memset(out, 0, sizeof *out);
    out->length = 1;
    out->bytes[0] = (uint8_t)tick;
}
void publish(uint32_t, const vnet_input_row *, int, void *) {}
uint64_t now_ms(void *) { return g_now; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    vnet_session_config c{};
    c.seat_count = 3;
    c.local_slot = data[0] % 3;
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_id = kSid;
    c.magic = VNET_DEFAULT_MAGIC;
    vnet_session_host h{};
    h.sample_local = sample;
    h.publish = publish;
    h.now_ms = now_ms;
    g_now = 1000;
    vnet_session *s = vnet_session_create(&c, &h);
    if (!s)
        return 0;
    Feed feed;
    vnet_transport_start_ice(&s->transport, agent_send, agent_recv, &feed);
    s->link_state = 3; // running, as after START
    vnet_session_fill_initial_rows(s);
    if (data[0] & 0x80)
        vnet_session_set_rb_peer_slot(s, 0);
    size_t pos = 1;
    static uint8_t dgram[VNET_PROTO_MAX_DATAGRAM];
    for (int count = 0; count < 64 && pos + 2 <= size; ++count) {
        size_t n = (size_t)data[pos] | ((size_t)data[pos + 1] << 8);
        pos += 2;
        n %= VNET_PROTO_MAX_DATAGRAM - 3;
        if (n > size - pos)
            n = size - pos;
        memcpy(dgram, data + pos, n);
        pos += n;
        if (n >= 10) {
            const uint32_t magic = VNET_DEFAULT_MAGIC;
            memcpy(dgram, &magic, 4);
            memcpy(dgram + 6, &kSid, 4);
            uint32_t hash = pl_fnv1a32(dgram, n);
            memcpy(dgram + n, &hash, 4);
            n += 4;
        }
        feed.data = dgram;
        feed.size = n;
        feed.ready = true;
        g_now += 7;
        vnet_session_pump(s);
        // Exercise the readers the rollback driver and the game use between pumps.
        vnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        vnet_proto_seal_row rows[VNET_SEAL_ROWS_MAX];
        vnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, rows, nullptr);
        char text[64];
        vnet_session_take_modset(s, text, sizeof text);
        vnet_session_take_modset_ack(s, nullptr, text, sizeof text);
        const uint8_t *img = nullptr;
        uint32_t img_size = 0;
        if (vnet_session_state_take_ready(s, nullptr, nullptr, &img, &img_size) && img_size)
            (void)img[img_size - 1];
        vnet_session_stats st;
        vnet_session_get_stats(s, &st);
        vnet_session_try_admit(s, vnet_session_sim_tick(s));
    }
    vnet_session_destroy(s);
    return 0;
}
