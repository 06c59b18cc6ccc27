// The runtime UI's software renderer and pointer input: the open menu and its toast drawn
// straight into a 32-bit picture with a built-in 5 by 7 font, and presses and releases on that
// picture turned into menu actions. Both compute one layout from the picture's size.
#include <cstdint>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "ui/vorel_picture.h"
#include "ui/vorel_runtime_ui.h"

namespace {

// ---- Font ----------------------------------------------------------------------------------

// A glyph from seven rows of five characters ('#' set), top row first. Row r goes to bits
// 5r .. 5r + 4 with its left pixel in bit 5r + 4.
constexpr uint64_t glyph(const char (&rows)[36])
{
    // Thirty-five cells take bits 0 to 34, more than 32 bits hold. The parameter binds only to an
    // array of 36, so a literal that isn't 35 characters plus its terminator fails to compile.
    uint64_t bits = 0;
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++)
            if (rows[5 * r + c] == '#')
                bits |= uint64_t{1} << (5 * r + 4 - c);
    // For example, "..#.." as the top row sets only bit 2, and "#####" as the bottom row sets bits
    // 30 to 34.
    return bits;
}

// Same pattern as the '?' entry of kFont, so a character without a glyph looks just like a real
// question mark.
constexpr uint64_t kFallback = glyph(".###."
                                     "#...#"
                                     "...#."
                                     "..#.."
                                     "..#.."
                                     "....."
                                     "..#.."); // ?

