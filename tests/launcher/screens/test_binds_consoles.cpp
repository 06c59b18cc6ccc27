// The bindings bridge on the other consoles: rows from their stores, binding and reset, the
// keyboard-profile operations, and the PlayStation, N64 and SNES controller operations with
// SDL's virtual controllers.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "platform/pl_digest.h"
#include "screens/screens_fixture.h"

using screens_test::ModelCase;
using screens_test::VirtualPads;

namespace {

// Runs the bindings bridge against real files: a ModelCase is built under a console's name, load
// reads that console's store from a scratch folder, and the tests compare the model's labels with
// what was written to disk. The launcher_binds calls mostly number players from 1, while the label
// arrays, the settings and launcher_model_set_source count from 0, so player 1 is row 0.
// Controllers come from VirtualPads, whose poll refreshes the shared g_pads and g_pad_count that
// the sync and launch calls take. Keyboard profiles are redirected into the scratch folder through
// an environment variable for the length of each test.
class Consoles : public ::testing::Test {
 protected:
  VirtualPads pads;
  binds_test::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this initialiser calls
  // dir.file.
  std::string config = dir.file("config.ini");
  // A failed assertion here keeps the test body from running. The final 1 of setenv overwrites a
  // value already present in the environment, so a developer's own profiles folder is not used.
  void SetUp() override {
    ASSERT_TRUE(pads.ok) << SDL_GetError();
    setenv("VOREL_UI_KEYBOARD_PROFILES_DIR", dir.file("profiles").c_str(), 1);
    vui_psx_binds_forget();
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that follow.
  void TearDown() override { unsetenv("VOREL_UI_KEYBOARD_PROFILES_DIR"); }
  // config is the same path for every console; only the bindings file changes, for example
  // input.cfg for the N64 and settings.ini for the Genesis.
  void load(LauncherModel *m, const char *bindings) {
    launcher_binds_load(m, config.c_str(), dir.file(bindings).c_str());
  }
  // p counts from 0. The instance id is a plain 0 because these cases need only a GUID, with no
  // controller attached.
  static void gamepad(LauncherModel *m, int p, const char *guid, const char *name = "Pad") {
    launcher_model_set_source(m, p, LAUNCHER_SRC_GAMEPAD, 0, name, guid);
  }
};

// Follows button 6 through load, a second key, a controller binding and a reset, checking labels
// and file text along the way.
TEST_F(Consoles, PlayStationRowsAndBinding) {
  ModelCase m("PLAYSTATION", false);
  load(m.get(), "keybinds.ini");
  EXPECT_TRUE(binds_test::exists(dir.file("keybinds.ini")));
  // Only keybinds.ini was named in load; the controller side goes to input.ini in the same folder.
  EXPECT_TRUE(binds_test::exists(dir.file("input.ini")));
  EXPECT_STREQ(m->key_labels[0][6], "X");
  EXPECT_STREQ(m->alt_key_labels[0][6], "(unbound)");
  EXPECT_STREQ(m->pad_labels[0][6], "a");
  EXPECT_STREQ(m->key_labels[5][6], "(unbound)");  // the store keeps five players
  // Slot 1 is the alternative key, so the result shows in alt_key_labels and the main key is left
  // alone.
  launcher_binds_set_button_slot(m.get(), 1, 6, 1, SDL_SCANCODE_SPACE);
  EXPECT_STREQ(m->alt_key_labels[0][6], "Space");
  // A snapshot of the whole file shows that the refused call below wrote nothing at all, not
  // merely that the label stayed.
  std::string before = binds_test::read_text(dir.file("input.ini"));
  launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0);  // no GUID
  EXPECT_EQ(binds_test::read_text(dir.file("input.ini")), before);
  // The GUID is what a controller binding is filed under, so the same call that did nothing before
  // now succeeds.
  gamepad(m.get(), 0, "0300aaaa");
  launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0);
  EXPECT_STREQ(m->pad_labels[0][6], "x");
  // The name beside the GUID is the one given to the player's source, here the helper's default
  // "Pad".
  EXPECT_NE(binds_test::read_text(dir.file("input.ini")).find("[gamepads]\n0300aaaa = Pad\n"), std::string::npos);
  launcher_binds_reset_player(m.get(), 1);  // with a GUID: the controller's profile
  EXPECT_STREQ(m->pad_labels[0][6], "a");
  // The reset was limited to the controller, so the second key set earlier is still there.
  EXPECT_STREQ(m->alt_key_labels[0][6], "Space");
}

