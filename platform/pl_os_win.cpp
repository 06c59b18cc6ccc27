// The operating-system services of pl_os.h on Windows: wide-character system calls behind
// the UTF-8 interface, CRT descriptors for files and standard streams.
#ifdef _WIN32
#include "platform/pl_os.h"
#include "platform/pl_win.h"

#include <bcrypt.h>
#include <shellapi.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <vector>

namespace {

void clear(char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
}

int copy_text(char *out, size_t out_size, const std::string &text)
{
    if (!out || out_size == 0)
        return 0;
    if (text.size() + 1 > out_size) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Attributes of path (links not followed for the reparse-point test). 0 when it cannot be read.
int attributes(const char *path, DWORD *out)
{
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide))
        return 0;
    DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return 0;
    *out = a;
    return 1;
}

// Volume serial and file index of an existing path (links followed). 0 when it cannot be opened.
int file_identity(const std::wstring &path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int ok = GetFileInformationByHandle(h, info) ? 1 : 0;
    CloseHandle(h);
    return ok;
}

int same_identity(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Splits a wide path at its last separator ("/" or "\"): folder ("." when none) and name.
int split_wide(const std::wstring &path, std::wstring &folder, std::wstring &name)
{
    size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos) {
        folder = L".";
        name = path;
    } else {
        folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        if (folder.size() == 2 && folder[1] == L':')
            folder += L'\\';
        name = path.substr(slash + 1);
    }
    return name.empty() ? 0 : 1;
}

} // namespace

// ---- Program start ------------------------------------------------------------------

void pl_os_main_args(int *argc, char ***argv)
{
    // Files opened from here on (fopen "w" included) and the standard streams write the same
    // bytes as on every other system: no CR before each LF.
    _fmode = _O_BINARY;
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    if (!argc || !argv)
        return;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return;
    // Kept for the process's life: main and everything it hands the arguments to use them.
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    texts.assign((size_t)count, std::string());
    for (int i = 0; i < count; i++) {
        if (!pl_win_utf8(wide[i], wcslen(wide[i]), texts[(size_t)i])) {
            LocalFree(wide);
            return; // an unpaired surrogate: keep the system's own argv
        }
    }
    LocalFree(wide);
    pointers.clear();
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

// ---- Executable ---------------------------------------------------------------------

int pl_os_exe_path(char *out, size_t out_size)
{
    clear(out, out_size);
    if (!out || out_size < 2)
        return 0;
    std::wstring wide(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, wide.data(), (DWORD)wide.size());
    if (n == 0 || n >= wide.size())
        return 0;
    std::string text;
    if (!pl_win_utf8(wide.c_str(), n, text))
        return 0;
    return copy_text(out, out_size, text);
}

int pl_os_exe_folder(char *out, size_t out_size)
{
    if (!pl_os_exe_path(out, out_size))
        return 0;
    char *slash = strrchr(out, '\\');
    char *forward = strrchr(out, '/');
    if (!slash || (forward && forward > slash))
        slash = forward;
    if (!slash) {
        out[0] = 0;
        return 0;
    }
    if (slash == out || (slash == out + 2 && out[1] == ':'))
        slash[1] = 0; // a drive's root keeps its separator
    else
        *slash = 0;
    return 1;
}

const void *pl_os_module_base(void) { return (const void *)GetModuleHandleW(nullptr); }

// ---- Paths and folders --------------------------------------------------------------

int pl_os_is_link(const char *path)
{
    DWORD a;
    return (attributes(path, &a) && (a & FILE_ATTRIBUTE_REPARSE_POINT)) ? 1 : 0;
}

int pl_os_exists(const char *path)
{
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide))
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    return file_identity(wide, &info);
}

