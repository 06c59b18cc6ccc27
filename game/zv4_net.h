// The game's netplay session values. The option flags tell which game options were given on
// the command line (the host's offer prefers them over the committed mod selection).
//
// Main thread.
#pragma once

// Sets the flag of a game option name; other names change nothing.
void zv4_net_note_option(const char *name);
// Whether the option's flag is set (0 for names without a flag).
int zv4_net_option_given(const char *name);

// The width that widescreen and co-op simulate for a presented width: the width itself.
int zv4_net_simulation_width(int width);
