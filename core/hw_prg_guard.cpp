// PRG guard: modification flags, the guard epoch and the load-time PRG reference copy.
#include "core/hw_prg_guard.h"

#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include <cstdlib>
#include <cstring>

uint8_t hw_prg_modified;
uint8_t hw_prg_data_modified;
uint8_t hw_rom_reads_live;
uint64_t hw_prg_guard_epoch;

static uint8_t *prg_guard_reference;
static uint64_t prg_guard_reference_len;
static uint8_t prg_guard_exhausted;
static uint8_t prg_guard_untracked;

static uint64_t advance_epoch(void)
{
    if (hw_prg_guard_epoch == UINT64_MAX) {
        prg_guard_exhausted = 1;
        return hw_prg_guard_epoch;
    }
    return ++hw_prg_guard_epoch;
}

uint64_t hw_prg_guard_write(uint8_t untracked)
{
    prg_guard_untracked |= untracked;
    return advance_epoch();
}

uint64_t hw_prg_guard_load(void)
{
    prg_guard_untracked = 0;
    return advance_epoch();
}

const uint8_t *hw_prg_guard_reference(uint64_t *len)
{
    if (len)
        *len = prg_guard_reference ? prg_guard_reference_len : 0;
    return prg_guard_reference;
}

const uint8_t *hw_prg_guard_image(uint64_t *len)
{
    if (len)
        *len = hw_cart.prg_len;
    if (hw_prg_guard_epoch == 0 || prg_guard_untracked || prg_guard_exhausted || !hw_cart.prg_rom)
        return nullptr;
    return hw_board_now().prg_guarded ? hw_cart.prg_rom : nullptr;
}

unsigned hw_prg_bank4(uint16_t addr) { return hw_cart.prg_off[(addr >> 12) & 7] >> 12; }
unsigned hw_prg_bank(uint16_t addr) { return hw_cart.prg_off[(addr >> 12) & 7] >> 13; }

void hw_prg_guard_loaded(const uint8_t *prg, uint64_t len)
{
    hw_prg_modified = 0;
    hw_prg_data_modified = 0;
    hw_rom_reads_refresh();
    hw_prg_guard_load();
    free(prg_guard_reference);
    prg_guard_reference = nullptr;
    prg_guard_reference_len = 0;
    if (prg && len) {
        prg_guard_reference = static_cast<uint8_t *>(malloc((size_t)len));
        if (prg_guard_reference) {
            memcpy(prg_guard_reference, prg, (size_t)len);
            prg_guard_reference_len = len;
        }
    }
}

void hw_prg_guard_release(void)
{
    free(prg_guard_reference);
    prg_guard_reference = nullptr;
    prg_guard_reference_len = 0;
}
