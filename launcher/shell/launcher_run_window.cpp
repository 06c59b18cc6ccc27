// The launcher's front door: vorel_launcher_run_window and its switches.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_pickers.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_platform.h"
#include "platform/pl_env.h"

// Runs one launcher session, from the host's call to the code the host acts on. An early exit
// covers the picker self-test and a netplay handoff passed through the environment; both finish
// before a window exists. Otherwise the platform window is opened, a model is filled from settings
// and bindings, and the backend, or its replacement, runs on platform, model and theme. Its action
// then decides the result, after the window has closed and the model has been committed and saved.
// The window switches must be set before the run, because the platform is opened inside it.
void vorel_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

void vorel_launcher_set_window_hidden(int hidden) { launcher_platform_set_hidden_window(hidden ? 1 : 0); }

namespace {

LauncherBackendRun s_backend_replacement = nullptr;

// Truncates to size - 1 characters and terminates; null text gives an empty string.
void copy_out(char *out, size_t size, const char *text) {
  if (!out || !size) return;
  snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

void launcher_backend_set_replacement(LauncherBackendRun run) { s_backend_replacement = run; }

int vorel_launcher_run_window(const char *title, LauncherHostSettings *settings, const LauncherGameInfo *game,
                              const char *assets_base, const char *rom_path, char *out_rom, size_t out_rom_size) {
  launcher_entry_clear_relaunch();
  launcher_pickers_use_desktop();
  if (launcher_file_picker_selftest()) return 2;
  char path[2048];
  long length = pl_env_lookup("VOREL_NETPLAY_LAUNCH", path, sizeof path);
  if (length > 0) {
    // The buffer needs room for the terminator, so a length of 2047 fits and 2048 is refused.
    bool too_long = (size_t)length >= sizeof path;
    // Emptied before both exits below, so the path isn't left in the environment for a later run.
    SDL_setenv("VOREL_NETPLAY_LAUNCH", "", 1);
    if (too_long) {
      fprintf(stderr, "netplay handoff: the launch record path is too long\n");
      return 1;
    }
    return launcher_netplay_handoff(path, settings, game, rom_path, out_rom, out_rom_size);
  }
  launcher_boot_timing_mark("vui:run_window:enter");

  int width = LAUNCHER_WINDOW_DEFAULT_WIDTH, height = LAUNCHER_WINDOW_DEFAULT_HEIGHT;
  char size_path[1100];
  bool have_size_file = game && launcher_window_size_path(game->settings_path, size_path, sizeof size_path);
  if (have_size_file) launcher_window_size_read(size_path, &width, &height);

  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return 2;

  std::unique_ptr<LauncherModel> model(new LauncherModel());
  if (game) {
    launcher_platform_set_icon(&platform, game->icon_path);
    // With in_game set, the host's settings are used as passed in, without loading them again.
    if (!game->in_game) launcher_settings_load(settings, game);
  } else {
    launcher_settings_load(settings, nullptr);
  }
  launcher_model_init(model.get(), settings, game, rom_path);
  model->snes_settings = game && equal(game->system_name, "SUPER NINTENDO") ? 1 : 0;
  launcher_binds_load(model.get(), game ? game->settings_path : nullptr, game ? game->bindings_path : nullptr);
  // Copied after the model is set up and before the user can edit, so that the save at the end
  // receives both the old and the new values.
  std::unique_ptr<LauncherHostSettings> snapshot(new LauncherHostSettings(model->settings));
  launcher_boot_timing_mark("vui:model+binds_ready");

  if (!launcher_theme_game_overrides_loaded() && assets_base) {
    char dir[4096];
    if (launcher_assets_dir_resolve(assets_base, dir, sizeof dir)) {
      // The 32 extra bytes cover the longest case: 4095 characters of dir, 15 of "/theme_game.ini"
      // and the terminator.
      char ini[4096 + 32];
      snprintf(ini, sizeof ini, "%s/theme_game.ini", dir);
      launcher_theme_load_game_overrides(ini);
    }
  }
  LauncherTheme theme;
  launcher_theme_for_game(&theme, game ? game->system_key : nullptr);

  launcher_backend_set_assets_directory(assets_base);
  int action = s_backend_replacement ? s_backend_replacement(&platform, model.get(), &theme)
                                     : launcher_backend_run(&platform, model.get(), &theme);
  launcher_backend_set_assets_directory(nullptr);

  // The size is read from the platform record, so this comes before the close.
  if (have_size_file) launcher_window_size_write(size_path, platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("vui:platform_closed");

  // Leaves before commit and save, so the model's edits are not written back; the window size
  // already has been.
  if (model->exit_requested) return 4;
  launcher_model_commit(model.get(), settings);
  launcher_settings_save(&model->settings, snapshot.get(), game);

  if (action == 1 || action == 3) {
    if (out_rom && out_rom_size) {
      const char *effective = launcher_model_effective_rom_path(model.get());
      // An empty or null model path falls back to the rom_path the host passed in.
      copy_out(out_rom, out_rom_size, (effective && *effective) ? effective : rom_path);
    }
    if (action == 3) {
      if (model->relaunch_exe[0]) launcher_entry_store_relaunch(model->relaunch_exe);
      return 3;
    }
    return 0;
  }
  // No game is being started, so the launch record is zeroed after the commit.
  if (settings) memset(&settings->launch_record, 0, sizeof settings->launch_record);
  return 1;
}
