/*
 * Checks how key and controller bindings are named, read from text, given defaults and turned into
 * button states, with no window or device involved. A binding holds two codes. Key codes are SDL
 * scancodes; controller codes are the button number plus 1, or 100 + 2 * axis with 1 more for the
 * positive direction, or 1000 plus a bit mask for a combination. Tests fill a Sample by hand, take
 * the default bindings, change a few and run rez_input_assign or rez_input_eval on them. The
 * resulting frame holds player buttons, game buttons, shortcuts and the controller given to each
 * player.
 */
#include "host/window/rez_input.h"
#include "runtime/rez_session.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

std::string key_text(int32_t code)
{
    char b[64];
    rez_key_text(code, b, sizeof b);
    return b;
}

std::string pad_text(int32_t code)
{
    char b[128];
    rez_pad_text(code, b, sizeof b);
    return b;
}

std::string hint(int32_t key, int32_t pad)
{
    rez_binding b{key, pad};
    char text[96];
    rez_binding_hint(&b, text, sizeof text);
    return text;
}

// A sampled state with a keyboard table of 512 entries and no controllers.
struct Sample {
    // s.keys points at this object's own array, so a Sample is to be used in place; a copy would
    // still read the original's keys.
    uint8_t keys[512] = {};
    rez_input_sample s;
    Sample()
    {
        memset(&s, 0, sizeof s);
        s.keys = keys;
        s.key_count = 512;
    }
    int add_pad(const char *identity = "")
    {
        // Controllers take slots in the order they are added, and the returned slot is the index
        // into pad_buttons and pad_axes.
        int c = s.pad_count++;
        snprintf(s.pad_identity[c], sizeof s.pad_identity[c], "%s", identity);
        return c;
    }
};

rez_bindings defaults()
{
    rez_bindings b;
    rez_bindings_default(&b);
    return b;
}

} // namespace

TEST(RezInputNames, TablesAndOutOfRange)
{
    // This order is the button index used throughout. In the evaluated pad byte index 0 is the top
    // bit: a is 0x80, b 0x40, select 0x20, start 0x10, then up, down, left and right from 0x08 to
    // 0x01.
    const char *keys[] = {"a", "b", "select", "start", "up", "down", "left", "right"};
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(rez_button_key(i), keys[i]);
    EXPECT_STREQ(rez_button_label(2), "Select");
    EXPECT_STREQ(rez_shortcut_key(2), "fast_forward");
    EXPECT_STREQ(rez_shortcut_label(0), "Disk (show / swap side)");
    EXPECT_STREQ(rez_shortcut_label(5), "Save-state menu");
    EXPECT_STREQ(rez_game_button_key(1), "r");
    EXPECT_STREQ(rez_game_button_label(0), "Game L");
    // The first index past each table, or a negative one, gives an empty string, so callers can
    // use the result without a null check.
    EXPECT_STREQ(rez_button_key(8), "");
    EXPECT_STREQ(rez_shortcut_key(-1), "");
    EXPECT_STREQ(rez_shortcut_label(7), "");
    EXPECT_STREQ(rez_game_button_label(2), "");
}

