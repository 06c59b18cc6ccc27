// The chat overlay: the chat panel, the effect labels, the poll and the banner drawn with the
// 8 x 8 font into an ARGB buffer of the output size divided by the pixel scale, then copied
// over the whole output as one alpha-blended, nearest-neighbour scaled texture.
#include "host/window/rez_chat_internal.h"

#include <SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr uint32_t kPanelBack = 0x0C0C14;
constexpr uint32_t kTextLight = 0xF0F0F0;
constexpr uint32_t kGold = 0xFFD25A;
constexpr uint32_t kLabelBack = 0x241A04;
constexpr uint32_t kWinnerBar = 0x3C8C3C;
constexpr uint32_t kOtherBar = 0x2A3A6A;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kDim = 0xB4B4C8;

// The pixel buffer being drawn into.
struct canvas {
    // Borrowed, not owned: width x height words with no padding between rows, so pixel (x, y) sits
    // at y * width + x.
    uint32_t *pixels;
    int width, height;
};

// Straight-alpha "over" of colour rgb with alpha a onto one pixel.
void blend(const canvas &c, int x, int y, uint32_t rgb, int a)
{
    // Clipping happens here, pixel by pixel, so callers may pass shapes that stick out of the
    // canvas, such as the 248 pixel poll box on a narrower one.
    if (x < 0 || y < 0 || x >= c.width || y >= c.height)
        return;
    uint32_t &px = c.pixels[(size_t)y * (size_t)c.width + (size_t)x];
    const uint32_t d = px >> 24;
    if (d == 0 || a >= 255) {
        const uint32_t alpha = a >= 255 ? 255u : (uint32_t)(a < 0 ? 0 : a);
        px = alpha << 24 | (rgb & 0xFFFFFF);
        return;
    }
    if (a <= 0)
        a = 0;
    const uint32_t ua = (uint32_t)a;
    // Combined coverage, and the divisor that turns the weighted sum below back into straight
    // colour. A text shadow with a = 191 over a panel pixel of alpha 150 gives 191 + 64 * 150 /
    // 255 = 228.
    const uint32_t h = ua + (255 - ua) * d / 255;
    if (h == 0)
        return;
    uint32_t out = h << 24;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const uint32_t s = (rgb >> shift) & 0xFF;
        const uint32_t t = (px >> shift) & 0xFF;
        const uint32_t v = (ua * s + t * (255 - ua) * d / 255) / h;
        // h is rounded down, so at low alphas the quotient can pass 255 and would spill into the
        // next channel: white with a = 1 over white with d = 2 gives h = 2 and 763 / 2 = 381.
        out |= (v > 255 ? 255u : v) << shift;
    }
    px = out;
}

void fill(const canvas &c, int x, int y, int w, int h, uint32_t rgb, int a)
{
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            blend(c, x + i, y + j, rgb, a);
}

// One glyph at (x, y), each glyph pixel a size x size block.
void glyph(const canvas &c, int x, int y, char ch, uint32_t rgb, int a, int size = 1)
{
    const uint8_t *rows = rez_chat_glyph((unsigned char)ch);
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++)
            if (rows[row] & (1u << col))
                fill(c, x + col * size, y + row * size, size, size, rgb, a);
}

// Text with its shadow, character by character, 8 pixels apart; the first `head` characters in
// head_rgb and the rest in rgb.
void text(const canvas &c, int x, int y, const char *s, size_t n, uint32_t rgb, int a, size_t head = 0,
          uint32_t head_rgb = 0)
{
    // Stops at n or at the NUL, whichever comes first, so a caller may pass a plain column limit
    // such as the poll's 30.
    for (size_t i = 0; i < n && s[i]; i++) {
        const int gx = x + 8 * (int)i;
        // The shadow goes down first so that the letter covers it. It fades with the text, from
        // 255 * 3 / 4 = 191.
        glyph(c, gx + 1, y + 1, s[i], 0x000000, a * 3 / 4);
        glyph(c, gx, y, s[i], i < head ? head_rgb : rgb, a);
    }
}

// Panel width in characters: a twentieth of the canvas width, held to 16..48. A canvas 640 wide
// gives 32 characters, or 256 pixels.
int chars_per_line(int width)
{
    if (width < 320)
        return 16;
    if (width >= 980)
        return 48;
    return width / 20;
}

struct piece {
    size_t begin, length; // within the line's text
};

