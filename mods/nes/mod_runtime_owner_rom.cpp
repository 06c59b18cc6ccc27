// NES mod runtime: owner files. Whether the file a player chose for a feature's resource is the
// one the manifest describes (raw bytes, an iNES/NES 2.0 image without its header, an N64 image
// in big-endian order; size and SHA-1), the cache of those checks, the commit's snapshot of the
// verified paths and the flat queries for them.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "platform/pl_digest.h"

#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

// Every dash of these texts is the em dash U+2014 (E2 80 94).
#define EM_DASH "\xE2\x80\x94"
// These texts become CheckResult.status and reach the launcher's resource rows and error messages
// unchanged, so an edit here is an edit of what the player reads.
const char *const k_required_missing = "Not selected " EM_DASH " required before enabling";
const char *const k_optional_missing = "Not selected " EM_DASH " optional";
const char *const k_cannot_read = "Cannot read selected file";
const char *const k_cannot_inspect = "Cannot inspect selected file";
const char *const k_n64_order = "Unrecognized N64 ROM byte order";
const char *const k_trainer = "Trainer-bearing NES ROMs are unsupported";
const char *const k_exponent = "NES 2.0 exponent-sized ROMs are unsupported";
const char *const k_malformed = "Malformed or truncated NES ROM image";
const char *const k_mismatch = "Checksum mismatch " EM_DASH " unsupported ROM revision";
#define VERIFIED "Verified " EM_DASH " "

CheckResult result(bool ok, std::string status) { return CheckResult{ok, std::move(status)}; }

// The size in the text is the one the manifest expects, not the one found: "Wrong size" with 40960
// gives "Wrong size — expected 40960 bytes".
std::string wrong_size(const char *what, int64_t size)
{
    return std::string(what) + " " EM_DASH " expected " + std::to_string(size) + " bytes";
}

// The chosen path of the resource ("" when none).
std::string chosen_path(Runtime &runtime, const Package &package, const std::string &resource_id)
{
    const PackageSelection &selection = package_selection(runtime, package);
    auto found = selection.resources.find(resource_id);
    return found == selection.resources.end() ? std::string() : found->second;
}

// Version and accepted digests are part of the key, so another package version or another digest
// list gets its own entry. The chosen path is not: it is stored in the entry and compared there,
// so choosing another file overwrites the old verdict.
std::string cache_key(const Package &package, const ExternalRom &rom)
{
    std::string key = package.id + ":" + package.version + ":" + rom.id;
    for (const std::string &sha1 : rom.normalized_sha1)
        key += ":" + sha1;
    return key;
}

// Puts an N64 image into big-endian order. False when the first word names no known order.
bool normalise_n64(std::vector<uint8_t> &bytes)
{
    // Reads four bytes without a length test; check_file refuses an N64 file shorter than that
    // before it calls this.
    const uint8_t *b = bytes.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40)
        return true;
    // The bytes of each pair are exchanged: 37 80 40 12 becomes 80 37 12 40. With an odd length
    // the last byte stays where it is.
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return true;
    }
    // Each four-byte word is reversed: 40 12 37 80 becomes 80 37 12 40. One to three bytes left
    // over at the end stay as they are.
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
        return true;
    }
    return false;
}

// Drops the iNES header of a cartridge image whose announced size is `size`. Returns the
// refusal status, or "" when `bytes` now hold the normalised image.
std::string normalise_nes(std::vector<uint8_t> &bytes, int64_t size)
{
    // A file without the iNES magic, or shorter than a header, is taken as an image already
    // stripped of it, so its whole length must equal the announced size.
    const bool header = bytes.size() >= 16 && std::memcmp(bytes.data(), "NES\x1A", 4) == 0;
    if (!header)
        return (int64_t)bytes.size() == size ? "" : wrong_size("Wrong normalized NES size", size);
    // This flag announces a 512-byte trainer between header and PRG data. Cutting only the header
    // would leave the trainer inside the bytes to be hashed.
    if (bytes[6] & 0x04)
        return k_trainer;
    // PRG is counted in 16 KiB units and CHR in 8 KiB units.
    uint64_t prg = bytes[4], chr = bytes[5];
    // This pattern in byte 7 marks a NES 2.0 header, where byte 9 holds four more high bits for
    // each count: low nibble 1 with byte 4 at 0 means 256 PRG units. In a plain iNES header byte 9
    // is left out of the sum.
    if ((bytes[7] & 0x0C) == 0x08) {
        const unsigned low = bytes[9] & 0x0F, high = bytes[9] >> 4;
        // A nibble of 15 switches that count to an exponent notation, so joining the bits into a
        // plain number would give a wrong size.
        if (low == 0x0F || high == 0x0F)
            return k_exponent;
        prg |= (uint64_t)low << 8;
        chr |= (uint64_t)high << 8;
    }
    // With 2 PRG and 1 CHR units the header announces (2 * 2 + 1) * 8192 = 40960 bytes. This is
    // compared before the real file length, so the header of another game reports a wrong size,
    // while the right header on a cut or padded file falls through to the malformed status.
    if ((2 * prg + chr) * 8192 != (uint64_t)size)
        return wrong_size("Wrong normalized NES size", size);
    if (bytes.size() != (uint64_t)size + 16)
        return k_malformed;
    // The digest is taken over the image alone, so two dumps that differ only in their headers
    // hash the same.
    bytes.erase(bytes.begin(), bytes.begin() + 16);
    return "";
}

