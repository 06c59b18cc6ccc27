/*
 * Checks the CRC-32 routines against known values, against zlib over seeded random buffers, and
 * for equal results when several threads call at once. The one-call form and the begin, update,
 * end sequence must agree, with the running state held by the caller between calls.
 */
#include "host/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <thread>
#include <vector>
#include <zlib.h>

TEST(Crc32, StandardCheckValueAndEmpty)
{
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    struct Case {
        const char *text;
        uint32_t want;
    } cases[] = {
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(crc32_compute(c.text, strlen(c.text)), c.want) << c.text;
}

TEST(Crc32, BeginUpdateEndMatchesOneCall)
{
    uint32_t state = 0;
    crc32_begin(&state);
    EXPECT_EQ(state, 0xFFFFFFFFu);
    crc32_update(&state, "1234", 4);
    uint32_t before = state;
    crc32_update(&state, "x", 0); // nothing to fold in
    EXPECT_EQ(state, before);
    crc32_update(&state, "56789", 5);
    EXPECT_EQ(crc32_end(state), 0xCBF43926u);
    EXPECT_EQ(crc32_end(state), 0xCBF43926u); // ending does not change the state
}

TEST(Crc32, EqualsZlibOverRandomBuffersAndSplits)
{
    // A fixed seed repeats the same buffers and cuts, so a failing round can be run again.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; round++) {
        size_t length = rng() % 5000;
        std::vector<unsigned char> data(length);
        for (auto &b : data)
            b = (unsigned char)rng();
        // Passing Z_NULL asks zlib for its starting value.
        uLong want = crc32(0L, Z_NULL, 0);
        want = crc32(want, data.data(), (uInt)length);
        EXPECT_EQ(crc32_compute(data.data(), length), (uint32_t)want) << "round " << round;
        // The guard avoids a modulo by zero. The cut is below length, so the first piece may be
        // empty.
        size_t cut = length ? rng() % length : 0;
        uint32_t state;
        crc32_begin(&state);
        crc32_update(&state, data.data(), cut);
        crc32_update(&state, data.data() + cut, length - cut);
        EXPECT_EQ(crc32_end(state), (uint32_t)want);
    }
}

TEST(Crc32, FirstCallsFromManyThreadsAgree)
{
    std::vector<uint32_t> results(8, 0);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector already at full size.
    for (size_t i = 0; i < results.size(); i++)
        threads.emplace_back([&results, i] { results[i] = crc32_compute("123456789", 9); });
    for (auto &t : threads)
        t.join();
    for (uint32_t r : results)
        EXPECT_EQ(r, 0xCBF43926u);
}
