// The window's control-port commands that write or read files (screenshots, save states, the
// bug report) and the quick-save slot of the in-game menus with its note. See
// rez_window_commands.h.
#include "host/window/rez_window_commands_internal.h"

#include "diagnostics/json_command.h"
#include "host/rez_outputs.h"
#include "host/window/rez_tcp.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"
#include "ui/rez_state_ui.h"

#include <SDL.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr uint64_t kNoteMs = 2500; // how long a note stays as the toast
constexpr size_t kPathField = 1024;
constexpr size_t kReportPath = 1400; // bytes of a bug-report archive path

char s_slot[REZ_QUICK_SLOT_PATH_MAX];

// The note of the state slots.
struct Note {
    char title[64];
    char body[128];
    uint64_t end_ms; // SDL ticks; 0 none
};
Note s_note;
constexpr int kScreenshotNoteMs = 5000; // long enough to read a path

// A whole-window screenshot waiting for the next composition.
struct PendingShot {
    bool pending;
    int32_t id;
    uint64_t client; // the control-port client that asked (rez_tcp_client)
    char path[kPathField];
};
PendingShot s_shot;

// Refuses (with an error reply) a path the command may not write: anything but a regular file
// at the name, the cartridge image itself, or one of the files the program manages (settings,
// bindings, battery saves, save slots and thumbnails, the mods folder, the program, replay and
// diagnostics files). kind is a host_output_kind. true when the command may go on.
bool output_allowed(int32_t id, const char *command, const char *path, int kind)
{
    char msg[1200];
    if (host_output_allowed(command, path, g_win.image[0] ? g_win.image : nullptr, msg, sizeof msg) &&
        host_output_not_own(command, path, kind, msg, sizeof msg))
        return true;
    rez_tcp_err(id, msg);
    return false;
}

void reply_path_size(uint64_t client, int32_t id, const char *path, int w, int h)
{
    char quoted[2 * kPathField + 8];
    vorel_json_quote(path, quoted, sizeof quoted);
    char fields[sizeof quoted + 64];
    snprintf(fields, sizeof fields, "\"path\":%s,\"size\":[%d,%d]", quoted, w, h);
    rez_tcp_ok_to(client, id, fields);
}

void reply_frame(int32_t id)
{
    char fields[48];
    snprintf(fields, sizeof fields, "\"frame\":%ld", (long)g_win.frames_done);
    rez_tcp_ok(id, fields);
}

// After a state load: the window follows the machine's frame counter, the game hears of it
// and the sound bridge is emptied.
void after_state_loaded()
{
    g_win.frames_done = (int32_t)rez_ring_frame;
    rez_session_state_loaded();
    window_cmd_reset_sound();
}

// A failed write's reply text: the fixed words, then the cause when the system named one.
void write_failure(char *message, size_t size, const char *what, int err)
{
    if (err)
        snprintf(message, size, "%s: %s", what, pl_file_error_cause(err));
    else
        snprintf(message, size, "%s", what);
}

} // namespace

// --- Commands ----------------------------------------------------------------------------------

// The picture is copied first: the report saves the machine, which may compose again.
void window_cmd_replay_report(int32_t id, const char *line)
{
    char text[1024] = "";
    vorel_json_str(line, "text", text, sizeof text);
    // An archive path of the caller's, under the rules of every file the port writes.
    char target[kPathField] = "";
    vorel_json_str(line, "path", target, sizeof target);
    if (target[0] && !output_allowed(id, "replay_report", target, HOST_OUTPUT_PICTURE))
        return;
    int w = 0, h = 0;
    const uint32_t *pixels = window_picture(&w, &h);
    std::vector<uint32_t> picture;
    if (pixels && w > 0 && h > 0)
        picture.assign(pixels, pixels + (size_t)w * (size_t)h);
    char path[kReportPath] = "";
    if (!rez_replay_report_to(target, picture.empty() ? nullptr : picture.data(), w, h, text, path, sizeof path)) {
        rez_tcp_err(id, "replay_report: replay recording is not running");
        return;
    }
    char quoted[2 * kReportPath + 8];
    vorel_json_quote(path, quoted, sizeof quoted);
    char fields[sizeof quoted + 16];
    snprintf(fields, sizeof fields, "\"path\":%s", quoted);
    rez_tcp_ok(id, fields);
}

void window_cmd_screenshot(int32_t id, const char *line)
{
    char layer[16] = "picture";
    char path[kPathField];
    vorel_json_str(line, "layer", layer, sizeof layer);
    if (!vorel_json_str(line, "path", path, sizeof path) || !path[0]) {
        rez_tcp_err(id, "screenshot: path");
        return;
    }
    if (!output_allowed(id, "screenshot", path, HOST_OUTPUT_PICTURE))
        return;
    if (strcmp(layer, "picture") == 0) {
        int w = 0, h = 0;
        const uint32_t *pixels = window_picture(&w, &h);
        errno = 0;
        if (!pixels || !window_write_png(path, pixels, w, h)) {
            char message[200];
            write_failure(message, sizeof message, "cannot write the file", pixels ? errno : 0);
            rez_tcp_err(id, message);
            return;
        }
        reply_path_size(0, id, path, w, h);
    } else if (strcmp(layer, "ui") == 0) {
        // An earlier pending request is replaced and gets no reply.
        s_shot.pending = true;
        s_shot.id = id;
        s_shot.client = rez_tcp_client();
        snprintf(s_shot.path, sizeof s_shot.path, "%s", path);
    } else {
        rez_tcp_err(id, "screenshot: layer is picture (the game alone) or ui (what the window presents)");
    }
}

