// Co-op records, personal RAM, save sections, switches, queries, status and QA pokes (see
// game/zv4_coop.h). The hook sites and isolated runs are in zv4_coop_hooks.cpp.
#include "game/zv4_coop.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "game/zv4_coop_internal.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod_state.h"

namespace zv4_coop {

// Saved whole as the "zv4.coop" section: each seat's stored copy of its personal bytes, and the
// control fields that state_valid checks against each other.
zv4_coop_state s_state;
// Its mode decides through swapped_position which personal addresses currently belong to the
// resident in RAM: 0 all of them, 1 and 2 a part.
zv4_coop_target s_target;
zv4_coop_warp s_warp;
// kept starts at -1, the one value below the 16-bit range that effects_valid accepts. Zeroing the
// record would leave 0 there, so each reset writes -1 again after its memset.
zv4_coop_effects s_effects = {{0, 0, 0, 0}, 0, {0, 0, 0}, -1};

int s_on;
// XORed with the seat to get its character: roster 0 gives seats 0 and 1 the characters 0 and 1,
// roster 1 gives 1 and 0.
int s_roster;
int s_wait_both;
int s_view;
int s_scope;
int s_personal_bhv;
int s_collision;
int s_death_wait;

test_poke_row s_test_pokes[ZV4_COOP_TEST_POKES];
int s_test_poke_count;

// Position to address. s_index is the reverse, address to position plus one, so that 0 can mean
// "not personal".
uint16_t s_addr[ZV4_COOP_LIST_ROOM];
int s_count;
uint16_t s_index[2048];

// Lays out the personal addresses. A position here is also the index into a seat's saved ram
// array, so reordering or inserting an entry changes what older save images mean. The list has 150
// + 24 + 2 + 14 + 12 = 202 entries, and add does not check the bound, so ZV4_COOP_LIST_ROOM must
// cover them.
void build_list()
{
    // Makes repeated calls harmless, so entry points that may run before registration can call
    // this too.
    if (s_count != 0)
        return;
    auto add = [](uint16_t address) { s_addr[s_count++] = address; };
    // The object table is 30 arrays of 24 slots, and the first five slots of each are personal.
    // Array 1 gives $0318-$031C, and the last array gives $05B8-$05BC.
    for (int k = 0; k < 30; k++)
        for (int n = 0; n < 5; n++)
            add((uint16_t)(0x0300 + 24 * k + n));
    for (uint16_t a = 0x30; a <= 0x47; a++)
        add(a);
    add(0xA0);
    add(0xAD);
    for (uint16_t a = 0xB0; a <= 0xBD; a++)
        add(a);
    for (uint16_t a : {0x0610, 0x0630, 0x0611, 0x0631, 0x0612, 0x0632, 0x0613, 0x0633, 0x0131, 0x0138, 0x0133, 0x0134})
        add(a);
    // Filled from the finished list: $0300 at position 0 gets index 1, and the last entry gets
    // 202.
    for (int p = 0; p < s_count; p++)
        s_index[s_addr[p]] = (uint16_t)(p + 1);
}

// Tells whether the resident's value for this position lives in RAM under the current target mode.
// Where it answers false, zv4_coop_read takes the stored copy even for the resident.
bool swapped_position(int position)
{
    const uint16_t a = s_addr[position];
    // Mode 1 leaves out the palette bytes $0610-$0637 and takes the rest of the list.
    if (s_target.mode == 1)
        return a < 0x0610 || a > 0x0637;
    // Mode 2 takes slot 0 of each object array, plus $30-$47. $0330 is $30 = 48 past the base, a
    // multiple of 24, so it is in; $0331 leaves 1 and is out.
    if (s_target.mode == 2)
        return (a >= 0x0300 && a <= 0x05B8 && (a - 0x0300) % 24 == 0) || (a >= 0x30 && a <= 0x47);
    return true;
}

// Copies the whole list from RAM to the seat whatever the target mode is, so RAM must hold that
// seat's bytes throughout. Where only a part is swapped in, capture_subset is the one to use.
void capture(int seat)
{
    for (int p = 0; p < s_count; p++)
        s_state.seat[seat].ram[p] = peek(s_addr[p]);
}

// The reverse of capture. It overwrites the personal bytes in RAM, so whatever seat was there must
// have been captured first or its changes are lost.
void project(int seat)
{
    for (int p = 0; p < s_count; p++)
        poke(s_addr[p], s_state.seat[seat].ram[p]);
}

// Stores only the addresses that belong to the given mode and leaves the seat's other stored bytes
// as they were.
void capture_subset(int seat, int mode)
{
    // swapped_position reads the mode from s_target, so the wanted mode is put there for the loop
    // and the real one is restored afterwards.
    const uint8_t kept = s_target.mode;
    s_target.mode = (uint8_t)mode;
    for (int p = 0; p < s_count; p++)
        if (swapped_position(p))
            s_state.seat[seat].ram[p] = peek(s_addr[p]);
    s_target.mode = kept;
}

// Writes to RAM the same addresses that capture_subset takes for this mode, so a pair of calls
// with equal modes is symmetrical.
void project_subset(int seat, int mode)
{
    const uint8_t kept = s_target.mode;
    s_target.mode = (uint8_t)mode;
    for (int p = 0; p < s_count; p++)
        if (swapped_position(p))
            poke(s_addr[p], s_state.seat[seat].ram[p]);
    s_target.mode = kept;
}

namespace {

// A 16-bit count, low byte first: $2C in $013C and $01 in $013D make 300.
int effect_timer() { return peek(0x013C) | peek(0x013D) << 8; }

void enable(const char *name, int on) { nes_mod_set_function_hook_enabled(name, on ? 1 : 0); }

} // namespace

// Sets the hooks that depend on more than the on switch. With co-op off, a source sequence or a
// running effect timer still keeps its hooks enabled until it is finished, so this must be called
// again whenever those values are replaced, as state_set does.
void derive_enables()
{
    enable("zv4.coop.before-director", s_on || s_state.source);
    enable("zv4.coop.source-start", s_state.source != 0);
    enable("zv4.coop.source-loaded", s_state.source != 0);
    enable("zv4.coop.after-controller", s_on || effect_timer() != 0);
}

// Switches the hooks that follow s_on alone, then the derived ones. It reads s_on, so the switch
// must be assigned before the call.
void apply_enables()
{
    for (const char *name : {"zv4.coop.menu-idle", "zv4.coop.marine-out", "zv4.coop.bright-before",
                             "zv4.coop.bright-after", "zv4.coop.balloon-floor", "zv4.coop.rain-frozen"})
        enable(name, s_on);
    for (const char *name : k_hooks)
        enable(name, s_on);
    enable("zv4.coop.target-begin", s_on);
    enable("zv4.coop.target-end", s_on);
    derive_enables();
}

namespace {

// ---- Save sections -------------------------------------------------------------------------------

bool magic_is(const uint8_t *data, const char *magic) { return std::memcmp(data, magic, 4) == 0; }

void reset_records()
{
    std::memset(&s_state, 0, sizeof s_state);
    std::memset(&s_warp, 0, sizeof s_warp);
    std::memset(&s_target, 0, sizeof s_target);
    std::memset(&s_effects, 0, sizeof s_effects);
    s_effects.kept = -1;
    // 255 means no request; 0 and 1 would name a seat.
    s_state.start_request = 255;
}

// A record's section image: the magic written, then the record copied; -1 for a short buffer.
int32_t image_get(void *record, uint32_t size, const char *magic, uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < size)
        return -1;
    // Written into the live record at each save, because reset_records and idle_set zero the magic
    // along with the rest.
    std::memcpy(record, magic, 4);
    std::memcpy(buffer, record, size);
    return (int32_t)size;
}

// The setter of a record whose section may be absent only while it is idle (then zeroed).
template <typename R>
int idle_set(R &record, bool idle, int (*valid)(const uint8_t *, uint32_t), const uint8_t *data, uint32_t length)
{
    // An absent section is accepted only if the live record was idle when the caller evaluated the
    // argument, so a swap or warp under way is not silently dropped.
    if (!data || length == 0) {
        if (!idle)
            return 0;
        std::memset(&record, 0, sizeof record);
        return 1;
    }
    // Checked before the copy, so a refused image leaves the record as it was.
    if (!valid(data, length))
        return 0;
    std::memcpy(&record, data, sizeof record);
    return 1;
}

bool picture_valid(const zv4_coop_picture &p)
{
    // The count is bounded here, before the loop below uses it as an index limit. Body byte 4 is
    // held to 32 and bytes 5 to 8 to 0 or 1, matching the pose and the four flags at those offsets
    // of zv4_body_record.
    if (p.valid > 1 || p.seat > 1 || p.count > ZV4_COOP_SPRITES || p.body[4] > 32)
        return false;
    for (int i = 5; i <= 8; i++)
        if (p.body[i] > 1)
            return false;
    for (int i = 0; i < p.count; i++) {
        const zv4_coop_sprite &s = p.sprites[i];
        if (s.slot > 4 && s.slot != 255)
            return false;
        // Colours stay within the 64 NES palette entries, and the pixels below within two bits.
        for (uint8_t c : s.palette)
            if (c > 63)
                return false;
        for (uint8_t v : s.pixels)
            if (v > 3)
                return false;
    }
    return true;
}

// The "zv4.coop" rules, on a private copy of the image.
int state_valid(const uint8_t *data, uint32_t length)
{
    if (!data || length != ZV4_COOP_STATE_SIZE || !magic_is(data, "Z4D2"))
        return 0;
    // The image is copied into a record of its own so that the fields can be read by name while
    // s_state stays untouched. Being static, the copy is shared by all calls.
    static zv4_coop_state c;
    std::memcpy(&c, data, sizeof c);
    // An image loads only under the same switches it was saved with; state_get writes them in for
    // this comparison.
    if (c.on != s_on || c.roster != s_roster || c.wait_both != s_wait_both)
        return 0;
    // wait is a bit mask of seats, 0 to 3, and may be set only while co-op and the wait-for-both
    // setting are on.
    if (c.wait > 3 || (c.wait && (!c.wait_both || !c.on)))
        return 0;
    if (c.ready > 1 || c.anchor > 1 || c.resident > 1 || c.menu > 1 || c.pauser > 1)
        return 0;
    if (c.menu_ready > 1 || c.menu_switched > 1 || c.menu_seat > 1 || (!c.menu && (c.menu_ready || c.menu_switched)))
        return 0;
    if (c.scroll > 2 || c.retry > 1 || c.seat[0].dead > 2 || c.seat[1].dead > 2 || c.dead_stepped[0] > 1 ||
        c.dead_stepped[1] > 1 || c.transport > 2 || c.progress > 2 || c.revive > 3)
        return 0;
    // The program counter is stored low byte first, so $C96E is $6E in byte 6 and $C9 in byte 7. A
    // source sequence must carry exactly this address and cannot coincide with the menu or a
    // scroll.
    const uint16_t pc = (uint16_t)(c.source_regs[6] | c.source_regs[7] << 8);
    if (c.source > 3 || c.source_screen > 47 || c.source_room > 47 || c.zero_b != 0 ||
        (c.source && (c.menu || c.scroll || pc != 0xC96E)))
        return 0;
    // transport is a seat mask as well, limited to 2 so that both seats cannot be in it. The
    // anchor may not be the seat in transport: anchor 1 with transport 2 gives 2 >> 1 & 1 = 1 and
    // is refused.
    if (c.ready && (c.transport >> c.anchor & 1))
        return 0;
    for (int s = 0; s < 2; s++) {
        // A seat is away when its bit is set in either mask, and its transport_state must be
        // nonzero exactly then. With transport 1 and wait 2 both seats are away and both need a
        // state.
        const bool away = ((c.transport | c.wait) >> s) & 1;
        // The 0x70 bits can't be set in a genuine record, since zv4_coop_input gathers menu
        // presses through the mask 0x8F.
        if ((c.menu_pressed[s] & 0x70) || c.select_hold[s] > 90 || c.select_armed[s] > 1 || c.transport_state[s] > 3 ||
            c.arrival_y[s] > 239 || (c.transport_state[s] != 0) != away)
            return 0;
        // A waiting seat has to be in transport state 2, with 4 or 8 as its direction.
        if ((c.wait >> s & 1) && (c.transport_state[s] != 2 || (c.wait_dir[s] != 4 && c.wait_dir[s] != 8)))
            return 0;
    }
    return picture_valid(c.picture_build) && picture_valid(c.picture_latched) ? 1 : 0;
}

int state_validator(const uint8_t *data, uint32_t length)
{
    if (!data || length == 0)
        return s_on ? 0 : 1;
    return state_valid(data, length);
}

int32_t state_get(uint8_t *buffer, uint32_t capacity)
{
    s_state.on = (uint8_t)s_on;
    s_state.roster = (uint8_t)s_roster;
    s_state.wait_both = (uint8_t)s_wait_both;
    return image_get(&s_state, ZV4_COOP_STATE_SIZE, "Z4D2", buffer, capacity);
}

int state_set(const uint8_t *data, uint32_t length)
{
    if (!data || length == 0) {
        if (s_on)
            return 0;
        // Resets more than this section: the target, warp and effects records are cleared too,
        // along with the menu and the scope flags.
        zv4_coop_power();
    } else {
        if (!state_valid(data, length))
            return 0;
        std::memcpy(&s_state, data, ZV4_COOP_STATE_SIZE);
    }
    // The loaded record may bring or drop a source sequence, so the hooks that follow it are set
    // again.
    derive_enables();
    return 1;
}

int target_valid(const uint8_t *data, uint32_t length)
{
    return data && length == ZV4_COOP_TARGET_SIZE && magic_is(data, "Z4AT") && data[4] <= 2 && data[5] <= 1 &&
           data[6] <= 1;
}

int target_validator(const uint8_t *data, uint32_t length)
{
    // With no image the answer depends on the live record: absence is valid only while no swap
    // mode is set.
    return !data || length == 0 ? s_target.mode == 0 : target_valid(data, length);
}

int32_t target_get(uint8_t *buffer, uint32_t capacity)
{
    return image_get(&s_target, ZV4_COOP_TARGET_SIZE, "Z4AT", buffer, capacity);
}

int target_set(const uint8_t *data, uint32_t length)
{
    return idle_set(s_target, s_target.mode == 0, target_valid, data, length);
}

int warp_valid(const uint8_t *data, uint32_t length)
{
    return data && length == ZV4_COOP_WARP_SIZE && magic_is(data, "Z4WT") && data[4] <= 2 && data[6] == 0 &&
           data[7] == 0;
}

int warp_validator(const uint8_t *data, uint32_t length)
{
    return !data || length == 0 ? s_warp.state == 0 : warp_valid(data, length);
}

int32_t warp_get(uint8_t *buffer, uint32_t capacity)
{
    return image_get(&s_warp, ZV4_COOP_WARP_SIZE, "Z4WT", buffer, capacity);
}

int warp_set(const uint8_t *data, uint32_t length)
{
    return idle_set(s_warp, s_warp.state == 0, warp_valid, data, length);
}

int effects_valid(const uint8_t *data, uint32_t length)
{
    if (!data || length != ZV4_COOP_EFFECTS_SIZE || !magic_is(data, "Z4EF"))
        return 0;
    int32_t kept;
    // Copied out because the byte buffer need not be aligned for a 32-bit read.
    std::memcpy(&kept, data + 8, 4);
    return data[4] <= 1 && data[5] == 0 && data[6] == 0 && data[7] == 0 && kept >= -1 && kept <= 65535;
}

int effects_validator(const uint8_t *data, uint32_t length)
{
    if (!data || length == 0)
        return s_on ? 0 : 1;
    return effects_valid(data, length);
}

int32_t effects_get(uint8_t *buffer, uint32_t capacity)
{
    return image_get(&s_effects, ZV4_COOP_EFFECTS_SIZE, "Z4EF", buffer, capacity);
}

int effects_set(const uint8_t *data, uint32_t length)
{
    if (!data || length == 0) {
        if (s_on)
            return 0;
        std::memset(&s_effects, 0, sizeof s_effects);
        s_effects.kept = -1;
    } else {
        if (!effects_valid(data, length))
            return 0;
        std::memcpy(&s_effects, data, ZV4_COOP_EFFECTS_SIZE);
    }
    // The same rule as in derive_enables. The timer is read from RAM as it stands at this moment.
    if (s_on)
        enable("zv4.coop.after-controller", 1);
    else
        enable("zv4.coop.after-controller", effect_timer() != 0);
    return 1;
}

int section(const char *id, nes_mod_savestate_get_fn get, nes_mod_savestate_set_fn set,
            nes_mod_savestate_validate_fn valid)
{
    return nes_mod_register_savestate_hook(id, get, set) && nes_mod_register_savestate_validator(id, valid);
}

// One field of digits in the given base, ended by ':' or the text's end; at most max.
bool field(const char *&p, int base, unsigned long max, unsigned long *out)
{
    // Advances the caller's pointer and leaves it on the ':' or the terminating zero, which the
    // caller checks itself.
    const char *start = p;
    unsigned long value = 0;
    while (*p && *p != ':') {
        const int c = (unsigned char)*p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * (unsigned long)base + (unsigned long)digit;
        // Tested after each digit. With base 16 and a limit of 0x7FF, "0133" passes as 0x133,
        // while "0800" fails on its last digit.
        if (value > max)
            return false;
        p++;
    }
    // An empty field is an error, not zero.
    if (p == start)
        return false;
    *out = value;
    return true;
}

// A seat's inventory byte for the status: RAM when not active, or the resident outside a
// helper-mode swap; else the stored byte.
int inventory_byte(int seat, uint16_t address)
{
    if (!active() || (seat == s_state.resident && s_target.mode != 2))
        return peek(address);
    return stored(seat, address);
}

} // namespace

} // namespace zv4_coop

