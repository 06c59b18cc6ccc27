// The system side of pl_file.h on Windows: wide-character paths, CRT descriptors over
// handles that share reading and deletion, _commit for durability, and renames through
// MoveFileEx with ReplaceFile as the fallback for a target that another program holds open.
#ifdef _WIN32
#include "platform/pl_file.h"
#include "platform/pl_file_internal.h"
#include "platform/pl_win.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <string>

namespace {

// A path converted for the system, refusing what pl_file_check_path refuses.
int wide_path(const char *path, std::wstring &out) { return pl_file_check_path(path) && pl_win_wide(path, out); }

// Wraps an open handle in a CRT descriptor; closes the handle when that fails.
int wrap_handle(HANDLE h, int flags)
{
    // On success the descriptor owns the handle: a later _close closes both, and nobody may call
    // CloseHandle on h again.
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

// The handle stays owned by the descriptor. _get_osfhandle answers -1 for a bad descriptor and -2
// for one with no stream behind it; both become INVALID_HANDLE_VALUE, so callers test one value.
HANDLE handle_of(int fd)
{
    intptr_t raw = fd >= 0 ? _get_osfhandle(fd) : -1;
    return (raw == -1 || raw == -2) ? INVALID_HANDLE_VALUE : (HANDLE)raw;
}

// Refuses what is not a plain file on disk: a folder, a link (reparse point) when links are
// not followed, a device or a pipe. 1 when the handle is a regular file.
int regular_file(HANDLE h, int follow_links)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
        errno = EINVAL;
        return 0;
    }
    // Tested before the folder bit, because a link to a folder carries both attributes and must
    // answer ELOOP, not EINVAL.
    if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return 0;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

const DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

int pl_file_open_write(const char *path, int mode)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return -1;
    DWORD disposition;
    switch (mode) {
    case PL_FILE_NEW:
        disposition = CREATE_NEW;
        break;
    case PL_FILE_TRUNCATE:
    case PL_FILE_APPEND:
        // OPEN_ALWAYS keeps the old contents even for PL_FILE_TRUNCATE, so nothing is cut until
        // regular_file has accepted the handle. CREATE_ALWAYS would empty the file before that
        // check.
        disposition = OPEN_ALWAYS;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    // The link itself is opened, never its target: a link at the name is refused below.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, k_share_all, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return pl_win_fail() - 1;
    if (!regular_file(h, 0)) {
        int saved = errno;
        CloseHandle(h);
        errno = saved;
        return -1;
    }
    // SetEndOfFile cuts at the file position, which is 0 on a handle just opened, so the whole
    // contents go.
    if (mode == PL_FILE_TRUNCATE && !SetEndOfFile(h)) {
        pl_win_fail();
        int saved = errno;
        CloseHandle(h);
        errno = saved;
        return -1;
    }
    return wrap_handle(h, _O_WRONLY | (mode == PL_FILE_APPEND ? _O_APPEND : 0));
}

int pl_file_open_read(const char *path, int follow_links)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return -1;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return pl_win_fail() - 1;
    if (!regular_file(h, follow_links)) {
        int saved = errno;
        CloseHandle(h);
        errno = saved;
        return -1;
    }
    return wrap_handle(h, _O_RDONLY);
}

int pl_file_size(int fd, uint64_t *size)
{
    HANDLE h = handle_of(fd);
    LARGE_INTEGER value;
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return 0;
    }
    if (!GetFileSizeEx(h, &value))
        return pl_win_fail();
    if (size)
        *size = (uint64_t)value.QuadPart;
    return 1;
}

// The fault check comes first, so a simulated failure reports EIO without touching the disk.
int pl_file_sync(int fd)
{
    if (pl_file_fault_hit(PL_FILE_FAULT_SYNC)) {
        errno = EIO;
        return 0;
    }
    return _commit(fd) == 0 ? 1 : 0;
}

int pl_file_close(int fd)
{
    if (fd < 0)
        return 1;
    return _close(fd) == 0 ? 1 : 0;
}

int pl_file_sync_dir(const char *path)
{
    // A folder's entries are part of the file system's journal; the renames below ask for
    // write-through, so there is nothing left to force here.
    return pl_file_check_path(path);
}

