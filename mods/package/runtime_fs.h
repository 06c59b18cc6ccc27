// File-system services of the mod-package library (internal to mods/). Every file, link and
// replace operation of the library goes through here, so the platform layer is reached in one
// place. Functions never throw.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/pl_file.h"

namespace vorel::mods {

// Whether `path` itself is a symbolic link, junction or other reparse point (not followed).
// A path that does not exist is not a link.
bool fs_is_link(const std::filesystem::path &path);

// Whether `path` exists as anything (a dangling link counts).
bool fs_exists(const std::filesystem::path &path);

// Reads a file in chunks of `chunk` bytes, handing each to `sink`.
// Returns 1 at the end of the file, 0 when it cannot be opened, -1 on a read error.
int fs_read_chunks(const std::filesystem::path &path, size_t chunk,
                   const std::function<void(const uint8_t *, size_t)> &sink);

// Reads a whole file of at most `max_size` bytes into `out`.
// Returns 1 on success, 0 when it cannot be opened, -2 when larger than `max_size`,
// -1 on a short or failed read.
int fs_read_file(const std::filesystem::path &path, uint64_t max_size, std::vector<uint8_t> &out);

// Creates or truncates `path` and writes `size` bytes. Refuses (false) when `path` exists as a
// link, so nothing is ever written through one. False on any open or write failure.
bool fs_write_file(const std::filesystem::path &path, const void *data, size_t size);

// Stores `text` as `path` durably through a temporary name of this call's own (pl_file_store:
// created exclusively beside `path`, never through a link), so that two writers never share
// one. Returns a pl_file_store_result: PL_FILE_STORE_OK, PL_FILE_STORE_CREATE,
// PL_FILE_STORE_WRITE (a write, the sync or the close failed) or PL_FILE_STORE_RENAME (`path`
// is not a regular file or the rename failed). `error` holds the system's text of every
// failure. On failure the temporary file is removed and `path` is untouched.
int fs_store_text_file(const std::filesystem::path &path, const std::string &text, std::string &error);

// Renames `source` (a file or a directory) to `dest`, which must not exist: an existing `dest`
// is never replaced. On failure returns false with the system's text in `error`.
bool fs_rename_new(const std::filesystem::path &source, const std::filesystem::path &dest, std::string &error);

// Appends the paths of a folder's entries (one level, in the order the file system lists
// them, links not followed) to `out`. On a listing error returns false with the system's text
// in `message`; the entries listed before stay in `out`.
bool fs_list_folder(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out, std::string &message);

// Converts UTF-8 text to a file-system path. Text that is not valid UTF-8 throws
// std::invalid_argument("path is not valid UTF-8 text"), as the wide conversion of the
// Windows build refuses it.
std::filesystem::path fs_utf8_path(const std::string &text);

// The UTF-8 text of a path.
std::string fs_path_text(const std::filesystem::path &path);

// Nanoseconds since the epoch of the wall clock (for unique staging names).
uint64_t fs_wall_clock_ns();

} // namespace vorel::mods
