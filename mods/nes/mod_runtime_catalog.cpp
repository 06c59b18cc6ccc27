// NES mod runtime: the process-wide state, ids, the catalog scan of the mods root and the
// lookups every other part builds on.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"

#include <cstdio>
#include <set>

namespace fs = std::filesystem;

namespace pelnor {

// Keeps the one shared Runtime, checks id and digest texts, fills the catalog from disk and
// answers look-ups against it. A scan walks packages/id/version folders and files each manifest
// that fits its folder names under id and version; folders that fail become catalog problems
// instead of stopping the scan. The look-ups then pick one version per package id and join its
// features and options with the stored selections. Package and Feature pointers handed out point
// into the catalog, so they must not be kept across another scan.
static_assert(sizeof(void *) != 8 || sizeof(NESModHdPack) == 64, "NESModHdPack layout changed");
static_assert(sizeof(NESModHdArtworkProvider) == 4 * sizeof(const char *), "provider record is four texts");

// The function-local static is built on the first call, and each later call returns the same
// object.
Runtime &state()
{
    static Runtime runtime;
    return runtime;
}

// Accepts 1 to 96 characters from a-z, 0-9, dash, dot and underscore, with no dot at either end.
// "hd.pack-2" passes; ".hd", "hd." and "HD" do not.
bool valid_id(const std::string &id)
{
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.')
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// The length must equal count exactly, and capitals are refused, so digests can be compared as
// plain text. An empty text passes when count is 0.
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

// Says once per process and folder why the scan skips it.
void warn_skipped(const CatalogProblem &problem)
{
    static std::set<std::string> said;
    const std::string path = vorel::mods::fs_path_text(problem.path);
    // The key joins path and reason, so a rescan stays quiet about a known problem, while the same
    // folder failing for a new reason is reported again.
    if (said.insert(path + "\n" + problem.reason).second)
        std::fprintf(stderr, "[Mods] skipped the mod package folder %s: %s; the other packages are loaded\n",
                     path.c_str(), problem.reason.c_str());
}

void skip(Runtime &runtime, const fs::path &path, const std::string &reason, const std::string &id_folder,
          const std::string &version_folder)
{
    // The subject grows with the names given: "packages" alone, "packages/foo" for an id folder,
    // "packages/foo/1.0" for a version folder.
    CatalogProblem problem;
    problem.path = path;
    problem.subject = "packages";
    if (!id_folder.empty())
        problem.subject += "/" + id_folder;
    if (!version_folder.empty())
        problem.subject += "/" + version_folder;
    problem.reason = reason;
    problem.id_folder = id_folder;
    problem.version_folder = version_folder;
    // A folder of the catalog's own is removed as a whole; the packages folder itself is not.
    problem.removable = !id_folder.empty();
    // The warning must come before the push, which moves the record's contents away.
    warn_skipped(problem);
    runtime.catalog_problems.push_back(std::move(problem));
}

// Why a version folder's manifest does not fit the folder's names ("" when it fits).
std::string mismatch(const std::string &id_folder, const std::string &version_folder, const Package &package)
{
    // The case where both names differ is tested first; otherwise the id test below would answer
    // and leave the wrong version unmentioned.
    if (id_folder != package.id && version_folder != package.version)
        return "its manifest names the package \"" + package.id + "\" version \"" + package.version + "\"";
    if (id_folder != package.id)
        return "its manifest names the package \"" + package.id + "\", not \"" + id_folder + "\"";
    if (version_folder != package.version)
        return "its manifest names version \"" + package.version + "\", not \"" + version_folder + "\"";
    return "";
}

// Loads one id folder. Each version folder stands alone: a bad one is recorded and passed over,
// and its siblings still load.
void scan_package(Runtime &runtime, const fs::path &id_dir)
{
    const std::string id_folder = vorel::mods::fs_path_text(id_dir.filename());
    std::vector<fs::path> versions;
    std::string message;
    if (!vorel::mods::fs_list_folder(id_dir, versions, message)) {
        skip(runtime, id_dir, "the folder cannot be read (" + message + ")", id_folder, "");
        return;
    }
    for (const fs::path &version_dir : versions) {
        const fs::path manifest = version_dir / "manifest.toml";
        // Entries that are not folders, or hold no manifest.toml, are passed over silently and do
        // not become catalog problems.
        if (!directory_followed(version_dir) || !regular_file_followed(manifest))
            continue;
        const std::string version_folder = vorel::mods::fs_path_text(version_dir.filename());
        Package package;
        std::string error;
        if (!read_manifest(manifest, package, &error)) {
            skip(runtime, version_dir, error.empty() ? "its manifest cannot be read" : error, id_folder,
                 version_folder);
            continue;
        }
        // After this check the folder names and the manifest agree, so the catalog keys taken from
        // the manifest are also the names on disk.
        if (const std::string why = mismatch(id_folder, version_folder, package); !why.empty()) {
            skip(runtime, version_dir, why, id_folder, version_folder);
            continue;
        }
        package.path = version_dir;
        // The keys are copied out first because the package they come from is moved into the map
        // on the next line.
        std::string id = package.id, version = package.version;
        runtime.catalog[id].insert_or_assign(version, std::move(package));
    }
}

} // namespace

// Rebuilds the catalog from nothing. Each path returns true: trouble with folders shows up in
// catalog_problems or on stderr, and the catalog just holds fewer packages.
bool scan(Runtime &runtime, std::string &)
{
    // Clearing destroys the Package objects, so pointers from selected_package or
    // selected_features end here. Selections are left as they are and apply again to the new
    // catalog.
    runtime.catalog.clear();
    runtime.package_digests.clear();
    runtime.catalog_problems.clear();
    const fs::path packages = runtime.root / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    // An error alone does not end the scan; if the path can be used as a directory all the same,
    // it is read below.
    if (ec && !directory_followed(packages)) {
        // A packages folder that is something else is listed; one that cannot be made (a
        // read-only or full mods folder) leaves the catalog empty with one line.
        if (vorel::mods::fs_exists(packages)) {
            skip(runtime, packages, "it is not a folder", "", "");
        } else {
            static std::set<std::string> said;
            const std::string path = vorel::mods::fs_path_text(packages);
            if (said.insert(path).second)
                std::fprintf(stderr, "[Mods] cannot create %s (%s): no mod packages are loaded\n", path.c_str(),
                             ec.message().c_str());
        }
        return true;
    }
    std::vector<fs::path> ids;
    std::string message;
    if (!vorel::mods::fs_list_folder(packages, ids, message))
        skip(runtime, packages, "the folder cannot be read (" + message + ")", "", "");
    for (const fs::path &id_dir : ids)
        if (directory_followed(id_dir))
            scan_package(runtime, id_dir);
    return true;
}

// Returns the first feature with this id, as a pointer into the package, or null when there is
// none.
Feature *find_feature(Package &package, const std::string &feature_id)
{
    for (Feature &feature : package.features)
        if (feature.id == feature_id)
            return &feature;
    return nullptr;
}

const Feature *find_feature(const Package &package, const std::string &feature_id)
{
    // The cast lets both overloads share one search; it holds as long as the non-const overload
    // only reads.
    return find_feature(const_cast<Package &>(package), feature_id);
}

// Options sit in one list on the package, so the feature id is part of the match: two features may
// each have an option of the same id.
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

// Picks the version in use: the selected one if it is installed, else the greatest. Null means
// that no version of the id is in the catalog. The fallback does not alter the stored selection,
// so a chosen version counts again once it is back.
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
    // The order is that of text, not of numbers: with "1.9.0" and "1.10.0" installed this gives
    // "1.9.0", because '9' sorts after '1'.
    return &versions->second.rbegin()->second; // greatest version text, byte order
}

