// Co-op hook sites, the hook snapshot and merge of isolated runs, the controller step with the
// partner step, the partner collision, the target swap and the effect timer (see
// game/zv4_coop.h).
#include <cstring>
#include <initializer_list>

#include "core/hw_machine.h"
#include "game/zv4_brak.h"
#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"
#include "runtime/mod_function_hooks.h"

namespace zv4_coop {

// Hooks are switched by name, so these must match the names in register_sites_main, which lists
// them in the same order.
const char *const k_hooks[19] = {
    "zv4.coop.controller",      "zv4.coop.after-controller",
    "zv4.coop.personal-end",    "zv4.coop.world-begin",
    "zv4.coop.pause",           "zv4.coop.after-scroll",
    "zv4.coop.before-scroll",   "zv4.coop.dying",
    "zv4.coop.death-music",     "zv4.coop.after-world",
    "zv4.coop.retry",           "zv4.coop.arrival",
    "zv4.coop.death-wait",      "zv4.coop.pit",
    "zv4.coop.frame-end",       "zv4.coop.before-director",
    "zv4.coop.before-vertical", "zv4.coop.after-vertical",
    "zv4.coop.scene-draw",
};

namespace {

enum : uint16_t {
    BANK_SWITCH = 0xFF37,    // maps banks $F5 at $8000 and $F6 at $A000
    CONTROLLER = 0x8000,     // the player's controller routine (banks $3C/$3D)
    WORLD = 0x8003,          // the world step (banks $3A/$3B)
    OBJECT_CONTACT = 0x8097, // an object's contact with the player, up to the personal end
    ARRIVAL_FALL = 0xF2A7,   // an arriving player falls
    ARRIVAL_LAND = 0xD428,   // its landing (Y = 2)
    ARRIVAL_END = 0x873A,    // its arrival ends (banks $3C/$3D)
    TIMER_LOW = 0x013C,
    TIMER_HIGH = 0x013D,
};

// ---- Hook snapshot -------------------------------------------------------------------------------

struct zv4_coop_hook_state {
    const char *name;
    int enabled;
};
// Holds one snapshot at a time, so a second hooks(1) before hooks(0) would overwrite the switches
// to be restored.
zv4_coop_hook_state s_hooks[ZV4_COOP_HOOK_ROWS];
unsigned s_hook_count;

// Hooks that may stay on in an isolated run. hooks_take switches off the rest, such as the
// controller and director hooks, which belong to the live frame.
const char *const k_allowed[] = {
    "zv4.brak.shot",         "zv4.brak.muzzle",         "zv4.brak.damage",
    "zv4.brak.shield",       "zv4.brak.skip-reflected", "zv4.coop.target-begin",
    "zv4.coop.personal-end", "zv4.coop.marine-out",     "zv4.coop.balloon-floor",
    "zv4.coop.rain-frozen",  "zv4.coop.target-end",     "zv4.coop.dying",
    "zv4.coop.pit",          "zv4.coop.death-music",    "zv4.coop.death-wait",
};

bool allowed(const char *name)
{
    if (!name)
        return false;
    // The 16 characters of the prefix cover both bright hooks.
    if (std::strncmp(name, "zv4.coop.bright-", 16) == 0)
        return true;
    for (const char *a : k_allowed)
        if (std::strcmp(a, name) == 0)
            return true;
    return false;
}

int effect_timer() { return peek(TIMER_LOW) | peek(TIMER_HIGH) << 8; }

void set_effect_timer(int value)
{
    poke(TIMER_LOW, (uint8_t)value);
    poke(TIMER_HIGH, (uint8_t)(value >> 8));
}

void read_ram(uint8_t *image)
{
    for (uint16_t a = 0; a < 2048; a++)
        image[a] = peek(a);
}

bool live() { return !rez_mod_isolated(); }

// Calls a routine with a copy of the registers read when the run began.
bool call(uint16_t address, const rez_mod_cpu_regs &regs)
{
    // The routine may change its registers. Working on a copy lets the next call in the same run
    // start from the original values.
    rez_mod_cpu_regs r = regs;
    return rez_mod_call(address, &r) != 0;
}

void pads_for(int seat, uint8_t edge)
{
    poke(0x14, edge);
    poke(0x16, (uint8_t)(s_state.pad[seat] & 0xCF));
    poke(0x15, 0);
    poke(0x17, 0);
}

// Buttons down now that weren't down at this seat's last step: game_pad 0x01 and pad 0x81 give
// 0x80. Bits 4 and 5 are dropped.
uint8_t game_edge(int seat) { return (uint8_t)(~s_state.seat[seat].game_pad & s_state.pad[seat] & 0xCF); }

// Names the bytes an isolated run may pass on to the live game. The rest, including the camera at
// $F9 and $FC and the player's own bytes, stays as it was.
bool mergeable(unsigned o)
{
    // In each array entries 0 to 4 belong to the seat, and 5 to 23 are shared objects: $031C is
    // entry 4 and stays out, $031D is entry 5 and goes in.
    if (o >= 0x0300 && o <= 0x05CF)
        return (o - 0x0300) % 24 >= 5;
    if ((o >= 0x0600 && o <= 0x060F) || (o >= 0x0620 && o <= 0x062F))
        return true;
    if ((o >= 0x0100 && o <= 0x010F) || (o >= 0x0670 && o <= 0x06BF) || (o >= 0x0780 && o <= 0x07FF))
        return true;
    return o == 0x19 || o == 0x1A || o == 0xBF || o == 0x0145 || (o >= 0x013A && o <= 0x013D);
}

// ---- Partner collision ---------------------------------------------------------------------------

int other_collision(int seat, int object)
{
    // Runs one object's contact for the seat that isn't in RAM. Returns 1 when it worked or there
    // was nothing to test, and 0 when the isolated run failed.
    zv4_coop_seat_record &r = s_state.seat[seat];
    if (r.dead || s_state.transport_state[seat] || (s_state.transport >> seat & 1) ||
        (stored(seat, 0xB0) & 0x1F) == 0 || peek((uint16_t)(0x0300 + object)) == 0 || peek(0x30) >= 8)
        return 1;
    // Noted beforehand so that the end can tell whether this contact brought $0450 of the marked
    // object to 0. If so, the seat takes over as anchor.
    const bool mark = object == peek(0x0146) && (peek(0x0132) & 0x80) && peek((uint16_t)(0x0450 + object)) != 0;
    if (zv4_brak_enabled()) {
        const int resident = s_state.resident;
        // The guest collision runs on live RAM with the seat projected, so the bytes listed in
        // s_addr are saved and put back around it. Its other changes to RAM stay.
        uint8_t kept[ZV4_COOP_LIST_ROOM];
        for (int p = 0; p < s_count; p++)
            kept[p] = peek(s_addr[p]);
        s_state.resident = (uint8_t)seat;
        project(seat);
        brak_guest_collision(object);
        capture(seat);
        s_state.resident = (uint8_t)resident;
        for (int p = 0; p < s_count; p++)
            poke(s_addr[p], kept[p]);
    }
    uint8_t before[2048], after[2048];
    // Taken after the guest collision, so the merge carries over only what the isolated run
    // changes.
    read_ram(before);
    int ok = 0;
    if (rez_mod_isolate_begin()) {
        const int resident = s_state.resident;
        s_state.resident = (uint8_t)seat;
        project(seat);
        s_scope = 1;
        if (hooks(1)) {
            rez_mod_cpu_regs regs;
            rez_mod_regs(&regs);
            // The contact routine lies in banks $3A and $3B, so they must be mapped before it is
            // called.
            poke(0xF5, 0x3A);
            poke(0xF6, 0x3B);
            ok = call(BANK_SWITCH, regs);
            poke(0xEB, (uint8_t)object);
            // Makes personal_end return 1, which ends the contact routine at that point.
            s_collision = 1;
            if (ok && peek((uint16_t)(0x0300 + object)) != 0)
                ok = call(OBJECT_CONTACT, regs);
            s_collision = 0;
            if (ok) {
                // Both reads must come before the isolated run ends, while RAM still shows its
                // result.
                capture(seat);
                read_ram(after);
            }
            hooks(0);
        }
        s_scope = 0;
        rez_mod_isolate_end();
        s_state.resident = (uint8_t)resident;
        // Merging waits until isolation is over, because merge_world writes to live RAM.
        if (ok)
            merge_world(before, after);
    }
    brak_guest_collision_end();
    // after is filled only when ok is set, so ok has to be tested first.
    if (ok && mark && after[0x0450 + object] == 0)
        seat_change(seat, s_state.pad_pressed[seat]);
    return ok;
}

// ---- Hook callbacks ------------------------------------------------------------------------------

// Applies the QA pokes of this frame.
void qa_pokes()
{
    for (int i = 0; i < s_test_poke_count; i++) {
        const test_poke_row &row = s_test_pokes[i];
        if (row.frame != rez_ring_frame)
            continue;
        // controller calls this right after capturing the anchor, so that capture can't overwrite
        // the value. A resident also needs it in RAM.
        stored(row.seat, row.address) = row.value;
        if (row.seat == s_state.resident)
            poke(row.address, row.value);
    }
}

// Starts co-op for a stage: seat 0 is taken from RAM and seat 1 begins as a copy of it, a few
// pixels away.
void establish()
{
    s_state.anchor = 0;
    s_state.resident = 0;
    s_state.ready = 1;
    s_state.stage = peek(0x22);
    s_state.menu = 0;
    s_state.start_request = 255;
    capture(0);
    s_state.seat[1] = s_state.seat[0];
    s_state.seat[0].dead = s_state.seat[1].dead = 0;
    s_state.wait = 0;
    s_state.transport = 0;
    for (int s = 0; s < 2; s++) {
        s_state.select_hold[s] = 0;
        s_state.select_armed[s] = 0;
        s_state.transport_state[s] = 0;
    }
    s_state.revive = 0;
    s_state.progress = peek(0x1F);
    // After a retry each seat gets back its own 13 bytes. This must follow the copy above, which
    // gave seat 1 those of seat 0.
    if (s_state.retry) {
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < 13; i++)
                stored(s, (uint16_t)(0xB1 + i)) = s_state.retry_energy[s][i];
        project(0);
        s_state.retry = 0;
    }
    const int x0 = stored_x(0);
    // Seat 1 stands 16 pixels to the left, or to the right when X is below 32: 200 gives 184, and
    // 20 gives 36.
    const int x1 = x0 < 32 ? x0 + 16 : x0 - 16;
    stored(1, 0x0330) = (uint8_t)x1;
    stored(1, 0x0348) = (uint8_t)(x1 >> 8);
    for (int s = 0; s < 2; s++)
        s_state.seat[s].game_pad = s_state.pad[s];
}

// Opens the co-op frame. It captures the anchor, handles withdrawals and revivals, runs the
// partner's whole step in isolation, and then loads the anchor's pad for the game's own controller
// routine.
int controller(uint16_t)
{
    if (!s_on || rez_mod_isolated())
        return 0;
    s_effects.ticked = 0;
    s_effects.kept = -1;
    s_state.dead_stepped[0] = s_state.dead_stepped[1] = 0;
    const uint8_t stage = peek(0x22);
    // Back from the menu: RAM holds the pausing seat, so its bytes are saved before the anchor is
    // put back.
    if (s_state.menu && stage <= 15) {
        capture(s_state.pauser & 1);
        s_state.resident = s_state.anchor;
        project(s_state.anchor);
        s_state.menu = 0;
        s_state.menu_ready = 0;
        s_state.menu_switched = 0;
        poke(0x18, 0xFF);
    }
    if (s_state.ready && stage <= 15 && stage != s_state.stage)
        s_state.ready = 0;
    if (!s_state.ready) {
        // Co-op isn't set up until RAM shows a player in state 0 with health.
        if (stage > 15 || peek(0x0300) != 1 || peek(0x30) != 0 || (peek(0xB0) & 0x1F) == 0)
            return 0;
        establish();
    }
    if (s_state.menu || stage > 15)
        return 0;
    s_state.resident = s_state.anchor;
    capture(s_state.anchor);
    qa_pokes();
    withdrawal_and_revive();
    // The X before either seat moves; partner_exit compares against it to see movement to the
    // right.
    for (int s = 0; s < 2; s++)
        s_state.seat_x[s] = (uint16_t)stored_x(s);
    if (!private_step(s_state.anchor ^ 1))
        count_failed();
    // Read again, because the steps above may have handed the anchor to the other seat.
    const int a = s_state.anchor;
    s_state.resident = (uint8_t)a;
    const uint8_t e = game_edge(a);
    // Kept because target_begin and partner_exit load this seat's presses later in the frame.
    s_target.edge[a] = e;
    pads_for(a, e);
    return 0;
}

int after_controller(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    const int timer = effect_timer();
    if (s_on) {
        // The effect timer must fall once per frame, not once per seat. This covers frames in
        // which no bright hook has ticked it.
        if (active() && !s_effects.ticked && !s_state.menu && timer) {
            set_effect_timer(timer - 1);
            s_effects.ticked = 1;
        }
    } else if (peek(0xA0) != 12 && timer) {
        set_effect_timer(timer - 1);
        s_effects.ticked = 1;
        if (timer == 1)
            nes_mod_set_function_hook_enabled("zv4.coop.after-controller", 0);
    }
    if (active() && !s_state.menu) {
        // The leash comes before the capture, so the stored X is the limited one.
        if (shared_camera())
            limit_shared_player();
        const int a = s_state.anchor;
        capture(a);
        s_state.updates[a]++;
        s_state.seat[a].game_pad = s_state.pad[a];
        warp_follow_up();
    }
    return 0;
}

int world_begin(uint16_t)
{
    if (active() && live())
        s_state.world++;
    return 0;
}

int personal_end(uint16_t)
{
    const bool isolated = rez_mod_isolated();
    // Ends the contact routine that other_collision started.
    if (s_collision && isolated)
        return 1;
    if (!s_on)
        return 0;
    const bool open = active() && !s_state.menu && !isolated;
    const uint8_t object = peek(0xEB);
    if (open && object == 4 && !zv4_helpers_shared_contact())
        count_failed();
    // In the partner's private world step the shared objects mustn't move a second time, so after
    // slot 3 the index jumps to 23, the last slot.
    if (isolated && s_scope && s_personal_bhv && object > 3)
        poke(0xEB, 23);
    // The live pass has just dealt with the anchor, so the same object is now tested against the
    // partner.
    if (open && object >= 5 && object <= 23 && !other_collision(s_state.anchor ^ 1, object))
        count_failed();
    return 0;
}

// The seat in reach of a helper object X (mode 2).
bool helper_reaches(int seat, int x)
{
    const int resident = s_state.resident;
    // The resident's newest bytes are in RAM and the other seat's are in its record.
    auto byte = [&](uint16_t a) { return seat == resident ? peek(a) : stored(seat, a); };
    if (!in_play(seat) || byte(0x0390) != 0 || peek((uint16_t)(0x0390 + x)) != 0 ||
        (peek((uint16_t)(0x0528 + x)) & 0x84) != 0x80)
        return false;
    const int sx = byte(0x0348) << 8 | byte(0x0330);
    const int ox = peek((uint16_t)(0x0348 + x)) << 8 | peek((uint16_t)(0x0330 + x));
    // Distances are compared without sign. The limits come from cartridge bank 63; the vertical
    // one shrinks by 8 when $0558 is 16. Horizontally the limit itself is out of reach, vertically
    // it still counts.
    int dx = ox - sx, dy = peek((uint16_t)(0x0378 + x)) - byte(0x0378);
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    int reach_y = zv4_cart_prg(63, 0xF9C1);
    if (byte(0x0558) == 16)
        reach_y -= 8;
    return dx < zv4_cart_prg(63, 0xFA01) && dy <= reach_y;
}

// Before an object's routine runs, puts the seat it should deal with into RAM. target_end swaps
// back. Nothing is swapped if that seat is already the resident.
int target_begin(uint16_t)
{
    if (!active() || s_state.menu || s_target.mode || s_warp.state || peek(0x30) > 7)
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    const int x = regs.x;
    int mode = 0;
    // Mode 2 is for objects of kind 6 in slots 1 to 3, and is also allowed in isolated runs. Mode
    // 1 covers slots 5 to 23 in the live pass.
    if (x >= 1 && x <= 3 && peek((uint16_t)(0x0300 + x)) == 6)
        mode = 2;
    else if (live() && !s_scope && x >= 5 && x <= 23 && peek((uint16_t)(0x0300 + x)) != 0)
        mode = 1;
    if (!mode)
        return 0;
    const int resident = s_state.resident;
    // The distance test reads stored bytes, so the resident's must be brought up to date first.
    capture_subset(resident, 1);
    int target = -1;
    if (mode == 2) {
        // The resident is asked first, so it wins when both are in reach.
        for (int seat : {resident, resident ^ 1})
            if (helper_reaches(seat, x)) {
                target = seat;
                break;
            }
    } else {
        const int ox = peek((uint16_t)(0x0348 + x)) << 8 | peek((uint16_t)(0x0330 + x));
        const int oy = peek((uint16_t)(0x0378 + x));
        int distance[2] = {-1, -1};
        for (int s = 0; s < 2; s++) {
            if (s_state.seat[s].dead || (s_state.transport >> s & 1) || (stored(s, 0xB0) & 0x1F) == 0)
                continue;
            const int dx = ox - stored_x(s), dy = oy - stored(s, 0x0378);
            // Horizontal plus vertical distance: an object at (500,100) is 70 from a seat at
            // (450,120) and 20 from one at (520,100), so it takes the latter. A tie goes to seat
            // 0, and -1 marks a seat that can't be chosen.
            distance[s] = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
        }
        if (distance[0] >= 0 && distance[1] >= 0)
            target = distance[1] < distance[0] ? 1 : 0;
        else if (distance[0] >= 0)
            target = 0;
        else if (distance[1] >= 0)
            target = 1;
    }
    if (target < 0 || target == resident)
        return 0;
    s_target.mode = (uint8_t)mode;
    s_target.resident_before = (uint8_t)resident;
    s_target.target = (uint8_t)target;
    // The stack pointer once one return address has been pulled. target_end waits for this value,
    // so deeper calls can't end the swap early.
    s_target.mark = (uint8_t)(regs.s + 2);
    for (int i = 0; i < 4; i++)
        s_target.pads[i] = peek((uint16_t)(0x14 + i));
    s_target.keep_27 = peek(0x27);
    s_target.keep_28 = peek(0x28);
    s_state.resident = (uint8_t)target;
    project_subset(target, mode);
    poke(0x14, s_target.edge[target]);
    poke(0x16, (uint8_t)(s_state.pad[target] & 0xCF));
    poke(0x15, 0);
    poke(0x17, 0);
    // Must follow project_subset, so that $27 and $28 get the target's X and not the resident's.
    poke(0x27, peek(0x0330));
    poke(0x28, peek(0x0348));
    s_target.swaps[target]++;
    return 0;
}

int target_end(uint16_t)
{
    if (!s_on || !s_target.mode || (!live() && s_target.mode != 2))
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    if (regs.s != s_target.mark)
        return 0;
    const int mode = s_target.mode;
    // Saves what the object did to the target before the resident's bytes cover it.
    capture_subset(s_target.target, mode);
    s_state.resident = s_target.resident_before;
    project_subset(s_target.resident_before, mode);
    for (int i = 0; i < 4; i++)
        poke((uint16_t)(0x14 + i), s_target.pads[i]);
    poke(0x27, s_target.keep_27);
    poke(0x28, s_target.keep_28);
    s_target.mode = 0;
    // Runs last, because it expects the resident back in RAM and the swap closed.
    warp_test();
    return 0;
}

int marine_out(uint16_t)
{
    if (!(s_on && s_scope && rez_mod_isolated()))
        return 0;
    if (peek(0x30) != 4 || peek(0xA0) != 3 || (peek(0xB3) & 0x7F) != 0)
        return 0;
    poke(0x30, 0);
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    regs.a = 0;
    regs.x = 0;
    // Clears N and sets Z, the flags a 6502 would have after loading 0.
    regs.p = (uint8_t)((regs.p & 0x7D) | 0x02);
    rez_mod_set_regs(&regs);
    return 1;
}

bool bright_applies() { return active() && (live() || (s_scope && rez_mod_isolated())); }

// Together with bright_tick_after this limits the timer to one tick per frame. If the first seat
// took it from 100 to 99, the second routine may lower it to 98, but 99 is written back.
int bright_tick_before(uint16_t)
{
    if (bright_applies())
        s_effects.kept = s_effects.ticked ? effect_timer() : -1;
    return 0;
}

int bright_tick_after(uint16_t)
{
    if (!bright_applies())
        return 0;
    if (s_effects.kept >= 0)
        set_effect_timer(s_effects.kept);
    s_effects.ticked = 1;
    s_effects.kept = -1;
    return 0;
}

int rain_frozen(uint16_t)
{
    if (!active() || !peek(0x013A) || !effect_timer())
        return 0;
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    if (regs.x < 5 || regs.x > 23)
        return 0;
    // Only objects whose $05B8 entry is 0x81 or 0x82 are affected, while $013A is set and the
    // timer runs. They go on with A at 0 and Z set.
    const uint8_t kind = peek((uint16_t)(0x05B8 + regs.x));
    if (kind != 0x81 && kind != 0x82)
        return 0;
    regs.a = 0;
    regs.p = (uint8_t)((regs.p & 0x7D) | 0x02);
    rez_mod_set_regs(&regs);
    return 0;
}

// Clearing ready makes the next controller call set up both seats afresh. The retry flag isn't
// touched, so the kept bytes survive until establish uses them.
int arrival(uint16_t)
{
    if (!s_on || !live())
        return 0;
    s_warp.state = 0;
    s_state.anchor = 0;
    s_state.resident = 0;
    s_target.mode = 0;
    s_state.scroll = 0;
    s_state.menu = 0;
    s_state.ready = 0;
    s_state.start_request = 255;
    return 0;
}

int reg(const char *name, uint16_t address, nes_mod_function_entry_fn callback)
{
    return nes_mod_register_function_entry_plugin(name, address, callback);
}

} // namespace

