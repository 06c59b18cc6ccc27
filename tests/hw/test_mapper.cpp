// Board table, shared board operations, NROM fallback and the discrete boards.
#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Loads small synthetic cartridge images and checks the board state they produce in the global
// hw_cart. A test describes an image in a cart_image_spec, the fixture's load builds it and passes
// it to the loader, and the test then writes to CPU addresses and compares bank offsets, RAM
// contents and mirroring. Several tests change the same spec and load again, so fields set for an
// earlier case carry over into the next one.
constexpr uint32_t KB = 1024;

class Mapper : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    void load(const cart_image_spec &s)
    {
        std::vector<uint8_t> img = make_cart_image(s);
        char msg[200];
        ASSERT_EQ(rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg)), 1) << msg;
    }
};

TEST_F(Mapper, BoardTableRowsAndFlags)
{
    // This must stop the test on failure, because row 78 is read below as the last of the 79 rows.
    ASSERT_EQ(hw_mapper_count, 79u);
    EXPECT_EQ(MAPPERS[0].number, 5);
    EXPECT_STREQ(MAPPERS[0].name, "MMC5");
    EXPECT_EQ(MAPPERS[78].number, 66);
    EXPECT_STREQ(MAPPERS[78].name, "GxROM");
    std::set<int> numbers, watch, ram;
    for (uint32_t i = 0; i < hw_mapper_count; i++) {
        // insert().second is false for a number already in the set, so a duplicate row fails here.
        EXPECT_TRUE(numbers.insert(MAPPERS[i].number).second) << MAPPERS[i].number;
        if (MAPPERS[i].ppu_watch)
            watch.insert(MAPPERS[i].number);
        if (MAPPERS[i].default_ram)
            ram.insert(MAPPERS[i].number);
    }
    // Sets make the comparison independent of table order; a new row that sets either flag must be
    // added to these lists.
    EXPECT_EQ(watch, (std::set<int>{64, 158, 48, 157, 153, 96, 1, 155, 4, 118, 119}));
    EXPECT_EQ(ram, (std::set<int>{5, 69, 68, 153, 85, 24, 26, 21, 23, 25, 73, 10, 1, 155, 4, 118}));
    EXPECT_TRUE(hw_cart_supports(4));
    EXPECT_FALSE(hw_cart_supports(20));
    EXPECT_FALSE(hw_cart_supports(6));
    EXPECT_FALSE(hw_cart_supports(-1));
    EXPECT_STREQ(hw_cart_mapper_name(20), "unsupported");
    EXPECT_STREQ(hw_cart_mapper_name(4), "MMC3");
    EXPECT_STREQ(hw_cart_mapper_name(158), "Tengen 800037 (RAMBO-1, CHR A17 mirroring)");
}

TEST_F(Mapper, EveryTableRowIsImplementedAndOthersAreRefused)
{
    char msg[120];
    for (uint32_t i = 0; i < hw_mapper_count; i++)
        EXPECT_EQ(hw_cart_board_implemented(MAPPERS[i].number, msg, sizeof(msg)), 1) << MAPPERS[i].name;
    EXPECT_EQ(hw_cart_board_implemented(6, msg, sizeof(msg)), 0);
    EXPECT_NE(std::string(msg).find("unsupported"), std::string::npos) << msg;

    cart_image_spec s;
    s.mapper = 96;
    s.nes2 = true;
    s.prg = 128 * KB;
    s.chr = 0;
    s.chr_ram_nibbles = 9; // 32 KB CHR-RAM
    load(s);
    // Oeka Kids powers on with 32 KB bank 0 and the CHR halves on 4 KB banks 0 and 3.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(hw_cart.prg_off[i], (uint32_t)i << 12) << i;
    EXPECT_EQ(hw_cart.chr_off[0], 0u);
    // The eight CHR slots cover 1 KB each, so slot 4 starts the upper half, and 4 KB bank 3 begins
    // at 3 x 4 = 12 KB.
    EXPECT_EQ(hw_cart.chr_off[4], 12u * KB);
    EXPECT_EQ(hw_cart.ppu_watch, 1);
    EXPECT_EQ(hw_cart.cpu_clocked, 0);
}

TEST_F(Mapper, NromRamWindowFollowsTheLoadedSize)
{
    cart_image_spec s; // iNES NROM, byte 8 = 0: no cartridge RAM
    load(s);
    EXPECT_EQ(hw_cart.has_ram, 0);
    hw_cart_cpu_write(0x6000, 0x12);
    // A read that nothing answers returns 0 and must leave this value as it is.
    uint8_t v = 0x34;
    EXPECT_EQ(hw_cart_cpu_read(0x6000, &v), 0);
    EXPECT_EQ(v, 0x34);
    EXPECT_EQ(hw_cart.cart_ram[0], 0);

    s.nes2 = true;
    s.ram_nibbles = 0x05; // 2 KB PRG-RAM: $6000-$7FFF wraps every 2 KB
    load(s);
    hw_cart_cpu_write(0x6001, 0x99);
    // $6801 is offset 0x801 in the window, and modulo 0x800 that is 1, the byte written through
    // $6001.
    ASSERT_EQ(hw_cart_cpu_read(0x6801, &v), 1);
    EXPECT_EQ(v, 0x99);
    EXPECT_EQ(hw_cart_cpu_read(0x5FFF, &v), 0);
    // ROM writes are lost.
    hw_cart_cpu_write(0x8000, 0xAB);
    EXPECT_EQ(hw_cart.prg_rom[0], cart_prg_byte(0));
}

