// Shared by the rollback driver's source files: the driver's state record and the helpers the
// files call across. Not for use outside net/rollback/vnet_rb_driver_*.
#pragma once

#include "net/rollback/vnet_hash_confirm.h"
#include "net/rollback/vnet_input_history.h"
#include "net/rollback/vnet_rb_driver.h"
#include "net/rollback/vnet_rollback.h"

#include <stdint.h>

enum { RB_STAGE_IDLE = 0, RB_STAGE_SEALING = 1, RB_STAGE_REPLAYING = 2, RB_STAGE_VERIFYING = 3, RB_STAGE_TIPHOLD = 4 };
enum {
    RB_LEDGER = 128,
    RB_SEAL_ROWS = 64,
    RB_NAME_BYTES = 96,
    RB_SEEN_BEGINS = 32,
    RB_NACKS = 16,
    RB_EARLY_CHUNKS = 16,
    RB_CHUNK_ROWS = 24,
    // on a thin link frame commits go for the ticks that are multiples of this only
    RB_COMMIT_STRIDE = 4
};
// RB_SYNC operations.
enum {
    RB_OP_NACK = 0,
    RB_OP_BEGIN = 1,
    RB_OP_ABORT = 2,
    RB_OP_COMMIT = 3,
    RB_OP_IDENTITY = 4,
    RB_OP_QUIESCE = 5,
    RB_OP_COMMIT_REQUEST = 6
};
// RB_SYNC QUIESCE flag: a stop proposal (tick C), not yet the promise to open no episode.
enum { RB_QUIESCE_PROPOSAL = 1 };
// RB_SYNC NACK flags: 8, the follower's prefix before the load is unresolved (realign); 16, the
// follower had not reached the load tick (an older peer ignores the bit and waits its cooldown).
enum { RB_NACK_REALIGN = 8, RB_NACK_BEHIND = 16 };
// Abort classes.
enum { RB_ABORT_RETRY = 0, RB_ABORT_FORK = 1, RB_ABORT_VERDICT = 2, RB_ABORT_SNAPSHOT = 3 };
// An ABORT of class RB_ABORT_VERDICT whose tick C carries this mark tells every peer that the
// sender ended the match because the game states differ (tick A is the class, B the sim).
inline constexpr uint32_t RB_VERDICT_MARK = 0x44494646u;

struct rb_ledger_entry {
    uint32_t tick;
    int8_t seat; // -1 empty
};

// A NACK this peer sent, re-sent when the same BEGIN arrives again.
struct rb_nack_entry {
    uint32_t epoch, tick_a, tick_b, frontier;
    int32_t seat;
    uint8_t flags;
};

// The last episode this peer closed. A peer that still verifies it (its POST arrives after we
// closed: ours or our ABORT was lost) is answered from here instead of waiting out its watchdog.
struct rb_closed_episode {
    int valid;
    int committed; // 1: committed with post as our digest of target; 0: aborted with class cls
    uint32_t epoch, mismatch, load, target, post;
    int32_t seat;
    uint32_t cls;
    uint8_t flags;            // the episode's correction flags
    uint32_t answered_ms;     // answers go out at most once per half resend gap
    uint32_t closed_ms;       // when it was closed
    uint32_t peers_committed; // peers whose COMMIT of it arrived (a committed episode)
};

// A BEGIN whose load tick this peer has not reached yet.
struct rb_deferred_follow {
    int active;
    uint32_t epoch, mismatch, load, target;
    int32_t seat;
    uint8_t flags;
    uint32_t since_ms;
};

struct rb_early_post {
    uint32_t epoch, target, digest;
};
struct rb_early_baseline {
    uint32_t epoch, load, digests[4];
};
struct rb_early_seal {
    uint32_t epoch, first, last;
    int seat;
    uint32_t index, count;
    vnet_input_frame rows[RB_CHUNK_ROWS];
};

// One per match. Everything here is match state of the driver; the game's state lives behind
// the host callbacks.
struct vnet_rb_driver {
    // binding
    vnet_rb_driver_config cfg;
    vnet_rb_host host;
    vnet_rb *core;
    vnet_input_history history;
    vnet_hash_confirm hc[VNET_HC_PEERS];

    // match
    int started;
    uint32_t sim;
    int stage;
    const char *stall_tag;
    int last_admit;
    const char *refusal;
    int tip_prepared;
    uint32_t tip_prepared_tick;
    uint32_t last_commit_request_ms;
    int32_t rollback_flag;

