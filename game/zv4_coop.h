// Two-player co-op in one run of the game. The cartridge knows one player: the machine's RAM
// holds one seat's copy of the 202 player-specific bytes (personal RAM), each seat keeps its own
// copy in its seat record, and the module swaps copies in and out as the frame proceeds. The
// anchor seat plays through the game's own code; once per frame the partner's player routines
// run again inside an isolated scope with the partner's bytes swapped in, and what that run
// changed in shared RAM is merged into the live machine.
//
// Terms: seat 0 or 1 (its character is seat XOR roster: 0 zorvan, 1 brakka); anchor, the seat
// whose run drives the game; resident, the seat whose personal bytes are in RAM (the anchor
// outside a swap); partner, the seat that is not the anchor; active ("ready"), co-op
// established in the current stage; personal address, one of the 202 listed RAM addresses.
//
// State that a save state, rewind or rollback must restore lives in the records below (the
// state record, the target, warp and effects records); they travel as the save sections
// "zv4.coop", "zv4.coop-target", "zv4.coop-warp" and "zv4.coop-effects". The switches (on,
// roster, exit rule, view) are settings and do not travel; a state saved with co-op on loads
// only with co-op on, and the other way round.
//
// Everything runs on the thread that runs the game (hooks, input filter, frame end, save and
// load); nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Records (byte images of the save sections; multi-byte values little-endian) ---------------

enum : uint32_t {
    ZV4_COOP_PERSONAL = 202,     // personal addresses
    ZV4_COOP_LIST_ROOM = 384,    // room of the address list and of a seat's byte copy
    ZV4_COOP_SPRITES = 315,      // sprites of a partner picture
    ZV4_COOP_STATE_SIZE = 47656, // "zv4.coop"
    ZV4_COOP_TARGET_SIZE = 32,   // "zv4.coop-target"
    ZV4_COOP_WARP_SIZE = 24,     // "zv4.coop-warp"
    ZV4_COOP_EFFECTS_SIZE = 12,  // "zv4.coop-effects"
    ZV4_COOP_HOOK_ROWS = 128,    // rows of the hook snapshot
    ZV4_COOP_TEST_POKES = 64,    // QA poke rows
};

// One seat's stored personal bytes and pads.
struct zv4_coop_seat_record {
    uint8_t ram[ZV4_COOP_LIST_ROOM]; // personal bytes in list order; positions 202..383 stay 0
    uint8_t game_pad;                // the pad byte as the game last consumed it
    uint8_t dead;                    // 0 alive, 1 dying, 2 dead for good
};
static_assert(sizeof(zv4_coop_seat_record) == 386, "seat record");

// One sprite of a partner picture: level X, screen Y, object slot, attributes, palette, pixels.
struct zv4_coop_sprite {
    int16_t x;          // level pixels
    int16_t y;          // screen line of the top row
    uint8_t slot;       // object slot 0..4, or 255
    uint8_t attributes; // bit 7 vertical flip, 6 horizontal flip, 5 behind, 0-1 palette
    uint8_t palette[4]; // NES colours 0..63
    uint8_t pixels[64]; // values 0..3, row by row
};
static_assert(sizeof(zv4_coop_sprite) == 74, "sprite record");

// The partner's picture as the game's sprite routine drew it.
struct zv4_coop_picture {
    uint8_t valid;    // a picture was built (0/1)
    uint8_t seat;     // the seat drawn (0/1)
    uint16_t count;   // sprites listed, at most 315
    uint16_t camera;  // camera X when built
    uint8_t body[28]; // the rival's body record: +4 pose (<= 32), +5..+8 flags (<= 1)
    zv4_coop_sprite sprites[ZV4_COOP_SPRITES];
};
static_assert(sizeof(zv4_coop_picture) == 23344, "picture record");

