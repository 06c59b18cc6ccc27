// The registry of function-entry plugins.
#include "runtime/mod_function_hooks.h"

#include <cstring>

namespace {

// Keeps a fixed table of callbacks under unique names and decides whether an enabled one takes
// over the routine at an address. Registration appends disabled rows, the enable calls flip their
// flags and keep s_active in step, and nes_mod_function_entry scans the rows in registration
// order. The listener is told about switches of the enabled flags, but not about registrations.
nes_mod_function_hook s_hooks[NES_MOD_FUNCTION_HOOKS_MAX];
unsigned s_count = 0;
// Equals the number of rows whose enabled flag is 1, so nes_mod_function_entry can return without
// a scan when it is 0.
unsigned s_active = 0;
uint64_t s_hits = 0;
void (*s_listener)(void) = nullptr;

nes_mod_function_hook *find(const char *name)
{
    if (!name)
        return nullptr;
    for (unsigned i = 0; i < s_count; i++)
        if (std::strcmp(s_hooks[i].name, name) == 0)
            return &s_hooks[i];
    return nullptr;
}

void changed()
{
    if (s_listener)
        s_listener();
}

} // namespace

int nes_mod_register_function_entry_plugin(const char *name, uint16_t address, nes_mod_function_entry_fn callback)
{
    if (!name || !name[0] || !callback)
        return 0;
    if (const nes_mod_function_hook *known = find(name))
        return (known->address == address && known->callback == callback) ? 1 : 0;
    // Tested after the name lookup, so repeating a known registration still returns 1 with a full
    // table.
    if (s_count == NES_MOD_FUNCTION_HOOKS_MAX)
        return 0;
    s_hooks[s_count++] = nes_mod_function_hook{name, address, 0, callback};
    return 1;
}

int nes_mod_set_function_hook_enabled(const char *name, int enabled)
{
    nes_mod_function_hook *hook = find(name);
    if (!hook)
        return 0;
    // Folds any nonzero argument to 1; otherwise enabling with 2 a hook already at 1 would count
    // it twice in s_active.
    int32_t want = enabled ? 1 : 0;
    if (hook->enabled != want) {
        hook->enabled = want;
        if (want)
            s_active++;
        else
            s_active--;
        // Called after the flag and the count are updated, so the listener sees the new state.
        changed();
    }
    return 1;
}

void nes_mod_disable_all_function_hooks()
{
    for (unsigned i = 0; i < s_count; i++)
        s_hooks[i].enabled = 0;
    s_active = 0;
    changed();
}

int nes_mod_function_hook_enabled(const char *name)
{
    const nes_mod_function_hook *hook = find(name);
    return hook ? hook->enabled : 0;
}

int nes_mod_function_entry(uint16_t address)
{
    if (s_active == 0)
        return 0;
    for (unsigned i = 0; i < s_count; i++) {
        const nes_mod_function_hook &hook = s_hooks[i];
        // A callback that returns 0 lets the scan go on, so several plugins on one address may run
        // in one call.
        if (hook.enabled && hook.address == address && hook.callback(address)) {
            s_hits++;
            return 1;
        }
    }
    return 0;
}

uint64_t nes_mod_function_hook_hits() { return s_hits; }
unsigned nes_mod_function_hook_count() { return s_count; }
unsigned nes_mod_function_hooks_active() { return s_active; }

int nes_mod_function_hook_at(unsigned index, const char **name, uint16_t *address, int *enabled,
                             nes_mod_function_entry_fn *callback)
{
    if (index >= s_count)
        return 0;
    const nes_mod_function_hook &hook = s_hooks[index];
    if (name)
        *name = hook.name;
    if (address)
        *address = hook.address;
    if (enabled)
        *enabled = hook.enabled;
    if (callback)
        *callback = hook.callback;
    return 1;
}

void nes_mod_function_hooks_set_listener(void (*listener)(void)) { s_listener = listener; }

void nes_mod_function_hooks_reset_for_tests()
{
    for (unsigned i = 0; i < s_count; i++)
        s_hooks[i] = nes_mod_function_hook{};
    s_count = 0;
    s_active = 0;
    s_hits = 0;
    s_listener = nullptr;
}
