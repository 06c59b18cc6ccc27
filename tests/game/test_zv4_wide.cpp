// Widescreen on the game fixture: the width mode table, the widened background against the
// game's own picture once scrolled there, a room narrower than the picture, a split-scroll line,
// actors captured in the margins, margin spawning of stage objects, a full entry table, no flicker
// capturing every object; the "zv4.wide" validator table and its round trip through save states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hw_machine.h"
#include "game/zv4_view.h"
#include "game/zv4_wide.h"
#include "game/zv4_world.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "zv4_support.h"

namespace {

using zv4_test::frame;

constexpr uint32_t BLACK = 0xFF000000u;

void place(int slot, int type, int x, int y)
{
    rez_mod_poke((uint16_t)(0x0300 + slot), (uint8_t)type);
    rez_mod_poke((uint16_t)(0x0348 + slot), (uint8_t)(x >> 8));
    rez_mod_poke((uint16_t)(0x0330 + slot), (uint8_t)(x & 0xFF));
    rez_mod_poke((uint16_t)(0x0378 + slot), (uint8_t)y);
}

int camera() { return rez_mod_peek(0xF9) * 256 + rez_mod_peek(0xFC); }

// Walks right until the camera reaches x (bounded): Right held on the first controller (the
// buttons byte as the game reads it, A in bit 7 and Right in bit 0).
void walk_to(int x)
{
    rez_set_controller(0, 0x01);
    for (int i = 0; i < 3000 && camera() < x; i++)
        frame();
    rez_set_controller(0, 0);
    ASSERT_EQ(camera(), x) << "the player did not walk there";
}

struct picture {
    int width = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

picture present()
{
    picture p;
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    p.width = w;
    if (pixels)
        p.pixels.assign(pixels, pixels + (size_t)w * (size_t)h);
    return p;
}

// The background colour the room's tiles give world X wx on line y (independent decode).
uint32_t decoded(int wx, int y)
{
    const int sy = rez_render_line_scroll_y(y) % 240;
    uint8_t t[3];
    if (wx < 0 || !zv4_world_tile(wx / 256, wx % 256, sy, t))
        return BLACK;
    const unsigned address = (unsigned)rez_render_line_bg_table(y) + t[0] * 16u + (unsigned)(sy % 8);
    const int bit = 7 - (wx & 7);
    const int v = ((rez_render_chr(address + 8) >> bit) & 1) * 2 + ((rez_render_chr(address) >> bit) & 1);
    return rez_render_color(v ? (unsigned)v + 4u * t[1] : 0u);
}

class Zv4Wide : public zv4_test::Zv4Booted {
protected:
    void SetUp() override
    {
        zv4_test::Zv4Booted::SetUp();
        zv4_wide_power();
    }
    void TearDown() override
    {
        zv4_no_flicker_set(0);
        zv4_wide_set(0, nullptr);
        rez_video_override_width(0);
        zv4_test::Zv4Booted::TearDown();
    }
    // A room of 16 screens (the game's rooms are at most that long): the geometry holds.
    void wide(const char *aspect)
    {
        rez_mod_poke(0x2D, 15);
        zv4_wide_set(1, aspect);
    }
};

TEST(Zv4WideModes, SetChoosesTheWidthMode)
{
    const struct {
        int on;
        const char *aspect;
        int mode;
    } table[] = {{1, nullptr, 4}, {1, "16-9", 1}, {1, "21-9", 2}, {1, "32-9", 3}, {1, "stock", 0},
                 {1, "fit", 4},   {1, "4-3", 4},  {0, "16-9", 0}, {0, nullptr, 0}};
    for (const auto &c : table) {
        EXPECT_EQ(zv4_wide_set(c.on, c.aspect), 1);
        EXPECT_EQ(rez_video_mode(), c.mode) << (c.aspect ? c.aspect : "null") << " " << c.on;
        EXPECT_EQ(zv4_wide_mode(c.on, c.aspect), c.mode);
        EXPECT_EQ(zv4_wide_enabled(), c.on);
    }
    zv4_wide_set(0, nullptr);
}

// "16-9" presents 426 pixels. The margin columns drawn from the room's tiles equal the game's
// own picture at the same world X once the camera has scrolled there, columns 240..255 of the
// game's screen included.
TEST_F(Zv4Wide, MarginsMatchTheGamesPictureOnceScrolled)
{
    wide("16-9");
    walk_to(40);
    frame();
    const picture a = present();
    ASSERT_EQ(a.width, 426);
    const zv4_wide_picture &f = zv4_wide_state_record()->frame;
    ASSERT_EQ(f.room_valid, 1);
    const int left_a = f.left, cam_a = f.camera;
    ASSERT_EQ(cam_a - left_a, rez_render_native_origin(426));
    // World X cam_a + 240 .. left_a + 425: the redrawn columns and the right margin.
    walk_to(cam_a + 200);
    frame();
    std::vector<uint32_t> bg(256 * 240);
    ASSERT_EQ(rez_render_background(bg.data()), 1);
    const int cam_b = zv4_wide_state_record()->frame.camera;
    int compared = 0;
    for (int y = 8; y < 160; y++)
        for (int wx = cam_a + 240; wx < left_a + 426; wx++) {
            const int n = wx - cam_b;
            ASSERT_TRUE(n >= 8 && n < 240) << n;
            ASSERT_EQ(a.at(wx - left_a, y), bg[(size_t)y * 256 + (size_t)n]) << "world X " << wx << " line " << y;
            compared++;
        }
    EXPECT_GT(compared, 152 * 100);
}

// A room of one screen: the picture is clamped on its left (the game's screen at canvas X 0) and
// black past the room's right end; columns 240..255 come from the room's tiles.
TEST_F(Zv4Wide, NarrowRoomClampedLeftAndBlackPastItsEnd)
{
    wide("16-9");
    rez_mod_poke(0x2D, 0);
    frame();
    frame();
    const picture p = present();
    ASSERT_EQ(p.width, 426);
    EXPECT_EQ(rez_render_native_origin(426), 0);
    for (int y = 0; y < 160; y++) {
        for (int x = 256; x < 426; x++)
            ASSERT_EQ(p.at(x, y), BLACK) << x << "," << y;
        for (int x = 240; x < 256; x++)
            ASSERT_EQ(p.at(x, y), decoded(x, y)) << x << "," << y;
    }
}

// The status bar's lines scroll to X 0 (a split): at camera 256 their left margin lies left of
// the room (black) while the lines above show the room's tiles there.
TEST_F(Zv4Wide, SplitScrollLineShiftsOnlyItsOwnMarginTiles)
{
    wide("16-9");
    walk_to(256);
    frame();
    const picture p = present();
    const int origin = rez_render_native_origin(426);
    ASSERT_EQ(origin, 85);
    ASSERT_EQ(rez_render_line_scroll_x(232), 0);
    int tiles = 0;
    for (int x = 0; x < origin; x++) {
        ASSERT_EQ(p.at(x, 232), BLACK) << x;
        for (int y : {40, 100, 150}) {
            ASSERT_EQ(p.at(x, y), decoded(256 + x - origin, y)) << x << "," << y;
            tiles += p.at(x, y) != BLACK;
        }
    }
    EXPECT_GT(tiles, 0);
    // Past the game's screen the status line shows the room (colour 0: its background is off).
    for (int x = origin + 256; x < 426; x++)
        ASSERT_EQ(p.at(x, 232), rez_render_color(0)) << x;
}

// An object outside the game's band (world X 330 at camera 0) is captured in isolation and drawn
// in the right margin where the game draws it itself once scrolled in.
TEST_F(Zv4Wide, ActorsOutsideTheBandAppearInTheMargins)
{
    wide("16-9");
    place(12, 33, 330, 80);
    frame();
    frame();
    const picture a = present();
    const zv4_wide_picture &f = zv4_wide_state_record()->frame;
    ASSERT_EQ(f.wide_geometry, 1);
    ASSERT_NE(f.rank[12], 255);
    const int left_a = f.left;
    walk_to(200);
    frame();
    const picture b = present();
    const int left_b = zv4_wide_state_record()->frame.left;
    int pixels = 0;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const unsigned address = 0x1000u + 33u * 16u + (unsigned)r;
            const int v =
                ((rez_render_chr(address + 8) >> (7 - c)) & 1) * 2 + ((rez_render_chr(address) >> (7 - c)) & 1);
            if (!v)
                continue;
            const uint32_t colour = rez_render_color(16u + (unsigned)v);
            ASSERT_EQ(a.at(330 + c - left_a, 81 + r), colour);
            ASSERT_EQ(b.at(330 + c - left_b, 81 + r), colour);
            pixels++;
        }
    EXPECT_GT(pixels, 0);
    EXPECT_GT(zv4_wide_state_record()->rendered, 0u);
}

// Entries of the fixture's stage 6 table: 0 at X 330 and 1 at X 360 (both in the right margin at
// camera 0), 3 at X 200 (on the game's screen). Entry 0 is created in the margin once and not
// again by the game; entry 1 is kept by its $0100 bit.
TEST_F(Zv4Wide, MarginSpawningCreatesAStageObjectOnce)
{
    rez_mod_poke(0x7C, 7); // stage 6
    for (int i = 0; i < 200 && !(rez_mod_peek(0x22) == 6 && rez_mod_peek(0x0300) == 1 && rez_mod_peek(0x2D) == 15); i++)
        frame();
    ASSERT_EQ(rez_mod_peek(0x22), 6);
    for (int i = 0; i < 40; i++)
        frame();
    rez_mod_poke(0x0100, 0x40); // entry 1 is kept from being created
    zv4_wide_set(1, "16-9");
    auto made = [](int entry) {
        int n = 0;
        for (int s = 8; s < 24; s++)
            n += rez_mod_peek((uint16_t)(0x0300 + s)) != 0 && rez_mod_peek((uint16_t)(0x0438 + s)) == entry;
        return n;
    };
    frame();
    frame();
    EXPECT_EQ(made(0), 1);
    EXPECT_EQ(made(1), 0);
    EXPECT_EQ(made(3), 1) << "the game creates the object on its own screen";
    EXPECT_EQ(zv4_wide_state_record()->spawns, 1u);
    EXPECT_EQ(zv4_wide_state_record()->spawned[0], 1);
    // Scrolled in, the game sees entry 0 on its screen: it stays one object.
    walk_to(120);
    EXPECT_EQ(made(0), 1);
    EXPECT_EQ(made(1), 0);
    EXPECT_EQ(zv4_wide_state_record()->spawns, 1u);
    rez_mod_poke(0x0100, 0);
}

// No flicker alone: every active object is captured each frame (rank slot + 1) while the game's
// routine still draws them; the 1,513th sprite is not captured and "full" grows.
TEST_F(Zv4Wide, NoFlickerCapturesEveryObjectAndTheTableFills)
{
    for (int s = 9; s < 24; s++)
        place(s, 11, 16 + 4 * s, 20);
    zv4_no_flicker_set(1);
    frame();
    frame();
    const zv4_wide_state *st = zv4_wide_state_record();
    EXPECT_EQ(st->frame.valid, 1);
    EXPECT_EQ(st->frame.wide_geometry, 0);
    for (int s = 9; s < 24; s++)
        EXPECT_EQ(st->frame.rank[s], s + 1) << s;
    EXPECT_EQ(st->frame.count, 1 + 1 + 15 * 63) << "player, pickup and fifteen 63-sprite objects";
    EXPECT_EQ(zv4_view_latched()->owner[2], 9) << "the game's routine still drew the first of them";
    // The hook called again for slot 9 adds 63 entries each time until the table is full.
    nes_mod_function_entry_fn actor = nullptr;
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *name = nullptr;
        nes_mod_function_entry_fn fn = nullptr;
        nes_mod_function_hook_at(i, &name, nullptr, nullptr, &fn);
        if (std::strcmp(name, "zv4.wide.actor") == 0)
            actor = fn;
    }
    ASSERT_NE(actor, nullptr);
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    regs.x = 9;
    rez_mod_set_regs(&regs);
    const uint64_t full = st->full;
    int calls = 0;
    while (st->build.count + 63 <= ZV4_WIDE_ENTRIES && calls < 30) {
        EXPECT_EQ(actor(0xDB72), 0);
        calls++;
    }
    EXPECT_EQ(st->full, full);
    const int before = st->build.count;
    EXPECT_EQ(actor(0xDB72), 0);
    EXPECT_EQ(st->build.count, ZV4_WIDE_ENTRIES);
    EXPECT_EQ(st->full, full + 1);
    EXPECT_LT(before, ZV4_WIDE_ENTRIES);
    EXPECT_EQ(actor(0xDB72), 0);
    EXPECT_EQ(st->full, full + 2);
}

