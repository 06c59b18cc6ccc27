// The game's rollback glue (see netplay/nes_netplay_rb.h).
#include "netplay/nes_netplay_rb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_machine.h"
#include "diagnostics/rez_diagnostics.h"
#include "net/rollback/vnet_sched.h"
#include "net/rollback/rbe_mono_ms.h"
#include "net/rollback/vnet_rb_driver.h"
#include "net/link/vnet_session.h"
#include "netplay/nes_netplay.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_number.h"
#include "platform/pl_os.h"
#include "platform/rbe_snap_ring.h"
#include "runtime/rez_run.h"

namespace {

// Joins the rollback driver to this machine: the driver decides when ticks are saved, loaded,
// replayed and published, and the callbacks in k_host carry that out on the snapshot ring, the
// input rows and the state digests. A binding with a session must be set before the start, which
// copies the match settings from it and builds a fresh ring. In each frame the admission result
// and the published tick are remembered in s_rb, and the finish step uses both to compare a
// replayed tick with its earlier run. The driver object is kept from match to match.
enum { COST_RING = 8192, GRADES = 512 };

// Master digest from the latest run of one tick. The tick is stored too, since ticks 512 apart
// share a slot.
struct grade {
    uint32_t tick;
    uint32_t master;
    int valid;
};

// count is the running total and also picks the slot to write, while held() caps it at the array
// size. After 10000 samples held() gives 8192 and the next write goes to slot 1808.
struct cost_ring {
    uint64_t count;
    float samples[COST_RING];
    size_t held() const { return count < COST_RING ? (size_t)count : (size_t)COST_RING; }
};

// State of one match. A start resets all of it except binding and driver. ring is owned here and
// is null between matches, and last_admission is 0 except between a poll and the finish of that
// frame.
struct rb_state {
    nes_netplay_rb_binding binding;
    vnet_rb_driver *driver;
    rbe_snap_ring *ring;
    int snapshot_depth;
    uint16_t published[4];
    int last_admission;
    uint32_t published_tick;
    grade grades[GRADES];
    uint32_t replays_changed;
    uint32_t replays_same;
};

rb_state s_rb;
cost_ring s_live_cost, s_replay_cost;
// Kept outside s_rb, so the environment is read once per process and not again for each match.
int s_shot_read = 0;
long s_shot_tick = -1;

// Only the presence of the variable counts; its value is not examined.
int debug_rows()
{
    char v[8];
    return pl_os_env("NES_RB_DEBUG_ROWS", v, sizeof v);
}

// Codec: the current image copied out; loads go through the rollback state image.
int codec_serialize(void *, uint32_t, void **out_buffer, size_t *out_size)
{
    size_t length = 0;
    const uint8_t *image = nes_rb_state_image(&length);
    if (!image || length == 0)
        return 0;
    // The image stays with the rollback state, so the snapshot needs its own heap copy. Ownership
    // of that copy passes to the caller through out_buffer.
    void *copy = std::malloc(length);
    if (!copy)
        return 0;
    std::memcpy(copy, image, length);
    *out_buffer = copy;
    *out_size = length;
    return 1;
}

int codec_deserialize(void *, uint32_t, const void *buffer, size_t size)
{
    return nes_rb_state_load((const uint8_t *)buffer, size);
}

const rbe_snap_codec k_codec = {nullptr, codec_serialize, codec_deserialize};

// The snapshot callbacks answer 0 while there is no ring, so a call outside a match is a plain
// failure and not a null access.
int host_snap_save(void *, uint32_t tick)
{
    return s_rb.ring ? (rbe_snap_ring_save(s_rb.ring, tick, &k_codec) ? 1 : 0) : 0;
}
int host_snap_load(void *, uint32_t tick) { return s_rb.ring ? rbe_snap_ring_load(s_rb.ring, tick, &k_codec) : 0; }
int host_snap_has(void *, uint32_t tick) { return s_rb.ring ? (rbe_snap_ring_has(s_rb.ring, tick) ? 1 : 0) : 0; }

int host_snap_oldest(void *, uint32_t *out_tick)
{
    // An empty ring has no oldest tick, so the caller gets 0 and out_tick is left alone.
    if (!s_rb.ring || rbe_snap_ring_count(s_rb.ring) == 0)
        return 0;
    if (out_tick)
        *out_tick = rbe_snap_ring_oldest_tick(s_rb.ring);
    return 1;
}

void host_snap_drop_after(void *, uint32_t tick)
{
    if (s_rb.ring)
        rbe_snap_ring_drop_after(s_rb.ring, tick);
}

void host_publish(void *, uint32_t tick, const vnet_input_frame *rows, int count, int replay)
{
    // Cleared first, so players without a row this tick read as no buttons pressed.
    std::memset(s_rb.published, 0, sizeof s_rb.published);
    const int bundled = nes_netplay_bundled_inputs();
    int n = 0;
    for (int j = 0; j < count && j < 4; j++) {
        uint32_t word = rows[j].buttons;
        // Bundled rows spread one 32-bit word over three fields: buttons in bits 0..15, stick_x in
        // 16..23, stick_y in 24..31. The uint8_t casts stop a negative stick value from
        // sign-extending over its neighbours.
        if (bundled)
            word |= (uint32_t)(uint8_t)rows[j].stick_x << 16 | (uint32_t)(uint8_t)rows[j].stick_y << 24;
        const int players = nes_netplay_peer_player_count(j);
        // Each player takes ten bits, so the second player sits in bits 10..19, across buttons and
        // stick_x. Players are packed in seat order: two on seat 0 and one on seat 1 fill
        // published[0], [1] and [2].
        for (int p = 0; p < players && p < 3 && n < 4; p++)
            s_rb.published[n++] = (uint16_t)((word >> (10 * p)) & 0x3ffu);
    }
    // nes_netplay_rb_finish_frame files its digest under this tick, so it must be set for live and
    // replayed ticks alike.
    s_rb.published_tick = tick;
    if (debug_rows())
        std::fprintf(stderr, "RB_ROWS tick=%u replay=%d rows=%02x %02x %02x %02x\n", tick, replay, s_rb.published[0],
                     s_rb.published[1], s_rb.published[2], s_rb.published[3]);
    if (s_rb.binding.publish)
        s_rb.binding.publish(tick, s_rb.published, n, replay);
}

void host_resim_begin(void *)
{
    if (s_rb.binding.resim)
        s_rb.binding.resim(1);
}

void host_resim_end(void *)
{
    if (s_rb.binding.resim)
        s_rb.binding.resim(0);
}

uint32_t host_digest_master(void *) { return nes_rb_state_digest_master(); }

void host_digest_parts(void *, uint32_t out[4]) { nes_rb_state_digest(out); }

void host_decode_sample(void *, int, const vnet_input_row *sample, vnet_input_frame *out)
{
    // Buttons are taken only when the length fits the input mode; otherwise they stay at 0. They
    // arrive low byte first, so bytes 34 02 (hex) become 0x0234.
    const uint16_t expected = nes_netplay_bundled_inputs() ? 4 : 2;
    out->buttons = 0;
    out->stick_x = out->stick_y = 0;
    if (sample && sample->length == expected)
        out->buttons = (uint16_t)(sample->bytes[0] | sample->bytes[1] << 8);
    if (sample && sample->length == 4) {
        out->stick_x = (int8_t)sample->bytes[2];
        out->stick_y = (int8_t)sample->bytes[3];
    }
    out->mode = 0;
}

void host_sanitize(void *, int seat, vnet_input_frame *row)
{
    if (nes_netplay_bundled_inputs()) {
        uint32_t word = row->buttons | (uint32_t)(uint8_t)row->stick_x << 16 | (uint32_t)(uint8_t)row->stick_y << 24;
        const int players = nes_netplay_peer_player_count(seat);
        // Two players keep the low 20 bits and three keep 30, so the shift stays below the width
        // of the word. A player count outside 1..3 clears the whole row.
        if (players <= 0 || players > 3)
            word = 0;
        else
            word &= (1u << (10 * players)) - 1;
        row->buttons = (uint16_t)word;
        row->stick_x = (int8_t)(uint8_t)(word >> 16);
        row->stick_y = (int8_t)(uint8_t)(word >> 24);
    } else {
        // An unbundled row carries a single player, so only ten button bits survive and the sticks
        // are forced to 0.
        row->buttons &= 0x3ff;
        row->stick_x = row->stick_y = 0;
    }
    row->mode = 0;
}

void host_neutral_row(void *, int, vnet_input_frame *out)
{
    out->buttons = 0;
    out->stick_x = out->stick_y = 0;
    out->mode = 0;
}

void host_boot_digest_noted(void *)
{
    // d[0] is the master digest; d[1] to d[3] follow the order of part_names in the driver
    // configuration.
    uint32_t d[4];
    nes_rb_state_digest(d);
    std::fprintf(stderr, "nes_netplay: RB boot parts master=%08x cpu_wram=%08x ppu=%08x apu_io_mods=%08x\n", d[0], d[1],
                 d[2], d[3]);
    cpu_regs regs;
    rez_cpu_state(&regs);
    std::fprintf(stderr, "nes_netplay: RB boot taken at frame=%llu cycles=%llu resume_pc=$%04X charged=%d\n",
                 (unsigned long long)rez_ring_frame, (unsigned long long)rez_cycle_count(), regs.pc, 0);
}

void host_request_return(void *)
{
    const char *reason = vnet_rb_driver_refusal(s_rb.driver);
    // The refusal text may be null, so the binding gets a fixed word in that case.
    if (s_rb.binding.refused)
        s_rb.binding.refused(reason ? reason : "refused");
}

// Cut to 32 bits, so it wraps after about 49 days. Only the difference between two readings is
// meaningful.
uint32_t host_now_ms(void *) { return (uint32_t)rbe_mono_ms(); }

// ctx is null because the callbacks reach their state through s_rb.
const vnet_rb_host k_host = {
    .ctx = nullptr,
    .snap_save = host_snap_save,
    .snap_load = host_snap_load,
    .snap_has = host_snap_has,
    .snap_oldest = host_snap_oldest,
    .snap_drop_after = host_snap_drop_after,
    .publish = host_publish,
    .run_tick = nullptr,
    .resim_begin = host_resim_begin,
    .resim_end = host_resim_end,
    .digest_master = host_digest_master,
    .digest_parts = host_digest_parts,
    .decode_sample = host_decode_sample,
    .sanitize = host_sanitize,
    .neutral_row = host_neutral_row,
    .row_observer = nullptr,
    .boot_digest_noted = host_boot_digest_noted,
    .request_return_to_lobby = host_request_return,
    .log_sink = nullptr,
    .now_ms = host_now_ms,
};

// The scheduler's lines (its statistics about once a second, its tuning notes) are for whoever
// reads the diagnostics log after a match; standard error gets them only when RBE_RB_LOG (else
// PSX_RB_LOG) is "1", as the rollback settings are read.
bool sched_lines_asked()
{
    char value[8];
    // A non-empty RBE_RB_LOG decides alone: "0" there keeps the lines off standard error even when
    // PSX_RB_LOG is "1".
    if (pl_os_env("RBE_RB_LOG", value, sizeof value) && value[0])
        return std::strcmp(value, "1") == 0;
    return pl_os_env("PSX_RB_LOG", value, sizeof value) && std::strcmp(value, "1") == 0;
}

void sched_line(void *, const char *line)
{
    if (sched_lines_asked()) {
        std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
        return;
    }
    rez_diagnostics_note("%s", line);
}

// Creates the driver on first need, so identity and mod set can be given before the first start.
// The start reuses the same object.
void ensure_driver()
{
    if (!s_rb.driver)
        s_rb.driver = vnet_rb_driver_create();
}

// A whole decimal number in lo..hi, else -1.
long whole_decimal(const char *text, long lo, long hi)
{
    // -1 can stand for failure because the callers' ranges begin at 0 or above. Signed text is
    // refused before parsing.
    long long v = 0;
    if (!text || *text == '-' || *text == '+' || !pl_number_parse(text, 10, lo, hi, &v))
        return -1;
    return (long)v;
}

} // namespace

