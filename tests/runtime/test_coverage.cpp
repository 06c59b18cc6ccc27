// An interpreted run of the coverage fixture (every official and stable undocumented opcode,
// page crossings, branches, JMP ($xxFF), BRK/RTI, NMI, the frame IRQ, picture and joypad
// registers, code run from CPU RAM and from cartridge RAM): the miss tables add up to the
// interpreted instruction counters and the cycle counters to the cycles that passed.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"

namespace {

uint16_t word_at(uint16_t addr) { return (uint16_t)(rez_test::peek(addr) | rez_test::peek((uint16_t)(addr + 1)) << 8); }

class CoverageRun : public ::testing::Test {
protected:
    void TearDown() override
    {
        rez_run_miss = nullptr;
        rez_run_ram_miss = nullptr;
        rez_run_ram_opcodes = nullptr;
        rez_run_native = 1;
    }
};

TEST_F(CoverageRun, MissTablesAddUpToTheInterpretedCounters)
{
    const std::string path = rez_test::fixture_path("rt_opcodes");
    if (!rez_test::file_readable(path))
        GTEST_SKIP() << "fixture not built (ca65/ld65 missing): " << path;
    rez_test::BootOptions options;
    options.prg_ram = true; // the routine is also copied to $6000 and run there
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(path, options, &error)) << error;
    rez_run_native = 0;
    std::vector<uint32_t> miss(rez_run_miss_slots());
    std::vector<uint32_t> ram_miss(65536);
    std::vector<uint8_t> ram_opcodes(65536 * 32);
    ASSERT_EQ(miss.size(), 8u * 32768u); // 32 KB of PRG: eight 4 KB banks
    rez_run_miss = miss.data();
    rez_run_ram_miss = ram_miss.data();
    rez_run_ram_opcodes = ram_opcodes.data();

    const uint64_t rom_i = rez_run_interp_rom_instructions;
    const uint64_t ram_i = rez_run_interp_ram_instructions;
    const uint64_t native = rez_run_native_cycles;
    rez_test::run_frames(1); // the power-on sequence runs outside the step loop
    const uint64_t cycles0 = rez_cycle_count();
    const uint64_t c0 = rez_run_interp_rom_cycles + rez_run_interp_ram_cycles + rez_run_interp_prg_ram_cycles +
                        rez_run_interp_other_cycles;
    const uint64_t prg_ram_c0 = rez_run_interp_prg_ram_cycles;
    const uint64_t ram_c0 = rez_run_interp_ram_cycles;
    ASSERT_EQ(rez_test::run_frames(600), 600u);

    // Every miss counted is an interpreted instruction of its kind, and the other way round.
    uint64_t rom_sum = std::accumulate(miss.begin(), miss.end(), uint64_t{0});
    uint64_t ram_sum = std::accumulate(ram_miss.begin(), ram_miss.end(), uint64_t{0});
    EXPECT_EQ(rom_sum, rez_run_interp_rom_instructions - rom_i);
    EXPECT_EQ(ram_sum, rez_run_interp_ram_instructions - ram_i);
    EXPECT_GT(rom_sum, 100000u);
    EXPECT_EQ(rez_run_native_cycles, native);
    // Every cycle that passed was an interpreted cycle of one of the four regions.
    const uint64_t c1 = rez_run_interp_rom_cycles + rez_run_interp_ram_cycles + rez_run_interp_prg_ram_cycles +
                        rez_run_interp_other_cycles;
    EXPECT_EQ(c1 - c0, rez_cycle_count() - cycles0);
    EXPECT_GT(rez_run_interp_ram_cycles, ram_c0);
    EXPECT_GT(rez_run_interp_prg_ram_cycles, prg_ram_c0);

    // The routine ran from both RAMs; its first instruction is INC zp ($E6).
    EXPECT_GT(ram_miss[0x0300], 0u);
    EXPECT_GT(ram_miss[0x6000], 0u);
    EXPECT_EQ(ram_opcodes[0x0300 * 32 + (0xE6 >> 3)], 1u << (0xE6 & 7));
    EXPECT_EQ(ram_opcodes[0x6000 * 32 + (0xE6 >> 3)], 1u << (0xE6 & 7));
    // The interrupt handlers ran (fixed at $9F00 and $9F10; NROM maps bank n at $8000 + n * 4 KB).
    EXPECT_GT(miss[rez_run_miss_index(0x9F00)], 0u);
    EXPECT_GT(miss[rez_run_miss_index(0x9F10)], 0u);

    // The fixture's own counters: NMIs, frame IRQs, BRKs, RAM routine runs, main loops.
    EXPECT_GT(word_at(0x20), 500);
    EXPECT_GT(word_at(0x22), 100);
    EXPECT_GT(word_at(0x24), 100);
    // About one BRK per completed loop (reached through JMP ($02FF)): an NMI that arrives
    // during a BRK takes its vector, so a few BRKs never reach the IRQ handler.
    // NOLINTNEXTLINE(bugprone-integer-division): a whole-count tolerance of about 1 %
    EXPECT_NEAR(word_at(0x24), word_at(0x28), word_at(0x28) / 100 + 2);
    EXPECT_GE(word_at(0x26), 2 * word_at(0x28));
    EXPECT_FALSE(cpu.jammed);
}

TEST_F(CoverageRun, RegisterAreaCodeCountsToNeitherInstructionCounter)
{
    const std::string path = rez_test::fixture_path("rt_opcodes");
    if (!rez_test::file_readable(path))
        GTEST_SKIP() << "fixture not built: " << path;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(path, {}, &error)) << error;
    rez_test::run_frames(1);
    // An open-bus PC in $4020-$5FFF: the ROM path, no RAM-path counting, cycles to "other".
    std::vector<uint32_t> ram_miss(65536);
    rez_run_ram_miss = ram_miss.data();
    cpu.pc = 0x5000;
    cpu.flag_i = 1;
    const uint64_t rom_i = rez_run_interp_rom_instructions;
    const uint64_t ram_i = rez_run_interp_ram_instructions;
    const uint64_t other = rez_run_interp_other_cycles;
    rez_run_step();
    EXPECT_EQ(rez_run_interp_rom_instructions, rom_i);
    EXPECT_EQ(rez_run_interp_ram_instructions, ram_i);
    EXPECT_GT(rez_run_interp_other_cycles, other);
    EXPECT_EQ(std::accumulate(ram_miss.begin(), ram_miss.end(), uint64_t{0}), 0u);
}

} // namespace
