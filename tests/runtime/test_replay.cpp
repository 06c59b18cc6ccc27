// Replay front end driven the way the window loop drives it, without a window: settings from
// the environment, program names, the segment reasons, events, the Zapper line, and the
// checker re-running every segment from its checkpoint with every hash line reproduced.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hw_machine.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_replay_check.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "support/machine_support.h"
#include "support/replay_files.h"

namespace {

namespace fs = std::filesystem;

const char *const kEnv[] = {"PELNOR_REPLAY_RECORD", "PELNOR_REPLAY_HISTORY_MIB", "PELNOR_REPLAY_SEGMENT_FRAMES",
                            "PELNOR_REPLAY_DIR"};

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Segment files of a folder in segment order (their names end in the 6-digit number).
size_t count_lines(const std::string &text, char kind)
{
    size_t n = 0;
    std::istringstream in(text);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (line == "BEGIN")
            body = true;
        else if (body && !line.empty() && line[0] == kind && line.size() > 1 && line[1] == ' ')
            n++;
    }
    return n;
}

class Replay : public ::testing::Test {
protected:
    std::string dir;
    uint8_t pad = 0;

    void SetUp() override
    {
        for (const char *name : kEnv)
            unsetenv(name);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (!isalnum((unsigned char)c))
                c = '_';
        dir = std::string(REZ_BINARY_DIR) + "/replay_tests/" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("PELNOR_REPLAY_DIR", dir.c_str(), 1);
        rez_video_reset_for_tests();
        rez_cheat_reset();
        rez_zapper_attach(0);
        std::string rom = rez_test::fixture_path("window_battery");
        if (!rez_test::file_readable(rom))
            GTEST_SKIP() << "fixture window_battery was not built";
        rez_test::BootOptions options;
        options.ram_init = 1;
        std::string error;
        ASSERT_TRUE(rez_test::boot_file(rom, options, &error)) << error;
        rez_test::run_frames(2);
    }
    void TearDown() override
    {
        rez_replay_shutdown();
        rez_cheat_reset();
        rez_zapper_attach(0);
        rez_video_reset_for_tests();
        for (const char *name : kEnv)
            unsetenv(name);
    }

    // One offline frame in the window loop's order.
    void frame(uint8_t p1 = 0xFF)
    {
        uint8_t pads[2] = {p1 == 0xFF ? pad : p1, 0};
        uint32_t words[2] = {0, 0};
        rez_session_logical_input(pads, 2);
        rez_session_game_input(words, 2);
        uint8_t port[2] = {pads[0], pads[1]};
        rez_session_input(port);
        rez_set_controller(0, port[0]);
        rez_set_controller(1, port[1]);
        rez_cheat_frame(rez_ring_frame);
        rez_replay_set_policy(0);
        uint8_t logical[4] = {pads[0], pads[1], 0, 0};
        rez_replay_frame_begin(pads, logical, port);
        rez_session_frame_begin();
        rez_run_frame();
        rez_session_frame_end();
        rez_replay_frame_end();
        int16_t samples[4096];
        while (rez_audio_read(samples, 4096) > 0) {
        }
    }
    void frames(int n)
    {
        for (int i = 0; i < n; i++) {
            pad = (uint8_t)((rez_ring_frame * 37u) >> 2); // the game logs every byte it reads
            frame();
        }
    }
    void cheat(const char *text)
    {
        rez_cheat_command c;
        char msg[96];
        ASSERT_TRUE(rez_cheat_parse(text, &c, msg, sizeof msg)) << msg;
        rez_cheat_apply_now(&c);
    }
    // Re-runs every segment; returns the WHY texts in order.
    std::vector<std::string> check_all(uint32_t *total_hashes = nullptr)
    {
        std::vector<std::string> whys;
        uint32_t hashes = 0;
        for (const std::string &path : rez_test::replay_segments(dir)) {
            std::string text = read_text(path);
            whys.push_back(rez_test::replay_header_value(text, "WHY"));
            rez_replay_check_result r;
            char msg[256] = "";
            EXPECT_TRUE(rez_replay_check_segment(path.c_str(), &r, msg, sizeof msg)) << path << ": " << msg;
            EXPECT_EQ(r.mismatches, 0u) << path << "\nrecorded " << r.expected << "\nre-run   " << r.actual;
            EXPECT_EQ(r.hashes, count_lines(text, 'H')) << path;
            EXPECT_EQ(r.frames, r.hashes) << path;
            hashes += r.hashes;
        }
        if (total_hashes)
            *total_hashes = hashes;
        return whys;
    }
};

