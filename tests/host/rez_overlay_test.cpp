/*
 * Draws small bitmap text and message boxes into frames held in memory and checks the pixels that
 * come out. The drawing tests fill a Frame, hand its pixel pointer and size to an overlay
 * function, then read pixels back singly, as a text mask or as a colour count. Guard words around
 * the pixels reveal writes that leave the frame. The golden tests turn the frame into a PPM
 * picture and compare it byte for byte with a stored file.
 */
#include "host/window/rez_overlay.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Pixels are 0xAARRGGBB. The toast draws its title and its top and bottom edges in gold and the
// message lines in grey, so the two colours tell those parts apart.
constexpr uint32_t kGold = 0xFFFFD25Au;
constexpr uint32_t kGrey = 0xFFE6E6E6u;
constexpr uint32_t kGuard = 0x12345678u;

// A frame with guard words before and after, to catch writes outside it.
struct Frame {
    int w, h;
    // Holds 16 guard words, then w * h pixels row by row, then 16 more guard words; the 32 added
    // in the constructor is both guards together.
    std::vector<uint32_t> store;
    Frame(int width, int height, uint32_t fill) : w(width), h(height), store((size_t)(width * height) + 32, kGuard)
    {
        for (int i = 0; i < w * h; i++)
            px()[i] = fill;
    }
    uint32_t *px() { return store.data() + 16; }
    // There is no range check: x and y must lie inside the frame, or the read lands in another row
    // or in a guard.
    uint32_t at(int x, int y) { return px()[y * w + x]; }
    bool guards_intact()
    {
        // The index walks inwards from both ends at once, so 16 steps cover both guards.
        for (int i = 0; i < 16; i++)
            if (store[(size_t)i] != kGuard || store[store.size() - 1 - (size_t)i] != kGuard)
                return false;
        return true;
    }
    // Rows (top to bottom) as text: '#' for colour c, '.' for anything else.
    std::string mask(int x0, int y0, int cols, int rows, uint32_t c)
    {
        // Whole 32-bit values are compared, so a pixel with the right RGB but another alpha shows
        // as '.'.
        std::string s;
        for (int y = y0; y < y0 + rows; y++) {
            for (int x = x0; x < x0 + cols; x++)
                s += at(x, y) == c ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    // Binary PPM (P6) of the frame's RGB.
    std::string ppm()
    {
        std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int i = 0; i < w * h; i++) {
            uint32_t v = px()[i];
            s += (char)((v >> 16) & 0xFF);
            s += (char)((v >> 8) & 0xFF);
            s += (char)(v & 0xFF);
        }
        return s;
    }
};

int count_colour(Frame &f, uint32_t c)
{
    int n = 0;
    for (int i = 0; i < f.w * f.h; i++)
        n += f.px()[i] == c;
    return n;
}

// Gives an empty string for a file that cannot be opened, which expect_golden reports as a missing
// golden.
std::string read_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Compares a frame with its checked-in golden picture; REZ_UPDATE_GOLDENS=1 rewrites it.
void expect_golden(Frame &f, const char *name)
{
    std::string path = std::string(REZ_SOURCE_DIR) + "/tests/host/golden/" + name;
    std::string got = f.ppm();
    const char *update = getenv("REZ_UPDATE_GOLDENS");
    // After rewriting, the function carries on to read the file back and compare, so an update run
    // also checks that the picture reached the disk whole.
    if (update && strcmp(update, "1") == 0) {
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        fwrite(got.data(), 1, got.size(), out);
        fclose(out);
    }
    std::string want = read_file(path);
    ASSERT_FALSE(want.empty()) << "missing golden " << path;
    // Comparing inside EXPECT_TRUE keeps the binary pictures out of the failure message, where
    // EXPECT_EQ would print both.
    EXPECT_TRUE(got == want) << "picture differs from " << path;
}

} // namespace

