// Portable file layer: the few file calls the rest of the program makes, with the
// safety rules every caller needs built in.
//
// Paths are UTF-8 text. A path that is not valid UTF-8 (overlong forms, surrogates,
// code points above U+10FFFF) is refused with errno EINVAL by every call that takes a
// path, exactly as the wide-character conversion of the Windows build refuses it.
//
// Conventions:
// - Calls that return an int status return 1 on success and 0 on failure; calls that
//   return a descriptor return it (>= 0) or -1. Every failure leaves a reason in errno
//   (EEXIST, ENOENT, ELOOP, EINVAL, EIO, ENOSPC ...). Nothing is printed.
// - Descriptors are close-on-exec. Opens never follow a symbolic link in the last path
//   component unless the call says so: such a link gives ELOOP.
// - EINTR and short writes are retried inside the layer.
// - Every call may be made from any thread; the fault hook is process-wide.
#pragma once

#include <stddef.h>
#include <stdint.h>

// How pl_file_open_write treats an existing file of the name.
enum pl_file_mode {
    PL_FILE_NEW = 0,      // the file must not exist yet (EEXIST otherwise); created by this call
    PL_FILE_TRUNCATE = 1, // created when missing, emptied when present ("wb")
    PL_FILE_APPEND = 2,   // created when missing, written at its end ("ab")
};

// 1 when path is non-empty, valid UTF-8 text.
int pl_file_path_ok(const char *path);

// Opens path for writing in the given mode (permissions 0666 less the umask).
// Returns the descriptor or -1 (errno).
int pl_file_open_write(const char *path, int mode);

// Opens path for reading and checks, on the opened descriptor, that it is a regular file
// (anything else: -1 with errno EINVAL; a FIFO never blocks the call). follow_links 0
// refuses a symbolic link in the last component (ELOOP); 1 follows it.
// Returns the descriptor or -1 (errno).
int pl_file_open_read(const char *path, int follow_links);

// Size in bytes of the file open on fd. 1/0.
int pl_file_size(int fd, uint64_t *size);

// Writes all len bytes. 1/0 (a failed write may have written a part).
int pl_file_write_all(int fd, const void *data, size_t len);

// Reads up to len bytes. Returns the count read (0 at the end of the file) or -1.
long long pl_file_read(int fd, void *buf, size_t len);

// Reads exactly len bytes; an early end of file fails with EIO. 1/0.
int pl_file_read_all(int fd, void *buf, size_t len);

// The cause of a failed file call for a person to read, from its errno value: "no space left
// on the disk" (ENOSPC), "the disk quota is used up" (EDQUOT), "the disk is read-only"
// (EROFS), "permission denied" (EACCES, EPERM), "the file is too large for the disk" (EFBIG),
// "input/output error" (EIO), else the system's text. A static string; any thread.
const char *pl_file_error_cause(int err);

// Results of pl_file_read_whole.
enum pl_file_read_result {
    PL_FILE_READ_OK = 1,         // the whole file is in *data
    PL_FILE_READ_NO_FILE = 0,    // cannot open it as a regular file (errno)
    PL_FILE_READ_FAILED = -1,    // its size or its bytes could not be read, or no memory (errno)
    PL_FILE_READ_TOO_LARGE = -2, // larger than the limit (errno EFBIG)
};

// The size-limited whole-file read: opens path as pl_file_open_read does, refuses a file
// larger than `limit` bytes, and reads it into a new buffer of its size plus one NUL byte
// after the data (so a text file is also a C string). On PL_FILE_READ_OK *data is the buffer
// (free it with free()) and *size the file's size; on any other result *data is null and
// *size 0.
int pl_file_read_whole(const char *path, int follow_links, uint64_t limit, uint8_t **data, size_t *size);

// Forces the file's data to the disk (fsync). 1/0.
int pl_file_sync(int fd);

// Closes fd. 1/0 (the descriptor is released either way). -1 is ignored and gives 1.
int pl_file_close(int fd);

// Whether an output may take the name path: 1 when nothing is there or a regular file is
// (reached without a symbolic link in the last component). 0 otherwise, with errno ELOOP for a
// symbolic link (also one that leads nowhere), EISDIR for a folder, EINVAL for any other kind
// (FIFO, socket, device node) or the error of looking the name up.
int pl_file_replaceable(const char *path);

// Removes the temporary files that writers of path left when they were killed: regular files
// named "<name of path>.tmp-<process id>-..." beside it whose process no longer runs. Those of
// running processes, links and other names are left alone. Returns how many were removed.
// pl_file_replace and the atomic writer call it before each write of a target.
int pl_file_remove_stale_temporaries(const char *path);

// Renames from over to in one step. replace 0 refuses an existing target with EEXIST and
// never replaces it; replace 1 refuses a target that pl_file_replaceable refuses (its errno).
// After the rename the folder of the target (and of the source when it
// differs) is synced, so the new name survives a power loss. 1/0.
int pl_file_rename(const char *from, const char *to, int replace);

// Syncs the folder that holds path (path itself need not exist). 1/0.
int pl_file_sync_dir(const char *path);

// Removes the name path (a symbolic link itself, never its target). 1/0 (ENOENT when
// missing).
int pl_file_unlink(const char *path);

// Removes path only while it still names the file open on fd (same device and inode),
// so a file that someone else put under the name afterwards is left alone. 1 when
// removed, 0 otherwise.
int pl_file_unlink_if_same(const char *path, int fd);

