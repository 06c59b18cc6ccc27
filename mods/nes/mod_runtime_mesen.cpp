// NES mod runtime: imports of Mesen HD-pack downloads (a ZIP file, a directory or the hires.txt
// inside one) into <root>/imports/<import id>/, the hires.txt reader, the registry of native
// artwork providers and the exported HD-pack functions.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

// verify_hd_source returns this text, with a failed result, while the selection holds no path or
// an empty one for the pack's resource.
const char *const k_choose = "Choose your original Mesen pack download";
const char *const k_ready = "Imported and ready";
const char *const k_ready_provider = "Imported artwork for the original game";

// The result is false in every case, so a caller can store the message and leave in one statement,
// and read_hires can write `version || fail(...)`.
bool fail(std::string &error, const std::string &message)
{
    error = message;
    return false;
}

// Changes only the ASCII letters A to Z, so the result does not depend on the locale and the bytes
// of UTF-8 sequences stay as they are.
std::string lower_ascii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// With position 0, rfind can match only at the start of the text, so the rest of the line is not
// searched.
bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// A path from UTF-8 text without validation (the text only names something to compare).
fs::path raw_path(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A package record rooted at `directory`, so that the confined path rules apply inside it.
Package rooted_at(const fs::path &directory)
{
    Package package;
    package.path = directory;
    return package;
}

// Creates `base` + "<n>" exclusively, starting at `n` and taking the next number while the name
// exists. False with the system's text when it cannot be made.
bool create_fresh_directory(const fs::path &parent, const std::string &base, uint64_t n, fs::path &out,
                            std::string &message)
{
    // With base "nested-" and n 7 the names tried are nested-7, nested-8 and so on. The limit on
    // attempts keeps the loop finite when every name is taken.
    for (int attempt = 0; attempt < 4096; attempt++, n++) {
        out = parent / (base + std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(out, ec))
            return true;
        // For a directory that already exists create_directory returns false without setting an
        // error, which leads to the next number. A set error, such as a refused permission, would
        // hit the following names too, so it ends the search.
        if (ec) {
            message = ec.message();
            return false;
        }
    }
    message = "every candidate name exists";
    return false;
}

// Removes a staging directory with everything below it when the import ends.
struct StagingGuard {
    // Stays empty until a directory name has been tried, and an empty path makes the destructor do
    // nothing.
    fs::path path;
    ~StagingGuard()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor, so what
        // cannot be removed is left on disk.
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// The callback that mesen_metadata hands to read_hires. `user` must point to the fs::path of the
// pack directory, and the patch name is resolved inside that directory only.
bool patch_inside(const std::string &name, void *user)
{
    fs::path out;
    if (!hd_asset_path(rooted_at(*(const fs::path *)user), name, out, nullptr))
        return false;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link is refused even when it leads to a
    // regular file.
    return fs::symlink_status(out, ec).type() == fs::file_type::regular;
}

// Copies one file (read whole, written only into a new name, never through a link).
bool copy_file_into(const fs::path &from, const fs::path &to, std::string &message)
{
    std::vector<uint8_t> bytes;
    if (!read_file(from, bytes, message))
        return false;
    std::error_code ec;
    // The file lists from mesen_files name no directories, so the parent directories of each
    // target have to be made here.
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        message = ec.message();
        return false;
    }
    if (vorel::mods::fs_exists(to) || !vorel::mods::fs_write_file(to, bytes.data(), bytes.size())) {
        message = "cannot write " + vorel::mods::fs_path_text(to);
        return false;
    }
    return true;
}

// The identity text of a downloaded directory: for each file in path order its relative path,
// ":", the SHA-1 of its content and a zero byte.
bool directory_import_id(const fs::path &download, std::string &import_id, std::string &error)
{
    // mesen_files returns the paths sorted, so the same content gives the same id whatever order
    // the file system lists it in. Where the directory lies and the times of its files do not
    // enter the id.
    std::vector<fs::path> files;
    if (!mesen_files(download, files, error))
        return false;
    std::string identity;
    for (const fs::path &relative : files) {
        std::vector<uint8_t> bytes;
        if (!read_file(download / relative, bytes, error))
            return false;
        // A file a/b.png adds "a/b.png:", 40 hex digits and the zero byte. A path cannot contain a
        // zero byte, so the end of one record cannot be mistaken for the start of the next.
        identity += generic_path_text(relative) + ":" + sha1_hex(bytes);
        identity.push_back('\0');
    }
    import_id = sha1_hex(identity.data(), identity.size());
    return true;
}

// Copies the one pack and its notices into <staging>/ready and publishes it as
// <imports>/<import id>.
bool publish_import(const fs::path &pack, const std::vector<fs::path> &notices, const fs::path &staging,
                    const fs::path &imports, const std::string &import_id, std::string &error)
{
    // The import is built completely inside the staging directory, which itself lies under
    // `imports`. The last step is then a rename within one tree, and no half-copied import appears
    // under its final name.
    const fs::path ready = staging / "ready";
    std::error_code ec;
    if (!fs::create_directory(ready, ec) || !fs::create_directory(ready / "pack", ec))
        return fail(error, "Cannot prepare imported Mesen assets");
    std::vector<fs::path> files;
    if (!mesen_files(pack, files, error))
        return false;
    std::string message;
    for (const fs::path &relative : files)
        if (!copy_file_into(pack / relative, ready / "pack" / relative, message))
            return fail(error, "Cannot copy imported Mesen assets: " + message);
    if (!fs::create_directory(ready / "notices", ec))
        return fail(error, "Cannot preserve Mesen creator notices: " + ec.message());
    for (size_t i = 0; i < notices.size(); i++) {
        // The index keeps equal file names from different directories apart: two LICENSE files
        // become 0-LICENSE and 1-LICENSE. The += joins the texts without a path separator, where
        // /= would add one.
        const fs::path name = fs::path(std::to_string(i) + "-") += notices[i].filename();
        if (!copy_file_into(notices[i], ready / "notices" / name, message))
            return fail(error, "Cannot preserve Mesen creator notices: " + message);
    }
    // A rename that never replaces: an existing directory of that name refuses it.
    if (!vorel::mods::fs_rename_new(ready, imports / import_id, message))
        return fail(error, "Cannot publish private Mesen import: " + message);
    return true;
}

// Imports the chosen download into <root>/imports (or finds its earlier import).
bool import_download(Runtime &runtime, const HdPack &pack, const std::string &chosen, ImportedHdPack &imported,
                     std::string &error)
{
    // The exception ends up in the catch block of verify_hd_source, which turns it into a failed
    // result.
    fs::path download = vorel::mods::fs_utf8_path(chosen); // throws for text that is no path
    // Choosing the hires.txt stands for choosing its directory: packs/a/hires.txt becomes packs/a.
    if (download.filename() == "hires.txt")
        download = download.parent_path();
    std::error_code ec;
    download = fs::absolute(download, ec);
    // A root path is refused because the directory branch below would otherwise read and hash a
    // whole file system.
    if (ec || download.empty() || download == download.root_path())
        return fail(error, "Select one Mesen pack download");

    const fs::path imports = runtime.root / "imports";
    fs::create_directories(imports, ec);
    std::error_code link_ec;
    // `imports` must be a real directory: a link would send the staged and published files to a
    // place outside the runtime root.
    if (ec || hd_path_is_link(imports, link_ec) || !fs::is_directory(imports, link_ec))
        return fail(error, "Cannot create private Mesen imports directory");
    // Declared before the directory is made, so each later return cleans up. After a successful
    // publish `ready` has been renamed away, and only the leftovers are removed.
    StagingGuard staging;
    std::string message;
    if (!create_fresh_directory(imports, ".importing-", vorel::mods::fs_wall_clock_ns(), staging.path, message))
        return fail(error, "Cannot create Mesen import staging");

    MesenBudget budget;
    std::vector<fs::path> packs, notices;
    std::string import_id, ignored;
    // A directory is identified by its file list and contents, a file by the SHA-1 of its bytes.
    // Either id is looked up among the earlier imports first, and a hit saves the extraction and
    // copying. A miss is no error, so its text goes to `ignored`.
    if (fs::is_directory(download, ec)) {
        if (!directory_import_id(download, import_id, error))
            return false;
        if (cached_mesen(runtime, import_id, imported, ignored))
            return true;
        // A directory starts at depth 0 and a ZIP at depth 1, since the ZIP itself is already one
        // level. With a limit of 3, both would allow a chain of three archives.
        if (!discover_mesen(download, staging.path, budget, 0, packs, notices, error))
            return false;
    } else {
        std::vector<uint8_t> bytes;
        if (!read_file(download, bytes, error))
            return false;
        import_id = sha1_hex(bytes);
        if (cached_mesen(runtime, import_id, imported, ignored))
            return true;
        const fs::path input = staging.path / "input";
        if (!extract_mesen_zip(bytes, input, budget, error) ||
            !discover_mesen(input, staging.path, budget, 1, packs, notices, error))
            return false;
    }
    if (packs.empty())
        return fail(error, "No Mesen HD pack found in this download");
    if (packs.size() > 1)
        return fail(error, "Download contains multiple HD packs; select the desired inner pack ZIP");
    // Metadata and artwork are checked on the staged or original pack before publishing, so a pack
    // that fails them does not get a directory under `imports`.
    ImportedHdPack found;
    if (!mesen_metadata(packs[0], found, error) || !verify_mesen_artwork(runtime, pack, found, error))
        return false;
    if (!publish_import(packs[0], notices, staging.path, imports, import_id, error))
        return false;
    // Reads the published copy back, because packs[0] may lie in the staging directory that is
    // removed on return. `imported` must point to the lasting place.
    return cached_mesen(runtime, import_id, imported, error);
}

} // namespace

