// Fixture of the capture tests: SDL's event queue and virtual controllers feeding
// try_capture, with the bindings bridge over files in a scratch folder.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include "binds_fixture.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/controllers/binding_capture.h"
#include "screens/screens_fixture.h"

namespace capture_test {

using screens_test::ModelCase;
using screens_test::VirtualPads;

// The scancode of a key code of the US layout (SDL's keymap needs the video subsystem,
// which these tests do not start).
inline SDL_Scancode scancode_of(SDL_Keycode sym) {
  if (sym >= SDLK_a && sym <= SDLK_z) return (SDL_Scancode)(SDL_SCANCODE_A + (sym - SDLK_a));
  if (sym == SDLK_ESCAPE) return SDL_SCANCODE_ESCAPE;
  if (sym == SDLK_BACKSPACE) return SDL_SCANCODE_BACKSPACE;
  if (sym & SDLK_SCANCODE_MASK) return (SDL_Scancode)(sym & ~SDLK_SCANCODE_MASK);
  return SDL_SCANCODE_UNKNOWN;
}

class Capture : public ::testing::Test {
 protected:
  VirtualPads pads;
  binds_test::TempDir dir;
  void SetUp() override { ASSERT_TRUE(pads.ok) << SDL_GetError(); }
  // Loads the bridge over files in the test's folder.
  void load(LauncherModel *m) {
    launcher_binds_load(m, dir.file("config.ini").c_str(), dir.file("keybinds.ini").c_str());
  }
  // Pushes an event through SDL's queue and offers everything queued to try_capture;
  // returns try_capture's answer for the pushed event's type.
  bool send(LauncherModel *m, SDL_Event e) {
    SDL_PushEvent(&e);
    bool answer = false;
    pads.drain([&](const SDL_Event &got) {
      bool r = try_capture(m, &got);
      if (got.type == e.type) answer = r;
    });
    return answer;
  }
  bool key(LauncherModel *m, SDL_Keycode sym, int repeat = 0, Uint16 mod = 0) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = (Uint8)repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode_of(sym);
    e.key.keysym.mod = mod;
    return send(m, e);
  }
  bool mouse(LauncherModel *m, int button, Uint32 which = 0, bool down = true) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (Uint8)button;
    e.button.which = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return send(m, e);
  }
  // Virtual controller input, offered to the capture.
  void pad_button(LauncherModel *m, int pad, int b, bool down) {
    pads.button(pad, b, down);
    pads.drain([&](const SDL_Event &e) { try_capture(m, &e); });
  }
  void pad_axis(LauncherModel *m, int pad, int a, int value) {
    pads.axis(pad, a, value);
    pads.drain([&](const SDL_Event &e) { try_capture(m, &e); });
  }
  void gamepad_source(LauncherModel *m, int player, int pad) {
    launcher_model_set_source(m, player, LAUNCHER_SRC_GAMEPAD, pads.instance(pad), "Pad", g_pads[pad].guid);
  }
};

}  // namespace capture_test
