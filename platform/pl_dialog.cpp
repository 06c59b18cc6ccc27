// Desktop dialogs behind a replaceable backend; the built-in one has no dialog service.
#include "platform/pl_dialog.h"

#include <stdio.h>

namespace {

// A null answer from this or the two functions below counts as a cancel, because kBuiltin leaves
// last_failed null.
const char *none_open(void *, const char *, const char *, int, const char *const *, const char *, int)
{
    return nullptr;
}
const char *none_save(void *, const char *, const char *, int, const char *const *, const char *) { return nullptr; }
const char *none_folder(void *, const char *, const char *) { return nullptr; }
// Answers 1 (ok/yes) whatever buttons were asked for, so a "yesno" question comes back as yes
// without anyone being asked.
int stderr_box(void *, const char *title, const char *message, const char *, const char *icon, int)
{
    fprintf(stderr, "[%s] %s: %s\n", icon ? icon : "info", title ? title : "", message ? message : "");
    fflush(stderr);
    return 1;
}

const pl_dialog_backend kBuiltin = {
    .user = nullptr,
    .available = 0,
    .open_file = none_open,
    .save_file = none_save,
    .select_folder = none_folder,
    .message_box = stderr_box,
    .last_failed = nullptr,
};

// Its four dialog entries are non-null at all times, so the wrappers below call them unchecked;
// last_failed may be null.
pl_dialog_backend g_backend = kBuiltin;

} // namespace

void pl_dialog_set_backend(const pl_dialog_backend *backend)
{
    // The struct is copied, but user only as a pointer: what it points to must outlive the
    // installation.
    g_backend = backend ? *backend : kBuiltin;
    // Gaps are filled one by one, so a zeroed struct, as pl_dialog_desktop_backend leaves when it
    // returns 0, behaves like kBuiltin.
    if (!g_backend.open_file)
        g_backend.open_file = none_open;
    if (!g_backend.save_file)
        g_backend.save_file = none_save;
    if (!g_backend.select_folder)
        g_backend.select_folder = none_folder;
    if (!g_backend.message_box)
        g_backend.message_box = stderr_box;
}

int pl_dialog_available(void) { return g_backend.available != 0; }

const char *pl_dialog_open_file(const char *title, const char *default_path, int pattern_count,
                                const char *const *patterns, const char *filter_description, int multiple)
{
    // The path belongs to the backend; the desktop one overwrites it with the next chosen path, so
    // copy it to keep it.
    return g_backend.open_file(g_backend.user, title, default_path, pattern_count, patterns, filter_description,
                               multiple);
}

const char *pl_dialog_save_file(const char *title, const char *default_path, int pattern_count,
                                const char *const *patterns, const char *filter_description)
{
    return g_backend.save_file(g_backend.user, title, default_path, pattern_count, patterns, filter_description);
}

const char *pl_dialog_select_folder(const char *title, const char *default_path)
{
    return g_backend.select_folder(g_backend.user, title, default_path);
}

int pl_dialog_last_failed(void) { return g_backend.last_failed ? g_backend.last_failed(g_backend.user) != 0 : 0; }

int pl_dialog_message_box(const char *title, const char *message, const char *buttons, const char *icon,
                          int default_button)
{
    return g_backend.message_box(g_backend.user, title, message, buttons, icon, default_button);
}
