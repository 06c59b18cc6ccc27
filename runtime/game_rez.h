// The translated image: what a generated image defines and how the runtime looks it up.
//
// An image is one translated cartridge program: the per-bank chunk functions with their entry
// bitmaps and chunk tables (one source file per 4 KB bank), plus one file with the shared tables
// and the image description declared below. Every image defines EVERY symbol of the "image
// data" section of this header, exactly once, with these types.
//
// Which image a program carries is chosen by what it links:
// - the runtime library links rez_image_none (runtime/image_none/), the empty image of the
//   interpreter-only host: no program name, no views, no hook sites, no RAM views;
// - a program (or test) that carries a translated image links that image's objects directly
//   (its sources, or an OBJECT library), so its definitions are present before the archives are
//   searched and the empty image is never pulled in. Never put a translated image in a STATIC
//   library: the linker would then take the empty image instead.
//
// The lookup (view choice, entry test, bank-edge check, PRG guard and the chunk loop) is the
// same for every image and lives in the runtime (runtime/rez_native.cpp). Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Shapes -------------------------------------------------------------------------------------

// A translated chunk: runs the translated instructions of one 1 KB window from cpu.pc, returns
// when the PC leaves the window, a frame or hook stop is due, or an interrupt was taken.
typedef void (*rez_chunk_fn)(void);

enum : uint32_t {
    REZ_NATIVE_BANKS = 128,                                     // 4 KB PRG banks an image can describe (512 KB of PRG)
    REZ_NATIVE_SLOTS = 8,                                       // 4 KB CPU slots $8000..$F000
    REZ_NATIVE_VIEW_ROWS = REZ_NATIVE_BANKS * REZ_NATIVE_SLOTS, // rows of each view table
    REZ_NATIVE_CROSS_ENTRIES = REZ_NATIVE_VIEW_ROWS * 2,        // offsets $FFE and $FFF per row
    REZ_NATIVE_PRG_SIZE = 0x80000,                              // PRG bytes the code-byte map and the guard cover
    REZ_NATIVE_CODE_BYTES = REZ_NATIVE_PRG_SIZE / 8,            // bytes of PRG_CODE_BYTES
    REZ_NATIVE_WINDOWS = REZ_NATIVE_PRG_SIZE / 1024,            // 1 KB PRG windows (PRG_GUARD_HASH entries)
    REZ_NATIVE_ENTRY_BITS_BYTES = 512,                          // entry bitmap of one 4 KB slot
};

// One row of a view table, for one (4 KB PRG bank, CPU slot) pair; both null when the pair is
// not translated.
struct rez_view_row {
    const uint8_t *entry_bits;  // 512 bytes: bit (offset % 8) of byte (offset / 8) is set for
                                // every slot offset where a translated instruction begins
    const rez_chunk_fn *chunks; // 4 chunk functions, one per 1 KB window of the slot (this
                                // table's variant); null entries for windows without code
};

// An instruction that begins at slot offset $FFE or $FFF and reaches into the next 4 KB.
struct rez_cross_entry {
    uint32_t position; // PRG offset of its first byte beyond the edge
    uint8_t length;    // bytes beyond the edge: 1 or 2; 0 for no such instruction
    uint8_t next_bank; // 1: translated assuming the next CPU slot maps bank + 1
    uint8_t bytes[2];  // the translated values of those bytes
};
static_assert(sizeof(rez_cross_entry) == 8, "CROSS rows are emitted as 8-byte records");

// A declared function-entry hook site (mods attach entry plugins by name).
struct rez_native_hook_site {
    const char *name;     // the site's name; null: plugins attach by address alone
    uint16_t address;     // CPU address of the routine's first instruction
    uint8_t guard_length; // code bytes guarded from the address (above 16: the site never fires)
    uint32_t guard_crc;   // CRC-32 (reflected 0xEDB88320, init and xor 0xFFFFFFFF) of them
};

// A translated RAM code view: valid only while RAM holds the bytes it was translated from.
struct rez_native_ram_view {
    rez_chunk_fn run;        // the translated function
    const uint16_t *entries; // entry addresses (entry_count)
    const uint16_t *runs;    // (address, length) pairs of the bytes it depends on (run_count)
    const uint8_t *expected; // expected bytes of all runs, concatenated in run order
    uint16_t entry_count;
    uint16_t run_count;
    uint32_t hash;       // the view's hash, shown in lists
    uint32_t image_hash; // hash of the code image it was translated from
};

