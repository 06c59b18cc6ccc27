// Emoji in chat lines and player names: finding emoji sequences in UTF-8 text, rendering a
// sequence into an RGBA bitmap, and country flags from a sheet of 26 x 26 cells indexed by
// the two letters of a regional-indicator pair. Colour emoji come from a colour font through
// FreeType, each sequence shaped by HarfBuzz into the font's glyph for it (vorel_emoji_set_font
// names the font; the backend is "freetype" once a test render works, else "none" and only
// flags render). UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct EmojiBitmap {
  int32_t width;
  int32_t height;
  unsigned char *pixels;  // RGBA, rows top to bottom, straight alpha; owned, see vorel_emoji_free
};

// 1 and the first emoji sequence at or after start (its offset and length); 0 when none or a
// pointer is null.
int vorel_emoji_scan(const char *text, size_t length, size_t start, size_t *out_offset, size_t *out_length);
// Renders a sequence at a pixel size (the record is cleared first); 1 or 0.
int vorel_emoji_render(const char *sequence, size_t length, int px, EmojiBitmap *out);
void vorel_emoji_free(EmojiBitmap *bitmap);
int vorel_emoji_backend_available(void);     // 1 when the FreeType renderer works
const char *vorel_emoji_backend_name(void);  // "freetype" or "none"
// The colour font the FreeType renderer uses (null or "": none, the default).
void vorel_emoji_set_font(const char *path);
// The sequence shaped over that font, px high (the record is cleared first): the font's one
// glyph for a joined sequence, skin tone, keycap, flag or variation selector, else its glyphs
// side by side as laid out; 1 or 0 (no font, a character without a glyph, no colour bitmap,
// px outside 1..1024, a sequence longer than 256 bytes).
int vorel_emoji_render_freetype(const char *sequence, size_t length, int px, EmojiBitmap *out);
// 1 when a test render of U+1F600 works with the current font (decided once per font).
int vorel_emoji_freetype_available(void);
const char *vorel_emoji_freetype_name(void);  // "freetype" or "none"

// Loads the flag sheet (width and height above 25 and divisible by 26); 1 when loaded, 0
// otherwise (the previous sheet stays).
int vorel_emoji_flags_load(const char *path);
// The same from RGBA pixels (copied).
int vorel_emoji_flags_load_rgba(const unsigned char *pixels, int width, int height);
int vorel_emoji_flags_available(void);
int vorel_emoji_flags_has(char a, char b);
// 1 when the sequence is exactly two regional indicators (8 bytes); the letters 'A'..'Z'.
int vorel_emoji_flags_code(const char *sequence, size_t length, char *a, char *b);
// The flag of a letter pair scaled to px high; 1 or 0.
int vorel_emoji_flags_render(char a, char b, int px, EmojiBitmap *out);
