// Board edge cases: serial-write timing, outer banks on picture A12, cartridge-RAM windows and
// keys, IRQ counters and their timing, pattern-fetch latches and CHR nametables.
#include "board_test.h"

namespace {

using namespace board_test;

// Each test loads one made-up cartridge, drives it with CPU register writes, PPU address calls and
// CHR or nametable fetches, and then checks the bank tables, the fields of hw_cart and the IRQ
// line. All tests work on the globals hw_cart and hw, so TearDown unloads the cartridge, and tests
// that go through several boards also unload between them. Time moves only as far as a test asks:
// the clocking helpers advance hw.cycles before they call the board's clock hook, so the board
// sees the new cycle number.
class BoardEdge : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    void boot(const Cart &c)
    {
        std::string error;
        ASSERT_TRUE(load(c, &error)) << error;
    }
    static void clock(unsigned n)
    {
        for (unsigned i = 0; i < n; i++) {
            hw.cycles++;
            hw_cart_cpu_clock();
        }
    }
    // CPU cycles until the IRQ line rises (limit when it does not).
    static unsigned cycles_to_irq(unsigned limit)
    {
        // Counting starts at 1, so the result includes the clock that raised the line. limit + 1
        // therefore means no IRQ and can't be confused with one on the last allowed cycle.
        for (unsigned i = 1; i <= limit; i++) {
            hw.cycles++;
            hw_cart_cpu_clock();
            if (hw_cart_irq())
                return i;
        }
        return limit + 1;
    }
    // Returns 1 when the board answers the address and 0 when it does not. v goes in holding the
    // bus value, which a board may leave alone or change only in part.
    static int read(uint16_t addr, uint8_t *v) { return hw_cart_cpu_read(addr, v); }
};

Cart make(unsigned mapper, unsigned sub = 0, uint32_t prg = 256 * KB, uint32_t chr = 128 * KB, uint8_t ram = 0)
{
    Cart c;
    c.mapper = mapper;
    c.submapper = sub;
    c.prg = prg;
    c.chr = chr;
    // The size is 64 << n bytes: 1 gives 128 bytes, 7 gives 8 KB and 9 gives 32 KB.
    c.ram_nibbles = ram;
    return c;
}

// --- MMC1 ----------------------------------------------------------------------------------------

TEST_F(BoardEdge, Mmc1SecondOfTwoConsecutiveWritesIsLost)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot(make(1));
    // An INC on $E000 writes twice on consecutive cycles: only the first bit shifts in.
    hw.cycles = 5000;
    // The calls go straight to the board so that the two writes fall exactly on cycles 5000 and
    // 5001.
    hw_cart_cpu_write(0xE000, 1);
    hw.cycles++;
    hw_cart_cpu_write(0xE000, 1);
    EXPECT_EQ(hw_cart.shift_count, 1);
    // Bits enter at bit 4 and move right. The 1 starts as $10, and the four zeros below take it
    // through $08, $04 and $02 to $01.
    EXPECT_EQ(hw_cart.shift, 0x10);
    // Four more bits a few cycles apart complete the register: value 1.
    for (int i = 0; i < 4; i++)
        write(0xE000, 0);
    EXPECT_EQ(hw_cart.prg, 1);
    EXPECT_EQ(hw_cart.shift_count, 0);
}

TEST_F(BoardEdge, Mmc1LargePrgFollowsPictureA12)
{
    boot(make(1, 0, 512 * KB, 8 * KB));
    // With 512 KB, bit 4 of the CHR register in use picks the 256 KB half of PRG. $A000 holds 0
    // and $C000 holds $10, so fetches below $1000 see banks 2 and 15, and fetches from $1000 see 2
    // + 16 = 18 and 15 + 16 = 31.
    write_all(cat({mmc1(0x8000, 0x1E), mmc1(0xA000, 0x00), mmc1(0xC000, 0x10), mmc1(0xE000, 2)}));
    hw_cart_ppu_addr_watched(0x0000);
    EXPECT_EQ(prg_banks4(), prg16(2, 15));
    EXPECT_FALSE(hw_prg_is_stable());
    hw_cart_ppu_addr_watched(0x1000);
    EXPECT_EQ(hw_cart.a12, 1);
    EXPECT_EQ(prg_banks4(), prg16(18, 31));
    hw_cart_ppu_addr_watched(0x0FF0);
    EXPECT_EQ(prg_banks4(), prg16(2, 15));
    // Both registers agree: stable again.
    write_all(mmc1(0xA000, 0x10));
    EXPECT_TRUE(hw_prg_is_stable());
}

