// Differential runs of the native span renderer against the reference picture unit: every
// fixture and picture test ROM runs once on each; at every frame end the picture (palette index
// and emphasis, background-opaque bytes, line records) and the running cycle-trace hash must be
// the same. A second table runs the native renderer with and without native intervals and
// compares the picture, the memory hash and the CPU record. Background capture is on in every
// run, so the captured background pictures are compared too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "hw/ppu/hw_ppu.h"
#include "hw/ppu/hw_ppu_span.h"
#include "platform/pl_digest.h"
#include "runtime/rez_mod.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

// Everything known about one run at the end of one frame. The picture, memory and CPU record are
// kept as hashes, so two long runs can be compared frame by frame without storing their pictures.
struct FrameRecord {
    uint64_t index = 0, bg = 0, lines = 0, trace = 0, mem = 0, cpu = 0, cycles = 0;
    uint64_t capture = 0; // the background capture's picture
    int ended = 0;
    uint64_t approx = 0;             // documented approximations the native renderer counted so far
    std::vector<uint8_t> line_bytes; // the line records, for the failure message
};

uint64_t fnv(const void *data, size_t n) { return pl_fnv1a64(data, n); }

// One row of the case table. The default for region lets a row with four values mean NTSC, and a
// fifth value of 1 selects PAL.
struct DiffCase {
    const char *path; // fixture name, or a path under the test-ROM folder
    bool fixture;
    unsigned frames;
    bool prg_ram;
    unsigned region = 0; // 0 NTSC, 1 PAL
};

// GoogleTest needs a distinct name for each case of a suite. Several fixtures, such as demo and
// ppu_scroll, are listed for both regions with the same path, so the PAL row gets a suffix.
std::string diff_case_name(const ::testing::TestParamInfo<DiffCase> &info)
{
    return rez_test::path_case_name<DiffCase>(info) + (info.param.region ? "_pal" : "");
}

// What one run gives back. When the boot fails, error is set and frames stays empty, so the tests
// check error before they compare frames.
struct RunResult {
    std::vector<FrameRecord> frames;
    // The unit in use after the boot, which can differ from the one asked for: a board may stay on
    // the reference unit.
    uint8_t native_on = 0;
    uint64_t steady_lines = 0; // lines the span renderer drew in one pass
    std::string error;
};

// capture: the background capture is on (it keeps the span renderer off its one-pass lines).
RunResult run(const DiffCase &c, bool native, RunMode mode, bool trace, bool capture = true)
{
    RunResult r;
    // The enable flag is a global that matters while the machine boots. It is set for the boot and
    // put back straight afterwards, before the result is checked, so a failed boot leaves it as it
    // was found too.
    const uint8_t saved = ppu_native_enabled;
    ppu_native_enabled = native ? 1 : 0;
    rez_trace_enabled = trace ? 1 : 0;
    rez_trace_file = nullptr;
    rez_test::BootOptions options;
    options.prg_ram = c.prg_ram;
    options.region = c.region;
    const std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    const bool ok = rez_test::boot_file(path, options, &r.error);
    ppu_native_enabled = saved;
    if (!ok) {
        // The normal exit at the end of the function is not reached from here, so the trace has to
        // be switched off here as well or it would stay on for the next test.
        rez_trace_enabled = 0;
        return r;
    }
    // Read after the boot, because only then has the unit been chosen.
    r.native_on = ppu_native_on;
    rez_test::select_mode(mode);
    rez_render_capture_background(capture ? 1 : 0);
    std::vector<uint32_t> pixels(REZ_BACKGROUND_PIXELS);
    // The approximation and one-pass counters keep growing from one run to the next within the
    // process. Taking their values here makes the results relative to this run: a total of 5 now
    // and 7 after some frame gives an approx of 2 for that frame.
    const uint64_t approx0 = pn_hr_pipe_approx + pn_hr_oam_read_approx;
    const uint64_t steady0 = pn_steady_lines;
    for (unsigned f = 0; f < c.frames; f++) {
        FrameRecord fr;
        fr.ended = rez_test::run_frame(mode);
        fr.mem = rez_mem_state_hash();
        fr.index = fnv(hw_frame_index, sizeof hw_frame_index);
        fr.bg = fnv(hw_frame_bg, sizeof hw_frame_bg);
        fr.lines = fnv(hw_frame_lines, sizeof hw_frame_lines);
        // A hash can only say that the line records differ. The raw bytes are kept so that
        // describe can name the line and the byte.
        fr.line_bytes.assign((const uint8_t *)hw_frame_lines, (const uint8_t *)hw_frame_lines + sizeof hw_frame_lines);
        // The trace hash is not restarted between frames, so it stands for all traced cycles up to
        // this point and not just for those of this frame.
        fr.trace = rez_trace_hash;
        fr.cpu = fnv(&cpu, sizeof cpu);
        fr.cycles = hw.cycles;
        fr.approx = pn_hr_pipe_approx + pn_hr_oam_read_approx - approx0;
        // The capture hash stays 0 when capture is off or no captured picture is available. Two
        // runs without a picture therefore compare equal, while a picture in only one of them
        // shows up as a difference.
        if (capture && rez_render_background(pixels.data()))
            fr.capture = fnv(pixels.data(), pixels.size() * sizeof pixels[0]);
        r.frames.push_back(fr);
    }
    r.steady_lines = pn_steady_lines - steady0;
    // Capture and trace are global switches; both are cleared so that the next run starts from its
    // own arguments.
    rez_render_capture_background(0);
    rez_trace_enabled = 0;
    return r;
}

