// Pick requests: the desktop dialog, or the built-in browser's state with its start folder.
#include "launcher/screens/pickers/launcher_pick.h"

#include <string.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_text.h"
#include "platform/pl_os.h"

namespace fs = std::filesystem;

// Runs file and folder requests through the desktop dialog or the built-in browser and delivers
// the answer to the request's callback. The ui_pick_ helpers and the ROM and BIOS requests fill a
// PickRequest and end in ui_pick, which chooses between the two and falls back to the browser when
// the dialog reports an error. For the browser, start_place works out the folder to list and the
// proposed file before g_picker is filled. g_pick_buf is shared by every desktop dialog, so its
// content lasts only until the next pick.
char g_pick_buf[512];
bool g_native_picker_failed = false;

namespace {

// The cast to char8_t makes the path library read the bytes as UTF-8 rather than in the platform's
// narrow encoding, which can differ on Windows.
fs::path path_of(const std::string &text) { return fs::path(std::u8string((const char8_t *)text.data(), text.size())); }

std::string text_of(const fs::path &path) {
  std::u8string t = path.u8string();
  return std::string(t.begin(), t.end());
}

// Status queries never open the file (a FIFO or a device is only looked at); any error
// counts as missing.
bool exists(const std::string &text) {
  std::error_code ec;
  return !text.empty() && fs::exists(path_of(text), ec) && !ec;
}
bool regular_file(const std::string &text) {
  std::error_code ec;
  return !text.empty() && fs::is_regular_file(path_of(text), ec) && !ec;
}
bool folder(const std::string &text) {
  std::error_code ec;
  return !text.empty() && fs::is_directory(path_of(text), ec) && !ec;
}

// A failed lookup becomes empty text, so callers need only one test for "not set".
std::string env(const char *name) {
  char value[4096];
  return pl_os_env(name, value, sizeof value) ? std::string(value) : std::string();
}

std::string current_folder() {
  char cwd[4096];
  return pl_os_current_dir(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// When the path cannot be made absolute the text comes back unchanged, so callers still have
// something to measure and store.
std::string absolute_text(const std::string &text) {
  std::error_code ec;
  fs::path made = fs::absolute(path_of(text), ec);
  return ec ? text : text_of(made);
}

// A path is stored only whole: a cut path would name another place.
bool fits(const std::string &text, size_t field) { return text.size() < field; }

// No patterns means any file is accepted. The pointer list borrows from the pattern strings and is
// valid only during this call.
bool accepted(const std::string &path, const std::vector<std::string> &patterns) {
  if (patterns.empty()) return true;
  std::vector<const char *> list;
  for (const std::string &p : patterns) list.push_back(p.c_str());
  return launcher_picker_extension_ok(path.c_str(), list.data(), (int)list.size()) != 0;
}

struct StartPlace {
  std::string folder;  // the folder to list
  std::string file;    // the path field, empty when none
};

// Takes the first usable candidate, then splits it: a file becomes the proposed name plus its
// parent folder, a folder is used as it is. The model may be null, which only skips the ROM
// candidate.
StartPlace start_place(const LauncherModel *model, const PickRequest &request) {
  std::string start;
  bool own_start = false;  // the request named the start itself
  std::string appimage = env("VOREL_APPIMAGE_PATH");
  std::string appimage_folder = appimage.empty() ? "" : text_of(path_of(appimage).parent_path());
  std::string home = env("HOME");
  // The length is tested on the absolute text, since that is the form stored later. With a field
  // of 1024, 1023 bytes fit and 1024 do not, as the terminator needs one. A start path that is too
  // long is passed over for the next candidate.
  if (exists(request.start_path) && fits(absolute_text(request.start_path), 1024)) {
    start = request.start_path;
    own_start = true;
  } else if (model && regular_file(model->rom_path))
    start = model->rom_path;
  else if (!appimage_folder.empty() && folder(appimage_folder) && fits(absolute_text(appimage_folder), 1024))
    start = appimage_folder;
  else if (!home.empty())
    start = home;
  else
    start = current_folder();
  StartPlace place;
  if (regular_file(start)) {
    std::string full = absolute_text(start);
    // A file the request did not name (the ROM, HOME) is proposed only when its filters take
    // it: a shader or a mod package browser starts in the ROM's folder with an empty name.
    if (request.kind != 2 && fits(full, 1024) && (own_start || accepted(full, request.filters))) place.file = full;
    start = text_of(path_of(full).parent_path());
  }
  // HOME is taken above without a check, so this is where a HOME that names no existing folder is
  // replaced by the current folder.
  if (start.empty() || !folder(start)) start = current_folder();
  start = absolute_text(start);
  // A folder too long for the field is left empty instead of being cut.
  place.folder = fits(start, 1024) ? start : std::string();
  return place;
}

void call_done(const PickCallback &on_done, const char *path) {
  if (on_done) on_done(path);
}

}  // namespace

std::string launcher_pick_filter_label(const std::vector<std::string> &patterns, const std::string &label) {
  std::vector<const char *> list;
  for (const std::string &p : patterns) list.push_back(p.c_str());
  char shown[768];
  // An empty list or label is passed as null. The pointers borrow from the arguments, and the
  // result is copied out of the local buffer on return.
  launcher_picker_filter_text(list.empty() ? nullptr : list.data(), (int)list.size(),
                              label.empty() ? nullptr : label.c_str(), shown, sizeof shown);
  return shown;
}

void open_builtin_picker(LauncherModel *model, PickRequest request) {
  StartPlace place = start_place(model, request);  // before the request's filters move
  // The reset has to stay ahead of the assignments below, which fill the fresh state for this
  // request.
  builtin_picker_reset();
  g_picker.open = true;
  g_picker.kind = request.kind;
  g_picker.in_wizard = request.in_wizard;
  // Built while the patterns are still in the request; the next statement moves them away.
  g_picker.filter_label = launcher_pick_filter_label(request.filters, request.filter_label);
  g_picker.patterns = std::move(request.filters);
  g_picker.callback = std::move(request.on_done);
  // May point into request.title, which is not moved, so it stays valid until it is copied into
  // g_picker.
  const char *title = !request.title.empty() ? request.title.c_str()
                      : request.kind == 2    ? "Select folder"
                      : request.kind == 1    ? "Save file"
                                             : "Select file";
  launcher_text_copy(g_picker.title, sizeof g_picker.title, title);
  launcher_text_copy(g_picker.folder, sizeof g_picker.folder, place.folder.c_str());
  launcher_text_copy(g_picker.name, sizeof g_picker.name, place.file.c_str());
  g_picker.focus_name = true;
}

void ui_pick(LauncherModel *model, PickRequest request) {
  if (!launcher_native_file_picker_available()) {
    open_builtin_picker(model, std::move(request));
    return;
  }
  // These pointers borrow from the request's strings, so the request must not be moved until the
  // dialog call has returned.
  std::vector<const char *> patterns;
  for (const std::string &p : request.filters) patterns.push_back(p.c_str());
  const char *const *list = patterns.empty() ? nullptr : patterns.data();
  int count = (int)patterns.size();
  const char *title = request.title.empty() ? nullptr : request.title.c_str();
  const char *label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
  // 1 means chosen, 0 cancelled, anything else an error. Starting at -1 sends an unknown kind down
  // the error path to the built-in browser.
  int result = -1;
  switch (request.kind) {
    case 0:
      result = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
      break;
    case 1:
      result = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
      break;
    case 2:
      result = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                           g_pick_buf, sizeof g_pick_buf);
      break;
    default:
      break;
  }
  if (result == 1) {
    // A copy: a callback that starts the next pick overwrites g_pick_buf while it reads.
    std::string chosen = g_pick_buf;
    call_done(request.on_done, chosen.c_str());
  } else if (result == 0) {
    call_done(request.on_done, nullptr);
  } else {
    // The callback has not been called on this path, so it moves on with the request and the
    // browser can still deliver the answer.
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
  }
}

namespace {

// Null texts are turned into empty ones here, because a std::string must not be built from a null
// pointer. The start path and the wizard flag keep their defaults.
void pick_kind(LauncherModel *model, int32_t kind, const char *title, std::vector<std::string> patterns,
               const char *filter_label, PickCallback on_done) {
  PickRequest request;
  request.kind = kind;
  request.title = title ? title : "";
  request.filters = std::move(patterns);
  request.filter_label = filter_label ? filter_label : "";
  request.on_done = std::move(on_done);
  ui_pick(model, std::move(request));
}

}  // namespace

void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns, const char *filter_label,
                  PickCallback on_done) {
  pick_kind(model, 0, title, std::move(patterns), filter_label, std::move(on_done));
}

