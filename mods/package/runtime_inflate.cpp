// DEFLATE decoder: stored, fixed and dynamic blocks, symbols decoded bit by bit from
// canonical code tables.
#include "mods/package/runtime_inflate.h"

#include <cstring>

namespace vorel::mods {

namespace {

// Expands a raw DEFLATE stream into a byte vector, block by block. The entry point reads each
// block header, then either copies stored bytes or builds a literal/length table and a distance
// table and runs the symbol loop with them. One bit reader passes by reference through these
// steps, so each must consume exactly its own bits for the next to start in the right place. The
// output vector doubles as the history for back references.
const uint8_t k_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Indexed by length symbol minus 257, like the extra-bit counts below: symbol 266 gives index 9,
// base 13 and one extra bit, so a length of 13 or 14.
const uint16_t k_length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t k_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t k_distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t k_distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bytes are loaded only until n bits are present. Callers ask for at most 16, so the 64-bit buffer
// cannot overflow. With n = 0 nothing is read and out becomes 0, which length and distance symbols
// without extra bits rely on.
bool get_bits(DeflateBits &b, int n, uint32_t &out)
{
    while (b.count < n) {
        if (b.next == b.end)
            return false;
        b.buffer |= (uint64_t)*b.next++ << b.count;
        b.count += 8;
    }
    out = (uint32_t)(b.buffer & ((1ull << n) - 1));
    b.buffer >>= n;
    b.count -= n;
    return true;
}

bool stored_block(DeflateBits &b, size_t expected, std::vector<uint8_t> &out)
{
    // Input is loaded in whole bytes, so count modulo 8 is the unread rest of the current byte. A
    // stored block's length field starts at the next byte boundary, so that rest is discarded.
    int drop = b.count & 7;
    b.buffer >>= drop;
    b.count -= drop;
    uint32_t len = 0, nlen = 0;
    if (!get_bits(b, 16, len) || !get_bits(b, 16, nlen))
        return false;
    // The second field is the one's complement of the first, so the two match exactly when they
    // add up to 0xFFFF, such as 0x0005 and 0xFFFA.
    if (len + nlen != 0xFFFFu)
        return false;
    if (out.size() + len > expected)
        return false;
    while (len > 0 && b.count >= 8) {
        out.push_back((uint8_t)b.buffer);
        b.buffer >>= 8;
        b.count -= 8;
        len--;
    }
    if ((size_t)(b.end - b.next) < len)
        return false;
    out.insert(out.end(), b.next, b.next + len);
    b.next += len;
    return true;
}

bool codes(DeflateBits &b, const DeflateHuffman &lit, const DeflateHuffman &dist, size_t expected,
           std::vector<uint8_t> &out)
{
    for (;;) {
        int sym = 0;
        if (!decode_symbol(b, lit, sym))
            return false;
        if (sym < 256) {
            if (out.size() >= expected)
                return false;
            out.push_back((uint8_t)sym);
            continue;
        }
        if (sym == 256)
            return true;
        sym -= 257;
        if (sym >= 29)
            return false;
        uint32_t extra = 0;
        if (!get_bits(b, k_length_extra[sym], extra))
            return false;
        size_t length = k_length_base[sym] + extra;
        int dsym = 0;
        if (!decode_symbol(b, dist, dsym) || dsym > 29)
            return false;
        if (!get_bits(b, k_distance_extra[dsym], extra))
            return false;
        size_t distance = k_distance_base[dsym] + extra;
        if (distance > out.size() || out.size() + length > expected)
            return false;
        // The copy may overlap its own output: with distance 1 and length 5 the last byte is
        // repeated five times. Going byte by byte makes each new byte available to the next step.
        size_t from = out.size() - distance;
        for (size_t i = 0; i < length; i++)
            out.push_back(out[from + i]);
    }
}

bool fixed_tables(DeflateHuffman &lit, DeflateHuffman &dist)
{
    // All 288 symbols and 32 distances take part, though codes() refuses the last two of each,
    // because canonical codes depend on how many symbols share each length.
    std::vector<uint8_t> lengths(288);
    for (int i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    if (!build_huffman(lengths, lit))
        return false;
    return build_huffman(std::vector<uint8_t>(32, 5), dist);
}

bool dynamic_tables(DeflateBits &b, DeflateHuffman &lit, DeflateHuffman &dist)
{
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!get_bits(b, 5, hlit) || !get_bits(b, 5, hdist) || !get_bits(b, 4, hclen))
        return false;
    size_t nlit = hlit + 257, ndist = hdist + 1, nclen = hclen + 4;
    std::vector<uint8_t> clen(19, 0);
    for (size_t i = 0; i < nclen; i++) {
        uint32_t v = 0;
        if (!get_bits(b, 3, v))
            return false;
        clen[k_order[i]] = (uint8_t)v;
    }
    DeflateHuffman lencode;
    if (!build_huffman(clen, lencode))
        return false;
    // Both sets of lengths are read as one sequence, since a repeat run may cross from the
    // literal/length part into the distance part. They are split once all are present.
    std::vector<uint8_t> lengths;
    size_t total = nlit + ndist;
    lengths.reserve(total);
    while (lengths.size() < total) {
        int sym = 0;
        if (!decode_symbol(b, lencode, sym))
            return false;
        if (sym < 16) {
            lengths.push_back((uint8_t)sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat = 0;
        // Symbol 16 repeats the previous length 3 to 6 times and so needs one before it; 17 and 18
        // write runs of 3 to 10 and 11 to 138 zeros.
        if (sym == 16) {
            if (lengths.empty() || !get_bits(b, 2, repeat))
                return false;
            value = lengths.back();
            repeat += 3;
        } else if (sym == 17) {
            if (!get_bits(b, 3, repeat))
                return false;
            repeat += 3;
        } else if (sym == 18) {
            if (!get_bits(b, 7, repeat))
                return false;
            repeat += 11;
        } else {
            return false;
        }
        if (lengths.size() + repeat > total)
            return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    std::vector<uint8_t> litlen(lengths.begin(), lengths.begin() + (ptrdiff_t)nlit);
    std::vector<uint8_t> distlen(lengths.begin() + (ptrdiff_t)nlit, lengths.end());
    return build_huffman(litlen, lit) && build_huffman(distlen, dist);
}

} // namespace

bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table)
{
    if (lengths.size() > table.symbols.size())
        return false;
    std::array<uint16_t, 16> counts{};
    for (uint8_t len : lengths) {
        if (len > 15)
            return false;
        counts[len]++;
    }
    if (counts[0] == lengths.size())
        return false;
    // left counts the codes still free: it doubles with each added bit and loses the codes
    // assigned. Lengths {1, 2, 2} give 1, then 0, a complete code; {1, 1, 1} gives -1 and is
    // refused.
    int left = 1;
    for (int len = 1; len <= 15; len++) {
        left <<= 1;
        left -= counts[len];
        if (left < 0)
            return false;
    }
    std::array<uint16_t, 16> offsets{};
    for (int len = 1; len < 15; len++)
        offsets[len + 1] = (uint16_t)(offsets[len] + counts[len]);
    table.counts = counts;
    table.counts[0] = 0;
    table.symbol_count = 0;
    for (size_t sym = 0; sym < lengths.size(); sym++) {
        if (lengths[sym] != 0) {
            // Each length has its own write position; visiting symbols in ascending order keeps
            // them sorted within a length, as the index arithmetic in decode_symbol requires.
            table.symbols[offsets[lengths[sym]]++] = (uint16_t)sym;
            table.symbol_count++;
        }
    }
    return true;
}

bool decode_symbol(DeflateBits &bits, const DeflateHuffman &table, int &symbol)
{
    // first is the lowest code of the current length and index the position of its symbol. For
    // lengths {1, 2, 2} and bits 1, 0: the one-bit code 1 lies outside the single code 0, so index
    // becomes 1 and first 2; the two-bit code 2 then selects symbols[1].
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
        uint32_t bit = 0;
        if (!get_bits(bits, 1, bit))
            return false;
        code |= (int)bit;
        int count = table.counts[len];
        if (code - first >= 0 && code - first < count) {
            int at = index + code - first;
            if (at >= table.symbol_count)
                return false;
            symbol = table.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

bool inflate_deflate(const uint8_t *data, size_t compressed_size, size_t expected_size, std::vector<uint8_t> &output)
{
    output.clear();
    output.reserve(expected_size);
    DeflateBits bits;
    bits.next = data;
    bits.end = data ? data + compressed_size : data;
    DeflateHuffman lit, dist;
    for (;;) {
        uint32_t final = 0, type = 0;
        if (!get_bits(bits, 1, final) || !get_bits(bits, 2, type))
            return false;
        bool ok = false;
        if (type == 0) {
            ok = stored_block(bits, expected_size, output);
        } else if (type == 1) {
            ok = fixed_tables(lit, dist) && codes(bits, lit, dist, expected_size, output);
        } else if (type == 2) {
            ok = dynamic_tables(bits, lit, dist) && codes(bits, lit, dist, expected_size, output);
        }
        if (!ok)
            return false;
        if (final)
            break;
    }
    // The block decoders only refuse too much output; a stream that yields too little is caught
    // here.
    return output.size() == expected_size;
}

} // namespace vorel::mods
