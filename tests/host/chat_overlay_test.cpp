// The chat overlay: its geometry, when it draws at all, the straight-alpha blending, the panel,
// label, poll and banner layout, the font, and a full scene at 1920 x 1080 drawn through SDL's
// software renderer compared with its golden picture.
#include "chat_support.h"

#include <SDL.h>

#include "tests/support/stb_png_read.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using chattest::ChatPort;
using chattest::g_now;

// Most tests set up chat state with ask(), have render() paint it into a buffer and compare single
// pixels with positions worked out by hand. The shared clock g_now stands still unless a test
// moves it, so fades and expiry are exact. The scene test instead goes through rez_chat_draw onto
// an SDL surface, checks that picture against a fresh render() blended in the test, and then
// against the PNG at this path. That works only while state and clock stay unchanged between the
// two drawings.
const char *kGolden = REZ_SOURCE_DIR "/tests/host/golden/chat_overlay_1920x1080.png";

class ChatOverlay : public ChatPort {
protected:
    void SetUp() override
    {
        ChatPort::SetUp();
        chat_activate();
    }
    // The overlay buffer for an output size.
    std::vector<uint32_t> render(int out_w, int out_h, int *w, int *h)
    {
        int scale = 0;
        // An overlay that is not to be drawn gives an empty vector, which must not be passed to
        // at().
        if (!rez_chat_overlay_size(out_w, out_h, &scale, w, h))
            return {};
        // The filler is neither zero nor a colour expected below, so the checks for 0u hold only
        // if rez_chat_render clears the pixels it does not draw on.
        std::vector<uint32_t> px((size_t)*w * (size_t)*h, 0xDEADBEEF);
        rez_chat_render(px.data(), *w, *h, g_now);
        return px;
    }
    // Rows are stored one after another without padding; x and y must lie inside the overlay, as
    // nothing is checked here.
    static uint32_t at(const std::vector<uint32_t> &px, int w, int x, int y) { return px[(size_t)y * w + x]; }
};

TEST_F(ChatOverlay, GeometryFollowsTheOutputAndTheScale)
{
    struct geometry_case {
        int scale_setting, out_w, out_h;
        int drawn, scale, w, h;
    };
    // Setting 0 picks the scale from the output: 1920 x 1080 gives 3 and so 640 x 360, while 200 x
    // 100 stays at 1. A fixed setting is used as it is: 8 on 1920 x 400 leaves 240 x 50, which is
    // too small to draw. The same goes for 64 x 60 and for a width of 63, while 128 x 120 is
    // drawn.
    const geometry_case cases[] = {
        {0, 1920, 1080, 1, 3, 640, 360}, {0, 1280, 720, 1, 2, 640, 360}, {0, 640, 480, 1, 1, 640, 480},
        {0, 200, 100, 1, 1, 200, 100},   {8, 1920, 400, 0, 8, 240, 50},  {4, 256, 240, 0, 4, 64, 60},
        {2, 256, 240, 1, 2, 128, 120},   {0, 63, 400, 0, 1, 63, 400},
    };
    for (const geometry_case &c : cases) {
        // The setting outlives the request, so each row sends its own, including the 0 that
        // returns to automatic.
        ASSERT_NE(ask("{\"cmd\":\"chat_config\",\"scale\":" + std::to_string(c.scale_setting) + "}"), "");
        int scale = 0, w = 0, h = 0;
        EXPECT_EQ(rez_chat_overlay_size(c.out_w, c.out_h, &scale, &w, &h), c.drawn) << c.out_w << "x" << c.out_h;
        // Scale and size are filled in even when the function answers that nothing is drawn.
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(ChatOverlay, DrawsOnlyWhileSomethingRuns)
{
    EXPECT_EQ(rez_chat_visible(g_now), 0);
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"hi\",\"ms\":1000}"), ok(0));
    EXPECT_EQ(rez_chat_visible(g_now), 1);
    ASSERT_NE(ask("{\"cmd\":\"chat_config\",\"show\":false}"), "");
    EXPECT_EQ(rez_chat_visible(g_now), 0) << "a hidden panel draws no lines";
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":2}"), ok(0, "\"slot\":0"));
    EXPECT_EQ(rez_chat_visible(g_now), 0) << "an effect without a label shows nothing";
    // The panel is still hidden here: show governs the chat lines, not the effect labels.
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":2,\"label\":\"L\"}"), ok(0, "\"slot\":1"));
    EXPECT_EQ(rez_chat_visible(g_now), 1);
    // Removes the labelled effect, which would otherwise keep the overlay visible after the poll
    // has ended.
    ASSERT_EQ(ask("{\"cmd\":\"chat_clear\"}"), ok(0));
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"options\":\"a\",\"ms\":600}"), ok(0));
    // The end is exclusive: a poll of 600 ms shows at 599 and is gone at 600. The time is passed
    // as an argument, so g_now itself does not move.
    EXPECT_EQ(rez_chat_visible(g_now + 599), 1);
    EXPECT_EQ(rez_chat_visible(g_now + 600), 0);
    ASSERT_EQ(ask("{\"cmd\":\"chat_banner\",\"text\":\"b\",\"ms\":500}"), ok(0));
    EXPECT_EQ(rez_chat_visible(g_now + 499), 1);
    chat_reset();
    // Settings can be changed while chat is off, and the reply lists all panel settings, not just
    // the changed one. With show back on, the 0 below can only come from chat being disabled.
    ASSERT_EQ(ask("{\"cmd\":\"chat_config\",\"show\":true}"), ok(0, "\"show\":true,\"side\":\"left\",\"valign\":"
                                                                    "\"bottom\",\"offset\":3,\"lines\":8,\"ms\":20000,"
                                                                    "\"scale\":0"));
    EXPECT_EQ(rez_chat_visible(g_now), 0) << "disabled: nothing";
}

