// Session glue between the host program and the game's extras.
//
// The host program knows nothing about the game, and the game knows nothing about the window:
// this module sits between them. It fetches the game's table of extras once (rez_host_extras,
// a replaceable default that returns null), takes the game's command-line options and hands
// them to the game, opens and starts the mod runtime, starts the session (hook validation,
// options, the game's power hook), routes each frame's inputs to the game, calls the game's
// frame, state and audio hooks, and reports every frame to the diagnostics log.
//
// Threads: everything runs on the main thread, except that the input, frame and state
// functions run on whichever thread runs frames (one thread at a time). Nothing is locked.
//
// Per frame the callers use this order: rez_session_logical_input, rez_session_game_input,
// rez_session_input, rez_session_frame_begin, rez_run_frame, rez_session_frame_end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

union SDL_Event;                  // SDL2's event record (the window program includes SDL.h)
struct VorelRuntimeUiItem;        // one item of the in-game settings menu (runtime/rez_menu_item.h)
struct VorelLauncherCModProvider; // the launcher's mod provider table (mod runtime)

// The game's controller profile, reached through the game's extras. Every text may be null:
// a null default leaves the host's own default in place. Binding texts use the forms of
// host/rez_input.h (SDL key names, SDL game-controller names joined by "+", an axis name
// with a trailing "+" or "-", "none").
struct rez_controller_profile {
    const char *id;              // profile id, stored as GameProfile in config.ini
    const char *l_label;         // label of game button L
    const char *r_label;         // label of game button R
    const char *l_key;           // default key of L (player 1)
    const char *r_key;           // default key of R (player 1)
    const char *l_pad;           // default controller binding of L (both players)
    const char *r_pad;           // default controller binding of R (both players)
    const char *shortcut_pad[7]; // default controller binding per shortcut, shortcut order
};

// One command-line option of the game.
struct rez_host_option {
    const char *name;    // the option word, such as "--wide"
    uint8_t takes_value; // 1: the next argument is its value
    const char *help;    // help text for the usage lines, or null
};

// How the in-game menu reads and changes the game's own items. The item's key text identifies
// the game's item. A null member means the menu cannot do that.
struct rez_host_menu_callbacks {
    void *user; // passed first to every member
    bool (*get)(void *user, const VorelRuntimeUiItem *item, int *value);
    bool (*set)(void *user, const VorelRuntimeUiItem *item, int value);
    int (*action)(void *user, const VorelRuntimeUiItem *item);
    bool (*enabled)(void *user, const VorelRuntimeUiItem *item);
};

// The control port as a game's commands reach it. The host fills one and hands it to the
// extras' register_commands slot; the record lives for the process, so a game may keep the
// pointer for its replies. Every member is set in a record the host hands over.
struct rez_command_registrar {
    // Adds a command: name and summary are kept by reference; handler(request id, request line).
    void (*add)(const char *name, const char *summary, void (*handler)(int32_t id, const char *line));
    // Success reply for request id with extra fields (comma-separated JSON members, or null).
    void (*ok)(int32_t id, const char *fields);
    // Error reply for request id with a message.
    void (*err)(int32_t id, const char *message);
};