int nes_netplay_rb_snap_depth_from_env()
{
    // NES_RB_SNAP_DEPTH, else (only when that one is unset) VNET_RB_SNAP_DEPTH.
    static const char *const names[] = {"NES_RB_SNAP_DEPTH", "VNET_RB_SNAP_DEPTH"};
    char v[32], name[32];
    const char *text = nullptr;
    // A first variable that is set but unusable ends in the default of 40; the second one is not
    // consulted.
    if (pl_env_pick({names, 2, nullptr, PL_ENV_FIRST_SET}, v, sizeof v, name, sizeof name) >= 0)
        text = pl_os_env(name, v, sizeof v) ? v : "";
    const long depth = whole_decimal(text, 16, 240);
    // "240" is accepted as it stands, while "15" lies below the range and gives 40.
    return depth < 0 ? 40 : (int)depth;
}

int nes_netplay_rb_inject_bits_from_env()
{
    char v[32];
    const long bits = pl_os_env("NES_RB_INJECT_BITS", v, sizeof v) ? whole_decimal(v, 1, 1023) : -1;
    // The upper limit of 1023 is the ten-bit button range, so the later cast to uint16_t loses
    // nothing.
    return bits < 0 ? 144 : (int)bits;
}

void nes_netplay_rb_bind(const nes_netplay_rb_binding *binding)
{
    // The struct is copied. Its match settings reach the driver only at the next start, but its
    // callbacks are looked up at each call and so change at once.
    if (binding)
        s_rb.binding = *binding;
    else
        s_rb.binding = nes_netplay_rb_binding{};
}

