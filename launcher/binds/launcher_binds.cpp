/*
 * Connects the launcher's model to the console-specific binding stores through one table,
 * kConsoles, which maps a system key to a store, its row count and its player limits. Loading
 * fixes two file paths, prepares the matching store and fills the model's label rows; later calls
 * write a change to that store and, as a rule, read the labels back from it. The path strings are
 * shared state, so launcher_binds_load has to run before the setters, or they work on the default
 * file names. The public setters count players from 1, while the row helpers and the model's
 * arrays count from 0.
 */
#include "launcher/binds/launcher_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_keyboard.h>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"

namespace {

// Index: row on screen; value: button number in the generic store. Row 0 is stored as button 8 and
// row 4 as button 0. Reordering an entry makes a row show and overwrite another button's key.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Eleven rows: button 3 of the generic store has no row here, so row 6 is button 2 and row 7 is
// button 4.
const int k3doKbIndex[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
// Ten rows: buttons 2 and 3 of the generic store are left out, so row 5 is button 1 and row 6 is
// button 4.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Which store a console's bindings live in.
enum BindsStore {
  STORE_NES = 1,      // keybinds.ini of the NES profile
  STORE_GENERIC = 2,  // the generic keybinds store through an index table
  STORE_PSX = 3,      // the PlayStation keys file and input.ini
  STORE_N64 = 4,      // input.cfg and input.ini
  STORE_GENESIS = 5,  // settings.ini
  STORE_GB = 6,       // runtime_prefs.ini
};

// The length of generic_index has to be at least key_rows, because the row loops index it up to
// key_rows - 1 without a further check.
struct BindsConsole {
  const char *key;                     // system key; null: every other key and no profile
  int store;                           // BindsStore
  int key_rows;                        // buttons with a key label per player
  int players;                         // players whose rows are filled (1..8)
  // May be lower than players: Genesis fills eight rows but takes keys for players 1 to 6.
  int set_players;                     // players a key may be bound for
  const int *generic_index = nullptr;  // generic store's button per row (STORE_GENERIC)
};

// One row per console; the last row serves every other key.
const BindsConsole kConsoles[] = {
    {.key = "nes", .store = STORE_NES, .key_rows = 8, .players = 8, .set_players = 8},
    {.key = "psx", .store = STORE_PSX, .key_rows = 24, .players = 8, .set_players = 8},
    {.key = "ps2", .store = STORE_PSX, .key_rows = 24, .players = 8, .set_players = 8},
    {.key = "n64", .store = STORE_N64, .key_rows = 18, .players = 8, .set_players = 8},
    {.key = "genesis", .store = STORE_GENESIS, .key_rows = 12, .players = 8, .set_players = 6},
    {.key = "gb", .store = STORE_GB, .key_rows = 8, .players = 1, .set_players = 1},
    {.key = "gbc", .store = STORE_GB, .key_rows = 8, .players = 1, .set_players = 1},
    {.key = "3do",
     .store = STORE_GENERIC,
     .key_rows = 11,
     .players = 8,
     .set_players = 8,
     .generic_index = k3doKbIndex},
    {.key = "gba",
     .store = STORE_GENERIC,
     .key_rows = 10,
     .players = 8,
     .set_players = 8,
     .generic_index = kGbaKbIndex},
    {.key = nullptr,
     .store = STORE_GENERIC,
     .key_rows = 12,
     .players = 8,
     .set_players = 8,
     .generic_index = kKbIndexSnes},
};

// Start values of the assist keys. Code that copies from here must stop at four entries, whatever
// the model's assist_count says.
const int32_t kAssistDefault[4] = {65, 64, 43, 66};

// Empty means that load got no path; the getters below then supply a default name. Pointers they
// take from these strings last only until the next load assigns new paths.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

const char *system_key(const LauncherModel *model) { return binds_system_key(model); }
bool key_is(const LauncherModel *model, const char *key) { return binds_key_is(model, key); }

bool is_psx(const LauncherModel *model) { return key_is(model, "psx") || key_is(model, "ps2"); }

// Finds the table row for the model's system key. The loop stops before the last row because that
// row's key is null and must not reach strcmp; a null or unlisted key such as "snes" falls through
// to it. The reference points into the constant table, so it stays valid.
const BindsConsole &console_of(const LauncherModel *model) {
  const char *k = system_key(model);
  size_t last = sizeof kConsoles / sizeof kConsoles[0] - 1;
  for (size_t i = 0; k && i < last; ++i)
    if (strcmp(kConsoles[i].key, k) == 0) return kConsoles[i];
  return kConsoles[last];
}

// key_is is false for a null model, so the host flag is read only from a real one.
bool nes_store_live(const LauncherModel *model) { return key_is(model, "nes") && !model->host_owns_bindings; }

const char *keybinds_path() {
  return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str();
}

const char *config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

// The given bindings path replaces the fallback name for whichever console is active; these four
// differ only in the name used when no path was given.
const char *psx_keys_file() { return binds_bindings_file("keybinds.ini"); }
const char *n64_file() { return binds_bindings_file("input.cfg"); }
const char *genesis_file() { return binds_bindings_file("settings.ini"); }
const char *gb_file() { return binds_bindings_file("runtime_prefs.ini"); }

// p counts from 0 and is not checked here, so callers test the player range first.
bool has_guid(const LauncherModel *model, int p) { return model->settings.source_pad_guid[p][0] != 0; }

// A Genesis controller binding's label: SDL's button name, or SDL's axis name ("axis") with
// its sign; "(unbound)" otherwise.
void genesis_pad_label(int kind, int value, int direction, char out[LAUNCHER_LABEL_SIZE]) {
  const char *name = nullptr;
  if (kind == 1) {
    name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(value));
    // SDL returns null for a button number it does not know, which is shown as unbound.
    launcher_text_copy(out, LAUNCHER_LABEL_SIZE, name && *name ? name : "(unbound)");
  } else if (kind == 2) {
    name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(value));
    // SDL names the left stick's horizontal axis "leftx", so direction -1 gives "leftx-";
    // direction 0 or 1 gives "leftx+".
    snprintf(out, LAUNCHER_LABEL_SIZE, "%s%c", name && *name ? name : "axis", direction < 0 ? '-' : '+');
  } else {
    launcher_text_copy(out, LAUNCHER_LABEL_SIZE, "(unbound)");
  }
}

