// NES mod runtime: the mod-set identity over the set text and package files, and the transfer
// of package versions as stored ZIP archives.
#include "mod_runtime_fixture.h"

#include "platform/pl_digest.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;

namespace {

// SHA-256 of the bytes as Python's hashlib computes it.
std::string python_sha256(const std::filesystem::path &work, const std::string &bytes)
{
    // The bytes travel in a file, so NULs and line ends need no quoting in the script. Python's
    // result is an outside check on the hash code under test.
    modtest::write_file(work / "input.bin", bytes);
    const std::string script = "import hashlib\nopen(r'" + (work / "digest.txt").string() +
                               "','w').write(hashlib.sha256(open(r'" + (work / "input.bin").string() +
                               "','rb').read()).hexdigest())\n";
    // This text can never equal a 64-digit digest, so a failed run of Python fails the comparison
    // and names the reason.
    if (!modtest::run_python(work, script))
        return "python failed";
    return modtest::read_file(work / "digest.txt");
}

// Uses the platform's own SHA-256. The tests with hashlib check the hash itself, while those with
// this helper check which bytes go into it.
std::string sha256_text(const std::string &bytes)
{
    uint8_t digest[32];
    pl_sha256(bytes.data(), bytes.size(), digest);
    // 64 digits and the NUL that ends the returned string.
    char hex[65];
    pl_hex_lower(digest, 32, hex);
    return hex;
}

// Keeps two folders apart: dir is the mods root, and work takes scratch files, so that helper
// output never appears among the packages.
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
    // 13 bytes for the header line and 7 for "(none)" with its line end. The header goes in front
    // of the set text before hashing.
    ASSERT_EQ(stream.size(), 20u);
    EXPECT_EQ(set_identity(rt, "(none)\n"), python_sha256(work.path, stream));
    char buffer[80] = "untouched";
    // The result is the length without the NUL. The buffer is filled beforehand so that an
    // unwritten one would show.
    EXPECT_EQ(nes_mod_runtime_offer_identity_c(buffer, sizeof buffer), 64u);
    EXPECT_EQ(std::string(buffer), python_sha256(work.path, stream));
    // Nothing committed yet: the committed identity is empty.
    EXPECT_EQ(nes_mod_runtime_committed_identity_c(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    // Without a loaded catalog the call returns 0 and also empties the buffer, which still had to
    // be usable as a string.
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
    // A file enters the stream as its name, a line end, its size in decimal, a line end and its
    // bytes: "a.txt\n" is 6 bytes, "0\n" is 2, and the empty content adds none.
    EXPECT_EQ(digest, python_sha256(work.path, std::string("a.txt\n0\n", 8)));
    // The cache is keyed by id@version. The second half of the test changes the version to "2",
    // otherwise this cached digest would answer for the missing directory.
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
    // Files go in by path, art before manifest.toml. Nothing separates one file's bytes from the
    // next file's name, so "xyz" runs straight into "manifest.toml". The size in front of the
    // bytes keeps the stream unambiguous.
    const std::string files =
        "art/x.bin\n3\nxyz" + std::string("manifest.toml\n") + std::to_string(manifest.size()) + "\n" + manifest;
    const std::string stream = "nes-modset/1\n" + text + "demo.pack@1.0#" + sha256_text(files) + "\n" + "ghost@2.0#\n";
    EXPECT_EQ(set_identity(rt, text), sha256_text(stream));
    EXPECT_EQ(rt.package_digests.size(), 1u); // nothing cached for a package that is not installed
    // The cache answers later identities; a re-read of the catalog empties it.
    rt.package_digests["demo.pack@1.0"] = "cached";
    // The planted word "cached" comes out in place of the digest, which proves that the package
    // files were not read again.
    EXPECT_EQ(set_identity(rt, text), sha256_text("nes-modset/1\n" + text + "demo.pack@1.0#cached\nghost@2.0#\n"));
    std::string error;
    // After the scan the true digest is back, so the planted entry is gone. Changed files are
    // noticed only after such a re-read.
    ASSERT_TRUE(scan(rt, error)) << error;
    EXPECT_EQ(set_identity(rt, text), sha256_text(stream));
}

TEST_F(ModTransfer, CommittedIdentityFollowsTheCommittedSet)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n"));
    open_catalog();
    char offered[80], committed[80];
    // Taken before the commit. The comparison below shows that committing the same selection gives
    // exactly the identity that was offered.
    ASSERT_EQ(nes_mod_runtime_offer_identity_c(offered, sizeof offered), 64u);
    ASSERT_TRUE(mod_runtime_commit("", nullptr));
    ASSERT_EQ(rt.committed_set, "demo.pack@1.0/wide\n");
    ASSERT_EQ(nes_mod_runtime_committed_identity_c(committed, sizeof committed), 64u);
    EXPECT_STREQ(committed, offered);
    EXPECT_EQ(std::string(committed), set_identity(rt, "demo.pack@1.0/wide\n"));
    char small[10] = "untouched";
    // The full length of 64 is returned even though only 9 digits and the NUL fit, so a caller can
    // detect a cut by comparing the result with its buffer size.
    EXPECT_EQ(nes_mod_runtime_committed_identity_c(small, sizeof small), 64u);
    EXPECT_EQ(std::string(small), std::string(committed, 9));
}

TEST_F(ModTransfer, CommittedSetTextIsTheLastCommits)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("wide", "default_enabled = true\n"));
    open_catalog();
    char text[64] = "untouched";
    EXPECT_EQ(nes_mod_runtime_committed_set_c(text, sizeof text), 0u); // nothing committed yet
    EXPECT_STREQ(text, "");
    ASSERT_TRUE(mod_runtime_commit("", nullptr));
    // "demo.pack" is 9 characters, "@1.0" is 4, "/wide" is 5 and the line end is 1: 19 in all,
    // without the NUL.
    EXPECT_EQ(nes_mod_runtime_committed_set_c(text, sizeof text), 19u);
    EXPECT_STREQ(text, "demo.pack@1.0/wide\n");
    // The selection changes after the commit: the committed text stays until the next one.
    rt.selections["demo.pack"].features["wide"] = FeatureSelection{false, true, {}};
    EXPECT_EQ(nes_mod_runtime_committed_set_c(text, sizeof text), 19u);
    // The feature is now off, so this commit's set is "(none)\n", 7 characters. The small buffer
    // below takes three of them and the NUL.
    ASSERT_TRUE(mod_runtime_commit("", nullptr));
    char small[4] = "zzz";
    EXPECT_EQ(nes_mod_runtime_committed_set_c(small, sizeof small), 7u);
    EXPECT_STREQ(small, "(no");
    rt.initialized = false;
    EXPECT_EQ(nes_mod_runtime_committed_set_c(text, sizeof text), 0u);
}

