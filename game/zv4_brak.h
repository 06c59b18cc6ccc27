// The playable rival character brakka: the switches and entry points that the game's extras
// and weapon cycling call. This module keeps the switches only; the character itself (sprite
// sheet, traits, Select swap, drawing) builds on them.
//
// Main thread (the thread that runs the game).
#pragma once

#include <cstddef>

// Turns the rival character on or off with its mode (1 brakka's own traits, 0 a zorvan reskin)
// and solo start (1 brakka, 0 zorvan). 1 done, 0 refused.
int zv4_brak_set(int on, int mode, int start);
// The on switch (0/1).
int zv4_brak_enabled();
// Writes the status fragment ("\"brak\":...,\"shots\":[...]") and returns the snprintf-style
// length.
int zv4_brak_json(char *buffer, size_t size);
// Power: forgets the per-run state (the switches stay).
void zv4_brak_power();
// Frame end of the rival character.
void zv4_brak_end();
// Registration before main (entry plugins and save sections of the character).
void zv4_brak_register();
// The Select swap, run first by the player-dispatch hook; 1 skips the player routine.
int zv4_brak_dispatch();
