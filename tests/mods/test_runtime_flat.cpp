// Generic mod runtime: flat interface, registration, plan binding, selection and assets.
#include "runtime_fixture.h"

#include <cstring>

using namespace modtest;

namespace {

// act_a and act_b differ so that registration can tell one function from another under the same
// id. Each logs a letter, so an unexpected run would show up in the call log.
void act_a() { call_log().push_back("a"); }
void act_b() { call_log().push_back("b"); }
void on_reset() { call_log().push_back("reset"); }
void on_frame() { call_log().push_back("frame"); }

// Activation that reports the running plugin's values through the internal functions.
std::vector<std::pair<std::string, size_t>> g_option_requests;
// An activation function takes no arguments, so the test sets g_option_requests before
// vmod_activate and reads the answers back as one log entry. Each request adds "id:result", with
// "=text" after a result of 1.
void act_values()
{
    // Registered from inside the activation so that the test can find exactly one frame callback
    // stored afterwards.
    internal_mod_register_frame_callback(on_frame);
    char buffer[64];
    std::string entry;
    for (const auto &[id, size] : g_option_requests) {
        // Filling the buffer with 'x' on each round means that text and terminator must both come
        // from this call, not from an earlier request.
        std::memset(buffer, 'x', sizeof buffer);
        int ok = internal_mod_option(id.c_str(), buffer, size);
        // The buffer is read only after a result of 1, since a refused request may leave it
        // without a terminator.
        entry += id + ":" + std::to_string(ok) + (ok ? "=" + std::string(buffer) : "") + " ";
    }
    // The id "empty" names both an option and a resource in the test package. No file is chosen
    // for the resource, so the expected result is 0 although the option of that name is found.
    int res = internal_mod_resource("empty", buffer, sizeof buffer);
    entry += "resource:" + std::to_string(res);
    call_log().push_back(entry);
}

std::vector<std::string> g_asset_names;
// The capacity told to the lookup, which LookupRules moves between one byte too small and just
// large enough.
size_t g_asset_buffer = 4096;
void act_assets()
{
    // One byte more than the lookup is told about, set to zero, so the text stays terminated even
    // if all g_asset_buffer bytes are filled.
    std::vector<char> buffer(g_asset_buffer + 1, 0);
    for (const std::string &name : g_asset_names) {
        int ok = internal_mod_asset(name.c_str(), buffer.data(), g_asset_buffer);
        call_log().push_back(name + " " + std::to_string(ok) + (ok ? " " + std::string(buffer.data()) : ""));
    }
}

class Flat : public RuntimeFixture {};

TEST_F(Flat, FreshAndNullHandles)
{
    EXPECT_STREQ(vmod_error(nullptr), "Null mod context");
    EXPECT_STREQ(vmod_error(ctx), "");
    uint8_t id[32];
    // The 0xAA fill proves that vmod_identity writes all 32 bytes: a runtime with no commit has to
    // give zeros, not leave the buffer alone.
    std::memset(id, 0xAA, 32);
    vmod_identity(ctx, id);
    EXPECT_EQ(std::vector<uint8_t>(id, id + 32), std::vector<uint8_t>(32, 0));
    // These three calls return nothing to check; the test only requires that a null handle or null
    // output does not crash.
    vmod_identity(nullptr, id);
    vmod_identity(ctx, nullptr);
    vmod_destroy(nullptr);
    EXPECT_EQ(vmod_initialize(nullptr, "x", "g", rom_hex.c_str()), 0);
    EXPECT_EQ(vmod_enable(nullptr, "a", "b", 1), 0);
    EXPECT_EQ(vmod_activate(nullptr), 0);
    EXPECT_EQ(vmod_feature_count(nullptr), 0u);
    EXPECT_EQ(vmod_diagnostic_count(nullptr), 0u);
    EXPECT_EQ(vmod_bind_plan(nullptr, "g", rom_hex.c_str(), rom_hex.c_str()), 0);
    vmod_diagnostic_info d;
    // A fresh runtime has no diagnostics, so index 0 is already out of range, with or without an
    // output struct.
    EXPECT_EQ(vmod_diagnostic_at(ctx, 0, &d), 0);
    EXPECT_EQ(vmod_diagnostic_at(ctx, 0, nullptr), 0);
    // Active-runtime functions outside any handle call.
    char buf[8];
    // The internal functions take no handle and work on the active runtime. None is active here,
    // so each gives 0 and the reason is read through internal_mod_runtime_last_error_c.
    EXPECT_EQ(internal_mod_register_activation_plugin("p", act_a), 0);
    EXPECT_EQ(internal_mod_register_reset_callback(on_reset), 0);
    EXPECT_EQ(internal_mod_option("x", buf, sizeof buf), 0);
    EXPECT_EQ(internal_mod_runtime_frame_tick_c(), 0);
    EXPECT_EQ(internal_mod_install_archive("x.vmod"), 0);
    EXPECT_STREQ(internal_mod_runtime_last_error_c(), "no active mod context");
}

TEST_F(Flat, PluginRegistration)
{
    // Registering is repeatable only if nothing changes: the same id with the same function gives
    // 1, while another function gives 0 and leaves act_a in place.
    EXPECT_EQ(vmod_register_plugin(ctx, "p.one", nullptr, act_a), 1);
    EXPECT_EQ(vmod_register_plugin(ctx, "p.one", nullptr, act_a), 1); // same function again
    EXPECT_EQ(vmod_register_plugin(ctx, "p.one", nullptr, act_b), 0); // another function
    EXPECT_EQ(rt().registered_plugins["p.one"].activate, &act_a);
    // The exclusive group is part of that comparison. The same id and function with group "b" is
    // refused, and the stored group stays "a".
    EXPECT_EQ(vmod_register_plugin(ctx, "p.ex", "a", act_a), 1);
    EXPECT_EQ(vmod_register_plugin(ctx, "p.ex", "b", act_a), 0);
    EXPECT_EQ(rt().registered_plugins["p.ex"].exclusive_group, "a");
    // An empty group text is accepted and stored as no group, unlike "Bad Group" below, which is
    // refused.
    EXPECT_EQ(vmod_register_plugin(ctx, "p.plain", "", act_b), 1);
    EXPECT_EQ(rt().registered_plugins["p.plain"].exclusive_group, "");
    EXPECT_EQ(vmod_register_plugin(ctx, "Bad", nullptr, act_a), 0);
    EXPECT_EQ(vmod_register_plugin(ctx, "p.two", "Bad Group", act_a), 0);
    EXPECT_EQ(vmod_register_plugin(ctx, "p.three", nullptr, nullptr), 0);
    EXPECT_EQ(vmod_register_plugin(ctx, nullptr, nullptr, act_a), 0);
    // The three entries are p.one, p.ex and p.plain, so no refused call left one behind. The reads
    // above use only registered keys, because a map's [] would add a missing one and change this
    // count.
    EXPECT_EQ(rt().registered_plugins.size(), 3u);
}

TEST_F(Flat, ActivationValuesAndCallbacks)
{
    // The default of "seven" has 7 characters and so needs 8 bytes with its terminator. The
    // resource is marked as not required, so the commit passes with no file chosen.
    put_package(
        "pkg", "1.0",
        "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
        "[[plugin]]\nfeature = \"main\"\nid = \"p.values\"\n"
        "[[option]]\nfeature = \"main\"\nid = \"seven\"\nlabel = \"Seven\"\ntype = \"choice\"\ndefault = \"1234567\"\n"
        "[[option.choice]]\nvalue = \"1234567\"\nlabel = \"Seven\"\n"
        "[[option]]\nfeature = \"main\"\nid = \"empty\"\nlabel = \"Empty\"\ntype = \"choice\"\ndefault = \"x\"\n"
        "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
        "[[resource]]\nfeature = \"main\"\nid = \"empty\"\nlabel = \"E\"\nrequired = false\n");
    // The plugin must be registered before the commit, because an enabled feature whose plugin is
    // unknown makes the commit fail with a conflict.
    ASSERT_EQ(vmod_register_plugin(ctx, "p.values", nullptr, act_values), 1);
    ASSERT_TRUE(init());
    // Activating too early gives 0 but sets no error text, so callers cannot rely on vmod_error to
    // explain this case.
    EXPECT_EQ(vmod_activate(ctx), 0); // before any commit
    EXPECT_STREQ(vmod_error(ctx), "");
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
    // A stored empty value (set behind the interface's back) is returned as an empty text.
    rt().committed_validation.plan[0].options["empty"] = "";
    // Size 7 is one byte short for "1234567" and gives 0, while size 8 gives 1. The empty value
    // fits in size 1, which holds just the terminator. An unknown id gives 0.
    g_option_requests = {{"seven", 7}, {"seven", 8}, {"empty", 1}, {"missing", 8}};
    call_log().clear();
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"seven:0 seven:1=1234567 empty:1= missing:0 resource:0"}));
    // The running plugin is set only while its activation function runs, which is why the
    // vmod_option_get call below finds nothing.
    EXPECT_EQ(rt().current_plugin, nullptr);
    // Frame callbacks registered by an activation live until the next activation.
    ASSERT_EQ(rt().frame_callbacks.size(), 1u);
    char out[16];
    EXPECT_EQ(vmod_option_get(ctx, "seven", out, sizeof out), 0); // no running plugin
}

