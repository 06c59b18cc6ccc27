// The mod interface into the machine: the narrow, flat surface through which the game's mods,
// the control port and chat effects read and change the running machine. CPU-visible memory,
// CHR and nametable RAM, registers, cartridge patches, ROM-read overrides, the hooks the CPU and
// bus offer (return observer, RAM policies, sound-register stores during isolated calls) and
// the background-only picture capture. Calls into game routines and the machine snapshot behind
// them are declared in runtime/rez_isolated.h (included here).
//
// Every function answers 1 or 0 (or a byte, a size, or -1) and prints nothing unless stated.
// Operations marked "refused in a scope" return 0 while an isolated scope is open, because the
// scope's end rolls everything back. The disk-system board (20) has no PRG ROM in this sense, so
// the cartridge operations refuse it.
//
// Thread: the thread that runs frames (inside frames from mod hooks, or between frames). The
// override table, the hooks and the capture state live for the process and are cleared only by
// their own calls; a state load does not touch them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu6502.h"
#include "core/hw_slots.h"

// --- Registers --------------------------------------------------------------------------------

// The CPU registers as mods see them. P: bit 7 N, 6 V, 5 always 1 when read, 4 always 0 when
// read, 3 D, 2 I, 1 Z, 0 C.
struct rez_mod_cpu_regs {
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t s;
    uint8_t p;
    uint16_t pc;
};

// Fills out from the CPU (P composed as above). Nothing for null.
void rez_mod_regs(rez_mod_cpu_regs *out);
// Sets A, X, Y, S and the six flags from regs->p; PC is left alone. Nothing for null.
void rez_mod_set_regs(const rez_mod_cpu_regs *regs);

// --- Memory -----------------------------------------------------------------------------------

// The byte at a CPU address read without side effects; 0 where nothing readable is mapped.
uint8_t rez_mod_peek(uint16_t address);
// The same, reporting whether the address was readable (*out untouched when not; out may be
// null).
int rez_mod_peek_ok(uint16_t address, uint8_t *out);
// Stores a byte into writable memory: CPU RAM $0000-$1FFF (mirrored every 2 KB); cartridge RAM
// $6000-$7FFF when the cartridge has RAM (through its RAM bank base, wrapped by its size); on
// the disk system $6000-$DFFF. A watched code byte that changes is announced first through
// hw_code_write. Returns 0 (nothing stored) for any other address.
int rez_mod_poke(uint16_t address, uint8_t value);

// The PRG offset a CPU address $8000-$FFFF maps to now, or -1 (below $8000, board 20, a slot
// that maps RAM or open bus, or an offset beyond the PRG).
int64_t rez_mod_prg_offset(uint16_t address);
// The writable PRG image and its size in *size (size may be null). Marks the PRG modified and
// records an untracked write, so translated code stops trusting its compiled bytes. Null with
// size 0 when refused: in a scope, board 20, no PRG.
uint8_t *rez_mod_prg_data_rw(uint32_t *size);
// Writes one CHR byte at PPU address $0000-$1FFF through the current CHR banking, then lets the
// picture unit re-derive its state. 0 for an address above $1FFF, in a scope, or when the 1 KB
// slot is not writable.
int rez_mod_chr_poke(uint16_t ppu_address, uint8_t value);
// Copies length bytes into the nametable RAM at offset (2 KB, or 4 KB with four-screen). 0 for
// null bytes, in a scope, or when offset + length exceeds the RAM; 1 otherwise (also for length
// 0, which changes nothing).
int rez_mod_ciram_upload(uint32_t offset, const uint8_t *bytes, uint32_t length);

// --- Cartridge payloads -------------------------------------------------------------------------
// A payload is the PRG image followed by the CHR ROM image, exactly PRG size + CHR ROM size
// bytes. All four return 0 on board 20, without PRG, or for a wrong size.

// The payload size; the payload is copied only when buffer is given and capacity suffices.
uint32_t rez_mod_copy_cart_payload(uint8_t *buffer, uint32_t capacity);
// Installs a payload: a PRG part that differs marks the PRG modified (translated code then runs
// only where the guard still trusts it); a CHR ROM part is copied and the picture unit reloads.
// Refused in a scope and for null. Returns 1 when installed.
int rez_mod_apply_cart_payload(const uint8_t *payload, uint32_t size);
// As rez_mod_apply_cart_payload, but only PRG bytes that are not translated code may differ:
// the first differing code byte refuses the whole payload before anything changes. A differing
// data byte marks PRG data modified (ROM reads of translated code go live).
int rez_mod_apply_cart_data_payload(const uint8_t *payload, uint32_t size);
// Installs payload only when the cartridge now holds exactly expected (PRG, and CHR ROM when
// present): tries the data-only apply first and the full apply when that refuses. Refused in a
// scope and for null arguments.
int rez_mod_apply_cart_payload_guarded(const uint8_t *expected, const uint8_t *payload, uint32_t size);

