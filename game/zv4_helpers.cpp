// Shared helper platforms: a player lands on the other seat's balloon helpers. Each seat's
// helpers live in its own bytes, so the game's floor check never sees the other seat's; when it
// finds no floor, it runs again in an isolated run with the other seat's balloons swapped in.
#include <cstdint>

#include "game/zv4_coop_internal.h"
#include "runtime/mod_function_hooks.h"

namespace zv4_coop {

namespace {

enum : uint16_t { FLOOR_CHECK = 0xF7D8 };
const char *const k_floor_hook = "zv4.coop.balloon-floor";

} // namespace

int helpers_floor(uint16_t)
{
    if (!zv4_coop_live(0) || !zv4_coop_live(1) || zv4_coop_menu_active() || zv4_coop_scene_locked())
        return 0;
    if (rez_mod_isolated() && !zv4_coop_native_scope())
        return 0;
    rez_mod_cpu_regs entry;
    rez_mod_regs(&entry);
    if (entry.x != 0)
        return 0;
    const int other = zv4_coop_seat() ^ 1;
    bool marked[4] = {};
    bool any = false;
    for (int k = 1; k <= 3; k++)
        any |= marked[k] = zv4_coop_read(other, (uint16_t)(0x0300 + k)) == 6;
    if (!any)
        return 0;
    const bool opened = !rez_mod_isolated();
    if (opened && !rez_mod_isolate_begin())
        return 0;
    nes_mod_set_function_hook_enabled(k_floor_hook, 0);
    rez_mod_cpu_regs out = entry;
    int result = rez_mod_call(FLOOR_CHECK, &out);
    if (result && !(out.p & 1)) {
        uint8_t kept[4][30];
        for (int k = 1; k <= 3; k++)
            for (int n = 0; n < 30 && marked[k]; n++) {
                const uint16_t a = (uint16_t)(0x0300 + 24 * n + k);
                kept[k][n] = peek(a);
                poke(a, (uint8_t)zv4_coop_read(other, a));
            }
        out = entry;
        result = rez_mod_call(FLOOR_CHECK, &out);
        for (int k = 1; k <= 3; k++)
            for (int n = 0; n < 30 && marked[k]; n++)
                poke((uint16_t)(0x0300 + 24 * n + k), kept[k][n]);
    }
    uint8_t scratch[20];
    for (uint16_t a = 0; a < 20; a++)
        scratch[a] = peek(a);
    if (opened)
        rez_mod_isolate_end();
    nes_mod_set_function_hook_enabled(k_floor_hook, 1);
    if (!result)
        return 0;
    for (uint16_t a = 0; a < 20; a++)
        poke(a, scratch[a]);
    out.s = entry.s;
    rez_mod_set_regs(&out);
    return 1;
}

} // namespace zv4_coop