using namespace zv4_coop;

// ---- Switches, power, frame ----------------------------------------------------------------------

void zv4_coop_set(int on, int roster)
{
    on = on ? 1 : 0;
    roster = roster ? 1 : 0;
    // Repeating the current settings skips this block and keeps the running session; a change of
    // either one drops it.
    if (on != s_on || roster != s_roster) {
        // Done first, while the old switches and seat fields that the wait was built on are still
        // in place.
        if (s_state.wait)
            finish_wait();
        // Must come before s_on is assigned. While s_on is 0, zv4_coop_seat answers 0, so a swap
        // looked up by local seat is the solo one, and its saved $05B8 and $3C go back to RAM.
        if (on && !s_on)
            brak_cancel_swap();
        s_state.ready = 0;
        s_state.anchor = 0;
        s_state.resident = 0;
        s_state.menu = 0;
        s_state.menu_ready = 0;
        s_state.menu_switched = 0;
        s_state.start_request = 255;
        menu_reset();
    }
    s_on = on;
    s_roster = roster;
    apply_enables();
    view_coop(on);
    zv4_coop_view_set(s_view);
}

// Clears the records and the transient flags. The switches (on, roster, wait for both), the view
// and the queued test pokes are settings and survive.
void zv4_coop_power()
{
    reset_records();
    s_death_wait = 0;
    s_collision = 0;
    s_personal_bhv = 0;
    s_scope = 0;
    build_list();
    menu_reset();
}

