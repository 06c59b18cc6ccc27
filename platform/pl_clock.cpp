#include "platform/pl_clock.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr uint64_t k_ns_per_s = 1000000000ull;

} // namespace

uint64_t pl_clock_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * k_ns_per_s + (uint64_t)ts.tv_nsec;
}

uint64_t pl_clock_frequency(void) { return k_ns_per_s; }

void pl_clock_sleep_until(uint64_t deadline)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(deadline / k_ns_per_s);
    ts.tv_nsec = (long)(deadline % k_ns_per_s);
    // clock_nanosleep returns the error number itself; EINTR means "sleep again", and with
    // an absolute deadline a resumed sleep does not drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void pl_clock_sleep_ms(uint32_t ms)
{
    if (ms == 0)
        return;
    pl_clock_sleep_until(pl_clock_now() + (uint64_t)ms * 1000000ull);
}

uint64_t pl_clock_ticks_to_us(uint64_t ticks) { return ticks / 1000ull; }

uint64_t pl_clock_us_to_ticks(uint64_t us) { return us * 1000ull; }
