// The per-seat meters on the game fixture: the meter-sprite detection table, the capture of both
// seats by the game's meter routine (checked against the fixture's tiles read from the pattern
// memory), the drawing places in the shared picture and in panes, a seat not in play, a seat
// without a weapon, the rival's lightened life meter, the failures that leave the frame empty,
// and the "zv4.hud" validator table with its round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/zv4_hud.h"
#include "game/zv4_view.h"
#include "runtime/rez_picture.h"
#include "zv4_coop_support.h"

namespace {

using zv4_test::frame;

// The fixture's meter tile for a sprite of a meter holding value (seven sprites, four units each,
// the bottom sprite first).
int meter_tile(int value, int sprite_from_top)
{
    const int below = 6 - sprite_from_top;
    int units = value - 4 * below;
    units = units < 0 ? 0 : units > 4 ? 4 : units;
    return 0x80 + units;
}

// The image the fixture's meter of value with attribute palette must give, from the pattern memory.
void expected_image(int value, int palette, uint8_t out[ZV4_HUD_ROWS][8])
{
    for (int j = 0; j < 7; j++) {
        const int y = 24 + 8 * j;
        const unsigned base = (unsigned)rez_render_line_sprite_table(y + 1) + (unsigned)meter_tile(value, j) * 16u;
        for (int n = 0; n < 8; n++)
            for (int k = 0; k < 8; k++) {
                const int v =
                    ((rez_render_chr(base + n + 8) >> (7 - k)) & 1) * 2 + ((rez_render_chr(base + n) >> (7 - k)) & 1);
                out[8 * j + n][k] = (uint8_t)(v ? 4 * palette + v : 0);
            }
    }
}

bool same_image(const uint8_t a[ZV4_HUD_ROWS][8], const uint8_t b[ZV4_HUD_ROWS][8])
{
    return std::memcmp(a, b, ZV4_HUD_ROWS * 8) == 0;
}

bool empty_image(const uint8_t a[ZV4_HUD_ROWS][8])
{
    for (int r = 0; r < (int)ZV4_HUD_ROWS; r++)
        for (int c = 0; c < 8; c++)
            if (a[r][c])
                return false;
    return true;
}

uint8_t g_fake_97;
uint8_t fake_97(uint16_t, uint16_t address, uint8_t value) { return address == 0x97 ? g_fake_97 : value; }

class Zv4Hud : public zv4_test::Zv4CoopBooted {
protected:
    void SetUp() override
    {
        Zv4CoopBooted::SetUp();
        zv4_hud_reset();
    }
    void TearDown() override
    {
        rez_mod_set_ram_read_hook(nullptr);
        rez_mod_set_call_budget(2000000);
        zv4_hud_reset();
        Zv4CoopBooted::TearDown();
    }
    // Co-op with seat 0: health 28, weapon 1 with 13 units; seat 1: health 8, no weapon.
    void seats()
    {
        start();
        using zv4_coop::s_state;
        rez_mod_poke(0xB0, 28);
        rez_mod_poke(0xB1, 0x80 | 13);
        rez_mod_poke(0xA0, 1);
        ASSERT_EQ(zv4_coop_write(1, 0xB0, 8), 1);
        ASSERT_EQ(zv4_coop_write(1, 0xA0, 0), 1);
        rez_mod_poke(0x0130, 0x80);
        rez_mod_poke(0x0131, 0x81); // the game shows weapon 1's meter
    }
};

TEST(Zv4HudSprites, MeterSpritesOfTheGameAreKnown)
{
    const struct {
        const char *name;
        uint8_t sprite[4];
        int coop;
        int meter;
    } cases[] = {
        {"life top", {24, 0x80, 0, 16}, 1, 1},
        {"weapon bottom", {72, 0x84, 1, 24}, 1, 1},
        {"third", {40, 0x82, 2, 40}, 1, 1},
        {"line 80", {80, 0x84, 0, 16}, 1, 0},
        {"line 16", {16, 0x84, 0, 16}, 1, 0},
        {"line 28", {28, 0x84, 0, 16}, 1, 0},
        {"tile $85", {24, 0x85, 0, 16}, 1, 0},
        {"tile $7F", {24, 0x7F, 0, 16}, 1, 0},
        {"life column, weapon palette", {24, 0x80, 1, 16}, 1, 0},
        {"weapon column, life palette", {24, 0x80, 0, 24}, 1, 0},
        {"flipped", {24, 0x80, 0x40, 16}, 1, 0},
        {"co-op off", {24, 0x80, 0, 16}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zv4_coop_set(c.coop, 0);
        EXPECT_EQ(zv4_hud_native_meter(c.sprite), c.meter);
    }
    zv4_coop_set(1, 0);
    EXPECT_EQ(zv4_hud_native_meter(nullptr), 0);
    zv4_coop_set(0, 0);
}

TEST_F(Zv4Hud, EachSeatsMetersComeFromTheGamesRoutine)
{
    seats();
    frame(); // the drawing pass calls $DF00 with X = 0: both seats are captured ...
    frame(); // ... and latched at the next sprite upload
    const zv4_hud_picture *p = zv4_hud_latched();
    ASSERT_EQ(p->valid, 1);
    uint8_t want[ZV4_HUD_ROWS][8];
    expected_image(28, 0, want);
    EXPECT_TRUE(same_image(p->seat_image[0][0], want)) << "seat 0's life";
    expected_image(13, 1, want);
    EXPECT_TRUE(same_image(p->seat_image[0][1], want)) << "seat 0's weapon 1";
    expected_image(8, 0, want);
    EXPECT_TRUE(same_image(p->seat_image[1][0], want)) << "seat 1's life";
    EXPECT_TRUE(empty_image(p->seat_image[1][1])) << "seat 1 has no weapon: only its life meter";
    EXPECT_EQ(p->third_present, 0);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(p->palette[1][k], zv4_coop_read(1, (uint16_t)(0x0610 + k)) & 63);
    EXPECT_EQ(rez_mod_peek(0xB0), 28) << "the runs' effects stay in their scopes";
    // The game's own meter sprites are in its sprite page; the compositor leaves them out.
    int meters = 0;
    for (int i = 0; i < 64; i++)
        meters += zv4_hud_native_meter(&rez_render_oam()[4 * i]);
    EXPECT_EQ(meters, 14) << "life and weapon: seven sprites each";
}

TEST_F(Zv4Hud, ASeatNotInPlayShowsAnEmptyLifeMeter)
{
    seats();
    ASSERT_EQ(zv4_coop_write(1, 0xA0, 2), 1);
    ASSERT_EQ(zv4_coop_write(1, 0xB2, 0x80 | 20), 1);
    zv4_coop::s_state.seat[1].dead = 2;
    ASSERT_EQ(zv4_coop_live(1), 0);
    ASSERT_EQ(zv4_hud_capture(), 1);
    const zv4_hud_picture *p = zv4_hud_building();
    ASSERT_EQ(p->valid, 1);
    uint8_t want[ZV4_HUD_ROWS][8];
    expected_image(0, 0, want);
    EXPECT_TRUE(same_image(p->seat_image[1][0], want)) << "an empty life meter";
    expected_image(20, 1, want);
    EXPECT_TRUE(same_image(p->seat_image[1][1], want)) << "its weapon meter";
    zv4_coop::s_state.seat[1].dead = 0;
}

TEST_F(Zv4Hud, MetersAreDrawnAtTheirPlaces)
{
    seats();
    // The third meter: enemy slot 9 with its $0450 set and 12 hit points.
    rez_mod_poke(0x0132, 0x80);
    rez_mod_poke(0x0146, 9);
    rez_mod_poke(0x0459, 7);
    rez_mod_poke(0x04E9, 12);
    ASSERT_EQ(zv4_hud_capture(), 1);
    zv4_hud_latch();
    const zv4_hud_picture *p = zv4_hud_latched();
    ASSERT_EQ(p->third_present, 1);
    uint8_t want[ZV4_HUD_ROWS][8];
    expected_image(12, 2, want);
    EXPECT_TRUE(same_image(p->third_image, want));
    // Where each image lands: the first drawn row and column of each.
    const struct {
        const char *name;
        int width, pane, seat, meter; // meter 0 life, 1 weapon, 2 third
        int left, top;
    } cases[] = {
        {"shared: seat 0 life", 512, -1, 0, 0, 8, 20},
        {"shared: seat 0 weapon", 512, -1, 0, 1, 24, 20},
        {"shared: seat 1 life", 512, -1, 1, 0, 8, 96},
        {"pane 1: seat 1 life", 256, 1, 1, 0, 8, 20},
        {"pane: third at the right edge", 256, 0, 0, 2, 240, 20},
        {"shared 512: third", 512, -1, 0, 2, 496, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> canvas((size_t)c.width * 240, 0x12345678u);
        zv4_hud_draw(canvas.data(), c.width, 240, c.pane);
        const uint8_t(*image)[8] = c.meter == 2 ? p->third_image : p->seat_image[c.seat][c.meter];
        int drawn = 0, misplaced = 0;
        for (int r = 0; r < (int)ZV4_HUD_ROWS; r++)
            for (int k = 0; k < 8; k++) {
                const bool changed = canvas[(size_t)(c.top + r) * c.width + c.left + k] != 0x12345678u;
                drawn += changed;
                misplaced += changed != (image[r][k] != 0);
            }
        EXPECT_GT(drawn, 0);
        EXPECT_EQ(misplaced, 0);
    }
    // A pane shows one seat: seat 0's pane leaves seat 1's place at line 96 alone.
    std::vector<uint32_t> pane(256 * 240, 0);
    zv4_hud_draw(pane.data(), 256, 240, 0);
    for (int y = 96; y < 152; y++)
        for (int x = 8; x < 16; x++)
            ASSERT_EQ(pane[(size_t)y * 256 + x], 0u) << x << "," << y;
}

TEST_F(Zv4Hud, TheRivalsLifeMeterIsLightened)
{
    start();
    zv4_coop_set(1, 1); // roster: seat 0 plays the rival
    frame();
    rez_mod_poke(0xB0, 28);
    rez_mod_poke(0x0130, 0x80);
    ASSERT_EQ(zv4_coop_character_at(0), 1);
    ASSERT_EQ(zv4_hud_capture(), 1);
    zv4_hud_latch();
    const zv4_hud_picture *p = zv4_hud_latched();
    std::vector<uint32_t> canvas(256 * 240, 0);
    zv4_hud_draw(canvas.data(), 256, 240, 0);
    int checked = 0;
    for (int r = 0; r < (int)ZV4_HUD_ROWS; r++)
        for (int k = 0; k < 8; k++) {
            const int v = p->seat_image[0][0][r][k];
            if (!v)
                continue;
            const uint32_t c = rez_render_color_value(p->palette[0][v]);
            uint32_t want = c;
            if (c & 0xFFFFFFu) {
                const uint32_t red = c >> 16 & 255, green = c >> 8 & 255, blue = c & 255;
                want = 0xFF000000u | ((3 * red + 255) / 4) << 16 | (3 * green / 4 + 16) << 8 | (3 * blue / 4 + 16);
            }
            ASSERT_EQ(canvas[(size_t)(20 + r) * 256 + 8 + k], want) << r << "," << k;
            checked++;
        }
    EXPECT_GT(checked, 0);
}

TEST_F(Zv4Hud, FailedRunsLeaveTheFrameWithoutMeters)
{
    seats();
    ASSERT_EQ(zv4_hud_capture(), 1);
    ASSERT_EQ(zv4_hud_building()->valid, 1);
    rez_mod_set_call_budget(20); // the meter routine cannot return
    EXPECT_EQ(zv4_hud_capture(), 0);
    EXPECT_EQ(zv4_hud_building()->valid, 0);
    EXPECT_TRUE(empty_image(zv4_hud_building()->seat_image[0][0]));
    rez_mod_set_call_budget(2000000);
    g_fake_97 = 8; // the routine starts at offset 8: $97 ends at $24
    rez_mod_set_ram_read_hook(fake_97);
    EXPECT_EQ(zv4_hud_capture(), 0);
    EXPECT_EQ(zv4_hud_building()->valid, 0);
    rez_mod_set_ram_read_hook(nullptr);
    rez_mod_poke(0x0130, 0); // the game shows no meters: nothing to capture
    EXPECT_EQ(zv4_hud_capture(), 1);
    EXPECT_EQ(zv4_hud_building()->valid, 0);
}

TEST_F(Zv4Hud, SectionValidatorTableAndRoundTrip)
{
    seats();
    frame();
    frame();
    ASSERT_EQ(zv4_hud_latched()->valid, 1);
    const std::vector<uint8_t> good = zv4_test::section("zv4.hud");
    ASSERT_EQ(good.size(), (size_t)ZV4_HUD_SECTION_SIZE);
    const zv4_test::byte_case cases[] = {
        {"as saved", 0, 'Z', 1},
        {"magic", 0, 'z', 0},
        {"latched magic", ZV4_HUD_PICTURE_SIZE + 3, '2', 0},
        {"valid 2", 4, 2, 0},
        {"third_present 2", 5, 2, 0},
        {"character 2", 7, 2, 0},
        {"seat image value 7", 8 + 100, 7, 1},
        {"seat image value 8", 8 + 100, 8, 0},
        {"third image value 11", 1800 + 5, 11, 1},
        {"third image value 12", 1800 + 5, 12, 0},
        {"palette 64", 2248 + 3, 64, 0},
        {"third palette 64", 2264, 64, 0},
        {"latched seat image value 8", ZV4_HUD_PICTURE_SIZE + 8 + 895, 8, 0},
    };
    nes_mod_savestate_validate_fn valid = zv4_test::validator("zv4.hud");
    ASSERT_NE(valid, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        b[c.offset] = c.value;
        EXPECT_EQ(valid(b.data(), (uint32_t)b.size()), c.taken);
        EXPECT_EQ(zv4_hud_section_set(b.data(), (uint32_t)b.size()), c.taken);
        if (c.taken)
            EXPECT_EQ(zv4_test::section("zv4.hud"), b) << "taken as given";
        else
            EXPECT_EQ(zv4_test::section("zv4.hud"), good) << "refused whole: nothing changed";
        ASSERT_EQ(zv4_hud_section_set(good.data(), (uint32_t)good.size()), 1);
    }
    EXPECT_EQ(valid(good.data(), (uint32_t)good.size() - 1), 0) << "short";
    EXPECT_EQ(valid(nullptr, 0), 0) << "missing while co-op is on";
    zv4_coop_set(0, 0);
    EXPECT_EQ(valid(nullptr, 0), 1) << "missing while co-op is off";
    ASSERT_EQ(zv4_hud_section_set(nullptr, 0), 1);
    EXPECT_EQ(zv4_hud_latched()->valid, 0) << "a missing section clears both records";
}

} // namespace
