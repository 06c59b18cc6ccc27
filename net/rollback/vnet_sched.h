// Admission scheduler: decides, frame by frame, whether the rollback driver may run the next
// tick now or must hold, and whether a missing remote row is waited for a little longer or
// invented (predicted) now. Around that it keeps the match's timing healthy: it maps simulation
// ticks to wire ticks, paces this peer when it runs ahead (time sync), rebuilds the delay
// cushion after an episode, proposes input-delay changes to the session (automatic and
// adaptive delay) and logs throttled statistics with the tag "rbe: ".
//
// One process-wide component (one match per process): the driver binds it with its gate record
// at match start and unbinds (null) at shutdown; every bind clears all per-session state.
// Settings come from the environment on first use ("RBE_RB_" + key, else "PSX_RB_" + key) and
// stay for the process. Single-threaded: only the thread that pumps the match calls in.
// All times are milliseconds of the gate's clock (32-bit, compared modulo 2^32); all tick
// arithmetic is unsigned 32-bit and stays right across 0xFFFFFFFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct vnet_session;
struct vnet_session_stats;
struct vnet_input_row;

// The gate record (eighteen pointer-sized words), copied whole by vnet_sched_bind.
// A null function reads as false, 0 or empty; a null D reads as 0 (2 for the boot tip rule),
// a null P as none.
struct vnet_sched_binding {
    vnet_session **session;                     // 0: the driver's session pointer
    int32_t *delay;                             // 1: D, input delay in ticks (the scheduler may rewrite it)
    int32_t *prediction;                        // 2: P, prediction limit in ticks
    int32_t *local_seat;                        // 3: only seat 0 proposes delay changes
    intptr_t raise_auto_floor;                  // 4: nonzero raises the automatic-delay floor from 3 to 6
    int32_t *rollback_flag;                     // 5: nonzero: rollback is on (delay floor 3)
    void *context;                              // 6: first argument of every gate function
    uint32_t (*now_ms)(void *context);          // 7: the clock
    uint32_t (*rtt_ms)(void *context);          // 8: round-trip estimate
    bool (*episode_active)(void *context);      // 9
    bool (*tip_holding)(void *context);         // 10
    bool (*lockstep_no_invent)(void *context);  // 11: remote rows are never invented
    const char *(*lockstep_tag)(void *context); // 12: the reason of that refusal
    bool (*media_hold)(void *context);          // 13: optional (null in this program), reason "media"
    bool (*desync_hold)(void *context);         // 14: reason "desync_hold" when slot 12 is null
    bool (*pre_admit_hold)(void *context, uint32_t sim, uint32_t wire, const char **out_tag); // 15
    uint32_t (*episode_count)(void *context);                                                 // 16: scorecard
    uint64_t (*replay_ticks)(void *context);                                                  // 17: scorecard
};
static_assert(sizeof(vnet_sched_binding) == 18 * sizeof(void *), "vnet_sched_binding is eighteen words");

// How the scheduler reaches the session. By default these are the peer session's own
// functions; tests and tools may put others in (null restores the defaults). A null field
// reads as "not available" (0, -1 or an empty row).
struct vnet_sched_session_ops {
    int (*committed_delay)(const vnet_session *s);
    int (*request_delay_change)(vnet_session *s, int delay); // 1 when a change is pending afterwards
    int64_t (*remote_arrival_age_ms)(const vnet_session *s, int seat, uint32_t tick); // -1 none
    int (*peek_remote_input)(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out);
    void (*get_stats)(const vnet_session *s, vnet_session_stats *out);
    // The measured round trip and its mean deviation (ms); returns the sample count, 0 none.
    int (*rtt)(const vnet_session *s, uint32_t *srtt_ms, uint32_t *deviation_ms);
    // The peer's ack of our rows (the highest tick of ours it holds); 0 none, else 1.
    int (*remote_ack)(const vnet_session *s, uint32_t *tick);
};
void vnet_sched_set_session_ops_for_tests(const vnet_sched_session_ops *ops);

// Where log lines go (one call per line, without the trailing newline); null restores standard
// error (each line flushed).
void vnet_sched_set_log_sink(void (*sink)(void *context, const char *line), void *context);

// Re-reads the environment settings (they are otherwise read once per process, on first use),
// logging them again. For tests and tools that change the environment.
void vnet_sched_reload_settings_for_tests(void);
// Tests: the setting named key (ZERO_DELAY ... ADAPT_DELAY, or CROSS_OS_PACING_DIAG for the
// diagnostic switch) as the last reading gave it; -2 for a key the scheduler does not read.
int vnet_sched_setting_for_tests(const char *key);

// Clears the per-session state and copies the gate record; null clears all eighteen slots.
void vnet_sched_bind(const vnet_sched_binding *gates);
// The bound gate record and the per-session state as one opaque block, for tests that run
// two matches in one process and swap the scheduler between them: save copies the block out
// (state_size bytes), restore puts a saved block back.
size_t vnet_sched_state_size_for_tests(void);
void vnet_sched_state_save_for_tests(void *out);
void vnet_sched_state_restore_for_tests(const void *in);
// Zeroes every per-session state item (the settings stay).
void vnet_sched_reset_session(void);

// True unless ZERO_DELAY is on.
bool vnet_sched_real_delay_enabled(void);
// The wire tick a simulation tick plays: sim with real delay, sim + D (D taken as 0..255) else.
uint32_t vnet_sched_wire_for_sim(uint32_t sim);
// Takes the session's committed delay into D (values below 2 are ignored; with rollback on and
// real delay a committed 2 becomes 3).
void vnet_sched_sync_delay_from_session(void);

// Before admission: 1 holds (run nothing now), 0 goes on. 0 for a null stats record. On the
// host it also proposes delay changes: once, when the measured round trip (four samples) asks
// for more than D, and every 5 s from the arrival window, which is judged even when short if
// time sync held the game below real time in it (a held delay is raised, never lowered).
int vnet_sched_pre_admit(uint32_t sim, uint32_t wire, const vnet_session_stats *stats);
// A remote seat's row for wire is missing: 1 waits, 0 invents now. The reason text (static
// storage) goes to out_reason when given. 1 for a null stats record.
int vnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const vnet_session_stats *stats, int prediction,
                              const char **out_reason);
// Ends a frame's admission: clears the stall tag, ends a prediction-cap freeze, logs the
// admission statistics when log_stats (at most once per 5 s).
void vnet_sched_post_admit(bool log_stats);
// The missing remote row arrived (measures its lateness).
void vnet_sched_note_remote_hit(void);
// A misprediction was found age_ticks after its tick (feeds time sync).
void vnet_sched_note_mispredict(uint32_t age_ticks);
// An episode ended: a cushion rebuild starts.
void vnet_sched_note_episode_boundary(void);
void vnet_sched_timesync_on_episode_boundary(void);
// Allows invention despite an absurd lead for 2500 ms.
void vnet_sched_arm_absurd_invent_catchup(void);
// The stall tag: why admission waits (at most 79 characters, empty when none). Null or empty
// clears it.
void vnet_sched_set_admit_stall(const char *text);
void vnet_sched_clear_admit_stall(void);
const char *vnet_sched_admit_stall_tag(void);
// The ms time sync held admission for since the last call. A frame clock that keeps to a fixed
// schedule moves it on by them: otherwise the frames after a hold catch it up at once and this
// peer never falls back toward its peer.
uint32_t vnet_sched_take_paced_ms(void);
