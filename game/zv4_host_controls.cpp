// Weapon cycling, the graphics copy lists, the save section "zv4.controls" and the PRG copy
// (see game/zv4_host.h).
#include "game/zv4_host.h"

#include <cstdlib>
#include <cstring>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_session.h"

namespace {

// ---- PRG copy ----------------------------------------------------------------------------------

uint8_t *s_cart;      // the PRG copy, or null
// Set only once the bytes are in place, so until then zv4_cart_prg answers 255 for every offset.
uint32_t s_cart_size; // its size (ZV4_PRG_SIZE while held)

// Resets the size with the pointer, so later reads give 255 and zv4_cart_ready gives 0; harmless
// with no copy held.
void cart_drop()
{
    std::free(s_cart);
    s_cart = nullptr;
    s_cart_size = 0;
}

// The byte at a PRG copy offset, read as every PRG read is (zv4_cart_prg).
uint8_t prg_at(uint32_t offset) { return zv4_cart_prg(offset >> 13, offset & 0x1FFF); }

// ---- Graphics copy lists -----------------------------------------------------------------------

enum : uint32_t {
    // The end marker uses up one of the 32 passes in read_list, so a valid list has at most 31
    // entries before it.
    LIST_ENTRIES_MAX = 32,
    WEAPON_LIST_BANK = 40,         // pointers at $B830 + w (low) and $B8A0 + w (high)
    BODY_LIST_BANK = 41,           // lists of bank 41
    // A PRG copy offset, not an address: 0x53816 is bank 41 (0x52000) plus 0x1816, and its high
    // byte is at 0x53876.
    BODY_POINTER_NARROW = 0x53816, // low byte; the high byte lies 96 bytes later
    BODY_POINTER_NORMAL = 0x5384A,
    PALETTE_BANK = 60, // four bytes per weapon at $9B04
};

// One block copy. read_list stores an entry only when the source lies inside the PRG copy and the
// destination inside the 8 KiB of CHR, so users index both without further checks.
struct copy_entry {
    uint32_t source;      // PRG copy offset
    uint32_t destination; // CHR address
    uint32_t length;      // bytes
};

// A decoded list. valid is set only when the end marker is reached; an invalid list may still hold
// the entries read before the failure, so test valid before using them.
struct copy_list {
    int valid;
    int palette_header; // 1: the header holds 8 palette bytes
    uint8_t palette[8];
    copy_entry entries[LIST_ENTRIES_MAX];
    uint32_t count;
};

// Reads the list at address pointer of bank. Weapon lists: any bad entry makes the list invalid;
// counts are pages. Body lists: counts are tiles of 16 bytes and bad entries are passed over.
// Both must end within 32 entries without running past $BFFF.
void read_list(uint32_t bank, uint32_t pointer, bool body, copy_list *out)
{
    *out = copy_list{};
    // zv4_cart_prg keeps only the low 13 address bits, so a pointer outside $A000-$BFFF would
    // silently read some other place in the bank. Without a copy every byte reads 255, which would
    // pass for a valid empty list.
    if (!zv4_cart_ready() || pointer < 0xA000 || pointer > 0xBFFF)
        return;
    uint32_t at = pointer;
    const uint8_t first = zv4_cart_prg(bank, at);
    // Bit 7 clear means this byte is already the first of eight palette bytes; bit 7 set means a
    // header of this one byte.
    if (!(first & 0x80)) {
        if (at + 8 > 0xC000)
            return;
        out->palette_header = 1;
        for (uint32_t k = 0; k < 8; k++)
            out->palette[k] = zv4_cart_prg(bank, at + k);
        at += 8;
    } else {
        at += 1;
    }
    for (uint32_t i = 0; i < LIST_ENTRIES_MAX; i++) {
        if (at > 0xBFFF)
            return;
        const uint8_t entry_bank = zv4_cart_prg(bank, at);
        // Bit 7 in the bank position ends the list, which is the only way it becomes valid; entry
        // banks are therefore 0 to 127.
        if (entry_bank & 0x80) {
            out->valid = 1;
            return;
        }
        if (at + 4 > 0xC000)
            return;
        const uint32_t count = zv4_cart_prg(bank, at + 1);
        const uint32_t source_page = zv4_cart_prg(bank, at + 2);
        const uint32_t destination = (uint32_t)zv4_cart_prg(bank, at + 3) * 256;
        at += 4;
        const uint32_t length = count * (body ? 16 : 256);
        // Bank 2, page $81, count 2 gives source 2 * 8192 + 256 = 16640 and a length of 512 bytes
        // in a weapon list or 32 in a body list. A page below $80 wraps this subtraction, but the
        // page test below rejects it.
        const uint32_t source = entry_bank * 8192 + (source_page - 0x80) * 256;
        const bool good = source_page >= 0x80 && source_page <= 0xBF && count != 0 && source + length <= ZV4_PRG_SIZE &&
                          destination + length <= 0x2000;
        if (!good) {
            // The read position has already moved past the four bytes, so skipping a bad entry
            // keeps the next one aligned.
            if (body)
                continue;
            return;
        }
        out->entries[out->count++] = copy_entry{source, destination, length};
    }
}

// Callers pass weapon 0 to 13. Weapon 3 takes its low pointer byte from $B833 and its high byte
// from $B8A3.
void weapon_list(int weapon, copy_list *out)
{
    const uint32_t lo = zv4_cart_prg(WEAPON_LIST_BANK, 0xB830 + (uint32_t)weapon);
    const uint32_t hi = zv4_cart_prg(WEAPON_LIST_BANK, 0xB8A0 + (uint32_t)weapon);
    read_list(WEAPON_LIST_BANK, hi << 8 | lo, false, out);
}

void body_list(bool narrow, copy_list *out)
{
    const uint32_t base = narrow ? BODY_POINTER_NARROW : BODY_POINTER_NORMAL;
    const uint32_t lo = prg_at(base), hi = prg_at(base + 96);
    read_list(BODY_LIST_BANK, hi << 8 | lo, true, out);
}

// The byte a valid list places at a CHR address (the last entry covering it wins), or -1.
int list_byte(const copy_list &list, uint32_t address)
{
    if (!list.valid)
        return -1;
    int byte = -1;
    // Runs through every entry without stopping, so a later entry overrides an earlier one just as
    // it would when graphics copies them in order.
    for (uint32_t i = 0; i < list.count; i++) {
        const copy_entry &e = list.entries[i];
        if (address >= e.destination && address < e.destination + e.length)
            byte = prg_at(e.source + (address - e.destination));
    }
    return byte;
}

bool body_narrow() { return rez_mod_peek(0x30) == 4 || (rez_mod_peek(0x30) == 6 && rez_mod_peek(0x0468) == 4); }

// Picks the list from the live state in $30 on each call, so a caller that changes the state must
// write $30 first.
int body_pattern(uint32_t address)
{
    copy_list list;
    body_list(body_narrow(), &list);
    return list_byte(list, address);
}

// Validates weapon w's list and, with load, copies it (CHR through the mod interface, outside an
// isolated scope only) and writes its palette bytes. 1 valid (and loaded), 0.
int graphics(int weapon, int load)
{
    if (weapon < 0 || weapon > 13 || !zv4_cart_ready())
        return 0;
    copy_list list;
    weapon_list(weapon, &list);
    if (!list.valid)
        return 0;
    // With load 0 nothing has been written yet, which lets callers reject a bad list before
    // touching CHR or palette.
    if (!load)
        return 1;
    // An isolated scope skips the CHR copy but still writes the palette bytes below. A refused CHR
    // write ends the load before the palette.
    if (!rez_mod_isolated())
        for (uint32_t i = 0; i < list.count; i++) {
            const copy_entry &e = list.entries[i];
            for (uint32_t k = 0; k < e.length; k++)
                if (!rez_mod_chr_poke((uint16_t)(e.destination + k), prg_at(e.source + k)))
                    return 0;
        }
    if (list.palette_header)
        for (uint32_t k = 0; k < 8; k++) {
            rez_mod_poke((uint16_t)(0x0618 + k), list.palette[k]);
            rez_mod_poke((uint16_t)(0x0638 + k), list.palette[k]);
        }
    return 1;
}

// ---- Weapon cycling ----------------------------------------------------------------------------

int s_on;                       // weapon cycling on
zv4_controls_seat s_players[2]; // seat 0 plays player one, seat 1 player two

// Tells whether a weapon change may happen for the seat now; every test must pass. $22, $19 and
// $1A are read directly whichever seat is asked for, the other bytes through the seat's own view.
int safe_for_seat(int seat)
{
    auto seat_byte = [seat](uint16_t address) { return zv4_coop_read(seat, address); };
    if (zv4_coop_enabled() && !zv4_coop_live(seat))
        return 0;
    if (rez_mod_peek(0x22) > 15)
        return 0;
    // Only the low five bits of $B0 count: $80 is refused, $9C passes.
    if (seat_byte(0x0300) != 1 || (seat_byte(0xB0) & 0x1F) == 0)
        return 0;
    const int state = seat_byte(0x30);
    if (state != 0 && state != 1 && state != 3 && state != 4)
        return 0;
    if (rez_mod_peek(0x19) || rez_mod_peek(0x1A))
        return 0;
    return !seat_byte(0x013A) && !seat_byte(0x013C) && !seat_byte(0x013D);
}

// Turns held buttons into single presses. L going down sets request to 1; while L stays down, bits
// & ~old is 0 and nothing is added. The request waits until the dispatch hook takes it, but L and
// R together, or an unsafe frame, clear it.
void sample(int seat, uint32_t word)
{
    zv4_controls_seat &p = s_players[seat];
    const uint8_t bits = (uint8_t)(word & 3);
    const uint8_t old = p.held;
    // Updated even in unsafe frames, so a button held through one does not count as a new press
    // when it ends.
    p.held = bits;
    if (s_on && bits != 3 && safe_for_seat(seat))
        p.request = (uint8_t)(p.request | (bits & ~old));
    else
        p.request = 0;
}

// Leaves the changes counters alone; only the power reset or a loaded section alters those.
void clear_seats()
{
    for (zv4_controls_seat &p : s_players) {
        p.held = 0;
        p.request = 0;
    }
}

// ---- Save section ------------------------------------------------------------------------------

const char k_magic[4] = {'Z', '4', 'W', '2'};

int valid(const uint8_t *data, uint32_t length)
{
    // An empty section is accepted only while cycling is off; set then zeroes both records.
    if (length == 0)
        return s_on ? 0 : 1;
    if (!data || length != 32)
        return 0;
    for (int seat = 0; seat < 2; seat++) {
        const uint8_t *r = data + 16 * seat;
        // The saved switch must equal the current one, so a state saved with cycling on is refused
        // while it is off, and the other way round.
        if (std::memcmp(r, k_magic, 4) != 0 || r[4] != (uint8_t)s_on || r[5] > 3 || r[6] > 3)
            return 0;
    }
    return 1;
}

// Returns the 32 bytes written, or -1 when the buffer is null or too small. It also stamps the
// magic and the switch into the live records.
int32_t get(uint8_t *buffer, uint32_t capacity)
{
    if (!buffer || capacity < 32)
        return -1;
    for (int seat = 0; seat < 2; seat++) {
        zv4_controls_seat &p = s_players[seat];
        std::memcpy(p.magic, k_magic, 4);
        p.on = (uint8_t)s_on;
        uint8_t *r = buffer + 16 * seat;
        std::memcpy(r, p.magic, 4);
        r[4] = p.on;
        r[5] = p.held;
        r[6] = p.request;
        r[7] = p.zero;
        // Written byte by byte so the layout does not depend on the host: 258 changes gives 2, 1
        // and then six zeros.
        for (int k = 0; k < 8; k++)
            r[8 + k] = (uint8_t)(p.changes >> (8 * k));
    }
    return 32;
}

int set(const uint8_t *data, uint32_t length)
{
    // Checked before any record is touched, so refused data leaves both seats as they were.
    if (!valid(data, length))
        return 0;
    if (length == 0) {
        std::memset(s_players, 0, sizeof s_players);
        return 1;
    }
    for (int seat = 0; seat < 2; seat++) {
        const uint8_t *r = data + 16 * seat;
        zv4_controls_seat &p = s_players[seat];
        std::memcpy(p.magic, r, 4);
        p.on = r[4];
        p.held = r[5];
        p.request = r[6];
        p.zero = r[7];
        p.changes = 0;
        for (int k = 0; k < 8; k++)
            p.changes |= (uint64_t)r[8 + k] << (8 * k);
    }
    return 1;
}

} // namespace

