/*
 * Copies settings between the text of an ini file and the fixed fields of LauncherHostSettings,
 * driven by one table, kSettings. Reading walks the text line by line, finds the row whose section
 * and key match, converts the value and stores it at the row's byte offset. Saving walks the table
 * instead, compares two copies of the settings and writes the rows that differ. Both directions
 * use the same kinds, bounds and offer flags, so a number that passes the bounds on saving is
 * written in a form the reader accepts again.
 */
#include "launcher/launcher_settings.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"

namespace {

// A new kind needs a case in both convert and format; without one it is handled as a plain decimal
// number.
enum SettingKind { KIND_INT, KIND_BOOL, KIND_TEXT, KIND_OUTPUT, KIND_ASPECT, KIND_VSYNC };

constexpr size_t kNoFlag = SIZE_MAX;

// Byte offsets let one loop serve fields of different types. A row whose kind is not KIND_TEXT
// must point at a 4-byte integer, because reader and writer copy exactly one int32_t there without
// looking at size.
struct SettingRow {
  const char *section;
  const char *key;
  size_t field;  // offset in LauncherHostSettings
  size_t size;   // field size in bytes
  size_t flag;   // offset of the int32 offer flag in LauncherGameInfo, or kNoFlag
  int kind;      // SettingKind
  // Inclusive bounds on the stored number, not on the text in the file: VSync "0" is stored as 2,
  // which lies within 1 to 3. Text rows ignore them.
  int min, max;
};

#define S_FIELD(f) offsetof(LauncherHostSettings, f), sizeof(LauncherHostSettings::f)
// Addresses one element of an int32_t array: index 1 lies 4 bytes after the start of the field.
#define S_INT32(f, i) offsetof(LauncherHostSettings, f) + (i) * sizeof(int32_t), sizeof(int32_t)
#define S_FLAG(f) offsetof(LauncherGameInfo, f)

// Each section and key pair must stay unique, since the reader stops at the first row that matches
// and applies.
const SettingRow kSettings[] = {
    {"Graphics", "WindowScale", S_FIELD(window_scale), kNoFlag, KIND_INT, 1, 8},
    {"Graphics", "Fullscreen", S_FIELD(fullscreen), kNoFlag, KIND_INT, 0, 2},
    {"Graphics", "IgnoreAspectRatio", S_FIELD(ignore_aspect), kNoFlag, KIND_BOOL, 0, 1},
    {"Graphics", "LinearFiltering", S_FIELD(linear_filter), kNoFlag, KIND_BOOL, 0, 1},
    {"Graphics", "OutputMethod", S_FIELD(output_method), kNoFlag, KIND_OUTPUT, 0, 2},
    {"Graphics", "Shader", S_FIELD(shader_path), S_FLAG(shader_offered), KIND_TEXT, 0, 0},
    {"Graphics", "DisplayAspect", S_FIELD(aspect), S_FLAG(display_aspect_offered), KIND_ASPECT, 0, 2},
    {"Graphics", "FrameBlend", S_FIELD(frame_blend), S_FLAG(frame_blend_offered), KIND_BOOL, 0, 1},
    {"Graphics", "VSync", S_FIELD(vsync), S_FLAG(vsync_offered), KIND_VSYNC, 1, 3},
    {"Graphics", "Renderer", S_FIELD(renderer_id), S_FLAG(renderer_offered), KIND_TEXT, 0, 0},
    {"Sound", "EnableAudio", S_FIELD(audio_enabled), kNoFlag, KIND_BOOL, 0, 1},
    {"Sound", "AudioFreq", S_FIELD(audio_rate), kNoFlag, KIND_INT, 8000, 96000},
    {"Sound", "Volume", S_FIELD(volume), kNoFlag, KIND_INT, 0, 100},
    {"Sound", "Msu1Enabled", S_FIELD(msu1_enabled), S_FLAG(msu1_offered), KIND_BOOL, 0, 1},
    {"Sound", "Msu1Dir", S_FIELD(msu1_dir), S_FLAG(msu1_offered), KIND_TEXT, 0, 0},
    {"General", "SkipLauncher", S_FIELD(skip_launcher), kNoFlag, KIND_BOOL, 0, 1},
    {"General", "RunAhead", S_FIELD(run_ahead), S_FLAG(run_ahead_offered), KIND_INT, 0, 4},
    {"Rewind", "Enabled", S_FIELD(rewind_enabled), S_FLAG(rewind_offered), KIND_BOOL, 0, 1},
    {"Rewind", "Depth", S_FIELD(rewind_depth), S_FLAG(rewind_offered), KIND_INT, 1, 600},
    {"Rewind", "Interval", S_FIELD(rewind_interval), S_FLAG(rewind_offered), KIND_INT, 1, 60},
    {"Controller", "SourceP1", S_INT32(source_kind, 0), kNoFlag, KIND_INT, 0, 2},
    {"Controller", "SourceP2", S_INT32(source_kind, 1), kNoFlag, KIND_INT, 0, 2},
    {"GamepadMap", "Deadzone", S_INT32(deadzone, 0), kNoFlag, KIND_INT, 0, 100},
    {"GamepadMap", "DeadzoneP2", S_INT32(deadzone, 1), kNoFlag, KIND_INT, 0, 100},
    {"Controller", "GuidP1", offsetof(LauncherHostSettings, source_pad_guid), 40, kNoFlag, KIND_TEXT, 0, 0},
    {"Controller", "GuidP2", offsetof(LauncherHostSettings, source_pad_guid) + 40, 40, kNoFlag, KIND_TEXT, 0, 0},
};
static_assert(sizeof kSettings / sizeof kSettings[0] == 26);

struct Word {
  const char *text;
  int value;
};
// Position must equal value here, because format indexes this list with the stored number;
// reordering it would save the wrong word.
const Word kOutputWords[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// Several spellings share a value when read; format writes back just "4:3", "8:7" or "1:1".
const Word kAspectWords[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0},           {"8:7", 1}, {"SquarePixels", 1},
                             {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};
const Word kVsyncWords[] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};

// Rows without a flag apply to any game; the others need a non-null game, whose flag is read at
// the row's offset.
bool row_applies(const SettingRow &row, const LauncherGameInfo *game) {
  if (row.flag == kNoFlag) return true;
  int32_t flag;
  memcpy(&flag, reinterpret_cast<const char *>(game) + row.flag, sizeof flag);
  return flag != 0;
}

int32_t get_int(const LauncherHostSettings *s, const SettingRow &row) {
  int32_t v;
  memcpy(&v, reinterpret_cast<const char *>(s) + row.field, sizeof v);
  return v;
}

const char *settings_file(const LauncherGameInfo *game) {
  return game->settings_path && *game->settings_path ? game->settings_path : "config.ini";
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return std::string();
  size_t z = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, z + 1 - a);
}