// The game's table of extras: 30 slots in this fixed order. Every callback receives `user` as
// its first argument; a null slot means the game does not offer that feature, and every
// reader tests for null. The table is the game's and lives for the process.
struct rez_host_extras_table {
    void *user; // 1: passed first to every callback
    // 2: the game's own picture (ARGB); accepted when both sizes are 1..8192, else the
    // standard composition is used
    const uint32_t *(*present)(void *user, int *width, int *height);
    uint32_t view_mode_count;                      // 3: view modes offered (menu item with a setter)
    int (*view_mode)(void *user);                  // 4: current view mode
    bool (*set_view_mode)(void *user, int mode);   // 5: switches the view mode; false refused
    const VorelRuntimeUiItem *menu_items;          // 6: the game's own in-game settings items
    uint64_t menu_item_count;                      // 7
    const rez_host_menu_callbacks *menu_callbacks; // 8
    // 9: one key of the "[Game]" section of config.ini (ViewMode excepted), as read
    void (*load_setting)(void *user, const char *key, const char *value);
    // 10: writes the game's own keys into "[Game]" after the host's ViewMode line
    void (*save_settings)(void *user, std::FILE *file);
    void (*power)(void *user);       // 11: once, by rez_session_start, after the options
    void (*frame_begin)(void *user); // 12: by rez_session_frame_begin
    void (*frame_end)(void *user);   // 13: by rez_session_frame_end
    const rez_host_option *options;  // 14: the game's command-line options
    uint64_t option_count;           // 15
    // 16: applies one taken option (value null when it takes none); false: invalid value
    bool (*option)(void *user, const char *name, const char *value);
    // 17: just before the control port starts, with the port's registrar
    void (*register_commands)(void *user, const rez_command_registrar *port);
    // 18: may change the frame's two controller bytes before the machine reads them
    void (*input)(void *user, uint8_t *pads);
    // 19: every window event the loop hands on; device 0/1 for a player's controller, -1 none
    void (*event)(void *user, const SDL_Event *event, int device);
    uint32_t audio_rate; // 20: preferred output rate in Hz; 0 the host's
    // 21: may change the frame's samples (signed 16-bit mono); presence = the game consumes audio
    void (*audio_mix)(void *user, int16_t *samples, unsigned count);
    void (*state_loaded)(void *user);                 // 22: after a save state was loaded
    const rez_controller_profile *controller_profile; // 23: default bindings and labels
    bool (*overlay_open)(void *user);                 // 24: the game's own overlay is open
    void (*overlay_draw)(void *user);                 // 25: draws that overlay after the menus
    // 26: during online play, whether the menu may set a game item (or the view mode) to value
    bool (*netplay_value_allowed)(void *user, const VorelRuntimeUiItem *item, int value);
    int32_t wide_width_hint;                     // 27: presented width in the fit mode; used when > 0
    int32_t inbetween_rate;                      // 28: in-between pictures per second; 0 none
    void (*inbetween)(void *user, double phase); // 29: picture at phase 0..1 of the frame period
    uint8_t run_frames_on_thread;                // 30: 1 runs frames on the emulation thread
};

// The game's table of extras, or null when no game supplies one. A replaceable default
// (runtime/rez_host_extras_none.cpp) returns null; a game defines its own in its objects.
// Asked only once, by the first function of this module that needs it.
const rez_host_extras_table *rez_host_extras();

// ---- Extras and options (main thread) -----------------------------------------------------

// The cached extras table, or null.
const rez_host_extras_table *rez_session_extras();

// Offers argv[*index] to the game's options. Returns 1 when it names one of them (0 otherwise,
// nothing changed). *error is cleared first. An option that takes a value consumes the next
// argument (*index is advanced to it); when there is none, *error is set and 1 is returned
// without recording. A taken option is appended to the taken list (names are the table's
// texts, values point into argv, which must outlive the session); when the list cannot grow
// *error is set.
int rez_session_take_option(int argc, char **argv, int *index, int *error);

// Writes one line "OPTION <name>[ <value>]\n" per taken option, in command-line order, and
// returns the characters written. A line that does not fit whole (with the terminator) is not
// written and writing stops there. The buffer is always terminated when size > 0.
size_t rez_session_taken_options(char *buffer, size_t size);

// When the game has options: "       game options:\n" and one line per option. For usage texts.
void rez_session_print_options(std::FILE *file);

// Hands every taken option, in order, to the game's option callback, unless already prepared.
// A refused option, or any taken option when the game has no option callback, prints
// "<name>: invalid value[ <value>]" to standard error and returns 0 at once. Returns 1 when all
// were accepted (and at once while still prepared). Called by rez_session_start and by the
// netplay lobby start.
int rez_session_prepare_options();

