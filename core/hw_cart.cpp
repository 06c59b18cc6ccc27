// The cartridge record.
#include "core/hw_cart.h"
#include "core/hw_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pl_digest.h"

// Holds the single cartridge record, which lives in static storage and so starts zeroed, and
// provides its teardown, a CRC forwarder and a disk loader that refuses every image.
hw_cart_state hw_cart;

uint32_t rez_cart_crc32(uint32_t crc, const uint8_t *data, size_t size) { return pl_crc32_update(crc, data, size); }

void rez_cart_unload(void)
{
    free(hw_cart.prg_rom);
    free(hw_cart.chr);
    memset(&hw_cart, 0, sizeof(hw_cart));
    rez_chr_hash_changed();
}

uint8_t rez_load_fds(const uint8_t *image, uint64_t size)
{
    (void)image;
    (void)size;
    return 0;
}
