// The game's activation plugins and reset callback through the real mod runtime: a mods root
// with packages of the game's features, committed against the fixture image.
#include <string>

#include "core/hw_machine.h"
#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "game/zv4_wide.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/game_rez.h"
#include "support/mods_root.h"
#include "zv4_support.h"

namespace {

std::string manifest(const std::string &package, const std::string &feature, const std::string &plugin)
{
    return "format_version = 1\nid = \"" + package + "\"\nversion = \"1.0\"\nname = \"" + package +
           "\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"" + rez_native_mod_target_crc32 +
           "\"\n\n[[feature]]\nid = \"" + feature + "\"\nname = \"" + feature +
           "\"\ndefault_enabled = true\n\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n";
}

// What the switches were right after the game's reset callback (a later reset callback sees it).
struct after_reset {
    int seen, coop, weapons, wide, no_flicker, brak;
    unsigned extra_lines;
} s_after;

void probe()
{
    s_after = {1,
               zv4_coop_enabled(),
               zv4_controls_enabled(),
               zv4_wide_enabled(),
               zv4_no_flicker_enabled(),
               zv4_brak_enabled(),
               rez_extra_scanlines()};
}

bool option(const char *name, const char *value) { return rez_host_extras()->option(nullptr, name, value); }

class Zv4Mods : public zv4_test::Zv4Booted {};

TEST_F(Zv4Mods, ActivationsResetAndCommandLineOverrides)
{
    ASSERT_NE(rez_native_mod_target_crc32, nullptr);
    testmods::ModsRoot root;
    root.install("zorvan-4-usa.enhancement.weapons", "1.0",
                 manifest("zorvan-4-usa.enhancement.weapons", "weapons", "zorvan-4-usa.weapons"));
    root.install("zorvan-4-usa.enhancement.slowdown", "1.0",
                 manifest("zorvan-4-usa.enhancement.slowdown", "slowdown", "zorvan-4-usa.slowdown"));
    root.install("zorvan-4-usa.coop", "1.0", manifest("zorvan-4-usa.coop", "coop", "zorvan-4-usa.coop"));
    char msg[512] = "";
    ASSERT_EQ(rez_session_mods_init(root.text().c_str(), msg, sizeof msg), 1) << msg;
    ASSERT_EQ(rez_session_mods_start(ZV4_ROM, 0, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(zv4_controls_enabled(), 1);
    EXPECT_EQ(rez_extra_scanlines(), 262u);
    EXPECT_EQ(zv4_coop_enabled(), 1);
    EXPECT_EQ(zv4_brak_enabled(), 1) << "co-op brings the rival character";
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.player.dispatch"), 1);
    // The command line comes after the activations: "off" wins.
    ASSERT_TRUE(option("--weapon-cycle", "off"));
    ASSERT_TRUE(option("--slowdown-reduction", "off"));
    EXPECT_EQ(zv4_controls_enabled(), 0);
    EXPECT_EQ(rez_extra_scanlines(), 0u);
    // A reset with co-op still selected keeps co-op and turns the rest off.
    ASSERT_TRUE(option("--wide", "on"));
    ASSERT_TRUE(option("--no-flicker", "on"));
    ASSERT_TRUE(option("--weapon-cycle", "on"));
    ASSERT_TRUE(option("--slowdown-reduction", "on"));
    ASSERT_EQ(nes_mod_register_reset_callback(probe), 1);
    rez_session_mods_reapply();
    ASSERT_EQ(s_after.seen, 1);
    EXPECT_EQ(s_after.coop, 1);
    EXPECT_EQ(s_after.weapons, 0);
    EXPECT_EQ(s_after.wide, 0);
    EXPECT_EQ(s_after.no_flicker, 0);
    EXPECT_EQ(s_after.brak, 0);
    EXPECT_EQ(s_after.extra_lines, 0u);
    // ... and the activations turn the selected features on again.
    EXPECT_EQ(zv4_controls_enabled(), 1);
    EXPECT_EQ(rez_extra_scanlines(), 262u);
    EXPECT_EQ(zv4_wide_enabled(), 0);
    zv4_coop_set(0, 0);
    zv4_brak_set(0, 1, 1);
    option("--slowdown-reduction", "off");
}

} // namespace
