// NES mod runtime: the built-in plugin registry, activation passes, local-only marks, restart
// locks and the flat queries of the current selection.
#include "mod_runtime_fixture.h"

#include <algorithm>
#include <cstring>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

namespace {

// Log shared by all the callbacks below. They are plain functions without a context argument, so a
// static is the only place they can write to; SetUp empties it before each fixture test.
std::vector<std::string> &calls()
{
    static std::vector<std::string> log;
    return log;
}

void plugin_a() { calls().push_back("a"); }
void plugin_b() { calls().push_back("b"); }
void reset_1() { calls().push_back("reset1"); }
void reset_2() { calls().push_back("reset2"); }
// Only writes to the log. It leaves the local-only marks alone, so when marks vanish in a pass
// that runs this callback, the pass itself cleared them.
void reset_marks() { calls().push_back("reset-marks"); }
// Sets a mark from inside an activation pass, which lets a test tell marks made during the pass
// from those made before it.
void marking_plugin()
{
    calls().push_back("mark");
    nes_mod_set_local_only("QA entry positioning", 1);
}

// Installs one package but leaves open_catalog() to the tests, because some of them check
// behaviour before start-up or need a second package on disk first.
class ModRegistry : public modtest::ModRuntimeTest {
protected:
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        calls().clear();
        // The marks are process-wide, so those of an earlier test would otherwise be reported
        // here.
        local_only_features().clear();
        // The two integer options sit on the edges of a 32-bit int: big defaults to 2147483648,
        // one more than INT32_MAX, and low to -2147483648, which is exactly INT32_MIN. The feature
        // off has no options at all.
        install_manifest(dir.path, "demo.pack", "1.0",
                         manifest_head() +
                             feature_section("on", "default_enabled = true\nexclusive_groups = [\"view\"]\n") +
                             feature_section("off") +
                             "[[option]]\nfeature = \"on\"\nid = \"flag\"\nlabel = \"Flag\"\ndefault = true\n"
                             "[[option]]\nfeature = \"on\"\nid = \"big\"\nlabel = \"Big\"\ntype = \"integer\"\n"
                             "min = -9999999999\nmax = 9999999999\ndefault = 2147483648\n"
                             "[[option]]\nfeature = \"on\"\nid = \"low\"\nlabel = \"Low\"\ntype = \"integer\"\n"
                             "min = -2147483648\ndefault = -2147483648\n");
    }
};

} // namespace

