// The mod interface into the machine: RAM policies, the return hook, the isolated-call APU
// write hook and the ROM-read override table that the CPU bus consults.
//
// This build offers the parts the machine reads; the full mod interface (isolated calls, PRG
// writes, cheats, uploads) arrives with the cycle runtime.
#pragma once

#include <cstdint>

#include "core/cpu6502.h"

// One ROM-read override row.
struct rez_rom_read_override {
    uint16_t address;    // CPU address (rows keyed by address)
    uint8_t value;       // byte returned instead
    uint8_t expected;    // rows keyed by PRG offset: the byte that must currently be there
    uint8_t by_offset;   // 0 keyed by CPU address, 1 keyed by PRG offset
    uint32_t prg_offset; // PRG ROM byte index (rows keyed by offset)
};

// The installed rows, null when there are none.
extern const rez_rom_read_override *rez_mod_rom_read_overrides;
// Number of installed rows (0..64).
unsigned rez_mod_rom_read_override_count();
// Adds (or updates) a row keyed by CPU address $8000-$FFFF; 0 for a lower address or a full table.
int rez_mod_set_rom_read_override(uint16_t address, uint8_t value);
// Adds (or updates) a row keyed by PRG offset; 0 when the offset lies outside the PRG, the PRG
// byte there differs from expected, or the table is full.
int rez_mod_set_prg_read_override(uint32_t offset, uint8_t expected, uint8_t value);
// Removes the first row keyed by this PRG offset; 0 when there is none.
int rez_mod_remove_prg_read_override(uint32_t offset);
// Empties the table.
void rez_mod_clear_rom_read_overrides();

// Called by the CPU bus for writes to $4000-$4017 other than $4014 and $4016 while an isolated
// call runs: (address, value, hw_isolated_cycles). Null when unset.
typedef void (*rez_mod_apu_write_hook_fn)(uint16_t addr, uint8_t value, uint64_t cycles);
extern rez_mod_apu_write_hook_fn rez_mod_apu_write_hook;

// Installs fn as the RAM read policy and clears the write policy.
void rez_mod_set_ram_read_hook(ram_read_policy fn);
// Installs both RAM policies; returns 1, or 0 without changing anything when exactly one is null.
int rez_mod_set_ram_view(ram_read_policy read, ram_write_policy write);
// Keeps hook and installs rez_mod_return_observer as the RTS observer (or clears it for null).
void rez_mod_set_return_hook(void (*hook)(void));
// The mod interface's own return observer: calls the kept return hook.
void rez_mod_return_observer();

// The frame runner's frame-end call (also made by the session's frame end). Resets nothing
// that another part reads.
void rez_mod_frame_end();