// Records the state of each hook, then disables those not allowed in isolation. With more hooks
// than rows it returns 0 before changing anything, and the caller must not go on.
int hooks_take(unsigned count)
{
    if (count > ZV4_COOP_HOOK_ROWS)
        return 0;
    s_hook_count = count;
    for (unsigned i = 0; i < count; i++) {
        s_hooks[i] = zv4_coop_hook_state{nullptr, 0};
        nes_mod_function_hook_at(i, &s_hooks[i].name, nullptr, &s_hooks[i].enabled, nullptr);
    }
    for (unsigned i = 0; i < count; i++)
        if (s_hooks[i].enabled && !allowed(s_hooks[i].name))
            nes_mod_set_function_hook_enabled(s_hooks[i].name, 0);
    rez_mod_allow_isolated_hooks(1);
    return 1;
}

int hooks(int take)
{
    if (take)
        return hooks_take(nes_mod_function_hook_count());
    rez_mod_allow_isolated_hooks(0);
    // Also puts back switches that were changed during the isolated run.
    for (unsigned i = 0; i < s_hook_count; i++)
        if (nes_mod_function_hook_enabled(s_hooks[i].name) != s_hooks[i].enabled)
            nes_mod_set_function_hook_enabled(s_hooks[i].name, s_hooks[i].enabled);
    return 1;
}

