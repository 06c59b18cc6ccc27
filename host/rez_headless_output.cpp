// The headless runner's numbered output names and input-script loader (see host/rez_headless.h).
#include "host/rez_headless.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/rez_accessors.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/rez_cheat.h"

namespace {

// Parses one cheat line and schedules it from `frame` on: 1, or 0 with a message.
int schedule_cheat(long frame, const char *text, char *msg, size_t msg_size)
{
    rez_cheat_command command{};
    if (frame < 0 || !rez_cheat_parse(text, &command, msg, msg_size))
        return 0;
    return rez_cheat_schedule((uint32_t)frame, &command);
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

FILE *host_open_script(const char *path)
{
    int fd = pl_file_open_read(path, 1);
    if (fd < 0)
        return nullptr;
    uint64_t size = 0;
    if (!pl_file_size(fd, &size) || size > HOST_SCRIPT_LIMIT) {
        pl_file_close(fd);
        errno = EFBIG;
        return nullptr;
    }
    FILE *file = pl_os_stream_from_fd(fd, "r");
    if (!file) {
        int saved = errno;
        pl_file_close(fd);
        errno = saved;
    }
    return file;
}

int load_input(const char *path)
{
    FILE *file = host_open_script(path);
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
            if (!schedule_cheat(frame, p, error, sizeof error)) {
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
