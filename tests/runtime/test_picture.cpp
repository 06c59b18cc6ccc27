// Picture queries and composition: the presenter's cache, fallbacks, margins and origins; the
// line, CHR, nametable and palette queries; the tile and sprite rasterizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_width.h"

namespace {

// Opaque black is what the presenter leaves outside the picture. kPaint differs from it, so a test
// can tell a painted column from a blacked one.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kPaint = 0xFF123456u;

// Saves the machine records the picture queries read and puts them back afterwards.
class Picture : public ::testing::Test {
protected:
    // The copies come first because the lines below overwrite the same global records. After that
    // the fixture sets a known start: runtime defaults, zeroed line records, a patterned frame, no
    // visible sprites and 8 KB of CHR RAM.
    void SetUp() override
    {
        saved_cart = std::make_unique<hw_cart_state>(hw_cart);
        saved_ppu = std::make_unique<ppu_state>(ppu);
        std::memcpy(saved_lines, hw_frame_lines, sizeof saved_lines);
        saved_index.assign(hw_frame_index, hw_frame_index + PPU_FRAME_PIXELS);
        rez_render_reset_for_tests();
        rez_video_reset_for_tests();
        hw_palette_init();
        std::memset(hw_frame_lines, 0, sizeof saved_lines);
        for (int i = 0; i < PPU_FRAME_PIXELS; i++)
            hw_frame_index[i] = (uint16_t)((i % 256 + i / 256) & 0x3F);
        // A Y byte of 255 lies below the picture, so a test sees only the sprites it writes
        // itself. The pixel counts further down depend on this.
        std::memset(rez_ppu_oam(), 0xFF, 256); // every sprite off screen
        chr.assign(0x2000, 0);
        // The cart holds a raw pointer into the vector, so chr must not be resized while a test
        // runs.
        hw_cart.chr = chr.data();
        hw_cart.chr_is_ram = 1;
        hw_cart.chr_len = 0x2000;
        hw_cart.chr_banks1 = 8;
        hw_cart.chr_ram_len = 0x2000;
        hw_cart.chr_ram_off = 0;
        hw_cart.mapper = 0;
        // Slots map straight through, 1 KB apiece: slot 5 starts at 0x1400. Pattern addresses
        // therefore equal indices into chr until a test moves a slot.
        for (int i = 0; i < 8; i++)
            hw_cart.chr_off[i] = (uint32_t)i * 0x400;
    }
    // Runs after the test body, so a CompositorScript local to the test is already gone and
    // nothing may be presented here. Restoring hw_cart also removes its pointer into chr before
    // the fixture frees that vector.
    void TearDown() override
    {
        rez_render_reset_for_tests();
        rez_video_reset_for_tests();
        hw_cart = *saved_cart;
        ppu = *saved_ppu;
        std::memcpy(hw_frame_lines, saved_lines, sizeof saved_lines);
        std::memcpy(hw_frame_index, saved_index.data(), saved_index.size() * sizeof(uint16_t));
    }

    // Returns a copy, so the expected pixels stay fixed whatever later calls do with the buffer
    // behind the pointer.
    static std::vector<uint32_t> native_copy()
    {
        const uint32_t *native = rez_frame_argb();
        return std::vector<uint32_t>(native, native + PPU_FRAME_PIXELS);
    }
    // Every line's mask: background and sprites on, left 8 pixels of both shown.
    static void lines_show_all(uint8_t ctrl = 0)
    {
        // The rasterizer takes its settings from the line records, which SetUp zeroed, so sprite
        // tests must call this before they draw. A ctrl of 0x20 selects 8x16 sprites.
        for (hw_frame_line &line : hw_frame_lines) {
            line.mask = 0x1E;
            line.ctrl = ctrl;
        }
    }
    // A solid tile: both planes all ones (colour 3) or low plane only (colour 1).
    void solid_tile(unsigned address, bool high)
    {
        // A tile takes 16 bytes, eight rows of the low plane and then eight of the high plane. The
        // address is in bytes, so tile 2 is 0x20.
        for (int r = 0; r < 8; r++) {
            chr[address + r] = 0xFF;
            chr[address + 8 + r] = high ? 0xFF : 0x00;
        }
    }

