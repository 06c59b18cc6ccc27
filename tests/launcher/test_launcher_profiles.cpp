// The console profile table and the row chooser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_api.h"
#include "launcher/launcher_profiles.h"

namespace {

// One description and the row it must choose. want is compared by address, so an equal copy of a
// profile would not pass.
struct ChooseCase {
  const char *name;
  int renderer_offered;
  int bios_needed;
  const LauncherSystemProfile *want;
};

// The name is compared as a whole and without regard to case, and several names may lead to one
// row, as "Famicom Disk System" and "nintendo" do for the NES. A name that matches nothing is no
// error: the description switches then decide between PlayStation and SNES. "NES" is such a name,
// although it is the key of a row, so it gives SNES, or PlayStation when bios_needed is set.
TEST(LauncherProfiles, Chooser) {
  const ChooseCase cases[] = {
      {"NINTENDO ENTERTAINMENT SYSTEM", 0, 0, &kSystemProfileNes},
      {"Nintendo Entertainment System", 0, 0, &kSystemProfileNes},
      {"nintendo", 0, 0, &kSystemProfileNes},
      {"Famicom Disk System", 0, 0, &kSystemProfileNes},
      {"FAMICOM", 0, 0, &kSystemProfileNes},
      {"NES", 0, 0, &kSystemProfileSnes},  // no named row: falls back
      {"NES", 0, 1, &kSystemProfilePsx},   // ... to PlayStation with a BIOS switch
      {"PlayStation 2", 0, 0, &kSystemProfilePs2},
      {"PlayStation", 0, 0, &kSystemProfilePsx},
      {"", 1, 0, &kSystemProfilePsx},
      {nullptr, 1, 0, &kSystemProfilePsx},
      {nullptr, 0, 0, &kSystemProfileSnes},
      {"sega saturn", 0, 0, &kSystemProfileSaturn},
      {"Saturn", 0, 0, &kSystemProfileSaturn},
      {"SEGA 32X", 0, 0, &kSystemProfileGenesis},
      {"genesis", 0, 0, &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", 0, 0, &kSystemProfileGba},
      {"game boy color", 0, 0, &kSystemProfileGbc},
      {"GAME BOY", 0, 0, &kSystemProfileGb},
      {"NINTENDO DS", 0, 0, &kSystemProfileNds},
      {"Nintendo 3DS", 0, 0, &kSystemProfile3ds},
      {"NINTENDO 64", 0, 0, &kSystemProfileN64},
      {"Game Gear", 0, 0, &kSystemProfile_smsgg},
      {"DREAMCAST BIOS", 0, 0, &kSystemProfileDreamcastBios},
      {"SEGA DREAMCAST", 0, 0, &kSystemProfileDreamcast},
      {"Virtual Boy", 0, 0, &kSystemProfile_vb},
      {"3do", 0, 0, &kSystemProfile3do},
      {"Philips CD-i", 0, 0, &kSystemProfileCdi},
      {"PSP", 0, 0, &kSystemProfilePsp},
      {"PlayStation Vita", 0, 0, &kSystemProfileVita},
      {"SUPER NINTENDO ", 0, 0, &kSystemProfileSnes},  // whole text only: trailing blank falls back
  };
  for (const ChooseCase &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    LauncherGameInfo g;
    // Zeroing the record turns every description switch off, so that only the fields set below can
    // influence the choice.
    memset(&g, 0, sizeof g);
    g.system_name = c.name;
    g.renderer_offered = c.renderer_offered;
    g.bios_needed = c.bios_needed;
    // The key of the chosen row is printed on failure, since the compared addresses alone would
    // not tell which profile came back.
    EXPECT_EQ(launcher_profile_choose(&g), c.want) << launcher_profile_choose(&g)->key;
  }
  // Even without a description the chooser returns a row, so callers get the SNES profile instead
  // of a null pointer.
  EXPECT_EQ(launcher_profile_choose(nullptr), &kSystemProfileSnes);
  // Each of the five description switches picks the PlayStation row.
  for (int sw = 0; sw < 5; sw++) {
    LauncherGameInfo g;
    memset(&g, 0, sizeof g);
    // The pointers refer to this pass's own record, so the array is rebuilt each time. Exactly one
    // switch is set per pass and no name is given, which shows that each switch is enough by
    // itself.
    int32_t *flags[5] = {&g.pad_modes_offered, &g.window_size_offered, &g.renderer_offered, &g.bios_needed,
                         &g.supersampling_offered};
    *flags[sw] = 1;
    EXPECT_EQ(launcher_profile_choose(&g), &kSystemProfilePsx) << sw;
  }
}

// Copies a null-terminated list into a vector so that content, order and length are compared in
// one step. A null list gives an empty vector, the same as a list without entries.
std::vector<std::string> list(const char *const *items) {
  std::vector<std::string> out;
  for (; items && *items; items++) out.push_back(*items);
  return out;
}

// Pins the whole row, including the fields that are zero or null, so that a value shifted into a
// neighbouring column of the table is noticed.
TEST(LauncherProfiles, NesRowFieldByField) {
  const LauncherSystemProfile &p = kSystemProfileNes;
  EXPECT_STREQ(p.key, "nes");
  EXPECT_STREQ(p.display_name, "NINTENDO ENTERTAINMENT SYSTEM");
  EXPECT_STREQ(p.family_key, "nes");
  EXPECT_STREQ(p.media_word, "ROM");
  // This one is an ASSERT because the loop below reads eight entries; with a shorter button list
  // it must not run.
  ASSERT_EQ(p.button_count, 8);
  const char *buttons[8] = {"Up", "Down", "Left", "Right", "A", "B", "Start", "Select"};
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(p.buttons[i].label, buttons[i]);
    // A button's id equals its position in the list, so reordering the labels also changes which
    // id each one has.
    EXPECT_EQ(p.buttons[i].id, i);
  }
  EXPECT_STREQ(p.pad_picture, "pad_nes.tga");
  EXPECT_EQ(p.pad_picture_analog, nullptr);
  EXPECT_EQ(p.pad_picture_digital, nullptr);
  EXPECT_EQ(p.player_limit, 4);
  EXPECT_EQ(p.switch_a, 0);
  EXPECT_EQ(p.binding_slots, 0);
  EXPECT_EQ(p.switch_b, 0);
  EXPECT_EQ(p.pad_modes, nullptr);
  EXPECT_EQ(p.pad_mode_count, 0);
  EXPECT_EQ(p.map_all_order_offered, 0);
  EXPECT_EQ(p.button_order, nullptr);
  EXPECT_EQ(p.button_order_counts[0], 0);
  EXPECT_EQ(p.button_order_counts[1], 0);
  EXPECT_EQ(p.tpak_ports, 0);
  EXPECT_EQ(p.dashboard_tabbed, 0);
  EXPECT_EQ(p.card_kind, 1);
  EXPECT_EQ(p.card_slots, 1);
  EXPECT_EQ(p.card_blocks_hook, nullptr);
  // Only the first four of the sixteen switches are on. The message counts from 1, so index 3 is
  // reported as switch 4.
  for (int i = 0; i < 16; i++) EXPECT_EQ(p.switches[i], i < 4 ? 1 : 0) << "switch " << i + 1;
  EXPECT_EQ(p.ws_cells_offered, 0);
  EXPECT_EQ(p.disc_based, 0);
  EXPECT_EQ(p.disc_verifier, nullptr);
  EXPECT_EQ(p.verdict_by_serial, 0);
  EXPECT_EQ(p.hotkey_mask, 0u);
  // Panel order is part of the check: the same names in another order would fail.
  EXPECT_EQ(list(p.dashboard_panels), (std::vector<std::string>{"game", "controller"}));
  EXPECT_EQ(list(p.settings_panels), (std::vector<std::string>{"video", "audio", "system"}));
  EXPECT_EQ(list(p.controller_panels), std::vector<std::string>{"controller_config"});
  EXPECT_EQ(p.screen_kinds, nullptr);
  EXPECT_EQ(p.screen_kind_count, 0);
  // Stops the test before rom_patterns[0] is read from an empty list.
  ASSERT_EQ(p.rom_pattern_count, 1);
  EXPECT_STREQ(p.rom_patterns[0], "*.nes");
  EXPECT_STREQ(p.rom_file_label, "NES ROM (.nes)");
  EXPECT_EQ(list(p.renderer_labels), (std::vector<std::string>{"Accelerated", "Software"}));
  EXPECT_EQ(p.audio_switch, 1);
  EXPECT_STREQ(p.brand_picture, "brand_nes.tga");
  EXPECT_EQ(p.wordmark_picture, nullptr);
}

// The columns in which the consoles differ most, in the order of the initialisers below. Since
// nearly all are plain integers, swapping two of them would still compile.
struct RowCase {
  const char *key;
  const char *display;
  const char *medium;
  int players;
  int buttons;
  int card_kind;
  int card_slots;
  int disc;
  int pattern_count;
  int binding_slots;
  int audio_switch;
};

TEST(LauncherProfiles, TableColumns) {
  // Rows are matched to kSystemProfiles by index, so both must keep the same order, and a new
  // profile needs a row at the same place. A surplus row does not compile; a missing one is filled
  // with zeros and null pointers and fails on the key.
  const RowCase rows[LAUNCHER_PROFILE_COUNT] = {
      {"saturn", "SEGA SATURN", "Disc", 2, 13, 0, 0, 1, 1, 0, 1},
      {"smsgg", "MASTER SYSTEM", "ROM", 1, 7, 0, 0, 0, 2, 1, 1},
      {"3do", "3DO", "Disc", 1, 11, 1, 1, 0, 1, 0, 1},
      {"cdi", "PHILIPS CD-I", "Disc", 1, 6, 0, 0, 1, 2, 1, 1},
      {"vb", "VIRTUAL BOY", "ROM", 4, 14, 1, 1, 0, 3, 1, 1},
      {"dreamcast-bios", "DREAMCAST BIOS", "BIOS", 4, 15, 3, 1, 0, 1, 0, 1},
      {"dreamcast", "SEGA DREAMCAST", "Disc", 4, 15, 3, 1, 1, 3, 0, 1},
      {"3ds", "NINTENDO 3DS", "Cartridge", 1, 16, 0, 0, 0, 2, 0, 1},
      {"nds", "NINTENDO DS", "ROM", 1, 12, 0, 0, 0, 2, 0, 1},
      {"gbc", "GAME BOY COLOR", "ROM", 1, 8, 1, 1, 0, 3, 2, 0},
      {"gb", "GAME BOY", "ROM", 1, 8, 1, 1, 0, 3, 2, 0},
      {"genesis", "SEGA GENESIS", "ROM", 6, 12, 1, 1, 0, 4, 1, 0},
      {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", 4, 8, 1, 1, 0, 1, 0, 1},
      {"n64", "NINTENDO 64", "ROM", 4, 18, 1, 1, 0, 3, 1, 0},
      {"gba", "GAME BOY ADVANCE", "ROM", 1, 10, 1, 1, 0, 3, 1, 0},
      {"psvita", "PLAYSTATION VITA", "Backup", 1, 20, 0, 0, 1, 4, 1, 1},
      {"psp", "PSP", "Game / VSH", 1, 12, 0, 0, 1, 2, 0, 1},
      {"ps2", "PLAYSTATION 2", "Disc", 2, 24, 0, 0, 0, 5, 1, 1},
      {"psx", "PLAYSTATION", "Disc", 8, 24, 2, 2, 1, 5, 2, 1},
      {"snes", "SUPER NINTENDO", "ROM", 8, 12, 1, 1, 0, 4, 1, 0},
  };
  for (int i = 0; i < LAUNCHER_PROFILE_COUNT; i++) {
    const LauncherSystemProfile &p = *kSystemProfiles[i];
    const RowCase &r = rows[i];
    SCOPED_TRACE(r.key);
    EXPECT_STREQ(p.key, r.key);
    EXPECT_STREQ(p.display_name, r.display);
    EXPECT_STREQ(p.media_word, r.medium);
    EXPECT_EQ(p.player_limit, r.players);
    EXPECT_EQ(p.button_count, r.buttons);
    EXPECT_EQ(p.card_kind, r.card_kind);
    EXPECT_EQ(p.card_slots, r.card_slots);
    EXPECT_EQ(p.disc_based, r.disc);
    EXPECT_EQ(p.rom_pattern_count, r.pattern_count);
    EXPECT_EQ(p.binding_slots, r.binding_slots);
    EXPECT_EQ(p.audio_switch, r.audio_switch);
    // The ids must run from 0 without gaps in every profile, and each counted button needs a
    // label.
    for (int b = 0; b < p.button_count; b++) {
      ASSERT_NE(p.buttons[b].label, nullptr);
      EXPECT_EQ(p.buttons[b].id, b);
    }
    EXPECT_EQ(list(p.controller_panels), std::vector<std::string>{"controller_config"});
    // The list pointer must be checked first, because the next line reads its first entry. Every
    // dashboard starts with the "game" panel.
    ASSERT_NE(p.dashboard_panels, nullptr);
    EXPECT_STREQ(p.dashboard_panels[0], "game");
  }
  // Columns that only a few rows have.
  EXPECT_EQ(kSystemProfilePsx.dashboard_tabbed, 1);
  EXPECT_EQ(kSystemProfileN64.tpak_ports, 1);
  EXPECT_EQ(kSystemProfileGenesis.ws_cells_offered, 1);
  // Protects the reads of pad_modes[1] below, which need two modes.
  ASSERT_EQ(kSystemProfileGenesis.pad_mode_count, 2);
  EXPECT_STREQ(kSystemProfileGenesis.pad_modes[1].label, "6-Button");
  // The 6-button mode uses all 12 buttons that the table gives for this profile.
  EXPECT_EQ(kSystemProfileGenesis.pad_modes[1].button_count, 12);
  // The mode value is separate from the position in the list: the first PlayStation entry has mode
  // 1, not 0.
  EXPECT_EQ(kSystemProfilePsx.pad_modes[0].mode, 1);
  EXPECT_EQ(kSystemProfilePsx.hotkey_mask, 0xec391u);
  EXPECT_EQ(kSystemProfileSnes.hotkey_mask, 0xc7ffu);
  EXPECT_EQ(kSystemProfileN64.button_order[0], 4);
  EXPECT_EQ(kSystemProfileSnes.button_order_counts[1], 4);
  EXPECT_STREQ(kSystemProfileN64.wordmark_picture, "wordmark_n64.tga");
  EXPECT_EQ(kSystemProfileGba.screen_kind_count, 5);
  EXPECT_STREQ(kSystemProfileGb.screen_kinds[6], "Super Game Boy (No Border)");
  // A profile may have no family key, so code that reads it must allow for null. Two profiles can
  // also share one: the Dreamcast BIOS row uses "dreamcast", which differs from its own key.
  EXPECT_EQ(kSystemProfile_smsgg.family_key, nullptr);
  EXPECT_STREQ(kSystemProfileDreamcastBios.family_key, "dreamcast");
  // Index 23 is the last of the 24 PlayStation buttons, and index 19 below is the last of the 20
  // on the Vita, so a label lost or added earlier in either list would show here.
  EXPECT_STREQ(kSystemProfilePsx.buttons[23].label, "R-Stick Right");
  EXPECT_STREQ(kSystemProfileVita.buttons[19].label, "Right stick right");
  EXPECT_EQ(list(kSystemProfileGba.settings_panels),
            (std::vector<std::string>{"video", "audio", "system", "solar", "hotkeys"}));
  // Switch 16 of the sixteen per-console switches.
  int with16 = 0;
  // Adds up the values themselves, so the sum equals the number of profiles only while the switch
  // is stored as 0 or 1. Index 15 is switch 16.
  for (const LauncherSystemProfile *p : kSystemProfiles) with16 += p->switches[15];
  EXPECT_EQ(with16, 5);
}

// Case is ignored but length is not: "NES " with a trailing blank differs from "NES". A null on
// either side compares as unequal instead of being read, while two empty texts are equal.
TEST(LauncherProfiles, TextEqualNoCase) {
  EXPECT_TRUE(launcher_text_equal_nocase("Nes", "nES"));
  EXPECT_FALSE(launcher_text_equal_nocase("NES", "NES "));
  EXPECT_FALSE(launcher_text_equal_nocase(nullptr, "x"));
  EXPECT_FALSE(launcher_text_equal_nocase("x", nullptr));
  EXPECT_TRUE(launcher_text_equal_nocase("", ""));
}

}  // namespace
