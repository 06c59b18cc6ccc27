// Picture queries, rasterizers and the presenter.
#include "runtime/rez_picture.h"

#include <cstring>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/boards/hw_mapper.h"
#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_width.h"

namespace {

// Chooses the pixels to show for a finished frame, and offers the queries and rasterizers with
// which a compositor can rebuild the picture at another width. Presenting takes the stock path at
// 256 pixels or the wide path above it; both compose into s_canvas at most once per generation and
// width. Frame ends and changes to the composition settings raise the generation, which makes the
// composed picture stale. The queries read the per-line records, CHR, nametable and palette
// memory, and the tile and sprite rasterizers are built on them.
constexpr int kNativeWidth = 256;
constexpr int kHeight = 240;
constexpr int kMaxWidth = REZ_VIDEO_MAX_WIDTH;
constexpr uint32_t kBlack = 0xFF000000u;

rez_render_compositor s_compositor;
void *s_context;
bool s_stock_compositing;
// A negative margin means no limit; 0 or more is the number of columns kept visible beside the
// native picture on that side.
int s_margin_left = -1;
int s_margin_right = -1;

// Starts one ahead of s_composed_generation, so the first present finds its picture stale.
uint64_t s_generation = 1;
uint64_t s_composed_generation; // 0: nothing composed yet
int s_composed_width;
int s_origin;
bool s_origin_requested;
int s_origin_request;
bool s_stock_painted;

// Rows are packed at the width being presented, not at kMaxWidth, so the contents make sense only
// together with s_composed_width.
uint32_t s_canvas[kMaxWidth * kHeight];
rez_render_stats_record s_stats;

int clamp_line(int line) { return line < 0 ? 0 : (line >= kHeight ? kHeight - 1 : line); }

const hw_frame_line &line_record(int line) { return hw_frame_lines[clamp_line(line)]; }

// One emphasis value serves the whole picture: mask bits 5-7 of the last line, 239.
unsigned emphasis() { return (hw_frame_lines[kHeight - 1].mask >> 5) & 7u; }

bool s_palette_ready;

// The table holds 64 colours for each of the 8 emphasis values: emphasis 2 with colour $16 reads
// entry 2 * 64 + 22 = 150. The palette is set up on first use, so the colour queries work before
// anything was presented.
uint32_t argb(unsigned colour)
{
    if (!s_palette_ready) {
        hw_palette_init();
        s_palette_ready = true;
    }
    return hw_palette_argb[emphasis() * 64 + (colour & 0x3F)];
}

void fill_black(int width)
{
    const size_t count = (size_t)width * kHeight;
    for (size_t i = 0; i < count; i++)
        s_canvas[i] = kBlack;
}

// Blackens columns from up to but not including to. Both ends are clamped to the row, so callers
// may pass a negative end or an empty range.
void black_columns(int width, int from, int to)
{
    if (from < 0)
        from = 0;
    if (to > width)
        to = width;
    if (from >= to)
        return;
    for (int y = 0; y < kHeight; y++) {
        uint32_t *row = s_canvas + (size_t)y * width;
        for (int x = from; x < to; x++)
            row[x] = kBlack;
    }
}

void record(int width)
{
    s_composed_generation = s_generation;
    s_composed_width = width;
}

// Without stock compositing the core's own frame is returned directly and s_canvas is not touched.
// Otherwise the compositor draws once per generation, and s_stock_painted remembers whether it
// accepted, so repeated calls return the same choice without drawing or counting again.
const uint32_t *present_stock(int *width)
{
    *width = kNativeWidth;
    const bool stale = s_generation != s_composed_generation || s_composed_width != kNativeWidth;
    if (!s_stock_compositing || !s_compositor) {
        if (stale) {
            s_stats.native++;
            record(kNativeWidth);
        }
        s_stock_painted = false;
        return rez_frame_argb();
    }
    if (stale) {
        fill_black(kNativeWidth);
        s_origin_requested = false;
        const int drawn = s_compositor(s_canvas, kNativeWidth, kHeight, 0, rez_frame_argb(), s_context);
        s_origin = 0;
        s_stock_painted = drawn != 0;
        record(kNativeWidth);
        if (drawn) {
            s_stats.composed++;
            return s_canvas;
        }
        s_stats.native++;
        return rez_frame_argb();
    }
    return s_stock_painted ? s_canvas : rez_frame_argb();
}

// Unlike the stock path this one must return s_canvas, because the core's frame is only 256 pixels
// wide. A frame the compositor declines is copied into the middle between black bars.
const uint32_t *present_wide(int presented, int *width)
{
    *width = presented;
    const bool stale = s_generation != s_composed_generation || s_composed_width != presented;
    if (!stale)
        return s_canvas;
    fill_black(presented);
    // Forgets requests made outside the compositor call; only one made while it draws can move the
    // origin.
    s_origin_requested = false;
    // Centres the native picture: a width of 400 gives 200 - 128 = 72.
    const int x0 = presented / 2 - kNativeWidth / 2;
    const uint32_t *native = rez_frame_argb();
    bool drawn = false;
    if (s_compositor) {
        // Set before the call, so a compositor that asks rez_render_native_origin gets this
        // frame's centred origin and not one moved during an earlier frame.
        s_origin = x0;
        drawn = s_compositor(s_canvas, presented, kHeight, x0, native, s_context) != 0;
        if (drawn) {
            s_stats.composed++;
            if (s_origin_requested) {
                int origin = s_origin_request;
                // The whole native picture must fit in the row, so at width 400 the origin is held
                // within 0..144.
                if (origin < 0)
                    origin = 0;
                if (origin > presented - kNativeWidth)
                    origin = presented - kNativeWidth;
                s_origin = origin;
            }
            // The margins are measured from the final origin, after any request. With width 400,
            // origin 72 and both margins 40, columns 0-31 and 368-399 turn black.
            if (s_margin_left >= 0)
                black_columns(presented, 0, s_origin - s_margin_left);
            if (s_margin_right >= 0) {
                const int from = s_origin + kNativeWidth + s_margin_right;
                black_columns(presented, from < presented ? from : presented, presented);
            }
        }
    }
    if (!drawn) {
        // The compositor may have drawn before declining: start again from black.
        if (s_compositor)
            fill_black(presented);
        // Undoes any origin request from a compositor that then declined, since the copy is placed
        // at x0.
        s_origin = x0;
        for (int y = 0; y < kHeight; y++)
            std::memcpy(s_canvas + (size_t)y * presented + x0, native + (size_t)y * kNativeWidth,
                        kNativeWidth * sizeof(uint32_t));
        s_stats.pillarboxed++;
    }
    s_origin_requested = false;
    record(presented);
    return s_canvas;
}

// Palette RAM index with the NES's mirrors: entries $10/$14/$18/$1C are $00/$04/$08/$0C.
unsigned palette_slot(unsigned index)
{
    index &= 0x1F;
    return (index & 3) == 0 ? (index & 0x0F) : index;
}

// Pattern bytes of one row: low plane at address, high plane at address + 8.
void pattern_row(unsigned address, uint8_t *low, uint8_t *high)
{
    *low = rez_render_chr(address);
    *high = rez_render_chr(address + 8);
}

} // namespace