    std::unique_ptr<hw_cart_state> saved_cart;
    std::unique_ptr<ppu_state> saved_ppu;
    // A true array, not a pointer: the memcpy and memset calls take their length from sizeof
    // saved_lines.
    hw_frame_line saved_lines[PPU_FRAME_HEIGHT];
    std::vector<uint16_t> saved_index;
    std::vector<uint8_t> chr;
};

// ---- Presenter ----------------------------------------------------------------------------------

struct CompositorScript {
    int calls = 0;
    // Returned by the callback: 1 accepts the canvas, 0 declines it and makes the presenter fall
    // back to the native picture.
    int answer = 1;
    int origin = 0;
    // While this is false the callback reports no origin and the presenter keeps the centred one.
    bool report_origin = false;
    // The -1 cannot be mistaken for a real x0, since 0 is a valid value at width 256.
    int last_width = 0, last_x0 = -1;
    bool saw_black = false;
};

int paint_compositor(uint32_t *canvas, int width, int height, int x0, const uint32_t *native, void *context)
{
    CompositorScript &s = *static_cast<CompositorScript *>(context);
    s.calls++;
    s.last_width = width;
    s.last_x0 = x0;
    // Starts true and is ANDed over the whole canvas, so one pixel that is not black turns it
    // false. This must run before the painting loop.
    s.saw_black = true;
    for (int i = 0; i < width * height; i++)
        s.saw_black = s.saw_black && canvas[i] == kBlack;
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns int.
    EXPECT_EQ(height, 240);
    EXPECT_NE(native, nullptr);
    for (int i = 0; i < width * height; i++)
        canvas[i] = kPaint;
    // The origin has to be reported from inside the callback, because one set outside a
    // composition is discarded.
    if (s.report_origin)
        rez_render_set_native_origin(s.origin);
    return s.answer;
}

// Statistics count pictures built, not calls: three presents in one generation add 1 to native,
// and the next one after rez_render_frame_done adds another.
TEST_F(Picture, StockWithoutCompositorCountsOncePerGeneration)
{
    const std::vector<uint32_t> native = native_copy();
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + PPU_FRAME_PIXELS), native);
    rez_render_present(&w, &h);
    // Both size pointers may be null when the caller wants only the pixels.
    rez_render_present(nullptr, nullptr);
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    EXPECT_EQ(stats.native, 1u);
    EXPECT_EQ(stats.composed, 0u);
    EXPECT_EQ(stats.pillarboxed, 0u);
    rez_render_frame_done();
    rez_render_present(&w, &h);
    rez_render_stats(&stats);
    EXPECT_EQ(stats.native, 2u);
    EXPECT_EQ(rez_render_native_origin(256), 0);
    // A width below 256 gives 0 and not the negative centred value (100 - 256) / 2 = -78.
    EXPECT_EQ(rez_render_native_origin(100), 0);
}

TEST_F(Picture, WideWithoutCompositorCentresTheNativePicture)
{
    rez_video_set_mode(REZ_VIDEO_16_9);
    const std::vector<uint32_t> native = native_copy();
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    // ASSERT stops the test here, since the loop below indexes with a row length of 426 and would
    // misread a canvas of another size.
    ASSERT_EQ(w, 426);
    ASSERT_EQ(h, 240);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 426; x++) {
            // Centring gives (426 - 256) / 2 = 85, so the native picture fills columns 85 to 85 +
            // 255 = 340 and the rest is black.
            const uint32_t expected = (x >= 85 && x <= 340) ? native[y * 256 + (x - 85)] : kBlack;
            ASSERT_EQ(pixels[y * 426 + x], expected) << x << "," << y;
        }
    }
    EXPECT_EQ(rez_render_native_origin(426), 85);
    EXPECT_EQ(rez_render_native_origin(560), 152); // not composed at that width: centred
    // A second present in the same generation comes from the cache, so pillarboxed stays at 1.
    rez_render_present(&w, &h);
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    EXPECT_EQ(stats.pillarboxed, 1u);
}

