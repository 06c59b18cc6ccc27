/*
 * Keeps the key and controller bindings of six players in s_state and carries them between memory
 * and a settings file. The first valid get or set, or a reset, loads the file through ensure:
 * defaults first, then the parsed sections over them. A later call with another path does not
 * reload; vui_genesis_binds_init does. A change goes to memory first, then write_player reads the
 * file afresh and merges in one player's section, so edits made elsewhere in the file meanwhile
 * survive.
 */
#include "launcher/binds/genesis_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"

namespace {

const char *const kGenKeyName[GEN_INPUTS] = {"Up", "Down",  "Left", "Right", "A", "B",
                                             "C",  "Start", "X",    "Y",     "Z", "Mode"};
// This table and the two below are indexed in the order of kGenKeyName, so an input added or moved
// there has to move in all of them.
const int32_t kGenDefaultKeyP1[GEN_INPUTS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kGenDefaultKeyP2[GEN_INPUTS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int kGenDefaultPad[GEN_INPUTS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

GenBindState s_state;
bool s_init = false;

bool in_range(int player, int input) { return player >= 0 && player < GEN_PLAYERS && input >= 0 && input < GEN_INPUTS; }

// A null or empty path falls back to a name relative to the working directory.
const char *file_of(const char *path) { return path && *path ? path : "settings.ini"; }

void ensure(const char *path) {
  if (!s_init) vui_genesis_binds_init(path);
}

void default_player(GenBindState *state, int p) {
  for (int i = 0; i < GEN_INPUTS; ++i) {
    // Only the first two players have default keys; the others get 0 here. The controller defaults
    // are the same for every player.
    state->key[p][i] = vui_genesis_binds_default_key(p, i);
    state->pad[p][i] = {1, kGenDefaultPad[i], 0};
  }
}

bool blank(const std::string &line) { return line.find_first_not_of(" \t") == std::string::npos; }

const char *skip_blanks(const char *s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

// The line, after leading blanks, starts with name followed by optional blanks and "=".
bool line_sets(const std::string &line, const std::string &name) {
  const char *s = skip_blanks(line.c_str());
  if (strncmp(s, name.c_str(), name.size()) != 0) return false;
  return *skip_blanks(s + name.size()) == '=';
}

void write_player(const char *path, int player) {
  std::string old;
  int state = binds_read_file(file_of(path), &old);
  // Without the old text the other settings in the file would be lost, so a failed read skips the
  // write and the change stays in memory.
  if (state < 0) return;
  binds_write_file(file_of(path), gen_binds_player_text(state ? old.data() : nullptr, old.size(), &s_state, player));
}

}  // namespace

const char *gen_input_name(int input) { return input >= 0 && input < GEN_INPUTS ? kGenKeyName[input] : nullptr; }

void gen_binds_defaults(GenBindState *state) {
  for (int p = 0; p < GEN_PLAYERS; ++p) default_player(state, p);
}

void gen_binds_parse(const char *text, size_t size, GenBindState *state) {
  if (!text || !state) return;
  // Lines ahead of the first player section belong to nobody and are ignored while this is -1.
  int player = -1;
  size_t start = 0;
  while (start < size) {
    const char *nl = static_cast<const char *>(memchr(text + start, '\n', size - start));
    size_t end = nl ? static_cast<size_t>(nl - text) : size;
    size_t len = end - start;
    if (len > 511) len = 511;  // a longer line is read in its first 511 bytes
    std::string raw(text + start, len);
    // The position moves past the whole line, not the shortened one, so the tail of an overlong
    // line is dropped rather than read as a line of its own.
    start = end + 1;
    // Cuts the line at its first zero byte, as a C string would end.
    raw.resize(strnlen(raw.c_str(), raw.size()));
    size_t a = raw.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    size_t b = raw.find_last_not_of(" \t\r\n");
    std::string line = raw.substr(a, b - a + 1);
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      std::string name = line.substr(1, close - 1);
      // Every closed section header ends the current player first, so keys in a foreign section
      // cannot land on the player before it.
      player = -1;
      // The exact length refuses "input.p10"; "input.p3" gives player index 2.
      if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '6')
        player = name[7] - '1';
      continue;
    }
    if (line[0] == '#' || line[0] == ';' || player < 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // For a key of blanks alone the search gives npos, and adding 1 wraps to 0, so the whole key
    // is erased.
    key.erase(key.find_last_not_of(" \t") + 1);
    size_t v0 = value.find_first_not_of(" \t");
    value = v0 == std::string::npos ? "" : value.substr(v0);
    for (int i = 0; i < GEN_INPUTS; ++i) {
      if (key == std::string("key.") + kGenKeyName[i]) {
        state->key[player][i] = atoi(value.c_str());
      } else if (key == std::string("pad.") + kGenKeyName[i]) {
        GenPadBind &pad = state->pad[player][i];
        // Starting from unbound makes "none", and any spelling not known below, clear the binding.
        pad = {0, 0, 0};
        if (value.compare(0, 7, "button:") == 0) {
          pad = {1, atoi(value.c_str() + 7), 0};
        } else if (value.compare(0, 5, "axis:") == 0) {
          size_t last = value.rfind(':');
          // For "axis:5:-" atoi stops at the second colon and gives 5, and the character after the
          // last colon makes the direction -1. Anything but a minus there, a missing sign
          // included, counts as +1.
          pad = {2, atoi(value.c_str() + 5), value[last + 1] == '-' ? -1 : 1};
        }
      }
    }
  }
}

std::string gen_binds_player_text(const char *old, size_t old_size, const GenBindState *state, int player) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (old && start < old_size) {
    const char *nl = static_cast<const char *>(memchr(old + start, '\n', old_size - start));
    size_t end = nl ? static_cast<size_t>(nl - old) : old_size;
    std::string line(old + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (nl || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  char header[24];
  snprintf(header, sizeof header, "[input.p%d]", player + 1);
  // names and values run in parallel: names[k] finds the line that values[k] replaces, keys first
  // and then controller bindings.
  std::vector<std::string> names, values;
  char buf[64];
  for (int i = 0; i < GEN_INPUTS; ++i) {
    names.push_back(std::string("key.") + kGenKeyName[i]);
    snprintf(buf, sizeof buf, "key.%s = %d", kGenKeyName[i], state->key[player][i]);
    values.push_back(buf);
  }
  for (int i = 0; i < GEN_INPUTS; ++i) {
    const GenPadBind &p = state->pad[player][i];
    names.push_back(std::string("pad.") + kGenKeyName[i]);
    if (p.kind == 1)
      snprintf(buf, sizeof buf, "pad.%s = button:%d", kGenKeyName[i], p.value);
    else if (p.kind == 2)
      snprintf(buf, sizeof buf, "pad.%s = axis:%d:%c", kGenKeyName[i], p.value, p.direction < 0 ? '-' : '+');
    else
      snprintf(buf, sizeof buf, "pad.%s = none", kGenKeyName[i]);
    values.push_back(buf);
  }
  // head equal to the number of lines means the section was not found.
  size_t head = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (strncmp(skip_blanks(lines[i].c_str()), header, strlen(header)) == 0) {
      head = i;
      break;
    }
  if (head == lines.size()) {
    // A blank line separates the new section from what stands before it, unless the text already
    // ends in one.
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    lines.insert(lines.end(), values.begin(), values.end());
  } else {
    // body_end is one past the section's last line. The searches below stay under it so that
    // another player's lines of the same name are not touched.
    size_t body_end = head + 1;
    while (body_end < lines.size() && lines[body_end].compare(0, 1, "[") != 0) ++body_end;
    for (size_t k = 0; k < names.size(); ++k) {
      bool replaced = false;
      for (size_t i = head + 1; i < body_end && !replaced; ++i)
        if (line_sets(lines[i], names[k])) {
          lines[i] = values[k];
          replaced = true;
        }
      if (replaced) continue;
      // A missing line goes in ahead of the section's trailing blank lines, so the gap before the
      // next header survives.
      size_t at = body_end;
      while (at > head + 1 && blank(lines[at - 1])) --at;
      lines.insert(lines.begin() + static_cast<long>(at), values[k]);
      // The insertion pushed the next header down by one, and the bound has to follow it.
      ++body_end;
    }
  }
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

void vui_genesis_binds_init(const char *path) {
  gen_binds_defaults(&s_state);
  // Set even when the read below fails; the defaults then stand and later calls do not try the
  // file again.
  s_init = true;
  std::string text;
  if (binds_read_file(file_of(path), &text) > 0) gen_binds_parse(text.data(), text.size(), &s_state);
}

int vui_genesis_binds_get_key(const char *path, int player, int input) {
  if (!in_range(player, input)) return 0;
  ensure(path);
  return s_state.key[player][input];
}

int vui_genesis_binds_get_pad(const char *path, int player, int input, int *kind_out, int *value_out, int *dir_out) {
  // An input out of range reports unbound: zeros go to the outputs that were passed, and 0 is
  // returned.
  GenPadBind b = {0, 0, 0};
  if (in_range(player, input)) {
    ensure(path);
    b = s_state.pad[player][input];
  }
  if (kind_out) *kind_out = b.kind;
  if (value_out) *value_out = b.value;
  if (dir_out) *dir_out = b.direction;
  return b.direction;
}

void vui_genesis_binds_set_key(const char *path, int player, int input, int32_t key) {
  if (!in_range(player, input)) return;
  ensure(path);
  // The key is stored as given. It is not taken from other inputs, so one key may serve several.
  s_state.key[player][input] = key;
  write_player(path, player);
}

void vui_genesis_binds_set_pad(const char *path, int player, int input, int kind, int value, int direction) {
  if (!in_range(player, input)) return;
  ensure(path);
  // An axis direction is reduced to -1 or +1, with 0 counting as +1; for other kinds it is stored
  // as 0 whatever was passed.
  s_state.pad[player][input] = {kind, value, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  write_player(path, player);
}

int vui_genesis_binds_default_key(int player, int input) {
  if (input < 0 || input >= GEN_INPUTS) return 0;
  if (player == 0) return kGenDefaultKeyP1[input];
  if (player == 1) return kGenDefaultKeyP2[input];
  return 0;
}

void vui_genesis_binds_reset(const char *path, int player) {
  if (player < 0 || player >= GEN_PLAYERS) return;
  ensure(path);
  // Only this player's bindings change, in memory as in the file.
  default_player(&s_state, player);
  write_player(path, player);
}
