/*
 * Keeps one diagnostics log open at a time and feeds it notes, heartbeats, the exit code and crash
 * records. Opening picks a folder, creates the log exclusively, wraps the descriptor in a stream,
 * points the standard streams into it and installs the crash hooks; closing undoes this, ending
 * with the stream. s_log is the shared gate: while it is null, notes and heartbeats are dropped.
 * Normal lines go through the stream, whereas the crash path writes to the raw descriptor from
 * static buffers and atomics filled beforehand.
 */
#include "diagnostics/rez_diagnostics.h"

#include "diagnostics/session_impl.h"
#include "platform/pl_crash.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <atomic>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char *k_version = "0.2.0";
constexpr const char *k_revision = "unknown";
constexpr size_t k_path_size = 4096;
// Passed plus one as the buffer size, which leaves room for the terminator.
constexpr size_t k_exe_limit = 3999;     // longest executable path taken
// Leaves 147 bytes of a k_path_size buffer for the subfolders and the file name added later.
constexpr size_t k_appdata_limit = 3949; // longest fallback base folder taken
constexpr uint32_t k_logs_kept = 100;    // per-run logs (and crash dumps) a diagnostics folder keeps

FILE *s_log = nullptr; // the log stream, unbuffered; null while closed
// Belongs to s_log once the stream exists: fclose closes it, so it must not be closed on its own.
int s_log_handle = -1; // the same file's descriptor, for the crash path
// -1 means not redirected; restore_stream relies on that to leave the stream alone.
int s_saved_out = -1;  // previous standard output while redirected
int s_saved_err = -1;  // previous standard error while redirected
// Tells rez_diagnostics_error that text sent to standard error already lands in the log, so it is
// not written twice.
bool s_err_redirected = false;
bool s_startup = false; // rez_diagnostics_startup ran: the log stays on
// Part of the file name, so a log reopened within the same millisecond still gets a new name.
// Failed attempts count too.
uint32_t s_session = 0; // attempts to open the log in this process
bool s_exiting = false; // the exit code was recorded
bool s_exit_registered = false;
bool s_crash_ready = false; // the crash worker runs
// Filled by create_in and emptied again when opening fails or the log closes.
char s_log_path[k_path_size];
char s_dump_path[k_path_size];
const void *s_module_base = nullptr; // where the executable is loaded, for the crash file

// Heartbeat values; read by the crash path on any thread.
std::atomic<uint64_t> s_frame{0};
std::atomic<uint64_t> s_cycles{0};
std::atomic<uint32_t> s_pc{0};

// Hooks of other subsystems; read by the crash worker.
std::atomic<uint64_t (*)(void)> s_machine_frame{nullptr};
std::atomic<uint32_t (*)(void)> s_machine_pc{nullptr};
int (*s_feature_selected)(const char *, const char *) = nullptr;

// Buffers of the crash path (no allocation there).
char s_crash_line[512];
// Static because on_report may run after heap or stack damage; crash_file_text fills it and
// on_report writes it out.
char s_crash_text[8192];

// ---- Writing --------------------------------------------------------------------------

void write_log_formatted(const char *prefix, const char *format, va_list ap)
{
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up its argument list. Measuring with a copy keeps ap fresh for the
    // second pass into the larger buffer.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    const char *text = small;
    char *big = nullptr;
    // vsnprintf returns the length without the terminator: 1023 characters still fit in small,
    // 1024 do not.
    if ((size_t)n >= sizeof small) {
        big = (char *)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, format, ap);
            text = big;
        } else {
            // Without memory for the whole text, the first 1023 characters already in small are
            // written.
            n = (int)sizeof small - 1;
        }
    }
    // A prefix also brings the closing line feed; with null the text goes out exactly as
    // formatted.
    if (prefix)
        fputs(prefix, s_log);
    fwrite(text, 1, (size_t)n, s_log);
    if (prefix)
        fputc('\n', s_log);
    fflush(s_log);
    free(big);
}

// Counterpart of rez_diagnostics_note for use inside this file; it too does nothing while the log
// is closed.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
    if (!s_log)
        return;
    va_list ap;
    va_start(ap, format);
    write_log_formatted("[diagnostics] ", format, ap);
    va_end(ap);
}

