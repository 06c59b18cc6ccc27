// UI script driver and framebuffer capture.
#include "launcher/shell/launcher_debug.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/shell/launcher_platform.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Runs a text script against the launcher, at most one command per step, and saves the framebuffer
// as a PNG. The script is copied here and cut up in place; g_cmds points into this buffer, so
// command texts last until the next launcher_debug_init_script. Each step takes the command at
// g_cmd_index: some call the model directly, others push SDL events that reach the UI through the
// normal event queue. Commands that wait for something step the index back so that they run again.
// The position survives a game launch, and the next launcher_debug_init carries on from there.
char g_script[LAUNCHER_SCRIPT_MAX_TEXT + 1];
char *g_cmds[LAUNCHER_SCRIPT_MAX_COMMANDS];
int g_cmd_count;
// Next command to run; equal to g_cmd_count when the script has run out.
int g_cmd_index;
// Steps still to be skipped for a wait: command; steps without a model count them down too.
int g_wait_frames;
bool g_active;
// Set when a run ends in a game launch; makes the next launcher_debug_init keep the loaded script,
// once.
bool g_resume_after_launch;
LauncherNetplayHandler g_netplay_handler;

// Joystick id of the pad events the script pushes.
constexpr int kScriptPadId = 42;

bool starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

Uint32 window_id(LauncherPlatform *platform) {
  return (platform && platform->window) ? SDL_GetWindowID(platform->window) : 0;
}

void do_view(LauncherModel *model, const char *name) {
  static const struct {
    const char *name;
    int view;
  } kViews[] = {{"dashboard", LAUNCHER_VIEW_DASHBOARD},
                {"settings", LAUNCHER_VIEW_SETTINGS},
                {"controller", LAUNCHER_VIEW_CONTROLLER},
                {"netplay", LAUNCHER_VIEW_NETPLAY},
                {"mods", LAUNCHER_VIEW_MODS},
                {"assist_tools", LAUNCHER_VIEW_ASSIST},
                {"credits", LAUNCHER_VIEW_CREDITS},
                {"lobby", LAUNCHER_VIEW_LOBBY},
                {"netplay_mode", LAUNCHER_VIEW_NETPLAY_MODE}};
  for (const auto &row : kViews) {
    if (strcmp(name, row.name) != 0) continue;
    if (row.view == LAUNCHER_VIEW_NETPLAY) model->online.lobby_listed = 0;
    launcher_model_set_view(model, row.view);
    return;
  }
}

// Splits "option:value" after a prefix; false when the option is longer than 95 characters
// or there is no ':'.
bool split_option(const char *text, char option[96], const char **value) {
  const char *colon = strchr(text, ':');
  // 95 characters and the closing zero fill the 96-byte buffer. The first colon splits, so the
  // value may hold colons itself: "path:C:/a" gives "path" and "C:/a".
  if (!colon || (size_t)(colon - text) > 95) return false;
  memcpy(option, text, (size_t)(colon - text));
  option[colon - text] = 0;
  *value = colon + 1;
  return true;
}

void do_mod_option(LauncherModel *model, const char *text, bool resource) {
  char option[96];
  const char *value = nullptr;
  if (!split_option(text, option, &value)) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->feature_get || (!resource && !p->feature_set_option)) return;
  VorelLauncherCModFeature feature;
  memset(&feature, 0, sizeof feature);
  // The ids used below belong to the feature selected at this moment, so a script picks another
  // one with mod-select: beforehand.
  if (!p->feature_get(p->user, model->mod_feature_selected, &feature)) return;
  if (resource) {
    launcher_model_import_mod_resource(model, feature.package_id, feature.id, option, value);
  } else if (!p->feature_set_option(p->user, feature.package_id, feature.id, option, value)) {
    fprintf(stderr, "Launcher script: mod option rejected: %s\n", option);
  }
}

void push_pad_button(int button) {
  for (int down = 1; down >= 0; down--) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = kScriptPadId;
    e.cbutton.button = (Uint8)button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  }
}

