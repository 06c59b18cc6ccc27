// The game's side of the host: its table of extras (runtime/rez_session.h), its sixteen
// command-line options, its in-game menu item, control-port command "zv4_state", power,
// frame-end, state-loaded and input callbacks, the activation plugins of its built-in mod
// features with the reset callback before every activation, the QA entry hook, the game's
// settings record, the PRG copy read by the mods that decode the game's own tables, and weapon
// cycling (L/R through the acquired weapons, the graphics copy lists and the save section
// "zv4.controls").
//
// Everything registers before main (register_zv4_controls, a static constructor) and runs on the
// thread that runs the game. The settings and weapon-cycling records are process-wide; the
// seats' records travel in save states (section "zv4.controls"); the PRG copy is taken at the
// session's power and never travels.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Settings --------------------------------------------------------------------------------

// The game's settings as the netplay offer sees them: eleven 32-bit fields, flags 0 or 1.
struct zv4_settings {
    uint32_t coop;             // co-op on
    uint32_t independent_view; // the co-op view is not the shared screen
    uint32_t roster;           // 0 zorvan is player one, 1 brakka is player one
    uint32_t brak_on;          // rival character on
    uint32_t brak_mode;        // 1 brakka's own traits, 0 a zorvan reskin
    uint32_t brak_start;       // solo start: 1 brakka, 0 zorvan
    uint32_t weapons;          // weapon cycling on
    uint32_t wide;             // widescreen on
    uint32_t no_flicker;       // flicker-free compositor on
    uint32_t extra_lines;      // extra scanlines per frame: 0 or 262
    uint32_t wait_both;        // exits wait for both players
};
static_assert(sizeof(zv4_settings) == 44, "eleven 32-bit fields");

// Fills out with the current settings and returns it (null: nothing written, null returned).
zv4_settings *zv4_host_settings(zv4_settings *out);
// Applies a settings record for a host whose local seat is 0 or 1: 1 applied, 0 refused (null
// record, or the rival character refused).
int zv4_host_apply_settings(const zv4_settings *settings, int local_seat);
// The preferred co-op view 0..3.
int zv4_host_view_preference();
// Stores a preferred view 0..3 and sets it as the co-op view; 4 and above are ignored.
void zv4_host_view_set(int view);

// ---- PRG copy ----------------------------------------------------------------------------------

enum : uint32_t { ZV4_PRG_SIZE = 0x80000 }; // the game's 512 KiB program ROM

// The byte at PRG copy offset bank * 8192 + (address & 0x1FFF) (bank: an 8 KiB bank number);
// 255 beyond the copy or without one.
uint8_t zv4_cart_prg(uint32_t bank, uint32_t address);
// 1 while a PRG copy of exactly 524,288 bytes is held.
int zv4_cart_ready();
// Takes the PRG copy again from the running cartridge (the power callback does this).
void zv4_cart_refresh();
// Tests: replaces the PRG copy with size bytes of data (copied); a size other than 524,288
// drops the copy. Null data drops it.
void zv4_cart_set_for_tests(const uint8_t *data, size_t size);

// ---- Weapon cycling --------------------------------------------------------------------------

// One seat's record, the same 16 bytes the save section carries per seat.
struct zv4_controls_seat {
    char magic[4];    // "Z4W2", written when the section is saved
    uint8_t on;       // weapon cycling on (a copy of the switch, written when saved)
    uint8_t held;     // L/R bits held in the last sampled frame (bit 0 L, bit 1 R)
    uint8_t request;  // L/R bits newly pressed since the hook last ran
    uint8_t zero;     // always 0
    uint64_t changes; // weapon changes made for this seat (little-endian in the section)
};
static_assert(sizeof(zv4_controls_seat) == 16, "the save section carries 16 bytes per seat");

// The entry plugin "zv4.player.dispatch" at $80DA; 1 skips the player routine.
int zv4_controls_dispatch(uint16_t address);
// Equips weapon 0..13 (acquired, or 0): graphics, palette, the game's weapon bytes. Nonzero
// when equipped; 0 without a PRG copy, for a weapon not acquired or a bad graphics list.
int zv4_controls_equip(int weapon);
// Validates weapon w's graphics list and loads it (CHR and palette); nonzero when loaded.
int zv4_controls_art(int weapon);
// The CHR byte at a pattern address as it would be with weapon w's graphics: the body list's
// byte, else the weapon list's, else the live byte.
uint8_t zv4_controls_pattern(int weapon, uint16_t chr_address);
// Enables the dispatch hook while weapon cycling or the rival character is on.
void zv4_controls_refresh();
// Turns weapon cycling on or off (clears both seats' held and request bytes, refreshes the hook).
void zv4_controls_set(int on);
// The weapon-cycling switch (0/1).
int zv4_controls_enabled();
// A seat's record (seat 0 or 1; null otherwise). Read-only view for logs and tests.
const zv4_controls_seat *zv4_controls_seat_record(int seat);
// Zeroes both seats' records (the game's power callback).
void zv4_controls_power();
// The L/R sampling of the game's input callback.
void zv4_controls_input();
// Registers the save section "zv4.controls" and its validator; 1 when both were taken.
int zv4_controls_register_section();

// ---- Registration ------------------------------------------------------------------------------

// Registers everything the game offers (entry plugins, save sections, reset and activation
// plugins, the engine widescreen hook). Runs before main from a static constructor; later calls
// do nothing. Returns 1 when every registration was taken.
int register_zv4_controls();
