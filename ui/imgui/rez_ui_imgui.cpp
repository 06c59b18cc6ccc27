// The in-game Dear ImGui context (see rez_ui_imgui.h).
#include "ui/rez_ui_imgui.h"

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_theme_imgui.h"
#include "runtime/rez_session.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"
#include "ui/rez_ui_menu.h"
#include "ui/rez_ui_press_latch.h"
#include "ui/imgui/runtime_ui_imgui.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <SDL.h>

#include <stdio.h>

namespace {

// Runs one ImGui context over SDL for the runtime menu, the save-state browser and the overlay a
// game may supply. rez_ui_init sets s_ready last, so the event and render calls do nothing before
// it or after a failed start. Events pass through the press latch, which may keep some back until
// rez_ui_render hands them over just before a new frame. Rendering borrows the SDL renderer, draws
// in window pixels and then puts the logical size and viewport back.
bool s_ready;
ImGuiContext *s_ctx;
SDL_Renderer *s_ren;
// Borrowed from the host, not copied: the table must stay valid until rez_ui_shutdown clears this
// pointer.
const rez_host_extras_table *s_game_extras;
bool s_fail_renderer_backend;

// The mouse buttons' events on their way to ImGui (rez_ui_press_latch.h).
rez_ui_press_latch s_presses;

void to_imgui(const SDL_Event *event, void *) { ImGui_ImplSDL2_ProcessEvent(event); }

bool game_overlay_open()
{
    // A missing table or a missing callback counts as a closed overlay.
    const rez_host_extras_table *x = s_game_extras;
    return x && x->overlay_open && x->overlay_open(x->user);
}

} // namespace

int rez_ui_init(SDL_Window *window, SDL_Renderer *renderer, const rez_ui_host *host)
{
    s_game_extras = host ? host->extras : nullptr;
    // The menu comes first and stays when a later step fails and returns 0; rez_ui_shutdown
    // destroys it even if s_ready was never set.
    if (!rez_ui_menu_create(host)) {
        fprintf(stderr, "rez ui: the runtime menu could not be created\n");
        return 0;
    }
    if (!window || !renderer ||
        !ImGui::DebugCheckVersionAndDataLayout("1.86", sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                               sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx))) {
        fprintf(stderr, "rez ui: ImGui SDL2 platform initialization failed\n");
        return 0;
    }
    // Remembered so that a failed start can make the caller's context current again.
    ImGuiContext *previous = ImGui::GetCurrentContext();
    s_ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s_ctx);
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The window owns the system pointer (the light gun's crosshair hides it).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // The dark style under the launcher's colours: the state browser, the rewind page and the
    // game's overlay have the title bars, buttons and sliders of the launcher and its menu.
    ImGui::StyleColorsDark();
    LauncherTheme theme;
    launcher_theme_for_game(&theme, "nes");
    ImGuiStyle &style = ImGui::GetStyle();
    launcher_theme_imgui_colors(&theme, style.Colors);
    style.FrameRounding = style.GrabRounding = theme.frame_rounding;
    bool platform = ImGui_ImplSDL2_InitForSDLRenderer(window);
    bool ok = platform;
    if (!platform) {
        fprintf(stderr, "rez ui: ImGui SDL2 platform initialization failed\n");
    } else {
        bool backend = !s_fail_renderer_backend && ImGui_ImplSDLRenderer_Init(renderer);
        // Cleared after one attempt, so a forced failure hits a single start and the next one
        // reaches the real backend.
        s_fail_renderer_backend = false;
        if (!backend) {
            fprintf(stderr, "rez ui: ImGui SDL_Renderer2 initialization failed\n");
            ImGui_ImplSDL2_Shutdown();
            ok = false;
        }
    }
    if (!ok) {
        ImGui::DestroyContext(s_ctx);
        s_ctx = nullptr;
        ImGui::SetCurrentContext(previous);
        return 0;
    }
    s_ren = renderer;
    // Comes once the new context is current: the browser's load_font returns nothing without one.
    rez_state_ui_init(renderer, host);
    s_ready = true;
    return 1;
}

