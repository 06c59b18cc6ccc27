// The native compositor (see game/zv4_view.h).
#include "game/zv4_view.h"

#include <cstring>

#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_wide.h"
#include "game/zv4_world.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"

namespace {

constexpr int k_max_w = ZV4_VIEW_MAX_WIDTH;
constexpr int k_h = 240;
constexpr uint32_t k_black = 0xFF000000u;

// ---- Switches and buffers ------------------------------------------------------------------

int s_enabled;
int s_wide;
int s_coop;
int s_no_flicker;
// Last value given to set_capture. The initial -1 equals neither 0 nor 1, so the first refresh
// always sets the capture.
int s_capture_policy = -1;

// The native 256x240 background, filled by rez_render_background in zv4_view_render before either
// picture path reads it.
uint32_t s_bg[256 * k_h];
// The claim and opacity buffers and the pane flag are the figure operations' (shared by every
// drawing operation of the view module).
uint8_t *const s_opaque = zv4_view_buffers()->opaque;
uint8_t *const s_claimed = zv4_view_buffers()->claimed;
int &s_panel_drawing = zv4_view_buffers()->panel_drawing;
// One byte per sprite and line, at sprite * 240 + line: 1 where build_allowed lets that sprite
// draw on that line.
uint8_t s_allowed[64 * k_h];
// One native-size picture per seat. seat_panes draws into these and then scales them onto the
// canvas.
uint32_t s_panel[2][256 * k_h];

// The entry hooks fill s_build while the game runs its frame. dma copies it whole to s_frame,
// which the composition reads, so a half-collected frame is not drawn.
zv4_view_frame s_build;
zv4_view_frame s_frame;

// ---- The lent drawing parts (no-op defaults) ---------------------------------------------------

void nothing() {}
void no_coop_draw(uint32_t *, int, int, uint8_t *, uint8_t *) {}
int no_meter(const uint8_t *) { return 0; }
void no_hud_draw(uint32_t *, int, int, int) {}
int no_menu_draw(uint32_t *, int, int) { return 0; }

// Every member starts with a callable default, so the call sites need no null tests.
// zv4_view_set_parts keeps that true by skipping null members.
zv4_view_parts s_parts = {
    .coop_build = nothing,
    .coop_latch = nothing,
    .coop_draw = no_coop_draw,
    .hud_register = nothing,
    .hud_reset = nothing,
    .hud_begin = nothing,
    .hud_latch = nothing,
    .hud_native_meter = no_meter,
    .hud_draw = no_hud_draw,
    .menu_latch = nothing,
    .menu_draw = no_menu_draw,
};

// The order is fixed by zv4_view_register, which ties the entries to begin, part and dma in turn.
const char *const k_hooks[3] = {"zv4.view.begin", "zv4.view.part", "zv4.view.dma"};

uint8_t peek(uint16_t address) { return rez_mod_peek(address); }

void clear_record(zv4_view_frame &f)
{
    std::memset(&f, 0, sizeof f);
    // Zero is a real owner, the one whose body is captured, so a zeroed owner table would claim
    // all 64 slots for it.
    std::memset(f.owner, ZV4_VIEW_OWNER_NONE, sizeof f.owner);
}

void set_capture(int on)
{
    // An open world audit keeps the background capture it switched on.
    rez_render_capture_background(on || zv4_world_audit_open());
    // Stores the request without the audit's share, because refresh compares it with the state of
    // the switches alone.
    s_capture_policy = on;
}

// Derives the hooks, the compositor and the capture from the four switches, so each setter calls
// it after changing one. Capture is touched only when the overall on/off state differs from the
// last one set.
void refresh()
{
    int active;
    if (s_enabled || s_wide || s_coop) {
        for (const char *name : k_hooks)
            nes_mod_set_function_hook_enabled(name, 1);
        active = 1;
    } else {
        active = s_no_flicker != 0;
        for (const char *name : k_hooks)
            nes_mod_set_function_hook_enabled(name, active);
    }
    nes_mod_set_function_hook_enabled("zv4.hud.native", s_coop);
    // An open world audit takes its frames from the composition, so it keeps the compositor in.
    const int compose = active || zv4_world_audit_open();
    rez_render_set_compositor(compose ? zv4_view_render : nullptr, nullptr);
    rez_render_set_stock_compositing(compose);
    if (s_capture_policy != active)
        set_capture(active);
}

// ---- Capture -------------------------------------------------------------------------------

void capture_views()
{
    int32_t views[2];
    // On this return views_valid keeps the 0 from clear_record, and zv4_view_render then composes
    // the single picture instead of seat panes.
    if (!zv4_coop_independent() || peek(0x22) > 15 || !zv4_coop_view_rects(views))
        return;
    s_build.views_valid = 1;
    s_build.native_scene = zv4_coop_native_scene() || peek(0x2B) >= 64 || (peek(0x0132) & 0x80) ? 1 : 0;
    // World X range that has tiles, lo included and hi excluded, in 256-pixel pages. With $F9 = 5,
    // $2E = 2 and $2D = 3, lo is 3 * 256 = 768 and hi is 768 + 4 * 256 = 1792.
    const int lo = ((int)peek(0xF9) - (int)peek(0x2E)) * 256;
    const int hi = lo + ((int)peek(0x2D) + 1) * 256;
    for (int v = 0; v < 2; v++) {
        s_build.view_x[v] = (int16_t)views[v];
        // Rounds down to a tile edge, for negative positions too (-3 gives -8). A view that starts
        // inside a tile shows part of a 33rd column: at X 13 the base is 8 and pixel 255 falls in
        // column (255 + 5) / 8 = 32.
        const int base = views[v] & ~7;
        for (int r = 0; r < 30; r++)
            for (int c = 0; c < 33; c++) {
                const int wx = base + 8 * c;
                uint8_t t[3];
                // Skipped cells keep present = 0 and are later painted in the backdrop colour. The
                // range tests come before the tile lookup, so it is not asked for a negative page.
                if (wx < lo || wx >= hi || wx < 0 || !zv4_world_tile(wx / 256, wx % 256, 8 * r, t))
                    continue;
                s_build.present[v][r][c] = 1;
                s_build.tile[v][r][c] = t[0];
                s_build.palette[v][r][c] = t[1] & 3;
            }
    }
}

int begin(uint16_t)
{
    if (rez_mod_isolated() || zv4_coop_source_pending())
        return 0;
    // The clearing must come first: the captures below and the part hook only write what they
    // find, so leftovers of the last frame would remain.
    clear_record(s_build);
    zv4_wide_begin();
    s_parts.coop_build();
    capture_views();
    s_parts.hud_begin();
    return 0;
}

int part(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    // Adding 63 modulo 64 steps back one slot, giving the slot before the one X points to: X = 4
    // gives slot 0, and X = 0 wraps to slot 63.
    const int slot = (regs.x / 4 + 63) % 64;
    // The slot being drawn; anything else the game keeps in $96 (its status bar, the rain)
    // is no object's.
    const uint8_t owner = peek(0x96);
    s_build.owner[slot] = owner <= 23 ? owner : (uint8_t)ZV4_VIEW_OWNER_NONE;
    for (int k = 0; k < 4; k++)
        s_build.oam[slot][k] = peek((uint16_t)(0x0200 + 4 * slot + k));
    // The body is taken at the first sprite part of owner 0. The flag stops later parts of the
    // same frame from taking it again, and begin clears it.
    if (s_build.owner[slot] == 0 && !s_build.body_captured) {
        zv4_brak_body(&s_build.body);
        s_build.body_captured = 1;
    }
    return 0;
}

// Whether the sprite page holds the rain laid out by the table at $DFBE of bank $3E.
int rain_present()
{
    // $013B must be a multiple of 4 from 4 to 240. It shifts the whole table: at 12 each sprite
    // sits 8 lines lower and 8 pixels further left than its table entry, wrapping within a byte.
    // All 30 slots must match in position, tile and attribute, or there is no rain.
    const int b = peek(0x013B);
    if (b < 4 || b > 240 || b % 4 != 0 || peek(0x0145) > 15)
        return 0;
    for (int i = 0; i < 30; i++) {
        const uint16_t o = (uint16_t)(0x0200 + 4 * i);
        const uint8_t y = (uint8_t)(zv4_cart_prg(0x3E, (uint32_t)(0xDFBE + 2 * i)) + (b - 4));
        const uint8_t x = (uint8_t)(zv4_cart_prg(0x3E, (uint32_t)(0xDFBF + 2 * i)) - (b - 4));
        if (peek(o) != y || peek((uint16_t)(o + 1)) != 0x99 || peek((uint16_t)(o + 2)) != 0 ||
            peek((uint16_t)(o + 3)) != x)
            return 0;
    }
    return 1;
}

int rain_colour(int k)
{
    if (zv4_coop_enabled()) {
        // In co-op the colours come from the first seat whose $A0 reads 4, and from the shared
        // memory if neither does. A failed, negative read becomes 0, and the mask keeps the result
        // within the 0..63 that record_valid demands.
        for (int seat = 0; seat < 2; seat++)
            if (zv4_coop_read(seat, 0xA0) == 4) {
                const int c = zv4_coop_read(seat, (uint16_t)(0x0610 + k));
                return (c < 0 ? 0 : c) & 63;
            }
    }
    return peek((uint16_t)(0x0610 + k)) & 63;
}

int dma(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    // A slot whose four bytes changed since part noted them was rewritten by something else. Its
    // owner is dropped, so the sprite is drawn as an ordinary one and not replaced together with
    // the object.
    for (int slot = 0; slot < 64; slot++)
        if (s_build.owner[slot] <= 23)
            for (int k = 0; k < 4; k++)
                if (s_build.oam[slot][k] != peek((uint16_t)(0x0200 + 4 * slot + k))) {
                    s_build.owner[slot] = ZV4_VIEW_OWNER_NONE;
                    break;
                }
    if (rain_present()) {
        for (int k = 0; k < 4; k++)
            s_build.rain_colours[k] = (uint8_t)rain_colour(k);
        // Marked after the comparison above, so the marks stand. The first 30 slots are marked as
        // one, which is why later code tests owner[0] alone to learn whether there is rain.
        std::memset(s_build.owner, ZV4_VIEW_OWNER_RAIN, 30);
    }
    // Copied before the latches run, so a part that reads zv4_view_latched during its latch gets
    // this frame and not the previous one.
    s_frame = s_build;
    zv4_wide_latch();
    s_parts.coop_latch();
    s_parts.hud_latch();
    s_parts.menu_latch();
    return 0;
}

// ---- Composition -----------------------------------------------------------------------------

// The lines sprite i covers: first .. last (last < first when none).
void sprite_lines(const uint8_t *oam, int i, int *first, int *last, int *height)
{
    const int y = oam[4 * i];
    *first = y + 1;
    if (*first >= k_h) {
        *last = -1;
        *height = 8;
        return;
    }
    *height = rez_render_line_sprite16(*first) ? 16 : 8;
    *last = y + *height;
    if (*last > k_h - 1)
        *last = k_h - 1;
}

void build_allowed()
{
    std::memset(s_allowed, 0, sizeof s_allowed);
    const uint8_t *oam = rez_render_oam();
    // Eight sprites per line, counted in slot order as the picture unit does. The count is per
    // line, so a sprite can lose some lines and keep others. No-flicker and independent views lift
    // the limit.
    const int limit = !s_no_flicker && !zv4_coop_independent();
    uint8_t count[k_h] = {};
    for (int i = 0; i < 64; i++) {
        int first, last, height;
        sprite_lines(oam, i, &first, &last, &height);
        for (int line = first; line <= last; line++) {
            if (limit) {
                if (count[line] >= 8)
                    continue;
                count[line]++;
            }
            s_allowed[i * k_h + line] = 1;
        }
    }
}

// Where and how sprite() draws; main_picture copies a plain job and changes a few fields for its
// variants. The colours pointer refers to the caller's array, which must outlive the drawing
// calls, and it must be set unless only rain sprites are drawn.
struct sprite_job {
    uint32_t *canvas;
    int width;
    int offset;        // canvas X of the sprite page's X 0
    int clip_base;     // canvas X of the game screen's left column
    int own_left = 0;  // left-column test by the sprite's own X (masked body pose)
    int body_mask = 0; // pixels inside the body box are skipped
    int body_x0 = 0;
    const uint32_t *colours = nullptr; // the sprites' 16 palette entries of this picture
};

// The sprites' palette entries as ARGB (one picture's emphasis).
void sprite_colours(uint32_t out[16])
{
    for (unsigned i = 0; i < 16; i++)
        out[i] = rez_render_color(16u + i);
}

// Draws sprite i of the picture unit's sprite memory through the line limit and the claim rule;
// the latched record tells its owner.
void sprite(const sprite_job &job, int i)
{
    const uint8_t *s = rez_render_oam() + 4 * i;
    const int owner = s_frame.owner[i];
    int first, last, height;
    sprite_lines(rez_render_oam(), i, &first, &last, &height);
    const uint8_t tile = s[1], attr = s[2], sx = s[3];
    for (int line = first; line <= last; line++) {
        // The line mask has the layout of the picture unit's mask register: 0x10 shows sprites,
        // 0x08 the background, and 0x04 sprites in the left eight columns.
        const int mask = rez_render_line_mask(line);
        if (!s_allowed[i * k_h + line] || !(mask & 0x10))
            continue;
        int row = line - first;
        if (attr & 0x80)
            row = height - 1 - row;
        unsigned address;
        // For 16-line sprites bit 0 of the tile number picks the pattern table and the other bits
        // the upper tile; rows 8 to 15 use the next one. Tile 0x43 at row 10 gives (256 + 0x42 +
        // 1) * 16 + 2 = 5170.
        if (height == 16)
            address = ((unsigned)((tile & 1) * 256 + (tile & 0xFE) + row / 8)) * 16 + (unsigned)(row % 8);
        else
            address = (unsigned)rez_render_line_sprite_table(line) + tile * 16u + (unsigned)row;
        uint8_t lo, hi;
        if (owner == ZV4_VIEW_OWNER_RAIN) {
            lo = zv4_controls_pattern(4, (uint16_t)address);
            hi = zv4_controls_pattern(4, (uint16_t)(address + 8));
        } else {
            lo = rez_render_chr(address);
            hi = rez_render_chr(address + 8);
        }
        for (int k = 0; k < 8; k++) {
            const int bit = (attr & 0x40) ? k : 7 - k;
            const int value = ((hi >> bit) & 1) * 2 + ((lo >> bit) & 1);
            if (!value)
                continue;
            const int px = job.offset + sx + k;
            if (px < 0 || px >= job.width)
                continue;
            // The left column is clipped only on a canvas of native width and outside the seat
            // panes. own_left tests the sprite's own X, the other case the canvas position, which
            // differs when the picture is shifted.
            if (job.width <= 256 && !s_panel_drawing) {
                const int left = job.own_left ? (sx + k <= 7) : (px >= job.clip_base && px <= job.clip_base + 7);
                if (left && !(mask & 0x04))
                    continue;
            }
            if (job.body_mask && !zv4_view_native_body_pixel(&s_frame.body, job.body_x0, px, line))
                continue;
            const int pos = line * job.width + px;
            if (s_claimed[pos])
                continue;
            // The claim precedes the priority test on purpose. A sprite behind the background
            // still takes its pixel, so a later sprite cannot show there, as on the picture unit.
            // Swapping the two steps would reveal sprites that should stay hidden.
            s_claimed[pos] = 1;
            if ((attr & 0x20) && s_opaque[pos])
                continue;
            // Rain uses the colours latched with its frame; other sprites index the 16 entries by
            // attribute and pixel value, so palette 2 with value 3 reads entry 11.
            job.canvas[pos] = owner == ZV4_VIEW_OWNER_RAIN ? rez_render_color_value(s_frame.rain_colours[value])
                                                           : job.colours[(4 * (attr & 3) + value) & 15];
        }
    }
}

void rain_sprites(const sprite_job &job)
{
    for (int i = 0; i < 30; i++)
        sprite(job, i);
}

int narrow_pose(const zv4_body_record &b) { return b.state == 4 && b.weapon == 3; }

int main_picture(uint32_t *canvas, int w)
{
    // Centres the native picture: a 426-wide canvas starts it at 213 - 128 = 85.
    // zv4_wide_background receives the address and may choose another origin, so x0 is settled
    // only after that call.
    int x0 = w / 2 - 128;
    const int body = s_enabled && s_frame.body_captured && s_frame.body.visible;
    // Must be cleared before the wide background runs, since that call is handed the buffer to
    // mark its solid pixels.
    std::memset(s_opaque, 0, (size_t)k_max_w * k_h);
    const int wide = zv4_wide_background(canvas, w, k_h, s_bg, s_opaque, &x0);
    // With no body, no wide background, no co-op and no flicker removal there is nothing to add,
    // so the canvas is declined before the plain background is copied.
    if (!body && !wide && !s_coop && !s_no_flicker)
        return 0;
    if (!wide) {
        const uint8_t *flags = rez_frame_bg_opaque();
        for (int i = 0; i < w * k_h; i++)
            canvas[i] = k_black;
        for (int y = 0; y < k_h; y++)
            for (int n = 0; n < 256; n++) {
                const int x = x0 + n;
                if (x < 0 || x >= w)
                    continue;
                canvas[y * w + x] = s_bg[y * 256 + n];
                s_opaque[y * w + x] = flags && flags[y * 256 + n] ? 1 : 0;
            }
    }
    // The character is drawn once, at the first slot owned by 0, so it keeps that slot's place in
    // the overlap order. 64 means no such slot.
    int first_body = 64;
    for (int i = 0; i < 64; i++)
        if (s_frame.owner[i] == 0) {
            first_body = i;
            break;
        }
    rez_render_set_native_origin(x0);
    std::memset(s_claimed, 0, (size_t)w * k_h);
    int last_rank = 0;
    uint32_t colours[16];
    sprite_colours(colours);
    const sprite_job plain = {.canvas = canvas, .width = w, .offset = x0, .clip_base = x0, .colours = colours};
    // Slots are walked from 0 upward because claims make earlier drawing win an overlap. The wide
    // objects are woven in by rank: when a slot of rank 3 follows rank 1, ranks 2 and 3 are drawn
    // before that slot's own sprite.
    for (int i = 0; i < 64; i++) {
        const int owner = s_frame.owner[i];
        if (owner == ZV4_VIEW_OWNER_RAIN)
            continue;
        const int rank = zv4_wide_rank(owner);
        if (rank != 255) {
            while (last_rank < rank)
                zv4_wide_draw(canvas, w, x0, s_opaque, s_claimed, ++last_rank);
            // Without flicker the sprites of ranked objects are left out here, and zv4_wide_draw
            // alone has drawn that rank.
            if (s_no_flicker)
                continue;
        }
        if (owner == 0 && body) {
            if (i == first_body)
                zv4_view_draw_character(canvas, w, x0, &s_frame.body);
            // In this pose the object's own sprites are drawn as well as the character, limited to
            // the pixels zv4_view_native_body_pixel accepts. Other poses skip them.
            if (narrow_pose(s_frame.body)) {
                sprite_job masked = plain;
                masked.own_left = w == 256;
                masked.body_mask = 1;
                masked.body_x0 = x0;
                sprite(masked, i);
            }
            continue;
        }
        if (s_parts.hud_native_meter(s_frame.oam[i]))
            continue;
        sprite(plain, i);
    }
    // Ranks that no slot reached still have to be drawn; they come behind the sprites already
    // placed, because those hold their claims.
    while (last_rank < 24)
        zv4_wide_draw(canvas, w, x0, s_opaque, s_claimed, ++last_rank);
    s_parts.coop_draw(canvas, w, x0, s_opaque, s_claimed);
    if (s_frame.owner[0] == ZV4_VIEW_OWNER_RAIN) {
        // Rain starts with fresh claims, so it lies over the sprites drawn so far instead of being
        // blocked by them.
        std::memset(s_claimed, 0, (size_t)w * k_h);
        rain_sprites(plain);
        if (w != 256) {
            // Claiming the whole native area first keeps the two side copies out of it. A sprite
            // at X 250 of the left copy reaches 2 pixels past its edge and would otherwise add
            // rain to the middle.
            for (int y = 0; y < k_h; y++)
                for (int x = x0; x < x0 + 256; x++)
                    if (x >= 0 && x < w)
                        s_claimed[y * w + x] = 1;
            sprite_job left = plain, right = plain;
            left.offset = x0 - 256;
            right.offset = x0 + 256;
            rain_sprites(left);
            rain_sprites(right);
        }
    }
    s_parts.hud_draw(canvas, w, k_h, -1);
    rez_render_set_native_origin(x0);
    return 1;
}

void pane_background(uint32_t *pane, int p)
{
    const uint8_t *flags = rez_frame_bg_opaque();
    const uint32_t zero = rez_render_color(0);
    const int fine = s_frame.view_x[p] & 7;
    for (int y = 0; y < k_h; y++) {
        const int mask = rez_render_line_mask(y);
        const unsigned table = (unsigned)rez_render_line_bg_table(y);
        for (int x = 0; x < 256; x++) {
            const int pos = y * 256 + x;
            // A native scene does not follow the seats: both panes get the same unscrolled
            // background, and the captured tiles are ignored.
            if (s_frame.native_scene) {
                pane[pos] = s_bg[pos];
                s_opaque[pos] = flags && flags[pos] ? 1 : 0;
                continue;
            }
            const int c = (x + fine) / 8, r = y / 8;
            int value = 0;
            // A missing cell, or a line with the background off, leaves value 0: the backdrop
            // colour, not opaque, so sprites behind the background remain visible there.
            if (s_frame.present[p][r][c] && (mask & 0x08)) {
                const unsigned address = table + s_frame.tile[p][r][c] * 16u + (unsigned)(y % 8);
                const int bit = 7 - ((x + fine) % 8);
                value = ((rez_render_chr(address + 8) >> bit) & 1) * 2 + ((rez_render_chr(address) >> bit) & 1);
            }
            if (value) {
                pane[pos] = rez_render_color((unsigned)value + 4u * s_frame.palette[p][r][c]);
                s_opaque[pos] = 1;
            } else {
                pane[pos] = zero;
                s_opaque[pos] = 0;
            }
        }
    }
}

int seat_panes(uint32_t *canvas, int w, int mode)
{
    int panes[2], n = 0;
    if (mode == 1) {
        panes[n++] = 0;
        panes[n++] = 1;
    } else {
        // Mode 2 shows seat 0 alone and any other mode but 1 shows seat 1, matching the choice in
        // zv4_view_scale_panes.
        panes[n++] = mode == 2 ? 0 : 1;
    }
    for (int k = 0; k < n; k++) {
        const int p = panes[k];
        uint32_t *pane = s_panel[p];
        std::memset(s_claimed, 0, 256 * k_h);
        std::memset(s_opaque, 0, 256 * k_h);
        // While set, this lifts the left-column clipping in sprite(). It is cleared after each
        // pane so that the single picture, which shares the flag, gets its clipping back.
        s_panel_drawing = 1;
        pane_background(pane, p);
        // Moves positions relative to the camera into this seat's view: with the camera at 500 and
        // the view at 420, everything shifts 80 pixels right.
        const int offset = zv4_wide_camera() - s_frame.view_x[p];
        for (int r = 1; r <= 24; r++)
            zv4_wide_draw(pane, 256, offset, s_opaque, s_claimed, r);
        s_parts.coop_draw(pane, 256, offset, s_opaque, s_claimed);
        if (s_frame.owner[0] == ZV4_VIEW_OWNER_RAIN) {
            std::memset(s_claimed, 0, 256 * k_h);
            uint32_t colours[16];
            sprite_colours(colours);
            // Offset 0 ties the rain to the pane, not to the world, so it looks the same in both
            // views however far apart they are.
            rain_sprites({.canvas = pane, .width = 256, .offset = 0, .clip_base = 0, .colours = colours});
        }
        s_parts.hud_draw(pane, 256, k_h, p);
        s_panel_drawing = 0;
    }
    zv4_view_scale_panes(canvas, w, mode, s_panel[0], s_panel[1]);
    rez_render_set_native_origin(0);
    return 1;
}

int menu_screen(uint32_t *canvas, int w, int h, const uint32_t *native)
{
    // The lent menu part goes first; the character is added to the native menu only if it
    // declines.
    if (s_parts.menu_draw(canvas, w, h))
        return 1;
    if (!s_coop) {
        if (peek(0x30) > 4)
            return 0;
    } else if (!zv4_coop_menu_active()) {
        return 0;
    }
    if (!s_enabled || !zv4_brak_selected() || !zv4_brak_atlas_loaded() || w < 256 || h != k_h || !native)
        return 0;
    const int x0 = w / 2 - 128;
    for (int i = 0; i < w * k_h; i++)
        canvas[i] = k_black;
    // The width test above makes this copy fit: at 256 or more, x0 is not negative and x0 + 256
    // does not pass the row's end.
    for (int y = 0; y < k_h; y++)
        std::memcpy(canvas + y * w + x0, native + y * 256, 256 * sizeof(uint32_t));
    uint8_t palette[8];
    for (int k = 0; k < 8; k++)
        palette[k] = peek((uint16_t)(0x0610 + k));
    zv4_view_menu_character(canvas, w, x0, peek(0x0138), 1, palette);
    rez_render_set_native_origin(x0);
    return 1;
}

// ---- Save section --------------------------------------------------------------------------

int record_valid(const zv4_view_frame &f)
{
    // These checks mirror what the hooks can record, as several values serve as indexes when
    // drawing. Flags must be 0 or 1, colours below 64 and tile palettes below 4.
    if (std::memcmp(f.magic, "ZV04", 4) != 0 || f.body_captured > 1 || f.views_valid > 1 || f.native_scene > 1)
        return 0;
    const zv4_body_record &b = f.body;
    if (b.pose > 32 || b.flip_h > 1 || b.flip_v > 1 || b.behind > 1 || b.visible > 1 || b.weapon > 13)
        return 0;
    for (uint8_t c : f.rain_colours)
        if (c > 63)
            return 0;
    for (int v = 0; v < 2; v++)
        for (int r = 0; r < 30; r++)
            for (int c = 0; c < 33; c++)
                if (f.palette[v][r][c] > 3 || f.present[v][r][c] > 1)
                    return 0;
    // Rain is all or nothing: if slot 0 has the mark, slots 0 to 29 must have it too, and in any
    // other case the mark is refused.
    const int rain = f.owner[0] == ZV4_VIEW_OWNER_RAIN;
    for (int i = 0; i < 64; i++) {
        const int o = f.owner[i];
        if (rain && i < 30) {
            if (o != ZV4_VIEW_OWNER_RAIN)
                return 0;
        } else if (o > 23 && o != ZV4_VIEW_OWNER_NONE) {
            return 0;
        }
    }
    return 1;
}

} // namespace

