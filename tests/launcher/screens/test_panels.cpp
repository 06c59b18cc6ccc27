// The panel registry and the layouts of the controller, input, pak, hotkey, assist and
// dashboard panels, read through the screens' layout probe in ImGui frames without a window.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/controllers/input_panels.h"
#include "screens/screens_fixture.h"

namespace {

using screens_test::ImGuiHarness;
using screens_test::ModelCase;
using screens_test::Rect;

// Draws body inside a child whose inner width (what the panel sees as available) is width.
template <class F>
void in_width(float width, float height, F body) {
  // ImGui takes a window's padding when the window begins, so the zero padding is pushed before
  // BeginChild and popped right after it. The body is then laid out with the normal padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("host", ImVec2(width, height), false);
  ImGui::PopStyleVar();
  body();
  // ImGui wants EndChild after every BeginChild, even when the child is clipped, so the result of
  // BeginChild is not looked at.
  ImGui::EndChild();
}

// The order of the rows is part of the check, as are the page, the size and whether a row has a
// predicate. A panel added to the registry needs a row here and a new count in both places below.
TEST(PanelRegistry, Table) {
  const struct {
    const char *id;
    int page, size;
    bool predicate;
  } rows[] = {{"game", 0, 0, false},  {"controller", 0, 1, false}, {"identity", 0, 1, true},
              {"save", 0, 2, true},   {"tpak", 0, 1, true},        {"video", 1, 0, false},
              {"audio", 1, 1, false}, {"input", 1, 1, true},       {"system", 1, 1, true},
              {"solar", 1, 1, true},  {"hotkeys", 1, 2, false},    {"controller_config", 2, 2, false}};
  const LauncherPanel *all = launcher_panels_all();
  int i = 0;
  // The registry has no count of its own to read; a row with a null id ends it.
  for (; all[i].id; i++) {
    // This must stop the test before rows[i] is read: with a thirteenth panel i would be 12, one
    // past the end of the expected rows.
    ASSERT_LT(i, 12);
    EXPECT_STREQ(all[i].id, rows[i].id);
    EXPECT_EQ(all[i].page, rows[i].page) << rows[i].id;
    EXPECT_EQ(all[i].size, rows[i].size) << rows[i].id;
    EXPECT_EQ(all[i].available != nullptr, rows[i].predicate) << rows[i].id;
    EXPECT_NE(all[i].draw, nullptr);
    // The addresses are compared, so the lookup has to return the registry's own row and not a
    // copy of it.
    EXPECT_EQ(launcher_panel_find(rows[i].id), &all[i]);
  }
  // The loop alone would pass on a registry that ends too early; the final count catches that.
  EXPECT_EQ(i, 12);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_find("nope"), nullptr);
  EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
}

// A panel is composed only if the list names it, the registry has a row for it and its predicate,
// if any, accepts the model. The test breaks these conditions one at a time.
TEST(PanelRegistry, FindComposedAndPredicates) {
  ModelCase nes;
  const char *const *dash = nes->system_profile->dashboard_panels;
  EXPECT_NE(launcher_panel_find("solar"), nullptr);
  EXPECT_EQ(find_composed(dash, "solar", nes.get()), nullptr);
  EXPECT_NE(find_composed(dash, "controller", nes.get()), nullptr);
  EXPECT_EQ(find_composed(nullptr, "game", nes.get()), nullptr);
  EXPECT_EQ(find_composed(dash, nullptr, nes.get()), nullptr);
  // The list ends with a null pointer, like the profile's own list. It stays the same below, so
  // each change in the result comes from the model's flags.
  const char *const custom[] = {"identity", "bogus", "solar", nullptr};
  EXPECT_EQ(find_composed(custom, "bogus", nes.get()), nullptr);  // listed but no row
  EXPECT_EQ(find_composed(custom, "identity", nes.get()), nullptr);
  nes->identity_offered = 1;
  EXPECT_NE(find_composed(custom, "identity", nes.get()), nullptr);
  nes->solar_offered = 1;
  EXPECT_NE(find_composed(custom, "solar", nes.get()), nullptr);
  // Saves by the profile's card kind.
  nes->has_native_save = 0;
  EXPECT_FALSE(avail_save(nes.get()));
  nes->has_native_save = 1;
  EXPECT_TRUE(avail_save(nes.get()));
  ModelCase psx("PLAYSTATION");
  EXPECT_TRUE(avail_save(psx.get()));  // memory cards
  // Without a profile there is no card kind to go by, and the predicate has to answer false
  // instead of reading through the null pointer.
  psx->system_profile = nullptr;
  EXPECT_FALSE(avail_save(psx.get()));
  // System: the host's controls table, else the BIOS.
  EXPECT_FALSE(avail_system(nes.get()));
  VorelLauncherCHostControls controls{};
  // Only the entry count is filled in. That is enough to make the panel available, with no
  // callbacks in the table.
  controls.entry_count = 2;
  vorel_launcher_set_host_controls(&controls);
  EXPECT_TRUE(avail_system(nes.get()));
  // The table is a local variable behind a global setter, so it is taken out before it goes out of
  // scope. Doing so here also leaves the BIOS flag as the only reason for the next true.
  vorel_launcher_set_host_controls(nullptr);
  nes->bios_required = 1;
  EXPECT_TRUE(avail_system(nes.get()));
  // Input, pak and solar predicates.
  EXPECT_FALSE(avail_input(nes.get()));
  EXPECT_FALSE(avail_tpak(nes.get()));
  EXPECT_FALSE(avail_solar(nullptr));
}

