// SHA-256 (FIPS 180-4) of the mod-package library: package, archive, ROM and resource digests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/pl_digest.h"

// Running SHA-256 state; caller-owned, no allocation. The names of this header are thin
// wrappers over the project's one SHA-256 (platform/pl_digest.h).
using vmod_sha256_context = pl_sha256_ctx;

// Sets the initial hash values; total and buffered count zero.
void vmod_sha256_init(vmod_sha256_context *ctx);
// Feeds `length` bytes (data may be null when length is 0).
void vmod_sha256_update(vmod_sha256_context *ctx, const void *data, size_t length);
// Pads, finishes and writes the 32-byte digest (hash words big-endian). The context must be
// initialised again before reuse.
void vmod_sha256_final(vmod_sha256_context *ctx, uint8_t digest[32]);
// init + update + final in one call.
void vmod_sha256_compute(const void *data, size_t length, uint8_t digest[32]);
// As compute, but returns 0 when `digest` is null or `data` is null with a non-zero length.
bool vmod_sha256_bytes(const void *data, size_t length, uint8_t *digest);
// The 64 lower-case hexadecimal digits of a digest, first byte first.
std::string vmod_sha256_hex(const uint8_t digest[32]);

namespace vorel::mods {

// SHA-256 of a whole file as 64 lower-case hex digits in `hex`. On failure returns false and
// sets `error` (when given) to "Cannot read original image or resource" (cannot open) or
// "Original image or resource read failed" (read error).
bool sha256_file(const std::filesystem::path &path, std::string &hex, std::string *error);

} // namespace vorel::mods
