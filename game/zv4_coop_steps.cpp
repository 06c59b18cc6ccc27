// The steps that the co-op controller and partner steps call into the camera, exits, deaths,
// withdrawal, helper platforms, weapon menus and the rival character (see
// game/zv4_coop_internal.h). The camera centring and the release of waiting seats are whole;
// the others are minimal forms that keep co-op playing in one screen with both seats alive:
// their hooks change nothing, no seat dies, withdraws or waits, no helper or menu is captured.
#include "game/zv4_coop_internal.h"

namespace zv4_coop {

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
        if (active() && s == s_state.resident)
            project(s);
    }
    s_state.wait = 0;
    for (int s = 0; s < 2; s++) {
        s_state.select_hold[s] = 0;
        s_state.select_armed[s] = 0;
    }
}

// ---- Minimal forms -------------------------------------------------------------------------------

void limit_shared_player() {}
int shared_camera() { return 0; }
int dead_step(int) { return 1; }
void withdrawal_and_revive() {}
int helpers_private_contact() { return 1; }
int helpers_shared_contact() { return 1; }
void helpers_commit(int) {}
int menu_capture() { return 1; }
void menu_register() {}
void menu_reset() {}
void view_coop(int) {}
void brak_cancel_swap() {}
void brak_guest_collision(int) {}
void brak_guest_collision_end() {}
void warp_test() {}
void warp_follow_up() {}
int before_horizontal_scroll(uint16_t) { return 0; }
int after_horizontal_scroll(uint16_t) { return 0; }
int before_vertical_scroll(uint16_t) { return 0; }
int after_vertical_scroll(uint16_t) { return 0; }
int scene_draw(uint16_t) { return 0; }
int before_director(uint16_t) { return 0; }
int source_start(uint16_t) { return 0; }
int source_loaded(uint16_t) { return 0; }
int dying(uint16_t) { return 0; }
int death_music(uint16_t) { return 0; }
int death_wait_end(uint16_t) { return 0; }
int after_world(uint16_t) { return 0; }
int frame_end(uint16_t) { return 0; }
int retry(uint16_t) { return 0; }
int pause_entry(uint16_t) { return 0; }
int menu_idle(uint16_t) { return 0; }
int helpers_floor(uint16_t) { return 0; }

} // namespace zv4_coop