// Carries over only bytes that differ between the two images, so untouched live bytes keep their
// present value. A change in the palette ranges also sets $18.
void merge_world(const uint8_t *before, const uint8_t *after)
{
    bool palette = false;
    for (unsigned o = 0; o < 2048; o++) {
        if (before[o] == after[o] || !mergeable(o))
            continue;
        poke((uint16_t)o, after[o]);
        if ((o >= 0x0600 && o <= 0x060F) || (o >= 0x0620 && o <= 0x062F))
            palette = true;
    }
    if (palette)
        poke(0x18, 0xFF);
    merge_sounds(before[0xDA], before + 0xDC, after + 0xDC);
}

// Adds sounds that the isolated run queued to the live ring, in order. 0x88 marks a free slot.
// Starting from index 6 it visits 6, 7, 0 and so on to 5; a sound is dropped if the next live slot
// is taken.
void merge_sounds(uint8_t index_before, const uint8_t ring_before[8], const uint8_t ring_after[8])
{
    for (int k = 0; k < 8; k++) {
        const int i = (index_before + k) & 7;
        if (ring_before[i] != 0x88 || ring_after[i] == 0x88)
            continue;
        const int j = peek(0xDA) & 7;
        if (peek((uint16_t)(0xDC + j)) != 0x88)
            continue;
        poke((uint16_t)(0xDC + j), ring_after[i]);
        poke(0xDA, (uint8_t)((j + 1) & 7));
    }
}

