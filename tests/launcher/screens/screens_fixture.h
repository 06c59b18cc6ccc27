// Fixture of the screen tests: an ImGui context without a window (default font, fixed
// display size), the NES theme, a recorder of the screens' layout probe, models built from
// the NES description with another console's name, and SDL's virtual game controllers.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_input.h"
#include "launcher_fixture.h"
#include "support/virtual_pad.h"

namespace screens_test {

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
};

inline std::map<std::string, Rect> &probed() {
  static std::map<std::string, Rect> rects;
  return rects;
}

inline void record_probe(const char *name, const ImVec2 &a, const ImVec2 &b) {
  probed()[name] = Rect{a.x, a.y, b.x, b.y};
}

// One ImGui context for a test: frame() runs one frame drawing body in a full-size window.
class ImGuiHarness {
 public:
  LauncherTheme theme;
  explicit ImGuiHarness(float width = 1000, float height = 700) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    launcher_theme_for_game(&theme, "nes");
    g_th = &theme;
    g_screen_item_probe = record_probe;
  }
  ~ImGuiHarness() {
    g_screen_item_probe = nullptr;
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  void set_size(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }
  // Runs frames (auto-height regions settle on the second frame) and keeps the last probes.
  template <class F>
  void frame(F body, int frames = 3) {
    for (int i = 0; i < frames; i++) {
      probed().clear();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
      ImGui::Render();
    }
  }
  // Clicks the middle of a probed item: a frame with the pointer over it, one with the button
  // down, then `after` frames with it up (every frame draws body).
  template <class F>
  void click(const char *probe, F body, int after = 2) {
    ASSERT_TRUE(has(probe)) << probe;
    Rect r = at(probe);
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    frame(body, 1);
    io.MouseDown[0] = true;
    frame(body, 1);
    io.MouseDown[0] = false;
    frame(body, after);
  }
  bool has(const char *name) const { return probed().count(name) != 0; }
  Rect at(const char *name) const {
    auto it = probed().find(name);
    EXPECT_NE(it, probed().end()) << "no probe " << name;
    return it == probed().end() ? Rect{} : it->second;
  }
};

// The texts a body draws in its last frame (ImGui's text log; tall display, nothing clipped;
// the log ends at the first top-level window the body ends, so not for popups).
template <class F>
std::string drawn(ImGuiHarness &ui, F body) {
  std::string text;
  ui.frame([&] {
    ImGui::LogToBuffer();
    body();
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return text;
}

// A left click at the centre of a probed item: one frame pressed, one released.
template <class F>
void click(ImGuiHarness &ui, F body, const char *probe) {
  ui.frame(body, 2);
  ASSERT_TRUE(ui.has(probe)) << probe;
  Rect r = ui.at(probe);
  ImGuiIO &io = ImGui::GetIO();
  io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
  io.MouseDown[0] = true;
  ui.frame(body, 1);
  io.MouseDown[0] = false;
  ui.frame(body, 1);
  io.MousePos = ImVec2(-1, -1);
}

// A model built from the NES description (its settings as the NES bridge fills them) with
// another console name when given.
struct ModelCase {
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  std::unique_ptr<LauncherModel> model;
  explicit ModelCase(const char *system_name = nullptr, bool host_owns = true) {
    if (system_name) {
      game.info.system_name = system_name;
      game.info.system_key = nullptr;
    }
    game.info.host_owns_bindings = host_owns ? 1 : 0;
    model = launcher_test::init_model(&settings, &game.info);
  }
  LauncherModel *operator->() { return model.get(); }
  LauncherModel *get() { return model.get(); }
};

// SDL with virtual game controllers (events, no video).
class VirtualPads {
 public:
  std::vector<SDL_Joystick *> joysticks;
  bool ok = false;
  VirtualPads() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ok = SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0;
  }
  ~VirtualPads() {
    for (SDL_Joystick *j : joysticks) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0)
      if (SDL_JoystickDetachVirtual(0) != 0) break;
    g_pad_count = 0;
    SDL_Quit();
  }
  // Attaches a controller; returns its index in joysticks, -1 on failure.
  int attach(const char *name) {
    int index = attach_virtual_pad(name);
    if (index < 0) return -1;
    SDL_Joystick *j = SDL_JoystickOpen(index);
    if (!j) return -1;
    joysticks.push_back(j);
    poll();
    return (int)joysticks.size() - 1;
  }
  void poll() { g_pad_count = launcher_input_poll(g_pads, LAUNCHER_PAD_SLOTS, 0); }
  int instance(int pad) const { return (int)SDL_JoystickInstanceID(joysticks[pad]); }
  void button(int pad, int b, bool down) { SDL_JoystickSetVirtualButton(joysticks[pad], b, down ? 1 : 0); }
  void axis(int pad, int a, int value) { SDL_JoystickSetVirtualAxis(joysticks[pad], a, (Sint16)value); }
  void detach(int pad) {
    SDL_JoystickID id = SDL_JoystickInstanceID(joysticks[pad]);
    SDL_JoystickClose(joysticks[pad]);
    joysticks.erase(joysticks.begin() + pad);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
  }
  // Pumps SDL and hands every queued event to sink (returns the number of events).
  template <class F>
  int drain(F sink) {
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    SDL_Event e;
    int n = 0;
    while (SDL_PollEvent(&e)) {
      sink(e);
      n++;
    }
    return n;
  }
};

}  // namespace screens_test
