// NES mod runtime: the commit's snapshot of the plan's HD pack (its directory, an identity digest
// over every file and the game identity, and the patched and unpatched cartridge images) and
// the strict IPS applier it uses.
#include "mods/nes/mod_runtime_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/vmod_crc32.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pelnor {

namespace {

// Resolves the plan's HD-pack entry to a directory, lists and reads its files, and builds a digest
// input from names, versions and file hashes. If the pack has a patch, the original image is read,
// patched in memory and checked. Only after all checks pass are the results stored in the runtime,
// and the NESModHdPack record is then pointed at those stored buffers. A failure therefore leaves
// the runtime's HD fields as they were on entry.
const char *const k_hd_plugin = "pelnor.hd-pack";
const char *const k_bad_ips = "Invalid or incompatible HD pack IPS patch";
const char *const k_need_image = "HD overlay requires the verified original iNES image";
const char *const k_missing_patch = "The selected Mesen pack is missing its required IPS patch";
constexpr size_t k_directory_text_limit = 511; // bytes the renderer takes

// Returns false so that callers can report and leave in one statement; a null error pointer drops
// the text.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

// Reads count bytes as a big-endian number: 00 02 10 gives 0x210, or 528. The result holds at most
// four bytes.
uint32_t be(const uint8_t *p, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value = value << 8 | p[i];
    return value;
}

// Appends a text and its terminating zero byte to the digest input.
void add_text(std::string &input, const std::string &text)
{
    // The zero byte keeps neighbouring texts apart: "ab" then "c" must not give the same input as
    // "a" then "bc".
    input += text;
    input.push_back('\0');
}

// Reads the whole file named by UTF-8 text; false for text that names no file.
bool read_text_path(const std::string &text, std::vector<uint8_t> &bytes)
{
    std::string ignored;
    try {
        return !text.empty() && read_file(vorel::mods::fs_utf8_path(text), bytes, ignored);
    } catch (const std::invalid_argument &) {
        return false;
    }
}

// Where the pack comes from: its directory, provider, patch file and the import's ROM rules.
struct PackSource {
    fs::path directory;
    // Stays null for a pack stored in the package itself, and its id is then not part of the
    // digest.
    const NESModHdArtworkProvider *provider = nullptr;
    std::string patch_name;                   // empty: no patch
    Package patch_root;                       // the package, or a record rooted at the import's directory
    const ImportedHdPack *imported = nullptr; // Mesen imports only
};

// Fills source from one of two places: an import checked by verify_hd_source, or a directory
// inside the package.
bool locate_pack(Runtime &runtime, const Package &package, const HdPack &pack, PackSource &source, std::string *error)
{
    if (pack.source == "mesen") {
        CheckResult checked = verify_hd_source(runtime, package, pack, true);
        // Looked up after the check has run, and both must succeed. The check's status text
        // becomes the message in either case.
        auto found = runtime.imported_hd_packs.find(external_rom_key(package.id, pack.feature, pack.resource_id));
        if (!checked.ok || found == runtime.imported_hd_packs.end())
            return fail(error, pack.label + ": " + checked.status);
        // Points into imported_hd_packs, so that entry has to stay in place for as long as the
        // source is used.
        source.imported = &found->second;
        source.directory = found->second.directory;
        source.provider = found->second.provider;
        // The patch the import recorded is used only when the pack names no artwork provider;
        // otherwise the pack's own patch field decides, and it may be empty.
        source.patch_name = pack.artwork_provider.empty() ? found->second.patch : pack.patch;
        // Only the path of this record is set; it serves as the base from which hd_asset_path
        // resolves the patch name.
        source.patch_root.path = source.directory;
        return true;
    }
    std::string message;
    if (!hd_asset_path(package, pack.directory, source.directory, &message))
        return fail(error, message);
    source.patch_name = pack.patch;
    source.patch_root.path = package.path;
    return true;
}

// Reads the original image, applies the patch and fills the two images (without header and
// trainer).
bool patch_image(const HdPack &pack, const PackSource &source, const std::vector<uint8_t> &patch,
                 const std::string &rom_path, std::vector<uint8_t> &patched, std::vector<uint8_t> &original,
                 std::string *error)
{
    std::vector<uint8_t> image;
    if (!read_text_path(rom_path, image) || image.size() < 16 || std::memcmp(image.data(), "NES\x1A", 4) != 0)
        return fail(error, k_need_image);
    // This SHA-1 covers the whole file, header included, unlike the CRC further down.
    if (source.imported && !source.imported->patch_sha1.empty() && sha1_hex(image) != source.imported->patch_sha1)
        return fail(error, "The selected Mesen pack requires a different original ROM revision");
    // Bit 2 of byte 6 marks a 512-byte trainer after the 16-byte iNES header, so the ROM data
    // starts at 16 + 512 = 528 instead of 16.
    const size_t skip = (image[6] & 0x04) ? 528 : 16;
    // The iterators below start at skip, so the image must reach that far: 527 bytes are refused,
    // 528 give an empty remainder.
    if (skip == 528 && image.size() <= 527)
        return fail(error, "The original image has a truncated trainer");
    // Copied before patching, because ips_apply changes the image in place.
    original.assign(image.begin() + (ptrdiff_t)skip, image.end());
    if (!ips_apply(image, patch.data(), patch.size(), skip))
        return fail(error, k_bad_ips);
    char crc[9];
    // The sum starts after the header and so includes a trainer, although the two output images
    // leave the trainer out.
    std::snprintf(crc, sizeof crc, "%08x", (unsigned)vmod_crc32_compute(image.data() + 16, image.size() - 16));
    if (!pack.patched_rom_crc32.empty() && pack.patched_rom_crc32 != crc)
        return fail(error, "HD overlay does not match its declared CRC32");
    patched.assign(image.begin() + (ptrdiff_t)skip, image.end());
    return true;
}

} // namespace