// ---- Composition control ----------------------------------------------------------------------

void rez_render_set_compositor(rez_render_compositor fn, void *context)
{
    // Raises the generation even for the same function, as the context or what it draws may
    // differ; calling this again forces a new composition.
    s_compositor = fn;
    s_context = fn ? context : nullptr;
    s_generation++;
}

int rez_render_has_compositor() { return s_compositor ? 1 : 0; }

void rez_render_set_stock_compositing(int on)
{
    const bool value = on != 0;
    // Only a real change makes the picture stale, so setting the same value every frame costs no
    // extra composition.
    if (value != s_stock_compositing) {
        s_stock_compositing = value;
        s_generation++;
    }
}

int rez_render_stock_compositing() { return s_stock_compositing ? 1 : 0; }

void rez_render_set_margins(int left, int right)
{
    if (left != s_margin_left || right != s_margin_right) {
        s_margin_left = left;
        s_margin_right = right;
        s_generation++;
    }
}

void rez_render_frame_done() { s_generation++; }

uint64_t rez_render_generation() { return s_generation; }

// Only records the wish. The wide path reads it after the compositor returns nonzero and clamps it
// there; the stock path keeps origin 0.
void rez_render_set_native_origin(int x)
{
    s_origin_requested = true;
    s_origin_request = x;
}

