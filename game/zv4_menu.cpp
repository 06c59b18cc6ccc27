// Per-seat pause menus in co-op (see game/zv4_menu.h).
#include "game/zv4_menu.h"

#include <cstring>

#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_view.h"
#include "game/zv4_view_figure.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"

namespace {

// Builds a pause-menu picture for each co-op seat by running the game's menu routines in an
// isolated scope, and later paints the pictures into panes. For each seat, key records the inputs,
// draw_seat runs the routines, and the flush hook turns their queued uploads into nametable bytes.
// Finished captures go to pictures 0 and 1 of s_state, zv4_menu_latch copies them to 2 and 3, and
// zv4_menu_draw reads those copies. The section functions save and restore s_state, while the
// progress of a running capture stays outside it in s_capture and s_capture_ok.
enum : uint16_t {
    FLUSH = 0xC330,       // uploads the queued PPU writes at $0780
    STEP = 0xE262,        // one background step ($1C the kind, $1D the step)
    ENTRY_OWNED = 0x9885, // draws weapon entry Y (acquired)
    ENTRY_EMPTY = 0x9A86, // draws weapon entry Y (not acquired)
    HEADER = 0x98D0,      // the menu's other parts
    REDRAW = 0x9992,      // cursor and phase
    BANK_SWITCH = 0xFF37,
    TEMPLATE = 0x9E51, // bank 60: the menu's first 11 sprites
};

constexpr int k_h = 240;
const char *const k_flush_hook = "zv4.menu.flush";

zv4_menu_state s_state;
zv4_menu_seat_picture *s_capture; // the picture being captured; null outside a capture
int s_capture_ok;                 // cleared by the flush hook on a malformed queue
uint32_t s_panel[2][256 * k_h];

uint8_t peek(uint16_t address) { return rez_mod_peek(address); }
void poke(uint16_t address, uint8_t value) { rez_mod_poke(address, value); }
uint8_t queue(int at) { return peek((uint16_t)((0x0780 + at) & 0x07FF)); }

// Parses the upload queue at $0780 into nametable: 0 a malformed entry (an address outside
// $2000-$2FFF, more than 128 bytes, or past the 253-byte queue), 1 the end mark (bit 7) read at
// *offset, 2 the offset wrapped to 0. *read tells whether an entry was taken.
int parse(uint8_t *nametable, int *offset, bool *read)
{
    int o = 0;
    *read = false;
    for (;;) {
        const int h = queue(o);
        if (h & 0x80) {
            *offset = o;
            return 1;
        }
        // An entry is address high, address low, length minus 1, then the data. For 20 40 01 AA BB
        // FF, n is 2, AA and BB go to nametable bytes $40 and $41, and the next offset is 5, where
        // FF ends the queue.
        const int l = queue(o + 1), n = queue(o + 2) + 1;
        const int address = h * 256 + l;
        // With o + n at most 253 the last data byte sits at offset 255 or below, so an entry never
        // reads beyond the 256-byte queue page.
        if (address < 0x2000 || address > 0x2FFF || n > 128 || o + n > 253)
            return 0;
        for (int k = 0; k < n; k++)
            nametable[(address + k) & 0x3FF] = queue(o + 3 + k);
        *read = true;
        // The offset grows by at least 4 each time and can wrap only to exactly 0 (253 + 3 = 256),
        // so the loop ends even without an end mark.
        o = (o + n + 3) & 255;
        if (o == 0) {
            *offset = 0;
            return 2;
        }
    }
}

// Stands in for the game's upload routine during a capture; outside one it returns 0 and touches
// nothing. A malformed queue still returns 1, and the failure is carried by s_capture_ok, which
// capture_seat tests after the run.
int flush(uint16_t)
{
    if (!s_capture || !rez_mod_isolated())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    poke(0x19, 0);
    int o = 0;
    bool read = false;
    const int result = parse(s_capture->nametable, &o, &read);
    if (result == 0) {
        s_capture_ok = 0;
        return 1;
    }
    if (result == 1) {
        // The registers are set as if the end mark had just been loaded: A holds it, X its offset,
        // and the flags show negative and not zero. Y becomes $FF only if an entry was taken.
        regs.a = queue(o);
        regs.x = (uint8_t)o;
        if (read)
            regs.y = 0xFF;
        regs.p = (uint8_t)((regs.p | 0x80) & ~0x02);
    } else {
        regs.x = 0;
        regs.y = 0xFF;
    }
    rez_mod_set_regs(&regs);
    return 1;
}

// Works on a copy, so each routine starts from the same registers and what it leaves in them is
// dropped.
bool call(uint16_t address, const rez_mod_cpu_regs &regs)
{
    rez_mod_cpu_regs r = regs;
    return rez_mod_call(address, &r) != 0;
}

bool bank_switch(const rez_mod_cpu_regs &regs)
{
    // $3C and $3D are 60 and 61; bank 60 is also where draw_seat reads the sprite template.
    poke(0xF5, 0x3C);
    poke(0xF6, 0x3D);
    return call(BANK_SWITCH, regs);
}

// The seat's key and palette bytes of a fresh picture.
void key(zv4_menu_seat_picture &p, int seat)
{
    std::memset(&p, 0, sizeof p);
    for (int k = 0; k < 14; k++)
        p.energy[k] = (uint8_t)zv4_coop_read(seat, (uint16_t)(0xB0 + k));
    // The cursor is stored twice because same_key compares bytes 4 to 63: cursor lies before that
    // range, cursor_key inside it.
    p.cursor = p.cursor_key = (uint8_t)zv4_coop_read(seat, 0x0138);
    p.a1_a2[0] = peek(0xA1);
    p.a1_a2[1] = peek(0xA2);
    // Only bit 3 enters the key, so a phase going from 7 to 8 causes a new capture while 8 to 15
    // does not.
    p.phase_bit = (uint8_t)(zv4_coop_menu_phase() & 0x08);
    for (int k = 0; k < 32; k++)
        p.palette_ram[k] = peek((uint16_t)(0x0620 + k));
    for (int k = 0; k < 8; k++)
        p.seat_palette[k] = (uint8_t)zv4_coop_read(seat, (uint16_t)(0x0610 + k));
    p.split = (uint8_t)(peek(0x2B) & 0x20);
    p.ctrl = peek(0xFF);
}

// Compares 60 bytes across several members, from energy up to nametable: 14 + 1 + 2 + 1 + 32 + 8 +
// 1 + 1. A new key field must go inside this run, and the length must change with it.
bool same_key(const zv4_menu_seat_picture &a, const zv4_menu_seat_picture &b)
{
    return std::memcmp(&a.energy, &b.energy, 60) == 0;
}

// Ends a capture: the hook off, hooks forbidden in the scope, the scope closed.
void finish()
{
    nes_mod_set_function_hook_enabled(k_flush_hook, 0);
    rez_mod_allow_isolated_hooks(0);
    s_capture = nullptr;
    rez_mod_isolate_end();
}

// Steps 4..8 of one seat's capture inside its scope; false on a failed run.
bool draw_seat(zv4_menu_seat_picture &p, const rez_mod_cpu_regs &regs)
{
    poke(0x19, 0);
    poke(0x1A, 0);
    bool ok = bank_switch(regs);
    if (!ok) {
        std::memcpy(p.nametable, s_state.template_image, 1024);
    } else if (s_state.template_ok) {
        std::memcpy(p.nametable, s_state.template_image, 1024);
    } else {
        poke(0x22, 0x10);
        poke(0x1C, 3);
        // Steps $C0 to $FF are each followed by a flush, so every step's queue is parsed into
        // p.nametable before the next step runs.
        for (int i = 0; i < 64 && ok; i++) {
            poke(0x1D, (uint8_t)(0xC0 | i));
            ok = call(STEP, regs) && call(FLUSH, regs);
        }
        if (!ok) {
            std::memcpy(p.nametable, s_state.template_image, 1024);
        } else {
            // A malformed queue keeps the image out of the template, which would otherwise carry
            // the damage into later captures. A stored template stays even if the rest of this
            // seat's drawing fails.
            if (s_capture_ok) {
                std::memcpy(s_state.template_image, p.nametable, 1024);
                s_state.template_ok = 1;
            }
            ok = bank_switch(regs);
        }
    }
    for (int k = 0; k < 14; k++)
        poke((uint16_t)(0xB0 + k), p.energy[k]);
    // This is entry 14's byte ($B0 + 14), beyond the seat's 14 values. Its bit 7 is set, so the
    // loop below draws that entry as owned.
    poke(0xBE, 0x9C);
    // Y $F8 is 248, below the 240 lines, so sprites that nothing sets later stay hidden.
    for (int i = 0; i < 64; i++)
        poke((uint16_t)(0x0200 + 4 * i), 0xF8);
    for (int k = 0; k < 44; k++)
        poke((uint16_t)(0x0200 + k), zv4_cart_prg(60, (uint32_t)(TEMPLATE + k)));
    if (!ok)
        return false;
    for (int n = 14; n >= 0 && ok; n--) {
        rez_mod_cpu_regs r = regs;
        r.y = (uint8_t)n;
        ok = rez_mod_call((peek((uint16_t)(0xB0 + n)) & 0x80) ? ENTRY_OWNED : ENTRY_EMPTY, &r) && call(FLUSH, regs);
    }
    ok = ok && call(HEADER, regs) && call(FLUSH, regs);
    if (!ok)
        return false;
    poke(0x0138, p.cursor);
    poke(0x0139, p.cursor);
    poke(0x95, (uint8_t)zv4_coop_menu_phase());
    if (!call(REDRAW, regs) || !call(FLUSH, regs))
        return false;
    // Sprites, pattern memory and palette are copied while the scope is still open, since they
    // must be taken as the drawing left them.
    for (int i = 0; i < (int)ZV4_MENU_SPRITES; i++)
        for (int k = 0; k < 4; k++)
            p.sprites[i][k] = peek((uint16_t)(0x0200 + 4 * i + k));
    for (unsigned a = 0; a < 8192; a++)
        p.pattern[a] = rez_render_chr(a);
    for (int k = 0; k < 32; k++)
        p.palette[k] = (uint8_t)(peek((uint16_t)(0x0620 + k)) & 63);
    for (int k = 0; k < 8; k++)
        p.figure_palette[k] = (uint8_t)(p.seat_palette[k] & 63);
    p.bg_table = rez_render_line_bg_table(120) ? 0x1000 : 0;
    p.sprite_table = rez_render_line_sprite_table(120) ? 0x1000 : 0;
    p.tall_sprites = rez_render_line_sprite16(120) ? 1 : 0;
    // Set last, so only a complete run yields a valid picture.
    p.valid = 1;
    return true;
}

// One seat: 1 done (captured or unchanged), 0 failed.
int capture_seat(int seat)
{
    static zv4_menu_seat_picture p;
    key(p, seat);
    p.character = (uint8_t)zv4_coop_character_at(seat);
    zv4_menu_seat_picture &stored = s_state.pictures[seat];
    // The key test comes first, so an unchanged seat costs no scope and no routine runs.
    if (stored.valid && same_key(stored, p))
        return 1;
    // A cursor outside the menu's 16 entries would make a picture that no saved state could
    // carry back: the seat keeps its previous picture.
    if (p.cursor > 15)
        return 0;
    if (!rez_mod_isolate_begin())
        return 0;
    s_capture_ok = 1;
    s_capture = &p;
    nes_mod_set_function_hook_enabled(k_flush_hook, 1);
    rez_mod_allow_isolated_hooks(1);
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    if (!draw_seat(p, regs)) {
        poke(0x0138, p.cursor);
        poke(0x0139, p.cursor);
        poke(0x95, (uint8_t)zv4_coop_menu_phase());
        finish();
        return 0;
    }
    finish();
    if (!s_capture_ok)
        return 0;
    // Reached only when the routines returned and every queue parsed; until then the stored
    // picture is untouched.
    stored = p;
    // Fills the shown copy when it has no valid picture yet, so the menu can be drawn before the
    // next latch.
    if (!s_state.pictures[seat + 2].valid)
        s_state.pictures[seat + 2] = p;
    return 1;
}

void draw_pane(uint32_t *pane, const zv4_menu_seat_picture &q)
{
    for (int y = 0; y < k_h; y++) {
        const int mask = rez_render_line_mask(y);
        for (int x = 0; x < 256; x++) {
            const int tile = q.nametable[(y / 8) * 32 + x / 8];
            const int attribute = q.nametable[960 + (y / 32) * 8 + x / 32];
            // Each attribute byte covers 32 x 32 pixels, two bits per 16 x 16 quarter. For x 20, y
            // 50 the byte is 960 + 8 = 968 and the shift 4 + 2 = 6.
            const int palette = (attribute >> (((y & 16) >> 2) | ((x & 16) >> 3))) & 3;
            const unsigned address = (unsigned)(q.bg_table + tile * 16 + (y & 7)) & 0x1FFF;
            const int bit = 7 - (x & 7);
            const int value = ((q.pattern[(address + 8) & 0x1FFF] >> bit) & 1) * 2 + ((q.pattern[address] >> bit) & 1);
            int index = value + 4 * palette;
            // Mask bit 3 shows the background and bit 1 its leftmost 8 pixels. Hidden or
            // transparent pixels take entry 0, the common backdrop.
            if (!(mask & 0x08) || (x < 8 && !(mask & 0x02)) || value == 0)
                index = 0;
            pane[y * 256 + x] = rez_render_color_value(q.palette[index]);
        }
    }
    const int height = q.tall_sprites ? 16 : 8;
    // Goes from last to first so that where sprites overlap, the lower-numbered one is painted
    // last and wins.
    for (int i = (int)ZV4_MENU_SPRITES - 1; i >= 0; i--) {
        const uint8_t *s = q.sprites[i];
        const int tile = s[1], attr = s[2], sx = s[3];
        for (int row = 0; row < height; row++) {
            const int line = s[0] + 1 + row;
            if (line > k_h - 1)
                break;
            const int mask = rez_render_line_mask(line);
            const int r = (attr & 0x80) ? height - 1 - row : row;
            unsigned address;
            if (height == 16)
                address = (unsigned)(((tile & 1) * 256 + (tile & 0xFE) + r / 8) * 16 + r % 8);
            else
                address = (unsigned)(q.sprite_table + tile * 16 + r);
            address &= 0x1FFF;
            const uint8_t lo = q.pattern[address], hi = q.pattern[(address + 8) & 0x1FFF];
            for (int c = 0; c < 8 && sx + c <= 255; c++) {
                const int bit = (attr & 0x40) ? c : 7 - c;
                const int value = ((hi >> bit) & 1) * 2 + ((lo >> bit) & 1);
                if (!value || !(mask & 0x10) || (sx + c <= 7 && !(mask & 0x04)))
                    continue;
                // Sprite colours start at entry 16: palette 2 with value 3 reads entry 16 + 8 + 3
                // = 27.
                pane[line * 256 + sx + c] = rez_render_color_value(q.palette[16 + 4 * (attr & 3) + value]);
            }
        }
    }
    if (q.character == 1)
        zv4_view_menu_character(pane, 256, 0, q.cursor, 1, q.figure_palette);
}

// Nametable, sprite and pattern bytes need no check because draw_pane masks its pattern addresses
// and clips sprites to the pane. An all-zero picture passes, so a state with nothing captured can
// be restored.
int picture_valid(const zv4_menu_seat_picture &p)
{
    if (p.valid > 1 || p.cursor > 15 || p.character > 1 || p.tall_sprites > 1)
        return 0;
    if ((p.bg_table & ~0x1000) != 0 || (p.sprite_table & ~0x1000) != 0)
        return 0;
    for (uint8_t b : p.palette)
        if (b > 63)
            return 0;
    for (uint8_t b : p.figure_palette)
        if (b > 63)
            return 0;
    return 1;
}

int state_valid(const uint8_t *bytes)
{
    // Static because the record is 38758 bytes, a lot for a stack.
    static zv4_menu_state m;
    std::memcpy(&m, bytes, sizeof m);
    if (std::memcmp(m.magic, "Z4M2", 4) != 0 || m.template_ok > 1)
        return 0;
    for (const zv4_menu_seat_picture &p : m.pictures)
        if (!picture_valid(p))
            return 0;
    return 1;
}

} // namespace

