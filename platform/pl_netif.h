// This machine's network interfaces and IPv4 route table, as the system reports them.
//
// Both calls only read: nothing is sent on the network. Any thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One IPv4 address of an interface that is up.
struct pl_ipv4_interface {
    uint32_t address; // host byte order (127.0.0.1 is 0x7F000001)
    char name[128];   // interface name, terminated; empty when the system gives none
};

// Lists the IPv4 addresses of every interface that is up (down interfaces and entries of
// other families are skipped). Writes at most capacity rows (rows may be null when capacity
// is 0). Returns the number of addresses found, which may exceed capacity, or -1 when the
// system query fails.
int pl_ipv4_interfaces(pl_ipv4_interface *rows, int capacity);

// Reads the system's IPv4 route table as text in the kernel route-file layout (a header
// line, then per route: interface, destination and gateway as 8 hexadecimal digits in host
// byte order, then further columns) into out, cut to out_size - 1 bytes and terminated.
// Returns the number of bytes stored, or -1 when the table cannot be read.
long pl_ipv4_route_table_text(char *out, size_t out_size);
