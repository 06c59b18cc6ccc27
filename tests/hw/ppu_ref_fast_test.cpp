// The reference picture unit's fast paths inside native intervals (vertical-blank bulk advance,
// raster span, sprite span) against dot-by-dot stepping: every fixture and picture test ROM runs
// twice with interpreted code inside opened native intervals, once with the fast paths off and
// once on; the memory and hardware hashes, the cycle count, the picture, the background-opaque
// bytes and the per-line records must agree at every frame end, and every NMI and IRQ must be
// taken at the same cycle.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_digest.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::InterruptEntry;
using rez_test::RunMode;

uint64_t fnv(const void *data, size_t size, uint64_t h = PL_FNV1A64_BASIS) { return pl_fnv1a64(data, size, h); }

struct FrameState {
    uint64_t mem;
    uint64_t hw;
    uint64_t cycles;
    uint64_t picture; // frame index, background-opaque bytes and line records
    bool operator==(const FrameState &o) const
    {
        return mem == o.mem && hw == o.hw && cycles == o.cycles && picture == o.picture;
    }
};

// What the fast paths did during a run.
struct FastCounts {
    uint64_t idle, raster, sprite, tiles;
    static FastCounts now()
    {
        return {hr_idle_bulk_dots, hr_raster_span_dots, hr_sprite_span_dots, ppu_native_raster_tiles};
    }
    FastCounts since(const FastCounts &b) const
    {
        return {idle - b.idle, raster - b.raster, sprite - b.sprite, tiles - b.tiles};
    }
};

struct RunRecord {
    std::vector<FrameState> frames;
    std::vector<InterruptEntry> interrupts;
    FastCounts fast{};
    uint64_t native_cycles = 0;
};

struct FastCase {
    const char *path; // fixture name, or a path under the test-ROM folder
    bool fixture;
    unsigned frames;
    bool prg_ram; // give the image PRG RAM for the $6000 protocol
};

void PrintTo(const FastCase &c, std::ostream *os) { *os << c.path; }

uint64_t picture_hash()
{
    uint64_t h = fnv(hw_frame_index, sizeof hw_frame_index);
    h = fnv(hw_frame_bg, sizeof hw_frame_bg, h);
    return fnv(hw_frame_lines, sizeof hw_frame_lines, h);
}

RunRecord run_case(const FastCase &c, bool fast, std::string *error)
{
    RunRecord r;
    rez_test::BootOptions options;
    options.prg_ram = c.prg_ram;
    const std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    ppu_native_enabled = 0; // the fast paths belong to the reference unit
    reference_ppu_fast_paths = fast ? 1 : 0;
    if (!rez_test::boot_file(path, options, error) || !rez_audio_enable(48000)) {
        reference_ppu_fast_paths = 1;
        ppu_native_enabled = 1;
        return r;
    }
    rez_test::select_mode(RunMode::native);
    const FastCounts before = FastCounts::now();
    const uint64_t native_before = hw_native_interval_cycles;
    int16_t samples[4096];
    for (unsigned f = 0; f < c.frames; f++) {
        rez_test::run_frame(RunMode::native, &r.interrupts);
        while (rez_audio_read(samples, 4096) == 4096) {
        }
        r.frames.push_back({rez_mem_state_hash(), rez_hw_state_hash(), hw.cycles, picture_hash()});
    }
    r.fast = FastCounts::now().since(before);
    r.native_cycles = hw_native_interval_cycles - native_before;
    reference_ppu_fast_paths = 1;
    ppu_native_enabled = 1;
    return r;
}

