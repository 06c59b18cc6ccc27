// NES mod runtime: validation of the selection into diagnostics and the ordered plugin plan.
#include "mod_runtime_fixture.h"

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

namespace {

// Empty bodies are enough here, because the tests only read the plan and, in one place, compare
// the function pointer stored in it. Nothing in this file calls them.
void plugin_ax() {}
void plugin_by() {}
void plugin_cz() {}
void plugin_wide() {}

// The constructor of this file-scope object fills the plugin registry before a test body runs. An
// id that is not registered here, such as test.val.nobody, is what produces the "does not provide"
// diagnostic further down.
struct Registrations {
    Registrations()
    {
        nes_mod_register_activation_plugin("a.x", plugin_ax);
        nes_mod_register_activation_plugin("b.y", plugin_by);
        nes_mod_register_activation_plugin("c.z", plugin_cz);
        nes_mod_register_activation_plugin("test.val.wide", plugin_wide);
    }
} s_registrations;

// The table names its feature by id instead of being nested in it, so it can follow after all
// feature sections. The text in when goes last and must end in a newline, since another section
// may be appended straight after it.
std::string plugin(const std::string &feature, const std::string &id, const std::string &when = "")
{
    return "\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" + when;
}

// Gives the key lines for a feature that is on without any stored selection. Each line in extra
// needs its own newline.
std::string on(const std::string &extra = "") { return "default_enabled = true\n" + extra; }

// Keeps the plan's order, so comparing the result checks the activation sequence as well as which
// plugins are in it.
std::vector<std::string> plan_ids(const Validation &v)
{
    std::vector<std::string> ids;
    for (const ResolvedPlugin &p : v.plugins)
        ids.push_back(p.plugin_id);
    return ids;
}

// "package/feature code related/feature: message" per diagnostic.
std::vector<std::string> lines(const Validation &v)
{
    // Diagnostics keep the order in which validation emitted them, so the expected lists below pin
    // that order too. One with no related feature shows a lone slash, as in "p/f1
    // plugin:test.val.nobody /: ...".
    std::vector<std::string> out;
    for (const Diagnostic &d : v.diagnostics)
        out.push_back(d.package_id + "/" + d.feature_id + " " + d.code + " " + d.related_package_id + "/" +
                      d.related_feature_id + ": " + d.message);
    return out;
}

// A non-empty head replaces the default manifest head, which lets a test declare another target.
// The version is fixed at 1.0, so a test changes a manifest by calling package again with the same
// id and reopening the catalog.
class ModValidate : public modtest::ModRuntimeTest {
protected:
    void package(const std::string &id, const std::string &body, const std::string &head = "")
    {
        install_manifest(dir.path, id, "1.0", (head.empty() ? manifest_head(id) : head) + body);
    }
    // True only when the feature is enabled and the choice is recorded as explicit, not when a
    // manifest default alone turns it on. Indexing creates missing entries, so call this after
    // validate, or it changes the selections being validated.
    bool explicit_on(const std::string &package_id, const std::string &feature_id)
    {
        const FeatureSelection &f = rt.selections[package_id].features[feature_id];
        return f.explicit_ && f.enabled;
    }
};

} // namespace

TEST_F(ModValidate, EmptyOrAllOffCatalogIsOkAndEmpty)
{
    open_catalog();
    Validation v = validate(rt);
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.diagnostics.empty());
    package("p", feature_section("f1") + plugin("f1", "a.x"));
    open_catalog();
    v = validate(rt);
    EXPECT_TRUE(v.ok);
    // The feature has no default_enabled line and no selection, so its plugin stays out of the
    // plan even though a.x is registered.
    EXPECT_TRUE(v.plugins.empty());
}

TEST_F(ModValidate, WorkedOrderExample)
{
    package("p", feature_section("f1", on()) + feature_section("f2", on("requires = [\"p/f3\"]\n")) +
                     feature_section("f3") + plugin("f1", "a.x") + plugin("f2", "b.y") + plugin("f3", "c.z"));
    open_catalog();
    Validation v = validate(rt);
    ASSERT_TRUE(v.ok) << ::testing::PrintToString(lines(v));
    // By plugin id alone the order would be a.x, b.y, c.z. Since f2 requires f3, the plugin of f3
    // has to come before that of f2, which moves c.z ahead of b.y.
    EXPECT_EQ(plan_ids(v), (std::vector<std::string>{"a.x", "c.z", "b.y"}));
    EXPECT_TRUE(explicit_on("p", "f3")); // switched on for f2, and it stays on
    EXPECT_EQ(v.plugins[1].package_id, "p");
    EXPECT_EQ(v.plugins[1].feature_id, "f3");
    EXPECT_EQ(v.plugins[1].activate, plugin_cz);

    // Without requirements the plan stays in plugin-id order.
    package("p", feature_section("f1", on()) + feature_section("f2", on()) + feature_section("f3", on()) +
                     plugin("f1", "c.z") + plugin("f2", "a.x") + plugin("f3", "b.y"));
    // The first validate wrote an explicit f3 into the selections. Clearing them makes the second
    // half depend on the new manifest only.
    rt.selections.clear();
    open_catalog();
    // The ids run against the feature order on purpose: f1 holds c.z, f2 holds a.x and f3 holds
    // b.y. Sorting by feature would give c.z first.
    EXPECT_EQ(plan_ids(validate(rt)), (std::vector<std::string>{"a.x", "b.y", "c.z"}));
}

