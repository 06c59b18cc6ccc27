// Shared by the board files (hw/hw_mapper*.cpp): slot-map helpers, the family entry points and
// the few machine values the boards read. Not part of the board interface.
#pragma once

#include "core/hw_cart.h"

#include <cstdint>

// PRG slot encodings.
enum : uint32_t {
    CART_PRG_RAM = 0x80000000u,   // bit 31: cartridge RAM at (value & 0x1FFFF)
    CART_PRG_OPEN = 0x40000000u,  // bit 30: nothing mapped
};

// Machine values the boards need (hw/hw_mapper_machine.cpp).
uint64_t cart_cycle(void);            // the machine's CPU cycle counter
void cart_set_cycle(uint64_t cycle);  // sets it (picture reports carrying their own cycle)
uint8_t cart_data_bus(void);          // the CPU data bus (open-bus value)
void cart_rom_slot(int slot, const uint8_t *ptr);  // direct PRG pointer of a 4 KB slot
// Cartridge-RAM store through the code watch: calls the code-write hook when the byte at
// index is watched and changes.
void cart_watch_ram_store(uint32_t index, uint8_t value);
// Picture-unit position for the A12 trace line.
void cart_trace_position(unsigned *scanline, unsigned *dot, unsigned *vbus, unsigned *trace_cycle);

// Slot-map helpers: every bank number is masked with the bank count minus 1.
void cart_set_prg4(int slot, uint32_t bank4);
void cart_set_prg8(int slot8, uint32_t bank8);     // slot8 0..3 for $8000/$A000/$C000/$E000
void cart_set_prg16(int slot16, uint32_t bank16);  // 0: $8000, 1: $C000
void cart_set_prg32(uint32_t bank32);
void cart_set_chr1(int slot, uint32_t bank1);
void cart_set_chr8(uint32_t bank8);
void cart_layout_nrom(void);
void cart_layout_uxrom(void);

// MMC3 family (hw/hw_mapper_mmc3.cpp): boards 4, 118, 119, 48 (IRQ), 64, 158, 88, 95, 154, 206.
int mmc3_family(int mapper);                     // board handled by the MMC3 file
void mmc3_family_power_on(void);
int mmc3_family_write(uint16_t addr, uint8_t value);  // 1 when a register decode claimed it
void mmc3_family_clock(void);                    // per-cycle work (48, 64, 158)
void mmc3_family_a12(uint16_t addr, uint64_t cycle);  // picture address report
int mmc3_family_nt_a10(uint16_t addr, uint32_t *page);  // boards with board-controlled mirroring
void mmc3_apply(void);
void rambo_apply(void);

// Simple boards (hw/hw_mapper_simple.cpp): 0, 2, 3, 7, 66.
int simple_board(int mapper);
void simple_power_on(void);
int simple_write(uint16_t addr, uint8_t value);