// The defaults table: every binding by its text form and its code.
TEST(RezInputDefaults, BindingsTable)
{
    rez_bindings b = defaults();
    struct Row {
        const char *key_name;
        int32_t key;
        const char *pad_name;
        int32_t pad;
    };
    const Row buttons[8] = {{"Z", 29, "a", 1},          {"X", 27, "x", 3},           {"\\", 49, "back", 5},
                            {"Return", 40, "start", 7}, {"Up", 82, "dpup", 12},      {"Down", 81, "dpdown", 13},
                            {"Left", 80, "dpleft", 14}, {"Right", 79, "dpright", 15}};
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.buttons[0][i].key, buttons[i].key);
        EXPECT_EQ(key_text(b.buttons[0][i].key), buttons[i].key_name);
        EXPECT_EQ(b.buttons[0][i].pad, buttons[i].pad);
        EXPECT_EQ(b.buttons[1][i].pad, buttons[i].pad);
        EXPECT_EQ(pad_text(b.buttons[0][i].pad), buttons[i].pad_name);
        // The second player has controller bindings but no keys, so the two players do not share
        // the keyboard by default.
        EXPECT_EQ(b.buttons[1][i].key, 0);
    }
    // The last two pads are combinations: back is bit 4 and leftstick bit 7, so 1000 + 16 + 128 =
    // 1144; with rightstick, bit 8, it is 1000 + 16 + 256 = 1272.
    const Row shortcuts[7] = {{"D", 7, "leftshoulder", 10},
                              {"Escape", 41, "rightshoulder", 11},
                              {"Tab", 43, "righttrigger+", 111},
                              {"F12", 69, "none", 0},
                              {"F11", 68, "none", 0},
                              {"F7", 64, "back+leftstick", 1144},
                              {"F8", 65, "back+rightstick", 1272}};
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.shortcuts[i].key, shortcuts[i].key);
        EXPECT_EQ(key_text(b.shortcuts[i].key), shortcuts[i].key_name);
        EXPECT_EQ(b.shortcuts[i].pad, shortcuts[i].pad);
        EXPECT_EQ(pad_text(b.shortcuts[i].pad), shortcuts[i].pad_name);
    }
    for (int p = 0; p < 2; p++)
        for (int g = 0; g < 2; g++) {
            EXPECT_EQ(b.game_buttons[p][g].key, 0);
            EXPECT_EQ(b.game_buttons[p][g].pad, 0);
        }
    EXPECT_EQ(b.source[0], 1);
    EXPECT_EQ(b.source[1], 2);
    EXPECT_EQ(b.dead_zone[0], 30);
    EXPECT_EQ(b.dead_zone[1], 30);
    EXPECT_STREQ(b.device[0], "");
    EXPECT_STREQ(b.device[1], "");
    EXPECT_EQ(b.shortcut_mask, 0u);
}