void zv4_coop_end()
{
    // In the middle of a swap or a source sequence RAM need not hold the anchor's bytes, so
    // nothing is captured then.
    if (!s_on || s_target.mode || s_state.source)
        return;
    if (active() && !s_state.menu) {
        // With $22 above 15 the session is no longer in play: ready is dropped, and the stored
        // bytes are not refreshed from this RAM.
        if (peek(0x22) > 15) {
            s_state.ready = 0;
            s_state.scroll = 0;
            s_state.start_request = 255;
        } else {
            // RAM is taken to hold the anchor's bytes at frame end. If the other seat were still
            // projected, capture would file its values under the anchor.
            s_state.resident = s_state.anchor;
            capture(s_state.anchor);
        }
    }
    if (!menu_capture())
        count_failed();
}

void zv4_coop_register()
{
    static int done;
    if (done)
        return;
    done = 1;
    // Each step runs even after an earlier refusal, and one message covers them all. The order
    // matters, because save-state sections follow their registration order.
    int ok = register_sites_first();
    menu_register();
    ok &= register_site_menu_idle();
    build_list();
    ok &= register_sites_main();
    ok &= section("zv4.coop", state_get, state_set, state_validator);
    ok &= register_sites_target();
    ok &= section("zv4.coop-target", target_get, target_set, target_validator);
    ok &= section("zv4.coop-warp", warp_get, warp_set, warp_validator);
    ok &= section("zv4.coop-effects", effects_get, effects_set, effects_validator);
    if (!ok)
        std::fprintf(stderr, "[zv4] a co-op registration was refused\n");
}

