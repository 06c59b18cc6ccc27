// Rollback driver: runs rollback netplay for one match over one peer session. Each frame the
// host asks it whether a tick may run (poll_admit), runs that tick, then calls finish_frame,
// which records the tick's state digest for hash confirmation, tells the peers and advances
// the sim tick. The driver predicts missing remote rows when the admission scheduler allows it,
// promotes predicted rows whose real input arrived equal, and books the ones that arrived
// different in its correction ledger.
//
// The driver touches the game only through the host callback table `vnet_rb_host`; it has no
// thread, lock or timer of its own and takes its clock from the host's now_ms. Single-threaded:
// every call and every callback happens on the thread that pumps the match. Every public
// operation accepts a null driver and then does nothing or returns 0.
#pragma once

#include "net/link/vnet_input_frame.h"

#include <stddef.h>
#include <stdint.h>

struct vnet_session;
struct vnet_input_row;

// Caller-owned, copied at start. Pointers are read through at every use.
struct vnet_rb_driver_config {
    vnet_session **session;    // the caller's session pointer (required; may be replaced or cleared)
    uint32_t *local_seat;      // this peer's seat; 0..8, else 0; not below the seat count = observer
    int32_t *seats;            // seat count n, read as 1..8; null = 2
    int32_t *delay;            // input delay D; negative = 0, null = 2; the scheduler may rewrite it
    int32_t *prediction;       // at least 2: the prediction default; otherwise derived from D
    int32_t scheduler_word;    // handed to the scheduler (nonzero raises its automatic-delay floor)
    uint32_t seat_mask;        // bit per participating seat; 0 = every seat
    int32_t replay_shape;      // 1: incremental (one replayed tick per poll); else inline
    const char *part_names[3]; // digest partitions 1..3 for fork reports; null = "part0".."part2"
    int32_t snapshot_depth;    // reported in the start line; admission keeps repairs within it
    const char *log_tag;       // prefix of tagged log lines; null = "vnet_rb"
    const char *env_prefix;    // first prefix of every environment key (the game gives "NES_RB")
    uint16_t inject_bits;      // buttons flipped by an injected misprediction; 0 = 64
    uint8_t bundled_inputs;    // handed to the rollback core
};

// The host callback table, copied at start; must stay valid until shutdown or destroy.
// "required" slots must be set or start refuses; the others may be null.
struct vnet_rb_host {
    void *ctx;                                         // first argument of every callback
    int (*snap_save)(void *ctx, uint32_t tick);        // required: store state as snapshot of tick
    int (*snap_load)(void *ctx, uint32_t tick);        // required: restore the snapshot of tick
    int (*snap_has)(void *ctx, uint32_t tick);         // required
    int (*snap_oldest)(void *ctx, uint32_t *out_tick); // required: nonzero when any is stored
    void (*snap_drop_after)(void *ctx, uint32_t tick); // required: discard snapshots above tick
    void (*publish)(void *ctx, uint32_t tick, const vnet_input_frame *rows, int count, int replay); // required
    int (*run_tick)(void *ctx, uint32_t tick);        // required with the inline replay shape
    void (*resim_begin)(void *ctx);                   // required
    void (*resim_end)(void *ctx);                     // required
    uint32_t (*digest_master)(void *ctx);             // required
    void (*digest_parts)(void *ctx, uint32_t out[4]); // required: master, partitions 1..3
    void (*decode_sample)(void *ctx, int seat, const vnet_input_row *sample, vnet_input_frame *out); // required
    void (*sanitize)(void *ctx, int seat, vnet_input_frame *row);                                    // optional
    void (*neutral_row)(void *ctx, int seat, vnet_input_frame *out);                                 // required
    void (*row_observer)(void *ctx, int seat, uint32_t tick, const vnet_input_row *sample);          // optional
    void (*boot_digest_noted)(void *ctx);                                                            // optional
    void (*request_return_to_lobby)(void *ctx);                                                      // required
    void (*log_sink)(void *ctx, const char *line); // optional; null = standard error
    uint32_t (*now_ms)(void *ctx);                 // required
};
static_assert(sizeof(vnet_rb_host) == 20 * sizeof(void *), "vnet_rb_host has twenty slots");