void expect_same(const RunRecord &want, const RunRecord &got)
{
    ASSERT_EQ(want.frames.size(), got.frames.size());
    for (size_t f = 0; f < want.frames.size(); f++) {
        const FrameState &a = want.frames[f], &b = got.frames[f];
        ASSERT_TRUE(a == b) << "first difference at the end of frame " << f << " (cycles " << a.cycles << " vs "
                            << b.cycles << ", memory hash " << (a.mem == b.mem ? "same" : "differs")
                            << ", hardware hash " << (a.hw == b.hw ? "same" : "differs") << ", picture "
                            << (a.picture == b.picture ? "same" : "differs") << ")";
    }
    ASSERT_EQ(want.interrupts.size(), got.interrupts.size()) << "interrupt count";
    for (size_t i = 0; i < want.interrupts.size(); i++)
        ASSERT_TRUE(want.interrupts[i] == got.interrupts[i])
            << "interrupt " << i << " " << want.interrupts[i].kind << "@" << want.interrupts[i].cycle << " vs "
            << got.interrupts[i].kind << "@" << got.interrupts[i].cycle;
}

class PpuRefFast : public ::testing::TestWithParam<FastCase> {};

TEST_P(PpuRefFast, FastPathsMatchDotByDotStepping)
{
    const FastCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    std::string error;
    RunRecord slow = run_case(c, false, &error);
    ASSERT_TRUE(error.empty()) << error;
    RunRecord fast = run_case(c, true, &error);
    ASSERT_TRUE(error.empty()) << error;
    // Dot-by-dot stepping must not touch the fast-path counters.
    EXPECT_EQ(slow.fast.idle + slow.fast.raster + slow.fast.sprite, 0u);
    EXPECT_EQ(slow.native_cycles, fast.native_cycles);
    expect_same(slow, fast);
    RecordProperty("idle_bulk_dots", std::to_string(fast.fast.idle));
    RecordProperty("raster_span_dots", std::to_string(fast.fast.raster));
    RecordProperty("sprite_span_dots", std::to_string(fast.fast.sprite));
}

const FastCase k_cases[] = {
    {"ppu_fast_edges", true, 90, false},
    {"ppu_oam_copy", true, 128, false},
    {"demo", true, 30, false},
    {"ppu_emphasis", true, 20, false},
    {"ppu_masks", true, 20, false},
    {"ppu_scroll", true, 20, false},
    {"ppu_sprite0", true, 30, false},
    {"ppu_sprite16", true, 20, false},
    {"board_mmc1", true, 30, false},
    {"board_gxrom", true, 30, false},
    {"board_axrom", true, 30, false},
    {"board_vrc4", true, 30, false},
    {"board_namco", true, 30, false},
    {"board_fme7", true, 30, false},
    {"board_mmc2", true, 30, false},
    {"board_ss88006", true, 30, false},
    {"mmc5_scanline", true, 30, false},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/power_up_palette.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/sprite_ram.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", false, 30, false},
    {"blargg_ppu_tests_2005.09.15b/vram_access.nes", false, 30, false},
    {"ppu_open_bus/ppu_open_bus.nes", false, 60, true},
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
    {"sprite_hit_tests_2005.10.05/01.basics.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/06.right_edge.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", false, 60, false},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", false, 60, false},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", false, 60, false},
    {"sprite_overflow_tests/1.Basics.nes", false, 40, false},
    {"sprite_overflow_tests/2.Details.nes", false, 40, false},
    {"sprite_overflow_tests/3.Timing.nes", false, 60, false},
    {"sprite_overflow_tests/4.Obscure.nes", false, 40, false},
    {"sprite_overflow_tests/5.Emulator.nes", false, 40, false},
    {"oam_read/oam_read.nes", false, 40, true},
    {"oam_stress/oam_stress.nes", false, 60, true},
    {"mmc3_test_2/rom_singles/1-clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/2-details.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 60, false},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", false, 40, false},
    {"mmc3_test_2/rom_singles/6-MMC3_alt.nes", false, 40, false},
    {"mmc3_irq_tests/1.Clocking.nes", false, 40, false},
    {"mmc3_irq_tests/2.Details.nes", false, 40, false},
    {"mmc3_irq_tests/3.A12_clocking.nes", false, 40, false},
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 60, false},
    {"mmc3_irq_tests/5.MMC3_rev_A.nes", false, 40, false},
    {"mmc3_irq_tests/6.MMC3_rev_B.nes", false, 40, false},
    {"nestest/nestest.nes", false, 30, false},
    {"cpu_timing_test6/cpu_timing_test.nes", false, 60, false},
};

