// Co-op deaths, withdrawal and rejoining: a seat that dies stays dead while the other plays on
// (the anchor passes at the after-world point), the last death runs the game's own death and
// retry, a dead seat comes back when the stage progress grows, and Select held for 90 frames
// takes a seat out of the game until Select brings it back at a safe spot.
#include <cstdint>
#include <initializer_list>

#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"
#include "game/zv4_world.h"

namespace zv4_coop {

namespace {

// The routine that dead_step calls to advance a dying seat by one frame.
enum : uint16_t { DEATH_WAIT = 0xC7DD };

bool live() { return !rez_mod_isolated(); }

// True while the seat is withdrawn or parked at an exit, so it can't stand in for a playing
// partner.
bool away_or_waiting(int seat) { return (s_state.transport | s_state.wait) >> seat & 1; }

// Disarming means a Select still held down does nothing more until it is released, because
// select_steps arms a seat only when it sees the button up.
void clear_select()
{
    for (int s = 0; s < 2; s++)
        s_state.select_hold[s] = s_state.select_armed[s] = 0;
}

// Loads the pad bytes for a new anchor. It belongs after project(), when RAM already holds that
// seat.
void anchor_pads(int seat)
{
    poke(0x18, 0xFF);
    poke(0x14, (uint8_t)(s_state.pad_pressed[seat] & 0xCF));
    poke(0x16, (uint8_t)(s_state.pad[seat] & 0xCF));
    poke(0x15, 0);
    poke(0x17, 0);
}

// Candidate X is a safe spot at Y: open around the body, solid under both feet.
bool spot_clear(int x, int y)
{
    // For X 100 and Y 100, the points (93,88), (107,88) and (100,100) must have class 0, and
    // (94,112) and (106,112) class 16.
    return zv4_world_class(x - 7, y - 12) == 0 && zv4_world_class(x + 7, y - 12) == 0 && zv4_world_class(x, y) == 0 &&
           zv4_world_class(x - 6, y + 12) == 16 && zv4_world_class(x + 6, y + 12) == 16;
}

// The seat withdraws: it leaves the screen through the game's own leaving state.
void withdraw(int seat)
{
    const bool resident = seat == s_state.resident;
    // The edits below go to the stored bytes, so a resident is first captured from RAM; otherwise
    // they would be applied to stale values.
    if (resident)
        capture(seat);
    s_state.transport |= (uint8_t)(1 << seat);
    s_state.withdrawals[seat]++;
    // 1 means leaving. private_step still runs the seat in this state and changes it to 2, parked,
    // once $0390 is no longer 0.
    s_state.transport_state[seat] = 1;
    for (uint16_t a = 0x0301; a <= 0x0304; a++)
        stored(seat, a) = 0;
    stored(seat, 0x30) = 8;
    stored(seat, 0x0558) = 0;
    stored(seat, 0x35) = 0;
    stored(seat, 0x36) = 0;
    stored(seat, 0x3C) = 2;
    clear_select();
    // A leaving anchor hands the role over, and RAM then shows the other seat. A resident that
    // isn't the anchor is projected again, so that RAM picks up the edits.
    if (seat == s_state.anchor) {
        const int other = seat ^ 1;
        s_state.anchor = s_state.resident = (uint8_t)other;
        project(other);
        if (!zv4_controls_art(peek(0xA0)))
            count_failed();
        poke(0x18, 0xFF);
    } else if (resident) {
        project(seat);
    }
}

// One Select button serves two ends: holding it withdraws a playing seat, and a fresh press brings
// a withdrawn one back. Both need the other seat to be in play.
void select_steps()
{
    const bool allowed = !s_state.menu && !s_state.scroll && !s_target.mode && !s_warp.state && peek(0x22) <= 15 &&
                         peek(0x30) <= 4 && peek(0x19) == 0 && peek(0x1A) == 0;
    for (int seat = 0; seat < 2; seat++) {
        const int other = seat ^ 1;
        const bool held = (s_state.pad[seat] & 0x20) != 0;
        // A dead, waiting, leaving or arriving seat loses its count. State 2 isn't listed here,
        // because a withdrawn and parked seat must still be able to ask to return.
        if (!allowed || s_state.seat[seat].dead || (s_state.wait >> seat & 1) || s_state.transport_state[seat] == 1 ||
            s_state.transport_state[seat] == 3) {
            s_state.select_hold[seat] = 0;
            continue;
        }
        if (!held) {
            s_state.select_armed[seat] = 1;
            s_state.select_hold[seat] = 0;
        }
        // With the partner dead, away, waiting or in transit, nobody would be left to carry the
        // game, so the hold restarts from 0.
        if (!active() || s_state.seat[other].dead || away_or_waiting(other) || s_state.transport_state[other]) {
            s_state.select_hold[seat] = 0;
            continue;
        }
        if (!held || !s_state.select_armed[seat])
            continue;
        // The seat is disarmed before the search for a spot, so if none is found the player must
        // release Select and press it again.
        if (s_state.transport >> seat & 1) {
            s_state.select_armed[seat] = 0;
            int x, y;
            if (safe_arrival(&x, &y))
                start_arrival(seat, x, y);
            continue;
        }
        // Above state 3 the count pauses but isn't lost.
        if (zv4_coop_read(seat, 0x30) > 3)
            continue;
        // The count rises by one on each call, so the 90th frame of holding triggers the
        // withdrawal.
        if (++s_state.select_hold[seat] >= 90)
            withdraw(seat);
    }
}

// Growth of $1F marks the dead seats, and the marks stay in s_state.revive until an arrival can
// really start.
void revive_steps()
{
    const uint8_t progress = peek(0x1F);
    if (progress != s_state.progress) {
        if (progress > s_state.progress)
            for (int s = 0; s < 2; s++)
                if (s_state.seat[s].dead)
                    s_state.revive |= (uint8_t)(1 << s);
        // Values above 2 are stored as 2, so a reading of 3 still counts as growth on the next
        // call.
        s_state.progress = progress > 2 ? 2 : progress;
    }
    if (!s_state.revive || s_state.scroll || s_target.mode || s_warp.state || peek(0x19) || peek(0x1A))
        return;
    for (int seat = 0; seat < 2; seat++) {
        if (!(s_state.revive >> seat & 1))
            continue;
        // The seat came back some other way, so the request is dropped.
        if (!s_state.seat[seat].dead) {
            s_state.revive &= (uint8_t) ~(1 << seat);
            continue;
        }
        const int other = seat ^ 1;
        if (s_state.seat[other].dead || away_or_waiting(other))
            continue;
        int x, y;
        // No spot now: the mark stays set and the search runs again on the next call.
        if (!safe_arrival(&x, &y))
            continue;
        // Sets health to 28 and keeps the upper three bits: 0xA0 becomes 0xBC.
        stored(seat, 0xB0) = (uint8_t)((stored(seat, 0xB0) & 0xE0) | 28);
        stored(seat, 0xA0) = 0;
        s_state.seat[seat].dead = 0;
        // start_arrival doesn't set this bit itself. It keeps the seat counted as away until
        // private_step sees the arrival end and clears it.
        s_state.transport |= (uint8_t)(1 << seat);
        start_arrival(seat, x, y);
        s_state.revive &= (uint8_t) ~(1 << seat);
    }
}

} // namespace

// Looks for a landing spot near the seat in RAM, which must be in state 0 with $0390 at 0. Returns
// 0 and leaves the outputs alone when nothing fits.
int safe_arrival(int *out_x, int *out_y)
{
    if (peek(0x30) || peek(0x0390))
        return 0;
    const int y = peek(0x0378);
    if (y < 16 || y > 222 || peek(0xF9) < peek(0x2E))
        return 0;
    const int x = peek(0x0348) << 8 | peek(0x0330);
    int low, high;
    // Outside horizontal rooms the spot must lie on the current screen, 8 pixels in from either
    // side. In a horizontal room the limits run from the first screen to the last.
    if (peek(0x2B) >= 64) {
        low = peek(0x0348) * 256 + 8;
        high = peek(0x0348) * 256 + 247;
    } else {
        const int start = (peek(0xF9) - peek(0x2E)) * 256;
        low = start + 8;
        high = start + peek(0x2D) * 256 + 247;
    }
    // The order is the preference: first 24 pixels to either side, then the player's own X, then
    // nearer and farther offsets. From X 520 it tries 544, 496 and 520 first.
    for (int offset : {24, -24, 0, 8, -8, 16, -16, 32, -32}) {
        const int cx = x + offset;
        if (cx < low || cx > high || !spot_clear(cx, y))
            continue;
        if (out_x)
            *out_x = cx;
        if (out_y)
            *out_y = y;
        return 1;
    }
    return 0;
}

// Builds the arriving seat from the one in RAM, then overrides what must differ. The copy has to
// come first, because the position and speed bytes below lie in the same arrays. The caller sees
// to it that the transport bit is set.
void start_arrival(int seat, int x, int y)
{
    for (int k = 0; k < 30; k++) {
        stored(seat, (uint16_t)(0x0300 + 24 * k)) = peek((uint16_t)(0x0300 + 24 * k));
        for (int e = 1; e <= 4; e++)
            stored(seat, (uint16_t)(0x0300 + 24 * k + e)) = 0;
    }
    // arrival_step runs while the seat is in transport state 3, and private_step treats any $30
    // other than 10 as the end of the arrival.
    stored(seat, 0x30) = 10;
    for (uint16_t a = 0x31; a <= 0x3F; a++)
        stored(seat, a) = 0;
    stored(seat, 0x0330) = (uint8_t)x;
    stored(seat, 0x0348) = (uint8_t)(x >> 8);
    // Y at $0378 starts at 0, so the seat falls from the top to arrival_y. $0133 and $0134 are the
    // timer that dead_step reads, so no old death count remains.
    for (uint16_t a : {0x0378, 0x0390, 0x0318, 0x0360, 0x03D8, 0x0540, 0x0570, 0x05B8, 0x0133, 0x0134})
        stored(seat, a) = 0;
    stored(seat, 0x03F0) = 0xFF;
    stored(seat, 0x0558) = 19;
    // Keeps bits 5 and 6 of the copied player and sets bit 7: 0x25 gives 0xA0.
    stored(seat, 0x0528) = (uint8_t)((peek(0x0528) & 0x60) | 0x80);
    s_state.seat[seat].game_pad = s_state.pad[seat];
    s_state.transport_state[seat] = 3;
    s_state.arrival_y[seat] = (uint8_t)(y > 239 ? 239 : y);
    clear_select();
}

void withdrawal_and_revive()
{
    select_steps();
    revive_steps();
}

// Advances a dying seat by one frame in an isolated run. dead is 1 while the death plays and 2
// once it is over. Returns 0 on failure, and 1 also when there was nothing to do.
int dead_step(int seat)
{
    zv4_coop_seat_record &r = s_state.seat[seat];
    if (r.dead != 1)
        return 1;
    // Marks the step as done for this frame, so frame_end doesn't run it a second time.
    s_state.dead_stepped[seat] = 1;
    const int timer = stored(seat, 0x0134) << 8 | stored(seat, 0x0133);
    // With 1 or 0 left the death is over, and the game's routine is no longer called.
    if (timer <= 1) {
        r.dead = 2;
        return 1;
    }
    if (!rez_mod_isolate_begin())
        return 0;
    const int resident = s_state.resident;
    s_state.resident = (uint8_t)seat;
    project(seat);
    const bool snapshot = hooks(1) != 0;
    bool ok = snapshot;
    if (ok) {
        rez_mod_cpu_regs regs;
        rez_mod_regs(&regs);
        // Lets death_wait_end return 1 inside this call only.
        s_death_wait = 1;
        ok = rez_mod_call(DEATH_WAIT, &regs) != 0;
        s_death_wait = 0;
    }
    if (ok) {
        capture(seat);
        s_state.updates[seat]++;
    }
    // Restores the hook switches whenever the snapshot was taken, even if the call failed. This
    // must happen before the isolated run ends.
    if (snapshot)
        hooks(0);
    rez_mod_isolate_end();
    s_state.resident = (uint8_t)resident;
    // A seat that lives in RAM needs its captured bytes put back there after the isolated run.
    if (ok && seat == resident)
        project(seat);
    return ok ? 1 : 0;
}

// Serves both the dying and the pit hook. It also accepts isolated runs made under s_scope, so a
// partner can die in its private step or collision.
int dying(uint16_t)
{
    if (!s_on || !active() || !(live() || s_scope))
        return 0;
    s_state.seat[s_state.resident].dead = 1;
    for (uint16_t a = 0x0301; a <= 0x0304; a++)
        poke(a, 0);
    return 0;
}

// Returns 1 only for request 0xF0 from the two death sites while the other seat plays on. The last
// death gets 0.
int death_music(uint16_t)
{
    if (!s_on || !active() || !(live() || s_scope))
        return 0;
    const int other = s_state.resident ^ 1;
    if (s_state.seat[other].dead || away_or_waiting(other))
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    if (regs.a != 0xF0)
        return 0;
    // Reads the caller from the stack. JSR pushes the address of its own last byte, so 0x824B
    // means a call at 0x8249. With S = 0xF8 the bytes are at 0x01F9 and 0x01FA.
    const uint16_t from = (uint16_t)(peek((uint16_t)(0x0100 + ((regs.s + 1) & 0xFF))) |
                                     peek((uint16_t)(0x0100 + ((regs.s + 2) & 0xFF))) << 8);
    return from == 0x824B || from == 0xDC29 ? 1 : 0;
}

int death_wait_end(uint16_t) { return s_death_wait && rez_mod_isolated() ? 1 : 0; }

// Passes the anchor from a dead seat to its partner.
int after_world(uint16_t)
{
    if (!active() || s_state.menu || !live())
        return 0;
    const int a = s_state.anchor, p = a ^ 1;
    if (s_state.wait) {
        // A wait can't be completed once a seat is dead or withdrawn, so it is ended before the
        // anchor is judged.
        if (s_state.seat[0].dead || s_state.seat[1].dead || s_state.transport)
            finish_wait();
        else if (!s_state.seat[a].dead)
            return 0;
    }
    if (!s_state.seat[a].dead || (s_state.transport >> p & 1))
        return 0;
    // With both dead the anchor stays, except when its own death is still at 1 and the partner's
    // is at 2. After that handover the roles read 2 and 1, so it doesn't swap back.
    if (s_state.seat[p].dead && !(s_state.seat[a].dead == 1 && s_state.seat[p].dead == 2))
        return 0;
    // Saved and stepped before RAM is given to the new anchor, so the death doesn't lose this
    // frame.
    capture(a);
    if (!dead_step(a))
        count_failed();
    s_state.anchor = s_state.resident = (uint8_t)p;
    project(p);
    // In independent views the camera was following the old anchor, so it is centred on the new
    // one. Bit 0 of $2F records the direction: going from 512 to 832 sets it, and a move left
    // clears it.
    if (zv4_coop_independent() && peek(0x2B) < 64 && !s_state.source && !s_state.scroll && peek(0x30) <= 7 &&
        peek(0x19) == 0 && peek(0x1A) == 0) {
        const int old_camera = peek(0xF9) << 8 | peek(0xFC);
        const int camera = center_camera();
        poke(0x25, peek(0xFC));
        poke(0x27, peek(0x0330));
        poke(0x28, peek(0x0348));
        const uint8_t f = peek(0x2F);
        poke(0x2F, (uint8_t)(camera >= old_camera ? f | 1 : f & 0xFE));
    }
    if (!zv4_controls_art(peek(0xA0)))
        count_failed();
    anchor_pads(p);
    return 0;
}

// The second point for deaths in a frame: it steps a dying partner that private_step hasn't
// handled, then tries the handover again.
int frame_end(uint16_t address)
{
    if (!live() || !active() || s_state.menu)
        return 0;
    const int p = s_state.anchor ^ 1;
    if (s_state.seat[p].dead == 1 && !s_state.dead_stepped[p] && !dead_step(p))
        count_failed();
    return after_world(address);
}

// Keeps both seats' 13 bytes from $B1 to $BD across the game's retry, and establish writes them
// back. The retry flag stops a second call from overwriting them.
int retry(uint16_t)
{
    if (!live() || !active() || peek(0x30) != 7 || s_state.retry)
        return 0;
    const int r = s_state.resident;
    capture(r);
    s_state.retry = 1;
    s_state.seat[r].dead = 2;
    for (int s = 0; s < 2; s++)
        for (int i = 0; i < 13; i++) {
            const uint16_t a = (uint16_t)(0xB1 + i);
            s_state.retry_energy[s][i] = s != r || s_target.mode == 2 ? stored(s, a) : peek(a);
        }
    return 0;
}

} // namespace zv4_coop
