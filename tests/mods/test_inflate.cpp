// The library's DEFLATE decoder against zlib's raw inflate, and the RFC 1951 edge cases.
#include "mods/package/runtime_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

using vorel::mods::build_huffman;
using vorel::mods::decode_symbol;
using vorel::mods::DeflateBits;
using vorel::mods::DeflateHuffman;
using vorel::mods::inflate_deflate;

namespace {

std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t> &in, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate of a whole stream; false unless it ends cleanly.
bool zlib_inflate(const std::vector<uint8_t> &in, size_t limit, std::vector<uint8_t> &out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.assign(limit + 1, 0);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

std::vector<uint8_t> sample(std::mt19937 &rng)
{
    size_t size = rng() % 6000;
    std::vector<uint8_t> data(size);
    switch (rng() % 4) {
    case 0: // noise: stored blocks at low levels
        for (auto &b : data)
            b = (uint8_t)rng();
        break;
    case 1: { // small alphabet text
        const char *words[] = {"mod ", "package ", "zorvan ", "feature ", "\n", "0123"};
        size_t at = 0;
        while (at < size) {
            const char *w = words[rng() % 6];
            for (; *w && at < size; w++)
                data[at++] = (uint8_t)*w;
        }
        break;
    }
    case 2: // long runs: long matches and distance 1
        for (size_t at = 0; at < size;) {
            uint8_t v = (uint8_t)rng();
            size_t run = 1 + rng() % 600;
            for (size_t k = 0; k < run && at < size; k++)
                data[at++] = v;
        }
        break;
    default: // repeats at far distances
        for (size_t i = 0; i < size; i++)
            data[i] = i >= 4000 ? data[i - 4000 + (rng() % 3)] : (uint8_t)(rng() % 16);
        break;
    }
    return data;
}

TEST(Inflate, EqualsZlibOnRandomInputs)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::mt19937 rng(20261216);
    int block_types[4] = {0, 0, 0, 0};
    const int rounds = 10000;
    for (int i = 0; i < rounds; i++) {
        std::vector<uint8_t> data = sample(rng);
        int level = i % 10;
        int strategy = strategies[(i / 10) % 5];
        std::vector<uint8_t> packed = zlib_deflate(data, level, strategy);
        ASSERT_FALSE(packed.empty());
        block_types[(packed[0] >> 1) & 3]++;
        std::vector<uint8_t> oracle, ours;
        ASSERT_TRUE(zlib_inflate(packed, data.size(), oracle));
        ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), data.size(), ours))
            << "round " << i << " level " << level << " strategy " << strategy;
        ASSERT_EQ(ours, oracle) << "round " << i;
        ASSERT_EQ(ours, data) << "round " << i;
        // One byte more or less than the declared size fails.
        if (!data.empty()) {
            ASSERT_FALSE(inflate_deflate(packed.data(), packed.size(), data.size() - 1, ours)) << i;
        }
        ASSERT_FALSE(inflate_deflate(packed.data(), packed.size(), data.size() + 1, ours)) << i;
        EXPECT_LE(ours.size(), data.size() + 1);
        // A stream cut anywhere before its end fails (check a few cut points per round).
        if (i % 10 == 0 && packed.size() > 1) {
            size_t cut = rng() % packed.size();
            ASSERT_FALSE(inflate_deflate(packed.data(), cut, data.size(), ours)) << "cut " << cut;
        }
    }
    EXPECT_GT(block_types[0], 0) << "no stored blocks";
    EXPECT_GT(block_types[1], 0) << "no fixed blocks";
    EXPECT_GT(block_types[2], 0) << "no dynamic blocks";
}

TEST(Inflate, EveryTruncationFails)
{
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)((i * 7) ^ (i >> 5));
    for (int level : {0, 1, 9}) {
        std::vector<uint8_t> packed = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> out;
        ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), data.size(), out));
        for (size_t cut = 0; cut < packed.size(); cut++)
            ASSERT_FALSE(inflate_deflate(packed.data(), cut, data.size(), out)) << level << " " << cut;
        // Bytes after the final block are ignored.
        packed.push_back(0xAB);
        ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), data.size(), out));
    }
}

