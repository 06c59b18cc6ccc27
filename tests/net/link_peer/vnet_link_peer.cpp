// Test program: one side of a two-process peer link on 127.0.0.1. It runs the handshake,
// exchanges seeded input rows for a number of ticks at 60 Hz (with a delay change), moves
// a random image from the host to the guest, and ends with a silent spell and BYE. Every
// result goes into files in the output folder for the test to compare:
//   sent_rows.bin / recv_rows.bin   per tick: 32-bit tick, length byte, the bytes
//   image.bin                       the image sent (host) or received (guest)
//   report.txt                      key=value lines (running_ms, delay_changed_at,
//                                   delay_pending_seen_at when the change was known ahead, ...)
// Usage: vnet_link_peer host|guest BIND PEER OUT_DIR TICKS SEED IMAGE_BYTES
// PEER may be "-" for a guest that learns its peer. Every wait is bounded.
// Both sides start together: once bound, each writes OUT_DIR/ready and waits for OUT_DIR/go
// (which the test writes when both are ready), so the link's forming is timed from a common
// start however slowly the second program was started. With VNET_LINK_SILENCE_FLAG naming a
// file, the guest writes it once it has counted the silence as a lost link, and the host keeps
// silent until the file is there before it sends BYE.
#include "net/link/vnet_platform.h"
#include "net/link/vnet_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kLeadLimit = 12; // ticks ahead of the remote tip at most
constexpr uint32_t kRecordLag = 60; // remote rows are recorded this many ticks late
constexpr uint64_t kFrameUs = 16667;

struct Peer {
    uint32_t seed = 1;
    bool host = false;
};

uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void sample(uint32_t tick, vnet_input_row *out, void *ctx)
{
    const Peer *p = (const Peer *)ctx;
    uint32_t h = mix(p->seed * 0x9E3779B9u ^ tick);
    memset(out, 0, sizeof *out);
    out->length = (uint16_t)(1 + h % 8);
    for (int i = 0; i < out->length; ++i)
        out->bytes[i] = (uint8_t)mix(h + (uint32_t)i);
}

void publish(uint32_t, const vnet_input_row *, int, void *) {}

void put_row(std::vector<uint8_t> &f, uint32_t tick, const vnet_input_row *r)
{
    for (int k = 0; k < 4; ++k)
        f.push_back((uint8_t)(tick >> (8 * k)));
    if (!r) {
        f.push_back(0xFF); // missing
        return;
    }
    f.push_back((uint8_t)r->length);
    f.insert(f.end(), r->bytes, r->bytes + r->length);
}

