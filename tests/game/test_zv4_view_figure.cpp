// The rival's figure drawn into test canvases: the colour rule (black, greys and reds recoloured
// only with a weapon or a charge of 32, colour bytes 13-15 all $0F giving opaque black), the
// narrow pose's 16 x 14 box and its player-pixel mask, a behind-background pixel claimed but not
// drawn, poses above 32 drawing nothing, and the weapon menu's portrait and figure (clipped to
// the canvas). The sheet is a small test atlas whose colours cover every branch of the rule.
#include <cstring>
#include <memory>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_view_figure.h"
#include "runtime/rez_picture.h"
#include "zv4_support.h"

namespace {

enum : uint32_t { SENTINEL = 0x12345678u, BLACK = 0xFF000000u };

// Colour indexes of the test atlas.
enum : uint8_t { C_BLACK = 1, C_GREY, C_RED, C_DARK, C_LIGHT, C_BLUE };
const uint32_t k_palette[6] = {
    0xFF000000u, // pure black
    0xFF808080u, // a grey
    0xFFC02020u, // a red
    0xFF202020u, // a grey too dark for the rule (32)
    0xFFF0F0F0u, // a grey too light for the rule (240)
    0xFF30A0FFu, // anything else
};

class Zv4ViewFigure : public zv4_test::Zv4Booted {
protected:
    void SetUp() override
    {
        Zv4Booted::SetUp();
        if (HasFatalFailure())
            return;
        atlas = std::make_unique<zv4_brak_atlas>();
        std::memset(atlas.get(), 0, sizeof *atlas);
        std::memcpy(atlas->palette, k_palette, sizeof k_palette);
        // Pose 0: 32 x 32, every pixel colour 1 but column 0 (transparent), anchored at column 16.
        zv4_brak_frame &f0 = atlas->frames[0];
        f0.width = 32;
        f0.height = 32;
        f0.origin_x = 16;
        f0.origin_y = -21;
        for (int r = 0; r < 32; r++)
            for (int c = 1; c < 32; c++)
                f0.pixels[r * 32 + c] = C_BLACK;
        // Pose 1: one row of the six colours, drawn on the body's own line.
        zv4_brak_frame &f1 = atlas->frames[1];
        f1.width = 6;
        f1.height = 1;
        f1.origin_x = 0;
        f1.origin_y = -1;
        for (int c = 0; c < 6; c++)
            f1.pixels[c] = (uint8_t)(c + 1);
        // Pose 32: a 2 x 2 block.
        zv4_brak_frame &f32 = atlas->frames[32];
        f32.width = f32.height = 2;
        f32.origin_y = -1;
        f32.pixels[0] = f32.pixels[1] = f32.pixels[32] = f32.pixels[33] = C_BLUE;
        for (int i = 0; i < 256; i++)
            atlas->portrait[i] = i == 0 ? 0 : 0xFF000000u | (uint32_t)(i * 0x010203);
        zv4_view_figure_use_atlas(atlas.get());
        clear(256);
        for (int line : {100, 101, 128, 141, 200})
            ASSERT_TRUE(rez_render_line_mask(line) & 0x10) << "the fixture shows sprites on line " << line;
    }
    void TearDown() override
    {
        zv4_view_figure_use_atlas(nullptr);
        zv4_view_buffers()->panel_drawing = 0;
        Zv4Booted::TearDown();
    }
    void clear(int width)
    {
        std::memset(zv4_view_buffers()->claimed, 0, (size_t)width * 240);
        std::memset(zv4_view_buffers()->opaque, 0, (size_t)width * 240);
        canvas.assign((size_t)width * 240 + 16, SENTINEL); // 16 guard words after the canvas
    }
    int drawn(int width) const
    {
        int n = 0;
        for (int i = 0; i < width * 240; i++)
            n += canvas[(size_t)i] != SENTINEL;
        return n;
    }
    bool guard_intact(int width) const
    {
        for (size_t i = (size_t)width * 240; i < canvas.size(); i++)
            if (canvas[i] != SENTINEL)
                return false;
        return true;
    }
    std::unique_ptr<zv4_brak_atlas> atlas;
    std::vector<uint32_t> canvas;
};

zv4_body_record body(uint8_t pose, int x, int y)
{
    zv4_body_record b = {};
    b.pose = pose;
    b.x = (int16_t)x;
    b.y = (int16_t)y;
    b.visible = 1;
    b.palette[1] = 0x16; // byte 13
    b.palette[2] = 0x00; // byte 14
    b.palette[3] = 0x2A; // byte 15
    return b;
}

TEST_F(Zv4ViewFigure, ColourRuleRecoloursBlackGreysAndRedsOnlyWithAWeaponOrACharge)
{
    const uint32_t v13 = rez_render_color_value(0x16), v14 = rez_render_color_value(0x00),
                   v15 = rez_render_color_value(0x2A);
    const uint32_t stock[6] = {k_palette[0], k_palette[1], k_palette[2], k_palette[3], k_palette[4], k_palette[5]};
    const uint32_t recoloured[6] = {v13, v14, v15, k_palette[3], k_palette[4], k_palette[5]};
    const uint32_t blacks[6] = {BLACK, BLACK, BLACK, BLACK, BLACK, BLACK};
    const struct {
        const char *name;
        uint8_t weapon, charge;
        bool all_0f;
        const uint32_t *expect;
    } cases[] = {
        {"no weapon", 0, 0, false, stock},
        {"charge 31", 0, 31, false, stock},
        {"charge 32", 0, 32, false, recoloured},
        {"weapon 1", 1, 0, false, recoloured},
        {"weapon 12, charge 200", 12, 200, false, recoloured},
        {"bytes 13-15 $0F, no weapon", 0, 0, true, blacks},
        {"bytes 13-15 $0F with a weapon", 5, 0, true, blacks},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear(256);
        zv4_body_record b = body(1, 100, 100);
        b.weapon = c.weapon;
        b.charge = c.charge;
        if (c.all_0f)
            b.palette[1] = b.palette[2] = b.palette[3] = 0x0F;
        zv4_view_draw_character(canvas.data(), 256, 0, &b);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(canvas[100 * 256 + 100 + i], c.expect[i]) << "colour " << i + 1;
            EXPECT_EQ(zv4_view_body_color(i + 1, &b), c.expect[i]) << "colour " << i + 1;
        }
        EXPECT_EQ(drawn(256), 6);
    }
    // Two of the three bytes at $0F are no special case.
    zv4_body_record b = body(1, 100, 100);
    b.palette[1] = b.palette[2] = 0x0F;
    EXPECT_EQ(zv4_view_body_color(C_BLUE, &b), k_palette[5]);
    EXPECT_EQ(zv4_view_body_color(0, &b), 0u);
    EXPECT_EQ(zv4_view_body_color(7, &b), 0u);
}

