// NES mod runtime: the selection file state.toml (reader and writer) and the start-up that opens
// the catalog.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "platform/pl_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

enum class Section { none, package, feature, values, resource };

// The state.toml reader's place in the file.
struct StateCursor {
    // Carried from line to line: section says which keys count, and the ids say which entry of the
    // selections a key belongs to.
    Section section = Section::none;
    std::string package_id, feature_id, resource_id;
};

// A value that parse_string refuses makes the reader pass over that key, and the rest of the file
// is still read.
bool string_value(const std::string &text, std::string &out) { return parse_string(text, out); }

// Handles one line and writes straight into the selections, so key order matters: an entry's ids
// must come before the keys that depend on them. A version ahead of its id, or an enabled ahead of
// package_id and id, is dropped without a message.
void read_state_line(const std::string &raw, StateCursor &at, std::map<std::string, PackageSelection> &selections)
{
    const std::string line = VorelMod::strip_toml_line(raw);
    if (line.empty())
        return;
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
        at.section = line == "[[package]]"   ? Section::package
                     : line == "[[feature]]" ? Section::feature
                                             : Section::resource;
        // The ids are forgotten at each new entry. Otherwise a [[feature]] without a package_id
        // would change the package named by the entry before it.
        at.package_id.clear();
        at.feature_id.clear();
        at.resource_id.clear();
        return;
    }
    // The ids are kept here, since this table belongs to the [[feature]] just above it. After a
    // [[package]] or [[resource]] header the feature id is empty, and the values below are
    // ignored.
    if (line == "[feature.values]") {
        at.section = Section::values;
        return;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return; // another header or a line without a key
    // Only the first equals sign splits the line, so path = "a=b" gives the key path and the value
    // "a=b" with its quotes.
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    std::string text;
    switch (at.section) {
    // Keys ahead of the first header end up here, among them the format_version line that
    // state_text writes; its number is not looked at.
    case Section::none:
        return;
    case Section::package:
        if (key == "id" && string_value(value, text)) {
            at.package_id = text;
            // Indexing creates the entry, so a package with no other keys is still present in the
            // selections.
            selections[text];
        } else if (key == "version" && !at.package_id.empty() && string_value(value, text)) {
            selections[at.package_id].version = text;
        }
        return;
    case Section::feature:
        if (key == "package_id" && string_value(value, text)) {
            at.package_id = text;
            selections[text];
        } else if (key == "id" && string_value(value, text)) {
            at.feature_id = text;
            if (!at.package_id.empty())
                selections[at.package_id].features[text];
        } else if (key == "enabled" && !at.package_id.empty() && !at.feature_id.empty()) {
            bool enabled = false;
            // Only the bare words true and false count. Anything else, such as a quoted "true",
            // leaves the feature without an explicit setting.
            if (value == "true" || value == "false") {
                enabled = value == "true";
                FeatureSelection &feature = selections[at.package_id].features[at.feature_id];
                feature.enabled = enabled;
                feature.explicit_ = true;
            }
        }
        return;
    case Section::values:
        // The key is stored as an option id without looking at the catalog; drop_refused_values
        // checks the values once start-up has read the whole file.
        if (!at.package_id.empty() && !at.feature_id.empty() && string_value(value, text))
            selections[at.package_id].features[at.feature_id].values[key] = text;
        return;
    case Section::resource:
        if (key == "package_id" && string_value(value, text)) {
            at.package_id = text;
            selections[text];
        } else if (key == "id" && !at.package_id.empty() && string_value(value, text)) {
            at.resource_id = text;
            // The path stays empty until a path key follows, and state_text leaves out resources
            // whose path is empty.
            selections[at.package_id].resources[text];
        } else if (key == "path" && !at.package_id.empty() && !at.resource_id.empty() && string_value(value, text)) {
            selections[at.package_id].resources[at.resource_id] = text;
        } else if (key == "imported" && !at.package_id.empty() && !at.resource_id.empty() &&
                   string_value(value, text) && lower_hex(text, 40)) {
            selections[at.package_id].imported[at.resource_id] = text;
        }
        return;
    }
}

