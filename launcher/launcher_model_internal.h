// Shared helpers of the launcher model's source files (not part of the outward surface).
#pragma once

#include "launcher/launcher_model.h"

inline int lm_clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int lm_clamp_player(int player) { return lm_clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1); }
// 1 when the model's profile has this key.
int lm_profile_is(const LauncherModel *model, const char *key);

// Normalisations launcher_model_init applies once the profile is chosen.
void lm_normalize_display_at_init(LauncherModel *model);
void lm_normalize_input_at_init(LauncherModel *model);

// Writes both Zapper switches through the installed binding-store hook (no-op without one).
void lm_store_set_zapper(int mouse_on, int crosshair_on);

// ROM identification and the model's steps at init and commit (launcher_model_rom.cpp).
void lm_identify_rom(LauncherModel *model, const uint8_t *data, size_t size);
void lm_rom_requirement(const LauncherModel *model, char buffer[640]);
int lm_appendf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Init step 14: loads the host's ROM, else the first remembered one that opens.
void lm_load_rom_at_init(LauncherModel *model, const char *rom_path);
// Checks every pak port's Transfer Pak files (init).
void lm_inspect_paks_at_init(LauncherModel *model);
// Init step 5's ROM-patch rule: the switch stays on only with a path (and only when
// patching is offered); the prepared-patch texts are always cleared.
void lm_normalize_rom_patch_at_init(LauncherModel *model);
// A new launcher session's id (process-wide counter, from 1); prepare jobs belong to it.
uint64_t lm_next_session_id(void);
// Init step 15's cards: reads both card files and inspects both host cards.
void lm_load_cards_at_init(LauncherModel *model);
// Inspects each host card on its own conditions (the service's inspect callback, the slot
// below its card count, a path set), whatever in_game says: init and restore-defaults.
void lm_inspect_host_cards(LauncherModel *model);
// Init step 16: the launch, job and setup state of a new session (wizard closed at step 1,
// automatic download on, every other flag and text cleared), view 0, action 0, the toolchain
// callbacks forgotten when the description has no toolchain step, the BIOS checked again.
void lm_reset_launch_setup_at_init(LauncherModel *model);
// Init steps 18 and 19: the setup wizard at start and the toolchain step.
void lm_setup_at_init(LauncherModel *model);
// A new launcher session starts: a content import an earlier session queued but never
// started is dropped and its job slot freed (no worker ever ran for it).
void lm_jobs_session_start(void);
// A job settled the pending BIOS change: its flags are cleared and the sidecars written.
void lm_bios_settle_change(LauncherModel *model);
// A job failed: the pending BIOS change returns to the previous path.
void lm_bios_rollback_change(LauncherModel *model);