TEST_F(Picture, ReportedOriginSetsTheMargins)
{
    CompositorScript script;
    script.report_origin = true;
    script.origin = 100;
    rez_render_set_compositor(paint_compositor, &script);
    rez_render_set_margins(8, 8);
    rez_video_set_mode(REZ_VIDEO_21_9);
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    ASSERT_EQ(w, 560);
    // The callback is offered the centred origin, (560 - 256) / 2 = 152. Its own report of 100
    // replaces that only afterwards.
    EXPECT_EQ(script.last_x0, 152);
    EXPECT_TRUE(script.saw_black);
    for (int y = 0; y < 240; y += 13) {
        for (int x = 0; x < 560; x++) {
            // Margins are measured from the reported origin. The left one keeps columns from 100 -
            // 8 = 92, and the right one keeps columns up to 100 + 256 + 8 - 1 = 363.
            const bool blacked = x <= 91 || x >= 364;
            ASSERT_EQ(pixels[y * 560 + x], blacked ? kBlack : kPaint) << x << "," << y;
        }
    }
    EXPECT_EQ(rez_render_native_origin(560), 100);
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    EXPECT_EQ(stats.composed, 1u);
}

TEST_F(Picture, MarginCases)
{
    CompositorScript script;
    rez_render_set_compositor(paint_compositor, &script);
    rez_video_set_mode(REZ_VIDEO_16_9); // x0 = 85
    // A margin is the number of columns kept beside the native picture, and -1 keeps the whole
    // side. For {5, 500} the left edge is 85 - 5 = 80, while the right side has just 85 columns
    // and stays whole up to 425.
    struct Case {
        int left, right;
        int first_painted, last_painted; // painted columns of a line
    };
    const Case cases[] = {
        {-1, -1, 0, 425},  // both sides whole
        {0, 0, 85, 340},   // exactly the native picture
        {100, -1, 0, 425}, // a margin wider than the side keeps it whole
        {-1, 10, 0, 350},  {5, 500, 80, 425},
    };
    for (const Case &c : cases) {
        // No rez_render_frame_done is needed between cases, because changing the margins advances
        // the generation and so forces a new composition.
        rez_render_set_margins(c.left, c.right);
        int w = 0, h = 0;
        const uint32_t *pixels = rez_render_present(&w, &h);
        for (int x = 0; x < 426; x++) {
            const bool painted = x >= c.first_painted && x <= c.last_painted;
            ASSERT_EQ(pixels[120 * 426 + x], painted ? kPaint : kBlack) << c.left << "/" << c.right << " x=" << x;
        }
    }
}

TEST_F(Picture, ReportedOriginIsClampedToThePicture)
{
    CompositorScript script;
    script.report_origin = true;
    rez_render_set_compositor(paint_compositor, &script);
    rez_video_set_mode(REZ_VIDEO_21_9); // 560
    struct Case {
        int reported, origin;
    };
    // The origin is held to 0 through 560 - 256 = 304, which keeps all 256 native columns on the
    // canvas. So 1000 becomes 304, -50 becomes 0, and 37 passes unchanged.
    const Case cases[] = {{-50, 0}, {1000, 304}, {304, 304}, {0, 0}, {37, 37}};
    for (const Case &c : cases) {
        script.origin = c.reported;
        // The presenter cannot see a change inside the script. Without a new generation it would
        // return the cached canvas along with the previous origin.
        rez_render_frame_done();
        int w = 0, h = 0;
        rez_render_present(&w, &h);
        EXPECT_EQ(rez_render_native_origin(560), c.origin) << c.reported;
    }
    // An origin reported outside a composition is forgotten.
    script.report_origin = false;
    // No composition is running here, so the 7 must not carry over into the next one, which starts
    // again from the centred 152.
    rez_render_set_native_origin(7);
    rez_render_frame_done();
    int w = 0, h = 0;
    rez_render_present(&w, &h);
    EXPECT_EQ(rez_render_native_origin(560), 152);
}

TEST_F(Picture, DecliningCompositorFallsBackToTheCentredPicture)
{
    CompositorScript script;
    script.answer = 0;
    rez_render_set_compositor(paint_compositor, &script);
    rez_render_set_margins(0, 0);
    rez_video_set_mode(REZ_VIDEO_16_9);
    const std::vector<uint32_t> native = native_copy();
    int w = 0, h = 0;
    const uint32_t *pixels = rez_render_present(&w, &h);
    // The compositor was asked and had filled the canvas with kPaint before declining. The loop
    // below therefore also proves that the fallback clears columns 0 to 84 and 341 to 425.
    EXPECT_EQ(script.calls, 1);
    for (int x = 0; x < 426; x++) {
        const uint32_t expected = (x >= 85 && x <= 340) ? native[50 * 256 + (x - 85)] : kBlack;
        ASSERT_EQ(pixels[50 * 426 + x], expected) << x;
    }
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    EXPECT_EQ(stats.pillarboxed, 1u);
    EXPECT_EQ(stats.composed, 0u);
    EXPECT_EQ(rez_render_native_origin(426), 85);
}

