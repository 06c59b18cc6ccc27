/*
 * Saves, loads, lists, renames and deletes keyboard profiles, one .ini file each, for a system
 * described by a VuiKbpAdapter. The adapter's get, def and apply move the keys, and optional hooks
 * can take the place of the generic text format. Names are checked, then matched without case
 * against a fresh folder listing, before an existing profile is touched. Successful saves, and
 * loads, renames and deletes that reach their action, raise s_generation, which makes
 * vui_kbp_in_use compare the files again. This state has no lock.
 */
#include "launcher/binds/kb_profiles.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <SDL2/SDL_keyboard.h>

#include "launcher/binds/binds_text.h"
#include "launcher/launcher_text.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

enum { PATH_MAX_LEN = 1024, SECTIONS = 8 };

// One player's remembered answer to which profile is in use. Everything but the name is what the
// answer depended on; if any of it differs, the answer is worked out again. An empty name in a
// valid entry means that no profile matched.
struct InUse {
  bool valid;
  int generation;
  uint32_t hash;
  char system_key[24];
  char folder[1024];
  char context[1024];
  char name[VUI_KBP_NAME_SIZE];
};

// Raising this outdates all entries of s_use at once, for every player and folder.
int s_generation = 1;

// UTF-8 text <-> filesystem paths (a plain char path would mean the ANSI code page on Windows).
std::filesystem::path u8_path(const std::string &text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}
std::string u8_text(const std::filesystem::path &path) {
  std::u8string t = path.u8string();
  return std::string(reinterpret_cast<const char *>(t.data()), t.size());
}
// Indexed by player; max_player holds players to 8 so that the index stays inside.
InUse s_use[8];

int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int compare_nocase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int x = lower(static_cast<unsigned char>(*a)), y = lower(static_cast<unsigned char>(*b));
    // Stops at the first difference or when both strings end together, so a name that is the start
    // of another sorts ahead of it.
    if (x != y || !x) return x - y;
  }
}

bool equal_nocase(const char *a, const char *b) { return compare_nocase(a, b) == 0; }

// ASCII case-insensitive, then plain bytes for names equal without case.
bool kbp_order(const std::string &a, const std::string &b) {
  int c = compare_nocase(a.c_str(), b.c_str());
  if (c != 0) return c < 0;
  return strcmp(a.c_str(), b.c_str()) < 0;
}

int max_player(const VuiKbpAdapter *a) { return a->players < 8 ? a->players : 8; }

bool player_ok(const VuiKbpAdapter *a, int player) { return player >= 0 && player < max_player(a); }

// The folder's profile names (file stems), at most 128 as enumerated, then sorted.
std::vector<std::string> kbp_files(const char *dir) {
  std::vector<std::string> out;
  // The 6 bytes are a slash, ".ini" and the terminator, the least that profile_path adds to the
  // folder.
  if (!dir || !*dir || strlen(dir) + 6 >= PATH_MAX_LEN) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(u8_path(dir), ec), end;
  // The error-code forms do not throw on file system errors. A failure part way ends the walk and
  // keeps the names found so far.
  for (; !ec && it != end && out.size() < VUI_KBP_MAX_LISTED; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) continue;
    std::string name = u8_text(it->path().filename());
    // 5 to 36 bytes means a stem of 1 to 32 bytes plus the four of ".ini".
    if (name.size() < 5 || name.size() > 36) continue;
    std::string stem = name.substr(0, name.size() - 4);
    if (!equal_nocase(name.c_str() + name.size() - 4, ".ini")) continue;
    // This also drops a file called "Default.ini", since the check answers 2 for the built-in
    // name.
    if (vui_kbp_check_name(stem.c_str()) != 0) continue;
    out.push_back(stem);
  }
  // The limit applies before the sort, so in an overfull folder the enumeration order decides
  // which names appear.
  std::sort(out.begin(), out.end(), kbp_order);
  return out;
}

// The listed spelling of name (compared without case), or empty.
std::string listed_as(const char *dir, const char *name) {
  for (const std::string &n : kbp_files(dir))
    if (equal_nocase(n.c_str(), name)) return n;
  return std::string();
}

bool profile_path(const char *dir, const char *name, char out[PATH_MAX_LEN]) {
  int n = snprintf(out, PATH_MAX_LEN, "%s/%s.ini", dir, name);
  // A path that did not fit is refused; using the cut text could reach a different file.
  return n > 0 && n < PATH_MAX_LEN;
}

