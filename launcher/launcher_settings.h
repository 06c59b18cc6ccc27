// The SNES settings table: a fixed set of the host's settings read from and written to
// the host's config.ini directly, for the console whose system name is "SUPER NINTENDO".
// For every other system (this program's NES game included) both operations do nothing
// and open no file. Launcher UI thread only.
#pragma once

#include <stddef.h>

struct LauncherHostSettings;
struct LauncherGameInfo;

// 1 when the description's system_name is "SUPER NINTENDO" (case ignored), else 0.
int launcher_settings_supported(const LauncherGameInfo *game);

// Reads the table's keys from the description's settings_path ("config.ini" when null or
// empty) into settings. Values that do not convert or lie outside their bounds, keys of
// rows whose offer flag is off and unknown keys are skipped; an unreadable file changes
// nothing. Before the model is built.
void launcher_settings_load(LauncherHostSettings *settings, const LauncherGameInfo *game);

// The same reader over a text in memory (what load applies to the file's contents).
void launcher_settings_parse(LauncherHostSettings *settings, const LauncherGameInfo *game, const char *text,
                             size_t size);

// Writes, key by key through launcher_ini_kv_write, every row whose value differs between
// before and edited (texts only when both fit their field and the new one holds no line
// break; numbers only within their bounds), then EnableGamepad1/2 of [GamepadMap] when a
// player's source changed. Returns the number of keys that failed to write (callers may
// ignore it). After the commit.
int launcher_settings_save(const LauncherHostSettings *edited, const LauncherHostSettings *before,
                           const LauncherGameInfo *game);
