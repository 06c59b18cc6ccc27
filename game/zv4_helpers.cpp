// Shared helper platforms: a player lands on the other seat's balloon helpers and rides or
// springs off the other seat's slot-4 helper. Each seat's helpers live in its own bytes, so the
// game's floor and contact routines never see the other seat's; they run again in isolated runs
// with the other seat's objects (or the other seat's player) swapped in, and what they decide is
// written into the seats' stored bytes (see game/zv4_helpers.h).
#include "game/zv4_helpers.h"

#include <cstring>

#include "game/zv4_coop_internal.h"
#include "runtime/mod_function_hooks.h"

namespace zv4_coop {

namespace {

enum : uint16_t {
    FLOOR_CHECK = 0xF7D8,   // carry set: the player object (X = 0) stands on a floor
    HELPER_TOUCH = 0xF95D,  // carry clear: the player stands on object X
    HELPER_RIDE = 0xF32F,   // the player rides object X (the weapon-2 helper)
    HELPER_SPRING = 0x8A06, // the player's contact with the weapon-1 helper (bank 58)
    HELPER_Y = 0x037C,      // object 4's Y
};
const char *const k_floor_hook = "zv4.coop.balloon-floor";

zv4_helpers_contact s_pending;

uint16_t attribute(int k, int slot) { return (uint16_t)(0x0300 + 24 * k + slot); }

// The resident's slot-4 helper signature for weapon w (1 or 2), from RAM.
bool helper_out(int w)
{
    if (peek(0x0304) != 4)
        return false;
    if (w == 1)
        return peek(0x058C) == 0xE3 && peek(0x05A4) == 0x89 && peek(0x0544) == 0 && (peek(0x052C) & 1);
    return w == 2 && peek(0xA0) == 2 && peek(0x058C) == 0x86 && peek(0x05A4) == 0x8A;
}

bool contact_ready()
{
    if (!zv4_coop_enabled() || !zv4_coop_live(0) || !zv4_coop_live(1) || zv4_coop_menu_active() ||
        zv4_coop_scene_locked())
        return false;
    const uint8_t w = peek(0xA0);
    if (w != 1 && w != 2)
        return false;
    if (!helper_out(1) && !helper_out(2))
        return false;
    const int o = zv4_coop_seat() ^ 1;
    return zv4_coop_read(o, 0x30) <= 2 && (zv4_coop_read(o, 0xB0) & 0x1F) != 0;
}

void record(int owner, int rider, int w)
{
    s_pending.flag = 1;
    s_pending.owner = (uint32_t)owner;
    s_pending.rider = (uint32_t)rider;
    s_pending.weapon = (uint32_t)w;
    for (int k = 0; k < 30; k++) {
        s_pending.helper[k] = peek(attribute(k, 4));
        s_pending.player[k] = peek(attribute(k, 0));
    }
    s_pending.energy = peek((uint16_t)(0xB0 + w));
    for (int i = 0; i < 24; i++)
        s_pending.bytes[i] = peek((uint16_t)(0x30 + i));
}

// Calls a routine with the check's registers; 1 returned (carry in *carry), 0 failed.
bool call(uint16_t address, const rez_mod_cpu_regs &regs, int *carry)
{
    rez_mod_cpu_regs r = regs;
    if (!rez_mod_call(address, &r))
        return false;
    if (carry)
        *carry = r.p & 1;
    return true;
}

// The contact check, with the resident as the helper's owner and the other seat as the possible
// rider: 1 done (a contact may be recorded), 0 a routine call failed.
int contact()
{
    const int r = zv4_coop_seat(), o = r ^ 1;
    rez_mod_cpu_regs kept_regs;
    rez_mod_regs(&kept_regs);
    rez_mod_cpu_regs regs = kept_regs;
    regs.x = 4;
    const uint8_t w = peek(0xA0), owner_kind = peek(0x058C);
    const uint8_t old_springs = (uint8_t)zv4_coop_read(o, 0x0498);
    // The rider's player in place of the owner's.
    uint8_t kept_player[30], kept_bytes[24];
    for (int k = 0; k < 30; k++) {
        kept_player[k] = peek(attribute(k, 0));
        poke(attribute(k, 0), (uint8_t)zv4_coop_read(o, attribute(k, 0)));
    }
    for (int i = 0; i < 24; i++) {
        kept_bytes[i] = peek((uint16_t)(0x30 + i));
        poke((uint16_t)(0x30 + i), (uint8_t)zv4_coop_read(o, (uint16_t)(0x30 + i)));
    }
    int result = 1, carry = 1;
    bool done = false;
    const bool own_helper = zv4_coop_read(o, 0xA0) == 2 && zv4_coop_read(o, 0x0304) == 4 &&
                            zv4_coop_read(o, 0x058C) == 0x86 && zv4_coop_read(o, 0x05A4) == 0x8A;
    if (w == 2 && own_helper) {
        // A rider standing on its own weapon-2 helper rides that one, not the owner's.
        uint8_t kept_helper[30];
        for (int k = 0; k < 30; k++) {
            kept_helper[k] = peek(attribute(k, 4));
            poke(attribute(k, 4), (uint8_t)zv4_coop_read(o, attribute(k, 4)));
        }
        poke(HELPER_Y, (uint8_t)(peek(HELPER_Y) - 1));
        const bool ok = call(HELPER_TOUCH, regs, &carry);
        for (int k = 0; k < 30; k++)
            poke(attribute(k, 4), kept_helper[k]);
        if (!ok)
            result = 0;
        done = !ok || !carry;
    }
    if (!done && owner_kind == 0x86) {
        const uint8_t y = peek(HELPER_Y);
        poke(HELPER_Y, (uint8_t)(y - 1));
        const bool ok = call(HELPER_TOUCH, regs, &carry);
        poke(HELPER_Y, y);
        if (!ok)
            result = 0;
        else if (!carry && !call(HELPER_RIDE, regs, nullptr))
            result = 0;
        else if (!carry)
            record(r, o, w);
    } else if (!done) {
        if (!call(HELPER_SPRING, regs, nullptr)) {
            result = 0;
        } else {
            const bool sprung =
                w == 1 && peek(0x03D8) == 0xEE && peek(0x03F0) == 6 && peek(0x0498) == (uint8_t)(old_springs + 1);
            if (sprung || (w == 2 && helper_out(2)))
                record(r, o, w);
        }
    }
    for (int k = 0; k < 30; k++)
        poke(attribute(k, 0), kept_player[k]);
    for (int i = 0; i < 24; i++)
        poke((uint16_t)(0x30 + i), kept_bytes[i]);
    rez_mod_set_regs(&kept_regs);
    return result;
}

} // namespace

} // namespace zv4_coop

