// NES mod runtime: the registry of built-in plugins, activation, local-only marks, restart locks
// and the flat queries of the current selection.
#include "mods/nes/mod_runtime_internal.h"

#include <climits>
#include <cstring>

namespace pelnor {

// Each registry is built on its first use, so static constructors may register in any order.
std::map<std::string, RegisteredPlugin> &registered_plugins()
{
    static std::map<std::string, RegisteredPlugin> registry;
    return registry;
}

std::vector<Callback> &reset_callbacks()
{
    static std::vector<Callback> registry;
    return registry;
}

// Maps a plugin id to the reason it is limited to local play, kept apart from registered_plugins
// so the two registrations can come in either order.
std::map<std::string, std::string> &local_only_plugins()
{
    static std::map<std::string, std::string> registry;
    return registry;
}

std::map<std::string, const NESModHdArtworkProvider *> &registered_hd_artwork_providers()
{
    static std::map<std::string, const NESModHdArtworkProvider *> registry;
    return registry;
}

// Unlike the registries this is state of the running plan: each activation empties it, so a mark
// has to be set again afterwards to stay.
std::set<std::string> &local_only_features()
{
    static std::set<std::string> marks;
    return marks;
}

// Order matters: the marks are cleared, then the reset callbacks run, then the committed plugins
// activate in plan order. A reset that ran later would undo what a plugin had just set up.
void mod_runtime_activate_plugins()
{
    Runtime &runtime = state();
    if (!runtime.initialized)
        return;
    // Cleared before the first callback, so marks set by the callbacks themselves survive.
    local_only_features().clear();
    // Copies: a callback may register more callbacks or commit a new plan while this runs.
    const std::vector<Callback> resets = reset_callbacks();
    std::vector<Callback> plan;
    // Null callbacks are copied too and skipped in the loops below.
    for (const ResolvedPlugin &plugin : runtime.committed.plugins)
        plan.push_back(plugin.activate);
    for (Callback reset : resets)
        if (reset)
            reset();
    for (Callback activate : plan)
        if (activate)
            activate();
}

bool mod_runtime_retarget_image(const char *, std::string *) { return true; }

namespace {

// The package in use and its feature, or null while the runtime is not initialised.
const Feature *present_feature(Runtime &runtime, const char *package_id, const char *feature_id, Package **package)
{
    // `*package` is written only after these tests, so callers start it at null and use it only
    // when a feature comes back.
    if (!runtime.initialized || !package_id || !feature_id)
        return nullptr;
    *package = selected_package(runtime, package_id);
    return *package ? find_feature(**package, feature_id) : nullptr;
}

// The option's value text (stored or default); false for anything missing.
bool lookup_option(const char *package_id, const char *feature_id, const char *option_id, std::string &value)
{
    Runtime &runtime = state();
    Package *package = nullptr;
    const Feature *feature = present_feature(runtime, package_id, feature_id, &package);
    if (!feature || !option_id)
        return false;
    const Option *option = find_option(*package, feature_id, option_id);
    if (!option)
        return false;
    // `package` may be dereferenced here because a feature was found, which implies its package.
    value = option_value(runtime, *package, *feature, *option);
    return true;
}

// Whether the feature shares an exclusive group with a feature of the committed HD pack plugin.
bool shares_hd_pack_group(Runtime &runtime, const Feature &asked)
{
    // Gathers the groups of every committed HD pack owner first, from both the single field and
    // the list, then looks for either form in the asked feature.
    std::set<std::string> groups;
    for (const ResolvedPlugin &plugin : runtime.committed.plugins) {
        if (plugin.plugin_id != "pelnor.hd-pack")
            continue;
        Package *package = selected_package(runtime, plugin.package_id);
        const Feature *owner = package ? find_feature(*package, plugin.feature_id) : nullptr;
        if (!owner)
            continue;
        // An empty name means no group. Inserted, it would match every asked feature whose own
        // single group is empty.
        if (!owner->exclusive_group.empty())
            groups.insert(owner->exclusive_group);
        groups.insert(owner->exclusive_groups.begin(), owner->exclusive_groups.end());
    }
    if (groups.count(asked.exclusive_group))
        return true;
    for (const std::string &group : asked.exclusive_groups)
        if (groups.count(group))
            return true;
    return false;
}

} // namespace

} // namespace pelnor

using namespace pelnor;

// Registering the same id with the same callback again succeeds, so repeated start-up code does no
// harm. The same id with another callback returns 0, and the first one stays in force.
int nes_mod_register_activation_plugin(const char *plugin_id, nes_mod_callback activate)
{
    if (!plugin_id || !activate || !valid_id(plugin_id))
        return 0;
    // emplace leaves an existing entry alone and returns it, which gives the comparison below the
    // callback registered first.
    auto [entry, added] = registered_plugins().emplace(plugin_id, RegisteredPlugin{activate});
    return added || entry->second.activate == activate ? 1 : 0;
}

