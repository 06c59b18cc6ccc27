// Internal to the platform layer on Windows: text conversion between the program's UTF-8
// and the system's UTF-16, and system error codes in errno terms. Included only by the
// platform's Windows sources.
#pragma once
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <errno.h>
#include <stddef.h>
#include <string>

// The C library of Windows has no "stale handle" code; this is the Linux value.
#ifndef ESTALE
#define ESTALE 116
#endif

// Strict UTF-8 -> UTF-16: 1 with the text in out, 0 (errno EINVAL) for a null pointer or
// text that is not valid UTF-8.
int pl_win_wide(const char *utf8, std::wstring &out);

// Strict UTF-16 -> UTF-8: 1 with the text in out, 0 (errno EINVAL) for an unpaired
// surrogate.
int pl_win_utf8(const wchar_t *wide, size_t length, std::string &out);

// The errno value that describes a system error code (ERROR_FILE_NOT_FOUND -> ENOENT, ...);
// EIO for codes without a closer match.
int pl_win_errno(DWORD error);

// Sets errno from GetLastError() and returns 0 (a one-line failure path).
int pl_win_fail(void);

#endif
