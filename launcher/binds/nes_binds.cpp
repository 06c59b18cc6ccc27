/*
 * Holds the NES keyboard, light gun and camera settings in one process-wide state, backed by an
 * INI file. vui_nes_binds_init fills it with defaults and lays the file over them, creating the
 * file when there is none and adding camera keys it lacks. The setters change the state and then
 * rewrite just the affected keys through launcher_ini_kv_write, so comments and the gamepad
 * sections survive. vui_nes_binds_forget drops the state, and the next call that goes through
 * ensure loads it again.
 */
#include "launcher/binds/nes_binds.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_ini.h"
#include "platform/pl_file.h"

namespace {

// The position is the button number, shared with the default tables. The names must stay lower
// case, because nes_kb_load_ini lowers the key from the file and then compares exactly.
const char *const kNesKbKeyName[NES_KB_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int32_t kNesDefaultsP1[NES_KB_BUTTONS] = {82, 81, 80, 79, 29, 27, 40, 49};
const int32_t kNesDefaultsP2[NES_KB_BUTTONS] = {26, 22, 4, 7, 14, 15, 49, 229};
const char *const kNesCameraKeyName[NES_KB_CAMERA] = {"look_up",        "look_down",     "look_left", "look_right",
                                                      "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                                      "sprite_smaller", "sprite_larger", "reset",     "toggle"};
const int32_t kNesCameraDefaults[NES_KB_CAMERA] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Order of the buttons in the generated file, as indexes into kNesKbKeyName: a, b, select, start,
// up, down, left, right.
const int kRunnerOrder[NES_KB_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};

NesKbState s_nes;
bool s_nes_binds_init = false;

// Player sections use 0 to 3, so the other values must stay clear of that range.
enum { SECTION_NONE = -1, SECTION_ZAPPER = 10, SECTION_CAMERA = 11 };

int find_name(const char *const *names, int count, const char *name) {
  for (int i = 0; i < count; ++i)
    if (strcmp(names[i], name) == 0) return i;
  return -1;
}

void ensure(const char *path) {
  if (!s_nes_binds_init) vui_nes_binds_init(path);
}

// Players count from 0 in the code and from 1 in the file: player 0 is "player1".
void player_section(int player, char out[24]) { snprintf(out, 24, "player%d", player + 1); }

}  // namespace

const char *nes_kb_key_name(int button) {
  return button >= 0 && button < NES_KB_BUTTONS ? kNesKbKeyName[button] : nullptr;
}

const char *nes_kb_camera_name(int action) {
  return action >= 0 && action < NES_KB_CAMERA ? kNesCameraKeyName[action] : nullptr;
}

void nes_kb_defaults(NesKbState *state) {
  // Clearing first leaves players after the second with code 0 everywhere and marks every camera
  // key as not seen.
  memset(state, 0, sizeof *state);
  memcpy(state->binds[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  memcpy(state->binds[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  memcpy(state->camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
  state->zapper_mouse = 1;
  state->zapper_crosshair = 1;
}

// Overwrites just the settings the text names, so the caller fills in the defaults first. For a
// repeated key the last line counts.
void nes_kb_load_ini(const char *text, size_t size, NesKbState *state) {
  if (!text || !state) return;
  size_t pos = 0;
  char piece[256];
  int section = SECTION_NONE;
  while (binds_next_piece(text, size, &pos, piece)) {
    char *line = binds_trim(piece);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *name = line + 1;
      char *close = strchr(name, ']');
      if (close) *close = '\0';
      // Seven characters with a last digit from 1 to 4: "player3" becomes section 2. Section names
      // are compared with case, unlike the keys below them.
      if (strlen(name) == 7 && strncmp(name, "player", 6) == 0 && name[6] >= '1' && name[6] <= '4')
        section = name[6] - '1';
      else if (strcmp(name, "zapper") == 0)
        section = SECTION_ZAPPER;
      else if (strcmp(name, "camera") == 0)
        section = SECTION_CAMERA;
      else
        section = SECTION_NONE;
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq || section == SECTION_NONE) continue;
    *eq = '\0';
    char *key = binds_trim(line);
    binds_lower(key);
    char *value = binds_trim(eq + 1);
    // The upper bound also protects the first index of binds.
    if (section >= 0 && section < NES_KB_PLAYERS) {
      int button = find_name(kNesKbKeyName, NES_KB_BUTTONS, key);
      if (button >= 0) state->binds[section][button] = binds_name_to_code(value, 0);
    } else if (section == SECTION_ZAPPER) {
      // The copy may be cut to 15 characters without changing the outcome, as the longest word
      // tested has four. Any other word, or an empty value, switches the setting off.
      char word[16];
      snprintf(word, sizeof word, "%s", value);
      binds_lower(word);
      uint8_t on = strcmp(word, "true") == 0 || strcmp(word, "1") == 0 || strcmp(word, "yes") == 0;
      if (strcmp(key, "mouse") == 0)
        state->zapper_mouse = on;
      else if (strcmp(key, "crosshair") == 0)
        state->zapper_crosshair = on;
    } else if (section == SECTION_CAMERA) {
      int action = find_name(kNesCameraKeyName, NES_KB_CAMERA, key);
      if (action >= 0) {
        state->camera[action] = binds_name_to_code(value, 0);
        // Tells vui_nes_binds_init that the file already has this key, so that it doesn't write
        // the default over it.
        state->camera_seen[action] = 1;
      }
    }
  }
}

// Builds the text of a new file from nes_kb_defaults, so the file and the state in memory start
// out equal. The caller releases *out_text with free. *out_size leaves out the terminating zero,
// and a failed allocation gives null and size 0.
void nes_kb_default_text(char **out_text, size_t *out_size) {
  NesKbState d;
  nes_kb_defaults(&d);
  std::string t;
  auto line = [&t](const std::string &s) {
    t += s;
    t += '\n';
  };
  line("# NES Controller Keybinds");
  line("# Edit key names to customize. Use SDL key names.");
  line("# Common keys: Z, X, Tab, Return, Up, Down, Left, Right");
  line("# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift");
  line("");
  // Sections are written for the first two players, the ones with default keys. One for a later
  // player is added when a key of that player is first set.
  for (int p = 0; p < 2; ++p) {
    line("[player" + std::to_string(p + 1) + "]");
    for (int b : kRunnerOrder) line(std::string(kNesKbKeyName[b]) + " = " + binds_scancode_name(d.binds[p][b]));
    line("");
  }
  line("[zapper]");
  line("# Mouse as the Zapper light gun (default on for Zapper games):");
  line("# left click = trigger, mouse position = aim.  Set false to disable.");
  line(std::string("mouse = ") + (d.zapper_mouse ? "true" : "false"));
  line("# Show a crosshair at the aim point (and hide the OS cursor).");
  line(std::string("crosshair = ") + (d.zapper_crosshair ? "true" : "false"));
  line("");
  line("[camera]");
  line("# Optional Didar/3D camera keys. Gamepad look defaults to the right stick.");
  for (int a = 0; a < NES_KB_CAMERA; ++a)
    line(std::string(kNesCameraKeyName[a]) + " = " + binds_scancode_name(d.camera[a]));
  line("");
  line("# Gamepad bindings (SDL game-controller button names).");
  line("# Values may list multiple buttons separated by commas, e.g. \"a, b\".");
  line("# Valid names: a b x y back start guide leftshoulder rightshoulder");
  line("#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).");
  line("# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.");
  line("# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).");
  line("");
  // nes_kb_load_ini takes nothing from these sections: "[gamepad1]" sets SECTION_NONE and its
  // lines are skipped.
  for (int pad = 1; pad <= 2; ++pad) {
    line("[gamepad" + std::to_string(pad) + "]");
    for (const char *l : {"a = a,b", "b = x,y", "select = back", "start = start", "up = dpup", "down = dpdown",
                          "left = dpleft", "right = dpright", "deadzone = 16000", "analog = true"})
      line(l);
    line("");
  }
  *out_size = t.size();
  *out_text = static_cast<char *>(malloc(t.size() + 1));
  if (*out_text)
    memcpy(*out_text, t.c_str(), t.size() + 1);
  else
    *out_size = 0;
}

// Sets the loaded flag whatever becomes of the file, so after a failed read the defaults stay in
// use and ensure does not try again.
void vui_nes_binds_init(const char *path) {
  nes_kb_defaults(&s_nes);
  std::string text;
  if (path && *path && launcher_ini_read_file(path, &text)) {
    nes_kb_load_ini(text.data(), text.size(), &s_nes);
    // Completes a file that lacks some camera keys. Each missing key is a separate read and
    // rewrite of the file, and a commented-out line of that key becomes live again.
    for (int a = 0; a < NES_KB_CAMERA; ++a)
      if (!s_nes.camera_seen[a])
        launcher_ini_kv_write(path, "camera", kNesCameraKeyName[a], binds_scancode_name(kNesCameraDefaults[a]));
  } else if (path && *path && errno == ENOENT) {
    // Only a file that does not exist is created: one that failed to open keeps its text.
    char *def = nullptr;
    size_t def_size = 0;
    nes_kb_default_text(&def, &def_size);
    // The text written equals the defaults already in s_nes, so it needs no parsing afterwards.
    if (def) pl_file_replace(path, def, def_size);
    free(def);
  }
  s_nes_binds_init = true;
}

int32_t vui_nes_binds_get(const char *path, int player, int button) {
  if (player < 0 || player >= NES_KB_PLAYERS || button < 0 || button >= NES_KB_BUTTONS) return 0;
  ensure(path);
  return s_nes.binds[player][button];
}

// Loads before it stores the code, since a later load would put the file's older values over it.
// One line of the player's section changes in the file.
void vui_nes_binds_set(const char *path, int player, int button, int32_t code) {
  if (player < 0 || player >= NES_KB_PLAYERS || button < 0 || button >= NES_KB_BUTTONS) return;
  ensure(path);
  s_nes.binds[player][button] = code;
  char section[24];
  player_section(player, section);
  launcher_ini_kv_write(path, section, kNesKbKeyName[button], binds_scancode_name(code));
}

// Players 0 and 1 have tables of their own; for others the answer is 0, the same as
// nes_kb_defaults leaves in the state.
int32_t vui_nes_binds_default(int player, int button) {
  if (button < 0 || button >= NES_KB_BUTTONS) return 0;
  if (player == 0) return kNesDefaultsP1[button];
  if (player == 1) return kNesDefaultsP2[button];
  return 0;
}

void vui_nes_binds_reset(const char *path, int player) {
  if (player < 0 || player >= NES_KB_PLAYERS) return;
  ensure(path);
  char section[24];
  player_section(player, section);
  // Every button is written, even one already at its default, and each write reads and replaces
  // the file once.
  for (int b = 0; b < NES_KB_BUTTONS; ++b) {
    s_nes.binds[player][b] = vui_nes_binds_default(player, b);
    launcher_ini_kv_write(path, section, kNesKbKeyName[b], binds_scancode_name(s_nes.binds[player][b]));
  }
}

void vui_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes.zapper_mouse;
  if (crosshair) *crosshair = s_nes.zapper_crosshair;
}

void vui_nes_zapper_set(const char *path, int mouse, int crosshair) {
  // Any nonzero argument is stored as 1, matching the values nes_kb_load_ini produces.
  s_nes.zapper_mouse = mouse ? 1 : 0;
  s_nes.zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(path, "zapper", "mouse", mouse ? "true" : "false");
  launcher_ini_kv_write(path, "zapper", "crosshair", crosshair ? "true" : "false");
}

int32_t vui_nes_camera_bind_get(const char *path, int action) {
  if (action < 0 || action >= NES_KB_CAMERA) return 0;
  ensure(path);
  return s_nes.camera[action];
}

void vui_nes_camera_bind_set(const char *path, int action, int32_t code) {
  ensure(path);
  if (action < 0 || action >= NES_KB_CAMERA) return;
  s_nes.camera[action] = code;
  launcher_ini_kv_write(path, "camera", kNesCameraKeyName[action], binds_scancode_name(code));
}

void vui_nes_camera_bind_reset(const char *path) {
  ensure(path);
  // Memory and file are reset key by key; player and light gun settings are not touched.
  for (int a = 0; a < NES_KB_CAMERA; ++a) {
    s_nes.camera[a] = kNesCameraDefaults[a];
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[a], binds_scancode_name(kNesCameraDefaults[a]));
  }
}

// Leaves the file alone. Clearing the flag makes the next ensure read it again, with the path
// given to that call.
void vui_nes_binds_forget(void) {
  s_nes_binds_init = false;
  nes_kb_defaults(&s_nes);
}
