// The rival character's switches (see game/zv4_brak.h).
#include "game/zv4_brak.h"

#include <cstdio>

namespace {

int s_on;
int s_mode = 1;
int s_start = 1;

} // namespace

int zv4_brak_set(int on, int mode, int start)
{
    s_on = on ? 1 : 0;
    s_mode = mode ? 1 : 0;
    s_start = start ? 1 : 0;
    return 1;
}

int zv4_brak_enabled() { return s_on; }

int zv4_brak_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    const int local_brakka = s_on && s_start;
    return std::snprintf(buffer, size,
                         "\"brak\":%d,\"mode\":%d,\"swap\":%u,\"switches\":%llu,\"limited\":%llu,"
                         "\"pose\":%d,\"blocks\":%llu,\"reflections\":%llu,\"hits\":%llu,\"shots\":[%u,%u,%u]",
                         local_brakka, s_mode, 0u, 0ull, 0ull, -1, 0ull, 0ull, 0ull, 0u, 0u, 0u);
}

void zv4_brak_power() {}

void zv4_brak_end() {}

void zv4_brak_register() {}

int zv4_brak_dispatch() { return 0; }
