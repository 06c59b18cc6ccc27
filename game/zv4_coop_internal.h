// Shared by the co-op module's source files (zv4_coop*.cpp): the records, the switches and scope
// flags, the personal address list and the swap steps. Not a public surface: other modules use
// game/zv4_coop.h.
#pragma once

#include <cstdint>

#include "game/zv4_coop.h"
#include "game/zv4_helpers.h"
#include "runtime/rez_mod.h"

namespace zv4_coop {

// ---- Records and switches (zv4_coop.cpp) -------------------------------------------------------

extern zv4_coop_state s_state;     // the "zv4.coop" image and more
extern zv4_coop_target s_target;   // "zv4.coop-target"
extern zv4_coop_warp s_warp;       // "zv4.coop-warp"
extern zv4_coop_effects s_effects; // "zv4.coop-effects"; kept = -1 at load

extern int s_on;           // co-op on; default 0
extern int s_roster;       // 0 seat 0 plays zorvan, 1 brakka; default 0
extern int s_wait_both;    // exit rule: 1 both, 0 either; default 0
extern int s_view;         // 0 shared, 1 split, 2 player one, 3 player two; default 0
extern int s_scope;        // a co-op isolated run is under way
extern int s_personal_bhv; // the partner's world step is under way
extern int s_collision;    // a partner collision run is under way
extern int s_death_wait;   // a death step is under way

// One QA poke row.
struct test_poke_row {
    uint32_t frame;
    uint16_t address;
    uint8_t seat;
    uint8_t value;
};
extern test_poke_row s_test_pokes[ZV4_COOP_TEST_POKES];
extern int s_test_poke_count;
// Tests only: forgets every QA poke row.
inline void test_pokes_clear_for_tests() { s_test_poke_count = 0; }

// The personal address list (s_count entries used) and its index (position + 1, 0 shared).
extern uint16_t s_addr[ZV4_COOP_LIST_ROOM];
extern int s_count;
extern uint16_t s_index[2048];
// Builds the list and index when the list is empty.
void build_list();

// RAM through the mod interface.
inline uint8_t peek(uint16_t address) { return rez_mod_peek(address); }
inline void poke(uint16_t address, uint8_t value) { rez_mod_poke(address, value); }

// Active: on and ready.
inline bool active() { return s_on && s_state.ready; }
// In play: alive, no transport bit, no wait bit.
inline bool in_play(int seat) { return !s_state.seat[seat].dead && !((s_state.transport | s_state.wait) >> seat & 1); }
// A seat's stored personal byte (address must be personal).
inline uint8_t &stored(int seat, uint16_t address) { return s_state.seat[seat].ram[s_index[address] - 1]; }
// A seat's 16-bit X from its stored bytes.
inline int stored_x(int seat) { return stored(seat, 0x0348) << 8 | stored(seat, 0x0330); }

// ---- Swaps (zv4_coop.cpp) --------------------------------------------------------------------

// Whether a personal list position is live for the resident under the current target swap.
bool swapped_position(int position);
// Copies every listed byte from RAM into the seat's record.
void capture(int seat);
// Pokes the seat's record into RAM at every listed address.
void project(int seat);
// The same for the swapped subset of a target swap of mode (1 or 2).
void capture_subset(int seat, int mode);
void project_subset(int seat, int mode);
// Counts a failed run or follow-up call.
inline void count_failed() { s_state.failed++; }
// Derives the enables of the hooks that follow the switches and records (after a load).
void derive_enables();
// Sets the enables that follow the on switch.
void apply_enables();

// ---- Hook sites and isolated runs (zv4_coop_hooks.cpp) ---------------------------------------

// Registers the entry plugins of the hook sites in three groups (the order of registration):
// before the weapon menu, from "zv4.coop.menu-idle" to just before the address list is built;
// after it, up to the "zv4.coop" section; the target swap's two. 1 when every one was taken.
int register_sites_first();
int register_site_menu_idle();
int register_sites_main();
int register_sites_target();
// The 19 names switched with the on switch.
extern const char *const k_hooks[19];

// The hook snapshot for isolated runs: 1 takes it (0 with more than 128 registrations), 0 puts it
// back. Returns 1 or 0.
int hooks(int take);
// The snapshot's first half for a registry of count registrations (hooks(1) passes the
// registry's count): 0 when count is above 128, nothing changed.
int hooks_take(unsigned count);
// Merges the shared changes of an isolated run (before and after images of the 2048 RAM bytes).
void merge_world(const uint8_t *before, const uint8_t *after);
// Appends the sound requests an isolated run put into the ring ($DC-$E3, write index $DA as it
// was before the run) to the live ring, from the live write index on; a request whose live slot
// is taken is dropped.
void merge_sounds(uint8_t index_before, const uint8_t ring_before[8], const uint8_t ring_after[8]);
// The partner step for a seat: 1 success or nothing to do, 0 failure (nothing changed).
int private_step(int seat);
// Seat change: the anchor moves to seat, with the pressed-edge byte given.
void seat_change(int seat, uint8_t pressed);

// ---- Steps of the camera, exits, deaths, helpers and menus (zv4_coop_steps.cpp) -----------------

// Centres the camera on the resident; returns the new camera X.
int center_camera();
// Holds the resident within reach of the other seat in the shared view; the reach for a
// simulated width.
void limit_shared_player();
int shared_reach(int width);
// 1 when the shared-view rules apply now.
int shared_camera();
// Releases the seats that wait at an exit.
void finish_wait();
// Carries the partner along with the anchor during a scroll, and after a warp.
void scene_follow();
void warp_follow();
// 1 when the seat leaves through the top or bottom of its screen.
int vertical_intent(int seat);
// The exit rule for a seat at an exit in a direction (1 right, 4 down, 8 up): 1 holds it back.
int wait_for_partner(int seat, int direction);
// Moves the camera to a screen by replaying the game's screen-load path from the director.
void source_begin(int screen);
// The death step of a dying seat: 1 done, 0 failed.
int dead_step(int seat);
// Withdrawal and rejoining by Select, and revives (controller step).
void withdrawal_and_revive();
// A safe spot next to the anchor (1 with X and Y), and a seat's arrival there.
int safe_arrival(int *x, int *y);
void start_arrival(int seat, int x, int y);
// The weapon menu's capture at the frame end: 1 done or not applicable, 0 failed.
int menu_capture();
// The weapon menu's registration (before "zv4.coop.menu-idle") and its reset at power.
void menu_register();
void menu_reset();
// The compositor's co-op switch.
void view_coop(int on);
// The rival's Select swap is cancelled when co-op turns on.
void brak_cancel_swap();
// The rival's collision step for the partner, and its end.
void brak_guest_collision(int object);
void brak_guest_collision_end();
// The warp test at the end of a target swap, and the warp follow-up after the anchor's step.
void warp_test();
void warp_follow_up();
// Hooks of the camera, exits, deaths and menu; each returns 1 where it skips the routine.
int before_horizontal_scroll(uint16_t address);
int after_horizontal_scroll(uint16_t address);
int before_vertical_scroll(uint16_t address);
int after_vertical_scroll(uint16_t address);
int scene_draw(uint16_t address);
int before_director(uint16_t address);
int source_start(uint16_t address);
int source_loaded(uint16_t address);
int dying(uint16_t address);
int death_music(uint16_t address);
int death_wait_end(uint16_t address);
int after_world(uint16_t address);
int frame_end(uint16_t address);
int retry(uint16_t address);
int pause_entry(uint16_t address);
int menu_idle(uint16_t address);

} // namespace zv4_coop
