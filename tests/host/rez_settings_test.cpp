/*
 * Checks how settings are read from and written to an INI file, using real files in a temporary
 * folder made for each test. Most tests put text in config.ini through load(), which returns the
 * messages the reader wrote, and then look at the record s; the others save a record and inspect
 * the file or read it into a second record. A load changes just what the file names, so tests call
 * rez_settings_default before a load that must start fresh. Later tests cover saves that fail, two
 * processes saving at once, a full disk and files edited by hand.
 */
#include "host/window/rez_settings.h"
#include "platform/pl_file.h"
#include "runtime/rez_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, a record filled with defaults and helpers for the files in
// that folder.
class Settings : public ::testing::Test {
protected:
    fs::path dir;
    RezSettings s;
    // Filled by game_load when a test passes it as the extension's context.
    std::vector<std::pair<std::string, std::string>> game_keys;

    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run in parallel out of each other's
        // folders.
        dir =
            fs::temp_directory_path() / (std::string("rez-settings-") + info->name() + "-" + std::to_string(getpid()));
        // Process ids are reused, so a folder left by an earlier run could have the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        rez_settings_default(&s);
    }
    void TearDown() override
    {
        // An injected fault is cleared here too, so that it cannot reach the next test in this
        // process.
        pl_file_fault_clear();
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const char *name = "config.ini") { return (dir / name).string(); }
    // Binary mode on both sides keeps the bytes as given, so tests can compare line ends and
    // trailing spaces exactly.
    void write(const std::string &text, const char *name = "config.ini")
    {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    std::string read(const char *name = "config.ini")
    {
        // A file that cannot be opened reads as an empty string, not as an error.
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Loads text and returns the messages written.
    std::string load(const std::string &text, const rez_settings_extension *ext = nullptr)
    {
        // s is not reset here, so keys absent from the text keep the values they had from an
        // earlier load.
        write(text);
        char *buf = nullptr;
        size_t size = 0;
        FILE *messages = open_memstream(&buf, &size);
        // Unreadable values are reported but do not fail the load: the result is 1 whenever the
        // file could be read.
        EXPECT_EQ(rez_settings_load(&s, path().c_str(), messages, ext), 1);
        // A memory stream's buffer and size are sure to be up to date only after a flush or close,
        // so the close must come before the copy. The buffer then belongs to the caller, hence the
        // free.
        fclose(messages);
        std::string out(buf, size);
        free(buf);
        return out;
    }
};

void game_load(void *context, const char *key, const char *value)
{
    auto *keys = (std::vector<std::pair<std::string, std::string>> *)context;
    // The strings are copied, so the list stays valid whatever the reader does with its line
    // buffer afterwards.
    keys->emplace_back(key, value);
}

void game_save(void *, FILE *file) { fputs("Difficulty = hard\n", file); }

} // namespace

TEST_F(Settings, DefaultsMatchTheTable)
{
    EXPECT_EQ(s.window_scale, 3);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.integer_scale, 1);
    EXPECT_EQ(s.linear_filter, 0);
    EXPECT_EQ(s.sharp_filter, 0);
    EXPECT_STREQ(s.shader, "");
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.audio_enabled, 1);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.skip_launcher, 0);
    EXPECT_EQ(s.rewind_enabled, 1);
    EXPECT_EQ(s.rewind_depth, 100);
    EXPECT_EQ(s.rewind_interval, 4);
    EXPECT_EQ(s.view_mode, 0);
    EXPECT_EQ(s.zapper_mouse, 1);
    EXPECT_EQ(s.zapper_crosshair, 1);
    // No bits are set, as no file has yet named either zapper key;
    // KeybindsZapperOnlyWhereConfigIsSilent depends on this.
    EXPECT_EQ(s.zapper_keys, 0u);
    EXPECT_EQ(s.hd_pack_enabled, 1);
    EXPECT_EQ(s.fds_mode, -1);
    EXPECT_EQ(s.synthesis, 0);
    // 29 is SDL's scancode for Z, which the writer puts out as "a = Z".
    EXPECT_EQ(s.bindings.buttons[0][0].key, 29);
    // Compares the last 11 characters, the length of "/config.ini", because the folder before it
    // depends on the machine.
    EXPECT_STREQ(rez_settings_default_path() + strlen(rez_settings_default_path()) - 11, "/config.ini");
}

TEST_F(Settings, MissingFileLeavesRecordUntouched)
{
    RezSettings before;
    memcpy(&before, &s, sizeof s); // a byte copy: the record has padding
    // A missing file is told apart by the result 0, and not one byte of the record may change.
    EXPECT_EQ(rez_settings_load(&s, path("absent.ini").c_str(), stderr, nullptr), 0);
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
    EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
}

