// NES mod runtime: the launcher's mod provider table - package, version, feature, option,
// choice, diagnostic and resource rows, and the edits of the selection behind the mods screens.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/nes/mod_launcher_provider.h"

#include <cstring>

namespace pelnor {

namespace {

// Shared by each edit that a lock can refuse, so these refusals read the same.
constexpr const char *k_restart = "Change this mod in the launcher, then restart the game.";
constexpr const char *k_owner_rom = "Select and verify this feature's required owner ROM.";

// Copies `text` into a fixed field: cut at a code-point boundary to at most N - 1 bytes.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n < text.size())
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--; // never split a UTF-8 sequence
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Zeroes the whole row, so a getter need only set what differs from zero or empty. This holds only
// while the row types are plain C structs.
template <typename Row>
void clear(Row *row)
{
    std::memset(row, 0, sizeof *row);
}

Runtime &rt() { return state(); }

// The package in use and its feature, or null.
const Feature *lookup(const char *package_id, const char *feature_id, Package **package)
{
    // With a null id `*package` is left as it was, so callers start it at null. missing_feature
    // relies on that: a null package there means the package is missing, a non-null one that only
    // the feature is.
    if (!package_id || !feature_id)
        return nullptr;
    *package = selected_package(rt(), package_id);
    return *package ? find_feature(**package, feature_id) : nullptr;
}

// Why a switch names no feature of the catalog: the package is not in it (its folder or its
// manifest went, or cannot be read), or it has no such feature.
std::string missing_feature(const char *package_id, const char *feature_id, const Package *package)
{
    const std::string id = package_id ? package_id : "";
    if (!package)
        return "The mod package " + id +
               " is not in the mod catalog: its folder or its manifest.toml is missing or is not a readable file. "
               "Install the package again.";
    return "The mod package " + id + " has no feature \"" + std::string(feature_id ? feature_id : "") + "\".";
}

// A null `feature_id` asks for the whole package. The answer is as fresh as the last
// refresh_validation, because nothing is checked again here.
bool has_diagnostic(const std::string &package_id, const std::string *feature_id)
{
    for (const Diagnostic &d : rt().validation.diagnostics)
        if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id))
            return true;
    return false;
}

// Enabled for the launcher: switched on and its files usable (cached verdicts, nothing noted).
bool shown_enabled(const Package &package, const Feature &feature)
{
    return feature_enabled(rt(), package, feature) && feature_resources_valid(rt(), package, feature, false, nullptr);
}

bool requires_restart(const std::string &package_id, const std::string &feature_id)
{
    return nes_mod_feature_requires_restart(package_id.c_str(), feature_id.c_str()) != 0;
}

// A version that is not in use can go at any time; the one in use only when all its features are
// switched off.
bool version_removable(const Package &package)
{
    const Package *in_use = selected_package(rt(), package.id);
    // Compares addresses, so `package` must be the catalog's own object; a copy would count as not
    // in use.
    if (in_use != &package)
        return true;
    for (const Feature &feature : package.features)
        if (feature_enabled(rt(), package, feature))
            return false;
    return true;
}

// The common end of an edit: the validation is brought up to the new selection and an old message
// is dropped. The edit counts as done even if the validation now has diagnostics; those reach the
// launcher through the diagnostic rows.
int succeed()
{
    refresh_validation();
    rt().last_error.clear();
    return 1;
}

int refuse(const std::string &message)
{
    rt().last_error = message;
    return 0;
}

// `explicit_` is set for off as well as for on, which tells a switch that was turned off from an
// entry that only exists because feature_set_option stored a value in it.
void set_enabled(const Package &package, const std::string &feature_id, bool enabled)
{
    FeatureSelection &selection = package_selection(rt(), package).features[feature_id];
    selection.enabled = enabled;
    selection.explicit_ = true;
}

// The first message of a failed resource check with its diagnostics.
std::string resource_failure(const Package &package, const Feature &feature)
{
    std::vector<Diagnostic> diagnostics;
    if (feature_resources_valid(rt(), package, feature, true, &diagnostics))
        return std::string();
    return diagnostics.empty() ? k_owner_rom : diagnostics.front().message;
}

