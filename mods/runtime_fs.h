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

// Creates or truncates `path` (never through a link) and writes `text`, with the data
// flushed to the disk. Returns 1 on success, 0 when it cannot be created or opened, -1 when a
// write, the flush or the close failed.
int fs_write_text_file(const std::filesystem::path &path, const std::string &text);

// Replaces `dest` by `source` in one rename that overwrites an existing file, with the data
// flushed to the disk first. On failure returns false with the system's text in `error`.
bool fs_replace_file(const std::filesystem::path &source, const std::filesystem::path &dest,
                     std::string &error);

// Renames `source` (a file or a directory) to `dest`, which must not exist: an existing `dest`
// is never replaced. On failure returns false with the system's text in `error`.
bool fs_rename_new(const std::filesystem::path &source, const std::filesystem::path &dest,
                   std::string &error);

// Appends the paths of a folder's entries (one level, in the order the file system lists
// them, links not followed) to `out`. On a listing error returns false with the system's text
// in `message`; the entries listed before stay in `out`.
bool fs_list_folder(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out,
                    std::string &message);

// Converts UTF-8 text to a file-system path. Text that is not valid UTF-8 throws
// std::invalid_argument("path is not valid UTF-8 text"), as the wide conversion of the
// Windows build refuses it.
std::filesystem::path fs_utf8_path(const std::string &text);

// The UTF-8 text of a path.
std::string fs_path_text(const std::filesystem::path &path);

// Nanoseconds since the epoch of the wall clock (for unique staging names).
uint64_t fs_wall_clock_ns();

} // namespace vorel::mods
