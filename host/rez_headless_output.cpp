// The headless runner's file formats: the PNG writer, the WAV header, numbered output names and
// the input-script loader (see host/rez_headless.h).
#include "host/rez_headless.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/atomic_file.h"
#include "host/rez_accessors.h"
#include "host/rez_start_links.h"
#include "platform/pl_digest.h"

namespace {

// --- PNG ----------------------------------------------------------------------------------------

void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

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

// The whole PNG file in memory. false on bad arguments or a size that does not fit.
bool png_build(const uint32_t *pixels, int width, int height, int stride, std::vector<uint8_t> &out)
{
    if (!pixels || width <= 0 || height <= 0 || stride < width)
        return false;
    const uint64_t raw_size = (uint64_t)height * (3ull * (uint64_t)width + 1);
    if (raw_size > 0xFFFFFFF9ull)
        return false;
    const uint64_t blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    const uint64_t idat_size = 2 + raw_size + 5 * blocks + 4;
    if (idat_size > 0x7FFFFFFFull)
        return false;
    try {
        std::vector<uint8_t> raw;
        raw.reserve((size_t)raw_size);
        for (int y = 0; y < height; y++) {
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
            z.push_back(last ? 1 : 0);
            z.push_back((uint8_t)n);
            z.push_back((uint8_t)(n >> 8));
            z.push_back((uint8_t)~n);
            z.push_back((uint8_t)(~n >> 8));
            z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
            pos += n;
        } while (pos < raw.size());
        uint32_t a = 1, b = 0;
        for (uint8_t c : raw) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        put_be32(z, b << 16 | a);

        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.assign(signature, signature + 8);
        std::vector<uint8_t> ihdr;
        put_be32(ihdr, (uint32_t)width);
        put_be32(ihdr, (uint32_t)height);
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        add_chunk(out, "IHDR", ihdr.data(), (uint32_t)ihdr.size());
        add_chunk(out, "IDAT", z.data(), (uint32_t)z.size());
        add_chunk(out, "IEND", nullptr, 0);
    } catch (...) {
        return false;
    }
    return true;
}

// --- Input script ----------------------------------------------------------------------------

std::vector<host_input_step> s_steps;
size_t s_step_next;
host_input_state s_input;

struct button_name {
    const char *name;
    uint8_t mask;
};
const button_name k_buttons[] = {
    {"A", 0x80}, {"B", 0x40}, {"SELECT", 0x20}, {"START", 0x10},
    {"UP", 0x08}, {"DOWN", 0x04}, {"LEFT", 0x02}, {"RIGHT", 0x01},
};

bool word_is(const std::string &word, const char *name)
{
    if (word.size() != std::strlen(name))
        return false;
    for (size_t i = 0; i < word.size(); i++)
        if (std::toupper((unsigned char)word[i]) != name[i])
            return false;
    return true;
}

// Parses the pad part of a line: an optional prefix, then "-" or button names.
host_input_step parse_pad(int32_t frame, const char *text)
{
    host_input_step step = {.frame = frame, .player = 0, .buttons = 0, .kind = 0, .game = 0};
    const char *p = text;
    char c0 = (char)std::toupper((unsigned char)p[0]);
    if (p[0] >= '1' && p[0] <= '4' && p[1] == ':') {
        step.player = (uint8_t)(p[0] - '1');
        p += 2;
    } else if ((c0 == 'L' || c0 == 'X') && p[1] >= '1' && p[1] <= '4' && p[2] == ':') {
        step.player = (uint8_t)(p[1] - '1');
        step.kind = c0 == 'X' ? 3 : 1;
        p += 3;
        if (c0 == 'L' && *p == '=') {
            step.kind = 2;
            p++;
        }
    }
    std::string word;
    auto flush = [&]() {
        if (word.empty())
            return;
        if (step.kind == 3 && word_is(word, "L"))
            step.game |= 1;
        else if (step.kind == 3 && word_is(word, "R"))
            step.game |= 2;
        else
            for (const button_name &b : k_buttons)
                if (word_is(word, b.name))
                    step.buttons |= b.mask;
        word.clear();
    };
    for (; *p && *p != '\n' && *p != '\r'; p++) {
        if (*p == '+' || *p == ' ' || *p == '\t')
            flush();
        else if (*p == '-' && word.empty())
            continue;
        else
            word += *p;
    }
    flush();
    return step;
}

} // namespace

uint32_t png_crc_update(uint32_t crc, const uint8_t *data, size_t length)
{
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
    if (!file || !png_build(pixels, width, height, stride, out))
        return -1;
    return png_file_sink(file, out.data(), out.size()) && std::fflush(file) == 0 ? 0 : -1;
}