// Reduces two pads to the one the game reads: the result goes to pads[0] and pads[1] is cleared,
// while the raw states stay in s_state for the seats' own runs.
void zv4_coop_input(uint8_t *pads)
{
    if (!s_on || !pads)
        return;
    for (int s = 0; s < 2; s++) {
        s_state.pad[s] = pads[s];
        // Bits that are down now and were up at the previous call: 0x01 followed by 0x11 gives
        // 0x10. pad_prev must be updated after this line.
        s_state.pad_pressed[s] = (uint8_t)(~s_state.pad_prev[s] & pads[s]);
        s_state.pad_prev[s] = pads[s];
    }
    // Presses add up over calls while the menu is ready and not yet switched, and are zeroed
    // otherwise. The mask drops the 0x70 bits that state_valid refuses.
    for (int s = 0; s < 2; s++)
        s_state.menu_pressed[s] = s_state.menu_ready && !s_state.menu_switched
                                      ? (uint8_t)(s_state.menu_pressed[s] | (s_state.pad_pressed[s] & 0x8F))
                                      : 0;
    if (s_state.menu) {
        // In the menu only the player who paused steers.
        pads[0] = s_state.pad[s_state.pauser & 1];
    } else if (active() && peek(0x22) <= 15 && (in_play(0) || in_play(1))) {
        s_state.start_request = 255;
        // The game's own controller read follows the anchor. A Start press (0x10) from either seat
        // is then added, provided that seat is in play and not in transport.
        pads[0] = s_state.pad[s_state.anchor];
        for (int s = 0; s < 2; s++)
            if (in_play(s) && s_state.transport_state[s] == 0 && (s_state.pad_pressed[s] & 0x10)) {
                s_state.start_request = (uint8_t)s;
                pads[0] = (uint8_t)(pads[0] | 0x10);
                // Seat 0 is tried first, so it gets the request when both press Start in the same
                // frame.
                break;
            }
    } else {
        // Outside play both pads work as one. Opposite directions, which two players can hold
        // together, cancel out: 0x81 and 0x02 merge to 0x83 and leave 0x80.
        uint8_t p = (uint8_t)(pads[0] | pads[1]);
        if ((p & 0x03) == 0x03)
            p = (uint8_t)(p & ~0x03);
        if ((p & 0x0C) == 0x0C)
            p = (uint8_t)(p & ~0x0C);
        pads[0] = p;
    }
    pads[1] = 0;
}

