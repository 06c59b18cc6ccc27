// The rival character: switches, the Select swap, frame end, status, the "zv4.brak" section and
// the combat rules of his traits at the entries of the game's shot and damage routines (see
// game/zv4_brak.h).
#include "game/zv4_brak.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_view.h"
#include "platform/pl_digest.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_run.h"

namespace {

int s_on;        // the rival character on; default 0
int s_mode = 1;  // 1 brakka's traits, 0 his look only; default 1
int s_start = 1; // the solo starting character, 1 brakka; default 1
zv4_brak_seat s_players[2];
// A reflection prepared for co-op's isolated run of the other seat (not saved: it lives for that
// run only).
struct guest_reflection {
    uint32_t active; // 0/1
    uint32_t bullet; // the enemy bullet's slot
    uint32_t slot;   // the player shot slot it goes to
    uint8_t bytes[30];
} s_guest;
zv4_brak_atlas s_atlas;
int s_loaded;

const char k_magic[4] = {'Z', '4', 'P', '3'};
enum : uint8_t { SWAP_SOUND = 0x33, SWAP_FRAMES = 32 };

uint8_t peek(uint16_t a) { return rez_mod_peek(a); }
void poke(uint16_t a, uint8_t v) { rez_mod_poke(a, v); }

int local_seat() { return zv4_coop_seat() & 1; }
zv4_brak_seat &local() { return s_players[local_seat()]; }

void sound(uint8_t request)
{
    const uint16_t slot = (uint16_t)(0xDC + (peek(0xDA) & 7));
    if (peek(slot) != 0x88)
        return;
    poke(slot, request);
    poke(0xDA, (uint8_t)((peek(0xDA) + 1) & 7));
}

void end_swap(zv4_brak_seat &seat)
{
    if (!seat.swap)
        return;
    poke(0x05B8, seat.keep_05b8);
    poke(0x3C, seat.keep_3c);
    seat.swap = 0;
}

bool player_ready()
{
    if (peek(0x22) > 15 || peek(0x0300) != 1 || (peek(0xB0) & 0x1F) == 0 || peek(0x0390) != 0)
        return false;
    const uint8_t state = peek(0x30);
    if (state != 0 && state != 1 && state != 3)
        return false;
    for (uint16_t a : {0x19, 0x1A, 0xAD, 0x0133, 0x013A, 0x013C, 0x013D})
        if (peek(a))
            return false;
    return true;
}

// ---- The "zv4.brak" section ------------------------------------------------------------------

bool acceptable(const uint8_t *bytes, uint32_t length)
{
    if (length == 0)
        return !s_on;
    if (length != sizeof s_players || !bytes)
        return false;
    zv4_brak_seat seats[2];
    std::memcpy(seats, bytes, sizeof seats);
    for (const zv4_brak_seat &s : seats)
        if (std::memcmp(s.magic, k_magic, 4) != 0 || s.on != s_on || s.mode != s_mode || s.swap > SWAP_FRAMES ||
            s.character > 1 || s.reflected[0] > 1 || s.reflected[1] > 1 || s.reflected[2] > 1)
            return false;
    return true;
}

int32_t section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < sizeof s_players)
        return -1;
    for (zv4_brak_seat &s : s_players) {
        std::memcpy(s.magic, k_magic, 4);
        s.on = (uint8_t)s_on;
        s.mode = (uint8_t)s_mode;
    }
    std::memcpy(buffer, s_players, sizeof s_players);
    return (int32_t)sizeof s_players;
}

int section_set(const uint8_t *bytes, uint32_t length)
{
    if (!acceptable(bytes, length))
        return 0;
    if (length == 0)
        std::memset(s_players, 0, sizeof s_players);
    else
        std::memcpy(s_players, bytes, sizeof s_players);
    return 1;
}

int section_valid(const uint8_t *bytes, uint32_t length) { return acceptable(bytes, length) ? 1 : 0; }

// ---- Combat rules at the game's routines ------------------------------------------------------

bool in_scope() { return !rez_mod_isolated() || zv4_coop_native_scope(); }

bool traits() { return zv4_brak_selected() && s_mode; }

rez_mod_cpu_regs regs_now()
{
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    return regs;
}

