// Hotkey and assist-key names under "KeyMap" of the config file, and the reader of that
// section (the bridge applies it at load; kept apart so that it needs no model state).
#include <string.h>

#include <string>

#include <SDL2/SDL_keyboard.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"

namespace {

// Indexed by hotkey number, in step with kHotkeyDef: entry 3 pairs "PauseDimmed" with "P". A name
// added to one table needs its partner at the same position in the other.
const char *const kHotkeyKey[LAUNCHER_HOTKEY_COUNT] = {
    "Fullscreen", "Reset",         "Pause",        "PauseDimmed",    "Turbo",         "WindowBigger", "WindowSmaller",
    "VolumeUp",   "VolumeDown",    "DisplayPerf",  "ToggleRenderer", "SolarBrighter", "SolarDimmer",  "SolarLive",
    "Rewind",     "SaveStateMenu", "OpenLauncher", "TurboToggle",    "QuickSave",     "QuickLoad",    "Screenshot"};
const char *const kHotkeyDef[LAUNCHER_HOTKEY_COUNT] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",       "",   "Keypad +", "Keypad -", "F",          "R",
    "",           "",       "",        "F8", "F7",  "Ctrl+L", "F9", "F5",       "Shift+F5", "PrintScreen"};
// These names also stand in kHotkeyKey, so one line can serve both outputs: "Turbo = Tab" sets
// labels[4] and assist_keys[2].
const char *const kAssistKey[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};

}  // namespace

const char *launcher_hotkey_key(int hotkey) {
  return hotkey >= 0 && hotkey < LAUNCHER_HOTKEY_COUNT ? kHotkeyKey[hotkey] : nullptr;
}

const char *launcher_hotkey_default(int hotkey) {
  return hotkey >= 0 && hotkey < LAUNCHER_HOTKEY_COUNT ? kHotkeyDef[hotkey] : nullptr;
}

const char *launcher_assist_key(int index) { return index >= 0 && index < 4 ? kAssistKey[index] : nullptr; }

// Overlays the file's settings on what the caller put in labels and assist_keys: entries without a
// line keep their old content, and a repeated key takes its last line. labels needs
// LAUNCHER_HOTKEY_COUNT rows.
void launcher_keymap_apply(const char *text, size_t size, char (*labels)[32], int32_t *assist_keys, int assist_count) {
  if (!text || !labels) return;
  if (assist_count > 4) assist_count = 4;
  // A zero count keeps the assist loop from writing through the null array.
  if (!assist_keys) assist_count = 0;
  bool in_keymap = false;
  size_t start = 0;
  while (start < size) {
    const char *nl = static_cast<const char *>(memchr(text + start, '\n', size - start));
    size_t end = nl ? static_cast<size_t>(nl - text) : size;
    std::string line(text + start, end - start);
    start = end + 1;
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    // The carriage return is trimmed at this end alone. For a line of just "\r", z is npos, z + 1
    // - a wraps to 0 and the line becomes empty.
    size_t z = line.find_last_not_of(" \t\r");
    line = line.substr(a, z + 1 - a);
    line.resize(strlen(line.c_str()));  // a zero byte ends the line
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // The name starts at index 1, so its length is close - 1: 6 for "[KeyMap]", where close is
      // 7. Without a bracket the rest of the line is the name.
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_keymap = name.size() == 6 && launcher_text_equal_nocase(name.c_str(), "KeyMap");
      continue;
    }
    if (!in_keymap) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // A key of nothing but blanks gives npos + 1, which is 0, so it is erased whole and matches no
    // name.
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(eq + 1);
    size_t v = value.find_first_not_of(" \t");
    value = v == std::string::npos ? std::string() : value.substr(v);
    // The comment goes before the trailing trim, so "F8  # back" ends as "F8".
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.erase(hash);
    size_t vz = value.find_last_not_of(" \t");
    value.erase(vz == std::string::npos ? 0 : vz + 1);
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h) {
      if (!launcher_text_equal_nocase(key.c_str(), kHotkeyKey[h])) continue;
      bool unbound = value.empty() || launcher_text_equal_nocase(value.c_str(), "None") ||
                     launcher_text_equal_nocase(value.c_str(), "(unbound)");
      launcher_text_copy(labels[h], 32, unbound ? "(unbound)" : value.c_str());
    }
    for (int i = 0; i < assist_count; ++i) {
      if (!launcher_text_equal_nocase(key.c_str(), kAssistKey[i])) continue;
      // An assist key is one scancode, so a combination such as "Shift+F5" or a comma list is
      // stored as 0, the value SDL also returns for a name it doesn't know.
      if (value.find_first_of("+,") != std::string::npos)
        assist_keys[i] = 0;
      else
        assist_keys[i] = static_cast<int32_t>(SDL_GetScancodeFromName(value.c_str()));
    }
  }
}
