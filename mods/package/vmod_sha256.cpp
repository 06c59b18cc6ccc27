// SHA-256 names of the mod-package library over platform/pl_digest.h.
#include "mods/package/vmod_sha256.h"

#include "mods/package/runtime_fs.h"

#include <cstring>
#include <vector>

void vmod_sha256_init(vmod_sha256_context *ctx) { pl_sha256_init(ctx); }

void vmod_sha256_update(vmod_sha256_context *ctx, const void *data, size_t length)
{
    pl_sha256_update(ctx, data, length);
}

void vmod_sha256_final(vmod_sha256_context *ctx, uint8_t digest[32]) { pl_sha256_final(ctx, digest); }

void vmod_sha256_compute(const void *data, size_t length, uint8_t digest[32]) { pl_sha256(data, length, digest); }

bool vmod_sha256_bytes(const void *data, size_t length, uint8_t *digest)
{
    // Null data passes only with length 0 and then gives the digest of the empty message. On
    // refusal the digest buffer is left untouched.
    if (!digest || (!data && length != 0))
        return false;
    vmod_sha256_compute(data, length, digest);
    return true;
}

std::string vmod_sha256_hex(const uint8_t digest[32])
{
    char hex[65];
    pl_hex_lower(digest, 32, hex);
    return std::string(hex, 64);
}

namespace vorel::mods {

bool sha256_file(const std::filesystem::path &path, std::string &hex, std::string *error)
{
    vmod_sha256_context ctx;
    vmod_sha256_init(&ctx);
    // Feeding the hash piece by piece gives the same digest as one call over the whole file, while
    // memory stays at one 64 KiB buffer whatever the file size.
    int rc =
        fs_read_chunks(path, 65536, [&](const uint8_t *data, size_t size) { vmod_sha256_update(&ctx, data, size); });
    // 0 means the open failed, -1 that a read broke off after some chunks may already have been
    // hashed. The partial state is dropped and hex keeps its old value.
    if (rc != 1) {
        if (error)
            *error = rc == 0 ? "Cannot read original image or resource" : "Original image or resource read failed";
        return false;
    }
    uint8_t digest[32];
    vmod_sha256_final(&ctx, digest);
    hex = vmod_sha256_hex(digest);
    return true;
}

} // namespace vorel::mods
