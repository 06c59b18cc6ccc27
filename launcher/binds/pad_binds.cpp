/*
 * Keeps gamepad mappings for several consoles, in memory and in one INI file per store, with a
 * spec table describing each console's inputs. The address of a spec selects its store, and a call
 * that needs stored data goes through ensure_init, which reads and parses the file, repairs
 * direction entries and rewrites the file when needed. Operations that change something then alter
 * one controller record and call write_ini at once, so memory and file move together. Writing
 * rereads the file to carry over foreign lines and rebuilds the mapping and name sections from
 * memory. The console functions at the end are thin wrappers that bind a fixed spec to these
 * generic operations.
 */
#include "launcher/binds/pad_binds.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL_gamecontroller.h>

#include "launcher/binds/binds_text.h"
#include "launcher/launcher_text.h"

namespace {

// ---- The consoles' tables ----

const char *const kPsxPadNames[24] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                      "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                      "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                      "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
// Paired with kPsxPadNames by index, so both tables must be edited together: entry 16 joins
// "ls_up" to "lefty-". A trailing sign picks one half of an axis; SDL's y axes grow downwards, so
// minus is up.
const char *const kPsxPadDefaults[24] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
// Line prefixes that ensure_init looks for in an existing file. If no line starts with one of
// them, the file is rewritten with the full input list, which contains "ls_up" and "rs_up", so the
// next load finds them. The null ends the list.
const char *const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
// Written when no old line is carried over. The "[controller]" section is not one that
// regenerated() names, so later writes copy it from the file, including values the user changed
// there.
const char kPsxSeed[] =
    "; Dunmar input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char *const kSnesPadNames[12] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// Same index order as kSnesPadNames. The face buttons are crossed on purpose: SDL names them by
// the Xbox layout, where the right-hand button is "b", the position of the SNES "a".
const char *const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] =
    "; halvik input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char *const kN64PadNames[18] = {"a",         "b",          "z",        "start",      "dpad_up",    "dpad_down",
                                      "dpad_left", "dpad_right", "l",        "r",          "c_up",       "c_down",
                                      "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
// Same index order as kN64PadNames. The trigger carries a "+", the form vui_pad_binds_set gives to
// an axis source, and the four C inputs sit on the right stick.
const char *const kN64PadDefaults[18] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                         "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                         "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
const char kN64Seed[] =
    "; Arenfell input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

const char *const kGbaPadNames[20] = {"up",    "down",  "left",   "right",  "a",         "b",         "l",
                                      "r",     "start", "select", "up_alt", "down_alt",  "left_alt",  "right_alt",
                                      "a_alt", "b_alt", "l_alt",  "r_alt",  "start_alt", "select_alt"};
// The ten "_alt" inputs start unbound; an empty source is written to the file as "none".
const char *const kGbaPadDefaults[20] = {
    "dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder", "rightshoulder", "start", "back", "", "", "", "",
    "",     "",       "",       "",        "",  ""};

// Several tokens may lead to one source, as "l1" and "lb" do. Tokens must be lower case here
// because the lookup lowers its argument before comparing.
const struct {
  const char *token, *source;
} kLegacyToken[19] = {{"dpadup", "dpup"},
                      {"dpaddown", "dpdown"},
                      {"dpadleft", "dpleft"},
                      {"dpadright", "dpright"},
                      {"a", "a"},
                      {"b", "b"},
                      {"x", "x"},
                      {"y", "y"},
                      {"back", "back"},
                      {"start", "start"},
                      {"guide", "guide"},
                      {"l1", "leftshoulder"},
                      {"lb", "leftshoulder"},
                      {"r1", "rightshoulder"},
                      {"rb", "rightshoulder"},
                      {"l2", "lefttrigger"},
                      {"r2", "righttrigger"},
                      {"l3", "leftstick"},
                      {"r3", "rightstick"}};
// Index is the UI row, value the index in kSnesPadNames: row 4 gives 6 ("a"), row 10 gives 5
// ("start") and row 11 gives 4 ("select").
const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// ---- The stores ----

struct PadStore {
  // Identity of the store and also its in-use mark: null means the slot is free. Once claimed, a
  // slot stays with its spec for the life of the process.
  const VuiPadBindsSpec *spec;
  VuiPadBindsData data;
  bool loaded;
  char path[1024];
};

// Static storage starts zeroed, so all slots begin free and not loaded.
PadStore s_stores[VUI_PAD_MAX_STORES];

