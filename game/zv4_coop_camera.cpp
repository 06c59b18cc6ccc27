// The co-op camera and views: the view modes and their presented widths, each view's camera,
// the shared-view leash, the shared camera edge, the partner carried along by the game's scrolls
// and warps, and the scene queries of the compositor and widescreen.
#include <cstdint>

#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"
#include "game/zv4_net.h"
#include "runtime/rez_width.h"

namespace zv4_coop {

namespace {

// True outside an isolated run. Hooks that follow or scroll the live scene test this, so a
// partner's isolated step can't trigger them.
bool live() { return !rez_mod_isolated(); }

// World X is screen times 256 plus the offset in it: $0348 = 2 and $0330 = 0x10 give 528.
int live_x() { return peek(0x0348) << 8 | peek(0x0330); }

// A seat's X: RAM for the resident, its stored bytes otherwise.
int seat_x_now(int seat) { return seat == s_state.resident ? live_x() : stored_x(seat); }

// Health is the low five bits of $B0. The upper three are masked off, so they can't make an empty
// seat look alive.
int health(int seat) { return zv4_coop_read(seat, 0xB0) & 0x1F; }

bool horizontal_room() { return peek(0x2B) < 64; }

uint8_t stack_pointer()
{
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    return regs.s;
}

// The partner is carried only while it plays on: alive, not away, with health.
bool partner_follows(int partner)
{
    return !s_state.seat[partner].dead && !(s_state.transport >> partner & 1) && health(partner) != 0;
}

// Entry 0 of the 30 attribute arrays and $30..$3F but $3C, from RAM into the seat's bytes.
void copy_player_into(int seat)
{
    // The arrays are 24 bytes apart, so k = 29 reads $05B8, the last one. Entries 1 to 4 of each
    // array are left as the seat had them.
    for (int k = 0; k < 30; k++)
        stored(seat, (uint16_t)(0x0300 + 24 * k)) = peek((uint16_t)(0x0300 + 24 * k));
    // $3C is left out so that the seat keeps its own value. scene_follow sets it separately, and
    // warp_follow leaves it alone.
    for (uint16_t a = 0x30; a <= 0x3F; a++)
        if (a != 0x3C)
            stored(seat, a) = peek(a);
}

void set_stored_x(int seat, int x)
{
    stored(seat, 0x0330) = (uint8_t)x;
    stored(seat, 0x0348) = (uint8_t)(x >> 8);
}

void clear_objects(int seat)
{
    for (uint16_t a = 0x0301; a <= 0x0304; a++)
        stored(seat, a) = 0;
}

// Stages above 15 are excluded, as in the scroll hooks, and a scroll must be in progress.
bool follow_conditions() { return active() && !s_state.menu && live() && s_state.scroll && peek(0x22) <= 15; }

} // namespace

// Puts the partner beside the anchor in its stored bytes while the game scrolls. RAM must hold the
// anchor's state on entry, because it is captured and copied from there.
void scene_follow()
{
    const int anchor = s_state.anchor, partner = anchor ^ 1;
    if (!partner_follows(partner))
        return;
    s_state.resident = (uint8_t)anchor;
    capture(anchor);
    copy_player_into(partner);
    int x = live_x();
    // In a horizontal scroll the partner trails by 16 pixels, floored at 0, so an anchor at 10
    // puts it at 0. In a vertical scroll it shares the anchor's X.
    if (s_state.scroll == 1)
        x = x - 16 < 0 ? 0 : x - 16;
    set_stored_x(partner, x);
    // These two writes must follow the copy: $05B8 is entry 0 of the last array, so the copy has
    // just given it the anchor's value.
    stored(partner, 0x3C) = 60;
    stored(partner, 0x05B8) = 60;
    clear_objects(partner);
    // Buttons already held count as seen, so game_edge doesn't report them as new presses on the
    // partner's next step.
    s_state.seat[partner].game_pad = s_state.pad[partner];
}

void warp_follow()
{
    const int anchor = s_state.anchor, partner = anchor ^ 1;
    if (!partner_follows(partner))
        return;
    copy_player_into(partner);
    const int x = live_x(), camera = peek(0xF9) << 8 | peek(0xFC);
    // The partner stands 16 pixels to the left when the anchor is at least 48 pixels into the
    // view, otherwise 16 to the right. With the camera at 512, an anchor at 544 puts it at 560,
    // and one at 560 puts it at 544.
    set_stored_x(partner, x - camera >= 48 ? x - 16 : x + 16);
    clear_objects(partner);
    s_state.seat[partner].game_pad = s_state.pad[partner];
}

// Runs at the end of a target swap, once the resident is back in RAM. If the target took a
// teleporter or the event, it becomes the anchor and the partner is carried along from then on.
void warp_test()
{
    if (!active())
        return;
    const int seat = s_target.target;
    const uint8_t slot = peek(0xEB);
    // The state the object's routine gave the target: by now the resident's bytes are back in
    // RAM, so the target's own copy tells whether it took the teleporter or the event.
    const uint8_t state = seat == s_state.resident ? peek(0x30) : stored(seat, 0x30);
    // The slot limit of 23 keeps the object lookup inside the first 24-entry array.
    const bool teleporter = peek(0x22) == 14 && state == 15 && slot <= 23 && peek((uint16_t)(0x0300 + slot)) == 0xB3;
    const bool event = state == 9 && slot == peek(0x0146);
    if (!teleporter && !event)
        return;
    // project(seat) is about to overwrite RAM, so the resident's bytes are saved first.
    if (seat != s_state.resident)
        capture(s_state.resident);
    s_state.anchor = s_state.resident = (uint8_t)seat;
    project(seat);
    if (!zv4_controls_art(peek(0xA0)))
        count_failed();
    poke(0x18, 0xFF);
    // 0xCF drops bits 4 and 5 of the pad. Bit 5 is Select, which select_steps reads from
    // s_state.pad instead.
    poke(0x14, (uint8_t)(s_state.pad_pressed[seat] & 0xCF));
    poke(0x16, (uint8_t)(s_state.pad[seat] & 0xCF));
    poke(0x15, 0);
    poke(0x17, 0);
    if (teleporter) {
        s_warp.state = 1;
        s_warp.warps[seat]++;
    } else {
        s_warp.state = 2;
    }
    s_warp.screen = peek(0x2A);
    warp_follow();
}

// Repeats the carry each frame after the anchor's controller step. An event ends when $30 is back
// at 7 or below; a teleporter also needs $2A to differ from the screen noted at the start.
void warp_follow_up()
{
    if (!s_warp.state)
        return;
    warp_follow();
    if (peek(0x30) <= 7 && (s_warp.state == 2 || peek(0x2A) != s_warp.screen))
        s_warp.state = 0;
}

// Returns 1 only while both seats are playing normally in a horizontal room under view mode 0. A
// scroll, target swap, warp, wait or arrival turns the shared camera and its leash off.
int shared_camera()
{
    if (!s_on || s_view != 0 || !active() || s_state.menu)
        return 0;
    const uint8_t stage = peek(0x22);
    if (stage != s_state.stage || stage > 15 || !horizontal_room() || s_state.source || s_state.scroll)
        return 0;
    if (peek(0x30) > 7 || s_target.mode || s_warp.state)
        return 0;
    if (s_state.seat[0].dead || s_state.seat[1].dead || s_state.transport || s_state.wait)
        return 0;
    if (s_state.transport_state[0] || s_state.transport_state[1])
        return 0;
    return health(0) != 0 && health(1) != 0;
}

// The greatest distance between the players: 208 for a width of 256, and never below 96, which
// applies to widths up to 144.
int shared_reach(int width) { return width - 48 > 96 ? width - 48 : 96; }

// Keeps the resident, whose bytes are in RAM, within reach of the other seat's stored X. With a
// reach of 208 and the other seat at 500, it may stand from 292 to 708.
void limit_shared_player()
{
    const int reach = shared_reach(zv4_net_simulation_width(rez_video_width()));
    const int other = s_state.resident ^ 1;
    const int p = stored_x(other), x = live_x();
    int clamped = x < p - reach ? p - reach : x;
    clamped = clamped > p + reach ? p + reach : clamped;
    if (clamped == x)
        return;
    poke(0x0330, (uint8_t)clamped);
    poke(0x0348, (uint8_t)(clamped >> 8));
    // Reached only when the position was clamped; an unclamped player keeps its $0318.
    poke(0x0318, 0);
}

int before_horizontal_scroll(uint16_t)
{
    if (!active() || s_state.menu || !live())
        return 0;
    // scroll must be set before scene_follow, which reads it to choose the 16-pixel offset. The
    // stack pointer is kept so that the matching after-hook acts only at the same call depth.
    s_state.scroll = 1;
    s_state.scroll_mark = stack_pointer();
    if (peek(0x22) <= 15)
        scene_follow();
    return 0;
}

int before_vertical_scroll(uint16_t)
{
    if (!active() || s_state.menu || !live())
        return 0;
    s_state.scroll = 2;
    s_state.scroll_mark = stack_pointer();
    if (peek(0x22) <= 15)
        scene_follow();
    return 0;
}

int scene_draw(uint16_t)
{
    if (follow_conditions())
        scene_follow();
    return 0;
}

int after_horizontal_scroll(uint16_t)
{
    if (!active() || s_state.menu || !live() || s_state.scroll != 1 || peek(0x22) > 15 ||
        stack_pointer() != s_state.scroll_mark)
        return 0;
    // The last follow comes before scroll is cleared, because the offset depends on scroll still
    // being 1.
    scene_follow();
    s_state.scroll = 0;
    return 0;
}

// Here scroll is cleared at the matching stack depth even if follow_conditions fails, and only the
// follow itself is skipped.
int after_vertical_scroll(uint16_t)
{
    if (!s_on || !live() || s_state.scroll != 2 || stack_pointer() != s_state.scroll_mark)
        return 0;
    if (follow_conditions())
        scene_follow();
    s_state.scroll = 0;
    return 0;
}

} // namespace zv4_coop

