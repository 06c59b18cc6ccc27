// The controller binding store ("input.ini"): per console, a base mapping from each console
// input to one SDL game-controller source, the controllers seen before with their names, and
// for each of them its own mapping, stick deadzone and a flag saying the user named it.
// Controllers are told apart by their SDL joystick GUID text (lower case).
//
// One engine serves several consoles; each describes itself with a constant VuiPadBindsSpec
// and reaches the engine through the generic vui_pad_binds_* operations or its wrapper family
// (vui_psx_pad_binds_*, vui_snes_pad_binds_*, vui_n64_pad_binds_*). At most four console
// layouts are served per process. Every operation loads the file on demand (again when another path is
// named; a null path means "input.ini" and always reloads) and every change rewrites the
// whole file atomically. Lines outside [gamepads], [mapping] and [mapping.<guid>] are kept.
// A file that exists but cannot be read is never replaced: the store then serves the
// defaults and keeps changes in memory. No operation reports failure.
//
// Launcher UI thread only; the stores are unguarded process-wide state.
#pragma once

#include <stddef.h>
#include <string>

enum {
  VUI_PAD_MAX_STORES = 4,
  VUI_PAD_MAX_INPUTS = 24,
  VUI_PAD_MAX_KNOWN = 16,
  VUI_PAD_SOURCE_SIZE = 48,
  VUI_PAD_GUID_SIZE = 40,
  VUI_PAD_NAME_SIZE = 64
};

// One console's description (constant).
struct VuiPadBindsSpec {
  const char *const *input_names;     // the file's keys, lower case
  const char *const *input_defaults;  // default source per input; empty or null: unbound
  int input_count;                    // only the first 24 are used
  int cardinal_count;                 // d-pad directions the cardinal repair tests (4)
  int default_deadzone;               // percent, for new controllers and unknown GUIDs
  int key_width;                      // key column width; <= 0: longest name, at least 11
  const char *seed;                   // text of a file with no lines of its own; may be null
  const char *const *legacy_probe;    // null-terminated line prefixes of a current file, or null
  int first_cardinal;                 // index of the first d-pad input (negative: 0)
};

// The store's data (one console layout's): the base mapping and the known controllers.
struct VuiPadKnown {
  char guid[VUI_PAD_GUID_SIZE];
  char name[VUI_PAD_NAME_SIZE];
  int name_custom;  // 1 when the user named the controller
  int deadzone;     // 0..100
  char mapping[VUI_PAD_MAX_INPUTS][VUI_PAD_SOURCE_SIZE];
  int in_use;
};
struct VuiPadBindsData {
  char base[VUI_PAD_MAX_INPUTS][VUI_PAD_SOURCE_SIZE];
  VuiPadKnown known[VUI_PAD_MAX_KNOWN];
};

// The file text as a pure function (tests and the fuzz target use these directly).
// Reads (text, size) into *data, starting from the console's default mapping and no controllers.
// text null: no file (defaults only).
void vui_pad_binds_parse(const VuiPadBindsSpec *spec, const char *text, size_t size, VuiPadBindsData *data);
// Cardinal repair of one mapping (24 sources): an input that holds another d-pad
// direction's default while that direction still holds its own default gets its own default
// back. 1 when something changed.
int vui_pad_binds_heal(const VuiPadBindsSpec *spec, char (*mapping)[VUI_PAD_SOURCE_SIZE]);
// The whole file for data, keeping the lines of old (may be null) outside the regenerated
// sections; the seed when none survive.
std::string vui_pad_binds_text(const VuiPadBindsSpec *spec, const VuiPadBindsData *data, const char *old,
                               size_t old_size);

// Generic operations. guid texts are compared byte for byte; input is 0-based; text results
// are cut to the caller's buffer (always terminated when its size is above 0).
void vui_pad_binds_init(const VuiPadBindsSpec *spec, const char *path);
void vui_pad_binds_remember(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone);
void vui_pad_binds_save_profile(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name,
                                int name_custom, int deadzone);
void vui_pad_binds_rename(const VuiPadBindsSpec *spec, const char *path, const char *guid, const char *name);
void vui_pad_binds_delete(const VuiPadBindsSpec *spec, const char *path, const char *guid);
// The source of input for guid (its own mapping, else the base mapping), "(unbound)" when
// empty, out of range or no store.
void vui_pad_binds_label(const VuiPadBindsSpec *spec, const char *path, const char *guid, int input, char *dst,
                         size_t dst_size);
// kind 1: SDL's name of button value; kind 2: SDL's name of axis value ("axis" when none)
// and "-" for direction < 0, else "+"; other kinds unbind. Needs a non-empty guid.
void vui_pad_binds_set(const VuiPadBindsSpec *spec, const char *path, const char *guid, int input, int kind, int value,
                       int direction);