// --- Image data (defined by the image) ------------------------------------------------------

// View tables, row = bank * 8 + slot: plain; with the PC histogram (profile); over a modified
// PRG (checked); both (checked profile).
extern const rez_view_row VIEWS[REZ_NATIVE_VIEW_ROWS];
extern const rez_view_row PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS];
extern const rez_view_row CHECKED_VIEWS[REZ_NATIVE_VIEW_ROWS];
extern const rez_view_row CHECKED_PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS];
// Slot-edge instructions, entry (bank * 8 + slot) * 2 + (offset - $FFE).
extern const rez_cross_entry CROSS[REZ_NATIVE_CROSS_ENTRIES];
// One bit per PRG byte (bit i % 8 of byte i / 8): the byte is part of a translated instruction.
extern const uint8_t PRG_CODE_BYTES[REZ_NATIVE_CODE_BYTES];
// Per 1 KB PRG window: 64-bit FNV-1a over the window's code bytes plus its two spill bytes
// (never past the 4 KB bank), as the guard computes it on the PRG the code was translated from.
extern const uint64_t PRG_GUARD_HASH[REZ_NATIVE_WINDOWS];

// The image description.
extern const char *const rez_native_program_name;   // "game"; null for the empty image
extern const char *const rez_native_display_name;   // display title; null for the empty image
extern const uint32_t rez_native_prg_hash;          // 32-bit FNV-1a of the translated PRG ROM
extern const uint32_t rez_native_cart_hash;         // cartridge key of save states and replays
extern const uint8_t rez_native_console;            // console variant handed to the machine
extern const uint32_t rez_native_fds_bios_crc32;    // 0 (no disk system)
extern const char *const rez_native_fds_image_path; // null (no disk system)
// The mod catalog's target: the game id its packages name (null when no game mod applies, as
// for the empty image) and the CRC-32 of the translated image after its 16-byte header, trainer
// included ("%08x"; null for the empty image).
extern const char *const rez_native_mod_game_id;
extern const char *const rez_native_mod_target_crc32;
// Declared hook sites (rez_native_hook_site_count rows; the array has at least one element).
extern const rez_native_hook_site rez_native_hook_sites[];
extern const uint32_t rez_native_hook_site_count;
// RAM code views (rez_native_ram_view_count rows; the array has at least one element).
extern const rez_native_ram_view rez_native_ram_views[];
extern const uint32_t rez_native_ram_view_count;

// --- Lookup (runtime) -------------------------------------------------------------------------

// The view row for pc in the table that fits the machine now (checked when a mod modified PRG
// code or data; profile while the PC histogram is on), with *offset = pc & $FFF. Null when the
// bank mapped at pc is above 127, the pair is not translated, or an instruction at $FFE/$FFF
// of the slot fails the bank-edge check (next slot maps another bank, or modified edge bytes).
const rez_view_row *view_at(uint16_t pc, uint32_t *offset);

// The PRG guard for the 1 KB window holding offset of 4 KB bank bank: true when every translated
// code byte of the window (and its two spill bytes within the bank) still equals the load-time
// reference and the reference hash matches PRG_GUARD_HASH. Cached per window until the machine
// advances the guard epoch. False when the guard image or reference is missing or not 512 KB.
bool guarded_chunk_matches(uint32_t bank, uint32_t offset);

// Whether translated code may be entered at pc now (PRG ROM, stable mapping, a view row, the
// guard when the PRG was modified, and pc's bit in the entry bitmap).
bool rez_native_has(uint16_t pc);

// Runs translated chunks from cpu.pc for as long as translated code covers the PC; stops at the
// frame end, at an armed hook site (rez_hook_hit), on a jam, or where no chunk covers the PC.
// The caller (the dispatcher) opens and closes the native interval around it.
void rez_native_run();

// 1 when the PRG byte at offset is a translated code byte; 0 otherwise and above $7FFFF.
int rez_native_prg_code_byte(uint32_t offset);

// Whether the guard image and the guard reference are both available and exactly 512 KB.
bool rez_native_prg_guard_available();

// Drops the guard's per-window verdicts (tests; a new guard epoch does the same in a run).
void rez_native_guard_cache_clear();