// Loops over inputs take their bound from here, because the mapping arrays hold VUI_PAD_MAX_INPUTS
// rows whatever count a spec states.
int inputs_of(const VuiPadBindsSpec *spec) {
  int n = spec->input_count;
  return n < 0 ? 0 : (n > VUI_PAD_MAX_INPUTS ? VUI_PAD_MAX_INPUTS : n);
}

// Accepts a null source as empty text and a null or zero-sized target as nothing to do. Callers
// lean on this for SDL names, which can be null, and for optional output buffers.
void copy_text(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  launcher_text_copy(dst, size, src ? src : "");
}

// Stored names and GUIDs stay one line of printable text.
void copy_line_text(char *dst, size_t size, const char *src) {
  copy_text(dst, size, src);
  // A line break inside a name would split its INI line and could even begin a new section, so
  // control bytes become blanks. The cast keeps UTF-8 bytes from 0x80 up; as signed chars they
  // would be negative and be blanked too.
  for (char *p = dst; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = ' ';
}

int clamp_pct(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

void set_defaults(const VuiPadBindsSpec *spec, char (*mapping)[VUI_PAD_SOURCE_SIZE]) {
  // The size is spelled out as a type because mapping is a pointer here and sizeof on it would not
  // give the table's size. Clearing the whole table also empties the rows beyond the spec's input
  // count.
  memset(mapping, 0, sizeof(char[VUI_PAD_MAX_INPUTS][VUI_PAD_SOURCE_SIZE]));
  for (int i = 0; i < inputs_of(spec); ++i)
    copy_text(mapping[i], VUI_PAD_SOURCE_SIZE, spec->input_defaults ? spec->input_defaults[i] : nullptr);
}

// Compares GUIDs exactly. The parser lowers the GUIDs it reads, so a caller's GUID has to be lower
// case to match a record loaded from the file.
VuiPadKnown *find_known(VuiPadBindsData *data, const char *guid) {
  if (!guid || !*guid) return nullptr;
  for (VuiPadKnown &k : data->known)
    if (k.in_use && strcmp(k.guid, guid) == 0) return &k;
  return nullptr;
}

// Finds the record of guid or takes the first free one (a copy of the base mapping).
VuiPadKnown *alloc_map(const VuiPadBindsSpec *spec, VuiPadBindsData *data, const char *guid) {
  if (VuiPadKnown *k = find_known(data, guid)) return k;
  for (VuiPadKnown &k : data->known) {
    if (k.in_use) continue;
    memset(&k, 0, sizeof k);
    k.in_use = 1;
    k.deadzone = clamp_pct(spec->default_deadzone);
    copy_line_text(k.guid, sizeof k.guid, guid);
    // The base is copied as it stands at this moment; later changes to the base do not reach the
    // record.
    memcpy(k.mapping, data->base, sizeof k.mapping);
    return &k;
  }
  // All slots are taken. The changing operations then return without touching the file, and the
  // parser skips that controller's lines.
  return nullptr;
}

void lower_cut(char *dst, size_t size, const char *src) {
  copy_text(dst, size, src);
  binds_lower(dst);
}

// One "input = source" line into mapping; keys that are no input name are ignored.
void parse_mapping_line(const VuiPadBindsSpec *spec, char (*mapping)[VUI_PAD_SOURCE_SIZE], const char *key,
                        const char *value) {
  char k[32];
  lower_cut(k, sizeof k, key);
  for (int i = 0; i < inputs_of(spec); ++i) {
    if (strcmp(spec->input_names[i], k) != 0) continue;
    char v[VUI_PAD_SOURCE_SIZE];
    copy_text(v, sizeof v, value);
    // Of a list, the first source counts: "B, X" is cut to "B" and stored as "b". The text is not
    // checked against SDL's names, so an unknown word is kept as written, in lower case.
    if (char *comma = strchr(v, ',')) *comma = '\0';
    char *t = binds_trim(v);
    binds_lower(t);
    // Unbound is the empty string in memory. vui_pad_binds_text writes it back as "none", so the
    // state survives a round trip.
    if (strcmp(t, "none") == 0 || strcmp(t, "disabled") == 0) *t = '\0';
    copy_text(mapping[i], VUI_PAD_SOURCE_SIZE, t);
    return;
  }
}

// The parser's section variable holds either one of these kinds or, from 0 up, an index into
// data->known. The kinds must therefore stay negative.
enum { SEC_OTHER = -3, SEC_GAMEPADS = -2, SEC_MAPPING = -1 };

int key_width(const VuiPadBindsSpec *spec) {
  if (spec->key_width > 0) return spec->key_width;
  // 11 is the length of "name_custom", the longest fixed key in a controller section, so the
  // equals signs line up even when the input names are short.
  int w = 11;
  for (int i = 0; i < inputs_of(spec); ++i) {
    int n = static_cast<int>(strlen(spec->input_names[i]));
    if (n > w) w = n;
  }
  return w;
}

// Lower-cased section name of a line that starts with "[" (after blanks), else false.
bool section_name(const char *line, char out[96]) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line != '[') return false;
  ++line;
  // The name ends at "]", at the end of the line or after 95 characters, which leaves room for the
  // terminator in the 96-byte buffer. Blanks inside the brackets stay, so "[ mapping ]" is not the
  // mapping section.
  size_t n = 0;
  while (line[n] && line[n] != ']' && n < 95) ++n;
  memcpy(out, line, n);
  out[n] = '\0';
  binds_lower(out);
  return true;
}

