// MMC5: PRG modes and RAM banks, RAM protection, ExRAM modes, the multiplier, the CPU-cycle
// timer, the scanline detector with its IRQ and frame end, the vertical split and CHR sets.
#include "board_test.h"

#include "hw/boards/hw_mapper_internal.h"
#include "support/machine_support.h"

namespace {

using namespace board_test;

class Mmc5 : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    void boot(uint8_t ram_nibbles = 7, uint32_t chr = 128 * KB)
    {
        Cart c;
        c.mapper = 5;
        c.prg = 512 * KB;
        c.chr = chr;
        c.ram_nibbles = ram_nibbles;
        std::string error;
        ASSERT_TRUE(load(c, &error)) << error;
    }
    static uint8_t rd(uint16_t a, uint8_t bus = 0xA5)
    {
        uint8_t v = bus;
        hw_cart_cpu_read(a, &v);
        return v;
    }
    // One picture read as the picture unit makes it: rd rises, the byte is read, rd drops.
    static uint8_t pic(uint16_t a)
    {
        hw_cart_ppu_rd(1);
        uint8_t b = 0;
        if (a >= 0x2000)
            hw_cart_nt_read(a, 1, &b);
        else
            b = hw_cart_chr_read(a);
        hw_cart_ppu_rd(0);
        return b;
    }
    // The reads of one rendered scanline, starting with the attribute fetch of tile 2 (the name
    // fetch of tile 2 ends the previous line's dummy reads). Returns the name bytes of tiles 2..33.
    static std::vector<uint8_t> line(void)
    {
        std::vector<uint8_t> names;
        for (unsigned t = 2; t < 34; t++) {
            if (t > 2)
                names.push_back(pic((uint16_t)(0x2000 | (t & 31))));
            else
                names.push_back(last_name);
            pic(0x23C0);
            pic(0x0000);
            pic(0x0008);
        }
        for (int s = 0; s < 8; s++) {
            pic(0x2000);
            pic(0x2000);
            pic(0x1000);
            pic(0x1008);
        }
        for (unsigned t = 0; t < 2; t++) {
            pic((uint16_t)(0x2000 | t));
            pic(0x23C0);
            pic(0x0000);
            pic(0x0008);
        }
        pic(0x2002);
        pic(0x2002);
        last_name = pic(0x2002); // third read of one address: the next line starts
        return names;
    }
    static inline uint8_t last_name = 0;
};

TEST_F(Mmc5, PowerOnLayoutAndPrgModes)
{
    boot();
    // Mode 3 with $5117 = $FF: the last 8 KB bank at $E000.
    EXPECT_EQ(prg_banks4()[6], 126u);
    EXPECT_EQ(prg_banks4()[7], 127u);
    EXPECT_EQ(chr_banks1(), chr1(0, 1, 2, 3, 4, 5, 6, 7));
    struct Case {
        uint8_t mode;
        uint8_t b4, b5, b6, b7;
        std::array<uint32_t, 8> prg;
    };
    const Case cases[] = {
        {0, 0x80, 0x80, 0x80, 0x87, prg8(4, 5, 6, 7)},
        {1, 0x80, 0x83, 0x80, 0x85, prg8(2, 3, 4, 5)},
        {2, 0x80, 0x84, 0x89, 0x8B, prg8(4, 5, 9, 11)},
        {3, 0x81, 0x82, 0x83, 0x04, prg8(1, 2, 3, 4)},
    };
    for (const Case &k : cases) {
        write(0x5114, k.b4);
        write(0x5115, k.b5);
        write(0x5116, k.b6);
        write(0x5117, k.b7);
        write(0x5100, k.mode);
        EXPECT_EQ(prg_banks4(), k.prg) << "mode " << (int)k.mode;
    }
}

TEST_F(Mmc5, RamNeedsBothProtectKeysAndBanksIntoPrgSlots)
{
    boot(9); // 32 KB PRG-RAM
    const std::pair<uint8_t, uint8_t> keys[] = {{0, 0}, {2, 0}, {1, 2}, {2, 2}, {3, 1}, {2, 1}};
    for (const auto &k : keys) {
        write(0x5102, k.first);
        write(0x5103, k.second);
        write(0x6000, 0x5A);
        const bool open = k.first == 2 && k.second == 1;
        EXPECT_EQ(hw_cart.cart_ram[0], open ? 0x5A : 0) << (int)k.first << "," << (int)k.second;
    }
    EXPECT_EQ(rd(0x6000), 0x5A);
    // RAM bank 2 at $6000, then RAM at $8000 in mode 3 (bit 7 clear selects RAM).
    write(0x5113, 2);
    write(0x6001, 0x77);
    EXPECT_EQ(hw_cart.cart_ram[2 * 8192 + 1], 0x77);
    write(0x5114, 0x02);
    EXPECT_EQ(hw_cart.prg_off[0], 0x80000000u | (2 * 8192));
    write(0x8002, 0x66);
    EXPECT_EQ(hw_cart.cart_ram[2 * 8192 + 2], 0x66);
    // Bit 2 of the bank selects nothing on a 32 KB RAM: open bus.
    write(0x5113, 4);
    EXPECT_EQ(rd(0x6000, 0x3C), 0x3C);
}

