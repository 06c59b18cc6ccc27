/*
 * Holds one table of scancodes, with 0 for an empty cell, and keeps it in step with a preferences
 * file. At load, data runs from the defaults through gb_binds_parse to gb_binds_resolve; after a
 * change it runs from the table through gb_binds_text back to the file. The first use loads the
 * file, and later calls work on the table in memory whatever path they pass. Setting a key takes
 * it away from its other cells, so the resolver need not run again.
 */
#include "launcher/binds/gb_binds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"

namespace {

const char *const kActions[GB_ACTIONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int32_t kDefaults[GB_ACTIONS][GB_SLOTS] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                 {29, 13}, {27, 14}, {40, 0}, {42, 229}};

GbBindTable s_table;
bool s_init = false;

void key_of(int action, int slot, char out[32]) { snprintf(out, 32, "keyboard.%s.%d", kActions[action], slot); }

void ensure(const char *path) {
  if (!s_init) vui_gb_binds_init(path);
}

void write_prefs(const char *path) {
  if (!path) return;
  std::string old;
  int state = binds_read_file(path, &old);
  // A file that exists but cannot be read ends the save here; the change then lives in memory
  // alone. State 0 goes on with no old text and creates the file.
  if (state < 0) return;
  binds_write_file(path, gb_binds_text(state ? old.data() : nullptr, old.size(), s_table));
}

bool in_range(int action, int slot) { return action >= 0 && action < GB_ACTIONS && slot >= 0 && slot < GB_SLOTS; }

}  // namespace

const char *gb_action_name(int action) { return action >= 0 && action < GB_ACTIONS ? kActions[action] : nullptr; }

void gb_binds_parse(const char *text, size_t size, GbBindTable table) {
  if (!text) return;
  size_t pos = 0;
  char piece[256];
  while (binds_next_piece(text, size, &pos, piece)) {
    char *line = piece;
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == '#' || *line == ';') continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    char *key = binds_trim(line);
    char *value = eq + 1;
    while (*value == ' ' || *value == '\t') ++value;
    value = binds_trim(value);
    for (int a = 0; a < GB_ACTIONS; ++a)
      for (int s = 0; s < GB_SLOTS; ++s) {
        char name[32];
        key_of(a, s, name);
        if (strcmp(key, name) != 0) continue;
        // A value that is neither "key:" nor "none" leaves the cell as it was. "key:" without
        // digits gives 0, an empty cell.
        if (strncmp(value, "key:", 4) == 0)
          table[a][s] = static_cast<int32_t>(strtol(value + 4, nullptr, 10));
        else if (strcmp(value, "none") == 0)
          table[a][s] = 0;
      }
  }
}

void gb_binds_resolve(GbBindTable table) {
  // Cells in keeper order: off-default before default, slot 0 before slot 1, earlier action.
  for (int a = 0; a < GB_ACTIONS; ++a)
    for (int s = 0; s < GB_SLOTS; ++s) {
      int32_t key = table[a][s];
      // Empty cells are skipped because many of them may share the value 0.
      if (key == 0) continue;
      int best_a = -1, best_s = -1, best_rank = 1 << 30;
      for (int b = 0; b < GB_ACTIONS; ++b)
        for (int t = 0; t < GB_SLOTS; ++t) {
          if (table[b][t] != key) continue;
          // The lowest rank keeps the key. Slot and action add at most 17, so being off the
          // default outweighs both: an off-default cell in slot 1 of action 7 ranks 17 and beats a
          // default cell in slot 0 of action 3, which ranks 103.
          int rank = (table[b][t] == kDefaults[b][t] ? 1 : 0) * 100 + t * 10 + b;
          if (rank < best_rank) best_rank = rank, best_a = b, best_s = t;
        }
      for (int b = 0; b < GB_ACTIONS; ++b)
        for (int t = 0; t < GB_SLOTS; ++t)
          if (table[b][t] == key && (b != best_a || t != best_s)) table[b][t] = 0;
    }
}

std::string gb_binds_text(const char *old, size_t old_size, const GbBindTable table) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (old && start < old_size) {
    const char *nl = static_cast<const char *>(memchr(old + start, '\n', old_size - start));
    size_t end = nl ? static_cast<size_t>(nl - old) : old_size;
    std::string line(old + start, end - start);
    if (nl && !line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a line feed is kept too, but no empty line is added after a final line
    // feed.
    if (nl || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  for (int a = 0; a < GB_ACTIONS; ++a)
    for (int s = 0; s < GB_SLOTS; ++s) {
      char key[32], line[64];
      key_of(a, s, key);
      if (table[a][s])
        snprintf(line, sizeof line, "%s=key:%d", key, table[a][s]);
      else
        snprintf(line, sizeof line, "%s=none", key);
      size_t klen = strlen(key);
      bool replaced = false;
      for (std::string &l : lines) {
        const char *p = l.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (strncmp(p, key, klen) != 0) continue;
        p += klen;
        while (*p == ' ' || *p == '\t') ++p;
        // The "=" must follow the key directly or after blanks, so a longer key that merely starts
        // with this one is left alone.
        if (*p != '=') continue;
        l = line;
        replaced = true;
        break;
      }
      if (!replaced) lines.push_back(line);
    }
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

void vui_gb_binds_init(const char *path) {
  memcpy(s_table, kDefaults, sizeof s_table);
  if (path) {
    std::string text;
    if (binds_read_file(path, &text) > 0) gb_binds_parse(text.data(), text.size(), s_table);
  }
  // Resolving has to follow the parse, since a key from the file may clash with another cell's
  // default. If the file gives 82 to "a" slot 0, that cell ranks 4 against 100 for "up", and "up"
  // loses its primary key.
  gb_binds_resolve(s_table);
  s_init = true;
}

int vui_gb_binds_get_slot(const char *path, int action, int slot) {
  if (!in_range(action, slot)) return 0;
  ensure(path);
  return s_table[action][slot];
}

int vui_gb_binds_get(const char *path, int action) { return vui_gb_binds_get_slot(path, action, 0); }

void vui_gb_binds_set_slot(const char *path, int action, int slot, int32_t scancode) {
  // Codes from 512 up are refused, which leaves out mouse buttons; 0 is accepted and clears the
  // cell.
  if (!in_range(action, slot) || scancode < 0 || scancode >= 512) return;
  ensure(path);
  if (scancode != 0)
    for (int a = 0; a < GB_ACTIONS; ++a)
      for (int s = 0; s < GB_SLOTS; ++s)
        if ((a != action || s != slot) && s_table[a][s] == scancode) s_table[a][s] = 0;
  s_table[action][slot] = scancode;
  write_prefs(path);
}

void vui_gb_binds_set(const char *path, int action, int32_t scancode) {
  vui_gb_binds_set_slot(path, action, 0, scancode);
}

int vui_gb_binds_default(int action, int slot) { return in_range(action, slot) ? kDefaults[action][slot] : 0; }

void vui_gb_binds_reset(const char *path) {
  // Marks the table as loaded, so the next get does not run the load over the restored defaults.
  ensure(path);
  memcpy(s_table, kDefaults, sizeof s_table);
  write_prefs(path);
}