TEST_F(Mapper, UxromBanksAndBusConflicts)
{
    cart_image_spec s;
    s.mapper = 2;
    s.prg = 128 * KB;
    s.chr = 0;
    load(s);
    // prg_off holds byte offsets for 4 KB slots from $8000 up, so the shift gives 4 KB bank
    // numbers. The last 16 KB bank of 128 KB is number 7, which covers 28 to 31 and stays at
    // $C000.
    EXPECT_EQ(hw_cart.prg_off[0] >> 12, 0u);
    EXPECT_EQ(hw_cart.prg_off[4] >> 12, 28u);
    EXPECT_EQ(hw_cart.prg_off[7] >> 12, 31u);
    // 16 KB bank 3 starts at 4 KB bank 3 x 4 = 12.
    hw_cart_cpu_write(0x8000, 3);
    EXPECT_EQ(hw_cart.prg_off[0] >> 12, 12u);
    // Eight banks leave the mask 7, so 0xFF selects bank 7, or 4 KB bank 28.
    hw_cart_cpu_write(0x8000, 0xFF); // masked with the 16 KB count
    EXPECT_EQ(hw_cart.prg_off[0] >> 12, 28u);

    // Submapper 2: the value is ANDed with the ROM byte at the written address.
    s.nes2 = true;
    s.submapper = 2;
    s.chr_ram_nibbles = 7;
    load(s);
    // PRG byte at $C000 (bank 7 of 16 KB, offset 0x1C000) is (0x1C000 * 7 + 0x1C) & 0xFF = 0x1C.
    const uint8_t rom = cart_prg_byte(0x1C000);
    // Writing 0xFF lets the ROM byte through unchanged: 0xFF & 0x1C = 0x1C.
    hw_cart_cpu_write(0xC000, 0xFF);
    EXPECT_EQ(hw_cart.latch, rom);
    hw_cart_cpu_write(0xC000, 0x00);
    EXPECT_EQ(hw_cart.prg_off[0], 0u);
}

TEST_F(Mapper, PowerOnFlagsAndChrWrap)
{
    cart_image_spec s;
    s.nes2 = true;
    s.chr = 0;
    s.chr_ram_nibbles = 5; // 2 KB CHR-RAM in a 4 KB buffer
    load(s);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(hw_cart.chr_writable[i], 1);
    hw_cart.chr[0x10] = 0x5C;
    EXPECT_EQ(hw_cart_chr_read(0x0010), 0x5C);
    // 0x0810 modulo 0x800 is 0x10, the byte set above.
    EXPECT_EQ(hw_cart_chr_read(0x0810), 0x5C); // index modulo the 2 KB length
    EXPECT_EQ(hw_cart_irq(), 0);
    EXPECT_EQ(hw_cart_native_decline(), nullptr);
    EXPECT_EQ(hw_cart_famicom_only(), 0);
    EXPECT_EQ(hw_prg_is_rom(0x8000), 1);
    EXPECT_EQ(hw_prg_is_rom(0x6000), 0);
    EXPECT_EQ(hw_prg_is_stable(), 1);
    // Mirroring from the header at power-on.
    s.vertical = true;
    load(s);
    EXPECT_EQ(hw_cart.mirroring, 1);
    // With vertical mirroring, address bit 10 picks the nametable: it is set in $2400 and clear in
    // $2800.
    EXPECT_EQ(hw_cart_nt_a10(0x2400) & 0x400, 0x400u);
    EXPECT_EQ(hw_cart_nt_a10(0x2800) & 0x400, 0u);
}

TEST_F(Mapper, BatteryRamSurvivesPowerOn)
{
    cart_image_spec s;
    s.mapper = 4;
    s.prg = 64 * KB;
    s.battery = true;
    load(s);
    hw_cart_cpu_write(0x6010, 0x42);
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.cart_ram[0x10], 0x42);
    // The same steps without a battery show that power-on does clear the RAM.
    s.battery = false;
    load(s);
    hw_cart_cpu_write(0x6010, 0x42);
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.cart_ram[0x10], 0);
}

TEST_F(Mapper, SimpleDiscreteBoards)
{
    cart_image_spec s;
    s.mapper = 3;
    s.chr = 32 * KB;
    load(s);
    hw_cart_cpu_write(0x8000, 2);
    // 8 KB bank 2 starts at 16 KB, which the shift turns into 1 KB units.
    EXPECT_EQ(hw_cart.chr_off[0] >> 10, 16u);
    s.mapper = 7;
    s.prg = 128 * KB;
    s.chr = 0;
    load(s);
    EXPECT_EQ(hw_cart.mirroring, 2);
    // The low bits of 0x13 select 32 KB bank 3, so 4 KB bank 3 x 8 = 24, and bit 4 moves mirroring
    // from 2 to 3.
    hw_cart_cpu_write(0x8000, 0x13);
    EXPECT_EQ(hw_cart.prg_off[0] >> 12, 24u);
    EXPECT_EQ(hw_cart.mirroring, 3);
    s.mapper = 66;
    s.chr = 32 * KB;
    load(s);
    // The high digit selects 32 KB PRG bank 2 (4 KB bank 16) and the low digit 8 KB CHR bank 1 (1
    // KB bank 8). PRG is still the 128 KB set for the previous board.
    hw_cart_cpu_write(0x8000, 0x21);
    EXPECT_EQ(hw_cart.prg_off[0] >> 12, 16u);
    EXPECT_EQ(hw_cart.chr_off[0] >> 10, 8u);
}

} // namespace
