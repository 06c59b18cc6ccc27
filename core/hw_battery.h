// Battery-backed cartridge memory and the Datach barcode reader.
//
// Battery regions are views over hw_cart: region 0 is PRG-NVRAM, then CHR-NVRAM, then the
// board's expansion RAM when it counts (MMC5 1 KB, Namco 163 128 bytes); Bandai boards export
// their EEPROMs instead (board 157: region 0 the game cartridge's chip, region 1 the base
// unit's). Emulation thread only, between frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Size in bytes of a battery region of the loaded cartridge (0 when it does not exist).
uint64_t rez_nvram_size(unsigned region);
// Copies a region out. size must equal rez_nvram_size(region) exactly (dst may be null only
// when size is 0). Returns 1, or 0 without copying anything.
int rez_nvram_export(unsigned region, uint8_t *dst, uint64_t size);
// Copies a region in, with the same checks. Returns 1, or 0 without changing anything.
int rez_nvram_import(unsigned region, const uint8_t *src, uint64_t size);

// Queues a barcode (8, 12 or 13 decimal digits with a valid check digit) for the Datach reader
// (board 157), one module every module_cycles CPU cycles (1..1,000,000), starting now.
// Returns 1, or 0 leaving the previous barcode in place.
int rez_scan_barcode(const char *digits, unsigned module_cycles);
