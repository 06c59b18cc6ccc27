// The rival's figure operations of the view module (game/zv4_view): the body pose drawn into a
// canvas with the canvas claim rules, the colour rule that recolours the sheet for the selected
// weapon, the test that masks the game's own player pixels, and the figure shown on the weapon
// menu. The compositor, the widescreen actors, the co-op partner picture and the weapon menus
// draw through them.
//
// The canvas buffers below are shared by every drawing operation of the view module: a canvas
// pixel is decided at most once (the first claimant wins), and a sprite pixel behind an opaque
// background pixel is claimed but not drawn. They hold no state a save state must restore.
//
// Main thread (the thread that runs the game); nothing is locked.
#pragma once

#include <cstdint>

#include "game/zv4_brak.h"

enum : int {
    ZV4_VIEW_MAX_WIDTH = 864, // widest canvas
    ZV4_VIEW_LINES = 240,     // canvas height
};

// The view module's canvas buffers: one byte per canvas pixel, row length = the canvas width
// being drawn (the first width x 240 bytes are in use).
struct zv4_view_canvas_buffers {
    uint8_t claimed[ZV4_VIEW_MAX_WIDTH * ZV4_VIEW_LINES]; // 1 once a sprite, actor or body pixel was decided
    uint8_t opaque[ZV4_VIEW_MAX_WIDTH * ZV4_VIEW_LINES];  // 1 where the background is opaque
    int panel_drawing;                                    // 1 while a pane is drawn (no left-column clip); default 0
};

// The module's one set of buffers (static storage that lives for the process; zeroed at start).
zv4_view_canvas_buffers *zv4_view_buffers();

// The colour rule: the ARGB colour of sheet colour index (1..6) for the body. With a weapon
// (byte 10 nonzero) or byte 11 ($35) at least 32, pure black takes palette byte 13, greys
// (red = green = blue in 33..239) byte 14 and reds (red above 64, green + blue below red) byte 15;
// with bytes 13, 14 and 15 all $0F the result is opaque black. 0 without a sheet or for an index
// outside 1..6.
uint32_t zv4_view_body_color(int index, const zv4_body_record *body);

// Draws the body's pose into canvas (width x 240 ARGB) with the game screen's left edge at canvas
// X x0, claiming each pixel in the buffers' `claimed` and honouring `opaque` for a body behind
// the background and the line's sprite mask (left-column clipping at widths up to 256 while no
// pane is drawn). Nothing without a sheet, for a null body or canvas, a width outside 1..864 or
// a pose above 32. The narrow pose (state 4 with weapon 3) draws pose 0's 16 x 14 box only.
void zv4_view_draw_character(uint32_t *canvas, int width, int x0, const zv4_body_record *body);

// 1 when a player pixel the game drew at canvas X px on line must still be drawn: always 0
// outside the narrow pose (the body replaces the game's player); in the narrow pose 0 inside the
// body's 16 x 14 box and 1 elsewhere (and 1 without a sheet).
int zv4_view_native_body_pixel(const zv4_body_record *body, int x0, int px, int line);

// The weapon menu's figure for menu item (the cursor entry): with draw nonzero and a sheet, the
// 16 x 16 portrait (tinted by palette entry 1 against colour $30, transparent pixels black) at
// canvas X x0 + 184, lines 192..207; for an item up to 15 whose weapon (the menu weapon table,
// entry 7 none) is 0, 4 or 7..13, a 40 x 40 black box at x0 + 108, lines 178..217, with pose 0
// at x0 + 128 coloured by palette8 (the player's eight palette bytes). Pixels outside the canvas
// are left out. No claims apply.
void zv4_view_menu_character(uint32_t *canvas, int width, int x0, int item, int draw, const uint8_t palette8[8]);

// For tests: draws from atlas instead of the rival's loaded sheet; null returns to the loaded one.
void zv4_view_figure_use_atlas(const zv4_brak_atlas *atlas);