struct vnet_rb_driver;

// A zeroed driver that does nothing until started; null when memory runs out.
vnet_rb_driver *vnet_rb_driver_create(void);
// Closes what is open (resim_end when a re-simulation is open, the core, the scheduler
// binding) and frees the driver. Null is ignored.
void vnet_rb_driver_destroy(vnet_rb_driver *driver);
// This peer's build and content fingerprints; kept across start.
void vnet_rb_driver_set_identity(vnet_rb_driver *driver, uint32_t build_fp, uint32_t content_fp);
// Mod-set agreement: this peer's text (null disables agreement), check(host_text, reason, 96)
// -> 0 when this peer can run the host's set, adopt(host_text, text_out, 96) -> 0 when this
// peer's settings were changed to it. Kept across start.
typedef int (*vnet_rb_modset_check_fn)(const char *host_text, char *reason, int reason_size);
typedef int (*vnet_rb_modset_adopt_fn)(const char *host_text, char *text_out, int text_size);
void vnet_rb_driver_set_modset(vnet_rb_driver *driver, const char *text, vnet_rb_modset_check_fn check,
                               vnet_rb_modset_adopt_fn adopt);
// Starts a new match at tick 0: 1 started, 0 refused with one logged reason (missing
// configuration, host table, host callback or session binding, or a core that refused the
// seats). Reads the environment settings ("<prefix>_<KEY>", else "VNET_RB_<KEY>").
int vnet_rb_driver_start(vnet_rb_driver *driver, const vnet_rb_driver_config *config, const vnet_rb_host *host);
// Ends the match; the driver stays allocated and may be started again.
void vnet_rb_driver_shutdown(vnet_rb_driver *driver);

// Before each tick: 0 run nothing now (poll again later), 1 run one live tick (its rows went
// to publish with replay 0), 2 run one re-simulated tick (incremental replay shape only).
int vnet_rb_driver_poll_admit(vnet_rb_driver *driver);
// After each tick the host ran on a result of 1 or 2.
void vnet_rb_driver_finish_frame(vnet_rb_driver *driver);
// From tick on no live tick is admitted; clear_hold releases it.
void vnet_rb_driver_set_hold(vnet_rb_driver *driver, uint32_t tick);
void vnet_rb_driver_clear_hold(vnet_rb_driver *driver);
// 1 when started, a hold is set and reached, the driver is idle, no follow is waiting, and no
// peer row of the last 128 ticks is still predicted or owes a correction.
int vnet_rb_driver_hold_settled(const vnet_rb_driver *driver);

// Diagnostics.
const char *vnet_rb_driver_stall_tag(const vnet_rb_driver *driver); // why the last poll gave 0, or null
uint32_t vnet_rb_driver_sim_tick(const vnet_rb_driver *driver);     // the next tick to run
int vnet_rb_driver_prediction(const vnet_rb_driver *driver);        // P (a derived P follows D)
int vnet_rb_driver_is_started(const vnet_rb_driver *driver);
int vnet_rb_driver_lockstep_pinned(const vnet_rb_driver *driver, const char **reason);
// The peer bit of a message from wire slot `slot` (0 when not from a peer).
uint32_t vnet_rb_driver_peer_bit(const vnet_rb_driver *driver, int slot);
// Confirmed-through tick of a peer seat's hash confirmation; 0 when nothing is confirmed.
uint32_t vnet_rb_driver_seat_confirmed_through(const vnet_rb_driver *driver, int seat);
// Digest this peer recorded for tick in the hash confirmation of a peer seat (1 when held).
int vnet_rb_driver_local_digest(const vnet_rb_driver *driver, int seat, uint32_t tick, uint32_t *out);

// To be called when the session regained its peer: an open episode re-sends what the peer
// may have missed (BEGIN, seal rows, baseline, POST).
void vnet_rb_driver_peer_reconnected(vnet_rb_driver *driver);

