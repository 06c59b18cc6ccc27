// Checks of the run's output paths (see host/rez_outputs.h).
#include "host/rez_outputs.h"

#include <cerrno>
#include <cstdio>

#include "host/rez_battery.h"
#include "host/rez_cmdline.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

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
