// Frames nobody looks at (a headless run, the frames a rollback simulates again) are not drawn:
// the span renderer leaves out the background fetches that only feed the picture and keeps
// those under sprite 0 for its hit. Everything but the picture goes on exactly as when every
// frame is drawn: CPU registers, cycles, RAM and the scroll address, frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

struct Frame {
    uint64_t cycles;
    uint16_t pc, v, t;
    uint8_t a, x, y, s, s0hit, overflow;
    std::vector<uint8_t> ram;
    std::vector<uint16_t> v_inside; // v caught up every 61st instruction (interpreted frames)
    bool operator==(const Frame &o) const
    {
        return cycles == o.cycles && pc == o.pc && v == o.v && t == o.t && a == o.a && x == o.x && y == o.y &&
               s == o.s && s0hit == o.s0hit && overflow == o.overflow && ram == o.ram && v_inside == o.v_inside;
    }
};

std::vector<Frame> run(const char *fixture, bool drawn, unsigned frames, RunMode mode)
{
    std::vector<Frame> out;
    std::string error;
    EXPECT_TRUE(rez_test::boot_fixture_on_unit(fixture, true, &error)) << error;
    EXPECT_EQ(ppu_native_on, 1);
    rez_picture_unobserved(1, drawn ? 0 : 1);
    const uint64_t undrawn = pn_hr_frames_undrawn;
    for (unsigned f = 0; f < frames; f++) {
        Frame fr;
        if (mode == RunMode::native) {
            rez_test::run_frame(mode);
        } else {
            // The frame's instructions one by one, with the renderer caught up now and then:
            // segments that start and end inside lines and tiles.
            hw_frame_done = 0;
            for (unsigned i = 1; !hw_frame_done && i < 40000; i++) {
                cpu_interp_step();
                if (i % 61 == 0) {
                    ppu_native_observe();
                    fr.v_inside.push_back(ppu.v);
                }
            }
        }
        ppu_native_observe();
        fr.cycles = rez_cycle_count();
        fr.pc = cpu.pc;
        fr.v = ppu.v;
        fr.t = ppu.t;
        fr.a = cpu.a;
        fr.x = cpu.x;
        fr.y = cpu.y;
        fr.s = cpu.s;
        fr.s0hit = ppu.s0hit;
        fr.overflow = ppu.overflow;
        fr.ram.assign(hw.ram, hw.ram + 2048);
        out.push_back(fr);
    }
    rez_picture_unobserved(1, 0);
    if (drawn)
        EXPECT_EQ(pn_hr_frames_undrawn, undrawn);
    else
        EXPECT_GE(pn_hr_frames_undrawn, undrawn + frames - 1) << "the frames were drawn";
    return out;
}

struct Case {
    const char *fixture;
    unsigned frames;
};

class PpuUndrawn : public ::testing::TestWithParam<Case> {};

TEST_P(PpuUndrawn, UndrawnFramesRunAsDrawnOnes)
{
    const Case &c = GetParam();
    for (RunMode mode : {RunMode::deferred, RunMode::native}) {
        const std::vector<Frame> drawn = run(c.fixture, true, c.frames, mode);
        const std::vector<Frame> undrawn = run(c.fixture, false, c.frames, mode);
        ASSERT_EQ(drawn.size(), undrawn.size());
        for (size_t f = 0; f < drawn.size(); f++)
            ASSERT_TRUE(drawn[f] == undrawn[f]) << c.fixture << ": frame " << f + 1 << " differs (mode "
                                                << (mode == RunMode::native ? "native" : "deferred") << ")";
    }
}

const Case cases[] = {
    {"ppu_sprite0", 20},     {"ppu_sprite16", 20}, {"ppu_scroll", 20}, {"ppu_native_2006", 20}, {"ppu_fast_edges", 20},
    {"ppu_native_dots", 20}, {"demo", 30},         {"board_mmc1", 20}, {"board_mmc2", 20},      {"irq_held", 40},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, PpuUndrawn, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.fixture); });

} // namespace