TEST_F(ModTransfer, LinkInAVersionDirectoryLeavesTheDigestEmpty)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("wide"));
    // Stands outside the mods root, so following the link would pull a file that is not part of
    // the package into its digest.
    modtest::write_file(work.path / "secret.txt", "the user's own file");
    std::filesystem::create_symlink(work.path / "secret.txt", version_dir("demo.pack", "1.0") / "link.txt");
    open_catalog();
    std::vector<std::filesystem::path> files;
    std::string error;
    // The walk fails as a whole instead of skipping the link, and the message gives the path
    // relative to the version directory.
    EXPECT_EQ(package_files(version_dir("demo.pack", "1.0"), files, error), 0);
    EXPECT_EQ(error, "unsafe path in package: link.txt");
    EXPECT_EQ(package_digest(rt, rt.catalog.at("demo.pack").at("1.0")), "");
    // The identity is still computed. The package keeps its line, with nothing after the # sign,
    // just as a package that is not installed does.
    EXPECT_EQ(set_identity(rt, "demo.pack@1.0/wide\n"),
              sha256_text("nes-modset/1\ndemo.pack@1.0/wide\ndemo.pack@1.0#\n"));
}

// Reads a little-endian field of a blob.
uint32_t le(const std::vector<uint8_t> &bytes, size_t at, int width)
{
    uint32_t value = 0;
    // Goes from the highest byte down, shifting by eight each time: the bytes 50 4B 03 04 give
    // 0x04034B50. at() throws when a field would lie beyond the end of the blob.
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | bytes.at(at + i);
    return value;
}

