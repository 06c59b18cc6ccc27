// The in-game context in builds without Dear ImGui: the pause menu and the browser's state
// exist for the host's queries and the control port, nothing is drawn.
#include "ui/rez_ui_imgui.h"

#if !REZ_UI_HAVE_IMGUI

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_menu.h"

#include <stdio.h>

int rez_ui_init(SDL_Window *, SDL_Renderer *, const rez_ui_host *host)
{
    if (!rez_ui_menu_create(host)) {
        fprintf(stderr, "rez ui: the runtime menu could not be created\n");
        return 0;
    }
    fprintf(stderr, "rez ui: this build draws no in-game overlays (no Dear ImGui)\n");
    return 0;
}

void rez_ui_shutdown(void) { rez_ui_menu_destroy(); }
void rez_ui_process_event(const SDL_Event *) {}
void rez_ui_render(void) {}
int rez_ui_ready(void) { return 0; }
void rez_ui_fail_renderer_backend_once(void) {}
void rez_state_ui_render(void) {}

#endif