TEST_F(ChatOverlay, PanelLineLayoutColoursAndBlending)
{
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"user\":\"ab\",\"text\":\"_\",\"color\":\"#00FF00\"}"), ok(0));
    int w = 0, h = 0;
    const std::vector<uint32_t> px = render(1920, 1080, &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 360);
    // "ab: _": 5 characters; bottom panel, margin 360 * 3 / 100 + 2 = 12, one row: top 338.
    const int top = 360 - 12 - 10, left = 6;
    // The line's alpha of 255 scales the panel's 150, which leaves 150 in the top byte for a line
    // that is not fading.
    const uint32_t back = (uint32_t)(255 * 150 / 255) << 24 | 0x0C0C14;
    // The background reaches two pixels left of the text and one above it, so its corner is at (4,
    // 337); the checks around it pin each edge from both sides.
    EXPECT_EQ(at(px, w, left - 2, top - 1), back);
    EXPECT_EQ(at(px, w, left - 3, top - 1), 0u) << "left of the background";
    EXPECT_EQ(at(px, w, left + 8 * 5 + 1, top + 7), back) << "two pixels right of the text";
    EXPECT_EQ(at(px, w, left + 8 * 5 + 2, top + 7), 0u);
    EXPECT_EQ(at(px, w, left, top - 2), 0u) << "above the background";
    // '_' is the last row of its glyph, in F0F0F0 at full alpha; 'a' of the user is green.
    EXPECT_EQ(at(px, w, left + 8 * 4, top + 7), 0xFFF0F0F0u);
    EXPECT_EQ(at(px, w, left + 8 * 4 + 7, top + 7), 0xFFF0F0F0u);
    EXPECT_EQ(at(px, w, left + 1, top + 2), 0xFF00FF00u) << "row 2 of 'a' (0x1E) starts at column 1";
    // The shadow of row 3, column 5 of 'a' lands on column 6 of row 4, outside the glyph: black
    // with 191 of alpha over the background of alpha 150.
    const uint32_t d = 150, a = 255 * 3 / 4;
    // Straight-alpha "over": 191 + 64 * 150 / 255 = 191 + 37 = 228, with the division rounding
    // down.
    const uint32_t hh = a + (255 - a) * d / 255;
    // The black shadow adds nothing, so only the weighted background remains, divided by the
    // combined alpha because the stored colour is not premultiplied. 0x0C gives 12 * 64 * 150 /
    // 255 = 451, and 451 / 228 = 1; 0x14 gives 752 / 228 = 3. Dividing in another order would
    // round differently.
    auto channel = [&](uint32_t t) { return (a * 0 + t * (255 - a) * d / 255) / hh; };
    EXPECT_EQ(at(px, w, left + 6, top + 4), hh << 24 | channel(0x0C) << 16 | channel(0x0C) << 8 | channel(0x14));
    EXPECT_EQ(hh, 228u);
}

