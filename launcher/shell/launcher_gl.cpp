// Image decoding (stb_image, PNG/JPEG/TGA only) and OpenGL textures.
#include "launcher/shell/launcher_gl.h"

#include <SDL_opengl.h>
#include <stdlib.h>

#include "platform/pl_file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
// stb_image refuses a picture wider or taller than this. At the limit, 16384 x 16384 x 4 bytes is
// 1 GiB, which still fits an int. launcher_image_load_rgba has no pixel-count check of its own, so
// this bounds what it may decode.
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Largest picture file read: a 16-megapixel picture fits well within it.
constexpr uint64_t kFileLimit = 256ull * 1024 * 1024;

// An empty file counts as a failure. On success the caller owns *data and releases it with free.
bool read_file(const char *path, uint8_t **data, size_t *size) {
  if (!path || !*path) return false;
  return pl_file_read_whole(path, 1, kFileLimit, data, size) == PL_FILE_READ_OK && *size > 0;
}

// stb_image reads a TGA file that ends early as if the missing pixels were black: such a file
// is refused here. True when data is a TGA picture whose pixel data is shorter than its
// header promises (raw or run-length coded).
bool tga_truncated(const uint8_t *d, size_t size) {
  // Shorter than the fixed 18-byte TGA header, so there is no header whose promise could be
  // checked.
  if (size < 18) return false;
  int type = d[2];
  // Types 9 to 11 are the run-length coded forms of types 1 to 3 (colour-mapped, true-colour,
  // grey).
  bool rle = type == 9 || type == 10 || type == 11;
  if (!(rle || type == 1 || type == 2 || type == 3)) return false;
  // The 16-bit fields are little-endian. bpp is in bytes, rounded up: 15 or 16 bits give 2, 24
  // bits give 3.
  size_t w = d[12] | (d[13] << 8), h = d[14] | (d[15] << 8), bpp = (d[16] + 7) / 8;
  // Entry count times bytes per entry: 256 entries of 24 bits take 768 bytes.
  size_t cmap = d[1] ? (size_t)(d[5] | (d[6] << 8)) * ((d[7] + 7) / 8) : 0;
  // The pixel data follows the header, an ID field of d[0] bytes and the colour map.
  size_t pos = 18 + d[0] + cmap, pixels = w * h;
  // The pos > size test must come before any size - pos, which is unsigned and would wrap to a
  // huge value.
  if (bpp == 0 || pos > size) return true;
  // For 10 x 10 pixels of 3 bytes with 299 bytes left, 299 / 3 = 99 is below 100, so the file is
  // short.
  if (!rle) return (size - pos) / bpp < pixels;
  for (size_t done = 0; done < pixels;) {
    if (pos >= size) return true;
    uint8_t packet = d[pos++];
    // The low seven bits hold the pixel count less one and the top bit marks a run. With 3-byte
    // pixels, 0x83 is four pixels from 3 stored bytes, and 0x03 is four pixels from 12.
    size_t count = (size_t)(packet & 0x7f) + 1, bytes = (packet & 0x80) ? bpp : count * bpp;
    if (size - pos < bytes) return true;
    pos += bytes;
    // count is at least 1, so the loop always ends. A last packet may run past the final pixel
    // without counting as an error.
    done += count;
  }
  return false;
}

// stb_image takes an int length.
bool fits_int(size_t size) { return size <= 0x7fffffffu; }

// True when stb_image may be given the file: an int length and no short TGA.
bool decodable(const uint8_t *data, size_t size) {
  if (!fits_int(size)) return false;
  int w, h, comp;
  // Only a file that stb recognises as TGA is checked against the TGA layout.
  bool png_or_jpeg = size >= 4 && ((data[0] == 0x89 && data[1] == 'P') || (data[0] == 0xFF && data[1] == 0xD8));
  // TGA has no leading signature, so stb_image itself is asked whether it knows the file. Data it
  // does not recognise passes here and is turned down by the info or load call that follows.
  if (!png_or_jpeg && stbi_info_from_memory(data, (int)size, &w, &h, &comp) && tga_truncated(data, size)) return false;
  return true;
}

