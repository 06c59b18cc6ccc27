// NES mod runtime: the mod-set identity (the set text and the files of every package in it) and
// the transfer of package versions between peers as stored ZIP archives held in memory.
#include "mods/nes/mod_runtime_internal.h"

#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_zip_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelnor {

namespace fs = std::filesystem;

namespace {

// Turns a mod set into one identity hash and moves installed package versions between peers as
// archives in memory. The identity covers the set text plus a digest of the files of each package
// named in it, so two peers agree when both the choices and the files on disk agree. An export
// packs a version's directory, hashes the archive and hands over a heap block. An install checks
// the received bytes against the expected hash, writes them to a staging file, installs from that,
// rescans the catalog and validates again. The C entry points share the Runtime from state(),
// which must be initialized before they do real work.
constexpr const char *k_identity_prefix = "nes-modset/1\n";
// Stays below 65535, so the entry count fits the 16-bit field of the ZIP end record.
constexpr size_t k_package_archive_files = 4096;
constexpr uint64_t k_package_archive_limit = 268435456; // bytes before each file plus the file

// The 64 lower-case hex digits of a finished SHA-256.
std::string digest_text(pl_sha256_ctx &ctx)
{
    // Finishing consumes the context, so a caller must initialize it again before hashing anything
    // else.
    uint8_t digest[32];
    pl_sha256_final(&ctx, digest);
    // Two digits for each of the 32 bytes plus the terminator, which the returned string leaves
    // out.
    char hex[65];
    pl_hex_lower(digest, sizeof digest, hex);
    return std::string(hex, 64);
}

std::string digest_text(const void *data, size_t size)
{
    pl_sha256_ctx ctx;
    pl_sha256_init(&ctx);
    pl_sha256_update(&ctx, data, size);
    return digest_text(ctx);
}

// The package key of a set line: id "@" version, up to the first "/" after the first "@".
bool line_key(const std::string &line, std::string &key)
{
    const size_t at = line.find('@');
    if (at == std::string::npos)
        return false;
    const size_t slash = line.find('/', at + 1);
    if (slash == std::string::npos)
        return false;
    key = line.substr(0, slash);
    return true;
}

// What the central directory must repeat about a file after its bytes have been appended; the
// offset is that of the local header, not of the data.
struct ArchiveEntry {
    std::string name;
    uint32_t crc = 0, size = 0, offset = 0;
};

// Packs the version directory into a stored ZIP archive.
bool pack_package(const Package &package, std::vector<uint8_t> &archive, std::string &error)
{
    std::vector<fs::path> files;
    if (!package_files(package.path, files, error))
        return false;
    // package_files also succeeds with an empty list when the directory cannot be opened, so that
    // case is refused here too.
    if (files.empty()) {
        error = "package directory is empty";
        return false;
    }
    if (files.size() > k_package_archive_files) {
        error = "package has too many files";
        return false;
    }
    std::vector<ArchiveEntry> entries;
    for (const fs::path &relative : files) {
        ArchiveEntry entry;
        entry.name = generic_path_text(relative);
        if (entry.name.empty() || !safe_archive_name(entry.name)) {
            error = "unsafe path in package: " + vorel::mods::sealed_name(entry.name);
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!read_file(package.path / relative, bytes, error))
            return false;
        // With 268435000 bytes already packed, a file of 456 bytes still fits and one of 457 is
        // refused. Passing this test also keeps the offset and size below within 32 bits.
        if (archive.size() + bytes.size() > k_package_archive_limit) {
            error = "package exceeds the archive size limit";
            return false;
        }
        // Taken before the local header is appended, because the central directory has to point at
        // the header.
        entry.offset = (uint32_t)archive.size();
        entry.size = (uint32_t)bytes.size();
        entry.crc = pl_crc32(bytes.data(), bytes.size());
        pl_zip_put_local_header(archive, entry.name, entry.crc, entry.size);
        archive.insert(archive.end(), bytes.begin(), bytes.end());
        entries.push_back(std::move(entry));
    }
    // The central directory follows the last file; its start and length go into the end record,
    // through which a reader finds the entries.
    const size_t directory = archive.size();
    for (const ArchiveEntry &entry : entries)
        pl_zip_put_central_entry(archive, entry.name, entry.crc, entry.size, entry.offset);
    const size_t directory_size = archive.size() - directory;
    pl_zip_put_end_record(archive, (uint16_t)entries.size(), (uint32_t)directory_size, (uint32_t)directory);
    return true;
}

} // namespace