TEST_F(Replay, EveryReasonOpensItsSegmentAndEverySegmentReplays)
{
    setenv("PELNOR_REPLAY_SEGMENT_FRAMES", "40", 1);
    ASSERT_EQ(rez_replay_init("window battery"), 1);
    EXPECT_FALSE(rez_replay_active());
    frames(45); // start, then the segment length after 40 frames
    EXPECT_TRUE(rez_replay_active());
    EXPECT_NE(std::string(rez_replay_path()).find("/window-battery-replay-"), std::string::npos) << rez_replay_path();

    // A state load (taken back to an image made a few frames ago).
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    ASSERT_TRUE(rez_state_save(&image, &size, msg, sizeof msg)) << msg;
    frames(5);
    ASSERT_TRUE(rez_state_load(image, size, msg, sizeof msg)) << msg;
    std::free(image);
    frames(5);

    // A width change, then a settings change.
    rez_video_set_mode(REZ_VIDEO_16_9);
    frames(5);
    rez_host_settings_changed();
    frames(5);

    // A frame that ran without being recorded.
    rez_run_frame();
    frames(5);

    // Cheats: a one-time poke and a hold the game fights every frame (its frame count).
    cheat("POKE 0300-0303 5A");
    cheat("HOLD 6000 07");
    frames(5);
    cheat("UNHOLD ALL");

    // Suspended (as every online frame does), then back.
    rez_replay_suspend("online play");
    EXPECT_FALSE(rez_replay_active());
    EXPECT_STREQ(rez_replay_path(), "");
    rez_run_frame();
    frames(5);
    rez_replay_shutdown();

    uint32_t hashes = 0;
    std::vector<std::string> whys = check_all(&hashes);
    std::vector<std::string> expected = {"start",
                                         "segment length",
                                         "save state loaded",
                                         "settings changed",
                                         "settings changed",
                                         "frames skipped or machine replaced",
                                         "recording resumed"};
    EXPECT_EQ(whys, expected);
    EXPECT_EQ(hashes, 45u + 5 + 5 + 5 + 5 + 5 + 5 + 5);

    // The cheat writes are recorded as events of the frame they happened before.
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), expected.size());
    std::string skipped = read_text(files[5]);
    EXPECT_NE(skipped.find("\nP "), std::string::npos) << skipped;
    EXPECT_NE(skipped.find(" 6000 07\n"), std::string::npos) << "the hold's rewrite of $6000";
    // Every header carries the fixed lines in order.
    std::string first = read_text(files[0]);
    const char *keys[] = {"CYCREPLAY 2\nSEGMENT 1\nSESSION ", "\nFIRST_FRAME ", "\nWHY start\nPROGRAM ",
                          "\nREGION ntsc\nFDS 0\nEXTRA_SCANLINES 0\nNATIVE 1\nPOLICY 00000000\nMODS 0\nVIDEO ",
                          "\nBEGIN\n"};
    size_t at = 0;
    for (const char *k : keys) {
        size_t found = first.find(k, at);
        ASSERT_NE(found, std::string::npos) << k << "\n" << first.substr(0, 400);
        at = found;
    }
    EXPECT_EQ(rez_test::replay_header_value(read_text(files[3]), "VIDEO").substr(0, 5), "1 426");
    // Sidecars: the settings file is copied only when it exists; the checkpoint always is.
    EXPECT_TRUE(fs::exists(files[0] + ".state"));
}