TEST_F(BoardEdge, Mmc1RamBanksAndEnable)
{
    Cart c = make(1, 0, 256 * KB, 0, 9); // 32 KB RAM, CHR-RAM
    c.chr_ram_nibbles = 7;
    boot(c);
    EXPECT_EQ(hw_cart.ram_size, 32 * KB);
    write_all(mmc1(0xA000, 0x0C)); // S bits 2-3 = 3
    EXPECT_EQ(hw_cart.ram_bank_off, 24 * KB);
    write(0x6005, 0x5A);
    EXPECT_EQ(hw_cart.cart_ram[24 * KB + 5], 0x5A);
    uint8_t v = 0;
    EXPECT_EQ(read(0x6005, &v), 1);
    EXPECT_EQ(v, 0x5A);
    // PRG bit 4 disables the RAM on MMC1 ...
    write_all(mmc1(0xE000, 0x10));
    EXPECT_EQ(hw_cart.wram_readable, 0);
    v = 0x11;
    EXPECT_EQ(read(0x6005, &v), 0);
}

TEST_F(BoardEdge, Mmc1aIgnoresPrgBit4AsRamDisable)
{
    boot(make(155, 0, 256 * KB, 8 * KB, 7));
    write_all(mmc1(0xE000, 0x10));
    EXPECT_EQ(hw_cart.wram_readable, 1);
    EXPECT_EQ(hw_cart.wram_writable, 1);
}

TEST_F(BoardEdge, Mmc1CodeRamQuestions)
{
    Cart c = make(1, 0, 256 * KB, 0, 7);
    c.chr_ram_nibbles = 7;
    boot(c);
    EXPECT_TRUE(hw_cart_code_ram_supported());
    EXPECT_TRUE(hw_cart_code_ram_ready());
    write_all(mmc1(0xE000, 0x10));
    // Readiness follows the registers: the $E000 bit that disables the RAM at $6000 also withdraws
    // it for code.
    EXPECT_FALSE(hw_cart_code_ram_ready());
}

// --- discrete boards -----------------------------------------------------------------------------

TEST_F(BoardEdge, Cnrom185ChrEnabledAfterThreeDataPortReads)
{
    boot(make(185, 0, 32 * KB, 8 * KB));
    EXPECT_EQ(hw_cart_chr_read(0x0010), 0x11); // disabled: low address byte with bit 0 set
    // Two reads are one short of the threshold, so CHR must still be off. The third read turns it
    // on.
    for (int i = 0; i < 2; i++)
        hw_cart_ppu_data_read();
    EXPECT_EQ(hw_cart_chr_read(0x0010), 0x11);
    hw_cart_ppu_data_read();
    EXPECT_EQ(hw_cart_chr_read(0x0010), 0xA5); // CHR byte of bank 0
}

TEST_F(BoardEdge, Cnrom185SubmapperKey)
{
    boot(make(185, 5, 32 * KB, 8 * KB));
    EXPECT_EQ(hw_cart_chr_read(0x0020), 0x21);
    // Submapper 5 goes by the latched value instead of counting reads: writing 1 connects CHR at
    // once.
    write(BC, 0x01);
    EXPECT_EQ(hw_cart_chr_read(0x0020), 0xA5);
}

TEST_F(BoardEdge, Sunsoft2ChrRamDisable)
{
    Cart c = make(93, 0, 128 * KB, 0);
    c.chr_ram_nibbles = 7;
    boot(c);
    EXPECT_EQ(hw_cart.chr_writable[0], 1);
    // Bit 0 is clear in $10, which turns CHR-RAM off for writes and reads alike. A read then gives
    // the low address byte.
    write(BC, 0x10);
    EXPECT_EQ(hw_cart.chr_writable[0], 0);
    EXPECT_EQ(hw_cart_chr_read(0x0123), 0x23);
}

TEST_F(BoardEdge, Ntdec2722IrqAfter4096CyclesAndWindow)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot(make(40, 0, 64 * KB, 8 * KB));
    write(0xA000, 0);
    EXPECT_EQ(cycles_to_irq(5000), 4097u); // the cycle after the enable write does not count
    EXPECT_EQ(hw_cart_native_deadline(), 0u);
    write(0x8000, 0);
    EXPECT_EQ(hw_cart_irq(), 0);
    uint8_t v = 0;
    EXPECT_EQ(read(0x6000, &v), 1); // PRG 4 KB bank 12
    EXPECT_EQ(v, hw_cart.prg_rom[12 * 4096]);
}