using namespace zv4_coop;

int zv4_helpers_private_contact()
{
    std::memset(&s_pending, 0, sizeof s_pending);
    if (!contact_ready())
        return 1;
    return contact();
}

int zv4_helpers_shared_contact()
{
    if (!contact_ready())
        return 1;
    uint8_t before[9], after[9];
    for (int i = 0; i < 9; i++)
        before[i] = peek(i == 0 ? 0xDA : (uint16_t)(0xDB + i));
    std::memset(&s_pending, 0, sizeof s_pending);
    if (!rez_mod_isolate_begin())
        return 0;
    const int result = contact_ready() ? contact() : 1;
    for (int i = 0; i < 9; i++)
        after[i] = peek(i == 0 ? 0xDA : (uint16_t)(0xDB + i));
    rez_mod_isolate_end();
    zv4_helpers_commit(result);
    if (!result)
        return 0;
    merge_sounds(before[0], before + 1, after + 1);
    return 1;
}

void zv4_helpers_commit(int flag)
{
    if (flag && s_pending.flag) {
        const int owner = (int)s_pending.owner, rider = (int)s_pending.rider;
        for (int k = 0; k < 30; k++)
            zv4_coop_write(owner, attribute(k, 4), s_pending.helper[k]);
        zv4_coop_write(owner, (uint16_t)(0xB0 + s_pending.weapon), s_pending.energy);
        for (int k = 0; k < 30; k++)
            zv4_coop_write(rider, attribute(k, 0), s_pending.player[k]);
        for (int i = 0; i < 24; i++)
            zv4_coop_write(rider, (uint16_t)(0x30 + i), s_pending.bytes[i]);
    }
    std::memset(&s_pending, 0, sizeof s_pending);
}

const zv4_helpers_contact *zv4_helpers_pending() { return &s_pending; }

int zv4_helpers_floor(uint16_t)
{
    if (!zv4_coop_live(0) || !zv4_coop_live(1) || zv4_coop_menu_active() || zv4_coop_scene_locked())
        return 0;
    if (rez_mod_isolated() && !zv4_coop_native_scope())
        return 0;
    rez_mod_cpu_regs entry;
    rez_mod_regs(&entry);
    if (entry.x != 0)
        return 0;
    const int other = zv4_coop_seat() ^ 1;
    bool marked[4] = {};
    bool any = false;
    for (int k = 1; k <= 3; k++)
        any |= marked[k] = zv4_coop_read(other, (uint16_t)(0x0300 + k)) == 6;
    if (!any)
        return 0;
    const bool opened = !rez_mod_isolated();
    if (opened && !rez_mod_isolate_begin())
        return 0;
    nes_mod_set_function_hook_enabled(k_floor_hook, 0);
    rez_mod_cpu_regs out = entry;
    int result = rez_mod_call(FLOOR_CHECK, &out);
    if (result && !(out.p & 1)) {
        uint8_t kept[4][30];
        for (int k = 1; k <= 3; k++)
            for (int n = 0; n < 30 && marked[k]; n++) {
                const uint16_t a = attribute(n, k);
                kept[k][n] = peek(a);
                poke(a, (uint8_t)zv4_coop_read(other, a));
            }
        out = entry;
        result = rez_mod_call(FLOOR_CHECK, &out);
        for (int k = 1; k <= 3; k++)
            for (int n = 0; n < 30 && marked[k]; n++)
                poke(attribute(n, k), kept[k][n]);
    }
    uint8_t scratch[20];
    for (uint16_t a = 0; a < 20; a++)
        scratch[a] = peek(a);
    if (opened)
        rez_mod_isolate_end();
    nes_mod_set_function_hook_enabled(k_floor_hook, 1);
    if (!result)
        return 0;
    for (uint16_t a = 0; a < 20; a++)
        poke(a, scratch[a]);
    out.s = entry.s;
    rez_mod_set_regs(&out);
    return 1;
}
