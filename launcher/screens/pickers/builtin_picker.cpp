// The built-in file browser's state: the filter, the kept listing, navigation, the confirm
// rules and the completion (the drawing is builtin_picker_view.cpp).
#include "launcher/screens/pickers/builtin_picker.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/launcher_text.h"
#include "platform/pl_clock.h"
#include "platform/pl_os.h"

namespace fs = std::filesystem;

// Keeps the one pick request in g_picker and carries out the steps that act on it. Each frame asks
// for the listing, which s_listing serves from its last read or refills through read_folder.
// Navigation rewrites the folder field and drops that listing, while a click on a file fills the
// name field. builtin_picker_confirm checks the fields by mode and hands out a result, which the
// view passes to builtin_picker_finish, or null on Cancel. Both globals are used without locks, so
// calls must stay on one thread.
BuiltinPicker g_picker = {.open = false,
                          .in_wizard = false,
                          .focus_name = false,
                          .kind = 0,
                          .title = "Select file",
                          .folder = "",
                          .name = "",
                          .message = "",
                          .overwrite_armed = false,
                          .patterns = {},
                          .filter_label = {},
                          .callback = {}};

void builtin_picker_reset(void) {
  g_picker.open = false;
  g_picker.in_wizard = false;
  g_picker.focus_name = false;
  g_picker.kind = 0;
  memset(g_picker.title, 0, sizeof g_picker.title);
  strcpy(g_picker.title, "Select file");
  memset(g_picker.folder, 0, sizeof g_picker.folder);
  memset(g_picker.name, 0, sizeof g_picker.name);
  memset(g_picker.message, 0, sizeof g_picker.message);
  g_picker.overwrite_armed = false;
  g_picker.patterns.clear();
  g_picker.filter_label.clear();
  g_picker.callback = nullptr;
  builtin_picker_forget_listing();
}

void builtin_picker_finish(const char *path) {
  // Remembered separately because the copy is "" both for null and for an empty path.
  bool chosen = path != nullptr;
  std::string copy = chosen ? path : "";
  // Taken out before the reset, which would drop it. As the state is cleared before the call, a
  // next pick opened by the callback is not wiped.
  PickCallback callback = std::move(g_picker.callback);
  builtin_picker_reset();
  if (callback) callback(chosen ? copy.c_str() : nullptr);
}

