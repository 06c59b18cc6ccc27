// Internal to the CPU files: the bus the machine's CPU drives. Each cycle is counted into the
// open native interval when possible, otherwise clocked through the machine clock and the CPU
// bus. Everything is inline: no call per cycle beyond the clock and the bus themselves.
#pragma once

#include "core/hw_machine.h"
#include "core/hw_machine_inline.h"

struct MachineBus {
    [[gnu::always_inline]] static inline void start(uint16_t addr, unsigned kind) { hw_fast::cycle_start(addr, kind); }
    [[gnu::always_inline]] static inline uint8_t read(uint16_t addr) { return hw_fast::read(addr); }
    [[gnu::always_inline]] static inline void write(uint16_t addr, uint8_t v) { hw_fast::write(addr, v); }
    [[gnu::always_inline]] static inline void finish(int done) { hw_fast::cycle_finish(done); }
    static inline void write_ram_view(uint16_t addr, uint8_t v) { hw_write_ram_view(addr, v); }
    static inline bool irq_line() { return hw.irq_line != 0; }
    static inline bool watched(uint16_t ram_offset) { return hw_code_watch[ram_offset] != 0; }
    static inline uint32_t dma_stalls() { return hw_dma_stalls; }
    static inline void flush() { hw_native_flush(); }

    // Takes one counted cycle at addr when the interval may count it: returns the byte pointer
    // in the interval's image, or null when the cycle must be clocked.
    static inline uint8_t *count_slot(uint16_t addr, bool write)
    {
        hw_native_interval_state &iv = hw_native_interval;
        if (!iv.enabled)
            return nullptr;
        uint8_t *slot;
        if (addr < 0x2000) {
            slot = iv.ram + (addr & 0x7FF);
        } else if (addr >= 0x6000 && (uint32_t)(addr - 0x6000) < iv.ram_window) {
            if (write && iv.cart_watch[addr - 0x6000])
                return nullptr;
            slot = iv.cart_ram + (addr - 0x6000);
        } else {
            return nullptr;
        }
        if (iv.irq_watch && !*iv.irq_watch) {
            hw_native_end();
            return nullptr;
        }
        if (iv.budget == 0 && (hw_native_parked() || !hw_native_prepare()))
            return nullptr;
        iv.budget--;
        iv.count++;
        hw_dma_stalls = 0;
        iv.last_addr = addr;
        return slot;
    }
    static inline bool count_read(uint16_t addr, uint8_t &v)
    {
        uint8_t *slot = count_slot(addr, false);
        if (!slot)
            return false;
        v = *slot;
        hw_native_interval.last_data = v;
        hw_native_interval.last_kind = 1;
        hw_native_interval.last_driven = 1;
        return true;
    }
    static inline bool count_write(uint16_t addr, uint8_t v)
    {
        uint8_t *slot = count_slot(addr, true);
        if (!slot)
            return false;
        *slot = v;
        hw_native_interval.last_data = v;
        hw_native_interval.last_kind = 2;
        return true;
    }
};