void ui_pick_save_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                       const char *filter_label, PickCallback on_done) {
  pick_kind(model, 1, title, std::move(patterns), filter_label, std::move(on_done));
}

void ui_pick_folder(LauncherModel *model, const char *title, PickCallback on_done) {
  // The empty pattern list and null label mean a folder request carries no filter.
  pick_kind(model, 2, title, {}, nullptr, std::move(on_done));
}

PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *filter_label, bool in_wizard) {
  PickRequest request;
  request.kind = 0;
  request.title = (title && *title) ? title : "Select game file";
  // A null array is treated as empty whatever count says, and null entries are skipped: {"*.nes",
  // null, "*.zip"} yields two filters.
  for (int i = 0; patterns && i < count; i++) {
    if (patterns[i]) request.filters.push_back(patterns[i]);
  }
  request.filter_label = filter_label ? filter_label : "";
  request.in_wizard = in_wizard;
  std::string hint = env("VOREL_DISC_HINT");
  // Only existing regular files are taken. When neither qualifies the start path stays empty, and
  // start_place moves on to its later candidates.
  if (model && regular_file(model->rom_path))
    request.start_path = model->rom_path;
  else if (regular_file(hint))
    request.start_path = hint;
  return request;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *filter_label, bool in_wizard) {
  PickRequest request = rom_pick_request(model, title, patterns, count, filter_label, in_wizard);
  // The lambda holds the bare model pointer and, with the built-in browser, runs after this
  // function has returned, so the model must outlive the pick. Null means cancelled and leaves the
  // ROM as it was.
  request.on_done = [model](const char *path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(request));
}

void request_bios_picker(LauncherModel *model, const char *title, bool in_wizard) {
  PickRequest request;
  request.kind = 0;
  request.title = (title && *title) ? title : "Select BIOS file";
  // The model's patterns are used only when both the array and a positive count are present;
  // otherwise the generic pair and its label are set together.
  if (model && model->bios_patterns && model->bios_pattern_count > 0) {
    for (int i = 0; i < model->bios_pattern_count; i++) {
      if (model->bios_patterns[i]) request.filters.push_back(model->bios_patterns[i]);
    }
    request.filter_label = model->bios_label ? model->bios_label : "BIOS image";
  } else {
    request.filters = {"*.bin", "*.rom"};
    request.filter_label = "BIOS image (.bin .rom)";
  }
  // Not checked for existence here: start_place does that for the built-in browser, and the
  // desktop file dialog is not given a start path.
  if (model && model->settings.bios_path[0]) request.start_path = model->settings.bios_path;
  request.in_wizard = in_wizard;
  // Holds the model pointer past this call, as the ROM request does; a cancelled pick changes
  // nothing.
  request.on_done = [model](const char *path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(request));
}
