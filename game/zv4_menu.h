// Per-seat pause (weapon) menus in co-op with independent views. The game draws one menu; this
// module builds each seat's menu picture by running the game's menu drawing in an isolated scope
// with the seat's values put in, catching every nametable write the drawing queues for upload
// (the flush hook at $C330), then copying the pattern memory, palette and sprites as the drawing
// left them. The compositor draws the pictures, one pane per seat.
//
// The state record below is the save section "zv4.menu" (state a save state must restore); the
// capture target and the draw panes are working storage. The capture runs at co-op's frame end;
// drawing runs in the compositor. Main thread (the thread that runs the game); nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    ZV4_MENU_PICTURE_SIZE = 9432,
    ZV4_MENU_STATE_SIZE = 38758, // "zv4.menu"
    ZV4_MENU_SPRITES = 27,       // sprites $0200-$026B kept per picture
};

// One seat's menu picture (little-endian). Bytes 4..63 are its key: a seat is captured again only
// when they change or the stored capture is not valid.
struct zv4_menu_seat_picture {
    uint8_t valid;                        // 0/1
    uint8_t cursor;                       // the seat's $0138, 0..15
    uint8_t character;                    // the character the seat plays, 0/1
    uint8_t tall_sprites;                 // 8 x 16 sprites on line 120, 0/1
    uint8_t energy[14];                   // the seat's $B0-$BD
    uint8_t cursor_key;                   // the seat's $0138 again
    uint8_t a1_a2[2];                     // $A1, $A2
    uint8_t phase_bit;                    // bit 3 of the co-op menu phase
    uint8_t palette_ram[32];              // $0620-$063F
    uint8_t seat_palette[8];              // the seat's $0610-$0617
    uint8_t split;                        // $2B AND $20
    uint8_t ctrl;                         // $FF
    uint8_t nametable[1024];              // 960 tiles (32 x 30), 64 attribute bytes
    uint8_t sprites[ZV4_MENU_SPRITES][4]; // Y, tile, attributes, X
    uint8_t pattern[8192];                // $0000-$1FFF as the picture unit saw it
    uint8_t palette[32];                  // $0620-$063F AND 63
    uint8_t figure_palette[8];            // seat_palette AND 63 (the rival figure's colours)
    uint16_t bg_table;                    // background pattern table of line 120: $0000 or $1000
    uint16_t sprite_table;                // sprite pattern table of line 120: $0000 or $1000
};
static_assert(sizeof(zv4_menu_seat_picture) == ZV4_MENU_PICTURE_SIZE && offsetof(zv4_menu_seat_picture, energy) == 4 &&
                  offsetof(zv4_menu_seat_picture, palette_ram) == 22 &&
                  offsetof(zv4_menu_seat_picture, nametable) == 64 &&
                  offsetof(zv4_menu_seat_picture, sprites) == 1088 &&
                  offsetof(zv4_menu_seat_picture, pattern) == 1196 &&
                  offsetof(zv4_menu_seat_picture, palette) == 9388 &&
                  offsetof(zv4_menu_seat_picture, figure_palette) == 9420 &&
                  offsetof(zv4_menu_seat_picture, bg_table) == 9428,
              "menu picture");

// The menu state ("zv4.menu").
struct zv4_menu_state {
    char magic[4];                     // "Z4M2", written when saved
    uint8_t template_ok;               // 0/1: the background template was captured
    uint8_t template_image[1024];      // the menu background's nametable image
    uint8_t reserved;                  // 0
    zv4_menu_seat_picture pictures[4]; // 0, 1 each seat's latest capture; 2, 3 the copies shown
};
static_assert(sizeof(zv4_menu_state) == ZV4_MENU_STATE_SIZE && offsetof(zv4_menu_state, pictures) == 1030,
              "\"zv4.menu\" image");

// Captures the seats' menus (co-op's frame end). 1 when done or not applicable (views not
// independent, the co-op menu step has not run, $22 not $10), 0 on failure (a scope that cannot
// open, a routine that does not return, a malformed upload queue, a seat's cursor above 15): the
// seat's previous picture stays and the other seat is not captured this time.
int zv4_menu_capture();
// Pictures 2 and 3 = pictures 0 and 1 while the co-op menu step has run (the compositor's upload).
void zv4_menu_latch();
// Draws the seats' menus into an ARGB canvas (width at least 256, height 240) by the co-op view
// mode: 1 when drawn, 0 when the menus are not shown (the compositor then draws on).
int zv4_menu_draw(uint32_t *canvas, int width, int height);
// Clears the whole state (co-op power, switch changes, pause entry).
void zv4_menu_reset();
// Registers the hook "zv4.menu.flush" at $C330 (disabled), the section "zv4.menu" and its
// validator. Once; later calls do nothing.
void zv4_menu_register();

// Reads the upload queue at RAM $0780 as the flush hook does, writing its entries into
// nametable: 1 when every entry is well-formed, 0 at the first entry whose address lies outside
// $2000-$2FFF, that is longer than 128 bytes or runs past offset 253 (entries before it are
// written).
int zv4_menu_parse_queue(uint8_t nametable[1024]);
// The state (read-only, for tests).
const zv4_menu_state *zv4_menu_state_record();

// The section's operations as registered.
int32_t zv4_menu_section_get(uint8_t *buffer, uint32_t capacity);
int zv4_menu_section_valid(const uint8_t *bytes, uint32_t length);
int zv4_menu_section_set(const uint8_t *bytes, uint32_t length);
