// The rollback state image, its cache, digests, diagnostics and timing (see netplay/rez_rb_state.h).
#include "netplay/rez_rb_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pl_clock.h"
#include "platform/pl_digest.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"

namespace {

// Turns the whole machine state into one flat byte image that can be copied, hashed, compared and
// loaded back. nes_rb_state_image is the centre: on an invalid cache it saves the machine, appends
// the input trailer and digests the result, and the save and digest queries then read that one
// buffer. Code that changes the machine must call nes_rb_state_invalidate, or the old image is
// served again; a successful load does this itself. Digesting and describing walk the same chunk
// layout: a 4-byte tag, a 4-byte little-endian length, then the payload.
const char k_magic[8] = {'C', 'Y', 'C', 'R', 'B', 'I', 'N', '2'};
enum { TIMING_RING = 1024 };

// A ring of the latest 1024 samples in microseconds. count is the total ever noted and also picks
// the slot: sample 1025 arrives with count 1024 and overwrites slot 0.
struct timing_ring {
    uint64_t count;
    float samples[TIMING_RING];
    void note(double us) { samples[count++ % TIMING_RING] = (float)us; }
    size_t held() const { return count < TIMING_RING ? (size_t)count : (size_t)TIMING_RING; }
};

// The buffer outlives its validity: invalidating clears only the flag, so pointers handed out
// earlier stay readable until the next image replaces them.
struct image_cache {
    uint8_t *buffer;
    size_t length;
    int valid;
    uint32_t digests[4];
};

image_cache s_cache;
timing_ring s_save_t, s_load_t, s_digest_t;

double elapsed_us(uint64_t start) { return (double)pl_clock_ticks_to_us(pl_clock_now() - start); }

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t read_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The nonzero values are slots in the digest array; 0 can mean skip because slot 0 is the master,
// which is fed separately.
enum part { PART_CPU = 1, PART_PPU = 2, PART_OTHER = 3, PART_SKIP = 0 };

int part_of(const uint8_t tag[4])
{
    // Chunks with these tags stay out of every digest, the master included, so two images can have
    // equal digests and still differ byte for byte. PIC is compared on three bytes, so it matches
    // whatever the fourth is.
    if (!std::memcmp(tag, "AOUT", 4) || !std::memcmp(tag, "MOUT", 4) || !std::memcmp(tag, "PIC", 3))
        return PART_SKIP;
    if (!std::memcmp(tag, "CPU ", 4) || !std::memcmp(tag, "HW  ", 4) || !std::memcmp(tag, "CART", 4) ||
        !std::memcmp(tag, "TIME", 4) || !std::memcmp(tag, "REGN", 4))
        return PART_CPU;
    if (!std::memcmp(tag, "PPU ", 4) || !std::memcmp(tag, "CHRR", 4))
        return PART_PPU;
    return PART_OTHER;
}

} // namespace

void nes_rb_digest_image(const uint8_t *image, size_t length, uint32_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!image || length < NES_RB_IMAGE_MIN)
        return;
    const uint64_t start = pl_clock_now();
    uint32_t h[4] = {PL_FNV1A32_BASIS, PL_FNV1A32_BASIS, PL_FNV1A32_BASIS, PL_FNV1A32_BASIS};
    h[0] = pl_fnv1a32(image, REZ_STATE_HEADER_SIZE, h[0]);
    // The header counts in the master and the cpu_wram digest; the other two start from the bare
    // basis.
    h[1] = h[0];
    const size_t end = length - NES_RB_TRAILER_SIZE;
    size_t at = REZ_STATE_HEADER_SIZE;
    while (end - at >= 8) {
        const uint32_t chunk = read_u32(image + at + 4);
        // A length that runs past the trailer ends the walk. Comparing with the space left avoids
        // a sum that could wrap: with 20 bytes left, a chunk may hold at most 12.
        if (chunk > end - at - 8)
            break;
        const size_t total = 8 + (size_t)chunk;
        const int part = part_of(image + at);
        if (part != PART_SKIP) {
            h[0] = pl_fnv1a32(image + at, total, h[0]);
            h[part] = pl_fnv1a32(image + at, total, h[part]);
        }
        at += total;
    }
    // Bytes that form no whole chunk still change the master, but no part digest.
    if (at < end)
        h[0] = pl_fnv1a32(image + at, end - at, h[0]);
    h[0] = pl_fnv1a32(image + end, NES_RB_TRAILER_SIZE, h[0]);
    h[3] = pl_fnv1a32(image + end, NES_RB_TRAILER_SIZE, h[3]);
    std::memcpy(out, h, sizeof h);
    s_digest_t.note(elapsed_us(start));
}