// Names the sections that vui_pad_binds_text builds from memory. Their old lines must be dropped
// on writing, or every save would add a second copy.
bool regenerated(const char *name) {
  return strcmp(name, "gamepads") == 0 || strcmp(name, "mapping") == 0 || strncmp(name, "mapping.", 8) == 0;
}

// The attribute lets the compiler check the arguments against the format string.
void append_format(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string *out, const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what fitted: a result of 600 means that 511
  // characters are in the buffer. A negative result appends nothing.
  if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Looks at the start of each line after blanks, in whatever section it stands. The comparison is
// case-sensitive, and a line commented out with ";" does not count.
bool has_probe_line(const VuiPadBindsSpec *spec, const std::string &text) {
  size_t pos = 0;
  char piece[256];
  while (binds_next_piece(text.data(), text.size(), &pos, piece)) {
    const char *line = piece;
    while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n') ++line;
    // An empty prefix is passed over, since comparing zero characters would match any line.
    for (const char *const *p = spec->legacy_probe; *p; ++p)
      if (**p && strncmp(line, *p, strlen(*p)) == 0) return true;
  }
  return false;
}

// The file is read again right before writing so that foreign sections changed since the load are
// carried over. The name and mapping sections come from memory alone and replace what the file
// holds there.
void write_ini(PadStore *s) {
  std::string old;
  int state = binds_read_file(s->path, &old);
  if (state < 0) return;  // something we cannot read stays as it is
  std::string text = vui_pad_binds_text(s->spec, &s->data, state ? old.data() : nullptr, old.size());
  binds_write_file(s->path, text);
}

// Finds or claims the slot of spec and makes sure it is loaded from path. Null comes back for a
// null spec or a full table, which callers must check for.
PadStore *ensure_init(const VuiPadBindsSpec *spec, const char *path, bool force) {
  if (!spec) return nullptr;
  PadStore *s = nullptr;
  // Stores are matched by the address of the spec, not its content, so a caller must pass the same
  // object each time.
  for (PadStore &st : s_stores)
    if (st.spec == spec) s = &st;
  if (!s) {
    for (PadStore &st : s_stores)
      if (!st.spec) {
        // Clearing has to come before the spec is set, since it wipes the whole slot.
        memset(&st, 0, sizeof st);
        st.spec = spec;
        s = &st;
        break;
      }
  }
  if (!s) {
    fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
            static_cast<const void *>(spec));
    return nullptr;
  }
  // A different path loads the new file in place of the old data, and force rereads even the same
  // one. A null path stands for "input.ini" and does not count as loaded, so it is read again on
  // each call.
  if (!force && s->loaded && path && strcmp(s->path, path) == 0) return s;
  copy_text(s->path, sizeof s->path, path ? path : "input.ini");
  std::string text;
  int state = binds_read_file(s->path, &text);
  vui_pad_binds_parse(spec, state > 0 ? text.data() : nullptr, text.size(), &s->data);
  bool repaired = vui_pad_binds_heal(spec, s->data.base) != 0;
  // The repaired flag is left out of the condition so that the heal still runs for the remaining
  // records after one has been repaired.
  for (VuiPadKnown &k : s->data.known)
    if (k.in_use && vui_pad_binds_heal(spec, k.mapping)) repaired = true;
  // Set even when the file could not be read, so calls with the same path work on the defaults
  // instead of trying again; a forced init does retry.
  s->loaded = true;
  if (state < 0) return s;  // unreadable: defaults in memory, the file is left alone
  bool probed = spec->legacy_probe && spec->legacy_probe[0];
  // An existing file is left untouched if nothing was repaired and the probe, where the spec has
  // one, found its line. In the other cases the write creates the file or brings it up to the full
  // input list.
  if (state > 0 && !repaired && (!probed || has_probe_line(spec, text))) return s;
  write_ini(s);
  return s;
}

