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

// The facts the machine outside the board layer asks, by the boards that have them: a row that
// loses or gains one changes what the loader, the picture units or the sound unit do.
TEST_F(BoardOps, EachFactBelongsToItsBoards)
{
    struct fact {
        const char *name;
        unsigned (*of)(const mapper_info &row);
        std::set<int> boards;
    };
    const fact facts[] = {
        {"ppu_rd slot", [](const mapper_info &r) { return (unsigned)(r.ops->ppu_rd != nullptr); }, {5, 9, 10}},
        {"chr_index slot", [](const mapper_info &r) { return (unsigned)(r.ops->chr_index != nullptr); }, {5}},
        {"sprite_fetches_unobserved slot",
         [](const mapper_info &r) { return (unsigned)(r.ops->sprite_fetches_unobserved != nullptr); },
         {1, 155, 4, 118, 119}},
        {"exram_kept slot", [](const mapper_info &r) { return (unsigned)(r.ops->exram_kept != nullptr); }, {5, 19}},
        {"sound", [](const mapper_info &r) { return (unsigned)r.ops->sound; }, {5, 24, 26, 85, 19, 69}},
        {"image rules",
         [](const mapper_info &r) { return (unsigned)(r.image != nullptr); },
         {1, 155, 5,  4,  118, 119, 206, 10, 24, 26,  73,  21,  85, 23, 25, 69,  68, 18, 19, 210, 2,
          3, 7,   32, 80, 207, 82,  552, 96, 16, 159, 157, 153, 34, 13, 77, 185, 78, 40, 71, 232}},
        {"eeproms", [](const mapper_info &r) { return (unsigned)r.eeproms; }, {16, 159, 157}},
        {"ram_fill", [](const mapper_info &r) { return (unsigned)r.ram_fill; }, {153}},
        {"barcode", [](const mapper_info &r) { return (unsigned)r.barcode; }, {157}},
        {"exram", [](const mapper_info &r) { return (unsigned)r.exram; }, {5, 19}},
        {"nt_pages", [](const mapper_info &r) { return (unsigned)r.nt_pages; }, {19, 24, 26, 95, 118, 158, 207}},
        {"nt_bytes", [](const mapper_info &r) { return (unsigned)r.nt_bytes; }, {5, 19, 24, 26, 68}},
        {"chr_indirect", [](const mapper_info &r) { return (unsigned)r.chr_indirect; }, {5, 9, 10, 93, 185}},
        {"chr_latch", [](const mapper_info &r) { return (unsigned)r.chr_latch; }, {9, 10}},
        {"plain_fetches", [](const mapper_info &r) { return (unsigned)r.plain_fetches; }, {0, 1, 4, 66}},
        {"prg_guarded", [](const mapper_info &r) { return (unsigned)r.prg_guarded; }, {0, 1, 4, 66}},
        {"small_snapshot", [](const mapper_info &r) { return (unsigned)r.small_snapshot; }, {0, 1, 4, 66}},
        {"MMC3 scanline IRQ",
         [](const mapper_info &r) { return (unsigned)(r.scanline_irq == HW_SCANLINE_IRQ_MMC3); },
         {4, 48, 118, 119}},
        {"RAMBO-1 scanline IRQ",
         [](const mapper_info &r) { return (unsigned)(r.scanline_irq == HW_SCANLINE_IRQ_RAMBO); },
         {64, 158}},
        {"mmc3_counter", [](const mapper_info &r) { return (unsigned)r.mmc3_counter; }, {4}},
        {"a12_banks", [](const mapper_info &r) { return (unsigned)r.a12_banks; }, {1, 155}},
        {"low_registers", [](const mapper_info &r) { return (unsigned)r.low_registers; }, {34, 86, 87, 101, 140, 184}},
        {"extra_scanlines", [](const mapper_info &r) { return (unsigned)r.extra_scanlines; }, {1, 2, 4}},
        {"picture_decline",
         [](const mapper_info &r) { return (unsigned)(r.picture_decline != nullptr); },
         {5, 96, 153, 157}},
        {"own_header_format", [](const mapper_info &r) { return (unsigned)r.own_header_format; }, {71}},
    };
    for (const fact &f : facts) {
        std::set<int> have;
        for (uint32_t i = 0; i < hw_mapper_count; i++)
            if (f.of(MAPPERS[i]))
                have.insert(MAPPERS[i].number);
        EXPECT_EQ(have, f.boards) << f.name;
    }
    // The sound chips, the extra RAM sizes and the native picture unit's reasons by board.
    const struct {
        int board;
        uint8_t sound;
        uint16_t exram;
        const char *decline;
    } rows[] = {
        {5, HW_SOUND_MMC5, 1024, "mmc5_ppu_reads"},
        {24, HW_SOUND_VRC6, 0, nullptr},
        {26, HW_SOUND_VRC6, 0, nullptr},
        {85, HW_SOUND_VRC7, 0, nullptr},
        {19, HW_SOUND_N163, 128, nullptr},
        {69, HW_SOUND_5B, 0, nullptr},
        {96, HW_SOUND_NONE, 0, "nametable_fetch_latch"},
        {153, HW_SOUND_NONE, 0, "ppu_address_prg_lines"},
        {157, HW_SOUND_NONE, 0, "ppu_address_prg_lines"},
    };
    for (const auto &r : rows) {
        const mapper_info *row = hw_board_row_of(r.board);
        ASSERT_NE(row, nullptr) << r.board;
        EXPECT_EQ(row->ops->sound, r.sound) << r.board;
        EXPECT_EQ(row->exram, r.exram) << r.board;
        EXPECT_STREQ(row->picture_decline ? row->picture_decline : "", r.decline ? r.decline : "") << r.board;
    }
    EXPECT_EQ(hw_board_row_of(157)->eeproms, 2);
    EXPECT_EQ(hw_board_row_of(16)->eeproms, 1);
    EXPECT_EQ(hw_board_row_of(153)->ram_fill, 0xFF);
    EXPECT_EQ(hw_board_row_of(20), nullptr);
}

// The chosen row follows the cartridge's board number, also when the number changes without a
// power-on, and the facts taken from the record follow it.
TEST_F(BoardOps, TheChosenRowFollowsTheBoardNumber)
{
    hw_cart.mapper = 5;
    EXPECT_EQ(hw_board_now().number, 5);
    EXPECT_TRUE(hw_board_follows_rd && hw_board_chr_indexed && hw_board_whole_bus);
    EXPECT_TRUE(hw_cart_sound_is(HW_SOUND_MMC5));
    EXPECT_EQ(hw_board_quiet_ram_mapper, -1);
    hw_cart.mapper = 9;
    EXPECT_EQ(hw_board_now().number, 9);
    EXPECT_TRUE(hw_board_follows_rd);
    EXPECT_FALSE(hw_board_chr_indexed || hw_board_whole_bus);
    EXPECT_EQ(hw_board_quiet_ram_mapper, 9);
    hw_cart.mapper = 20; // no row: every fact generic
    EXPECT_EQ(hw_board_now().number, -1);
    EXPECT_TRUE(hw_cart_disk_system());
    EXPECT_FALSE(hw_board_follows_rd || hw_board_chr_indexed || hw_board_whole_bus || hw_board_sound);
    EXPECT_EQ(hw_board_now().image, nullptr);
    hw_cart.mapper = 0;
    EXPECT_EQ(hw_board_now().number, 0);
    EXPECT_FALSE(hw_cart_disk_system());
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
