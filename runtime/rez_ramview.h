// RAM code views, the code-write watch and the capture of RAM code.
//
// Some programs run code from RAM. A RAM code view (a row of the image's rez_native_ram_views)
// is a translated function that is valid only while RAM still holds the exact bytes it was
// translated from. This module finds and validates a view for a PC, runs it, and watches stores
// into the bytes views depend on (the machine's hw_code_watch map), invalidating views whose code
// changed. It also records, across runs, the RAM code that the interpreter ran (the capture log
// of --capture-log), from which a translator can produce views.
//
// Index space (watch map and capture): CPU RAM $0000-$07FF is 0..$7FF; $6000-$DFFF is
// $800..$87FF (address - $5800). Cartridge addresses count with code-capable cartridge RAM
// ($6000-$7FFF, while the board enables it) or on the disk system ($6000-$DFFF).
//
// Emulation thread only, except rez_ramview_capture_write, which runs after the frame loop.
// View states and the statistics are kept by in-memory snapshots (runtime/rez_isolated.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct rez_native_ram_view; // runtime/game_rez.h

enum : uint32_t {
    REZ_RAMVIEW_INDEX_SIZE = 0x8800, // entries of the index space
    REZ_RAMVIEW_CHUNKS = 34,         // 1 KB groups of the index space
};

// View states, one byte per view.
enum : uint8_t {
    REZ_RAMVIEW_UNKNOWN = 0,
    REZ_RAMVIEW_VALID = 1,
    REZ_RAMVIEW_INVALID = 2,
    REZ_RAMVIEW_UNUSABLE = 3,
};

// Seven counters: cycles run in views; view entries; views validated; views rejected; views
// invalidated by a store; view runs ended after a code store; RAM instructions interpreted.
extern uint64_t rez_ramview_stats[7];
// Set when a store invalidated a valid view; cleared at every view entry and by revalidation.
extern uint8_t rez_ram_code_dirty;
// Cartridge-RAM stores go through the code-write watch too (a view's first entry lies there).
extern uint8_t hw_code_cart_watch;

// Resets the statistics, the per-frame counters and rez_ram_code_dirty, records the board's
// cartridge-RAM capabilities, clears the watch map, installs the store handler as hw_code_write
// and rebuilds view states and indexes from the view table. Captured data are kept. Called by
// rez_run_power_on.
void rez_ramview_power_on();
// Number of usable views.
uint32_t rez_ramview_count();
// The first valid view with an entry at pc, else the first unknown one whose bytes match (it
// becomes valid); -1 when none.
int rez_ramview_find(uint16_t pc);
// Runs views from the view index as long as the PC lands on another view; stops at the frame
// end, an armed hook site or a jam.
void rez_ramview_run(int index);
// Resets the per-frame counters. Called by the frame runner at each frame end.
void rez_ramview_frame_end();
// View entries and validations in the current frame.
uint64_t rez_ramview_frame_entries();
uint64_t rez_ramview_frame_validated();

// The size of the view-state table (0 when there are no views) and copies out of or into it.
size_t rez_ramview_validity_size();
void rez_ramview_validity_get(uint8_t *buffer);
void rez_ramview_validity_set(const uint8_t *buffer);
// Sets every usable view's state to unknown and clears rez_ram_code_dirty (after a state load).
void rez_ramview_revalidate();
// The state of a view (REZ_RAMVIEW_*), REZ_RAMVIEW_UNUSABLE for an index out of range.
uint8_t rez_ramview_state(uint32_t index);
// Writes the view list: a header line, then one "view ..." line per view. Nothing for null.
void rez_ramview_list(FILE *file);

// Tools and tests: replaces the image's view table (null restores it) for the next power-on.
void rez_ramview_set_table(const rez_native_ram_view *views, uint32_t count);

// --- Capture ------------------------------------------------------------------------------------

// Allocates the per-index instruction table once; capture is on when that succeeded. 1 when on.
int rez_ramview_capture_start();
int rez_ramview_capturing();
// Called by the dispatcher for every interpreted instruction on the RAM path: counts it and,
// while capture is on, records it (never in the stack page or the RAM mirrors).
void rez_ramview_interp(uint16_t pc);
// Merges the log at path with the captured data and rewrites it (program may be null). Returns
// the number of "insn" lines written, or 0xFFFFFFFF when capture is off or the file cannot be
// written (the old file is then left as it was).
uint32_t rez_ramview_capture_write(const char *path, const char *program);
// Captures dropped because a chunk had 256 snapshots or an allocation failed.
uint32_t rez_ramview_capture_dropped();
// Tests: forgets every captured item (capture stays on).
void rez_ramview_capture_clear();