// --- ROM-read overrides -------------------------------------------------------------------------

// The rows (rez_rom_read_override, at most REZ_MOD_ROM_OVERRIDES_MAX) are declared with the
// machine's slots (core/hw_slots.h): rez_mod_rom_read_overrides is the first row while the table
// is non-empty, else null; the machine reads it on ROM reads. This module owns the table.

// Number of rows (0..64).
unsigned rez_mod_rom_read_override_count();
// Address row for $8000-$FFFF: an existing row for the address gets the new value, else a row is
// appended. 0 for an address without bit 15 or a full table.
int rez_mod_set_rom_read_override(uint16_t address, uint8_t value);
// PRG row: with PRG present the offset must lie inside it and hold expected. An existing row for
// the offset gets the new expected byte and value, else a row is appended. 0 otherwise or full.
int rez_mod_set_prg_read_override(uint32_t offset, uint8_t expected, uint8_t value);
// Removes the first PRG row for the offset, keeping the others' order; 0 when none.
int rez_mod_remove_prg_read_override(uint32_t offset);
// Empties the table.
void rez_mod_clear_rom_read_overrides();

// --- Hooks ------------------------------------------------------------------------------------

// The sound-register store hook rez_mod_apu_write_hook (address, value, cycles of the isolated
// call so far; null when unset) and the CPU's return observer are machine slots
// (core/hw_slots.h) this module fills.

// Keeps hook and installs rez_mod_return_observer as the CPU's return observer (null removes
// both). Native intervals keep running with this observer installed.
void rez_mod_set_return_hook(void (*hook)(void));
// The mod interface's own return observer: catches up the open native interval, then calls the
// kept hook, except inside an isolated scope whose isolated hooks are not allowed.
void rez_mod_return_observer();
// Installs the RAM read policy and clears the write policy.
void rez_mod_set_ram_read_hook(ram_read_policy policy);
// Installs both RAM policies, or removes both when both are null; 0 (nothing changed) when
// exactly one is null.
int rez_mod_set_ram_view(ram_read_policy read, ram_write_policy write);
// Sets rez_mod_apu_write_hook. A non-null hook is accepted only inside an isolated scope (0
// otherwise); null is always accepted. Opening and closing a scope clear it.
int rez_mod_set_apu_write_hook(rez_mod_apu_write_hook_fn hook);
// Mutes sound channels by a 5-bit mask (pulse 1, pulse 2, triangle, noise, DMC).
void rez_mod_set_apu_audio_mute(unsigned mask);

// --- Background capture -------------------------------------------------------------------------

enum : uint32_t {
    REZ_BACKGROUND_PIXELS = 256 * 240,
    REZ_BACKGROUND_SECTION_SIZE = 8 + REZ_BACKGROUND_PIXELS * 2, // 122,888
};

// rez_background_enabled (the picture unit reports background pixels while it is 1) and
// rez_background_pipe (the picture unit's background pixel state, kept with the capture; byte 3:
// the colour index of the pixel being reported) are machine slots (core/hw_slots.h).

// Switches capture on or off, installing rez_render_background_output as the machine's
// background pixel sink while on. The first call with on registers the save-state section
// "rez.background"; a refused registration prints "[rez presentation] cannot register
// background state" and ends the program. Every call clears the captured frame and the pipe.
void rez_render_capture_background(int on);
// Called by the picture unit for each output pixel (line * 256 + x) while capture is on.
void rez_render_background_output(uint32_t pixel, uint32_t emphasis, int greyscale);
// Converts the last complete background frame into 61,440 ARGB pixels; 0 when capture is off,
// no complete frame was captured, or out is null.
int rez_render_background(uint32_t *out);

// --- Statistics and frame end -------------------------------------------------------------------

struct rez_mod_call_stats {
    uint64_t scopes; // isolated scopes opened
    uint64_t calls;  // isolated calls made
    uint64_t failed; // calls that did not return
    uint64_t cycles; // isolated cycles run (each call's own, without nested calls)
};
// Copies the counters; nothing for null.
void rez_mod_stats(rez_mod_call_stats *out);
// The frame-end call of the frame runner and of the session's frame end. Resets nothing that
// another part reads.
void rez_mod_frame_end();

#include "runtime/rez_isolated.h"