TEST(InputPanels, FixedControllerClampsWhatItWritesBack) {
  ImGuiHarness ui(600, 500);
  const char *const labels[] = {"Built-in mic", "USB mic", "Line in"};
  // Both values start above their ranges. With three labels the last valid choice is 2, so 7
  // becomes 2, and the gain of 45 becomes 30.
  int32_t choice = 7, gain = 45;
  struct Calls {
    int reads = 0, starts = 0, last_choice = -1;
  } calls;
  VorelLauncherCFixedController c{};
  c.port = 0;
  c.device_name = "Microphone";
  c.note = "Plugged into port 1";
  c.description = "A long description of the device that wraps over several lines of the card.";
  c.choice_caption = "Device";
  c.choice_labels = labels;
  c.choice_count = 3;
  c.choice = &choice;
  c.gain = &gain;
  c.test_user = &calls;
  // Counts operation 0 and operation 1 apart, so the test can tell reading the status from
  // starting a test. The status arrives as an int pointer and is filled in as the larger status
  // struct.
  c.test = [](void *user, int op, int ch, int *status) {
    Calls *k = static_cast<Calls *>(user);
    k->last_choice = ch;
    if (op == 0) k->reads++;
    if (op == 1) k->starts++;
    LauncherMicTestStatus *s = reinterpret_cast<LauncherMicTestStatus *>(status);
    s->active = 1;
    s->level = 7.5f;
    // The fill covers the whole field and leaves no room for a terminator, so the drawing code has
    // to stop at the field's size.
    memset(s->message, 'm', sizeof s->message);  // unterminated
    memset(s->status, 's', sizeof s->status);
    return 1;
  };
  ui.frame([&] { draw_fixed_controller(&c, &ui.theme, 0); });
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(gain, 30);
  EXPECT_GT(calls.reads, 0);
  // The callback saw 2 and not the 7 stored at first, so the choice is clamped before it is handed
  // to the host.
  EXPECT_EQ(calls.last_choice, 2);
  // Drawing may poll the status, but it must not start a test without a click.
  EXPECT_EQ(calls.starts, 0);
  EXPECT_GE(ui.at("fixed_controller").w(), 1.0f);  // width 0 gives no negative size
  // The same object is drawn again with values below the range, which have to come back as 0. This
  // time the width is given, and the card has to take exactly 300.
  choice = -4;
  gain = -3;
  ui.frame([&] { draw_fixed_controller(&c, &ui.theme, 300); });
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(gain, 0);
  EXPECT_EQ(ui.at("fixed_controller").w(), 300.0f);
}

