// The terrain decoder and the world audit (see game/zv4_world.h).
#include "game/zv4_world.h"

#include <cstdio>
#include <vector>

#include "core/hw_machine.h"
#include "game/zv4_host.h"
#include "game/zv4_view.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_picture.h"

namespace {

// Non-null means an audit is running, and that state drives the rest: the audit functions do
// nothing while it is null. It changes only on opening and closing, and each change is followed by
// a view refresh so that the compositor hook follows it.
std::FILE *s_audit; // the open audit file, or null
int s_reported;     // mismatch lines were printed in an earlier frame

enum : int { MISMATCH_LINES = 12 };

// One byte of stage s's level bank.
uint8_t level(uint32_t stage, uint32_t address) { return zv4_cart_prg(32 + stage, address); }

// Whether the removed-block bitmap at $0680 has bit n (bit $80 >> (n & 7) of byte n >> 3).
bool removed_bit(uint32_t byte_index, uint32_t bit)
{
    // Only the low three bits of bit pick the mask, so callers may pass a whole bit number without
    // reducing it first.
    return (rez_mod_peek((uint16_t)(0x0680 + byte_index)) & (0x80u >> (bit & 7))) != 0;
}

} // namespace

int zv4_world_tile(int screen, int x, int y, uint8_t out[3])
{
    if (!out)
        return 0;
    const uint32_t stage = rez_mod_peek(0x22);
    if (stage > 15 || x < 0 || x > 255 || y < 0 || y > 255 || screen < 0 || screen > 47 || !zv4_cart_ready())
        return 0;
    const uint32_t room = level(stage, 0xB500 + (uint32_t)screen);
    // Room 47 is the last whose 64-byte block map fits: it ends at $B4FF, right below the room
    // table at $B500.
    if (room > 47)
        return 0;
    // m is the 32-pixel block in an 8 x 8 grid, q the 16-pixel quarter inside it. For x = 100, y =
    // 60: m = 8 * 1 + 3 = 11 and q = 2 * 1 + 0 = 2, the lower left quarter.
    const uint32_t m = 8 * ((uint32_t)y >> 5) + ((uint32_t)x >> 5);
    const uint32_t q = 2 * (((uint32_t)y >> 4) & 1) + (((uint32_t)x >> 4) & 1);
    const uint32_t block = level(stage, 0xA900 + 64 * room + m);
    const uint32_t metatile = level(stage, 0xA500 + 4 * block + q);
    const uint8_t attribute = level(stage, 0xA400 + metatile);
    uint8_t palette = attribute & 3;
    if (stage == 2 && (attribute & 0xF0) == 0x70 && (rez_mod_peek((uint16_t)(0x0670 + screen)) & 0x0F))
        palette = 1;
    bool removed = false;
    if (stage == 4 && (metatile == 9 || metatile == 0x8C)) {
        // Each 16-pixel row takes two bitmap bytes, one per screen half, so a screen takes 32.
        // With m = 11 and q = 2 the index is 4 | 0 | 2 = 6, and bit 22 & 7 = 6 gives mask $02.
        uint32_t index = ((m >> 1) & 0xFC) | ((m >> 2) & 1) | (q & 2);
        if (rez_mod_peek(0x2B) <= 0x3F)
            index |= 32 * ((uint32_t)screen & 1);
        removed = removed_bit(index, (2 * m) | (q & 1));
    }
    if (rez_mod_peek(0xF0) == 4 && screen >= 12 && screen <= 16) {
        // The start offsets for screens 12 to 16 lie at $E572 to $E576, directly before the pairs
        // they index. A pair is a block number and a bitmap bit number; a first byte above $7F
        // ends the list, and 128 pairs bound the loop if none does.
        const uint32_t start = zv4_cart_prg(63, 0xE566 + (uint32_t)screen);
        for (uint32_t j = 0; j < 128; j++) {
            const uint8_t key = zv4_cart_prg(63, 0xE577 + start + 2 * j);
            if (key > 0x7F)
                break;
            if (key == m) {
                // The quarter is ORed into the listed number: $14 with q = 2 gives bit $16, which
                // is byte 2, mask $02.
                const uint32_t n = q | zv4_cart_prg(63, 0xE578 + start + 2 * j);
                if (removed_bit(n >> 3, n))
                    removed = true;
                break;
            }
        }
    }
    // Four 256-byte tables hold one 8-pixel corner each, indexed by metatile. At x = 100, y = 60
    // the corner is 2 * 1 + 0 = 2, so the tile is read at $A200 + metatile.
    const uint32_t tile_address = 0xA000 + 256 * (2 * (((uint32_t)y >> 3) & 1) + (((uint32_t)x >> 3) & 1)) + metatile;
    out[0] = removed ? 0 : level(stage, tile_address);
    out[1] = palette;
    out[2] = (uint8_t)metatile;
    return 1;
}

// Reads the level data alone: a block marked removed in RAM still reports the class of its
// metatile.
int zv4_world_class(int x, int y)
{
    const uint32_t stage = rez_mod_peek(0x22);
    if (x < 0 || x > 0x2FFF || y < 0 || y > 239 || stage > 15 || !zv4_cart_ready())
        return -1;
    const uint32_t screen = (uint32_t)x >> 8, sx = (uint32_t)x & 255;
    const uint32_t room = level(stage, 0xB500 + screen);
    if (room > 47)
        return -1;
    const uint32_t m = 8 * ((uint32_t)y >> 5) + (sx >> 5);
    const uint32_t q = 2 * (((uint32_t)y >> 4) & 1) + ((sx >> 4) & 1);
    const uint32_t block = level(stage, 0xA900 + 64 * room + m);
    const uint32_t metatile = level(stage, 0xA500 + 4 * block + q);
    return level(stage, 0xA400 + metatile) & 0xF0;
}