TEST_F(Replay, AlteredInputsOrCheckpointsAreCaught)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(30);
    rez_replay_shutdown();
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 1u);
    std::string text = read_text(files[0]);
    rez_replay_check_result r;
    char msg[256] = "";
    ASSERT_TRUE(rez_replay_check_segment(files[0].c_str(), &r, msg, sizeof msg)) << msg;
    EXPECT_EQ(r.mismatches, 0u) << r.expected << "\n" << r.actual;
    EXPECT_EQ(r.hashes, 30u);

    // The port byte of one frame changed: the game logs what it reads, so hashes differ from there.
    size_t at = text.find("\nI ", text.find("BEGIN") + 200);
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    std::string altered = line.substr(0, line.size() - 5) + (line.substr(line.size() - 5, 2) == "00" ? "C3" : "00") +
                          line.substr(line.size() - 3);
    std::string copy = dir + "/altered.cycreplay";
    std::ofstream(copy, std::ios::binary) << text.substr(0, at + 1) << altered << text.substr(end);
    fs::copy_file(files[0] + ".state", copy + ".state");
    ASSERT_TRUE(rez_replay_check_segment(copy.c_str(), &r, msg, sizeof msg)) << msg;
    EXPECT_GT(r.mismatches, 0u) << line << " -> " << altered;

    // A checkpoint cut short is refused with the loader's message; a header without BEGIN, a
    // malformed frame line and a missing checkpoint are refused too.
    struct Case {
        const char *what;
        std::string text;
        bool cut_state;
        bool drop_state;
    } cases[] = {
        {"cut checkpoint", text, true, false},
        {"no checkpoint", text, false, true},
        {"no BEGIN", text.substr(0, text.find("BEGIN")), false, false},
        {"bad line", text + "I 99 zz\n", false, false},
        {"not a segment", "CYCREPLAY 1\n" + text.substr(12), false, false},
    };
    for (const Case &c : cases) {
        std::string path = dir + "/case.cycreplay";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        fs::remove(path + ".state");
        if (!c.drop_state) {
            std::string state = read_text(files[0] + ".state");
            if (c.cut_state)
                state.resize(state.size() / 2);
            std::ofstream(path + ".state", std::ios::binary) << state;
        }
        msg[0] = 0;
        EXPECT_FALSE(rez_replay_check_segment(path.c_str(), &r, msg, sizeof msg)) << c.what;
        EXPECT_NE(msg[0], 0) << c.what;
    }
}

// A segment whose writing stopped inside a line (a full disk, a killed program) is checked up to
// the line before: the cut line is left out and the result says so; a segment that ends with its
// last line whole is not cut off.
TEST_F(Replay, ASegmentCutOffInItsLastLineIsCheckedUpToIt)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(20);
    rez_replay_shutdown();
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(files[0]);
    rez_replay_check_result r;
    char msg[256] = "";
    ASSERT_TRUE(rez_replay_check_segment(files[0].c_str(), &r, msg, sizeof msg)) << msg;
    EXPECT_EQ(r.cut_off, 0);
    EXPECT_EQ(r.hashes, 20u);
    const size_t last_h = text.rfind("\nH ");
    const size_t last_i = text.rfind("\nI ");
    ASSERT_NE(last_h, std::string::npos);
    ASSERT_NE(last_i, std::string::npos);
    const struct {
        const char *what;
        std::string text;
        uint32_t hashes;
        uint8_t cut_off;
    } cases[] = {
        {"inside the last hash line", text.substr(0, last_h + 12), 19, 1},
        {"the last hash line without its line feed", text.substr(0, text.size() - 1), 19, 1},
        {"inside the last input line", text.substr(0, last_i + 6), 19, 1},
        {"after the last input line", text.substr(0, last_h + 1), 19, 0},
    };
    for (const auto &c : cases) {
        std::string path = dir + "/cut.cycreplay";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        fs::remove(path + ".state");
        fs::copy_file(files[0] + ".state", path + ".state");
        msg[0] = 0;
        ASSERT_TRUE(rez_replay_check_segment(path.c_str(), &r, msg, sizeof msg)) << c.what << ": " << msg;
        EXPECT_EQ(r.hashes, c.hashes) << c.what;
        EXPECT_EQ(r.mismatches, 0u) << c.what;
        EXPECT_EQ(r.cut_off, c.cut_off) << c.what;
    }
}

