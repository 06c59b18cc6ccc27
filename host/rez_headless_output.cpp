// The headless runner's numbered output names and input-script loader (see host/rez_headless.h).
#include "host/rez_headless.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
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
    {"A", 0x80},  {"B", 0x40},    {"SELECT", 0x20}, {"START", 0x10},
    {"UP", 0x08}, {"DOWN", 0x04}, {"LEFT", 0x02},   {"RIGHT", 0x01},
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

// Parses the pad part of a line: an optional prefix, then "-" or button names. False with the
// first word that names no button in `unknown` and the names that would do in `names`.
bool parse_pad(int32_t frame, const char *text, host_input_step *out, std::string *unknown, const char **names)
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
    bool known = true;
    auto flush = [&]() {
        if (word.empty() || !known)
            return;
        bool found = false;
        if (step.kind == 3 && word_is(word, "L")) {
            step.game |= 1;
            found = true;
        } else if (step.kind == 3 && word_is(word, "R")) {
            step.game |= 2;
            found = true;
        } else if (step.kind != 3) { // a game word has only L and R
            for (const button_name &b : k_buttons)
                if (word_is(word, b.name)) {
                    step.buttons |= b.mask;
                    found = true;
                }
        }
        if (!found) {
            known = false;
            *unknown = word;
        }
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
    if (!known) {
        *names = step.kind == 3 ? "L, R" : "A, B, SELECT, START, UP, DOWN, LEFT, RIGHT";
        return false;
    }
    *out = step;
    return true;
}

// A line of the script shown in a message: its text without the line end, cut to 40 bytes
// and with bytes outside printable ASCII shown as "?".
std::string shown_line(const char *text)
{
    std::string shown;
    for (const char *p = text; *p && *p != '\n' && *p != '\r' && shown.size() < 40; p++)
        shown += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
    return shown;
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

const char *host_script_fault(int err)
{
    if (err == ENOENT)
        return "no such file";
    if (err == EINVAL || err == EISDIR)
        return "not a regular file (a folder, a device or a pipe)";
    if (err == EFBIG)
        return "larger than 64 MiB, too large for a script";
    return pl_file_error_cause(err);
}

int load_input(const char *path)
{
    FILE *file = host_open_script(path);
    if (!file) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, host_script_fault(errno));
        return 0;
    }
    int steps = 0, disk = 0, cheats = 0;
    bool ok = true;
    // Every line that is neither blank nor a "#" comment is a step: one that is not is refused
    // with its line number, so a wrong file never runs as a handful of steps.
    auto refuse = [&](long number, const char *why, const std::string &what) {
        std::fprintf(stderr, "%s:%ld: %s%s\n", path, number, why, what.c_str());
        ok = false;
    };
    std::string text;
    for (long number = 1; ok; number++) {
        text.clear();
        int c = 0;
        bool nul = false, end = true;
        while ((c = std::fgetc(file)) != EOF) {
            end = false;
            if (c == '\n')
                break;
            nul = nul || c == 0;
            if (text.size() <= 256)
                text += (char)c;
        }
        if (end)
            break;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (nul) {
            refuse(number, "NUL byte in the line", "");
            break;
        }
        if (text.size() > 255) {
            refuse(number, "line longer than 255 characters", "");
            break;
        }
        const char *line = text.c_str();
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '\n' || *p == '\r' || *p == '#')
            continue;
        if (!std::isdigit((unsigned char)*p)) {
            refuse(number, "not a step (a frame number comes first): ", shown_line(p));
            break;
        }
        int64_t frame = 0;
        bool too_large = false;
        while (std::isdigit((unsigned char)*p)) {
            if (frame <= INT32_MAX)
                frame = frame * 10 + (*p - '0');
            too_large = too_large || frame > INT32_MAX;
            p++;
        }
        if (too_large) {
            refuse(number, "frame number out of range (0 to 2147483647): ", shown_line(line));
            break;
        }
        while (*p == ' ' || *p == '\t')
            p++;
        std::string word;
        for (const char *q = p; std::isalpha((unsigned char)*q) || *q == '_'; q++)
            word += *q;
        if (word_is(word, "POKE") || word_is(word, "HOLD") || word_is(word, "HOLD_MAX") || word_is(word, "HOLD_MIN") ||
            word_is(word, "UNHOLD")) {
            char error[96] = "out of memory";
            if (!schedule_cheat((long)frame, p, error, sizeof error)) {
                refuse(number, (std::string(error) + ": ").c_str(), shown_line(p));
            } else {
                cheats++;
            }
        } else if (word.compare(0, 5, "DISK_") == 0) {
            char action[32] = "", argument[32] = "";
            int n = std::sscanf(p, "%31s %31s", action, argument);
            if (n < 1 || !add_disk_event((long)frame, action, n >= 2 ? argument : nullptr)) {
                refuse(number, "bad disk command: ", shown_line(p));
            } else {
                disk++;
            }
        } else {
            host_input_step step{};
            std::string unknown;
            const char *names = "";
            if (!parse_pad((int32_t)frame, p, &step, &unknown, &names)) {
                refuse(number, "unknown button ",
                       "\"" + shown_line(unknown.c_str()) + "\" (buttons: " + std::string(names) + ")");
                break;
            }
            try {
                s_steps.push_back(step);
            } catch (...) {
                std::fprintf(stderr, "%s: out of memory\n", path);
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
        case 0:
            s_input.held[s.player] = s.buttons;
            break;
        case 1:
            s_input.logical[s.player] = s.buttons;
            s_input.logical_set[s.player] = 1;
            break;
        case 2:
            s_input.logical_set[s.player] = 0;
            break;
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
