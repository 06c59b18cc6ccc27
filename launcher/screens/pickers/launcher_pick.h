// File pickers of the launcher screens: every screen asks for a file or folder through one
// request record and ui_pick. The request goes to the desktop's dialog when the platform
// offers one (launcher_native_file_picker_available), else - or when that dialog fails - to
// the built-in browser (g_picker, builtin_picker.h). Either way the answer arrives through
// the request's callback on the UI thread: the chosen path (UTF-8) or null when cancelled.
// With the desktop dialog the callback runs before ui_pick returns; with the built-in browser
// when it finishes. UI thread only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "launcher/screens/pickers/builtin_picker.h"

struct LauncherModel;

struct PickRequest {
  int32_t kind = 0;                  // 0 open a file, 1 save a file, 2 choose a folder
  std::string title;                 // empty: "Select file", "Save file" or "Select folder"
  std::vector<std::string> filters;  // patterns such as "*.nes"; "*" and "*.*" any file
  std::string filter_label;          // words for the patterns ("BIOS image"); may be empty
  std::string start_path;            // file or folder where browsing starts; may be empty
  bool in_wizard = false;            // the built-in browser is drawn inside the setup wizard
  PickCallback on_done;              // chosen path or null; may be empty (nothing is called)
};

// The desktop dialog's answer (at most 511 bytes of path). Callbacks get a copy of it.
extern char g_pick_buf[512];
// Set when a desktop dialog reported an error; stays set for the whole run.
extern bool g_native_picker_failed;

// Runs a request: the desktop dialog when offered (chosen: on_done(path); cancelled:
// on_done(null); error: g_native_picker_failed set and the built-in browser opened with the
// same request), else the built-in browser. Only folder requests pass their start path to
// the desktop dialog.
void ui_pick(LauncherModel *model, PickRequest request);

// Opens the built-in browser for a request (model may be null), replacing a pending one
// whose callback is dropped uncalled: title cut to 95 bytes at a character boundary, the
// filter label built from the patterns, the start folder resolved from the request's start
// path, the model's ROM, VOREL_APPIMAGE_PATH's folder, HOME or the current folder (a start
// file also fills the path field, except for folder requests).
void open_builtin_picker(LauncherModel *model, PickRequest request);

// Kind 0, 1 and 2 requests through ui_pick (title null: the kind's default; filter label
// null: none). Start path empty, not in the wizard.
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns, const char *filter_label,
                  PickCallback on_done);
void ui_pick_save_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *filter_label, PickCallback on_done);
void ui_pick_folder(LauncherModel *model, const char *title, PickCallback on_done);

// The game-file request without a callback: title (empty or null: "Select game file"), the
// non-null patterns, the label, starting at the model's ROM when it is an existing file,
// else at the file named by VOREL_DISC_HINT when that exists.
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *filter_label, bool in_wizard);
// The same request run through ui_pick; a chosen path goes to launcher_model_set_rom.
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *filter_label, bool in_wizard);
// The BIOS request (title empty or null: "Select BIOS file"): the model's BIOS patterns and
// label ("BIOS image" without one), or "*.bin" and "*.rom" labelled "BIOS image (.bin .rom)";
// starting at the model's BIOS path. A chosen path goes to launcher_model_request_bios_path.
void request_bios_picker(LauncherModel *model, const char *title, bool in_wizard);

// The shown filter label of a pattern list: ".nes, .zip", "Any file", the list with
// " (other filenames also shown)" when "*" or "*.*" is among them, and "<label> (<list>)"
// with a label; at most 767 bytes.
std::string launcher_pick_filter_label(const std::vector<std::string> &patterns, const std::string &label);
