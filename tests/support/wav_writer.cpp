/*
 * Reads mono 16-bit PCM audio back from a WAV file and measures the pitch of a block of such
 * samples. The reader loads the whole file, checks its RIFF header, then walks the chunks in file
 * order, taking the rate from the format chunk and stopping at the first data chunk. The
 * measurement does not depend on the reader: it needs only a sample array, its length and the
 * rate, and keeps nothing between calls.
 */
#include "wav_writer.h"

#include "platform/pl_file.h"
#include "platform/pl_fail.h"

#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

} // namespace

int wav_read_pcm16(const char *path, std::vector<int16_t> *samples, uint32_t *rate, char *msg, size_t msg_size)
{
    if (!path || !samples)
        return pl_fail(msg, msg_size, "wav: no file name");
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 1, 1u << 30, &bytes, &size) != PL_FILE_READ_OK)
        return pl_fail(msg, msg_size, "wav %s: cannot open", path);
    std::vector<uint8_t> b(bytes, bytes + size);
    std::free(bytes);
    if (b.size() < 12 || std::memcmp(&b[0], "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
        return pl_fail(msg, msg_size, "wav %s: not a RIFF WAVE file", path);
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= b.size()) {
        uint32_t size = get32(&b[pos + 4]);
        // The loop condition leaves at least 8 bytes after pos, so the subtraction cannot wrap,
        // and body + size stays inside the buffer.
        if (size > b.size() - pos - 8)
            return pl_fail(msg, msg_size, "wav %s: truncated chunk", path);
        const uint8_t *body = &b[pos + 8];
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            if (size < 16 || get16(body) != 1 || get16(body + 2) != 1 || get16(body + 14) != 16)
                return pl_fail(msg, msg_size, "wav %s: not mono 16-bit PCM", path);
            if (rate)
                *rate = get32(body + 4);
            have_fmt = true;
        } else if (!std::memcmp(&b[pos], "data", 4)) {
            if (!have_fmt)
                return pl_fail(msg, msg_size, "wav %s: data before format", path);
            samples->resize(size / 2);
            for (size_t i = 0; i < size / 2; i++)
                (*samples)[i] = (int16_t)get16(body + 2 * i);
            return 1;
        }
        // Chunks are padded to an even length that size does not count: a 5-byte chunk advances
        // pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return pl_fail(msg, msg_size, "wav %s: no data chunk", path);
}

double wav_measure_frequency(const int16_t *samples, size_t count, uint32_t rate)
{
    if (!samples || count < 4 || rate == 0)
        return 0.0;
    double mean = 0.0, power = 0.0;
    for (size_t i = 0; i < count; i++)
        mean += samples[i];
    mean /= (double)count;
    for (size_t i = 0; i < count; i++)
        power += (samples[i] - mean) * (samples[i] - mean);
    double threshold = 0.5 * std::sqrt(power / (double)count);
    if (threshold <= 0.0)
        return 0.0;
    // Schmitt trigger: a rise counts once the signal has been below -threshold and then
    // passes +threshold, so ringing around the mean does not add crossings.
    double first = -1.0, last = -1.0;
    size_t rises = 0;
    bool low = false;
    for (size_t i = 1; i < count; i++) {
        double a = samples[i - 1] - mean, b = samples[i] - mean;
        if (b < -threshold)
            low = true;
        if (low && a < threshold && b >= threshold) {
            // Places the rise between two samples: a = -100, b = 300 and a threshold of 100 put it
            // half a sample after i - 1.
            double t = (double)(i - 1) + (threshold - a) / (b - a);
            if (first < 0.0)
                first = t;
            last = t;
            rises++;
            low = false;
        }
    }
    if (rises < 2)
        return 0.0;
    // The first and last of n rises are n - 1 periods apart: at 48000 Hz, 3 rises from 10 to 210
    // give 48000 * 2 / 200 = 480 Hz.
    return (double)rate * (double)(rises - 1) / (last - first);
}