// Characters 32 (space) to 95 (underscore): 56 own glyphs; the eight characters without one
// hold the fallback.
constexpr uint64_t kFont[64] = {
    glyph("....."
          "....."
          "....."
          "....."
          "....."
          "....."
          "....."), // space
    glyph("..#.."
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          "....."
          "..#.."), // !
    kFallback,      // quotation mark
    glyph(".#.#."
          ".#.#."
          "#####"
          ".#.#."
          "#####"
          ".#.#."
          ".#.#."), // #
    kFallback,      // dollar
    glyph("##..."
          "##..#"
          "...#."
          "..#.."
          ".#..."
          "#..##"
          "...##"), // %
    kFallback,      // ampersand
    glyph("..#.."
          "..#.."
          ".#..."
          "....."
          "....."
          "....."
          "....."), // '
    glyph("...#."
          "..#.."
          ".#..."
          ".#..."
          ".#..."
          "..#.."
          "...#."), // (
    glyph(".#..."
          "..#.."
          "...#."
          "...#."
          "...#."
          "..#.."
          ".#..."), // )
    kFallback,      // asterisk
    glyph("....."
          "..#.."
          "..#.."
          "#####"
          "..#.."
          "..#.."
          "....."), // +
    glyph("....."
          "....."
          "....."
          "....."
          ".##.."
          "..#.."
          ".#..."), // ,
    glyph("....."
          "....."
          "....."
          "#####"
          "....."
          "....."
          "....."), // -
    glyph("....."
          "....."
          "....."
          "....."
          "....."
          ".##.."
          ".##.."), // .
    glyph("....."
          "....#"
          "...#."
          "..#.."
          ".#..."
          "#...."
          "....."), // /
    glyph(".###."
          "#...#"
          "#..##"
          "#.#.#"
          "##..#"
          "#...#"
          ".###."), // 0
    glyph("..#.."
          ".##.."
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          ".###."), // 1
    glyph(".###."
          "#...#"
          "....#"
          "...#."
          "..#.."
          ".#..."
          "#####"), // 2
    glyph("#####"
          "...#."
          "..#.."
          "...#."
          "....#"
          "#...#"
          ".###."), // 3
    glyph("...#."
          "..##."
          ".#.#."
          "#..#."
          "#####"
          "...#."
          "...#."), // 4
    glyph("#####"
          "#...."
          "####."
          "....#"
          "....#"
          "#...#"
          ".###."), // 5
    glyph("..##."
          ".#..."
          "#...."
          "####."
          "#...#"
          "#...#"
          ".###."), // 6
    glyph("#####"
          "....#"
          "...#."
          "..#.."
          ".#..."
          ".#..."
          ".#..."), // 7
    glyph(".###."
          "#...#"
          "#...#"
          ".###."
          "#...#"
          "#...#"
          ".###."), // 8
    glyph(".###."
          "#...#"
          "#...#"
          ".####"
          "....#"
          "...#."
          ".##.."), // 9
    glyph("....."
          ".##.."
          ".##.."
          "....."
          ".##.."
          ".##.."
          "....."), // :
    kFallback,      // semicolon
    glyph("...#."
          "..#.."
          ".#..."
          "#...."
          ".#..."
          "..#.."
          "...#."), // <
    glyph("....."
          "....."
          "#####"
          "....."
          "#####"
          "....."
          "....."), // =
    glyph(".#..."
          "..#.."
          "...#."
          "....#"
          "...#."
          "..#.."
          ".#..."), // >
    glyph(".###."
          "#...#"
          "...#."
          "..#.."
          "..#.."
          "....."
          "..#.."), // ?
    kFallback,      // at sign
    glyph(".###."
          "#...#"
          "#...#"
          "#####"
          "#...#"
          "#...#"
          "#...#"), // A
    glyph("####."
          "#...#"
          "#...#"
          "####."
          "#...#"
          "#...#"
          "####."), // B
    glyph(".###."
          "#...#"
          "#...."
          "#...."
          "#...."
          "#...#"
          ".###."), // C
    glyph("###.."
          "#..#."
          "#...#"
          "#...#"
          "#...#"
          "#..#."
          "###.."), // D
    glyph("#####"
          "#...."
          "#...."
          "####."
          "#...."
          "#...."
          "#####"), // E
    glyph("#####"
          "#...."
          "#...."
          "####."
          "#...."
          "#...."
          "#...."), // F
    glyph(".###."
          "#...#"
          "#...."
          "#.###"
          "#...#"
          "#...#"
          ".####"), // G
    glyph("#...#"
          "#...#"
          "#...#"
          "#####"
          "#...#"
          "#...#"
          "#...#"), // H
    glyph(".###."
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          ".###."), // I
    glyph("..###"
          "...#."
          "...#."
          "...#."
          "...#."
          "#..#."
          ".##.."), // J
    glyph("#...#"
          "#..#."
          "#.#.."
          "##..."
          "#.#.."
          "#..#."
          "#...#"), // K
    glyph("#...."
          "#...."
          "#...."
          "#...."
          "#...."
          "#...."
          "#####"), // L
    glyph("#...#"
          "##.##"
          "#.#.#"
          "#.#.#"
          "#...#"
          "#...#"
          "#...#"), // M
    glyph("#...#"
          "#...#"
          "##..#"
          "#.#.#"
          "#..##"
          "#...#"
          "#...#"), // N
    glyph(".###."
          "#...#"
          "#...#"
          "#...#"
          "#...#"
          "#...#"
          ".###."), // O
    glyph("####."
          "#...#"
          "#...#"
          "####."
          "#...."
          "#...."
          "#...."), // P
    glyph(".###."
          "#...#"
          "#...#"
          "#...#"
          "#.#.#"
          "#..#."
          ".##.#"), // Q
    glyph("####."
          "#...#"
          "#...#"
          "####."
          "#.#.."
          "#..#."
          "#...#"), // R
    glyph(".####"
          "#...."
          "#...."
          ".###."
          "....#"
          "....#"
          "####."), // S
    glyph("#####"
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          "..#.."
          "..#.."), // T
    glyph("#...#"
          "#...#"
          "#...#"
          "#...#"
          "#...#"
          "#...#"
          ".###."), // U
    glyph("#...#"
          "#...#"
          "#...#"
          "#...#"
          "#...#"
          ".#.#."
          "..#.."), // V
    glyph("#...#"
          "#...#"
          "#...#"
          "#.#.#"
          "#.#.#"
          "#.#.#"
          ".#.#."), // W
    glyph("#...#"
          "#...#"
          ".#.#."
          "..#.."
          ".#.#."
          "#...#"
          "#...#"), // X
    glyph("#...#"
          "#...#"
          ".#.#."
          "..#.."
          "..#.."
          "..#.."
          "..#.."), // Y
    glyph("#####"
          "....#"
          "...#."
          "..#.."
          ".#..."
          "#...."
          "#####"), // Z
    glyph(".###."
          ".#..."
          ".#..."
          ".#..."
          ".#..."
          ".#..."
          ".###."), // [
    kFallback,      // backslash
    glyph(".###."
          "...#."
          "...#."
          "...#."
          "...#."
          "...#."
          ".###."), // ]
    kFallback,      // circumflex
    glyph("....."
          "....."
          "....."
          "....."
          "....."
          "....."
          "#####"), // _
};

// Lowercase shares the uppercase glyphs: 'a' becomes 'A' (65) and reads kFont[33]. Control
// characters, the backquote, and 123 and up lie outside the table, so a newline draws as the
// fallback too.
uint64_t glyph_of(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        c = (unsigned char)(c - 'a' + 'A');
    if (c < 32 || c > 95)
        return kFallback;
    return kFont[c - 32];
}

// ---- Canvas --------------------------------------------------------------------------------