TEST(ModRegistration, EdgeCases)
{
    // The order of the rows matters: the second and third only mean something once the first has
    // registered its pair. Repeating the same pair succeeds, but another function under a taken id
    // fails. Ids may be 96 bytes long and not 97.
    const struct {
        const char *name;
        int (*call)();
        int result;
    } rows[] = {
        {"first registration", [] { return nes_mod_register_activation_plugin("test.reg.coop", plugin_a); }, 1},
        {"same pair again", [] { return nes_mod_register_activation_plugin("test.reg.coop", plugin_a); }, 1},
        {"another function", [] { return nes_mod_register_activation_plugin("test.reg.coop", plugin_b); }, 0},
        {"null function", [] { return nes_mod_register_activation_plugin("test.reg.null", nullptr); }, 0},
        {"null id", [] { return nes_mod_register_activation_plugin(nullptr, plugin_a); }, 0},
        {"uppercase id", [] { return nes_mod_register_activation_plugin("test.Reg", plugin_a); }, 0},
        {"97-byte id", [] { return nes_mod_register_activation_plugin(std::string(97, 'p').c_str(), plugin_a); }, 0},
        {"96-byte id", [] { return nes_mod_register_activation_plugin(std::string(96, 'p').c_str(), plugin_a); }, 1},
        {"local-only uppercase", [] { return nes_mod_register_local_only_plugin("Test.reg", "x"); }, 0},
        {"local-only 97 bytes", [] { return nes_mod_register_local_only_plugin(std::string(97, 'q').c_str(), "x"); },
         0},
        {"local-only null", [] { return nes_mod_register_local_only_plugin(nullptr, "x"); }, 0},
        {"local-only", [] { return nes_mod_register_local_only_plugin("test.reg.qa", nullptr); }, 1},
        {"reset null", [] { return nes_mod_register_reset_callback(nullptr); }, 0},
        {"reset", [] { return nes_mod_register_reset_callback(reset_1); }, 1},
        {"reset again", [] { return nes_mod_register_reset_callback(reset_1); }, 1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    EXPECT_EQ(registered_plugins().at("test.reg.coop").activate, plugin_a); // the first is kept
    EXPECT_EQ(registered_plugins().count("test.reg.null"), 0u);
    // A null reason is replaced by a default text. An empty reason later changes nothing, while a
    // real one overwrites the default.
    EXPECT_EQ(local_only_plugins().at("test.reg.qa"), "local play only");
    nes_mod_register_local_only_plugin("test.reg.qa", "");
    EXPECT_EQ(local_only_plugins().at("test.reg.qa"), "local play only");
    nes_mod_register_local_only_plugin("test.reg.qa", "debug tools");
    EXPECT_EQ(local_only_plugins().at("test.reg.qa"), "debug tools");
    // Counts this one function instead of checking the list's size, because other tests in the
    // process add callbacks of their own.
    size_t count = 0;
    for (Callback c : reset_callbacks())
        count += c == reset_1;
    EXPECT_EQ(count, 1u);
}

TEST(ModRegistration, ManyResetCallbacksAreKept)
{
    // No fixed cap: distinct functions are all kept, in order.
    static int hits[64];
    // The macros write out 64 lambdas with a constant index each. A loop could not make them,
    // since a lambda that captures its index does not convert to a plain function pointer. hits is
    // static so that they can use it without a capture.
    static void (*const fns[64])() = {
#define F(n) [] { hits[n]++; }
#define F8(n) F(n), F(n + 1), F(n + 2), F(n + 3), F(n + 4), F(n + 5), F(n + 6), F(n + 7)
        F8(0),  F8(8),  F8(16), F8(24), F8(32),
        F8(40), F8(48), F8(56)
#undef F8
#undef F
    };
    for (auto fn : fns)
        EXPECT_EQ(nes_mod_register_reset_callback(fn), 1);
    // The pass needs nothing but the initialized flag, so a blank runtime is enough. It is blanked
    // again afterwards, as there is no fixture to do it.
    Runtime &rt = state();
    rt = Runtime{};
    rt.initialized = true;
    nes_mod_runtime_activate_plugins_c();
    rt = Runtime{};
    for (int hit : hits)
        EXPECT_EQ(hit, 1);
}

TEST_F(ModRegistry, NothingRunsBeforeStartUp)
{
    nes_mod_register_reset_callback(reset_2);
    // Gives the runtime a plan and an open catalog, so the cleared initialized flag is the one
    // thing that holds the calls below back.
    rt.committed.plugins = {{"p.a", "demo.pack", "on", plugin_a}};
    open_catalog();
    rt.initialized = false;
    nes_mod_set_local_only("kept", 1);
    nes_mod_runtime_activate_plugins_c();
    EXPECT_TRUE(calls().empty());
    // The mark is still there because the pass stopped before the point where it clears marks.
    EXPECT_STREQ(nes_mod_local_only_reason(), "kept");
    EXPECT_EQ(nes_mod_feature_present("demo.pack", "on"), 0);
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "on"), 0);
    // Starts with text in the buffer to show that a failed query empties it and does not leave the
    // old content to be taken for a value.
    char buffer[16] = "junk";
    EXPECT_EQ(nes_mod_option_value("demo.pack", "on", "flag", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "low", 7), 7);
    // Before start-up the queries leave no selection entry behind, unlike the same queries on an
    // open catalog.
    EXPECT_TRUE(rt.selections.empty());
}

