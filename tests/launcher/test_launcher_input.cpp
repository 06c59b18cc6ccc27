// Player input sources, pad modes, mouse options and the binding capture state.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "launcher/launcher_input_names.h"
#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Snapshot of three captures the model tracks separately: button or assist (active to map_all),
// hotkey (hk, hk_index) and camera. The rows of the table below fill it by position, so a change
// in the order of members changes the meaning of each row.
struct Flags {
  int active, slot, column, pad, mouse, assist, map_all, hk, hk_index, camera, camera_action;
};

// The values must follow the member order of Flags. They are plain numbers, so two swapped entries
// would still compile and only show up as wrong test results.
Flags flags_of(const LauncherModel &m) {
  return {m.capture_active,   m.capture_slot,          m.capture_column,       m.capture_pad,
          m.capture_mouse,    m.capture_assist,        m.capture_map_all,      m.hk_capture_active,
          m.hk_capture_index, m.camera_capture_active, m.camera_capture_action};
}

// Both sides are compared as text, so a failing case prints each field under its name and Flags
// needs no comparison operator.
std::string describe(const Flags &f) {
  char buf[160];
  snprintf(buf, sizeof buf, "active %d slot %d column %d pad %d mouse %d assist %d map_all %d hk %d/%d camera %d/%d",
           f.active, f.slot, f.column, f.pad, f.mouse, f.assist, f.map_all, f.hk, f.hk_index, f.camera,
           f.camera_action);
  return buf;
}

using Op = std::function<void(LauncherModel *)>;

// The ops run in order on a fresh model, and want is the state after the last one, not after each
// step.
struct CaptureCase {
  const char *name;
  std::vector<Op> ops;
  Flags want;
};

