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
