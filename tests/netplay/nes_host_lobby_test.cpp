// The game's lobby glue: the match-caps codec of the session reference, the netplay start
// configuration made from a launch record, the per-user path of the host's files, the
// self-test role and the once-per-process start of the host.
#include "netplay/nes_host_lobby.h"
#include "host/selftest/nes_host_lobby_selftest.h"

#include "net/lobby/vnet_lobby_client.h"
#include "netplay/nes_netplay.h"
#include "netplay/vorel_netplay_host.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

// The codec writes a fragment, not a whole object: the leading comma lets it follow an earlier
// member. The return value is the length without the terminator, 0 when there is nothing to write
// and -1 on failure.
TEST(NesHostLobby, CapsCodecWritesTheReferenceAndRefusesAnUnterminatedText)
{
    vnet_match_caps caps{};
    char out[256];
    EXPECT_EQ(nes_host_lobby_caps_write(&caps, out, sizeof out, nullptr), 0) << "no reference: nothing";
    snprintf(caps.engine_ext, sizeof caps.engine_ext, "sha256:ab\"c");
    int n = nes_host_lobby_caps_write(&caps, out, sizeof out, nullptr);
    EXPECT_STREQ(out, ",\"nes_session\":\"sha256:ab\\\"c\"");
    EXPECT_EQ(n, (int)strlen(out));
    // Filling the whole array leaves no terminating zero, so the writer has to bound its search by
    // the field size and report -1.
    memset(caps.engine_ext, 'x', sizeof caps.engine_ext);
    EXPECT_EQ(nes_host_lobby_caps_write(&caps, out, sizeof out, nullptr), -1);
    snprintf(caps.engine_ext, sizeof caps.engine_ext, "sha256:ab");
    // The key with its comma, quotes and colon already takes 15 characters, so 8 bytes are too few
    // whatever the reference is.
    EXPECT_EQ(nes_host_lobby_caps_write(&caps, out, 8, nullptr), -1) << "does not fit";

    vnet_match_caps read{};
    nes_host_lobby_caps_parse("{\"v\":1,\"nes_session\":\"sha256:zz\"}", &read, nullptr);
    EXPECT_STREQ(read.engine_ext, "sha256:zz");
    // The struct still holds "sha256:zz" from the parse before, which is what shows that a missing
    // key does not clear the field.
    nes_host_lobby_caps_parse("{\"v\":1}", &read, nullptr);
    EXPECT_STREQ(read.engine_ext, "sha256:zz") << "absent: unchanged";
}

TEST(NesHostLobby, ConfigurationFromTheLaunchRecord)
{
    nes_netplay_config cfg;
    VorelLauncherCNetplayLaunch l{};
    EXPECT_EQ(nes_host_lobby_config_from_launch(nullptr, &cfg), 0);
    EXPECT_EQ(nes_host_lobby_config_from_launch(&l, &cfg), 0) << "valid flag 0";
    l.valid = 1;
    EXPECT_EQ(nes_host_lobby_config_from_launch(&l, nullptr), 0);
    l.local_slot = 1;
    // A negative input player ends as 0 in the configuration.
    l.input_player = -4;
    l.input_delay = 5;
    l.input_prediction = 6;
    l.session_id = 4242;
    l.server_relay = 1;
    l.rollback = 0;
    l.occupied_mask = 3;
    snprintf(l.bind, sizeof l.bind, "0.0.0.0:0");
    snprintf(l.peer, sizeof l.peer, "127.0.0.1:7777");
    ASSERT_EQ(nes_host_lobby_config_from_launch(&l, &cfg), 1);
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.seats, 2) << "players 0 and seats 0 give two seats";
    EXPECT_EQ(cfg.slot, 1);
    EXPECT_EQ(cfg.input_player, 0);
    EXPECT_EQ(cfg.delay, 5);
    EXPECT_EQ(cfg.prediction, 6);
    EXPECT_EQ(cfg.session_id, 4242u);
    EXPECT_EQ(cfg.relay, 1);
    EXPECT_EQ(cfg.rollback, 1) << "the record's rollback flag is not read";
    EXPECT_EQ(cfg.transport, 2);
    EXPECT_EQ(cfg.occupied, 3);
    EXPECT_STREQ(cfg.bind, "0.0.0.0:0");
    EXPECT_STREQ(cfg.peer, "127.0.0.1:7777");
    // The seat count comes from players first, then seats, then 2: players 0 with seats 4 gives 4,
    // and players 3 with seats 4 gives 3.
    l.seats = 4;
    ASSERT_EQ(nes_host_lobby_config_from_launch(&l, &cfg), 1);
    EXPECT_EQ(cfg.seats, 4);
    l.players = 3;
    ASSERT_EQ(nes_host_lobby_config_from_launch(&l, &cfg), 1);
    EXPECT_EQ(cfg.seats, 3);
}

TEST(NesHostLobby, FilesGoToAPrivatePerUserFolder)
{
    char dir[] = "/tmp/nphost_lobby_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes only the outer folder, so both config and the folder below it must come from
    // the resolve call.
    std::string config = std::string(dir) + "/config";
    const char *old = getenv("XDG_CONFIG_HOME");
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    char out[1024];
    ASSERT_EQ(nes_host_lobby_resolve_path(nullptr, "netplay_lan_lobby.txt", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), config + "/zorvan4/netplay_lan_lobby.txt");
    struct stat st;
    ASSERT_EQ(stat((config + "/zorvan4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The temporary folder's name alone is 24 characters, so no path below it fits in 20 bytes.
    EXPECT_EQ(nes_host_lobby_resolve_path(nullptr, "netplay_secret", out, 20), 0) << "does not fit";
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::string cmd = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(NesHostLobby, SelfTestRoleFromTheEnvironment)
{
    struct Case {
        const char *value;
        int role;
    } cases[] = {{"host", 1}, {"guest", 2}, {"spectator", 0}, {"", 0}, {nullptr, 0}};
    for (const Case &k : cases) {
        if (k.value)
            setenv("NES_LOBBY_SELFTEST", k.value, 1);
        else
            unsetenv("NES_LOBBY_SELFTEST");
        EXPECT_EQ(nes_host_lobby_selftest_role(), k.role) << (k.value ? k.value : "(unset)");
    }
    unsetenv("NES_LOBBY_SELFTEST");
    nes_netplay_config cfg;
    EXPECT_EQ(nes_host_lobby_selftest_room(1, &cfg), -1) << "no role";
}

TEST(NesHostLobby, SecondInitReturnsTheSameTable)
{
    // The table is made once per process, so without this reset an init by an earlier test would
    // turn the first call here into a repeat. The reset at the end does the same for later tests.
    vorel_netplay_host_reset_for_tests();
    const VorelLauncherCNetplayCallbacks *first = nes_host_lobby_init("Zorvan 4", nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nes_host_lobby_init("Another Name", nullptr), first);
    nes_host_lobby_shutdown();
    EXPECT_EQ(vorel_netplay_host_callbacks(), nullptr);
    vorel_netplay_host_reset_for_tests();
}

} // namespace
