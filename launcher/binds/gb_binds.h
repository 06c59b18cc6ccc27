// The Game Boy (and Game Boy Color) keyboard store: eight actions (up, down, left, right, a,
// b, start, select) with a primary and a secondary key each, kept as the keys
// "keyboard.<action>.<slot>" ("key:<scancode>" or "none") of the game's "runtime_prefs.ini",
// a file shared with other preferences whose other lines stay as they are. A key is bound to
// at most one place. Writes replace the file atomically; a file that exists but cannot be
// read is never replaced. Launcher UI thread only; unguarded process-wide state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { GB_ACTIONS = 8, GB_SLOTS = 2 };

typedef int32_t GbBindTable[GB_ACTIONS][GB_SLOTS];

const char *gb_action_name(int action);
// Applies the store's lines of (text, size) over table.
void gb_binds_parse(const char *text, size_t size, GbBindTable table);
// Duplicate resolution: every key bound in more than one cell is kept by one (a cell off its
// default first, then slot 0, then the earlier action) and cleared elsewhere.
void gb_binds_resolve(GbBindTable table);
// The file text old (may be null) with the store's 16 lines replaced or appended.
std::string gb_binds_text(const char *old, size_t old_size, const GbBindTable table);

void vui_gb_binds_init(const char *path);
int vui_gb_binds_get_slot(const char *path, int action, int slot);
int vui_gb_binds_get(const char *path, int action);
void vui_gb_binds_set_slot(const char *path, int action, int slot, int32_t scancode);
void vui_gb_binds_set(const char *path, int action, int32_t scancode);
int vui_gb_binds_default(int action, int slot);
void vui_gb_binds_reset(const char *path);
