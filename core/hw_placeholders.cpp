// TEMPORARY: definitions the machine reads before their own modules are on main. Each one is
// deleted here when its real module lands.
#include "core/hw_prg_guard.h"
#include "runtime/rez_mod.h"

uint8_t hw_prg_modified = 0;
uint8_t hw_prg_data_modified = 0;

uint8_t hw_rom_reads_live = 0;

void hw_rom_reads_refresh(void) { hw_rom_reads_live = (hw_prg_data_modified || rez_mod_rom_read_overrides) ? 1 : 0; }
