// NES mod runtime: the online mod set - canonical text, the check and adoption of a host's set,
// the end of an adoption, and the netplay host's package rows.
#include "mod_runtime_fixture.h"

#include <cstring>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

// Callers such as the row tests below pass plain arrays of this struct with a capacity counted in
// rows, so its size is fixed here. Adding or widening a field stops the build until this number is
// changed on purpose.
static_assert(sizeof(nes_mod_row) == 384, "nes_mod_row is 384 bytes");

namespace {

void plugin_qa() {}

// The constructor runs during static initialisation, before any test starts, so the id that the
// manifest's plugin entry names is already registered when a catalog is opened. Marking the same
// id local only is what keeps the qa feature out of the set text, although it is enabled by
// default.
struct Registrations {
    Registrations()
    {
        nes_mod_register_activation_plugin("test.online.qa", plugin_qa);
        nes_mod_register_local_only_plugin("test.online.qa", nullptr);
    }
} s_registrations;

// Both options belong to the wide feature, and their defaults give the "aspect=16-9 width=320"
// seen in the expected texts. Width is declared first yet printed second, so the set text does not
// follow declaration order for options.
const std::string k_options =
    "\n[[option]]\nfeature = \"wide\"\nid = \"width\"\nlabel = \"Width\"\ntype = \"integer\"\nmin = 256\nmax = 512\n"
    "default = 320\n"
    "\n[[option]]\nfeature = \"wide\"\nid = \"aspect\"\nlabel = \"Aspect\"\ntype = \"choice\"\ndefault = \"16-9\"\n"
    "[[option.choice]]\nvalue = \"16-9\"\nlabel = \"16:9\"\n[[option.choice]]\nvalue = \"21-9\"\nlabel = \"21:9\"\n";

// The buffer starts as "untouched", so a check that succeeds without clearing the reason fails the
// comparison with an empty string.
std::string check(const std::string &text, int *result)
{
    char reason[256] = "untouched";
    *result = nes_mod_runtime_check_set_c(text.c_str(), reason, sizeof reason);
    return reason;
}

class ModOnline : public modtest::ModRuntimeTest {
protected:
    // The manifests have to be on disk before open_catalog reads them. Version 1.1 of demo.pack
    // has only wide, with no options and not enabled by default, so a test that moves to 1.1 sees
    // a clearly different set.
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        install_manifest(dir.path, "demo.pack", "1.0",
                         manifest_head() + feature_section("wide", "default_enabled = true\n") +
                             feature_section("qa", "default_enabled = true\n") + feature_section("hud") + k_options +
                             "\n[[plugin]]\nfeature = \"qa\"\nid = \"test.online.qa\"\n");
        install_manifest(dir.path, "demo.pack", "1.1", manifest_head("demo.pack", "1.1") + feature_section("wide"));
        install_manifest(dir.path, "alpha", "2.0", manifest_head("alpha", "2.0") + feature_section("x"));
        open_catalog();
        // Two versions of demo.pack are installed, so the tests pin the one that has the options.
        rt.selections["demo.pack"].version = "1.0";
    }
    // The call does more than read: it also fills missing selection entries with the manifest
    // defaults, and some tests call it only for that. The buffer holds 1023 characters, and a
    // longer set would be cut.
    std::string set_text()
    {
        char buffer[1024];
        nes_mod_runtime_effective_set_c(buffer, sizeof buffer);
        return buffer;
    }
};

} // namespace

