// Per-seat meters in co-op (see game/zv4_hud.h).
#include "game/zv4_hud.h"

#include <cstring>

#include "game/zv4_coop.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"

namespace {

// Captures the life and weapon meters of both co-op seats by running the game's own meter routine,
// and later paints them onto a canvas. The hook on that routine starts zv4_hud_capture, which
// takes each seat through seat_meters and meter in an isolated scope and leaves decoded pixels in
// s_build. zv4_hud_latch copies s_build to s_latched, the record zv4_hud_draw reads, so a capture
// shows only after a latch. The section functions save both records and check their ranges before
// taking bytes back.
enum : uint16_t {
    METER_ROUTINE = 0xDF00, // X 0 life, 1 weapon, 2 third; seven sprites from $97
};

zv4_hud_picture s_build;
zv4_hud_picture s_latched;

uint8_t peek(uint16_t address) { return rez_mod_peek(address); }
void poke(uint16_t address, uint8_t value) { rez_mod_poke(address, value); }

// Runs the meter routine with X = selector and decodes its seven sprites into image; limit is the
// largest pixel value the image may hold (a sprite of another palette makes the run malformed).
// 1 when the run returned with $97 = $20 and every sprite was a proper meter sprite.
int meter(uint8_t image[ZV4_HUD_ROWS][8], uint8_t selector, int limit)
{
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    regs.x = selector;
    // The start and end values of $97 pin the sprite count: seven 4-byte entries from offset 4 end
    // at 4 + 28 = 32 = $20. Decoding starts at $0204 for the same reason.
    poke(0x97, 4);
    if (!rez_mod_call(METER_ROUTINE, &regs) || peek(0x97) != 0x20)
        return 0;
    for (int j = 0; j < 7; j++) {
        const uint16_t at = (uint16_t)(0x0204 + 4 * j);
        const int y = peek(at), tile = peek((uint16_t)(at + 1)), attr = peek((uint16_t)(at + 2));
        // Keeps row inside the image: the largest Y gives 72 - 24 + 7 = 55, the last of the 56
        // rows.
        if (y < 24 || y > 72)
            return 0;
        // A sprite shows one line below its Y byte, so the table in force on line y + 1 is the one
        // that counts.
        const unsigned table = (unsigned)rez_render_line_sprite_table(y + 1);
        for (int n = 0; n < 8; n++) {
            const int row = (y - 24) + ((attr & 0x80) ? 7 - n : n);
            const unsigned address = table + (unsigned)tile * 16u + (unsigned)n;
            const uint8_t lo = rez_render_chr(address), hi = rez_render_chr(address + 8);
            for (int k = 0; k < 8; k++) {
                const int bit = (attr & 0x40) ? k : 7 - k;
                const int value = ((hi >> bit) & 1) * 2 + ((lo >> bit) & 1);
                // Palette number and two-bit value fold into one index: palette 1 with value 2
                // gives 6. Limit 7 therefore admits palettes 0 and 1, and limit 11 also palette 2.
                // Value 0 stays 0 in every palette, so a transparent pixel cannot fail the limit.
                const int pixel = value ? 4 * (attr & 3) + value : 0;
                if (pixel > limit)
                    return 0;
                image[row][k] = (uint8_t)pixel;
            }
        }
    }
    return 1;
}

// One seat's meters inside a scope of its own; third asks seat 0's run for the third meter too.
int seat_meters(zv4_hud_picture &l, int seat, bool third)
{
    uint8_t energy[14];
    for (int k = 0; k < 14; k++)
        energy[k] = (uint8_t)zv4_coop_read(seat, (uint16_t)(0xB0 + k));
    if (!zv4_coop_live(seat))
        energy[0] = 0;
    for (int k = 0; k < 8; k++)
        l.palette[seat][k] = (uint8_t)(zv4_coop_read(seat, (uint16_t)(0x0610 + k)) & 63);
    l.character[seat] = (uint8_t)zv4_coop_character_at(seat);
    const uint8_t w = (uint8_t)zv4_coop_read(seat, 0xA0);
    if (!rez_mod_isolate_begin())
        return 0;
    for (int k = 0; k < 14; k++)
        poke((uint16_t)(0xB0 + k), energy[k]);
    poke(0x0130, 0x80);
    int ok;
    // A value of 3 goes in as $83. With 0 the weapon run is skipped, and that image keeps the
    // zeros the caller cleared it to, which draw as nothing.
    if (w != 0) {
        poke(0x0131, (uint8_t)(w | 0x80));
        ok = meter(l.seat_image[seat][0], 0, 7);
        if (ok)
            ok = meter(l.seat_image[seat][1], 1, 7);
    } else {
        poke(0x0131, 0);
        ok = meter(l.seat_image[seat][0], 0, 7);
    }
    if (ok && third) {
        poke(0x0132, 0x8F);
        ok = meter(l.third_image, 2, 11);
        l.third_present = 1;
        for (int k = 0; k < 4; k++)
            l.third_palette[k] = (uint8_t)(peek((uint16_t)(0x0618 + k)) & 63);
    }
    rez_mod_isolate_end();
    return ok;
}

// The isolation test matters because zv4_hud_capture clears s_build before making its own test, so
// an entry from inside a scope would wipe a finished capture. Entries with X 1 or 2 leave the
// record alone.
int native_meters(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    if (regs.x == 0)
        zv4_hud_capture();
    return 0;
}

// Clips pixel by pixel, so left and top may lie outside the canvas. The palette needs an entry for
// every value in the image: 8 for a seat image, 12 for the third.
void draw_image(uint32_t *canvas, int width, int height, const uint8_t image[ZV4_HUD_ROWS][8], int left, int top,
                const uint8_t *palette, bool lighten)
{
    for (int r = 0; r < (int)ZV4_HUD_ROWS; r++) {
        const int y = top + r;
        if (y < 0 || y >= height)
            continue;
        for (int c = 0; c < 8; c++) {
            const int x = left + c, v = image[r][c];
            if (!v || x < 0 || x >= width)
                continue;
            uint32_t colour = rez_render_color_value(palette[v]);
            if (lighten && (colour & 0xFFFFFFu) != 0) {
                const uint32_t red = colour >> 16 & 255, green = colour >> 8 & 255, blue = colour & 255;
                // Moves the colour a quarter of the way towards red 255, green 64, blue 64: a
                // channel of 100 becomes 138 in red and 91 in green or blue. Black is left as it
                // is.
                colour = 0xFF000000u | ((3 * red + 255) / 4) << 16 | (3 * green / 4 + 16) << 8 | (3 * blue / 4 + 16);
            }
            canvas[y * width + x] = colour;
        }
    }
}

// The pixel bounds match the palette sizes used in drawing, so an accepted record cannot index
// past them. A record with valid 0 must pass the same checks.
int record_valid(const uint8_t *bytes)
{
    zv4_hud_picture p;
    std::memcpy(&p, bytes, sizeof p);
    if (std::memcmp(p.magic, "Z4H1", 4) != 0 || p.valid > 1 || p.third_present > 1 || p.character[0] > 1 ||
        p.character[1] > 1)
        return 0;
    for (int s = 0; s < 2; s++)
        for (uint8_t b : p.palette[s])
            if (b > 63)
                return 0;
    for (uint8_t b : p.third_palette)
        if (b > 63)
            return 0;
    const uint8_t *seat = &p.seat_image[0][0][0][0];
    for (size_t i = 0; i < sizeof p.seat_image; i++)
        if (seat[i] > 7)
            return 0;
    const uint8_t *third = &p.third_image[0][0];
    for (size_t i = 0; i < sizeof p.third_image; i++)
        if (third[i] > 11)
            return 0;
    return 1;
}

} // namespace

