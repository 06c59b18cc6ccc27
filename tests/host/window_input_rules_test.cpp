// The window loop's input rules: Alt+Enter, neutral hold after the menu, holds and navigation.
#include "host/window/rez_window_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the input rules by calling them on plain arrays and structs, with no window open and no
// SDL start-up. The rules keep their memory in variables the caller owns, such as the chord byte,
// the just-closed flag, the hold counters and the previous shortcut state. Several tests therefore
// call a rule again on the same variables, one call standing for one pass of the loop, and the
// order of those calls matters. Some rules also rewrite the sample they are given, so the tests
// look at the arrays as well as the return value.
TEST(WindowInputRules, AltEnterEventsAreDropped)
{
    // Alt can be known from the event's modifiers, from a held Alt key or from a running chord,
    // and one of the three is enough. The key must still be one of the two Enter keys, so
    // Alt+Space passes.
    struct Case {
        const char *name;
        int key_event, scancode;
        uint16_t mods;
        int alt_holds, chord, dropped;
    } cases[] = {
        {"alt+return", 1, SDL_SCANCODE_RETURN, KMOD_LALT, 0, 0, 1},
        {"ralt+keypad enter", 1, SDL_SCANCODE_KP_ENTER, KMOD_RALT, 0, 0, 1},
        {"return alone", 1, SDL_SCANCODE_RETURN, 0, 0, 0, 0},
        {"alt held by the key command", 1, SDL_SCANCODE_RETURN, 0, 1, 0, 1},
        {"release after alt let go (chord)", 1, SDL_SCANCODE_RETURN, 0, 0, 1, 1},
        {"alt+space", 1, SDL_SCANCODE_SPACE, KMOD_ALT, 0, 0, 0},
        {"not a key event", 0, SDL_SCANCODE_RETURN, KMOD_ALT, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rez_window_drop_alt_enter(c.key_event, c.scancode, c.mods, c.alt_holds, c.chord), c.dropped)
            << c.name;
}

TEST(WindowInputRules, ReleasingAltBeforeEnterLeaksNoEnter)
{
    // The sample is indexed by SDL scancode, and 512 is SDL's scancode count.
    std::vector<uint8_t> keys(512, 0);
    uint8_t chord = 0;
    // Alt down, then Enter: the chord is on.
    keys[SDL_SCANCODE_LALT] = 1;
    rez_window_chord(keys.data(), 512, &chord);
    EXPECT_EQ(chord, 0);
    keys[SDL_SCANCODE_RETURN] = 1;
    rez_window_chord(keys.data(), 512, &chord);
    EXPECT_EQ(chord, 1);
    EXPECT_EQ(keys[SDL_SCANCODE_RETURN], 1); // the sample keeps it (the bindings see Alt+Enter)
    // Alt let go first: Enter still down is marked released.
    keys[SDL_SCANCODE_LALT] = 0;
    // The chord outlives Alt for as long as Enter is down. Clearing Enter in the sample keeps the
    // rest of the press from being read as a plain Enter.
    rez_window_chord(keys.data(), 512, &chord);
    EXPECT_EQ(chord, 1);
    EXPECT_EQ(keys[SDL_SCANCODE_RETURN], 0);
    // Enter let go: chord over; a later Enter alone is an ordinary press.
    keys[SDL_SCANCODE_RETURN] = 0;
    // The chord ends only on a pass that sees Enter up. Without this call the next Enter press
    // would still count as part of the old chord.
    rez_window_chord(keys.data(), 512, &chord);
    EXPECT_EQ(chord, 0);
    keys[SDL_SCANCODE_RETURN] = 1;
    rez_window_chord(keys.data(), 512, &chord);
    EXPECT_EQ(keys[SDL_SCANCODE_RETURN], 1);
    EXPECT_EQ(chord, 0);
}

TEST(WindowInputRules, NeutralHoldUntilEverythingIsReleased)
{
    uint8_t just_closed = 1;
    uint8_t pad[2] = {0x80, 0}; // A still held from closing the menu
    uint32_t game[2] = {0, 0};
    // While something is held, the call zeroes the input in place, returns 1 and leaves the flag
    // set for the next pass.
    EXPECT_EQ(rez_window_neutral_hold(&just_closed, pad, game), 1);
    EXPECT_EQ(pad[0], 0);
    EXPECT_EQ(just_closed, 1);
    // Player 2's L held: still neutral.
    uint8_t pad2[2] = {0, 0};
    // Fresh arrays are needed because the previous call wiped its own. Bit 0 of the second word is
    // player 2's L, so one player's button prolongs the hold for both.
    uint32_t game2[2] = {0, 1};
    EXPECT_EQ(rez_window_neutral_hold(&just_closed, pad2, game2), 1);
    EXPECT_EQ(game2[1], 0u);
    EXPECT_EQ(just_closed, 1);
    // All released: the hold ends, and input flows again afterwards.
    uint8_t pad3[2] = {0, 0};
    uint32_t game3[2] = {0, 0};
    EXPECT_EQ(rez_window_neutral_hold(&just_closed, pad3, game3), 0);
    EXPECT_EQ(just_closed, 0);
    // The same A bit that was wiped at first now passes unchanged, since the flag is 0.
    uint8_t pad4[2] = {0x80, 0x01};
    uint32_t game4[2] = {0, 0};
    EXPECT_EQ(rez_window_neutral_hold(&just_closed, pad4, game4), 0);
    EXPECT_EQ(pad4[0], 0x80);
    EXPECT_EQ(pad4[1], 0x01);
}

// Collects the releases reported by a tick. The callbacks are static so that they fit plain
// function pointers, and the user pointer must be a Released because both cast it back.
struct Released {
    std::vector<int> keys, pads;
    static void key(void *u, int sc) { ((Released *)u)->keys.push_back(sc); }
    static void pad(void *u, int b) { ((Released *)u)->pads.push_back(b); }
};

TEST(WindowInputRules, HoldsCountDownAndRelease)
{
    rez_window_holds h{};
    // A hold is a count of ticks: 2 goes to 1 on the first tick and to 0 on the second, which is
    // when the release is reported.
    h.keys[SDL_SCANCODE_Z] = 2;
    h.pad_buttons[SDL_CONTROLLER_BUTTON_A] = 1;
    h.actions[3] = 1; // player 1 start
    h.shortcuts[REZ_SHORTCUT_MENU] = 1;
    Released r;
    // Only keys and pad buttons have a release callback. Actions and shortcuts just count down to
    // 0.
    rez_window_holds_tick(&h, &r, Released::key, Released::pad);
    EXPECT_TRUE(r.keys.empty());
    ASSERT_EQ(r.pads.size(), 1u);
    EXPECT_EQ(r.pads[0], SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(h.actions[3], 0);
    EXPECT_EQ(h.shortcuts[REZ_SHORTCUT_MENU], 0);
    rez_window_holds_tick(&h, &r, Released::key, Released::pad);
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0], SDL_SCANCODE_Z);
    rez_window_holds_tick(&h, &r, Released::key, Released::pad);
    EXPECT_EQ(r.keys.size(), 1u); // never below 0, released once
    EXPECT_EQ(h.keys[SDL_SCANCODE_Z], 0);
}

