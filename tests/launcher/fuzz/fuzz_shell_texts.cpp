// libFuzzer target over the launcher shell's readers of outside text. The first byte chooses:
// 0 the theme_game.ini parser, 1 the emoji scanner, 2 the launcher-window.ini reader, 3 the
// UI script reader (loaded and stepped without a window until it closes), 4 the hand-off's
// status line. Each result is checked for what the readers promise.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/vorel_emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      LauncherThemeOverrides record;
      int accepted = launcher_theme_overrides_parse(text, n, &record);
      if (accepted < 0 || (record.mask >> LAUNCHER_THEME_COLOR_COUNT) != 0) abort();
      for (int i = 0; i < LAUNCHER_THEME_COLOR_COUNT; i++) {
        const ZodColor &c = record.colors[i];
        if (!(c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1 && c.a >= 0 && c.a <= 1)) abort();
      }
      break;
    }
    case 1: {
      size_t start = 0, offset = 0, length = 0, found = 0;
      while (vorel_emoji_scan(text, n, start, &offset, &length)) {
        if (offset < start || length == 0 || offset + length > n) abort();
        start = offset + length;
        if (++found > n) abort();
      }
      break;
    }
    case 2: {
      int w = 0, h = 0;
      if (launcher_window_size_parse(text, n, &w, &h) &&
          (w < LAUNCHER_WINDOW_MIN || w > LAUNCHER_WINDOW_MAX || h < LAUNCHER_WINDOW_MIN || h > LAUNCHER_WINDOW_MAX))
        abort();
      break;
    }
    case 3: {
      std::string script(text, n);
      launcher_debug_init_script(script.c_str());
      if (launcher_debug_command_count() > LAUNCHER_SCRIPT_MAX_COMMANDS) abort();
      for (int i = 0; i < launcher_debug_command_count(); i++)
        if (strlen(launcher_debug_command(i)) > LAUNCHER_SCRIPT_MAX_TEXT) abort();
      // Waits are bounded here: a long "wait:" only skips steps.
      for (int step = 0; step < 200 && !launcher_debug_step_pending(nullptr); step++) {
      }
      launcher_debug_init_script(nullptr);
      break;
    }
    case 4: {
      std::string reason(text, n);
      char out[8192];
      size_t len = launcher_handoff_status_json(reason.c_str(), out, sizeof out);
      if (len && (out[len - 1] != '\n' || strlen(out) != len)) abort();
      for (size_t i = 0; i < len; i++)
        if ((unsigned char)out[i] < 32 && out[i] != '\n') abort();
      break;
    }
  }
  return 0;
}