// Without a capture after this, the next latch takes a record with valid 0 and no meters are
// drawn.
void zv4_hud_begin() { std::memset(&s_build, 0, sizeof s_build); }

void zv4_hud_latch() { s_latched = s_build; }

void zv4_hud_reset()
{
    std::memset(&s_build, 0, sizeof s_build);
    std::memset(&s_latched, 0, sizeof s_latched);
}

// The whole attribute byte is compared, so a flipped sprite does not match. Y 40, tile $84,
// attribute 1 matches at X 24 but not at X 16.
int zv4_hud_native_meter(const uint8_t sprite[4])
{
    if (!sprite || !zv4_coop_enabled())
        return 0;
    const int y = sprite[0], tile = sprite[1], attr = sprite[2], x = sprite[3];
    if (y < 24 || y > 72 || y % 8 != 0 || tile < 0x80 || tile > 0x84)
        return 0;
    return (x == 16 && attr == 0) || (x == 24 && attr == 1) || (x == 40 && attr == 2);
}

int zv4_hud_capture()
{
    std::memset(&s_build, 0, sizeof s_build);
    if (!zv4_coop_enabled() || rez_mod_isolated() || peek(0x22) > 15 || !(peek(0x0130) & 0x80))
        return 1;
    // The picture is assembled here and copied to s_build only when both seats succeed, so a
    // failure in seat 1 cannot leave seat 0's meters behind alone.
    static zv4_hud_picture l;
    std::memset(&l, 0, sizeof l);
    const int a = peek(0x0146);
    const bool third = (peek(0x0132) & 0x80) && a >= 5 && a <= 23 && peek((uint16_t)(0x0450 + a)) != 0;
    for (int s = 0; s < 2; s++)
        if (!seat_meters(l, s, third && s == 0))
            return 0;
    l.valid = 1;
    s_build = l;
    return 1;
}

