// The save-state loader's fuzz harness (see state_fuzz.h).
#include "state_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"

namespace {

// The image every edit starts from. The offsets in s_chunks index into it, so the two are rebuilt
// together in state_fuzz_prepare.
std::vector<uint8_t> s_base;
// Steps the machine runs from an accepted image (about a fifth of a frame).
constexpr int RUN_STEPS = 1500;
struct span {
    size_t start, length; // a chunk with its head
};
std::vector<span> s_chunks;
// Raised by the host and mod callbacks below when they are asked to apply data, so a refused load
// must leave it at 0.
int s_sets = 0; // setter calls since the last check

// Every record an image carries, copied out of the machine (buffers kept between runs: the
// comparison after each refused load must stay cheap).
struct machine_copy {
    std::vector<uint8_t> bytes;
    // Clears the vector but keeps its capacity, then appends the records in a fixed order, so two
    // copies can be compared as plain byte strings. A record added to the image format needs a
    // line here too, or a refused load that alters it goes unnoticed.
    void take()
    {
        bytes.clear();
        add(&cpu, sizeof(cpu));
        add(&hw, sizeof(hw));
        add(&hw_extra_timing, sizeof(hw_extra_timing));
        add(&hw_region_timing, sizeof(hw_region_timing));
        add(&hw_zapper, sizeof(hw_zapper));
        add(&hw_cart, sizeof(hw_cart));
        add(hw_cart.chr + hw_cart.chr_ram_off, hw_cart.chr_ram_len);
        add(&ppu, sizeof(ppu));
        add(hw_frame_index, sizeof(hw_frame_index));
        add(hw_frame_lines, sizeof(hw_frame_lines));
        add(hw_frame_bg, sizeof(hw_frame_bg));
        add(&hw_ppu_raster, sizeof(hw_ppu_raster));
        uint64_t apu_size = 0;
        add(apu_state_ptr(&apu_size), (size_t)apu_size);
        // Called with a null buffer first to learn the size. The old end is noted before the
        // resize because the saved bytes go in behind it.
        size_t at = bytes.size();
        bytes.resize(at + apu_output_save(nullptr, 0));
        apu_output_save(bytes.data() + at, (uint32_t)(bytes.size() - at));
        add(&rez_trace_hash, sizeof(rez_trace_hash));
        add(&rez_trace_cycle, sizeof(rez_trace_cycle));
        add(&rez_ring_frame, sizeof(rez_ring_frame));
    }
    void add(const void *p, size_t n)
    {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};
machine_copy s_base_copy, s_now;

// An MMC3 cartridge (32 KB PRG, 8 KB CHR RAM) whose program keeps the picture unit, the sound
// unit, the cartridge RAM and the CHR RAM busy: it turns on the NMI and rendering, then loops
// storing a counter into a pulse channel, $2007 and $6000.
std::vector<uint8_t> cartridge()
{
    std::vector<uint8_t> image(16 + 0x8000, 0);
    // iNES header: two 16 KB PRG banks, no CHR ROM (so the board gets CHR RAM), and 4 in the high
    // half of byte 6 for mapper 4, the MMC3.
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(image.data(), header, sizeof(header));
    const uint8_t code[] = {
        0x78, 0xA2, 0xFF, 0x9A,             // E000 sei / ldx #$FF / txs
        0xA9, 0x80, 0x8D, 0x00, 0x20,       // E004 lda #$80 / sta $2000
        0xA9, 0x1E, 0x8D, 0x01, 0x20,       // E009 lda #$1E / sta $2001
        0xA9, 0x0F, 0x8D, 0x15, 0x40,       // E00E lda #$0F / sta $4015
        0xE6, 0x00, 0xA5, 0x00,             // E013 inc $00 / lda $00
        0x8D, 0x00, 0x40, 0x8D, 0x02, 0x40, // E017 sta $4000 / sta $4002
        0x8D, 0x03, 0x40, 0x8D, 0x07, 0x20, // E01D sta $4003 / sta $2007
        0x8D, 0x00, 0x60, 0x4C, 0x13, 0xE0, // E023 sta $6000 / jmp $E013
        0xE6, 0x01, 0x40,                   // E029 nmi: inc $01 / rti
    };
    // The code is assembled for $E000, where the MMC3 always maps the last 8 KB bank: offset
    // 0x6000 of the 32 KB PRG. The vectors at $FFFA are thus at 0x7FFA.
    memcpy(&image[16 + 0x6000], code, sizeof(code));
    // Low byte first: NMI $E029, reset $E000, IRQ $E02B, which is the handler's rti alone.
    const uint8_t vectors[6] = {0x29, 0xE0, 0x00, 0xE0, 0x2B, 0xE0};
    memcpy(&image[16 + 0x7FFA], vectors, sizeof(vectors));
    return image;
}

// Host section: eight fixed bytes, then the frame counter (u32) the header must agree with.
const uint8_t kHost[8] = {'F', 'U', 'Z', 'Z', 'H', 'O', 'S', 'T'};
// Returns the 12 bytes needed even when the buffer is null or too small, and writes nothing in
// that case.
uint64_t host_save(uint8_t *buffer, uint64_t capacity)
{
    if (buffer && capacity >= sizeof(kHost) + 4) {
        memcpy(buffer, kHost, sizeof(kHost));
        memcpy(buffer + sizeof(kHost), &rez_ring_frame, 4);
    }
    return sizeof(kHost) + 4;
}
int host_load(const uint8_t *bytes, uint32_t length, int apply)
{
    // The length must match exactly, but only the first four fixed bytes are compared, so an edit
    // in "HOST" is not refused here.
    if (length != sizeof(kHost) + 4 || memcmp(bytes, kHost, 4) != 0)
        return 0;
    // A call with apply 0 only checks the bytes and must not count as a change.
    if (apply)
        s_sets++;
    return 1;
}
int host_frame(const uint8_t *bytes, uint32_t length, uint64_t *frame)
{
    if (length != sizeof(kHost) + 4)
        return 0;
    uint32_t stored;
    memcpy(&stored, bytes + sizeof(kHost), 4);
    *frame = stored;
    return 1;
}

// Mod sections: "fuzz.seat" (validated: at most 16 bytes, first byte not $FF) and "fuzz.view"
// (presentation only, takes anything).
int32_t seat_get(uint8_t *buffer, uint32_t capacity)
{
    if (capacity < 4)
        return -1;
    memcpy(buffer, "seat", 4);
    return 4;
}
int seat_validate(const uint8_t *bytes, uint32_t length)
{
    // The length tests come first, so bytes[0] is not read for a null or empty section. 16 bytes
    // starting with 0 pass; 17 bytes, or a single $FF, do not.
    return length <= 16 && (!bytes || length == 0 || bytes[0] != 0xFF);
}
int seat_set(const uint8_t *, uint32_t)
{
    s_sets++;
    return 1;
}
int32_t view_get(uint8_t *, uint32_t) { return 0; }
int view_set(const uint8_t *, uint32_t length)
{
    // Counted before the result is known, so a call that reports failure (100 bytes or more) still
    // shows as a setter call.
    s_sets++;
    return length < 100;
}

// Copies the image into a vector and frees the original; an empty vector means the save failed.
std::vector<uint8_t> save_now()
{
    uint8_t *image = nullptr;
    size_t size = 0;
    if (!rez_state_save(&image, &size, nullptr, 0))
        return {};
    std::vector<uint8_t> out(image, image + size);
    free(image);
    return out;
}

// The base image with the input's edits applied.
std::vector<uint8_t> edited(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> image = s_base;
    // Whole records come first and the remainder is the tail: 12 bytes give two records and a
    // two-byte operation.
    size_t records = size / 5;
    for (size_t r = 0; r < records; r++) {
        const uint8_t *rec = data + r * 5;
        uint32_t offset = (uint32_t)rec[1] | (uint32_t)rec[2] << 8 | (uint32_t)rec[3] << 16;
        if (rec[0] == 0xFF) {
            image[offset % REZ_STATE_HEADER_SIZE] = rec[4];
        } else {
            const span &c = s_chunks[rec[0] % s_chunks.size()];
            // The span includes the 8-byte head, so offsets 0 to 7 damage the tag or the length
            // field. It also keeps the divisor at 8 or more for a chunk with no data.
            image[c.start + offset % c.length] = rec[4];
        }
    }
    const uint8_t *tail = data + records * 5;
    size_t tail_size = size - records * 5;
    if (tail_size == 0)
        return image;
    // A lone operation byte picks chunk 0. The record edits kept the image's size, so the base
    // offsets still fit.
    const span &c = s_chunks[(tail_size > 1 ? tail[1] : 0) % s_chunks.size()];
    switch (tail[0]) {
    case 1:
        image.pop_back();
        break;
    case 2:
        image.push_back(0);
        break;
    case 3: {
        // Copied out first, because a vector cannot insert a range of its own elements. The last 8
        // bytes are the "END " chunk, a head without data.
        std::vector<uint8_t> copy(image.begin() + (long)c.start, image.begin() + (long)(c.start + c.length));
        image.insert(image.end() - 8, copy.begin(), copy.end());
        break;
    }
    case 4:
        image.erase(image.begin() + (long)c.start, image.begin() + (long)(c.start + c.length));
        break;
    default:
        break;
    }
    return image;
}

// Returns 0 so that a caller can record the rule and fail in one statement. Only the pointer is
// kept, so pass a string literal.
int violation(state_fuzz_result *result, const char *what)
{
    result->violation = what;
    return 0;
}

} // namespace

int state_fuzz_prepare()
{
    nes_mod_savestate_hooks_reset_for_tests();
    std::vector<uint8_t> cart = cartridge();
    if (!rez_load_ines(cart.data(), cart.size()))
        return 0;
    rez_set_region(0);
    rez_ram_init = 1;
    rez_power_on(0);
    rez_run_power_on();
    rez_zapper_attach(2);
    rez_set_zapper(40, 50, 0);
    rez_state_host host = {host_save, host_load, host_frame};
    rez_state_set_host(&host);
    // The sections are registered before the base is saved, so that the image is taken with them
    // in place.
    if (!nes_mod_register_savestate_hook("fuzz.seat", seat_get, seat_set) ||
        !nes_mod_register_savestate_validator("fuzz.seat", seat_validate) ||
        !nes_mod_register_presentation_savestate_hook("fuzz.view", view_get, view_set))
        return 0;
    for (int i = 0; i < 3; i++)
        rez_run_frame();
    s_base = save_now();
    if (s_base.empty())
        return 0;
    // Taken with no step run since the save, so the copy and s_base describe the same moment.
    s_base_copy.take();
    s_chunks.clear();
    size_t pos = REZ_STATE_HEADER_SIZE;
    // A chunk is a 4-byte tag, a 4-byte length and the data: a length of 20 makes a span of 28
    // bytes.
    while (pos + 8 <= s_base.size()) {
        uint32_t length;
        memcpy(&length, &s_base[pos + 4], 4);
        s_chunks.push_back({pos, 8 + (size_t)length});
        pos += 8 + (size_t)length;
    }
    return 1;
}

// Expects the machine to be in the base state. A refused load leaves it there and an accepted one
// ends by reloading the base, so inputs can follow one another. A broken rule returns early
// without restoring it, so prepare again before another run.
int state_fuzz_run(const uint8_t *data, size_t size, state_fuzz_result *result)
{
    memset(result, 0, sizeof(*result));
    std::vector<uint8_t> image;
    if (size >= 8 && memcmp(data, "CYCSTATE", 8) == 0)
        image.assign(data, data + size);
    else
        image = edited(data, size);

    s_sets = 0;
    // Noted before the load, since the checks below look at the difference: none after a refusal,
    // exactly one after an acceptance.
    const uint32_t loads = rez_state_load_count;
    result->loaded = rez_state_load(image.data(), image.size(), result->message, sizeof(result->message));
    if (!result->loaded) {
        if (!result->message[0])
            return violation(result, "a refused load left no message");
        if (s_sets != 0 || rez_state_load_count != loads)
            return violation(result, "a refused load reached the host or a mod section");
        // Must come before the copy, as the comparison is of raw bytes.
        hw_native_flush();
        s_now.take();
        if (s_now.bytes != s_base_copy.bytes)
            return violation(result, "a refused load changed the machine");
        return 1;
    }
    if (rez_state_load_count != loads + 1)
        return violation(result, "an accepted load was not counted");
    // Running on shows whether accepted values, such as indexes and counters, hold up in use and
    // not just in the loader's checks.
    for (int i = 0; i < RUN_STEPS; i++)
        rez_run_step();
    std::vector<uint8_t> after = save_now();
    if (after.empty())
        return violation(result, "no image could be saved after an accepted load");
    char msg[256];
    if (!rez_state_load(after.data(), after.size(), msg, sizeof(msg)))
        return violation(result, "an image saved after an accepted load was refused");
    // Also puts the machine back for the next input.
    if (!rez_state_load(s_base.data(), s_base.size(), msg, sizeof(msg)))
        return violation(result, "the base image was refused after an accepted load");
    if (save_now() != s_base)
        return violation(result, "the base image did not come back byte for byte");
    return 1;
}

const uint8_t *state_fuzz_base(size_t *size)
{
    *size = s_base.size();
    return s_base.data();
}

// Leaves the base image and its chunk list in memory, but state_fuzz_run needs a new
// state_fuzz_prepare after this.
void state_fuzz_release()
{
    rez_state_set_host(nullptr);
    nes_mod_savestate_hooks_reset_for_tests();
    rez_zapper_attach(0);
}