// Adds export to the transfer tests: one helper calls the C function and checks its promises on
// every call, another has two outside ZIP readers judge the result.
class ModExport : public ModTransfer {
protected:
    // Exports id@version: the result, the blob (released here), the digest and the error.
    int run(const std::string &id, const std::string &version, std::vector<uint8_t> &blob, std::string &digest,
            std::string &error, unsigned digest_size = 65)
    {
        // A wrong pointer and a wrong size on purpose: the export has to set both even when it
        // refuses, or the checks below would take the pointer for a blob.
        void *data = (void *)1;
        int size = -1;
        char digest_buffer[80], error_buffer[192];
        // Filled without a NUL, so that a buffer the call left untouched would not pass for an
        // empty string.
        std::memset(digest_buffer, 'x', sizeof digest_buffer);
        std::memset(error_buffer, 'x', sizeof error_buffer);
        const int result = nes_mod_runtime_export_package_c(id.c_str(), version.c_str(), &data, &size, digest_buffer,
                                                            digest_size, error_buffer, sizeof error_buffer, nullptr);
        blob.clear();
        if (data) {
            // Copied before the release, since the memory belongs to the runtime until it is
            // handed back. Tests then work on their own vector.
            blob.assign((const uint8_t *)data, (const uint8_t *)data + size);
            nes_mod_runtime_free_blob_c(data);
        }
        // Holds for every export made through this helper: a blob exists exactly when the result
        // is 1. The size must agree as well, so it is 0 after a refusal.
        EXPECT_EQ(result == 1, data != nullptr);
        EXPECT_EQ(size, (int)blob.size());
        digest = digest_buffer;
        error = error_buffer;
        return result;
    }
    // Whether Info-ZIP's unzip -t and Python's zipfile both take the blob and agree on its
    // names and CRCs; the listing ("name crc\n" per entry, zipfile's view) goes to *listing.
    bool readers_agree(const std::vector<uint8_t> &blob, std::string *listing = nullptr)
    {
        const auto archive = work.path / "check.nesmod", names = work.path / "names.txt";
        modtest::write_file(archive, std::string(blob.begin(), blob.end()));
        // The first command checks the stored CRCs, the second lists the names one per line for
        // Python to compare.
        if (!modtest::run_shell("unzip -tqq '" + archive.string() + "' > /dev/null 2>&1") ||
            !modtest::run_shell("unzip -Z1 '" + archive.string() + "' > '" + names.string() + "' 2>/dev/null"))
            return false;
        // A failed assert ends Python with an error, which makes run_python report failure. Method
        // 0 means stored without compression. The [:-1] drops the empty piece after the last line
        // end. At the end names.txt is overwritten with the names and CRCs, so unzip's list must
        // have been read by then.
        const std::string script = "import zipfile\nz = zipfile.ZipFile(r'" + archive.string() +
                                   "')\nassert z.testzip() is None\n"
                                   "assert [i.compress_type for i in z.infolist()] == [0] * len(z.infolist())\n"
                                   "assert open(r'" +
                                   names.string() +
                                   "').read().split('\\n')[:-1] == z.namelist()\n"
                                   "open(r'" +
                                   names.string() +
                                   "','w').write(''.join('%s %08x\\n' % (i.filename, i.CRC) for i in z.infolist()))\n";
        if (!modtest::run_python(work.path, script))
            return false;
        // Read only after the script succeeded. Before that the file still holds unzip's plain
        // list.
        if (listing)
            *listing = modtest::read_file(names);
        return true;
    }
    // A catalog entry for a bare directory of files (no manifest needed to pack it).
    void bare_package(const std::string &id, const std::filesystem::path &path)
    {
        Package package;
        package.id = id;
        package.version = "1";
        package.path = path;
        // Placed straight into the catalog without a scan, so the folder may lie outside the mods
        // root. A later scan would not find it there.
        rt.catalog[id]["1"] = package;
        // The export refuses to work while the catalog counts as not loaded.
        rt.initialized = true;
    }
};

