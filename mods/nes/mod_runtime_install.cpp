// NES mod runtime: installing ".nesmod" archives through a staging directory, removing installed
// versions, cleaning up what an interrupted installation or removal left under the mods root, and
// the root's lock that keeps two copies of the program from working on one root at once.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"
#include "platform/pl_file.h"

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

constexpr int k_name_tries = 1000; // numbers tried for a fresh staging or backup name

// Creates <root>/<prefix><n> exclusively (another number when the name is taken).
bool fresh_directory(const fs::path &root, const char *prefix, fs::path &out)
{
    uint64_t n = vorel::mods::fs_wall_clock_ns();
    for (int i = 0; i < k_name_tries; i++, n++) {
        out = root / (prefix + std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(out, ec) && !ec)
            return true;
        if (vorel::mods::fs_exists(out))
            continue;
        return false;
    }
    return false;
}

// A name <root>/<prefix><n> that nothing holds yet.
fs::path unused_name(const fs::path &root, const char *prefix)
{
    uint64_t n = vorel::mods::fs_wall_clock_ns();
    fs::path out;
    for (int i = 0; i < k_name_tries; i++, n++) {
        out = root / (prefix + std::to_string(n));
        if (!vorel::mods::fs_exists(out))
            break;
    }
    return out;
}

