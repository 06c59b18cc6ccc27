// Session glue: call order against a fake table of extras, the game's options, mods start and
// re-application, input routing, audio hooks and the picture generation.
#include "platform/pl_os.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "mods/nes/mod_launcher_provider.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_frame.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_session.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/game_rez.h"
#include "support/mods_root.h"
#include "runtime/rez_widescreen.h"
#include "runtime/rez_width.h"

namespace {

// The table the fake game hands out. Every slot starts empty (as with no extras at all); each
// test fills what it needs and SessionGlue::SetUp empties it again.
rez_host_extras_table g_table;
// The callbacks append here in call order. Tests compare the whole vector, so an extra, missing or
// reordered call fails just as a wrong argument does.
std::vector<std::string> g_log;
// Only the address matters: the table's user field points here, and log_call uses it to tell
// whether the session handed back the right pointer.
int g_user_tag;
// Makes the option callback report a bad value. SetUp clears it, so a refusal lasts for one test.
bool g_refuse_option;

// A callback that gets a different user pointer still logs, but with a suffix that no expected log
// contains. The ordinary log comparison therefore checks the user pointer too.
void log_call(void *user, const std::string &what)
{
    g_log.push_back(user == &g_user_tag ? what : what + " (wrong user)");
}

void power(void *user) { log_call(user, "power"); }
void frame_begin(void *user) { log_call(user, "frame_begin"); }
void frame_end(void *user) { log_call(user, "frame_end"); }
void state_loaded(void *user) { log_call(user, "state_loaded"); }
// Logs the bytes as they arrive, in decimal, before changing one. Pads 0x81 and 0x42 give "input
// 129,66", and player 2's byte then leaves as 0x55.
void input(void *user, uint8_t *pads)
{
    log_call(user, "input " + std::to_string(pads[0]) + "," + std::to_string(pads[1]));
    pads[1] = 0x55; // the game's filter changes player 2's byte
}
void event(void *user, const SDL_Event *e, int device)
{
    log_call(user, std::string("event ") + (e ? "set" : "null") + " " + std::to_string(device));
}
bool option(void *user, const char *name, const char *value)
{
    log_call(user, std::string("option ") + name + "=" + (value ? value : "(none)"));
    return !g_refuse_option;
}
// Overwrites the first sample in place so that a test can see the caller's buffer was the one
// passed. It needs a count of at least one.
void audio_mix(void *user, int16_t *samples, unsigned count)
{
    log_call(user, "mix " + std::to_string(count));
    samples[0] = 7;
}

// The second field says whether the option consumes a following value word. The third is the help
// text and may be null, as for --quiet.
const rez_host_option kOptions[] = {
    {"--wide", 0, "widescreen playfield"},
    {"--timing", 1, "timing table"},
    {"--quiet", 0, nullptr},
};

// Leaves the two audio fields empty; AudioHooks sets those itself. It relies on SetUp having
// emptied the table first.
void fill_game_table()
{
    g_table.user = &g_user_tag;
    g_table.power = power;
    g_table.frame_begin = frame_begin;
    g_table.frame_end = frame_end;
    g_table.state_loaded = state_loaded;
    g_table.input = input;
    g_table.event = event;
    g_table.options = kOptions;
    // Must equal the number of entries in kOptions, because the session sees only a pointer and
    // this count.
    g_table.option_count = 3;
    g_table.option = option;
}

// Table, log and session state are global, so each test begins and ends with the same resets.
// Tests then fill the table, drive the session functions and compare the log with the calls they
// expect.
class SessionGlue : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_table = rez_host_extras_table{};
        g_log.clear();
        g_refuse_option = false;
        rez_session_reset_for_tests();
        rez_render_reset_for_tests();
        rez_video_reset_for_tests();
        rez_widescreen_reset_for_tests();
        nes_mod_function_hooks_reset_for_tests();
    }
    void TearDown() override
    {
        g_table = rez_host_extras_table{};
        rez_session_reset_for_tests();
        rez_render_reset_for_tests();
        rez_video_reset_for_tests();
        rez_widescreen_reset_for_tests();
        nes_mod_function_hooks_reset_for_tests();
        rez_hooks_validate();
        nes_mod_runtime_initialize_c(nullptr, "", ""); // refused: leaves the mod runtime empty and closed
    }

    // Offers argv[index] to the game; returns (taken, error, index after).
    struct Taken {
        int taken;
        int error;
        int index;
    };
    // The index is a by-value copy that the session advances through its address, so the caller's
    // literal is untouched and the new position comes back in Taken. The argv built here has no
    // null terminator; the count alone marks its end.
    static Taken take(std::vector<const char *> words, int index)
    {
        std::vector<char *> argv;
        for (const char *w : words)
            argv.push_back(const_cast<char *>(w));
        // A value the session never reports, so the table-driven cases also prove that error is
        // written when the word is not taken.
        int error = 99;
        const int taken = rez_session_take_option((int)argv.size(), argv.data(), &index, &error);
        return {taken, error, index};
    }
    // Reads back the recorded options through a buffer of the given size. Size 0 passes a null
    // pointer instead and expects a result of 0.
    static std::string taken_text(size_t size = 512)
    {
        std::vector<char> buffer(size ? size : 1);
        const size_t n = rez_session_taken_options(size ? buffer.data() : nullptr, size);
        // The returned length leaves out the terminator, so it must equal the length of the string
        // in the buffer.
        EXPECT_EQ(n, size ? std::string(buffer.data()).size() : 0u);
        return size ? std::string(buffer.data()) : std::string();
    }
};

} // namespace

