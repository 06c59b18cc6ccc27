// The launcher bridge with a fake launcher window: the settings' clamps and pad order, the
// assist rows, the description, the digest, the results, the cartridge path hand-back, the
// lobby host's return and the launch record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/game_rez.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "ui/rez_ui_launcher.h"

namespace {

// The link between a test and the fake callbacks. A test sets the inputs (edit, code, choose,
// back, convert_answer, lobby) before a run, and the callbacks record what the bridge handed them
// for the checks after it.
struct Fake {
    std::function<void(LauncherHostSettings *)> edit; // the player's edits
    int code = 0;                                     // the window's answer
    const char *choose = "";                          // out_rom the launcher writes
    std::string title, rom_in;
    LauncherHostSettings seen = {};
    // A shallow copy: pointers in it, such as defaults and rom_sha256, still refer to the bridge's
    // data, so the checks after a run rely on that data outliving the call.
    LauncherGameInfo game = {};
    std::vector<std::string> returned;     // lobby_returned messages
    VorelLauncherCNetplayReturn back = {}; // what lobby_returned hands back
    int pending_calls = 0;
    // Nonzero means that the launch record was converted; 0 makes the bridge treat the record as
    // unusable.
    int convert_answer = 1;
    // Null stands for a host that has no lobby, which is the state most tests run in.
    const VorelLauncherCNetplayCallbacks *lobby = nullptr;
    std::vector<std::string> notes;
};
// The callback signatures carry no context pointer, so they find the current test's Fake here.
// They don't check it for null: it is valid between SetUp and TearDown.
Fake *g_fake;

// Plays the whole window session in one call. The order matters: settings are copied before the
// edit runs, so seen holds what the bridge sent, while the edit changes the live record that the
// bridge reads back afterwards.
int fake_run(const char *title, LauncherHostSettings *settings, const LauncherGameInfo *game, const char *,
             const char *rom_path, char *out_rom, size_t out_size)
{
    g_fake->title = title;
    // A null path gets its own text, so a test can tell it from the empty path the bridge sends
    // for a cartridge it refuses.
    g_fake->rom_in = rom_path ? rom_path : "(null)";
    g_fake->seen = *settings;
    g_fake->game = *game;
    if (g_fake->edit)
        g_fake->edit(settings);
    // Written on every run, even when nothing was chosen: an empty string is how the window says
    // that the cartridge stays as it was.
    snprintf(out_rom, out_size, "%s", g_fake->choose);
    return g_fake->code;
}

// Gives each slot its own number so that a check can tell which default landed in which row:
// shortcut 1's pad is 61, and player 1's two game keys are 70 and 71. The profile is ignored.
void fake_defaults(rez_ui_settings *out, const rez_controller_profile *)
{
    memset(out, 0, sizeof *out);
    out->shortcut_key[0] = 50;
    for (int k = 0; k < REZ_UI_SHORTCUTS; k++)
        out->shortcut_pad[k] = 60 + k;
    out->game_key[0][0] = 70;
    out->game_key[0][1] = 71;
}

// Index 0 is the disk shortcut, the one that is dropped for a cartridge. An index out of range
// gives an empty string, not null.
const char *fake_label(int index)
{
    static const char *const kLabels[] = {
        "Disk (show / swap side)", "Menu",  "Fast-forward (hold)", "Screenshot", "Fullscreen",
        "Save-state menu",         "Rewind"};
    return index >= 0 && index < 7 ? kLabels[index] : "";
}

// Hands back the very pointer the test set, so a test can compare addresses to see that the table
// went through unchanged.
const VorelLauncherCNetplayCallbacks *fake_lobby_init(const char *, const char *) { return g_fake->lobby; }
void fake_returned(VorelLauncherCNetplayReturn *back, const char *message)
{
    // This builds a std::string, so message must not be null; the bridge has to turn a null return
    // message into an empty one before it calls here.
    g_fake->returned.push_back(message);
    *back = g_fake->back;
}
// Leaves the configuration unwritten: the tests look at whether one was stored, not at its
// contents.
int fake_convert(const VorelLauncherCNetplayLaunch *, nes_netplay_config *) { return g_fake->convert_answer; }
void fake_pending(const nes_netplay_config *) { g_fake->pending_calls++; }
void fake_note(const char *text) { g_fake->notes.push_back(text); }

// A settings record with every field in range and recognisable binding codes.
rez_ui_settings sample()
{
    // The binding codes do not overlap, so a value in the wrong slot shows where it came from:
    // button_key runs 100 to 107 and 200 to 207, shortcut_key 300 to 306, game_key 500, 501, 510
    // and 511, and button_pad starts at 1000 and 2000.
    rez_ui_settings s = {};
    s.window_scale = 3;
    s.volume = 80;
    s.vsync = 1;
    s.audio_enabled = 1;
    s.rewind_depth = 100;
    s.rewind_interval = 4;
    s.zapper_mouse = 1;
    s.zapper_crosshair = 0;
    for (int p = 0; p < 2; p++) {
        s.source[p] = p + 1;
        s.dead_zone[p] = 30;
        for (int b = 0; b < 8; b++) {
            s.button_key[p][b] = 100 * (p + 1) + b;
            s.button_pad[p][b] = 1000 * (p + 1) + b;
        }
        for (int i = 0; i < 2; i++)
            s.game_key[p][i] = 500 + 10 * p + i;
    }
    for (int k = 0; k < 7; k++)
        s.shortcut_key[k] = 300 + k;
    snprintf(s.player_name, sizeof s.player_name, "Ada");
    return s;
}

// Installs a complete fake host around each test. GoogleTest builds a new fixture object per test,
// so the Fake starts fresh, but what the bridge itself keeps between calls is not reset by that.
class Bridge : public ::testing::Test {
protected:
    Fake fake;
    void SetUp() override
    {
        g_fake = &fake;
        rez_ui_launcher_host host = {};
        host.defaults = fake_defaults;
        host.shortcut_label = fake_label;
        host.run_window = fake_run;
        host.lobby_init = fake_lobby_init;
        host.lobby_returned = fake_returned;
        host.config_from_launch = fake_convert;
        host.set_pending_config = fake_pending;
        host.note = fake_note;
        rez_ui_launcher_set_host(&host);
        // The accepted digest is set apart from the host table and TearDown leaves it alone, so it
        // is cleared here to keep one test's digest out of the next.
        rez_ui_launcher_set_accepted_sha256(nullptr);
    }
    void TearDown() override
    {
        // The host goes first: once its callbacks are detached, none of them can run with g_fake
        // already null.
        rez_ui_launcher_set_host(nullptr);
        g_fake = nullptr;
    }
    // One run over s with the cartridge path rom; returns the bridge's result.
    int run(rez_ui_settings *s, const char **rom, int disk = 0, const char *settings_path = "cfg/config.ini")
    {
        // rom is both input and output, since the bridge may point it at a newly chosen path.
        // Tests that need host extras or a BIOS lookup call rez_ui_launcher themselves.
        return rez_ui_launcher(s, settings_path, nullptr, rom, disk, nullptr, nullptr);
    }
};

// Each row changes the launcher's record as a player would and then checks the host's settings.
// Together the rows pin these limits: scale 1 to 8, fullscreen at most 2, volume at most 100,
// rewind depth 4 to 240 and interval at least 1.
TEST_F(Bridge, EditedValuesComeBackClamped)
{
    struct Case {
        const char *name;
        std::function<void(LauncherHostSettings *)> edit;
        std::function<void(const rez_ui_settings &)> expect;
    };
    const Case cases[] = {
        {"scale 0", [](LauncherHostSettings *h) { h->window_scale = 0; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.window_scale, 1); }},
        {"scale 99", [](LauncherHostSettings *h) { h->window_scale = 99; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.window_scale, 8); }},
        {"fullscreen 7", [](LauncherHostSettings *h) { h->fullscreen = 7; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.fullscreen, 2); }},
        {"volume 150", [](LauncherHostSettings *h) { h->volume = 150; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.volume, 100); }},
        {"depth 2", [](LauncherHostSettings *h) { h->rewind_depth = 2; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.rewind_depth, 4); }},
        {"depth 500", [](LauncherHostSettings *h) { h->rewind_depth = 500; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.rewind_depth, 240); }},
        {"interval 0", [](LauncherHostSettings *h) { h->rewind_interval = 0; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.rewind_interval, 1); }},
        {"vsync adaptive", [](LauncherHostSettings *h) { h->vsync = 3; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.vsync, 1); }},
        {"vsync vrr", [](LauncherHostSettings *h) { h->vsync = 4; },
         [](const rez_ui_settings &s) { EXPECT_EQ(s.vsync, 0); }},
        {"zapper 0 and -1",
         [](LauncherHostSettings *h) {
             // The launcher's zapper settings are not plain flags: the bridge sends on as 1 and
             // off as -1. Coming back, 0 reads as on here and -1 as off.
             h->zapper_mouse_setting = 0;
             h->zapper_crosshair_setting = -1;
         },
         [](const rez_ui_settings &s) {
             EXPECT_EQ(s.zapper_mouse, 1);
             EXPECT_EQ(s.zapper_crosshair, 0);
         }},
        {"linear with sharp",
         [](LauncherHostSettings *h) {
             // The two filters exclude each other in the host's settings; when both are set, sharp
             // wins and linear is dropped.
             h->linear_filter = 1;
             h->sharp_filter = 1;
         },
         [](const rez_ui_settings &s) {
             EXPECT_EQ(s.linear_filter, 0);
             EXPECT_EQ(s.sharp_filter, 1);
         }},
        {"source and dead zone",
         [](LauncherHostSettings *h) {
             // The sample's source here is 1, so the expected 2 shows that 4 was mapped to a value
             // and not just ignored.
             h->source_kind[0] = 4;
             h->deadzone[1] = -5;
         },
         [](const rez_ui_settings &s) {
             EXPECT_EQ(s.source[0], 2);
             EXPECT_EQ(s.dead_zone[1], 0);
         }},
        {"flags become 1",
         [](LauncherHostSettings *h) {
             // Any nonzero value counts as set, negative ones too, and is stored as exactly 1.
             h->audio_enabled = 9;
             h->skip_launcher = -3;
             h->rewind_enabled = 2;
         },
         [](const rez_ui_settings &s) {
             EXPECT_EQ(s.audio_enabled, 1);
             EXPECT_EQ(s.skip_launcher, 1);
             EXPECT_EQ(s.rewind_enabled, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample for each case keeps one edit from hiding or causing the result of the
        // next.
        rez_ui_settings s = sample();
        fake.edit = c.edit;
        const char *rom = "game.nes";
        run(&s, &rom);
        c.expect(s);
    }
}

// Checks the button mapping in both directions: what the window sees, then what comes back
// untouched, then what comes back edited.
TEST_F(Bridge, PadOrderRoundTrips)
{
    rez_ui_settings s = sample();
    const rez_ui_settings before = s;
    const char *rom = "game.nes";
    run(&s, &rom);
    // Indexed by launcher position, giving the host's button. Position 0 of player 1 shows
    // button_key[0][4], which is 104. The last two entries are swapped, so position 6 shows 103
    // and position 7 shows 102.
    const int order[8] = {4, 5, 6, 7, 0, 1, 3, 2};
    for (int p = 0; p < 2; p++)
        for (int j = 0; j < 8; j++) {
            EXPECT_EQ(fake.seen.host_key_bindings[p][j], before.button_key[p][order[j]]) << p << " " << j;
            EXPECT_EQ(fake.seen.host_pad_bindings[p][j], before.button_pad[p][order[j]]) << p << " " << j;
        }
    // With no edit the bindings must return byte for byte. This catches a return mapping that is
    // not the inverse of the outgoing one, which the loop above can't see.
    EXPECT_EQ(0, memcmp(s.button_key, before.button_key, sizeof s.button_key));
    EXPECT_EQ(0, memcmp(s.button_pad, before.button_pad, sizeof s.button_pad));
    EXPECT_EQ(0, memcmp(s.shortcut_key, before.shortcut_key, sizeof s.shortcut_key));
    EXPECT_EQ(0, memcmp(s.game_key, before.game_key, sizeof s.game_key));
    // A launcher edit of Up (launcher 0) lands on the host's Up (4), Select (7) on 2.
    fake.edit = [](LauncherHostSettings *h) {
        h->host_key_bindings[1][0] = 42;
        h->host_pad_bindings[0][7] = 43;
    };
    run(&s, &rom);
    EXPECT_EQ(s.button_key[1][4], 42);
    EXPECT_EQ(s.button_pad[0][2], 43);
}

// The rows are the shortcuts followed by two game buttons for each player. Without a disk the
// first shortcut is left out and every later row moves up by one: 10 rows for a cartridge, 11 with
// the disk row.
TEST_F(Bridge, AssistRowsWithAndWithoutTheDiskRow)
{
    for (int disk = 0; disk <= 1; disk++) {
        SCOPED_TRACE(disk);
        rez_ui_settings s = sample();
        const char *rom = "game.nes";
        run(&s, &rom, disk);
        const LauncherGameInfo &g = fake.game;
        const int shortcuts = disk ? 7 : 6;
        // An assertion rather than an expectation, because the checks below index rows up to
        // shortcuts + 3.
        ASSERT_EQ(g.assist_count, shortcuts + 4);
        EXPECT_STREQ(g.assist_action_names[0], disk ? "Disk (show / swap side)" : "Menu");
        EXPECT_STREQ(g.assist_action_names[shortcuts - 1], "Rewind");
        const char *const players[] = {"Player 1: Game L", "Player 1: Game R", "Player 2: Game L", "Player 2: Game R"};
        for (int i = 0; i < 4; i++)
            EXPECT_STREQ(g.assist_action_names[shortcuts + i], players[i]);
        // Row 6 (7 with the disk row) is player 1's L.
        EXPECT_EQ(fake.seen.assist_keys[shortcuts], s.game_key[0][0]);
        // The last row is player 2's second game button, 511 in the sample.
        EXPECT_EQ(fake.seen.assist_keys[shortcuts + 3], s.game_key[1][1]);
        // For a cartridge row 0 holds shortcut 1, whose key is 301; with the disk row it holds
        // shortcut 0, 300.
        EXPECT_EQ(fake.seen.assist_keys[0], s.shortcut_key[disk ? 0 : 1]);
        // Defaults: the host's defaults in the same order.
        EXPECT_EQ(g.assist_default_pads[0], disk ? 60 : 61);
        EXPECT_EQ(g.assist_default_keys[shortcuts], 70);
        EXPECT_EQ(g.assist_default_keys[shortcuts + 1], 71);
        EXPECT_STREQ(g.media_word, disk ? "Disk" : "ROM");
        EXPECT_EQ(g.rom_pattern_count, disk ? 2 : 0);
    }
}

TEST_F(Bridge, GameButtonLabelsComeFromTheProfile)
{
    rez_controller_profile profile = {};
    profile.id = "test";
    // The second label stays null, so row 7 must fall back to the generic name. One profile serves
    // both players, so row 8 repeats the label for player 2.
    profile.l_label = "Jump";
    rez_host_extras_table extras = {};
    extras.controller_profile = &profile;
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    rez_ui_launcher(&s, nullptr, &extras, &rom, 0, nullptr, nullptr);
    EXPECT_STREQ(fake.game.assist_action_names[6], "Player 1: Jump");
    EXPECT_STREQ(fake.game.assist_action_names[7], "Player 1: Game R");
    EXPECT_STREQ(fake.game.assist_action_names[8], "Player 2: Jump");
}

TEST_F(Bridge, DescriptionFields)
{
    rez_ui_settings s = sample();
    const char *rom = "/roms/Quest of Ada.nes";
    run(&s, &rom);
    const LauncherGameInfo &g = fake.game;
    EXPECT_STREQ(g.system_key, "nes");
    EXPECT_STREQ(g.system_name, "NINTENDO ENTERTAINMENT SYSTEM");
    EXPECT_EQ(g.players, 2);
    EXPECT_EQ(g.zapper_offered, 0);
    EXPECT_EQ(g.host_owns_bindings, 1);
    EXPECT_EQ(g.integer_scale_offered, 1);
    EXPECT_EQ(g.sharp_filter_offered, 1);
    EXPECT_EQ(g.bios_needed, 0);
    ASSERT_NE(g.defaults, nullptr);
    // 61 and not 60: the disk shortcut is skipped for a cartridge, so the first row takes the
    // default of shortcut 1.
    EXPECT_EQ(g.defaults->assist_pads[0], 61); // the defaults in assist order
    EXPECT_EQ(g.lobby_available, 0);
    EXPECT_EQ(g.netplay_callbacks, nullptr);
    EXPECT_STREQ(g.rom_cache_path, "cfg/rom.cfg");
    // The first name that is neither null nor empty wins: display name, program name, then the
    // cartridge's file name without directory and extension. The first two depend on what the test
    // program is linked with, so the expected title is worked out here instead of being fixed.
    const char *expected = rez_native_display_name && rez_native_display_name[0]   ? rez_native_display_name
                           : rez_native_program_name && rez_native_program_name[0] ? rez_native_program_name
                                                                                   : "Quest of Ada";
    EXPECT_STREQ(g.title, expected);
    EXPECT_EQ(fake.title, std::string(expected) + " - Launcher");
    EXPECT_EQ(fake.rom_in, rom);
    EXPECT_EQ(fake.seen.vsync, 1);
    EXPECT_EQ(fake.seen.zapper_mouse_setting, 1);
    EXPECT_EQ(fake.seen.zapper_crosshair_setting, -1);
    EXPECT_STREQ(fake.seen.online_name, "Ada");
    EXPECT_EQ(fake.seen.launch_record.valid, 0);
    ASSERT_GE(fake.notes.size(), 2u);
    EXPECT_EQ(fake.notes[0], "entering launcher");
    EXPECT_EQ(fake.notes[1], "launcher returned action=0");
}

// A file that is not a cartridge at all is said to be so (the launcher puts it after "This file
// matches no known dump."); a cartridge or disk image is left to the launcher's own words.
TEST_F(Bridge, AFileThatIsNoCartridgeIsSaidToBeOne)
{
    rez_ui_settings s = sample();
    const char *rom = "/roms/game.nes";
    run(&s, &rom);
    const LauncherGameInfo &g = fake.game;
    // The function and its user pointer are called after the run has returned, so both have to
    // stay usable beyond it.
    ASSERT_NE(g.rom_describe_fn, nullptr);
    struct Case {
        std::string head;
        const char *said; // null: nothing said
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8),
         "It is a PNG picture, not a cartridge image: choose the game's .nes file."},
        {std::string("\xff\xd8\xff\xe0", 4), "It is a JPEG picture, not a cartridge image"},
        {"hello, world", "It is not a cartridge image (a .nes file begins with \"NES\" and a marker byte)"},
        {"", "It is not a cartridge image"},
        {std::string("NES\x1a\x02\x01", 6), nullptr},
        {std::string("FDS\x1a\x01", 5), nullptr},
    };
    for (const Case &c : cases) {
        char text[256] = "";
        int said = g.rom_describe_fn(g.rom_describe_user, (const uint8_t *)c.head.data(), c.head.size(), text,
                                     (int)sizeof text);
        // A nonzero return means that text was filled in; 0 means the bridge has nothing to add.
        EXPECT_EQ(said != 0, c.said != nullptr) << c.head;
        if (c.said) {
            // rfind with position 0 matches only at the start, so a row may give just the
            // beginning of the expected sentence.
            EXPECT_EQ(std::string(text).rfind(c.said, 0), 0u) << text;
        }
    }
}

