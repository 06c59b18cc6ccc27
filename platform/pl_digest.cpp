/*
 * Computes checksums, SHA digests and HMACs over byte buffers. CRC-32 and FNV-1a walk the bytes
 * with the running value as their only state. Both SHA variants take one path: init loads the
 * starting words, update passes through md_update, which hands 64-byte blocks to the variant's
 * compression function, and final passes through md_final, which feeds the padding through
 * md_update before storing the state big-endian. A context therefore needs init first, then any
 * number of updates, then one final. hmac runs such a sequence twice, and the data shared between
 * calls is constant tables.
 */
#include "platform/pl_digest.h"

#include <cstring>

namespace {

// Entry n is what eight single-bit CRC steps make of byte n, so pl_crc32_update can take a whole
// byte per lookup. For n = 128, seven shifts bring the bit down to 1 and the eighth step yields
// 0xEDB88320; entry 0 stays 0. The constexpr constructor lets the table be built at compile time.
struct Crc32Table {
    uint32_t v[256];
    constexpr Crc32Table() : v()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
            v[n] = c;
        }
    }
};
constexpr Crc32Table k_crc32;

// For both rotations n must be 1 to 31, since n = 0 would shift a 32-bit value by 32, which is
// undefined. The calls here use constants from 1 to 30.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t *p)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more promoted to int would
    // run into the sign bit at << 24. Reading byte by byte also works for any alignment and host
    // byte order.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

const uint32_t k_sha256_round[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// Mixes one block into state; block must have 64 readable bytes. The additions rely on unsigned
// wrap-around, which is the modulo 2^32 arithmetic SHA-256 is defined with.
void sha256_compress(uint32_t state[8], const uint8_t *block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + i * 4);
    // Stretches the 16 message words to 64, each new one from four earlier ones: w[16] comes from
    // w[0], w[1], w[9] and w[14]. The words must therefore be filled in ascending order.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_sha256_round[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The working words move down one place, starting from h so that each is copied before it
        // is overwritten. t1 and t2 are computed first because they need the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the previous state, not stored over it, which chains this block to
    // those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void sha1_compress(uint32_t state[5], const uint8_t *block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + i * 4);
    // Here w[16] comes from w[13], w[8], w[2] and w[0]; the rotation by one bit is what separates
    // SHA-1 from the older SHA-0.
    for (int i = 16; i < 80; i++)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        // The 80 rounds fall into four groups of 20 with their own constant: b chooses between c
        // and d, then parity, then the majority of the three, then parity again.
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdcu;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6u;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// The Merkle-Damgard buffering both SHA variants share: whole blocks go straight to the
// compression function, the rest waits in the context's block.
template <typename Ctx, typename Compress>
void md_update(Ctx *ctx, const void *data, size_t size, Compress compress)
{
    // Leaving here keeps a null data pointer with size 0 away from memcpy.
    if (size == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->total += size;
    // Tops up a waiting partial block first, so bytes are hashed in the order they came. With 60
    // buffered and 100 arriving, 4 complete the block, the loop below compresses 64 and the last
    // 32 are kept.
    if (ctx->buffered > 0) {
        size_t take = 64 - ctx->buffered;
        if (take > size)
            take = size;
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += (uint32_t)take;
        p += take;
        size -= take;
        // The block is still short and all input is used up; compressing now would hash stale
        // bytes from the rest of the block.
        if (ctx->buffered < 64)
            return;
        compress(ctx->state, ctx->block);
        ctx->buffered = 0;
    }
    while (size >= 64) {
        compress(ctx->state, p);
        p += 64;
        size -= 64;
    }
    // buffered is 0 at this point, so the remainder, at most 63 bytes, goes to the start of the
    // block.
    if (size > 0) {
        std::memcpy(ctx->block, p, size);
        ctx->buffered = (uint32_t)size;
    }
}

// words is the digest length in 32-bit words, 8 for SHA-256 and 5 for SHA-1; out must hold four
// times as many bytes.
template <typename Ctx, typename Compress>
void md_final(Ctx *ctx, uint8_t *out, int words, Compress compress)
{
    // Taken before any padding is fed, because md_update adds the padding to total as well and the
    // trailer must give the message length alone.
    uint64_t bits = ctx->total * 8;
    uint8_t pad[72] = {0x80};
    // Pads with 0x80 and zeros up to byte 56 of a block, leaving 8 for the length. With 3 bytes
    // buffered the pad is 53 and 3 + 53 + 8 = 64, one block; with 60 buffered it is also 60 and
    // the sum is 128, two blocks. The longest pad is 64, at 56 buffered, which fits the array.
    size_t pad_len = (ctx->buffered < 56) ? 56 - ctx->buffered : 120 - ctx->buffered;
    uint8_t length[8];
    for (int i = 0; i < 8; i++)
        length[i] = (uint8_t)(bits >> (56 - 8 * i));
    uint64_t total = ctx->total;
    md_update(ctx, pad, pad_len, compress);
    md_update(ctx, length, 8, compress);
    ctx->total = total;
    for (int i = 0; i < words; i++)
        store_be32(out + 4 * i, ctx->state[i]);
}

// HMAC (RFC 2104) over any of the hashes above; N is the digest size.
template <size_t N, typename Ctx, typename Init, typename Update, typename Final>
void hmac(const void *key, size_t key_size, const void *msg, size_t msg_size, uint8_t *out, Init init, Update update,
          Final final)
{
    // The key always fills a 64-byte block: a short one keeps the zeros behind it, and a longer
    // one is replaced by its N-byte digest, also followed by zeros.
    uint8_t block[64] = {0};
    if (key_size > sizeof block) {
        Ctx ctx;
        init(&ctx);
        update(&ctx, key, key_size);
        final(&ctx, block);
    } else if (key_size > 0) {
        std::memcpy(block, key, key_size);
    }
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof pad; i++)
        pad[i] = block[i] ^ 0x36;
    uint8_t inner[N];
    Ctx ctx;
    init(&ctx);
    update(&ctx, pad, sizeof pad);
    update(&ctx, msg, msg_size);
    final(&ctx, inner);
    // The outer pad is derived from block again, not from the inner pad, which already carries the
    // 0x36 mask.
    for (size_t i = 0; i < sizeof pad; i++)
        pad[i] = block[i] ^ 0x5c;
    init(&ctx);
    update(&ctx, pad, sizeof pad);
    update(&ctx, inner, N);
    // out is written last, after key and msg have been read in full, so it may overlap either of
    // them.
    final(&ctx, out);
}

} // namespace

