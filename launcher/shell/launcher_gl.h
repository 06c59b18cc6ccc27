// Pictures for the launcher: image files (PNG, JPEG, TGA) decoded to 8-bit RGBA buffers and
// uploaded as OpenGL textures, with a size check against what the GPU accepts and an
// optional colour key. Texture calls need the launcher window's OpenGL context current.
// Failures write nothing and give a zero texture or a null buffer.
#pragma once

#include <stdint.h>

struct LauncherTexture {
  uint32_t texture;  // OpenGL texture name; 0 means none
  int32_t width;     // pixels
  int32_t height;
};

enum : int64_t { LAUNCHER_TEXTURE_MAX_PIXELS = 16777216 };

// Decodes the file into RGBA rows top to bottom (free with launcher_image_free); null when the
// path is null or empty, the file does not decode, or a dimension is not positive.
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(unsigned char *pixels);
// 1 and the size when the file's header names a PNG, JPEG or TGA picture; nothing decoded.
int launcher_image_probe(const char *path, int *width, int *height);

LauncherTexture launcher_texture_load(const char *path);
// Pixels whose largest channel difference from the top-left pixel is at most tolerance
// become transparent (a negative tolerance counts as 0).
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
// A texture from caller pixels (not freed); zero for null pixels or a size not positive.
LauncherTexture launcher_texture_from_rgba(const unsigned char *pixels, int width, int height);
// Deletes the texture when it has a name and sets the name to 0 (the size stays).
void launcher_texture_free(LauncherTexture *texture);

// The colour key on a decoded buffer (as the keyed load applies it).
void launcher_image_colorkey(unsigned char *pixels, int width, int height, int tolerance);
// 1 when a picture of width x height may become a texture on a GPU whose largest texture
// is max_texture_size.
int launcher_texture_size_ok(int width, int height, int max_texture_size);
