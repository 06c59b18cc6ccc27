// Bandai boards: serial EEPROM scripts through the $800D port and bit 4 of $6000 (X24C01 and
// 24C02), garbage bit-banging, the Datach barcode bit, BA-JUMP2's outer PRG bit, the CPU-cycle
// IRQ counter, and the discrete 74161/7432 and Oeka Kids boards.
#include "board_test.h"

#include "core/hw_battery.h"
#include "hw/hw_eeprom.h"

#include <random>

namespace {

using namespace board_test;

class Bandai : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    void boot(unsigned mapper, uint8_t ram_nibbles, uint32_t prg = 256 * KB, uint32_t chr = 128 * KB,
              uint8_t chr_ram = 0, unsigned sub = 0)
    {
        Cart c;
        c.mapper = mapper;
        c.submapper = sub;
        c.prg = prg;
        c.chr = chr;
        c.ram_nibbles = ram_nibbles;
        c.chr_ram_nibbles = chr_ram;
        std::string error;
        ASSERT_TRUE(load(c, &error)) << error;
    }
    // The $800D port: SCL in bit 5, SDA in bit 6 (bit 7 releases SDA and enables reads).
    static void lines(int scl, int sda) { write(0x800D, (uint8_t)((scl << 5) | (sda << 6))); }
    static int sda_in(void)
    {
        uint8_t v = 0;
        hw_cart_cpu_read(0x6000, &v);
        return (v >> 4) & 1;
    }
    static void start(void)
    {
        lines(1, 1);
        lines(1, 0);
        lines(0, 0);
    }
    static void stop(void)
    {
        lines(0, 0);
        lines(1, 0);
        lines(1, 1);
    }
    // Sends a byte MSB first; returns 1 when the chip acknowledged it.
    static int send(uint8_t b)
    {
        int bit = 0;
        for (int i = 7; i >= 0; i--) {
            bit = (b >> i) & 1;
            lines(0, bit);
            lines(1, bit);
        }
        lines(0, bit);
        write(0x800D, 0xA0); // clock high, SDA released: read the acknowledge
        const int ack = !sda_in();
        write(0x800D, 0x80);
        return ack;
    }
    // Reads a byte MSB first, then acknowledges (more) or not.
    static uint8_t receive(bool more)
    {
        uint8_t b = 0;
        for (int i = 0; i < 8; i++) {
            write(0x800D, 0xA0);
            b = (uint8_t)(b << 1 | sda_in());
            write(0x800D, 0x80);
        }
        if (more) {
            lines(0, 0);
            lines(1, 0);
            lines(0, 0);
        } else {
            write(0x800D, 0xA0);
            write(0x800D, 0x80);
        }
        return b;
    }
    static void clock(unsigned n)
    {
        for (unsigned i = 0; i < n; i++) {
            hw.cycles++;
            hw_cart_cpu_clock();
        }
    }
};

TEST_F(Bandai, X24c01PageWriteWrapsLandsLateAndReadsBack)
{
    boot(159, 0x10); // 128-byte EEPROM
    hw_eeprom_state &e = hw_cart.eeprom[0];
    ASSERT_EQ(e.eeprom_size, 128);
    start();
    EXPECT_EQ(send(0x10 << 1), 1);
    for (uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55})
        EXPECT_EQ(send(b), 1);
    stop();
    // Nothing lands before the write time; a START meanwhile is ignored.
    EXPECT_EQ(e.eeprom_data[0x10], 0xFF);
    ASSERT_NE(e.eeprom_commit_cycle, 0u);
    start();
    EXPECT_EQ(e.eeprom_state, 0);
    clock(EEPROM_WRITE_CYCLES);
    EXPECT_EQ(e.eeprom_commit_cycle, 0u);
    // The fifth byte wrapped onto the first byte of the 4-byte page.
    EXPECT_EQ(e.eeprom_data[0x10], 0x55);
    EXPECT_EQ(e.eeprom_data[0x11], 0x22);
    EXPECT_EQ(e.eeprom_data[0x12], 0x33);
    EXPECT_EQ(e.eeprom_data[0x13], 0x44);
    EXPECT_EQ(e.eeprom_data[0x14], 0xFF);
    // Random read: address byte with the R/W bit set, then bytes MSB first on bit 4 of $6000.
    stop();
    start();
    EXPECT_EQ(send((0x11 << 1) | 1), 1);
    EXPECT_EQ(receive(true), 0x22);
    EXPECT_EQ(receive(false), 0x33);
    stop();
    EXPECT_EQ(e.eeprom_state, 0);
    // The contents are battery data.
    ASSERT_EQ(rez_nvram_size(0), 128u);
    std::vector<uint8_t> saved(128);
    ASSERT_EQ(rez_nvram_export(0, saved.data(), saved.size()), 1);
    EXPECT_EQ(saved[0x10], 0x55);
}