// Index of the first differing pixel of two frames (for the failure message).
std::string describe(const FrameRecord &a, const FrameRecord &b)
{
    // Builds a list of the parts that differ, each with a leading space. It looks at every
    // compared part, including ones the calling test leaves out, so a message from a renderer
    // comparison can also name the memory hash or the CPU record.
    std::string s;
    if (a.index != b.index)
        s += " frame_index";
    if (a.bg != b.bg)
        s += " background";
    if (a.lines != b.lines) {
        s += " line_records";
        for (size_t i = 0; i < a.line_bytes.size() && i < b.line_bytes.size(); i++)
            if (a.line_bytes[i] != b.line_bytes[i]) {
                char buf[96];
                snprintf(buf, sizeof buf, " (line %zu byte %zu: %02X vs %02X)", i / 6, i % 6, a.line_bytes[i],
                         b.line_bytes[i]);
                s += buf;
                // Only the first differing byte is reported, which keeps the message short when
                // many lines differ.
                break;
            }
    }
    if (a.trace != b.trace)
        s += " cycle_trace";
    if (a.capture != b.capture)
        s += " background_capture";
    if (a.mem != b.mem)
        s += " memory_hash";
    if (a.cpu != b.cpu)
        s += " cpu_record";
    // The cycle counts are plain numbers, so both are printed and the size of the gap can be read
    // directly.
    if (a.cycles != b.cycles)
        s += " cycles(" + std::to_string(a.cycles) + " vs " + std::to_string(b.cycles) + ")";
    return s;
}

// The fixture needs no clean-up of its own, because run puts back or clears the global switches it
// changes on both of its exits.
class PpuNativeDiff : public ::testing::TestWithParam<DiffCase> {};

// The scrolling, sprite and emphasis pictures are drawn mostly in one pass per line, and equal the
// reference unit's frame by frame.
TEST(PpuNativeSteady, OnePassLinesDrawTheReferencePicture)
{
    for (const char *name : {"demo", "ppu_scroll", "ppu_sprite0", "ppu_emphasis", "ppu_masks"}) {
        SCOPED_TRACE(name);
        const DiffCase c{name, true, 20, false};
        // The last two arguments turn the trace and the capture off. Capture has to be off here,
        // since it would keep the span renderer from drawing lines in one pass.
        RunResult ref = run(c, false, RunMode::deferred, false, false);
        ASSERT_TRUE(ref.error.empty()) << ref.error;
        RunResult nat = run(c, true, RunMode::deferred, false, false);
        ASSERT_TRUE(nat.error.empty()) << nat.error;
        // The bound is 1200 lines, or five full pictures out of the 20 that are run. Without it
        // the comparison below could succeed even if the one-pass path were hardly used.
        EXPECT_GT(nat.steady_lines, 240u * 5);
        ASSERT_EQ(ref.frames.size(), nat.frames.size());
        for (size_t f = 0; f < ref.frames.size(); f++) {
            ASSERT_EQ(ref.frames[f].index, nat.frames[f].index) << "frame " << f;
            ASSERT_EQ(ref.frames[f].bg, nat.frames[f].bg) << "frame " << f;
        }
    }
}