INSTANTIATE_TEST_SUITE_P(Roms, PpuRefFast, ::testing::ValuesIn(k_cases), rez_test::path_case_name<FastCase>);

// Fully clocked runs with the cycle trace on (no native intervals, so only the render kind and
// the CPU-tail path differ): the trace hash, the state hashes and the picture agree at every
// frame end with the fast paths on and off.
struct TracedFrame {
    uint64_t trace, mem, hw, picture;
    bool operator==(const TracedFrame &o) const
    {
        return trace == o.trace && mem == o.mem && hw == o.hw && picture == o.picture;
    }
};

std::vector<TracedFrame> traced_run(const FastCase &c, bool fast, std::string *error)
{
    std::vector<TracedFrame> frames;
    rez_test::BootOptions options;
    options.prg_ram = c.prg_ram;
    const std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    ppu_native_enabled = 0; // the fast paths belong to the reference unit
    reference_ppu_fast_paths = fast ? 1 : 0;
    if (rez_test::boot_file(path, options, error)) {
        rez_test::select_mode(RunMode::clocked);
        rez_trace_file = nullptr;
        rez_trace_enabled = 1;
        for (unsigned f = 0; f < c.frames; f++) {
            rez_test::run_frame(RunMode::clocked);
            frames.push_back({rez_trace_hash, rez_mem_state_hash(), rez_hw_state_hash(), picture_hash()});
        }
        rez_trace_enabled = 0;
    }
    reference_ppu_fast_paths = 1;
    ppu_native_enabled = 1;
    return frames;
}

class PpuRefFastTraced : public ::testing::TestWithParam<FastCase> {};

TEST_P(PpuRefFastTraced, TraceHashMatchesDotByDotStepping)
{
    const FastCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    std::string error;
    const uint64_t render_before = hr_dot_kind[3], tail_before = hr_tail_calls;
    const std::vector<TracedFrame> slow = traced_run(c, false, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(hr_dot_kind[3], render_before);
    EXPECT_EQ(hr_tail_calls, tail_before);
    const std::vector<TracedFrame> fast = traced_run(c, true, &error);
    ASSERT_TRUE(error.empty()) << error;
    if (c.fixture) { // the fixtures render: the render kind and the CPU-tail path must have run
        EXPECT_GT(hr_dot_kind[3], render_before);
        EXPECT_GT(hr_tail_calls, tail_before);
    }
    ASSERT_EQ(slow.size(), fast.size());
    for (size_t f = 0; f < slow.size(); f++)
        ASSERT_TRUE(slow[f] == fast[f]) << "first difference at the end of frame " << f << " (trace hash "
                                        << (slow[f].trace == fast[f].trace ? "same" : "differs") << ")";
}

const FastCase k_traced_cases[] = {
    {"ppu_fast_edges", true, 40, false},
    {"ppu_oam_copy", true, 64, false},
    {"ppu_sprite0", true, 20, false},
    {"ppu_sprite16", true, 20, false},
    {"board_mmc2", true, 20, false},
    {"board_vrc4", true, 20, false},
    {"mmc5_scanline", true, 20, false},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", false, 40, false},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", false, 40, false},
    {"sprite_overflow_tests/3.Timing.nes", false, 40, false},
    {"ppu_vbl_nmi/rom_singles/05-nmi_timing.nes", false, 40, true},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 40, false},
    {"oam_stress/oam_stress.nes", false, 40, true},
};

