// Generic mod runtime: catalog scan of the mods root, the state.toml reader and initialisation.
#include "mods/package/runtime.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"

namespace fs = std::filesystem;

namespace VorelMod {

namespace {

// Builds the package catalog from the mods folder, restores the saved selections and brings a
// runtime to its initialised state. mod_runtime_initialize clears the runtime, runs scan, feeds
// state.toml through read_state_text and validates the result. The scan must come before the state
// text, because StateReader may look into the catalog to find the feature that owns a resource.
// Scan errors stop the initialisation with a message, while state lines that do not parse are
// skipped.
bool fail(std::string *error_out, const std::string &message)
{
    if (error_out)
        *error_out = message;
    return false;
}

bool is_dir_entry(const fs::path &path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool is_regular(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Files and folders without a regular manifest are skipped, but a link or a bad manifest ends the
// whole scan.
bool scan_package(Runtime &runtime, const fs::path &package_dir, std::string *error_out)
{
    std::vector<fs::path> versions;
    std::string message;
    if (!vorel::mods::fs_list_folder(package_dir, versions, message))
        return fail(error_out, "cannot scan mods directory: " + message);
    for (const fs::path &version_dir : versions) {
        if (vorel::mods::fs_is_link(version_dir))
            return fail(error_out, "package versions cannot be links");
        if (!is_dir_entry(version_dir))
            continue;
        fs::path manifest = version_dir / "manifest.toml";
        if (vorel::mods::fs_is_link(manifest))
            return fail(error_out, "manifest cannot be a link");
        if (!is_regular(manifest))
            continue;
        Package package;
        if (!read_manifest(manifest, package, error_out))
            return false;
        // The folder names must equal the catalog keys: packages/foo/1.0 must hold a manifest with
        // id foo and version 1.0.
        if (package.id != vorel::mods::fs_path_text(package_dir.filename()) ||
            package.version != vorel::mods::fs_path_text(version_dir.filename()))
            return fail(error_out, "package directory does not match manifest: " + vorel::mods::fs_path_text(manifest));
        package.directory = version_dir;
        std::string id = package.id, version = package.version;
        runtime.catalog[id][version] = std::move(package);
    }
    return true;
}

// The state.toml reader's place in the file.
enum class StateTable { none, package, feature, values, resource };

// Keeps the ids read so far in the current table. Each key acts at once, so its effect depends on
// the ids that came before it.
struct StateReader {
    Runtime &rt;
    StateTable table = StateTable::none;
    std::string package_id, feature_id, resource_id;
    explicit StateReader(Runtime &r) : rt(r) {}

    // Creates the package and feature entries when they are absent, so it is called only once
    // package_id is set.
    FeatureSelection &feature() { return rt.selections[package_id].features[feature_id]; }

    void key(const std::string &key, const std::string &value)
    {
        std::string text;
        bool flag = false;
        switch (table) {
        case StateTable::none:
            return;
        case StateTable::package:
            if (key == "id" && parse_string(value, text)) {
                package_id = text;
                rt.selections[package_id];
            } else if (key == "version" && !package_id.empty() && parse_string(value, text)) {
                rt.selections[package_id].version = text;
            }
            return;
        case StateTable::feature:
            if (key == "package_id" && parse_string(value, text)) {
                package_id = text;
                rt.selections[package_id];
            } else if (key == "id" && parse_string(value, text)) {
                feature_id = text;
                if (!package_id.empty())
                    feature();
            } else if (key == "enabled" && !package_id.empty() && !feature_id.empty() && parse_bool(value, flag)) {
                feature().enabled = flag;
                // Marks the saved choice as explicit, so feature_enabled does not replace it with
                // the manifest default.
                feature().enabled_set = true;
            }
            return;
        case StateTable::values:
            if (!package_id.empty() && !feature_id.empty() && parse_string(value, text))
                feature().values[key] = text;
            return;
        case StateTable::resource:
            if (key == "package_id" && parse_string(value, text)) {
                package_id = text;
                rt.selections[package_id];
            } else if (key == "feature_id" && parse_string(value, text)) {
                feature_id = text;
                if (!package_id.empty())
                    feature();
            } else if (key == "id" && parse_string(value, text)) {
                resource_id = text;
                if (!package_id.empty())
                    attach_resource();
            } else if (key == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty() &&
                       parse_string(value, text)) {
                // Without a feature_id line, the id line must come before path, since
                // attach_resource then fills in feature_id.
                feature().resources[resource_id] = text;
            }
            return;
        }
    }

    // A resource id names its entry in the current feature, or else in the first feature of
    // the package in effect that declares a resource of that id.
    void attach_resource()
    {
        // An entry without feature_id is matched by the manifest: features are tried in their
        // listed order and the first that declares the resource wins.
        if (feature_id.empty()) {
            const Package *package = selected_package(rt, package_id);
            if (!package)
                return;
            for (const Feature &f : package->features) {
                for (const Resource &r : package->resources) {
                    if (r.feature == f.id && r.id == resource_id) {
                        feature_id = f.id;
                        break;
                    }
                }
                if (!feature_id.empty())
                    break;
            }
            // With no matching feature, feature_id stays empty, so a path line that follows
            // directly is ignored.
            if (feature_id.empty())
                return;
        }
        // try_emplace leaves a path that is already stored unchanged.
        feature().resources.try_emplace(resource_id);
    }
};

} // namespace

bool scan(Runtime &runtime, std::string *error_out)
{
    // The old catalog goes first; after a failure it holds just the packages stored before the
    // error.
    runtime.catalog.clear();
    const fs::path packages = runtime.root / "packages";
    std::error_code ec;
    fs::create_directories(runtime.root, ec);
    if (ec)
        return fail(error_out, "cannot create mods root: " + ec.message());
    // This comes before the packages folder is created, so nothing is created through a refused
    // link.
    if ((vorel::mods::fs_exists(packages) && vorel::mods::fs_is_link(packages)) ||
        !vorel::mods::inside(runtime.root, packages))
        return fail(error_out, "package catalog must be inside the mods directory");
    fs::create_directories(packages, ec);
    if (ec)
        return fail(error_out, "cannot create mods directory: " + ec.message());
    std::vector<fs::path> entries;
    std::string message;
    if (!vorel::mods::fs_list_folder(packages, entries, message))
        return fail(error_out, "cannot scan mods directory: " + message);
    for (const fs::path &entry : entries) {
        if (vorel::mods::fs_is_link(entry))
            return fail(error_out, "package directories cannot be links");
        if (!is_dir_entry(entry))
            continue;
        if (!scan_package(runtime, entry, error_out))
            return false;
    }
    return true;
}

void read_state_text(Runtime &runtime, const std::string &text)
{
    StateReader reader(runtime);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            strip_toml_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // A last line without a line feed is still read: for the text a, line feed, b, start moves
        // from 0 to 2 and then to 3, which ends the loop.
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            continue;
        if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
            reader.table = line == "[[package]]"   ? StateTable::package
                           : line == "[[feature]]" ? StateTable::feature
                                                   : StateTable::resource;
            // A new table starts without ids, so it cannot inherit those of the table before it.
            reader.package_id.clear();
            reader.feature_id.clear();
            reader.resource_id.clear();
            continue;
        }
        if (line == "[feature.values]") {
            reader.table = StateTable::values;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Just the first equals sign splits the line, so path = "a=b" keeps a=b whole in its
        // value.
        reader.key(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

bool mod_runtime_initialize(const fs::path &root, const std::string &game_id, const std::string &rom_sha256,
                            std::string *error_out)
{
    Runtime &rt = state();
    // The reset callbacks are called before the runtime is replaced, while it still holds its old
    // state.
    mod_runtime_deactivate(rt);
    // Registered plugins and reset callbacks are carried over the reset; initialized and committed
    // fall back to false, so a failure below leaves the runtime uninitialised.
    auto plugins = std::move(rt.registered_plugins);
    auto resets = std::move(rt.reset_callbacks);
    rt = Runtime();
    rt.registered_plugins = std::move(plugins);
    rt.reset_callbacks = std::move(resets);
    rt.root = root;
    rt.game_id = game_id;
    rt.rom_sha256 = rom_sha256;
    auto failed = [&](const std::string &message) {
        rt.last_error = message;
        return fail(error_out, message);
    };
    if (game_id.empty() || !valid_sha256_text(rom_sha256))
        return failed("Invalid mod target identity");
    std::string message;
    if (!scan(rt, &message))
        return failed(message);
    rt.selections.clear();
    fs::path state_file = root / "state.toml";
    // A missing state file is no error; one that cannot be read within 64 MiB is.
    if (vorel::mods::fs_exists(state_file)) {
        std::vector<uint8_t> bytes;
        if (vorel::mods::fs_read_file(state_file, UINT64_C(64) << 20, bytes) != 1)
            return failed("cannot read mod state");
        read_state_text(rt, std::string(bytes.begin(), bytes.end()));
    }
    // Conflicts do not fail the initialisation; they stay in rt.validation, and the commit
    // validates again.
    rt.validation = validate(rt);
    rt.initialized = true;
    rt.last_error.clear();
    return true;
}

} // namespace VorelMod
