// Generic mod runtime: the flat interface's handles, registration, activation, queries and
// plan binding.
#include "mods/package/runtime_flat_internal.h"
#include "mods/package/runtime_fs.h"

#include <algorithm>
#include <cstring>

using namespace VorelMod;

namespace {

// Plugins register callbacks, a plan is committed or bound, and activation then runs the reset
// callbacks followed by each planned plugin. While a plugin runs, `current_plugin` points at its
// plan entry, which the option and resource queries read; this guard clears it when activation
// ends, also by an exception. The functions taking a handle mostly make that runtime the thread's
// active one through handle_call, while their internal counterparts work on the runtime already
// active. Both forms share the same helpers and operations, so a rule changed there changes for
// both.
struct CurrentPluginScope {
    Runtime &rt;
    explicit CurrentPluginScope(Runtime &r) : rt(r) {}
    ~CurrentPluginScope() { rt.current_plugin = nullptr; }
};

int register_plain(Runtime &rt, const char *plugin_id, vmod_callback activate)
{
    if (!plugin_id || !activate || !valid_id(plugin_id))
        return 0;
    auto found = rt.registered_plugins.find(plugin_id);
    // Registering the same callback again succeeds, but an id cannot be taken over by a different
    // one.
    if (found != rt.registered_plugins.end() && found->second.activate && found->second.activate != activate)
        return 0;
    rt.registered_plugins[plugin_id].activate = activate;
    return 1;
}

int register_exclusive(Runtime &rt, const char *plugin_id, const char *group, vmod_callback activate)
{
    if (!group || !valid_id(group))
        return 0;
    // This validates the id and creates the entry, which the lookup below relies on.
    if (!register_plain(rt, plugin_id, activate))
        return 0;
    RegisteredPlugin &entry = rt.registered_plugins[plugin_id];
    // An entry without a group takes this one and a repeat of the same group passes; moving to
    // another group is refused.
    if (!entry.exclusive_group.empty() && entry.exclusive_group != group)
        return 0;
    entry.exclusive_group = group;
    return 1;
}

int add_callback(std::vector<Callback> &list, vmod_callback callback)
{
    if (!callback)
        return 0;
    // A repeated registration reports success but adds nothing, so a callback runs once per pass,
    // at its first position.
    if (std::find(list.begin(), list.end(), callback) == list.end())
        list.push_back(callback);
    return 1;
}

// The feature at `index` across the selected packages in catalog order, or null.
const Feature *feature_at(Runtime &rt, uint64_t index, const Package **package_out)
{
    // `at` counts the features of the packages already passed and never exceeds `index`, so the
    // subtraction cannot wrap. With packages of 2 and 3 features, index 3 skips the first (3 is
    // not below 2) and gives feature 1 of the second.
    uint64_t at = 0;
    for (const auto &entry : rt.catalog) {
        const Package *package = selected_package(rt, entry.first);
        if (!package)
            continue;
        if (index - at < package->features.size()) {
            *package_out = package;
            return &package->features[(size_t)(index - at)];
        }
        at += package->features.size();
    }
    return nullptr;
}

int hex_value(char c)
{
    // Only digits and lower-case letters are decoded; anything else gives -1, so the text has to
    // be validated before its digits are combined.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

namespace VorelMod {

void mod_runtime_deactivate(Runtime &rt)
{
    // Frame callbacks are dropped while reset callbacks stay registered, so a plugin has to
    // register its frame callbacks again on the next activation.
    rt.frame_callbacks.clear();
    // The loop runs over a copy because a callback may register another one, which could
    // reallocate the list under the iteration.
    std::vector<Callback> resets = rt.reset_callbacks;
    for (Callback callback : resets)
        callback();
    rt.current_plugin = nullptr;
}

void mod_runtime_activate_plugins(Runtime &rt)
{
    // Without both flags nothing happens at all: the reset callbacks do not run and the frame
    // callbacks stay.
    if (!rt.initialized || !rt.committed)
        return;
    // Cleared before the resets and the plan run, so whatever those register survives and
    // callbacks left from an earlier plan stop.
    rt.frame_callbacks.clear();
    std::vector<Callback> resets = rt.reset_callbacks;
    for (Callback callback : resets)
        callback();
    // The plan is copied so that an activation function that changes the runtime cannot pull
    // the running entry from under it.
    const std::vector<ResolvedPlugin> plan = rt.committed_validation.plan;
    // Declared after `plan`, so it is destroyed first and `current_plugin` is null before the
    // entries it pointed at are gone.
    CurrentPluginScope scope(rt);
    for (const ResolvedPlugin &plugin : plan) {
        // Set before the call because internal_mod_option and internal_mod_resource answer from
        // this entry while the plugin activates.
        rt.current_plugin = &plugin;
        if (plugin.activate)
            plugin.activate();
    }
}

} // namespace VorelMod

extern "C" {

vmod_context vmod_create(void)
{
    // A failed allocation of the object gives a null handle instead of an exception crossing the C
    // interface.
    Runtime *rt = new (std::nothrow) Runtime();
    return reinterpret_cast<vmod_context>(rt);
}

// A null handle is accepted. Strings handed out from the runtime, such as the one from vmod_error,
// end with it.
void vmod_destroy(vmod_context ctx) { delete runtime_of(ctx); }

int vmod_initialize(vmod_context ctx, const char *root, const char *game_id, const char *rom_sha256)
{
    return handle_call(ctx, [&] { return internal_mod_runtime_initialize_c(root, game_id, rom_sha256); });
}

const char *vmod_error(vmod_context ctx)
{
    if (!ctx)
        return "Null mod context";
    // The pointer belongs to the runtime and holds only until `last_error` next changes; a caller
    // that keeps the text has to copy it.
    return runtime_of(ctx)->last_error.c_str();
}

void vmod_identity(vmod_context ctx, uint8_t *out32)
{
    if (ctx && out32)
        std::memcpy(out32, runtime_of(ctx)->identity.data(), 32);
}

int vmod_bind_plan(vmod_context ctx, const char *game_id, const char *rom_sha256, const char *identity_hex)
{
    return handle_call(ctx, [&] {
        Runtime &rt = state();
        // All arguments are checked before anything is stored, so a refused plan changes nothing
        // but `last_error`.
        if (!game_id || !*game_id || !rom_sha256 || !identity_hex || !valid_sha256_text(rom_sha256) ||
            !valid_sha256_text(identity_hex)) {
            rt.last_error = "Invalid resolved-plan identity";
            return 0;
        }
        std::array<uint8_t, 32> identity{};
        // Two digits make one byte, the high half first: "a3" gives 10 << 4 | 3, which is 163.
        for (int k = 0; k < 32; k++)
            identity[k] = (uint8_t)(hex_value(identity_hex[2 * k]) << 4 | hex_value(identity_hex[2 * k + 1]));
        // Both copies are made before the runtime is touched. If one runs out of memory, the
        // exception leaves the old game, hash and identity together; the moves that follow do not
        // allocate.
        std::string game = game_id, rom = rom_sha256;
        rt.game_id = std::move(game);
        rt.rom_sha256 = std::move(rom);
        rt.committed = true;
        rt.last_error.clear();
        rt.identity = identity;
        return 1;
    });
}

int vmod_commit(vmod_context ctx, const char *rom_path)
{
    return handle_call(ctx, [&] { return op_commit(rom_path); });
}

int vmod_activate(vmod_context ctx)
{
    return handle_call(ctx, [&] {
        Runtime &rt = state();
        if (!rt.committed)
            return 0;
        mod_runtime_activate_plugins(rt);
        return 1;
    });
}

int vmod_register_plugin(vmod_context ctx, const char *plugin_id, const char *exclusive_group, vmod_callback activate)
{
    return handle_call(ctx, [&] {
        // A null or empty group means a plain registration, which leaves a group set earlier in
        // place.
        if (exclusive_group && *exclusive_group)
            return register_exclusive(state(), plugin_id, exclusive_group, activate);
        return register_plain(state(), plugin_id, activate);
    });
}

int vmod_enable(vmod_context ctx, const char *package_id, const char *feature_id, int enabled)
{
    return handle_call(ctx, [&] { return op_enable(package_id, feature_id, enabled); });
}

int vmod_option_set(vmod_context ctx, const char *package_id, const char *feature_id, const char *option_id,
                    const char *value)
{
    return handle_call(ctx, [&] { return op_set_option(package_id, feature_id, option_id, value); });
}

int vmod_resource_set(vmod_context ctx, const char *package_id, const char *feature_id, const char *resource_id,
                      const char *path)
{
    return handle_call(ctx, [&] { return op_resource_set(package_id, feature_id, resource_id, path); });
}

int vmod_option_get(vmod_context ctx, const char *option_id, char *out, int out_size)
{
    // A negative size becomes 0, which the query refuses; cast directly, it would turn into a huge
    // size_t.
    return handle_call(ctx, [&] { return internal_mod_option(option_id, out, out_size > 0 ? (size_t)out_size : 0); });
}

int vmod_resource_get(vmod_context ctx, const char *resource_id, char *out, int out_size)
{
    return handle_call(ctx,
                       [&] { return internal_mod_resource(resource_id, out, out_size > 0 ? (size_t)out_size : 0); });
}

int vmod_asset_get(vmod_context ctx, const char *name, char *out, int out_size)
{
    return handle_call(ctx, [&] { return internal_mod_asset(name, out, out_size > 0 ? (size_t)out_size : 0); });
}

int vmod_install(vmod_context ctx, const char *archive_path)
{
    return handle_call(ctx, [&] { return op_install(archive_path); });
}

int vmod_apply(vmod_context ctx, const vmod_patch *patches, uint64_t patch_count, const char *const *hook_claims,
               uint64_t hook_count, const vmod_engine *engine, uint8_t *out32)
{
    return handle_call(ctx, [&] { return op_apply(patches, patch_count, hook_claims, hook_count, engine, out32); });
}

uint64_t vmod_feature_count(vmod_context ctx)
{
    if (!ctx)
        return 0;
    Runtime *rt = runtime_of(ctx);
    // This does not go through handle_call, so it makes the runtime active itself.
    ActiveScope scope(rt);
    uint64_t count = 0;
    // Counts the same selected packages that feature_at walks, so the valid indexes are 0 to the
    // count minus 1 as long as catalog and selection stay unchanged.
    for (const auto &entry : rt->catalog)
        if (const Package *package = selected_package(*rt, entry.first))
            count += package->features.size();
    return count;
}

int vmod_feature_at(vmod_context ctx, uint64_t index, vmod_feature_info *out)
{
    return handle_call(ctx, [&] {
        if (!out)
            return 0;
        Runtime &rt = state();
        const Package *package = nullptr;
        const Feature *feature = feature_at(rt, index, &package);
        if (!feature)
            return 0;
        bool enabled = feature_enabled(rt, *package, *feature);
        // The strings are lent, not copied: they point into the package's data and must not be
        // used after the catalog changes or the handle is destroyed.
        out->package_id = package->id.c_str();
        out->id = feature->id.c_str();
        out->name = feature->name.c_str();
        out->description = feature->description.c_str();
        out->enabled = enabled ? 1 : 0;
        return 1;
    });
}

uint64_t vmod_diagnostic_count(vmod_context ctx) { return ctx ? runtime_of(ctx)->validation.diagnostics.size() : 0; }

int vmod_diagnostic_at(vmod_context ctx, uint64_t index, vmod_diagnostic_info *out)
{
    if (!ctx || !out)
        return 0;
    // These come from `validation`, not from the `committed_validation` that activation uses. The
    // strings filled in below stay valid only while this list is unchanged.
    const auto &list = runtime_of(ctx)->validation.diagnostics;
    if (index >= list.size())
        return 0;
    const Diagnostic &d = list[(size_t)index];
    out->package_id = d.package_id.c_str();
    out->feature_id = d.feature_id.c_str();
    out->other_package_id = d.other_package_id.c_str();
    out->other_feature_id = d.other_feature_id.c_str();
    out->subject = d.subject.c_str();
    out->message = d.message.c_str();
    return 1;
}

int internal_mod_register_activation_plugin(const char *plugin_id, vmod_callback activate)
{
    return active_call([&] { return register_plain(state(), plugin_id, activate); });
}

int internal_mod_register_exclusive_plugin(const char *plugin_id, const char *group, vmod_callback activate)
{
    return active_call([&] { return register_exclusive(state(), plugin_id, group, activate); });
}

int internal_mod_register_reset_callback(vmod_callback callback)
{
    return active_call([&] { return add_callback(state().reset_callbacks, callback); });
}

int internal_mod_register_frame_callback(vmod_callback callback)
{
    return active_call([&] { return add_callback(state().frame_callbacks, callback); });
}

int internal_mod_runtime_activate_plugins_c(void)
{
    return active_call([&] {
        mod_runtime_activate_plugins(state());
        return 1;
    });
}

int internal_mod_runtime_deactivate(void)
{
    return active_call([&] {
        mod_runtime_deactivate(state());
        return 1;
    });
}

int internal_mod_runtime_frame_tick_c(void)
{
    return active_call([&] {
        // Copied because a callback may register or clear frame callbacks during the tick; such a
        // change takes effect on the next tick.
        std::vector<Callback> frame = state().frame_callbacks;
        for (Callback callback : frame)
            callback();
        return 1;
    });
}

void internal_mod_runtime_identity_c(uint8_t *out32)
{
    // Without an active runtime `out32` is left as it was, and nothing tells the caller so.
    if (active_runtime && out32)
        std::memcpy(out32, active_runtime->identity.data(), 32);
}

const char *internal_mod_runtime_last_error_c(void)
{
    return active_runtime ? active_runtime->last_error.c_str() : "no active mod context";
}

int internal_mod_option(const char *option_id, char *out, size_t out_size)
{
    return active_call([&] {
        const ResolvedPlugin *plugin = state().current_plugin;
        // Activation clears `current_plugin` when it ends, so a plugin has to read its options
        // while its activation callback runs and keep what it needs.
        if (!plugin || !option_id || !out || out_size == 0)
            return 0;
        auto value = plugin->options.find(option_id);
        if (value == plugin->options.end())
            return 0;
        // The value is never cut short: "abc" needs a buffer of 4 bytes, and with 3 the result is
        // 0.
        return copy_out(value->second, out, out_size);
    });
}

int internal_mod_resource(const char *resource_id, char *out, size_t out_size)
{
    return active_call([&] {
        const ResolvedPlugin *plugin = state().current_plugin;
        if (!plugin || !resource_id || !out || out_size == 0)
            return 0;
        auto value = plugin->resources.find(resource_id);
        // An empty resource path counts as not set and gives 0, whereas an empty option value is
        // copied out as an empty string with result 1.
        if (value == plugin->resources.end() || value->second.empty())
            return 0;
        return copy_out(value->second, out, out_size);
    });
}

int internal_mod_asset(const char *name, char *out, size_t out_size)
{
    return active_call([&] { return op_asset(name, out, out_size); });
}

int internal_mod_enable(const char *package_id, const char *feature_id, int enabled)
{
    return active_call([&] { return op_enable(package_id, feature_id, enabled); });
}

int internal_mod_set_option(const char *package_id, const char *feature_id, const char *option_id, const char *value)
{
    return active_call([&] { return op_set_option(package_id, feature_id, option_id, value); });
}

int internal_mod_install_archive(const char *archive_path)
{
    return active_call([&] { return op_install(archive_path); });
}

int internal_mod_runtime_commit_c(const char *rom_path)
{
    return active_call([&] { return op_commit(rom_path); });
}

int internal_mod_runtime_initialize_c(const char *root, const char *game_id, const char *rom_sha256)
{
    return active_call([&] {
        // A null root means "mods" below the working directory. Text that is not valid UTF-8
        // throws in fs_utf8_path, which active_call turns into `last_error` and 0.
        std::filesystem::path folder = root ? vorel::mods::fs_utf8_path(root) : std::filesystem::path("mods");
        std::string ignored;
        return mod_runtime_initialize(folder, game_id ? game_id : "", rom_sha256 ? rom_sha256 : "", &ignored) ? 1 : 0;
    });
}

} // extern "C"
