// libFuzzer target over the binding files' readers and the INI key writer. The first byte
// chooses the reader: 0 the NES keybinds.ini reader, 1 the generic keybinds reader, 2 the
// "KeyMap" reader, 3 the SNES settings table reader, 4 the INI key writer (the rest split
// at the first three zero bytes into file text, section, key and value). Each result is
// checked for what the readers promise: values in range, fixed fields terminated, named
// players kept on save, and the writer's output ending in a line feed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      NesKbState st;
      nes_kb_defaults(&st);
      nes_kb_load_ini(text, n, &st);
      if (st.zapper_mouse > 1 || st.zapper_crosshair > 1) abort();
      break;
    }
    case 1: {
      int32_t table[VORELUI_KB_PLAYERS * VORELUI_KB_BUTTONS] = {};
      uint32_t named = 0;
      vorelui_keybinds_parse(text, n, table, &named);
      for (int32_t v : table)
        if (v < 0 || v > 517) abort();
      std::string out = vorelui_keybinds_text(table, named);
      int32_t again[VORELUI_KB_PLAYERS * VORELUI_KB_BUTTONS] = {};
      uint32_t named_again = 0;
      vorelui_keybinds_parse(out.data(), out.size(), again, &named_again);
      if ((named_again & named) != named) abort();  // a named player keeps its section
      break;
    }
    case 2: {
      char labels[21][32];
      memset(labels, 'x', sizeof labels);
      for (auto &l : labels) l[31] = '\0';
      int32_t assist[4] = {1, 2, 3, 4};
      launcher_keymap_apply(text, n, labels, assist, 4);
      for (auto &l : labels)
        if (!memchr(l, '\0', 32)) abort();
      break;
    }
    case 3: {
      LauncherGameInfo game;
      memset(&game, 0, sizeof game);
      game.system_name = "SUPER NINTENDO";
      game.shader_offered = game.renderer_offered = game.msu1_offered = 1;
      game.vsync_offered = game.rewind_offered = game.display_aspect_offered = 1;
      LauncherHostSettings s;
      memset(&s, 0, sizeof s);
      launcher_settings_parse(&s, &game, text, n);
      if (!memchr(s.shader_path, '\0', sizeof s.shader_path) || !memchr(s.renderer_id, '\0', sizeof s.renderer_id) ||
          !memchr(s.source_pad_guid[1], '\0', sizeof s.source_pad_guid[1]))
        abort();
      if (s.volume < 0 || s.volume > 100 || s.vsync < 0 || s.vsync > 3) abort();
      break;
    }
    default: {
      std::string parts[4];
      int part = 0;
      for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\0' && part < 3) {
          ++part;
          continue;
        }
        parts[part].push_back(text[i]);
      }
      std::string out;
      if (!launcher_ini_kv_edit(parts[0].data(), parts[0].size(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                                &out))
        abort();
      if (out.empty() || out.back() != '\n') abort();
      break;
    }
  }
  return 0;
}
