// The screens' main loop for test programs, until the launcher's own lands: one ImGui frame
// per loop (scale, background, one gallery piece), then one UI script step after drawing and
// before the swap. As a gallery it draws the piece named by ZOD_GALLERY over the model:
// "background" (the background alone, the default), "widgets" (every common widget) or
// "services" (the screens' services, gallery_services.cpp; it takes the pointer).
// Time advances 1/60 s per frame whatever the clock says, so shots are repeatable.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <float.h>
#include <stdio.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_input.h"
#include "launcher/shell/launcher_platform.h"
#include "launcher/shell/launcher_widgets.h"
#include "support/gallery_services.h"

namespace {

LauncherTexture g_gallery_texture;

void draw_widgets(const LauncherTheme *theme) {
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("gallery", nullptr, flags);
  eyebrow_tracked("COMMON WIDGETS");
  state_mark(true, theme);
  ImGui::SameLine();
  state_mark(false, theme);
  ImGui::SameLine();
  draw_dot(true, theme->good, theme->border);
  draw_dot(false, theme->good, theme->border);
  ImGui::NewLine();
  if (ImGui::BeginTable("kv", 3, ImGuiTableFlags_SizingFixedFit)) {
    kv_row("Cartridge", "zorvan4.nes", theme, true, true);
    kv_row("Checksum", "mismatch", theme, true, false);
    kv_row("Mapper", "MMC1", theme, false, false);
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 20));
  neon_cta("play", "PLAY", ImVec2(220, 56), true, true);
  ImGui::SameLine(0, 40);
  neon_cta("play_off", "PLAY", ImVec2(220, 56), false, false);
  ImGui::Dummy(ImVec2(0, 16));
  char elided[128];
  elide_left("/home/player/games/nes/zorvan4-final-release.nes", 220, elided, sizeof elided);
  ImGui::TextUnformatted(elided);
  if (begin_container("box", ImVec2(300, 150))) {
    image_fit_centered(g_gallery_texture, 200, 100, 300);
  }
  ImGui::EndChild();
  compat_text_link("Credits");
  compat_progress_bar(-1.0f, ImVec2(300, 0));
  ImGui::End();
}

}  // namespace

int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
  if (!platform || !platform->window || !model || !theme) return 0;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  g_th = theme;
  const char *gallery = SDL_getenv("ZOD_GALLERY");
  std::string main_font = SDL_getenv("ZOD_TEST_MAIN_FONT") ? SDL_getenv("ZOD_TEST_MAIN_FONT") : "";
  std::string symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  float scale = platform->ui_scale;
  apply_scale(theme, scale, main_font.c_str(), "", symbols.c_str(), "");
  if (gallery && strcmp(gallery, "widgets") == 0) {
    // A 4 x 2 checker picture for the image widgets.
    unsigned char pixels[4 * 2 * 4];
    for (int i = 0; i < 8; i++) {
      bool light = ((i % 4) + (i / 4)) % 2 == 0;
      pixels[i * 4 + 0] = light ? 229 : 40;
      pixels[i * 4 + 1] = light ? 50 : 40;
      pixels[i * 4 + 2] = light ? 39 : 48;
      pixels[i * 4 + 3] = 255;
    }
    g_gallery_texture = launcher_texture_from_rgba(pixels, 4, 2);
  }
  bool services = gallery && strcmp(gallery, "services") == 0;
  if (services) gallery_services_init();
  launcher_debug_init();
  LauncherPadInfo pads[8];
  bool first_swap = true;
  int action = 0;
  while (!platform->quit_requested) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) platform->quit_requested = true;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)
        platform->quit_requested = true;
    }
    launcher_input_poll(pads, 8, 0);
    launcher_platform_refresh_metrics(platform);
    if (platform->ui_scale != scale || g_emoji_atlas_dirty) {
      scale = platform->ui_scale;
      apply_scale(theme, scale, main_font.c_str(), "", symbols.c_str(), "");
    }
    if (model->action != 0 || platform->quit_requested) break;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    io.DisplaySize = ImVec2((float)platform->logical_width, (float)platform->logical_height);
    io.DisplayFramebufferScale = ImVec2(platform->ui_scale, platform->ui_scale);
    if (platform->window_to_logical > 0 && io.MousePos.x > -FLT_MAX)
      io.MousePos = ImVec2(io.MousePos.x / platform->window_to_logical,
                           io.MousePos.y / platform->window_to_logical);
    // Shots must not depend on the clock or on where the pointer happens to be: every frame
    // advances time by 1/60 s, and a gallery ignores the pointer.
    io.DeltaTime = 1.0f / 60.0f;
    if (gallery && !services) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    draw_crt_background(ImVec2(0, 0), io.DisplaySize);
    if (gallery && strcmp(gallery, "widgets") == 0) draw_widgets(theme);
    if (services) gallery_services_draw(model, theme);
    ImGui::Render();
    glViewport(0, 0, platform->drawable_width, platform->drawable_height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(platform, model);
    launcher_platform_present(platform);
    if (first_swap) {
      launcher_boot_timing_mark("vui:first_swap");
      first_swap = false;
    }
  }
  action = model->action;
  launcher_input_shutdown();
  launcher_texture_free(&g_gallery_texture);
  if (services) gallery_services_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  return action;
}
