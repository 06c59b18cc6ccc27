// Overlay text: a built-in 3 x 5 pixel font drawn straight into 32-bit ARGB frames (one
// word per pixel, rows of the frame width, top row first), and a "toast" box at the top of
// a picture with a gold title and up to seven further lines. No allocation, no state;
// callable from any thread on frames the caller owns.
#pragma once

#include <stdint.h>

// The five row bytes of a character's glyph (bit 2 the left column, bit 0 the right), or
// null for the terminator, a blank or a character without a glyph. Lower case uses the
// upper-case glyphs.
const uint8_t *rez_overlay_glyph(char character);

// Draws text at (x, y) with every glyph pixel a scale-by-scale square in the colour's RGB
// (alpha forced to 0xFF), clipped to the frame. Each character, drawn or not, advances x by
// 4 * scale. Returns the x after the text. A scale below 1 or a null text draws nothing.
int rez_overlay_text(uint32_t *pixels, int width, int height, int x, int y, int scale, uint32_t color,
                     const char *text);

// Draws a toast box: the title (gold) as the first line and the text's lines (split at line
// feeds, light grey) below it, at most eight lines of at most 95 characters. Nothing when
// both title and text are null or empty.
void rez_overlay_toast(uint32_t *pixels, int width, int height, const char *title, const char *text);