// ---- Public --------------------------------------------------------------------------------------

void zv4_view_enable(int on)
{
    s_enabled = on ? 1 : 0;
    refresh();
}

void zv4_view_wide(int on)
{
    s_wide = on ? 1 : 0;
    refresh();
}

void zv4_view_coop(int on)
{
    s_coop = on ? 1 : 0;
    refresh();
}

void zv4_view_no_flicker(int on)
{
    s_no_flicker = on ? 1 : 0;
    refresh();
}

int zv4_view_active() { return s_enabled || s_wide || s_coop || s_no_flicker; }

void zv4_view_refresh() { refresh(); }

// Clears both records and the HUD state but leaves the switches alone. The capture is set without
// comparing it to the last policy.
void zv4_view_power()
{
    clear_record(s_build);
    clear_record(s_frame);
    s_parts.hud_reset();
    set_capture(zv4_view_active());
}

int zv4_view_render(uint32_t *canvas, int width, int height, int, const uint32_t *native, void *)
{
    if (!canvas || !native || width < 256 || width > k_max_w || (width & 1) || height != k_h)
        return 0;
    if (zv4_coop_global_screen())
        return 0;
    // Has to precede every path below that draws sprites, since sprite() reads the table for this
    // picture's sprite memory.
    build_allowed();
    if (peek(0x22) == 0x10)
        return menu_screen(canvas, width, height, native);
    // This block runs even with all switches off, so an open world audit still gets its frames;
    // zv4_view_active is tested only further down.
    if (!zv4_coop_menu_active() && rez_render_background(s_bg)) {
        // The world audit gets every composed frame, except while a scene source moves the camera.
        if (!zv4_coop_source_pending())
            zv4_world_audit(s_bg);
        const int mode = zv4_coop_view_mode();
        if (mode != 0 && s_frame.views_valid)
            return seat_panes(canvas, width, mode);
    }
    // The background is fetched here again because the block above is skipped while the co-op menu
    // is active.
    if (peek(0x22) > 15 || !zv4_view_active() || !rez_render_background(s_bg))
        return 0;
    return main_picture(canvas, width);
}

