// Atomic file replacement: a file is written whole under a temporary name beside its
// target, forced to disk and renamed over the target in one step, so the target name never
// holds a half-written file and a saved file survives a power loss.
//
// Three modes share one handle type:
// - replace (vorel_atomic_file_store, vorel_atomic_file_begin): the new content replaces
//   whatever the target held;
// - create (vorel_atomic_file_create, vorel_atomic_file_begin_create): the file comes into
//   being with its full content only when no file of that name exists yet;
// - exclusive (vorel_file_create_exclusive): the target itself is created anew and written
//   in place, with no temporary file; if the write fails the new file is removed again.
//
// Paths are UTF-8; a relative path is taken from the working folder. Outputs never follow
// a symbolic link: a temporary or exclusive name that is a link fails the call. Only a regular
// file is replaced: a symbolic link, folder, FIFO, socket or device at the target is left
// untouched and the call fails (errno ELOOP, EISDIR or EINVAL, see pl_file_replaceable).
// Results are 1 for success and 0 for failure; nothing is printed. After a failed begin,
// errno is EEXIST when the name was taken, else the system's cause (ENOENT, ENOSPC, EACCES,
// ...; EIO when it named none); after a failed write or commit errno is the failure's cause.
// A handle is used by one thread at a time; different handles are independent.
#pragma once

#include <stdint.h>

typedef struct vorel_atomic_file vorel_atomic_file;

// One-shot writes of length bytes (null data allowed only with length 0, which stores an
// empty file). On failure the target keeps its earlier content (or stays absent) and no
// temporary file remains.
int vorel_atomic_file_store(const char *path, const void *data, uint64_t length);
int vorel_atomic_file_create(const char *path, const void *data, uint64_t length);
int vorel_file_create_exclusive(const char *path, const void *data, uint64_t length);

// Streaming: opens a handle that accepts at most size_limit bytes. Null on failure
// (null or empty path, invalid UTF-8, sixteen taken temporary names, creation failure).
vorel_atomic_file *vorel_atomic_file_begin(const char *path, uint64_t size_limit);
vorel_atomic_file *vorel_atomic_file_begin_create(const char *path, uint64_t size_limit);

// Appends length bytes. Null data with a non-zero length, a write past the size limit or
// a write error fail the handle: it accepts nothing more and its commit fails.
int vorel_atomic_file_write(vorel_atomic_file *file, const void *data, uint64_t length);

// Hands buffered bytes to the system. 0 for a null or failed handle or a failed write.
int vorel_atomic_file_flush(vorel_atomic_file *file);

// Finishes the file (flush, sync to disk, rename into place, sync of the folder) and frees
// the handle, whatever the result. 0 for a null or failed handle or any failed step; then
// the temporary file is removed and the target is untouched. In create mode an existing
// target makes the commit fail.
int vorel_atomic_file_commit(vorel_atomic_file *file);

// Gives up: closes and removes the file the handle created, frees the handle. Null is
// ignored.
void vorel_atomic_file_abort(vorel_atomic_file *file);

// The path the handle writes (the temporary name, or the target in exclusive mode), for
// tests and messages. Valid while the handle lives; null for a null handle.
const char *vorel_atomic_file_open_path(const vorel_atomic_file *file);