TEST_F(BoardEdge, UxromBusConflictOnlyWithSubmapper2)
{
    boot(make(2, 2, 256 * KB, 8 * KB));
    // The written value is ANDed with the ROM byte: $FF & $00 = 0 selects bank 0. Without the
    // conflict $FF would select bank 15.
    write(0x8000, 0xFF); // ROM byte 0 is $00
    EXPECT_EQ(prg_banks4(), prg16(0, 15));
}

// --- Konami --------------------------------------------------------------------------------------

TEST_F(BoardEdge, Vrc4ScanlineCounterPeriods)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot(make(21, 0, 256 * KB, 128 * KB, 7));
    write(0xF000, 0x0E); // latch low nibble
    write(0xF002, 0x0F); // latch high nibble: latch $FE
    // From $FE the first step gives $FF and the second overflows and raises the IRQ, so two
    // periods of 114 cycles pass after the skipped one: 229 in all.
    write(0xF004, 0x02); // control: enable, scanline mode; counter = latch
    // The write cycle + 1 is skipped; then the counter steps every 114, 114, 113 cycles.
    const unsigned first = cycles_to_irq(1000);
    EXPECT_EQ(first, 1u + 114 + 114);
    write(0xF006, 0); // acknowledge (mode bit 0 clear: disabled)
    EXPECT_EQ(hw_cart_irq(), 0);
    EXPECT_EQ(hw_cart.irq_enable, 0);
}

TEST_F(BoardEdge, Vrc4CycleModeAndDeadline)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    // Board 23 decodes other address lines than board 21: the high latch nibble is at $F001 and
    // control at $F002, not at $F002 and $F004.
    boot(make(23, 0, 256 * KB, 128 * KB, 7));
    write(0xF000, 0x0A);
    write(0xF001, 0x0F); // latch $FA
    write(0xF002, 0x06); // cycle mode, enabled
    // The deadline counts the steps that pass without an IRQ and leaves out the skipped write
    // cycle. $FA reaches $FF in 5 steps, and the sixth wraps.
    EXPECT_EQ(hw_cart_native_deadline(), 5u);
    EXPECT_EQ(cycles_to_irq(100), 7u); // skipped write cycle + 6 steps to wrap
}

TEST_F(BoardEdge, Vrc2LatchWithoutRam)
{
    boot(make(22, 0, 128 * KB, 128 * KB, 0));
    write(0x6000, 0x01);
    uint8_t v = 0xA4;
    // The one-bit latch drives bit 0 only, and the other bits keep the bus value: $A4 becomes $A5.
    // At $7000 nothing answers.
    EXPECT_EQ(read(0x6000, &v), 1);
    EXPECT_EQ(v, 0xA5);
    v = 0x33;
    EXPECT_EQ(read(0x7000, &v), 0);
}

TEST_F(BoardEdge, Vrc3SixteenBitCounter)
{
    REZ_REQUIRE_MACHINE_CYCLE();
    boot(make(73, 0, 128 * KB, 8 * KB, 7));
    write(0x8000, 0xD);
    write(0x9000, 0xF);
    write(0xA000, 0xF);
    // The latch is written a nibble at a time, lowest first. From $FFFD two steps reach $FFFF and
    // the third wraps, which with the skipped cycle makes 4.
    write(0xB000, 0xF); // latch $FFFD
    write(0xC000, 0x02);
    EXPECT_EQ(hw_cart_native_deadline(), 2u);
    EXPECT_EQ(cycles_to_irq(20), 4u);
}

TEST_F(BoardEdge, Vrc6ChrRomNametablesDropWrites)
{
    boot(make(24, 0, 256 * KB, 128 * KB, 7));
    write(0xE002, 9);    // vrc_chr[6]
    write(0xB003, 0x10); // mode 0, nametables from CHR
    uint8_t b = 0;
    ASSERT_EQ(hw_cart_nt_read(0x2005, 1, &b), 1);
    // The test CHR-ROM holds the 1 KB bank number XOR $A5 here, so the byte read tells which bank
    // is mapped: 9 gives $AC.
    EXPECT_EQ(b, (uint8_t)(9 ^ 0xA5));
    // A result of 1 means the board claimed the write. Here it must drop it, because the target is
    // ROM. A result of 0, as in the last read below, leaves the access to the console's nametable
    // RAM.
    EXPECT_EQ(hw_cart_nt_write(0x2005, 0x77), 1);
    ASSERT_EQ(hw_cart_nt_read(0x2005, 1, &b), 1);
    EXPECT_EQ(b, (uint8_t)(9 ^ 0xA5));
    write(0xB003, 0x80); // RAM enable, nametable RAM again
    EXPECT_EQ(hw_cart_nt_read(0x2005, 1, &b), 0);
    EXPECT_EQ(hw_cart.wram_writable, 1);
}