TEST_F(ModExport, OneEmptyFileIsAHeaderADirectoryAndAnEnd)
{
    modtest::write_file(work.path / "lone" / "a.txt", "");
    bare_package("lone", work.path / "lone");
    std::vector<uint8_t> blob;
    std::string digest, error;
    ASSERT_EQ(run("lone", "1", blob, digest, error), 1) << error;
    EXPECT_EQ(error, "");
    const size_t n = 5;
    // The local header takes 30 bytes, the central record 46 and the end record 22. The name
    // occurs twice and the content is empty, so the archive has 30 + 46 + 10 + 22 = 108 bytes.
    ASSERT_EQ(blob.size(), 30 + 46 + 2 * n + 22);
    // The signature of a ZIP local file header. The fields checked next are the CRC at offset 14,
    // the stored size at 18 and the name length at 26.
    EXPECT_EQ(le(blob, 0, 4), 0x04034B50u);
    EXPECT_EQ(le(blob, 14, 4), 0u); // CRC-32 of nothing
    EXPECT_EQ(le(blob, 18, 4), 0u);
    EXPECT_EQ(le(blob, 26, 2), n);
    EXPECT_EQ(std::string(blob.begin() + 30, blob.begin() + 35), "a.txt");
    // No content follows the name, so the central directory begins at 30 + 5 = 35.
    const size_t central = 30 + n;
    EXPECT_EQ(le(blob, central, 4), 0x02014B50u);
    EXPECT_EQ(le(blob, central + 42, 4), 0u); // the entry at offset 0
    // 35 + 46 + 5 = 86. From there the end record gives the number of entries at +10, the size of
    // the central directory at +12 (51) and its offset at +16 (35).
    const size_t end = central + 46 + n;
    EXPECT_EQ(le(blob, end, 4), 0x06054B50u);
    EXPECT_EQ(le(blob, end + 10, 2), 1u);
    EXPECT_EQ(le(blob, end + 12, 4), 46 + n);
    EXPECT_EQ(le(blob, end + 16, 4), central);
    // The digest covers the whole archive, unlike the package digest, which covers names, sizes
    // and contents.
    EXPECT_EQ(digest, sha256_text(std::string(blob.begin(), blob.end())));
    std::string listing;
    EXPECT_TRUE(readers_agree(blob, &listing));
    EXPECT_EQ(listing, "a.txt 00000000\n");
}

TEST_F(ModExport, InfoZipAndPythonReadTheArchiveInComponentOrder)
{
    const std::string manifest = manifest_head() + feature_section("wide");
    install_manifest(dir.path, "demo.pack", "1.0", manifest);
    // "a-b" and "a/b" tell the two orders apart. As plain strings "a-b" is first, because '-'
    // sorts before '/'. By path components "a" is compared with "a-b" and comes first. The
    // explicit length of 4 keeps the NUL at the start of the tile.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a-b", "dash"}, {"a/b", "slash"}, {"art/deep/tile.bin", std::string("\0\1\2\377", 4)}, {"z.txt", "zed\n"}};
    for (const auto &[name, content] : files)
        modtest::write_file(version_dir("demo.pack", "1.0") / name, content);
    open_catalog();
    std::vector<uint8_t> blob;
    std::string digest, error;
    ASSERT_EQ(run("demo.pack", "1.0", blob, digest, error), 1) << error;
    std::string listing;
    ASSERT_TRUE(readers_agree(blob, &listing));
    std::string expected;
    // The expected order of the entries. The listing is compared as one text, so a wrong order
    // fails just as a wrong CRC does.
    for (const std::string name : {"a/b", "a-b", "art/deep/tile.bin", "manifest.toml", "z.txt"}) {
        const std::string content =
            name == "manifest.toml" ? manifest : modtest::read_file(version_dir("demo.pack", "1.0") / name);
        char crc[9];
        // Eight lower-case digits with leading zeros, the same format as the Python script writes.
        std::snprintf(crc, sizeof crc, "%08x", pl_crc32(content.data(), content.size()));
        expected += std::string(name) + " " + crc + "\n";
    }
    EXPECT_EQ(listing, expected);
}

