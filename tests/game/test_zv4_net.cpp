// The game's netplay session values "timing" and "vw": registration, the parsers and the offers.
#include "game/zv4_net.h"

#include "core/hw_machine.h"
#include "game/zv4_coop.h"
#include "runtime/game_rez.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"
#include "support/mods_root.h"
#include "zv4_support.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string value_of(void (*fn)(char *, size_t))
{
    char value[NES_NETPLAY_SESSION_VALUE_SIZE] = "untouched";
    fn(value, sizeof value);
    return value;
}

// The "<name>=<value>" line of a session text, or "".
std::string line_of(const std::string &text, const std::string &name)
{
    const size_t at = text.find("\n" + name + "=");
    if (at == std::string::npos)
        return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The key names of a session text, in order.
std::vector<std::string> keys_of(const std::string &text)
{
    std::vector<std::string> keys;
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        keys.push_back(line.substr(0, line.find('=')));
        at = end;
    }
    return keys;
}

TEST(Zv4Net, RegisteredBeforeMainInTheRunnersSlots)
{
    EXPECT_TRUE(nes_netplay_session_has("timing"));
    EXPECT_TRUE(nes_netplay_session_has("vw"));
    EXPECT_TRUE(nes_netplay_session_has("input"));
    char text[1024];
    nes_netplay_session_describe(text, sizeof text);
    EXPECT_EQ(line_of(text, "timing"), "timing=" + value_of(zv4net::timing_get));
    EXPECT_EQ(line_of(text, "vw"), "vw=" + value_of(zv4net::width_get));
    nes_netplay_session_describe_offer(text, sizeof text);
    EXPECT_EQ(line_of(text, "timing"), "timing=" + value_of(zv4net::timing_offer));
    EXPECT_EQ(line_of(text, "vw"), "vw=" + value_of(zv4net::width_offer));
    // The game's values sit where the runner registered its own, after the input contract.
    const std::vector<std::string> order = {"input", "seats", "mods", "timing", "vw"};
    EXPECT_EQ(keys_of(text), order);
    // Registering the runner's keys again keeps the game's callbacks in place.
    register_zv4_net();
    nes_netplay_session_describe_offer(text, sizeof text);
    EXPECT_EQ(line_of(text, "vw"), "vw=" + value_of(zv4net::width_offer));
    EXPECT_EQ(keys_of(text), order);
}

