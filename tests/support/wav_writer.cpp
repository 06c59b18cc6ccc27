#include "wav_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>

namespace {

int fail(char *msg, size_t msg_size, const char *fmt, ...) {
    if (msg && msg_size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, msg_size, fmt, ap);
        va_end(ap);
    }
    return 0;
}

void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

int wav_encode_pcm16(const int16_t *samples, size_t count, uint32_t rate, std::vector<uint8_t> *out) {
    if (!out || rate == 0 || (count && !samples) || count > (0xFFFFFFFFu - 44) / 2) return 0;
    uint32_t data = (uint32_t)(count * 2);
    std::vector<uint8_t> &b = *out;
    b.clear();
    b.reserve(44 + data);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, rate);
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (size_t i = 0; i < count; i++) put16(b, (uint16_t)samples[i]);
    return 1;
}

int wav_write_pcm16(const char *path, const int16_t *samples, size_t count, uint32_t rate,
                    char *msg, size_t msg_size) {
    if (!path || !*path) return fail(msg, msg_size, "wav: no file name");
    std::vector<uint8_t> image;
    if (!wav_encode_pcm16(samples, count, rate, &image))
        return fail(msg, msg_size, "wav %s: bad rate or too many samples", path);
    std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail(msg, msg_size, "wav %s: cannot create %s", path, tmp.c_str());
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return fail(msg, msg_size, "wav %s: write failed", path);
    }
    if (std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return fail(msg, msg_size, "wav %s: cannot replace the file", path);
    }
    return 1;
}

int wav_read_pcm16(const char *path, std::vector<int16_t> *samples, uint32_t *rate, char *msg,
                   size_t msg_size) {
    if (!path || !samples) return fail(msg, msg_size, "wav: no file name");
    FILE *f = std::fopen(path, "rb");
    if (!f) return fail(msg, msg_size, "wav %s: cannot open", path);
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    if (b.size() < 12 || std::memcmp(&b[0], "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        return fail(msg, msg_size, "wav %s: not a RIFF WAVE file", path);
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= b.size()) {
        uint32_t size = get32(&b[pos + 4]);
        if (size > b.size() - pos - 8) return fail(msg, msg_size, "wav %s: truncated chunk", path);
        const uint8_t *body = &b[pos + 8];
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            if (size < 16 || get16(body) != 1 || get16(body + 2) != 1 || get16(body + 14) != 16)
                return fail(msg, msg_size, "wav %s: not mono 16-bit PCM", path);
            if (rate) *rate = get32(body + 4);
            have_fmt = true;
        } else if (!std::memcmp(&b[pos], "data", 4)) {
            if (!have_fmt) return fail(msg, msg_size, "wav %s: data before format", path);
            samples->resize(size / 2);
            for (size_t i = 0; i < size / 2; i++) (*samples)[i] = (int16_t)get16(body + 2 * i);
            return 1;
        }
        pos += 8 + size + (size & 1);
    }
    return fail(msg, msg_size, "wav %s: no data chunk", path);
}

double wav_measure_frequency(const int16_t *samples, size_t count, uint32_t rate) {
    if (!samples || count < 4 || rate == 0) return 0.0;
    double mean = 0.0, power = 0.0;
    for (size_t i = 0; i < count; i++) mean += samples[i];
    mean /= (double)count;
    for (size_t i = 0; i < count; i++) power += (samples[i] - mean) * (samples[i] - mean);
    double threshold = 0.5 * std::sqrt(power / (double)count);
    if (threshold <= 0.0) return 0.0;
    // Schmitt trigger: a rise counts once the signal has been below -threshold and then
    // passes +threshold, so ringing around the mean does not add crossings.
    double first = -1.0, last = -1.0;
    size_t rises = 0;
    bool low = false;
    for (size_t i = 1; i < count; i++) {
        double a = samples[i - 1] - mean, b = samples[i] - mean;
        if (b < -threshold) low = true;
        if (low && a < threshold && b >= threshold) {
            double t = (double)(i - 1) + (threshold - a) / (b - a);
            if (first < 0.0) first = t;
            last = t;
            rises++;
            low = false;
        }
    }
    if (rises < 2) return 0.0;
    return (double)rate * (double)(rises - 1) / (last - first);
}
