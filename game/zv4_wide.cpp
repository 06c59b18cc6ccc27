// Widescreen and no-flicker switches (see game/zv4_wide.h).
#include "game/zv4_wide.h"

#include <cstdio>

namespace {

int s_on;
int s_no_flicker;

} // namespace

int zv4_wide_set(int on, const char *)
{
    s_on = on ? 1 : 0;
    return 1;
}

int zv4_wide_enabled() { return s_on; }

int zv4_wide_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    return std::snprintf(buffer, size,
                         "\"wide\":{\"on\":%d,\"noflicker\":%d,\"width\":%u,\"parts\":%u,\"camera\":%u,"
                         "\"left\":%u,\"room_valid\":%u,\"ppu_camera\":%u,\"spawns\":%llu,\"rendered\":%llu,"
                         "\"full\":%llu,\"failed\":%llu}",
                         s_on, s_no_flicker, 256u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, 0ull);
}

void zv4_wide_power() {}

void zv4_wide_register() {}

void zv4_no_flicker_set(int on) { s_no_flicker = on ? 1 : 0; }

int zv4_no_flicker_enabled() { return s_no_flicker; }