// Goes through the text line by line and acts on three tags; other lines are skipped. Only the
// patch and ROM fields of `imported` are reset and filled, so directory, import id and provider
// remain the caller's concern.
bool read_hires(const std::string &text, ImportedHdPack &imported,
                bool (*patch_file_ok)(const std::string &name, void *user), void *user, std::string &error)
{
    imported.patch.clear();
    imported.patch_sha1.clear();
    imported.supported_rom_sha1.clear();
    bool version = false;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Drops a UTF-8 byte order mark, which would otherwise hide the tag of the first line.
        if (starts_with(line, "\xEF\xBB\xBF"))
            line.erase(0, 3);
        if (starts_with(line, "<ver>")) {
            version = true;
        } else if (starts_with(line, "<supportedRom>")) {
            // 14 is the length of "<supportedRom>". A value that is not 40 hex digits is left out
            // without failing the pack.
            std::string sha1 = lower_ascii(trim(line.substr(14)));
            if (lower_hex(sha1, 40))
                imported.supported_rom_sha1.push_back(std::move(sha1));
        } else if (starts_with(line, "<patch>")) {
            const std::string rest = line.substr(7);
            // The line reads "<patch>name,sha1". For "<patch>fix.ips, AB12..." the name is fix.ips
            // and the digest is trimmed and lowered before the test. The first comma splits, so a
            // name with a comma fails the digest check.
            const size_t comma = rest.find(',');
            // `patch` is non-empty once a patch line has been accepted, so a second one is refused
            // here instead of replacing the first.
            if (comma == std::string::npos || !imported.patch.empty())
                return fail(error, "The Mesen pack must declare one valid IPS patch");
            std::string name = trim(rest.substr(0, comma));
            std::string sha1 = lower_ascii(trim(rest.substr(comma + 1)));
            // The tests run from left to right, so patch_file_ok sees only names that have passed
            // the relative path rule.
            if (!package_relative_path(name) || !lower_hex(sha1, 40) || !patch_file_ok(name, user))
                return fail(error, "The Mesen pack has an invalid or missing IPS patch");
            imported.patch = std::move(name);
            imported.patch_sha1 = std::move(sha1);
        }
        // Tested after the line was handled, so a last line without a newline still counts.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A missing <ver> is found only at the end of the text, so a bad patch line is reported before
    // it.
    return version || fail(error, "Selected download is not a Mesen HD pack");
}