TEST_F(Bandai, C24c02AnswersOnlyItsOwnDeviceAddress)
{
    boot(16, 0x20); // 256-byte EEPROM
    hw_eeprom_state &e = hw_cart.eeprom[0];
    ASSERT_EQ(e.eeprom_size, 256);
    start();
    EXPECT_EQ(send(0xA2), 0); // another device: no acknowledge, the chip goes idle
    EXPECT_EQ(e.eeprom_state, 0);
    stop();
    start();
    EXPECT_EQ(send(0xA0), 1);
    EXPECT_EQ(send(0xC5), 1);
    EXPECT_EQ(send(0x77), 1);
    stop();
    clock(EEPROM_WRITE_CYCLES + 1);
    EXPECT_EQ(e.eeprom_data[0xC5], 0x77);
    start();
    EXPECT_EQ(send(0xA0), 1);
    EXPECT_EQ(send(0xC5), 1);
    start(); // repeated START, then read
    EXPECT_EQ(send(0xA1), 1);
    EXPECT_EQ(receive(false), 0x77);
    stop();
}

TEST_F(Bandai, GarbageBitBangingLeavesTheChipIdle)
{
    boot(16, 0x20);
    hw_eeprom_state &e = hw_cart.eeprom[0];
    std::mt19937 rng(12345);
    int scl = 1, sda = 1;
    for (int i = 0; i < 20000; i++) {
        // SDA moves only while SCL is low: never a START, so the chip never leaves idle.
        if (rng() & 1)
            scl ^= 1;
        else if (!scl)
            sda = (int)(rng() & 1);
        lines(scl, sda);
        ASSERT_EQ(e.eeprom_state, 0) << i;
        ASSERT_EQ(e.eeprom_out, 0) << i;
    }
    // Any byte sequence whatsoever keeps every field in range.
    for (int i = 0; i < 20000; i++) {
        write(0x800D, (uint8_t)rng());
        ASSERT_LE(e.eeprom_state, 6);
        ASSERT_LE(e.eeprom_bits, 8);
        ASSERT_LE(e.eeprom_ack_phase, 2);
    }
    char msg[200];
    EXPECT_EQ(hw_cart_validate(&hw_cart, msg, sizeof msg), 1) << msg;
}

TEST_F(Bandai, DatachBarcodeBitFollowsTheModules)
{
    boot(157, 0, 256 * KB, 0, 7);
    write(0x800D, 0x80); // reads enabled
    uint8_t v = 0;
    hw_cart_cpu_read(0x6000, &v);
    EXPECT_EQ(v & 0x18, 0x10); // no barcode yet; nobody pulls the data line low
    // EAN-13 with its check digit worked out here.
    std::string d = "590123412345";
    int sum = 0;
    for (int i = 0; i < 12; i++)
        sum += (d[i] - '0') * ((i & 1) ? 3 : 1);
    d += (char)('0' + (10 - sum % 10) % 10);
    std::string wrong = d;
    wrong[12] = (char)('0' + ((wrong[12] - '0' + 1) % 10));
    EXPECT_EQ(rez_scan_barcode(wrong.c_str(), 100), 0);
    hw.cycles = 50000;
    ASSERT_EQ(rez_scan_barcode(d.c_str(), 100), 1);
    ASSERT_EQ(hw_cart.barcode_count, 160u);
    for (uint32_t m = 0; m < hw_cart.barcode_count; m++) {
        hw.cycles = 50000 + (uint64_t)m * 100 + 50;
        hw_cart_cpu_read(0x6000, &v);
        ASSERT_EQ((v >> 3) & 1, hw_cart.barcode_bits[m]) << m;
    }
    EXPECT_EQ(hw_cart.barcode_bits[0], 1);  // quiet zone
    EXPECT_EQ(hw_cart.barcode_bits[33], 0); // start guard bar
    hw.cycles = 50000 + 160 * 100;
    hw_cart_cpu_read(0x6000, &v);
    EXPECT_EQ(v & 0x08, 0); // after the last module
    hw.cycles = 49999;
    hw_cart_cpu_read(0x6000, &v);
    EXPECT_EQ(v & 0x08, 0); // before the start
    EXPECT_STREQ(hw_cart_native_decline(), "bandai_ppu_address_selects_prg");
}