// Reads and judges a file whose size and write time were just queried (steps from the size
// comparison on).
CheckResult check_file(const fs::path &path, uint64_t file_size, const ExternalRom &rom)
{
    // Reordering an N64 image keeps its length, so both formats can be refused by the size on disk
    // before the file is read. A "nes" file may or may not carry 16 header bytes, so its size is
    // judged in normalise_nes.
    if ((rom.format == "raw" || rom.format == "n64") && file_size != (uint64_t)rom.size)
        return result(false, wrong_size("Wrong size", rom.size));
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_file(path, bytes, error) || (rom.format == "n64" && bytes.size() < 4))
        return result(false, k_cannot_read);
    if (rom.format == "n64" && !normalise_n64(bytes))
        return result(false, k_n64_order);
    if (rom.format == "nes") {
        std::string refusal = normalise_nes(bytes, rom.size);
        if (!refusal.empty())
            return result(false, refusal);
    }
    // Hashing comes after normalisation, so one digest covers every accepted byte order and both
    // header forms. The comparison is exact text: the manifest's digests must be written the way
    // sha1_hex writes them. One match is enough, and an empty list matches nothing.
    const std::string digest = sha1_hex(bytes);
    for (const std::string &accepted : rom.normalized_sha1)
        if (accepted == digest)
            return result(true, VERIFIED + rom.identity);
    return result(false, k_mismatch);
}

} // namespace

std::string sha1_hex(const void *data, size_t size)
{
    uint8_t digest[20];
    pl_sha1(data, size, digest);
    char text[41];
    pl_hex_lower(digest, sizeof digest, text);
    // The length is passed, so the result does not depend on a terminator after the 40 digits.
    return std::string(text, 40);
}

std::string sha1_hex(const std::vector<uint8_t> &bytes) { return sha1_hex(bytes.data(), bytes.size()); }

// The snapshot, both path queries and the launcher's resource edit build their map keys here, so
// writers and readers agree: "a", "b" and "c" give "a:b:c".
std::string external_rom_key(const std::string &package_id, const std::string &feature_id,
                             const std::string &resource_id)
{
    return package_id + ":" + feature_id + ":" + resource_id;
}

// Finds the chosen path, asks the disk for size and write time, and only then uses the cached
// verdict or reads the file. `force` skips the cached verdict but still stores the new one. An
// optional ROM that was never chosen also comes back as not ok, so a caller that accepts this has
// to test for it first.
CheckResult verify_external_rom(Runtime &runtime, const Package &package, const ExternalRom &rom, bool force)
{
    const std::string chosen = chosen_path(runtime, package, rom.id);
    if (chosen.empty())
        return result(false, rom.required ? k_required_missing : k_optional_missing);
    fs::path path;
    try {
        path = vorel::mods::fs_utf8_path(chosen);
    } catch (const std::invalid_argument &) {
        return result(false, k_cannot_read); // no file can have this name
    }
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec)
        return result(false, k_cannot_read);
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec)
        return result(false, k_cannot_inspect);
    // The raw tick count is only compared for equality with an earlier one, so its epoch and unit
    // do not matter.
    const int64_t write_time = (int64_t)written.time_since_epoch().count();

    ResourceCache &entry = runtime.resource_cache[cache_key(package, rom)];
    // Refusals are cached like successes, so a wrong file is not hashed again on each query. A
    // change that keeps path, size and write time is noticed only with `force`.
    if (!force && entry.valid && entry.path == path && entry.size == size && entry.write_time == write_time)
        return result(entry.ok, entry.status);
    CheckResult checked = check_file(path, size, rom);
    entry.path = path;
    entry.size = size;
    entry.write_time = write_time;
    entry.ok = checked.ok;
    entry.status = checked.status;
    entry.valid = true;
    return checked;
}