void do_click(LauncherPlatform *platform, const char *args) {
  float x = 0, y = 0;
  int button = 1;
  // Two numbers are enough, and the button then stays 1 (left): "120.7,40" clicks the left button
  // at 120, 40.
  if (sscanf(args, "%f,%f,%d", &x, &y, &button) < 2) return;
  if (button < 1 || button > 5) return;
  int ix = (int)x, iy = (int)y;
  if (platform && platform->window) SDL_WarpMouseInWindow(platform->window, ix, iy);
  Uint32 id = window_id(platform);
  SDL_Event e;
  memset(&e, 0, sizeof e);
  // The motion goes first so that the pointer is in place when the press arrives.
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = ix;
  e.motion.y = iy;
  SDL_PushEvent(&e);
  for (int down = 1; down >= 0; down--) {
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = (Uint8)button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = ix;
    e.button.y = iy;
    SDL_PushEvent(&e);
  }
}

// One step; model null for the model-free step. Returns 1 when the launcher is to close.
int step_impl(LauncherPlatform *platform, LauncherModel *model) {
  if (!g_active) return 0;
  // The launcher has already decided to play or close, so the rest of the script must not act on
  // this run.
  if (model && model->action != 0) return 0;
  // wait:3 skips three steps; the fourth runs the next command.
  if (g_wait_frames > 0) {
    g_wait_frames--;
    return 0;
  }
  // A script that has run out closes the launcher just as quit does.
  if (g_cmd_index >= g_cmd_count) return 1;
  const char *cmd = g_cmds[g_cmd_index];
  // Without a model only the commands listed here may run, as others use the model without a
  // check. A command not listed keeps its place until a step with a model comes. A new command
  // that touches the model must stay off this list.
  if (!model) {
    static const char *const kFree[] = {"size:", "click:", "key:", "text:", "wait:", "shot:"};
    bool free_cmd = strcmp(cmd, "quit") == 0;
    for (const char *p : kFree) free_cmd = free_cmd || starts(cmd, p);
    if (!free_cmd) return 0;
  }
  // Moved on before the command runs; netplay: and wait-ready take it back by one to be tried
  // again at the next step.
  g_cmd_index++;
  int a = 0, b = 0;
  if (starts(cmd, "view:")) {
    do_view(model, cmd + 5);
  } else if (starts(cmd, "netplay:")) {
    // With no handler set the command counts as refused, and a refusal closes the launcher.
    int r = g_netplay_handler ? g_netplay_handler(model, cmd + 8) : -1;
    if (r == 0) {
      g_cmd_index--;
    } else if (r < 0) {
      fprintf(stderr, "[dbg] netplay command refused: %s\n", cmd + 8);
      return 1;
    }
  } else if (starts(cmd, "mod-select:")) {
    model->mod_feature_selected = atoi(cmd + 11);
  } else if (starts(cmd, "mod-option:")) {
    do_mod_option(model, cmd + 11, false);
  } else if (starts(cmd, "resource-import:")) {
    do_mod_option(model, cmd + 16, true);
  } else if (starts(cmd, "import-save:")) {
    launcher_model_import_sram(model, cmd + 12);
  } else if (strcmp(cmd, "wait-ready") == 0) {
    if (model->job_running) g_cmd_index--;
  } else if (starts(cmd, "player:")) {
    int n = atoi(cmd + 7);
    // Held to 0..7: player:9 selects 7.
    model->config_player = n < 0 ? 0 : (n > 7 ? 7 : n);
  } else if (starts(cmd, "tab:")) {
    launcher_model_set_player_tab(model, atoi(cmd + 4));
  } else if (starts(cmd, "start:")) {
    launcher_model_select_start(model, atoi(cmd + 6));
  } else if (starts(cmd, "disc:")) {
    launcher_model_select_disc(model, atoi(cmd + 5));
  } else if (starts(cmd, "cardtab:")) {
    launcher_model_set_card_tab(model, atoi(cmd + 8));
  } else if (starts(cmd, "capbtn:")) {
    launcher_model_begin_capture(model, atoi(cmd + 7));
  } else if (starts(cmd, "cappad:")) {
    int n = sscanf(cmd + 7, "%d,%d", &a, &b);
    if (n >= 1) {
      launcher_model_begin_pad_capture(model, a);
      // The second number is optional: "3,1" selects column 1, "3" alone column 0.
      model->capture_column = (n == 2 && b == 1) ? 1 : 0;
    }
  } else if (starts(cmd, "padbutton:")) {
    a = atoi(cmd + 10);
    if (a >= 0 && a <= 31) push_pad_button(a);
  } else if (starts(cmd, "padaxis:")) {
    // Both numbers are checked so that the casts to the event's 8-bit and 16-bit fields lose
    // nothing.
    if (sscanf(cmd + 8, "%d,%d", &a, &b) == 2 && a >= 0 && a <= 5 && b >= -32768 && b <= 32767) {
      SDL_Event e;
      memset(&e, 0, sizeof e);
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = kScriptPadId;
      e.caxis.axis = (Uint8)a;
      e.caxis.value = (Sint16)b;
      SDL_PushEvent(&e);
    }
  } else if (starts(cmd, "caphk:")) {
    launcher_model_begin_hk_capture(model, atoi(cmd + 6));
  } else if (starts(cmd, "capassist:")) {
    if (sscanf(cmd + 10, "%d,%d", &a, &b) == 2) launcher_model_begin_assist_capture(model, a, b != 0);
  } else if (starts(cmd, "size:")) {
    // Sizes above the launcher's largest window are refused: drivers fail on them.
    if (sscanf(cmd + 5, "%dx%d", &a, &b) == 2 && a > 0 && b > 0 && a <= LAUNCHER_WINDOW_MAX &&
        b <= LAUNCHER_WINDOW_MAX && platform && platform->window) {
      SDL_SetWindowSize(platform->window, a, b);
      launcher_platform_refresh_metrics(platform);
    }
  } else if (starts(cmd, "click:")) {
    do_click(platform, cmd + 6);
  } else if (starts(cmd, "key:")) {
    const char *name = cmd + 4;
    SDL_Keycode key = strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN)
      fprintf(stderr, "[dbg] unknown key: %s\n", name);
    else
      synth_key(platform, key);
  } else if (starts(cmd, "text:")) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id(platform);
    // An SDL text event holds 32 bytes, so longer text is cut at 31; a script splits it over
    // several text: commands.
    snprintf(e.text.text, sizeof e.text.text, "%.31s", cmd + 5);
    SDL_PushEvent(&e);
  } else if (starts(cmd, "wait:")) {
    g_wait_frames = atoi(cmd + 5);
  } else if (starts(cmd, "shot:")) {
    launcher_capture_png(cmd + 5, platform ? platform->drawable_width : 0, platform ? platform->drawable_height : 0);
  } else if (strcmp(cmd, "quit") == 0) {
    return 1;
  } else {
    fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
  return 0;
}

}  // namespace