// --- Namco ---------------------------------------------------------------------------------------

TEST_F(BoardEdge, Namco163RamKey)
{
    struct Case {
        uint8_t key;
        uint16_t addr;
        bool written;
    };
    // Writes need 4 in the key's high nibble, and each low bit protects one 2 KB window from $6000
    // up. $41 locks $6000-$67FF but leaves $6800 open, while $50 fails on the high nibble. Reads
    // answer whatever the key.
    const Case cases[] = {{0x40, 0x6000, true},  {0x40, 0x7FFF, true}, {0x4F, 0x6000, false}, {0x4F, 0x7800, false},
                          {0x41, 0x6000, false}, {0x41, 0x6800, true}, {0x50, 0x6800, false}};
    for (const Case &k : cases) {
        boot(make(19, 0, 256 * KB, 128 * KB, 7));
        write(0xF800, k.key);
        write(k.addr, 0x99);
        uint8_t v = 0;
        EXPECT_EQ(read(k.addr, &v), 1);
        EXPECT_EQ(v == 0x99, k.written) << std::hex << (int)k.key << " " << k.addr;
        rez_cart_unload();
    }
}

TEST_F(BoardEdge, Namco163NametableRamInChrSlotAndChrInNametables)
{
    boot(make(19, 0, 256 * KB, 128 * KB, 7));
    // Values from $E0 up select nametable RAM, with bit 0 as the page. $E1 in slot 2 therefore
    // sets bit 2 of chr_nt_bits and gives offset 1024.
    write(0x9000, 0xE1); // slot 2
    EXPECT_EQ(hw_cart.chr_nt_bits, 0x04);
    EXPECT_EQ(hw_cart.chr_off[2], 1024u);
    EXPECT_EQ(hw_cart.chr_writable[2], 1);
    write(0xE800, 0x40); // slots 0-3 may not show nametables
    EXPECT_EQ(hw_cart.chr_nt_bits, 0);
    write(0xC800, 0x05); // quarter 1 from CHR-ROM bank 5
    uint8_t b = 0;
    ASSERT_EQ(hw_cart_nt_read(0x2400, 1, &b), 1);
    EXPECT_EQ(b, (uint8_t)(5 ^ 0xA5));
    EXPECT_EQ(hw_cart_nt_write(0x2400, 1), 1);
    EXPECT_EQ(hw_cart_nt_read(0x2000, 1, &b), 1); // register 0: below $E0 too
    write(0xC000, 0xE1);
    EXPECT_EQ(hw_cart_nt_read(0x2000, 1, &b), 0);
    EXPECT_EQ(hw_cart_nt_a10(0x2000) & 0x400, 0x400u);
}

TEST_F(BoardEdge, Namco163IrqHoldsAt7FFF)
{
    boot(make(19, 0, 256 * KB, 128 * KB, 7));
    write(0x5000, 0xFE);
    // Bit 15 is the enable and the low 15 bits count, so $FFFE means enabled at $7FFE. One clock
    // reaches $7FFF, where the IRQ rises and the counter stays.
    write(0x5800, 0xFF);
    EXPECT_EQ(hw_cart_native_deadline(), 0u);
    EXPECT_EQ(cycles_to_irq(3), 1u);
    clock(5);
    EXPECT_EQ(hw_cart.n163_irq_counter, 0xFFFF);
    uint8_t v = 0;
    EXPECT_EQ(read(0x5000, &v), 1);
    EXPECT_EQ(v, 0xFF);
    write(0x5000, 0);
    EXPECT_EQ(hw_cart_irq(), 0);
}

// --- Sunsoft, Jaleco, Irem, Taito, MMC2/MMC4 -------------------------------------------------------

