// The start-up window a host shows while it prepares the game (vorel_launcher_run_loading,
// launcher_api.h): box art, a headline, the host's status line, an endless progress bar and
// a Cancel button, in a window, ImGui context and backends of its own.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <float.h>
#include <imgui.h>
#include <math.h>
#include <string.h>

#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_platform.h"
#include "platform/pl_env.h"

namespace {

// Runs a self-contained window and event loop that lives for one call, driven by the host's poll
// function. Each pass gathers input into a cancel flag, hands that flag to the poll, and draws a
// frame only if the poll answers 0; another answer ends the loop and becomes the result.
// Cancelling is therefore a request, and the window stays until the host agrees to stop. If no
// window can be opened, a plain loop keeps polling with cancel set. The theme, font scale and
// textures belong to this call and are torn down before it returns.
constexpr int kWidth = 760, kHeight = 540;
constexpr int kMessageSize = 256;
constexpr Uint32 kFrameMs = 16;

// One frame of the startup window.
void draw_startup(const LauncherTheme *theme, const LauncherTexture &boxart, const char *headline, const char *message,
                  bool *cancel) {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  // Leaves 16 units on each side and caps the panel: a 760-unit viewport gives 728, cut to 560.
  // The floor of 1 matters because ImGui reads a zero size as a request to fit the content.
  float width = vp->Size.x - 32.0f;
  if (width > 560.0f) width = 560.0f;
  if (width < 1.0f) width = 1.0f;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Always);
  ImGui::Begin("##game_startup", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings);
  if (boxart.texture && boxart.width > 0 && boxart.height > 0) {
    // The smaller ratio keeps the proportions inside 220 by 240. Art of 440x240 gives min(0.5,
    // 1.0) and is drawn at 220x120; smaller art is enlarged by the same rule.
    float s = fminf(220.0f / (float)boxart.width, 240.0f / (float)boxart.height);
    ImVec2 size((float)boxart.width * s, (float)boxart.height * s);
    float room = ImGui::GetContentRegionAvail().x;
    if (room > size.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - size.x) * 0.5f);
    ImGui::Image((ImTextureID)(intptr_t)boxart.texture, size);
  }
  screen_text(theme->text, headline);
  ImGui::Spacing();
  screen_text(theme->text_muted, message[0] ? message : "Starting game\xE2\x80\xA6", true);
  compat_progress_bar(-(float)ImGui::GetTime(), ImVec2(-1.0f, 12.0f), "");
  // The flag is only ever set here, so the button gives way to the notice for the rest of the run,
  // also when the window's close button set it.
  if (*cancel) {
    screen_text(theme->text_muted, "Canceling startup\xE2\x80\xA6");
  } else if (ImGui::Button(launcher_i18n_text("Cancel"))) {
    *cancel = true;
  }
  ImGui::End();
}

// No window: the host still gets its polls, with cancel set, every frame's worth of time.
int poll_without_window(VorelLauncherLoadingPoll poll, void *user) {
  char message[kMessageSize];
  for (;;) {
    // The text is cleared for each poll but not shown. The loop ends only when the poll returns
    // non-zero, and the caller then gets -1 whatever that value was.
    memset(message, 0, sizeof message);
    if (poll(user, 1, message, sizeof message) != 0) return -1;
    SDL_Delay(kFrameMs);
  }
}

}  // namespace

int vorel_launcher_run_loading(const char *title, const LauncherGameInfo *game, const char *assets_dir,
                               VorelLauncherLoadingPoll poll, void *user) {
  if (!poll) return -1;
  const char *headline = title ? title : "Nintendo 64";
  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, headline, kWidth, kHeight)) return poll_without_window(poll, user);

  if (game) launcher_platform_set_icon(&platform, game->icon_path);
  launcher_backend_set_assets_directory(assets_dir);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, game ? game->system_key : nullptr);
  // The global points at a local variable, so it has to be cleared before this function returns.
  g_th = &theme;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Without a file name ImGui neither reads nor writes its layout file for this short-lived
  // context.
  io.IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(platform.window, platform.gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");

  const char *art = game && game->boxart_path && game->boxart_path[0] ? game->boxart_path : "assets/img/boxart.tga";
  LauncherTexture boxart = launcher_texture_load(asset(art).c_str());
  const std::string fonts[4] = {
      asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
      asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  static char script[LAUNCHER_SCRIPT_MAX_TEXT + 1];
  bool scripted = pl_env_lookup("ZOD_LOADING_SCRIPT", script, sizeof script) > 0;
  if (scripted) launcher_debug_init_script(script);

  bool cancel = false;
  // No real scale is negative, so the first pass always builds the fonts; later passes do so only
  // when the scale changes.
  float font_scale = -1.0f;
  char message[kMessageSize];
  int result = 0;
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (launcher_event_closes(&e)) cancel = true;
      launcher_scale_mouse_event(&e, platform.window_to_logical);
      ImGui_ImplSDL2_ProcessEvent(&e);
    }
    if (platform.quit_requested) cancel = true;
    memset(message, 0, sizeof message);
    // Polling comes before any ImGui call of the pass, so leaving the loop here never abandons a
    // half-built frame.
    result = poll(user, cancel ? 1 : 0, message, sizeof message);
    if (result != 0) break;
    // A host that fills all 256 bytes still leaves a terminated string.
    message[sizeof message - 1] = 0;

    launcher_platform_refresh_metrics(&platform);
    if (platform.ui_scale != font_scale) {
      apply_scale(&theme, platform.ui_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str());
      font_scale = platform.ui_scale;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    float ratio = platform.window_to_logical;
    if (platform.ui_scale != 1.0f && platform.logical_width > 0 && platform.logical_height > 0) {
      // ImGui marks a missing mouse with -FLT_MAX, which must not be scaled. Otherwise a ratio of
      // 2 turns position 300 into 150.
      if (ratio > 0.0f && isfinite(ratio) && io.MousePos.x > -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x / ratio, io.MousePos.y / ratio);
      apply_logical_display(&platform);
    }
    ImGui::NewFrame();
    draw_startup(&theme, boxart, headline, message, &cancel);
    ImGui::Render();
    glViewport(0, 0, platform.drawable_width, platform.drawable_height);
    glClearColor(theme.background.r, theme.background.g, theme.background.b, theme.background.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_host_frame_hook_run(nullptr, &platform, 1);
    // A cancel from the script reaches the host with the next pass's poll, after this frame is
    // presented.
    if (scripted && launcher_debug_step_pending(&platform)) cancel = true;
    launcher_platform_present(&platform);
    SDL_Delay(kFrameMs);
  }

  // The order matters: the texture and the backends need the GL context, the backends need the
  // ImGui context, and closing the platform comes last.
  launcher_texture_free(&boxart);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  launcher_backend_set_assets_directory(nullptr);
  launcher_platform_close(&platform);
  return result;
}