int nes_mod_register_reset_callback(nes_mod_callback callback)
{
    if (!callback)
        return 0;
    std::vector<Callback> &callbacks = reset_callbacks();
    // A callback already known is not added again, so it runs once per activation however often it
    // is registered; callbacks run in the order of their first registration.
    for (Callback known : callbacks)
        if (known == callback)
            return 1;
    callbacks.push_back(callback);
    return 1;
}

int nes_mod_register_local_only_plugin(const char *plugin_id, const char *reason)
{
    if (!plugin_id || !valid_id(plugin_id))
        return 0;
    // The last registration wins, and a null or empty reason gets a general text, so the stored
    // reason is never empty. The plugin itself need not be registered yet.
    local_only_plugins()[plugin_id] = reason && *reason ? reason : "local play only";
    return 1;
}

// The text is both the key of the mark and the reason reported, so clearing a mark takes exactly
// the text that set it. Setting it twice still needs only one clear.
void nes_mod_set_local_only(const char *text, int flag)
{
    if (!text || !*text)
        return;
    if (flag)
        local_only_features().insert(text);
    else
        local_only_features().erase(text);
}

const char *nes_mod_local_only_reason(void)
{
    const std::set<std::string> &marks = local_only_features();
    // With several marks this is the first in byte order, not the first one set. The pointer
    // belongs to the set and ends when that mark is removed or the next activation clears them
    // all.
    return marks.empty() ? nullptr : marks.begin()->c_str();
}

int nes_mod_feature_present(const char *package_id, const char *feature_id)
{
    Package *package = nullptr;
    return present_feature(state(), package_id, feature_id, &package) ? 1 : 0;
}

// Reads the current selection, not the committed plan, so the answer can change before the next
// commit.
int nes_mod_feature_selected(const char *package_id, const char *feature_id)
{
    Runtime &runtime = state();
    Package *package = nullptr;
    const Feature *feature = present_feature(runtime, package_id, feature_id, &package);
    return feature && feature_enabled(runtime, *package, *feature) ? 1 : 0;
}

// The value is handed over whole or not at all: a text of 5 characters needs a size of 6 for its
// terminator. On any refusal after the buffer test the buffer holds "".
int nes_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *buffer,
                         uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    std::string value;
    if (!lookup_option(package_id, feature_id, option_id, value) || value.size() >= size)
        return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 1;
}

// Returns `fallback` for a missing feature or option, for text that is no number and for a number
// outside 32 bits. The value is parsed into 64 bits so the range can be tested before the cast,
// which would otherwise change it.
int nes_mod_get_option_int(const char *package_id, const char *feature_id, const char *option_id, int fallback)
{
    std::string value;
    int64_t number = 0;
    if (!lookup_option(package_id, feature_id, option_id, value) || !parse_int(value, number) || number < INT32_MIN ||
        number > INT32_MAX)
        return fallback;
    return (int)number;
}

// A feature is bound to a restart by its own lock, or, once the HD pack is locked, by owning an HD
// pack or sharing an exclusive group with the committed one. The group counts because enabling one
// member in the launcher switches the others off, which would change the locked pack's feature.
int nes_mod_feature_requires_restart(const char *package_id, const char *feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    Runtime &runtime = state();
    // Asked before the package is looked up, so a lock holds even if the package has left the
    // catalog.
    if (runtime.locked_features.count({package_id, feature_id}))
        return 1;
    if (!runtime.hd_pack_locked)
        return 0;
    Package *package = selected_package(runtime, package_id);
    const Feature *feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature)
        return 0;
    for (const HdPack &pack : package->hd_packs)
        if (pack.feature == feature->id)
            return 1;
    return shares_hd_pack_group(runtime, *feature) ? 1 : 0;
}

// The pair is stored without asking whether the feature exists, and locking it again changes
// nothing.
void nes_mod_lock_feature(const char *package_id, const char *feature_id)
{
    if (package_id && feature_id)
        state().locked_features.emplace(package_id, feature_id);
}

void nes_mod_runtime_activate_plugins_c(void) { mod_runtime_activate_plugins(); }

// Points into the runtime's own string, so the next message may change or move it; copy the text
// to keep it.
const char *nes_mod_runtime_last_error_c(void) { return state().last_error.c_str(); }

const char *nes_mod_runtime_left_out_c(void) { return state().left_out.c_str(); }

const VorelLauncherCModProvider *nes_mod_runtime_launcher_provider_c(void)
{
    return state().initialized ? mod_runtime_launcher_provider() : nullptr;
}

int nes_mod_runtime_retarget_c(const char *rom_path) { return mod_runtime_retarget_image(rom_path, nullptr) ? 1 : 0; }