void window_cmd_save_state(int32_t id, const char *line)
{
    char path[kPathField];
    if (!vorel_json_str(line, "path", path, sizeof path) || !path[0]) {
        rez_tcp_err(id, "save_state: path");
        return;
    }
    if (!output_allowed(id, "save_state", path, HOST_OUTPUT_STATE))
        return;
    if (window_cmd_online()) {
        rez_tcp_err(id, "Save states are unavailable during online play");
        return;
    }
    char msg[256] = "";
    if (!rez_state_save_file(path, msg, sizeof msg)) {
        rez_tcp_err(id, msg);
        return;
    }
    reply_frame(id);
}

void window_cmd_load_state(int32_t id, const char *line)
{
    char path[kPathField];
    if (!vorel_json_str(line, "path", path, sizeof path) || !path[0]) {
        rez_tcp_err(id, "load_state: path");
        return;
    }
    if (window_cmd_online()) {
        rez_tcp_err(id, "Load state is unavailable during online play");
        return;
    }
    char msg[256] = "";
    if (!rez_state_load_file(path, msg, sizeof msg)) {
        rez_tcp_err(id, msg);
        return;
    }
    after_state_loaded();
    rez_state_ui_reset();
    reply_frame(id);
}

void rez_window_commands_composed(void)
{
    if (!s_shot.pending)
        return;
    s_shot.pending = false;
    int w = 0, h = 0;
    uint32_t *pixels = window_read_output(&w, &h);
    if (!pixels) {
        const char *error = SDL_GetError();
        rez_tcp_err_to(s_shot.client, s_shot.id, error && error[0] ? error : "cannot read the window");
        return;
    }
    errno = 0;
    if (window_write_png(s_shot.path, pixels, w, h)) {
        reply_path_size(s_shot.client, s_shot.id, s_shot.path, w, h);
    } else {
        char message[200];
        write_failure(message, sizeof message, "cannot write the file", errno);
        rez_tcp_err_to(s_shot.client, s_shot.id, message);
    }
    free(pixels);
}

int rez_window_commands_waiting(void) { return s_shot.pending ? 1 : 0; }

void rez_window_commands_reset(void)
{
    s_shot = PendingShot{};
    s_note = Note{};
}

// --- Quick-save slot -----------------------------------------------------------------------

const char *rez_window_quick_slot_prepare(const char *image, int disk_program)
{
    char *base = SDL_GetBasePath();
    int ok = rez_quick_slot_path(base, rez_settings_default_path(), image, disk_program, s_slot, sizeof s_slot);
    SDL_free(base);
    if (!ok)
        return s_slot; // ""
    char folder[REZ_QUICK_SLOT_PATH_MAX];
    snprintf(folder, sizeof folder, "%s", s_slot);
    char *cut = strrchr(folder, '/');
    char *back = strrchr(folder, '\\');
    if (back && (!cut || back > cut))
        cut = back;
    if (cut && cut != folder) {
        *cut = 0;
        host_output_own_folder(HOST_OWN_SAVES_FOLDER, folder);
        if (!pl_os_is_dir(folder))
            pl_os_mkdir(folder, nullptr); // a failure shows when the slot is written
    }
    return s_slot;
}

const char *rez_window_quick_slot(void) { return s_slot; }

void rez_window_note_for(const char *title, const char *body, uint32_t ms)
{
    snprintf(s_note.title, sizeof s_note.title, "%s", title ? title : "");
    snprintf(s_note.body, sizeof s_note.body, "%s", body ? body : "");
    s_note.end_ms = SDL_GetTicks64() + ms;
}

void rez_window_note(const char *title, const char *body)
{
    rez_window_note_for(title, body, (uint32_t)kNoteMs);
    printf("[rez state] f=%ld %s%s%s\n", (long)g_win.frames_done, s_note.title, s_note.body[0] ? ": " : "",
           s_note.body);
    fflush(stdout);
}

void rez_window_note_screenshot(const char *path)
{
    char dir[2048] = "";
    if (!pl_os_current_dir(dir, sizeof dir))
        dir[0] = 0;
    char shown[sizeof s_note.body];
    rez_window_note_path(dir, path, shown, sizeof shown);
    rez_window_note_for("SCREENSHOT SAVED", shown, (uint32_t)kScreenshotNoteMs);
}

int rez_window_note_active(uint64_t now_ms, const char **title, const char **body)
{
    if (!s_note.end_ms || now_ms >= s_note.end_ms)
        return 0;
    if (title)
        *title = s_note.title;
    if (body)
        *body = s_note.body;
    return 1;
}

int rez_window_save_state_slot(void)
{
    if (window_cmd_online()) {
        rez_window_note("STATE NOT SAVED", "Save states are unavailable during online play");
        return 0;
    }
    char msg[256] = "";
    if (!rez_state_save_file(s_slot, msg, sizeof msg)) {
        rez_window_note("STATE NOT SAVED", msg);
        return 0;
    }
    rez_window_note("STATE SAVED", nullptr);
    return 1;
}

int rez_window_load_state_slot(void)
{
    if (window_cmd_online()) {
        rez_window_note("STATE NOT LOADED", "Load state is unavailable during online play");
        return 0;
    }
    char msg[256] = "";
    if (!rez_state_load_file(s_slot, msg, sizeof msg)) {
        rez_window_note("STATE NOT LOADED", msg);
        return 0;
    }
    after_state_loaded();
    rez_state_ui_reset();
    rez_window_note("STATE LOADED", nullptr);
    return 1;
}

int rez_window_restore_state_blob(const uint8_t *image, size_t size, char *msg, size_t msg_size)
{
    if (window_cmd_online()) {
        if (msg && msg_size)
            snprintf(msg, msg_size, "%s", "State loading is unavailable during online play");
        return 0;
    }
    if (!rez_state_load(image, size, msg, msg_size))
        return 0;
    after_state_loaded();
    return 1;
}
