// Co-op screen exits: when a seat leaves through a screen edge, the exit rule (both players or
// either) decides whether the game's screen director runs, holds the seat back, parks it until
// the other arrives, or hands the anchor over; in independent views the camera first moves to
// the exiting seat's screen by replaying the game's screen-load path (the scene source).
#include <cstdint>
#include <initializer_list>

#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"
#include "runtime/mod_function_hooks.h"

namespace zv4_coop {

namespace {

enum : uint8_t { EXIT_RIGHT = 1, EXIT_DOWN = 4, EXIT_UP = 8 };

bool live() { return !rez_mod_isolated(); }

int health(int seat) { return zv4_coop_read(seat, 0xB0) & 0x1F; }

// Below 64, $2B stands for a horizontal room; only there do the right exit and the room table
// lookups apply.
bool horizontal_room() { return peek(0x2B) < 64; }

// The high byte of X is the screen number.
int screen_of(int seat) { return zv4_coop_read(seat, 0x0348); }

rez_mod_cpu_regs regs_now()
{
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    return regs;
}

// The other seat is gone for the exit rule: dead, away, or without health.
bool gone(int seat) { return s_state.seat[seat].dead || (s_state.transport >> seat & 1) || health(seat) == 0; }

// Reads the stage's own bank: stage 3 reads bank 0x23, whatever is mapped at the time.
uint8_t rom(uint16_t address) { return zv4_cart_prg((uint32_t)(peek(0x22) | 0x20), address); }

// The right edge of a horizontal room's last screen.
bool right_exit(int seat)
{
    // The last screen is $F9 + $2D - $2E: with 5, 3 and 1 it is 7. The seat must also have $3F at
    // 0x50 or stand beyond 240 on that screen.
    return horizontal_room() && screen_of(seat) == peek(0xF9) + peek(0x2D) - peek(0x2E) &&
           (zv4_coop_read(seat, 0x3F) == 0x50 || zv4_coop_read(seat, 0x0330) > 240);
}

void enable(const char *name, int on) { nes_mod_set_function_hook_enabled(name, on); }

// Doesn't save the old anchor, so the caller must have captured it before RAM is overwritten.
void hand_anchor_to(int seat)
{
    s_state.anchor = s_state.resident = (uint8_t)seat;
    project(seat);
    poke(0x18, 0xFF);
    if (!zv4_controls_art(peek(0xA0)))
        count_failed();
}

} // namespace

// Returns 1 when the seat is at the top or bottom edge and an exit leads that way. The caller
// works out the direction again from Y.
int vertical_intent(int seat)
{
    const int s = screen_of(seat), y = zv4_coop_read(seat, 0x0378);
    const int f9 = peek(0xF9), past = peek(0x2E), screens = peek(0x2D);
    if (zv4_coop_read(seat, 0x0390) != 0)
        return 0;
    // A seat on another screen than the camera's counts only in independent views of a horizontal
    // room.
    if (s != f9 && !(zv4_coop_independent() && horizontal_room()))
        return 0;
    // The seat's screen as an index in the room, from 0 to $2D; anything else lies outside the
    // room.
    const int d = s + past - f9;
    if (d < 0 || d > screens)
        return 0;
    int flag;
    // 64 stands for down and 128 for up, matching the bits tested in the room bytes. Going up also
    // needs state 3.
    if (y > 231)
        flag = 64;
    else if (y <= 7 && zv4_coop_read(seat, 0x30) == 3)
        flag = 128;
    else
        return 0;
    if (!horizontal_room())
        return 1;
    if (!zv4_coop_independent() && peek(0xFC) != 0)
        return 0;
    const int n = peek(0x2B) & 0x0F;
    // Three neighbouring room bytes: r1 belongs to room n, r0 to the one before and r2 to the one
    // after.
    const uint8_t r0 = rom((uint16_t)(0xB52F + n)), r1 = rom((uint16_t)(0xB530 + n)), r2 = rom((uint16_t)(0xB531 + n));
    // Tests the way back to the previous room. The XOR flips its direction bits: r0 = 0x40 gives
    // 0x80, so only up passes, and r0 = 0xC0 gives no link.
    const bool link = n > 0 && ((r1 & 0xC0) || !(r0 & 0x20)) && (r0 & 0xC0) && (flag & (r0 ^ 0xC0));
    // Past the first screen only the last one can lead on, by r2. The first screen uses the link
    // back, and a one-screen room may use either.
    if (screens != 0 && d > 0) {
        if (d != screens)
            return 0;
        if (flag & r2)
            return 1;
    } else if (screens != 0) {
        if (link)
            return 1;
    } else {
        if ((flag & r2) || link)
            return 1;
    }
    // Rows of four bytes, ended by a first byte with bit 7 set. The bound makes 0xB63C the last
    // row that can be read. A row matches on its screen and on the direction bit in its second
    // byte.
    for (uint16_t row = 0xB540; row + 3 <= 0xB63F; row = (uint16_t)(row + 4)) {
        const uint8_t first = rom(row);
        if (first & 0x80)
            break;
        if (first == s && (rom((uint16_t)(row + 1)) & flag))
            return 1;
    }
    return 0;
}

// Returns 0 when the seat may leave and 1 when it has been held back or parked. Under the either
// rule, or with the partner gone, it ends any wait and lets the seat go.
int wait_for_partner(int seat, int direction)
{
    const int other = seat ^ 1;
    if (!s_wait_both || gone(other)) {
        if (s_state.wait)
            finish_wait();
        return 0;
    }
    const bool resident = seat == s_state.resident;
    if (direction == EXIT_RIGHT) {
        // Both count as being at the right edge once the partner is on the same screen beyond 223.
        if (s_state.transport_state[other] == 0 && zv4_coop_read(other, 0x0390) == 0 &&
            screen_of(other) == screen_of(seat) && zv4_coop_read(other, 0x0330) > 223)
            return 0;
        // Capture, edit the stored bytes, then project: a resident's RAM must be refreshed, or the
        // next capture would undo the change.
        if (resident)
            capture(seat);
        // 231 is below the 240 that right_exit tests, so the position alone no longer triggers the
        // exit.
        if (stored(seat, 0x0330) > 231)
            stored(seat, 0x0330) = 231;
        stored(seat, 0x0318) = 0;
        if (resident)
            project(seat);
        return 1;
    }
    // First to arrive: the seat is parked. Direction and screen are kept for comparison with the
    // partner, and $0390 and $0528 are kept because they are altered while it waits.
    if (!(s_state.wait >> other & 1)) {
        if (resident)
            capture(seat);
        s_state.wait_dir[seat] = (uint8_t)direction;
        s_state.wait_screen[seat] = stored(seat, 0x0348);
        s_state.wait_keep_a[seat] = stored(seat, 0x0390);
        s_state.wait_keep_b[seat] = stored(seat, 0x0528);
        for (int k = 0; k < 30; k++)
            for (int e = 1; e <= 4; e++)
                stored(seat, (uint16_t)(0x0300 + 24 * k + e)) = 0;
        stored(seat, 0x0528) = 0;
        s_state.wait |= (uint8_t)(1 << seat);
        // private_step returns at once for state 2, so a parked seat doesn't move.
        s_state.transport_state[seat] = 2;
        for (int s = 0; s < 2; s++)
            s_state.select_hold[s] = s_state.select_armed[s] = 0;
        if (resident)
            project(seat);
        // The game must go on with a seat that can move, so a parked anchor gives up the role.
        if (seat == s_state.anchor)
            hand_anchor_to(other);
        return 1;
    }
    // The partner waits at the same exit, so both can go.
    if (s_state.wait_dir[other] == direction && s_state.wait_screen[other] == screen_of(seat)) {
        finish_wait();
        return 0;
    }
    if (resident)
        capture(seat);
    // The partner waits elsewhere, so this seat is put back inside the room. 24 and 216 both lie
    // clear of the limits 7 and 231 that vertical_intent tests.
    stored(seat, 0x0378) = direction == EXIT_UP ? 24 : 216;
    for (uint16_t a : {0x0390, 0x0030, 0x0360, 0x03D8, 0x03F0})
        stored(seat, a) = 0;
    if (resident)
        project(seat);
    return 1;
}

// Starts the load of another screen from within the director. It saves registers, pads, banks and
// ten stack bytes, then lays a chain of return addresses that ends at the director again, where
// source_end undoes it all.
void source_begin(int screen)
{
    const rez_mod_cpu_regs regs = regs_now();
    s_state.source_screen = (uint8_t)screen;
    s_state.source_regs[0] = regs.a;
    s_state.source_regs[1] = regs.x;
    s_state.source_regs[2] = regs.y;
    s_state.source_regs[3] = regs.s;
    s_state.source_regs[4] = regs.p;
    s_state.source_regs[5] = 0;
    s_state.source_regs[6] = (uint8_t)regs.pc;
    s_state.source_regs[7] = (uint8_t)(regs.pc >> 8);
    // The screen's index in its room: screen 7 with $F9 = 5 and $2E = 1 gives 3.
    s_state.source_room = (uint8_t)(screen + peek(0x2E) - peek(0xF9));
    s_state.zero_b = 0;
    s_state.source_keep_45 = peek(0x45);
    s_state.source_banks[0] = peek(0xF5);
    s_state.source_banks[1] = peek(0xF6);
    for (int i = 0; i < 4; i++)
        s_state.source_pads[i] = peek((uint16_t)(0x14 + i));
    s_state.source_keep_9a = peek(0x9A);
    poke(0x9A, 0);
    // The return chain: $FF1C, $C5A6, $FF1C, $FF37 and back into the director at $C96E.
    static const uint8_t chain[10] = {0x1B, 0xFF, 0xA5, 0xC5, 0x1B, 0xFF, 0x36, 0xFF, 0x6D, 0xC9};
    // RTS adds one to the address it pulls, so 0x1B, 0xFF leads to $FF1C. With S = 0xF0 the chain
    // fills 0x01E7 to 0x01F0 and S becomes 0xE6; five returns bring it back to 0xF0.
    for (int i = 0; i < 10; i++) {
        const uint16_t at = (uint16_t)(0x0100 + ((regs.s - 9 + i) & 0xFF));
        s_state.source_stack[i] = peek(at);
        poke(at, chain[i]);
    }
    // source counts through 3 (chain laid), 1 (load started) and 2 (loaded), and is 0 when idle.
    s_state.source = 3;
    s_state.source_count[s_state.anchor]++;
    // These hooks must be on for the steps that follow; source_end has derive_enables settle them
    // again.
    enable("zv4.coop.before-director", 1);
    enable("zv4.coop.source-start", 1);
    enable("zv4.coop.source-loaded", 1);
    rez_mod_cpu_regs moved = regs;
    moved.s = (uint8_t)(regs.s - 10);
    rez_mod_set_regs(&moved);
}

// Two returns from the chain leave S at its old value minus 10 plus 4. The check for minus 6
// therefore accepts only the chain's own pass through this routine.
int source_start(uint16_t)
{
    if (!live() || s_state.source != 3 || regs_now().s != (uint8_t)(s_state.source_regs[3] - 6))
        return 0;
    poke(0x2A, s_state.source_screen);
    poke(0x45, (uint8_t)(s_state.source_screen + 1));
    s_state.source = 1;
    return 0;
}

// Points the camera and room bytes at the loaded screen, with no offset inside it.
int source_loaded(uint16_t)
{
    if (!live() || s_state.source != 1 || regs_now().s != (uint8_t)(s_state.source_regs[3] - 6))
        return 0;
    const uint8_t screen = s_state.source_screen;
    poke(0xF9, screen);
    poke(0xFC, 0);
    poke(0x25, 0);
    poke(0x2E, s_state.source_room);
    poke(0x23, 1);
    poke(0x2F, 1);
    poke(0xFA, 0);
    poke(0xFF, (uint8_t)(peek(0xFF) & 0xFC));
    poke(0x9E, rom((uint16_t)(0xB300 + screen)));
    poke(0x9F, peek(0x9E));
    // The chain still has to pass $FF37, which maps the banks named here, so the director gets its
    // own banks back.
    poke(0xF5, s_state.source_banks[0]);
    poke(0xF6, s_state.source_banks[1]);
    s_state.source = 2;
    return 1;
}

namespace {

// The end of a scene source back in the director: the stack, the kept bytes and the registers
// as they were when it began.
int source_end()
{
    // Until S is back at its starting value the chain hasn't finished, and nothing is restored.
    const rez_mod_cpu_regs now = regs_now();
    if (now.s != s_state.source_regs[3])
        return 0;
    for (int i = 0; i < 10; i++)
        poke((uint16_t)(0x0100 + ((now.s - 9 + i) & 0xFF)), s_state.source_stack[i]);
    poke(0x45, s_state.source_keep_45);
    poke(0xF5, s_state.source_banks[0]);
    poke(0xF6, s_state.source_banks[1]);
    for (int i = 0; i < 4; i++)
        poke((uint16_t)(0x14 + i), s_state.source_pads[i]);
    poke(0x9A, s_state.source_keep_9a);
    rez_mod_cpu_regs regs;
    regs.a = s_state.source_regs[0];
    regs.x = s_state.source_regs[1];
    regs.y = s_state.source_regs[2];
    regs.s = s_state.source_regs[3];
    regs.p = s_state.source_regs[4];
    regs.pc = (uint16_t)(s_state.source_regs[6] | s_state.source_regs[7] << 8);
    rez_mod_set_regs(&regs);
    s_state.source = 0;
    derive_enables();
    return 0;
}

// Begins a scene source to the seat's screen when its view is elsewhere; 1 when begun.
bool source_to(int seat)
{
    if (!zv4_coop_independent() || !horizontal_room())
        return false;
    const int screen = screen_of(seat);
    // The view already shows the whole screen, so no load is needed.
    if (screen == peek(0xF9) && peek(0xFC) == 0)
        return false;
    source_begin(screen);
    return true;
}

// Step 5 and 6: the partner's exit.
int partner_exit()
{
    // Lets the partner leave through an edge. Once allowed, it becomes the anchor first, because
    // the director works on the player in RAM. Returns 1 when the director is to be held for this
    // frame.
    const int p = s_state.anchor ^ 1;
    if (s_state.seat[p].dead || ((s_state.transport | s_state.wait) >> p & 1) || s_state.transport_state[p] ||
        zv4_coop_read(p, 0x30) > 4)
        return 0;
    int direction = 0;
    if (horizontal_room()) {
        // seat_x was taken at the start of the frame, so this asks whether the partner moved right
        // in its step. Standing at the edge isn't enough, unless both must leave and $3F is 0x50.
        const bool moving = stored_x(p) > s_state.seat_x[p];
        const bool applies = moving || (s_wait_both && zv4_coop_read(p, 0x3F) == 0x50);
        if (applies && right_exit(p))
            direction = EXIT_RIGHT;
    }
    if (!direction && vertical_intent(p))
        direction = zv4_coop_read(p, 0x0378) > 231 ? EXIT_DOWN : EXIT_UP;
    if (!direction)
        return 0;
    if (wait_for_partner(p, direction))
        return 1;
    capture(s_state.anchor);
    s_state.anchor = s_state.resident = (uint8_t)p;
    project(p);
    // $27 and $28 get the X from before the partner's step, not its present one.
    poke(0x27, (uint8_t)s_state.seat_x[p]);
    poke(0x28, (uint8_t)(s_state.seat_x[p] >> 8));
    if (!zv4_controls_art(peek(0xA0)))
        count_failed();
    poke(0x18, 0xFF);
    poke(0x14, s_target.edge[p]);
    poke(0x16, (uint8_t)(s_state.pad[p] & 0xCF));
    poke(0x15, 0);
    poke(0x17, 0);
    if (source_to(p))
        return 1;
    if (direction == EXIT_RIGHT && peek(0x2E) != peek(0x2D)) {
        center_camera();
        poke(0x25, peek(0xFC));
    }
    return 0;
}

} // namespace

// While a scene source runs, this hook only waits to finish it. Otherwise it handles the anchor's
// exit first and the partner's second.
int before_director(uint16_t)
{
    if (s_state.source) {
        if (s_state.source == 2 && live())
            return source_end();
        return 0;
    }
    if (!active() || s_state.menu || s_state.scroll || s_target.mode || s_warp.state || !live() || peek(0x22) > 15 ||
        peek(0x30) > 7)
        return 0;
    const int a = s_state.anchor;
    // Brings the anchor's stored bytes up to date before a wait or handover changes them.
    capture(a);
    // If the seat that someone waits for is gone, the wait ends here.
    if (s_state.wait)
        for (int s = 0; s < 2; s++)
            if ((s_state.wait >> s & 1) && gone(s ^ 1)) {
                finish_wait();
                break;
            }
    int direction = 0;
    if (right_exit(a))
        direction = EXIT_RIGHT;
    else if (vertical_intent(a))
        direction = peek(0x0378) < 232 ? EXIT_UP : EXIT_DOWN;
    if (!direction)
        return partner_exit();
    if (wait_for_partner(a, direction))
        return 1;
    // Under the both rule wait_for_partner has already settled the partner's side. Under the
    // either rule the partner may have an exit of its own in the same frame.
    if (!zv4_coop_independent())
        return s_wait_both ? 0 : partner_exit();
    if (source_to(a))
        return 1;
    return s_wait_both ? 0 : partner_exit();
}

} // namespace zv4_coop