// $8D5C, Y the slot of the new shot: at most two ordinary shots on screen (reflected ones apart).
int shot(uint16_t)
{
    const rez_mod_cpu_regs regs = regs_now();
    zv4_brak_seat &seat = local();
    if (regs.y >= 1 && regs.y <= 3)
        seat.reflected[regs.y - 1] = 0;
    if (!traits() || !in_scope() || peek(0x11) != 0x18)
        return 0;
    int ordinary = 0;
    for (int k = 1; k <= 3; k++)
        ordinary += peek((uint16_t)(0x0300 + k)) == 2 && peek((uint16_t)(0x0558 + k)) == 0x18 && !seat.reflected[k - 1];
    if (ordinary < 2)
        return 0;
    seat.limited++;
    return 1;
}

// $8DC3, Y the new shot's slot: the rival's shots leave at his own height.
int muzzle(uint16_t)
{
    if (!zv4_brak_selected() || !in_scope())
        return 0;
    const rez_mod_cpu_regs regs = regs_now();
    const uint8_t state = peek(0x30);
    int offset = 3;
    if (state == 3)
        offset = -4;
    else if (state == 0 && (uint8_t)(peek(0x0558) - peek(0x33)) == 4 && (peek(0x0540) & 3) == 1)
        offset = 2;
    const int y = peek(0x0378) + offset;
    if (regs.y >= 1 && regs.y <= 3 && y >= 0 && y <= 239)
        poke((uint16_t)(0x0378 + regs.y), (uint8_t)y);
    return 0;
}

// $81E4, A the damage value, Y an index: the rival's reduction from the table at $8413.
int damage(uint16_t)
{
    if (!traits() || local().swap || !in_scope())
        return 0;
    rez_mod_cpu_regs regs = regs_now();
    const uint8_t d = peek((uint16_t)(0x8413 + regs.y));
    regs.a = d < regs.a ? (uint8_t)(regs.a - d) : 0;
    rez_mod_set_regs(&regs);
    return 0;
}

// $FA47, Y a shot slot: a reflected shot enters with its N flag clear.
int skip_reflected(uint16_t)
{
    if (!s_on || !in_scope())
        return 0;
    rez_mod_cpu_regs regs = regs_now();
    if (regs.y < 1 || regs.y > 3 || !local().reflected[regs.y - 1] || peek((uint16_t)(0x0300 + regs.y)) != 2)
        return 0;
    regs.p = (uint8_t)(regs.p & 0x7F);
    rez_mod_set_regs(&regs);
    return 0;
}

// 1 when the enemy bullet in slot X can be reflected now: brakka with traits standing in state 1,
// the bullet of type $51 or $B1 in front of him (0..20 pixels, -16..12 lines).
bool reflection_bullet(int x)
{
    if (!traits() || local().swap || peek(0x30) != 1 || peek(0x32) != 0 || peek(0x0390) != 0)
        return false;
    for (uint16_t a : {0x19, 0x1A, 0xAD, 0x0133})
        if (peek(a))
            return false;
    if (x < 8 || x > 23)
        return false;
    const uint8_t type = peek((uint16_t)(0x0300 + x));
    if (type != 0x51 && type != 0xB1)
        return false;
    const int bx = peek((uint16_t)(0x0348 + x)) << 8 | peek((uint16_t)(0x0330 + x));
    const int px = peek(0x0348) << 8 | peek(0x0330);
    const int dx = bx - px, dy = peek((uint16_t)(0x0378 + x)) - peek(0x0378);
    const bool front = (peek(0x0528) & 0x40) ? dx >= 0 && dx <= 20 : dx >= -20 && dx <= 0;
    return front && dy >= -16 && dy <= 12 && peek((uint16_t)(0x0390 + x)) == 0;
}

// Inside an open isolated scope, which it closes: the 30 bytes of a new shot for slot i made by
// the game's shot routine as an ordinary shot of weapon 0. 1 when both calls succeeded.
bool reflection_packet(int i, uint8_t out[30])
{
    rez_mod_cpu_regs regs = regs_now();
    poke(0xF5, 0x3C);
    poke(0xF6, 0x3D);
    rez_mod_cpu_regs r = regs;
    const bool mapped = rez_mod_call(0xFF37, &r) != 0;
    poke(0xA0, 0);
    poke(0x35, 0);
    poke(0x36, 7);
    poke(0x11, 0x18);
    poke(0x12, 0x21);
    bool made = false;
    if (mapped) {
        r = regs;
        r.x = 0;
        r.y = (uint8_t)i;
        made = rez_mod_call(0x8D5C, &r) != 0;
    }
    for (int k = 0; k < 30; k++)
        out[k] = peek((uint16_t)(0x0300 + 24 * k + i));
    rez_mod_isolate_end();
    return mapped && made;
}