// Wraps text into pieces of at most `width` characters (at most 40).
int wrap(const char *s, size_t length, int width, piece *out)
{
    int count = 0;
    size_t pos = 0;
    const size_t w = (size_t)width;
    // The bound of 40 is the size of the caller's array. A panel text has at most 288 characters
    // and each cut takes at least 8, so 36 pieces are enough.
    while (pos < length && count < 40) {
        if (length - pos <= w) {
            out[count++] = {pos, length - pos};
            break;
        }
        size_t cut = pos + w;
        // Looks back for a space from the first character that does not fit, but only over half a
        // width; a longer word is split at the full width. With width 16, "hello there general
        // kenobi" is cut at the space at 11, giving {0, 11} and then {12, 14}.
        for (size_t i = pos + w; i >= pos + w / 2 && i > pos; i--) {
            if (s[i] == ' ') {
                cut = i;
                break;
            }
        }
        out[count++] = {pos, cut - pos};
        pos = cut;
        while (pos < length && s[pos] == ' ')
            pos++;
    }
    return count;
}

struct panel_row {
    const rez_chat_line *line;
    char text[300];
    size_t head; // characters of the user name and its colon
    piece part;
    int alpha;
};

// Collects rows from the newest line backwards until the panel is full, then draws them from the
// top. Two passes are needed because a panel at the bottom can only be placed once the number of
// rows is known.
void draw_panel(const canvas &c, uint32_t now)
{
    const rez_chat_panel &p = g_chat.panel;
    const int cpl = chars_per_line(c.width);
    // Has to stay within 1..16, as rows below has 16 entries.
    const int capacity = p.lines;
    // Newest first; each line's rows are taken from its start and placed above newer ones.
    panel_row rows[16];
    int used = 0;
    for (int k = 0; k < g_chat.held && used < capacity; k++) {
        // Adding twice the ring size keeps the index positive before the modulo: with next = 0 and
        // k = 0 it is 95 % 48 = 47, the last entry.
        const rez_chat_line &l = g_chat.lines[(g_chat.next - 1 - k + 2 * REZ_CHAT_LINES) % REZ_CHAT_LINES];
        const int alpha = chat_alpha(l.start, l.duration, now);
        // Lines carry their own durations, so an older one may outlive a newer one; the search
        // goes on past an expired line.
        if (alpha <= 0)
            continue;
        char full[300];
        if (l.user[0])
            snprintf(full, sizeof full, "%s: %s", l.user, l.text);
        else
            snprintf(full, sizeof full, "%s%s", l.user, l.text);
        piece pieces[40];
        const int n = wrap(full, strlen(full), cpl, pieces);
        // When a line needs more rows than are left, its first rows are kept and its tail is
        // dropped.
        const int take = n < capacity - used ? n : capacity - used;
        // Shift the rows taken so far down and put this line's first pieces above them.
        for (int i = used - 1; i >= 0; i--)
            rows[i + take] = rows[i];
        for (int i = 0; i < take; i++) {
            panel_row &r = rows[i];
            r.line = &l;
            memcpy(r.text, full, sizeof full);
            // Without a user name the whole text counts as head and is drawn in the line's colour.
            r.head = l.user[0] ? strlen(l.user) + 1 : strlen(full);
            r.part = pieces[i];
            r.alpha = alpha;
        }
        used += take;
    }
    if (used == 0)
        return;
    const int x = p.right ? c.width - 8 * cpl - 10 : 6;
    const int margin = c.height * p.offset / 100 + 2;
    // At the bottom the stack grows upwards: height 360, offset 3 and 8 rows give margin 12 and
    // top 360 - 12 - 80 = 268.
    const int top = p.top ? margin : c.height - margin - 10 * used;
    for (int i = 0; i < used; i++) {
        const panel_row &r = rows[i];
        const int y = top + 10 * i;
        const int len = (int)r.part.length;
        fill(c, x - 2, y - 1, 8 * len + 4, 9, kPanelBack, r.alpha * 150 / 255);
        // The head is counted from the start of the full text, so what earlier pieces used is
        // taken off; a name broken by wrapping keeps its colour on the next row.
        const size_t head = r.head > r.part.begin ? r.head - r.part.begin : 0;
        text(c, x, y, r.text + r.part.begin, r.part.length, kTextLight, r.alpha, head, r.line->color);
    }
}