// Collects the paths in a local map and moves it into the runtime as the last step, so a failure
// on any feature leaves the earlier snapshot whole and only sets `error`.
bool snapshot_committed_external_rom_paths(Runtime &runtime, const Validation &validation, std::string &error)
{
    std::map<std::string, std::string> paths;
    std::set<std::pair<std::string, std::string>> handled;
    for (const ResolvedPlugin &plugin : validation.plugins) {
        // Several plugins can belong to one feature; its files are checked once per package and
        // feature pair.
        if (!handled.emplace(plugin.package_id, plugin.feature_id).second)
            continue;
        const Package *package = selected_package(runtime, plugin.package_id);
        if (!package) {
            error = "Committed plugin package is unavailable.";
            return false;
        }
        const Feature *feature = find_feature(*package, plugin.feature_id);
        if (!feature || !feature_enabled(runtime, *package, *feature)) {
            error = "Committed plugin feature is unavailable.";
            return false;
        }
        for (const ExternalRom &rom : package->external_roms) {
            if (rom.feature != feature->id)
                continue;
            // An optional file that was not chosen is passed over, but once chosen it must verify
            // like a required one.
            if (!rom.required && chosen_path(runtime, *package, rom.id).empty())
                continue;
            // Forced, because the commit must rest on the file's present content and not on an
            // earlier verdict.
            CheckResult checked = verify_external_rom(runtime, *package, rom, true);
            if (!checked.ok) {
                error = rom.label + ": " + checked.status;
                return false;
            }
            const std::string path = chosen_path(runtime, *package, rom.id);
            if (path.empty()) {
                error = rom.label + ": Not selected";
                return false;
            }
            paths.emplace(external_rom_key(package->id, feature->id, rom.id), path);
        }
    }
    runtime.external_rom_paths = std::move(paths);
    return true;
}

} // namespace pelnor

using namespace pelnor;

// Answers from the last committed snapshot and does not look at the file again. The returned text
// belongs to the runtime's map; the next successful snapshot replaces that map, so a caller that
// keeps the path must copy it.
const char *nes_mod_external_rom_path(const char *package_id, const char *feature_id, const char *resource_id)
{
    if (!package_id || !feature_id || !resource_id)
        return nullptr;
    Runtime &runtime = state();
    if (!runtime.initialized || !runtime.has_commit)
        return nullptr;
    auto found = runtime.external_rom_paths.find(external_rom_key(package_id, feature_id, resource_id));
    return found == runtime.external_rom_paths.end() ? nullptr : found->second.c_str();
}

// Unlike the committed query this needs no commit: it works on the current selection and verifies
// the file at each call. A failed check also sets last_error; the other refusals return null
// without a message.
const char *nes_mod_netplay_external_rom_path(const char *package_id, const char *feature_id, const char *resource_id)
{
    if (!package_id || !feature_id || !resource_id)
        return nullptr;
    Runtime &runtime = state();
    if (!runtime.initialized)
        return nullptr;
    const Package *package = selected_package(runtime, package_id);
    if (!package || !target_matches(*package, runtime) || !find_feature(*package, feature_id))
        return nullptr;
    const ExternalRom *rom = nullptr;
    for (const ExternalRom &candidate : package->external_roms) {
        if (candidate.feature == feature_id && candidate.id == resource_id) {
            rom = &candidate;
            break;
        }
    }
    if (!rom)
        return nullptr;
    CheckResult checked = verify_external_rom(runtime, *package, *rom, true);
    if (!checked.ok) {
        runtime.last_error = rom->label + ": " + checked.status;
        return nullptr;
    }
    const std::string path = chosen_path(runtime, *package, rom->id);
    if (path.empty())
        return nullptr;
    // The map keeps the text alive after the local string is gone. A later call with the same
    // three ids writes into the same string, so an earlier pointer may then no longer hold. The
    // committed paths sit in a map of their own and are not touched.
    std::string &stored = runtime.netplay_external_rom_paths[external_rom_key(package_id, feature_id, resource_id)];
    stored = path;
    return stored.c_str();
}

// Counts features, not files, and lists their ids with commas. The count is returned even when the
// list does not fit, and the buffer then stays empty: features "a" and "b" give 2 and "a,b", which
// needs a capacity of at least 4.
int nes_mod_runtime_missing_files_c(const char *package_id, char *buffer, uint32_t capacity)
{
    const bool usable = buffer && capacity > 0;
    if (usable)
        buffer[0] = '\0';
    if (!package_id)
        return 0;
    Runtime &runtime = state();
    if (!runtime.initialized)
        return 0;
    const Package *package = selected_package(runtime, package_id);
    if (!package)
        return 0;
    std::string list;
    int count = 0;
    for (const Feature &feature : package->features) {
        for (const ExternalRom &rom : package->external_roms) {
            // Cached verdicts keep repeated queries cheap. The first unusable required file
            // settles the feature, so one with three missing files is counted once.
            if (rom.feature != feature.id || !rom.required || verify_external_rom(runtime, *package, rom, false).ok)
                continue;
            list += (count ? "," : "") + feature.id;
            count++;
            break;
        }
    }
    if (usable && list.size() < capacity)
        std::memcpy(buffer, list.c_str(), list.size() + 1);
    return count;
}
