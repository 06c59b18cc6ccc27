// Machine state hashes and their text twins. The memory hash covers every memory of the
// console (CPU RAM, nametable RAM, OAM and palette, CHR-RAM, cartridge RAM, the last frame and
// the board's extra memories); the hardware hash covers the clock, the bus and every device's
// registers (board, picture unit, sound unit). Two runs that agree on both at every frame end
// agree on everything the console could observe. The dumps write the same contents as text so
// that two runs can be diffed line by line.
//
// The machine operations catch the native picture unit up first (ppu_native_observe). They do
// not flush an open native interval: callers flush (hw_native_flush) before hashing mid-run.
// Emulation thread only, between frames or while the machine is paused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/rez_trace.h" // rez_trace_mix

// The generic memory hash: seed, then the 2 KB CPU RAM, the nametable RAM (ciram_len bytes),
// OAM (256) followed by the palette (32, each masked to 6 bits), CHR-RAM and cartridge RAM when
// present (null or length 0: skipped, not mixed as empty), and the 61,440 frame pixels.
uint64_t rez_mem_hash(uint64_t seed, const uint8_t *ram, const uint8_t *ciram, size_t ciram_len, const uint8_t *oam,
                      const uint8_t *palette, const uint8_t *chr_ram, size_t chr_ram_len, const uint8_t *wram,
                      size_t wram_len, const uint16_t *frame);
// The same memories as text lines ("cycles", "ram", "ciram", "oam", "palette", "chr_ram",
// "wram", "frame"). Nothing for a null file.
void rez_mem_dump(FILE *file, uint64_t seed, const uint8_t *ram, const uint8_t *ciram, size_t ciram_len,
                  const uint8_t *oam, const uint8_t *palette, const uint8_t *chr_ram, size_t chr_ram_len,
                  const uint8_t *wram, size_t wram_len, const uint16_t *frame);

// The machine's memories (seed: the clock's cycle count), with the board's EEPROMs, MMC5
// ExRAM (board 5) and Namco 163 internal RAM (board 19).
uint64_t rez_mem_state_hash();
void rez_mem_state_dump(FILE *file);

// The machine's registers: clock and bus, extra scanlines, Zapper, PAL phase, then the board's,
// the picture unit's and the sound unit's hashes chained in that order.
uint64_t rez_hw_state_hash();
// "hw." lines, "region." lines on PAL, the board's "cart." lines, "extra." lines, then the
// picture unit's "ppu." and the sound unit's "apu." lines. Nothing for a null file.
void rez_hw_state_dump(FILE *file);
