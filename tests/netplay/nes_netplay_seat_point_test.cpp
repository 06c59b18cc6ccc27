// The seat point of a mod over the real mod runtime (the services the host program installs):
// a selected feature sets the input player from its "online-input" option and makes the start
// demand the seat point's player count; a feature that is off refuses with the player's hint.
#include "netplay/nes_host_lobby.h"

#include "mods/nes/mod_runtime.h"
#include "netplay/nes_netplay.h"
#include "netplay/nes_netplay_internal.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One package of this game: feature "coop" with the choice option "online-input", and feature
// "other" that is off.
std::string manifest(const std::string &online_input)
{
    // Only "coop" carries default_enabled, so opening the catalog is enough to have it on and
    // "other" off. The argument becomes the option's default, which is how a test picks a value
    // without a separate selection step; callers pass one of the three choice values listed at the
    // end.
    return "format_version = 1\nid = \"test.seats\"\nversion = \"1.0\"\nname = \"Seats\"\n"
           "\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"2bc67aa8\"\n"
           "\n[[feature]]\nid = \"coop\"\nname = \"Coop\"\ndefault_enabled = true\n"
           "\n[[feature]]\nid = \"other\"\nname = \"Other\"\n"
           "\n[[option]]\nfeature = \"coop\"\nid = \"online-input\"\nlabel = \"Input\"\ntype = \"choice\"\n"
           "default = \"" +
           online_input +
           "\"\n"
           "[[option.choice]]\nvalue = \"seat\"\nlabel = \"Seat\"\n"
           "[[option.choice]]\nvalue = \"device2\"\nlabel = \"Device 2\"\n"
           "[[option.choice]]\nvalue = \"device5\"\nlabel = \"Device 5\"\n";
}

class SeatPoint : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char templ[] = "/tmp/seat_point_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        unsetenv("NES_NET_INPUT_PLAYER");
        nes_netplay_reset_for_tests();
        nes_netplay_set_mod_ops(nes_host_lobby_match_mod_ops());
    }
    void TearDown() override
    {
        // The mod services are detached before the runtime behind them is closed, and the
        // directory goes last, once the runtime no longer has a catalog open in it. The error_code
        // form of remove_all keeps a failed removal from throwing.
        nes_netplay_set_mod_ops(nullptr);
        nes_netplay_reset_for_tests();
        nes_mod_runtime_initialize_c(nullptr, "", ""); // refused: leaves the runtime closed
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes <dir>/<online_input>/packages/test.seats/1.0/manifest.toml and opens that root. Each
    // option value has its own root, so one test can open several catalogs in turn without
    // overwriting a manifest.
    void open_catalog(const std::string &online_input)
    {
        const fs::path root = dir / online_input;
        fs::create_directories(root / "packages" / "test.seats" / "1.0");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the runtime reads it.
        std::ofstream(root / "packages" / "test.seats" / "1.0" / "manifest.toml", std::ios::binary)
            << manifest(online_input);
        ASSERT_EQ(nes_mod_runtime_initialize_c(root.string().c_str(), "zorvan-4-usa", "2bc67aa8"), 1)
            << nes_mod_runtime_last_error_c();
    }
};

TEST_F(SeatPoint, SelectedFeatureSetsTheInputPlayerAndTheDemands)
{
    // The override counts from zero: "device2" gives 1. "device5" is a valid choice in the
    // manifest but yields no player, just like "seat" without an open match.
    const struct {
        const char *online_input;
        int input_player; // the override afterwards; -1 none (no match open: no slot)
    } cases[] = {{"device2", 1}, {"seat", -1}, {"device5", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.online_input);
        // SetUp resets only once per test, so each round does it again. The services installed by
        // SetUp must survive this reset, as they are not set again.
        nes_netplay_reset_for_tests();
        open_catalog(c.online_input);
        EXPECT_EQ(nes_netplay_seat_point_enter("test.seats", "coop", 3), 1);
        EXPECT_EQ(g_netplay_settings.input_player_override, c.input_player);
        EXPECT_EQ(g_netplay_settings.require_caps, 1);
        EXPECT_EQ(g_netplay_settings.required_players, 3);
        // Leaving has to undo all three settings, or a later match would still demand three
        // players.
        nes_netplay_seat_point_leave();
        EXPECT_EQ(g_netplay_settings.input_player_override, -1);
        EXPECT_EQ(g_netplay_settings.require_caps, 0);
        EXPECT_EQ(g_netplay_settings.required_players, 0);
    }
}

TEST_F(SeatPoint, TheDemandedPlayerCountStopsAHostsStart)
{
    open_catalog("seat");
    ASSERT_EQ(nes_netplay_seat_point_enter("test.seats", "coop", 3), 1);
    // The configuration itself is ordinary (port 0 lets the system pick a free one), so the
    // refusal comes from the demand of 3 left by the seat point, which is still entered.
    nes_netplay_config cfg;
    nes_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:0");
    EXPECT_EQ(nes_netplay_start(&cfg), -6);
    EXPECT_STREQ(nes_netplay_last_error(), "profile_player_count");
    nes_netplay_shutdown();
}

TEST_F(SeatPoint, FeatureThatIsOffRefusesWithTheHint)
{
    open_catalog("device2");
    testing::internal::CaptureStderr();
    // Two ways of being off: "other" is in the manifest but not enabled, "test.missing" is not in
    // the catalog at all. Both give 0 and the same hint with their own names filled in.
    EXPECT_EQ(nes_netplay_seat_point_enter("test.seats", "other", 2), 0);
    EXPECT_EQ(nes_netplay_seat_point_enter("test.missing", "coop", 2), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[netplay] turn on test.seats / other in Mods before opening or joining a room\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[netplay] turn on test.missing / coop in Mods before opening or joining a room\n"),
              std::string::npos)
        << err;
    // A refused entry must leave the settings as the reset made them, with no half-applied demand.
    EXPECT_EQ(g_netplay_settings.input_player_override, -1);
    EXPECT_EQ(g_netplay_settings.required_players, 0);
}

} // namespace