    // settings
    int32_t prediction;
    const char *prediction_source;  // what fixed P for the match; null: P follows D
    int32_t prediction_from_delay;  // the D that P was derived from (-1 none)
    int32_t prediction_noted_delay; // a fixed P: the D last noted in the log (-1 at start)
    uint32_t snap_interval;
    uint32_t episode_timeout_ms;
    uint32_t lockstep_ticks;
    int lockstep_pinned;
    char lockstep_reason[RB_NAME_BYTES];
    int force_fork;
    int force_mispredict;
    int force_boot_fork;
    int force_mod_mismatch;
    char force_modset[1024];
    int allow_boot_fork;
    char allow_boot_fork_name[RB_NAME_BYTES];
    int allow_mod_mismatch;
    char allow_mod_mismatch_name[RB_NAME_BYTES];
    uint32_t tip_runway;

    // episode
    vnet_rb_episode ep;
    int initiator;
    uint32_t opened_seq; // episodes opened as initiator: the epoch sequence
    uint32_t answered_mask;
    uint32_t post_mask;
    uint32_t post_digest[8], post_target[8];
    uint32_t committed_mask;
    uint32_t baseline[4];
    int baseline_ready;
    int prefix_wait_logged;
    uint32_t baseline_mask;
    uint32_t peer_baseline[8][4];
    uint32_t my_post;
    int rtt_pending;
    uint32_t rtt_sample_ms;
    uint32_t last_post_ms, last_begin_ms, last_seal_ms;
    uint32_t tip_extensions;
    int resim_open;
    uint32_t replay_cursor;
    int tip_displaced;
    uint32_t tip_tick;
    int32_t replay_miss_seat; // -1 none, -2 run_tick failed
    uint32_t replay_miss_tick;
    uint32_t replay_digest[RB_SEAL_ROWS];
    uint64_t replay_mask;
    uint32_t activity_ms;
    const char *clear_msg;
    uint32_t tiphold_start;

    // cooldowns: sim ticks, with the time each was set (they also lapse in time at a hold)
    uint32_t cooldown_tick;
    uint32_t cooldown_ms;
    uint32_t retry_hold;
    uint32_t retry_hold_ms;
    int urgent_open; // an owed correction near the ring's edge opens despite a cooldown
    uint32_t urgent_tried_ms;
    int realign;
    uint32_t realign_tick;
    int await_follower; // a follower refused as behind the load tick: retry once it reaches it
    uint32_t await_load;
    uint32_t lockstep_until;
    uint32_t fork_cap;

    // ledgers
    rb_ledger_entry ledger[RB_LEDGER];
    uint32_t seen_begin[RB_SEEN_BEGINS];
    uint32_t seen_count;
    rb_nack_entry nacks[RB_NACKS];
    uint32_t nack_count;
    uint32_t highest_seq[8];
    rb_deferred_follow deferred;
    rb_closed_episode closed;
    uint32_t closed_answers; // POSTs of a closed episode answered

    // early buffers
    rb_early_post early_post[8];
    uint32_t early_post_mask;
    rb_early_baseline early_base[8];
    uint32_t early_base_mask;
    rb_early_seal early_seal[RB_EARLY_CHUNKS];
    uint32_t early_seal_count;

    // agreement (kept across start)
    uint32_t build_fp, content_fp;
    char modset_text[1024];
    int modset_enabled;
    vnet_rb_modset_check_fn modset_check;
    vnet_rb_modset_adopt_fn modset_adopt;
    uint32_t peer_build[8], peer_content[8];
    uint32_t identity_mask;
    int identity_sent, peer_lacks_ours;
    uint32_t identity_last_ms;
    int identity_wait_started;
    uint32_t identity_wait_ms;
    int modset_decided, modset_agreed, modset_sent;
    int modset_taken; // a guest took the host's set (its checksum below)
    uint32_t modset_taken_sum;
    uint32_t contradictions; // control messages refused: they contradict what a seat agreed
    uint32_t modset_ack_mask;
    int modset_wait_started;
    uint32_t modset_wait_ms;
    uint32_t boot_digest;
    int boot_noted;
    uint32_t peer_boot[8];
    uint32_t peer_boot_mask;
    int boot_wait_started, boot_wait_logged;
    uint32_t boot_wait_ms;
    int boot_decided; // the tick-0 digest was decided

