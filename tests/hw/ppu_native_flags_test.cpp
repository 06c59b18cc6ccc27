// The sprite flags of $2002 as a program polling them sees them, on the reference picture unit and
// on the span renderer: the CPU cycle of the first read that shows the sprite-0 hit and the
// overflow flag must be the same on both, on every CPU/PPU alignment, with the hit and the
// ninth sprite moved by one dot at a time so that the reads sample every dot. On the reference
// unit the overflow flag shows one dot after the evaluation dot that sets it, and the hit flag
// half a dot after the half-dot that raises it.
#include "test_ppu_machine.h"

#include <cstdint>
#include <vector>

using namespace ppu_test;

namespace {

struct FlagCycles {
    long hit = -1;      // cycles from the poll's start to the first read with bit 6 set
    long overflow = -1; // the same for bit 5
};

void power(bool native, unsigned region, unsigned align)
{
    const std::vector<uint8_t> img = make_nrom(cart_options());
    char msg[256];
    if (!rez_load_ines_msg(img.data(), img.size(), msg, sizeof msg))
        fill_cart(cart_options());
    ppu_native_enabled = native ? 1 : 0;
    rez_set_region(region);
    rez_power_on(align);
}

// Opaque background everywhere, sprite 0 at (x, y) over it, and nine sprites in range of line
// y + 1 after `skip` sprites out of range (each one moves the overflow by two dots). The flags
// are polled in `frames` frames in a row from line y - 5 (y 0: from the pre-render line), so
// that line 0 is seen in an odd and an even frame.
std::vector<FlagCycles> poll_flags(bool native, unsigned region, unsigned align, unsigned x, unsigned skip, unsigned y,
                                   unsigned frames)
{
    power(native, region, align);
    vram_write(0x0010, 0xFF); // tile 1: low plane opaque on its first row
    for (unsigned row = 1; row < 8; row++)
        vram_write((uint16_t)(0x0010 + row), 0xFF);
    write(0x2006, 0x20);
    write(0x2006, 0x00);
    for (unsigned i = 0; i < 960; i++) {
        write(0x2007, 1);
        cycles(3); // a write every four cycles, as STA $2007 makes them
    }
    write(0x2003, 0);
    for (unsigned i = 0; i < 64; i++) {
        const bool in_range = i == 0 || (i > skip && i <= skip + 9);
        const uint8_t sprite[4] = {(uint8_t)(in_range ? y : 0xF0), 1, 0, (uint8_t)(i == 0 ? x : 200)};
        for (uint8_t b : sprite)
            write(0x2004, b);
    }
    write(0x2006, 0);
    write(0x2006, 0);
    write(0x2001, 0x1E);
    std::vector<FlagCycles> out;
    const unsigned lines = region ? 312 : 262;
    for (unsigned frame = 0; frame < frames; frame++) {
        // From the end of a frame (line 241) to five lines before the group (y 0: dot 10 of the
        // pre-render line, once the flags of the frame before are cleared).
        hw_frame_end_hit = 0;
        for (unsigned c = 0; c < 40000 && !hw_frame_end_hit; c++)
            cycle();
        const unsigned wait = y ? (lines - 241 + y - 5) * 341 : (lines - 1 - 241) * 341 + 10;
        cycles(region ? wait * 5 / 16 : wait / 3);
        FlagCycles f;
        for (long c = 0; c < 3000 && (f.hit < 0 || f.overflow < 0); c++) {
            const uint8_t s = read(0x2002);
            if (f.hit < 0 && (s & 0x40))
                f.hit = c;
            if (f.overflow < 0 && (s & 0x20))
                f.overflow = c;
        }
        out.push_back(f);
    }
    write(0x2001, 0);
    rez_cart_unload();
    ppu_native_enabled = 1;
    return out;
}

TEST(PpuNativeFlags, SpriteFlagReadsMatchTheReferenceUnit)
{
    const uint8_t saved = ppu_native_enabled;
    // NTSC alignments 0-3; on PAL the alignment argument is ignored and one phase suffices to
    // check the five-tick dot.
    const struct {
        unsigned region, aligns;
    } regions[] = {{0, 4}, {1, 1}};
    for (const auto &r : regions) {
        for (unsigned align = 0; align < r.aligns; align++) {
            for (unsigned shift = 0; shift < 3; shift++) {
                for (unsigned y : {0u, 99u}) {
                    SCOPED_TRACE(testing::Message() << "region " << r.region << ", alignment " << align << ", shift "
                                                    << shift << ", y " << y);
                    const auto ref = poll_flags(false, r.region, align, 100 + shift, shift, y, 2);
                    const auto nat = poll_flags(true, r.region, align, 100 + shift, shift, y, 2);
                    ASSERT_EQ(ref.size(), nat.size());
                    for (size_t f = 0; f < ref.size(); f++) {
                        ASSERT_GE(ref[f].hit, 0) << "frame " << f;
                        ASSERT_GE(ref[f].overflow, 0) << "frame " << f;
                        EXPECT_EQ(nat[f].hit, ref[f].hit) << "frame " << f;
                        EXPECT_EQ(nat[f].overflow, ref[f].overflow) << "frame " << f;
                    }
                }
            }
        }
    }
    rez_set_region(0);
    ppu_native_enabled = saved;
}

} // namespace