// Carries a replaced option's setting over to the feature that replaced it.
void migrate(Runtime &runtime, const Package &package, const Feature &feature)
{
    // The reference must split into exactly three parts: the old package, the old feature and the
    // old option. With any other number nothing is carried over.
    const std::vector<std::string> parts = reference_parts(feature.migrate_from_option, 3);
    if (parts.size() != 3)
        return;
    auto old_package = runtime.selections.find(parts[0]);
    if (old_package == runtime.selections.end())
        return;
    auto old_feature = old_package->second.features.find(parts[1]);
    if (old_feature == old_package->second.features.end())
        return;
    auto old_value = old_feature->second.values.find(parts[2]);
    // Only an option that held true or false can become a feature's on/off state, so an old value
    // such as "fast" carries nothing over.
    if (old_value == old_feature->second.values.end() || (old_value->second != "true" && old_value->second != "false"))
        return;
    // Copies: the new feature's entry may be created in the same map.
    const FeatureSelection old = old_feature->second;
    // The new feature is on only if the old one was enabled and its option was true. An enabled
    // feature with the option at "false" gives an explicit off.
    const bool on = old.enabled && old_value->second == "true";
    FeatureSelection &target = package_selection(runtime, package).features[feature.id];
    // A setting already made for the new feature wins. This also keeps a migration from repeating:
    // once saved, the feature's enabled line is read back as explicit.
    if (target.explicit_)
        return;
    target.enabled = on;
    target.explicit_ = true;
    for (const auto &[option_id, value] : old.values) {
        // Of the old feature's other values, only those move whose option id the new feature also
        // has, that are not set there yet and that the new option accepts.
        const Option *option = find_option(package, feature.id, option_id);
        if (option && !target.values.count(option_id) && validate_option_value(*option, value, nullptr))
            target.values[option_id] = value;
    }
}

// Drops stored values that their option refuses, so they reach neither a plugin nor the mod-set
// text; one line each.
void drop_refused_values(Runtime &runtime)
{
    // Walks the catalog rather than the selections, so stored settings of a package that is not in
    // the catalog stay untouched.
    for (Package *package : catalog_packages(runtime)) {
        auto selection = runtime.selections.find(package->id);
        if (selection == runtime.selections.end())
            continue;
        for (auto &[feature_id, feature] : selection->second.features) {
            // The loop header does not advance: erase already returns the next element, and a
            // further step would skip it.
            for (auto value = feature.values.begin(); value != feature.values.end();) {
                const Option *option = find_option(*package, feature_id, value->first);
                std::string reason;
                // A value whose option the package does not know is kept; only a known option can
                // refuse one.
                if (option && !validate_option_value(*option, value->second, &reason)) {
                    std::fprintf(stderr, "[Mods] %s/%s: stored value of %s ignored: %s\n", package->id.c_str(),
                                 feature_id.c_str(), value->first.c_str(), reason.c_str());
                    value = feature.values.erase(value);
                } else {
                    ++value;
                }
            }
        }
    }
}

std::string path_text(const fs::path &path)
{
    // u8string gives UTF-8 whatever the platform's own path encoding is; the bytes are copied
    // because its character type is not char.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Always returns false, so a caller can report and leave in one statement; a null error just drops
// the message.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

// What a state.toml that cannot be read as a regular file is, in words ("" for a regular file).
std::string not_a_file(const fs::path &file)
{
    std::error_code ec;
    fs::file_status own = fs::symlink_status(file, ec);
    // The library may set an error for a missing file too, and the answer is then not empty.
    // Callers therefore make sure that something is there before they use it.
    if (ec)
        return "cannot be looked at (" + ec.message() + ")";
    if (own.type() == fs::file_type::symlink) {
        fs::file_status target = fs::status(file, ec);
        if (ec && ec.value() == ELOOP)
            return "a link that loops";
        if (ec || target.type() == fs::file_type::not_found)
            return "a link that leads nowhere";
        own = target;
    }
    switch (own.type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found:
        return "";
    case fs::file_type::directory:
        return "a folder, not a file";
    case fs::file_type::fifo:
        return "a FIFO, not a regular file";
    default:
        return "a device or socket, not a regular file";
    }
}

// The paths (with what they are) of which the program said that the selection stays in memory.
std::set<std::string> &unsaved_said()
{
    static std::set<std::string> said;
    return said;
}

// Says once per process and path why a state.toml is not read; for one that is no regular
// file, also that the selection will not be saved there.
void warn_unreadable(const fs::path &file, const std::string &reason, bool unsaved)
{
    static std::set<std::string> said;
    // The reason is part of the key, so the same path is reported again if it later fails in
    // another way.
    if (!said.insert(path_text(file) + "\n" + reason).second)
        return;
    // Recorded in the same form that state_file_kept_in_memory looks up, so a later call with the
    // same path and words prints nothing.
    if (unsaved)
        unsaved_said().insert(path_text(file) + "\n" + reason);
    std::fprintf(stderr, "[Mods] %s %s: starting with the default mod selection%s (the file is left as it is)\n",
                 path_text(file).c_str(), reason.c_str(), unsaved ? ", which will not be saved" : "");
}

} // namespace