// The fake game of this test program.
const rez_host_extras_table *rez_host_extras() { return &g_table; }

// The session keeps a pointer to g_table, not a copy. That is why tests can change a field after
// the first fetch, for example clearing the option callback, and see the effect in the next call.
TEST_F(SessionGlue, ExtrasAreFetchedOnceAndKept)
{
    EXPECT_EQ(rez_session_extras(), &g_table);
    EXPECT_EQ(rez_session_extras(), rez_session_extras());
}

TEST_F(SessionGlue, CallOrderOfOneSessionAndFrame)
{
    fill_game_table();
    // Taking an option only records it. The game's callback runs later, inside rez_session_start,
    // which is why both option lines stand directly before "power" in the log.
    const Taken wide = take({"prog", "--wide"}, 1);
    ASSERT_EQ(wide.taken, 1);
    const Taken timing = take({"prog", "--timing", "pal"}, 1);
    ASSERT_EQ(timing.taken, 1);
    ASSERT_TRUE(rez_hooks_validate());

    // The picture generation must rise at the start, at the end of a frame and after a state load.
    // Each check samples it just before the call, so the rise belongs to that call; the size of
    // the step is not fixed.
    const uint64_t before_start = rez_render_generation();
    ASSERT_EQ(rez_session_start(), 1);
    EXPECT_GT(rez_render_generation(), before_start);

    const uint8_t logical[4] = {1, 2, 3, 4};
    // This has to come before rez_session_input. It sets all four seats, and the pads then replace
    // seats 1 and 2; in the other order those two would end as 1 and 2 instead of 0x81 and 0x42.
    rez_session_logical_input(logical, 4);
    const uint32_t words[2] = {0x100, 0x200};
    rez_session_game_input(words, 2);
    uint8_t pads[2] = {0x81, 0x42};
    rez_session_input(pads);
    rez_session_frame_begin();
    const uint64_t before_end = rez_render_generation();
    rez_session_frame_end();
    EXPECT_GT(rez_render_generation(), before_end);
    const uint64_t before_load = rez_render_generation();
    rez_session_state_loaded();
    EXPECT_GT(rez_render_generation(), before_load);
    // A null event and device -1 are legal and must reach the game's callback unchanged.
    rez_session_event(nullptr, -1);

    const std::vector<std::string> expected = {
        "option --wide=(none)", "option --timing=pal", "power",        "input 129,66",
        "frame_begin",          "frame_end",           "state_loaded", "event null -1",
    };
    EXPECT_EQ(g_log, expected);
    // Seats 1 and 2 took the pads before the game's filter; 3 and 4 kept their values.
    EXPECT_EQ(nes_input_seat(1), 0x81);
    EXPECT_EQ(nes_input_seat(2), 0x42);
    EXPECT_EQ(nes_input_seat(3), 3);
    EXPECT_EQ(nes_input_seat(4), 4);
    EXPECT_EQ(pads[1], 0x55); // the game's change reaches the caller
    EXPECT_EQ(nes_input_game_buttons(1), 0x100u);
    EXPECT_EQ(nes_input_game_buttons(2), 0x200u);
    EXPECT_EQ(nes_input_game_buttons(3), 0u);
}