TEST_F(Zv4ViewFigure, NarrowPoseDrawsOnlyItsBoxAndMasksTheGamesPlayerThere)
{
    const int x0 = 40;
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip);
        clear(256);
        zv4_body_record b = body(17, 60, 140); // the pose byte is not used in the narrow pose
        b.state = 4;
        b.weapon = 3;
        b.flip_h = (uint8_t)flip;
        zv4_view_draw_character(canvas.data(), 256, x0, &b);
        const int top = 140 + (-21) + 1;
        int inside = 0;
        for (int line = 0; line < 240; line++)
            for (int px = 0; px < 256; px++) {
                const bool box = px >= x0 + 60 - 8 && px <= x0 + 60 + 7 && line >= top + 8 && line <= top + 21;
                const bool painted = canvas[(size_t)line * 256 + px] != SENTINEL;
                EXPECT_EQ(painted, box) << px << "," << line;
                inside += painted;
                EXPECT_EQ(zv4_view_native_body_pixel(&b, x0, px, line), box ? 0 : 1);
            }
        EXPECT_EQ(inside, 16 * 14);
    }
    // Outside the narrow pose the game's player pixels are never drawn.
    zv4_body_record b = body(0, 60, 140);
    b.state = 4;
    EXPECT_EQ(zv4_view_native_body_pixel(&b, x0, 0, 0), 0);
    EXPECT_EQ(zv4_view_native_body_pixel(&b, x0, x0 + 60, 130), 0);
    EXPECT_EQ(zv4_view_native_body_pixel(nullptr, x0, x0 + 60, 130), 0);
}

TEST_F(Zv4ViewFigure, BehindBackgroundPixelIsClaimedButNotDrawn)
{
    clear(256);
    zv4_view_buffers()->opaque[100 * 256 + 102] = 1; // under the red pixel
    zv4_body_record behind = body(1, 100, 100);
    behind.behind = 1;
    zv4_view_draw_character(canvas.data(), 256, 0, &behind);
    EXPECT_EQ(canvas[100 * 256 + 102], SENTINEL);
    EXPECT_EQ(zv4_view_buffers()->claimed[100 * 256 + 102], 1);
    EXPECT_EQ(canvas[100 * 256 + 101], k_palette[1]);
    // A later body there (in front of the background) loses to the claim everywhere.
    zv4_body_record front = body(32, 102, 100);
    zv4_view_draw_character(canvas.data(), 256, 0, &front);
    EXPECT_EQ(canvas[100 * 256 + 102], SENTINEL);
    EXPECT_EQ(canvas[100 * 256 + 103], k_palette[3]);
    EXPECT_EQ(canvas[101 * 256 + 102], k_palette[5]) << "unclaimed pixels of the later body are drawn";
    EXPECT_EQ(drawn(256), 5 + 2);
    // In front of the background the same pixel is drawn over it.
    clear(256);
    zv4_view_buffers()->opaque[100 * 256 + 102] = 1;
    zv4_body_record b = body(1, 100, 100);
    zv4_view_draw_character(canvas.data(), 256, 0, &b);
    EXPECT_EQ(canvas[100 * 256 + 102], k_palette[2]);
}