void draw_labels(const canvas &c)
{
    int y = 4;
    auto one = [&](const char *label, uint32_t frames) {
        if (!label[0])
            return;
        char s[64];
        // Seconds are rounded up, so 61 frames show as 2s and the last frame still as 1s.
        snprintf(s, sizeof s, "%s %lds", label, (long)((frames + 59) / 60));
        const int len = (int)strlen(s);
        const int x = c.width - 6 - 8 * len;
        fill(c, x - 3, y - 2, (c.width - 3) - (x - 3), 11, kLabelBack, 190);
        text(c, x, y, s, (size_t)len, kGold, 255);
        y += 13;
    };
    for (const rez_chat_pad_slot &s : g_chat.pad)
        if (s.active)
            one(s.label, s.frames);
    for (const rez_chat_ram_slot &s : g_chat.ram)
        if (s.active)
            one(s.label, s.frames);
}

void draw_poll(const canvas &c, uint32_t now)
{
    const rez_chat_poll &p = g_chat.poll;
    const int alpha = chat_alpha(p.start, p.duration, now);
    if (p.count <= 0 || alpha <= 0)
        return;
    // The box holds 30 characters or a full bar of 240 pixels, with 4 pixels on either side.
    const int bx = (c.width - 248) / 2;
    const int by = c.height * p.y / 100;
    fill(c, bx, by, 248, 12 * p.count + 18, kPanelBack, alpha * 190 / 255);
    char line[64];
    if (p.countdown) {
        // Cannot wrap below zero: a positive alpha means that less than the duration has passed.
        // Rounding up shows 1s until the end.
        const uint32_t left = p.duration - (now - p.start);
        snprintf(line, sizeof line, "%.22s %us", p.title, (unsigned)((left + 999) / 1000));
    } else {
        snprintf(line, sizeof line, "%.29s", p.title);
    }
    text(c, bx + 4, by + 3, line, 30, kGold, alpha);
    uint32_t total = 0, best = 0;
    for (int i = 0; i < p.count; i++) {
        total += p.votes[i];
        if (p.votes[i] > best)
            best = p.votes[i];
    }
    for (int i = 0; i < p.count; i++) {
        const int y = by + 15 + 12 * i;
        const bool winner = p.winner == i;
        if (total > 0) {
            // Each option's share of the 240 pixels, so 3 votes of 4 give 180. The product is
            // taken in 64 bits because large vote counts would overflow 32.
            int length = (int)((uint64_t)p.votes[i] * 240 / total);
            if (bx + 4 + length > c.width)
                length = c.width - (bx + 4);
            if (length > 0)
                fill(c, bx + 4, y - 1, length, 9, winner ? kWinnerBar : kOtherBar, alpha * 220 / 255);
        }
        // Once a winner is set only its row is bright; until then each option tied for the lead
        // is, and none while there are no votes.
        const bool lit = p.winner >= 0 ? winner : (best > 0 && p.votes[i] == best);
        snprintf(line, sizeof line, "%d %-20.20s %4d", i + 1, p.options[i], (int)p.votes[i]);
        text(c, bx + 4, y, line, 30, lit ? kWhite : kDim, alpha);
    }
}

void draw_banner(const canvas &c, uint32_t now)
{
    const rez_chat_banner &b = g_chat.banner;
    const int alpha = chat_alpha(b.start, b.duration, now);
    if (alpha <= 0)
        return;
    int len = (int)strlen(b.text);
    int size = 1;
    // Double size if it fits, else single size, else cut: a canvas 640 wide takes up to 39
    // characters doubled and 79 single.
    if (16 * len <= c.width - 7)
        size = 2;
    else if (8 * len > c.width - 7)
        len = (c.width - 8) / 8;
    if (len <= 0)
        return;
    const int x = (c.width - 8 * size * len) / 2;
    const int y = c.height / 3 - (size == 2 ? 8 : 4);
    static const int kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int i = 0; i < len; i++) {
        const int gx = x + 8 * size * i;
        // Eight black copies around the letter form its outline, and the coloured one goes on top,
        // so it must come last.
        for (const auto &o : kAround)
            glyph(c, gx + o[0] * size, y + o[1] * size, b.text[i], 0x000000, alpha, size);
        glyph(c, gx, y, b.text[i], b.color, alpha, size);
    }
}

// The overlay's buffer and texture, kept between frames.
std::vector<uint32_t> s_buffer;
// Valid only as long as s_texture_owner, the renderer that made it; SDL frees a renderer's
// textures along with it.
SDL_Texture *s_texture = nullptr;
SDL_Renderer *s_texture_owner = nullptr;
int s_texture_w = 0, s_texture_h = 0;