// Shared by the plain and the keyed load. The variable zero doubles as the result: it stays all
// zero on every early exit and is replaced only after the upload.
LauncherTexture load_texture(const char *path, bool keyed, int tolerance) {
  LauncherTexture zero = {0, 0, 0};
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!read_file(path, &data, &size)) return zero;
  // Declared before the first goto, because C++ forbids jumping forward past an initialised
  // variable.
  int w = 0, h = 0, comp = 0;
  GLint max_size = 0;
  unsigned char *pixels = nullptr;
  if (!decodable(data, size) || !stbi_info_from_memory(data, (int)size, &w, &h, &comp)) goto done;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Judged from the header alone, before decoding allocates width x height x 4 bytes (64 MiB at
  // the pixel limit).
  if (!launcher_texture_size_ok(w, h, max_size)) goto done;
  // The final 4 forces RGBA output; comp receives the file's own channel count and is not used.
  pixels = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
  if (!pixels || w < 1 || h < 1) goto done;
  // Must run before the upload, which copies the pixels.
  if (keyed) launcher_image_colorkey(pixels, w, h, tolerance);
  zero = launcher_texture_from_rgba(pixels, w, h);
done:
  if (pixels) stbi_image_free(pixels);
  free(data);
  return zero;
}

}  // namespace

int launcher_texture_size_ok(int width, int height, int max_texture_size) {
  if (width < 1 || height < 1) return 0;
  // Multiplied in 64 bits, since 65536 x 65536 overflows an int. 4096 x 4096 is exactly the limit
  // and passes.
  if ((int64_t)width * height > LAUNCHER_TEXTURE_MAX_PIXELS) return 0;
  int larger = width > height ? width : height;
  // A max_texture_size of 0, the value load_texture starts from, refuses every picture.
  return max_texture_size >= larger;
}

// Makes no OpenGL call, so it works without a context and applies neither the GPU limit nor the
// pixel limit. width and height are written only on success, and either may be null.
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height) {
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!read_file(path, &data, &size)) return nullptr;
  int w = 0, h = 0, comp = 0;
  unsigned char *pixels = decodable(data, size) ? stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4) : nullptr;
  free(data);
  if (pixels && (w < 1 || h < 1)) {
    stbi_image_free(pixels);
    pixels = nullptr;
  }
  if (!pixels) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

void launcher_image_free(unsigned char *pixels) {
  if (pixels) stbi_image_free(pixels);
}

int launcher_image_probe(const char *path, int *width, int *height) {
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!read_file(path, &data, &size)) return 0;
  int w = 0, h = 0, comp = 0;
  // Tests the length only, not decodable, so a TGA with missing pixel data still reports its size
  // here although loading it fails.
  int ok = fits_int(size) && stbi_info_from_memory(data, (int)size, &w, &h, &comp);
  free(data);
  if (!ok) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

void launcher_image_colorkey(unsigned char *pixels, int width, int height, int tolerance) {
  if (!pixels || width < 1 || height < 1) return;
  if (tolerance < 0) tolerance = 0;
  // The key is the top-left pixel, whose own difference is 0, so that pixel always becomes
  // transparent.
  int r0 = pixels[0], g0 = pixels[1], b0 = pixels[2];
  size_t count = (size_t)width * (size_t)height;
  for (size_t i = 0; i < count; i++) {
    unsigned char *p = pixels + i * 4;
    int dr = abs(p[0] - r0), dg = abs(p[1] - g0), db = abs(p[2] - b0);
    int d = dr > dg ? dr : dg;
    if (db > d) d = db;
    // With key (255, 0, 255), the pixel (250, 8, 255) differs by 5, 8 and 0, so d is 8: cleared at
    // tolerance 8, kept at 7. Only alpha is written, and pixels that do not match keep theirs.
    if (d <= tolerance) p[3] = 0;
  }
}

LauncherTexture launcher_texture_load(const char *path) { return load_texture(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
  return load_texture(path, true, tolerance);
}

LauncherTexture launcher_texture_from_rgba(const unsigned char *pixels, int width, int height) {
  LauncherTexture t = {0, 0, 0};
  if (!pixels || width <= 0 || height <= 0) return t;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Rows are tightly packed. This is context state and stays at 1 after the call.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
  // the texture would be incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // OpenGL copies the pixels, so the caller may free them as soon as this returns.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Leaves no 2D texture bound on the active unit; the earlier binding is not restored.
  glBindTexture(GL_TEXTURE_2D, 0);
  t.texture = name;
  t.width = width;
  t.height = height;
  return t;
}

void launcher_texture_free(LauncherTexture *texture) {
  if (!texture || texture->texture == 0) return;
  GLuint name = texture->texture;
  glDeleteTextures(1, &name);
  // With the name cleared, a second call on the same struct does nothing.
  texture->texture = 0;
}
