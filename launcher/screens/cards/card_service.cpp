// The Memory Card Manager's machinery: commands to the host's card service and the refresh
// of the two draft copies, the file-dialog queue and the desktop dialogs, the unsaved-changes
// guard, and the operations behind the buttons that take more than one step.
#include <stdio.h>
#include <string.h>

#include <stdexcept>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "platform/pl_dialog.h"

namespace fs = std::filesystem;

namespace {

// Whole, shortest-form UTF-8 sequences only.
bool valid_utf8(const std::string &s) {
  // Decodes one code point per turn: the lead byte gives the number of continuation bytes, then
  // the decoded value is checked against what that length may hold.
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = (unsigned char)s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte needed is at i + extra: a three-byte character starting at 4 in a 6-byte text
    // needs index 6, so it is refused as cut off.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; k++) {
      unsigned char d = (unsigned char)s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // The minimum for the length refuses overlong forms: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach. Surrogates and values past 0x10FFFF are no characters either.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

namespace card_manager_ui {

// Set together with `service` by open_manager and cleared together by shutdown; a failed creation
// leaves both null, which command() reports by throwing.
const VorelCardApi *api = nullptr;
void *service = nullptr;
// A refresh overwrites every field except `selected`, which belongs to the manager and is only
// range-checked there.
cardview::View cards[2];
std::string notice;
Picker picker;
Guard guard;
SavePrompt save_prompt;
DeletePrompt delete_prompt;
bool open = false, exit_ready = false, details = false;
int32_t details_slot = 0;

namespace {

cardpicker::DialogFn s_dialog = nullptr;
cardpicker::ErrorCodeFn s_error_code = nullptr;

// Building a std::string from a null pointer is undefined, so null service texts become empty
// here.
const char *text_or_empty(const char *s) { return s ? s : ""; }

// Copies every text and pixel out of the service's view, so no pointer into it is kept after the
// call. A null view leaves the slot's previous copy as it was.
void refresh_slot(int32_t slot) {
  const VorelCardInfo *info = api->view(service, slot);
  if (!info) return;
  cardview::View &v = cards[slot];
  v.path = cardview::from_utf8(text_or_empty(info->path));
  v.writable = info->writable != 0;
  v.read_only = !v.writable;
  v.reason = text_or_empty(info->reason);
  v.loaded = info->loaded != 0;
  v.dirty = info->dirty != 0;
  v.revision = info->revision;
  cardview::Card &c = v.card;
  c.saves.clear();
  c.errors.clear();
  c.notes.clear();
  if (info->error && info->error[0]) c.errors.push_back(info->error);
  // A mask of 0x0005 marks blocks 0 and 2; bit 15 is never looked at.
  for (int i = 0; i < 15; i++) c.block_used[i] = (info->used_mask >> i) & 1u;
  c.free_blocks = info->free_blocks;
  c.valid = info->valid != 0;
  c.structure_ok = info->structure_ok != 0;
  uint64_t count = info->saves ? info->save_count : 0;
  for (uint64_t i = 0; i < count; i++) {
    const VorelCardSaveInfo &in = info->saves[i];
    cardview::Save s;
    s.file_name = text_or_empty(in.file_name);
    s.title = text_or_empty(in.title);
    s.region = text_or_empty(in.region);
    s.game_id = text_or_empty(in.game_id);
    s.raw_title = text_or_empty(in.raw_title);
    s.size = in.size;
    // A card has 15 blocks: a larger count is the service's mistake, not a size to allocate.
    s.blocks.assign(in.block_count < 15 ? in.block_count : 15, 0);
    // The clamp keeps the copy below inside the three frames the record has room for.
    uint32_t frames = in.icon_frame_count < 3 ? in.icon_frame_count : 3;
    for (uint32_t f = 0; f < frames; f++) {
      std::array<uint32_t, 256> frame;
      memcpy(frame.data(), in.icon_frames[f], sizeof in.icon_frames[f]);
      s.icon_frames.push_back(frame);
    }
    c.saves.push_back(std::move(s));
  }
  // The selection is an index, not an identity: it stays while in range. With index 2 selected, a
  // list that shrinks to two saves clears it.
  if (v.selected < 0 || (uint64_t)v.selected >= c.saves.size()) v.selected = -1;
}

// An open that failed: the text goes to notice, and a slot without a card shows it as its
// reason with the path that was tried.
void open_failed(int32_t slot, const fs::path &path, const std::string &text) {
  // A slot that still holds a loaded card keeps its own path and reason, so there only the notice
  // tells of the failure.
  notice = text;
  if (!cards[slot].loaded) {
    cards[slot].reason = text;
    cards[slot].path = path;
  }
}

// Handles its own failure because it also runs as the guard's follow-up, after the destination
// card was opened. `revision` is the source draft's, taken when the copy was requested.
void run_copy(int32_t source, int32_t destination, uint64_t index, uint64_t revision) {
  try {
    command(VOREL_CARD_OP_COPY_SAVE, source, index, destination, fs::path(), false, revision);
    notice = "Save copied to the other card draft. Use Save Card to write it.";
  } catch (const std::exception &e) {
    notice = e.what();
  }
}

}  // namespace

void command(int32_t op, int32_t slot, uint64_t value, int32_t target, const fs::path &path, bool confirmed,
             uint64_t revision) {
  if (!service || !api) throw std::runtime_error("No card service");
  // Converted before the service is called, so a path that is not UTF-8 throws with nothing sent.
  // The string must outlive execute, since cmd.path points into it.
  std::string utf8 = cardview::utf8_bytes(path);
  char error[1024];
  memset(error, 0, sizeof error);
  VorelCardCommand cmd{};
  cmd.op = op;
  cmd.slot = slot;
  cmd.target = target;
  cmd.confirmed = confirmed ? 1 : 0;
  cmd.value = value;
  // kCurrentRevision stands for the slot's revision at its last refresh; any other value is sent
  // as given, so a delayed command carries the revision it was prepared against. The slot test
  // keeps the lookup inside `cards`.
  cmd.revision = revision == kCurrentRevision && slot >= 0 && slot < 2 ? cards[slot].revision : revision;
  cmd.path = utf8.c_str();
  if (!api->execute || !api->execute(service, &cmd, error, sizeof error)) {
    error[sizeof error - 1] = '\0';  // the service may have filled the whole buffer
    throw std::runtime_error(error[0] ? error : "The card service refused the command.");
  }
  // Both slots are re-read because a copy names one slot and changes the other. A refused command
  // has thrown by now, so the copies stay as last read.
  if (service && api->view) {
    refresh_slot(0);
    refresh_slot(1);
  }
}

// Only stores the request; run_pending_dialog shows it later. The throw comes before any change,
// so the waiting request stays intact.
void pick(cardpicker::Kind kind, const fs::path &start, std::function<void(const fs::path &)> callback) {
  if (picker.pending) throw std::runtime_error("A file selection is already pending");
  picker.pending = true;
  picker.request.kind = kind;
  picker.request.start = start;
  picker.callback = std::move(callback);
}

// Carries on with the held action, and is called again after each save or discard. Closing and
// quitting need both drafts clean, while opening and refreshing concern one slot. With no action
// held it does nothing.
void continue_guard() {
  if (guard.kind == close_manager || guard.kind == quit_launcher) {
    if (!cards[0].dirty && !cards[1].dirty) {
      // Read before the guard is reset, which would lose the kind.
      bool quit = guard.kind == quit_launcher;
      open = false;
      details = false;
      guard = Guard{};
      if (quit) exit_ready = true;
    } else {
      // Points the prompt at the first dirty draft. With both dirty, slot 0 is settled first, and
      // the next call moves on to slot 1.
      guard.slot = cards[0].dirty ? 0 : 1;
    }
    return;
  }
  if (guard.kind == open_card || guard.kind == reopen_card) {
    // Copied because guard.after is cleared before the call below, and the follow-up may set a new
    // guard of its own.
    std::function<void()> after = guard.after;
    int32_t slot = guard.slot;
    fs::path path = guard.path;
    try {
      command(VOREL_CARD_OP_OPEN, slot, 0, 0, path, false);
    } catch (const std::exception &e) {
      open_failed(slot, path, e.what());
      return;
    }
    guard.kind = none;
    guard.after = nullptr;
    // The refresh inside command() keeps an index that is still in range, which would now select
    // an unrelated save of the newly opened card.
    cards[slot].selected = -1;
    // Runs last, so a copy waiting for this card finds it loaded.
    if (after) after();
  }
}

// An empty target saves to the card's own file, any other becomes a save-as. The result lets
// dialogs() resume the guard only after a successful save.
bool save_now(int32_t slot, const fs::path &target) {
  try {
    command(target.empty() ? VOREL_CARD_OP_SAVE : VOREL_CARD_OP_SAVE_AS, slot, 0, 0, target, true);
  } catch (const std::exception &e) {
    notice = e.what();
    return false;
  }
  notice = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
  return true;
}

// The returned function parks the chosen file and `after` in the guard. A clean draft goes on at
// once; a dirty one waits until it is saved or discarded.
std::function<void(const fs::path &)> request_open(int32_t slot, std::function<void()> after) {
  return [slot, after](const fs::path &file) {
    guard = Guard{open_card, slot, file, after, false};
    if (!cards[slot].dirty) continue_guard();
  };
}

// A refresh is an open of the slot's current path, so it takes the same route through the guard.
void request_refresh(int32_t slot) {
  guard = Guard{reopen_card, slot, cards[slot].path, nullptr, false};
  if (!cards[slot].dirty) continue_guard();
}

void copy_selected(LauncherModel *, int32_t source) {
  if (source < 0 || source > 1) return;
  const cardview::View &src = cards[source];
  if (src.selected < 0 || (size_t)src.selected >= src.card.saves.size()) return;
  // Index and revision are fixed here, so selecting another save while the file dialog waits does
  // not change what gets copied.
  uint64_t index = (uint64_t)src.selected;
  uint64_t revision = src.revision;
  int32_t destination = 1 - source;
  if (cards[destination].loaded) {
    run_copy(source, destination, index, revision);
    return;
  }
  // Without a card in the other slot the copy becomes the follow-up of an open: choose a file,
  // open it through the guard, then run_copy.
  try {
    pick(cardpicker::OpenCard, cards[destination].path,
         request_open(destination,
                      [source, destination, index, revision] { run_copy(source, destination, index, revision); }));
  } catch (const std::exception &e) {
    notice = e.what();
  }
}

std::function<void(const fs::path &)> request_save(int32_t slot) {
  // The revision is read when the file is chosen, not when request_save is called. An empty file
  // means the card's own file.
  return [slot](const fs::path &file) { save_prompt = SavePrompt{true, false, slot, cards[slot].revision, file}; };
}

std::function<void(const fs::path &)> request_import(int32_t slot) {
  return [slot](const fs::path &file) {
    // May throw: the code that runs the dialog's callback catches it and puts the text into the
    // notice.
    command(VOREL_CARD_OP_IMPORT_SAVE, slot, 0, 0, file, false);
    notice = "Save imported into the draft. Use Save Card to write changes.";
  };
}

void request_export(int32_t slot) {
  const cardview::View &v = cards[slot];
  if (v.selected < 0 || (size_t)v.selected >= v.card.saves.size()) return;
  uint64_t index = (uint64_t)v.selected;
  uint64_t revision = v.revision;
  // Proposes a name beside the card: a card at cards/a.mcd with a save file name of X gives
  // cards/X.mcs.
  fs::path start = v.path.parent_path() / cardview::from_utf8(v.card.saves[index].file_name + ".mcs");
  pick(cardpicker::ExportSave, start, [slot, index, revision](const fs::path &file) {
    command(VOREL_CARD_OP_EXPORT_SAVE, slot, index, 0, file, false, revision);
    notice = "MCS exported. No card changed and no backup created.";
  });
}

std::function<void(const fs::path &)> dialogs(int32_t slot) {
  return [slot](const fs::path &file) {
    // After a failed save the guard is left alone, so a held open or close does not go ahead over
    // unsaved changes.
    if (save_now(slot, file)) continue_guard();
  };
}

// Drops the held action and its follow-up but carries `shown` over, which a plain Guard{} would
// reset.
void keep_editing() { guard = Guard{none, 0, fs::path(), nullptr, guard.shown}; }

void discard_changes() {
  int32_t slot = guard.slot;
  try {
    command(VOREL_CARD_OP_DISCARD, slot, 0, 0, fs::path(), true);
    cards[slot].selected = -1;
    // The discard has refreshed the slot's dirty flag, which decides here whether a close or quit
    // may finish or must ask about the other draft.
    continue_guard();
  } catch (const std::exception &e) {
    notice = e.what();
  }
}

void open_manager(LauncherModel *model) {
  notice.clear();
  exit_ready = false;
  details = false;
  // Must come before `api` is replaced, because the old service is destroyed through its own
  // table.
  shutdown();
  if (!model) return;
  api = static_cast<const VorelCardApi *>(model->card_api);
  if (!api || api->version != 1 || !api->create) {
    api = nullptr;
    notice = "Cannot create card service";
    return;
  }
  service = api->create();
  if (!service) {
    api = nullptr;
    notice = "Cannot create card service";
    return;
  }
  for (int32_t slot = 0; slot < 2; slot++) {
    fs::path path = cardview::from_utf8(model->settings.memcard_path[slot]);
    // Each slot is tried on its own: a card that fails to open does not stop the other, and the
    // manager still opens.
    try {
      command(VOREL_CARD_OP_OPEN, slot, 0, 0, path, false);
    } catch (const std::exception &e) {
      open_failed(slot, path, e.what());
    }
    cards[slot].selected = -1;
  }
  open = true;
}

bool unsaved() { return service && (cards[0].dirty || cards[1].dirty); }

void hold_quit(LauncherModel *) {
  guard = Guard{quit_launcher, 0, fs::path(), nullptr, false};
  // Set before continue_guard, which sets it back to false and raises exit_ready when both drafts
  // are clean. Otherwise the manager stays open for the prompt.
  open = true;
  continue_guard();
}

void set_dialog(cardpicker::DialogFn dialog, cardpicker::ErrorCodeFn error_code) {
  s_dialog = dialog;
  s_error_code = error_code;
}

namespace {

// The request in the built-in browser (drawn inside the manager's window): the same title,
// the kind's patterns with any file second, the start; a save name without an extension gets
// the kind's. The completion runs when the browser ends with a file; its errors go to notice.
void open_in_builtin_browser(const cardpicker::Request &request, std::function<void(const fs::path &)> callback) {
  cardpicker::Dialog d = cardpicker::describe(request);
  PickRequest pick;
  pick.kind = d.save ? 1 : 0;
  pick.title = d.title;
  pick.filters = d.patterns;
  pick.filters.push_back("*");
  pick.filter_label = d.filter_name;
  // describe() puts the whole start path into file_name, so the folder is needed only when there
  // is no name.
  pick.start_path = !d.file_name.empty() ? d.file_name : d.folder;
  std::string extension = d.default_extension;
  bool save = d.save;
  pick.on_done = [callback = std::move(callback), extension, save](const char *chosen) {
    if (!chosen || !*chosen || !callback) return;
    fs::path path = cardview::from_utf8(chosen);
    // For a card, "slot1" becomes "slot1.mcd", while "slot1.mcr" keeps its own extension.
    if (save && !extension.empty() && !path.has_extension()) path += "." + extension;
    // Caught here because the browser can finish after run_pending_dialog has returned, out of
    // reach of its handler.
    try {
      callback(path);
    } catch (const std::exception &e) {
      notice = e.what();
    }
  };
  open_builtin_picker(nullptr, std::move(pick));
}

}  // namespace

void run_pending_dialog() {
  if (!picker.pending) return;
  cardpicker::Request request = picker.request;
  std::function<void(const fs::path &)> callback = std::move(picker.callback);
  // The queue is emptied before anything is shown, so the callback may call pick() again and this
  // request cannot run twice.
  picker = Picker{};
  // Without a desktop dialog the built-in browser asks, as for every other pick.
  if (!s_dialog && !pl_dialog_available()) {
    open_in_builtin_browser(request, std::move(callback));
    return;
  }
  cardpicker::Result r = cardpicker::choose(request, s_dialog, s_error_code);
  if (!r.error.empty()) {
    // The failure is said, and the built-in browser offers the same choice.
    notice = r.error;
    open_in_builtin_browser(request, std::move(callback));
    return;
  }
  // A cancelled dialog ends here without touching the notice or the cards.
  if (r.path.empty() || !callback) return;
  try {
    callback(r.path);
  } catch (const std::exception &e) {
    notice = e.what();
  }
}

void shutdown() {
  // Destroying comes first, while both pointers are still set. On a second call `service` is null
  // and only the resets repeat.
  if (service && api && api->destroy) api->destroy(service);
  service = nullptr;
  api = nullptr;
  cards[0] = cardview::View{};
  cards[1] = cardview::View{};
  notice.clear();
  details = false;
  open = false;
  exit_ready = false;
  picker = Picker{};
  guard = Guard{};
  save_prompt = SavePrompt{};
  delete_prompt = DeletePrompt{};
}

}  // namespace card_manager_ui

namespace cardview {

std::string utf8_bytes(const fs::path &path) {
  std::string out;
  try {
    std::u8string u = path.u8string();
    out.assign(u.begin(), u.end());
  } catch (const std::exception &) {
    // Gives a failed conversion the same text as the check below, whatever the library's own
    // message was.
    throw std::runtime_error("The path cannot be converted to UTF-8.");
  }
  // Native names that are not UTF-8 come through unchanged: they are refused here.
  if (!valid_utf8(out)) throw std::runtime_error("The path cannot be converted to UTF-8.");
  return out;
}

fs::path from_utf8(const std::string &text) {
  // char8_t makes the path read the bytes as UTF-8 on every platform; plain char would mean the
  // native narrow encoding on Windows.
  return fs::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}

}  // namespace cardview

namespace cardpicker {

Dialog describe(const Request &request) {
  Dialog d;
  bool card = request.kind == OpenCard || request.kind == SaveCardAs;
  d.save = request.kind == SaveCardAs || request.kind == ExportSave;
  static const char *const kTitles[] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save"};
  d.title = kTitles[request.kind >= 0 && request.kind <= 3 ? request.kind : 0];
  d.filter_name = card ? "PS1 memory cards" : "PS1 single saves";
  d.patterns = card ? std::vector<std::string>{"*.mcd", "*.mcr", "*.mc", "*.srm"} : std::vector<std::string>{"*.mcs"};
  d.default_extension = card ? "mcd" : "mcs";
  std::error_code ec;
  // A start path of 32,768 characters or more does not fit the dialog's buffer: none.
  if (request.start.empty() || request.start.native().size() >= 32768) return d;
  std::string start;
  try {
    start = cardview::utf8_bytes(request.start);
  } catch (const std::exception &) {
    return d;
  }
  // The error_code form returns false for a missing path instead of throwing, so a file yet to be
  // created counts as a proposed name.
  if (fs::is_directory(request.start, ec)) {
    d.folder = start;
  } else {
    try {
      d.folder = cardview::utf8_bytes(request.start.parent_path());
    } catch (const std::exception &) {
      d.folder.clear();
    }
    // The full path, not just its last part: /cards/new.mcd gives folder /cards and file_name
    // /cards/new.mcd.
    d.file_name = start;
  }
  return d;
}

namespace {

int desktop_dialog(const Dialog &d, char *buffer, size_t size) {
  std::vector<const char *> patterns;
  for (const std::string &p : d.patterns) patterns.push_back(p.c_str());
  std::string start = d.file_name.empty() ? d.folder : d.file_name;
  // Only a bare name is joined to the folder: "cards" and "a.mcd" give "cards/a.mcd". A name with
  // a separator already says where it lies.
  if (!d.file_name.empty() && d.file_name.find('/') == std::string::npos &&
      d.file_name.find('\\') == std::string::npos && !d.folder.empty())
    start = d.folder + "/" + d.file_name;
  // The trailing slash marks a folder; without it "/cards" could be read as a file named cards.
  if (d.file_name.empty() && !start.empty()) start += "/";
  const char *chosen =
      d.save ? pl_dialog_save_file(d.title, start.c_str(), (int)patterns.size(), patterns.data(), d.filter_name)
             : pl_dialog_open_file(d.title, start.c_str(), (int)patterns.size(), patterns.data(), d.filter_name, 0);
  if (!chosen || !chosen[0]) return 0;
  snprintf(buffer, size, "%s", chosen);
  // snprintf cuts a path that is too long, so that case counts as nothing chosen rather than
  // passing on a shortened path.
  return strlen(chosen) < size ? 1 : 0;
}

}  // namespace

Result choose(const Request &request, DialogFn dialog, ErrorCodeFn error_code) {
  std::vector<char> buffer(32768, '\0');
  Dialog d = describe(request);
  Result r;
  if ((dialog ? dialog : desktop_dialog)(d, buffer.data(), buffer.size())) {
    buffer.back() = '\0';
    r.path = cardview::from_utf8(buffer.data());
    return r;
  }
  // Code 0 is a cancel and leaves path and error both empty. Any other code fills `error`, which
  // sends run_pending_dialog to the built-in browser.
  int code = (error_code ? error_code : pl_dialog_last_failed)();
  if (code != 0) r.error = "The Windows file dialog failed (code " + std::to_string(code) + "). No card was changed.";
  return r;
}

}  // namespace cardpicker