TEST_F(Bandai, BaJump2OuterBitFollowsThePictureQuarter)
{
    boot(153, 0x70, 512 * KB, 0, 7);
    write(0x8000, 0); // quarter 0: outer 0
    write(0x8001, 1); // quarter 1: outer 1
    write(0x8008, 3);
    hw_cart_ppu_addr_watched(0x0000);
    EXPECT_EQ(prg_banks4()[0], 12u);
    EXPECT_EQ(prg_banks4()[4], 60u);
    hw_cart_ppu_addr_watched(0x0400);
    EXPECT_EQ(prg_banks4()[0], 16u * 4 + 12);
    EXPECT_EQ(prg_banks4()[4], 124u);
    EXPECT_EQ(hw_prg_is_stable(), 0);
    // RAM at $6000 is enabled by $800D bit 5; bit 7 clears bit 4 of what is read.
    write(0x6000, 0x3F);
    uint8_t v = 0x11;
    EXPECT_EQ(hw_cart_cpu_read(0x6000, &v), 1);
    EXPECT_EQ(v, 0x11);
    write(0x800D, 0x20);
    write(0x6000, 0x3F);
    EXPECT_EQ(hw_cart_cpu_read(0x6000, &v), 1);
    EXPECT_EQ(v, 0x3F);
    write(0x800D, 0xA0);
    hw_cart_cpu_read(0x6000, &v);
    EXPECT_EQ(v, 0x2F);
}

TEST_F(Bandai, IrqCounterCountsCpuCyclesFromTheLatch)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot(16, 0x20);
    write(0x800B, 5);
    write(0x800C, 0);
    hw.cycles++;
    hw_cart_cpu_write(0x800A, 1); // counter = latch; the next cycle does not count
    unsigned n = 0;
    while (!hw_cart_irq() && n < 100) {
        clock(1);
        n++;
    }
    EXPECT_EQ(n, 7u); // one skipped cycle, then 5..0 and the step from 0
    write(0x800A, 0);
    EXPECT_FALSE(hw_cart_irq());
    // The FCG registers at $6000 load the counter directly.
    write(0x600B, 0x34);
    write(0x600C, 0x12);
    EXPECT_EQ(hw_cart.irq_counter16, 0x1234);
    EXPECT_EQ(hw_cart.irq_latch16, 5);
}

TEST_F(Bandai, DiscreteAndOekaKidsLayouts)
{
    const LayoutCase cases[] = {
        {"70", {70, 0, 128 * KB, 128 * KB}, {{BC, 0x35}}, prg16(3, 7), chr8(5), -1},
        {"152", {152, 0, 128 * KB, 128 * KB}, {{BC, 0xB5}}, prg16(3, 7), chr8(5), 3},
        {"152 page 0", {152, 0, 128 * KB, 128 * KB}, {{BC, 0x25}}, prg16(2, 7), chr8(5), 2},
        {"16 banks",
         {16, 0, 256 * KB, 256 * KB},
         {{0x8008, 2}, {0x8000, 9}, {0x8009, 1}},
         prg16(2, 15),
         chr1(9, 0, 0, 0, 0, 0, 0, 0),
         0},
    };
    for (const LayoutCase &c : cases)
        check_layout(c);
    rez_cart_unload();
    boot(96, 0, 128 * KB, 0, 9); // 32 KB CHR-RAM
    write(BC, 0x05);
    EXPECT_EQ(prg_banks4(), prg32(1));
    EXPECT_EQ(chr_banks1(), chr4(4, 7));
    hw_cart_ppu_addr_watched(0x0000);
    hw_cart_ppu_addr_watched(0x2300); // first nametable read of a row: CHR bank from bits 8-9
    EXPECT_EQ(chr_banks1(), chr4(7, 7));
    hw_cart_ppu_addr_watched(0x2100); // still nametable: no change
    EXPECT_EQ(chr_banks1(), chr4(7, 7));
}

} // namespace
