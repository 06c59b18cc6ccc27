// Generic mod runtime end to end: plugins, install, selection, commit with the owner ROM,
// state.toml, re-initialisation, activation in plan order and apply on a fake engine.
#include "runtime_fixture.h"

#include <cstring>
#include <map>

using namespace modtest;

namespace {

// Takes no arguments, so the option and the asset must be looked up for the plugin being
// activated. Each part is added only if its lookup succeeds, so the log entry shows which values
// the plugin could really read.
void act_hud()
{
    char value[16] = {};
    char asset[4096] = {};
    std::string entry = "hud";
    if (internal_mod_option("scale", value, sizeof value))
        entry += " scale=" + std::string(value);
    if (internal_mod_asset("textures/a.png", asset, sizeof asset))
        entry += " asset=" + std::string(asset);
    call_log().push_back(entry);
}
void act_wide() { call_log().push_back("wide"); }
void act_extra() { call_log().push_back("extra"); }

// A fake execution engine: byte spaces, a call log and injectable failures.
struct FakeEngine {
    // Keyed by space name. A test must size a space before patching it, because write copies
    // without a range check of its own.
    std::map<std::string, std::vector<uint8_t>> spaces;
    // Each callback adds its entry before it acts, so refused and failed calls are listed too.
    std::vector<std::string> calls;
    // Counted from 0, so the default -1 never matches and no write fails.
    int fail_write_at = -1; // index of the write call (counting all writes) that fails
    int fail_restore = -1;  // index of a restore write (counting restores) that fails
    // The counters run on from one apply to the next, so a test that injects a failure has to
    // reset them first.
    int writes = 0, restores = 0;
    // Set by a failed write or a refused claim. From then on every write counts as a restore, and
    // nothing in the engine clears the flag, not even end.
    bool rolling_back = false;
    bool refuse_begin = false;
    bool refuse_claims = false;

    static FakeEngine &self(void *user) { return *static_cast<FakeEngine *>(user); }
    static int begin(void *user)
    {
        self(user).calls.push_back("begin");
        return self(user).refuse_begin ? 0 : 1;
    }
    static int read(void *user, const char *space, uint64_t address, uint8_t *out, uint64_t size)
    {
        FakeEngine &e = self(user);
        e.calls.push_back("read " + std::string(space) + "@" + std::to_string(address));
        // An unknown space name creates an empty space, so reading any bytes from it fails the
        // range check below.
        auto &mem = e.spaces[space];
        // With 64 bytes in a space, reading 2 bytes at 62 gives 64 and passes, while reading 2 at
        // 63 gives 65 and fails.
        if (address + size > mem.size())
            return 0;
        std::memcpy(out, mem.data() + address, (size_t)size);
        return 1;
    }
    static int write(void *user, const char *space, uint64_t address, const uint8_t *bytes, uint64_t size)
    {
        FakeEngine &e = self(user);
        // Taken before the failure branch changes the flag, so the failing write itself is still
        // logged as "write".
        bool restore = e.rolling_back;
        e.calls.push_back((restore ? "restore " : "write ") + std::string(space) + "@" + std::to_string(address));
        // The counter moves only for normal writes, because the && stops early during a rollback.
        // With fail_write_at = 2 the third write fails.
        if (!restore && e.writes++ == e.fail_write_at) {
            e.rolling_back = true;
            // One byte is changed although the write reports failure. A rollback that restored
            // only the successful writes would leave that byte behind, so the failed patch must be
            // restored too.
            std::memcpy(e.spaces[space].data() + address, bytes, 1); // a torn write
            return 0;
        }
        // Returns before the copy, so a failed restore leaves the patched bytes in memory.
        if (restore && e.restores++ == e.fail_restore)
            return 0;
        std::memcpy(e.spaces[space].data() + address, bytes, (size_t)size);
        return 1;
    }
    static int claim(void *user, const char *name)
    {
        FakeEngine &e = self(user);
        e.calls.push_back("claim " + std::string(name));
        // A refused claim is followed by restores of the patches already written, so the writes
        // that come next have to count as restores.
        if (e.refuse_claims)
            e.rolling_back = true;
        return e.refuse_claims ? 0 : 1;
    }
    static void end(void *user, int commit) { self(user).calls.push_back("end " + std::to_string(commit)); }