TEST(RezInputText, KeyParse)
{
    struct Case {
        // Blank text and "none" are valid and mean no key. Leading blanks and letter case are
        // ignored, and short forms such as "esc" are accepted next to the SDL names.
        const char *text;
        int ok;
        int32_t code;
    } cases[] = {
        {"NONE", 1, 0},         {"none", 1, 0},     {"", 1, 0},           {"  \t", 1, 0},    {"Z", 1, 29},
        {"  z", 1, 29},         {"enter", 1, 40},   {"ENTER", 1, 40},     {"Enter", 1, 40},  {"esc", 1, 41},
        {"Return", 1, 40},      {"lshift", 1, 225}, {"RShift", 1, 229},   {"lctrl", 1, 224}, {"rctrl", 1, 228},
        {"Left Shift", 1, 225}, {"F12", 1, 69},     {"NoSuchKey", 0, -5}, {"Z Z", 0, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // -5 is no result of a successful parse here, so finding it afterwards shows that a failed
        // parse leaves the output untouched.
        int32_t out = -5;
        EXPECT_EQ(rez_key_parse(c.text, &out), c.ok);
        EXPECT_EQ(out, c.code);
    }
    int32_t out = 7;
    // A null text is a failure, unlike blank text, and also leaves the old value in place.
    EXPECT_EQ(rez_key_parse(nullptr, &out), 0);
    EXPECT_EQ(out, 7);
}

TEST(RezInputText, KeyText)
{
    EXPECT_EQ(key_text(0), "None");
    EXPECT_EQ(key_text(-3), "None");
    // 512 is the first code past a keyboard table of 512 entries.
    EXPECT_EQ(key_text(512), "None");
    EXPECT_EQ(key_text(500), "None"); // no SDL name
    EXPECT_EQ(key_text(40), "Return");
    char small[3];
    // Three bytes hold two letters and the terminating zero, so the name is cut, not left
    // unterminated.
    rez_key_text(40, small, sizeof small);
    EXPECT_STREQ(small, "Re");
}

TEST(RezInputText, PadParse)
{
    struct Case {
        // Text counts up to the first comma, so "a,b" is just a. Order in a combination is free
        // and repeats merge: "a+a" comes out as the single button 1, not as 1001. A closing "+" is
        // a direction and needs an axis before it, which is why "a+" fails.
        const char *text;
        int ok;
        int32_t code;
    } cases[] = {
        {"NONE", 1, 0},      {"none", 1, 0},      {"", 1, 0},          {" ,a", 1, 0},      {"a", 1, 1},
        {"A", 1, 1},         {"  start  ", 1, 7}, {"leftx+", 1, 101},  {"leftx-", 1, 100}, {"righttrigger+", 1, 111},
        {"a+b", 1, 1003},    {"a+a", 1, 1},       {"b+a", 1, 1003},    {"a,b", 1, 1},      {"back+leftstick", 1, 1144},
        {"a+b, x", 1, 1003}, {"nosuch", 0, -5},   {"a+nosuch", 0, -5}, {"a++b", 0, -5},    {"nosuch+", 0, -5},
        {"+", 0, -5},        {"a+", 0, -5},       {"+leftx+", 0, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t out = -5;
        EXPECT_EQ(rez_pad_parse(c.text, &out), c.ok);
        EXPECT_EQ(out, c.code);
    }
    // Only 127 characters are read: the trailing "+" of the 128th is never seen.
    std::string long_text;
    // Builds 128 characters. Cut to 127 they end in "a", giving 64 repeats of one button and so
    // code 1; uncut they would end in "+" and fail as "a+" does.
    for (int i = 0; i < 64; i++)
        long_text += "a+";
    int32_t out = -5;
    EXPECT_EQ(rez_pad_parse(long_text.c_str(), &out), 1);
    EXPECT_EQ(out, 1);
}

TEST(RezInputText, PadTextRoundTrip)
{
    // Combinations are listed in the order the writer uses, lowest button first. "b+a" would parse
    // to the same code but come back as "a+b".
    const char *texts[] = {"a", "leftx+", "leftx-", "a+b", "back+leftstick", "righttrigger+", "dpright"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        int32_t code = -1;
        ASSERT_EQ(rez_pad_parse(t, &code), 1);
        EXPECT_EQ(pad_text(code), t);
    }
    EXPECT_EQ(pad_text(0), "none");
    EXPECT_EQ(pad_text(-4), "none");
    // 1000 is a combination with an empty mask, and 99 below lies just under the axis codes;
    // neither names anything.
    EXPECT_EQ(pad_text(1000), "none");
    EXPECT_EQ(pad_text(99), "none");
    EXPECT_EQ(pad_text(1000 + (1 << 25)), "none"); // no named button in the mask
}

TEST(RezInputHint, Table)
{
    // Key and controller names are joined with " / ", or one stands alone. Shoulders and triggers
    // get short forms such as LB and RT, other names are put in upper case, and with no binding at
    // all the hint reads DISK.
    EXPECT_EQ(hint(7, 10), "D / LB");
    EXPECT_EQ(hint(0, 0), "DISK");
    EXPECT_EQ(hint(0, 111), "RT");
    EXPECT_EQ(hint(0, 109), "LT");
    EXPECT_EQ(hint(41, 0), "ESCAPE");
    EXPECT_EQ(hint(0, 1144), "BACK+LEFTSTICK");
    EXPECT_EQ(hint(0, 101), "LEFTX+");
    char small[4];
    rez_binding b{7, 10};
    rez_binding_hint(&b, small, sizeof small);
    // The cut may fall in the middle of the separator.
    EXPECT_STREQ(small, "D /");
}

TEST(RezInputProfile, AppliesGivenDefaultsOnly)
{
    // Fields left null by this initializer mean that the profile has no say on them.
    rez_controller_profile profile = {};
    profile.id = "zorvan-weapons-1";
    profile.l_label = "Previous weapon (L)";
    profile.r_label = "Next weapon (R)";
    profile.l_pad = "leftshoulder";
    profile.r_pad = "rightshoulder";
    profile.r_key = "nosuchkey"; // unreadable: R's key stays
    profile.l_key = "Q";
    // "none" is readable and clears the binding to 0, whereas the unreadable "bogus" below leaves
    // the default standing.
    profile.shortcut_pad[REZ_SHORTCUT_DISK] = "none";
    profile.shortcut_pad[REZ_SHORTCUT_MENU] = "leftstick+rightstick";
    profile.shortcut_pad[REZ_SHORTCUT_REWIND] = "bogus"; // unreadable: stays
    rez_bindings b = defaults();
    // Gives R a key beforehand, so that keeping it can be told apart from clearing it.
    b.game_buttons[0][1].key = 21;
    rez_bindings_profile(&b, &profile);
    EXPECT_EQ(b.game_buttons[0][0].key, 20); // Q
    EXPECT_EQ(b.game_buttons[0][1].key, 21);
    // A profile's keys go to the first player alone, while its controller bindings go to both.
    EXPECT_EQ(b.game_buttons[1][0].key, 0);
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(b.game_buttons[p][0].pad, 10);
        EXPECT_EQ(b.game_buttons[p][1].pad, 11);
    }
    EXPECT_EQ(b.shortcuts[REZ_SHORTCUT_DISK].pad, 0);
    // leftstick is bit 7 and rightstick bit 8, which makes 1000 + 128 + 256 = 1384.
    EXPECT_EQ(b.shortcuts[REZ_SHORTCUT_MENU].pad, 1000 + (1 << 7) + (1 << 8));
    EXPECT_EQ(b.shortcuts[REZ_SHORTCUT_REWIND].pad, 1272);
    EXPECT_EQ(b.shortcuts[REZ_SHORTCUT_FAST_FORWARD].pad, 111);
    EXPECT_EQ(b.shortcuts[REZ_SHORTCUT_MENU].key, 41); // keys never change
    rez_bindings before = b;
    rez_bindings_profile(&b, nullptr);
    // Without a profile the bindings must come out byte for byte the same.
    EXPECT_EQ(memcmp(&before, &b, sizeof b), 0);
}

TEST(RezInputAssign, DevicesAndSources)
{
    Sample s;
    s.add_pad("guid-same");
    s.add_pad("guid-same");
    s.add_pad("guid-other");
    rez_bindings b = defaults();
    // Receives a controller slot for each player, or -1 for none.
    int32_t idx[2];

    // Player 1 keyboard takes the first controller, player 2 the next.
    rez_input_assign(&b, &s.s, idx);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 1);

    // Both naming the same identity: each gets its own in connection order.
    b.source[0] = b.source[1] = REZ_SOURCE_CONTROLLER;
    snprintf(b.device[0], sizeof b.device[0], "guid-same");
    snprintf(b.device[1], sizeof b.device[1], "guid-same");
    rez_input_assign(&b, &s.s, idx);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 1);

    // Player 2 names the other pad, player 1 names nothing: player 2's claim comes first.
    b.device[0][0] = 0;
    snprintf(b.device[1], sizeof b.device[1], "guid-other");
    rez_input_assign(&b, &s.s, idx);
    // Naming no device, the first player gets the lowest slot still free.
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 2);

    // Player 2 on the keyboard never gets a controller; source 0 neither.
    b.source[1] = REZ_SOURCE_KEYBOARD;
    rez_input_assign(&b, &s.s, idx);
    EXPECT_EQ(idx[1], -1);
    b.source[0] = REZ_SOURCE_NONE;
    rez_input_assign(&b, &s.s, idx);
    EXPECT_EQ(idx[0], -1);

    // No controllers: nobody.
    Sample none;
    // Restores the sources that the steps above changed, so the result depends on the missing
    // controllers alone.
    b = defaults();
    rez_input_assign(&b, &none.s, idx);
    EXPECT_EQ(idx[0], -1);
    EXPECT_EQ(idx[1], -1);
}