void make_folders(const char *dir) {
  std::string d = dir;
  // Creates each parent in turn: "a/b/c" makes "a", "a/b" and last the whole path. Starting at 1
  // skips a leading slash. Results are ignored, as folders that already exist are the usual case
  // and a real failure shows up when the file is written.
  for (size_t i = 1; i < d.size(); ++i)
    if (d[i] == '/' || d[i] == '\\') pl_os_mkdir(d.substr(0, i).c_str(), nullptr);
  pl_os_mkdir(d.c_str(), nullptr);
}

const char *key_name(const VuiKbpAdapter *a, int v) {
  static const char *const kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  // Mouse buttons have names for "snes" alone; for other systems 513 to 517 are written as "None".
  if (v >= 513 && v <= 517 && strcmp(a->system_key, "snes") == 0) return kMouse[v - 513];
  if (v >= 1 && v <= 511) return binds_scancode_name(v);
  return "None";
}

std::string trimmed(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

int kbp_generic_read(const VuiKbpAdapter *a, const char *path, int player, int *values) {
  std::string text;
  // An absent file and an unreadable one are treated alike here: neither gives any keys.
  if (binds_read_file(path, &text) <= 0) return 0;
  return vui_kbp_read_text(a, text.data(), text.size(), player, values);
}

void current_values(const VuiKbpAdapter *a, const char *context, int player, int *values) {
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < a->slots; ++s) values[k * a->slots + s] = a->get(a, context, player, k, s);
}

bool keys_are_default(const VuiKbpAdapter *a, const char *context, int player) {
  // The adapter's own test, when it has one, replaces the cell-by-cell comparison.
  if (a->is_default) return a->is_default(a, context, player) != 0;
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < a->slots; ++s)
      if (a->get(a, context, player, k, s) != a->def(a, player, k, s)) return false;
  return true;
}

// Step 5 of a load: the file onto the player. 1 loaded.
int load_path(const VuiKbpAdapter *a, const char *context, int player, const char *path) {
  int ok = 0;
  if (a->load_file) {
    ok = a->load_file(a, context, player, path) != 0;
  } else {
    int values[VUI_KBP_MAX_KEYS * 2];
    // apply runs only after a successful read, so in the generic format a file without usable keys
    // leaves the player's keys as they were.
    if (kbp_generic_read(a, path, player, values)) {
      a->apply(a, context, player, values);
      ok = 1;
    }
  }
  // Raised on failure too, so an answer remembered from before the attempt is not reused.
  ++s_generation;
  return ok;
}

bool matches(const VuiKbpAdapter *a, const char *context, int player, const char *path) {
  if (a->matches_file) return a->matches_file(a, context, player, path) != 0;
  int read[VUI_KBP_MAX_KEYS * 2], now[VUI_KBP_MAX_KEYS * 2];
  if (!kbp_generic_read(a, path, player, read)) return false;
  current_values(a, context, player, now);
  // Compares just the keys times slots cells in use; the rest of both arrays is not filled in.
  return memcmp(read, now, sizeof(int) * a->keys * a->slots) == 0;
}

