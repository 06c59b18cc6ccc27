// The generic keybinds store: keyboard bindings of up to eight players, sixteen named
// buttons each, in a hand-editable "keybinds.ini" beside the path given at init. Consoles
// without a store of their own use it.
//
// Values are SDL2 scancodes (1..511), mouse buttons 1..5 coded 513..517, or 0 unbound.
// One process-wide table, holding the defaults at process start. Player numbers: 3..8
// address those players, 2 player 2, any other number player 1. Launcher UI thread only.
// Log lines go to standard output with the prefix "[Keybinds] ".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { VORELUI_KB_PLAYERS = 8, VORELUI_KB_BUTTONS = 16 };

// Sets the file path ("keybinds.ini" in the folder of path, else in the working folder)
// and reads the file; a file that does not exist is written with the current table. An
// existing file that cannot be read is left alone (the table keeps its values).
void vorelui_keybinds_init(const char *path);
// The table, player 1's sixteen values first (8 x 16).
const int32_t *vorelui_keybinds_get(void);
int vorelui_keybinds_button_count(void);                                  // 16
const char *vorelui_keybinds_button_name(int index);                      // "?" outside 0..15
int32_t vorelui_keybinds_get_button(int player, int button);              // 0 outside 0..15
void vorelui_keybinds_set_button(int player, int button, int32_t value);  // no save
int32_t vorelui_keybinds_default_button(int player, int button);
void vorelui_keybinds_reset_player(int player);  // no save
// Writes the whole file atomically ("keybinds.ini" in the working folder when no path was
// ever set). 1 written, 0 not (the old file unchanged).
int vorelui_keybinds_save(void);
// Bit mask of the player's buttons held in an SDL keyboard state array (indexed by
// scancode, 512 entries); 0 for a null array. Bits 11..0: b y select start up down left
// right a x l r. Mouse bindings and l2/r2/l3/r3 take no part.
uint32_t vorelui_keybinds_read_player(const uint8_t *keyboard_state, int player);
// The path the store reads and writes ("" before init).
const char *vorelui_keybinds_path(void);

// The reader and the writer over memory (the file operations use them). parse reads text
// into table (8 x 16) over what it holds and sets bit p of *named for a "player%d" section
// of players 3..8 (p = player - 1). text renders the table as the file holds it.
void vorelui_keybinds_parse(const char *text, size_t size, int32_t *table, uint32_t *named);
std::string vorelui_keybinds_text(const int32_t *table, uint32_t named);
// Back to the process-start state: defaults, no path, no named players.
void vorelui_keybinds_forget(void);