TEST_F(BoardEdge, Fme7IrqAndRamWindow)
{
    boot(make(69, 0, 256 * KB, 128 * KB, 9));
    write(0x8000, 14);
    write(0xA000, 2);
    write(0x8000, 15);
    write(0xA000, 0);
    write(0x8000, 13);
    // Bit 0 enables the IRQ and bit 7 the counting. The counter goes 2, 1, 0, and the third clock
    // wraps it and raises the line. Only a write to register 13 acknowledges.
    write(0xA000, 0x81);
    EXPECT_EQ(hw_cart_native_deadline(), 2u);
    EXPECT_EQ(cycles_to_irq(10), 3u);
    write(0x8000, 14);
    write(0xA000, 9); // the counter: no acknowledge
    EXPECT_EQ(hw_cart_irq(), 1);
    write(0x8000, 13);
    write(0xA000, 0);
    EXPECT_EQ(hw_cart_irq(), 0);

    write(0x8000, 8);
    // In register 8 bit 6 selects RAM over ROM and bit 7 enables that RAM. $C1 is RAM bank 1, $41
    // is RAM switched off so nothing answers, and $01 is 8 KB ROM bank 1, which starts at 4 KB
    // bank 2.
    write(0xA000, 0xC1);
    EXPECT_EQ(hw_cart.ram_bank_off, 8 * KB);
    write(0x6001, 0x42);
    EXPECT_EQ(hw_cart.cart_ram[8 * KB + 1], 0x42);
    write(0x8000, 8);
    write(0xA000, 0x41);
    uint8_t v = 0x10;
    EXPECT_EQ(read(0x6001, &v), 0);
    write(0x8000, 8);
    write(0xA000, 0x01);
    EXPECT_EQ(read(0x6001, &v), 1);
    EXPECT_EQ(v, hw_cart.prg_rom[2 * 4096 + 1]);
}

TEST_F(BoardEdge, Ss88006EightBitMode)
{
    boot(make(18));
    write(0xE000, 0x0);
    write(0xE001, 0x0);
    write(0xE002, 0x2);
    write(0xE003, 0x1);
    write(0xF000, 0);
    EXPECT_EQ(hw_cart.ss88_counter, 0x1200);
    write(0xF001, 0x05); // enabled, 8-bit
    EXPECT_EQ(hw_cart_native_deadline(), 0u);
    clock(1);
    EXPECT_EQ(hw_cart_irq(), 1);
    // Only the low byte counts in this mode: $00 wraps to $FF on the first clock, and the high
    // byte stays $12.
    EXPECT_EQ(hw_cart.ss88_counter, 0x12FF);
}

TEST_F(BoardEdge, H3001AndSunsoft3Counters)
{
    boot(make(65));
    write(0x9005, 0x00);
    write(0x9006, 0x05);
    write(0x9004, 0);
    write(0x9003, 0x80);
    EXPECT_EQ(hw_cart_native_deadline(), 4u);
    // This counter raises its IRQ on reaching 0, so 5 takes 5 clocks, and then it stops there. The
    // Sunsoft-3 counter below fires on the step from 0, so 3 takes 4 clocks, and it disables
    // itself.
    EXPECT_EQ(cycles_to_irq(10), 5u);
    clock(3);
    EXPECT_EQ(hw_cart.irq_counter16, 0);
    rez_cart_unload();

    boot(make(67));
    write(0xC800, 0x00);
    write(0xC800, 0x03);
    write(0xD800, 0x10);
    EXPECT_EQ(hw_cart_native_deadline(), 3u);
    EXPECT_EQ(cycles_to_irq(10), 4u);
    EXPECT_EQ(hw_cart.irq_enable, 0);
    write(0x8000, 0);
    EXPECT_EQ(hw_cart_irq(), 0);
}

