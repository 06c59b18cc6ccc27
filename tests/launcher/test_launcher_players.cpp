// Players, multitap, player and card tabs, fixed controllers and room seats.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// One model setup with its expected answers. want_tabs is 0 when no tab strip is needed, which can
// happen with one or with two visible players.
struct TabCase {
  const char *name;
  const LauncherSystemProfile *profile;
  int players;
  int port_mask;
  int fixed;
  int multitap;
  int mouse_offered;
  int seat1_source;
  int want_visible;
  int want_tabs;
  // Each list ends in -1, which also checks that the tab just past the last port is rejected.
  std::vector<int> want_ports;  // controller port of tabs 0, 1, 2, ...
};

// Visible players, tabs and ports are separate answers. Mask 0x5 has bits 0 and 2 set, so tabs 0
// and 1 lead to ports 0 and 2. Mask 0x8 has only bit 3, so two players remain visible but there
// are no tabs and tab 0 leads to port 3. Eight PlayStation players shrink to two until multitap is
// on, while five SNES players need no such setting.
TEST(LauncherPlayers, TabsAndPorts) {
  const TabCase cases[] = {
      {"NES description", &kSystemProfileNes, 2, 0, 0, 0, 0, 0, 2, 2, {0, 1, -1}},
      {"one player", &kSystemProfileNes, 1, 0, 0, 0, 0, 0, 1, 0, {0, -1}},
      {"one player with the mouse on seat 1", &kSystemProfilePsx, 1, 0, 0, 0, 1, 3, 2, 2, {0, 1, -1}},
      {"mouse on seat 1 but not offered", &kSystemProfilePsx, 1, 0, 0, 0, 0, 3, 1, 0, {0, -1}},
      {"port mask 0b101", &kSystemProfileNes, 2, 0x5, 0, 0, 0, 0, 2, 2, {0, 2, -1}},
      {"single-bit mask", &kSystemProfileNes, 2, 0x8, 0, 0, 0, 0, 2, 0, {3, -1}},
      {"fixed controllers", &kSystemProfileNes, 2, 0, 1, 0, 0, 0, 2, 0, {0, 1, -1}},
      {"PlayStation 8 players without multitap", &kSystemProfilePsx, 8, 0, 0, 0, 0, 0, 2, 2, {0, 1, -1}},
      {"PlayStation 8 players with multitap", &kSystemProfilePsx, 8, 0, 0, 1, 0, 0, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
      {"SNES 5 players", &kSystemProfileSnes, 5, 0, 0, 0, 0, 0, 5, 5, {0, 1, 2, 3, 4, -1}},
  };
  for (const TabCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new model and then overwrites the fields directly, so nothing carries over
    // and combinations that a game description might not produce can still be tested.
    auto m = init_model(nullptr, nullptr);
    m->system_profile = c.profile;
    m->players = c.players;
    m->port_mask = c.port_mask;
    m->fixed_controllers = (uint8_t)c.fixed;
    m->settings.multitap = c.multitap;
    m->ps1_mouse_offered = (uint8_t)c.mouse_offered;
    // Source kind 3 on seat 1 brings up a second player in a one-player game only if the mouse is
    // offered; otherwise the stored setting is ignored.
    m->settings.source_kind[1] = c.seat1_source;
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.want_visible);
    EXPECT_EQ(launcher_model_player_tabs(m.get()), c.want_tabs);
    for (size_t t = 0; t < c.want_ports.size(); t++)
      EXPECT_EQ(launcher_model_controller_port(m.get(), (int)t), c.want_ports[t]) << "tab " << t;
    EXPECT_EQ(launcher_model_controller_port(m.get(), -1), -1);
  }
  // A null model counts as one visible player without tabs.
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  EXPECT_EQ(launcher_model_player_tabs(nullptr), 0);
}

// Reaches the same player answers as the first table row, but through a game description passed to
// init instead of fields set by hand.
TEST(LauncherPlayers, NesDescriptionThroughInit) {
  NesGame nes;
  auto m = init_model(nullptr, &nes.info);
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  EXPECT_EQ(launcher_model_player_tabs(m.get()), 2);
  EXPECT_EQ(launcher_model_controller_port(m.get(), 1), 1);
  EXPECT_EQ(launcher_model_controller_port(m.get(), 2), -1);
  EXPECT_EQ(launcher_model_card_tabs(m.get()), 0);
  EXPECT_FALSE(launcher_model_multitap_available(m.get()));
  EXPECT_FALSE(launcher_model_dashboard_tabbed(m.get()));
  EXPECT_FALSE(launcher_model_virtual_stylus_available(m.get()));
  EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 2);
}

