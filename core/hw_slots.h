// The slots the machine offers to the layers above it: one record of the tables and callbacks
// through which the runtime (mod interface, RAM code views, function-entry hooks, background
// capture) and the host's trace options reach into the bus, the CPU and the picture unit.
//
// The machine owns and defines the record, with every slot empty or a no-op: a machine linked
// without the runtime runs exactly as the bare console. The runtime fills a slot when it turns
// the matching service on and empties it when it turns it off; nothing else writes here.
//
// Slots documented as "null: none" are tested by the machine before each call, so the common
// case stays one predictable branch; the others always hold a callable no-op default.
//
// The names the rest of the program uses for the slots (rez_cpu_rts_observer, hw_code_write,
// rez_mod_rom_read_overrides, ...) are references to the record's fields, declared at the end.
//
// Emulation thread only; nothing is locked. None of this is machine state: a save state, rewind
// or rollback neither stores nor restores it.
#pragma once

#include <cstdint>

struct rez_trace_record;

// --- Slot shapes --------------------------------------------------------------------------------

// RAM read policy: (instruction address, RAM offset 0..$7FF, byte read) -> the byte the
// instruction uses. RAM write policy: (instruction address, RAM offset, byte) -> nonzero when it
// took over the store. Return observer: runs after every RTS.
typedef uint8_t (*ram_read_policy)(uint16_t instruction_address, uint16_t offset, uint8_t value);
typedef int (*ram_write_policy)(uint16_t instruction_address, uint16_t offset, uint8_t value);
typedef void (*rts_observer)(void);

// One ROM-read override row (the owner keeps at most 64, in insertion order; the first
// matching row wins).
struct rez_rom_read_override {
    uint16_t address;    // CPU address $8000-$FFFF (address rows)
    uint8_t value;       // replacement byte
    uint8_t expected;    // PRG rows: the byte the PRG must hold at prg_offset
    uint8_t by_offset;   // kind: 0 address row, 1 PRG row
    uint32_t prg_offset; // PRG rows: the PRG offset
};
enum : unsigned { REZ_MOD_ROM_OVERRIDES_MAX = 64 };

// Sound-register store seen by the bus during an isolated call: (address, value, cycles of the
// call so far).
typedef void (*rez_mod_apu_write_hook_fn)(uint16_t addr, uint8_t value, uint64_t cycles);

// Background-only pixel: (line * 256 + x, emphasis bits, greyscale).
typedef void (*hw_background_sink_fn)(uint32_t pixel, uint32_t emphasis, int greyscale);

// Picture-unit content write: (register, address, value, increment); register 6 with the new t
// on a second $2006 write, 7 with v on a $2007 write.
typedef void (*ppu_write_hook_fn)(int reg, uint16_t addr, uint8_t value, int increment);

// Called before a watched code byte is changed: (watch index, new byte, context = &hw).
typedef void (*hw_code_write_fn)(uint32_t index, uint8_t value, void *context);

// Per-cycle trace observer: (the cycle's record, data bus).
typedef void (*rez_trace_cycle_hook_fn)(const rez_trace_record *record, uint8_t data_bus);

// Idle-loop skipping asks whether any of `count` instruction addresses is a place the layer
// above must see executed (an armed function-entry hook site); nonzero declines the skip.
typedef int (*hw_wait_site_fn)(const uint16_t *addresses, unsigned count);

// --- The record ---------------------------------------------------------------------------------

struct hw_slot_record {
    // ROM reads ($8000-$FFFF, interpreted and translated): the override rows.
    const rez_rom_read_override *rom_read_overrides; // first row, null: none (default)
    uint32_t rom_read_override_count;                // rows at rom_read_overrides, 0..64
    // CPU work RAM accesses of the interpreter and translated code.
    ram_read_policy ram_read;   // null: none (default)
    ram_write_policy ram_write; // null: none (default)
    // After every RTS.
    rts_observer return_observer; // null: none (default)
    // The one return observer under which native intervals stay open (it catches the interval
    // up itself); any other observer closes them.
    rts_observer interval_return_observer; // null: none (default)
    // Sound-register stores ($4000-$4017 but $4014, $4016) while an isolated call runs.
    rez_mod_apu_write_hook_fn apu_write_hook; // null: none (default)
    // Background capture: while background_enabled is nonzero the picture unit keeps
    // background_pipe (byte 3: the background colour index of the pixel being output) and
    // calls background_output for every output pixel.
    uint8_t background_enabled;              // flag, default 0
    uint32_t background_pipe;                // default 0
    hw_background_sink_fn background_output; // default: a no-op
    // Picture-unit content writes, never during an isolated call.
    ppu_write_hook_fn ppu_write; // null: none (default)
    // Stores to a byte hw_code_watch marks.
    hw_code_write_fn code_write; // default: no_code_write
    // Every traced cycle (while rez_trace_enabled).
    rez_trace_cycle_hook_fn trace_cycle; // null: none (default)
    // Idle-loop skipping over hook sites.
    hw_wait_site_fn wait_site; // default: answers 0 (never a site)
};

extern hw_slot_record hw_slots;

// The no-op defaults (each does nothing or answers 0).
void no_code_write(uint32_t index, uint8_t value, void *context);
void hw_no_background_output(uint32_t pixel, uint32_t emphasis, int greyscale);
int hw_no_wait_site(const uint16_t *addresses, unsigned count);

// --- Names of the slots -------------------------------------------------------------------------
// These bind to the record's fields; reading or assigning one reads or assigns the field.

inline const rez_rom_read_override *&rez_mod_rom_read_overrides = hw_slots.rom_read_overrides;
inline ram_read_policy &rez_cpu_ram_read_policy = hw_slots.ram_read;
inline ram_write_policy &rez_cpu_ram_write_policy = hw_slots.ram_write;
inline rts_observer &rez_cpu_rts_observer = hw_slots.return_observer;
inline rez_mod_apu_write_hook_fn &rez_mod_apu_write_hook = hw_slots.apu_write_hook;
inline uint8_t &rez_background_enabled = hw_slots.background_enabled;
inline uint32_t &rez_background_pipe = hw_slots.background_pipe;
inline hw_code_write_fn &hw_code_write = hw_slots.code_write;
inline rez_trace_cycle_hook_fn &rez_trace_cycle_hook = hw_slots.trace_cycle;