const uint8_t *nes_rb_state_image(size_t *out_length)
{
    if (out_length)
        *out_length = 0;
    if (!s_cache.valid) {
        const uint64_t start = pl_clock_now();
        uint8_t *image = nullptr;
        size_t size = 0;
        char msg[256] = "";
        if (!rez_state_save(&image, &size, msg, sizeof msg)) {
            std::fprintf(stderr, "[cycle rollback] save: %s\n", msg);
            return nullptr;
        }
        // The trailer goes directly behind the save. When realloc fails the old block still exists
        // and has to be freed here.
        uint8_t *grown = (uint8_t *)std::realloc(image, size + NES_RB_TRAILER_SIZE);
        if (!grown) {
            std::free(image);
            return nullptr;
        }
        nes_rb_state_trailer trailer;
        std::memcpy(trailer.magic, k_magic, 8);
        for (int i = 0; i < 4; i++) {
            trailer.logical[i] = nes_input_seat(i + 1);
            trailer.extra[i] = (uint8_t)(nes_input_game_buttons(i + 1) & 3);
        }
        std::memcpy(grown + size, &trailer, sizeof trailer);
        // The previous image is freed only now, so a failed save or allocation leaves earlier
        // pointers valid.
        std::free(s_cache.buffer);
        s_cache.buffer = grown;
        s_cache.length = size + NES_RB_TRAILER_SIZE;
        s_cache.valid = 1;
        s_save_t.note(elapsed_us(start));
        nes_rb_digest_image(s_cache.buffer, s_cache.length, s_cache.digests);
    }
    if (out_length)
        *out_length = s_cache.length;
    return s_cache.buffer;
}

void nes_rb_state_invalidate() { s_cache.valid = 0; }

size_t nes_rb_state_save(uint8_t *dst, size_t capacity, size_t *out_length)
{
    size_t length = 0;
    const uint8_t *image = nes_rb_state_image(&length);
    // Set before the room check, so a caller whose buffer is too small learns the size needed.
    if (out_length)
        *out_length = length;
    if (!image || !dst || capacity < length)
        return 0;
    std::memcpy(dst, image, length);
    return length;
}

int nes_rb_state_load(const uint8_t *image, size_t length)
{
    if (!image || length < NES_RB_IMAGE_MIN)
        return 0;
    const uint8_t *trailer = image + length - NES_RB_TRAILER_SIZE;
    if (std::memcmp(trailer, k_magic, 8) != 0)
        return 0;
    const uint64_t start = pl_clock_now();
    char msg[256] = "";
    if (!rez_state_load(image, length - NES_RB_TRAILER_SIZE, msg, sizeof msg)) {
        std::fprintf(stderr, "[cycle rollback] load: %s\n", msg);
        return 0;
    }
    uint8_t logical[4];
    uint32_t words[4];
    for (int i = 0; i < 4; i++) {
        logical[i] = trailer[8 + i];
        words[i] = trailer[12 + i] & 3u;
    }
    rez_session_logical_input(logical, 4);
    rez_session_game_input(words, 4);
    rez_session_state_loaded();
    // Reached only after a successful load; a refused one keeps the cache, since the machine did
    // not change.
    s_cache.valid = 0;
    s_load_t.note(elapsed_us(start));
    return 1;
}

const uint8_t *nes_rb_state_digest(uint32_t out[4])
{
    const uint8_t *image = nes_rb_state_image(nullptr);
    for (int i = 0; i < 4; i++)
        out[i] = image ? s_cache.digests[i] : 0;
    return image;
}

uint32_t nes_rb_state_digest_master()
{
    uint32_t d[4];
    return nes_rb_state_digest(d) ? d[0] : 0;
}

const char *nes_rb_part_name(int index)
{
    static const char *const k_names[3] = {"cpu_wram", "ppu", "apu_io_mods"};
    return index >= 0 && index < 3 ? k_names[index] : "unknown";
}

