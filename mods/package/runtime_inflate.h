// DEFLATE decoder (RFC 1951) of the mod-package library: one whole entry held in memory.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorel::mods {

// Bit reader over the compressed bytes of one entry. Bits are taken least significant first.
struct DeflateBits {
    const uint8_t *next = nullptr; // next input byte
    const uint8_t *end = nullptr;  // end of the entry's compressed bytes
    uint64_t buffer = 0;           // bits read ahead, lowest first
    int count = 0;                 // number of valid bits in `buffer`
};

// A canonical Huffman code: number of codes of each length and the symbols ordered by code
// length, then by symbol value.
struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};   // counts[0] unused
    std::array<uint16_t, 320> symbols{}; // the first `symbol_count` are valid
    int symbol_count = 0;
};

// Builds a canonical table from code lengths (0 = symbol unused). Fails for a length above 15,
// for all-zero (or no) lengths and for an over-subscribed code; incomplete codes are accepted.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &table);

// Decodes one symbol, reading the code most significant bit first. Fails when input runs out,
// when 15 bits match no code, or when the code points past the table's symbols.
bool decode_symbol(DeflateBits &bits, const DeflateHuffman &table, int &symbol);

// Decodes a raw DEFLATE stream of `compressed_size` bytes that must yield exactly
// `expected_size` bytes. `output` is replaced; it never grows beyond `expected_size`. Returns
// false on any malformed, truncated, short or overlong stream (output content then undefined).
// Bytes after the final block are ignored.
bool inflate_deflate(const uint8_t *data, size_t compressed_size, size_t expected_size, std::vector<uint8_t> &output);

} // namespace vorel::mods
