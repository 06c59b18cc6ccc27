// Child processes on Windows: CreateProcessW with a command line quoted argument by argument
// (the rules the C runtime's parser undoes), an explicit list of inherited handles, and a
// process handle waited for and terminated. POSIX systems: pl_process.cpp.
#ifdef _WIN32
#include "platform/pl_process.h"
#include "platform/pl_process_internal.h"
#include "platform/pl_win.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace {

// Longest command line CreateProcessW takes, in characters, with its terminator.
const size_t k_command_line_max = 32767;

bool absolute(const std::wstring &path)
{
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// Appends one argument in double quotes: backslashes are doubled where they precede a quote
// or the closing quote, and a quote inside becomes backslash plus quote.
void append_quoted(std::wstring &line, const std::wstring &arg)
{
    if (!line.empty())
        line += L' ';
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE open_null(DWORD access)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Removes the file at path (a link itself, never its target). A file that another handle still
// holds open (a child that has just ended may hold its output for a moment) would only be
// marked for deletion and keep its name, so it is first renamed aside and deleted under the
// new name: the name is free at once.
void remove_for_new(const std::wstring &path)
{
    static LONG counter = 0;
    for (int attempt = 0; attempt < 8; attempt++) {
        std::wstring aside = path + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(InterlockedIncrement(&counter));
        if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
            DeleteFileW(aside.c_str());
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    DeleteFileW(path.c_str());
}

void close_handle(HANDLE h)
{
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

} // namespace

int pl_process_executable(const char *path)
{
    std::wstring wide;
    if (!path || !pl_win_wide(path, wide) || !absolute(wide))
        return 0;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int pl_process_tool_path(const char *name, std::string &path)
{
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !pl_win_utf8(folder, n, path))
        return 0;
    path += '\\';
    path += name;
    path += ".exe";
    return 1;
}

int pl_process_start(pl_process *out, const char *program, const char *const *argv, const char *stdout_path)
{
    if (!out) {
        errno = EINVAL;
        return 0;
    }
    out->id = 0;
    std::wstring wprogram, wout, line;
    if (!program || !pl_win_wide(program, wprogram) || !absolute(wprogram)) {
        errno = EINVAL;
        return 0;
    }
    const char *alone[] = {program, nullptr};
    if (!argv || !argv[0])
        argv = alone;
    for (size_t i = 0; argv[i]; i++) {
        std::wstring warg;
        if (!pl_win_wide(argv[i], warg))
            return 0;
        append_quoted(line, warg);
    }
    if (line.size() + 1 > k_command_line_max || (stdout_path && !pl_win_wide(stdout_path, wout))) {
        errno = line.size() + 1 > k_command_line_max ? E2BIG : EINVAL;
        return 0;
    }

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE in = open_null(GENERIC_READ);
    HANDLE err = open_null(GENERIC_WRITE);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (stdout_path) {
        remove_for_new(wout);
        output = CreateFileW(wout.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        output = open_null(GENERIC_WRITE);
    }
    int ok = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    SIZE_T attributes_size = 0;
    if (in != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE) {
        // Only the three standard handles are inherited.
        HANDLE inherit[3] = {in, output, err};
        InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
        attributes = (LPPROC_THREAD_ATTRIBUTE_LIST)HeapAlloc(GetProcessHeap(), 0, attributes_size);
        if (attributes && InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) &&
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit),
                                      nullptr, nullptr)) {
            STARTUPINFOEXW si;
            memset(&si, 0, sizeof(si));
            si.StartupInfo.cb = sizeof(si);
            si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            si.StartupInfo.hStdInput = in;
            si.StartupInfo.hStdOutput = output;
            si.StartupInfo.hStdError = err;
            si.lpAttributeList = attributes;
            PROCESS_INFORMATION pi;
            memset(&pi, 0, sizeof(pi));
            std::wstring mutable_line = line;
            if (CreateProcessW(wprogram.c_str(), &mutable_line[0], nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                               &pi)) {
                CloseHandle(pi.hThread);
                out->id = (intptr_t)pi.hProcess;
                ok = 1;
            } else {
                pl_win_fail();
            }
            DeleteProcThreadAttributeList(attributes);
        } else {
            pl_win_fail();
        }
        if (attributes)
            HeapFree(GetProcessHeap(), 0, attributes);
    } else {
        pl_win_fail();
    }
    close_handle(in);
    close_handle(err);
    close_handle(output);
    if (!ok && stdout_path)
        DeleteFileW(wout.c_str());
    return ok;
}

int pl_process_wait(pl_process *p, int timeout_ms, int *exit_code)
{
    if (!p || p->id == 0) {
        errno = ECHILD;
        return PL_PROCESS_FAILED;
    }
    HANDLE h = (HANDLE)p->id;
    DWORD r = WaitForSingleObject(h, timeout_ms < 0 ? INFINITE : (DWORD)timeout_ms);
    if (r == WAIT_TIMEOUT)
        return PL_PROCESS_RUNNING;
    if (r != WAIT_OBJECT_0)
        return pl_win_fail() - 1;
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code))
        return pl_win_fail() - 1;
    CloseHandle(h);
    p->id = 0;
    if (exit_code)
        *exit_code = (int)code;
    return PL_PROCESS_EXITED;
}

void pl_process_kill(pl_process *p)
{
    if (!p || p->id == 0)
        return;
    HANDLE h = (HANDLE)p->id;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    p->id = 0;
}

#endif // _WIN32