int pl_os_is_dir(const char *path)
{
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide))
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    return (file_identity(wide, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ? 1 : 0;
}

int pl_os_file_mtime(const char *path, int64_t *seconds)
{
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide))
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_identity(wide, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return 0;
    if (seconds) {
        // 100-nanosecond units since 1601-01-01.
        uint64_t t = ((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime;
        *seconds = (int64_t)(t / 10000000ull) - 11644473600ll;
    }
    return 1;
}

int pl_os_same_file(const char *a, const char *b)
{
    std::wstring wa, wb;
    if (!a || !b || !*a || !*b || !pl_win_wide(a, wa) || !pl_win_wide(b, wb))
        return -1;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    int ha = file_identity(wa, &ia);
    int hb = file_identity(wb, &ib);
    if (ha && hb)
        return same_identity(ia, ib);
    std::wstring fa, fb, na, nb;
    if (ha != hb) {
        BY_HANDLE_FILE_INFORMATION folder;
        if (!split_wide(ha ? wb : wa, fa, na) || !file_identity(fa, &folder))
            return -1;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION da, db;
    if (!split_wide(wa, fa, na) || !split_wide(wb, fb, nb))
        return -1;
    if (!file_identity(fa, &da) || !file_identity(fb, &db))
        return -1;
    if (!same_identity(da, db))
        return 0;
    // Windows names compare without regard to case.
    return CompareStringOrdinal(na.c_str(), (int)na.size(), nb.c_str(), (int)nb.size(), TRUE) == CSTR_EQUAL ? 1 : 0;
}

int pl_os_mkdir(const char *path, int *err)
{
    if (err)
        *err = 0;
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide)) {
        if (err)
            *err = EINVAL;
        return 0;
    }
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return 1;
    int e = pl_win_errno(GetLastError());
    if (e == EEXIST && pl_os_is_dir(path))
        return 1;
    if (err)
        *err = e;
    return 0;
}

int pl_os_remove(const char *path)
{
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide))
        return 0;
    return DeleteFileW(wide.c_str()) ? 1 : 0;
}

// ---- Environment ----------------------------------------------------------------------

int pl_os_display_available(char *why, size_t why_size)
{
    if (why && why_size)
        why[0] = 0;
    return 1;
}

int pl_os_set_env(const char *name, const char *value)
{
    std::wstring wname, wvalue;
    if (!name || !*name || strchr(name, '=') || !pl_win_wide(name, wname))
        return 0;
    const bool remove = !value || !*value;
    if (!remove && !pl_win_wide(value, wvalue))
        return 0;
    // The C runtime's copies (which getenv reads) through the wide call: the narrow one would
    // also rewrite the system's block with the UTF-8 bytes read in the ANSI code page. Then
    // the system's block once more, from the wide text itself.
    if (_wputenv_s(wname.c_str(), remove ? L"" : wvalue.c_str()) != 0)
        return 0;
    return SetEnvironmentVariableW(wname.c_str(), remove ? nullptr : wvalue.c_str()) || remove ? 1 : 0;
}

int pl_os_current_dir(char *out, size_t out_size)
{
    clear(out, out_size);
    if (!out || out_size == 0)
        return 0;
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0)
        return 0;
    std::wstring wide(need, L'\0');
    DWORD n = GetCurrentDirectoryW(need, wide.data());
    if (n == 0 || n >= need)
        return 0;
    std::string text;
    if (!pl_win_utf8(wide.c_str(), n, text))
        return 0;
    return copy_text(out, out_size, text);
}

// ---- Process facts --------------------------------------------------------------------

unsigned long pl_os_pid(void) { return (unsigned long)GetCurrentProcessId(); }

int pl_os_process_gone(unsigned long pid)
{
    if (pid == 0 || pid > 0xFFFFFFFFul)
        return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (process) {
        DWORD code = 0;
        const int ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
        CloseHandle(process);
        return ended;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER ? 1 : 0;
}

unsigned long pl_os_thread_id(void) { return (unsigned long)GetCurrentThreadId(); }

unsigned pl_os_processor_count(void)
{
    DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? (unsigned)n : 1u;
}

unsigned pl_os_code_page(void) { return (unsigned)GetACP(); }

int pl_os_cpu_name(char *out, size_t out_size)
{
    clear(out, out_size);
    char value[512];
    if (!pl_os_env("PROCESSOR_IDENTIFIER", value, sizeof value))
        return 0;
    return copy_text(out, out_size, value);
}

int pl_os_cpu_has_sse2(void) { return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) ? 1 : 0; }

