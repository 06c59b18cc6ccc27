// Things that are not regular files, made at a path for the tests of outputs that must leave
// them alone: a FIFO, a listening Unix socket, a device node (root only), a folder, a symbolic
// link to a file and a link that leads nowhere.
#pragma once

#include <string>
#include <vector>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace special {

enum kind { FIFO, SOCKET, DEVICE, FOLDER, LINK_TO_FILE, DANGLING_LINK };

inline const char *kind_name(kind k)
{
    static const char *names[] = {"fifo", "socket", "device", "folder", "link", "dangling-link"};
    return names[k];
}

inline std::vector<kind> all_kinds() { return {FIFO, SOCKET, DEVICE, FOLDER, LINK_TO_FILE, DANGLING_LINK}; }

// What a special file left at a path looks like afterwards: "fifo", "socket", "char", "dir",
// "link" or "file"/"missing".
inline std::string what_is(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISSOCK(st.st_mode))
        return "socket";
    if (S_ISCHR(st.st_mode))
        return "char";
    if (S_ISDIR(st.st_mode))
        return "dir";
    if (S_ISLNK(st.st_mode))
        return "link";
    return "file";
}

// The answer of what_is for a freshly made special file of kind k.
inline std::string expected(kind k)
{
    static const char *names[] = {"fifo", "socket", "char", "dir", "link", "link"};
    return names[k];
}

// A special file kept alive for the length of a test (the socket's descriptor stays open).
struct made {
    std::string skip; // non-empty: the kind cannot be made here, and why
    int socket_fd = -1;
    ~made()
    {
        if (socket_fd >= 0)
            close(socket_fd);
    }
};

// Makes a special file of kind k at path. link_target is what the link kinds point at (a
// regular file for LINK_TO_FILE; a missing name for DANGLING_LINK is made from path).
inline void make(kind k, const std::string &path, const std::string &link_target, made *out)
{
    switch (k) {
    case FIFO:
        if (mkfifo(path.c_str(), 0600) != 0)
            out->skip = "mkfifo failed";
        break;
    case SOCKET: {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) {
            out->skip = "socket path too long";
            break;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        out->socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (out->socket_fd < 0 || bind(out->socket_fd, (sockaddr *)&addr, sizeof addr) != 0 ||
            listen(out->socket_fd, 1) != 0)
            out->skip = "cannot bind a Unix socket";
        break;
    }
    case DEVICE:
        if (geteuid() != 0)
            out->skip = "a device node needs root";
        else if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) // same as /dev/null
            out->skip = "mknod refused (no CAP_MKNOD)";
        break;
    case FOLDER:
        if (mkdir(path.c_str(), 0700) != 0)
            out->skip = "mkdir failed";
        break;
    case LINK_TO_FILE:
        if (symlink(link_target.c_str(), path.c_str()) != 0)
            out->skip = "symlink failed";
        break;
    case DANGLING_LINK:
        if (symlink((path + ".nowhere").c_str(), path.c_str()) != 0)
            out->skip = "symlink failed";
        break;
    }
}

} // namespace special