// One frame of an arriving seat in place of its controller routine: it falls toward its arrival
// line, then lands and stands.
static bool arrival_step(int seat, const rez_mod_cpu_regs &regs)
{
    const uint8_t target = s_state.arrival_y[seat];
    rez_mod_cpu_regs r = regs;
    r.x = 0;
    if (peek(0x0378) < target) {
        if (!rez_mod_call(ARRIVAL_FALL, &r))
            return false;
        const uint8_t y = peek(0x0378);
        // Stops the fall at the arrival line: with a target of 180, a fall from 178 to 184 gives
        // 180. A nonzero $0390 means Y has left the screen and also counts as past the line.
        poke(0x0378, peek(0x0390) != 0 || y > target ? target : y);
        poke(0x0390, 0);
        poke(0x3E, peek(0x0378));
        poke(0x3F, 0);
        poke(0x0540, 0);
        poke(0x0570, 0);
        return true;
    }
    // Reached on the frame after the line is met. The end routine then starts from fresh
    // registers, because the landing call may have changed r.
    r.y = 2;
    if (!rez_mod_call(ARRIVAL_LAND, &r))
        return false;
    poke(0x44, peek(0x10));
    r = regs;
    r.x = 0;
    return rez_mod_call(ARRIVAL_END, &r) != 0;
}