TEST_F(Settings, RoundTripKeepsEveryField)
{
    s.window_scale = 5;
    s.fullscreen = 2;
    s.integer_scale = 0;
    s.linear_filter = 1;
    s.sharp_filter = 1;
    snprintf(s.shader, sizeof s.shader, "assets/shaders/crt.glslp");
    s.vsync = 0;
    s.audio_enabled = 0;
    s.volume = 42;
    s.synthesis = 1;
    s.skip_launcher = 1;
    s.rewind_enabled = 0;
    s.rewind_depth = 33;
    s.rewind_interval = 7;
    snprintf(s.player_name, sizeof s.player_name, "Player One");
    s.view_mode = 2;
    s.zapper_mouse = 0;
    s.zapper_crosshair = 0;
    s.hd_pack_enabled = 0;
    snprintf(s.hd_pack_dir, sizeof s.hd_pack_dir, "packs/hd");
    snprintf(s.fds_bios, sizeof s.fds_bios, "bios/disksys.rom");
    snprintf(s.game_profile, sizeof s.game_profile, "zorvan-weapons-1");
    s.bindings.source[0] = 2;
    s.bindings.source[1] = 0;
    snprintf(s.bindings.device[1], sizeof s.bindings.device[1], "030000005e0400008e02000014010000");
    s.bindings.dead_zone[0] = 12;
    s.bindings.buttons[1][3].key = 44;
    // A pad value from 1000 up is a chord: 1000 plus one bit for each SDL button. Here bits 0 and
    // 1, a and b, give 1000 + 1 + 2 = 1003.
    s.bindings.buttons[0][0].pad = 1003;
    s.bindings.game_buttons[0][0] = {20, 10};
    s.bindings.game_buttons[1][1] = {0, 101};
    s.bindings.shortcuts[3] = {70, 1};
    // An unbound shortcut must come back as unbound and not as its default, D and leftshoulder.
    s.bindings.shortcuts[0] = {0, 0};
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 1);
    // The save goes through a temporary file, which must be gone once it has succeeded.
    EXPECT_FALSE(fs::exists(path("config.ini.tmp")));

    RezSettings back;
    rez_settings_default(&back);
    ASSERT_EQ(rez_settings_load(&back, path().c_str(), stderr, nullptr), 1);
    // Loading sets this mask from the Mouse and Crosshair lines in the file, while the saved
    // record never went through a load. Copying it over lets the byte comparison below cover the
    // rest.
    back.zapper_keys = s.zapper_keys; // set by the reader only
    EXPECT_EQ(back.zapper_keys, 0u);
    // The whole record, so that no field is missed: both were zero-filled by rez_settings_default.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): padding zeroed in both records
    EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
}

TEST_F(Settings, WriterOrderAndOptionalLines)
{
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 1);
    std::string text = read();
    // rfind with position 0 can match only at the start, so this is a test for the exact beginning
    // of the file.
    EXPECT_EQ(text.rfind("# Pelnor cycle-backend settings: the launcher, the in-game menu and the\n"
                         "# window write this file. Keys are SDL key and controller names.\n[Display]\n"
                         "WindowScale = 3\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\n"
                         "SharpFilter = 0\nVSync = 1\nHdPackEnabled = 1\nHdPackDir = \n[Audio]\n"
                         "Enabled = 1\nVolume = 100\nSynthesis = legacy\n[Input]\nPlayer1Source = 1\n",
                         0),
              0u);
    // Shader and GameProfile are written only when they have a value; other empty texts, such as
    // HdPackDir, still get a line.
    EXPECT_EQ(text.find("Shader ="), std::string::npos);
    EXPECT_EQ(text.find("GameProfile"), std::string::npos);
    const char *order[] = {"[Input]",
                           "Player2Deadzone = 30",
                           "[Launcher]",
                           "[Rewind]",
                           "[Netplay]",
                           "[Zapper]",
                           "[FDS]",
                           "# on, off, or default (the game's own setting)\n",
                           "Bios = ",
                           "[Keyboard.Player1]\na = Z\n",
                           "[Gamepad.Player1]\na = a\n",
                           "[Keyboard.Player2]\na = None\n",
                           "[Gamepad.Player2]",
                           "[Keyboard.Shortcuts]\ndisk = D\n",
                           "[Gamepad.Shortcuts]\ndisk = leftshoulder\n",
                           "rewind = back+rightstick\n",
                           "[Game]\nViewMode = 0\n"};
    // Each search starts where the last match began, so the pieces must appear in this order, with
    // other text allowed between them.
    size_t at = 0;
    for (const char *o : order) {
        SCOPED_TRACE(o);
        size_t found = text.find(o, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    // 13 is the length of "ViewMode = 0\n". It has to be the last line, since an extension's own
    // keys are added straight after it.
    EXPECT_TRUE(text.size() >= 13 && text.compare(text.size() - 13, 13, "ViewMode = 0\n") == 0);
}

TEST_F(Settings, ExtensionKeysFollowViewMode)
{
    rez_settings_extension ext = {&game_keys, game_load, game_save};
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), &ext), 1);
    std::string text = read();
    EXPECT_NE(text.find("[Game]\nViewMode = 0\nDifficulty = hard\n"), std::string::npos);
    RezSettings back;
    rez_settings_default(&back);
    // The reader handles ViewMode itself and passes on just the [Game] key it does not know, so
    // the list ends up with one entry.
    ASSERT_EQ(rez_settings_load(&back, path().c_str(), nullptr, &ext), 1);
    ASSERT_EQ(game_keys.size(), 1u);
    EXPECT_EQ(game_keys[0].first, "Difficulty");
    EXPECT_EQ(game_keys[0].second, "hard");
}

