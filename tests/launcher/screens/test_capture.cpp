// Binding capture from SDL events: synthetic events through SDL's queue and SDL's virtual
// game controllers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/controllers/binding_capture.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "screens/capture_fixture.h"

namespace {

using capture_test::Capture;
using screens_test::ModelCase;

TEST_F(Capture, NothingArmedPassesEverythingOn) {
  ModelCase m;
  EXPECT_FALSE(key(m.get(), SDLK_a));
  EXPECT_FALSE(key(m.get(), SDLK_ESCAPE));
  EXPECT_FALSE(mouse(m.get(), 1));
  EXPECT_FALSE(try_capture(nullptr, nullptr));
}

// Escape closes every capture kind and binds nothing.
TEST_F(Capture, EscapeCancelsEachKind) {
  struct Case {
    const char *name;
    void (*arm)(LauncherModel *);
  } cases[] = {
      {"key", [](LauncherModel *m) { launcher_model_begin_capture(m, 0); }},
      {"pad", [](LauncherModel *m) { launcher_model_begin_pad_capture(m, 0); }},
      {"assist key", [](LauncherModel *m) { launcher_model_begin_assist_capture(m, 1, 0); }},
      {"assist pad", [](LauncherModel *m) { launcher_model_begin_assist_capture(m, 1, 1); }},
      {"hotkey", [](LauncherModel *m) { launcher_model_begin_hk_capture(m, 2); }},
      {"camera", [](LauncherModel *m) { launcher_model_begin_camera_capture(m, 3); }},
  };
  for (const Case &c : cases) {
    ModelCase m;
    load(m.get());
    LauncherHostSettings before;
    memcpy(&before, &m->settings, sizeof before);  // a byte copy: the record has padding
    c.arm(m.get());
    ASSERT_TRUE(m->capture_active || m->hk_capture_active || m->camera_capture_active) << c.name;
    EXPECT_TRUE(key(m.get(), SDLK_ESCAPE)) << c.name;
    EXPECT_FALSE(m->capture_active || m->hk_capture_active || m->camera_capture_active) << c.name;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
    EXPECT_EQ(memcmp(&before, &m->settings, sizeof before), 0) << c.name;
    // Escape with key repeat set is still a cancel, never a binding.
    c.arm(m.get());
    EXPECT_TRUE(key(m.get(), SDLK_ESCAPE, 1)) << c.name;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
    EXPECT_EQ(memcmp(&before, &m->settings, sizeof before), 0) << c.name;
  }
}

TEST_F(Capture, FreshBackspaceClearsRepeatedBinds) {
  ModelCase m;
  launcher_model_begin_capture(m.get(), 2);
  EXPECT_TRUE(key(m.get(), SDLK_BACKSPACE, 1));
  EXPECT_EQ(m->settings.host_key_bindings[0][2], SDL_SCANCODE_BACKSPACE);
  EXPECT_FALSE(m->capture_active);
  launcher_model_begin_capture(m.get(), 2);
  EXPECT_TRUE(key(m.get(), SDLK_BACKSPACE, 0));
  EXPECT_EQ(m->settings.host_key_bindings[0][2], 0);
  EXPECT_FALSE(m->capture_active);
  // A pad capture's Backspace clears the pad binding.
  launcher_model_begin_pad_capture(m.get(), 3);
  key(m.get(), SDLK_BACKSPACE);
  EXPECT_EQ(m->settings.host_pad_bindings[0][3], 0);
  // An assist key capture clears the assist key.
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  key(m.get(), SDLK_BACKSPACE);
  EXPECT_EQ(m->settings.assist_keys[0], 0);
}

TEST_F(Capture, KeysStageScancodesAndPadCapturesIgnoreKeys) {
  ModelCase m;
  launcher_model_begin_capture(m.get(), 4);
  key(m.get(), SDLK_j);
  EXPECT_EQ(m->settings.host_key_bindings[0][4], SDL_SCANCODE_J);
  EXPECT_FALSE(m->capture_active);
  // A modifier key alone is a usable game key for a button.
  launcher_model_begin_capture(m.get(), 5);
  key(m.get(), SDLK_LSHIFT);
  EXPECT_EQ(m->settings.host_key_bindings[0][5], SDL_SCANCODE_LSHIFT);
  int before = m->settings.host_pad_bindings[0][1];
  launcher_model_begin_pad_capture(m.get(), 1);
  EXPECT_TRUE(key(m.get(), SDLK_q));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->settings.host_pad_bindings[0][1], before);
}

