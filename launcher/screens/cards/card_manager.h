// The Memory Card Manager of other consoles' profiles: the host's card service table and the
// records that cross it, the manager's copy of the two card drafts, its one-slot queue of file
// dialogs, the guard that holds back actions while a draft has unsaved changes, and the
// window itself. The host's service does every card read and write; the manager only sends
// commands and copies what the service reports. All state is process-wide and used on the
// launcher's UI thread only. Failures travel as std::runtime_error whose text the handlers put
// into `notice`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/screens/cards/cards_screens.h"

struct LauncherModel;

// ---- The host's card service (version 1) ----

enum VorelCardOp : int32_t {
  VOREL_CARD_OP_OPEN = 0,
  VOREL_CARD_OP_DISCARD = 1,
  VOREL_CARD_OP_COPY_SAVE = 2,
  VOREL_CARD_OP_DELETE_SAVE = 3,
  VOREL_CARD_OP_IMPORT_SAVE = 4,
  VOREL_CARD_OP_EXPORT_SAVE = 5,
  VOREL_CARD_OP_SAVE = 6,
  VOREL_CARD_OP_SAVE_AS = 7,
  VOREL_CARD_OP_SET_PRIMARY_BACKUP = 8,
  VOREL_CARD_OP_SET_SECONDARY_BACKUP = 9,
};

struct VorelCardCommand {
  int32_t op;         // VorelCardOp
  int32_t slot;       // 0 or 1; the source slot of a copy
  int32_t target;     // destination slot of a copy, else 0
  int32_t confirmed;  // 1 for save, save as, discard and delete
  uint64_t value;     // save index of a copy, delete or export, else 0
  uint64_t revision;  // the draft revision the command was prepared against
  const char *path;   // UTF-8; "" when the command has none
};

struct VorelCardSaveInfo {
  const char *file_name;
  const char *title;  // UTF-8 for display
  const char *region;
  const char *game_id;
  const char *raw_title;  // stored bytes, unchanged
  uint64_t size;          // bytes
  uint32_t block_count;
  uint32_t icon_frame_count;     // 0..3 (more is read as 3)
  uint32_t icon_frames[3][256];  // 16x16, row by row, red in the low byte, alpha high (0 clear)
};

struct VorelCardInfo {
  const char *path;    // may be null
  const char *reason;  // why the slot holds no usable card; null or "" when none
  const char *error;   // one error line about the content; null or "" when none
  int32_t loaded;
  int32_t valid;
  int32_t structure_ok;
  int32_t writable;
  int32_t dirty;
  int32_t free_blocks;  // of 15
  uint16_t used_mask;   // bit i: block i (0..14) in use; higher bits are ignored
  uint64_t revision;
  uint64_t save_count;
  const VorelCardSaveInfo *saves;  // null reads as no saves
};

struct VorelCardApi {
  int32_t version;  // 1
  void *(*create)(void);
  void (*destroy)(void *service);
  const VorelCardInfo *(*view)(void *service, int32_t slot);
  // Nonzero on success; else a reason in error (zero-filled 1024 bytes before the call).
  int32_t (*execute)(void *service, const VorelCardCommand *command, char *error, size_t error_size);
  const char *(*backup_folder)(void *service, int32_t which);  // 0 primary, 1 secondary
};

#if INTPTR_MAX == INT64_MAX
static_assert(sizeof(VorelCardCommand) == 40 && offsetof(VorelCardCommand, path) == 32);
static_assert(sizeof(VorelCardSaveInfo) == 5 * 8 + 8 + 4 + 4 + 3 * 256 * 4);
static_assert(offsetof(VorelCardInfo, used_mask) == 48 && offsetof(VorelCardInfo, revision) == 56 &&
              sizeof(VorelCardInfo) == 80);
#endif

// ---- The manager's copy of a card slot ----

namespace cardview {

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size = 0;
  std::vector<int32_t> blocks;  // one entry per block the save occupies
  std::vector<std::array<uint32_t, 256>> icon_frames;
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> errors;
  std::vector<std::string> notes;
  bool block_used[15] = {};
  int32_t free_blocks = 0;
  bool valid = false;
  bool structure_ok = false;
};

struct View {
  std::filesystem::path path;
  bool read_only = false;
  Card card;
  std::string reason;
  int32_t selected = -1;
  uint64_t revision = 0;
  bool loaded = false;
  bool dirty = false;
  bool writable = false;
};

// The path as UTF-8 text; throws std::runtime_error when it is not valid UTF-8.
std::string utf8_bytes(const std::filesystem::path &path);
// A UTF-8 text as a path (no check).
std::filesystem::path from_utf8(const std::string &text);

}  // namespace cardview

// ---- File dialogs ----