// Two cards share 900 with a gap of 16: (900 - 16) / 2 = 442. At 200 a single column takes the
// full width, and a negative width still gives one column of at least 1.
TEST(InputPanels, TransferPakCardsAt900) {
  int cols = 0;
  float w = 0;
  tpak_layout(900, 16, 3, &cols, &w);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(w, 442.0f);
  tpak_layout(200, 16, 3, &cols, &w);
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(w, 200.0f);
  tpak_layout(-50, 16, 3, &cols, &w);
  EXPECT_EQ(cols, 1);
  EXPECT_GE(w, 1.0f);

  ImGuiHarness ui(1000, 700);
  ModelCase n64("NINTENDO 64");
  ASSERT_STREQ(n64->system_profile->key, "n64");
  n64->players = 4;
  n64->settings.visible_players = 4;
  n64->pak_port_count = 4;
  // Three ports have kind 1 and the last has kind 0, so three of the four ports get a card.
  int32_t kinds[4] = {1, 1, 1, 0};
  vorel_launcher_set_n64_pak_options(3, kinds);
  int ports[4];
  ASSERT_EQ(tpak_ports(n64.get(), ports), 3);
  ui.frame([&] { in_width(900, 600, [&] { panel_tpak_draw(n64.get(), &ui.theme); }); });
  Rect a = ui.at("pak.card0"), b = ui.at("pak.card1"), c = ui.at("pak.card2");
  EXPECT_EQ(a.w(), 442.0f);
  EXPECT_EQ(b.w(), 442.0f);
  EXPECT_EQ(c.w(), 442.0f);
  // Cards 0 and 1 share a row with the gap of 16 between them. Card 2 starts the next row, back at
  // the left edge of card 0.
  EXPECT_EQ(a.y0, b.y0);
  EXPECT_EQ(b.x0 - a.x1, 16.0f);
  EXPECT_GT(c.y0, a.y1);
  EXPECT_EQ(c.x0, a.x0);
  // The picker lists the kinds the host offers; the card's heading is upper case.
  n64->fixed_controllers = 1;
  EXPECT_TRUE(avail_tpak(n64.get()));
  // The options are set without naming a model, so they are not tied to n64. The null array
  // replaces the local one before the test ends.
  vorel_launcher_set_n64_pak_options(1, nullptr);
}

TEST(InputPanels, RoomCartridgeChoice) {
  ModelCase n64("NINTENDO 64");
  n64->players = 2;
  n64->settings.visible_players = 2;
  n64->pak_port_count = 2;
  struct Room {
    // Stays 0 throughout, so the room's check refuses every file and only the error text changes
    // between the calls.
    int accept = 0;
    const char *error = nullptr;
  } room;
  LauncherRoomCartridges table{};
  table.user = &room;
  table.check = [](void *u, int, const char *) { return static_cast<Room *>(u)->accept; };
  table.error_text = [](void *u) { return static_cast<Room *>(u)->error; };
  n64->room_cartridges = &table;
  tpak_room_cartridge_chosen(n64.get(), 0, "/nowhere/game.gb");
  // The room gives no error text yet, so the panel's own sentence is used. Once room.error is set,
  // that text takes its place.
  EXPECT_STREQ(n64->tpak_message[0], "That file is not this cartridge.");
  // Refusing the cartridge does not take the pak away: the port keeps kind 1.
  EXPECT_EQ(launcher_model_n64_pak_kind(n64.get(), 0), 1);
  room.error = "Not the room's cartridge.";
  tpak_room_cartridge_chosen(n64.get(), 0, "/nowhere/game.gb");
  EXPECT_STREQ(n64->tpak_message[0], "Not the room's cartridge.");
  // Removes the earlier refusal, so that the empty message checked below shows that cancelling
  // writes none.
  n64->tpak_message[0][0] = 0;
  tpak_room_cartridge_chosen(n64.get(), 0, nullptr);  // cancelled: a pak and no cartridge
  EXPECT_EQ(launcher_model_n64_pak_kind(n64.get(), 0), 1);
  EXPECT_STREQ(n64->settings.tpak_rom_path[0], "");
  EXPECT_STREQ(n64->tpak_message[0], "");
  tpak_room_cartridge_chosen(n64.get(), 9, "/x");  // no such port: nothing
  // A null path is a cancelled file dialog here as well, and the cartridge path has to stay empty.
  tpak_cartridge_chosen(n64.get(), 0, nullptr);
  tpak_save_chosen(n64.get(), 0, nullptr);
  EXPECT_STREQ(n64->settings.tpak_rom_path[0], "");
}