TEST_F(Settings, ClampsAndUnreadableValues)
{
    // Values out of range are clamped without a message. The interval does not fit in 32 bits and
    // must still end at the upper bound, 60, rather than wrap round.
    std::string messages = load("[Display]\nWindowScale = 12\nFullscreen = -4\n[Audio]\nVolume = 250\n"
                                "[Rewind]\nDepth = 1\nInterval = 9999999999999\n");
    EXPECT_EQ(messages, "");
    EXPECT_EQ(s.window_scale, 8);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.rewind_depth, 4);
    EXPECT_EQ(s.rewind_interval, 60);

    rez_settings_default(&s);
    messages = load("[Display]\nWindowScale = 0\n");
    EXPECT_EQ(s.window_scale, 1);

    rez_settings_default(&s);
    messages = load("# comment\n[Display]\n\nWindowScale = 3x\nVSync = 0  \nIntegerScale=+0\n");
    EXPECT_EQ(messages, path() + ":4: cannot read WindowScale = 3x (kept the default)\n");
    EXPECT_EQ(s.window_scale, 3);
    EXPECT_EQ(s.vsync, 0);
    EXPECT_EQ(s.integer_scale, 0);
}

// Every ranged key of the file, one step below, at and one step above each of its bounds: a
// read value outside the range becomes the nearest bound, one inside it stays as written.
TEST_F(Settings, EveryRangedKeyIsClampedAtBothBounds)
{
    struct ranged {
        const char *section, *key;
        int lo, hi;
        // A lambda without captures converts to a plain function pointer, so each row can carry
        // its own way to read its field.
        int (*get)(const RezSettings &);
    };
    const ranged keys[] = {
        {"Display", "WindowScale", 1, 8, [](const RezSettings &r) { return (int)r.window_scale; }},
        {"Display", "Fullscreen", 0, 2, [](const RezSettings &r) { return (int)r.fullscreen; }},
        {"Audio", "Volume", 0, 100, [](const RezSettings &r) { return (int)r.volume; }},
        {"Input", "Player1Source", 0, 2, [](const RezSettings &r) { return (int)r.bindings.source[0]; }},
        {"Input", "Player2Source", 0, 2, [](const RezSettings &r) { return (int)r.bindings.source[1]; }},
        {"Input", "Player1Deadzone", 0, 100, [](const RezSettings &r) { return (int)r.bindings.dead_zone[0]; }},
        {"Input", "Player2Deadzone", 0, 100, [](const RezSettings &r) { return (int)r.bindings.dead_zone[1]; }},
        {"Rewind", "Depth", 4, 240, [](const RezSettings &r) { return (int)r.rewind_depth; }},
        {"Rewind", "Interval", 1, 60, [](const RezSettings &r) { return (int)r.rewind_interval; }},
        {"Game", "ViewMode", 0, 2, [](const RezSettings &r) { return (int)r.view_mode; }},
    };
    for (const ranged &k : keys) {
        // For Depth, with bounds 4 and 240, the values written are 3, 4, 5, 239, 240, 241 and two
        // far outside; they read back as 4, 4, 5, 239, 240, 240, 4 and 240. The type is long long
        // because the last value does not fit in 32 bits.
        const struct {
            long long written;
            int read;
        } steps[] = {{k.lo - 1LL, k.lo}, {k.lo, k.lo},       {k.lo + 1LL, k.lo + 1}, {k.hi - 1LL, k.hi - 1},
                     {k.hi, k.hi},       {k.hi + 1LL, k.hi}, {-2147483648LL, k.lo},  {99999999999LL, k.hi}};
        for (const auto &step : steps) {
            // Starts from defaults each time, so a value left by the previous step cannot make
            // this one pass.
            rez_settings_default(&s);
            std::string messages =
                load("[" + std::string(k.section) + "]\n" + k.key + " = " + std::to_string(step.written) + "\n");
            EXPECT_EQ(messages, "") << k.key << " = " << step.written;
            EXPECT_EQ(k.get(s), step.read) << k.key << " = " << step.written;
        }
    }
}

