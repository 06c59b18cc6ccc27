// Picture unit: registers, memories, open bus, frame timing, pixels, validation, hash and dump.
#include "test_ppu_machine.h"

#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu_internal.h"

#include <cstdio>
#include <random>
#include <string>

using namespace ppu_test;

namespace {

class Ppu : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override { rez_cart_unload(); }
};

TEST_F(Ppu, PowerOnMemories)
{
    const uint8_t start[8] = {0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0, 0x0F, 0x0F};
    EXPECT_EQ(0, memcmp(ppu.nametable, start, 8));
    EXPECT_EQ(ppu.nametable[16], 0x0F);
    EXPECT_EQ(ppu.nametable[18], 0xF0);
    EXPECT_EQ(ppu.nametable[2048], 0x00);
    EXPECT_EQ(ppu.palette[2], 0x28);
    EXPECT_EQ(ppu.palette[22], 0x21);
    EXPECT_EQ(ppu.palette[29], 0x10);
    EXPECT_EQ(ppu.odd_frame, 1);
    for (uint8_t b : ppu.oam2)
        EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(ppu.io_next_decay, ~0ull);
    EXPECT_EQ(ppu_native_on, 0);
    EXPECT_STREQ(reference_rez_ppu_implementation(), "HLE");
    char msg[128];
    EXPECT_EQ(ppu_state_validate(&ppu, msg, sizeof msg), 1) << msg;
}

TEST_F(Ppu, OamWritesMaskAttributeBytes)
{
    write(0x2003, 0x02);
    write(0x2004, 0xFF);
    write(0x2004, 0xFF);
    EXPECT_EQ(ppu.oam[2], 0xE3);
    EXPECT_EQ(ppu.oam[3], 0xFF);
    EXPECT_EQ(ppu.oam_addr, 4);
    write(0x2003, 0x02);
    EXPECT_EQ(read(0x2004), 0xE3);
}

TEST_F(Ppu, OamWritesRefusedWhileRendering)
{
    write(0x2001, 0x18);
    const struct {
        uint8_t from, to;
    } cases[] = {{0x05, 0x08}, {0xFE, 0x00}, {0x10, 0x14}};
    for (const auto &c : cases) {
        run_to(100, 5); // clear phase: the evaluation leaves the OAM address alone
        uint8_t before[256];
        memcpy(before, ppu.oam, 256);
        write(0x2003, c.from);
        write(0x2004, 0x55);
        EXPECT_EQ(ppu.oam_addr, c.to) << (int)c.from;
        EXPECT_EQ(0, memcmp(before, ppu.oam, 256));
    }
}

TEST_F(Ppu, StatusReadResetsToggle)
{
    write(0x2006, 0x21);
    read(0x2002);
    write(0x2006, 0x13);
    EXPECT_EQ(ppu.t >> 8, 0x13);
    EXPECT_EQ(ppu.addr_latch, 1);
}

TEST_F(Ppu, ScrollWritesToggleOnceLanded)
{
    write(0x2005, 0x7D); // fine x 5, coarse x 15
    write(0x2005, 0x5E); // fine y 6, coarse y 11
    cycles(2);
    EXPECT_EQ(ppu.fine_x, 5);
    EXPECT_EQ(ppu.t & 0x1F, 15);
    EXPECT_EQ((ppu.t >> 12) & 7, 6);
    EXPECT_EQ((ppu.t >> 5) & 31, 11);
    EXPECT_EQ(ppu.addr_latch, 0);
}

TEST_F(Ppu, SecondAddressWriteReachesVLater)
{
    write(0x2006, 0x23);
    write(0x2006, 0x45);
    EXPECT_NE(ppu.v, 0x2345); // lands 4 or 5 dots after the write
    cycles(2);
    EXPECT_EQ(ppu.v, 0x2345);
}