// Fills one player's row (player 0..7) from the console's store.
void reload_player_display(LauncherModel *model, int player) {
  const BindsConsole &c = console_of(model);
  // The Game Boy entries have one player, so rows 1 to 7 keep what they held.
  if (player >= c.players) return;
  char(*row)[LAUNCHER_LABEL_SIZE] = model->key_labels[player];
  char(*alt)[LAUNCHER_LABEL_SIZE] = model->alt_key_labels[player];
  char(*pads)[LAUNCHER_LABEL_SIZE] = model->pad_labels[player];
  const char *guid = model->settings.source_pad_guid[player];
  switch (c.store) {
    case STORE_NES:
      // The host fills these rows itself, so they must not be overwritten from a file.
      if (model->host_owns_bindings) return;
      // Rows beyond the store's keyboard players get the label of code 0 instead of a read past
      // its range.
      for (int b = 0; b < NES_KB_BUTTONS; ++b)
        binds_code_label(player < NES_KB_PLAYERS ? vui_nes_binds_get(keybinds_path(), player, b) : 0, row[b]);
      return;
    case STORE_PSX:
      // Keys are read by player number, but pad labels by controller GUID, so two players with the
      // same GUID show the same pad bindings.
      for (int i = 0; i < PSX_KB_INPUTS; ++i) {
        binds_code_label(vui_psx_binds_get_slot(psx_keys_file(), player, i, 0), row[i]);
        binds_code_label(vui_psx_binds_get_slot(psx_keys_file(), player, i, 1), alt[i]);
        vui_psx_pad_binds_label(binds_psx_pad_file(), guid, i, pads[i], LAUNCHER_LABEL_SIZE);
      }
      return;
    case STORE_N64:
      // The key lookup takes device 0 and no player, so all eight rows show the same keys. That is
      // why a change to an N64 key refreshes every row.
      for (int i = 0; i < N64_INPUTS; ++i) {
        int kind = 0, value = -1;
        vui_n64_binds_get(n64_file(), 0, i, 0, &kind, &value);
        vui_n64_binds_label(kind, value, row[i], LAUNCHER_LABEL_SIZE);
        vui_n64_pad_binds_source(binds_n64_pad_file(), guid, i, pads[i], LAUNCHER_LABEL_SIZE);
      }
      return;
    case STORE_GENESIS:
      for (int i = 0; i < GEN_INPUTS; ++i) {
        binds_code_label(vui_genesis_binds_get_key(genesis_file(), player, i), row[i]);
        int kind = 0, value = 0, dir = 0;
        // Genesis pad bindings are looked up by player, not by GUID, so they don't depend on which
        // controller the player holds.
        vui_genesis_binds_get_pad(genesis_file(), player, i, &kind, &value, &dir);
        genesis_pad_label(kind, value, dir, pads[i]);
      }
      return;
    case STORE_GB:
      for (int i = 0; i < GB_ACTIONS; ++i) {
        binds_code_label(vui_gb_binds_get_slot(gb_file(), i, 0), row[i]);
        binds_code_label(vui_gb_binds_get_slot(gb_file(), i, 1), alt[i]);
      }
      return;
    default:
      // The generic store counts players from 1, hence player + 1. With the SNES table, row 0 of
      // player 0 reads button 8 of player 1.
      for (int i = 0; i < c.key_rows; ++i)
        binds_code_label(vorelui_keybinds_get_button(player + 1, c.generic_index[i]), row[i]);
      if (key_is(model, "snes")) binds_snes_pad_labels(model, player);
      // GBA pad labels exist for the first player alone. The controller store keeps 20 inputs: 0
      // to 9 are the primary bindings and 10 to 19 the alternates, so row 3 has its alternate at
      // input 13.
      if (key_is(model, "gba") && player == 0) {
        for (int i = 0; i < 10; ++i) {
          vui_pad_binds_label(&kVuiGbaPadSpec, binds_psx_pad_file(), guid, i, pads[i], LAUNCHER_LABEL_SIZE);
          vui_pad_binds_label(&kVuiGbaPadSpec, binds_psx_pad_file(), guid, i + 10, model->alt_pad_labels[0][i],
                              LAUNCHER_LABEL_SIZE);
        }
      }
      return;
  }
}

