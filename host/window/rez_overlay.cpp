/*
 * Draws text and a boxed message straight into a 32-bit pixel buffer with a built-in font of 3 by
 * 5 pixel glyphs. rez_overlay_toast splits its message into lines, sizes a centred box from the
 * longest, darkens the pixels beneath it and passes each line to rez_overlay_text, which finds its
 * glyphs through rez_overlay_glyph. Buffer rows are taken to be exactly width pixels apart.
 * Nothing is kept between calls.
 */
#include "host/window/rez_overlay.h"

#include <string.h>

namespace {

const char GLYPH_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.:/()=+!?,'";

const uint8_t GLYPHS[48][5] = {
    {7, 5, 5, 5, 7}, // 0
    {2, 6, 2, 2, 7}, // 1
    {7, 1, 7, 4, 7}, // 2
    {7, 1, 7, 1, 7}, // 3
    {5, 5, 7, 1, 1}, // 4
    {7, 4, 7, 1, 7}, // 5
    {7, 4, 7, 5, 7}, // 6
    {7, 1, 1, 1, 1}, // 7
    {7, 5, 7, 5, 7}, // 8
    {7, 5, 7, 1, 7}, // 9
    {2, 5, 7, 5, 5}, // A
    {6, 5, 6, 5, 6}, // B
    {3, 4, 4, 4, 3}, // C
    {6, 5, 5, 5, 6}, // D
    {7, 4, 6, 4, 7}, // E
    {7, 4, 6, 4, 4}, // F
    {3, 4, 5, 5, 3}, // G
    {5, 5, 7, 5, 5}, // H
    {7, 2, 2, 2, 7}, // I
    {1, 1, 1, 5, 2}, // J
    {5, 5, 6, 5, 5}, // K
    {4, 4, 4, 4, 7}, // L
    {5, 7, 7, 5, 5}, // M
    {6, 5, 5, 5, 5}, // N
    {2, 5, 5, 5, 2}, // O
    {6, 5, 6, 4, 4}, // P
    {2, 5, 5, 6, 3}, // Q
    {6, 5, 6, 5, 5}, // R
    {3, 4, 2, 1, 6}, // S
    {7, 2, 2, 2, 2}, // T
    {5, 5, 5, 5, 7}, // U
    {5, 5, 5, 5, 2}, // V
    {5, 5, 7, 7, 5}, // W
    {5, 5, 2, 5, 5}, // X
    {5, 5, 2, 2, 2}, // Y
    {7, 1, 2, 4, 7}, // Z
    {0, 0, 7, 0, 0}, // -
    {0, 0, 0, 0, 2}, // .
    {0, 2, 0, 2, 0}, // :
    {1, 1, 2, 4, 4}, // /
    {1, 2, 2, 2, 1}, // (
    {4, 2, 2, 2, 4}, // )
    {0, 7, 0, 7, 0}, // =
    {0, 2, 7, 2, 0}, // +
    {2, 2, 2, 0, 2}, // !
    {7, 1, 3, 0, 2}, // ?
    {0, 0, 0, 2, 4}, // ,
    {2, 2, 0, 0, 0}, // '
};
// A character's position in GLYPH_CHARS is its index into GLYPHS, so both must keep the same
// order; the 1 taken off is the string's terminator.
static_assert(sizeof GLYPH_CHARS - 1 == 48, "one glyph per character");

constexpr uint32_t k_gold = 0xFFFFD25Au;
constexpr uint32_t k_grey = 0xFFE6E6E6u;
constexpr int k_max_lines = 8;
constexpr int k_max_chars = 95;

struct Line {
    const char *text;
    int length;
};

} // namespace

const uint8_t *rez_overlay_glyph(char character)
{
    if (character >= 'a' && character <= 'z')
        character = (char)(character - 'a' + 'A');
    // strchr also finds the terminator, so without this test a zero character would give index 48,
    // one past the table.
    if (character == 0 || character == ' ')
        return nullptr;
    const char *at = strchr(GLYPH_CHARS, character);
    if (!at)
        return nullptr;
    return GLYPHS[at - GLYPH_CHARS];
}

