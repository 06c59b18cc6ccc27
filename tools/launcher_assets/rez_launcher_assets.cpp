// Draws the launcher's small pictures into an assets folder: the controller pictures, the
// brand mark, the box-art placeholder, the verdict icons and the country-flag sheet (26 x 26
// cells of 20 x 15 pixels, row = first letter, column = second letter; empty cells are fully
// transparent). usage: rez_launcher_assets OUTPUT_FOLDER   (writes OUTPUT_FOLDER/img/...)
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Paints the launcher's pictures in memory and stores them as image files. Canvas holds one 8-bit
// RGBA picture, and its shape methods all end in set, which clips and overwrites without blending,
// so a background has to be drawn before what lies on it. Helpers return finished canvases for the
// pads, verdict marks and flag sheet, while main draws the remaining pictures itself. Every
// picture goes through write_tga or write_png, whose results main gathers into one flag that
// decides the exit code.
struct Canvas {
    int w, h;
    std::vector<unsigned char> px;
    // The zero fill leaves each pixel fully transparent until something is drawn on it.
    Canvas(int width, int height) : w(width), h(height), px((size_t)width * height * 4, 0) {}
    void set(int x, int y, unsigned rgba)
    {
        // Pixels outside the canvas are dropped here, so the shape methods need no clipping of
        // their own.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        // Rows lie one after another without padding: pixel (10, 2) of a canvas 20 wide starts at
        // byte (2 * 20 + 10) * 4 = 200.
        unsigned char *p = &px[((size_t)y * w + x) * 4];
        // Colours are written 0xRRGGBBAA; storing into a byte keeps the low 8 bits, so 0xE53227FF
        // becomes E5, 32, 27, FF.
        p[0] = rgba >> 24;
        p[1] = rgba >> 16;
        p[2] = rgba >> 8;
        p[3] = rgba;
    }
    void rect(int x0, int y0, int x1, int y1, unsigned rgba)
    {
        // The right and bottom edges are excluded, so two rectangles sharing an edge value touch
        // without overlapping.
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                set(x, y, rgba);
    }
    void disc(float cx, float cy, float r, unsigned rgba)
    {
        // The loops scan the square around the circle and test each pixel's centre, hence the 0.5.
        // With centre 24 and radius 22 on row 24, column 2 is 21.5 away and painted, while column
        // 46 is 22.5 away and skipped.
        for (int y = (int)(cy - r); y <= (int)(cy + r); y++)
            for (int x = (int)(cx - r); x <= (int)(cx + r); x++)
                if ((x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy) <= r * r)
                    set(x, y, rgba);
    }
    // A rounded rectangle.
    void round_rect(int x0, int y0, int x1, int y1, float r, unsigned rgba)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                // dx and dy tell how far the pixel centre lies outside the rectangle shrunk by r,
                // and are zero within its span, so only corners are cut. For the pad body the
                // corner pixel (8, 24) gives 39.5 both ways, 3120.5 against 1600, and stays clear;
                // (8, 80) gives 39.5 and 0 and is painted.
                float dx = std::max({(float)x0 + r - (x + 0.5f), 0.0f, (x + 0.5f) - ((float)x1 - r)});
                float dy = std::max({(float)y0 + r - (y + 0.5f), 0.0f, (y + 0.5f) - ((float)y1 - r)});
                if (dx * dx + dy * dy <= r * r)
                    set(x, y, rgba);
            }
    }
};

bool write_png(const std::string &path, const Canvas &c)
{
    // The last argument is the row length in bytes, which must match the unpadded layout of px.
    // The library returns 0 on failure.
    return stbi_write_png(path.c_str(), c.w, c.h, 4, c.px.data(), c.w * 4) != 0;
}

bool write_tga(const std::string &path, const Canvas &c)
{
    return stbi_write_tga(path.c_str(), c.w, c.h, 4, c.px.data()) != 0;
}

// A controller outline: body, d-pad, two buttons, optionally two sticks.
Canvas pad(bool sticks, unsigned body)
{
    Canvas c(256, 160);
    c.round_rect(8, 24, 248, 136, 40, body);
    // Two bars crossing at (58, 82) form the d-pad.
    c.rect(52, 64, 64, 100, 0x202327FFu);
    c.rect(40, 76, 76, 88, 0x202327FFu);
    c.disc(190, 70, 10, 0xE53227FFu);
    c.disc(212, 92, 10, 0xE53227FFu);
    c.rect(106, 84, 124, 90, 0x202327FFu);
    c.rect(132, 84, 150, 90, 0x202327FFu);
    if (sticks) {
        c.disc(96, 116, 13, 0x202327FFu);
        c.disc(160, 116, 13, 0x202327FFu);
    }
    return c;
}

