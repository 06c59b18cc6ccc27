// Two-player co-op: the switches, queries and entry points that the game's extras and weapon
// cycling call. This module keeps the switches only (on, roster, view, exit rule, QA pokes);
// the seats, personal RAM, hook sites, camera and views build on them.
//
// Main thread (the thread that runs the game).
#pragma once

#include <cstddef>
#include <cstdint>

// Co-op on or off with the roster (0 zorvan is player one, 1 brakka is player one).
void zv4_coop_set(int on, int roster);
// The on switch (0/1).
int zv4_coop_enabled();
// The local seat: the resident seat while on, else 0.
int zv4_coop_seat();
// 1 when co-op is on and the seat (0 or 1) plays; else 0.
int zv4_coop_live(int seat);
// A seat's view of one RAM byte ($0000-$07FF); 0 for other seats and addresses.
int zv4_coop_read(int seat, uint16_t address);
// Writes one RAM byte for a seat; 0 for other seats and addresses, else 1.
int zv4_coop_write(int seat, uint16_t address, uint8_t value);
// The view mode in effect (0 shared, 1 independent split, 2 player one, 3 player two).
int zv4_coop_view_mode();
// 1 while co-op is on and its view is not the shared screen.
int zv4_coop_independent();
// Stores a view mode 0..3; larger modes are ignored.
void zv4_coop_view_set(int mode);
// The exit rule: 1 both players, 0 either. The setter returns the new switch.
int zv4_coop_wait_both();
int zv4_coop_wait_set(int flag);
// Adds a QA poke row "FRAME:SEAT:HEX_ADDRESS:HEX_VALUE" (seat 0/1, address at most $07FF,
// value at most $FF, at most 64 rows); 1 taken, 0 refused.
int zv4_coop_test_poke(const char *text);
// Number of QA poke rows taken.
int zv4_coop_test_poke_count();
// The co-op input filter (may change the frame's two controller bytes).
void zv4_coop_input(uint8_t *pads);
// Writes the status member ("\"coop\":{...}") and returns the snprintf-style length.
int zv4_coop_json(char *buffer, size_t size);
// Power, frame end and registration before main.
void zv4_coop_power();
void zv4_coop_end();
void zv4_coop_register();
