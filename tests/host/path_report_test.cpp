// Execution-path report: the start-up and exit lines over a booted machine, the cartridge and
// CPU path texts, fallbacks, line providers, clipping and the exit-only-after-start-up rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "core/hw_prg_guard.h"
#include "host/rez_path_report.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"
#include "support/machine_support.h"

namespace {

// A 32 KB NROM cartridge whose program loops on INC $10.
std::vector<uint8_t> loop_cartridge()
{
    // 16 header bytes, then 32 KB filled with 0xEA, the 6502's NOP.
    std::vector<uint8_t> image(16 + 0x8000, 0xEA);
    // The iNES header: two 16 KB program banks, no character ROM, and zero flag bytes for mapper
    // 0.
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x00, 0x00};
    std::memcpy(image.data(), header, 16);
    // At $8000: E6 10 is INC $10 and 4C 00 80 is JMP $8000, so the program never leaves ROM.
    const uint8_t loop[] = {0xE6, 0x10, 0x4C, 0x00, 0x80};
    std::memcpy(image.data() + 16, loop, sizeof loop);
    // ROM offset 0x7FFA is CPU address $FFFA. NMI, reset and IRQ all point to $8000, low byte
    // first.
    const uint8_t vectors[6] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
    std::memcpy(image.data() + 16 + 0x7FFA, vectors, 6);
    return image;
}

// Splits at newlines without making an empty last line: "a\nb\n" and "a\nb" both give two entries.
// An empty line in the middle is kept, so the line counts the tests expect are exact.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Returns the report as a string and checks on each call that the returned length is the text's
// length without its terminator.
std::string report(bool at_exit)
{
    static char buffer[REZ_PATH_REPORT_BUFFER];
    size_t n = rez_path_report_text(buffer, sizeof buffer, at_exit);
    EXPECT_EQ(n, std::strlen(buffer));
    return buffer;
}

// Prints through a temporary file, because rez_path_report_print takes a FILE, and reads back what
// arrived. An empty result means that nothing was printed.
std::string printed(const char *name)
{
    FILE *file = std::tmpfile();
    if (!file)
        return "<no temporary file>";
    rez_path_report_print(file, name);
    std::rewind(file);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out.append(chunk, n);
    std::fclose(file);
    return out;
}

// compare takes at most prefix.size() characters, so a shorter s gives a mismatch and not an
// error.
bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Boots the loop cartridge for each test and brings the process-wide switches and counters to a
// known start, since the tests compare whole lines and exact line counts. TearDown puts back what
// the tests change.
class PathReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        rez_path_report_reset_for_tests();
        rez_test::BootOptions options;
        std::string error;
        ASSERT_TRUE(rez_test::boot_image(loop_cartridge(), options, &error)) << error;
        rez_run_native = 1;
        rez_native_wait_select(1);
        // The paths' counters and the cycles they are shares of, as in a process that has just
        // powered on (earlier tests of this process ran cycles too).
        rez_run_native_cycles = 0;
        rez_run_interp_rom_cycles = rez_run_interp_ram_cycles = 0;
        rez_run_interp_prg_ram_cycles = rez_run_interp_other_cycles = 0;
        rez_run_interp_rom_instructions = rez_run_interp_ram_instructions = 0;
        // Unsigned wrap-around: this value added to the machine's current cycle count gives zero,
        // so the total of cycles run starts at nothing whatever the count is now.
        hw_cycles_replaced = 0 - rez_cycle_count();
        // Hand-overs counted by earlier runs of this process (a process-wide statistic) would add
        // their exit line.
        saved_handovers = pn_hr_handovers;
        pn_hr_handovers = 0;
    }
    void TearDown() override
    {
        pn_hr_handovers = saved_handovers;
        rez_path_report_reset_for_tests();
        rez_run_native = 1;
        rez_native_wait_select(1);
        hw_prg_modified = 0;
        hw_prg_data_modified = 0;
        rez_mod_clear_rom_read_overrides();
    }
    uint64_t saved_handovers = 0;
};

