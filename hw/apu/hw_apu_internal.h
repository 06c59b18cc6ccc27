// Shared between the sound-unit files (registers and channels, DMA, output, deferred
// operation): the few machine services they use, in one place.
#pragma once

#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"

// The sound unit's record as power-on leaves it (all other bytes 0), in `apu`: the machine's
// power-on and a new sound voice start from it.
void apu_record_power_on(void);
// The end of a sample fetch that brought `byte` (from the CPU bus, or a voice's own source):
// the buffer is filled, the address and byte count advance, the sample loops or ends (with the
// DMC interrupt when enabled) and the fetch request is done.
void apu_dmc_fetch_done(uint8_t byte);

namespace apu_machine {
// Region in effect: 1 PAL, 0 NTSC.
inline uint8_t pal(void) { return hw_region_timing.pal; }
// The CPU's internal bus byte (bit 5 of $4015 reads it back; the status read stores into it).
inline uint8_t internal_bus(void) { return hw.internal_bus; }
inline void set_internal_bus(uint8_t v) { hw.internal_bus = v; }
inline void set_irq_line(uint8_t v) { hw.irq_line = v; }
// The sound unit's state may have changed: the CPU samples its interrupt inputs again.
inline void inputs_changed(void) { hw_inputs_changed(); }
// A sound-unit event may have come closer (a deadline, a count, a DMA request, the deferred
// operation switched): the machine clock works out its next event again.
inline void clock_recheck(void) { hw_clock_recheck(); }
inline uint16_t cpu_addr(void) { return hw.cpu_addr; }
inline uint8_t cpu_reading(void) { return hw.cpu_reading; }
inline uint64_t cycles(void) { return hw.cycles; }
inline uint8_t extra_lines_active(void) { return hw_extra_timing.active; }
inline uint8_t bus_read(uint16_t addr) { return hw_bus_read(addr); }
inline void bus_write(uint16_t addr, uint8_t value) { hw_bus_write(addr, value); }
inline uint8_t cart_irq(void) { return hw_cart_irq() ? 1 : 0; }
inline double cart_audio_level(void) { return hw_cart_audio_level(); }
inline bool cart_famicom_only(void) { return hw_cart_famicom_only() != 0; }
inline double cpu_hz(void) { return rez_cpu_hz(); }
inline void trace_dma(uint8_t halt)
{
    if (rez_trace_enabled)
        rez_trace_dma(halt);
}
} // namespace apu_machine
