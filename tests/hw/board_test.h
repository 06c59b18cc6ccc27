// Small fixture for the board tables: loads an NES 2.0 image for a board, writes register
// sequences and reads back the slot maps in bank units.
#pragma once

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace board_test {

constexpr uint32_t KB = 1024;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

struct Cart {
    unsigned mapper = 0;
    unsigned submapper = 0;
    uint32_t prg = 256 * KB;
    uint32_t chr = 128 * KB;
    uint8_t ram_nibbles = 0;     // NES 2.0 byte 10: low nibble volatile, 64 << n bytes
    uint8_t chr_ram_nibbles = 0; // NES 2.0 byte 11
    bool vertical = false;
    bool four_screen = false;
};

inline bool load(const Cart &cart, std::string *error)
{
    cart_image_spec s;
    s.mapper = cart.mapper;
    s.submapper = cart.submapper;
    s.nes2 = true;
    s.prg = cart.prg;
    s.chr = cart.chr;
    s.ram_nibbles = cart.ram_nibbles;
    s.chr_ram_nibbles = cart.chr_ram_nibbles;
    s.vertical = cart.vertical;
    s.four_screen = cart.four_screen;
    std::vector<uint8_t> img = make_cart_image(s);
    char msg[200] = {0};
    if (rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg)) != 1) {
        if (error)
            *error = msg;
        return false;
    }
    hw.cycles = 1000;
    return true;
}

// Address token for boards with bus conflicts: the write goes to an address of $8000-$FFFF where
// the mapped ROM presents $FF, so the written value arrives unchanged.
constexpr uint16_t BC = 0x0001;

inline uint16_t ff_address(void)
{
    for (uint32_t a = 0x8000; a <= 0xFFFF; a++) {
        const uint32_t off = hw_cart.prg_off[(a >> 12) & 7];
        if (off & 0xC0000000u)
            continue;
        if (hw_cart.prg_rom[off | (a & 0xFFF)] == 0xFF)
            return (uint16_t)a;
    }
    return 0x8000;
}

// Each write lands a few CPU cycles after the previous one (never on consecutive cycles).
inline void write(uint16_t addr, uint8_t value)
{
    hw.cycles += 3;
    hw_cart_cpu_write(addr == BC ? ff_address() : addr, value);
}

// Whether the boards read the machine's CPU cycle counter (NTDEC 2722 stores the cycle after an
// IRQ-enable write). Tests of write timing and cycle-exact IRQs need it.
inline bool boards_see_machine_cycle(void)
{
    Cart c;
    c.mapper = 40;
    c.prg = 64 * KB;
    c.chr = 8 * KB;
    if (!load(c, nullptr))
        return false;
    hw.cycles = 12345;
    hw_cart_cpu_write(0xA000, 0);
    const bool seen = hw_cart.write_cycle == 12346;
    rez_cart_unload();
    return seen;
}

#define REZ_REQUIRE_MACHINE_CYCLE()                                                                                    \
    do {                                                                                                               \
        if (!board_test::boards_see_machine_cycle())                                                                   \
            GTEST_SKIP() << "the boards do not read the machine's cycle counter in this build "                        \
                            "(hw/boards/board_machine.cpp still stands in for the machine clock)";                     \
    } while (0)

inline void write_all(const Writes &writes)
{
    for (const auto &w : writes)
        write(w.first, w.second);
}

inline std::array<uint32_t, 8> prg_banks4()
{
    std::array<uint32_t, 8> r{};
    for (int i = 0; i < 8; i++) {
        const uint32_t v = hw_cart.prg_off[i];
        r[i] = (v & 0xC0000000u) ? (v | 0x0FFFFFFFu) : (v >> 12); // RAM/open: marked, not a bank
    }
    return r;
}

inline std::array<uint32_t, 8> chr_banks1()
{
    std::array<uint32_t, 8> r{};
    for (int i = 0; i < 8; i++)
        r[i] = hw_cart.chr_off[i] >> 10;
    return r;
}

// 4 KB PRG banks of an 8 KB bank list ($8000, $A000, $C000, $E000).
inline std::array<uint32_t, 8> prg8(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return {a * 2, a * 2 + 1, b * 2, b * 2 + 1, c * 2, c * 2 + 1, d * 2, d * 2 + 1};
}
inline std::array<uint32_t, 8> prg16(uint32_t a, uint32_t b)
{
    return {a * 4, a * 4 + 1, a * 4 + 2, a * 4 + 3, b * 4, b * 4 + 1, b * 4 + 2, b * 4 + 3};
}
inline std::array<uint32_t, 8> prg32(uint32_t a) { return prg16(a * 2, a * 2 + 1); }
inline std::array<uint32_t, 8> chr1(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                                    uint32_t h)
{
    return {a, b, c, d, e, f, g, h};
}
inline std::array<uint32_t, 8> chr4(uint32_t lo, uint32_t hi)
{
    return {lo * 4, lo * 4 + 1, lo * 4 + 2, lo * 4 + 3, hi * 4, hi * 4 + 1, hi * 4 + 2, hi * 4 + 3};
}
inline std::array<uint32_t, 8> chr8(uint32_t b) { return chr4(b * 2, b * 2 + 1); }
inline std::array<uint32_t, 8> chr2(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return {a * 2, a * 2 + 1, b * 2, b * 2 + 1, c * 2, c * 2 + 1, d * 2, d * 2 + 1};
}

// The five serial writes that load one MMC1 register.
inline Writes mmc1(uint16_t addr, uint8_t value)
{
    Writes w;
    for (int i = 0; i < 5; i++)
        w.push_back({addr, (uint8_t)((value >> i) & 1)});
    return w;
}

inline Writes cat(std::initializer_list<Writes> parts)
{
    Writes w;
    for (const Writes &p : parts)
        w.insert(w.end(), p.begin(), p.end());
    return w;
}

// One row of a board table: a cartridge, a write sequence and the layout it must give.
struct LayoutCase {
    const char *name;
    Cart cart;
    Writes writes;
    std::array<uint32_t, 8> prg;
    std::array<uint32_t, 8> chr;
    int mirroring; // -1: not checked
};

inline void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

inline void check_layout(const LayoutCase &c)
{
    std::string error;
    ASSERT_TRUE(load(c.cart, &error)) << error;
    write_all(c.writes);
    EXPECT_EQ(prg_banks4(), c.prg) << c.name;
    EXPECT_EQ(chr_banks1(), c.chr) << c.name;
    if (c.mirroring >= 0) {
        EXPECT_EQ(hw_cart.mirroring, c.mirroring) << c.name;
    }
}

} // namespace board_test