TEST_F(ChatOverlay, LinesFadeWrapAndStackNewestAtTheBottom)
{
    ASSERT_NE(ask("{\"cmd\":\"chat_config\",\"lines\":3,\"valign\":\"top\",\"offset\":0}"), "");
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"old\",\"ms\":5000}"), ok(0));
    // 50 characters on a panel of 640 / 20 = 32 characters: the break goes at the last blank
    // (index 30), the blank is skipped.
    const std::string wrapped = std::string(30, 'w') + " " + std::string(19, 'v');
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"" + wrapped + "\",\"ms\":1500}"), ok(0));
    // Alpha falls over the last 1000 ms of a line. The old line still has 4000 ms and stays at
    // 255.
    g_now += 1000; // the second line is in its last half second: alpha 500 * 255 / 1000 = 127
    int w = 0, h = 0;
    const std::vector<uint32_t> px = render(1920, 1080, &w, &h);
    // Top alignment, offset 0: the first row's top is 2. Rows: "old", "www...", "vvv...".
    EXPECT_EQ(at(px, w, 4, 1) >> 24, 150u) << "row 0: the old line at full alpha";
    // Rows are 10 pixels apart and each background starts one pixel above its text, hence y = 1,
    // 11 and 21. The fade scales the panel's alpha: 127 * 150 / 255 = 74.
    EXPECT_EQ(at(px, w, 4, 11) >> 24, 127u * 150 / 255) << "row 1: the fading line";
    EXPECT_EQ(at(px, w, 6 + 8 * 30 + 1, 11) >> 24, 127u * 150 / 255) << "30 characters on row 1";
    EXPECT_EQ(at(px, w, 6 + 8 * 30 + 2, 11), 0u);
    EXPECT_EQ(at(px, w, 6 + 8 * 19 + 1, 21) >> 24, 127u * 150 / 255) << "19 characters on row 2";
    EXPECT_EQ(at(px, w, 6 + 8 * 19 + 2, 21), 0u);
    // This is exactly 1500 ms after the request, the first moment at which the second line no
    // longer counts.
    g_now += 500;
    const std::vector<uint32_t> later = render(1920, 1080, &w, &h);
    EXPECT_EQ(at(later, w, 4, 11), 0u) << "the faded line is gone";
    EXPECT_EQ(at(later, w, 4, 1) >> 24, 150u);
}