TEST_F(Flat, EmptyPlanActivationCallsResetsOnly)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
    // The scope makes this runtime the active one until the test ends. Without it the internal
    // registrations below would give 0, as they do in FreshAndNullHandles.
    VorelMod::ActiveScope scope(&rt());
    ASSERT_EQ(internal_mod_register_reset_callback(on_reset), 1);
    ASSERT_EQ(internal_mod_register_reset_callback(on_reset), 1); // kept once
    ASSERT_EQ(internal_mod_register_frame_callback(on_frame), 1);
    ASSERT_EQ(internal_mod_register_reset_callback(nullptr), 0);
    call_log().clear();
    // A tick runs the frame callbacks and leaves the reset callbacks alone.
    ASSERT_EQ(internal_mod_runtime_frame_tick_c(), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"frame"}));
    call_log().clear();
    // With no plugin in the plan, activation still calls the reset callback, once despite the
    // double registration, and drops the frame callbacks. The reset callback itself is kept, so
    // the deactivation below calls it again.
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"reset"}));
    EXPECT_TRUE(rt().frame_callbacks.empty());
    call_log().clear();
    ASSERT_EQ(internal_mod_runtime_deactivate(), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"reset"}));
}

TEST_F(Flat, FeatureEnumeration)
{
    // b.pkg is written first but listed last: the enumeration goes by package id, not by the order
    // in which packages were created.
    put_package("b.pkg", "1.0", "[[feature]]\nid = \"b1\"\nname = \"B1\"\n");
    put_package("a.pkg", "1.0",
                "[[feature]]\nid = \"a1\"\nname = \"A1\"\n[[feature]]\nid = \"a2\"\nname = \"A2\"\n"
                "default_enabled = true\n");
    ASSERT_TRUE(init());
    ASSERT_EQ(vmod_feature_count(ctx), 3u);
    vmod_feature_info info;
    std::vector<std::string> seen;
    for (uint64_t i = 0; i < 3; i++) {
        // A fatal assertion, because info holds nothing usable if the call fails. Valid indexes
        // run from 0 to count - 1, so index 3 is refused below.
        ASSERT_EQ(vmod_feature_at(ctx, i, &info), 1);
        seen.push_back(std::string(info.package_id) + "/" + info.id + "=" + std::to_string(info.enabled));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a.pkg/a1=0", "a.pkg/a2=1", "b.pkg/b1=0"}));
    EXPECT_EQ(vmod_feature_at(ctx, 3, &info), 0);
    EXPECT_EQ(vmod_feature_at(ctx, 0, nullptr), 0);
}

TEST_F(Flat, PlanBinding)
{
    // Any SHA-256 text will do here, since a bind checks the form of the identity and does not
    // need a matching commit.
    std::string identity = sha_text("some plan");
    std::string upper = identity;
    for (char &c : upper)
        c = (char)toupper(c);
    // Both hashes must be lower-case hexadecimal of exactly 64 digits: upper case is refused in
    // either place, and so are 63 and 65 digits. The game id must not be empty.
    const struct {
        const char *game;
        std::string rom, identity;
    } refused[] = {
        {"zorvan4", rom_hex, upper},          {"zorvan4", upper, identity}, {"zorvan4", rom_hex, identity.substr(1)},
        {"zorvan4", rom_hex, identity + "0"}, {"", rom_hex, identity},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(vmod_bind_plan(ctx, c.game, c.rom.c_str(), c.identity.c_str()), 0);
        EXPECT_EQ(error(), "Invalid resolved-plan identity");
        EXPECT_FALSE(rt().committed);
    }
    EXPECT_EQ(vmod_bind_plan(ctx, nullptr, rom_hex.c_str(), identity.c_str()), 0);
    EXPECT_EQ(vmod_bind_plan(ctx, "zorvan4", nullptr, identity.c_str()), 0);
    // A bind on a runtime never initialised succeeds; activation then runs no plugin.
    ASSERT_EQ(vmod_bind_plan(ctx, "zorvan4", rom_hex.c_str(), identity.c_str()), 1);
    EXPECT_EQ(error(), "");
    uint8_t out[32];
    vmod_identity(ctx, out);
    // The bind takes the identity as text but the runtime hands it out as 32 raw bytes, so turning
    // them back into hexadecimal must give the same text.
    EXPECT_EQ(vmod_sha256_hex(out), identity);
    EXPECT_EQ(rt().game_id, "zorvan4");
    call_log().clear();
    EXPECT_EQ(vmod_activate(ctx), 1);
    EXPECT_TRUE(call_log().empty());
    // vmod_apply follows the bound target.
    vmod_engine engine{};
    engine.game_id = "other";
    engine.rom_sha256 = rom_hex.c_str();
    engine.begin = [](void *) { return 1; };
    engine.read = [](void *, const char *, uint64_t, uint8_t *, uint64_t) { return 1; };
    engine.write = [](void *, const char *, uint64_t, const uint8_t *, uint64_t) { return 1; };
    engine.end = [](void *, int) {};
    // The ROM matches but the game id does not, so the request is refused. Correcting the game id
    // alone makes the same empty request succeed.
    EXPECT_EQ(vmod_apply(ctx, nullptr, 0, nullptr, 0, &engine, nullptr), 0);
    EXPECT_EQ(error(), "Invalid or uncommitted activation plan");
    engine.game_id = "zorvan4";
    EXPECT_EQ(vmod_apply(ctx, nullptr, 0, nullptr, 0, &engine, nullptr), 1);
}

class Selection : public RuntimeFixture {
protected:
    // The option "flag" and the resource "rom" belong to "main" only. The resource has no
    // "required" line and counts as required, and neither feature is enabled by default. If
    // initialisation fails here, the test body is not run.
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        put_package("pkg", "1.0",
                    "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                    "[[feature]]\nid = \"other\"\nname = \"Other\"\n"
                    "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\n"
                    "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n");
        ASSERT_TRUE(init());
    }
};

