// The game's rollback glue: starts the rollback driver (net/rollback/vnet_rb_driver.h) with the game's
// configuration and host callbacks, keeps the match's snapshot ring of rollback state images,
// turns published rows into the game's input values, grades re-simulated ticks and reports
// statistics. The driver object lives for the process; the ring from start to shutdown.
// Main thread only.
#pragma once

#include <cstdint>

struct vnet_session;

struct nes_netplay_rb_binding {
    vnet_session **session; // the match's session pointer
    uint32_t *slot;
    int32_t *seats;
    int32_t *delay;
    int32_t *prediction;
    uint32_t occupied;
    int32_t force_turn;
    void (*publish)(uint32_t tick, const uint16_t *values, int count, int replay);
    void (*resim)(int begin);
    void (*refused)(const char *reason);
};

void nes_netplay_rb_bind(const nes_netplay_rb_binding *binding);
// 1 started, 0 refused (logged). Routes the scheduler's lines first
// (nes_netplay_rb_route_sched_log).
int nes_netplay_rb_start();
// The rollback scheduler's lines (its settings at the start, its statistics about once a second)
// go to the diagnostics log, and to standard error only when RBE_RB_LOG (else PSX_RB_LOG) is "1".
void nes_netplay_rb_route_sched_log();
void nes_netplay_rb_shutdown();
int nes_netplay_rb_poll_admit();
void nes_netplay_rb_finish_frame();
void nes_netplay_rb_note_tick_cost(int replay, uint64_t microseconds);
void nes_netplay_rb_set_identity(uint32_t build_fp, uint32_t content_fp);
typedef int (*nes_netplay_rb_check_fn)(const char *host_text, char *reason, int reason_size);
typedef int (*nes_netplay_rb_adopt_fn)(const char *host_text, char *text_out, int text_size);
void nes_netplay_rb_set_modset(const char *text, nes_netplay_rb_check_fn check, nes_netplay_rb_adopt_fn adopt);
void nes_netplay_rb_request_quiesce();
int nes_netplay_rb_draining();
int nes_netplay_rb_quiesced();

uint32_t nes_netplay_rb_sim_tick();
uint32_t nes_netplay_rb_episode_count();
uint32_t nes_netplay_rb_invent_count();
uint64_t nes_netplay_rb_resim_ticks();
uint32_t nes_netplay_rb_desync_count();
int nes_netplay_rb_in_resim();
const char *nes_netplay_rb_refusal();
int nes_netplay_rb_last_fork(uint32_t *tick, const char **name);
int nes_netplay_rb_fork_digests(uint32_t *local, uint32_t *peer);
uint32_t nes_netplay_rb_replays_changed();
void nes_netplay_rb_log_summary();
void nes_netplay_rb_stage_local();

// The snapshot depth and inject bits the next start takes from the environment.
int nes_netplay_rb_snap_depth_from_env();
int nes_netplay_rb_inject_bits_from_env();
