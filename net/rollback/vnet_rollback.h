// Rollback core: the books of one misprediction episode. Which phase the episode is in, which
// ticks it covers (mismatch, load, target), the sealed input rows every peer replays alike,
// which seats' rows are authoritative, the tip-hold settings, the tick through which this
// peer's episodes are settled (resolved through), and a small event queue.
//
// The core does no networking, timing or simulation: the rollback driver owns one core per
// match and calls it. Its only call out is the get_input_row hook, asked while sealing.
// Single-threaded (the thread that pumps the match). Every operation accepts a null core and
// returns 0, false or the stated default. All ticks are 32-bit and compared modulo 2^32.
// The core is match state: a snapshot load does not touch it, the driver resets it per episode.
#pragma once

#include "net/rollback/vnet_input_contract.h"
#include "net/link/vnet_input_frame.h"

#include <stdint.h>

// Copied at create and normalised there.
struct vnet_rb_config {
    uint32_t local_seat;          // this peer's seat; equal to seats = observer; above it refused
    uint32_t delay;               // input delay in ticks, kept for the driver
    uint32_t seal_mask_rows;      // seal capacity 1..64; 0 or above 64 gives 64
    uint32_t seats;               // 0 gives 2, above 8 gives 8
    uint32_t tip_runway;          // longest tip hold in ticks, at most 32
    uint32_t tip_seal_slack;      // extra target ticks: 0xFFFFFFFF = none (0); 0 = 2 with a runway, else 0; at most 8
    uint32_t light_tip_max_depth; // 0 gives 16, at most 32
    uint32_t seat_mask;           // seats taking part, bit per seat; 0 = all
    uint32_t bundled_inputs;      // nonzero: one peer's seats travel bundled
};
static_assert(sizeof(vnet_rb_config) == 36, "vnet_rb_config layout");

// Hooks, copied at create. load_state, advance and get_input_row are required; the core itself
// only calls get_input_row (while sealing), the rest are held for the driver.
struct vnet_rb_hooks {
    void *context;                                   // first argument of every hook
    int (*save_state)(void *context, uint32_t tick); // nonzero on success
    int (*load_state)(void *context, uint32_t tick); // nonzero on success
    int (*advance)(void *context, uint32_t tick);    // 1 when the tick ran on sealed rows
    uint32_t (*state_digest)(void *context, uint32_t tick, int partition);
    bool (*hash_confirm_through)(void *context, uint32_t tick); // every peer confirmed through tick
    bool (*get_input_row)(void *context, int seat, uint32_t tick, vnet_input_frame *out); // true when produced
    vnet_input_contract_callbacks replace; // stick-replace callbacks, all optional
};

// Descriptor of an episode (24 bytes).
struct vnet_rb_episode {
    uint32_t epoch; // (episode counter << 3) | (opening seat & 7)
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_seat;   // -1 none
    uint8_t initiator;        // 1 when this peer opened the episode
    uint8_t from_peer_notify; // 1 when opened on a peer's notice
    uint8_t corr_flags;       // bit 0: light tip recommended
    uint8_t reserved;
};
static_assert(sizeof(vnet_rb_episode) == 24, "vnet_rb_episode layout");

// An event of the core's queue (28 bytes). Nothing in this program produces or consumes them;
// the queue is offered to front ends that want episode notices drained once per frame.
struct vnet_rb_event {
    uint32_t code;
    uint32_t epoch;
    uint32_t tick;
    uint32_t arg0;
    uint32_t arg1;
    int32_t seat;
    uint32_t flags;
};
static_assert(sizeof(vnet_rb_event) == 28, "vnet_rb_event layout");

enum vnet_rb_phase {
    VNET_RB_IDLE = 0,
    VNET_RB_SEALING = 1,
    VNET_RB_LOADING = 2,
    VNET_RB_REPLAYING = 3,
    VNET_RB_VERIFYING = 4,
    VNET_RB_TIPHOLD = 5,
    VNET_RB_COMMITTED = 6,
    VNET_RB_CLOSED = 7,
};

enum { VNET_RB_MAX_SEATS = 8, VNET_RB_MAX_SEAL_ROWS = 64, VNET_RB_EVENT_SLOTS = 8 };

struct vnet_rb;

// ---- creation and state ----
// Null when a record is missing, hook load_state, advance or get_input_row is null, the local
// seat exceeds the normalised seat count, or memory runs out. Starts idle. Free with destroy.
vnet_rb *vnet_rb_create(const vnet_rb_config *config, const vnet_rb_hooks *hooks);
void vnet_rb_destroy(vnet_rb *core);
// Ends the episode: idle, descriptor cleared (corrected seat -1), unsealed, masks and event
// queue emptied. Resolved through stays.
void vnet_rb_session_reset(vnet_rb *core);
// Stores the phase; 6 and 7 also raise resolved through to the target tick.
void vnet_rb_set_phase(vnet_rb *core, int phase);

