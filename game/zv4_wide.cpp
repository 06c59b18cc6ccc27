// Widescreen and no flicker (see game/zv4_wide.h).
#include "game/zv4_wide.h"

#include <cstdio>
#include <cstring>

#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_net.h"
#include "game/zv4_view.h"
#include "game/zv4_world.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_width.h"

namespace {

constexpr uint32_t k_black = 0xFF000000u;
// The widest canvas needs 864 / 8 = 108 tile columns, and two more cover tiles cut by the edges.
// It must not be smaller than ncols in zv4_wide_background.
constexpr int k_max_cols = ZV4_VIEW_MAX_WIDTH / 8 + 2;

// The two switches live outside s_state, so zv4_wide_power leaves them alone. They are copied into
// the record only when it is saved.
int s_on;
int s_no_flicker;
// The hooks fill s_state.build during the frame, zv4_wide_latch copies it to s_state.frame, and
// the drawing functions read the latched copy.
zv4_wide_state s_state;

const char *const k_actor = "zv4.wide.actor";
// zv4_wide_register pairs these by position with $8000, $8080, $817B and $85AD, so the order
// matters.
const char *const k_others[4] = {"zv4.wide.spawn", "zv4.wide.authored", "zv4.wide.born", "zv4.wide.clear"};

uint8_t peek(uint16_t address) { return rez_mod_peek(address); }

// Plain division rounds towards zero and would put -1 in column 0. Here -1 and -8 give -1, and -9
// gives -2.
int floor_div8(int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

// No flicker alone needs just the actor hook; the object hooks serve a wide picture or co-op. Run
// this again whenever one of the three inputs changes.
void hook_rule()
{
    const int all = s_on || zv4_coop_enabled();
    nes_mod_set_function_hook_enabled(k_actor, all || s_no_flicker);
    for (const char *name : k_others)
        nes_mod_set_function_hook_enabled(name, all);
}

// Independent co-op views are always 256 pixels wide, whatever the video width.
int geometry_width() { return zv4_coop_independent() ? 256 : zv4_net_simulation_width(rez_video_width()); }

struct geometry {
    // World pixels; room_right is the first pixel past the room.
    int camera, left, room_left, room_right;
};

// Which stretch of the current room a picture of width w shows; 1 when it holds.
int room_geometry(int w, geometry *g)
{
    const int ind = zv4_coop_independent();
    const int shared = ind || zv4_coop_shared_camera();
    // A picture of 256 pixels or less has a geometry only in co-op, because otherwise the game's
    // own screen already covers it.
    if ((!shared && !s_on) || (w <= 256 && !shared) || w > ZV4_VIEW_MAX_WIDTH)
        return 0;
    if (peek(0x22) > 15 || peek(0x2B) > 63 || peek(0x30) == 10)
        return 0;
    // With $F9 = 5, $2E = 2 and $2D = 3 the room starts at 3 * 256 = 768 and ends before (3 + 3 +
    // 1) * 256 = 1792. A negative difference means there is no usable room.
    const int page = peek(0xF9), d = page - peek(0x2E);
    if (d < 0 || peek(0x2D) > 15)
        return 0;
    g->camera = page * 256 + peek(0xFC);
    g->room_left = d * 256;
    g->room_right = (d + peek(0x2D) + 1) * 256;
    if (ind) {
        int32_t views[2];
        if (!zv4_coop_view_rects(views))
            return 0;
        // With independent views, left is the leftmost of the two; in_view then tests each view
        // separately and ignores it.
        g->left = views[0] < views[1] ? views[0] : views[1];
        return 1;
    }
    // The extra width is split evenly: at 432 pixels the picture starts 88 pixels left of the
    // game's camera.
    int left = g->camera - (w - 256) / 2;
    if (left < g->room_left)
        left = g->room_left;
    // In a room from 768 to 1792 and a width of 432, camera 1536 gives 1448, which is pulled back
    // to 1360. A room narrower than the picture skips this step and stays flush with its left
    // edge.
    if (g->room_right - g->room_left >= w && left + w > g->room_right)
        left = g->room_right - w;
    g->left = zv4_coop_shared_left(left, w, g->room_left, g->room_right);
    return 1;
}

// Whether world X x is in view: near (24/23 pixels; 32/31 for actors) the picture of width w
// from left, or near either co-op view.
int in_view(int x, int left, int w, int actor)
{
    const int before = actor ? 32 : 24, after = actor ? 31 : 23, margin = actor ? 32 : 24;
    // With left 1000 and width 432, x passes from 976 to 1455, or from 968 to 1463 for actors.
    if (!zv4_coop_independent())
        return x + before >= left && x - after <= left + w;
    int32_t views[2];
    if (!zv4_coop_view_rects(views))
        return 0;
    for (int32_t v : views)
        if (x + margin >= v && v + 255 >= x - margin)
            return 1;
    return 0;
}

// The spawned marks are indexed by stage object number, so they mean nothing in another stage.
// Call this before reading or setting a mark.
void spawned_upkeep()
{
    if (peek(0x22) != s_state.authored_stage) {
        std::memset(s_state.spawned, 0, sizeof s_state.spawned);
        s_state.authored_stage = peek(0x22);
    }
}

// Stage object table entry i of the stage bank: 0 at the table's end.
struct stage_object {
    int x, y, type;
};
int stage_entry(int bank, int i, stage_object *o)
{
    // The four tables lie 128 bytes apart, so i must stay below 128 or one table runs into the
    // next. A page above 127 ends the list and leaves o untouched. Page 5 with low byte $40 gives
    // x = 1344.
    const int page = zv4_cart_prg((uint32_t)bank, (uint32_t)(0xB100 + i));
    if (page > 127)
        return 0;
    o->x = page * 256 + zv4_cart_prg((uint32_t)bank, (uint32_t)(0xB180 + i));
    o->y = zv4_cart_prg((uint32_t)bank, (uint32_t)(0xB200 + i));
    o->type = zv4_cart_prg((uint32_t)bank, (uint32_t)(0xB280 + i));
    return 1;
}

// An object's fields are 24 bytes apart, one byte per slot: slot 8 occupies $0308, $0320 and so on
// up to $05C0.
void read_attributes(int slot, uint8_t out[30])
{
    for (int k = 0; k < 30; k++)
        out[k] = peek((uint16_t)(0x0300 + slot + 24 * k));
}

void write_attributes(int slot, const uint8_t in[30])
{
    for (int k = 0; k < 30; k++)
        rez_mod_poke((uint16_t)(0x0300 + slot + 24 * k), in[k]);
}

// ---- Hooks -----------------------------------------------------------------------------------

int capture_sprites(zv4_wide_picture &b, int slot, int objx, int end)
{
    const int weapon = peek(0xA0);
    // Starts at offset 4 because actor sets the write position in $97 to 4 before the call. When
    // the table is full the entries already taken are kept and 0 is returned.
    for (int o = 4; o < end; o += 4) {
        // A sprite appears one line below its stored Y. The $F8 that actor fills in gives 249, so
        // slots nobody wrote are skipped here.
        const int top = peek((uint16_t)(0x0200 + o)) + 1;
        if (top > 239)
            continue;
        if (b.count >= ZV4_WIDE_ENTRIES) {
            s_state.full++;
            return 0;
        }
        zv4_wide_entry &e = b.entries[b.count++];
        const uint8_t tile = peek((uint16_t)(0x0201 + o)), attr = peek((uint16_t)(0x0202 + o));
        // The sprites were placed with the camera at objx - 128, so adding that back gives a world
        // X: an object at 1344 with a sprite at 120 gives 1336.
        e.x = (int16_t)(peek((uint16_t)(0x0203 + o)) + objx - 128);
        e.top = (uint16_t)top;
        e.owner = (uint8_t)slot;
        e.attributes = attr;
        const unsigned table = (unsigned)rez_render_line_sprite_table(top);
        for (int r = 0; r < 8; r++) {
            // Both flips are resolved while the pixels are copied, so the drawing needs only the
            // palette and priority bits of the attributes.
            const int row = (attr & 0x80) ? 7 - r : r;
            const unsigned address = table + tile * 16u + (unsigned)row;
            uint8_t lo, hi;
            // Slots 0..4 take their patterns through the current weapon; the other slots read the
            // picture unit's pattern memory directly.
            if (slot <= 4) {
                lo = zv4_controls_pattern(weapon, (uint16_t)address);
                hi = zv4_controls_pattern(weapon, (uint16_t)(address + 8));
            } else {
                lo = rez_render_chr(address);
                hi = rez_render_chr(address + 8);
            }
            for (int c = 0; c < 8; c++) {
                const int bit = (attr & 0x40) ? c : 7 - c;
                e.pixels[r * 8 + c] = (uint8_t)(((hi >> bit) & 1) * 2 + ((lo >> bit) & 1));
            }
        }
    }
    return 1;
}

int actor(uint16_t)
{
    zv4_wide_picture &b = s_state.build;
    // The isolation test also stops recursion: this hook sits on $DB72, and the isolated run below
    // calls $DB72 itself.
    if (!b.valid || rez_mod_isolated())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    const int slot = regs.x;
    if (slot > 23)
        return 0;
    const int all = s_no_flicker || zv4_coop_independent();
    // With no flicker or independent views the rank follows the slot number and stays the same
    // from frame to frame. Otherwise it records the order in which the game reached the objects.
    if (all) {
        b.rank[slot] = (uint8_t)(slot + 1);
    } else {
        b.rank[slot] = b.next_rank;
        b.next_rank++;
    }
    const int objx = peek((uint16_t)(0x0348 + slot)) * 256 + peek((uint16_t)(0x0330 + slot));
    // The unsigned comparison covers both sides at once. With the camera at 1000, objects from
    // 1032 to 1223 are left to the game, and those below or above wrap or exceed 191. Slot 0 is
    // never widened.
    const int widened = b.wide_geometry && slot != 0 && (uint32_t)(objx - b.camera - 32) > 191 &&
                        in_view(objx, b.left, b.width, 1) && peek(0x2B) <= 63 && !zv4_coop_scene_locked();
    const int active = peek((uint16_t)(0x0300 + slot)) != 0;
    if (!active || (!widened && !all))
        return 0;
    if (!rez_mod_isolate_begin()) {
        s_state.failed++;
        return 0;
    }
    const uint16_t remembered = b.count;
    // Centres the camera on the object, so that its screen position fits in a byte even when it
    // stands far outside the game's own screen.
    const int camera = objx - 128;
    rez_mod_poke(0xFC, (uint8_t)(camera & 0xFF));
    rez_mod_poke(0xF9, (uint8_t)((camera >> 8) & 0xFF));
    rez_mod_poke(0x96, (uint8_t)slot);
    rez_mod_poke(0x97, 4);
    for (int o = 0; o < 256; o += 4)
        rez_mod_poke((uint16_t)(0x0200 + o), 0xF8);
    regs.x = (uint8_t)slot;
    const int returned = rez_mod_call(0xDB72, &regs);
    // $97 is a byte offset, so a sprite page filled to its end leaves it at 0, which is read as
    // 256.
    const int end = peek(0x97) ? peek(0x97) : 256;
    uint8_t attributes[30];
    // Read before the isolated run ends, because the run's changes to the object are needed
    // afterwards if it was widened.
    read_attributes(slot, attributes);
    if (slot == 0 && all) {
        zv4_brak_body(&b.body);
        // Turns an X measured from the temporary camera into one measured from the game's. With
        // the temporary camera at 1216 and the game's at 1300, 128 becomes 44.
        b.body.x = (int16_t)(b.body.x + camera - b.camera);
    }
    if (!returned) {
        rez_mod_isolate_end();
        b.count = remembered;
        s_state.failed++;
        return 0;
    }
    if (end == 256 || end > 4)
        capture_sprites(b, slot, objx, end);
    rez_mod_isolate_end();
    s_state.rendered++;
    // Only a widened object keeps what the isolated run did to it. A run made just to capture
    // sprites leaves the object's fields alone and returns 0.
    if (widened) {
        write_attributes(slot, attributes);
        return 1;
    }
    return 0;
}

int spawn(uint16_t)
{
    geometry g;
    if (rez_mod_isolated() || peek(0x0300) != 1 || !room_geometry(geometry_width(), &g) || !zv4_cart_ready() ||
        zv4_coop_scene_locked())
        return 0;
    spawned_upkeep();
    const int w = geometry_width();
    const int bank = peek(0x22) | 0x20;
    stage_object o;
    for (int i = 0; i < ZV4_WIDE_STAGE_OBJECTS && stage_entry(bank, i, &o); i++) {
        if (o.type > 191 || o.y > 239)
            continue;
        // Leaving the view or the room clears the mark, so the object can be created again when it
        // comes back into view.
        if (o.x < g.room_left || o.x >= g.room_right || !in_view(o.x, g.left, w, 0)) {
            s_state.spawned[i] = 0;
            continue;
        }
        int live = 0, free_slot = 0;
        // Slots 8..23 hold stage objects, and $0438 names the table entry each came from. One pass
        // finds both a living copy and room for a new one.
        for (int s = 8; s <= 23; s++) {
            const int active = peek((uint16_t)(0x0300 + s)) != 0;
            if (active && peek((uint16_t)(0x0438 + s)) == i)
                live = 1;
            if (!active)
                free_slot = 1;
        }
        if (live) {
            s_state.spawned[i] = 1;
            continue;
        }
        // Objects inside the game's own 256 pixels are not created here, nor are those already
        // marked or flagged in the bitmap at $0100. The bitmap runs from the high bit down: entry
        // 10 is bit 5 of $0101.
        if ((g.camera <= o.x && o.x <= g.camera + 255) || s_state.spawned[i] ||
            (peek((uint16_t)(0x0100 + i / 8)) >> (7 - i % 8) & 1))
            continue;
        // The mark stays clear, so the same object is tried again on a later call.
        if (!free_slot) {
            s_state.full++;
            continue;
        }
        if (!rez_mod_isolate_begin()) {
            s_state.failed++;
            continue;
        }
        rez_mod_poke(0xF5, 0x38);
        rez_mod_poke(0xF6, (uint8_t)bank);
        rez_mod_cpu_regs regs;
        rez_mod_regs(&regs);
        // The stage bank has to be selected before $8080 is called with the entry number in Y. The
        // hook on $8080 returns at once here because the run is isolated.
        int ok = rez_mod_call(0xFF37, &regs);
        if (ok) {
            regs.y = (uint8_t)i;
            ok = rez_mod_call(0x8080, &regs);
        }
        if (!ok) {
            rez_mod_isolate_end();
            s_state.failed++;
            continue;
        }
        // No living copy existed before the call, so a slot that now carries entry i is the new
        // object.
        int made = -1;
        for (int s = 8; s <= 23 && made < 0; s++)
            if (peek((uint16_t)(0x0300 + s)) != 0 && peek((uint16_t)(0x0438 + s)) == i)
                made = s;
        // The routine may decline to create the object. That is not counted as a failure, and the
        // mark stays clear.
        if (made < 0) {
            rez_mod_isolate_end();
            continue;
        }
        uint8_t attributes[30];
        read_attributes(made, attributes);
        rez_mod_isolate_end();
        // The order matters: the new object's fields are read inside the isolated run and written
        // to real memory only after it ends.
        write_attributes(made, attributes);
        s_state.spawned[i] = 1;
        s_state.spawns++;
    }
    return 0;
}

int authored(uint16_t)
{
    geometry g;
    if (rez_mod_isolated() || !zv4_cart_ready() || zv4_coop_scene_locked() || peek(0x0300) != 1 ||
        !room_geometry(geometry_width(), &g))
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    const int i = regs.y;
    stage_object o;
    if (i > 127 || !stage_entry(peek(0x22) | 0x20, i, &o) || o.type > 191)
        return 0;
    spawned_upkeep();
    // In view, the answer is whether the object was already marked. Out of view, the mark is
    // cleared and the answer is 1 only with independent views.
    if (o.x >= g.room_left && o.x < g.room_right && in_view(o.x, g.left, geometry_width(), 0))
        return s_state.spawned[i] != 0;
    s_state.spawned[i] = 0;
    return zv4_coop_independent() ? 1 : 0;
}

int born(uint16_t)
{
    // Objects made inside an isolated run are ignored here; spawn marks its own once they have
    // been copied out.
    if (rez_mod_isolated())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    const int slot = regs.x;
    if (peek(0x22) > 15 || slot < 8 || slot > 23)
        return 0;
    const int index = peek((uint16_t)(0x0438 + slot));
    if (index > 127 || peek((uint16_t)(0x0300 + slot)) == 0)
        return 0;
    spawned_upkeep();
    s_state.spawned[index] = 1;
    return 0;
}

int clear(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    std::memset(s_state.spawned, 0, sizeof s_state.spawned);
    // No stage has number 255, so the next upkeep in a stage records its number afresh.
    s_state.authored_stage = 255;
    return 0;
}

// ---- Section -----------------------------------------------------------------------------

int picture_valid(const zv4_wide_picture &p)
{
    // These limits protect the drawing: count bounds the entry loop, owner indexes the 24 ranks
    // and pixel values select colours. Entries past count are not checked.
    if (p.valid > 1 || p.wide_geometry > 1 || p.room_valid > 1 || p.count > ZV4_WIDE_ENTRIES ||
        p.width > ZV4_VIEW_MAX_WIDTH || p.ppu_camera > 511)
        return 0;
    for (int i = 0; i < p.count; i++) {
        if (p.entries[i].owner > 23)
            return 0;
        for (uint8_t v : p.entries[i].pixels)
            if (v > 3)
                return 0;
    }
    return 1;
}

// A scratch copy for checking sections from outside (static: 212 KB).
zv4_wide_state s_scratch;

int section_check(const uint8_t *bytes, uint32_t length)
{
    // An empty section is accepted only while widescreen, no flicker and independent views are all
    // off.
    if (length == 0)
        return !s_on && !s_no_flicker && !zv4_coop_independent();
    if (!bytes || length != sizeof(zv4_wide_state))
        return 0;
    // The checked copy stays in s_scratch, and zv4_wide_section_set installs it from there, so
    // nothing may overwrite it in between.
    std::memcpy(&s_scratch, bytes, sizeof s_scratch);
    const zv4_wide_state &s = s_scratch;
    // A record saved under other switch settings is refused, not converted.
    if (std::memcmp(s.magic, "ZX06", 4) != 0 || s.on != s_on || s.no_flicker != s_no_flicker)
        return 0;
    if (s.authored_stage > 15 && s.authored_stage != 255)
        return 0;
    for (uint8_t f : s.spawned)
        if (f > 1)
            return 0;
    return picture_valid(s.build) && picture_valid(s.frame);
}

} // namespace

// ---- Settings -------------------------------------------------------------------------------

int zv4_wide_mode(int on, const char *aspect)
{
    if (!on)
        return REZ_VIDEO_STOCK;
    if (!aspect)
        return REZ_VIDEO_FIT;
    static const struct {
        const char *text;
        int mode;
    } k_modes[] = {
        {"16-9", REZ_VIDEO_16_9}, {"21-9", REZ_VIDEO_21_9}, {"32-9", REZ_VIDEO_32_9}, {"stock", REZ_VIDEO_STOCK}};
    // The text must match exactly; a null or unknown aspect gives the fit mode, and off gives
    // stock.
    for (const auto &m : k_modes)
        if (std::strcmp(aspect, m.text) == 0)
            return m.mode;
    return REZ_VIDEO_FIT;
}

int zv4_wide_set(int on, const char *aspect)
{
    // Stored first because hook_rule reads it.
    s_on = on ? 1 : 0;
    rez_video_set_mode(zv4_wide_mode(s_on, aspect));
    hook_rule();
    zv4_view_wide(s_on);
    return 1;
}

int zv4_wide_enabled() { return s_on; }

void zv4_no_flicker_set(int on)
{
    s_no_flicker = on ? 1 : 0;
    hook_rule();
    zv4_view_no_flicker(s_no_flicker);
}

int zv4_no_flicker_enabled() { return s_no_flicker; }

void zv4_wide_views_changed() { hook_rule(); }

void zv4_wide_power()
{
    std::memset(&s_state, 0, sizeof s_state);
    s_state.authored_stage = 255;
}

int zv4_wide_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    const zv4_wide_picture &f = s_state.frame;
    // The result is the full length of the text, which can exceed size when it was cut short. The
    // text is one member without enclosing braces, for the caller to embed.
    return std::snprintf(buffer, size,
                         "\"wide\":{\"on\":%d,\"noflicker\":%d,\"width\":%u,\"parts\":%u,\"camera\":%u,"
                         "\"left\":%u,\"room_valid\":%u,\"ppu_camera\":%u,\"spawns\":%llu,\"rendered\":%llu,"
                         "\"full\":%llu,\"failed\":%llu}",
                         s_on, s_no_flicker, (unsigned)f.width, (unsigned)f.count, (unsigned)f.camera, (unsigned)f.left,
                         (unsigned)f.room_valid, (unsigned)f.ppu_camera, (unsigned long long)s_state.spawns,
                         (unsigned long long)s_state.rendered, (unsigned long long)s_state.full,
                         (unsigned long long)s_state.failed);
}

