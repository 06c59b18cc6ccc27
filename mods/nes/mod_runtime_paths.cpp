// NES mod runtime: package-relative paths, confined resolution inside a package, safe archive
// names and whole-file reading.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

// Always returns false, so a refusal fits in one return statement; a null `error` drops the
// message.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

// Splits at every byte for which `separator` holds; empty pieces are kept.
template <class Separator>
std::vector<std::string> split(const std::string &text, Separator separator)
{
    // Starting with one empty piece gives one piece more than there are separators: "" yields one
    // empty piece, "a//b" yields "a", "" and "b", and "a/" yields "a" and "".
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (separator(c))
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

bool safe_component(const std::string &component)
{
    // Windows drops trailing spaces and dots from a name, so such a name could end up as another
    // file than the one that was checked.
    if (component.empty() || component == "." || component == ".." || component == ".git" || component.back() == ' ' ||
        component.back() == '.')
        return false;
    for (char c : component)
        if ((unsigned char)c < 0x20 || std::strchr("<>:\"|?*", c))
            return false;
    // DEL, C1 controls and bidirectional marks change how a name shows, not what it names.
    if (vorel::mods::hidden_name_character(component))
        return false;
    return !vorel::mods::reserved_device_stem(component);
}

} // namespace

// Judges the text alone and never touches the disk. Refusing the colon also covers drive prefixes
// such as "C:x". Empty components pass here because package_file_path skips them; links are found
// there too.
bool package_relative_path(const std::string &text)
{
    if (text.empty() || text.find_first_of(":\\") != std::string::npos || text.front() == '/')
        return false;
    for (const std::string &component : split(text, [](char c) { return c == '/'; }))
        if (component == "." || component == "..")
            return false;
    return true;
}

// True means "do not follow this path": a link, a missing entry and a failed query all return it.
// `error` tells them apart, as it is set for the last two and clear for a real link.
bool hd_path_is_link(const fs::path &path, std::error_code &error)
{
    // symlink_status looks at the entry itself; status would follow the link and describe its
    // target.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error)
        return true;
    // A missing entry can be reported as a file type without an error code, so the code is filled
    // in here.
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return true;
    }
    // The platform's own test also sees the reparse points (junctions) of Windows.
    return fs::is_symlink(status) || vorel::mods::fs_is_link(path);
}

// Walks down one component at a time and tests every prefix, so a link in the middle is caught as
// well as one at the end: "gfx/a.png" tests the root, then "gfx", then "gfx/a.png". `out` is built
// up during the walk and holds a partial path after a failure, so it may be used only when the
// result is true. Success means the entry exists, not that it is a regular file.
bool package_file_path(const Package &package, const std::string &relative, fs::path &out, std::string *error,
                       const std::string &label)
{
    if (!package_relative_path(relative))
        return fail(error, label + " path must be relative to its package");
    out = package.path;
    std::error_code ec;
    if (hd_path_is_link(out, ec))
        return fail(error, label + " root is missing or is a link");
    for (const std::string &component : split(relative, [](char c) { return c == '/'; })) {
        if (component.empty())
            continue; // "a//b" and a trailing "/" name the same object as without
        try {
            out /= vorel::mods::fs_utf8_path(component);
        } catch (const std::invalid_argument &) {
            return fail(error, label + " is missing or is a link: " + relative); // no such name
        }
        if (hd_path_is_link(out, ec))
            return fail(error, label + " is missing or is a link: " + relative);
    }
    return true;
}

bool hd_asset_path(const Package &package, const std::string &relative, fs::path &out, std::string *error)
{
    return package_file_path(package, relative, out, error, "HD pack asset");
}

// Judges an entry name before anything is written under it. Both slashes separate, and each
// component must pass safe_component. The length limit counts bytes, not characters.
bool safe_archive_name(const std::string &name)
{
    if (name.empty() || name.size() > k_archive_name_limit || name[0] == '/' || name[0] == '\\')
        return false;
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    if (letter && name.size() >= 2 && name[1] == ':')
        return false;
    std::vector<std::string> components = split(name, [](char c) { return c == '/' || c == '\\'; });
    for (size_t i = 0; i < components.size(); i++) {
        // A run of separators counts as one; only a trailing separator leaves an empty component.
        if (components[i].empty() && i + 1 < components.size())
            continue;
        if (!safe_component(components[i]))
            return false;
    }
    return true;
}

// The separators come out as forward slashes on each platform, and the UTF-8 bytes are copied
// unchanged from char8_t to char.
std::string generic_path_text(const fs::path &path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Maps the reader's codes to messages; only 1 counts as success. On failure `bytes` is emptied, so
// no caller can go on with part of a file.
bool read_file(const fs::path &path, std::vector<uint8_t> &bytes, std::string &error)
{
    switch (vorel::mods::fs_read_file(path, k_read_file_limit, bytes)) {
    case 1:
        return true;
    case 0:
        error = "cannot open " + vorel::mods::fs_path_text(path);
        break;
    case -2:
        error = "archive is too large";
        break;
    default:
        error = "cannot read " + vorel::mods::fs_path_text(path);
        break;
    }
    bytes.clear();
    return false;
}

} // namespace pelnor

using namespace pelnor;

namespace {

// Whether the committed plan holds a plugin of the package.
bool package_committed(const Runtime &runtime, const std::string &package_id)
{
    for (const ResolvedPlugin &plugin : runtime.committed.plugins)
        if (plugin.package_id == package_id)
            return true;
    return false;
}

} // namespace

// Serves files only from a package that has a plugin in the committed plan. Both outputs are reset
// before the other tests, so after a refusal the caller finds null and 0. Only a bad path or a
// failed read sets last_error. The buffer passes to the caller, who gives it back through
// nes_mod_runtime_free_blob_c.
int nes_mod_read_package_file(const char *package_id, const char *relative_path, void **data, int32_t *size)
{
    if (!data)
        return 0;
    *data = nullptr;
    if (!size)
        return 0;
    *size = 0;
    if (!package_id || !relative_path)
        return 0;
    Runtime &runtime = state();
    if (!runtime.initialized || !runtime.has_commit || !package_committed(runtime, package_id))
        return 0;
    const Package *package = selected_package(runtime, package_id);
    if (!package || !target_matches(*package, runtime))
        return 0;
    fs::path path;
    std::string error;
    if (!package_file_path(*package, relative_path, path, &error, "Package file")) {
        runtime.last_error = std::string(package_id) + ": " + error;
        return 0;
    }
    std::vector<uint8_t> bytes;
    void *buffer = nullptr;
    // malloc(0) may return null, which would look like a failure, so an empty file gets one byte
    // and still succeeds with size 0. The allocation is tried only after the read has succeeded.
    if (vorel::mods::fs_read_file(path, k_package_file_limit, bytes) != 1 ||
        !(buffer = std::malloc(bytes.empty() ? 1 : bytes.size()))) {
        runtime.last_error = std::string(package_id) + ": cannot read " + relative_path;
        return 0;
    }
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    *data = buffer;
    *size = (int32_t)bytes.size();
    return 1;
}

// The buffer came from malloc in this module, so it has to be freed here and not by the caller's
// own runtime; null is allowed.
void nes_mod_runtime_free_blob_c(void *blob) { std::free(blob); }