    // The returned table points to this engine and to its two string members. The engine must
    // therefore outlive the table and stay where it is, and a second call to table may invalidate
    // the pointers of the first.
    vmod_engine table(const std::string &game, const std::string &rom)
    {
        game_ = game;
        rom_ = rom;
        return vmod_engine{this, game_.c_str(), rom_.c_str(), begin, read, write, claim, end};
    }
    std::string game_, rom_;
};

// The feature hud is on by default and wide is off and depends on hud, so enabling wide needs no
// other change. The scale option accepts 1 to 4, and the font is optional, so the package is valid
// right after installation.
std::string package_body()
{
    return "[[feature]]\nid = \"hud\"\nname = \"HD HUD\"\ndescription = \"Sharper HUD\"\ndefault_enabled = true\n"
           "[[plugin]]\nfeature = \"hud\"\nid = \"hud.draw\"\n"
           "[[feature]]\nid = \"wide\"\nname = \"Wide\"\nrequires = \"hdpack/hud\"\n"
           "[[plugin]]\nfeature = \"wide\"\nid = \"wide.engine\"\n"
           "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
           "default = 2\nmin = 1\nmax = 4\nstep = 1\n"
           "[[resource]]\nfeature = \"hud\"\nid = \"font\"\nlabel = \"Font\"\nrequired = false\n";
}

// Adds one text in the runtime's own encoding. The expected identity and the expected digest are
// both built from these pieces.
void item(std::vector<uint8_t> &buffer, const std::string &text) { VorelMod::identity_text(buffer, text); }

class EndToEnd : public RuntimeFixture {};

// One long scenario in which later steps need the results of earlier ones: the saved state feeds
// the second runtime, and the committed identity opens the digest of the apply step.
TEST_F(EndToEnd, InstallCommitReloadActivateApply)
{
    // Plugins: two plain ones and one exclusive one, registered before initialisation.
    ASSERT_EQ(vmod_register_plugin(ctx, "hud.draw", nullptr, act_hud), 1);
    // The third argument is the exclusive group. Null and an empty string both mean that the
    // plugin has none.
    ASSERT_EQ(vmod_register_plugin(ctx, "wide.engine", "widescreen", act_wide), 1);
    ASSERT_EQ(vmod_register_plugin(ctx, "extra.unused", "", act_extra), 1);
    ASSERT_TRUE(init()) << error();
    EXPECT_TRUE(std::filesystem::is_directory(root / "packages"));
    EXPECT_EQ(vmod_feature_count(ctx), 0u);

    // Install an archive built here.
    std::string png = std::string("\x89PNG fake picture", 17);
    // The entry "textures/" is a directory with no content. It is installed but does not count as
    // a file in the identity checked below.
    auto pack = archive("hdpack.vmod", {{"manifest.toml", manifest("hdpack", "1.0.0", rom_hex, package_body())},
                                        {"textures/", ""},
                                        {"textures/a.png", png}});
    ASSERT_EQ(vmod_install(ctx, pack.string().c_str()), 1) << error();
    auto pkg_dir = root / "packages/hdpack/1.0.0";
    EXPECT_TRUE(std::filesystem::is_regular_file(pkg_dir / "textures/a.png"));
    // The new features are visible straight after the installation, without another
    // initialisation.
    ASSERT_EQ(vmod_feature_count(ctx), 2u);
    vmod_feature_info info{};
    ASSERT_EQ(vmod_feature_at(ctx, 0, &info), 1);
    EXPECT_STREQ(info.package_id, "hdpack");
    EXPECT_STREQ(info.id, "hud");
    EXPECT_STREQ(info.description, "Sharper HUD");
    EXPECT_EQ(info.enabled, 1);
    ASSERT_EQ(vmod_feature_at(ctx, 1, &info), 1);
    EXPECT_STREQ(info.id, "wide");
    EXPECT_EQ(info.enabled, 0);
    // With two features the valid indexes are 0 and 1, so 2 is refused.
    EXPECT_EQ(vmod_feature_at(ctx, 2, &info), 0);
    EXPECT_EQ(vmod_diagnostic_count(ctx), 0u);

    // Enable, option and resource changes.
    ASSERT_EQ(vmod_enable(ctx, "hdpack", "wide", 1), 1) << error();
    ASSERT_EQ(vmod_option_set(ctx, "hdpack", "hud", "scale", "3"), 1) << error();
    // 9 is above the maximum of 4. The call is refused with the option's label in the message, and
    // the earlier value 3 stays, as the saved file shows.
    EXPECT_EQ(vmod_option_set(ctx, "hdpack", "hud", "scale", "9"), 0);
    EXPECT_EQ(error(), "Scale is outside its allowed range");
    // The quotation marks in the file name make the saved path depend on correct TOML quoting.
    auto font = tmp.path / "font \"bold\".bin";
    write_file(font, "glyphs");
    ASSERT_EQ(vmod_resource_set(ctx, "hdpack", "hud", "font", font.string().c_str()), 1);

    // Commit with the owner ROM: state.toml byte for byte and the identity.
    ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
    EXPECT_EQ(error(), "");
    std::string quoted_font = VorelMod::quote_toml(font.string());
    // A [feature.values] table belongs to the [[feature]] entry before it, so the values of hud
    // must be written before wide begins.
    EXPECT_EQ(read_file(root / "state.toml"),
              "format_version = 1\n"
              "\n[[package]]\nid = \"hdpack\"\nversion = \"1.0.0\"\n"
              "\n[[feature]]\npackage_id = \"hdpack\"\nid = \"hud\"\nenabled = true\n"
              "\n[feature.values]\nscale = \"3\"\n"
              "\n[[resource]]\npackage_id = \"hdpack\"\nfeature_id = \"hud\"\nid = \"font\"\npath = " +
                  quoted_font +
                  "\n"
                  "\n[[feature]]\npackage_id = \"hdpack\"\nid = \"wide\"\nenabled = true\n");
    // No temporary file may remain beside the state file after a successful commit.
    EXPECT_FALSE(std::filesystem::exists(root / "state.toml.tmp"));
    // Builds by hand the bytes the identity is a hash of: the target, then the package with its
    // files, then each enabled feature with its options and resources. Files count by content hash
    // and the font's path is not included, so moving the font would not change the identity.
    std::vector<uint8_t> expect;
    item(expect, "vb-active-mods-v1"), item(expect, "zorvan4"), item(expect, rom_hex);
    item(expect, "package"), item(expect, "hdpack"), item(expect, "1.0.0");
    // The count covers files only: the manifest and the picture.
    item(expect, "directory"), item(expect, "2");
    item(expect, "manifest.toml"), item(expect, sha_text(read_file(pkg_dir / "manifest.toml")));
    item(expect, "textures/a.png"), item(expect, sha_text(png));
    item(expect, "feature"), item(expect, "hud");
    item(expect, "option"), item(expect, "scale"), item(expect, "3");
    item(expect, "resource"), item(expect, "font"), item(expect, "file"), item(expect, sha_text("glyphs"));
    item(expect, "feature"), item(expect, "wide");
    uint8_t expected_identity[32], identity[32];
    vmod_sha256_compute(expect.data(), expect.size(), expected_identity);
    vmod_identity(ctx, identity);
    EXPECT_EQ(0, std::memcmp(identity, expected_identity, 32));

    // A new runtime reads the saved state back and commits to the same identity.
    vmod_context again = vmod_create();
    // The plugin extra.unused is not registered this time, yet the identity must come out the
    // same, so registrations alone do not affect it.
    ASSERT_EQ(vmod_register_plugin(again, "hud.draw", nullptr, act_hud), 1);
    ASSERT_EQ(vmod_register_plugin(again, "wide.engine", "widescreen", act_wide), 1);
    ASSERT_TRUE(init(again)) << vmod_error(again);
    ASSERT_EQ(vmod_feature_at(again, 1, &info), 1);
    // wide is off by default, so a 1 here can only come from the saved state.
    EXPECT_EQ(info.enabled, 1);
    // Reading the state does not restore the identity. It stays zero until this runtime commits
    // for itself.
    uint8_t zero[32] = {}, second[32];
    vmod_identity(again, second);
    EXPECT_EQ(0, std::memcmp(second, zero, 32));
    EXPECT_EQ(vmod_activate(again), 0); // nothing committed yet
    ASSERT_EQ(vmod_commit(again, rom_path.string().c_str()), 1) << vmod_error(again);
    vmod_identity(again, second);
    EXPECT_EQ(0, std::memcmp(second, expected_identity, 32));

    // Activation calls the plugins in plan order: exclusive groups first.
    call_log().clear();
    ASSERT_EQ(vmod_activate(again), 1);
    // The plugin is expected to receive the canonical path, so links in the temporary folder's own
    // path are resolved here as well.
    std::string asset = std::filesystem::canonical(pkg_dir / "textures/a.png").string();
    // hud is declared first, but wide belongs to the group "widescreen" and so runs before it.
    EXPECT_EQ(call_log(), (std::vector<std::string>{"wide", "hud scale=3 asset=" + asset}));

    // Apply on a fake engine: a stable digest, rollback in reverse order, a failed restore.
    FakeEngine engine;
    // The fill bytes equal the expected old bytes of the patches below: 0xEA for prg and 0 for
    // ram.
    engine.spaces["prg"] = std::vector<uint8_t>(64, 0xEA);
    engine.spaces["ram"] = std::vector<uint8_t>(16, 0x00);
    vmod_engine table = engine.table("zorvan4", rom_hex);
    const uint8_t nop[2] = {0xEA, 0xEA}, jmp[2] = {0x4C, 0x00}, zeros[1] = {0}, one[1] = {1};
    // Each patch gives space, address, expected old bytes, new bytes and length. The ram patch
    // stands between the two prg patches so that the order of writes and restores can be seen.
    vmod_patch patches[3] = {{"prg", 10, nop, jmp, 2}, {"ram", 3, zeros, one, 1}, {"prg", 20, nop, jmp, 2}};
    const char *claims[] = {"nmi.hook", "reset.hook"};
    uint8_t digest_a[32], digest_b[32];
    ASSERT_EQ(vmod_apply(again, patches, 3, claims, 2, &table, digest_a), 1) << vmod_error(again);
    EXPECT_EQ(engine.spaces["prg"][10], 0x4C);
    EXPECT_EQ(engine.spaces["ram"][3], 1);
    EXPECT_EQ(engine.calls.front(), "begin");
    EXPECT_EQ(engine.calls.back(), "end 1");
    // The digest follows its documented buffer.
    std::vector<uint8_t> dbuf(second, second + 32);
    item(dbuf, "zorvan4"), item(dbuf, rom_hex);
    auto bytes = [](const uint8_t *b, size_t n) { return std::string(reinterpret_cast<const char *>(b), n); };
    // Patches go in as requested, not grouped by space, with the address as decimal text and both
    // the old and the new bytes. The claims follow after them.
    item(dbuf, "prg"), item(dbuf, "10"), item(dbuf, bytes(nop, 2)), item(dbuf, bytes(jmp, 2));
    item(dbuf, "ram"), item(dbuf, "3"), item(dbuf, bytes(zeros, 1)), item(dbuf, bytes(one, 1));
    item(dbuf, "prg"), item(dbuf, "20"), item(dbuf, bytes(nop, 2)), item(dbuf, bytes(jmp, 2));
    item(dbuf, "nmi.hook"), item(dbuf, "reset.hook");
    uint8_t expected_digest[32];
    vmod_sha256_compute(dbuf.data(), dbuf.size(), expected_digest);
    EXPECT_EQ(0, std::memcmp(digest_a, expected_digest, 32));
    // Same request on fresh memory: same digest.
    engine.spaces["prg"] = std::vector<uint8_t>(64, 0xEA);
    engine.spaces["ram"] = std::vector<uint8_t>(16, 0x00);
    ASSERT_EQ(vmod_apply(again, patches, 3, claims, 2, &table, digest_b), 1);
    EXPECT_EQ(0, std::memcmp(digest_a, digest_b, 32));

    // The third write fails: patches 3, 2 and 1 are restored in that order.
    engine.spaces["prg"] = std::vector<uint8_t>(64, 0xEA);
    engine.spaces["ram"] = std::vector<uint8_t>(16, 0x00);
    engine.calls.clear();
    // The two successful runs have already counted six writes. Without the reset, index 2 would
    // never come up again.
    engine.writes = 0;
    engine.fail_write_at = 2;
    EXPECT_EQ(vmod_apply(again, patches, 3, claims, 2, &table, digest_b), 0);
    EXPECT_STREQ(vmod_error(again), "Activation rolled back");
    // Only the last four calls matter here: one restore per patch and the closing end.
    std::vector<std::string> tail(engine.calls.end() - 4, engine.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"restore prg@20", "restore ram@3", "restore prg@10", "end 0"}));
    // The whole space is compared, so the single byte left at address 20 by the torn write must be
    // gone as well.
    EXPECT_EQ(engine.spaces["prg"], std::vector<uint8_t>(64, 0xEA));
    EXPECT_EQ(engine.spaces["ram"], std::vector<uint8_t>(16, 0x00));

    // A restore fails: the others still run and the result is -1.
    engine.calls.clear();
    // The previous rollback left three counted restores and the flag set. If the flag stayed on,
    // the first write would already be taken for a restore and the planned failure would not
    // happen.
    engine.writes = 0, engine.restores = 0, engine.rolling_back = false;
    engine.fail_write_at = 2;
    // Restores run in reverse patch order, so index 0 is prg@20, 1 is ram@3 and 2 is prg@10.
    engine.fail_restore = 1; // the restore of ram@3
    // The result -1 tells an incomplete rollback from a complete one, which gives 0. Here ram@3
    // keeps the patched value 1.
    EXPECT_EQ(vmod_apply(again, patches, 3, claims, 2, &table, digest_b), -1);
    EXPECT_STREQ(vmod_error(again), "Byte restoration failed; stop guest execution");
    tail.assign(engine.calls.end() - 4, engine.calls.end());
    // The calls match those of the complete rollback: the failed restore is not tried again,
    // prg@10 still follows it, and end still receives 0.
    EXPECT_EQ(tail, (std::vector<std::string>{"restore prg@20", "restore ram@3", "restore prg@10", "end 0"}));
    vmod_destroy(again);
}

} // namespace