TEST_F(SessionGlue, WithoutExtrasEveryCallDegrades)
{
    // The table is empty: nothing is called, audio keeps the host's rate.
    ASSERT_TRUE(rez_hooks_validate());
    EXPECT_EQ(rez_session_start(), 1);
    uint8_t pads[2] = {9, 8};
    rez_session_input(pads);
    EXPECT_EQ(pads[0], 9);
    EXPECT_EQ(pads[1], 8);
    rez_session_frame_begin();
    rez_session_frame_end();
    rez_session_state_loaded();
    int16_t samples[4] = {1, 2, 3, 4};
    rez_session_audio_mix(samples, 4);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(rez_session_audio_rate(48000), 48000);
    EXPECT_EQ(rez_session_audio_consumers(), 0);
    EXPECT_EQ(taken_text(), "");
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(take({"prog", "--wide"}, 1).taken, 0); // no options offered
}

// All cases run in one session without a reset between them, so the recorded options add up and
// are checked together at the end.
TEST_F(SessionGlue, TakeOptionCases)
{
    fill_game_table();
    // index_after is the last word consumed, not the next one, so an argument loop can go on with
    // its usual increment. With --timing ntsc at index 1 it becomes 2, and the loop would continue
    // at rom.nes.
    struct Case {
        const char *what;
        std::vector<const char *> argv;
        int index;
        int taken, error, index_after;
    };
    // A value option without its value counts as taken with an error: the name was recognised, but
    // the index stays at 2 and nothing is recorded. An unknown word is neither taken nor an error,
    // which leaves it to the caller.
    const Case cases[] = {
        {"flag option", {"prog", "--wide"}, 1, 1, 0, 1},
        {"option with its value", {"prog", "--timing", "ntsc", "rom.nes"}, 1, 1, 0, 2},
        {"value option given last", {"prog", "rom.nes", "--timing"}, 2, 1, 1, 2},
        {"unknown word", {"prog", "--bogus"}, 1, 0, 0, 1},
        {"case matters", {"prog", "--WIDE"}, 1, 0, 0, 1},
        {"prefix is not a match", {"prog", "--wid"}, 1, 0, 0, 1},
        {"index past the end", {"prog"}, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        const Taken t = take(c.argv, c.index);
        EXPECT_EQ(t.taken, c.taken) << c.what;
        EXPECT_EQ(t.error, c.error) << c.what;
        EXPECT_EQ(t.index, c.index_after) << c.what;
    }
    // Only the two complete options were recorded, in order.
    EXPECT_EQ(taken_text(), "OPTION --wide\nOPTION --timing ntsc\n");
}

TEST_F(SessionGlue, TakenOptionsStopAtTheFirstLineThatDoesNotFit)
{
    fill_game_table();
    take({"prog", "--timing", "pal"}, 1);
    take({"prog", "--wide"}, 1);
    const std::string first = "OPTION --timing pal\n";
    // The first line is 20 characters, so 21 bytes hold it with its terminator. With 25 bytes the
    // 14-character second line cannot fit and is dropped whole; with 20 the terminator has no room
    // and the result is empty.
    EXPECT_EQ(taken_text(first.size() + 1), first); // room for the first line only
    EXPECT_EQ(taken_text(first.size() + 5), first); // second line cut: not written
    EXPECT_EQ(taken_text(first.size()), "");        // first line lacks its terminator
    EXPECT_EQ(taken_text(0), "");                   // no buffer
    EXPECT_EQ(taken_text(), first + "OPTION --wide\n");
}

// A flag guards the handing over: a second preparation succeeds without calling the game. Starting
// the session uses up the flag, so the recorded options survive and can be delivered again.
TEST_F(SessionGlue, PrepareOptionsOncePerSession)
{
    fill_game_table();
    take({"prog", "--wide"}, 1);
    ASSERT_TRUE(rez_hooks_validate());
    EXPECT_EQ(rez_session_prepare_options(), 1);
    EXPECT_EQ(rez_session_prepare_options(), 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"option --wide=(none)"});
    // The session start keeps the prepared options, then clears the flag...
    EXPECT_EQ(rez_session_start(), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"option --wide=(none)", "power"}));
    // ...so a later preparation (a new online session) hands them over again.
    EXPECT_EQ(rez_session_prepare_options(), 1);
    EXPECT_EQ(g_log.back(), "option --wide=(none)");
    EXPECT_EQ(g_log.size(), 3u);
}

