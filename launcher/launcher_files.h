// The launcher model's path and file routines and the remembered-path files ("rom.cfg",
// "disc.cfg", "bios.cfg" and the ROM cache). Internal to the launcher model.
//
// Every open goes through platform/pl_file.h: only regular files open (a FIFO or a device
// never blocks the UI thread), an invalid UTF-8 path behaves like a missing file, and whole
// files are written through a temporary file and a rename. UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;

// Largest whole-file read: 2 GiB - 1 bytes.
enum : uint64_t { LM_READ_LIMIT = 0x7fffffffull };

// Results of lm_read_whole_file.
enum {
  LM_READ_OK = 1,
  LM_READ_OPEN_FAILED = 0,  // missing, not a regular file, or an invalid path
  LM_READ_EMPTY = -1,       // the file holds no byte (only when empty_ok is 0)
  LM_READ_FAILED = -2,      // too large, out of memory or a short read
};

// Reads the whole regular file at path into one malloc'd block (the caller frees *data).
// An empty file gives LM_READ_EMPTY, or with empty_ok a 1-byte block and size 0.
int lm_read_whole_file_ex(const char *path, uint8_t **data, size_t *size, int empty_ok);
// 1 with the whole file (1 byte for an empty file); 0 otherwise.
int lm_read_whole_file(const char *path, uint8_t **data, size_t *size);
// 1 when path names a regular file that opens for reading.
int lm_file_opens(const char *path);
// 1 with the file's size when path names a regular file that opens.
int lm_file_size(const char *path, uint64_t *size);
// Replaces the file at path with the given bytes (temporary file and rename). 1/0.
int lm_write_file_atomic(const char *path, const void *data, size_t size);
// Deletes path; 1 when it is gone.
int lm_remove_utf8(const char *path);

// Copies at most size - 1 bytes at a UTF-8 boundary and terminates.
void safe_copy(char *destination, size_t size, const char *source);
// Equality ignoring ASCII case (null equals only null or "").
int lps_streq_ci(const char *a, const char *b);
// The file-name part of path (after the last "/" or "\").
const char *lm_file_name_part(const char *path);
// The whole path without its file name's extension, "\" as "/", lowercase ASCII; the key
// is empty for an empty path or one of 512 characters or more. Returns its length.
size_t lm_path_key(const char *path, char out[512]);
// The file name without its extension, lowercase ASCII, at most 127 characters.
size_t lm_path_stem(const char *path, char out[128]);

// 1 when the file-name parts of a and b are equal ignoring ASCII case (0 when either is empty).
int lm_same_cache_name(const char *a, const char *b);
// The candidate file of a remembered-path name: the name itself when it holds a separator,
// a drive letter or no directory is given, else "directory/name". 1 when it fits.
int lm_cache_candidate_path(const char *directory, const char *name, char *out, size_t size);
// 1 with the path (at most 1023 characters) remembered in the file `name` (the bare name,
// then beside the executable) when it names a file that opens; 0 otherwise.
int lm_try_cached_rom_name(const char *name, char out[1024]);
// Writes value and a line end to directory/name, or deletes that file for an empty value.
void lm_write_sidecar_in_dir(const char *directory, const char *name, const char *value);
// The value of "disc.cfg": with more than one disc and at least one ready, every disc's
// path in disc order, one per line, while the text stays within 4159 characters; else (and
// when it would not fit) the chosen image path. Returns out or the model's rom_path.
enum { LM_DISC_LIST_SIZE = 4160 };
const char *lm_sidecar_disc_value(const LauncherModel *model, char out[LM_DISC_LIST_SIZE]);
// Writes "rom.cfg", "disc.cfg" and "bios.cfg" (unless the host keeps the paths) and tells
// the host; returns nonzero when the host was told.
int lm_persist_setup_sidecars(LauncherModel *model);
// Writes the ROM cache at commit (a verified cartridge image only). 1 when written.
int lm_persist_cart_rom(LauncherModel *model);