TEST_F(Mmc5, ExramModesAndNametableMapping)
{
    boot();
    for (uint8_t mode : {0, 1}) {
        write(0x5104, mode);
        write(0x5C10, 0x42); // not rendering: stores 0
        EXPECT_EQ(hw_cart.exram[0x10], 0);
        EXPECT_EQ(rd(0x5C10, 0x99), 0x99); // open bus in modes 0 and 1
    }
    write(0x5104, 2);
    write(0x5C10, 0x42);
    EXPECT_EQ(rd(0x5C10), 0x42);
    write(0x5104, 3);
    write(0x5C10, 0x11); // read-only in mode 3
    EXPECT_EQ(rd(0x5C10), 0x42);
    // Quarter 3 fill, quarter 2 ExRAM (reads 0 in mode 3), quarters 0/1 pages 0/1.
    write(0x5105, 0xE4);
    write(0x5106, 0x33);
    write(0x5107, 2);
    uint8_t b = 0;
    EXPECT_EQ(hw_cart_nt_read(0x2C05, 0, &b), 1);
    hw_cart_nt_read(0x2C05, 1, &b);
    EXPECT_EQ(b, 0x33);
    hw_cart_nt_read(0x2FC1, 1, &b);
    EXPECT_EQ(b, 0xAA);
    hw_cart_nt_read(0x2810, 1, &b);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(hw_cart_nt_write(0x2405, 0x21), 1);
    hw_cart_nt_read(0x2405, 1, &b);
    EXPECT_EQ(b, 0x21);
    EXPECT_EQ(cart_nametable_ram()[0x405], 0x21);
    EXPECT_EQ(hw_cart_nt_write(0x2C05, 0x55), 1); // fill quarter: dropped
    hw_cart_nt_read(0x2C05, 1, &b);
    EXPECT_EQ(b, 0x33);
}

TEST_F(Mmc5, MultiplierAndTimer)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot();
    write(0x5205, 200);
    write(0x5206, 100);
    EXPECT_EQ(rd(0x5205), 0x20);
    EXPECT_EQ(rd(0x5206), 0x4E);
    write(0x520A, 0);
    hw.cycles++;
    hw_cart_cpu_write(0x5209, 10);
    // The cycle after the write does not count: ten decrements take eleven cycles.
    unsigned n = 0;
    while (!hw_cart_irq() && n < 100) {
        hw.cycles++;
        hw_cart_ppu_rd(1);
        hw_cart_cpu_clock();
        n++;
    }
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(rd(0x5209), 0x80);
    EXPECT_EQ(rd(0x5209), 0x00);
    EXPECT_FALSE(hw_cart_irq());
}

TEST_F(Mmc5, ScanlineIrqAndFrameEnd)
{
    boot();
    write(0x5203, 5);
    write(0x5204, 0x80);
    hw_cart_cpu_write(0x2001, 0x18);
    line(); // primes the detector: the next line start enters the frame
    EXPECT_EQ(hw_cart.mmc5_in_frame, 0);
    line();
    EXPECT_EQ(hw_cart.mmc5_in_frame, 1);
    EXPECT_EQ(hw_cart.mmc5_line, 0);
    for (int l = 1; l < 5; l++) {
        line();
        EXPECT_FALSE(hw_cart_irq()) << l;
    }
    line();
    EXPECT_EQ(hw_cart.mmc5_line, 5);
    EXPECT_TRUE(hw_cart_irq());
    EXPECT_EQ(rd(0x5204), 0xC0);
    EXPECT_EQ(rd(0x5204), 0x40); // pending cleared, in-frame kept
    EXPECT_FALSE(hw_cart_irq());
    // A line compare of 0 never matches.
    write(0x5203, 0);
    for (int l = 0; l < 8; l++)
        line();
    EXPECT_FALSE(hw_cart_irq());
    // Three CPU cycles without a picture read end the frame.
    for (int i = 0; i < 3; i++)
        hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart.mmc5_in_frame, 0);
    EXPECT_EQ(rd(0x5204), 0x00);
    // So does the NMI vector fetch.
    line();
    line();
    EXPECT_EQ(hw_cart.mmc5_in_frame, 1);
    hw_cart_cpu_read_snoop(0xFFFA, 0);
    EXPECT_EQ(hw_cart.mmc5_in_frame, 0);
}