// Game id and CRC text must match within the same target; a package that lists no targets matches
// nothing.
bool target_matches(const Package &package, const Runtime &runtime)
{
    for (const Target &target : package.targets)
        if (target.game_id == runtime.game_id && target.rom_crc32 == runtime.target_crc32)
            return true;
    return false;
}

// Gives one package per id, in catalog order, and not one per installed version.
std::vector<Package *> catalog_packages(Runtime &runtime)
{
    std::vector<Package *> packages;
    for (const auto &entry : runtime.catalog)
        if (Package *package = selected_package(runtime, entry.first))
            packages.push_back(package);
    return packages;
}

std::vector<Package *> selected_packages(Runtime &runtime) { return catalog_packages(runtime); }

// Looks at the versions in use only, and counts features that are switched off too.
bool catalog_has_requirements(Runtime &runtime)
{
    for (const Package *package : selected_packages(runtime))
        for (const Feature &feature : package->features)
            if (!feature.requires_.empty())
                return true;
    return false;
}

// Pairs each feature with its package whether it is enabled or not; callers filter with
// feature_enabled.
std::vector<std::pair<Package *, Feature *>> selected_features(Runtime &runtime)
{
    std::vector<std::pair<Package *, Feature *>> features;
    for (Package *package : selected_packages(runtime))
        for (Feature &feature : package->features)
            features.emplace_back(package, &feature);
    return features;
}

// Looking up creates the entry if it is missing and pins the version passed in. From then on
// selected_package keeps to that version, even when a greater one is installed later.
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
    // Without an explicit choice the manifest's default is copied in again on each call, so a
    // changed default takes effect. Code that sets enabled must therefore set explicit_ as well,
    // or this line undoes it.
    if (!selection.explicit_)
        selection.enabled = feature.default_enabled;
    return selection.enabled;
}

std::string option_value(Runtime &runtime, const Package &package, const Feature &feature, const Option &option)
{
    // A value stored for this feature wins over the manifest's default. As in feature_enabled,
    // asking creates the selection entries.
    const FeatureSelection &selection = package_selection(runtime, package).features[feature.id];
    auto value = selection.values.find(option.id);
    return value != selection.values.end() ? value->second : option.default_value;
}

} // namespace pelnor