TEST_F(Picture, CacheFollowsGenerationAndWidth)
{
    CompositorScript script;
    const uint64_t g0 = rez_render_generation();
    rez_render_set_compositor(paint_compositor, &script);
    EXPECT_GT(rez_render_generation(), g0);
    EXPECT_EQ(rez_render_has_compositor(), 1);
    rez_video_set_mode(REZ_VIDEO_16_9);
    int w = 0, h = 0;
    const uint32_t *first = rez_render_present(&w, &h);
    const uint32_t *second = rez_render_present(&w, &h);
    // The same pointer together with a single callback shows that the second call reused the
    // canvas and did not rebuild it.
    EXPECT_EQ(first, second);
    EXPECT_EQ(script.calls, 1);
    rez_render_frame_done();
    rez_render_present(&w, &h);
    EXPECT_EQ(script.calls, 2);
    // No frame ends here. The change of width from 426 to 560 alone makes the cached canvas stale.
    rez_video_set_mode(REZ_VIDEO_21_9);
    rez_render_present(&w, &h);
    EXPECT_EQ(script.calls, 3);
    EXPECT_EQ(script.last_width, 560);
    // Setting the same margins or stock flag again does not advance the generation.
    const uint64_t g1 = rez_render_generation();
    // These are the values in force after the reset, so the calls change nothing. Advancing the
    // generation anyway would cost a needless composition whenever a caller repeats its settings.
    rez_render_set_margins(-1, -1);
    rez_render_set_stock_compositing(0);
    EXPECT_EQ(rez_render_generation(), g1);
    rez_render_set_margins(4, -1);
    EXPECT_GT(rez_render_generation(), g1);
    rez_render_set_compositor(nullptr, nullptr);
    EXPECT_EQ(rez_render_has_compositor(), 0);
}

TEST_F(Picture, StockCompositing)
{
    CompositorScript script;
    rez_render_set_compositor(paint_compositor, &script);
    int w = 0, h = 0;
    // Without the stock flag the compositor is not asked at 256.
    const uint32_t *pixels = rez_render_present(&w, &h);
    EXPECT_EQ(script.calls, 0);
    EXPECT_EQ(pixels[0], native_copy()[0]);
    // Setting the flag must itself make the cached native picture stale, because no frame ends
    // before the next present.
    rez_render_set_stock_compositing(1);
    EXPECT_EQ(rez_render_stock_compositing(), 1);
    pixels = rez_render_present(&w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.last_x0, 0);
    EXPECT_EQ(pixels[1000], kPaint);
    pixels = rez_render_present(&w, &h); // cached canvas
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(pixels[1000], kPaint);
    // A declining compositor at 256 passes the native picture through, also when cached.
    script.answer = 0;
    rez_render_frame_done();
    const std::vector<uint32_t> native = native_copy();
    pixels = rez_render_present(&w, &h);
    EXPECT_EQ(pixels[1000], native[1000]);
    pixels = rez_render_present(&w, &h);
    EXPECT_EQ(pixels[1000], native[1000]);
    // The refusal is cached as well: the second present of this generation does not ask the
    // compositor again.
    EXPECT_EQ(script.calls, 2);
    rez_render_stats_record stats{};
    rez_render_stats(&stats);
    EXPECT_EQ(stats.composed, 1u);
    // One native picture was built before the stock flag was set and one after the refusal. The
    // cached presents add nothing.
    EXPECT_EQ(stats.native, 2u);
}

// ---- Line and memory queries ---------------------------------------------------------------------

