// The UI script driver: a script of short ";"-separated commands from ZOD_SCRIPT switches
// views, clicks, types, presses pad buttons, starts binding captures, sets mod options,
// waits, takes PNG screenshots of the launcher's framebuffer and quits. The main loop calls
// launcher_debug_init once per launcher run and one step per UI frame (after drawing, before
// the swap). Everything is logged to standard error with "[dbg]". UI thread only.
#pragma once

#include <stddef.h>

struct LauncherPlatform;
struct LauncherModel;
struct SDL_Window;

enum {
  LAUNCHER_SCRIPT_MAX_TEXT = 2047,  // characters kept of a script
  LAUNCHER_SCRIPT_MAX_COMMANDS = 64,
};

// The "netplay:" command handler: 1 done, 0 try again next step, -1 refused.
using LauncherNetplayHandler = int (*)(LauncherModel *model, const char *argument);

// Loads ZOD_SCRIPT, unless the previous run stopped for a game launch: then the same script
// continues where it stopped.
void launcher_debug_init(void);
// Resets all state and loads text (null or empty: inactive).
void launcher_debug_init_script(const char *text);
int launcher_debug_active(void);
void launcher_debug_set_netplay_handler(LauncherNetplayHandler handler);
// Runs at most one command; a step that asks to quit sets the model's action to 2.
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// Runs at most one model-free command; nonzero when the caller should close.
int launcher_debug_step_pending(LauncherPlatform *platform);
// Writes the current framebuffer's bottom-left width x height pixels as an RGB PNG file.
// 1 on success, 0 otherwise ("[dbg] shot FAILED -> ..." for a memory or file failure).
int launcher_capture_png(const char *path, int width, int height);
// Pushes a key-down and a key-up event for the key code.
void synth_key(LauncherPlatform *platform, int key);

// The loaded commands (for tests): count, and the text of command i (null past the end).
int launcher_debug_command_count(void);
const char *launcher_debug_command(int index);
int launcher_debug_command_index(void);