int zv4_menu_capture()
{
    if (!zv4_coop_independent() || !zv4_coop_menu_ready() || peek(0x22) != 0x10)
        return 1;
    for (int s = 0; s < 2; s++)
        if (!capture_seat(s))
            return 0;
    return 1;
}

void zv4_menu_latch()
{
    if (!zv4_coop_menu_ready())
        return;
    s_state.pictures[2] = s_state.pictures[0];
    s_state.pictures[3] = s_state.pictures[1];
}

int zv4_menu_draw(uint32_t *canvas, int width, int height)
{
    const int mode = zv4_coop_view_mode();
    // Both shown pictures must be valid even in a mode that draws one seat.
    if (!canvas || mode == 0 || !zv4_coop_menu_ready() || height != k_h || width < 256 || !s_state.pictures[2].valid ||
        !s_state.pictures[3].valid)
        return 0;
    // Mode 1 fills both panels, mode 3 only seat 1's, and any other non-zero mode only seat 0's. A
    // panel that is not filled keeps what an earlier call left in it.
    if (mode == 1) {
        draw_pane(s_panel[0], s_state.pictures[2]);
        draw_pane(s_panel[1], s_state.pictures[3]);
    } else if (mode == 3) {
        draw_pane(s_panel[1], s_state.pictures[3]);
    } else {
        draw_pane(s_panel[0], s_state.pictures[2]);
    }
    zv4_view_scale_panes(canvas, width, mode, s_panel[0], s_panel[1]);
    rez_render_set_native_origin(0);
    return 1;
}