// Accepts a decimal number only when it fills the whole text: "12x" stops at the x and fails.
// errno is cleared first because strtol sets it on overflow but does not reset it on success.
bool parse_int(const std::string &text, int *out) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (errno || *end || end == text.c_str() || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Turns the text into the stored number. out may already be written when the result is false, so a
// caller must use it only on true.
bool convert(const SettingRow &row, const std::string &value, int *out) {
  auto words = [&](const Word *list, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (launcher_text_equal_nocase(value.c_str(), list[i].text)) {
        *out = list[i].value;
        return true;
      }
    return false;
  };
  bool ok = false;
  switch (row.kind) {
    case KIND_OUTPUT:
      ok = words(kOutputWords, 3);
      break;
    case KIND_ASPECT:
      ok = words(kAspectWords, 9);
      break;
    case KIND_VSYNC:
      ok = words(kVsyncWords, 5);
      break;
    case KIND_BOOL:
      if (launcher_text_equal_nocase(value.c_str(), "false")) {
        *out = 0;
        ok = true;
      } else if (launcher_text_equal_nocase(value.c_str(), "true")) {
        *out = 1;
        ok = true;
      } else
        ok = parse_int(value, out);
      break;
    default:
      ok = parse_int(value, out);
      break;
  }
  // The bounds also limit numeric spellings of a switch: "2" parses for a KIND_BOOL row but fails
  // against 0 to 1.
  return ok && *out >= row.min && *out <= row.max;
}

std::string format(const SettingRow &row, int v) {
  switch (row.kind) {
    case KIND_OUTPUT:
      // v must be 0 to 2 here; the bounds check in launcher_settings_save runs before the call and
      // ensures it.
      return kOutputWords[v].text;
    case KIND_ASPECT:
      return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    case KIND_VSYNC:
      return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
    default:
      return std::to_string(v);
  }
}

bool snes(const LauncherGameInfo *game) { return launcher_settings_supported(game) != 0; }

}  // namespace

