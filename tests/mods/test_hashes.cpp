// CRC-32 and SHA-256 of the mod-package library against published vectors.
#include "mods/package/vmod_crc32.h"
#include "mods/package/vmod_sha256.h"
#include "mods_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

namespace {

// Hex text lets a digest be compared directly with a published string and shows both values when a
// check fails.
std::string sha_hex(const std::string &text)
{
    uint8_t digest[32];
    vmod_sha256_compute(text.data(), text.size(), digest);
    return vmod_sha256_hex(digest);
}

TEST(VmodCrc32, CheckValueAndTable)
{
    EXPECT_EQ(vmod_crc32_compute("123456789", 9), 0xCBF43926u);
    // A null pointer is accepted when the length is 0, and the CRC of no bytes is 0.
    EXPECT_EQ(vmod_crc32_compute(nullptr, 0), 0u);
    uint8_t one = 0x80; // a single byte exercises one table entry
    EXPECT_EQ(vmod_crc32_compute("a", 1), 0xE8B7BE43u);
    EXPECT_NE(vmod_crc32_compute(&one, 1), 0u);
}

struct ShaVector {
    std::string input;
    const char *digest;
};

TEST(VmodSha256, NistVectors)
{
    // Lengths are picked around the 64-byte block: 0, 3, 56 (padding spills into a second block),
    // 112 (two blocks) and 1000000, which is exactly 15625 blocks, so the padding gets a block to
    // itself.
    const ShaVector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const ShaVector &v : vectors)
        EXPECT_EQ(sha_hex(v.input), v.digest) << "length " << v.input.size();
}

TEST(VmodSha256, OneAndTwoBlockFinalStep)
{
    // 55 bytes pad in one block, 56 and 64 need a second one.
    const struct {
        // Padding adds at least 9 bytes, a marker and an 8-byte length: 55 + 9 = 64 just fits, 56
        // + 9 = 65 does not, and 64 leaves a full block followed by one of padding alone.
        size_t length;
        const char *digest;
    } cases[] = {
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
    };
    for (const auto &c : cases) {
        std::string data;
        for (size_t i = 0; i < c.length; i++)
            data.push_back((char)i);
        EXPECT_EQ(sha_hex(data), c.digest) << c.length;
    }
}

TEST(VmodSha256, PiecewiseUpdatesEqualOneCall)
{
    // The fixed seed repeats the same data and the same cuts on each run, so a failing round can
    // be reproduced.
    std::mt19937 rng(7);
    std::string data(5000, 0);
    for (char &c : data)
        c = (char)rng();
    uint8_t whole[32];
    vmod_sha256_compute(data.data(), data.size(), whole);
    for (int round = 0; round < 50; round++) {
        // Each round needs a newly initialised context, as the digest depends on everything fed in
        // since the init.
        vmod_sha256_context ctx;
        vmod_sha256_init(&ctx);
        size_t at = 0;
        while (at < data.size()) {
            // Pieces are 0 to 129 bytes: empty updates, ones that leave a block partly filled, and
            // ones spanning more than two blocks. The minimum makes the last piece end exactly at
            // 5000.
            size_t n = std::min<size_t>(rng() % 130, data.size() - at);
            vmod_sha256_update(&ctx, data.data() + at, n);
            at += n;
        }
        uint8_t digest[32];
        vmod_sha256_final(&ctx, digest);
        ASSERT_EQ(0, std::memcmp(whole, digest, 32)) << "round " << round;
    }
}

TEST(VmodSha256, BytesRefusesNullPointers)
{
    uint8_t digest[32];
    // Null with length 0 counts as the empty message and gives its digest; null with a length, or
    // a null output, is refused by returning false.
    EXPECT_TRUE(vmod_sha256_bytes(nullptr, 0, digest));
    EXPECT_EQ(vmod_sha256_hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(vmod_sha256_bytes(nullptr, 1, digest));
    EXPECT_FALSE(vmod_sha256_bytes("abc", 3, nullptr));
}

TEST(VmodSha256, FileDigests)
{
    TempDir tmp;
    auto dir = tmp.path;
    {
        // The temporary stream creates the file and closes it at the end of the statement, leaving
        // it with no bytes.
        std::ofstream(dir / "empty", std::ios::binary);
    }
    {
        // The enclosing scope closes the stream, so all bytes are on disk before the file is
        // hashed.
        std::ofstream f(dir / "big", std::ios::binary);
        // 17 bytes past 64 KiB, so a reader that works in chunks of a power of two up to that size
        // ends on a partial one.
        std::string block(65536 + 17, 'a');
        f << block;
    }
    std::string hex, error;
    EXPECT_TRUE(vorel::mods::sha256_file(dir / "empty", hex, &error));
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(vorel::mods::sha256_file(dir / "big", hex, &error));
    EXPECT_EQ(hex, sha_hex(std::string(65536 + 17, 'a')));
    EXPECT_FALSE(vorel::mods::sha256_file(dir / "missing", hex, &error));
    EXPECT_EQ(error, "Cannot read original image or resource");
    // A folder is not a file to read.
    error.clear();
    // On Linux a folder can be opened for reading and fails only at the read itself, so this
    // reaches a different failure than the missing file, with the same message expected.
    EXPECT_FALSE(vorel::mods::sha256_file(dir, hex, &error));
    EXPECT_EQ(error, "Cannot read original image or resource");
}

} // namespace