int nes_netplay_rb_start()
{
    ensure_driver();
    // The driver is stopped before the ring is destroyed, because its snapshot callbacks use that
    // ring.
    if (s_rb.driver)
        vnet_rb_driver_shutdown(s_rb.driver);
    rbe_snap_ring_destroy(s_rb.ring);
    const nes_netplay_rb_binding binding = s_rb.binding;
    vnet_rb_driver *driver = s_rb.driver;
    // Clears the counters, grades and ring pointer of the last match. Binding and driver were set
    // aside above, since losing the driver pointer here would leak it.
    s_rb = rb_state{};
    s_rb.binding = binding;
    s_rb.driver = driver;
    // Resetting the counts is enough, because held() keeps readers away from the old samples.
    s_live_cost.count = s_replay_cost.count = 0;
    if (!s_rb.driver) {
        std::fputs("nes_netplay: RB start refused — could not allocate the rollback driver\n", stderr);
        return 0;
    }
    if (!s_rb.binding.session) {
        std::fputs("nes_netplay: RB start with no session binding — call nes_netplay_rb_bind() first\n", stderr);
        return 0;
    }
    s_rb.snapshot_depth = nes_netplay_rb_snap_depth_from_env();
    s_rb.ring = rbe_snap_ring_create((uint32_t)s_rb.snapshot_depth);
    if (!s_rb.ring)
        return 0;
    vnet_rb_driver_config config{};
    config.session = s_rb.binding.session;
    config.local_seat = s_rb.binding.slot;
    config.seats = s_rb.binding.seats;
    config.delay = s_rb.binding.delay;
    config.prediction = s_rb.binding.prediction;
    config.scheduler_word = s_rb.binding.force_turn;
    config.seat_mask = s_rb.binding.occupied;
    config.replay_shape = 1;
    // These names label digest parts 1 to 3, so their order must follow nes_rb_state_digest.
    config.part_names[0] = "cpu_wram";
    config.part_names[1] = "ppu";
    config.part_names[2] = "apu_io_mods";
    config.snapshot_depth = s_rb.snapshot_depth;
    config.log_tag = "nes_netplay";
    config.env_prefix = "NES_RB";
    config.inject_bits = (uint16_t)nes_netplay_rb_inject_bits_from_env();
    config.bundled_inputs = (uint8_t)(nes_netplay_bundled_inputs() ? 1 : 0);
    // Routed before the driver starts, so that scheduler lines written during the start already
    // reach the sink.
    nes_netplay_rb_route_sched_log();
    if (vnet_rb_driver_start(s_rb.driver, &config, &k_host))
        return 1;
    // A refused start leaves no ring behind, and the null pointer makes the snapshot callbacks
    // answer 0.
    rbe_snap_ring_destroy(s_rb.ring);
    s_rb.ring = nullptr;
    return 0;
}