// Lines that are not the writer's exact lines are unreadable, never a mismatch or a pass.
TEST_F(Replay, MalformedLinesAreRefused)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(12);
    rez_replay_shutdown();
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(files[0]);
    // The text with the first line starting with `prefix` after BEGIN (or in the header) changed.
    auto edit = [&](const std::string &prefix, bool body, const std::function<std::string(std::string)> &change) {
        size_t from = body ? text.find("\nBEGIN\n") : 0;
        size_t at = text.find("\n" + prefix, from);
        EXPECT_NE(at, std::string::npos) << prefix;
        if (at == std::string::npos)
            // NOLINTNEXTLINE(performance-no-automatic-move): the captured text is kept for the next edit
            return text;
        size_t end = text.find('\n', at + 1);
        return text.substr(0, at + 1) + change(text.substr(at + 1, end - at - 1)) + text.substr(end);
    };
    auto second_field = [](const std::string &line) { return line.find(' ', 2); };
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"E frame changed", edit("E ", true, [&](std::string l) { return "E 999" + l.substr(second_field(l)); })},
        {"E frame emptied", edit("E ", true, [&](std::string l) { return "E " + l.substr(second_field(l)); })},
        {"E frame dropped", edit("E ", true, [&](std::string l) { return "E" + l.substr(second_field(l)); })},
        {"E word short", edit("E ", true, [](std::string l) { return l.substr(0, l.size() - 1); })},
        {"I lower case", edit("I ", true, [](std::string l) { return l.substr(0, l.size() - 2) + "0a"; })},
        {"I signed frame", edit("I ", true, [](std::string l) { return "I +" + l.substr(2); })},
        {"H extra token", edit("H ", true, [](std::string l) { return l + " 7"; })},
        {"H of the next frame", edit("H ", true,
                                     [&](std::string l) {
                                         const size_t end = second_field(l);
                                         return "H " + std::to_string(std::stoul(l.substr(2, end - 2)) + 1) +
                                                l.substr(end);
                                     })},
        {"H cut", edit("H ", true, [](std::string l) { return l.substr(0, l.rfind(' ')); })},
        {"FDS text", edit("FDS ", false, [](std::string) { return std::string("FDS banana"); })},
        {"MODS two", edit("MODS ", false, [](std::string) { return std::string("MODS 2"); })},
        {"POLICY junk", edit("POLICY ", false, [](std::string l) { return l + "XYZ"; })},
        {"PROGRAM junk", edit("PROGRAM ", false, [](std::string l) { return l + " extra"; })},
        {"unknown header line", edit("MODS ", false, [](std::string l) { return l + "\nWHATEVER 1"; })},
        {"PROGRAM another name",
         edit("PROGRAM ", false, [](std::string l) { return "PROGRAM another" + l.substr(l.find(" prg=")); })},
        {"PROGRAM another image", edit("PROGRAM ", false,
                                       [](std::string l) {
                                           size_t at = l.find(" prg=") + 5;
                                           l[at] = l[at] == '0' ? '1' : '0';
                                           return l;
                                       })},
        {"PROGRAM another cartridge", edit("PROGRAM ", false,
                                           [](std::string l) {
                                               size_t at = l.find(" cart=") + 6;
                                               l[at] = l[at] == '0' ? '1' : '0';
                                               return l;
                                           })},
        {"NUL in the header", edit("WHY ", false, [](std::string l) { return l + std::string(1, '\0') + "x"; })},
        {"NUL in a body line", edit("I ", true, [](std::string l) { return l + std::string(1, '\0') + " 00"; })},
    };
    // The untouched copy passes, so every refusal below is the edit's.
    rez_replay_check_result r;
    char msg[256] = "";
    ASSERT_TRUE(rez_replay_check_segment(files[0].c_str(), &r, msg, sizeof msg)) << msg;
    for (const Case &c : cases) {
        ASSERT_NE(c.text, text) << c.what;
        std::string path = dir + "/malformed.cycreplay";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // Removed first: the Windows library's overwrite_existing refuses an existing target.
        fs::remove(path + ".state");
        fs::copy_file(files[0] + ".state", path + ".state");
        msg[0] = 0;
        EXPECT_FALSE(rez_replay_check_segment(path.c_str(), &r, msg, sizeof msg)) << c.what;
        EXPECT_NE(msg[0], 0) << c.what;
    }
}

