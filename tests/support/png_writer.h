// PNG pictures of the machine's frames: the 256 x 240 palette-index picture turned into RGB
// through the 512-colour palette and written with stb_image_write; and reading a PNG back
// for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// FNV-1a (64-bit) over the 61,440 picture indexes, each as two bytes, low byte first: the
// frame-index hash that tests and the driver print to compare pictures.
uint64_t frame_index_hash(const uint16_t *index);

// Converts 256 x 240 picture indexes (9 bits used) into packed RGB bytes through
// hw_palette_argb (hw_palette_init is called first). out receives 256 * 240 * 3 bytes.
void png_frame_rgb(const uint16_t *index, std::vector<uint8_t> *out);

// Writes a picture of `index` (256 x 240 palette indexes, e.g. hw_frame_index) as an RGB PNG
// to path, through a temporary file renamed into place so that a failed write leaves no
// half-written file. Returns 1, or 0 with a message (always terminated).
int png_write_frame(const char *path, const uint16_t *index, char *msg, size_t msg_size);

// Writes packed RGB bytes (width * height * 3) as a PNG the same way. Returns 1, or 0 with a
// message.
int png_write_rgb(const char *path, const uint8_t *rgb, int width, int height, char *msg,
                  size_t msg_size);

// Reads a PNG file into packed RGB bytes. Returns 1 with the size, or 0 with a message.
int png_read_rgb(const char *path, std::vector<uint8_t> *rgb, int *width, int *height, char *msg,
                 size_t msg_size);