// ---- Crash path -----------------------------------------------------------------------

// Crashing thread, signal context.
void on_crash(const pl_crash_info *info, void *)
{
    // The three heartbeat values are loaded one by one, so a crash during rez_diagnostics_frame
    // can mix two neighbouring frames.
    size_t n = pl_crash_format(s_crash_line, sizeof s_crash_line,
                               "[diagnostics] CRASH exception=0x%08lX address=%p thread=%lu frame=%llu "
                               "cycles=%llu pc=%04X\n",
                               (unsigned long)info->exception, (const void *)(uintptr_t)info->address, info->thread,
                               (unsigned long long)s_frame.load(std::memory_order_relaxed),
                               (unsigned long long)s_cycles.load(std::memory_order_relaxed),
                               (unsigned)s_pc.load(std::memory_order_relaxed));
    // Goes to the descriptor, not to s_log: the crashed thread may hold the stream's lock, and
    // stdio is not usable from a signal handler.
    pl_os_write_all(s_log_handle, s_crash_line, n);
    pl_os_sync_fd(s_log_handle);
}

// Fills s_crash_text piece by piece and returns its length. Each piece starts at len and gets the
// room that is left, so len has to match what is already in the buffer.
size_t crash_file_text(const pl_crash_info *info)
{
    // address_offset is the fault address minus the load base, which stays comparable between runs
    // loaded at different places: base 0x400000 and address 0x401234 give 0x1234. An address below
    // the base wraps to a very large number.
    size_t len = pl_crash_format(
        s_crash_text, sizeof s_crash_text,
        "PELNOR CRASH 1\nversion=%s revision=%s pid=%lu\nlog=%s\n"
        "heartbeat_frame=%llu heartbeat_cycles=%llu heartbeat_pc=%04X\n"
        "module_base=%p address_offset=0x%llx\n",
        k_version, k_revision, pl_os_pid(), s_log_path, (unsigned long long)s_frame.load(std::memory_order_relaxed),
        (unsigned long long)s_cycles.load(std::memory_order_relaxed), (unsigned)s_pc.load(std::memory_order_relaxed),
        s_module_base, (unsigned long long)(info->address - (uint64_t)(uintptr_t)s_module_base));
    // Each hook is loaded once into a local, so the null test and the call see the same pointer
    // even if the hooks are cleared meanwhile.
    uint64_t (*frame)(void) = s_machine_frame.load();
    uint32_t (*pc)(void) = s_machine_pc.load();
    if (frame)
        len += pl_crash_format(s_crash_text + len, sizeof s_crash_text - len, "machine_frame=%llu\n",
                               (unsigned long long)frame());
    else
        len += pl_crash_format(s_crash_text + len, sizeof s_crash_text - len, "machine_frame=unavailable\n");
    // Only the low 16 bits are printed: 0x1C000 appears as C000.
    if (pc)
        len += pl_crash_format(s_crash_text + len, sizeof s_crash_text - len, "machine_pc=%04X\n",
                               (unsigned)(pc() & 0xFFFFu));
    else
        len += pl_crash_format(s_crash_text + len, sizeof s_crash_text - len, "machine_pc=unavailable\n");
    len += pl_crash_describe(info, s_crash_text + len, sizeof s_crash_text - len);
    return len;
}

// Crash worker thread: writes the crash file, then the dump line.
void on_report(const pl_crash_info *info, void *)
{
    const char *result = "written";
    unsigned long error = 0;
    int err = 0;
    // Exclusive creation never overwrites an existing file; a name already taken is reported as a
    // failure.
    int fd = pl_os_create_exclusive(s_dump_path, &err);
    if (fd < 0) {
        result = "failed";
        error = (unsigned long)err;
    } else {
        size_t len = crash_file_text(info);
        int ok = pl_os_write_all(fd, s_crash_text, len);
        if (ok)
            ok = pl_os_sync_fd(fd);
        // Read before pl_os_close, which may change errno.
        if (!ok)
            error = (unsigned long)errno;
        pl_os_close(fd);
        if (!ok) {
            result = "failed";
            // A failed result must not be logged with error 0, so a missing cause becomes EIO.
            if (error == 0)
                error = EIO;
            // A partly written crash file is removed rather than left looking complete.
            pl_os_remove(s_dump_path);
        }
    }
    // Reuses the buffer of the CRASH line. The number is the system error collected above, 0 when
    // the file was written.
    size_t n = pl_crash_format(s_crash_line, sizeof s_crash_line, "[diagnostics] minidump=%s win32_error=%lu\n", result,
                               error);
    pl_os_write_all(s_log_handle, s_crash_line, n);
    pl_os_sync_fd(s_log_handle);
}