bool write_file(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int fail(const char *what)
{
    fprintf(stderr, "vnet_link_peer: %s\n", what);
    return 1;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits (bounded) until the file exists.
bool wait_for_file(const std::string &path, uint64_t limit_ms)
{
    uint64_t start = vnet_os_monotonic_ms();
    while (!file_exists(path)) {
        if (vnet_os_monotonic_ms() - start > limit_ms)
            return false;
        vnet_os_sleep_micros(1000);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8)
        return fail("usage: vnet_link_peer host|guest BIND PEER OUT_DIR TICKS SEED IMAGE_BYTES");
    Peer peer;
    peer.host = strcmp(argv[1], "host") == 0;
    const char *bind = argv[2];
    const char *peer_text = strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    std::string out = argv[4];
    uint32_t ticks = (uint32_t)strtoul(argv[5], nullptr, 10);
    peer.seed = (uint32_t)strtoul(argv[6], nullptr, 10);
    uint32_t image_bytes = (uint32_t)strtoul(argv[7], nullptr, 10);
    std::string report;
    auto note = [&](const char *key, long long v) { report += std::string(key) + "=" + std::to_string(v) + "\n"; };

    vnet_session_config c{};
    c.seat_count = 2;
    c.local_slot = peer.host ? 0 : 1;
    c.input_delay = 2;
    c.input_redundancy = 20;
    c.session_id = 0x5EED0001u;
    c.magic = VNET_DEFAULT_MAGIC;
    vnet_session_host h{};
    h.sample_local = sample;
    h.publish = publish;
    h.context = &peer;
    vnet_session *s = vnet_session_create(&c, &h);
    if (!s || vnet_session_start_lan(s, bind, peer_text) != 0)
        return fail("cannot start the session");
    if (!write_file(out + "/ready", "", 0))
        return fail("cannot write the ready file");
    if (!wait_for_file(out + "/go", 120000))
        return fail("no go within 120 s");
    uint64_t t0 = vnet_os_monotonic_ms();
    while (!vnet_session_is_running(s)) {
        if (vnet_os_monotonic_ms() - t0 > 20000)
            return fail("no link within 20 s");
        vnet_session_pump(s);
        vnet_session_wait_recv(s, 1);
    }
    note("running_ms", (long long)(vnet_os_monotonic_ms() - t0));

    // Ticks at 60 Hz, never more than kLeadLimit ahead of what the other side has sent.
    std::vector<uint8_t> sent, recv;
    int last_delay = vnet_session_committed_delay(s);
    bool asked = false;
    bool pending_seen = false; // a delay change was announced before its tick
    uint64_t next_us = vnet_os_monotonic_ms() * 1000;
    uint64_t phase_start = vnet_os_monotonic_ms();
    uint32_t tick = vnet_session_sim_tick(s);
    while (tick < ticks + kRecordLag) {
        if (vnet_os_monotonic_ms() - phase_start > 180000)
            return fail("tick phase took longer than 180 s");
        vnet_session_pump(s);
        if (!pending_seen && vnet_session_pending_delay(s, nullptr, nullptr) == 1) {
            pending_seen = true;
            note("delay_pending_seen_at", tick);
        }
        uint64_t now_us = vnet_os_monotonic_ms() * 1000;
        uint32_t tip = 0;
        vnet_session_remote_tip(s, peer.host ? 1 : 0, &tip);
        if (now_us >= next_us && tick <= tip + kLeadLimit) {
            if (peer.host && tick == 100 && !asked) {
                vnet_session_request_delay_change(s, 4);
                asked = true;
            }
            vnet_session_prepare_local_tip(s, tick);
            vnet_input_row r;
            if (tick < ticks)
                put_row(sent, tick, vnet_session_peek_input(s, c.local_slot, tick, &r) ? &r : nullptr);
            if (tick >= kRecordLag) {
                uint32_t old = tick - kRecordLag;
                put_row(recv, old, vnet_session_peek_remote_input(s, peer.host ? 1 : 0, old, &r) ? &r : nullptr);
            }
            vnet_session_advance(s);
            tick = vnet_session_sim_tick(s);
            if (vnet_session_committed_delay(s) != last_delay) {
                last_delay = vnet_session_committed_delay(s);
                note("delay_changed_at", tick);
                note("delay_now", last_delay);
            }
            next_us += kFrameUs;
        }
        vnet_session_wait_recv(s, 1);
    }
    note("tick_phase_ms", (long long)(vnet_os_monotonic_ms() - phase_start));
    if (!write_file(out + "/sent_rows.bin", sent.data(), sent.size()) ||
        !write_file(out + "/recv_rows.bin", recv.data(), recv.size()))
        return fail("cannot write the row files");

    // The guest tells the host that it has every row it needs (SIO as a barrier); then the
    // host sends the image.
    uint64_t phase = vnet_os_monotonic_ms();
    if (peer.host) {
        bool guest_done = false;
        while (!guest_done) {
            if (vnet_os_monotonic_ms() - phase > 30000)
                return fail("the guest never finished its ticks");
            vnet_session_pump(s);
            guest_done = vnet_session_poll_sio_multi_xfer(s, nullptr, nullptr, nullptr, nullptr) == 1;
            vnet_session_wait_recv(s, 1);
        }
        std::vector<uint8_t> img(image_bytes);
        if (vnet_os_random_bytes(img.data(), img.size()) != 0 ||
            !write_file(out + "/image.bin", img.data(), img.size()))
            return fail("cannot make the image");
        uint64_t x0 = vnet_os_monotonic_ms();
        if (vnet_session_state_begin(s, 0, 1, img.data(), (uint32_t)img.size()) != 0)
            return fail("state_begin refused");
        int slot = -1;
        while (!vnet_session_state_take_ready_from(s, &slot, nullptr, nullptr, nullptr, nullptr)) {
            if (vnet_os_monotonic_ms() - x0 > 240000)
                return fail("image not acknowledged within 240 s");
            vnet_session_pump(s);
            vnet_session_wait_recv(s, 1);
        }
        note("image_ms", (long long)(vnet_os_monotonic_ms() - x0));
        vnet_session_state_finish(s, 0);
        // Silence (at least 2.5 s, and until the guest has counted it as a lost link), then BYE.
        vnet_os_sleep_micros(2500 * 1000);
        const char *flag = getenv("VNET_LINK_SILENCE_FLAG");
        if (flag && flag[0] && !wait_for_file(flag, 120000))
            return fail("the guest never counted the silence");
        vnet_session_send_bye(s);
        for (int i = 0; i < 20; ++i) {
            vnet_session_pump(s);
            vnet_session_wait_recv(s, 10);
        }
    } else {
        uint64_t last_sio = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        while (!vnet_session_state_take_ready(s, nullptr, nullptr, &data, &size)) {
            if (vnet_os_monotonic_ms() - phase > 240000)
                return fail("no image within 240 s");
            if (!vnet_session_state_busy(s) && vnet_os_monotonic_ms() - last_sio >= 50) {
                vnet_session_send_sio_multi_xfer(s, 1, 0, 0, 0);
                last_sio = vnet_os_monotonic_ms();
            }
            vnet_session_pump(s);
            vnet_session_wait_recv(s, 1);
        }
        if (!write_file(out + "/image.bin", data, size))
            return fail("cannot write the image");
        vnet_session_state_finish(s, 0);
        // Silence: the link counts as lost 1.5 s after the last datagram.
        // quiet_before: the silence at the last check that did not yet count it as lost, read
        // just before that check.
        uint64_t w0 = vnet_os_monotonic_ms();
        int64_t quiet_before = -1;
        vnet_session_stats st;
        for (;;) {
            vnet_session_get_stats(s, &st);
            if (vnet_session_peer_disconnected(s, 1500))
                break;
            quiet_before = st.ms_since_rx;
            if (vnet_os_monotonic_ms() - w0 > 60000)
                return fail("silence never noticed");
            vnet_session_pump(s);
            vnet_session_wait_recv(s, 1);
        }
        vnet_session_get_stats(s, &st);
        note("silence_noticed_after_ms", st.ms_since_rx);
        note("silence_quiet_before_ms", quiet_before);
        note("bye_before_silence", vnet_session_peer_disconnected(s, 0));
        const char *flag = getenv("VNET_LINK_SILENCE_FLAG");
        if (flag && flag[0] && !write_file(flag, "", 0))
            return fail("cannot write the silence flag");
        int pumps = 0;
        while (!vnet_session_peer_disconnected(s, 0)) {
            if (vnet_os_monotonic_ms() - w0 > 60000)
                return fail("no BYE");
            vnet_session_pump(s);
            ++pumps;
            vnet_session_get_stats(s, &st);
            if (st.bye_received && !vnet_session_peer_disconnected(s, 0))
                return fail("BYE arrived but the link stays");
            vnet_session_wait_recv(s, 1);
        }
        note("bye_seen", 1);
    }
    vnet_session_stats st;
    vnet_session_get_stats(s, &st);
    note("valid_rx", st.valid_rx);
    note("input_sent", st.input_sent);
    vnet_session_destroy(s);
    if (!write_file(out + "/report.txt", report.data(), report.size()))
        return fail("cannot write the report");
    return 0;
}
