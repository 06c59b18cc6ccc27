// Builds iNES / NES 2.0 images in memory for the cartridge tests.
#pragma once

#include <cstdint>
#include <vector>

struct cart_image_spec {
    unsigned mapper = 0;
    unsigned submapper = 0;
    bool nes2 = false;
    uint32_t prg = 32 * 1024;    // PRG ROM bytes written after the header
    uint32_t chr = 8 * 1024;     // CHR ROM bytes written after the PRG
    uint8_t prg_units = 0xFF;    // byte 4 override (0xFF: prg / 16 KB)
    uint8_t chr_units = 0xFF;    // byte 5 override (0xFF: chr / 8 KB)
    uint8_t byte8 = 0;           // iNES: PRG-RAM units
    uint8_t byte9 = 0;           // NES 2.0 size high nibbles
    uint8_t ram_nibbles = 0;     // NES 2.0 byte 10
    uint8_t chr_ram_nibbles = 0; // NES 2.0 byte 11
    uint8_t timing = 0;          // NES 2.0 byte 12
    uint8_t console_type = 0;    // flags7 bits 0-1
    bool vertical = false, battery = false, trainer = false, four_screen = false;
    uint32_t extra = 0; // trailing bytes
    int32_t cut = 0;    // bytes removed from the end
};

// PRG byte i is (i * 7 + (i >> 12)) & 0xFF so that every 4 KB bank differs; CHR byte i is
// (i >> 10) ^ 0xA5 (each 1 KB bank is filled with its own number).
inline std::vector<uint8_t> make_cart_image(const cart_image_spec &s)
{
    std::vector<uint8_t> img(16, 0);
    img[0] = 'N';
    img[1] = 'E';
    img[2] = 'S';
    img[3] = 0x1A;
    img[4] = s.prg_units != 0xFF ? s.prg_units : (uint8_t)(s.prg / 16384);
    img[5] = s.chr_units != 0xFF ? s.chr_units : (uint8_t)(s.chr / 8192);
    img[6] = (uint8_t)((s.vertical ? 1 : 0) | (s.battery ? 2 : 0) | (s.trainer ? 4 : 0) | (s.four_screen ? 8 : 0) |
                       ((s.mapper & 0x0F) << 4));
    img[7] = (uint8_t)((s.mapper & 0xF0) | (s.nes2 ? 0x08 : 0) | (s.console_type & 3));
    if (s.nes2) {
        img[8] = (uint8_t)(((s.mapper >> 8) & 0x0F) | (s.submapper << 4));
        img[9] = s.byte9;
        img[10] = s.ram_nibbles;
        img[11] = s.chr_ram_nibbles;
        img[12] = s.timing;
    } else {
        img[8] = s.byte8;
    }
    if (s.trainer)
        img.resize(img.size() + 512, 0x55);
    for (uint32_t i = 0; i < s.prg; i++)
        img.push_back((uint8_t)((i * 7 + (i >> 12)) & 0xFF));
    for (uint32_t i = 0; i < s.chr; i++)
        img.push_back((uint8_t)((i >> 10) ^ 0xA5));
    img.resize(img.size() + s.extra, 0xEE);
    if (s.cut)
        img.resize(img.size() - (size_t)s.cut);
    return img;
}

inline uint8_t cart_prg_byte(uint32_t i) { return (uint8_t)((i * 7 + (i >> 12)) & 0xFF); }
