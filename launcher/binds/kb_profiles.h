// Keyboard profiles: one player's keyboard keys saved under a name, shared by every game of
// a console. This library owns the profile folder, the name rules, the profile file format,
// listing, saving, loading, renaming, deleting and the question of which saved profile equals
// a player's keys now. Everything console-specific comes in through a VuiKbpAdapter. The name
// "Default" is built in: always listed first, loadable, never saved, renamed or deleted.
//
// Names compare without case (ASCII letters). Writes go through a temporary file that
// replaces the target only when complete; nothing is logged. Launcher UI thread only;
// s_generation and the in-use cache are unguarded process-wide state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct VuiKbpAdapter;

typedef int (*VuiKbpGetFn)(const VuiKbpAdapter *a, const char *context, int player, int key, int slot);
typedef int (*VuiKbpDefFn)(const VuiKbpAdapter *a, int player, int key, int slot);
typedef void (*VuiKbpApplyFn)(const VuiKbpAdapter *a, const char *context, int player, const int *values);
typedef void (*VuiKbpResetFn)(const VuiKbpAdapter *a, const char *context, int player);
typedef int (*VuiKbpFileFn)(const VuiKbpAdapter *a, const char *context, int player, const char *path);
typedef int (*VuiKbpIsDefaultFn)(const VuiKbpAdapter *a, const char *context, int player);

// One console's view of its key store (the library only reads it).
struct VuiKbpAdapter {
  const char *system_key = nullptr;        // "nes", "psx", "snes" ...; required ("snes": mouse keys)
  const char *dir_env = nullptr;           // variable naming the profile folder itself; may be null
  const char *dir_rel = nullptr;           // folder under the configuration base instead of the default
  const int *key_index = nullptr;          // adapter key -> store key; read by the console's functions only
  int players = 0;                         // players offered (the library accepts 0..7 only)
  int keys = 0;                            // keys per player, 1..32
  int slots = 0;                           // 1, or 2 (primary and alternate)
  const char *const *key_names = nullptr;  // `keys` names as written left of "=" in a profile
  VuiKbpGetFn get = nullptr;               // required: the value bound now
  VuiKbpDefFn def = nullptr;               // required: the default value
  VuiKbpApplyFn apply = nullptr;           // required: writes keys x slots values (key-major)
  VuiKbpResetFn reset = nullptr;           // optional
  VuiKbpFileFn save_file = nullptr;        // optional: writes a profile file at path; nonzero ok
  VuiKbpFileFn load_file = nullptr;        // optional: reads a profile file onto the player; nonzero ok
  VuiKbpFileFn matches_file = nullptr;     // optional: nonzero when the file holds the player's keys
  VuiKbpIsDefaultFn is_default = nullptr;  // optional
};

// Results of the profile operations.
enum VuiKbpResult {
  VUI_KBP_OK = 0,
  VUI_KBP_BAD_NAME = 1,  // not a valid profile name
  VUI_KBP_BUILT_IN = 2,  // "Default" is built in
  VUI_KBP_EXISTS = 3,    // a profile of that name already exists
  VUI_KBP_MISSING = 4,   // the profile is no longer in the folder (or its path does not fit)
  VUI_KBP_NO_KEYS = 5,   // the profile file holds no usable keys
  VUI_KBP_IO = 6,        // read or write failure, bad adapter or bad player
};

enum { VUI_KBP_NAME_SIZE = 33, VUI_KBP_MAX_LISTED = 128, VUI_KBP_MAX_KEYS = 32 };

// The console's profile folder into buf: the adapter's dir_env when set and non-empty; else
// VOREL_UI_KEYBOARD_PROFILES_DIR + "/" + system_key; else the configuration base (APPDATA,
// else XDG_CONFIG_HOME, else $HOME/.config) + "/" + dir_rel or
// "vorel-ui/keyboard-profiles/<system_key>". 1, or 0 with buf emptied (no source, no room).
int vui_kbp_dir(const VuiKbpAdapter *adapter, char *buf, int size);
// 0 usable, 1 unusable, 2 "Default" (any case). 1..32 characters of letters, digits, space and
// - _ . ( ) +, no space or dot first or last, no device stem (con, prn, aux, nul, com0-9, lpt0-9).
int vui_kbp_check_name(const char *name);
// "Default" then the listed names (sorted, at most 128) into cap slots of 33 bytes; returns
// the slots written (0 for null out or cap <= 0).
int vui_kbp_list(const char *dir, char (*out)[VUI_KBP_NAME_SIZE], int cap);
int vui_kbp_save_as(const VuiKbpAdapter *adapter, const char *dir, const char *name, const char *context, int player,
                    int overwrite);
int vui_kbp_load(const VuiKbpAdapter *adapter, const char *dir, const char *name, const char *context, int player);
// Any file path, no name rules: 1 loaded, 0 not.
int vui_kbp_load_file(const VuiKbpAdapter *adapter, const char *context, int player, const char *path);
int vui_kbp_rename(const char *dir, const char *old_name, const char *new_name);
int vui_kbp_delete(const char *dir, const char *name);
// Makes every cached in-use answer stale (the profile list calls it when it opens).
void vui_kbp_invalidate(void);
// The profile whose keys equal the player's now ("Default" for the defaults) into out; 1 when
// there is one. Cached by generation, key hash, system key, folder and context.
int vui_kbp_in_use(const VuiKbpAdapter *adapter, const char *dir, const char *context, int player, char *out,
                   int out_size);

// Helpers shared with the adapters and the bridge.
// 1 when the adapter has what the library needs and slots is 1 or 2.
int vui_kbp_adapter_ok(const VuiKbpAdapter *adapter);
// FNV-1a of the four little-endian bytes of every get value, key-major, slot-minor.
uint32_t vui_kbp_keys_hash(const VuiKbpAdapter *adapter, const char *context, int player);
// The generic profile text of one player (header and [player1]).
std::string vui_kbp_profile_text(const VuiKbpAdapter *adapter, const int *values);
// The generic reader over memory: 1 with keys x slots values for player, 0 when no usable
// section or no counted key.
int vui_kbp_read_text(const VuiKbpAdapter *adapter, const char *text, size_t size, int player, int *values);
// A key name -> value (SDL names, the aliases, "mouseN" on "snes").
int vui_kbp_scancode_of(const VuiKbpAdapter *adapter, const char *text);
// The process-wide generation (1 at start).
int vui_kbp_generation(void);
