// The game's own picture: a compositor that replaces the picture unit's finished frame with one
// assembled from captured game state, so that the game can be shown wider than 256 pixels,
// without the eight-sprites-per-line limit, with the rival's body drawn from its sheet, with one
// pane per co-op seat, with the meters and weapon menus, and with the weapon rain across a wide
// picture.
//
// Capture: three entry hooks on the game's sprite code ("zv4.view.begin" $DB3A at the start of
// its object drawing pass, "zv4.view.part" $DE39 after each sprite written, "zv4.view.dma" $C065
// at its sprite upload) fill a build record during the frame and latch it at the upload.
// Composition: zv4_view_render, installed with rez_render_set_compositor while one of the four
// switches (rival, widescreen, co-op, no flicker) is on, draws the latched record.
//
// The two frame records are the save section "zv4.view"; the switches are settings. All buffers
// are static and sized for 864 x 240: composing allocates nothing. Main thread (the thread that
// runs the game).
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv4_brak.h"
#include "game/zv4_view_figure.h"

enum : int {
    ZV4_VIEW_OWNER_NONE = 255, // a sprite-page slot no object wrote
    ZV4_VIEW_OWNER_RAIN = 254, // a rain sprite
    ZV4_VIEW_SECTION_SIZE = 12608,
};

// One frame's capture (6,304 bytes, little-endian). Two instances: the build record the hooks
// fill and the latched record zv4_view_render reads.
struct zv4_view_frame {
    char magic[4];              // "ZV04", written only when saved
    uint8_t body_captured;      // 0/1
    uint8_t owner[64];          // per sprite-page slot: object slot 0..23, 255 none, 254 rain
    uint8_t oam[64][4];         // Y, tile, attributes, X as the game wrote them
    uint8_t views_valid;        // 0/1: the seats' tile maps below were captured
    uint8_t native_scene;       // 0/1: panes take the game's own background
    uint8_t reserved;           // 0
    int16_t view_x[2];          // world X of each seat's view
    uint8_t tile[2][30][33];    // per seat, row, column: background tile
    uint8_t palette[2][30][33]; // 0..3
    uint8_t present[2][30][33]; // 0/1
    zv4_body_record body;       // the rival's body
    uint8_t rain_colours[4];    // NES colours 0..63 of the rain sprites
};
static_assert(sizeof(zv4_view_frame) == 6304 && offsetof(zv4_view_frame, oam) == 69 &&
                  offsetof(zv4_view_frame, view_x) == 328 && offsetof(zv4_view_frame, tile) == 332 &&
                  offsetof(zv4_view_frame, palette) == 2312 && offsetof(zv4_view_frame, present) == 4292 &&
                  offsetof(zv4_view_frame, body) == 6272 && offsetof(zv4_view_frame, rain_colours) == 6300,
              "\"zv4.view\" frame record");

// The switches (each 0/1; all 0 at start). Each change refreshes the hooks, the compositor
// slot, stock-width compositing and the background capture.
void zv4_view_enable(int on);     // the rival character
void zv4_view_wide(int on);       // widescreen
void zv4_view_coop(int on);       // co-op
void zv4_view_no_flicker(int on); // no flicker
// 1 while any switch is on (the compositor is installed; an open world audit installs it too).
int zv4_view_active();
// Installs or removes the compositor after the world audit opened or closed: an open audit keeps
// it installed (it hands the audit every composed frame) even with all four switches off.
void zv4_view_refresh();
// Power: both records cleared (owners 255), the meters reset, the background capture set to
// whether any switch is on.
void zv4_view_power();
// Registration before main: the meters, the three capture hooks (disabled) and the section.
void zv4_view_register();

// The compositor (rez_render_compositor): canvas width x height ARGB, native the game's own
// 256 x 240 picture; native_x0 and context are ignored. 1 when it composed the canvas, 0 when
// the host should present the game's own picture (also for widths outside 256..864, odd
// widths, heights other than 240 and a null native picture). Allocates nothing.
int zv4_view_render(uint32_t *canvas, int width, int height, int native_x0, const uint32_t *native, void *context);

// Scales the seats' 256 x 240 panes into a canvas of width x 240 as the seat views show them:
// mode 1 pane 0 in the left half and pane 1 in the right, mode 3 pane 1 and any other mode pane
// 0 over the whole width. Nothing for null pointers or a width below 1.
void zv4_view_scale_panes(uint32_t *canvas, int width, int mode, const uint32_t *pane0, const uint32_t *pane1);

// The latched and build records (read-only, for the other drawing modules and tests).
const zv4_view_frame *zv4_view_latched();
const zv4_view_frame *zv4_view_building();

// The drawing parts other modules lend the compositor: the co-op partner picture, the meters and
// the weapon menus (the rival figure is drawn through game/zv4_view_figure.h, whose buffers the
// compositor shares). A null field keeps its no-op default (draws nothing, captures nothing).
// Installed once at registration.
struct zv4_view_parts {
    void (*coop_build)();
    void (*coop_latch)();
    void (*coop_draw)(uint32_t *canvas, int width, int x0, uint8_t *opaque, uint8_t *claimed);
    void (*hud_register)();
    void (*hud_reset)();
    void (*hud_begin)();
    void (*hud_latch)();
    int (*hud_native_meter)(const uint8_t sprite[4]);
    void (*hud_draw)(uint32_t *canvas, int width, int height, int pane);
    void (*menu_latch)();
    int (*menu_draw)(uint32_t *canvas, int width, int height);
};
// Copies the filled fields over the defaults; nothing for null.
void zv4_view_set_parts(const zv4_view_parts *parts);

// The section's operations as registered (tests and the fuzz target reach them by id too).
int32_t zv4_view_section_get(uint8_t *buffer, uint32_t capacity);
int zv4_view_section_valid(const uint8_t *bytes, uint32_t length);
int zv4_view_section_set(const uint8_t *bytes, uint32_t length);
