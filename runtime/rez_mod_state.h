// Mod save-state sections: the process-wide registry of state that mods keep outside the
// machine (a seat's personal RAM, a captured background, a menu's selection) and that must
// travel with save states, rewind and rollback.
//
// Each row has a short id, a getter, a setter, an optional validator and a presentation flag.
// The save-state image (runtime/rez_state.h) walks the rows by index, in registration order:
// it asks every getter for its bytes when it saves, lets every validator veto a load, and hands
// every setter its bytes after a load. Rows are never removed; re-registering an id replaces its
// callbacks in place. Main thread (the thread that runs frames); nothing is locked.
#pragma once

#include <cstdint>

enum : uint32_t {
    NES_MOD_SAVESTATE_MAX_HOOKS = 32,      // rows in the table
    NES_MOD_SAVESTATE_ID_SIZE = 64,        // id field, terminator included (ids are 1..63 characters)
    NES_MOD_SAVESTATE_MAX_BYTES = 1048576, // largest section a getter may produce
};

// Writes the section into buffer (capacity bytes) and returns the count written, 0..capacity.
typedef int32_t (*nes_mod_savestate_get_fn)(uint8_t *buffer, uint32_t capacity);
// Takes the section's bytes (null and 0 when the loaded image holds none for this id); nonzero
// when the state was taken.
typedef int (*nes_mod_savestate_set_fn)(const uint8_t *bytes, uint32_t length);
// Same arguments as the setter; nonzero when the section is acceptable. Must change nothing.
typedef int (*nes_mod_savestate_validate_fn)(const uint8_t *bytes, uint32_t length);

// One row of the registry.
struct nes_mod_savestate_hook {
    char id[NES_MOD_SAVESTATE_ID_SIZE];     // 1..63 characters, zero-terminated, unique
    nes_mod_savestate_get_fn get;           // never null
    nes_mod_savestate_set_fn set;           // never null
    nes_mod_savestate_validate_fn validate; // null: no validator
    int32_t presentation;                   // 1: stored as "MOUT" (presentation only), else "MOD "
};

// Registers (or replaces the callbacks of) a section. 0 when id is null, empty or 64 characters
// or longer, when get or set is null, or when the table is full and id is new. Replacing keeps
// the row's place and validator and clears its presentation flag.
int nes_mod_register_savestate_hook(const char *id, nes_mod_savestate_get_fn get, nes_mod_savestate_set_fn set);
// The same for a presentation-only section (the flag is set, also when replacing).
int nes_mod_register_presentation_savestate_hook(const char *id, nes_mod_savestate_get_fn get,
                                                 nes_mod_savestate_set_fn set);
// Attaches (or replaces) the validator of the registered section id. 0 when id or validate is
// null or no row has this id.
int nes_mod_register_savestate_validator(const char *id, nes_mod_savestate_validate_fn validate);

// Number of rows.
int nes_mod_savestate_hook_count();
// Row accessors; null (0 for the flag) for an index below 0 or not below the count. The id text
// stays valid for the life of the process.
const char *nes_mod_savestate_hook_id_at(int index);
nes_mod_savestate_get_fn nes_mod_savestate_hook_get_at(int index);
nes_mod_savestate_validate_fn nes_mod_savestate_hook_validate_at(int index);
int nes_mod_savestate_hook_presentation_at(int index);
// The setter of the row with this id; null for a null or unknown id.
nes_mod_savestate_set_fn nes_mod_savestate_hook_find_set(const char *id);

// Tests only: empties the table (the program itself never removes a row).
void nes_mod_savestate_hooks_reset_for_tests();
