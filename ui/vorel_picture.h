// Shared by the runtime UI's picture code (software renderer, frame blend, flash guard): the
// check of a caller's 32-bit picture, and its row access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// True when width and height are at least 1, pitch is at least 4 x width, and the bytes from
// the first row to the end of the last one fit the address space; *count (when given) receives
// width x height.
inline bool vorel_picture_ok(const void *pixels, int width, int height, int pitch, size_t *count = nullptr)
{
    if (!pixels || width < 1 || height < 1 || pitch < 0 || (int64_t)pitch < 4 * (int64_t)width)
        return false;
    uint64_t bytes = (uint64_t)pitch * (uint64_t)(height - 1) + 4 * (uint64_t)width;
    uint64_t pixel_count = (uint64_t)width * (uint64_t)height;
    if (bytes > (uint64_t)PTRDIFF_MAX || pixel_count > (uint64_t)PTRDIFF_MAX / 4)
        return false;
    if (count)
        *count = (size_t)pixel_count;
    return true;
}

// Start of row y.
inline uint8_t *vorel_picture_row(void *pixels, int pitch, int y)
{
    return (uint8_t *)pixels + (size_t)pitch * (size_t)y;
}

// Row y as 32-bit words when the picture and its pitch are 4-byte aligned (the usual case,
// which the fast loops take); null otherwise, for the byte-wise loops.
inline uint32_t *vorel_picture_row32(void *pixels, int pitch, int y)
{
    if (((uintptr_t)pixels | (uintptr_t)(unsigned)pitch) & 3)
        return nullptr;
    return (uint32_t *)vorel_picture_row(pixels, pitch, y);
}

// One pixel, at any byte alignment.
inline uint32_t vorel_pixel_get(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void vorel_pixel_put(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