TEST_F(Settings, SectionAndKeyCase)
{
    // A key before the first section is ignored. [display] and its keys match in any case, and
    // text after the closing bracket is allowed. In the binding sections "Keyboard." and "Player1"
    // must be spelled exactly, while "SHORTCUTS" may be in any case. Whatever does not match is
    // skipped without a message.
    std::string messages = load("WindowScale = 5\n[display]\nwindowscale = 6\n[Keyboard.player1]\na = Q\n"
                                "[Keyboard.PLAYER1]\nb = Q\n[Keyboard.Player3]\nc = Q\n"
                                "[keyboard.Shortcuts]\ndisk = Q\n[Keyboard.SHORTCUTS]\nmenu = Q\n"
                                "[DISPLAY] trailing text\nFullscreen = 1\n");
    EXPECT_EQ(messages, "");
    EXPECT_EQ(s.window_scale, 6);
    EXPECT_EQ(s.fullscreen, 1);
    // Still Z: the lower case "player1" section was not taken, or this would be 20, the scancode
    // of Q.
    EXPECT_EQ(s.bindings.buttons[0][0].key, 29);
    EXPECT_EQ(s.bindings.buttons[0][1].key, 27);
    // Still D, scancode 7, because "keyboard." with a small k is not accepted.
    EXPECT_EQ(s.bindings.shortcuts[0].key, 7);
    EXPECT_EQ(s.bindings.shortcuts[1].key, 20);
}

TEST_F(Settings, InputKeys)
{
    // Source 7 is clamped to 2 and dead zone -5 to 0, both silently, while "x" is no number, so it
    // is reported and leaves 30. Player3Source names no field and is skipped.
    std::string messages = load("[Input]\nPlayer1Source = 7\nplayer2Source = 0\nPlayer2SOURCE = 0\n"
                                "Player1Deadzone = -5\nPlayer2Deadzone = x\nPlayer3Source = 1\n"
                                "Player1Device = 0123456789012345678901234567890123456789XYZ\n"
                                "gameprofile = zorvan-weapons-1\n");
    EXPECT_EQ(messages, path() + ":6: cannot read Player2Deadzone = x (kept the default)\n");
    EXPECT_EQ(s.bindings.source[0], 2);
    EXPECT_EQ(s.bindings.source[1], 0);
    EXPECT_EQ(s.bindings.dead_zone[0], 0);
    EXPECT_EQ(s.bindings.dead_zone[1], 30);
    // A device text of 43 characters is cut to the 39 that fit.
    EXPECT_STREQ(s.bindings.device[0], "012345678901234567890123456789012345678");
    EXPECT_STREQ(s.game_profile, "zorvan-weapons-1");
}

TEST_F(Settings, SynthesisWords)
{
    struct Case {
        const char *value;
        int expect;
        bool reported;
    } cases[] = {{"LEGACY", 0, false},
                 {"band-limited", 1, false},
                 {"Band-Limited", 1, false},
                 {"", 1, true},
                 {"cubic", 1, true}};
    // Starts from 1, not the default 0, so that a bad word which reset the field would be noticed.
    s.synthesis = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string messages = load(std::string("[Audio]\nSynthesis = ") + c.value + "\n");
        EXPECT_EQ(s.synthesis, c.expect);
        EXPECT_EQ(!messages.empty(), c.reported);
        // Puts the value back to 1 after "LEGACY", since the later cases expect to find it there.
        if (c.expect == 0)
            s.synthesis = 1;
    }
}

TEST_F(Settings, ZapperWordsAndMask)
{
    // Laser is no known key but is still reported, while Colour = 3 is not: in this section the
    // value is read before the key name is matched.
    std::string messages = load("[Zapper]\nMouse = off\nCrosshair = maybe\nLaser = maybe\nColour = 3\n");
    EXPECT_EQ(s.zapper_mouse, 0);
    EXPECT_EQ(s.zapper_crosshair, 1);
    // A key whose value could not be read does not count as given, so just the Mouse bit is set.
    EXPECT_EQ(s.zapper_keys, REZ_ZAPPER_KEY_MOUSE);
    EXPECT_EQ(messages, path() + ":3: cannot read Crosshair = maybe (kept the default)\n" + path() +
                            ":4: cannot read Laser = maybe (kept the default)\n");
    rez_settings_default(&s);
    load("[zapper]\nmouse = TRUE\ncrosshair = 0\n");
    EXPECT_EQ(s.zapper_mouse, 1);
    EXPECT_EQ(s.zapper_crosshair, 0);
    EXPECT_EQ(s.zapper_keys, REZ_ZAPPER_KEY_MOUSE | REZ_ZAPPER_KEY_CROSSHAIR);
}