// ---- Queries -------------------------------------------------------------------------------------

int zv4_coop_enabled() { return s_on; }

int zv4_coop_seat() { return s_on ? s_state.resident : 0; }

// Answers -1 with co-op off, whereas zv4_coop_character_at answers 0 then.
int zv4_coop_character() { return s_on ? (s_state.resident ^ s_roster) : -1; }

int zv4_coop_character_at(int seat) { return s_on && (seat == 0 || seat == 1) ? seat ^ s_roster : 0; }

int zv4_coop_live(int seat) { return active() && (seat == 0 || seat == 1) && in_play(seat) ? 1 : 0; }

int zv4_coop_native_scope() { return s_on && s_scope ? 1 : 0; }

int zv4_coop_read(int seat, uint16_t address)
{
    if (seat < 0 || seat > 1 || address > 0x07FF)
        return 0;
    const int position = s_index[address];
    if (!active() || position == 0)
        return peek(address);
    // The resident's live value is in RAM only for addresses the current mode swaps. In mode 1 its
    // $0610 therefore comes from the stored copy, and the other seat's bytes always do.
    if (seat == s_state.resident && swapped_position(position - 1))
        return peek(address);
    return stored(seat, address);
}

int zv4_coop_write(int seat, uint16_t address, uint8_t value)
{
    if (!active() || seat < 0 || seat > 1 || address > 0x07FF || s_index[address] == 0)
        return 0;
    // For the resident both copies are written: the stored byte alone would be overwritten by the
    // next capture, and RAM alone would be missed by readers of the stored copy.
    stored(seat, address) = value;
    if (seat == s_state.resident && swapped_position(s_index[address] - 1))
        poke(address, value);
    return 1;
}

