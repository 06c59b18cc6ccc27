// The NES keyboard store: keybinds.ini with eight buttons for each of four players, the
// two Zapper switches (section "zapper", also read by the NES host at start) and twelve
// camera keys.
//
// Values are SDL2 scancodes, 0 unbound. The store is process-wide; it is loaded on first
// use with the path the first caller gives (later paths do not reload it) and every change
// rewrites one key of the file through launcher_ini_kv_write. Launcher UI thread only.
// A failed write keeps the change in memory without a message.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { NES_KB_PLAYERS = 4, NES_KB_BUTTONS = 8, NES_KB_CAMERA = 12 };

// What one reading of the file yields (the parser's output, kept apart for tests).
struct NesKbState {
  int32_t binds[NES_KB_PLAYERS][NES_KB_BUTTONS];  // scancode per player and button; 0 unbound
  int32_t camera[NES_KB_CAMERA];                  // scancode per camera action; 0 unbound
  uint8_t camera_seen[NES_KB_CAMERA];             // the file held the action's key
  uint8_t zapper_mouse;                           // mouse acts as the Zapper; default 1
  uint8_t zapper_crosshair;                       // crosshair drawn at the aim; default 1
};

// Button key names in index order: "up", "down", "left", "right", "a", "b", "start",
// "select"; camera action names "look_up" .. "toggle". Null outside the range.
const char *nes_kb_key_name(int button);
const char *nes_kb_camera_name(int action);

// Puts the defaults into *state (players 1 and 2 from their tables, 3 and 4 unbound, the
// camera keypad keys, both Zapper switches on, no seen flags).
void nes_kb_defaults(NesKbState *state);
// Reads an INI text into *state over what it holds (lines in pieces of at most 255 bytes;
// headers compared exactly, "player1".."player4", "zapper", "camera"; keys lower-cased;
// the last value wins). Never fails; unknown lines are ignored.
void nes_kb_load_ini(const char *text, size_t size, NesKbState *state);
// The default file's text, as created when no file exists.
void nes_kb_default_text(char **out_text, size_t *out_size);  // free() the text

// Store operations (path first; the first path loads the store).
void vui_nes_binds_init(const char *path);
int32_t vui_nes_binds_get(const char *path, int player, int button);
// Stores the code and writes the button's key in "player%d". Mouse-button codes
// (513..517) have no spelling in this file: they are written as "None" and kept in memory.
void vui_nes_binds_set(const char *path, int player, int button, int32_t code);
int32_t vui_nes_binds_default(int player, int button);
void vui_nes_binds_reset(const char *path, int player);
void vui_nes_zapper_get(const char *path, int *mouse, int *crosshair);
// Stores both switches (without loading first) and writes "mouse" then "crosshair" in
// section "zapper" as "true" or "false": the only words the host's reader needs.
void vui_nes_zapper_set(const char *path, int mouse, int crosshair);
int32_t vui_nes_camera_bind_get(const char *path, int action);
void vui_nes_camera_bind_set(const char *path, int action, int32_t code);
void vui_nes_camera_bind_reset(const char *path);
// Drops the loaded store so that the next call reads its file again (a fresh process
// state; tests and hosts that switch files use it).
void vui_nes_binds_forget(void);