TEST_F(Ppu, VramRoundTripThroughMirrors)
{
    vram_write(0x2123, 0xA5);
    EXPECT_EQ(vram_read(0x2123), 0xA5);
    // Horizontal mirroring: $2400 shows $2000.
    vram_write(0x2000, 0x11);
    EXPECT_EQ(vram_read(0x2400), 0x11);
    EXPECT_EQ(vram_read(0x3000), 0x11); // $3000-$3EFF mirrors $2000
    // Pattern memory (CHR-RAM) round trip.
    vram_write(0x0123, 0x5A);
    EXPECT_EQ(vram_read(0x0123), 0x5A);
    EXPECT_EQ(hw_cart.chr[0x123], 0x5A);
}

TEST_F(Ppu, IncrementOf32)
{
    write(0x2000, 0x04);
    write(0x2006, 0x20);
    write(0x2006, 0x00);
    cycles(2);
    write(0x2007, 1);
    cycles(2);
    EXPECT_EQ(ppu.v, 0x2020);
}

TEST_F(Ppu, PaletteReadKeepsOpenBusAndBuffersNametable)
{
    vram_write(0x2F01, 0x77);
    vram_write(0x3F01, 0x2A);
    write(0x2000, 0xC0); // open bus bits 6-7 set
    write(0x2006, 0x3F);
    write(0x2006, 0x01);
    cycles(2);
    ppu.io_bus = 0xC0;
    EXPECT_EQ(read(0x2007), 0xC0 | 0x2A);
    cycles(3);
    EXPECT_EQ(ppu.read_buffer, 0x77);
    // Greyscale: bits 0-3 of the palette part read 0.
    write(0x2001, 0x01);
    cycles(2);
    write(0x2006, 0x3F);
    write(0x2006, 0x01);
    cycles(2);
    EXPECT_EQ(read(0x2007) & 0x3F, 0x20);
}

TEST_F(Ppu, PaletteMirrorsAndSixBits)
{
    vram_write(0x3F10, 0xFF);
    EXPECT_EQ(ppu.palette[0], 0x3F);
    vram_write(0x3F05, 0x12);
    EXPECT_EQ(ppu.palette[5], 0x12);
    EXPECT_EQ(ppu.palette[0x15], 0x02); // untouched power-on value of entry $15
}

TEST_F(Ppu, OpenBusDecays)
{
    write(0x2000, 0xFF);
    write(0x2000, 0x00); // keep NMI off; value 0 would stop decay
    write(0x2003, 0xFF);
    EXPECT_EQ(read(0x2000), 0xFF);
    // A $2002 read refreshes only bits 5-7.
    const uint64_t first = ppu.io_decay_clock;
    cycles(300000);
    read(0x2002);
    cycles(1786830 / 3 - 300000 + 10);
    EXPECT_GE(ppu.io_decay_clock, first);
    const uint8_t now = read(0x2000);
    EXPECT_EQ(now & 0x1F, 0);
    // After a full span untouched, everything has gone.
    cycles(1786830 / 3 + 10);
    EXPECT_EQ(read(0x2000), 0);
}

TEST_F(Ppu, DecaySpanMatchesDotByDot)
{
    ppu_state a;
    write(0x2003, 0xA5);
    cycles(1000);
    read(0x2002); // refresh bits 5-7 only: two deadlines
    a = ppu;
    const uint64_t span = PPU_STATE_SAVED_BYTES; // any span covering no deadline first
    io_bus_decay_span(span);
    ppu_state bulk = ppu;
    ppu = a;
    for (uint64_t i = 0; i < span; i++)
        ppu_io_decay_step();
    EXPECT_EQ(bulk.io_bus, ppu.io_bus);
    EXPECT_EQ(bulk.io_decay_clock, ppu.io_decay_clock);
    // Across both deadlines.
    ppu = a;
    io_bus_decay_span(2000000);
    bulk = ppu;
    ppu = a;
    for (uint64_t i = 0; i < 2000000; i++)
        ppu_io_decay_step();
    EXPECT_EQ(bulk.io_bus, ppu.io_bus);
    EXPECT_EQ(bulk.io_bus, 0);
    EXPECT_EQ(bulk.io_decay_clock, ppu.io_decay_clock);
    EXPECT_EQ(bulk.io_next_decay, ppu.io_next_decay);
}

