// The rival's figure drawing: the colour rule, the body pose with the canvas claims, the player
// pixel mask and the weapon menu's figure (see game/zv4_view_figure.h).
#include "game/zv4_view_figure.h"

#include <algorithm>

#include "game/zv4_host.h"
#include "runtime/rez_picture.h"

namespace {

zv4_view_canvas_buffers s_buffers;
// Null means sheet() falls back to the loaded atlas. Only the pointer is kept, so a test's atlas
// must stay alive until it is replaced or reset to null.
const zv4_brak_atlas *s_test_atlas;

enum : uint32_t { OPAQUE_BLACK = 0xFF000000u };
enum : uint8_t { MASK_SPRITES = 0x10, MASK_SPRITES_LEFT = 0x04 };
enum : int {
    NARROW_STATE = 4,
    NARROW_WEAPON = 3,
    MENU_WEAPON_BANK = 0x3C,
    MENU_WEAPON_TABLE = 0x9B71,
    MENU_NO_WEAPON_ITEM = 7,
    MENU_FIGURE_WEAPONS = 0x3F91, // weapons 0, 4, 7..13
};

const zv4_brak_atlas *sheet() { return s_test_atlas ? s_test_atlas : zv4_brak_atlas_loaded(); }

// Both the drawing and zv4_view_native_body_pixel ask this, so the box drawn and the box masked
// switch together. zv4_wide_draw repeats the same test with literal 4 and 3 and must change with
// it.
bool narrow(const zv4_body_record &b) { return b.state == NARROW_STATE && b.weapon == NARROW_WEAPON; }

uint32_t channel(uint32_t c, int shift) { return c >> shift & 0xFF; }

// Channel by channel: source * tint / white, at most 255 (0 where white's channel is 0).
uint32_t tinted(uint32_t c, uint32_t tint, uint32_t white)
{
    uint32_t out = OPAQUE_BLACK;
    for (int shift : {0, 8, 16}) {
        const uint32_t w = channel(white, shift);
        // The product is formed before the division to keep precision: 128 * 60 / 240 = 32. The
        // cap stops a bright result such as 255 * 255 / 240 = 270 from spilling into the next
        // channel.
        const uint32_t v = w ? std::min<uint32_t>(255, channel(c, shift) * channel(tint, shift) / w) : 0;
        out |= v << shift;
    }
    return out;
}

void put(uint32_t *canvas, int width, int px, int line, uint32_t colour)
{
    // Both axes are checked because a negative px would otherwise land at the end of the previous
    // row.
    if (px >= 0 && px < width && line >= 0 && line < ZV4_VIEW_LINES)
        canvas[line * width + px] = colour;
}

} // namespace

zv4_view_canvas_buffers *zv4_view_buffers() { return &s_buffers; }

void zv4_view_figure_use_atlas(const zv4_brak_atlas *atlas) { s_test_atlas = atlas; }

uint32_t zv4_view_body_color(int index, const zv4_body_record *body)
{
    const zv4_brak_atlas *a = sheet();
    if (!a || !body || index < 1 || index > (int)ZV4_BRAK_COLOURS)
        return 0;
    // Sheet index 0 is transparent and has no palette entry, so colour 1 sits at palette[0].
    uint32_t c = a->palette[index - 1];
    const uint8_t *p = body->palette;
    // The tests run from black to grey to red, and a colour that fits none keeps its sheet value.
    // For example (200, 60, 40) is red because 60 + 40 < 200, while a grey of 240 or more stays as
    // it is.
    if (body->weapon != 0 || body->charge >= 32) {
        const uint32_t r = channel(c, 16), g = channel(c, 8), b = channel(c, 0);
        if (r == 0 && g == 0 && b == 0)
            c = rez_render_color_value(p[1]);
        else if (r == g && g == b && r >= 33 && r <= 239)
            c = rez_render_color_value(p[2]);
        else if (r > 64 && g + b < r)
            c = rez_render_color_value(p[3]);
    }
    // This comes after the recolouring and applies whatever the weapon, so a palette of three $0F
    // blacks out every visible colour of the figure.
    if (p[1] == 0x0F && p[2] == 0x0F && p[3] == 0x0F)
        c = OPAQUE_BLACK;
    return c;
}