int pl_os_system_version(char *name, size_t name_size, unsigned long *major, unsigned long *minor, unsigned long *build)
{
    clear(name, name_size);
    if (major)
        *major = 0;
    if (minor)
        *minor = 0;
    if (build)
        *build = 0;
    // The version query that is not subject to the compatibility shims of GetVersionEx.
    typedef LONG(WINAPI * rtl_get_version)(OSVERSIONINFOW *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    rtl_get_version query = ntdll ? (rtl_get_version)(void *)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!query || query(&info) != 0)
        return 0;
    if (name)
        copy_text(name, name_size, "Windows");
    if (major)
        *major = info.dwMajorVersion;
    if (minor)
        *minor = info.dwMinorVersion;
    if (build)
        *build = info.dwBuildNumber;
    return 1;
}

// ---- Wall clock -----------------------------------------------------------------------

int pl_os_local_time_text(int64_t seconds, const char *format, char *out, size_t size)
{
    if (!out || !size)
        return 0;
    out[0] = 0;
    if (!format)
        return 0;
    time_t t = (time_t)seconds;
    struct tm tm;
    if (localtime_s(&tm, &t) != 0)
        return 0;
    if (strftime(out, size, format, &tm) == 0 && format[0]) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

void pl_os_utc_now(pl_utc_time *out)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    out->year = t.wYear;
    out->month = t.wMonth;
    out->day = t.wDay;
    out->hour = t.wHour;
    out->minute = t.wMinute;
    out->second = t.wSecond;
    out->millisecond = t.wMilliseconds;
}

// ---- Random bytes ---------------------------------------------------------------------

int pl_os_random_bytes(void *buffer, size_t length)
{
    uint8_t *out = (uint8_t *)buffer;
    while (length > 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : (ULONG)length;
        if (BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return 0;
        out += piece;
        length -= piece;
    }
    return 1;
}

// ---- Descriptors and standard streams -------------------------------------------------

pl_fd_kind pl_os_fd_kind(int fd)
{
    if (fd < 0)
        return PL_FD_CLOSED;
    intptr_t raw = _get_osfhandle(fd);
    if (raw == -1 || raw == -2)
        return PL_FD_CLOSED;
    switch (GetFileType((HANDLE)raw) & ~FILE_TYPE_REMOTE) {
    case FILE_TYPE_DISK:
        return PL_FD_FILE;
    case FILE_TYPE_PIPE:
        return PL_FD_PIPE;
    case FILE_TYPE_CHAR: {
        DWORD mode;
        return GetConsoleMode((HANDLE)raw, &mode) ? PL_FD_TERMINAL : PL_FD_OTHER;
    }
    default:
        return PL_FD_OTHER;
    }
}

int pl_os_create_exclusive(const char *path, int *err)
{
    if (err)
        *err = 0;
    std::wstring wide;
    if (!path || !*path || !pl_win_wide(path, wide)) {
        if (err)
            *err = EINVAL;
        return -1;
    }
    // The writer may be read and removed by others while it is open (a crash report is read
    // while the process still runs); a link at the name makes CREATE_NEW fail.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (err)
            *err = pl_win_errno(GetLastError());
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        if (err)
            *err = EMFILE;
        return -1;
    }
    return fd;
}

FILE *pl_os_stream_from_fd(int fd, const char *mode)
{
    if (fd < 0 || !mode)
        return nullptr;
    // Binary mode: the same bytes as on every other system (no CR added before LF).
    std::string binary(mode);
    if (binary.find('b') == std::string::npos)
        binary += 'b';
    return _fdopen(fd, binary.c_str());
}

// The C library of Windows has no stream over memory: the stream is an anonymous temporary
// file, and closing it through pl_os_memory_stream_close reads its bytes back into memory.
namespace {

struct MemoryStream {
    FILE *stream;
    char **buffer;
    size_t *size;
};

std::mutex memory_streams_lock;
std::vector<MemoryStream> memory_streams;

} // namespace

FILE *pl_os_memory_stream(char **buffer, size_t *size)
{
    if (!buffer || !size)
        return nullptr;
    *buffer = nullptr;
    *size = 0;
    // tmpfile() of the older C library writes in the drive's root, which users may not.
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"rez", 0, name))
        return nullptr;
    int fd = _wopen(name, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY | _O_SHORT_LIVED | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        DeleteFileW(name);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "w+b");
    if (!stream) {
        _close(fd); // deletes the file (_O_TEMPORARY)
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(memory_streams_lock);
    memory_streams.push_back({stream, buffer, size});
    return stream;
}

