// The rollback state image: a cycle save-state image (runtime/rez_state.h) followed by a
// 16-byte trailer with the frame's logical controller bytes and extra input bits. Snapshots,
// digests and the final-state file are made of it. One image is made per tick at most and
// cached until the machine runs or loads again; its four FNV-1a digests (master, "cpu_wram",
// "ppu", "apu_io_mods") are computed once when it is made.
//
// Main thread only. The cache owns its buffer; returned pointers stay valid until the next
// image is made.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    NES_RB_TRAILER_SIZE = 16,
    NES_RB_IMAGE_MIN = 48, // the save-state header and the trailer
};

struct nes_rb_state_trailer {
    char magic[8];      // "CYCRBIN2"
    uint8_t logical[4]; // the four logical controller bytes, player 0 first
    uint8_t extra[4];   // bits 0..1 of the four game-input words
};
static_assert(sizeof(nes_rb_state_trailer) == 16, "the rollback trailer is 16 bytes");

struct nes_rb_state_timing_record {
    uint64_t saves, loads, digests;
    double save_p50, save_p99, load_p50, load_p99, digest_p50, digest_p99; // microseconds
    size_t bytes;                                                          // the current image length
};

// The cached image, made when the cache is not valid; null (length 0) on failure.
const uint8_t *nes_rb_state_image(size_t *out_length);
// The machine changed: the next query makes a new image.
void nes_rb_state_invalidate();
// Copies the image into dst: its length, or 0 without an image, destination or room.
size_t nes_rb_state_save(uint8_t *dst, size_t capacity, size_t *out_length);
// Restores the machine from an image: 1, or 0 refused (the machine untouched).
int nes_rb_state_load(const uint8_t *image, size_t length);
// The four digests of the current image (zeros without one); returns the image or null.
const uint8_t *nes_rb_state_digest(uint32_t out[4]);
uint32_t nes_rb_state_digest_master();
// The four digests of any image (zeros for a null image or one below 48 bytes).
void nes_rb_digest_image(const uint8_t *image, size_t length, uint32_t out[4]);
// "cpu_wram", "ppu", "apu_io_mods" for 0..2, else "unknown".
const char *nes_rb_part_name(int index);
// Names the place of a byte offset ("cycle.header+N", "cycle.TAG +N", "logical-input+N", "size").
void nes_rb_state_describe(const uint8_t *image, size_t length, size_t offset, char *buffer, size_t size);
// The first differing byte of two images and its description in a; SIZE_MAX and "" when equal.
size_t nes_rb_state_first_diff(const uint8_t *a, size_t a_length, const uint8_t *b, size_t b_length, char *buffer,
                               size_t size);
void nes_rb_state_timing(nes_rb_state_timing_record *out);
void nes_rb_state_log_timing(const char *tag);
void nes_rb_log_bridge();
// Percentiles of n float samples (copied and sorted): p50 at (n-1)/2, p99 at (n-1)*0.99.
void nes_rb_percentiles(const float *samples, size_t n, double *p50, double *p99);
// Tests: forgets the cache and the timing samples.
void nes_rb_state_reset_for_tests();
