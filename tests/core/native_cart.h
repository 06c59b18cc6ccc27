// A small NROM cartridge assembled by hand in memory for the native-interval, idle-loop, trace
// and profile tests: 32 KB of NOPs with the vectors, code pieces poked in at given addresses.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"

namespace native_cart {

struct Cart {
    std::vector<uint8_t> prg = std::vector<uint8_t>(0x8000, 0xEA); // $8000-$FFFF
    unsigned mapper = 0;
    uint8_t timing = 0; // NES 2.0 timing: 1 PAL

    Cart()
    {
        vector(0xFFFA, 0x9000); // NMI
        vector(0xFFFC, 0x8000); // reset
        vector(0xFFFE, 0xA000); // IRQ/BRK
    }
    void vector(uint16_t at, uint16_t target)
    {
        prg[at - 0x8000] = (uint8_t)target;
        prg[at - 0x8000 + 1] = (uint8_t)(target >> 8);
    }
    void poke(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            prg[(at++) - 0x8000] = b;
    }
    std::vector<uint8_t> image() const
    {
        std::vector<uint8_t> img(16 + 0x8000 + 0x2000, 0);
        img[0] = 'N';
        img[1] = 'E';
        img[2] = 'S';
        img[3] = 0x1A;
        img[4] = 2; // 32 KB PRG
        img[5] = 1; // 8 KB CHR
        img[6] = (uint8_t)((mapper & 0x0F) << 4);
        img[7] = (uint8_t)((mapper & 0xF0) | 0x08); // NES 2.0
        img[12] = timing;
        for (size_t i = 0; i < prg.size(); i++)
            img[16 + i] = prg[i];
        return img;
    }
    // Loads and powers on (region from the header timing); false with a message.
    bool boot(std::string *error, unsigned align = 0) const
    {
        std::vector<uint8_t> img = image();
        char msg[256] = "";
        if (!rez_load_ines_msg(img.data(), img.size(), msg, sizeof msg)) {
            *error = msg;
            return false;
        }
        rez_set_region(timing == 1 ? 1 : 0);
        rez_power_on(align);
        rez_test::runner.power_on();
        cpu_power_on_sequence();
        return true;
    }
};

} // namespace native_cart
