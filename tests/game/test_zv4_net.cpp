// The game's netplay session values "timing" and "vw": registration, the parsers and the offers.
#include "game/zv4_net.h"

#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"
#include "core/hw_machine.h"
#include "zv4_support.h"

#include <string>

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
    // Registering the runner's keys again keeps the game's callbacks in place.
    register_zv4_net();
    nes_netplay_session_describe_offer(text, sizeof text);
    EXPECT_EQ(line_of(text, "vw"), "vw=" + value_of(zv4net::width_offer));
}

TEST(Zv4Net, WidthApplyTakesWholeEvenWidthsFrom256To864)
{
    const struct {
        const char *text;
        int accepted;
    } cases[] = {{"256", 1}, {"426", 1}, {"864", 1}, {"255", 0}, {"257", 0}, {"866", 0},
                 {"512px", 0}, {"", 0}, {"-256", 0}, {" 256", 0}, {"99999999999", 0}};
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
    } cases[] = {{"0:262", 1, 262}, {"0:0", 1, 0},  {"1:262", 0, 0}, {"0:261", 0, 0},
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

} // namespace