TEST(OverlayGlyph, TableLookup)
{
    const char *chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.:/()=+!?,'";
    EXPECT_EQ(strlen(chars), 48u);
    for (const char *p = chars; *p; p++)
        EXPECT_NE(rez_overlay_glyph(*p), nullptr) << *p;
    // These are pointer comparisons: both cases must share one table entry, not merely look alike.
    for (char c = 'a'; c <= 'z'; c++)
        EXPECT_EQ(rez_overlay_glyph(c), rez_overlay_glyph((char)(c - 'a' + 'A')));
    // Where char is signed the last two are negative, so they also cover a lookup with a negative
    // character value.
    const char none[] = {' ', 0, '~', '"', '#', '_', '\n', (char)0x80, (char)0xFF};
    for (char c : none)
        EXPECT_EQ(rez_overlay_glyph(c), nullptr) << (int)(unsigned char)c;
    const uint8_t *q = rez_overlay_glyph('?');
    ASSERT_NE(q, nullptr);
    const uint8_t want_q[5] = {7, 1, 3, 0, 2};
    EXPECT_EQ(memcmp(q, want_q, 5), 0);
}

TEST(OverlayText, GlyphPixelsScaleAndAlpha)
{
    Frame f(12, 10, 0);
    // A colour passed with alpha 0 is drawn as opaque 0xFF123456. A character cell is 4 wide, 3
    // pixels and a gap, so two characters end at 0 + 2 * 4 = 8.
    int end = rez_overlay_text(f.px(), f.w, f.h, 0, 0, 1, 0x00123456u, "1A");
    EXPECT_EQ(end, 8);
    EXPECT_EQ(f.mask(0, 0, 8, 5, 0xFF123456u), ".#...#..\n"
                                               "##..#.#.\n"
                                               ".#..###.\n"
                                               ".#..#.#.\n"
                                               "###.#.#.\n");
    EXPECT_TRUE(f.guards_intact());

    Frame g(8, 10, 0);
    // At scale 2 the cell is 8 wide, so the end is 1 + 8 = 9, beyond the frame's width of 8: the
    // returned position is not clipped. The dash lies in the third glyph row, hence y = 2 * 2 = 4
    // and 6 * 2 = 12 pixels.
    EXPECT_EQ(rez_overlay_text(g.px(), g.w, g.h, 1, 0, 2, 0xFFFFFFFFu, "-"), 9);
    EXPECT_EQ(g.mask(0, 4, 8, 2, 0xFFFFFFFFu), ".######.\n.######.\n");
    EXPECT_EQ(count_colour(g, 0xFFFFFFFFu), 12);
}

TEST(OverlayText, BlanksAndUnknownCharactersTakeTheirCell)
{
    Frame f(40, 6, 0);
    // The hex escape stops before 'z', which is no hex digit, so the text has five characters and
    // ends at 2 + 20 = 22.
    EXPECT_EQ(rez_overlay_text(f.px(), f.w, f.h, 2, 0, 1, 0xFFFFFFu, "a~ \x80z"), 2 + 5 * 4);
    Frame g(40, 6, 0);
    rez_overlay_text(g.px(), g.w, g.h, 2, 0, 1, 0xFFFFFFu, "A   Z");
    EXPECT_TRUE(f.store == g.store);
    // Null text and scale 0 both hand back the starting x, as no cell is taken.
    EXPECT_EQ(rez_overlay_text(f.px(), f.w, f.h, 3, 0, 1, 0xFFFFFFu, nullptr), 3);
    EXPECT_EQ(rez_overlay_text(f.px(), f.w, f.h, 3, 0, 0, 0xFFFFFFu, "A"), 3);
}

TEST(OverlayText, ClippedAtEveryEdge)
{
    struct Case {
        // The first four cases cut the text at the left and top, the left, or the right and
        // bottom; the last two place it wholly outside.
        int x, y, scale;
    } cases[] = {{-5, -3, 1}, {-1, 0, 3}, {10, 7, 2}, {14, 9, 1}, {-100, -100, 4}, {100, 100, 1}};
    for (const Case &c : cases) {
        Frame f(16, 10, 0);
        rez_overlay_text(f.px(), f.w, f.h, c.x, c.y, c.scale, 0xFFFFFFu, "W8W8");
        EXPECT_TRUE(f.guards_intact()) << c.x << "," << c.y;
    }
    Frame f(16, 10, 0);
    rez_overlay_text(f.px(), f.w, f.h, -1, 0, 1, 0xFFFFFFu, "0"); // left column cut off
    EXPECT_EQ(f.mask(0, 0, 3, 5, 0xFFFFFFFFu), "##.\n.#.\n.#.\n.#.\n##.\n");
}