// Options go to the game in the order taken, and the first refusal ends the start. With --timing
// first, --wide is never offered and the power callback does not run.
TEST_F(SessionGlue, RefusedOptionFailsTheStart)
{
    fill_game_table();
    take({"prog", "--timing", "warp"}, 1);
    take({"prog", "--wide"}, 1);
    g_refuse_option = true;
    ASSERT_TRUE(rez_hooks_validate());
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_session_start(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "--timing: invalid value warp\n");
    EXPECT_EQ(g_log, std::vector<std::string>{"option --timing=warp"}); // stopped at once, no power
}

TEST_F(SessionGlue, TakenOptionWithoutAnOptionCallbackIsInvalid)
{
    fill_game_table();
    take({"prog", "--quiet"}, 1);
    // Cleared only after the option was taken, so the failure comes from the handing over and not
    // from recognising the word.
    g_table.option = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_session_prepare_options(), 0);
    // A flag has no value, so the message ends after "invalid value", unlike the refusal of
    // "--timing warp", which repeats the word.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "--quiet: invalid value\n");
}

TEST_F(SessionGlue, UndeclaredHookSiteFailsTheStart)
{
    fill_game_table();
    // Registration accepts a site that the program does not declare and returns 1. The mismatch is
    // found only when the session starts, before any option or power callback.
    ASSERT_EQ(nes_mod_register_function_entry_plugin("nowhere", 0x1234, [](uint16_t) { return 0; }), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rez_session_start(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[rez hooks] a mod plugin is registered for a hook site this program does not "
                       "declare; fix game.toml [[mod_function_hook]] or the plugin\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(g_log.empty()); // neither options nor power
}

TEST_F(SessionGlue, PrintOptions)
{
    fill_game_table();
    char *text = nullptr;
    size_t size = 0;
    std::FILE *file = pl_os_memory_stream(&text, &size);
    ASSERT_NE(file, nullptr);
    rez_session_print_options(file);
    // Text and size are read only after the close, and the test then owns the buffer and frees it.
    pl_os_memory_stream_close(file);
    EXPECT_EQ(std::string(text, size), "       game options:\n"
                                       "         --wide  widescreen playfield\n"
                                       "         --timing VALUE  timing table\n"
                                       "         --quiet  \n");
    free(text);
    // A game without options prints nothing.
    g_table.option_count = 0;
    // The earlier buffer has just been freed, so the pointer is cleared before the stream
    // functions get it again.
    text = nullptr;
    file = pl_os_memory_stream(&text, &size);
    rez_session_print_options(file);
    pl_os_memory_stream_close(file);
    EXPECT_EQ(size, 0u);
    free(text);
}

// The frame step: session input, the ports, the Zapper, the disk events and the cheats due,
// then the game's frame begin, the frame and its frame end, in that order.
TEST_F(SessionGlue, FrameStepFeedsTheFrameInOrder)
{
    fill_game_table();
    ASSERT_TRUE(rez_hooks_validate());
    ASSERT_EQ(rez_session_start(), 1);
    // Drops the "power" entry of the start so that the log holds only what the frame step causes.
    g_log.clear();
    rez_cheat_command poke{};
    char msg[80];
    // Address and value are hexadecimal: 0300 is 768 and 5A is 90, which is how the change hook
    // prints them as "cheat 768=90".
    ASSERT_EQ(rez_cheat_parse("POKE 0300 5A", &poke, msg, sizeof msg), 1) << msg;
    // Scheduled for frame 7, the same number as step.frame below; that match makes the cheat due
    // in this step.
    ASSERT_EQ(rez_cheat_schedule(7, &poke), 1);
    rez_cheat_change_hook = [](uint16_t address, uint8_t value) {
        g_log.push_back("cheat " + std::to_string(address) + "=" + std::to_string(value));
    };

    rez_frame_input step{};
    step.frame = 7;
    // Routes the logical, game and pad fields through the session, which also runs the game's
    // input callback. With 0 these fields are ignored, as the ports-only case of the next test
    // shows.
    step.session = 1;
    const uint8_t logical[4] = {1, 2, 3, 4};
    std::copy(logical, logical + 4, step.logical);
    step.game[0] = 0x100;
    step.game[1] = 0x200;
    step.pads[0] = 0x81;
    step.pads[1] = 0x42;
    step.zapper_given = 1;
    step.zapper_x = 10;
    step.zapper_y = 20;
    step.zapper_trigger = 1;
    step.cheats = 1;
    step.user = &g_user_tag;
    step.disk_events = [](void *user, uint32_t frame) { log_call(user, "disk " + std::to_string(frame)); };
    // Stands for the frame itself. Its log entry must fall between frame_begin and frame_end, and
    // its result becomes the result of rez_frame_step.
    step.run = [](void *user) {
        log_call(user, "run");
        return 1;
    };
    EXPECT_EQ(rez_frame_step(&step), 1);
    // The hook is a global that the fixture does not reset, so it is put back here before later
    // tests schedule cheats.
    rez_cheat_change_hook = nullptr;

    const std::vector<std::string> expected = {"input 129,66", "disk 7", "cheat 768=90",
                                               "frame_begin",  "run",    "frame_end"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(nes_input_seat(3), 3);
    EXPECT_EQ(nes_input_game_buttons(2), 0x200u);
    EXPECT_EQ(apu.buttons[0], 0x81);
    EXPECT_EQ(apu.buttons[1], 0x55) << "port 2 gets the byte the game's input callback left";
    EXPECT_EQ(hw_zapper.x, 10);
    EXPECT_EQ(hw_zapper.y, 20);
    EXPECT_EQ(hw_zapper.trigger, 1);
}

TEST_F(SessionGlue, FrameStepPortsAndWhatItLeavesAlone)
{
    fill_game_table();
    // Known starting values for port 2 and the Zapper, so that "kept" can be told apart from "set
    // to zero".
    rez_set_controller(1, 0x33);
    rez_set_zapper(5, 6, 0);
    // ports_given is a bit mask: 1 is port 1, 2 is port 2 and 3 is both. A given port overrides
    // the session's byte, so port 2 becomes 0x77 and not the 0x55 left by the game's filter. A
    // port not given takes the session's byte, here 0x11 for port 1, or keeps its old value
    // without a session.
    struct Case {
        const char *name;
        uint8_t session;
        uint8_t ports_given;
        uint8_t port0, port1; // expected controller bytes afterwards
        bool game_input;      // the game's input callback ran
    };
    const Case cases[] = {
        {"ports only: port 1 given, port 2 kept", 0, 1, 0x24, 0x33, false},
        {"session with port 2 given", 1, 2, 0x11, 0x77, true},
        {"session with both ports given", 1, 3, 0x24, 0x77, true},
    };
    for (const Case &c : cases) {
        g_log.clear();
        rez_frame_input step{};
        step.session = c.session;
        step.pads[0] = 0x11;
        step.pads[1] = 0x22;
        step.ports_given = c.ports_given;
        step.ports[0] = 0x24;
        step.ports[1] = 0x77;
        // Returns 0 here, where the previous test returns 1, so together they show that the result
        // is passed through and not made up by the step.
        step.run = [](void *) { return 0; };
        EXPECT_EQ(rez_frame_step(&step), 0) << c.name << ": the runner's result is returned";
        EXPECT_EQ(apu.buttons[0], c.port0) << c.name;
        EXPECT_EQ(apu.buttons[1], c.port1) << c.name;
        EXPECT_EQ(!g_log.empty() && g_log[0].rfind("input", 0) == 0, c.game_input) << c.name;
        EXPECT_EQ(hw_zapper.x, 5) << c.name << ": the Zapper keeps its state";
        // The session cases leave 0x77 in port 2. Restoring 0x33 keeps each case independent of
        // the one before.
        rez_set_controller(1, 0x33);
    }
    EXPECT_EQ(rez_frame_step(nullptr), 0);
}

// Seats are numbered from 1 to 4. Reading 0, 5 or -1 gives 0, and writing more than four values
// drops the surplus.
TEST_F(SessionGlue, InputIndexesOutsideTheSeats)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    rez_session_logical_input(bytes, 6); // at most four are copied
    const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
    rez_session_game_input(words, 6);
    struct Case {
        int index;
        int seat;
        uint32_t word;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {4, 4, 4}, {5, 0, 0}, {-1, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(nes_input_seat(c.index), c.seat) << c.index;
        EXPECT_EQ(nes_input_game_buttons(c.index), c.word) << c.index;
    }
    // A shorter input clears the rest.
    rez_session_logical_input(bytes, 1);
    rez_session_game_input(words, 0);
    EXPECT_EQ(nes_input_seat(1), 1);
    EXPECT_EQ(nes_input_seat(2), 0);
    EXPECT_EQ(nes_input_game_buttons(1), 0u);
}

TEST_F(SessionGlue, AudioHooks)
{
    g_table.user = &g_user_tag;
    // A nonzero rate in the table wins over the host's 48000. Setting it back to 0 below restores
    // the host's rate, so 0 means no preference.
    g_table.audio_rate = 44100;
    g_table.audio_mix = audio_mix;
    EXPECT_EQ(rez_session_audio_rate(48000), 44100);
    EXPECT_EQ(rez_session_audio_consumers(), 1);
    int16_t samples[3] = {1, 2, 3};
    rez_session_audio_mix(samples, 3);
    EXPECT_EQ(samples[0], 7);
    EXPECT_EQ(g_log, std::vector<std::string>{"mix 3"});
    g_table.audio_rate = 0;
    EXPECT_EQ(rez_session_audio_rate(48000), 48000);
}

// A null root means mods are off, which is a success: no message is written and there is no
// provider. The start then skips the activation pass, but an explicit re-application still runs
// one and raises the revision to 1.
TEST_F(SessionGlue, ModsOffStillNotesAndSucceeds)
{
    char msg[128] = "untouched";
    EXPECT_EQ(rez_session_mods_init(nullptr, msg, sizeof msg), 1);
    EXPECT_EQ(rez_session_mods_enabled(), 0);
    EXPECT_EQ(rez_session_mods_provider(), nullptr);
    EXPECT_EQ(rez_session_mods_start("game.nes", 0, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "untouched");
    EXPECT_EQ(rez_session_mods_revision(), 0u); // nothing was activated
    EXPECT_EQ(rez_session_mods_reapply(), 1);
    EXPECT_EQ(rez_session_mods_revision(), 1u);
}

TEST_F(SessionGlue, ModsStartRunsTheActivationPass)
{
    // The catalog serves the linked image's game: a package for it switches widescreen on.
    testmods::ModsRoot root;
    // The package must be in place before rez_session_mods_init, which reads the catalog. Its
    // feature is already selected afterwards, before any start.
    root.install("pelnor.widescreen", "1.0",
                 testmods::widescreen_manifest(rez_native_mod_game_id, rez_native_mod_target_crc32));
    char msg[256] = "";
    ASSERT_EQ(rez_session_mods_init(root.text().c_str(), msg, sizeof msg), 1) << msg;
    EXPECT_EQ(rez_session_mods_enabled(), 1);
    EXPECT_EQ(nes_mod_feature_selected("pelnor.widescreen", "widescreen"), 1);
    // Every pass runs the engine's widescreen reset first (the hook hears "off"), then the
    // selected plugin, which switches the 21:9 width on.
    static std::vector<int> hook_calls;
    hook_calls.clear();
    const rez_widescreen_hook hook{[](void *, int on, const char *) { hook_calls.push_back(on); }, nullptr};
    ASSERT_EQ(rez_widescreen_register(&hook), 1);
    EXPECT_EQ(rez_session_mods_start("", 0, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_21_9);
    EXPECT_EQ(rez_video_width(), 560);
    EXPECT_EQ(hook_calls, (std::vector<int>{0, 1}));
    EXPECT_EQ(rez_session_mods_revision(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(root.path / "state.toml"));

    // The selection changes (as the control port does): the re-application follows the commit.
    char left[8];
    nes_mod_option_value("pelnor.widescreen", "widescreen", "aspect", left, sizeof left);
    EXPECT_STREQ(left, "21-9");
    EXPECT_EQ(rez_session_mods_start("", 1, msg, sizeof msg), 1) << msg; // online commit
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), "");
    EXPECT_EQ(rez_session_mods_reapply(), 1);
    // Three passes have run: the first start, the online commit and the re-application. Each adds
    // a 0 and a 1, and each raises the revision by one, giving 3.
    EXPECT_EQ(hook_calls, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(rez_session_mods_revision(), 3u);
}

TEST_F(SessionGlue, ModCommitFailureIsReported)
{
    testmods::ModsRoot root;
    char msg[256] = "";
    ASSERT_EQ(rez_session_mods_init(root.text().c_str(), msg, sizeof msg), 1) << msg;
    const std::string rom = (root.path / "game.nes").string();
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the session opens it.
    std::ofstream(rom, std::ios::binary) << "not a cartridge image at all";
    EXPECT_EQ(rez_session_mods_start(rom.c_str(), 0, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "mods: selected image is not a valid iNES ROM or FDS disk image");
    // The commit failed before the activation pass, so the revision has not moved.
    EXPECT_EQ(rez_session_mods_revision(), 0u);
}

TEST_F(SessionGlue, ModCatalogFailureNamesTheRootAndADamagedOneOpensEmpty)
{
    char msg[256] = "";
    EXPECT_EQ(rez_session_mods_init("", msg, sizeof msg), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason after the colon is not compared.
    EXPECT_EQ(std::string(msg).rfind("cannot read the mod catalog : ", 0), 0u) << msg;
    EXPECT_EQ(rez_session_mods_enabled(), 0);

    // A packages folder that is a file is skipped: the catalog opens empty and the start goes on.
    testmods::ModsRoot root;
    std::ofstream(root.path / "packages") << "a file where the packages folder belongs";
    EXPECT_EQ(rez_session_mods_init(root.text().c_str(), msg, sizeof msg), 1) << msg;
    EXPECT_EQ(rez_session_mods_enabled(), 1);
    const VorelLauncherCModProvider *provider = rez_session_mods_provider();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->package_count(provider->user), 0);
    // The skipped folder is not silent: it shows up as one load problem next to a package count of
    // 0.
    EXPECT_EQ(provider->load_problem_count(provider->user), 1);
}
