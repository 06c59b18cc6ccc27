// Generic mod runtime: the mod-set identity, state.toml writing and the commit.
#include "mods/package/runtime_flat_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"
#include "mods/package/vmod_sha256.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace VorelMod {

namespace {

// Turns the current selections into a commit: a SHA-256 identity of the active mods, a saved
// state.toml and a fixed activation plan. mod_runtime_commit checks the ROM and validates, hashes
// what identity_buffer collects, stores the output of state_text, and sets the committed fields
// last. identity_buffer goes through the catalog and calls identity_content for package folders
// and chosen resources. The items are encoded by identity_text, and their order and layout decide
// the identity, so a change to either gives the same selections a different one.
const char k_contents_message[] = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
constexpr size_t k_walk_entries = 4096;
constexpr int k_walk_depth = 16;
// Limits the file bytes of one folder tree, not of the whole mod set.
constexpr uint64_t k_walk_bytes = 268435456; // 256 MiB

bool fail(std::string *message_out, const std::string &message)
{
    if (message_out)
        *message_out = message;
    return false;
}

struct WalkFile {
    std::string relative; // components joined by "/"
    fs::path path;
};

// Collects regular files only; subfolders count as visited entries but are not listed, so an empty
// folder does not alter the identity.
bool walk(const fs::path &dir, std::vector<WalkFile> &files)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec)
        return false;
    size_t visited = 0;
    uint64_t total = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const fs::path path = it->path();
        if (++visited > k_walk_entries)
            return false;
        // Direct children have depth 0, so a/b has depth 1 and a path of up to 17 components is
        // accepted.
        if (it.depth() > k_walk_depth)
            return false;
        if (vorel::mods::fs_is_link(path))
            return false;
        if (!vorel::mods::inside(dir, path))
            return false;
        auto status = fs::symlink_status(path, ec);
        if (ec)
            return false;
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return false;
        uintmax_t size = fs::file_size(path, ec);
        if (ec || size > k_walk_bytes - total)
            return false;
        total += size;
        std::u8string relative = path.lexically_relative(dir).generic_u8string();
        files.push_back({std::string(relative.begin(), relative.end()), path});
    }
    // A failed increment turns the iterator into the end iterator, so the loop may stop with the
    // error still set in ec.
    return !ec;
}

std::string write_bool(bool value) { return value ? "true" : "false"; }

} // namespace

void identity_text(std::vector<uint8_t> &buffer, const std::string &text)
{
    uint64_t length = text.size();
    // The length prefix keeps item borders distinct: ab, c and a, bc give different bytes. A
    // length of 300 is stored as 44, 1 and six zero bytes.
    for (int i = 0; i < 8; i++)
        buffer.push_back((uint8_t)(length >> (8 * i)));
    buffer.insert(buffer.end(), text.begin(), text.end());
}

// A file adds the word file and its digest; a folder adds the word directory, the file count, and
// each relative path with its digest. The buffer is changed only on success.
bool identity_content(const fs::path &path, std::vector<uint8_t> &buffer, std::string *message_out)
{
    if (path.empty() || vorel::mods::fs_is_link(path))
        return fail(message_out, k_contents_message);
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec)
        return fail(message_out, k_contents_message);
    if (fs::is_regular_file(status)) {
        std::string hex;
        if (!vorel::mods::sha256_file(path, hex, message_out))
            return false;
        identity_text(buffer, "file");
        identity_text(buffer, hex);
        return true;
    }
    if (!fs::is_directory(status))
        return fail(message_out, k_contents_message);
    // Normalising catches a root written in another way, such as /a/.. for /, before the tree is
    // walked.
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || absolute == absolute.root_path())
        return fail(message_out, k_contents_message);
    std::vector<WalkFile> files;
    if (!walk(path, files))
        return fail(message_out, k_contents_message);
    // Directory iteration has no fixed order, so sorting by relative path makes equal trees give
    // equal bytes.
    std::sort(files.begin(), files.end(), [](const WalkFile &a, const WalkFile &b) { return a.relative < b.relative; });
    std::vector<uint8_t> items;
    for (const WalkFile &file : files) {
        std::string hex;
        if (!vorel::mods::sha256_file(file.path, hex, message_out))
            return false;
        identity_text(items, file.relative);
        identity_text(items, hex);
    }
    identity_text(buffer, "directory");
    identity_text(buffer, std::to_string(files.size()));
    buffer.insert(buffer.end(), items.begin(), items.end());
    return true;
}

