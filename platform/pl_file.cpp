// POSIX implementation of the portable file layer (see pl_file.h).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include "platform/pl_file.h"

#include "platform/pl_os.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/pl_file_internal.h"

namespace {

// ---- fault injection ------------------------------------------------------------

struct FaultSlot {
    // Calls still let through before failures start; fault_hit counts it down only while fails is
    // above zero.
    unsigned skip;
    // Calls still to fail once skip has reached zero. At zero the slot does nothing, whatever skip
    // holds.
    unsigned fails;
};

// Lets fault_hit return without taking the mutex while no fault is set. It stays 1 after the
// injected faults are used up, until pl_file_fault_clear resets it.
std::atomic<int> g_fault_armed{0};
std::mutex g_fault_mutex;
// Indexed by pl_file_fault_kind and guarded by g_fault_mutex. A new kind needs a larger array and
// a wider range check in pl_file_fault_set.
FaultSlot g_faults[3];

// 1 when this call of the given kind must fail.
int fault_hit(int kind)
{
    if (!g_fault_armed.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    FaultSlot &slot = g_faults[kind];
    if (slot.fails == 0)
        return 0;
    // With skip 2 and fails 1, the first two calls count skip down and pass, the third takes fails
    // to 0 and returns 1, and the fourth passes at the check above.
    if (slot.skip > 0) {
        slot.skip--;
        return 0;
    }
    slot.fails--;
    return 1;
}

// ---- UTF-8 ----------------------------------------------------------------------

int utf8_valid(const char *text)
{
    // Plain char may be signed, and bytes from 0x80 up would then fail the range comparisons
    // below.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        unsigned c = *s;
        if (c < 0x80) {
            s++;
            continue;
        }
        int extra;
        unsigned cp;
        // Leads 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2 and
        // two-byte sequences need no minimum check later. Stray continuation bytes and leads above
        // 0xF4 fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return 0;
        }
        for (int i = 1; i <= extra; i++) {
            // The terminator fails this test too, so a sequence cut short is refused before
            // anything past the end of the text is read.
            if ((s[i] & 0xC0) != 0x80)
                return 0;
            // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 and then
            // to 0x20AC.
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // E0 80 80 decodes to 0, an overlong form, and ED A0 80 to 0xD800, a surrogate; both are
        // refused.
        if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return 0;
        // F4 is a permitted lead, but F4 90 80 80 decodes to 0x110000, past the last code point.
        if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            return 0;
        s += extra + 1;
    }
    return 1;
}

// The common gate of the calls that take a path. It sets errno itself, so callers just return
// their own failure value.
int check_path(const char *path)
{
    if (!path || !path[0] || !utf8_valid(path)) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

// The folder part of path ("." for a bare name, "/" for a file in the root).
[[maybe_unused]] std::string folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return ".";
    // For "/file" the general case below would give an empty string, which opens no folder.
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

} // namespace

int pl_file_fault_hit(int kind) { return fault_hit(kind); }
int pl_file_check_path(const char *path) { return check_path(path); }

// State of one output stream. The first len bytes of buf are accepted but not yet written to fd,
// and len never exceeds cap. The stream owns fd and buf until it is closed or discarded.
struct pl_file_out {
    int fd;
    // Null for an unbuffered stream, where cap is 0 and data goes straight to the descriptor.
    unsigned char *buf;
    size_t cap;
    size_t len;
    // Once set, it is not cleared: later writes and flushes are refused, so data cannot follow a
    // gap or be sent twice.
    int failed;
};

// Unlike check_path, this leaves errno alone, as it answers a question and reports no failed call.
int pl_file_path_ok(const char *path) { return path && path[0] && utf8_valid(path); }

const char *pl_file_error_cause(int err)
{
    switch (err) {
    case ENOSPC:
        return "no space left on the disk";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EROFS:
        return "the disk is read-only";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EFBIG:
        return "the file is too large for the disk";
    case EIO:
        return "input/output error";
    default:
        return strerror(err);
    }
}

#ifndef _WIN32 // Windows: pl_file_win.cpp
int pl_file_open_write(const char *path, int mode)
{
    if (!check_path(path))
        return -1;
    // O_NONBLOCK: opening a FIFO that has no reader must not hang the caller.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case PL_FILE_NEW:
        flags |= O_EXCL;
        break;
    case PL_FILE_TRUNCATE:
        flags |= O_TRUNC;
        break;
    case PL_FILE_APPEND:
        flags |= O_APPEND;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // O_EXCL succeeds only by creating a regular file, so a file opened as PL_FILE_NEW needs no
    // type check.
    if (mode != PL_FILE_NEW) {
        // An existing name may be something other than a file (a FIFO, a device).
        struct stat st;
        // The check runs on the open descriptor, so the name cannot be switched to something else
        // between check and use.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
    }
    // O_NONBLOCK was needed for the open alone; later writes should block as usual.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

namespace {

// Opens path with flags (O_NONBLOCK added, so a FIFO never blocks the open) and keeps the
// descriptor only when it is a regular file (else EINVAL); the descriptor is left blocking.
int open_regular(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

int pl_file_open_read(const char *path, int follow_links)
{
    if (!check_path(path))
        return -1;
    return open_regular(path, O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), 0);
}

int pl_file_size(int fd, uint64_t *size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    // A null size is allowed and turns the call into a check that fd can be examined.
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return 1;
}

#endif // !_WIN32

int pl_file_write_all(int fd, const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Tested before the null check, so null data with length 0 succeeds. An empty write also uses
    // up no injected fault.
    if (len == 0)
        return 1;
    if (!p) {
        errno = EINVAL;
        return 0;
    }
    // Asked once per call and not per piece, so an injected failure comes before a single byte is
    // written.
    if (fault_hit(PL_FILE_FAULT_WRITE)) {
        errno = ENOSPC;
        return 0;
    }
    while (len > 0) {
        // Pieces of at most 1 GiB keep the count within a signed 32-bit value: 2.5 GiB takes at
        // least three writes.
        size_t piece = len > (1u << 30) ? (1u << 30) : len;
        ssize_t n = write(fd, p, piece);
        if (n < 0) {
            // Nothing was written by the interrupted call, so the same piece is tried again with p
            // and len unchanged.
            if (errno == EINTR)
                continue;
            return 0;
        }
        // Without this a write that makes no progress would loop forever, and errno would hold no
        // reason.
        if (n == 0) {
            errno = EIO;
            return 0;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

long long pl_file_read(int fd, void *buf, size_t len)
{
    // Only an interruption repeats the read. A short count goes back to the caller;
    // pl_file_read_all is the one that loops until the buffer is full.
    for (;;) {
        ssize_t n = read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

int pl_file_read_all(int fd, void *buf, size_t len)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        long long n = pl_file_read(fd, p, len > (1u << 30) ? (1u << 30) : len);
        if (n < 0)
            return 0;
        // The file ended before len bytes came. read sets no errno for that, so EIO is supplied
        // here.
        if (n == 0) {
            errno = EIO;
            return 0;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

int pl_file_read_whole(const char *path, int follow_links, uint64_t limit, uint8_t **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    int fd = pl_file_open_read(path, follow_links);
    if (fd < 0)
        return PL_FILE_READ_NO_FILE;
    uint64_t length = 0;
    if (!pl_file_size(fd, &length)) {
        // The close that follows may overwrite errno, so the reason of the failure is carried
        // across it.
        int saved = errno;
        pl_file_close(fd);
        errno = saved;
        return PL_FILE_READ_FAILED;
    }
    // The second test keeps length + 1 below from wrapping to 0 where size_t is narrow, even if
    // the caller's limit is huge.
    if (length > limit || length >= SIZE_MAX) {
        pl_file_close(fd);
        errno = EFBIG;
        return PL_FILE_READ_TOO_LARGE;
    }
    // The extra byte holds the terminator, and also makes an empty file ask for one byte, so null
    // can only mean lack of memory.
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length) + 1));
    if (!bytes) {
        pl_file_close(fd);
        errno = ENOMEM;
        return PL_FILE_READ_FAILED;
    }
    // Exactly the length measured above is read: a file that shrinks meanwhile fails with EIO, and
    // bytes appended meanwhile are left out.
    if (length > 0 && !pl_file_read_all(fd, bytes, static_cast<size_t>(length))) {
        int saved = errno;
        free(bytes);
        pl_file_close(fd);
        errno = saved;
        return PL_FILE_READ_FAILED;
    }
    pl_file_close(fd);
    bytes[length] = 0;
    *data = bytes;
    *size = static_cast<size_t>(length);
    return PL_FILE_READ_OK;
}

#ifndef _WIN32 // Windows: pl_file_win.cpp
int pl_file_sync(int fd)
{
    // Placed before fsync, so an injected failure leaves the data written but not forced to the
    // disk.
    if (fault_hit(PL_FILE_FAULT_SYNC)) {
        errno = EIO;
        return 0;
    }
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return 0;
    }
    return 1;
}

int pl_file_close(int fd)
{
    if (fd < 0)
        return 1;
    // On Linux the descriptor is released even when close reports EINTR: never retry.
    return close(fd) == 0 ? 1 : 0;
}

int pl_file_sync_dir(const char *path)
{
    if (!check_path(path))
        return 0;
    std::string folder = folder_of(path);
    // A folder is opened read-only because it cannot be opened for writing; fsync accepts such a
    // descriptor.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int ok = 1;
    while (fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Some file systems cannot sync a folder; their renames are as durable as they get.
        if (errno != EINVAL && errno != EROFS)
            ok = 0;
        break;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

int pl_file_remove_stale_temporaries(const char *path)
{
    if (!check_path(path))
        return 0;
    const char *slash = strrchr(path, '/');
    // For "logs/a.txt" the prefix is "a.txt.tmp-" and the folder "logs". Entry names carry no
    // folder, so they are compared with the bare name.
    std::string prefix = std::string(slash ? slash + 1 : path) + ".tmp-";
    std::string folder = folder_of(path);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    unsigned long self = static_cast<unsigned long>(getpid());
    while (struct dirent *e = readdir(dir)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char *digits = e->d_name + prefix.size();
        char *end = nullptr;
        unsigned long pid = strtoul(digits, &end, 10);
        // In "a.txt.tmp-812-3" the number is 812 and parsing stops at the '-'. Zero and values
        // above 0x7FFFFFFF are skipped because kill treats 0 and negative ids as process groups.
        // This process's own files may still be in use by another thread.
        if (end == digits || *end != '-' || pid == 0 || pid == self || pid > 0x7FFFFFFFul)
            continue;
        // Only a temporary whose writer no longer runs is stale (a reused id keeps it: harmless).
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::string name = folder + "/" + e->d_name;
        struct stat st;
        // lstat looks at the entry itself, so a link that bears a matching name is not taken for a
        // regular file.
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlink(name.c_str()) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

int pl_file_replaceable(const char *path)
{
    if (!check_path(path))
        return 0;
    struct stat st;
    // lstat reports a link as a link even when its target is missing; stat would give ENOENT there
    // and the name would seem free.
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 1 : 0;
    if (S_ISREG(st.st_mode))
        return 1;
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
}

int pl_file_rename(const char *from, const char *to, int replace)
{
    if (!check_path(from) || !check_path(to))
        return 0;
    if (fault_hit(PL_FILE_FAULT_RENAME)) {
        errno = EIO;
        return 0;
    }
    if (replace) {
        // Only a regular file is ever replaced: a device, FIFO, socket or link keeps its name.
        if (!pl_file_replaceable(to))
            return 0;
        if (rename(from, to) != 0)
            return 0;
    } else {
        // The kernel refuses an existing target within the rename itself, which leaves no gap
        // between a check and the move.
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
                return 0;
            // The file system has no no-replace rename: a hard link refuses an existing name.
            if (link(from, to) != 0)
                return 0;
            // After link both names lead to the same file; dropping the old one completes the
            // move.
            if (unlink(from) != 0)
                return 0;
        }
    }
    if (!pl_file_sync_dir(to))
        return 0;
    // One sync covers a move within a folder. The folders are compared as text, so "a" and "./a"
    // count as different and merely cost a second sync.
    if (folder_of(from) != folder_of(to) && !pl_file_sync_dir(from))
        return 0;
    return 1;
}

int pl_file_unlink(const char *path)
{
    if (!check_path(path))
        return 0;
    return unlink(path) == 0 ? 1 : 0;
}

int pl_file_unlink_if_same(const char *path, int fd)
{
    if (!check_path(path))
        return 0;
    struct stat a, b;
    // fd must stay open until this comparison: an open file keeps its inode number from being
    // given to a new file.
    if (fstat(fd, &a) != 0 || lstat(path, &b) != 0)
        return 0;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
        errno = ESTALE;
        return 0;
    }
    return unlink(path) == 0 ? 1 : 0;
}

#endif // !_WIN32

namespace {

// Writes, syncs and closes fd (which has just made tmp), then renames tmp over path; removes
// tmp on any failure, keeping errno. Returns a pl_file_store_result.
int store_and_move(int fd, const char *tmp, const char *path, const void *data, size_t len)
{
    // The data is synced before the rename, so that after a power loss the new name does not lead
    // to missing or partial contents.
    int ok = pl_file_write_all(fd, data, len) && pl_file_sync(fd);
    int saved = errno;
    // Some file systems report a delayed write error only at close, so a failed close also stops
    // the rename.
    if (!pl_file_close(fd))
        ok = 0, saved = errno;
    int result = PL_FILE_STORE_WRITE;
    if (ok) {
        if (pl_file_rename(tmp, path, 1))
            return PL_FILE_STORE_OK;
        saved = errno;
        // Separates a failed move from a failed write for callers that report the step.
        result = PL_FILE_STORE_RENAME;
    }
    pl_file_unlink(tmp);
    errno = saved;
    return result;
}

} // namespace

// Flags 0 means a synced replacement with permissions 0666 less the umask.
int pl_file_replace(const char *path, const void *data, size_t len) { return pl_file_replace_ex(path, data, len, 0); }

int pl_file_store_via(const char *tmp_path, const char *path, const void *data, size_t len)
{
    if (!check_path(path) || !check_path(tmp_path))
        return PL_FILE_STORE_CREATE;
    if (len > 0 && !data) {
        errno = EINVAL;
        return PL_FILE_STORE_CREATE;
    }
    // Checked before the temporary is opened, so a refused target costs no write and leaves
    // nothing behind.
    if (!pl_file_replaceable(path))
        return PL_FILE_STORE_RENAME;
    // Truncating lets a leftover of an earlier run under the same fixed name be reused. Concurrent
    // writers that choose one tmp_path would share the file; pl_file_store gives each call its own
    // name.
    int fd = pl_file_open_write(tmp_path, PL_FILE_TRUNCATE);
    if (fd < 0)
        return PL_FILE_STORE_CREATE;
    return store_and_move(fd, tmp_path, path, data, len);
}

int pl_file_store(const char *path, const void *data, size_t len)
{
    static std::atomic<unsigned> counter{0};
    if (!check_path(path))
        return PL_FILE_STORE_CREATE;
    if (len > 0 && !data) {
        errno = EINVAL;
        return PL_FILE_STORE_CREATE;
    }
    if (!pl_file_replaceable(path))
        return PL_FILE_STORE_RENAME;
    pl_file_remove_stale_temporaries(path);
    std::string tmp;
    int fd = -1;
    // Only a name that is already taken leads to another attempt, with a new number each time.
    // Other errors would repeat, so they end the call at once.
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        tmp = pl_file_replace_temporary(path);
        fd = pl_file_open_write(tmp.c_str(), PL_FILE_NEW);
        if (fd < 0 && errno != EEXIST)
            return PL_FILE_STORE_CREATE;
    }
    if (fd < 0)
        return PL_FILE_STORE_CREATE;
    return store_and_move(fd, tmp.c_str(), path, data, len);
}

#ifndef _WIN32 // Windows: pl_file_win.cpp
size_t pl_file_full_path(const char *path, char *out, size_t out_size)
{
    if (!check_path(path))
        return 0;
    std::string whole;
    if (path[0] != '/') {
        std::vector<char> cwd(256);
        // ERANGE means the working folder's path did not fit, so the buffer doubles: 256, 512,
        // 1024 and so on.
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE)
                return 0;
            cwd.resize(cwd.size() * 2);
        }
        whole = cwd.data();
        whole += '/';
    }
    whole += path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < whole.size()) {
        size_t j = whole.find('/', i);
        if (j == std::string::npos)
            j = whole.size();
        std::string part = whole.substr(i, j - i);
        // Empty parts come from a leading or repeated '/', so they vanish just as "." does.
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // At the root ".." has nothing to remove and is dropped. "/a/./b//../c" collects a and
            // b, removes b, adds c and gives "/a/c".
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string &p : parts)
        result += "/" + p;
    // The root when no part is left (copied as it is: GCC 12 warns wrongly of overlapping
    // copies when a one-character literal is assigned to the string).
    const char *text = result.empty() ? "/" : result.c_str();
    // The terminator is counted, so "/a/c" returns 5 and a result is never 0, which is reserved
    // for failure.
    size_t need = strlen(text) + 1;
    if (out && need <= out_size)
        memcpy(out, text, need);
    return need;
}

#endif // !_WIN32

// ---- buffered output --------------------------------------------------------------

pl_file_out *pl_file_out_open(const char *path, int mode, size_t buffer_size)
{
    int fd = pl_file_open_write(path, mode);
    if (fd < 0)
        return nullptr;
    // calloc starts len and failed at zero, the state of an empty, healthy stream.
    pl_file_out *out = static_cast<pl_file_out *>(calloc(1, sizeof(pl_file_out)));
    unsigned char *buf = nullptr;
    if (out && buffer_size > 0)
        buf = static_cast<unsigned char *>(malloc(buffer_size));
    // Either allocation may have failed; free accepts null, so one cleanup serves both cases.
    if (!out || (buffer_size > 0 && !buf)) {
        free(out);
        free(buf);
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    out->fd = fd;
    out->buf = buf;
    out->cap = buffer_size;
    return out;
}

int pl_file_out_flush(pl_file_out *out)
{
    if (!out || out->failed)
        return 0;
    if (out->len == 0)
        return 1;
    // After a failure it is unknown how many buffered bytes arrived, so the stream is marked
    // failed instead of sending them again.
    if (!pl_file_write_all(out->fd, out->buf, out->len)) {
        out->failed = 1;
        return 0;
    }
    out->len = 0;
    return 1;
}

int pl_file_out_write(pl_file_out *out, const void *data, size_t len)
{
    if (!out || out->failed)
        return 0;
    if (len == 0)
        return 1;
    if (!data) {
        out->failed = 1;
        errno = EINVAL;
        return 0;
    }
    // The subtraction cannot wrap because len stays within cap, whereas adding the two lengths
    // could. With cap 8 and 5 bytes held, 3 more fit and 4 force a flush.
    if (out->cap - out->len >= len) {
        memcpy(out->buf + out->len, data, len);
        out->len += len;
        return 1;
    }
    // Older bytes must leave first, or a large direct write below would overtake them in the file.
    if (!pl_file_out_flush(out))
        return 0;
    // Data that would fill the buffer gains nothing from a copy. With cap 0 every non-empty write
    // ends here, so the null buffer is not touched.
    if (len >= out->cap) {
        if (!pl_file_write_all(out->fd, data, len)) {
            out->failed = 1;
            return 0;
        }
        return 1;
    }
    memcpy(out->buf, data, len);
    out->len = len;
    return 1;
}

int pl_file_out_printf(pl_file_out *out, const char *format, ...)
{
    if (!out || out->failed)
        return 0;
    char small[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        out->failed = 1;
        return 0;
    }
    // vsnprintf returns the full length without the terminator: 255 characters fit in small, while
    // 256 were cut and must be formatted again.
    if (static_cast<size_t>(n) < sizeof small)
        return pl_file_out_write(out, small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    // The first vsnprintf used up ap, so the argument list has to be started afresh.
    va_start(ap, format);
    vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    return pl_file_out_write(out, big.data(), static_cast<size_t>(n));
}

int pl_file_out_sync(pl_file_out *out)
{
    // The buffer has to reach the system first, as fsync knows nothing of bytes still held here.
    if (!pl_file_out_flush(out))
        return 0;
    if (!pl_file_sync(out->fd)) {
        out->failed = 1;
        return 0;
    }
    return 1;
}

int pl_file_out_failed(const pl_file_out *out) { return !out || out->failed; }

int pl_file_out_fd(const pl_file_out *out) { return out ? out->fd : -1; }

int pl_file_out_close(pl_file_out *out)
{
    if (!out)
        return 1;
    // A stream that failed earlier makes the flush return 0, so the result covers its whole life.
    // Descriptor and memory are released regardless.
    int ok = pl_file_out_flush(out);
    if (!pl_file_close(out->fd))
        ok = 0;
    free(out->buf);
    free(out);
    return ok;
}

void pl_file_out_discard(pl_file_out *out)
{
    if (!out)
        return;
    // Discarding usually follows an error, whose errno the caller may still want to read.
    int saved = errno;
    close(out->fd);
    free(out->buf);
    free(out);
    errno = saved;
}

void pl_file_fault_set(int kind, unsigned skip, unsigned fails)
{
    if (kind < 0 || kind > 2)
        return;
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    g_faults[kind].skip = skip;
    g_faults[kind].fails = fails;
    // Published after the slot is filled, so a thread that sees the flag goes on to take the mutex
    // and finds the new settings.
    g_fault_armed.store(1, std::memory_order_release);
}

void pl_file_fault_clear(void)
{
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    for (FaultSlot &slot : g_faults)
        slot = FaultSlot{0, 0};
    g_fault_armed.store(0, std::memory_order_release);
}

int pl_file_replace_begin(const char *path, const void *data, size_t len)
{
    if (!check_path(path))
        return 0;
    if (len > 0 && !data) {
        errno = EINVAL;
        return 0;
    }
    if (!pl_file_replaceable(path))
        return 0;
    pl_file_remove_stale_temporaries(path);
    return 1;
}

// The name stays beside path because rename cannot cross file systems. Its "<process id>-" part is
// what pl_file_remove_stale_temporaries parses, so both must change together.
std::string pl_file_replace_temporary(const char *path)
{
    static std::atomic<unsigned> counter{0};
    // The atomic counter gives each thread a different number: successive calls for "x" in process
    // 812 may give "x.tmp-812-0" and "x.tmp-812-1".
    return std::string(path) + ".tmp-" + std::to_string(pl_os_pid()) + "-" + std::to_string(counter.fetch_add(1));
}

#ifndef _WIN32 // Windows: pl_file_win.cpp
int pl_file_replace_ex(const char *path, const void *data, size_t len, unsigned flags)
{
    if (!pl_file_replace_begin(path, data, len))
        return 0;
    const mode_t mode = (flags & PL_FILE_REPLACE_PRIVATE) ? 0600 : 0666;
    const int sync = !(flags & PL_FILE_REPLACE_NO_SYNC);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        tmp = pl_file_replace_temporary(path);
        do {
            // Opened directly because pl_file_open_write has fixed permissions, and a private file
            // must be private from its creation.
            fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            return 0;
    }
    if (fd < 0)
        return 0;
    if (sync)
        return store_and_move(fd, tmp.c_str(), path, data, len) == PL_FILE_STORE_OK;
    // The unsynced path repeats the steps of store_and_move by hand, since that one syncs the data
    // and pl_file_rename syncs the folder.
    int ok = pl_file_write_all(fd, data, len);
    int saved = errno;
    if (!pl_file_close(fd))
        ok = 0, saved = errno;
    if (ok) {
        // pl_file_rename is bypassed here, so its injected fault has to be checked separately.
        if (fault_hit(PL_FILE_FAULT_RENAME)) {
            saved = EIO;
        } else if (rename(tmp.c_str(), path) == 0) {
            return 1;
        } else {
            saved = errno;
        }
    }
    unlink(tmp.c_str());
    errno = saved;
    return 0;
}

int pl_file_lock(const char *lock_path, int timeout_ms)
{
    if (!check_path(lock_path))
        return -1;
    int fd = open_regular(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct timespec start;
    // The monotonic clock keeps the timeout right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 4.9 s to 5.1 s gives 1000 - 800 = 200 ms.
        long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        // Tested after a failed try, so timeout 0 still makes one attempt; errno is still
        // EWOULDBLOCK from flock.
        if (waited >= timeout_ms)
            break;
        // A pause of 200 microseconds between tries keeps the wait from occupying a processor.
        struct timespec pause = {0, 200 * 1000};
        nanosleep(&pause, nullptr);
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

void pl_file_unlock(int fd)
{
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
}
#endif // !_WIN32
