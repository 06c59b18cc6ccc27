// Colour emoji through FreeType and HarfBuzz: a sequence is shaped over a colour font
// (Debian's Noto Color Emoji: bitmaps in premultiplied BGRA at one fixed size), so that people
// joined by U+200D, a skin-tone modifier, a keycap, a flag and a variation selector become the
// one glyph the font has for them; where the font has none, the shaped glyphs are drawn side by
// side as a text renderer lays them out. The picture is scaled to the pixel size asked for and
// turned into straight RGBA. Built where FreeType and HarfBuzz are found (REZ_HAVE_FREETYPE).
#include "launcher/shell/vorel_emoji.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/pl_file.h"

#if REZ_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace {

// The largest colour font read (Noto Color Emoji is about 10 MB).
constexpr uint64_t kFontLimit = 64ull << 20;

struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t *shaper = nullptr;  // the same font for HarfBuzz, scaled to the strike in 26.6 pixels
  uint8_t *data = nullptr;      // the font file, shared by both
  std::string path;             // the font the face was opened from
  bool tried = false;
};

Face g_face;
std::string g_font;  // vorel_emoji_set_font

void close_face() {
  if (g_face.shaper) hb_font_destroy(g_face.shaper);
  if (g_face.face) FT_Done_Face(g_face.face);
  if (g_face.library) FT_Done_FreeType(g_face.library);
  free(g_face.data);
  g_face = Face{};
}

FT_Face face() {
  if (g_face.tried && g_face.path == g_font) return g_face.face;
  close_face();
  g_face.tried = true;
  g_face.path = g_font;
  size_t size = 0;
  if (g_font.empty() || pl_file_read_whole(g_font.c_str(), 1, kFontLimit, &g_face.data, &size) != PL_FILE_READ_OK)
    return nullptr;
  if (FT_Init_FreeType(&g_face.library) != 0) return nullptr;
  if (FT_New_Memory_Face(g_face.library, g_face.data, (FT_Long)size, 0, &g_face.face) != 0 ||
      !FT_HAS_COLOR(g_face.face)) {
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
  hb_blob_t *blob =
      hb_blob_create((const char *)g_face.data, (unsigned)size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t *shaped_face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  g_face.shaper = hb_font_create(shaped_face);
  hb_face_destroy(shaped_face);
  // Positions in 26.6 pixels of the selected strike, as FreeType's metrics are.
  int scale = (int)g_face.face->size->metrics.x_ppem * 64;
  hb_font_set_scale(g_face.shaper, scale, scale);
  return g_face.face;
}

// One shaped glyph: its id in the font and where the pen stands (26.6 strike pixels).
struct Placed {
  unsigned glyph;
  long x, y;
};

// The glyphs HarfBuzz makes of the sequence; empty when any of them is missing from the font.
std::vector<Placed> shape(const char *sequence, size_t length) {
  std::vector<Placed> out;
  hb_buffer_t *buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, sequence, (int)length, 0, (int)length);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(g_face.shaper, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);
  long pen_x = 0, pen_y = 0;
  for (unsigned i = 0; i < count; i++) {
    if (info[i].codepoint == 0) {
      out.clear();
      break;
    }
    out.push_back({info[i].codepoint, pen_x + pos[i].x_offset, pen_y + pos[i].y_offset});
    pen_x += pos[i].x_advance;
    pen_y += pos[i].y_advance;
  }
  hb_buffer_destroy(buffer);
  return out;
}

// A premultiplied BGRA picture at the font's strike.
struct Canvas {
  int width = 0, height = 0;
  std::vector<unsigned char> bgra;
};

// The shaped glyphs drawn into one picture as laid out (glyphs without a picture, such as a
// joiner, take no room); false when no glyph has a colour picture.
bool draw(FT_Face f, const std::vector<Placed> &glyphs, Canvas *canvas) {
  struct Picture {
    int left, top, width, rows;
    std::vector<unsigned char> bgra;
  };
  std::vector<Picture> pictures;
  for (const Placed &g : glyphs) {
    if (FT_Load_Glyph(f, g.glyph, FT_LOAD_COLOR) != 0) return false;
    if (f->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return false;
    const FT_Bitmap &b = f->glyph->bitmap;
    if (b.width == 0 || b.rows == 0) continue;
    if (b.pixel_mode != FT_PIXEL_MODE_BGRA) return false;
    Picture p{(int)((g.x >> 6) + f->glyph->bitmap_left),
              (int)(f->glyph->bitmap_top + (g.y >> 6)),
              (int)b.width,
              (int)b.rows,
              {}};
    p.bgra.resize((size_t)p.width * p.rows * 4);
    for (int y = 0; y < p.rows; y++)
      memcpy(&p.bgra[(size_t)y * p.width * 4], b.buffer + (ptrdiff_t)y * b.pitch, (size_t)p.width * 4);
    pictures.push_back(std::move(p));
  }
  if (pictures.empty()) return false;
  int left = pictures[0].left, right = left, top = pictures[0].top, bottom = top;
  for (const Picture &p : pictures) {
    if (p.left < left) left = p.left;
    if (p.left + p.width > right) right = p.left + p.width;
    if (p.top > top) top = p.top;
    if (p.top - p.rows < bottom) bottom = p.top - p.rows;
  }
  canvas->width = right - left;
  canvas->height = top - bottom;
  if (canvas->width <= 0 || canvas->height <= 0 || canvas->width > 16384 || canvas->height > 4096) return false;
  canvas->bgra.assign((size_t)canvas->width * canvas->height * 4, 0);
  // Premultiplied pixels over one another: source + destination x (1 - source alpha).
  for (const Picture &p : pictures) {
    for (int y = 0; y < p.rows; y++) {
      unsigned char *dst = &canvas->bgra[((size_t)(top - p.top + y) * canvas->width + (p.left - left)) * 4];
      const unsigned char *src = &p.bgra[(size_t)y * p.width * 4];
      for (int i = 0; i < p.width * 4; i += 4) {
        unsigned keep = 255 - src[i + 3];
        for (int c = 0; c < 4; c++) dst[i + c] = (unsigned char)(src[i + c] + (dst[i + c] * keep + 127) / 255);
      }
    }
  }
  return true;
}

// The picture scaled so that its height is px, the width keeping the aspect, in straight RGBA.
int scale_to(const Canvas &canvas, int px, EmojiBitmap *out) {
  int sw = canvas.width, sh = canvas.height;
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
        const unsigned char *row = &canvas.bgra[(size_t)yy * sw * 4];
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

}  // namespace

void vorel_emoji_set_font(const char *path) { g_font = path ? path : ""; }

int vorel_emoji_render_freetype(const char *sequence, size_t length, int px, EmojiBitmap *out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!sequence || length == 0 || length > 256 || px <= 0 || px > 1024 || !out) return 0;
  FT_Face f = face();
  if (!f) return 0;
  std::vector<Placed> glyphs = shape(sequence, length);
  Canvas canvas;
  if (glyphs.empty() || !draw(f, glyphs, &canvas)) return 0;
  return scale_to(canvas, px, out);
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