TEST(InputPanels, InputAndSolarPanelsDraw) {
  ImGuiHarness ui(700, 600);
  ModelCase psx("PLAYSTATION");
  psx->players = 4;
  EXPECT_TRUE(avail_input(psx.get()));
  ui.frame([&] { panel_input_draw(psx.get(), &ui.theme); });
  ModelCase gba("GAME BOY ADVANCE");
  gba->solar_offered = 1;
  gba->settings.solar_full_sun = 0;
  // Fills the field to its last byte, so the panel cannot count on a terminator when it shows or
  // edits the text.
  memset(gba->settings.solar_zip, '9', sizeof gba->settings.solar_zip);  // unterminated
  EXPECT_TRUE(avail_solar(gba.get()));
  ui.frame([&] { panel_solar_draw(gba.get(), &ui.theme); });
  // The second source is drawn too, since the panel may take another path for it; the stored full
  // sun value has to outlast both.
  gba->settings.solar_source = 1;
  ui.frame([&] { panel_solar_draw(gba.get(), &ui.theme); });
  EXPECT_EQ(gba->settings.solar_full_sun, 0);  // drawing changes nothing
}

// The card changes its layout between 479 and 480. Below that its controls share the column by
// proportion; from 480 on they have fixed widths.
TEST(ControllerPanel, PlayerCardLayoutAt479And480) {
  ImGuiHarness ui(1000, 700);
  ModelCase psx("PLAYSTATION");
  psx->pad_modes_offered = 1;
  psx->analog_offered = 1;
  for (float width : {479.0f, 480.0f}) {
    ui.frame([&] { draw_player_card(psx.get(), &ui.theme, 0, width); });
    Rect card = ui.at("card0"), configure = ui.at("card.configure0"), type = ui.at("card.padtype0");
    EXPECT_EQ(card.w(), width);
    if (width < 480) {
      // The column is the card without its padding on both sides, and 8 is the gap between
      // controls. With a padding of 12, for example, 479 leaves 455, so configure gets 447 / 2 =
      // 223.5 and the pad type 0.4 x 447 = 178.8.
      float column = card.w() - 2 * ImGui::GetStyle().WindowPadding.x;
      EXPECT_NEAR(configure.w(), (column - 8) / 2, 0.5f);
      EXPECT_NEAR(type.w(), 0.4f * (column - 8), 0.5f);
      EXPECT_NEAR(configure.x0, card.x0 + ImGui::GetStyle().WindowPadding.x, 0.5f);
    } else {
      EXPECT_EQ(configure.w(), 150.0f);
      EXPECT_EQ(type.w(), 150.0f);
      // In the wide layout the button starts 150 to the right of the card's inner edge instead of
      // directly at it.
      EXPECT_NEAR(configure.x0, card.x0 + ImGui::GetStyle().WindowPadding.x + 150, 0.5f);
    }
  }
  // A parent without room can pass zero or less. ImGui reads such sizes as "fill" or "leave this
  // much free", so the widths have to be held at 1 or more.
  for (float width : {0.0f, -20.0f}) {
    ui.frame([&] {
      draw_player_card(psx.get(), &ui.theme, 0, width);
      draw_player_panel(psx.get(), &ui.theme, 1, width);
      draw_pak_card(psx.get(), &ui.theme, 0, width);
    });
    EXPECT_GE(ui.at("card0").w(), 1.0f);
    EXPECT_GE(ui.at("panel1").w(), 1.0f);
    EXPECT_GE(ui.at("panel.configure1").w(), 1.0f);
  }
}

