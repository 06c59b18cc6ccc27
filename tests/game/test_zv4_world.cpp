// The terrain decoder on a PRG copy with chosen level bytes (the fixture's RAM supplies the
// stage bytes): the tables, stage 2's palette, stage 4's removed blocks, the screen lists, the
// refusals and the class lookup.
#include <vector>

#include "game/zv4_world.h"
#include "zv4_support.h"

namespace {

struct Zv4World : zv4_test::Zv4Booted {
    std::vector<uint8_t> prg;
    std::vector<uint8_t> kept_ram;
    void SetUp() override
    {
        zv4_test::Zv4Booted::SetUp();
        prg = zv4_test::rom_prg();
        ASSERT_EQ(prg.size(), (size_t)ZV4_PRG_SIZE);
        kept_ram.resize(0x800);
        for (uint16_t a = 0; a < 0x800; a++)
            kept_ram[a] = rez_mod_peek(a);
    }
    void TearDown() override
    {
        for (uint16_t a = 0; a < 0x800; a++)
            rez_mod_poke(a, kept_ram[a]);
        zv4_cart_refresh();
        zv4_test::Zv4Booted::TearDown();
    }
    uint8_t &level(int stage, uint32_t address) { return prg[(32 + stage) * 8192 + (address & 0x1FFF)]; }
    void install() { zv4_cart_set_for_tests(prg.data(), prg.size()); }
    // Sets the tables of stage s so that (screen, x, y) reaches room, block, metatile, attribute
    // and tile; returns nothing.
    void place(int stage, int screen, int x, int y, uint8_t room, uint8_t block, uint8_t metatile, uint8_t attribute,
               uint8_t tile)
    {
        const uint32_t m = 8 * (y >> 5) + (x >> 5), q = 2 * ((y >> 4) & 1) + ((x >> 4) & 1);
        level(stage, 0xB500 + screen) = room;
        level(stage, 0xA900 + 64 * room + m) = block;
        level(stage, 0xA500 + 4 * block + q) = metatile;
        level(stage, 0xA400 + metatile) = attribute;
        level(stage, 0xA000 + 256 * (2 * ((y >> 3) & 1) + ((x >> 3) & 1)) + metatile) = tile;
    }
    static std::vector<uint8_t> decode(int screen, int x, int y)
    {
        uint8_t out[3] = {0xEE, 0xEE, 0xEE};
        if (!zv4_world_tile(screen, x, y, out))
            return {};
        return {out[0], out[1], out[2]};
    }
};

TEST_F(Zv4World, TablesAndStageTwoPalette)
{
    place(2, 5, 40, 70, 7, 3, 0x71, 0x72, 0x5A);
    install();
    rez_mod_poke(0x22, 2);
    rez_mod_poke(0x0675, 0x10); // high nibble only: no change
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 2, 0x71}));
    rez_mod_poke(0x0675, 0x01);
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 1, 0x71}));
    EXPECT_EQ(zv4_world_class(5 * 256 + 40, 70), 0x70);
    rez_mod_poke(0x22, 3); // the rule belongs to stage 2
    place(3, 5, 40, 70, 7, 3, 0x71, 0x72, 0x5A);
    install();
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 2, 0x71}));
}

TEST_F(Zv4World, StageFourRemovedBlocks)
{
    place(4, 3, 100, 200, 9, 5, 9, 0x13, 0x33);
    install();
    rez_mod_poke(0x22, 4);
    rez_mod_poke(0x2B, 0);
    for (uint16_t a = 0x0680; a < 0x06C0; a++)
        rez_mod_poke(a, 0);
    EXPECT_EQ(decode(3, 100, 200), (std::vector<uint8_t>{0x33, 3, 9}));
    // m = 51, q = 0, odd screen: byte $0680 + 56, bit $02.
    rez_mod_poke(0x0680 + 56, 0x02);
    EXPECT_EQ(decode(3, 100, 200), (std::vector<uint8_t>{0, 3, 9}));
    EXPECT_EQ(zv4_world_class(3 * 256 + 100, 200), 0x10) << "removal leaves the class";
    rez_mod_poke(0x2B, 0x40); // without the screen term: byte $0680 + 24
    EXPECT_EQ(decode(3, 100, 200)[0], 0x33);
    rez_mod_poke(0x0680 + 24, 0x02);
    EXPECT_EQ(decode(3, 100, 200)[0], 0);
    place(4, 3, 100, 200, 9, 5, 10, 0x13, 0x34); // metatile 10 is never removed
    install();
    EXPECT_EQ(decode(3, 100, 200)[0], 0x34);
}

TEST_F(Zv4World, ScreenListsWhileF0IsFour)
{
    place(6, 13, 16, 0, 2, 4, 0x20, 0x21, 0x44);
    // screen 13's list at index 40: a decoy key, then key 0 (m of (16, 0)) with value $20.
    prg[63 * 8192 + 0x566 + 13] = 40;
    const uint8_t pairs[] = {5, 0x00, 0, 0x20, 0xFF};
    for (size_t i = 0; i < sizeof pairs; i++)
        prg[63 * 8192 + 0x577 + 40 + i] = pairs[i];
    install();
    rez_mod_poke(0x22, 6);
    for (uint16_t a = 0x0680; a < 0x06C0; a++)
        rez_mod_poke(a, 0);
    rez_mod_poke(0x0684, 0x40); // n = q (1) | $20 = $21: byte 4, bit $40
    rez_mod_poke(0xF0, 0);
    EXPECT_EQ(decode(13, 16, 0)[0], 0x44);
    rez_mod_poke(0xF0, 4);
    EXPECT_EQ(decode(13, 16, 0)[0], 0);
    rez_mod_poke(0x0684, 0x00);
    rez_mod_poke(0x0680, 0xFF); // the decoy key is not m
    EXPECT_EQ(decode(13, 16, 0)[0], 0x44);
}

TEST_F(Zv4World, Refusals)
{
    place(1, 6, 0, 0, 48, 0, 0, 0, 0); // room 48 does not exist
    place(1, 7, 8, 8, 3, 1, 2, 0x23, 9);
    install();
    rez_mod_poke(0x22, 1);
    uint8_t out[3];
    EXPECT_EQ(zv4_world_tile(6, 0, 0, out), 0);
    EXPECT_EQ(zv4_world_class(6 * 256, 0), -1);
    EXPECT_EQ(decode(7, 8, 8), (std::vector<uint8_t>{9, 3, 2}));
    EXPECT_EQ(zv4_world_tile(7, 8, 8, nullptr), 0);
    EXPECT_EQ(zv4_world_tile(48, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_tile(7, 256, 8, out), 0);
    EXPECT_EQ(zv4_world_tile(7, 8, 256, out), 0);
    EXPECT_EQ(zv4_world_tile(-1, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_class(0x3000, 0), -1);
    EXPECT_EQ(zv4_world_class(-1, 0), -1);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 240), -1);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 8), 0x20);
    rez_mod_poke(0x22, 16);
    EXPECT_EQ(zv4_world_tile(7, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 8), -1);
    rez_mod_poke(0x22, 1);
    zv4_cart_set_for_tests(prg.data(), 1000);
    EXPECT_EQ(zv4_world_tile(7, 8, 8, out), 0);
}

} // namespace