// RAM must hold the current anchor on entry, since it is captured from there before the new one is
// projected.
void seat_change(int seat, uint8_t pressed)
{
    capture(s_state.anchor);
    s_state.anchor = s_state.resident = (uint8_t)seat;
    project(seat);
    if (!zv4_controls_art(peek(0xA0)))
        count_failed();
    poke(0x18, 0xFF);
    pads_for(seat, (uint8_t)(pressed & 0xCF));
}

// Runs one full frame of the seat that isn't the anchor: controller, then world step, inside an
// isolated run. Its own bytes are captured and shared changes merged afterwards. Returns 0 on
// failure, with the seat records and target state rolled back.
int private_step(int seat)
{
    zv4_coop_seat_record &r = s_state.seat[seat];
    if (r.dead)
        return dead_step(seat);
    const uint8_t transport = s_state.transport_state[seat];
    if (transport == 2)
        return 1;
    // A leaving seat is off the screen once $0390 is no longer 0, so it is parked and its player
    // object removed.
    if (transport == 1 && stored(seat, 0x0390) != 0) {
        s_state.transport_state[seat] = 2;
        stored(seat, 0x0300) = 0;
        return 1;
    }
    if ((transport == 0 && stored(seat, 0x30) > 6) || peek(0x30) > 7)
        return 1;
    // Hooks in the run may change the target state and either seat's record, so all are copied for
    // the rollback below.
    const zv4_coop_target kept_target = s_target;
    zv4_coop_seat_record kept_seats[2] = {s_state.seat[0], s_state.seat[1]};
    uint8_t before[2048], after[2048];
    read_ram(before);
    if (!rez_mod_isolate_begin())
        return 0;
    const int resident = s_state.resident;
    const uint8_t ticked = s_effects.ticked;
    s_state.resident = (uint8_t)seat;
    project(seat);
    // Moves the camera in the isolated RAM only. mergeable leaves out $F9 and $FC, so the live
    // view isn't affected.
    center_camera();
    const uint8_t e = game_edge(seat);
    s_target.edge[seat] = e;
    pads_for(seat, e);
    s_scope = 1;
    int result = 0;
    const bool snapshot = hooks(1) != 0;
    bool ok = snapshot;
    if (ok) {
        rez_mod_cpu_regs regs;
        rez_mod_regs(&regs);
        // The controller routine needs banks $3C and $3D. They are swapped for the world banks
        // before WORLD is called.
        poke(0xF5, 0x3C);
        poke(0xF6, 0x3D);
        ok = call(BANK_SWITCH, regs) && zv4_controls_art(peek(0xA0));
        if (ok && transport == 3) {
            ok = arrival_step(seat, regs);
        } else if (ok) {
            zv4_controls_dispatch(0x80DA);
            ok = call(CONTROLLER, regs);
        }
        if (ok && shared_camera())
            limit_shared_player();
        if (ok) {
            poke(0xF5, 0x3A);
            poke(0xF6, 0x3B);
            ok = call(BANK_SWITCH, regs);
        }
        if (ok) {
            // Tells personal_end to skip the shared objects during this call.
            s_personal_bhv = 1;
            ok = call(WORLD, regs);
            s_personal_bhv = 0;
        }
        if (ok) {
            result = zv4_helpers_private_contact();
            ok = result != 0;
        }
        // The arrival is over once the state is no longer 10. The seat counts as playing again,
        // and the pokes come before the capture so that they reach its stored bytes.
        if (ok && transport == 3 && peek(0x30) != 10) {
            s_state.rejoins[seat]++;
            s_state.transport_state[seat] = 0;
            s_state.transport &= (uint8_t) ~(1 << seat);
            poke(0x3C, 60);
            poke(0x0133, 0);
            poke(0x0134, 0);
        }
        if (ok) {
            capture(seat);
            read_ram(after);
            s_state.updates[seat]++;
            r.game_pad = s_state.pad[seat];
        }
        hooks(0);
    }
    s_scope = 0;
    rez_mod_isolate_end();
    s_state.resident = (uint8_t)resident;
    if (!ok) {
        zv4_helpers_commit(0);
        s_effects.ticked = ticked;
        s_effects.kept = -1;
        s_target = kept_target;
        s_state.seat[0] = kept_seats[0];
        s_state.seat[1] = kept_seats[1];
        return 0;
    }
    zv4_helpers_commit(result);
    // Merged after isolation has ended and only on success, so a failed step leaves no shared
    // changes behind.
    merge_world(before, after);
    return result;
}