int zv4_world_audit_file(const char *path)
{
    // Closing comes first, so even a null or empty path ends a running audit.
    zv4_world_audit_close();
    if (!path || !*path)
        return 0;
    s_audit = std::fopen(path, "w");
    s_reported = 0;
    if (!s_audit)
        return 0;
    std::fputs("frame,stage,camera,compared,mismatched,native_edge_attribute_pixels\n", s_audit);
    rez_render_capture_background(1);
    zv4_view_refresh();
    return 1;
}

int zv4_world_audit_open() { return s_audit ? 1 : 0; }

void zv4_world_audit_close()
{
    const bool was_open = s_audit != nullptr;
    if (s_audit)
        std::fclose(s_audit);
    // Cleared before the refresh, which must already see the audit as closed.
    s_audit = nullptr;
    if (was_open)
        zv4_view_refresh();
}

void zv4_world_audit(const uint32_t *native)
{
    if (!s_audit || !native)
        return;
    const uint32_t stage = rez_mod_peek(0x22);
    // A frame that meets one of these conditions is left out entirely and gets no CSV line.
    if (stage > 15 || rez_mod_peek(0x19) || rez_mod_peek(0x1A) || rez_mod_peek(0x30) == 10 ||
        rez_mod_peek(0x0300) != 1 || (rez_mod_peek(0xB0) & 0x1F) == 0 || rez_mod_peek(0x2B) >= 0x40)
        return;
    const int camera = 256 * rez_mod_peek(0xF9) + rez_mod_peek(0xFC);
    const int base = 256 * (rez_mod_peek(0xFF) & 1) + rez_mod_peek(0xFC);
    int compared = 0, mismatched = 0, edge = 0, printed = 0;
    for (int y = 0; y < 240; y++) {
        // The line's scroll offset from the frame's is wrapped into -256..255, because scroll
        // repeats every 512 pixels. With base 510 and line scroll 2, (2 - 510 + 256) & $1FF = 260,
        // minus 256 is 4 pixels right.
        const int wx = camera + (((rez_render_line_scroll_x(y) - base + 256) & 0x1FF) - 256);
        const int sy = rez_render_line_scroll_y(y) % 240;
        const int mask = rez_render_line_mask(y);
        const unsigned table = (unsigned)rez_render_line_bg_table(y);
        for (int k = 0; k < 256; k++) {
            const int world_x = wx + k;
            uint8_t tile[3];
            if (world_x < 0 || world_x > 0x2FFF || sy < 0 || !zv4_world_tile(world_x >> 8, world_x & 255, sy, tile))
                continue;
            // Where the mask hides the background, or its left 8 columns, p stays 0 and the
            // backdrop colour is expected.
            const bool shown = (mask & 0x08) && (k >= 8 || (mask & 0x02));
            unsigned p = 0;
            if (shown) {
                const unsigned row = table + 16u * tile[0] + (unsigned)(sy & 7);
                const unsigned bit = 7 - ((unsigned)world_x & 7);
                p = ((rez_render_chr(row) >> bit) & 1) | (((rez_render_chr(row + 8) >> bit) & 1) << 1);
            }
            const uint32_t decoded = rez_render_color(p ? 4u * tile[1] + p : 0);
            compared++;
            const uint32_t pixel = native[y * 256 + k];
            if (decoded == pixel)
                continue;
            mismatched++;
            if (!s_reported && printed < MISMATCH_LINES) {
                std::fprintf(stderr, "world mismatch x=%d y=%d wx=%d sy=%d tile=%02x pal=%u decoded=%08x native=%08x\n",
                             k, y, world_x, sy, tile[0], tile[1], decoded, pixel);
                printed++;
            }
            // In the last 16 columns, a mismatch counts as edge when the nametable holds the
            // decoded tile but another attribute palette, and that palette yields the native
            // pixel. It still counts as mismatched.
            if (k >= 240) {
                const unsigned nametable = (world_x & 0x100) ? 0x2400 : 0x2000;
                const unsigned cell = nametable + 32u * (unsigned)(sy >> 3) + (((unsigned)world_x >> 3) & 31);
                if (rez_render_nametable(cell) == tile[0]) {
                    const uint8_t byte = rez_render_nametable(nametable + 0x3C0 + 8u * (unsigned)(sy >> 5) +
                                                              (((unsigned)world_x >> 5) & 7));
                    const unsigned e = (byte >> (4 * ((sy >> 4) & 1) + 2 * ((world_x >> 4) & 1))) & 3;
                    if (e != tile[1] && rez_render_color(p ? 4 * e + p : 0) == pixel)
                        edge++;
                }
            }
        }
    }
    // Set only after the whole frame, so the first frame with mismatches can print up to its limit
    // and later ones stay silent.
    if (mismatched)
        s_reported = 1;
    std::fprintf(s_audit, "%u,%u,%d,%d,%d,%d\n", (unsigned)rez_ring_frame, (unsigned)stage, camera, compared,
                 mismatched, edge);
}

void zv4_world_audit_frame()
{
    if (!s_audit)
        return;
    // Asking for the frame's picture has the compositor compose it (once per frame: the picture
    // is kept until the next frame), and the composition hands it to the audit.
    int width = 0, height = 0;
    rez_render_present(&width, &height);
}
