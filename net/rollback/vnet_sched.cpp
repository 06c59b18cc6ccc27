// The admission scheduler's body (the contract is in net/rollback/vnet_sched.h): the settings read from
// the environment once per process, the per-session state that every bind clears, and the
// decisions taken each frame - automatic and adaptive input delay from the round-trip estimate,
// the cushion check after an episode, the invent grace for a missing remote row, the freeze at
// the prediction cap, the outcomes of remote misses - with vnet_sched_pre_admit, which runs
// them in order and answers whether the next tick is admitted now, and the throttled "rbe: "
// statistics lines. Sections are marked "// ---- name ----" in that order.
#include "net/rollback/vnet_sched.h"

#include "net/link/vnet_session.h"
#include "platform/pl_env.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- settings (process-wide, read once) ----

struct sched_settings {
    bool loaded;
    int zero_delay;      // ZERO_DELAY, default off
    int invent_grace_ms; // INVENT_GRACE_MS, default 8, 0..200
    int gap1_invent;     // GAP1_INVENT, default on
    int gap1_grace_ms;   // GAP1_GRACE_MS, -1 = adaptive (unset), 0..40
    int timesync;        // TIMESYNC, default on
    int auto_delay;      // AUTO_DELAY, default on
    int adapt_delay;     // ADAPT_DELAY, default on
    bool pacing_diag;    // RBE_CROSS_OS_PACING_DIAG / PSX_NETPLAY_CROSS_OS_PACING_DIAG == "1"
};

// Each setting is "RBE_RB_" + key, else "PSX_RB_" + key when that one is unset or empty; a
// switch is a number (0 off), a clamped value is brought into its range, no number keeps the
// default.
const char *const kSettingPrefixes[] = {"RBE_RB_", "PSX_RB_"};
constexpr pl_env_names kSettingNames = {kSettingPrefixes, 2, nullptr, PL_ENV_FIRST_VALUE};
constexpr pl_env_row<sched_settings, int> kSettings[] = {
    {{"ZERO_DELAY", PL_ENV_SWITCH, 0, 0, 1}, &sched_settings::zero_delay},
    {{"INVENT_GRACE_MS", PL_ENV_CLAMPED, 8, 0, 200}, &sched_settings::invent_grace_ms},
    {{"GAP1_INVENT", PL_ENV_SWITCH, 1, 0, 1}, &sched_settings::gap1_invent},
    {{"GAP1_GRACE_MS", PL_ENV_CLAMPED, -1, 0, 40}, &sched_settings::gap1_grace_ms},
    {{"TIMESYNC", PL_ENV_SWITCH, 1, 0, 1}, &sched_settings::timesync},
    {{"AUTO_DELAY", PL_ENV_SWITCH, 1, 0, 1}, &sched_settings::auto_delay},
    {{"ADAPT_DELAY", PL_ENV_SWITCH, 1, 0, 1}, &sched_settings::adapt_delay},
};
const char *const kPacingDiagNames[] = {"RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG"};

sched_settings g_cfg;

void (*g_sink)(void *, const char *) = nullptr;
void *g_sink_context = nullptr;

void slog(const char *format, ...) __attribute__((format(printf, 1, 2)));

