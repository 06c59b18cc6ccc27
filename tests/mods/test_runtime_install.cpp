// Generic mod runtime: archive install, apply engine, identity and commit cases.
#include "runtime_fixture.h"

#include <cstring>

using namespace modtest;

namespace {

// The feature is not enabled by default, so an installed package stays inactive until a test
// enables it. Some tests append further tables to this text.
const std::string k_body = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// Looks only at the direct entries of root. rfind with position 0 can match only at the start of
// the name, which makes it a prefix test. The folder must exist, or directory_iterator throws.
bool staging_left(const std::filesystem::path &root)
{
    for (const auto &e : std::filesystem::directory_iterator(root))
        if (e.path().filename().string().rfind(".staging-", 0) == 0)
            return true;
    return false;
}

class Install : public RuntimeFixture {
protected:
    // The package id is "pkg" whatever the file is called, so two archives with different file
    // names but the same version hold the same package.
    std::filesystem::path pack(const std::string &file, const std::string &version = "1.0",
                               const std::string &body = k_body)
    {
        return archive(file, {{"manifest.toml", manifest("pkg", version, rom_hex, body)}, {"data/x.bin", "x"}});
    }
    int install(const std::filesystem::path &p) { return vmod_install(ctx, p.string().c_str()); }
};

TEST_F(Install, RefusedArchives)
{
    ASSERT_TRUE(init());
    auto corrupt = pack("corrupt.vmod");
    {
        std::string bytes = read_file(corrupt);
        // The first match is the name in the entry's local header, because the ZIP central
        // directory comes at the end. The name has 10 characters, so at + 10 is the first content
        // byte. Changing it keeps every size right and breaks only the checksum.
        size_t at = bytes.find("data/x.bin");
        bytes[at + 10] = 'y'; // the stored byte of data/x.bin, after its local name
        write_file(corrupt, bytes);
    }
    // The archives are created while this table is built. A file named just ".vmod" has no
    // extension by the rules of std::filesystem, and the extension is compared with case. A
    // manifest counts only as a file in the archive's root, not in a subfolder and not as a folder
    // entry.
    const struct {
        std::filesystem::path archive;
        std::string message;
    } cases[] = {
        {pack("pack.zip"), "Vorel mod archives must use the .vmod extension"},
        {pack(".vmod"), "Vorel mod archives must use the .vmod extension"},
        {pack("upper.VMOD"), "Vorel mod archives must use the .vmod extension"},
        {tmp.path / "missing.vmod", "cannot open " + (tmp.path / "missing.vmod").string()},
        {archive("nested.vmod", {{"sub/manifest.toml", manifest("pkg", "1.0", rom_hex, k_body)}}),
         "archive has no root manifest.toml"},
        {archive("dir.vmod", {{"manifest.toml/", ""}}), "archive has no root manifest.toml"},
        {archive("unsafe.vmod", {{"manifest.toml", "x"}, {"../evil", "x"}}), "unsafe ZIP path: ../evil"},
        {archive("notzip.vmod", {}), "ok"}, // replaced below
        {corrupt, "ZIP entry checksum failed: data/x.bin"},
        {archive("badmanifest.vmod", {{"manifest.toml", "id = 5\n"}}),
         "invalid or unsupported manifest field 'id' on line 1"},
    };
    // This must follow the table, whose own archive() call writes the same file and would
    // otherwise replace the short text.
    write_file(tmp.path / "notzip.vmod", "short");
    for (const auto &c : cases) {
        std::string expect = c.archive.filename() == "notzip.vmod" ? "not a ZIP archive" : c.message;
        EXPECT_EQ(install(c.archive), 0) << c.archive;
        EXPECT_EQ(error(), expect) << c.archive;
        // Checked after each case, because a failure halfway through unpacking must also remove
        // its temporary folder.
        EXPECT_FALSE(staging_left(root)) << c.archive;
    }
    EXPECT_TRUE(rt().catalog.empty());
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "evil"));
}