// A feature can name its groups in the single field, the list or both; the set joins them and
// drops repeats.
std::set<std::string> groups_of(const Feature &feature)
{
    std::set<std::string> groups(feature.exclusive_groups.begin(), feature.exclusive_groups.end());
    if (!feature.exclusive_group.empty())
        groups.insert(feature.exclusive_group);
    return groups;
}

// Makes all its tests before the first write, so a refusal leaves the selection as it was. Both
// ids must be non-null, which feature_enable ensures.
int feature_enable_one(const char *package_id, const char *feature_id, bool enable)
{
    if (requires_restart(package_id, feature_id))
        return refuse(k_restart);
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature)
        return refuse(missing_feature(package_id, feature_id, package));
    // Switching off needs no file check, so a feature whose files have gone can still be turned
    // off.
    if (enable) {
        const std::string failure = resource_failure(*package, *feature);
        if (!failure.empty())
            return refuse(failure);
        const std::set<std::string> groups = groups_of(*feature);
        // Three passes: collect the conflicts, test them all for locks, then switch them off. In a
        // single pass, a lock on the second conflict would refuse the edit with the first one
        // already off.
        std::vector<std::pair<Package *, Feature *>> conflicts;
        // The list also holds features that are off, so a group member that was off already is now
        // recorded as switched off explicitly.
        for (auto [other_package, other] : selected_features(rt())) {
            if (other_package->id == package->id && other->id == feature->id)
                continue;
            for (const std::string &group : groups_of(*other))
                if (groups.count(group)) {
                    // One shared group is enough; the break keeps a feature that shares several
                    // from being listed more than once.
                    conflicts.emplace_back(other_package, other);
                    break;
                }
        }
        for (auto [other_package, other] : conflicts)
            if (requires_restart(other_package->id, other->id))
                return refuse(k_restart);
        for (auto [other_package, other] : conflicts)
            set_enabled(*other_package, other->id, false);
    }
    set_enabled(*package, feature->id, enable);
    return succeed();
}

// A failed edit under requirements: the selection goes back as it was before the message is set.
int restore(const std::map<std::string, PackageSelection> &saved, const std::string &message)
{
    // The validation is run again because it still describes the selection being thrown away.
    rt().selections = saved;
    refresh_validation();
    return refuse(message);
}

// Without requirements in the catalog this is a single switch. With them, enabling also brings in
// the required features and disabling takes along the enabled features that depend on this one.
int feature_enable(const char *package_id, const char *feature_id, bool enable)
{
    if (!package_id || !feature_id)
        return 0;
    Runtime &runtime = rt();
    if (!catalog_has_requirements(runtime))
        return feature_enable_one(package_id, feature_id, enable);
    // A full copy of all selections, because enabling can touch other packages through
    // requirements and exclusive groups, and undoing it has to cover those too.
    const std::map<std::string, PackageSelection> saved = runtime.selections;
    if (enable) {
        std::set<FeaturePair> visiting, done;
        std::vector<FeaturePair> order;
        std::vector<Diagnostic> diagnostics;
        const FeaturePair asked{package_id, feature_id};
        if (!requirement_order(runtime, asked, asked, visiting, done, order, diagnostics))
            return restore(saved, diagnostics.empty() ? std::string() : diagnostics.front().message);
        for (const FeaturePair &pair : order) {
            // A requirement that is already on is left alone, so its files are not hashed again
            // and its lock cannot refuse the edit. The asked feature goes through even when it is
            // on, which checks its files anew.
            if (pair != asked) {
                const Package *package = selected_package(runtime, pair.first);
                const Feature *feature = package ? find_feature(*package, pair.second) : nullptr;
                if (feature && feature_enabled(runtime, *package, *feature))
                    continue;
            }
            if (!feature_enable_one(pair.first.c_str(), pair.second.c_str(), true))
                return restore(saved, runtime.last_error);
        }
        // Each step has refreshed the validation through succeed, so this is the state after the
        // last one. Here a failed validation undoes the whole edit, while the path without
        // requirements keeps it and shows diagnostics.
        if (!runtime.validation.ok)
            return restore(saved, runtime.validation.diagnostics.empty()
                                      ? std::string()
                                      : runtime.validation.diagnostics.front().message);
        runtime.last_error.clear();
        return 1;
    }
    Package *package = nullptr;
    if (!lookup(package_id, feature_id, &package))
        return 0;
    // Starts with the asked feature and adds enabled dependents until a round finds no new one. If
    // B requires A and C requires B, switching off A takes B and then C, in a second round if C is
    // listed before B.
    std::set<FeaturePair> affected{{package_id, feature_id}};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [other_package, other] : selected_features(runtime)) {
            if (other->requires_.empty() || !feature_enabled(runtime, *other_package, *other))
                continue;
            for (const std::string &entry : other->requires_) {
                // A requirement is written "package/feature"; an entry that does not split into
                // two parts is ignored.
                const std::vector<std::string> parts = reference_parts(entry, 2);
                // emplace reports true only for a pair not yet in the set, so `grew` stays false
                // once all are known and the loop ends, even when features require each other.
                if (parts.size() == 2 && affected.count({parts[0], parts[1]}) &&
                    affected.emplace(other_package->id, other->id).second)
                    grew = true;
            }
        }
    }
    // All locks are tested before the first switch, so one locked dependent refuses the whole edit
    // and no feature is left on without its requirement.
    for (const FeaturePair &pair : affected)
        if (requires_restart(pair.first, pair.second))
            return refuse(k_restart);
    for (const FeaturePair &pair : affected)
        if (const Package *owner = selected_package(runtime, pair.first))
            set_enabled(*owner, pair.second, false);
    return succeed();
}