// Ending a capture clears its active flag but leaves the row it pointed at. With key(5) then
// hk(2), active falls to 0 while slot stays 5 and mouse stays 1. Slot, hk_index and camera_action
// therefore only mean something while their own flag is set.
TEST(LauncherCapture, BeginAndCancelSequences) {
  // These helpers return an operation to run later. The numbers are captured by value because the
  // helper's parameters are gone by the time the operation runs.
  auto key = [](int b) { return Op([b](LauncherModel *m) { launcher_model_begin_capture(m, b); }); };
  auto slot = [](int b, int s) { return Op([b, s](LauncherModel *m) { launcher_model_begin_capture_slot(m, b, s); }); };
  auto pad = [](int b) { return Op([b](LauncherModel *m) { launcher_model_begin_pad_capture(m, b); }); };
  auto assist = [](int a, int p) {
    return Op([a, p](LauncherModel *m) { launcher_model_begin_assist_capture(m, a, p); });
  };
  auto hk = [](int h) { return Op([h](LauncherModel *m) { launcher_model_begin_hk_capture(m, h); }); };
  auto cam = [](int a) { return Op([a](LauncherModel *m) { launcher_model_begin_camera_capture(m, a); }); };
  Op cancel = launcher_model_cancel_capture;
  Op cancel_hk = launcher_model_cancel_hk_capture;
  Op cancel_cam = launcher_model_cancel_camera_capture;
  // NES profile (8 buttons); assist rows 0..9, row 2 fixed.
  const CaptureCase cases[] = {
      {"idle", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"key", {key(3)}, {1, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"key out of range", {key(8)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"key negative", {key(-1)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"alternate slot", {slot(2, 1)}, {1, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"slot 5 is the primary", {slot(2, 5)}, {1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"pad", {pad(7)}, {1, 7, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"pad out of range while idle", {pad(30)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"pad out of range turns a key capture to pad", {key(1), pad(30)}, {1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"key then cancel", {key(1), cancel}, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"assist key", {assist(4, 0)}, {1, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"assist key of a fixed row refused", {assist(2, 0)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"assist pad of a fixed row", {assist(2, 1)}, {1, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"assist past the count", {assist(10, 1)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"assist then button ends the assist", {assist(4, 1), key(0)}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"hotkey", {hk(20)}, {0, 0, 0, 0, 0, 0, 0, 1, 20, 0, 0}},
      {"hotkey out of range", {hk(21)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"hotkey ends a button capture", {key(5), hk(2)}, {0, 5, 0, 0, 1, 0, 0, 1, 2, 0, 0}},
      {"button ends a hotkey capture", {hk(2), key(5)}, {1, 5, 0, 0, 1, 0, 0, 0, 2, 0, 0}},
      {"camera", {cam(11)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 11}},
      {"camera out of range", {cam(12)}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"camera ends pad capture and hotkey", {pad(1), hk(3), cam(4)}, {0, 1, 0, 0, 1, 0, 0, 0, 3, 1, 4}},
      {"hotkey ends the camera", {cam(4), hk(3)}, {0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 4}},
      {"assist keeps the camera and hotkey", {cam(4), hk(3), assist(0, 0)}, {1, 0, 0, 0, 1, 1, 0, 1, 3, 0, 4}},
      {"button ends the camera", {cam(6), key(0)}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 6}},
      {"cancel leaves hotkey and camera", {cam(1), hk(9), cancel}, {0, 0, 0, 0, 0, 0, 0, 1, 9, 0, 1}},
      {"cancel hotkey only", {key(2), hk(9), cancel_hk}, {0, 2, 0, 0, 1, 0, 0, 0, 9, 0, 0}},
      {"cancel camera only", {cam(2), cancel_cam}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {"map-all is not offered on the NES", {launcher_model_begin_map_all}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const CaptureCase &c : cases) {
    SCOPED_TRACE(c.name);
    NesGame nes;
    // Bit n of the mask fixes the key of assist row n, so this fixes row 2. Its pad binding can
    // still be captured, as the "assist pad of a fixed row" case shows.
    nes.info.assist_fixed_mask = 1u << 2;
    // A new model for each case keeps leftover slots and indexes from reaching the next one. nes
    // is declared first and so is destroyed after the model.
    auto m = init_model(nullptr, &nes.info);
    for (const Op &op : c.ops) op(m.get());
    EXPECT_EQ(describe(flags_of(*m)), describe(c.want));
  }
}

TEST(LauncherCapture, AllAssistKeysFixed) {
  NesGame nes;
  // This switch fixes the keys without a bit in the mask: row 0 refuses a key capture although no
  // mask is set here. The pad column (last argument 1) stays open.
  nes.info.assist_fixed_offered = 1;
  auto m = init_model(nullptr, &nes.info);
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  EXPECT_EQ(m->capture_active, 0);
  launcher_model_begin_assist_capture(m.get(), 0, 1);
  EXPECT_EQ(m->capture_active, 1);
  launcher_model_set_captured_pad(m.get(), 0);  // a fixed row given 0 stores -1
  EXPECT_EQ(m->settings.assist_pads[0], -1);
}

TEST(LauncherCapture, MapAllWalksTwentyFourButtonsInOrder) {
  // Button index for each step. The list jumps about, for instance from 3 to 16 after step 3, but
  // holds each of 0 to 23 once, so a full run binds each button a single time.
  const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  for (int pad_player = 0; pad_player <= 1; pad_player++) {
    SCOPED_TRACE(pad_player ? "pad player" : "keyboard player");
    auto m = init_model(nullptr, nullptr);
    // The profile is swapped in directly, without host info, because the system row is what
    // decides whether map-all may start.
    m->system_profile = &kSystemProfilePsx;
    // The source of this player decides whether the run captures keys or pad input, so the source
    // set below must belong to the same player.
    m->config_player = 1;
    if (pad_player)
      launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_GAMEPAD, 0, "Pad", "0300abcd");
    else
      launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
    launcher_model_begin_map_all(m.get());
    std::vector<int> buttons;
    for (int step = 0; step < 24; step++) {
      // These two checks stop the test at once if the run ends early, as the steps after that
      // would only compare leftover values.
      ASSERT_EQ(m->capture_map_all, 1);
      ASSERT_EQ(m->capture_active, 1);
      EXPECT_EQ(m->capture_pad, pad_player);
      EXPECT_EQ(m->map_all_step, step);
      // From the second step on a pad run waits for release. The button pressed for the previous
      // step may still be held, and would otherwise be taken for the next one too. A keyboard run
      // does not wait.
      EXPECT_EQ(m->capture_wait_release, step > 0 && pad_player ? 1 : 0);
      EXPECT_EQ(launcher_model_map_all_button(step), order[step]);
      buttons.push_back(m->capture_slot);
      if (pad_player) m->capture_wait_release = 0;  // the capture code clears it at rest
      launcher_model_map_all_advance(m.get());
    }
    // capture_slot is what a stored binding goes to, so this checks the real walk, apart from the
    // lookup by step number checked inside the loop.
    EXPECT_EQ(buttons, std::vector<int>(order, order + 24));
    // The advance after step 23 ends the run and resets the step to 0, so a later run starts at
    // the first button.
    EXPECT_EQ(m->capture_map_all, 0);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->capture_pad, 0);
    EXPECT_EQ(m->map_all_step, 0);
    launcher_model_map_all_advance(m.get());  // no run: nothing
    EXPECT_EQ(m->capture_active, 0);
  }
  // Steps run from 0 to 23, so 24 is the first one past the end and gives -1, which can't be
  // mistaken for button 0.
  EXPECT_EQ(launcher_model_map_all_button(24), -1);
  // PlayStation 2: its row does not enable map-all.
  auto m = init_model(nullptr, nullptr);
  m->system_profile = &kSystemProfilePs2;
  launcher_model_begin_map_all(m.get());
  EXPECT_EQ(m->capture_map_all, 0);
}

TEST(LauncherCapture, StoringIntoTheModelsOwnBindings) {
  NesGame nes;
  // Fixes the key of assist row 1. The pad capture and the reset further down both use that row.
  nes.info.assist_fixed_mask = 1u << 1;
  LauncherHostSettings s = nes_settings();
  auto m = init_model(&s, &nes.info);
  // Captured button bindings go to this player's row, which is why the checks read index 1 of the
  // binding arrays.
  m->config_player = 1;
  launcher_model_begin_capture(m.get(), 4);
  launcher_model_set_captured_pad(m.get(), 9);  // a key capture takes no pad input
  launcher_model_set_captured_key(m.get(), 44);
  EXPECT_EQ(m->settings.host_key_bindings[1][4], 44);
  EXPECT_EQ(m->settings.host_pad_bindings[1][4], 0);
  launcher_model_begin_pad_capture(m.get(), 7);
  // Codes from 1000 up carry a set of buttons as bits: 1003 is 1000 + 1 + 2, so buttons 0 and 1
  // together. The code is stored as it is.
  launcher_model_set_captured_pad(m.get(), 1003);
  EXPECT_EQ(m->settings.host_pad_bindings[1][7], 1003);
  // Row 1 has a fixed key, yet a pad capture for it starts and stores.
  launcher_model_begin_assist_capture(m.get(), 1, 1);
  launcher_model_set_captured_pad(m.get(), 5);
  EXPECT_EQ(m->settings.assist_pads[1], 5);
  launcher_model_begin_assist_capture(m.get(), 3, 0);
  launcher_model_set_captured_key(m.get(), 58);
  EXPECT_EQ(m->settings.assist_keys[3], 58);
  // Makes sure no capture is open, whether or not storing the key ended it, so that the next key
  // has nowhere to go.
  launcher_model_cancel_capture(m.get());
  launcher_model_set_captured_key(m.get(), 1);  // nothing is captured
  EXPECT_EQ(m->settings.assist_keys[3], 58);
  // Resets from the defaults copy.
  launcher_model_reset_player_bindings(m.get(), 1);
  EXPECT_EQ(m->settings.host_key_bindings[1][4], nes.defaults.host_key_bindings[1][4]);
  EXPECT_EQ(m->settings.host_pad_bindings[1][7], nes.defaults.host_pad_bindings[1][7]);
  // Both rows get the same odd value, so after the reset 77 can only mean that a row was left
  // alone.
  m->settings.assist_keys[1] = 77;
  m->settings.assist_keys[3] = 77;
  launcher_model_reset_assist_bindings(m.get());
  EXPECT_EQ(m->settings.assist_keys[1], 77);  // fixed row keeps its key
  EXPECT_EQ(m->settings.assist_keys[3], kNesAssistKeys[3]);
  EXPECT_EQ(m->settings.assist_pads[1], kNesAssistPads[1]);
}

TEST(LauncherCapture, ChordCodes) {
  NesGame nes;
  nes.info.assist_chord_slot = 2;  // 1-based: action 1
  auto m = init_model(nullptr, &nes.info);
  // The chord action gets 1000 plus the button's bit: button 3 gives 1000 + 8 = 1008. Other
  // actions get the button number plus one, 3 giving 4, because 0 means no binding.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 1008);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 4);
  // Button 30 is the last one a chord can hold. Bit 31 does not fit a positive 32-bit int, so
  // button 31 gives 0 there, while a plain binding still takes it as 32.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 30), 1000 + (1 << 30));
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 31), 0);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 31), 32);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 32), 0);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, -1), 0);
}

TEST(LauncherSources, SnesControllerServesOnePlayer) {
  auto m = init_model(nullptr, nullptr);  // SNES row
  // Four players, so that seats 0 to 2 used below are all in play.
  m->players = 4;
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_GAMEPAD, 5, "Pad", "g1");
  launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_GAMEPAD, 6, "Pad 2", "g2");
  // Controller 5 already belongs to player 1 (index 0). Giving it to index 2 takes it away there
  // and sets that seat to None with slot 0. Index 1, with controller 6, is not touched.
  launcher_model_set_source(m.get(), 2, LAUNCHER_SRC_GAMEPAD, 5, "Pad", "g1");
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_NONE);
  EXPECT_EQ(m->settings.source_pad_slot[0], 0);
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_GAMEPAD);
  EXPECT_EQ(m->settings.source_kind[2], LAUNCHER_SRC_GAMEPAD);
  // The slot is saved as the controller number plus one, here 5 + 1, which keeps 0 free for "no
  // controller".
  EXPECT_EQ(m->settings.source_pad_slot[2], 6);
  // On the NES row the same controller may serve two players.
  m->system_profile = &kSystemProfileNes;
  launcher_model_set_source(m.get(), 3, LAUNCHER_SRC_GAMEPAD, 5, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[2], LAUNCHER_SRC_GAMEPAD);
  // A null name falls back to "Gamepad" and a null GUID to an empty text, so both fields can be
  // read as strings.
  EXPECT_STREQ(m->source_pad_name[3], "Gamepad");
  EXPECT_STREQ(m->settings.source_pad_guid[3], "");
}

