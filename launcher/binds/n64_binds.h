// The N64 binding store ("input.cfg", which the N64 game runtime reads): two devices (0 the
// keyboard, "kb"; 1 the controller, "pad", one mapping shared by every game controller), 18
// inputs, two slots each; a slot is a kind and a value:
//   0 unbound (value -1), 1 "key:<scancode>", 2 "button:<n>", 3 "axis+:<n>", 4 "axis-:<n>",
//   5 "joybtn:<n>", 6 "joyaxis+:<n>", 7 "joyaxis-:<n>".
// Every change rewrites the whole file atomically (the header is regenerated, other text is
// not kept); unbound slots are written "none" so they stay unbound. A file that exists but
// cannot be read is never replaced. device 0..1, input 0..17, slot 0..1; out of range does
// nothing. Launcher UI thread only; unguarded process-wide state.
#pragma once

#include <stddef.h>

#include <string>

enum { N64_DEVICES = 2, N64_INPUTS = 18, N64_SLOTS = 2 };

struct N64Binding {
  int kind;   // 0..7
  int value;  // -1 when unbound
};
typedef N64Binding N64BindTable[N64_DEVICES][N64_INPUTS][N64_SLOTS];

// The file's input names ("A" ... "STICK_RIGHT"); null outside 0..17.
const char *n64_input_name(int input);
// The defaults into table.
void n64_binds_defaults(N64BindTable table);
// Applies the lines of (text, size) over table (the caller fills defaults first).
void n64_binds_parse(const char *text, size_t size, N64BindTable table);
// The whole file for table.
std::string n64_binds_text(const N64BindTable table);

void vui_n64_binds_init(const char *path);
void vui_n64_binds_get(const char *path, int device, int input, int slot, int *kind_out, int *value_out);
void vui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value);
void vui_n64_binds_default(int device, int input, int slot, int *kind_out, int *value_out);
void vui_n64_binds_reset_device(const char *path, int device);
// The display text of a binding ("X", "L3", "L-Stick Up", "Axis 3-", "—" ...).
void vui_n64_binds_label(int kind, int value, char *buf, size_t size);
