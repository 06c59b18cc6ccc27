// The parts of the mod interface that the machine reads.
#include "runtime/rez_mod.h"

#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"

const rez_rom_read_override *rez_mod_rom_read_overrides = nullptr;
rez_mod_apu_write_hook_fn rez_mod_apu_write_hook = nullptr;

namespace {
void (*s_return_hook)(void) = nullptr;
rez_rom_read_override s_rows[64];
unsigned s_row_count = 0;

void publish()
{
    rez_mod_rom_read_overrides = s_row_count ? s_rows : nullptr;
    hw_rom_reads_refresh();
}
} // namespace

unsigned rez_mod_rom_read_override_count() { return s_row_count; }

int rez_mod_set_rom_read_override(uint16_t address, uint8_t value)
{
    if (!(address & 0x8000))
        return 0;
    for (unsigned i = 0; i < s_row_count; i++) {
        if (!s_rows[i].by_offset && s_rows[i].address == address) {
            s_rows[i].value = value;
            publish();
            return 1;
        }
    }
    if (s_row_count == 64)
        return 0;
    s_rows[s_row_count++] = rez_rom_read_override{address, value, 0, 0, 0};
    publish();
    return 1;
}

int rez_mod_set_prg_read_override(uint32_t offset, uint8_t expected, uint8_t value)
{
    if (hw_cart.prg_rom && (offset >= hw_cart.prg_len || hw_cart.prg_rom[offset] != expected))
        return 0;
    for (unsigned i = 0; i < s_row_count; i++) {
        if (s_rows[i].by_offset && s_rows[i].prg_offset == offset) {
            s_rows[i].expected = expected;
            s_rows[i].value = value;
            publish();
            return 1;
        }
    }
    if (s_row_count == 64)
        return 0;
    s_rows[s_row_count++] = rez_rom_read_override{0, value, expected, 1, offset};
    publish();
    return 1;
}

int rez_mod_remove_prg_read_override(uint32_t offset)
{
    for (unsigned i = 0; i < s_row_count; i++) {
        if (s_rows[i].by_offset && s_rows[i].prg_offset == offset) {
            for (unsigned j = i + 1; j < s_row_count; j++)
                s_rows[j - 1] = s_rows[j];
            s_row_count--;
            publish();
            return 1;
        }
    }
    return 0;
}

void rez_mod_clear_rom_read_overrides()
{
    s_row_count = 0;
    publish();
}

void rez_mod_set_ram_read_hook(ram_read_policy fn)
{
    rez_cpu_ram_read_policy = fn;
    rez_cpu_ram_write_policy = nullptr;
}

int rez_mod_set_ram_view(ram_read_policy read, ram_write_policy write)
{
    if ((read == nullptr) != (write == nullptr))
        return 0;
    rez_cpu_ram_read_policy = read;
    rez_cpu_ram_write_policy = write;
    return 1;
}

void rez_mod_set_return_hook(void (*hook)(void))
{
    s_return_hook = hook;
    rez_cpu_rts_observer = hook ? rez_mod_return_observer : nullptr;
}

void rez_mod_return_observer()
{
    if (s_return_hook)
        s_return_hook();
}

void rez_mod_frame_end() {}
