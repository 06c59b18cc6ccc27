// Network interfaces and the IPv4 route table on Windows, through the IP Helper library.
#ifdef _WIN32
#include "platform/pl_netif.h"
#include "platform/pl_win.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <string.h>
#include <vector>

int pl_ipv4_interfaces(pl_ipv4_interface *rows, int capacity)
{
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size, and the next round allocates that
    // much. Several rounds are allowed because adapters can appear between two calls.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; attempt++) {
        buffer.resize(size);
        result =
            GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, (IP_ADAPTER_ADDRESSES *)buffer.data(), &size);
    }
    // A machine without IPv4 addresses is a valid answer of 0 rows, not a failure.
    if (result == ERROR_NO_DATA)
        return 0;
    if (result != NO_ERROR)
        return -1;
    int count = 0;
    for (IP_ADAPTER_ADDRESSES *a = (IP_ADAPTER_ADDRESSES *)buffer.data(); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp)
            continue;
        // Converted once per adapter and shared by the rows of all its addresses; it stays empty
        // when there is no friendly name.
        std::string name;
        if (a->FriendlyName)
            pl_win_utf8(a->FriendlyName, wcslen(a->FriendlyName), name);
        for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr *sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET)
                continue;
            if (rows && count < capacity) {
                rows[count].address = ntohl(((const sockaddr_in *)(const void *)sa)->sin_addr.s_addr);
                snprintf(rows[count].name, sizeof rows[count].name, "%s", name.c_str());
            }
            if (count == 0x7fffffff)
                return count;
            count++;
        }
    }
    return count;
}

long pl_ipv4_route_table_text(char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    ULONG size = 0;
    // With no buffer, the only useful answer is "insufficient buffer" plus the size to allocate;
    // anything else ends with an empty text and -1.
    if (GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        out[0] = 0;
        return -1;
    }
    std::vector<unsigned char> buffer(size);
    MIB_IPFORWARDTABLE *table = (MIB_IPFORWARDTABLE *)buffer.data();
    if (GetIpForwardTable(table, &size, TRUE) != NO_ERROR) {
        out[0] = 0;
        return -1;
    }
    // The kernel route-file layout: addresses are the network-order words printed as numbers.
    std::string text = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_IPFORWARDROW &row = table->table[i];
        // Printed with four digits below, a remote route shows 0003 and any other 0001.
        unsigned flags = 0x1u | (row.dwForwardType == 4 /* remote: through a gateway */ ? 0x2u : 0u);
        char line[160];
        snprintf(line, sizeof line, "if%lu\t%08lX\t%08lX\t%04X\t0\t0\t%lu\t%08lX\t0\t0\t0\n",
                 (unsigned long)row.dwForwardIfIndex, (unsigned long)row.dwForwardDest,
                 (unsigned long)row.dwForwardNextHop, flags, (unsigned long)row.dwForwardMetric1,
                 (unsigned long)row.dwForwardMask);
        text += line;
    }
    // A text that is too long is cut at out_size - 1 bytes, possibly inside a row.
    size_t used = text.size() < out_size - 1 ? text.size() : out_size - 1;
    memcpy(out, text.data(), used);
    out[used] = 0;
    return (long)used;
}
#endif
