// Shared by the rollback driver's source files: the driver's state record and the helpers the
// files call across. Not for use outside net/vnet_rb_driver_*.
#pragma once

#include "net/vnet_hash_confirm.h"
#include "net/vnet_input_history.h"
#include "net/vnet_rb_driver.h"
#include "net/vnet_rollback.h"

#include <stdint.h>

enum { RB_STAGE_IDLE = 0, RB_STAGE_SEALING = 1, RB_STAGE_REPLAYING = 2, RB_STAGE_VERIFYING = 3, RB_STAGE_TIPHOLD = 4 };
enum { RB_LEDGER = 128, RB_SEAL_ROWS = 64, RB_NAME_BYTES = 96 };

struct rb_ledger_entry {
    uint32_t tick;
    int8_t seat; // -1 empty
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
    int resim_open;

    // cooldowns
    uint32_t lockstep_until;

    // ledgers
    rb_ledger_entry ledger[RB_LEDGER];

    // agreement (kept across start)
    uint32_t build_fp, content_fp;
    char modset_text[1024];
    int modset_enabled;
    vnet_rb_modset_check_fn modset_check;
    vnet_rb_modset_adopt_fn modset_adopt;
    int boot_decided; // the tick-0 digest was agreed

    // quiesce
    int quiesce_stage; // 0 none, 1 draining, 2 drained, 3 timed out

    // statistics
    uint32_t episodes;
    uint32_t desyncs;
    uint64_t replay_ticks;
    uint32_t rtt_ms;
    uint32_t unapplied[5];

    // hold
    int hold;
    uint32_t hold_tick;
    int hold_logged;

    // test injection
    int injected_seat;
    uint32_t remote_rows;
    uint32_t counted_tick[VNET_RB_MAX_SEATS];
    int counted_valid[VNET_RB_MAX_SEATS];

    // publish buffer
    vnet_input_frame publish_rows[VNET_RB_MAX_SEATS];
};

// ---- start and environment (vnet_rb_driver_start.cpp) ----
int rb_seats(const vnet_rb_driver *d);            // n, 1..8
uint32_t rb_local_seat(const vnet_rb_driver *d);  // 0..8
int rb_delay(const vnet_rb_driver *d);            // D, 0 when negative, 2 without a pointer
uint32_t rb_peer_mask(const vnet_rb_driver *d);   // the peer set as seat bits
vnet_session *rb_session(const vnet_rb_driver *d);
uint32_t rb_now(const vnet_rb_driver *d);
void rb_log(const vnet_rb_driver *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rb_log_raw(const vnet_rb_driver *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *rb_env_str(const vnet_rb_driver *d, const char *key, char *name_out, int flag);
int rb_env_int(const vnet_rb_driver *d, const char *key, int fallback, int min, int max);
bool rb_lockstep_no_invent(const vnet_rb_driver *d);
const char *rb_stage_name(int stage);

// ---- intake (vnet_rb_driver_intake.cpp) ----
uint32_t rb_from_bit(const vnet_rb_driver *d, int slot);
void rb_drain_wire(vnet_rb_driver *d);