// Writes a DEFLATE bit stream: fields least significant bit first, Huffman codes most
// significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void bit(int b)
    {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() |= (uint8_t)((b & 1) << used++);
    }
    void field(uint32_t value, int n)
    {
        for (int i = 0; i < n; i++)
            bit((int)(value >> i) & 1);
    }
    void code(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit((int)(value >> i) & 1);
    }
    void align() { used = 8; }
    void fixed_literal(int sym)
    {
        if (sym < 144)
            code(0x30 + sym, 8);
        else if (sym < 256)
            code(0x190 + sym - 144, 9);
        else if (sym < 280)
            code(sym - 256, 7);
        else
            code(0xC0 + sym - 280, 8);
    }
};

bool run(const BitWriter &w, size_t expected, std::vector<uint8_t> &out)
{
    return inflate_deflate(w.bytes.data(), w.bytes.size(), expected, out);
}

TEST(Inflate, StoredBlocks)
{
    std::vector<uint8_t> out;
    { // LEN 0 is valid
        BitWriter w;
        w.field(1, 1), w.field(0, 2), w.align(), w.field(0, 16), w.field(0xFFFF, 16);
        EXPECT_TRUE(run(w, 0, out));
        EXPECT_TRUE(out.empty());
    }
    { // NLEN not the complement of LEN
        BitWriter w;
        w.field(1, 1), w.field(0, 2), w.align(), w.field(0, 16), w.field(0xFFFE, 16);
        EXPECT_FALSE(run(w, 0, out));
    }
    { // three bytes, then a declared size one short
        BitWriter w;
        w.field(1, 1), w.field(0, 2), w.align(), w.field(3, 16), w.field(0xFFFC, 16);
        w.field('a', 8), w.field('b', 8), w.field('c', 8);
        EXPECT_TRUE(run(w, 3, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
        EXPECT_FALSE(run(w, 2, out));
        EXPECT_LE(out.size(), 2u);
        EXPECT_FALSE(run(w, 4, out));
    }
}

TEST(Inflate, FixedBlockCases)
{
    std::vector<uint8_t> out;
    { // length 258 at distance 1 repeats the last byte
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('x');
        w.fixed_literal(285);
        w.code(0, 5);
        w.fixed_literal(256);
        ASSERT_TRUE(run(w, 259, out));
        EXPECT_EQ(out, std::vector<uint8_t>(259, 'x'));
        EXPECT_FALSE(run(w, 258, out)); // one byte more than declared
    }
    { // overlapping copy with period 2
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('a'), w.fixed_literal('b');
        w.fixed_literal(258); // length 4
        w.code(1, 5);         // distance 2
        w.fixed_literal(256);
        ASSERT_TRUE(run(w, 6, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "ababab");
    }
    { // a distance reaching before the start of the output
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(257);
        w.code(1, 5); // distance 2 with one byte of output
        w.fixed_literal(256);
        EXPECT_FALSE(run(w, 4, out));
    }
    for (int bad : {286, 287}) { // reserved length symbols
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(bad);
        w.code(0, 5);
        w.fixed_literal(256);
        EXPECT_FALSE(run(w, 10, out)) << bad;
    }
    for (int bad : {30, 31}) { // reserved distance symbols
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('a');
        w.fixed_literal(257);
        w.code((uint32_t)bad, 5);
        w.fixed_literal(256);
        EXPECT_FALSE(run(w, 4, out)) << bad;
    }
    { // block type 3
        BitWriter w;
        w.field(1, 1), w.field(3, 2), w.field(0, 16);
        EXPECT_FALSE(run(w, 0, out));
    }
    { // a literal past the declared size
        BitWriter w;
        w.field(1, 1), w.field(1, 2);
        w.fixed_literal('a'), w.fixed_literal('b'), w.fixed_literal(256);
        EXPECT_FALSE(run(w, 1, out));
        EXPECT_LE(out.size(), 1u);
    }
    { // a non-final block then a final one; no final block at all fails
        BitWriter w;
        w.field(0, 1), w.field(1, 2), w.fixed_literal('a'), w.fixed_literal(256);
        BitWriter open = w;
        w.field(1, 1), w.field(1, 2), w.fixed_literal('b'), w.fixed_literal(256);
        ASSERT_TRUE(run(w, 2, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
        EXPECT_FALSE(run(open, 1, out));
    }
}

TEST(Inflate, DynamicBlockCases)
{
    std::vector<uint8_t> out;
    // Code-length code with symbols 0 and 16 of length 1 (HCLEN 0: lengths for 16, 17, 18, 0).
    auto header = [](BitWriter &w, int hlit, int hdist) {
        w.field(1, 1), w.field(2, 2);
        w.field((uint32_t)hlit, 5), w.field((uint32_t)hdist, 5), w.field(0, 4);
        w.field(1, 3), w.field(0, 3), w.field(0, 3), w.field(1, 3);
    };
    { // the first code-length symbol is 16: no previous length
        BitWriter w;
        header(w, 0, 0);
        w.code(1, 1); // symbol 16
        w.field(0, 2);
        EXPECT_FALSE(run(w, 0, out));
    }
    { // all code-length codes zero
        BitWriter w;
        w.field(1, 1), w.field(2, 2), w.field(0, 5), w.field(0, 5), w.field(0, 4);
        w.field(0, 12);
        w.field(0, 16);
        EXPECT_FALSE(run(w, 0, out));
    }
    { // a distance code without any codes is refused
        // Code-length code: symbol 0 and symbol 1 of length 1 (order positions 3 and 17 need
        // HCLEN 14; simpler: lengths 16:0 17:0 18:0 0:1 8:0 7:0 9:0 6:0 10:0 5:0 11:0 4:0 12:0
        // 3:0 13:0 2:0 14:0 1:1).
        BitWriter w;
        w.field(1, 1), w.field(2, 2);
        w.field(0, 5), w.field(0, 5), w.field(14, 4);
        const int lens[18] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int l : lens)
            w.field((uint32_t)l, 3);
        // 257 literal/length lengths: symbol 0 and 256 get length 1, the rest 0; 1 distance
        // length of 0. Code-length symbol 0 has code 0, symbol 1 has code 1.
        for (int s = 0; s < 258; s++)
            w.code((s == 0 || s == 256) ? 1 : 0, 1);
        w.code(0, 1); // literal 0
        w.code(1, 1); // end of block
        EXPECT_FALSE(run(w, 1, out));
    }
    { // a repeat running past the total
        BitWriter w;
        header(w, 0, 0); // 258 lengths in all
        w.code(0, 1);    // a zero length, then repeat it
        for (int k = 0; k < 86; k++)
            w.code(1, 1), w.field(0, 2); // 86 x 3 = 258 > 257 left
        EXPECT_FALSE(run(w, 0, out));
    }
}

TEST(Inflate, HuffmanTables)
{
    DeflateHuffman table;
    EXPECT_FALSE(build_huffman({}, table));
    EXPECT_FALSE(build_huffman({0, 0, 0}, table));
    EXPECT_FALSE(build_huffman({16}, table));
    EXPECT_FALSE(build_huffman({1, 1, 1}, table)); // over-subscribed
    EXPECT_TRUE(build_huffman({1}, table));        // incomplete: accepted
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, table));
    EXPECT_EQ(table.counts[1], 1);
    EXPECT_EQ(table.counts[2], 1);
    EXPECT_EQ(table.counts[3], 2);
    // Codes: symbol 1 -> 0, symbol 0 -> 10, symbol 2 -> 110, symbol 3 -> 111.
    uint8_t stream[] = {0b11011010, 0b00000001}; // bits LSB first: 0 | 1 0 | 1 1 0 | 1 1 1
    DeflateBits bits;
    bits.next = stream;
    bits.end = stream + 2;
    int symbol = -1;
    const int expect[] = {1, 0, 2, 3};
    for (int e : expect) {
        ASSERT_TRUE(decode_symbol(bits, table, symbol));
        EXPECT_EQ(symbol, e);
    }
    // An incomplete code: an unused code runs through 15 bits and fails.
    ASSERT_TRUE(build_huffman({1}, table));
    uint8_t ones[] = {0xFF, 0xFF};
    bits.next = ones, bits.end = ones + 2, bits.count = 0, bits.buffer = 0;
    EXPECT_FALSE(decode_symbol(bits, table, symbol));
    bits.next = ones, bits.end = ones, bits.count = 0, bits.buffer = 0;
    EXPECT_FALSE(decode_symbol(bits, table, symbol)); // no input
}

} // namespace
