// Checksums and digests against published test vectors (FIPS 180 examples, RFC 2202, RFC 4231,
// the FNV reference values and the CRC-32 check value), and running updates in every split.
#include "platform/pl_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *bytes, size_t size)
{
    std::string out(2 * size + 1, '\0');
    pl_hex_lower(bytes, size, out.data());
    out.resize(2 * size);
    return out;
}

std::string sha256_hex(const std::string &s)
{
    uint8_t d[32];
    pl_sha256(s.data(), s.size(), d);
    return hex(d, 32);
}

std::string sha1_hex(const std::string &s)
{
    uint8_t d[20];
    pl_sha1(s.data(), s.size(), d);
    return hex(d, 20);
}

TEST(PlDigest, ChecksumVectors)
{
    EXPECT_EQ(pl_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(pl_crc32(nullptr, 0), 0u);
    EXPECT_EQ(pl_crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    struct {
        const char *text;
        uint32_t fnv32;
        uint64_t fnv64;
    } cases[] = {
        {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
        {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
        {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
    };
    for (const auto &c : cases) {
        size_t n = std::string(c.text).size();
        EXPECT_EQ(pl_fnv1a32(c.text, n), c.fnv32) << c.text;
        EXPECT_EQ(pl_fnv1a64(c.text, n), c.fnv64) << c.text;
    }
    // Continuing from an earlier value is the hash of the concatenation.
    EXPECT_EQ(pl_fnv1a32("bar", 3, pl_fnv1a32("foo", 3)), 0xbf9cf968u);
    EXPECT_EQ(pl_fnv1a64("bar", 3, pl_fnv1a64("foo", 3)), 0x85944171f73967e8ull);
}

TEST(PlDigest, ShaVectors)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // One million 'a', fed in uneven pieces.
    std::string a(1000000, 'a');
    pl_sha256_ctx c256;
    pl_sha1_ctx c1;
    pl_sha256_init(&c256);
    pl_sha1_init(&c1);
    for (size_t at = 0, step = 1; at < a.size(); at += step, step = step * 3 % 1001 + 1) {
        size_t n = std::min(step, a.size() - at);
        pl_sha256_update(&c256, a.data() + at, n);
        pl_sha1_update(&c1, a.data() + at, n);
    }
    uint8_t d256[32], d1[20];
    pl_sha256_final(&c256, d256);
    pl_sha1_final(&c1, d1);
    EXPECT_EQ(hex(d256, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex(d1, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(PlDigest, RunningUpdatesMatchOneCallAtEverySplit)
{
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 37 + 11);
    uint8_t whole256[32], whole1[20];
    pl_sha256(data.data(), data.size(), whole256);
    pl_sha1(data.data(), data.size(), whole1);
    uint32_t whole_crc = pl_crc32(data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split++) {
        pl_sha256_ctx c256;
        pl_sha1_ctx c1;
        pl_sha256_init(&c256);
        pl_sha1_init(&c1);
        pl_sha256_update(&c256, data.data(), split);
        pl_sha256_update(&c256, data.data() + split, data.size() - split);
        pl_sha1_update(&c1, data.data(), split);
        pl_sha1_update(&c1, data.data() + split, data.size() - split);
        uint8_t d256[32], d1[20];
        pl_sha256_final(&c256, d256);
        pl_sha1_final(&c1, d1);
        ASSERT_EQ(hex(d256, 32), hex(whole256, 32)) << split;
        ASSERT_EQ(hex(d1, 20), hex(whole1, 20)) << split;
        uint32_t crc =
            pl_crc32_update(pl_crc32_update(0, data.data(), split), data.data() + split, data.size() - split);
        ASSERT_EQ(crc, whole_crc) << split;
    }
}

TEST(PlDigest, HmacVectors)
{
    struct {
        std::string key, msg, sha256, sha1;
    } cases[] = {
        // RFC 4231 case 1 / RFC 2202 case 1 (20 bytes of 0x0b).
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        // Case 2 of both: a short key.
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // RFC 4231 case 6 / RFC 2202 case 6: a key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", ""},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", "",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto &c : cases) {
        if (!c.sha256.empty()) {
            uint8_t d[32];
            pl_hmac_sha256(c.key.data(), c.key.size(), c.msg.data(), c.msg.size(), d);
            EXPECT_EQ(hex(d, 32), c.sha256) << c.msg;
        }
        if (!c.sha1.empty()) {
            uint8_t d[20];
            pl_hmac_sha1(c.key.data(), c.key.size(), c.msg.data(), c.msg.size(), d);
            EXPECT_EQ(hex(d, 20), c.sha1) << c.msg;
        }
    }
}

} // namespace
