// The program's PNG writer (RGB, stored deflate blocks), used by the headless runner, the
// window's screenshots, the tools and the tests; and the frame-index hash that tests and the
// driver print to compare pictures. Pure functions over caller memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Builds the whole PNG file of ARGB pixels (alpha dropped; `stride` pixels per row) in
// memory. false on bad arguments, a size that does not fit or no memory.
bool png_encode_argb(const uint32_t *pixels, int width, int height, int stride, std::vector<uint8_t> *out);

// Writes ARGB pixels (alpha dropped) as a PNG file. The whole file is built in memory and stored
// by atomic replacement. 0, or -1 on failure (bad arguments, size overflow, allocation, write).
int png_write_argb(const char *path, const uint32_t *pixels, int width, int height, int stride);
// The same into an open stream. 0 or -1.
int png_write_argb_stream(FILE *file, const uint32_t *pixels, int width, int height, int stride);
// One chunk (length, type, data, CRC) into an open stream. 0 or -1.
int png_write_chunk(FILE *file, const char type[4], const uint8_t *data, uint32_t length);
// The table-driven CRC-32 step (the caller inverts before and after).
uint32_t png_crc_update(uint32_t crc, const uint8_t *data, size_t length);
// Writes a block to a stream; 1 when all of it was written.
int png_file_sink(FILE *file, const void *data, size_t length);

// FNV-1a (64-bit) over the 61,440 picture indexes of a 256 x 240 frame, each as two bytes,
// low byte first.
uint64_t frame_index_hash(const uint16_t *index);