int vnet_rb_get_phase(const vnet_rb *core);
bool vnet_rb_is_active(const vnet_rb *core);       // phase nonzero
bool vnet_rb_is_resimulating(const vnet_rb *core); // phase 2..4
bool vnet_rb_is_tip_holding(const vnet_rb *core);  // phase 5
uint32_t vnet_rb_get_tip_runway(const vnet_rb *core);
uint32_t vnet_rb_get_tip_seal_slack(const vnet_rb *core);
uint32_t vnet_rb_get_light_tip_max_depth(const vnet_rb *core); // 16 for a null core
uint32_t vnet_rb_get_epoch_id(const vnet_rb *core);
uint32_t vnet_rb_get_mismatch_tick(const vnet_rb *core);
uint32_t vnet_rb_get_load_tick(const vnet_rb *core);
uint32_t vnet_rb_get_target_tick(const vnet_rb *core);
bool vnet_rb_is_observer(const vnet_rb *core);       // local seat not below the seat count
int vnet_rb_get_corrected_slot(const vnet_rb *core); // -1 none or null core
bool vnet_rb_is_from_peer_notify(const vnet_rb *core);
uint8_t vnet_rb_get_corr_flags(const vnet_rb *core);
bool vnet_rb_recommend_light_tip(const vnet_rb *core);
bool vnet_rb_inputs_sealed(const vnet_rb *core);
uint32_t vnet_rb_get_seal_span(const vnet_rb *core);
uint32_t vnet_rb_get_seal_base_tick(const vnet_rb *core);
uint32_t vnet_rb_resolved_through(const vnet_rb *core);

// ---- episodes ----
// Copies the descriptor (bit 0 of its correction flags is set when not opened on a peer's
// notice and the episode is a light-tip candidate under the core's depth), unseals and enters
// phase 1.
void vnet_rb_begin_episode(vnet_rb *core, const vnet_rb_episode *episode);
// The later of the two ticks plus the tip seal slack; the slack is left out when it is 0 or
// when the sum would pass 0xFFFFFFFF. A null core returns the later tick.
uint32_t vnet_rb_suggest_target(const vnet_rb *core, uint32_t mismatch_tick, uint32_t tip_tick);
// target at or after load, target - load <= depth (16), and either resolved is 0 and the depth
// is at most 2, or load at or after resolved.
bool vnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
bool vnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t depth);
void vnet_rb_on_post_match(vnet_rb *core);                          // resolved through = target; phase 6
void vnet_rb_on_post_diverge(vnet_rb *core);                        // phase 4
void vnet_rb_commit_promote_sealed(vnet_rb *core);                  // resolved through = target; phase unchanged
bool vnet_rb_enter_tip_hold(vnet_rb *core);                         // phase 4 and sealed only: phase 5
void vnet_rb_set_peer_convergence(vnet_rb *core, uint32_t tick);    // raises resolved through
void vnet_rb_demote_resolved_through(vnet_rb *core, uint32_t tick); // lowers resolved through

// ---- sealing ----
// Unseals, then seals rows from_tick..to_tick (refused when to comes before from or the span
// exceeds the capacity): every seat's row is asked of get_input_row; the local seat's row is
// taken as produced, another seat's only when authoritative (and then its mask bit is set).
// Sets the target to to_tick.
void vnet_rb_seal_inputs(vnet_rb *core, uint32_t from_tick, uint32_t to_tick);
// Refused unsealed or in phase 0, 6, 7. A tick not after the target is accepted unchanged;
// a later one must fit in the seal capacity, and extend seals the new rows. Every accepted
// extend moves phase 4 back to 3.
bool vnet_rb_can_extend_target(const vnet_rb *core, uint32_t tick);
bool vnet_rb_extend_target(vnet_rb *core, uint32_t tick);
// Asks the rows of seat in [from_tick, to_tick] again (local: any produced row; other seats:
// authoritative rows only). Needs sealed, seat 0..7, from not after to.
bool vnet_rb_resign_slot_range(vnet_rb *core, int seat, uint32_t from_tick, uint32_t to_tick);
bool vnet_rb_tick_in_sealed_span(const vnet_rb *core, uint32_t tick);
// Copies the sealed row to out and returns its present flag (0 when unsealed, outside the span,
// seat outside 0..7 or out null).
int vnet_rb_get_sealed_frame(const vnet_rb *core, int seat, uint32_t tick, vnet_input_frame *out);
// Merges one chunk of a peer's sealed rows. Refused when unsealed, rows null, seat above 7, or
// the epoch, the base tick or a lower target do not match; a later target extends first.
// Present rows set their mask bit and are copied (tick = base + row) unless a predicted row
// would replace an authoritative one.
bool vnet_rb_apply_peer_seal_rows(vnet_rb *core, uint32_t epoch, uint32_t base_tick, uint32_t target_tick, int seat,
                                  uint32_t first_row, const vnet_input_frame *rows, uint32_t count);
bool vnet_rb_seat_row_authoritative(const vnet_rb *core, int seat, uint32_t tick);
bool vnet_rb_peer_seal_rows_complete(const vnet_rb *core, int seat);
uint32_t vnet_rb_expected_peer_mask(const vnet_rb *core);
bool vnet_rb_all_peer_seal_rows_complete(const vnet_rb *core);
// Copies min(max_rows, span - first_row) rows of seat (none from first_row >= span) and writes
// the count. Refused when an out pointer is null, unsealed or seat above 7.
bool vnet_rb_export_seal_rows_chunk(const vnet_rb *core, int seat, uint32_t first_row, uint32_t max_rows,
                                    vnet_input_frame *out_rows, uint32_t *out_count);

// ---- stick replacement ----
// Input-contract decision code (0 and 1 roll back); 0 when a pointer is missing. With bundled
// inputs, rows whose buttons or stick bytes differ give 0 at once.
int vnet_rb_decide_stick_replace(const vnet_rb *core, const vnet_contract_row *held_row,
                                 const vnet_contract_row *new_row, bool flag);

// ---- events ----
// Seven events are held; an enqueue into a full queue is dropped silently.
void vnet_rb_enqueue_event(vnet_rb *core, const vnet_rb_event *event);
bool vnet_rb_drain_next_event(vnet_rb *core, vnet_rb_event *out); // oldest first
bool vnet_rb_has_pending_events(const vnet_rb *core);
