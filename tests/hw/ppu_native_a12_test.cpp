// Span renderer and the boards that watch the picture unit's bus: the A12 edge list of a line
// kind, the sprite table mask of 8x16 sprites, the deadline, and the CPU timing (every IRQ and
// NMI cycle) of register scripts that change the pattern tables or switch rendering inside
// lines, compared with the reference unit on every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/ppu/hw_ppu.h"
#include "hw/ppu/hw_ppu_span.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

constexpr auto boot = rez_test::boot_fixture_on_unit;

// Background at $1000 and 8x8 sprites at $0000: high from dot 0 (the pattern address of the
// line before), low at the sprite fetches, high again for the two prefetched tiles; the 4-dot
// low periods between background tiles are not in the list.
TEST(PpuNativeA12, BackgroundHighSpritesLowLineKind)
{
    const pn_edge_list *list = pn_line_edges(0, 1, 0x00);
    ASSERT_EQ(list->count, 4u);
    const unsigned dots[4] = {0, 257, 325, 337}, levels[4] = {1, 0, 1, 0};
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(list->edges[i].dot, dots[i]) << i;
        EXPECT_EQ(list->edges[i].level, levels[i]) << i;
    }
    // The dot-1 form starts at dot 1, where the first nametable fetch holds A12 low.
    const pn_edge_list *form1 = pn_line_edges(1, 1, 0x00);
    ASSERT_GE(form1->count, 2u);
    EXPECT_EQ(form1->edges[0].dot, 1u);
    EXPECT_EQ(form1->edges[0].level, 0u);
    EXPECT_EQ(form1->edges[1].dot, 5u);
    EXPECT_EQ(form1->edges[1].level, 1u);
    // Background and sprites at $0000: A12 stays low the whole line.
    const pn_edge_list *low = pn_line_edges(0, 0, 0x00);
    ASSERT_EQ(low->count, 1u);
    EXPECT_EQ(low->edges[0].level, 0u);
}

struct MaskCase {
    uint8_t sprite16, sprite_table;
    uint8_t tile0, tile1; // tiles of the two sprites on line 60
    unsigned line;
    unsigned mask;
};

// 8x16 sprites take A12 from bit 0 of each tile; slots beyond the line's sprite count fetch
// tile $FF and so raise A12. 8x8 sprites all use the sprite table.
TEST(PpuNativeA12, SpriteTableMaskOfALine)
{
    std::string error;
    ASSERT_TRUE(boot("ppu_native_2000", true, &error)) << error;
    ASSERT_EQ(ppu_native_on, 1);
    const MaskCase cases[] = {
        {1, 0, 0x02, 0x04, 60, 0xFC},  // two even tiles, six empty slots
        {1, 0, 0x03, 0x04, 60, 0xFD},  // the first tile odd
        {1, 0, 0x02, 0x04, 100, 0xFF}, // no sprite on the line: all eight empty
        {1, 1, 0x02, 0x04, 60, 0xFC},  // the sprite table bit plays no part
        {0, 1, 0x02, 0x04, 60, 0xFF},  {0, 0, 0x03, 0x05, 60, 0x00},
    };
    for (const MaskCase &c : cases) {
        for (unsigned i = 0; i < 256; i++)
            ppu.oam[i] = 0xF0;
        ppu.oam[0] = 50;
        ppu.oam[1] = c.tile0;
        ppu.oam[4] = 52;
        ppu.oam[5] = c.tile1;
        ppu.sprite16 = c.sprite16;
        ppu.sprite_table = c.sprite_table;
        pn.valid = 0;
        EXPECT_EQ(pn_sprite_mask(c.line), c.mask)
            << "sprite16 " << (int)c.sprite16 << " table " << (int)c.sprite_table << " line " << c.line;
    }
}

// The deadline, worked out at any point of a run, never lies before the dot counter; it is all
// ones while the reference unit draws; a write to the MMC3's IRQ registers makes it be worked
// out again, a bank write does not.
TEST(PpuNativeA12, DeadlineFollowsTheDotCounterAndIrqWrites)
{
    std::string error;
    ASSERT_TRUE(boot("ppu_native_2000", true, &error)) << error;
    ASSERT_EQ(ppu_native_on, 1);
    for (unsigned f = 0; f < 12; f++) {
        rez_test::run_frame(RunMode::deferred);
        for (unsigned k = 0; k < 40; k++) {
            rez_test::run_instructions(97);
            ppu_native_observe();
            pn_refresh_deadline();
            ASSERT_NE(ppu_native_deadline, 0u);
            ASSERT_NE(ppu_native_deadline, PN_NONE) << "vertical blank is always ahead";
            ASSERT_GE(ppu_native_deadline, pn_time_of_dot(ppu.nat.dot_counter)) << "frame " << f << " step " << k;
        }
    }
    ASSERT_EQ(hw_cart.mapper, 4u);
    ASSERT_NE(hw_cart.irq_enable, 0u) << "the fixture keeps the MMC3 IRQ enabled";
    pn_refresh_deadline();
    ASSERT_EQ(pn.pred_valid, 1u);
    ppu_native_cart_write(0x8001, 1);
    EXPECT_EQ(pn.pred_valid, 1u) << "a bank write keeps the prediction";
    ppu_native_cart_write(0xC000, 1);
    EXPECT_EQ(pn.pred_valid, 0u);
    EXPECT_EQ(ppu_native_deadline, 0u);
    pn_refresh_deadline();
    EXPECT_EQ(pn.pred_valid, 1u);
    ppu_native_cart_write(0xE001, 1);
    EXPECT_EQ(ppu_native_deadline, 0u);

    ASSERT_TRUE(boot("ppu_native_2000", false, &error)) << error;
    ASSERT_EQ(ppu_native_on, 0);
    rez_test::run_frame(RunMode::deferred);
    EXPECT_EQ(ppu_native_deadline, PN_NONE);
}

