// A small machine for picture-unit tests: an in-memory NROM cartridge, CPU bus cycles made
// directly through the machine clock (no CPU program runs), and helpers to reach a dot.
#pragma once

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ppu_test {

struct cart_options {
    bool chr_ram = true;   // 8 KB CHR-RAM, else 8 KB CHR-ROM filled by chr_fill
    bool vertical = false; // header mirroring
    bool four_screen = false;
    uint8_t chr_fill = 0; // CHR-ROM byte value
};

// NROM-128 image: PRG is an endless loop at $C000 with all vectors pointing at it.
inline std::vector<uint8_t> make_nrom(const cart_options &o)
{
    std::vector<uint8_t> img(16 + 16384 + (o.chr_ram ? 0 : 8192), 0);
    memcpy(img.data(), "NES\x1A", 4);
    img[4] = 1;
    img[5] = o.chr_ram ? 0 : 1;
    img[6] = (uint8_t)((o.vertical ? 1 : 0) | (o.four_screen ? 8 : 0));
    uint8_t *prg = &img[16];
    prg[0] = 0x4C; // JMP $C000
    prg[1] = 0x00;
    prg[2] = 0xC0;
    for (unsigned v = 0x3FFA; v < 0x4000; v += 2) {
        prg[v] = 0x00;
        prg[v + 1] = 0xC0;
    }
    if (!o.chr_ram)
        memset(&img[16 + 16384], o.chr_fill, 8192);
    return img;
}

// Fills hw_cart by hand as the loader would for the image of make_nrom (heap buffers, so that
// rez_cart_unload frees them as usual).
inline void fill_cart(const cart_options &o)
{
    rez_cart_unload();
    const std::vector<uint8_t> img = make_nrom(o);
    hw_cart.prg_rom = (uint8_t *)malloc(16384);
    memcpy(hw_cart.prg_rom, &img[16], 16384);
    hw_cart.prg_len = 16384;
    hw_cart.prg_banks4 = 4;
    hw_cart.chr = (uint8_t *)malloc(8192);
    memset(hw_cart.chr, o.chr_ram ? 0 : o.chr_fill, 8192);
    hw_cart.chr_len = 8192;
    hw_cart.chr_banks1 = 8;
    hw_cart.chr_is_ram = o.chr_ram;
    hw_cart.chr_ram_len = o.chr_ram ? 8192 : 0;
    hw_cart.header.prg_size = 16384;
    hw_cart.header.chr_size = o.chr_ram ? 0 : 8192;
    hw_cart.header.chr_ram = o.chr_ram ? 8192 : 0;
    hw_cart.header.four_screen = o.four_screen;
    hw_cart.header.vertical = o.vertical;
    hw_cart.header.data_offset = 16;
    hw_cart.vertical = o.vertical;
    hw_cart.mapper = 0;
}

inline void boot(const cart_options &o = cart_options(), unsigned align = 0)
{
    const std::vector<uint8_t> img = make_nrom(o);
    char msg[256];
    if (!rez_load_ines_msg(img.data(), img.size(), msg, sizeof msg))
        fill_cart(o);       // loader not in this build yet: the same record by hand
    ppu_native_enabled = 0; // these tests drive the reference unit dot by dot
    rez_power_on(align);
}

// One idle CPU read cycle of work RAM.
inline void cycle(void)
{
    hw_cycle_start(0x0000, HW_KIND_RAM_READ);
    hw_read(0x0000);
    hw_cycle_finish(0);
}

inline void cycles(uint64_t n)
{
    for (uint64_t i = 0; i < n; i++)
        cycle();
}

inline void write(uint16_t addr, uint8_t value)
{
    hw_cycle_start(addr, HW_KIND_IO_WRITE);
    hw_write(addr, value);
    hw_cycle_finish(0);
}

inline uint8_t read(uint16_t addr)
{
    hw_cycle_start(addr, HW_KIND_IO_READ);
    const uint8_t v = hw_read(addr);
    hw_cycle_finish(0);
    return v;
}

// Position of the unit in dots since line 0 dot 0 (NTSC, no skip accounting).
inline long position(void) { return (long)ppu.scanline * 341 + ppu.dot; }

// Runs idle cycles until the unit is at or just past (line, dot) of the coming frame position.
inline void run_to(unsigned line, unsigned dot)
{
    const long target = (long)line * 341 + dot;
    for (int guard = 0; guard < 40000; guard++) {
        const long p = position();
        if (p >= target && p < target + 3)
            return;
        cycle();
    }
    FAIL() << "position " << line << "," << dot << " never reached";
}

inline void vram_write(uint16_t addr, uint8_t value)
{
    write(0x2006, (uint8_t)(addr >> 8));
    write(0x2006, (uint8_t)addr);
    write(0x2007, value);
    cycles(2);
}

inline uint8_t vram_read(uint16_t addr)
{
    write(0x2006, (uint8_t)(addr >> 8));
    write(0x2006, (uint8_t)addr);
    cycles(2);
    read(0x2007);
    cycles(2);
    const uint8_t v = read(0x2007);
    cycles(2);
    return v;
}

} // namespace ppu_test