TEST_P(PpuNativeDiff, SpanRendererMatchesReferenceUnit)
{
    const DiffCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    RunResult ref = run(c, false, RunMode::deferred, true);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    // Makes sure the reference side really ran on the reference unit.
    ASSERT_EQ(ref.native_on, 0);
    RunResult nat = run(c, true, RunMode::deferred, true);
    ASSERT_TRUE(nat.error.empty()) << nat.error;
    // If the board fell back to the reference unit, that unit would be compared with itself and
    // the test would prove nothing, so the case fails instead.
    ASSERT_EQ(nat.native_on, 1) << "the board stays on the reference unit; use another case";
    // Both lists are indexed with the same f below, so their lengths have to agree first.
    ASSERT_EQ(ref.frames.size(), nat.frames.size());
    for (size_t f = 0; f < ref.frames.size(); f++) {
        const FrameRecord &a = ref.frames[f], &b = nat.frames[f];
        // The memory hash and the CPU record are left out of this comparison; the running cycle
        // trace and the cycle count are used to compare the machine's behaviour.
        const bool same = a.index == b.index && a.bg == b.bg && a.lines == b.lines && a.trace == b.trace &&
                          a.cycles == b.cycles && a.capture == b.capture;
        if (same)
            continue;
        // A difference is allowed only where the native renderer has counted one of its
        // documented approximations (rendering switched inside a line's fetches, OAM reads
        // during rendering); the runs are not compared beyond it.
        ASSERT_GT(b.approx, 0u) << "first difference at the end of frame " << f << ":" << describe(a, b);
        // Reaching this line means the difference is accepted. The frame number goes into the test
        // report, so a case that was compared only part of the way can be told from one that
        // matched to its end.
        RecordProperty("approximated_from_frame", (int)f);
        return;
    }
}

// Without the background capture the span renderer draws whole lines in one pass where it can:
// the picture must still be the reference unit's.
TEST_P(PpuNativeDiff, SpanRendererMatchesReferenceUnitWithoutCapture)
{
    // The same comparison as the test above, but with capture off in both runs. The capture hashes
    // are then 0 on both sides and are not compared.
    const DiffCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    RunResult ref = run(c, false, RunMode::deferred, true, false);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    RunResult nat = run(c, true, RunMode::deferred, true, false);
    ASSERT_TRUE(nat.error.empty()) << nat.error;
    ASSERT_EQ(nat.native_on, 1);
    ASSERT_EQ(ref.frames.size(), nat.frames.size());
    // The count is reported and not asserted, so a case in which no line can be drawn in one pass
    // still passes if its picture is right.
    RecordProperty("steady_lines", (int)nat.steady_lines);
    for (size_t f = 0; f < ref.frames.size(); f++) {
        const FrameRecord &a = ref.frames[f], &b = nat.frames[f];
        if (a.index == b.index && a.bg == b.bg && a.lines == b.lines && a.trace == b.trace && a.cycles == b.cycles)
            continue;
        // The count is cumulative, so an approximation in an earlier frame also allows a
        // difference that first becomes visible in this one.
        ASSERT_GT(b.approx, 0u) << "first difference at the end of frame " << f << ":" << describe(a, b);
        return;
    }
}

// Both runs ask for the native renderer and differ only in how the machine is driven.
// Approximations are therefore no excuse here, and any difference fails the case.
TEST_P(PpuNativeDiff, NativeIntervalsMatchClockedNativeRun)
{
    const DiffCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    RunResult clocked = run(c, true, RunMode::deferred, false);
    ASSERT_TRUE(clocked.error.empty()) << clocked.error;
    RunResult iv = run(c, true, RunMode::native, false);
    ASSERT_TRUE(iv.error.empty()) << iv.error;
    ASSERT_EQ(clocked.frames.size(), iv.frames.size());
    for (size_t f = 0; f < clocked.frames.size(); f++) {
        const FrameRecord &a = clocked.frames[f], &b = iv.frames[f];
        // These runs are made without the cycle trace, so the memory hash, the CPU record and the
        // cycle count are what show that the program itself ran the same way.
        const bool same = a.index == b.index && a.bg == b.bg && a.lines == b.lines && a.mem == b.mem &&
                          a.cpu == b.cpu && a.cycles == b.cycles;
        ASSERT_TRUE(same) << "first difference at the end of frame " << f << ":" << describe(a, b);
    }
}