bool mesen_metadata(const fs::path &directory, ImportedHdPack &imported, std::string &error)
{
    std::vector<uint8_t> bytes;
    std::string message;
    if (!read_file(directory / "hires.txt", bytes, message))
        return fail(error, "The Mesen pack has no hires.txt");
    imported.directory = directory;
    // A copy, because the callback's `user` is a pointer to non-const while `directory` is const.
    fs::path root = directory;
    return read_hires(std::string(bytes.begin(), bytes.end()), imported, patch_inside, &root, error);
}

// Lists the regular files below `directory` as sorted relative paths, and stops at the first entry
// that breaks a rule. The caller supplies the message for each kind of failure.
bool walk_pack(const fs::path &directory, const PackWalkTexts &texts, std::vector<fs::path> &files, std::string &error)
{
    files.clear();
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec);
    uint64_t entries = 0, total = 0;
    // An error from opening or advancing the iterator ends the loop and is reported after it.
    // Without that later test a partly read directory would pass as complete.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code status_ec, link_ec;
        const fs::file_status status = fs::symlink_status(path, status_ec);
        const bool kind_ok = status.type() == fs::file_type::regular || status.type() == fs::file_type::directory;
        // depth() is 0 for direct children, so entries at exactly k_mesen_max_depth still pass.
        // Directories count as entries too, which bounds a tree that holds hardly any files.
        if (status_ec || !kind_ok || hd_path_is_link(path, link_ec) || it.depth() > k_mesen_max_depth ||
            ++entries > k_mesen_max_entries)
            return fail(error, texts.unsupported);
        const fs::path relative = path.lexically_relative(directory);
        // A null `unsafe` text switches the name check off for that caller.
        if (texts.unsafe && !safe_archive_name(generic_path_text(relative)))
            return fail(error, texts.unsafe);
        if (status.type() == fs::file_type::regular) {
            std::error_code size_ec;
            const uint64_t size = fs::file_size(path, size_ec);
            total += size;
            // size_ec is tested first because file_size returns a meaningless value on failure,
            // which has by then been added to the total.
            if (size_ec || total > k_mesen_max_bytes)
                return fail(error, texts.too_large);
            files.push_back(relative);
        }
    }
    if (ec)
        return fail(error, texts.cannot_inspect + ec.message());
    // directory_import_id depends on this order for a stable id.
    std::sort(files.begin(), files.end());
    return true;
}

