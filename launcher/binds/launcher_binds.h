// The bindings bridge: the one place that knows which console keeps its bindings in which
// store and file. It loads the store of the model's system profile, fills the model's
// binding rows (key_labels, alt_key_labels, pad_labels, alt_pad_labels, camera_labels,
// hotkey_labels) and turns every captured key, pad input and reset into a call on the
// right store followed by a refresh of the affected labels. The screens never call a
// store directly.
//
// Players are 1-based here (the stores are called with player - 1). A null model makes
// every operation do nothing; out-of-range players, buttons, slots and inputs are ignored
// without a message. Launcher UI thread only; nothing is locked.
//
// For a host that owns its bindings (the model's host_owns_bindings, the NES host of this
// program) the bridge opens no file: the Zapper switches come from the settings record,
// the binding rows are the model's, and the NES store operations do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherPadInfo;

// Keeps copies of the two paths (config path: the host's config.ini; bindings path: the
// console's bindings file; either may be null or empty), loads the console's store, fills
// every row, the camera labels and the hotkey labels, reads section "KeyMap" of the config
// file and installs the model's store hooks. Once per launcher run, after the model is
// built and before the screens.
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *bindings_path);
// Refills the rows of players 1 to 8 from the stores.
void launcher_binds_refresh(LauncherModel *model);
// Binds the primary key (a scancode, mouse buttons 513..517) of one button.
void launcher_binds_set_button(LauncherModel *model, int player, int button, int32_t code);
// Binds the primary (slot 0) or alternate (slot 1) key (PlayStation and Game Boy stores).
void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int32_t code);
// Writes one N64 binding (input 0..17) and refreshes all rows.
void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int32_t value);
// Binds one controller input: kind 0 none, 1 button, 2 axis; index SDL's number;
// direction -1 or 1 for an axis, 0 for a button.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int index, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel *model, int player, int button, int slot, int kind, int index,
                                        int direction);
// Puts one player's bindings back to the console's defaults and refreshes the row.
void launcher_binds_reset_player(LauncherModel *model, int player);

// NES camera keys and Zapper switches (nothing unless the profile is "nes" and the host
// does not own the bindings).
void launcher_binds_refresh_camera(LauncherModel *model);
void launcher_binds_set_camera(LauncherModel *model, int action, int32_t code);
void launcher_binds_reset_camera(LauncherModel *model);
// Writes both Zapper switches into the bindings file (the model's store hook).
void launcher_binds_set_zapper(int mouse, int crosshair);

// Hotkeys (0..20) under "KeyMap" of the config file: key is an SDL key code (0 unbinds),
// mods SDL's modifier state. Writes "Ctrl+Alt+Shift+<key name>" (prefixes as held) or
// "None", and sets the label.
void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, int32_t key, int mods);
// Assist keys of the PlayStation profiles (index below assist_count, at most 3): writes
// SDL's scancode name (or "None", also for mouse codes) and keeps the code in the model.
void launcher_binds_set_assist_key(LauncherModel *model, int index, int32_t code);

// The config and bindings files the bridge uses now ("config.ini" / "keybinds.ini" when
// load was given none).
const char *launcher_binds_config_path(void);
const char *launcher_binds_keybinds_path(void);

// The "KeyMap" reader over memory: sets labels (21 x 32 bytes) from the section's hotkey
// keys and, for the first assist_count (0..4) assist keys, assist_keys from the values.
// labels and assist_keys keep what they held for keys the text lacks.
void launcher_keymap_apply(const char *text, size_t size, char (*labels)[32], int32_t *assist_keys, int assist_count);
// The hotkey's key under "KeyMap" and its default label; null outside 0..20.
const char *launcher_hotkey_key(int hotkey);
const char *launcher_hotkey_default(int hotkey);
// The assist key's key under "KeyMap" ("Rewind", "SaveStateMenu", "Turbo", "TurboToggle");
// null outside 0..3.
const char *launcher_assist_key(int index);

// ---- PlayStation and N64 controllers (the "input.ini" controller store) ----
// Players are 1..8 unless said otherwise; each operation does nothing on other profiles, for
// other players, or when the player has no controller GUID. A controller without a usable
// name (empty or "Gamepad") is called "Controller <GUID>" (shorter than 8 characters),
// "Controller …" and the GUID's last eight characters, or "Controller" without a GUID.