// Columns are the path, whether it is a fixture, the number of frames, PRG RAM and the region. A
// path may appear once per region, since the case name is built from those two. Rows need not be
// ROMs that pass: the tests ask only that two runs agree.
const DiffCase k_cases[] = {
    {"demo", true, 30, false},
    {"ppu_emphasis", true, 20, false},
    {"ppu_masks", true, 20, false},
    {"ppu_scroll", true, 20, false},
    {"ppu_sprite0", true, 20, false},
    {"ppu_sprite16", true, 20, false},
    {"board_mmc1", true, 30, false},
    {"board_gxrom", true, 30, false},
    {"board_axrom", true, 30, false},
    {"board_vrc4", true, 30, false},
    {"board_namco", true, 30, false},
    {"board_fme7", true, 30, false},
    {"board_mmc2", true, 30, false},
    {"board_ss88006", true, 30, false},
    {"ppu_bg_capture", true, 20, false},
    {"ppu_native_dots", true, 200, false},
    {"ppu_native_2000", true, 240, false},
    {"ppu_native_2001", true, 240, false},
    {"ppu_native_2004", true, 200, false},
    {"ppu_native_2006", true, 240, false},
    {"ppu_native_2006_a12", true, 240, false},
    {"ppu_native_2007", true, 120, false},
    {"ppu_native_2006", true, 240, false, 1},
    {"ppu_native_2006_a12", true, 240, false, 1},
    {"demo", true, 30, false, 1},
    {"ppu_emphasis", true, 20, false, 1},
    {"ppu_masks", true, 20, false, 1},
    {"ppu_scroll", true, 20, false, 1},
    {"ppu_sprite0", true, 20, false, 1},
    {"ppu_sprite16", true, 20, false, 1},
    {"ppu_bg_capture", true, 20, false, 1},
    {"ppu_native_2004", true, 200, false, 1},
    {"ppu_native_oam_refresh", true, 20, false, 1},
    {"board_mmc1", true, 30, false, 1},
    {"nestest/nestest.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/power_up_palette.nes", false, 30, false},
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
    {"vbl_nmi_timing/1.frame_basics.nes", false, 60, false},
    {"vbl_nmi_timing/2.vbl_timing.nes", false, 60, false},
    {"vbl_nmi_timing/3.even_odd_frames.nes", false, 60, false},
    {"vbl_nmi_timing/4.vbl_clear_timing.nes", false, 60, false},
    {"vbl_nmi_timing/5.nmi_suppression.nes", false, 60, false},
    {"vbl_nmi_timing/6.nmi_disable.nes", false, 60, false},
    {"vbl_nmi_timing/7.nmi_timing.nes", false, 60, false},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/06.right_edge.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", false, 30, false},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", false, 60, false},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", false, 60, false},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", false, 60, false},
    {"sprite_overflow_tests/1.Basics.nes", false, 30, false},
    {"sprite_overflow_tests/2.Details.nes", false, 30, false},
    {"sprite_overflow_tests/3.Timing.nes", false, 60, false},
    {"sprite_overflow_tests/4.Obscure.nes", false, 30, false},
    {"sprite_overflow_tests/5.Emulator.nes", false, 30, false},
    {"oam_read/oam_read.nes", false, 40, true},
    {"mmc3_test_2/rom_singles/1-clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/2-details.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 60, false},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", false, 40, false},
    {"mmc3_irq_tests/1.Clocking.nes", false, 40, false},
    {"mmc3_irq_tests/2.Details.nes", false, 40, false},
    {"mmc3_irq_tests/3.A12_clocking.nes", false, 40, false},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 60, false},
    {"mmc3_irq_tests/5.MMC3_rev_A.nes", false, 40, false},
    {"mmc3_irq_tests/6.MMC3_rev_B.nes", false, 40, false},
};

INSTANTIATE_TEST_SUITE_P(Roms, PpuNativeDiff, ::testing::ValuesIn(k_cases), diff_case_name);

} // namespace