TEST_F(Ppu, VblankFlagRisesAtLine241Dot1AndReadClears)
{
    run_to(241, 0);
    while (!(ppu.scanline == 241 && ppu.dot >= 3))
        cycle();
    EXPECT_EQ(ppu.vblank, 1);
    EXPECT_EQ(read(0x2002) & 0x80, 0x80);
    EXPECT_EQ(ppu.vblank, 0);
    EXPECT_EQ(read(0x2002) & 0x80, 0);
    run_to(261, 10);
    EXPECT_EQ(ppu.can_s0hit, 1);
}

// Dot-counter values at which the vertical-blank flag rose, over `count` frames.
std::vector<uint64_t> vblank_starts(int count)
{
    std::vector<uint64_t> starts;
    for (int i = 0; i < 400000 && (int)starts.size() < count; i++) {
        const bool was = ppu.vblank;
        cycle();
        if (!was && ppu.vblank) {
            starts.push_back(ppu.nat.dot_counter - (ppu.dot - 1));
            read(0x2002);
        }
    }
    return starts;
}

TEST_F(Ppu, FrameLengthsOddAndEven)
{
    std::vector<uint64_t> s = vblank_starts(3);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1] - s[0], 89342u); // rendering off: every frame is full length
    EXPECT_EQ(s[2] - s[1], 89342u);
    write(0x2001, 0x08);
    s = vblank_starts(4);
    ASSERT_EQ(s.size(), 4u);
    const uint64_t a = s[2] - s[1], b = s[3] - s[2];
    EXPECT_EQ(a + b, 89341u + 89342u);
    EXPECT_NE(a, b);
}

TEST_F(Ppu, BlankScreenShowsPaletteEntryUnderV)
{
    vram_write(0x3F00, 0x0F);
    vram_write(0x3F05, 0x21);
    write(0x2006, 0x3F);
    write(0x2006, 0x05);
    for (int f = 0; f < 2; f++) {
        run_to(100, 0);
        run_to(200, 0);
    }
    EXPECT_EQ(hw_frame_index[120 * 256 + 30] & 0x3F, 0x21);
    write(0x2006, 0x20);
    write(0x2006, 0x00);
    run_to(241, 10);
    run_to(200, 0);
    EXPECT_EQ(hw_frame_index[120 * 256 + 30] & 0x3F, 0x0F);
}