// ---- PRG copy ----------------------------------------------------------------------------------

uint8_t zv4_cart_prg(uint32_t bank, uint32_t address)
{
    // Computed in 64 bits so that a huge bank number cannot wrap back into the copy. Bank 41,
    // address $B816 gives 335872 + 6166 = 342038, or 0x53816.
    const uint64_t offset = (uint64_t)bank * 8192 + (address & 0x1FFF);
    return offset < s_cart_size && s_cart ? s_cart[offset] : 255;
}

int zv4_cart_ready() { return s_cart && s_cart_size == ZV4_PRG_SIZE ? 1 : 0; }

// Drops the old copy first, so a cartridge of another size, a failed allocation or a short copy
// leaves none.
void zv4_cart_refresh()
{
    cart_drop();
    const uint32_t size = rez_mod_copy_cart_payload(nullptr, 0);
    if (size != ZV4_PRG_SIZE)
        return;
    s_cart = static_cast<uint8_t *>(std::malloc(size));
    if (!s_cart)
        return;
    if (rez_mod_copy_cart_payload(s_cart, size) != size) {
        cart_drop();
        return;
    }
    s_cart_size = size;
}

void zv4_cart_set_for_tests(const uint8_t *data, size_t size)
{
    cart_drop();
    if (!data || size != ZV4_PRG_SIZE)
        return;
    s_cart = static_cast<uint8_t *>(std::malloc(size));
    if (!s_cart)
        return;
    std::memcpy(s_cart, data, size);
    s_cart_size = (uint32_t)size;
}