// $81CC, X an enemy bullet's slot: the shield takes a reflectable bullet and makes a reflected
// shot of it in a free shot slot; 1 skips the game's hit.
int shield(uint16_t)
{
    if (!in_scope())
        return 0;
    const int x = regs_now().x;
    if (!reflection_bullet(x))
        return 0;
    zv4_brak_seat &seat = local();
    const bool isolated = rez_mod_isolated() != 0;
    int i = 0;
    if (isolated && s_guest.active && s_guest.slot >= 1 && s_guest.slot <= 3 &&
        peek((uint16_t)(0x0300 + s_guest.slot)) == 0)
        i = (int)s_guest.slot;
    for (int k = 1; k <= 3 && !i; k++)
        if (peek((uint16_t)(0x0300 + k)) == 0)
            i = k;
    if (i) {
        uint8_t packet[30];
        bool have = false;
        if (isolated) {
            // Inside co-op's run only the reflection prepared for this bullet and slot is used.
            have = s_guest.active && s_guest.bullet == (uint32_t)x && s_guest.slot == (uint32_t)i;
            if (have)
                std::memcpy(packet, s_guest.bytes, sizeof packet);
        } else {
            // The packet is made on the machine of a scope (opened here, closed by the packet).
            have = rez_mod_isolate_begin() && reflection_packet(i, packet);
        }
        if (have) {
            for (int k = 0; k < 30; k++)
                poke((uint16_t)(0x0300 + 24 * k + i), packet[k]);
            poke((uint16_t)(0x0330 + i), peek((uint16_t)(0x0330 + x)));
            poke((uint16_t)(0x0348 + i), peek((uint16_t)(0x0348 + x)));
            poke((uint16_t)(0x0378 + i), peek((uint16_t)(0x0378 + x)));
            poke((uint16_t)(0x0390 + i), 0);
            seat.reflected[i - 1] = 1;
            seat.reflections++;
        }
    }
    poke((uint16_t)(0x0300 + x), 0);
    poke((uint16_t)(0x05A0 + x), 0);
    poke((uint16_t)(0x0528 + x), 0);
    seat.blocks++;
    sound(0x2B);
    return 1;
}

// The 30 bytes of object slot k.
void read_slot(int k, uint8_t out[30])
{
    for (int a = 0; a < 30; a++)
        out[a] = peek((uint16_t)(0x0300 + 24 * a + k));
}

void write_slot(int k, const uint8_t bytes[30])
{
    for (int a = 0; a < 30; a++)
        poke((uint16_t)(0x0300 + 24 * a + k), bytes[a]);
}