// Every field of a hash line counts: a segment whose recorded registers or cycle count differ
// from the re-run in one field only (the state hashes kept) is a mismatch at that frame.
TEST_F(Replay, RegistersAndCycleCountOfAHashLineAreCompared)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(12);
    rez_replay_shutdown();
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(files[0]);
    // The fifth hash line: "H frame mem hw pc a x y s p cycles".
    size_t at = text.find("\nBEGIN\n");
    for (int i = 0; i < 5 && at != std::string::npos; i++)
        at = text.find("\nH ", at + 1);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string w; words >> w;)
        fields.push_back(w);
    ASSERT_EQ(fields.size(), 11u) << line;
    const uint32_t frame_number = (uint32_t)std::stoul(fields[1]);
    const struct {
        const char *what;
        size_t field;
    } cases[] = {{"PC", 4}, {"A", 5}, {"X", 6}, {"Y", 7}, {"S", 8}, {"P", 9}, {"cycle count", 10}};
    rez_replay_check_result r;
    char msg[256] = "";
    ASSERT_TRUE(rez_replay_check_segment(files[0].c_str(), &r, msg, sizeof msg)) << msg;
    ASSERT_EQ(r.mismatches, 0u);
    for (const auto &c : cases) {
        std::vector<std::string> changed = fields;
        std::string &f = changed[c.field];
        if (c.field == 10) {
            f = std::to_string(std::stoull(f) + 1);
        } else {
            // One hexadecimal digit turned into another, the width and case kept.
            char &digit = f.back();
            digit = digit == '0' ? '1' : '0';
        }
        std::string altered;
        for (const std::string &w : changed)
            altered += (altered.empty() ? "" : " ") + w;
        const std::string path = dir + "/registers.cycreplay";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << text.substr(0, at + 1) << altered << text.substr(end);
        fs::remove(path + ".state");
        fs::copy_file(files[0] + ".state", path + ".state");
        msg[0] = 0;
        ASSERT_TRUE(rez_replay_check_segment(path.c_str(), &r, msg, sizeof msg)) << c.what << ": " << msg;
        EXPECT_EQ(r.mismatches, 1u) << c.what << ": " << altered;
        EXPECT_EQ(r.first_mismatch, frame_number) << c.what;
        EXPECT_EQ(std::string(r.expected), altered) << c.what;
        EXPECT_EQ(std::string(r.actual), line) << c.what;
    }
}

// Machine cycles that ran between two recorded frames without ending a frame (a tool stepping
// the machine) open a new segment: the segment before ends at its last frame and the new one
// starts from a checkpoint taken after the steps, so every segment re-runs exactly.
TEST_F(Replay, CyclesRunBetweenFramesOpenASegment)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(10);
    const uint32_t frame_before = rez_ring_frame;
    const uint64_t cycles_before = rez_cycle_count();
    for (int i = 0; i < 3; i++)
        rez_run_step();
    ASSERT_EQ(rez_ring_frame, frame_before) << "the steps ended a frame";
    ASSERT_GT(rez_cycle_count(), cycles_before);
    frames(10);
    rez_replay_shutdown();
    uint32_t hashes = 0;
    const std::vector<std::string> whys = check_all(&hashes);
    EXPECT_EQ(whys, (std::vector<std::string>{"start", "frames skipped or machine replaced"}));
    EXPECT_EQ(hashes, 20u);
}

// A mod feature switched during the game (the activations made again) opens a segment: each
// segment re-runs with the features it was recorded under.
TEST_F(Replay, AFeatureSwitchedMidGameOpensASegment)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(8);
    const uint32_t switched_at = rez_ring_frame;
    ASSERT_EQ(rez_session_mods_reapply(), 1);
    frames(8);
    rez_replay_shutdown();
    uint32_t hashes = 0;
    EXPECT_EQ(check_all(&hashes), (std::vector<std::string>{"start", "settings changed"}));
    EXPECT_EQ(hashes, 16u);
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(rez_test::replay_header_value(read_text(files[1]), "FIRST_FRAME"), std::to_string(switched_at));
}

