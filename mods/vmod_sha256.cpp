// SHA-256 (FIPS 180-4).
#include "mods/vmod_sha256.h"

#include "mods/runtime_fs.h"

#include <cstring>
#include <vector>

namespace {

const uint32_t k_round[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t state[8], const uint8_t *block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[i * 4] << 24 | (uint32_t)block[i * 4 + 1] << 16 |
               (uint32_t)block[i * 4 + 2] << 8 | (uint32_t)block[i * 4 + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                      k_round[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

void vmod_sha256_init(vmod_sha256_context *ctx)
{
    static const uint32_t initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    std::memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void vmod_sha256_update(vmod_sha256_context *ctx, const void *data, size_t length)
{
    if (length == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->total += length;
    if (ctx->buffered > 0) {
        size_t take = 64 - (size_t)ctx->buffered;
        if (take > length)
            take = length;
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64)
            return;
        compress(ctx->state, ctx->block);
        ctx->buffered = 0;
    }
    while (length >= 64) {
        compress(ctx->state, p);
        p += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(ctx->block, p, length);
        ctx->buffered = length;
    }
}

void vmod_sha256_final(vmod_sha256_context *ctx, uint8_t digest[32])
{
    uint64_t bits = ctx->total * 8;
    size_t n = (size_t)ctx->buffered;
    ctx->block[n++] = 0x80;
    if (n > 56) {
        std::memset(ctx->block + n, 0, 64 - n);
        compress(ctx->state, ctx->block);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    for (int i = 0; i < 8; i++)
        ctx->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++) {
        digest[i * 4] = (uint8_t)(ctx->state[i] >> 24);
        digest[i * 4 + 1] = (uint8_t)(ctx->state[i] >> 16);
        digest[i * 4 + 2] = (uint8_t)(ctx->state[i] >> 8);
        digest[i * 4 + 3] = (uint8_t)ctx->state[i];
    }
    ctx->buffered = 0;
}

void vmod_sha256_compute(const void *data, size_t length, uint8_t digest[32])
{
    vmod_sha256_context ctx;
    vmod_sha256_init(&ctx);
    vmod_sha256_update(&ctx, data, length);
    vmod_sha256_final(&ctx, digest);
}

bool vmod_sha256_bytes(const void *data, size_t length, uint8_t *digest)
{
    if (!digest || (!data && length != 0))
        return false;
    vmod_sha256_compute(data, length, digest);
    return true;
}

std::string vmod_sha256_hex(const uint8_t digest[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 32; i++) {
        hex[i * 2] = digits[digest[i] >> 4];
        hex[i * 2 + 1] = digits[digest[i] & 15];
    }
    return hex;
}

namespace vorel::mods {

bool sha256_file(const std::filesystem::path &path, std::string &hex, std::string *error)
{
    vmod_sha256_context ctx;
    vmod_sha256_init(&ctx);
    int rc = fs_read_chunks(path, 65536, [&](const uint8_t *data, size_t size) {
        vmod_sha256_update(&ctx, data, size);
    });
    if (rc != 1) {
        if (error)
            *error = rc == 0 ? "Cannot read original image or resource"
                             : "Original image or resource read failed";
        return false;
    }
    uint8_t digest[32];
    vmod_sha256_final(&ctx, digest);
    hex = vmod_sha256_hex(digest);
    return true;
}

} // namespace vorel::mods