// Checks that resetting a player who uses a controller restores the controller's bindings and
// spares the shared keyboard.
TEST_F(Consoles, N64ResetOfAControllerPlayerResetsThePadDevice) {
  ModelCase m("NINTENDO 64", false);
  load(m.get(), "input.cfg");
  EXPECT_STREQ(m->key_labels[3][0], "X");
  EXPECT_STREQ(m->pad_labels[0][2], "lefttrigger+");
  // Bound through player 2 and read back from row 7, which shows that the change reaches the rows
  // of other players.
  launcher_binds_set_button(m.get(), 2, 0, SDL_SCANCODE_Q);  // one keyboard for all players
  EXPECT_STREQ(m->key_labels[7][0], "Q");
  gamepad(m.get(), 0, "n64pad");
  // Kind 2 means an axis and the last argument its direction: LEFTX with -1 is shown as "leftx-".
  // Kind 1, used elsewhere, means a button.
  launcher_binds_set_pad_button(m.get(), 1, 0, 2, SDL_CONTROLLER_AXIS_LEFTX, -1);
  EXPECT_STREQ(m->pad_labels[0][0], "leftx-");
  int kind = 0, value = 0;
  // Reads the store directly, past the model's labels. Its kinds differ from those passed to
  // set_pad_button: the axis binding reads back as 4, and the default button as 2 after the reset.
  vui_n64_binds_get(dir.file("input.cfg").c_str(), 1, 0, 0, &kind, &value);
  EXPECT_EQ(kind, 4);
  launcher_binds_reset_player(m.get(), 1);
  vui_n64_binds_get(dir.file("input.cfg").c_str(), 1, 0, 0, &kind, &value);
  EXPECT_EQ(kind, 2);
  EXPECT_STREQ(m->key_labels[0][0], "Q");  // the keyboard device stays
  EXPECT_STREQ(m->pad_labels[0][0], "a");
}

