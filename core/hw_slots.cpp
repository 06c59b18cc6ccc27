// The machine's slot record with its defaults.
#include "core/hw_slots.h"

// Defines the slot record in its empty state, with the do-nothing functions for slots that must
// hold something callable.
void no_code_write(uint32_t, uint8_t, void *) {}

void hw_no_background_output(uint32_t, uint32_t, int) {}

int hw_no_wait_site(const uint16_t *, unsigned) { return 0; }

// C++ requires these initializers to keep the field order of hw_slot_record.
hw_slot_record hw_slots = {
    .rom_read_overrides = nullptr,
    .rom_read_override_count = 0,
    .ram_read = nullptr,
    .ram_write = nullptr,
    .return_observer = nullptr,
    .interval_return_observer = nullptr,
    .apu_write_hook = nullptr,
    .background_enabled = 0,
    .background_pipe = 0,
    .background_output = hw_no_background_output,
    .ppu_write = nullptr,
    .code_write = no_code_write,
    .trace_cycle = nullptr,
    .wait_site = hw_no_wait_site,
};
