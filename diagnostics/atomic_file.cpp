// Atomic file replacement over the portable file layer.
#include "diagnostics/atomic_file.h"

#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum Mode { kReplace = 0, kCreate = 1, kExclusive = 2 };

const size_t kStreamBuffer = 65536;
const int kNameAttempts = 16;

} // namespace

struct vorel_atomic_file {
    pl_file_out *stream;   // output over the file being written; null once closed
    char *target_path;     // absolute form of the caller's path
    char *name_buffer;     // temporary name (exclusive mode: the target path)
    uint64_t size_limit;   // most bytes this handle may write
    uint64_t written;      // bytes accepted so far
    int failed;            // a write or flush failed: nothing more is accepted
    int remove_on_failure; // this handle created the file and removes it unless committed
    int mode;              // Mode
};

namespace {

void free_handle(vorel_atomic_file *f)
{
    free(f->target_path);
    free(f->name_buffer);
    free(f);
}

// Closes the stream and removes the file this handle created (only while the name still
// holds that very file). Keeps errno.
void drop_file(vorel_atomic_file *f)
{
    int saved = errno;
    if (f->stream) {
        if (f->remove_on_failure)
            pl_file_unlink_if_same(f->name_buffer, pl_file_out_fd(f->stream));
        pl_file_out_discard(f->stream);
        f->stream = nullptr;
    } else if (f->remove_on_failure) {
        pl_file_unlink(f->name_buffer);
    }
    f->remove_on_failure = 0;
    errno = saved;
}

// The failure's errno stays for the caller (the clean-up may set its own).
int fail_commit(vorel_atomic_file *f)
{
    const int err = errno;
    drop_file(f);
    free_handle(f);
    errno = err;
    return 0;
}

// Creates the file named by the name buffer; errno says why it failed (EIO when the system
// said nothing).
int open_exclusive(vorel_atomic_file *f)
{
    size_t buffer = f->mode == kExclusive ? 0 : kStreamBuffer;
    errno = 0;
    f->stream = pl_file_out_open(f->name_buffer, PL_FILE_NEW, buffer);
    if (!f->stream) {
        if (errno == 0)
            errno = EIO;
        return 0;
    }
    // The exclusive flag guarantees this handle made the file: it may remove it again.
    f->remove_on_failure = 1;
    return 1;
}

vorel_atomic_file *atomic_begin(const char *path, uint64_t size_limit, int mode)
{
    if (!path || !path[0] || !pl_file_path_ok(path)) {
        errno = EINVAL;
        return nullptr;
    }
    // Only a regular file is ever replaced: a device, FIFO, socket or link at the name is refused
    // before anything is written (the rename checks again).
    if (mode == kReplace && !pl_file_replaceable(path))
        return nullptr;
    // Temporaries of earlier writers of this target that were killed are cleared away.
    if (mode != kExclusive)
        pl_file_remove_stale_temporaries(path);
    vorel_atomic_file *f = static_cast<vorel_atomic_file *>(calloc(1, sizeof(vorel_atomic_file)));
    if (!f)
        return nullptr;
    size_t need = pl_file_full_path(path, nullptr, 0);
    if (need == 0 || !(f->target_path = static_cast<char *>(malloc(need))) ||
        pl_file_full_path(path, f->target_path, need) != need) {
        free_handle(f);
        errno = EIO;
        return nullptr;
    }
    f->size_limit = size_limit;
    f->mode = mode;
    size_t name_size = strlen(f->target_path) + 64;
    f->name_buffer = static_cast<char *>(malloc(name_size));
    if (!f->name_buffer) {
        free_handle(f);
        return nullptr;
    }
    if (mode == kExclusive) {
        memcpy(f->name_buffer, f->target_path, strlen(f->target_path) + 1);
        if (open_exclusive(f))
            return f;
        int saved = errno;
        free_handle(f);
        errno = saved;
        return nullptr;
    }
    unsigned long pid = pl_os_pid();
    for (unsigned attempt = 0; attempt < kNameAttempts; attempt++) {
        int n = snprintf(f->name_buffer, name_size, "%s.tmp-%lu-%p-%u", f->target_path, pid, static_cast<void *>(f),
                         attempt);
        if (n < 0 || static_cast<size_t>(n) >= name_size)
            break;
        if (open_exclusive(f))
            return f;
        if (errno != EEXIST)
            break;
    }
    int saved = errno;
    free_handle(f);
    errno = saved;
    return nullptr;
}

int one_shot(const char *path, const void *data, uint64_t length, int mode)
{
    if (!data && length > 0)
        return 0;
    vorel_atomic_file *f = atomic_begin(path, length, mode);
    if (!f)
        return 0;
    if (!vorel_atomic_file_write(f, data, length)) {
        const int err = errno;
        vorel_atomic_file_abort(f);
        errno = err;
        return 0;
    }
    return vorel_atomic_file_commit(f);
}

} // namespace

int vorel_atomic_file_store(const char *path, const void *data, uint64_t length)
{
    return one_shot(path, data, length, kReplace);
}

int vorel_atomic_file_create(const char *path, const void *data, uint64_t length)
{
    return one_shot(path, data, length, kCreate);
}

int vorel_file_create_exclusive(const char *path, const void *data, uint64_t length)
{
    return one_shot(path, data, length, kExclusive);
}

vorel_atomic_file *vorel_atomic_file_begin(const char *path, uint64_t size_limit)
{
    return atomic_begin(path, size_limit, kReplace);
}

vorel_atomic_file *vorel_atomic_file_begin_create(const char *path, uint64_t size_limit)
{
    return atomic_begin(path, size_limit, kCreate);
}

int vorel_atomic_file_write(vorel_atomic_file *f, const void *data, uint64_t length)
{
    if (!f || f->failed)
        return 0;
    if (!data && length > 0) {
        f->failed = 1;
        return 0;
    }
    if (f->size_limit - f->written < length) {
        f->failed = 1;
        return 0;
    }
    if (length == 0)
        return 1;
    if (length > SIZE_MAX || !pl_file_out_write(f->stream, data, static_cast<size_t>(length))) {
        f->failed = 1;
        return 0;
    }
    f->written += length;
    return 1;
}

int vorel_atomic_file_flush(vorel_atomic_file *f)
{
    if (!f || f->failed)
        return 0;
    if (!pl_file_out_flush(f->stream)) {
        f->failed = 1;
        return 0;
    }
    return 1;
}

int vorel_atomic_file_commit(vorel_atomic_file *f)
{
    if (!f)
        return 0;
    if (f->failed)
        return fail_commit(f);
    if (!pl_file_out_sync(f->stream)) {
        f->failed = 1;
        return fail_commit(f);
    }
    int closed = pl_file_out_close(f->stream);
    f->stream = nullptr;
    if (!closed)
        return fail_commit(f);
    if (f->mode == kExclusive) {
        // The new name must survive a power loss as well as its content.
        if (!pl_file_sync_dir(f->target_path))
            return fail_commit(f);
    } else if (!pl_file_rename(f->name_buffer, f->target_path, f->mode == kReplace)) {
        return fail_commit(f);
    }
    f->remove_on_failure = 0;
    free_handle(f);
    return 1;
}

void vorel_atomic_file_abort(vorel_atomic_file *f)
{
    if (!f)
        return;
    drop_file(f);
    free_handle(f);
}

const char *vorel_atomic_file_open_path(const vorel_atomic_file *f) { return f ? f->name_buffer : nullptr; }