TEST_F(Consoles, GenesisAndGameBoyRows) {
  ModelCase g("SEGA GENESIS", false);
  load(g.get(), "settings.ini");
  EXPECT_STREQ(g->key_labels[1][6], ",");
  EXPECT_STREQ(g->pad_labels[0][4], "b");
  // The trigger is an axis, so it takes kind 2, and direction 1 yields the plus sign in the label.
  launcher_binds_set_pad_button(g.get(), 1, 4, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  EXPECT_STREQ(g->pad_labels[0][4], "lefttrigger+");
  // No check follows: the point is that a player beyond the console's rows is accepted without
  // harm to the test.
  launcher_binds_set_button(g.get(), 7, 0, 4);  // player 7: nothing
  ModelCase b("GAME BOY", false);
  load(b.get(), "runtime_prefs.ini");
  EXPECT_STREQ(b->alt_key_labels[0][7], "Right Shift");
  // 229 is SDL's scancode for the right shift key, which button 7 already holds. Binding it to
  // button 6 takes it away from button 7, so one key never serves both in this column.
  launcher_binds_set_button_slot(b.get(), 1, 6, 1, 229);
  EXPECT_STREQ(b->alt_key_labels[0][6], "Right Shift");
  EXPECT_STREQ(b->alt_key_labels[0][7], "(unbound)");
}

// Takes keyboard profiles through their whole life on the Genesis, after checking which consoles
// offer them and how their keys are named.
TEST_F(Consoles, KeyboardProfileOperations) {
  // With the host owning the bindings, profiles are unsupported: the list is empty and saving
  // answers with an error code.
  ModelCase nes("NINTENDO ENTERTAINMENT SYSTEM", true);
  EXPECT_EQ(launcher_binds_kb_profiles_supported(nes.get(), 1), 0);
  char names[8][33];
  EXPECT_EQ(launcher_binds_kb_profile_list(nes.get(), names, 8), 0);
  EXPECT_EQ(launcher_binds_kb_profile_save_as(nes.get(), 1, "x", 0), VUI_KBP_IO);
  ModelCase snes("SUPER NINTENDO", false);
  const char *ctx = nullptr;
  // The adapter depends on the console alone; no store has been loaded for this model.
  const VuiKbpAdapter *a = launcher_binds_kb_adapter(snes.get(), &ctx);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->keys, 12);
  EXPECT_STREQ(a->key_names[10], "start");
  ModelCase gba("GAME BOY ADVANCE", false);
  // The context output is optional, and null is passed for it here.
  EXPECT_EQ(launcher_binds_kb_adapter(gba.get(), nullptr)->keys, 10);
  ModelCase n64("NINTENDO 64", false);
  const VuiKbpAdapter *na = launcher_binds_kb_adapter(n64.get(), &ctx);
  ASSERT_NE(na, nullptr);
  EXPECT_STREQ(na->key_names[4], "d_pad_up");
  EXPECT_STREQ(na->key_names[12], "c_left");
  ModelCase gen("SEGA GENESIS", false);
  load(gen.get(), "settings.ini");
  // The Genesis has profiles for players 1 and 2 only, so player 3 gets an error even for the name
  // "Default".
  EXPECT_EQ(launcher_binds_kb_profile_load(gen.get(), 3, "Default"), VUI_KBP_IO);
  EXPECT_EQ(launcher_binds_kb_profiles_supported(gen.get(), 2), 1);
  // Saved from player 1 and loaded into player 2 below, so a successful load must visibly change
  // player 2's keys.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(gen.get(), 1, "Pads", 0), VUI_KBP_OK);
  EXPECT_EQ(std::string(launcher_binds_kb_profiles_dir(gen.get())), dir.file("profiles") + "/genesis");
  // Taken before the load, to show that the stamp follows the keys.
  uint32_t stamp = launcher_binds_kb_keys_stamp(gen.get(), 2);
  // The lower-case name finds "Pads": lookup ignores case, while the in-use query below returns
  // the spelling that was saved.
  ASSERT_EQ(launcher_binds_kb_profile_load(gen.get(), 2, "pads"), VUI_KBP_OK);
  EXPECT_NE(launcher_binds_kb_keys_stamp(gen.get(), 2), stamp);
  EXPECT_STREQ(gen->key_labels[1][0], "Up");  // the row refilled
  char in_use[33];
  EXPECT_EQ(launcher_binds_kb_profile_in_use(gen.get(), 2, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "Pads");
  EXPECT_EQ(launcher_binds_kb_profile_rename(gen.get(), "Pads", "Pads2"), VUI_KBP_OK);
  EXPECT_EQ(launcher_binds_kb_profile_delete(gen.get(), "pads2"), VUI_KBP_OK);
  // All keys unbound: the stamp is FNV-1a of 12 x 1 x 4 zero bytes, not 0.
  for (int i = 0; i < 12; ++i) launcher_binds_set_button(gen.get(), 2, i, 0);
  uint8_t zeros[48] = {};
  EXPECT_EQ(launcher_binds_kb_keys_stamp(gen.get(), 2), pl_fnv1a32(zeros, 48));
  // 0 is kept for a player without profiles, which is why a row of unbound keys must give a
  // different stamp.
  EXPECT_EQ(launcher_binds_kb_keys_stamp(gen.get(), 3), 0u);  // unsupported player
  // One section with a single key is enough for the file to be accepted.
  binds_test::write_text(dir.file("pick.ini"), "[player1]\nup = W\n");
  EXPECT_EQ(launcher_binds_load_keyboard_file(gen.get(), 1, dir.file("pick.ini").c_str()), 1);
  EXPECT_STREQ(gen->key_labels[0][0], "W");
  // Text without any binding is refused, and the answer is 0.
  binds_test::write_text(dir.file("junk.ini"), "nothing here\n");
  EXPECT_EQ(launcher_binds_load_keyboard_file(gen.get(), 1, dir.file("junk.ini").c_str()), 0);
}

// Two controllers of one model cannot be told apart by GUID, and this fixes what the players then
// receive.
TEST_F(Consoles, PlayStationControllersHandedOutAtStart) {
  int a = pads.attach("Pad Same"), b = pads.attach("Pad Same");
  ASSERT_GE(b, 0);
  ASSERT_STREQ(g_pads[0].guid, g_pads[1].guid);  // one model: one GUID
  ModelCase m("PLAYSTATION", false);
  m->players = 2;
  load(m.get(), "keybinds.ini");
  // Only the kind is set. The missing GUID is what makes the sync choose a controller for each
  // player.
  m->settings.source_kind[0] = LAUNCHER_SRC_GAMEPAD;
  m->settings.source_kind[1] = LAUNCHER_SRC_GAMEPAD;
  // Player 1 takes the first; every controller's GUID is then held, so player 2 takes the
  // first connected one too.
  launcher_binds_sync_psx_pad_sources(m.get(), g_pads, g_pad_count);
  EXPECT_EQ(m->source_pad_instance[0], pads.instance(a));
  EXPECT_EQ(m->source_pad_instance[1], pads.instance(a));
  // A fatal check, because the deletion below affects both players only if they really share the
  // GUID.
  ASSERT_STREQ(m->settings.source_pad_guid[0], m->settings.source_pad_guid[1]);
  EXPECT_STREQ(m->source_pad_name[0], "Pad Same");
  // Both players hold the one GUID: deleting its profile returns both to Keyboard.
  launcher_binds_save_psx_gamepad(m.get(), 1);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  // Asked for through player 2, yet player 1 changes as well, since the profile belongs to the
  // GUID and not to a player.
  launcher_binds_delete_psx_gamepad(m.get(), 2);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_KEYBOARD);
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_KEYBOARD);
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

