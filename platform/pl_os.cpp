/*
 * Answers questions about the process, its files, environment, clock and descriptors through POSIX
 * and Linux calls, and holds the UTF-8 decoder and encoder that every platform shares. Text
 * getters such as pl_os_current_dir use clear and copy_text, so a caller gets the whole text or an
 * empty string, not a cut one. pl_os_utf8_valid and pl_utf8_sanitize both walk text with
 * pl_utf8_decode, which therefore decides what counts as valid. Calls keep no state here between
 * them; what must last, such as the descriptor saved by pl_os_redirect_std, is handed to the
 * caller, who gives it back to pl_os_restore_std.
 */
#include "platform/pl_os.h"
#include "platform/pl_utf8.h"

#ifndef _WIN32 // Windows: pl_os_win.cpp; pl_os_utf8_valid below is shared
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// Passed to the program that pl_os_open_url starts, so that it inherits this process's
// environment.
extern char **environ;

namespace {

void clear(char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
}

// length leaves out the terminator: 3 bytes need an out_size of 4. A text that does not fit leaves
// out empty.
int copy_text(char *out, size_t out_size, const char *text, size_t length)
{
    if (!out || out_size == 0)
        return 0;
    if (length + 1 > out_size) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, text, length);
    out[length] = 0;
    return 1;
}

// Splits path into its folder ("." when it has none) and last component. 0 when the last
// component is empty (a path ending in "/").
int split_path(const char *path, char *folder, size_t folder_size, const char **name)
{
    // "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b". The name
    // points into path, so it lives only as long as path does.
    const char *slash = strrchr(path, '/');
    if (!slash) {
        *name = path;
        return copy_text(folder, folder_size, ".", 1);
    }
    *name = slash + 1;
    if (**name == 0)
        return 0;
    if (slash == path)
        return copy_text(folder, folder_size, "/", 1);
    return copy_text(folder, folder_size, path, (size_t)(slash - path));
}

// A marker in this library whose address lies in the executable's image.
void module_marker(void) {}

} // namespace

void pl_os_main_args(int *, char ***) {}

// ---- Executable ---------------------------------------------------------------------

int pl_os_exe_path(char *out, size_t out_size)
{
    clear(out, out_size);
    if (!out || out_size < 2)
        return 0;
    // readlink adds no terminator and cuts a long path without an error. A result that fills the
    // buffer may be cut and is refused: with out_size 10, at most 9 bytes pass.
    ssize_t n = readlink("/proc/self/exe", out, out_size);
    if (n <= 0 || (size_t)n >= out_size) {
        out[0] = 0;
        return 0;
    }
    out[n] = 0;
    return 1;
}

// Cuts the path in place, "/usr/bin/app" to "/usr/bin", so out must have room for the whole
// executable path, not just the folder.
int pl_os_exe_folder(char *out, size_t out_size)
{
    if (!pl_os_exe_path(out, out_size))
        return 0;
    char *slash = strrchr(out, '/');
    if (!slash) {
        out[0] = 0;
        return 0;
    }
    if (slash == out)
        slash[1] = 0; // the root folder keeps its "/"
    else
        *slash = 0;
    return 1;
}

const void *pl_os_module_base(void)
{
    Dl_info info;
    // dladdr finds the loaded image that contains the marker's address; its base is the answer.
    if (dladdr((const void *)&module_marker, &info) && info.dli_fbase)
        return info.dli_fbase;
    return nullptr;
}

// ---- Paths and folders --------------------------------------------------------------

