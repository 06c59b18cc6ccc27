// Desktop dialogs: open a file, save a file, choose a folder, show a message box.
//
// The calls go to one replaceable backend. The built-in backend knows no desktop dialog
// service: it reports itself unavailable, answers every dialog with "no choice" (null) and
// writes message boxes to standard error. A program installs the desktop's own dialogs
// (pl_dialog_desktop_backend) or a test another backend with pl_dialog_set_backend. Texts are
// UTF-8. Call from the UI thread.
#pragma once

#include <stddef.h>

struct pl_dialog_backend {
    void *user;    // passed to every call
    int available; // nonzero: real dialogs are shown
    // Each answers the chosen path (valid until the next call into the backend), or null when
    // the user cancelled or no dialog could be shown.
    const char *(*open_file)(void *user, const char *title, const char *default_path, int pattern_count,
                             const char *const *patterns, const char *filter_description, int multiple);
    const char *(*save_file)(void *user, const char *title, const char *default_path, int pattern_count,
                             const char *const *patterns, const char *filter_description);
    const char *(*select_folder)(void *user, const char *title, const char *default_path);
    // buttons "ok", "okcancel", "yesno"...; icon "info", "warning", "error", "question".
    // Returns 1 for ok/yes, 0 for cancel/no.
    int (*message_box)(void *user, const char *title, const char *message, const char *buttons, const char *icon,
                       int default_button);
    // Nonzero when the last open, save or folder call answered null because its dialog could
    // not be shown (an error), 0 when the user cancelled. Null: every null answer is a cancel.
    int (*last_failed)(void *user);
};

// Installs backend (copied; its null entries answer as the built-in backend does); null
// restores the built-in backend.
void pl_dialog_set_backend(const pl_dialog_backend *backend);
// Nonzero when the current backend shows real dialogs.
int pl_dialog_available(void);
const char *pl_dialog_open_file(const char *title, const char *default_path, int pattern_count,
                                const char *const *patterns, const char *filter_description, int multiple);
const char *pl_dialog_save_file(const char *title, const char *default_path, int pattern_count,
                                const char *const *patterns, const char *filter_description);
const char *pl_dialog_select_folder(const char *title, const char *default_path);
// Nonzero when the last open, save or folder dialog failed instead of being cancelled.
int pl_dialog_last_failed(void);
int pl_dialog_message_box(const char *title, const char *message, const char *buttons, const char *icon,
                          int default_button);

// The desktop's own dialogs. On Windows the system's common item dialog (the file and folder
// dialogs) and its message box. Elsewhere zenity or kdialog, looked for now in the absolute
// folders of PATH (kdialog first in a KDE session, else zenity), started through pl_process
// (no shell sees the texts) and waited for at most the time set by
// pl_dialog_desktop_set_timeout (15 minutes); a tool that exits with 1 was cancelled, one
// that cannot start, ends otherwise or runs too long failed (pl_dialog_last_failed), and so
// does every dialog without a display. Fills *out and returns 1 when such a service exists;
// returns 0 with *out zeroed (its null entries answer as the built-in backend) when none does.
int pl_dialog_desktop_backend(pl_dialog_backend *out);
// "zenity", "kdialog" or "windows" after pl_dialog_desktop_backend found it, else "".
const char *pl_dialog_desktop_name(void);
// The longest wait for one dialog of the desktop's tool; 0 or less restores 15 minutes.
void pl_dialog_desktop_set_timeout(int timeout_ms);