// Steps the machine to dot `dot` or a little beyond on line `line` (the renderer caught up).
bool step_to(unsigned line, unsigned dot)
{
    for (unsigned i = 0; i < 200000; i++) {
        rez_test::run_instructions(1);
        ppu_native_observe();
        if (ppu.scanline == line && ppu.dot >= dot && ppu.dot < dot + 30)
            return true;
    }
    return false;
}

struct SizeCase {
    unsigned line, dot;
    bool counted;
};

// A sprite-size change inside a visible line's evaluation is counted where the two heights put
// different sprites on the line, and only there.
TEST(PpuNativeA12, SpriteSizeChangeDuringEvaluation)
{
    std::string error;
    ASSERT_TRUE(boot("ppu_native_2000", true, &error)) << error;
    for (unsigned f = 0; f < 6; f++)
        rez_test::run_frame(RunMode::deferred);
    const SizeCase cases[] = {
        {30, 120, true},   // sprite 0 (Y 20) reaches line 30 only as 8x16
        {160, 150, true},  // the sprite at Y 150 likewise
        {50, 120, false},  // no sprite near either height
        {160, 290, false}, // after the evaluation
        {160, 30, false},  // before it: the renderer evaluates with the new height
    };
    for (const SizeCase &c : cases) {
        rez_test::run_frame(RunMode::deferred);
        ASSERT_TRUE(step_to(c.line, c.dot)) << c.line;
        const uint8_t ctrl = (uint8_t)(ppu.nmi_enable << 7 | ppu.sprite16 << 5 | ppu.bg_table << 4 |
                                       ppu.sprite_table << 3 | ppu.inc32 << 2 | ((ppu.t >> 10) & 3));
        const uint64_t before = pn_hr_oam_read_approx;
        ppu_native_write(0x2000, (uint8_t)(ctrl ^ 0x20), nullptr);
        const uint64_t counted = pn_hr_oam_read_approx - before;
        ppu_native_write(0x2000, ctrl, nullptr);
        EXPECT_EQ(counted, c.counted ? 1u : 0u) << "line " << c.line << " dot " << c.dot;
    }
}

struct TimingRun {
    std::vector<uint64_t> trace, cycles;
    uint64_t pipe = 0, oam = 0, handovers = 0;
};

TimingRun timing_run(const char *fixture, bool native, unsigned frames, std::string *error)
{
    TimingRun r;
    rez_trace_enabled = 1;
    rez_trace_file = nullptr;
    if (!boot(fixture, native, error)) {
        rez_trace_enabled = 0;
        return r;
    }
    const uint64_t pipe0 = pn_hr_pipe_approx, oam0 = pn_hr_oam_read_approx, handovers0 = pn_hr_handovers;
    for (unsigned f = 0; f < frames; f++) {
        rez_test::run_frame(RunMode::deferred);
        r.trace.push_back(rez_trace_hash);
        r.cycles.push_back(hw.cycles);
    }
    r.pipe = pn_hr_pipe_approx - pipe0;
    r.oam = pn_hr_oam_read_approx - oam0;
    r.handovers = pn_hr_handovers - handovers0;
    rez_trace_enabled = 0;
    return r;
}

struct TimingCase {
    const char *fixture;
    unsigned frames;
    bool hands_over; // the picture unit's state is the reference unit's somewhere, the timing not
};

class PpuNativeA12Timing : public ::testing::TestWithParam<TimingCase> {};

// These scripts read nothing the approximated parts could change (no $2002, no $2004), so the
// cycle trace, with every IRQ and NMI cycle, must match on every frame even after the picture
// or OAM was approximated.
TEST_P(PpuNativeA12Timing, IrqCyclesMatchTheReferenceOnEveryFrame)
{
    const TimingCase &c = GetParam();
    std::string error;
    const TimingRun ref = timing_run(c.fixture, false, c.frames, &error);
    ASSERT_TRUE(error.empty()) << error;
    const TimingRun nat = timing_run(c.fixture, true, c.frames, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ref.trace.size(), nat.trace.size());
    for (size_t f = 0; f < ref.trace.size(); f++) {
        ASSERT_EQ(ref.cycles[f], nat.cycles[f]) << "frame " << f;
        ASSERT_EQ(ref.trace[f], nat.trace[f]) << "cycle trace differs at the end of frame " << f;
    }
    // Rendering switched off on rendering lines hands those frames to the reference unit: no
    // approximation is left to count.
    if (c.hands_over)
        EXPECT_GT(nat.handovers, 0u) << "rendering switched off on rendering lines hands the frame over";
    else
        EXPECT_EQ(nat.handovers, 0u);
    EXPECT_EQ(nat.oam, 0u);
    EXPECT_EQ(nat.pipe, 0u);
}

const TimingCase k_timing[] = {
    {"ppu_native_2000", 240, false},
    {"ppu_native_2001", 240, true},
};

std::string timing_name(const ::testing::TestParamInfo<TimingCase> &info) { return std::string(info.param.fixture); }

INSTANTIATE_TEST_SUITE_P(Scripts, PpuNativeA12Timing, ::testing::ValuesIn(k_timing), timing_name);

} // namespace