int zv4_menu_parse_queue(uint8_t nametable[1024])
{
    if (!nametable)
        return 0;
    int o = 0;
    bool read = false;
    // Both good endings, the end mark and the wrap to offset 0, count as 1.
    return parse(nametable, &o, &read) != 0;
}

void zv4_menu_reset()
{
    // This also drops the background template, so the next capture runs the 64 background steps
    // again.
    std::memset(&s_state, 0, sizeof s_state);
    s_capture = nullptr;
}

const zv4_menu_state *zv4_menu_state_record() { return &s_state; }

int32_t zv4_menu_section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < ZV4_MENU_STATE_SIZE)
        return -1;
    // A reset zeroes the magic, and state_valid refuses a record without it, so it is stamped at
    // each save.
    std::memcpy(s_state.magic, "Z4M2", 4);
    std::memcpy(buffer, &s_state, sizeof s_state);
    return ZV4_MENU_STATE_SIZE;
}

int zv4_menu_section_valid(const uint8_t *bytes, uint32_t length)
{
    // An empty section is accepted only while the views are not independent; zv4_menu_section_set
    // then clears the state.
    if (length == 0)
        return !zv4_coop_independent();
    if (!bytes || length != ZV4_MENU_STATE_SIZE)
        return 0;
    return state_valid(bytes);
}

int zv4_menu_section_set(const uint8_t *bytes, uint32_t length)
{
    if (!zv4_menu_section_valid(bytes, length))
        return 0;
    if (length == 0) {
        zv4_menu_reset();
        return 1;
    }
    // The keys come back with the pictures, so a seat whose inputs match the restored key is not
    // captured again.
    std::memcpy(&s_state, bytes, sizeof s_state);
    return 1;
}

void zv4_menu_register()
{
    static int done;
    if (done)
        return;
    done = 1;
    // Registered under the same name that capture_seat and finish use to switch the hook on and
    // off around each capture.
    nes_mod_register_function_entry_plugin(k_flush_hook, FLUSH, flush);
    nes_mod_register_savestate_hook("zv4.menu", zv4_menu_section_get, zv4_menu_section_set);
    nes_mod_register_savestate_validator("zv4.menu", zv4_menu_section_valid);
}