void nes_netplay_rb_route_sched_log() { vnet_sched_set_log_sink(sched_line, nullptr); }

void nes_netplay_rb_shutdown()
{
    // The driver is stopped but not destroyed. Its pointer and the replay counters stay in s_rb,
    // where the summary reads them.
    if (s_rb.driver)
        vnet_rb_driver_shutdown(s_rb.driver);
    rbe_snap_ring_destroy(s_rb.ring);
    s_rb.ring = nullptr;
}

int nes_netplay_rb_poll_admit()
{
    s_rb.last_admission = vnet_rb_driver_poll_admit(s_rb.driver);
    return s_rb.last_admission;
}

void nes_netplay_rb_finish_frame()
{
    // 1 is a live tick and 2 a replayed one. Other results are not graded, but the driver is still
    // told below that the frame ended.
    if (s_rb.last_admission == 1 || s_rb.last_admission == 2) {
        uint32_t d[4];
        nes_rb_state_digest(d);
        if (!s_shot_read) {
            s_shot_read = 1;
            char v[32];
            if (pl_os_env("NES_NET_SHOT_TICK", v, sizeof v)) {
                const long t = whole_decimal(v, 0, 0x7fffffffL);
                s_shot_tick = t;
            }
        }
        const int live = s_rb.last_admission == 1;
        if (s_shot_tick >= 0 && (uint32_t)s_shot_tick == s_rb.published_tick)
            std::fprintf(stderr, "NET_TICK_DIGEST tick=%u %s master=%08x cpu_wram=%08x ppu=%08x apu_io_mods=%08x\n",
                         s_rb.published_tick, live ? "live" : "replay", d[0], d[1], d[2], d[3]);
        // Ticks 5 and 517 both map to slot 5, so a replay must check the stored tick before it
        // compares.
        grade &g = s_rb.grades[s_rb.published_tick % GRADES];
        if (live) {
            g.tick = s_rb.published_tick;
            g.master = d[0];
            g.valid = 1;
        } else {
            if (g.valid && g.tick == s_rb.published_tick) {
                if (debug_rows())
                    std::fprintf(stderr, "RB_REPLAY_GRADE tick=%u live=%08x replay=%08x\n", g.tick, g.master, d[0]);
                // Equal digests mean the replay ended in the same state as the previous run of
                // that tick; otherwise it changed the outcome.
                if (g.master == d[0])
                    s_rb.replays_same++;
                else
                    s_rb.replays_changed++;
            }
            // The replay's digest replaces the old one, so a further replay of this tick is
            // measured against the latest run.
            g.tick = s_rb.published_tick;
            g.master = d[0];
            g.valid = 1;
        }
    }
    // Reset so that a finish without a new poll does not grade the same tick twice.
    s_rb.last_admission = 0;
    vnet_rb_driver_finish_frame(s_rb.driver);
}