int zv4_coop_personal_index(uint16_t address)
{
    // Builds the list on demand, since callers may ask before registration. The answer is the
    // position plus one, 0 for a shared address.
    build_list();
    return address <= 0x07FF ? s_index[address] : 0;
}

const zv4_coop_state *zv4_coop_state_record() { return &s_state; }
const zv4_coop_target *zv4_coop_target_record() { return &s_target; }
const zv4_coop_warp *zv4_coop_warp_record() { return &s_warp; }
const zv4_coop_effects *zv4_coop_effects_record() { return &s_effects; }

// ---- Views and exits -----------------------------------------------------------------------------

int zv4_coop_wait_both() { return s_wait_both; }

int zv4_coop_wait_set(int flag)
{
    s_wait_both = flag ? 1 : 0;
    // A wait can't outlive its setting: state_valid refuses an image with wait set and wait_both
    // clear, so a save made afterwards would not load.
    if (!s_wait_both && s_state.wait)
        finish_wait();
    return s_wait_both;
}

// ---- Status and QA -------------------------------------------------------------------------------

int zv4_coop_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    build_list();
    const zv4_coop_state &c = s_state;
    // Health is the low five bits of $B0; the upper bits are masked off.
    auto health = [](int seat) { return inventory_byte(seat, 0xB0) & 0x1F; };
    int players[2][6];
    for (int s = 0; s < 2; s++) {
        // Taken from the stored copies, so for the resident these can lag behind RAM until the
        // next capture. Each row is x low, y, health, $32, $30 and x high.
        players[s][0] = stored(s, 0x0330);
        players[s][1] = stored(s, 0x0378);
        players[s][2] = stored(s, 0xB0) & 0x1F;
        players[s][3] = stored(s, 0x32);
        players[s][4] = stored(s, 0x30);
        players[s][5] = stored(s, 0x0348);
    }
    typedef unsigned long long u64;
    // Returns the length the full text needs, which is size or more when the output was cut short.
    return std::snprintf(
        buffer, size,
        "\"coop\":{\"on\":%d,\"ready\":%u,\"anchor\":%u,\"menu\":%u,\"pauser\":%u,\"world\":%llu,"
        "\"updates\":[%llu,%llu],\"failed\":%llu,\"dead\":[%u,%u],\"retry\":%u,\"lives\":%u,"
        "\"inventory\":[%u,%u,%u,%d,%d,%d,%d,%d,%d,%u],\"source\":[%u,%u,%u,%llu,%llu],\"wait\":[%u,%u],"
        "\"transport\":[%u,%u,%u,%u,%u],\"withdrawals\":[%llu,%llu],\"rejoins\":[%llu,%llu],"
        "\"players\":[[%d,%d,%d,%d,%d,%d],[%d,%d,%d,%d,%d,%d]]}",
        s_on, c.ready, c.anchor, c.menu, c.pauser, (u64)c.world, (u64)c.updates[0], (u64)c.updates[1], (u64)c.failed,
        c.seat[0].dead, c.seat[1].dead, c.retry, peek(0xA1), c.menu_ready, c.menu_switched, c.resident,
        inventory_byte(0, 0x0138), inventory_byte(1, 0x0138), inventory_byte(0, 0xA0), inventory_byte(1, 0xA0),
        health(0), health(1), peek(0xA2), c.source, c.source_screen, c.zero_b, (u64)c.source_count[0],
        (u64)c.source_count[1], (unsigned)s_wait_both, c.wait, c.transport, c.transport_state[0], c.transport_state[1],
        c.select_hold[0], c.select_hold[1], (u64)c.withdrawals[0], (u64)c.withdrawals[1], (u64)c.rejoins[0],
        (u64)c.rejoins[1], players[0][0], players[0][1], players[0][2], players[0][3], players[0][4], players[0][5],
        players[1][0], players[1][1], players[1][2], players[1][3], players[1][4], players[1][5]);
}

