// Shared fixture of the launcher model tests: the NES game description and settings as
// the NES bridge fills them, a scripted netplay callback table and a heap-held model.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace launcher_test {

// A scripted netplay host: every answer is a field; calls are counted.
struct FakeNetplay {
  int in_lobby_answer = 0;
  int in_lobby_calls = 0;
  int max_slots_answer = 2;
  int max_slots_lan_arg = -1;
  int default_rollback_answer = -1;
  int default_rollback_seats = -1;
  int rollback_answer = 0;
  int input_delay_answer = 4;
  const char *player_name_answer = "Alice";
  const char *default_url_answer = "wss://lobby.example/ws";
  VorelLauncherCNetplayCallbacks table{};

  FakeNetplay() {
    table.user = this;
    table.default_url = [](void *u) { return self(u)->default_url_answer; };
    table.player_name = [](void *u) { return self(u)->player_name_answer; };
    table.in_lobby = [](void *u) {
      self(u)->in_lobby_calls++;
      return self(u)->in_lobby_answer;
    };
    table.input_delay_get = [](void *u) { return self(u)->input_delay_answer; };
    table.rollback_get = [](void *u) { return self(u)->rollback_answer; };
    table.create_max_slots = [](void *u, int lan) {
      self(u)->max_slots_lan_arg = lan;
      return self(u)->max_slots_answer;
    };
    table.create_default_rollback = [](void *u, int seats) {
      self(u)->default_rollback_seats = seats;
      return self(u)->default_rollback_answer;
    };
  }
  static FakeNetplay *self(void *u) { return static_cast<FakeNetplay *>(u); }
};

// The assist rows of the NES game without the disk row.
inline const char *const kNesAssistNames[10] = {
    "Menu",   "Fast-forward (hold)", "Screenshot",       "Fullscreen",       "Save-state menu",
    "Rewind", "Player 1: Game L",    "Player 1: Game R", "Player 2: Game L", "Player 2: Game R"};
inline const int32_t kNesAssistKeys[10] = {41, 53, 69, 68, 62, 21, 20, 8, 24, 12};
inline const int32_t kNesAssistPads[10] = {7, 0, 0, 0, 0, 10, 0, 0, 0, 0};
inline const uint8_t kNesSha256[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The settings the NES bridge hands over (only the fields it fills are set).
inline LauncherHostSettings nes_settings() {
  LauncherHostSettings s;
  memset(&s, 0, sizeof s);
  s.window_scale = 3;
  s.fullscreen = 0;
  s.linear_filter = 0;
  s.audio_enabled = 1;
  s.volume = 80;
  s.source_kind[0] = 1;
  s.source_kind[1] = 2;
  s.deadzone[0] = 25;
  s.deadzone[1] = 25;
  s.integer_scale = 1;
  strcpy(s.netplay_name, "");
  s.sharp_filter = 1;
  for (int b = 0; b < 8; b++) {
    s.host_key_bindings[0][b] = 80 + b;
    s.host_pad_bindings[0][b] = 1 + b;
  }
  for (int i = 0; i < 10; i++) {
    s.assist_keys[i] = kNesAssistKeys[i];
    s.assist_pads[i] = kNesAssistPads[i];
  }
  s.rewind_depth = 100;
  s.rewind_interval = 30;
  s.vsync = 1;
  s.rewind_enabled = 1;
  s.zapper_mouse_setting = 1;
  s.zapper_crosshair_setting = -1;
  s.launch_record.valid = 1;  // a stale record must be dropped at init
  s.launch_record.session_id = 77;
  return s;
}

// The NES game description as the bridge fills it (no disk, no BIOS lookup).
struct NesGame {
  LauncherGameInfo info;
  LauncherHostSettings defaults;
  FakeNetplay netplay;
  std::string settings_path = "/home/player/.zorvan4/config.ini";
  std::string rom_cache = "/home/player/.zorvan4/rom.cfg";

  NesGame() {
    memset(&info, 0, sizeof info);
    defaults = nes_settings();
    defaults.window_scale = 2;
    defaults.volume = 100;
    defaults.launch_record.valid = 0;
    info.title = "Zorvan 4";
    info.rom_sha256 = kNesSha256;
    info.rom_sha256_count = 1;
    info.widescreen_offered = 0;
    info.players = 2;
    info.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
    info.system_key = "nes";
    info.settings_path = settings_path.c_str();
    info.renderer_offered = 0;
    info.bios_needed = 0;
    info.media_word = "ROM";
    info.integer_scale_offered = 1;
    info.hdpack_offered = 0;
    info.lobby_available = 1;
    info.netplay_callbacks = &netplay.table;
    info.rom_cache_path = rom_cache.c_str();
    info.sharp_filter_offered = 1;
    info.rewind_offered = 1;
    info.vsync_offered = 1;
    info.defaults = &defaults;
    info.host_owns_bindings = 1;
    info.assist_action_names = kNesAssistNames;
    info.assist_count = 10;
    info.shader_offered = 1;
    info.assist_default_keys = kNesAssistKeys;
    info.assist_default_pads = kNesAssistPads;
    info.zapper_offered = 0;
  }
};

// Models are large: tests keep them on the heap.
inline std::unique_ptr<LauncherModel> new_model() {
  auto m = std::make_unique<LauncherModel>();
  memset(m.get(), 0, sizeof *m);
  return m;
}

inline std::unique_ptr<LauncherModel> init_model(const LauncherHostSettings *s, const LauncherGameInfo *g,
                                                 const char *rom_path = nullptr) {
  auto m = new_model();
  launcher_model_init(m.get(), s, g, rom_path);
  return m;
}

}  // namespace launcher_test
