/*
 * Keeps one in-memory table of key codes, a row of sixteen buttons per player, and moves it to and
 * from a text file. Init derives the path, then parses the file over the table; save renders the
 * whole table and replaces the file. The getters, setters and the keyboard-to-mask reader work on
 * the table alone, so a change reaches disk only through a later save. Player numbers pass through
 * one mapping to a row, while parsing and rendering take their table as an argument and touch no
 * shared state.
 */
#include "launcher/binds/keybinds.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_ini.h"
#include "platform/pl_file.h"

namespace {

const char *const kButtonNames[VORELUI_KB_BUTTONS] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                      "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const int32_t kDefaults[VORELUI_KB_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// Mask bit of each button (-1: not in the mask).
const int kMaskBit[VORELUI_KB_BUTTONS] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

// The two written rows must match kDefaults, because forget and reset rebuild from that array. The
// six rows left out are zero, so players 3 to 8 start unbound.
int32_t s_table[VORELUI_KB_PLAYERS][VORELUI_KB_BUTTONS] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};
// Bit p marks a section seen in the file for row p (2 to 7), so that a save keeps it even when all
// its buttons are unbound.
uint32_t s_named = 0;
char s_path[511] = "";

int player_index(int player) {
  if (player >= 3 && player <= 8) return player - 1;
  if (player == 2) return 1;
  return 0;
}

// The result may point into buf, so buf must outlive its use. Code 513 gives "Mouse1".
const char *value_name(int32_t v, char buf[8]) {
  if (v >= 513 && v <= 517) {
    snprintf(buf, 8, "Mouse%d", static_cast<int>(v - 512));
    return buf;
  }
  return binds_scancode_name(v);
}

void set_path(const char *path) {
  const char *slash = nullptr;
  if (path)
    for (const char *p = path; *p; ++p)
      if (*p == '/' || *p == '\\') slash = p;
  // Counts the separator too: "cfg/game.ini" gives 4, hence "cfg/keybinds.ini". A folder too long
  // for s_path falls back to the working folder rather than being cut.
  size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  if (slash && folder + strlen("keybinds.ini") <= 510)
    snprintf(s_path, sizeof s_path, "%.*skeybinds.ini", static_cast<int>(folder), path);
  else
    snprintf(s_path, sizeof s_path, "keybinds.ini");
}

}  // namespace

// Buttons the text doesn't mention keep their values, and a repeated key takes the last one. Bits
// are only added to named, so the caller clears it first.
void vorelui_keybinds_parse(const char *text, size_t size, int32_t *table, uint32_t *named) {
  if (!text || !table) return;
  size_t pos = 0;
  char piece[256];
  int player = -1;
  while (binds_next_piece(text, size, &pos, piece)) {
    char *line = binds_trim(piece);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      // Dropped before the header is checked, so keys under an unknown or unclosed section are
      // ignored instead of landing on the previous player.
      player = -1;
      char *close = strchr(line, ']');
      if (!close) continue;
      *close = '\0';
      const char *name = line + 1;
      if (strlen(name) == 7 && strncmp(name, "player", 6) == 0 && name[6] >= '1' && name[6] <= '8') {
        player = name[6] - '1';
        if (player >= 2 && named) *named |= 1u << player;
      }
      continue;
    }
    // Splits at the first "=", so a later one stays in the value.
    char *eq = strchr(line, '=');
    if (!eq || player < 0) continue;
    *eq = '\0';
    char *key = binds_trim(line);
    binds_lower(key);
    char *value = binds_trim(eq + 1);
    for (int b = 0; b < VORELUI_KB_BUTTONS; ++b)
      if (strcmp(key, kButtonNames[b]) == 0) {
        // For [player3], player is 2, so its "x" (button 2) goes to entry 2 * 16 + 2 = 34.
        table[player * VORELUI_KB_BUTTONS + b] = binds_name_to_code(value, 1);
        break;
      }
  }
}