TEST_F(ModExport, FourThousandNinetySixFilesAreTheLimit)
{
    const auto folder = work.path / "many";
    std::filesystem::create_directories(folder);
    // Empty files are enough, as the limit is on the number of entries and not on their size.
    for (int i = 0; i < 4096; i++)
        modtest::write_file(folder / ("f" + std::to_string(i)), "");
    bare_package("many", folder);
    std::vector<uint8_t> blob;
    std::string digest, error;
    ASSERT_EQ(run("many", "1", blob, digest, error), 1) << error;
    // The end record is the last 22 bytes and its entry count is at +10, so the count is 12 bytes
    // before the end of the blob.
    EXPECT_EQ(le(blob, blob.size() - 12, 2), 4096u);
    EXPECT_TRUE(readers_agree(blob));
    // The 4097th file. The refusal must come without a blob, not with an archive cut at the limit.
    modtest::write_file(folder / "one-more", "");
    EXPECT_EQ(run("many", "1", blob, digest, error), 0);
    EXPECT_EQ(error, "package has too many files");
    EXPECT_TRUE(blob.empty());
}

TEST_F(ModExport, RefusalsLeaveNoBlobAndSayWhy)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + feature_section("wide"));
    std::vector<uint8_t> blob;
    std::string digest, error;
    // Called before open_catalog on purpose. The installed package does not help while the catalog
    // has not been read.
    EXPECT_EQ(run("demo.pack", "1.0", blob, digest, error), 0);
    EXPECT_EQ(error, "the mod catalog is not loaded");
    EXPECT_EQ(digest, "");
    open_catalog();
    char error_buffer[64];
    void *data = nullptr;
    // A null size pointer is refused, and the reason still reaches the error buffer.
    EXPECT_EQ(nes_mod_runtime_export_package_c("demo.pack", "1.0", &data, nullptr, nullptr, 0, error_buffer,
                                               sizeof error_buffer, nullptr),
              0);
    EXPECT_STREQ(error_buffer, "bad arguments");
    // An unknown id and a known id with an unknown version give different messages, so the user
    // can tell which of the two is missing.
    struct Case {
        const char *id, *version, *error;
    } cases[] = {
        {"ghost", "1.0", "not installed: ghost"},
        {"demo.pack", "9.9", "demo.pack is not installed at version 9.9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.id, c.version, blob, digest, error), 0);
        EXPECT_EQ(error, c.error);
    }
    // A digest buffer must hold the 64 digits and the NUL.
    EXPECT_EQ(run("demo.pack", "1.0", blob, digest, error, 64), 0);
    EXPECT_EQ(error, "digest buffer too small");
    ASSERT_EQ(run("demo.pack", "1.0", blob, digest, error, 65), 1);
    EXPECT_EQ(digest.size(), 64u);
    // A version directory without files, and one holding a link to a file of the user's.
    std::filesystem::create_directories(work.path / "empty");
    bare_package("hollow", work.path / "empty");
    EXPECT_EQ(run("hollow", "1", blob, digest, error), 0);
    EXPECT_EQ(error, "package directory is empty");
    modtest::write_file(work.path / "secret.txt", "the user's own file");
    std::filesystem::create_directories(version_dir("demo.pack", "1.0") / "art");
    // The link lies one folder down, so the walk has to check nested entries too, and the message
    // shows the path inside the package.
    std::filesystem::create_symlink(work.path / "secret.txt", version_dir("demo.pack", "1.0") / "art" / "s.txt");
    EXPECT_EQ(run("demo.pack", "1.0", blob, digest, error), 0);
    EXPECT_EQ(error, "unsafe path in package: art/s.txt");
    EXPECT_TRUE(blob.empty());
}

