// Generic mod runtime: catalog scan, state.toml reading, initialisation and validation cases.
#include "runtime_fixture.h"

using namespace modtest;
using VorelMod::Diagnostic;

namespace {

// The validation tests register these functions under plugin ids and then read the plan, not the
// call log.
void act_a() { call_log().push_back("a"); }
void act_b() { call_log().push_back("b"); }
void act_z() { call_log().push_back("z"); }
void act_y() { call_log().push_back("y"); }
void on_reset() { call_log().push_back("reset"); }
void on_frame() { call_log().push_back("frame"); }
// Registers both callbacks from inside an activation, so a later initialisation has one of each
// kind to deal with: the reset callback must run and stay, the frame callback must go.
void act_register_frame()
{
    internal_mod_register_frame_callback(on_frame);
    internal_mod_register_reset_callback(on_reset);
}

// Has no default_enabled, so the feature is off unless a test adds the key. The text ends inside
// the [[feature]] table, so a key appended directly after it, such as default_enabled = true,
// still belongs to this feature.
const char *k_feature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

class Catalog : public RuntimeFixture {};

TEST_F(Catalog, MissingRootIsCreated)
{
    ASSERT_TRUE(init()) << error();
    // The fixture leaves the root uncreated, so both the root and its packages folder must come
    // from this initialisation.
    EXPECT_TRUE(std::filesystem::is_directory(root / "packages"));
    EXPECT_TRUE(rt().catalog.empty());
    // An empty catalog is a valid state: validation passes with an empty plan instead of reporting
    // that nothing is installed.
    EXPECT_TRUE(rt().validation.ok);
    EXPECT_TRUE(rt().validation.plan.empty());
    EXPECT_TRUE(rt().initialized);
}

// Table-driven: each row builds one broken mods tree, and initialisation must return 0, give the
// listed message and leave the runtime uninitialised.
TEST_F(Catalog, RefusedInitialisations)
{
    struct Case {
        const char *what;
        // Receives the path of the mods root before anything exists there, so each row creates the
        // parents it needs. The parent of that path is the row's temporary folder, which is where
        // link targets go to lie outside the root.
        std::function<void(const std::filesystem::path &)> prepare;
        std::string message; // a trailing "*" matches a prefix
    };
    // The target is created first, so the link leads to a real directory. The refusal is then
    // about the link itself and not about a dangling path.
    auto link_dir = [](const std::filesystem::path &target, const std::filesystem::path &link) {
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(target, link);
    };
    std::string body = k_feature;
    // The link rows go down the tree one level at a time: packages, package, version, manifest.
    // The last two rows use the wrong kind of file system entry: state.toml is a directory and so
    // cannot be read as a file, and the mods root is a plain file and so cannot hold directories.
    const Case cases[] = {
        {"packages is a link", [&](auto &r) { link_dir(r.parent_path() / "elsewhere", r / "packages"); },
         "package catalog must be inside the mods directory"},
        {"a package folder is a link", [&](auto &r) { link_dir(r.parent_path() / "elsewhere", r / "packages/pkg"); },
         "package directories cannot be links"},
        {"a version folder is a link",
         [&](auto &r) { link_dir(r.parent_path() / "elsewhere", r / "packages/pkg/1.0"); },
         "package versions cannot be links"},
        {"a manifest is a link",
         [&](auto &r) {
             // The target's text is not a manifest, so the expected message also shows that the
             // link is refused before its content is reported as invalid.
             write_file(r.parent_path() / "real.toml", "x");
             std::filesystem::create_directories(r / "packages/pkg/1.0");
             std::filesystem::create_symlink(r.parent_path() / "real.toml", r / "packages/pkg/1.0/manifest.toml");
         },
         "manifest cannot be a link"},
        {"folder name in another case",
         [&](auto &r) { write_file(r / "packages/PKG/1.0/manifest.toml", manifest("pkg", "1.0", rom_hex, body)); },
         "package directory does not match manifest: *"},
        {"version folder differs",
         [&](auto &r) { write_file(r / "packages/pkg/2.0/manifest.toml", manifest("pkg", "1.0", rom_hex, body)); },
         "package directory does not match manifest: *"},
        {"invalid manifest", [&](auto &r) { write_file(r / "packages/pkg/1.0/manifest.toml", "format_version = 3\n"); },
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"state.toml cannot be read", [&](auto &r) { std::filesystem::create_directories(r / "state.toml"); },
         "cannot read mod state"},
        {"root below a file", [&](auto &r) { write_file(r, "a file"); }, "cannot create mods root: *"},
    };
    for (const Case &c : cases) {
        // A new folder and a new context for each row keep one refusal from affecting the next.
        TempDir t;
        auto r = t.path / "mods";
        c.prepare(r);
        vmod_context h = vmod_create();
        // The checks in this loop are EXPECT and not ASSERT, because an ASSERT would return from
        // the test and skip vmod_destroy below.
        EXPECT_EQ(vmod_initialize(h, r.string().c_str(), "zorvan4", rom_hex.c_str()), 0) << c.what;
        std::string got = vmod_error(h);
        // Drops the star and looks for the rest at position 0 only, which makes rfind a
        // starts-with test. For "cannot create mods root: *" the 25 characters before the star
        // must open the message, and what follows may vary by system. The message in the table
        // must not be empty, since back() needs a character.
        if (c.message.back() == '*')
            EXPECT_EQ(got.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << c.what << ": " << got;
        else
            EXPECT_EQ(got, c.message) << c.what;
        // The context handle is the address of a Runtime, so the test can cast it to read a flag
        // that it does not get through the C functions used here.
        EXPECT_FALSE(reinterpret_cast<VorelMod::Runtime *>(h)->initialized) << c.what;
        vmod_destroy(h);
    }
}

TEST_F(Catalog, TargetIdentityCheckedBeforeScan)
{
    std::string upper = rom_hex;
    for (char &c : upper)
        c = (char)toupper(c);
    // The bad pairs are, in order: the right hash in upper case, one digit too few, an empty game
    // name, and one digit too many. Only the exact lower-case form is accepted.
    const std::pair<std::string, std::string> bad[] = {
        {"zorvan4", upper}, {"zorvan4", rom_hex.substr(1)}, {"", rom_hex}, {"zorvan4", rom_hex + "0"}};
    for (const auto &[game, rom] : bad) {
        EXPECT_EQ(vmod_initialize(ctx, root.string().c_str(), game.c_str(), rom.c_str()), 0);
        EXPECT_EQ(error(), "Invalid mod target identity");
        // The root must still be missing, which shows that the identity is checked before any
        // directory is created.
        EXPECT_FALSE(std::filesystem::exists(root));
    }
    // A null game name is refused with the same message as an empty one.
    EXPECT_EQ(vmod_initialize(ctx, root.string().c_str(), nullptr, rom_hex.c_str()), 0);
    EXPECT_EQ(error(), "Invalid mod target identity");
    // The byte 0xFF never occurs in valid UTF-8. The game and the hash are good here, so the path
    // is the only reason left to refuse.
    EXPECT_EQ(vmod_initialize(ctx, "bad\xFF", "zorvan4", rom_hex.c_str()), 0);
    EXPECT_EQ(error(), "path is not valid UTF-8 text");
}

TEST_F(Catalog, IgnoresStrayFilesAndVersionsWithoutManifest)
{
    put_package("pkg", "1.0", k_feature);
    write_file(root / "packages/readme.txt", "not a package");
    write_file(root / "packages/pkg/notes.txt", "not a version");
    // A version folder without a manifest is skipped, whereas one with an invalid manifest makes
    // the whole initialisation fail, as in RefusedInitialisations.
    std::filesystem::create_directories(root / "packages/pkg/2.0");
    ASSERT_TRUE(init()) << error();
    // Sizes are asserted before the lookups because operator[] on a map adds a missing key, which
    // would hide an absent entry.
    ASSERT_EQ(rt().catalog.size(), 1u);
    ASSERT_EQ(rt().catalog["pkg"].size(), 1u);
    EXPECT_EQ(rt().catalog["pkg"]["1.0"].directory, root / "packages/pkg/1.0");
}

TEST_F(Catalog, NullRootMeansModsBesideTheWorkingFolder)
{
    // The working folder belongs to the whole process, so it is saved here and put back before any
    // check can end the test.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    VorelMod::Runtime local;
    int ok = 0;
    {
        // The internal function takes no context and works on the active runtime. The scope makes
        // the local runtime active for this block only, and the last check of the test relies on
        // it having ended.
        VorelMod::ActiveScope scope(&local);
        ok = internal_mod_runtime_initialize_c(nullptr, "zorvan4", rom_hex.c_str());
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(ok, 1) << local.last_error;
    // The root stays the relative path "mods" and is not made absolute, so the next check has to
    // go through the temporary folder.
    EXPECT_EQ(local.root, std::filesystem::path("mods"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path / "mods/packages"));
    EXPECT_EQ(internal_mod_runtime_initialize_c(nullptr, "zorvan4", rom_hex.c_str()), 0); // no active runtime
}

TEST_F(Catalog, StateFileRules)
{
    // The first feature is off by default and the second is on, so a selection that was ignored in
    // the state file can be told apart from one that was applied.
    put_package("pkg", "1.0",
                "[[feature]]\nid = \"first\"\nname = \"First\"\n"
                "[[feature]]\nid = \"second\"\nname = \"Second\"\ndefault_enabled = true\n"
                "[[option]]\nfeature = \"second\"\nid = \"speed\"\nlabel = \"Speed\"\n"
                "[[resource]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"ROM\"\nrequired = false\n");
    // The state reader depends on line order: an enabled line applies to the ids read so far. The
    // resource tables carry no feature_id, yet the rom path is expected under "second", the
    // feature that declares it. Unknown keys, a malformed line and an undeclared resource must not
    // stop initialisation.
    write_file(root / "state.toml",
               "format_version = 1\nstray = \"ignored\"\n"
               "[[package]]\nid = \"pkg\"\nversion = \"1.0\"\n"
               "[[feature]]\nenabled = true\npackage_id = \"pkg\"\nid = \"first\"\n"       // enabled before id: ignored
               "[[feature]]\npackage_id = \"pkg\"\nid = \"second\"\nenabled = \"false\"\n" // quoted: ignored
               "[feature.values]\nspeed = \"true\" # comment\nbroken line\n"
               "[[resource]]\npackage_id = \"pkg\"\nid = \"rom\"\npath = \"/owner/file.bin\"\n"
               "[[resource]]\npackage_id = \"pkg\"\nid = \"unknown\"\npath = \"/nowhere\"\n"
               "[[feature]]\npackage_id = \"other\"\nid = \"x\"\nid = 5\nenabled = true\n");
    ASSERT_TRUE(init()) << error();
    auto &sel = rt().selections;
    // Asserted before any lookup, because the operator[] calls below would create the entry
    // themselves.
    ASSERT_EQ(sel.count("pkg"), 1u);
    EXPECT_EQ(sel["pkg"].version, "1.0");
    EXPECT_FALSE(sel["pkg"].features["first"].enabled_set);
    EXPECT_FALSE(sel["pkg"].features["first"].enabled);
    // The quoted "false" is a string and not a boolean, so it does not count as a choice by the
    // user and the default decides.
    EXPECT_FALSE(sel["pkg"].features["second"].enabled_set);
    EXPECT_TRUE(sel["pkg"].features["second"].enabled); // the default, stored by validation
    // The value is stored as text, without its quotes and without the trailing comment.
    EXPECT_EQ(sel["pkg"].features["second"].values["speed"], "true");
    EXPECT_EQ(sel["pkg"].features["second"].resources["rom"], "/owner/file.bin");
    EXPECT_EQ(sel["pkg"].features.count("unknown"), 0u);
    // A value that fails to parse (id = 5) leaves the current ids: "x" still took the enable.
    EXPECT_TRUE(sel["other"].features["x"].enabled_set);
    // The package "other" is not installed, yet its selection is kept and not dropped when the
    // state is read.
    EXPECT_TRUE(sel["other"].features["x"].enabled);
}

TEST_F(Catalog, ReinitialisationKeepsRegistrationsOnly)
{
    put_package("pkg", "1.0",
                std::string(k_feature) + "default_enabled = true\n[[plugin]]\nfeature = \"main\"\nid = \"p.a\"\n");
    // Registered before initialisation, so that the plugin is already known when the feature that
    // names it is validated.
    ASSERT_EQ(vmod_register_plugin(ctx, "p.a", nullptr, act_register_frame), 1);
    ASSERT_TRUE(init());
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(rt().frame_callbacks.size(), 1u);
    EXPECT_EQ(rt().reset_callbacks.size(), 1u);
    // Cleared so that the log shows only what the second initialisation triggers.
    call_log().clear();
    ASSERT_TRUE(init());
    EXPECT_EQ(call_log(), (std::vector<std::string>{"reset"})); // deactivation first
    EXPECT_FALSE(rt().committed);
    // The identity goes back to 32 zero bytes, the value it has before a commit.
    EXPECT_EQ(rt().identity, (std::array<uint8_t, 32>{}));
    EXPECT_TRUE(rt().frame_callbacks.empty());
    // Unlike the frame callback, the reset callback survives, although the same activation
    // registered both.
    EXPECT_EQ(rt().reset_callbacks.size(), 1u);
    EXPECT_EQ(rt().registered_plugins.count("p.a"), 1u);
    // A feature written by the commit reads back as explicitly set.
    EXPECT_TRUE(rt().selections["pkg"].features["main"].enabled_set);
}

// The helpers turn the validation result into strings, so a test can compare the complete list,
// including its order, and an extra or missing entry fails it.
class Validation : public RuntimeFixture {
protected:
    // One line per diagnostic, in the order reported, for example "pkg/main resource:r2-file
    // Required: select a file". The other side of a conflict is left out, so the tests about
    // claims read those fields themselves.
    std::vector<std::string> subjects()
    {
        std::vector<std::string> out;
        for (const Diagnostic &d : rt().validation.diagnostics)
            out.push_back(d.package_id + "/" + d.feature_id + " " + d.subject + " " + d.message);
        return out;
    }
    // One entry per planned plugin in activation order, for example "a@one/f" for plugin a claimed
    // by feature f of package one.
    std::vector<std::string> plan()
    {
        std::vector<std::string> out;
        for (const auto &p : rt().validation.plan)
            out.push_back(p.plugin_id + "@" + p.package_id + "/" + p.feature_id);
        return out;
    }
};

TEST_F(Validation, UntouchedDisabledFeatureContributesNothing)
{
    // The plugin p.a is not registered, yet validation passes: the plugins of a disabled feature
    // are not checked.
    put_package("pkg", "1.0", std::string(k_feature) + "[[plugin]]\nfeature = \"main\"\nid = \"p.a\"\n");
    ASSERT_TRUE(init());
    EXPECT_TRUE(rt().validation.ok);
    EXPECT_TRUE(rt().validation.plan.empty());
    const auto &f = rt().selections["pkg"].features["main"];
    EXPECT_FALSE(f.enabled);
    EXPECT_FALSE(f.enabled_set);
    // There is no state file here, so the version in the selection comes from the installed
    // package.
    EXPECT_EQ(rt().selections["pkg"].version, "1.0");
}

TEST_F(Validation, TargetMismatchGivesOneDiagnostic)
{
    // The feature also has an unmet requirement and a required resource with no path. Neither may
    // be reported, because a wrong target ends the checks for that feature.
    std::string body = std::string(k_feature) +
                       "default_enabled = true\nrequires = \"none/x\"\n[[plugin]]\nfeature = \"main\"\nid = \"p.a\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n";
    // This package differs by game name; the next one differs by ROM hash, using 64 digits so that
    // the hash is well formed.
    put_package("othergame", "1.0", body, "another");
    auto dir = root / "packages/otherrom/1.0";
    write_file(dir / "manifest.toml", manifest("otherrom", "1.0", std::string(64, 'a'), body));
    vmod_register_plugin(ctx, "p.a", nullptr, act_a);
    ASSERT_TRUE(init());
    EXPECT_FALSE(rt().validation.ok);
    // The subject names the target that was selected, not the one the package was made for.
    EXPECT_EQ(subjects(), (std::vector<std::string>{
                              "othergame/main target:zorvan4 This feature does not support the selected stock ROM.",
                              "otherrom/main target:zorvan4 This feature does not support the selected stock ROM."}));
    EXPECT_TRUE(rt().validation.plan.empty());
}

TEST_F(Validation, RequirementsAndResources)
{
    auto folder = tmp.path / "art";
    std::filesystem::create_directories(folder);
    // The files are chosen against an expected size of 6. With 5 bytes short.bin fails on size,
    // while wrong.bin has 6 bytes, passes the size check and fails only on its hash.
    write_file(tmp.path / "short.bin", "12345");
    write_file(tmp.path / "wrong.bin", "123456");
    put_package("base", "1.0",
                "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n"
                "[[feature]]\nid = \"off\"\nname = \"Off\"\n");
    // Of the four requirements only base/on is met. The others are a disabled feature, a feature
    // its package lacks and a package that is not installed, and all three give the same message.
    std::string body = "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                       "requires = \"base/on, base/off, base/gone, absent/x\"\n"
                       "[[plugin]]\nfeature = \"main\"\nid = \"p.a\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r1-optional\"\nlabel = \"L\"\nrequired = false\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r2-file\"\nlabel = \"L\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r3-folder\"\nlabel = \"L\"\nformat = \"folder\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r4-short\"\nlabel = \"L\"\nsize = 6\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r5-hash\"\nlabel = \"L\"\nsize = 6\nsha256 = \"" +
                       sha_text("abcdef") +
                       "\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r6-missing\"\nlabel = \"L\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r7-nofolder\"\nlabel = \"L\"\nformat = \"directory\"\n"
                       "[[resource]]\nfeature = \"main\"\nid = \"r8-good\"\nlabel = \"L\"\nformat = \"directory\"\n";
    put_package("pkg", "1.0", body);
    vmod_register_plugin(ctx, "p.a", nullptr, act_a);
    ASSERT_TRUE(init());
    // An ASSERT inside a lambda returns from the lambda only, so a failed call is recorded and the
    // test goes on. Setting a path succeeds even when nothing exists there; validation judges it
    // afterwards.
    auto set = [&](const char *id, const std::filesystem::path &p) {
        ASSERT_EQ(vmod_resource_set(ctx, "pkg", "main", id, p.string().c_str()), 1);
    };
    set("r4-short", tmp.path / "short.bin");
    set("r5-hash", tmp.path / "wrong.bin");
    set("r6-missing", tmp.path / "missing.bin");
    set("r7-nofolder", tmp.path / "nofolder");
    set("r8-good", folder);
    // Enabling returns 1 although the feature has unmet requirements. The problems show up in the
    // validation result, not in the return value.
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 1), 1);
    EXPECT_FALSE(rt().validation.ok);
    // Requirements come first, in the order written, then resources. r1-optional has no path but
    // is not required, and r8-good points to a real folder, so neither appears. The formats
    // "folder" and "directory" are both treated as folders.
    EXPECT_EQ(subjects(), (std::vector<std::string>{
                              "pkg/main requires:base/off Required feature is not enabled.",
                              "pkg/main requires:base/gone Required feature is not enabled.",
                              "pkg/main requires:absent/x Required feature is not enabled.",
                              "pkg/main resource:r2-file Required: select a file",
                              "pkg/main resource:r3-folder Required: select a folder",
                              "pkg/main resource:r4-short File size does not match",
                              "pkg/main resource:r5-hash Resource SHA-256 does not match",
                              "pkg/main resource:r6-missing File not found",
                              "pkg/main resource:r7-nofolder Folder not found",
                          }));
    EXPECT_EQ(plan(), (std::vector<std::string>{"p.a@pkg/main"})); // plugins still planned
    // All eight resources reach the plan, including those that failed. Once the size is known to
    // be 8, the empty path read below is a stored entry and not one added by operator[].
    ASSERT_EQ(rt().validation.plan[0].resources.size(), 8u);
    EXPECT_EQ(rt().validation.plan[0].resources["r1-optional"], "");
}

TEST_F(Validation, ClaimsAndPlanOrder)
{
    // Plugins a and b belong to no group, while z and y share the exclusive group g, so z and y
    // cannot both be claimed even though their ids differ.
    vmod_register_plugin(ctx, "a", nullptr, act_a);
    vmod_register_plugin(ctx, "b", nullptr, act_b);
    vmod_register_plugin(ctx, "z", "g", act_z);
    vmod_register_plugin(ctx, "y", "g", act_y);
    auto feature = [](const std::string &id, const std::vector<std::string> &plugins) {
        std::string s = "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = true\n";
        for (const auto &p : plugins)
            s += "[[plugin]]\nfeature = \"" + id + "\"\nid = \"" + p + "\"\n";
        return s;
    };
    put_package("one", "1.0",
                feature("f", {"b", "a", "z"}) +
                    "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ndefault = true\n");
    // Feature g clashes with one/f twice, on plugin a and through group g, and also names an
    // unknown plugin. Feature h names b twice, and each mention clashes with one/f.
    put_package("two", "1.0", feature("g", {"a", "y", "never.registered"}) + feature("h", {"b", "b"}));
    ASSERT_TRUE(init());
    // The first claimant keeps its plugins, so nothing from package two is planned. one/f declares
    // b, a, z, but the plan puts the exclusive z first and then a before b.
    EXPECT_EQ(plan(), (std::vector<std::string>{"z@one/f", "a@one/f", "b@one/f"}));
    // The boolean default of the option reaches the plan as the text "true".
    EXPECT_EQ(rt().validation.plan[1].options.at("o"), "true");
    std::vector<std::string> conflicts;
    for (const Diagnostic &d : rt().validation.diagnostics)
        conflicts.push_back(d.subject + " " + d.package_id + "/" + d.feature_id + " vs " + d.other_package_id + "/" +
                            d.other_feature_id);
    // Each clash is reported twice, first for the later claimant and then mirrored for the holder.
    // An unknown plugin has no other side, hence "vs /". The second mention of b still clashes
    // with one/f, because a refused claim does not take over.
    EXPECT_EQ(conflicts, (std::vector<std::string>{
                             "plugin:a two/g vs one/f",
                             "plugin:a one/f vs two/g",
                             "exclusive:g two/g vs one/f",
                             "exclusive:g one/f vs two/g",
                             "plugin:never.registered two/g vs /",
                             "plugin:b two/h vs one/f",
                             "plugin:b one/f vs two/h",
                             "plugin:b two/h vs one/f",
                             "plugin:b one/f vs two/h",
                         }));
    // Index 4 follows two mirrored pairs: 0 and 1 for plugin a, 2 and 3 for group g.
    EXPECT_EQ(rt().validation.diagnostics[4].message, "The executable does not provide this trusted plugin.");
    EXPECT_EQ(rt().validation.diagnostics[0].message,
              "Two enabled features claim the same plugin or exclusive resource.");
}

TEST_F(Validation, FeatureClaimingItsOwnPluginTwice)
{
    vmod_register_plugin(ctx, "a", nullptr, act_a);
    // The second claim meets the first one by the same feature. It is reported as a mirrored pair
    // like any other clash, so there are two diagnostics with identical ends, and the plugin stays
    // in the plan once.
    put_package("solo", "1.0",
                "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                "[[plugin]]\nfeature = \"f\"\nid = \"a\"\n[[plugin]]\nfeature = \"f\"\nid = \"a\"\n");
    ASSERT_TRUE(init());
    ASSERT_EQ(rt().validation.diagnostics.size(), 2u);
    for (const Diagnostic &d : rt().validation.diagnostics) {
        EXPECT_EQ(d.package_id, "solo");
        EXPECT_EQ(d.other_package_id, "solo");
        EXPECT_EQ(d.feature_id, "f");
        EXPECT_EQ(d.other_feature_id, "f");
    }
    EXPECT_EQ(plan(), (std::vector<std::string>{"a@solo/f"}));
}

} // namespace