int rez_render_native_origin(int width)
{
    if (width <= kNativeWidth)
        return 0;
    // For the width composed last, the origin actually used is returned, including a moved one.
    // Any other width gets the centred value that present_wide would start from.
    if (width == s_composed_width && s_composed_generation != 0)
        return s_origin;
    return (width >> 1) - kNativeWidth / 2;
}

const uint32_t *rez_render_present(int *width, int *height)
{
    // Capped because s_canvas has room for kMaxWidth columns; a wider row would write past its
    // end.
    int presented = rez_video_width();
    if (presented > kMaxWidth)
        presented = kMaxWidth;
    int out_width = kNativeWidth;
    const uint32_t *pixels =
        presented <= kNativeWidth ? present_stock(&out_width) : present_wide(presented, &out_width);
    if (width)
        *width = out_width;
    if (height)
        *height = kHeight;
    return pixels;
}

void rez_render_stats(rez_render_stats_record *out)
{
    if (out)
        *out = s_stats;
}

// ---- Line queries -----------------------------------------------------------------------------

int rez_render_line_scroll_x(int line)
{
    // Adding 496 and masking with $1F8 subtracts 16 pixels modulo 512, two tiles back from the
    // recorded address. Coarse x 5 in the first nametable gives 40 + 496 = 536, masked to 24;
    // coarse x 1 wraps to 504. Fine x then fills the low three bits.
    const hw_frame_line &row = line_record(line);
    const int coarse_x = row.v & 31;
    const int nametable_x = (row.v >> 10) & 1;
    return (((coarse_x + 32 * nametable_x) * 8 + 496) & 0x1F8) | (row.fine_x & 7);
}

int rez_render_line_scroll_y(int line)
{
    // Rebuilds the pixel row from the address fields: fine y 3, coarse y 10 and the lower
    // nametable give 3 + 80 + 240 = 323.
    const hw_frame_line &row = line_record(line);
    const int fine_y = (row.v >> 12) & 7;
    const int coarse_y = (row.v >> 5) & 31;
    return fine_y + 8 * coarse_y + (((row.v >> 11) & 1) ? 240 : 0);
}

int rez_render_line_bg_table(int line) { return (line_record(line).ctrl & 0x10) ? 0x1000 : 0; }
int rez_render_line_sprite_table(int line) { return (line_record(line).ctrl & 0x08) ? 0x1000 : 0; }
int rez_render_line_sprite16(int line) { return (line_record(line).ctrl & 0x20) ? 1 : 0; }
int rez_render_line_mask(int line) { return line_record(line).mask; }

// ---- Memory queries ---------------------------------------------------------------------------

const uint8_t *rez_render_oam() { return rez_ppu_oam(); }

uint8_t rez_render_chr(unsigned ppu_address)
{
    const hw_cart_state &cart = hw_cart;
    if (!cart.chr)
        return 0;
    const uint16_t address = (uint16_t)(ppu_address & 0x1FFF);
    // The readable size of cart.chr. When the banks are ROM, the buffer is taken to hold the extra
    // CHR RAM as well, so offsets into that part also pass the bound below.
    const uint64_t buffer_size = (uint64_t)cart.chr_banks1 * 1024 + (cart.chr_is_ram ? 0 : cart.chr_ram_len);
    uint64_t index;
    if (hw_cart_chr_indexed()) {
        index = hw_cart_mmc5_chr_index(address);
    } else {
        // Each of the eight 1 KB slots has its own offset: address $1405 uses slot 5 and adds 5.
        // With CHR RAM the sum wraps at the RAM's size.
        index = (uint64_t)cart.chr_off[(address >> 10) & 7] + (address & 0x3FF);
        if (cart.chr_is_ram && cart.chr_len)
            index %= cart.chr_len;
    }
    // A bank that points beyond the buffer reads as 0.
    return index < buffer_size ? cart.chr[index] : 0;
}