TEST_F(PathReport, StartupLinesNameProvidersImageAndFallbacks)
{
    std::vector<std::string> lines = lines_of(report(false));
    // A start-up report without extra providers is the providers, image and fallbacks lines, in
    // that order.
    ASSERT_EQ(lines.size(), 3u);
    // Audio, synthesis and picture names are asked of the build itself, so the expected line
    // follows the units it has.
    const std::string audio = rez_apu_operation_available() ? "apu-operation" : "apu-cycle";
    const std::string synthesis = rez_audio_synthesis() == 1 ? "band-limited" : "legacy";
    EXPECT_EQ(lines[0], std::string("[path] providers picture=") + rez_ppu_implementation() +
                            " (engine default) audio=" + audio + " (engine default) synthesis=" + synthesis +
                            " clock=native-intervals (engine default) wait=native-wait (engine default)");
    EXPECT_EQ(lines[1], "[path] image mapper=0 region=ntsc cpu=recompiled+interpreter cartridge=stock cheats=0");
    EXPECT_EQ(lines[2], "[path] fallbacks none");

    // Deselecting the native wait changes the wait text. The newline in the searched text also
    // shows that wait is the last field of its line.
    rez_native_wait_select(0);
    EXPECT_NE(report(false).find(" wait=cpu-loop (built, deselected by the session profile)\n"), std::string::npos);
}

TEST_F(PathReport, ImageLineFollowsTheCpuPathAndCartridgeState)
{
    // Each row sets the four inputs of the image line and gives its tail. In the last row only the
    // data flag is set, with two overrides, so the text is data-overlay and cheats=2. With both
    // flags set, code comes first, joined by a plus sign.
    struct Case {
        int native, code, data, overrides;
        const char *text;
    } cases[] = {
        {1, 0, 0, 0, "cpu=recompiled+interpreter cartridge=stock cheats=0"},
        {0, 0, 0, 0, "cpu=interpreter-only cartridge=stock cheats=0"},
        {1, 1, 0, 0, "cpu=recompiled+interpreter cartridge=code-overlay cheats=0"},
        {1, 1, 1, 0, "cpu=recompiled+interpreter cartridge=code-overlay+data-overlay cheats=0"},
        {1, 0, 1, 2, "cpu=recompiled+interpreter cartridge=data-overlay cheats=2"},
    };
    for (const Case &c : cases) {
        rez_run_native = (uint8_t)c.native;
        hw_prg_modified = (uint8_t)c.code;
        hw_prg_data_modified = (uint8_t)c.data;
        // Without this, the overrides of the row before would be counted in this row's cheats.
        rez_mod_clear_rom_read_overrides();
        // Overrides go to $8000, $8001 and so on. The addresses differ, so each one adds to the
        // count.
        for (int i = 0; i < c.overrides; i++)
            ASSERT_TRUE(rez_mod_set_rom_read_override((uint16_t)(0x8000 + i), 0xEA));
        std::vector<std::string> lines = lines_of(report(false));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::string("[path] image mapper=0 region=ntsc ") + c.text);
    }
}

TEST_F(PathReport, PalTimingRunsFullyClocked)
{
    // The region is set before the boot, and the boot options ask for the same one.
    ASSERT_TRUE(rez_set_region(1));
    rez_test::BootOptions options;
    options.region = 1;
    std::string error;
    ASSERT_TRUE(rez_test::boot_image(loop_cartridge(), options, &error)) << error;
    std::string text = report(false);
    // The text is already taken, so NTSC can come back before the checks.
    rez_set_region(0);
    EXPECT_NE(text.find(" clock=full-clock (PAL timing) "), std::string::npos) << text;
    EXPECT_NE(text.find("[path] image mapper=0 region=pal "), std::string::npos) << text;
    // Leaves an NTSC machine booted in place of the PAL one.
    ASSERT_TRUE(rez_test::boot_image(loop_cartridge(), rez_test::BootOptions{}, &error)) << error;
}

TEST_F(PathReport, ExitLinesWithZeroCyclesPrintZeroShares)
{
    // With no cycles run, every share would be a division by zero. The report must print 0.0%
    // there, so this test needs a machine that has not run a frame.
    ASSERT_EQ(rez_cycle_count(), 0u) << "the machine runs no cycle before its first frame";
    std::vector<std::string> lines = lines_of(report(true));
    // An exit report has six lines here: providers, image, cpu, clock, wait and fallbacks. The
    // tests below index them by these positions, from 0 to 5.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(starts_with(lines[2], "[path] cpu cycles=0 recompiled=0.0% interpreted=0.0% (rom 0.00% in "))
        << lines[2];
    EXPECT_NE(lines[2].find(" ram 0.00% in "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" $6000+ 0.00%, $2000-$5FFF 0.00%)"), std::string::npos) << lines[2];
    EXPECT_TRUE(starts_with(lines[3], "[path] clock frames=")) << lines[3];
    EXPECT_NE(lines[3].find(" native_interval=0.0% full_clock=0.0% dma=0.0% full-clock reasons:"), std::string::npos)
        << lines[3];
    EXPECT_TRUE(starts_with(lines[4], "[path] wait native=0.0% of cycles, ")) << lines[4];
    EXPECT_EQ(lines[5], "[path] fallbacks none");
}