TEST_F(Picture, LineQueries)
{
    // Scroll X is nametable X * 256 + coarse X * 8 + fine X - 16, modulo 512; the third case gives
    // 256 + 40 + 7 - 16 = 287. Scroll Y is nametable Y * 240 + coarse Y * 8 + fine Y, so the
    // fourth gives 32 + 3 = 35.
    struct Case {
        uint16_t v;
        uint8_t fine_x;
        int scroll_x, scroll_y;
    };
    const Case cases[] = {
        {0x0002, 3, 3, 0},                           // coarse X 2, prefetch cancels two tiles
        {0x0000, 0, 496, 0},                         // coarse X 0: 16 pixels back, wrapped
        {0x0400 | 5, 7, 256 + 24 + 7, 0},            // nametable X
        {(uint16_t)(0x3000 | (4 << 5)), 0, 496, 35}, // fine Y 3, coarse Y 4
        {0x0800 | (29 << 5), 0, 496, 240 + 232},     // nametable Y
    };
    for (const Case &c : cases) {
        hw_frame_lines[17].v = c.v;
        hw_frame_lines[17].fine_x = c.fine_x;
        EXPECT_EQ(rez_render_line_scroll_x(17), c.scroll_x) << std::hex << c.v;
        EXPECT_EQ(rez_render_line_scroll_y(17), c.scroll_y) << std::hex << c.v;
    }
    hw_frame_lines[0].ctrl = 0x18;
    hw_frame_lines[0].mask = 0x5A;
    hw_frame_lines[239].ctrl = 0x20;
    EXPECT_EQ(rez_render_line_bg_table(-5), 0x1000); // clamped to line 0
    EXPECT_EQ(rez_render_line_sprite_table(0), 0x1000);
    EXPECT_EQ(rez_render_line_sprite16(0), 0);
    EXPECT_EQ(rez_render_line_mask(0), 0x5A);
    EXPECT_EQ(rez_render_line_bg_table(500), 0); // clamped to line 239
    EXPECT_EQ(rez_render_line_sprite_table(239), 0);
    EXPECT_EQ(rez_render_line_sprite16(239), 1);
}

TEST_F(Picture, ChrThroughTheBanking)
{
    for (size_t i = 0; i < chr.size(); i++)
        chr[i] = (uint8_t)(i * 7 + (i >> 8));
    // The fill adds the page number to i * 7, so equal offsets in different pages differ:
    // chr[0x0005] is 35 but chr[0x1C05] is 35 + 28 = 63. Ignoring the slot offset would thus be
    // caught.
    hw_cart.chr_off[0] = 0x1C00; // slot 0 shows the last kilobyte
    EXPECT_EQ(rez_render_chr(0x0005), chr[0x1C05]);
    EXPECT_EQ(rez_render_chr(0x2005), chr[0x1C05]); // & $1FFF
    EXPECT_EQ(rez_render_chr(0x1403), chr[0x1403]);
    // CHR RAM wraps modulo its size.
    hw_cart.chr_len = 0x1000;
    // Address 0x1C01 is slot 7, offset 1, giving 0x1C00 + 1 = 0x1C01. Modulo the new length of
    // 0x1000 that becomes 0x0C01.
    hw_cart.chr_off[7] = 0x1C00;
    EXPECT_EQ(rez_render_chr(0x1C01), chr[0x0C01]);
    // CHR ROM: an index beyond the buffer reads 0.
    hw_cart.chr_is_ram = 0;
    hw_cart.chr_ram_len = 0;
    // The limit comes from the bank count, 4 * 0x400 = 0x1000. Address 0x0801 leads to index
    // 0x1001, just beyond it. The vector really holds 23 there, so a result of 0 proves that the
    // limit was applied.
    hw_cart.chr_banks1 = 4; // a 4 KB buffer
    hw_cart.chr_off[1] = 0x0800;
    hw_cart.chr_off[2] = 0x1000;
    EXPECT_EQ(rez_render_chr(0x0401), chr[0x0801]);
    EXPECT_EQ(rez_render_chr(0x0801), 0);
    hw_cart.chr = nullptr;
    EXPECT_EQ(rez_render_chr(0x0401), 0);
}

TEST_F(Picture, NametableMirroring)
{
    uint32_t size = 0;
    uint8_t *ram = rez_ppu_ciram(&size);
    ASSERT_NE(ram, nullptr);
    // Mixing in the high byte separates the two kilobytes: index 0x005 holds 5, while index 0x405
    // holds 5 ^ 4 = 1.
    for (uint32_t i = 0; i < size; i++)
        ram[i] = (uint8_t)(i ^ (i >> 8));
    // Cleared so that the mirroring field alone decides which kilobyte an address reaches.
    hw_cart.header.four_screen = 0;
    struct Case {
        uint8_t mirroring;
        unsigned address;
        unsigned index;
    };
    const Case cases[] = {
        {1, 0x2C05, 0x405}, {1, 0x2405, 0x405}, {1, 0x2805, 0x005}, // vertical
        {0, 0x2405, 0x005}, {0, 0x2805, 0x405}, {0, 0x2C05, 0x405}, // horizontal
        {2, 0x2C05, 0x005}, {3, 0x2005, 0x405},                     // single screen
    };
    for (const Case &c : cases) {
        hw_cart.mirroring = c.mirroring;
        EXPECT_EQ(rez_render_nametable(c.address), ram[c.index]) << (int)c.mirroring << " " << std::hex << c.address;
    }
}

