// NES mod runtime: validation of the whole selection into diagnostics and the ordered plan of
// trusted plugins.
#include "mods/nes/mod_runtime_internal.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

// Checks the current mod selection and turns it into a verdict, a list of diagnostics and an
// ordered list of plugins to activate. validate() first resolves requirement chains and switches
// on what they need, then checks resources, target, exclusive groups and plugin claims feature by
// feature, and last sorts the plugins so that requirements come first. requirement_order() serves
// both the first and the last step, each with its own visiting and done sets. The first step
// writes into the runtime's selections, so validating can change what is enabled, and the later
// steps rely on that.
constexpr size_t k_chain_limit = 64; // features on one requirement chain, the origin included

void add(std::vector<Diagnostic> &list, const std::string &package_id, const std::string &feature_id,
         const std::string &related_package_id, const std::string &related_feature_id, const std::string &code,
         const std::string &message)
{
    list.push_back(Diagnostic{package_id, feature_id, related_package_id, related_feature_id, code, message});
}

// The diagnostic is filed under the feature whose chain was being resolved, with the failing
// feature as the related one. The message ends in its name, as in "Mod dependency cycle:
// hud/core".
void add_dependency(std::vector<Diagnostic> &list, const FeaturePair &origin, const FeaturePair &node,
                    const char *message)
{
    add(list, origin.first, origin.second, node.first, node.second, "dependency",
        std::string(message) + ": " + node.first + "/" + node.second);
}

// The feature's exclusive groups, each once, in byte order.
std::set<std::string> exclusive_groups(const Feature &feature)
{
    // Merges the list with the single-group field. A group named in both must appear once, or the
    // feature would clash with its own claim in validate().
    std::set<std::string> groups(feature.exclusive_groups.begin(), feature.exclusive_groups.end());
    if (!feature.exclusive_group.empty())
        groups.insert(feature.exclusive_group);
    return groups;
}

// Whether the plugin's condition holds: no condition, or the option's effective value equals it.
bool condition_holds(Runtime &runtime, const Package &package, const Feature &feature, const PluginRef &plugin)
{
    if (plugin.when_option.empty())
        return true;
    const Option *option = find_option(package, feature.id, plugin.when_option);
    // A condition on an option the feature does not have counts as not met, so the plugin is left
    // out without a diagnostic.
    if (!option)
        return false;
    const FeatureSelection &selection = package_selection(runtime, package).features[feature.id];
    auto stored = selection.values.find(option->id);
    // With nothing stored the default decides: a plugin wanting "fast" runs on an untouched option
    // whose default is "fast".
    const std::string &value = stored != selection.values.end() ? stored->second : option->default_value;
    return value == plugin.when_value;
}

} // namespace

// Depth-first walk that appends a feature after everything it requires. If A requires B and C, and
// both require D, the order is D, B, C, A. It stops at the first failure with one diagnostic
// against the origin; features finished before that stay in done and order.
bool requirement_order(Runtime &runtime, const FeaturePair &node, const FeaturePair &origin,
                       std::set<FeaturePair> &visiting, std::set<FeaturePair> &done, std::vector<FeaturePair> &order,
                       std::vector<Diagnostic> &diagnostics)
{
    // Must come before the cycle test's recursion: a feature reached by two paths is finished, not
    // circular, and must not be listed twice.
    if (done.count(node))
        return true;
    const Package *package = selected_package(runtime, node.first);
    const Feature *feature = package ? find_feature(*package, node.second) : nullptr;
    if (!feature || !target_matches(*package, runtime)) {
        add_dependency(diagnostics, origin, node, "Required mod is missing or does not support this game");
        return false;
    }
    // An online session's leave-out holds: what requires a left-out feature cannot run either.
    if (node != origin && runtime.left_out_features.count(node)) {
        add_dependency(diagnostics, origin, node, "Required mod is left out of this online session");
        return false;
    }
    // visiting holds the chain from the origin down to here. With A requiring B and B requiring A,
    // the third call finds A still in it.
    if (visiting.count(node)) {
        add_dependency(diagnostics, origin, node, "Mod dependency cycle");
        return false;
    }
    // With 64 features already on the chain, a 65th is refused, which also bounds the recursion
    // depth.
    if (visiting.size() >= k_chain_limit) {
        add_dependency(diagnostics, origin, node, "Mod dependency chain is too deep");
        return false;
    }
    visiting.insert(node);
    for (const std::string &entry : feature->requires_) {
        std::vector<std::string> parts = reference_parts(entry, 2);
        if (parts.size() != 2)
            continue; // the manifest reader accepts only well-formed references
        if (!requirement_order(runtime, {parts[0], parts[1]}, origin, visiting, done, order, diagnostics)) {
            // Each level removes itself on failure too, because the caller reuses visiting for the
            // next origin and a leftover would look like a cycle.
            visiting.erase(node);
            return false;
        }
    }
    visiting.erase(node);
    done.insert(node);
    order.push_back(node);
    return true;
}