int pl_os_memory_stream_close(FILE *stream)
{
    if (!stream)
        return EOF;
    MemoryStream entry{};
    {
        std::lock_guard<std::mutex> hold(memory_streams_lock);
        for (size_t i = 0; i < memory_streams.size(); i++) {
            if (memory_streams[i].stream == stream) {
                entry = memory_streams[i];
                memory_streams.erase(memory_streams.begin() + (ptrdiff_t)i);
                break;
            }
        }
    }
    if (!entry.stream)
        return fclose(stream);
    bool ok = fflush(stream) == 0 && !ferror(stream);
    long long length = ok ? _ftelli64(stream) : -1;
    char *bytes = nullptr;
    if (length >= 0 && (unsigned long long)length < (size_t)-1) {
        bytes = (char *)malloc((size_t)length + 1);
        ok = bytes && _fseeki64(stream, 0, SEEK_SET) == 0 && fread(bytes, 1, (size_t)length, stream) == (size_t)length;
    } else {
        ok = false;
    }
    ok = (fclose(stream) == 0) && ok;
    if (!ok) {
        free(bytes);
        return EOF;
    }
    bytes[length] = 0;
    *entry.buffer = bytes;
    *entry.size = (size_t)length;
    return 0;
}

int pl_os_write_all(int fd, const void *data, size_t size)
{
    intptr_t raw = fd >= 0 ? _get_osfhandle(fd) : -1;
    if (raw == -1 || raw == -2)
        return 0;
    const char *p = (const char *)data;
    while (size > 0) {
        DWORD piece = size > 0x40000000u ? 0x40000000u : (DWORD)size;
        DWORD done = 0;
        if (!WriteFile((HANDLE)raw, p, piece, &done, nullptr) || done == 0)
            return 0;
        p += done;
        size -= done;
    }
    return 1;
}

int pl_os_sync_fd(int fd)
{
    intptr_t raw = fd >= 0 ? _get_osfhandle(fd) : -1;
    if (raw == -1 || raw == -2)
        return 0;
    return FlushFileBuffers((HANDLE)raw) ? 1 : 0;
}

void pl_os_close(int fd)
{
    if (fd >= 0)
        _close(fd);
}

int pl_os_redirect_std(int std_fd, int target_fd, int *saved)
{
    if (saved)
        *saved = -1;
    if (!saved || std_fd < 0 || target_fd < 0)
        return 0;
    pl_fd_kind kind = pl_os_fd_kind(std_fd);
    if (kind == PL_FD_CLOSED) {
        // A program started without a console has no standard streams: give it the null
        // device first, so that restoring later leaves a harmless descriptor in place.
        int null_fd = _open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (null_fd < 0)
            return 0;
        if (null_fd != std_fd) {
            if (_dup2(null_fd, std_fd) < 0) {
                _close(null_fd);
                return 0;
            }
            _close(null_fd);
        }
    } else if (kind != PL_FD_TERMINAL) {
        return 0;
    }
    int copy = _dup(std_fd);
    if (copy < 0)
        return 0;
    if (_dup2(target_fd, std_fd) < 0) {
        _close(copy);
        return 0;
    }
    _setmode(std_fd, _O_BINARY);
    *saved = copy;
    return 1;
}

void pl_os_restore_std(int std_fd, int saved)
{
    if (saved < 0 || std_fd < 0)
        return;
    _dup2(saved, std_fd);
    _close(saved);
}
// ---- Desktop handler ------------------------------------------------------------------

int pl_os_open_url(const char *url)
{
    // Only web addresses: any other text given to the shell could name a program to run.
    if (!url || (strncmp(url, "https://", 8) != 0 && strncmp(url, "http://", 7) != 0))
        return 0;
    std::wstring wide;
    if (!pl_win_wide(url, wide))
        return 0;
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return (INT_PTR)result > 32 ? 1 : 0;
}
#endif