void zv4_view_draw_character(uint32_t *canvas, int width, int x0, const zv4_body_record *body)
{
    const zv4_brak_atlas *a = sheet();
    if (!a || !canvas || !body || width < 1 || width > ZV4_VIEW_MAX_WIDTH || body->pose >= ZV4_BRAK_FRAMES)
        return;
    const zv4_body_record &b = *body;
    const bool slim = narrow(b);
    const zv4_brak_frame &f = a->frames[slim ? 0 : b.pose];
    // The narrow pose uses rows 8..21 of pose 0, which are 14 rows; the minimum protects against a
    // frame with fewer rows.
    const int first = slim ? 8 : 0, last = slim ? std::min<int>(21, f.height - 1) : f.height - 1;
    for (int r = first; r <= last; r++) {
        // A row's upright and flipped offsets add up to 1. With origin_y -24, row 0 lands on y -
        // 23 upright and y + 24 flipped.
        const int dy = b.flip_v ? -(f.origin_y + r) : f.origin_y + r + 1;
        const int line = b.y + dy;
        if (line < 0 || line >= ZV4_VIEW_LINES)
            continue;
        const int mask = rez_render_line_mask(line);
        if (!(mask & MASK_SPRITES))
            continue;
        for (int c = 0; c < f.width; c++) {
            // Rows are 32 bytes apart whatever the frame's own width.
            const uint8_t index = f.pixels[r * 32 + c];
            if (!index)
                continue;
            int dx;
            if (slim) {
                // Columns 8..23 map to -8..7, or to 7..-8 when flipped, so the box covers the same
                // 16 pixels either way.
                dx = b.flip_h ? 15 - c : c - 16;
                if (dx < -8 || dx > 7)
                    continue;
            } else {
                dx = b.flip_h ? f.origin_x - c - 1 : c - f.origin_x;
            }
            const int x = b.x + dx, px = x0 + x;
            if (px < 0 || px >= width)
                continue;
            if (width <= 256 && !s_buffers.panel_drawing && x <= 7 && !(mask & MASK_SPRITES_LEFT))
                continue;
            const int pos = line * width + px;
            if (s_buffers.claimed[pos])
                continue;
            // The claim is made before the background test, so a body pixel hidden by the
            // background still keeps later sprites out of that place.
            s_buffers.claimed[pos] = 1;
            if (b.behind && s_buffers.opaque[pos])
                continue;
            canvas[pos] = zv4_view_body_color(index, &b);
        }
    }
}

int zv4_view_native_body_pixel(const zv4_body_record *body, int x0, int px, int line)
{
    if (!body || !narrow(*body))
        return 0;
    const zv4_brak_atlas *a = sheet();
    if (!a)
        return 1;
    // The same offsets as the upright drawing above: row 0 falls on body y + origin_y + 1, and the
    // box takes rows 8..21 and columns -8..7. The two must stay in step.
    const int top = body->y + a->frames[0].origin_y + 1, left = x0 + body->x;
    return px >= left - 8 && px <= left + 7 && line >= top + 8 && line <= top + 21 ? 0 : 1;
}

void zv4_view_menu_character(uint32_t *canvas, int width, int x0, int item, int draw, const uint8_t palette8[8])
{
    const zv4_brak_atlas *a = sheet();
    if (!draw || !a || !canvas || width < 1 || width > ZV4_VIEW_MAX_WIDTH)
        return;
    const uint32_t tint = rez_render_color(1), white = rez_render_color_value(0x30);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const uint32_t c = a->portrait[y * 16 + x];
            put(canvas, width, x0 + 184 + x, 192 + y, c ? tinted(c, tint, white) : OPAQUE_BLACK);
        }
    if (item < 0 || item > 15)
        return;
    const int weapon =
        item == MENU_NO_WEAPON_ITEM ? 0 : zv4_cart_prg(MENU_WEAPON_BANK, (uint32_t)(MENU_WEAPON_TABLE + item));
    // The upper bound is tested before the shift. Weapon 7 finds bit 7 of $3F91 set and goes on;
    // weapon 5 finds its bit clear, so only the portrait is shown.
    if (weapon > 13 || !(MENU_FIGURE_WEAPONS >> weapon & 1))
        return;
    for (int line = 178; line <= 217; line++)
        for (int px = x0 + 108; px <= x0 + 147; px++)
            put(canvas, width, px, line, OPAQUE_BLACK);
    zv4_body_record body = {};
    // The colour rule only asks whether this is zero, so 1 stands for any weapon. The charge stays
    // 0, which leaves weapon 0 with the sheet's own colours unless the palette is all $0F.
    body.weapon = weapon != 0;
    for (int i = 0; i < 8; i++)
        body.palette[i] = palette8 ? palette8[i] : 0;
    const zv4_brak_frame &f = a->frames[0];
    for (int r = 0; r < f.height; r++)
        for (int c = 0; c < f.width; c++) {
            const uint8_t index = f.pixels[r * 32 + c];
            if (index)
                put(canvas, width, x0 + 128 + c - f.origin_x, 200 + f.origin_y + r,
                    tinted(zv4_view_body_color(index, &body), tint, white));
        }
}
