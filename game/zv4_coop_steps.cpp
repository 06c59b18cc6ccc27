// The steps that the co-op controller and partner steps call into the camera, the weapon menus
// (game/zv4_menu), the compositor and the rival character (see game/zv4_coop_internal.h).
#include "game/zv4_brak.h"
#include "game/zv4_coop_internal.h"
#include "game/zv4_menu.h"
#include "game/zv4_view.h"
#include "game/zv4_wide.h"

namespace zv4_coop {

// Places the camera for the resident's player, ends a wait between the seats and passes calls on
// to the character, menu and view modules. center_camera puts the player 128 pixels from the left
// edge, but inside the page range from $F9 - $2E over $2D pages. With $F9 = 3, $2E = 1 and $2D = 2
// the range is 512 to 1024, so x = 600 gives 512, and $2E becomes 0.
int center_camera()
{
    const int x = peek(0x0348) << 8 | peek(0x0330);
    int c = x - 128 < 0 ? 0 : x - 128;
    const int f9 = peek(0xF9), past = peek(0x2E);
    if (f9 >= past && peek(0x2B) < 64) {
        const int start = (f9 - past) * 256, end = (f9 - past + peek(0x2D)) * 256;
        c = x - 128 < start ? start : x - 128;
        c = c > end ? end : c;
        poke(0x2E, (uint8_t)(past + (c >> 8) - f9));
    }
    poke(0xFC, (uint8_t)c);
    poke(0xF9, (uint8_t)(c >> 8));
    return c;
}

void finish_wait()
{
    for (int s = 0; s < 2; s++) {
        if (!(s_state.wait >> s & 1))
            continue;
        s_state.transport_state[s] = 0;
        stored(s, 0x0390) = s_state.wait_keep_a[s];
        stored(s, 0x0528) = s_state.wait_keep_b[s];
        // The resident's bytes are also live in memory, so restoring the stored ones needs a new
        // projection.
        if (active() && s == s_state.resident)
            project(s);
    }
    s_state.wait = 0;
    for (int s = 0; s < 2; s++) {
        s_state.select_hold[s] = 0;
        s_state.select_armed[s] = 0;
    }
}

void brak_cancel_swap() { zv4_brak_cancel_swap(); }
void brak_guest_collision(int object) { zv4_brak_guest_collision(object); }
void brak_guest_collision_end() { zv4_brak_guest_collision_end(); }

// ---- Weapon menus and the compositor -----------------------------------------------------------

int menu_capture() { return zv4_menu_capture(); }
void menu_register() { zv4_menu_register(); }
void menu_reset() { zv4_menu_reset(); }
void view_coop(int on)
{
    zv4_view_coop(on);
    zv4_wide_views_changed();
}

} // namespace zv4_coop
