// Input rules of the window's frame loop that need no window: the holds of the control
// port's key, pad and action commands, the Alt+Enter fullscreen chord (which never reaches
// the game or the menus as an Enter key), shortcut edges, the neutral hold after the menu
// closes and the menu navigation codes. Main thread only; nothing here keeps hidden state.
#pragma once

#include "host/window/rez_input.h"

#include <stdint.h>

inline constexpr int REZ_WINDOW_KEYS = 512;        // scancodes sampled
inline constexpr int REZ_WINDOW_PAD_BUTTONS = 21;  // SDL controller buttons
inline constexpr int REZ_WINDOW_GAME_HOLDS = 4;    // player 1 L, R, player 2 L, R
inline constexpr int REZ_WINDOW_ACTION_HOLDS = 16; // player 1 a..right, player 2 a..right

// Frames for which a command keeps something held (0: not held).
struct rez_window_holds {
    int32_t keys[REZ_WINDOW_KEYS];
    int32_t pad_buttons[REZ_WINDOW_PAD_BUTTONS];
    int32_t shortcuts[REZ_SHORTCUTS];
    int32_t game[REZ_WINDOW_GAME_HOLDS];
    int32_t actions[REZ_WINDOW_ACTION_HOLDS];
};

// Counts every hold down by one frame. release_key is called for a key hold that reaches 0
// (the window pushes a key-release event), release_pad for a pad-button hold that reaches 0
// (the window releases the virtual controller's button). Either may be null.
void rez_window_holds_tick(rez_window_holds *holds, void *user, void (*release_key)(void *user, int scancode),
                           void (*release_pad)(void *user, int button));

// Merges the action, game-button and shortcut holds into an evaluated frame: player 1's
// a..right holds set bits 7..0 of pad[0], player 2's those of pad[1]; game holds set bit 0
// (L) or bit 1 (R) of each player's game-input word; shortcut holds mark the shortcut held.
void rez_window_holds_merge(const rez_window_holds *holds, rez_input_frame *frame);

// Whether a left or right Alt is held by the key holds.
int rez_window_holds_alt(const rez_window_holds *holds);

// The fullscreen chord of the sampled keyboard (keys: one byte per scancode, count
// entries). While an Alt key is held, *chord becomes whether an Enter key is held; with no
// Enter held it is cleared; when Enter is held without Alt while *chord is still set (Alt
// was let go first), both Enter keys are marked released in keys.
void rez_window_chord(uint8_t *keys, int count, uint8_t *chord);

// Whether a key event must be dropped: a press or release of Return or keypad Enter while
// Alt is held by the event's modifiers, by the holds, or by the chord.
int rez_window_drop_alt_enter(int is_key_event, int scancode, uint16_t modifiers, int alt_by_holds, int chord);

// Shortcut edges: edge[k] is 1 when shortcut k is held now and was not before;
// fast-forward (which acts while held) reports its held state.
void rez_window_edges(const uint8_t held[REZ_SHORTCUTS], const uint8_t previous[REZ_SHORTCUTS],
                      uint8_t edge[REZ_SHORTCUTS]);

// Neutral hold after the menu closed: while *just_closed is set and any of the two
// controller bytes or game-input words is nonzero they are all forced to 0; the call that
// sees them all zero clears *just_closed. Returns 1 when the input was forced neutral.
int rez_window_neutral_hold(uint8_t *just_closed, uint8_t pad[2], uint32_t game_input[2]);

// Menu navigation codes: 0 toggle, 1 back, 2 up, 3 down, 4 left, 5 right, 6 accept.
// For a key press (SDL scancode): Up 2, Down 3, Left 4, Right 5, Return, keypad Enter and
// Space 6, Backspace 1, Escape 1 unless Escape is the menu shortcut's key. -1 otherwise.
int rez_window_nav_key(int scancode, int32_t menu_key);
// For a controller button press (SDL button): A 6, B 1, d-pad 2..5, unless the menu
// shortcut's controller binding is that button. -1 otherwise.
int rez_window_nav_button(int button, int32_t menu_pad);