// ---- Slots ----------------------------------------------------------------------------------

int package_count(void *) { return (int)selected_packages(rt()).size(); }

int package_get(void *, int index, VorelLauncherCModPackage *row)
{
    if (!row || index < 0)
        return 0;
    // The list is built again on each call and the index is a position in it, so an index taken
    // before an edit may name another row afterwards.
    const std::vector<Package *> packages = selected_packages(rt());
    if ((size_t)index >= packages.size())
        return 0;
    const Package &package = *packages[(size_t)index];
    clear(row);
    put(row->id, package.id);
    put(row->version, package.version);
    put(row->name, package.name);
    put(row->author, package.author);
    put(row->description, package.description);
    put(row->license, package.license);
    // One usable, enabled feature is enough to show the whole package as enabled.
    for (const Feature &feature : package.features)
        row->enabled = row->enabled || shown_enabled(package, feature);
    // Options that name a feature the package does not have are left out of the count.
    for (const Option &option : package.options)
        if (find_feature(package, option.feature))
            row->option_count++;
    row->removable = 1;
    row->needs_attention = has_diagnostic(package.id, nullptr) ? 1 : 0;
    // A diagnostic on any feature of the package outranks the enabled state in the text; `enabled`
    // itself keeps its value.
    put(row->status, row->needs_attention ? "Needs attention" : row->enabled ? "Enabled" : "Installed");
    return 1;
}

// Options are reached through their feature, in feature_option_get and feature_choice_get; these
// two slots have no rows of their own.
int package_option_get(void *, const char *, int, VorelLauncherCModOption *) { return 0; }
int package_choice_get(void *, const char *, const char *, int, VorelLauncherCModChoice *) { return 0; }

int version_count(void *, const char *package_id)
{
    if (!package_id)
        return 0;
    auto versions = rt().catalog.find(package_id);
    return versions == rt().catalog.end() ? 0 : (int)versions->second.size();
}

int version_get(void *, const char *package_id, int index, VorelLauncherCModVersion *row)
{
    if (!package_id || !row || index < 0)
        return 0;
    auto versions = rt().catalog.find(package_id);
    if (versions == rt().catalog.end() || (size_t)index >= versions->second.size())
        return 0;
    auto entry = versions->second.begin();
    // The versions are kept in a container without direct indexing, so the iterator is stepped
    // forward; the range test above keeps it in bounds.
    std::advance(entry, index);
    clear(row);
    put(row->name, entry->first);
    // Compares addresses in the catalog, so only the entry in use is marked.
    row->selected = selected_package(rt(), package_id) == &entry->second ? 1 : 0;
    // Here `flag` says whether this version may be removed.
    row->flag = version_removable(entry->second) ? 1 : 0;
    return 1;
}