// ---- Weapon cycling ----------------------------------------------------------------------------

int zv4_controls_dispatch(uint16_t)
{
    if (rez_mod_isolated())
        return 0;
    zv4_controls_seat &local = s_players[zv4_coop_seat() & 1];
    // The rival character goes first. When it takes over the frame, the waiting press is dropped
    // and the player routine is skipped.
    if (zv4_brak_dispatch()) {
        local.request = 0;
        return 1;
    }
    const uint8_t request = local.request;
    // Cleared before the tests below, so a press that cannot be served is lost, not carried out
    // later.
    local.request = 0;
    // A request of 3 (L and R pressed in separate frames since the last run) has no direction and
    // is refused.
    if (!s_on || !zv4_cart_ready() || !safe_for_seat(zv4_coop_seat() & 1) || (request != 1 && request != 2))
        return 0;
    const int current = rez_mod_peek(0xA0);
    if (current > 13)
        return 0;
    const int step = request == 1 ? -1 : 1;
    int candidate = current;
    for (;;) {
        // Adding 14 keeps the value from going negative: L from 0 gives 13, and R from 13 gives 28
        // % 14 = 0.
        candidate = (candidate + step + 14) % 14;
        if (candidate == current)
            return 0;
        // Weapon 0 needs no acquired bit. From 0 with only weapon 5 acquired, R passes over 1 to 4
        // and stops at 5.
        if (candidate == 0 || (rez_mod_peek((uint16_t)(0xB0 + candidate)) & 0x80))
            break;
    }
    if (zv4_controls_equip(candidate))
        local.changes++;
    return 0;
}