TEST_F(BoardEdge, Mmc2AndMmc4LatchRanges)
{
    struct Case {
        unsigned mapper;
        uint16_t addr;
        uint8_t chr0, chr1;
    };
    // chr0 and chr1 are the latches expected after the fetch, and both start at 1. In the lower
    // half board 9 reacts to $0FD8 but not $0FD9, while board 10 takes the whole row of eight
    // addresses. In the upper half both react to the whole row.
    const Case cases[] = {{9, 0x0FD8, 0, 1}, {9, 0x0FD9, 1, 1},  {10, 0x0FD9, 0, 1}, {10, 0x0FEF, 1, 1},
                          {9, 0x1FDF, 1, 0}, {10, 0x1FE8, 1, 1}, {9, 0x0100, 1, 1}};
    for (const Case &k : cases) {
        boot(make(k.mapper));
        write(0xB000, 2);
        write(0xC000, 3);
        write(0xD000, 4);
        write(0xE000, 5);
        hw_cart_chr_read(k.addr);
        EXPECT_EQ(hw_cart.pattern_pending, 1);
        EXPECT_EQ(hw_cart.pattern_addr, k.addr);
        hw_cart_chr_read(0x0FD8); // ignored while one is pending
        EXPECT_EQ(hw_cart.pattern_addr, k.addr);
        EXPECT_EQ(hw_cart.chr0, 1); // nothing happens before the read cycle ends
        // The end of the read cycle applies the pending address, so the fetch that trips a latch
        // still gets its data from the old bank.
        hw_cart_ppu_rd(0);
        EXPECT_EQ(hw_cart.pattern_pending, 0);
        EXPECT_EQ(hw_cart.chr0, k.chr0) << k.mapper << " " << std::hex << k.addr;
        EXPECT_EQ(hw_cart.chr1, k.chr1) << k.mapper << " " << std::hex << k.addr;
        // Latch 0 picks the bank written to $B000 (2) and latch 1 the one at $C000 (3). The upper
        // half chooses between $D000 (4) and $E000 (5) in the same way.
        EXPECT_EQ(hw_cart.chr_off[0] >> 12, k.chr0 ? 3u : 2u);
        EXPECT_EQ(hw_cart.chr_off[4] >> 12, k.chr1 ? 5u : 4u);
        rez_cart_unload();
    }
}

TEST_F(BoardEdge, TaitoX1RamKeys)
{
    boot(make(80, 0, 128 * KB, 128 * KB, 1)); // 128 bytes
    write(0x7F00, 0x12);
    uint8_t v = 0x66;
    EXPECT_EQ(read(0x7F00, &v), 0);
    EXPECT_EQ(v, 0x66);
    write(0x7EF8, 0xA3);
    write(0x7F85, 0x34); // mirrored every 128 bytes
    EXPECT_EQ(read(0x7F05, &v), 1);
    EXPECT_EQ(v, 0x34);
    rez_cart_unload();

    boot(make(82, 0, 128 * KB, 128 * KB, 7));
    // On this board each RAM range has its own key: $CA at $7EF7 opens $6000, and $69 at $7EF8
    // opens $6800. $7400 lies past the RAM windows, so nothing answers there even with 8 KB
    // fitted.
    write(0x7EF7, 0xCA);
    write(0x6000, 0x10);
    write(0x6800, 0x20); // key 1 missing
    EXPECT_EQ(hw_cart.cart_ram[0], 0x10);
    EXPECT_EQ(hw_cart.cart_ram[0x800], 0x00);
    write(0x7EF8, 0x69);
    write(0x6800, 0x20);
    EXPECT_EQ(hw_cart.cart_ram[0x800], 0x20);
    EXPECT_EQ(read(0x7400, &v), 0);
}

TEST_F(BoardEdge, Sunsoft4ChrNametables)
{
    boot(make(68, 0, 128 * KB, 256 * KB, 7));
    write(0xC000, 0x02);
    write(0xD000, 0x03);
    // The nametable registers get bit 7 set, so 2 and 3 become banks $82 and $83. With vertical
    // mirroring $2400 uses the second register and $2800 the first again.
    write(0xE000, 0x10); // vertical, CHR nametables
    uint8_t b = 0;
    ASSERT_EQ(hw_cart_nt_read(0x2400, 1, &b), 1);
    EXPECT_EQ(b, (uint8_t)(0x83 ^ 0xA5)); // reg 5 = $83 (bank 131 of 256)
    ASSERT_EQ(hw_cart_nt_read(0x2800, 1, &b), 1);
    EXPECT_EQ(b, (uint8_t)(0x82 ^ 0xA5));
    EXPECT_EQ(hw_cart_nt_write(0x2000, 1), 1);
    EXPECT_EQ(hw_cart.wram_readable, 0);
    write(0xF000, 0x10);
    EXPECT_EQ(hw_cart.wram_readable, 1);
}

TEST_F(BoardEdge, Board207NametablePagesFromChrRegisters)
{
    boot(make(207));
    // Bit 7 of each of these CHR registers supplies the nametable page: $7EF0 for $2000 and $7EF1
    // for $2C00. Only bit 10 of the returned address matters here, hence the mask.
    write(0x7EF0, 0x80);
    write(0x7EF1, 0x00);
    EXPECT_EQ(hw_cart_nt_a10(0x2000) & 0x400, 0x400u);
    EXPECT_EQ(hw_cart_nt_a10(0x2C00) & 0x400, 0u);
}

} // namespace