int package_enable(void *, const char *package_id, int enable)
{
    if (!package_id)
        return 0;
    Runtime &runtime = rt();
    Package *package = selected_package(runtime, package_id);
    if (!package)
        return 0;
    // With requirements each feature goes through feature_enable, which may switch features of
    // other packages, so a copy of all selections is kept for the way back.
    if (catalog_has_requirements(runtime)) {
        const std::map<std::string, PackageSelection> saved = runtime.selections;
        // The ids are copied before the loop, so it does not depend on the package's own list
        // while each edit refreshes the runtime.
        const std::vector<std::string> ids = [package] {
            std::vector<std::string> list;
            for (const Feature &feature : package->features)
                list.push_back(feature.id);
            return list;
        }();
        // The package is switched as a whole: if the third feature fails, the first two go back as
        // well, together with whatever they had changed elsewhere.
        for (const std::string &feature_id : ids)
            if (!feature_enable(package_id, feature_id.c_str(), enable != 0))
                return restore(saved, runtime.last_error);
        return 1;
    }
    // The files of all features are verified before the first switch is written, so a refusal
    // needs no undo here.
    if (enable)
        for (const Feature &feature : package->features) {
            const std::string failure = resource_failure(*package, feature);
            if (!failure.empty())
                return refuse(failure);
        }
    for (const Feature &feature : package->features)
        set_enabled(*package, feature.id, enable != 0);
    return succeed();
}

// Only a version found in the catalog is accepted. Just the version field of the stored selection
// is replaced; its other fields are left as they are, and succeed then validates the selection
// against the new version.
int version_select(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    auto versions = rt().catalog.find(package_id);
    if (versions == rt().catalog.end() || !versions->second.count(version))
        return refuse("Unknown package version.");
    rt().selections[package_id].version = version;
    return succeed();
}

int package_set_option(void *, const char *, const char *, const char *)
{
    return refuse("Package-level options are not used; edit the feature.");
}

// Points into last_error, so the text holds only until the next edit changes it.
const char *error_text(void *) { return rt().last_error.c_str(); }

// Counts the features of all packages in use, enabled or not; feature_get uses the same list, so
// its indices run from 0 to this count minus 1.
int feature_count(void *) { return (int)selected_features(rt()).size(); }

int feature_get(void *, int index, VorelLauncherCModFeature *row)
{
    if (!row || index < 0)
        return 0;
    const std::vector<std::pair<Package *, Feature *>> features = selected_features(rt());
    if ((size_t)index >= features.size())
        return 0;
    const Package &package = *features[(size_t)index].first;
    const Feature &feature = *features[(size_t)index].second;
    clear(row);
    put(row->id, feature.id);
    put(row->package_id, package.id);
    put(row->package_version, package.version);
    put(row->package_name, package.name);
    put(row->name, feature.name);
    put(row->author, package.author);
    put(row->description, feature.description);
    put(row->group, feature.group);
    row->enabled = shown_enabled(package, feature) ? 1 : 0;
    for (const Option &option : package.options)
        if (option.feature == feature.id)
            row->option_count++;
    row->needs_attention = has_diagnostic(package.id, &feature.id) ? 1 : 0;
    row->camera_controls = feature.camera_controls ? 1 : 0;
    row->maturity = feature.experimental ? 1 : 0;
    // A diagnostic comes first, then the enabled state. Only a feature that is enabled and has no
    // diagnostic can have its text replaced by "Required by ..." below.
    std::string status = row->needs_attention ? "Needs attention" : row->enabled ? "Enabled" : "Disabled";
    if (row->enabled && !row->needs_attention) {
        // The same "package/feature" form in which a manifest writes a requirement, so plain
        // string equality finds it.
        const std::string self = package.id + "/" + feature.id;
        for (auto [other_package, other] : features) {
            bool requires_self = false;
            for (const std::string &entry : other->requires_)
                requires_self = requires_self || entry == self;
            // Only dependents that are switched on count, and the first one in list order gives
            // the name. It tells the player which other feature goes off along with this one.
            if (requires_self && feature_enabled(rt(), *other_package, *other)) {
                status = "Required by " + other->name;
                break;
            }
        }
    }
    put(row->status, status);
    return 1;
}