TEST_F(ModRegistry, ActivationOrder)
{
    nes_mod_register_reset_callback(reset_1);
    nes_mod_register_reset_callback(reset_2);
    open_catalog();
    // Without a commit only the reset callbacks run (other tests' callbacks are registered too).
    nes_mod_runtime_activate_plugins_c();
    // The second search begins at the place of "reset1", so it succeeds only if "reset2" ran after
    // it.
    auto reset1 = std::find(calls().begin(), calls().end(), "reset1");
    EXPECT_NE(reset1, calls().end());
    EXPECT_NE(std::find(reset1, calls().end(), "reset2"), calls().end());
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "a") + std::count(calls().begin(), calls().end(), "b"), 0);

    // Reset callbacks first, then the plan in plan order; an entry without a function is skipped.
    calls().clear();
    rt.committed.plugins = {{"p.b", "demo.pack", "on", plugin_b},
                            {"p.none", "demo.pack", "on", nullptr},
                            {"p.a", "demo.pack", "off", plugin_a}};
    nes_mod_runtime_activate_plugins_c();
    // Two resets and two plugins make at least four entries. The check also keeps end() - 2 below
    // inside the log.
    ASSERT_GE(calls().size(), 4u);
    // Looks only at the last two entries, because callbacks of other tests may stand ahead of
    // them. The order is b, a as in the plan and not sorted by name.
    EXPECT_EQ(std::vector<std::string>(calls().end() - 2, calls().end()), (std::vector<std::string>{"b", "a"}));
    auto first_plugin = std::find(calls().begin(), calls().end(), "b");
    // Searches only the part before the first plugin. Getting first_plugin back means the reset
    // callback was not found there.
    EXPECT_NE(std::find(calls().begin(), first_plugin, "reset1"), first_plugin);
    EXPECT_NE(std::find(calls().begin(), first_plugin, "reset2"), first_plugin);
}

TEST_F(ModRegistry, LocalOnlyMarks)
{
    nes_mod_register_reset_callback(reset_marks);
    EXPECT_EQ(nes_mod_local_only_reason(), nullptr);
    nes_mod_set_local_only("b", 1);
    nes_mod_set_local_only("a", 1);
    nes_mod_set_local_only("a", 1);
    // Empty and null names are ignored. A stored empty string would sort ahead of "a" and be
    // returned as the reason.
    nes_mod_set_local_only("", 1);
    nes_mod_set_local_only(nullptr, 1);
    // The first mark in sorted order is reported, so "a" wins although "b" was set earlier. Marks
    // are not counted: "a" was set twice, and one clear below is enough to bring "b" up.
    EXPECT_STREQ(nes_mod_local_only_reason(), "a");
    nes_mod_set_local_only("a", 0);
    EXPECT_STREQ(nes_mod_local_only_reason(), "b");
    open_catalog();
    // An activation whose callbacks mark nothing leaves no mark.
    nes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(nes_mod_local_only_reason(), nullptr);
    // Marks made by the plan's plugins survive the pass.
    rt.committed.plugins = {{"p.mark", "demo.pack", "on", marking_plugin}};
    nes_mod_runtime_activate_plugins_c();
    EXPECT_STREQ(nes_mod_local_only_reason(), "QA entry positioning");
}

TEST_F(ModRegistry, SelectionQueries)
{
    open_catalog();
    EXPECT_EQ(nes_mod_feature_present("demo.pack", "on"), 1);
    EXPECT_EQ(nes_mod_feature_present("demo.pack", "none"), 0);
    EXPECT_EQ(nes_mod_feature_present("none.pack", "on"), 0);
    EXPECT_EQ(nes_mod_feature_present(nullptr, "on"), 0);
    EXPECT_EQ(nes_mod_feature_present("demo.pack", nullptr), 0);
    // Untouched features answer their manifest default and get a selection entry.
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "on"), 1);
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "off"), 0);
    // Asking is enough to create the entry, so a plain query changes the selections map.
    EXPECT_EQ(rt.selections.at("demo.pack").features.count("off"), 1u);
    rt.selections["demo.pack"].features["off"] = FeatureSelection{true, true, {}};
    EXPECT_EQ(nes_mod_feature_selected("demo.pack", "off"), 1);

    // "true" needs five bytes with its terminator. A size of 4 therefore fails with an empty
    // string and never hands back a shortened "tru", while 5 just fits.
    const struct {
        const char *package, *feature, *option;
        uint32_t size;
        int result;
        const char *text;
    } values[] = {
        {"demo.pack", "on", "flag", 4, 0, ""},      {"demo.pack", "on", "flag", 5, 1, "true"},
        {"demo.pack", "on", "flag", 64, 1, "true"}, {"demo.pack", "on", "big", 64, 1, "2147483648"},
        {"demo.pack", "off", "flag", 64, 0, ""},    {"demo.pack", "on", "none", 64, 0, ""},
        {"none.pack", "on", "flag", 64, 0, ""},     {nullptr, "on", "flag", 64, 0, ""},
        {"demo.pack", nullptr, "flag", 64, 0, ""},  {"demo.pack", "on", nullptr, 64, 0, ""},
    };
    for (const auto &row : values) {
        char buffer[64];
        // Fills the buffer without a terminator, so the comparison below holds only if the call
        // wrote its own, on failure too.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(nes_mod_option_value(row.package, row.feature, row.option, buffer, row.size), row.result)
            << (row.option ? row.option : "null") << " " << row.size;
        EXPECT_STREQ(buffer, row.text);
    }
    // With size 0 there is no room even for the terminator, so the byte has to stay as it was.
    char untouched = 'x';
    EXPECT_EQ(nes_mod_option_value("demo.pack", "on", "flag", &untouched, 0), 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(nes_mod_option_value("demo.pack", "on", "flag", nullptr, 8), 0);

    // The stored value wins over the default.
    rt.selections["demo.pack"].features["on"].values["flag"] = "false";
    char buffer[8];
    EXPECT_EQ(nes_mod_option_value("demo.pack", "on", "flag", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "false");

    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "big", -1), -1); // 2147483648 does not fit
    // INT32_MIN itself still fits and is returned. One step past the other end, the value above
    // gives the caller's fallback and is not clamped to INT32_MAX.
    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "low", -1), INT32_MIN);
    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "flag", 9), 9); // not a number
    // Spaces around the number and a leading plus are accepted, as somebody might type them into
    // the state file.
    rt.selections["demo.pack"].features["on"].values["low"] = " +42 ";
    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "low", -1), 42);
    EXPECT_EQ(nes_mod_get_option_int("demo.pack", "on", "none", 5), 5);
}

