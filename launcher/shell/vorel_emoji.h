// Emoji in chat lines and player names: finding emoji sequences in UTF-8 text, rendering a
// sequence into an RGBA bitmap, and country flags from a sheet of 26 x 26 cells indexed by
// the two letters of a regional-indicator pair. This system has no colour emoji font
// service: the backend is "none" and only flags render. UI thread only.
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
int vorel_emoji_scan(const char *text, size_t length, size_t start, size_t *out_offset,
                     size_t *out_length);
// Renders a sequence at a pixel size (the record is cleared first); 1 or 0.
int vorel_emoji_render(const char *sequence, size_t length, int px, EmojiBitmap *out);
void vorel_emoji_free(EmojiBitmap *bitmap);
int vorel_emoji_backend_available(void);  // 0: no colour emoji service here
const char *vorel_emoji_backend_name(void);  // "none"
int vorel_emoji_render_freetype(void);  // 0
const char *vorel_emoji_freetype_name(void);  // "none"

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