// ---- Opening ------------------------------------------------------------------------------

int format_path(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Returns 1 only when the whole text fits. vsnprintf reports the length it needed, so with size
// 4096 a path of 4095 characters passes and one of 4096 fails, leaving a cut text in out that must
// not be used.
int format_path(char *out, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, size, format, ap);
    va_end(ap);
    return n >= 0 && (size_t)n < size;
}

// Keeps the newest k_logs_kept logs of the folder (their names sort by the UTC time they were
// opened) and as many crash dumps; the files of this session always stay. A folder that cannot
// be listed keeps everything.
void prune_logs(const char *folder)
{
    // Pruning is optional housekeeping: an exception here must not cost the run its freshly opened
    // log.
    try {
        namespace files = vorel::diagnostics::session_files;
        files::prune_flat(folder, "pelnor-", ".log", k_logs_kept, s_log_path);
        files::prune_flat(folder, "pelnor-", ".dmp", k_logs_kept, s_dump_path);
    } catch (...) {
    }
}

// Creates the folder (one level), names the files and creates the log exclusively.
// Returns the descriptor or -1 with *err set.
int create_in(const char *folder, const pl_utc_time &now, int *err)
{
    if (!pl_os_mkdir(folder, err))
        return -1;
    // Log and crash file share this base, so they can be matched by name. Process 812 on its
    // second attempt ends in "-812-2.log" and "-812-2.dmp".
    char base[k_path_size];
    if (!format_path(base, sizeof base, "%s/pelnor-%04u%02u%02u-%02u%02u%02u-%03u-%lu-%u", folder, now.year, now.month,
                     now.day, now.hour, now.minute, now.second, now.millisecond, pl_os_pid(), (unsigned)s_session) ||
        !format_path(s_log_path, sizeof s_log_path, "%s.log", base) ||
        !format_path(s_dump_path, sizeof s_dump_path, "%s.dmp", base)) {
        *err = ENAMETOOLONG;
        return -1;
    }
    // Older files are pruned only once the new log exists, so a folder that refuses the log loses
    // nothing.
    int fd = pl_os_create_exclusive(s_log_path, err);
    if (fd >= 0)
        prune_logs(folder);
    return fd;
}

// Creates a folder with its missing parents (a new user's ~/.local/state may not exist yet).
bool make_folders(const char *path, int *err)
{
    char part[k_path_size];
    snprintf(part, sizeof part, "%s", path);
    // Starts after the first character so that a leading slash is not cut to an empty path.
    // "/home/a/state" makes "/home", then "/home/a", and the final call makes the whole path.
    for (char *p = part + 1; *p; p++) {
        if (*p != '/' && *p != '\\')
            continue;
        // Either separator may occur, so the one found is put back.
        const char keep = *p;
        *p = 0;
        pl_os_mkdir(part, nullptr); // an existing level is fine; a failure shows at the last
        *p = keep;
    }
    return pl_os_mkdir(part, err) != 0;
}

// One folder a session log could not be made in, and why, for the refusal line.
struct log_attempt {
    // Stays empty when no folder could be named; describe_attempt then prints a fixed phrase
    // instead.
    char folder[k_path_size] = "";
    // 0 in the second attempt means that it was not made; say_no_log then names one folder only.
    int err = 0;
};

// "FOLDER: CAUSE" in words (a file in the folder's place, a read-only disk, ...).
void describe_attempt(const log_attempt &a, char *out, size_t size)
{
    const char *cause = a.err == EEXIST    ? "a file of that name is in the way"
                        : a.err == ENOTDIR ? "a part of the path is a file, not a folder"
                        : a.err == ENOENT  ? "the folder above it does not exist"
                                           : pl_file_error_cause(a.err);
    snprintf(out, size, "%s: %s", a.folder[0] ? a.folder : "(no folder: the program's own path is unknown)", cause);
}

