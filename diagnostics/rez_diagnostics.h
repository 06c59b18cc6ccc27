// The diagnostics log: one plain-text file per run with the machine's start-up facts,
// notes from the other modules, a heartbeat every 300 frames, the exit code and, when the
// process crashes, a crash line plus a crash file of its own beside the log.
//
// Folder: PELNOR_DIAGNOSTICS_DIR when set (a folder that cannot be written gives no log),
// else "diagnostics" beside the executable, else "pelnor/diagnostics" under LOCALAPPDATA
// (or, where that is unset, XDG_STATE_HOME or ~/.local/state). File names:
// "pelnor-YYYYMMDD-HHMMSS-mmm-<pid>-<attempt>.log", the crash file the same with ".dmp".
// Standard output and standard error are pointed into the log while it is open when they
// are a terminal; a file or a pipe keeps receiving the program's output.
//
// All functions run on the main thread unless a comment says otherwise.
#pragma once

#include <stdint.h>

// Called first by main: opens the log for the whole run and notes "startup: ...".
void rez_diagnostics_startup(void);

// Opens the log when it is closed. Returns 1 when the log is open afterwards, 0 when it
// could not be created (a message went to standard error).
int rez_diagnostics_enable(void);

// Whether a folder takes a file as a log or a save writes one: a small file is made there,
// filled, synced and removed (a full folder may still take an empty file). 1, or 0 with the
// system's error number in *err (EROFS read-only, ENOSPC full, ...). Any thread.
int rez_diagnostics_folder_writable(const char *folder, int *err);

// Closes the log when open (notes "diagnostics stopped ..." first, restores the standard
// streams and the previous crash handlers).
void rez_diagnostics_disable(void);

// 1 while the log is open.
int rez_diagnostics_active(void);

// When the log is open: writes "[diagnostics] ", the formatted text and a line feed.
void rez_diagnostics_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the formatted text to standard error, and to the log as well when it is open and
// standard error does not already go into it. The caller supplies any line feed.
void rez_diagnostics_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Heartbeat after every frame while the log is open: keeps the values for the crash line and
// notes "heartbeat ..." at frame 1 and at every multiple of 300.
void rez_diagnostics_frame(uint64_t frame, uint64_t cycles, uint32_t pc);

// Called last by main: notes "exit code=...".
void rez_diagnostics_exit(int code);

// Follows the diagnostics feature: opens the log when the run called
// rez_diagnostics_startup or the feature "diagnostics" of package
// "pelnor.developer.diagnostics" is selected; otherwise closes it.
void rez_diagnostics_sync(void);

// ---- Hooks set by other subsystems (any may stay unset) ----------------------------------

// The machine's own view for the crash file. Both functions are called from the crash
// worker thread while the crashed thread is stopped: they must only read plain values
// (no locks, no allocation). Null members are not asked.
struct rez_diagnostics_machine_hooks {
    uint64_t (*frame)(void); // the machine's frame counter
    uint32_t (*pc)(void);    // the 6502 program counter
};

// Sets (or, with null, clears) the machine hooks. The record is copied.
void rez_diagnostics_set_machine_hooks(const rez_diagnostics_machine_hooks *hooks);

// The mod runtime's test whether a feature of a package is selected (used by
// rez_diagnostics_sync). Null, the default, means "not selected".
void rez_diagnostics_set_feature_query(int (*selected)(const char *package_id, const char *feature_id));

// ---- Facts of the open log (for tests and the bug-report archive) -------------------------

// The open log's path, or "" when closed. Valid until the log closes.
const char *rez_diagnostics_log_path(void);

// The crash file's path of the open log, or "" when closed.
const char *rez_diagnostics_crash_path(void);