TEST_F(Picture, PaletteAndColours)
{
    uint8_t *palette = rez_ppu_palette();
    for (int i = 0; i < 32; i++)
        palette[i] = (uint8_t)(0x40 | (i + 1)); // bit 6 is dropped by the queries
    EXPECT_EQ(rez_render_palette(0x01), 0x02);
    EXPECT_EQ(rez_render_palette(0x21), 0x02); // & $1F
    EXPECT_EQ(rez_render_palette(0x11), 0x12);
    // Entry 0x10 has its own stored value, which would read as 0x11. Getting 0x01 shows that the
    // query redirects to entry 0x00.
    EXPECT_EQ(rez_render_palette(0x10), 0x01); // mirror of $00
    EXPECT_EQ(rez_render_palette(0x1C), 0x0D); // mirror of $0C
    hw_frame_lines[239].mask = 0;
    EXPECT_EQ(rez_render_color(0x01), hw_palette_argb[0x02]);
    EXPECT_EQ(rez_render_color_value(0x45), hw_palette_argb[0x05]);
    // The top three mask bits select one of eight 64-colour blocks: 0xA0 >> 5 = 5, so colour 0x02
    // is found at 5 * 64 + 2 = 322.
    hw_frame_lines[239].mask = 0xA0; // emphasis 5
    EXPECT_EQ(rez_render_color(0x01), hw_palette_argb[5 * 64 + 0x02]);
    EXPECT_EQ(rez_render_color_value(0x05), hw_palette_argb[5 * 64 + 0x05]);
}

// ---- Rasterizers ---------------------------------------------------------------------------------

TEST_F(Picture, TileFlipsTransparencyMaskAndClipping)
{
    // Tile at $0010: row r has only pixel column r set, in the low plane (colour 1); the
    // first row also has column 7 in the high plane (colour 2).
    for (int r = 0; r < 8; r++)
        chr[0x10 + r] = (uint8_t)(0x80 >> r);
    // The high plane starts 8 bytes into the tile, and bit 0 is the rightmost column. The tile now
    // has eight diagonal pixels plus this one, hence the count of 9 below.
    chr[0x18] = 0x01;
    uint8_t *palette = rez_ppu_palette();
    // A palette has four entries, so palette 1 starts at 4 and its colours 1 and 2 are entries 5
    // and 6.
    palette[5] = 0x11; // palette 1, colour 1
    palette[6] = 0x22; // palette 1, colour 2
    const uint32_t c1 = rez_render_color(5);
    const uint32_t c2 = rez_render_color(6);
    struct Case {
        unsigned flags;
        int x1, y1; // where row 0's colour-1 pixel lands (tile at 0,0)
        int x2, y2; // where the colour-2 pixel lands
    };
    const Case cases[] = {
        {0, 0, 0, 7, 0},
        {REZ_TILE_FLIP_H, 7, 0, 0, 0},
        {REZ_TILE_FLIP_V, 0, 7, 7, 7},
        {REZ_TILE_FLIP_H | REZ_TILE_FLIP_V, 7, 7, 0, 7},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> canvas(16 * 16, kBlack);
        // The return value is the number of pixels drawn. Colour 0 is transparent, so it is not
        // counted and leaves the canvas as it was.
        EXPECT_EQ(rez_render_tile(canvas.data(), 16, 16, 0, 0, 0x10, 1, c.flags, nullptr, nullptr), 9);
        EXPECT_EQ(canvas[c.y1 * 16 + c.x1], c1) << c.flags;
        EXPECT_EQ(canvas[c.y2 * 16 + c.x2], c2) << c.flags;
        EXPECT_EQ(canvas[15 * 16 + 15], kBlack);
    }
    // Clipping at the canvas edges, negative positions included.
    std::vector<uint32_t> canvas(8 * 8, kBlack);
    // Only rows and columns 4 to 7 of the tile land on the canvas. They hold four diagonal pixels,
    // and the colour-2 pixel in row 0 is cut off.
    EXPECT_EQ(rez_render_tile(canvas.data(), 8, 8, -4, -4, 0x10, 1, 0, nullptr, nullptr), 4);
    EXPECT_EQ(canvas[0 * 8 + 0], c1); // row 4, column 4
    EXPECT_EQ(rez_render_tile(canvas.data(), 8, 8, 9, 0, 0x10, 1, 0, nullptr, nullptr), 0);
    // Behind mask and coverage.
    std::vector<uint8_t> mask(16 * 16, 0), coverage(16 * 16, 0);
    mask[0] = 1;
    std::vector<uint32_t> big(16 * 16, kBlack);
    // The nonzero mask byte at 0,0 hides one of the nine pixels. Coverage is set just where a
    // pixel was drawn, so the hidden pixel and the transparent ones stay 0.
    EXPECT_EQ(rez_render_tile(big.data(), 16, 16, 0, 0, 0x10, 1, REZ_TILE_BEHIND, mask.data(), coverage.data()), 8);
    EXPECT_EQ(big[0], kBlack);
    EXPECT_EQ(coverage[0], 0);
    EXPECT_EQ(coverage[1 * 16 + 1], 1);
    EXPECT_EQ(coverage[1 * 16 + 2], 0);
    // The mask counts only with the flag.
    EXPECT_EQ(rez_render_tile(big.data(), 16, 16, 0, 0, 0x10, 1, 0, mask.data(), nullptr), 9);
    EXPECT_EQ(rez_render_tile(nullptr, 16, 16, 0, 0, 0x10, 1, 0, nullptr, nullptr), 0);
}