// ---- Frame capture ---------------------------------------------------------------------------

void zv4_wide_begin()
{
    zv4_wide_picture &b = s_state.build;
    // Only the fields before the entries are cleared; with count at 0 the old entries are out of
    // use. A rank of 255 marks a slot not seen this frame.
    std::memset(&b, 0, offsetof(zv4_wide_picture, entries));
    std::memset(b.rank, 255, sizeof b.rank);
    b.next_rank = 1;
    // A nine-bit scroll position from 0 to 511, compared with each line's scroll in
    // zv4_wide_background.
    b.ppu_camera = (uint16_t)((peek(0xFF) & 1) * 256 + peek(0xFC));
    const int w = geometry_width();
    geometry g;
    if (room_geometry(w, &g)) {
        b.room_valid = 1;
        b.width = (uint16_t)w;
        b.camera = (uint16_t)g.camera;
        b.left = (uint16_t)g.left;
        b.room_left = (uint16_t)g.room_left;
        b.room_right = (uint16_t)g.room_right;
        // The background needs only room_valid, but actors are captured only while $0300 holds 1,
        // so the room can be wide while no actor is.
        if (peek(0x0300) == 1)
            b.valid = b.wide_geometry = 1;
        return;
    }
    if ((!s_no_flicker && !zv4_coop_independent()) || w < 256 || w > ZV4_VIEW_MAX_WIDTH || peek(0x22) > 15 ||
        peek(0x0300) != 1)
        return;
    // Without a room geometry, sprites can still be captured for no flicker or independent views.
    // wide_geometry stays 0, so actor widens nothing.
    b.valid = 1;
    b.width = (uint16_t)w;
    b.camera = b.left = b.room_left = (uint16_t)(peek(0xF9) * 256 + peek(0xFC));
    b.room_right = (uint16_t)(b.camera + 256);
}