PadStore *store(const VuiPadBindsSpec *spec, const char *path) { return ensure_init(spec, path, false); }

// "Gamepad" is a generic name: it must not overwrite a stored name, and the controller list shows
// a name made from the GUID in its place.
bool usable_name(const char *name) { return name && *name && strcmp(name, "Gamepad") != 0; }

}  // namespace

// ---- The file text ----

void vui_pad_binds_parse(const VuiPadBindsSpec *spec, const char *text, size_t size, VuiPadBindsData *data) {
  if (!spec || !data) return;
  // Nothing from an earlier load may remain, so the data is cleared and the base starts from the
  // defaults. Inputs the text does not mention keep them, and a null text ends right there.
  memset(data, 0, sizeof *data);
  set_defaults(spec, data->base);
  if (!text) return;
  size_t pos = 0;
  char piece[256];
  // Lines before the first header belong to no section and are ignored.
  int section = SEC_OTHER;
  while (binds_next_piece(text, size, &pos, piece)) {
    char *line = binds_trim(piece);
    if (!*line || *line == '#' || *line == ';') continue;
    char name[96];
    if (section_name(line, name)) {
      // Reset at every header, so the lines of an unknown section, or of a controller that found
      // no free slot, are skipped instead of landing in the previous section.
      section = SEC_OTHER;
      if (strcmp(name, "mapping") == 0)
        section = SEC_MAPPING;
      else if (strcmp(name, "gamepads") == 0)
        section = SEC_GAMEPADS;
      else if (strncmp(name, "mapping.", 8) == 0 && name[8]) {
        // The GUID is already lower-cased by section_name, as [gamepads] keys are below, so both
        // sections meet in one record whichever comes first.
        if (VuiPadKnown *k = alloc_map(spec, data, name + 8)) section = static_cast<int>(k - data->known);
      }
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq || section == SEC_OTHER) continue;
    *eq = '\0';
    char *key = binds_trim(line);
    char *value = binds_trim(eq + 1);
    if (section == SEC_MAPPING) {
      parse_mapping_line(spec, data->base, key, value);
    } else if (section == SEC_GAMEPADS) {
      char guid[VUI_PAD_GUID_SIZE];
      lower_cut(guid, sizeof guid, key);
      if (!*guid) continue;  // a nameless line would make an empty record
      if (VuiPadKnown *k = alloc_map(spec, data, guid)) copy_line_text(k->name, sizeof k->name, value);
    } else {
      VuiPadKnown &k = data->known[section];
      char lk[32];
      lower_cut(lk, sizeof lk, key);
      // atoi turns text that is no number into 0, and the clamp turns "150" into 100.
      if (strcmp(lk, "deadzone") == 0)
        k.deadzone = clamp_pct(atoi(value));
      else if (strcmp(lk, "name_custom") == 0)
        k.name_custom = atoi(value) != 0;
      else if (strcmp(lk, "name") == 0) {
        // Fills the name only while it is empty, whereas [gamepads] overwrites it, so a non-empty
        // name from [gamepads] wins in either order of sections.
        if (!k.name[0]) copy_line_text(k.name, sizeof k.name, value);
      } else
        parse_mapping_line(spec, k.mapping, key, value);
    }
  }
}