TEST_F(Bridge, RomConfigPathBesideTheSettings)
{
    const struct {
        const char *settings;
        const char *expected;
    } cases[] = {{"/home/a/zorvan/config.ini", "/home/a/zorvan/rom.cfg"},
                 {"C:\\games\\config.ini", "C:\\games\\rom.cfg"},
                 {"config.ini", "rom.cfg"},
                 {nullptr, "rom.cfg"}};
    // The name after the last separator, slash or backslash, is replaced by rom.cfg. With no
    // directory, or no settings path at all, the bare file name is left.
    for (const auto &c : cases) {
        rez_ui_settings s = sample();
        const char *rom = "game.nes";
        run(&s, &rom, 0, c.settings);
        EXPECT_STREQ(fake.game.rom_cache_path, c.expected) << (c.settings ? c.settings : "(null)");
    }
}

TEST_F(Bridge, AcceptedDigest)
{
    const std::string lower(64, 'a');
    // 22 digits in both cases plus 42 zeros make 64, the length of a SHA-256 in hex.
    std::string mixed = "0123456789abcdefABCDEF" + std::string(42, '0');
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {{lower, true},
                 {mixed, true},
                 {std::string(63, 'a'), false},
                 {std::string(63, 'a') + "g", false},
                 {std::string(65, 'a'), false},
                 {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        rez_ui_launcher_set_accepted_sha256(c.text.c_str());
        rez_ui_settings s = sample();
        const char *rom = "game.nes";
        run(&s, &rom);
        // The rejected texts come after accepted ones, so this also shows that a bad digest clears
        // the earlier one instead of leaving it in force.
        if (!c.accepted) {
            EXPECT_EQ(fake.game.rom_sha256_count, 0u);
            EXPECT_EQ(fake.game.rom_sha256, nullptr);
            continue;
        }
        ASSERT_EQ(fake.game.rom_sha256_count, 1u);
        ASSERT_NE(fake.game.rom_sha256, nullptr);
        char hex[65];
        // Each byte becomes two digits and a terminator that the next pass overwrites. The last
        // write starts at 62 and ends at index 64, which fills hex exactly.
        for (int i = 0; i < 32; i++)
            snprintf(hex + 2 * i, 3, "%02x", fake.game.rom_sha256[i]);
        std::string want = c.text;
        // The bytes are printed in lower case, so the expected text is lowered too. The cast is
        // needed because tolower is undefined for negative char values.
        for (char &ch : want)
            ch = (char)tolower((unsigned char)ch);
        EXPECT_EQ(want, hex);
    }
}

TEST_F(Bridge, ResultCodes)
{
    // Pairs of the window's answer and the bridge's result: 0 and 1 pass through, and the other
    // answers tried, -1 included, become 2.
    const int answers[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {-1, 2}};
    for (const auto &a : answers) {
        fake.code = a[0];
        rez_ui_settings s = sample();
        const char *rom = "game.nes";
        const char *before = rom;
        EXPECT_EQ(run(&s, &rom), a[1]) << a[0];
        EXPECT_EQ(rom, before) << a[0];
    }
}

// Follows who owns the path: after a choice the caller's pointer refers to the bridge's storage,
// and the caller then passes that same pointer back in on later runs.
TEST_F(Bridge, CartridgePathHandBack)
{
    rez_ui_settings s = sample();
    // Play with a new cartridge: the caller's pointer moves into the bridge's buffer.
    const char *rom = "old.nes";
    fake.choose = "/roms/new.nes";
    ASSERT_EQ(run(&s, &rom), 0);
    EXPECT_STREQ(rom, "/roms/new.nes");
    const char *inside = rom;
    // A second run that plays without choosing keeps the same pointer and text.
    fake.choose = "";
    ASSERT_EQ(run(&s, &rom), 0);
    EXPECT_EQ(rom, inside);
    EXPECT_STREQ(rom, "/roms/new.nes");
    // Here the path coming in lies in the bridge's own buffer, so the bridge must not clear or
    // overwrite it before the window has been given the text.
    EXPECT_EQ(fake.rom_in, "/roms/new.nes");
    // Closed: unchanged, still valid.
    fake.code = 1;
    ASSERT_EQ(run(&s, &rom), 1);
    EXPECT_EQ(rom, inside);
    EXPECT_STREQ(rom, "/roms/new.nes");
    // A caller path that is not the bridge's is left alone when nothing is chosen.
    fake.code = 0;
    const char *own = "mine.nes";
    ASSERT_EQ(run(&s, &own), 0);
    EXPECT_STREQ(own, "mine.nes");
}

TEST_F(Bridge, OverlongCartridgePathIsRefusedNotCut)
{
    // 1105 characters, more than the bridge accepts. A shortened path would name a different file,
    // so it sends an empty one instead.
    std::string longer = "/" + std::string(1100, 'x') + ".nes";
    const char *rom = longer.c_str();
    rez_ui_settings s = sample();
    ASSERT_EQ(run(&s, &rom), 0);
    EXPECT_EQ(fake.rom_in, ""); // the launcher opened without a cartridge
    // Refusal does not touch the caller's pointer, and the next run shows that a cartridge can
    // still be chosen from that state.
    EXPECT_EQ(rom, longer.c_str());
    fake.choose = "/roms/short.nes";
    ASSERT_EQ(run(&s, &rom), 0);
    EXPECT_STREQ(rom, "/roms/short.nes");
}

TEST_F(Bridge, TextsCutAtCharacterBoundaries)
{
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    fake.edit = [](LauncherHostSettings *h) {
        // Two-byte characters filling the whole field, without a terminator.
        for (size_t i = 0; i + 1 < sizeof h->online_name; i += 2) {
            h->online_name[i] = (char)0xC3;
            h->online_name[i + 1] = (char)0xA9;
        }
        // No terminator here either, so the bridge has to bound its reading by the size of the
        // field.
        memset(h->source_pad_guid[0], 'g', sizeof h->source_pad_guid[0]);
    };
    run(&s, &rom);
    // 62 bytes are 31 whole characters. One byte more would be the first half of a 32nd, so the
    // cut steps back to the boundary.
    EXPECT_EQ(strlen(s.player_name), 62u);
    EXPECT_EQ((unsigned char)s.player_name[61], 0xA9);
    // Single-byte characters have no boundary to respect, so this text is cut at the full 39.
    EXPECT_EQ(strlen(s.device[0]), 39u);
    // A title longer than 255 bytes of two-byte characters ends on a character.
    std::string name;
    for (int i = 0; i < 200; i++)
        name += "\xC3\xA9";
    std::string path = "/r/" + name + ".nes";
    const char *long_rom = path.c_str();
    fake.edit = nullptr;
    run(&s, &long_rom);
    // The file name becomes the title only when neither built-in name is set, so otherwise there
    // is no long title to check.
    if (!(rez_native_display_name && rez_native_display_name[0]) &&
        !(rez_native_program_name && rez_native_program_name[0])) {
        // The name is 400 bytes long. A cut at 255 would split a character, so 127 whole ones
        // remain.
        EXPECT_EQ(strlen(fake.game.title), 254u);
        // The suffix is added after the cut, so it stays whole: 254 + 11 gives 265 bytes.
        EXPECT_EQ(fake.title.size(), 254u + strlen(" - Launcher"));
    }
}

// [Netplay] PlayerName reaches both of the launcher's name fields (the online screens' name and
// the identity panel's nickname), and the one a person changed comes back.
TEST_F(Bridge, PlayerNameGoesBothWaysThroughEitherField)
{
    struct Case {
        const char *name;
        const char *netplay, *online; // written by the launcher; null leaves the field as given
        const char *expected;
    };
    // A field counts when it differs from the name that was sent, and netplay_name is looked at
    // first. In the last case the empty netplay_name is a change, so it clears the name although
    // online_name still says Ada.
    const Case cases[] = {
        {"unchanged", nullptr, nullptr, "Ada"},
        {"online screens", "Rin", nullptr, "Rin"},
        {"identity panel", nullptr, "Kai", "Kai"},
        {"both: the online screens win", "Rin", "Kai", "Rin"},
        {"cleared on the online screens", "", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rez_ui_settings s = sample();
        // The lambda captures nothing and reaches the current case through this static pointer.
        static const Case *current;
        current = &c;
        fake.edit = [](LauncherHostSettings *h) {
            if (current->netplay)
                snprintf(h->netplay_name, sizeof h->netplay_name, "%s", current->netplay);
            if (current->online)
                snprintf(h->online_name, sizeof h->online_name, "%s", current->online);
        };
        const char *rom = "game.nes";
        run(&s, &rom);
        EXPECT_STREQ(fake.seen.netplay_name, "Ada");
        EXPECT_STREQ(fake.seen.online_name, "Ada");
        EXPECT_STREQ(s.player_name, c.expected);
    }
}

TEST_F(Bridge, LobbyReturnIsConsumedEvenWithoutALobbyHost)
{
    // A null message still counts as a return: it is delivered once, as an empty string.
    rez_ui_net_returned(nullptr);
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    run(&s, &rom);
    ASSERT_EQ(fake.returned.size(), 1u);
    EXPECT_EQ(fake.returned[0], "");
    EXPECT_EQ(fake.game.lobby_available, 0);
    run(&s, &rom);
    EXPECT_EQ(fake.returned.size(), 1u); // consumed
    // With a lobby host, the table reaches the description.
    VorelLauncherCNetplayCallbacks table = {};
    fake.lobby = &table;
    // The temporary string is gone before the run that delivers the message, so the bridge has to
    // keep its own copy. That copy is cut to 95 characters.
    rez_ui_net_returned(std::string(200, 'm').c_str());
    run(&s, &rom);
    ASSERT_EQ(fake.returned.size(), 2u);
    EXPECT_EQ(fake.returned[1].size(), 95u);
    EXPECT_EQ(fake.game.lobby_available, 1);
    EXPECT_EQ(fake.game.netplay_callbacks, &table);
}

TEST_F(Bridge, TheLobbyHostsReturnRecordReachesTheDescription)
{
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    const char *endpoint = "127.0.0.1:7777";
    fake.back = {1, endpoint};
    rez_ui_net_returned("lost the link");
    run(&s, &rom);
    EXPECT_EQ(fake.game.return_to_lobby, 1);
    // This compares addresses, not text: the endpoint pointer is passed on as the lobby host gave
    // it.
    EXPECT_EQ(fake.game.resume_endpoint, endpoint);
    // A return without a room endpoint, and a run with no return, leave the fields clear.
    fake.back = {1, nullptr};
    rez_ui_net_returned(nullptr);
    run(&s, &rom);
    EXPECT_EQ(fake.game.return_to_lobby, 1);
    EXPECT_EQ(fake.game.resume_endpoint, nullptr);
    // fake.back still asks for the lobby, but without a new return the bridge doesn't consult it,
    // so the fields are clear again.
    run(&s, &rom);
    EXPECT_EQ(fake.game.return_to_lobby, 0);
    EXPECT_EQ(fake.game.resume_endpoint, nullptr);
}

TEST_F(Bridge, WithoutALobbyHostNoOnlinePlayIsOffered)
{
    // Only the window is named: the defaults offer no lobby, take no match from a launch record
    // and store no pending configuration.
    rez_ui_launcher_host host = {};
    host.run_window = fake_run;
    rez_ui_launcher_set_host(&host);
    // The window claims a valid match, so the absence of a pending configuration comes from the
    // missing converter and not from an empty record.
    fake.edit = [](LauncherHostSettings *h) { h->launch_record.valid = 1; };
    rez_ui_net_returned("gone");
    // The pending configuration belongs to the netplay code, not to the fixture, so it is cleared
    // first to make the last check meaningful.
    nes_netplay_set_pending_config(nullptr);
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    run(&s, &rom);
    EXPECT_EQ(fake.game.lobby_available, 0);
    EXPECT_EQ(fake.game.netplay_callbacks, nullptr);
    EXPECT_EQ(fake.game.return_to_lobby, 0);
    EXPECT_TRUE(fake.returned.empty());
    EXPECT_EQ(nes_netplay_pending(), 0);
}

TEST_F(Bridge, LaunchRecordBecomesThePendingConfiguration)
{
    const struct {
        // A match is stored only when three things hold: the record is valid, the converter
        // accepts it and the window answered 0. Each of the other rows breaks one of them.
        int valid, converts, code, pending;
    } cases[] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 0}};
    for (const auto &c : cases) {
        fake.pending_calls = 0;
        fake.convert_answer = c.converts;
        fake.code = c.code;
        int valid = c.valid;
        fake.edit = [valid](LauncherHostSettings *h) { h->launch_record.valid = valid; };
        rez_ui_settings s = sample();
        const char *rom = "game.nes";
        run(&s, &rom);
        EXPECT_EQ(fake.pending_calls, c.pending) << c.valid << c.converts << c.code;
    }
}

