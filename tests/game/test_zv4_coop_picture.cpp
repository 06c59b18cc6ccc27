// The co-op partner picture on the game fixture: the sprites built in isolation equal the
// fixture's own drawing of the partner's objects at the same camera, the shared sprite buffer
// stops after the index wraps while separate buffers go on, a dead or away partner gives no
// picture, a behind-background sprite marks without drawing, and the leftmost columns under
// independent views; the picture travels in "zv4.coop" (validator rules and a round trip).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/zv4_host.h"
#include "game/zv4_wide.h"
#include "runtime/rez_picture.h"
#include "zv4_coop_support.h"

namespace {

using zv4_coop::s_state;
using zv4_test::frame;

// A seat's byte: its stored copy for a personal address, RAM for a shared one.
void put(int seat, uint16_t address, uint8_t value)
{
    if (!zv4_coop_write(seat, address, value))
        rez_mod_poke(address, value);
}

void object(int seat, int slot, int type, int x, int y)
{
    put(seat, (uint16_t)(0x0300 + slot), (uint8_t)type);
    put(seat, (uint16_t)(0x0348 + slot), (uint8_t)(x >> 8));
    put(seat, (uint16_t)(0x0330 + slot), (uint8_t)x);
    put(seat, (uint16_t)(0x0378 + slot), (uint8_t)y);
}

class Zv4CoopPicture : public zv4_test::Zv4CoopBooted {
protected:
    void TearDown() override
    {
        zv4_no_flicker_set(0);
        rez_mod_poke(0x06F7, 0);
        Zv4CoopBooted::TearDown();
    }
    // Co-op with the partner (seat 1) at level X $0140, line 100, weapon 0 art.
    void partner()
    {
        ASSERT_NO_FATAL_FAILURE(start());
        for (int slot = 1; slot < 5; slot++)
            put(1, (uint16_t)(0x0300 + slot), 0);
        object(1, 0, 1, 0x140, 100);
    }
};

TEST_F(Zv4CoopPicture, PartnerSpritesEqualTheGamesOwnDrawing)
{
    ASSERT_NO_FATAL_FAILURE(partner());
    object(1, 1, 33, 0x150, 80); // one more of the partner's objects (a shot slot)
    zv4_coop_build();
    const zv4_coop_picture &p = s_state.picture_build;
    ASSERT_EQ(p.valid, 1);
    EXPECT_EQ(p.seat, 1);
    EXPECT_EQ(p.camera, rez_mod_peek(0xF9) << 8 | rez_mod_peek(0xFC));
    ASSERT_EQ(p.count, 2);
    // The game's own drawing pass with the partner's bytes and weapon art in and the camera
    // centred on it (read inside a scope of our own, compared after it closed).
    struct drawn_sprite {
        int x, y, attributes;
        uint8_t pixels[64];
        uint8_t palette[4];
    };
    std::vector<drawn_sprite> game(p.count);
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    zv4_coop::project(1);
    const int c = zv4_coop::center_camera();
    const int art = zv4_controls_art(rez_mod_peek(0xA0));
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    const int returned = rez_mod_call(0xDB3A, &regs);
    for (int n = 0; n < p.count; n++) {
        const uint16_t at = (uint16_t)(0x0204 + 4 * n); // the pass draws from offset 4, slot order
        drawn_sprite &g = game[(size_t)n];
        g.x = c + rez_mod_peek((uint16_t)(at + 3));
        g.y = rez_mod_peek(at) + 1;
        g.attributes = rez_mod_peek((uint16_t)(at + 2));
        // The pattern as the partner's weapon graphics have it (the body's and weapon's copy lists
        // over the pattern memory).
        const unsigned base = (unsigned)rez_render_line_sprite_table(g.y) + rez_mod_peek((uint16_t)(at + 1)) * 16u;
        const int weapon = rez_mod_peek(0xA0);
        for (int r = 0; r < 8; r++) {
            const uint8_t lo = zv4_controls_pattern(weapon, (uint16_t)(base + r));
            const uint8_t hi = zv4_controls_pattern(weapon, (uint16_t)(base + r + 8));
            for (int k = 0; k < 8; k++)
                g.pixels[r * 8 + k] = (uint8_t)(((hi >> (7 - k)) & 1) * 2 + ((lo >> (7 - k)) & 1));
        }
        for (int j = 0; j < 4; j++)
            g.palette[j] = (uint8_t)(rez_mod_peek((uint16_t)(0x0610 + 4 * (g.attributes & 3) + j)) & 63);
    }
    rez_mod_isolate_end();
    ASSERT_NE(art, 0);
    ASSERT_EQ(returned, 1);
    for (int n = 0; n < p.count; n++) {
        SCOPED_TRACE(n);
        const zv4_coop_sprite &s = p.sprites[n];
        const drawn_sprite &g = game[(size_t)n];
        EXPECT_EQ(s.slot, n);
        EXPECT_EQ(s.x, g.x);
        EXPECT_EQ(s.y, g.y);
        EXPECT_EQ(s.attributes, g.attributes);
        EXPECT_EQ(std::memcmp(s.pixels, g.pixels, 64), 0);
        EXPECT_EQ(std::memcmp(s.palette, g.palette, 4), 0);
    }
    EXPECT_EQ(p.sprites[0].x, 0x140);
    EXPECT_EQ(p.sprites[1].x, 0x150);
    // A partner standing still gives the same picture again; the latch copies it whole.
    const zv4_coop_picture first = p;
    zv4_coop_build();
    EXPECT_EQ(std::memcmp(&first, &s_state.picture_build, sizeof first), 0);
    zv4_coop_latch();
    EXPECT_EQ(std::memcmp(&first, &s_state.picture_latched, sizeof first), 0);
}

// On a 16-screen room in the shared view each of the partner's objects is measured against the
// partner's centred camera c ($0140 - 128 = $C0): an object left of c + 32 or right of c + 223
// gets a camera of its own, one inside that band is drawn with c. Either way every object inside
// the widened picture is in the partner picture at its own level X.
TEST_F(Zv4CoopPicture, PartnerObjectsOnBothSidesOfTheBandAreDrawn)
{
    ASSERT_NO_FATAL_FAILURE(partner());
    rez_mod_poke(0x2D, 15); // a room of 16 screens, as the game's rooms are
    rez_mod_poke(0x2E, 0);
    rez_mod_poke(0xF9, 0);
    rez_mod_poke(0xFC, 0xA0); // the live camera: objects from $80 to $1BF are near the picture
    const struct {
        const char *name;
        int x;
    } cases[] = {{"left of the band", 0x96},
                 {"at the band's left edge", 0xE0},
                 {"inside the band", 0x150},
                 {"at the band's right edge", 0x19F},
                 {"right of the band", 0x1A6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        object(1, 1, 33, c.x, 80);
        ASSERT_EQ(zv4_coop_shared_camera(), 1);
        zv4_wide_begin();
        zv4_coop_build();
        const zv4_coop_picture &p = s_state.picture_build;
        ASSERT_EQ(p.valid, 1);
        ASSERT_EQ(p.count, 2) << "the partner and its object";
        EXPECT_EQ(p.sprites[0].slot, 0);
        EXPECT_EQ(p.sprites[0].x, 0x140);
        EXPECT_EQ(p.sprites[1].slot, 1);
        EXPECT_EQ(p.sprites[1].x, c.x) << "the object at its own level X";
        EXPECT_EQ(p.sprites[1].y, 81);
    }
}

TEST_F(Zv4CoopPicture, TheSharedBufferStopsAfterTheIndexWraps)
{
    ASSERT_NO_FATAL_FAILURE(partner());
    object(1, 1, 11, 0x100, 40); // 63 sprites: the page fills within this object
    object(1, 2, 33, 0x160, 60);
    zv4_coop_build();
    const zv4_coop_picture &shared = s_state.picture_build;
    ASSERT_EQ(shared.valid, 1);
    EXPECT_EQ(shared.count, 1 + 62) << "the player's one sprite and the block up to the page's end";
    for (int n = 0; n < shared.count; n++)
        ASSERT_NE(shared.sprites[n].slot, 2) << "nothing after the wrap";
    zv4_no_flicker_set(1); // separate buffers: every object starts on a fresh page
    zv4_coop_build();
    const zv4_coop_picture &separate = s_state.picture_build;
    EXPECT_EQ(separate.count, 1 + 63 + 1);
    EXPECT_EQ(separate.sprites[separate.count - 1].slot, 2);
}

TEST_F(Zv4CoopPicture, ADeadOrAwayPartnerHasNoPicture)
{
    const struct {
        const char *name;
        int dead, transport;
        int valid;
    } cases[] = {{"in play", 0, 0, 1}, {"dead", 2, 0, 0}, {"dying", 1, 0, 0}, {"away", 0, 2, 0}, {"arriving", 0, 3, 1}};
    ASSERT_NO_FATAL_FAILURE(partner());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_state.seat[1].dead = (uint8_t)c.dead;
        s_state.transport_state[1] = (uint8_t)c.transport;
        zv4_coop_build();
        EXPECT_EQ(s_state.picture_build.valid, c.valid);
        if (!c.valid) {
            EXPECT_EQ(s_state.picture_build.count, 0);
        }
    }
    s_state.seat[1].dead = 0;
    s_state.transport_state[1] = 0;
}

TEST_F(Zv4CoopPicture, DrawingFollowsTheClaimAndColumnRules)
{
    ASSERT_NO_FATAL_FAILURE(partner());
    rez_mod_poke(0x06F7, 0x1A); // the game hides sprites in the leftmost eight columns
    frame();
    frame();
    ASSERT_EQ(rez_render_line_mask(100) & 0x14, 0x10);
    zv4_coop_picture &p = s_state.picture_latched;
    std::memset(&p, 0, sizeof p);
    p.valid = 1;
    p.seat = 1;
    p.count = 2;
    p.camera = 0x100;
    for (int n = 0; n < 2; n++) {
        zv4_coop_sprite &s = p.sprites[n];
        s.slot = 1;
        s.y = 100;
        s.palette[1] = 0x16;
        std::memset(s.pixels, 1, sizeof s.pixels);
    }
    p.sprites[0].x = 0x100; // native columns 0..7
    p.sprites[1].x = 0x150; // native columns 80..87, behind the background
    p.sprites[1].attributes = 0x20;
    const uint32_t paper = 0x01020304u, ink = rez_render_color_value(0x16);
    const struct {
        const char *name;
        int view;
        bool left_drawn;
    } cases[] = {{"shared view", 0, false}, {"independent views", 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zv4_coop_view_set(c.view);
        std::vector<uint32_t> canvas(256 * 240, paper);
        std::vector<uint8_t> opaque(256 * 240, 0), drawn(256 * 240, 0);
        for (int y = 100; y < 108; y++)
            for (int x = 80; x < 88; x++)
                opaque[(size_t)y * 256 + x] = 1;
        drawn[101 * 256 + 3] = 1; // a pixel already decided
        zv4_coop_draw(canvas.data(), 256, 0, opaque.data(), drawn.data());
        EXPECT_EQ(canvas[100 * 256 + 0], c.left_drawn ? ink : paper);
        EXPECT_EQ(canvas[101 * 256 + 3], paper) << "decided once";
        EXPECT_EQ(canvas[104 * 256 + 84], paper) << "behind the opaque background";
        EXPECT_EQ(drawn[104 * 256 + 84], 1) << "but claimed";
    }
    s_state.menu = 1; // the pause menu shows no partner
    std::vector<uint32_t> canvas(256 * 240, paper);
    std::vector<uint8_t> opaque(256 * 240, 0), drawn(256 * 240, 0);
    zv4_coop_draw(canvas.data(), 256, 0, opaque.data(), drawn.data());
    EXPECT_EQ(canvas[100 * 256 + 0], paper);
    s_state.menu = 0;
}

TEST_F(Zv4CoopPicture, ThePictureTravelsInTheCoopSection)
{
    ASSERT_NO_FATAL_FAILURE(partner());
    zv4_coop_build();
    zv4_coop_latch();
    ASSERT_EQ(s_state.picture_latched.count, 1);
    const std::vector<uint8_t> saved = zv4_test::section("zv4.coop");
    ASSERT_EQ(saved.size(), (size_t)ZV4_COOP_STATE_SIZE);
    nes_mod_savestate_validate_fn valid = zv4_test::validator("zv4.coop");
    ASSERT_NE(valid, nullptr);
    const size_t latched = offsetof(zv4_coop_state, picture_latched), sprite = latched + 34;
    const zv4_test::byte_case cases[] = {
        {"as saved", 0, 'Z', 1},           {"count 315", latched + 2, 59, 1}, // with byte 3 = 1: 315
        {"count 316", latched + 2, 60, 0}, {"slot 4", sprite + 4, 4, 1},        {"slot 5", sprite + 4, 5, 0},
        {"palette 64", sprite + 7, 64, 0}, {"pixel 3", sprite + 10 + 63, 3, 1}, {"pixel 4", sprite + 10 + 63, 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = saved;
        b[c.offset] = c.value;
        if (std::strncmp(c.name, "count", 5) == 0)
            b[latched + 3] = 1;
        EXPECT_EQ(valid(b.data(), (uint32_t)b.size()), c.taken);
    }
    std::memset(&s_state.picture_latched, 0, sizeof s_state.picture_latched);
    const nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("zv4.coop");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(zv4_test::section("zv4.coop"), saved) << "a loaded state shows the partner at once";
    EXPECT_EQ(s_state.picture_latched.count, 1);
}

} // namespace