int png_write_argb(const char *path, const uint32_t *pixels, int width, int height, int stride)
{
    std::vector<uint8_t> out;
    if (!path || !png_build(pixels, width, height, stride, out))
        return -1;
    return vorel_atomic_file_store(path, out.data(), out.size()) ? 0 : -1;
}

int wav_header(FILE *file, int rate, uint32_t samples)
{
    uint8_t h[44];
    auto le32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[at + i] = (uint8_t)(v >> (8 * i));
    };
    auto le16 = [&](int at, uint16_t v) {
        h[at] = (uint8_t)v;
        h[at + 1] = (uint8_t)(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    le32(4, 2 * samples + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(16, 16);
    le16(20, 1);
    le16(22, 1);
    le32(24, (uint32_t)rate);
    le32(28, 2u * (uint32_t)rate);
    le16(32, 2);
    le16(34, 16);
    std::memcpy(h + 36, "data", 4);
    le32(40, 2 * samples);
    if (!file || std::fseek(file, 0, SEEK_SET) != 0)
        return 0;
    bool ok = std::fwrite(h, 1, sizeof h, file) == sizeof h;
    return std::fseek(file, 0, SEEK_END) == 0 && ok;
}

void host_numbered_name(const char *path, long frame, char *out, size_t out_size)
{
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash))
        slash = backslash;
    const char *dot = std::strrchr(slash ? slash : path, '.');
    int stem = dot ? (int)(dot - path) : (int)std::strlen(path);
    std::snprintf(out, out_size, "%.*s_%05ld%s", stem, path, frame, dot ? dot : ".png");
}

int load_input(const char *path)
{
    FILE *file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 0;
    }
    int steps = 0, disk = 0, cheats = 0;
    char line[256];
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file)) {
        // A line longer than the buffer is read in pieces; skip its rest.
        if (!std::strchr(line, '\n') && !std::feof(file)) {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '\n' || *p == '\r' || *p == '#' || !std::isdigit((unsigned char)*p))
            continue;
        long frame = 0;
        while (std::isdigit((unsigned char)*p)) {
            if (frame < 100000000)
                frame = frame * 10 + (*p - '0');
            p++;
        }
        while (*p == ' ' || *p == '\t')
            p++;
        std::string word;
        for (const char *q = p; std::isalpha((unsigned char)*q) || *q == '_'; q++)
            word += *q;
        if (word_is(word, "POKE") || word_is(word, "HOLD") || word_is(word, "HOLD_MAX") ||
            word_is(word, "HOLD_MIN") || word_is(word, "UNHOLD")) {
            char error[96] = "out of memory";
            if (!host_link_cheat_schedule(frame, p, error, sizeof error)) {
                std::fprintf(stderr, "%s: %s: %s", path, error, p);
                ok = false;
            } else {
                cheats++;
            }
        } else if (word.compare(0, 5, "DISK_") == 0) {
            char action[32] = "", argument[32] = "";
            int n = std::sscanf(p, "%31s %31s", action, argument);
            if (n < 1 || !add_disk_event(frame, action, n >= 2 ? argument : nullptr)) {
                std::fprintf(stderr, "%s: bad disk command: %s", path, p);
                ok = false;
            } else {
                disk++;
            }
        } else {
            try {
                s_steps.push_back(parse_pad((int32_t)frame, p));
            } catch (...) {
                ok = false;
            }
            steps++;
        }
    }
    std::fclose(file);
    if (!ok)
        return 0;
    std::printf("input: %d steps, %d disk events, %d cheat commands from %s\n", steps, disk, cheats, path);
    return 1;
}

void host_input_apply(long frame)
{
    while (s_step_next < s_steps.size() && s_steps[s_step_next].frame <= frame) {
        const host_input_step &s = s_steps[s_step_next++];
        switch (s.kind) {
        case 0: s_input.held[s.player] = s.buttons; break;
        case 1:
            s_input.logical[s.player] = s.buttons;
            s_input.logical_set[s.player] = 1;
            break;
        case 2: s_input.logical_set[s.player] = 0; break;
        default:
            s_input.game[s.player] = s.game;
            s_input.game_set[s.player] = 1;
            break;
        }
    }
}

const host_input_state *host_input_current() { return &s_input; }

size_t host_input_step_count() { return s_steps.size(); }

void host_input_clear()
{
    s_steps.clear();
    s_step_next = 0;
    s_input = host_input_state{};
}
