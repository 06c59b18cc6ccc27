// The interpreter's common cycle (the clock and bus work done inline when nothing is due) against
// the general clock: with the cycle trace on, every cycle goes the general way, so a run with the
// trace off and one with it on must leave the same machine at every frame end - memory and
// hardware hashes, cycle count, picture - and take every NMI and IRQ at the same cycle. Each case
// runs on both picture units and with the sound unit clocked per cycle and deferred.
//
// The steady cycles below the clock's next-event value against the checked common cycle: with
// hw_clock_steady_allowed off every cycle checks each condition itself, and the two runs must
// leave the same machine too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hw_machine.h"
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

struct CycleCase {
    const char *path;
    bool fixture; // a fixture cartridge (else a public test ROM)
    unsigned frames;
};

struct FrameState {
    uint64_t mem, hw, cycles, picture;
    bool operator==(const FrameState &o) const
    {
        return mem == o.mem && hw == o.hw && cycles == o.cycles && picture == o.picture;
    }
};

struct RunRecord {
    std::vector<FrameState> frames;
    std::vector<InterruptEntry> entries;
};

uint64_t picture_hash()
{
    uint64_t h = pl_fnv1a64(hw_frame_index, sizeof hw_frame_index, PL_FNV1A64_BASIS);
    return pl_fnv1a64(hw_frame_lines, sizeof hw_frame_lines, h);
}

RunRecord run_case(const CycleCase &c, bool native_unit, RunMode mode, bool traced, std::string *error,
                   bool steady = true)
{
    RunRecord r;
    const std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    ppu_native_enabled = native_unit ? 1 : 0;
    hw_clock_steady_allowed = steady ? 1 : 0;
    const bool booted = rez_test::boot_file(path, rez_test::BootOptions(), error);
    ppu_native_enabled = 1;
    if (!booted) {
        hw_clock_steady_allowed = 1;
        return r;
    }
    rez_test::select_mode(mode);
    rez_trace_file = nullptr;
    rez_trace_enabled = traced ? 1 : 0;
    for (unsigned f = 0; f < c.frames; f++) {
        rez_test::run_frame(mode, &r.entries);
        r.frames.push_back({rez_mem_state_hash(), rez_hw_state_hash(), hw.cycles, picture_hash()});
    }
    rez_trace_enabled = 0;
    hw_clock_steady_allowed = 1;
    return r;
}

// Instructions, out of n stepped from the current state, after which the next cycle is a steady
// one (the next-event value lies ahead of the clock).
unsigned steady_points(unsigned n)
{
    unsigned steady = 0;
    for (unsigned i = 0; i < n && !cpu.jammed; i++) {
        cpu_interp_step();
        steady += hw_clock_next > hw.cycles ? 1 : 0;
    }
    return steady;
}

class CommonCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CommonCycle, SameMachineAsTheGeneralClock)
{
    const CycleCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    for (const bool native_unit : {true, false}) {
        for (const RunMode mode : {RunMode::clocked, RunMode::deferred}) {
            SCOPED_TRACE(std::string(native_unit ? "span renderer" : "reference unit") +
                         (mode == RunMode::clocked ? ", sound unit clocked" : ", sound unit deferred"));
            std::string error;
            const RunRecord general = run_case(c, native_unit, mode, true, &error);
            ASSERT_TRUE(error.empty()) << error;
            const RunRecord common = run_case(c, native_unit, mode, false, &error);
            ASSERT_TRUE(error.empty()) << error;
            ASSERT_EQ(general.frames.size(), c.frames);
            ASSERT_EQ(common.frames.size(), c.frames);
            for (size_t f = 0; f < c.frames; f++)
                ASSERT_TRUE(general.frames[f] == common.frames[f]) << "first difference at the end of frame " << f;
            EXPECT_EQ(general.entries, common.entries);
        }
    }
}

TEST_P(CommonCycle, SteadyCyclesLeaveTheSameMachineAsCheckedOnes)
{
    const CycleCase &c = GetParam();
    if (!c.fixture)
        REZ_REQUIRE_TESTROM(c.path);
    for (const bool native_unit : {true, false}) {
        SCOPED_TRACE(native_unit ? "span renderer" : "reference unit");
        std::string error;
        const RunRecord checked = run_case(c, native_unit, RunMode::deferred, false, &error, false);
        ASSERT_TRUE(error.empty()) << error;
        const RunRecord steady = run_case(c, native_unit, RunMode::deferred, false, &error);
        ASSERT_TRUE(error.empty()) << error;
        // The span renderer with the deferred sound unit does take steady cycles here (the
        // reference unit never does).
        if (native_unit && rez_apu_operation_available()) {
            EXPECT_GT(steady_points(20000), 0u);
        }
        ASSERT_EQ(checked.frames.size(), c.frames);
        ASSERT_EQ(steady.frames.size(), c.frames);
        for (size_t f = 0; f < c.frames; f++)
            ASSERT_TRUE(checked.frames[f] == steady.frames[f]) << "first difference at the end of frame " << f;
        EXPECT_EQ(checked.entries, steady.entries);
    }
}

const CycleCase k_cases[] = {
    {"cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", false, 20},
    {"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", false, 20},
    {"dmc_dma_during_read4/dma_2007_read.nes", false, 15},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 20},
    {"board_vrc4", true, 10},
    {"mmc5_scanline", true, 10},
    {"apu_test/rom_singles/4-jitter.nes", false, 20},
    {"apu_test/rom_singles/7-dmc_basics.nes", false, 20},
    {"cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", false, 20},
    {"ppu_vbl_nmi/rom_singles/05-nmi_timing.nes", false, 20},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", false, 20},
    {"apu_oam", true, 10},
    {"apu_busy", true, 10},
    {"irq_held", true, 10},
    {"demo", true, 10},
};

INSTANTIATE_TEST_SUITE_P(Roms, CommonCycle, ::testing::ValuesIn(k_cases), rez_test::path_case_name<CycleCase>);

} // namespace
