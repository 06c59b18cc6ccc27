// NES mod runtime: the mod-set identity (the set text and the files of every package in it) and
// the transfer of package versions between peers as stored ZIP archives held in memory.
#include "mods/mod_runtime_internal.h"

#include "platform/pl_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelnor {

namespace fs = std::filesystem;

namespace {

// Computes a SHA-256 fingerprint of a mod set, covering both the set's text and the contents of
// the packages it names. The two exported functions at the end choose the text, committed or
// currently selected, and pass it to set_identity, which extracts the package keys and adds one
// digest per package. A package digest comes from walking its directory in a fixed order and
// hashing names, sizes and bytes. Digests are kept in the Runtime, so both identities share them.
constexpr const char *k_identity_prefix = "nes-modset/1\n";

// The 64 lower-case hex digits of a finished SHA-256.
std::string digest_text(pl_sha256_ctx &ctx)
{
    uint8_t digest[32];
    pl_sha256_final(&ctx, digest);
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

} // namespace

// Lists regular files as paths relative to directory. On a 0 return, files may hold a partial
// list, so callers must not use it.
int package_files(const fs::path &directory, std::vector<fs::path> &files, std::string &error)
{
    files.clear();
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec);
    if (ec)
        return 1; // a directory that cannot be opened holds no files
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code status_ec, link_ec;
        // symlink_status does not follow links, so a link is seen as itself and refused, not
        // replaced by its target.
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
    // A failed increment also ends the loop, so ec is what tells an aborted walk from a complete
    // one.
    if (ec) {
        error = "cannot walk the package: " + ec.message();
        return 0;
    }
    // Directory iteration order is unspecified, and the digest depends on order. Comparing by
    // component puts "a/b" before "a.txt", whereas plain byte order would reverse them.
    std::sort(files.begin(), files.end()); // component by component
    return 1;
}

std::string package_digest(Runtime &runtime, const Package &package)
{
    const std::string key = package.id + "@" + package.version;
    // A reference into the map: clearing it first means every early return leaves an empty digest
    // stored under this key.
    std::string &cached = runtime.package_digests[key];
    cached.clear();
    std::vector<fs::path> files;
    std::string error;
    if (!package_files(package.path, files, error))
        return cached;
    pl_sha256_ctx ctx;
    pl_sha256_init(&ctx);
    std::vector<uint8_t> piece(65536);
    for (const fs::path &relative : files) {
        const fs::path path = package.path / relative;
        std::error_code ec;
        const uint64_t size = fs::file_size(path, ec);
        const std::string name = generic_path_text(relative);
        if (ec || name.empty())
            return cached;
        // Name and size frame each file's bytes, so content cannot shift between neighbouring
        // files unnoticed. A 3-byte "a.txt" holding "xyz" feeds "a.txt\n3\nxyz".
        const std::string head = name + "\n" + std::to_string(size) + "\n";
        pl_sha256_update(&ctx, head.data(), head.size());
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            return cached;
        size_t got;
        while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0)
            pl_sha256_update(&ctx, piece.data(), got);
        // fread returns 0 at end of file and on error alike; the flag must be read before fclose.
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed)
            return cached;
    }
    cached = digest_text(ctx);
    return cached;
}

std::string set_identity(Runtime &runtime, const std::string &text)
{
    std::string stream = k_identity_prefix + text;
    // The set drops repeats, as several lines can name one package version, and gives a sorted
    // order independent of the lines.
    std::set<std::string> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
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
                auto cached = runtime.package_digests.find(key);
                // A stored digest is reused without rereading files, even an empty one.
                digest = cached != runtime.package_digests.end() ? cached->second
                                                                 : package_digest(runtime, installed->second);
            }
        }
        // A version not in the catalog still adds its line, as "id@version#" with nothing after
        // the "#".
        stream += key + "#" + digest + "\n";
    }
    return digest_text(stream.data(), stream.size());
}

} // namespace pelnor

using namespace pelnor;

namespace {

unsigned put_identity(char *buf, unsigned size, const std::string &text)
{
    if (buf && size) {
        // Truncates to leave room for the terminator: size 10 stores 9 characters, yet the return
        // value is still 64 for a full identity.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return (unsigned)text.size();
}

} // namespace

unsigned nes_mod_runtime_committed_identity_c(char *buf, unsigned size)
{
    Runtime &runtime = state();
    if (!runtime.initialized || !runtime.has_commit)
        return put_identity(buf, size, "");
    return put_identity(buf, size, set_identity(runtime, runtime.committed_set));
}

unsigned nes_mod_runtime_offer_identity_c(char *buf, unsigned size)
{
    Runtime &runtime = state();
    if (!runtime.initialized)
        return put_identity(buf, size, "");
    return put_identity(buf, size, set_identity(runtime, effective_set_text(runtime)));
}