TEST_F(Settings, KeybindsZapperOnlyWhereConfigIsSilent)
{
    write("[zapper]\nmouse = false\ncrosshair = false\n[keyboard]\nup = W\n", "keybinds.ini");
    load("[Zapper]\nMouse = on\n");
    // Fills in only the settings whose bit is missing from zapper_keys. The load above set the
    // Mouse bit, so Mouse keeps "on" and Crosshair is taken from this file.
    ASSERT_EQ(rez_settings_zapper_from_keybinds(&s, path("keybinds.ini").c_str()), 1);
    EXPECT_EQ(s.zapper_mouse, 1);     // config.ini said so itself
    EXPECT_EQ(s.zapper_crosshair, 0); // taken from keybinds.ini
    EXPECT_EQ(rez_settings_zapper_from_keybinds(&s, path("nothing.ini").c_str()), 0);
    char beside[64];
    // Swaps the file name after the last slash or backslash, whichever comes later; without
    // either, the new name stands alone.
    EXPECT_EQ(rez_settings_beside("a/b\\c/config.ini", "keybinds.ini", beside, sizeof beside), 1);
    EXPECT_STREQ(beside, "a/b\\c/keybinds.ini");
    EXPECT_EQ(rez_settings_beside("x\\config.ini", "mods", beside, sizeof beside), 1);
    EXPECT_STREQ(beside, "x\\mods");
    EXPECT_EQ(rez_settings_beside("config.ini", "keybinds.ini", beside, sizeof beside), 1);
    EXPECT_STREQ(beside, "keybinds.ini");
    // "folder/keybinds.ini" needs 19 characters and a terminator, so with 8 bytes the call fails
    // and leaves an empty string instead of a shortened path.
    EXPECT_EQ(rez_settings_beside("folder/config.ini", "keybinds.ini", beside, 8), 0);
    EXPECT_STREQ(beside, "");
}

TEST_F(Settings, TextLimits)
{
    std::string shader(512, 's');
    std::string name(100, 'n');
    std::string messages =
        load("[Display]\nShader = ok.glsl\nShader = " + shader + "\n[Netplay]\nPlayerName = " + name + "\n");
    EXPECT_EQ(messages, path() + ":3: cannot read Shader = " + shader + " (kept the default)\n");
    EXPECT_STREQ(s.shader, "ok.glsl");
    EXPECT_EQ(std::string(s.player_name), std::string(63, 'n'));
    // 511 characters fit.
    load("[Display]\nShader = " + std::string(511, 't') + "\n");
    EXPECT_EQ(strlen(s.shader), 511u);
}

TEST_F(Settings, OverlongLineSetsNothingElse)
{
    // The tail of a line beyond 1023 characters is not read as a line of its own.
    std::string line = "PlayerName = " + std::string(1100, 'n') + "VSync = 0";
    // The line has 13 + 1100 + 9 = 1122 characters. In [Display] its key means nothing, and the
    // WindowScale after it must still be read; in [Netplay] it sets the name, cut to 63.
    std::string messages = load("[Display]\n" + line + "\nWindowScale = 5\n[Netplay]\n" + line + "\n");
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.window_scale, 5);
    EXPECT_EQ(std::string(s.player_name), std::string(63, 'n'));
    // A line of exactly 1023 characters and the next line are both read.
    std::string exact = "HdPackDir = " + std::string(1023 - 12, 'd');
    load("[Display]\n" + exact + "\nFullscreen = 2\n");
    EXPECT_EQ(s.fullscreen, 2);
    EXPECT_EQ(strlen(s.hd_pack_dir), 511u);
}

TEST_F(Settings, BindingSections)
{
    // An empty value and "none" in any case unbind, giving 0. An unknown name is reported and
    // leaves the binding alone. The l and r keys are stored in game_buttons, apart from the other
    // buttons.
    std::string messages = load("[Keyboard.Player1]\na = \nb = NONE\nstart = enter\nselect = NoSuchKey\nl = Q\n"
                                "[Gamepad.Player2]\na = none\nb = a+b\nx = a\nr = leftx+\nup = bogus\n"
                                "[Gamepad.Shortcuts]\nmenu = \n");
    EXPECT_EQ(s.bindings.buttons[0][0].key, 0);
    EXPECT_EQ(s.bindings.buttons[0][1].key, 0);
    // "enter" is accepted for scancode 40, which SDL itself calls Return.
    EXPECT_EQ(s.bindings.buttons[0][3].key, 40);
    EXPECT_EQ(s.bindings.buttons[0][2].key, 49); // unchanged
    EXPECT_EQ(s.bindings.game_buttons[0][0].key, 20);
    EXPECT_EQ(s.bindings.buttons[1][0].pad, 0);
    EXPECT_EQ(s.bindings.buttons[1][1].pad, 1003);
    // 101 is the positive direction of the leftx axis, a value between the single buttons and the
    // chords.
    EXPECT_EQ(s.bindings.game_buttons[1][1].pad, 101);
    EXPECT_EQ(s.bindings.buttons[1][4].pad, 12); // unchanged
    EXPECT_EQ(s.bindings.shortcuts[1].pad, 0);
    EXPECT_EQ(messages, path() + ":5: cannot read select = NoSuchKey (kept the default)\n" + path() +
                            ":12: cannot read up = bogus (kept the default)\n");
}

