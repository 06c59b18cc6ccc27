// Weapon cycling on the booted fixture: equips against the ROM file, L/R stepping and wrapping,
// the presses that are dropped or forgotten, the save section through real save states and its
// validator, the PRG copy and bad graphics lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/rez_mod_state.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_state.h"
#include "zv4_support.h"

namespace {

using zv4_test::frame;

// Bits of the per-seat game word given to frame() and rez_session_game_input(). They combine, so
// both held together is 3.
enum : uint8_t { GAME_L = 1, GAME_R = 2 };

// One weapon's list as the ROM file holds it: the copied (CHR address, PRG offset, length) runs
// and the palette header, read straight from the file.
struct file_list {
    // Parallel arrays: index e in all three describes one copied run. All values are in bytes,
    // already scaled from the list's 256-byte units.
    std::vector<uint32_t> destination, source, length;
    // Eight bytes, or empty when the list has no palette header.
    std::vector<uint8_t> palette;
};

// Works the list out from the raw file without calling the code under test, so the expected bytes
// don't depend on that code's own parser. The walk ends only at the list's end marker, so prg must
// hold a well-formed list for this weapon.
file_list read_weapon_list(const std::vector<uint8_t> &prg, int weapon)
{
    file_list out;
    const uint32_t bank40 = 40 * 8192;
    const uint32_t pointer = prg[bank40 + 0x1830 + weapon] | prg[bank40 + 0x18A0 + weapon] << 8;
    // The pointer is a CPU address, while the list lies in bank 40. Keeping the low 13 bits gives
    // the offset within the 8 KB bank: $BA00 becomes 0x1A00.
    uint32_t at = bank40 + (pointer & 0x1FFF);
    // Bit 7 of the first byte chooses the form. Clear, that byte is already the first of eight
    // palette bytes; set, it is a lone marker and the entries follow it directly.
    if (!(prg[at] & 0x80)) {
        out.palette.assign(prg.begin() + at, prg.begin() + at + 8);
        at += 8;
    } else {
        at += 1;
    }
    // An entry starts with its bank number, so a byte there with bit 7 set can only be the end
    // marker.
    while (!(prg[at] & 0x80)) {
        // Each entry is bank, page count, source page, CHR page. For example 48, 1, 0x90, 0x14
        // copies 256 bytes from PRG 0x61000 (48 * 8192 + 0x10 * 256) to CHR 0x1400.
        out.source.push_back(prg[at] * 8192u + (prg[at + 2] - 0x80u) * 256u);
        out.length.push_back(prg[at + 1] * 256u);
        out.destination.push_back(prg[at + 3] * 256u);
        at += 4;
    }
    return out;
}

void acquire(std::initializer_list<int> weapons)
{
    // Starts at weapon 1 because 0xB0, where weapon 0 would fall, is the health byte. Weapon 0
    // therefore needs no entry here and can be equipped even after acquire({}).
    for (int w = 1; w <= 13; w++)
        rez_mod_poke((uint16_t)(0xB0 + w), 0);
    for (int w : weapons)
        rez_mod_poke((uint16_t)(0xB0 + w), 0x9C);
}

// Seat 0's running count of weapon changes. It is part of the saved state, so loading a state can
// move it backwards.
uint64_t changes() { return zv4_controls_seat_record(0)->changes; }

// Copies the whole 8 KB of CHR, so that comparing two snapshots shows a stray write at any
// address.
std::vector<uint8_t> chr_snapshot()
{
    std::vector<uint8_t> bytes(0x2000);
    for (unsigned a = 0; a < 0x2000; a++)
        bytes[a] = rez_render_chr(a);
    return bytes;
}

class Zv4Controls : public zv4_test::Zv4Booted {};

TEST_F(Zv4Controls, EquipWritesTheRomFilesGraphicsAndPalette)
{
    const std::vector<uint8_t> prg = zv4_test::rom_prg();
    ASSERT_EQ(prg.size(), (size_t)ZV4_PRG_SIZE);
    for (int weapon : {5, 12, 0}) {
        SCOPED_TRACE(weapon);
        acquire({5, 12});
        ASSERT_NE(zv4_controls_equip(weapon), 0);
        const file_list list = read_weapon_list(prg, weapon);
        ASSERT_FALSE(list.source.empty());
        for (size_t e = 0; e < list.source.size(); e++)
            for (uint32_t k = 0; k < list.length[e]; k++)
                ASSERT_EQ(rez_render_chr(list.destination[e] + k), prg[list.source[e] + k]) << e << " " << k;
        // The palette is kept in two copies 0x20 bytes apart, and both must change. A list without
        // a palette header makes this loop check nothing.
        for (size_t k = 0; k < list.palette.size(); k++) {
            EXPECT_EQ(rez_mod_peek((uint16_t)(0x0618 + k)), list.palette[k]);
            EXPECT_EQ(rez_mod_peek((uint16_t)(0x0638 + k)), list.palette[k]);
        }
        // Three more colours come from a table in bank 60 with four bytes per weapon, of which the
        // first three are compared. Weapon 5 reads from 0x1B04 + 20 = 0x1B18.
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_EQ(rez_mod_peek((uint16_t)(0x0611 + k)), prg[60 * 8192 + 0x1B04 + 4 * weapon + k]);
            EXPECT_EQ(rez_mod_peek((uint16_t)(0x0631 + k)), prg[60 * 8192 + 0x1B04 + 4 * weapon + k]);
        }
        EXPECT_EQ(rez_mod_peek(0xA0), weapon);
        // Bit 7 goes with a nonzero weapon only: weapon 5 gives 0x85, weapon 0 plain 0.
        EXPECT_EQ(rez_mod_peek(0x0131), weapon ? (weapon | 0x80) : 0);
        EXPECT_EQ(rez_mod_peek(0x18), 0xFF);
        EXPECT_EQ(rez_mod_peek(0x0439), 0xFF);
    }
    acquire({});
    EXPECT_EQ(zv4_controls_equip(5), 0); // not acquired
    // The highest weapon number is 13, so 14 is refused whatever has been acquired.
    EXPECT_EQ(zv4_controls_equip(14), 0);
}