// A background tile and a sprite over it: pixels, emphasis bits and sprite 0 hit.
TEST_F(Ppu, BackgroundSpriteAndHit)
{
    // Tile 1: low plane solid (pattern 1). Tile 2: both planes solid (pattern 3).
    for (int r = 0; r < 8; r++) {
        vram_write((uint16_t)(0x0010 + r), 0xFF);
        vram_write((uint16_t)(0x0020 + r), 0xFF);
        vram_write((uint16_t)(0x0028 + r), 0xFF);
    }
    for (uint16_t a = 0x2000; a < 0x23C0; a++)
        vram_write(a, 0);
    for (uint16_t a = 0x23C0; a < 0x2400; a++)
        vram_write(a, 0);
    vram_write(0x2000 + 10 * 32 + 4, 1); // tile row 10, column 4: x 32-39, y 80-87
    vram_write(0x3F00, 0x0F);
    vram_write(0x3F01, 0x16);
    vram_write(0x3F13, 0x2A); // sprite palette 0, pattern 3
    write(0x2003, 0);
    const uint8_t sprite0[4] = {83, 2, 0x00, 36}; // y 84-91, x 36-43
    for (uint8_t b : sprite0)
        write(0x2004, b);
    for (int i = 4; i < 256; i++)
        write(0x2004, 0xFF);
    write(0x2006, 0);
    write(0x2006, 0);
    write(0x2005, 0);
    write(0x2005, 0);
    write(0x2001, 0x1E);
    read(0x2002);
    run_to(241, 10);
    EXPECT_EQ(read(0x2002) & 0x40, 0); // vblank-time read: hit cleared only at pre-render
    run_to(261, 10);
    EXPECT_EQ(read(0x2002) & 0x40, 0);
    run_to(100, 0);
    EXPECT_EQ(read(0x2002) & 0x40, 0x40);
    run_to(241, 10);
    const uint16_t *f = hw_frame_index;
    EXPECT_EQ(f[80 * 256 + 32] & 0x3F, 0x16); // background pattern 1
    EXPECT_EQ(f[80 * 256 + 31] & 0x3F, 0x0F); // backdrop
    EXPECT_EQ(f[85 * 256 + 37] & 0x3F, 0x2A); // sprite in front
    EXPECT_EQ(f[90 * 256 + 40] & 0x3F, 0x2A); // sprite over backdrop
    EXPECT_EQ(f[90 * 256 + 44] & 0x3F, 0x0F);
    EXPECT_EQ(hw_frame_bg[80 * 256 + 32], 1);
    EXPECT_EQ(hw_frame_bg[80 * 256 + 31], 0);
    EXPECT_EQ(hw_frame_lines[80].mask, 0x1E);
    // Emphasis bits land in bits 6-8, greyscale masks to the grey column.
    write(0x2001, 0x1E | 0xA0 | 0x01);
    run_to(241, 10);
    run_to(241, 10);
    EXPECT_EQ(f[80 * 256 + 32], (uint16_t)(0x10 | 5 << 6));
}

TEST_F(Ppu, NineSpritesSetOverflow)
{
    write(0x2003, 0);
    for (int i = 0; i < 64; i++) {
        const uint8_t y = i < 9 ? 50 : 0xF0;
        const uint8_t s[4] = {y, 0, 0, (uint8_t)(i * 8)};
        for (uint8_t b : s)
            write(0x2004, b);
    }
    write(0x2001, 0x18);
    read(0x2002);
    run_to(241, 10);
    run_to(40, 0);
    EXPECT_EQ(read(0x2002) & 0x20, 0);
    run_to(52, 0);
    EXPECT_EQ(read(0x2002) & 0x20, 0x20);
}

TEST_F(Ppu, SecondaryOamReadsFFDuringClear)
{
    write(0x2001, 0x18);
    run_to(241, 10);
    run_to(50, 20);
    EXPECT_EQ(read(0x2004), 0xFF);
}

// Switching rendering off steps the OAM address once when the switch-off meets the sprite
// evaluation of its own line, and only then: not from the previous line's sprite fetches or
// tail, and not from the clear phase once rendering is back before the evaluation starts.
TEST_F(Ppu, SwitchOffStepsOamAddressOnlyInItsOwnEvaluation)
{
    const uint8_t sprite0[4] = {9, 0x22, 0x01, 0x40}; // in range of lines 9-16
    write(0x2003, 0);
    for (int i = 0; i < 64; i++)
        for (int b = 0; b < 4; b++)
            write(0x2004, i ? (b ? 0x00 : 0xF0) : sprite0[b]);
    write(0x2001, 0x18);
    read(0x2002);
    run_to(241, 10);
    // Off in the pre-render line's tail: line 0 evaluates nothing, the address stays.
    run_to(261, 325);
    write(0x2003, 0x10);
    write(0x2001, 0x00);
    run_to(1, 0);
    EXPECT_EQ(ppu.oam_addr, 0x10);
    // Off and on again inside the clear phase of line 10: the evaluation starts aligned and
    // copies sprite 0 whole into secondary OAM.
    write(0x2001, 0x18);
    run_to(10, 10);
    write(0x2001, 0x00);
    cycles(5);
    write(0x2001, 0x18);
    run_to(10, 250);
    EXPECT_EQ(0, memcmp(ppu.oam2, sprite0, 4));
    // Off in the middle of the evaluation of line 20: one step leaves the address misaligned.
    run_to(20, 100);
    write(0x2001, 0x00);
    run_to(21, 100);
    EXPECT_EQ(ppu.oam_addr & 3, 1);
}