// The local seat's reflected shots against enemy x, from slot 3 down: each is tried in a scope of
// its own with the game's collision routine and, on a hit, its hurt or burst routines; a hit's
// bytes (both slots, $BF, the sound ring) are written back and counted.
void reflected_hits_actor(int x)
{
    if (x < 5 || x > 23)
        return;
    const uint16_t type_at = (uint16_t)(0x0300 + x), attr_at = (uint16_t)(0x0528 + x);
    if (peek(type_at) == 0 || !(peek(attr_at) & 0x80) || (peek(attr_at) & 0x04))
        return;
    zv4_brak_seat &seat = local();
    for (int s = 3; s >= 1; s--) {
        if (!seat.reflected[s - 1] || peek((uint16_t)(0x0300 + s)) != 2 || !(peek((uint16_t)(0x0528 + s)) & 0x80))
            continue;
        const uint32_t value_at = 0x41700u + peek(type_at);
        const uint8_t v = zv4_cart_prg(value_at >> 13, value_at & 0x1FFF);
        const uint8_t remembered = peek((uint16_t)(0x0408 + x));
        if (!rez_mod_isolate_begin())
            continue;
        const rez_mod_cpu_regs regs = regs_now();
        poke(0x00, peek((uint16_t)(0x0330 + s)));
        poke(0x01, peek((uint16_t)(0x0348 + s)));
        poke(0x02, peek((uint16_t)(0x0378 + s)));
        const uint32_t box = 0xFACEu + 2u * peek((uint16_t)(0x0408 + s));
        poke(0xE6, zv4_cart_prg(63, box & 0x1FFF));
        poke(0xE7, zv4_cart_prg(63, (box + 1) & 0x1FFF));
        rez_mod_cpu_regs r = regs;
        r.x = (uint8_t)x;
        bool hit = false;
        if (rez_mod_call(0xFA82, &r) && !(r.p & 0x01)) {
            poke(0xA0, 0);
            poke(0x10, (uint8_t)s);
            poke(0x12, v);
            r = regs;
            r.x = (uint8_t)x;
            r.y = (uint8_t)s;
            if ((remembered & 0x40) && v) {
                hit = rez_mod_call(0x82A4, &r) != 0;
            } else {
                r.a = 0x2B;
                if (rez_mod_call(0xF6BE, &r)) {
                    r.x = (uint8_t)x;
                    r.y = (uint8_t)s;
                    hit = rez_mod_call(0xFCCF, &r) != 0;
                }
                const uint16_t spent = (uint16_t)(0x0420 + s);
                poke((uint16_t)(0x0300 + s), 3);
                poke(spent, (uint8_t)((peek(spent) ^ 3) | 8));
                poke((uint16_t)(0x03A8 + s), 0);
                poke((uint16_t)(0x03D8 + s), 0);
                poke((uint16_t)(0x03C0 + s), 4);
                poke((uint16_t)(0x03F0 + s), 4);
            }
        }
        uint8_t shot_bytes[30], enemy_bytes[30], ring[8];
        read_slot(s, shot_bytes);
        read_slot(x, enemy_bytes);
        const uint8_t bf = peek(0xBF), da = peek(0xDA);
        for (int k = 0; k < 8; k++)
            ring[k] = peek((uint16_t)(0xDC + k));
        rez_mod_isolate_end();
        if (!hit)
            continue;
        write_slot(s, shot_bytes);
        write_slot(x, enemy_bytes);
        poke(0xBF, bf);
        poke(0xDA, da);
        for (int k = 0; k < 8; k++)
            poke((uint16_t)(0xDC + k), ring[k]);
        seat.hits++;
        if (peek((uint16_t)(0x0300 + s)) != 2)
            seat.reflected[s - 1] = 0;
        if (peek(type_at) == 0 || !(peek((uint16_t)(0x0408 + x)) & 0x40))
            break;
    }
}

// $81B2, X an enemy's slot: the rival's reflected shots hurt enemies.
int reflected_hits(uint16_t)
{
    if (!s_on || rez_mod_isolated())
        return 0;
    reflected_hits_actor(regs_now().x);
    return 0;
}

// The combat plugins, switched with the rival character.
const struct {
    const char *name;
    uint16_t address;
    nes_mod_function_entry_fn callback;
} k_plugins[] = {
    {"zv4.brak.shot", 0x8D5C, shot},
    {"zv4.brak.muzzle", 0x8DC3, muzzle},
    {"zv4.brak.damage", 0x81E4, damage},
    {"zv4.brak.shield", 0x81CC, shield},
    {"zv4.brak.skip-reflected", 0xFA47, skip_reflected},
    {"zv4.brak.reflected-hits", 0x81B2, reflected_hits},
};

} // namespace

int zv4_brak_set(int on, int mode, int start)
{
    on = on ? 1 : 0;
    if (on) {
        if (!s_loaded) {
            char message[160];
            if (!rez_brakka_atlas_load(&s_atlas, ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE, ZV4_BRAK_JUMP_PNG,
                                       ZV4_BRAK_JUMP_PNG_SIZE, message, sizeof message)) {
                std::fprintf(stderr, "[Brakka] %s\n", message);
                return 0;
            }
            s_loaded = 1;
        }
        const int was_on = s_on;
        s_start = start ? 1 : 0;
        s_mode = mode ? 1 : 0;
        if (!was_on || rez_ring_frame == 0)
            local().character = (uint8_t)s_start;
    } else {
        s_start = start ? 1 : 0;
        s_mode = mode ? 1 : 0;
        end_swap(local());
    }
    s_on = on;
    for (const auto &p : k_plugins)
        nes_mod_set_function_hook_enabled(p.name, on);
    zv4_view_enable(on);
    zv4_controls_refresh();
    return 1;
}