// Repairs a direction that holds another direction's default while that other one still holds it
// too. With up and down both "dpdown", up returns to "dpup" and the result is 1. A swap, up
// "dpdown" and down "dpup", is a valid choice and stays, because neither holds its own default.
// Unbound directions stay unbound.
int vui_pad_binds_heal(const VuiPadBindsSpec *spec, char (*mapping)[VUI_PAD_SOURCE_SIZE]) {
  if (!spec || !mapping || !spec->input_defaults) return 0;
  int n = inputs_of(spec);
  // The range is brought inside the table, since it comes from the spec: the N64 values 4 and 4
  // cover indices 4 to 7, the d-pad.
  int first = spec->first_cardinal < 0 ? 0 : spec->first_cardinal;
  int last = first + spec->cardinal_count;
  if (last > n) last = n;
  auto def = [&](int i) { return spec->input_defaults[i] ? spec->input_defaults[i] : ""; };
  int changed = 0;
  for (int i = first; i < last; ++i) {
    if (!mapping[i][0] || strcmp(mapping[i], def(i)) == 0) continue;
    for (int o = first; o < last; ++o) {
      if (o == i || strcmp(def(o), mapping[i]) != 0 || strcmp(mapping[o], def(o)) != 0) continue;
      // The repair takes effect at once and can expose a later one: with up and down "dpdown" and
      // left "dpup", up is repaired first, and left then clashes with it and is repaired as well.
      copy_text(mapping[i], VUI_PAD_SOURCE_SIZE, def(i));
      changed = 1;
      break;
    }
  }
  return changed;
}

// Builds the complete new file from the old text and the data without touching the disk. An old of
// null counts as an empty file.
std::string vui_pad_binds_text(const VuiPadBindsSpec *spec, const VuiPadBindsData *data, const char *old,
                               size_t old_size) {
  std::string out;
  if (!spec || !data) return out;
  // 1. The kept lines.
  bool keep = true, kept_any = false;
  size_t start = 0;
  while (old && start < old_size) {
    // Lines are cut here at their full length, not in the parser's short pieces, so long foreign
    // lines are copied whole. memchr is bounded by the size and needs no terminator.
    const char *nl = static_cast<const char *>(memchr(old + start, '\n', old_size - start));
    size_t end = nl ? static_cast<size_t>(nl - old) : old_size;
    std::string line(old + start, end - start);
    start = end + 1;
    // Blank lines of the old text are not carried over, and they do not count as kept content for
    // the seed decision.
    if (line.empty()) continue;
    char name[96];
    // The decision made at a header holds until the next one, so comments inside a rebuilt section
    // go with it. Lines above the first header are kept, which is how the seed's comments survive.
    if (section_name(line.c_str(), name)) keep = !regenerated(name);
    if (!keep) continue;
    out += line;
    out += '\n';
    kept_any = true;
  }
  // A file that held nothing but rebuilt sections also gets the seed.
  if (!kept_any && spec->seed) out += spec->seed;
  // With width 11 the key "up" is padded to 11 characters before " = ". A longer key is not cut,
  // it merely shifts its own line, as "name_custom" does under the PSX width of 9.
  int width = key_width(spec), n = inputs_of(spec);
  // 2. The controllers' names.
  bool named = false;
  for (const VuiPadKnown &k : data->known)
    if (k.in_use && k.name[0]) named = true;
  // The header is left out when no record has a name. Such records are still remembered through
  // their own [mapping.<guid>] sections.
  if (named) {
    out += "[gamepads]\n";
    for (const VuiPadKnown &k : data->known)
      if (k.in_use && k.name[0]) append_format(&out, "%s = %s\n", k.guid, k.name);
    out += "\n";
  }
  // 3. The base mapping, 4. each controller's own.
  out += "[mapping]\n";
  for (int i = 0; i < n; ++i)
    append_format(&out, "%-*s = %s\n", width, spec->input_names[i], data->base[i][0] ? data->base[i] : "none");
  out += "\n";
  for (const VuiPadKnown &k : data->known) {
    if (!k.in_use) continue;
    append_format(&out, "[mapping.%s]\n", k.guid);
    append_format(&out, "%-*s = %d\n", width, "deadzone", clamp_pct(k.deadzone));
    append_format(&out, "%-*s = %d\n", width, "name_custom", k.name_custom ? 1 : 0);
    // All inputs are written, not just those that differ from the base, so a reload restores the
    // record without depending on the copy that alloc_map starts from.
    for (int i = 0; i < n; ++i)
      append_format(&out, "%-*s = %s\n", width, spec->input_names[i], k.mapping[i][0] ? k.mapping[i] : "none");
    out += "\n";
  }
  return out;
}

// ---- Generic operations ----

void vui_pad_binds_init(const VuiPadBindsSpec *spec, const char *path) { ensure_init(spec, path, true); }

