// The interpreter's common cycle (the clock and bus work done inline when nothing is due) against
// the general clock: with the cycle trace on, every cycle goes the general way, so a run with the
// trace off and one with it on must leave the same machine at every frame end - memory and
// hardware hashes, cycle count, picture - and take every NMI and IRQ at the same cycle. Each case
// runs on both picture units and with the sound unit clocked per cycle and deferred.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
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

RunRecord run_case(const CycleCase &c, bool native_unit, RunMode mode, bool traced, std::string *error)
{
    RunRecord r;
    const std::string path = c.fixture ? rez_test::fixture_path(c.path) : rez_test::testrom_path(c.path);
    ppu_native_enabled = native_unit ? 1 : 0;
    const bool booted = rez_test::boot_file(path, rez_test::BootOptions(), error);
    ppu_native_enabled = 1;
    if (!booted)
        return r;
    rez_test::select_mode(mode);
    rez_trace_file = nullptr;
    rez_trace_enabled = traced ? 1 : 0;
    for (unsigned f = 0; f < c.frames; f++) {
        rez_test::run_frame(mode, &r.entries);
        r.frames.push_back({rez_mem_state_hash(), rez_hw_state_hash(), hw.cycles, picture_hash()});
    }
    rez_trace_enabled = 0;
    return r;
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

const CycleCase k_cases[] = {
    {"cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", false, 20},
    {"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", false, 20},
    {"dmc_dma_during_read4/dma_2007_read.nes", false, 15},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", false, 20},
    {"board_vrc4", true, 10},
    {"mmc5_scanline", true, 10},
};

INSTANTIATE_TEST_SUITE_P(Roms, CommonCycle, ::testing::ValuesIn(k_cases), rez_test::path_case_name<CycleCase>);

} // namespace