void nes_netplay_rb_note_tick_cost(int replay, uint64_t microseconds)
{
    cost_ring &r = replay ? s_replay_cost : s_live_cost;
    r.samples[r.count++ % COST_RING] = (float)microseconds;
}

void nes_netplay_rb_set_identity(uint32_t build_fp, uint32_t content_fp)
{
    ensure_driver();
    vnet_rb_driver_set_identity(s_rb.driver, build_fp, content_fp);
}

void nes_netplay_rb_set_modset(const char *text, nes_netplay_rb_check_fn check, nes_netplay_rb_adopt_fn adopt)
{
    ensure_driver();
    vnet_rb_driver_set_modset(s_rb.driver, text, check, adopt);
}

void nes_netplay_rb_request_quiesce()
{
    // Only state 0 begins a drain, so repeated calls print and request once.
    if (s_rb.driver && vnet_rb_driver_quiesce_state(s_rb.driver) == 0) {
        std::fputs("nes_netplay: match tick limit — draining rollback\n", stderr);
        vnet_rb_driver_request_quiesce(s_rb.driver);
    }
}

int nes_netplay_rb_draining() { return vnet_rb_driver_quiesce_state(s_rb.driver) == 1; }

int nes_netplay_rb_quiesced()
{
    // State 1 is still draining; 2 and 3 both count as finished here.
    const int q = vnet_rb_driver_quiesce_state(s_rb.driver);
    return q == 2 || q == 3;
}

