// The frame blend: byte-wise average (rounded down) of each picture with the previous input.
#include "ui/vorel_frame_blend.h"

#include <cstdlib>
#include <cstring>

#include "ui/vorel_picture.h"

struct VorelFrameBlend {
    uint32_t *previous;    // last input picture, width x height, rows packed
    uint64_t capacity;     // pixels previous holds; only grows
    int32_t width, height; // size of the stored picture
    uint32_t has_previous; // previous holds a picture of this size
};

namespace {

inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// One aligned row: out becomes the average with prev; prev takes the input when store is set.
void blend_row(uint32_t *__restrict out, uint32_t *__restrict prev, int n, bool store)
{
    if (store) {
        for (int x = 0; x < n; x++) {
            uint32_t in = out[x];
            out[x] = average(in, prev[x]);
            prev[x] = in;
        }
    } else {
        for (int x = 0; x < n; x++)
            out[x] = average(out[x], prev[x]);
    }
}

// Makes room for a picture of this size; on a new size forgets the stored picture.
bool prepare(VorelFrameBlend *s, int width, int height, size_t count)
{
    if (s->previous && s->width == width && s->height == height)
        return true;
    if (!s->previous || s->capacity < count) {
        uint32_t *grown = (uint32_t *)malloc(count * sizeof *grown);
        if (!grown)
            return false;
        free(s->previous);
        s->previous = grown;
        s->capacity = count;
    }
    s->width = width;
    s->height = height;
    s->has_previous = 0;
    return true;
}

} // namespace

VorelFrameBlend *vorel_frame_blend_create() { return (VorelFrameBlend *)calloc(1, sizeof(VorelFrameBlend)); }

void vorel_frame_blend_destroy(VorelFrameBlend *state)
{
    if (!state)
        return;
    free(state->previous);
    free(state);
}

void vorel_frame_blend_reset(VorelFrameBlend *state)
{
    if (state)
        state->has_previous = 0;
}

int vorel_frame_blend_apply(VorelFrameBlend *state, void *pixels, int width, int height, int pitch)
{
    size_t count = 0;
    if (!state || !vorel_picture_ok(pixels, width, height, pitch, &count) || !prepare(state, width, height, count))
        return 0;
    if (!state->has_previous) {
        for (int y = 0; y < height; y++)
            memcpy(state->previous + (size_t)y * (size_t)width, vorel_picture_row(pixels, pitch, y), (size_t)width * 4);
        state->has_previous = 1;
        return 0;
    }
    for (int y = 0; y < height; y++) {
        uint8_t *row = vorel_picture_row(pixels, pitch, y);
        uint32_t *prev = state->previous + (size_t)y * (size_t)width;
        if (uint32_t *row32 = vorel_picture_row32(pixels, pitch, y)) {
            blend_row(row32, prev, width, true);
            continue;
        }
        for (int x = 0; x < width; x++) {
            uint32_t in = vorel_pixel_get(row + 4 * (size_t)x);
            vorel_pixel_put(row + 4 * (size_t)x, average(in, prev[x]));
            prev[x] = in;
        }
    }
    return 1;
}

int vorel_frame_blend_apply_holding(VorelFrameBlend *state, void *pixels, int width, int height, int pitch)
{
    size_t count = 0;
    if (!state || !vorel_picture_ok(pixels, width, height, pitch, &count))
        return 0;
    if (!state->previous || state->width != width || state->height != height) {
        prepare(state, width, height, count);
        return 0;
    }
    if (!state->has_previous)
        return 0;
    for (int y = 0; y < height; y++) {
        uint8_t *row = vorel_picture_row(pixels, pitch, y);
        uint32_t *prev = state->previous + (size_t)y * (size_t)width;
        if (uint32_t *row32 = vorel_picture_row32(pixels, pitch, y)) {
            blend_row(row32, prev, width, false);
            continue;
        }
        for (int x = 0; x < width; x++)
            vorel_pixel_put(row + 4 * (size_t)x, average(vorel_pixel_get(row + 4 * (size_t)x), prev[x]));
    }
    return 1;
}
