// Shared between the sound-unit files (registers and channels, DMA, output, deferred
// operation): the few machine services they use, in one place.
#pragma once

#include "hw/hw_apu.h"


namespace apu_machine {
// Region in effect: 1 PAL, 0 NTSC.
uint8_t pal(void);
// The CPU's internal bus byte (bit 5 of $4015 reads it back; the status read stores into it).
uint8_t internal_bus(void);
void set_internal_bus(uint8_t v);
void set_irq_line(uint8_t v);
uint16_t cpu_addr(void);
uint8_t cpu_reading(void);
uint64_t cycles(void);
uint8_t extra_lines_active(void);
uint8_t bus_read(uint16_t addr);
void bus_write(uint16_t addr, uint8_t value);
uint8_t cart_irq(void);
double cart_audio_level(void);
bool cart_famicom_only(void);
double cpu_hz(void);
void trace_dma(uint8_t halt);
}  // namespace apu_machine
