// The per-seat pause menus on the game fixture: each seat's picture built by the game's menu
// drawing (checked against the fixture's tables read from the ROM file), the upload queue's
// parser table, a malformed queue that keeps the previous picture, captures only on key changes
// and the background template's 64 steps once after power (isolated calls counted), the rival's
// portrait in a rival seat's menu only, nothing without independent views, and the "zv4.menu"
// validator table with its round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_menu.h"
#include "runtime/rez_picture.h"
#include "zv4_coop_support.h"

namespace {

using zv4_coop::s_state;
using zv4_test::frame;

// Where the fixture's menu puts entry n (0..14) and the cursor of entry c (0..15).
int entry_cell(int n) { return (5 + 3 * (n % 8)) * 32 + 4 + 14 * (n / 8); }

// Running total of calls made into the game's code. It is not reset between tests, so the tests
// take a reading first and compare differences.
uint64_t calls()
{
    rez_mod_call_stats s;
    rez_mod_stats(&s);
    return s.calls;
}

// Running total of call scopes, read like calls(). Together they tell how many seats were redrawn
// (one scope a seat when the template is reused) and how much game code ran for them.
uint64_t scopes()
{
    rez_mod_call_stats s;
    rez_mod_stats(&s);
    return s.scopes;
}

// Fixture that puts the booted co-op game straight into an open pause menu by writing its state,
// without playing through the pause input. The two seats get different weapons and cursors, so a
// picture drawn from the wrong seat's memory fails the checks.
class Zv4Menu : public zv4_test::Zv4CoopBooted {
protected:
    void SetUp() override
    {
        // The machine is booted first and the menu record cleared after it; TearDown goes the
        // other way round, so no picture or template carries over into another test.
        Zv4CoopBooted::SetUp();
        zv4_menu_reset();
    }
    void TearDown() override
    {
        zv4_menu_reset();
        Zv4CoopBooted::TearDown();
    }
    // Co-op in the split view with the menu open ($22 = $10) and the co-op menu step run; seat 0
    // owns weapons 1..6 (energy 4 n), seat 1 weapons 8..13; cursors 2 and 9.
    void open(int roster = 0)
    {
        ASSERT_NO_FATAL_FAILURE(start());
        if (roster) {
            zv4_coop_set(1, 1);
            frame();
        }
        zv4_coop_view_set(1);
        for (int s = 0; s < 2; s++)
            for (int n = 1; n <= 13; n++) {
                // Bit 7 marks a weapon as owned and the low bits hold its energy. The remainder by
                // 29 keeps the energy in 0..28: n = 6 gives 24, while n = 8 gives 32 % 29 = 3,
                // stored as $83 for seat 1 and as $03 for seat 0, which does not own it.
                const bool owned = s == 0 ? n <= 6 : n >= 8;
                ASSERT_EQ(zv4_coop_write(s, (uint16_t)(0xB0 + n), (uint8_t)((owned ? 0x80 : 0) | (4 * n % 29))), 1);
            }
        ASSERT_EQ(zv4_coop_write(0, 0x0138, 2), 1);
        ASSERT_EQ(zv4_coop_write(1, 0x0138, 9), 1);
        rez_mod_poke(0xA1, 0);
        // A capture needs the split view, menu_ready and $22 = $10 together;
        // NothingIsCapturedWithoutIndependentViewsOrOutsideTheMenu takes them away one at a time.
        s_state.menu = 1;
        s_state.menu_ready = 1;
        s_state.pauser = 0;
        rez_mod_poke(0x22, 0x10);
    }
};

TEST_F(Zv4Menu, EachSeatsMenuComesFromTheGamesDrawing)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const uint64_t before = calls();
    ASSERT_EQ(zv4_menu_capture(), 1);
    EXPECT_EQ(calls() - before, 129u + 2 * 35u) << "the 64 background steps once, then 35 calls a seat";
    const zv4_menu_state *m = zv4_menu_state_record();
    ASSERT_EQ(m->template_ok, 1);
    const std::vector<uint8_t> prg = zv4_test::rom_prg();
    EXPECT_EQ(std::memcmp(m->template_image, &prg[61 * 8192], 1024), 0) << "bank 61's nametable image";
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s);
        const zv4_menu_seat_picture &p = m->pictures[s];
        ASSERT_EQ(p.valid, 1);
        // Slots 0 and 1 hold the captured pictures, slots 2 and 3 the copies that are shown. A
        // later capture reaches the copies only through zv4_menu_latch(), but the first one fills
        // both.
        EXPECT_EQ(std::memcmp(&m->pictures[s + 2], &p, sizeof p), 0) << "the first capture is shown at once";
        EXPECT_EQ(p.cursor, s == 0 ? 2 : 9);
        EXPECT_EQ(p.character, s) << "roster 0: seat 1 plays the rival";
        for (int n = 1; n <= 13; n++) {
            const bool owned = s == 0 ? n <= 6 : n >= 8;
            const int cell = entry_cell(n);
            EXPECT_EQ(p.nametable[cell], owned ? 0x40 + n : 0) << "entry " << n;
            if (owned) {
                // The same energy as open() wrote, since 4 * n % 29 groups as (4 * n) % 29.
                const int e = 4 * n % 29;
                for (int k = 0; k < 8; k++) {
                    // Each of the eight bar tiles shows 0..4 units, filled from the left. For n =
                    // 10 the energy is 40 % 29 = 11, so the tiles are $84, $84, $83 and then $80
                    // five times.
                    const int units = e - 4 * k < 0 ? 0 : e - 4 * k > 4 ? 4 : e - 4 * k;
                    EXPECT_EQ(p.nametable[cell + 1 + k], 0x80 + units) << "entry " << n << " bar " << k;
                }
            }
        }
        EXPECT_EQ(p.nametable[2 * 32 + 4], 0x30) << "the title row";
        EXPECT_EQ(p.nametable[1 * 32 + 1], 0x21) << "the template's frame";
        // 44 bytes are the first eleven sprites of four bytes each; sprite 11, checked below, is
        // the cursor and depends on the seat.
        EXPECT_EQ(std::memcmp(p.sprites, &prg[60 * 8192 + 0x1E51], 44), 0) << "bank 60's sprite template";
        const int c = p.cursor;
        // The NES shows a sprite one line below its Y byte, hence the - 1. Cursor 2 gives Y = 11 *
        // 8 - 1 = 87 and X = 4 * 8 - 10 = 22; cursor 9 is in the second column with Y = 63 and X =
        // 134.
        EXPECT_EQ(p.sprites[11][0], (5 + 3 * (c % 8)) * 8 - 1);
        EXPECT_EQ(p.sprites[11][1], 0x8F);
        EXPECT_EQ(p.sprites[11][3], (4 + 14 * (c / 8)) * 8 - 10);
        EXPECT_EQ(p.palette[1], 0x30) << "the menu palette the drawing left at $0620";
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(p.figure_palette[k], zv4_coop_read(s, (uint16_t)(0x0610 + k)) & 63);
        // A sparse sample of the 8 KB of pattern data: nine bytes, from 0 to 7976.
        for (unsigned a = 0; a < 8192; a += 997)
            EXPECT_EQ(p.pattern[a], rez_render_chr(a));
    }
    // Seat 1 was drawn last, with cursor 9, so a 2 here means that its memory did not stay behind
    // in the live machine.
    EXPECT_EQ(rez_mod_peek(0x0138), 2) << "the runs' effects stay in their scopes";
    EXPECT_EQ(rez_mod_peek(0x0780), 0) << "the queue of the live machine is untouched";
}