void vui_pad_binds_remember(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone) {
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = alloc_map(spec, &s->data, guid);
  if (!k) return;
  // A name the user chose is kept against the one the device reports. The flag alone does not
  // protect an empty name, since save_profile can set the flag without giving one.
  if (usable_name(name) && !(k->name_custom && k->name[0])) copy_line_text(k->name, sizeof k->name, name);
  // Negative means "not given" and keeps the stored value, unlike save_profile, which then returns
  // to the spec's default.
  if (deadzone >= 0) k->deadzone = deadzone > 100 ? 100 : deadzone;
  write_ini(s);
}

// An empty name keeps the old one, but the custom flag and the deadzone are replaced on every
// call. A controller not seen before gets a record.
void vui_pad_binds_save_profile(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name,
                                int name_custom, int deadzone) {
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = alloc_map(spec, &s->data, guid);
  if (!k) return;
  if (name && *name) copy_line_text(k->name, sizeof k->name, name);
  k->name_custom = name_custom != 0;
  k->deadzone = clamp_pct(deadzone < 0 ? spec->default_deadzone : deadzone);
  write_ini(s);
}

// Creates the record if the controller is unknown. Marking the name as custom is what stops
// vui_pad_binds_remember from replacing it at the next connection.
void vui_pad_binds_rename(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name) {
  if (!guid || !*guid || !name || !*name) return;
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = alloc_map(spec, &s->data, guid);
  if (!k) return;
  copy_line_text(k->name, sizeof k->name, name);
  k->name_custom = 1;
  write_ini(s);
}

void vui_pad_binds_delete(const VuiPadBindsSpec *spec, const char *path, const char *guid) {
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = find_known(&s->data, guid);
  if (!k) return;
  // Zeroing clears in_use and so frees the slot. The write then omits the controller's name line
  // and section, because both are rebuilt from records in use.
  memset(k, 0, sizeof *k);
  write_ini(s);
}

void vui_pad_binds_label(const VuiPadBindsSpec *spec, const char *path, const char *guid, int input, char *dst,
                         size_t dst_size) {
  if (!dst || dst_size == 0) return;
  PadStore *s = store(spec, path);
  const char *source = "";
  if (s && input >= 0 && input < inputs_of(spec)) {
    VuiPadKnown *k = find_known(&s->data, guid);
    // A controller without a record shows the base mapping, which is also what a new record would
    // be copied from.
    source = k ? k->mapping[input] : s->data.base[input];
  }
  copy_text(dst, dst_size, *source ? source : "(unbound)");
}

// kind 1 is a button, kind 2 an axis, and any other value unbinds the input. Axis 1 with direction
// -1 becomes "lefty-"; a direction of 0 counts as plus.
void vui_pad_binds_set(const VuiPadBindsSpec *spec, const char *path, const char *guid, int input, int kind, int value,
                       int direction) {
  // Checked before the store is touched, since input indexes the mapping row directly and an empty
  // GUID would claim a nameless record.
  if (!spec || !guid || !*guid || input < 0 || input >= inputs_of(spec)) return;
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = alloc_map(spec, &s->data, guid);
  if (!k) return;
  char source[VUI_PAD_SOURCE_SIZE] = "";
  if (kind == 1) {
    const char *name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(value));
    // SDL returns null for a button it does not know, and copy_text turns that into an unbound
    // input.
    copy_text(source, sizeof source, name);
  } else if (kind == 2) {
    const char *name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(value));
    snprintf(source, sizeof source, "%s%c", name && *name ? name : "axis", direction < 0 ? '-' : '+');
  }
  copy_text(k->mapping[input], VUI_PAD_SOURCE_SIZE, source);
  write_ini(s);
}

void vui_pad_binds_reset(const VuiPadBindsSpec *spec, const char *path, const char *guid) {
  PadStore *s = store(spec, path);
  if (!s) return;
  VuiPadKnown *k = alloc_map(spec, &s->data, guid);
  if (!k) return;
  // Goes back to the spec's built-in defaults, not to the file's base mapping. Name, custom flag
  // and deadzone stay.
  set_defaults(spec, k->mapping);
  write_ini(s);
}

int vui_pad_binds_known_count(const VuiPadBindsSpec *spec, const char *path) {
  PadStore *s = store(spec, path);
  int n = 0;
  if (s)
    for (const VuiPadKnown &k : s->data.known) n += k.in_use ? 1 : 0;
  return n;
}

