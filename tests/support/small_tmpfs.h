// A small file system for the tests of writers on a full disk: in a forked child, a mount
// namespace of its own (inside a user namespace when that is needed) with a tmpfs of a few
// hundred KB, and helpers that fill it up and leave a known room.
#pragma once

#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace small_fs {

inline bool write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Call in a child process only: mounts a tmpfs of `bytes` at the folder `at` (which must exist)
// where only this process and its children see it. False (errno says why) when the system
// allows neither a mount namespace nor a user namespace with one.
inline bool mount_tmpfs(const std::string &at, size_t bytes)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

// Writes `bytes` bytes to a new file; false when they do not all fit.
inline bool write_bytes(const std::string &file, size_t bytes)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(4096, 's');
    size_t done = 0;
    while (done < bytes) {
        size_t n = bytes - done < block.size() ? bytes - done : block.size();
        ssize_t w = write(fd, block.data(), n);
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    return close(fd) == 0 && done == bytes;
}

// Fills the file system of `file` up, to the last byte.
inline void fill(const std::string &file)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(4096, 'f');
    for (size_t n = block.size(); fd >= 0 && n > 0; n /= 2)
        while (write(fd, block.data(), n) == (ssize_t)n)
            ;
    if (fd >= 0)
        close(fd);
}

// Fills the file system up but for about `room` bytes: a spacer of that size is written first,
// then the rest is filled and the spacer removed.
inline void fill_leaving(const std::string &folder, size_t room)
{
    write_bytes(folder + "/spacer", room);
    fill(folder + "/filler");
    unlink((folder + "/spacer").c_str());
}

} // namespace small_fs