// The co-op state record; the whole record is the "zv4.coop" section image.
struct zv4_coop_state {
    char magic[4];          // "Z4D2", written when saved
    uint8_t on;             // copy of the on switch, written when saved
    uint8_t ready;          // co-op active in this stage (0/1)
    uint8_t stage;          // $22 when co-op became active
    uint8_t anchor;         // 0/1
    uint8_t resident;       // 0/1
    uint8_t menu;           // the pause menu is open under co-op (0/1)
    uint8_t pauser;         // seat that opened the pause menu
    uint8_t start_request;  // seat whose Start went to the game this frame; 255 none
    uint8_t roster;         // copy of the roster switch, written when saved
    uint8_t scroll;         // 0 none, 1 horizontal, 2 vertical scroll under way
    uint8_t pad[2];         // each seat's current host pad byte
    uint8_t pad_prev[2];    // previous host pad bytes
    uint8_t pad_pressed[2]; // host-rate pressed edges
    zv4_coop_seat_record seat[2];
    zv4_coop_picture picture_build;
    zv4_coop_picture picture_latched;
    uint64_t updates[2];         // successful steps per seat
    uint64_t world;              // world-loop starts while active
    uint64_t failed;             // failed isolated runs and follow-up calls
    uint8_t retry;               // retry marked, energies saved (0/1)
    uint8_t retry_energy[2][13]; // each seat's $B1..$BD at retry
    uint8_t dead_stepped[2];     // the seat's death step already ran this frame (0/1)
    uint8_t transport;           // bit s: seat s withdrawn or arriving
    uint8_t select_hold[2];      // frames Select has been held, 0..90
    uint8_t select_armed[2];     // Select released since the last Select action (0/1)
    uint8_t transport_state[2];  // 0 in play, 1 leaving, 2 away or parked, 3 arriving
    uint8_t arrival_y[2];        // arrival target Y, at most 239
    uint8_t zero_a[2];
    uint64_t withdrawals[2];
    uint64_t rejoins[2];
    uint16_t seat_x[2];      // each seat's 16-bit X at the start of the controller hook
    uint8_t scroll_mark;     // S at the scroll-start hook
    uint8_t progress;        // last $1F seen, at most 2
    uint8_t revive;          // bit s: seat s to be revived
    uint8_t wait_both;       // copy of the exit rule, written when saved
    uint8_t wait;            // bit s: seat s waits at an exit
    uint8_t wait_dir[2];     // 4 or 8 while waiting
    uint8_t wait_screen[2];  // the waiting seat's $0348
    uint8_t wait_keep_a[2];  // its $0390 before parking
    uint8_t wait_keep_b[2];  // its $0528 before parking
    uint8_t menu_ready;      // the co-op menu step has run since the menu opened
    uint8_t menu_switched;   // the menu shows the other seat's inventory
    uint8_t menu_seat;       // seat whose inventory the menu shows
    uint8_t menu_pressed[2]; // A and d-pad presses per seat while the menu is open ($8F bits)
    uint8_t menu_phase;      // the game's menu phase $95
    uint8_t source;          // scene-source state 0, 3, 1, 2
    uint8_t source_screen;   // at most 47
    uint8_t source_room;     // at most 47
    uint8_t zero_b;
    uint8_t source_keep_45;
    uint8_t source_banks[2]; // saved $F5, $F6
    uint8_t source_pads[4];  // saved $14..$17
    uint8_t source_keep_9a;
    uint8_t source_stack[10];
    uint8_t zero_c;
    uint8_t source_regs[8]; // A, X, Y, S, P, spare, PC (16-bit); PC $C96E while a source runs
    uint8_t zero_d[2];
    uint64_t source_count[2]; // scene sources begun, by anchor seat
};
static_assert(sizeof(zv4_coop_state) == ZV4_COOP_STATE_SIZE, "\"zv4.coop\" section image");
static_assert(offsetof(zv4_coop_state, seat) == 20 && offsetof(zv4_coop_state, picture_build) == 792 &&
                  offsetof(zv4_coop_state, picture_latched) == 24136 && offsetof(zv4_coop_state, updates) == 47480 &&
                  offsetof(zv4_coop_state, retry_energy) == 47513 && offsetof(zv4_coop_state, withdrawals) == 47552 &&
                  offsetof(zv4_coop_state, seat_x) == 47584 && offsetof(zv4_coop_state, wait_dir) == 47593 &&
                  offsetof(zv4_coop_state, menu_ready) == 47601 && offsetof(zv4_coop_state, source) == 47607 &&
                  offsetof(zv4_coop_state, source_regs) == 47630 && offsetof(zv4_coop_state, source_count) == 47640,
              "\"zv4.coop\" field offsets");