TEST_F(ModValidate, ChainsOf64And65)
{
    // Only n0 is on by default, and each feature requires the next. Length 64 ends at n63 and is
    // accepted; length 65 adds n64, which is one step too many.
    for (int length : {64, 65}) {
        SCOPED_TRACE(length);
        std::string body;
        for (int i = 0; i < length; i++)
            body += feature_section(
                "n" + std::to_string(i),
                (i == 0 ? on() : "") +
                    (i + 1 < length ? "requires = [\"chain/n" + std::to_string(i + 1) + "\"]\n" : std::string()));
        std::filesystem::remove_all(dir.path / "packages");
        package("chain", body);
        rt.selections.clear();
        open_catalog();
        Validation v = validate(rt);
        if (length == 64) {
            EXPECT_TRUE(v.ok);
            // Validation recorded n1 to n63 as explicit because the chain needs them, and n0 as
            // well, although only its default had turned it on.
            for (int i = 0; i < 64; i++)
                EXPECT_TRUE(explicit_on("chain", "n" + std::to_string(i))) << i;
        } else {
            EXPECT_FALSE(v.ok);
            // There is one diagnostic for the whole chain. It is filed under n0, where the walk
            // began, and names n64, the feature at which the limit was hit.
            EXPECT_EQ(lines(v), (std::vector<std::string>{
                                    "chain/n0 dependency chain/n64: Mod dependency chain is too deep: chain/n64"}));
            EXPECT_FALSE(rt.selections["chain"].features["n1"].explicit_); // nothing switched on
        }
    }
}

TEST_F(ModValidate, TwoFeatureCycleAndMissingRequirements)
{
    package("p",
            feature_section("a", on("requires = [\"p/b\"]\n")) + feature_section("b", on("requires = [\"p/a\"]\n")));
    open_catalog();
    Validation v = validate(rt);
    EXPECT_FALSE(v.ok);
    // Both features are on, so each one starts its own walk. From a the path is a, b, a, and the
    // report names a as the feature met twice; the walk from b does the same with b.
    EXPECT_EQ(lines(v), (std::vector<std::string>{"p/a dependency p/a: Mod dependency cycle: p/a",
                                                  "p/b dependency p/b: Mod dependency cycle: p/b"}));

    // A requirement on an absent feature, and on a package that does not support this game.
    const std::string other_game = "format_version = 1\nid = \"q\"\nversion = \"1.0\"\nname = \"Q\"\n\n[[target]]\n"
                                   "game_id = \"other-game\"\nrom_crc32 = \"2bc67aa8\"\n";
    package("q", feature_section("g"), other_game);
    package("p",
            feature_section("a", on("requires = [\"p/none\"]\n")) + feature_section("b", on("requires = [\"q/g\"]\n")));
    rt.selections.clear();
    open_catalog();
    v = validate(rt);
    // Package q is installed and does have feature g, but its only target is another game. The
    // message is therefore the same as for p/none, which does not exist at all.
    EXPECT_EQ(lines(v), (std::vector<std::string>{
                            "p/a dependency p/none: Required mod is missing or does not support this game: p/none",
                            "p/b dependency q/g: Required mod is missing or does not support this game: q/g"}));
}

TEST_F(ModValidate, ThreeFeaturesInOneExclusiveGroupGiveFourDiagnostics)
{
    package("p", feature_section("f1", on("exclusive_group = \"hud\"\nexclusive_groups = [\"hud\"]\n")) +
                     feature_section("f2", on("exclusive_groups = [\"hud\"]\n")) +
                     feature_section("f3", on("exclusive_group = \"hud\"\n")));
    open_catalog();
    Validation v = validate(rt);
    EXPECT_FALSE(v.ok);
    const std::string m = ": Only one feature in this exclusive group may be enabled.";
    // Each conflict is reported from both sides, the later feature first. f2 and f3 are each
    // paired with f1, the first holder of the group, and not with each other, giving 2 x 2 = 4
    // lines. f1 names hud in both keys yet counts once.
    EXPECT_EQ(lines(v),
              (std::vector<std::string>{"p/f2 exclusive-group:hud p/f1" + m, "p/f1 exclusive-group:hud p/f2" + m,
                                        "p/f3 exclusive-group:hud p/f1" + m, "p/f1 exclusive-group:hud p/f3" + m}));
}