void zv4_wide_latch()
{
    // Only the used entries are copied: the rest of the latched table is never read.
    const zv4_wide_picture &b = s_state.build;
    std::memcpy(&s_state.frame, &b, offsetof(zv4_wide_picture, entries) + (size_t)b.count * sizeof(zv4_wide_entry));
    // Clears what an earlier, longer frame left behind, so it does not end up in a saved section.
    std::memset(s_state.frame.entries + b.count, 0, (size_t)(ZV4_WIDE_ENTRIES - b.count) * sizeof(zv4_wide_entry));
}

int zv4_wide_camera() { return s_state.frame.camera; }

int zv4_wide_rank(int slot)
{
    if (slot < 0 || slot > 23 || !s_state.frame.valid)
        return 255;
    return s_state.frame.rank[slot];
}

int zv4_wide_personal_camera(int slot, int *x)
{
    // Reads the build record because it compares against live object positions; *x changes only
    // when 1 is returned.
    const zv4_wide_picture &b = s_state.build;
    if (!x || slot < 1 || slot > 4 || !b.valid || !b.wide_geometry)
        return 0;
    const int objx = peek((uint16_t)(0x0348 + slot)) * 256 + peek((uint16_t)(0x0330 + slot));
    if (!zv4_coop_independent()) {
        if (objx < b.left - 32 || objx > b.left + b.width + 31)
            return 0;
    } else {
        int32_t views[2];
        if (!zv4_coop_view_rects(views))
            return 0;
        int near = 0;
        for (int32_t v : views)
            if (objx >= v - 32 && objx <= v + 287)
                near = 1;
        if (!near)
            return 0;
    }
    // With *x at 1000 an object at 1300 lies outside 1032..1223, so *x becomes 1172 and the object
    // is centred.
    if ((uint32_t)(objx - *x - 32) > 191 && !zv4_coop_scene_locked()) {
        *x = objx - 128;
        return 1;
    }
    return 0;
}

