// Input rules of the window's frame loop (see rez_window_input.h).
#include "host/window/rez_window_input.h"

#include <SDL.h>

void rez_window_holds_tick(rez_window_holds *holds, void *user, void (*release_key)(void *user, int scancode),
                           void (*release_pad)(void *user, int button))
{
    if (!holds)
        return;
    for (int i = 0; i < REZ_WINDOW_KEYS; i++) {
        // The decrement comes before the callback test, so holds run out even with a null
        // callback. Entries at 0 are skipped, so a hold of 3 releases once, on the third tick.
        if (holds->keys[i] > 0 && --holds->keys[i] == 0 && release_key)
            release_key(user, i);
    }
    for (int i = 0; i < REZ_WINDOW_PAD_BUTTONS; i++) {
        if (holds->pad_buttons[i] > 0 && --holds->pad_buttons[i] == 0 && release_pad)
            release_pad(user, i);
    }
    // These holds need no release call: rez_window_holds_merge simply stops setting their input
    // once they reach 0.
    for (int32_t &h : holds->shortcuts)
        if (h > 0)
            h--;
    for (int32_t &h : holds->game)
        if (h > 0)
            h--;
    for (int32_t &h : holds->actions)
        if (h > 0)
            h--;
}

void rez_window_holds_merge(const rez_window_holds *holds, rez_input_frame *frame)
{
    if (!holds || !frame)
        return;
    // Bits are only added, so live input stays. Hold 10 is player 2's third button: pad[1] gets
    // 0x80 >> 2, which is 0x20. A hold of 1 shows only if merged before the next tick.
    for (int i = 0; i < REZ_WINDOW_ACTION_HOLDS; i++) {
        if (holds->actions[i] > 0)
            frame->pad[i / 8] |= (uint8_t)(0x80u >> (i % 8));
    }
    for (int i = 0; i < REZ_WINDOW_GAME_HOLDS; i++) {
        if (holds->game[i] > 0)
            frame->game_input[i / 2] |= 1u << (i % 2);
    }
    for (int i = 0; i < REZ_SHORTCUTS; i++) {
        if (holds->shortcuts[i] > 0)
            frame->shortcut[i] = 1;
    }
}

int rez_window_holds_alt(const rez_window_holds *holds)
{
    return holds && (holds->keys[SDL_SCANCODE_LALT] > 0 || holds->keys[SDL_SCANCODE_RALT] > 0);
}

void rez_window_chord(uint8_t *keys, int count, uint8_t *chord)
{
    // SDL_SCANCODE_RALT is the highest index read below, so this one check covers all four keys.
    if (!keys || !chord || count <= SDL_SCANCODE_RALT)
        return;
    bool alt = keys[SDL_SCANCODE_LALT] || keys[SDL_SCANCODE_RALT];
    bool enter = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER];
    if (alt)
        *chord = enter ? 1 : 0;
    if (!enter)
        *chord = 0;
    else if (!alt && *chord) {
        // Reached when Alt went up before Enter. *chord stays set, so Enter remains hidden on each
        // call until it is let go; an Enter pressed with no Alt before it passes through.
        keys[SDL_SCANCODE_RETURN] = 0;
        keys[SDL_SCANCODE_KP_ENTER] = 0;
    }
}

int rez_window_drop_alt_enter(int is_key_event, int scancode, uint16_t modifiers, int alt_by_holds, int chord)
{
    if (!is_key_event)
        return 0;
    if (scancode != SDL_SCANCODE_RETURN && scancode != SDL_SCANCODE_KP_ENTER)
        return 0;
    // The chord covers the Enter release that arrives after Alt is up, when the event's modifiers
    // no longer show it.
    return (modifiers & KMOD_ALT) || alt_by_holds || chord;
}

void rez_window_edges(const uint8_t held[REZ_SHORTCUTS], const uint8_t previous[REZ_SHORTCUTS],
                      uint8_t edge[REZ_SHORTCUTS])
{
    for (int k = 0; k < REZ_SHORTCUTS; k++) {
        // previous is not updated here; the caller must carry held over, or a shortcut held down
        // would report an edge on every call.
        if (k == REZ_SHORTCUT_FAST_FORWARD)
            edge[k] = held[k] ? 1 : 0;
        else
            edge[k] = held[k] && !previous[k];
    }
}

int rez_window_neutral_hold(uint8_t *just_closed, uint8_t pad[2], uint32_t game_input[2])
{
    if (!just_closed || !*just_closed)
        return 0;
    // All four values must be zero in the same call. Changing from one button to another without a
    // gap stays blocked, so the arrays need fresh input each time.
    if (pad[0] || pad[1] || game_input[0] || game_input[1]) {
        pad[0] = pad[1] = 0;
        game_input[0] = game_input[1] = 0;
        return 1;
    }
    *just_closed = 0;
    return 0;
}

int rez_window_nav_key(int scancode, int32_t menu_key)
{
    switch (scancode) {
    case SDL_SCANCODE_UP:
        return 2;
    case SDL_SCANCODE_DOWN:
        return 3;
    case SDL_SCANCODE_LEFT:
        return 4;
    case SDL_SCANCODE_RIGHT:
        return 5;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
    case SDL_SCANCODE_SPACE:
        return 6;
    case SDL_SCANCODE_BACKSPACE:
        return 1;
    case SDL_SCANCODE_ESCAPE:
        // When Escape is the menu shortcut, the press is left to that shortcut instead of also
        // counting as back.
        return menu_key == SDL_SCANCODE_ESCAPE ? -1 : 1;
    default:
        return -1;
    }
}

int rez_window_nav_button(int button, int32_t menu_pad)
{
    // menu_pad holds the button number plus one, so 0 matches no button, and a binding to A
    // (button 0) is stored as 1.
    if (button < 0 || menu_pad == button + 1)
        return -1;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return 6;
    case SDL_CONTROLLER_BUTTON_B:
        return 1;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return 2;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return 3;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return 4;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return 5;
    default:
        return -1;
    }
}
