// Operating-system services of the host program: the executable's folder, path tests,
// folders, environment reads, process facts, the wall clock and the standard-stream
// descriptors. Everything here may be called from any thread unless a function says
// otherwise; none of it allocates memory the caller must free.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// ---- Program start ------------------------------------------------------------------

// Call first in main, from the main thread, before any output. Makes *argv UTF-8 text (on
// Windows it is rebuilt from the wide command line, so that any file name comes through;
// elsewhere the arguments are left as they are) and puts the standard streams and the files
// the program opens later in binary mode, so that it writes the same bytes on every system. A replaced argv is owned by
// the platform layer and lives until the process ends.
void pl_os_main_args(int *argc, char ***argv);

// ---- Executable ---------------------------------------------------------------------

// Writes the executable's full path into out. Returns 1, or 0 (out emptied) when the
// system does not tell it or it does not fit (out_size includes the terminator).
int pl_os_exe_path(char *out, size_t out_size);

// Writes the executable's folder (no trailing separator) into out. Returns 1, or 0
// (out emptied) when the path is unknown or does not fit.
int pl_os_exe_folder(char *out, size_t out_size);

// The address at which the executable's image is loaded (for crash reports), or null.
const void *pl_os_module_base(void);

// ---- Paths and folders --------------------------------------------------------------

// 1 when path itself is a symbolic link (the link is not followed), else 0 (also when
// the path does not exist).
int pl_os_is_link(const char *path);

// 1 when something exists at path (links followed), else 0.
int pl_os_exists(const char *path);

// 1 when path is an existing folder (links followed), else 0.
int pl_os_is_dir(const char *path);

// 1 when path is a regular file (links followed), with its last write time in seconds since
// 1970-01-01 UTC in *seconds (may be null); 0 otherwise.
int pl_os_file_mtime(const char *path, int64_t *seconds);

// Formats a time (seconds since 1970-01-01 UTC) in the local time zone with strftime's
// format into out. 1, or 0 (out emptied when size > 0) when it cannot be converted or does
// not fit.
int pl_os_local_time_text(int64_t seconds, const char *format, char *out, size_t size);

// Whether a and b name the same file, after following links. Existing files are compared
// by device and inode; a path that does not exist yet is compared by its folder (device and
// inode) and its last component. Returns 1 same, 0 different, -1 when either cannot be
// resolved (a missing folder, a null or empty path): callers that must not overwrite a
// file by accident treat -1 like 1.
int pl_os_same_file(const char *a, const char *b);

// Creates one folder level (owner, group and others per umask, 0777 asked). An existing
// folder is success. Returns 1, or 0 with errno-style code in *err (when err is not null).
int pl_os_mkdir(const char *path, int *err);

// Removes a file. Returns 1, or 0 when it could not be removed.
int pl_os_remove(const char *path);

// ---- Environment ----------------------------------------------------------------------

// Reading: platform/pl_env.h (pl_os_env and the names in order of precedence).
#include "platform/pl_env.h"

// Sets an environment variable of this process (value null or empty removes it, so that a
// later reader sees it unset). Returns 1, or 0 for a bad name or when the system refuses.
// Call on the main thread while no other thread reads the environment.
int pl_os_set_env(const char *name, const char *value);

// ---- Display ----------------------------------------------------------------------------

// Whether a window can be shown to a person: on Linux a display server is named (DISPLAY or
// WAYLAND_DISPLAY), or SDL_VIDEODRIVER names the video driver the person chose; on Windows
// always. 1, or 0 with one line saying why (no line end) in why. Any thread.
int pl_os_display_available(char *why, size_t why_size);

// 1 when the bytes are valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
int pl_os_utf8_valid(const char *text, size_t length);

// Writes the process's current folder (UTF-8) into out. Returns 1 on success; 0 when it
// cannot be read, is not valid UTF-8 or does not fit in out_size - 1 bytes (out emptied).
int pl_os_current_dir(char *out, size_t out_size);

// ---- Process facts --------------------------------------------------------------------

unsigned long pl_os_pid(void); // this process's id
// 1 when the system says that no process has the id pid (it ended); 0 when one runs or the
// system cannot tell (an id of 0 or one out of range included).
int pl_os_process_gone(unsigned long pid);
unsigned long pl_os_thread_id(void);  // the calling thread's system id (async-signal-safe)
unsigned pl_os_processor_count(void); // processors online, at least 1
// The code page the process's narrow-character system calls use: Windows's ANSI code page
// (GetACP); 65001 (UTF-8) elsewhere, where file names pass to the system as their bytes.
unsigned pl_os_code_page(void);

// The processor's model name ("" when unknown) into out; returns 1 when one was found.
int pl_os_cpu_name(char *out, size_t out_size);