int zv4_controls_equip(int weapon)
{
    if (!zv4_cart_ready() || weapon < 0 || weapon > 13)
        return 0;
    if (weapon != 0 && !(rez_mod_peek((uint16_t)(0xB0 + weapon)) & 0x80))
        return 0;
    // Validates the list without loading it, so a bad one is refused before any game byte changes.
    if (!graphics(weapon, 0))
        return 0;
    // Leaving weapon 3 in state 4 rewrites the body tiles $1100-$12FF from the body list of the
    // state the player then has (0): every address must have its byte before any CHR changes.
    const bool body_rewrite = rez_mod_peek(0x30) == 4 && rez_mod_peek(0xA0) == 3 && !rez_mod_isolated();
    copy_list body;
    if (body_rewrite) {
        body_list(false, &body);
        for (uint32_t address = 0x1100; address < 0x1300; address++)
            if (list_byte(body, address) < 0)
                return 0;
    }
    const int result = graphics(weapon, 1);
    if (!result)
        return 0;
    // Weapon 5 is shown as $85, weapon 0 as plain 0.
    const uint8_t shown = weapon ? (uint8_t)(weapon | 0x80) : 0;
    if (rez_mod_peek(0x30) == 4) {
        // Read before $A0 is overwritten, since the test for leaving weapon 3 needs the old value.
        const int old = rez_mod_peek(0xA0);
        rez_mod_poke(0xA0, (uint8_t)weapon);
        rez_mod_poke(0x0131, shown);
        if (old == 3) {
            // Must come before the loop: body_pattern chooses its list by $30, and only state 0
            // selects the normal list that was checked above.
            rez_mod_poke(0x30, 0);
            if (!rez_mod_isolated())
                for (uint32_t address = 0x1100; address < 0x1300; address++) {
                    const int byte = body_pattern(address);
                    if (byte < 0 || !rez_mod_chr_poke((uint16_t)address, (uint8_t)byte))
                        return 0;
                }
        }
    } else {
        rez_mod_poke(0xA0, (uint8_t)weapon);
        rez_mod_poke(0x0131, shown);
    }
    rez_mod_poke(0x35, 0);
    rez_mod_poke(0x36, 0);
    rez_mod_poke(0x04C8, 0);
    // Starts at 1 because entry 0 is not to be cleared: $0300 is the byte safe_for_seat requires
    // to be 1.
    for (uint16_t k = 1; k <= 4; k++) {
        rez_mod_poke((uint16_t)(0x05A0 + k), 0);
        rez_mod_poke((uint16_t)(0x0300 + k), 0);
        rez_mod_poke((uint16_t)(0x05B8 + k), 0);
        rez_mod_poke((uint16_t)(0x0450 + k), 0);
        rez_mod_poke((uint16_t)(0x0438 + k), 0xFF);
    }
    // Reads three of the weapon's four bytes; weapon 5 starts at $9B04 + 20 = $9B18.
    for (uint32_t k = 0; k < 3; k++) {
        const uint8_t colour = zv4_cart_prg(PALETTE_BANK, 0x9B04 + 4 * (uint32_t)weapon + k);
        rez_mod_poke((uint16_t)(0x0611 + k), colour);
        rez_mod_poke((uint16_t)(0x0631 + k), colour);
    }
    rez_mod_poke(0x18, 0xFF);
    return result;
}