// The names directly under a folder, sorted; a mods root's lock file (an empty regular file that
// stays once made) aside.
std::vector<std::string> names_in(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        // Only a real, empty .lock file is passed over. A link of that name or one with content is
        // still listed and would fail the comparison.
        if (entry.path().filename() == ".lock" && entry.is_regular_file() && !entry.is_symlink() &&
            std::filesystem::file_size(entry.path()) == 0)
            continue;
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the comparisons need the names sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test starts with an archive exported by a host and a runtime that knows nothing of it. The
// host's root stays under work, so a test can go back to it, while dir is the guest's root.
class ModInstallBlob : public ModExport {
protected:
    std::vector<uint8_t> blob;
    std::string digest;

    // Exports demo.pack 1.0 (feature "wide" on by default, one art file) from a host root.
    void SetUp() override
    {
        ModExport::SetUp();
        install_manifest(work.path / "host", "demo.pack", "1.0",
                         manifest_head() + feature_section("wide", "default_enabled = true\n"));
        modtest::write_file(work.path / "host" / "packages" / "demo.pack" / "1.0" / "art" / "tile.bin", "tile");
        // Turns the one global runtime into the host for the export. It has to be set before
        // open_catalog, which reads the packages from it.
        rt.root = work.path / "host";
        open_catalog();
        std::string error;
        ASSERT_EQ(run("demo.pack", "1.0", blob, digest, error), 1) << error;
        // Drops everything the host loaded, its catalog and digests included. Game id and target
        // are then set by hand, and the catalog stays unloaded until a test opens it.
        rt = Runtime{};
        rt.root = dir.path;
        rt.game_id = "zorvan-4-usa";
        rt.target_crc32 = "2bc67aa8";
    }
    int install(const std::vector<uint8_t> &bytes, const char *expected, std::string &id, std::string &version,
                std::string &error)
    {
        // The "x" in each buffer lets a test see that a refusal really emptied the id and version.
        char id_buffer[96] = "x", version_buffer[32] = "x", error_buffer[192] = "x";
        // An empty vector is passed as a null pointer with size 0, so the call also meets that
        // form.
        const int result = nes_mod_runtime_install_blob_c(
            bytes.empty() ? nullptr : bytes.data(), (unsigned)bytes.size(), expected, id_buffer, sizeof id_buffer,
            version_buffer, sizeof version_buffer, error_buffer, sizeof error_buffer, nullptr);
        id = id_buffer;
        version = version_buffer;
        error = error_buffer;
        return result;
    }
};

TEST_F(ModInstallBlob, GuestInAnotherProcessInstallsAndCommitsTheSameIdentity)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The child gets its own copy of the runtime, the blob and the digest, so its install cannot
    // touch the parent's state in memory. The two share only the pipe and the disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The guest: an empty mods root of its own, the host's digest in capitals.
        close(channel[0]);
        // The reply begins as a failure text and is replaced only after every step worked, so the
        // comparison in the parent shows how far the child got.
        std::string upper = digest, id, version, error, reply = "guest failed";
        // A digest in upper-case digits must be accepted as the same one.
        for (char &c : upper)
            c = (char)std::toupper((unsigned char)c);
        std::string scan_error;
        // The child checks with plain conditions and not with test macros, since a failure
        // recorded in its copy of the test framework would never reach the parent.
        if (scan(rt, scan_error)) {
            rt.initialized = true;
            if (install(blob, upper.c_str(), id, version, error) == 1 && id == "demo.pack" && version == "1.0" &&
                mod_runtime_commit("", nullptr)) {
                char identity[80];
                nes_mod_runtime_committed_identity_c(identity, sizeof identity);
                reply = rt.committed_set + identity;
            } else {
                reply += ": " + error;
            }
        }
        (void)!write(channel[1], reply.data(), reply.size());
        close(channel[1]);
        // Ends the child at once. Returning would run the remaining tests and the clean-up of the
        // shared temporary folders a second time, and _exit also skips exit handlers and buffered
        // output copied from the parent.
        _exit(0);
    }
    // The parent must close its own writing end, otherwise the read loop below would never see the
    // end of the stream.
    close(channel[1]);
    std::string reply;
    char piece[256];
    ssize_t got;
    // The system call of that name. It may deliver the reply in pieces and returns 0 once the
    // child has closed its end.
    while ((got = read(channel[0], piece, sizeof piece)) > 0)
        reply.append(piece, (size_t)got);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The host commits its own set and compares.
    rt.root = work.path / "host";
    open_catalog();
    ASSERT_TRUE(mod_runtime_commit("", nullptr));
    char identity[80];
    ASSERT_EQ(nes_mod_runtime_committed_identity_c(identity, sizeof identity), 64u);
    // The set text and the 64 digits are compared together: both sides computed the identity from
    // their own files on disk.
    EXPECT_EQ(reply, "demo.pack@1.0/wide\n" + std::string(identity));
}