TEST_F(Settings, ProfileReachesStoredShortcutsOnce)
{
    rez_controller_profile profile = {};
    profile.id = "zorvan-weapons-1";
    profile.l_pad = "leftshoulder";
    profile.r_pad = "rightshoulder";
    profile.shortcut_pad[REZ_SHORTCUT_DISK] = "none";
    profile.shortcut_pad[REZ_SHORTCUT_MENU] = "leftstick+rightstick";

    // Window start order: defaults, profile on the defaults, file read, profile step.
    rez_bindings_profile(&s.bindings, &profile);
    // This file has a [Gamepad.Shortcuts] section but no GameProfile line, which is the state in
    // which the profile step still has work to do.
    load("[Gamepad.Shortcuts]\nmenu = rightshoulder\n[Display]\nVSync = 0\n");
    // 10 stands for leftshoulder: single buttons are stored as SDL's number plus one, leaving 0
    // for none. It is also the plain default for this shortcut.
    s.bindings.shortcuts[REZ_SHORTCUT_DISK].pad = 10; // as a file of an older build had it
    s.bindings.shortcuts[REZ_SHORTCUT_MENU].pad = 3;  // the player's own choice
    RezSettings kept = s;
    // Replaces the stored leftshoulder by the profile's "none", leaves the 3 alone and records the
    // profile's id in game_profile.
    rez_settings_profile(&s, &profile);
    EXPECT_EQ(s.bindings.shortcuts[REZ_SHORTCUT_DISK].pad, 0);
    EXPECT_EQ(s.bindings.shortcuts[REZ_SHORTCUT_MENU].pad, 3);
    EXPECT_STREQ(s.game_profile, "zorvan-weapons-1");
    // Once stored, the profile does nothing again.
    s.bindings.shortcuts[REZ_SHORTCUT_DISK].pad = 10;
    // The id in the record now equals the profile's, so even a value that was replaced the first
    // time stays.
    rez_settings_profile(&s, &profile);
    EXPECT_EQ(s.bindings.shortcuts[REZ_SHORTCUT_DISK].pad, 10);
    // A file without [Gamepad.Shortcuts] keeps the profile's defaults.
    rez_settings_default(&s);
    rez_bindings_profile(&s.bindings, &profile);
    load("[Display]\nVSync = 1\n");
    // leftstick and rightstick are SDL buttons 7 and 8, so the chord is 1000 + 128 + 256 = 1384.
    EXPECT_EQ(s.bindings.shortcuts[REZ_SHORTCUT_MENU].pad, 1000 + (1 << 7) + (1 << 8));
    // Null profile, no id: nothing.
    memcpy(&kept, &s, sizeof s); // a byte copy: the record has padding
    rez_settings_profile(&s, nullptr);
    profile.id = nullptr;
    rez_settings_profile(&s, &profile);
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
    EXPECT_EQ(memcmp(&kept, &s, sizeof s), 0);
}

TEST_F(Settings, SaveFailuresKeepTheOldFile)
{
    write("[Display]\nWindowScale = 2\n");
    // Differs from the file's value, so any part of the new record that reached the file would
    // show.
    s.window_scale = 7;
    struct Case {
        int kind;
    } faults[] = {{PL_FILE_FAULT_SYNC}, {PL_FILE_FAULT_RENAME}};
    for (const Case &c : faults) {
        SCOPED_TRACE(c.kind);
        // One fault hits the sync and the other the rename. Either way the old text must stay and
        // the temporary file must be removed.
        pl_file_fault_set(c.kind, 0, 1);
        EXPECT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 0);
        pl_file_fault_clear();
        EXPECT_EQ(read(), "[Display]\nWindowScale = 2\n");
        EXPECT_FALSE(fs::exists(path("config.ini.tmp")));
    }
    // A folder that does not exist, and a target that is a folder.
    EXPECT_EQ(rez_settings_save(&s, (dir / "missing" / "config.ini").string().c_str(), nullptr), 0);
    fs::create_directories(dir / "adir");
    // A file cannot take the place of a folder, so the save fails and has to clean up its
    // temporary file.
    EXPECT_EQ(rez_settings_save(&s, path("adir").c_str(), nullptr), 0);
    EXPECT_FALSE(fs::exists(path("adir.tmp")));
    // A path too long for its temporary name.
    std::string longpath = (dir / std::string(1096, 'p')).string();
    EXPECT_EQ(rez_settings_save(&s, longpath.c_str(), nullptr), 0);
}