TEST_F(ChatOverlay, LabelsPollAndBannerPositions)
{
    // The label shows seconds rounded up: 61 frames at 60 a second give "2s".
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":61,\"label\":\"jump\"}"), ok(0, "\"slot\":0"));
    int w = 0, h = 0;
    std::vector<uint32_t> px = render(1920, 1080, &w, &h);
    // "jump 2s": 7 characters right-aligned 6 pixels from the right edge.
    const int x = 640 - 6 - 8 * 7;
    // x is 640 - 6 - 56 = 578, and the box runs from three pixels left of it, 575, to 636.
    EXPECT_EQ(at(px, w, x - 3, 2), 190u << 24 | 0x241A04);
    EXPECT_EQ(at(px, w, 640 - 4, 12), 190u << 24 | 0x241A04);
    EXPECT_EQ(at(px, w, 640 - 3, 12), 0u);
    EXPECT_EQ(at(px, w, x - 4, 2), 0u);
    ASSERT_EQ(ask("{\"cmd\":\"chat_clear\"}"), ok(0));
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"options\":\"a|b\",\"votes\":\"1|3\",\"y\":50}"), ok(0));
    px = render(1920, 1080, &w, &h);
    // The box is 248 wide and centred, so it starts at 196; y is a percentage of the height, 50 %
    // of 360 = 180. Two options make it 12 * 2 + 18 = 42 rows high, the last being by + 41.
    const int bx = (640 - 248) / 2, by = 180;
    EXPECT_EQ(at(px, w, bx, by) >> 24, 190u);
    EXPECT_EQ(at(px, w, bx - 1, by), 0u);
    EXPECT_EQ(at(px, w, bx + 247, by + 12 * 2 + 17) >> 24, 190u);
    EXPECT_EQ(at(px, w, bx + 248, by), 0u);
    EXPECT_EQ(at(px, w, bx, by + 12 * 2 + 18), 0u);
    // Option 2 holds 3 of 4 votes: its bar is 180 pixels long, blue since no winner is set.
    const uint32_t bar_end = at(px, w, bx + 4 + 179, by + 15 + 12 + 7);
    const uint32_t past_bar = at(px, w, bx + 4 + 181, by + 15 + 12 + 7);
    EXPECT_NE(bar_end, past_bar);
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\"}"), ok(0));
    ASSERT_EQ(ask("{\"cmd\":\"chat_banner\",\"text\":\"" + std::string(39, 'I') + "\",\"color\":\"FF0000\"}"), ok(0));
    px = render(1920, 1080, &w, &h);
    // 39 characters at double size: 624 <= 633; 'I' row 0 is 0x1E (columns 1..4).
    const int left = (640 - 16 * 39) / 2, top = 120 - 8;
    // Column 1 of the glyph covers pixels 2 and 3 at double size, so this check and the next are
    // opposite corners of one 2 x 2 block.
    EXPECT_EQ(at(px, w, left + 2, top), 0xFFFF0000u);
    EXPECT_EQ(at(px, w, left + 3, top + 1), 0xFFFF0000u);
    EXPECT_EQ(at(px, w, left + 2, top - 1), 0xFF000000u) << "the black outline above";
    ASSERT_EQ(ask("{\"cmd\":\"chat_banner\",\"text\":\"" + std::string(90, 'I') + "\"}"), ok(0));
    px = render(1920, 1080, &w, &h);
    // 90 * 8 = 720 > 633: cut to (640 - 8) / 8 = 79 characters at single size.
    const int cut_left = (640 - 8 * 79) / 2;
    // At single size the glyph starts 4 above the centre line, at 116. This request names no
    // colour, so FFD25A is the default.
    EXPECT_EQ(at(px, w, cut_left + 1, 116), 0xFFFFD25Au);
    EXPECT_EQ(at(px, w, cut_left + 8 * 78 + 1, 116), 0xFFFFD25Au);
    // An 80th character would light this pixel, which still lies inside the 640 columns.
    EXPECT_EQ(at(px, w, cut_left + 8 * 79 + 1, 116), 0u);
}

TEST(ChatFont, GlyphsAndReplacement)
{
    const uint8_t *question = rez_chat_glyph('?');
    // These compare pointers, not bytes: codes outside 32 to 126, negative ones included, must
    // give the very glyph of '?'.
    EXPECT_EQ(rez_chat_glyph(31), question);
    EXPECT_EQ(rez_chat_glyph(127), question);
    EXPECT_EQ(rez_chat_glyph(200), question);
    EXPECT_EQ(rez_chat_glyph(-5), question);
    const uint8_t blank[8] = {};
    EXPECT_EQ(std::memcmp(rez_chat_glyph(' '), blank, 8), 0);
    for (int c = 33; c <= 126; c++)
        EXPECT_NE(std::memcmp(rez_chat_glyph(c), blank, 8), 0) << "glyph " << c;
    // Spot rows: 'A' row 0 is 0x0C (columns 2 and 3), '_' fills its last row.
    EXPECT_EQ(rez_chat_glyph('A')[0], 0x0C);
    EXPECT_EQ(rez_chat_glyph('_')[7], 0xFF);
    // Compares each pair of the 95 glyphs, so one copied by mistake into another's place is
    // caught.
    for (int a = 32; a <= 126; a++)
        for (int b = a + 1; b <= 126; b++)
            EXPECT_NE(std::memcmp(rez_chat_glyph(a), rez_chat_glyph(b), 8), 0) << a << " and " << b;
}