// Unlike zv4_controls_equip, does not ask whether the weapon is acquired and leaves $A0 and $0131
// alone.
int zv4_controls_art(int weapon)
{
    if (weapon < 0 || weapon > 13 || !zv4_cart_ready() || !graphics(weapon, 0))
        return 0;
    return graphics(weapon, 1);
}

// Works the byte out from the lists without writing CHR, and decodes them again on every call.
uint8_t zv4_controls_pattern(int weapon, uint16_t chr_address)
{
    const uint32_t address = chr_address & 0x1FFF;
    if (weapon < 0 || weapon > 13 || !zv4_cart_ready())
        return rez_render_chr(address);
    const int body = body_pattern(address);
    if (body >= 0)
        return (uint8_t)body;
    copy_list list;
    weapon_list(weapon, &list);
    const int byte = list_byte(list, address);
    return byte >= 0 ? (uint8_t)byte : rez_render_chr(address);
}

// The hook is shared, so turning cycling off leaves it enabled while the rival character is on.
void zv4_controls_refresh() { nes_mod_set_function_hook_enabled("zv4.player.dispatch", s_on || zv4_brak_enabled()); }

void zv4_controls_set(int on)
{
    // Reduced to 0 or 1 because valid compares it with the saved byte, and set before the refresh
    // that reads it.
    s_on = on ? 1 : 0;
    clear_seats();
    zv4_controls_refresh();
}

int zv4_controls_enabled() { return s_on; }

const zv4_controls_seat *zv4_controls_seat_record(int seat)
{
    return seat == 0 || seat == 1 ? &s_players[seat] : nullptr;
}

// Clears the changes counters too; the switch itself stays as it was.
void zv4_controls_power() { std::memset(s_players, 0, sizeof s_players); }

void zv4_controls_input()
{
    sample(0, nes_input_game_buttons(1));
    if (zv4_coop_enabled()) {
        sample(1, nes_input_game_buttons(2));
    } else {
        // With co-op off seat 1 is not sampled; a request it already has survives only while
        // cycling is on and the seat is safe.
        s_players[1].held = 0;
        if (!(s_on && safe_for_seat(1)))
            s_players[1].request = 0;
    }
}

int zv4_controls_register_section()
{
    // The validator is registered only if the section itself was taken.
    return nes_mod_register_savestate_hook("zv4.controls", get, set) &&
           nes_mod_register_savestate_validator("zv4.controls", valid);
}