TEST(LauncherSources, SourceFieldsAreCutToTheirFields) {
  auto m = init_model(nullptr, nullptr);
  std::string name(100, 'n');
  std::string guid(60, 'f');
  // Player 9 is past the last seat and is brought down to index 7. The name is cut to 63
  // characters and the GUID to 39, each still terminated.
  launcher_model_set_source(m.get(), 9, LAUNCHER_SRC_GAMEPAD, 2, name.c_str(), guid.c_str());
  EXPECT_EQ(strlen(m->source_pad_name[7]), 63u);
  EXPECT_EQ(strlen(m->settings.source_pad_guid[7]), 39u);
  // Leaving the gamepad also clears its name and slot, so nothing of the old controller stays with
  // a keyboard player.
  launcher_model_set_source(m.get(), 7, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  EXPECT_STREQ(m->source_pad_name[7], "");
  EXPECT_EQ(m->settings.source_pad_slot[7], 0);
  // A kind outside the known ones is stored as None, not kept as a number that later lookups would
  // have to handle.
  launcher_model_set_source(m.get(), 7, 9, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[7], LAUNCHER_SRC_NONE);
  launcher_model_set_source(m.get(), 7, LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[7], LAUNCHER_SRC_NONE);  // not offered here
}

TEST(LauncherSources, PlayStationMousePairing) {
  NesGame nes;
  nes.info.system_name = "PLAYSTATION";
  // The game has one player, but a mouse with a pad takes two ports. That is why the visible
  // player count checked below becomes 2.
  nes.info.players = 1;
  nes.info.ps1_mouse_offered = 1;
  auto m = init_model(nullptr, &nes.info);
  ASSERT_TRUE(launcher_model_mouse_pair_available(m.get()));
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_GAMEPAD, 4, "DualShock", "ds-guid");
  launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_NONE, 0, nullptr, nullptr);
  // Choosing the mouse for player 1 moves the pad held there to the empty second seat, together
  // with its name and its slot (4 + 1 = 5).
  launcher_model_set_primary_source(m.get(), LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_PS1_MOUSE);
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_GAMEPAD);
  EXPECT_STREQ(m->source_pad_name[1], "DualShock");
  EXPECT_EQ(m->settings.source_pad_slot[1], 5);
  // The port counts from 1 and the pad seat from 0. With the mouse on port 1 (index 0), the pad
  // sits at index 1.
  EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 1);
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 1);
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  // Changing the port swaps the two seats: the mouse goes to index 1 and the pad comes back to
  // index 0.
  launcher_model_set_mouse_pair_port(m.get(), 2);
  EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 2);
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 0);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_GAMEPAD);
  launcher_model_set_mouse_pair_port(m.get(), 3);  // not a port: nothing
  EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 2);
  // Player 2 holds the mouse: choosing the mouse again changes nothing; another choice
  // clears player 2 first.
  launcher_model_set_primary_source(m.get(), LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_PS1_MOUSE);
  launcher_model_set_primary_source(m.get(), LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_KEYBOARD);
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_NONE);
  // The same controller on both seats: player 2 lets it go.
  launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_GAMEPAD, 4, "DualShock", "ds-guid");
  launcher_model_set_primary_source(m.get(), LAUNCHER_SRC_GAMEPAD, 4, "DualShock", "ds-guid");
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_NONE);
  // Outside the PlayStation the mouse is never a choice.
  NesGame plain;
  auto nesm = init_model(nullptr, &plain.info);
  launcher_model_set_primary_source(nesm.get(), LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
  EXPECT_EQ(nesm->settings.source_kind[0], LAUNCHER_SRC_NONE);
  // With no pairing the port is 0 and the seat is -1. Each is a value its own counting can't
  // produce, since 0 is a real seat.
  EXPECT_EQ(launcher_model_mouse_pair_port(nesm.get()), 0);
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(nesm.get()), -1);
}