// Target swap record ("zv4.coop-target").
struct zv4_coop_target {
    char magic[4];           // "Z4AT"
    uint8_t mode;            // 0 none, 1 an enemy aims at a chosen seat, 2 a helper object
    uint8_t resident_before; // 0/1
    uint8_t target;          // 0/1
    uint8_t mark;            // S + 2 at the start hook
    uint8_t pads[4];         // saved $14..$17
    uint8_t keep_27;         // saved $27
    uint8_t keep_28;         // saved $28
    uint8_t edge[2];         // each seat's pressed-edge byte as the game sees it
    uint64_t swaps[2];       // swaps per target seat
};
static_assert(sizeof(zv4_coop_target) == ZV4_COOP_TARGET_SIZE && offsetof(zv4_coop_target, swaps) == 16,
              "\"zv4.coop-target\" image");

// Warp record ("zv4.coop-warp").
struct zv4_coop_warp {
    char magic[4];  // "Z4WT"
    uint8_t state;  // 0 none, 1 teleporter, 2 stage event
    uint8_t screen; // $2A when the warp began
    uint8_t zero[2];
    uint64_t warps[2]; // teleporter warps per seat
};
static_assert(sizeof(zv4_coop_warp) == ZV4_COOP_WARP_SIZE && offsetof(zv4_coop_warp, warps) == 8,
              "\"zv4.coop-warp\" image");

// Effect timer record ("zv4.coop-effects").
struct zv4_coop_effects {
    char magic[4];  // "Z4EF"
    uint8_t ticked; // the effect timer already ticked this frame (0/1)
    uint8_t zero[3];
    int32_t kept; // the timer saved before a repeated run, or -1
};
static_assert(sizeof(zv4_coop_effects) == ZV4_COOP_EFFECTS_SIZE, "\"zv4.coop-effects\" image");

// ---- Switches, power, frame ----------------------------------------------------------------------

// Co-op on or off with the roster (0 zorvan is player one, 1 brakka is player one). A change of
// either switch restarts co-op in the current stage; the hook enables follow at once.
void zv4_coop_set(int on, int roster);
// Power (also every reset): clears the state, target, warp and effects records and the scope
// flags; the switches stay.
void zv4_coop_power();
// The game's frame end: keeps the anchor's bytes, leaves the stage above $22 = 15.
void zv4_coop_end();
// Registers the co-op entry plugins (all disabled) and save sections. Once, before main (the
// game's registration constructor); later calls register nothing new.
void zv4_coop_register();
// The game's input filter: routes the two host pads (pads[0], pads[1]) into the game's one pad,
// rewriting them in place. Nothing while co-op is off.
void zv4_coop_input(uint8_t *pads);

// ---- Queries -------------------------------------------------------------------------------------

int zv4_coop_enabled();              // the on switch (0/1)
int zv4_coop_seat();                 // the resident seat while on, else 0
int zv4_coop_character();            // resident XOR roster while on, else -1
int zv4_coop_character_at(int seat); // seat XOR roster while on and seat is 0/1, else 0
// 1 when on, active, seat 0/1 alive and neither its transport nor its wait bit set; else 0.
int zv4_coop_live(int seat);
// 1 when co-op is on and one of its isolated runs is under way.
int zv4_coop_native_scope();
// A seat's view of one RAM byte $0000-$07FF: live RAM for shared bytes and for the resident's
// live personal bytes, the seat's stored byte otherwise; 0 for seats above 1 and addresses above
// $07FF.
int zv4_coop_read(int seat, uint16_t address);
// Writes a seat's personal byte (and RAM when it is live for the resident). 0 when co-op is off
// or not active, the seat is above 1, the address above $07FF or shared; else 1.
int zv4_coop_write(int seat, uint16_t address, uint8_t value);
// The position + 1 of a personal address in the list, 0 for a shared one or above $07FF.
int zv4_coop_personal_index(uint16_t address);
// The state, target, warp and effects records (read-only views for the status, logs and tests).
const zv4_coop_state *zv4_coop_state_record();
const zv4_coop_target *zv4_coop_target_record();
const zv4_coop_warp *zv4_coop_warp_record();
const zv4_coop_effects *zv4_coop_effects_record();

