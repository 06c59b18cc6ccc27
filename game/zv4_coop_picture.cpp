// The co-op partner picture: the partner's sprites built once a frame by the game's own object
// sprite routine in an isolated scope with the partner's bytes swapped in, latched with the
// compositor's frame and painted into its canvas (see game/zv4_coop.h).
#include <cstring>

#include "game/zv4_brak.h"
#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"
#include "game/zv4_view_figure.h"
#include "game/zv4_wide.h"
#include "runtime/rez_picture.h"

namespace zv4_coop {

namespace {

// Turns the other seat's objects into plain 8 by 8 blocks of pixel values, so that painting needs
// none of that seat's memory. zv4_coop_build fills picture_build, zv4_coop_latch copies it whole
// to picture_latched, and zv4_coop_draw reads the latched copy. Block positions are kept in world
// pixels and become canvas columns when drawing subtracts the camera stored with the picture. A
// build that stops after its clear leaves valid at 0, and drawing then paints nothing.
enum : uint16_t {
    OBJECT_SPRITES = 0xDB72, // the sprites of object X ($96) from $97
};

// Parks the 64 entries at Y $F8 (248), which append skips because it is above 238. An entry the
// routine leaves alone therefore adds nothing.
void hide_sprites()
{
    poke(0x97, 4);
    for (int o = 0; o < 256; o += 4)
        poke((uint16_t)(0x0200 + o), 0xF8);
}

// Appends the sprite-page entries from offset t up to end (exclusive) of slot i drawn with the
// camera x.
void append(zv4_coop_picture &p, int slot, int x, int t, int end, int weapon)
{
    for (int o = t; o < end && p.count < ZV4_COOP_SPRITES; o += 4) {
        const uint8_t y = peek((uint16_t)(0x0200 + o));
        if (y > 238)
            continue;
        const uint8_t tile = peek((uint16_t)(0x0201 + o)), attr = peek((uint16_t)(0x0202 + o));
        zv4_coop_sprite &s = p.sprites[p.count++];
        s.x = (int16_t)(x + peek((uint16_t)(0x0203 + o)));
        s.y = (int16_t)(y + 1);
        s.slot = (uint8_t)slot;
        s.attributes = attr;
        for (int j = 0; j < 4; j++)
            s.palette[j] = (uint8_t)(peek((uint16_t)(0x0610 + 4 * (attr & 3) + j)) & 0x3F);
        const unsigned base = (unsigned)rez_render_line_sprite_table(s.y);
        for (int r = 0; r < 8; r++) {
            // Each tile takes 16 bytes: tile $12 starts at $120, and with vertical flip (bit 7)
            // row 0 reads byte 7 instead.
            const uint16_t address = (uint16_t)(base + tile * 16u + (unsigned)((attr & 0x80) ? 7 - r : r));
            const uint8_t lo = zv4_controls_pattern(weapon, address);
            const uint8_t hi = zv4_controls_pattern(weapon, (uint16_t)(address + 8));
            for (int k = 0; k < 8; k++) {
                const int bit = (attr & 0x40) ? k : 7 - k;
                // The two bit planes lie eight bytes apart; hi bit 1 with lo bit 0 gives value 2.
                // Value 0 is transparent when drawn.
                s.pixels[r * 8 + k] = (uint8_t)(((hi >> bit) & 1) * 2 + ((lo >> bit) & 1));
            }
        }
    }
}

zv4_body_record body_of(const zv4_coop_picture &p)
{
    zv4_body_record b;
    std::memcpy(&b, p.body, sizeof b);
    return b;
}

} // namespace

} // namespace zv4_coop

using namespace zv4_coop;

