#include "launcher/binds/psx_binds.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/launcher_ini.h"
#include "platform/pl_file.h"

namespace {

const char *const kPsxKbKeyName[PSX_KB_INPUTS] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                                  "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                                  "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                                  "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
const int32_t kPsxDefaults[PSX_KB_INPUTS] = {82, 81, 80, 79,  4,  22, 27, 29, 20, 8, 26, 21,
                                             23, 28, 40, 229, 82, 81, 80, 79, 0,  0, 0,  0};

int32_t s_psx_binds[PSX_KB_PLAYERS][PSX_KB_INPUTS];
int32_t s_psx_binds_alt[PSX_KB_PLAYERS][PSX_KB_INPUTS];
int32_t s_host_defaults[PSX_KB_PLAYERS][PSX_KB_INPUTS];
int s_host_players = 0;
bool s_psx_binds_init = false;

bool counted(int input) { return (input >= 4 && input <= 8) || input == 10 || input >= 16; }

bool in_range(int player, int input) {
  return player >= 0 && player < PSX_KB_PLAYERS && input >= 0 && input < PSX_KB_INPUTS;
}

const int32_t *default_row(int player) { return player < s_host_players ? s_host_defaults[player] : kPsxDefaults; }

const char *key_name(int32_t key) {
  static const char *const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (key >= 513 && key <= 517) return kMouseNames[key - 513];
  return binds_scancode_name(key);
}

void write_player_keys(std::string *out, const int32_t *primary, const int32_t *alternate) {
  char line[128];
  for (int i = 0; i < PSX_KB_INPUTS; ++i) {
    if (alternate[i] == 0)
      snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], key_name(primary[i]));
    else
      snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[i], key_name(primary[i]), key_name(alternate[i]));
    *out += line;
  }
}

// Writes the file in the mode the host defaults select: fresh without them, else key by key
// through the INI key writer (one replacement of the file for all keys).
void psx_kb_write_ini(const char *path) {
  if (s_host_players <= 0) {
    binds_write_file(path, psx_kb_fresh_text(s_psx_binds, s_psx_binds_alt));
    return;
  }
  std::string text;
  int state = binds_read_file(path, &text);
  if (state < 0) return;
  for (int p = 0; p < s_host_players; ++p) {
    char section[24];
    snprintf(section, sizeof section, "player%d", p + 1);
    for (int i = 0; i < PSX_KB_INPUTS; ++i) {
      char value[96];
      if (s_psx_binds_alt[p][i] == 0)
        snprintf(value, sizeof value, "%s", key_name(s_psx_binds[p][i]));
      else
        snprintf(value, sizeof value, "%s, %s", key_name(s_psx_binds[p][i]), key_name(s_psx_binds_alt[p][i]));
      std::string next;
      launcher_ini_kv_edit(state > 0 || !text.empty() ? text.data() : nullptr, text.size(), section, kPsxKbKeyName[i],
                           value, &next);
      text.swap(next);
    }
  }
  binds_write_file(path, text);
}

void ensure(const char *path) {
  if (!s_psx_binds_init) vui_psx_binds_init(path);
}

int parse_file(const char *path, int32_t primary[PSX_KB_PLAYERS][PSX_KB_INPUTS],
               int32_t alternate[PSX_KB_PLAYERS][PSX_KB_INPUTS], uint32_t *seen, int *state) {
  std::string text;
  *state = binds_read_file(path, &text);
  *seen = 0;
  if (*state <= 0) return 0;
  return psx_kb_parse_text(text.data(), text.size(), primary, alternate, seen);
}

// The row of a profile file for player: its own section when present, else [player1].
int read_profile_row(const char *profile_path, int player, int32_t *primary, int32_t *alternate) {
  int32_t rows[PSX_KB_PLAYERS][PSX_KB_INPUTS], alts[PSX_KB_PLAYERS][PSX_KB_INPUTS];
  for (int p = 0; p < PSX_KB_PLAYERS; ++p) {
    memcpy(rows[p], default_row(p), sizeof rows[p]);
    memset(alts[p], 0, sizeof alts[p]);
  }
  uint32_t seen = 0;
  int state = 0;
  int count = parse_file(profile_path, rows, alts, &seen, &state);
  int from = (seen >> player) & 1 ? player : ((seen & 1) ? 0 : -1);
  if (from < 0 || count == 0) return 0;
  memcpy(primary, rows[from], sizeof rows[from]);
  memcpy(alternate, alts[from], sizeof alts[from]);
  return 1;
}