// Quiesce at the end of a match: open episodes finish, this peer repairs the corrections it
// still owes (and, at a reached hold, waits for its predicted rows to resolve), then promises
// every peer to open no new episode or local tip extension, and every peer promises the same.
// quiesce_state: 0 none, 1 draining, 2 drained, 3 timed out (10 s).
void vnet_rb_driver_request_quiesce(vnet_rb_driver *driver);
int vnet_rb_driver_quiesce_state(const vnet_rb_driver *driver);

// Probes (0 or null for a null driver).
uint32_t vnet_rb_driver_episode_count(const vnet_rb_driver *driver);       // episodes run
uint32_t vnet_rb_driver_invent_count(const vnet_rb_driver *driver);        // remote rows invented
uint32_t vnet_rb_driver_promote_count(const vnet_rb_driver *driver);       // predicted rows promoted
uint64_t vnet_rb_driver_resim_ticks(const vnet_rb_driver *driver);         // re-simulated ticks
uint32_t vnet_rb_driver_desync_count(const vnet_rb_driver *driver);        // baseline or POST forks
uint32_t vnet_rb_driver_rtt_estimate_ms(const vnet_rb_driver *driver);     // the session's, else from POSTs
uint32_t vnet_rb_driver_confirmed_through(const vnet_rb_driver *driver);   // the core's resolved-through tick
uint32_t vnet_rb_driver_confirmed_remaining(const vnet_rb_driver *driver); // sim minus resolved-through, or 0
int vnet_rb_driver_episode_active(const vnet_rb_driver *driver);           // stage not idle
int vnet_rb_driver_in_resim(const vnet_rb_driver *driver);                 // between resim_begin and resim_end
// The refusal reason ("startup_identity_missing", "boot_digest_timeout", "boot_digest_mismatch",
// "mod_set_mismatch", "mod_set_not_agreed") or null. A refusal is final for the match. A match
// that is already running ends the same way with "game_states_differ" (only on two differing
// digests of one tick: a fork at the confirmation frontier stood for <prefix>_FORK_LIMIT_MS, 4 s,
// or the frontier stood at it for <prefix>_FRONTIER_LIMIT_MS, 5 s, more than 256 ticks behind a
// sim that ran on, or the match drained with it), "correction_incomplete" (the same limits, but
// no two digests of one tick differ: the peer never confirmed the tick after the frontier, its
// commits came too late to compare, or this peer lost the correction of a tick at or before it;
// the link or the other machine is too slow for the match) or "peer_stopped_input" (the sim stood
// for <prefix>_STALL_LIMIT_MS, 10 s, outside a hold, a drain and a state transfer).
// A tick's digest goes to the peers only once none of its remote rows is a prediction.
const char *vnet_rb_driver_refusal(const vnet_rb_driver *driver);
// 1 with the last fork's tick and partition name, 0 when no fork happened.
int vnet_rb_driver_last_fork(const vnet_rb_driver *driver, uint32_t *tick, const char **partition);
int vnet_rb_driver_fork_digests(const vnet_rb_driver *driver, uint32_t *local, uint32_t *peer);
// 1 with the master digest every peer agreed for tick (idle, tick within the last 128, confirmed
// by every peer, nothing owed or predicted up to it), else 0.
int vnet_rb_driver_confirmed_digest(const vnet_rb_driver *driver, uint32_t tick, uint32_t *out);
// One line of state text; "no driver" for a null driver; nothing for a null buffer or size 0.
void vnet_rb_driver_debug_state(const vnet_rb_driver *driver, char *buffer, int size);

// Tests: the setting named key (the keys of the driver's settings table: PREDICTION ...
// STALL_LIMIT_MS) as a driver whose configuration names env_prefix would read it at start now;
// PREDICTION gives 0 when the environment does not set it. -2 for a key the table lacks.
int vnet_rb_driver_setting_for_tests(const char *env_prefix, const char *key);
// Tests: the text lookup of the driver (LOCKSTEP, FORCE_MODSET, the names of ALLOW_*): 1 with
// the value in value, 0 when neither name is set; name receives the name read last.
int vnet_rb_driver_env_for_tests(const char *env_prefix, const char *key, char *value, size_t value_size, char *name,
                                 size_t name_size);