TEST_F(Zv4Controls, LeavingWeaponThreeInStateFourRestoresTheBody)
{
    const std::vector<uint8_t> prg = zv4_test::rom_prg();
    acquire({3, 5});
    rez_mod_poke(0xA0, 3);
    rez_mod_poke(0x30, 4);
    ASSERT_NE(zv4_controls_equip(5), 0);
    EXPECT_EQ(rez_mod_peek(0x30), 0);
    // The body list of state 0 (pointer at 0x5384A / 0x538AA) copies 32 tiles to $1100.
    const uint32_t pointer = prg[0x5384A] | prg[0x538AA] << 8;
    // 0x52000 is the start of bank 41. The added 1 steps over the byte in front of the first
    // entry.
    const uint32_t at = 0x52000 + (pointer & 0x1FFF) + 1;
    const uint32_t source = prg[at] * 8192u + (prg[at + 2] - 0x80u) * 256u;
    // Body lists count 16-byte tiles, unlike the 256-byte pages of weapon lists: 32 * 16 = 0x200.
    ASSERT_EQ(prg[at + 1] * 16u, 0x200u);
    for (uint32_t k = 0; k < 0x200; k++)
        ASSERT_EQ(rez_render_chr(0x1100 + k), prg[source + k]) << k;
    EXPECT_EQ(zv4_controls_pattern(5, 0x1100), prg[source]);
    // No weapon 20 exists, so the answer is the byte currently in CHR.
    EXPECT_EQ(zv4_controls_pattern(20, 0x0000), rez_render_chr(0));
}