namespace cardpicker {

enum Kind : int32_t { OpenCard = 0, SaveCardAs = 1, ExportSave = 2, ImportSave = 3 };

struct Request {
  Kind kind = OpenCard;
  std::filesystem::path start;
};

struct Result {
  std::filesystem::path path;  // empty when nothing was chosen
  std::string error;           // empty when none
};

// What one dialog shows.
struct Dialog {
  bool save = false;  // a save dialog (asks before overwriting) rather than open
  const char *title = "";
  const char *filter_name = "";       // the first filter pair ("PS1 memory cards")
  std::vector<std::string> patterns;  // its patterns ("*.mcd", ...); "All files" is always second
  const char *default_extension = "";
  std::string folder;     // UTF-8; empty: none
  std::string file_name;  // UTF-8 proposed name; empty when starting in a folder
};

// Shows a dialog: 1 when a file was chosen (its UTF-8 path written into buffer, terminated),
// 0 when nothing was chosen.
using DialogFn = int (*)(const Dialog &dialog, char *buffer, size_t size);
// The failure code of the last dialog that chose nothing: 0 when the user cancelled.
using ErrorCodeFn = int (*)(void);

// The dialog a kind shows for a start path (an existing folder: that folder and no name;
// else the parent folder and the start as the proposed name).
Dialog describe(const Request &request);
// Shows the request's dialog through dialog (null: the desktop dialog of platform/pl_dialog.h)
// and asks error_code (null: pl_dialog_last_failed) when nothing was chosen.
Result choose(const Request &request, DialogFn dialog, ErrorCodeFn error_code);

}  // namespace cardpicker

// ---- The manager ----

namespace card_manager_ui {

enum GuardKind : int32_t { none = 0, open_card = 1, reopen_card = 2, close_manager = 3, quit_launcher = 4 };

struct Picker {
  bool pending = false;
  cardpicker::Request request;
  std::function<void(const std::filesystem::path &)> callback;
};

struct Guard {
  int32_t kind = none;
  int32_t slot = 0;
  std::filesystem::path path;
  std::function<void()> after;
  bool shown = false;
};

struct SavePrompt {
  bool open = false, shown = false;
  int32_t slot = 0;
  uint64_t revision = 0;
  std::filesystem::path target;  // empty: the card's own file
};

struct DeletePrompt {
  bool open = false, shown = false;
  int32_t slot = -1;
  uint64_t index = 0, revision = 0;
  std::string file_name, title;
};

// Drag and drop payload "PS1_CARD_SAVE".
struct CardSavePayload {
  int32_t slot;
  uint64_t index;
  uint64_t revision;
};

extern const VorelCardApi *api;
extern void *service;
extern cardview::View cards[2];
extern std::string notice;
extern Picker picker;
extern Guard guard;
extern SavePrompt save_prompt;
extern DeletePrompt delete_prompt;
extern bool open, details;  // exit_ready is in cards_screens.h
extern int32_t details_slot;

constexpr uint64_t kCurrentRevision = ~0ull;

// Sends one command and refreshes both slots; throws with the service's text on failure
// ("No card service" without a service).
void command(int32_t op, int32_t slot, uint64_t value, int32_t target, const std::filesystem::path &path,
             bool confirmed, uint64_t revision = kCurrentRevision);
// Queues one file dialog; throws "A file selection is already pending" while one waits.
void pick(cardpicker::Kind kind, const std::filesystem::path &start,
          std::function<void(const std::filesystem::path &)> callback);
void continue_guard();
bool save_now(int32_t slot, const std::filesystem::path &target);
void copy_selected(LauncherModel *model, int32_t source);
std::function<void(const std::filesystem::path &)> request_open(int32_t slot, std::function<void()> after);
std::function<void(const std::filesystem::path &)> request_save(int32_t slot);
std::function<void(const std::filesystem::path &)> request_import(int32_t slot);
std::function<void(const std::filesystem::path &)> dialogs(int32_t slot);
// Queues the export dialog for the slot's selected save (a valid selection is required).
void request_export(int32_t slot);
// Refresh: re-reads the slot's file, asking first when its draft is dirty.
void request_refresh(int32_t slot);
// The Save button of the Save Card confirmation and the Delete button of the delete prompt:
// each refuses a draft whose revision changed since its prompt was requested.
void confirm_save();
void confirm_delete();
// The unsaved-changes prompt's buttons.
void keep_editing();
void discard_changes();

// Opens the manager from the model's card_api and memcard_path entries (the saves panel's
// "Open Memory Card Manager").
void open_manager(LauncherModel *model);
// The dialog and error-code functions run_pending_dialog uses (null: the desktop's).
void set_dialog(cardpicker::DialogFn dialog, cardpicker::ErrorCodeFn error_code);
// The clock the icons animate by (null: Dear ImGui's time).
void set_clock(double (*clock)(void));
// The icon frame shown at time seconds for a save with count frames.
int icon_frame(size_t count, double seconds);

// The text elided to width pixels at whole UTF-8 characters, ending in "..." (Dear ImGui's
// current font; measure given: that width function).
std::string fit(const std::string &text, float width, float (*measure)(const char *text) = nullptr);

void pane(LauncherModel *model, int32_t slot, float width, float height);

}  // namespace card_manager_ui
