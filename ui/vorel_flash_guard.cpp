// The flash guard: mean colour of each picture from a sample grid, flashing episodes from
// reversals of large changes, and limiting by a partial step from the last shown picture.
#include "ui/vorel_flash_guard.h"

#include <cstdlib>
#include <cstring>

#include "ui/vorel_picture.h"

struct VorelFlashGuard {
    uint32_t *shown;       // last shown picture (after limiting), width x height, rows packed
    uint64_t capacity;     // pixels shown holds; only grows
    int32_t width, height; // size of the stored picture
    uint32_t has_mean;     // a previous input mean exists
    int32_t limit;         // 0..255, default 12; 0 switches the guard off
    int32_t shown_mean[3]; // blue, green, red of the last shown picture
    int32_t input_mean[3]; // blue, green, red of the last input picture
    int32_t run;           // consecutive limited pictures
    int32_t direction;     // last large change: +1 brighter, -1 darker, 0 none yet
    int32_t hold;          // pictures left in the current flashing episode
    uint64_t frames;
    uint64_t limited;
    uint64_t episodes;
    int32_t max_change; // largest change of the input mean, channel units
};

namespace {

// Mean of blue, green and red over every fourth pixel of every second row.
void picture_mean(const void *pixels, int width, int height, int pitch, int32_t mean[3])
{
    uint64_t sum[3] = {0, 0, 0}, samples = 0;
    for (int y = 0; y < height; y += 2) {
        const uint8_t *row = vorel_picture_row((void *)pixels, pitch, y);
        for (int x = 0; x < width; x += 4) {
            uint32_t p = vorel_pixel_get(row + 4 * (size_t)x);
            sum[0] += p & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += (p >> 16) & 0xFF;
            samples++;
        }
    }
    if (samples == 0)
        samples = 1;
    for (int c = 0; c < 3; c++)
        mean[c] = (int32_t)(sum[c] / samples);
}

void store_shown(VorelFlashGuard *g, const void *pixels, int width, int height, int pitch)
{
    for (int y = 0; y < height; y++)
        memcpy(g->shown + (size_t)y * (size_t)width, vorel_picture_row((void *)pixels, pitch, y), (size_t)width * 4);
}

// v / 256 rounded toward minus infinity (v is at most 255 x 255 in size). Written as a
// division of the value made non-negative, so no shift of a negative number is involved.
inline int32_t floor_div256(int32_t v) { return (v + 65536) / 256 - 256; }

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// One pixel moved the fraction f / 256 of the way from shown to in; alpha from in.
inline uint32_t limit_pixel(uint32_t in, uint32_t old, int32_t f)
{
    uint32_t out = in & 0xFF000000u;
    for (int c = 0; c < 3; c++) {
        int32_t a = (int32_t)((old >> (8 * c)) & 0xFF), b = (int32_t)((in >> (8 * c)) & 0xFF);
        out |= (uint32_t)(a + floor_div256((b - a) * f)) << (8 * c);
    }
    return out;
}

void limit_row(uint32_t *__restrict out, uint32_t *__restrict shown, int n, int32_t f)
{
    for (int x = 0; x < n; x++) {
        uint32_t v = limit_pixel(out[x], shown[x], f);
        out[x] = v;
        shown[x] = v;
    }
}

} // namespace

VorelFlashGuard *vorel_flash_guard_create()
{
    VorelFlashGuard *g = (VorelFlashGuard *)calloc(1, sizeof(VorelFlashGuard));
    if (g)
        g->limit = VOREL_FLASH_GUARD_DEFAULT_LIMIT;
    return g;
}

void vorel_flash_guard_destroy(VorelFlashGuard *guard)
{
    if (!guard)
        return;
    free(guard->shown);
    free(guard);
}

