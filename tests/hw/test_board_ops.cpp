// The board families' operation records: every board number belongs to one family at most,
// every implemented row of the board table has one, the cartridge holds its family's record
// (chosen at power-on, chosen again when the board number changes without one), and the IRQ
// line the machine clock samples is the board's output value.
#include "board_test.h"

#include "hw/hw_apu.h"
#include "hw/hw_mapper_internal.h"
#include "hw/hw_ppu.h"

#include <set>
#include <string>

namespace {

using namespace board_test;

class BoardOps : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_F(BoardOps, EveryBoardNumberHasOneFamilyAtMost) {
    for (int mapper = 0; mapper < 1024; mapper++) {
        unsigned claims = 0;
        for (unsigned i = 0; i < hw_board_family_count; i++)
            claims += hw_board_families[i]->handles(mapper) ? 1u : 0u;
        EXPECT_LE(claims, 1u) << "board " << mapper;
    }
    std::set<std::string> chips;
    for (unsigned i = 0; i < hw_board_family_count; i++) {
        const hw_board_ops &f = *hw_board_families[i];
        ASSERT_NE(f.handles, nullptr) << f.chip;
        EXPECT_NE(f.power_on, nullptr) << f.chip;
        EXPECT_NE(f.write, nullptr) << f.chip;
        EXPECT_TRUE(chips.insert(f.chip).second) << f.chip;
    }
}

TEST_F(BoardOps, RowsOfTheTableAndTheirFamilies) {
    // Each implemented row has a family; the disk system and numbers without a row have none.
    for (uint32_t i = 0; i < hw_mapper_count; i++)
        EXPECT_NE(hw_board_family_of(MAPPERS[i].number), nullptr) << MAPPERS[i].name;
    EXPECT_EQ(hw_board_family_of(20), nullptr);
    EXPECT_EQ(hw_board_family_of(6), nullptr);
    struct row {
        int mapper;
        const hw_board_ops *family;
    };
    const row rows[] = {
        {0, &simple_ops},  {2, &simple_ops}, {1, &mmc1_ops},   {155, &mmc1_ops},  {4, &mmc3_ops},
        {206, &mmc3_ops},  {5, &mmc5_ops},   {24, &vrc_ops},   {85, &vrc_ops},    {19, &namco_ops},
        {76, &namco_ops},  {69, &misc_ops},  {9, &misc_ops},   {16, &bandai_ops}, {96, &bandai_ops},
        {11, &latch_ops},  {34, &latch_ops}, {228, &latch_ops},
    };
    for (const row &r : rows)
        EXPECT_EQ(hw_board_family_of(r.mapper), r.family) << "board " << r.mapper;
    // Only MMC5 sees the whole bus, computes its IRQ output and watches PRG reads.
    for (unsigned i = 0; i < hw_board_family_count; i++) {
        const hw_board_ops &f = *hw_board_families[i];
        const bool mmc5 = &f == &mmc5_ops;
        EXPECT_EQ(f.whole_bus != 0, mmc5) << f.chip;
        EXPECT_EQ(f.irq != nullptr, mmc5) << f.chip;
        EXPECT_EQ(f.snoop != nullptr, mmc5) << f.chip;
    }
}

TEST_F(BoardOps, TheCartridgeHoldsItsFamilyAndFollowsANewBoardNumber) {
    Cart c;
    c.mapper = 4;
    std::string error;
    ASSERT_TRUE(load(c, &error)) << error;
    EXPECT_EQ(hw_board, &mmc3_ops);
    EXPECT_EQ(hw_board_mapper, 4);
    EXPECT_EQ(hw_board_irq_computed, 0);
    // A board number set without a power-on: the next operation takes the new family.
    hw_cart.mapper = 5;
    hw_cart.mmc5_timer_irq = 1;
    EXPECT_EQ(hw_cart_irq(), 1);
    EXPECT_EQ(hw_board, &mmc5_ops);
    EXPECT_EQ(hw_board_irq_computed, 1);
    EXPECT_EQ(hw_board_snoops, 1);
    hw_cart.mmc5_timer_irq = 0;
    EXPECT_EQ(hw_cart_irq(), 0);
    hw_cart.mapper = 4;
    hw_cart.irq_out = 1;
    EXPECT_EQ(hw_cart_irq(), 1);
    EXPECT_EQ(hw_board, &mmc3_ops);
}

// The IRQ line sampled by the clock at tick 4 of a cycle is the board's output: the value
// irq_out for MMC3, the computed output for MMC5, and it follows a board number changed
// without a power-on.
TEST_F(BoardOps, TheClockSamplesTheBoardOutput) {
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

} // namespace