// Follows the conditions of the draw functions, so that no buffer is filled or uploaded for
// nothing: effects without a label do not count, nor do chat lines while the panel is hidden.
bool something_running(uint32_t now)
{
    if (chat_running(g_chat.banner.start, g_chat.banner.duration, now))
        return true;
    if (g_chat.poll.count > 0 && chat_running(g_chat.poll.start, g_chat.poll.duration, now))
        return true;
    for (const rez_chat_pad_slot &s : g_chat.pad)
        if (s.active && s.label[0])
            return true;
    for (const rez_chat_ram_slot &s : g_chat.ram)
        if (s.active && s.label[0])
            return true;
    if (!g_chat.panel.show)
        return false;
    for (int i = 0; i < g_chat.held; i++) {
        const rez_chat_line &l = g_chat.lines[i];
        if (chat_running(l.start, l.duration, now))
            return true;
    }
    return false;
}

} // namespace

int rez_chat_overlay_size(int out_w, int out_h, int *scale, int *width, int *height)
{
    int s = g_chat.panel.scale;
    // Automatic scale aims at an overlay about 360 pixels high: 1080 gives 1260 / 360 = 3, 720
    // gives 2.
    if (s <= 0)
        s = (out_h + 180) / 360;
    // A low output rounds to 0, which would divide by zero below.
    if (s < 1)
        s = 1;
    const int w = out_w / s, h = out_h / s;
    if (scale)
        *scale = s;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return w >= 64 && h >= 64 ? 1 : 0;
}

int rez_chat_visible(uint32_t now_ms) { return g_chat.enabled && something_running(now_ms) ? 1 : 0; }

void rez_chat_render(uint32_t *pixels, int width, int height, uint32_t now_ms)
{
    if (!pixels || width < 1 || height < 1)
        return;
    // blend takes alpha 0 as untouched, so the last frame's pixels must be gone before drawing.
    memset(pixels, 0, (size_t)width * (size_t)height * sizeof(uint32_t));
    const canvas c{pixels, width, height};
    if (g_chat.panel.show)
        draw_panel(c, now_ms);
    draw_labels(c);
    draw_poll(c, now_ms);
    draw_banner(c, now_ms);
}

void rez_chat_release()
{
    if (s_texture)
        SDL_DestroyTexture(s_texture);
    s_texture = nullptr;
    s_texture_owner = nullptr;
    s_texture_w = s_texture_h = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint32_t>().swap(s_buffer);
}

void rez_chat_draw(SDL_Renderer *renderer)
{
    // One clock reading serves both the visibility test and the drawing, so the two agree.
    const uint32_t now = chat_now();
    if (!renderer || !rez_chat_visible(now))
        return;
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h) != 0)
        return;
    int scale = 1, w = 0, h = 0;
    if (!rez_chat_overlay_size(out_w, out_h, &scale, &w, &h))
        return;
    if (s_texture_owner != renderer) {
        // A texture of another renderer went with it; never touch it.
        s_texture = nullptr;
        s_texture_w = s_texture_h = 0;
    }
    if (!s_texture || s_texture_w != w || s_texture_h != h) {
        if (s_texture)
            SDL_DestroyTexture(s_texture);
        s_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        // After a failure the owner and size are cleared too, and the next frame tries again.
        s_texture_owner = s_texture ? renderer : nullptr;
        s_texture_w = s_texture ? w : 0;
        s_texture_h = s_texture ? h : 0;
        if (!s_texture)
            return;
        SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(s_texture, SDL_ScaleModeNearest);
    }
    const size_t need = (size_t)w * (size_t)h;
    // The buffer only grows. A smaller overlay uses its start with rows of w words, which is why
    // the pitch below is w * 4.
    if (s_buffer.size() < need) {
        try {
            s_buffer.resize(need);
        } catch (...) {
            return;
        }
    }
    rez_chat_render(s_buffer.data(), w, h, now);
    if (SDL_UpdateTexture(s_texture, nullptr, s_buffer.data(), w * 4) != 0)
        return;
    int logical_w = 0, logical_h = 0;
    SDL_RenderGetLogicalSize(renderer, &logical_w, &logical_h);
    const SDL_bool integer = SDL_RenderGetIntegerScale(renderer);
    // With a logical size set, SDL would scale and letterbox dst; it is switched off so that dst
    // counts in output pixels, then put back after the copy.
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetScale(renderer, 1.0f, 1.0f);
    const SDL_Rect dst{0, 0, w * scale, h * scale};
    SDL_RenderCopy(renderer, s_texture, nullptr, &dst);
    SDL_RenderSetLogicalSize(renderer, logical_w, logical_h);
    SDL_RenderSetIntegerScale(renderer, integer);
}