std::string vorelui_keybinds_text(const int32_t *table, uint32_t named) {
  std::string t =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  for (int p = 0; p < VORELUI_KB_PLAYERS; ++p) {
    const int32_t *row = table + p * VORELUI_KB_BUTTONS;
    bool any = false;
    for (int b = 0; b < VORELUI_KB_BUTTONS; ++b) any = any || row[b] != 0;
    // Players 1 and 2 are always written; later ones need a named bit or at least one bound
    // button.
    if (p >= 2 && !(named & (1u << p)) && !any) continue;
    char line[96];
    snprintf(line, sizeof line, "[player%d]\n", p + 1);
    t += line;
    for (int b = 0; b < VORELUI_KB_BUTTONS; ++b) {
      char buf[8];
      snprintf(line, sizeof line, "%-7s = %s\n", kButtonNames[b], value_name(row[b], buf));
      t += line;
    }
    t += "\n";
  }
  return t;
}

void vorelui_keybinds_init(const char *path) {
  set_path(path);
  s_named = 0;
  std::string text;
  if (!launcher_ini_read_file(s_path, &text)) {
    // Only a missing file is created; any other read failure must not overwrite bindings the user
    // may still have. The test relies on errno from the read, so no call may come between.
    if (errno == ENOENT) vorelui_keybinds_save();
    return;
  }
  vorelui_keybinds_parse(text.data(), text.size(), &s_table[0][0], &s_named);
  printf("[Keybinds] Loaded %s\n", s_path);
  fflush(stdout);
}

// Points at the live table, so later changes show through it.
const int32_t *vorelui_keybinds_get(void) { return &s_table[0][0]; }
int vorelui_keybinds_button_count(void) { return VORELUI_KB_BUTTONS; }

const char *vorelui_keybinds_button_name(int index) {
  return index >= 0 && index < VORELUI_KB_BUTTONS ? kButtonNames[index] : "?";
}

int32_t vorelui_keybinds_get_button(int player, int button) {
  if (button < 0 || button >= VORELUI_KB_BUTTONS) return 0;
  return s_table[player_index(player)][button];
}

void vorelui_keybinds_set_button(int player, int button, int32_t value) {
  if (button < 0 || button >= VORELUI_KB_BUTTONS) return;
  s_table[player_index(player)][button] = value;
}

int32_t vorelui_keybinds_default_button(int player, int button) {
  if (button < 0 || button >= VORELUI_KB_BUTTONS) return 0;
  return player_index(player) < 2 ? kDefaults[button] : 0;
}

void vorelui_keybinds_reset_player(int player) {
  int p = player_index(player);
  for (int b = 0; b < VORELUI_KB_BUTTONS; ++b) s_table[p][b] = p < 2 ? kDefaults[b] : 0;
}

int vorelui_keybinds_save(void) {
  if (!s_path[0]) set_path(nullptr);
  std::string text = vorelui_keybinds_text(&s_table[0][0], s_named);
  if (!pl_file_replace(s_path, text.data(), text.size())) return 0;
  printf("[Keybinds] Wrote %s\n", s_path);
  fflush(stdout);
  return 1;
}

uint32_t vorelui_keybinds_read_player(const uint8_t *keyboard_state, int player) {
  if (!keyboard_state) return 0;
  uint32_t mask = 0;
  const int32_t *row = s_table[player_index(player)];
  // The range test keeps the index inside the 512-entry array and drops mouse codes. With the
  // defaults, holding keys 27 (a) and 29 (b) gives 8 + 2048 = 2056.
  for (int b = 0; b < VORELUI_KB_BUTTONS; ++b)
    if (kMaskBit[b] >= 0 && row[b] > 0 && row[b] < 512 && keyboard_state[row[b]]) mask |= 1u << kMaskBit[b];
  return mask;
}

const char *vorelui_keybinds_path(void) { return s_path; }

void vorelui_keybinds_forget(void) {
  for (int p = 0; p < VORELUI_KB_PLAYERS; ++p)
    for (int b = 0; b < VORELUI_KB_BUTTONS; ++b) s_table[p][b] = p < 2 ? kDefaults[b] : 0;
  s_named = 0;
  s_path[0] = '\0';
}