TEST_F(Selection, EnableCases)
{
    EXPECT_EQ(vmod_enable(ctx, "absent", "main", 1), 0);
    EXPECT_EQ(error(), "Unknown package feature.");
    // Feature ids are compared with case, so "Main", the display name, does not find "main".
    EXPECT_EQ(vmod_enable(ctx, "pkg", "Main", 1), 0);
    EXPECT_EQ(error(), "Unknown package feature.");
    EXPECT_EQ(vmod_enable(ctx, nullptr, "main", 1), 0);
    EXPECT_EQ(error(), "Unknown package feature."); // unchanged by a missing argument
    // Any value other than 0 should read as on, so 2 is stored as true. enabled_set records that
    // the user chose the state, as opposed to the manifest's default.
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 2), 1);
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(rt().selections["pkg"].features["main"].enabled);
    EXPECT_TRUE(rt().selections["pkg"].features["main"].enabled_set);
    // The required resource shows up right away.
    EXPECT_EQ(vmod_diagnostic_count(ctx), 1u);
}

TEST_F(Selection, OptionCases)
{
    // The option exists, but under "main"; options are looked up within their own feature.
    EXPECT_EQ(vmod_option_set(ctx, "pkg", "other", "flag", "true"), 0);
    EXPECT_EQ(error(), "Unknown feature option.");
    // Starting without a selection lets the test show that a refused value creates none, while an
    // accepted one creates it with version 1.0.
    rt().selections.erase("pkg");
    EXPECT_EQ(vmod_option_set(ctx, "pkg", "main", "flag", "yes"), 0);
    EXPECT_EQ(error(), "Flag must be true or false");
    EXPECT_EQ(rt().selections.count("pkg"), 0u); // no selection left behind
    ASSERT_EQ(vmod_option_set(ctx, "pkg", "main", "flag", "true"), 1);
    const auto &chosen = rt().selections["pkg"].features["main"];
    EXPECT_FALSE(chosen.enabled_set); // keeps its default state
    EXPECT_FALSE(chosen.enabled);
    EXPECT_EQ(rt().selections["pkg"].version, "1.0");
    // Only lower-case "true" and "false" are accepted, and a refused value leaves the stored one
    // as it was.
    EXPECT_EQ(vmod_option_set(ctx, "pkg", "main", "flag", "TRUE"), 0);
    EXPECT_EQ(rt().selections["pkg"].features["main"].values["flag"], "true");
}

