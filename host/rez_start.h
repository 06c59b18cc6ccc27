// The start sequence and the cartridge checks: after the command line, host_main reads the
// cartridge image, checks it against the translated image the program carries, loads battery
// saves, powers the machine on, installs the host's save-state section, starts the session, and
// hands over to the headless runner or to the window program; at the end it writes the battery
// saves and returns the exit code.
//
// A run without any headless or capture option takes the window path (host/rez_window.h: the
// prelaunch before the image is read, rez_sdl_main once the machine is powered on). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct host_run_options;

// --- Cartridge description ----------------------------------------------------------------------

// What a cartridge header describes, after the known-dumps corrections.
struct nes_cart_desc {
    uint32_t prg_rom_size;       // PRG ROM bytes
    uint32_t chr_rom_size;       // CHR ROM bytes
    uint32_t prg_ram_size;       // volatile PRG RAM bytes
    uint32_t prg_nvram_size;     // battery-backed PRG RAM bytes
    uint32_t chr_ram_size;       // volatile CHR RAM bytes
    uint32_t chr_nvram_size;     // battery-backed CHR RAM bytes
    uint16_t mapper;             // board number
    uint8_t submapper;           // board variant
    uint8_t nes2;                // 1: NES 2.0 header
    uint8_t four_screen;         // flags 6 bit 3
    uint8_t vertical_mirroring;  // flags 6 bit 0
    uint8_t battery;             // flags 6 bit 1
    uint8_t trainer;             // flags 6 bit 2
    uint8_t timing;              // NES 2.0 byte 12 bits 0-1 (0 NTSC, 1 PAL, 2 multi, 3 Dendy)
    uint8_t console_type;        // flags 7 bits 0-1
    uint64_t data_offset;        // file offset of the PRG data: 16, or 528 with a trainer
};

// Builds the description of the cartridge image data[0..size) into desc. 1 when data is a
// cartridge image whose description could be built, else 0. Never changes data.
int nes_cart_image(const uint8_t *data, size_t size, nes_cart_desc *desc);

// The description's 32-bit FNV-1a over fifteen little-endian words, with header-format word n
// and timing word t in place of the description's own (the hash the translated image carries).
uint32_t nes_cart_desc_hash(const nes_cart_desc *desc, uint32_t n, uint32_t t);

// Whether the description matches the translated image's cartridge hash under the candidates
// for the region asked (pal: the --region pal option). 1 match, 0 the metadata differs.
int nes_cart_desc_matches(const nes_cart_desc *desc, int pal, uint32_t expected_hash);

// Whether an image whose PRG hash differs from the translated one may still run, wholly on the
// interpreter. Replaceable: a game links its own; the program's default accepts none (0).
int rez_game_image_accepted(uint32_t prg_hash);

// --- The sequence ---------------------------------------------------------------------------------

// Runs the start sequence, the run (headless or window) and the shut-down for parsed options.
// argv0 names the program in the usage text. Returns the exit code: 0 success, 1 a failed
// AccuracyCoin run, 2 any error, or the window program's own result.
int host_start_and_run(host_run_options *options, const char *argv0);

// Reads the whole file at path into a new buffer (free with std::free). 1, or 0 on any failure.
int host_read_file(const char *path, uint8_t **data, size_t *size);