// Switching rendering off in the clear phase of a visible line arms the OAM row copy: OAM
// bytes 0-7 over the row of the secondary address at the switch-off. Rendering back during
// vertical blank carries it out on the pre-render line; rendering back on a line that renders
// calls it off, at every alignment (at alignments 0 and 3 it used to copy at once).
struct row_copy_case {
    unsigned align;
    bool back_in_vblank;
};

class PpuRowCopy : public ::testing::TestWithParam<row_copy_case> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(PpuRowCopy, HappensOnlyWhenRenderingComesBackOutsideTheRenderedLines)
{
    const row_copy_case &c = GetParam();
    boot(cart_options(), c.align);
    const uint8_t row0[8] = {0xF0, 0x5A, 0x01, 0x33, 0xF0, 0xA5, 0x02, 0x44};
    write(0x2003, 0);
    for (int i = 0; i < 256; i++)
        write(0x2004, i < 8 ? row0[i] : (i & 3) ? 0x00 : 0xF0);
    write(0x2001, 0x18);
    read(0x2002);
    run_to(241, 10);
    run_to(20, 20);
    write(0x2001, 0x00);
    run_to(21, 0);
    ASSERT_TRUE(ppu.oamc_pending) << "the switch-off did not arm the row copy";
    const unsigned row = ppu.oamc_index;
    ASSERT_GT(row, 0u) << "a copy of row 0 over itself would show nothing";
    ASSERT_LT(row, 32u);
    if (c.back_in_vblank) {
        run_to(250, 0);
        write(0x2001, 0x18);
    } else {
        run_to(30, 20);
        write(0x2001, 0x18);
    }
    run_to(40, 0);
    EXPECT_EQ(ppu.oamc_pending, 0);
    int copies = 0;
    for (unsigned r = 1; r < 32; r++)
        copies += memcmp(&ppu.oam[r * 8], row0, 8) == 0;
    EXPECT_EQ(copies, c.back_in_vblank ? 1 : 0);
    EXPECT_EQ(memcmp(&ppu.oam[row * 8], row0, 8) == 0, c.back_in_vblank) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Alignments, PpuRowCopy,
                         ::testing::Values(row_copy_case{0, true}, row_copy_case{1, true}, row_copy_case{2, true},
                                           row_copy_case{3, true}, row_copy_case{0, false}, row_copy_case{1, false},
                                           row_copy_case{2, false}, row_copy_case{3, false}),
                         [](const ::testing::TestParamInfo<row_copy_case> &i) {
                             return std::string(i.param.back_in_vblank ? "BackInVblank" : "BackOnALine") + "_align" +
                                    std::to_string(i.param.align);
                         });

// A switch-off early in line 0's clear phase (the write ending at dot 7), rendering then off
// until vertical blank: the copy on the pre-render line goes to the row of the secondary
// address the clear phase had when the switch-off took effect, 2 dots after the write at
// alignments 0 and 3 (row 4), 3 dots after it at 1 and 2 (row 5). The evaluation that follows
// with rendering off does not move it (it used to round 5 up to 8).
TEST(PpuRowCopyRow, ClearPhaseSwitchOffKeepsTheClearsRow)
{
    const unsigned expected[4] = {4, 5, 5, 4};
    for (unsigned align = 0; align < 4; align++) {
        SCOPED_TRACE("alignment " + std::to_string(align));
        boot(cart_options(), align);
        write(0x2003, 0);
        for (int i = 0; i < 256; i++)
            write(0x2004, i == 0 ? 0x00 : 0xFF);
        write(0x2001, 0x18);
        read(0x2002);
        run_to(241, 10);
        run_to(261, 300);
        run_to(0, 3);
        write(0x2001, 0x00);
        ASSERT_EQ(ppu.dot, 7u);
        run_to(2, 0);
        EXPECT_EQ(ppu.oamc_index, expected[align]);
        EXPECT_EQ(ppu.oam_addr, 0) << "the evaluation stepped the OAM address with rendering off";
        run_to(250, 0);
        write(0x2001, 0x18);
        run_to(0, 100);
        for (unsigned r = 1; r < 32; r++)
            EXPECT_EQ(ppu.oam[r * 8], r == expected[align] ? 0x00 : 0xFF) << "row " << r;
        rez_cart_unload();
    }
}