// Checks the HD packs and external ROMs that belong to this feature. It carries on after a failure
// so that one call reports all of them; diagnostics may be null when just the verdict is wanted.
bool feature_resources_valid(Runtime &runtime, const Package &package, const Feature &feature, bool force,
                             std::vector<Diagnostic> *diagnostics)
{
    bool ok = true;
    for (const HdPack &pack : package.hd_packs) {
        if (pack.feature != feature.id)
            continue;
        // Packs of this source are judged by verify_hd_source alone; the others need a hires.txt
        // in their own directory.
        if (pack.source == "mesen") {
            CheckResult checked = verify_hd_source(runtime, package, pack, force);
            if (!checked.ok) {
                ok = false;
                if (diagnostics)
                    add(*diagnostics, package.id, feature.id, "", "", "hd-pack:source",
                        pack.label + ": " + checked.status);
            }
            continue;
        }
        fs::path path;
        std::string error;
        bool present = hd_asset_path(package, pack.directory + "/hires.txt", path, &error);
        std::error_code ec;
        if (present && !fs::is_regular_file(path, ec)) {
            present = false;
            // The path resolved but is not a regular file, so the text is cleared to make the
            // general message below apply.
            error.clear();
        }
        if (!present) {
            ok = false;
            if (diagnostics)
                add(*diagnostics, package.id, feature.id, "", "", "hd-pack:assets",
                    error.empty() ? "HD pack assets are unavailable." : error);
        }
    }
    for (const ExternalRom &rom : package.external_roms) {
        if (rom.feature != feature.id)
            continue;
        // Being optional excuses a ROM that was not chosen, not a bad choice: once a file is
        // selected it must pass the same check as a required one.
        if (!rom.required) {
            const PackageSelection &selection = package_selection(runtime, package);
            auto chosen = selection.resources.find(rom.id);
            if (chosen == selection.resources.end() || chosen->second.empty())
                continue; // an optional file not chosen
        }
        CheckResult checked = verify_external_rom(runtime, package, rom, force);
        if (!checked.ok) {
            ok = false;
            if (diagnostics)
                add(*diagnostics, package.id, feature.id, "", "", "external-rom:" + rom.id,
                    rom.label + ": " + checked.status);
        }
    }
    return ok;
}