void fill_option(VorelLauncherCModOption *row, const Package &package, const Feature &feature, const Option &option)
{
    clear(row);
    put(row->key, option.id);
    put(row->label, option.label);
    put(row->description, option.description);
    put(row->group, option.group);
    // The stored value if there is one, otherwise the default; the default also has its own field,
    // so the launcher can show both.
    put(row->value, option_value(rt(), package, feature, option));
    put(row->default_value, option.default_value);
    // The enum's number goes out unchanged, so its numbering is part of the interface with the
    // launcher and cannot be reordered on this side alone.
    row->type = (int32_t)option.type;
    row->min = option.min;
    row->max = option.max;
    row->step = option.step;
    row->choice_count = (int32_t)option.choices.size();
}

// The index counts only this feature's options, although the package keeps all of them in one
// list: if they belong to X, Y and X, index 1 of feature X is the third entry.
int feature_option_get(void *, const char *package_id, const char *feature_id, int index, VorelLauncherCModOption *row)
{
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature || !row || index < 0)
        return 0;
    int seen = 0;
    for (const Option &option : package->options) {
        if (option.feature != feature->id)
            continue;
        if (seen++ == index) {
            fill_option(row, *package, *feature, option);
            return 1;
        }
    }
    return 0;
}

// The choices are stored in the option itself, so the index applies to them directly, with no
// filtering as for options.
int feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id, int index,
                       VorelLauncherCModChoice *row)
{
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature || !option_id || !row || index < 0)
        return 0;
    const Option *option = find_option(*package, feature_id, option_id);
    if (!option || (size_t)index >= option->choices.size())
        return 0;
    clear(row);
    put(row->value, option->choices[(size_t)index].value);
    put(row->label, option->choices[(size_t)index].label);
    return 1;
}

int feature_enable_slot(void *, const char *package_id, const char *feature_id, int enable)
{
    return feature_enable(package_id, feature_id, enable != 0);
}

// A locked feature and an invalid value are refused with a message, an unknown option only with 0.
// The value is validated before it is stored, so a refusal leaves the old one in place.
int feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id, const char *value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    if (requires_restart(package_id, feature_id))
        return refuse(k_restart);
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    const Option *option = feature ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option)
        return 0;
    std::string message;
    if (!validate_option_value(*option, value, &message))
        return refuse(message);
    // Stored as text; an entry created here leaves the feature's switch unset, so choosing an
    // option does not enable anything.
    package_selection(rt(), *package).features[feature->id].values[option->id] = value;
    return succeed();
}

// Both ids must match exactly. A diagnostic about the package as a whole, with an empty feature
// id, is therefore not counted for any named feature, though package_get still marks the package.
int diagnostic_count(void *, const char *package_id, const char *feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    int count = 0;
    for (const Diagnostic &d : rt().validation.diagnostics)
        count += d.package_id == package_id && d.feature_id == feature_id;
    return count;
}

int diagnostic_get(void *, const char *package_id, const char *feature_id, int index, VorelLauncherCModDiagnostic *row)
{
    if (!package_id || !feature_id || !row || index < 0)
        return 0;
    int seen = 0;
    for (const Diagnostic &d : rt().validation.diagnostics) {
        // The order of the tests matters: `seen` is raised only when both ids match, because ||
        // stops at the first true part. Index 1 thus finds the second matching diagnostic,
        // whatever lies between them.
        if (d.package_id != package_id || d.feature_id != feature_id || seen++ != index)
            continue;
        clear(row);
        row->severity = 2;
        put(row->subject, d.code);
        put(row->message, d.message);
        put(row->related_package, d.related_package_id);
        put(row->related_feature, d.related_feature_id);
        return 1;
    }
    return 0;
}

// The folders the catalog scan skipped. A row's subject is the folder below the mods root, its
// message the reason; a folder the Mods page may remove carries its package and version folder
// names in the related fields, which the remove slot takes back.
int load_problem_count(void *) { return rt().initialized ? (int)rt().catalog_problems.size() : 0; }