using namespace zv4_coop;

int zv4_coop_view_mode() { return s_on ? s_view : 0; }

int zv4_coop_independent() { return s_on && s_view != 0 ? 1 : 0; }

// Modes outside 0 to 3 are ignored. An override of 0 goes with co-op off or the shared view; mode
// 1 uses 512, and modes 2 and 3 use 256.
void zv4_coop_view_set(int mode)
{
    if (mode < 0 || mode > 3)
        return;
    s_view = mode;
    view_coop(s_on);
    rez_video_override_width(!s_on || mode == 0 ? 0 : mode == 1 ? 512 : 256);
}

// Writes each view's left edge and returns 2, or returns 0 and leaves out untouched when there is
// no co-op scene for the current stage.
int zv4_coop_view_rects(int32_t out[2])
{
    if (!out || !s_on || !active() || peek(0x22) != s_state.stage)
        return 0;
    const int camera = peek(0xF9) << 8 | peek(0xFC);
    const int f9 = peek(0xF9), past = peek(0x2E);
    const bool fixed = s_state.scroll || s_state.source || peek(0x30) > 7 || !horizontal_room() || f9 < past;
    // $F9 minus $2E is the room's first screen. With $F9 = 5, $2E = 2 and $2D = 4, the left edge
    // may run from 768 to 1792.
    const int start = (f9 - past) * 256, end = (f9 - past + peek(0x2D)) * 256;
    for (int view = 0; view < 2; view++) {
        // A dead or withdrawn seat's view shows the anchor instead.
        const bool gone = s_state.seat[view].dead || (s_state.transport >> view & 1);
        const int seat = gone ? s_state.anchor : view;
        if (fixed) {
            out[view] = camera;
            continue;
        }
        // Centres the seat in a 256-pixel view, then clamps to the room: with a start of 768, a
        // seat at 800 gives 672, which becomes 768.
        int c = seat_x_now(seat) - 128;
        c = c < start ? start : c;
        out[view] = c > end ? end : c;
    }
    return 2;
}

int zv4_coop_shared_camera() { return shared_camera(); }

// Centres the view between both seats: X of 400 and 600 with a width of 400 give 300. A room
// narrower than the view pins it to min, and without the shared camera left comes back unchanged.
int zv4_coop_shared_left(int left, int width, int min, int max)
{
    if (!shared_camera())
        return left;
    const int v = (seat_x_now(0) + seat_x_now(1)) / 2 - width / 2;
    if (v < min || max - min < width)
        return min;
    return v < max - width ? v : max - width;
}

int zv4_coop_native_scene() { return s_state.source || s_state.scroll || peek(0x30) > 7 ? 1 : 0; }

int zv4_coop_scene_locked() { return zv4_coop_native_scene() || peek(0x19) || peek(0x1A) ? 1 : 0; }

int zv4_coop_source_pending() { return s_state.source; }

// Both timer bytes must have run out in state 7, and co-op must be off or neither active nor in
// its menu.
int zv4_coop_global_screen()
{
    if (peek(0x30) != 7 || peek(0x0133) || peek(0x0134))
        return 0;
    return !s_on || (!active() && !s_state.menu) ? 1 : 0;
}
