// The project's one home for checksums and digests: CRC-32 (ZIP/PNG/gzip), FNV-1a 32 and 64,
// SHA-1, SHA-256 and HMAC over both. Every other name for these algorithms is a thin wrapper
// over this module. All functions are pure, allocation-free and thread-safe; `data` may be null
// when its size is 0.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 with the reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF and final
// complement. 0 for an empty buffer.
uint32_t pl_crc32(const void *data, size_t size);

// Running CRC-32: start from 0 and feed pieces; pl_crc32_update(pl_crc32_update(0, a), b)
// equals pl_crc32 over a followed by b.
uint32_t pl_crc32_update(uint32_t crc, const void *data, size_t size);

constexpr uint32_t PL_FNV1A32_BASIS = 0x811c9dc5u;
constexpr uint64_t PL_FNV1A64_BASIS = 0xcbf29ce484222325ull;

// FNV-1a over `size` bytes, continuing from `h` (the offset basis for a fresh hash).
uint32_t pl_fnv1a32(const void *data, size_t size, uint32_t h = PL_FNV1A32_BASIS);
uint64_t pl_fnv1a64(const void *data, size_t size, uint64_t h = PL_FNV1A64_BASIS);

// Running SHA-256 (FIPS 180-4); caller-owned, no allocation.
struct pl_sha256_ctx {
    uint32_t state[8]; // working hash words
    uint64_t total;    // bytes fed so far
    uint32_t buffered; // bytes waiting in `block`, 0..63
    uint8_t block[64]; // partial block
};

void pl_sha256_init(pl_sha256_ctx *ctx);
void pl_sha256_update(pl_sha256_ctx *ctx, const void *data, size_t size);
// Pads and writes the 32-byte digest; initialise the context again before reusing it.
void pl_sha256_final(pl_sha256_ctx *ctx, uint8_t out[32]);
void pl_sha256(const void *data, size_t size, uint8_t out[32]);

// Running SHA-1 (FIPS 180-4); caller-owned, no allocation.
struct pl_sha1_ctx {
    uint32_t state[5]; // working hash words
    uint64_t total;    // bytes fed so far
    uint32_t buffered; // bytes waiting in `block`, 0..63
    uint8_t block[64]; // partial block
};

void pl_sha1_init(pl_sha1_ctx *ctx);
void pl_sha1_update(pl_sha1_ctx *ctx, const void *data, size_t size);
// Pads and writes the 20-byte digest; initialise the context again before reusing it.
void pl_sha1_final(pl_sha1_ctx *ctx, uint8_t out[20]);
void pl_sha1(const void *data, size_t size, uint8_t out[20]);

// HMAC (RFC 2104) with SHA-256 and SHA-1; keys longer than the 64-byte block are hashed first.
void pl_hmac_sha256(const void *key, size_t key_size, const void *msg, size_t msg_size, uint8_t out[32]);
void pl_hmac_sha1(const void *key, size_t key_size, const void *msg, size_t msg_size, uint8_t out[20]);

// Writes 2*size lower-case hexadecimal digits of `bytes` (first byte first) and a NUL to `out`,
// which must hold 2*size+1 characters.
void pl_hex_lower(const void *bytes, size_t size, char *out);
// The value 0..15 of one hexadecimal digit (either case); -1 for any other character.
int pl_hex_digit(char c);