TEST(LauncherPlayers, SelectedTabs) {
  auto m = init_model(nullptr, nullptr);  // two players: two tabs
  // The stored tab may be out of range; the getter clamps it to the current tabs, so with two tabs
  // 5 reads as 1 and -4 as 0.
  m->player_tab = 5;
  EXPECT_EQ(launcher_model_player_tab(m.get()), 1);
  m->player_tab = -4;
  EXPECT_EQ(launcher_model_player_tab(m.get()), 0);
  // The setter clamps to the fixed range 0 to 7, not to the current tab count, so 12 is stored as
  // 7 and the getter narrows it further when read.
  launcher_model_set_player_tab(m.get(), 12);
  EXPECT_EQ(m->player_tab, 7);
  // Fixed controllers remove the tabs, so the selected tab reads 0 although 7 is still stored.
  m->fixed_controllers = 1;
  EXPECT_EQ(launcher_model_player_tab(m.get()), 0);
  // Card tabs follow the same split: the setter keeps 0 or 1, and the getter gives 0 when the
  // profile has no card tabs.
  launcher_model_set_card_tab(m.get(), -3);
  EXPECT_EQ(m->card_tab, 0);
  launcher_model_set_card_tab(m.get(), 9);
  EXPECT_EQ(m->card_tab, 1);
  EXPECT_EQ(launcher_model_card_tab(m.get()), 0);  // no card tabs on this profile
}

// Gives the card service a non-null set_path, so that the rows differ only in descriptors and card
// count.
int set_path_ok(void *, int, const char *, char *, size_t) { return 0; }

struct CardCase {
  const char *name;
  const LauncherSystemProfile *profile;
  int limit;
  int service;  // 0 none, 1 usable, 2 without descriptors
  int service_cards;
  int stored_tab;
  int want_tabs;
  int want_tab;
};

// File cards take their tab count from the profile's slots, lowered by card_slot_limit when that
// is set; 0 means no limit. Five slots still give two tabs. Host cards give tabs only with a
// service that has descriptors and, in these rows, exactly two cards; a service of three gives
// none.
TEST(LauncherPlayers, CardTabs) {
  // A tabbed profile with host-managed cards, built from the PlayStation row.
  static LauncherSystemProfile host_cards = kSystemProfilePsx;
  // The copies are changed in a single field each, so a different result can come only from that
  // field. The shared PlayStation row itself stays untouched.
  host_cards.card_kind = LAUNCHER_CARD_HOST;
  static LauncherSystemProfile one_slot = kSystemProfilePsx;
  one_slot.card_slots = 1;
  static LauncherSystemProfile odd_slots = kSystemProfilePsx;
  odd_slots.card_slots = 5;
  const CardCase cases[] = {
      {"PlayStation files", &kSystemProfilePsx, 0, 0, 0, 1, 2, 1},
      {"files limited to one slot", &kSystemProfilePsx, 1, 0, 0, 1, 1, 0},
      {"profile of one slot", &one_slot, 0, 0, 0, 0, 1, 0},
      {"odd slot count gives 2", &odd_slots, 0, 0, 0, 1, 2, 1},
      {"host cards, usable service of 2", &host_cards, 0, 1, 2, 1, 2, 1},
      {"host cards, service of 3 cards", &host_cards, 0, 1, 3, 1, 0, 0},
      {"host cards, no descriptors", &host_cards, 0, 2, 2, 1, 0, 0},
      {"host cards, no service", &host_cards, 0, 0, 0, 1, 0, 0},
      {"untabbed profile", &kSystemProfileDreamcast, 0, 1, 2, 1, 0, 0},
  };
  // Only the address matters here: it makes the descriptor pointer non-null.
  static int descriptors[2];
  for (const CardCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = init_model(nullptr, nullptr);
    LauncherHostCardService svc{};
    svc.card_descriptors = c.service == 2 ? nullptr : descriptors;
    svc.card_count = c.service_cards;
    svc.set_path = set_path_ok;
    m->system_profile = c.profile;
    m->card_slot_limit = c.limit;
    m->host_card_service = c.service ? &svc : nullptr;
    m->card_tab = c.stored_tab;
    EXPECT_EQ(launcher_model_card_tabs(m.get()), c.want_tabs);
    // The stored tab is 1 in most rows, so a result of 0 shows that the getter fell back because
    // fewer than two tabs exist.
    EXPECT_EQ(launcher_model_card_tab(m.get()), c.want_tab);
  }
}

TEST(LauncherPlayers, Multitap) {
  auto m = init_model(nullptr, nullptr);
  m->system_profile = &kSystemProfilePsx;
  m->players = 8;
  EXPECT_TRUE(launcher_model_multitap_available(m.get()));
  EXPECT_FALSE(launcher_model_multitap_enabled(m.get()));
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 8);
  // Switching multitap off leaves two visible players, so a configuration page open on player 6
  // must move back to 1, the last valid index.
  m->config_player = 6;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->settings.multitap, 0);
  EXPECT_EQ(m->config_player, 1);
  // With two players, or on the SNES profile even with eight, the toggle must leave the setting
  // alone.
  m->players = 2;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->settings.multitap, 0);
  m->system_profile = &kSystemProfileSnes;
  m->players = 8;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->settings.multitap, 0);

  m->system_profile = &kSystemProfilePsx;
  // With analog not offered, the default pad mode decides: mode 2 keeps the option unavailable and
  // its toggle without effect, mode 1 makes it available.
  m->analog_offered = 0;
  m->default_pad_mode = 2;
  EXPECT_FALSE(launcher_model_multitap_analog_available(m.get()));
  launcher_model_toggle_multitap_analog(m.get());
  EXPECT_EQ(m->settings.multitap_analog, 0);
  m->default_pad_mode = 1;
  EXPECT_TRUE(launcher_model_multitap_analog_available(m.get()));
  launcher_model_toggle_multitap_analog(m.get());
  EXPECT_TRUE(launcher_model_multitap_analog_enabled(m.get()));
  launcher_model_toggle_multitap_analog(m.get());
  EXPECT_FALSE(launcher_model_multitap_analog_enabled(m.get()));
}