TEST_F(Zv4Menu, ASeatIsCapturedAgainOnlyWhenItsKeyChanges)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(zv4_menu_capture(), 1);
    uint64_t c = calls(), sc = scopes();
    ASSERT_EQ(zv4_menu_capture(), 1);
    EXPECT_EQ(calls() - c, 0u) << "nothing changed: no run";
    EXPECT_EQ(scopes() - sc, 0u);
    // A copy, not a reference, because the next capture writes into the same record.
    const zv4_menu_seat_picture seat0 = zv4_menu_state_record()->pictures[0];
    // Weapon 9 had energy 36 % 29 = 7 and now has 3, so its first bar tile goes from $84 to $83.
    // That one tile tells the new picture from the old one.
    ASSERT_EQ(zv4_coop_write(1, 0xB9, 0x80 | 3), 1);
    c = calls(), sc = scopes();
    ASSERT_EQ(zv4_menu_capture(), 1);
    EXPECT_EQ(scopes() - sc, 1u) << "only seat 1";
    EXPECT_EQ(calls() - c, 35u) << "the template is reused";
    EXPECT_EQ(zv4_menu_state_record()->pictures[1].nametable[entry_cell(9) + 1], 0x83);
    EXPECT_EQ(std::memcmp(&zv4_menu_state_record()->pictures[0], &seat0, sizeof seat0), 0);
    // The copies shown follow at the latch.
    EXPECT_NE(zv4_menu_state_record()->pictures[3].nametable[entry_cell(9) + 1], 0x83);
    zv4_menu_latch();
    EXPECT_EQ(zv4_menu_state_record()->pictures[3].nametable[entry_cell(9) + 1], 0x83);
    // After a reset (power, pause entry) the background steps run again.
    zv4_menu_reset();
    c = calls();
    ASSERT_EQ(zv4_menu_capture(), 1);
    // The reset drops the template and both pictures, so the count is that of a first capture
    // again.
    EXPECT_EQ(calls() - c, 129u + 2 * 35u);
}