// Reads a PNG as ARGB words; empty when it cannot be read.
std::vector<uint32_t> read_png(const char *path, int *w, int *h)
{
    int n = 0;
    // The final 4 makes stb deliver RGBA whatever the file holds; n receives the file's own
    // channel count and is not used.
    unsigned char *rgba = stbi_load(path, w, h, &n, 4);
    std::vector<uint32_t> out;
    if (!rgba)
        return out;
    out.resize((size_t)*w * (size_t)*h);
    // Bytes 12 34 56 FF become the word 0xFF123456, the order used by the overlay and the surface.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (uint32_t)rgba[i * 4 + 3] << 24 | (uint32_t)rgba[i * 4] << 16 | (uint32_t)rgba[i * 4 + 1] << 8 |
                 rgba[i * 4 + 2];
    stbi_image_free(rgba);
    return out;
}

bool write_png(const std::string &path, const std::vector<uint32_t> &argb, int w, int h)
{
    // The reverse of read_png: stb wants bytes in R, G, B, A order, so each word is taken apart by
    // shifts, which does not depend on the byte order of the machine.
    std::vector<unsigned char> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); i++) {
        rgba[i * 4] = (unsigned char)(argb[i] >> 16);
        rgba[i * 4 + 1] = (unsigned char)(argb[i] >> 8);
        rgba[i * 4 + 2] = (unsigned char)argb[i];
        rgba[i * 4 + 3] = (unsigned char)(argb[i] >> 24);
    }
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

// A fixed picture under the overlay: colour bands so that blending shows.
uint32_t background(int x, int y)
{
    // Red rises from 0 at x = 0 to 255 at x = 1919 and green likewise down the picture, so a
    // shifted or wrongly scaled overlay changes the blended values.
    return 0xFF000000u | (uint32_t)(x * 255 / 1919) << 16 | (uint32_t)(y * 255 / 1079) << 8 | 0x40;
}

