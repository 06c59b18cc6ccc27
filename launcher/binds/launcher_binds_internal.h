// Shared by the bindings bridge's files (launcher/binds only).
#pragma once

#include <stdint.h>

struct LauncherModel;

// The model's system key, or null.
const char *binds_system_key(const LauncherModel *model);
// 1 when the model's system key is exactly key.
bool binds_key_is(const LauncherModel *model, const char *key);
// The bindings file, else fallback (when load was given none).
const char *binds_bindings_file(const char *fallback);
// The config file, else "config.ini".
const char *binds_config_file(void);
// The PlayStation controller store ("input.ini" beside the bindings file, else beside
// "keybinds.ini") and the N64 one (beside the bindings file, else beside "input.cfg").
const char *binds_psx_pad_file(void);
const char *binds_n64_pad_file(void);
// Refills one player's row (0-based).
void binds_reload_player(LauncherModel *model, int player);
// The SNES pad labels of one player (0-based) from the config file.
void binds_snes_pad_labels(LauncherModel *model, int player);
// A name a controller may be shown by (not empty, not "Gamepad").
bool binds_usable_pad_name(const char *name);