TEST_F(Capture, HotkeyWaitsForTheKeyAfterCtrl) {
  ModelCase m(nullptr, false);  // a host that keeps hotkeys in its config file
  load(m.get());
  launcher_model_begin_hk_capture(m.get(), 0);
  for (SDL_Keycode mod : {SDLK_LCTRL, SDLK_RCTRL, SDLK_LSHIFT, SDLK_RALT, SDLK_LGUI}) {
    EXPECT_TRUE(key(m.get(), mod, 0, KMOD_LCTRL));
    EXPECT_TRUE(m->hk_capture_active);
  }
  EXPECT_TRUE(key(m.get(), SDLK_k, 0, KMOD_LCTRL));
  EXPECT_FALSE(m->hk_capture_active);
  EXPECT_STREQ(m->hotkey_labels[0], "Ctrl+K");
  std::string config = binds_test::read_text(dir.file("config.ini"));
  EXPECT_NE(config.find("Ctrl+K"), std::string::npos) << config;
  // A fresh Backspace unbinds the hotkey.
  launcher_model_begin_hk_capture(m.get(), 0);
  key(m.get(), SDLK_BACKSPACE);
  EXPECT_STREQ(m->hotkey_labels[0], "(unbound)");
}

TEST_F(Capture, MouseButtonsAreStagedForTheHost) {
  ModelCase m;
  m->mouse_bindings_allowed = 1;
  launcher_model_begin_capture(m.get(), 0);
  EXPECT_TRUE(mouse(m.get(), 1, 0, false));  // a release binds nothing
  EXPECT_TRUE(mouse(m.get(), 1, SDL_TOUCH_MOUSEID));
  EXPECT_TRUE(mouse(m.get(), 6));
  EXPECT_TRUE(mouse(m.get(), 7));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->settings.host_key_bindings[0][0], 80);
  EXPECT_TRUE(mouse(m.get(), 3));
  EXPECT_EQ(m->settings.host_key_bindings[0][0], 515);
  EXPECT_FALSE(m->capture_active);
  // Without the description's consent a one-slot profile takes no mouse button.
  m->mouse_bindings_allowed = 0;
  launcher_model_begin_capture(m.get(), 1);
  mouse(m.get(), 2);
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->settings.host_key_bindings[0][1], 81);
}

TEST_F(Capture, AxisThresholdAndButtons) {
  int pad = pads.attach("Pad One");
  ASSERT_GE(pad, 0);
  ModelCase m;
  struct Case {
    int axis, value, bound;  // bound: staged code, 0 ignored
  } cases[] = {{0, 19999, 0}, {0, -19999, 0}, {0, 20000, 101}, {0, -20000, 100}, {3, 32767, 107}, {1, -32768, 102}};
  for (const Case &c : cases) {
    m->settings.host_pad_bindings[0][2] = 0;
    launcher_model_begin_pad_capture(m.get(), 2);
    pad_axis(m.get(), pad, c.axis, c.value);
    EXPECT_EQ(m->settings.host_pad_bindings[0][2], c.bound) << c.axis << " " << c.value;
    EXPECT_EQ(m->capture_active != 0, c.bound == 0) << c.value;
    launcher_model_cancel_capture(m.get());
    pad_axis(m.get(), pad, c.axis, 0);
  }
  launcher_model_begin_pad_capture(m.get(), 6);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_X, true);
  EXPECT_EQ(m->settings.host_pad_bindings[0][6], SDL_CONTROLLER_BUTTON_X + 1);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_X, false);
}

TEST_F(Capture, AssistChordAndSelectRule) {
  int pad = pads.attach("Pad One");
  ASSERT_GE(pad, 0);
  ModelCase m;
  m->assist_chord_slot = -1;
  // A held, then B pressed during the capture: the chord of buttons 0 and 1.
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_A, true);
  launcher_model_begin_assist_capture(m.get(), 2, 1);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(m->settings.assist_pads[2], 1003);
  EXPECT_FALSE(m->capture_active);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_A, false);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_B, false);
  // Select alone is refused for an action that does not take chords.
  launcher_model_begin_assist_capture(m.get(), 3, 1);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_BACK, true);
  EXPECT_TRUE(m->capture_active);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_BACK, false);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_EQ(m->settings.assist_pads[3], SDL_CONTROLLER_BUTTON_Y + 1);
  pad_button(m.get(), pad, SDL_CONTROLLER_BUTTON_Y, false);
  // An axis push binds its direction; 19999 does not.
  launcher_model_begin_assist_capture(m.get(), 4, 1);
  pad_axis(m.get(), pad, SDL_CONTROLLER_AXIS_RIGHTX, -19999);
  EXPECT_TRUE(m->capture_active);
  pad_axis(m.get(), pad, SDL_CONTROLLER_AXIS_RIGHTX, -20000);
  EXPECT_EQ(m->settings.assist_pads[4], 100 + 2 * SDL_CONTROLLER_AXIS_RIGHTX);
}