// want holds the kind after each step, so its length also sets how many steps are taken from
// start.
struct CycleCase {
  const char *name;
  int mouse, guncon;
  int start;
  std::vector<int> want;
};

// A step goes to the next kind on offer and wraps to 0. With both pointers 2 goes to 3, 4 and 0;
// with the GunCon alone 3 is passed over, so 2 goes straight to 4. A negative start lands on 0.
TEST(LauncherSources, CyclePlayerSource) {
  const CycleCase cases[] = {
      {"NES from Gamepad", 0, 0, 2, {0, 1, 2, 0}},
      {"PlayStation with both pointers", 1, 1, 2, {3, 4, 0}},
      {"PlayStation with the GunCon only", 0, 1, 2, {4, 0}},
      {"negative kind", 0, 0, -3, {0}},
  };
  for (const CycleCase &c : cases) {
    SCOPED_TRACE(c.name);
    NesGame nes;
    if (c.mouse || c.guncon) nes.info.system_name = "PLAYSTATION";
    nes.info.ps1_mouse_offered = c.mouse;
    nes.info.guncon_offered = c.guncon;
    auto m = init_model(nullptr, &nes.info);
    // Written straight into the settings, because a negative kind would not get through the normal
    // setter.
    m->settings.source_kind[1] = c.start;
    std::vector<int> got;
    for (size_t i = 0; i < c.want.size(); i++) {
      launcher_model_cycle_player_src(m.get(), 1);
      got.push_back(m->settings.source_kind[1]);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(LauncherSources, PadModes) {
  NesGame nes;
  nes.info.pad_modes_offered = 1;
  nes.info.analog_offered = 1;
  auto m = init_model(nullptr, &nes.info);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.pad_mode[0], 2);       // the mode follows the source
  launcher_model_set_pad_mode(m.get(), 0, 1);  // a keyboard player cannot take Analog
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_GAMEPAD, 1, nullptr, nullptr);
  EXPECT_EQ(m->settings.pad_mode[0], 1);
  // Without a table of modes an unknown mode is not ignored but stored as 2: the mode was 1 just
  // before.
  launcher_model_set_pad_mode(m.get(), 0, 7);
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  launcher_model_set_pad_mode(m.get(), 0, 3);  // NeGcon needs the PlayStation and its offer
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 8);
  // PlayStation with NeGcon and its table of one mode.
  nes.info.system_name = "PLAYSTATION";
  nes.info.negcon_offered = 1;
  // The offers changed, so the model is built again from the same host info; the old one is
  // released by the assignment.
  m = init_model(nullptr, &nes.info);
  EXPECT_EQ(m->settings.pad_mode[0], 1);  // init: an unlisted mode becomes the table's first
  launcher_model_set_pad_mode(m.get(), 0, 3);
  EXPECT_EQ(m->settings.pad_mode[0], 3);
  // With a table an unlisted mode is refused and the current one stays, unlike the fallback to 2
  // seen above.
  launcher_model_set_pad_mode(m.get(), 0, 2);  // not in the table
  EXPECT_EQ(m->settings.pad_mode[0], 3);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.pad_mode[0], 3);  // NeGcon stays
  // Genesis: the 3-button pad binds 8 buttons.
  m->system_profile = &kSystemProfileGenesis;
  m->settings.pad_mode[2] = 0;
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 2), 8);
  m->settings.pad_mode[2] = 1;
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 2), 12);
  // With no profile the count falls back to 12, so callers need no check of their own before
  // asking.
  m->system_profile = nullptr;
  EXPECT_EQ(launcher_model_active_button_count(m.get(), 2), 12);
  // Without the host's offer nothing changes.
  NesGame plain;
  m = init_model(nullptr, &plain.info);
  launcher_model_set_pad_mode(m.get(), 0, 2);
  EXPECT_EQ(m->settings.pad_mode[0], 0);
}