// ---- Drawing -------------------------------------------------------------------------------

int zv4_wide_background(uint32_t *canvas, int width, int height, const uint32_t *native, uint8_t *opaque, int *origin)
{
    const zv4_wide_picture &f = s_state.frame;
    const int shared = zv4_coop_shared_camera();
    if (!canvas || !opaque || !origin || !(shared || s_on) || !f.room_valid || !(width > 256 || shared) ||
        width > ZV4_VIEW_MAX_WIDTH || height != 240 || !native)
        return 0;
    int camera = f.camera, left = f.left, room_left = f.room_left, room_right = f.room_right;
    // A canvas of another width than the captured one needs a new left edge, worked out from
    // current memory. The room bounds stay those of the latched frame.
    if (width != f.width) {
        geometry g;
        if (!room_geometry(width, &g))
            return 0;
        camera = g.camera;
        left = g.left;
    }
    const int o = camera - left;
    *origin = o;
    const int ncols = width / 8 + 2;
    const uint8_t *flags = rez_frame_bg_opaque();
    uint32_t colours[16]; // the background's palette entries, one picture's emphasis
    for (unsigned i = 0; i < 16; i++)
        colours[i] = rez_render_color(i);
    uint8_t tile[k_max_cols], palette[k_max_cols], present[k_max_cols], lo[k_max_cols], hi[k_max_cols];
    int prev_col0 = 0, prev_row = -1;
    for (int y = 0; y < 240; y++) {
        // The line's scroll relative to the frame's, wrapped to -256..255. A scroll of 10 against
        // 500 gives 22, not -490, so lines that scroll on their own keep their place.
        const int d = ((rez_render_line_scroll_x(y) - f.ppu_camera + 256) % 512 + 512) % 512 - 256;
        const int linecam = camera + d;
        const int sy = rez_render_line_scroll_y(y) % 240;
        const int col0 = floor_div8(linecam - o);
        // The map is looked up again only when the first column or the tile row changes; lines in
        // between reuse the arrays.
        if (y == 0 || col0 != prev_col0 || sy / 8 != prev_row) {
            for (int k = 0; k < ncols; k++) {
                const int wx = 8 * (col0 + k);
                uint8_t t[3];
                present[k] = wx >= 0 && zv4_world_tile(wx / 256, wx % 256, sy, t) ? 1 : 0;
                tile[k] = present[k] ? t[0] : 0;
                palette[k] = present[k] ? (uint8_t)(t[1] & 3) : 0;
            }
            prev_col0 = col0;
            prev_row = sy / 8;
        }
        const int mask = rez_render_line_mask(y);
        const unsigned table = (unsigned)rez_render_line_bg_table(y);
        // Pattern bytes are fetched for each line, because both the row within the tile and the
        // pattern table can differ from line to line.
        for (int k = 0; k < ncols; k++)
            if (present[k]) {
                const unsigned address = table + tile[k] * 16u + (unsigned)(sy % 8);
                lo[k] = rez_render_chr(address);
                hi[k] = rez_render_chr(address + 8);
            }
        const uint32_t zero = colours[0];
        for (int x = 0; x < width; x++) {
            const int pos = y * width + x;
            const int n = x - o;
            // The game's own pixels are kept for columns 0..239, and for 0..7 only if the line
            // shows its left column. The remaining columns are drawn from the map.
            if (n >= 0 && n <= 239 && (n > 7 || (mask & 0x02))) {
                canvas[pos] = native[y * 256 + n];
                opaque[pos] = flags && flags[y * 256 + n] ? 1 : 0;
                continue;
            }
            const int wx = linecam + n;
            const int k = floor_div8(wx) - col0;
            opaque[pos] = 0;
            if (wx < room_left || wx >= room_right || k < 0 || k >= ncols || !present[k]) {
                canvas[pos] = k_black;
                continue;
            }
            if (!(mask & 0x08)) {
                canvas[pos] = zero;
                continue;
            }
            const int bit = 7 - (wx & 7);
            const int value = ((hi[k] >> bit) & 1) * 2 + ((lo[k] >> bit) & 1);
            if (!value) {
                // Value 0 shows the backdrop and stays non-opaque, so sprites behind the
                // background remain visible there.
                canvas[pos] = zero;
                continue;
            }
            canvas[pos] = colours[(value + 4 * palette[k]) & 15];
            opaque[pos] = 1;
        }
    }
    return 1;
}