// The configuration base when no variable names the folder: APPDATA, else XDG_CONFIG_HOME,
// else $HOME/.config.
bool config_base(char *out, size_t size) {
  if (pl_os_env("APPDATA", out, size)) return true;
  if (pl_os_env("XDG_CONFIG_HOME", out, size)) return true;
  char home[1024];
  if (!pl_os_env("HOME", home, sizeof home)) return false;
  int n = snprintf(out, size, "%s/.config", home);
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int vui_kbp_adapter_ok(const VuiKbpAdapter *a) {
  // Checks the members that are called or read without a further test; the other hooks may be
  // null. The limits on keys and slots are what make the local arrays of VUI_KBP_MAX_KEYS * 2
  // large enough.
  return a && a->system_key && *a->system_key && a->get && a->def && a->apply && a->key_names && a->keys >= 1 &&
         a->keys <= VUI_KBP_MAX_KEYS && (a->slots == 1 || a->slots == 2);
}

int vui_kbp_generation(void) { return s_generation; }

int vui_kbp_dir(const VuiKbpAdapter *adapter, char *buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  if (!adapter || !adapter->system_key || !*adapter->system_key) return 0;
  std::vector<char> value(4096);  // a value that does not fit the caller's buffer still counts
  int n = -1;
  // The adapter's own variable names the folder itself, while the shared variable below names a
  // parent to which the system key is added. An adapter variable that is set wins even if its
  // value turns out too long for the caller.
  if (adapter->dir_env && *adapter->dir_env && pl_os_env(adapter->dir_env, value.data(), value.size())) {
    n = snprintf(buf, static_cast<size_t>(size), "%s", value.data());
  } else if (pl_os_env("VOREL_UI_KEYBOARD_PROFILES_DIR", value.data(), value.size())) {
    n = snprintf(buf, static_cast<size_t>(size), "%s%c%s", value.data(), '/', adapter->system_key);
  } else {
    char rel[300];
    if (adapter->dir_rel && *adapter->dir_rel)
      snprintf(rel, sizeof rel, "%s", adapter->dir_rel);
    else
      snprintf(rel, sizeof rel, "vorel-ui/keyboard-profiles/%s", adapter->system_key);
    // Only this built-in relative part gets forward slashes; folders taken from the environment
    // keep their spelling.
    for (char *c = rel; *c; ++c)
      if (*c == '\\') *c = '/';
    char base[1024];
    if (config_base(base, sizeof base)) n = snprintf(buf, static_cast<size_t>(size), "%s/%s", base, rel);
  }
  // n is still -1 when no base was found, and n >= size means the text was cut. Either way the
  // caller gets an empty string, not part of a path.
  if (n <= 0 || n >= size) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

int vui_kbp_check_name(const char *name) {
  if (!name) return 1;
  size_t n = strlen(name);
  if (n == 0 || n > 32) return 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr(" -_.()+", c) != nullptr;
    // strchr also finds the terminating zero of its list, so a zero byte needs the separate test.
    if (!ok || c == 0) return 1;
  }
  // Windows drops spaces and dots at the end of a file name, and a leading dot hides a file on
  // Unix-like systems.
  if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return 1;
  const char *dot = strchr(name, '.');
  // Windows reserves device names whatever extension follows, so only the part before the first
  // dot is compared: "con.old" is refused as "con", and "com1.x" as "com1". "com10" has a
  // five-letter stem and passes.
  size_t stem = dot ? static_cast<size_t>(dot - name) : n;
  char low[5] = {};
  for (size_t i = 0; i < stem && i < 4; ++i) low[i] = static_cast<char>(lower(name[i]));
  if (stem == 3 && (!strcmp(low, "con") || !strcmp(low, "prn") || !strcmp(low, "aux") || !strcmp(low, "nul"))) return 1;
  if (stem == 4 && (!strncmp(low, "com", 3) || !strncmp(low, "lpt", 3)) && low[3] >= '0' && low[3] <= '9') return 1;
  // Gets its own answer, 2, so that callers can tell the built-in name from a malformed one.
  // vui_kbp_save_as and vui_kbp_rename hand the check's result on as their own.
  if (equal_nocase(name, "Default")) return 2;
  return 0;
}

int vui_kbp_list(const char *dir, char (*out)[VUI_KBP_NAME_SIZE], int cap) {
  if (!out || cap <= 0) return 0;
  // The built-in entry has no file and takes the first place, so with a cap of 1 it is the whole
  // list.
  launcher_text_copy(out[0], VUI_KBP_NAME_SIZE, "Default");
  int n = 1;
  for (const std::string &name : kbp_files(dir)) {
    if (n >= cap) break;
    launcher_text_copy(out[n++], VUI_KBP_NAME_SIZE, name.c_str());
  }
  return n;
}

std::string vui_kbp_profile_text(const VuiKbpAdapter *a, const int *values) {
  std::string out;
  if (!vui_kbp_adapter_ok(a) || !values) return out;
  char line[160];
  snprintf(line, sizeof line, "# %s keyboard profile: one player's keys. The file name is the\n", a->system_key);
  out += line;
  out += "# profile's name. Values are SDL key names, which name a key by its\n";
  out += "# place on the keyboard; \"None\" leaves an input unbound";
  if (a->slots == 2) out += "; a second name after a comma is the alternate key";
  // The section is [player1] whichever player the values came from. vui_kbp_read_text falls back
  // to that section, so any player can load the file.
  out += ".\n\n[player1]\n";
  for (int k = 0; k < a->keys; ++k) {
    int primary = values[k * a->slots];
    int alternate = a->slots == 2 ? values[k * a->slots + 1] : 0;
    const char *name = a->key_names[k] ? a->key_names[k] : "";
    // An unbound alternate is left out, but an unbound primary is written as "None" to hold its
    // place before the comma. A key named "start" with 40 and 0 becomes "start     = Return".
    if (a->slots == 2 && alternate >= 1)
      snprintf(line, sizeof line, "%-9s = %s, %s\n", name, key_name(a, primary), key_name(a, alternate));
    else
      snprintf(line, sizeof line, "%-9s = %s\n", name, key_name(a, primary));
    out += line;
  }
  return out;
}

int vui_kbp_scancode_of(const VuiKbpAdapter *a, const char *text) {
  if (!text || !*text) return 0;
  bool snes = a && a->system_key && strcmp(a->system_key, "snes") == 0;
  return binds_name_to_code(text, BINDS_NAMES_ALT | (snes ? BINDS_NAMES_MOUSE : 0));
}

int vui_kbp_read_text(const VuiKbpAdapter *a, const char *text, size_t size, int player, int *values) {
  if (!vui_kbp_adapter_ok(a) || !text || !values || player < 0 || player >= SECTIONS) return 0;
  int per = a->keys * a->slots;
  // All eight sections are read into a buffer of their own and one is copied out at the end, so
  // values stays untouched when the result is 0.
  std::vector<int> sections(static_cast<size_t>(SECTIONS * per));
  bool present[SECTIONS] = {};
  int counted[SECTIONS] = {};
  for (int s = 0; s < SECTIONS; ++s) {
    // Each section starts from defaults, so keys a file does not mention get their default, not
    // the player's current key. Sections beyond the adapter's players borrow those of player 0.
    int from = s < a->players ? s : 0;
    for (int k = 0; k < a->keys; ++k)
      for (int slot = 0; slot < a->slots; ++slot)
        // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): a small index of 0 or more
        sections[static_cast<size_t>(s * per + k * a->slots + slot)] = a->def(a, from, k, slot);
  }
  size_t pos = 0;
  char piece[256];
  int current = -1;
  while (binds_next_piece(text, size, &pos, piece)) {
    std::string line = trimmed(std::string(piece, strnlen(piece, sizeof piece)));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Cleared before the header is examined, so lines under an unknown or broken header are
      // ignored instead of going to the section before.
      current = -1;
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      std::string name = line.substr(1, close - 1);
      if (name.compare(0, 6, "player") != 0) continue;
      // "player3" gives 3 and so section index 2; a name without a number gives 0 and is refused
      // below.
      int n = atoi(name.c_str() + 6);
      if (n < 1 || n > SECTIONS) continue;
      current = n - 1;
      present[current] = true;
      continue;
    }
    size_t eq = line.find('=');
    if (current < 0 || eq == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    // Without a comma the alternate stays empty and turns into 0 below, so naming one key also
    // clears the default alternate.
    std::string primary = value, alternate;
    size_t comma = value.find(',');
    if (comma != std::string::npos) {
      primary = trimmed(value.substr(0, comma));
      alternate = trimmed(value.substr(comma + 1));
    }
    for (int k = 0; k < a->keys; ++k) {
      if (!a->key_names[k] || !equal_nocase(a->key_names[k], key.c_str())) continue;
      // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): a small index of 0 or more
      int *cell = &sections[static_cast<size_t>(current * per + k * a->slots)];
      cell[0] = vui_kbp_scancode_of(a, primary.c_str());
      if (a->slots == 2) cell[1] = vui_kbp_scancode_of(a, alternate.c_str());
      // Counts recognised key names, even if their value comes out as unbound, so a profile that
      // unbinds everything still counts as having keys.
      ++counted[current];
      break;
    }
  }
  // The player's own section wins, otherwise the first one serves. A file with just [player1]
  // therefore loads for player index 2, but an own section without known keys gives 0 and does not
  // fall back.
  int chosen = present[player] ? player : (present[0] ? 0 : -1);
  if (chosen < 0 || counted[chosen] == 0) return 0;
  // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): a small index of 0 or more
  memcpy(values, &sections[static_cast<size_t>(chosen * per)], sizeof(int) * per);
  return 1;
}

uint32_t vui_kbp_keys_hash(const VuiKbpAdapter *a, const char *context, int player) {
  uint32_t h = PL_FNV1A32_BASIS;
  if (!vui_kbp_adapter_ok(a)) return h;
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < a->slots; ++s) {
      uint32_t v = static_cast<uint32_t>(a->get(a, context, player, k, s));
      // The bytes are taken low to high by shifting, so the hash does not depend on the machine's
      // byte order. Each call continues from the hash before it, which makes the order of the keys
      // count.
      uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
      h = pl_fnv1a32(bytes, sizeof bytes, h);
    }
  return h;
}