// Shared with the filter, which ignores its context argument. A test must zero it before counting.
int g_filter_calls;
// Sprite filter: returning 0 drops the sprite, and 1 draws it at the position left in screen_x.
int move_sprite_filter(int index, int, int, int *screen_x, void *)
{
    g_filter_calls++;
    if (index == 1)
        return 0; // skipped
    *screen_x += 100;
    return 1;
}

TEST_F(Picture, SpritesOrderLinesAndLimits)
{
    lines_show_all();
    solid_tile(0x20, false); // tile 2: colour 1
    solid_tile(0x30, true);  // tile 3: colour 3
    uint8_t *palette = rez_ppu_palette();
    palette[0x11] = 0x16;
    palette[0x13] = 0x2A;
    palette[0x15] = 0x12;
    uint8_t *oam = rez_ppu_oam();
    // Sprite 0 (tile 2, palette 0) overlaps sprite 5 (tile 3, palette 1): sprite 0 is on top.
    const uint8_t s0[4] = {9, 2, 0, 20};
    // The bytes are Y, tile, attributes and X. Sprite 0 covers columns 20 to 27 and sprite 5
    // covers 24 to 31, so they share columns 24 to 27.
    const uint8_t s5[4] = {9, 3, 1, 24};
    std::memcpy(oam + 0, s0, 4);
    // Four bytes per sprite put sprite 5 at offset 20.
    std::memcpy(oam + 20, s5, 4);
    std::vector<uint32_t> canvas(256 * 240, kBlack);
    // The count is 2 * 64 = 128 although 32 pixels overlap, so pixels of sprite 5 that end up
    // under sprite 0 are counted too.
    EXPECT_EQ(rez_render_sprites(canvas.data(), 256, 240, 0, nullptr, nullptr, nullptr), 128);
    EXPECT_EQ(canvas[10 * 256 + 20], rez_render_color(0x11));
    EXPECT_EQ(canvas[10 * 256 + 24], rez_render_color(0x11)); // overlap: sprite 0
    // Sprite palettes start at entry 0x10, so palette 1, colour 3 is 0x10 + 4 + 3 = 0x17.
    EXPECT_EQ(canvas[10 * 256 + 30], rez_render_color(0x17)); // sprite 5 alone (colour 3)
    EXPECT_EQ(canvas[9 * 256 + 20], kBlack);                  // first line is Y + 1
    EXPECT_EQ(canvas[18 * 256 + 20], kBlack);
    // Line limit.
    std::fill(canvas.begin(), canvas.end(), kBlack);
    // The height of 12 cuts both sprites to two lines: 2 sprites * 8 columns * 2 lines = 32.
    EXPECT_EQ(rez_render_sprites(canvas.data(), 256, 12, 0, nullptr, nullptr, nullptr), 32); // lines 10 and 11
}

