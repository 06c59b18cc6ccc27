// The PlayStation (and PS2) keyboard store: for up to five players, a primary and an
// alternate keyboard key for each of the 24 DualShock inputs, kept in the bindings file
// (as a rule "keybinds.ini", which the game runtime also reads). Loads lazily, rewrites the
// file atomically on every change, can start from host key tables, and offers the keyboard-
// profile adapters for "psx" and "ps2" with their own profile-file format.
//
// Key values: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5. player is 0..4,
// input 0..23; out of range does nothing or gives 0. A file that exists but cannot be read
// is never replaced (the defaults serve and changes stay in memory). Nothing is reported.
// Launcher UI thread only; unguarded process-wide state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct VuiKbpAdapter;

enum { PSX_KB_PLAYERS = 5, PSX_KB_INPUTS = 24 };

// The input names in index order ("up" ... "rs_right"); null outside 0..23.
const char *psx_kb_input_name(int input);
// Reads (text, size) into the tables (5 x 24 each; inputs a section does not name keep their
// values) and sets bit N-1 of *seen for each [playerN] (1..5). Returns how many matched
// lines name triangle, circle, cross, square, l1, r1 or a stick input.
int psx_kb_parse_text(const char *text, size_t size, int32_t primary[PSX_KB_PLAYERS][PSX_KB_INPUTS],
                      int32_t alternate[PSX_KB_PLAYERS][PSX_KB_INPUTS], uint32_t *seen);
// The fresh file for the tables (header, [player1]..[player5]).
std::string psx_kb_fresh_text(const int32_t primary[PSX_KB_PLAYERS][PSX_KB_INPUTS],
                              const int32_t alternate[PSX_KB_PLAYERS][PSX_KB_INPUTS]);
// A profile file of one player's 24 pairs under [player1].
std::string psx_kb_profile_text(const int32_t primary[PSX_KB_INPUTS], const int32_t alternate[PSX_KB_INPUTS]);
// A key name -> value (SDL names, the aliases, "mouse1".."mouse5", "lmb"/"mmb"/"rmb").
int32_t psx_kb_name_to_scancode(const char *name);

void vui_psx_binds_host_defaults(const int32_t (*rows)[PSX_KB_INPUTS], int count);
void vui_psx_binds_init(const char *path);
int vui_psx_binds_check_saved(const char *path);
int vui_psx_binds_get(const char *path, int player, int input);
void vui_psx_binds_set(const char *path, int player, int input, int32_t key);
int vui_psx_binds_get_slot(const char *path, int player, int input, int slot);
void vui_psx_binds_set_slot(const char *path, int player, int input, int slot, int32_t key);
void vui_psx_binds_save(const char *path);
int vui_psx_binds_load_profile(const char *path, int player, const char *profile_path);
int vui_psx_binds_save_profile(const char *path, int player, const char *profile_path);
int vui_psx_binds_matches_profile(const char *path, int player, const char *profile_path);
int vui_psx_binds_default_key(int player, int input, int slot);
int vui_psx_binds_is_default(const char *path, int player);
void vui_psx_binds_reset(const char *path, int player);
// The keyboard-profile adapter for "psx" or "ps2"; null for other keys.
const VuiKbpAdapter *vui_psx_kb_adapter(const char *system_key);
// Forgets the loaded state (tests).
void vui_psx_binds_forget(void);
