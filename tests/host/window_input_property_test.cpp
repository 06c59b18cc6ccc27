// Property checks over generated input for the bindings texts, the settings reader and the
// shader preset parser: whatever the bytes, results stay in range and refusals change nothing.
#include "host/window/rez_input.h"
#include "host/window/rez_settings.h"
#include "host/window/rez_shader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Real names, section headers and separators mixed with near misses. Pure random bytes would
// mostly fail at the first check, while these reach the deeper branches. 99999999999 does not fit
// 32 bits and tests the number reading.
const char *const kWords[] = {
    "a",
    "b",
    "x",
    "start",
    "back",
    "leftx",
    "righttrigger",
    "leftstick",
    "none",
    "NONE",
    "+",
    "-",
    ",",
    " ",
    "\t",
    "Return",
    "enter",
    "Z",
    "F12",
    "Keypad 5",
    "[Display]",
    "[Input]",
    "[Zapper]",
    "[Keyboard.Player1]",
    "[Gamepad.Shortcuts]",
    "[Game]",
    "=",
    "\n",
    "\r\n",
    "WindowScale",
    "Volume",
    "Shader",
    "Player1Source",
    "Player2Device",
    "Mouse",
    "true",
    "off",
    "12",
    "-7",
    "99999999999",
    "legacy",
    "band-limited",
    "#",
    ";",
    "shaders",
    "shader0",
    "filter_linear0",
    "scale0",
    "1.0",
    "\"",
    "viewport",
    "menu",
    "disk",
    "l",
    "r",
};

// About one piece in seven is a random byte, which may be zero. Callers that pass c_str() then end
// the text there, while those that pass a size hand over the whole of it. The fixed seeds in the
// tests make a failing text repeatable.
std::string generated(std::mt19937 &rng, int words)
{
    std::string s;
    // Both bounds are included, hence the -1.
    std::uniform_int_distribution<int> pick(0, (int)(sizeof kWords / sizeof kWords[0]) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < words; i++) {
        if (rng() % 7 == 0)
            s.push_back((char)byte(rng));
        else
            s += kWords[pick(rng)];
    }
    return s;
}

// The gaps count as much as the ranges: negative codes, 33..99 and 112..1000 must not come out of
// a parser.
bool valid_pad_code(int32_t c) { return c == 0 || (c >= 1 && c <= 32) || (c >= 100 && c <= 111) || c > 1000; }

} // namespace

TEST(WindowInputProperties, BindingTextsParseOrChangeNothing)
{
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; i++) {
        std::string text = generated(rng, 1 + (int)(rng() % 5));
        // -77 lies outside the valid codes of both parsers, so a refusal that wrote anything would
        // show.
        int32_t key = -77, pad = -77;
        if (rez_key_parse(text.c_str(), &key)) {
            EXPECT_TRUE(key >= 0 && key <= 511) << text;
        } else {
            EXPECT_EQ(key, -77) << text;
        }
        if (rez_pad_parse(text.c_str(), &pad)) {
            ASSERT_TRUE(valid_pad_code(pad)) << text;
            // What is read back from the written form is the same binding.
            char written[256];
            rez_pad_text(pad, written, sizeof written);
            // A start value that no valid code equals, so the comparison cannot pass by accident.
            int32_t again = -1;
            ASSERT_EQ(rez_pad_parse(written, &again), 1) << written;
            EXPECT_EQ(again, pad) << text;
        } else {
            EXPECT_EQ(pad, -77) << text;
        }
    }
}

TEST(WindowInputProperties, SettingsReaderKeepsRanges)
{
    std::mt19937 rng(99);
    // The process id in the name keeps test runs at the same time from overwriting each other's
    // file.
    std::string path =
        (std::filesystem::temp_directory_path() / ("rez-prop-" + std::to_string(getpid()) + ".ini")).string();
    for (int i = 0; i < 400; i++) {
        std::string text = generated(rng, 20 + (int)(rng() % 200));
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the load opens it. Binary mode keeps the line ends exactly as generated.
        std::ofstream(path, std::ios::binary) << text;
        RezSettings s;
        // Fresh defaults each round, so a value that is out of range comes from this text and not
        // from an earlier one.
        rez_settings_default(&s);
        FILE *sink = fopen("/dev/null", "w");
        // Even a text full of nonsense counts as loaded: bad entries are passed over and do not
        // fail the file.
        ASSERT_EQ(rez_settings_load(&s, path.c_str(), sink, nullptr), 1);
        fclose(sink);
        EXPECT_TRUE(s.window_scale >= 1 && s.window_scale <= 8);
        EXPECT_TRUE(s.fullscreen >= 0 && s.fullscreen <= 2);
        EXPECT_TRUE(s.volume >= 0 && s.volume <= 100);
        EXPECT_TRUE(s.rewind_depth >= 4 && s.rewind_depth <= 240);
        EXPECT_TRUE(s.rewind_interval >= 1 && s.rewind_interval <= 60);
        EXPECT_TRUE(s.view_mode >= 0 && s.view_mode <= 2);
        for (int p = 0; p < 2; p++) {
            EXPECT_TRUE(s.bindings.source[p] >= 0 && s.bindings.source[p] <= 2);
            EXPECT_TRUE(s.bindings.dead_zone[p] >= 0 && s.bindings.dead_zone[p] <= 100);
            // A length below the array's size means that an overlong value was cut with its
            // terminator in place.
            EXPECT_LT(strlen(s.bindings.device[p]), sizeof s.bindings.device[p]);
            for (int b = 0; b < REZ_NES_BUTTONS; b++)
                EXPECT_TRUE(valid_pad_code(s.bindings.buttons[p][b].pad));
        }
        EXPECT_LT(strlen(s.shader), sizeof s.shader);
        EXPECT_LT(strlen(s.player_name), sizeof s.player_name);
        EXPECT_TRUE(s.synthesis == 0 || s.synthesis == 1);
        // Bits 0 and 1 may be set; a higher bit would mean that an unknown key got in.
        EXPECT_EQ(s.zapper_keys & ~3u, 0u);
    }
    std::filesystem::remove(path);
}

TEST(WindowInputProperties, PresetParserAcceptsOnlyWhatItKnows)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        std::string text = generated(rng, 1 + (int)(rng() % 40));
        rez_shader_preset p;
        // The fill holds no zero byte. A refused preset therefore shows 0x33 untouched, and an
        // accepted one passes the length check only if the parser wrote the terminator itself.
        memset(&p, 0x33, sizeof p);
        char msg[128];
        if (rez_shader_parse_preset(text.data(), text.size(), &p, msg, sizeof msg)) {
            // A preset without a first shader has nothing to run, so accepting one with an empty
            // name would be an error.
            EXPECT_NE(p.shader0[0], 0);
            EXPECT_LT(strlen(p.shader0), sizeof p.shader0);
        } else {
            EXPECT_EQ((unsigned char)p.shader0[0], 0x33u);
        }
    }
}