TEST_F(Install, TooLargeArchive)
{
    ASSERT_TRUE(init());
    auto big = tmp.path / "big.vmod";
    write_file(big, "");
    // One byte more than 256 MiB (256 * 1024 * 1024 = 268435456). The file holds only zeros and is
    // no ZIP archive either, so the message also shows that the size is checked before the format.
    std::filesystem::resize_file(big, 268435456ull + 1); // sparse
    EXPECT_EQ(install(big), 0);
    EXPECT_EQ(error(), "archive is too large");
}

TEST_F(Install, TwiceAndSecondVersion)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(install(pack("a.vmod")), 1) << error();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "packages/pkg/1.0/data/x.bin"));
    // Another file with the same id and version: an installed version is not overwritten, and the
    // refusal leaves no staging folder.
    EXPECT_EQ(install(pack("b.vmod")), 0);
    EXPECT_EQ(error(), "pkg 1.0 is already installed");
    EXPECT_FALSE(staging_left(root));
    // Enabling explicitly gives the selection a user choice, so the checks below can tell a
    // carried-over choice from a default.
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 1), 1);
    // Installing 1.1 moves the selection to it and keeps the feature on, while 1.0 stays in the
    // catalog beside it, hence the size of 2.
    ASSERT_EQ(install(pack("c.vmod", "1.1")), 1) << error();
    EXPECT_EQ(rt().selections["pkg"].version, "1.1");
    EXPECT_TRUE(rt().selections["pkg"].features["main"].enabled_set);
    EXPECT_TRUE(rt().selections["pkg"].features["main"].enabled);
    EXPECT_EQ(rt().catalog["pkg"].size(), 2u);
}

TEST_F(Install, LinkedPackagesFolder)
{
    ASSERT_TRUE(init());
    // remove deletes only an empty folder, so this has to come before any package is installed.
    std::filesystem::remove(root / "packages");
    std::filesystem::create_directories(tmp.path / "elsewhere");
    std::filesystem::create_directory_symlink(tmp.path / "elsewhere", root / "packages");
    EXPECT_EQ(install(pack("a.vmod")), 0);
    EXPECT_EQ(error(), "package destination escapes the catalog");
    EXPECT_FALSE(staging_left(root));
    // The refusal comes before anything is written through the link, so the folder it points to
    // stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path / "elsewhere"));
    // A linked package folder too.
    std::filesystem::remove(root / "packages");
    std::filesystem::create_directories(root / "packages");
    std::filesystem::create_directory_symlink(tmp.path / "elsewhere", root / "packages/pkg");
    EXPECT_EQ(install(pack("b.vmod")), 0);
    EXPECT_EQ(error(), "package destination escapes the catalog");
}

TEST_F(Install, BeforeInitialisation)
{
    // The planted text shows that an install before initialisation returns 0 without touching the
    // error.
    rt().last_error = "earlier";
    EXPECT_EQ(install(pack("a.vmod")), 0);
    EXPECT_EQ(error(), "earlier");
    ASSERT_TRUE(init());
    EXPECT_EQ(vmod_install(ctx, nullptr), 0);
}

// ---- Apply engine ----