void launcher_debug_init_script(const char *text) {
  // Cleared before the text is looked at, so a null or empty script also drops the old one. The
  // netplay handler is kept.
  g_active = false;
  g_cmd_count = g_cmd_index = g_wait_frames = 0;
  g_resume_after_launch = false;
  g_script[0] = 0;
  if (!text || !*text) return;
  snprintf(g_script, sizeof g_script, "%s", text);
  char *p = g_script;
  // Cuts at each semicolon, which therefore cannot be part of a command's text. Leading spaces and
  // empty pieces are dropped, trailing spaces stay: "view:mods; ;wait:3;quit" gives three
  // commands. Pieces beyond LAUNCHER_SCRIPT_MAX_COMMANDS are left out.
  while (p && *p) {
    char *semi = strchr(p, ';');
    if (semi) *semi = 0;
    char *piece = p;
    p = semi ? semi + 1 : nullptr;
    while (*piece == ' ') piece++;
    if (!*piece) continue;
    if (g_cmd_count == LAUNCHER_SCRIPT_MAX_COMMANDS) break;
    g_cmds[g_cmd_count++] = piece;
  }
  g_active = g_cmd_count > 0;
  if (g_active) fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

void launcher_debug_init(void) {
  // Used up by this call, so the run after the resumed one loads the script afresh unless a game
  // was launched again.
  if (g_resume_after_launch) {
    g_resume_after_launch = false;
    return;
  }
  // Read as UTF-8 on every system (on Windows SDL_getenv gives the ANSI code page, which turns
  // a typed emoji into "?").
  static char script[LAUNCHER_SCRIPT_MAX_TEXT * 4 + 1];
  launcher_debug_init_script(pl_os_env("ZOD_SCRIPT", script, sizeof script) ? script : nullptr);
}

int launcher_debug_active(void) { return g_active; }

void launcher_debug_set_netplay_handler(LauncherNetplayHandler handler) { g_netplay_handler = handler; }

int launcher_debug_command_count(void) { return g_cmd_count; }

const char *launcher_debug_command(int index) { return (index >= 0 && index < g_cmd_count) ? g_cmds[index] : nullptr; }

int launcher_debug_command_index(void) { return g_cmd_index; }

void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model) {
  if (!model) return;
  if (step_impl(platform, model)) {
    model->action = 2;
    return;
  }
  if (g_active && model->action == 1) {
    // The start this command waits for has happened, so it is passed over; otherwise the resumed
    // script would begin with it and wait again.
    if (g_cmd_index < g_cmd_count && strcmp(g_cmds[g_cmd_index], "netplay:wait-start") == 0) g_cmd_index++;
    g_resume_after_launch = true;
  }
}