TEST(LauncherSources, DeadzoneMouseGyroAndSkip) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  NesGame nes;
  nes.info.gyro_offered = 1;
  nes.info.mouse_options_offered = 1;
  auto m = init_model(nullptr, &nes.info);
  m->settings.deadzone[3] = 95;
  // 95 + 15 would be 110; the result stops at 100.
  launcher_model_deadzone_delta(m.get(), 3, 15);
  EXPECT_EQ(m->settings.deadzone[3], 100);
  // Both arguments are brought into range: player 12 becomes index 7 and -4 becomes 0.
  launcher_model_set_deadzone(m.get(), 12, -4);
  EXPECT_EQ(m->settings.deadzone[7], 0);
  // Pairs of input and stored value. NaN compares false with every number, so a plain check
  // against both limits would let it through; here it must end at the lower limit, 0.01.
  const float sens[3][2] = {{0.7f, 0.5f}, {0.001f, 0.01f}, {nan, 0.01f}};
  for (const auto &c : sens) {
    launcher_model_set_mouse_sensitivity(m.get(), c[0]);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c[1]) << c[0];
  }
  // For the gyro NaN also ends at the lower limit, 0.25, and 9 is held at 4.
  launcher_model_set_gyro_sensitivity(m.get(), nan);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
  launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
  launcher_model_set_mouse_bind(m.get(), 1, -5);
  EXPECT_EQ(m->settings.mouse_binds[1], -1);
  launcher_model_set_mouse_bind(m.get(), 3, 2);  // no fourth mouse button
  // The mouse works together with the keyboard, so turning it on also moves player 1 to the
  // keyboard source, and the label names both.
  launcher_model_set_mouse_source(m.get(), 1);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_KEYBOARD);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
  m->settings.source_kind[1] = LAUNCHER_SRC_KEYBOARD;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Keyboard");  // the mouse pairs with player 1 only
  launcher_model_toggle_mouse_invert_y(m.get());
  // Turning the skip on takes two steps: the request only raises the prompt, and the setting
  // changes on confirm. Turning it off again, as below, happens at once and without a prompt.
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->skip_prompt, 1);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 1);
  EXPECT_EQ(m->skip_prompt, 0);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_EQ(m->skip_prompt, 0);
}