// PlayStation: slots 0..3 take only their own D-pad button, other slots none of the four;
// events from a controller other than the player's are ignored.
TEST_F(Capture, PlayStationDpadSlotsAndSelectedPad) {
  int a = pads.attach("Pad A"), b = pads.attach("Pad B");
  ASSERT_GE(b, 0);
  ModelCase m("PLAYSTATION");
  ASSERT_STREQ(m->system_profile->key, "psx");
  load(m.get());
  gamepad_source(m.get(), 0, a);
  launcher_model_begin_pad_capture(m.get(), 0);  // the Up slot
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_TRUE(m->capture_active);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  pad_button(m.get(), b, SDL_CONTROLLER_BUTTON_DPAD_UP, true);  // the other pad
  EXPECT_TRUE(m->capture_active);
  pad_button(m.get(), b, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  EXPECT_FALSE(m->capture_active);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  launcher_model_begin_pad_capture(m.get(), 5);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_TRUE(m->capture_active);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  // Sticks only for slots 16..23.
  pad_axis(m.get(), a, SDL_CONTROLLER_AXIS_LEFTX, 30000);
  EXPECT_TRUE(m->capture_active);
  pad_axis(m.get(), a, SDL_CONTROLLER_AXIS_LEFTX, 0);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_FALSE(m->capture_active);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_A, false);
}

TEST_F(Capture, UnselectedPadIgnoredWhereThePlayersPadCounts) {
  int a = pads.attach("Pad A"), b = pads.attach("Pad B");
  ASSERT_GE(b, 0);
  for (const char *name : {"NINTENDO 64", "GAME BOY ADVANCE"}) {
    ModelCase m(name);
    // No pad chosen: every pad is ignored on these consoles.
    m->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
    launcher_model_begin_pad_capture(m.get(), 1);
    pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_A, true);
    pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(m->capture_active) << name;
    gamepad_source(m.get(), 0, a);
    pad_button(m.get(), b, SDL_CONTROLLER_BUTTON_A, true);
    pad_button(m.get(), b, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(m->capture_active) << name;
    pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_B, true);
    pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_FALSE(m->capture_active) << name;
    EXPECT_EQ(m->settings.host_pad_bindings[0][1], SDL_CONTROLLER_BUTTON_B + 1) << name;
  }
  // The NES takes any pad while the player has none chosen.
  ModelCase nes;
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  launcher_model_begin_pad_capture(nes.get(), 1);
  pad_button(nes.get(), b, SDL_CONTROLLER_BUTTON_X, true);
  pad_button(nes.get(), b, SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_EQ(nes->settings.host_pad_bindings[0][1], SDL_CONTROLLER_BUTTON_X + 1);
}

// Map-all: after a step the still-held button is not bound again; the wait ends when the
// pad is at rest, also when the pad is unplugged.
TEST_F(Capture, MapAllWaitsForRelease) {
  int a = pads.attach("Pad A");
  ASSERT_GE(a, 0);
  ModelCase m("PLAYSTATION");
  load(m.get());
  gamepad_source(m.get(), 0, a);
  launcher_model_begin_map_all(m.get());
  ASSERT_TRUE(m->capture_map_all);
  EXPECT_FALSE(m->capture_wait_release);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_UP, true);  // step 0: Up
  EXPECT_EQ(m->map_all_step, 1);
  EXPECT_TRUE(m->capture_wait_release);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);  // Up still held
  EXPECT_EQ(m->map_all_step, 1);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  EXPECT_TRUE(m->capture_wait_release);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  EXPECT_FALSE(m->capture_wait_release);
  pad_button(m.get(), a, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_EQ(m->map_all_step, 2);
  EXPECT_TRUE(m->capture_wait_release);
  // The pad goes away while held: the frame check counts it at rest.
  pads.detach(a);
  pads.poll();
  capture_release_wait_tick(m.get());
  EXPECT_FALSE(m->capture_wait_release);
  // Key repeats are ignored by a map-all key capture.
  ModelCase k("PLAYSTATION");
  load(k.get());
  launcher_model_begin_map_all(k.get());
  ASSERT_FALSE(k->capture_pad);
  key(k.get(), SDLK_w, 1);
  EXPECT_EQ(k->map_all_step, 0);
  key(k.get(), SDLK_w, 0);
  EXPECT_EQ(k->map_all_step, 1);
}