// With replace 0, an existing target makes the call fail. The flags do not allow a copy, so both
// paths must be on one volume.
int pl_file_rename(const char *from, const char *to, int replace)
{
    std::wstring wfrom, wto;
    if (!wide_path(from, wfrom) || !wide_path(to, wto))
        return 0;
    if (pl_file_fault_hit(PL_FILE_FAULT_RENAME)) {
        errno = EIO;
        return 0;
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), flags))
        return 1;
    DWORD error = GetLastError();
    // Only these two errors lead to the fallback, and only when replacing; a missing source, for
    // one, goes straight to errno.
    if (replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)) {
        // The target is open elsewhere without delete sharing: ReplaceFile swaps the contents
        // in under the same name.
        if (ReplaceFileW(wto.c_str(), wfrom.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            return 1;
        error = GetLastError();
    }
    errno = pl_win_errno(error);
    return 0;
}

int pl_file_unlink(const char *path)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return 0;
    return DeleteFileW(wide.c_str()) ? 1 : pl_win_fail();
}

// Compares identities, not names: when path now leads to another file than the one open as fd, the
// answer is 0 with ESTALE and that file stays.
int pl_file_unlink_if_same(const char *path, int fd)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return 0;
    HANDLE mine = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION a, b;
    if (mine == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(mine, &a)) {
        errno = EBADF;
        return 0;
    }
    HANDLE other = CreateFileW(wide.c_str(), 0, k_share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return pl_win_fail();
    int have = GetFileInformationByHandle(other, &b);
    CloseHandle(other);
    if (!have)
        return pl_win_fail();
    // The volume serial number and both halves of the file index are needed together, since the
    // same index can occur on another volume.
    if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
        a.nFileIndexLow != b.nFileIndexLow) {
        errno = ESTALE;
        return 0;
    }
    return DeleteFileW(wide.c_str()) ? 1 : pl_win_fail();
}

