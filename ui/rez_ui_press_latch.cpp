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
    if (b < 0 || e->type != SDL_MOUSEBUTTONDOWN || l->held_count == REZ_UI_PRESS_HELD)
        return 0;
    l->seen[l->held_count] = false;
    l->held[l->held_count++] = *e;
    return 1;
}

int rez_ui_press_latch_release(rez_ui_press_latch *l, void (*process)(const SDL_Event *, void *), void *context)
{
    int kept = 0, handed = 0;
    for (int i = 0; i < l->held_count; i++) {
        if (l->seen[i]) {
            l->pressed[button_index(&l->held[i])] = true;
            process(&l->held[i], context);
            handed++;
        } else {
            l->seen[kept] = false;
            l->held[kept++] = l->held[i];
        }
    }
    l->held_count = kept;
    return handed;
}

void rez_ui_press_latch_buttons(rez_ui_press_latch *l, const bool *platform_down, bool *down)
{
    for (int b = 0; b < REZ_UI_PRESS_BUTTONS; b++) {
        down[b] = l->pressed[b] || platform_down[b];
        l->pressed[b] = false;
        l->shown[b] = down[b];
    }
}

void rez_ui_press_latch_drawn(rez_ui_press_latch *l)
{
    for (int i = 0; i < l->held_count; i++)
        l->seen[i] = true;
}

void rez_ui_press_latch_reset(rez_ui_press_latch *l) { memset(l, 0, sizeof *l); }