// Takes "frame:seat:address:value", the first two decimal and the last two hexadecimal:
// "120:1:B0:1F" queues $1F for $B0 of seat 1 at frame 120.
int zv4_coop_test_poke(const char *text)
{
    build_list();
    if (!text || s_test_poke_count >= (int)ZV4_COOP_TEST_POKES)
        return 0;
    const char *p = text;
    unsigned long frame = 0, seat = 0, address = 0, value = 0;
    // The tests run left to right and stop at the first failure, so a missing ':' ends the parse
    // before the next field is read. The final *p refuses trailing text.
    if (!field(p, 10, 0xFFFFFFFFul, &frame) || *p++ != ':' || !field(p, 10, 1, &seat) || *p++ != ':' ||
        !field(p, 16, 0x07FF, &address) || *p++ != ':' || !field(p, 16, 0xFF, &value) || *p)
        return 0;
    // Shared addresses are refused, as they have no per-seat copy to write.
    if (s_index[address] == 0)
        return 0;
    s_test_pokes[s_test_poke_count++] =
        test_poke_row{(uint32_t)frame, (uint16_t)address, (uint8_t)seat, (uint8_t)value};
    // Reached only once a row is accepted, so a rejected text does not mark the run as local only.
    nes_mod_set_local_only("ZV4 personal RAM QA fixture", 1);
    return 1;
}

int zv4_coop_test_poke_count() { return s_test_poke_count; }
