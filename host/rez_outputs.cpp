// Checks of the run's output paths (see host/rez_outputs.h).
#include "host/rez_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/rez_battery.h"
#include "host/rez_cmdline.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "diagnostics/rez_diagnostics.h"
#include "runtime/rez_replay.h"

namespace {

std::string s_own[HOST_OWN_FILES];

const char *const kOwnNames[HOST_OWN_FILES] = {"the settings file", "the key bindings file", "the battery save",
                                               "the Datach save"};

// The absolute, lexically normal form of path ("" when it cannot be made).
std::string full_path(const char *path)
{
    size_t need = pl_file_full_path(path, nullptr, 0);
    if (need == 0)
        return std::string();
    std::string out(need, '\0');
    if (pl_file_full_path(path, &out[0], need) != need)
        return std::string();
    out.resize(need - 1);
    return out;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool same_but_case(const std::string &a, const std::string &b, size_t length)
{
    if (a.size() < length || b.size() < length)
        return false;
    for (size_t i = 0; i < length; i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Whether path names the file own: the same file (a link, a hard link) or, existing or not,
// the same full path but for letter case.
bool names(const char *path, const std::string &full, const char *own)
{
    if (!own || !own[0])
        return false;
    if (pl_os_same_file(path, own) == 1)
        return true;
    std::string other = full_path(own);
    return !full.empty() && !other.empty() && full.size() == other.size() && same_but_case(full, other, full.size());
}

// Whether path is one of the files of this run's replay recording: the open segment is
// "<folder>/<session>-NNNNNN.cycreplay" and every segment and side file begins with
// "<folder>/<session>-".
bool replay_file(const char *path, const std::string &full)
{
    const char *segment = rez_replay_path();
    if (!segment || !segment[0])
        return false;
    if (names(path, full, segment))
        return true;
    std::string prefix = full_path(segment);
    size_t dash = prefix.rfind('-');
    size_t slash = prefix.rfind('/');
    if (dash == std::string::npos || (slash != std::string::npos && dash < slash))
        return false;
    prefix.resize(dash + 1);
    return same_but_case(full, prefix, prefix.size());
}

} // namespace

int host_output_allowed(const char *what, const char *path, const char *rom_path, char *msg, size_t msg_size)
{
    if (!path || !path[0])
        return 1;
    if (!pl_file_replaceable(path)) {
        const char *why = errno == ELOOP    ? "is a symbolic link; outputs replace regular files only"
                          : errno == EISDIR ? "is a folder"
                          : errno == EINVAL ? "is not a regular file (a FIFO, socket or device); left untouched"
                                            : "cannot be checked";
        std::snprintf(msg, msg_size, "%s %s: %s", what, path, why);
        return 0;
    }
    // An output whose folder is missing cannot be written at all (its writer says so); any other
    // name of the image, by link, hard link, "..", or letter case, is refused.
    const int same = rom_path && rom_path[0] ? pl_os_same_file(path, rom_path) : -1;
    if (same == 1 || (same == 0 && !save_paths_distinct(path, rom_path))) {
        std::snprintf(msg, msg_size, "%s %s: names the ROM image; left untouched", what, path);
        return 0;
    }
    return 1;
}

int host_outputs_check(const host_run_options *options)
{
    const host_run_options &o = *options;
    // Battery saves are checked by the start sequence, after its own ROM rule.
    const struct {
        const char *what;
        const char *path;
    } outputs[] = {
        {"--hash-out", o.hash_out_path},
        {"--trace-out", o.trace_frame >= 0 ? o.trace_out_path : nullptr},
        {"--screenshot", o.screenshot_path},
        {"--state-out", o.state_out_path},
        {"--wav-out", o.wav_path},
        {"--mem-out", o.mem_out_path},
        {"--frame-log", o.frame_log_path},
        {"--miss-log", o.miss_log_path},
        {"--capture-log", o.capture_log_path},
        {"--ram-view-list", o.ram_view_list_path},
        {"--present-out", o.present_out_path},
        {"--config", o.config_path},
    };
    char msg[1400];
    for (const auto &out : outputs) {
        if (!host_output_allowed(out.what, out.path, o.rom_path, msg, sizeof msg)) {
            std::fprintf(stderr, "%s\n", msg);
            return 0;
        }
    }
    for (size_t i = 0; i < host_state_request_count(); i++) {
        if (!host_output_allowed("--save-state", host_state_request_at(i)->path, o.rom_path, msg, sizeof msg)) {
            std::fprintf(stderr, "%s\n", msg);
            return 0;
        }
    }
    return 1;
}

void host_output_own(int which, const char *path)
{
    if (which < 0 || which >= HOST_OWN_FILES)
        return;
    s_own[which] = path ? path : "";
}

int host_output_not_own(const char *what, const char *path, char *msg, size_t msg_size)
{
    if (!path || !path[0])
        return 1;
    const std::string full = full_path(path);
    const char *is = nullptr;
    for (int i = 0; i < HOST_OWN_FILES && !is; i++)
        if (names(path, full, s_own[i].c_str()))
            is = kOwnNames[i];
    char exe[4096];
    if (!is && pl_os_exe_path(exe, sizeof exe) && names(path, full, exe))
        is = "the program file";
    if (!is && replay_file(path, full))
        is = "a replay file of this run";
    if (!is && (names(path, full, rez_diagnostics_log_path()) || names(path, full, rez_diagnostics_crash_path())))
        is = "a diagnostics file of this run";
    if (!is)
        return 1;
    std::snprintf(msg, msg_size, "%s %s: is %s; left untouched", what, path, is);
    return 0;
}