Canvas verdict(int kind)
{
    Canvas c(48, 48);
    // Any kind other than 0, 1 or 2 gets the grey disc, but only 3 gets the dash.
    unsigned color = kind == 0 ? 0x46E39BFFu : kind == 1 ? 0xF5B23CFFu : kind == 2 ? 0xE53227FFu : 0x5A5F68FFu;
    c.disc(24, 24, 22, color);
    if (kind == 3) {
        c.rect(14, 21, 34, 27, 0xFFFFFFFFu); // no verdict: a dash
    } else if (kind == 0) {
        // The tick is made of 3 x 3 squares: the short stroke steps down to (21, 33), where the
        // long one starts and climbs two pixels per column. The squares overlap, so the strokes
        // have no gaps.
        for (int i = 0; i < 10; i++)
            c.rect(12 + i, 24 + i, 15 + i, 27 + i, 0xFFFFFFFFu);
        for (int i = 0; i < 16; i++)
            c.rect(21 + i, 33 - 2 * i / 1, 24 + i, 36 - 2 * i, 0xFFFFFFFFu);
    } else {
        // Kinds 1 and 2 share this bar and dot, and differ only in the disc's colour.
        c.rect(21, 10, 27, 30, 0xFFFFFFFFu);
        c.rect(21, 34, 27, 40, 0xFFFFFFFFu);
    }
    return c;
}

// Flags made of stripes: letters, orientation ('v' vertical, 'h' horizontal) and colours.
struct StripeFlag {
    // Must be two capital letters, since flag_sheet turns them into a cell position without
    // checking.
    const char *code;
    char orientation;
    unsigned colors[3];
    // Stripes in use, 1 to 3; it is also the divisor for the stripe width. A two-stripe flag fills
    // its third colour with 0, which is not drawn.
    int count;
};

const StripeFlag kStripes[] = {
    {"FR", 'v', {0x0055A4FFu, 0xFFFFFFFFu, 0xEF4135FFu}, 3}, {"IT", 'v', {0x009246FFu, 0xFFFFFFFFu, 0xCE2B37FFu}, 3},
    {"IE", 'v', {0x169B62FFu, 0xFFFFFFFFu, 0xFF883EFFu}, 3}, {"BE", 'v', {0x000000FFu, 0xFAE042FFu, 0xED2939FFu}, 3},
    {"DE", 'h', {0x000000FFu, 0xDD0000FFu, 0xFFCE00FFu}, 3}, {"NL", 'h', {0xAE1C28FFu, 0xFFFFFFFFu, 0x21468BFFu}, 3},
    {"AT", 'h', {0xED2939FFu, 0xFFFFFFFFu, 0xED2939FFu}, 3}, {"RU", 'h', {0xFFFFFFFFu, 0x0039A6FFu, 0xD52B1EFFu}, 3},
    {"PL", 'h', {0xFFFFFFFFu, 0xDC143CFFu, 0}, 2},           {"UA", 'h', {0x0057B7FFu, 0xFFD700FFu, 0}, 2},
    {"ID", 'h', {0xFF0000FFu, 0xFFFFFFFFu, 0}, 2},
};

// Nordic crosses: background and cross colours.
const struct {
    const char *code;
    unsigned background, cross;
} kCrosses[] = {{"SE", 0x006AA7FFu, 0xFECC00FFu},
                {"FI", 0xFFFFFFFFu, 0x002F6CFFu},
                {"DK", 0xC8102EFFu, 0xFFFFFFFFu},
                {"NO", 0xBA0C2FFFu, 0xFFFFFFFFu}};

