// iNES / NES 2.0 image loader.
#include "core/hw_cart.h"

#include <cstdio>

const nes_known_dump nes_known_dumps[] = {
    {.crc = 0, .mapper = 0, .header_mapper = 0, .submapper = 0, .mirroring = 0, .ram_valid = 0,
     .reserved0 = 0, .prg_ram = 0, .prg_nvram = 0, .four_screen = 0, .reserved1 = {0, 0, 0},
     .prg_size = 0, .chr_size = 0},
};
const uint32_t nes_known_dump_count = 0;

int rez_load_ines_msg(const uint8_t *image, uint64_t size, char *msg, size_t msg_size) {
    (void)image;
    (void)size;
    if (msg && msg_size) snprintf(msg, msg_size, "cartridge loader not available yet");
    return 0;
}

uint8_t rez_load_ines(const uint8_t *image, uint64_t size) {
    char msg[160];
    return (uint8_t)rez_load_ines_msg(image, size, msg, sizeof(msg));
}

int hw_cart_validate(const hw_cart_state *candidate, char *msg, size_t msg_size) {
    (void)candidate;
    if (msg && msg_size) snprintf(msg, msg_size, "cartridge validation not available yet");
    return 0;
}
