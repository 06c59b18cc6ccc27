// The INI key writer: sets one key of one section of an INI text file, keeping every
// other line, and the launcher's one way to change a key in a host's or a store's file.
//
// Launcher UI thread only; the writer assumes no other writer of the same file at the
// same time.
#pragma once

#include <stddef.h>

#include <string>

enum { LAUNCHER_INI_LINE_MAX = 767, LAUNCHER_INI_HEADER_MAX = 95 };

// Sets key = value in the section of the INI text (text, size) and puts the whole new text
// in *out (every line ending in LF). The new line is "key = value" cut to 767 bytes, the
// header "[section]" cut to 95; carriage returns and line feeds inside section, key and
// value become blanks. The section is found without case (the first header of that name);
// a live line of the key is replaced, else a commented-out one ("# key = ...") is revived,
// else the line goes after the section's last non-blank line; a missing section is
// appended after one empty line. text may be null (no file: header and line only).
// value null means empty. Returns 1, or 0 when section, key or out is null.
int launcher_ini_kv_edit(const char *text, size_t size, const char *section, const char *key, const char *value,
                         std::string *out);

// Rewrites the file at path with launcher_ini_kv_edit applied, through a temporary file
// that is synced and renamed over the old one. A missing file is created with the header
// and the line. An existing file that cannot be read (a folder, no permission, a read
// error) is left alone. Returns 1 when the file was written, 0 otherwise (the old file is
// unchanged and no temporary file remains). Prints nothing.
int launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);

// Reads the whole regular file at path into *out. 1 on success; 0 with errno set otherwise
// (ENOENT for a missing file). Shared by the binding stores.
int launcher_ini_read_file(const char *path, std::string *out);
