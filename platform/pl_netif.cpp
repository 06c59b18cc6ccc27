/*
 * Lists the IPv4 addresses of running interfaces through getifaddrs and copies the kernel's route
 * file as text; the two calls share no state.
 */
#include "platform/pl_netif.h"

#ifndef _WIN32 // Windows: pl_netif_win.cpp
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int pl_ipv4_interfaces(pl_ipv4_interface *rows, int capacity)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int count = 0;
    for (struct ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(it->ifa_flags & IFF_UP))
            continue;
        // Rows past capacity are counted but not stored, so a caller can learn the size it needs:
        // 5 addresses with capacity 2 fill 2 rows and return 5.
        if (rows && count < capacity) {
            const struct sockaddr_in *sin = (const struct sockaddr_in *)(const void *)it->ifa_addr;
            rows[count].address = ntohl(sin->sin_addr.s_addr);
            rows[count].name[0] = 0;
            if (it->ifa_name) {
                strncpy(rows[count].name, it->ifa_name, sizeof rows[count].name - 1);
                rows[count].name[sizeof rows[count].name - 1] = 0;
            }
        }
        if (count == 0x7fffffff)
            break;
        count++;
    }
    freeifaddrs(list);
    return count;
}

long pl_ipv4_route_table_text(char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    int fd = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    // One read may return only part of the file, so it repeats until the end or a full buffer. One
    // byte is kept for the terminator: out_size 1 reads nothing and returns 0.
    while (used + 1 < out_size) {
        ssize_t n = read(fd, out + used, out_size - 1 - used);
        if (n < 0) {
            close(fd);
            out[0] = 0;
            return -1;
        }
        if (n == 0)
            break;
        used += (size_t)n;
    }
    close(fd);
    out[used] = 0;
    return (long)used;
}
#endif // !_WIN32