void rez_ui_shutdown(void)
{
    if (s_ready) {
        // The browser goes first, while context and renderer still exist; then the backends, in
        // the reverse order of their start, and the context last.
        rez_state_ui_shutdown();
        ImGui::SetCurrentContext(s_ctx);
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(s_ctx);
        s_ctx = nullptr;
        s_ren = nullptr;
        s_ready = false;
        rez_ui_press_latch_reset(&s_presses);
    }
    rez_ui_menu_destroy();
    s_game_extras = nullptr;
}

void rez_ui_process_event(const SDL_Event *event)
{
    if (!s_ready || !event)
        return;
    ImGui::SetCurrentContext(s_ctx);
    // A held event reaches ImGui later, through to_imgui in rez_ui_render. The state browser below
    // gets every event at once, held or not.
    if (!rez_ui_press_latch_hold(&s_presses, event))
        ImGui_ImplSDL2_ProcessEvent(event);
    rez_state_ui_event(event);
}

void rez_ui_render(void)
{
    VorelRuntimeUi *menu = rez_ui_runtime();
    if (!s_ready || !menu)
        return;
    bool overlay = game_overlay_open();
    if (!vorel_runtime_ui_is_open(menu) && !vorel_runtime_ui_toast_visible(menu) && !rez_state_ui_is_open() &&
        !overlay) {
        rez_ui_press_latch_reset(&s_presses); // nothing on screen takes a press
        return;
    }
    rez_ui_menu_refresh(nullptr);
    int logical_w = 0, logical_h = 0;
    SDL_Rect viewport{};
    // Saved because ImGui's coordinates are window pixels, and the game's scaling would otherwise
    // apply to them too.
    SDL_RenderGetLogicalSize(s_ren, &logical_w, &logical_h);
    SDL_RenderGetViewport(s_ren, &viewport);
    SDL_RenderSetLogicalSize(s_ren, 0, 0);
    SDL_RenderSetViewport(s_ren, nullptr);
    ImGui::SetCurrentContext(s_ctx);
    ImGuiIO &io = ImGui::GetIO();
    // Set anew each frame: ImGui's own navigation runs only while the game's overlay is open.
    if (overlay)
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    else
        io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    rez_ui_press_latch_release(&s_presses, to_imgui, nullptr);
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // ImGui reads the buttons as the handed events left them, not the platform's state (which
    // has the held presses and releases in it already: a press seen in the frame that first
    // sees the pointer on a row is lost to that row).
    uint32_t platform = SDL_GetMouseState(nullptr, nullptr);
    const bool platform_down[REZ_UI_PRESS_BUTTONS] = {(platform & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0,
                                                      (platform & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0,
                                                      (platform & SDL_BUTTON(SDL_BUTTON_MIDDLE)) != 0};
    bool down[REZ_UI_PRESS_BUTTONS];
    rez_ui_press_latch_buttons(&s_presses, platform_down, down);
    // Has to stand between the two NewFrame calls: the SDL backend's fills MouseDown from the
    // platform, and ImGui's reads it.
    for (int b = 0; b < REZ_UI_PRESS_BUTTONS; b++)
        io.MouseDown[b] = down[b];
    ImGui::NewFrame();
    vorel_runtime_ui_render_imgui(menu);
    rez_state_ui_render();
    if (overlay && s_game_extras->overlay_draw)
        s_game_extras->overlay_draw(s_game_extras->user);
    ImGui::Render();
    rez_ui_press_latch_drawn(&s_presses);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    // The logical size goes first, since setting it makes SDL recompute the viewport; the saved
    // viewport then has the last word.
    SDL_RenderSetLogicalSize(s_ren, logical_w, logical_h);
    SDL_RenderSetViewport(s_ren, &viewport);
    SDL_SetRenderDrawBlendMode(s_ren, SDL_BLENDMODE_NONE);
}

int rez_ui_ready(void) { return s_ready ? 1 : 0; }

void rez_ui_fail_renderer_backend_once(void) { s_fail_renderer_backend = true; }
