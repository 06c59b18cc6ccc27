// The keyboard-profile row of the controller configuration view: a profile chooser, Load,
// Save as..., Rename and Delete, the name of the profile in use, the three dialogs the buttons
// open and the short notes that report results (also those of the keyboard-file button).
// The profiles are the bridge's keyboard-profile operations. One row is visible at a time;
// its cache lives for the launcher run. UI thread only, inside an ImGui frame.
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

// The row for a 0-based player (the bridge takes players 1-based).
void draw_kb_profile_row(LauncherModel *model, const LauncherTheme *theme, int player);
// Refreshes the cache (names, profile in use, selection, keys stamp) for the 0-based player.
void kb_profile_read(LauncherModel *model, int player);
// The name box: a 320-wide field (33 bytes). out receives the trimmed name; returns whether
// it may be used. exists_message is shown for a name that is listed (muted and accepted with
// new_name, a refusal otherwise, except the profile's own name while renaming).
bool kb_profile_name_box(const LauncherTheme *theme, const char *id, char *out, size_t out_size,
                         const char *exists_message, bool new_name);
// Records a note for 3 seconds: code 0 is "message: name", other codes their refusal text.
void kb_profile_note(int code, const char *message, const char *name);
// Draws the live notes (the row's and the keyboard-file button's).
void draw_kb_profile_notes(const LauncherTheme *theme);
// The keyboard-file button's callback target: loads path onto the 1-based player and starts
// its note ("Input Profile Loaded!" or "Not a keybinds profile; keys unchanged.").
void kb_profile_load_file_done(LauncherModel *model, int player, const char *path);
// The current note text (empty when none is live); for tests and galleries.
const char *kb_profile_note_text(void);
