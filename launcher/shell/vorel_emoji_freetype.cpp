// Colour emoji through FreeType: the glyph of a sequence's first character in a colour font
// (Debian's Noto Color Emoji: bitmaps in premultiplied BGRA at one fixed size), scaled to the
// pixel size asked for and turned into straight RGBA. Without shaping, a sequence joined by
// U+200D shows its first emoji. Built where FreeType is found (REZ_HAVE_FREETYPE).
#include "launcher/shell/vorel_emoji.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/pl_utf8.h"

#if REZ_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string path;  // the font the face was opened from
  bool tried = false;
};

Face g_face;
std::string g_font;  // vorel_emoji_set_font

void close_face() {
  if (g_face.face) FT_Done_Face(g_face.face);
  if (g_face.library) FT_Done_FreeType(g_face.library);
  g_face = Face{};
}

FT_Face face() {
  if (g_face.tried && g_face.path == g_font) return g_face.face;
  close_face();
  g_face.tried = true;
  g_face.path = g_font;
  if (g_font.empty() || FT_Init_FreeType(&g_face.library) != 0) return nullptr;
  if (FT_New_Face(g_face.library, g_font.c_str(), 0, &g_face.face) != 0 || !FT_HAS_COLOR(g_face.face)) {
    if (g_face.face) FT_Done_Face(g_face.face);
    g_face.face = nullptr;
    return nullptr;
  }
  // A bitmap font: its largest strike; an outline font: a size near the common strike.
  if (g_face.face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < g_face.face->num_fixed_sizes; i++)
      if (g_face.face->available_sizes[i].height > g_face.face->available_sizes[best].height) best = i;
    FT_Select_Size(g_face.face, best);
  } else {
    FT_Set_Pixel_Sizes(g_face.face, 0, 128);
  }
  return g_face.face;
}

}  // namespace

void vorel_emoji_set_font(const char *path) { g_font = path ? path : ""; }

int vorel_emoji_render_freetype(const char *sequence, size_t length, int px, EmojiBitmap *out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!sequence || length == 0 || px <= 0 || px > 1024 || !out) return 0;
  FT_Face f = face();
  if (!f) return 0;
  size_t used = 0;
  int32_t code = pl_utf8_decode(sequence, length, &used);
  if (code < 0) return 0;
  FT_UInt glyph = FT_Get_Char_Index(f, (FT_ULong)code);
  if (glyph == 0 || FT_Load_Glyph(f, glyph, FT_LOAD_COLOR) != 0) return 0;
  if (f->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return 0;
  const FT_Bitmap &b = f->glyph->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_BGRA || b.width == 0 || b.rows == 0) return 0;
  // Scaled so that the glyph's height is px, the width keeping the aspect.
  int sw = (int)b.width, sh = (int)b.rows;
  int w = (int)((double)sw * px / sh + 0.5);
  if (w < 1) w = 1;
  unsigned char *pixels = (unsigned char *)calloc((size_t)w * px, 4);
  if (!pixels) return 0;
  for (int y = 0; y < px; y++) {
    int y0 = y * sh / px, y1 = (y + 1) * sh / px;
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > sh) y1 = sh;
    for (int x = 0; x < w; x++) {
      int x0 = x * sw / w, x1 = (x + 1) * sw / w;
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > sw) x1 = sw;
      // Premultiplied sums average correctly; straight colour comes from dividing by alpha.
      unsigned long sb = 0, sg = 0, sr = 0, sa = 0, n = 0;
      for (int yy = y0; yy < y1; yy++) {
        const unsigned char *row = b.buffer + (ptrdiff_t)yy * b.pitch;
        for (int xx = x0; xx < x1; xx++) {
          sb += row[xx * 4 + 0];
          sg += row[xx * 4 + 1];
          sr += row[xx * 4 + 2];
          sa += row[xx * 4 + 3];
          n++;
        }
      }
      unsigned char *p = pixels + ((size_t)y * w + x) * 4;
      if (n == 0 || sa == 0) continue;
      auto straight = [&](unsigned long c) {
        unsigned long v = (c * 255 + sa / 2) / sa;
        return (unsigned char)(v > 255 ? 255 : v);
      };
      p[0] = straight(sr);
      p[1] = straight(sg);
      p[2] = straight(sb);
      p[3] = (unsigned char)((sa + n / 2) / n);
    }
  }
  out->width = w;
  out->height = px;
  out->pixels = pixels;
  return 1;
}

int vorel_emoji_freetype_available(void) {
  // Decided by a test render of U+1F600 at 16 pixels, once per font.
  static std::string decided_for = "\x01";
  static int verdict = 0;
  if (decided_for != g_font) {
    decided_for = g_font;
    EmojiBitmap test;
    verdict = vorel_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &test);
    vorel_emoji_free(&test);
  }
  return verdict;
}

const char *vorel_emoji_freetype_name(void) { return vorel_emoji_freetype_available() ? "freetype" : "none"; }

#else

void vorel_emoji_set_font(const char *) {}
int vorel_emoji_freetype_available(void) { return 0; }
int vorel_emoji_render_freetype(const char *, size_t, int, EmojiBitmap *out) {
  if (out) memset(out, 0, sizeof(*out));
  return 0;
}
const char *vorel_emoji_freetype_name(void) { return "none"; }

#endif
