// The mouse buttons of the in-game ImGui context, held back so that a click reaches ImGui as
// a person made it however the window's passes cut its events into batches and however slowly
// frames are drawn. A press waits until a drawn frame has seen the pointer where it was pressed
// (a row that lets other widgets overlap it takes no press in the frame the pointer arrives
// from another row); every button event behind a held one waits behind it, so presses and
// releases reach ImGui in the order they came. A frame sees each button as the events handed
// to it left it, a press released again before the frame as down, and at most one press of a
// button; a press after a frame that saw the button down waits for a frame that sees it up.
//
// Main thread only. Per event rez_ui_press_latch_hold; per frame rez_ui_press_latch_release
// before ImGui's new frame, rez_ui_press_latch_buttons after the platform backend's new frame
// (it sets the buttons ImGui reads), rez_ui_press_latch_drawn after the frame is drawn.
#pragma once

#include <SDL_events.h>

enum { REZ_UI_PRESS_BUTTONS = 3 /* ImGui's order: left, right, middle */, REZ_UI_PRESS_HELD = 32 };

struct rez_ui_press_latch {
    SDL_Event held[REZ_UI_PRESS_HELD]; // button events for later frames, in arrival order
    bool seen[REZ_UI_PRESS_HELD];      // a drawn frame has seen the pointer since it arrived
    int held_count;
    bool down[REZ_UI_PRESS_BUTTONS];    // the buttons as the events handed to ImGui left them
    bool pressed[REZ_UI_PRESS_BUTTONS]; // pressed by the events handed for the coming frame
    bool shown[REZ_UI_PRESS_BUTTONS];   // the buttons as the last frame saw them
};

// Takes one SDL event: 1 when it is held (the caller does not hand it to ImGui now), 0 when the
// caller hands it on at once (not a button event, nothing held before it, or the latch is full:
// late rather than lost).
int rez_ui_press_latch_hold(rez_ui_press_latch *latch, const SDL_Event *event);
// Before a frame: hands the held events that may reach it to process, in arrival order, and
// returns how many it handed.
int rez_ui_press_latch_release(rez_ui_press_latch *latch, void (*process)(const SDL_Event *event, void *context),
                               void *context);
// The buttons the coming frame sees (down[REZ_UI_PRESS_BUTTONS]); platform_down is the
// platform's own state of the buttons at the frame's start.
void rez_ui_press_latch_buttons(rez_ui_press_latch *latch, const bool *platform_down, bool *down);
// A frame was drawn: it saw the pointer where the held presses were made.
void rez_ui_press_latch_drawn(rez_ui_press_latch *latch);
// Forgets the held events and the buttons' states (nothing on screen takes a press).
void rez_ui_press_latch_reset(rez_ui_press_latch *latch);