    // quiesce
    int quiesce_stage; // 0 none, 1 draining, 2 drained, 3 timed out
    uint32_t quiesce_req_ms, quiesce_req_sim;
    const char *quiesce_reason;
    uint32_t marker_sent_ms;
    int all_markers_held;
    uint32_t all_markers_ms;
    uint32_t markers_mask, marker_ack_mask;
    uint32_t not_opened;
    // The common stop tick of the drain: every peer proposes the sim tick it stood at when it
    // began draining, and all stop at the highest proposal (ticks 0..stop-1 run everywhere).
    uint32_t drain_stop;    // valid while quiescing: max(own proposal, peers' proposals held)
    uint32_t proposal_mask; // peers whose proposal is held
    uint32_t peer_stop;     // the highest proposal held from a peer
    uint32_t proposal_sent_ms;

    // statistics
    uint32_t episodes;
    uint32_t desyncs;
    uint64_t replay_ticks;
    uint32_t rtt_ms;
    uint32_t rtt_dev_ms; // the round trip's mean deviation (the session's measure only)
    int rtt_valid;       // 1: from POST answers, 2: the session's measure
    uint32_t posts_resent, begins_resent;
    uint32_t opened_initiator, opened_follower;
    uint32_t follows_waited, follows_at_tip;
    uint32_t observer_ignored;
    uint32_t unapplied[5];
    int lost_valid; // a correction was lost; lost_tick is the earliest
    uint32_t lost_tick;
    int fork_valid;
    uint32_t fork_tick;
    const char *fork_part;
    uint32_t fork_local, fork_peer;

    // advisory: chain stall per seat
    int chain_pending[8];
    uint32_t chain_tick[8], chain_since[8];
    int chain_reported_valid[8];
    uint32_t chain_reported[8];

    // verdicts: a fork nothing repaired, a frontier that stopped, a simulation that stopped
    uint32_t fork_limit_ms;     // a settled mismatch older than settle + this ends the match
    uint32_t frontier_limit_ms; // a confirmation frontier unmoved this long (sim running) ends it
    uint32_t stall_limit_ms;    // a simulation unmoved this long ends it
    uint32_t frontier_value[8], frontier_ms[8];
    int fork_seen[8]; // a settled mismatch was seen at fork_seen_tick (since fork_seen_ms)
    uint32_t fork_seen_tick[8], fork_seen_ms[8];
    int frontier_valid[8];
    uint32_t stall_sim, stall_ms;
    int stall_valid;

    // hold
    int hold;
    uint32_t hold_tick;
    int hold_logged;
    // reach hold: the next tick would put a repair still to come out of the snapshots' reach
    int reach_held;
    uint32_t reach_holds; // times it began
    // the sim tick the commit requests last saw, and since when it stands
    uint32_t request_sim, request_sim_ms;
    uint32_t commit_next; // the next tick whose frame commit is still to be decided
    // per seat: one bit per frame commit of the peer's last 16, set when its tick was on the
    // stride (RB_COMMIT_STRIDE), their count, and whether 14 of 16 were (the peer commits
    // sparsely; kept)
    uint16_t peer_commit_bits[8];
    uint8_t peer_commit_n[8];
    uint8_t peer_sparse[8];
    // per seat: two differing digests of this tick were seen at the confirmation frontier
    int pair_seen[8];
    uint32_t pair_seen_tick[8];

    // test injection
    int injected_seat;
    uint32_t remote_rows;
    uint32_t counted_tick[VNET_RB_MAX_SEATS];
    int counted_valid[VNET_RB_MAX_SEATS];
    uint32_t fork_exchanges;

    // publish buffer
    vnet_input_frame publish_rows[VNET_RB_MAX_SEATS];
};

