// The in-game Dear ImGui context: one ImGui context on the game's SDL window and renderer
// that draws, once per presented frame and over the game picture, the pause menu, the
// save-state browser and the game's own overlay, and feeds them SDL events. It also creates
// the pause menu (rez_ui_menu.h) and starts the save-state browser (rez_state_ui.h).
//
// The window loop calls these four functions on its main thread.
#pragma once

#include <stdint.h>

union SDL_Event;
struct SDL_Renderer;
struct SDL_Window;
struct rez_ui_host;

// Creates the pause menu, then the ImGui context with the SDL2 platform backend and the
// SDL_Renderer backend, then starts the browser. 1 when the overlays are ready. 0 with a line
// "rez ui: ..." on standard error when the menu or a backend cannot start; the pause menu
// then stays created (for the host's queries) while nothing is drawn.
int rez_ui_init(SDL_Window *window, SDL_Renderer *renderer, const rez_ui_host *host);
// Releases the browser, the backends and the context (when ready), then the pause menu.
// Safe after a failed init and twice.
void rez_ui_shutdown(void);
// Hands one SDL event to ImGui and to the browser; nothing before a successful init.
void rez_ui_process_event(const SDL_Event *event);
// Draws the open overlays over the current picture in window pixels; the renderer's logical
// size and viewport are as before afterwards and its draw blend mode is none. Draws (and
// touches the renderer) only while the menu, its toast, the browser or the game's overlay is
// showing. The caller presents afterwards.
void rez_ui_render(void);
// 1 between a successful rez_ui_init and rez_ui_shutdown.
int rez_ui_ready(void);

// For tests: the next rez_ui_init fails its renderer-backend start as if the backend refused.
void rez_ui_fail_renderer_backend_once(void);
