// The game's netplay session values. The option flags tell which game options were given on
// the command line (the host's offer prefers them over the committed mod selection).
//
// Main thread.
#pragma once

#include <cstddef>

// Sets the flag of a game option name; other names change nothing.
void zv4_net_note_option(const char *name);
// Whether the option's flag is set (0 for names without a flag).
int zv4_net_option_given(const char *name);
// Clears every option flag. For tests only.
void zv4_net_forget_options();

// ---- Session values "timing" and "vw" ------------------------------------------------------

struct zv4_settings;

namespace zv4net {

// The host's offer: the current settings, each field taken from the committed mod selection
// unless its command-line option was given (while the mod catalog is open). Returns out.
zv4_settings *offer(zv4_settings *out);
// "timing": "<region>:<extra scanlines>" in effect (get) or offered (offer); apply takes a
// one-digit region equal to the one in effect, ":" and 0 or 262 (at most three digits, nothing
// after) and sets the extra scanlines: 1 applied, 0 refused without change.
void timing_get(char *value, size_t size);
void timing_offer(char *value, size_t size);
int timing_apply(const char *text);
// "vw": the presented width (256 while co-op shows independent views); the offer follows the
// offered view and widescreen; apply accepts a whole even decimal 256..864 and changes nothing.
void width_get(char *value, size_t size);
void width_offer(char *value, size_t size);
int width_apply(const char *text);

} // namespace zv4net

// Registers the runner's session keys, then the game's "timing" and "vw" in their place with
// their offers (run before main).
void register_zv4_net();

// The width that widescreen and co-op simulate for a presented width: the width itself.
int zv4_net_simulation_width(int width);