TEST_F(Settings, LineBreaksInTextsCannotAddKeys)
{
    snprintf(s.player_name, sizeof s.player_name, "name\n[Display]\nShader = evil.glsl");
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 1);
    RezSettings back;
    rez_settings_default(&back);
    ASSERT_EQ(rez_settings_load(&back, path().c_str(), nullptr, nullptr), 1);
    // The writer ends the text at the first line break, so neither the section nor the Shader line
    // inside the name reaches the file.
    EXPECT_STREQ(back.player_name, "name");
    EXPECT_STREQ(back.shader, "");
}

TEST_F(Settings, SaveAfterPartialFileListsEveryKey)
{
    load("[Display]\nVSync = 0\n");
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 1);
    std::string text = read();
    int keys = 0;
    // Stepping on by 3 passes the " = " just found, so each one counts once.
    for (size_t at = 0; (at = text.find(" = ", at)) != std::string::npos; at += 3)
        keys++;
    // Display 8 (no shader set), Audio 3, Input 6, Launcher 1, Rewind 3, Netplay 1, Zapper 2,
    // FDS 1, two players x (10 keys + 10 controller bindings), 7 + 7 shortcuts, Game 1.
    EXPECT_EQ(keys, 80);
    EXPECT_NE(text.find("VSync = 0\n"), std::string::npos);
}

TEST_F(Settings, TwoCopiesSavingAtOnceBothSucceedAndAReaderSeesWholeFiles)
{
    // Two real processes save the settings 300 times each, with different values; every save
    // succeeds and the file is always one of the two whole texts.
    std::string texts[2];
    for (int w = 0; w < 2; w++) {
        RezSettings mine;
        rez_settings_default(&mine);
        mine.window_scale = w ? 4 : 2;
        ASSERT_EQ(rez_settings_save(&mine, path().c_str(), nullptr), 1);
        texts[w] = read();
    }
    // If the two texts were equal, the checks on what the reader sees would prove nothing.
    ASSERT_NE(texts[0], texts[1]);
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        writers[w] = fork();
        if (writers[w] == 0) {
            RezSettings mine;
            rez_settings_default(&mine);
            mine.window_scale = w ? 4 : 2;
            int failed = 0;
            for (int i = 0; i < 300; i++)
                failed += rez_settings_save(&mine, path().c_str(), nullptr) != 1;
            // _exit ends the child without running the test framework's or the parent's exit
            // handlers. An exit status keeps 8 bits, so 256 failures would look like 0; the cap at
            // 200 prevents that.
            _exit(failed > 200 ? 200 : failed);
        }
    }
    int bad = 0, reads = 0, running = 2;
    while (running > 0) {
        for (pid_t &w : writers) {
            int status = 0;
            // WNOHANG lets the parent go on reading while the writers run. A finished writer is
            // set to -1 and skipped by the w > 0 test, because waitpid(-1) would wait for any
            // child.
            if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << WEXITSTATUS(status) << " of 300 saves failed";
                w = -1;
                running--;
            }
        }
        // The file exists before the writers start, so an empty or partial text here means that a
        // save exposed an unfinished file.
        const std::string seen = read();
        reads++;
        bad += seen != texts[0] && seen != texts[1];
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string(), "config.ini") << "left behind";
}