int pl_file_replaceable(const char *path)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return 0;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // A missing name leaves nothing to protect, so it counts as replaceable. A missing folder
        // does too, and then fails when the temporary is created.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return 1;
        errno = pl_win_errno(error);
        return 0;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        errno = ELOOP;
        return 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EISDIR;
        return 0;
    }
    // Device names ("NUL", "COM1") and pipes answer as something other than a disk file.
    HANDLE h = CreateFileW(wide.c_str(), 0, k_share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return pl_win_fail();
    DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

int pl_file_remove_stale_temporaries(const char *path)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return 0;
    size_t cut = wide.find_last_of(L"\\/");
    // For "C:\data\a.txt" the folder is "C:\data", the prefix "a.txt.tmp-" and the search
    // "C:\data\a.txt.tmp-*". In a drive's root the folder is just "C:", and the backslash added at
    // each join makes it the root again.
    std::wstring folder = cut == std::wstring::npos ? L"." : wide.substr(0, cut);
    std::wstring prefix = (cut == std::wstring::npos ? wide : wide.substr(cut + 1)) + L".tmp-";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int removed = 0;
    const DWORD self = GetCurrentProcessId();
    do {
        // In a do-while loop, continue jumps to the FindNextFileW test, so a skipped entry still
        // moves the search on.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const wchar_t *digits = found.cFileName + prefix.size();
        wchar_t *end = nullptr;
        unsigned long pid = wcstoul(digits, &end, 10);
        // From "a.txt.tmp-4321-7" this reads 4321 and stops at the dash; names of another form
        // stay. Files of this process stay too, because another thread may be writing one now.
        if (end == digits || *end != L'-' || pid == 0 || pid == self)
            continue;
        // Only a temporary whose writer no longer runs is stale.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
        if (process) {
            CloseHandle(process);
            continue;
        }
        // ERROR_INVALID_PARAMETER is the answer for an id that no process has. Access denied means
        // that a process with the id exists, so the file stays.
        if (GetLastError() != ERROR_INVALID_PARAMETER)
            continue;
        if (DeleteFileW((folder + L"\\" + found.cFileName).c_str()))
            removed++;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

// Writes a temporary beside path, syncs and closes it, then renames it over path. Until the
// rename, path keeps its old contents, so an earlier failure leaves them untouched.
int pl_file_replace_ex(const char *path, const void *data, size_t len, unsigned flags)
{
    if (!pl_file_replace_begin(path, data, len))
        return 0;
    // PL_FILE_REPLACE_PRIVATE: a new file takes its folder's access list, which for the
    // user's own folders already keeps other users out.
    const int sync = !(flags & PL_FILE_REPLACE_NO_SYNC);
    std::string tmp;
    int fd = -1;
    // PL_FILE_NEW refuses a name in use, so EEXIST leads to the next name, for 16 tries at most;
    // other errors end the call at once.
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        tmp = pl_file_replace_temporary(path);
        fd = pl_file_open_write(tmp.c_str(), PL_FILE_NEW);
        if (fd < 0 && errno != EEXIST)
            return 0;
    }
    if (fd < 0)
        return 0;
    // The sync must come before the rename, or a power loss could leave the new name over contents
    // that never reached the disk. A failed write skips the sync, so errno stays the write's.
    int ok = pl_file_write_all(fd, data, len) && (!sync || pl_file_sync(fd));
    int saved = errno;
    if (!pl_file_close(fd))
        ok = 0, saved = errno;
    if (ok) {
        if (pl_file_rename(tmp.c_str(), path, 1))
            return 1;
        saved = errno;
    }
    // Removing the temporary may change errno, so the error that stopped the work is put back
    // afterwards.
    pl_file_unlink(tmp.c_str());
    errno = saved;
    return 0;
}

// Returns a descriptor that holds an exclusive lock, or -1. The lock file is created when missing
// and left in place, because the lock belongs to the open handle, not to the file's existence.
int pl_file_lock(const char *lock_path, int timeout_ms)
{
    std::wstring wide;
    if (!wide_path(lock_path, wide))
        return -1;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, k_share_all, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return pl_win_fail() - 1;
    if (!regular_file(h, 0)) {
        int saved = errno;
        CloseHandle(h);
        errno = saved;
        return -1;
    }
    ULONGLONG start = GetTickCount64();
    for (;;) {
        // A zeroed OVERLAPPED means offset 0. Windows can lock a byte beyond the end, so an empty
        // lock file will do.
        OVERLAPPED at = {};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return wrap_handle(h, _O_RDWR);
        // The time is tested after a try, so a timeout of 0 or less still tries once.
        if (GetLastError() != ERROR_LOCK_VIOLATION ||
            GetTickCount64() - start >= (ULONGLONG)(timeout_ms < 0 ? 0 : timeout_ms))
            break;
        Sleep(1);
    }
    CloseHandle(h);
    errno = EWOULDBLOCK;
    return -1;
}

// The range must equal the one pl_file_lock took: offset 0, one byte. Unlocking before _close
// frees it at once, not when the system gets round to clearing up the closed handle.
void pl_file_unlock(int fd)
{
    if (fd < 0)
        return;
    HANDLE h = handle_of(fd);
    if (h != INVALID_HANDLE_VALUE) {
        OVERLAPPED at = {};
        UnlockFileEx(h, 0, 1, 0, &at);
    }
    _close(fd);
}

// Returns the bytes needed, terminator included, or 0 on failure. A null or too small out stays
// untouched and the size still comes back, so a caller can allocate and call again.
size_t pl_file_full_path(const char *path, char *out, size_t out_size)
{
    std::wstring wide;
    if (!wide_path(path, wide))
        return 0;
    DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        pl_win_fail();
        return 0;
    }
    std::wstring full(need, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    // The first call counts the terminator and the second does not: "C:\a" gives need 5 and n 4. A
    // larger n means the path grew in between, as after a change of the current folder.
    if (n == 0 || n >= need) {
        errno = EIO;
        return 0;
    }
    std::string text;
    if (!pl_win_utf8(full.c_str(), n, text))
        return 0;
    size_t size = text.size() + 1;
    if (out && size <= out_size)
        memcpy(out, text.c_str(), size);
    return size;
}
#endif