struct Engine {
    // The fill matches k_old, so the expected-byte guards pass until a test changes the memory or
    // a patch has been written.
    std::vector<uint8_t> memory = std::vector<uint8_t>(64, 0x11);
    std::vector<std::string> calls;
    static Engine &of(void *u) { return *static_cast<Engine *>(u); }
    static int begin(void *u) { return of(u).calls.push_back("begin"), 1; }
    // Addresses from 64 up read as 0x11, which lets patches near the top of the 64-bit range pass
    // their guard without real memory.
    static int read(void *u, const char *, uint64_t a, uint8_t *out, uint64_t n)
    {
        of(u).calls.push_back("read " + std::to_string(a));
        for (uint64_t i = 0; i < n; i++)
            out[i] = a + i < 64 ? of(u).memory[a + i] : 0x11;
        return 1;
    }
    // Bytes beyond the 64 are dropped while the call still reports success, in line with read.
    static int write(void *u, const char *, uint64_t a, const uint8_t *b, uint64_t n)
    {
        of(u).calls.push_back("write " + std::to_string(a));
        for (uint64_t i = 0; i < n && a + i < 64; i++)
            of(u).memory[a + i] = b[i];
        return 1;
    }
    // Logs the claim and then refuses it by returning 0, which is what sets off the rollback test.
    static int claim(void *u, const char *name) { return of(u).calls.push_back(std::string("claim ") + name), 0; }
    // The argument is the outcome: 1 after a completed request, 0 when it is abandoned.
    static void end(void *u, int c) { of(u).calls.push_back("end " + std::to_string(c)); }
};

class Apply : public RuntimeFixture {
protected:
    Engine engine;
    vmod_engine table{};
    // vmod_apply needs a committed plan, so each test starts with one for an empty catalog. The
    // table's strings must match that commit's game and ROM. claim_hook is null, so tests that
    // pass claims have to set it first.
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        ASSERT_TRUE(init());
        ASSERT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 1) << error();
        table = vmod_engine{&engine,      "zorvan4",     rom_hex.c_str(), Engine::begin,
                            Engine::read, Engine::write, nullptr,         Engine::end};
    }
    // Empty lists are passed as a null pointer with count 0, the form that vmod_apply accepts. A
    // null out means that no digest is wanted.
    int apply(const std::vector<vmod_patch> &p, const std::vector<const char *> &claims = {}, uint8_t *out = nullptr)
    {
        return vmod_apply(ctx, p.empty() ? nullptr : p.data(), p.size(), claims.empty() ? nullptr : claims.data(),
                          claims.size(), &table, out);
    }
};

// Patches in these tests are at most 4 bytes long, so they stay within these arrays.
const uint8_t k_old[4] = {0x11, 0x11, 0x11, 0x11};
const uint8_t k_new[4] = {0x22, 0x22, 0x22, 0x22};

TEST_F(Apply, EmptyRequest)
{
    uint8_t digest[32];
    ASSERT_EQ(apply({}, {}, digest), 1);
    // Even a request with nothing to do opens and closes a transaction.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "end 1"}));
    // The digest starts from the 32 raw identity bytes, without a length, followed by the game id
    // and ROM hash as length-prefixed items. With no patches or claims nothing else is added.
    std::vector<uint8_t> buffer(rt().identity.begin(), rt().identity.end());
    VorelMod::identity_text(buffer, "zorvan4");
    VorelMod::identity_text(buffer, rom_hex);
    uint8_t expect[32];
    vmod_sha256_compute(buffer.data(), buffer.size(), expect);
    EXPECT_EQ(0, std::memcmp(digest, expect, 32));
}