// Applies the records in place and never resizes the image. On false, earlier records may already
// have been written, so the caller must discard the image. Offsets count from the start of the
// file, and records starting below skip are refused, which keeps header and trainer unchanged.
bool ips_apply(std::vector<uint8_t> &image, const uint8_t *patch, size_t patch_size, size_t skip)
{
    // The shortest accepted patch is "PATCH" plus "EOF", 8 bytes, which changes nothing.
    if (patch_size <= 7 || std::memcmp(patch, "PATCH", 5) != 0)
        return false;
    size_t at = 5;
    for (;;) {
        // Tested before a record is read, so these three bytes at a record boundary end the patch
        // and are not taken as the offset 0x454F46.
        if (patch_size - at >= 3 && std::memcmp(patch + at, "EOF", 3) == 0) {
            at += 3;
            if (at == patch_size)
                return true;
            // Three bytes after the marker are read as a final size, accepted only if it equals
            // the present size. Other trailing data fails.
            return patch_size - at == 3 && be(patch + at, 3) == image.size();
        }
        if (patch_size - at < 5)
            return false;
        const size_t offset = be(patch + at, 3);
        const size_t length = be(patch + at + 3, 2);
        at += 5;
        if (offset < skip)
            return false;
        if (length > 0) {
            // The offset is compared first because the subtraction is unsigned and would wrap past
            // the end. In an image of 600 bytes, offset 590 takes a length of 10 but not 11.
            if (patch_size - at < length || offset > image.size() || image.size() - offset < length)
                return false;
            std::memcpy(image.data() + offset, patch + at, length);
            at += length;
        } else {
            // Length zero marks a run: two bytes of count, then the fill byte. The record 00 02 10
            // 00 00 00 04 FF writes four 0xFF bytes at offset 528.
            if (patch_size - at < 3)
                return false;
            const size_t count = be(patch + at, 2);
            const uint8_t fill = patch[at + 2];
            at += 3;
            if (count == 0 || offset > image.size() || image.size() - offset < count)
                return false;
            std::memset(image.data() + offset, fill, count);
        }
    }
}