// The line for a run without a log: the fixed words with the first error number, then each
// folder tried and why it failed.
void say_no_log(const log_attempt &first, const log_attempt &second)
{
    char one[k_path_size + 96], two[k_path_size + 96];
    describe_attempt(first, one, sizeof one);
    // two stays unset without a second attempt, so the output below must test second.err before
    // using it.
    if (second.err)
        describe_attempt(second, two, sizeof two);
    fprintf(stderr,
            "[diagnostics] Cannot create a session log (errno=%d) in %s%s%s; this run keeps no diagnostics log\n",
            first.err, one, second.err ? ", nor in " : "", second.err ? two : "");
    fflush(stderr);
}

// The per-user fallback folder's base: LOCALAPPDATA, else XDG_STATE_HOME, else
// ~/.local/state.
int fallback_base(char *out, size_t size)
{
    char value[k_path_size];
    if (pl_os_env("LOCALAPPDATA", value, k_appdata_limit + 1) ||
        pl_os_env("XDG_STATE_HOME", value, k_appdata_limit + 1))
        return format_path(out, size, "%s", value);
    if (pl_os_env("HOME", value, k_appdata_limit + 1))
        return format_path(out, size, "%s/.local/state", value);
    // No usable variable: the caller then makes no second attempt.
    return 0;
}

// Registered once and run at normal process exit. If the log is already closed, neither step does
// anything.
void diagnostics_at_exit(void)
{
    if (s_log && !s_exiting)
        note("process exit without recorded return code");
    rez_diagnostics_disable();
}

int redirect_stream(FILE *stream, int std_fd, int *saved)
{
    // Text still buffered belongs to the old destination and has to leave before the descriptor
    // changes.
    fflush(stream);
    if (!pl_os_redirect_std(std_fd, s_log_handle, saved))
        return 0;
    // Unbuffered, so program output and log lines keep their order in the shared file.
    setvbuf(stream, nullptr, _IONBF, 0);
    return 1;
}

// Flushes while the stream still points into the log, then switches back. Resetting *saved makes a
// repeated call harmless.
void restore_stream(FILE *stream, int std_fd, int *saved)
{
    if (*saved < 0)
        return;
    fflush(stream);
    pl_os_restore_std(std_fd, *saved);
    *saved = -1;
}

// Runs after the crash hooks are installed because it reports s_crash_ready.
void startup_notes(void)
{
    char system[64];
    // Left at zero when the system gives no version, which drops the version line at the end.
    unsigned long major = 0, minor = 0, build = 0;
    if (!pl_os_system_version(system, sizeof system, &major, &minor, &build))
        snprintf(system, sizeof system, "%s", "POSIX");
    const char *ready = s_crash_ready ? "ready" : "unavailable";
    note("%s pid=%lu minidump_handler=%s dbghelp=%s processors=%lu", system, pl_os_pid(), ready, ready,
         (unsigned long)pl_os_processor_count());
    char cpu[512];
    if (pl_os_cpu_name(cpu, sizeof cpu))
        note("CPU=%s SSE2=%d", cpu, pl_os_cpu_has_sse2());
    char exe[k_path_size];
    if (pl_os_exe_path(exe, sizeof exe))
        note("executable=%s module_base=%p", exe, pl_os_module_base());
    if (major || minor || build)
        note("%s version=%lu.%lu build=%lu", system, major, minor, build);
}

} // namespace

int rez_diagnostics_folder_writable(const char *folder, int *err)
{
    *err = 0;
    char path[k_path_size];
    // The process number keeps probes of different processes apart; threads of one process share
    // the name.
    if (!format_path(path, sizeof path, "%s/.write-test-%lu", folder, pl_os_pid()))
        return 1; // nothing to say about a folder whose name does not fit
    int fd = pl_os_create_exclusive(path, err);
    // An existing probe file shows that the folder took a file before, so it counts as writable.
    if (fd < 0)
        return *err == EEXIST ? 1 : 0;
    char block[4096];
    memset(block, 0x5a, sizeof block);
    // The sync matters because some file systems report a full disk only when the data is really
    // stored.
    const int ok = pl_os_write_all(fd, block, sizeof block) && pl_os_sync_fd(fd);
    // errno is saved before closing and removing the probe can replace it.
    if (!ok)
        *err = errno;
    pl_os_close(fd);
    pl_os_remove(path);
    return ok;
}