Canvas flag_sheet()
{
    const int cw = 20, ch = 15;
    Canvas c(26 * cw, 26 * ch);
    // SE, for example, lands at x = 4 * 20 = 80 and y = 18 * 15 = 270.
    auto origin = [&](const char *code, int *x, int *y) {
        *x = (code[1] - 'A') * cw;
        *y = (code[0] - 'A') * ch;
    };
    for (const StripeFlag &f : kStripes) {
        int x0, y0;
        origin(f.code, &x0, &y0);
        // Multiplying before dividing makes each stripe start where the last one ended and the
        // final one reach the cell edge: three stripes across 20 pixels cover 0-6, 6-13 and 13-20.
        for (int i = 0; i < f.count; i++) {
            if (f.orientation == 'v')
                c.rect(x0 + i * cw / f.count, y0, x0 + (i + 1) * cw / f.count, y0 + ch, f.colors[i]);
            else
                c.rect(x0, y0 + i * ch / f.count, x0 + cw, y0 + (i + 1) * ch / f.count, f.colors[i]);
        }
    }
    for (const auto &f : kCrosses) {
        int x0, y0;
        origin(f.code, &x0, &y0);
        // The background goes first because the two 3-pixel arms are painted over it.
        c.rect(x0, y0, x0 + cw, y0 + ch, f.background);
        c.rect(x0 + 6, y0, x0 + 9, y0 + ch, f.cross);
        c.rect(x0, y0 + 6, x0 + cw, y0 + 9, f.cross);
    }
    int x0, y0;
    // Japan's disc fits neither table, so it is drawn by hand.
    origin("JP", &x0, &y0);
    c.rect(x0, y0, x0 + cw, y0 + ch, 0xFFFFFFFFu);
    c.disc(x0 + cw / 2.0f, y0 + ch / 2.0f, 4.5f, 0xBC002DFFu);
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: rez_launcher_assets OUTPUT_FOLDER\n");
        return 2;
    }
    std::string img = std::string(argv[1]) + "/img";
    // With an error code the call does not throw; if the folder is missing, the writes below fail
    // and report it.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::u8path(img), made);
    bool ok = true;
    // The pictures under the names the launcher's main loop asks for (32-bit TGA keeps the
    // transparency): the generic controllers, the NES profile's controller, the game's brand
    // mark and the NES profile's, the box art, the verdict marks and the memory card.
    ok &= write_tga(img + "/pad.tga", pad(true, 0xC9CCD2FFu));
    // The &= still evaluates its right side after a failure, so the remaining pictures are
    // attempted too.
    ok &= write_tga(img + "/pad_digital.tga", pad(false, 0xC9CCD2FFu));
    ok &= write_tga(img + "/pad_analog.tga", pad(true, 0x5A5F68FFu));
    ok &= write_tga(img + "/fixed_controller.tga", pad(false, 0x8A8E96FFu));
    ok &= write_tga(img + "/pad_nes.tga", pad(false, 0xC9CCD2FFu));
    Canvas brand(128, 128);
    brand.round_rect(4, 4, 124, 124, 24, 0xE53227FFu);
    brand.rect(36, 32, 92, 44, 0xFFFFFFFFu);
    // Each strip is two pixels high and moves one left and one down, so neighbours overlap and
    // form the slanted stroke between the two bars.
    for (int i = 0; i < 52; i++)
        brand.rect(80 - i, 44 + i, 92 - i, 46 + i, 0xFFFFFFFFu);
    brand.rect(36, 84, 92, 96, 0xFFFFFFFFu);
    ok &= write_tga(img + "/brand_game.tga", brand);
    // The console's badge: a grey plate with a red bar and three cartridge slots.
    Canvas console(260, 64);
    console.round_rect(2, 2, 258, 62, 12, 0x3A3E45FFu);
    console.rect(14, 14, 104, 50, 0xE53227FFu);
    for (int i = 0; i < 3; i++)
        console.round_rect(124 + i * 44, 18, 156 + i * 44, 46, 4, 0xC9CCD2FFu);
    ok &= write_tga(img + "/brand_nes.tga", console);
    Canvas box(240, 336);
    box.rect(0, 0, 240, 336, 0x191B1EFFu);
    box.rect(12, 12, 228, 60, 0xE53227FFu);
    box.rect(12, 72, 228, 300, 0x26292EFFu);
    box.disc(120, 186, 60, 0x33373DFFu);
    ok &= write_tga(img + "/boxart.tga", box);
    ok &= write_tga(img + "/verdict_ok.tga", verdict(0));
    ok &= write_tga(img + "/verdict_warn.tga", verdict(1));
    ok &= write_tga(img + "/verdict_bad.tga", verdict(2));
    ok &= write_tga(img + "/verdict_none.tga", verdict(3));
    Canvas card(64, 80);
    card.round_rect(4, 4, 60, 76, 6, 0x5A5F68FFu);
    card.rect(12, 12, 52, 40, 0xC9CCD2FFu);
    // Five contacts 4 pixels wide, 8 apart: 12-16 up to 44-48.
    for (int i = 0; i < 5; i++)
        card.rect(12 + i * 8, 60, 16 + i * 8, 72, 0xF5B23CFFu);
    ok &= write_tga(img + "/memcard.tga", card);
    ok &= write_png(img + "/flags.png", flag_sheet());
    if (!ok) {
        fprintf(stderr, "rez_launcher_assets: cannot write the pictures into %s\n", img.c_str());
        return 1;
    }
    return 0;
}
