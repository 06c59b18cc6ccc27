// The co-op pause menu: the seat that pressed Start owns the game's menu (its inventory is shown
// and its pad drives the game), while the other seat moves its own cursor through the game's
// cursor routine in an isolated run, equips its own weapons, and may switch the menu over to its
// inventory through entry 7.
#include <cstdint>
#include <initializer_list>

#include "game/zv4_coop_internal.h"
#include "game/zv4_host.h"

namespace zv4_coop {

namespace {

enum : uint16_t {
    MENU_CURSOR = 0x9922,  // moves the cursor $0138 by the presses in $14
    MENU_REDRAW = 0x9992,  // redraws the menu from $B0..$BD and the cursor
    MENU_WEAPONS = 0x9B71, // bank 60: the weapon of each cursor entry
    BANK_SWITCH = 0xFF37,
};

bool live() { return !rez_mod_isolated(); }

int health(int seat) { return zv4_coop_read(seat, 0xB0) & 0x1F; }

void menu_inventory_save(int seat)
{
    for (uint16_t a = 0xB0; a <= 0xBD; a++)
        zv4_coop_write(seat, a, peek(a));
    for (uint16_t a : {0xA0, 0x0131, 0x0138})
        zv4_coop_write(seat, a, peek(a));
}

void menu_inventory_project(int seat)
{
    for (uint16_t a = 0xB0; a <= 0xBD; a++)
        poke(a, (uint8_t)zv4_coop_read(seat, a));
    for (uint16_t a = 0x0610; a <= 0x0617; a++)
        poke(a, (uint8_t)zv4_coop_read(seat, a));
    for (uint16_t a : {0xA0, 0x0131, 0x0138})
        poke(a, (uint8_t)zv4_coop_read(seat, a));
    s_state.menu_seat = (uint8_t)seat;
    s_state.resident = (uint8_t)seat;
}

bool other_in_play(int other) { return active() && in_play(other); }

// The other seat's cursor, moved by the game's own routine on its own bytes.
void move_other_cursor(int other)
{
    uint8_t e = (uint8_t)(s_state.menu_pressed[other] & 0x0F);
    if ((e & 0x03) == 0x03) {
        e = (uint8_t)(e & ~0x03);
        if ((e & 0x0C) == 0x0C)
            return;
    }
    if ((e & 0x0C) == 0x0C)
        e = (uint8_t)(e & ~0x0C);
    if (!e)
        return;
    if (!rez_mod_isolate_begin()) {
        count_failed();
        return;
    }
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    poke(0xF5, 0x3C);
    poke(0xF6, 0x3D);
    rez_mod_cpu_regs r = regs;
    bool ok = rez_mod_call(BANK_SWITCH, &r) != 0;
    if (ok) {
        for (uint16_t a = 0xB0; a <= 0xBD; a++)
            poke(a, (uint8_t)zv4_coop_read(other, a));
        poke(0xBE, 0x9C);
        const uint8_t cursor = (uint8_t)zv4_coop_read(other, 0x0138);
        poke(0x0138, cursor);
        poke(0x0139, cursor);
        poke(0x14, e);
        r = regs;
        ok = rez_mod_call(MENU_CURSOR, &r) != 0;
    }
    const uint8_t cursor = peek(0x0138);
    rez_mod_isolate_end();
    if (ok && cursor <= 15)
        zv4_coop_write(other, 0x0138, cursor);
    else
        count_failed();
}

// The other seat pressed A on a weapon entry: it equips that weapon in its own bytes.
void other_equips(int other)
{
    const int c = zv4_coop_read(other, 0x0138);
    if (c == 7)
        return;
    const uint8_t w = zv4_cart_prg(60, (uint32_t)(MENU_WEAPONS + c));
    if (w > 13)
        return;
    if (!rez_mod_isolate_begin()) {
        count_failed();
        return;
    }
    const int resident = s_state.resident;
    s_state.resident = (uint8_t)other;
    project(other);
    const bool ok = zv4_controls_equip(w) != 0;
    if (ok)
        capture(other);
    rez_mod_isolate_end();
    s_state.resident = (uint8_t)resident;
    if (!ok)
        count_failed();
}

bool pressed_a(int seat) { return (s_state.menu_pressed[seat] & 0x80) != 0; }

} // namespace

int pause_entry(uint16_t)
{
    if (!live() || !active() || s_state.menu || s_state.start_request > 1)
        return 0;
    const int seat = s_state.start_request;
    s_state.start_request = 255;
    if (peek(0x22) > 15 || zv4_coop_read(seat, 0x30) > 4 || health(seat) == 0)
        return 0;
    if (s_state.resident == s_state.anchor)
        capture(s_state.anchor);
    s_state.pauser = s_state.resident = (uint8_t)seat;
    project(seat);
    s_state.menu_seat = (uint8_t)seat;
    s_state.menu_ready = 0;
    s_state.menu_switched = 0;
    s_state.menu_pressed[0] = s_state.menu_pressed[1] = 0;
    menu_reset();
    poke(0x14, s_state.pad_pressed[seat]);
    poke(0x16, s_state.pad[seat]);
    s_state.menu = 1;
    return 0;
}

int menu_idle(uint16_t)
{
    if (!s_on || !s_state.menu || s_view == 0 || !live())
        return 0;
    const int pauser = s_state.pauser & 1, other = pauser ^ 1;
    s_state.menu_ready = 1;
    s_state.menu_phase = peek(0x95);
    if (s_state.menu_switched) {
        menu_inventory_save(s_state.menu_seat);
        menu_inventory_project(pauser);
        s_state.menu_switched = 0;
        rez_mod_cpu_regs regs;
        rez_mod_regs(&regs);
        if (!rez_mod_call_commit(MENU_REDRAW, &regs))
            count_failed();
    }
    menu_inventory_save(pauser);
    if (other_in_play(other))
        move_other_cursor(other);
    poke(0x14, (uint8_t)(peek(0x14) | (s_state.menu_pressed[pauser] & 0x80)));
    if (other_in_play(other) && pressed_a(other))
        other_equips(other);
    if (active()) {
        int chosen = -1;
        if (in_play(0) && pressed_a(0)) {
            if (pauser != 0 && zv4_coop_read(0, 0x0138) == 7)
                chosen = 0;
        } else if (in_play(1) && pressed_a(1) && pauser != 1 && zv4_coop_read(1, 0x0138) == 7) {
            chosen = 1;
        }
        if (chosen >= 0) {
            menu_inventory_project(chosen);
            s_state.menu_switched = 1;
            poke(0x14, 0x80);
            poke(0x16, 0x80);
        }
    }
    s_state.menu_pressed[0] = s_state.menu_pressed[1] = 0;
    return 0;
}

} // namespace zv4_coop

using namespace zv4_coop;

int zv4_coop_menu_active() { return s_on && s_state.menu ? 1 : 0; }

int zv4_coop_menu_ready() { return s_on && s_state.menu && s_state.menu_ready ? 1 : 0; }

int zv4_coop_menu_phase() { return s_state.menu_phase; }
