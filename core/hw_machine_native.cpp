// The native interval record and its entry points. Counting needs the deadlines that the
// picture unit, sound unit and board report; until those are wired in, no interval is ever
// granted a budget, so every cycle is clocked and a flush has nothing to catch up.
#include "core/hw_machine.h"
#include "core/hw_machine_internal.h"

#include <cstring>

#include "core/hw_cart.h"

hw_native_interval_state hw_native_interval;
uint64_t hw_native_interval_cycles = 0;
uint64_t hw_native_interval_spans = 0;

void hw_native_reset()
{
    std::memset(&hw_native_interval, 0, sizeof hw_native_interval);
    hw_native_interval_cycles = 0;
    hw_native_interval_spans = 0;
}

void hw_native_begin()
{
    hw_native_interval.ram = hw.ram;
    hw_native_interval.cart_ram = hw_cart.cart_ram;
    hw_native_interval.cart_watch = hw_code_watch + 2048;
    hw_native_interval.ram_window = 0;
    hw_native_interval.checked_rom = 0;
    hw_native_interval.enabled = 0;
}

int hw_native_prepare()
{
    hw_native_flush();
    hw_native_interval.last_driven = hw.data_driven;
    return 0;
}

void hw_native_flush()
{
    hw_native_interval_state &iv = hw_native_interval;
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.irq_watch = nullptr;
}

void hw_native_end()
{
    hw_native_flush();
    hw_native_interval.enabled = 0;
}