// Returns true without touching the runtime when the plan has no HD pack. Otherwise it gathers
// everything in locals first and stores it at the end.
bool snapshot_hd_pack(Runtime &runtime, const Validation &validation, const std::string &rom_path, std::string *error)
{
    const ResolvedPlugin *entry = nullptr;
    for (const ResolvedPlugin &plugin : validation.plugins) {
        if (plugin.plugin_id == k_hd_plugin) {
            entry = &plugin;
            break;
        }
    }
    if (!entry)
        return true;
    const Package *package = selected_package(runtime, entry->package_id);
    const HdPack *pack = nullptr;
    // If several descriptors name the feature, the last one is used.
    if (package)
        for (const HdPack &candidate : package->hd_packs)
            if (candidate.feature == entry->feature_id)
                pack = &candidate;
    if (!pack)
        return fail(error, "HD pack feature has no asset descriptor");

    PackSource source;
    if (!locate_pack(runtime, *package, *pack, source, error))
        return false;
    std::error_code ec;
    // The error code overloads turn an unreadable path into a plain "no", so it ends in this
    // message and not in an exception.
    if (!fs::is_directory(source.directory, ec) || !fs::is_regular_file(source.directory / "hires.txt", ec))
        return fail(error, "HD pack directory must contain hires.txt");
    static const PackWalkTexts texts = {
        .unsupported = "HD pack assets must be ordinary files and directories",
        .unsafe = nullptr,
        .too_large = "HD pack exceeds package asset limits",
        .cannot_inspect = "Cannot inspect HD pack assets: ",
    };
    std::vector<fs::path> files;
    std::string message;
    if (!walk_pack(source.directory, texts, files, message))
        return fail(error, message);

    // The order of these texts is part of the identity: moving, adding or dropping one changes the
    // digest of an unchanged pack.
    std::string input;
    for (const std::string *text : std::initializer_list<const std::string *>{
             &package->id, &package->version, &entry->feature_id, &runtime.game_id, &runtime.target_crc32,
             &pack->directory, &pack->patched_rom_crc32})
        add_text(input, *text);
    if (source.provider)
        add_text(input, source.provider->id);
    // Each file adds its relative path and content hash in the order walk_pack lists them, so a
    // rename changes the identity as an edit does, while moving the whole pack directory does not
    // by itself.
    for (const fs::path &relative : files) {
        std::vector<uint8_t> bytes;
        if (!read_file(source.directory / relative, bytes, message))
            return fail(error, message);
        add_text(input, generic_path_text(relative));
        add_text(input, sha1_hex(bytes));
    }

    std::vector<uint8_t> patched, original;
    if (!source.patch_name.empty()) {
        std::vector<uint8_t> patch;
        fs::path patch_file;
        if (!hd_asset_path(source.patch_root, source.patch_name, patch_file, &message) ||
            !read_file(patch_file, patch, message))
            return fail(error, message);
        // The patch's name and hash join the input too, so the same artwork with another patch
        // gets another identity.
        add_text(input, source.patch_name);
        add_text(input, sha1_hex(patch));
        if (!patch_image(*pack, source, patch, rom_path, patched, original, error))
            return false;
    } else if (pack->require_patch || !pack->patched_rom_crc32.empty()) {
        // Without a patch name, a pack that requires a patch or declares a patched CRC cannot be
        // met.
        return fail(error, k_missing_patch);
    } else if (source.imported && !source.imported->supported_rom_sha1.empty()) {
        // An unpatched import may list the ROM revisions it supports; the whole file's SHA-1 must
        // be among them, and an unreadable file counts as unsupported.
        std::vector<uint8_t> image;
        bool supported = read_text_path(rom_path, image);
        if (supported) {
            const std::string digest = sha1_hex(image);
            supported = false;
            for (const std::string &sha1 : source.imported->supported_rom_sha1)
                supported = supported || sha1 == digest;
        }
        if (!supported)
            return fail(error, "The selected Mesen pack does not support this original ROM revision");
    }
    const std::string identity = sha1_hex(input.data(), input.size());
    const std::string directory = vorel::mods::fs_path_text(source.directory);
    // size() leaves out the terminating zero, so a path of 511 bytes passes and one of 512 fails.
    if (directory.size() > k_directory_text_limit)
        return fail(error, "HD pack directory path is too long for the renderer");

    // The owned strings and buffers are stored first, since the record below takes raw pointers
    // into them. Changing one of them later without resetting the record would leave those
    // pointers stale.
    runtime.hd_pack_directory = directory;
    runtime.hd_pack_key = package->id + ":" + package->version + ":" + entry->feature_id;
    runtime.hd_pack_bytes = std::move(patched);
    runtime.hd_pack_extra = std::move(original);
    NESModHdPack &out = runtime.hd_pack;
    out = NESModHdPack{};
    out.directory = runtime.hd_pack_directory.c_str();
    // Turns 40 hex digits into 20 bytes, two at a time: for i = 3 the digits at 6 and 7 are read,
    // and "0a" becomes 10.
    for (int i = 0; i < 20; i++)
        out.sha1[i] = (uint8_t)std::stoul(identity.substr((size_t)i * 2, 2), nullptr, 16);
    out.provider = source.provider;
    // Without a patch both buffers are empty, so both pointers are null and the size is 0.
    out.overlay = runtime.hd_pack_bytes.empty() ? nullptr : runtime.hd_pack_bytes.data();
    out.original = runtime.hd_pack_extra.empty() ? nullptr : runtime.hd_pack_extra.data();
    // One size serves both images: they are cut at the same offset, and patching does not change
    // the length.
    out.overlay_size = (uint32_t)runtime.hd_pack_bytes.size();
    return true;
}

} // namespace pelnor