namespace {

fs::path path_of(const char *text) {
  std::string_view v = text ? text : "";
  // Going through char8_t makes the path read the bytes as UTF-8 whatever the platform's narrow
  // encoding is; text_of is the way back.
  return fs::path(std::u8string((const char8_t *)v.data(), v.size()));
}

std::string text_of(const fs::path &path) {
  std::u8string t = path.u8string();
  return std::string(t.begin(), t.end());
}

std::string lowered(std::string text) {
  // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

bool pattern_matches(const std::string &name, const std::string &pattern) {
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  // Only a leading star is special: "*.bin" leaves the suffix ".bin", which "map.bin" ends with. A
  // star elsewhere is compared literally.
  if (pattern[0] == '*') {
    std::string suffix = pattern.substr(1);
    // Keeps the subtraction below from wrapping around for a name shorter than the suffix.
    if (name.size() < suffix.size()) return name == pattern;
    return name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return name == pattern;
}

// File-system queries: any error counts as "no".
bool is_folder(const fs::path &p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}
bool is_regular(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}
bool path_exists(const fs::path &p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

void say(const char *sentence) { launcher_text_copy(g_picker.message, sizeof g_picker.message, sentence); }

// Stores a path into a field only whole: a cut path would name another place.
bool store_whole(char *field, size_t size, const std::string &text) {
  // The terminator needs a byte too: a 1024-byte field takes at most 1023 bytes of text. A refused
  // text leaves the field as it was.
  if (text.size() >= size) return false;
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// The last folder read, keyed by folder and kind. The patterns are not part of the key, so new
// ones take effect only after the listing is forgotten or has aged.
struct Listing {
  bool valid = false;
  std::string folder;
  int32_t kind = -1;
  uint64_t read_at = 0;
  bool ok = false;
  std::vector<PickerEntry> entries;
};
Listing s_listing;

bool read_folder(const std::string &folder, int32_t kind, std::vector<PickerEntry> *out) {
  out->clear();
  if (folder.empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(path_of(folder.c_str()), fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  // Advances with increment(ec), since ++ would throw on an error. A walk that fails midway keeps
  // the entries found so far and still counts as read.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The cached type, or the link target's type for a link or an unknown type.
    bool dir = it->is_directory(type_ec) && !type_ec;
    std::string full = text_of(it->path());
    // Folders skip the patterns so that they can still be entered. Whatever is not a folder, even
    // a dangling link, is treated as a file here; the open mode's confirm checks for a regular
    // file.
    if (!dir && (kind == 2 || !builtin_picker_matches(full.c_str()))) continue;
    out->push_back(PickerEntry{std::move(full), dir});
  }
  // The order of picker_entry_less, with each name lowered once instead of per comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out->size());
  for (size_t i = 0; i < out->size(); i++) {
    // The leading digit puts folders first: folder "Zoo" becomes "0zoo" and sorts before file
    // "abc.bin", which becomes "1abc.bin".
    std::string key(1, (*out)[i].is_dir ? '0' : '1');
    key += lowered(picker_entry_name((*out)[i].path));
    keys.emplace_back(std::move(key), i);
  }
  // Names equal but for case tie on the key and then keep the order of the walk through their
  // index.
  std::sort(keys.begin(), keys.end());
  std::vector<PickerEntry> sorted;
  sorted.reserve(out->size());
  // Each index occurs once in keys, so no entry is moved from twice.
  for (const auto &k : keys) sorted.push_back(std::move((*out)[k.second]));
  out->swap(sorted);
  return true;
}

}  // namespace

std::string picker_entry_name(const std::string &path) { return text_of(path_of(path.c_str()).filename()); }

bool builtin_picker_matches(const char *path) {
  if (!path) return false;
  if (g_picker.patterns.empty()) return true;
  std::string name = lowered(picker_entry_name(path));
  for (const std::string &pattern : g_picker.patterns)
    if (pattern_matches(name, lowered(pattern))) return true;
  return false;
}

// read_folder builds the same order from its own keys, so a change here has to be made there as
// well.
bool picker_entry_less(const PickerEntry &a, const PickerEntry &b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  // std::string compares bytes as unsigned char; a prefix sorts first.
  return lowered(picker_entry_name(a.path)) < lowered(picker_entry_name(b.path));
}

void builtin_picker_forget_listing(void) { s_listing.valid = false; }

bool builtin_picker_listing(const std::vector<PickerEntry> **entries) {
  uint64_t now = pl_clock_now();
  // Comparing folder and kind also catches changes made without a forget call.
  bool stale = !s_listing.valid || s_listing.folder != g_picker.folder || s_listing.kind != g_picker.kind ||
               now - s_listing.read_at >= pl_clock_frequency();
  if (stale) {
    s_listing.folder = g_picker.folder;
    s_listing.kind = g_picker.kind;
    // A failed read is kept like a good one, so a folder that cannot be opened is not retried
    // every frame.
    s_listing.ok = read_folder(s_listing.folder, s_listing.kind, &s_listing.entries);
    s_listing.read_at = now;
    s_listing.valid = true;
  }
  // Points into s_listing, so the entries hold only until the next read replaces them.
  if (entries) *entries = &s_listing.entries;
  return s_listing.ok;
}

namespace {

// Called once the new folder is stored. The name goes because it may hold the full path of a file
// in the folder just left.
void navigated() {
  g_picker.name[0] = 0;
  g_picker.message[0] = 0;
  builtin_picker_forget_listing();
}

}  // namespace

void builtin_picker_up(void) {
  fs::path folder = path_of(g_picker.folder);
  // Without this step the parent of "/data/maps/" would be "/data/maps", the same folder again;
  // with it Up reaches "/data".
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "a/b/" -> "a/b"
  // A bare name such as "maps" has no parent, and "/" is its own parent; both leave everything
  // unchanged.
  if (!folder.has_parent_path() || folder.parent_path() == folder) return;
  if (!store_whole(g_picker.folder, sizeof g_picker.folder, text_of(folder.parent_path()))) return;
  navigated();
}

void builtin_picker_home(void) {
  char home[1024];
  if (!pl_os_env("HOME", home, sizeof home)) return;
  if (!store_whole(g_picker.folder, sizeof g_picker.folder, home)) return;
  navigated();
}

void builtin_picker_open_folder(const char *path) {
  // Only the length is checked here; a folder that cannot be opened shows up when the next listing
  // fails.
  if (!path || !store_whole(g_picker.folder, sizeof g_picker.folder, path)) {
    say("That folder does not exist or cannot be opened.");
    return;
  }
  navigated();
}

// The field already holds the typed text, so nothing is stored, and unlike the other navigation
// the name is kept.
void builtin_picker_folder_entered(void) {
  builtin_picker_forget_listing();
  if (is_folder(path_of(g_picker.folder)))
    g_picker.message[0] = 0;
  else
    say("That folder does not exist or cannot be opened.");
}

void builtin_picker_select_file(const char *path) {
  if (!path || !store_whole(g_picker.name, sizeof g_picker.name, path)) {
    say("That path is too long to use.");
    return;
  }
  g_picker.message[0] = 0;
}

// An armed overwrite was granted for the earlier name, so an edited one has to be asked about
// again.
void builtin_picker_name_edited(void) { g_picker.overwrite_armed = false; }

bool builtin_picker_confirm(std::string *result) {
  fs::path folder = path_of(g_picker.folder);
  if (g_picker.kind == 2) {
    if (!is_folder(folder)) {
      say("Open an existing folder first.");
      return false;
    }
    *result = g_picker.folder;
    return true;
  }
  fs::path name = path_of(g_picker.name);
  if (g_picker.kind == 1) {
    // A name ending in a separator, such as "saves/", has no file name and is refused like an
    // empty one.
    if (!g_picker.name[0] || !name.has_filename()) {
      say("Type a file name to save as.");
      return false;
    }
    // "a.sav" in folder "/data" becomes "/data/a.sav"; an absolute name ignores the folder field.
    fs::path target = name.is_absolute() ? name : folder / name;
    fs::path parent = target.has_parent_path() ? target.parent_path() : folder;
    // The parent must already exist, as nothing here creates folders.
    if (!is_folder(parent)) {
      say("That folder does not exist.");
      return false;
    }
    if (is_folder(target)) {  // a folder is never a save target
      say("Type a file name to save as.");
      return false;
    }
    // The first confirm on an existing file only arms the flag and returns false; the next one
    // finds it set and passes.
    if (path_exists(target) && !g_picker.overwrite_armed) {
      g_picker.overwrite_armed = true;
      say("That file already exists. Press Overwrite to replace it.");
      return false;
    }
    *result = text_of(target);
    return true;
  }
  // The patterns are checked again because a typed path never went through the listing's filter.
  if (!is_regular(name) || !builtin_picker_matches(g_picker.name)) {
    if (!g_picker.filter_label.empty()) {
      snprintf(g_picker.message, sizeof g_picker.message, "Select an existing file matching: %s",
               g_picker.filter_label.c_str());
      launcher_text_seal(g_picker.message, sizeof g_picker.message);
    } else {
      say("Select an existing file of the right type.");
    }
    return false;
  }
  *result = g_picker.name;
  return true;
}
