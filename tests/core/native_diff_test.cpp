// Differential runs: every fixture and public test ROM runs three times, (a) fully clocked
// with the sound unit per cycle, (b) with the deferred sound unit, (c) with interpreted code
// inside opened native intervals. All three must agree at every frame end on the memory and
// hardware hashes and the cycle count, and take every NMI and IRQ at the same cycle, with
// audio output on.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::InterruptEntry;
using rez_test::RunMode;

// One sample taken at the end of a frame. Two samples are equal only when both hashes and the
// cycle count match, so runs that reach the same memory at different cycles still count as
// different.
struct FrameState {
    uint64_t mem;
    uint64_t hw;
    uint64_t cycles;
    bool operator==(const FrameState &o) const { return mem == o.mem && hw == o.hw && cycles == o.cycles; }
};

// What one run leaves behind for expect_same. The frames and interrupts are compared between runs,
// while native_cycles is not, since the modes are meant to differ in how many cycles they spend
// inside intervals.
struct RunRecord {
    std::vector<FrameState> frames;
    std::vector<InterruptEntry> interrupts;
    uint64_t native_cycles = 0;
};

// The tables below fill this by position, so a new field belongs at the end or the existing rows
// change meaning.
struct DiffCase {
    const char *path; // fixture name, or a path under the test-ROM folder
    bool fixture;
    unsigned frames;
    bool prg_ram; // give the image PRG RAM for the $6000 protocol
};

// Kept apart from run_case so that a test can boot a case and then drive the frames itself, as
// DeferredSoundUnitUsesConstantOutputSpans does. Only path, fixture and prg_ram are used here; the
// frame count is left to the caller.
bool boot_case(const DiffCase &c, std::string *error)
{
    rez_test::BootOptions options;
    options.prg_ram = c.prg_ram;
    std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    if (!rez_test::boot_file(path, options, error))
        return false;
    return rez_audio_enable(48000);
}

// Boots the case afresh, switches to the mode, then samples the state after every frame. A failed
// boot returns an empty record, so callers look at error before they compare anything.
RunRecord run_case(const DiffCase &c, RunMode mode, std::string *error)
{
    RunRecord r;
    if (!boot_case(c, error))
        return r;
    // The modes part only here: the boot before this line takes the same path for all of them.
    rez_test::select_mode(mode);
    // The counter is a running total that outlives a run, so the run's share is a difference. A
    // total of 5000 here and 12000 after the last frame gives 7000.
    uint64_t native_before = hw_native_interval_cycles;
    int16_t samples[4096];
    for (unsigned f = 0; f < c.frames; f++) {
        rez_test::run_frame(mode, &r.interrupts);
        // Empties the audio output after each frame, and the samples are thrown away. A full
        // buffer means more may be waiting, so reading goes on until a short count. At 48000 Hz a
        // 60 Hz frame makes about 800 samples, which one read takes; exactly 4096 waiting would
        // need a second read that returns 0.
        while (rez_audio_read(samples, 4096) == 4096) {
        }
        // The order must follow FrameState's fields. All three are 64-bit numbers, so a swap would
        // still compile and only make expect_same blame the wrong hash.
        r.frames.push_back({rez_mem_state_hash(), rez_hw_state_hash(), hw.cycles});
    }
    r.native_cycles = hw_native_interval_cycles - native_before;
    return r;
}

// Compares frame states first and interrupts second, stopping at the first difference. A failed
// ASSERT returns from this function only, not from the test that called it, so the caller goes on
// to its next comparison.
void expect_same(const RunRecord &want, const RunRecord &got, const char *label)
{
    // Equal lengths are needed before the loop, which indexes both lists with the same f.
    ASSERT_EQ(want.frames.size(), got.frames.size()) << label;
    for (size_t f = 0; f < want.frames.size(); f++) {
        const FrameState &a = want.frames[f], &b = got.frames[f];
        // Stops at the first bad frame because later ones usually just inherit the difference. The
        // message narrows the cause: equal cycles and memory with a differing hardware hash point
        // at device state, not at the program's own data.
        ASSERT_TRUE(a == b) << label << ": first difference at the end of frame " << f << " (cycles " << a.cycles
                            << " vs " << b.cycles << ", memory hash " << (a.mem == b.mem ? "same" : "differs")
                            << ", hardware hash " << (a.hw == b.hw ? "same" : "differs") << ")";
    }
    // Reached only when the frame samples agree. The count check also keeps the index into
    // got.interrupts in range.
    ASSERT_EQ(want.interrupts.size(), got.interrupts.size()) << label << ": interrupt count";
    for (size_t i = 0; i < want.interrupts.size(); i++)
        ASSERT_TRUE(want.interrupts[i] == got.interrupts[i])
            << label << ": interrupt " << i << " " << want.interrupts[i].kind << "@" << want.interrupts[i].cycle
            << " vs " << got.interrupts[i].kind << "@" << got.interrupts[i].cycle;
}