TEST(OverlayToast, TitleOnlyCoversRowsSixToEighteen)
{
    Frame f(64, 40, 0xFF808080u);
    rez_overlay_toast(f.px(), f.w, f.h, "OK", nullptr);
    // Box: 4 * 2 + 7 = 15 wide, left edge (64 - 15) / 2 = 24, text from x = 28.
    for (int x = 0; x < 64; x++) {
        bool inside = x >= 24 && x < 39;
        EXPECT_EQ(f.at(x, 6) == kGold, inside) << x;
        EXPECT_EQ(f.at(x, 18) == kGold, inside) << x;
        EXPECT_EQ(f.at(x, 5), 0xFF808080u);
        EXPECT_EQ(f.at(x, 19), 0xFF808080u);
    }
    // Darkened grey: (27 * 128 + 5472) / 255 = 35 for red and green, (27 * 128 + 7296) / 255 = 42.
    EXPECT_EQ(f.at(24, 7), 0xFF23232Au);
    EXPECT_EQ(f.at(23, 7), 0xFF808080u);
    EXPECT_EQ(f.mask(28, 10, 7, 5, kGold), ".#..#.#\n"
                                           "#.#.#.#\n"
                                           "#.#.##.\n"
                                           "#.#.#.#\n"
                                           ".#..#.#\n");
    // Only rows 6 and 18 carry gold edges. The sides at x = 24 and x = 38 must stay free of it,
    // and the title's own rows 10 to 14 are left out.
    for (int y = 7; y < 18; y++)
        for (int x = 24; x < 39; x++) {
            if (y < 10 || y > 14) {
                EXPECT_NE(f.at(x, y), kGold) << x << "," << y;
            }
        }
    EXPECT_TRUE(f.guards_intact());
}

TEST(OverlayToast, AtMostEightLinesAndTheirColours)
{
    Frame f(200, 100, 0xFF000000u);
    // The title counts as one of the eight lines, so L1 to L7 are drawn and L8 to L10 are dropped.
    // That is why the second frame, given just seven lines, must match exactly.
    rez_overlay_toast(f.px(), f.w, f.h, "TITLE", "L1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9\nL10");
    // Eight lines: bottom edge at 8 * 8 + 10 = 74.
    int left = (200 - (4 * 5 + 7)) / 2;
    EXPECT_EQ(f.at(left, 74), kGold);
    EXPECT_NE(f.at(left, 75), kGold);
    // Row 66 is where the bottom edge would be with seven lines: 8 * 7 + 10.
    EXPECT_NE(f.at(left, 66), kGold);
    // Line j at y = 10 + 8j: line 7 ("L7") drawn, nothing of an eighth text line.
    EXPECT_GT(count_colour(f, kGrey), 0);
    Frame g(200, 100, 0xFF000000u);
    rez_overlay_toast(g.px(), g.w, g.h, "TITLE", "L1\nL2\nL3\nL4\nL5\nL6\nL7");
    EXPECT_TRUE(f.store == g.store);
}

TEST(OverlayToast, NarrowFrameAndLongLines)
{
    Frame f(40, 30, 0xFF000000u);
    // 34 characters would need 4 * 34 + 7 = 143 pixels, so the 40 pixel frame limits the box. With
    // no title, the first message line moves up to y = 10 and stays grey.
    rez_overlay_toast(f.px(), f.w, f.h, nullptr, "A LINE FAR TOO LONG FOR THIS FRAME");
    // Box from x = 2 to width - 3, text from x = 6.
    EXPECT_NE(f.at(1, 6), kGold);
    EXPECT_EQ(f.at(2, 6), kGold);
    EXPECT_EQ(f.at(37, 6), kGold);
    EXPECT_NE(f.at(38, 6), kGold);
    EXPECT_EQ(f.at(7, 10), kGrey); // the middle of the 'A' top row
    EXPECT_NE(f.at(6, 10), kGrey);
    EXPECT_TRUE(f.guards_intact());

    std::string long_line(200, 'W');
    // The frame is wide enough for the 95 character limit to set the box size; the full 200
    // characters would need 807 pixels and be limited by the frame instead.
    Frame g(512, 30, 0xFF000000u);
    rez_overlay_toast(g.px(), g.w, g.h, long_line.c_str(), nullptr);
    // 95 characters: box 4 * 95 + 7 = 387 wide from (512 - 387) / 2 = 62.
    EXPECT_EQ(g.at(62, 6), kGold);
    EXPECT_EQ(g.at(62 + 386, 6), kGold);
    EXPECT_NE(g.at(62 + 387, 6), kGold);
    EXPECT_NE(g.at(61, 6), kGold);
}