TEST_F(Apply, RefusedBeforeAnyEngineCall)
{
    // Each patch gets its own address, so none overlap and only their number can be the cause of
    // the refusal.
    std::vector<vmod_patch> many(4097, vmod_patch{"prg", 0, k_old, k_new, 1});
    for (size_t i = 0; i < many.size(); i++)
        many[i].address = i;
    // A patch covers address up to address + size, which must not pass the largest 64-bit value:
    // UINT64_MAX + 1 would wrap to 0. In the overlap case the first patch covers 10 to 13 and the
    // second starts at 13.
    const struct {
        const char *what;
        std::vector<vmod_patch> patches;
        std::vector<const char *> claims;
        std::string message;
    } cases[] = {
        {"4097 patches", many, {}, "Invalid or uncommitted activation plan"},
        {"claims without claim_hook", {}, {"hook.a"}, "Invalid or uncommitted activation plan"},
        {"size 0", {{"prg", 0, k_old, k_new, 0}}, {}, "Invalid patch extent"},
        {"bad space", {{"PRG", 0, k_old, k_new, 1}}, {}, "Invalid patch extent"},
        {"null space", {{nullptr, 0, k_old, k_new, 1}}, {}, "Invalid patch extent"},
        {"null bytes", {{"prg", 0, nullptr, k_new, 1}}, {}, "Invalid patch extent"},
        {"end past 2^64-1", {{"prg", UINT64_MAX, k_old, k_new, 1}}, {}, "Invalid patch extent"},
        {"overlap", {{"prg", 10, k_old, k_new, 4}, {"prg", 13, k_old, k_new, 2}}, {}, "Overlapping patch claims"},
        {"bad claim", {}, {"Bad"}, "Invalid or duplicate hook claim"},
        {"duplicate claim", {}, {"hook.a", "hook.a"}, "Invalid or duplicate hook claim"},
    };
    for (const auto &c : cases) {
        // The hook is present in all cases but one, so that the bad and duplicate claims reach the
        // check of the claims themselves.
        table.claim_hook = std::string(c.what) == "claims without claim_hook" ? nullptr : Engine::claim;
        engine.calls.clear();
        EXPECT_EQ(apply(c.patches, c.claims), 0) << c.what;
        EXPECT_EQ(error(), c.message) << c.what;
        // All checks must be finished before begin, so a refused request leaves no trace in the
        // engine.
        EXPECT_TRUE(engine.calls.empty()) << c.what;
    }
    table.claim_hook = nullptr;
    // Missing table parts and another ROM.
    vmod_engine saved = table;
    table.read = nullptr;
    EXPECT_EQ(apply({}), 0);
    table = saved;
    table.rom_sha256 = "0";
    EXPECT_EQ(apply({}), 0);
    table = saved;
    // A count of 1 with a null list is refused, although a null list with count 0 is fine.
    EXPECT_EQ(vmod_apply(ctx, nullptr, 1, nullptr, 0, &table, nullptr), 0);
    EXPECT_EQ(vmod_apply(ctx, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(error(), "Invalid or uncommitted activation plan");
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(Apply, ExtentsAndGuards)
{
    // Half-open ranges; separate spaces never conflict; the top address.
    EXPECT_EQ(apply({{"prg", 10, k_old, k_new, 2}, {"prg", 12, k_old, k_new, 2}, {"ram", 10, k_old, k_new, 2}}), 1);
    // The request before wrote 0x22, so without a refill a later guard could fail for the wrong
    // reason.
    engine.memory.assign(64, 0x11);
    // Here the end is exactly UINT64_MAX, the highest one allowed. The refused case in the
    // previous test starts one address later.
    EXPECT_EQ(apply({{"far", UINT64_MAX - 1, k_old, k_new, 1}}), 1) << error();
    // A guard mismatch in the last patch: nothing written, end(0) once.
    engine.memory.assign(64, 0x11);
    engine.memory[40] = 0x99;
    engine.calls.clear();
    EXPECT_EQ(apply({{"prg", 0, k_old, k_new, 4}, {"prg", 40, k_old, k_new, 1}}), 0);
    EXPECT_EQ(error(), "Expected-byte guard failed");
    // Both guards are read before any write, so the good first patch is not applied when the
    // second one fails.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "read 0", "read 40", "end 0"}));
    EXPECT_EQ(engine.memory[0], 0x11);
    // begin refused.
    table.begin = [](void *) { return 0; };
    engine.calls.clear();
    EXPECT_EQ(apply({{"prg", 0, k_old, k_new, 1}}), 0);
    EXPECT_EQ(error(), "Engine transaction unavailable");
}

TEST_F(Apply, FailedClaimRollsBackEveryPatch)
{
    table.claim_hook = Engine::claim; // refuses every claim
    uint8_t digest[32] = {};
    EXPECT_EQ(apply({{"prg", 0, k_old, k_new, 1}, {"prg", 8, k_old, k_new, 1}}, {"hook.a"}, digest), 0);
    EXPECT_EQ(error(), "Activation rolled back");
    // The patches are written and only then is the hook claimed. After the refusal the old bytes
    // go back in reverse order, 8 before 0, and end(0) closes the transaction.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "read 0", "read 8", "write 0", "write 8", "claim hook.a",
                                                      "write 8", "write 0", "end 0"}));
    EXPECT_EQ(engine.memory, std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32), std::vector<uint8_t>(32, 0)); // not written
}