// ---- Views and exits (the camera, views and exits build on these switches) -----------------------

// The view mode in effect while co-op is on (0 shared, 1 independent split, 2 player one, 3
// player two); 0 while off.
int zv4_coop_view_mode();
// 1 while co-op is on and its view is not the shared screen.
int zv4_coop_independent();
// Stores a view mode 0..3 (larger modes are ignored), tells the compositor and sends the
// presented width override: none while co-op is off or the view is shared, 512 for the split
// view, 256 for one player's view.
void zv4_coop_view_set(int mode);
// Each view's camera X: 0 (nothing written) while co-op is off, not active or $22 differs from
// the stage co-op began in; else 2, with out[0] the camera of the view that follows seat 0 and
// out[1] that of seat 1 (the anchor's for a seat that is dead or away).
int zv4_coop_view_rects(int32_t out[2]);
// 1 when the shared-view rules apply now (shared view, both seats in play on a horizontal screen
// with nothing under way that moves the camera for one of them).
int zv4_coop_shared_camera();
// The left edge of a camera of the given width kept between min and max: the midpoint of the
// two seats under the shared-view rules, else left.
int zv4_coop_shared_left(int left, int width, int min, int max);
// 1 while a scene source or a scroll is under way or the player state $30 is above 7.
int zv4_coop_native_scene();
// The same, or while the game's $19 or $1A is non-zero.
int zv4_coop_scene_locked();
// The scene-source state (0 none; 3, 1, 2 while one runs).
int zv4_coop_source_pending();
// 1 when the game shows a screen of its own (state $30 = 7 with the death timer at 0) and
// co-op does not hold the picture (off, or neither active nor in its menu).
int zv4_coop_global_screen();
// The exit rule: 1 both players, 0 either. The setter releases waiting seats when the rule
// turns to either, and returns the new switch.
int zv4_coop_wait_both();
int zv4_coop_wait_set(int flag);

// ---- Pause menu ----------------------------------------------------------------------------------

// 1 while co-op is on and its pause menu is open.
int zv4_coop_menu_active();
// 1 while the menu is open and the co-op menu step has run since it opened.
int zv4_coop_menu_ready();
// The game's menu phase ($95) as the menu step last saw it.
int zv4_coop_menu_phase();

// ---- Partner picture -----------------------------------------------------------------------------

// Builds the partner's picture for the current frame (the compositor's frame start): the
// partner's objects 0..4 drawn by the game's object sprite routine in an isolated scope, read
// back from the sprite page. Nothing while a scene source runs (the old picture stays); an empty
// picture unless co-op is active outside its menu on a stage ($22 at most 15) with the partner
// alive and not away. A failed run keeps what was gathered before it and is counted.
void zv4_coop_build();
// The latched picture = the picture being built (the compositor's latch).
void zv4_coop_latch();
// Paints the latched picture into an ARGB canvas of width pixels per line and 240 lines, with
// the native picture's left edge at canvas X x0; background_opaque and sprite_drawn hold one byte
// per canvas pixel (sprite_drawn is updated: a pixel is decided once; a sprite behind an opaque
// background pixel marks it without drawing). Nothing while co-op is off, in its menu, or without
// a valid picture.
void zv4_coop_draw(uint32_t *canvas, int width, int x0, uint8_t *background_opaque, uint8_t *sprite_drawn);

// ---- Status and QA -------------------------------------------------------------------------------

// Writes the status member ("\"coop\":{...}") and returns the snprintf-style length; truncates
// like snprintf. Fits 1,024 bytes with every counter at its maximum.
int zv4_coop_json(char *buffer, size_t size);
// Adds a QA poke row "FRAME:SEAT:HEX_ADDRESS:HEX_VALUE" (seat 0/1, a personal address, value at
// most $FF, at most 64 rows) and marks the run local-only; 1 taken, 0 refused (nothing changed).
// At the controller step of the frame whose number matches, the value goes into the seat's
// stored byte (and RAM when the seat is resident).
int zv4_coop_test_poke(const char *text);
// Number of QA poke rows taken.
int zv4_coop_test_poke_count();
