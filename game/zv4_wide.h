// Widescreen and no flicker: the game shown wider than its 256-pixel screen (up to 864) and its
// objects drawn without the sprite limit. The game never sees a wider screen: each frame this
// module works out which stretch of the current room the wide picture shows (room geometry),
// draws the columns the game did not draw from the room's tiles (game/zv4_world.h), and captures
// the sprites of objects the game did not draw this frame (outside its screen or lost to flicker)
// by running the game's object sprite routine $DB72 in an isolated scope with the camera moved
// onto the object. It also creates the stage's objects that come into view in the margins before
// the game itself would.
//
// Five entry hooks: "zv4.wide.actor" $DB72 (captures an object's sprites), "zv4.wide.spawn"
// $8000 of the stage object bank (margin spawning), "zv4.wide.authored" $8080 (the game creating
// stage object Y: refused when the margins created it already), "zv4.wide.born" $817B (an object
// was created in slot X), "zv4.wide.clear" $85AD (the stage's objects cleared).
//
// The state record zv4_wide_state is the save section "zv4.wide"; the two switches are settings.
// Main thread (the thread that runs the game).
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv4_brak.h"

enum : int {
    ZV4_WIDE_ENTRIES = 1512,
    ZV4_WIDE_STAGE_OBJECTS = 128,
};

// One captured sprite (70 bytes): pixel values 0..3 in 8 rows of 8 as drawn on screen (flips
// applied).
struct zv4_wide_entry {
    int16_t x;          // world X
    uint16_t top;       // first line, 1..239
    uint8_t owner;      // object slot 0..23
    uint8_t attributes; // the sprite's attribute byte
    uint8_t pixels[64];
};
static_assert(sizeof(zv4_wide_entry) == 70, "captured sprite entry");

// One frame's picture record (105,910 bytes).
struct zv4_wide_picture {
    uint8_t valid;         // actors may be captured and drawn this frame
    uint8_t rank[24];      // per object slot: draw rank of its actors, 255 none
    uint8_t next_rank;     // next rank handed out, from 1
    uint8_t wide_geometry; // geometry holds and $0300 = 1: actors outside the game screen
    uint8_t room_valid;    // the room geometry holds
    uint16_t count;        // entries used, 0..1,512
    uint16_t width;        // the width the geometry was worked out for, 0..864
    uint16_t camera;       // world X of the game screen's left edge
    uint16_t left;         // world X of the wide picture's left edge
    uint16_t room_left;    // world X where the room starts
    uint16_t room_right;   // world X where the room ends (exclusive)
    uint16_t ppu_camera;   // the game's horizontal scroll, 0..511
    zv4_body_record body;  // the rival's body, X relative to the camera
    zv4_wide_entry entries[ZV4_WIDE_ENTRIES];
};
static_assert(sizeof(zv4_wide_picture) == 105910 && offsetof(zv4_wide_picture, count) == 28 &&
                  offsetof(zv4_wide_picture, body) == 42 && offsetof(zv4_wide_picture, entries) == 70,
              "widescreen picture record");

// The widescreen state and save section "zv4.wide" (211,992 bytes, little-endian).
struct zv4_wide_state {
    char magic[4];                           // "ZX06", written when saved
    uint8_t on;                              // the widescreen switch when saved
    uint8_t no_flicker;                      // the no-flicker switch when saved
    uint8_t reserved[2];                     // 0
    uint64_t spawns;                         // objects created in the margins
    uint64_t rendered;                       // isolated actor runs completed
    uint64_t full;                           // captures stopped by a full table, spawns without a free slot
    uint64_t failed;                         // isolated runs that could not open or did not return
    zv4_wide_picture build;                  // being filled this frame
    zv4_wide_picture frame;                  // latched, read by drawing
    uint8_t authored_stage;                  // $22 for which the spawned flags hold; 255 none
    uint8_t spawned[ZV4_WIDE_STAGE_OBJECTS]; // per stage object: created and not out of view since
    uint8_t reserved_end[3];                 // 0
};
static_assert(sizeof(zv4_wide_state) == 211992 && offsetof(zv4_wide_state, build) == 40 &&
                  offsetof(zv4_wide_state, frame) == 105950 && offsetof(zv4_wide_state, authored_stage) == 211860,
              "\"zv4.wide\" section image");

// ---- Settings --------------------------------------------------------------------------------

// Widescreen on or off with an aspect text. Sets the presented width mode (runtime/rez_width.h):
// null 4 (fit), "16-9" 1, "21-9" 2, "32-9" 3, "stock" 0, any other text 4, and 0 whenever on is
// 0; then the hook rule and the compositor's widescreen switch. 1 done.
int zv4_wide_set(int on, const char *aspect);
// The width mode zv4_wide_set chooses for (on, aspect).
int zv4_wide_mode(int on, const char *aspect);
// The widescreen switch (0/1).
int zv4_wide_enabled();
// The no-flicker switch: the hook rule and the compositor's no-flicker switch.
void zv4_no_flicker_set(int on);
int zv4_no_flicker_enabled();
// The hook rule again (co-op switched or its views changed).
void zv4_wide_views_changed();
// Power: the whole state cleared, authored_stage 255.
void zv4_wide_power();
// Registration before main: the five hooks (disabled) and the section with its validator.
void zv4_wide_register();
// Writes the status member ("\"wide\":{...}") and returns the snprintf-style length; nothing
// for a null buffer or size 0.
int zv4_wide_json(char *buffer, size_t size);

// ---- Frame capture (from the compositor's hooks) ------------------------------------------

// Starts the frame's picture record (the compositor's begin hook).
void zv4_wide_begin();
// Latches it (the compositor's upload hook).
void zv4_wide_latch();
// The latched frame's camera.
int zv4_wide_camera();
// The latched rank of an object slot; 255 above slot 23 or while the frame is not valid.
int zv4_wide_rank(int slot);
// For object slot 1..4: 1 and a camera X centred on it when it lies far enough out of the
// camera *x (co-op's personal view), else 0.
int zv4_wide_personal_camera(int slot, int *x);

// ---- Drawing (from the compositor) ---------------------------------------------------------

// The widened background: canvas width x height, native the game's background-only picture,
// opaque the compositor's opacity buffer; *origin receives the canvas X of the game screen's
// left edge. 1 when it drew.
int zv4_wide_background(uint32_t *canvas, int width, int height, const uint32_t *native, uint8_t *opaque, int *origin);
// Draws the captured actors of one rank with the compositor's claim rule; x0 is the canvas X of
// the game screen's left edge.
void zv4_wide_draw(uint32_t *canvas, int width, int x0, uint8_t *opaque, uint8_t *claimed, int rank);

// The state (read-only, tests) and the section's operations.
const zv4_wide_state *zv4_wide_state_record();
int32_t zv4_wide_section_get(uint8_t *buffer, uint32_t capacity);
int zv4_wide_section_valid(const uint8_t *bytes, uint32_t length);
int zv4_wide_section_set(const uint8_t *bytes, uint32_t length);