// Returns the x after the last character even when pixels is null, so it can also measure: four
// characters at scale 2 advance x by 32. Characters without a glyph leave a gap of the same width.
int rez_overlay_text(uint32_t *pixels, int width, int height, int x, int y, int scale, uint32_t color, const char *text)
{
    if (!text || scale < 1)
        return x;
    const uint32_t c = color | 0xFF000000u;
    for (const char *p = text; *p; p++, x += 4 * scale) {
        const uint8_t *glyph = rez_overlay_glyph(*p);
        if (!glyph || !pixels)
            continue;
        for (int row = 0; row < 5; row++) {
            for (int col = 0; col < 3; col++) {
                // The value 4 is the left column, so a row of 5 lights columns 0 and 2.
                if (!(glyph[row] & (4 >> col)))
                    continue;
                int x0 = x + col * scale, y0 = y + row * scale;
                for (int dy = 0; dy < scale; dy++) {
                    int py = y0 + dy;
                    if (py < 0 || py >= height)
                        continue;
                    for (int dx = 0; dx < scale; dx++) {
                        int px = x0 + dx;
                        if (px >= 0 && px < width)
                            pixels[(long)py * width + px] = c;
                    }
                }
            }
        }
    }
    return x;
}

void rez_overlay_toast(uint32_t *pixels, int width, int height, const char *title, const char *text)
{
    bool has_title = title && *title;
    bool has_text = text && *text;
    if ((!has_title && !has_text) || !pixels || width <= 0 || height <= 0)
        return;

    Line lines[k_max_lines];
    int n = 0;
    if (has_title)
        lines[n++] = Line{title, (int)strlen(title)};
    if (has_text) {
        const char *p = text;
        // A title uses one of the eight lines, leaving seven for text; later ones are dropped. A
        // trailing newline adds an empty line.
        while (n < k_max_lines) {
            const char *end = strchr(p, '\n');
            int len = end ? (int)(end - p) : (int)strlen(p);
            lines[n++] = Line{p, len};
            if (!end)
                break;
            p = end + 1;
        }
    }
    int longest = 0;
    for (int i = 0; i < n; i++) {
        if (lines[i].length > k_max_chars)
            lines[i].length = k_max_chars;
        if (lines[i].length > longest)
            longest = lines[i].length;
    }

    // The last glyph's blank column is not counted, so 4 x longest - 1 pixels of text get 4 on
    // each side. Ten characters in a width of 256 give box_w 47, box_x 104 and text_x 108.
    int box_w = 4 * longest + 7;
    int box_x = (width - box_w) / 2;
    int text_x = box_x + 4;
    // Too wide to centre: the box sits 2 pixels in from both sides, and rez_overlay_text cuts
    // longer text at the frame's edge.
    if (width - box_w < 4) {
        box_w = width - 4;
        box_x = 2;
        text_x = 6;
    }
    const int top = 6;
    const int bottom = 8 * n + 10;
    // bottom is at least 18, so the height test comes down to height < 7, where row 6 does not
    // exist. The text is drawn even without the box.
    bool draw_box = box_w > 0 && !(height < bottom + 1 && height < 7);
    if (draw_box) {
        int last_row = bottom < height - 1 ? bottom : height - 1;
        int x_end = box_x + box_w;
        if (x_end > width)
            x_end = width;
        for (int yy = top; yy <= last_row; yy++) {
            uint32_t *row = pixels + (long)yy * width;
            for (int xx = box_x; xx < x_end; xx++) {
                uint32_t v = row[xx];
                uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                // Keeps 27/255 of the old colour and adds 228/255 of (24, 24, 32), as 228 x 24 =
                // 5472 and 228 x 32 = 7296; white becomes (48, 48, 55).
                r = (27 * r + 5472) / 255;
                g = (27 * g + 5472) / 255;
                b = (27 * b + 7296) / 255;
                row[xx] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
        const int edges[2] = {top, bottom};
        for (int edge : edges) {
            if (edge >= height)
                continue;
            uint32_t *row = pixels + (long)edge * width;
            for (int xx = box_x; xx < x_end; xx++)
                row[xx] = k_gold;
        }
    }

    char buf[k_max_chars + 1];
    for (int j = 0; j < n; j++) {
        // A Line points into the caller's text and need not end in a terminator, hence the copy;
        // the cut to k_max_chars above makes it fit buf.
        memcpy(buf, lines[j].text, (size_t)lines[j].length);
        buf[lines[j].length] = 0;
        bool is_title = has_title && j == 0;
        rez_overlay_text(pixels, width, height, text_x, 10 + 8 * j, 1, is_title ? k_gold : k_grey, buf);
    }
}