// ---- Mods (main thread) -------------------------------------------------------------------

// Opens the mod catalog in `root` for this game. A null root leaves mods off and returns 1.
// On failure writes "cannot read the mod catalog <root>: <reason>" and returns 0.
int rez_session_mods_init(const char *root, char *msg, size_t msg_size);
// Whether the mod catalog was opened.
int rez_session_mods_enabled();
// The mod runtime's launcher provider table while mods are enabled, else null.
const VorelLauncherCModProvider *rez_session_mods_provider();
// Notes "starting selected mod plugins"; with mods on, commits the selection for the cartridge
// image (the netplay commit when online), activates the committed plugins and tells the replay
// recorder. Returns 1, or 0 with "mods: <reason>" in msg. With mods off returns 1.
int rez_session_mods_start(const char *rom_path, int online, char *msg, size_t msg_size);
// After the selection changed during play: activates the plugins again (mods on) and tells the
// replay recorder. Returns 1 (kept as a result for the menu callers).
int rez_session_mods_reapply();
// Number of mod activation passes made by rez_session_mods_start and rez_session_mods_reapply.
uint32_t rez_session_mods_revision();

// ---- Session ------------------------------------------------------------------------------

// Called once by the host after the machine's power-on: validates the entry-hook registrations
// (failure prints a "[rez hooks] " line and returns 0), prepares the options (failure returns
// 0), calls the game's power callback, clears the options-prepared flag (a later netplay start
// hands them over again) and marks the composed picture stale. Returns 1.
int rez_session_start();

// ---- Input (once per frame, before the frame runs) ------------------------------------------

// Clears the four game-input words and copies the first (at most four) of words.
void rez_session_game_input(const uint32_t *words, int count);
// A player's game-input word (player 1..4); 0 for any other number.
uint32_t nes_input_game_buttons(int player);
// Clears the four logical seat bytes and copies the first (at most four) of bytes.
void rez_session_logical_input(const uint8_t *bytes, int count);
// A seat's logical controller byte (seat 1..4); 0 for any other number.
uint8_t nes_input_seat(int seat);
// Copies pads[0..1] into seats 1 and 2 (seats 3 and 4 keep theirs), then lets the game's input
// callback change the two bytes in place.
void rez_session_input(uint8_t *pads);
// Hands a window event to the game (device: 0 or 1 for a player's controller, -1 none).
void rez_session_event(const SDL_Event *event, int device);

// ---- Frame and state ----------------------------------------------------------------------

// The game's frame-begin callback.
void rez_session_frame_begin();
// Reports the frame to the diagnostics log when it is open, marks the composed picture stale,
// calls the game's frame-end callback, then the mod interface's frame end.
void rez_session_frame_end();
// After a save state was loaded: the game's state-loaded callback, then marks the composed
// picture stale.
void rez_session_state_loaded();

// ---- Picture -------------------------------------------------------------------------------

// The picture to present: the game's own when its extras offer one of 1..8192 by 1..8192
// pixels (*own = 1), else the standard composition of rez_render_present (*own = 0). Null when
// nothing can be presented. Any output pointer may be null.
const uint32_t *rez_session_picture(int *width, int *height, int *own);
// The game's view-mode setter: 1 accepted, 0 refused or not offered.
int rez_session_set_view_mode(int mode);

// ---- Audio --------------------------------------------------------------------------------

// The game's preferred output rate when it names one, else default_rate.
int rez_session_audio_rate(int default_rate);
// Whether the game consumes audio (has an audio-mix callback).
int rez_session_audio_consumers();
// Hands one block of samples to the game's audio-mix callback (nothing without one).
void rez_session_audio_mix(int16_t *samples, unsigned count);

// ---- Tests --------------------------------------------------------------------------------

// Forgets the taken options, the prepared and mods flags, the activation count and the inputs.
// The cached extras stay. For tests only.
void rez_session_reset_for_tests();
