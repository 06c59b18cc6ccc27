// libFuzzer target over the cartridge image loader: any byte string is offered as an image;
// loaded cartridges then take a few register writes and picture-address reports, and the live
// record must pass its own validator.
#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"
#include "hw/boards/hw_mapper.h"
#include "hw/boards/hw_mapper_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The machine values the boards read, stood in for by this program (the machine is not linked).
static uint64_t fuzz_cycle;
uint64_t cart_cycle(void) { return fuzz_cycle; }
void cart_set_cycle(uint64_t cycle) { fuzz_cycle = cycle; }
uint8_t cart_data_bus(void) { return 0; }
void cart_rom_slot(int, const uint8_t *) {}
void cart_watch_ram_store(uint32_t, uint8_t) {}
static uint8_t fuzz_nametable[4096];
uint8_t *cart_nametable_ram(void) { return fuzz_nametable; }
void cart_trace_position(unsigned *a, unsigned *b, unsigned *c, unsigned *d) { *a = *b = *c = *d = 0; }
void hw_rom_reads_refresh(void) { hw_rom_reads_live = hw_prg_data_modified; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char msg[200];
    if (rez_load_ines_msg(data, size, msg, sizeof(msg))) {
        if (!hw_cart_validate(&hw_cart, msg, sizeof(msg)))
            abort(); // a fresh load must validate
        // Drive the board with the last bytes of the input as (address, value) triples.
        size_t tail = size > 48 ? 48 : size;
        for (size_t i = size - tail; i + 2 < size; i += 3) {
            uint16_t addr = (uint16_t)(0x6000 | ((data[i] << 8 | data[i + 1]) & 0x9FFF));
            hw_cart_cpu_write(addr, data[i + 2]);
            hw_cart_ppu_addr_watched((uint16_t)(data[i + 1] << 8));
            hw_cart_cpu_clock();
            fuzz_cycle += data[i] & 7;
            uint8_t v = 0;
            hw_cart_cpu_read(addr, &v);
            hw_cart_chr_read((uint16_t)((data[i] << 8 | data[i + 2]) & 0x1FFF));
            hw_cart_nt_a10((uint16_t)(0x2000 | (data[i + 2] << 4)));
        }
        if (!hw_cart_validate(&hw_cart, msg, sizeof(msg)))
            abort(); // boards keep the record valid
    } else if (msg[0] == 0) {
        abort(); // a refusal always says why
    }
    return 0;
}

// Release the buffers at exit so that the leak check sees only real leaks.
static struct release_at_exit {
    ~release_at_exit()
    {
        rez_cart_unload();
        hw_prg_guard_release();
    }
} release;
