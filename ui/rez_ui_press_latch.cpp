// The in-game context's mouse-button latch (see rez_ui_press_latch.h).
#include "ui/rez_ui_press_latch.h"

#include <string.h>

namespace {

// ImGui's index of an SDL button event's button, else -1.
int button_index(const SDL_Event *e)
{
    if (!e || (e->type != SDL_MOUSEBUTTONDOWN && e->type != SDL_MOUSEBUTTONUP))
        return -1;
    int b = e->button.button;
    return b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1;
}

} // namespace

int rez_ui_press_latch_hold(rez_ui_press_latch *l, const SDL_Event *e)
{
    int b = button_index(e);
    if (b < 0)
        return 0;
    // A release with nothing held before it ends a press ImGui was handed already; with the
    // latch full an event goes on at once (late rather than lost).
    if ((e->type == SDL_MOUSEBUTTONUP && l->held_count == 0) || l->held_count == REZ_UI_PRESS_HELD) {
        l->down[b] = e->type == SDL_MOUSEBUTTONDOWN;
        return 0;
    }
    l->seen[l->held_count] = false;
    l->held[l->held_count++] = *e;
    return 1;
}

int rez_ui_press_latch_release(rez_ui_press_latch *l, void (*process)(const SDL_Event *, void *), void *context)
{
    memset(l->pressed, 0, sizeof l->pressed);
    int handed = 0;
    for (; handed < l->held_count; handed++) {
        const SDL_Event &e = l->held[handed];
        int b = button_index(&e);
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            // Not before a drawn frame saw the pointer there; one press of a button a frame,
            // and only after a frame that saw the button up (ImGui clicks on the change).
            if (!l->seen[handed] || l->pressed[b] || l->shown[b])
                break;
            l->pressed[b] = l->down[b] = true;
        } else {
            l->down[b] = false;
        }
        process(&e, context);
    }
    l->held_count -= handed;
    memmove(l->held, l->held + handed, (size_t)l->held_count * sizeof l->held[0]);
    memmove(l->seen, l->seen + handed, (size_t)l->held_count * sizeof l->seen[0]);
    return handed;
}

void rez_ui_press_latch_buttons(rez_ui_press_latch *l, const bool *platform_down, bool *down)
{
    for (int b = 0; b < REZ_UI_PRESS_BUTTONS; b++) {
        bool release_held = false;
        for (int i = 0; i < l->held_count; i++)
            release_held = release_held || (button_index(&l->held[i]) == b && l->held[i].type == SDL_MOUSEBUTTONUP);
        // A button the platform has let go of with no release on its way (the window lost the
        // pointer) is up.
        if (!platform_down[b] && !release_held)
            l->down[b] = false;
        // A press released again before the frame still counts as down in it.
        down[b] = l->pressed[b] || l->down[b];
        l->shown[b] = down[b];
    }
}

void rez_ui_press_latch_drawn(rez_ui_press_latch *l)
{
    for (int i = 0; i < l->held_count; i++)
        l->seen[i] = true;
}

void rez_ui_press_latch_reset(rez_ui_press_latch *l) { memset(l, 0, sizeof *l); }