int zv4_brak_enabled() { return s_on; }

int zv4_brak_selected()
{
    if (!s_on)
        return 0;
    if (zv4_coop_enabled())
        return zv4_coop_character() == 1 ? 1 : 0;
    return local().character == 1 ? 1 : 0;
}

int zv4_brak_swapping() { return s_on && !zv4_coop_enabled() && local().swap ? 1 : 0; }

int zv4_brak_active() { return s_on && (zv4_brak_selected() || zv4_brak_swapping()) ? 1 : 0; }

const zv4_brak_atlas *zv4_brak_atlas_loaded() { return s_loaded ? &s_atlas : nullptr; }

const zv4_brak_seat *zv4_brak_seat_record(int seat) { return seat == 0 || seat == 1 ? &s_players[seat] : nullptr; }

void zv4_brak_cancel_swap() { end_swap(local()); }

void zv4_brak_guest_collision(int bullet)
{
    std::memset(&s_guest, 0, sizeof s_guest);
    if (!s_on || rez_mod_isolated())
        return;
    reflected_hits_actor(bullet);
    if (!reflection_bullet(bullet))
        return;
    int i = 0;
    for (int k = 1; k <= 3 && !i; k++)
        if (peek((uint16_t)(0x0300 + k)) == 0)
            i = k;
    if (!i || !rez_mod_isolate_begin())
        return;
    if (reflection_packet(i, s_guest.bytes)) {
        s_guest.active = 1;
        s_guest.bullet = (uint32_t)bullet;
        s_guest.slot = (uint32_t)i;
    }
}

void zv4_brak_guest_collision_end() { s_guest.active = 0; }

int zv4_brak_dispatch()
{
    if (!s_on || zv4_coop_enabled() || rez_mod_isolated())
        return 0;
    zv4_brak_seat &seat = local();
    if (!seat.swap && (peek(0x14) & 0x20) && player_ready()) {
        seat.swap = 1;
        seat.keep_05b8 = peek(0x05B8);
        seat.keep_3c = peek(0x3C);
        seat.switches++;
        poke(0x35, 0);
        poke(0x36, 0);
        sound(SWAP_SOUND);
    }
    if (!seat.swap)
        return 0;
    poke(0x05B8, 0x80);
    poke(0x3C, 2);
    return 1;
}

void zv4_brak_end()
{
    const int seats = zv4_coop_enabled() ? 2 : 1;
    for (int s = 0; s < seats; s++)
        for (int k = 0; k < 3; k++)
            if (zv4_coop_read(s, (uint16_t)(0x0301 + k)) != 2)
                s_players[s].reflected[k] = 0;
    if (!s_on || zv4_coop_enabled())
        return;
    zv4_brak_seat &seat = local();
    if (!seat.swap)
        return;
    if (seat.swap == 16) {
        seat.character ^= 1;
        sound(SWAP_SOUND);
    }
    if (++seat.swap > SWAP_FRAMES)
        end_swap(seat);
}

int zv4_brak_drawn_frame()
{
    const uint8_t frame = peek(0x0558);
    if (!zv4_cart_ready() || frame == 0)
        return -1;
    const uint8_t b = zv4_cart_prg(62, (uint32_t)(0xDFFA + peek(0x0300)));
    if (b > 63)
        return -1;
    const uint16_t p =
        (uint16_t)(zv4_cart_prg(b, (uint32_t)(0xBE00 + frame)) | zv4_cart_prg(b, (uint32_t)(0xBF00 + frame)) << 8);
    if (p < 0x8000 || p > 0xBFFD)
        return -1;
    const uint32_t bank = p <= 0x9FFF ? (uint32_t)(b - 1) : b;
    return zv4_cart_prg(bank, (uint32_t)(p + (peek(0x0540) & 0x7F) + 2));
}

int zv4_brak_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    const zv4_brak_seat &seat = local();
    return std::snprintf(buffer, size,
                         "\"brak\":%d,\"mode\":%d,\"swap\":%u,\"switches\":%llu,\"limited\":%llu,"
                         "\"pose\":%d,\"blocks\":%llu,\"reflections\":%llu,\"hits\":%llu,\"shots\":[%u,%u,%u]",
                         zv4_brak_selected(), s_mode, (unsigned)seat.swap, (unsigned long long)seat.switches,
                         (unsigned long long)seat.limited, zv4_brak_drawn_frame(), (unsigned long long)seat.blocks,
                         (unsigned long long)seat.reflections, (unsigned long long)seat.hits, (unsigned)peek(0x0301),
                         (unsigned)peek(0x0302), (unsigned)peek(0x0303));
}