// The setting has three states. A stored 0 reads as on once the stylus is offered, so the first
// toggle stores -1 and the second stores 1. While it is not offered, it reads as off and the
// toggle changes nothing.
TEST(LauncherPlayers, VirtualStylus) {
  auto m = init_model(nullptr, nullptr);
  m->settings.virtual_stylus = 0;
  EXPECT_FALSE(launcher_model_virtual_stylus_enabled(m.get()));  // not offered
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.virtual_stylus, 0);
  m->virtual_stylus_offered = 1;
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));
  std::vector<int> seen;
  for (int i = 0; i < 2; i++) {
    launcher_model_toggle_virtual_stylus(m.get());
    seen.push_back(m->settings.virtual_stylus);
  }
  EXPECT_EQ(seen, (std::vector<int>{-1, 1}));
}

// The record is returned only for its own port and only with a non-empty device name. The result
// is the caller's own record, compared by address.
TEST(LauncherPlayers, FixedController) {
  VorelLauncherCFixedController fc{};
  fc.port = 1;
  fc.device_name = "Microphone";
  auto m = init_model(nullptr, nullptr);
  m->fixed_controller_info = &fc;
  EXPECT_EQ(launcher_model_fixed_controller(m.get(), 1), &fc);
  EXPECT_EQ(launcher_model_fixed_controller(m.get(), 0), nullptr);
  fc.device_name = "";
  EXPECT_EQ(launcher_model_fixed_controller(m.get(), 1), nullptr);
  fc.device_name = nullptr;
  EXPECT_EQ(launcher_model_fixed_controller(m.get(), 1), nullptr);
  EXPECT_EQ(launcher_model_fixed_controller(nullptr, 1), nullptr);
}

// answer is what the lobby callback returns for the room size; want is the seat count after limits
// and fallbacks.
struct SeatCase {
  int lobby;
  int answer;
  int players;
  int lan;
  int want;
};

TEST(LauncherPlayers, RoomSeats) {
  // The result stays between 2 and 8: an answer of 12 becomes 8, and an answer of 1 with one
  // player becomes 2. An answer of 1 with five players gives 5, and -7 with eight gives 8. Without
  // a lobby the answer of 6 is ignored and the player count decides, again with at least 2.
  const SeatCase cases[] = {
      {1, 12, 2, 0, 8}, {1, 1, 1, 0, 2}, {1, 1, 5, 0, 5}, {1, 0, 3, 1, 3},
      {1, 4, 2, 1, 4},  {0, 6, 3, 0, 3}, {0, 6, 1, 0, 2}, {1, -7, 8, 0, 8},
  };
  for (const SeatCase &c : cases) {
    NesGame nes;
    nes.info.lobby_available = c.lobby;
    nes.netplay.max_slots_answer = c.answer;
    auto m = init_model(nullptr, &nes.info);
    m->players = c.players;
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), c.lan), c.want) << c.answer << " " << c.players;
    // The LAN flag must reach the callback unchanged; without a lobby there is no call to check.
    if (c.lobby) {
      EXPECT_EQ(nes.netplay.max_slots_lan_arg, c.lan);
    }
  }
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
}

// A swap must move everything that belongs to a seat, in settings and in the model alike. Deadzone
// and pad mode are set on different seats to show that values travel both ways.
TEST(LauncherPlayers, SwapSeats) {
  auto m = init_model(nullptr, nullptr);
  launcher_model_set_source(m.get(), 0, LAUNCHER_SRC_GAMEPAD, 3, "Pad A", "guid-a");
  m->settings.deadzone[0] = 10;
  m->settings.pad_mode[1] = 2;
  launcher_model_set_source(m.get(), 1, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  swap_seats_0_1(m.get());
  EXPECT_EQ(m->settings.source_kind[1], LAUNCHER_SRC_GAMEPAD);
  // The saved slot is the pad instance plus one, so instance 3 is stored as 4 while
  // source_pad_instance keeps 3.
  EXPECT_EQ(m->settings.source_pad_slot[1], 4);
  EXPECT_EQ(m->source_pad_instance[1], 3);
  EXPECT_STREQ(m->source_pad_name[1], "Pad A");
  EXPECT_STREQ(m->settings.source_pad_guid[1], "guid-a");
  EXPECT_EQ(m->settings.deadzone[1], 10);
  EXPECT_EQ(m->settings.source_kind[0], LAUNCHER_SRC_KEYBOARD);
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  EXPECT_STREQ(m->source_pad_name[0], "");
}

}  // namespace