TEST(OverlayToast, NothingForEmptyAndTinyFrames)
{
    Frame f(32, 32, 0xFF102030u);
    rez_overlay_toast(f.px(), f.w, f.h, nullptr, nullptr);
    rez_overlay_toast(f.px(), f.w, f.h, "", "");
    EXPECT_EQ(count_colour(f, 0xFF102030u), 32 * 32);
    // A frame lower than 7 rows gets no box, only the text rows that fit.
    Frame low(64, 6, 0xFF102030u);
    // Toast text starts at row 10, below this frame's six rows, so no pixel changes.
    rez_overlay_toast(low.px(), low.w, low.h, "HI", "THERE");
    EXPECT_EQ(count_colour(low, 0xFF102030u), 64 * 6);
    EXPECT_TRUE(low.guards_intact());
    // A frame with room for the top edge but not the bottom: box cut at the bottom.
    Frame cut(64, 12, 0xFF000000u);
    // The bottom edge belongs at row 18, outside the 12 rows, while the top edge at row 6 is still
    // drawn.
    rez_overlay_toast(cut.px(), cut.w, cut.h, "HI", nullptr);
    EXPECT_EQ(cut.at(30, 6), kGold);
    EXPECT_TRUE(cut.guards_intact());
    // Too narrow for any box: only text (clipped).
    Frame thin(3, 30, 0xFF000000u);
    // With a width of 3 the box would run from x = 2 to x = 0, which is empty.
    rez_overlay_toast(thin.px(), thin.w, thin.h, "HI", nullptr);
    EXPECT_TRUE(thin.guards_intact());
}

TEST(OverlayToast, LowerCaseMatchesUpperCase)
{
    Frame a(128, 40, 0xFF000000u), b(128, 40, 0xFF000000u);
    rez_overlay_toast(a.px(), a.w, a.h, "Saved", "slot 3 (quick)");
    rez_overlay_toast(b.px(), b.w, b.h, "SAVED", "SLOT 3 (QUICK)");
    EXPECT_TRUE(a.store == b.store);
}

TEST(OverlayGolden, TextSampler)
{
    Frame f(200, 40, 0xFF101820u);
    int x = rez_overlay_text(f.px(), f.w, f.h, 2, 2, 1, 0xFFFFFFu, "0123456789 ABCDEFGHIJKLM");
    EXPECT_EQ(x, 2 + 24 * 4);
    rez_overlay_text(f.px(), f.w, f.h, 2, 9, 1, 0x40FF40u, "NOPQRSTUVWXYZ -.:/()=+!?,'");
    rez_overlay_text(f.px(), f.w, f.h, 2, 16, 3, 0xFF4040u, "Hi 2x!");
    // The seventh letter starts at 150 + 6 * 8 = 198, so just its first column, two pixels wide,
    // fits in the 200.
    rez_overlay_text(f.px(), f.w, f.h, 150, 30, 2, 0x4080FFu, "CLIPPED");
    expect_golden(f, "overlay_text.ppm");
}

TEST(OverlayGolden, ToastOnAPicture)
{
    Frame f(256, 96, 0);
    // Red follows x and green follows y, so a wrong blend or offset shows in the picture. The size
    // keeps both within a byte: x ends at 255 and y * 2 at 190.
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++)
            f.px()[y * f.w + x] = 0xFF000000u | ((uint32_t)x << 16) | ((uint32_t)(y * 2) << 8) | 0x60u;
    rez_overlay_toast(f.px(), f.w, f.h, "State saved", "slot 3\nframe=1234 pc=C0DE\nrewind: 12.5 s");
    expect_golden(f, "toast.ppm");
}