void zv4_wide_draw(uint32_t *canvas, int width, int x0, uint8_t *opaque, uint8_t *claimed, int rank)
{
    const zv4_wide_picture &f = s_state.frame;
    const int ind = zv4_coop_independent();
    const int all = s_no_flicker || ind;
    if (!canvas || !opaque || !claimed || !f.valid)
        return;
    if (!all) {
        const int shared = zv4_coop_shared_camera();
        if (!(s_on || shared) || !(width > 256 || shared))
            return;
    }
    // Converts world X to canvas X: with the camera at 1300 and x0 at 88, a sprite at 1344 lands
    // on 132.
    const int offset = f.camera - x0;
    zv4_body_record body = f.body;
    // The copy's X already includes x0, which is why the calls below pass 0 for it.
    body.x = (int16_t)(body.x + x0);
    const int narrow = body.state == 4 && body.weapon == 3;
    int body_drawn = 0;
    uint32_t colours[16]; // the sprites' palette entries
    for (unsigned i = 0; i < 16; i++)
        colours[i] = rez_render_color(16u + i);
    for (int i = 0; i < f.count; i++) {
        const zv4_wide_entry &e = f.entries[i];
        const int r = e.owner <= 23 ? f.rank[e.owner] : 255;
        // Each call draws one rank, so the caller's order of ranks decides who claims a pixel
        // first.
        if (r != rank)
            continue;
        int masked = 0;
        // The rival's body replaces slot 0's sprites and is drawn once, at the first of them. In
        // the narrow pose it covers only its box, so the game's sprites are still drawn around it.
        if (all && e.owner == 0 && body.visible) {
            if (!body_drawn) {
                zv4_view_draw_character(canvas, width, 0, &body);
                body_drawn = 1;
            }
            if (!narrow)
                continue;
            masked = 1;
        }
        for (int row = 0; row < 8; row++) {
            const int line = e.top + row;
            if (line > 239)
                break;
            const int mask = rez_render_line_mask(line);
            if (!(mask & 0x10))
                continue;
            for (int c = 0; c < 8; c++) {
                const int value = e.pixels[row * 8 + c];
                const int px = e.x - offset + c;
                if (!value || px < 0 || px >= width)
                    continue;
                // Pixels beside the game's 256 columns are allowed only if the capture had a wide
                // geometry or the views are independent.
                if ((px < x0 || px > x0 + 255) && !(f.wide_geometry || ind))
                    continue;
                if (width <= 256 && !ind && px >= x0 && px <= x0 + 7 && !(mask & 0x04))
                    continue;
                if (masked && !zv4_view_native_body_pixel(&body, 0, px, line))
                    continue;
                const int pos = line * width + px;
                if (claimed[pos])
                    continue;
                claimed[pos] = 1;
                if ((e.attributes & 0x20) && opaque[pos])
                    continue;
                canvas[pos] = colours[(4 * (e.attributes & 3) + value) & 15];
            }
        }
    }
}