// True for a Saturn profile, in either spelling and any letter case, whose bindings or controllers
// are fixed by the host. Load then stops before it opens a store or fills labels.
bool saturn_without_tabs(const LauncherModel *model) {
  const char *k = system_key(model);
  return k && (launcher_text_equal_nocase(k, "saturn") || launcher_text_equal_nocase(k, "sega saturn")) &&
         (model->host_owns_bindings || model->fixed_controllers);
}

}  // namespace

// Folds a null model, a null profile and a null key into one null result, so callers need a single
// test.
const char *binds_system_key(const LauncherModel *model) {
  return model && model->system_profile && model->system_profile->key ? model->system_profile->key : nullptr;
}

// False for a null model, which lets callers use this check as their null guard as well.
bool binds_key_is(const LauncherModel *model, const char *key) {
  const char *k = binds_system_key(model);
  return k && strcmp(k, key) == 0;
}

// Returns the path given to load, whatever its file name, or the caller's console-specific
// fallback.
const char *binds_bindings_file(const char *fallback) {
  return g_launcher_keybinds_path.empty() ? fallback : g_launcher_keybinds_path.c_str();
}

const char *binds_config_file(void) { return config_path(); }

// Builds the controller store's path next to the bindings file, afresh on each call, so it follows
// a new load. The result is a static buffer that the next call rewrites. The GBA pad bindings use
// this path too.
const char *binds_psx_pad_file(void) {
  static char path[1100];
  vui_pad_binds_sibling_path(binds_bindings_file("keybinds.ini"), "input.ini", path, sizeof path);
  return path;
}

// Has its own static buffer, so a result from binds_psx_pad_file stays intact.
const char *binds_n64_pad_file(void) {
  static char path[1100];
  vui_n64_pad_binds_path(binds_bindings_file("input.cfg"), path, sizeof path);
  return path;
}

// Takes a player from 0. The range is checked here because reload_player_display tests only the
// upper limit before it indexes the model's arrays.
void binds_reload_player(LauncherModel *model, int player) {
  if (model && player >= 0 && player < LAUNCHER_MAX_PLAYERS) reload_player_display(model, player);
}

// "Gamepad" is treated as a placeholder, exactly as spelled, and so counts as having no name.
bool binds_usable_pad_name(const char *name) { return name && *name && strcmp(name, "Gamepad") != 0; }