TEST(LauncherLabels, NamesAndMessages) {
  auto m = init_model(nullptr, nullptr);
  m->settings.source_kind[2] = LAUNCHER_SRC_GAMEPAD;
  // "Gamepad" is the stand-by name for a controller without one. The label then shows the GUID,
  // which tells more, and keeps "Gamepad" only when the GUID is empty too.
  strcpy(m->source_pad_name[2], "Gamepad");
  strcpy(m->settings.source_pad_guid[2], "03000000de28");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "03000000de28");
  m->settings.source_pad_guid[2][0] = '\0';
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Gamepad");
  // The GunCon is not offered on this system, so the label reads None even though the kind is
  // stored. A negative kind gives the same text.
  m->settings.source_kind[2] = LAUNCHER_SRC_GUNCON;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");
  m->settings.source_kind[2] = -1;
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");
  // 11, 20 and 7 are the last valid indexes of their lists. Outside them the text is "?" and not
  // null, so it can be shown without a check.
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(20), "Screenshot");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  EXPECT_STREQ(launcher_view_name(7), "Lobby");
  EXPECT_STREQ(launcher_view_name(8), "?");
  // Null here means there is no message to show, for no code, an empty code and this one. Callers
  // must test the pointer before using it as text.
  EXPECT_EQ(launcher_model_relay_error_text(nullptr, 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("mods_unsupported", 0), nullptr);
  // The second argument changes the wording for the same code. Both calls must return a text, as a
  // null can't be turned into a std::string.
  EXPECT_NE(std::string(launcher_model_relay_error_text("relay_unavailable", 1)),
            launcher_model_relay_error_text("relay_unavailable", 0));
  EXPECT_STREQ(launcher_model_relay_error_text("host_relay_spectators", 0),
               "A match carried by the host can't include spectators. Remove them and press Play again.");
}

}  // namespace

// A key and a pad binding in one text, in the words the binding pages use (the in-game menu's
// shortcut rows show the same).
TEST(LauncherInputNames, KeyAndPadInOneText) {
  // Plain pad codes are the button number plus one, so 11 is button 10. From 1000 up the bits name
  // the buttons: 16 + 128 gives select and l3. The bare 1000 has no bit set and counts as unbound.
  // The " / " appears only when both sides have a name.
  const struct {
    int key, pad;
    const char *text;
  } cases[] = {
      {41, 11, "Escape / r1"},  // SDL_SCANCODE_ESCAPE, right shoulder
      {64, 1000 + (1 << 4) + (1 << 7), "F7 / select + l3"},
      {69, 0, "F12"},
      {0, 6, "guide"},
      {43, 103, "Tab / lefty+"},
      {0, 0, ""},
      {-3, 1000, ""},  // nothing bound on either side
      {514, 0, "Mouse2"},
  };
  for (const auto &c : cases) {
    char out[96];
    settings_binding_label(c.key, c.pad, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.key << " " << c.pad;
  }
  // Room for five characters and the terminator, so "Escape / r1" is cut to "Escap" and still ends
  // properly.
  char tiny[6];
  settings_binding_label(41, 11, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Escap");
}