uint8_t rez_render_nametable(unsigned ppu_address)
{
    uint32_t size = 0;
    const uint8_t *ram = rez_ppu_ciram(&size);
    if (!ram || size == 0)
        return 0;
    const unsigned address = ppu_address & 0xFFFF;
    unsigned index;
    // The order matters: a board that picks nametable pages itself comes before the header's
    // four-screen flag, and the mirroring value counts only when neither applies.
    if (hw_board_now().nt_pages) {
        index = (address & 0x3FF) | (hw_cart_nt_a10((uint16_t)((address & 0xFFF) | 0x2000)) & 0x400);
    } else if (hw_cart.header.four_screen) {
        index = address & 0xFFF;
    } else {
        switch (hw_cart.mirroring) {
        case 1:
            index = address & 0x7FF;
            break;
        case 3:
            index = (address & 0x3FF) | 0x400;
            break;
        case 0:
            // Moves address bit 11 down to bit 10, so $2000 and $2400 share the first 1 KB while
            // $2800 and $2C00 share the second.
            index = (address & 0x3FF) | ((address >> 1) & 0x400);
            break;
        default:
            index = address & 0x3FF;
            break;
        }
    }
    // Guards the four-screen case, whose index can reach 4095, against a smaller RAM.
    return index < size ? ram[index] : 0;
}

uint8_t rez_render_palette(unsigned index)
{
    const uint8_t *palette = rez_ppu_palette();
    return palette ? (uint8_t)(palette[palette_slot(index)] & 0x3F) : 0;
}

uint32_t rez_render_color(unsigned index) { return argb(rez_render_palette(index)); }

uint32_t rez_render_color_value(unsigned colour) { return argb(colour & 0x3F); }

// ---- Rasterizers ------------------------------------------------------------------------------

int rez_render_tile(uint32_t *canvas, int canvas_width, int canvas_height, int x, int y, unsigned chr_address,
                    unsigned palette, unsigned flags, const uint8_t *behind_mask, uint8_t *coverage)
{
    if (!canvas || canvas_width <= 0 || canvas_height <= 0)
        return 0;
    // The mask is consulted only for tiles flagged as behind; without a mask such a tile is drawn
    // in front.
    const bool use_mask = behind_mask && (flags & REZ_TILE_BEHIND);
    int drawn = 0;
    for (int j = 0; j < 8; j++) {
        const int row = y + j;
        if (row < 0 || row >= canvas_height)
            continue;
        const int r = (flags & REZ_TILE_FLIP_V) ? 7 - j : j;
        uint8_t low, high;
        pattern_row(chr_address + (unsigned)r, &low, &high);
        for (int k = 0; k < 8; k++) {
            const int column = x + k;
            if (column < 0 || column >= canvas_width)
                continue;
            // Bit 7 is the leftmost pixel of a pattern byte, so an unflipped tile reads from 7
            // down to 0.
            const int bit = (flags & REZ_TILE_FLIP_H) ? k : 7 - k;
            const unsigned number = (((high >> bit) & 1u) << 1) | ((low >> bit) & 1u);
            if (number == 0)
                continue;
            // The mask and the coverage buffer are indexed like the canvas, so both need
            // canvas_width * canvas_height entries.
            const size_t at = (size_t)row * canvas_width + column;
            if (use_mask && behind_mask[at])
                continue;
            // Palettes 0-3 are the background's and 4-7 the sprites': palette 5 with pixel value 2
            // reads palette entry 22.
            canvas[at] = rez_render_color((palette * 4 + number) & 0x1F);
            if (coverage)
                coverage[at] = 1;
            drawn++;
        }
    }
    return drawn;
}

