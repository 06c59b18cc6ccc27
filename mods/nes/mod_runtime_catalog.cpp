// NES mod runtime: the process-wide state, ids, the catalog scan of the mods root and the
// lookups every other part builds on.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"

namespace fs = std::filesystem;

namespace pelnor {

static_assert(sizeof(void *) != 8 || sizeof(NESModHdPack) == 64, "NESModHdPack layout changed");
static_assert(sizeof(NESModHdArtworkProvider) == 4 * sizeof(const char *), "provider record is four texts");

Runtime &state()
{
    static Runtime runtime;
    return runtime;
}

bool valid_id(const std::string &id)
{
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.')
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

bool lower_hex(const std::string &text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

namespace {

bool fail(std::string &error, const std::string &message)
{
    error = message;
    return false;
}

// Whether the path is a directory, links followed; an unreadable status is no directory.
bool directory_followed(const fs::path &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool regular_file_followed(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool scan_package(Runtime &runtime, const fs::path &id_dir, std::string &error)
{
    std::vector<fs::path> versions;
    std::string message;
    const bool listed = vorel::mods::fs_list_folder(id_dir, versions, message);
    for (const fs::path &version_dir : versions) {
        const fs::path manifest = version_dir / "manifest.toml";
        if (!directory_followed(version_dir) || !regular_file_followed(manifest))
            continue;
        Package package;
        if (!read_manifest(manifest, package, &error))
            return false;
        if (vorel::mods::fs_path_text(id_dir.filename()) != package.id ||
            vorel::mods::fs_path_text(version_dir.filename()) != package.version)
            return fail(error, "package directory does not match manifest: " + vorel::mods::fs_path_text(manifest));
        package.path = version_dir;
        std::string id = package.id, version = package.version;
        runtime.catalog[id].insert_or_assign(version, std::move(package));
    }
    return listed || fail(error, "cannot scan mods directory: " + message);
}

} // namespace

bool scan(Runtime &runtime, std::string &error)
{
    runtime.catalog.clear();
    runtime.package_digests.clear();
    const fs::path packages = runtime.root / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec)
        return fail(error, "cannot create mods directory: " + ec.message());
    std::vector<fs::path> ids;
    std::string message;
    const bool listed = vorel::mods::fs_list_folder(packages, ids, message);
    for (const fs::path &id_dir : ids)
        if (directory_followed(id_dir) && !scan_package(runtime, id_dir, error))
            return false;
    return listed || fail(error, "cannot scan mods directory: " + message);
}

Feature *find_feature(Package &package, const std::string &feature_id)
{
    for (Feature &feature : package.features)
        if (feature.id == feature_id)
            return &feature;
    return nullptr;
}

const Feature *find_feature(const Package &package, const std::string &feature_id)
{
    return find_feature(const_cast<Package &>(package), feature_id);
}

Option *find_option(Package &package, const std::string &feature_id, const std::string &option_id)
{
    for (Option &option : package.options)
        if (option.feature == feature_id && option.id == option_id)
            return &option;
    return nullptr;
}

const Option *find_option(const Package &package, const std::string &feature_id, const std::string &option_id)
{
    return find_option(const_cast<Package &>(package), feature_id, option_id);
}

Package *selected_package(Runtime &runtime, const std::string &package_id)
{
    auto versions = runtime.catalog.find(package_id);
    if (versions == runtime.catalog.end() || versions->second.empty())
        return nullptr;
    auto chosen = runtime.selections.find(package_id);
    if (chosen != runtime.selections.end() && !chosen->second.version.empty()) {
        auto installed = versions->second.find(chosen->second.version);
        if (installed != versions->second.end())
            return &installed->second;
    }
    return &versions->second.rbegin()->second; // greatest version text, byte order
}

bool target_matches(const Package &package, const Runtime &runtime)
{
    for (const Target &target : package.targets)
        if (target.game_id == runtime.game_id && target.rom_crc32 == runtime.target_crc32)
            return true;
    return false;
}

std::vector<Package *> catalog_packages(Runtime &runtime)
{
    std::vector<Package *> packages;
    for (const auto &entry : runtime.catalog)
        if (Package *package = selected_package(runtime, entry.first))
            packages.push_back(package);
    return packages;
}

std::vector<Package *> selected_packages(Runtime &runtime) { return catalog_packages(runtime); }

bool catalog_has_requirements(Runtime &runtime)
{
    for (const Package *package : selected_packages(runtime))
        for (const Feature &feature : package->features)
            if (!feature.requires_.empty())
                return true;
    return false;
}

std::vector<std::pair<Package *, Feature *>> selected_features(Runtime &runtime)
{
    std::vector<std::pair<Package *, Feature *>> features;
    for (Package *package : selected_packages(runtime))
        for (Feature &feature : package->features)
            features.emplace_back(package, &feature);
    return features;
}

PackageSelection &package_selection(Runtime &runtime, const Package &package)
{
    PackageSelection &selection = runtime.selections[package.id];
    if (selection.version.empty())
        selection.version = package.version;
    return selection;
}

bool feature_enabled(Runtime &runtime, const Package &package, const Feature &feature)
{
    FeatureSelection &selection = package_selection(runtime, package).features[feature.id];
    if (!selection.explicit_)
        selection.enabled = feature.default_enabled;
    return selection.enabled;
}

std::string option_value(Runtime &runtime, const Package &package, const Feature &feature, const Option &option)
{
    const FeatureSelection &selection = package_selection(runtime, package).features[feature.id];
    auto value = selection.values.find(option.id);
    return value != selection.values.end() ? value->second : option.default_value;
}

} // namespace pelnor