TEST_F(PathReport, ExitLinesNameTheFramesHandedToTheReferenceUnit)
{
    const std::vector<std::string> none = lines_of(report(true));
    // The counter is set by hand, so no real hand-over is needed. A count of zero prints no line,
    // and a count of three adds exactly one.
    pn_hr_handovers = 3;
    const std::vector<std::string> three = lines_of(report(true));
    for (const std::string &line : none)
        EXPECT_EQ(line.find("reference_handovers"), std::string::npos) << line;
    ASSERT_EQ(three.size(), none.size() + 1);
    size_t found = 0;
    // Each comparison adds 0 or 1, so found is the number of matching lines and a line printed
    // twice would fail.
    for (const std::string &line : three)
        found += line == "[path] picture reference_handovers=3 (frames finished on the reference unit)";
    EXPECT_EQ(found, 1u);
}

TEST_F(PathReport, ExitLinesSplitAnInterpretedRun)
{
    // With native code off, the interpreter runs the whole loop, and the loop lies in ROM. So the
    // ROM share must be 100% and the other areas 0%.
    rez_run_native = 0;
    ASSERT_EQ(rez_test::run_frames(10), 10u);
    // Deselected only after the frames have run: the wait line shows the selection at the time of
    // the report.
    rez_native_wait_select(0);
    std::vector<std::string> lines = lines_of(report(true));
    ASSERT_EQ(lines.size(), 6u);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "[path] cpu cycles=%llu recompiled=0.0%% interpreted=100.0%% (rom 100.00%% in %llu dispatch "
                  "misses, ram 0.00%% in 0 instructions, $6000+ 0.00%%, $2000-$5FFF 0.00%%)",
                  (unsigned long long)rez_cycles_run(), (unsigned long long)rez_run_interp_rom_instructions);
    EXPECT_EQ(lines[2], expected);
    // INC $10 takes 5 cycles and JMP 3, so an instruction takes 4 on average. An NTSC frame has
    // about 29,780 CPU cycles, so ten frames run roughly 74,000 instructions, far above this
    // bound.
    EXPECT_GT(rez_run_interp_rom_instructions, 10000u);
    EXPECT_TRUE(starts_with(lines[4], "[path] wait native=")) << lines[4];
    EXPECT_NE(lines[4].find(" declined), deselected"), std::string::npos) << lines[4];
}