// The counterpart to the shared GUID: with distinct models, each player gets a controller of their
// own.
TEST_F(Consoles, TwoModelsTwoPlayers) {
  SDL_VirtualJoystickDesc desc;
  // Clears the descriptor so that members not set below, callbacks included, are zero.
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Model One";
  desc.vendor_id = 0x1234;
  desc.product_id = 1;
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);
  desc.name = "Model Two";
  // The product id goes into the GUID, so changing it is what makes the second controller a
  // different model.
  desc.product_id = 2;
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);
  // Needed because these controllers are attached directly through SDL; VirtualPads::attach would
  // have polled by itself.
  pads.poll();
  ASSERT_EQ(g_pad_count, 2);
  ASSERT_STRNE(g_pads[0].guid, g_pads[1].guid);
  ModelCase m("PLAYSTATION", false);
  m->players = 2;
  load(m.get(), "keybinds.ini");
  m->settings.source_kind[0] = LAUNCHER_SRC_GAMEPAD;
  m->settings.source_kind[1] = LAUNCHER_SRC_GAMEPAD;
  launcher_binds_sync_psx_pad_sources(m.get(), g_pads, g_pad_count);
  EXPECT_STREQ(m->settings.source_pad_guid[0], g_pads[0].guid);
  EXPECT_STREQ(m->settings.source_pad_guid[1], g_pads[1].guid);
  EXPECT_STREQ(m->source_pad_name[1], "Model Two");
  // Every frame again: nothing changes and nothing is written twice.
  std::string before = binds_test::read_text(dir.file("input.ini"));
  launcher_binds_sync_psx_pad_sources(m.get(), g_pads, g_pad_count);
  EXPECT_EQ(binds_test::read_text(dir.file("input.ini")), before);
}