uint32_t pl_crc32_update(uint32_t crc, const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // The complement on entry undoes the one on return, which is what lets pieces be chained. A
    // start value of 0 becomes the register 0xFFFFFFFF, and with no bytes the result is crc
    // unchanged.
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; i++)
        c = (c >> 8) ^ k_crc32.v[(c ^ p[i]) & 0xFFu];
    return ~c;
}

uint32_t pl_crc32(const void *data, size_t size) { return pl_crc32_update(0, data, size); }

uint32_t pl_fnv1a32(const void *data, size_t size, uint32_t h)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // The XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1. The
    // product wraps modulo 2^32, and with size 0 h comes back unchanged.
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x01000193u;
    return h;
}

uint64_t pl_fnv1a64(const void *data, size_t size, uint64_t h)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x00000100000001B3ull;
    return h;
}

void pl_sha256_init(pl_sha256_ctx *ctx)
{
    static const uint32_t initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    std::memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void pl_sha256_update(pl_sha256_ctx *ctx, const void *data, size_t size)
{
    md_update(ctx, data, size, sha256_compress);
}

void pl_sha256_final(pl_sha256_ctx *ctx, uint8_t out[32]) { md_final(ctx, out, 8, sha256_compress); }

void pl_sha256(const void *data, size_t size, uint8_t out[32])
{
    pl_sha256_ctx ctx;
    pl_sha256_init(&ctx);
    pl_sha256_update(&ctx, data, size);
    pl_sha256_final(&ctx, out);
}

void pl_sha1_init(pl_sha1_ctx *ctx)
{
    static const uint32_t initial[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    std::memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void pl_sha1_update(pl_sha1_ctx *ctx, const void *data, size_t size) { md_update(ctx, data, size, sha1_compress); }

void pl_sha1_final(pl_sha1_ctx *ctx, uint8_t out[20]) { md_final(ctx, out, 5, sha1_compress); }

void pl_sha1(const void *data, size_t size, uint8_t out[20])
{
    pl_sha1_ctx ctx;
    pl_sha1_init(&ctx);
    pl_sha1_update(&ctx, data, size);
    pl_sha1_final(&ctx, out);
}

void pl_hmac_sha256(const void *key, size_t key_size, const void *msg, size_t msg_size, uint8_t out[32])
{
    // The explicit 32 sizes the buffer for the inner digest, so it must equal what the given final
    // function writes; the same holds for 20 with SHA-1.
    hmac<32, pl_sha256_ctx>(key, key_size, msg, msg_size, out, pl_sha256_init, pl_sha256_update, pl_sha256_final);
}

void pl_hmac_sha1(const void *key, size_t key_size, const void *msg, size_t msg_size, uint8_t out[20])
{
    hmac<20, pl_sha1_ctx>(key, key_size, msg, msg_size, out, pl_sha1_init, pl_sha1_update, pl_sha1_final);
}

int pl_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Letters continue after the ten digits: 'c' gives 2 + 10 = 12.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void pl_hex_lower(const void *bytes, size_t size, char *out)
{
    static const char digits[] = "0123456789abcdef";
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // The high half of each byte comes first, so the bytes 0x0A 0xF3 give "0af3". With size 0 only
    // the terminator is written.
    for (size_t i = 0; i < size; i++) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    out[2 * size] = 0;
}