TEST_F(Apply, DigestFollowsTheRequest)
{
    uint8_t a[32], b[32], c[32];
    ASSERT_EQ(apply({{"prg", 0, k_old, k_new, 2}}, {}, a), 1);
    // The first request changed the memory, so it is refilled to let the same guard pass again.
    engine.memory.assign(64, 0x11);
    ASSERT_EQ(apply({{"prg", 0, k_old, k_new, 2}}, {}, b), 1);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
    engine.memory.assign(64, 0x11);
    // Only the second new byte differs, 0x23 for 0x22. Address, size and old bytes are the same,
    // so the digest must cover the replacement bytes.
    const uint8_t other[2] = {0x22, 0x23};
    ASSERT_EQ(apply({{"prg", 0, k_old, other, 2}}, {}, c), 1);
    EXPECT_NE(0, std::memcmp(a, c, 32));
}

// ---- Identity and commit ----

class Commit : public RuntimeFixture {
protected:
    // Turns the result and the error text into one string, so a single comparison checks both.
    std::string commit_error() { return vmod_commit(ctx, rom_path.string().c_str()) ? "ok" : error(); }
    // Returns a copy, so a value taken before a commit does not change with it.
    std::array<uint8_t, 32> identity() { return rt().identity; }
};

TEST_F(Commit, IdentityItem)
{
    std::vector<uint8_t> buffer;
    VorelMod::identity_text(buffer, "abc");
    // An item is the text's length as 8 bytes, lowest byte first, then the text without a
    // terminator. The length keeps neighbouring items apart: "ab" + "c" and "a" + "bc" give
    // different bytes.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST_F(Commit, RefusedCommits)
{
    EXPECT_EQ(vmod_commit(ctx, rom_path.string().c_str()), 0);
    EXPECT_EQ(error(), "A verified original ROM is required before activating mods.");
    ASSERT_TRUE(init());
    // An empty path gives the same message as a missing initialisation, while the null path below
    // is checked only for its result.
    EXPECT_EQ(vmod_commit(ctx, ""), 0);
    EXPECT_EQ(error(), "A verified original ROM is required before activating mods.");
    EXPECT_EQ(vmod_commit(ctx, nullptr), 0);
    EXPECT_EQ(vmod_commit(ctx, (tmp.path / "none.nes").string().c_str()), 0);
    EXPECT_EQ(error(), "Cannot read original image or resource");
    // This file can be read, so the refusal comes from comparing its hash with the catalog's ROM,
    // not from a failed read as in the case before.
    write_file(tmp.path / "other.nes", "another image");
    EXPECT_EQ(vmod_commit(ctx, (tmp.path / "other.nes").string().c_str()), 0);
    EXPECT_EQ(error(), "The selected ROM does not match this mod catalog target.");
    EXPECT_FALSE(rt().committed);
}

TEST_F(Commit, ConflictsKeepThePreviousCommit)
{
    // No plugin is registered under this id. The first commit still passes because the feature is
    // off; enabling it is what creates the conflict.
    put_package("pkg", "1.0", k_body + "[[plugin]]\nfeature = \"main\"\nid = \"not.there\"\n");
    ASSERT_TRUE(init());
    ASSERT_EQ(commit_error(), "ok");
    auto before = identity();
    ASSERT_EQ(vmod_enable(ctx, "pkg", "main", 1), 1);
    EXPECT_EQ(commit_error(), "Resolve the highlighted mod conflicts before Play.");
    EXPECT_EQ(vmod_diagnostic_count(ctx), 1u);
    EXPECT_TRUE(rt().committed);
    // A failed commit is not a reset: the earlier plan stays committed with its old identity.
    EXPECT_EQ(identity(), before);
}

TEST_F(Commit, StateFileContents)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(commit_error(), "ok");
    EXPECT_EQ(read_file(root / "state.toml"), "format_version = 1\n");
    // After both C++ and TOML escapes the value is a"b\c, which contains the two characters that
    // need escaping when the state is written.
    put_package("pkg", "1.0",
                k_body + "[[option]]\nfeature = \"main\"\nid = \"text\"\nlabel = \"T\"\ntype = \"choice\"\n"
                         "default = \"a\\\"b\\\\c\"\n[[option.choice]]\nvalue = \"a\\\"b\\\\c\"\nlabel = \"Q\"\n"
                         "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nrequired = false\n");
    // Initialising again is what brings the package added since then into the catalog.
    ASSERT_TRUE(init());
    ASSERT_EQ(vmod_option_set(ctx, "pkg", "main", "text", "a\"b\\c"), 1) << error();
    // Setting an empty path is accepted, and the expected state file below has no entry for the
    // resource.
    ASSERT_EQ(vmod_resource_set(ctx, "pkg", "main", "r", ""), 1);
    ASSERT_EQ(commit_error(), "ok");
    EXPECT_EQ(read_file(root / "state.toml"), "format_version = 1\n\n[[package]]\nid = \"pkg\"\nversion = \"1.0\"\n"
                                              "\n[[feature]]\npackage_id = \"pkg\"\nid = \"main\"\nenabled = false\n"
                                              "\n[feature.values]\ntext = \"a\\\"b\\\\c\"\n");
    // A disabled package contributes nothing to the identity.
    std::vector<uint8_t> base;
    VorelMod::identity_text(base, "vb-active-mods-v1");
    VorelMod::identity_text(base, "zorvan4");
    VorelMod::identity_text(base, rom_hex);
    std::array<uint8_t, 32> expect;
    vmod_sha256_compute(base.data(), base.size(), expect.data());
    EXPECT_EQ(identity(), expect);
    // A new file in the disabled package changes the folder but must not change the identity.
    write_file(root / "packages/pkg/1.0/extra.txt", "more");
    ASSERT_EQ(commit_error(), "ok");
    EXPECT_EQ(identity(), expect);
}