TEST_F(Bridge, BiosVerify)
{
    LauncherBiosCheck check;
    // Filled with a nonzero pattern so that the 0 found after a failed call proves the bridge
    // cleared the record.
    memset(&check, 0x55, sizeof check);
    EXPECT_EQ(rez_ui_bios_verify(nullptr, "", "game.nes", &check), 0);
    EXPECT_EQ(check.ok, 0); // cleared
    rez_ui_bios_lookup lookup = {"", "cand.rom", 0, 0};
    // For a cartridge whose build expects no BIOS checksum the check passes and reports the
    // built-in one.
    EXPECT_EQ(rez_ui_bios_verify(&lookup, "", "game.nes", &check), 1);
    EXPECT_EQ(check.ok, 1);
    EXPECT_EQ(check.builtin, 1);
    // With a lookup record the description asks for a BIOS that the check then waives.
    rez_ui_settings s = sample();
    const char *rom = "game.nes";
    rez_ui_launcher(&s, nullptr, nullptr, &rom, 0, &lookup, nullptr);
    EXPECT_EQ(fake.game.bios_needed, 1);
    EXPECT_STREQ(fake.game.bios_short_name, "FDS BIOS");
    EXPECT_EQ(fake.game.bios_pattern_count, 3);
    EXPECT_EQ(fake.game.paths_kept_by_host, 0); // a cartridge without a BIOS: rom.cfg remembers it
    ASSERT_NE(fake.game.bios_verify_fn, nullptr);
    LauncherBiosCheck via = {};
    EXPECT_EQ(fake.game.bios_verify_fn(fake.game.bios_verify_user, "x.rom", "game.nes", &via), 1);
    EXPECT_TRUE(via.ok || via.builtin);
    EXPECT_STREQ(static_cast<rez_ui_bios_lookup *>(fake.game.bios_verify_user)->candidate, "");
    // The host keeps the paths when the disk-system BIOS is offered: a disk image, or a build
    // that expects a BIOS.
    const struct {
        int disk;
        uint32_t crc;
        // Kept is 1 when either the disk flag or the expected checksum is nonzero.
        int kept;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 0x5E607DCFu, 1}, {1, 0x5E607DCFu, 1}};
    for (const auto &c : cases) {
        rez_ui_bios_lookup with = {"", "", 0, c.crc};
        const char *image = c.disk ? "game.fds" : "game.nes";
        rez_ui_launcher(&s, nullptr, nullptr, &image, c.disk, &with, nullptr);
        EXPECT_EQ(fake.game.paths_kept_by_host, c.kept) << c.disk << " " << c.crc;
    }
}

} // namespace