const char *launcher_binds_config_path(void) { return config_path(); }
const char *launcher_binds_keybinds_path(void) { return keybinds_path(); }

void launcher_binds_refresh_camera(LauncherModel *model) {
  if (!model || !nes_store_live(model)) return;
  for (int a = 0; a < LAUNCHER_CAMERA_KEYS; ++a)
    binds_code_label(vui_nes_camera_bind_get(keybinds_path(), a), model->camera_labels[a]);
}

void launcher_binds_set_camera(LauncherModel *model, int action, int32_t code) {
  if (!model || !nes_store_live(model) || action < 0 || action >= LAUNCHER_CAMERA_KEYS) return;
  vui_nes_camera_bind_set(keybinds_path(), action, code);
  // Reads the binding back, so the label shows what the store holds rather than what was asked
  // for.
  binds_code_label(vui_nes_camera_bind_get(keybinds_path(), action), model->camera_labels[action]);
}

void launcher_binds_reset_camera(LauncherModel *model) {
  if (!model || !nes_store_live(model)) return;
  vui_nes_camera_bind_reset(keybinds_path());
  // A reset can change any camera key, so all the labels are read again.
  launcher_binds_refresh_camera(model);
}

// Has no model argument because it is installed as the model's store hook; the target file comes
// from the path strings alone.
void launcher_binds_set_zapper(int mouse, int crosshair) { vui_nes_zapper_set(keybinds_path(), mouse, crosshair); }

void launcher_binds_load(LauncherModel *model, const char *config_path_arg, const char *bindings_path) {
  if (!model) return;
  // The paths come first, since the store calls below derive their file names from them. A null
  // path becomes an empty string, which selects the default.
  g_launcher_config_path = config_path_arg ? config_path_arg : "";
  g_launcher_keybinds_path = bindings_path ? bindings_path : "";
  LauncherModelStoreHooks hooks = {.set_zapper = launcher_binds_set_zapper};
  launcher_model_set_store_hooks(&hooks);
  // Paths and hooks are already in place at this point; the store, the rows and the hotkey labels
  // are left alone.
  if (saturn_without_tabs(model)) return;

  const BindsConsole &c = console_of(model);
  if (c.store == STORE_NES) {
    if (model->host_owns_bindings) {
      model->zapper_mouse = model->settings.zapper_mouse_setting >= 0;
      model->zapper_crosshair = model->settings.zapper_crosshair_setting >= 0;
    } else {
      vui_nes_binds_init(keybinds_path());
      // Both switches start as on, and any nonzero value from the store becomes 1 in the model.
      int mouse = 1, crosshair = 1;
      vui_nes_zapper_get(keybinds_path(), &mouse, &crosshair);
      model->zapper_mouse = static_cast<uint8_t>(mouse != 0);
      model->zapper_crosshair = static_cast<uint8_t>(crosshair != 0);
    }
  } else if (c.store == STORE_PSX) {
    vui_psx_binds_init(psx_keys_file());
    vui_psx_pad_binds_init(binds_psx_pad_file());
    // Runs after the controller store is prepared, because stored names are looked up there.
    launcher_binds_hydrate_psx_pad_names(model);
  } else if (c.store == STORE_N64) {
    vui_n64_binds_init(n64_file());
    vui_n64_pad_binds_init(binds_n64_pad_file());
  } else if (c.store == STORE_GENESIS) {
    vui_genesis_binds_init(genesis_file());
  } else if (c.store == STORE_GB) {
    vui_gb_binds_init(gb_file());
  } else if (c.store == STORE_GENERIC) {
    // Passes null when no path was given, instead of the "keybinds.ini" that keybinds_path() would
    // supply.
    vorelui_keybinds_init(g_launcher_keybinds_path.empty() ? nullptr : g_launcher_keybinds_path.c_str());
  }
  // Rows can be filled only now that the store for this console has been prepared.
  launcher_binds_refresh(model);
  launcher_binds_refresh_camera(model);

  // Defaults go in first because the "KeyMap" reader changes only keys it finds in the text; the
  // others keep these labels.
  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
    launcher_text_copy(model->hotkey_labels[h], LAUNCHER_LABEL_SIZE, launcher_hotkey_default(h));
  int assists = 0;
  if (is_psx(model)) {
    // Capped at the size of kAssistDefault: an assist_count of 6 gives 4, and 2 stays 2. On other
    // consoles assists remains 0, so the reader below touches no assist key.
    assists = model->assist_count < 4 ? model->assist_count : 4;
    for (int i = 0; i < assists; ++i) {
      model->settings.assist_keys[i] = kAssistDefault[i];
      model->assist_defaults[i] = kAssistDefault[i];
    }
  }
  // A host that keeps its own bindings keeps its own hotkeys too: its config is not ours.
  if (model->host_owns_bindings) return;
  std::string text;
  // A config file that can't be read is not an error; the default hotkeys and assist keys stand.
  if (!launcher_ini_read_file(config_path(), &text)) return;
  launcher_keymap_apply(text.data(), text.size(), model->hotkey_labels, model->settings.assist_keys, assists);
}