void slog(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (g_sink) {
        g_sink(g_sink_context, line);
        return;
    }
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

void load_settings()
{
    sched_settings c = {};
    c.loaded = true;
    pl_env_read_record(kSettingNames, kSettings, &c);
    char diag[8];
    c.pacing_diag =
        pl_env_pick({kPacingDiagNames, 2, nullptr, PL_ENV_FIRST_VALUE}, diag, sizeof diag, nullptr, 0) >= 0 &&
        strcmp(diag, "1") == 0;
    g_cfg = c;

    if (c.zero_delay)
        slog("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no cushion, "
             "permanent pred_depth 1)");
    else
        slog("rbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is a real "
             "cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
    slog("rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
         "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a short "
         "cap)",
         c.invent_grace_ms);
    slog("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)", c.gap1_invent ? "ON" : "OFF",
         c.gap1_invent ? "" : "; RBE_RB_GAP1_INVENT=0");
    if (c.gap1_grace_ms < 0)
        slog("rbe: gap1 invent grace: adaptive split (healthy/advancing tip waits a few ms; stale tip invents now; "
             "RBE_RB_GAP1_GRACE_MS forces a flat cap)");
    else
        slog("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; adaptive split disabled)",
             c.gap1_grace_ms);
    if (c.auto_delay)
        slog("rbe: auto delay ON (D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 "
             "off)");
}

const sched_settings &cfg()
{
    if (!g_cfg.loaded)
        load_settings();
    return g_cfg;
}

// ---- session access ----

int real_committed_delay(const vnet_session *s) { return vnet_session_committed_delay(s); }
int real_request_delay_change(vnet_session *s, int delay) { return vnet_session_request_delay_change(s, delay); }
int64_t real_arrival_age(const vnet_session *s, int seat, uint32_t tick)
{
    return vnet_session_remote_arrival_age_ms(s, seat, tick);
}
int real_peek_remote(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out)
{
    return vnet_session_peek_remote_input(s, seat, tick, out);
}
void real_get_stats(const vnet_session *s, vnet_session_stats *out) { vnet_session_get_stats(s, out); }

const vnet_sched_session_ops k_real_ops = {
    .committed_delay = real_committed_delay,
    .request_delay_change = real_request_delay_change,
    .remote_arrival_age_ms = real_arrival_age,
    .peek_remote_input = real_peek_remote,
    .get_stats = real_get_stats,
    .rtt = vnet_session_rtt,
    .remote_ack = vnet_session_remote_ack,
};
vnet_sched_session_ops g_ops = k_real_ops;

// ---- per-session state (cleared by every bind) ----

struct seat_grace {
    bool have;
    uint32_t last_wire;
    uint32_t stall_start;
    bool expired;
    bool budget_logged;
};

struct lead_stats {
    int32_t min, max;
    int64_t sum;
    uint32_t count;
};

struct sched_state {
    char stall[80];
    uint32_t last_sim;
    bool sim_have;

    // remote-tip arrival tracker
    bool tip_have;
    uint32_t tip_last_advance_ms;
    uint32_t tip_last;
    uint32_t tip_ema;      // ms, 0 = none
    bool tip_past_boot;    // the remote tip has passed max(2, D) once this session
    bool stand_have;       // the remote tip once stood still for a stand ...
    uint32_t stand_end_ms; // ... that ended then

    // time sync
    uint32_t debt_ms;
    uint32_t tick_ema; // ms, 0 = none
    bool wire_have;
    uint32_t last_wire;
    uint32_t last_wire_ms;
    bool pacing;
    uint32_t pace_until;
    bool pacing_logged;
    uint32_t ahead_streak;
    uint32_t pegged_streak;
    uint32_t paced_untaken; // ms of pacing the frame clock has not yet moved its schedule by
    uint32_t even_debt;     // the part of the debt owed for evening the two leads (ms)
    // how far this peer's lead fell short of the peer's: the least over the running stretch of
    // 64 sim ticks and over the last whole one (a lead that dips while the peer is held up by
    // its machine for a moment is no lasting unevenness)
    bool short_have, short_last_have;
    int32_t short_run, short_last;
    uint32_t short_ticks, short_sim;
    bool ts_off;
    uint32_t ts_off_until;
    uint32_t mispredicts, mispredict_age_sum, mispredict_age_max;
    uint32_t late_applied, suppressed_rb, suppressed_off, debt_added;
    lead_stats lead;

    // automatic delay
    uint32_t win_ticks;
    int64_t win_lead_sum;
    int32_t win_lead_min;
    uint32_t win_misses;
    bool miss_pending;
    uint32_t miss_ms;
    uint32_t win_late_count, win_late_sum, win_late_max;
    uint32_t win_lead_hist[63]; // the window's ticks by lead, -31..31
    int32_t win_delay;          // the delay the window's ticks ran with
    bool eval_have;
    uint32_t last_eval_ms;
    bool change_accepted;
    uint32_t last_change_ms;
    int32_t last_target;
    int last_dir; // -1 decrease, 0 none, +1 increase asked on the previous evaluation
    uint32_t agree_streak;
    bool transit_have;
    int32_t transit16;       // sixteenths of a tick
    uint32_t win_debt_added; // time-sync debt added since the window began (ms)
    bool start_done;         // the starting delay was checked against the measured round trip
    bool start_changed;      // ... and raised

    // first miss of a wire tick
    bool miss_wire_have;
    uint32_t miss_wire;
    uint32_t miss_first_ms;

    // cushion rebuild
    bool rebuild;
    uint32_t rebuild_start;
    bool catchup;
    uint32_t catchup_until;
    bool absurd_log_have;
    uint32_t absurd_log_ms;

    // prediction-cap freeze
    bool frozen;
    uint32_t freeze_entries, freeze_stalls;
    uint32_t last_stall_ms;
    bool freeze_entry_have;
    uint32_t last_freeze_entry_ms;
    bool freeze_win_have;
    uint32_t freeze_win_start;
    uint32_t freeze_win_count;
    bool bump_have;
    uint32_t last_bump_ms;

    // invent counters
    uint32_t inv_gap1, inv_gap2, inv_gap3, gap1_grace, gap1_case_a, gap1_case_b;
    uint32_t runway_empty, tip_stale, gap1_legacy, cushion_waits;

    // invent grace
    seat_grace grace[8];
    uint32_t grace_expiry_streak;
    bool grace_off;
    uint32_t grace_off_until;
    uint32_t grace_tick_ema;
    uint32_t gap1_expiry_streak;
    bool shrink;
    uint32_t shrink_until;

    // scorecard window
    bool sc_have;
    uint32_t sc_start;
    uint32_t sc_episodes0;
    uint64_t sc_replay0;
    uint32_t sc_gap1_0, sc_tip_stale0, sc_miss_need;
    lead_stats sc_lead;
    uint64_t sc_slack_sum;
    uint32_t sc_slack_min, sc_slack_max, sc_slack_n;

    // log throttles
    bool runway_log_have, phase_log_have, admit_log_have, pacing_log_have, invent_log_have, hole_log_have;
    uint32_t runway_log_ms, phase_log_ms, admit_log_ms, pacing_log_ms, invent_log_ms, hole_log_ms;
    uint32_t invent_burst;
    uint32_t hole_wire, hole_tip;
    bool boot_logged, floor_logged;
    uint32_t pace_prev[9]; // counters at the previous pacing line
};

vnet_sched_binding g_sb;
sched_state g_s;

// ---- small helpers ----

bool before(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
bool elapsed(uint32_t now, uint32_t since, uint32_t ms) { return (uint32_t)(now - since) >= ms; }

uint32_t now() { return g_sb.now_ms ? g_sb.now_ms(g_sb.context) : 0; }
uint32_t rtt_raw() { return g_sb.rtt_ms ? g_sb.rtt_ms(g_sb.context) : 0; }
bool episode() { return g_sb.episode_active && g_sb.episode_active(g_sb.context); }
bool tip_hold() { return g_sb.tip_holding && g_sb.tip_holding(g_sb.context); }
bool lockstep() { return g_sb.lockstep_no_invent && g_sb.lockstep_no_invent(g_sb.context); }
bool media() { return g_sb.media_hold && g_sb.media_hold(g_sb.context); }
vnet_session *session() { return g_sb.session ? *g_sb.session : nullptr; }
int32_t D() { return g_sb.delay ? *g_sb.delay : 0; }
int32_t P() { return g_sb.prediction ? *g_sb.prediction : 0; }
int32_t seat() { return g_sb.local_seat ? *g_sb.local_seat : -1; }
int32_t lead_of(const vnet_session_stats *st) { return (int32_t)st->remote_lead; }

void set_stall(const char *text) { snprintf(g_s.stall, sizeof(g_s.stall), "%s", text ? text : ""); }

// The synthetic round trip of a delay: D x 17 / 4 capped at 24 for D >= 1, else 17.
uint32_t synth_rtt(int32_t d) { return d >= 1 ? (uint32_t)(d * 17 / 4 < 24 ? d * 17 / 4 : 24) : 17; }

bool timesync_on(uint32_t t)
{
    if (!cfg().timesync)
        return false;
    if (g_s.ts_off && before(t, g_s.ts_off_until))
        return false;
    g_s.ts_off = false;
    return true;
}

void lead_add(lead_stats *s, int32_t lead)
{
    if (s->count == 0 || lead < s->min)
        s->min = lead;
    if (s->count == 0 || lead > s->max)
        s->max = lead;
    s->sum += lead;
    s->count++;
}

bool throttle(bool *have, uint32_t *last, uint32_t t, uint32_t ms)
{
    if (*have && !elapsed(t, *last, ms))
        return false;
    *have = true;
    *last = t;
    return true;
}

void pacing_log(uint32_t t, uint32_t sim, const vnet_session_stats *st)
{
    if (!cfg().pacing_diag || !throttle(&g_s.pacing_log_have, &g_s.pacing_log_ms, t, 1000))
        return;
    uint32_t cur[9] = {g_s.debt_added,   g_s.inv_gap1,      g_s.inv_gap2,
                       g_s.inv_gap3,     g_s.gap1_grace,    g_s.tip_stale,
                       g_s.runway_empty, g_s.cushion_waits, 0};
    uint32_t d[9];
    for (int i = 0; i < 9; i++) {
        d[i] = cur[i] - g_s.pace_prev[i];
        g_s.pace_prev[i] = cur[i];
    }
    slog("rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
         "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
         "cushion_wait=%u stall=%s freeze=%d cushion=%d",
         "linux", seat(), sim, st ? st->remote_tip : 0, st ? lead_of(st) : 0, D(), P(), g_s.tip_ema,
         g_s.tip_have ? t - g_s.tip_last_advance_ms : 0, g_s.debt_ms, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
         g_s.stall[0] ? g_s.stall : "-", g_s.frozen ? 1 : 0, g_s.rebuild ? 1 : 0);
}

// The peer's lead as it sent its last input: the ack it carried (the highest of our rows it
// held) less the tick the peer then needed, its newest row (our remote tip) less the delay.
// False when no ack came yet.
bool peer_lead(const vnet_session_stats *st, int32_t *out)
{
    uint32_t ack = 0;
    vnet_session *s = session();
    int32_t d = D();
    if (!s || !g_ops.remote_ack || d < 1 || !g_ops.remote_ack(s, &ack))
        return false;
    *out = (int32_t)(ack - (st->remote_tip - (uint32_t)d));
    return true;
}

// True unless this peer's lead has stayed more than two ticks short of the peer's for the last
// whole stretch of 64 sim ticks and still is (or the peer's is not known, or it is absurd: a
// peer still starting or a changing delay).
bool lead_even(uint32_t sim, const vnet_session_stats *st, int32_t lead)
{
    int32_t theirs = 0;
    if (!vnet_sched_real_delay_enabled() || !peer_lead(st, &theirs) || theirs > 64 || theirs < -64) {
        g_s.short_have = g_s.short_last_have = false;
        g_s.short_ticks = 0;
        return true;
    }
    int32_t shortfall = theirs - lead;
    if (!g_s.short_have || sim != g_s.short_sim) {
        g_s.short_sim = sim;
        if (!g_s.short_have || shortfall < g_s.short_run)
            g_s.short_run = shortfall;
        g_s.short_have = true;
        if (++g_s.short_ticks >= 64) {
            g_s.short_last = g_s.short_run;
            g_s.short_last_have = true;
            g_s.short_have = false;
            g_s.short_ticks = 0;
        }
    }
    return !(g_s.short_last_have && g_s.short_last > 2 && shortfall > 2);
}

// ---- automatic delay ----

// The remote rows stood still this long: the peer stood (its machine held it, or it waited
// out a correction; jitter and a lost datagram leave gaps of up to about 100 ms); and the lead
// takes this long after a stand to come back.
constexpr uint32_t k_stand_ms = 120, k_stand_recovery_ms = 250;

// True while the peer stands or its rows are catching up after a stand: the ticks and misses
// of that time say nothing of the delay (no delay covers a peer that stands), so the window
// leaves them out.
bool peer_standing(uint32_t t)
{
    if (g_s.tip_have && elapsed(t, g_s.tip_last_advance_ms, k_stand_ms))
        return true;
    return g_s.stand_have && !elapsed(t, g_s.stand_end_ms, k_stand_recovery_ms);
}

// Starts a new window: its ticks, lead statistics, misses, late arrivals and the pacing that
// held it.
void window_clear()
{
    g_s.win_ticks = g_s.win_misses = 0;
    g_s.win_lead_sum = 0;
    g_s.win_lead_min = 0;
    g_s.win_late_count = g_s.win_late_sum = g_s.win_late_max = 0;
    g_s.win_debt_added = 0;
    memset(g_s.win_lead_hist, 0, sizeof(g_s.win_lead_hist));
}

// The window's low lead: the least lead that more than a tenth of its ticks reach or fall
// below; 31 for an empty window. A delay is short when this lead is below 1.
int32_t window_low_lead()
{
    uint32_t allowed = g_s.win_ticks / 10, seen = 0;
    for (int32_t i = 0; i < 63; i++) {
        seen += g_s.win_lead_hist[i];
        if (seen > allowed)
            return i - 31;
    }
    return 31;
}

// A window counts the ticks of one delay: the ticks before a change ran with the old delay
// and say nothing of the new one (the start's ticks at a delay far too short would raise the
// new one again).
void window_note_delay()
{
    int32_t d = D();
    if (d == g_s.win_delay)
        return;
    window_clear();
    g_s.win_delay = d;
}

void propose(uint32_t t, int32_t target, uint32_t ticks, uint32_t misses, uint32_t late_count, uint32_t late_sum,
             uint32_t late_max, double lead_avg, int32_t lead_min)
{
    vnet_session *s = session();
    if (!g_ops.request_delay_change || !g_ops.request_delay_change(s, target))
        return; // refused: the state stays and the proposal repeats at the next evaluation
    g_s.agree_streak = 0;
    g_s.last_dir = 0;
    g_s.change_accepted = true;
    g_s.last_change_ms = t;
    slog("rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f lead_min=%d "
         "transit_est=%.2f ticks)",
         D(), target, misses, ticks, ticks ? misses * 1000 / ticks : 0, late_count ? late_sum / late_count : 0,
         late_max, late_count, lead_avg, lead_min, g_s.transit16 / 16.0);
}

// The delay the measured round trip asks for at 60 ticks a second: the one-way time in whole
// ticks, one tick more for the pump and the send, and one for the phase between the two
// frame clocks, so that the lead stays at 1 or more (prediction covers the jitter; a delay
// still too short shows as a held window and is raised there). With only the one tick the
// lead sits at 0 and -1, most rows come a tick late, and the first window raises the delay
// at once. 0 when nothing is measured.
int32_t rtt_target(uint32_t *srtt_out, uint32_t *dev_out)
{
    uint32_t srtt = 0, dev = 0;
    if (!g_ops.rtt || g_ops.rtt(session(), &srtt, &dev) < 4)
        return 0; // fewer than four samples say little
    if (srtt_out)
        *srtt_out = srtt;
    if (dev_out)
        *dev_out = dev;
    uint32_t need = srtt / 2;
    uint32_t ticks = (need * 3 + 49) / 50 + 2;
    return ticks > 16 ? 16 : (int32_t)ticks;
}

// The starting delay: once the round trip is measured (four samples, in the first ticks), the
// host raises a delay that cannot carry it.
void start_delay(uint32_t t)
{
    if (g_s.start_done || !cfg().auto_delay || !session() || !vnet_sched_real_delay_enabled() || seat() != 0)
        return;
    uint32_t srtt = 0, dev = 0;
    int32_t target = rtt_target(&srtt, &dev);
    if (target <= 0)
        return;
    g_s.start_done = true;
    int32_t d = D(), floor = g_sb.raise_auto_floor ? 6 : 3;
    if (target < floor)
        target = floor;
    if (target <= d || !g_ops.request_delay_change || !g_ops.request_delay_change(session(), target))
        return;
    g_s.start_changed = true;
    g_s.last_change_ms = t;
    slog("rbe: auto delay start %d → %d (round trip %u ms, deviation %u ms)", d, target, srtt, dev);
}

void auto_delay(uint32_t t)
{
    if (!cfg().auto_delay || !session() || !vnet_sched_real_delay_enabled())
        return;
    if (!g_s.eval_have) {
        g_s.eval_have = true;
        g_s.last_eval_ms = t;
        return;
    }
    if (!elapsed(t, g_s.last_eval_ms, 5000))
        return;
    g_s.last_eval_ms = t;
    uint32_t ticks = g_s.win_ticks, misses = g_s.win_misses;
    int64_t lead_sum = g_s.win_lead_sum;
    int32_t lead_min = g_s.win_lead_min;
    int32_t lead_low = window_low_lead();
    uint32_t late_count = g_s.win_late_count, late_sum = g_s.win_late_sum, late_max = g_s.win_late_max;
    // Time sync held the game below real time in this window: the window is short because the
    // delay is, so it is judged all the same (a delay that is never raised keeps the game slow).
    bool held = g_s.win_debt_added > 0;
    window_clear();
    if (media())
        return;
    if (ticks < 120 && !(held && ticks > 0)) {
        g_s.agree_streak = 0;
        return;
    }
    int32_t d = D();
    int64_t lead_avg16 = lead_sum * 16 / (int64_t)ticks;
    int64_t transit = (int64_t)(d - 1) * 16 - lead_avg16;
    transit = transit < 0 ? 0 : transit > 192 ? 192 : transit;
    g_s.transit16 = g_s.transit_have ? (int32_t)((transit + 7 * g_s.transit16) / 8) : (int32_t)transit;
    g_s.transit_have = true;
    if (seat() != 0)
        return;

    uint32_t rate = misses * 1000 / ticks;
    int32_t target;
    if (rate < 21 || late_count == 0 || lead_low >= 1) {
        // No misses to speak of, or misses in bursts while the lead was sound the rest of the
        // time: a side that stood (held by its machine, or by a correction) misses every tick
        // it stood for, which no delay covers.
        target = d;
        if (rate == 0 && lead_min > 2)
            target -= lead_min - 2;
    } else {
        uint32_t late_avg = late_sum / late_count;
        uint32_t tick = g_s.tick_ema ? g_s.tick_ema : 17;
        int32_t add = (int32_t)((late_avg + tick - 1) / tick);
        if (add > 2)
            add = 2;
        // Enough to lift the window's low lead to 1: its least lead would let a few ticks
        // that dipped further (a correction, a moment a machine held a side) raise the delay by
        // up to 4 for good, and a delay that is never short again is never lowered.
        int32_t least = 1 - lead_low > 1 ? 1 - lead_low : 1;
        if (add < least)
            add = least;
        if (add > 4)
            add = 4;
        target = d + add;
    }
    if (held) {
        // Never lower a held delay; raise it by the lead it misses and to what the round trip asks.
        if (target < d)
            target = d;
        if (lead_avg16 < 0) {
            int32_t add = (int32_t)((-lead_avg16 + 15) / 16) + 1;
            add = add > 4 ? 4 : add;
            if (target < d + add)
                target = d + add;
        }
        int32_t by_rtt = rtt_target(nullptr, nullptr);
        if (target < by_rtt)
            target = by_rtt;
    }
    int32_t floor = g_sb.raise_auto_floor ? 6 : 3;
    if (target < floor)
        target = floor;
    else if (target > 16)
        target = 16;

    double lead_avg = (double)lead_sum / ticks;
    if (target == d) {
        g_s.agree_streak = 0;
        g_s.last_target = d;
        g_s.last_dir = 0;
        return;
    }
    int32_t ask = target;
    uint32_t needed = g_s.change_accepted ? 2 : 1;
    if (target > d) {
        g_s.agree_streak = (g_s.last_dir > 0 && g_s.last_target == target) ? g_s.agree_streak + 1 : 1;
        g_s.last_dir = 1;
        g_s.last_target = target;
        if (g_s.agree_streak < needed)
            return;
    } else {
        if (g_s.last_dir < 0) {
            ask = target > g_s.last_target ? target : g_s.last_target;
            g_s.agree_streak++;
        } else {
            g_s.agree_streak = 1;
        }
        g_s.last_dir = -1;
        g_s.last_target = target;
        if (g_s.agree_streak < needed)
            return;
        if ((g_s.change_accepted || g_s.start_changed) && !elapsed(t, g_s.last_change_ms, 30000))
            return;
        if (g_s.freeze_entry_have && !elapsed(t, g_s.last_freeze_entry_ms, 30000))
            return;
    }
    propose(t, ask, ticks, misses, late_count, late_sum, late_max, lead_avg, lead_min);
}

// ---- cushion check (end of pre-admission) ----

void cushion_check(uint32_t t, const vnet_session_stats *st)
{
    if (!g_s.rebuild || episode())
        return;
    int32_t lead = lead_of(st), d = D(), dp = d > 0 ? d : 0, p = P();
    int32_t hi = p > 0 ? d + p : d + 4;
    if (hi <= dp + 1)
        hi = dp + 2;
    int32_t ach = d - 1;
    if (g_s.transit_have) {
        int32_t transit_ticks = (g_s.transit16 + 8) / 16;
        if (transit_ticks < d) {
            int32_t alt = d - transit_ticks - 1;
            if (alt < 1)
                alt = 1;
            if (alt < ach)
                ach = alt;
        }
    }
    if (lead >= dp && lead <= hi) {
        g_s.rebuild = false;
        g_s.catchup = false;
        slog("rbe: cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
    } else if (lead >= ach && lead <= hi) {
        if (elapsed(t, g_s.rebuild_start, 400)) {
            g_s.rebuild = false;
            slog("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums", lead, ach, d,
                 g_s.transit16 / 16.0, t - g_s.rebuild_start);
        }
    } else if (lead > hi) {
        if (g_s.catchup && before(t, g_s.catchup_until)) {
            if (throttle(&g_s.absurd_log_have, &g_s.absurd_log_ms, t, 1000))
                slog("rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)", lead, hi);
        } else {
            g_s.catchup = false;
            if (throttle(&g_s.absurd_log_have, &g_s.absurd_log_ms, t, 1000))
                slog("rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)", lead, hi);
        }
    }
}

// ---- invent grace ----

enum grace_result { GRACE_DISABLED, GRACE_WAIT, GRACE_EXPIRED };

grace_result invent_grace(int s, uint32_t wire, uint32_t t, uint32_t cap, bool off_switch)
{
    int floor = cfg().invent_grace_ms;
    if (floor == 0 || s < 0 || s > 7)
        return GRACE_DISABLED;
    if (g_s.grace_off) {
        if (before(t, g_s.grace_off_until))
            return GRACE_DISABLED;
        g_s.grace_off = false;
    }
    seat_grace &g = g_s.grace[s];
    if (!g.have || g.last_wire != wire) {
        if (g.have && wire == g.last_wire + 1) {
            uint32_t dt = t - g.stall_start;
            if (dt >= 1 && dt <= 250)
                g_s.grace_tick_ema = g_s.grace_tick_ema ? (g_s.grace_tick_ema * 3 + dt) / 4 : dt;
        }
        if (g.have && !g.expired)
            g_s.grace_expiry_streak = 0;
        g = {true, wire, t, false, false};
        return GRACE_WAIT;
    }
    int32_t d = D();
    uint32_t raw = rtt_raw();
    uint32_t rtt = raw > 8 ? raw : 8;
    uint32_t r = synth_rtt(d);
    if (r > rtt)
        rtt = r;
    uint32_t delay_ms = (uint32_t)(d > 0 ? d : 0) * (g_s.grace_tick_ema ? g_s.grace_tick_ema : 17);
    uint32_t budget = delay_ms / 2 < 80 ? delay_ms / 2 : 80;
    if (budget < 20)
        budget = 20;
    uint32_t cap2 = rtt * 3 / 2 > (uint32_t)floor ? rtt * 3 / 2 : (uint32_t)floor;
    if (cap2 > cap)
        cap2 = cap;
    if (cap2 < budget)
        budget = cap2;
    if (!g.budget_logged) {
        g.budget_logged = true;
        slog("rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
             "wire=%u",
             budget, floor, rtt, raw, g_s.grace_tick_ema, delay_ms, cap, s, wire);
    }
    if (!elapsed(t, g.stall_start, budget))
        return GRACE_WAIT;
    if (!g.expired) {
        g.expired = true;
        if (off_switch && ++g_s.grace_expiry_streak >= 15) {
            g_s.grace_expiry_streak = 0;
            g_s.grace_off = true;
            g_s.grace_off_until = t + 5000;
            slog("rbe: invent grace OFF 5s (remote input consistently later than %u ms)", budget);
        }
    }
    return GRACE_EXPIRED;
}

// ---- prediction-cap freeze ----

void freeze(uint32_t t, uint32_t wire, uint32_t tip, int prediction, uint32_t gap)
{
    g_s.freeze_stalls++;
    g_s.last_stall_ms = t;
    if (g_s.frozen)
        return;
    g_s.frozen = true;
    g_s.freeze_entries++;
    g_s.freeze_entry_have = true;
    g_s.last_freeze_entry_ms = t;
    slog("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, tip, prediction, gap, D());
    if (!cfg().adapt_delay || !session() || seat() != 0 || media())
        return;
    if (!g_s.freeze_win_have || elapsed(t, g_s.freeze_win_start, 5000)) {
        g_s.freeze_win_have = true;
        g_s.freeze_win_start = t;
        g_s.freeze_win_count = 0;
    }
    g_s.freeze_win_count++;
    if (g_s.freeze_win_count < 3 || (g_s.bump_have && !elapsed(t, g_s.last_bump_ms, 10000)))
        return;
    int32_t d = D();
    if (d > 15 || !g_ops.request_delay_change || !g_ops.request_delay_change(session(), d + 1))
        return;
    g_s.bump_have = true;
    g_s.last_bump_ms = t;
    g_s.freeze_win_start = t;
    g_s.freeze_win_count = 0;
    slog("rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)", d, d + 1, P());
}

// ---- remote miss outcomes ----

int wait(int s, uint32_t sim, uint32_t wire, const vnet_session_stats *st, const char *reason, const char **out_reason)
{
    if (out_reason)
        *out_reason = reason;
    uint32_t tip = st->remote_tip;
    if (!before(wire, tip)) {
        set_stall(reason);
        return 1;
    }
    // A hole in received input: the tip is past the tick we need.
    uint32_t t = now();
    bool same = g_s.hole_log_have && g_s.hole_wire == wire && g_s.hole_tip == tip;
    if (!same || elapsed(t, g_s.hole_log_ms, 1000)) {
        g_s.hole_log_have = true;
        g_s.hole_log_ms = t;
        g_s.hole_wire = wire;
        g_s.hole_tip = tip;
        int64_t first_present = -1;
        vnet_session *sess = session();
        for (uint32_t k = wire + 1; g_ops.peek_remote_input && before(k - 1, tip); k++) {
            vnet_input_row row = {};
            if (g_ops.peek_remote_input(sess, s, k, &row) && row.valid) {
                first_present = k;
                break;
            }
            if (k - wire > 256)
                break;
        }
        uint32_t hole_end = first_present >= 0 ? (uint32_t)first_present - 1 : tip;
        int32_t d = D();
        uint32_t window = (uint32_t)(d + 1 > 3 ? d + 1 : 3);
        uint32_t red_lo = tip + 1 - window;
        slog("rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
             "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)",
             s, sim, wire, tip, hole_end, hole_end - wire + 1, (int)first_present, lead_of(st), red_lo,
             before(wire, red_lo) ? 0 : 1, reason);
    }
    set_stall("wire_hole");
    return 1;
}

int invent(uint32_t t, uint32_t sim, uint32_t wire, const vnet_session_stats *st, uint32_t gap, const char *reason,
           const char **out_reason)
{
    if (gap <= 1)
        g_s.inv_gap1++;
    else if (gap == 2)
        g_s.inv_gap2++;
    else
        g_s.inv_gap3++;
    const char *suffix = nullptr;
    if (g_s.invent_log_have && !elapsed(t, g_s.invent_log_ms, 50)) {
        if (++g_s.invent_burst % 16 == 0)
            suffix = " (burst)";
    } else {
        suffix = "";
    }
    if (suffix) {
        g_s.invent_log_have = true;
        g_s.invent_log_ms = t;
        uint32_t tip = st->remote_tip;
        slog("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim, wire, tip,
             D(), before(tip, wire) ? wire - tip : 0, lead_of(st), reason, suffix);
    }
    g_s.miss_pending = false;
    g_s.stall[0] = 0;
    if (out_reason)
        *out_reason = reason;
    return 0;
}

} // namespace

// ---- interface ----

void vnet_sched_set_session_ops_for_tests(const vnet_sched_session_ops *ops) { g_ops = ops ? *ops : k_real_ops; }

void vnet_sched_set_log_sink(void (*sink)(void *context, const char *line), void *context)
{
    g_sink = sink;
    g_sink_context = context;
}

void vnet_sched_reload_settings_for_tests(void) { load_settings(); }

int vnet_sched_setting_for_tests(const char *key)
{
    if (key && strcmp(key, "CROSS_OS_PACING_DIAG") == 0)
        return cfg().pacing_diag;
    for (const pl_env_row<sched_settings, int> &row : kSettings)
        if (key && strcmp(key, row.setting.key) == 0)
            return cfg().*row.field;
    return -2;
}

void vnet_sched_bind(const vnet_sched_binding *gates)
{
    vnet_sched_reset_session();
    if (gates)
        g_sb = *gates;
    else
        memset(&g_sb, 0, sizeof(g_sb));
}

void vnet_sched_reset_session(void) { memset(&g_s, 0, sizeof(g_s)); }

size_t vnet_sched_state_size_for_tests(void) { return sizeof(g_sb) + sizeof(g_s); }

void vnet_sched_state_save_for_tests(void *out)
{
    if (!out)
        return;
    memcpy(out, &g_sb, sizeof(g_sb));
    memcpy((char *)out + sizeof(g_sb), &g_s, sizeof(g_s));
}

void vnet_sched_state_restore_for_tests(const void *in)
{
    if (!in)
        return;
    memcpy(&g_sb, in, sizeof(g_sb));
    memcpy(&g_s, (const char *)in + sizeof(g_sb), sizeof(g_s));
}

bool vnet_sched_real_delay_enabled(void) { return !cfg().zero_delay; }

uint32_t vnet_sched_wire_for_sim(uint32_t sim)
{
    if (vnet_sched_real_delay_enabled())
        return sim;
    int32_t d = D();
    return sim + (uint32_t)(d < 0 ? 0 : d > 255 ? 255 : d);
}

void vnet_sched_sync_delay_from_session(void)
{
    vnet_session *s = session();
    if (!s || !g_ops.committed_delay)
        return;
    int committed = g_ops.committed_delay(s);
    if (committed < 2)
        return;
    if (committed == 2 && g_sb.rollback_flag && *g_sb.rollback_flag && vnet_sched_real_delay_enabled()) {
        committed = 3;
        if (!g_s.floor_logged) {
            g_s.floor_logged = true;
            slog("rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)", 2u, 3u);
        }
    }
    if (g_sb.delay && committed != *g_sb.delay) {
        slog("rbe: delay committed %d → %u (session)", *g_sb.delay, (unsigned)committed);
        *g_sb.delay = committed;
    }
}

namespace {

// The stages of vnet_sched_pre_admit, in the order it runs them.

// Stage 1: the remote-tip arrival tracker.
void track_remote_tip(uint32_t t, uint32_t tip)
{
    if (!g_s.tip_have) {
        g_s.tip_have = true;
        g_s.tip_last_advance_ms = t;
        g_s.tip_last = tip;
    } else if (tip != g_s.tip_last) {
        uint32_t dt = t - g_s.tip_last_advance_ms;
        g_s.tip_last_advance_ms = t;
        g_s.tip_last = tip;
        if (dt >= k_stand_ms) {
            g_s.stand_have = true;
            g_s.stand_end_ms = t;
        }
        if (dt >= 1 && dt <= 250)
            g_s.tip_ema = g_s.tip_ema ? (3 * g_s.tip_ema + dt) / 4 : dt;
    }
}

// Stage 2: the hold gate. 1 holds.
int hold_gate(uint32_t t, uint32_t sim, uint32_t wire, const vnet_session_stats *stats)
{
    const char *tag = nullptr;
    if (g_sb.pre_admit_hold && g_sb.pre_admit_hold(g_sb.context, sim, wire, &tag)) {
        set_stall(tag && *tag ? tag : "pre_admit_hold");
        pacing_log(t, sim, stats);
        return 1;
    }
    return 0;
}

// Stage 3: time-sync pacing. 1 holds.
int timesync_pace(uint32_t t, uint32_t wire)
{
    if (!episode() && timesync_on(t)) {
        if (media()) {
            g_s.debt_ms = g_s.even_debt = 0;
            g_s.pacing = false;
        } else {
            if (!g_s.wire_have || wire != g_s.last_wire) {
                if (g_s.wire_have && wire == g_s.last_wire + 1) {
                    uint32_t dt = t - g_s.last_wire_ms;
                    if (dt >= 1 && dt <= 250)
                        g_s.tick_ema = g_s.tick_ema ? (7 * g_s.tick_ema + dt) / 8 : dt;
                }
                g_s.wire_have = true;
                g_s.last_wire = wire;
                g_s.last_wire_ms = t;
                if (g_s.debt_ms > 0) {
                    uint32_t shave = g_s.debt_ms < 6 ? g_s.debt_ms : 6;
                    if (!g_s.pacing_logged) {
                        g_s.pacing_logged = true;
                        slog("rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)", g_s.debt_ms,
                             g_s.tick_ema);
                    }
                    g_s.debt_ms -= shave;
                    g_s.pacing = true;
                    g_s.pace_until = t + shave;
                    // Only the part owed for evening the leads moves the frame clock's
                    // schedule: the rest (late rows, late corrections, which hold both sides
                    // alike) is caught up by the next frames, as a game held for a short
                    // delay must not fall into slow motion.
                    uint32_t even = g_s.even_debt < shave ? g_s.even_debt : shave;
                    g_s.even_debt -= even;
                    g_s.paced_untaken += even;
                } else {
                    g_s.pacing_logged = false;
                }
            }
            if (g_s.pacing) {
                if (before(t, g_s.pace_until)) {
                    set_stall("timesync_pace");
                    return 1;
                }
                g_s.pacing = false;
            }
        }
    }
    return 0;
}

// Stage 5: debt accrual.
void accrue_debt(uint32_t t, uint32_t sim, const vnet_session_stats *stats, int32_t lead)
{
    // Debt accrual while this peer runs ahead: its rows come late (a negative lead), or it
    // runs ahead of its peer in time, its own lead short of the peer's (the two leads sum to
    // what the delay leaves of the round trip, so slowing only a negative lead leaves one side
    // near 0 and the other far ahead, and the delay is raised for the side near 0 alone). The
    // side with the shorter lead is the only one that slows to even them, so both never slow
    // at once for it, and a match stays at real time.
    bool uneven = !lead_even(sim, stats, lead);
    if (timesync_on(t) && !media() && !episode() && !tip_hold() && !lockstep() && (lead < 0 || uneven)) {
        g_s.ahead_streak++;
        if (g_s.ahead_streak > 7 && g_s.ahead_streak % 4 == 0) {
            uint32_t add = 8, cap = 50;
            if (g_s.tick_ema) {
                add = g_s.tick_ema / 2;
                add = add < 4 ? 4 : add > 12 ? 12 : add;
                cap = 3 * g_s.tick_ema;
            }
            g_s.debt_ms += add;
            g_s.debt_added += add;
            // Only rows that come late say the delay is short; evening the leads does not.
            if (lead < 0)
                g_s.win_debt_added += add;
            if (uneven)
                g_s.even_debt += add;
            if (g_s.debt_ms > cap)
                g_s.debt_ms = cap;
            if (g_s.even_debt > g_s.debt_ms)
                g_s.even_debt = g_s.debt_ms;
        }
    } else {
        g_s.ahead_streak = 0;
    }
}

// Stage 6: the periodic lines.
void periodic_lines(uint32_t t, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead,
                    const vnet_session_stats *stats)
{
    if (throttle(&g_s.runway_log_have, &g_s.runway_log_ms, t, 1000)) {
        int32_t d = D(), p = P();
        uint32_t raw = rtt_raw();
        uint32_t shown;
        if (d >= 1) {
            uint32_t r = (uint32_t)(d * 17 / 4);
            r = r < 8 ? 8 : r > 24 ? 24 : r;
            shown = raw > r ? raw : r;
        } else {
            shown = raw > 17 ? raw : 17;
        }
        uint32_t depth = before(tip, wire) ? wire - tip : 0;
        slog("rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
             "cushion=%d rtt=%u rtt_raw=%u",
             sim, wire, tip, d, p, depth, lead, p - (int32_t)depth, g_s.rebuild ? 1 : 0, shown, raw);
    }
    if (throttle(&g_s.phase_log_have, &g_s.phase_log_ms, t, 1000)) {
        const lead_stats &ls = g_s.lead;
        slog("rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
             "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
             "suppressed_off=%u D=%d",
             seat(), sim, lead, ls.count ? (int)(ls.sum / ls.count) : 0, ls.min, ls.max, g_s.debt_ms, g_s.debt_added,
             g_s.mispredicts, g_s.mispredicts ? g_s.mispredict_age_sum / g_s.mispredicts : 0, g_s.mispredict_age_max,
             g_s.late_applied, g_s.suppressed_rb, g_s.suppressed_off, D());
        g_s.lead = {};
    }
    pacing_log(t, sim, stats);
}

// Stage 8: the scorecard.
void scorecard(uint32_t t, uint32_t sim, uint32_t wire, int32_t lead)
{
    if (!g_s.sim_have || sim != g_s.last_sim) {
        g_s.sim_have = true;
        g_s.last_sim = sim;
        window_note_delay();
        if (!episode() && !tip_hold() && lead >= -31 && lead <= 31) {
            if (!peer_standing(t)) {
                g_s.win_lead_hist[lead + 31]++;
                if (g_s.win_ticks == 0 || lead < g_s.win_lead_min)
                    g_s.win_lead_min = lead;
                g_s.win_ticks++;
                g_s.win_lead_sum += lead;
            }
            lead_add(&g_s.sc_lead, lead);
            vnet_session *sess = session();
            for (int q = 0; sess && g_ops.remote_arrival_age_ms && q < 8; q++) {
                int64_t age = g_ops.remote_arrival_age_ms(sess, q, wire);
                if (age < 0)
                    continue;
                uint32_t a = age > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)age;
                if (g_s.sc_slack_n == 0 || a < g_s.sc_slack_min)
                    g_s.sc_slack_min = a;
                if (g_s.sc_slack_n == 0 || a > g_s.sc_slack_max)
                    g_s.sc_slack_max = a;
                g_s.sc_slack_sum += a;
                g_s.sc_slack_n++;
            }
        }
    }
    uint32_t episodes = g_sb.episode_count ? g_sb.episode_count(g_sb.context) : 0;
    uint64_t replay = g_sb.replay_ticks ? g_sb.replay_ticks(g_sb.context) : 0;
    if (!g_s.sc_have) {
        g_s.sc_have = true;
        g_s.sc_start = t;
        g_s.sc_episodes0 = episodes;
        g_s.sc_replay0 = replay;
        g_s.sc_gap1_0 = g_s.inv_gap1;
        g_s.sc_tip_stale0 = g_s.tip_stale;
    } else if (elapsed(t, g_s.sc_start, 30000)) {
        uint32_t ep = episodes - g_s.sc_episodes0;
        const lead_stats &ls = g_s.sc_lead;
        slog("rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
             "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d",
             (t - g_s.sc_start) / 1000.0, ep, ep ? (double)(replay - g_s.sc_replay0) / ep : 0.0,
             g_s.inv_gap1 - g_s.sc_gap1_0, g_s.tip_stale - g_s.sc_tip_stale0, g_s.sc_miss_need,
             ls.count ? (double)ls.sum / ls.count : 0.0, ls.min, ls.max,
             g_s.sc_slack_n ? (double)g_s.sc_slack_sum / g_s.sc_slack_n : 0.0, g_s.sc_slack_min, g_s.sc_slack_max,
             g_s.sc_slack_n, g_s.transit16 / 16.0, D(), g_s.rebuild ? 1 : 0);
        g_s.sc_start = t;
        g_s.sc_episodes0 = episodes;
        g_s.sc_replay0 = replay;
        g_s.sc_gap1_0 = g_s.inv_gap1;
        g_s.sc_tip_stale0 = g_s.tip_stale;
        g_s.sc_miss_need = 0;
        g_s.sc_lead = {};
        g_s.sc_slack_sum = 0;
        g_s.sc_slack_min = g_s.sc_slack_max = g_s.sc_slack_n = 0;
    }
}

} // namespace

int vnet_sched_pre_admit(uint32_t sim, uint32_t wire, const vnet_session_stats *stats)
{
    if (!stats)
        return 0;
    uint32_t t = now();
    uint32_t tip = stats->remote_tip;
    int32_t lead = lead_of(stats);

    track_remote_tip(t, tip);
    // the starting delay, also while the match is still held at its start
    start_delay(t);
    if (hold_gate(t, sim, wire, stats))
        return 1;
    if (timesync_pace(t, wire))
        return 1;
    lead_add(&g_s.lead, lead); // stage 4: lead statistics
    accrue_debt(t, sim, stats, lead);
    periodic_lines(t, sim, wire, tip, lead, stats);
    auto_delay(t); // stage 7: automatic delay
    scorecard(t, sim, wire, lead);
    cushion_check(t, stats); // stage 9: cushion check
    return 0;
}

int vnet_sched_on_remote_miss(int seat_index, uint32_t sim, uint32_t wire, const vnet_session_stats *stats,
                              int prediction, const char **out_reason)
{
    if (!stats) {
        if (out_reason)
            *out_reason = "no_stats";
        return 1;
    }
    uint32_t t = now();
    uint32_t tip = stats->remote_tip;
    int32_t lead = lead_of(stats);
    int32_t d = D();

    // 1. arrival bookkeeping
    if (!g_s.miss_wire_have || g_s.miss_wire != wire) {
        g_s.miss_wire_have = true;
        g_s.miss_wire = wire;
        g_s.miss_first_ms = t;
        if (!peer_standing(t))
            g_s.win_misses++;
        g_s.sc_miss_need++;
        g_s.miss_pending = true;
        g_s.miss_ms = t;
    }

    // 2. lockstep
    if (lockstep()) {
        const char *reason = "lockstep_no_invent";
        if (g_sb.lockstep_tag) {
            const char *tag = g_sb.lockstep_tag(g_sb.context);
            if (tag && *tag)
                reason = tag;
        } else if (media()) {
            reason = "media";
        } else if (g_sb.desync_hold && g_sb.desync_hold(g_sb.context)) {
            reason = "desync_hold";
        }
        return wait(seat_index, sim, wire, stats, reason, out_reason);
    }

    // 3. boot tip wait (until the remote tip has once passed the delay prefix)
    int32_t boot_d = g_sb.delay ? d : 2;
    uint32_t boot_limit = (uint32_t)(boot_d > 2 ? boot_d : 2);
    if (!g_s.tip_past_boot && tip > boot_limit)
        g_s.tip_past_boot = true;
    if (!g_s.tip_past_boot) {
        if (!g_s.boot_logged) {
            g_s.boot_logged = true;
            slog("rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                 "rematch dig asymmetry)",
                 sim, wire, tip, d);
        }
        return wait(seat_index, sim, wire, stats, "boot_tip_wait", out_reason);
    }

    // 4. prediction cap
    uint32_t gap = before(tip, wire) ? wire - tip : 0;
    if (before(tip + (uint32_t)prediction, wire)) {
        freeze(t, wire, tip, prediction, gap);
        return wait(seat_index, sim, wire, stats, "pcap_freeze", out_reason);
    }

    // 5. cushion rebuild
    if (g_s.rebuild && !episode()) {
        int32_t p = P();
        int32_t bound = p == 1 ? d + 2 : p < 1 ? d + 4 : d + p;
        if (g_s.catchup && before(t, g_s.catchup_until) && lead > bound) {
            set_stall("absurd_catchup");
        } else {
            if (g_s.catchup && !before(t, g_s.catchup_until))
                g_s.catchup = false;
            return wait(seat_index, sim, wire, stats, "cushion_rebuild", out_reason);
        }
    }

    // 6. gap and the first miss of this wire tick (noted in step 1)
    uint32_t raw = rtt_raw();
    uint32_t since_miss = t - g_s.miss_first_ms;

    // 7. gap-1 invention switched off: wait for a stale tip
    if (!cfg().gap1_invent && lead >= 1) {
        uint32_t base = raw > 8 ? raw : 8;
        uint32_t r = synth_rtt(d);
        if (r > base)
            base = r;
        uint32_t limit = 4 * base;
        limit = limit < 150 ? 150 : limit > 400 ? 400 : limit;
        if (since_miss < limit) {
            g_s.cushion_waits++;
            if (gap == 1)
                g_s.gap1_grace++;
            return wait(seat_index, sim, wire, stats, "tip_stale_wait", out_reason);
        }
        g_s.tip_stale++;
        return invent(t, sim, wire, stats, gap, "TIP_STALE", out_reason);
    }

    // 8. gap 1
    if (cfg().gap1_invent && gap == 1) {
        uint32_t avg = g_s.tip_ema ? g_s.tip_ema : 17;
        bool case_a = g_s.tip_have && lead >= 1 && (t - g_s.tip_last_advance_ms) * 2 < 3 * avg;
        const char *reason = case_a ? "GAP1_PHASE" : "GAP1_LEGACY";
        uint32_t cap;
        if (cfg().gap1_grace_ms < 0) {
            if (media()) {
                case_a ? g_s.gap1_case_a++ : g_s.gap1_case_b++;
                if (!case_a)
                    g_s.gap1_legacy++;
                return invent(t, sim, wire, stats, gap, reason, out_reason);
            }
            cap = 4;
            if (g_sb.rtt_ms) {
                cap = raw / 2 + 4;
                if (cap > 20)
                    cap = 20;
            }
        } else {
            if (cfg().gap1_grace_ms == 0) {
                g_s.gap1_legacy++;
                return invent(t, sim, wire, stats, gap, "GAP1_LEGACY", out_reason);
            }
            cap = (uint32_t)cfg().gap1_grace_ms;
            if (g_s.shrink && before(t, g_s.shrink_until) && cap > 6)
                cap = 6;
        }
        grace_result g = invent_grace(seat_index, wire, t, cap, false);
        if (g == GRACE_WAIT) {
            g_s.gap1_grace++;
            return wait(seat_index, sim, wire, stats, "gap1_grace", out_reason);
        }
        if (g == GRACE_EXPIRED) {
            if (raw >= 4) {
                if (++g_s.gap1_expiry_streak >= 10) {
                    g_s.gap1_expiry_streak = 0;
                    g_s.shrink = true;
                    g_s.shrink_until = t + 1000;
                    slog("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted "
                         "RTT only)",
                         6u, 1000u);
                }
            } else {
                g_s.gap1_expiry_streak = 0;
            }
        }
        case_a ? g_s.gap1_case_a++ : g_s.gap1_case_b++;
        if (!case_a)
            g_s.gap1_legacy++;
        return invent(t, sim, wire, stats, gap, reason, out_reason);
    }

    // 9. gap 2 or more, or none
    uint32_t depth_wait = raw > 40 ? raw : 40;
    if (gap > 1 && since_miss < depth_wait)
        return wait(seat_index, sim, wire, stats, "depth_stale_wait", out_reason);
    if (invent_grace(seat_index, wire, t, 12, true) == GRACE_WAIT)
        return wait(seat_index, sim, wire, stats, "runway_grace", out_reason);
    g_s.runway_empty++;
    return invent(t, sim, wire, stats, gap, "RUNWAY_EMPTY", out_reason);
}

void vnet_sched_post_admit(bool log_stats)
{
    g_s.stall[0] = 0;
    uint32_t t = now();
    if (g_s.frozen) {
        g_s.frozen = false;
        slog("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", D(), g_s.freeze_entries);
    }
    if (log_stats && throttle(&g_s.admit_log_have, &g_s.admit_log_ms, t, 5000))
        slog("rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u "
             "tip_ema=%u invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u "
             "pcap_stalls=%u pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u "
             "suppressed_rb=%u suppressed_off=%u debt_ms=%u debt_added=%u",
             g_s.inv_gap1, g_s.inv_gap2, g_s.inv_gap3, g_s.gap1_grace, g_s.gap1_case_a, g_s.gap1_case_b, g_s.tip_ema,
             g_s.runway_empty, g_s.tip_stale, g_s.gap1_legacy, g_s.cushion_waits, g_s.freeze_stalls, g_s.freeze_entries,
             g_s.frozen ? 1 : 0, D(), P(), g_s.rebuild ? 1 : 0, g_s.mispredicts, g_s.late_applied, g_s.suppressed_rb,
             g_s.suppressed_off, g_s.debt_ms, g_s.debt_added);
    vnet_session_stats st = {};
    vnet_session *s = session();
    if (s && g_ops.get_stats)
        g_ops.get_stats(s, &st);
    pacing_log(t, g_s.last_sim, s ? &st : nullptr);
}

void vnet_sched_note_remote_hit(void)
{
    g_s.gap1_expiry_streak = 0;
    if (!g_s.miss_pending)
        return;
    g_s.miss_pending = false;
    uint32_t late = now() - g_s.miss_ms;
    if (late > 1999)
        late = 1999;
    g_s.win_late_count++;
    g_s.win_late_sum += late;
    if (late > g_s.win_late_max)
        g_s.win_late_max = late;
}

void vnet_sched_note_mispredict(uint32_t age_ticks)
{
    g_s.mispredicts++;
    g_s.mispredict_age_sum += age_ticks;
    if (age_ticks > g_s.mispredict_age_max)
        g_s.mispredict_age_max = age_ticks;
    if (!cfg().timesync)
        return;
    uint32_t t = now();
    if (episode() || tip_hold() || media()) {
        g_s.suppressed_rb++;
        return;
    }
    if (!timesync_on(t)) {
        g_s.suppressed_off++;
        return;
    }
    uint32_t add = g_s.tick_ema ? g_s.tick_ema * 5 / 4 : 20;
    uint32_t cap = g_s.tick_ema ? g_s.tick_ema * 3 : 50;
    int32_t d = D();
    uint32_t g = d < 1 ? 2 : (uint32_t)(d > 2 ? d : 2);
    if (age_ticks > g)
        add += add * (age_ticks - g) / 4;
    if (g_s.debt_ms >= cap) {
        if (++g_s.pegged_streak >= 18) {
            g_s.pegged_streak = 0;
            g_s.debt_ms = g_s.even_debt = 0;
            g_s.pacing = false;
            g_s.ts_off = true;
            g_s.ts_off_until = t + 10000;
            slog("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                 "skew)");
        }
        return;
    }
    g_s.pegged_streak = 0;
    g_s.late_applied++;
    uint32_t before_debt = g_s.debt_ms;
    g_s.debt_ms = before_debt + add > cap ? cap : before_debt + add;
    g_s.debt_added += g_s.debt_ms - before_debt;
    g_s.win_debt_added += g_s.debt_ms - before_debt;
}

void vnet_sched_note_episode_boundary(void)
{
    g_s.pegged_streak = 0;
    if (!g_s.rebuild) {
        g_s.rebuild = true;
        g_s.rebuild_start = now();
    }
}

void vnet_sched_timesync_on_episode_boundary(void) { vnet_sched_note_episode_boundary(); }

void vnet_sched_arm_absurd_invent_catchup(void)
{
    g_s.catchup = true;
    g_s.catchup_until = now() + 2500;
    slog("rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)", 2500u);
}

void vnet_sched_set_admit_stall(const char *text) { set_stall(text); }
void vnet_sched_clear_admit_stall(void) { g_s.stall[0] = 0; }
const char *vnet_sched_admit_stall_tag(void) { return g_s.stall; }

uint32_t vnet_sched_take_paced_ms(void)
{
    uint32_t ms = g_s.paced_untaken;
    g_s.paced_untaken = 0;
    return ms;
}