namespace {

// The player's side of a reflectable bullet: brakka with traits, no swap, standing in state 1 on
// the ground, nothing under way.
bool shield_ready()
{
    if (!traits() || local().swap || peek(0x30) != 1 || peek(0x32) != 0 || peek(0x0390) != 0)
        return false;
    for (uint16_t a : {0x19, 0x1A, 0xAD, 0x0133})
        if (peek(a))
            return false;
    return true;
}

uint8_t pose_of(zv4_body_record &b)
{
    static const uint8_t run[4] = {0, 1, 2, 1};
    const int d = peek(0x0558) - peek(0x33);
    const bool firing = peek(0x33) > 1 && peek(0xA0) != 0;
    const bool ground = peek(0x32) == 0;
    const int f = zv4_brak_drawn_frame();
    const uint8_t step = peek(0x0540);
    switch (peek(0x30)) {
    case 1:
        if (!ground)
            return firing ? 27 : 9;
        return shield_ready() ? 4 : 15;
    case 2:
        return 20;
    case 3:
        b.flip_h = step & 1;
        return !ground ? 18 : d == 20 ? 24 : 16;
    case 6:
        if (f == 14)
            b.visible = 0;
        return 5;
    case 8:
    case 10:
        if (peek(0x0558) == peek(0x33))
            b.visible = 0;
        return f == 19 ? 23 : f == 20 ? 22 : 21;
    default:
        if (d == 4)
            return (uint8_t)((firing ? 28 : ground ? 6 : 10) + run[step & 3]);
        if (d == 13)
            return (uint8_t)(31 + (step & 1));
        return firing ? 26 : !ground ? 13 : (uint8_t)((peek(0x94) >> 3) & 3);
    }
}

} // namespace

void zv4_brak_body(zv4_body_record *out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    zv4_body_record &b = *out;
    b.x = peek(0x13);
    b.y = peek(0x12);
    b.flip_h = peek(0x0528) >> 6 & 1;
    b.behind = peek(0x0528) >> 5 & 1;
    b.visible = s_on && peek(0x22) <= 15 && (zv4_brak_selected() || zv4_brak_swapping()) ? 1 : 0;
    b.state = peek(0x30);
    b.weapon = peek(0xA0);
    b.charge = peek(0x35);
    for (int i = 0; i < 8; i++) {
        b.palette[i] = peek((uint16_t)(0x0610 + i));
        b.palette_b[i] = peek((uint16_t)(0x0630 + i));
    }
    const uint8_t swap = zv4_brak_swapping() ? local().swap : 0;
    if (swap) {
        b.pose = 21;
        b.y = (int16_t)(b.y - 16 * (swap <= 16 ? swap - 1 : 32 - swap));
        return;
    }
    b.pose = pose_of(b);
}

int zv4_brak_source_hash(uint8_t out[32])
{
    uint8_t both[64];
    pl_sha256(ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE, both);
    pl_sha256(ZV4_BRAK_JUMP_PNG, ZV4_BRAK_JUMP_PNG_SIZE, both + 32);
    pl_sha256(both, sizeof both, out);
    return 1;
}

void zv4_brak_power()
{
    std::memset(s_players, 0, sizeof s_players);
    s_players[0].character = s_players[1].character = (uint8_t)s_start;
    zv4_view_power();
}

void zv4_brak_register()
{
    static int done;
    if (done)
        return;
    done = 1;
    // The combat plugins and the "zv4.brak" section come first, then the compositor's meters,
    // hooks and sections: the order of the save-state sections follows.
    int ok = 1;
    for (const auto &p : k_plugins)
        ok &= nes_mod_register_function_entry_plugin(p.name, p.address, p.callback);
    if (!ok)
        std::fprintf(stderr, "[Brakka] a combat plugin was refused\n");
    if (!nes_mod_register_savestate_hook("zv4.brak", section_get, section_set) ||
        !nes_mod_register_savestate_validator("zv4.brak", section_valid))
        std::fprintf(stderr, "[Brakka] the save section was refused\n");
    zv4_view_register();
}