// Holds no state, as each run boots its own machine. It is a separate type from
// NativeDiffReference because gtest runs every TEST_P of a suite over all the rows given to that
// suite.
class NativeDiff : public ::testing::TestWithParam<DiffCase> {};

// The clocked run is the yardstick. The other two are compared with it and not with each other,
// since if both equal it they equal one another.
TEST_P(NativeDiff, ClockedDeferredAndNativeAgree)
{
    const DiffCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    std::string error;
    RunRecord a = run_case(c, RunMode::clocked, &error);
    // Checked before the other runs, so a case that cannot boot ends with its own message instead
    // of a comparison of empty records.
    ASSERT_TRUE(error.empty()) << error;
    RunRecord b = run_case(c, RunMode::deferred, &error);
    RunRecord n = run_case(c, RunMode::native, &error);
    ASSERT_TRUE(error.empty()) << error;
    expect_same(a, b, "deferred sound unit");
    expect_same(a, n, "native intervals");
    // Goes into the test report only. A case with 0 native cycles still passes here;
    // FixturesRunPartlyInsideIntervals is what demands more than 0, and only for the demo fixture.
    RecordProperty("native_cycles", std::to_string(n.native_cycles));
}

// Fixture rows give a bare name, test-ROM rows a path with its extension. The frame count bounds
// what is compared: a row with 60 runs 60 frames in each of the three modes, and a difference that
// first shows in a later frame goes unseen.
const DiffCase k_cases[] = {
    {"demo", true, 30, false},
    {"jam", true, 10, false},
    {"apu_tone", true, 60, false},
    {"ppu_emphasis", true, 20, false},
    {"ppu_masks", true, 20, false},
    {"ppu_scroll", true, 20, false},
    {"ppu_sprite0", true, 20, false},
    {"ppu_sprite16", true, 20, false},
    {"board_mmc1", true, 30, false},
    {"board_gxrom", true, 30, false},
    {"board_vrc4", true, 30, false},
    {"board_namco", true, 30, false},
    {"board_fme7", true, 30, false},
    {"board_mmc2", true, 30, false},
    {"nestest/nestest.nes", false, 30, false},
    {"instr_test-v5/rom_singles/01-basics.nes", false, 40, true},
    {"instr_test-v5/rom_singles/02-implied.nes", false, 40, true},
    {"instr_test-v5/rom_singles/10-branches.nes", false, 40, true},
    {"instr_test-v5/rom_singles/11-stack.nes", false, 40, true},
    {"instr_test-v5/rom_singles/13-rts.nes", false, 40, true},
    {"instr_test-v5/rom_singles/14-rti.nes", false, 40, true},
    {"instr_test-v5/rom_singles/15-brk.nes", false, 40, true},
    {"instr_misc/rom_singles/01-abs_x_wrap.nes", false, 40, true},
    {"instr_misc/rom_singles/02-branch_wrap.nes", false, 40, true},
    {"instr_misc/rom_singles/03-dummy_reads.nes", false, 60, true},
    {"instr_misc/rom_singles/04-dummy_reads_apu.nes", false, 60, true},
    {"instr_timing/rom_singles/1-instr_timing.nes", false, 60, true},
    {"instr_timing/rom_singles/2-branch_timing.nes", false, 60, true},
    {"cpu_dummy_reads/cpu_dummy_reads.nes", false, 40, true},
    {"cpu_interrupts_v2/rom_singles/1-cli_latency.nes", false, 60, true},
    {"cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", false, 60, true},
    {"cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", false, 60, true},
    {"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", false, 60, true},
    {"cpu_interrupts_v2/rom_singles/5-branch_delays_irq.nes", false, 60, true},
    {"cpu_reset/registers.nes", false, 40, true},
    {"cpu_reset/ram_after_reset.nes", false, 40, true},
    {"cpu_timing_test6/cpu_timing_test.nes", false, 60, false},
    {"branch_timing_tests/1.Branch_Basics.nes", false, 30, false},
    {"branch_timing_tests/2.Backward_Branch.nes", false, 30, false},
    {"branch_timing_tests/3.Forward_Branch.nes", false, 30, false},
    {"apu_test/rom_singles/1-len_ctr.nes", false, 60, true},
    {"apu_test/rom_singles/2-len_table.nes", false, 40, true},
    {"apu_test/rom_singles/3-irq_flag.nes", false, 60, true},
    {"apu_test/rom_singles/4-jitter.nes", false, 60, true},
    {"apu_test/rom_singles/5-len_timing.nes", false, 60, true},
    {"apu_test/rom_singles/6-irq_flag_timing.nes", false, 60, true},
    {"apu_test/rom_singles/7-dmc_basics.nes", false, 60, true},
    {"apu_test/rom_singles/8-dmc_rates.nes", false, 60, true},
    {"apu_reset/4015_cleared.nes", false, 40, true},
    {"apu_reset/4017_timing.nes", false, 40, true},
    {"apu_reset/4017_written.nes", false, 40, true},
    {"apu_reset/irq_flag_cleared.nes", false, 40, true},
    {"apu_reset/len_ctrs_enabled.nes", false, 40, true},
    {"apu_reset/works_immediately.nes", false, 40, true},
    {"blargg_apu_2005.07.30/01.len_ctr.nes", false, 40, false},
    {"blargg_apu_2005.07.30/03.irq_flag.nes", false, 40, false},
    {"blargg_apu_2005.07.30/04.clock_jitter.nes", false, 40, false},
    {"blargg_apu_2005.07.30/07.irq_flag_timing.nes", false, 40, false},
    {"blargg_apu_2005.07.30/08.irq_timing.nes", false, 40, false},
    {"blargg_apu_2005.07.30/09.reset_timing.nes", false, 40, false},
    {"blargg_apu_2005.07.30/10.len_halt_timing.nes", false, 40, false},
    {"blargg_apu_2005.07.30/11.len_reload_timing.nes", false, 40, false},
    {"dmc_dma_during_read4/dma_2007_write.nes", false, 40, true},
    {"dmc_dma_during_read4/dma_4016_read.nes", false, 40, true},
    {"dmc_dma_during_read4/read_write_2007.nes", false, 40, true},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/sprite_ram.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/vram_access.nes", false, 30, false},
    {"ppu_open_bus/ppu_open_bus.nes", false, 40, true},
    {"ppu_vbl_nmi/rom_singles/01-vbl_basics.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/04-nmi_control.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/05-nmi_timing.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/06-suppression.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/07-nmi_on_timing.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/08-nmi_off_timing.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/09-even_odd_frames.nes", false, 60, true},
    {"ppu_vbl_nmi/rom_singles/10-even_odd_timing.nes", false, 60, true},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", false, 30, false},
    {"oam_read/oam_read.nes", false, 40, true},
    {"oam_stress/oam_stress.nes", false, 40, true},
    {"mmc3_test_2/rom_singles/1-clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/2-details.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", false, 40, false},
};

