/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into errno values. Both
 * conversions clear the output, check the whole input, ask the system for the needed length, then
 * size the string and convert into it. Bad input is refused with EINVAL and an empty output, so a
 * caller does not receive a partly converted text.
 */
#ifdef _WIN32
#include "platform/pl_win.h"

#include "platform/pl_os.h"

#include <errno.h>

int pl_win_wide(const char *utf8, std::wstring &out)
{
    out.clear();
    if (!utf8) {
        errno = EINVAL;
        return 0;
    }
    size_t length = strlen(utf8);
    // Empty text succeeds here because the system call reports a zero length as an error.
    if (length == 0)
        return 1;
    if (!pl_os_utf8_valid(utf8, length) || length > 0x7FFFFFFF) {
        errno = EINVAL;
        return 0;
    }
    int need = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, (int)length, nullptr, 0);
    if (need <= 0) {
        errno = EINVAL;
        return 0;
    }
    out.resize((size_t)need);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, (int)length, out.data(), need);
    return 1;
}

int pl_win_utf8(const wchar_t *wide, size_t length, std::string &out)
{
    out.clear();
    if (length == 0)
        return 1;
    // Surrogates are checked by hand because the conversion below, with flags 0, would replace an
    // unpaired one instead of failing. D83D DE00 passes as a pair, and the extra i++ steps over
    // DE00, which would otherwise be refused as a lone low half.
    for (size_t i = 0; i < length; i++) {
        wchar_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
                errno = EINVAL;
                return 0;
            }
            i++;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            errno = EINVAL;
            return 0;
        }
    }
    if (length > 0x7FFFFFFF) {
        errno = EINVAL;
        return 0;
    }
    int need = WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        errno = EINVAL;
        return 0;
    }
    out.resize((size_t)need);
    WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, out.data(), need, nullptr, nullptr);
    return 1;
}

int pl_win_errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

int pl_win_fail(void)
{
    // Call this directly after the failing system call: another call in between, even a cleanup
    // one, can overwrite the last error.
    errno = pl_win_errno(GetLastError());
    return 0;
}
#endif
