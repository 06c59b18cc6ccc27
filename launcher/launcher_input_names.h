// The words a person reads for a stored binding, one spelling wherever bindings are shown
// (the launcher's binding pages and the in-game menu's shortcut rows): keys by SDL's scancode
// names, controller buttons by SDL's names with the shoulder, stick and back buttons named
// "l1", "r1", "l3", "r3" and "select", chords joined by " + ". SDL's name tables need no
// SDL_Init; any thread.
//
// Pad binding values: 0 or less unbound; 1..99 a controller button (value - 1); 100..999 an
// axis direction (SDL axis value / 2 - 50, odd positive); 1000 and more a chord (value - 1000
// is the mask of SDL controller buttons 0..31).
#pragma once

#include <stddef.h>

// Short name of an SDL controller button ("a", "select", "l1", ...; "button" when SDL has
// none). The text is constant.
const char *settings_pad_button_label(int button);
// Writes the label of a pad binding value into out (cut to size, always terminated).
void settings_pad_label(int value, char *out, size_t size);
// The label of a key binding: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name. The
// text lives in a buffer of the function's own until the next call.
const char *settings_key_label(int value);
// A key and a pad binding as one text: "<key> / <pad>", or the one that is bound; "" when
// neither is (cut to size, always terminated).
void settings_binding_label(int key, int pad, char *out, size_t size);