bool mesen_files(const fs::path &directory, std::vector<fs::path> &files, std::string &error)
{
    static const PackWalkTexts texts = {
        .unsupported = "Mesen pack has links, unsupported files or too many directory entries",
        .unsafe = "Mesen pack contains an unsafe asset path",
        .too_large = "Mesen pack exceeds the size limit",
        .cannot_inspect = "Cannot inspect Mesen pack: ",
    };
    std::error_code ec;
    // The walk checks the entries below the directory but not the directory itself, so a link
    // given as the starting point has to be caught here.
    if (hd_path_is_link(directory, ec))
        return fail(error, "Mesen input directory must not be a link");
    return walk_pack(directory, texts, files, error);
}

bool extract_mesen_zip(const std::vector<uint8_t> &bytes, const fs::path &target, MesenBudget &budget,
                       std::string &error)
{
    std::vector<vorel::mods::ZipEntry> entries;
    if (!vorel::mods::parse_zip(bytes, entries, &error))
        return false;
    // The archive's entries and declared sizes are added to the shared budget before anything is
    // written. The limits therefore hold for all nested archives together: several that each fit
    // alone are refused once their sum is too large.
    budget.files += entries.size();
    for (const vorel::mods::ZipEntry &entry : entries)
        budget.bytes += entry.uncompressed_size;
    if (budget.files > k_mesen_max_entries || budget.bytes > k_mesen_max_bytes)
        return fail(error, "Nested Mesen download exceeds the total size/file limit");
    return vorel::mods::extract_zip(bytes, entries, target, &error);
}