// index counts records in use, from 0 to one below vui_pad_binds_known_count. It is a position,
// not a lasting handle: deleting a controller moves the later ones up.
int vui_pad_binds_known_at(const VuiPadBindsSpec *spec, const char *path, int index, char *guid_out, size_t guid_size,
                           char *name_out, size_t name_size) {
  PadStore *s = store(spec, path);
  if (!s || index < 0) return 0;
  for (const VuiPadKnown &k : s->data.known) {
    // The decrement runs for used records alone, thanks to the short circuit. With index 1 the
    // first used record is skipped and the second is returned.
    if (!k.in_use || index-- > 0) continue;
    copy_text(guid_out, guid_size, k.guid);
    if (usable_name(k.name)) {
      copy_text(name_out, name_size, k.name);
    } else if (name_out && name_size) {
      size_t n = strlen(k.guid);
      // The fallback name ends in the last eight characters of the GUID; a shorter GUID would put
      // the pointer before its start.
      if (n < 8)
        copy_text(name_out, name_size, "Controller");
      else
        snprintf(name_out, name_size, "Controller \xE2\x80\xA6%s", k.guid + n - 8);
    }
    return 1;
  }
  return 0;
}

void vui_pad_binds_name(const VuiPadBindsSpec *spec, const char *path, const char *guid, char *dst, size_t dst_size) {
  PadStore *s = store(spec, path);
  VuiPadKnown *k = s ? find_known(&s->data, guid) : nullptr;
  copy_text(dst, dst_size, k ? k->name : "");
}

int vui_pad_binds_name_is_custom(const VuiPadBindsSpec *spec, const char *path, const char *guid) {
  PadStore *s = store(spec, path);
  VuiPadKnown *k = s ? find_known(&s->data, guid) : nullptr;
  return k && k->name_custom ? 1 : 0;
}

int vui_pad_binds_deadzone(const VuiPadBindsSpec *spec, const char *path, const char *guid) {
  PadStore *s = store(spec, path);
  VuiPadKnown *k = s ? find_known(&s->data, guid) : nullptr;
  if (k) return clamp_pct(k->deadzone);
  // An unknown controller gets the spec's default, the value a new record would start with.
  return spec ? spec->default_deadzone : 0;
}

