// The parts of the mod interface that the machine reads.
#include "runtime/rez_mod.h"

const rez_rom_read_override *rez_mod_rom_read_overrides = nullptr;
rez_mod_apu_write_hook_fn rez_mod_apu_write_hook = nullptr;

namespace {
void (*s_return_hook)(void) = nullptr;
} // namespace

unsigned rez_mod_rom_read_override_count() { return 0; }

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
