// The test host's gallery loop (in place of the screens' main loop unless
// ZOD_TESTHOST_MAIN_LOOP is 1): one ImGui frame
// per loop (scale, background, one gallery piece), then one UI script step after drawing and
// before the swap. As a gallery it draws the piece named by ZOD_GALLERY over the model:
// "background" (the background alone, the default), "widgets" (every common widget),
// "services" (the screens' services, gallery_services.cpp; it takes the pointer) or one of
// the controller and dashboard screens (see draw_screen_gallery). Screen galleries print the
// rectangles of the screens' probed items to standard error at the end, one
// "[gallery] name x0 y0 x1 y1" line each. ZOD_GALLERY_PADS attaches that many SDL virtual
// controllers (at most 4); ZOD_GALLERY_OPEN opens the shown player's source list;
// ZOD_GALLERY_ASSETS names the assets folder the controller pictures come from.
// Time advances 1/60 s per frame whatever the clock says, so shots are repeatable.
#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/controllers/binding_capture.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_input.h"
#include "launcher/shell/launcher_platform.h"
#include "launcher/shell/launcher_widgets.h"
#include "support/virtual_pad.h"
#include "support/gallery_services.h"
#include "support/gallery_gate.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/screens/controllers/kb_profile_row.h"

namespace {

LauncherTexture g_gallery_texture;

void draw_widgets(const LauncherTheme *theme) {
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings;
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

struct ProbeRect {
  float x0, y0, x1, y1;
};
std::map<std::string, ProbeRect> g_probes;

void keep_probe(const char *name, const ImVec2 &a, const ImVec2 &b) { g_probes[name] = ProbeRect{a.x, a.y, b.x, b.y}; }

LauncherSystemProfile g_gallery_profile;
const char *const kGalleryDashWithSave[] = {"game", "controller", "save", nullptr};

// Model changes a screen gallery needs before its first frame: 0 when the name is no
// screen gallery.
int prepare_screen_gallery(const char *name, LauncherModel *model) {
  static const char *const kScreens[] = {"controller", "card479",      "card480",      "assist",      "hotkeys279",
                                         "hotkeys840", "dashboard819", "dashboard820", "dashboard4p", "kbprofiles"};
  bool known = false;
  for (const char *k : kScreens) known = known || strcmp(k, name) == 0;
  if (!known) return 0;
  if (strncmp(name, "card", 4) == 0) {
    model->system_profile = &kSystemProfilePsx;
    model->pad_modes_offered = 1;
    model->analog_offered = 1;
    model->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
    model->settings.pad_mode[0] = 1;
  } else if (strncmp(name, "hotkeys", 7) == 0) {
    model->system_profile = &kSystemProfileGba;
    model->screenshot_hotkey_offered = 1;
    model->open_launcher_hotkey_offered = 1;
  } else if (strcmp(name, "kbprofiles") == 0) {
    // The Genesis keys over a settings.ini beside the host's bindings file.
    model->system_profile = &kSystemProfileGenesis;
    model->host_owns_bindings = 0;
    static char settings[1100];
    static std::string config;
    config = launcher_binds_config_path();
    vui_pad_binds_sibling_path(launcher_binds_keybinds_path(), "settings.ini", settings, sizeof settings);
    launcher_binds_load(model, config.c_str(), settings);
  } else if (strcmp(name, "dashboard4p") == 0) {
    g_gallery_profile = *model->system_profile;
    g_gallery_profile.dashboard_panels = kGalleryDashWithSave;
    g_gallery_profile.card_kind = LAUNCHER_CARD_FILES;
    g_gallery_profile.dashboard_tabbed = 0;
    model->system_profile = &g_gallery_profile;
    model->players = 4;
    model->settings.visible_players = 4;
    model->settings.source_kind[2] = LAUNCHER_SRC_GAMEPAD;
  }
  return 1;
}

// One screen gallery frame: the piece in a full-size window (outlined where a width is
// fixed, so the shot shows the width the piece was given).
void draw_screen_gallery(const char *name, LauncherModel *model, const LauncherTheme *theme) {
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("gallery", nullptr, flags);
  float width = 0;
  if (strcmp(name, "controller") == 0) {
    begin_container("controller_area", ImVec2(560, 0));
    panel_controller_draw(model, theme);
    ImGui::EndChild();
  } else if (sscanf(name, "card%f", &width) == 1) {
    draw_player_card(model, theme, 0, width);
  } else if (strcmp(name, "assist") == 0) {
    draw_assist_binding_editor(model, theme, "controller_shortcuts");
  } else if (sscanf(name, "hotkeys%f", &width) == 1) {
    float pad = ImGui::GetStyle().WindowPadding.x;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    begin_container("hotkeys_area", ImVec2(width + 2 * pad, 0));
    ImGui::PopStyleVar();
    panel_hotkeys_draw(model, theme);
    ImGui::EndChild();
  } else if (strcmp(name, "kbprofiles") == 0) {
    ImGui::TextUnformatted("KEYBOARD BINDINGS - PLAYER 1");
    draw_kb_profile_row(model, theme, 0);
    draw_kb_profile_notes(theme);
  } else if (strcmp(name, "dashboard4p") == 0) {
    draw_dashboard(model, theme, ImGui::GetIO().DisplaySize.x);
  } else if (sscanf(name, "dashboard%f", &width) == 1) {
    draw_dashboard(model, theme, width);
  }
  ImGui::End();
}

// Attaches virtual controllers for a gallery (names chosen for the shot).
void attach_gallery_pads(int count) {
  static const char *const kNames[] = {"Zorvan Pad", "Arcade Stick", "Pad Three", "Pad Four"};
  for (int i = 0; i < count && i < 4; i++) {
    if (attach_virtual_pad(kNames[i]) < 0) fprintf(stderr, "[gallery] virtual controller failed: %s\n", SDL_GetError());
  }
}

void load_gallery_pictures() {
  const char *dir = SDL_getenv("ZOD_GALLERY_ASSETS");
  if (!dir || !*dir) return;
  std::string img = std::string(dir) + "/img/";
  g_pad = launcher_texture_load((img + "pad.tga").c_str());
  g_pad_digital = launcher_texture_load((img + "pad_digital.tga").c_str());
  g_pad_analog = launcher_texture_load((img + "pad_analog.tga").c_str());
  g_fixed_controller = launcher_texture_load((img + "fixed_controller.tga").c_str());
}

}  // namespace

int gallery_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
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
  bool screen = gallery && prepare_screen_gallery(gallery, model);
  if (screen) {
    g_screen_item_probe = keep_probe;
    const char *pads_env = SDL_getenv("ZOD_GALLERY_PADS");
    attach_gallery_pads(pads_env ? atoi(pads_env) : 0);
    load_gallery_pictures();
  }
  bool open_list = screen && SDL_getenv("ZOD_GALLERY_OPEN") != nullptr;
  bool services = gallery && strcmp(gallery, "services") == 0;
  if (services) gallery_services_init();
  // The gate's pages (file browser, mods and game pieces) take the pointer like services.
  bool gate = gallery && !screen && gallery_gate_prepare(gallery, model);
  if (gate) {
    g_screen_item_probe = keep_probe;
    services = true;
  }
  launcher_debug_init();
  bool first_swap = true;
  int action = 0;
  while (!platform->quit_requested) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (try_capture(model, &e)) continue;
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) platform->quit_requested = true;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) platform->quit_requested = true;
    }
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_PAD_SLOTS, 0);
    capture_release_wait_tick(model);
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
      io.MousePos = ImVec2(io.MousePos.x / platform->window_to_logical, io.MousePos.y / platform->window_to_logical);
    // Shots must not depend on the clock or on where the pointer happens to be: every frame
    // advances time by 1/60 s, and a gallery ignores the pointer (but those that scripts click).
    io.DeltaTime = 1.0f / 60.0f;
    if (gallery && !services && strcmp(gallery, "kbprofiles") != 0) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    draw_crt_background(ImVec2(0, 0), io.DisplaySize);
    if (gallery && strcmp(gallery, "widgets") == 0) draw_widgets(theme);
    if (screen) {
      // The list opens once the pads are listed (the second frame).
      if (open_list && g_pad_count >= 0 && ImGui::GetFrameCount() == 2) controller_panel_open_source_combo();
      draw_screen_gallery(gallery, model, theme);
    }
    if (gate)
      gallery_gate_draw(gallery, model, theme);
    else if (services)
      gallery_services_draw(model, theme);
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
  for (const auto &kv : g_probes)
    fprintf(stderr, "[gallery] %s %.1f %.1f %.1f %.1f\n", kv.first.c_str(), kv.second.x0, kv.second.y0, kv.second.x1,
            kv.second.y1);
  g_screen_item_probe = nullptr;
  for (LauncherTexture *t : {&g_pad, &g_pad_digital, &g_pad_analog, &g_fixed_controller}) launcher_texture_free(t);
  launcher_input_shutdown();
  launcher_texture_free(&g_gallery_texture);
  if (gate)
    gallery_gate_shutdown(gallery);
  else if (services)
    gallery_services_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  return action;
}
