// The launcher entry's window-free parts: the command-line options, the registered game
// version, the relaunch path, the window-size memory file "launcher-window.ini", the
// boot-timing marks and the netplay launch-record hand-off. vorel_launcher_run_window
// (launcher/shell) ties them to the window. Main thread only; the process-wide state here
// is unguarded.
#pragma once

#include <stddef.h>

struct LauncherGameInfo;
struct LauncherHostSettings;

enum {
  LAUNCHER_WINDOW_DEFAULT_WIDTH = 1100,
  LAUNCHER_WINDOW_DEFAULT_HEIGHT = 880,
  LAUNCHER_WINDOW_MIN = 200,
  LAUNCHER_WINDOW_MAX = 16384,
  LAUNCHER_LAUNCH_RECORD_MAX = 4194304,  // bytes of a launch record file
};

// The logical size in text (leading blanks allowed, then decimal digits, then only tabs,
// line feeds, carriage returns and blanks), or 0 when it is not a number in 200..16384.
int launcher_window_dimension(const char *text);
// Whole-text equality without regard to ASCII case; null equals only null.
bool equal(const char *a, const char *b);

// The size file's path for a settings path: its folder (up to the last slash or
// backslash; none: the current folder) plus "launcher-window.ini". 0 when there is no
// settings path or the folder plus 21 bytes exceeds 1024 bytes.
int launcher_window_size_path(const char *settings_path, char *out, size_t out_size);
// Reads both sizes from the size file; 1 only when both lines are present and acceptable
// (the outputs are then set), else 0 and the outputs untouched.
int launcher_window_size_read(const char *path, int *width, int *height);
// The same over the file's text (size bytes).
int launcher_window_size_parse(const char *text, size_t size, int *width, int *height);
// Replaces the size file with the three lines (through a temporary file); 1/0. Sizes
// outside 200..16384 are not written (0).
int launcher_window_size_write(const char *path, int width, int height);

// Records and prints one boot-timing mark ("[boot-timing] ..." on standard error) when
// PSX_LAUNCHER_BOOT_TIMING or ZOD_BOOT_TIMING switch the marks on (decided at the first call).
void launcher_boot_timing_mark(const char *label);

// The relaunch program of the last run that returned 3 (cleared at every run's start).
void launcher_entry_clear_relaunch(void);
void launcher_entry_store_relaunch(const char *path);

// The windowless hand-off: settles the match described by the launch record file at
// record_path through the description's netplay callbacks (slots 118 and 27), answers in
// "<record_path>.status" and returns 0 (match taken, launch record copied into settings,
// rom_path into out_rom) or 1 (refused; the reason in the status file and on standard error).
int launcher_netplay_handoff(const char *record_path, LauncherHostSettings *settings, const LauncherGameInfo *game,
                             const char *rom_path, char *out_rom, size_t out_rom_size);
// Formats the status answer for a reason (null: success) into out: {"ok":true} or
// {"ok":false,"why":"..."} and a line feed; control bytes become blanks, '"' and '\'
// are escaped, malformed UTF-8 becomes U+FFFD. Returns the length, 0 when it does not fit.
size_t launcher_handoff_status_json(const char *reason, char *out, size_t out_size);