// ---- "zv4.wide" ------------------------------------------------------------------------------

std::vector<uint8_t> valid_state()
{
    std::vector<uint8_t> bytes(sizeof(zv4_wide_state), 0);
    zv4_wide_state *s = reinterpret_cast<zv4_wide_state *>(bytes.data());
    std::memcpy(s->magic, "ZX06", 4);
    s->authored_stage = 255;
    s->frame.count = 2;
    s->frame.width = 426;
    return bytes;
}

TEST(Zv4WideSection, ValidatorTable)
{
    zv4_wide_register();
    zv4_wide_set(0, nullptr);
    zv4_no_flicker_set(0);
    const size_t frame = offsetof(zv4_wide_state, frame), build = offsetof(zv4_wide_state, build);
    const size_t entries = offsetof(zv4_wide_picture, entries);
    const struct {
        const char *what;
        size_t offset;
        uint16_t value;
        int bytes;
        bool ok;
    } table[] = {
        {"as made", 0, 0, 0, true},
        {"magic", 1, 'x', 1, false},
        {"on", 4, 1, 1, false},
        {"no flicker", 5, 1, 1, false},
        {"authored stage 15", offsetof(zv4_wide_state, authored_stage), 15, 1, true},
        {"authored stage 16", offsetof(zv4_wide_state, authored_stage), 16, 1, false},
        {"spawned 2", offsetof(zv4_wide_state, spawned) + 9, 2, 1, false},
        {"count 1512", frame + offsetof(zv4_wide_picture, count), 1512, 2, true},
        {"count 1513", frame + offsetof(zv4_wide_picture, count), 1513, 2, false},
        {"width 864", build + offsetof(zv4_wide_picture, width), 864, 2, true},
        {"width 865", build + offsetof(zv4_wide_picture, width), 865, 2, false},
        {"ppu camera 511", frame + offsetof(zv4_wide_picture, ppu_camera), 511, 2, true},
        {"ppu camera 512", frame + offsetof(zv4_wide_picture, ppu_camera), 512, 2, false},
        {"valid 2", build, 2, 1, false},
        {"owner 23", frame + entries + 70 + 4, 23, 1, true},
        {"owner 24", frame + entries + 70 + 4, 24, 1, false},
        {"owner 24 past count", frame + entries + 2 * 70 + 4, 24, 1, true},
        {"pixel 3", frame + entries + 6 + 63, 3, 1, true},
        {"pixel 4", frame + entries + 6 + 63, 4, 1, false},
    };
    for (const auto &c : table) {
        std::vector<uint8_t> bytes = valid_state();
        if (c.bytes == 1)
            bytes[c.offset] = (uint8_t)c.value;
        else if (c.bytes == 2)
            std::memcpy(&bytes[c.offset], &c.value, 2);
        EXPECT_EQ(zv4_wide_section_valid(bytes.data(), (uint32_t)bytes.size()), c.ok ? 1 : 0) << c.what;
    }
    std::vector<uint8_t> good = valid_state();
    EXPECT_EQ(zv4_wide_section_valid(good.data(), (uint32_t)good.size() - 1), 0);
    EXPECT_EQ(zv4_wide_section_valid(nullptr, 0), 1);
    // Saved with widescreen off: refused once it is on, and the absent section too.
    zv4_wide_set(1, "16-9");
    EXPECT_EQ(zv4_wide_section_valid(good.data(), (uint32_t)good.size()), 0);
    EXPECT_EQ(zv4_wide_section_valid(nullptr, 0), 0);
    EXPECT_EQ(zv4_wide_section_set(good.data(), (uint32_t)good.size()), 0);
    good[4] = 1;
    EXPECT_EQ(zv4_wide_section_set(good.data(), (uint32_t)good.size()), 1);
    zv4_wide_set(0, nullptr);
    std::vector<uint8_t> small(sizeof(zv4_wide_state) - 1);
    EXPECT_EQ(zv4_wide_section_get(small.data(), (uint32_t)small.size()), -1);
}

TEST_F(Zv4Wide, SectionTravelsInRealSaveStates)
{
    wide("16-9");
    place(12, 33, 330, 80);
    frame();
    frame();
    const zv4_wide_state *st = zv4_wide_state_record();
    const uint16_t count = st->frame.count;
    const uint64_t rendered = st->rendered;
    ASSERT_GT(count, 0);
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    ASSERT_EQ(rez_state_save(&image, &size, msg, sizeof msg), 1) << msg;
    place(12, 0, 330, 80);
    frame();
    frame();
    ASSERT_NE(st->rendered, rendered);
    ASSERT_EQ(rez_state_load(image, size, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(st->frame.count, count);
    EXPECT_EQ(st->rendered, rendered);
    // Saved with widescreen on: refused once it is off, nothing loaded.
    zv4_wide_set(0, nullptr);
    EXPECT_EQ(rez_state_load(image, size, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("zv4.wide"), std::string::npos) << msg;
    std::free(image);
}

} // namespace