int launcher_settings_supported(const LauncherGameInfo *game) {
  return game && launcher_text_equal_nocase(game->system_name, "SUPER NINTENDO") ? 1 : 0;
}

void launcher_settings_parse(LauncherHostSettings *settings, const LauncherGameInfo *game, const char *text,
                             size_t size) {
  if (!settings || !snes(game) || !text) return;
  std::string section;
  bool have_section = false;
  size_t start = 0;
  while (start < size) {
    const char *nl = static_cast<const char *>(memchr(text + start, '\n', size - start));
    size_t end = nl ? static_cast<size_t>(nl - text) : size;
    size_t len = end - start;
    std::string raw(text + start, len);
    start = end + 1;
    if (len > 2047) continue;  // a longer line is skipped to its end
    // Drops everything from the first zero byte on, so the later C-string comparisons see the same
    // text as the std::string operations.
    raw.resize(strlen(raw.c_str()));
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without a closing bracket ends the current section, and its keys are ignored
      // until the next complete header.
      have_section = close != std::string::npos;
      section = have_section ? trim(line.substr(1, close - 1)).substr(0, 63) : std::string();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || !have_section) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    for (const SettingRow &row : kSettings) {
      if (!launcher_text_equal_nocase(row.section, section.c_str()) ||
          !launcher_text_equal_nocase(row.key, key.c_str()) || !row_applies(row, game))
        continue;
      char *field = reinterpret_cast<char *>(settings) + row.field;
      if (row.kind == KIND_TEXT) {
        // The strict comparison leaves room for the terminator: a 40-byte GUID field takes at most
        // 39 characters. An empty value is stored and clears the field.
        if (value.size() < row.size && value.find('\0') == std::string::npos)
          memcpy(field, value.c_str(), value.size() + 1);
      } else {
        // Trailing comments are cut only from numbers and words, so "3 ; large" becomes "3". Texts
        // keep both characters, as a path may contain them.
        size_t cut = value.find_first_of("#;");
        std::string v = cut == std::string::npos ? value : trim(value.substr(0, cut));
        int out = 0;
        // A rejected value leaves the field as it was, so a default or an earlier valid line
        // survives.
        if (convert(row, v, &out)) {
          int32_t stored = out;
          memcpy(field, &stored, sizeof stored);
        }
      }
      // One line sets one row at most. Lines apply in file order, so the last valid line for a
      // repeated key wins.
      break;
    }
  }
}

void launcher_settings_load(LauncherHostSettings *settings, const LauncherGameInfo *game) {
  if (!settings || !snes(game)) return;
  std::string text;
  if (!launcher_ini_read_file(settings_file(game), &text)) return;
  launcher_settings_parse(settings, game, text.data(), text.size());
}

int launcher_settings_save(const LauncherHostSettings *edited, const LauncherHostSettings *before,
                           const LauncherGameInfo *game) {
  if (!edited || !before || !snes(game)) return 0;
  // settings_file dereferences game, so the snes check above, which is false for null, has to come
  // first.
  const char *path = settings_file(game);
  int failed = 0;
  for (const SettingRow &row : kSettings) {
    if (!row_applies(row, game)) continue;
    if (row.kind == KIND_TEXT) {
      const char *now = reinterpret_cast<const char *>(edited) + row.field;
      const char *old = reinterpret_cast<const char *>(before) + row.field;
      // strcmp and strpbrk need a terminator inside the field; a row with either text unterminated
      // is left out.
      if (!memchr(now, '\0', row.size) || !memchr(old, '\0', row.size)) continue;
      // A line break inside the value would split it into a second line of the file.
      if (strcmp(now, old) == 0 || strpbrk(now, "\r\n")) continue;
      failed += !launcher_ini_kv_write(path, row.section, row.key, now);
    } else {
      int32_t v = get_int(edited, row);
      // Comparing before writing leaves keys the user did not change untouched in the file.
      if (v == get_int(before, row) || v < row.min || v > row.max) continue;
      failed += !launcher_ini_kv_write(path, row.section, row.key, format(row, v).c_str());
    }
  }
  // These two keys are derived from source_kind, and only the value 2 gives "true". They have no
  // row in kSettings, so the reader does not take them back.
  for (int p = 0; p < 2; ++p) {
    if (edited->source_kind[p] == before->source_kind[p]) continue;
    failed += !launcher_ini_kv_write(path, "GamepadMap", p ? "EnableGamepad2" : "EnableGamepad1",
                                     edited->source_kind[p] == 2 ? "true" : "false");
  }
  return failed;
}
