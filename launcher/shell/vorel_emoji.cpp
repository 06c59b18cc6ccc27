// Emoji scanning, country flags from a sheet, and the (absent) colour emoji renderer.
#include "launcher/shell/vorel_emoji.h"

#include <stdlib.h>
#include <string.h>

#include "launcher/shell/launcher_gl.h"

namespace {

// Finds emoji in UTF-8 text by a small grammar over code point tables and produces their pictures.
// The scan walks the text character by character, asks for an element at each position and glues
// elements joined by U+200D into one sequence. Rendering tries the flag sheet first for a pair of
// regional indicators and otherwise hands the sequence to the FreeType renderer. The sheet is one
// shared record that a successful load replaces, and the flag functions fail while it is empty.
struct Range {
  uint32_t lo, hi;
};

// Characters that form an element on their own. This table is consulted before kTextEmoji.
const Range kDefaultEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}};

// Characters that count as emoji only when U+FE0F or a skin-tone modifier follows; alone they
// remain plain text.
const Range kTextEmoji[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},  {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},  {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},  {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611},   {0x2618, 0x2618},  {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},  {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},  {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},  {0x269B, 0x269C}, {0x26A0, 0x26A0},
    {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},   {0x26CF, 0x26CF},  {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},  {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},  {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},  {0x2763, 0x2764}, {0x27A1, 0x27A1},
    {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},  {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237}};

