// Picture queries and composition: read access to what the picture unit left behind (per-line
// scroll, pattern tables and mask, sprite memory, CHR, nametables, palette) for the game's
// widescreen and view mods; two rasterizers that draw tiles and sprites by the NES's rules into
// a canvas of any width; and the presenter that asks the installed compositor for the picture
// at the presented width (runtime/rez_width.h), caches it until something changes, blacks out
// margins and falls back to the native picture centred on black.
//
// Whatever shows the picture (window, screenshots, replays, control port) calls
// rez_render_present and gets width, height and ARGB pixels.
//
// Main thread, or the thread that runs frames while no frame runs; nothing is locked. The
// canvas and its cache live for the process. Colours use the emphasis bits of the last
// visible line's mask (line 239).
#pragma once

#include <cstdint>

// A compositor draws the presented picture into canvas: width x 240 ARGB pixels, row stride
// width, already filled with opaque black. width is 256 at the stock width, else 258..864
// (even); height is 240; native_x0 is where the presenter would put the native picture's left
// edge (0 at the stock width, else width / 2 - 128); native is the last frame (256 x 240 ARGB).
// Returns nonzero when it drew the picture, 0 to decline (the presenter then falls back). While
// composing it may call rez_render_set_native_origin to report where it put the native picture.
typedef int (*rez_render_compositor)(uint32_t *canvas, int width, int height, int native_x0, const uint32_t *native,
                                     void *context);

// Composition counters.
struct rez_render_stats_record {
    uint64_t composed;    // pictures drawn by the compositor
    uint64_t pillarboxed; // native pictures centred in a wide picture
    uint64_t native;      // stock pictures passed through
};

// ---- Composition control ------------------------------------------------------------------

// Installs fn with its context, or removes the compositor (null). Marks the picture stale.
void rez_render_set_compositor(rez_render_compositor fn, void *context);
int rez_render_has_compositor();
// Whether the compositor is also asked at the stock width 256 (default off). A change marks
// the picture stale.
void rez_render_set_stock_compositing(int on);
int rez_render_stock_compositing();
// Margins beside the native picture in a wide picture: a margin of 0 or more keeps that many
// columns beside the native picture and blacks out everything farther out; a negative margin
// (the default -1) keeps that side whole. A change marks the picture stale.
void rez_render_set_margins(int left, int right);
// Marks the composed picture stale (session start, every frame end, after a state load).
void rez_render_frame_done();
// The generation: starts at 1 and advances whenever the picture may be stale.
uint64_t rez_render_generation();
// Called by a compositor while it composes: it put the native picture's left edge at x. The
// presenter clamps x to the picture (0 .. width - 256) and uses it for the margins and for
// rez_render_native_origin. Calls outside a composition are forgotten at the next one.
void rez_render_set_native_origin(int x);
// Where the native picture's left edge lies in a picture of this width: 0 for 256 or less; the
// origin of the last composition when width equals its width; else width / 2 - 128.
int rez_render_native_origin(int width);

// The picture at the presented width: *width is 256 or the presented width, *height 240, and
// the result points at width x 240 ARGB pixels (the native frame or the canvas), valid until
// the next call. Two calls within one generation return the same pixels without composing twice.
const uint32_t *rez_render_present(int *width, int *height);
// Copies the counters.
void rez_render_stats(rez_render_stats_record *out);

// ---- Line queries (line clamped to 0..239) ------------------------------------------------

// X scroll of the line's first pixel, 0..511 (the 16 prefetched pixels taken off).
int rez_render_line_scroll_x(int line);
// Y scroll: fine Y + 8 x coarse Y, plus 240 with the nametable Y bit.
int rez_render_line_scroll_y(int line);
// Background and sprite pattern tables ($0000 or $1000), 8x16 sprites (0 or 1), mask byte.
int rez_render_line_bg_table(int line);
int rez_render_line_sprite_table(int line);
int rez_render_line_sprite16(int line);
int rez_render_line_mask(int line);

// ---- Memory queries -----------------------------------------------------------------------

// The picture unit's 256-byte sprite memory (read only).
const uint8_t *rez_render_oam();
// The CHR byte at ppu_address & $1FFF through the current banking; 0 where there is none.
uint8_t rez_render_chr(unsigned ppu_address);
// The nametable RAM byte that a nametable address reaches under the board's mapping.
uint8_t rez_render_nametable(unsigned ppu_address);
// Palette RAM entry index & $1F (entries $10/$14/$18/$1C read their $00/$04/$08/$0C mirrors),
// & $3F.
uint8_t rez_render_palette(unsigned index);
// That entry as ARGB with the emphasis.
uint32_t rez_render_color(unsigned index);
// NES colour (& $3F) as ARGB with the emphasis.
uint32_t rez_render_color_value(unsigned colour);

// ---- Rasterizers --------------------------------------------------------------------------

// Tile flags.
enum : unsigned {
    REZ_TILE_FLIP_H = 1u, // mirrored horizontally
    REZ_TILE_FLIP_V = 2u, // mirrored vertically
    REZ_TILE_BEHIND = 4u, // skip columns whose behind-mask byte is nonzero (mask given)
};

// Draws one 8x8 tile with its top-left corner at (x, y) of a canvas_width x canvas_height
// canvas: pattern planes at chr_address + row and + row + 8 (read as rez_render_chr reads),
// colour 0 transparent, other colours palette RAM entry (palette * 4 + number) & $1F. Pixels
// outside the canvas are skipped. behind_mask and coverage (either may be null) have the
// canvas's size; coverage bytes of drawn pixels become 1. Returns the pixels drawn.
int rez_render_tile(uint32_t *canvas, int canvas_width, int canvas_height, int x, int y, unsigned chr_address,
                    unsigned palette, unsigned flags, const uint8_t *behind_mask, uint8_t *coverage);

// Sprite filter: may move *screen_x; returning 0 skips the sprite.
typedef int (*rez_render_sprite_filter)(int index, int x_byte, int first_line, int *screen_x, void *context);

// Draws the 64 sprites of sprite memory (63 first, so lower indexes end up on top; no
// per-line limit) into a canvas_width x 240 canvas, the NES picture's column 0 at x_offset,
// on lines below line_limit. Sprites with a Y byte above 238, or whose first line has sprites
// off, are skipped. behind_mask (canvas size, may be null) hides behind-background sprite
// pixels where it is nonzero. The left-8 rule applies while the filter left the sprite in
// place. Returns the pixels drawn.
int rez_render_sprites(uint32_t *canvas, int canvas_width, int line_limit, int x_offset, const uint8_t *behind_mask,
                       rez_render_sprite_filter filter, void *filter_context);

// Removes the compositor, resets the flags, margins, cache and counters. For tests only.
void rez_render_reset_for_tests();