TEST(WindowInputRules, HoldsMergeIntoTheFrame)
{
    rez_window_holds h{};
    // Action n of a player sets bit 7 - n, so 0 gives 0x80 and 7 gives 0x01, together 0x81. Player
    // 2's actions start at index 8, and 8 + 3 gives 0x10 in the second byte.
    h.actions[0] = 5;     // player 1 A -> bit 7 of byte 1
    h.actions[7] = 5;     // player 1 right -> bit 0
    h.actions[8 + 3] = 5; // player 2 start -> bit 4 of byte 2
    // Two entries per player, L then R: index 1 becomes bit 1 of player 1's word (2), index 2
    // becomes bit 0 of player 2's word (1).
    h.game[1] = 2;        // player 1 R
    h.game[2] = 2;        // player 2 L
    h.shortcuts[REZ_SHORTCUT_FAST_FORWARD] = 1;
    rez_input_frame f{};
    rez_window_holds_merge(&h, &f);
    EXPECT_EQ(f.pad[0], 0x81);
    EXPECT_EQ(f.pad[1], 0x10);
    EXPECT_EQ(f.game_input[0], 2u);
    EXPECT_EQ(f.game_input[1], 1u);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FAST_FORWARD], 1);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_MENU], 0);
    EXPECT_EQ(rez_window_holds_alt(&h), 0);
    h.keys[SDL_SCANCODE_RALT] = 1;
    EXPECT_EQ(rez_window_holds_alt(&h), 1);
}

TEST(WindowInputRules, ShortcutEdgesAndFastForwardWhileHeld)
{
    uint8_t prev[REZ_SHORTCUTS] = {0};
    uint8_t held[REZ_SHORTCUTS] = {0};
    uint8_t edge[REZ_SHORTCUTS];
    held[REZ_SHORTCUT_MENU] = 1;
    held[REZ_SHORTCUT_FAST_FORWARD] = 1;
    rez_window_edges(held, prev, edge);
    EXPECT_EQ(edge[REZ_SHORTCUT_MENU], 1);
    EXPECT_EQ(edge[REZ_SHORTCUT_FAST_FORWARD], 1);
    // Passing the held state as the previous one plays the second frame of a long press.
    rez_window_edges(held, held, edge);
    EXPECT_EQ(edge[REZ_SHORTCUT_MENU], 0);         // still held: no new edge
    EXPECT_EQ(edge[REZ_SHORTCUT_FAST_FORWARD], 1); // acts while held
}

TEST(WindowInputRules, MenuNavigation)
{
    // An action of -1 means the key does not navigate. Escape gives 1 unless it is also the menu
    // key, so that one press is not taken both as the shortcut and as navigation.
    struct KeyCase {
        int scancode;
        int32_t menu_key;
        int action;
    } keys[] = {
        {SDL_SCANCODE_UP, SDL_SCANCODE_ESCAPE, 2},
        {SDL_SCANCODE_DOWN, 0, 3},
        {SDL_SCANCODE_LEFT, 0, 4},
        {SDL_SCANCODE_RIGHT, 0, 5},
        {SDL_SCANCODE_RETURN, 0, 6},
        {SDL_SCANCODE_KP_ENTER, 0, 6},
        {SDL_SCANCODE_SPACE, 0, 6},
        {SDL_SCANCODE_BACKSPACE, 0, 1},
        {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_F1, 1},
        {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE, -1},
        {SDL_SCANCODE_Z, 0, -1},
    };
    for (const KeyCase &c : keys)
        EXPECT_EQ(rez_window_nav_key(c.scancode, c.menu_key), c.action) << c.scancode;
    // The second argument is the menu shortcut's button plus one, which leaves 0 free for "none";
    // SDL numbers button A as 0.
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_A, 0), 6);
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_B, 0), 1);
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_DPAD_UP, 0), 2);
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0), 5);
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_START, 0), -1);
    // The menu shortcut's own button does not navigate.
    EXPECT_EQ(rez_window_nav_button(SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_B + 1), -1);
}

} // namespace