void vorel_flash_guard_set_limit(VorelFlashGuard *guard, int limit)
{
    if (guard)
        guard->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int vorel_flash_guard_get_limit(const VorelFlashGuard *guard) { return guard ? guard->limit : 0; }

void vorel_flash_guard_reset(VorelFlashGuard *guard)
{
    if (!guard)
        return;
    guard->has_mean = 0;
    guard->run = 0;
    guard->direction = 0;
    guard->hold = 0;
}

int vorel_flash_guard_apply(VorelFlashGuard *g, void *pixels, int width, int height, int pitch)
{
    size_t count = 0;
    if (!g || g->limit == 0 || !vorel_picture_ok(pixels, width, height, pitch, &count))
        return 0;
    if (!g->shown || g->width != width || g->height != height) {
        if (!g->shown || g->capacity < count) {
            uint32_t *grown = (uint32_t *)malloc(count * sizeof *grown);
            if (!grown)
                return 0;
            free(g->shown);
            g->shown = grown;
            g->capacity = count;
        }
        g->width = width;
        g->height = height;
        vorel_flash_guard_reset(g);
    }
    g->frames++;
    int32_t mean[3];
    picture_mean(pixels, width, height, pitch, mean);
    if (!g->has_mean) {
        if (g->hold > 0)
            g->hold--;
        memcpy(g->input_mean, mean, sizeof mean);
        memcpy(g->shown_mean, mean, sizeof mean);
        store_shown(g, pixels, width, height, pitch);
        g->has_mean = 1;
        g->run = 0;
        return 0;
    }

    int32_t s = 0, m = 0;
    for (int c = 0; c < 3; c++) {
        int32_t delta = mean[c] - g->input_mean[c];
        s += delta;
        m = abs32(delta) > m ? abs32(delta) : m;
    }
    if (m > g->max_change)
        g->max_change = m;
    int32_t dir = (m >= g->limit && s != 0) ? (s > 0 ? 1 : -1) : 0;
    if (dir == 0 || g->direction == 0 || g->direction == dir) {
        if (dir != 0)
            g->direction = dir;
        if (g->hold > 0)
            g->hold--;
    } else {
        if (g->hold == 0)
            g->episodes++;
        g->direction = dir;
        g->hold = VOREL_FLASH_GUARD_HOLD;
    }
    memcpy(g->input_mean, mean, sizeof mean);

    int32_t d = 0;
    for (int c = 0; c < 3; c++)
        d = abs32(mean[c] - g->shown_mean[c]) > d ? abs32(mean[c] - g->shown_mean[c]) : d;
    if (!(d > g->limit && (g->run < 2 || g->hold > 0))) {
        g->run = 0;
        store_shown(g, pixels, width, height, pitch);
        memcpy(g->shown_mean, mean, sizeof mean);
        return 0;
    }

    int32_t f = g->limit * 256 / d;
    f = f < 1 ? 1 : (f > 255 ? 255 : f);
    for (int y = 0; y < height; y++) {
        uint8_t *row = vorel_picture_row(pixels, pitch, y);
        uint32_t *shown = g->shown + (size_t)y * (size_t)width;
        if (uint32_t *row32 = vorel_picture_row32(pixels, pitch, y)) {
            limit_row(row32, shown, width, f);
            continue;
        }
        for (int x = 0; x < width; x++) {
            uint32_t out = limit_pixel(vorel_pixel_get(row + 4 * (size_t)x), shown[x], f);
            vorel_pixel_put(row + 4 * (size_t)x, out);
            shown[x] = out;
        }
    }
    picture_mean(pixels, width, height, pitch, g->shown_mean);
    g->run++;
    g->limited++;
    return 1;
}

void vorel_flash_guard_get_stats(const VorelFlashGuard *guard, VorelFlashGuardStats *stats)
{
    if (!stats)
        return;
    memset(stats, 0, sizeof *stats);
    if (!guard)
        return;
    stats->frames = guard->frames;
    stats->limited = guard->limited;
    stats->episodes = guard->episodes;
    stats->max_change = (uint32_t)guard->max_change;
    stats->active = guard->hold > 0;
}
