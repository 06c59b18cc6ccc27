// The game's option flags for the netplay offer (see game/zv4_net.h).
#include "game/zv4_net.h"

#include "core/hw_machine.h"

#include <cstdio>
#include <cstring>

namespace {

// A flag's position in this table is also its index in s_given, and k_flag_count follows the
// table, so a new name needs no other change. Names are compared whole, dashes included.
const char *const k_flagged[] = {
    "--coop",         "--coop-view", "--coop-roster",        "--brakka",     "--brak-mode", "--brak-start",
    "--weapon-cycle", "--wide",      "--slowdown-reduction", "--no-flicker", "--coop-wait",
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

void zv4_net_forget_options() { std::memset(s_given, 0, sizeof s_given); }

int zv4_net_simulation_width(int width) { return width; }

int zv4net::timing_apply(const char *text)
{
    if (!text)
        return 0;
    int region = 0;
    unsigned lines = 0;
    char extra = 0;
    // The trailing %c catches leftover text: "0:262" converts two fields and passes, while
    // "0:2620" stops after three digits, puts the last 0 in extra and converts three.
    if (std::sscanf(text, "%1d:%3u%c", &region, &lines, &extra) != 2)
        return 0;
    if (region != (int)rez_region() || (lines != 0 && lines != 262))
        return 0;
    return rez_set_extra_scanlines(lines) ? 1 : 0;
}

int zv4net::width_apply(const char *text)
{
    if (!text || !*text)
        return 0;
    int width = 0;
    for (const char *p = text; *p; p++) {
        // Testing width before adding a digit keeps the product small: the largest value that can
        // form is 864 * 10 + 9 = 8649, however long the text is.
        if (*p < '0' || *p > '9' || width > 864)
            return 0;
        width = width * 10 + (*p - '0');
    }
    // The upper bound is tested again because the loop does not check the value after the last
    // digit: "999" reaches this line.
    return width >= 256 && width <= 864 && width % 2 == 0 ? 1 : 0;
}