TEST(ModOnlineSet, BeforeStartUpTheSetIsNone)
{
    // This test has no fixture, so it replaces the global state itself with a runtime that never
    // loaded a catalog.
    pelnor::state() = Runtime{};
    char buffer[16] = "xxxxxxxxxxxxxxx";
    // The return value is the text length without the terminator: six characters of "(none)" plus
    // the newline make 7. A null buffer of size 0 gives the same number, so a caller can measure
    // first.
    EXPECT_EQ(nes_mod_runtime_effective_set_c(buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "(none)\n");
    EXPECT_EQ(nes_mod_runtime_effective_set_c(nullptr, 0), 7u);
    char reason[64];
    EXPECT_EQ(nes_mod_runtime_adopt_set_c("a@1/b\n", reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "the mod catalog is not loaded");
}

TEST_F(ModOnline, CanonicalTextAndSmallBuffers)
{
    const std::string want = "demo.pack@1.0/wide aspect=16-9 width=320\n"; // qa is local only
    EXPECT_EQ(set_text(), want);
    // The values are enabled, explicit_ and the option values, in that order.
    rt.selections["alpha"].features["x"] = FeatureSelection{true, true, {}};
    rt.selections["demo.pack"].features["wide"].values["width"] = "400";
    rt.selections["demo.pack"].features["hud"].enabled = true;
    rt.selections["demo.pack"].features["hud"].explicit_ = true;
    // Packages come in id order, but features keep manifest order, so wide stands before hud.
    // Options are sorted by id, and hud has none to print.
    const std::string full = "alpha@2.0/x\ndemo.pack@1.0/wide aspect=16-9 width=400\ndemo.pack@1.0/hud\n";
    EXPECT_EQ(set_text(), full);
    char four[4] = "zzz";
    // The result is the full length, here 71, even when the text is cut. A caller detects
    // truncation by comparing it with the buffer size; four bytes hold "alp" and the terminator.
    EXPECT_EQ(nes_mod_runtime_effective_set_c(four, sizeof four), full.size());
    EXPECT_STREQ(four, "alp");
    char one[1] = {'z'};
    EXPECT_EQ(nes_mod_runtime_effective_set_c(one, 1), full.size());
    EXPECT_EQ(one[0], '\0');

    // A stored version that is gone: the line carries the version in use, the stored text stays.
    rt.selections["demo.pack"].version = "0.9";
    // Version 1.0 enables wide by default and 1.1 does not, so the choice is marked explicit
    // before the package falls to 1.1. The width of 400 then drops out of the line, because 1.1
    // declares no options.
    rt.selections["demo.pack"].features["wide"].explicit_ = true;
    EXPECT_NE(set_text().find("demo.pack@1.1/wide\n"), std::string::npos);
    EXPECT_EQ(rt.selections["demo.pack"].version, "0.9");

    // Entries are switched off explicitly instead of being erased, since a missing entry would be
    // filled from the manifest defaults again.
    for (auto &[id, p] : rt.selections)
        for (auto &[fid, f] : p.features)
            f = FeatureSelection{false, true, {}};
    EXPECT_EQ(set_text(), "(none)\n");
}

TEST_F(ModOnline, ParseSetReadability)
{
    // A package id, a slash, a feature and a key before each equals sign are required, while an
    // empty version or an empty option value is accepted. One bad line makes the whole text
    // unreadable, even after two good ones.
    const struct {
        const char *text;
        bool readable;
        size_t lines;
    } cases[] = {
        {"", true, 0},
        {"(none)\r\n\n", true, 0},
        {"@1.0/f\n", false, 0},
        {"p@1.0\n", false, 0},
        {"p@1.0/\n", false, 0},
        {"p@1.0/   \n", false, 0},
        {"p@1.0/f =x\n", false, 0},
        {"p@1.0/f x\n", false, 0},
        {"p@/f\n", true, 1},
        {"p@1.0/f a= b==c\tc=d\r\n", true, 1},
        {"p@1.0/f\nq@2/g\n@bad/h\n", false, 0},
    };
    for (const auto &c : cases) {
        std::vector<SetLine> lines;
        EXPECT_EQ(parse_set(c.text, lines), c.readable) << c.text;
        // The line count is compared only for readable texts, so what parse_set leaves in the
        // vector after a failure is not fixed by this test.
        if (c.readable) {
            EXPECT_EQ(lines.size(), c.lines) << c.text;
        }
    }
    std::vector<SetLine> lines;
    ASSERT_TRUE(parse_set("p@1.0/f a= b==c\tc=d\r\n", lines));
    // Each option splits at its first equals sign, so "b==c" gives key b and value "=c". A tab
    // separates options as a space does, and the final CR does not become part of "d".
    EXPECT_EQ(lines[0].options, (std::vector<std::pair<std::string, std::string>>{{"a", ""}, {"b", "=c"}, {"c", "d"}}));
}

TEST_F(ModOnline, CheckResultsAndReasons)
{
    const std::string mine = set_text();
    // Result 0 means the same set, 1 a missing package, 2 a missing version, and 3 covers
    // everything else. Width 9999 fails because the option's maximum is 512. The line with all
    // options right but ending in CR LF still counts as different, so outside the empty forms the
    // check is stricter than comparing parsed lines.
    const struct {
        std::string host;
        int result;
        std::string reason;
    } cases[] = {
        {mine, 0, ""},
        {"nobody@1.0/f\n", 1, "missing mod: nobody"},
        {"demo.pack@3.0/wide\n", 2, "demo.pack needs version 3.0"},
        {"demo.pack@/wide\n", 2, "demo.pack needs version "},
        {"demo.pack@1.0/none\n", 3, "demo.pack has no feature none"},
        {"demo.pack@1.0/wide depth=3\n", 3, "demo.pack has no option depth"},
        {"demo.pack@1.0/wide width=9999\n", 3, "width=9999 is not available here"},
        {"demo.pack@1.0/wide aspect=16-9\r\n", 3, "your mod selection differs from the host's"},
        {"demo.pack@1.0/wide aspect=16-9 width=320\r\n", 3, "your mod selection differs from the host's"},
        {"@1.0/wide\n", 3, "the host's mod set is not readable"},
        {"(none)\n", 3, "your mod selection differs from the host's"},
    };
    for (const auto &c : cases) {
        int result = -1;
        EXPECT_EQ(check(c.host, &result), c.reason) << c.host;
        EXPECT_EQ(result, c.result) << c.host;
    }
    char reason[64];
    EXPECT_EQ(nes_mod_runtime_check_set_c(nullptr, reason, sizeof reason), 3);
    EXPECT_STREQ(reason, "the host's mod set is not readable");

    // With nothing enabled, every empty form is the same.
    rt.selections["demo.pack"].features["wide"] = FeatureSelection{false, true, {}};
    for (const char *empty : {"", "(none)", "\n\n", "(none)\r\n"}) {
        int result = -1;
        EXPECT_EQ(check(empty, &result), "") << empty;
        EXPECT_EQ(result, 0) << empty;
    }
}

TEST_F(ModOnline, AdoptAdoptEndGivesTheUserSelectionBackWithNewPaths)
{
    rt.selections["demo.pack"].features["wide"].values["width"] = "300";
    set_text(); // fills in the default entries, as any caller would
    // The copy is taken after the default entries exist; otherwise the feature counts compared at
    // the end would not match.
    const auto own = rt.selections;
    char reason[128] = "x";
    ASSERT_EQ(nes_mod_runtime_adopt_set_c("alpha@2.0/x\n", reason, sizeof reason), 0) << reason;
    EXPECT_STREQ(reason, "");
    EXPECT_TRUE(rt.temporary);
    EXPECT_EQ(set_text(), "alpha@2.0/x\n");
    // A resource path chosen while a host's set is in force belongs to the user and has to outlive
    // the adoption, unlike versions, features and option values.
    rt.selections["demo.pack"].resources["rom"] = "/chosen/meanwhile.nes";
    // The second adoption starts without ending the first. The user's own selection must stay the
    // one that is kept, not be replaced by the alpha set now in force.
    ASSERT_EQ(nes_mod_runtime_adopt_set_c("demo.pack@1.1/wide\r\n", reason, sizeof reason), 0) << reason;
    EXPECT_EQ(set_text(), "demo.pack@1.1/wide\n");
    EXPECT_EQ(rt.selections["demo.pack"].version, "1.1");
    // One call ends both adoptions and goes back to the user's set, not to the first host's.
    nes_mod_runtime_end_temporary_c();
    EXPECT_FALSE(rt.temporary);
    auto expected = own;
    expected["demo.pack"].resources["rom"] = "/chosen/meanwhile.nes";
    // Walking the expected selections means that at() throws if a package was lost, while extra
    // packages in the runtime are not looked at.
    for (const auto &[id, p] : expected) {
        const PackageSelection &got = rt.selections.at(id);
        EXPECT_EQ(got.version, p.version) << id;
        EXPECT_EQ(got.resources, p.resources) << id;
        ASSERT_EQ(got.features.size(), p.features.size()) << id;
        for (const auto &[fid, f] : p.features) {
            EXPECT_EQ(got.features.at(fid).enabled, f.enabled) << fid;
            EXPECT_EQ(got.features.at(fid).explicit_, f.explicit_) << fid;
            EXPECT_EQ(got.features.at(fid).values, f.values) << fid;
        }
    }
    EXPECT_EQ(set_text(), "demo.pack@1.0/wide aspect=16-9 width=300\n");
    nes_mod_runtime_end_temporary_c(); // nothing in force: nothing happens
    EXPECT_EQ(set_text(), "demo.pack@1.0/wide aspect=16-9 width=300\n");
}

TEST_F(ModOnline, FailedAdoptionChangesNothing)
{
    // Two features in one exclusive group give a host set that parses and names only installed
    // things, yet fails validation. The catalog was opened before zeta was written, so it is
    // opened again.
    install_manifest(dir.path, "zeta", "1.0",
                     manifest_head("zeta") + feature_section("a", "exclusive_group = \"hud\"\n") +
                         feature_section("b", "exclusive_group = \"hud\"\n"));
    open_catalog();
    rt.selections["demo.pack"].version = "1.0";
    set_text(); // fills in the entries, as any caller would
    const std::string before = state_text(rt.selections);
    const struct {
        const char *host;
        int result;
        const char *reason;
    } cases[] = {
        {"zeta@1.0/a\nzeta@1.0/b\n", 3,
         "Demo / Feature b needs exclusive-group:hud: Only one feature in this exclusive group may be enabled."},
        {"demo.pack@1.0/wide\n", 3, "the host's mod set could not be reproduced here"}, // options missing
        {"nobody@1/x\n", 1, "missing mod: nobody"},
        {"garbage\n", 3, "the host's mod set is not readable"},
    };
    for (const auto &c : cases) {
        char reason[256];
        EXPECT_EQ(nes_mod_runtime_adopt_set_c(c.host, reason, sizeof reason), c.result) << c.host;
        EXPECT_STREQ(reason, c.reason);
        // Every case runs on the same state, so a selection, flag or validation result left behind
        // by one refusal shows up here.
        EXPECT_EQ(state_text(rt.selections), before) << c.host;
        EXPECT_FALSE(rt.temporary);
        EXPECT_TRUE(rt.validation.ok);
    }

    // A locked feature that would change refuses the adoption.
    nes_mod_lock_feature("demo.pack", "wide");
    rt.selections["demo.pack"].features["wide"].explicit_ = true;
    char reason[128];
    EXPECT_EQ(nes_mod_runtime_adopt_set_c("alpha@2.0/x\n", reason, sizeof reason), 3);
    EXPECT_STREQ(reason, "match the host's mods in the launcher, then restart the game");
    EXPECT_FALSE(rt.temporary);
}

TEST_F(ModOnline, PlanAndInstalledRows)
{
    // A 96-character id and a 32-character version get no row at all instead of a shortened one,
    // which would name a different package.
    const std::string long_id(96, 'l');
    install_manifest(dir.path, long_id, "1.0",
                     manifest_head(long_id) + feature_section("f", "default_enabled = true\n"));
    install_manifest(dir.path, "beta", std::string(32, '9'),
                     manifest_head("beta", std::string(32, '9')) + feature_section("f", "default_enabled = true\n"));
    install_manifest(dir.path, "beta", "1.0", manifest_head("beta", "1.0") + feature_section("f"));
    open_catalog();
    rt.selections["demo.pack"].version = "1.0";
    rt.selections["alpha"].features["x"] = FeatureSelection{true, true, {}};
    rt.selections["demo.pack"].features["hud"] = FeatureSelection{true, true, {}};

    nes_mod_row rows[8];
    // The fill pattern contains no zero bytes, so a field left without a terminator is noticed, as
    // is the unwritten last byte of the feature list.
    std::memset(rows, 0x5a, sizeof rows);
    ASSERT_EQ(nes_mod_runtime_plan_rows_c(rows, 8), 2); // beta's 32-byte version and the long id have none
    EXPECT_STREQ(rows[0].id, "alpha");
    EXPECT_STREQ(rows[0].version, "2.0");
    EXPECT_STREQ(rows[0].name, "Demo");
    EXPECT_STREQ(rows[0].features, "x");
    EXPECT_STREQ(rows[1].id, "demo.pack");
    EXPECT_STREQ(rows[1].features, "wide,hud"); // manifest order; qa is local only
    EXPECT_EQ(rows[1].features[sizeof rows[1].features - 1], '\0');
    // Unlike the set text, the row functions return how many rows were written, not how many
    // exist. Two rows are available here, and a capacity of 1 returns 1.
    EXPECT_EQ(nes_mod_runtime_plan_rows_c(rows, 1), 1);
    EXPECT_STREQ(rows[0].id, "alpha");
    EXPECT_EQ(nes_mod_runtime_plan_rows_c(rows, 0), 0);
    EXPECT_EQ(nes_mod_runtime_plan_rows_c(nullptr, 4), 0);

    // Installed rows list one row per version, enabled or not, so demo.pack appears twice and beta
    // keeps its 1.0 row although its other version is skipped. The array still holds the plan's
    // feature lists, so the empty lists must be written.
    ASSERT_EQ(nes_mod_runtime_installed_rows_c(rows, 8), 4);
    const char *want[][2] = {{"alpha", "2.0"}, {"beta", "1.0"}, {"demo.pack", "1.0"}, {"demo.pack", "1.1"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(rows[i].id, want[i][0]);
        EXPECT_STREQ(rows[i].version, want[i][1]);
        EXPECT_STREQ(rows[i].features, "");
    }
    EXPECT_EQ(nes_mod_runtime_installed_rows_c(rows, 3), 3);
    rt.initialized = false;
    EXPECT_EQ(nes_mod_runtime_installed_rows_c(rows, 8), 0);
    EXPECT_EQ(nes_mod_runtime_plan_rows_c(rows, 8), 0);
}

TEST_F(ModOnline, HavePackage)
{
    // Result 1 means present, 0 means the package is known but not in that version, and -1 means
    // an unknown or null id. A null or empty version accepts any version. The name is filled in
    // for 0 as well, and emptied for -1.
    const struct {
        const char *id;
        const char *version;
        int result;
        const char *name;
    } cases[] = {
        {"demo.pack", nullptr, 1, "Demo"}, {"demo.pack", "", 1, "Demo"}, {"demo.pack", "1.1", 1, "Demo"},
        {"demo.pack", "9", 0, "Demo"},     {"nobody", nullptr, -1, ""},  {nullptr, "1.0", -1, ""},
    };
    for (const auto &c : cases) {
        char name[8] = "zzzzzzz";
        EXPECT_EQ(nes_mod_runtime_have_package_c(c.id, c.version, name, sizeof name), c.result);
        EXPECT_STREQ(name, c.name);
    }
    char small[3];
    EXPECT_EQ(nes_mod_runtime_have_package_c("demo.pack", nullptr, small, sizeof small), 1);
    EXPECT_STREQ(small, "De");
}

TEST_F(ModOnline, LargeAndOddHostTexts)
{
    std::string big;
    // The same feature repeats 100000 times with widths from 256 to 455, all within the allowed
    // 256 to 512. No line can be refused for its value, so the refusal comes from comparing the
    // set as a whole.
    for (int i = 0; i < 100000; i++)
        big += "demo.pack@1.0/wide aspect=16-9 width=" + std::to_string(256 + i % 200) + "\n";
    int result = -1;
    EXPECT_EQ(check(big, &result), "your mod selection differs from the host's");
    EXPECT_EQ(result, 3);
    char reason[128];
    EXPECT_EQ(nes_mod_runtime_adopt_set_c(big.c_str(), reason, sizeof reason), 3); // reproducible, not the same
    EXPECT_STREQ(reason, "the host's mod set could not be reproduced here");
    EXPECT_FALSE(rt.temporary);

    // In the first case the blank ends the value at "16", and the "9" left over is an option
    // without an equals sign. The third has an empty package id before its first "@".
    const struct {
        const char *host;
        const char *reason;
    } odd[] = {
        {"demo.pack@1.0/wide aspect=16 9\n", "the host's mod set is not readable"}, // a blank inside a value
        {"\r\r\n", "the host's mod set is not readable"},                           // one CR is dropped, not two
        {"@demo.pack@1.0/wide\n", "the host's mod set is not readable"},
        {"demo.pack@1.0/wide =16-9\n", "the host's mod set is not readable"},
    };
    for (const auto &c : odd) {
        EXPECT_EQ(check(c.host, &result), c.reason) << c.host;
        EXPECT_EQ(result, 3);
    }
}