template <size_t N>
bool in(const Range (&table)[N], uint32_t c) {
  for (const Range &r : table) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

// The range holds 26 code points, one for each letter A to Z.
bool is_ri(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_modifier(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// U+E007F, the cancel tag, is left out on purpose, because element() needs it as the separate end
// of a tag run.
bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }
bool is_keycap_base(uint32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }

// Decodes one character at text[pos]; malformed input is U+FFFD of length 1. No check of
// overlong forms or surrogates.
uint32_t decode(const unsigned char *s, size_t len, size_t pos, size_t *used) {
  *used = 1;
  // Past the end the result is 0 with a length of 1, so callers compare the position with len
  // before trusting the character.
  if (pos >= len) return 0;
  unsigned c = s[pos];
  if (c < 0x80) return c;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0xFFFD;
  // A character cut off by the end of the text counts as malformed, and used stays 1, so the next
  // decode starts at the following byte.
  if (pos + n > len) return 0xFFFD;
  for (size_t i = 1; i < n; i++) {
    if ((s[pos + i] & 0xC0) != 0x80) return 0xFFFD;
    // Each continuation byte adds six bits: F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
    cp = (cp << 6) | (s[pos + i] & 0x3F);
  }
  *used = n;
  return cp;
}

// Length of the element at pos, 0 when none starts there.
size_t element(const unsigned char *s, size_t len, size_t pos) {
  size_t u;
  uint32_t c = decode(s, len, pos, &u);
  size_t p = pos + u;
  size_t u2;
  // A digit, '#' or '*' counts only with the enclosing keycap U+20E3 behind it, optionally after
  // U+FE0F. "1" with both is 1 + 3 + 3 = 7 bytes; "1" alone gives 0.
  if (is_keycap_base(c)) {
    uint32_t n = decode(s, len, p, &u2);
    if (p < len && n == 0xFE0F) {
      p += u2;
      n = decode(s, len, p, &u2);
    }
    if (p < len && n == 0x20E3) return p + u2 - pos;
    return 0;
  }
  // Two indicators make one 8-byte element, so a longer run splits into pairs from the left. A
  // single one left over is an element of 4 bytes.
  if (is_ri(c)) {
    uint32_t n = decode(s, len, p, &u2);
    if (p < len && is_ri(n)) return p + u2 - pos;
    return p - pos;
  }
  if (in(kDefaultEmoji, c)) {
    uint32_t n = decode(s, len, p, &u2);
    if (p < len && n == 0xFE0F) {
      p += u2;
      n = decode(s, len, p, &u2);
    }
    // The modifiers lie inside the table's range 0x1F300 to 0x1F64F, so one standing alone is an
    // element itself. The second test stops it from absorbing another modifier.
    if (p < len && is_modifier(n) && !is_modifier(c)) {
      p += u2;
      n = decode(s, len, p, &u2);
    }
    // A tag run belongs to the element only when its cancel tag is there.
    size_t q = p;
    bool tags = false;
    while (q < len && is_tag(n)) {
      q += u2;
      tags = true;
      n = decode(s, len, q, &u2);
    }
    // Without the cancel tag p stays in front of the tag run. A U+1F3F4 flag with five tags and
    // the cancel tag is 4 + 20 + 4 = 28 bytes.
    if (tags && q < len && n == 0xE007F) p = q + u2;
    return p - pos;
  }
  if (in(kTextEmoji, c)) {
    // Emoji with U+FE0F, or with a skin-tone modifier directly after it ("✌🏻" is written
    // without the selector).
    uint32_t n = decode(s, len, p, &u2);
    bool selector = p < len && n == 0xFE0F;
    if (selector) {
      p += u2;
      n = decode(s, len, p, &u2);
    }
    // U+270C directly followed by U+1F3FB is 3 + 4 = 7 bytes. With neither selector nor modifier
    // the result is 0 and the character stays text.
    if (p < len && is_modifier(n)) return p + u2 - pos;
    return selector ? p - pos : 0;
  }
  return 0;
}

// The pixel copy is owned here. Rows of the sheet stand for the first letter and columns for the
// second; has marks the cells that contain something visible.
struct FlagSheet {
  unsigned char *pixels = nullptr;
  int width = 0, height = 0, cell_w = 0, cell_h = 0;
  unsigned char has[26][26] = {};
};
FlagSheet g_flags;

int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

}  // namespace

// Callers find successive sequences by passing the previous offset plus length as the next start.
int vorel_emoji_scan(const char *text, size_t length, size_t start, size_t *out_offset, size_t *out_length) {
  if (!text || !out_offset || !out_length) return 0;
  const unsigned char *s = (const unsigned char *)text;
  for (size_t pos = start; pos < length;) {
    size_t n = element(s, length, pos);
    if (n == 0) {
      size_t u;
      // Skips a whole character rather than a byte, so the next attempt begins at a character
      // boundary.
      decode(s, length, pos, &u);
      pos += u;
      continue;
    }
    size_t end = pos + n;
    // Extends the sequence while a joiner is followed by another element. Two 4-byte emoji around
    // U+200D give 4 + 3 + 4 = 11 bytes. A joiner with no element behind it is left out.
    for (;;) {
      size_t u;
      if (end >= length || decode(s, length, end, &u) != 0x200D) break;
      size_t m = element(s, length, end + u);
      if (m == 0) break;
      end += u + m;
    }
    *out_offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}

// Clearing the record makes a second call harmless, since free accepts null.
void vorel_emoji_free(EmojiBitmap *bitmap) {
  if (!bitmap) return;
  free(bitmap->pixels);
  memset(bitmap, 0, sizeof(*bitmap));
}

int vorel_emoji_backend_available(void) { return vorel_emoji_freetype_available(); }
const char *vorel_emoji_backend_name(void) { return vorel_emoji_freetype_available() ? "freetype" : "none"; }

int vorel_emoji_render(const char *sequence, size_t length, int px, EmojiBitmap *out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!sequence || length == 0 || px <= 0 || !out) return 0;
  char a, b;
  // A pair whose cell is empty, or which has no sheet at all, falls through to the font.
  if (vorel_emoji_flags_code(sequence, length, &a, &b) && vorel_emoji_flags_has(a, b))
    return vorel_emoji_flags_render(a, b, px, out);
  return vorel_emoji_freetype_available() ? vorel_emoji_render_freetype(sequence, length, px, out) : 0;
}

int vorel_emoji_flags_load_rgba(const unsigned char *pixels, int width, int height) {
  // Zero is divisible by 26 too, so the lower bound is needed; it ensures cells of at least one
  // pixel.
  if (!pixels || width <= 25 || height <= 25 || width % 26 || height % 26) return 0;
  size_t bytes = (size_t)width * (size_t)height * 4;
  // The copy is made before the old sheet is freed, so a failed allocation leaves the old one in
  // use.
  unsigned char *copy = (unsigned char *)malloc(bytes);
  if (!copy) return 0;
  memcpy(copy, pixels, bytes);
  free(g_flags.pixels);
  g_flags.pixels = copy;
  g_flags.width = width;
  g_flags.height = height;
  g_flags.cell_w = width / 26;
  g_flags.cell_h = height / 26;
  for (int r = 0; r < 26; r++) {
    for (int c = 0; c < 26; c++) {
      unsigned char any = 0;
      for (int y = 0; y < g_flags.cell_h && !any; y++) {
        // Start of one pixel row of the cell. In a 520 x 520 sheet the cells are 20 x 20, and "US"
        // (row 20, column 18) starts at x = 360, y = 400. One pixel with non-zero alpha is enough
        // to mark the cell.
        const unsigned char *row = copy + ((size_t)(r * g_flags.cell_h + y) * width + (size_t)c * g_flags.cell_w) * 4;
        for (int x = 0; x < g_flags.cell_w && !any; x++) any = row[x * 4 + 3] != 0;
      }
      g_flags.has[r][c] = any;
    }
  }
  return 1;
}

int vorel_emoji_flags_load(const char *path) {
  if (!path || !*path) return 0;
  int w = 0, h = 0;
  unsigned char *pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return 0;
  int ok = vorel_emoji_flags_load_rgba(pixels, w, h);
  // The loader has taken its own copy, so the decoded image is released on success and on failure
  // alike.
  launcher_image_free(pixels);
  return ok;
}

int vorel_emoji_flags_available(void) { return g_flags.pixels != nullptr; }

int vorel_emoji_flags_has(char a, char b) {
  int r = letter_index(a), c = letter_index(b);
  if (!g_flags.pixels || r < 0 || c < 0) return 0;
  return g_flags.has[r][c];
}

int vorel_emoji_flags_code(const char *sequence, size_t length, char *a, char *b) {
  // A regional indicator takes 4 bytes, so only a length of 8 can be a pair.
  if (!sequence || length != 8) return 0;
  const unsigned char *s = (const unsigned char *)sequence;
  size_t u1, u2;
  uint32_t c1 = decode(s, length, 0, &u1);
  if (u1 != 4 || !is_ri(c1)) return 0;
  uint32_t c2 = decode(s, length, 4, &u2);
  if (u2 != 4 || !is_ri(c2)) return 0;
  // U+1F1FA is 20 past the first indicator, which gives 'U'.
  if (a) *a = (char)('A' + (c1 - 0x1F1E6));
  if (b) *b = (char)('A' + (c2 - 0x1F1E6));
  return 1;
}

int vorel_emoji_flags_render(char a, char b, int px, EmojiBitmap *out) {
  if (!out) return 0;
  memset(out, 0, sizeof(*out));
  int r = letter_index(a), c = letter_index(b);
  if (r < 0 || c < 0 || !g_flags.pixels || !g_flags.has[r][c] || px <= 0) return 0;
  int cw = g_flags.cell_w, ch = g_flags.cell_h;
  // Width follows the cell's aspect, rounded to nearest: a 30 x 20 cell at 16 high becomes 24
  // wide. A width that rounds to zero fails.
  int ow = (int)((double)cw * px / ch + 0.5);
  if (ow <= 0) return 0;
  unsigned char *dst = (unsigned char *)calloc((size_t)ow * (size_t)px, 4);
  if (!dst) return 0;
  for (int y = 0; y < px; y++) {
    // Each output row averages the source rows it covers: from 20 down to 16, row 0 takes source
    // row 0 and row 3 takes rows 3 and 4. When enlarging, the span can be empty, so it is widened
    // to one row.
    int y0 = (int)((double)y * ch / px);
    int y1 = (int)((double)(y + 1) * ch / px);
    if (y1 < y0 + 1) y1 = y0 + 1;
    if (y1 > ch) y1 = ch;
    for (int x = 0; x < ow; x++) {
      int x0 = (int)((double)x * cw / ow);
      int x1 = (int)((double)(x + 1) * cw / ow);
      if (x1 < x0 + 1) x1 = x0 + 1;
      if (x1 > cw) x1 = cw;
      double sr = 0, sg = 0, sb = 0, sa = 0;
      int n = 0;
      for (int sy = y0; sy < y1; sy++) {
        const unsigned char *row = g_flags.pixels + ((size_t)(r * ch + sy) * g_flags.width + (size_t)c * cw) * 4;
        for (int sx = x0; sx < x1; sx++) {
          const unsigned char *p = row + sx * 4;
          // Colours are weighted by alpha, so fully transparent pixels don't tint the flag's
          // edges. Dividing by sa below turns the sum back into straight colour.
          double w = p[3] / 255.0;
          sr += p[0] * w;
          sg += p[1] * w;
          sb += p[2] * w;
          sa += w;
          n++;
        }
      }
      unsigned char *o = dst + ((size_t)y * ow + x) * 4;
      // The buffer came zeroed from calloc, so a skipped pixel is fully transparent.
      if (n == 0 || sa <= 0) continue;
      o[0] = (unsigned char)(int)(sr / sa + 0.5);
      o[1] = (unsigned char)(int)(sg / sa + 0.5);
      o[2] = (unsigned char)(int)(sb / sa + 0.5);
      // Alpha is averaged over all n pixels: half opaque and half clear gives 128.
      o[3] = (unsigned char)(int)(sa / n * 255 + 0.5);
    }
  }
  // Filled in only on success, so a failed call leaves the record cleared. The caller then owns
  // the pixels and releases them with vorel_emoji_free.
  out->width = ow;
  out->height = px;
  out->pixels = dst;
  return 1;
}