TEST_F(Consoles, PlayStationNamesFallbacksAndRemembered) {
  ModelCase m("PLAYSTATION", false);
  m->players = 2;
  load(m.get(), "keybinds.ini");
  // The fallback name uses the last eight digits of this GUID, 10010000.
  const char *guid32 = "030000005e0400008e02000010010000";
  gamepad(m.get(), 0, guid32, "Gamepad");
  launcher_binds_hydrate_psx_pad_names(m.get());
  // The generic name "Gamepad" is replaced by one built from the GUID. The literal is split
  // because a hex escape takes in every hex digit after it, so the digits would otherwise join
  // \xA6.
  EXPECT_STREQ(m->source_pad_name[0],
               "Controller \xE2\x80\xA6"
               "10010000");
  char name[64];
  // A GUID shorter than eight characters is used whole and without the ellipsis.
  launcher_binds_pad_fallback_name("abcde", name);
  EXPECT_STREQ(name, "Controller abcde");
  launcher_binds_pad_fallback_name("", name);
  EXPECT_STREQ(name, "Controller");
  launcher_binds_rename_psx_gamepad(m.get(), 1, "");  // empty: nothing
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  // Renaming creates the remembered entry, although no controller is connected.
  launcher_binds_rename_psx_gamepad(m.get(), 1, "Desk pad");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(guid32), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  // No controller connected: a Gamepad player without GUID takes the remembered one that no
  // other player holds.
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  m->settings.source_kind[1] = LAUNCHER_SRC_GAMEPAD;
  // A count of 0 stands for no controllers, whatever g_pads still contains.
  launcher_binds_sync_psx_pad_sources(m.get(), g_pads, 0);
  EXPECT_STREQ(m->settings.source_pad_guid[1], guid32);
  EXPECT_STREQ(m->source_pad_name[1], "Desk pad");
  // A remembered controller that is not connected has no SDL instance, so this stays 0.
  EXPECT_EQ(m->source_pad_instance[1], 0);
  m->settings.deadzone[1] = 33;
  launcher_binds_save_psx_gamepad(m.get(), 2);
  // Overwritten so that the 33 checked below can only come from the saved profile. The save names
  // player 2 and the apply index 1: the same player.
  m->settings.deadzone[1] = 0;
  launcher_binds_apply_psx_pad_profile(m.get(), 1);  // 0-based player index
  EXPECT_EQ(m->settings.deadzone[1], 33);
  // A custom name survives the launch settling; the profile is saved.
  int pad = pads.attach("Other Name");
  ASSERT_GE(pad, 0);
  launcher_binds_prepare_psx_launch(m.get(), g_pads, g_pad_count);
  EXPECT_STREQ(m->source_pad_name[1], "Desk pad");
}

// Launching must settle a Gamepad player who never picked a controller: the first connected one is
// assigned, named and remembered.
TEST_F(Consoles, PrepareLaunchGivesPlayerOneAController) {
  int a = pads.attach("Launch Pad");
  ASSERT_GE(a, 0);
  ModelCase m("PLAYSTATION", false);
  load(m.get(), "keybinds.ini");
  m->settings.source_kind[0] = LAUNCHER_SRC_GAMEPAD;
  launcher_binds_prepare_psx_launch(m.get(), g_pads, g_pad_count);
  EXPECT_STREQ(m->settings.source_pad_guid[0], g_pads[0].guid);
  EXPECT_STREQ(m->source_pad_name[0], "Launch Pad");
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  ModelCase n64("NINTENDO 64", false);
  launcher_binds_prepare_psx_launch(n64.get(), g_pads, g_pad_count);  // not "psx": nothing
  EXPECT_EQ(n64->settings.source_pad_guid[0][0], 0);
}