TEST_F(ModRegistry, RestartRule)
{
    // art shares the group "view" with demo.pack's feature on but has no pack table, whereas art2
    // has an HD pack and no group. The two halves of the rule can thus be tested apart.
    install_manifest(dir.path, "hd.pack", "1.0",
                     manifest_head("hd.pack") + feature_section("art", "exclusive_group = \"view\"\n") +
                         feature_section("art2") + "[[hd_pack]]\nfeature = \"art2\"\ndirectory = \"hd\"\n");
    open_catalog();
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "off"), 0);
    nes_mod_lock_feature("demo.pack", "off");
    nes_mod_lock_feature("demo.pack", "off");
    nes_mod_lock_feature(nullptr, "off");
    // Locking twice keeps one entry, and a null name adds none.
    EXPECT_EQ(rt.locked_features.size(), 1u);
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "off"), 1);
    EXPECT_EQ(nes_mod_feature_requires_restart(nullptr, "off"), 0);

    // With the HD pack locked: a feature with its own pack, and one sharing a group with the
    // committed pack's feature.
    EXPECT_EQ(nes_mod_feature_requires_restart("hd.pack", "art2"), 0);
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "on"), 0);
    rt.hd_pack_locked = true;
    EXPECT_EQ(nes_mod_feature_requires_restart("hd.pack", "art2"), 1);
    // Sharing a group is not enough by itself: no pack feature is committed yet, so there is
    // nothing for it to clash with.
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "on"), 0);
    // The plan entry with this plugin id is what names the committed pack's feature. It needs no
    // function, as nothing is activated here.
    rt.committed.plugins = {{"pelnor.hd-pack", "hd.pack", "art", nullptr}};
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "on"), 1); // "view" in both
    EXPECT_EQ(nes_mod_feature_requires_restart("demo.pack", "none"), 0);
}

TEST_F(ModRegistry, StatusTexts)
{
    // Without an error the texts are empty strings and not null, so a caller can print them
    // without a check.
    EXPECT_STREQ(nes_mod_runtime_last_error_c(), "");
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), "");
    rt.last_error = "broken";
    rt.left_out = "Co-op (local play only)";
    EXPECT_STREQ(nes_mod_runtime_last_error_c(), "broken");
    EXPECT_STREQ(nes_mod_runtime_left_out_c(), "Co-op (local play only)");
    // The runtime has not been started in this test, so there is no provider table. Retargeting to
    // null or to a path that does not exist still reports 1, and freeing null has to be harmless.
    EXPECT_EQ(nes_mod_runtime_launcher_provider_c(), nullptr);
    EXPECT_EQ(nes_mod_runtime_retarget_c(nullptr), 1);
    EXPECT_EQ(nes_mod_runtime_retarget_c("/no/such.nes"), 1);
    nes_mod_runtime_free_blob_c(nullptr);
}