namespace {

// MMC3 scanline-counter ROMs: each must pass with the reference unit and with the span
// renderer, whose IRQ comes from the board through its A12 reports and prediction. The
// scanline-timing ROMs pin the IRQ to one CPU cycle, so they run at every CPU/PPU alignment.
struct Mmc3Case {
    const char *path;
    // Selects how run_mmc3_rom finds the verdict: through the result area at $6000, or by reading
    // the screen.
    bool protocol_6000; // else the verdict on screen ("PASSED" or "FAILED"), code at $00F8
    unsigned align;
};

// The verdict these older ROMs print: 0 passed, the code at $00F8 when failed, -1 none yet.
// $00F8 alone also holds the number of the sub-test running, so the screen decides.
int screen_verdict(void)
{
    // Reads the 30 rows of 32 tiles of the first nametable as text. This relies on the ROM using
    // tile numbers equal to ASCII codes; other tiles become spaces so that they cannot join up
    // with letters.
    std::string s;
    for (unsigned i = 0; i < 30 * 32; i++) {
        const uint8_t c = ppu.nametable[i];
        s += (c >= 0x20 && c < 0x7F) ? (char)c : ' ';
    }
    if (s.find("PASSED") != std::string::npos)
        return 0;
    // A code of 0 or 1 is raised to 2, so that a failure shown on screen can never be returned as
    // a pass: $00F8 holding 3 gives 3, holding 1 gives 2.
    if (s.find("FAIL") != std::string::npos)
        return rez_test::peek(0x00F8) > 1 ? rez_test::peek(0x00F8) : 2;
    return -1;
}

// Runs one ROM on the chosen unit and returns 0 for a pass or the ROM's own code for a failure.
// Negative values come from the harness: -1 no verdict in time, -2 the boot failed, -3 the native
// renderer was not chosen. The text is filled for the last two and for ROMs that report at $6000;
// a verdict read from the screen leaves it alone.
int run_mmc3_rom(const Mmc3Case &c, bool native, std::string *text)
{
    const uint8_t saved = ppu_native_enabled;
    ppu_native_enabled = native ? 1 : 0;
    std::string error;
    rez_test::BootOptions options;
    options.align = c.align;
    const bool ok = rez_test::boot_file(rez_test::testrom_path(c.path), options, &error);
    ppu_native_enabled = saved;
    if (!ok) {
        *text = error;
        return -2;
    }
    // Without this check a board that stays on the reference unit would pass the span renderer's
    // half of the test without using it.
    if (native && !ppu_native_on) {
        *text = "native renderer not chosen";
        return -3;
    }
    if (c.protocol_6000) {
        rez_test::run_until_6000_done(900);
        const rez_test::Result6000 r = rez_test::read_6000();
        *text = r.text;
        // A ROM that has not finished within the limit counts as having no verdict, whatever its
        // status byte holds.
        return r.done() ? r.status : -1;
    }
    int last = -1, stable = 0;
    for (int f = 0; f < 900 && stable < 10; f++) {
        rez_test::run_frames(1);
        const int v = screen_verdict();
        // A verdict must hold before it is believed. Its first sighting only sets last and leaves
        // the count at 0, so ten more equal readings are needed, eleven frames in all. A different
        // verdict or none at all starts the count again.
        stable = (v >= 0 && v == last) ? stable + 1 : 0;
        last = v;
    }
    // The loop also ends after 900 frames, so the count decides whether last is a settled verdict.
    return stable >= 10 ? last : -1;
}

class Mmc3Roms : public ::testing::TestWithParam<Mmc3Case> {};

// Both halves use EXPECT, so the span renderer is still run when the reference unit fails, and the
// output shows whether one unit or both are at fault.
TEST_P(Mmc3Roms, PassWithBothPictureUnits)
{
    const Mmc3Case &c = GetParam();
    REZ_REQUIRE_TESTROM(c.path);
    std::string text;
    EXPECT_EQ(run_mmc3_rom(c, false, &text), 0) << "reference unit: " << text;
    EXPECT_EQ(run_mmc3_rom(c, true, &text), 0) << "span renderer: " << text;
    EXPECT_GT(pn_hr_a12_offers, 0u);
}

// The two scanline-timing ROMs are listed once for each alignment from 0 to 3, the others at 0
// only. The rev A ROM of mmc3_irq_tests appears only in the differential table, where no passing
// verdict is required.
const Mmc3Case k_mmc3[] = {
    {"mmc3_test_2/rom_singles/1-clocking.nes", true, 0},
    {"mmc3_test_2/rom_singles/2-details.nes", true, 0},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", true, 0},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", true, 0},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", true, 1},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", true, 2},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", true, 3},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", true, 0},
    {"mmc3_irq_tests/1.Clocking.nes", false, 0},
    {"mmc3_irq_tests/2.Details.nes", false, 0},
    {"mmc3_irq_tests/3.A12_clocking.nes", false, 0},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 0},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 1},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 2},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 3},
    {"mmc3_irq_tests/6.MMC3_rev_B.nes", false, 0},
};

// GoogleTest names may hold only letters, digits and underscores, so every other character is
// replaced. The alignment is added because it is all that separates the rows of one timing ROM:
// mmc3_irq_tests/2.Details.nes at alignment 0 becomes mmc3_irq_tests_2_Details_nes_align0.
std::string mmc3_name(const ::testing::TestParamInfo<Mmc3Case> &info)
{
    std::string name;
    for (const char *p = info.param.path; *p; p++)
        name += (std::isalnum((unsigned char)*p) ? *p : '_');
    return name + "_align" + std::to_string(info.param.align);
}

INSTANTIATE_TEST_SUITE_P(Roms, Mmc3Roms, ::testing::ValuesIn(k_mmc3), mmc3_name);

} // namespace