// The slot rule in memory: the other slot of the same input loses a key equal to the new one.
void put_slot(int player, int input, int slot, int32_t key) {
  int32_t *mine = slot == 1 ? &s_psx_binds_alt[player][input] : &s_psx_binds[player][input];
  int32_t *other = slot == 1 ? &s_psx_binds[player][input] : &s_psx_binds_alt[player][input];
  if (key != 0 && *other == key) *other = 0;
  *mine = key;
}

// ---- The adapters ----
int psx_get(const VuiKbpAdapter *, const char *path, int player, int key, int slot) {
  return vui_psx_binds_get_slot(path, player, key, slot);
}
int psx_default(const VuiKbpAdapter *, int player, int key, int slot) {
  return vui_psx_binds_default_key(player, key, slot);
}
// Input by input: alternate unbound, then primary, then alternate (the slot rules apply);
// the file is written once at the end.
void psx_apply(const VuiKbpAdapter *, const char *path, int player, const int *values) {
  ensure(path);
  if (player < 0 || player >= PSX_KB_PLAYERS || !values) return;
  for (int i = 0; i < PSX_KB_INPUTS; ++i) {
    put_slot(player, i, 1, 0);
    put_slot(player, i, 0, values[2 * i]);
    put_slot(player, i, 1, values[2 * i + 1]);
  }
  psx_kb_write_ini(path);
}
void psx_reset(const VuiKbpAdapter *, const char *path, int player) { vui_psx_binds_reset(path, player); }
int psx_save_file(const VuiKbpAdapter *, const char *path, int player, const char *file) {
  return vui_psx_binds_save_profile(path, player, file);
}
int psx_load_file(const VuiKbpAdapter *, const char *path, int player, const char *file) {
  return vui_psx_binds_load_profile(path, player, file);
}
int psx_matches_file(const VuiKbpAdapter *, const char *path, int player, const char *file) {
  return vui_psx_binds_matches_profile(path, player, file);
}
int psx_is_default(const VuiKbpAdapter *, const char *path, int player) {
  return vui_psx_binds_is_default(path, player);
}

const VuiKbpAdapter kPsxAdapter = {.system_key = "psx",
                                   .dir_env = "DUNMAR_KEYBOARD_PROFILES_DIR",
                                   .dir_rel = "dunmar/keyboard-profiles",
                                   .key_index = nullptr,
                                   .players = 5,
                                   .keys = PSX_KB_INPUTS,
                                   .slots = 2,
                                   .key_names = kPsxKbKeyName,
                                   .get = psx_get,
                                   .def = psx_default,
                                   .apply = psx_apply,
                                   .reset = psx_reset,
                                   .save_file = psx_save_file,
                                   .load_file = psx_load_file,
                                   .matches_file = psx_matches_file,
                                   .is_default = psx_is_default};
const VuiKbpAdapter kPs2Adapter = {.system_key = "ps2",
                                   .dir_env = nullptr,
                                   .dir_rel = nullptr,
                                   .key_index = nullptr,
                                   .players = 5,
                                   .keys = PSX_KB_INPUTS,
                                   .slots = 2,
                                   .key_names = kPsxKbKeyName,
                                   .get = psx_get,
                                   .def = psx_default,
                                   .apply = psx_apply,
                                   .reset = psx_reset,
                                   .save_file = psx_save_file,
                                   .load_file = psx_load_file,
                                   .matches_file = psx_matches_file,
                                   .is_default = psx_is_default};

}  // namespace

const char *psx_kb_input_name(int input) {
  return input >= 0 && input < PSX_KB_INPUTS ? kPsxKbKeyName[input] : nullptr;
}

int32_t psx_kb_name_to_scancode(const char *name) {
  return binds_name_to_code(name, BINDS_NAMES_MOUSE | BINDS_NAMES_ALT | BINDS_NAMES_CLICKS);
}

