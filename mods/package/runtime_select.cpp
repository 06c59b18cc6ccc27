// Generic mod runtime: enabling features, option values, resource paths and asset lookup.
#include "mods/package/runtime_flat_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"

namespace fs = std::filesystem;

namespace VorelMod {

namespace {

// Finds or creates the stored choices of a feature. Callers check the ids against the catalog
// first, since a mistyped id would otherwise leave a new entry behind.
FeatureSelection &selection_of(Runtime &rt, const Package &package, const std::string &feature_id)
{
    PackageSelection &selection = rt.selections[package.id];
    if (selection.version.empty())
        selection.version = package.version;
    return selection.features[feature_id];
}

} // namespace

int op_enable(const char *package_id, const char *feature_id, int enabled)
{
    Runtime &rt = state();
    if (!package_id || !feature_id)
        return 0;
    const Package *package = selected_package(rt, package_id);
    if (!package || !find_feature(*package, feature_id)) {
        rt.last_error = "Unknown package feature.";
        return 0;
    }
    FeatureSelection &chosen = selection_of(rt, *package, feature_id);
    // Marks the choice as explicit; without it feature_enabled would overwrite the value with the
    // feature's default.
    chosen.enabled_set = true;
    chosen.enabled = enabled != 0;
    // A result of 1 means the choice was stored, not that the selections are valid. Conflicts and
    // missing requirements are found in rt.validation.
    rt.validation = validate(rt);
    rt.last_error.clear();
    return 1;
}

int op_set_option(const char *package_id, const char *feature_id, const char *option_id, const char *value)
{
    Runtime &rt = state();
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    const Package *package = selected_package(rt, package_id);
    const Option *option = nullptr;
    // An option is identified by feature and id together, so two features may use the same option
    // id. The first match is kept.
    if (package)
        for (const Option &o : package->options)
            if (o.feature == feature_id && o.id == option_id && !option)
                option = &o;
    if (!option) {
        rt.last_error = "Unknown feature option.";
        return 0;
    }
    std::string message;
    if (!validate_option_value(*option, value, &message)) {
        rt.last_error = message;
        return 0;
    }
    // Reached after the value has passed, so a refused one leaves the earlier choice in place.
    selection_of(rt, *package, feature_id).values[option_id] = value;
    rt.validation = validate(rt);
    rt.last_error.clear();
    return 1;
}

int op_resource_set(const char *package_id, const char *feature_id, const char *resource_id, const char *path)
{
    Runtime &rt = state();
    if (!package_id || !feature_id || !resource_id || !path)
        return 0;
    const Package *package = selected_package(rt, package_id);
    if (!package)
        return 0;
    bool known = false;
    for (const Resource &r : package->resources)
        if (r.feature == feature_id && r.id == resource_id)
            known = true;
    if (!known) {
        rt.last_error = "Unknown feature resource";
        return 0;
    }
    // The path is stored as given; check_resource looks at the file or folder when validate runs.
    selection_of(rt, *package, feature_id).resources[resource_id] = path;
    rt.last_error.clear();
    return 1;
}

int op_asset(const char *name, char *out, size_t out_size)
{
    Runtime &rt = state();
    const ResolvedPlugin *plugin = rt.current_plugin;
    if (!plugin || !name || !out || out_size == 0)
        return 0;
    // Must come before the join below: appending an absolute path to base would drop base
    // altogether.
    if (!vorel::mods::safe_archive_name(name))
        return 0;
    std::error_code ec;
    fs::path base = fs::canonical(plugin->package_dir, ec);
    if (ec)
        return 0;
    // canonical follows links and fails if the target does not exist, so the containment test
    // below sees the real location.
    fs::path target = fs::canonical(base / vorel::mods::fs_utf8_path(name), ec);
    if (ec || !fs::is_regular_file(target, ec) || ec)
        return 0;
    fs::path relative = target.lexically_relative(base);
    // Whole components are compared: from /m/p, a link to /m/q/x gives "../q/x" and is refused,
    // while a file called "..x" is not mistaken for a parent step. The relative path is empty when
    // the two share no common root.
    if (relative.empty() || *relative.begin() == "..")
        return 0;
    return copy_out(vorel::mods::fs_path_text(target), out, out_size);
}

} // namespace VorelMod