// Removes a directory this module made (a link is removed as a link, never followed).
void remove_tree(const fs::path &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

RootLock::RootLock(const fs::path &root, int timeout_ms)
{
    fd = pl_file_lock(vorel::mods::fs_path_text(root / ".lock").c_str(), timeout_ms);
    // Without a lock file (no root yet, a read-only folder) the work goes ahead unlocked: it
    // fails on its own where it cannot write.
    busy = fd < 0 && errno == EWOULDBLOCK;
}

RootLock::~RootLock() { pl_file_unlock(fd); }

bool version_directory_name(const std::string &version)
{
    if (version.empty() || version == "." || version == ".." || version.find_first_of("/\\:") != std::string::npos)
        return false;
    // One component that every system can hold: no control byte, no device name, no trailing
    // point or blank (a NUL byte would otherwise end the name early at the system call).
    return safe_archive_name(version);
}

bool install_archive(Runtime &runtime, const fs::path &archive, std::string &id, std::string &version,
                     std::string &error, bool replace)
{
    if (archive.extension() != ".nesmod") {
        error = "NES mod archives must use the .nesmod extension";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(archive, bytes, error))
        return false;
    std::vector<vorel::mods::ZipEntry> entries;
    if (!vorel::mods::parse_zip(bytes, entries, &error))
        return false;
    bool has_manifest = false;
    for (const vorel::mods::ZipEntry &entry : entries)
        has_manifest = has_manifest || (entry.name == "manifest.toml" && !entry.directory);
    if (!has_manifest) {
        error = "archive has no root manifest.toml";
        return false;
    }
    const fs::path packages = runtime.root / "packages";
    if (vorel::mods::fs_is_link(runtime.root / "packages")) {
        error = "cannot publish installed package: the packages folder is a link";
        return false;
    }
    fs::path staging;
    if (!fresh_directory(runtime.root, ".staging-", staging)) {
        error = "cannot create staging directory: " + vorel::mods::fs_path_text(staging);
        return false;
    }
    if (!vorel::mods::extract_zip(bytes, entries, staging, &error)) {
        remove_tree(staging);
        return false;
    }
    bytes.clear();
    Package package;
    if (!read_manifest(staging / "manifest.toml", package, &error)) {
        remove_tree(staging);
        return false;
    }
    if (!valid_id(package.id) || !version_directory_name(package.version)) {
        remove_tree(staging);
        error = "manifest is missing required package fields";
        return false;
    }
    const fs::path id_dir = packages / package.id;
    const fs::path target = id_dir / package.version;
    if (vorel::mods::fs_is_link(id_dir)) {
        remove_tree(staging);
        error = "cannot publish installed package: " + vorel::mods::fs_path_text(id_dir) + " is a link";
        return false;
    }
    fs::path backup;
    std::string system_text;
    if (vorel::mods::fs_exists(target)) {
        if (!replace) {
            remove_tree(staging);
            error = package.id + " " + package.version + " is already installed";
            return false;
        }
        const std::string received = directory_digest(staging);
        if (!received.empty() && received == directory_digest(target)) {
            remove_tree(staging); // the same files: nothing to change
            id = package.id;
            version = package.version;
            return true;
        }
        backup = unused_name(runtime.root, ".replaced-");
        if (!vorel::mods::fs_rename_new(target, backup, system_text)) {
            remove_tree(staging);
            error = "cannot replace the installed package: " + system_text;
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories(id_dir, ec);
    if (ec)
        system_text = ec.message();
    if (ec || !vorel::mods::fs_rename_new(staging, target, system_text)) {
        remove_tree(staging);
        std::string ignored;
        if (!backup.empty())
            vorel::mods::fs_rename_new(backup, target, ignored);
        error = "cannot publish installed package: " + system_text;
        return false;
    }
    if (!backup.empty()) {
        remove_tree(backup);
        std::fprintf(stderr, "[Mods] replaced the installed %s %s with the received copy\n", package.id.c_str(),
                     package.version.c_str());
    }
    id = package.id;
    version = package.version;
    return true;
}

void clean_mods_root(const fs::path &root)
{
    // Another copy that holds the lock may be building a staging folder right now.
    RootLock lock(root, 0);
    if (lock.busy) {
        std::fprintf(stderr,
                     "[Mods] another copy of the program is using %s; its leftovers are cleaned at a later "
                     "start\n",
                     vorel::mods::fs_path_text(root).c_str());
        return;
    }
    std::vector<fs::path> entries;
    std::string ignored;
    vorel::mods::fs_list_folder(root, entries, ignored);
    for (const fs::path &entry : entries) {
        const std::string name = vorel::mods::fs_path_text(entry.filename());
        if (starts_with(name, ".staging-") || starts_with(name, ".removing-") || starts_with(name, ".incoming-") ||
            starts_with(name, ".importing-")) {
            remove_tree(entry);
            continue;
        }
        if (!starts_with(name, ".replaced-"))
            continue;
        // A backup whose version is gone goes back in place (the replacement never arrived).
        Package package;
        std::string error;
        const bool readable = !vorel::mods::fs_is_link(entry) &&
                              read_manifest(entry / "manifest.toml", package, &error) && valid_id(package.id) &&
                              version_directory_name(package.version) && !vorel::mods::fs_is_link(root / "packages") &&
                              !vorel::mods::fs_is_link(root / "packages" / package.id);
        const fs::path target = root / "packages" / package.id / package.version;
        std::error_code ec;
        if (readable && !vorel::mods::fs_exists(target) && (fs::create_directories(target.parent_path(), ec), !ec) &&
            vorel::mods::fs_rename_new(entry, target, error))
            continue;
        remove_tree(entry);
    }
}

int provider_install(void *, const char *archive_path)
{
    if (!archive_path)
        return 0;
    Runtime &runtime = state();
    std::string id, version, error;
    fs::path archive;
    try {
        archive = vorel::mods::fs_utf8_path(archive_path);
    } catch (const std::exception &) {
        runtime.last_error = std::string("cannot open ") + archive_path;
        return 0;
    }
    bool installed;
    {
        RootLock lock(runtime.root, k_root_lock_wait_ms);
        if (lock.busy) {
            runtime.last_error = k_root_busy;
            return 0;
        }
        installed = install_archive(runtime, archive, id, version, error, false);
    }
    if (!installed || !scan(runtime, error)) {
        runtime.last_error = error;
        return 0;
    }
    runtime.selections[id].version = version;
    refresh_validation();
    runtime.last_error.clear();
    return 1;
}

// The skipped folder of the latest scan that the Mods page names by these folder names (the
// version folder's name empty for a whole package folder), or null.
static const CatalogProblem *removable_problem(const Runtime &runtime, const char *id_folder,
                                               const char *version_folder)
{
    for (const CatalogProblem &problem : runtime.catalog_problems)
        if (problem.removable && problem.id_folder == id_folder && problem.version_folder == version_folder)
            return &problem;
    return nullptr;
}

int provider_remove(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    Runtime &runtime = state();
    const char *cannot = "Cannot remove package version.";
    // A damaged folder goes by the names the scan listed it under, whatever they are.
    const bool damaged = removable_problem(runtime, package_id, version) != nullptr;
    if (!damaged && (!valid_id(package_id) || !version_directory_name(version))) {
        runtime.last_error = cannot;
        return 0;
    }
    if (const Package *in_use = selected_package(runtime, package_id);
        !damaged && in_use && in_use->version == version) {
        for (const Feature &feature : in_use->features) {
            if (feature_enabled(runtime, *in_use, feature)) {
                runtime.last_error = "Disable this package's features before removing it.";
                return 0;
            }
        }
    }
    const fs::path packages = runtime.root / "packages";
    const fs::path target = *version ? packages / package_id / version : packages / package_id;
    {
        RootLock lock(runtime.root, k_root_lock_wait_ms);
        if (lock.busy) {
            runtime.last_error = k_root_busy;
            return 0;
        }
        // The name itself is removed; a link on the way there would lead the removal elsewhere.
        // One rename takes the version out of the catalog whole; what is deleted after it is no
        // longer a version (a kill there leaves a removal folder that the next start deletes).
        const fs::path doomed = unused_name(runtime.root, ".removing-");
        std::string system_text;
        if (vorel::mods::fs_is_link(packages) || vorel::mods::fs_is_link(packages / package_id) ||
            !vorel::mods::fs_exists(target) || !vorel::mods::fs_rename_new(target, doomed, system_text)) {
            runtime.last_error = cannot;
            return 0;
        }
        remove_tree(doomed);
        if (vorel::mods::fs_exists(doomed))
            std::fprintf(stderr, "[Mods] %s %s is removed; what is left of its files goes at the next start\n",
                         package_id, version);
        // The package's folder goes with its last version (a folder that still holds
        // anything stays).
        std::error_code ignored;
        fs::remove(packages / package_id, ignored);
    }
    std::string error;
    if (!scan(runtime, error)) {
        runtime.last_error = error;
        return 0;
    }
    refresh_validation();
    runtime.last_error.clear();
    return 1;
}

} // namespace pelnor