// Calls the row filler for all players, and the console's own player limit decides which rows
// change.
void launcher_binds_refresh(LauncherModel *model) {
  if (!model) return;
  for (int p = 0; p < LAUNCHER_MAX_PLAYERS; ++p) reload_player_display(model, p);
}

void launcher_binds_set_button(LauncherModel *model, int player, int button, int32_t code) {
  if (!model) return;
  const BindsConsole &c = console_of(model);
  // These stores keep two keys per button, so a plain set means slot 0. The slot function does its
  // own range checks.
  if (c.store == STORE_PSX || c.store == STORE_GB) {
    launcher_binds_set_button_slot(model, player, button, 0, code);
    return;
  }
  // Also protects the label pointer taken next. Player 7 on Genesis is refused here although that
  // row is displayed.
  if (player < 1 || player > c.set_players || button < 0 || button >= c.key_rows) return;
  char *label = model->key_labels[player - 1][button];
  switch (c.store) {
    case STORE_NES:
      if (model->host_owns_bindings) return;
      vui_nes_binds_set(keybinds_path(), player - 1, button, code);
      // Follows the same rule as the row filler: a player past the store's range shows the label
      // of code 0.
      binds_code_label(player <= NES_KB_PLAYERS ? vui_nes_binds_get(keybinds_path(), player - 1, button) : 0, label);
      return;
    case STORE_N64:
      // The arguments after the file are device 0, the input, slot 0 and kind 1, a key. No player
      // is passed, so the binding is common to all players and every row has to be refreshed.
      vui_n64_binds_set(n64_file(), 0, button, 0, 1, code);
      launcher_binds_refresh(model);
      return;
    case STORE_GENESIS:
      vui_genesis_binds_set_key(genesis_file(), player - 1, button, code);
      binds_code_label(vui_genesis_binds_get_key(genesis_file(), player - 1, button), label);
      return;
    case STORE_GENERIC:
      vorelui_keybinds_set_button(player, c.generic_index[button], code);
      // The generic store's set call names no file; this separate call saves the change.
      vorelui_keybinds_save();
      binds_code_label(vorelui_keybinds_get_button(player, c.generic_index[button]), label);
      return;
    default:
      return;
  }
}

// Handles the two stores with an alternate key and ignores the rest. It never calls back into
// launcher_binds_set_button, so the forwarding there can't loop.
void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int32_t code) {
  if (!model || slot < 0 || slot > 1) return;
  const BindsConsole &c = console_of(model);
  if (c.store == STORE_PSX) {
    if (player < 1 || player > LAUNCHER_MAX_PLAYERS || button < 0 || button >= PSX_KB_INPUTS) return;
    vui_psx_binds_set_slot(psx_keys_file(), player - 1, button, slot, code);
    // Refills the whole row, so both the primary and the alternate labels match the store.
    reload_player_display(model, player - 1);
  } else if (c.store == STORE_GB) {
    if (player != 1 || button < 0 || button >= GB_ACTIONS) return;
    vui_gb_binds_set_slot(gb_file(), button, slot, code);
    reload_player_display(model, 0);
  }
}