uint32_t nes_netplay_rb_sim_tick() { return vnet_rb_driver_sim_tick(s_rb.driver); }
uint32_t nes_netplay_rb_episode_count() { return vnet_rb_driver_episode_count(s_rb.driver); }
uint32_t nes_netplay_rb_invent_count() { return vnet_rb_driver_invent_count(s_rb.driver); }
uint64_t nes_netplay_rb_resim_ticks() { return vnet_rb_driver_resim_ticks(s_rb.driver); }
uint32_t nes_netplay_rb_desync_count() { return vnet_rb_driver_desync_count(s_rb.driver); }
int nes_netplay_rb_in_resim() { return vnet_rb_driver_in_resim(s_rb.driver); }
const char *nes_netplay_rb_refusal() { return vnet_rb_driver_refusal(s_rb.driver); }
int nes_netplay_rb_last_fork(uint32_t *tick, const char **name)
{
    return vnet_rb_driver_last_fork(s_rb.driver, tick, name);
}
int nes_netplay_rb_fork_digests(uint32_t *local, uint32_t *peer)
{
    return vnet_rb_driver_fork_digests(s_rb.driver, local, peer);
}
uint32_t nes_netplay_rb_replays_changed() { return s_rb.replays_changed; }
void nes_netplay_rb_stage_local() {}

void nes_netplay_rb_log_summary()
{
    if (!s_rb.driver)
        return;
    vnet_rb_driver *d = s_rb.driver;
    std::fprintf(stderr,
                 "NETPLAY_DRIVER sim=%u episodes=%u invents=%u promotes=%u resim_ticks=%llu desyncs=%u "
                 "replays_changed=%u replays_same=%u confirmed=%u rtt_ms=%u\n",
                 vnet_rb_driver_sim_tick(d), vnet_rb_driver_episode_count(d), vnet_rb_driver_invent_count(d),
                 vnet_rb_driver_promote_count(d), (unsigned long long)vnet_rb_driver_resim_ticks(d),
                 vnet_rb_driver_desync_count(d), s_rb.replays_changed, s_rb.replays_same,
                 vnet_rb_driver_confirmed_through(d), vnet_rb_driver_rtt_estimate_ms(d));
    double lp50, lp99, rp50, rp99;
    // The percentiles cover at most the last 8192 samples of each kind, while the live and replay
    // counts printed below are totals since the start.
    nes_rb_percentiles(s_live_cost.samples, s_live_cost.held(), &lp50, &lp99);
    nes_rb_percentiles(s_replay_cost.samples, s_replay_cost.held(), &rp50, &rp99);
    std::fprintf(stderr, "NETPLAY_FIELDS live=%llu live_us p50=%u p99=%u replay=%llu replay_us p50=%u p99=%u\n",
                 (unsigned long long)s_live_cost.count, (unsigned)lp50, (unsigned)lp99,
                 (unsigned long long)s_replay_cost.count, (unsigned)rp50, (unsigned)rp99);
    nes_rb_state_log_timing("netplay");
    nes_rb_log_bridge();
}