TEST_F(ModInstallBlob, RefusalsInstallNothing)
{
    std::string id, version, error;
    // The archive and digest are good, so only the unopened catalog can be the reason.
    EXPECT_EQ(install(blob, digest.c_str(), id, version, error), 0);
    EXPECT_EQ(error, "the mod catalog is not loaded");
    open_catalog();
    std::vector<uint8_t> flipped = blob;
    // A single changed bit is enough to make the digest differ.
    flipped[40] ^= 1;
    const std::string mismatch =
        "the package that arrived is not the one the host sent (digest mismatch); nothing was installed";
    // The digest has to match as a whole. A prefix or a trailing blank is not stripped, and it
    // counts as a mismatch.
    const std::string prefixed = "sha256:" + digest, trailing = digest + " ";
    struct Case {
        const std::vector<uint8_t> *bytes;
        const char *digest;
        std::string error;
    } cases[] = {
        {&blob, prefixed.c_str(), mismatch},
        {&blob, trailing.c_str(), mismatch},
        {&flipped, digest.c_str(), mismatch},
        {&blob, "", "refusing to install without a digest to check against"},
        {&blob, nullptr, "refusing to install without a digest to check against"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(install(*c.bytes, c.digest, id, version, error), 0);
        EXPECT_EQ(error, c.error);
        // Both outputs are emptied on refusal, so a caller cannot take an old id for a package
        // just installed.
        EXPECT_EQ(id, "");
        EXPECT_EQ(version, "");
    }
    EXPECT_EQ(install({}, digest.c_str(), id, version, error), 0);
    EXPECT_EQ(error, "nothing was received");
    // A size above 256 MiB is refused before a byte of it is read or written.
    char error_buffer[192];
    // Only one byte really exists, while the size claims 256 MiB and one byte. Touching the data
    // would read far past it, so the size has to be checked first.
    const uint8_t one = 0;
    EXPECT_EQ(nes_mod_runtime_install_blob_c(&one, 268435457u, digest.c_str(), nullptr, 0, nullptr, 0, error_buffer,
                                             sizeof error_buffer, nullptr),
              0);
    EXPECT_STREQ(error_buffer, "archive is too large");
    // Blobs that match their digest but are no archive, hold a name leading out of the
    // package, or lie about a size: the installer's refusals.
    const std::string tile = "art/tile.bin";
    // Looks for the central record signature with the tile's name 46 bytes behind it. The loop
    // bound keeps both reads inside the blob, and the blob's size is returned when nothing
    // matches.
    auto find_central = [&](const std::vector<uint8_t> &bytes) {
        for (size_t at = 0; at + 46 + tile.size() <= bytes.size(); at++)
            if (le(bytes, at, 4) == 0x02014B50u && std::memcmp(&bytes[at + 46], tile.data(), tile.size()) == 0)
                return at;
        return bytes.size();
    };
    std::vector<uint8_t> hostile = blob, lying = blob;
    // Changes the name in the local header and in the central directory alike. "../ttile.bin" has
    // the same 12 characters as "art/tile.bin", so all lengths and offsets remain right and only
    // the path is bad.
    for (size_t at = 0; at + tile.size() <= hostile.size(); at++)
        if (std::memcmp(&hostile[at], tile.data(), tile.size()) == 0)
            std::memcpy(&hostile[at], "../ttile.bin", tile.size());
    const size_t central = find_central(lying);
    ASSERT_LT(central, lying.size());
    // Offsets 20 and 24 of the central record are the compressed and the full size. Only their low
    // bytes change, from 4 to 200, and the local header still says 4.
    lying[central + 20] = lying[central + 24] = 200; // 200 bytes said, 4 stored
    const struct {
        std::vector<uint8_t> bytes;
        std::string error;
    } refused[] = {{{'n', 'o', 't', ' ', 'z', 'i', 'p'}, "not a ZIP archive"},
                   {hostile, "unsafe ZIP path: ../ttile.bin"},
                   {lying, "ZIP entry checksum failed: art/tile.bin"}};
    for (const auto &r : refused) {
        const std::string bytes(r.bytes.begin(), r.bytes.end());
        // The digest is computed from the altered bytes, so it matches and the installer's own
        // checks have to do the refusing.
        EXPECT_EQ(install(r.bytes, sha256_text(bytes).c_str(), id, version, error), 0);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(id, "");
    }
    EXPECT_TRUE(rt.catalog.empty());
    // No temporary folder or half-unpacked package remains in the mods root after all these
    // refusals.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"packages"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "packages" / "demo.pack"));
}

TEST_F(ModInstallBlob, SameArchiveTwiceAndAnotherCopyOfTheVersion)
{
    open_catalog();
    std::string id, version, error;
    ASSERT_EQ(install(blob, digest.c_str(), id, version, error), 1) << error;
    // Installing also selects the version, with no separate step by the caller.
    EXPECT_EQ(rt.selections.at("demo.pack").version, "1.0");
    EXPECT_TRUE(rt.validation.ok);
    const auto tile = version_dir("demo.pack", "1.0") / "art" / "tile.bin";
    // Taken before the second install. An equal time afterwards shows that the file was not
    // written again, which equal contents alone would not prove.
    const auto before = std::filesystem::last_write_time(tile);
    testing::internal::CaptureStderr();
    ASSERT_EQ(install(blob, digest.c_str(), id, version, error), 1) << error; // same files: unchanged
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::filesystem::last_write_time(tile), before);
    // Another copy of the same id and version replaces the installed one, and says so.
    modtest::write_file(work.path / "host" / "packages" / "demo.pack" / "1.0" / "art" / "tile.bin", "other tile");
    // The C functions work on the global rt, so the guest's state is set aside while the host
    // takes its place to export the changed package, and is put back before the install.
    Runtime guest = std::move(rt);
    rt = Runtime{};
    rt.root = work.path / "host";
    open_catalog();
    std::vector<uint8_t> other;
    std::string other_digest;
    ASSERT_EQ(run("demo.pack", "1.0", other, other_digest, error), 1) << error;
    rt = std::move(guest);
    testing::internal::CaptureStderr();
    ASSERT_EQ(install(other, other_digest.c_str(), id, version, error), 1) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Mods] replaced the installed demo.pack 1.0 with the received copy\n");
    EXPECT_EQ(modtest::read_file(tile), "other tile");
    // The replaced copy and any working folder are gone: only packages remains under the root.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"packages"}));
    EXPECT_TRUE(rt.package_digests.empty()); // the catalog was read again
}

} // namespace
