// Memory and hardware state hashes of the machine and their text dumps.
#include "core/rez_state_hash.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

namespace {

// Block sum: h = h * 131 + element, from 0, over the block (all modulo 2^64). Eight elements
// at a time: h * 131^8 plus each element times its power of 131, so that the multiplications of
// a group do not wait for one another; the result is the same number.
constexpr uint64_t pow131(unsigned n) { return n ? 131 * pow131(n - 1) : 1; }

// Order matters in this sum, since an element's weight is a power of 131 set by its distance from
// the end. With n = 10, one group of eight is taken and the last two elements go through the tail
// loop.
template <class T>
uint64_t block_sum_of(const T *p, size_t n)
{
    // An empty block sums to 0 and p is never read.
    uint64_t h = 0;
    for (size_t blocks = n / 8; blocks; blocks--, p += 8) {
        const uint64_t a = p[0] * pow131(7) + p[1] * pow131(6) + p[2] * pow131(5) + p[3] * pow131(4);
        const uint64_t b = p[4] * pow131(3) + p[5] * pow131(2) + p[6] * pow131(1) + p[7];
        // Multiplying by 131^8 moves the earlier sum up by eight places, exactly what eight single
        // steps would do.
        h = h * pow131(8) + a + b;
    }
    // The group loop has moved p past what it consumed, so the tail is indexed from 0 again.
    for (size_t i = 0; i < n % 8; i++)
        h = h * 131 + p[i];
    return h;
}

uint64_t block_sum(const uint8_t *p, size_t n) { return block_sum_of(p, n); }
uint64_t block_sum16(const uint16_t *p, size_t n) { return block_sum_of(p, n); }

// Lines of 32 bytes: "<label> <offset>:" then " XX" per byte.
void dump_block(FILE *file, const char *label, const uint8_t *p, size_t n)
{
    // A length of 0 writes no line at all. A length of 40 writes a line of 32 bytes at 0000 and
    // one of 8 bytes at 0020.
    for (size_t off = 0; off < n; off += 32) {
        fprintf(file, "%s %04X:", label, (unsigned)off);
        size_t end = off + 32 < n ? off + 32 : n;
        for (size_t i = off; i < end; i++)
            fprintf(file, " %02X", p[i]);
        fputc('\n', file);
    }
}

// Borrowed pointers with their lengths in bytes; nothing here frees them.
struct machine_memories {
    uint8_t *ciram;
    uint32_t ciram_len;
    uint8_t *chr_ram;
    uint32_t chr_ram_len;
    uint8_t *wram;
    uint32_t wram_len;
};

// The three calls fill the lengths through their out parameters, which is why the struct starts
// uninitialised. Callers run ppu_native_observe first.
machine_memories gather()
{
    machine_memories m;
    m.ciram = rez_ppu_ciram(&m.ciram_len);
    m.chr_ram = rez_chr_ram(&m.chr_ram_len);
    m.wram = rez_cart_ram(&m.wram_len);
    return m;
}

// Length of the board's extra RAM dumped and hashed after the memories (0 none).
size_t extra_ram_len() { return hw_board_now().exram; }

} // namespace

// Each memory is first reduced to one sum and then mixed into the running hash. The mix is not
// symmetric, so changing the order of the steps changes the result.
uint64_t rez_mem_hash(uint64_t seed, const uint8_t *ram, const uint8_t *ciram, size_t ciram_len, const uint8_t *oam,
                      const uint8_t *palette, const uint8_t *chr_ram, size_t chr_ram_len, const uint8_t *wram,
                      size_t wram_len, const uint16_t *frame)
{
    uint64_t h = rez_trace_mix(seed, block_sum(ram, 2048));
    h = rez_trace_mix(h, block_sum(ciram, ciram_len));
    // The palette loop carries on the OAM sum, so op equals one block sum over 288 bytes, the last
    // 32 of them masked.
    uint64_t op = block_sum(oam, 256);
    for (unsigned i = 0; i < 32; i++)
        op = op * 131 + (palette[i] & 0x3F);
    h = rez_trace_mix(h, op);
    if (chr_ram && chr_ram_len)
        h = rez_trace_mix(h, block_sum(chr_ram, chr_ram_len));
    if (wram && wram_len)
        h = rez_trace_mix(h, block_sum(wram, wram_len));
    // Pixels are summed as 16-bit values, not as bytes, so the byte order of the host does not
    // affect the hash.
    return rez_trace_mix(h, block_sum16(frame, PPU_FRAME_PIXELS));
}

void rez_mem_dump(FILE *file, uint64_t seed, const uint8_t *ram, const uint8_t *ciram, size_t ciram_len,
                  const uint8_t *oam, const uint8_t *palette, const uint8_t *chr_ram, size_t chr_ram_len,
                  const uint8_t *wram, size_t wram_len, const uint16_t *frame)
{
    if (!file)
        return;
    fprintf(file, "cycles %llu\n", (unsigned long long)seed);
    dump_block(file, "ram", ram, 2048);
    dump_block(file, "ciram", ciram, ciram_len);
    dump_block(file, "oam", oam, 256);
    // Written by hand in the shape of dump_block, because the bytes need the same 6-bit mask as in
    // the hash; otherwise two dumps could differ where the hashes agree.
    fprintf(file, "palette %04X:", 0u);
    for (unsigned i = 0; i < 32; i++)
        fprintf(file, " %02X", palette[i] & 0x3F);
    fputc('\n', file);
    if (chr_ram && chr_ram_len)
        dump_block(file, "chr_ram", chr_ram, chr_ram_len);
    if (wram && wram_len)
        dump_block(file, "wram", wram, wram_len);
    // One text line per picture row, so a diff points straight at the row that changed.
    for (int row = 0; row < PPU_FRAME_HEIGHT; row++) {
        fprintf(file, "frame %3d:", row);
        for (int x = 0; x < PPU_FRAME_WIDTH; x++)
            fprintf(file, " %03X", frame[row * PPU_FRAME_WIDTH + x]);
        fputc('\n', file);
    }
}