TEST_F(ModValidate, PluginConditions)
{
    const std::string option = "\n[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                               "default = \"wide\"\n[[option.choice]]\nvalue = \"wide\"\nlabel = \"Wide\"\n"
                               "[[option.choice]]\nvalue = \"narrow\"\nlabel = \"Narrow\"\n";
    package("p", feature_section("f", on()) + option +
                     plugin("f", "test.val.wide", "when_option = \"mode\"\nwhen_value = \"wide\"\n"));
    open_catalog();
    // The manifest reader refuses a condition on an unknown option; one in the catalog is dropped.
    rt.catalog["p"]["1.0"].features[0].plugins.push_back(PluginRef{"a.x", "gone", "wide"});
    const struct {
        const char *stored; // null: the default decides
        std::vector<std::string> plan;
    } cases[] = {{nullptr, {"test.val.wide"}}, {"wide", {"test.val.wide"}}, {"narrow", {}}, {"Wide", {}}};
    // The match is on exact text: "Wide" is not "wide", so the plugin is dropped. A condition that
    // does not hold is no error, and ok stays true even for a stored value outside the listed
    // choices.
    for (const auto &c : cases) {
        rt.selections["p"].features["f"].values.clear();
        if (c.stored)
            rt.selections["p"].features["f"].values["mode"] = c.stored;
        Validation v = validate(rt);
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(plan_ids(v), c.plan) << (c.stored ? c.stored : "default");
    }
}

TEST_F(ModValidate, UnprovidedPluginsTargetAndDoubleClaims)
{
    const std::string other_crc = "format_version = 1\nid = \"t\"\nversion = \"1.0\"\nname = \"T\"\n\n[[target]]\n"
                                  "game_id = \"zorvan-4-usa\"\nrom_crc32 = \"00000000\"\n";
    package("p", feature_section("f1", on()) + feature_section("f2", on()) + feature_section("f3", on()) +
                     plugin("f1", "test.val.nobody") + plugin("f2", "pelnor.hd-pack") + plugin("f3", "a.x"));
    package("q", feature_section("g", on()) + plugin("g", "a.x"));
    package("t", feature_section("h", on()) + plugin("h", "b.y"), other_crc);
    open_catalog();
    Validation v = validate(rt);
    EXPECT_FALSE(v.ok);
    const std::string not_provided = ": The executable does not provide this trusted plugin.";
    const std::string twice = ": Two enabled features claim the same trusted plugin.";
    // For the double claim the later claimant q/g is reported first, then p/f3, which got a.x
    // before it.
    EXPECT_EQ(lines(v),
              (std::vector<std::string>{
                  "p/f1 plugin:test.val.nobody /" + not_provided, "p/f2 plugin:pelnor.hd-pack /" + not_provided,
                  "q/g plugin:a.x p/f3" + twice, "p/f3 plugin:a.x q/g" + twice,
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
                  "t/h target:zorvan-4-usa /: This feature does not support the "
                  "selected stock ROM."}));
    // The plan can hold entries while ok is false, so a non-empty plan does not mean that
    // validation passed. b.y is registered but missing here, because its feature h failed the
    // target check.
    EXPECT_EQ(plan_ids(v), (std::vector<std::string>{"a.x"})); // listed, never activated
    EXPECT_EQ(v.plugins[0].feature_id, "f3");                  // the first claim stays
}

TEST_F(ModValidate, LeftOutFeatureIsNeverSwitchedBackOn)
{
    package("p", feature_section("a") + feature_section("b", on("requires = [\"p/a\"]\n")) + plugin("a", "a.x") +
                     plugin("b", "b.y"));
    open_catalog();
    // Normally the requirement of b would switch a on. The entry here blocks that, and the
    // diagnostic lands on b, the feature that needs it.
    rt.left_out_features.emplace("p", "a");
    Validation v = validate(rt);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(lines(v),
              (std::vector<std::string>{"p/b dependency p/a: Required mod is left out of this online session: p/a"}));
    EXPECT_FALSE(rt.selections["p"].features["a"].enabled);
    rt.left_out_features.clear();
    // The selections are not cleared in between. The failed run left a disabled, so the same
    // runtime passes once the exclusion is gone and a is switched on for b.
    EXPECT_TRUE(validate(rt).ok);
    EXPECT_TRUE(explicit_on("p", "a"));
}
