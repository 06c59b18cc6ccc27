#include "launcher/binds/launcher_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <SDL2/SDL_keyboard.h>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"

namespace {

const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
const int k3doKbIndex[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Which store a console's bindings live in.
enum BindsStore {
  STORE_ABSENT = 0,  // the console's own store is not part of this program: nothing loaded
  STORE_NES = 1,     // keybinds.ini of the NES profile
  STORE_GENERIC = 2, // the generic keybinds store through an index table
};

struct BindsConsole {
  const char *key;           // system key; null: every other key and no profile
  int store;                 // BindsStore
  int key_rows;              // buttons with a key label per player
  int players;               // players whose rows are filled (1..8)
  int set_players;           // players a key may be bound for
  const int *generic_index = nullptr;  // generic store's button per row (STORE_GENERIC)
};

// One row per console; the last row serves every other key.
const BindsConsole kConsoles[] = {
    {.key = "nes", .store = STORE_NES, .key_rows = 8, .players = 8, .set_players = 8},
    {.key = "psx", .store = STORE_ABSENT, .key_rows = 24, .players = 8, .set_players = 8},
    {.key = "ps2", .store = STORE_ABSENT, .key_rows = 24, .players = 8, .set_players = 8},
    {.key = "n64", .store = STORE_ABSENT, .key_rows = 18, .players = 8, .set_players = 8},
    {.key = "genesis", .store = STORE_ABSENT, .key_rows = 12, .players = 8, .set_players = 6},
    {.key = "gb", .store = STORE_ABSENT, .key_rows = 8, .players = 1, .set_players = 1},
    {.key = "gbc", .store = STORE_ABSENT, .key_rows = 8, .players = 1, .set_players = 1},
    {.key = "3do", .store = STORE_GENERIC, .key_rows = 11, .players = 8, .set_players = 8,
     .generic_index = k3doKbIndex},
    {.key = "gba", .store = STORE_GENERIC, .key_rows = 10, .players = 8, .set_players = 8,
     .generic_index = kGbaKbIndex},
    {.key = nullptr, .store = STORE_GENERIC, .key_rows = 12, .players = 8, .set_players = 8,
     .generic_index = kKbIndexSnes},
};

const int32_t kAssistDefault[4] = {65, 64, 43, 66};

std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

const char *system_key(const LauncherModel *model) {
  return model && model->system_profile && model->system_profile->key
             ? model->system_profile->key
             : nullptr;
}

bool key_is(const LauncherModel *model, const char *key) {
  const char *k = system_key(model);
  return k && strcmp(k, key) == 0;
}

bool is_psx(const LauncherModel *model) { return key_is(model, "psx") || key_is(model, "ps2"); }

const BindsConsole &console_of(const LauncherModel *model) {
  const char *k = system_key(model);
  size_t last = sizeof kConsoles / sizeof kConsoles[0] - 1;
  for (size_t i = 0; k && i < last; ++i)
    if (strcmp(kConsoles[i].key, k) == 0) return kConsoles[i];
  return kConsoles[last];
}

bool nes_store_live(const LauncherModel *model) {
  return key_is(model, "nes") && !model->host_owns_bindings;
}

const char *keybinds_path() {
  return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str();
}

const char *config_path() {
  return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str();
}

// Fills one player's row (player 0..7) from the console's store.
void reload_player_display(LauncherModel *model, int player) {
  const BindsConsole &c = console_of(model);
  if (player >= c.players) return;
  char (*row)[LAUNCHER_LABEL_SIZE] = model->key_labels[player];
  switch (c.store) {
    case STORE_NES:
      if (model->host_owns_bindings) return;
      for (int b = 0; b < NES_KB_BUTTONS; ++b)
        binds_code_label(player < NES_KB_PLAYERS ? vui_nes_binds_get(keybinds_path(), player, b)
                                                 : 0,
                         row[b]);
      return;
    case STORE_GENERIC:
      for (int i = 0; i < c.key_rows; ++i)
        binds_code_label(vorelui_keybinds_get_button(player + 1, c.generic_index[i]), row[i]);
      return;
    default:
      for (int i = 0; i < c.key_rows; ++i) binds_code_label(0, row[i]);
      return;
  }
}

bool saturn_without_tabs(const LauncherModel *model) {
  const char *k = system_key(model);
  return k && (launcher_text_equal_nocase(k, "saturn") ||
               launcher_text_equal_nocase(k, "sega saturn")) &&
         (model->host_owns_bindings || model->fixed_controllers);
}

}  // namespace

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
  binds_code_label(vui_nes_camera_bind_get(keybinds_path(), action),
                   model->camera_labels[action]);
}

void launcher_binds_reset_camera(LauncherModel *model) {
  if (!model || !nes_store_live(model)) return;
  vui_nes_camera_bind_reset(keybinds_path());
  launcher_binds_refresh_camera(model);
}

void launcher_binds_set_zapper(int mouse, int crosshair) {
  vui_nes_zapper_set(keybinds_path(), mouse, crosshair);
}

