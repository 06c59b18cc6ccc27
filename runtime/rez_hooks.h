// Function-entry hook sites at run time: validation of the entry-plugin registrations against
// the image's declared sites, arming, the due test, the site guard and the plugin calls.
//
// Emulation thread only; nothing is locked. Sites are validated once per session start; the
// flags below are read by the frame runner, by translated code at every declared site and by
// isolated mod calls.
#pragma once

#include <cstdint>

extern uint8_t rez_hooks_armed; // sites are armed (validated, not suspended, a plugin enabled)
extern uint8_t rez_hook_hit;    // translated code stopped at an armed site; the runner clears it
extern int32_t rez_hook_passed; // site whose plugins let the routine run, -1 none (default)

// Counters of one site (or of all sites).
struct rez_hook_stats {
    uint64_t calls;      // plugin calls
    uint64_t skips;      // routines skipped by a plugin
    uint64_t mismatches; // firings refused by the site guard
};

// Attaches every registered entry plugin to the declared sites of the linked image. Prints one
// "[rez hooks] " line per fault to standard error and returns false when any registration does
// not attach (wrong address, undeclared name, more than 8 plugins at a site); the sites then
// stay disarmed until the next validation. Also installs the machine's wait_site slot
// (core/hw_slots.h), so idle-loop skipping declines loops over an armed site. Called once by the
// session start.
bool rez_hooks_validate();

// Whether a site fires at pc now: pc is a declared site, not rez_hook_passed, and no NMI, IRQ
// or reset is pending.
bool rez_hooks_due(uint16_t pc);

// Runs the plugins of the sites at pc (see rez_hooks.cpp for the order). A plugin that returns
// nonzero makes the routine return at once (zero-time RTS through the stack page).
void rez_hooks_fire(uint16_t pc);

// Suspends (nonzero) or resumes the sites around isolated mod calls; re-applies the arming rule.
void rez_hooks_suspend(int suspended);

// Clears the per-frame counters of every site. Called by the frame runner at each frame end.
void rez_hooks_frame_end();

// Fills out with the totals (index < 0) or one site's counters; zeros for any other index or
// before the first validation.
void rez_hooks_stats(int index, rez_hook_stats *out);
