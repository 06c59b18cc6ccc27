// Per-seat life and weapon meters in co-op. The game draws one set of meters, as sprites, for
// the player whose bytes are in RAM; this module runs the game's meter routine ($DF00, X selects
// the meter) in isolated scopes with each seat's values put in, keeps the images it drew, hides
// the game's own meter sprites from the composed picture and draws the captured meters per seat
// (both seats in the shared picture, each seat in its own pane). A third meter the game shows
// beside them (RAM $0132 bit 7) is captured once and drawn at the right edge.
//
// The build and latched records are the save section "zv4.hud" (state a save state must
// restore); nothing else here survives a frame. Active only while co-op is on. Main thread (the
// thread that runs the game); nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    ZV4_HUD_ROWS = 56,           // image rows (sprite Y 24..79)
    ZV4_HUD_PICTURE_SIZE = 2268, // one record
    ZV4_HUD_SECTION_SIZE = 4536, // "zv4.hud": build record, then latched record
};

// One frame's meters (little-endian, the section's byte image).
struct zv4_hud_picture {
    char magic[4];                             // "Z4H1", written when saved
    uint8_t valid;                             // 0/1
    uint8_t third_present;                     // 0/1
    uint8_t character[2];                      // the character each seat plays, 0/1
    uint8_t seat_image[2][2][ZV4_HUD_ROWS][8]; // seat, life/weapon, row, column: values 0..7
    uint8_t third_image[ZV4_HUD_ROWS][8];      // values 0..11
    uint8_t palette[2][8];                     // each seat's $0610-$0617 AND 63
    uint8_t third_palette[4];                  // $0618-$061B AND 63
};
static_assert(sizeof(zv4_hud_picture) == ZV4_HUD_PICTURE_SIZE && offsetof(zv4_hud_picture, seat_image) == 8 &&
                  offsetof(zv4_hud_picture, third_image) == 1800 && offsetof(zv4_hud_picture, palette) == 2248 &&
                  offsetof(zv4_hud_picture, third_palette) == 2264,
              "\"zv4.hud\" record");

// Clears the build record (the compositor's begin hook).
void zv4_hud_begin();
// The latched record = the build record (the compositor's upload hook).
void zv4_hud_latch();
// Clears both records (compositor power).
void zv4_hud_reset();
// 1 when the 4-byte sprite-memory entry is one of the game's meter sprites (co-op on: Y 24..72 a
// multiple of 8, tile $80..$84, X 16 attribute 0, X 24 attribute 1 or X 40 attribute 2); else 0,
// also for null.
int zv4_hud_native_meter(const uint8_t sprite[4]);
// Captures both seats' meters into the build record (cleared first). 1 when done or nothing to
// capture (co-op off, inside an isolated scope, $22 above 15, $0130 bit 7 clear), 0 when a run
// failed or drew no proper meter (the build record stays cleared). Between the game's
// instructions (hooks) or between frames.
int zv4_hud_capture();
// Draws the latched meters into an ARGB canvas width x height; pane -1 the shared picture (both
// seats, seat 1 from line 96), 0 or 1 that seat's pane. Nothing while co-op is off or the latched
// record is not valid.
void zv4_hud_draw(uint32_t *canvas, int width, int height, int pane);
// Registers the hook "zv4.hud.native" at $DF00 (disabled; the compositor enables it while its
// co-op switch is on), the section "zv4.hud" and its validator. Once; later calls do nothing.
void zv4_hud_register();

// The records (read-only, for tests).
const zv4_hud_picture *zv4_hud_building();
const zv4_hud_picture *zv4_hud_latched();

// The section's operations as registered.
int32_t zv4_hud_section_get(uint8_t *buffer, uint32_t capacity);
int zv4_hud_section_valid(const uint8_t *bytes, uint32_t length);
int zv4_hud_section_set(const uint8_t *bytes, uint32_t length);