// The dummy nametable fetch of dot 257 (the first of the sprite fetches) puts v on the bus as
// the line left it, before the horizontal bits of t are copied into v on that same dot.
TEST_F(Ppu, Dot257FetchesWithVBeforeTheHorizontalCopy)
{
    write(0x2005, 5 << 3); // coarse X 5 in t
    write(0x2005, 0);
    write(0x2001, 0x18);
    read(0x2002);
    run_to(241, 10);
    run_to(20, 240);
    for (unsigned guard = 0; guard < 40 && ppu.dot != 256; guard++) {
        ppu_dot();
        ppu_half_dot();
    }
    ASSERT_EQ(ppu.dot, 256);
    const uint16_t line_v = ppu.v;
    ASSERT_NE(line_v & 0x041F, ppu.t & 0x041F); // coarse X moved on with the line's fetches
    ppu_dot();
    EXPECT_EQ(ppu.vbus & 0x3FFF, 0x2000 | (line_v & 0x0FFF));
    EXPECT_EQ(ppu.v & 0x041F, ppu.t & 0x041F);
    EXPECT_EQ(ppu.v & ~0x041F, line_v & ~0x041F);
}

// A $2007 read whose read strobe falls on a dot where a fetch raises the address latch: with
// ALE and Read together the external latch keeps the byte just read, not the low half of the
// address the fetch drives, and the fetch of the next dot reads from there. A strobe on a
// fetch's read dot leaves the latch to the fetches.
TEST_F(Ppu, ReadStrobeOnAnAddressLatchDotKeepsTheReadByteInTheLatch)
{
    cart_options o;
    o.chr_ram = true;
    unsigned latch_dots = 0, read_dots = 0;
    for (unsigned shift = 0; shift < 6; shift++) {
        boot(o);
        write(0x2006, 0x00); // pattern bytes that differ from their addresses' low halves
        write(0x2006, 0x00);
        for (unsigned a = 0; a < 0x2000; a++)
            write(0x2007, (uint8_t)(a * 7 + 0x35 + (a >> 8)));
        for (unsigned a = 0x2000; a < 0x2400; a++)
            write(0x2007, (uint8_t)(a < 0x23C0 ? 0x4B + (a & 0x0F) : 0xFF));
        write(0x2006, 0x00);
        write(0x2006, 0x00);
        write(0x2001, 0x08);
        read(0x2002);
        run_to(241, 10);
        run_to(3, 200);
        cycles(shift / 3);
        for (unsigned i = 0; i < shift % 3; i++) {
            ppu_dot();
            ppu_half_dot();
        }
        read(0x2007);
        bool seen = false;
        for (unsigned guard = 0; guard < 12 && !seen; guard++) {
            const uint8_t latch_before = ppu.octal_latch;
            ppu_dot();
            if (!ppu.pd_rb) {
                ppu_half_dot();
                continue;
            }
            seen = true;
            const unsigned dot = ppu.dot;
            ASSERT_TRUE(dot > 200 && dot < 256) << dot;
            const uint8_t read_byte = ppu.read_buffer;
            if (dot & 1) {
                latch_dots++;
                EXPECT_EQ(ppu.octal_latch, read_byte) << "strobe on address-latch dot " << dot;
                ppu_half_dot();
                const uint16_t at = (uint16_t)((ppu.vbus & 0x3F00) | ppu.octal_latch);
                ppu_dot();
                const uint8_t want = at < 0x2000 ? ppu_pattern_read(at) : ppu_nt_read(at);
                EXPECT_EQ(ppu.fetch_data, want) << "fetch after dot " << dot << " from $" << std::hex << at;
            } else {
                read_dots++;
                EXPECT_EQ(ppu.octal_latch, latch_before) << "strobe on read dot " << dot;
            }
        }
        EXPECT_TRUE(seen) << "no read strobe after the $2007 read, shift " << shift;
    }
    EXPECT_GT(latch_dots, 0u);
    EXPECT_GT(read_dots, 0u);
}

