// The Genesis binding store: sections [input.p1]..[input.p6] of the game's settings file
// ("settings.ini"), which holds other settings too. Each of six players has, per Genesis
// input (Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode), one key ("key.<input> = <n>")
// and one controller binding ("pad.<input> = button:<n> | axis:<n>:<+|-> | none"). A change
// rewrites only the changed player's section in place, keeping every other line (carriage
// returns at line ends are dropped; every line ends in a line feed); the file is replaced
// atomically, and one that exists but cannot be read is never replaced.
// player 0..5, input 0..11; out of range does nothing or gives 0. Launcher UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { GEN_PLAYERS = 6, GEN_INPUTS = 12 };

struct GenPadBind {
  int kind;       // 0 unbound, 1 button, 2 axis
  int value;      // SDL game-controller button or axis
  int direction;  // -1 or +1 for an axis, 0 otherwise
};
struct GenBindState {
  int32_t key[GEN_PLAYERS][GEN_INPUTS];
  GenPadBind pad[GEN_PLAYERS][GEN_INPUTS];
};

const char *gen_input_name(int input);
void gen_binds_defaults(GenBindState *state);
// Reads the [input.pN] sections of (text, size) over state.
void gen_binds_parse(const char *text, size_t size, GenBindState *state);
// The file text old (may be null) with player's section rewritten from state.
std::string gen_binds_player_text(const char *old, size_t old_size, const GenBindState *state, int player);

void vui_genesis_binds_init(const char *path);
int vui_genesis_binds_get_key(const char *path, int player, int input);
int vui_genesis_binds_get_pad(const char *path, int player, int input, int *kind_out, int *value_out, int *dir_out);
void vui_genesis_binds_set_key(const char *path, int player, int input, int32_t key);
void vui_genesis_binds_set_pad(const char *path, int player, int input, int kind, int value, int direction);
int vui_genesis_binds_default_key(int player, int input);
void vui_genesis_binds_reset(const char *path, int player);