void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int32_t value) {
  // key_is also rejects a null model, so the settings can be read below.
  if (!key_is(model, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS || input < 0 || input >= N64_INPUTS) return;
  int device = 0;
  // A key (kind 1) belongs to device 0 even while the player uses a gamepad. Other kinds go to
  // device 1 for a gamepad player: kind 2 is then stored under device 1, but under device 0 for a
  // keyboard player.
  if (kind != 1 && model->settings.source_kind[player - 1] == LAUNCHER_SRC_GAMEPAD) device = 1;
  vui_n64_binds_set(n64_file(), device, input, slot, kind, value);
  launcher_binds_refresh(model);
}

// Works together with the slot variant: GBA calls go there, and slot 0 calls for other consoles
// come back here. The GBA test must stay first in both, or the two would call each other without
// end.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int index, int direction) {
  if (!model) return;
  if (key_is(model, "gba")) {
    launcher_binds_set_pad_button_slot(model, player, button, 0, kind, index, direction);
    return;
  }
  if (player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
  int p = player - 1;
  const char *guid = model->settings.source_pad_guid[p];
  const BindsConsole &c = console_of(model);
  if (c.store == STORE_PSX) {
    // The bindings are stored under the controller's GUID, so without one there is no place to
    // write them.
    if (button < 0 || button >= PSX_KB_INPUTS || !has_guid(model, p)) return;
    vui_psx_pad_binds_set(binds_psx_pad_file(), guid, button, kind, index, direction);
    // Records the controller's name with its GUID beside the binding, so the store knows the
    // controller later.
    vui_psx_pad_binds_remember(binds_psx_pad_file(), guid, model->source_pad_name[p], -1);
    vui_psx_pad_binds_label(binds_psx_pad_file(), guid, button, model->pad_labels[p][button], LAUNCHER_LABEL_SIZE);
  } else if (c.store == STORE_N64) {
    if (button < 0 || button >= N64_INPUTS || !has_guid(model, p)) return;
    vui_n64_pad_binds_set(binds_n64_pad_file(), guid, button, kind, index, direction);
    vui_n64_pad_binds_remember(binds_n64_pad_file(), guid, model->source_pad_name[p], -1);
    // The field store numbers its kinds differently: a button becomes 2, a positive axis 3 and a
    // negative axis 4. Axis 1 with direction -1 is written as kind 4, value 1. Anything else stays
    // at kind 0, value -1, which unbinds.
    int field_kind = 0, value = -1;
    if (kind == 1)
      field_kind = 2, value = index;
    else if (kind == 2)
      field_kind = direction < 0 ? 4 : 3, value = index;
    // An N64 pad binding lives in two files: per controller above, and here as device 1, which has
    // no player number. Both must be written, or they disagree.
    vui_n64_binds_set(n64_file(), 1, button, 0, field_kind, value);
    vui_n64_pad_binds_source(binds_n64_pad_file(), guid, button, model->pad_labels[p][button], LAUNCHER_LABEL_SIZE);
  } else if (key_is(model, "snes")) {
    snes_gamepad_set_button(model, p, button, kind, index, direction);
  } else if (c.store == STORE_GENESIS) {
    // No GUID is needed here, because Genesis keeps pad bindings by player number.
    if (player > GEN_PLAYERS || button < 0 || button >= GEN_INPUTS) return;
    vui_genesis_binds_set_pad(genesis_file(), p, button, kind, index, direction);
    int k = 0, v = 0, d = 0;
    // Reads into fresh variables, so the label reflects the stored binding and not the arguments.
    vui_genesis_binds_get_pad(genesis_file(), p, button, &k, &v, &d);
    genesis_pad_label(k, v, d, model->pad_labels[p][button]);
  }
}

void launcher_binds_set_pad_button_slot(LauncherModel *model, int player, int button, int slot, int kind, int index,
                                        int direction) {
  if (!model || slot < 0 || slot > 1) return;
  if (key_is(model, "gba")) {
    if (player != 1 || button < 0 || button >= 10 || !has_guid(model, 0)) return;
    const char *guid = model->settings.source_pad_guid[0];
    // The slot selects the upper or lower ten inputs: button 3 in slot 0 is input 3, in slot 1 it
    // is input 13.
    vui_pad_binds_set(&kVuiGbaPadSpec, binds_psx_pad_file(), guid, button + 10 * slot, kind, index, direction);
    vui_pad_binds_remember(&kVuiGbaPadSpec, binds_psx_pad_file(), guid, model->source_pad_name[0], -1);
    launcher_binds_refresh(model);
    return;
  }
  // Other consoles have one pad binding per button, so a request for slot 1 is dropped.
  if (slot == 0) launcher_binds_set_pad_button(model, player, button, kind, index, direction);
}

// Resets either the keyboard or the controller side on most paths, depending on the store and the
// player's source, then rereads the row. The early returns leave the labels as they are because
// nothing was reset.
void launcher_binds_reset_player(LauncherModel *model, int player) {
  if (!model || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
  const BindsConsole &c = console_of(model);
  int p = player - 1;
  bool gamepad = model->settings.source_kind[p] == LAUNCHER_SRC_GAMEPAD;
  switch (c.store) {
    case STORE_NES:
      if (model->host_owns_bindings) return;
      vui_nes_binds_reset(keybinds_path(), p);
      break;
    case STORE_PSX:
      // A stored GUID is enough to choose the controller side here, whatever the source kind; the
      // keyboard bindings then stay untouched.
      if (has_guid(model, p))
        vui_psx_pad_binds_reset(binds_psx_pad_file(), model->settings.source_pad_guid[p]);
      else
        vui_psx_binds_reset(psx_keys_file(), p);
      break;
    case STORE_N64:
      // Unlike PlayStation, N64 also requires that the player's source is a gamepad; a keyboard
      // player with a remembered GUID resets the keys.
      if (gamepad && has_guid(model, p)) {
        vui_n64_pad_binds_reset(binds_n64_pad_file(), model->settings.source_pad_guid[p]);
        // The controller profile and device 1 are reset together, matching the two writes made
        // when a pad input is bound.
        vui_n64_binds_reset_device(n64_file(), 1);
      } else {
        vui_n64_binds_reset_device(n64_file(), 0);
      }
      // Device bindings are common to all players, so the single row reread at the end would not
      // be enough.
      launcher_binds_refresh(model);
      break;
    case STORE_GENESIS:
      if (player > GEN_PLAYERS) return;
      vui_genesis_binds_reset(genesis_file(), p);
      break;
    case STORE_GB:
      if (player != 1) return;
      vui_gb_binds_reset(gb_file());
      break;
    default:
      // With player 1 on a gamepad, only the pad bindings are reset and the keyboard bindings are
      // kept.
      if (key_is(model, "gba") && player == 1 && gamepad) {
        vui_pad_binds_reset(&kVuiGbaPadSpec, binds_psx_pad_file(), model->settings.source_pad_guid[0]);
        launcher_binds_refresh(model);
        break;
      }
      // The generic store takes the player from 1, while the SNES pad reset below takes it from 0.
      // On SNES both the keys and the pad list are reset.
      vorelui_keybinds_reset_player(player);
      vorelui_keybinds_save();
      if (key_is(model, "snes")) snes_gamepad_reset_player(p);
      break;
  }
  reload_player_display(model, p);
}

void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, int32_t key, int mods) {
  if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT || model->host_owns_bindings) return;
  // Stays "None" when key is 0 or SDL has no name for the key, so an unnamed key unbinds the
  // hotkey.
  char chord[64] = "None";
  if (key != 0) {
    const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
    if (name && *name)
      snprintf(chord, sizeof chord, "%s%s%s%s", (mods & KMOD_CTRL) ? "Ctrl+" : "", (mods & KMOD_ALT) ? "Alt+" : "",
               (mods & KMOD_SHIFT) ? "Shift+" : "", name);
  }
  launcher_ini_kv_write(config_path(), "KeyMap", launcher_hotkey_key(hotkey), chord);
  // The file holds "None" for an unbound hotkey, while the screen shows "(unbound)".
  launcher_text_copy(model->hotkey_labels[hotkey], LAUNCHER_LABEL_SIZE,
                     strcmp(chord, "None") == 0 ? "(unbound)" : chord);
}

void launcher_binds_set_assist_key(LauncherModel *model, int index, int32_t code) {
  // Two upper limits apply: 3 is the last index with a "KeyMap" name, and assist_count may be
  // lower still.
  if (!model || !is_psx(model) || model->host_owns_bindings || index < 0 || index > 3 || index >= model->assist_count)
    return;
  // The file receives the key's name, while the model keeps the numeric code.
  launcher_ini_kv_write(config_path(), "KeyMap", launcher_assist_key(index), binds_scancode_name(code));
  model->settings.assist_keys[index] = code;
}