// Lists the regular files below the directory as relative paths and returns 1, or 0 with an error.
// One link anywhere in the tree fails the whole walk instead of being skipped. Empty directories
// leave no trace in the list, so they affect neither the archive nor the digest.
int package_files(const fs::path &directory, std::vector<fs::path> &files, std::string &error)
{
    files.clear();
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec);
    if (ec)
        return 1; // a directory that cannot be opened holds no files
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; the
    // test after it tells an error from a normal end.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code status_ec, link_ec;
        const fs::file_status status = fs::symlink_status(path, status_ec);
        if (status_ec) {
            error = "cannot walk the package: " + status_ec.message();
            return 0;
        }
        if (status.type() == fs::file_type::symlink || hd_path_is_link(path, link_ec)) {
            error = "unsafe path in package: " + generic_path_text(path.lexically_relative(directory));
            return 0;
        }
        if (status.type() == fs::file_type::regular)
            files.push_back(path.lexically_relative(directory));
    }
    if (ec) {
        error = "cannot walk the package: " + ec.message();
        return 0;
    }
    // Directory iteration order is unspecified, and the digest depends on the order, so sorting is
    // what makes two machines agree. Comparing by component puts "a/b" before "a-b", although
    // plain text comparison would do the reverse.
    std::sort(files.begin(), files.end()); // component by component
    return 1;
}

// Hashes name, size and content of each file in sorted order. Any failure gives empty text, which
// cannot be mistaken for a real digest of 64 digits.
std::string directory_digest(const fs::path &directory)
{
    std::vector<fs::path> files;
    std::string error;
    if (!package_files(directory, files, error))
        return "";
    pl_sha256_ctx ctx;
    pl_sha256_init(&ctx);
    for (const fs::path &relative : files) {
        const fs::path path = directory / relative;
        std::error_code ec;
        const uint64_t size = fs::file_size(path, ec);
        const std::string name = generic_path_text(relative);
        if (ec || name.empty())
            return "";
        // A file "a.txt" of 5 bytes contributes "a.txt", a newline, "5", a newline and then its
        // bytes. The size marks where the content ends, so bytes cannot move from one file to the
        // next without changing the hash.
        const std::string head = name + "\n" + std::to_string(size) + "\n";
        pl_sha256_update(&ctx, head.data(), head.size());
        // Feeds the hash in pieces of up to 65536 bytes, so a large file need not be held in
        // memory.
        const int read = vorel::mods::fs_read_chunks(
            path, 65536, [&ctx](const uint8_t *bytes, size_t n) { pl_sha256_update(&ctx, bytes, n); });
        if (read != 1)
            return "";
    }
    return digest_text(ctx);
}

// Recomputes on each call and overwrites the stored entry; set_identity is the one that reads the
// entry first and calls this when there is none.
std::string package_digest(Runtime &runtime, const Package &package)
{
    std::string &cached = runtime.package_digests[package.id + "@" + package.version];
    cached.clear(); // stands for a failed computation
    cached = directory_digest(package.path);
    return cached;
}

