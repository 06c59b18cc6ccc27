// Request rules of the window's control-port commands and the quick-save slot path.
#include "host/window/rez_window_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// One row of the path table. base, when given, wins over the folder of settings; image supplies
// the file name, and disk selects the .state ending instead of .cycstate.
struct SlotCase {
    const char *base;
    const char *settings;
    const char *image;
    int disk;
    const char *expected;
};

// The image's folder is cut at the last slash or backslash and the last extension is dropped, so
// roms/a.b.nes gives a.b. A leading dot starts no extension, so .hidden stays whole. An empty
// name, a null one or a bare folder falls back to game. Without a base the folder of the settings
// file is used, and with no folder there either the path is relative.
TEST(WindowCommandRules, QuickSlotPathFollowsItsRule)
{
    const SlotCase cases[] = {
        {"/opt/pelnor/", "/x/config.ini", "C:/roms/game.nes", 0, "/opt/pelnor/saves/game.cycstate"},
        {"/opt/pelnor/", "/x/config.ini", "C:\\roms\\Zorvan 4 (USA).nes", 0,
         "/opt/pelnor/saves/Zorvan 4 (USA).cycstate"},
        {"/opt/pelnor/", nullptr, "roms/a.b.nes", 0, "/opt/pelnor/saves/a.b.cycstate"},
        {"/opt/pelnor/", nullptr, "roms/.hidden", 0, "/opt/pelnor/saves/.hidden.cycstate"},
        {"/opt/pelnor/", nullptr, "noext", 0, "/opt/pelnor/saves/noext.cycstate"},
        {"/opt/pelnor/", nullptr, "", 0, "/opt/pelnor/saves/game.cycstate"},
        {"/opt/pelnor/", nullptr, nullptr, 0, "/opt/pelnor/saves/game.cycstate"},
        {"/opt/pelnor/", nullptr, "roms/", 0, "/opt/pelnor/saves/game.cycstate"},
        {"/opt/pelnor/", nullptr, "disk.fds", 1, "/opt/pelnor/saves/disk.state"},
        {nullptr, "/etc/pelnor/config.ini", "game.nes", 0, "/etc/pelnor/saves/game.cycstate"},
        {nullptr, "C:\\Games\\config.ini", "game.nes", 0, "C:\\Games/saves/game.cycstate"},
        {nullptr, "config.ini", "game.nes", 0, "saves/game.cycstate"},
        {nullptr, nullptr, "game.nes", 0, "saves/game.cycstate"},
    };
    for (const SlotCase &c : cases) {
        char out[REZ_QUICK_SLOT_PATH_MAX];
        ASSERT_EQ(rez_quick_slot_path(c.base, c.settings, c.image, c.disk, out, sizeof out), 1) << c.expected;
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(WindowCommandRules, QuickSlotPathRefusesWhatDoesNotFit)
{
    // Twice the path limit, so the refusal of the longer path below comes from the limit itself
    // and not from this buffer's size.
    char out[REZ_QUICK_SLOT_PATH_MAX * 2];
    // "<base>saves/x.cycstate": the base takes the rest of the 1199 characters.
    const size_t tail = strlen("saves/x.cycstate");
    // The two ones stand for the terminator and the slash added next. The tail has 16 characters,
    // so the base has 1182 letters and a slash, and 1183 + 16 = 1199 is the longest path that
    // fits.
    std::string base(REZ_QUICK_SLOT_PATH_MAX - 1 - tail - 1, 'b');
    base += "/";
    ASSERT_EQ(rez_quick_slot_path(base.c_str(), nullptr, "x.nes", 0, out, sizeof out), 1);
    EXPECT_EQ(strlen(out), REZ_QUICK_SLOT_PATH_MAX - 1);
    // One character more makes 1200, which leaves no room for the terminator. The call reports 0
    // and empties the buffer instead of leaving a cut path that would name a different file.
    std::string longer = "b" + base;
    EXPECT_EQ(rez_quick_slot_path(longer.c_str(), nullptr, "x.nes", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A small caller buffer.
    char small[8] = "old";
    // /a/saves/x.cycstate needs 19 characters and a terminator. The old text has to go as well, so
    // that a caller who ignores the result does not use a stale path.
    EXPECT_EQ(rez_quick_slot_path("/a/", nullptr, "x.nes", 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    // A null buffer is refused even though the size claims ten bytes.
    EXPECT_EQ(rez_quick_slot_path("/a/", nullptr, "x.nes", 0, nullptr, 10), 0);
}

// Requests are brought into 1..36000 rather than refused: zero and negative counts become 1,
// larger ones 36000. The values beside each limit catch an off-by-one, and the extremes of the
// type catch arithmetic that overflows.
TEST(WindowCommandRules, HeldFramesAreClamped)
{
    const struct {
        int32_t in, out;
    } cases[] = {{INT32_MIN, 1}, {-5, 1},           {0, 1}, {1, 1}, {3, 3}, {35999, 35999}, {36000, 36000},
                 {36001, 36000}, {INT32_MAX, 36000}};
    for (const auto &c : cases)
        EXPECT_EQ(rez_window_hold_frames(c.in), c.out) << c.in;
}

// A read takes 1 to 4096 bytes and has to end inside the 64 KiB address space. 61440 + 4096 =
// 65536 just fits, while 61441 + 4096 goes one byte over. For INT32_MAX with length 1 the plain
// 32-bit sum would overflow, so the check must not depend on it.
TEST(WindowCommandRules, ReadRanges)
{
    const struct {
        int32_t addr, len;
        int ok;
    } cases[] = {{0, 1, 1},  {65535, 1, 1}, {65535, 2, 0},    {0, 4096, 1},     {0, 4097, 0},      {0, 0, 0},
                 {0, -1, 0}, {-1, 1, 0},    {61440, 4096, 1}, {61441, 4096, 0}, {INT32_MAX, 1, 0}, {65536, 1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(rez_window_read_range_ok(c.addr, c.len), c.ok) << c.addr << "+" << c.len;
}

// Writes are accepted in 0x0000..0x1FFF and 0x6000..0xDFFF with a value of 0..255. The rows test
// both sides of the borders, and the refused 0x2000 and 0x4016 are NES hardware registers, where a
// write does more than store a byte. The 0x0300 rows hold a good address, so the value alone
// decides.
TEST(WindowCommandRules, WriteRanges)
{
    const struct {
        int32_t addr, val;
        int ok;
    } cases[] = {{0x0000, 0, 1},  {0x1FFF, 255, 1}, {0x2000, 1, 0},  {0x4016, 1, 0}, {0x5FFF, 1, 0},
                 {0x6000, 1, 1},  {0xDFFF, 1, 1},   {0xE000, 1, 0},  {0xFFFF, 1, 0}, {-1, 1, 0},
                 {0x0300, -1, 0}, {0x0300, 256, 0}, {0x0300, 255, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(rez_window_write_range_ok(c.addr, c.val), c.ok) << std::hex << c.addr << " " << std::dec << c.val;
}

// Player 2's buttons follow player 1's: start is 3, so for player 2 it is 3 + 8 = 11. The game
// buttons come in pairs, which puts player 2's r at 2 + 1 = 3. Shortcuts belong to no player, so 7
// and 0 pass there, while button names need player 1 or 2. Names are case-sensitive.
TEST(WindowCommandRules, ActionNames)
{
    const struct {
        const char *name;
        int32_t player;
        int ok;
        int32_t kind, index;
    } cases[] = {
        {"a", 1, 1, REZ_ACTION_NES_BUTTON, 0},
        {"right", 1, 1, REZ_ACTION_NES_BUTTON, 7},
        {"a", 2, 1, REZ_ACTION_NES_BUTTON, 8},
        {"right", 2, 1, REZ_ACTION_NES_BUTTON, 15},
        {"start", 2, 1, REZ_ACTION_NES_BUTTON, 11},
        {"l", 1, 1, REZ_ACTION_GAME_BUTTON, 0},
        {"r", 2, 1, REZ_ACTION_GAME_BUTTON, 3},
        {"disk", 1, 1, REZ_ACTION_SHORTCUT, 0},
        {"fast_forward", 7, 1, REZ_ACTION_SHORTCUT, 2},
        {"rewind", 0, 1, REZ_ACTION_SHORTCUT, 6},
        {"a", 3, 0, 0, 0},
        {"a", 0, 0, 0, 0},
        {"l", -1, 0, 0, 0},
        {"A", 1, 0, 0, 0},
        {"x", 1, 0, 0, 0},
        {"", 1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // -7 is no valid kind or index, so finding it afterwards shows that a refused lookup wrote
        // to neither output.
        int32_t kind = -7, index = -7;
        ASSERT_EQ(rez_window_action_lookup(c.name, c.player, &kind, &index), c.ok) << c.name << " " << c.player;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.name;
            EXPECT_EQ(index, c.index) << c.name;
        } else {
            EXPECT_EQ(kind, -7);
            EXPECT_EQ(index, -7);
        }
    }
    // The null name has to be caught before anything is written, since both outputs are null too.
    EXPECT_EQ(rez_window_action_lookup(nullptr, 1, nullptr, nullptr), 0);
}

// Case is ignored, and a ratio may be written with a colon, x, dash or underscore, as the 16:9
// rows show. The whole text has to match: 16:10 and "fit " with its trailing space are refused.
// The 19-digit row checks that an overlong word is turned down rather than cut to something that
// matches.
TEST(WindowCommandRules, VideoModeWords)
{
    const struct {
        const char *text;
        int mode;
    } cases[] = {{"stock", 0},
                 {"STOCK", 0},
                 {"4:3", 0},
                 {"off", 0},
                 {"0", 0},
                 {"16:9", 1},
                 {"16x9", 1},
                 {"16X9", 1},
                 {"16-9", 1},
                 {"16_9", 1},
                 {"21:9", 2},
                 {"21x9", 2},
                 {"32:9", 3},
                 {"fit", 4},
                 {"FIT", 4},
                 {"Adaptive", 4},
                 {"auto", 4},
                 {"wide", -1},
                 {"", -1},
                 {"16:10", -1},
                 {"4x3", 0},
                 {"fit ", -1},
                 {"1234567890123456789", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(rez_window_video_mode_parse(c.text), c.mode) << c.text;
    EXPECT_EQ(rez_window_video_mode_parse(nullptr), -1);
    // The name shown for each mode is also a word the parser takes for that same mode, so a
    // reported name can be sent back as a request. Keep the two tables in step.
    const char *names[] = {"stock", "16:9", "21:9", "32:9", "fit"};
    for (int m = 0; m < 5; m++)
        EXPECT_STREQ(rez_window_video_mode_name(m), names[m]);
    // Modes just outside 0..4 get a printable placeholder, so the result can go into a text
    // without a null check.
    EXPECT_STREQ(rez_window_video_mode_name(5), "?");
    EXPECT_STREQ(rez_window_video_mode_name(-1), "?");
}

// The result is the word's position in this list, so reordering it changes the codes. Unlike the
// video words these are case-sensitive: "Up" is refused.
TEST(WindowCommandRules, MenuNavWords)
{
    const char *words[] = {"toggle", "back", "up", "down", "left", "right", "accept"};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(rez_window_menu_nav(words[i]), i) << words[i];
    EXPECT_EQ(rez_window_menu_nav("Up"), -1);
    EXPECT_EQ(rez_window_menu_nav("select"), -1);
    EXPECT_EQ(rez_window_menu_nav(""), -1);
    EXPECT_EQ(rez_window_menu_nav(nullptr), -1);
}

// The position of a name is its command number, so both the spelling and the order are fixed here.
// A command added to the table needs its entry at the same place in this list; otherwise the names
// after it no longer match.
TEST(WindowCommandRules, TwentySixCommandsInTheirOrder)
{
    const char *expected[REZ_WINDOW_COMMAND_COUNT] = {
        "ping",          "pause",       "resume",    "step",        "zapper", "state",      "headroom",
        "replay_report", "audio",       "key",       "pad",         "action", "disk",       "menu",
        "hle",           "screenshot",  "read_ram",  "write_ram",   "cheat",  "save_state", "load_state",
        "video",         "window_size", "mod_stats", "mod_feature", "quit"};
    const char *const *names = rez_window_command_names();
    for (int i = 0; i < REZ_WINDOW_COMMAND_COUNT; i++)
        EXPECT_STREQ(names[i], expected[i]) << i;
}

} // namespace

namespace {

// The screenshot note's path: whole from the working folder, its end behind "..." when long.
TEST(WindowCommandRules, NotePathIsWholeAndKeepsItsEnd)
{
    // A relative path is joined to dir with exactly one slash, whether or not dir ends in one, and
    // a leading ./ is dropped. A path starting with a slash or a drive letter ignores dir. With an
    // empty or null dir the path is kept as it is.
    struct Case {
        const char *dir, *path, *want;
    } cases[] = {
        {"/home/p/game", "rez_shot_0000.png", "/home/p/game/rez_shot_0000.png"},
        {"/home/p/game/", "./rez_shot_0001.png", "/home/p/game/rez_shot_0001.png"},
        {"/home/p", "/srv/shots/a.png", "/srv/shots/a.png"},
        {"C:\\Games", "C:\\Shots\\a.png", "C:\\Shots\\a.png"},
        {"", "rez_shot_0002.png", "rez_shot_0002.png"},
        {nullptr, "shots/a.png", "shots/a.png"},
    };
    for (const Case &c : cases) {
        char out[128];
        rez_window_note_path(c.dir, c.path, out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.dir ? c.dir : "(null)") << " " << c.path;
    }
    // 1 + 200 + 30 = 231 characters, too many for the 127 that fit beside the terminator. After
    // the dots 124 remain, enough for the 30 that name the folder and the file.
    std::string deep = "/" + std::string(200, 'd') + "/screenshots/rez_shot_0003.png";
    char out[128];
    rez_window_note_path(nullptr, deep.c_str(), out, sizeof out);
    std::string shown = out;
    EXPECT_LE(shown.size(), 127u);
    // A search backwards from position 0 can match nowhere but at the start, so this tests for a
    // prefix.
    EXPECT_EQ(shown.rfind("...", 0), 0u) << shown;
    EXPECT_NE(shown.find("/screenshots/rez_shot_0003.png"), std::string::npos) << shown;
    // Without a path there is nothing to show, and dir alone must not appear as if it were the
    // file.
    rez_window_note_path("/x", nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

} // namespace