// Returns words that follow the path in a message, such as "is a folder, not a file", or "" if
// nothing about the file's type stands in the way. Folder permissions and free space are not
// tested here.
std::string state_file_unwritable(const fs::path &root)
{
    const fs::path file = root / "state.toml";
    std::error_code ec;
    const bool link = fs::symlink_status(file, ec).type() == fs::file_type::symlink;
    // In the start-up's words where it had some (a link that loops or leads nowhere, a FIFO).
    if (const std::string what = not_a_file(file); !what.empty() && (link || vorel::mods::fs_exists(file)))
        return "is " + what;
    // A link to a regular file can be read but is still refused for writing, as in
    // write_state_file.
    return link ? "is a link, not a regular file" : "";
}

void state_file_kept_in_memory(const fs::path &root, const std::string &what)
{
    const fs::path file = root / "state.toml";
    // Shares its set with warn_unreadable, so the user hears once per path and wording that the
    // selection stays in memory, whichever of the two comes first.
    if (!unsaved_said().insert(path_text(file) + "\n" + what).second)
        return;
    std::fprintf(stderr,
                 "[Mods] %s %s: the mod selection is kept in memory and will not be saved (the file is left "
                 "as it is)\n",
                 path_text(file).c_str(), what.c_str());
}

// Adds to the selections it is given and does not clear them first; a later line for the same key
// overwrites an earlier one.
void read_state_text(const std::string &text, std::map<std::string, PackageSelection> &selections)
{
    StateCursor at;
    size_t start = 0;
    // Equality is allowed so that text ending in a newline gives one last empty line, which is
    // ignored. For "a\nb" the starts are 0 and 2, and the next start, 4, is past the size of 3 and
    // ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        read_state_line(text.substr(start, end - start), at, selections);
        start = end + 1;
    }
}

// The counterpart of read_state_text: within each entry the ids are written first, because the
// reader needs them before the other keys.
std::string state_text(const std::map<std::string, PackageSelection> &selections)
{
    std::string out = "format_version = 1\n";
    for (const auto &[id, selection] : selections)
        out += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(selection.version) + "\n";
    for (const auto &[id, selection] : selections) {
        for (const auto &[feature_id, feature] : selection.features) {
            // The enabled line is written for each feature entry, explicit or not, so after a
            // reload the entry counts as explicit.
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
                   "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
            if (feature.values.empty())
                continue;
            out += "\n[feature.values]\n";
            for (const auto &[option_id, value] : feature.values)
                out += option_id + " = " + quote_toml(value) + "\n";
        }
        for (const auto &[resource_id, path] : selection.resources) {
            if (path.empty())
                continue;
            out += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(resource_id) +
                   "\npath = " + quote_toml(path) + "\n";
            // The imported text goes out only along with a path; the reader attaches it to the id
            // above it.
            auto imported = selection.imported.find(resource_id);
            if (imported != selection.imported.end())
                out += "imported = " + quote_toml(imported->second) + "\n";
        }
    }
    return out;
}

// Tells causes that lie in the folder or disk (quota, read-only, full, no permission) from other
// failures. A cause of 0, which write_state_file leaves when it has no system error to give,
// yields false.
bool folder_cannot_be_written(int cause)
{
#ifdef EDQUOT
    if (cause == EDQUOT)
        return true;
#endif
    return cause == EROFS || cause == ENOSPC || cause == EACCES || cause == EPERM;
}

// On false, error holds the message. The cause is set only when creating or writing the file
// failed; it stays 0 for a link, a non-regular file or a failed publish.
bool write_state_file(const Runtime &runtime, std::string &error, int *cause)
{
    if (cause)
        *cause = 0;
    std::error_code ec, made;
    fs::create_directories(runtime.root, made); // a failure shows in the write below
    const fs::path file = runtime.root / "state.toml";
    // Tested apart from not_a_file, which accepts a link to a regular file.
    if (fs::symlink_status(file, ec).type() == fs::file_type::symlink) {
        error = "cannot publish mod state: " + path_text(file) + " is a link, not a regular file";
        return false;
    }
    if (const std::string what = not_a_file(file); !what.empty() && vorel::mods::fs_exists(file)) {
        error = "cannot publish mod state: " + path_text(file) + " is " + what;
        return false;
    }
    std::string system_text;
    // A temporary name of this write's own: another copy of the program may commit at once.
    switch (vorel::mods::fs_store_text_file(runtime.root / "state.toml", state_text(runtime.selections), system_text)) {
    case PL_FILE_STORE_OK:
        return true;
    case PL_FILE_STORE_CREATE:
        error = "cannot write mod state";
        if (cause) // a root that could not be made says why through its own error
            *cause = errno == ENOENT && made ? made.value() : errno;
        break;
    case PL_FILE_STORE_WRITE:
        error = "cannot finish writing mod state";
        if (cause)
            *cause = errno;
        break;
    default:
        error = "cannot publish mod state: " + system_text;
        break;
    }
    return false;
}