void zv4_view_scale_panes(uint32_t *canvas, int width, int mode, const uint32_t *pane0, const uint32_t *pane1)
{
    if (!canvas || width <= 0 || !pane0 || !pane1)
        return;
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t *pane;
            int col;
            if (mode == 1) {
                const int half = width / 2;
                pane = x < half ? pane0 : pane1;
                // Nearest-column scaling, with any odd column going to the right half. At width
                // 426 each half has 213 columns: x = 212 reads column 212 * 256 / 213 = 254 of
                // pane 0, and x = 213 reads column 0 of pane 1.
                col = x < half ? x * 256 / half : (x - half) * 256 / (width - half);
            } else {
                pane = mode == 3 ? pane1 : pane0;
                col = x * 256 / width;
            }
            canvas[y * width + x] = pane[y * 256 + col];
        }
}

const zv4_view_frame *zv4_view_latched() { return &s_frame; }
const zv4_view_frame *zv4_view_building() { return &s_build; }

// Takes over only the members that are set. A null one leaves the function already in place, so
// parts can be lent in several calls.
void zv4_view_set_parts(const zv4_view_parts *parts)
{
    if (!parts)
        return;
#define ZV4_VIEW_TAKE(field)                                                                                           \
    if (parts->field)                                                                                                  \
        s_parts.field = parts->field;
    ZV4_VIEW_TAKE(coop_build)
    ZV4_VIEW_TAKE(coop_latch)
    ZV4_VIEW_TAKE(coop_draw)
    ZV4_VIEW_TAKE(hud_register)
    ZV4_VIEW_TAKE(hud_reset)
    ZV4_VIEW_TAKE(hud_begin)
    ZV4_VIEW_TAKE(hud_latch)
    ZV4_VIEW_TAKE(hud_native_meter)
    ZV4_VIEW_TAKE(hud_draw)
    ZV4_VIEW_TAKE(menu_latch)
    ZV4_VIEW_TAKE(menu_draw)
#undef ZV4_VIEW_TAKE
}