TEST_F(Replay, OverflowingEventsOpenASegmentAndAreDropped)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(3);
    // Three pokes over the whole cartridge RAM, each changing all 8,192 bytes: well past the
    // 262,144 bytes of events one frame may carry.
    cheat("POKE 6000-7FFF 11");
    cheat("POKE 6000-7FFF 22");
    cheat("POKE 6000-7FFF 33");
    frames(3);
    rez_replay_shutdown();
    std::vector<std::string> whys = check_all();
    EXPECT_EQ(whys, (std::vector<std::string>{"start", "settings changed"}));
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(count_lines(read_text(files[1]), 'P'), 0u);
}

TEST_F(Replay, ZapperLineInEachSegmentsFirstFrameAndOnChange)
{
    setenv("PELNOR_REPLAY_SEGMENT_FRAMES", "4", 1);
    ASSERT_TRUE(rez_zapper_attach(2));
    rez_set_zapper(10, 20, 0);
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(2);
    rez_set_zapper(11, 20, 0);
    frames(1);
    rez_set_zapper(11, 20, 1);
    frames(3);                 // the fourth frame ends segment 1; segment 2 starts with a Z line again
    rez_set_zapper(11, 23, 1); // aim moved down only
    frames(1);
    rez_set_zapper(11, 22, 1); // and up only
    frames(1);
    rez_replay_shutdown();
    check_all();
    std::vector<std::string> files = rez_test::replay_segments(dir);
    ASSERT_EQ(files.size(), 2u);
    std::string a = read_text(files[0]), b = read_text(files[1]);
    EXPECT_EQ(count_lines(a, 'Z'), 3u) << a;
    EXPECT_NE(a.find(" 10 20 0\n"), std::string::npos);
    EXPECT_NE(a.find(" 11 20 1\n"), std::string::npos);
    EXPECT_EQ(count_lines(b, 'Z'), 3u) << b;
    EXPECT_NE(b.find(" 11 23 1\n"), std::string::npos) << b;
    EXPECT_NE(b.find(" 11 22 1\n"), std::string::npos) << b;
}

// Environment settings: out-of-range or unreadable values keep their defaults.
struct EnvCase {
    const char *name;
    const char *value;
    int records;          // rez_replay_init's result
    unsigned history_mib; // printed in the start line (0: not asked)
    unsigned segments;    // segments for 5 frames (0: not asked)
};