void rez_diagnostics_startup(void)
{
    // Nothing resets this flag, so rez_diagnostics_sync keeps the log open from here on, and tries
    // again if this opening fails.
    s_startup = true;
    rez_diagnostics_enable();
    rez_diagnostics_note("startup: entered main; initializing host");
}

int rez_diagnostics_enable(void)
{
    if (s_log)
        return 1;
    s_session++;

    log_attempt first, second;
    // The cause reported when the executable's folder cannot be found and no attempt takes place.
    first.err = ENOENT;
    int fd = -1;
    char exe_folder[k_path_size];
    // The executable's folder is required even when PELNOR_DIAGNOSTICS_DIR is set, as the variable
    // is read inside this branch.
    if (pl_os_exe_folder(exe_folder, k_exe_limit + 1)) {
        pl_utc_time now;
        pl_os_utc_now(&now);
        char *folder = first.folder;
        // Reads straight into first.folder, so a refusal names the folder that was asked for. A
        // folder from the environment has no fallback.
        bool from_env = pl_os_env("PELNOR_DIAGNOSTICS_DIR", folder, sizeof first.folder) != 0;
        if (from_env || format_path(folder, sizeof first.folder, "%s/diagnostics", exe_folder))
            fd = create_in(folder, now, &first.err);
        else
            first.err = ENAMETOOLONG;
        // A full program folder takes the empty log but none of its lines: the user's folder then.
        if (fd >= 0 && !from_env && !rez_diagnostics_folder_writable(folder, &first.err)) {
            // The probe has put its cause in first.err; the empty log goes away before the
            // fallback folder is tried.
            pl_os_close(fd);
            pl_os_remove(s_log_path);
            fd = -1;
        }
        if (fd < 0 && !from_env) {
            char base[k_path_size], pelnor[k_path_size];
            // (Without a per-user folder there is no second attempt to name.)
            if (fallback_base(base, sizeof base)) {
                // Set in advance for a path that does not fit; the later steps replace it with
                // their own error. Being nonzero, it also marks the second attempt as made.
                second.err = ENAMETOOLONG;
                if (format_path(pelnor, sizeof pelnor, "%s/pelnor", base) &&
                    format_path(second.folder, sizeof second.folder, "%s/diagnostics", pelnor) &&
                    make_folders(pelnor, &second.err))
                    fd = create_in(second.folder, now, &second.err);
            }
        }
    }
    if (fd < 0) {
        // create_in may have filled the names before it failed.
        s_log_path[0] = 0;
        s_dump_path[0] = 0;
        say_no_log(first, second);
        return 0;
    }
    s_log = pl_os_stream_from_fd(fd, "w");
    if (!s_log) {
        // Kept before the cleanup calls can change errno.
        int e = errno;
        pl_os_close(fd);
        pl_os_remove(s_log_path);
        log_attempt opened;
        opened.err = e;
        // The refusal line needs the path, so it is copied before being emptied.
        snprintf(opened.folder, sizeof opened.folder, "%s", s_log_path);
        s_log_path[0] = 0;
        s_dump_path[0] = 0;
        say_no_log(opened, log_attempt{});
        return 0;
    }
    // Unbuffered, so lines are out of the process before a crash and keep their order with the
    // crash path's direct writes.
    setvbuf(s_log, nullptr, _IONBF, 0);
    s_log_handle = fd;
    // A reopened log must not report the heartbeat of the previous one.
    s_frame.store(0);
    s_cycles.store(0);
    s_pc.store(0);
    s_exiting = false;
    if (!s_exit_registered) {
        atexit(diagnostics_at_exit);
        s_exit_registered = true;
    }

    // The result for standard output is not needed: s_saved_out alone tells restore_stream what to
    // do.
    redirect_stream(stdout, 1, &s_saved_out);
    s_err_redirected = redirect_stream(stderr, 2, &s_saved_err) != 0;

    note("session version=%s revision=%s pointer_bits=%u time=UTC backend=cycle", k_version, k_revision,
         (unsigned)(sizeof(void *) * 8));

    // Set before the hooks go in, since a crash can reach crash_file_text right after that.
    s_module_base = pl_os_module_base();
    pl_crash_hooks hooks = {};
    hooks.on_crash = on_crash;
    hooks.on_report = on_report;
    hooks.wait_ms = 10000;
    char msg[256];
    s_crash_ready = pl_crash_install(&hooks, msg, sizeof msg) != 0;
    // The log stays open and usable without crash handling.
    if (!s_crash_ready)
        note("crash handling unavailable: %s", msg);

    startup_notes();
    return 1;
}

