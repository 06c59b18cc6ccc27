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
std::string s_folder[HOST_OWN_FOLDERS];

// The settings files that the program and its launcher keep beside the settings file and beside
// the program.
const char *const kSettingsNames[] = {
    "config.ini", "keybinds.ini", "launcher-window.ini", "rom.cfg",           "disc.cfg",
    "bios.cfg",   "input.ini",    "input.cfg",           "runtime_prefs.ini", "netplay_lan_lobby.txt",
};

// The end of every replay segment's name; its side files add a suffix to it.
constexpr char kReplayExtension[] = ".cycreplay";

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

// The folder part of a full path ("" for a name without one, or one directly under the root).
std::string folder_of(const std::string &full)
{
    size_t cut = full.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : full.substr(0, cut);
}

// The last component of a path.
std::string name_of(const std::string &path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string folded(std::string text)
{
    for (char &c : text)
        c = fold(c);
    return text;
}

bool ends_with(const std::string &text, const char *end)
{
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Whether a folder above full (at any depth) is folder, by a link or by its full path but for
// letter case.
bool inside(const std::string &full, const char *folder)
{
    if (!folder || !folder[0])
        return false;
    for (std::string above = folder_of(full); !above.empty(); above = folder_of(above))
        if (names(above.c_str(), above, folder))
            return true;
    return false;
}

// Whether full is in folder itself (not deeper), by a link or by its full path but for case.
bool directly_in(const std::string &full, const char *folder)
{
    const std::string above = folder_of(full);
    return folder && folder[0] && !above.empty() && names(above.c_str(), above, folder);
}

// The settings file's folder and the program's: where the settings files lie.
bool settings_file(const std::string &full)
{
    const std::string name = folded(name_of(full));
    bool known = false;
    for (const char *n : kSettingsNames)
        known = known || name == n;
    if (!known)
        return false;
    char exe[4096];
    if (pl_os_exe_folder(exe, sizeof exe) && directly_in(full, exe))
        return true;
    const std::string settings = full_path(s_own[HOST_OWN_SETTINGS].c_str());
    return !settings.empty() && directly_in(full, folder_of(settings).c_str());
}

// Why the saves folder refuses full for a command writing kind, or null when it takes it: a save
// state may replace a slot, nothing else may replace anything there.
const char *saves_refusal(const std::string &full, int kind)
{
    if (!inside(full, s_folder[HOST_OWN_SAVES_FOLDER].c_str()))
        return nullptr;
    const std::string name = folded(name_of(full));
    const bool slot = ends_with(name, ".cycstate") || ends_with(name, ".state");
    if (slot)
        return kind == HOST_OUTPUT_STATE ? nullptr : "a save slot, which only a save state replaces";
    return ends_with(name, ".thumb") ? "a save slot's thumbnail" : "a file of the saves folder";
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

// Whether path is a replay segment or side file of any recording in this run's replay folder.
bool replay_folder_file(const std::string &full)
{
    const char *segment = rez_replay_path();
    if (!segment || !segment[0])
        return false;
    const std::string folder = folder_of(full_path(segment));
    return !folder.empty() && directly_in(full, folder.c_str()) &&
           folded(name_of(full)).find(kReplayExtension) != std::string::npos;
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

void host_output_own_folder(int which, const char *path)
{
    if (which < 0 || which >= HOST_OWN_FOLDERS)
        return;
    s_folder[which] = path ? path : "";
}

int host_output_not_own(const char *what, const char *path, int kind, char *msg, size_t msg_size)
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
    if (!is && replay_folder_file(full))
        is = "a replay file";
    if (!is && inside(full, s_folder[HOST_OWN_MODS_FOLDER].c_str()))
        is = "a file of the mods folder";
    if (!is)
        is = saves_refusal(full, kind);
    if (!is && settings_file(full))
        is = "a settings file of the program";
    if (!is && (names(path, full, rez_diagnostics_log_path()) || names(path, full, rez_diagnostics_crash_path())))
        is = "a diagnostics file of this run";
    if (!is)
        return 1;
    std::snprintf(msg, msg_size, "%s %s: is %s; left untouched", what, path, is);
    return 0;
}