TEST_F(Commit, IdentityFollowsContents)
{
    auto dir = put_package("pkg", "1.0",
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                           "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n"
                           "required = false\n");
    write_file(dir / "a.bin", "abc");
    ASSERT_TRUE(init());
    ASSERT_EQ(commit_error(), "ok");
    auto first = identity();
    // The new content has the same length as the old, so the identity has to follow the bytes and
    // not just names and sizes.
    write_file(dir / "a.bin", "abd");
    ASSERT_EQ(commit_error(), "ok");
    EXPECT_NE(identity(), first);
    auto second = identity();
    write_file(tmp.path / "art/one.png", "1");
    write_file(tmp.path / "art/sub/two.png", "2");
    // The chosen folder lies outside the package, and its contents must change the identity as
    // well.
    ASSERT_EQ(vmod_resource_set(ctx, "pkg", "main", "art", (tmp.path / "art").string().c_str()), 1);
    ASSERT_EQ(commit_error(), "ok");
    auto third = identity();
    EXPECT_NE(third, second);
    std::vector<uint8_t> tree;
    ASSERT_TRUE(VorelMod::identity_content(tmp.path / "art", tree, nullptr));
    // A folder is described by a tag, the number of files as text, then a relative path and a
    // content hash for each file. The subfolder "sub" has no item of its own and appears only in
    // the path "sub/two.png", so the count is 2.
    std::vector<uint8_t> expect;
    VorelMod::identity_text(expect, "directory");
    VorelMod::identity_text(expect, "2");
    VorelMod::identity_text(expect, "one.png");
    VorelMod::identity_text(expect, sha_text("1"));
    VorelMod::identity_text(expect, "sub/two.png");
    VorelMod::identity_text(expect, sha_text("2"));
    EXPECT_EQ(tree, expect);
}

