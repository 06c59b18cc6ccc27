// The generic keybinds store: names, mouse buttons, named players, log lines and the
// button mask.
#include <gtest/gtest.h>

#include "binds_fixture.h"
#include "launcher/binds/keybinds.h"

using binds_test::TempDir;

namespace {

// One value as read from the file, the code it must give and its spelling when saved.
struct ValueCase {
  const char *value;
  int32_t code;
  const char *written;  // how the save spells it
};

// Names match in any case and aliases are saved under their full name, so "esc" becomes Escape.
// Mouse codes are 512 plus the button number, 515 for MOUSE3; mouse6 is refused and becomes 0, as
// unknown names do.
const ValueCase kValues[] = {
    {"Left Shift", 225, "Left Shift"},
    {"lshift", 225, "Left Shift"},
    {"MOUSE3", 515, "Mouse3"},
    {"mouse6", 0, "None"},
    {"None", 0, "None"},
    {"", 0, "None"},
    {"esc", 41, "Escape"},
    {"Bogus", 0, "None"},
};

TEST(BindsGeneric, ValueTable) {
  for (const ValueCase &c : kValues) {
    int32_t table[VORELUI_KB_PLAYERS * VORELUI_KB_BUTTONS] = {};
    uint32_t named = 0;
    // The key is given as a capital A and must come back as a lower-case one, padded to eight
    // columns.
    std::string text = std::string("[player1]\nA = ") + c.value + "\n";
    vorelui_keybinds_parse(text.data(), text.size(), table, &named);
    EXPECT_EQ(table[0], c.code) << c.value;
    std::string out = vorelui_keybinds_text(table, named);
    EXPECT_NE(out.find(std::string("[player1]\na       = ") + c.written + "\n"), std::string::npos) << c.value;
  }
}

TEST(BindsGeneric, SectionsNamedAndIgnored) {
  int32_t table[VORELUI_KB_PLAYERS * VORELUI_KB_BUTTONS] = {};
  uint32_t named = 0;
  const char text[] = "[Player1]\na = Q\n[player5]\n[player9]\nb = Q\n[player2]\nstart = Q\n";
  // The size leaves out the terminating zero, as the parser takes a length.
  vorelui_keybinds_parse(text, sizeof text - 1, table, &named);
  EXPECT_EQ(table[0], 0);                        // capital P selects nothing
  // The table is flat: player p's button b is at (p - 1) * VORELUI_KB_BUTTONS + b.
  EXPECT_EQ(table[VORELUI_KB_BUTTONS + 6], 20);  // player 2 start
  EXPECT_EQ(named, 1u << 4);                     // player 5 named, player 9 not a player
  std::string out = vorelui_keybinds_text(table, named);
  // A player named in the file is written back even with nothing bound; player 3, never named,
  // gets no section.
  EXPECT_NE(out.find("[player5]\na       = None\n"), std::string::npos);
  EXPECT_EQ(out.find("[player3]"), std::string::npos);
}

TEST(BindsGeneric, InitSaveAndLogLines) {
  TempDir dir;
  std::string config = dir.file("config.ini");
  std::string path = dir.file("keybinds.ini");
  // Carriage returns must not become part of the value, and the bare player5 header must survive
  // the save.
  binds_test::write_text(path, "[player1]\r\nr = MOUSE3\r\n[player5]\r\n");
  vorelui_keybinds_forget();
  testing::internal::CaptureStdout();
  vorelui_keybinds_init(config.c_str());
  EXPECT_EQ(vorelui_keybinds_path(), path);
  EXPECT_EQ(vorelui_keybinds_get_button(1, 5), 515);
  EXPECT_EQ(vorelui_keybinds_get_button(1, 0), 27);  // missing keys keep their value
  ASSERT_EQ(vorelui_keybinds_save(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n[Keybinds] Wrote " + path + "\n");
  // rfind from position 0 can match only at the start, so this checks the first line.
  std::string text = binds_test::read_text(path);
  EXPECT_EQ(text.rfind("# Controller Keybinds\n", 0), 0u);
  EXPECT_NE(text.find("r       = Mouse3\n"), std::string::npos);
  EXPECT_NE(text.find("[player5]\n"), std::string::npos);
  const std::string keys = "a b x y l r start select up down left right l2 r2 l3 r3";
  // Players 1 and 2 are written in any case, player 5 because the loaded file named it.
  EXPECT_EQ(binds_test::configparser_view(path),
            "[player1] " + keys + "\n[player2] " + keys + "\n[player5] " + keys + "\n");
  // A missing file is written with the table.
  vorelui_keybinds_forget();
  TempDir other;
  vorelui_keybinds_init(other.file("x.ini").c_str());
  EXPECT_TRUE(binds_test::exists(other.file("keybinds.ini")));
  // Player numbers: 2 is player 2, 3..8 those players, anything else player 1.
  vorelui_keybinds_set_button(0, 0, 44);
  EXPECT_EQ(vorelui_keybinds_get_button(1, 0), 44);
  vorelui_keybinds_set_button(9, 16, 44);  // button out of range: ignored
  // Player 9 counts as player 1, so this undoes the 44 set through player 0 and brings back 27.
  vorelui_keybinds_reset_player(9);
  EXPECT_EQ(vorelui_keybinds_get_button(1, 0), 27);
  EXPECT_EQ(vorelui_keybinds_default_button(5, 0), 0);
  EXPECT_STREQ(vorelui_keybinds_button_name(16), "?");
  vorelui_keybinds_forget();
}

TEST(BindsGeneric, ButtonMask) {
  vorelui_keybinds_forget();
  // Indexed by scancode, as SDL's keyboard state is.
  uint8_t state[512] = {};
  struct {
    int button;
    uint32_t bit;
  } kBits[] = {{5, 1u << 0}, {4, 1u << 1}, {2, 1u << 2}, {0, 1u << 3},  {11, 1u << 4}, {10, 1u << 5}, {9, 1u << 6},
               {8, 1u << 7}, {6, 1u << 8}, {7, 1u << 9}, {3, 1u << 10}, {1, 1u << 11}, {12, 0},       {13, 0}};
  // One key is down at a time, so the mask must equal exactly that button's bit: button 0 gives
  // bit 3. Buttons 12 and 13 (l2 and r2) have no bit and must give 0.
  for (const auto &c : kBits) {
    memset(state, 0, sizeof state);
    state[vorelui_keybinds_get_button(1, c.button)] = 1;
    EXPECT_EQ(vorelui_keybinds_read_player(state, 1), c.bit) << c.button;
  }
  vorelui_keybinds_set_button(1, 0, 513);  // a mouse button never sets a bit
  // Every key is down, so a clear bit 3 can only come from the binding: code 513 lies past the 512
  // entries and must not be looked up.
  memset(state, 1, sizeof state);
  EXPECT_EQ(vorelui_keybinds_read_player(state, 1) & (1u << 3), 0u);
  EXPECT_EQ(vorelui_keybinds_read_player(nullptr, 1), 0u);
  vorelui_keybinds_forget();
}

}  // namespace
