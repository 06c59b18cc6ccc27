// Widescreen and the flicker-free compositor: the switches that the game's extras set. This
// module keeps the switches only; the widened playfield and the compositor build on them.
//
// Main thread (the thread that runs the game).
#pragma once

#include <cstddef>

// Widescreen on or off with an aspect text ("fit", "stock", "16-9", "21-9", "32-9"; null
// fit). 1 done.
int zv4_wide_set(int on, const char *aspect);
// Writes the status member ("\"wide\":{...}") and returns the snprintf-style length.
int zv4_wide_json(char *buffer, size_t size);
// Power: clears the per-run state.
void zv4_wide_power();
// Registration before main (entry plugins and save section of widescreen).
void zv4_wide_register();
// The flicker-free compositor's switch.
void zv4_no_flicker_set(int on);
int zv4_no_flicker_enabled();
// The widescreen switch (0/1).
int zv4_wide_enabled();
