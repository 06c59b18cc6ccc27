// Background-only picture capture and its save-state section "rez.background".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/hw_palette.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"

namespace {

// Collects the picture unit's background pixels one by one as 9-bit palette indices and turns them
// into ARGB only when a caller asks for the picture. The pixel sink writes s_frame and the last
// pixel of the frame sets s_valid, without which the reader answers 0. The save-state callbacks
// carry the same frame together with rez_background_pipe, so a load can also make a picture
// readable. Switching capture on or off starts again from an empty frame.
const char k_section[] = "rez.background";
const uint8_t k_magic[4] = {'B', 'G', '0', '1'};

uint16_t s_frame[REZ_BACKGROUND_PIXELS]; // colour (6 bits) | emphasis << 6
bool s_valid = false;

uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// The checks shared by the setter and the validator.
bool section_ok(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length != REZ_BACKGROUND_SECTION_SIZE || std::memcmp(bytes, k_magic, 4) != 0)
        return false;
    for (unsigned i = 0; i < 4; i++)
        if (bytes[4 + i] > 63)
            return false;
    // 511 is the largest value the sink can store: colour 63 plus emphasis 7 << 6. It is also the
    // last index the reader uses in the palette table.
    for (uint32_t i = 0; i < REZ_BACKGROUND_PIXELS; i++)
        if (get16(bytes + 8 + i * 2) > 511)
            return false;
    return true;
}

int32_t section_get(uint8_t *buffer, uint32_t capacity)
{
    if (!rez_background_enabled)
        return 0;
    if (!buffer || capacity < REZ_BACKGROUND_SECTION_SIZE)
        return -1;
    std::memcpy(buffer, k_magic, 4);
    // Pipe and pixels are split into bytes by shifts, low byte first, so the section does not
    // depend on the host's byte order.
    for (unsigned i = 0; i < 4; i++)
        buffer[4 + i] = (uint8_t)(rez_background_pipe >> (8 * i));
    for (uint32_t i = 0; i < REZ_BACKGROUND_PIXELS; i++) {
        buffer[8 + i * 2] = (uint8_t)s_frame[i];
        buffer[9 + i * 2] = (uint8_t)(s_frame[i] >> 8);
    }
    return (int32_t)REZ_BACKGROUND_SECTION_SIZE;
}

int section_set(const uint8_t *bytes, uint32_t length)
{
    if (!rez_background_enabled)
        return 1;
    // The loaded image has no background, so the frame held from before the load must not be
    // shown.
    if (length == 0) {
        s_valid = false;
        return 1;
    }
    // Checked before the first write, so a refused section leaves pipe and frame as they were.
    if (!section_ok(bytes, length))
        return 0;
    rez_background_pipe =
        (uint32_t)bytes[4] | (uint32_t)bytes[5] << 8 | (uint32_t)bytes[6] << 16 | (uint32_t)bytes[7] << 24;
    for (uint32_t i = 0; i < REZ_BACKGROUND_PIXELS; i++)
        s_frame[i] = get16(bytes + 8 + i * 2);
    s_valid = true;
    return 1;
}

int section_validate(const uint8_t *bytes, uint32_t length)
{
    // Accepts whatever the setter would ignore or treat as empty, so such a section cannot veto a
    // load.
    if (!rez_background_enabled || length == 0)
        return 1;
    return section_ok(bytes, length) ? 1 : 0;
}

} // namespace

void rez_render_capture_background(int on)
{
    if (on)
        hw_palette_init();
    // Registered on the first capture (again only if a test emptied the registry).
    if (on && nes_mod_savestate_hook_find_set(k_section) != section_set) {
        if (!nes_mod_register_savestate_hook(k_section, section_get, section_set) ||
            !nes_mod_register_savestate_validator(k_section, section_validate)) {
            std::fprintf(stderr, "[rez presentation] cannot register background state\n");
            std::exit(2);
        }
    }
    rez_background_enabled = on ? 1 : 0;
    hw_slots.background_output = on ? rez_render_background_output : hw_no_background_output;
    s_valid = false;
    rez_background_pipe = 0;
    std::memset(s_frame, 0, sizeof s_frame);
}

void rez_render_background_output(uint32_t pixel, uint32_t emphasis, int greyscale)
{
    if (pixel >= REZ_BACKGROUND_PIXELS)
        return;
    // Greyscale keeps only the brightness bits: colour $16 becomes $10, and with emphasis 5 the
    // stored value is 16 + 320 = 336.
    const uint32_t colour = (rez_background_pipe >> 24) & (greyscale ? 0x30u : 0x3Fu);
    s_frame[pixel] = (uint16_t)(colour | (emphasis & 7u) << 6);
    if (pixel == REZ_BACKGROUND_PIXELS - 1)
        s_valid = true;
}

int rez_render_background(uint32_t *out)
{
    if (!out || !rez_background_enabled || !s_valid)
        return 0;
    for (uint32_t i = 0; i < REZ_BACKGROUND_PIXELS; i++)
        out[i] = hw_palette_argb[s_frame[i] & 511];
    return 1;
}