// A save state loaded and a rewind (a load of an older image) put the machine's cycle count
// back, but not what the paths ran: the shares are of every cycle the process ran, and none
// goes above 100 %.
TEST_F(PathReport, SharesAfterALoadAndARewindAreOfTheCyclesRun)
{
    char msg[256] = "";
    uint8_t *early = nullptr, *later = nullptr;
    size_t early_size = 0, later_size = 0;
    // Frame positions through the test: 10 (early saved), 30 (later saved), 35, back to 10, 18,
    // forward to 30, 34, back to 10, and 13 at the end. The frames really run are 10 + 20 + 5 + 8
    // + 4 + 3 = 50.
    ASSERT_EQ(rez_test::run_frames(10), 10u);
    ASSERT_TRUE(rez_state_save(&early, &early_size, msg, sizeof msg)) << msg;
    ASSERT_EQ(rez_test::run_frames(20), 20u);
    ASSERT_TRUE(rez_state_save(&later, &later_size, msg, sizeof msg)) << msg;
    ASSERT_EQ(rez_test::run_frames(5), 5u);
    const uint64_t before_load = rez_cycle_count();
    ASSERT_TRUE(rez_state_load(early, early_size, msg, sizeof msg)) << msg; // a save state loaded
    // Proves that the load did put the machine's count back; otherwise the share checks below
    // would show nothing.
    EXPECT_LT(rez_cycle_count(), before_load);
    ASSERT_EQ(rez_test::run_frames(8), 8u);
    ASSERT_TRUE(rez_state_load(later, later_size, msg, sizeof msg)) << msg; // forward again
    ASSERT_EQ(rez_test::run_frames(4), 4u);
    ASSERT_TRUE(rez_state_load(early, early_size, msg, sizeof msg)) << msg; // a rewind
    ASSERT_EQ(rez_test::run_frames(3), 3u);
    // The two images were allocated by rez_state_save and are released here with free.
    std::free(early);
    std::free(later);
    // The native counter and the four interpreter counters together are the cycles run, which
    // loads do not put back. Fifty frames exceed three times thirteen, which is 39.
    const uint64_t run = rez_run_native_cycles + rez_run_interp_rom_cycles + rez_run_interp_ram_cycles +
                         rez_run_interp_prg_ram_cycles + rez_run_interp_other_cycles;
    EXPECT_GT(run, rez_cycle_count() * 3); // 50 frames run, the machine's count is 13 frames'
    std::vector<std::string> lines = lines_of(report(true));
    ASSERT_GE(lines.size(), 4u);
    unsigned long long cycles = 0;
    double recompiled = -1, interpreted = -1;
    // sscanf returns 3 only when all three numbers were read, so a changed line format stops the
    // test here.
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "[path] cpu cycles=%llu recompiled=%lf%% interpreted=%lf%%", &cycles,
                          &recompiled, &interpreted),
              3)
        << lines[2];
    // The counters miss only the few cycles of jams and the reset sequence.
    EXPECT_NEAR((double)cycles, (double)run, 100.0) << lines[2];
    EXPECT_LE(recompiled, 100.0) << lines[2];
    EXPECT_LE(interpreted, 100.0) << lines[2];
    // Each share is printed with one decimal and may be off by 0.05, so the sum of two may be off
    // by 0.1.
    EXPECT_NEAR(recompiled + interpreted, 100.0, 0.1) << lines[2];
    unsigned long long frames = 0;
    double native_interval = -1, full_clock = -1, dma = -1;
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "[path] clock frames=%llu native_interval=%lf%% full_clock=%lf%% dma=%lf%%",
                          &frames, &native_interval, &full_clock, &dma),
              4)
        << lines[3];
    EXPECT_LE(native_interval, 100.0) << lines[3];
}