int load_problem_get(void *, int index, VorelLauncherCModDiagnostic *row)
{
    // The index is tested against the current list, and before initialisation there are no rows,
    // in line with load_problem_count.
    if (!row || index < 0 || !rt().initialized || (size_t)index >= rt().catalog_problems.size())
        return 0;
    const CatalogProblem &problem = rt().catalog_problems[(size_t)index];
    clear(row);
    row->severity = 2;
    put(row->subject, problem.subject);
    put(row->message, "Damaged: " + problem.reason);
    // Names that do not fit their fields could not be matched again: no removal then.
    if (problem.removable && problem.id_folder.size() < sizeof row->related_package &&
        problem.version_folder.size() < sizeof row->related_feature) {
        put(row->related_package, problem.id_folder);
        put(row->related_feature, problem.version_folder);
    }
    return 1;
}

// The feature's resources: its owner files first, then its "mesen" HD packs (manifest order).
struct ResourceList {
    // Both lists point into the package, so a ResourceList is for use within one call and must not
    // outlive a change of the catalog.
    std::vector<const ExternalRom *> roms;
    std::vector<const HdPack *> packs;
};

ResourceList resources_of(const Package &package, const Feature &feature)
{
    ResourceList list;
    for (const ExternalRom &rom : package.external_roms)
        if (rom.feature == feature.id)
            list.roms.push_back(&rom);
    // A pack from another source gets no row, and since resource_set_path searches the same list,
    // no path can be chosen for it either.
    for (const HdPack &pack : package.hd_packs)
        if (pack.feature == feature.id && pack.source == "mesen")
            list.packs.push_back(&pack);
    return list;
}

int resource_count(void *, const char *package_id, const char *feature_id)
{
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature)
        return 0;
    const ResourceList list = resources_of(*package, *feature);
    return (int)(list.roms.size() + list.packs.size());
}

// An empty text stands for no choice, the same form verify_external_rom tests for.
std::string chosen(const Package &package, const std::string &resource_id)
{
    const PackageSelection &selection = package_selection(rt(), package);
    auto path = selection.resources.find(resource_id);
    return path == selection.resources.end() ? std::string() : path->second;
}

int resource_get(void *, const char *package_id, const char *feature_id, int index, VorelLauncherCModResource *row)
{
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature || !row || index < 0)
        return 0;
    const ResourceList list = resources_of(*package, *feature);
    // Owner files take the first indices and packs follow: with two files and one pack, index 2 is
    // the pack at position 0.
    if ((size_t)index < list.roms.size()) {
        const ExternalRom &rom = *list.roms[(size_t)index];
        // A cached verdict will do for showing a row. The file's size and write time are still
        // queried, so a replaced file is normally noticed without hashing an unchanged one each
        // time.
        const CheckResult checked = verify_external_rom(rt(), *package, rom, false);
        clear(row);
        put(row->id, rom.id);
        put(row->label, rom.label);
        put(row->description, rom.description);
        put(row->path, chosen(*package, rom.id));
        put(row->status, checked.status);
        if (rom.format == "n64") {
            put(row->filters, "*.z64,*.v64,*.n64");
            put(row->filter_label, "Nintendo 64 ROM images");
        } else if (rom.format == "nes") {
            put(row->filters, "*.nes");
            put(row->filter_label, "Nintendo Entertainment System ROM images");
        } else {
            // Any other format, such as "raw", says nothing about a file extension, so the dialog
            // shows all files.
            put(row->filters, "*.*");
            put(row->filter_label, "ROM images");
        }
        row->required = rom.required ? 1 : 0;
        row->valid = checked.ok ? 1 : 0;
        return 1;
    }
    // This cannot wrap below zero, because an index smaller than the number of owner files has
    // already returned above.
    const size_t pack_index = (size_t)index - list.roms.size();
    if (pack_index >= list.packs.size())
        return 0;
    const HdPack &pack = *list.packs[pack_index];
    const CheckResult checked = verify_hd_source(rt(), *package, pack, false);
    clear(row);
    put(row->id, pack.resource_id);
    put(row->label, pack.label);
    put(row->description, pack.description);
    put(row->path, chosen(*package, pack.resource_id));
    put(row->status, checked.status);
    put(row->filters, "*.zip,hires.txt");
    put(row->filter_label, "Mesen HD pack downloads");
    // A pack has no optional form here, unlike an owner file.
    row->required = 1;
    row->valid = checked.ok ? 1 : 0;
    return 1;
}