int vui_kbp_save_as(const VuiKbpAdapter *adapter, const char *dir, const char *name, const char *context, int player,
                    int overwrite) {
  int check = vui_kbp_check_name(name);
  if (check != 0) return check;
  if (!vui_kbp_adapter_ok(adapter) || !player_ok(adapter, player) || !dir || !*dir) return VUI_KBP_IO;
  char target[PATH_MAX_LEN];
  std::string existing = listed_as(dir, name);
  if (!existing.empty()) {
    if (!overwrite) return VUI_KBP_EXISTS;
    // Overwriting uses the spelling found in the folder. Saving "wasd" over "WASD" thus writes the
    // existing file instead of adding a second one where file names are case sensitive.
    if (!profile_path(dir, existing.c_str(), target)) return VUI_KBP_IO;
  } else {
    if (!profile_path(dir, name, target)) return VUI_KBP_IO;
    // Needed only for a new name, since a listed one proves that the folder exists.
    make_folders(dir);
  }
  if (adapter->save_file) {
    // The adapter writes a file of this save's own ("<target>.tmp-<process>-<n>", the form
    // pl_file_remove_stale_temporaries clears after a kill): two copies of the program saving
    // one profile never write into the same temporary file.
    static std::atomic<unsigned> counter{0};
    pl_file_remove_stale_temporaries(target);
    char tmp[PATH_MAX_LEN + 48];
    snprintf(tmp, sizeof tmp, "%s.tmp-%lu-%u", target, pl_os_pid(), counter.fetch_add(1));
    if (!adapter->save_file(adapter, context, player, tmp)) {
      pl_file_unlink(tmp);
      return VUI_KBP_IO;
    }
    // The finished file takes the target's place only now, so a failed write by the adapter leaves
    // the old profile as it was.
    if (!pl_file_rename(tmp, target, 1)) {
      pl_file_unlink(tmp);
      return VUI_KBP_IO;
    }
  } else {
    int values[VUI_KBP_MAX_KEYS * 2];
    current_values(adapter, context, player, values);
    std::string text = vui_kbp_profile_text(adapter, values);
    if (pl_file_store(target, text.data(), text.size()) != PL_FILE_STORE_OK) return VUI_KBP_IO;
  }
  ++s_generation;
  return VUI_KBP_OK;
}