TEST(Zv4Net, WidthApplyTakesWholeEvenWidthsFrom256To864)
{
    const struct {
        const char *text;
        int accepted;
    } cases[] = {{"256", 1},   {"426", 1}, {"864", 1},  {"255", 0},  {"257", 0},        {"866", 0},
                 {"512px", 0}, {"", 0},    {"-256", 0}, {" 256", 0}, {"99999999999", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(zv4net::width_apply(c.text), c.accepted) << c.text;
    EXPECT_EQ(zv4net::width_apply(nullptr), 0);
}

class Zv4NetBooted : public zv4_test::Zv4Booted {};

TEST_F(Zv4NetBooted, TimingApplyTakesTheRegionInEffectAndNoneOr262Lines)
{
    ASSERT_EQ(rez_region(), 0); // the fixture runs NTSC
    ASSERT_TRUE(rez_extra_scanlines_supported());
    const struct {
        const char *text;
        int applied;
        unsigned lines;
    } cases[] = {{"0:262", 1, 262}, {"0:0", 1, 0},    {"1:262", 0, 0},  {"0:261", 0, 0},
                 {"0:0262", 0, 0},  {"0:262x", 0, 0}, {"00:262", 0, 0}, {"", 0, 0}};
    for (const auto &c : cases) {
        ASSERT_TRUE(rez_set_extra_scanlines(0));
        EXPECT_EQ(zv4net::timing_apply(c.text), c.applied) << c.text;
        EXPECT_EQ(rez_extra_scanlines(), c.lines) << c.text;
    }
    ASSERT_TRUE(rez_set_extra_scanlines(262));
    EXPECT_EQ(value_of(zv4net::timing_get), "0:262");
    ASSERT_TRUE(rez_set_extra_scanlines(0));
}

TEST_F(Zv4NetBooted, WidthOfferFollowsViewAndWidescreen)
{
    const rez_host_extras_table *table = rez_host_extras();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(rez_session_mods_enabled(), 0); // the catalog is closed: the offer is the settings
    zv4_settings current{}, offered{};
    zv4_host_settings(&current);
    zv4net::offer(&offered);
    EXPECT_EQ(std::memcmp(&current, &offered, sizeof current), 0);
    ASSERT_EQ(rez_video_width(), 256);
    ASSERT_TRUE(table->option(nullptr, "--wide", "on"));
    EXPECT_EQ(value_of(zv4net::width_offer), "426");
    EXPECT_EQ(value_of(zv4net::width_get), "256");
    char text[1024];
    nes_netplay_session_describe_offer(text, sizeof text); // the registry holds the game's offer
    EXPECT_EQ(line_of(text, "vw"), "vw=426");
    nes_netplay_session_describe(text, sizeof text);
    EXPECT_EQ(line_of(text, "vw"), "vw=256");
    ASSERT_TRUE(table->option(nullptr, "--wide", "off"));
    EXPECT_EQ(value_of(zv4net::width_offer), "256");
    EXPECT_TRUE(zv4_net_option_given("--wide"));
}

// The current settings as the test sets them (zv4_host_apply_settings for seat 0).
zv4_settings settings_of(uint32_t coop, uint32_t view, uint32_t wide)
{
    zv4_settings s{};
    s.coop = coop;
    s.independent_view = view;
    s.brak_on = coop;
    s.brak_mode = 1;
    s.brak_start = 1;
    s.wide = wide;
    return s;
}

TEST_F(Zv4NetBooted, WidthOfferIs256InSplitViewAndThePictureWidthWithoutWidescreen)
{
    ASSERT_EQ(rez_session_mods_enabled(), 0); // the offer is the current settings
    const struct {
        uint32_t coop, split, wide;
        int width;
        const char *offer, *get;
    } cases[] = {
        {1, 1, 1, 256, "256", "256"}, // split view: each seat sees a native picture
        {1, 1, 0, 426, "256", "256"},
        {1, 0, 1, 256, "426", "256"}, // widescreen offered while the picture is still 256 wide
        {0, 0, 1, 256, "426", "256"},
        {0, 0, 1, 512, "512", "512"}, // an already wider picture keeps its width
        {0, 0, 0, 512, "512", "512"},
        {0, 0, 0, 256, "256", "256"},
    };
    for (const auto &c : cases) {
        const zv4_settings settings = settings_of(c.coop, c.split, c.wide);
        ASSERT_EQ(zv4_host_apply_settings(&settings, 0), 1);
        rez_video_request_width(c.width);
        ASSERT_EQ(rez_video_width(), c.width);
        ASSERT_EQ(zv4_coop_independent(), (int)c.split);
        EXPECT_EQ(value_of(zv4net::width_offer), c.offer) << c.coop << c.split << c.wide << " " << c.width;
        EXPECT_EQ(value_of(zv4net::width_get), c.get) << c.coop << c.split << c.wide << " " << c.width;
    }
    const zv4_settings off = settings_of(0, 0, 0);
    zv4_host_apply_settings(&off, 0);
    rez_video_reset_for_tests();
}

// ---- The host's offer with the mod catalog open ---------------------------------------------

// A package of the game with one feature and choice options (default: the first choice).
std::string package_manifest(const std::string &package, const std::string &feature, bool enabled,
                             const std::vector<std::vector<std::string>> &options = {})
{
    std::string text = "format_version = 1\nid = \"" + package + "\"\nversion = \"1.0\"\nname = \"" + package +
                       "\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"" + rez_native_mod_target_crc32 +
                       "\"\n\n[[feature]]\nid = \"" + feature + "\"\nname = \"" + feature +
                       "\"\ndefault_enabled = " + (enabled ? "true" : "false") + "\n";
    for (const auto &option : options) {
        text += "\n[[option]]\nfeature = \"" + feature + "\"\nid = \"" + option[0] + "\"\nlabel = \"" + option[0] +
                "\"\ntype = \"choice\"\ndefault = \"" + option[1] + "\"\n";
        for (size_t i = 1; i < option.size(); i++)
            text += "[[option.choice]]\nvalue = \"" + option[i] + "\"\nlabel = \"" + option[i] + "\"\n";
    }
    return text;
}

// Installs the six packages the offer reads: every feature enabled or not; with options (each
// default the given value, the other choice after it) or without any.
void install_game_packages(const testmods::ModsRoot &root, bool enabled, bool with_options, bool brakka_values)
{
    auto choice = [&](const char *id, const char *chosen, const char *other) {
        return std::vector<std::string>{id, brakka_values ? chosen : other, brakka_values ? other : chosen};
    };
    std::vector<std::vector<std::string>> coop, brakka;
    if (with_options) {
        coop = {choice("coop-view", "split", "shared"), choice("player-one", "brakka", "zorvan"),
                choice("wait-for-both", "both", "either")};
        brakka = {choice("mode", "brakka", "zorvan"), choice("start", "brakka", "zorvan")};
    }
    root.install("zorvan-4-usa.coop", "1.0", package_manifest("zorvan-4-usa.coop", "coop", enabled, coop));
    root.install("zorvan-4-usa.character.brakka", "1.0",
                 package_manifest("zorvan-4-usa.character.brakka", "brakka", enabled, brakka));
    const char *const simple[][2] = {{"zorvan-4-usa.enhancement.weapons", "weapons"},
                                     {"pelnor.widescreen", "widescreen"},
                                     {"zorvan-4-usa.enhancement.noflicker", "noflicker"},
                                     {"zorvan-4-usa.enhancement.slowdown", "slowdown"}};
    for (const auto &p : simple)
        root.install(p[0], "1.0", package_manifest(p[0], p[1], enabled));
}

// The offer as "coop view roster brak mode start weapons wide noflicker lines wait", with
// exactly the given command-line options noted.
std::string offer_with(const std::vector<const char *> &given)
{
    zv4_net_forget_options();
    for (const char *name : given)
        zv4_net_note_option(name);
    zv4_settings o{};
    zv4net::offer(&o);
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %u %u %u %u %u %u %u %u %u", o.coop, o.independent_view, o.roster,
                  o.brak_on, o.brak_mode, o.brak_start, o.weapons, o.wide, o.no_flicker, o.extra_lines, o.wait_both);
    return text;
}

struct OfferRow {
    std::vector<const char *> given;
    const char *offer;
};

class Zv4NetOffer : public Zv4NetBooted {
protected:
    void TearDown() override
    {
        zv4_net_forget_options();
        const zv4_settings off = settings_of(0, 0, 0);
        zv4_host_apply_settings(&off, 0);
        zv4_host_view_set(0);
        Zv4NetBooted::TearDown();
    }
    // Opens the catalog of root, sets the current settings and checks every row.
    void check(const testmods::ModsRoot &root, const zv4_settings &current, int preference,
               const std::vector<OfferRow> &rows)
    {
        char msg[512] = "";
        ASSERT_EQ(rez_session_mods_init(root.text().c_str(), msg, sizeof msg), 1) << msg;
        ASSERT_EQ(zv4_host_apply_settings(&current, 0), 1);
        zv4_host_view_set(preference);
        zv4_settings now{};
        zv4_host_settings(&now);
        ASSERT_EQ(std::memcmp(&now, &current, sizeof now), 0) << "the settings did not take";
        for (const OfferRow &row : rows) {
            std::string names;
            for (const char *name : row.given)
                names += std::string(name) + " ";
            EXPECT_EQ(offer_with(row.given), row.offer) << "given: " << names;
        }
    }
};

const std::vector<const char *> k_every_option = {"--coop",       "--coop-view",          "--coop-roster",  "--brakka",
                                                  "--brak-mode",  "--brak-start",         "--weapon-cycle", "--wide",
                                                  "--no-flicker", "--slowdown-reduction", "--coop-wait"};

TEST_F(Zv4NetOffer, EachFieldFollowsTheSelectionUnlessItsOptionWasGiven)
{
    ASSERT_NE(rez_native_mod_target_crc32, nullptr);
    ASSERT_TRUE(rez_extra_scanlines_supported());
    // Everything selected with the brakka-side choices; everything off at the moment.
    testmods::ModsRoot on;
    install_game_packages(on, true, true, true);
    check(on, zv4_settings{}, 0,
          {{{}, "1 1 1 1 1 1 1 1 1 262 1"},
           {{"--coop"}, "0 1 1 1 1 1 1 1 1 262 1"},
           {{"--coop-view"}, "1 0 1 1 1 1 1 1 1 262 1"},
           {{"--coop-roster"}, "1 1 0 1 1 1 1 1 1 262 1"},
           {{"--brakka"}, "1 1 1 1 1 1 1 1 1 262 1"}, // co-op in the offer brings the rival character
           {{"--brakka", "--coop"}, "0 1 1 0 1 1 1 1 1 262 1"},
           {{"--brak-mode"}, "1 1 1 1 0 1 1 1 1 262 1"},
           {{"--brak-start"}, "1 1 1 1 1 0 1 1 1 262 1"},
           {{"--weapon-cycle"}, "1 1 1 1 1 1 0 1 1 262 1"},
           {{"--wide"}, "1 1 1 1 1 1 1 0 1 262 1"},
           {{"--no-flicker"}, "1 1 1 1 1 1 1 1 0 262 1"},
           {{"--slowdown-reduction"}, "1 1 1 1 1 1 1 1 1 0 1"},
           {{"--coop-wait"}, "1 1 1 1 1 1 1 1 1 262 0"},
           {k_every_option, "0 0 0 0 0 0 0 0 0 0 0"}});
    // Nothing selected with the other choices; everything on at the moment (split view preferred).
    testmods::ModsRoot off;
    install_game_packages(off, false, true, false);
    const zv4_settings all = {1, 1, 1, 1, 1, 1, 1, 1, 1, 262, 1};
    check(off, all, 1,
          {{{}, "0 0 0 0 0 0 0 0 0 0 0"},
           {{"--coop"}, "1 0 0 1 0 0 0 0 0 0 0"},
           {{"--coop-view"}, "0 1 0 0 0 0 0 0 0 0 0"},
           {{"--coop-roster"}, "0 0 1 0 0 0 0 0 0 0 0"},
           {{"--brakka"}, "0 0 0 1 0 0 0 0 0 0 0"},
           {{"--brak-mode"}, "0 0 0 0 1 0 0 0 0 0 0"},
           {{"--brak-start"}, "0 0 0 0 0 1 0 0 0 0 0"},
           {{"--weapon-cycle"}, "0 0 0 0 0 0 1 0 0 0 0"},
           {{"--wide"}, "0 0 0 0 0 0 0 1 0 0 0"}, // widescreen given on stays on, not selected
           {{"--no-flicker"}, "0 0 0 0 0 0 0 0 1 0 0"},
           {{"--slowdown-reduction"}, "0 0 0 0 0 0 0 0 0 262 0"},
           {{"--coop-wait"}, "0 0 0 0 0 0 0 0 0 0 1"},
           {k_every_option, "1 1 1 1 1 1 1 1 1 262 1"}});
    // The view preference decides a given --coop-view: none preferred is the shared screen.
    zv4_host_view_set(0);
    EXPECT_EQ(offer_with({"--coop-view"}), "0 0 0 0 0 0 0 0 0 0 0");
    // Packages without options: the missing options take their defaults (shared view, zorvan
    // first, either exit, brakka's traits and start).
    testmods::ModsRoot bare;
    install_game_packages(bare, true, false, true);
    check(bare, zv4_settings{}, 0, {{{}, "1 0 0 1 1 1 1 1 1 262 0"}});
}

// ---- The session text between two processes ---------------------------------------------------

// The guest's side of OfferedTextAppliesWholeInASecondProcess, run only in the process that
// test starts: a fresh process applies the text named by REZ_ZV4_SESSION_TEXT and writes what it
// got beside it.
class Zv4NetGuest : public Zv4NetBooted {};

TEST_F(Zv4NetGuest, DISABLED_AppliesTheHostsSessionText)
{
    const char *path = std::getenv("REZ_ZV4_SESSION_TEXT");
    ASSERT_NE(path, nullptr) << "runs as the guest of OfferedTextAppliesWholeInASecondProcess";
    const std::string text = program_test::read_text(path);
    std::string report = "before " + value_of(zv4net::timing_get) + " " + value_of(zv4net::width_get) + "\n";
    char msg[256] = "";
    const int applied = nes_netplay_session_apply(text.c_str(), msg, sizeof msg);
    report += "applied " + std::to_string(applied) + " " + msg + "\n";
    for (const std::string &key : keys_of(text))
        report += key + " settled " + std::to_string(nes_netplay_session_settled(key.c_str())) + "\n";
    char now[1024];
    nes_netplay_session_describe(now, sizeof now);
    report += now;
    zv4_test::write_text(std::string(path) + ".guest", report);
}

TEST_F(Zv4NetBooted, OfferedTextAppliesWholeInASecondProcess)
{
    const rez_host_extras_table *table = rez_host_extras();
    ASSERT_TRUE(table->option(nullptr, "--slowdown-reduction", "on"));
    ASSERT_TRUE(table->option(nullptr, "--wide", "on"));
    char offer[1024];
    ASSERT_LT(nes_netplay_session_describe_offer(offer, sizeof offer), sizeof offer);
    ASSERT_EQ(line_of(offer, "timing"), "timing=0:262");
    ASSERT_EQ(line_of(offer, "vw"), "vw=426");
    // The text travels in its wire form and is read back as a guest receives it.
    char wire[1024], received[1024];
    nes_netplay_session_to_wire(offer, wire, sizeof wire);
    ASSERT_EQ(std::string(wire).find('\n'), std::string::npos);
    nes_netplay_session_from_wire(wire, received, sizeof received);
    const std::string dir = program_test::scratch_dir("zv4_net_session");
    const std::string path = dir + "/session.txt";
    zv4_test::write_text(path, received);
    ::setenv("REZ_ZV4_SESSION_TEXT", path.c_str(), 1);
    const program_test::run_result guest =
        program_test::run("/proc/self/exe", {"--gtest_filter=Zv4NetGuest.*", "--gtest_also_run_disabled_tests"}, dir);
    ::unsetenv("REZ_ZV4_SESSION_TEXT");
    ASSERT_EQ(guest.code, 0) << guest.out << guest.err;
    // The fresh process ran without slowdown reduction at 256, settled every key of the text
    // and now describes the offered values, but for the width: accepting one changes nothing.
    std::string expected = "before 0:0 256\napplied 1 \n";
    for (const std::string &key : keys_of(offer))
        expected += key + " settled 1\n";
    std::string described = offer;
    described.replace(described.find("\nvw=426\n"), 8, "\nvw=256\n");
    EXPECT_GE(keys_of(offer).size(), 3u);
    EXPECT_EQ(program_test::read_text(path + ".guest"), expected + described);
    table->option(nullptr, "--slowdown-reduction", "off");
    table->option(nullptr, "--wide", "off");
}

TEST_F(Zv4NetBooted, RefusedSessionValuesSayWhichAndChangeNothing)
{
    char offer[1024];
    nes_netplay_session_describe_offer(offer, sizeof offer);
    const std::string text = offer;
    const struct {
        const char *from, *to, *msg;
    } cases[] = {
        {"timing=0:0", "timing=1:262", "cannot apply timing=1:262"},
        {"timing=0:0", "timing=0:261", "cannot apply timing=0:261"},
        {"timing=0:0", "timing=0:0262", "cannot apply timing=0:0262"},
        {"vw=256", "vw=512px", "cannot apply vw=512px"},
        {"vw=256", "vw=", "cannot apply vw="},
    };
    for (const auto &c : cases) {
        std::string bad = text;
        const size_t at = bad.find(c.from);
        ASSERT_NE(at, std::string::npos) << text;
        bad.replace(at, std::strlen(c.from), c.to);
        char msg[256] = "";
        EXPECT_EQ(nes_netplay_session_apply(bad.c_str(), msg, sizeof msg), 0) << c.to;
        EXPECT_STREQ(msg, c.msg);
        EXPECT_EQ(rez_extra_scanlines(), 0u) << c.to;
    }
}

} // namespace
