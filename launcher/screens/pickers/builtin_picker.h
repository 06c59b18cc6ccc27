// The built-in file browser's state: one request at a time, filled by the screens' pick
// requests (launcher_pick.h) when no desktop dialog is offered, drawn by the browser inside
// the launcher window and ended by builtin_picker_finish. UI thread only.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// Receives the chosen path (UTF-8; valid during the call only) or null when cancelled.
using PickCallback = std::function<void(const char *path)>;

struct BuiltinPicker {
  bool open;                          // the browser is showing; default false
  bool in_wizard;                     // drawn inside the setup wizard, not in its own modal
  bool focus_name;                    // put the keyboard focus on the path field once
  int32_t kind;                       // 0 open a file, 1 save a file, 2 choose a folder
  char title[96];                     // "Select file" when reset
  char folder[1024];                  // the folder being listed (UTF-8)
  char name[1024];                    // the path field: selected or typed file
  char message[256];                  // the last error sentence, empty when none
  bool overwrite_armed;               // the save target exists; one more confirm replaces it
  std::vector<std::string> patterns;  // file-name patterns; empty: every file
  std::string filter_label;           // the patterns as shown, or empty
  PickCallback callback;              // the requester's continuation; may be empty
};

// The one browser of the launcher; closed with the title "Select file" before main.
extern BuiltinPicker g_picker;

// Puts g_picker back to its closed defaults; a held callback is dropped without a call.
void builtin_picker_reset(void);

// Ends the pick: copies path (null = cancelled), takes the callback out, resets g_picker and
// then calls the callback with the copy. The path may point into g_picker itself, and the
// callback may open the next pick.
void builtin_picker_finish(const char *path);

struct LauncherModel;
struct LauncherTheme;

// One listed item of the browser: its full path (UTF-8) and whether it is a folder.
struct PickerEntry {
  std::string path;
  bool is_dir;
};

// The last component of a path (the name a listed entry shows).
std::string picker_entry_name(const std::string &path);
// 1 when the last component of path passes g_picker's patterns (ASCII case ignored): no
// patterns, an empty pattern, "*" or "*.*", "*" and a suffix the name ends with, or the
// whole name. A null path does not match.
bool builtin_picker_matches(const char *path);
// The listing order: folders first, then by the ASCII-lowered last component byte by byte
// (a prefix first).
bool picker_entry_less(const PickerEntry &a, const PickerEntry &b);

// The folder's entries as the browser lists them (folder mode: folders only; else folders
// and the files passing the patterns), sorted. The listing is kept per folder and read
// again after a navigation or a completed pick, or when it is a second old, so a large
// folder is not walked every frame. False (and an empty list) when the folder cannot be
// opened. Entries the walk may not read are skipped; a link is listed by its target's type.
bool builtin_picker_listing(const std::vector<PickerEntry> **entries);
// Forgets the kept listing (the next frame reads the folder again).
void builtin_picker_forget_listing(void);

// Navigation of the browser (each clears the name and the message and forgets the listing):
// the parent folder (nothing at a root), the HOME folder (nothing without HOME or when it
// does not fit the field), and a listed folder (refused with a message when its path does
// not fit the field).
void builtin_picker_up(void);
void builtin_picker_home(void);
void builtin_picker_open_folder(const char *path);
// The Folder field's Enter: clears the message for an existing folder, else "That folder
// does not exist or cannot be opened.".
void builtin_picker_folder_entered(void);
// A click on a listed file: its full path into the name field (refused with a message when
// it does not fit), the message cleared.
void builtin_picker_select_file(const char *path);
// Typing in the name field: the overwrite is disarmed.
void builtin_picker_name_edited(void);
// The confirm rules of the browser's mode. True with the result in *result; false with the
// reason in g_picker.message (or the overwrite armed) and the browser left open.
bool builtin_picker_confirm(std::string *result);

// Draws the browser's contents into the current window (the caller opens the window or the
// popup; with in_popup the confirm and Cancel buttons close the current popup first). Ends
// the pick through builtin_picker_finish on confirm or Cancel. model and theme may be null
// (the frame's theme is used).
void draw_builtin_rom_picker_contents(LauncherModel *model, const LauncherTheme *theme, bool in_popup);