Validation validate(Runtime &runtime)
{
    Validation result;
    std::vector<FeaturePair> order;

    // 1. Requirements: every enabled feature's chain, then what they require switched on.
    if (catalog_has_requirements(runtime)) {
        // Shared by the origins in this step, so a requirement common to several features is
        // resolved and listed once.
        std::set<FeaturePair> visiting, done;
        bool all_resolved = true;
        bool any_requires = false;
        for (auto [package, feature] : selected_features(runtime)) {
            if (!feature_enabled(runtime, *package, *feature))
                continue;
            any_requires = any_requires || !feature->requires_.empty();
            const FeaturePair node{package->id, feature->id};
            if (!requirement_order(runtime, node, node, visiting, done, order, result.diagnostics))
                all_resolved = false;
        }
        // Nothing is switched on unless each chain resolved, so a failed validation does not leave
        // some requirements enabled and others not.
        if (!all_resolved)
            result.ok = false;
        else
            for (const FeaturePair &pair : order)
                if (const Package *package = selected_package(runtime, pair.first)) {
                    FeatureSelection &selection = package_selection(runtime, *package).features[pair.second];
                    // Done before the second step, which asks again what is enabled and so checks
                    // the required features as well.
                    selection.enabled = true;
                    selection.explicit_ = true;
                }
        // Without requirements there is nothing to sort by, and the empty order makes the third
        // step keep plain plugin-id order.
        if (!any_requires)
            order.clear();
    }

    // 2. Per-feature checks.
    std::map<std::string, FeaturePair> group_claims;
    std::map<std::string, ResolvedPlugin> plugin_claims;
    for (auto [package, feature] : selected_features(runtime)) {
        if (!feature_enabled(runtime, *package, *feature))
            continue;
        // A feature failing here or at the target test below is skipped, so it claims no group or
        // plugin and causes no follow-on conflicts.
        if (!feature_resources_valid(runtime, *package, *feature, false, &result.diagnostics)) {
            result.ok = false;
            continue;
        }
        if (!target_matches(*package, runtime)) {
            result.ok = false;
            add(result.diagnostics, package->id, feature->id, "", "", "target:" + runtime.game_id,
                "This feature does not support the selected stock ROM.");
            continue;
        }
        for (const std::string &group : exclusive_groups(*feature)) {
            // The first feature keeps the claim, and each later one is reported against it from
            // both sides. Three features in one group give four diagnostics: second with first and
            // third with first, each way round.
            auto claim = group_claims.find(group);
            if (claim == group_claims.end()) {
                group_claims.emplace(group, FeaturePair{package->id, feature->id});
                continue;
            }
            result.ok = false;
            const char *message = "Only one feature in this exclusive group may be enabled.";
            add(result.diagnostics, package->id, feature->id, claim->second.first, claim->second.second,
                "exclusive-group:" + group, message);
            add(result.diagnostics, claim->second.first, claim->second.second, package->id, feature->id,
                "exclusive-group:" + group, message);
        }
        for (const PluginRef &plugin : feature->plugins) {
            // A plugin whose condition fails makes no claim, so a feature may list the same plugin
            // under two conditions as long as just one holds.
            if (!condition_holds(runtime, *package, *feature, plugin))
                continue;
            auto registered = registered_plugins().find(plugin.id);
            // A registration without an activate function is treated like no registration.
            if (registered == registered_plugins().end() || !registered->second.activate) {
                result.ok = false;
                add(result.diagnostics, package->id, feature->id, "", "", "plugin:" + plugin.id,
                    "The executable does not provide this trusted plugin.");
                continue;
            }
            auto claim = plugin_claims.find(plugin.id);
            if (claim == plugin_claims.end()) {
                plugin_claims.emplace(plugin.id,
                                      ResolvedPlugin{plugin.id, package->id, feature->id, registered->second.activate});
                continue;
            }
            result.ok = false;
            const char *message = "Two enabled features claim the same trusted plugin.";
            add(result.diagnostics, package->id, feature->id, claim->second.package_id, claim->second.feature_id,
                "plugin:" + plugin.id, message);
            add(result.diagnostics, claim->second.package_id, claim->second.feature_id, package->id, feature->id,
                "plugin:" + plugin.id, message);
        }
    }

    // 3. The plan in plugin-id order, then every feature's plugins after those it requires.
    for (auto &claim : plugin_claims)
        result.plugins.push_back(std::move(claim.second));
    if (result.ok && !order.empty()) {
        // Fresh sets, because this walk starts from the plugins' features in plugin-id order
        // instead of the selection order used in the first step.
        std::set<FeaturePair> visiting, done;
        std::vector<FeaturePair> plan_order;
        std::vector<Diagnostic> ignored; // the graph was accepted above
        for (const ResolvedPlugin &plugin : result.plugins) {
            const FeaturePair node{plugin.package_id, plugin.feature_id};
            requirement_order(runtime, node, node, visiting, done, plan_order, ignored);
        }
        // A feature's rank is its place in the walk. If plugin "a" belongs to X, plugin "b" to Y,
        // and X requires Y, the walk gives Y 0 and X 1, so "b" moves ahead of "a".
        std::map<FeaturePair, uint64_t> rank;
        for (size_t i = 0; i < plan_order.size(); i++)
            rank.emplace(plan_order[i], (uint64_t)i);
        auto rank_of = [&rank](const ResolvedPlugin &plugin) {
            auto found = rank.find({plugin.package_id, plugin.feature_id});
            // A feature without a rank sorts to the end.
            return found == rank.end() ? UINT64_MAX : found->second;
        };
        // Stability matters: plugins of one feature have equal rank and must keep their plugin-id
        // order.
        std::stable_sort(result.plugins.begin(), result.plugins.end(),
                         [&](const ResolvedPlugin &a, const ResolvedPlugin &b) { return rank_of(a) < rank_of(b); });
    }
    return result;
}

// Replaces the stored result after a change to the runtime; through validate() it may also enable
// required features.
void refresh_validation()
{
    Runtime &runtime = state();
    runtime.validation = validate(runtime);
}

} // namespace pelnor