// With 2, 5 and 13 acquired the ring is 0, 2, 5, 13, weapon 0 always belonging to it. R from 13
// wraps to 0 and L from 0 wraps back to 13.
TEST_F(Zv4Controls, LAndRStepThroughAcquiredWeaponsAndWrap)
{
    acquire({2, 5, 13});
    zv4_controls_set(1);
    rez_mod_poke(0xA0, 13);
    struct step {
        uint32_t game;
        int weapon;
    } const steps[] = {
        {GAME_R, 0},  {0, 0},  {GAME_L, 13}, {0, 13}, {GAME_L, 5}, {0, 5},
        {GAME_R, 13}, {0, 13}, {GAME_R, 0},  {0, 0},  {GAME_R, 2}, {0, 2},
    };
    // The table alternates presses with empty frames, because a button must be released before it
    // counts again. Its twelve rows hold six presses, hence the six changes expected below.
    uint64_t before = changes();
    for (const step &s : steps) {
        frame(0, s.game);
        ASSERT_EQ(rez_mod_peek(0xA0), s.weapon) << "game " << s.game;
    }
    EXPECT_EQ(changes(), before + 6);
    // Both together: nothing, and the request is gone.
    frame(0, GAME_L | GAME_R);
    EXPECT_EQ(rez_mod_peek(0xA0), 2);
    EXPECT_EQ(zv4_controls_seat_record(0)->request, 0);
    frame(0, 0);
    // Only weapon 0 acquired: L and R change nothing.
    acquire({});
    rez_mod_poke(0xA0, 0);
    before = changes();
    frame(0, GAME_R);
    frame(0, 0);
    frame(0, GAME_L);
    frame(0, 0);
    EXPECT_EQ(rez_mod_peek(0xA0), 0);
    EXPECT_EQ(changes(), before);
}

TEST_F(Zv4Controls, PressesAtUnsafeMomentsAreForgotten)
{
    acquire({4});
    zv4_controls_set(1);
    rez_mod_poke(0xA0, 0);
    const struct {
        uint16_t address;
        uint8_t value;
    } unsafe[] = {{0x013A, 1}, {0x013C, 1}, {0x013D, 1}, {0x19, 1}, {0x1A, 1}};
    // Each row makes one address busy for a single frame. The press must be dropped, not queued
    // until the address is free again.
    for (const auto &u : unsafe) {
        SCOPED_TRACE(u.address);
        const uint8_t kept = rez_mod_peek(u.address);
        rez_mod_poke(u.address, u.value);
        zv4_test::frame(0, GAME_R); // pressed while busy
        rez_mod_poke(u.address, kept);
        zv4_test::frame(0, GAME_R); // still held: not a new press
        EXPECT_EQ(rez_mod_peek(0xA0), 0);
        // Releases R, so that the next row begins with a new press.
        zv4_test::frame(0, 0);
    }
    // The health byte and the stage are read the same way: a dead player forgets the press.
    const uint8_t health = rez_mod_peek(0xB0);
    rez_mod_poke(0xB0, 0x80);
    uint8_t pads[2] = {0, 0};
    const uint32_t words[2] = {GAME_R, 0};
    // Feeds the input directly instead of through frame(), so the request can be read straight
    // after the press is judged. The game word goes in before the pads.
    rez_session_game_input(words, 2);
    rez_session_input(pads);
    EXPECT_EQ(zv4_controls_seat_record(0)->request, 0);
    rez_mod_poke(0xB0, health);
    rez_session_game_input(words, 2);
    rez_session_input(pads);
    EXPECT_EQ(zv4_controls_seat_record(0)->request, 0) << "held, not newly pressed";
}