// ---- State and registration ------------------------------------------------------------------

const zv4_wide_state *zv4_wide_state_record() { return &s_state; }

int32_t zv4_wide_section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < sizeof(zv4_wide_state))
        return -1;
    // The magic and the switches are filled in just before copying, so the section carries the
    // values section_check compares.
    std::memcpy(s_state.magic, "ZX06", 4);
    s_state.on = (uint8_t)s_on;
    s_state.no_flicker = (uint8_t)s_no_flicker;
    std::memcpy(buffer, &s_state, sizeof s_state);
    return (int32_t)sizeof s_state;
}

int zv4_wide_section_valid(const uint8_t *bytes, uint32_t length) { return section_check(bytes, length); }

int zv4_wide_section_set(const uint8_t *bytes, uint32_t length)
{
    if (!section_check(bytes, length))
        return 0;
    // An accepted empty section resets the record as at power-on.
    if (length == 0)
        zv4_wide_power();
    else
        std::memcpy(&s_state, &s_scratch, sizeof s_state);
    return 1;
}

void zv4_wide_register()
{
    static int done;
    if (done)
        return;
    // Set before registering, so a refused registration is not tried again. Each call runs even
    // after an earlier one failed, and one message covers them all.
    done = 1;
    int ok = nes_mod_register_function_entry_plugin(k_actor, 0xDB72, actor);
    ok &= nes_mod_register_function_entry_plugin(k_others[0], 0x8000, spawn);
    ok &= nes_mod_register_function_entry_plugin(k_others[1], 0x8080, authored);
    ok &= nes_mod_register_function_entry_plugin(k_others[2], 0x817B, born);
    ok &= nes_mod_register_function_entry_plugin(k_others[3], 0x85AD, clear);
    ok &= nes_mod_register_savestate_hook("zv4.wide", zv4_wide_section_get, zv4_wide_section_set);
    ok &= nes_mod_register_savestate_validator("zv4.wide", zv4_wide_section_valid);
    if (!ok)
        std::fprintf(stderr, "[Mods] the widescreen plugins or section were refused\n");
}
