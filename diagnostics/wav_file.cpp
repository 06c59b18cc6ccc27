// The program's WAV writer (see diagnostics/wav_file.h).
#include "diagnostics/wav_file.h"

#include <cstdarg>
#include <cstring>

#include "diagnostics/atomic_file.h"
#include "platform/pl_fail.h"

namespace {

// Produces WAV data for three uses that share one header builder: refreshing the header of an open
// stream, building a whole file in memory, and storing such an image under a path. Numbers are
// written byte by byte, lowest first, so the result doesn't depend on the host's byte order.
void le16(uint8_t *at, uint16_t v)
{
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

void le32(uint8_t *at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        at[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

void wav_header_bytes(uint32_t rate, uint32_t samples, uint8_t h[WAV_HEADER_BYTES])
{
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + 2n - 8, so 236 for 100 samples.
    le32(h + 4, 2 * samples + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1); // PCM
    le16(h + 22, 1); // mono
    le32(h + 24, rate);
    le32(h + 28, 2u * rate);
    le16(h + 32, 2);
    le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, 2 * samples);
}

int wav_header(FILE *file, int rate, uint32_t samples)
{
    uint8_t h[WAV_HEADER_BYTES];
    wav_header_bytes((uint32_t)rate, samples, h);
    if (!file || std::fseek(file, 0, SEEK_SET) != 0)
        return 0;
    bool ok = std::fwrite(h, 1, sizeof h, file) == sizeof h;
    // The seek comes first so that the position returns to the end even after a failed write.
    return std::fseek(file, 0, SEEK_END) == 0 && ok;
}

int wav_encode_pcm16(const int16_t *samples, size_t count, uint32_t rate, std::vector<uint8_t> *out)
{
    // The limit is 2147483625 samples, which keeps the whole file below 4 GiB. A count of 0 may
    // come with null samples and yields a bare header.
    if (!out || rate == 0 || (count && !samples) || count > (0xFFFFFFFFu - 44) / 2)
        return 0;
    out->assign(WAV_HEADER_BYTES + count * 2, 0);
    wav_header_bytes(rate, (uint32_t)count, out->data());
    for (size_t i = 0; i < count; i++)
        le16(out->data() + WAV_HEADER_BYTES + 2 * i, (uint16_t)samples[i]);
    return 1;
}

int wav_write_pcm16(const char *path, const int16_t *samples, size_t count, uint32_t rate, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!path || !*path)
        return pl_fail(msg, msg_size, "wav: no file name");
    std::vector<uint8_t> image;
    if (!wav_encode_pcm16(samples, count, rate, &image))
        return pl_fail(msg, msg_size, "wav %s: bad rate or too many samples", path);
    if (!vorel_atomic_file_store(path, image.data(), image.size()))
        return pl_fail(msg, msg_size, "wav %s: cannot create the file", path);
    return 1;
}