// One test per row. gtest wants test names that are unique in the suite and free of characters
// such as slashes and dots, which the paths contain, hence the name function.
INSTANTIATE_TEST_SUITE_P(Roms, NativeDiff, ::testing::ValuesIn(k_cases), rez_test::path_case_name<DiffCase>);

// The reference picture unit: its render window reaches through the sprite fetches when the
// board can show the CPU nothing there (no bus watch, MMC1 outside its split mode, MMC3 with a
// counter that the line's A12 rise does not bring to an IRQ). Clocked and native runs must agree
// the same way, most of all on the MMC3 IRQ tests, which wait for the IRQ in loops that run
// inside intervals.
struct ReferenceRun {
    RunRecord record;
    uint64_t cycles = 0;
};

// Wraps run_case with ppu_native_enabled at 0 for the whole run, the boot included.
ReferenceRun run_reference(const DiffCase &c, RunMode mode, std::string *error)
{
    // The flag is global, so it is put back for the tests that follow in the same process.
    // run_case reports failure by returning, so the restore below is reached after a failed boot
    // too.
    const uint8_t saved = ppu_native_enabled;
    ppu_native_enabled = 0;
    ReferenceRun r;
    const uint64_t start = hw.cycles;
    r.record = run_case(c, mode, error);
    r.cycles = hw.cycles - start;
    ppu_native_enabled = saved;
    return r;
}