TEST(RezInputEval, KeyboardButtonsAndOpposites)
{
    Sample s;
    rez_bindings b = defaults();
    rez_input_frame f;
    s.keys[29] = 1;              // Z = A
    s.keys[40] = 1;              // Return = Start
    s.keys[80] = s.keys[79] = 1; // left and right together
    s.keys[82] = 1;              // up
    rez_input_eval(&b, &s.s, &f);
    // Left and right held together cancel each other, leaving A, Start and Up.
    EXPECT_EQ(f.pad[0], 0x80 | 0x10 | 0x08);
    EXPECT_EQ(f.pad[1], 0);
    EXPECT_EQ(f.pad_index[0], -1);
    s.keys[81] = 1; // down as well: up and down cancel
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0x80 | 0x10);
    // A short keyboard table: keys at or beyond its size are not held.
    s.s.key_count = 40;
    rez_input_eval(&b, &s.s, &f);
    // Return is code 40, the first one beyond a table of 40 entries, and the arrow keys lie higher
    // still. Only Z at 29 is left.
    EXPECT_EQ(f.pad[0], 0x80);
}

TEST(RezInputEval, AltEnterIsFullscreenAndConsumesReturn)
{
    Sample s;
    rez_bindings b = defaults();
    rez_input_frame f;
    // 226 is left Alt and 40 is Return.
    s.keys[226] = 1;
    s.keys[40] = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FULLSCREEN], 1);
    // Return is also bound to Start; the shortcut uses it up, so switching to fullscreen does not
    // press Start in the game.
    EXPECT_EQ(f.pad[0] & 0x10, 0);
    s.keys[226] = 0;
    s.keys[230] = 1; // right Alt with keypad Enter
    s.keys[40] = 0;
    s.keys[88] = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FULLSCREEN], 1);
    // Return alone is Start, not fullscreen.
    s.keys[230] = s.keys[88] = 0;
    s.keys[40] = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FULLSCREEN], 0);
    EXPECT_EQ(f.pad[0], 0x10);
    // A keyboard table of 227 entries cannot see right Alt.
    s.keys[40] = 0;
    s.keys[230] = 1;
    s.keys[88] = 1;
    // Entries 0 to 226 remain, so left Alt would just fit while right Alt at 230 falls outside.
    s.s.key_count = 227;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FULLSCREEN], 0);
}