// Covers the SNES controller lists in config.ini, then two identical controllers, then a profile
// from saving to deletion.
TEST_F(Consoles, SnesListsProfilesAndHydration) {
  // Only four entries, the third of them empty. The list also ends in a remark, which must not
  // become part of "B".
  binds_test::write_text(config, "[GamepadMap]\nControls = Lb, Rb, , B # remark\n");
  ModelCase m("SUPER NINTENDO", false);
  m->players = 2;
  load(m.get(), "keybinds.ini");
  char tokens[12][48];
  snes_gamepad_read_config_order(0, tokens);
  EXPECT_STREQ(tokens[0], "Lb");
  // An empty entry means unbound and is kept, whereas a position past the end of the list takes
  // its default, as "Back" does at position 4.
  EXPECT_STREQ(tokens[2], "");
  EXPECT_STREQ(tokens[3], "B");
  EXPECT_STREQ(tokens[4], "Back");
  EXPECT_STREQ(m->pad_labels[0][0], "L1");
  EXPECT_STREQ(m->pad_labels[0][2], "(unbound)");
  // Player 2's A on the right shoulder: "Rb" at config position 6 of ControlsP2, shown "R1".
  snes_gamepad_set_button(m.get(), 1, 4, 1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
  EXPECT_STREQ(m->pad_labels[1][4], "R1");
  // The whole list is written even though one button changed. Rb now stands at positions 6 and 11:
  // a button may be used twice.
  EXPECT_NE(binds_test::read_text(config).find(
                "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Rb, A, Y, X, "
                "Lb, Rb\n"),
            std::string::npos)
      << binds_test::read_text(config);
  // SDL reports triggers from 0 upwards, so a negative direction could never be reached.
  snes_gamepad_set_button(m.get(), 1, 4, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1);  // nothing
  EXPECT_STREQ(m->pad_labels[1][4], "R1");
  // Hydration: both players remember one connected GUID; the first keeps it.
  int a = pads.attach("Snes Pad"), b = pads.attach("Snes Pad");
  ASSERT_GE(b, 0);
  ASSERT_STREQ(g_pads[0].guid, g_pads[1].guid);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_GAMEPAD, pads.instance(a), "Snes Pad", g_pads[0].guid);
  m->settings.source_kind[1] = LAUNCHER_SRC_GAMEPAD;  // remembered as the same controller
  strcpy(m->settings.source_pad_guid[1], g_pads[0].guid);
  // The slot setting holds the instance id plus one.
  m->settings.source_pad_slot[1] = pads.instance(a) + 1;
  launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
  EXPECT_EQ(m->settings.source_pad_slot[0], pads.instance(a) + 1);
  // Player 1 keeps the first controller, so player 2 is moved to the other one with the same GUID.
  EXPECT_EQ(m->settings.source_pad_slot[1], pads.instance(b) + 1);
  // Profiles: save, apply without Deadzone gives 10, rename, delete.
  m->settings.deadzone[0] = 250;
  // Saving limits the deadzone to 100, so the 250 set above is stored as "100".
  launcher_binds_save_snes_gamepad(m.get(), 1);
  char value[64];
  ASSERT_EQ(snes_profile_get(g_pads[0].guid, "Deadzone", value, sizeof value), 1);
  EXPECT_STREQ(value, "100");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
  launcher_binds_rename_snes_gamepad(m.get(), 1, "Couch");
  EXPECT_STREQ(m->source_pad_name[0], "Couch");
  // The new name was given through player 1; player 2 picks it up here because both share the GUID
  // that names the profile.
  launcher_binds_hydrate_snes_pad_names(m.get(), g_pads, g_pad_count);
  EXPECT_STREQ(m->source_pad_name[1], "Couch");  // the profile's name
  launcher_binds_delete_snes_gamepad(m.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
  // With the profile gone, the deadzone falls back to 10 and does not keep the 250 still in the
  // settings.
  launcher_binds_apply_snes_pad_profile(m.get(), 1);
  EXPECT_EQ(m->settings.deadzone[0], 10);
  // Reads back the file after all the edits above, to show that it still parses; the view is
  // printed if it does not.
  std::string view = binds_test::configparser_view(config);
  EXPECT_EQ(view.find("ERROR"), std::string::npos) << view;
}

}  // namespace
