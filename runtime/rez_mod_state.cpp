// Mod save-state sections: a fixed table of rows in registration order.
#include "runtime/rez_mod_state.h"

#include <cstring>

namespace {

// Keeps the section callbacks in a table that is filled from the front, with both kinds of
// registration going through one routine that finds the row by id or appends it. Because rows are
// not moved, an index is also the place in registration order. A validator can be attached only
// after its section is registered.
nes_mod_savestate_hook s_hooks[NES_MOD_SAVESTATE_MAX_HOOKS];
int s_count = 0;

// Length of id when it is a usable section id (1..63 characters), else 0.
size_t id_length(const char *id)
{
    if (!id)
        return 0;
    // The scan stops at 64 bytes, so a result of 64 means the id would leave no room for its
    // terminator.
    size_t n = strnlen(id, NES_MOD_SAVESTATE_ID_SIZE);
    return n >= NES_MOD_SAVESTATE_ID_SIZE ? 0 : n;
}

int find_row(const char *id)
{
    if (!id)
        return -1;
    for (int i = 0; i < s_count; i++)
        if (strcmp(s_hooks[i].id, id) == 0)
            return i;
    return -1;
}

int register_row(const char *id, nes_mod_savestate_get_fn get, nes_mod_savestate_set_fn set, int presentation)
{
    size_t n = id_length(id);
    if (n == 0 || !get || !set)
        return 0;
    int row = find_row(id);
    if (row < 0) {
        // Only a new id needs a free row; replacing callbacks still works when all 32 are taken.
        if (s_count >= (int)NES_MOD_SAVESTATE_MAX_HOOKS)
            return 0;
        row = s_count++;
        nes_mod_savestate_hook &h = s_hooks[row];
        // Clearing the row supplies the id's terminator, since memcpy copies only its n
        // characters, and leaves the validator null.
        memset(&h, 0, sizeof(h));
        memcpy(h.id, id, n);
    }
    s_hooks[row].get = get;
    s_hooks[row].set = set;
    // Written on replacement too, so the latest registration decides the flag, while the validator
    // is left alone.
    s_hooks[row].presentation = presentation;
    return 1;
}

bool valid_index(int index) { return index >= 0 && index < s_count; }

} // namespace

int nes_mod_register_savestate_hook(const char *id, nes_mod_savestate_get_fn get, nes_mod_savestate_set_fn set)
{
    return register_row(id, get, set, 0);
}

int nes_mod_register_presentation_savestate_hook(const char *id, nes_mod_savestate_get_fn get,
                                                 nes_mod_savestate_set_fn set)
{
    return register_row(id, get, set, 1);
}

int nes_mod_register_savestate_validator(const char *id, nes_mod_savestate_validate_fn validate)
{
    if (!validate)
        return 0;
    int row = find_row(id);
    if (row < 0)
        return 0;
    s_hooks[row].validate = validate;
    return 1;
}

int nes_mod_savestate_hook_count() { return s_count; }

const char *nes_mod_savestate_hook_id_at(int index) { return valid_index(index) ? s_hooks[index].id : nullptr; }

nes_mod_savestate_get_fn nes_mod_savestate_hook_get_at(int index)
{
    return valid_index(index) ? s_hooks[index].get : nullptr;
}

nes_mod_savestate_validate_fn nes_mod_savestate_hook_validate_at(int index)
{
    return valid_index(index) ? s_hooks[index].validate : nullptr;
}

int nes_mod_savestate_hook_presentation_at(int index) { return valid_index(index) ? s_hooks[index].presentation : 0; }

nes_mod_savestate_set_fn nes_mod_savestate_hook_find_set(const char *id)
{
    // Callers can compare the result with their own setter to learn whether they are still
    // registered.
    int row = find_row(id);
    return row < 0 ? nullptr : s_hooks[row].set;
}

void nes_mod_savestate_hooks_reset_for_tests()
{
    memset(s_hooks, 0, sizeof(s_hooks));
    s_count = 0;
}
