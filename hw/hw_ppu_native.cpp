// Native span renderer: the entry points the machine calls while `ppu_native_on` is set.
// The span renderer itself is not built yet; power-on keeps the reference unit for every
// board, so these are only reached through the dispatch in hw_ppu.cpp and do nothing.
#include "hw/hw_ppu.h"

uint8_t ppu_native_on;
uint64_t ppu_native_deadline = ~0ull;
uint64_t ppu_native_raster_tiles;
uint64_t ppu_native_sprite_dots;
uint64_t ppu_native_sprite_spans;

uint64_t pn_hr_syncs, pn_hr_spans, pn_hr_services, pn_hr_reads, pn_hr_writes;
uint64_t pn_hr_cart_syncs, pn_hr_lands, pn_hr_frames_drawn, pn_hr_frames_undrawn;
uint64_t pn_hr_lines_drawn, pn_hr_a12_offers, pn_hr_predictions, pn_hr_interval_cycles;
uint64_t pn_hr_oam_read_approx, pn_hr_pipe_approx, pn_hr_a12_prg_edges, pn_hr_switches;
uint64_t pn_hr_fallback_powerons;

void ppu_native_service(uint64_t time)
{
    (void)time;
    pn_hr_services++;
    ppu_native_deadline = ~0ull;
}

void ppu_native_observe(void)
{
}

void ppu_native_cart_write(uint16_t addr, int phase)
{
    (void)addr;
    (void)phase;
}

const char *rez_ppu_implementation(void)
{
    return "NATIVE";
}