TEST_F(Selection, ResourceCases)
{
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 1), 1);
    ASSERT_EQ(vmod_diagnostic_count(ctx), 1u); // "Required: select a file"
    // This failure leaves "Unknown feature option." as the error text, so the next check can show
    // that an unknown package returns 0 without replacing it.
    EXPECT_EQ(vmod_option_set(ctx, "pkg", "main", "nope", "x"), 0);
    EXPECT_EQ(vmod_resource_set(ctx, "absent", "main", "rom", "/x"), 0);
    EXPECT_EQ(error(), "Unknown feature option."); // left in place
    EXPECT_EQ(vmod_resource_set(ctx, "pkg", "main", "other", "/x"), 0);
    EXPECT_EQ(error(), "Unknown feature resource");
    // Setting a resource stores the path and clears the error but does not validate again, so the
    // old diagnostic remains until the next vmod_enable, which brings the count from 1 to 0.
    ASSERT_EQ(vmod_resource_set(ctx, "pkg", "main", "rom", rom_path.string().c_str()), 1);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(vmod_diagnostic_count(ctx), 1u); // no revalidation yet
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 1), 1);
    EXPECT_EQ(vmod_diagnostic_count(ctx), 0u);
}

class Assets : public RuntimeFixture {};

TEST_F(Assets, LookupRules)
{
    auto dir = put_package("pkg", "1.0",
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                           "[[plugin]]\nfeature = \"main\"\nid = \"p.assets\"\n");
    write_file(dir / "textures/a.png", "png");
    write_file(tmp.path / "secret.txt", "outside");
    // The link leads out of the package to a readable file, so only the rule against links can
    // stop it. The first commit must fail for that reason and the one after its removal must pass.
    std::filesystem::create_symlink(tmp.path / "secret.txt", dir / "leak.txt");
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(vmod_register_plugin(ctx, "p.assets", nullptr, act_assets), 1);
    ASSERT_TRUE(init());
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 0); // a link inside the package
    std::filesystem::remove(dir / "leak.txt");
    std::filesystem::create_symlink(tmp.path / "secret.txt", tmp.path / "leak-link");
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
    // Put the leaking link back after the commit: the lookup itself must refuse it.
    std::filesystem::create_symlink(tmp.path / "secret.txt", dir / "leak.txt");
    // A successful lookup returns the canonical path, so the expected text has to be resolved too,
    // in case the temporary folder is itself reached through a link.
    std::string canonical = std::filesystem::canonical(dir / "textures/a.png").string();
    // After one good name come a parent step, an absolute path, a drive prefix, a Windows device
    // name, a link, a folder and a missing file. Each refused name is just a 0 to the plugin, and
    // the activation as a whole still succeeds.
    g_asset_names = {"textures/a.png", "../x", "/x", "c:x", "nul.txt", "leak.txt", "folder", "missing.png"};
    g_asset_buffer = 4096;
    call_log().clear();
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"textures/a.png 1 " + canonical, "../x 0", "/x 0", "c:x 0",
                                                    "nul.txt 0", "leak.txt 0", "folder 0", "missing.png 0"}));
    // The buffer needs room for the terminator.
    g_asset_names = {"textures/a.png"};
    // A path of 40 characters needs 41 bytes: a capacity equal to the length gives 0, and one more
    // gives the full path.
    g_asset_buffer = canonical.size();
    call_log().clear();
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"textures/a.png 0"}));
    g_asset_buffer = canonical.size() + 1;
    call_log().clear();
    ASSERT_EQ(vmod_activate(ctx), 1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"textures/a.png 1 " + canonical}));
    // Outside an activation function every name gives 0.
    char out[4096];
    EXPECT_EQ(vmod_asset_get(ctx, "textures/a.png", out, sizeof out), 0);
}

} // namespace