bool mod_runtime_initialize(const fs::path &root, const std::string &game_id, const std::string &target_crc32,
                            std::string *error)
{
    Runtime &runtime = state();
    // Everything from an earlier start is thrown away first, even if this one then fails.
    runtime = Runtime{};
    runtime.root = root;
    runtime.game_id = game_id;
    runtime.target_crc32 = target_crc32;
    if (game_id.empty() || !lower_hex(target_crc32, 8))
        return fail(error, "invalid NES mod target identity");
    clean_mods_root(root);
    // The catalog must be filled before the steps below, since migration, value checks and
    // resource checks all look up packages in it.
    if (!scan(runtime, runtime.last_error))
        return fail(error, runtime.last_error);

    // A state.toml that cannot be read (a folder, FIFO or device, a link that loops or leads
    // nowhere, a file too large or unreadable) leaves the default selection, with one warning;
    // it is never waited on, and the commit never writes over what is not a regular file.
    const fs::path file = root / "state.toml";
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    // No file at all is the normal first start, so the defaults apply without a warning.
    if (status.type() != fs::file_type::not_found) {
        uint8_t *data = nullptr;
        size_t size = 0;
        const int read = pl_file_read_whole(path_text(file).c_str(), 1, k_state_file_limit, &data, &size);
        // Saved at once, because the calls below may change errno before the message is built.
        const int why = errno;
        if (read == PL_FILE_READ_OK) {
            read_state_text(std::string((const char *)data, size), runtime.selections);
        } else {
            std::string reason = not_a_file(file);
            const bool unsaved = !reason.empty();
            if (reason.empty())
                reason = read == PL_FILE_READ_TOO_LARGE
                             ? "is larger than " + std::to_string(k_state_file_limit >> 20) + " MiB"
                             : "cannot be read (" + std::generic_category().message(why) + ")";
            else
                reason = "is " + reason;
            warn_unreadable(file, reason, unsaved);
        }
        // The buffer belongs to this function; after a read that set nothing it is still null,
        // which free accepts.
        std::free(data);
    }

    // Migration comes before refused values are dropped, so it sees the old feature's settings as
    // they were stored.
    for (Package *package : catalog_packages(runtime))
        for (const Feature &feature : package->features)
            if (!feature.migrate_from_option.empty())
                migrate(runtime, *package, feature);
    drop_refused_values(runtime);
    for (auto [package, feature] : selected_features(runtime)) {
        // An enabled feature whose resources do not pass is switched off in the selection, rather
        // than making the whole start-up fail. This runs before validate, which therefore sees the
        // final on/off states.
        if (feature_enabled(runtime, *package, *feature) &&
            !feature_resources_valid(runtime, *package, *feature, true, nullptr)) {
            FeatureSelection &selection = package_selection(runtime, *package).features[feature->id];
            selection.enabled = false;
            selection.explicit_ = true;
        }
    }
    runtime.validation = validate(runtime);
    runtime.initialized = true;
    runtime.last_error.clear();
    return true;
}

} // namespace pelnor

using namespace pelnor;

// The C entry point: returns 1 on success and 0 on failure. A null root means the folder "mods"; a
// null game id becomes empty text, which the start-up refuses.
int nes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *target_crc32)
{
    fs::path path;
    // The path conversion can throw, and the exception must not reach a C caller. The state is
    // reset first, so last_error is not mixed with data from an earlier start.
    try {
        path = vorel::mods::fs_utf8_path(root ? root : "mods");
    } catch (const std::exception &) {
        state() = Runtime{};
        state().last_error = "cannot create mods directory: the path is not valid UTF-8";
        return 0;
    }
    return mod_runtime_initialize(path, game_id ? game_id : "", target_crc32 ? target_crc32 : "", nullptr) ? 1 : 0;
}