// Draws the current OAM over the canvas and returns the number of pixels written, counting a pixel
// again when a later sprite covers it. The canvas needs at least line_limit rows, or 240 when the
// limit is larger.
int rez_render_sprites(uint32_t *canvas, int canvas_width, int line_limit, int x_offset, const uint8_t *behind_mask,
                       rez_render_sprite_filter filter, void *filter_context)
{
    const uint8_t *oam = rez_ppu_oam();
    if (!canvas || canvas_width <= 0 || !oam)
        return 0;
    if (line_limit > kHeight)
        line_limit = kHeight;
    int drawn = 0;
    // Runs from the last sprite to the first, so lower-numbered sprites overwrite higher ones,
    // which is the NES's priority order.
    for (int i = 63; i >= 0; i--) {
        const uint8_t *sprite = oam + i * 4;
        const int y_byte = sprite[0];
        // A sprite appears one line below its Y byte, so 238 is the last value that starts on the
        // picture. The check also keeps first within the line records.
        if (y_byte > 238)
            continue;
        const unsigned tile = sprite[1];
        const unsigned attributes = sprite[2];
        const int x_byte = sprite[3];
        const int first = y_byte + 1;
        // The sprite's first line decides for all its rows whether sprites are shown, how tall
        // they are and which pattern table they use.
        const hw_frame_line &first_row = hw_frame_lines[first];
        if (!(first_row.mask & 0x10))
            continue;
        int screen_x = x_offset + x_byte;
        // The filter can drop the sprite by returning 0 or move it by changing screen_x; y stays
        // as it is.
        if (filter && !filter(i, x_byte, first, &screen_x, filter_context))
            continue;
        const bool moved = screen_x != x_offset + x_byte;
        const int height = (first_row.ctrl & 0x20) ? 16 : 8;
        const unsigned palette = 4 + (attributes & 3);
        const bool behind = (attributes & 0x20) && behind_mask;
        const bool flip_h = attributes & 0x40;
        const bool flip_v = attributes & 0x80;
        const unsigned table = (first_row.ctrl & 0x08) ? 0x1000 : 0;
        for (int row = 0; row < height; row++) {
            const int line = first + row;
            if (line >= line_limit || line >= kHeight)
                break;
            const int r = flip_v ? height - 1 - row : row;
            unsigned address;
            // Tall sprites take the table from tile bit 0, and rows 8-15 come from the following
            // tile. Tile $43 at row 10 gives $1000 + $21 * 32 + 16 + 2 = $1432.
            if (height == 16)
                address = (tile & 1) * 0x1000 + (tile >> 1) * 32 + (r > 7 ? 16 : 0) + (r & 7);
            else
                address = tile * 16 + table + (unsigned)r;
            uint8_t low, high;
            pattern_row(address, &low, &high);
            const bool left_allowed = hw_frame_lines[line].mask & 0x04;
            for (int k = 0; k < 8; k++) {
                const int column = screen_x + k;
                if (column < 0 || column >= canvas_width)
                    continue;
                // The left-column clip looks at the sprite's NES position, not its canvas column,
                // so it also holds with an x_offset. Sprites the filter moved are exempt.
                if (!moved && x_byte + k < 8 && !left_allowed)
                    continue;
                const int bit = flip_h ? k : 7 - k;
                const unsigned number = (((high >> bit) & 1u) << 1) | ((low >> bit) & 1u);
                if (number == 0)
                    continue;
                const size_t at = (size_t)line * canvas_width + column;
                if (behind && behind_mask[at])
                    continue;
                canvas[at] = rez_render_color((palette * 4 + number) & 0x1F);
                drawn++;
            }
        }
    }
    return drawn;
}

void rez_render_reset_for_tests()
{
    // The canvas and the palette flag are kept: a composed generation of 0 forces a new
    // composition before s_canvas is returned.
    s_compositor = nullptr;
    s_context = nullptr;
    s_stock_compositing = false;
    s_margin_left = -1;
    s_margin_right = -1;
    s_generation = 1;
    s_composed_generation = 0;
    s_composed_width = 0;
    s_origin = 0;
    s_origin_requested = false;
    s_origin_request = 0;
    s_stock_painted = false;
    s_stats = rez_render_stats_record{};
}