int launcher_debug_step_pending(LauncherPlatform *platform) { return step_impl(platform, nullptr); }

void synth_key(LauncherPlatform *platform, int key) {
  Uint32 id = window_id(platform);
  for (int down = 1; down >= 0; down--) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = 0;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.sym = key;
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
  }
}

int launcher_capture_png(const char *path, int width, int height) {
  if (width <= 0 || height <= 0 || !path) return 0;
  size_t w = (size_t)width, h = (size_t)height;
  // Sizes in size_t with an overflow check: a huge drawable fails instead of wrapping.
  if (w > SIZE_MAX / 4 / h || w * 4 > (size_t)INT32_MAX) {
    fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  unsigned char *rgba = (unsigned char *)malloc(w * h * 4);
  unsigned char *rgb = (unsigned char *)malloc(w * h * 3);
  int png_len = 0;
  unsigned char *png = nullptr;
  int ok = 0;
  if (rgba && rgb) {
    // Rows without padding, as the copy below counts width * 4 bytes per row. The setting stays in
    // force afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    for (size_t y = 0; y < h; y++) {
      // OpenGL hands over the bottom row first and PNG starts with the top one, so rows are taken
      // in reverse: output row 0 is input row h - 1. Alpha is dropped.
      const unsigned char *src = rgba + (h - 1 - y) * w * 4;
      unsigned char *dst = rgb + y * w * 3;
      for (size_t x = 0; x < w; x++) {
        dst[x * 3 + 0] = src[x * 4 + 0];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
      }
    }
    stbi_write_png_compression_level = 8;
    // width * 3 fits an int, as the check above holds width * 4 to INT32_MAX.
    png = stbi_write_png_to_mem(rgb, width * 3, width, height, 3, &png_len);
  }
  if (png && png_len > 0) {
    int fd = pl_file_open_write(path, PL_FILE_TRUNCATE);
    if (fd >= 0) {
      ok = pl_file_write_all(fd, png, (size_t)png_len);
      // The close stands first so that it also runs after a failed write; either failure makes the
      // result 0.
      ok = pl_file_close(fd) && ok;
    }
  }
  free(rgba);
  free(rgb);
  STBIW_FREE(png);
  if (ok)
    fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
  return ok;
}
