// NES mod runtime: the mod-set identity over the set text and package files, and the transfer
// of package versions as stored ZIP archives.
#include "mod_runtime_fixture.h"

#include "platform/pl_digest.h"

#include <cstring>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

namespace {

// SHA-256 of the bytes as Python's hashlib computes it.
std::string python_sha256(const std::filesystem::path &work, const std::string &bytes)
{
    modtest::write_file(work / "input.bin", bytes);
    const std::string script = "import hashlib\nopen(r'" + (work / "digest.txt").string() +
                               "','w').write(hashlib.sha256(open(r'" + (work / "input.bin").string() +
                               "','rb').read()).hexdigest())\n";
    if (!modtest::run_python(work, script))
        return "python failed";
    return modtest::read_file(work / "digest.txt");
}

std::string sha256_text(const std::string &bytes)
{
    uint8_t digest[32];
    pl_sha256(bytes.data(), bytes.size(), digest);
    char hex[65];
    pl_hex_lower(digest, 32, hex);
    return hex;
}

class ModTransfer : public modtest::ModRuntimeTest {
  protected:
    TempDir work;
    std::filesystem::path version_dir(const std::string &id, const std::string &version)
    {
        return dir.path / "packages" / id / version;
    }
};

TEST_F(ModTransfer, IdentityOfNoneIsHashlibOfTheTwentyBytes)
{
    open_catalog();
    const std::string stream = std::string("nes-modset/1\n") + "(none)\n";
    ASSERT_EQ(stream.size(), 20u);
    EXPECT_EQ(set_identity(rt, "(none)\n"), python_sha256(work.path, stream));
    char buffer[80] = "untouched";
    EXPECT_EQ(nes_mod_runtime_offer_identity_c(buffer, sizeof buffer), 64u);
    EXPECT_EQ(std::string(buffer), python_sha256(work.path, stream));
    // Nothing committed yet: the committed identity is empty.
    EXPECT_EQ(nes_mod_runtime_committed_identity_c(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    rt.initialized = false;
    EXPECT_EQ(nes_mod_runtime_offer_identity_c(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ModTransfer, PackageDigestOfOneEmptyFileHashesEightBytes)
{
    modtest::write_file(dir.path / "lone" / "a.txt", "");
    Package package;
    package.id = "lone";
    package.version = "1";
    package.path = dir.path / "lone";
    const std::string digest = package_digest(rt, package);
    EXPECT_EQ(digest, python_sha256(work.path, std::string("a.txt\n0\n", 8)));
    EXPECT_EQ(rt.package_digests.at("lone@1"), digest);
    // A directory that cannot be opened holds no files: the digest of the empty stream.
    package.path = dir.path / "missing";
    package.version = "2";
    EXPECT_EQ(package_digest(rt, package), sha256_text(""));
}

TEST_F(ModTransfer, IdentityStreamHasOneLinePerInstalledOrMissingKey)
{
    const std::string manifest = manifest_head() + feature_section("wide") + feature_section("hud");
    install_manifest(dir.path, "demo.pack", "1.0", manifest);
    modtest::write_file(version_dir("demo.pack", "1.0") / "art" / "x.bin", "xyz");
    open_catalog();
    const std::string text = "demo.pack@1.0/wide\ndemo.pack@1.0/hud w=1\nghost@2.0/f\n(none)\nno-at/x\n";
    const std::string files = "art/x.bin\n3\nxyz" + std::string("manifest.toml\n") +
                              std::to_string(manifest.size()) + "\n" + manifest;
    const std::string stream = "nes-modset/1\n" + text + "demo.pack@1.0#" + sha256_text(files) + "\n" + "ghost@2.0#\n";
    EXPECT_EQ(set_identity(rt, text), sha256_text(stream));
    EXPECT_EQ(rt.package_digests.size(), 1u); // nothing cached for a package that is not installed
    // The cache answers later identities; a re-read of the catalog empties it.
    rt.package_digests["demo.pack@1.0"] = "cached";
    EXPECT_EQ(set_identity(rt, text),
              sha256_text("nes-modset/1\n" + text + "demo.pack@1.0#cached\nghost@2.0#\n"));
    std::string error;
    ASSERT_TRUE(scan(rt, error)) << error;
    EXPECT_EQ(set_identity(rt, text), sha256_text(stream));
}

TEST_F(ModTransfer, CommittedIdentityFollowsTheCommittedSet)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("wide", "default_enabled = true\n"));
    open_catalog();
    char offered[80], committed[80];
    ASSERT_EQ(nes_mod_runtime_offer_identity_c(offered, sizeof offered), 64u);
    ASSERT_TRUE(mod_runtime_commit("", nullptr));
    ASSERT_EQ(rt.committed_set, "demo.pack@1.0/wide\n");
    ASSERT_EQ(nes_mod_runtime_committed_identity_c(committed, sizeof committed), 64u);
    EXPECT_STREQ(committed, offered);
    EXPECT_EQ(std::string(committed), set_identity(rt, "demo.pack@1.0/wide\n"));
    char small[10] = "untouched";
    EXPECT_EQ(nes_mod_runtime_committed_identity_c(small, sizeof small), 64u);
    EXPECT_EQ(std::string(small), std::string(committed, 9));
}

TEST_F(ModTransfer, LinkInAVersionDirectoryLeavesTheDigestEmpty)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("wide"));
    modtest::write_file(work.path / "secret.txt", "the user's own file");
    std::filesystem::create_symlink(work.path / "secret.txt", version_dir("demo.pack", "1.0") / "link.txt");
    open_catalog();
    std::vector<std::filesystem::path> files;
    std::string error;
    EXPECT_EQ(package_files(version_dir("demo.pack", "1.0"), files, error), 0);
    EXPECT_EQ(error, "unsafe path in package: link.txt");
    EXPECT_EQ(package_digest(rt, rt.catalog.at("demo.pack").at("1.0")), "");
    EXPECT_EQ(set_identity(rt, "demo.pack@1.0/wide\n"), sha256_text("nes-modset/1\ndemo.pack@1.0/wide\ndemo.pack@1.0#\n"));
}

} // namespace