class NativeDiffReference : public ::testing::TestWithParam<DiffCase> {};

// Two runs are enough here: the deferred mode has its own comparison in NativeDiff, and this test
// varies the picture unit under the intervals.
TEST_P(NativeDiffReference, ClockedAndNativeAgree)
{
    const DiffCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    std::string error;
    ReferenceRun a = run_reference(c, RunMode::clocked, &error);
    ASSERT_TRUE(error.empty()) << error;
    ReferenceRun n = run_reference(c, RunMode::native, &error);
    ASSERT_TRUE(error.empty()) << error;
    expect_same(a.record, n.record, "native intervals over the reference unit");
    RecordProperty("native_cycles", std::to_string(n.record.native_cycles));
}

// Weighted towards MMC3. It includes 4-scanline_timing and 6-MMC3_alt from mmc3_test_2, which
// k_cases does not list, and one long row of 240 frames, about four seconds of play.
const DiffCase k_reference_cases[] = {
    {"demo", true, 30, false},
    {"ppu_scroll", true, 20, false},
    {"ppu_sprite0", true, 20, false},
    {"ppu_sprite16", true, 20, false},
    {"board_mmc1", true, 30, false},
    {"ppu_native_2006_a12", true, 30, false},
    {"zv4/zv4", true, 240, false},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", false, 30, false},
    {"mmc3_test_2/rom_singles/1-clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/2-details.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/6-MMC3_alt.nes", false, 40, false},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 40, false},
};

INSTANTIATE_TEST_SUITE_P(Roms, NativeDiffReference, ::testing::ValuesIn(k_reference_cases),
                         rez_test::path_case_name<DiffCase>);

// The native run of a fixture must actually count cycles in intervals (otherwise the
// comparison above proves nothing about the catch-up).
TEST(NativeDiffCoverage, FixturesRunPartlyInsideIntervals)
{
    std::string error;
    // The same values as the first row of k_cases, so the count belongs to a run that the
    // comparison also makes.
    DiffCase c{"demo", true, 30, false};
    RunRecord n = run_case(c, RunMode::native, &error);
    ASSERT_TRUE(error.empty()) << error;
    // native_cycles is already a difference taken within this run, so intervals from earlier tests
    // cannot satisfy the check.
    EXPECT_GT(n.native_cycles, 0u);
}

// The deferred sound unit must actually skip stretches of constant output on a playing tone.
TEST(NativeDiffCoverage, DeferredSoundUnitUsesConstantOutputSpans)
{
    std::string error;
    // boot_case does not read the 20 here. The loop and the cycle threshold below each carry their
    // own 20, so the three should change together.
    DiffCase c{"apu_tone", true, 20, false};
    ASSERT_TRUE(boot_case(c, &error)) << error;
    // Asked after the boot and before the deferred mode is selected, which is why this test does
    // not go through run_case.
    ASSERT_TRUE(rez_apu_operation_available());
    rez_test::select_mode(RunMode::deferred);
    for (int f = 0; f < 20; f++)
        rez_test::run_frame(RunMode::deferred);
    // The sound unit runs deferred, so work may still be pending when the last frame ends. The
    // sync comes before the counters are read.
    apu_operation_sync();
    EXPECT_GT(apu_native_event_spans, 0u);
    // Asks for more than 20000 skipped cycles, an average of 1000 for each of the 20 frames. An
    // NTSC frame has about 29780 CPU cycles, so this is a low bar, yet a few tiny spans that
    // satisfy the check above would not reach it.
    EXPECT_GT(apu_native_event_cycles, 20u * 1000u);
}

} // namespace
