// The game's option flags for the netplay offer (see game/zv4_net.h).
#include "game/zv4_net.h"

#include <cstring>

namespace {

const char *const k_flagged[] = {
    "--coop",   "--coop-view", "--coop-roster",        "--brakka",      "--brak-mode", "--brak-start",
    "--weapon-cycle", "--wide", "--slowdown-reduction", "--no-flicker", "--coop-wait",
};
constexpr int k_flag_count = (int)(sizeof k_flagged / sizeof k_flagged[0]);
unsigned char s_given[k_flag_count];

int flag_index(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < k_flag_count; i++)
        if (std::strcmp(k_flagged[i], name) == 0)
            return i;
    return -1;
}

} // namespace

void zv4_net_note_option(const char *name)
{
    const int i = flag_index(name);
    if (i >= 0)
        s_given[i] = 1;
}

int zv4_net_option_given(const char *name)
{
    const int i = flag_index(name);
    return i >= 0 ? s_given[i] : 0;
}

int zv4_net_simulation_width(int width) { return width; }
