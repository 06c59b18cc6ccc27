// The window program's control-port commands and its quick-save slot.
//
// rez_window_commands_register adds the window's 26 commands to the control port (host/rez_tcp.h)
// in this order, which is also the order "help" lists them:
//   ping pause resume step zapper state headroom replay_report audio key pad action disk menu
//   hle screenshot read_ram write_ram cheat save_state load_state video window_size mod_stats
//   mod_feature quit
// Test tools and the chat bridge use them to drive and inspect a running game. Each request is
// one JSON line ({"cmd":..,"id":..,fields}); each command answers with one success or error
// reply. A refused request changes nothing. Handlers run on the main thread inside rez_tcp_poll,
// at the start of a pass of the frame loop, and change the window's state directly.
//
// Held frames of key, pad and action are clamped to 1..36000 (3 by default).
//
// The quick-save slot is one state file per cartridge image, used by the in-game menus through
// the UI host table: "<saves folder>/<image name>.cycstate" ("state" for a disk-system program),
// the saves folder being "saves" in the executable's folder.
//
// Everything here runs on the main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr int32_t REZ_WINDOW_HOLD_MIN = 1;
inline constexpr int32_t REZ_WINDOW_HOLD_MAX = 36000;
inline constexpr int32_t REZ_WINDOW_HOLD_DEFAULT = 3;
inline constexpr int32_t REZ_WINDOW_STEP_MAX = 100000;  // frames one step request may ask for
inline constexpr int32_t REZ_WINDOW_READ_MAX = 4096;    // bytes one read_ram request may ask for
inline constexpr size_t REZ_QUICK_SLOT_PATH_MAX = 1200; // bytes of the slot path, terminator included
inline constexpr int REZ_WINDOW_COMMAND_COUNT = 26;

// --- Registration ----------------------------------------------------------------------------

// Registers the 26 commands with the control port (a name already registered is skipped, so a
// second start of the window does not list them twice).
void rez_window_commands_register(void);

// The command names in registration order (REZ_WINDOW_COMMAND_COUNT entries).
const char *const *rez_window_command_names(void);

// Called by the window after each composition, before the picture is presented: writes the
// pending whole-window screenshot of a "screenshot" request with layer "ui", if any, and
// answers that request.
void rez_window_commands_composed(void);
// Nonzero while a "screenshot" request with layer "ui" waits for the next composition.
int rez_window_commands_waiting(void);

// Called by the window's start-up: forgets a pending "ui" screenshot and the note (a fresh
// start).
void rez_window_commands_reset(void);

// --- Quick-save slot -------------------------------------------------------------------------

// Builds the slot path. base_path is the executable's folder with its trailing separator
// (SDL's base path), or null when unknown: then "saves" lies in the folder of settings_path
// (cut at its last '/' or '\'), or is "saves" alone when that path has no folder. The image
// name is image's last path component without its extension (from the last '.' unless it is
// the first character), "game" when empty. Extension "cycstate", or "state" for a disk-system
// program. 1 with the path in out; 0 when it does not fit out (at most
// REZ_QUICK_SLOT_PATH_MAX - 1 characters are ever used) or out is null.
int rez_quick_slot_path(const char *base_path, const char *settings_path, const char *image, int disk_program,
                        char *out, size_t out_size);

// Builds the window's slot path for image from SDL's base path (or the default settings path)
// and creates the saves folder when it is missing (a failure is ignored). Returns the path
// (owned here, valid until the next call), "" when it does not fit.
const char *rez_window_quick_slot_prepare(const char *image, int disk_program);

// The slot path built last ("" before the first rez_window_quick_slot_prepare).
const char *rez_window_quick_slot(void);

// The in-game menus' quick save and load (UI host table). Save: the state goes to the slot
// file and the note "STATE SAVED" is shown, or "STATE NOT SAVED" with the writer's message; 1
// saved. Load: the slot file is loaded; on success the window's frame counter follows the
// machine, the game hears of the load and the sound bridge is emptied, with the note "STATE
// LOADED"; else "STATE NOT LOADED" with the reader's message and nothing changes; 1 loaded.
int rez_window_save_state_slot(void);
int rez_window_load_state_slot(void);

// The in-game menus' restore from memory (UI host table): refused during online play ("State
// loading is unavailable during online play"); else the image is loaded and, on success, the
// window's frame counter follows the machine, the game hears of the load and the sound bridge
// is emptied. 1 loaded; 0 with the loader's message and nothing changed.
int rez_window_restore_state_blob(const uint8_t *image, size_t size, char *msg, size_t msg_size);

// The window's short message: title (at most 63 characters) and body (at most 127; null or ""
// for none) become the toast for 2500 ms of SDL ticks; "[rez state] f=<frame> <title>[: <body>]"
// is printed on standard output and flushed.
void rez_window_note(const char *title, const char *body);
// The same toast for ms milliseconds, printed nowhere.
void rez_window_note_for(const char *title, const char *body, uint32_t ms);

// Whether the note is showing at now_ms (SDL ticks); then *title and *body (never null) point
// at its texts. Either pointer may be null.
int rez_window_note_active(uint64_t now_ms, const char **title, const char **body);

// The note that says where a screenshot went: "SCREENSHOT SAVED" over the file's whole path.
void rez_window_note_screenshot(const char *path);

// --- Request rules (no window needed) --------------------------------------------------------

// A path as a note's body shows it (out of size bytes, at most 128): a relative path is taken
// from dir (the working folder; none when null or empty); a path longer than the body keeps its
// end, the file name and the folders nearest to it, behind "...".
void rez_window_note_path(const char *dir, const char *path, char *out, size_t size);

// Held frames clamped to REZ_WINDOW_HOLD_MIN..REZ_WINDOW_HOLD_MAX.
int32_t rez_window_hold_frames(int32_t frames);

// Whether a read_ram request may run: len 1..4096, addr not negative, addr + len at most 65536.
int rez_window_read_range_ok(int32_t addr, int32_t len);

// Whether a write_ram request may run: addr in $0000-$1FFF or $6000-$DFFF, val 0..255.
int rez_window_write_range_ok(int32_t addr, int32_t val);

// What an action name holds.
enum rez_window_action_kind : int32_t {
    REZ_ACTION_SHORTCUT = 0,   // index: shortcut (host/rez_input.h order)
    REZ_ACTION_NES_BUTTON = 1, // index: action hold, (player - 1) x 8 + button (a .. right)
    REZ_ACTION_GAME_BUTTON = 2 // index: game hold, (player - 1) x 2 + (0 L, 1 R)
};
// Looks an action up: a shortcut name (disk .. rewind; any player), an NES button name
// (a .. right) or a game button name (l, r) with player 1 or 2. 1 with *kind and *index set;
// 0 otherwise (outputs untouched).
int rez_window_action_lookup(const char *name, int32_t player, int32_t *kind, int32_t *index);

// The width mode a "video" request names: 0 for stock, 4:3, off or 0; 1 for 16:9; 2 for 21:9;
// 3 for 32:9; 4 for fit, adaptive or auto. Before matching, upper-case letters become lower
// case except X, and "X", "x", "-" and "_" become ":" (16x9 and 16-9 mean 16:9). -1 otherwise.
int rez_window_video_mode_parse(const char *text);

// The name of a width mode: "stock", "16:9", "21:9", "32:9", "fit", or "?" for another value.
const char *rez_window_video_mode_name(int mode);

// A "menu" request's nav word: toggle 0, back 1, up 2, down 3, left 4, right 5, accept 6; -1
// for anything else.
int rez_window_menu_nav(const char *word);
