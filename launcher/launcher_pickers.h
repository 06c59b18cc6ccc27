// File pickers: the launcher's requests for files and folders, through the desktop dialogs
// of platform/pl_dialog.h. An open-file pick builds the filter text shown in the dialog and
// refuses a chosen file whose extension is not among the accepted patterns (a warning box).
// Where no desktop dialog service exists (or it fails) the screens use their built-in browser. A pattern is a text like
// "*.nes"; "*" or "*.*" accepts any file. Every pick clears a usable buffer first; a chosen path that does not fit the
// buffer is refused (0), never cut. UI thread only.
#pragma once

#include <stddef.h>

// 1 chosen, 0 cancelled or refused, -1 when buffer is null or size 0 (no dialog shown) or
// when the dialog could not be shown (pl_dialog_last_failed). The save and folder picks
// answer the same way.
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                           char *buffer, size_t size);
// As above with -1 folded into 0.
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                       char *buffer, size_t size);
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count,
                                const char *filter_description, char *buffer, size_t size);
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                            char *buffer, size_t size);
int launcher_try_pick_folder(const char *title, char *buffer, size_t size);
int launcher_try_pick_folder_in(const char *title, const char *start, char *buffer, size_t size);
int launcher_pick_folder(const char *title, char *buffer, size_t size);
// Open dialog titled "Select game file" without filters; 1 or 0.
int launcher_pick_rom(char *buffer, size_t size);
// Installs the desktop's own dialogs (pl_dialog_desktop_backend) once per process, unless
// VOREL_UI_DESKTOP_DIALOGS is "0", "false" or "off". A run driven by a UI script (ZOD_SCRIPT)
// has nobody to answer a desktop dialog and uses them only with VOREL_UI_DESKTOP_DIALOGS "1".
// Returns 1 when desktop dialogs are now in place.
int launcher_pickers_use_desktop(void);
// Why picks go to the built-in browser: 1 when desktop dialogs are switched off for this run
// (VOREL_UI_DESKTOP_DIALOGS or a UI script), 0 otherwise (in use, or none found).
int launcher_desktop_dialogs_switched_off(void);
// The rule above: 1 when VOREL_UI_DESKTOP_DIALOGS's value (null: unset) and ZOD_SCRIPT's
// (null: unset) switch desktop dialogs off, else 0.
int launcher_desktop_dialogs_off(const char *choice, const char *script);
// 1 when desktop dialogs are shown; 0 where every pick uses the built-in browser.
int launcher_native_file_picker_available(void);
// With VOREL_UI_PICKER_SELFTEST switched on (not unset, empty, "0" or "false"), runs one
// open-file pick and prints three "[picker-selftest]" lines to standard output; 1 when it ran.
int launcher_file_picker_selftest(void);

// The dialog's filter text for the patterns: ".nes, .zip", "Any file", or the list plus
// " (other filenames also shown)"; with a description "<description> (<list>)".
void launcher_picker_filter_text(const char *const *patterns, int count, const char *filter_description, char *out,
                                 size_t out_size);
// 1 when path's extension (from the last dot of its file name) matches a "*.ext" pattern
// without regard to case, or a pattern is "*" or "*.*".
int launcher_picker_extension_ok(const char *path, const char *const *patterns, int count);