// The guid's whole mapping back to the console's default mapping (name, flag and deadzone stay).
void vui_pad_binds_reset(const VuiPadBindsSpec *spec, const char *path, const char *guid);
int vui_pad_binds_known_count(const VuiPadBindsSpec *spec, const char *path);
// The index-th known controller: its GUID and, as name, the stored one unless empty or
// "Gamepad", else "Controller …" and the GUID's last eight characters ("Controller" for a
// shorter GUID). 0 when there is no such controller.
int vui_pad_binds_known_at(const VuiPadBindsSpec *spec, const char *path, int index, char *guid_out, size_t guid_size,
                           char *name_out, size_t name_size);
void vui_pad_binds_name(const VuiPadBindsSpec *spec, const char *path, const char *guid, char *dst, size_t dst_size);
int vui_pad_binds_name_is_custom(const VuiPadBindsSpec *spec, const char *path, const char *guid);
int vui_pad_binds_deadzone(const VuiPadBindsSpec *spec, const char *path, const char *guid);
// file_name in the folder of path (up to its last "/" or "\"); file_name alone without one.
void vui_pad_binds_sibling_path(const char *path, const char *file_name, char *dst, size_t dst_size);

// The consoles' layouts: PlayStation (24 inputs), SNES (12), N64 (18) and the bridge's GBA (20).
extern const VuiPadBindsSpec kPsxPadSpec;
extern const VuiPadBindsSpec kSnesPadSpec;
extern const VuiPadBindsSpec kN64PadSpec;
extern const VuiPadBindsSpec kVuiGbaPadSpec;

// PlayStation (and PS2): the generic operations with this console's layout.
void vui_psx_pad_binds_init(const char *path);
void vui_psx_pad_binds_set(const char *path, const char *guid, int input, int kind, int value, int direction);
void vui_psx_pad_binds_reset(const char *path, const char *guid);
void vui_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void vui_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                    int deadzone);
void vui_psx_pad_binds_rename(const char *path, const char *guid, const char *name);
void vui_psx_pad_binds_delete(const char *path, const char *guid);
void vui_psx_pad_binds_label(const char *path, const char *guid, int input, char *dst, size_t dst_size);
int vui_psx_pad_binds_known_count(const char *path);
int vui_psx_pad_binds_known_at(const char *path, int index, char *guid_out, size_t guid_size, char *name_out,
                               size_t name_size);
void vui_psx_pad_binds_name(const char *path, const char *guid, char *dst, size_t dst_size);
int vui_psx_pad_binds_name_is_custom(const char *path, const char *guid);
int vui_psx_pad_binds_deadzone(const char *path, const char *guid);

// SNES: the generic operations with this console's layout.
void vui_snes_pad_binds_init(const char *path);
void vui_snes_pad_binds_set(const char *path, const char *guid, int input, int kind, int value, int direction);
void vui_snes_pad_binds_reset(const char *path, const char *guid);
void vui_snes_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void vui_snes_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                     int deadzone);
void vui_snes_pad_binds_rename(const char *path, const char *guid, const char *name);
void vui_snes_pad_binds_delete(const char *path, const char *guid);
void vui_snes_pad_binds_label(const char *path, const char *guid, int input, char *dst, size_t dst_size);
int vui_snes_pad_binds_known_count(const char *path);
int vui_snes_pad_binds_known_at(const char *path, int index, char *guid_out, size_t guid_size, char *name_out,
                                size_t name_size);
void vui_snes_pad_binds_name(const char *path, const char *guid, char *dst, size_t dst_size);
int vui_snes_pad_binds_name_is_custom(const char *path, const char *guid);
int vui_snes_pad_binds_deadzone(const char *path, const char *guid);

// N64: the generic operations with this console's layout.
void vui_n64_pad_binds_init(const char *path);
void vui_n64_pad_binds_set(const char *path, const char *guid, int input, int kind, int value, int direction);
void vui_n64_pad_binds_reset(const char *path, const char *guid);
void vui_n64_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void vui_n64_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                    int deadzone);
void vui_n64_pad_binds_rename(const char *path, const char *guid, const char *name);
void vui_n64_pad_binds_delete(const char *path, const char *guid);
void vui_n64_pad_binds_source(const char *path, const char *guid, int input, char *dst, size_t dst_size);
int vui_n64_pad_binds_known_count(const char *path);
int vui_n64_pad_binds_known_at(const char *path, int index, char *guid_out, size_t guid_size, char *name_out,
                               size_t name_size);
void vui_n64_pad_binds_name(const char *path, const char *guid, char *dst, size_t dst_size);
int vui_n64_pad_binds_name_is_custom(const char *path, const char *guid);
int vui_n64_pad_binds_deadzone(const char *path, const char *guid);
// SNES extras: the store's source for an older token ("dpadup", "lb", "r2" ...; case ignored,
// 1..23 characters), or null; the store index of a screen row (up, down, left, right, a, b,
// x, y, l, r, start, select), -1 outside 0..11.
const char *vui_snes_pad_binds_legacy_token(const char *token);
int vui_snes_pad_binds_index_from_ui(int row);
// "input.ini" beside path (the N64 controller store of an input.cfg).
void vui_n64_pad_binds_path(const char *path, char *dst, size_t dst_size);
