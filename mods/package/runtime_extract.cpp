// ZIP extraction: writes parsed entries below a target folder, inflating and checking each.
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_inflate.h"
#include "mods/package/runtime_zip.h"
#include "mods/package/vmod_crc32.h"

#include <cerrno>
#include <system_error>

namespace vorel::mods {

namespace {

// Extraction walks the parsed entries in order: each name is checked, the payload is found through
// the entry's local header, inflated or taken as stored, compared with its checksum and only then
// written. Directory entries need just the name and link checks. The first failure ends the run
// with false and a message, and what earlier entries wrote stays on disk, so the caller has to
// deal with a half-filled folder.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// The bytes are widened to uint32_t before shifting, since a high byte shifted by 24 could
// overflow a signed int.
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Whether any existing component from `folder` (inclusive) down to `target` is a link.
bool crosses_link(const std::filesystem::path &folder, const std::filesystem::path &relative)
{
    // The folder is tested first, then each longer prefix: "m" with "a/b" tests m, m/a and m/a/b.
    // Components that do not exist yet count as no link, so the walk goes on past them.
    std::filesystem::path at = folder;
    if (fs_is_link(at))
        return true;
    for (const auto &part : relative) {
        at /= part;
        if (fs_is_link(at))
            return true;
    }
    return false;
}

// The reason of a failed write in words: a full disk is said as such.
std::string write_reason(int code)
{
    if (code == ENOSPC)
        return "the disk is full";
    return std::generic_category().message(code);
}

bool make_dirs(const std::filesystem::path &dir, std::string &message)
{
    std::error_code ec;
    // An existing directory makes this return false without an error, so success is judged by `ec`
    // alone.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        message = write_reason(ec.value());
        return false;
    }
    return true;
}

} // namespace

bool extract_zip(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                 const std::filesystem::path &folder, std::string *error)
{
    std::string message;
    if (fs_is_link(folder))
        return fail(error, "cannot create staging directory: the folder is a link");
    if (!make_dirs(folder, message))
        return fail(error, "cannot create staging directory: " + message);
    const size_t size = archive.size();
    // One buffer serves all deflated entries; `data` may point into it only until the next entry
    // is inflated.
    std::vector<uint8_t> inflated;
    for (const ZipEntry &entry : entries) {
        std::string tested = entry.name;
        if (!tested.empty() && tested.back() == '/')
            tested.pop_back();
        // Entries normally come from parse_zip; a name that slipped past it is refused here too,
        // so nothing lands outside the folder.
        if (!safe_archive_name(tested))
            return fail(error, "unsafe ZIP path: " + sealed_name(entry.name));
        // Going through u8string makes the name read as UTF-8 on every platform, not in the narrow
        // encoding of the system.
        std::filesystem::path relative(std::u8string(tested.begin(), tested.end()));
        std::filesystem::path out = folder / relative;
        if (entry.directory) {
            if (crosses_link(folder, relative))
                return fail(error, "cannot create archive directory: a path component is a link");
            if (!make_dirs(out, message))
                return fail(error, "cannot create archive directory: " + message);
            continue;
        }
        uint64_t at = entry.local_header_offset;
        // The bounds test comes first, so the signature is read only when the 30 fixed header
        // bytes lie inside the archive.
        if (at + 30 > size || le32(archive.data() + at) != 0x04034B50u)
            return fail(error, "ZIP local entry is invalid");
        // The lengths of the name and the extra field come from the local header itself. With the
        // header at 100, a name of 8 and an extra field of 4 bytes, the payload starts at 142.
        uint64_t start = at + 30 + le16(archive.data() + at + 26) + le16(archive.data() + at + 28);
        if (start + entry.compressed_size > size)
            return fail(error, "ZIP entry payload is invalid");
        const uint8_t *payload = archive.data() + start;
        const uint8_t *data = payload;
        size_t length = entry.uncompressed_size;
        if (entry.method == 8) {
            if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, inflated))
                return fail(error, "cannot inflate ZIP entry: " + sealed_name(entry.name));
            data = inflated.data();
        } else if (entry.method == 0) {
            // The checksum and the write below use the uncompressed size, while the bounds test
            // used the compressed one; equality keeps stored data inside the archive.
            if (entry.compressed_size != entry.uncompressed_size)
                return fail(error, "stored ZIP entry has inconsistent size");
        } else {
            return fail(error, "ZIP compression method is not supported");
        }
        if (vmod_crc32_compute(data, length) != entry.crc32)
            return fail(error, "ZIP entry checksum failed: " + sealed_name(entry.name));
        // The parents are tested before make_dirs, which would otherwise create folders through a
        // link; the full path is tested again once they exist.
        if (crosses_link(folder, relative.parent_path()))
            return fail(error, "cannot create archive parent directory: a path component is a link");
        if (!make_dirs(out.parent_path(), message))
            return fail(error, "cannot create archive parent directory: " + message);
        if (crosses_link(folder, relative))
            return fail(error, "cannot extract archive entry: " + sealed_name(entry.name));
        // Cleared so that a failure that sets no errno is not reported with the reason of an older
        // one.
        errno = 0;
        if (!fs_write_file(out, data, length)) {
            const int why = errno;
            return fail(error, "cannot extract archive entry: " + sealed_name(entry.name) +
                                   (why ? " (" + write_reason(why) + ")" : ""));
        }
    }
    return true;
}

} // namespace vorel::mods