void zv4_hud_draw(uint32_t *canvas, int width, int height, int pane)
{
    if (!canvas || width <= 0 || !zv4_coop_enabled() || !s_latched.valid)
        return;
    for (int s = 0; s < 2; s++) {
        if ((pane == 0 || pane == 1) && s != pane)
            continue;
        const int top = (s == 1 && pane == -1) ? 96 : 20;
        const bool rival = s_latched.character[s] == 1;
        draw_image(canvas, width, height, s_latched.seat_image[s][0], 8, top, s_latched.palette[s], rival);
        if (width > 24)
            draw_image(canvas, width, height, s_latched.seat_image[s][1], 24, top, s_latched.palette[s], false);
    }
    // Drawn whatever the pane. Values 1 to 7 take seat 0's colours and 8 to 11 the third palette,
    // joined here into one 12-entry table.
    if (s_latched.third_present) {
        uint8_t palette[12];
        std::memcpy(palette, s_latched.palette[0], 8);
        std::memcpy(palette + 8, s_latched.third_palette, 4);
        draw_image(canvas, width, height, s_latched.third_image, width - 16, 20, palette, false);
    }
}

const zv4_hud_picture *zv4_hud_building() { return &s_build; }
const zv4_hud_picture *zv4_hud_latched() { return &s_latched; }

int32_t zv4_hud_section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < ZV4_HUD_SECTION_SIZE)
        return -1;
    // Clearing or capturing leaves the magic zero, so it is stamped here; record_valid would
    // refuse the saved bytes otherwise.
    std::memcpy(s_build.magic, "Z4H1", 4);
    std::memcpy(s_latched.magic, "Z4H1", 4);
    std::memcpy(buffer, &s_build, sizeof s_build);
    std::memcpy(buffer + sizeof s_build, &s_latched, sizeof s_latched);
    return ZV4_HUD_SECTION_SIZE;
}

int zv4_hud_section_valid(const uint8_t *bytes, uint32_t length)
{
    // An empty section is accepted only while co-op is off, and zv4_hud_section_set then clears
    // both records.
    if (length == 0)
        return !zv4_coop_enabled();
    if (!bytes || length != ZV4_HUD_SECTION_SIZE)
        return 0;
    return record_valid(bytes) && record_valid(bytes + ZV4_HUD_PICTURE_SIZE);
}

int zv4_hud_section_set(const uint8_t *bytes, uint32_t length)
{
    // Checking comes before any write, so refused bytes leave both records unchanged.
    if (!zv4_hud_section_valid(bytes, length))
        return 0;
    if (length == 0) {
        zv4_hud_reset();
        return 1;
    }
    std::memcpy(&s_build, bytes, sizeof s_build);
    std::memcpy(&s_latched, bytes + sizeof s_build, sizeof s_latched);
    return 1;
}

void zv4_hud_register()
{
    static int done;
    if (done)
        return;
    done = 1;
    nes_mod_register_function_entry_plugin("zv4.hud.native", METER_ROUTINE, native_meters);
    nes_mod_register_savestate_hook("zv4.hud", zv4_hud_section_get, zv4_hud_section_set);
    nes_mod_register_savestate_validator("zv4.hud", zv4_hud_section_valid);
}