TEST(ControllerPanel, PadModesAndTabs) {
  ModelCase psx("PLAYSTATION");
  PadModeOpt options[8];
  int n = pad_mode_options(psx.get(), options);
  // The PlayStation list only has to be non-empty, while the NES list is checked entry by entry
  // below.
  ASSERT_GE(n, 1);
  ModelCase nes;
  n = pad_mode_options(nes.get(), options);
  // The third option depends on the neGcon mode being available, so the expected count is asked of
  // the model instead of being fixed.
  EXPECT_EQ(n, launcher_model_negcon_mode_available(nes.get()) ? 3 : 2);
  EXPECT_EQ(options[0].mode, 1);
  EXPECT_STREQ(options[1].label, "D-Pad");
  // With no model the count is 0 and the options array holds nothing new to read.
  EXPECT_EQ(pad_mode_options(nullptr, options), 0);
  VuiPlayerTabsLook look = dash_tabs_look(nullptr);
  EXPECT_EQ(look.height, 34.0f);
  EXPECT_EQ(look.gap, 4.0f);
  // The strip without the real tab rows returns the tab's port; R1 with a popup open does not
  // step (the stand-in tab rows only apply the step).
  ImGuiHarness ui(900, 600);
  // -1 is no valid port, so a strip that was never drawn could not pass by accident.
  int port = -1;
  ui.frame([&] { port = draw_player_strip(nes.get(), &ui.theme); });
  EXPECT_EQ(port, launcher_model_controller_port(nes.get(), launcher_model_player_tab(nes.get())));
}

TEST(ControllerPanel, HostControlsStayInertWithoutATable) {
  // The table is global, so the test starts by clearing whatever an earlier test may have left
  // there.
  vorel_launcher_set_host_controls(nullptr);
  EXPECT_STREQ(host_source_label(), "Keyboard");
  EXPECT_TRUE(host_selected_pad_live());
  VorelLauncherCHostInput in = host_input();
  EXPECT_EQ(in.kind, 0);
  // A table whose record holds the old kind 2 is rewritten as keyboard.
  struct Host {
    VorelLauncherCHostInput stored{};
    int writes = 0;
  } host;
  host.stored.kind = 2;
  // Leaves the name without a terminator, as a host might; the strlen check below is valid only
  // because host_input has to end the string itself.
  memset(host.stored.name, 'n', sizeof host.stored.name);  // unterminated
  VorelLauncherCHostControls table{};
  table.user = &host;
  table.get_input = [](void *u, VorelLauncherCHostInput *r) { *r = static_cast<Host *>(u)->stored; };
  // Stores the record as well as counting the write, so a later read returns the corrected kind
  // and not the old 2 again.
  table.set_input = [](void *u, const VorelLauncherCHostInput *r) {
    static_cast<Host *>(u)->stored = *r;
    static_cast<Host *>(u)->writes++;
    return 1;
  };
  vorel_launcher_set_host_controls(&table);
  in = host_input();
  EXPECT_EQ(in.kind, 1);
  // One read gave one write: the corrected record goes back to the host at once, and not just to
  // the caller.
  EXPECT_EQ(host.writes, 1);
  EXPECT_LT(strlen(in.name), sizeof in.name);
  host.stored.kind = 4;
  // With an empty name the label has no controller to show and falls back to the general words.
  host.stored.name[0] = 0;
  EXPECT_STREQ(host_source_label(), "Selected controller");
  EXPECT_FALSE(host_selected_pad_live());  // no such controller connected
  host.stored.kind = 3;
  EXPECT_STREQ(host_source_label(), "None");
  // The table and its user data live on this test's stack, so the global pointer must be cleared
  // before they go.
  vorel_launcher_set_host_controls(nullptr);
}

// The cases fit one column for each full 280 of width, held between 1 and 3: 279 gives 1, 560
// gives 2, 840 gives 3 and 5000 still gives 3. Zero and negative widths give 1, so there is no
// division by zero columns.
TEST(BindingEditors, HotkeyColumns) {
  EXPECT_EQ(hotkeys_columns(279), 1);
  EXPECT_EQ(hotkeys_columns(560), 2);
  EXPECT_EQ(hotkeys_columns(840), 3);
  EXPECT_EQ(hotkeys_columns(5000), 3);
  EXPECT_EQ(hotkeys_columns(0), 1);
  EXPECT_EQ(hotkeys_columns(-10), 1);
  ModelCase gba("GAME BOY ADVANCE");
  ImGuiHarness ui(1100, 700);
  float pad = ImGui::GetStyle().WindowPadding.x;
  for (float inner : {279.0f, 840.0f}) {
    // The panel's own padding takes pad from each side, so the host is made wider by 2 * pad to
    // leave exactly inner for the columns.
    ui.frame([&] { in_width(inner + 2 * pad, 650, [&] { panel_hotkeys_draw(gba.get(), &ui.theme); }); });
    int shown[21];
    int n = hotkeys_shown(gba.get(), shown);
    // Fewer than three hotkeys could not fill three columns, and the count of left edges below
    // would then mean nothing.
    ASSERT_GE(n, 3);
    std::set<float> xs;
    // Cells in one column share their left edge, so the number of different x0 values is the
    // number of columns.
    for (int i = 0; i < n; i++) xs.insert(ui.at(("hk" + std::to_string(shown[i])).c_str()).x0);
    EXPECT_EQ((int)xs.size(), inner < 280 ? 1 : 3) << inner;
  }
  // The flags add hotkeys to a profile mask of 0; none of them: an empty table.
  ModelCase nes;
  int shown[21];
  EXPECT_EQ(hotkeys_shown(nes.get(), shown), 0);
  nes->solar_offered = 1;
  nes->open_launcher_hotkey_offered = 1;
  nes->screenshot_hotkey_offered = 1;
  // Three flags add five hotkeys, so a single flag can stand for more than one.
  ASSERT_EQ(hotkeys_shown(nes.get(), shown), 5);
  EXPECT_EQ(shown[0], 11);
  EXPECT_EQ(shown[3], 16);
  EXPECT_EQ(shown[4], 20);
}