TEST_F(ChatOverlay, SceneAt1920x1080MatchesItsGolden)
{
    const char *requests[] = {
        "{\"cmd\":\"chat\",\"user\":\"pelnor_fan\",\"text\":\"first!\",\"color\":\"#00FF00\"}",
        "{\"cmd\":\"chat\",\"user\":\"QuietViewer\",\"text\":\"this line is long enough to wrap onto a second row "
        "of the chat panel, and then some\",\"color\":\"FF8040\"}",
        "{\"cmd\":\"chat\",\"text\":\"a line without a user\",\"color\":\"80C0FF\"}",
        "{\"cmd\":\"chat\",\"user\":\"fader\",\"text\":\"almost gone\",\"ms\":1400}",
        "{\"cmd\":\"chat_pad\",\"buttons\":128,\"frames\":600,\"label\":\"JUMP!\"}",
        "{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"frames\":1800,\"label\":\"gold rush\"}",
        "{\"cmd\":\"chat_poll\",\"title\":\"Next boss?\",\"options\":\"Kraag|Velmora|Sir Bunny\","
        "\"votes\":\"12|30|7\",\"ms\":20000,\"y\":45}",
        "{\"cmd\":\"chat_banner\",\"text\":\"RAID INCOMING!\",\"color\":\"FF4060\",\"ms\":5000}",
    };
    for (const char *r : requests)
        ASSERT_NE(ask(r).find("\"ok\":true"), std::string::npos) << r;
    // Puts the line of 1400 ms into its fade: 400 ms remain, so its alpha is 400 * 255 / 1000 =
    // 102.
    g_now += 1000;

    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    // Rows are stepped by the surface's pitch in bytes, which may be larger than 1920 * 4.
    for (int y = 0; y < 1080; y++)
        for (int x = 0; x < 1920; x++)
            ((uint32_t *)((uint8_t *)surface->pixels + (size_t)y * surface->pitch))[x] = background(x, y);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // A logical size and integer scaling are set so that there is renderer state for rez_chat_draw
    // to put back.
    ASSERT_EQ(SDL_RenderSetLogicalSize(renderer, 256, 240), 0);
    ASSERT_EQ(SDL_RenderSetIntegerScale(renderer, SDL_TRUE), 0);
    rez_chat_draw(renderer);
    // SDL may queue drawing commands; the surface's pixels can be read only after they have been
    // carried out.
    SDL_RenderFlush(renderer);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    EXPECT_EQ(lw, 256) << "the logical size is restored";
    EXPECT_EQ(lh, 240);
    EXPECT_EQ(SDL_RenderGetIntegerScale(renderer), SDL_TRUE);
    std::vector<uint32_t> out(1920 * 1080);
    for (int y = 0; y < 1080; y++)
        std::memcpy(&out[(size_t)y * 1920], (uint8_t *)surface->pixels + (size_t)y * surface->pitch, 1920 * 4);
    // Chat lets go of its drawing resources while the renderer still exists, and the surface goes
    // last because the renderer draws into it.
    rez_chat_release();
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);

    // Every output pixel is the overlay pixel under it (scale 3, nearest) blended over the
    // background, within one step of rounding.
    int w = 0, h = 0;
    const std::vector<uint32_t> overlay = render(1920, 1080, &w, &h);
    ASSERT_EQ(w, 640);
    int off = 0, covered = 0;
    for (int y = 0; y < 1080; y++) {
        for (int x = 0; x < 1920; x++) {
            const uint32_t o = overlay[(size_t)(y / 3) * 640 + x / 3], b = background(x, y);
            const uint32_t a = o >> 24;
            covered += a != 0;
            const uint32_t got = out[(size_t)y * 1920 + x];
            for (int shift = 0; shift <= 16; shift += 8) {
                // For example a channel of 12 at alpha 150 over 64 gives (12 * 150 + 64 * 105) /
                // 255 = 33, and 32 to 34 are accepted.
                const int want = (int)((((o >> shift) & 0xFF) * a + ((b >> shift) & 0xFF) * (255 - a)) / 255);
                const int have = (int)((got >> shift) & 0xFF);
                off += (have - want > 1 || want - have > 1) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(off, 0);
    // An overlay with nothing on it would also match its background, so a minimum of covered
    // pixels is required.
    EXPECT_GT(covered, 20000);

    const char *update = std::getenv("REZ_UPDATE_GOLDEN");
    // Only a value starting with 1 rewrites the golden. The run is then marked as skipped, since
    // it compared nothing with the file.
    if (update && *update == '1') {
        ASSERT_TRUE(write_png(kGolden, out, 1920, 1080));
        GTEST_SKIP() << "golden written to " << kGolden;
    }
    int gw = 0, gh = 0;
    const std::vector<uint32_t> golden = read_png(kGolden, &gw, &gh);
    ASSERT_FALSE(golden.empty()) << "cannot read " << kGolden;
    ASSERT_EQ(gw, 1920);
    ASSERT_EQ(gh, 1080);
    size_t differing = 0;
    // Alpha is forced to opaque on both sides, so only colour counts, and here without any
    // tolerance.
    for (size_t i = 0; i < out.size(); i++)
        differing += (golden[i] | 0xFF000000u) != (out[i] | 0xFF000000u);
    if (differing) {
        const std::string seen = std::string(REZ_BINARY_DIR) + "/chat_overlay_seen.png";
        write_png(seen, out, 1920, 1080);
        ADD_FAILURE() << differing << " pixels differ from the golden; this run's picture: " << seen;
    }
}

} // namespace