TEST_F(Picture, SpritesAtTheBottomEdge)
{
    lines_show_all(0x20);                 // 8x16 sprites
    // In 8x16 mode bit 0 of the tile byte picks the table and the remaining bits name the upper
    // tile. Byte 3 therefore means table 0x1000 with tile 2 at 0x1020 above tile 3 at 0x1030,
    // although the table bit in ctrl is clear.
    solid_tile(0x1000 + 0x20 * 1, false); // tiles $02/$03 of table $1000 (8x16 tile byte 3)
    solid_tile(0x1000 + 0x30, false);
    uint8_t *palette = rez_ppu_palette();
    palette[0x11] = 0x16;
    uint8_t *oam = rez_ppu_oam();
    const uint8_t sprite[4] = {230, 3, 0, 40};
    std::memcpy(oam, sprite, 4);
    std::vector<uint32_t> canvas(256 * 240, kBlack);
    EXPECT_EQ(rez_render_sprites(canvas.data(), 256, 240, 0, nullptr, nullptr, nullptr), 9 * 8);
    EXPECT_EQ(canvas[231 * 256 + 40], rez_render_color(0x11));
    EXPECT_EQ(canvas[239 * 256 + 47], rez_render_color(0x11));
    EXPECT_EQ(canvas[230 * 256 + 40], kBlack);
    // Y bytes 239 and above are never drawn.
    for (int y : {239, 240, 255}) {
        oam[0] = (uint8_t)y;
        std::fill(canvas.begin(), canvas.end(), kBlack);
        EXPECT_EQ(rez_render_sprites(canvas.data(), 256, 240, 0, nullptr, nullptr, nullptr), 0) << y;
    }
}

TEST_F(Picture, SpriteLeftEdgeBehindMaskAndFilter)
{
    lines_show_all();
    solid_tile(0x20, false);
    uint8_t *palette = rez_ppu_palette();
    palette[0x11] = 0x16;
    uint8_t *oam = rez_ppu_oam();
    const uint8_t left[4] = {49, 2, 0, 4}; // columns 4..11, lines 50..57
    std::memcpy(oam, left, 4);
    // Left-8 pixels hidden on the lines whose mask says so.
    for (int line = 50; line < 58; line++)
        hw_frame_lines[line].mask = 0x18;
    std::vector<uint32_t> wide(426 * 240, kBlack);
    // The left-8 rule counts native columns, not canvas columns. Of columns 4 to 11 just 8 to 11
    // survive, four on each of eight lines, and native column 8 is canvas column 85 + 8 = 93.
    EXPECT_EQ(rez_render_sprites(wide.data(), 426, 240, 85, nullptr, nullptr, nullptr), 8 * 4);
    EXPECT_EQ(wide[50 * 426 + 85 + 7], kBlack);
    EXPECT_EQ(wide[50 * 426 + 85 + 8], rez_render_color(0x11));
    // A filter that moves the sprite lifts the left-8 rule; one that refuses skips it.
    g_filter_calls = 0;
    std::fill(wide.begin(), wide.end(), kBlack);
    // The moved sprite starts at 85 + 4 + 100 = 189 and keeps all 64 pixels, although the line
    // masks still hide the left eight columns.
    EXPECT_EQ(rez_render_sprites(wide.data(), 426, 240, 85, nullptr, move_sprite_filter, nullptr), 64);
    EXPECT_EQ(wide[50 * 426 + 189], rez_render_color(0x11));
    // The other 63 sprites are off screen and are rejected before the filter is asked.
    EXPECT_EQ(g_filter_calls, 1);
    // Behind-background sprites hide behind nonzero mask bytes.
    oam[2] = 0x20;
    // Showing the left eight columns again leaves the background mask as the sole reason for a
    // missing pixel.
    for (int line = 50; line < 58; line++)
        hw_frame_lines[line].mask = 0x1E;
    std::vector<uint8_t> mask(426 * 240, 0);
    mask[50 * 426 + 85 + 4] = 1;
    std::fill(wide.begin(), wide.end(), kBlack);
    EXPECT_EQ(rez_render_sprites(wide.data(), 426, 240, 85, mask.data(), nullptr, nullptr), 63);
    EXPECT_EQ(wide[50 * 426 + 85 + 4], kBlack);
    // A sprite whose first line has sprites off is skipped.
    hw_frame_lines[50].mask = 0x08;
    EXPECT_EQ(rez_render_sprites(wide.data(), 426, 240, 85, nullptr, nullptr, nullptr), 0);
}

} // namespace