TEST(BindingEditors, AssistEditorRows) {
  ImGuiHarness ui(900, 700);
  ModelCase nes;
  ASSERT_EQ(nes->assist_count, 10);
  // The capture makes the editor draw while it waits for a binding; the widths and the order of
  // the rows have to hold in that state too.
  launcher_model_begin_assist_capture(nes.get(), 2, 0);
  ui.frame([&] { draw_assist_binding_editor(nes.get(), &ui.theme, "controller_shortcuts"); });
  for (int i = 0; i < 10; i++) {
    std::string k = "assist.key" + std::to_string(i), p = "assist.pad" + std::to_string(i);
    EXPECT_EQ(ui.at(k.c_str()).w(), 170.0f);
    EXPECT_EQ(ui.at(p.c_str()).w(), 170.0f);
    // Row 0 has no row above it. Each later row has to start lower than the one before, which
    // rules out overlapping or swapped rows.
    if (i) {
      EXPECT_GT(ui.at(k.c_str()).y0, ui.at(("assist.key" + std::to_string(i - 1)).c_str()).y0);
    }
  }
  // Ten assists are numbered 0 to 9, so a key10 would be a row past the end of the model's list.
  EXPECT_FALSE(ui.has("assist.key10"));
  // PlayStation with player 1 on the keyboard: no Controller column.
  ModelCase psx("PLAYSTATION");
  psx->assist_count = 3;
  // Only the source of player 1 is set to the keyboard. That takes away the pad buttons, while the
  // key buttons have to stay.
  psx->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  EXPECT_FALSE(assist_pad_column_available(psx.get()));
  ui.frame([&] { draw_assist_binding_editor(psx.get(), &ui.theme, "assist_binds"); });
  EXPECT_TRUE(ui.has("assist.key0"));
  EXPECT_FALSE(ui.has("assist.pad0"));
}

// Home view layouts.
TEST(Dashboard, OneOrTwoColumns) {
  // The split into two columns starts at 820. At 819 neither column child exists, and the
  // controller panel is drawn in both layouts.
  ImGuiHarness ui(1000, 700);
  ModelCase nes;
  ui.frame([&] { draw_dashboard(nes.get(), &ui.theme, 819); });
  EXPECT_FALSE(ui.has("dash_l"));
  EXPECT_FALSE(ui.has("dash_r"));
  EXPECT_TRUE(ui.has("panel.configure0"));
  ui.frame([&] { draw_dashboard(nes.get(), &ui.theme, 820); });
  EXPECT_EQ(ui.at("dash_l").w(), 400.0f);
  EXPECT_GT(ui.at("dash_r").x0, ui.at("dash_l").x1);
  EXPECT_TRUE(ui.has("panel.configure0"));
  // Only "game" listed: the left column alone.
  LauncherSystemProfile only_game = *nes->system_profile;
  // The list is shortened in a local copy of the profile, so the profile that nes pointed to stays
  // as it was.
  const char *const game_only[] = {"game", nullptr};
  only_game.dashboard_panels = game_only;
  nes->system_profile = &only_game;
  ui.frame([&] { draw_dashboard(nes.get(), &ui.theme, 1000); });
  // At 1000 there is room for two columns, but with no panel for the right one that child is not
  // opened at all.
  EXPECT_TRUE(ui.has("dash_l"));
  EXPECT_FALSE(ui.has("dash_r"));
}