void launcher_binds_load(LauncherModel *model, const char *config_path_arg,
                         const char *bindings_path) {
  if (!model) return;
  g_launcher_config_path = config_path_arg ? config_path_arg : "";
  g_launcher_keybinds_path = bindings_path ? bindings_path : "";
  LauncherModelStoreHooks hooks = {.set_zapper = launcher_binds_set_zapper};
  launcher_model_set_store_hooks(&hooks);
  if (saturn_without_tabs(model)) return;

  const BindsConsole &c = console_of(model);
  if (c.store == STORE_NES) {
    if (model->host_owns_bindings) {
      model->zapper_mouse = model->settings.zapper_mouse_setting >= 0;
      model->zapper_crosshair = model->settings.zapper_crosshair_setting >= 0;
    } else {
      vui_nes_binds_init(keybinds_path());
      int mouse = 1, crosshair = 1;
      vui_nes_zapper_get(keybinds_path(), &mouse, &crosshair);
      model->zapper_mouse = static_cast<uint8_t>(mouse != 0);
      model->zapper_crosshair = static_cast<uint8_t>(crosshair != 0);
    }
  } else if (c.store == STORE_GENERIC) {
    vorelui_keybinds_init(g_launcher_keybinds_path.empty() ? nullptr
                                                           : g_launcher_keybinds_path.c_str());
  }
  launcher_binds_refresh(model);
  launcher_binds_refresh_camera(model);

  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
    launcher_text_copy(model->hotkey_labels[h], LAUNCHER_LABEL_SIZE, launcher_hotkey_default(h));
  int assists = 0;
  if (is_psx(model)) {
    assists = model->assist_count < 4 ? model->assist_count : 4;
    for (int i = 0; i < assists; ++i) {
      model->settings.assist_keys[i] = kAssistDefault[i];
      model->assist_defaults[i] = kAssistDefault[i];
    }
  }
  // A host that keeps its own bindings keeps its own hotkeys too: its config is not ours.
  if (model->host_owns_bindings) return;
  std::string text;
  if (!launcher_ini_read_file(config_path(), &text)) return;
  launcher_keymap_apply(text.data(), text.size(), model->hotkey_labels,
                        model->settings.assist_keys, assists);
}

void launcher_binds_refresh(LauncherModel *model) {
  if (!model) return;
  for (int p = 0; p < LAUNCHER_MAX_PLAYERS; ++p) reload_player_display(model, p);
}

void launcher_binds_set_button(LauncherModel *model, int player, int button, int32_t code) {
  if (!model) return;
  const BindsConsole &c = console_of(model);
  if (is_psx(model) || key_is(model, "gb") || key_is(model, "gbc")) {
    launcher_binds_set_button_slot(model, player, button, 0, code);
    return;
  }
  if (player < 1 || player > c.set_players || button < 0 || button >= c.key_rows) return;
  if (c.store == STORE_NES) {
    if (model->host_owns_bindings) return;
    vui_nes_binds_set(keybinds_path(), player - 1, button, code);
    binds_code_label(player <= NES_KB_PLAYERS ? vui_nes_binds_get(keybinds_path(), player - 1,
                                                                  button)
                                              : 0,
                     model->key_labels[player - 1][button]);
  } else if (c.store == STORE_GENERIC) {
    vorelui_keybinds_set_button(player, c.generic_index[button], code);
    vorelui_keybinds_save();
    binds_code_label(vorelui_keybinds_get_button(player, c.generic_index[button]),
                     model->key_labels[player - 1][button]);
  }
}

void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot,
                                    int32_t code) {
  // The PlayStation and Game Boy keyboard stores keep two slots; neither is part of this
  // program, so there is nothing to bind.
  (void)model, (void)player, (void)button, (void)slot, (void)code;
}

void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind,
                              int32_t value) {
  // Only the N64 store takes fields; it is not part of this program.
  (void)model, (void)player, (void)input, (void)slot, (void)kind, (void)value;
}

void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind,
                                   int index, int direction) {
  // Controller profiles live in the PlayStation, N64, SNES, Genesis and GBA stores, none
  // of which is part of this program.
  (void)model, (void)player, (void)button, (void)kind, (void)index, (void)direction;
}

void launcher_binds_set_pad_button_slot(LauncherModel *model, int player, int button,
                                        int slot, int kind, int index, int direction) {
  if (!model || slot < 0 || slot > 1) return;
  if (slot == 0 && !key_is(model, "gba"))
    launcher_binds_set_pad_button(model, player, button, kind, index, direction);
}

void launcher_binds_reset_player(LauncherModel *model, int player) {
  if (!model || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
  const BindsConsole &c = console_of(model);
  if (c.store == STORE_NES) {
    if (model->host_owns_bindings) return;
    vui_nes_binds_reset(keybinds_path(), player - 1);
  } else if (c.store == STORE_GENERIC) {
    vorelui_keybinds_reset_player(player);
    vorelui_keybinds_save();
  } else {
    return;
  }
  reload_player_display(model, player - 1);
}

void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, int32_t key, int mods) {
  if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT || model->host_owns_bindings)
    return;
  char chord[64] = "None";
  if (key != 0) {
    const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
    if (name && *name)
      snprintf(chord, sizeof chord, "%s%s%s%s", (mods & KMOD_CTRL) ? "Ctrl+" : "",
               (mods & KMOD_ALT) ? "Alt+" : "", (mods & KMOD_SHIFT) ? "Shift+" : "", name);
  }
  launcher_ini_kv_write(config_path(), "KeyMap", launcher_hotkey_key(hotkey), chord);
  launcher_text_copy(model->hotkey_labels[hotkey], LAUNCHER_LABEL_SIZE,
                     strcmp(chord, "None") == 0 ? "(unbound)" : chord);
}

void launcher_binds_set_assist_key(LauncherModel *model, int index, int32_t code) {
  if (!model || !is_psx(model) || model->host_owns_bindings || index < 0 || index > 3 ||
      index >= model->assist_count)
    return;
  launcher_ini_kv_write(config_path(), "KeyMap", launcher_assist_key(index), binds_scancode_name(code));
  model->settings.assist_keys[index] = code;
}