// Durable replacement: writes data into a fresh file beside path, syncs it, renames it
// over path and syncs the folder. On failure the old path is untouched and no temporary
// file remains. A path that pl_file_replaceable refuses fails before anything is written. 1/0.
int pl_file_replace(const char *path, const void *data, size_t len);

// Results of pl_file_store_via: which step failed.
enum pl_file_store_result {
    PL_FILE_STORE_OK = 1,
    PL_FILE_STORE_CREATE = 0,  // the temporary file could not be created or truncated
    PL_FILE_STORE_WRITE = -1,  // writing, syncing or closing it failed
    PL_FILE_STORE_RENAME = -2, // moving it over path failed
};

// Durable replacement through a temporary name the caller chooses (where a file format
// names it): creates or truncates tmp_path (a link there is refused), writes data, syncs
// and closes it, renames it over path and syncs the folder. On failure the temporary file
// is removed, path is untouched and errno says why. A path that pl_file_replaceable refuses
// gives PL_FILE_STORE_RENAME before anything is written. Returns a pl_file_store_result.
int pl_file_store_via(const char *tmp_path, const char *path, const void *data, size_t len);

// Durable replacement through a fresh temporary name of this call's own beside path
// ("<path>.tmp-<process id>-<n>", created exclusively), telling which step failed: writes data,
// syncs and closes it, renames it over path and syncs the folder. Two writers of one path, in
// one process or in two, never share a temporary file: each publishes whole contents and the
// last rename wins. Temporaries of killed writers are removed first
// (pl_file_remove_stale_temporaries). On failure path is untouched, no temporary remains and
// errno says why. A path that pl_file_replaceable refuses gives PL_FILE_STORE_RENAME before
// anything is written. Returns a pl_file_store_result.
int pl_file_store(const char *path, const void *data, size_t len);

// Absolute, lexically normal form of path ("." and ".." folded, repeated "/" merged,
// relative paths taken from the working folder; links are not resolved). Returns the
// size the result needs including its terminator, or 0 on failure (errno). The text is
// written only when that size is at most out_size; otherwise out is untouched, so a
// caller asks with out_size 0 first and then again with a buffer of the size returned.
size_t pl_file_full_path(const char *path, char *out, size_t out_size);

// Buffered output over a descriptor: what a "wb"/"ab" stream does, with failures kept.
typedef struct pl_file_out pl_file_out;

// Opens path as pl_file_open_write does and attaches a buffer of buffer_size bytes
// (0 means unbuffered). Returns null on failure (errno). Free with pl_file_out_close
// or pl_file_out_discard.
pl_file_out *pl_file_out_open(const char *path, int mode, size_t buffer_size);
// Buffers or writes len bytes. A failure makes the stream failed: it accepts nothing
// more. 1/0.
int pl_file_out_write(pl_file_out *out, const void *data, size_t len);
// printf-style write (the text is formatted, then written as pl_file_out_write). 1/0.
int pl_file_out_printf(pl_file_out *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Hands the buffered bytes to the system (readers of the file see them). 1/0.
int pl_file_out_flush(pl_file_out *out);
// Flushes and forces the data to the disk. 1/0.
int pl_file_out_sync(pl_file_out *out);
// 1 when a write, flush or sync of this stream has failed.
int pl_file_out_failed(const pl_file_out *out);
// The stream's descriptor (owned by the stream).
int pl_file_out_fd(const pl_file_out *out);
// Flushes, closes and frees. 1 only when the stream never failed and the flush and the
// close succeeded. Null gives 1.
int pl_file_out_close(pl_file_out *out);
// Closes and frees without flushing the buffer. Null is ignored.
void pl_file_out_discard(pl_file_out *out);

// Fault injection for tests: after `skip` successful calls of the given kind, the next
// `fails` calls of that kind fail (write: ENOSPC; sync and rename: EIO). Kinds count
// separately; setting a kind replaces its earlier setting. Process-wide.
enum pl_file_fault_kind {
    PL_FILE_FAULT_WRITE = 0,  // pl_file_write_all and the stream writes/flushes under it
    PL_FILE_FAULT_SYNC = 1,   // pl_file_sync, pl_file_out_sync
    PL_FILE_FAULT_RENAME = 2, // pl_file_rename
};
void pl_file_fault_set(int kind, unsigned skip, unsigned fails);
// Removes every injected fault.
void pl_file_fault_clear(void);

// Flags of pl_file_replace_ex.
enum pl_file_replace_flags {
    PL_FILE_REPLACE_PRIVATE = 1, // the new file is readable and writable by its owner only (0600)
    PL_FILE_REPLACE_NO_SYNC = 2, // neither the data nor the folder is forced to the disk: readers
                                 // still see the old or the new contents whole, never a mix, but
                                 // a power loss may bring the old contents back
};

// pl_file_replace with flags (pl_file_replace_flags, combined with |): the data goes into a
// fresh file beside path that is renamed over it. On failure the old path is untouched and no
// temporary file remains. 1/0 (errno).
int pl_file_replace_ex(const char *path, const void *data, size_t len, unsigned flags);

// Advisory lock between cooperating processes (and between descriptors of one process): opens
// lock_path, creating it readable and writable by its owner only, and takes an exclusive lock
// on it, trying for up to timeout_ms (0: one try). Returns the descriptor that holds the lock,
// or -1 (errno; EWOULDBLOCK when the time ran out). The lock ends with pl_file_unlock or the
// process; the lock file itself stays.
int pl_file_lock(const char *lock_path, int timeout_ms);
// Releases a lock of pl_file_lock and closes its descriptor; -1 is ignored.
void pl_file_unlock(int fd);
