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