int vui_kbp_load(const VuiKbpAdapter *adapter, const char *dir, const char *name, const char *context, int player) {
  if (!vui_kbp_adapter_ok(adapter) || !player_ok(adapter, player)) return VUI_KBP_IO;
  // Has to come before the name check, which refuses this name. There is no file to read: the keys
  // come from reset or from def.
  if (name && equal_nocase(name, "Default")) {
    if (adapter->reset) {
      adapter->reset(adapter, context, player);
    } else {
      int values[VUI_KBP_MAX_KEYS * 2];
      for (int k = 0; k < adapter->keys; ++k)
        for (int s = 0; s < adapter->slots; ++s) values[k * adapter->slots + s] = adapter->def(adapter, player, k, s);
      adapter->apply(adapter, context, player, values);
    }
    ++s_generation;
    // Reads the keys back, so an adapter that did not take the defaults is reported as a failure.
    return keys_are_default(adapter, context, player) ? VUI_KBP_OK : VUI_KBP_IO;
  }
  if (vui_kbp_check_name(name) != 0) return VUI_KBP_BAD_NAME;
  std::string listed = listed_as(dir, name);
  char path[PATH_MAX_LEN];
  if (listed.empty() || !profile_path(dir, listed.c_str(), path)) return VUI_KBP_MISSING;
  return load_path(adapter, context, player, path) ? VUI_KBP_OK : VUI_KBP_NO_KEYS;
}

int vui_kbp_load_file(const VuiKbpAdapter *adapter, const char *context, int player, const char *path) {
  if (!vui_kbp_adapter_ok(adapter) || !player_ok(adapter, player) || !path || !*path) return 0;
  // Takes a path as it is, without the name check or the folder listing, so the file may lie
  // anywhere.
  return load_path(adapter, context, player, path);
}

