// Test program: one side of a two-process rollback match of the toy game on 127.0.0.1. It
// links a peer session, starts the rollback driver (identity and mod set agreed first), plays
// seeded held inputs paced at 60 ticks a second, sets the common hold tick, waits until the
// hold settles, dumps its state and its confirmed per-tick digests, and quiesces.
//   state.bin     the toy game's 4 KiB state at the hold tick
//   digests.txt   "tick digest" lines: the digest every peer agreed for the tick (a tick the
//                 confirmation passed over, its frame commit lost or not sent, has none)
//   report.txt    key=value lines (episodes, resim_ticks, desyncs, invents, poll_p50_us, the
//                 peer seat's confirmed-through tick at the dump, whether the link went thin, ...)
// Usage: vnet_rb_peer host|guest BIND PEER OUT_DIR TICKS SEED SHAPE
// The driver's switches come from the environment (NES_RB_*, VNET_RB_*), the link simulator's
// from VNET_SIM_*. Exit codes: 0 quiesced after the hold; 2 the match was refused (the reason
// is printed); 3 the peer fell silent (quiesce then ran out); 1 anything else. Every wait is
// bounded.
#include "net/link/vnet_platform.h"
#include "net/link/vnet_session.h"
#include "platform/pl_clock.h"
#include "rb_toy_game.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kFrameUs = 16667;

struct Peer {
    rb_toy::ToyGame game;
    int local = 0;
    int returned = 0;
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

// Held inputs: a value per stretch of 8..47 ticks, the stretch length itself seeded.
uint32_t g_seed[2] = {1, 2};
uint16_t held_input(int seat, uint32_t tick)
{
    uint32_t s = g_seed[seat & 1];
    uint32_t block = tick / 64;
    uint32_t stretch = 8 + mix(s ^ block * 0x9E3779B9u) % 40;
    return (uint16_t)(mix(s * 0x85EBCA6Bu ^ (tick / stretch) ^ block << 20) & 0x3FF);
}

void sample(uint32_t tick, vnet_input_row *out, void *ctx)
{
    Peer *p = (Peer *)ctx;
    memset(out, 0, sizeof *out);
    uint16_t v = p->game.input(p->local, tick);
    out->length = 2;
    out->bytes[0] = (uint8_t)v;
    out->bytes[1] = (uint8_t)(v >> 8);
}

void publish(uint32_t, const vnet_input_row *, int, void *) {}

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
    fprintf(stderr, "vnet_rb_peer: %s\n", what);
    return 1;
}

uint64_t now_us() { return pl_clock_ticks_to_us(pl_clock_now()); }