// Looks for packs first among the plain files of `directory` and opens the ZIP files there only if
// it finds none. Each ZIP is unpacked into `staging` and searched by a recursive call, which
// appends to the same two lists.
bool discover_mesen(const fs::path &directory, const fs::path &staging, MesenBudget &budget, int depth,
                    std::vector<fs::path> &packs, std::vector<fs::path> &notices, std::string &error)
{
    std::vector<fs::path> files;
    if (!mesen_files(directory, files, error))
        return false;
    // `packs` may already hold finds from sibling archives. Remembering its size lets this call
    // judge and drop only its own.
    const size_t first_pack = packs.size();
    for (const fs::path &relative : files) {
        const fs::path name = relative.filename();
        const fs::path extension = relative.extension();
        if (name == "hires.txt")
            packs.push_back(directory / relative.parent_path());
        else if (extension == ".txt" || extension == ".md" || name == "LICENSE" || name == "COPYING")
            notices.push_back(directory / relative);
    }
    std::error_code ec;
    // A hires.txt at the top makes the whole directory one pack, and those found deeper are taken
    // as part of it. With hires.txt and alt/hires.txt only `directory` remains, while the notices
    // are all kept.
    if (fs::is_regular_file(directory / "hires.txt", ec)) {
        packs.resize(first_pack);
        packs.push_back(directory);
        return true;
    }
    if (packs.size() > first_pack)
        return true;
    for (const fs::path &relative : files) {
        if (lower_ascii(generic_path_text(relative.extension())) != ".zip")
            continue;
        if (depth >= k_mesen_max_zip_depth)
            return fail(error, "Mesen download has too many nested ZIP levels");
        std::vector<uint8_t> bytes;
        if (!read_file(directory / relative, bytes, error))
            return false;
        fs::path inner;
        std::string message;
        // `inner` in the shared budget counts on through all levels, so the archives get nested-0,
        // nested-1 and so on in one staging directory. A chosen directory is not written to.
        if (!create_fresh_directory(staging, "nested-", budget.inner++, inner, message))
            return fail(error, "Cannot create Mesen import staging");
        if (!extract_mesen_zip(bytes, inner, budget, error) ||
            !discover_mesen(inner, staging, budget, depth + 1, packs, notices, error))
            return false;
    }
    return true;
}

bool cached_mesen(Runtime &runtime, const std::string &import_id, ImportedHdPack &imported, std::string &error)
{
    // The id becomes part of a path below, so only 40 lower-case hex digits are let through.
    // `error` is left unchanged in this case.
    if (!lower_hex(import_id, 40))
        return false;
    fs::path hires;
    if (!hd_asset_path(rooted_at(runtime.root), "imports/" + import_id + "/pack/hires.txt", hires, &error))
        return false;
    if (!mesen_metadata(hires.parent_path(), imported, error))
        return false;
    imported.import_id = import_id;
    // The provider is not stored with an import. Callers must run verify_mesen_artwork afterwards
    // to set it for the current game.
    imported.provider = nullptr;
    return true;
}

// Succeeds at once for a pack that names no provider. Otherwise the provider must be registered,
// fit the running game and ROM checksum, and match the pack's hires.txt.
bool verify_mesen_artwork(Runtime &runtime, const HdPack &pack, ImportedHdPack &imported, std::string &error)
{
    if (pack.artwork_provider.empty())
        return true;
    auto &providers = registered_hd_artwork_providers();
    auto found = providers.find(pack.artwork_provider);
    if (found == providers.end() || runtime.game_id != found->second->game_id ||
        runtime.target_crc32 != found->second->rom_crc32)
        return fail(error, "No native artwork provider is available for this ROM revision");
    fs::path hires;
    if (!hd_asset_path(rooted_at(imported.directory), "hires.txt", hires, &error))
        return false;
    std::vector<uint8_t> bytes;
    if (!read_file(hires, bytes, error))
        return false;
    // The digest covers the whole hires.txt, so a change of one byte is refused, even in a line
    // that read_hires skips.
    if (sha1_hex(bytes) != found->second->hires_sha1)
        return fail(error, "The artwork rules do not match the supported pack revision");
    imported.provider = found->second;
    return true;
}

