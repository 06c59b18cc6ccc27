/*
 * Reads the platform counter and scales it to milliseconds, caching its frequency.
 */
#include "net/rollback/rbe_mono_ms.h"

#include "platform/pl_clock.h"

int64_t rbe_mono_ms(void)
{
    static const double frequency = (double)pl_clock_frequency();
    return (int64_t)((double)pl_clock_now() * 1000.0 / frequency);
}
