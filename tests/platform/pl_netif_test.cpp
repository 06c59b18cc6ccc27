// The interface list and the route table text, read from this machine (nothing is sent).
#include "platform/pl_netif.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

TEST(PlNetif, InterfacesIncludeLoopbackAndCountPastCapacity)
{
    int n = pl_ipv4_interfaces(nullptr, 0);
    ASSERT_GE(n, 1);
    std::vector<pl_ipv4_interface> rows((size_t)n);
    ASSERT_EQ(pl_ipv4_interfaces(rows.data(), n), n);
    bool loopback = false;
    for (const pl_ipv4_interface &r : rows) {
        EXPECT_LT(strlen(r.name), sizeof r.name);
        if (r.address == 0x7F000001u) {
            loopback = true;
            EXPECT_STREQ(r.name, "lo");
        }
    }
    EXPECT_TRUE(loopback);
    pl_ipv4_interface one[1];
    EXPECT_EQ(pl_ipv4_interfaces(one, 1), n);
}

TEST(PlNetif, RouteTableTextIsTheKernelLayoutAndCut)
{
    char text[8192];
    long n = pl_ipv4_route_table_text(text, sizeof text);
    ASSERT_GE(n, 0);
    EXPECT_EQ((size_t)n, strlen(text));
    EXPECT_EQ(std::string(text, 5), "Iface");
    char small[6];
    EXPECT_EQ(pl_ipv4_route_table_text(small, sizeof small), 5);
    EXPECT_STREQ(small, "Iface");
    EXPECT_EQ(pl_ipv4_route_table_text(nullptr, 4), -1);
    EXPECT_EQ(pl_ipv4_route_table_text(small, 0), -1);
}