int check_modset(const char *host_text, char *reason, int size)
{
    if (strcmp(host_text, "toy-modset v1") == 0)
        return 0;
    snprintf(reason, (size_t)size, "unknown mod set");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8)
        return fail("usage: vnet_rb_peer host|guest BIND PEER OUT_DIR TICKS SEED SHAPE");
    bool host = strcmp(argv[1], "host") == 0;
    const char *bind = argv[2];
    const char *peer_text = strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    std::string out = argv[4];
    uint32_t ticks = (uint32_t)strtoul(argv[5], nullptr, 10);
    uint32_t seed = (uint32_t)strtoul(argv[6], nullptr, 10);
    int shape = atoi(argv[7]);
    uint8_t local = host ? 0 : 1;
    g_seed[local] = seed;

    Peer peer;
    peer.local = local;
    peer.game.input = held_input;
    peer.game.echo = true;
    peer.game.keep_log = false;
    peer.game.owner = &peer;

    vnet_session_config c{};
    c.seat_count = 2;
    c.local_slot = local;
    c.input_delay = 2;
    c.input_redundancy = 20;
    c.session_id = 0x5EED0002u;
    c.magic = VNET_DEFAULT_MAGIC;
    vnet_session_host sh{};
    sh.sample_local = sample;
    sh.publish = publish;
    sh.context = &peer;
    vnet_session *s = vnet_session_create(&c, &sh);
    if (!s || vnet_session_start_lan(s, bind, peer_text) != 0)
        return fail("cannot start the session");
    uint64_t t0 = vnet_os_monotonic_ms();
    while (!vnet_session_is_running(s)) {
        if (vnet_os_monotonic_ms() - t0 > 20000)
            return fail("no link within 20 s");
        vnet_session_pump(s);
        vnet_session_wait_recv(s, 1);
    }

    uint32_t local_seat = local;
    int32_t seats = 2, delay = 2, prediction = 0;
    vnet_rb_driver_config cfg{};
    cfg.session = &s;
    cfg.local_seat = &local_seat;
    cfg.seats = &seats;
    cfg.delay = &delay;
    cfg.prediction = &prediction;
    cfg.replay_shape = shape;
    cfg.snapshot_depth = 64;
    cfg.env_prefix = "NES_RB";
    vnet_rb_host h = peer.game.host();
    h.now_ms = [](void *) -> uint32_t { return (uint32_t)vnet_os_monotonic_ms(); };
    h.request_return_to_lobby = [](void *c) { ++((Peer *)((rb_toy::ToyGame *)c)->owner)->returned; };
    vnet_rb_driver *d = vnet_rb_driver_create();
    vnet_rb_driver_set_identity(d, 0xB1D00001u, 0xC0E70001u);
    vnet_rb_driver_set_modset(d, "toy-modset v1", check_modset, nullptr);
    if (!vnet_rb_driver_start(d, &cfg, &h))
        return fail("driver start refused");

    std::vector<uint32_t> poll_us;
    poll_us.reserve(ticks * 4);
    // The confirmed digests of the ticks behind the sim. A tick the confirmation passed over (on
    // a thin link only every fourth tick is committed, so the ticks between never get the peer's
    // digest) has none and never will: it does not stop the ticks after it from being written.
    // Every tick of the last 128 not written yet is asked again while the driver can answer.
    std::string digests;
    std::vector<uint8_t> written(ticks + 1, 0);
    uint32_t next_confirm = 0;
    uint32_t digest_ticks = 0;
    auto note_digests = [&] {
        uint32_t sim = vnet_rb_driver_sim_tick(d);
        if (sim > 128 && vnet_tick_before(next_confirm, sim - 128))
            next_confirm = sim - 128;
        uint32_t dg = 0;
        for (uint32_t t = next_confirm; vnet_tick_before(t, sim) && t < written.size(); ++t)
            if (!written[t] && vnet_rb_driver_confirmed_digest(d, t, &dg)) {
                digests += std::to_string(t) + " " + std::to_string(dg) + "\n";
                written[t] = 1;
                ++digest_ticks;
            }
        while (vnet_tick_before(next_confirm, sim) && next_confirm < written.size() && written[next_confirm])
            ++next_confirm;
    };
    bool hold_set = false, dumped = false, silent = false, peer_done = false;
    uint64_t done_sent_at = 0;
    uint64_t next_frame = now_us();
    uint64_t phase = vnet_os_monotonic_ms();
    uint64_t settled_at = 0;
    uint64_t settled_seen = 0;
    uint32_t peer_confirmed = 0; // the peer seat's confirmed-through tick at the dump
    int code = 1;
    for (;;) {
        uint64_t elapsed = vnet_os_monotonic_ms() - phase;
        if (elapsed > 120000) {
            char state[512];
            vnet_rb_driver_debug_state(d, state, (int)sizeof state);
            fprintf(stderr, "vnet_rb_peer: gave up after 120 s at sim=%u settled=%d peer confirmed through=%u (%s)\n",
                    vnet_rb_driver_sim_tick(d), vnet_rb_driver_hold_settled(d),
                    vnet_rb_driver_seat_confirmed_through(d, 1 - local), state);
            break;
        }
        vnet_session_pump(s);
        if (peer.returned) {
            printf("refused reason=%s\n", vnet_rb_driver_refusal(d) ? vnet_rb_driver_refusal(d) : "?");
            fprintf(stderr, "vnet_rb_peer: refused reason=%s\n",
                    vnet_rb_driver_refusal(d) ? vnet_rb_driver_refusal(d) : "?");
            code = 2;
            // The game would stay on the link while it returns to the lobby: the peer still
            // hears our identity and reaches its own verdict.
            uint64_t l0 = vnet_os_monotonic_ms();
            while (vnet_os_monotonic_ms() - l0 < 2000) {
                vnet_session_pump(s);
                vnet_rb_driver_poll_admit(d);
                vnet_session_wait_recv(s, 1);
            }
            break;
        }
        if (!silent && !peer_done && vnet_session_peer_disconnected(s, 1500)) {
            silent = true;
            fprintf(stderr, "vnet_rb_peer: peer silent for 1.5 s at sim=%u — quiescing\n", vnet_rb_driver_sim_tick(d));
            vnet_rb_driver_request_quiesce(d);
        }
        if (!hold_set && vnet_rb_driver_sim_tick(d) + 1 >= ticks) {
            vnet_rb_driver_set_hold(d, ticks);
            hold_set = true;
        }
        // One live tick per frame; replayed ticks (incremental shape) do not wait for a frame.
        if (now_us() >= next_frame) {
            for (int i = 0; i < 80; ++i) {
                uint64_t p0 = now_us();
                int r = vnet_rb_driver_poll_admit(d);
                poll_us.push_back((uint32_t)(now_us() - p0));
                if (r == 0)
                    break;
                peer.game.run();
                vnet_rb_driver_finish_frame(d);
                if (r == 1) {
                    next_frame += kFrameUs;
                    break;
                }
            }
            if (now_us() > next_frame + 20 * kFrameUs)
                next_frame = now_us();
            note_digests();
        }
        // The peer's frame commits are sent once: when the last few are lost, its digests
        // through the hold never arrive. The state at a settled hold is final either way, so
        // after 3 s of waiting for them the dump goes ahead without them.
        bool settled = hold_set && !dumped && vnet_rb_driver_hold_settled(d);
        if (settled && !settled_seen)
            settled_seen = vnet_os_monotonic_ms();
        if (settled && (vnet_rb_driver_seat_confirmed_through(d, 1 - local) + 1 >= ticks ||
                        vnet_os_monotonic_ms() - settled_seen > 3000)) {
            if (!write_file(out + "/state.bin", peer.game.state, sizeof peer.game.state))
                return fail("cannot write the state");
            dumped = true;
            settled_at = vnet_os_monotonic_ms();
            peer_confirmed = vnet_rb_driver_seat_confirmed_through(d, 1 - local);
            vnet_rb_driver_request_quiesce(d);
        }
        // Done barrier: each side tells the other once it has dumped (SIO as the signal) and
        // leaves only when both have, so neither leaves the other without its frame commits.
        if (vnet_session_poll_sio_multi_xfer(s, nullptr, nullptr, nullptr, nullptr) == 1)
            peer_done = true;
        if (dumped && vnet_os_monotonic_ms() - done_sent_at >= 50) {
            vnet_session_send_sio_multi_xfer(s, 1, 0, 0, 0);
            done_sent_at = vnet_os_monotonic_ms();
        }
        int q = vnet_rb_driver_quiesce_state(d);
        if (q == 2 && dumped && peer_done && vnet_os_monotonic_ms() - settled_at > 100) {
            code = 0;
            // Linger so the peer still hears our last markers, acknowledgements and done signals.
            uint64_t l0 = vnet_os_monotonic_ms();
            while (vnet_os_monotonic_ms() - l0 < 1000) {
                vnet_session_pump(s);
                vnet_rb_driver_poll_admit(d);
                if (vnet_os_monotonic_ms() - done_sent_at >= 50) {
                    vnet_session_send_sio_multi_xfer(s, 1, 0, 0, 0);
                    done_sent_at = vnet_os_monotonic_ms();
                }
                vnet_session_wait_recv(s, 1);
            }
            break;
        }
        if (q == 3) {
            fprintf(stderr, "vnet_rb_peer: exit reason=%s\n", silent ? "peer_silent" : "quiesce_timeout");
            code = silent ? 3 : 1;
            break;
        }
        vnet_session_wait_recv(s, 1);
    }

    std::sort(poll_us.begin(), poll_us.end());
    auto pct = [&](double p) -> uint32_t {
        return poll_us.empty() ? 0 : poll_us[std::min(poll_us.size() - 1, (size_t)(p * (double)poll_us.size()))];
    };
    std::string report;
    auto note = [&](const char *key, unsigned long long v) {
        report += std::string(key) + "=" + std::to_string(v) + "\n";
    };
    note("sim", vnet_rb_driver_sim_tick(d));
    note("episodes", vnet_rb_driver_episode_count(d));
    note("resim_ticks", vnet_rb_driver_resim_ticks(d));
    note("desyncs", vnet_rb_driver_desync_count(d));
    note("invents", vnet_rb_driver_invent_count(d));
    note("polls", poll_us.size());
    note("poll_p50_us", pct(0.50));
    note("poll_p99_us", pct(0.99));
    uint32_t fork_tick = 0;
    note("forked", (unsigned long long)vnet_rb_driver_last_fork(d, &fork_tick, nullptr));
    note("returned_to_lobby", (unsigned long long)peer.returned);
    note("digest_ticks", digest_ticks);
    note("confirmed_through", peer_confirmed);
    note("thin", (unsigned long long)vnet_session_link_thin(s));
    write_file(out + "/digests.txt", digests.data(), digests.size());
    write_file(out + "/report.txt", report.data(), report.size());
    vnet_rb_driver_destroy(d);
    vnet_session_destroy(s);
    return code;
}