struct Canvas {
    // Kept as bytes because pitch counts bytes and a row may start at an address that isn't a
    // multiple of four. The canvas only borrows the caller's picture.
    uint8_t *base;
    int w, h;
    size_t pitch;
};

void put(uint8_t *p, uint32_t v) { vorel_pixel_put(p, v); }
uint32_t get(const uint8_t *p) { return vorel_pixel_get(p); }

// With op up to 255 the sum is at most 65025, so it can't overflow, and the division rounds down.
// 200 over 100 at op 128 gives 38300 / 255 = 150. Equal colors come out unchanged.
uint32_t blend_channel(uint32_t c, uint32_t old, uint32_t op) { return (op * c + (255 - op) * old) / 255; }

// color over old at opacity op (0..254), alpha 0xFF.
inline uint32_t blend_pixel(uint32_t color, uint32_t old, uint32_t op)
{
    uint32_t r = blend_channel((color >> 16) & 0xFF, (old >> 16) & 0xFF, op);
    uint32_t g = blend_channel((color >> 8) & 0xFF, (old >> 8) & 0xFF, op);
    uint32_t b = blend_channel(color & 0xFF, old & 0xFF, op);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Clipped fill; opacity 0..255.
void rect(const Canvas &cv, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color, int opacity)
{
    // Clips in 64 bits, so layout coordinates may lie far outside the picture: x = -3 with w = 10
    // leaves columns 0 to 6. The right and bottom edges are exclusive.
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = x + w > cv.w ? cv.w : x + w, y1 = y + h > cv.h ? cv.h : y + h;
    // Also catches zero or negative sizes, which outline and narrow layouts can produce.
    if (x0 >= x1 || y0 >= y1)
        return;
    // Callers scale opacity by a float from the UI, so the result is clamped here rather than at
    // each call. Opacity 0 keeps the old color but still sets each covered pixel's alpha to 0xFF.
    uint32_t op = opacity < 0 ? 0 : (opacity > 255 ? 255 : (uint32_t)opacity);
    uint32_t solid = color | 0xFF000000u;
    for (int64_t yy = y0; yy < y1; yy++) {
        uint8_t *p = cv.base + (size_t)yy * cv.pitch + (size_t)x0 * 4;
        int64_t n = x1 - x0;
        // Opaque fills never read the old pixel. Text, outlines and dividers take this path.
        if (op == 255) {
            int64_t i = 0;
            // Four pixels per pass, then the loop below writes the remaining zero to three: n = 10
            // makes two passes and leaves two.
            for (; i + 4 <= n; i += 4) {
                put(p + 4 * i, solid);
                put(p + 4 * i + 4, solid);
                put(p + 4 * i + 8, solid);
                put(p + 4 * i + 12, solid);
            }
            for (; i < n; i++)
                put(p + 4 * i, solid);
            continue;
        }
        // Tested for each row, because a pitch that isn't a multiple of four changes the alignment
        // from one row to the next. Unaligned rows go through get and put below.
        if (((uintptr_t)p & 3) == 0) {
            uint32_t *row = (uint32_t *)(void *)p;
            for (int64_t i = 0; i < n; i++)
                row[i] = blend_pixel(color, row[i], op);
            continue;
        }
        for (int64_t i = 0; i < n; i++)
            put(p + 4 * i, blend_pixel(color, get(p + 4 * i), op));
    }
}

// The border lies inside the given rectangle. The side bars run only between the top and bottom
// bars, so no corner is filled twice; if h is under 2 * t their height is negative and rect draws
// nothing.
void outline(const Canvas &cv, int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, uint32_t color)
{
    rect(cv, x, y, w, t, color, 255);
    rect(cv, x, y + h - t, w, t, color, 255);
    rect(cv, x, y + t, t, h - 2 * t, color, 255);
    rect(cv, x + w - t, y + t, t, h - 2 * t, color, 255);
}

// Characters that draw (bytes below 128).
int64_t text_chars(const char *s)
{
    // A null string counts as empty. Each byte of a multi-byte UTF-8 character is 128 or more, so
    // such characters add no width. draw_text skips the same bytes, so 6 * k times this count is
    // the distance it advances.
    int64_t n = 0;
    for (; s && *s; s++)
        n += (unsigned char)*s < 128;
    return n;
}

// Draws text with its top-left at (x, y); stops before the first glyph that would pass limit.
void draw_text(const Canvas &cv, int64_t x, int64_t y, const char *s, uint32_t color, int64_t limit, int64_t k)
{
    for (; s && *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c >= 128)
            continue;
        // A glyph is 5 * k wide and the next starts 6 * k further on. With k = 2 and limit 112, a
        // glyph at x = 100 ends at 110 and is drawn; the next, at 112, would end at 122, so
        // drawing stops.
        if (x + 5 * k > limit)
            return;
        uint64_t bits = glyph_of(c);
        // Reads the bits in the order glyph packed them; the two index formulas must stay the
        // same. Each set bit becomes a k by k square, which rect clips to the picture.
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++)
                if (bits >> (5 * r + 4 - col) & 1)
                    rect(cv, x + col * k, y + r * k, k, k, color, 255);
        x += 6 * k;
    }
}