// Hashes the prefix, the set text and then one line per package, the key, "#" and the package
// digest. The prefix is part of the hashed data, so changing it changes the identity of each set.
std::string set_identity(Runtime &runtime, const std::string &text)
{
    std::string stream = k_identity_prefix + text;
    // Several feature lines of one package collapse into one key, and the keys come out in byte
    // order wherever they stood in the text.
    std::set<std::string> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then moves past the end of the text
        // and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string key;
        if (line_key(text.substr(start, end - start), key))
            keys.insert(key);
        start = end + 1;
    }
    for (const std::string &key : keys) {
        const size_t at = key.find('@');
        const std::string id = key.substr(0, at), version = key.substr(at + 1);
        std::string digest;
        auto versions = runtime.catalog.find(id);
        if (versions != runtime.catalog.end()) {
            auto installed = versions->second.find(version);
            if (installed != versions->second.end()) {
                // An existing entry is used as it is, even when empty. Code that changes a
                // package's files must drop or recompute its entry for the identity to follow.
                auto cached = runtime.package_digests.find(key);
                digest = cached != runtime.package_digests.end() ? cached->second
                                                                 : package_digest(runtime, installed->second);
            }
        }
        // A package that is not installed here adds its key with nothing after the "#", so its
        // identity differs from that of a peer that has the files.
        stream += key + "#" + digest + "\n";
    }
    return digest_text(stream.data(), stream.size());
}

} // namespace pelnor

using namespace pelnor;

namespace {

// A bounded "%s" print; returns the whole length of the text.
unsigned put_text(char *buf, unsigned size, const std::string &text)
{
    if (buf && size) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return (unsigned)text.size();
}

} // namespace

int nes_mod_runtime_export_package_c(const char *id, const char *version, void **blob, int *blob_size, char *digest,
                                     unsigned digest_size, char *error, unsigned error_size, void * /*context*/)
{
    // Outputs are emptied before any check, so a call that fails leaves no stale digest, block or
    // size behind.
    put_text(digest, digest_size, "");
    put_text(error, error_size, "");
    if (blob)
        *blob = nullptr;
    if (blob_size)
        *blob_size = 0;
    if (!id || !version || !blob || !blob_size) {
        put_text(error, error_size, "bad arguments");
        return 0;
    }
    Runtime &runtime = state();
    if (!runtime.initialized) {
        put_text(error, error_size, "the mod catalog is not loaded");
        return 0;
    }
    auto versions = runtime.catalog.find(id);
    if (versions == runtime.catalog.end() || versions->second.empty()) {
        put_text(error, error_size, std::string("not installed: ") + id);
        return 0;
    }
    auto installed = versions->second.find(version);
    if (installed == versions->second.end()) {
        put_text(error, error_size, std::string(id) + " is not installed at version " + version);
        return 0;
    }
    std::vector<uint8_t> archive;
    std::string message;
    if (!pack_package(installed->second, archive, message)) {
        put_text(error, error_size, message.empty() ? "could not pack the package" : message);
        return 0;
    }
    const std::string text = digest_text(archive.data(), archive.size());
    // The digest is optional, but a buffer that is given must hold 64 digits and the terminator.
    // Testing this before the allocation leaves no block to release on refusal.
    if (digest && digest_size < 65) {
        put_text(error, error_size, "digest buffer too small");
        return 0;
    }
    // On success the caller owns this block and must release it with free().
    void *block = std::malloc(archive.size());
    if (!block) {
        put_text(error, error_size, "out of memory packing the package");
        return 0;
    }
    std::memcpy(block, archive.data(), archive.size());
    put_text(digest, digest_size, text);
    *blob = block;
    *blob_size = (int)archive.size();
    return 1;
}

