// The native compositor on the game fixture: the line limit and no flicker, behind-background
// claims, the left column, the rain across wide pictures, split panes, the menu screen and the
// first frame after switching on; its bad inputs; "render" allocates nothing; the "zv4.view"
// section's validator table and its round trip through real save states.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "game/zv4_view.h"
#include "game/zv4_view_figure.h"
#include "game/zv4_wide.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "zv4_support.h"

// A counting allocator: every operator new of the process counts while counting is on.
namespace {
std::atomic<int> g_counting{0};
std::atomic<long> g_allocations{0};
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size)
{
    if (g_counting.load())
        g_allocations++;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using zv4_test::frame;

// Puts an object of a type into a slot at world X and line Y.
void place(int slot, int type, int x, int y)
{
    rez_mod_poke((uint16_t)(0x0300 + slot), (uint8_t)type);
    rez_mod_poke((uint16_t)(0x0348 + slot), (uint8_t)(x >> 8));
    rez_mod_poke((uint16_t)(0x0330 + slot), (uint8_t)(x & 0xFF));
    rez_mod_poke((uint16_t)(0x0378 + slot), (uint8_t)y);
}

// A sprite's pixel value at (row, column) by the sprite pattern table ($1000 in the fixture).
int sprite_value(int tile, int row, int col)
{
    const unsigned address = (unsigned)rez_render_line_sprite_table(100) + (unsigned)tile * 16u + (unsigned)row;
    const int bit = 7 - col;
    return ((rez_render_chr(address + 8) >> bit) & 1) * 2 + ((rez_render_chr(address) >> bit) & 1);
}

struct picture {
    int width = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

picture present(int width)
{
    rez_video_override_width(width);
    picture p;
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    EXPECT_EQ(h, 240);
    p.width = w;
    if (pixels)
        p.pixels.assign(pixels, pixels + (size_t)w * 240);
    return p;
}

std::vector<uint32_t> background()
{
    std::vector<uint32_t> bg(256 * 240);
    EXPECT_EQ(rez_render_background(bg.data()), 1);
    return bg;
}

class Zv4View : public zv4_test::Zv4Booted {
protected:
    void TearDown() override
    {
        zv4_no_flicker_set(0);
        zv4_wide_set(0, nullptr);
        zv4_coop_set(0, 0);
        rez_video_override_width(0);
        rez_mod_poke(0x013B, 0);
        rez_mod_poke(0x06F7, 0);
        zv4_test::Zv4Booted::TearDown();
    }
};

// Twelve sprites on lines 101..108 (a type-9 object at X 40, Y 100): with no flicker every one
// of them shows; with widescreen and no flicker off only the first eight, the rest of the line
// keeps the background.
TEST_F(Zv4View, LineLimitAndNoFlicker)
{
    place(10, 9, 40, 100);
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    const picture all = present(256);
    ASSERT_EQ(all.width, 256);
    int drawn = 0;
    for (int k = 0; k < 12; k++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (const int v = sprite_value(9, r, c)) {
                    ASSERT_EQ(all.at(40 + 8 * k + c, 101 + r), rez_render_color(16u + (unsigned)v)) << k;
                    drawn++;
                }
    EXPECT_GT(drawn, 12 * 8);

    zv4_no_flicker_set(0);
    rez_video_override_width(0);
    rez_mod_poke(0x2D, 15); // a room of 16 screens, as the game's rooms are: the geometry holds
    zv4_wide_set(1, "16-9");
    for (int i = 0; i < 3; i++)
        frame();
    rez_render_stats_record before, after;
    rez_render_stats(&before);
    const picture wide = present(426);
    rez_render_stats(&after);
    ASSERT_EQ(wide.width, 426);
    ASSERT_EQ(after.composed, before.composed + 1) << "the compositor drew the wide picture";
    const int x0 = rez_render_native_origin(426);
    const std::vector<uint32_t> bg = background();
    int shown = 0, hidden = 0;
    for (int k = 0; k < 12; k++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (const int v = sprite_value(9, r, c)) {
                    const int x = 40 + 8 * k + c, y = 101 + r;
                    if (k < 8) {
                        ASSERT_EQ(wide.at(x0 + x, y), rez_render_color(16u + (unsigned)v)) << k;
                        shown++;
                    } else {
                        ASSERT_EQ(wide.at(x0 + x, y), bg[(size_t)y * 256 + (size_t)x]) << k;
                        hidden++;
                    }
                }
    EXPECT_GT(shown, 0);
    EXPECT_GT(hidden, 0);
}

// A type-10 object: a behind-background sprite and, at the same place with the same tile, one in
// front (palette 1). Over opaque background the behind sprite claims the pixel and the background
// shows, so the later sprite is hidden there; elsewhere the behind sprite's own colour shows.
TEST_F(Zv4View, BehindBackgroundClaimsThePixel)
{
    place(11, 10, 150, 60);
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    const picture p = present(256);
    const std::vector<uint32_t> bg = background();
    const uint8_t *opaque = rez_frame_bg_opaque();
    ASSERT_NE(opaque, nullptr);
    int covered = 0;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const int x = 150 + c, y = 61 + r;
            const size_t n = (size_t)y * 256 + (size_t)x;
            const int behind = sprite_value(10, r, c);
            if (behind) {
                // Claimed by the first sprite: drawn unless the background is opaque there;
                // the later sprite never shows.
                EXPECT_EQ(p.at(x, y), opaque[n] ? bg[n] : rez_render_color(16u + (unsigned)behind)) << x << "," << y;
                covered += opaque[n] ? 1 : 0;
            }
        }
    EXPECT_GT(covered, 0) << "the fixture's background should be opaque under the sprite";
}

// The left column: at width 256 with the mask's left-column sprite bit clear a sprite at X 0..7
// is not drawn; at a wider width it is.
TEST_F(Zv4View, LeftColumnClippedOnlyAtTheStockWidth)
{
    place(12, 33, 2, 80);
    rez_mod_poke(0x06F7, 0x1A); // background and sprites on, sprites' left column off
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    int pixels = 0;
    const picture stock = present(256);
    const std::vector<uint32_t> bg = background();
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            if (sprite_value(33, r, c) && 2 + c <= 7) {
                EXPECT_EQ(stock.at(2 + c, 81 + r), bg[(size_t)(81 + r) * 256 + (size_t)(2 + c)]);
                pixels++;
            }
    ASSERT_GT(pixels, 0);
    const picture wide = present(512);
    const int x0 = rez_render_native_origin(512);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            if (const int v = sprite_value(33, r, c)) {
                EXPECT_EQ(wide.at(x0 + 2 + c, 81 + r), rez_render_color(16u + (unsigned)v));
            }
}

// The rain: 30 sprites laid out by the table at $DFBE. At 256 it is drawn once; at 512 three
// times, 256 apart, and the middle copy wins inside the game's screen.
TEST_F(Zv4View, RainRepeatsAcrossWidePictures)
{
    rez_mod_poke(0x013B, 8);
    rez_mod_poke(0x0145, 0);
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    const zv4_view_frame *f = zv4_view_latched();
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(f->owner[i], ZV4_VIEW_OWNER_RAIN) << i;
    const uint8_t *oam = rez_render_oam();
    auto rain_value = [&](int i, int r, int c) {
        const unsigned address = (unsigned)rez_render_line_sprite_table(oam[4 * i] + 1) + 0x99u * 16u + (unsigned)r;
        const int bit = 7 - c;
        return ((zv4_controls_pattern(4, (uint16_t)(address + 8)) >> bit) & 1) * 2 +
               ((zv4_controls_pattern(4, (uint16_t)address) >> bit) & 1);
    };
    for (int width : {256, 512}) {
        const picture p = present(width);
        const int x0 = rez_render_native_origin(width);
        int checked = 0, copies = 0;
        for (int i = 0; i < 30; i++)
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 8; c++) {
                    const int v = rain_value(i, r, c), y = oam[4 * i] + 1 + r;
                    if (!v || y > 239)
                        continue;
                    const uint32_t colour = rez_render_color_value(f->rain_colours[v]);
                    const int x = x0 + oam[4 * i + 3] + c;
                    if (x < width) {
                        // The middle copy is drawn first: only an earlier rain pixel could win.
                        bool earlier = false;
                        for (int j = 0; j < i && !earlier; j++)
                            for (int rr = 0; rr < 8; rr++)
                                for (int cc = 0; cc < 8; cc++)
                                    if (oam[4 * j] + 1 + rr == y && x0 + oam[4 * j + 3] + cc == x &&
                                        rain_value(j, rr, cc))
                                        earlier = true;
                        if (!earlier) {
                            ASSERT_EQ(p.at(x, y), colour) << width << " " << i;
                            checked++;
                        }
                    }
                    const int left = x - 256, right = x + 256;
                    if (width == 512 && left >= 0 && left < x0) {
                        EXPECT_EQ(p.at(left, y), colour);
                        copies++;
                    }
                    if (width == 512 && right >= x0 + 256 && right < width) {
                        EXPECT_EQ(p.at(right, y), colour);
                        copies++;
                    }
                }
        EXPECT_GT(checked, 30) << width;
        if (width == 512) {
            EXPECT_GT(copies, 0);
        }
    }
    // Widescreen alone (the picture drawn from the room's tiles): the copies beside the screen.
    zv4_no_flicker_set(0);
    rez_video_override_width(0);
    rez_mod_poke(0x2D, 15);
    zv4_wide_set(1, "21-9");
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_EQ(zv4_view_latched()->owner[0], ZV4_VIEW_OWNER_RAIN);
    const picture p = present(560);
    const int x0 = rez_render_native_origin(560);
    int right = 0;
    for (int i = 0; i < 30; i++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                const int v = rain_value(i, r, c), y = oam[4 * i] + 1 + r, x = x0 + 256 + oam[4 * i + 3] + c;
                if (v && y <= 239 && x >= x0 + 256 && x < 560) {
                    EXPECT_EQ(p.at(x, y), rez_render_color_value(f->rain_colours[v])) << x << "," << y;
                    right++;
                }
            }
    EXPECT_GT(right, 30);
}

// The first frame after switching on has no background picture yet: render declines and the
// host shows the game's own picture; afterwards it composes.
TEST_F(Zv4View, FirstFrameAfterSwitchingOnShowsTheNativePicture)
{
    static uint32_t canvas[864 * 240];
    frame();
    const uint32_t *native = rez_frame_argb();
    zv4_no_flicker_set(1);
    EXPECT_EQ(zv4_view_render(canvas, 256, 240, 0, native, nullptr), 0);
    frame();
    frame();
    EXPECT_EQ(zv4_view_render(canvas, 256, 240, 0, native, nullptr), 1);
    // Bad input: widths outside 256..864 or odd, heights other than 240, no native picture.
    const struct {
        int width, height;
        bool native;
    } bad[] = {{254, 240, true}, {866, 240, true}, {427, 240, true}, {256, 239, true}, {256, 240, false}};
    for (const auto &b : bad)
        EXPECT_EQ(zv4_view_render(canvas, b.width, b.height, 0, b.native ? native : nullptr, nullptr), 0)
            << b.width << "x" << b.height;
    // The menu screen with nothing captured and the rival off shows the native picture.
    const uint8_t stage = rez_mod_peek(0x22);
    rez_mod_poke(0x22, 0x10);
    EXPECT_EQ(zv4_view_render(canvas, 256, 240, 0, native, nullptr), 0);
    rez_mod_poke(0x22, stage);
}

// The rival character: the body from its sheet replaces the game's player sprite; everything
// away from the player is the same picture as without it.
TEST_F(Zv4View, RivalBodyReplacesThePlayerSprite)
{
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    const picture plain = present(256);
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    for (int i = 0; i < 3; i++)
        frame();
    ASSERT_EQ(zv4_view_latched()->body_captured, 1);
    const zv4_body_record body = zv4_view_latched()->body;
    ASSERT_EQ(body.visible, 1);
    const picture rival = present(256);
    // The body record places the figure at the player's screen position, which the game keeps
    // in $13 (X) and $12 (Y).
    const int px =
        (rez_mod_peek(0x0348) * 256 + rez_mod_peek(0x0330)) - (rez_mod_peek(0xF9) * 256 + rez_mod_peek(0xFC));
    const int py = rez_mod_peek(0x0378);
    EXPECT_EQ(body.x, px);
    EXPECT_EQ(body.y, py);
    // The figure drawn alone from that record: each of its pixels lies near the player and shows
    // in the composed picture with the body's colour.
    zv4_view_canvas_buffers *buffers = zv4_view_buffers();
    std::memset(buffers->claimed, 0, sizeof buffers->claimed);
    std::memset(buffers->opaque, 0, sizeof buffers->opaque);
    std::vector<uint32_t> figure(256 * 240, 0);
    zv4_view_draw_character(figure.data(), 256, 0, &body);
    zv4_brak_set(0, 1, 1);
    int painted = 0, shown = 0, far = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) {
            const bool box = x >= px - 40 && x < px + 40 && y >= py - 48 && y < py + 40;
            const uint32_t f = figure[(size_t)y * 256 + (size_t)x];
            if (f) {
                painted++;
                far += !box;
                shown += rival.at(x, y) == f;
            }
            if (!box) {
                ASSERT_EQ(rival.at(x, y), plain.at(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(painted, 40);
    EXPECT_EQ(far, 0) << "the figure stands where the player stands";
    EXPECT_EQ(shown, painted) << "the body's colours at the player";
}

// render allocates nothing (a wide picture with actors, rain and the line limit).
TEST_F(Zv4View, RenderAllocatesNothing)
{
    place(10, 9, 40, 100);
    place(13, 11, 120, 40);
    rez_mod_poke(0x013B, 12);
    rez_mod_poke(0x2D, 15);
    zv4_wide_set(1, "32-9");
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    static uint32_t canvas[864 * 240];
    const uint32_t *native = rez_frame_argb();
    g_allocations = 0;
    g_counting = 1;
    const int composed =
        zv4_view_render(canvas, 864, 240, 0, native, nullptr) + zv4_view_render(canvas, 256, 240, 0, native, nullptr);
    g_counting = 0;
    EXPECT_EQ(composed, 2);
    EXPECT_EQ(g_allocations.load(), 0);
}

// Split panes at width 600: columns 0..299 show seat 0's pane at pane column x * 256 / 300,
// columns 300..599 seat 1's; at 512 both map one to one, so the two pictures must agree.
TEST_F(Zv4View, SplitPanesScaleByIntegerDivision)
{
    zv4_coop_set(1, 0);
    zv4_coop_view_set(1);
    for (int i = 0; i < 4; i++)
        frame();
    const zv4_view_frame *f = zv4_view_latched();
    if (!f->views_valid)
        GTEST_SKIP() << "co-op views were not captured on the fixture";
    const picture even = present(512);
    const picture wide = present(600);
    ASSERT_EQ(even.width, 512);
    ASSERT_EQ(wide.width, 600);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 600; x++) {
            const int col = x < 300 ? x * 256 / 300 : 256 + (x - 300) * 256 / 300;
            ASSERT_EQ(wide.at(x, y), even.at(col, y)) << x << "," << y;
        }
}

// ---- "zv4.view" ------------------------------------------------------------------------------

std::vector<uint8_t> valid_section()
{
    std::vector<uint8_t> bytes(ZV4_VIEW_SECTION_SIZE, 0);
    for (int r = 0; r < 2; r++) {
        uint8_t *rec = bytes.data() + r * sizeof(zv4_view_frame);
        std::memcpy(rec, "ZV04", 4);
        std::memset(rec + offsetof(zv4_view_frame, owner), 255, 64);
    }
    return bytes;
}

TEST(Zv4ViewSection, ValidatorTable)
{
    zv4_view_register();
    zv4_no_flicker_set(0);
    zv4_wide_set(0, nullptr);
    const size_t second = sizeof(zv4_view_frame);
    struct change {
        const char *what;
        size_t offset;
        uint8_t value;
        bool ok;
    };
    const size_t owner = offsetof(zv4_view_frame, owner), body = offsetof(zv4_view_frame, body);
    const change table[] = {
        {"as made", 0, 0, true},
        {"magic", 0, 'X', false},
        {"second magic", second + 1, 'X', false},
        {"body captured 1", 4, 1, true},
        {"body captured 2", 4, 2, false},
        {"views valid 2", offsetof(zv4_view_frame, views_valid), 2, false},
        {"native scene 2", offsetof(zv4_view_frame, native_scene), 2, false},
        {"owner 23", owner + 5, 23, true},
        {"owner 24", owner + 5, 24, false},
        {"owner 254 alone", second + owner + 40, 254, false},
        {"pose 32", body + 4, 32, true},
        {"pose 33", body + 4, 33, false},
        {"flip 2", body + 5, 2, false},
        {"visible 2", body + 8, 2, false},
        {"weapon 13", body + 10, 13, true},
        {"weapon 14", body + 10, 14, false},
        {"rain colour 63", offsetof(zv4_view_frame, rain_colours) + 3, 63, true},
        {"rain colour 64", offsetof(zv4_view_frame, rain_colours) + 3, 64, false},
        {"palette 4", offsetof(zv4_view_frame, palette) + 100, 4, false},
        {"present 2", second + offsetof(zv4_view_frame, present) + 7, 2, false},
    };
    for (const change &c : table) {
        std::vector<uint8_t> bytes = valid_section();
        if (c.offset || c.value)
            bytes[c.offset] = c.value;
        EXPECT_EQ(zv4_view_section_valid(bytes.data(), (uint32_t)bytes.size()), c.ok ? 1 : 0) << c.what;
    }
    // Rain: owners 0..29 all 254 and the rest objects or none.
    std::vector<uint8_t> rain = valid_section();
    std::memset(rain.data() + owner, 254, 30);
    EXPECT_EQ(zv4_view_section_valid(rain.data(), (uint32_t)rain.size()), 1);
    rain[owner + 29] = 3;
    EXPECT_EQ(zv4_view_section_valid(rain.data(), (uint32_t)rain.size()), 0);
    rain[owner + 29] = 254;
    rain[owner + 30] = 254;
    EXPECT_EQ(zv4_view_section_valid(rain.data(), (uint32_t)rain.size()), 0);
    // Lengths, and the absent section while a switch is on.
    std::vector<uint8_t> good = valid_section();
    EXPECT_EQ(zv4_view_section_valid(good.data(), (uint32_t)good.size() - 1), 0);
    EXPECT_EQ(zv4_view_section_valid(nullptr, 0), 1);
    zv4_no_flicker_set(1);
    EXPECT_EQ(zv4_view_section_valid(nullptr, 0), 0);
    EXPECT_EQ(zv4_view_section_set(nullptr, 0), 0);
    EXPECT_EQ(zv4_view_section_valid(good.data(), (uint32_t)good.size()), 1);
    zv4_no_flicker_set(0);
    std::vector<uint8_t> small(ZV4_VIEW_SECTION_SIZE - 1);
    EXPECT_EQ(zv4_view_section_get(small.data(), (uint32_t)small.size()), -1);
}

// Saved with the compositor on, the records come back with the state; a state without the
// section loads only while every switch is off.
TEST_F(Zv4View, SectionTravelsInRealSaveStates)
{
    place(10, 9, 40, 100);
    zv4_no_flicker_set(1);
    for (int i = 0; i < 3; i++)
        frame();
    const zv4_view_frame saved = *zv4_view_latched();
    ASSERT_EQ(saved.owner[2], 10); // the player at offset 4, then the row
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    ASSERT_EQ(rez_state_save(&image, &size, msg, sizeof msg), 1) << msg;
    place(10, 0, 40, 100);
    frame();
    frame();
    ASSERT_NE(zv4_view_latched()->owner[2], 10);
    ASSERT_EQ(rez_state_load(image, size, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(std::memcmp(zv4_view_latched()->owner, saved.owner, 64), 0);
    EXPECT_EQ(std::memcmp(zv4_view_latched()->oam, saved.oam, 256), 0);
    std::free(image);
}

} // namespace