CheckResult verify_hd_source(Runtime &runtime, const Package &package, const HdPack &pack, bool recheck)
{
    PackageSelection &selection = package_selection(runtime, package);
    auto chosen_entry = selection.resources.find(pack.resource_id);
    if (chosen_entry == selection.resources.end() || chosen_entry->second.empty())
        return CheckResult{false, k_choose};
    const std::string chosen = chosen_entry->second;
    const std::string key = external_rom_key(package.id, pack.feature, pack.resource_id);
    ResourceCache &entry = runtime.resource_cache["hd-source:" + package.version + ":" + key];
    // Failures are remembered as well as successes. While the chosen path stays the same, a
    // changed download is noticed only when `recheck` is set.
    if (!recheck && entry.valid && entry.path == raw_path(chosen))
        return CheckResult{entry.ok, entry.status};

    ImportedHdPack imported;
    std::string error;
    bool ok = false;
    try {
        auto recorded = selection.imported.find(pack.resource_id);
        std::string ignored;
        // A recorded import is tried first without reading the chosen path, so it still works
        // after the download was deleted. If it cannot be read, the download is imported again.
        ok = (recorded != selection.imported.end() && cached_mesen(runtime, recorded->second, imported, ignored)) ||
             import_download(runtime, pack, chosen, imported, error);
        // Needed even after import_download has checked the artwork, because both ways end in
        // cached_mesen, which clears the provider.
        ok = ok && verify_mesen_artwork(runtime, pack, imported, error);
        if (ok && pack.require_patch && imported.patch.empty()) {
            error = "The selected Mesen pack is missing its required IPS patch";
            ok = false;
        }
    } catch (const std::exception &e) {
        error = std::string("Cannot import selected Mesen download: ") + e.what();
        ok = false;
    }
    CheckResult checked{ok, ok ? (imported.provider ? k_ready_provider : k_ready) : error};
    // A success records the import id for the next call and makes the pack available under `key`.
    // A failure removes the pack from the runtime but leaves the recorded id.
    if (ok) {
        selection.imported[pack.resource_id] = imported.import_id;
        runtime.imported_hd_packs[key] = imported;
    } else {
        runtime.imported_hd_packs.erase(key);
    }
    entry.path = raw_path(chosen);
    entry.ok = ok;
    entry.status = checked.status;
    entry.valid = true;
    return checked;
}

} // namespace pelnor

using namespace pelnor;

// Returns 1 when the provider is registered and 0 when a field is missing or malformed. The
// pointer is stored, not a copy, so the record and its strings must stay valid while it is
// registered.
int nes_mod_register_hd_artwork_provider(const NESModHdArtworkProvider *provider)
{
    if (!provider || !provider->id || !provider->game_id || !provider->rom_crc32 || !provider->hires_sha1)
        return 0;
    if (!valid_id(provider->id) || !valid_id(provider->game_id) || !lower_hex(provider->rom_crc32, 8) ||
        !lower_hex(provider->hires_sha1, 40))
        return 0;
    auto [slot, inserted] = registered_hd_artwork_providers().emplace(provider->id, provider);
    // Registering the same record again counts as success. A different record under a used id gets
    // 0, and the first one stays.
    return inserted || slot->second == provider ? 1 : 0;
}

const NESModHdPack *nes_mod_hd_pack(void)
{
    Runtime &runtime = state();
    return runtime.has_commit && runtime.hd_pack.directory ? &runtime.hd_pack : nullptr;
}

void nes_mod_lock_hd_pack(void) { state().hd_pack_locked = true; }
