// The rival character's atlas: the sheet's size and revision are checked, both sheets decoded by
// stb_image and the frames cut from their rectangles (see game/rez_brakka_atlas.h).
#include "game/rez_brakka_atlas.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/pl_digest.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
// Makes stb_image refuse a picture wider or higher than 4096. This matters for the jump sheet,
// whose content isn't checked before decoding.
#define STBI_MAX_DIMENSIONS 4096
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Turns two PNG sheets into palette-indexed frames and a portrait. The loader admits only a main
// sheet with the embedded one's checksum, which is what lets the fixed rectangles and key-colour
// positions hold. The cutter then walks the frames in ascending order and collects the palette as
// colours turn up, while the jump frame is only matched against colours found before it. A failure
// at any step goes through fail(), which wipes the atlas, so callers don't see a half-cut one.
struct rect_row {
    int x, y, w, h, origin_x, foot;
};

// The frames' rectangles in the sheet (frame 15 is the whole jump sheet).
const rect_row k_rects[ZV4_BRAK_FRAMES] = {
    {60, 270, 24, 32, 0, 1},   {85, 270, 24, 32, 0, 1},   {110, 270, 24, 32, 0, 1},  {135, 270, 24, 32, 0, 1},
    {160, 270, 32, 32, 0, 0},  {51, 336, 32, 32, 0, 6},   {193, 270, 32, 32, 0, 1},  {226, 270, 24, 32, 0, 1},
    {251, 278, 32, 24, 0, 1},  {317, 270, 32, 32, 20, 8}, {350, 270, 32, 32, 0, 1},  {383, 278, 32, 24, 0, 1},
    {416, 270, 32, 32, 0, 1},  {284, 270, 32, 32, 21, 1}, {284, 270, 32, 32, 21, 1}, {0, 0, 26, 29, 13, 6},
    {67, 303, 24, 32, 0, 0},   {67, 303, 24, 32, 0, 0},   {99, 303, 26, 32, 19, 0},  {132, 303, 26, 32, 19, 0},
    {1, 311, 32, 24, 0, 3},    {2, 270, 6, 32, 0, 0},     {35, 270, 24, 32, 0, 0},   {9, 270, 25, 32, 0, 0},
    {165, 303, 24, 32, 0, 0},  {165, 303, 24, 32, 0, 0},  {193, 303, 30, 32, 15, 1}, {223, 303, 32, 29, 17, 0},
    {256, 303, 32, 32, 15, 0}, {289, 303, 32, 32, 15, 0}, {322, 303, 32, 32, 15, 0}, {110, 270, 24, 32, 0, 1},
    {135, 270, 24, 32, 0, 1},
};

enum : int { SHEET_W = 466, SHEET_H = 602, JUMP_W = 26, JUMP_H = 29, JUMP_FRAME = 15 };

int fail(zv4_brak_atlas *atlas, char *message, size_t message_size, const char *text)
{
    if (atlas)
        std::memset(atlas, 0, sizeof *atlas);
    if (message && message_size)
        std::snprintf(message, message_size, "%s", text);
    return 0;
}

// Alpha is forced to 0xFF whatever the picture says, so no colour can equal 0, the portrait's mark
// for transparent.
uint32_t argb(const unsigned char *p) { return 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }

// The decoded pictures, released together.
struct pictures {
    unsigned char *sheet = nullptr;
    unsigned char *jump = nullptr;
    // Runs on every return from the loader, including those where one or both pictures failed to
    // decode; freeing a null pointer does nothing.
    ~pictures()
    {
        stbi_image_free(sheet);
        stbi_image_free(jump);
    }
};

struct cutter {
    zv4_brak_atlas *atlas;
    const unsigned char *sheet, *jump;
    uint32_t key1, key2;
    uint32_t colours = 0;

    // Four bytes a pixel, as the loader asks stb_image for four channels: (60, 270) starts at byte
    // 4 * (270 * 466 + 60) = 503520.
    uint32_t sheet_at(int x, int y) const { return argb(sheet + 4 * ((size_t)y * SHEET_W + x)); }

    // The index of a sheet pixel (0 for a key colour), appending a new colour; -1 for a seventh.
    int sheet_index(uint32_t c)
    {
        if (c == key1 || c == key2)
            return 0;
        for (uint32_t i = 0; i < colours; i++)
            if (atlas->palette[i] == c)
                return (int)i + 1;
        // Stops before the append would run past the end of the palette.
        if (colours == ZV4_BRAK_COLOURS)
            return -1;
        atlas->palette[colours++] = c;
        return (int)colours;
    }

