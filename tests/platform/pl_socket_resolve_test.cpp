#include "platform/pl_socket.h"

#include <gtest/gtest.h>

TEST(PlSocketResolve, NamesLiteralsAndFailures)
{
    uint32_t a = 0;
    ASSERT_EQ(pl_ipv4_resolve("localhost", &a), 1);
    EXPECT_EQ(a >> 24, 127u);
    ASSERT_EQ(pl_ipv4_resolve("10.1.2.3", &a), 1); // a literal needs no resolver
    EXPECT_EQ(a, 0x0A010203u);
    a = 77;
    EXPECT_EQ(pl_ipv4_resolve("", &a), 0); // names other than localhost would ask a name server
    EXPECT_EQ(a, 77u);
    EXPECT_EQ(pl_ipv4_resolve(nullptr, &a), 0);
    EXPECT_EQ(pl_ipv4_resolve("localhost", nullptr), 0);
}