// ---- Layout --------------------------------------------------------------------------------

struct Palette {
    // Values in the form rgb returns: 0xAARRGGBB with alpha 0xFF. Translucency comes from the
    // opacity passed to rect, not from these colors.
    uint32_t text, muted, accent2, panel, border, hovered;
};

uint32_t rgb(const ZodColor &c)
{
    auto ch = [](float v) -> uint32_t {
        // The range is tested before the cast because converting an out-of-range float to an
        // integer is undefined. A NaN fails both comparisons and becomes 0. The cast rounds down,
        // so 0.5 gives 127.
        float f = v * 255.0f;
        return f >= 255.0f ? 255u : (f > 0.0f ? (uint32_t)f : 0u);
    };
    return 0xFF000000u | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

Palette palette_for(const VorelRuntimeUi *ui)
{
    LauncherTheme theme = {};
    launcher_theme_for_game(&theme, ui->desc.system);
    return {rgb(theme.text),  rgb(theme.text_muted), rgb(theme.accent2),
            rgb(theme.panel), rgb(theme.border),     rgb(theme.control_hovered)};
}

// Everything measured in pixels, with k as the size of one font pixel and the unit of all spacing.
// It is recomputed from the UI's state for each render and pointer call, so nothing here carries
// over between calls.
struct Layout {
    int64_t k, W, H;
    int64_t pw, px, py, ph, R;
    bool touch, grown;
    const char *title;
    const char *subtitle;
    // subtitle may point into this array, so a copied Layout would still refer to the original's
    // buffer. Fill it in place and pass it by reference.
    char page_title[VOREL_RUNTIME_UI_FOLDER_SIZE + 64];
    // hh is the text top of the first row, rh the distance between rows, and lb the top of the
    // footer area.
    int64_t hh, rh, lb;
    uint64_t count, selected, visible, first;
    int64_t bw;
};

// Both the renderer and the pointer code call this, which keeps hit areas on top of what was
// drawn, provided both pass the same picture size and the UI's state hasn't changed in between.
void runtime_layout(const VorelRuntimeUi *ui, int64_t W, int64_t H, Layout *l)
{
    memset(l, 0, sizeof *l);
    // The scale follows height alone, rounded down and at least 1: 480 rows give 2, 1080 give 4.
    int64_t k = H / 224 < 1 ? 1 : H / 224;
    l->k = k;
    l->W = W;
    l->H = H;
    // The panel is 244 units wide, or less to keep 6 units free at each side. A 640 by 480 picture
    // has k = 2, so pw = 488 and px = 76. A tiny picture could make this negative, hence the floor
    // of 1.
    l->pw = W - 12 * k < 244 * k ? W - 12 * k : 244 * k;
    if (l->pw < 1)
        l->pw = 1;
    l->px = (W - l->pw) / 2;
    l->py = 6 * k;
    l->ph = H - 12 * k;
    // Right edge for text, 8 units inside the panel; titles, values and hints are cut off or
    // aligned here.
    l->R = l->px + l->pw - 8 * k;
    l->touch = ui->desc.layout_flags & VOREL_RUNTIME_UI_TOUCH_LAYOUT;
    l->title = ui->desc.title ? ui->desc.title : "Settings";
    // Inside a page with a folder open, the page title takes the subtitle's place. Elsewhere a
    // null subtitle becomes an empty string.
    if (ui->in_page && ui->folder[0]) {
        vorel_runtime_ui_page_title(ui, l->page_title, sizeof l->page_title);
        l->subtitle = l->page_title;
    } else {
        l->subtitle = ui->desc.subtitle ? ui->desc.subtitle : "";
    }
    // Tests whether title, a 4-unit gap and subtitle fit on one line. With k = 2 and pw = 488
    // there are 456 pixels: 37 characters need 452 and fit, 38 need 464, so the header grows by 10
    // units and the subtitle moves to a second line.
    l->grown = 4 * k + 6 * k * (text_chars(l->title) + text_chars(l->subtitle)) > l->pw - 16 * k;
    l->hh = 38 * k + (l->grown ? 10 * k : 0);
    // A touch row is 26 units high to hold a 22-unit box with 2 units above and below.
    l->rh = l->touch ? 26 * k : 15 * k;
    l->lb = H - 6 * k - (l->touch ? 32 * k : 28 * k);
    int64_t visible = (l->lb - l->hh) / l->rh;
    // Only whole rows count: for 640 by 480 without touch or a grown header, (412 - 76) / 30 gives
    // 11. At least one row is kept even when the picture is too short, so the scroll calculation
    // below never works with zero.
    l->visible = visible < 1 ? 1 : (uint64_t)visible;
    l->count = vorel_runtime_ui_view_row_count(ui);
    l->selected = vorel_runtime_ui_view_selected_row(ui);
    // No scroll position is stored. Once the selection passes the first screenful it sits on the
    // last visible row: selected 14 with 11 visible gives first = 4, showing rows 4 to 14.
    l->first = l->selected >= l->visible ? l->selected - l->visible + 1 : 0;
    // Four buttons share the panel less 8 units at each side and three 4-unit gaps, 28 units in
    // all: (488 - 56) / 4 = 108 at k = 2.
    l->bw = (l->pw - 28 * k) / 4;
}

// A row's band starts 3 units above its text. Bands are rh high and spaced rh apart, so they meet
// without gaps or overlap, and i counts from the first visible row, not from the start of the
// list.
int64_t band_top(const Layout &l, uint64_t i) { return l.hh + (int64_t)i * l.rh - 3 * l.k; }

// Sections and folders have no item; that test must come before the kind is read.
bool has_boxes(const Layout &l, const VorelRuntimeUiRow &row)
{
    return l.touch && row.item && row.item->kind != VOREL_RUNTIME_UI_ACTION && row.item->kind != VOREL_RUNTIME_UI_TEXT;
}

// Touch layout: the "-" box's left edge, the value text's left edge and the "+" box's left edge.
struct Boxes {
    int64_t minus_x, value_x, plus_x;
};

Boxes boxes_for(const Layout &l, const VorelRuntimeUiRow &row)
{
    Boxes b;
    // Works leftward from the right edge, so the "-" box shifts with the length of the value. With
    // k = 2, R = 548 and the value "ON": plus_x = 504, value_x = 472, minus_x = 420. Drawing and
    // hit testing both use these positions.
    b.plus_x = l.R - 22 * l.k;
    b.value_x = b.plus_x - 4 * l.k - 6 * l.k * text_chars(row.value);
    b.minus_x = b.value_x - 4 * l.k - 22 * l.k;
    return b;
}

// Same order as TARGET_BACK to TARGET_CLOSE: pointer_target adds a button's index to TARGET_BACK,
// so reordering either list alone makes buttons do the wrong thing.
const char *const kButtons[4] = {"Back", "Up", "Down", "Close"};

int64_t button_x(const Layout &l, int i) { return l.px + 8 * l.k + i * (l.bw + 4 * l.k); }

// On failure cv is left unset, so callers must return at once. The pitch is converted to unsigned
// only after the picture has been accepted.
bool canvas_for(uint32_t *pixels, int width, int height, int pitch, Canvas *cv)
{
    if (!vorel_picture_ok(pixels, width, height, pitch))
        return false;
    *cv = {(uint8_t *)pixels, width, height, (size_t)pitch};
    return true;
}

// ---- Drawing -------------------------------------------------------------------------------

void render_toast_argb(const VorelRuntimeUi *ui, const Canvas &cv, const Palette &pal, int64_t k)
{
    // At most eight lines, the title included; further body lines are dropped. Body lines point
    // into toast_body and have no terminator of their own, so their lengths are kept alongside.
    const char *lines[8];
    int64_t lengths[8]; // bytes
    int n = 0;
    if (ui->toast_title[0]) {
        lines[n] = ui->toast_title;
        lengths[n++] = (int64_t)strlen(ui->toast_title);
    }
    const char *p = ui->toast_body;
    // An empty line in the middle is kept with length 0, but a newline at the very end adds no
    // line, because the loop stops at the terminator after it.
    while (*p && n < 8) {
        const char *nl = strchr(p, '\n');
        lines[n] = p;
        lengths[n++] = nl ? nl - p : (int64_t)strlen(p);
        if (!nl)
            break;
        p = nl + 1;
    }
    if (n == 0)
        return;
    int64_t longest = 0;
    for (int i = 0; i < n; i++) {
        int64_t chars = 0;
        // Same counting rule as text_chars, bounded by length because the line isn't terminated.
        for (int64_t j = 0; j < lengths[i]; j++)
            chars += (unsigned char)lines[i][j] < 128;
        longest = chars > longest ? chars : longest;
    }
    int64_t bw = 6 * k * longest + 8 * k;
    // Leaves one unit free at each side of the picture; draw_text then cuts longer lines at the
    // box's inner edge.
    if (bw > cv.w - 2 * k)
        bw = cv.w - 2 * k;
    int64_t bx = (cv.w - bw) / 2, by = 4 * k, bh = 9 * k * n + 6 * k;
    rect(cv, bx, by, bw, bh, pal.panel, (int)(230.0f * ui->opacity));
    outline(cv, bx, by, bw, bh, k < 2 ? 1 : k / 2, pal.accent2);
    for (int i = 0; i < n; i++) {
        // draw_text needs a terminated string, so each line is copied first. The buffer has the
        // body's size, and the title must fit in it as well.
        char line[VOREL_RUNTIME_UI_TOAST_BODY_SIZE];
        memcpy(line, lines[i], (size_t)lengths[i]);
        line[lengths[i]] = 0;
        bool title = ui->toast_title[0] && i == 0;
        draw_text(cv, bx + 4 * k, 8 * k + 9 * k * i, line, title ? pal.accent2 : pal.text, bx + bw - 4 * k, k);
    }
}

void render_rows(const VorelRuntimeUi *ui, const Canvas &cv, const Palette &pal, const Layout &l)
{
    int64_t k = l.k;
    for (uint64_t i = 0; i < l.visible && l.first + i < l.count; i++) {
        uint64_t index = l.first + i;
        VorelRuntimeUiRow row;
        // A row that can't be read leaves its slot blank instead of moving the later rows up, so
        // positions still match pointer_target.
        if (!vorel_runtime_ui_view_row(ui, index, &row))
            continue;
        bool selected = index == l.selected;
        int64_t ty = l.hh + (int64_t)i * l.rh;
        if (selected)
            rect(cv, l.px + 4 * k, band_top(l, i), l.pw - 8 * k, l.rh, pal.hovered, 255);
        if (!row.item) { // section or folder
            // The label ends at least 7 units before the ">" marker, whose 5-unit glyph finishes
            // exactly at R.
            draw_text(cv, l.px + 8 * k, ty, row.label, selected ? pal.text : pal.muted, l.R - 12 * k, k);
            draw_text(cv, l.R - 5 * k, ty, ">", selected ? pal.accent2 : pal.muted, l.R + 5 * k, k);
            continue;
        }
        // A disabled row can still be selected: it gets the highlight band but keeps muted text.
        bool lit = selected && row.enabled;
        uint32_t color = lit ? pal.text : pal.muted;
        if (has_boxes(l, row)) {
            Boxes b = boxes_for(l, row);
            int64_t box_y = band_top(l, i) + 2 * k;
            draw_text(cv, l.px + 8 * k, ty, row.label, color, b.minus_x - 4 * k, k);
            draw_text(cv, b.value_x, ty, row.value, color, b.plus_x - 4 * k, k);
            int64_t xs[2] = {b.minus_x, b.plus_x};
            for (int j = 0; j < 2; j++) {
                outline(cv, xs[j], box_y, 22 * k, 22 * k, k, pal.border);
                // Centers a 5 by 7 glyph in the 22-unit box: 8 units across and 7.5 down.
                // Multiplying before halving keeps the half unit when k is above 1, so k = 3 gives
                // 22 pixels rather than 21.
                draw_text(cv, xs[j] + 8 * k, box_y + 15 * k / 2, j ? "+" : "-", color, xs[j] + 22 * k, k);
            }
            continue;
        }
        // The value is right-aligned at full length and the label gives way, stopping 8 units
        // before it.
        int64_t value_x = l.R - 6 * k * text_chars(row.value);
        draw_text(cv, l.px + 8 * k, ty, row.label, color, value_x - 8 * k, k);
        draw_text(cv, value_x, ty, row.value, lit ? pal.accent2 : color, l.R, k);
    }
}

const char *footer_hint(const VorelRuntimeUi *ui)
{
    const char *general = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (!ui->in_page)
        return general;
    // The call needs a name buffer, but the name isn't used here; only the returned item matters.
    char name[2];
    const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(ui, ui->row, name, sizeof name);
    if (item)
        return item->help && item->help[0] ? item->help : general;
    // A page row without an item is a folder if its index is below the entry count; past the end,
    // the general hint stays.
    return ui->row < vorel_runtime_ui_page_entry_count(ui) ? "ENTER OPEN  ESC BACK" : general;
}

// ---- Pointer -------------------------------------------------------------------------------

enum : uint32_t {
    TARGET_NONE = 0,
    TARGET_BACK,
    TARGET_UP,
    TARGET_DOWN,
    TARGET_CLOSE,
    TARGET_ROW,
    TARGET_MINUS,
    TARGET_PLUS,
};

// Left and top edges are inside, right and bottom are not, so a point on the border between two
// row bands hits just one of them.
bool inside(int64_t x, int64_t y, int64_t rx, int64_t ry, int64_t rw, int64_t rh)
{
    return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

// Maps a point to a target and, for rows, the row's index in the whole list. Buttons leave the
// index at 0. It changes nothing in the UI, so presses and releases can both use it.
uint32_t pointer_target(const VorelRuntimeUi *ui, const Layout &l, int64_t x, int64_t y, uint64_t *row_out)
{
    int64_t k = l.k;
    *row_out = 0;
    if (!inside(x, y, l.px, l.py, l.pw, l.ph))
        return TARGET_NONE;
    if (l.touch) {
        for (int i = 0; i < 4; i++)
            if (inside(x, y, button_x(l, i), l.lb + k, l.bw, 22 * k))
                return TARGET_BACK + (uint32_t)i;
    }
    // Must walk the same rows and bands as render_rows, or taps would land on a different row than
    // the one shown.
    for (uint64_t i = 0; i < l.visible && l.first + i < l.count; i++) {
        int64_t top = band_top(l, i);
        if (!inside(x, y, l.px + 4 * k, top, l.pw - 8 * k, l.rh))
            continue;
        uint64_t index = l.first + i;
        *row_out = index;
        // Outside a page a row can only open its section, so its contents needn't be read.
        if (!ui->in_page)
            return TARGET_ROW;
        VorelRuntimeUiRow row;
        if (!vorel_runtime_ui_view_row(ui, index, &row))
            return TARGET_NONE;
        // With this flag a disabled item can't be pressed at all; folders have no item and stay
        // reachable.
        if ((ui->desc.nav_flags & VOREL_RUNTIME_UI_SKIP_DISABLED) && row.item && !row.enabled)
            return TARGET_NONE;
        // The boxes lie inside the row's band, so they are tested before the row itself. The
        // 2-unit offset matches box_y in render_rows.
        if (has_boxes(l, row)) {
            Boxes b = boxes_for(l, row);
            if (inside(x, y, b.minus_x, top + 2 * k, 22 * k, 22 * k))
                return TARGET_MINUS;
            if (inside(x, y, b.plus_x, top + 2 * k, 22 * k, 22 * k))
                return TARGET_PLUS;
        }
        return TARGET_ROW;
    }
    return TARGET_NONE;
}

void pointer_act(VorelRuntimeUi *ui, uint32_t target, uint64_t index)
{
    switch (target) {
    case TARGET_BACK:
        // Back, Up and Down go through the ordinary input handler, so the touch buttons follow the
        // same path as that input.
        vorel_runtime_ui_handle_input(ui, VOREL_RUNTIME_UI_INPUT_BACK, 1, 0);
        return;
    case TARGET_UP:
        vorel_runtime_ui_handle_input(ui, VOREL_RUNTIME_UI_INPUT_UP, 1, 0);
        return;
    case TARGET_DOWN:
        vorel_runtime_ui_handle_input(ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
        return;
    case TARGET_CLOSE:
        vorel_runtime_ui_close(ui);
        return;
    case TARGET_ROW: {
        if (!ui->in_page) {
            vorel_runtime_ui_enter_section(ui, index);
            return;
        }
        // vorel_runtime_ui_adjust_current takes no index, so the row has to be made current first.
        ui->row = index;
        char name[2];
        const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(ui, index, name, sizeof name);
        // A tap opens a folder, flips a toggle or runs an action. Other kinds are only selected,
        // so touching the row doesn't change their value; in the touch layout their boxes do that.
        if (!item || item->kind == VOREL_RUNTIME_UI_TOGGLE || item->kind == VOREL_RUNTIME_UI_ACTION)
            vorel_runtime_ui_adjust_current(ui, 1, 1, 0);
        return;
    }
    case TARGET_MINUS:
    case TARGET_PLUS:
        ui->row = index;
        vorel_runtime_ui_adjust_current(ui, target == TARGET_MINUS ? -1 : 1, 0, 0);
        return;
    default:
        return;
    }
}

} // namespace

// Paints back to front: dimmed background, panel, header, rows, footer, status and then the toast.
// With the menu closed it draws only a visible toast, or leaves the picture untouched.
void vorel_runtime_ui_render_argb8888(VorelRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch)
{
    Canvas cv;
    if (!ui || !canvas_for(pixels, width, height, pitch, &cv))
        return;
    if (!ui->open && !vorel_runtime_ui_toast_visible(ui))
        return;
    Palette pal = palette_for(ui);
    Layout l;
    runtime_layout(ui, width, height, &l);
    int64_t k = l.k;
    if (!ui->open) {
        render_toast_argb(ui, cv, pal, k);
        return;
    }
    // A dim of 0.5882353 gives opacity 130, and 1.0 gives about 221. The clamp comes before the
    // cast, and a NaN ends up as 0.
    double dim = 130.0 * (double)ui->dim / 0.5882353;
    rect(cv, 0, 0, width, height, 0, dim >= 255.0 ? 255 : (dim > 0.0 ? (int)dim : 0));
    rect(cv, l.px, l.py, l.pw, l.ph, pal.panel, (int)(238.0f * ui->opacity));
    outline(cv, l.px, l.py, l.pw, l.ph, k, pal.accent2);

    draw_text(cv, l.px + 8 * k, 14 * k, l.title, pal.accent2, l.R, k);
    // Right-aligned, but a subtitle wider than the panel starts at the left margin instead and
    // loses its end rather than its beginning.
    int64_t sub_x = l.R - 6 * k * text_chars(l.subtitle);
    if (sub_x < l.px + 8 * k)
        sub_x = l.px + 8 * k;
    draw_text(cv, sub_x, 14 * k + (l.grown ? 10 * k : 0), l.subtitle, pal.muted, l.R, k);
    rect(cv, l.px + 8 * k, 30 * k + (l.grown ? 10 * k : 0), l.pw - 16 * k, k, pal.border, 255);

    render_rows(ui, cv, pal, l);

    rect(cv, l.px + 8 * k, l.lb - 4 * k, l.pw - 16 * k, k, pal.border, 255);
    if (l.touch) {
        for (int i = 0; i < 4; i++) {
            int64_t bx = button_x(l, i), by = l.lb + k;
            outline(cv, bx, by, l.bw, 22 * k, k, pal.border);
            // The last character's trailing gap of k is left out so the label centers on its
            // visible width. "Back" at k = 2 is 46 pixels, which puts it 31 pixels into a
            // 108-pixel button.
            int64_t tw = 6 * k * text_chars(kButtons[i]) - k;
            draw_text(cv, bx + (l.bw - tw) / 2, by + (22 * k - 7 * k) / 2, kButtons[i], pal.text, bx + l.bw, k);
        }
    } else {
        draw_text(cv, l.px + 8 * k, l.lb + 3 * k, footer_hint(ui), pal.muted, l.R, k);
    }
    // status_time counts calls to this function, not elapsed time, and only while the menu is
    // open. Rendering the same frame twice uses up two counts.
    if (ui->status_time) {
        int64_t sx = l.R - 6 * k * text_chars(ui->status);
        // Below the buttons in the touch layout, which end at lb + 23 * k, and on its own line
        // below the hint otherwise.
        draw_text(cv, sx, l.touch ? l.lb + 24 * k : height - 18 * k, ui->status, pal.accent2, l.R, k);
        ui->status_time--;
    }
    if (vorel_runtime_ui_toast_visible(ui))
        render_toast_argb(ui, cv, pal, k);
}

// A positive phase is a press, zero a release, and a negative one cancels. The result is 1
// whenever the menu is open, even if nothing was hit, and 0 when the pointer isn't the menu's.
int vorel_runtime_ui_handle_pointer(VorelRuntimeUi *ui, int width, int height, int x, int y, int phase)
{
    if (!ui)
        return 0;
    if (!ui->open) {
        // Forgets a press left over from before the menu closed, so a release after reopening
        // can't trigger it.
        ui->pointer_armed = 0;
        return 0;
    }
    if (width < 1 || height < 1 || phase < 0) {
        ui->pointer_armed = 0;
        return 1;
    }
    Layout l;
    runtime_layout(ui, width, height, &l);
    uint64_t row = 0;
    uint32_t target = pointer_target(ui, l, x, y, &row);
    if (phase > 0) {
        // The first target hit stays armed: further positive phases while the pointer moves don't
        // replace it.
        if (!ui->pointer_armed && target != TARGET_NONE) {
            ui->pointer_armed = 1;
            ui->pointer_target = target;
            ui->pointer_row = row;
        }
        return 1;
    }
    // A release acts only on the target and row that were pressed. Pressing "-" on row 3 and
    // releasing on "+" of the same row does nothing, so sliding away cancels a press.
    bool act = ui->pointer_armed && ui->pointer_target == target && ui->pointer_row == row;
    // Cleared whether or not the release matched, and before the action runs, so each press acts
    // at most once.
    ui->pointer_armed = 0;
    if (act)
        pointer_act(ui, target, row);
    return 1;
}