int32_t zv4_view_section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < ZV4_VIEW_SECTION_SIZE)
        return -1;
    // The magic has to be stamped at each save, because clear_record zeroes it with the rest of
    // the record. The section is the building record followed by the latched one, both as raw
    // bytes.
    std::memcpy(s_build.magic, "ZV04", 4);
    std::memcpy(s_frame.magic, "ZV04", 4);
    std::memcpy(buffer, &s_build, sizeof s_build);
    std::memcpy(buffer + sizeof s_build, &s_frame, sizeof s_frame);
    return ZV4_VIEW_SECTION_SIZE;
}

int zv4_view_section_valid(const uint8_t *bytes, uint32_t length)
{
    // An empty section stands for a state saved without this view, so it fits only while every
    // switch is off.
    if (length == 0)
        return !zv4_view_active();
    if (!bytes || length != ZV4_VIEW_SECTION_SIZE)
        return 0;
    zv4_view_frame a, b;
    // Copied to locals because the bytes may not be aligned for the structure, and so that the
    // live records stay untouched while checking.
    std::memcpy(&a, bytes, sizeof a);
    std::memcpy(&b, bytes + sizeof a, sizeof b);
    return record_valid(a) && record_valid(b);
}

int zv4_view_section_set(const uint8_t *bytes, uint32_t length)
{
    // Both records are checked before either is replaced, so a refused section leaves the current
    // state whole.
    if (!zv4_view_section_valid(bytes, length))
        return 0;
    if (length == 0) {
        zv4_view_power();
        return 1;
    }
    std::memcpy(&s_build, bytes, sizeof s_build);
    std::memcpy(&s_frame, bytes + sizeof s_build, sizeof s_frame);
    return 1;
}

void zv4_view_register()
{
    static int done;
    if (done)
        return;
    done = 1;
    // Runs once, through whichever part is installed now. A HUD part lent after this call does not
    // get its hud_register called, so zv4_view_set_parts has to come first.
    s_parts.hud_register();
    nes_mod_register_function_entry_plugin(k_hooks[0], 0xDB3A, begin);
    nes_mod_register_function_entry_plugin(k_hooks[1], 0xDE39, part);
    nes_mod_register_function_entry_plugin(k_hooks[2], 0xC065, dma);
    nes_mod_register_savestate_hook("zv4.view", zv4_view_section_get, zv4_view_section_set);
    nes_mod_register_savestate_validator("zv4.view", zv4_view_section_valid);
}
