// The SNES settings table in config.ini: reading, key-by-key writing, and nothing at all
// for other systems.
#include <gtest/gtest.h>

#include "binds_fixture.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_settings.h"
#include "launcher_fixture.h"

using binds_test::TempDir;

namespace {

// A minimal game description for the SNES table. The settings_path in info points into this
// object's own string, so the object must outlive each use of info, and a copy would still point
// at the original's text.
struct SnesGame {
  LauncherGameInfo info;
  std::string path;
  explicit SnesGame(const std::string &p) : path(p) {
    // Clearing everything first leaves each offer off except the two switched on below.
    // DisplayAspect is therefore not read in the table test.
    memset(&info, 0, sizeof info);
    info.system_name = "Super Nintendo";
    info.settings_path = path.c_str();
    info.vsync_offered = 1;
    info.shader_offered = 1;
  }
};

// Starting values for the tests. They are valid and differ from what the files contain, so a
// rejected line is recognised by the old value still being there, such as volume 50.
LauncherHostSettings base() {
  LauncherHostSettings s;
  memset(&s, 0, sizeof s);
  s.window_scale = 3;
  s.volume = 50;
  s.vsync = 1;
  s.audio_rate = 48000;
  return s;
}

struct ReadCase {
  const char *text;
  size_t field;  // offset of an int32 field
  int32_t expected;
};

// Section and key names and words such as FALSE are matched without regard to case. Bad values are
// ignored and not cut to the limit: volume 140 leaves 50 and scale 9 leaves 3. A key before any
// section, or after a header with no closing bracket, is ignored too. Adding 4 to an offset
// reaches the second player's int32.
const ReadCase kReads[] = {
    {"[Graphics]\nVSync = adaptive\n", offsetof(LauncherHostSettings, vsync), 3},
    {"[graphics]\nvsync = FALSE\n", offsetof(LauncherHostSettings, vsync), 2},
    {"[Sound]\nVolume = 140\n", offsetof(LauncherHostSettings, volume), 50},
    {"[Sound]\nVolume = 70 ; note\n", offsetof(LauncherHostSettings, volume), 70},
    {"[Sound]\nVolume = 7x\n", offsetof(LauncherHostSettings, volume), 50},
    {"[ Sound ]\nVolume=20\r\n", offsetof(LauncherHostSettings, volume), 20},
    {"Volume = 20\n", offsetof(LauncherHostSettings, volume), 50},
    {"[Sound\nVolume = 20\n", offsetof(LauncherHostSettings, volume), 50},
    {"[Graphics]\nOutputMethod = opengl\n", offsetof(LauncherHostSettings, output_method), 2},
    {"[Graphics]\nDisplayAspect = SquarePixels\n", offsetof(LauncherHostSettings, aspect), 0},
    {"[Graphics]\nIgnoreAspectRatio = true\n", offsetof(LauncherHostSettings, ignore_aspect), 1},
    {"[Graphics]\nWindowScale = 9\n", offsetof(LauncherHostSettings, window_scale), 3},
    {"[Controller]\nSourceP2 = 2\n", offsetof(LauncherHostSettings, source_kind) + 4, 2},
    {"[GamepadMap]\nDeadzoneP2 = 30\n", offsetof(LauncherHostSettings, deadzone) + 4, 30},
};

TEST(LauncherSettingsSnes, ReaderTable) {
  SnesGame game("unused");
  for (const ReadCase &c : kReads) {
    LauncherHostSettings s = base();
    launcher_settings_parse(&s, &game.info, c.text, strlen(c.text));
    int32_t got;
    // Copies the bytes at the offset, so one loop can read any int32 field without a cast to
    // another pointer type.
    memcpy(&got, reinterpret_cast<const char *>(&s) + c.field, sizeof got);
    EXPECT_EQ(got, c.expected) << c.text;  // DisplayAspect: not offered, so not read
  }
}

TEST(LauncherSettingsSnes, TextsAndLongLines) {
  SnesGame game("unused");
  LauncherHostSettings s = base();
  // The line is far too long for the reader and must be dropped whole; a shortened path would
  // point at a different file.
  std::string long_line = "[Graphics]\nShader = " + std::string(3000, 's') + "\n";
  launcher_settings_parse(&s, &game.info, long_line.data(), long_line.size());
  EXPECT_STREQ(s.shader_path, "");
  // 39 characters still fit next to the terminator and 40 do not. The shader line shows that a #
  // inside a value belongs to it.
  std::string guid = "[Controller]\nGuidP1 = " + std::string(39, 'g') + "\nGuidP2 = " + std::string(40, 'g') +
                     "\n[Graphics]\nShader = a # b.glsl\n";
  launcher_settings_parse(&s, &game.info, guid.data(), guid.size());
  EXPECT_EQ(std::string(s.source_pad_guid[0]), std::string(39, 'g'));
  EXPECT_STREQ(s.source_pad_guid[1], "");  // does not fit: ignored
  EXPECT_STREQ(s.shader_path, "a # b.glsl");
}

TEST(LauncherSettingsSnes, SaveRewritesOnlyChangedKeys) {
  TempDir dir;
  std::string path = dir.file("config.ini");
  const std::string original =
      "; SNES settings\n[Graphics]\nWindowScale = 3\nVSync = 1\n\n[Sound]\nVolume=50  \n"
      "AudioFreq = 48000\n";
  binds_test::write_text(path, original);
  SnesGame game(path);
  LauncherHostSettings before = base();
  // Loading first makes this record match the file. The save compares the edited record with it
  // and writes only the keys that differ.
  launcher_settings_load(&before, &game.info);
  LauncherHostSettings edited = before;
  edited.volume = 65;
  EXPECT_EQ(launcher_settings_save(&edited, &before, &game.info), 0);
  std::string expected = original;
  // The 11 characters include the two trailing spaces. The changed line is written anew in the
  // "Key = value" form, while the comment, the blank line and the other keys stay byte for byte.
  expected.replace(expected.find("Volume=50  "), 11, "Volume = 65");
  EXPECT_EQ(binds_test::read_text(path), expected);

  // A shader path with a line feed is never written; out-of-bounds numbers neither.
  before = edited;
  strcpy(edited.shader_path, "evil\n[Graphics]\nVSync = 0");
  edited.window_scale = 12;
  // Refused values do not make the save fail: it returns 0 and the file stays as it was.
  EXPECT_EQ(launcher_settings_save(&edited, &before, &game.info), 0);
  EXPECT_EQ(binds_test::read_text(path), expected);

  // A source change writes SourceP1 and EnableGamepad1; vsync 3 writes "adaptive".
  edited = before;
  edited.source_kind[0] = 2;
  edited.vsync = 3;
  EXPECT_EQ(launcher_settings_save(&edited, &before, &game.info), 0);
  std::string text = binds_test::read_text(path);
  EXPECT_NE(text.find("VSync = adaptive\n"), std::string::npos);
  EXPECT_NE(text.find("[Controller]\nSourceP1 = 2\n"), std::string::npos);
  EXPECT_NE(text.find("[GamepadMap]\nEnableGamepad1 = true\n"), std::string::npos);
  EXPECT_EQ(binds_test::configparser_view(path),
            "[Graphics] windowscale vsync\n[Sound] volume audiofreq\n[Controller] sourcep1\n"
            "[GamepadMap] enablegamepad1\n");
  // Read back into fresh starting values, where vsync is 1, the source 0 and the volume 50, so the
  // three results must come from the file.
  LauncherHostSettings again = base();
  launcher_settings_load(&again, &game.info);
  EXPECT_EQ(again.vsync, 3);
  EXPECT_EQ(again.source_kind[0], 2);
  EXPECT_EQ(again.volume, 65);
}

// For a system without this table, load and save succeed without doing anything: the record keeps
// its bytes and the file its text, even though two fields were edited.
TEST(LauncherSettingsSnes, NesLeavesConfigUntouched) {
  TempDir dir;
  std::string path = dir.file("config.ini");
  const std::string original = "[Display]\nWindowScale = 2\n[Audio]\nVolume = 10\n";
  binds_test::write_text(path, original);
  launcher_test::NesGame nes;
  nes.settings_path = path;
  // The description stores only a pointer, so the path is kept in the fixture's own string, which
  // lives as long as the description.
  nes.info.settings_path = nes.settings_path.c_str();
  LauncherHostSettings s = launcher_test::nes_settings(), edited = s;
  LauncherHostSettings copy;
  memcpy(&copy, &s, sizeof s);  // a byte copy: the record has padding
  launcher_settings_load(&s, &nes.info);
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
  EXPECT_EQ(memcmp(&s, &copy, sizeof s), 0);
  edited.volume = 99;
  edited.source_kind[0] = 2;
  EXPECT_EQ(launcher_settings_save(&edited, &s, &nes.info), 0);
  EXPECT_EQ(binds_test::read_text(path), original);
  EXPECT_EQ(launcher_settings_supported(&nes.info), 0);
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
}

}  // namespace
