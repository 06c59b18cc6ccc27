// PNG pictures of the machine's frames for tests: the 256 x 240 palette-index picture turned
// into RGB through the 512-colour palette and written with the program's PNG writer
// (diagnostics/png_file.h, which also holds frame_index_hash); and reading a PNG back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diagnostics/png_file.h"

// Converts 256 x 240 picture indexes (9 bits used) into packed RGB bytes through
// hw_palette_argb (hw_palette_init is called first). out receives 256 * 240 * 3 bytes.
void png_frame_rgb(const uint16_t *index, std::vector<uint8_t> *out);

// Writes a picture of `index` (256 x 240 palette indexes, e.g. hw_frame_index) as an RGB PNG
// to path by atomic replacement, so that a failed write leaves no half-written file. Returns 1, or 0 with a message
// (always terminated).
int png_write_frame(const char *path, const uint16_t *index, char *msg, size_t msg_size);

// Writes packed RGB bytes (width * height * 3) as a PNG the same way. Returns 1, or 0 with a
// message.
int png_write_rgb(const char *path, const uint8_t *rgb, int width, int height, char *msg, size_t msg_size);

// Reads a PNG file into packed RGB bytes. Returns 1 with the size, or 0 with a message.
int png_read_rgb(const char *path, std::vector<uint8_t> *rgb, int *width, int *height, char *msg, size_t msg_size);
