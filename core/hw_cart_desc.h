// The cartridge description and its hash: what an image's header describes after the
// loader's corrections (the same parser as rez_load_ines, core/hw_cart.h), and the 32-bit hash
// of that description a translated image carries. Used by the program's start sequence, the
// replay checker and the bank translator. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// What a cartridge header describes, after the known-dumps corrections.
struct nes_cart_desc {
    uint32_t prg_rom_size;      // PRG ROM bytes
    uint32_t chr_rom_size;      // CHR ROM bytes
    uint32_t prg_ram_size;      // volatile PRG RAM bytes
    uint32_t prg_nvram_size;    // battery-backed PRG RAM bytes
    uint32_t chr_ram_size;      // volatile CHR RAM bytes
    uint32_t chr_nvram_size;    // battery-backed CHR RAM bytes
    uint16_t mapper;            // board number
    uint8_t submapper;          // board variant
    uint8_t nes2;               // 1: NES 2.0 header
    uint8_t four_screen;        // flags 6 bit 3
    uint8_t vertical_mirroring; // flags 6 bit 0
    uint8_t battery;            // flags 6 bit 1
    uint8_t trainer;            // flags 6 bit 2
    uint8_t timing;             // NES 2.0 byte 12 bits 0-1 (0 NTSC, 1 PAL, 2 multi, 3 Dendy)
    uint8_t console_type;       // flags 7 bits 0-1
    uint64_t data_offset;       // file offset of the PRG data: 16, or 528 with a trainer
};

// Builds the description of the cartridge image data[0..size) into desc. 1 when data is a
// cartridge image the loader accepts, else 0. Never changes data.
int nes_cart_image(const uint8_t *data, size_t size, nes_cart_desc *desc);

// As nes_cart_image, with the loader's reason for a refusal in msg (always terminated).
int nes_cart_image_msg(const uint8_t *data, size_t size, nes_cart_desc *desc, char *msg, size_t msg_size);

// The description's 32-bit FNV-1a over fifteen little-endian words, with header-format word n
// and timing word t in place of the description's own (the hash the translated image carries).
uint32_t nes_cart_desc_hash(const nes_cart_desc *desc, uint32_t n, uint32_t t);

// The hash a translated image carries for this description: header-format word nes2 and
// timing word (NES 2.0 only) the description's own.
uint32_t nes_cart_desc_own_hash(const nes_cart_desc *desc);

// Whether the description matches the translated image's cartridge hash under the candidates
// for the region asked (pal: the --region pal option). 1 match, 0 the metadata differs.
int nes_cart_desc_matches(const nes_cart_desc *desc, int pal, uint32_t expected_hash);