TEST_F(Commit, WalkLimitsAndLinks)
{
    auto dir = put_package("pkg", "1.0", "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
    ASSERT_TRUE(init());
    // 4096 entries (the manifest plus 4095 files) commit; one more fails.
    for (int i = 0; i < 4095; i++)
        write_file(dir / ("f" + std::to_string(i)), "");
    EXPECT_EQ(commit_error(), "ok");
    write_file(dir / "one-more", "");
    const std::string contents = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
    EXPECT_EQ(commit_error(), contents);
    // Deleting and rebuilding the package clears the 4096 files. No new initialisation is needed,
    // as the commit reads the folder's contents afresh.
    std::filesystem::remove_all(dir);
    dir = put_package("pkg", "1.0", "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
    // Depth: an entry at level 16 is fine, one at level 17 is not.
    std::filesystem::path deep = dir;
    // Levels count from 0 inside the package: the first "d" is at level 0 and the sixteenth at 15,
    // which puts the file in it at 16. One more folder moves the next file to 17.
    for (int level = 0; level < 16; level++)
        deep /= "d";
    write_file(deep / "file", "x"); // level 16
    EXPECT_EQ(commit_error(), "ok");
    write_file(deep / "d" / "file", "x"); // level 17
    EXPECT_EQ(commit_error(), contents);
    std::filesystem::remove_all(dir / "d");
    // A link anywhere inside the package.
    std::filesystem::create_directories(dir / "sub");
    // The target is a readable file, so the refusal is due to the link alone, and removing it
    // makes the commit pass again.
    std::filesystem::create_symlink(rom_path, dir / "sub/link");
    EXPECT_EQ(commit_error(), contents);
    std::filesystem::remove(dir / "sub/link");
    EXPECT_EQ(commit_error(), "ok");
    // The walk helper refuses a root folder, a link and an empty path.
    std::vector<uint8_t> buffer;
    std::string message;
    EXPECT_FALSE(VorelMod::identity_content("/", buffer, &message));
    EXPECT_EQ(message, contents);
    EXPECT_FALSE(VorelMod::identity_content("", buffer, &message));
    std::filesystem::create_symlink(rom_path, tmp.path / "romlink");
    EXPECT_FALSE(VorelMod::identity_content(tmp.path / "romlink", buffer, &message));
    // None of the three refused walks added anything to the buffer, so a caller is not left with
    // part of an item.
    EXPECT_TRUE(buffer.empty());
}

TEST_F(Commit, StatePathsMustNotBeLinks)
{
    ASSERT_TRUE(init());
    write_file(tmp.path / "target.toml", "keep");
    // Writing through this link would overwrite target.toml, so its text is checked afterwards,
    // and the link itself must still be there and not replaced by a file.
    std::filesystem::create_symlink(tmp.path / "target.toml", root / "state.toml");
    EXPECT_EQ(commit_error(), "Mod state paths cannot be links");
    EXPECT_EQ(read_file(tmp.path / "target.toml"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(root / "state.toml"));
    // The first link has to go, or it would cause the next refusal too and the check of
    // state.toml.tmp would prove nothing.
    std::filesystem::remove(root / "state.toml");
    std::filesystem::create_symlink(tmp.path / "target.toml", root / "state.toml.tmp");
    EXPECT_EQ(commit_error(), "Mod state paths cannot be links");
    EXPECT_EQ(read_file(tmp.path / "target.toml"), "keep");
    // Failing to store the state fails the whole commit, so the runtime is not left committed to a
    // plan that was never saved.
    EXPECT_FALSE(rt().committed);
}

} // namespace
