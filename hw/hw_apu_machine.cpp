// The machine services the sound unit uses (clock record, bus, board, trace), in one place.
#include "hw/hw_apu_internal.h"

// Each neighbour is used once its header is in the tree; until then the sound unit sees a
// quiet NTSC machine (open bus, no board interrupt, no trace).
#if __has_include("core/hw_machine.h")
#include "core/hw_machine.h"
#define APU_HAVE_CLOCK 1
#else
#define APU_HAVE_CLOCK 0
#endif
#if __has_include("hw/hw_mapper.h")
#include "hw/hw_mapper.h"
#define APU_HAVE_BOARD 1
#else
#define APU_HAVE_BOARD 0
#endif
#if __has_include("core/rez_trace.h")
#include "core/rez_trace.h"
#define APU_HAVE_TRACE 1
#else
#define APU_HAVE_TRACE 0
#endif

namespace apu_machine {

#if APU_HAVE_CLOCK
uint8_t pal(void) { return hw_region_timing.pal; }
uint8_t internal_bus(void) { return hw.internal_bus; }
void set_internal_bus(uint8_t v) { hw.internal_bus = v; }
void set_irq_line(uint8_t v) { hw.irq_line = v; }
uint16_t cpu_addr(void) { return hw.cpu_addr; }
uint8_t cpu_reading(void) { return hw.cpu_reading; }
uint64_t cycles(void) { return hw.cycles; }
uint8_t extra_lines_active(void) { return hw_extra_timing.active; }
uint8_t bus_read(uint16_t addr) { return hw_bus_read(addr); }
void bus_write(uint16_t addr, uint8_t value) { hw_bus_write(addr, value); }
double cpu_hz(void) { return rez_cpu_hz(); }
#else
static uint8_t g_internal_bus, g_irq_line;
uint8_t pal(void) { return 0; }
uint8_t internal_bus(void) { return g_internal_bus; }
void set_internal_bus(uint8_t v) { g_internal_bus = v; }
void set_irq_line(uint8_t v) { g_irq_line = v; }
uint16_t cpu_addr(void) { return 0; }
uint8_t cpu_reading(void) { return 1; }
uint64_t cycles(void) { return 0; }
uint8_t extra_lines_active(void) { return 0; }
uint8_t bus_read(uint16_t) { return 0; }
void bus_write(uint16_t, uint8_t) {}
double cpu_hz(void) { return 1789772.6666666667; }
#endif

#if APU_HAVE_BOARD
uint8_t cart_irq(void) { return hw_cart_irq() ? 1 : 0; }
double cart_audio_level(void) { return hw_cart_audio_level(); }
bool cart_famicom_only(void) { return hw_cart_famicom_only() != 0; }
#else
uint8_t cart_irq(void) { return 0; }
double cart_audio_level(void) { return 0.0; }
bool cart_famicom_only(void) { return false; }
#endif

#if APU_HAVE_TRACE
void trace_dma(uint8_t halt) {
    if (rez_trace_enabled) rez_trace_dma(halt);
}
#else
void trace_dma(uint8_t) {}
#endif

}  // namespace apu_machine
