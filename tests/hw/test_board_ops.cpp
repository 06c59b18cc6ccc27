// The boards' operations records: every row of the board table names one, boards of one chip
// share it, the per-cycle clock is the record's, the cartridge holds its board's record (chosen
// at power-on, chosen again when the board number changes without one), and the IRQ line the
// machine clock samples is the board's output value.
#include "board_test.h"

#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper_internal.h"
#include "hw/ppu/hw_ppu.h"

#include <cstring>
#include <set>
#include <string>

namespace {

using namespace board_test;

class BoardOps : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_F(BoardOps, EveryRowNamesItsOperations)
{
    // Each row of the table names a record; a record shared by several rows is one chip's rules,
    // and every record names a chip of its own.
    std::set<const hw_board_ops *> records;
    for (uint32_t i = 0; i < hw_mapper_count; i++) {
        ASSERT_NE(MAPPERS[i].ops, nullptr) << MAPPERS[i].name;
        EXPECT_EQ(hw_board_ops_of(MAPPERS[i].number), MAPPERS[i].ops) << MAPPERS[i].name;
        records.insert(MAPPERS[i].ops);
    }
    std::set<std::string> chips;
    for (const hw_board_ops *r : records) {
        EXPECT_STRNE(r->chip, "") << "a record without a chip name";
        EXPECT_TRUE(chips.insert(r->chip).second) << r->chip;
    }
    // The disk system and numbers without a row have none.
    EXPECT_EQ(hw_board_ops_of(20), nullptr);
    EXPECT_EQ(hw_board_ops_of(6), nullptr);
    EXPECT_EQ(hw_board_ops_of(-1), nullptr);
}

TEST_F(BoardOps, BoardsThatShareARecordAndBoardsThatDoNot)
{
    struct pair {
        int a, b;
        bool same;
    };
    const pair pairs[] = {
        {1, 155, true},   {4, 118, true},   {4, 119, true},   {64, 158, true},  {88, 206, true}, {16, 159, true},
        {153, 157, true}, {16, 153, true},  {70, 152, true},  {23, 25, true},   {24, 26, true},  {82, 552, true},
        {79, 146, true},  {210, 76, true},  {4, 48, false},   {4, 64, false},   {4, 88, false},  {16, 70, false},
        {21, 23, false},  {22, 23, false},  {80, 207, false}, {80, 82, false},  {9, 10, false},  {72, 92, false},
        {11, 144, false}, {79, 113, false}, {89, 93, false},  {19, 210, false}, {67, 68, false}, {69, 67, false},
        {32, 65, false},  {0, 2, false},
    };
    for (const pair &p : pairs)
        EXPECT_EQ(hw_board_ops_of(p.a) == hw_board_ops_of(p.b), p.same) << "boards " << p.a << " and " << p.b;
    // Only MMC5 sees the whole bus, computes its IRQ output and watches PRG reads.
    for (uint32_t i = 0; i < hw_mapper_count; i++) {
        const hw_board_ops &f = *MAPPERS[i].ops;
        const bool mmc5 = MAPPERS[i].number == 5;
        EXPECT_EQ(f.whole_bus != 0, mmc5) << f.chip;
        EXPECT_EQ(f.irq != nullptr, mmc5) << f.chip;
        EXPECT_EQ(f.snoop != nullptr, mmc5) << f.chip;
    }
}

// The per-cycle flag after power-on: the boards with a CPU-cycle counter or sound timer, and the
// VRC4 numbers 23 and 25 unless their submapper says they carry a VRC2 chip (3).
TEST_F(BoardOps, ThePerCycleClockFollowsTheBoard)
{
    const std::set<int> clocked = {5,  16, 18, 19, 21, 23, 24,  25,  26,  40, 48,
                                   64, 65, 67, 69, 73, 85, 153, 157, 158, 159};
    for (uint32_t i = 0; i < hw_mapper_count; i++) {
        const int n = MAPPERS[i].number;
        for (unsigned sub : {0u, 3u}) {
            if (sub == 3 && n != 23 && n != 25)
                continue;
            Cart c;
            c.mapper = (unsigned)MAPPERS[i].number;
            c.submapper = sub;
            // The first image shape the loader takes for this board (KB of PRG, CHR-ROM; the
            // NES 2.0 RAM nibbles).
            struct shape {
                uint32_t prg, chr;
                uint8_t ram, chr_ram;
                bool four_screen;
            };
            const shape shapes[] = {
                {256, 128, 0, 0, false},  {32, 8, 0, 0, false},       {256, 0, 0, 7, false},
                {256, 0, 0x70, 7, false}, {128, 128, 0x10, 0, false}, {64, 8, 0, 0, false},
                {256, 8, 0, 7, true},     {128, 0, 0, 9, false},      {128, 64, 0, 7, false},
            };
            std::string error;
            bool loaded = false;
            for (const shape &sh : shapes) {
                c.prg = sh.prg * KB;
                c.chr = sh.chr * KB;
                c.ram_nibbles = sh.ram;
                c.chr_ram_nibbles = sh.chr_ram;
                c.four_screen = sh.four_screen;
                if ((loaded = load(c, &error)))
                    break;
            }
            EXPECT_TRUE(loaded) << MAPPERS[i].name << ": " << error;
            if (!loaded)
                continue;
            const bool vrc2 = (c.mapper == 23 || c.mapper == 25) && sub == 3;
            const bool want = clocked.count(MAPPERS[i].number) && !vrc2;
            EXPECT_EQ(hw_cart.cpu_clocked, want ? 1 : 0) << MAPPERS[i].name << " submapper " << sub;
            EXPECT_EQ(hw_board, MAPPERS[i].ops) << MAPPERS[i].name;
            rez_cart_unload();
        }
    }
}

TEST_F(BoardOps, TheCartridgeHoldsItsRecordAndFollowsANewBoardNumber)
{
    Cart c;
    c.mapper = 4;
    std::string error;
    ASSERT_TRUE(load(c, &error)) << error;
    EXPECT_EQ(hw_board, hw_board_ops_of(4));
    EXPECT_EQ(hw_board_mapper, 4);
    EXPECT_EQ(hw_board_irq_computed, 0);
    // A board number set without a power-on: the next operation takes the new record.
    hw_cart.mapper = 5;
    hw_cart.mmc5_timer_irq = 1;
    EXPECT_EQ(hw_cart_irq(), 1);
    EXPECT_EQ(hw_board, hw_board_ops_of(5));
    EXPECT_EQ(hw_board_irq_computed, 1);
    EXPECT_EQ(hw_board_snoops, 1);
    hw_cart.mmc5_timer_irq = 0;
    EXPECT_EQ(hw_cart_irq(), 0);
    hw_cart.mapper = 4;
    hw_cart.irq_out = 1;
    EXPECT_EQ(hw_cart_irq(), 1);
    EXPECT_EQ(hw_board, hw_board_ops_of(4));
}

// The IRQ line sampled by the clock at tick 4 of a cycle is the board's output: the value
// irq_out for MMC3, the computed output for MMC5, and it follows a board number changed
// without a power-on.
TEST_F(BoardOps, TheClockSamplesTheBoardOutput)
{
    Cart c;
    c.mapper = 4;
    std::string error;
    ASSERT_TRUE(load(c, &error)) << error;
    rez_power_on(0);
    apu.irq_inhibit = 1;
    apu.frame_irq = apu.frame_irq_out = apu.dmc_irq = 0;
    struct step {
        unsigned mapper;
        uint8_t irq_out, mmc5_timer_irq, line;
    };
    const step steps[] = {
        {4, 0, 0, 0}, {4, 1, 0, 1}, {4, 0, 1, 0}, {5, 1, 0, 0}, {5, 0, 1, 1}, {5, 0, 0, 0}, {4, 1, 0, 1},
    };
    for (const step &s : steps) {
        hw_cart.mapper = (uint16_t)s.mapper;
        hw_cart.irq_out = s.irq_out;
        hw_cart.mmc5_timer_irq = s.mmc5_timer_irq;
        for (int i = 0; i < 3; i++) {
            hw_cycle_start(0x0000, HW_KIND_RAM_READ);
            hw_bus_read(0x0000);
            hw_cycle_finish(0);
        }
        EXPECT_EQ(hw.irq_line, s.line) << "board " << s.mapper << " irq_out " << (int)s.irq_out << " timer "
                                       << (int)s.mmc5_timer_irq << (ppu_native_on ? " (span)" : " (reference)");
    }
}

// The boards whose bus watch follows A12 alone (MMC1, the MMC3 family) say so in their records,
// and the picture unit leaves out the reports whose A12 the board has already seen: such a
// report must change nothing on the cartridge, whatever the board's state; a report with the
// other level is seen (MMC1 and MMC3 take the new level).
TEST_F(BoardOps, AnA12WatchIgnoresTheLevelItHasSeen)
{
    const std::set<int> a12_boards = {1, 4, 48, 64, 88, 95, 118, 119, 154, 155, 158, 206};
    const uint16_t addrs[] = {0x0000, 0x0FD8, 0x0FF8, 0x1000, 0x1FE8, 0x1FF0, 0x2000, 0x23C0, 0x2FFF, 0x3F00};
    for (uint32_t i = 0; i < hw_mapper_count; i++) {
        const int n = MAPPERS[i].number;
        EXPECT_EQ(MAPPERS[i].ops->a12_watch != 0, a12_boards.count(n) != 0) << MAPPERS[i].name;
        if (!MAPPERS[i].ops->a12_watch)
            continue;
        Cart c;
        c.mapper = (unsigned)n;
        std::string error;
        bool loaded = false;
        for (uint32_t chr : {128u, 64u, 8u}) {
            c.chr = chr * KB;
            c.chr_ram_nibbles = n == 119 ? 7 : 0; // TQROM has CHR RAM beside its CHR ROM
            if ((loaded = load(c, &error)))
                break;
        }
        ASSERT_TRUE(loaded) << MAPPERS[i].name << ": " << error;
        EXPECT_EQ(hw_board_a12_watch, 1) << MAPPERS[i].name;
        // IRQ counters mid-count and enabled, so that a counted edge would show.
        hw_cart.irq_latch = 3;
        hw_cart.irq_counter = 1;
        hw_cart.irq_enable = 1;
        for (uint8_t level : {0, 1}) {
            for (uint64_t low_cycle : {0ull, 100ull}) {
                hw_cart.a12 = level;
                hw_cart.a12_low_cycle = low_cycle;
                hw.cycles = 200;
                for (uint16_t a : addrs) {
                    if (((a >> 12) & 1u) != level)
                        continue;
                    hw_cart_state before;
                    std::memcpy(&before, &hw_cart, sizeof before);
                    hw_cart_ppu_addr_watched(a);
                    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
                    EXPECT_EQ(std::memcmp(&before, &hw_cart, sizeof before), 0)
                        << MAPPERS[i].name << " A12 " << (int)level << " address " << a;
                }
            }
            if (n == 1 || n == 4) {
                hw_cart.a12 = level;
                hw_cart_ppu_addr_watched(level ? 0x0000 : 0x1000);
                EXPECT_EQ(hw_cart.a12, level ^ 1) << MAPPERS[i].name;
            }
        }
        rez_cart_unload();
    }
    // Boards without the flag clear the machine's copy.
    Cart c;
    c.mapper = 9;
    std::string error;
    ASSERT_TRUE(load(c, &error)) << error;
    EXPECT_EQ(hw_board_a12_watch, 0);
}

} // namespace