// The cycle count is the seed, so equal memories reached at different cycle counts are expected to
// hash differently.
uint64_t rez_mem_state_hash()
{
    // Must come before the picture unit's memories and the frame are read below.
    ppu_native_observe();
    machine_memories m = gather();
    uint64_t h = rez_mem_hash(hw.cycles, hw.ram, m.ciram, m.ciram_len, ppu.oam, ppu.palette, m.chr_ram, m.chr_ram_len,
                              m.wram, m.wram_len, hw_frame_index);
    for (const hw_eeprom_state &e : hw_cart.eeprom) {
        // The stated size is capped at the array's size, so the loop stays inside eeprom_data; a
        // size of 0 mixes nothing.
        size_t n = e.eeprom_size <= sizeof e.eeprom_data ? e.eeprom_size : sizeof e.eeprom_data;
        for (size_t i = 0; i < n; i++)
            h = rez_trace_mix(h, e.eeprom_data[i]);
    }
    size_t extra = extra_ram_len();
    // These bytes are mixed one at a time, not as a block sum; a length of 0 leaves the hash as it
    // was.
    for (size_t i = 0; i < extra; i++)
        h = rez_trace_mix(h, hw_cart.exram[i]);
    if (hw_cart_disk_system())
        h = fds_media_hash(h);
    return h;
}

void rez_mem_state_dump(FILE *file)
{
    if (!file)
        return;
    ppu_native_observe();
    machine_memories m = gather();
    rez_mem_dump(file, hw.cycles, hw.ram, m.ciram, m.ciram_len, ppu.oam, ppu.palette, m.chr_ram, m.chr_ram_len, m.wram,
                 m.wram_len, hw_frame_index);
    size_t extra = extra_ram_len();
    // The label opens each group of 32 and a newline closes it, or closes the last byte. With 40
    // bytes this gives lines of 32 and 8.
    for (size_t i = 0; i < extra; i++)
        fprintf(file, "%s%02X%s", i % 32 == 0 ? "exram " : "", hw_cart.exram[i],
                (i % 32 == 31 || i + 1 == extra) ? "\n" : " ");
}

uint64_t rez_hw_state_hash()
{
    ppu_native_observe();
    // Scanline sits at bit 0, dot at 16, tick at 32 and align at 40: align 1, tick 2, dot 3,
    // scanline 4 give 0x010200030004.
    uint64_t seed = (uint64_t)hw.align << 40 | (uint64_t)hw.tick << 32 | (uint64_t)ppu.dot << 16 | ppu.scanline;
    // Chained in base 131 like a block sum, so two fields that swap values change the result.
    uint64_t v = hw.cpu_addr;
    v = v * 131 + hw.cpu_reading;
    v = v * 131 + hw.data_bus;
    v = v * 131 + hw.internal_bus;
    v = v * 131 + hw.data_driven;
    v = v * 131 + hw.irq_line;
    uint64_t h = rez_trace_mix(seed, v);
    // With both fields zero nothing is mixed, and a leftover line value alone does not affect the
    // hash.
    if (hw_extra_timing.scanlines || hw_extra_timing.active)
        h = rez_trace_mix(h, (uint64_t)hw_extra_timing.active << 32 | (uint64_t)hw_extra_timing.line << 16 |
                                 hw_extra_timing.scanlines);
    if (hw_zapper.port) {
        h = rez_trace_mix(h, hw_zapper.dot_clock);
        h = rez_trace_mix(h, hw_zapper.light_until);
        // The coordinates are cut to 16 bits before widening: -1 becomes FFFF and cannot spread
        // into the port and trigger bits.
        h = rez_trace_mix(h, (uint64_t)hw_zapper.trigger << 40 | (uint64_t)hw_zapper.port << 32 |
                                 (uint64_t)(uint16_t)hw_zapper.y << 16 | (uint16_t)hw_zapper.x);
    }
    // The low 1 keeps the mixed value non-zero at phase 0; phase 3 gives 0x301.
    if (hw_region_timing.pal)
        h = rez_trace_mix(h, (uint64_t)hw_region_timing.phase << 8 | 1);
    // Each device takes the running hash and returns it extended, so this order is part of the
    // result.
    h = hw_cart_state_hash(h);
    h = ppu_state_hash(h);
    return apu_state_hash(h);
}

void rez_hw_state_dump(FILE *file)
{
    if (!file)
        return;
    ppu_native_observe();
    fprintf(file,
            "hw.tick %02X\nhw.align %02X\nhw.cycles %llu\nhw.cpu_addr %04X\nhw.cpu_reading %02X\n"
            "hw.data_bus %02X\nhw.internal_bus %02X\nhw.data_driven %02X\nhw.irq_line %02X\n",
            hw.tick, hw.align, (unsigned long long)hw.cycles, hw.cpu_addr, hw.cpu_reading, hw.data_bus, hw.internal_bus,
            hw.data_driven, hw.irq_line);
    if (hw_region_timing.pal)
        fprintf(file, "region.pal 1\nregion.phase %u\n", hw_region_timing.phase);
    hw_cart_state_dump(file);
    // Written even when both switches are zero, unlike the hash, which then skips these fields.
    fprintf(file, "extra.scanlines %u\nextra.line %u\nextra.active %u\n", hw_extra_timing.scanlines,
            hw_extra_timing.line, hw_extra_timing.active);
    ppu_state_dump(file);
    apu_state_dump(file);
}
