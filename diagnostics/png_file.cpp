// The program's PNG writer (see diagnostics/png_file.h).
#include "diagnostics/png_file.h"

#include <cstring>

#include "diagnostics/atomic_file.h"
#include "platform/pl_digest.h"

namespace {

void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

// The CRC covers the type and the data but not the length, so start is taken after the length has
// gone in. An empty chunk such as IEND may pass null data.
void add_chunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, uint32_t length)
{
    put_be32(out, length);
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length)
        out.insert(out.end(), data, data + length);
    uint32_t crc = png_crc_update(0xFFFFFFFFu, out.data() + start, 4 + (size_t)length) ^ 0xFFFFFFFFu;
    put_be32(out, crc);
}

} // namespace

bool png_encode_argb(const uint32_t *pixels, int width, int height, int stride, std::vector<uint8_t> *result)
{
    if (!result)
        return false;
    std::vector<uint8_t> &out = *result;
    if (!pixels || width <= 0 || height <= 0 || stride < width)
        return false;
    // Each row is one filter byte plus three bytes per pixel. A 2 x 2 picture gives 2 * 7 = 14 raw
    // bytes, one block, and 2 + 14 + 5 + 4 = 25 bytes of IDAT.
    const uint64_t raw_size = (uint64_t)height * (3ull * (uint64_t)width + 1);
    if (raw_size > 0xFFFFFFF9ull)
        return false;
    // A stored deflate block holds at most 65535 bytes, so this rounds up: 65536 raw bytes need
    // two blocks, each with a 5-byte header.
    const uint64_t blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    const uint64_t idat_size = 2 + raw_size + 5 * blocks + 4;
    // PNG limits a chunk length to 2^31 - 1, and the whole picture goes into one IDAT chunk.
    if (idat_size > 0x7FFFFFFFull)
        return false;
    try {
        std::vector<uint8_t> raw;
        raw.reserve((size_t)raw_size);
        for (int y = 0; y < height; y++) {
            // Filter type 0 (none) must precede every row.
            raw.push_back(0);
            const uint32_t *row = pixels + (size_t)y * (size_t)stride;
            for (int x = 0; x < width; x++) {
                raw.push_back((uint8_t)(row[x] >> 16));
                raw.push_back((uint8_t)(row[x] >> 8));
                raw.push_back((uint8_t)row[x]);
            }
        }
        std::vector<uint8_t> z;
        z.reserve((size_t)idat_size);
        z.push_back(0x78);
        z.push_back(0x01);
        size_t pos = 0;
        do {
            size_t n = raw.size() - pos;
            if (n > 65535)
                n = 65535;
            bool last = pos + n == raw.size();
            // Bit 0 marks the last block and the zero type bits mean stored. The length follows
            // low byte first, then its complement: 14 is written as 0E 00 F1 FF.
            z.push_back(last ? 1 : 0);
            z.push_back((uint8_t)n);
            z.push_back((uint8_t)(n >> 8));
            z.push_back((uint8_t)~n);
            z.push_back((uint8_t)(~n >> 8));
            z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
            pos += n;
        } while (pos < raw.size());
        // Adler-32 of the raw bytes, headers excluded, closes the zlib stream. Unlike the block
        // lengths it is stored high byte first.
        uint32_t a = 1, b = 0;
        for (uint8_t c : raw) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        put_be32(z, b << 16 | a);

        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // The caller's vector is replaced only from here on, so its content counts only when true
        // is returned.
        out.assign(signature, signature + 8);
        std::vector<uint8_t> ihdr;
        put_be32(ihdr, (uint32_t)width);
        put_be32(ihdr, (uint32_t)height);
        // Eight bits per sample, colour type 2 (RGB), then the standard compression and filter
        // methods and no interlacing.
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        add_chunk(out, "IHDR", ihdr.data(), (uint32_t)ihdr.size());
        add_chunk(out, "IDAT", z.data(), (uint32_t)z.size());
        add_chunk(out, "IEND", nullptr, 0);
    } catch (...) {
        return false;
    }
    return true;
}

uint32_t png_crc_update(uint32_t crc, const uint8_t *data, size_t length)
{
    // The platform function takes and returns the finished CRC value, while callers here hold the
    // inverted register, hence the inversion on both sides.
    return ~pl_crc32_update(~crc, data, length);
}

int png_file_sink(FILE *file, const void *data, size_t length)
{
    return file && (length == 0 || std::fwrite(data, 1, length, file) == length);
}

int png_write_chunk(FILE *file, const char type[4], const uint8_t *data, uint32_t length)
{
    std::vector<uint8_t> out;
    try {
        add_chunk(out, type, data, length);
    } catch (...) {
        return -1;
    }
    return png_file_sink(file, out.data(), out.size()) ? 0 : -1;
}

int png_write_argb_stream(FILE *file, const uint32_t *pixels, int width, int height, int stride)
{
    std::vector<uint8_t> out;
    if (!file || !png_encode_argb(pixels, width, height, stride, &out))
        return -1;
    // Without the flush, a write error still waiting in the stream's buffer would be reported as
    // success. The stream stays open.
    return png_file_sink(file, out.data(), out.size()) && std::fflush(file) == 0 ? 0 : -1;
}

int png_write_argb(const char *path, const uint32_t *pixels, int width, int height, int stride)
{
    std::vector<uint8_t> out;
    if (!path || !png_encode_argb(pixels, width, height, stride, &out))
        return -1;
    return vorel_atomic_file_store(path, out.data(), out.size()) ? 0 : -1;
}

uint64_t frame_index_hash(const uint16_t *index)
{
    uint64_t h = PL_FNV1A64_BASIS;
    for (size_t i = 0; i < 256 * 240; i++) {
        const uint8_t le[2] = {(uint8_t)(index[i] & 0xFF), (uint8_t)(index[i] >> 8)};
        // Passing h back in as the seed makes the result equal to one run over all the bytes.
        h = pl_fnv1a64(le, sizeof le, h);
    }
    return h;
}