TEST(RezInputEval, ShortcutKeysConsumeAndMaskReleases)
{
    Sample s;
    rez_bindings b = defaults();
    b.buttons[0][0].key = 7; // A on D, the disk key
    rez_input_frame f;
    s.keys[7] = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_DISK], 1);
    EXPECT_EQ(f.pad[0], 0);
    // Each bit of the mask turns off the shortcut with that index; bit 0 is the disk shortcut.
    // Once it is off, its key is free again for the button bound to it.
    b.shortcut_mask = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_DISK], 0);
    EXPECT_EQ(f.pad[0], 0x80);
}

TEST(RezInputEval, ShortcutControllerBindingConsumesOnThatControllerOnly)
{
    Sample s;
    int c0 = s.add_pad("one");
    int c1 = s.add_pad("two");
    rez_bindings b = defaults();
    b.source[0] = REZ_SOURCE_CONTROLLER;
    // Player 1's A on leftshoulder, which is also the disk shortcut.
    b.buttons[0][0].pad = 10;
    b.buttons[1][0].pad = 10;
    // Bit 9 is leftshoulder: a controller code is the bit number plus 1, here 10.
    s.s.pad_buttons[c0] = 1u << 9;
    s.s.pad_buttons[c1] = 1u << 9;
    rez_input_frame f;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_DISK], 1);
    EXPECT_EQ(f.pad[0] & 0x80, 0); // consumed on both controllers
    EXPECT_EQ(f.pad[1] & 0x80, 0);
    b.shortcut_mask = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0] & 0x80, 0x80);
    EXPECT_EQ(f.pad[1] & 0x80, 0x80);
    // Back+leftstick (state menu) consumes back: Select on back is not pressed on that controller.
    b.shortcut_mask = 0;
    // The first controller holds back and leftstick, the second back alone. Only the first
    // completes the combination, so the second player still gets Select.
    s.s.pad_buttons[c0] = (1u << 4) | (1u << 7);
    s.s.pad_buttons[c1] = 1u << 4;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_STATE_MENU], 1);
    EXPECT_EQ(f.pad[0] & 0x20, 0);
    EXPECT_EQ(f.pad[1] & 0x20, 0x20);
}

TEST(RezInputEval, AxisShortcutConsumesItsDirection)
{
    Sample s;
    int c = s.add_pad("one");
    rez_bindings b = defaults();
    b.buttons[0][1].pad = 111; // B on righttrigger+, also fast-forward
    // Axis 5 is the right trigger, since code 111 is 100 + 2 * 5 + 1. The value 20000 passes the
    // shortcut's threshold, so B on the same trigger is held back.
    s.s.pad_axes[c][5] = 20000;
    rez_input_frame f;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FAST_FORWARD], 1);
    EXPECT_EQ(f.pad[0] & 0x40, 0);
    // Below the shortcut threshold but beyond the player's: B only.
    s.s.pad_axes[c][5] = 16000;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_FAST_FORWARD], 0);
    // The player's own limit is the dead zone of 30 percent, about 9830, well under 16000. The
    // first player's source is still the default one here, and the controller is read all the
    // same.
    EXPECT_EQ(f.pad[0] & 0x40, 0x40);
}