int vui_kbp_rename(const char *dir, const char *old_name, const char *new_name) {
  if (old_name && equal_nocase(old_name, "Default")) return VUI_KBP_BUILT_IN;
  int check = vui_kbp_check_name(new_name);
  if (check != 0) return check;
  if (vui_kbp_check_name(old_name) != 0) return VUI_KBP_BAD_NAME;
  std::string listed = listed_as(dir, old_name);
  char from[PATH_MAX_LEN], to[PATH_MAX_LEN];
  if (listed.empty() || !profile_path(dir, listed.c_str(), from)) return VUI_KBP_MISSING;
  // When only the case changes, the listing would find the old file under the new name and report
  // a clash, so that test is skipped and the rename may replace.
  bool case_only = equal_nocase(new_name, old_name);
  if (!profile_path(dir, new_name, to)) return VUI_KBP_IO;
  // Compares with the spelling on disk, not the one the caller passed: if the file is already
  // "Wasd", renaming "wasd" to "Wasd" has nothing to do.
  if (case_only && strcmp(from, to) == 0) return VUI_KBP_OK;
  if (!case_only && !listed_as(dir, new_name).empty()) return VUI_KBP_EXISTS;
  // Raised before the attempt, so remembered answers are dropped even if the rename fails.
  ++s_generation;
  if (pl_file_rename(from, to, case_only ? 1 : 0)) return VUI_KBP_OK;
  // Covers a target the listing did not show, such as a file created after the check above.
  return errno == EEXIST ? VUI_KBP_EXISTS : VUI_KBP_IO;
}

int vui_kbp_delete(const char *dir, const char *name) {
  if (name && equal_nocase(name, "Default")) return VUI_KBP_BUILT_IN;
  if (vui_kbp_check_name(name) != 0) return VUI_KBP_BAD_NAME;
  std::string listed = listed_as(dir, name);
  char path[PATH_MAX_LEN];
  if (listed.empty() || !profile_path(dir, listed.c_str(), path)) return VUI_KBP_MISSING;
  // As in a rename, this is raised whether or not the file goes away.
  ++s_generation;
  return pl_file_unlink(path) ? VUI_KBP_OK : VUI_KBP_IO;
}

void vui_kbp_invalidate(void) { ++s_generation; }

int vui_kbp_in_use(const VuiKbpAdapter *adapter, const char *dir, const char *context, int player, char *out,
                   int out_size) {
  if (out && out_size > 0) out[0] = '\0';
  if (!vui_kbp_adapter_ok(adapter) || !player_ok(adapter, player)) return 0;
  const char *folder = dir ? dir : "";
  const char *ctx = context ? context : "";
  // The keys are hashed on every call, so a change made outside this code is noticed without a
  // raised generation.
  uint32_t hash = vui_kbp_keys_hash(adapter, context, player);
  InUse &e = s_use[player];
  bool hit = e.valid && e.generation == s_generation && e.hash == hash &&
             strncmp(e.system_key, adapter->system_key, sizeof e.system_key - 1) == 0 &&
             strlen(adapter->system_key) < sizeof e.system_key && strncmp(e.folder, folder, sizeof e.folder) == 0 &&
             strlen(folder) < sizeof e.folder && strncmp(e.context, ctx, sizeof e.context) == 0 &&
             strlen(ctx) < sizeof e.context;
  if (!hit) {
    char answer[VUI_KBP_NAME_SIZE] = "";
    // The defaults are tested first, so a saved profile with the same keys does not hide the
    // built-in name.
    if (keys_are_default(adapter, context, player)) {
      launcher_text_copy(answer, sizeof answer, "Default");
    } else {
      // Names come sorted, so of several profiles with the same keys the first in that order is
      // reported.
      for (const std::string &name : kbp_files(dir)) {
        char path[PATH_MAX_LEN];
        if (!profile_path(folder, name.c_str(), path)) continue;
        if (matches(adapter, context, player, path)) {
          launcher_text_copy(answer, sizeof answer, name.c_str());
          break;
        }
      }
    }
    // The answer is stored even when nothing matched, which spares reading every file again while
    // the keys stay the same.
    e.valid = true;
    e.generation = s_generation;
    e.hash = hash;
    launcher_text_copy(e.system_key, sizeof e.system_key, adapter->system_key);
    launcher_text_copy(e.folder, sizeof e.folder, folder);
    launcher_text_copy(e.context, sizeof e.context, ctx);
    launcher_text_copy(e.name, sizeof e.name, answer);
  }
  if (out && out_size > 0) launcher_text_copy(out, static_cast<size_t>(out_size), e.name);
  return e.name[0] ? 1 : 0;
}
