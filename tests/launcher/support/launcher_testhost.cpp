// The launcher's test host: fills the game description and settings as the NES bridge does
// (settings file in the folder given as the first argument), runs vorel_launcher_run_window
// and prints the result, the ROM and the committed settings as one JSON line on standard
// output. ZOD_TESTHOST_NETPLAY picks a fake netplay table with the launch-record slots:
// "accept" takes every record, "refuse" refuses with a reason holding a tab, a quote and a
// 0xFF byte; unset leaves the slots empty as this program's game does.
// ZOD_TESTHOST_SYSTEM_KEY replaces the console key (the theme follows it).
// ZOD_TESTHOST_LOADING runs the loading screen instead, with a scripted poll
// (testhost_loading.cpp).
// The window runs the gallery loop of test_backend.cpp (background and galleries); with
// ZOD_TESTHOST_MAIN_LOOP=1 it runs the screens' main loop as the program does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_api.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher_fixture.h"

namespace {

size_t g_record_size;

int apply_accept(void *, const char *text, char *, int) {
  g_record_size = strlen(text);
  return 0;
}

int apply_refuse(void *, const char *, char *reason, int size) {
  snprintf(reason, (size_t)size, "bad\trecord \"x\" \xff end");
  return 1;
}

int fill_launch(void *, VorelLauncherCNetplayLaunch *launch) {
  launch->valid = 1;
  launch->session_id = 9;
  launch->local_slot = 1;
  return 1;
}

std::string json_text(const char *text) {
  std::string out = "\"";
  for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
    if (*p == '"' || *p == '\\') out += '\\';
    if (*p < 32) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += (char)*p;
    }
  }
  return out + "\"";
}

}  // namespace

int gallery_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
void testhost_pad_hook_install(void);                                      // testhost_pad_hook.cpp (ZOD_TESTHOST_PAD)
int testhost_loading_run(const char *mode, const LauncherGameInfo *game);  // testhost_loading.cpp

int main(int argc, char **argv) {
  const char *loop = getenv("ZOD_TESTHOST_MAIN_LOOP");
  if (!loop || strcmp(loop, "1") != 0) launcher_backend_set_replacement(gallery_backend_run);
  std::string folder = argc > 1 ? argv[1] : ".";
  launcher_test::NesGame game;
  game.settings_path = folder + "/config.ini";
  game.rom_cache = folder + "/rom.cfg";
  game.info.settings_path = game.settings_path.c_str();
  game.info.rom_cache_path = game.rom_cache.c_str();
  std::string bindings = folder + "/keybinds.ini";
  game.info.bindings_path = bindings.c_str();
  if (const char *key = getenv("ZOD_TESTHOST_SYSTEM_KEY")) game.info.system_key = key;
  const char *mode = getenv("ZOD_TESTHOST_NETPLAY");
  if (mode && strcmp(mode, "accept") == 0) {
    game.netplay.table.apply_launch_record = apply_accept;
    game.netplay.table.fill_launch = fill_launch;
  } else if (mode && strcmp(mode, "refuse") == 0) {
    game.netplay.table.apply_launch_record = apply_refuse;
    game.netplay.table.fill_launch = fill_launch;
  }
  if (const char *loading = getenv("ZOD_TESTHOST_LOADING")) return testhost_loading_run(loading, &game.info);
  LauncherHostSettings settings = launcher_test::nes_settings();
  settings.launch_record.valid = 0;
  char rom[1024] = "unset";
  const char *rom_path = argc > 2 ? argv[2] : nullptr;
  vorel_launcher_set_preserve_sdl(1);
  testhost_pad_hook_install();
  int result =
      vorel_launcher_run_window("Zorvan 4 Launcher", &settings, &game.info, nullptr, rom_path, rom, sizeof rom);
  const char *left = getenv("VOREL_NETPLAY_LAUNCH");
  std::string pads;  // player 1's eight controller bindings
  for (int b = 0; b < 8; b++) pads += (b ? "," : "") + std::to_string(settings.host_pad_bindings[0][b]);
  printf(
      "{\"result\":%d,\"rom\":%s,\"volume\":%d,\"window_scale\":%d,\"launch_valid\":%d,"
      "\"launch_session\":%d,\"record_size\":%zu,\"handoff_env\":%s,\"p1_pads\":[%s]}\n",
      result, json_text(rom).c_str(), (int)settings.volume, (int)settings.window_scale,
      (int)settings.launch_record.valid, (int)settings.launch_record.session_id, g_record_size,
      json_text(left ? left : "(unset)").c_str(), pads.c_str());
  fflush(stdout);
  return 0;
}