void zv4_coop_build()
{
    if (s_state.source)
        return;
    zv4_coop_picture &p = s_state.picture_build;
    std::memset(&p, 0, sizeof p);
    if (!active() || s_state.menu || peek(0x22) > 15 || rez_mod_isolated())
        return;
    const int partner = s_state.anchor ^ 1;
    if (s_state.seat[partner].dead || s_state.transport_state[partner] == 2)
        return;
    static uint8_t before[2048], after[2048];
    // This copy must precede the isolated run: it is the baseline merge_world compares with if the
    // partner dies in the run.
    for (uint16_t a = 0; a < 2048; a++)
        before[a] = peek(a);
    if (!rez_mod_isolate_begin())
        return;
    const int resident = s_state.resident;
    // The live camera has to be read here, because center_camera overwrites $F9 and $FC below.
    const int camera = peek(0xF9) << 8 | peek(0xFC);
    p.camera = (uint16_t)camera;
    s_state.resident = (uint8_t)partner;
    project(partner);
    const int c = center_camera();
    s_scope = 1;
    const bool snapshot = hooks(1) != 0;
    const int weapon = peek(0xA0);
    const int w = zv4_controls_art(weapon);
    hide_sprites();
    const bool separate = zv4_no_flicker_enabled() || zv4_coop_independent();
    bool ok = w != 0 && snapshot;
    bool body_sprites = false;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    for (int i = 0; i < 5 && ok; i++) {
        if (peek((uint16_t)(0x0300 + i)) == 0)
            continue;
        // With a fresh page per object, the objects do not compete for the same 64 entries.
        if (separate)
            hide_sprites();
        // The personal-camera test measures the object against the partner's centred camera.
        int x = c, personal = c;
        // The routine must see the same camera that append later adds back, so a personal camera
        // goes into $FC and $F9 for this object and c returns after the call.
        if (zv4_wide_personal_camera(i, &personal)) {
            x = personal;
            poke(0xFC, (uint8_t)x);
            poke(0xF9, (uint8_t)(x >> 8));
        }
        const int t = peek(0x97);
        poke(0x96, (uint8_t)i);
        rez_mod_cpu_regs r = regs;
        r.x = (uint8_t)i;
        ok = rez_mod_call(OBJECT_SPRITES, &r) != 0;
        const int v = peek(0x97);
        poke(0xFC, (uint8_t)c);
        poke(0xF9, (uint8_t)(c >> 8));
        // A cursor of 0 means it wrapped at the page's end: from t = $F0 the entries up to 256
        // belong to this object.
        const int end = v ? v : 256;
        if (i == 0 && end > t) {
            zv4_body_record b;
            zv4_brak_body(&b);
            // Moves the body from the partner's camera to the live one: x 128 with c 512 and
            // camera 448 becomes 192.
            b.x = (int16_t)(b.x + c - camera);
            std::memcpy(p.body, &b, sizeof b);
        }
        const uint16_t count = p.count;
        append(p, i, x, t, end, weapon);
        if (i == 0 && p.count > count)
            body_sprites = true;
        if (!separate && v == 0)
            break;
    }
    const uint8_t dead_before = s_state.seat[partner].dead;
    if (ok) {
        capture(partner);
        p.valid = 1;
        p.seat = (uint8_t)partner;
        if (!body_sprites)
            p.body[offsetof(zv4_body_record, visible)] = 0;
    } else {
        count_failed();
    }
    const bool died = !dead_before && s_state.seat[partner].dead;
    // Memory is copied while the scope is still open; merge_world runs after it has closed and the
    // resident is back, so its writes reach the live game.
    if (died)
        for (uint16_t a = 0; a < 2048; a++)
            after[a] = peek(a);
    if (snapshot)
        hooks(0);
    s_scope = 0;
    rez_mod_isolate_end();
    s_state.resident = (uint8_t)resident;
    if (died)
        merge_world(before, after);
}

void zv4_coop_latch() { s_state.picture_latched = s_state.picture_build; }

void zv4_coop_draw(uint32_t *canvas, int width, int x0, uint8_t *background_opaque, uint8_t *sprite_drawn)
{
    const zv4_coop_picture &p = s_state.picture_latched;
    if (!canvas || !background_opaque || !sprite_drawn || width <= 0 || !s_on || !p.valid || s_state.menu ||
        p.count == 0)
        return;
    const zv4_body_record body = body_of(p);
    const bool narrow = body.state == 4 && body.weapon == 3;
    bool body_drawn = false;
    const int count = p.count > ZV4_COOP_SPRITES ? (int)ZV4_COOP_SPRITES : p.count;
    for (int n = 0; n < count; n++) {
        const zv4_coop_sprite &s = p.sprites[n];
        bool masked = false;
        if (s.slot == 0 && body.visible) {
            // The body is painted once, at the first slot-0 sprite, which keeps its place in the
            // sprite order.
            if (!body_drawn) {
                zv4_view_draw_character(canvas, width, x0, &body);
                body_drawn = true;
            }
            // Outside the narrow case the painted body replaces the slot-0 sprites. In it they are
            // drawn too, limited to the pixels that zv4_view_native_body_pixel accepts.
            if (!narrow)
                continue;
            masked = true;
        }
        for (int r = 0; r < 8; r++) {
            const int y = s.y + r;
            if (y < 0 || y > 239)
                continue;
            const int mask = rez_render_line_mask(y);
            if (!(mask & 0x10))
                continue;
            for (int k = 0; k < 8; k++) {
                const int value = s.pixels[r * 8 + k];
                const int x = x0 + (s.x - (int)p.camera) + k;
                if (!value || x < 0 || x >= width)
                    continue;
                if (width <= 256 && x >= x0 && x <= x0 + 7 && !(mask & 0x04) && !zv4_coop_independent())
                    continue;
                if (masked && !zv4_view_native_body_pixel(&body, x0, x, y))
                    continue;
                const int pos = y * width + x;
                if (sprite_drawn[pos])
                    continue;
                // The pixel is claimed before the priority test, as on the NES: a sprite behind
                // the background still hides later sprites there.
                sprite_drawn[pos] = 1;
                if ((s.attributes & 0x20) && background_opaque[pos])
                    continue;
                canvas[pos] = rez_render_color_value(s.palette[value & 3]);
            }
        }
    }
}