int nes_mod_runtime_install_blob_c(const void *data, unsigned size, const char *expected_digest, char *id,
                                   unsigned id_size, char *version, unsigned version_size, char *error,
                                   unsigned error_size, void * /*context*/)
{
    put_text(id, id_size, "");
    put_text(version, version_size, "");
    put_text(error, error_size, "");
    auto refuse = [&](const std::string &text) {
        put_text(error, error_size, text);
        return 0;
    };
    if (!data || size == 0)
        return refuse("nothing was received");
    if (!expected_digest || !*expected_digest)
        return refuse("refusing to install without a digest to check against");
    Runtime &runtime = state();
    if (!runtime.initialized)
        return refuse("the mod catalog is not loaded");
    if (size > k_read_file_limit)
        return refuse("archive is too large");
    std::string expected = expected_digest;
    // digest_text writes lower-case digits, so an upper-case digest has to be folded before the
    // comparison.
    for (char &c : expected)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    // The whole blob is hashed before anything is written, so a mismatch leaves the disk and the
    // catalog as they were.
    if (digest_text(data, size) != expected)
        return refuse("the package that arrived is not the one the host sent (digest mismatch); nothing was installed");

    std::error_code ec;
    fs::create_directories(runtime.root, ec);
    // The incoming file and its install under the root's lock, so that another copy's start-up
    // clean-up does not take them away half-way.
    RootLock lock(runtime.root, k_root_lock_wait_ms);
    // The lock object lives until the function returns, so the staging file, the install and the
    // rescan all happen under it.
    if (lock.busy)
        return refuse(k_root_busy);
    // A fresh staging file, created here and never through a link.
    fs::path staging;
    int fd = -1;
    uint64_t tick = vorel::mods::fs_wall_clock_ns();
    // A name already taken moves on to the next tick, for up to 64 names; any other open error
    // ends the search at once.
    for (int tries = 0; fd < 0 && tries < 64; tries++, tick++) {
        staging = runtime.root / (".incoming-" + std::to_string(tick) + ".nesmod");
        fd = pl_file_open_write(vorel::mods::fs_path_text(staging).c_str(), PL_FILE_NEW);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return refuse("cannot write the incoming package");
    const bool written = pl_file_write_all(fd, data, size) == 1;
    // The file is closed whether or not the write succeeded, and a failed close counts as a failed
    // write, since an error can first show up there.
    const bool closed = pl_file_close(fd) == 1;
    if (!written || !closed) {
        pl_file_unlink(vorel::mods::fs_path_text(staging).c_str());
        return refuse("cannot write the incoming package");
    }
    std::string installed_id, installed_version, message;
    const bool installed = install_archive(runtime, staging, installed_id, installed_version, message, true);
    // The staging file goes away whatever the outcome, before the result is looked at.
    pl_file_unlink(vorel::mods::fs_path_text(staging).c_str());
    if (!installed)
        return refuse(message.empty() ? "the package could not be installed" : message);
    message.clear();
    // The catalog must list the new version before it is selected and validated. A failure here
    // returns 0 although the package is already installed, and the id and version outputs stay
    // empty.
    if (!scan(runtime, message))
        return refuse(message.empty() ? "installed, but the catalog could not be re-read" : message);
    // Changes just the version of the package's selection, creating the selection if there was
    // none.
    runtime.selections[installed_id].version = installed_version;
    runtime.validation = validate(runtime);
    put_text(id, id_size, installed_id);
    put_text(version, version_size, installed_version);
    return 1;
}

// The identity of the committed set, or empty text and 0 before a commit. A full result has 64
// digits, so the buffer needs 65 bytes.
unsigned nes_mod_runtime_committed_identity_c(char *buf, unsigned size)
{
    Runtime &runtime = state();
    if (!runtime.initialized || !runtime.has_commit)
        return put_text(buf, size, "");
    return put_text(buf, size, set_identity(runtime, runtime.committed_set));
}

unsigned nes_mod_runtime_committed_set_c(char *buf, unsigned size)
{
    Runtime &runtime = state();
    if (!runtime.initialized || !runtime.has_commit)
        return put_text(buf, size, "");
    return put_text(buf, size, runtime.committed_set);
}

// Works from the set currently in effect, so unlike the committed identity it needs no earlier
// commit.
unsigned nes_mod_runtime_offer_identity_c(char *buf, unsigned size)
{
    Runtime &runtime = state();
    if (!runtime.initialized)
        return put_text(buf, size, "");
    return put_text(buf, size, set_identity(runtime, effective_set_text(runtime)));
}