int pl_os_is_link(const char *path)
{
    // lstat looks at the name itself, so a link whose target is gone gives 1 here, while
    // pl_os_exists follows it and gives 0.
    struct stat st;
    if (!path || !*path || lstat(path, &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

int pl_os_exists(const char *path)
{
    struct stat st;
    return (path && *path && stat(path, &st) == 0) ? 1 : 0;
}

int pl_os_is_dir(const char *path)
{
    struct stat st;
    return (path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

// Links are followed, and only a regular file has an answer; with seconds null the call is just
// that test.
int pl_os_file_mtime(const char *path, int64_t *seconds)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (seconds)
        *seconds = (int64_t)st.st_mtime;
    return 1;
}

// 1 for the same file, 0 for different files, -1 when it cannot be told, so the result must not be
// used as a plain yes or no.
int pl_os_same_file(const char *a, const char *b)
{
    if (!a || !b || !*a || !*b)
        return -1;
    struct stat sa, sb;
    int ha = stat(a, &sa) == 0;
    int hb = stat(b, &sb) == 0;
    // Device and inode together identify a file, so two hard links, or a link and its target,
    // count as the same.
    if (ha && hb)
        return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) ? 1 : 0;
    if (ha != hb) {
        // One exists and the other does not: different files, unless the missing one's
        // folder cannot be resolved at all.
        const char *missing = ha ? b : a;
        char folder[4096];
        const char *name;
        struct stat sf;
        if (!split_path(missing, folder, sizeof folder, &name) || stat(folder, &sf) != 0)
            return -1;
        return 0;
    }
    // Neither exists yet: the same file when both folders resolve to one folder and the
    // last components are equal.
    char fa[4096], fb[4096];
    const char *na, *nb;
    struct stat da, db;
    if (!split_path(a, fa, sizeof fa, &na) || !split_path(b, fb, sizeof fb, &nb))
        return -1;
    if (stat(fa, &da) != 0 || stat(fb, &db) != 0)
        return -1;
    // For "x/new" and "./x/new", neither existing, both folders resolve to x and the names match,
    // so the answer is 1. Names are compared byte by byte, so case counts.
    if (da.st_dev != db.st_dev || da.st_ino != db.st_ino)
        return 0;
    return strcmp(na, nb) == 0 ? 1 : 0;
}

int pl_os_mkdir(const char *path, int *err)
{
    if (err)
        *err = 0;
    if (!path || !*path) {
        if (err)
            *err = EINVAL;
        return 0;
    }
    if (mkdir(path, 0777) == 0)
        return 1;
    int e = errno;
    // A folder that is already there, perhaps made by another process a moment ago, is success; a
    // plain file at the name is not. errno was saved first because pl_os_is_dir can change it.
    if (e == EEXIST && pl_os_is_dir(path))
        return 1;
    if (err)
        *err = e;
    return 0;
}

int pl_os_remove(const char *path) { return (path && *path && unlink(path) == 0) ? 1 : 0; }

#endif // !_WIN32

// ---- Environment ----------------------------------------------------------------------

int pl_os_utf8_valid(const char *text, size_t length)
{
    // A successful decode uses at least one byte, so the loop moves on. Empty text is valid, and a
    // zero byte inside the text counts as a character.
    for (size_t i = 0; i < length;) {
        size_t used = 0;
        if (pl_utf8_decode(text + i, length - i, &used) < 0)
            return 0;
        i += used;
    }
    return 1;
}

#ifndef _WIN32 // the other services of Windows are in pl_os_win.cpp
// Looks only at the environment; 1 does not prove that a display will accept a connection.
int pl_os_display_available(char *why, size_t why_size)
{
    clear(why, why_size);
    char value[256];
    if (pl_os_env("DISPLAY", value, sizeof value) || pl_os_env("WAYLAND_DISPLAY", value, sizeof value) ||
        pl_os_env("SDL_VIDEODRIVER", value, sizeof value))
        return 1;
    if (why && why_size)
        snprintf(why, why_size, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 0;
}

int pl_os_set_env(const char *name, const char *value)
{
    if (!name || !*name || strchr(name, '='))
        return 0;
    // An empty value removes the variable, so this call cannot leave one set to empty text.
    if (!value || !*value)
        return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

int pl_os_current_dir(char *out, size_t out_size)
{
    clear(out, out_size);
    if (!out || out_size == 0)
        return 0;
    // The folder goes through a local buffer so that a path that is not valid UTF-8 never reaches
    // out.
    char buf[4096];
    if (!getcwd(buf, sizeof buf))
        return 0;
    size_t length = strlen(buf);
    if (!pl_os_utf8_valid(buf, length))
        return 0;
    return copy_text(out, out_size, buf, length);
}

// ---- Process facts --------------------------------------------------------------------

unsigned long pl_os_pid(void) { return (unsigned long)getpid(); }

// 1 only when the system says that no such process exists; 0 also covers "cannot tell".
int pl_os_process_gone(unsigned long pid)
{
    // kill takes 0 and negative ids as process groups, and a pid above 0x7FFFFFFF would turn
    // negative in the cast.
    if (pid == 0 || pid > 0x7FFFFFFFul)
        return 0;
    // Signal 0 delivers nothing and only tests. A process that may not be signalled fails with
    // EPERM, which shows that it exists, so only ESRCH counts.
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH ? 1 : 0;
}

unsigned long pl_os_thread_id(void) { return (unsigned long)syscall(SYS_gettid); }

unsigned pl_os_processor_count(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (unsigned)n : 1u;
}

unsigned pl_os_code_page(void) { return 65001u; }

int pl_os_cpu_name(char *out, size_t out_size)
{
    clear(out, out_size);
    if (!out || out_size == 0)
        return 0;
    int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[8192];
    size_t used = 0;
    // Reads the first 8191 bytes at most, enough for the entries of the first processors.
    while (used + 1 < sizeof buf) {
        ssize_t n = read(fd, buf + used, sizeof buf - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += (size_t)n;
    }
    close(fd);
    buf[used] = 0;
    // x86 names the model "model name"; other machines use "Hardware" or "Processor".
    static const char *const keys[] = {"model name", "Hardware", "Processor", "cpu model"};
    // The keys are the outer loop, so an earlier key wins wherever its line stands. Case counts:
    // "processor : 0" does not match "Processor". From "model name : X" the result is "X"; an
    // empty value lets the search go on.
    for (const char *key : keys) {
        for (char *line = buf; line && *line;) {
            char *end = strchr(line, '\n');
            size_t len = end ? (size_t)(end - line) : strlen(line);
            size_t klen = strlen(key);
            if (len > klen && strncmp(line, key, klen) == 0) {
                const char *colon = (const char *)memchr(line, ':', len);
                if (colon) {
                    const char *v = colon + 1;
                    while (*v == ' ' || *v == '\t')
                        v++;
                    size_t vlen = (size_t)(line + len - v);
                    if (vlen > 0)
                        return copy_text(out, out_size, v, vlen);
                }
            }
            line = end ? end + 1 : nullptr;
        }
    }
    return 0;
}

int pl_os_cpu_has_sse2(void)
{
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 base instruction set, so no test at run time is needed.
    return 1;
#elif defined(__i386__)
    return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
    return 0;
#endif
}

int pl_os_system_version(char *name, size_t name_size, unsigned long *major, unsigned long *minor, unsigned long *build)
{
    clear(name, name_size);
    unsigned long parts[3] = {0, 0, 0};
    struct utsname u;
    if (uname(&u) != 0) {
        if (major)
            *major = 0;
        if (minor)
            *minor = 0;
        if (build)
            *build = 0;
        return 0;
    }
    if (name)
        copy_text(name, name_size, u.sysname, strlen(u.sysname));
    const char *p = u.release;
    // Reads up to three numbers parted by dots and stops at anything else; what was not read stays
    // 0. "7.4-x" gives 7, 4 and 0.
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++) {
        char *end;
        parts[i] = strtoul(p, &end, 10);
        p = end;
        if (*p != '.')
            break;
        p++;
    }
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (build)
        *build = parts[2];
    return 1;
}

// ---- Wall clock -----------------------------------------------------------------------

void pl_os_utc_now(pl_utc_time *out)
{
    // Seconds and milliseconds come from one clock reading, so they belong together; two readings
    // could straddle a second.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t secs = ts.tv_sec;
    gmtime_r(&secs, &tm);
    out->year = (unsigned)(tm.tm_year + 1900);
    out->month = (unsigned)(tm.tm_mon + 1);
    out->day = (unsigned)tm.tm_mday;
    out->hour = (unsigned)tm.tm_hour;
    out->minute = (unsigned)tm.tm_min;
    out->second = (unsigned)tm.tm_sec;
    out->millisecond = (unsigned)(ts.tv_nsec / 1000000);
}

int pl_os_local_time_text(int64_t seconds, const char *format, char *out, size_t size)
{
    if (!out || !size)
        return 0;
    out[0] = 0;
    if (!format)
        return 0;
    time_t t = (time_t)seconds;
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    // strftime returns 0 both for a buffer that is too small and for an empty result. Only an
    // empty format is taken as success, and out is emptied because its contents are undefined
    // after a 0.
    if (strftime(out, size, format, &tm) == 0 && format[0]) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// ---- Random bytes ---------------------------------------------------------------------

int pl_os_random_bytes(void *buffer, size_t length)
{
    uint8_t *out = (uint8_t *)buffer;
    size_t done = 0;
    while (done < length) {
        // getrandom may deliver less than asked or be interrupted by a signal, so it repeats until
        // length is reached. After a return of 0 the buffer may be partly filled and must not be
        // used.
        ssize_t n = getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        done += (size_t)n;
    }
    return 1;
}

// ---- Descriptors and standard streams -------------------------------------------------

pl_fd_kind pl_os_fd_kind(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return PL_FD_CLOSED;
    // Asked before the file type, since a terminal is a character device and would otherwise end
    // as PL_FD_OTHER.
    if (isatty(fd))
        return PL_FD_TERMINAL;
    if (S_ISREG(st.st_mode))
        return PL_FD_FILE;
    if (S_ISFIFO(st.st_mode))
        return PL_FD_PIPE;
    return PL_FD_OTHER;
}

int pl_os_create_exclusive(const char *path, int *err)
{
    if (err)
        *err = 0;
    if (!path || !*path) {
        if (err)
            *err = EINVAL;
        return -1;
    }
    int fd;
    do {
        // O_EXCL makes an existing name fail, even a link to nothing, so the descriptor is for a
        // file this call created. Only the owner may read or write it.
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && err)
        *err = errno;
    return fd;
}

// On success the stream owns fd and fclose closes both; on null the caller still has to close fd.
FILE *pl_os_stream_from_fd(int fd, const char *mode)
{
    if (fd < 0 || !mode)
        return nullptr;
    return fdopen(fd, mode);
}

// The stream writes *buffer and *size when it is flushed or closed, so both variables must outlive
// it. After pl_os_memory_stream_close the caller frees *buffer.
FILE *pl_os_memory_stream(char **buffer, size_t *size)
{
    if (!buffer || !size)
        return nullptr;
    *buffer = nullptr;
    *size = 0;
    return open_memstream(buffer, size);
}

int pl_os_memory_stream_close(FILE *stream) { return stream ? fclose(stream) : EOF; }

int pl_os_write_all(int fd, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        // write may take only part of the data, so p and size move on by what was taken. A result
        // of 0 counts as failure, or the loop could run for ever.
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (n == 0)
            return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

int pl_os_sync_fd(int fd) { return (fd >= 0 && fsync(fd) == 0) ? 1 : 0; }

void pl_os_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Points std_fd at target_fd and keeps the old destination in *saved for pl_os_restore_std. On
// failure *saved is -1, which pl_os_restore_std ignores. target_fd stays the caller's.
int pl_os_redirect_std(int std_fd, int target_fd, int *saved)
{
    if (saved)
        *saved = -1;
    if (!saved || std_fd < 0 || target_fd < 0)
        return 0;
    pl_fd_kind kind = pl_os_fd_kind(std_fd);
    if (kind == PL_FD_CLOSED) {
        // Nothing behind the stream: give it the null device first, so that restoring
        // later leaves a harmless descriptor in its place.
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0)
            return 0;
        if (null_fd != std_fd) {
            // The descriptor made by dup2 does not inherit close-on-exec, so only the other branch
            // has to clear that flag.
            if (dup2(null_fd, std_fd) < 0) {
                close(null_fd);
                return 0;
            }
            close(null_fd);
        } else {
            // open() returned the standard descriptor itself; it must survive exec.
            int flags = fcntl(std_fd, F_GETFD);
            if (flags >= 0)
                fcntl(std_fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    } else if (kind != PL_FD_TERMINAL) {
        // A stream that already goes to a file, a pipe or another device was directed there on
        // purpose, so it is left alone.
        return 0;
    }
    // The copy gets number 3 or higher, so it cannot take the place of a closed standard stream,
    // and started programs do not inherit it.
    int copy = fcntl(std_fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return 0;
    if (dup2(target_fd, std_fd) < 0) {
        close(copy);
        return 0;
    }
    *saved = copy;
    return 1;
}

void pl_os_restore_std(int std_fd, int saved)
{
    if (saved < 0 || std_fd < 0)
        return;
    // This works below stdio: text still buffered in a FILE goes wherever the descriptor points
    // when it is flushed, so flush before switching. saved is closed here and must not be used
    // again.
    dup2(saved, std_fd);
    close(saved);
}

// ---- Desktop handler ------------------------------------------------------------------

int pl_os_open_url(const char *url)
{
    if (!url)
        return 0;
    char program[] = "xdg-open";
    // The address is one argument and no shell is involved, so characters such as & need no
    // quoting.
    char *argv[] = {program, const_cast<char *>(url), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    // The handler must not write into our standard streams or read our input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns its error code instead of setting errno. A 0 tells that the handler started, not
    // that a page opened.
    int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return 0;
    // xdg-open may stay until the browser exits; reap it without holding the caller up.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 1;
}

#endif // !_WIN32

// ---- UTF-8 (declared in pl_utf8.h) --------------------------------------------------

int32_t pl_utf8_decode(const char *text, size_t length, size_t *used)
{
    // Decodes one character. On bad input it returns -1, and *used is the number of bytes that one
    // replacement character stands for; it is 0 only for null or empty text.
    size_t dummy = 0;
    if (!used)
        used = &dummy;
    *used = 0;
    if (!text || length == 0)
        return -1;
    const unsigned char *s = (const unsigned char *)text;
    unsigned c = s[0];
    *used = 1;
    if (c < 0x80)
        return (int32_t)c;
    size_t need;
    uint32_t cp;
    unsigned lo = 0x80, hi = 0xBF; // allowed range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90; // overlong
        if (c == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return -1; // a continuation byte, an overlong lead (C0, C1) or above F4
    }
    for (size_t k = 1; k <= need; k++) {
        if (k >= length)
            return -1; // truncated: the bytes so far make one replacement
        unsigned cc = s[k];
        unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        // The offending byte is not counted in *used, so it is decoded afresh: in E2 41 the E2 is
        // bad alone and 41 is still read as "A".
        if (cc < min || cc > max)
            return -1;
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
        *used = k + 1;
    }
    return (int32_t)cp;
}

// Returns the number of bytes written, or 0 with out untouched when cp is no valid character or
// does not fit. No terminator is added.
size_t pl_utf8_encode(uint32_t cp, char *out, size_t out_size)
{
    if (!out || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    unsigned char *o = (unsigned char *)out;
    if (cp < 0x80) {
        if (out_size < 1)
            return 0;
        o[0] = (unsigned char)cp;
        return 1;
    }
    if (cp < 0x800) {
        if (out_size < 2)
            return 0;
        o[0] = (unsigned char)(0xC0 | (cp >> 6));
        o[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        if (out_size < 3)
            return 0;
        o[0] = (unsigned char)(0xE0 | (cp >> 12));
        o[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (unsigned char)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (out_size < 4)
        return 0;
    o[0] = (unsigned char)(0xF0 | (cp >> 18));
    o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
}

size_t pl_utf8_sanitize(const char *text, size_t length, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    size_t o = 0;
    for (size_t i = 0; text && i < length;) {
        size_t used = 0;
        int32_t cp = pl_utf8_decode(text + i, length - i, &used);
        uint32_t put = cp < 0 ? PL_UTF8_REPLACEMENT : (uint32_t)cp;
        char enc[4];
        size_t n = pl_utf8_encode(put, enc, sizeof enc);
        // Room is needed for the whole character and the terminator, so a character is never
        // split: "ab" and a three-byte character with out_size 4 give "ab" and 2.
        if (o + n + 1 > out_size)
            break;
        for (size_t k = 0; k < n; ++k)
            out[o++] = enc[k];
        i += used ? used : 1;
    }
    out[o] = '\0';
    return o;
}