// ---- start and environment (vnet_rb_driver_start.cpp) ----
int rb_seats(const vnet_rb_driver *d);           // n, 1..8
uint32_t rb_local_seat(const vnet_rb_driver *d); // 0..8
int rb_delay(const vnet_rb_driver *d);           // D, 0 when negative, 2 without a pointer
uint32_t rb_peer_mask(const vnet_rb_driver *d);  // the peer set as seat bits
vnet_session *rb_session(const vnet_rb_driver *d);
uint32_t rb_now(const vnet_rb_driver *d);
void rb_log(const vnet_rb_driver *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rb_log_raw(const vnet_rb_driver *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text of key under the driver's names (its prefix, then "VNET_RB_"; see
// vnet_rb_driver_start.cpp), kept until the next call, or null; with flag, name_out
// (RB_NAME_BYTES) receives the name read last.
const char *rb_env_str(const vnet_rb_driver *d, const char *key, char *name_out, int flag);
// The whole decimal number of key in [min, max], else fallback.
int rb_env_int(const vnet_rb_driver *d, const char *key, int fallback, int min, int max);
bool rb_lockstep_no_invent(const vnet_rb_driver *d);
// P derived from a delay: D + 4 kept in 6..16.
int rb_prediction_for_delay(int delay);
// After the delay moved: a derived P follows it (logged); a fixed one stays, said once per change.
void rb_prediction_follow(vnet_rb_driver *d);
const char *rb_stage_name(int stage);

bool rb_owed(const vnet_rb_driver *d, uint32_t tick);
bool rb_any_owed(const vnet_rb_driver *d); // an owed correction among the last 128 ticks
// No remote row of tick is a prediction (absent rows count as real).
bool rb_tick_rows_real(const vnet_rb_driver *d, uint32_t tick);
// A correction of tick was lost: no episode can replay it any more.
void rb_note_lost(vnet_rb_driver *d, uint32_t tick);
bool rb_hold_reached(const vnet_rb_driver *d);
// The initiator cooldown and the retry hold count sim ticks. The sim stands still at a reached
// hold, so there they also lapse once the time those ticks take at 60 a second has passed.
void rb_set_cooldown(vnet_rb_driver *d, uint32_t tick);
void rb_set_retry_hold(vnet_rb_driver *d, uint32_t tick);
bool rb_cooling(const vnet_rb_driver *d);
bool rb_retry_held(const vnet_rb_driver *d);
// Draining forbids opening work only once this peer has promised it (its QUIESCE marker went
// out) or no peer can be reached: until then owed corrections may still be opened.
bool rb_quiesce_forbids_open(const vnet_rb_driver *d);
uint32_t rb_history_from(const vnet_rb_driver *d); // max(sim - 128, 0)
// A live row of tick decoded from a sample.
void rb_decode(vnet_rb_driver *d, int seat, uint32_t tick, const vnet_input_row *sample, vnet_input_frame *row);
void rb_sanitize(vnet_rb_driver *d, int seat, vnet_input_frame *row);
bool rb_vt_get_input_row(void *c, int seat, uint32_t tick, vnet_input_frame *out);
int rb_advance_sim(void *c, uint32_t tick);

// ---- episodes (vnet_rb_driver_episode.cpp) ----
int rb_begin_episode(vnet_rb_driver *d, uint32_t mismatch, int seat, int initiator, uint32_t load, uint32_t target,
                     uint32_t epoch, uint8_t flags);
int rb_tip_extend(vnet_rb_driver *d, uint32_t tick, int seat, int local);
void rb_episode_abort(vnet_rb_driver *d, int cls, const char *reason);
// When a load replaced the live state, closes an open re-simulation and reloads the tip.
void rb_restore_tip(vnet_rb_driver *d);
void rb_episode_clear(vnet_rb_driver *d);
int rb_snap_floor(vnet_rb_driver *d, uint32_t tick, uint32_t *out_load);
int rb_unsettled_before(vnet_rb_driver *d, uint32_t limit, uint32_t *out_tick, int *out_seat);
void rb_send_local_seal_rows(vnet_rb_driver *d);
void rb_begin_resend(vnet_rb_driver *d, int force);
void rb_seal_rows_resend(vnet_rb_driver *d, int force);
void rb_baseline_try_compare(vnet_rb_driver *d);
int rb_replay_step(vnet_rb_driver *d);
void rb_replay_note_digest(vnet_rb_driver *d, uint32_t tick);
void rb_replay_finish(vnet_rb_driver *d);
void rb_enter_verify(vnet_rb_driver *d);
void rb_stage_work(vnet_rb_driver *d);           // poll step 11
void rb_deferred_follow_step(vnet_rb_driver *d); // poll step 6
void rb_send_nack(vnet_rb_driver *d, uint32_t epoch, uint32_t a, uint32_t b, uint32_t frontier, int seat, uint8_t flags,
                  bool ledger);
uint32_t rb_frontier(const vnet_rb_driver *d);
bool rb_epoch_relevant(const vnet_rb_driver *d, uint32_t epoch);
// Every peer's rows show it past tick (its sim reached it).
bool rb_peers_reached(const vnet_rb_driver *d, uint32_t tick);
void rb_lockstep_for(vnet_rb_driver *d, const char *why);
// Remembers the open episode as closed (committed, or aborted with cls).
void rb_note_closed(vnet_rb_driver *d, int committed, uint32_t cls);
// A peer's POST for an episode this peer already closed: answers it from the record. True
// when the epoch was the closed one (the message is then used up).
bool rb_answer_closed(vnet_rb_driver *d, uint32_t bit, uint32_t epoch, uint32_t target);

// ---- agreement, quiesce and diagnostics (vnet_rb_driver_agree.cpp) ----
bool rb_gate_pre_admit_hold(void *c, uint32_t sim, uint32_t wire, const char **tag);
void rb_send_identity(vnet_rb_driver *d);
void rb_modset_step(vnet_rb_driver *d);
void rb_refuse(vnet_rb_driver *d, const char *reason);
void rb_quiesce_begin(vnet_rb_driver *d, const char *reason);
void rb_quiesce_pump(vnet_rb_driver *d, bool reachable);
// While quiescing: the tick at which admission stands (every peer stops there).
bool rb_drain_stop_reached(const vnet_rb_driver *d);
// The session runs and, with a single peer, that peer has not said BYE.
bool rb_reachable(const vnet_rb_driver *d);
void rb_quiesce_send(vnet_rb_driver *d);
void rb_check_chain_fork(vnet_rb_driver *d);
// Ends the match when the states differ with nothing left to repair them, when the confirmation
// frontier stops while the sim runs on, or when the sim stands still with the peer sending
// nothing new. Called from every admission poll.
void rb_check_verdicts(vnet_rb_driver *d);
// True when a peer's digest of the first unconfirmed tick disagrees with ours and nothing owed
// before it can still change ours.
// True when two differing digests of the seat's next unconfirmed tick (or the tick it is
// compared at) are here, or were seen at the frontier before they left the window.
bool rb_frontier_pair_differs(const vnet_rb_driver *d, int seat);
// How many ticks a frame commit stands for: RB_COMMIT_STRIDE once the session saw the link
// queue what it cannot carry, else 1 (every tick).
uint32_t rb_commit_stride(const vnet_rb_driver *d);
// Sends the frame commit of a replayed tick, unless the stride leaves it out (or, with a stride,
// the frontier of sparse commits has not reached it: it goes in its turn).
void rb_send_commit(vnet_rb_driver *d, uint32_t tick, uint32_t digest);
// A peer's frame commit: noted in its record; 14 of its last 16 on the stride show the peer
// commits sparsely (every tick it would be a quarter of them), and from then on its record
// passes over the ticks between (so does every record once this side's own link is thin).
void rb_note_peer_commit(vnet_rb_driver *d, int seat, uint32_t tick, uint32_t digest);
// behind_out (when given): true when the tick only stands unconfirmed, its two digests not both
// here to differ (a frontier the link left behind), false for a fork.
bool rb_unrepaired_mismatch(const vnet_rb_driver *d, int *seat_out, uint32_t *tick_out, bool *behind_out = nullptr);
// Folds one POST round-trip sample (ms) into the estimate; samples above 1 s are dropped, and
// every sample once the session measures the round trip of the input exchange.
void rb_rtt_sample(vnet_rb_driver *d, uint32_t sample);
// Takes the session's round-trip estimate when it has one (every poll).
void rb_rtt_refresh(vnet_rb_driver *d);
// The time between two sends of an episode message that waits for its answer (vnet_rb_driver_episode.cpp).
uint32_t rb_resend_gap(const vnet_rb_driver *d);
// A peer repeated its POST of the open episode: it still lacks ours, which goes again now when
// this peer has verified (at most once per half resend gap).
void rb_post_answer(vnet_rb_driver *d);
void rb_identity_intake(vnet_rb_driver *d, uint32_t bit, uint32_t build, uint32_t content, uint32_t held);
// A QUIESCE from a peer: a stop proposal (flags bit 0) or its marker; stop is tick C.
void rb_quiesce_intake(vnet_rb_driver *d, uint32_t bit, uint32_t all_held, uint32_t their_sim, uint32_t stop,
                       uint8_t flags);

// ---- intake (vnet_rb_driver_intake.cpp) ----
uint32_t rb_from_bit(const vnet_rb_driver *d, int slot);
void rb_drain_wire(vnet_rb_driver *d);