// Stores the path first and judges it afterwards. A refused file therefore stays chosen, and its
// row shows the path with the reason, while the call returns 0 with the message in last_error.
int resource_set_path(void *, const char *package_id, const char *feature_id, const char *resource_id, const char *path)
{
    Package *package = nullptr;
    const Feature *feature = lookup(package_id, feature_id, &package);
    if (!feature || !resource_id || !path)
        return 0;
    Runtime &runtime = rt();
    const ResourceList list = resources_of(*package, *feature);
    for (const HdPack *pack : list.packs) {
        if (pack->resource_id != resource_id)
            continue;
        if (requires_restart(package_id, feature_id))
            return refuse("Choose the HD pack in the launcher, then restart the game.");
        PackageSelection &selection = package_selection(runtime, *package);
        selection.resources[resource_id] = path;
        // What was noted about an import belongs to the file chosen before. Both the selection's
        // entry and the runtime's record go, or the old import could still pass for the new path.
        selection.imported.erase(resource_id);
        runtime.resource_cache.clear();
        runtime.imported_hd_packs.erase(external_rom_key(package_id, feature_id, resource_id));
        // The check runs before the refresh, and the refresh before the verdict is acted on, so
        // the diagnostics match the new path even when the pack is refused.
        const CheckResult checked = verify_hd_source(runtime, *package, *pack, true);
        refresh_validation();
        if (!checked.ok)
            return refuse(pack->label + ": " + checked.status);
        runtime.last_error.clear();
        return 1;
    }
    for (const ExternalRom *rom : list.roms) {
        if (rom->id != resource_id)
            continue;
        package_selection(runtime, *package).resources[resource_id] = path;
        // Drops all cached verdicts, not just this file's; the others are made again when they are
        // next asked for.
        runtime.resource_cache.clear();
        // An empty path clears the choice. For an optional file that is a plain success; for a
        // required one the check runs and refuses with the "required before enabling" text, though
        // the choice stays cleared.
        if (*path || rom->required) {
            // The forced check has put its verdict into the cache by the time the validation is
            // refreshed.
            const CheckResult checked = verify_external_rom(runtime, *package, *rom, true);
            refresh_validation();
            if (!checked.ok)
                return refuse(rom->label + ": " + checked.status);
            runtime.last_error.clear();
            return 1;
        }
        return succeed();
    }
    return 0;
}

// The slots work on the one global runtime, so `user` stays null and each function ignores its
// first argument. Designated initialisers must follow the order in which the struct declares its
// members, so a new slot goes in at its declared place.
const VorelLauncherCModProvider k_provider = {
    .user = nullptr,
    .package_count = package_count,
    .package_get = package_get,
    .option_get = package_option_get,
    .choice_get = package_choice_get,
    .version_count = version_count,
    .version_get = version_get,
    .install = provider_install,
    .remove = provider_remove,
    .enable = package_enable,
    .select = version_select,
    .set_option = package_set_option,
    .commit = provider_commit,
    .error = error_text,
    .feature_count = feature_count,
    .feature_get = feature_get,
    .feature_option_get = feature_option_get,
    .feature_choice_get = feature_choice_get,
    .feature_enable = feature_enable_slot,
    .feature_set_option = feature_set_option,
    .diagnostic_count = diagnostic_count,
    .diagnostic_get = diagnostic_get,
    .package_extension = ".nesmod",
    .package_filter_label = "Pelnor mod package (.nesmod)",
    .commit_netplay = provider_commit_netplay,
    .feature_resource_count = resource_count,
    .feature_resource_get = resource_get,
    .feature_resource_set_path = resource_set_path,
    // Slots 30-35 stay zero: no hidden features, prepared commits, quick mods or content
    // imports; the launcher commits synchronously through `commit`.
    .load_problem_count = load_problem_count,
    .load_problem_get = load_problem_get,
    .hide_hidden_features = 0,
    .prepared_commit = 0,
    .prepare = nullptr,
    .revision = nullptr,
    .set_quick_mod = nullptr,
    .commit_with_progress = nullptr,
    .import_content = nullptr,
};

} // namespace

// The table is constant and lives as long as the program, so the launcher may keep the pointer and
// must not free it. Whether the runtime is initialised is tested in
// nes_mod_runtime_launcher_provider_c, not here.
const VorelLauncherCModProvider *mod_runtime_launcher_provider() { return &k_provider; }

} // namespace pelnor
