// Generic mod runtime: validation of the selections into diagnostics and a plugin plan.
#include "mods/package/runtime.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/vmod_sha256.h"

namespace fs = std::filesystem;

namespace VorelMod {

namespace {

// Goes with a failed result: a diagnostic added here also clears ok. The conflict case in validate
// fills two more fields and does both steps itself.
void add(ValidationResult &result, const std::string &package_id, const std::string &feature_id,
         const std::string &subject, const std::string &message)
{
    Diagnostic d;
    d.package_id = package_id;
    d.feature_id = feature_id;
    d.subject = subject;
    d.message = message;
    result.diagnostics.push_back(std::move(d));
    result.ok = false;
}

// Empty text when the resource passes, else the diagnostic's message.
std::string check_resource(const Resource &resource, const std::string &chosen)
{
    bool folder = resource_is_directory(resource);
    // An optional resource left empty passes without touching the disk. Once a path is chosen, the
    // checks below apply to optional and required resources alike.
    if (chosen.empty()) {
        if (!resource.required)
            return std::string();
        return folder ? "Required: select a folder" : "Required: select a file";
    }
    fs::path path = vorel::mods::fs_utf8_path(chosen);
    std::error_code ec;
    auto status = fs::status(path, ec);
    // Folders are tested for existence alone; the size and hash checks below are for files.
    if (folder)
        return !ec && fs::is_directory(status) ? std::string() : "Folder not found";
    if (ec || !fs::is_regular_file(status))
        return "File not found";
    // A size of zero or less means none was declared. Comparing sizes first spares reading and
    // hashing a file that cannot match.
    if (resource.size > 0) {
        uintmax_t size = fs::file_size(path, ec);
        if (ec || size != (uintmax_t)resource.size)
            return "File size does not match";
    }
    if (!resource.sha256.empty()) {
        std::string hex;
        if (!vorel::mods::sha256_file(path, hex, nullptr) || hex != resource.sha256)
            return "Resource SHA-256 does not match";
    }
    return std::string();
}

// Plugins in one group share a key and so exclude each other, while a plugin without a group
// conflicts just with itself. The prefixes keep a group "hud" ("exclusive:hud") apart from a
// plugin "hud" ("plugin:hud").
std::string claim_key(const RegisteredPlugin &plugin, const std::string &plugin_id)
{
    return plugin.exclusive_group.empty() ? "plugin:" + plugin_id : "exclusive:" + plugin.exclusive_group;
}

} // namespace

// Not a pure query: it creates the selection entries and records the version if none is set.
bool feature_enabled(Runtime &runtime, const Package &package, const Feature &feature)
{
    PackageSelection &selection = runtime.selections[package.id];
    if (selection.version.empty())
        selection.version = package.version;
    FeatureSelection &chosen = selection.features[feature.id];
    // The default is copied on each call until an explicit choice is made, so it follows the
    // package now selected.
    if (!chosen.enabled_set)
        chosen.enabled = feature.default_enabled;
    return chosen.enabled;
}

// Rebuilds diagnostics and plan from the current catalog and selections. It keeps going after a
// problem, so one run reports the troubles of several features; the plan can hold entries although
// ok is false.
ValidationResult validate(Runtime &runtime)
{
    ValidationResult result;
    // Holds the first plugin entry for each claim key; later claimants are checked against it.
    std::map<std::string, ResolvedPlugin> claims;
    for (const auto &[id, versions] : runtime.catalog) {
        const Package *package = selected_package(runtime, id);
        if (!package || package->features.empty())
            continue;
        for (const Feature &feature : package->features) {
            if (!feature_enabled(runtime, *package, feature))
                continue;
            bool target = false;
            // Game id and ROM hash must match in the same target; a match spread over two targets
            // does not count.
            for (const RomTarget &t : package->targets)
                if (t.game_id == runtime.game_id && t.rom_sha256 == runtime.rom_sha256)
                    target = true;
            if (!target) {
                add(result, package->id, feature.id, "target:" + runtime.game_id,
                    "This feature does not support the selected stock ROM.");
                // An unsupported feature gets this one diagnostic and claims no plugins, so it
                // cannot cause conflicts with features that do fit.
                continue;
            }
            for (const std::string &requirement : feature.requires_) {
                // "base/core" asks for feature "core" of package "base". Without a slash the whole
                // text is the package id and the feature id is empty.
                size_t slash = requirement.find('/');
                std::string other_id = requirement.substr(0, slash);
                std::string other_feature = slash == std::string::npos ? std::string() : requirement.substr(slash + 1);
                const Package *other = selected_package(runtime, other_id);
                const Feature *needed = other ? find_feature(*other, other_feature) : nullptr;
                // Asks whether the needed feature is switched on; its own problems are reported
                // when the loop handles it. The check does not follow that feature's requirements
                // in turn.
                if (!needed || !feature_enabled(runtime, *other, *needed))
                    add(result, package->id, feature.id, "requires:" + requirement, "Required feature is not enabled.");
            }
            for (const Resource &resource : package->resources) {
                if (resource.feature != feature.id)
                    continue;
                std::string message = check_resource(resource, resource_path(runtime, *package, feature, resource));
                if (!message.empty())
                    add(result, package->id, feature.id, "resource:" + resource.id, message);
            }
            for (const std::string &plugin_id : feature.plugins) {
                auto registered = runtime.registered_plugins.find(plugin_id);
                // A plugin registered without an activation function counts as missing, so an
                // entry in the plan has one to call.
                if (registered == runtime.registered_plugins.end() || !registered->second.activate) {
                    add(result, package->id, feature.id, "plugin:" + plugin_id,
                        "The executable does not provide this trusted plugin.");
                    continue;
                }
                ResolvedPlugin entry;
                entry.plugin_id = plugin_id;
                entry.package_id = package->id;
                entry.feature_id = feature.id;
                entry.activate = registered->second.activate;
                entry.package_dir = package->directory;
                // feature_enabled above has already created this entry, so the indexing adds
                // nothing new.
                const FeatureSelection &chosen = runtime.selections[package->id].features[feature.id];
                for (const Option &option : package->options) {
                    if (option.feature != feature.id)
                        continue;
                    auto value = chosen.values.find(option.id);
                    // The entry receives a value for each option of the feature, chosen or
                    // default, so code reading the plan need not know the defaults.
                    entry.options[option.id] = value != chosen.values.end() ? value->second : option.default_value;
                }
                for (const Resource &resource : package->resources)
                    if (resource.feature == feature.id)
                        entry.resources[resource.id] = resource_path(runtime, *package, feature, resource);
                std::string key = claim_key(registered->second, plugin_id);
                auto held = claims.find(key);
                // The earlier claimant keeps its place in the plan and this entry is dropped. A
                // third claimant is reported against that same first holder.
                if (held != claims.end()) {
                    Diagnostic first;
                    first.package_id = package->id;
                    first.feature_id = feature.id;
                    first.other_package_id = held->second.package_id;
                    first.other_feature_id = held->second.feature_id;
                    first.subject = key;
                    first.message = "Two enabled features claim the same plugin or exclusive resource.";
                    // The mirrored copy lets the conflict be found under either feature. It has to
                    // be made before first is moved away.
                    Diagnostic second = first;
                    std::swap(second.package_id, second.other_package_id);
                    std::swap(second.feature_id, second.other_feature_id);
                    result.diagnostics.push_back(std::move(first));
                    result.diagnostics.push_back(std::move(second));
                    result.ok = false;
                    continue;
                }
                claims.emplace(key, std::move(entry));
            }
        }
    }
    // The map hands out entries sorted by claim key, so the plan's order does not depend on the
    // catalog's: "exclusive:" entries come before "plugin:" ones.
    for (auto &[key, entry] : claims)
        result.plan.push_back(std::move(entry));
    return result;
}

} // namespace VorelMod