TEST_F(Zv4ViewFigure, BadPosesAndPlacesDrawNothingOutsideTheCanvas)
{
    clear(256);
    for (uint8_t pose : {33, 200, 255}) {
        zv4_body_record b = body(pose, 100, 100);
        zv4_view_draw_character(canvas.data(), 256, 0, &b);
    }
    EXPECT_EQ(drawn(256), 0);
    // Half off the canvas on every side, and a wide canvas: nothing lands outside.
    const struct {
        int width, x0, x, y;
    } places[] = {{256, 0, 250, 100}, {256, -20, 30, 100}, {256, 0, 100, 239}, {256, 0, 100, 5}, {864, 300, 560, 120}};
    for (const auto &p : places) {
        clear(p.width);
        zv4_body_record b = body(0, p.x, p.y);
        zv4_view_draw_character(canvas.data(), p.width, p.x0, &b);
        EXPECT_TRUE(guard_intact(p.width)) << p.x << "," << p.y;
        EXPECT_GT(drawn(p.width), 0) << p.x << "," << p.y;
    }
    zv4_view_draw_character(canvas.data(), 865, 0, nullptr);
    zv4_view_draw_character(nullptr, 256, 0, nullptr);
}

TEST_F(Zv4ViewFigure, MenuShowsThePortraitAndTheFigureOnlyForItsWeapons)
{
    const uint32_t tint = rez_render_color(1), white = rez_render_color_value(0x30);
    auto tinted = [&](uint32_t c) {
        uint32_t out = BLACK;
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t w = white >> shift & 0xFF;
            uint32_t v = w ? (c >> shift & 0xFF) * (tint >> shift & 0xFF) / w : 0;
            out |= (v > 255 ? 255 : v) << shift;
        }
        return out;
    };
    const uint8_t palette8[8] = {0x0F, 0x16, 0x00, 0x2A, 0, 0, 0, 0};
    const int x0 = 32, W = 320;
    const struct {
        int item;
        bool figure;
        bool weapon; // the figure's colour rule runs with a weapon
    } cases[] = {{0, true, false},  {7, true, false},  {4, true, true},    {13, true, true},
                 {2, false, false}, {1, false, false}, {15, false, false}, {16, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        clear(W);
        zv4_view_menu_character(canvas.data(), W, x0, c.item, 1, palette8);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const uint32_t p = atlas->portrait[y * 16 + x];
                ASSERT_EQ(canvas[(size_t)((192 + y) * W + x0 + 184 + x)], p ? tinted(p) : BLACK) << x << "," << y;
            }
        zv4_body_record rule = {};
        rule.weapon = c.weapon;
        std::memcpy(rule.palette, palette8, 8);
        const uint32_t figure = tinted(zv4_view_body_color(C_BLACK, &rule));
        int box = 0, body_pixels = 0;
        for (int line = 178; line <= 217; line++)
            for (int px = x0 + 108; px <= x0 + 147; px++) {
                const uint32_t v = canvas[(size_t)line * W + px];
                // Pose 0 covers columns 1..31 (at x0 + 113..143) on lines 179..210.
                const bool in_pose = px >= x0 + 128 + 1 - 16 && px <= x0 + 128 + 31 - 16 && line >= 179 && line <= 210;
                box += v != SENTINEL;
                body_pixels += v == figure && in_pose;
                if (c.figure) {
                    EXPECT_EQ(v, in_pose ? figure : BLACK) << px << "," << line;
                }
            }
        EXPECT_EQ(box, c.figure ? 40 * 40 : 0);
        EXPECT_EQ(body_pixels, c.figure ? 31 * 32 : 0);
        EXPECT_EQ(drawn(W), 256 + (c.figure ? 40 * 40 : 0));
    }
    // Nothing when not asked to draw; at the canvas's right edge only what fits, the same pixels.
    clear(W);
    zv4_view_menu_character(canvas.data(), W, x0, 0, 0, palette8);
    EXPECT_EQ(drawn(W), 0);
    clear(256);
    zv4_view_menu_character(canvas.data(), 256, 64, 0, 1, palette8); // portrait at 248..263
    EXPECT_TRUE(guard_intact(256));
    EXPECT_EQ(canvas[(size_t)(200 * 256 + 255)], tinted(atlas->portrait[8 * 16 + 7]));
    EXPECT_EQ(canvas[(size_t)(199 * 256 + 0)], SENTINEL);
}

} // namespace