    // The index of a jump-sheet pixel: the nearest palette entry within a squared distance of
    // 13; -1 when none is that near.
    int jump_index(int x, int y) const
    {
        const unsigned char *p = jump + 4 * ((size_t)y * JUMP_W + x);
        if (p[3] == 0 || argb(p) == key1 || argb(p) == key2)
            return 0;
        // The comparison below is strict, so 12 is the largest distance accepted: channel
        // differences 2, 2, 2 give 12 and match, while 3, 2, 0 give 13 and don't. On a tie the
        // earlier entry wins.
        int best = -1, distance = 13;
        for (uint32_t i = 0; i < colours; i++) {
            const int dr = (int)(atlas->palette[i] >> 16 & 0xFF) - p[0];
            const int dg = (int)(atlas->palette[i] >> 8 & 0xFF) - p[1];
            const int db = (int)(atlas->palette[i] & 0xFF) - p[2];
            const int d = dr * dr + dg * dg + db * db;
            if (d < distance) {
                distance = d;
                best = (int)i + 1;
            }
        }
        return best;
    }

    bool frame(int k)
    {
        const rect_row &r = k_rects[k];
        zv4_brak_frame &f = atlas->frames[k];
        f.width = (uint8_t)r.w;
        f.height = (uint8_t)r.h;
        // A table value of 0 means the middle: frame 0, 24 wide, gets 12, while frame 9 keeps its
        // 20.
        f.origin_x = (int8_t)(r.origin_x ? r.origin_x : r.w / 2);
        // Frame 0 gives 1 + 11 - 32 = -20.
        f.origin_y = (int8_t)(r.foot + 11 - r.h);
        // Pixels are visited in 8 x 8 blocks, row by row within each. New colours are numbered
        // when first met, so this order decides the palette's order and the stored indices. The
        // inner bounds cut off partial blocks: at height 29 the last one covers rows 24 to 28.
        for (int ty = 0; ty < r.h; ty += 8)
            for (int tx = 0; tx < r.w; tx += 8)
                for (int row = ty; row < ty + 8 && row < r.h; row++)
                    for (int col = tx; col < tx + 8 && col < r.w; col++) {
                        int index;
                        if (k == JUMP_FRAME) {
                            index = jump_index(col, row);
                        } else {
                            // Frames 0 to 3 all take their rows from 20 down from frame 0's
                            // rectangle; the four are equally wide, so the columns line up.
                            const rect_row &from = k <= 3 && row >= 20 ? k_rects[0] : r;
                            index = sheet_index(sheet_at(from.x + col, from.y + row));
                        }
                        if (index < 0)
                            return false;
                        // The stride is 32 whatever the frame's width; pixels outside the frame
                        // keep the 0 set by the loader.
                        f.pixels[row * 32 + col] = (uint8_t)index;
                    }
        return true;
    }
};

} // namespace

uint32_t rez_brakka_atlas_revision()
{
    // Computed on the first call and then reused; C++ guarantees that the initialisation happens
    // once even with several threads.
    static const uint32_t revision = ~pl_crc32(ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE);
    return revision;
}

int rez_brakka_atlas_load(zv4_brak_atlas *atlas, const uint8_t *sheet, size_t sheet_size, const uint8_t *jump,
                          size_t jump_size, char *message, size_t message_size)
{
    // The exact size and the INT_MAX bound also make the casts to int below lossless.
    if (!atlas || !sheet || sheet_size != ZV4_BRAK_SHEET_BYTES || jump_size > (size_t)INT_MAX || !jump)
        return fail(atlas, message, message_size, "Missing or unsupported character art");
    if (~pl_crc32(sheet, sheet_size) != rez_brakka_atlas_revision())
        return fail(atlas, message, message_size, "Unsupported character sheet revision");
    pictures decoded;
    int w = 0, h = 0, channels = 0, jw = 0, jh = 0;
    decoded.sheet = stbi_load_from_memory(sheet, (int)sheet_size, &w, &h, &channels, 4);
    decoded.jump = stbi_load_from_memory(jump, (int)jump_size, &jw, &jh, &channels, 4);
    // Data that can't be decoded gets this message too. The exact dimensions are needed because
    // the pixel offsets use the constants, not w and h.
    if (!decoded.sheet || !decoded.jump || w != SHEET_W || h != SHEET_H || jw != JUMP_W || jh != JUMP_H)
        return fail(atlas, message, message_size, "Invalid character art dimensions");
    std::memset(atlas, 0, sizeof *atlas);
    cutter cut{atlas, decoded.sheet, decoded.jump, 0, 0};
    // The two background colours are read from the sheet itself, the second at frame 0's top left
    // corner. They must be set before the portrait and the frames, which test against them.
    cut.key1 = cut.sheet_at(465, 269);
    cut.key2 = cut.sheet_at(60, 270);
    for (int row = 0; row < 16; row++)
        for (int col = 0; col < 16; col++) {
            const uint32_t c = cut.sheet_at(274 + col, 197 + row);
            atlas->portrait[row * 16 + col] = c == cut.key1 || c == cut.key2 ? 0 : c;
        }
    bool ok = true;
    // Ascending order is required: frame 15 can only match colours that frames 0 to 14 have added.
    for (int k = 0; k < (int)ZV4_BRAK_FRAMES && ok; k++)
        ok = cut.frame(k);
    // Fewer than six colours is refused as well, so a loaded atlas has a full palette.
    if (!ok || cut.colours != ZV4_BRAK_COLOURS)
        return fail(atlas, message, message_size, "Unsupported character art palette");
    if (message && message_size)
        message[0] = 0;
    return 1;
}
