// The playable rival character brakka: a player plays as the rival instead of the hero. The game
// knows no such player: the rival is the hero's machinery with his own look (drawn from the
// embedded sprite sheet) and, with traits on, his own combat rules. In solo play Select swaps
// between the two characters; in co-op each seat has its fixed character.
//
// State that a save state must restore lives in the two seat records (the "zv4.brak" section);
// the switches (on, mode, start) are settings. Main thread (the thread that runs the game).
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/rez_brakka_atlas.h"

// One seat's record; both records are the "zv4.brak" section image (112 bytes).
struct zv4_brak_seat {
    char magic[4];        // "Z4P3", written when saved
    uint8_t on;           // copy of the on switch, written when saved
    uint8_t mode;         // copy of the mode switch, written when saved
    uint8_t character;    // the seat's character when co-op does not decide it: 1 brakka, 0 zorvan
    uint8_t swap;         // swap frame counter: 0 none, else 1..32
    uint8_t keep_05b8;    // $05B8 when the swap began
    uint8_t keep_3c;      // $3C when the swap began
    uint8_t reflected[3]; // shot slots 1..3 made by a reflection (0/1)
    uint8_t zero[3];
    uint64_t switches;    // swaps begun
    uint64_t limited;     // ordinary shots refused
    uint64_t blocks;      // enemy bullets stopped by the shield
    uint64_t reflections; // reflected shots made
    uint64_t hits;        // reflected shots that hit an enemy
};
static_assert(sizeof(zv4_brak_seat) == 56 && offsetof(zv4_brak_seat, switches) == 16 &&
                  offsetof(zv4_brak_seat, hits) == 48,
              "\"zv4.brak\" seat record");

// The rival's body as the compositor draws it.
struct zv4_body_record {
    int16_t x;            // $13
    int16_t y;            // $12, raised during a swap
    uint8_t pose;         // frame of the sheet, 0..32
    uint8_t flip_h;       // $0528 bit 6 (state 3: $0540 bit 0)
    uint8_t flip_v;       // always 0
    uint8_t behind;       // $0528 bit 5
    uint8_t visible;      // 0/1
    uint8_t state;        // $30
    uint8_t weapon;       // $A0
    uint8_t charge;       // $35
    uint8_t palette[8];   // $0610-$0617
    uint8_t palette_b[8]; // $0630-$0637
};
static_assert(sizeof(zv4_body_record) == 28 && offsetof(zv4_body_record, palette) == 12, "body record");

// Turns the rival character on or off with its mode (1 brakka's own traits, 0 a zorvan reskin)
// and solo start (1 brakka, 0 zorvan), and its combat plugins with it: with traits at most two
// ordinary shots on screen, the damage reduction of the table at $8413 and the shield, which
// turns an enemy bullet ($51/$B1) up to 20 pixels in front into a reflected shot; in either mode
// his shots' own height; reflected shots enter $FA47 with N clear and hurt enemies at $81B2. Turning on loads the sheet
// the first time; a sheet that cannot load prints "[Brakka] <message>" on standard error and answers 0 with nothing
// changed. Turning off ends a swap under way at once. 1 done.
int zv4_brak_set(int on, int mode, int start);
// The on switch (0/1).
int zv4_brak_enabled();
// 1 when the local player is brakka: the rival on and, with co-op on, co-op's character for the
// local seat is 1, else the local seat's character byte is 1.
int zv4_brak_selected();
// 1 while the rival is on, co-op is off and a swap is under way for the local seat.
int zv4_brak_swapping();
// 1 while the rival is on and the local player is brakka or swapping.
int zv4_brak_active();
// The loaded atlas, null until the rival was first turned on.
const zv4_brak_atlas *zv4_brak_atlas_loaded();
// The seat records (read-only, for the status and tests).
const zv4_brak_seat *zv4_brak_seat_record(int seat);
// Ends a swap under way for the local seat: $05B8 and $3C restored, counter 0 (co-op turning on).
void zv4_brak_cancel_swap();
// Co-op, before its isolated run of the other seat against object `bullet` (that seat resident):
// the seat's reflected shots try the object as an enemy, and for a bullet that seat's shield can
// take a reflected shot is made now and kept for the shield inside that run. Outside a scope.
void zv4_brak_guest_collision(int bullet);
// Co-op, after that run: the prepared reflection is dropped.
void zv4_brak_guest_collision_end();
// Writes the status fragment ("\"brak\":...,\"shots\":[...]") and returns the snprintf-style
// length; nothing for a null buffer or size 0.
int zv4_brak_json(char *buffer, size_t size);
// The game's drawn frame of the player ($0558, $0540 through the drawn-frame tables), -1 without
// the game's PRG or with $0558 at 0.
int zv4_brak_drawn_frame();
// Fills the body record from RAM (zeroed first): the pose by the player's state, firing and
// ground, the drawn frame and the swap; visible while the rival is on, $22 is at most 15 and the
// local player is brakka or swapping.
void zv4_brak_body(zv4_body_record *out);
// SHA-256 of the SHA-256 of the sheet followed by the SHA-256 of the jump sheet; 1.
int zv4_brak_source_hash(uint8_t out[32]);
// Power: both seat records zeroed, both character bytes take the start switch.
void zv4_brak_power();
// Frame end: reflected flags of shots gone are cleared; a solo swap counts on, flips the
// character at the end of its 16th frame and ends after 32.
void zv4_brak_end();
// Registration before main: the combat plugins (disabled; switched with the rival character) and
// the save section "zv4.brak".
void zv4_brak_register();
// The Select swap, run first by the player-dispatch hook; 1 skips the player routine.
int zv4_brak_dispatch();