// 1 when the processor has SSE2 (always on x86-64), 0 otherwise.
int pl_os_cpu_has_sse2(void);

// The processor's instruction-set features as a bit set of the PL_CPU_ values below (0 when
// none is known).
enum {
    PL_CPU_SSE2 = 1,
    PL_CPU_SSE3 = 2,
    PL_CPU_SSE41 = 4,
    PL_CPU_SSE42 = 8,
    PL_CPU_AVX = 16,
    PL_CPU_AVX2 = 32,
    PL_CPU_NEON = 64,
};
unsigned pl_os_cpu_features(void);

// The system's name (for example "Linux") and its version numbers from the release text
// (missing parts are 0). Returns 1 when the system told them.
int pl_os_system_version(char *name, size_t name_size, unsigned long *major, unsigned long *minor,
                         unsigned long *build);

// ---- Wall clock -----------------------------------------------------------------------

struct pl_utc_time {
    unsigned year;        // e.g. 2026
    unsigned month;       // 1..12
    unsigned day;         // 1..31
    unsigned hour;        // 0..23
    unsigned minute;      // 0..59
    unsigned second;      // 0..60
    unsigned millisecond; // 0..999
};

// The current UTC time, to the millisecond.
void pl_os_utc_now(pl_utc_time *out);

// ---- Random bytes ---------------------------------------------------------------------

// Fills buffer with length bytes from the system's cryptographic random source, retrying
// interrupted and short reads until every byte is filled. Returns 1, or 0 when the source
// fails (the buffer's contents are then unspecified). Length 0 returns 1 at once.
int pl_os_random_bytes(void *buffer, size_t length);

// ---- Descriptors and standard streams -------------------------------------------------

enum pl_fd_kind {
    PL_FD_CLOSED = 0,   // no open descriptor
    PL_FD_TERMINAL = 1, // a terminal
    PL_FD_FILE = 2,     // a regular file on disk
    PL_FD_PIPE = 3,     // a pipe or FIFO
    PL_FD_OTHER = 4,    // a socket, a device other than a terminal, ...
};

// What the descriptor refers to.
pl_fd_kind pl_os_fd_kind(int fd);

// Creates a new file exclusively (it must not exist; a link at path is refused), write
// only, owner read and write. Returns the descriptor, or -1 with the error code in *err.
int pl_os_create_exclusive(const char *path, int *err);

// Opens a stdio stream on a descriptor the caller created (mode as for fopen); the stream
// owns the descriptor from then on. Null on failure (the descriptor stays open).
FILE *pl_os_stream_from_fd(int fd, const char *mode);

// Opens a stdio stream that writes into a growing memory buffer (serialise to memory, then
// store the bytes atomically). Close it with pl_os_memory_stream_close: then *buffer holds the
// bytes written plus a NUL (free it with free()) and *size their count. Null on failure.
FILE *pl_os_memory_stream(char **buffer, size_t *size);

// Closes a stream of pl_os_memory_stream and fills the buffer and size it was opened with.
// Returns 0, or EOF when writing or collecting the bytes failed (then *buffer may be null).
int pl_os_memory_stream_close(FILE *stream);

// Writes all bytes to a descriptor, retrying short writes and interruptions. Returns 1, or 0
// on an error. Async-signal-safe.
int pl_os_write_all(int fd, const void *data, size_t size);

// Asks the system to put the descriptor's written data on disk. Returns 1, or 0 on an error.
// Async-signal-safe.
int pl_os_sync_fd(int fd);

// Closes a descriptor (nothing for a negative one).
void pl_os_close(int fd);

// Points a standard descriptor (1 or 2) at target_fd when it is a terminal. A closed
// standard descriptor is first opened on the null device and then pointed at target_fd as
// well. A file, a pipe or anything else is left alone. On success *saved receives a
// duplicate of what the descriptor was, for pl_os_restore_std, and the result is 1;
// otherwise 0 with *saved = -1.
int pl_os_redirect_std(int std_fd, int target_fd, int *saved);

// Puts a descriptor redirected by pl_os_redirect_std back and closes the saved duplicate.
// Nothing for saved < 0.
void pl_os_restore_std(int std_fd, int saved);

// ---- Desktop handler ------------------------------------------------------------------

// Hands a web address to the desktop's default handler for links (xdg-open). The program is
// started with the address as its one argument, without a shell, so that no character of the
// address is interpreted; the child is reaped in the background. Returns 1 when the handler
// started, 0 when it could not be started (null address, no handler installed, spawn failed).
// Whether a browser then shows the page is not known here. Main thread or any thread.
int pl_os_open_url(const char *url);