int psx_kb_parse_text(const char *text, size_t size, int32_t primary[PSX_KB_PLAYERS][PSX_KB_INPUTS],
                      int32_t alternate[PSX_KB_PLAYERS][PSX_KB_INPUTS], uint32_t *seen) {
  if (!text || !primary || !alternate) return 0;
  size_t pos = 0;
  char piece[256];
  int player = -1, count = 0;
  while (binds_next_piece(text, size, &pos, piece)) {
    char *line = binds_trim(piece);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      player = -1;
      const char *s = line + 1;
      if (strncmp(s, "player", 6) != 0) continue;
      s += 6;
      int n = 0, digits = 0;
      while (*s >= '0' && *s <= '9' && digits < 4) n = n * 10 + (*s++ - '0'), ++digits;
      if (digits == 0 || (*s >= '0' && *s <= '9') || n < 1 || n > PSX_KB_PLAYERS) continue;
      player = n - 1;
      if (seen) *seen |= 1u << player;
      continue;
    }
    char *eq = strchr(line, '=');
    if (player < 0 || !eq) continue;
    *eq = '\0';
    char *key = binds_trim(line);
    binds_lower(key);
    char *value = binds_trim(eq + 1);
    char *comma = strchr(value, ',');
    char *alt = nullptr;
    if (comma) {
      *comma = '\0';
      alt = binds_trim(comma + 1);
      value = binds_trim(value);
    }
    for (int i = 0; i < PSX_KB_INPUTS; ++i) {
      if (strcmp(key, kPsxKbKeyName[i]) != 0) continue;
      primary[player][i] = psx_kb_name_to_scancode(value);
      alternate[player][i] = alt ? psx_kb_name_to_scancode(alt) : 0;
      if (counted(i)) ++count;
      break;
    }
  }
  return count;
}

std::string psx_kb_fresh_text(const int32_t primary[PSX_KB_PLAYERS][PSX_KB_INPUTS],
                              const int32_t alternate[PSX_KB_PLAYERS][PSX_KB_INPUTS]) {
  std::string out =
      "# Dunmar Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Written by vorel-ui's launcher (psx_keybinds-compatible format);\n"
      "# also read/regenerated by the game's own runtime. Edit values and\n"
      "# restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names, or \"None\" to leave an input unbound.\n"
      "\n";
  for (int p = 0; p < PSX_KB_PLAYERS; ++p) {
    char header[24];
    snprintf(header, sizeof header, "[player%d]\n", p + 1);
    out += header;
    write_player_keys(&out, primary[p], alternate[p]);
    out += "\n";
  }
  return out;
}

std::string psx_kb_profile_text(const int32_t primary[PSX_KB_INPUTS], const int32_t alternate[PSX_KB_INPUTS]) {
  std::string out =
      "# dunmar keyboard profile: one player's keys (keyboard -> DualShock).\n"
      "# The file name is the profile's name. Values are SDL key names, which\n"
      "# name a key by its place on the keyboard; \"None\" leaves an input\n"
      "# unbound; a second name after a comma is the alternate key.\n"
      "\n"
      "[player1]\n";
  write_player_keys(&out, primary, alternate);
  return out;
}

void vui_psx_binds_host_defaults(const int32_t (*rows)[PSX_KB_INPUTS], int count) {
  memset(s_host_defaults, 0, sizeof s_host_defaults);
  s_host_players = 0;
  if (rows && count >= 1 && count <= PSX_KB_PLAYERS) {
    for (int p = 0; p < count; ++p)
      for (int i = 0; i < PSX_KB_INPUTS; ++i)
        s_host_defaults[p][i] = rows[p][i] >= 1 && rows[p][i] <= 511 ? rows[p][i] : 0;
    s_host_players = count;
  }
  s_psx_binds_init = false;
}

void vui_psx_binds_forget(void) {
  s_psx_binds_init = false;
  s_host_players = 0;
}

void vui_psx_binds_init(const char *path) {
  for (int p = 0; p < PSX_KB_PLAYERS; ++p) {
    memcpy(s_psx_binds[p], default_row(p), sizeof s_psx_binds[p]);
    memset(s_psx_binds_alt[p], 0, sizeof s_psx_binds_alt[p]);
  }
  s_psx_binds_init = true;
  uint32_t seen = 0;
  int state = 0;
  int count = parse_file(path, s_psx_binds, s_psx_binds_alt, &seen, &state);
  if (state == 0) {  // no file: write one
    psx_kb_write_ini(path);
    return;
  }
  if (state < 0) return;  // unreadable: defaults in memory, the file stays
  if (count != 0 && s_host_players == 0) {
    for (int p = 0; p < PSX_KB_PLAYERS; ++p) {
      bool all_unbound = true;
      for (int i = 0; i < PSX_KB_INPUTS; ++i) all_unbound = all_unbound && s_psx_binds[p][i] == 0;
      if (all_unbound) memcpy(s_psx_binds[p], kPsxDefaults, sizeof kPsxDefaults);
    }
  } else if (count == 0 && s_host_players == 0) {
    for (int p = 0; p < PSX_KB_PLAYERS; ++p) {
      memcpy(s_psx_binds[p], kPsxDefaults, sizeof kPsxDefaults);
      memset(s_psx_binds_alt[p], 0, sizeof s_psx_binds_alt[p]);
    }
    psx_kb_write_ini(path);
  }
}