TEST_F(Zv4Controls, SaveSectionTravelsInRealSaveStates)
{
    acquire({1, 2});
    zv4_controls_set(1);
    rez_mod_poke(0xA0, 0);
    frame(0, GAME_R);
    frame(0, 0);
    // Compares the absolute count, so the test relies on the counter being 0 when it starts.
    ASSERT_EQ(changes(), 1u);
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    ASSERT_EQ(rez_state_save(&image, &size, msg, sizeof msg), 1) << msg;
    frame(0, GAME_R);
    frame(0, 0);
    ASSERT_EQ(changes(), 2u);
    ASSERT_EQ(rez_state_load(image, size, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(rez_mod_peek(0xA0), 1);
    // Saved with weapon cycling on: refused while it is off, and nothing is loaded.
    zv4_controls_set(0);
    // Weapon 7 is a marker: the image holds weapon 1, so a load that applied RAM before refusing
    // the section would show here.
    rez_mod_poke(0xA0, 7);
    EXPECT_EQ(rez_state_load(image, size, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("zv4.controls"), std::string::npos) << msg;
    EXPECT_EQ(rez_mod_peek(0xA0), 7);
    std::free(image);
}

TEST(Zv4ControlsSection, ValidatorTable)
{
    int row = -1;
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
        if (std::strcmp(nes_mod_savestate_hook_id_at(i), "zv4.controls") == 0)
            row = i;
    // Finds the row by id, so the test doesn't depend on registration order.
    ASSERT_GE(row, 0);
    nes_mod_savestate_get_fn get = nes_mod_savestate_hook_get_at(row);
    nes_mod_savestate_validate_fn valid = nes_mod_savestate_hook_validate_at(row);
    nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("zv4.controls");
    ASSERT_TRUE(get && valid && set);
    // One byte short of the section's 32: get must report -1 rather than write a partial section.
    uint8_t small[31];
    EXPECT_EQ(get(small, sizeof small), -1);
    zv4_controls_set(1);
    // One byte longer than the section, so that the 33-byte case has real memory to read.
    uint8_t good[33] = {};
    ASSERT_EQ(get(good, 32), 32);
    EXPECT_EQ(std::memcmp(good, "Z4W2", 4), 0);
    EXPECT_EQ(good[4], 1);
    // Held 3 is both buttons together and is accepted, while 4 lies outside the two defined bits.
    // The on byte must match the present setting, so a section saying off is refused while cycling
    // is on.
    struct bad_case {
        const char *what;
        int offset; // byte changed, -1 none
        uint8_t value;
        uint32_t length;
        int taken;
    } const cases[] = {
        {"as saved", -1, 0, 32, 1},       {"31 bytes", -1, 0, 31, 0},       {"33 bytes", -1, 0, 33, 0},
        {"magic", 2, 'X', 32, 0},         {"second magic", 17, '5', 32, 0}, {"held 4", 5, 4, 32, 0},
        {"request 4", 22, 4, 32, 0},      {"on 0 while on", 4, 0, 32, 0},   {"held 3", 5, 3, 32, 1},
        {"absent while on", -1, 0, 0, 0},
    };
    for (const bad_case &c : cases) {
        uint8_t data[33];
        std::memcpy(data, good, sizeof data);
        if (c.offset >= 0)
            data[c.offset] = c.value;
        // Length 0 with a null pointer stands for a state without this section. The validator and
        // the setter must give the same verdict on every row.
        EXPECT_EQ(valid(c.length ? data : nullptr, c.length), c.taken) << c.what;
        EXPECT_EQ(set(c.length ? data : nullptr, c.length), c.taken) << c.what;
    }
    zv4_controls_set(0);
    // An absent section is fine while cycling is off, the opposite of the table's last row.
    EXPECT_EQ(valid(nullptr, 0), 1);
    EXPECT_EQ(valid(good, 32), 0) << "saved while on, loaded while off";
}

TEST_F(Zv4Controls, PrgCopyOfTheWrongSizeReadsAs255)
{
    std::vector<uint8_t> prg = zv4_test::rom_prg();
    // A single missing byte makes the whole copy unusable, so even weapon 0 can't be equipped.
    zv4_cart_set_for_tests(prg.data(), prg.size() - 1);
    EXPECT_EQ(zv4_cart_ready(), 0);
    EXPECT_EQ(zv4_cart_prg(0, 0x8000), 255);
    EXPECT_EQ(zv4_controls_art(0), 0);
    acquire({});
    EXPECT_EQ(zv4_controls_equip(0), 0);
    zv4_cart_refresh();
    EXPECT_EQ(zv4_cart_ready(), 1);
    EXPECT_EQ(zv4_cart_prg(40, 0xB830), prg[40 * 8192 + 0x1830]);
    // Bank 64 is refused by its number, since the copy is ready again by now.
    EXPECT_EQ(zv4_cart_prg(64, 0), 255);
}

TEST_F(Zv4Controls, BadWeaponListsCopyNothing)
{
    const std::vector<uint8_t> rom = zv4_test::rom_prg();
    const uint32_t bank40 = 40 * 8192;
    const int weapon = 2;
    // Writes weapon 2's list at $BA00 (pointer changed to it) from the given bytes.
    auto with_list = [&](const std::vector<uint8_t> &bytes, uint16_t pointer = 0xBA00) {
        std::vector<uint8_t> prg = rom;
        prg[bank40 + 0x1830 + weapon] = (uint8_t)pointer;
        prg[bank40 + 0x18A0 + weapon] = (uint8_t)(pointer >> 8);
        // Stops at the end of the bank, so a list placed near $BFFF can't spill into bank 41.
        for (size_t i = 0; i < bytes.size() && (pointer & 0x1FFF) + i < 8192; i++)
            prg[bank40 + (pointer & 0x1FFF) + i] = bytes[i];
        return prg;
    };
    // Every entry is valid by itself and the end marker follows the 32nd, so only the limit on the
    // list's length can refuse it.
    std::vector<uint8_t> endless = {0x80};
    for (int i = 0; i < 32; i++)
        endless.insert(endless.end(), {48, 1, 0x80, 0x14});
    endless.push_back(0xFF);
    // Two rows need a closer look. $9A00 masks to the same offset as $BA00, so that list's bytes
    // are good and only its pointer is wrong. From $BFFB the single entry fills the bank to $BFFF,
    // leaving no room for an end marker.
    struct list_case {
        const char *what;
        std::vector<uint8_t> prg;
        int loaded;
    } const cases[] = {
        {"valid", with_list({0x80, 48, 1, 0x90, 0x14, 0xFF}), 1},
        {"pointer below $A000", with_list({0x80, 48, 1, 0x90, 0x14, 0xFF}, 0x9A00), 0},
        {"no end in 32 entries", with_list(endless), 0},
        {"count 0", with_list({0x80, 48, 0, 0x90, 0x14, 0xFF}), 0},
        {"source below $80", with_list({0x80, 48, 1, 0x7F, 0x14, 0xFF}), 0},
        {"source above $BF", with_list({0x80, 48, 1, 0xC0, 0x14, 0xFF}), 0},
        {"destination past $2000", with_list({0x80, 48, 2, 0x90, 0x1F, 0xFF}), 0},
        {"source past the copy", with_list({0x80, 63, 0x40, 0x80, 0x00, 0xFF}), 0},
        {"runs past $BFFF", with_list({0x80, 48, 1, 0x90}, 0xBFFB), 0},
        {"second entry bad", with_list({0x80, 48, 1, 0x90, 0x14, 48, 1, 0x20, 0x15, 0xFF}), 0},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.what);
        zv4_cart_set_for_tests(c.prg.data(), c.prg.size());
        // Taken again for each row, because the valid list changes CHR. The row with a bad second
        // entry shows that the whole list is checked before its first entry is copied.
        const std::vector<uint8_t> before = chr_snapshot();
        EXPECT_EQ(zv4_controls_art(weapon), c.loaded);
        if (!c.loaded)
            EXPECT_EQ(chr_snapshot(), before);
        else
            EXPECT_EQ(rez_render_chr(0x1400), c.prg[48 * 8192 + 0x10 * 256]);
    }
    // A body list that leaves part of $1100-$12FF uncovered refuses the equip from weapon 3
    // before the first CHR write.
    std::vector<uint8_t> prg = rom;
    const uint32_t pointer = prg[0x5384A] | prg[0x538AA] << 8;
    // Offset 2 is the first entry's tile count. 16 tiles are 256 bytes, which cover $1100-$11FF
    // and leave $1200-$12FF without data.
    prg[0x52000 + (pointer & 0x1FFF) + 2] = 0x10; // 16 tiles instead of 32
    zv4_cart_set_for_tests(prg.data(), prg.size());
    acquire({3, 5});
    rez_mod_poke(0xA0, 3);
    rez_mod_poke(0x30, 4);
    const std::vector<uint8_t> before = chr_snapshot();
    EXPECT_EQ(zv4_controls_equip(5), 0);
    EXPECT_EQ(chr_snapshot(), before);
    EXPECT_EQ(rez_mod_peek(0xA0), 3);
    // Replaces the altered copy with the ROM's own PRG.
    zv4_cart_refresh();
}

} // namespace