// Saves the player's controller profile (name, the store's custom-name flag, deadzone) and
// refills all rows ("n64") or the player's row ("psx", "ps2").
void launcher_binds_save_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player);
// With a non-empty name: the store names the controller (user-named) and so does the player.
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name);
// The store forgets the controller; every player on Gamepad with its GUID returns to
// Keyboard; all rows are refilled.
void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player);
// player 0..7 (clamped): the stored name (when usable) and deadzone go to the player; the
// row is refilled.
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player);
// Writes the PlayStation keys file and refills the player's row.
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player);
// Names PlayStation players on Gamepad whose name is empty or "Gamepad" (stored name, else
// the fallback name).
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model);
// "psx" only; the main loop calls it every frame with the connected controllers: players on
// Gamepad without a GUID take a free connected controller (or, with none connected, the first
// remembered one no other player holds); players with a GUID take its instance and name.
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count);
// "psx" only; before the main loop returns for a launch: players on Gamepad without a GUID
// take a connected controller, every Gamepad player's name is settled and its profile saved.
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count);
// The PlayStation store's remembered controllers (any profile).
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char *guid, size_t guid_size, char *name, size_t name_size);
int launcher_binds_psx_name_is_custom(const char *guid);
// The fallback name of a controller (64 bytes).
void launcher_binds_pad_fallback_name(const char *guid, char out[64]);

// ---- SNES controller lists and profiles (section "GamepadMap" and "Controller.<guid>" of
// the config file). Only on "snes" and for a player with a controller GUID. ----
// A player's twelve tokens (48 bytes each) in config order; defaults where the file is silent.
void snes_gamepad_read_config_order(int player, char tokens[12][48]);
void snes_gamepad_write_config_order(int player, const char tokens[12][48]);
void snes_gamepad_reset_player(int player);
// Binds SNES row 0..11 (screen order) of player 0..7: kind 0 unbinds, 1 button, 2 axis
// (positive only); sets the row's pad label.
void snes_gamepad_set_button(LauncherModel *model, int player, int row, int kind, int index, int direction);
// One value of the controller's profile; 1 only when it is not empty.
int snes_profile_get(const char *guid, const char *key, char *out, size_t size);
int launcher_binds_snes_profile_exists(LauncherModel *model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player);
// Called every frame with the connected controllers: SNES players keep their remembered
// controllers, take free ones, and take their profiles' names.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count);
// The label of a token ("Lb" shows "L1", "DpadUp" "D-Pad Up", empty "(unbound)"); 32 bytes.
void snes_gamepad_label(const char *token, char out[32]);

// ---- Keyboard profiles (the keyboard-profile library through the console's adapter) ----
// None of these does anything for a host that owns its bindings, or a console without an
// adapter; players are 1-based; results are VuiKbpResult values (6 when unsupported).
struct VuiKbpAdapter;
// The adapter of the model's console and its context (the bindings file); null when none.
const VuiKbpAdapter *launcher_binds_kb_adapter(const LauncherModel *model, const char **context);
int launcher_binds_kb_profiles_supported(const LauncherModel *model, int player);
// The profile folder (static buffer, valid until the next call); empty without adapter.
const char *launcher_binds_kb_profiles_dir(const LauncherModel *model);
int launcher_binds_kb_profile_list(const LauncherModel *model, char (*names)[33], int capacity);
int launcher_binds_kb_profile_in_use(const LauncherModel *model, int player, char *out, int out_size);
// FNV-1a of the player's key values (0 when unsupported); changes whenever the keys do.
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel *model, int player);
int launcher_binds_kb_profile_save_as(LauncherModel *model, int player, const char *name, int overwrite);
// Loads onto the player and refills the rows of players 1 to 8.
int launcher_binds_kb_profile_load(LauncherModel *model, int player, const char *name);
int launcher_binds_kb_profile_rename(LauncherModel *model, const char *old_name, const char *new_name);
int launcher_binds_kb_profile_delete(LauncherModel *model, const char *name);
// A keyboard-profile file the user picked, onto the player: 1 loaded (rows refilled), 0 not.
int launcher_binds_load_keyboard_file(LauncherModel *model, int player, const char *path);