int register_sites_first()
{
    // The single & makes every registration run even if an earlier one fails.
    return reg("zv4.coop.marine-out", 0x8530, marine_out) & reg("zv4.coop.bright-before", 0x9195, bright_tick_before) &
           reg("zv4.coop.bright-after", 0x91A6, bright_tick_after) &
           reg("zv4.coop.balloon-floor", 0xF7D8, zv4_helpers_floor) & reg("zv4.coop.rain-frozen", 0x80EA, rain_frozen) &
           reg("zv4.coop.source-start", 0xC5A6, source_start) & reg("zv4.coop.source-loaded", 0xC5C4, source_loaded);
}

int register_site_menu_idle() { return reg("zv4.coop.menu-idle", 0x96D7, menu_idle); }

int register_sites_main()
{
    const struct {
        const char *name;
        uint16_t address;
        nes_mod_function_entry_fn callback;
    } sites[] = {
        {"zv4.coop.controller", 0x8000, controller},
        {"zv4.coop.after-controller", 0xC74D, after_controller},
        {"zv4.coop.personal-end", 0x8052, personal_end},
        {"zv4.coop.world-begin", 0x8003, world_begin},
        {"zv4.coop.pause", 0x9600, pause_entry},
        {"zv4.coop.after-scroll", 0xCBFC, after_horizontal_scroll},
        {"zv4.coop.before-scroll", 0xCB68, before_horizontal_scroll},
        {"zv4.coop.dying", 0x8243, dying},
        {"zv4.coop.death-music", 0xF6BC, death_music},
        {"zv4.coop.after-world", 0xC75A, after_world},
        {"zv4.coop.retry", 0xC7F6, retry},
        {"zv4.coop.arrival", 0xC65B, arrival},
        {"zv4.coop.death-wait", 0xC7F3, death_wait_end},
        {"zv4.coop.pit", 0xDC1F, dying},
        {"zv4.coop.frame-end", 0xC7CB, frame_end},
        {"zv4.coop.before-director", 0xC96E, before_director},
        {"zv4.coop.before-vertical", 0xCDD5, before_vertical_scroll},
        {"zv4.coop.after-vertical", 0xCE96, after_vertical_scroll},
        {"zv4.coop.scene-draw", 0xDB3A, scene_draw},
    };
    int ok = 1;
    // All sites are tried, and the result is cleared by one failure.
    for (const auto &s : sites)
        ok &= reg(s.name, s.address, s.callback);
    return ok;
}

int register_sites_target()
{
    // target-end sits at the address of the contact routine, so the swap closes before contact is
    // tested and the two seats are then checked one by one.
    return reg("zv4.coop.target-begin", 0x804F, target_begin) & reg("zv4.coop.target-end", 0x8097, target_end);
}

} // namespace zv4_coop