class ReplayEnv : public Replay, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(ReplayEnv, ValueIsTakenOrKeepsTheDefault)
{
    const EnvCase &c = GetParam();
    setenv(c.name, c.value, 1);
    ::testing::internal::CaptureStdout();
    int started = rez_replay_init("game");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(started, c.records) << c.name << "=" << c.value;
    if (!started) {
        EXPECT_TRUE(rez_test::replay_segments(dir).empty());
        return;
    }
    if (c.history_mib) {
        char expect[64];
        std::snprintf(expect, sizeof expect, "one hour or %u MiB of checkpoints", c.history_mib);
        EXPECT_NE(out.find(expect), std::string::npos) << out;
    }
    if (c.segments) {
        frames(5);
        rez_replay_shutdown();
        EXPECT_EQ(rez_test::replay_segments(dir).size(), c.segments) << c.name << "=" << c.value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReplayEnv,
    ::testing::Values(
        EnvCase{"PELNOR_REPLAY_RECORD", "0", 0, 0, 0}, EnvCase{"PELNOR_REPLAY_RECORD", "00", 0, 0, 0},
        EnvCase{"PELNOR_REPLAY_RECORD", "0x", 0, 0, 0}, EnvCase{"PELNOR_REPLAY_RECORD", "1", 1, 256, 1},
        EnvCase{"PELNOR_REPLAY_RECORD", "yes", 1, 256, 1}, EnvCase{"PELNOR_REPLAY_RECORD", "", 1, 256, 1},
        EnvCase{"PELNOR_REPLAY_RECORD", "0 because recording is not wanted on this machine", 0, 0, 0},
        EnvCase{"PELNOR_REPLAY_HISTORY_MIB", "1", 1, 256, 0}, EnvCase{"PELNOR_REPLAY_HISTORY_MIB", "257", 1, 256, 0},
        EnvCase{"PELNOR_REPLAY_HISTORY_MIB", "12abc", 1, 256, 0}, EnvCase{"PELNOR_REPLAY_HISTORY_MIB", "2", 1, 2, 0},
        EnvCase{"PELNOR_REPLAY_HISTORY_MIB", "64", 1, 64, 0}, EnvCase{"PELNOR_REPLAY_SEGMENT_FRAMES", "601", 1, 0, 1},
        EnvCase{"PELNOR_REPLAY_SEGMENT_FRAMES", "1", 1, 0, 1}, EnvCase{"PELNOR_REPLAY_SEGMENT_FRAMES", "-3", 1, 0, 1},
        EnvCase{"PELNOR_REPLAY_SEGMENT_FRAMES", "2", 1, 0, 3}),
    [](const ::testing::TestParamInfo<EnvCase> &info) {
        std::string name = std::string(info.param.name + 14) + "_" + info.param.value;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name + "_" + std::to_string(info.index);
    });

TEST_F(Replay, ProgramNamesBecomeSafeFileNames)
{
    struct Case {
        const char *name;
        std::string expected;
    } cases[] = {
        {nullptr, "game"},
        {"", "game"},
        {"Zorvan 4 (USA).v1", "Zorvan-4--USA--v1"},
        {"caf\xC3\xA9", "caf--"},
        {"../../etc", "------etc"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string(63, 'a')},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(rez_replay_init(c.name), 1);
        frames(1);
        std::string path = rez_replay_path();
        size_t slash = path.rfind('/');
        ASSERT_NE(slash, std::string::npos) << path;
        EXPECT_EQ(path.substr(slash + 1, c.expected.size() + 8), c.expected + "-replay-") << path;
        rez_replay_shutdown();
    }
}

TEST_F(Replay, UnwritableReplayFolderTurnsRecordingOff)
{
    std::string file = dir + "/plain-file";
    std::ofstream(file) << "x";
    setenv("PELNOR_REPLAY_DIR", (file + "/sub").c_str(), 1);
    setenv("PELNOR_DIAGNOSTICS_DIR", dir.c_str(), 1); // would work, but is not tried
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rez_replay_init("game"), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("PELNOR_DIAGNOSTICS_DIR");
    EXPECT_NE(err.find("[replay] no writable diagnostics folder; replay recording is off"), std::string::npos) << err;
    frames(2);
    EXPECT_FALSE(rez_replay_active());
    EXPECT_TRUE(rez_test::replay_segments(dir).empty());
    char path[1400] = "x";
    EXPECT_FALSE(rez_replay_report(nullptr, 0, 0, "text", path, sizeof path));
    EXPECT_STREQ(path, "");
}

TEST_F(Replay, ReportWritesAnArchiveWhileRecording)
{
    char path[1400] = "x";
    EXPECT_FALSE(rez_replay_report(nullptr, 0, 0, nullptr, path, sizeof path)) << "never started";
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(10);
    std::vector<uint32_t> picture(256 * 240, 0xFF102030u);
    ASSERT_TRUE(rez_replay_report(picture.data(), 256, 240, "what happened", path, sizeof path));
    EXPECT_NE(std::string(path).find("bug-report-"), std::string::npos) << path;
    rez_replay_shutdown(); // drains the writer
    ASSERT_TRUE(fs::exists(path)) << path;
    std::string unzip = std::string("unzip -tq '") + path + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(unzip.c_str()), 0) << "the archive does not test clean: " << path;
    EXPECT_EQ(rez_replay_mods_applied(), 1) << "no mod catalog: recording is allowed";
}

TEST_F(Replay, ShutdownPrintsTheCostLine)
{
    ASSERT_EQ(rez_replay_init("game"), 1);
    frames(12);
    ::testing::internal::CaptureStdout();
    rez_replay_shutdown();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[replay] 12 frames in 1 segments (last 1); recording cost per frame: "), std::string::npos)
        << out;
    EXPECT_NE(out.find(" 1 checkpoints, mean "), std::string::npos) << out;
    EXPECT_EQ(rez_replay_why_name(0), std::string());
    EXPECT_EQ(rez_replay_why_name(7), std::string());
    EXPECT_EQ(rez_replay_why_name(3), std::string("frames skipped or machine replaced"));
}

} // namespace
