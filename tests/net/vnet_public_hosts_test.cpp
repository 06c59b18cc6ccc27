// The public hosts the build names (lobby server, STUN server, default-route probe) are kept by
// the library of a build that also builds tests; VNET_NO_PUBLIC_HOSTS, which every test runs
// with, takes all three out of use. Nothing here reaches a host: only the settings are read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_public_hosts.h"
#include "net/link/vnet_stun.h"

namespace {

// Sets (or, for null, unsets) an environment variable for the scope, restoring it after.
struct EnvValue {
    std::string name, old;
    bool had;
    EnvValue(const char *n, const char *value) : name(n)
    {
        const char *v = std::getenv(n);
        had = v != nullptr;
        old = v ? v : "";
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvValue()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(PublicHosts, TheBuildKeepsItsPublicHostsAndTheTestSwitchTakesThemAway)
{
    EnvValue url("VNET_LOBBY_URL", nullptr), game_url("NES_NET_LOBBY_URL", nullptr);
    const struct {
        const char *value; // VNET_NO_PUBLIC_HOSTS; null unset
        bool off;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EnvValue sw("VNET_NO_PUBLIC_HOSTS", c.value);
        EXPECT_EQ(vnet_public_hosts_off(), c.off ? 1 : 0);
        EXPECT_STREQ(vnet_public_lobby_host(), c.off ? "" : REZ_PUBLIC_LOBBY_HOST);
        EXPECT_STREQ(vnet_public_stun_host(), c.off ? "" : REZ_PUBLIC_STUN_HOST);
        EXPECT_STREQ(vnet_public_route_probe(), c.off ? "" : REZ_PUBLIC_ROUTE_PROBE);
        vnet_external_ipv4_config stun{};
        vnet_external_ipv4_config_init(&stun);
        EXPECT_STREQ(stun.server_host, c.off ? "" : REZ_PUBLIC_STUN_HOST);
        const std::string lobby = c.off || !REZ_PUBLIC_LOBBY_HOST[0]
                                      ? std::string()
                                      : std::string("ws://") + REZ_PUBLIC_LOBBY_HOST + ":8765/";
        EXPECT_EQ(vnet_lobby_default_url(), lobby);
    }
}

TEST(PublicHosts, AUserBuildNamesAllThree)
{
    // The project's build names a lobby host, a STUN server and a probe address by default; a
    // build configured without one of them says so here rather than in a player's program.
    EXPECT_NE(std::string(REZ_PUBLIC_LOBBY_HOST), "");
    EXPECT_NE(std::string(REZ_PUBLIC_STUN_HOST), "");
    EXPECT_NE(std::string(REZ_PUBLIC_ROUTE_PROBE), "");
}

} // namespace
