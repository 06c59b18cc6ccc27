// PRG guard and ROM reads of translated code.
//
// Translated code reads ROM operands as compiled constants. These flags and the guard epoch
// tell it when the constants no longer hold (a mod changed PRG bytes or installed ROM-read
// overrides), and the functions give it the live byte. The loader resets all of it on every
// successful load. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint8_t hw_prg_modified;      // a mod wrote PRG code bytes since load
extern uint8_t hw_prg_data_modified; // a mod wrote PRG bytes through the data path since load
extern uint8_t hw_rom_reads_live;    // translated code must read ROM bytes live
extern uint64_t hw_prg_guard_epoch;  // generation of the PRG contents; 0 = never loaded

// hw_rom_reads_live = hw_prg_data_modified or ROM-read overrides installed.
void hw_rom_reads_refresh(void);

// A ROM read by translated code on a clocked cycle (after hw_cycle_start): live byte when the
// PRG data was modified, board snoop, ROM-read overrides, bus update and trace.
uint8_t hw_read_rom(uint16_t addr, uint8_t compiled);
// The same byte choice for a counted cycle of a native interval: no snoop, no bus, no trace.
uint8_t hw_native_rom_value(uint16_t addr, uint8_t compiled);

// prg_off[(addr >> 12) & 7] >> 12: the 4 KB PRG bank mapped at addr (128 and above: no view).
unsigned hw_prg_bank4(uint16_t addr);
// prg_off[(addr >> 12) & 7] >> 13: the 8 KB bank.
unsigned hw_prg_bank(uint16_t addr);

// Called for every mod PRG write: records an untracked write when asked, advances the epoch
// (it stops at its maximum) and returns the new epoch.
uint64_t hw_prg_guard_write(uint8_t untracked);
// Called by the loader: clears the untracked mark and advances the epoch; returns it.
uint64_t hw_prg_guard_load(void);
// The PRG copy taken at load and its length (null and 0 when none was allocated).
const uint8_t *hw_prg_guard_reference(uint64_t *len);
// Stores the current PRG size in *len; returns the live PRG bytes only while they can be
// trusted for comparison (loaded, no untracked write, epoch not exhausted, board 0, 1, 4 or 66).
const uint8_t *hw_prg_guard_image(uint64_t *len);

// Loader side: replaces the reference copy with a copy of the given PRG bytes, clears the
// modification flags and the untracked mark, recomputes hw_rom_reads_live and advances the
// epoch. Allocation failure leaves no reference (null, 0).
void hw_prg_guard_loaded(const uint8_t *prg, uint64_t len);
// Frees the reference copy (process exit, tests).
void hw_prg_guard_release(void);