void vui_pad_binds_sibling_path(const char *path, const char *file_name, char *dst, size_t dst_size) {
  if (!dst || dst_size == 0) return;
  dst[0] = '\0';
  if (!file_name || !*file_name) return;
  // cut ends up one past the last separator of either kind: "a/b/old.cfg" gives 4, so "a/b/" is
  // put before file_name. Without a separator it stays 0 and the result is file_name alone.
  size_t cut = 0;
  for (size_t i = 0; path && path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') cut = i + 1;
  snprintf(dst, dst_size, "%.*s%s", static_cast<int>(cut), path ? path : "", file_name);
}

// ---- The consoles ----

const VuiPadBindsSpec kPsxPadSpec = {.input_names = kPsxPadNames,
                                     .input_defaults = kPsxPadDefaults,
                                     .input_count = 24,
                                     .cardinal_count = 4,
                                     .default_deadzone = 10,
                                     .key_width = 9,
                                     .seed = kPsxSeed,
                                     .legacy_probe = kPsxLegacyProbe,
                                     .first_cardinal = 0};
// A key_width of 0 makes key_width() compute the column from the names.
const VuiPadBindsSpec kSnesPadSpec = {.input_names = kSnesPadNames,
                                      .input_defaults = kSnesPadDefaults,
                                      .input_count = 12,
                                      .cardinal_count = 4,
                                      .default_deadzone = 10,
                                      .key_width = 0,
                                      .seed = kSnesSeed,
                                      .legacy_probe = nullptr,
                                      .first_cardinal = 0};
// The d-pad starts at index 4, after a, b, z and start, so first_cardinal must follow if the name
// table is reordered.
const VuiPadBindsSpec kN64PadSpec = {.input_names = kN64PadNames,
                                     .input_defaults = kN64PadDefaults,
                                     .input_count = 18,
                                     .cardinal_count = 4,
                                     .default_deadzone = 15,
                                     .key_width = 0,
                                     .seed = kN64Seed,
                                     .legacy_probe = nullptr,
                                     .first_cardinal = 4};
// Without a seed a new file begins directly with the generated sections. No wrapper set below uses
// this spec, so it goes with the generic functions.
const VuiPadBindsSpec kVuiGbaPadSpec = {.input_names = kGbaPadNames,
                                        .input_defaults = kGbaPadDefaults,
                                        .input_count = 20,
                                        .cardinal_count = 4,
                                        .default_deadzone = 20,
                                        .key_width = 0,
                                        .seed = nullptr,
                                        .legacy_probe = nullptr,
                                        .first_cardinal = 0};

// Defines one console's whole set of functions. The third argument is pasted onto the prefix to
// name the label function. The spec must be a named global object, because its address identifies
// the store.
#define VUI_PAD_WRAPPERS(prefix, spec, label)                                                                       \
  void prefix##_init(const char *path) { vui_pad_binds_init(&spec, path); }                                         \
  void prefix##_set(const char *path, const char *guid, int input, int kind, int value, int direction) {            \
    vui_pad_binds_set(&spec, path, guid, input, kind, value, direction);                                            \
  }                                                                                                                 \
  void prefix##_reset(const char *path, const char *guid) { vui_pad_binds_reset(&spec, path, guid); }               \
  void prefix##_remember(const char *path, const char *guid, const char *name, int deadzone) {                      \
    vui_pad_binds_remember(&spec, path, guid, name, deadzone);                                                      \
  }                                                                                                                 \
  void prefix##_save_profile(const char *path, const char *guid, const char *name, int name_custom, int deadzone) { \
    vui_pad_binds_save_profile(&spec, path, guid, name, name_custom, deadzone);                                     \
  }                                                                                                                 \
  void prefix##_rename(const char *path, const char *guid, const char *name) {                                      \
    vui_pad_binds_rename(&spec, path, guid, name);                                                                  \
  }                                                                                                                 \
  void prefix##_delete(const char *path, const char *guid) { vui_pad_binds_delete(&spec, path, guid); }             \
  void prefix##label(const char *path, const char *guid, int input, char *dst, size_t dst_size) {                   \
    vui_pad_binds_label(&spec, path, guid, input, dst, dst_size);                                                   \
  }                                                                                                                 \
  int prefix##_known_count(const char *path) { return vui_pad_binds_known_count(&spec, path); }                     \
  int prefix##_known_at(const char *path, int index, char *guid_out, size_t guid_size, char *name_out,              \
                        size_t name_size) {                                                                         \
    return vui_pad_binds_known_at(&spec, path, index, guid_out, guid_size, name_out, name_size);                    \
  }                                                                                                                 \
  void prefix##_name(const char *path, const char *guid, char *dst, size_t dst_size) {                              \
    vui_pad_binds_name(&spec, path, guid, dst, dst_size);                                                           \
  }                                                                                                                 \
  int prefix##_name_is_custom(const char *path, const char *guid) {                                                 \
    return vui_pad_binds_name_is_custom(&spec, path, guid);                                                         \
  }                                                                                                                 \
  int prefix##_deadzone(const char *path, const char *guid) { return vui_pad_binds_deadzone(&spec, path, guid); }

// PSX and SNES get a function ending in "_label"; for N64 the same function ends in "_source".
VUI_PAD_WRAPPERS(vui_psx_pad_binds, kPsxPadSpec, _label)
VUI_PAD_WRAPPERS(vui_snes_pad_binds, kSnesPadSpec, _label)
VUI_PAD_WRAPPERS(vui_n64_pad_binds, kN64PadSpec, _source)

const char *vui_snes_pad_binds_legacy_token(const char *token) {
  if (!token) return nullptr;
  size_t n = strlen(token);
  // Up to 23 characters fit into low with the terminator. Longer tokens are refused instead of
  // being cut, so a cut one cannot match by accident.
  if (n < 1 || n > 23) return nullptr;
  char low[24];
  lower_cut(low, sizeof low, token);
  for (const auto &row : kLegacyToken)
    if (strcmp(row.token, low) == 0) return row.source;
  return nullptr;
}

// The -1 for a row outside the table can be passed on: vui_pad_binds_set ignores a negative input
// and vui_pad_binds_label answers "(unbound)".
int vui_snes_pad_binds_index_from_ui(int row) { return row >= 0 && row < 12 ? kUiToStore[row] : -1; }

// Keeps the pad mapping apart from the file that path names: "x/input.cfg" gives "x/input.ini".
void vui_n64_pad_binds_path(const char *path, char *dst, size_t dst_size) {
  vui_pad_binds_sibling_path(path, "input.ini", dst, dst_size);
}