TEST(PpuFourScreen, SeparateNametables)
{
    cart_options o;
    o.four_screen = true;
    boot(o);
    vram_write(0x2000, 0x12);
    vram_write(0x2C00, 0x34);
    EXPECT_EQ(vram_read(0x2000), 0x12);
    EXPECT_EQ(vram_read(0x2C00), 0x34);
    EXPECT_EQ(ppu.nametable[3 * 1024], 0x34);
    rez_cart_unload();
}

// Bad input: every value to every register through every mirror, at every dot of a frame,
// keeps the record valid and never changes read-only pattern memory.
TEST(PpuBadInput, RandomRegisterTrafficStaysInRange)
{
    cart_options o;
    o.chr_ram = false;
    o.chr_fill = 0x5C;
    boot(o);
    std::mt19937 rng(12345);
    char msg[160];
    for (int i = 0; i < 60000; i++) {
        const uint16_t addr = (uint16_t)(0x2000 + (rng() & 0x1FFF));
        const uint8_t value = (uint8_t)rng();
        if (rng() & 1)
            write(addr, value);
        else
            read(addr);
        cycles(rng() % 3);
        ASSERT_EQ(ppu_state_validate(&ppu, msg, sizeof msg), 1) << msg << " after access " << i;
    }
    for (uint32_t i = 0; i < hw_cart.chr_len; i++)
        ASSERT_EQ(hw_cart.chr[i], 0x5C) << "CHR-ROM byte " << i << " changed";
    rez_cart_unload();
}

TEST_F(Ppu, PatternWritesToRomAreDropped)
{
    rez_cart_unload();
    cart_options o;
    o.chr_ram = false;
    o.chr_fill = 0x33;
    boot(o);
    vram_write(0x0000, 0x99);
    vram_write(0x1FFF, 0x99);
    EXPECT_EQ(hw_cart.chr[0], 0x33);
    EXPECT_EQ(hw_cart.chr[0x1FFF], 0x33);
    EXPECT_EQ(vram_read(0x0000), 0x33);
}

// ---- validation -----------------------------------------------------------------------------

