// The SNES controller lists ("GamepadMap" of the config file) and controller profiles
// ("Controller.<guid>" sections of the same file).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_pad_info.h"

#include <SDL2/SDL_gamecontroller.h>

namespace {

// In the order of the config line, not of the rows on screen; kSnesUiToGamepadConfig converts
// between the two.
const char *const kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Screen row to position in the config line. Rows 0 to 3 match, row 4 is position 6 (default "B"),
// and rows 10 and 11 are positions 5 and 4 (defaults "Start" and "Back"). Each position appears
// once, so no two rows share a token.
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Tokens of SDL game-controller buttons 0..14.
const char *const kButtonToken[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                      "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Leaves out the carriage return, which each_line strips from line ends itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool equal_nocase(const char *a, const char *b) { return launcher_text_equal_nocase(a, b); }

// Player 0 has no number in its key; player 1 gives "ControlsP2".
void player_key(int player, char out[24]) {
  if (player == 0)
    snprintf(out, 24, "Controls");
  else
    snprintf(out, 24, "ControlsP%d", player + 1);
}

// Walks the lines of the config text: calls visit(section, key, value) for every key line,
// section without its brackets; lines lose surrounding blanks; comment lines are skipped
// (comment_chars). Returns false from visit to stop.
template <typename Visit>
void each_line(const std::string &text, const char *comment_chars, Visit visit) {
  // Empty until the first header, so keys above it are visited with an empty section name.
  std::string section;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a line break is read up to the end of the text.
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t a = 0;
    while (a < line.size() && is_blank(line[a])) ++a;
    // Dropping the carriage return makes files with Windows line ends read the same.
    size_t b = line.size();
    while (b > a && (is_blank(line[b - 1]) || line[b - 1] == '\r')) --b;
    line = line.substr(a, b - a);
    if (line.empty() || strchr(comment_chars, line[0])) continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name: "[GamepadMap" and
      // "[GamepadMap]" both give GamepadMap.
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    // The value is passed as it stands after the equals sign, leading blanks included, so the
    // visitors trim it themselves.
    if (!visit(section, key, line.substr(eq + 1))) return;
  }
}

// Trims a piece of the list and cuts it to 47 characters, which leaves room for the terminator.
void copy_token(char out[48], const std::string &piece) {
  size_t a = 0;
  while (a < piece.size() && is_blank(piece[a])) ++a;
  size_t b = piece.size();
  while (b > a && isspace(static_cast<unsigned char>(piece[b - 1]))) --b;
  std::string t = piece.substr(a, b - a);
  if (t.size() > 47) t.resize(47);
  launcher_text_copy(out, 48, t.c_str());
}

// Turns a 1-based player into a 0-based one. The result is -1 unless the system is "snes" and the
// player has a GUID; the source kind is not tested.
int snes_player(const LauncherModel *m, int player) {
  if (!binds_key_is(m, "snes") || player < 1 || player > LAUNCHER_MAX_PLAYERS) return -1;
  return m->settings.source_pad_guid[player - 1][0] ? player - 1 : -1;
}

// The prefix takes 11 characters, so a GUID of up to 52 fits whole. Reading and writing both build
// the name here and so always agree on it.
void profile_section(const char *guid, char out[64]) { snprintf(out, 64, "Controller.%s", guid); }

void write_profile(const char *guid, const char *key, const char *value) {
  char section[64];
  profile_section(guid, section);
  launcher_ini_kv_write(binds_config_file(), section, key, value);
}

// Builds the line that snes_gamepad_read_config_order takes apart again. An unbound token leaves
// nothing between its commas, which keeps the later positions in place.
std::string joined(const char tokens[12][48]) {
  std::string out;
  for (int i = 0; i < 12; ++i) {
    if (i) out += ", ";
    out += tokens[i];
  }
  // Twelve tokens of 47 characters and eleven separators make 586, so the buffers used here stay
  // below this. The limit also fits the 768-byte value buffer of
  // launcher_binds_apply_snes_pad_profile.
  if (out.size() > 767) out.resize(767);
  return out;
}

int clamp_pct(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

}  // namespace

// Turns a config token into the text on screen, ignoring case: "lb" and "L1" both show "L1". A
// token without a row, such as "A", is shown as written, and an empty one as "(unbound)".
void snes_gamepad_label(const char *token, char out[32]) {
  static const struct {
    const char *token, *label;
  } kLabels[] = {{"L1", "L1"},
                 {"Lb", "L1"},
                 {"R1", "R1"},
                 {"Rb", "R1"},
                 {"L2", "L2"},
                 {"R2", "R2"},
                 {"L3", "L3"},
                 {"R3", "R3"},
                 {"Back", "Back"},
                 {"Guide", "Guide"},
                 {"Start", "Start"},
                 {"DpadUp", "D-Pad Up"},
                 {"DpadDown", "D-Pad Down"},
                 {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}};
  if (!token || !*token) {
    launcher_text_copy(out, 32, "(unbound)");
    return;
  }
  for (const auto &row : kLabels)
    if (equal_nocase(token, row.token)) {
      launcher_text_copy(out, 32, row.label);
      return;
    }
  launcher_text_copy(out, 32, token);
}

// Fills the defaults first, so an unreadable file, a missing line or a short one leaves defaults
// behind: "A, B" sets positions 0 and 1 and keeps the default of the other ten.
void snes_gamepad_read_config_order(int player, char tokens[12][48]) {
  for (int i = 0; i < 12; ++i) launcher_text_copy(tokens[i], 48, kSnesGamepadDefaultControls[i]);
  if (player < 0 || player > 7) return;
  std::string text;
  if (binds_read_file(binds_config_file(), &text) <= 0) return;
  char want[24];
  player_key(player, want);
  each_line(text, "#", [&](const std::string &section, const std::string &key, const std::string &rest) {
    // True moves on to the next line. The false at the end stops the walk, so the first matching
    // line counts.
    if (!equal_nocase(section.c_str(), "GamepadMap") || !equal_nocase(key.c_str(), want)) return true;
    size_t a = 0;
    while (a < rest.size() && is_blank(rest[a])) ++a;
    std::string value = rest.substr(a);
    // Cuts a comment behind the value, which would otherwise become part of the last token.
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    size_t start = 0;
    // Tokens past the twelfth are ignored; a line without a further comma ends the loop early.
    for (int pos = 0; pos < 12; ++pos) {
      size_t comma = value.find(',', start);
      copy_token(tokens[pos], value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return false;
  });
}

// Replaces the player's whole line, so all twelve tokens must be filled in, in config order.
void snes_gamepad_write_config_order(int player, const char tokens[12][48]) {
  if (player < 0 || player > 7 || !tokens) return;
  char key[24];
  player_key(player, key);
  launcher_ini_kv_write(binds_config_file(), "GamepadMap", key, joined(tokens).c_str());
}

// A player out of range is turned away by the write function.
void snes_gamepad_reset_player(int player) {
  char tokens[12][48];
  for (int i = 0; i < 12; ++i) launcher_text_copy(tokens[i], 48, kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player, tokens);
}

// Binds one screen row of a 0-based player. Kind 0 clears it, kind 1 takes a button index and kind
// 2 an axis, of which just the two triggers pressed in the positive direction count. Kind 1, index
// 9 on row 10 puts "Lb" at position 5.
void snes_gamepad_set_button(LauncherModel *model, int player, int row, int kind, int index, int direction) {
  if (!model || player < 0 || player > 7 || row < 0 || row > 11) return;
  const char *token = nullptr;
  if (kind == 0)
    token = "";
  else if (kind == 1 && index >= 0 && index < 15)
    token = kButtonToken[index];
  else if (kind == 2 && direction > 0 && index == SDL_CONTROLLER_AXIS_TRIGGERLEFT)
    token = "L2";
  else if (kind == 2 && direction > 0 && index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
    token = "R2";
  // Input without a token leaves both the file and the label unchanged.
  if (!token) return;
  char tokens[12][48];
  // The line is stored as a whole, so the other eleven tokens are read first and written back with
  // the new one.
  snes_gamepad_read_config_order(player, tokens);
  launcher_text_copy(tokens[kSnesUiToGamepadConfig[row]], 48, token);
  snes_gamepad_write_config_order(player, tokens);
  snes_gamepad_label(token, model->pad_labels[player][row]);
}

// Tokens are read in config order, and the map picks the one for each screen row.
void binds_snes_pad_labels(LauncherModel *model, int player) {
  if (!model || player < 0 || player > 7) return;
  char tokens[12][48];
  snes_gamepad_read_config_order(player, tokens);
  for (int r = 0; r < 12; ++r) snes_gamepad_label(tokens[kSnesUiToGamepadConfig[r]], model->pad_labels[player][r]);
}

// Looks up one key in the controller's own section, the first match counting. The result is 1 for
// a value that is not empty, so an emptied key counts as missing.
int snes_profile_get(const char *guid, const char *key, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  if (!guid || !*guid || !key) return 0;
  std::string text;
  if (binds_read_file(binds_config_file(), &text) <= 0) return 0;
  char section[64];
  profile_section(guid, section);
  std::string value;
  bool found = false;
  // Here a semicolon also starts a comment line. The value is not cut at a hash sign, so a
  // controller's name may contain one.
  each_line(text, "#;", [&](const std::string &sec, const std::string &k, const std::string &rest) {
    if (!equal_nocase(sec.c_str(), section) || !equal_nocase(k.c_str(), key)) return true;
    size_t a = 0, b = rest.size();
    while (a < b && isspace(static_cast<unsigned char>(rest[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(rest[b - 1]))) --b;
    value = rest.substr(a, b - a);
    found = true;
    return false;
  });
  // Also runs when nothing was found and then leaves an empty string.
  if (out && size) launcher_text_copy(out, size, value.c_str());
  return found && !value.empty() ? 1 : 0;
}

// Controls or a name makes a profile; a deadzone alone does not. The buffer may cut a long list,
// which is harmless because just the return value is used.
int launcher_binds_snes_profile_exists(LauncherModel *model, int player) {
  int p = snes_player(model, player);
  if (p < 0) return 0;
  char value[256];
  const char *guid = model->settings.source_pad_guid[p];
  return snes_profile_get(guid, "Controls", value, sizeof value) || snes_profile_get(guid, "Name", value, sizeof value);
}

void launcher_binds_save_snes_gamepad(LauncherModel *model, int player) {
  int p = snes_player(model, player);
  if (p < 0) return;
  const char *guid = model->settings.source_pad_guid[p];
  char tokens[12][48];
  // The profile copies the player's current line in the config file, so button changes must have
  // been written there before.
  snes_gamepad_read_config_order(p, tokens);
  write_profile(guid, "Controls", joined(tokens).c_str());
  char dz[16];
  snprintf(dz, sizeof dz, "%d", clamp_pct(model->settings.deadzone[p]));
  write_profile(guid, "Deadzone", dz);
  // An empty shown name is not written, which leaves the stored one in place.
  if (model->source_pad_name[p][0]) write_profile(guid, "Name", model->source_pad_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name) {
  int p = snes_player(model, player);
  if (p < 0 || !name || !*name) return;
  char clean[64];
  launcher_text_copy(clean, sizeof clean, name);
  // A line break in the name would end its line in the file, so control characters become blanks.
  // The unsigned compare keeps bytes of 0x80 and above, as in UTF-8 names.
  for (char *c = clean; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
  write_profile(model->settings.source_pad_guid[p], "Name", clean);
  write_profile(model->settings.source_pad_guid[p], "NameCustom", "1");
  launcher_text_copy(model->source_pad_name[p], sizeof model->source_pad_name[p], clean);
}

// Empties the profile's values, which snes_profile_get then reports as missing. The player's
// source and current button line stay as they are, unlike with the PlayStation delete.
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player) {
  int p = snes_player(model, player);
  if (p < 0) return;
  const char *guid = model->settings.source_pad_guid[p];
  write_profile(guid, "Controls", "");
  write_profile(guid, "Name", "");
  write_profile(guid, "Deadzone", "");
  write_profile(guid, "NameCustom", "0");
}

// Copies the stored controls into the player's line of the config file, then takes over deadzone
// and name. Without stored controls or a stored name the present ones stay.
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player) {
  int p = snes_player(model, player);
  if (p < 0) return;
  const char *guid = model->settings.source_pad_guid[p];
  char value[768];
  if (snes_profile_get(guid, "Controls", value, sizeof value)) {
    char key[24];
    player_key(p, key);
    launcher_ini_kv_write(binds_config_file(), "GamepadMap", key, value);
  }
  // A missing deadzone becomes 10. Text that is not a number reads as 0, and 150 is limited to
  // 100.
  model->settings.deadzone[p] = snes_profile_get(guid, "Deadzone", value, sizeof value) ? clamp_pct(atoi(value)) : 10;
  if (snes_profile_get(guid, "Name", value, sizeof value))
    launcher_text_copy(model->source_pad_name[p], sizeof model->source_pad_name[p], value);
  // Last, so that the row is rebuilt from the line written above.
  binds_reload_player(model, p);
}

// Assigns the connected controllers to the gamepad players in three passes, each run over all
// players before the next begins. That way a player still linked to a device keeps it before
// anyone else can claim it.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count) {
  if (!binds_key_is(model, "snes") || model->players < 1) return;
  if (!pads || count < 0) count = 0;
  if (count > LAUNCHER_PAD_SLOTS) count = LAUNCHER_PAD_SLOTS;
  int players = model->players > LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS : model->players;
  LauncherHostSettings &s = model->settings;
  int holds[LAUNCHER_MAX_PLAYERS];  // pad index each player holds, -1 none
  bool held[LAUNCHER_PAD_SLOTS] = {};
  // 1. Remembered controllers that are still connected.
  for (int p = 0; p < players; ++p) {
    holds[p] = -1;
    if (s.source_kind[p] != LAUNCHER_SRC_GAMEPAD) continue;
    // The slot holds the instance plus one, so instance 0 is slot 1 and slot 0 means none.
    // Widening to 64 bits keeps the addition from overflowing.
    for (int i = 0; i < count; ++i)
      if (!held[i] && static_cast<int64_t>(pads[i].instance_id) + 1 == s.source_pad_slot[p] &&
          strcmp(pads[i].guid, s.source_pad_guid[p]) == 0) {
        holds[p] = i;
        held[i] = true;
        break;
      }
    // Clears the link but keeps the GUID, by which the next pass can find the controller under a
    // new instance.
    if (holds[p] < 0) {
      s.source_pad_slot[p] = 0;
      model->source_pad_instance[p] = 0;
    }
  }
  // 2. Free controllers for players still without one.
  for (int p = 0; p < players; ++p) {
    if (s.source_kind[p] != LAUNCHER_SRC_GAMEPAD || holds[p] >= 0) continue;
    bool remembers = s.source_pad_guid[p][0] != 0;
    for (int i = 0; i < count; ++i) {
      if (held[i] || !pads[i].guid[0]) continue;
      // A player who remembers a controller waits for that GUID and is not given a different one.
      if (remembers && strcmp(pads[i].guid, s.source_pad_guid[p]) != 0) continue;
      holds[p] = i;
      held[i] = true;
      int instance = static_cast<int>(pads[i].instance_id);
      // A returning controller just gets its new link, so the player's buttons and deadzone are
      // untouched. A newly assigned one brings its stored profile with it.
      if (remembers) {
        s.source_pad_slot[p] = instance + 1;
        model->source_pad_instance[p] = instance;
      } else {
        launcher_model_set_source(model, p, LAUNCHER_SRC_GAMEPAD, instance, pads[i].name, pads[i].guid);
        // This function counts players from 1.
        launcher_binds_apply_snes_pad_profile(model, p + 1);
      }
      break;
    }
  }
  // 3. Names.
  for (int p = 0; p < players; ++p) {
    if (s.source_kind[p] != LAUNCHER_SRC_GAMEPAD || !s.source_pad_guid[p][0]) continue;
    char name[64];
    // The stored name goes before the device's own. With neither a stored name nor a connected
    // device, the shown name stays.
    if (snes_profile_get(s.source_pad_guid[p], "Name", name, sizeof name))
      launcher_text_copy(model->source_pad_name[p], sizeof model->source_pad_name[p], name);
    else if (holds[p] >= 0)
      launcher_text_copy(model->source_pad_name[p], sizeof model->source_pad_name[p], pads[holds[p]].name);
  }
}