TEST_F(Zv4Menu, TheQueueParserRefusesMalformedEntries)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct entry {
        int h, l, n; // n bytes (the queue holds n - 1)
    };
    const struct {
        const char *name;
        std::vector<entry> entries;
        int ok;
    } cases[] = {
        {"one entry", {{0x20, 0x00, 4}}, 1},
        {"last nametable byte", {{0x2F, 0xFF, 1}}, 1},
        {"below the nametables", {{0x1F, 0xFF, 1}}, 0},
        {"above the nametables", {{0x30, 0x00, 1}}, 0},
        {"128 bytes", {{0x20, 0x00, 128}}, 1},
        {"129 bytes", {{0x20, 0x00, 129}}, 0},
        {"o + n = 253, then the offset wraps", {{0x20, 0x00, 125}, {0x21, 0x00, 125}}, 1},
        {"o + n = 254", {{0x20, 0x00, 125}, {0x21, 0x00, 126}}, 0},
        {"a bad entry after a good one", {{0x20, 0x00, 2}, {0x40, 0x00, 2}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // $FF ends the queue, so filling the buffer with it leaves a terminator behind whatever
        // the entries do not cover.
        std::vector<uint8_t> q(256, 0xFF);
        size_t o = 0;
        for (const entry &e : c.entries) {
            q[o] = (uint8_t)e.h;
            q[o + 1] = (uint8_t)e.l;
            // The third byte is the length less one: an entry of 128 bytes stores 127.
            q[o + 2] = (uint8_t)(e.n - 1);
            // The data counts up from 1, so the first byte of an entry is 1 and the last is n,
            // which the checks on the image use. The bound cuts off an entry that would run past
            // the 256 queue bytes.
            for (int k = 0; k < e.n && o + 3 + k < q.size(); k++)
                q[o + 3 + k] = (uint8_t)(k + 1);
            o += 3 + (size_t)e.n;
            // Two entries of 125 bytes end exactly at 2 * 128 = 256, which leaves no room for a
            // terminator.
            if (o < q.size())
                q[o] = 0xFF;
        }
        for (int k = 0; k < 128; k++) // $0780-$07FF; the rest of the queue mirrors low RAM
            rez_mod_poke((uint16_t)(0x0780 + k), q[k]);
        // These writes land on $00-$7F and replace the $22 that open() set, so the parser is
        // called directly here and not through a capture.
        for (int k = 128; k < 256; k++)
            rez_mod_poke((uint16_t)(k - 128), q[k]);
        uint8_t image[1024] = {};
        EXPECT_EQ(zv4_menu_parse_queue(image), c.ok);
        // Only single entries have their bytes checked; the longer rows test acceptance alone.
        if (c.ok && c.entries.size() == 1) {
            // The nametable addresses fold into one 1024-byte image: $2FFF & $3FF is 1023, its
            // last byte.
            const int at = (c.entries[0].h * 256 + c.entries[0].l) & 0x3FF;
            EXPECT_EQ(image[at], 1);
            EXPECT_EQ(image[(at + c.entries[0].n - 1) & 0x3FF], c.entries[0].n & 0xFF);
        }
    }
}

TEST_F(Zv4Menu, AMalformedQueueKeepsThePreviousPicture)
{
    ASSERT_NO_FATAL_FAILURE(open());
    rez_mod_poke(0xA1, 3);
    ASSERT_EQ(zv4_menu_capture(), 1);
    // The whole record is copied, so the comparisons below cover the template and the shown copies
    // as well as the captured pictures.
    const zv4_menu_state kept = *zv4_menu_state_record();
    EXPECT_EQ(kept.pictures[0].nametable[27 * 32 + 4], 0x8A) << "three energy tanks";
    EXPECT_EQ(kept.pictures[0].nametable[27 * 32 + 7], 0);
    rez_mod_poke(0xA1, 129); // the tank entry is 129 bytes long
    EXPECT_EQ(zv4_menu_capture(), 0);
    EXPECT_EQ(std::memcmp(zv4_menu_state_record(), &kept, sizeof kept), 0) << "nothing stored";
    // Back to a tank count that was accepted, so that the cursor is the only reason left for the
    // next refusal.
    rez_mod_poke(0xA1, 3);
    ASSERT_EQ(zv4_coop_write(0, 0x0138, 16), 1); // a cursor past the menu's entries
    EXPECT_EQ(zv4_menu_capture(), 0);
    EXPECT_EQ(std::memcmp(zv4_menu_state_record(), &kept, sizeof kept), 0) << "nothing stored";
    ASSERT_EQ(zv4_coop_write(0, 0x0138, 2), 1);
    // 128 is the longest entry the parser takes. Drawing starts at column 4 of row 27, so + 27
    // checks the tile in column 31, the end of that row.
    rez_mod_poke(0xA1, 128);
    EXPECT_EQ(zv4_menu_capture(), 1);
    EXPECT_EQ(zv4_menu_state_record()->pictures[0].nametable[27 * 32 + 4 + 27], 0x8A);
}

TEST_F(Zv4Menu, OnlyARivalSeatShowsThePortrait)
{
    ASSERT_TRUE(zv4_brak_set(1, 1, 1)) << "the rival's sheet loads";
    ASSERT_TRUE(zv4_brak_set(0, 1, 1));
    ASSERT_NO_FATAL_FAILURE(open(1)); // roster: seat 0 plays the rival
    ASSERT_EQ(zv4_coop_character_at(0), 1);
    ASSERT_EQ(zv4_menu_capture(), 1);
    const zv4_menu_state *m = zv4_menu_state_record();
    EXPECT_EQ(m->pictures[2].character, 1);
    EXPECT_EQ(m->pictures[3].character, 0);
    // Two panes of 256 pixels side by side: seat 0 on the left, seat 1 from x = 256.
    std::vector<uint32_t> canvas(512 * 240, 0);
    ASSERT_EQ(zv4_menu_draw(canvas.data(), 512, 240), 1);
    int rival = 0, hero = 0;
    for (int y = 192; y < 208; y++)
        for (int x = 184; x < 200; x++) {
            // Counts the pixels of the 16 by 16 portrait area that differ from the pane's backdrop
            // color, each pane against its own palette.
            rival += canvas[(size_t)y * 512 + x] != rez_render_color_value(m->pictures[2].palette[0]);
            hero += canvas[(size_t)y * 512 + 256 + x] != rez_render_color_value(m->pictures[3].palette[0]);
        }
    EXPECT_GT(rival, 0) << "the rival seat's portrait";
    EXPECT_EQ(hero, 0) << "no figure in the hero seat's menu";
    // Each pane is its own seat's menu: the cursor sprite sits at each seat's entry.
    const int y0 = (5 + 3 * 2) * 8, y1 = (5 + 3 * 1) * 8; // entries 2 and 9
    int left = 0, right = 0;
    for (int x = 22; x < 30; x++)
        left += canvas[(size_t)y0 * 512 + x] != rez_render_color_value(m->pictures[2].palette[0]);
    for (int x = 134; x < 142; x++)
        right += canvas[(size_t)y1 * 512 + 256 + x] != rez_render_color_value(m->pictures[3].palette[0]);
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST_F(Zv4Menu, NothingIsCapturedWithoutIndependentViewsOrOutsideTheMenu)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const struct {
        const char *name;
        int view;
        int stage;
        // Each row breaks one condition and sets the other two, so the rows do not depend on their
        // order.
        int ready;
    } cases[] = {{"shared view", 0, 0x10, 1}, {"not the menu screen", 1, 3, 1}, {"menu step not run", 1, 0x10, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zv4_coop_view_set(c.view);
        rez_mod_poke(0x22, (uint8_t)c.stage);
        s_state.menu_ready = (uint8_t)c.ready;
        const uint64_t before = calls();
        // Having nothing to capture counts as success; 0 is kept for a refused picture.
        EXPECT_EQ(zv4_menu_capture(), 1);
        EXPECT_EQ(calls(), before);
        EXPECT_EQ(zv4_menu_state_record()->pictures[0].valid, 0);
        std::vector<uint32_t> canvas(512 * 240, 0);
        EXPECT_EQ(zv4_menu_draw(canvas.data(), 512, 240), 0);
    }
}

TEST_F(Zv4Menu, SectionValidatorTableAndRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(zv4_menu_capture(), 1);
    const std::vector<uint8_t> good = zv4_test::section("zv4.menu");
    ASSERT_EQ(good.size(), (size_t)ZV4_MENU_STATE_SIZE);
    // The pictures start at byte 1030 of the section. p1 is the captured picture of seat 1 and p3
    // its shown copy, so the rows reach both kinds.
    const size_t p1 = 1030 + ZV4_MENU_PICTURE_SIZE, p3 = 1030 + 3 * ZV4_MENU_PICTURE_SIZE;
    // Each row changes one byte and says whether the section is still taken. Most come in pairs
    // around a limit, such as cursor 15 and 16 or palette 63 and 64. The pattern-table word is
    // little-endian: $10 in its high byte at 9429 makes $1000.
    const zv4_test::byte_case cases[] = {
        {"as saved", 0, 'Z', 1},
        {"magic", 3, '3', 0},
        {"template_ok 2", 4, 2, 0},
        {"valid 2", p1, 2, 0},
        {"cursor 15", p1 + 1, 15, 1},
        {"cursor 16", p1 + 1, 16, 0},
        {"character 2", p1 + 2, 2, 0},
        {"tall_sprites 2", p1 + 3, 2, 0},
        {"pattern-table word $1000", p3 + 9429, 0x10, 1},
        {"pattern-table word $0800", p3 + 9429, 0x08, 0},
        {"sprite table word $0001", p3 + 9430, 0x01, 0},
        {"palette 63", p3 + 9388, 63, 1},
        {"palette 64", p3 + 9388, 64, 0},
        {"figure palette 64", p1 + 9427, 64, 0},
    };
    nes_mod_savestate_validate_fn valid = zv4_test::validator("zv4.menu");
    ASSERT_NE(valid, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        b[c.offset] = c.value;
        EXPECT_EQ(valid(b.data(), (uint32_t)b.size()), c.taken);
        EXPECT_EQ(zv4_menu_section_set(b.data(), (uint32_t)b.size()), c.taken);
        // A section that was taken must save back byte for byte, and a refused one must leave the
        // earlier state as it was.
        EXPECT_EQ(zv4_test::section("zv4.menu"), c.taken ? b : good);
        // Restores the good state, which the next row's refusal is compared with.
        ASSERT_EQ(zv4_menu_section_set(good.data(), (uint32_t)good.size()), 1);
    }
    EXPECT_EQ(valid(good.data(), (uint32_t)good.size() + 1), 0) << "long";
    EXPECT_EQ(valid(nullptr, 0), 0) << "missing with independent views";
    // Without independent views there are no seat menus to restore, so a state that lacks the
    // section is accepted.
    zv4_coop_view_set(0);
    EXPECT_EQ(valid(nullptr, 0), 1) << "missing with the shared view";
    ASSERT_EQ(zv4_menu_section_set(nullptr, 0), 1);
    EXPECT_EQ(zv4_menu_state_record()->template_ok, 0) << "a missing section clears the state";
}

} // namespace
