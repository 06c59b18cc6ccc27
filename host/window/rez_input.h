// Bindings and input evaluation of the window program.
//
// Two players each have the eight NES controller buttons and two extra game buttons (L and
// R, whose meaning the game's controller profile gives); seven program shortcuts sit beside
// them. Every input has one keyboard binding and one controller binding. This module keeps
// the bindings record with its defaults, turns bindings into text and back (the forms used
// by config.ini and the control port), applies the game's controller profile, writes the
// short hint of a binding, assigns connected controllers to players and evaluates one
// sampled input state into the frame's controller bytes, shortcut flags and game-input
// words.
//
// Text forms:
//   keys         SDL scancode names ("Z", "Return", "Left Shift"), plus the aliases enter,
//                esc, lshift, rshift, lctrl and rctrl; "None"/"none"/"" is no key.
//   controller   SDL game-controller button names ("a", "leftshoulder"); several joined by
//                "+" all held together ("back+leftstick"); an axis name followed by "+" or
//                "-" for its direction ("righttrigger+"); "none"/"" is no binding.
//
// Controller binding codes (rez_binding.pad):
//   0          none
//   1..32      SDL game-controller button (code - 1)
//   100..111   axis direction: 100 + 2 x SDL axis, plus 1 for the positive direction
//   > 1000     combination: 1000 + mask, bit b for SDL button b (all must be down)
//
// NES controller byte: bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down, 1 Left, 0 Right.
//
// Nothing here keeps state or allocates; SDL is asked only for its name tables (no
// SDL_Init needed). Main thread, as the window loop calls it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rez_controller_profile; // runtime/rez_session.h

inline constexpr int REZ_INPUT_PLAYERS = 2;
inline constexpr int REZ_NES_BUTTONS = 8; // a, b, select, start, up, down, left, right
inline constexpr int REZ_SHORTCUTS = 7;
inline constexpr int REZ_GAME_BUTTONS = 2;           // L, R
inline constexpr int REZ_INPUT_PADS = 8;             // controllers evaluated at most
inline constexpr int REZ_INPUT_AXES = 6;             // SDL axis order: left X, left Y, right X, right Y, triggers
inline constexpr int REZ_DEVICE_TEXT = 40;           // identity text of a controller, with terminator
inline constexpr int REZ_SHORTCUT_THRESHOLD = 16383; // axis threshold of shortcut bindings

// Shortcut order (also the bit order of rez_bindings.shortcut_mask).
enum rez_shortcut {
    REZ_SHORTCUT_DISK = 0,
    REZ_SHORTCUT_MENU = 1,
    REZ_SHORTCUT_FAST_FORWARD = 2,
    REZ_SHORTCUT_SCREENSHOT = 3,
    REZ_SHORTCUT_FULLSCREEN = 4,
    REZ_SHORTCUT_STATE_MENU = 5,
    REZ_SHORTCUT_REWIND = 6,
};

// Player sources.
enum rez_input_source {
    REZ_SOURCE_NONE = 0,
    REZ_SOURCE_KEYBOARD = 1,
    REZ_SOURCE_CONTROLLER = 2,
};

// One binding pair.
struct rez_binding {
    int32_t key; // SDL scancode 1..511, 0 none
    int32_t pad; // controller binding code (see above), 0 none
};

// The input part of the settings record.
struct rez_bindings {
    int32_t source[2];                             // per player: 0 none, 1 keyboard, 2 controller; defaults 1, 2
    char device[2][REZ_DEVICE_TEXT];               // preferred controller's GUID text, "" any; default ""
    int32_t dead_zone[2];                          // percent of full deflection 0..100, default 30
    rez_binding buttons[2][REZ_NES_BUTTONS];       // a, b, select, start, up, down, left, right
    rez_binding shortcuts[REZ_SHORTCUTS];          // shortcut order
    rez_binding game_buttons[2][REZ_GAME_BUTTONS]; // L, R
    uint32_t shortcut_mask;                        // bit k: shortcut k is not evaluated; default 0
};

// One frame's sampled devices, filled by the window.
struct rez_input_sample {
    const uint8_t *keys;                  // one byte per scancode, nonzero while held; may be null
    int32_t key_count;                    // entries of keys
    int32_t pad_count;                    // connected controllers (only the first 8 are read)
    uint32_t pad_buttons[REZ_INPUT_PADS]; // bit b while SDL button b is down
    int16_t pad_axes[REZ_INPUT_PADS][REZ_INPUT_AXES];
    char pad_identity[REZ_INPUT_PADS][REZ_DEVICE_TEXT]; // GUID text of each controller
};

// The evaluation of one frame.
struct rez_input_frame {
    uint8_t pad[2];                  // NES controller byte per player
    uint8_t shortcut[REZ_SHORTCUTS]; // 1 while the shortcut is held
    int32_t pad_index[2];            // controller assigned to each player, -1 none
    uint32_t game_input[2];          // bit 0 game button L, bit 1 game button R
};

// Config keys and labels of the inputs; an index beyond the table gives "".
const char *rez_button_key(int index);
const char *rez_button_label(int index);
const char *rez_shortcut_key(int index);
const char *rez_shortcut_label(int index);
const char *rez_game_button_key(int index);
const char *rez_game_button_label(int index);

// Fills the whole record with the defaults.
void rez_bindings_default(rez_bindings *bindings);

// Key binding to text: SDL's scancode name for 1..511, "None" otherwise or when SDL has no
// name. The text is cut to fit; nothing is written for a null buffer or size 0.
void rez_key_text(int32_t code, char *buffer, size_t size);
// Text to key binding: 1 and *out set when understood; 0 with *out unchanged otherwise.
int rez_key_parse(const char *text, int32_t *out);

// Controller binding to text (the forms above; "none" for 0, negative codes and codes
// without a name). Cut to fit; nothing for a null buffer or size 0.
void rez_pad_text(int32_t code, char *buffer, size_t size);
// Text to controller binding: 1 and *out set when understood; 0 with *out unchanged
// otherwise. Only the text up to the first comma is read.
int rez_pad_parse(const char *text, int32_t *out);

// Applies a controller profile's defaults; texts that do not parse leave their binding as
// it was. Nothing for a null profile. Player 1 gets L's and R's keys, both players their
// controller bindings, and each shortcut the profile names its controller binding.
void rez_bindings_profile(rez_bindings *bindings, const rez_controller_profile *profile);

// The short upper-case hint of one binding: "KEY / PAD", one of them, or "DISK" for none.
void rez_binding_hint(const rez_binding *binding, char *buffer, size_t size);

// Chooses a controller for each player (indices[0], indices[1]; -1 for none).
void rez_input_assign(const rez_bindings *bindings, const rez_input_sample *sample, int32_t indices[2]);

// Evaluates one sampled state into result (cleared first). Allocates nothing.
void rez_input_eval(const rez_bindings *bindings, const rez_input_sample *sample, rez_input_frame *result);