TEST_F(Mmc5, QueryingANametableByteHasNoSideEffect)
{
    boot();
    hw_cart_cpu_write(0x2001, 0x18);
    const uint8_t before = hw_cart.mmc5_repeats;
    uint8_t b;
    for (int i = 0; i < 5; i++)
        hw_cart_nt_read(0x2002, 0, &b);
    EXPECT_EQ(hw_cart.mmc5_repeats, before);
    EXPECT_EQ(hw_cart.mmc5_in_frame, 0);
}

TEST_F(Mmc5, SplitScreenReplacesTheLeftTiles)
{
    boot();
    write(0x5104, 1); // ExRAM as extended attributes: the split still works
    hw_cart_cpu_write(0x2001, 0x18);
    line();
    line();
    // Write ExRAM while in frame (modes 0/1 store only then): split row 0 tiles.
    for (unsigned t = 0; t < 32; t++)
        hw_cart_cpu_write((uint16_t)(0x5C00 + t), (uint8_t)(0x80 + t));
    write(0x5200, 0x80 | 6); // split on the left of tile 6
    write(0x5201, 0);
    for (unsigned t = 0; t < 32; t++)
        cart_nametable_ram()[t] = (uint8_t)t;
    hw_cart_cpu_write(0x2001, 0);
    hw_cart_cpu_write(0x2001, 0x18); // restart the frame so the split row starts at the scroll
    line();
    std::vector<uint8_t> names = line();
    ASSERT_EQ(names.size(), 32u);
    // names[0] is tile 2 (fetched at the line start); tiles 2..5 come from the split.
    for (unsigned i = 1; i < 4; i++)
        EXPECT_EQ(names[i], 0x80 + 2 + i) << i;
    for (unsigned i = 4; i < 30; i++)
        EXPECT_EQ(names[i], (uint8_t)(2 + i)) << i;
    // The split row wraps from 239 to 0.
    hw_cart.mmc5_split_y = 239;
    line();
    EXPECT_EQ(hw_cart.mmc5_split_y, 0);
}

TEST_F(Mmc5, TallSpritesWithRenderingOffUseTheSetWrittenLast)
{
    boot(7, 256 * KB);
    hw_cart_cpu_write(0x2000, 0x20); // 8x16 sprites
    write(0x5101, 3);                // 1 KB CHR banks
    write(0x5120, 10);               // sprite set slot 0
    write(0x5128, 20);               // background set slot 0 (written last)
    EXPECT_EQ(hw_cart_mmc5_chr_index(0x0010), 20u * 1024 + 0x10);
    write(0x5120, 11);
    EXPECT_EQ(hw_cart_mmc5_chr_index(0x0010), 11u * 1024 + 0x10);
    hw_cart_cpu_write(0x2000, 0x00); // 8x8 sprites: always the sprite set
    write(0x5128, 21);
    EXPECT_EQ(hw_cart_mmc5_chr_index(0x0010), 11u * 1024 + 0x10);
    // 8 KB mode: $5127 selects all eight 1 KB units.
    write(0x5101, 0);
    write(0x5127, 3);
    EXPECT_EQ(hw_cart_mmc5_chr_index(0x1C00), (3u * 8 + 7) * 1024);
}

TEST_F(Mmc5, RefusesNativeIntervalsAndIsClockedEveryCycle)
{
    boot();
    EXPECT_STREQ(hw_cart_native_decline(), "mmc5_scanline_detector_samples_ppu_reads");
    EXPECT_EQ(hw_cart.cpu_clocked, 1);
    EXPECT_EQ(hw_cart_native_deadline(), 0xFFFFu);
}

} // namespace

namespace {

// The scanline detector on the whole machine: the reference picture unit's reads drive it.
TEST(Mmc5Machine, OneScanlineIrqPerRenderedFrame)
{
    const std::string path = rez_test::fixture_path("mmc5_scanline");
    if (!rez_test::file_readable(path))
        GTEST_SKIP() << "fixture not built: " << path;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(path, rez_test::BootOptions{}, &error)) << error;
    rez_test::run_frames(10);
    const uint8_t irqs0 = rez_test::peek(0x0300), frames0 = rez_test::peek(0x0301);
    ASSERT_GT(frames0, 0) << "the fixture never reached its NMI";
    rez_test::run_frames(60);
    const int irqs = (uint8_t)(rez_test::peek(0x0300) - irqs0);
    const int frames = (uint8_t)(rez_test::peek(0x0301) - frames0);
    EXPECT_EQ(frames, 60);
    EXPECT_EQ(irqs, frames);
    rez_cart_unload();
}

} // namespace