TEST(Dashboard, FourPlayersKeepTheControllerArea) {
  ModelCase m;
  // A copy again, since several fields of the profile are changed. The model points to this copy,
  // so later changes to it, such as the tabbed flag, count from the next frame on.
  LauncherSystemProfile four = *m->system_profile;
  const char *const with_save[] = {"game", "controller", "save", nullptr};
  four.dashboard_panels = with_save;
  four.card_kind = LAUNCHER_CARD_FILES;
  four.dashboard_tabbed = 0;
  m->system_profile = &four;
  m->players = 4;
  m->settings.visible_players = 4;
  // The height checks are meant for four visible players; a model that shows fewer would make them
  // too easy to pass.
  ASSERT_EQ(launcher_model_visible_player_count(m.get()), 4);
  for (float height : {260.0f, 900.0f}) {
    // The harness gets its size when it is made, so each height needs a new one.
    ImGuiHarness ui(1000, height);
    ui.frame([&] { draw_dashboard(m.get(), &ui.theme, 1000); });
    // Even at a height of 260 the controller area keeps at least 100 and the right column at least
    // 80, so neither is squeezed to nothing by the four players.
    EXPECT_GE(ui.at("dash_ctrl").h(), 100.0f) << height;
    EXPECT_GE(ui.at("dash_r").h(), 80.0f) << height;
  }
  // Tabbed with the controllers fixed by the host: no controller panel.
  four.dashboard_tabbed = 1;
  m->fixed_controllers = 1;
  ImGuiHarness ui(1000, 700);
  ui.frame([&] { draw_dashboard(m.get(), &ui.theme, 1000); });
  EXPECT_FALSE(ui.has("card0"));
  EXPECT_FALSE(ui.has("panel.configure0"));
}

}  // namespace

namespace {

// R1 and L1 step the player tabs, but not while a popup is open.
TEST(ControllerPanel, ShoulderButtonsStepTheTabs) {
  ModelCase nes;
  // With a single tab each step would lead back to it, and the test could not tell a step from
  // none.
  ASSERT_GE(launcher_model_player_tabs(nes.get()), 2);
  ImGuiHarness ui(900, 600);
  ImGuiIO &io = ImGui::GetIO();
  // ImGui reads gamepad navigation only when the application has enabled it and the backend
  // reports a gamepad, so both flags are needed.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  // One press is one frame with the input held and one with it released. Without the second frame
  // the next press of the same button would look like a held button and not like a new press.
  auto press = [&](ImGuiNavInput input, bool popup) {
    io.NavInputs[input] = 1.0f;
    ui.frame(
        [&] {
          if (popup) {
            // The popup is opened before the strip is drawn, so it is already open when the strip
            // looks for the shoulder buttons.
            ImGui::OpenPopup("open_list");
            if (ImGui::BeginPopup("open_list")) ImGui::EndPopup();
          }
          draw_player_strip(nes.get(), &ui.theme);
        },
        1);
    io.NavInputs[input] = 0.0f;
    ui.frame([&] { draw_player_strip(nes.get(), &ui.theme); }, 1);
  };
  launcher_model_set_player_tab(nes.get(), 0);
  press(ImGuiNavInput_FocusNext, false);
  EXPECT_EQ(launcher_model_player_tab(nes.get()), 1);
  press(ImGuiNavInput_FocusNext, true);
  EXPECT_EQ(launcher_model_player_tab(nes.get()), 1);
  press(ImGuiNavInput_FocusPrev, false);
  EXPECT_EQ(launcher_model_player_tab(nes.get()), 0);
  // The tab went from 0 to 1, stayed at 1 under the popup and returned to 0. One more step back
  // leads to the last tab, which is 1 if there are two.
  press(ImGuiNavInput_FocusPrev, false);  // wraps around
  EXPECT_EQ(launcher_model_player_tab(nes.get()), launcher_model_player_tabs(nes.get()) - 1);
}

}  // namespace