TEST(RezInputEval, StickThresholdAndDeadZoneClamp)
{
    Sample s;
    int c = s.add_pad("one");
    rez_bindings b = defaults();
    b.source[0] = REZ_SOURCE_CONTROLLER;
    rez_input_frame f;
    // Integer arithmetic gives 983010 / 100 = 9830, the smallest deflection that counts.
    const int32_t t = 30 * 32767 / 100;
    struct Case {
        // The left stick acts as the direction buttons without being bound: axis 0 is left and
        // right, and axis 1 is up when negative and down when positive.
        int axis;
        int value;
        uint8_t expect;
    } cases[] = {
        {1, -t, 0x08}, {1, -(t - 1), 0}, {1, t, 0x04},  {1, t - 1, 0},
        {0, -t, 0x02}, {0, t, 0x01},     {0, t - 1, 0}, {0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        memset(s.s.pad_axes, 0, sizeof s.s.pad_axes);
        s.s.pad_axes[c][k.axis] = (int16_t)k.value;
        rez_input_eval(&b, &s.s, &f);
        EXPECT_EQ(f.pad[0], k.expect);
    }
    // An axis binding at exactly the threshold counts, one below does not.
    memset(s.s.pad_axes, 0, sizeof s.s.pad_axes);
    // 105 is 100 + 2 * 2 + 1, the positive side of axis 2.
    b.buttons[0][0].pad = 105; // A on rightx+
    s.s.pad_axes[c][2] = (int16_t)t;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0x80);
    s.s.pad_axes[c][2] = (int16_t)(t - 1);
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0);
    // Dead zones clamp to 5..95.
    b.dead_zone[0] = 0;
    // 5 percent is 1638. That value counts and 1637 below does not, although a setting of 0 taken
    // literally would let both through.
    s.s.pad_axes[c][2] = (int16_t)(5 * 32767 / 100);
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0x80);
    s.s.pad_axes[c][2] = (int16_t)(5 * 32767 / 100 - 1);
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0);
    b.dead_zone[0] = 100;
    // 95 percent is 31128. A setting of 100 taken literally would ask for 32767, so this press
    // shows the upper clamp.
    s.s.pad_axes[c][2] = (int16_t)(95 * 32767 / 100);
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0x80);
}

TEST(RezInputEval, KeyboardPlayerWithControllerAndGameButtons)
{
    Sample s;
    int c = s.add_pad("one");
    rez_bindings b = defaults();
    b.game_buttons[0][0] = {20, 10}; // L on Q and leftshoulder
    b.game_buttons[0][1] = {0, 11};  // R on rightshoulder
    b.game_buttons[1][0] = {0, 10};
    rez_input_frame f;
    // Keyboard player 1 with controller 0: key or controller.
    s.keys[20] = 1;
    s.s.pad_buttons[c] = 1u << 0; // a = A
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad_index[0], 0);
    EXPECT_EQ(f.pad[0], 0x80);
    // game_input has L in bit 0 and R in bit 1; here the Q key alone supplies L.
    EXPECT_EQ(f.game_input[0], 1u);
    s.keys[20] = 0;
    s.s.pad_buttons[c] = 1u << 10; // rightshoulder: R (but it is also the menu shortcut)
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.shortcut[REZ_SHORTCUT_MENU], 1);
    // The menu shortcut uses up rightshoulder, so R is not reported until that shortcut is masked.
    EXPECT_EQ(f.game_input[0], 0u);
    b.shortcut_mask = 1u << REZ_SHORTCUT_MENU;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.game_input[0], 2u);
    // Player 2 on a controller without one assigned: nothing.
    EXPECT_EQ(f.pad_index[1], -1);
    // The second player's L is bound to leftshoulder, but the only controller went to the first
    // player.
    EXPECT_EQ(f.game_input[1], 0u);
    // A source of 0 reads nothing at all.
    b.source[0] = REZ_SOURCE_NONE;
    // Z would normally press A, so the zero below shows that the keyboard is ignored as well.
    s.keys[29] = 1;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0);
    EXPECT_EQ(f.game_input[0], 0u);
}

TEST(RezInputEval, EmptyComboNeverHeldAndNullsAreSafe)
{
    Sample s;
    int c = s.add_pad("one");
    rez_bindings b = defaults();
    b.source[0] = REZ_SOURCE_CONTROLLER;
    // 1000 is a combination of no buttons. A plain test that all bits of the mask are down would
    // be true for it at once, so it has to be treated as not held even with every button bit set.
    for (int i = 0; i < 8; i++)
        b.buttons[0][i].pad = 1000;
    s.s.pad_buttons[c] = 0xFFFFFFFFu;
    rez_input_frame f;
    rez_input_eval(&b, &s.s, &f);
    EXPECT_EQ(f.pad[0], 0);
    s.s.keys = nullptr;
    // The count is larger than the arrays in the sample, so it must be limited before they are
    // read.
    s.s.pad_count = 99; // only eight are read
    rez_input_eval(&b, &s.s, &f);
    rez_input_eval(nullptr, &s.s, &f);
    // Without bindings the frame is still filled in, with no controller assigned.
    EXPECT_EQ(f.pad_index[0], -1);
    // For a missing sample or a missing output the calls just have to return.
    rez_input_eval(&b, nullptr, &f);
    rez_input_eval(&b, &s.s, nullptr);
}