void nes_rb_state_describe(const uint8_t *image, size_t length, size_t offset, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    if (!image || offset >= length) {
        std::snprintf(buffer, size, "size");
        return;
    }
    if (offset < REZ_STATE_HEADER_SIZE) {
        std::snprintf(buffer, size, "cycle.header+%zu", offset);
        return;
    }
    if (length >= NES_RB_IMAGE_MIN && offset >= length - NES_RB_TRAILER_SIZE) {
        std::snprintf(buffer, size, "logical-input+%zu", offset - (length - NES_RB_TRAILER_SIZE));
        return;
    }
    const size_t end = length >= NES_RB_IMAGE_MIN ? length - NES_RB_TRAILER_SIZE : length;
    size_t at = REZ_STATE_HEADER_SIZE;
    while (end - at >= 8) {
        const uint32_t chunk = read_u32(image + at + 4);
        if (chunk > end - at - 8)
            break;
        // The offset is counted from the tag, so the first payload byte of a chunk is +8.
        if (offset < at + 8 + chunk) {
            std::snprintf(buffer, size, "cycle.%.4s+%zu", (const char *)image + at, offset - at);
            return;
        }
        at += 8 + (size_t)chunk;
    }
    std::snprintf(buffer, size, "cycle+%zu", offset);
}

size_t nes_rb_state_first_diff(const uint8_t *a, size_t a_length, const uint8_t *b, size_t b_length, char *buffer,
                               size_t size)
{
    if (buffer && size)
        buffer[0] = 0;
    const size_t n = std::min(a_length, b_length);
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            nes_rb_state_describe(a, a_length, i, buffer, size);
            return i;
        }
    }
    // Equal up to the shorter length: images of 100 and 120 bytes give 100 and the text "size".
    if (a_length == b_length)
        return SIZE_MAX;
    if (buffer && size)
        std::snprintf(buffer, size, "size");
    return n;
}

void nes_rb_percentiles(const float *samples, size_t n, double *p50, double *p99)
{
    *p50 = *p99 = 0;
    if (n == 0)
        return;
    // With 10 samples p50 is index 4 and p99 is index 8 (9 * 0.99 = 8.91, cut down).
    std::vector<float> sorted(samples, samples + n);
    std::sort(sorted.begin(), sorted.end());
    *p50 = sorted[(n - 1) / 2];
    *p99 = sorted[(size_t)((double)(n - 1) * 0.99)];
}

void nes_rb_state_timing(nes_rb_state_timing_record *out)
{
    if (!out)
        return;
    *out = nes_rb_state_timing_record{};
    out->saves = s_save_t.count;
    out->loads = s_load_t.count;
    out->digests = s_digest_t.count;
    nes_rb_percentiles(s_save_t.samples, s_save_t.held(), &out->save_p50, &out->save_p99);
    nes_rb_percentiles(s_load_t.samples, s_load_t.held(), &out->load_p50, &out->load_p99);
    nes_rb_percentiles(s_digest_t.samples, s_digest_t.held(), &out->digest_p50, &out->digest_p99);
    // The length of the last image made, even when it has been invalidated since.
    out->bytes = s_cache.length;
}

void nes_rb_state_log_timing(const char *tag)
{
    nes_rb_state_timing_record t;
    nes_rb_state_timing(&t);
    std::fprintf(stderr,
                 "RB_STATE_TIMING %s bytes=%zu saves=%llu loads=%llu save_us p50=%.1f p99=%.1f load_us p50=%.1f "
                 "p99=%.1f\n",
                 tag ? tag : "", t.bytes, (unsigned long long)t.saves, (unsigned long long)t.loads, t.save_p50,
                 t.save_p99, t.load_p50, t.load_p99);
}

void nes_rb_log_bridge() { std::fputs("RB_BRIDGE cycle_frame_returns=1 native_stack_snapshot=0\n", stderr); }

void nes_rb_state_reset_for_tests()
{
    std::free(s_cache.buffer);
    s_cache = image_cache{};
    // Zero counts make held() return 0, so the old samples need no clearing.
    s_save_t.count = s_load_t.count = s_digest_t.count = 0;
}