INSTANTIATE_TEST_SUITE_P(Roms, PpuRefFastTraced, ::testing::ValuesIn(k_traced_cases),
                         rez_test::path_case_name<FastCase>);

// The comparisons above only mean something when the fast paths actually ran: the register
// fixture (NROM) must use the vertical-blank bulk advance and the raster span, and a board that
// reads its pattern memory through its own logic (VRC4) the sprite span.
TEST(PpuRefFastCoverage, EachFastPathRuns)
{
    std::string error;
    RunRecord edges = run_case({"ppu_fast_edges", true, 20, false}, true, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_GT(edges.fast.idle, 20u * 1000u);
    EXPECT_GT(edges.fast.raster, 20u * 1000u);
    EXPECT_GT(edges.fast.tiles, 0u);
    EXPECT_EQ(edges.fast.sprite, 0u);
    RunRecord vrc = run_case({"board_vrc4", true, 20, false}, true, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_GT(vrc.fast.sprite, 0u);
    EXPECT_EQ(vrc.fast.raster, 0u);
}

// The switch-off fixture (NROM) runs both evaluation stretches of the raster span, and its
// switch-offs make OAM row copies: after some frames OAM equals neither of the two pages the
// fixture sends it from, and after others it equals one.
TEST(PpuRefFastCoverage, SwitchOffFixtureRunsBothStretchesAndCopiesRows)
{
    std::string error;
    const uint64_t clear_before = hr_eval_stretch_dots[0], wrapped_before = hr_eval_stretch_dots[1];
    ppu_native_enabled = 0;
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("ppu_oam_copy"), {}, &error)) << error;
    ppu_native_enabled = 1;
    rez_test::select_mode(RunMode::native);
    unsigned copied = 0, sent = 0;
    for (unsigned f = 0; f < 128; f++) {
        rez_test::run_frame(RunMode::native);
        bool same[2] = {true, true};
        for (unsigned i = 0; i < 256; i++)
            for (unsigned p = 0; p < 2; p++)
                same[p] = same[p] && ppu.oam[i] == rez_test::peek((uint16_t)(0x200 + 0x200 * p + i));
        (same[0] || same[1] ? sent : copied)++;
    }
    RecordProperty("frames_with_a_row_copy", std::to_string(copied));
    EXPECT_GT(copied, 8u);
    EXPECT_GT(sent, 8u);
    EXPECT_GT(hr_eval_stretch_dots[0], clear_before);
    EXPECT_GT(hr_eval_stretch_dots[1], wrapped_before);
}

// The profile report's interval line shows the counters.
TEST(PpuRefFastCoverage, ReportLineShowsTheFastPaths)
{
    std::string error;
    RunRecord r = run_case({"ppu_fast_edges", true, 20, false}, true, &error);
    ASSERT_TRUE(error.empty()) << error;
    static char buf[65536];
    ASSERT_GT(hr_report(buf, sizeof buf), 0u);
    const std::string text(buf);
    const size_t at = text.find("HR_ppu_interval_dots calls=");
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    for (const char *field : {" idle_bulk=", " raster_span=", " raster_tiles="}) {
        const size_t p = line.find(field);
        ASSERT_NE(p, std::string::npos) << field;
        EXPECT_NE(line[p + std::strlen(field)], '0') << line;
    }
}

// With the switch off nothing but the general path runs, and the run still counts its cycles.
TEST(PpuRefFastCoverage, SwitchOffStepsEveryDot)
{
    std::string error;
    const uint64_t short_before = hr_short_iv_dots;
    RunRecord r = run_case({"demo", true, 5, false}, false, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(r.fast.idle + r.fast.raster + r.fast.sprite + r.fast.tiles, 0u);
    EXPECT_GT(r.native_cycles, 0u);
    EXPECT_EQ(hr_short_iv_dots - short_before, 3 * r.native_cycles);
    EXPECT_EQ(reference_ppu_fast_paths, 1); // restored by the helper
}

} // namespace