TEST_F(PathReport, FallbacksAreCountedKeptAndPrintedAtOnce)
{
    // Fallbacks are printed to standard output as they happen, so the capture must begin before
    // the first one.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; i++)
        rez_path_report_fallback("alternate image %d", i);
    // The 300 characters are cut to 159.
    rez_path_report_fallback("%s", std::string(300, 'x').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[path] fallback alternate image 0\n"), 0u);
    EXPECT_NE(out.find("[path] fallback alternate image 19\n"), std::string::npos);
    EXPECT_NE(out.find("[path] fallback " + std::string(159, 'x') + "\n"), std::string::npos);
    std::vector<std::string> lines = lines_of(report(false));
    // All 21 fallbacks are counted and printed at once, but the report lists the texts of the
    // first 16 only: two lines before, the count line, then 16.
    ASSERT_EQ(lines.size(), 2u + 1u + 16u);
    EXPECT_EQ(lines[2], "[path] fallbacks 21");
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(lines[3 + i], "[path] fallback alternate image " + std::to_string(i));
}

// Writes its user text and the exit flag, so a test can see which registration was called and for
// which report. Returning true asks for the line.
bool provider_a(void *user, bool at_exit, char *buffer, size_t size)
{
    std::snprintf(buffer, size, "%s exit=%d", (const char *)user, at_exit ? 1 : 0);
    return true;
}
// Fills the buffer but returns false, which must keep the text out of the report.
bool provider_silent(void *, bool, char *buffer, size_t size)
{
    std::snprintf(buffer, size, "not shown");
    return false;
}
// Returns true and writes nothing. The report must add no line for an empty text.
bool provider_empty(void *, bool, char *, size_t) { return true; }
// Checks what a provider is handed, a buffer of REZ_PATH_LINE_TEXT bytes that starts as an empty
// string, then fills it to the last byte.
bool provider_long(void *, bool, char *buffer, size_t size)
{
    EXPECT_EQ(size, (size_t)REZ_PATH_LINE_TEXT);
    EXPECT_EQ(buffer[0], 0);
    std::memset(buffer, 'y', size); // not terminated: the report cuts it
    return true;
}

TEST_F(PathReport, ProvidersAddTheirLinesInOrder)
{
    char name_b[] = "beta";
    // A missing name or a missing callback is refused and takes no place.
    EXPECT_FALSE(rez_path_report_register(nullptr, provider_a, nullptr));
    EXPECT_FALSE(rez_path_report_register("x", nullptr, nullptr));
    EXPECT_TRUE(rez_path_report_register("alpha", provider_a, (void *)"first"));
    EXPECT_TRUE(rez_path_report_register(name_b, provider_a, (void *)"second"));
    EXPECT_TRUE(rez_path_report_register("silent", provider_silent, nullptr));
    EXPECT_TRUE(rez_path_report_register("empty", provider_empty, nullptr));
    EXPECT_TRUE(rez_path_report_register("long", provider_long, nullptr));
    // The same name (another pointer to equal text) replaces the callback and user value.
    EXPECT_TRUE(rez_path_report_register("alpha", provider_a, (void *)"replaced"));
    std::vector<std::string> lines = lines_of(report(true));
    // Five names are registered, but silent and empty give no line, so three follow the six of an
    // exit report. The replaced alpha keeps its first place, ahead of beta.
    ASSERT_EQ(lines.size(), 6u + 3u);
    EXPECT_EQ(lines[6], "[path] alpha replaced exit=1");
    EXPECT_EQ(lines[7], "[path] beta second exit=1");
    EXPECT_EQ(lines[8], "[path] long " + std::string(REZ_PATH_LINE_TEXT - 1, 'y'));
    // A start-up report has three lines of its own, so the first provider's line is at index 3.
    lines = lines_of(report(false));
    EXPECT_EQ(lines[3], "[path] alpha replaced exit=0");
    // At most 32 providers.
    static char names[40][8];
    // Starts at the five names already held; replacing alpha used no new place. Of the 40 tried
    // below, 27 must be accepted to reach 32.
    unsigned accepted = 5;
    for (int i = 0; i < 40; i++) {
        std::snprintf(names[i], sizeof names[i], "p%d", i);
        accepted += rez_path_report_register(names[i], provider_empty, nullptr) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 32u);
}

TEST_F(PathReport, ExitReportOnlyAfterAStartupReport)
{
    // No start-up report has been printed since SetUp, so an exit report gives nothing.
    EXPECT_EQ(printed("exit"), "");
    std::string startup = printed("startup");
    EXPECT_TRUE(starts_with(startup, "[path] report startup\n[path] providers ")) << startup;
    // The heading line comes before the three lines of the start-up report.
    EXPECT_EQ(lines_of(startup).size(), 4u);
    std::string exit = printed("exit");
    EXPECT_TRUE(starts_with(exit, "[path] report exit\n[path] providers ")) << exit;
    EXPECT_NE(exit.find("\n[path] cpu cycles="), std::string::npos);
    // A null name prints as an empty one, and the space before it stays.
    EXPECT_TRUE(starts_with(printed(nullptr), "[path] report \n[path] providers "));
    rez_path_report_print(nullptr, "startup"); // nothing, no crash
}

TEST_F(PathReport, SmallBuffersClipAndStayTerminated)
{
    char buffer[40];
    std::memset(buffer, 'z', sizeof buffer);
    size_t n = rez_path_report_text(buffer, sizeof buffer, true);
    // 39 characters and the terminator fill the 40 bytes. The return value is the length written,
    // not the length the whole report would have.
    EXPECT_EQ(n, sizeof buffer - 1);
    EXPECT_EQ(buffer[sizeof buffer - 1], 0);
    EXPECT_TRUE(starts_with(buffer, "[path] providers picture="));
    EXPECT_EQ(rez_path_report_text(buffer, 0, true), 0u);
    EXPECT_EQ(rez_path_report_text(nullptr, 100, true), 0u);
    // One byte has room for the terminator only, so the length is 0 and the buffer holds an empty
    // string.
    EXPECT_EQ(rez_path_report_text(buffer, 1, false), 0u);
    EXPECT_EQ(buffer[0], 0);
}

} // namespace
