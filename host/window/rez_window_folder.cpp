// The window program's word on files it cannot keep: the program folder that cannot take files
// (read-only or full), said once at start on standard error and in the window, and a settings
// file that cannot be saved (see rez_window_internal.h).
#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"

#include "diagnostics/rez_diagnostics.h"
#include "host/window/rez_settings.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr uint32_t kNoticeMs = 10000;

char s_notice_title[64];
char s_notice_body[128];
bool s_notice_given;  // the folder notice was said: a settings failure there is part of it
bool s_settings_said; // a failed settings save was said (once per run)

// The folder of a path (without its separator); "" when it has none.
void folder_of(const char *path, char *out, size_t size)
{
    snprintf(out, size, "%s", path ? path : "");
    char *slash = strrchr(out, '/');
    char *back = strrchr(out, '\\');
    char *cut = (back && (!slash || back > slash)) ? back : slash;
    if (cut)
        *cut = 0;
    else
        out[0] = 0;
}

// A disk or quota that is used up.
bool full(int err)
{
#ifdef EDQUOT
    if (err == EDQUOT)
        return true;
#endif
    return err == ENOSPC;
}

} // namespace

void window_check_program_folder(void)
{
    if (s_notice_given)
        return;
    char folder[REZ_SETTINGS_PATH_MAX];
    folder_of(rez_settings_default_path(), folder, sizeof folder);
    if (!folder[0])
        return;
    int err = 0;
    if (rez_diagnostics_folder_writable(folder, &err))
        return;
    // What is kept in that folder in this run, in the person's words.
    char settings_folder[REZ_SETTINGS_PATH_MAX];
    folder_of(g_win.set_path, settings_folder, sizeof settings_folder);
    const bool settings_here = g_win.set_path[0] && strcmp(settings_folder, folder) == 0;
    const bool mods_here = !g_win.mods_root;
    const char *kept = settings_here && mods_here ? "settings, saves and the mod selection"
                       : settings_here            ? "settings and saves"
                       : mods_here                ? "saves and the mod selection"
                                                  : "saves";
    char state[96];
    const char *title;
    if (err == EROFS) {
        snprintf(state, sizeof state, "is read-only");
        title = "PROGRAM FOLDER IS READ-ONLY";
    } else if (full(err)) {
        snprintf(state, sizeof state, "is full");
        title = "PROGRAM FOLDER IS FULL";
    } else {
        snprintf(state, sizeof state, "cannot be written (%.64s)", pl_file_error_cause(err));
        title = "PROGRAM FOLDER CANNOT BE WRITTEN";
    }
    fprintf(stderr, "%s %s: %s will not be kept\n", folder, state, kept);
    fflush(stderr);
    // The window's note has short lines: the folder's end when its name is long, the cause in
    // a word.
    const char *word = err == EROFS ? "is read-only" : full(err) ? "is full" : "cannot be written";
    const size_t len = strlen(folder);
    const char *shown = len > 48 ? folder + len - 48 : folder;
    snprintf(s_notice_title, sizeof s_notice_title, "%s", title);
    snprintf(s_notice_body, sizeof s_notice_body, "%s%.48s\n%.17s: %.37s\nwill not be kept", len > 48 ? "..." : "",
             shown, word, kept);
    s_notice_given = true;
}

void window_show_folder_notice(void)
{
    if (!s_notice_title[0])
        return;
    rez_window_note_for(s_notice_title, s_notice_body, kNoticeMs);
    s_notice_title[0] = 0; // once per run, also when a later start opens the window again
}

void window_settings_not_saved(const char *path, int err)
{
    if (s_settings_said)
        return;
    s_settings_said = true;
    if (s_notice_given)
        return;
    fprintf(stderr, "cannot write the settings file %s (%s): changed settings will not be kept\n", path,
            pl_file_error_cause(err));
    char body[128];
    const size_t len = strlen(path);
    snprintf(body, sizeof body, "%s%.48s\ncannot be written (%.48s)", len > 48 ? "..." : "",
             len > 48 ? path + len - 48 : path, pl_file_error_cause(err));
    rez_window_note_for("SETTINGS NOT SAVED", body, kNoticeMs);
}