TEST_F(Ppu, ValidatorRejectsOutOfRangeFields)
{
    struct bad_case {
        const char *name;
        void (*spoil)(ppu_state &);
    };
    const bad_case cases[] = {
        {"dot", [](ppu_state &s) { s.dot = 341; }},
        {"scanline", [](ppu_state &s) { s.scanline = 312; }},
        {"fine_x", [](ppu_state &s) { s.fine_x = 8; }},
        {"oam2_addr", [](ppu_state &s) { s.oam2_addr = 32; }},
        {"oamc_index", [](ppu_state &s) { s.oamc_index = 33; }},
        {"eval_tick", [](ppu_state &s) { s.eval_tick = 4; }},
        {"v", [](ppu_state &s) { s.v = 0x8000; }},
        {"vbus", [](ppu_state &s) { s.vbus = 0x4000; }},
        {"color", [](ppu_state &s) { s.color[2] = 0x40; }},
        {"rl", [](ppu_state &s) { s.rl[4] = 2; }},
        {"render_count", [](ppu_state &s) { s.render_count = 6; }},
        {"w2006_delay", [](ppu_state &s) { s.w2006_delay = 9; }},
        {"palette", [](ppu_state &s) { s.palette[31] = 0x80; }},
        {"line_sprites", [](ppu_state &s) { s.nat.line_sprites = 9; }},
        {"emphasis", [](ppu_state &s) { s.emphasis = 8; }},
    };
    for (const bad_case &c : cases) {
        ppu_state s = ppu;
        c.spoil(s);
        char msg[160] = "untouched";
        EXPECT_EQ(ppu_state_validate(&s, msg, sizeof msg), 0) << c.name;
        EXPECT_NE(std::string(msg).find(c.name), std::string::npos) << msg;
    }
    char small[8];
    ppu_state s = ppu;
    s.dot = 999;
    EXPECT_EQ(ppu_state_validate(&s, small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 7u);
    EXPECT_EQ(ppu_state_validate(nullptr, nullptr, 0), 0);
}

// ---- hash and dump -----------------------------------------------------------------------------

TEST_F(Ppu, DumpFormat)
{
    run_to(241, 5);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ppu_state_dump(f);
    rewind(f);
    std::string dump;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        dump.append(chunk, n);
    fclose(f);
    EXPECT_EQ(dump.rfind("ppu.scanline F100\n", 0), 0u) << dump.substr(0, 40);
    size_t lines = 0;
    for (char c : dump)
        lines += c == '\n';
    EXPECT_EQ(lines, PPU_FIELD_COUNT);
    const size_t at = dump.find("ppu.io_decay_deadline ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = dump.substr(at, dump.find('\n', at) - at);
    EXPECT_EQ(line.size(), strlen("ppu.io_decay_deadline") + 2 * (1 + 64));
    EXPECT_NE(dump.find("ppu.nat "), std::string::npos);
}

TEST_F(Ppu, HashFollowsPlaneRegistersNotRepresentation)
{
    cycles(1000);
    const uint64_t h = ppu_state_hash(7);
    EXPECT_EQ(ppu_state_hash(7), h);
    EXPECT_NE(ppu_state_hash(8), h);
    // Changing one plane register bit changes the hash.
    const uint32_t saved = ppu.bg_shift;
    ppu.bg_shift ^= 1u << 6; // bit 3 of bg_lo
    EXPECT_NE(ppu_state_hash(7), h);
    ppu.bg_shift = saved;
    EXPECT_EQ(ppu_state_hash(7), h);
    // OAM is outside the field table.
    ppu.oam[10] ^= 0xFF;
    EXPECT_EQ(ppu_state_hash(7), h);
}

TEST(PpuFields, TableCoversRecordInOrder)
{
    uint64_t end = 0;
    for (const ppu_field &f : ppu_fields) {
        EXPECT_GE(f.offset, end) << f.name;
        end = f.offset + f.size;
    }
    EXPECT_EQ(end, (uint64_t)PPU_STATE_SAVED_BYTES);
    EXPECT_STREQ(ppu_fields[0].name, "scanline");
    EXPECT_STREQ(ppu_fields[109].name, "nat");
    EXPECT_EQ(ppu_fields[77].offset, 172u);
    for (unsigned i = 0; i < 256; i++)
        for (unsigned k = 0; k < 8; k++)
            ASSERT_EQ((ppu_plane_spread8[i] >> (2 * k)) & 1, (i >> k) & 1u);
}

TEST_F(Ppu, OamStoreWindow)
{
    EXPECT_EQ(ppu_oam_store_window(), 0u); // line 0
    run_to(245, 100);
    const uint32_t c = (261 - ppu.scanline) * 341 - ppu.dot;
    EXPECT_EQ(ppu_oam_store_window(), c / 3 - 1);
    const uint8_t bytes[4] = {1, 2, 0xFF, 4};
    write(0x2003, 0x10);
    ppu_oam_store_begin();
    ppu_oam_store_commit(bytes, 4, 1, 30);
    EXPECT_EQ(ppu.oam[0x10], 1);
    EXPECT_EQ(ppu.oam[0x12], 0xE3);
    EXPECT_EQ(ppu.oam_addr, 0x14);
    EXPECT_EQ(ppu.io_bus, 4);
}

} // namespace