TEST_F(Capture, SelectedPadInstance) {
  int a = pads.attach("Pad A"), b = pads.attach("Pad B");
  ASSERT_GE(b, 0);
  ModelCase m;
  m->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  EXPECT_EQ(selected_capture_pad_instance(m.get()), 0);
  gamepad_source(m.get(), 0, b);
  EXPECT_EQ(selected_capture_pad_instance(m.get()), pads.instance(b) + 1);
  // Only the remembered GUID: the first connected pad with it.
  m->source_pad_instance[0] = 0;
  m->settings.source_pad_slot[0] = 0;
  int first = -1;
  for (int i = 0; i < g_pad_count && first < 0; i++)
    if (strcmp(g_pads[i].guid, m->settings.source_pad_guid[0]) == 0) first = (int)g_pads[i].instance_id;
  ASSERT_GE(first, 0);
  EXPECT_EQ(selected_capture_pad_instance(m.get()), first + 1);
  (void)a;
  strcpy(m->settings.source_pad_guid[0], "00000000000000000000000000000000");
  EXPECT_EQ(selected_capture_pad_instance(m.get()), 0);
  EXPECT_EQ(selected_capture_pad_instance(nullptr), 0);
}

}  // namespace

namespace {

// Pad events from a controller that is not (or no longer) connected.
TEST_F(Capture, EventsFromUnknownControllers) {
  int a = pads.attach("Pad A");
  ASSERT_GE(a, 0);
  ModelCase psx("PLAYSTATION");
  load(psx.get());
  gamepad_source(psx.get(), 0, a);
  launcher_model_begin_pad_capture(psx.get(), 4);
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = 9999;
  e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
  EXPECT_TRUE(send(psx.get(), e));
  EXPECT_TRUE(psx->capture_active);  // not the player's controller
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = 9999;
  e.caxis.axis = 200;  // no such axis
  e.caxis.value = 32767;
  EXPECT_TRUE(send(psx.get(), e));
  EXPECT_TRUE(psx->capture_active);
  // On the NES any controller counts while the player has none; an axis SDL does not have
  // still binds nothing.
  ModelCase nes;
  launcher_model_begin_pad_capture(nes.get(), 2);
  e.caxis.which = 4242;
  EXPECT_TRUE(send(nes.get(), e));
  EXPECT_TRUE(nes->capture_active);
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = 4242;
  e.cbutton.button = 40;  // outside the 32 buttons a code can name
  EXPECT_TRUE(send(nes.get(), e));
  EXPECT_TRUE(nes->capture_active);
  e.cbutton.button = SDL_CONTROLLER_BUTTON_START;
  send(nes.get(), e);
  EXPECT_EQ(nes->settings.host_pad_bindings[0][2], SDL_CONTROLLER_BUTTON_START + 1);
}

// Source lists of other consoles: two identical controllers are "Name" and "Name (2)".
TEST_F(Capture, IdenticalControllersAreNumbered) {
  ASSERT_GE(pads.attach("Twin Pad"), 0);
  ASSERT_GE(pads.attach("Twin Pad"), 0);
  ASSERT_GE(pads.attach("Gamepad"), 0);
  ASSERT_EQ(g_pad_count, 3);
  ModelCase gba("GAME BOY ADVANCE");
  ControllerSourceEntry entries[32];
  ASSERT_EQ(controller_source_entries(gba.get(), 0, entries), 3);
  EXPECT_STREQ(entries[0].label, "Twin Pad");
  EXPECT_STREQ(entries[1].label, "Twin Pad (2)");
  EXPECT_STREQ(entries[2].label, "Controller");
  EXPECT_TRUE(entries[1].connected);
  // PlayStation: the player's remembered pad first, listed once.
  ModelCase psx("PLAYSTATION");
  launcher_model_set_source(psx.get(), 0, LAUNCHER_SRC_GAMEPAD, (int)g_pads[1].instance_id, "Twin Pad", g_pads[1].guid);
  int n = controller_source_entries(psx.get(), 0, entries);
  EXPECT_EQ(n, 2);  // the twins share a GUID
  EXPECT_TRUE(entries[0].connected);
  strcpy(psx->settings.source_pad_guid[0], "0123456789abcdef0123456789abcdef");
  n = controller_source_entries(psx.get(), 0, entries);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(entries[0].connected);
  EXPECT_EQ(entries[0].instance, -1);
  EXPECT_EQ(controller_source_entries(nullptr, 0, entries), 0);
}

}  // namespace
