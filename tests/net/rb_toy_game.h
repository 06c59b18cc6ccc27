// A deterministic toy game for the rollback driver's tests and its two-process peer program:
// 4 KiB of state mixed every tick by every seat's 10-bit input, a master digest and three
// partition digests, snapshots in a snapshot ring, and all twenty host slots.
#pragma once

#include "net/rollback/vnet_rb_driver.h"
#include "net/link/vnet_session.h"
#include "platform/rbe_snap_ring.h"

#include "platform/pl_digest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace rb_toy {

// A deterministic toy game: 4 KiB of state mixed every tick by every seat's 10-bit input,
// a master digest and three partition digests, snapshots in a snapshot ring.
struct ToyGame {
    uint8_t state[4096] = {};
    uint32_t clock = 1000;
    int seats = 2;
    vnet_input_frame pending[8] = {};
    uint32_t pending_tick = 0;
    int published = 0;
    int replays = 0;
    std::vector<std::string> log;
    rbe_snap_ring *ring = rbe_snap_ring_create(64);
    uint16_t (*input)(int seat, uint32_t tick) = nullptr; // what the local player presses
    void *owner = nullptr;
    bool echo = false; // log lines also go to standard error
    bool keep_log =
        true; // log lines are kept in log                                 // the harness side that owns the game

    ToyGame() { ring_codec(); }
    ~ToyGame() { rbe_snap_ring_destroy(ring); }
    ToyGame(const ToyGame &) = delete;
    ToyGame &operator=(const ToyGame &) = delete;

    rbe_snap_codec codec{};
    void ring_codec()
    {
        codec.context = this;
        codec.serialize = [](void *c, uint32_t, void **out, size_t *size) -> int {
            ToyGame *g = (ToyGame *)c;
            *out = malloc(sizeof g->state);
            if (!*out)
                return 0;
            memcpy(*out, g->state, sizeof g->state);
            *size = sizeof g->state;
            return 1;
        };
        codec.deserialize = [](void *c, uint32_t, const void *buf, size_t size) -> int {
            ToyGame *g = (ToyGame *)c;
            if (size != sizeof g->state)
                return 0;
            memcpy(g->state, buf, size);
            return 1;
        };
    }

    void run()
    {
        for (int s = 0; s < seats; ++s) {
            uint32_t in = pending[s].buttons & 0x3FFu;
            for (size_t i = 0; i < sizeof state; ++i) {
                uint32_t x = state[i] * 31u + in * (uint32_t)(i + 7) + pending_tick + (uint32_t)s * 101u;
                state[i] = (uint8_t)(x ^ (x >> 8) ^ state[(i + 1) % sizeof state]);
            }
        }
    }
    uint32_t digest() const { return pl_fnv1a32(state, sizeof state); }

    static ToyGame *g(void *c) { return (ToyGame *)c; }
    vnet_rb_host host()
    {
        vnet_rb_host h{};
        h.ctx = this;
        h.snap_save = [](void *c, uint32_t t) -> int { return rbe_snap_ring_save(g(c)->ring, t, &g(c)->codec); };
        h.snap_load = [](void *c, uint32_t t) -> int { return rbe_snap_ring_load(g(c)->ring, t, &g(c)->codec); };
        h.snap_has = [](void *c, uint32_t t) -> int { return rbe_snap_ring_has(g(c)->ring, t); };
        h.snap_oldest = [](void *c, uint32_t *out) -> int {
            if (!rbe_snap_ring_count(g(c)->ring))
                return 0;
            *out = rbe_snap_ring_oldest_tick(g(c)->ring);
            return 1;
        };
        h.snap_drop_after = [](void *c, uint32_t t) { rbe_snap_ring_drop_after(g(c)->ring, t); };
        h.publish = [](void *c, uint32_t tick, const vnet_input_frame *rows, int count, int replay) {
            ToyGame *game = g(c);
            game->pending_tick = tick;
            for (int i = 0; i < count && i < 8; ++i)
                game->pending[i] = rows[i];
            ++(replay ? game->replays : game->published);
        };
        h.run_tick = [](void *c, uint32_t) -> int {
            g(c)->run();
            return 1;
        };
        h.resim_begin = [](void *) {};
        h.resim_end = [](void *) {};
        h.digest_master = [](void *c) -> uint32_t { return g(c)->digest(); };
        h.digest_parts = [](void *c, uint32_t out[4]) {
            const uint8_t *s = g(c)->state;
            out[0] = g(c)->digest();
            out[1] = pl_fnv1a32(s, 1024);
            out[2] = pl_fnv1a32(s + 1024, 1024);
            out[3] = pl_fnv1a32(s + 2048, 2048);
        };
        h.decode_sample = [](void *, int, const vnet_input_row *sample, vnet_input_frame *out) {
            out->buttons = (uint16_t)((sample->bytes[0] | sample->bytes[1] << 8) & 0x3FF);
        };
        h.neutral_row = [](void *, int, vnet_input_frame *out) { out->buttons = 0; };
        h.request_return_to_lobby = [](void *) {};
        h.log_sink = [](void *c, const char *line) {
            if (g(c)->echo)
                fputs(line, stderr);
            if (g(c)->keep_log)
                g(c)->log.push_back(line);
        };
        h.now_ms = [](void *c) -> uint32_t { return g(c)->clock; };
        return h;
    }
    bool logged(const std::string &part) const
    {
        for (const std::string &l : log)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace rb_toy