void rez_diagnostics_disable(void)
{
    if (!s_log)
        return;
    note("diagnostics stopped frame=%llu cycles=%llu pc=%04X", (unsigned long long)s_frame.load(),
         (unsigned long long)s_cycles.load(), (unsigned)s_pc.load());
    // The hooks write to s_log_handle and s_dump_path, so they have to go before either is reset.
    if (s_crash_ready) {
        pl_crash_uninstall();
        s_crash_ready = false;
    }
    restore_stream(stdout, 1, &s_saved_out);
    restore_stream(stderr, 2, &s_saved_err);
    s_err_redirected = false;
    fclose(s_log);
    s_log = nullptr;
    s_log_handle = -1;
    s_log_path[0] = 0;
    s_dump_path[0] = 0;
}

int rez_diagnostics_active(void) { return s_log ? 1 : 0; }

void rez_diagnostics_note(const char *format, ...)
{
    if (!s_log)
        return;
    va_list ap;
    va_start(ap, format);
    write_log_formatted("[diagnostics] ", format, ap);
    va_end(ap);
}

void rez_diagnostics_error(const char *format, ...)
{
    va_list ap;
    if (s_log && !s_err_redirected) {
        va_start(ap, format);
        write_log_formatted(nullptr, format, ap);
        va_end(ap);
    }
    // Started anew because the log write above has used up the list.
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fflush(stderr);
}

void rez_diagnostics_frame(uint64_t frame, uint64_t cycles, uint32_t pc)
{
    if (!s_log)
        return;
    // Relaxed order is enough: no other data is published through these values.
    s_frame.store(frame, std::memory_order_relaxed);
    s_cycles.store(cycles, std::memory_order_relaxed);
    s_pc.store(pc, std::memory_order_relaxed);
    // Writes at frames 1, 300, 600 and so on; frame 0 also passes the test.
    if (frame == 1 || frame % 300 == 0)
        note("heartbeat frame=%llu cycles=%llu pc=%04X", (unsigned long long)frame, (unsigned long long)cycles,
             (unsigned)pc);
}

void rez_diagnostics_exit(int code)
{
    // Keeps diagnostics_at_exit from adding its "without recorded return code" line. The log stays
    // open until that handler closes it.
    s_exiting = true;
    note("exit code=%d frame=%llu cycles=%llu pc=%04X", code, (unsigned long long)s_frame.load(),
         (unsigned long long)s_cycles.load(), (unsigned)s_pc.load());
}

void rez_diagnostics_sync(void)
{
    bool wanted =
        s_startup || (s_feature_selected && s_feature_selected("pelnor.developer.diagnostics", "diagnostics"));
    // Both calls do nothing when the log is already in the wanted state, so this can be repeated
    // freely.
    if (wanted)
        rez_diagnostics_enable();
    else
        rez_diagnostics_disable();
}

void rez_diagnostics_set_machine_hooks(const rez_diagnostics_machine_hooks *hooks)
{
    // A null record clears both hooks, and the crash file then says "unavailable".
    s_machine_frame.store(hooks ? hooks->frame : nullptr);
    s_machine_pc.store(hooks ? hooks->pc : nullptr);
}

// A plain pointer suffices here because rez_diagnostics_sync is its only reader, not the crash
// worker.
void rez_diagnostics_set_feature_query(int (*selected)(const char *, const char *)) { s_feature_selected = selected; }

const char *rez_diagnostics_log_path(void) { return s_log ? s_log_path : ""; }

const char *rez_diagnostics_crash_path(void) { return s_log ? s_dump_path : ""; }
