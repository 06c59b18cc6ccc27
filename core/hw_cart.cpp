// The cartridge record.
#include "core/hw_cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

hw_cart_state hw_cart;

uint32_t rez_cart_crc32(uint32_t crc, const uint8_t *data, size_t size) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void rez_cart_unload(void) {
    free(hw_cart.prg_rom);
    free(hw_cart.chr);
    memset(&hw_cart, 0, sizeof(hw_cart));
}

uint8_t rez_load_fds(const uint8_t *image, uint64_t size) {
    (void)image;
    (void)size;
    return 0;
}