int vui_psx_binds_check_saved(const char *path) {
  ensure(path);
  int32_t rows[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {}, alts[PSX_KB_PLAYERS][PSX_KB_INPUTS] = {};
  uint32_t seen = 0;
  int state = 0;
  if (parse_file(path, rows, alts, &seen, &state) == 0) return 0;
  int n = s_host_players > 0 ? s_host_players : PSX_KB_PLAYERS;
  for (int p = 0; p < n; ++p) {
    if (!((seen >> p) & 1)) return 0;
    if (memcmp(rows[p], s_psx_binds[p], sizeof rows[p]) != 0) return 0;
  }
  return 1;
}

int vui_psx_binds_get(const char *path, int player, int input) {
  return vui_psx_binds_get_slot(path, player, input, 0);
}

void vui_psx_binds_set(const char *path, int player, int input, int32_t key) {
  vui_psx_binds_set_slot(path, player, input, 0, key);
}

int vui_psx_binds_get_slot(const char *path, int player, int input, int slot) {
  if (!in_range(player, input)) return 0;
  ensure(path);
  return slot == 1 ? s_psx_binds_alt[player][input] : s_psx_binds[player][input];
}

void vui_psx_binds_set_slot(const char *path, int player, int input, int slot, int32_t key) {
  if (!in_range(player, input)) return;
  ensure(path);
  put_slot(player, input, slot == 1 ? 1 : 0, key);
  psx_kb_write_ini(path);
}

void vui_psx_binds_save(const char *path) {
  ensure(path);
  psx_kb_write_ini(path);
}

int vui_psx_binds_load_profile(const char *path, int player, const char *profile_path) {
  if (player < 0 || player >= PSX_KB_PLAYERS || !profile_path || !*profile_path) return 0;
  ensure(path);
  int32_t primary[PSX_KB_INPUTS], alternate[PSX_KB_INPUTS];
  if (!read_profile_row(profile_path, player, primary, alternate)) return 0;
  memcpy(s_psx_binds[player], primary, sizeof primary);
  memcpy(s_psx_binds_alt[player], alternate, sizeof alternate);
  psx_kb_write_ini(path);
  return 1;
}

int vui_psx_binds_save_profile(const char *path, int player, const char *profile_path) {
  if (player < 0 || player >= PSX_KB_PLAYERS || !profile_path || !*profile_path) return 0;
  ensure(path);
  std::string text = psx_kb_profile_text(s_psx_binds[player], s_psx_binds_alt[player]);
  pl_file_out *out = pl_file_out_open(profile_path, PL_FILE_TRUNCATE, 0);
  if (!out) return 0;
  bool ok = pl_file_out_write(out, text.data(), text.size()) != 0;
  return pl_file_out_close(out) && ok ? 1 : 0;
}

int vui_psx_binds_matches_profile(const char *path, int player, const char *profile_path) {
  if (player < 0 || player >= PSX_KB_PLAYERS || !profile_path || !*profile_path) return 0;
  ensure(path);
  int32_t primary[PSX_KB_INPUTS], alternate[PSX_KB_INPUTS];
  if (!read_profile_row(profile_path, player, primary, alternate)) return 0;
  return memcmp(primary, s_psx_binds[player], sizeof primary) == 0 &&
         memcmp(alternate, s_psx_binds_alt[player], sizeof alternate) == 0;
}

int vui_psx_binds_default_key(int player, int input, int slot) {
  if (!in_range(player, input) || slot == 1) return 0;
  return default_row(player)[input];
}

int vui_psx_binds_is_default(const char *path, int player) {
  if (player < 0 || player >= PSX_KB_PLAYERS) return 0;
  ensure(path);
  for (int i = 0; i < PSX_KB_INPUTS; ++i)
    if (s_psx_binds[player][i] != default_row(player)[i] || s_psx_binds_alt[player][i] != 0) return 0;
  return 1;
}

void vui_psx_binds_reset(const char *path, int player) {
  if (player < 0 || player >= PSX_KB_PLAYERS) return;
  ensure(path);
  memcpy(s_psx_binds[player], default_row(player), sizeof s_psx_binds[player]);
  memset(s_psx_binds_alt[player], 0, sizeof s_psx_binds_alt[player]);
  psx_kb_write_ini(path);
}

const VuiKbpAdapter *vui_psx_kb_adapter(const char *system_key) {
  if (!system_key) return nullptr;
  if (strcmp(system_key, "psx") == 0) return &kPsxAdapter;
  if (strcmp(system_key, "ps2") == 0) return &kPs2Adapter;
  return nullptr;
}
