// The cartridge description and its hash (see core/hw_cart_desc.h).
#include "core/hw_cart_desc.h"

#include <cstdio>

#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"
#include "platform/pl_digest.h"

// Turns a parsed cartridge header into the public description, and hashes that description so it
// can be compared with the hash a translated image carries. The parsing is rez_cart_describe's,
// and desc is written only once it has succeeded. The own-hash and matching functions both go
// through nes_cart_desc_hash, so they agree on word order and width.
int nes_cart_image_msg(const uint8_t *data, size_t size, nes_cart_desc *desc, char *msg, size_t msg_size)
{
    hw_cart_header h;
    if (!desc || !rez_cart_describe(data, size, &h, msg, msg_size))
        return 0;
    *desc = nes_cart_desc{
        .prg_rom_size = h.prg_size,
        .chr_rom_size = h.chr_size,
        .prg_ram_size = h.prg_ram,
        .prg_nvram_size = h.prg_nvram,
        .chr_ram_size = h.chr_ram,
        .chr_nvram_size = h.chr_nvram,
        .mapper = h.mapper,
        .submapper = h.submapper,
        .nes2 = h.nes2,
        .four_screen = h.four_screen,
        .vertical_mirroring = h.vertical,
        .battery = h.battery,
        .trainer = h.trainer,
        .timing = h.timing,
        .console_type = h.console_type,
        .data_offset = h.data_offset,
    };
    return 1;
}

int nes_cart_image(const uint8_t *data, size_t size, nes_cart_desc *desc)
{
    char msg[160];
    return nes_cart_image_msg(data, size, desc, msg, sizeof msg);
}

uint32_t nes_cart_desc_hash(const nes_cart_desc *d, uint32_t n, uint32_t t)
{
    // The order is part of the hash, so moving or adding a word changes the result for existing
    // images. n and t stand where nes2 and timing would; data_offset is left out.
    const uint32_t words[15] = {d->prg_rom_size,
                                d->chr_rom_size,
                                d->prg_ram_size,
                                d->prg_nvram_size,
                                d->chr_ram_size,
                                d->chr_nvram_size,
                                d->mapper,
                                d->submapper,
                                n,
                                d->four_screen,
                                d->vertical_mirroring,
                                d->battery,
                                d->trainer,
                                t,
                                d->console_type};
    uint32_t h = PL_FNV1A32_BASIS;
    for (uint32_t w : words) {
        // Shifts fix the byte order whatever the host's: 32768 is hashed as 00 80 00 00. Passing h
        // back in chains the fifteen words into one hash.
        const uint8_t le[4] = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24)};
        h = pl_fnv1a32(le, sizeof le, h);
    }
    return h;
}

uint32_t nes_cart_desc_own_hash(const nes_cart_desc *d)
{
    // An old-format header hashes timing as 0, whatever the field holds.
    return nes_cart_desc_hash(d, d->nes2, d->nes2 ? d->timing : 0u);
}

int nes_cart_desc_matches(const nes_cart_desc *d, int pal, uint32_t expected)
{
    // Pairs of header-format word and timing word: old format first, then NES 2.0 with the
    // region's own timing, then NES 2.0 with timing 2 (multi-region).
    static const uint32_t pal_pairs[3][2] = {{0, 0}, {1, 1}, {1, 2}};
    static const uint32_t ntsc_pairs[3][2] = {{0, 0}, {1, 0}, {1, 2}};
    const uint32_t(*pairs)[2] = pal ? pal_pairs : ntsc_pairs;
    // An NES 2.0 header made for the other region, or with timing 3, fails before any hashing.
    if (d->nes2 && (pal ? (d->timing != 1 && d->timing != 2) : (d->timing != 0 && d->timing != 2)))
        return 0;
    int first = 0, last = 2;
    const mapper_info *row = hw_board_row_of((int)d->mapper);
    // Normally all three pairs are tried, so the two header formats can match each other's hash. A
    // board with own_header_format tries pairs 1 and 2 for NES 2.0 and pair 0 alone for old
    // headers.
    if (row && row->own_header_format) {
        if (d->nes2)
            first = 1;
        else
            last = 0;
    }
    for (int i = first; i <= last; i++)
        if (nes_cart_desc_hash(d, pairs[i][0], pairs[i][1]) == expected)
            return 1;
    return 0;
}
