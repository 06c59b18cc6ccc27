// The registry of function-entry plugins: mods register a callback for a named game routine
// and switch it on and off. The runtime (runtime/rez_hooks.h) attaches the registrations to
// the declared hook sites and calls them.
//
// At most 128 registrations; nothing is ever removed. Registration happens from static start-up
// code or on the thread that runs frames; nothing is locked.
#pragma once

#include <cstdint>

// An entry plugin: gets the site address; nonzero skips the routine (returns to its caller).
typedef int (*nes_mod_function_entry_fn)(uint16_t address);

// One registration.
struct nes_mod_function_hook {
    const char *name; // the caller's string, kept (not copied)
    uint16_t address; // CPU address of the routine
    int32_t enabled;  // 0 or 1; registrations start disabled
    nes_mod_function_entry_fn callback;
};

enum : unsigned { NES_MOD_FUNCTION_HOOKS_MAX = 128 };

// Appends a disabled registration and returns 1. A name already registered returns 1 when the
// address and callback are the same (nothing changes), else 0. 0 for a null or empty name, a
// null callback, or a full registry. The name must outlive the registry.
int nes_mod_register_function_entry_plugin(const char *name, uint16_t address, nes_mod_function_entry_fn callback);
// Enables or disables a registration; 0 for a null or unknown name, else 1. A change updates the
// enabled count and calls the listener.
int nes_mod_set_function_hook_enabled(const char *name, int enabled);
// Disables every registration, sets the enabled count to 0 and calls the listener.
void nes_mod_disable_all_function_hooks();
// The registration's enabled flag; 0 for a null or unknown name.
int nes_mod_function_hook_enabled(const char *name);
// 1 when an enabled registration at address returned nonzero (the first in registration order
// that does; counts a hit), else 0; 0 at once when none is enabled.
int nes_mod_function_entry(uint16_t address);
uint64_t nes_mod_function_hook_hits();    // hits counted by nes_mod_function_entry
unsigned nes_mod_function_hook_count();   // registrations
unsigned nes_mod_function_hooks_active(); // enabled registrations
// Fills the given outs (each may be null) for registration index; 0 for an index out of range.
int nes_mod_function_hook_at(unsigned index, const char **name, uint16_t *address, int *enabled,
                             nes_mod_function_entry_fn *callback);
// Replaces the listener called whenever the enabled set changes (null: none).
void nes_mod_function_hooks_set_listener(void (*listener)(void));

// Tests only: forgets every registration, the hit counter and the listener.
void nes_mod_function_hooks_reset_for_tests();