// Only the version in effect counts, and a package without an enabled feature adds nothing, so
// installing an unused package leaves the identity as it is.
bool identity_buffer(Runtime &rt, std::vector<uint8_t> &buffer, std::string *message_out)
{
    identity_text(buffer, "vb-active-mods-v1");
    identity_text(buffer, rt.game_id);
    identity_text(buffer, rt.rom_sha256);
    for (const auto &entry : rt.catalog) {
        const Package *package = selected_package(rt, entry.first);
        if (!package)
            continue;
        // The loop has no early exit, so feature_enabled creates the selection entry for each
        // feature of the package.
        bool any = false;
        for (const Feature &feature : package->features)
            if (feature_enabled(rt, *package, feature))
                any = true;
        if (!any)
            continue;
        identity_text(buffer, "package");
        identity_text(buffer, package->id);
        identity_text(buffer, package->version);
        if (!identity_content(package->directory, buffer, message_out))
            return false;
        for (const Feature &feature : package->features) {
            if (!feature_enabled(rt, *package, feature))
                continue;
            identity_text(buffer, "feature");
            identity_text(buffer, feature.id);
            const FeatureSelection &chosen = rt.selections[package->id].features[feature.id];
            for (const Option &option : package->options) {
                if (option.feature != feature.id)
                    continue;
                auto value = chosen.values.find(option.id);
                identity_text(buffer, "option");
                identity_text(buffer, option.id);
                // The default is written out, so an unset option and one set to its default value
                // give the same identity.
                identity_text(buffer, value != chosen.values.end() ? value->second : option.default_value);
            }
            for (const Resource &resource : package->resources) {
                if (resource.feature != feature.id)
                    continue;
                identity_text(buffer, "resource");
                identity_text(buffer, resource.id);
                std::string path = resource_path(rt, *package, feature, resource);
                // Only the content behind the path is added, not the path, so moving a resource
                // elsewhere keeps the identity.
                if (path.empty())
                    identity_text(buffer, "unselected");
                else if (!identity_content(vorel::mods::fs_utf8_path(path), buffer, message_out))
                    return false;
            }
        }
    }
    return true;
}

// StateReader relies on this order: package_id comes before id, and [feature.values] follows its
// own feature table before any resource table clears the ids.
std::string state_text(const Runtime &rt)
{
    std::string out = "format_version = 1\n";
    for (const auto &[id, selection] : rt.selections) {
        out += "\n[[package]]\n";
        out += "id = " + quote_toml(id) + "\n";
        out += "version = " + quote_toml(selection.version) + "\n";
    }
    for (const auto &[id, selection] : rt.selections) {
        for (const auto &[feature_id, chosen] : selection.features) {
            out += "\n[[feature]]\n";
            out += "package_id = " + quote_toml(id) + "\n";
            out += "id = " + quote_toml(feature_id) + "\n";
            out += "enabled = " + write_bool(chosen.enabled) + "\n";
            if (!chosen.values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto &[option_id, value] : chosen.values)
                    out += option_id + " = " + quote_toml(value) + "\n";
            }
            for (const auto &[resource_id, path] : chosen.resources) {
                if (path.empty())
                    continue;
                out += "\n[[resource]]\n";
                out += "package_id = " + quote_toml(id) + "\n";
                out += "feature_id = " + quote_toml(feature_id) + "\n";
                out += "id = " + quote_toml(resource_id) + "\n";
                out += "path = " + quote_toml(path) + "\n";
            }
        }
    }
    return out;
}

// On failure, committed, committed_validation and identity keep their earlier values;
// rt.validation may already be replaced.
bool mod_runtime_commit(const fs::path &rom_path, std::string *message_out)
{
    Runtime &rt = state();
    auto failed = [&](const std::string &message) {
        rt.last_error = message;
        return fail(message_out, message);
    };
    if (!rt.initialized || rom_path.empty())
        return failed("A verified original ROM is required before activating mods.");
    std::string hex, message;
    if (!vorel::mods::sha256_file(rom_path, hex, &message))
        return failed(message);
    if (hex != rt.rom_sha256)
        return failed("The selected ROM does not match this mod catalog target.");
    // The selections may have changed since the last validation, so an old result is not reused.
    rt.validation = validate(rt);
    if (!rt.validation.ok)
        return failed("Resolve the highlighted mod conflicts before Play.");
    std::vector<uint8_t> buffer;
    try {
        if (!identity_buffer(rt, buffer, &message))
            return failed(message);
    } catch (const std::exception &) {
        return failed("Cannot allocate or inspect active mod identity");
    }
    // Kept in a local until state.toml is stored, so a failed store leaves rt.identity alone.
    std::array<uint8_t, 32> identity{};
    vmod_sha256_compute(buffer.data(), buffer.size(), identity.data());
    std::error_code ec;
    fs::create_directories(rt.root, ec);
    // The file is stored through a temporary name of its own (two copies may commit at once);
    // the fixed temporary name of older versions is still refused as a link.
    const fs::path old_temporary = rt.root / "state.toml.tmp";
    const fs::path published = rt.root / "state.toml";
    if (vorel::mods::fs_is_link(old_temporary) || vorel::mods::fs_is_link(published))
        return failed("Mod state paths cannot be links");
    switch (vorel::mods::fs_store_text_file(published, state_text(rt), message)) {
    case PL_FILE_STORE_OK:
        break;
    case PL_FILE_STORE_CREATE:
        return failed("cannot write mod state");
    case PL_FILE_STORE_WRITE:
        return failed("cannot finish writing mod state");
    default:
        return failed("cannot publish mod state: " + message);
    }
    // The plan is copied so that later validation of changed selections does not alter what was
    // committed.
    rt.committed_validation = rt.validation;
    rt.committed = true;
    rt.last_error.clear();
    rt.identity = identity;
    return true;
}

// Null and empty text both become an empty path, which the commit refuses; the message is then
// found in last_error.
int op_commit(const char *rom_path)
{
    std::string path = rom_path ? rom_path : "";
    fs::path rom = path.empty() ? fs::path() : vorel::mods::fs_utf8_path(path);
    return mod_runtime_commit(rom, nullptr) ? 1 : 0;
}

} // namespace VorelMod
