/*
 * Keeps the N64 bindings in one process-wide table and mirrors it to a text file. The table starts
 * from the built-in defaults, and the lines of the file are then laid over them. The getter, the
 * setter and the device reset load it on first use, and the last two write the whole table back
 * after a change. Parsing and text output work on a table given by the caller, so they can be used
 * without the shared state.
 */
#include "launcher/binds/n64_binds.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL_keyboard.h>

#include "launcher/binds/binds_text.h"
#include "launcher/launcher_text.h"

namespace {

// The position is the input number used by the binding tables and both default tables, and the
// text is the name in the file. Reordering it alone would attach the defaults to other inputs.
const char *const kN64InputKey[N64_INPUTS] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char *const kDevice[N64_DEVICES] = {"kb", "pad"};
// Kind texts, index = kind (0 has none).
const char *const kKindText[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// One {kind, value} pair per slot, with {0, -1} for an unbound slot. The first entry, {1, 27}, is
// written to the file as "kb.A.0=key:27".
const N64Binding kN64DefaultsKb[N64_INPUTS][N64_SLOTS] = {
    {{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
    {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
    {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
    {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}};
// Same layout for the controller. The third entry fills both slots, so Z answers to "axis+:4" as
// well as "axis+:5".
const N64Binding kN64DefaultsPad[N64_INPUTS][N64_SLOTS] = {
    {{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}}, {{2, 11}, {0, -1}},
    {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}}, {{2, 10}, {0, -1}},
    {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}}, {{4, 1}, {0, -1}},
    {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}};

// Shared by the vui_ functions and filled by vui_n64_binds_init. Once s_init is set, ensure no
// longer looks at its path, so reading another file takes an explicit init.
N64BindTable s_binds;
bool s_init = false;

bool in_range(int device, int input, int slot) {
  return device >= 0 && device < N64_DEVICES && input >= 0 && input < N64_INPUTS && slot >= 0 && slot < N64_SLOTS;
}

void ensure(const char *path) {
  if (!s_init) vui_n64_binds_init(path);
}

const char *file_of(const char *path) { return path && *path ? path : "input.cfg"; }

void save_file(const char *path) { binds_write_file(file_of(path), n64_binds_text(s_binds)); }

// A signed decimal number the way scanf("%d") reads one (leading blanks allowed); false when
// there is none or it does not fit an int.
bool read_int(const char *s, int *out) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  // end == s means that no digits were found. The explicit limits matter where long is wider than
  // int. Text after the number is ignored, so "27abc" reads as 27.
  if (end == s || errno == ERANGE || v < -2147483647L - 1 || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

// Matches the kind name exactly, case included, and leaves *out alone on failure, so the caller
// can skip a bad line without losing the old binding.
bool parse_field(const char *field, N64Binding *out) {
  if (strcmp(field, "none") == 0) {
    *out = {0, -1};
    return true;
  }
  const char *colon = strchr(field, ':');
  if (!colon) return false;
  size_t n = static_cast<size_t>(colon - field);
  for (int kind = 1; kind < 8; ++kind) {
    // The length is compared as well as the text, so a shortened kind such as "axis" does not pass
    // for "axis+".
    if (strlen(kKindText[kind]) != n || strncmp(field, kKindText[kind], n) != 0) continue;
    int value = 0;
    if (!read_int(colon + 1, &value)) return false;
    *out = {kind, value};
    return true;
  }
  return false;
}

}  // namespace

const char *n64_input_name(int input) { return input >= 0 && input < N64_INPUTS ? kN64InputKey[input] : nullptr; }

void n64_binds_defaults(N64BindTable table) {
  memcpy(table[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
  memcpy(table[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
}

// Lines that don't parse are skipped and leave their table entry as it was. Device, input and kind
// names must match in case.
void n64_binds_parse(const char *text, size_t size, N64BindTable table) {
  if (!text) return;
  size_t pos = 0;
  char line[256];
  while (binds_next_piece(text, size, &pos, line)) {
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    if (!n || line[0] == '#') continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    // The text after "=" is already cut off, so dots in the value don't count. The first and last
    // dot split "pad.C_UP.1" into device, input and slot; with a single dot both pointers are
    // equal and the line is skipped.
    char *first = strchr(line, '.');
    char *last = strrchr(line, '.');
    if (!first || first == last) continue;
    *first = '\0';
    *last = '\0';
    int device = -1;
    for (int d = 0; d < N64_DEVICES; ++d)
      if (strcmp(line, kDevice[d]) == 0) device = d;
    int input = -1;
    for (int i = 0; i < N64_INPUTS; ++i)
      if (strcmp(first + 1, kN64InputKey[i]) == 0) input = i;
    int slot = -1;
    if (device < 0 || input < 0 || !read_int(last + 1, &slot) || slot < 0 || slot > 1) continue;
    N64Binding b;
    if (!parse_field(eq + 1, &b)) continue;
    table[device][input][slot] = b;
    // A line for slot 0 takes over the whole input, so a default second binding doesn't linger:
    // "pad.Z.0=button:3" alone also clears the default "axis+:5". A line for slot 1 must therefore
    // come after the one for slot 0, the order n64_binds_text writes.
    if (slot == 0) table[device][input][1] = {0, -1};
  }
}

std::string n64_binds_text(const N64BindTable table) {
  std::string out =
      "# Arenfell input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  // Ample room: the longest line, "pad.STICK_RIGHT.1=joyaxis+:-2147483648" with its line feed, is
  // 39 characters.
  char line[96];
  for (int d = 0; d < N64_DEVICES; ++d)
    for (int i = 0; i < N64_INPUTS; ++i)
      for (int s = 0; s < N64_SLOTS; ++s) {
        const N64Binding &b = table[d][i][s];
        // The check guards the index into kKindText. A kind outside 1..7 is saved as "none".
        if (b.kind >= 1 && b.kind <= 7)
          snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s, kKindText[b.kind], b.value);
        else
          snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
        out += line;
      }
  return out;
}

// Starts again from the defaults, so bindings held in memory are dropped. When the file is
// missing, empty or unreadable the defaults stay, and no file is created here.
void vui_n64_binds_init(const char *path) {
  n64_binds_defaults(s_binds);
  s_init = true;
  std::string text;
  if (binds_read_file(file_of(path), &text) > 0) n64_binds_parse(text.data(), text.size(), s_binds);
}

void vui_n64_binds_get(const char *path, int device, int input, int slot, int *kind_out, int *value_out) {
  // Both outputs get the unbound pair before the range check, so a bad index reads as kind 0,
  // value -1. Either pointer may be null.
  if (kind_out) *kind_out = 0;
  if (value_out) *value_out = -1;
  if (!in_range(device, input, slot)) return;
  ensure(path);
  if (kind_out) *kind_out = s_binds[device][input][slot].kind;
  if (value_out) *value_out = s_binds[device][input][slot].value;
}

// Changes one slot and leaves the other, unlike a slot 0 line in the parser. The table must be
// loaded first, since the save writes every binding of both devices.
void vui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value) {
  if (!in_range(device, input, slot)) return;
  ensure(path);
  s_binds[device][input][slot] = {kind, value};
  save_file(path);
}

// Reads the constant tables directly, so it neither loads the file nor depends on the current
// bindings.
void vui_n64_binds_default(int device, int input, int slot, int *kind_out, int *value_out) {
  if (kind_out) *kind_out = 0;
  if (value_out) *value_out = -1;
  if (!in_range(device, input, slot)) return;
  const N64Binding &b = device == 0 ? kN64DefaultsKb[input][slot] : kN64DefaultsPad[input][slot];
  if (kind_out) *kind_out = b.kind;
  if (value_out) *value_out = b.value;
}

void vui_n64_binds_reset_device(const char *path, int device) {
  if (device < 0 || device >= N64_DEVICES) return;
  ensure(path);
  // Copies both slots of all inputs for this device. The other device keeps its bindings, and the
  // save writes them back too.
  memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
  save_file(path);
}

void vui_n64_binds_label(int kind, int value, char *buf, size_t size) {
  if (!buf || size == 0) return;
  static const char *const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char *const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                           "R-Stick Down",  "LT",           "RT"};
  // Entries 4 and 5 are the same text as in kAxisPlus, so a trigger has one label for either
  // direction. Kind 4 with value 1 gives "L-Stick Up".
  static const char *const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  switch (kind) {
    case 1: {
      // The range is checked before the cast, so SDL is asked about valid scancodes alone. A
      // scancode without a name falls through to "Key <n>".
      const char *name =
          value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : "";
      if (name && *name)
        launcher_text_copy(buf, size, name);
      else
        snprintf(buf, size, "Key %d", value);
      return;
    }
    case 2:
      launcher_text_copy(buf, size, value >= 0 && value < 15 ? kButtons[value] : "Button");
      return;
    case 3:
      launcher_text_copy(buf, size, value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+");
      return;
    case 4:
      launcher_text_copy(buf, size, value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-");
      return;
    case 5:
      // Kinds 5 to 7 have no name table and show their bare number: kind 7 with value 3 gives
      // "Axis 3-".
      snprintf(buf, size, "Btn %d", value);
      return;
    case 6:
      snprintf(buf, size, "Axis %d+", value);
      return;
    case 7:
      snprintf(buf, size, "Axis %d-", value);
      return;
    default:
      // An em dash in UTF-8, shown for an unbound slot and for unknown kinds.
      launcher_text_copy(buf, size, "\xE2\x80\x94");
      return;
  }
}