TEST_F(Settings, AFullDiskKeepsTheOldFileWhole)
{
    // In a child with a mount namespace of its own: a 64 KiB tmpfs, filled up, then a save.
    const fs::path small = dir / "small";
    fs::create_directories(small);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Making the mounts private keeps the tmpfs from spreading to the parent's namespace, and
        // it vanishes when the child ends. Exit code 77 tells the parent to skip, since these
        // calls need rights the test may not have.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536") != 0)
            _exit(77);
        const std::string file = (small / "config.ini").string();
        RezSettings mine;
        rez_settings_default(&mine);
        if (rez_settings_save(&mine, file.c_str(), nullptr) != 1)
            _exit(1);
        std::ifstream in(file, std::ios::binary);
        const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int fd = pl_file_open_write((small / "filler").c_str(), PL_FILE_NEW);
        std::string block(512, 'f');
        // Writes 512 byte blocks until one fails, then single bytes, so that no space is left in
        // the last partly filled page.
        while (fd >= 0 && pl_file_write_all(fd, block.data(), block.size()))
            ;
        while (fd >= 0 && pl_file_write_all(fd, block.data(), 1))
            ;
        pl_file_close(fd);
        mine.window_scale = 4;
        // With no room for new data the save must report failure; the checks after it look for an
        // unchanged file and no leftovers.
        if (rez_settings_save(&mine, file.c_str(), nullptr) != 0)
            _exit(2);
        std::ifstream again(file, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        if (now != old)
            _exit(3);
        for (const auto &e : fs::directory_iterator(small))
            if (e.path().filename() != "config.ini" && e.path().filename() != "filler")
                _exit(4);
        // Once the space is free the same save has to work, which shows that the failure left
        // nothing in its way.
        fs::remove(small / "filler");
        _exit(rez_settings_save(&mine, file.c_str(), nullptr) == 1 ? 0 : 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The skip is decided before the status is compared with 0, or a machine without these rights
    // would count as a failure.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace with a tmpfs could be made";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 first save, 2 a save on a full disk succeeded, 3 the old file changed, "
                                         "4 something was left, 5 no save once there was room";
}

TEST_F(Settings, SavingKeepsCommentsUnknownSectionsAndUnknownKeys)
{
    // A file a person edited: comments of both kinds, a blank line, an unknown key in a known
    // section, a key written twice, an unknown section with keys of known names, a shader line
    // the new settings clear, a third player's keyboard section and a [Game] key the game does
    // not write.
    const std::string before = "; my settings\n"
                               "# keep the window big\n"
                               "[display]\n"
                               "WindowScale = 5 \n"
                               "MyOwnKey = 42\n"
                               "Shader = crt-old\n"
                               "\n"
                               "# audio next\n"
                               "[Audio]\n"
                               "Volume = 40\n"
                               "Volume = 45\n"
                               "[Tools]\n"
                               "Volume = 7\n"
                               "path = C:\\tools\n"
                               "[Keyboard.Player3]\n"
                               "a = Q\n"
                               "[Game]\n"
                               "OldGameKey = 1\n";
    load(before);
    ASSERT_EQ(s.window_scale, 5);
    // When a key is written twice, the later line wins on reading.
    ASSERT_EQ(s.volume, 45);
    s.window_scale = 2;
    s.volume = 80;
    // An empty shader is not written, so the old Shader line has to disappear from the file.
    s.shader[0] = 0;
    s.vsync = 0;
    ASSERT_EQ(rez_settings_save(&s, path().c_str(), nullptr), 1);
    const std::string text = read();
    // What the person wrote stays, in its order, and the known keys are rewritten in place.
    const char *order[] = {"; my settings\n# keep the window big\n[display]\nWindowScale = 2\nMyOwnKey = 42\n",
                           "VSync = 0\n",
                           "HdPackDir = \n\n# audio next\n[Audio]\nVolume = 80\n",
                           "Synthesis = legacy\n[Tools]\nVolume = 7\npath = C:\\tools\n[Keyboard.Player3]\na = Q\n"
                           "[Game]\nOldGameKey = 1\nViewMode = 0\n",
                           "[Input]\n",
                           "[Gamepad.Shortcuts]\n"};
    size_t at = 0;
    for (const char *o : order) {
        SCOPED_TRACE(o);
        const size_t found = text.find(o, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    // Each known key once: no stale duplicate or cleared shader can win at the next read.
    EXPECT_EQ(text.find("Volume = 45"), std::string::npos) << text;
    EXPECT_EQ(text.find("Volume = 40"), std::string::npos) << text;
    EXPECT_EQ(text.find("Shader"), std::string::npos) << text;
    // Searches from just after the first WindowScale line, so a second one anywhere would be
    // found.
    EXPECT_EQ(text.find("WindowScale", text.find("WindowScale = 2") + 1), std::string::npos) << text;
    RezSettings again;
    rez_settings_default(&again);
    ASSERT_EQ(rez_settings_load(&again, path().c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(again.window_scale, 2);
    EXPECT_EQ(again.volume, 80);
    EXPECT_EQ(again.vsync, 0);
    EXPECT_EQ(again.shader[0], 0);
    // Saving again changes nothing.
    ASSERT_EQ(rez_settings_save(&again, path().c_str(), nullptr), 1);
    EXPECT_EQ(read(), text);
    // Python's strict INI reader: no key twice in a section, the person's sections and keys
    // there with their values, the fresh values in place.
    const std::string check =
        "/usr/bin/python3 -c \"import configparser,sys\n"
        "c=configparser.ConfigParser(strict=True,interpolation=None,comment_prefixes=('#',';'))\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "assert c['display']['MyOwnKey']=='42' and c['display']['WindowScale']=='2', dict(c['display'])\n"
        "assert 'Shader' not in c['display']\n"
        "assert c['Tools']['Volume']=='7' and c['Tools']['path']=='C:'+chr(92)+'tools', dict(c['Tools'])\n"
        "assert c['Keyboard.Player3']['a']=='Q' and c['Game']['OldGameKey']=='1'\n"
        "assert c['Audio']['Volume']=='80' and c['Input']['Player1Source']=='1'\n"
        "\" '" +
        path() + "'";
    EXPECT_EQ(system(check.c_str()), 0) << check;
}
